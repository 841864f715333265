// The debug window on Windows: the runtime makes it as Game.exe does, from the program's own
// resources (this test program carries Game.exe's compiled resources), and the system's dialog
// manager builds it. Its frame, its three controls as the system made them, the tail of the debug
// text it shows, and its close box.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "runtime/base/DebugWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/TextConversion.h"
#include "runtime/shell/DebugWindowDialog.h"

namespace {

std::u16string ClassOf(HWND window) {
    char16_t name[64] = {};
    GetClassNameW(window, reinterpret_cast<LPWSTR>(name), 64);
    return name;
}

std::u16string TextOf(HWND window) {
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(
        window, reinterpret_cast<LPWSTR>(text.data()), static_cast<int>(text.size()))));
    return text;
}

// The rectangle of `control` in the dialog's client coordinates.
RECT PlaceOf(HWND dialog, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class DebugWindowTest : public testing::Test {
  protected:
    void TearDown() override {
        if (DebugWindowOpen) DestroyDebugWindow();
        DebugWindowText.clear();
    }
    static HWND Dialog() { return static_cast<HWND>(DebugWindowHandle); }
};

TEST_F(DebugWindowTest, IsTheResourcesDialogWithItsControls) {
    CreateDebugWindow(nullptr);
    const HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr) << "no dialog made from resource 103";
    EXPECT_EQ(DebugWindowOpen, 1);
    EXPECT_EQ(ClassOf(dialog), u"#32770");  // the system's dialog class
    EXPECT_EQ(TextOf(dialog), u"デバッグウィンドウ");
    const LONG style = GetWindowLongW(dialog, GWL_STYLE);
    const LONG frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    EXPECT_EQ(style & frame, frame);
    EXPECT_TRUE(IsWindowVisible(dialog));
    // 132 x 295 dialog units of its font.
    RECT size{0, 0, 132, 295};
    ASSERT_TRUE(MapDialogRect(dialog, &size));
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    struct Control {
        int id;
        const char16_t* windowClass;
        LONG style, exStyle;
        RECT place;  // x, y, width, height in dialog units
        const char16_t* text;
    };
    const Control controls[] = {
        {1001,
         u"Edit",
         WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE |
             ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY,
         WS_EX_STATICEDGE | WS_EX_TRANSPARENT,
         {0, 0, 132, 270},
         u""},
        {1003,
         u"Static",
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_SUNKEN,
         0,
         {0, 273, 94, 17},
         u" F3:デバッグウィンドウ切換"},
        {1005,
         u"Button",
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
         0,
         {94, 274, 37, 18},
         u"ログ保存"},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.id);
        const HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ClassOf(control), c.windowClass);
        EXPECT_EQ(GetWindowLongW(control, GWL_STYLE) & c.style, c.style);
        EXPECT_EQ(GetWindowLongW(control, GWL_EXSTYLE) & c.exStyle, c.exStyle);
        EXPECT_EQ(TextOf(control), c.text);
        RECT expected = c.place;  // each of the four mapped as the dialog manager maps it
        MapDialogRect(dialog, &expected);
        const RECT got = PlaceOf(dialog, control);
        EXPECT_EQ(got.left, expected.left);
        EXPECT_EQ(got.top, expected.top);
        EXPECT_EQ(got.right - got.left, expected.right);
        EXPECT_EQ(got.bottom - got.top, expected.bottom);
    }
}

TEST_F(DebugWindowTest, ShowsTheTextsLast2000BytesAtItsEndAndTheCloseBoxEndsIt) {
    CreateDebugWindow(nullptr);
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_TRUE(DebugWindowText.empty());
    std::string all;
    for (int i = 0; all.size() < 2480; ++i) all += "line " + std::to_string(1000 + i) + "\r\n";
    all += std::string(ConvertUtf8ToCodePage(GameCodePageLocale(), "テスト")) + "\r\n";
    DebugWindowText = all;
    DebugWindowDirty = 1;
    RefreshDebugWindow();
    EXPECT_EQ(DebugWindowDirty, 0);
    const HWND edit = GetDlgItem(Dialog(), 1001);
    const std::string tail = all.substr(all.size() - 2000);
    EXPECT_EQ(TextOf(edit),
              std::u16string(ConvertCodePageToWide(GameCodePageLocale(), tail.c_str())));
    // Scrolled to the last line: the text's end is in view, its start is not.
    const LRESULT lines = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    const LRESULT firstVisible = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(lines, 100);
    EXPECT_GT(firstVisible, 100);
    EXPECT_LT(firstVisible, lines);

    // The close box ends it; the next window starts with an empty text.
    const HWND first = Dialog();
    SendMessageW(first, WM_CLOSE, 0, 0);
    EXPECT_EQ(DebugWindowOpen, 0);
    EXPECT_FALSE(IsWindow(first));
    DebugWindowText += "reported while closed\r\n";
    CreateDebugWindow(nullptr);
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_TRUE(DebugWindowText.empty());
    RefreshDebugWindow();
    EXPECT_EQ(TextOf(GetDlgItem(Dialog(), 1001)), u"");
}

}  // namespace
