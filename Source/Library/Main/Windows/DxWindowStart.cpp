// The main window's start and end, the COM apartment, title and icon, small queries, and the
// optional window features in their off state.
#include "Main/DxLineInput.h"
#include "Main/Windows/DxWindow.h"

#include "Main/DxASyncLoad.h"
#include "Main/DxBaseFunc.h"
#include "Main/DxChar.h"
#include "Main/DxFile.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsSoftImage.h"
#include "Main/DxLog.h"
#include "Main/DxMath.h"
#include "Main/DxMemImg.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindowLayered.h"
#include "platform/Modules.h"

namespace ZiDaz {

// The one state record that the functions below share. Settings made before a start are written
// straight into it, StartWindowSystem carries them over its reset, and CloseWindowSystem reads it
// to know what there is to take down.
MainWindowState MainWindow;

namespace {

constexpr const char* kSourceFile = "DxWindow";
constexpr DWORD kPopupCaptionSysMin = 0x80CA0000;
constexpr DWORD kPopupSys = 0x80080000;
constexpr DWORD kPopupCaptionSys = 0x80C80000;
constexpr DWORD kPopupCaptionSysMinMax = 0x80CB0000;

// At most 255 units and the terminator; a pair the limit would split goes whole, so that the
// title bar shows no broken character at its end.
void CopyTitle(char16_t* destination, const char16_t* source) {
    // A null source ends the loop at once and leaves an empty string, so the destination is
    // terminated in each case.
    int i = 0;
    for (; source && source[i] && i < kWindowTextUnits - 1; ++i) destination[i] = source[i];
    // Only a full copy can have cut a pair. If the last unit copied is a high surrogate (0xD800 to
    // 0xDBFF), the index steps back one and the terminator overwrites it.
    if (i == kWindowTextUnits - 1 && (destination[i - 1] & 0xFC00) == 0xD800) --i;
    destination[i] = 0;
}

}  // namespace

// Indexed by styleMode, so valid modes are 0 to 11 and the row order is part of the setting's
// meaning. Each row gives the show command, the style and extended style in window mode, then the
// same pair for full screen. The full-screen pair is equal in all rows; the show command is used
// in both modes, so row 8 also shows a full-screen window maximised.
const WindowStyleEntry WindowStyleTable[12] = {
    {SW_SHOW, kPopupCaptionSysMin, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupSys, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupSys, 0, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupCaptionSysMin, WS_EX_TOOLWINDOW, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupSys, WS_EX_TOOLWINDOW, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupCaptionSys, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupCaptionSysMin, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupCaptionSysMinMax, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {SW_MAXIMIZE, kPopupCaptionSysMinMax | WS_MAXIMIZE, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupCaptionSysMin, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, kPopupCaptionSysMinMax, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
    {SW_SHOW, 0x80C00000, WS_EX_WINDOWEDGE, WS_POPUP, WS_EX_TOPMOST},
};

namespace {

// The load threads, the last step of the window system's start.
int StartLoadThreads() {
    // The number of logical processors goes along with the request; a negative result is the
    // failure case.
    if (StartASyncLoadThreads(SystemReport.logicalProcessorCount) < 0) {
        WriteLogTextUtf16WithError(kErrorLoadThreads,
                                   u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        // The window already exists at this point, so a failure here does not take it down: it
        // marks the end as requested and lets the library's own ending do the rest.
        MainWindow.endRequested = 1;
        RequestLibraryEnd();
        return -1;
    }
    return 0;
}

}  // namespace

// Brings the window system up in a fixed order: state, files, clocks, then the window, and last
// the load threads. Returns 0, or -1 after asking the library to end. With a program window it
// leaves early, before the double-start test and the window class. CloseWindowSystem undoes the
// lasting effects, such as the timer period, the screen saver setting and the disabled IME.
int StartWindowSystem() {
    // 1. Keep the settings and what survives a restart; clear the rest.
    {
        // Being static, the copy takes no stack space, but two starts must not run at the same
        // time.
        static MainWindowState kept;
        kept = MainWindow;
        // Everything returns to its default here, and only the fields copied back below survive. A
        // new setting that may be made before the start must be added to that list, or the start
        // silently drops it.
        MainWindow = MainWindowState{};
        MainWindowState& m = MainWindow;
        CopyByteBlock(m.graphicsInterfaceName, kept.graphicsInterfaceName,
                      sizeof(m.graphicsInterfaceName));
        m.availablePhysicalMemory = kept.availablePhysicalMemory;
        m.totalPhysicalMemory = kept.totalPhysicalMemory;
        CopyByteBlock(m.adapterDescription, kept.adapterDescription, sizeof(m.adapterDescription));
        m.mainWindow = kept.mainWindow;
        m.windowRegion = kept.windowRegion;
        m.styleMode = kept.styleMode;
        m.windowMode = kept.windowMode;
        m.comInitialised = kept.comInitialised;
        CopyByteBlock(m.logText, kept.logText, sizeof(m.logText));
        // The flag and the text travel together: without the flag, step 12 would put the default
        // title over the one that was set.
        m.titleSet = kept.titleSet;
        CopyByteBlock(m.title, kept.title, sizeof(m.title));
        CopyByteBlock(m.className, kept.className, sizeof(m.className));
        m.keepRunningInactive = kept.keepRunningInactive;
        m.iconId = kept.iconId;
        m.resizable = kept.resizable;
        m.noStretch = kept.noStretch;
        m.scaleSet = kept.scaleSet;
        m.scaleX = kept.scaleX;
        m.scaleY = kept.scaleY;
        m.requestedWidth = kept.requestedWidth;
        m.requestedHeight = kept.requestedHeight;
        m.requestedSizeSet = kept.requestedSizeSet;
        m.positionX = kept.positionX;
        m.positionY = kept.positionY;
        m.positionSet = kept.positionSet;
        m.messageHook = kept.messageHook;
        m.acceptDroppedFiles = kept.acceptDroppedFiles;
        m.mouseClip = kept.mouseClip;
        m.allowModeToggle = kept.allowModeToggle;
        m.modeChangeCallback = kept.modeChangeCallback;
        m.modeChangeCallbackData = kept.modeChangeCallbackData;
        m.alwaysShowMenu = kept.alwaysShowMenu;
        m.layeredColorKeyMode = kept.layeredColorKeyMode;
        m.layeredAlphaMode = kept.layeredAlphaMode;
        // Both handles are set before the start, through SetProgramWindow and
        // SetProgramChildWindow; losing the first would make the library open a window of its own.
        m.programWindow = kept.programWindow;
        m.programChildWindow = kept.programChildWindow;
        m.inactiveWaitStart = -1;
    }
    MainWindowState& m = MainWindow;

    // 2. Program instance, main thread, files, class name.
    EnsureSystemApiTable();
    m.instance = WinGetModuleHandleW(nullptr);
    // Entries of the system table are tested before many of the calls here, as a function may be
    // absent; the thread id is then 0.
    m.mainThreadId = SystemApi.GetCurrentThreadId ? SystemApi.GetCurrentThreadId() : 0;
    InitASyncLoad(m.mainThreadId);
    StartFileModule();
    // The class name is chosen once. It survives a restart, so a title changed after the first
    // start does not change it, and the double-start test keeps looking for the same name. A title
    // set before the first start becomes the class name too.
    if (m.className[0] == 0) CopyTitle(m.className, m.titleSet ? m.title : u"D123987X");

    // 3. Memory report.
    if (SystemReport.windowsVersionCode > 261) {
        HMODULE kernel = LoadLibraryA("Kernel32.dll");
        if (kernel) {
            auto statusEx = reinterpret_cast<BOOL (*)(MEMORYSTATUSEX*)>(
                GetProcAddress(kernel, "GlobalMemoryStatusEx"));
            if (statusEx) {
                MEMORYSTATUSEX status{};
                // The system reads this length to tell which structure it was given; the call
                // fails if it is not filled in first.
                status.dwLength = sizeof(status);
                statusEx(&status);
                WriteLogFormatUtf16(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ",
                                    static_cast<double>(status.ullTotalPhys) / 1048576.0,
                                    static_cast<double>(status.ullAvailPhys) / 1048576.0);
                m.availablePhysicalMemory = status.ullAvailPhys;
                m.totalPhysicalMemory = status.ullTotalPhys;
            }
            // Gives back the reference taken by LoadLibraryA. The function pointer is not used
            // after this.
            FreeLibrary(kernel);
        }
    }
    // The older call serves only when no total is known yet. A total kept from an earlier start
    // also counts as known, so this branch is then skipped.
    if (m.totalPhysicalMemory == 0 && SystemApi.GlobalMemoryStatus) {
        MEMORYSTATUS status{};
        status.dwLength = sizeof(status);
        SystemApi.GlobalMemoryStatus(&status);
        WriteLogFormatUtf16(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ",
                            static_cast<double>(status.dwTotalPhys) / 1048576.0,
                            static_cast<double>(status.dwAvailPhys) / 1048576.0);
        m.availablePhysicalMemory = static_cast<std::uint32_t>(status.dwAvailPhys);
        m.totalPhysicalMemory = static_cast<std::uint32_t>(status.dwTotalPhys);
    }

    // 4. The image size for later.
    GetWindowModeScreenSize(nullptr, nullptr);

    // 5. Timers: the clocks read the counter state found here.
    m.counterPresent = QueryHighResolutionClock();
    m.counterFrequency = static_cast<std::int64_t>(HighResolutionClock.frequency);
    // The initial 1 is the period used when the system cannot report its limits. CloseWindowSystem
    // starts from the same values, so that it arrives at the same period.
    TIMECAPS caps{1, 1000000};
    if (SystemApi.timeGetDevCaps) SystemApi.timeGetDevCaps(&caps, sizeof(caps));
    // Asks for the finest timer period. The request lasts until a timeEndPeriod with the same
    // value, which CloseWindowSystem makes.
    if (SystemApi.timeBeginPeriod) SystemApi.timeBeginPeriod(caps.wPeriodMin);

    // 6. Timer precision test.
    if (m.counterPresent && SystemApi.timeGetTime && SystemApi.QueryPerformanceCounter) {
        WriteLogTextUtf16(u"タイマーの精度を検査します\n");
        int mmChanges = 0, counterChanges = 0;
        DWORD start = SystemApi.timeGetTime(), lastTime = start;
        LARGE_INTEGER lastCount{};
        SystemApi.QueryPerformanceCounter(&lastCount);
        // Counts how often each clock is seen to change. The loop stops when either reaches 60
        // changes or after 1000 ms, so a clock that stands still cannot hold up the start. The
        // unsigned difference stays right even if the millisecond count wraps round meanwhile.
        while (mmChanges < 60 && counterChanges < 60 && SystemApi.timeGetTime() - start < 1000) {
            DWORD t = SystemApi.timeGetTime();
            LARGE_INTEGER c;
            SystemApi.QueryPerformanceCounter(&c);
            // Only a change counts, not its size: a timer that jumps from 100 to 115 adds one, the
            // same as a step from 100 to 101.
            if (t != lastTime) ++mmChanges, lastTime = t;
            if (c.QuadPart != lastCount.QuadPart) ++counterChanges, lastCount = c;
        }
        WriteLogFormatUtf16(
            u"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d",
            mmChanges, counterChanges);
        WriteLogText(" ");
        // The performance counter loses only if it changed less often than the multimedia timer; a
        // tie, such as 60 to 60, keeps it.
        if (counterChanges < mmChanges) {
            WriteLogFormatUtf16(u"Multi Media Timer を使用します Timer 精度 : %d.00 ms ",
                                static_cast<int>(caps.wPeriodMin));
            // Cleared together with the clock record below, so that the state and the clock
            // functions agree on which timer is in use.
            m.counterPresent = 0;
            // The clocks fall back to the multimedia timer, whose ticks are milliseconds; the
            // conversions must count in the same unit, or a wait in ticks would last a
            // thousandfold (or, at frequency 0, not at all).
            HighResolutionClock = {0, 1000};
        } else {
            WriteLogFormatUtf16(u"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                                static_cast<double>(m.counterFrequency) / 1000.0);
        }
        WriteLogText(" \n");
    }

    // 7. The random generator.
    SeedMersenneTwister(static_cast<std::uint32_t>(ReadMillisecondClock()));

    // 8. No screen saver while the library runs.
    WinSystemParametersInfo(SPI_SETSCREENSAVEACTIVE, 0, nullptr, SPIF_SENDCHANGE);

    // In the program's window the library makes no window and no class of its own: the window,
    // its place, size, style and messages stay the program's.
    if (m.programWindow != nullptr) {
        // titleSet stays 0, since this is a default and not the program's choice.
        if (!m.titleSet) CopyTitle(m.title, u"ZiDaz");
        m.mainWindow = m.programWindow;
        // A scale of zero or less means none was given; 1.0 shows the image at its own size.
        if (m.scaleX <= 0) m.scaleX = 1.0;
        if (m.scaleY <= 0) m.scaleY = 1.0;
        m.cursorSetting = 1;
        m.closePosted = 0;
        m.destroyed = 0;
        m.active = 1;
        RECT c{};
        // GetClientRect counts from the client area's own corner, so both corners are converted to
        // get the rectangle in screen coordinates.
        SystemApi.GetClientRect(m.mainWindow, &c);
        POINT topLeft{c.left, c.top}, bottomRight{c.right, c.bottom};
        SystemApi.ClientToScreen(m.mainWindow, &topLeft);
        SystemApi.ClientToScreen(m.mainWindow, &bottomRight);
        m.clientRectOnScreen = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
        m.closeRequest = 0;
        // There is no window to place, so a position asked for earlier is dropped here.
        m.positionSet = 0;
        return StartLoadThreads();
    }

    // 10. Double start: a window of this class already running.
    WriteLogTextUtf16(u"ソフトの二重起動検査... ");
    // The search goes by class name alone, as the title argument is null. It must come before this
    // start creates its own window, which would otherwise be found and taken for another instance.
    if (SystemApi.FindWindowW && WinFindWindowW(m.className, nullptr) != nullptr) {
        WriteLogTextUtf16WithError(0x01010002, u"二重起動されています、ソフトを終了します\n");
        m.endRequested = 1;
        RequestLibraryEnd();
        return -1;
    }
    WriteLogTextUtf16(u"二重起動はされていませんでした\n");

    // 11. The window class.
    m.creating = 1;
    // Zeroed first, so the fields not set below, such as the menu name and the small icon, are
    // null.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &MainWindowProc;
    wc.hInstance = m.instance;
    wc.hIcon = WinLoadIcon(m.instance, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(
                                           m.iconId ? m.iconId : IDI_APPLICATION_ID)));
    wc.hCursor = WinLoadCursor(
        nullptr, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(IDC_ARROW_ID)));
    // With the null brush the system paints no background of its own, so the client area is not
    // wiped before the image is drawn.
    wc.hbrBackground = SystemApi.GetStockObject ? SystemApi.GetStockObject(NULL_BRUSH) : nullptr;
    wc.lpszClassName = m.className;
    WriteLogTextUtf16(u"ウインドウクラスを登録します... ");
    if (SystemApi.RegisterClassExW && WinRegisterClassExW(&wc) != 0) {
        WriteLogTextUtf16(u"登録に成功しました\n");
    } else {
        m.endRequested = 1;
        RequestLibraryEnd();
    }

    // 12. Default title.
    if (!m.titleSet) CopyTitle(m.title, u"ZiDaz");

    HWND window = nullptr;
    // Taken by reference: the style fields serve at creation and the show command once the window
    // exists.
    const WindowStyleEntry& entry = WindowStyleTable[m.styleMode];
    if (m.windowMode) {
        // 13. A window.
        WriteLogTextUtf16(u"ウインドウモード起動用のウインドウを作成します\n");
        int screenW, screenH;
        GetWindowModeScreenSize(&screenW, &screenH);
        int clientW, clientH;
        // The client size comes from one of three cases. A requested size without stretching is
        // taken as it is. A requested size with stretching becomes a scale: 1280 x 960 over a 640
        // x 480 screen gives 2.0 both ways. With no requested size, the scale and the display's
        // DPI decide.
        if (m.requestedSizeSet) {
            if (m.noStretch) {
                clientW = m.requestedWidth;
                clientH = m.requestedHeight;
            } else {
                SetWindowScaleFactors(static_cast<double>(m.requestedWidth) / screenW,
                                      static_cast<double>(m.requestedHeight) / screenH);
                m.requestedSizeSet = 1;  // kept: the scale setter clears it
                // Calculated back from the stored scale and not copied from the request, so that
                // the client size and the scale the drawing uses come from the same numbers.
                clientW = TruncateDoubleToInt(screenW * m.scaleX);
                clientH = TruncateDoubleToInt(screenH * m.scaleY);
            }
        } else {
            int dpiX = 96, dpiY = 96;
            ReadDisplayDpi(&dpiX, &dpiY, -1);
            if (m.scaleX <= 0) m.scaleX = 1.0;
            if (m.scaleY <= 0) m.scaleY = 1.0;
            // The DPI counts only when the program set no scale. At 144 DPI a scale of 1.0 becomes
            // 1.5, and a screen 640 wide gets a client 960 wide; at 96 DPI nothing changes.
            if (!m.scaleSet && (dpiX != 96 || dpiY != 96)) {
                SetWindowScaleFactors(m.scaleX * dpiX / 96.0, m.scaleY * dpiY / 96.0);
            }
            clientW = TruncateDoubleToInt(screenW * m.scaleX);
            clientH = TruncateDoubleToInt(screenH * m.scaleY);
        }
        DWORD style = entry.windowStyle | (m.resizable ? WS_THICKFRAME : 0);
        // The layered style is decided here, from the two modes, when the window is made. That is
        // why SetLayeredWindowMode refuses once a window exists.
        DWORD exStyle =
            entry.windowExStyle | (m.layeredAlphaMode || m.layeredColorKeyMode ? WS_EX_LAYERED : 0);
        // The rectangle starts as the client area and grows to the outer window. With 8-pixel
        // borders and 31 pixels above, 640 x 480 becomes (-8, -31)-(648, 488), which gives frame
        // sizes of 8 left, 31 top, 8 right and 8 bottom. If the adjusting call is absent, the
        // frame sizes are all 0.
        RECT r{0, 0, clientW, clientH};
        if (SystemApi.AdjustWindowRectEx) SystemApi.AdjustWindowRectEx(&r, style, FALSE, exStyle);
        m.frameLeft = -r.left;
        m.frameTop = -r.top;
        // The same number as frameTop, so it covers the upper border as well as the caption.
        m.captionHeight = -r.top;
        m.frameRight = r.right - clientW;
        m.frameBottom = r.bottom - clientH;
        int desktopW = 0, desktopH = 0, desktopX = 0, desktopY = 0;
        // Only the size and origin of the desktop area are wanted. The origin need not be 0, so it
        // is added to the position below.
        GetDesktopMetrics(&desktopW, &desktopH, nullptr, nullptr, &desktopX, &desktopY, nullptr,
                          nullptr, nullptr, nullptr);
        int width = r.right - r.left, height = r.bottom - r.top;
        int x = desktopX + (desktopW - width) / 2 + r.left;
        int y = desktopY + (desktopH - height) / 2 + r.top;
        WriteLogFormatUtf16(u"ウインドウ矩形 ( %d, %d )-( %d, %d )", x, y, x + width, y + height);
        // A position that was asked for replaces the centred one. It is the outer window's corner,
        // not the client's, because that is what window creation takes.
        if (m.positionSet) {
            x = m.positionX;
            y = m.positionY;
        }
        window = WinCreateWindowExW(exStyle, m.className, m.title, style, x, y, width, height,
                                    nullptr, m.menu, m.instance, nullptr);
        // Only noted here; the cursor is set from it once the window is shown. Full screen notes 0
        // instead and starts with the cursor hidden.
        m.cursorSetting = 1;
    } else {
        // 14. Full screen over the chosen display.
        WriteLogTextUtf16(u"フルスクリーンモード用のウインドウを作成します\n");
        int desktopW = 0, desktopH = 0, desktopX = 0, desktopY = 0;
        GetDesktopMetrics(&desktopW, &desktopH, nullptr, nullptr, &desktopX, &desktopY, nullptr,
                          nullptr, nullptr, nullptr);
        int dpiX = 96, dpiY = 96;
        ReadDisplayDpi(&dpiX, &dpiY, -1);
        if (m.scaleX <= 0) m.scaleX = 1.0;
        if (m.scaleY <= 0) m.scaleY = 1.0;
        if (!m.scaleSet && (dpiX != 96 || dpiY != 96)) {
            SetWindowScaleFactors(m.scaleX * dpiX / 96.0, m.scaleY * dpiY / 96.0);
        }
        m.cursorSetting = 0;
        int screenW, screenH;
        GetWindowModeScreenSize(&screenW, &screenH);
        window = WinCreateWindowExW(entry.fullScreenExStyle, m.className, m.title,
                                    entry.fullScreenStyle, desktopX, desktopY, screenW, screenH,
                                    nullptr, nullptr, m.instance, nullptr);
        // Holds for the resolution modes other than 0. In mode 0 the rectangle is measured from
        // the real window further down, and this value is replaced.
        m.clientRectOnScreen = RECT{desktopX, desktopY, desktopX + desktopW, desktopY + desktopH};
        // In these two modes the rectangle takes the screen image's size and not the desktop's. On
        // a 1920 x 1080 desktop at the origin, a 640 x 480 screen gives (0, 0)-(640, 480).
        if (GetFullScreenResolutionModeInEffect() == 2 ||
            GetFullScreenResolutionModeInEffect() == 3) {
            m.clientRectOnScreen.right = desktopX + screenW;
            m.clientRectOnScreen.bottom = desktopY + screenH;
        }
    }

    // 15. No window: the library cannot run.
    if (window == nullptr) {
        m.endRequested = 1;
        RequestLibraryEnd();
        WriteLogTextUtf16WithError(0x01010003, u"ウインドウの作成に失敗しました\n");
        // The creating mark must not outlive the attempt, on failure as on success.
        m.creating = 0;
        // Without this a later start would fail to register the same class name again.
        if (SystemApi.UnregisterClassW) WinUnregisterClassW(m.className, m.instance);
        return -1;
    }
    // Window creation sends messages to MainWindowProc before it returns, so during those messages
    // this handle is not yet the new one; the creating mark is set for that time.
    m.mainWindow = window;
    WriteLogTextUtf16(u"ウインドウの作成に成功しました\n");

    // 16. Show it.
    WriteLogTextUtf16(u"ウインドウを表示します\n");
    SystemApi.ShowWindow(window, entry.showCommand);
    SystemApi.UpdateWindow(window);
    // Touch messages reach only a window that has been registered for them; the entry is absent on
    // systems without touch.
    if (SystemApi.RegisterTouchWindow) SystemApi.RegisterTouchWindow(window, 0);

    // 17. Running.
    m.closePosted = 0;
    // CloseWindowSystem waits for this flag, so a value left at 1 would end its wait before the
    // window is gone.
    m.destroyed = 0;
    m.active = 1;
    // Mode 0 is left out, as IsExclusiveFullScreen does: it does not count as exclusive full
    // screen.
    if (!m.windowMode && GetFullScreenResolutionModeInEffect() != 0) {
        WriteLogTextUtf16(u"カーソルを不可視にしました\n");
        if (SystemApi.SetCursor) SystemApi.SetCursor(nullptr);
    }
    WriteLogTextUtf16(u"ＩＭＥを無効にしました\n");
    if (SystemApi.WINNLSEnableIME) SystemApi.WINNLSEnableIME(window, FALSE);

    // 18. The client rectangle on the screen.
    if (m.windowMode || GetFullScreenResolutionModeInEffect() == 0) {
        RECT c{};
        SystemApi.GetClientRect(window, &c);
        POINT topLeft{c.left, c.top}, bottomRight{c.right, c.bottom};
        SystemApi.ClientToScreen(window, &topLeft);
        SystemApi.ClientToScreen(window, &bottomRight);
        m.clientRectOnScreen = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    }

    // 19. Cursor, close state, first size processing.
    SetMouseCursorVisible(m.cursorSetting);
    m.closeRequest = 0;
    SystemApi.BringWindowToTop(window);
    // Runs while creating is still 1 and after the client rectangle is known; the mark is cleared
    // only afterwards.
    ProcessWindowSize();
    m.creating = 0;
    // The request is used up. Unless the program sets a position again, the next start centres the
    // window.
    m.positionSet = 0;
    // A drop setting made before the window existed had nothing to act on, so it is applied now.
    ApplyFileDropSetting();

    // 20.
    return StartLoadThreads();
}

// Undoes the start in stages: first what hangs on the window (region, menu, toolbar, layered
// bitmap), then the window and its class, last the load threads, files and timer. Without a window
// handle it returns at once, so a second call after a program's window was given up does nothing.
int CloseWindowSystem() {
    MainWindowState& m = MainWindow;
    if (m.mainWindow == nullptr) return 0;
    WriteLogTextUtf16(u"ウィンドウ関連の終了処理... ");
    EnsureSystemApiTable();
    WinSystemParametersInfo(SPI_SETSCREENSAVEACTIVE, 1, nullptr, SPIF_SENDCHANGE);
    if (SystemApi.WINNLSEnableIME) SystemApi.WINNLSEnableIME(m.mainWindow, TRUE);
    SetMouseCursorVisible(1);
    SetWindowRegionImage(nullptr);
    EnableWindowMenu(0);
    // A null file with a negative resource id is the form that removes the toolbar. It runs the
    // size processing again, so the window must still be there.
    BuildToolbar(nullptr, 0, -1);
    ReleaseLayeredWindowBitmap();
    if (m.programWindow != nullptr) {
        // The program's window is left open, its messages to the program; the library forgets it.
        m.mainWindow = nullptr;
        m.closePosted = 1;
        DeleteAllLineInputs();
    } else {
        // A close that is already under way is not posted twice; the flag is set before the
        // message so that the two agree.
        if (!m.closePosted) {
            m.closePosted = 1;
            WinPostMessage(m.mainWindow, WM_CLOSE, 0, 0);
        }
        // WM_CLOSE was posted, not sent, so it is handled only when messages are pumped here. The
        // loop ends once the window is marked destroyed or the pump returns something other than
        // 0.
        while (PumpMessagesUnlocked() == 0 && !m.destroyed) {
        }
        DeleteAllLineInputs();
        // Comes after the wait because the system refuses to unregister a class that still has a
        // window.
        WinUnregisterClassW(m.className, m.instance);
    }
    ClearDroppedFiles();
    // The reverse of the start, which set up the loading module, then the files, then the threads:
    // the threads stop before the modules under them end.
    StopASyncLoadThreads();
    EndFileModule();
    EndASyncLoad();
    TIMECAPS caps{1, 1000000};
    if (SystemApi.timeGetDevCaps) SystemApi.timeGetDevCaps(&caps, sizeof(caps));
    // The period must equal the one given to timeBeginPeriod, so it is worked out the same way as
    // in the start.
    if (SystemApi.timeEndPeriod) SystemApi.timeEndPeriod(caps.wPeriodMin);
    WriteLogTextUtf16(u"完了\n");
    return 0;
}

// Returns -1 if the apartment is already up, so each success is matched by one EndComApartment. On
// failure comInitialised stays 0 and a later call tries again.
int StartComApartment() {
    if (MainWindow.comInitialised) return -1;
    EnsureSystemApiTable();
    WriteLogTextUtf16(u"ＣＯＭの初期化... ");
    // Failures are negative results. A positive one, which COM gives when the thread was
    // initialised before, counts as success and needs its matching CoUninitialize too.
    if (SystemApi.CoInitializeEx == nullptr || SystemApi.CoInitializeEx(nullptr, 2) < 0) {
        return WriteLogTextUtf16(u"失敗\n");
    }
    WriteLogTextUtf16(u"成功\n");
    MainWindow.comInitialised = 1;
    return 0;
}

int EndComApartment() {
    if (!MainWindow.comInitialised) return -1;
    if (SystemApi.CoUninitialize) SystemApi.CoUninitialize();
    WriteLogTextUtf16(u"ＣＯＭを終了... 完了\n");
    MainWindow.comInitialised = 0;
    return 0;
}

// Brings the text to UTF-16 in one of three ways, stores at most what CopyTitle allows, and
// updates the window if there is one. Before the start the title simply waits in the state. Null
// gives an empty title that still counts as set, so the default does not replace it.
int SetWindowCaption(const char* text) {
    EnsureDefaultCharCodes();
    char16_t stack[512];
    char16_t* wide = stack;
    void* heap = nullptr;
    if (text == nullptr) {
        stack[0] = 0;
    } else if (NarrowEncoding != WideEncoding) {
        int n = CountCodeStringUnits(NarrowEncoding, text);
        // Two bytes for each unit and 32 to spare.
        int bytes = 2 * n + 32;
        // The stack buffer is 1024 bytes. A text of 496 units needs 2 * 496 + 32 = 1024 and just
        // fits; 497 units go to the heap.
        if (n + 16 > 512) {
            heap = AllocateTrackedMemory(static_cast<std::size_t>(bytes), kSourceFile, __LINE__);
            if (heap == nullptr) return -1;
            wide = static_cast<char16_t*>(heap);
        }
        TranscodeString(text, -1, NarrowEncoding, wide, bytes, WideEncoding);
    } else {
        // When the narrow encoding is the wide one, the text is UTF-16 already and is read in
        // place without a copy.
        wide = reinterpret_cast<char16_t*>(const_cast<char*>(text));
    }
    CopyTitle(MainWindow.title, wide);
    MainWindow.titleSet = 1;
    if (MainWindow.mainWindow) {
        EnsureSystemApiTable();
        WinSetWindowTextW(MainWindow.mainWindow, MainWindow.title);
    }
    // Freed only after CopyTitle has taken its copy, since wide may point into this block.
    if (heap) FreeTrackedMemory(heap);
    return 0;
}

// The id is stored in any case, so a window class registered later uses it. An existing window has
// its class icon replaced at once.
int SetWindowIconResource(int id) {
    MainWindow.iconId = id;
    if (MainWindow.mainWindow) {
        EnsureSystemApiTable();
        HICON icon =
            WinLoadIcon(MainWindow.instance,
                        reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id ? id : 32512)));
        // The handle is pointer-sized here: the class long of the pointer size keeps all of it.
        if (SystemApi.SetClassLongPtrW) {
            SystemApi.SetClassLongPtrW(MainWindow.mainWindow, GCL_HICON,
                                       reinterpret_cast<LONG_PTR>(icon));
        } else {
            WinSetClassLong(MainWindow.mainWindow, GCL_HICON,
                            static_cast<LONG>(reinterpret_cast<LONG_PTR>(icon)));
        }
    }
    return 0;
}

HWND QueryMainWindow() {
    return MainWindow.mainWindow;
}
// The child window counts only together with a program window; alone it is ignored and the main
// window is used.
HWND GetDrawTargetWindow() {
    if (MainWindow.programWindow != nullptr && MainWindow.programChildWindow != nullptr)
        return MainWindow.programChildWindow;
    return MainWindow.mainWindow;
}
// Refused once the library is initialised, because StartWindowSystem chooses between the two kinds
// of window only once.
int SetProgramWindow(HWND window) {
    if (LibrarySystem.initialised) return -1;
    MainWindow.programWindow = window;
    return 0;
}
int SetProgramChildWindow(HWND window) {
    MainWindow.programChildWindow = window;
    return 0;
}
int IsProgramWindow() {
    return MainWindow.programWindow != nullptr ? 1 : 0;
}
int IsWindowedMode() {
    return MainWindow.windowMode;
}
// True only for a resolution mode other than 0 outside window mode.
int IsExclusiveFullScreen() {
    return !MainWindow.windowMode && GetFullScreenResolutionModeInEffect() != 0 ? 1 : 0;
}
int IsWindowQuitRequested() {
    return MainWindow.closePosted;
}
// The argument is not read. Only the exact value 4 counts as a request; a start sets closeRequest
// back to 0.
int CheckWindowCloseRequest(int) {
    return MainWindow.closeRequest == 4 ? 1 : 0;
}

// Gives the outer window's corner on the screen, frame included, or 0, 0 when there is no window.
// Either pointer may be null.
int GetMainWindowTopLeft(int* x, int* y) {
    RECT r{};
    EnsureSystemApiTable();
    if (MainWindow.mainWindow && SystemApi.GetWindowRect)
        SystemApi.GetWindowRect(MainWindow.mainWindow, &r);
    if (x) *x = r.left;
    if (y) *y = r.top;
    return 0;
}

int SetDialogMessageWindow(HWND window) {
    MainWindow.dialogWindow = window;
    return 0;
}

// Does nothing without a window; the setting stays in the state, and StartWindowSystem calls this
// again when the window is up.
int ApplyFileDropSetting() {
    EnsureSystemApiTable();
    if (MainWindow.mainWindow && SystemApi.DragAcceptFiles) {
        SystemApi.DragAcceptFiles(MainWindow.mainWindow,
                                  MainWindow.acceptDroppedFiles ? TRUE : FALSE);
    }
    return 0;
}

// ---- Optional window features: nothing in this system switches them on. ----

int EnableWindowMenu(int flag) {
    MainWindowState& m = MainWindow;
    // The counts are cleared before the flag is looked at, so a refused request to enable resets
    // them too.
    m.selectedMenuIdCount = 0;
    m.menuItemCount = 0;
    if (flag) return -1;  // no menu resource can be made here
    if (m.menu) {
        EnsureSystemApiTable();
        // Taken off the window before it is destroyed, so that the window is not left holding a
        // dead menu handle.
        if (m.mainWindow && SystemApi.SetMenu) SystemApi.SetMenu(m.mainWindow, nullptr);
        if (SystemApi.DestroyMenu) SystemApi.DestroyMenu(m.menu);
        m.menu = nullptr;
    }
    m.menuInUse = 0;
    return 0;
}

int ShowWindowMenu(int) {
    return 0;
}

int IsWindowMenuShown() {
    const MainWindowState& m = MainWindow;
    if (!m.mainWindow || !m.menuInUse || m.menuHidden) return 0;
    // Windowed mode and resolution mode 0 show an existing menu by themselves. The other
    // full-screen modes need alwaysShowMenu or a positive menuAutoShow.
    return m.alwaysShowMenu || m.windowMode || GetFullScreenResolutionModeInEffect() == 0 ||
           m.menuAutoShow > 0;
}

int UpdateMenuAutoShow() {
    return 0;
}

// Only removal succeeds: a null file with a negative id takes down an existing toolbar, or returns
// 0 if there is none. Other arguments log a failure and return -1.
int BuildToolbar(const char16_t* bitmapFile, int, int resourceId) {
    MainWindowState& m = MainWindow;
    if (bitmapFile == nullptr && resourceId < 0) {
        if (m.toolbarExists) {
            EnsureSystemApiTable();
            WinPostMessage(m.toolbarWindow, WM_CLOSE, 0, 0);
            if (SystemApi.DeleteObject && m.toolbarBitmap) SystemApi.DeleteObject(m.toolbarBitmap);
            m.toolbarExists = 0;
            m.toolbarWindow = nullptr;
            m.toolbarBitmap = nullptr;
            m.toolbarButtonCount = 0;
            // Comes after the fields are cleared, so that MeasureToolbarHeight already gives 0 and
            // the layout no longer leaves room for the bar.
            ProcessWindowSize();
        }
        return 0;
    }
    WriteLogTextUtf16(u"ツールバーウインドウの作成に失敗しました\n");
    return -1;
}

// Gives the position in toolbarButtons, not the id, or -1. A slot in state 3 is passed over even
// if its id matches, so a later slot with the same id can still be found.
int ToolbarButtonIndex(int id) {
    const MainWindowState& m = MainWindow;
    if (!m.toolbarExists) return -1;
    for (int i = 0; i < m.toolbarButtonCount; ++i) {
        if (m.toolbarButtons[i].id == id && m.toolbarButtons[i].state != 3) return i;
    }
    return -1;
}

int RemoveToolbarButtons() {
    MainWindowState& m = MainWindow;
    if (!m.toolbarExists) return -1;
    for (int i = 0; i < m.toolbarButtonCount; ++i) WinSendMessage(m.toolbarWindow, 1046, 0, 0);
    // Reset only after the loop, whose bound it is: one message goes out for each recorded button.
    m.toolbarButtonCount = 0;
    return 0;
}

// The bar's outer height, or 0 without a toolbar, so a caller can add it to a y position without
// asking first. The system table must already be filled, as it is not loaded here.
int MeasureToolbarHeight() {
    if (!MainWindow.toolbarExists || !MainWindow.toolbarWindow) return 0;
    RECT r{};
    SystemApi.GetWindowRect(MainWindow.toolbarWindow, &r);
    return r.bottom - r.top;
}

// Works only before the window exists, since the layered style is given at creation. Any nonzero
// argument is stored as 1.
int SetLayeredWindowMode(int colorKeyMode, int alphaMode) {
    if (MainWindow.mainWindow != nullptr) return -1;
    MainWindow.layeredColorKeyMode = colorKeyMode != 0;
    MainWindow.layeredAlphaMode = alphaMode != 0;
    return 0;
}

int IsLayeredWindowPresent() {
    return MainWindow.layeredColorKeyMode || MainWindow.layeredAlphaMode ? 1 : 0;
}

// Kept between presentations and reused while the size stays the same, so that a new bitmap is not
// made for each frame.
LayeredWindowBitmapData LayeredWindowBitmap;

int ReleaseLayeredWindowBitmap() {
    LayeredWindowBitmapData& b = LayeredWindowBitmap;
    if (b.Bitmap != nullptr && SystemApi.DeleteObject) SystemApi.DeleteObject(b.Bitmap);
    // Clears the handle, the pixel pointer and the size together. The pixels belong to the bitmap,
    // so the pointer is dead once it is deleted, and a second call finds nothing to delete.
    b = {};
    return 0;
}

namespace {

// Has the layout of the system's blend structure, four single bytes, and is passed by untyped
// pointer. The compiler therefore cannot notice a changed order or size.
struct LayeredBlend {
    std::uint8_t op, flags, constantAlpha, alphaFormat;
};

// The blend goes as an untyped pointer, as the system's entry point is typed apart from ours.
using UpdateLayeredWindowProc = BOOL (*)(HWND, HDC, const POINT*, const SIZE*, HDC, const POINT*,
                                         COLORREF, const void*, DWORD);

constexpr DWORD kUlwColorKey = 1;
constexpr DWORD kUlwAlpha = 2;

COLORREF LayeredKeyColor() {
    int r = 0, g = 0, b = 0;
    GetTransparentColor(&r, &g, &b);
    // Red goes in the low byte, as a COLORREF wants it: 255, 128, 0 gives 0x000080FF.
    return static_cast<COLORREF>((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
}

}  // namespace

// Shows the screen through the layered window by one of two routes. Without an image, the given
// device context goes out with the colour key. With one, the chosen part is converted into the
// kept 32-bit bitmap and presented with alpha or the key. Returns 0, or -1 if a needed call,
// handle or pixel is lacking.
int PresentToLayeredWindow(const BASEIMAGE* image, const RECT* rect, HDC dc, int alphaCapable,
                           int /*fromBackBuffer*/) {
    MainWindowState& m = MainWindow;
    EnsureSystemApiTable();
    const auto update = reinterpret_cast<UpdateLayeredWindowProc>(SystemApi.UpdateLayeredWindow);
    if (m.mainWindow == nullptr || update == nullptr) return -1;
    // Read afresh each time because the update also sets the window's position: an old rectangle
    // would pull the window back to where it was before the user moved it.
    if (SystemApi.GetWindowRect) SystemApi.GetWindowRect(m.mainWindow, &m.windowRect);
    const POINT at{m.windowRect.left, m.windowRect.top};
    const POINT origin{0, 0};
    if (image == nullptr) {
        if (dc == nullptr) return -1;
        int width = 0, height = 0;
        GetScreenSize(&width, &height);
        const SIZE size{width, height};
        return update(m.mainWindow, nullptr, &at, &size, dc, &origin, LayeredKeyColor(), nullptr,
                      kUlwColorKey)
                   ? 0
                   : -1;
    }
    RECT part{0, 0, image->Width, image->Height};
    if (rect != nullptr) part = *rect;
    const RECT whole{0, 0, image->Width, image->Height};
    // The part is limited to the image: 600 to 700 across a 640-wide image leaves 40 columns. A
    // part wholly outside leaves nothing and is refused below.
    ClipRectangle(&part, &whole);
    const int width = part.right - part.left, height = part.bottom - part.top;
    if (width <= 0 || height <= 0) return -1;
    LayeredWindowBitmapData& b = LayeredWindowBitmap;
    if (b.Bitmap == nullptr || b.Width != width || b.Height != height) {
        ReleaseLayeredWindowBitmap();
        if (!SystemApi.CreateDIBSection) return -1;
        BITMAPINFO info{};
        info.bmiHeader.biSize = 44;  // the header with one colour mask's room, as GDI accepts it
        info.bmiHeader.biWidth = width;
        // A negative height makes the rows run from the top down, so the bitmap's first row is the
        // image's first row.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        b.Bitmap = SystemApi.CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (b.Bitmap == nullptr || bits == nullptr) {
            ReleaseLayeredWindowBitmap();
            return -1;
        }
        b.Bits = bits;
        b.Width = width;
        b.Height = height;
        std::memset(bits, 0, static_cast<std::size_t>(width) * height * 4);
    }
    // The screen's pixels as ARGB, whatever format the screen is in.
    COLORFORMAT argb{};
    InitColorFormatArgb8(&argb);
    const RECT source = part;
    // Rows of 32-bit pixels need no padding, so the pitch is exactly width * 4, or 2560 bytes for
    // 640 pixels.
    if (ConvertPixelRect(b.Bits, width * 4, &argb, image->Pixels, image->Pitch, &image->Format,
                         nullptr, 0, nullptr, 0, 0, &source, 0, 0, 0, 0, 0, 0, 0, 0) < 0)
        return -1;
    const bool alpha = alphaCapable || SystemReport.windowsVersionCode > WINDOWS_VERSION_XP;
    // A COLORREF has red in its low byte while the ARGB pixels have blue there, so the value
    // compared below has the two swapped: 0x000080FF becomes 0xFF8000.
    const COLORREF key = LayeredKeyColor();
    auto* pixels = static_cast<std::uint32_t*>(b.Bits);
    if (m.layeredColorKeyMode) {
        // A pixel of the transparent colour is cleared, alpha included, so that it is seen through
        // in both presentations.
        const std::uint32_t rgb = (key & 0xFF) << 16 | (key & 0xFF00) | (key >> 16 & 0xFF);
        for (int i = 0; i < width * height; ++i)
            if ((pixels[i] & 0xFFFFFF) == rgb) pixels[i] = 0;
    }
    // Tested together before anything is made, so a missing function cannot leave a device context
    // behind.
    if (!SystemApi.CreateCompatibleDC || !SystemApi.SelectObject || !SystemApi.DeleteDC) return -1;
    HDC memory = SystemApi.CreateCompatibleDC(nullptr);
    if (memory == nullptr) return -1;
    HGDIOBJ previous = SystemApi.SelectObject(memory, b.Bitmap);
    const SIZE size{width, height};
    const LayeredBlend blend{0, 0, 255, 1};  // source over, constant alpha 255, per-pixel alpha
    const BOOL done = update(m.mainWindow, nullptr, &at, &size, memory, &origin, key,
                             alpha ? &blend : nullptr, alpha ? kUlwAlpha : kUlwColorKey);
    // The bitmap is taken out again before the context goes, as it is kept for the next frame and
    // cannot be deleted while selected.
    SystemApi.SelectObject(memory, previous);
    SystemApi.DeleteDC(memory);
    return done ? 0 : -1;
}

int SetWindowRegionImage(const char16_t* file) {
    MainWindowState& m = MainWindow;
    if (file != nullptr) return -1;  // region images are not built here
    if (m.windowRegion) {
        EnsureSystemApiTable();
        // Taken off the window first. The system owns a region once it has been set on a window,
        // so the window must let go before the handle is deleted.
        if (m.mainWindow && SystemApi.SetWindowRgn)
            SystemApi.SetWindowRgn(m.mainWindow, nullptr, TRUE);
        if (SystemApi.DeleteObject) SystemApi.DeleteObject(m.windowRegion);
        m.windowRegion = nullptr;
    }
    return 0;
}

}  // namespace ZiDaz
