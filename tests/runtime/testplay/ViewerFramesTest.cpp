// The variable viewer's first page drawn through the running library (software screen over SDL's
// dummy video driver) over a striped game screen, compared with a reviewed frame kept as a small
// PNG fixture. VELK_UPDATE_VIEWER_FRAMES=1 writes the fixture anew from what is drawn. Both viewers
// keep a text with line breaks to its row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Main/DxGraphicsGraph.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/shell/SystemKeys.h"
#include "runtime/testplay/DebugDataOverlay.h"
#include "runtime/testplay/PictureDetailList.h"
#include "runtime/testplay/VariableViewer.h"
#include "runtime/testplay/ViewerServices.h"
#include "tests/runtime/presentation/GraphicsTestSupport.h"
#include "tests/windows/Wine.h"

namespace {

const std::filesystem::path kFrames = VELK_SHELL_FRAMES_DIR;

class ViewerFramesTest : public graphics_test::LibraryTest {
  protected:
    ViewerFramesTest() {
        screenWidth = 320;
        screenHeight = 160;
    }
    void SetUp() override {
        LibraryTest::SetUp();
        database_ = TheSystemDatabase;
        variables_ = TheVariables;
        language_ = UiLanguage;
        scale_ = WindowScale;
        WindowScale = 1;
        UiLanguage = 0;
        TestPlay = true;
        TheGameSystem.gameState = GameState::Run;
    }
    void TearDown() override {
        ResetViewerServices();
        TheSystemDatabase = database_;
        TheVariables = variables_;
        UiLanguage = language_;
        WindowScale = scale_;
        LibraryTest::TearDown();
    }

  private:
    Game_Database database_;
    Game_Variables variables_;
    std::int32_t language_ = 0, scale_ = 1;
};

TEST_F(ViewerFramesTest, TheVariableViewersFirstPageOverTheDimmedScreen) {
    TheSystemDatabase = Game_Database();
    TheSystemDatabase.SetTypeCount(24);
    for (std::int32_t t = 0; t < 24; ++t) TheSystemDatabase.ResizeType(t, 0);
    const std::vector<std::string> names = {"所持金", "HP", "MP", "歩数", "Flag", "敵の数"};
    TheSystemDatabase.ResizeType(14, static_cast<std::int32_t>(names.size()));
    TheSystemDatabase.typeInfos[14].dataNames = names;
    TheSystemDatabase.ResizeType(4, 1);
    TheSystemDatabase.typeInfos[4].dataNames = {"主人公の名前"};
    TheVariables = Game_Variables();
    TheVariables.numberLists = {{1500, 42, -7, 98765, 1, 3}};
    TheVariables.SetString(3000000, nullptr, "アレックス");

    // Stripes of colour, so that the dimming shows.
    const ZiDaz::MEMIMG& s = ZiDaz::GraphicsSystemState.ScreenImage;
    for (int y = 0; y < s.Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(s.Pixels + y * s.Shared->Pitch);
        for (int x = 0; x < s.Width; ++x)
            row[x] = (x / 40) % 2 ? 0x3080E0u : (y / 40) % 2 ? 0xE0A030u : 0x40C060u;
    }

    // The page stays on the screen (no flip), and Decide leaves it.
    ViewerServices& services = GetViewerServices();
    services.flipScreen = [] { return 0; };
    services.pumpMessages = [] { return 0; };
    services.waitPumpingMessages = [](int) {};
    services.updateInput = [] { TheInput.gameButtonPressed[Decide] = 1; };

    ShowVariableViewer(true);
    TheInput = Game_Input();

    const std::filesystem::path path = kFrames / "variable_viewer.png";
    const char* update = std::getenv("VELK_UPDATE_VIEWER_FRAMES");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(SaveScreenPng(path));
    }
    if (!velk_test::kReviewedGlyphs) GTEST_SKIP() << velk_test::kOtherGlyphs;
    const int differing = DifferingPixels(path);
    EXPECT_GE(differing, 0);
    // Glyph edges may shift by a shade between rasteriser releases.
    EXPECT_LE(differing, screenWidth * screenHeight * 5 / 1000);
}

TEST_F(ViewerFramesTest, F7AndTheOverlayDrawThroughTheLibraryAndReturnWithoutADisplay) {
    for (int id = 0; id < 3; ++id) {
        ThePictureList.pictures.push_back(std::make_unique<Game_Picture>());
        Game_Picture& p = *ThePictureList.pictures.back();
        p.id = id;
        p.drawnLeft = 10 + 40 * id;
        p.drawnRight = p.drawnLeft + 30;
        p.drawnTop = 20;
        p.drawnBottom = 60;
        p.freeTransform = id == 2;
    }
    ClearScreen(0xFFFFFF);
    // Only the flip is held back, so that the page stays on the screen; the input is the
    // library's, which nobody presses here.
    GetViewerServices().flipScreen = [] { return 0; };
    const int graphs = ZiDaz::GetGraphHandleCount();
    TheInput = Game_Input();
    TheInput.functionKeyPressed[kF7] = 1;
    HandleSystemKeys();
    TheInput = Game_Input();
    EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
    // The capture is gone again, and the white screen is dimmed below the listed pictures.
    EXPECT_EQ(ZiDaz::GetGraphHandleCount(), graphs);
    const std::uint32_t dimmed = ScreenPixel(200, 150);
    EXPECT_LT(dimmed & 0xFF, 0x80u);

    ClearScreen(0xFFFFFF);
    DrawDebugDataOverlay();
    EXPECT_LT(ScreenPixel(200, 150) & 0xFF, 0x80u);
    ThePictureList.Clear(false);
}

// A text with line breaks keeps to its own row: the library would start a new line at each break
// and write over the rows below. Both viewers draw the same frame as for the text with a blank in
// place of each break.
TEST_F(ViewerFramesTest, ALineBreakInAShownTextKeepsToItsRow) {
    TheSystemDatabase = Game_Database();
    TheSystemDatabase.SetTypeCount(24);
    for (std::int32_t t = 0; t < 24; ++t) TheSystemDatabase.ResizeType(t, 0);
    TheSystemDatabase.ResizeType(4, 3);
    TheVariables = Game_Variables();
    TheVariables.numberLists = {{}};
    ThePictureList.pictures.push_back(std::make_unique<Game_Picture>());
    Game_Picture& picture = *ThePictureList.pictures.back();
    picture.id = 1;
    picture.isString = 1;

    ViewerServices& services = GetViewerServices();
    services.flipScreen = [] { return 0; };
    services.pumpMessages = [] { return 0; };
    services.waitPumpingMessages = [](int) {};
    services.updateInput = [] { TheInput.gameButtonPressed[Decide] = 1; };
    const auto frame = [&](const std::string& text, bool pictures) {
        ClearScreen(0xFFFFFF);
        if (pictures) {
            picture.text.sourceText = text;
            ShowPictureList();
        } else {
            TheVariables.SetString(3000000, nullptr, text);
            ShowVariableViewer(true);
        }
        TheInput = Game_Input();
        const ZiDaz::MEMIMG& s = ZiDaz::GraphicsSystemState.ScreenImage;
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) pixels.push_back(ScreenPixel(x, y));
        return pixels;
    };
    for (const bool pictures : {false, true}) {
        const std::vector<std::uint32_t> blank = frame("Ab Cd Ef", pictures);
        for (const char* text : {"Ab\nCd\nEf", "Ab\r\nCd\rEf"})
            EXPECT_TRUE(frame(text, pictures) == blank) << (pictures ? "F7 " : "F9 ") << text;
    }
    ThePictureList.Clear(false);
}

}  // namespace
