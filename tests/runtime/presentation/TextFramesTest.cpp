// Texts drawn through the running library (software screen over SDL's dummy video driver, the
// installed Japanese and Western faces) compared with reviewed frames kept as small PNG fixtures.
// VELK_UPDATE_TEXT_FRAMES=1 writes the fixtures anew from what is drawn. The message window and
// the choice window are drawn the same way, with skin and cursor images written at test time.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PresentationTestSupport.h"
#include "Source/Library/Main/DxArchive_.h"
#include "Source/Library/Main/DxBaseImage.h"
#include "Source/Library/Main/DxFile.h"
#include "Source/Library/Main/DxGraphics.h"
#include "Source/Library/Main/DxGraphicsDraw.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_ChoiceWindow.h"
#include "runtime/presentation/Game_MessageWindow.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/script/Game_Interpreter.h"
#ifndef _WIN32
#include "platform/Gdi32Font.h"
#endif
#include "tests/windows/Wine.h"
#include "tools/archive/ArchiveWriter.h"

namespace {

using namespace presentation_test;
using namespace ZiDaz;

constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 96;

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

bool WritePng(const std::string& path, int width, int height, const std::uint8_t* pixels,
              bool alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) != 0;
}

bool ReadPng(const std::string& path, Frame& frame) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
    image.format = PNG_FORMAT_RGB;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, frame.rgb.data(), 0, nullptr) != 0;
}

class TextFramesTest : public PresentationTest {
  protected:
    void SetUp() override {
        PresentationTest::SetUp();
        ResetFontCacheLibrary();
        ResetTextDrawLibrary();
        StoreWindowModeFlag(1);
        SetUseHardwareDrawing(0);
        ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0);
        folder_ = std::filesystem::temp_directory_path() /
                  ("velk-text-frames-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "BasicData");
        savedDataPath_ = DataPath;
        DataPath = folder_.string() + "/";
        MakeImages();
        // A palette the frames show clearly: white, black, red, green, blue ... ruby in yellow.
        const int palette[16][3] = {
            {255, 255, 255}, {0, 0, 0},       {255, 64, 64},   {64, 220, 64},
            {80, 140, 255},  {255, 160, 0},   {200, 80, 255},  {0, 200, 200},
            {128, 128, 128}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255},
            {255, 255, 255}, {255, 240, 80},  {255, 255, 255}, {255, 255, 255}};
        for (int i = 0; i < 16; ++i) {
            TheSystemDatabase.types[12].entries[i].numbers = {palette[i][0], palette[i][1],
                                                              palette[i][2]};
        }
        TheSystemState.baseFontSize = 20;
        TheSystemState.rubyFontSize = 10;
        TheSystemState.textShadow = 2;
    }
    void TearDown() override {
        ClearGraphicCache();
        EndLibrary();
        MainWindow = MainWindowState{};
        GraphicsSystemState = GraphicsSystemStateData{};
        DataPath = savedDataPath_;
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
        PresentationTest::TearDown();
    }

    // A 16 by 16 icon: a red disc on transparency; a 24 by 16 image: a green-blue gradient.
    void MakeImages() {
        std::vector<std::uint8_t> icon(16 * 16 * 4, 0);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int dx = 2 * x - 15, dy = 2 * y - 15;
                std::uint8_t* p = &icon[static_cast<std::size_t>((y * 16 + x) * 4)];
                if (dx * dx + dy * dy <= 196) p[0] = 230, p[1] = 40, p[2] = 40, p[3] = 255;
            }
        }
        ASSERT_TRUE(
            WritePng((folder_ / "BasicData" / "icon001.png").string(), 16, 16, icon.data(), true));
        std::vector<std::uint8_t> image(24 * 16 * 4, 255);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 24; ++x) {
                std::uint8_t* p = &image[static_cast<std::size_t>((y * 24 + x) * 4)];
                p[0] = 20, p[1] = static_cast<std::uint8_t>(x * 10),
                p[2] = static_cast<std::uint8_t>(255 - y * 12);
            }
        }
        ASSERT_TRUE(WritePng((folder_ / "pic.png").string(), 24, 16, image.data(), true));
    }

    // The window images: a 24 by 24 skin (8-pixel cells: a light border around a blue fill), a
    // choice cursor of two 24 by 24 blocks (a white, then a yellow outline, clear inside) and a
    // key-wait cursor of two 16 by 16 cells (a white, then a grey triangle pointing down).
    void MakeWindowImages() {
        std::vector<std::uint8_t> skin(24 * 24 * 4, 255);
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                std::uint8_t* p = &skin[static_cast<std::size_t>((y * 24 + x) * 4)];
                const bool border = x < 2 || y < 2 || x >= 22 || y >= 22;
                p[0] = border ? 210 : 30, p[1] = border ? 210 : 50, p[2] = border ? 255 : 140;
            }
        }
        ASSERT_TRUE(WritePng((folder_ / "skin.png").string(), 24, 24, skin.data(), true));
        std::vector<std::uint8_t> cursor(24 * 48 * 4, 0);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 24; ++x) {
                const int v = y % 24;
                if (!(x == 0 || x == 23 || v == 0 || v == 23)) continue;
                std::uint8_t* p = &cursor[static_cast<std::size_t>((y * 24 + x) * 4)];
                p[0] = 255, p[1] = 255, p[2] = y < 24 ? 255 : 0, p[3] = 255;
            }
        }
        ASSERT_TRUE(WritePng((folder_ / "pointer.png").string(), 24, 48, cursor.data(), true));
        std::vector<std::uint8_t> keyWait(16 * 32 * 4, 0);
        for (int y = 0; y < 32; ++y) {
            const int v = y % 16;
            for (int x = v / 2; x < 16 - v / 2; ++x) {
                std::uint8_t* p = &keyWait[static_cast<std::size_t>((y * 16 + x) * 4)];
                const std::uint8_t shade = y < 16 ? 255 : 150;
                p[0] = p[1] = p[2] = shade, p[3] = 255;
            }
        }
        ASSERT_TRUE(WritePng((folder_ / "keywait.png").string(), 16, 32, keyWait.data(), true));
        TheSystemDatabase.SetTypeCount(13);
        Game_DatabaseType& t = TheSystemDatabase.types[10];
        t.fieldKinds = {kStringFieldBase, kNumberFieldBase};
        t.entries.assign(3, Game_DatabaseEntry{});
        const char* names[3] = {"keywait.png", "skin.png", "pointer.png"};
        for (std::size_t i = 0; i < 3; ++i) {
            t.entries[i].strings = {names[i]};
            t.entries[i].numbers = {2};
        }
    }

    // The fonts of the character set and glyph smoothing, a dark screen.
    void Prepare(int charSet, int smoothing) {
        TheBasicData.settingBytes[17] = static_cast<std::uint8_t>(charSet);
        TheBasicData.settingBytes[14] = static_cast<std::uint8_t>(smoothing);
        SelectDefaultFonts();
        LoadTextIcons();
        ASSERT_EQ(PaintRectangle(0, 0, 640, 480, ComposeScreenColor(24, 24, 48), 1), 0);
    }

    // Draws the text on a dark screen and compares the top-left of the screen with the fixture.
    void ExpectFrame(const std::string& name, const std::string& source, int charSet,
                     int smoothing = 0) {
        SCOPED_TRACE(name);
        Prepare(charSet, smoothing);
        Game_Text text;
        text.originX = 8;
        text.originY = 8;
        ShowWhole(text, source);
        ExpectScreen(name, 0, 0, kFrameWidth, kFrameHeight);
    }

    // Compares a rectangle of the screen with the fixture of that name.
    void ExpectScreen(const std::string& name, int left, int top, int width, int height) {
        Frame drawn{width, height, {}};
        const MEMIMG& s = GraphicsSystemState.ScreenImage;
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, s.Pixels + y * s.Shared->Pitch + x * 4, 4);
                drawn.rgb.push_back(static_cast<std::uint8_t>(v >> 16));
                drawn.rgb.push_back(static_cast<std::uint8_t>(v >> 8));
                drawn.rgb.push_back(static_cast<std::uint8_t>(v));
            }
        }
        const std::string path = std::string(VELK_TEXT_FRAMES_DIR) + "/" + name + ".png";
        if (const char* update = std::getenv("VELK_UPDATE_TEXT_FRAMES"); update && *update == '1') {
            ASSERT_TRUE(WritePng(path, width, height, drawn.rgb.data(), false));
        }
        Frame expected;
        ASSERT_TRUE(ReadPng(path, expected)) << path;
        ASSERT_EQ(expected.width, width);
        ASSERT_EQ(expected.height, height);
        if (!velk_test::kReviewedGlyphs) GTEST_SKIP() << velk_test::kOtherGlyphs;
        // Glyph edges may shift by a shade between rasteriser releases; placement may not.
        int differing = 0;
        for (std::size_t i = 0; i < drawn.rgb.size(); i += 3) {
            for (std::size_t c = 0; c < 3; ++c) {
                if (std::abs(drawn.rgb[i + c] - expected.rgb[i + c]) > 24) {
                    ++differing;
                    break;
                }
            }
        }
        EXPECT_LE(differing, width * height / 200);
    }

    std::filesystem::path folder_;
    std::string savedDataPath_;
};

TEST_F(TextFramesTest, EnglishColoursSizesEdgesAndShadows) {
    shell_test::ReportCapture capture;
    ExpectFrame("english_styles",
                "Hello " + Colour(2) + "red " + Colour(3) + "green" + FontSize(32) + " Big\n" +
                    Colour(0) + RunOf(0x05) + RunOf(0x21, Digits(3, 3)) + "Edged " + RunOf(0x06) +
                    RunOf(0x28) + RunOf(0x24, Digits(5, 3)) + "Shadow" + RunOf(0x29) +
                    FontSize(12) + " small",
                5);
    EXPECT_TRUE(capture.reports().empty());
}

// Each string is drawn with the font record its check looked up: a font handle deleted behind the
// font cache between two draws of a kept text is found unusable, reported and nothing is drawn
// with it; once the cache has made its fonts anew (handles of the same slots) the text draws as
// it did.
TEST_F(TextFramesTest, AFontDeletedBetweenDrawsIsReportedAndItsSuccessorDrawsAsBefore) {
    shell_test::ReportCapture capture;
    Prepare(5, 0);
    const std::uint32_t dark = ComposeScreenColor(24, 24, 48);
    auto screen = [] {
        const MEMIMG& s = GraphicsSystemState.ScreenImage;
        std::vector<std::uint32_t> out;
        for (int y = 0; y < kFrameHeight; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                std::uint32_t v;
                std::memcpy(&v, s.Pixels + y * s.Shared->Pitch + x * 4, 4);
                out.push_back(v & 0xFFFFFF);
            }
        }
        return out;
    };
    Game_Text text;
    text.originX = 8;
    text.originY = 8;
    ShowWhole(text, "Shadow " + Colour(2) + "red" + FontSize(32) + " Big");
    const std::vector<std::uint32_t> first = screen();
    ASSERT_EQ(PaintRectangle(0, 0, 640, 480, dark, 1), 0);
    const std::vector<std::uint32_t> blank = screen();
    ASSERT_NE(first, blank);
    ASSERT_TRUE(capture.reports().empty());

    std::vector<int> made;
    for (const auto& list : TheFontCache.handleLists)
        for (int h : list)
            if (h > 0) made.push_back(h);
    ASSERT_FALSE(made.empty());
    for (int h : made) ASSERT_EQ(DeleteHandle(h), 0);
    text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    EXPECT_EQ(screen(), blank);
    EXPECT_FALSE(capture.reports().empty());

    capture.reports().clear();
    ResetFontCache();
    text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    EXPECT_EQ(screen(), first);
    EXPECT_TRUE(capture.reports().empty());
}

#ifndef _WIN32
// On a machine where no font at all can be made, the game's text is still shown with the
// library's built-in font, and the player says once per face that it could not be made instead
// of once per character that it could not be cached.
TEST_F(TextFramesTest, WhenNoFontCanBeMadeTheTextIsDrawnWithTheBuiltInFont) {
    shell_test::ReportCapture capture;
    Prepare(5, 0);
    struct Restore {
        ~Restore() { platform::gdi::FailNextFontCreations(0); }
    } restore;
    platform::gdi::FailNextFontCreations(1000000);
    ResetFontCache();
    const std::uint32_t dark = ComposeScreenColor(24, 24, 48) & 0xFFFFFF;
    Game_Text text;
    text.originX = 8;
    text.originY = 8;
    ShowWhole(text, "Hello" + FontSize(32) + " Big\n" + FontSize(12) + "small");
    int lit = 0;
    const MEMIMG& s = GraphicsSystemState.ScreenImage;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            std::uint32_t v;
            std::memcpy(&v, s.Pixels + y * s.Shared->Pitch + x * 4, 4);
            if ((v & 0xFFFFFF) != dark) ++lit;
        }
    }
    // "Hello Big small": thirteen 8 x 8 glyphs, each lighting a good part of its cell.
    EXPECT_GT(lit, 13 * 8);
    ASSERT_FALSE(capture.reports().empty());
    for (const auto& report : capture.reports()) {
        EXPECT_EQ(report.second, "This font was not generable.") << report.first;
    }
    std::vector<std::string> faces;
    for (const auto& report : capture.reports()) faces.push_back(report.first);
    std::sort(faces.begin(), faces.end());
    EXPECT_EQ(std::adjacent_find(faces.begin(), faces.end()), faces.end())
        << "a face reported more than once";
}
#endif

TEST_F(TextFramesTest, JapaneseWithRubyAndAlignment) {
    shell_test::ReportCapture capture;
    ExpectFrame("japanese_ruby",
                "\n" + Ruby("漢字", "かんじ") + "の" + Colour(4) + "色" + Colour(0) + "と" +
                    Ruby("字", "もじのよみ") + "\n" + RunOf(0x15) + "右寄せの行\n" + RunOf(0x14) +
                    "中央",
                1);
#ifndef _WIN32
    // The installed Japanese face answers to its Windows name. (On Windows the faces the system
    // has installed decide.)
    EXPECT_EQ(TheFontCache.defaultFace, "Meiryo");
#endif
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(TextFramesTest, IconsAndImagesInLine) {
    shell_test::ReportCapture capture;
    ExpectFrame("icons_images",
                "Icon:" + Icon(1) + "image:" + Image("pic.png") +
                    "big:" + RunOf(0x25, Digits(200, 3)) + Icon(1, true) + Image("pic.png", true) +
                    RunOf(0x25, Digits(100, 3)) + "\n" + RunOf(0x14) + "ア" + Icon(1) + "イ",
                1);
    EXPECT_TRUE(capture.reports().empty());
}

#ifndef _WIN32
// A packed game keeps its icons and images in the archive, where the folder search for icons
// cannot look: the icon list packed with them names the icons, and the line draws as from the
// folder. (The folder packer the test packs with is built on Linux only.)
TEST_F(TextFramesTest, IconsOfAPackedGameComeFromItsArchive) {
    shell_test::ReportCapture capture;
    const std::filesystem::path pack = folder_ / "Pack";
    std::filesystem::create_directories(pack / "BasicData");
    std::filesystem::copy_file(folder_ / "BasicData" / "icon001.png",
                               pack / "BasicData" / "icon001.png");
    std::filesystem::copy_file(folder_ / "pic.png", pack / "pic.png");
    velk::archive::WriteOptions options;
    options.textIconList = true;
    std::string error;
    ASSERT_TRUE(velk::archive::PackFolder(pack, folder_ / "Packed.dxa", options, &error)) << error;
    const int lookup = GetArchiveLookupSwitch();
    ASSERT_EQ(EnableArchiveLookup(1), 0);
    DataPath = (folder_ / "Packed").string() + "/";
    ExpectFrame("icons_images",
                "Icon:" + Icon(1) + "image:" + Image("pic.png") +
                    "big:" + RunOf(0x25, Digits(200, 3)) + Icon(1, true) + Image("pic.png", true) +
                    RunOf(0x25, Digits(100, 3)) + "\n" + RunOf(0x14) + "ア" + Icon(1) + "イ",
                1);
    ASSERT_GT(TheFontCache.IconCount(), 1);
    EXPECT_GT(TheFontCache.iconGraphs[1], 0);
    EXPECT_EQ(TheFontCache.iconWidths[1], 16);
    EXPECT_TRUE(capture.reports().empty());
    EnableArchiveLookup(lookup);
}
#endif

TEST_F(TextFramesTest, AtTwiceTheScreenScaleEverythingIsDoubled) {
    shell_test::ReportCapture capture;
    WindowScale = 2;
    ExpectFrame("scale2",
                "拡大" + Colour(5) + "Ab" + Icon(1) + Colour(0) + Ruby("字", "じ") + "\n" +
                    RunOf(0x15) + "右",
                1);
    EXPECT_TRUE(capture.reports().empty());
}

// The pixels of one inline image row: an image cut out of a larger one and an animated image show
// the source columns of their rectangle or of the cell the frame counter has reached (a cell every
// `step` frames, back to the first after the last), and nothing right of it.
TEST_F(TextFramesTest, CutAndAnimationCellsShowTheirSourceColumns) {
    shell_test::ReportCapture capture;
    struct Case {
        const char* name;
        int frame, firstColumn;
    } cases[] = {{"<CUT/X8-16/Y0-16>pic.png", 0, 8}, {"<ANIME/X3/Y1/2>pic.png", 0, 0},
                 {"<ANIME/X3/Y1/2>pic.png", 1, 0},   {"<ANIME/X3/Y1/2>pic.png", 2, 8},
                 {"<ANIME/X3/Y1/2>pic.png", 5, 16},  {"<ANIME/X3/Y1/2>pic.png", 6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at frame " << c.frame);
        TheSystemState.frameCount = c.frame;
        Prepare(5, 0);
        Game_Text text;
        text.originX = 8;
        text.originY = 8;
        ShowWhole(text, Image(c.name));
        // Alone on its line the 16-pixel image's top is the line's: its source row 4 is screen
        // row 12.
        const MEMIMG& s = GraphicsSystemState.ScreenImage;
        auto pixel = [&](int x, int y) {
            std::uint32_t v;
            std::memcpy(&v, s.Pixels + y * s.Shared->Pitch + x * 4, 4);
            return v & 0xFFFFFF;
        };
        for (int i = 0; i < 8; ++i) {
            const std::uint32_t want =
                ComposeScreenColor(20, (c.firstColumn + i) * 10, 255 - 4 * 12) & 0xFFFFFF;
            EXPECT_EQ(pixel(8 + i, 12), want) << "column " << i;
        }
        EXPECT_EQ(pixel(16, 12), ComposeScreenColor(24, 24, 48) & 0xFFFFFF);
    }
    TheSystemState.frameCount = 0;
    EXPECT_TRUE(capture.reports().empty());
}

// Runs that change how the glyphs themselves look, seen in the pixels of one "W": the smoothing
// switches pick smoothed or sharp glyphs whatever the game's setting, a wider edge reaches further
// out, and a shadow run gives a shadow one pixel off even where the game's shadow setting is 0,
// in the colour the shadow colour run names.
TEST_F(TextFramesTest, SmoothingEdgeWidthAndShadowRunsShowInTheGlyph) {
    shell_test::ReportCapture capture;
    const std::uint32_t dark = ComposeScreenColor(24, 24, 48) & 0xFFFFFF;
    struct Look {
        int shades = 0, left = 999, top = 999, right = -1, bottom = -1;
        std::map<std::uint32_t, int> count;
    };
    auto look = [&](const std::string& source, int smoothing) {
        Prepare(5, smoothing);
        TheSystemState.textShadow = 0;
        Game_Text text;
        text.originX = 8;
        text.originY = 8;
        ShowWhole(text, source + "W");
        Look l;
        const MEMIMG& s = GraphicsSystemState.ScreenImage;
        for (int y = 0; y < kFrameHeight; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                std::uint32_t v;
                std::memcpy(&v, s.Pixels + y * s.Shared->Pitch + x * 4, 4);
                v &= 0xFFFFFF;
                if (v == dark) continue;
                ++l.count[v];
                l.left = std::min(l.left, x), l.right = std::max(l.right, x);
                l.top = std::min(l.top, y), l.bottom = std::max(l.bottom, y);
            }
        }
        l.shades = static_cast<int>(l.count.size());
        return l;
    };
    const std::uint32_t white = ComposeScreenColor(255, 255, 255) & 0xFFFFFF;
    for (int smoothing : {0, 1}) {
        SCOPED_TRACE(smoothing);
        EXPECT_EQ(look(RunOf(0x1B), smoothing).shades, 1);
        EXPECT_GT(look(RunOf(0x1A), smoothing).shades, 4);
    }
    const Look plain = look(RunOf(0x1B), 0);
    const Look edged = look(RunOf(0x1B) + RunOf(0x05) + RunOf(0x21, Digits(3, 3)), 0);
    const Look wide =
        look(RunOf(0x1B) + RunOf(0x23, Digits(3, 2) + "\x01") + RunOf(0x21, Digits(3, 3)), 0);
    const std::uint32_t red = ComposeScreenColor(255, 64, 64) & 0xFFFFFF;
    EXPECT_EQ(edged.count.at(white), plain.count.at(white));
    EXPECT_GT(edged.count.at(red), 0);
    EXPECT_GT(wide.count.at(red), 2 * edged.count.at(red));
    EXPECT_EQ(wide.right - edged.right, 4);
    EXPECT_EQ(wide.bottom - edged.bottom, 4);

    const Look shadowed = look(RunOf(0x1B) + RunOf(0x28) + RunOf(0x24, Digits(5, 3)), 0);
    const std::uint32_t blue = ComposeScreenColor(80, 140, 255) & 0xFFFFFF;
    EXPECT_EQ(shadowed.shades, 2);
    EXPECT_GT(shadowed.count.at(blue), 0);
    EXPECT_EQ(shadowed.right, plain.right + 1);
    EXPECT_EQ(shadowed.bottom, plain.bottom + 1);
    EXPECT_EQ(shadowed.left, plain.left);
    EXPECT_EQ(look(RunOf(0x1B) + RunOf(0x28) + RunOf(0x29), 0).count, plain.count);
    EXPECT_TRUE(capture.reports().empty());
}

// The text windows keep the system object's message and choice fields to themselves, and read the
// keys: they start with none held.
class TextWindowFramesTest : public TextFramesTest {
  protected:
    void SetUp() override {
        TextFramesTest::SetUp();
        savedSystem_ = TheGameSystem;
        TheGameSystem = Game_System();
        savedInput_ = TheInput;
        TheInput = Game_Input();
        MakeWindowImages();
        TheSystemState.messageSpeed = 1000000;
        TheSystemState.messageDisplayWait = 0;
    }
    void TearDown() override {
        TheInput = savedInput_;
        TheGameSystem = savedSystem_;
        TextFramesTest::TearDown();
    }
    Game_System savedSystem_{Game_System::QuietConstruction{}};
    Game_Input savedInput_{};
};

TEST_F(TextWindowFramesTest, MessageWithItsKeyWaitCursor) {
    shell_test::ReportCapture capture;
    Prepare(1, 1);
    TheSystemState.pauseCursorX = 320;
    Game_MessageWindow window;
    TheGameSystem.messageText = "メッセージの" + Colour(2) + "窓" + Colour(0) + "と" +
                                Ruby("字", "じ") + "\n" + RunOf(0x05) + RunOf(0x21, Digits(3, 3)) +
                                "Plain font, edged" + RunOf(0x06);
    for (int frame = 0; frame < 4; ++frame) window.Update();
    ASSERT_EQ(window.showCursor, 1);
    ASSERT_EQ(PaintRectangle(0, 0, 640, 480, ComposeScreenColor(24, 24, 48), 1), 0);
    window.Draw();
    ExpectScreen("message_window", 0, 288, 640, 192);
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(TextWindowFramesTest, ChoicesInTheirFrameAtScalesOneAndTwo) {
    shell_test::ReportCapture capture;
    struct Case {
        const char* name;
        int scale, x, y, width, height;
    } cases[] = {{"choice_window", 1, 160, 16, 320, 128},
                 {"choice_window_scale2", 2, 80, 8, 320, 224}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowScale = c.scale;
        TheSystemState.choiceWindowX = c.x;
        TheSystemState.choiceWindowY = c.y;
        TheSystemState.choiceMarginX = 8;
        TheSystemState.choiceMarginY = 6;
        TheSystemState.choiceCursorStart = 1;
        Prepare(1, 0);
        Game_ChoiceWindow window;
        TheGameSystem.choiceText = "はい\nAsk " + Colour(2) + "again" + Colour(0) + "\nいいえ\n";
        TheGameSystem.choiceCount = 3;
        for (int frame = 0; frame < 12; ++frame) window.Update();
        ASSERT_EQ(window.frameAlpha, 255);
        ASSERT_EQ(PaintRectangle(0, 0, 640, 480, ComposeScreenColor(24, 24, 48), 1), 0);
        window.Draw();
        ExpectScreen(c.name, 0, 0, c.width, c.height);
    }
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(TextWindowFramesTest, MissingImagesAreReportedAndTheWindowsWorkWithoutThem) {
    shell_test::ReportCapture capture;
    for (auto& entry : TheSystemDatabase.types[10].entries) entry.strings = {"missing.png"};
    Prepare(1, 0);
    Game_MessageWindow message;
    Game_ChoiceWindow choice;
    // One report for each of the three images.
    EXPECT_EQ(capture.reports().size(), 3u);
    EXPECT_EQ(message.cursorLoaded, 0);
    EXPECT_EQ(choice.skinLoaded, 0);
    EXPECT_EQ(choice.cursorLoaded, 0);
    Game_Interpreter waiting;
    waiting.waitingForWindow = 1;
    TheGameSystem.SetChoiceWaiter(0, &waiting);
    TheGameSystem.choiceText = "A\nB\n";
    TheGameSystem.choiceCount = 2;
    for (int frame = 0; frame < 8; ++frame) {
        choice.Update();
        message.Update();
        message.Draw();
        choice.Draw();
    }
    ASSERT_TRUE(choice.open);
    choice.Close();
    EXPECT_EQ(waiting.branchStates[0], 2);
    EXPECT_EQ(waiting.waitingForWindow, 0);
    EXPECT_EQ(capture.reports().size(), 3u);
}

}  // namespace
