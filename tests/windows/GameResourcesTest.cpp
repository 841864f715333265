// Game.exe's resources as the program loads them: the window icon 100, the version record, and
// the debug window's dialog 103 (language 1041) with its three controls, read back from the built
// program and parsed as the dialog manager parses a DLGTEMPLATEEX.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/GameResources.h"

namespace {

namespace fs = std::filesystem;

// Reads a DLGTEMPLATEEX item by item: words, double words, and the strings and ordinals between.
class TemplateReader {
  public:
    // Keeps only a pointer to the bytes, so the buffer must outlive the reader.
    TemplateReader(const void* data, std::size_t size)
        : bytes_(static_cast<const unsigned char*>(data)), size_(size) {}
    bool Ok() const { return ok_; }
    WORD Word() {
        WORD w = 0;
        Take(&w, 2);
        return w;
    }
    DWORD Dword() {
        DWORD d = 0;
        Take(&d, 4);
        return d;
    }
    // Positions and sizes are signed 16-bit values, so a word of 0xFFFF reads as -1.
    short Short() { return static_cast<short>(Word()); }
    // A string, or "#N" for an ordinal (0xFFFF, N).
    std::u16string SzOrOrdinal() {
        // The first word decides the form: 0xFFFF, 0x0081 gives "#129", while a lone zero word
        // gives the empty string and uses up just those two bytes.
        const WORD first = Word();
        if (first == 0xFFFF) {
            const std::string number = std::to_string(Word());
            return u"#" + std::u16string(number.begin(), number.end());
        }
        std::u16string text;
        // A read past the end yields 0 and clears ok_, so text without a terminator still ends the
        // loop.
        for (WORD c = first; ok_ && c != 0; c = Word()) text += static_cast<char16_t>(c);
        return text;
    }
    // Rounds the offset from the template's start up to a multiple of 4: 70 becomes 72, and 72
    // stays.
    void AlignTo4() { at_ = (at_ + 3) & ~std::size_t(3); }

  private:
    // Copies n bytes and moves on. A read that would pass the end copies nothing and leaves the
    // position alone, so the caller's zero stands; ok_ never returns to true, so one check after
    // the last read covers them all.
    void Take(void* out, std::size_t n) {
        if (at_ + n > size_) {
            ok_ = false;
            return;
        }
        std::memcpy(out, bytes_ + at_, n);
        at_ += n;
    }
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// One control as the test expects it, with the fields in the order the template stores them after
// the help id.
struct DialogItem {
    DWORD exStyle, style;
    short x, y, cx, cy;
    DWORD id;
    std::u16string windowClass, title;
};

class GameResourcesTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::u16string path = fs::absolute(VELK_GAME_EXE).u16string();
        // Mapped as data, the program's code does not run; the handle serves for reading
        // resources.
        module_ = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "Game.exe cannot be loaded: " << GetLastError();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when module_ is still null.
        if (module_) FreeLibrary(module_);
    }
    // The resource's bytes; empty when it is missing.
    std::vector<unsigned char> Resource(LPCWSTR type, int id, WORD language) {
        HRSRC found = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), language);
        if (!found) return {};
        HGLOBAL loaded = LoadResource(module_, found);
        const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
        // The bytes belong to the loaded module, so they are copied into a vector that does not
        // depend on it.
        return {data, data + SizeofResource(module_, found)};
    }
    HMODULE module_ = nullptr;
};

TEST_F(GameResourcesTest, TheDebugWindowDialogIsTheSpecifiedTemplate) {
    // MAKELANGID(0x11, 1) is (1 << 10) | 0x11 = 0x411, which is 1041.
    const std::vector<unsigned char> dialog = Resource(
        reinterpret_cast<LPCWSTR>(RT_DIALOG), VELK_DIALOG_DEBUG_WINDOW, MAKELANGID(0x11, 1));
    ASSERT_FALSE(dialog.empty()) << "no dialog 103 in language 1041";
    TemplateReader r(dialog.data(), dialog.size());
    EXPECT_EQ(r.Word(), 1);       // version
    EXPECT_EQ(r.Word(), 0xFFFF);  // signature: an extended template
    r.Dword();                    // help id
    EXPECT_EQ(r.Dword(), 0u);     // extended style
    // DS_SETFONT also decides the layout: with it, the font's size, weight, style and face name
    // follow the title.
    EXPECT_EQ(r.Dword(), DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME |
                               DS_SETFONT | DS_FIXEDSYS));
    // The count sits before the position and size, so it is read here and checked once the header
    // is done.
    const WORD items = r.Word();
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 132);
    EXPECT_EQ(r.Short(), 295);
    EXPECT_EQ(r.SzOrOrdinal(), u"");  // no menu
    EXPECT_EQ(r.SzOrOrdinal(), u"");  // the dialog class
    EXPECT_EQ(r.SzOrOrdinal(), u"デバッグウィンドウ");
    EXPECT_EQ(r.Word(), 8);    // points
    EXPECT_EQ(r.Word(), 400);  // weight
    // Two single bytes read as one little-endian word: italic is the low byte and the character
    // set the high one, so 0x0100 means 0 and 1.
    const WORD italicAndCharset = r.Word();
    EXPECT_EQ(italicAndCharset & 0xFF, 0);  // not italic
    EXPECT_EQ(italicAndCharset >> 8, 1);    // character set 1
    EXPECT_EQ(r.SzOrOrdinal(), u"MS Shell Dlg");
    // Stops here on another count, because the loop below reads exactly three items.
    ASSERT_EQ(items, 3);

    const DialogItem expected[] = {
        {WS_EX_STATICEDGE | WS_EX_TRANSPARENT,
         WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE |
             ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY,
         0, 0, 132, 270, VELK_DEBUG_WINDOW_TEXT, u"#129", u""},
        {0, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_SUNKEN, 0, 273, 94, 17, VELK_DEBUG_WINDOW_HINT,
         u"#130", u" F3:デバッグウィンドウ切換"},
        {0, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 94, 274, 37, 18,
         VELK_DEBUG_WINDOW_SAVE_LOG, u"#128", u"ログ保存"},
    };
    for (const DialogItem& e : expected) {
        SCOPED_TRACE(e.id);
        // Each item starts on a 4-byte boundary, but the strings and words before it may end on an
        // odd multiple of 2.
        r.AlignTo4();
        r.Dword();  // help id
        EXPECT_EQ(r.Dword(), e.exStyle);
        EXPECT_EQ(r.Dword(), e.style);
        EXPECT_EQ(r.Short(), e.x);
        EXPECT_EQ(r.Short(), e.y);
        EXPECT_EQ(r.Short(), e.cx);
        EXPECT_EQ(r.Short(), e.cy);
        EXPECT_EQ(r.Dword(), e.id);
        // The system's own classes, by their atoms (0x80 button, 0x81 edit, 0x82 static).
        EXPECT_EQ(r.SzOrOrdinal(), e.windowClass);
        EXPECT_EQ(r.SzOrOrdinal(), e.title);
        // A nonzero count would put extra bytes before the next item, and the reads after it would
        // be out of step.
        EXPECT_EQ(r.Word(), 0);  // no creation data
    }
    // Needed besides the value checks, since a read past the end gives 0 and would match an
    // expected 0.
    EXPECT_TRUE(r.Ok());
}

TEST_F(GameResourcesTest, TheWindowIconAndTheVersionRecordAreThere) {
    HICON icon = static_cast<HICON>(
        LoadImageW(module_, MAKEINTRESOURCEW(VELK_ICON_GAME), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(icon, nullptr);
    // Loaded without LR_SHARED, the icon is the test's own to destroy.
    if (icon) DestroyIcon(icon);
    const std::u16string path = fs::absolute(VELK_GAME_EXE).u16string();
    const LPCWSTR file = reinterpret_cast<LPCWSTR>(path.c_str());
    DWORD ignored = 0;
    // The version calls take the file's path, not module_; a size of 0 means there is no record to
    // read.
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> version(size);
    ASSERT_TRUE(GetFileVersionInfoW(file, 0, size, version.data()));
    // Will point into the version buffer, so it is not freed and is valid only while that vector
    // lives.
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(
        version.data(), reinterpret_cast<LPCWSTR>(u"\\StringFileInfo\\040904B0\\OriginalFilename"),
        &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Game.exe");
}

}  // namespace
