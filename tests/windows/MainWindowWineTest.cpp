// The library's main window over Wine's own user32: where the window stands on the display, the
// cursor placed and read back in screen-image pixels, and the window procedure's own answers.
// (The Linux build checks the same rules over the platform layer, DxWindowTest.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxInput.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

class MainWindowWineTest : public velk_graph_test::GraphFixture {};

std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// Wine's taskbar window is an empty rectangle: the window is centred on the whole display when it
// opens and when a new scale makes it larger, its caption on the screen; the cursor put on a point
// of the screen image reads back as that point at either scale.
TEST_F(MainWindowWineTest, TheWindowIsCentredAndTheCursorMapsAtEveryScale) {
    StartSoftware(32);
    HWND w = MainWindow.mainWindow;
    ASSERT_NE(w, nullptr);
    int dw = 0, dh = 0, dl = 0, dt = 0;
    GetDesktopMetrics(&dw, &dh, nullptr, nullptr, &dl, &dt, nullptr, nullptr, nullptr, nullptr);
    RECT bar{};
    HWND taskbar = WinFindWindowW(u"Shell_TrayWnd", nullptr);
    if (taskbar) SystemApi.GetWindowRect(taskbar, &bar);
    ASSERT_TRUE(bar.right <= bar.left || bar.bottom <= bar.top) << "taskbar " << Text(bar);
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        if (scale != 1.0) SetWindowScaleFactors(scale, 0);
        PumpMessages();
        RECT client{}, window{};
        SystemApi.GetClientRect(w, &client);
        SystemApi.GetWindowRect(w, &window);
        EXPECT_EQ(client.right, static_cast<int>(640 * scale));
        EXPECT_EQ(client.bottom, static_cast<int>(480 * scale));
        const int width = window.right - window.left, height = window.bottom - window.top;
        EXPECT_EQ(window.left, dl + (dw - width) / 2) << Text(window);
        EXPECT_EQ(window.top, dt + (dh - height) / 2) << Text(window);

        SetMouseClientPosition(100, 50);
        POINT cursor{};
        SystemApi.GetCursorPos(&cursor);
        EXPECT_EQ(cursor.x, MainWindow.clientRectOnScreen.left + static_cast<int>(100 * scale));
        EXPECT_EQ(cursor.y, MainWindow.clientRectOnScreen.top + static_cast<int>(50 * scale));
        int x = -1, y = -1;
        GetMouseClientPosition(&x, &y);
        EXPECT_EQ(x, 100);
        EXPECT_EQ(y, 50);
    }
}

// A running game switched to full screen at the desktop's resolution covers the display, also
// after a style mode or a scale re-applies the window's style there; back in a window it has its
// own size again.
TEST_F(MainWindowWineTest, AFullScreenSwitchedToCoversTheDisplay) {
    StartSoftware(32);
    HWND w = MainWindow.mainWindow;
    ASSERT_NE(w, nullptr);
    int dw = 0, dh = 0, dl = 0, dt = 0;
    GetDesktopMetrics(&dw, &dh, nullptr, nullptr, &dl, &dt, nullptr, nullptr, nullptr, nullptr);
    ChangeWindowMode(0);
    void (*const reapplies[])() = {[] {}, [] { SelectWindowStyle(7); },
                                   [] { SetWindowScaleFactors(1.5, 0); },
                                   [] { SetWindowScaleFactors(1.0, 0); }};
    for (auto reapply : reapplies) {
        reapply();
        PumpMessages();
        RECT window{};
        SystemApi.GetWindowRect(w, &window);
        EXPECT_EQ(Text(window), Text(RECT{dl, dt, dl + dw, dt + dh}));
    }
    ChangeWindowMode(1);
    PumpMessages();
    RECT client{};
    SystemApi.GetClientRect(w, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
}

// Every style mode, as the system's own window manager keeps it: the caption, system menu and
// boxes each mode asks for, a tool window where it is one, a resizing frame once the window may
// be resized; whatever the frame, the client area keeps the screen image's size, its frame being
// exactly the one the system gives that style, and the window stays centred at its new size.
TEST_F(MainWindowWineTest, EveryStyleModeFramesTheSameClientArea) {
    StartSoftware(32);
    HWND w = MainWindow.mainWindow;
    ASSERT_NE(w, nullptr);
    int dw = 0, dh = 0, dl = 0, dt = 0;
    GetDesktopMetrics(&dw, &dh, nullptr, nullptr, &dl, &dt, nullptr, nullptr, nullptr, nullptr);
    constexpr DWORD kFrameBits = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX |
                                 WS_THICKFRAME | WS_POPUP | WS_VISIBLE;
    struct Mode {
        DWORD style;
        bool tool;
    };
    const Mode modes[12] = {{0x80CA0000, false}, {0x80080000, false}, {0x80080000, false},
                            {0x80CA0000, true},  {0x80080000, true},  {0x80C80000, false},
                            {0x80CA0000, false}, {0x80CB0000, false}, {0x81CB0000, false},
                            {0x80CA0000, false}, {0x80CB0000, false}, {0x80C00000, false}};
    for (int resizable : {0, 1}) {
        SetWindowResizable(resizable, 1);
        for (int mode = 0; mode < 12; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " resizable " +
                         std::to_string(resizable));
            ASSERT_EQ(SelectWindowStyle(mode), 0);
            PumpMessages();
            const DWORD style = static_cast<DWORD>(SystemApi.GetWindowLongW(w, GWL_STYLE));
            const DWORD exStyle = static_cast<DWORD>(SystemApi.GetWindowLongW(w, GWL_EXSTYLE));
            const DWORD expected =
                (modes[mode].style | WS_VISIBLE | (resizable ? WS_THICKFRAME : 0)) & kFrameBits;
            EXPECT_EQ(style & kFrameBits, expected) << std::hex << style;
            EXPECT_EQ((exStyle & WS_EX_TOOLWINDOW) != 0, modes[mode].tool) << std::hex << exStyle;
            EXPECT_EQ(exStyle & WS_EX_TOPMOST, 0u) << std::hex << exStyle;
            RECT client{}, window{};
            SystemApi.GetClientRect(w, &client);
            SystemApi.GetWindowRect(w, &window);
            EXPECT_EQ(Text(client), "0,0,640,480");
            RECT frame{0, 0, 640, 480};
            SystemApi.AdjustWindowRectEx(&frame, style, FALSE, exStyle);
            EXPECT_EQ(window.right - window.left, frame.right - frame.left) << Text(window);
            EXPECT_EQ(window.bottom - window.top, frame.bottom - frame.top) << Text(window);
            EXPECT_EQ(window.left, dl + (dw - (window.right - window.left)) / 2) << Text(window);
            EXPECT_EQ(window.top, dt + (dh - (window.bottom - window.top)) / 2) << Text(window);
        }
    }
    EXPECT_EQ(SelectWindowStyle(12), -1);
    EXPECT_EQ(MainWindow.styleMode, 11);
}

// The title set through the library, Alt+key, the screen saver, the socket notification, and a
// close that destroys the window and is remembered.
TEST_F(MainWindowWineTest, TheWindowProcedureAnswers) {
    StartSoftware(32);
    HWND w = MainWindow.mainWindow;
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(SetWindowCaption("ゲームの題"), 0);
    char16_t title[64] = {};
    WinSendMessage(w, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(title));
    EXPECT_EQ(std::u16string(title), u"ゲームの題");
    EXPECT_EQ(WinSendMessage(w, WM_SYSCHAR, 'x', 0), 0);
    EXPECT_EQ(WinSendMessage(w, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 1);
    // The socket notification: no network handle owns the socket, and the log says so once.
    EXPECT_EQ(WinSendMessage(w, 1285, 1, 2), 0);
    const std::string log = Log();
    const std::size_t socketError = log.find("通信エラー No.1\r\n");
    EXPECT_NE(socketError, std::string::npos) << log;
    EXPECT_EQ(log.find("通信エラー No.1", socketError + 1), std::string::npos);
    EXPECT_EQ(CheckWindowCloseRequest(0), 0);
    WinSendMessage(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(CheckWindowCloseRequest(0), 1);
    EXPECT_EQ(MainWindow.destroyed, 1);
}

std::vector<int> gTyped;
int RecordTyped(int code) {
    gTyped.push_back(code);
    return 0;
}
std::vector<UINT> gMenuLoops;
LRESULT RecordMenuLoops(HWND, UINT message, WPARAM, LPARAM) {
    if (message == WM_ENTERMENULOOP) gMenuLoops.push_back(message);
    return 0;
}

// Alt pressed and let go alone would put the window into the system menu's keyboard mode, a loop of
// the system's own in which the game stands still and the next keys work the menu (Enter opens
// it): the game keeps running, and the next key is the game's.
TEST_F(MainWindowWineTest, ALoneAltKeepsTheGameRunningAndTheNextKeyIsTheGames) {
    StartSoftware(32);
    HWND w = MainWindow.mainWindow;
    ASSERT_NE(w, nullptr);
    gTyped.clear();
    gMenuLoops.clear();
    SetTypedCharacterSink(&RecordTyped);
    SetWindowMessageHook(&RecordMenuLoops);
    constexpr WPARAM kAlt = 0x12, kEscape = 0x1B;
    WinPostMessage(w, WM_SYSKEYDOWN, kAlt, 0x20380001);
    WinPostMessage(w, WM_SYSKEYUP, kAlt, static_cast<LPARAM>(0xE0380001u));
    // Escape also ends the menu's mode where the system enters it.
    WinPostMessage(w, WM_KEYDOWN, kEscape, 0x00010001);
    WinPostMessage(w, WM_KEYUP, kEscape, static_cast<LPARAM>(0xC0010001u));
    PumpMessages();
    PumpMessages();
    SetWindowMessageHook(nullptr);
    SetTypedCharacterSink(nullptr);
    EXPECT_TRUE(gMenuLoops.empty());
    EXPECT_EQ(gTyped, std::vector<int>{27});
    EXPECT_EQ(IsMainWindowActive(), 1);
}

LRESULT PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WinDefWindowProc(window, message, wParam, lParam);
}

// A window of the game's class already on the desktop (the same game running) makes the start fail
// with its error code and no window of its own; once that window is gone the game starts.
TEST_F(MainWindowWineTest, ASecondCopyOfTheGameDoesNotStart) {
    EnsureSystemApiTable();
    const auto* name = reinterpret_cast<LPCWSTR>(u"二重起動の題");
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &PlainProcedure;
    windowClass.hInstance = WinGetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    ASSERT_NE(WinRegisterClassExW(&windowClass), 0);
    HWND running = WinCreateWindowExW(0, name, nullptr, 0, 0, 0, 10, 10, nullptr, nullptr,
                                      windowClass.hInstance, nullptr);
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(SetWindowCaption("二重起動の題"), 0);
    SetUseHardwareDrawing(0);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    EXPECT_EQ(StartLibrary(), -1);
    EXPECT_EQ(MainWindow.mainWindow, nullptr);
    EXPECT_EQ(LibrarySystem.lastErrorCode, 0x01010002);
    EXPECT_NE(Log().find("二重起動されています、ソフトを終了します"), std::string::npos);
    EndLibrary();
    SystemApi.DestroyWindow(running);
    WinUnregisterClassW(name, windowClass.hInstance);
    EXPECT_EQ(StartLibrary(), 0);
    EXPECT_NE(MainWindow.mainWindow, nullptr);
}

}  // namespace
}  // namespace ZiDaz
