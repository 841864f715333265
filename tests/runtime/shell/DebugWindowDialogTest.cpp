// The debug window without a display: the dialog is made (hidden) from the platform's template,
// its text collects and is drawn, its button saves the log through the injected click, and its
// close box and a new start behave as the game expects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Gdi32.h"
#include "platform/Gdi32Font.h"
#include "platform/User32.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/shell/DebugWindowDialog.h"
#include "tests/runtime/base/ReportCapture.h"

namespace platform::shell32 {
std::string LastShellOpened();
}

namespace {

namespace dialogtest = platform::user32::dialogtest;

constexpr int kLogEdit = 1001, kLabel = 1003, kSaveButton = 1005;
constexpr UINT kGetFont = 0x0031;  // WM_GETFONT

class DebugWindowDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("velk-debugwindow-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        platform::gdi32test::CapturePresentedImages(true);
    }
    void TearDown() override {
        if (DebugWindowOpen) DestroyDebugWindow();
        platform::gdi32test::CapturePresentedImages(false);
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }
    static HWND Dialog() { return static_cast<HWND>(DebugWindowHandle); }
    std::filesystem::path folder_, previous_;
};

TEST_F(DebugWindowDialogTest, TextCollectsIsDrawnAndSavedAndTheCloseBoxEndsIt) {
    CreateDebugWindow(nullptr);
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_EQ(DebugWindowOpen, 1);
    EXPECT_EQ(DebugWindowDirty, 1);
    EXPECT_TRUE(DebugWindowText.empty());
    EXPECT_EQ(dialogtest::ControlText(Dialog(), kLabel), u" F3:デバッグウィンドウ切換");
    EXPECT_EQ(dialogtest::ControlText(Dialog(), kSaveButton), u"ログ保存");

    // 2,500 bytes of lines: the dialog shows the last 2,000, scrolled to the end.
    std::string all;
    for (int i = 0; all.size() < 2480; ++i) all += "line " + std::to_string(1000 + i) + "\r\n";
    all += std::string(ConvertUtf8ToCodePage(GameCodePageLocale(), "テスト")) + "\r\n";
    DebugWindowText = all;
    DebugWindowDirty = 1;
    RefreshDebugWindow();
    EXPECT_EQ(DebugWindowDirty, 0);
    const std::string tail = all.substr(all.size() - 2000);
    const std::u16string shown = dialogtest::ControlText(Dialog(), kLogEdit);
    EXPECT_EQ(shown, std::u16string(ConvertCodePageToWide(GameCodePageLocale(), tail.c_str())));
    EXPECT_NE(shown.find(u"テスト"), std::u16string::npos);
    EXPECT_GT(dialogtest::FirstVisibleLine(Dialog(), kLogEdit), 100);

    // Drawn without a display all the same: dark text on the white edit control.
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(platform::gdi32test::LastPresentedImage(Dialog(), &pixels, &width, &height));
    // The dialog's size in the Windows font (132 x 295 units), or a little wider where the font
    // drawn with here needs it.
    RECT client{};
    ASSERT_TRUE(platform::user32::GetClientRect(Dialog(), &client));
    EXPECT_EQ(width, client.right);
    EXPECT_GE(width, 198);
    EXPECT_EQ(height, 479);
    int dark = 0, white = 0;
    for (int y = 5; y < 430; ++y)
        for (int x = 5; x < 190; ++x) {
            const std::uint32_t p = pixels[y * width + x] & 0xFFFFFF;
            dark += p == 0x000000;
            white += p == 0xFFFFFF;
        }
    EXPECT_GT(dark, 500);
    EXPECT_GT(white, 40000);

    // The button, clicked as the mouse does: the whole text to "DebugLog.txt", CR LF lines, and
    // the notice reported like an error.
    {
        shell_test::ReportCapture capture;
        ASSERT_TRUE(dialogtest::ClickDialogButton(Dialog(), kSaveButton));
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].first,
                  "デバッグウィンドウの内容をDebugLog.txtにセーブしました");
    }
    std::ifstream in(folder_ / "DebugLog.txt", std::ios::binary);
    const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(saved, all);
    EXPECT_EQ(std::filesystem::path(platform::shell32::LastShellOpened()).filename(),
              "DebugLog.txt");

    // The close box ends the window; F3 makes a new one whose text starts empty.
    const HWND first = Dialog();
    platform::user32::SendMessageW(first, WM_CLOSE, 0, 0);
    EXPECT_EQ(DebugWindowOpen, 0);
    EXPECT_FALSE(platform::user32::IsWindow(first));
    DebugWindowText += "reported while closed\r\n";
    RefreshDebugWindow();  // nothing to show it in
    CreateDebugWindow(nullptr);
    EXPECT_EQ(DebugWindowOpen, 1);
    EXPECT_TRUE(DebugWindowText.empty());
    RefreshDebugWindow();
    EXPECT_EQ(dialogtest::ControlText(Dialog(), kLogEdit), u"");
}

// The last 2,000 bytes can begin inside a double-byte character: the window shows the text from
// the next whole character on, never the cut character's second byte nor what it would pair with.
TEST_F(DebugWindowDialogTest, TheShownTailBeginsOnAWholeCharacter) {
    struct Case {
        std::int32_t charSet;  // the game's character set
        const char* utf8;      // a double-byte character of its code page
    };
    const std::int32_t savedCharSet = GameCharSetIndex;
    for (const Case& c : {Case{1, "あ"}, Case{2, "가"}, Case{4, "中"}}) {
        SCOPED_TRACE(c.charSet);
        GameCharSetIndex = c.charSet;
        CreateDebugWindow(nullptr);
        ASSERT_NE(Dialog(), nullptr);
        const std::string character = ConvertUtf8ToCodePage(GameCodePageLocale(), c.utf8);
        ASSERT_EQ(character.size(), 2u);
        // One byte, 1,001 characters and a last line of three bytes: 2,008 bytes, cut at the
        // fourth character's second byte.
        std::string all = "x";
        for (int i = 0; i < 1001; ++i) all += character;
        DebugWindowText = all + "\r\nend";
        RefreshDebugWindow();
        std::u16string expected;
        for (int i = 0; i < 997; ++i)
            expected += ConvertCodePageToWide(GameCodePageLocale(), character.c_str());
        EXPECT_EQ(dialogtest::ControlText(Dialog(), kLogEdit), expected + u"\r\nend");
        DestroyDebugWindow();
    }
    GameCharSetIndex = savedCharSet;
}

TEST_F(DebugWindowDialogTest, HorizontalScrollIsKeptAcrossRefreshes) {
    CreateDebugWindow(nullptr);
    ASSERT_NE(Dialog(), nullptr);
    DebugWindowText = std::string(300, 'x') + "\r\nshort\r\n";
    RefreshDebugWindow();
    const HWND edit = platform::user32::GetDlgItem(Dialog(), kLogEdit);
    ASSERT_NE(edit, nullptr);
    platform::user32::SendMessageW(edit, EM_LINESCROLL, 7, 0);
    EXPECT_EQ(platform::user32::GetScrollPos(edit, SB_HORZ), 42);
    DebugWindowText += "more\r\n";
    RefreshDebugWindow();
    EXPECT_EQ(platform::user32::GetScrollPos(edit, SB_HORZ), 42);
}

// The dialog's sizes are those of the Windows font; the font the dialog is drawn with here is
// another, a little wider. Every label still shows whole: its control is at least as wide as its
// text in that font (plus the control's one-pixel frame on each side), the label and the button
// beside it do not overlap, and both lie inside the dialog.
TEST_F(DebugWindowDialogTest, EveryLabelShowsWholeInTheFontItIsDrawnWith) {
    CreateDebugWindow(nullptr);
    ASSERT_NE(Dialog(), nullptr);
    namespace user32 = platform::user32;
    namespace gdi32 = platform::gdi32;
    const auto font = reinterpret_cast<HGDIOBJ>(user32::SendMessageW(Dialog(), kGetFont, 0, 0));
    ASSERT_NE(font, nullptr);
    HDC memory = gdi32::CreateCompatibleDC(nullptr);
    ASSERT_NE(memory, nullptr);
    gdi32::SelectObject(memory, font);
    RECT client{};
    ASSERT_TRUE(user32::GetClientRect(Dialog(), &client));
    RECT rects[2]{};
    const int ids[2] = {kLabel, kSaveButton};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ids[i]);
        const std::u16string text = dialogtest::ControlText(Dialog(), ids[i]);
        SIZE size{};
        ASSERT_TRUE(gdi32::GetTextExtentPoint32W(memory, text.c_str(),
                                                 static_cast<int>(text.size()), &size));
        ASSERT_GT(size.cx, 0);
        ASSERT_TRUE(user32::GetWindowRect(user32::GetDlgItem(Dialog(), ids[i]), &rects[i]));
        EXPECT_GE(rects[i].right - rects[i].left, size.cx + 2);
    }
    gdi32::DeleteDC(memory);
    EXPECT_LE(rects[0].right, rects[1].left);
    // The label starts at the dialog's left edge; the button ends inside it.
    EXPECT_LE(rects[1].right - rects[0].left, client.right);
}

}  // namespace
