// The screens the player's shell draws itself, on the devices (Direct3D 9 and Direct3D 11 under
// Wine) against the software renderer: the start-up progress screen (the background stretched by
// the window scale, the bar added onto it, the fades to and from black), a runtime error's box over
// the frame shown last, and the variable viewer's dimmed game screen with its page bar (below the
// rows, whose glyphs are the font module's). Each is read back as the screen holds it after its
// flip.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/input/Game_Input.h"
#include "runtime/shell/TitleScreen.h"
#include "runtime/testplay/VariableViewer.h"
#include "runtime/testplay/ViewerServices.h"
#include "tests/runtime/presentation/GraphicsTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace {

using Frame = std::vector<std::uint32_t>;

class ShellScreensDeviceTest : public graphics_test::LibraryTest,
                               public ::testing::WithParamInterface<int> {
  protected:
    ShellScreensDeviceTest() {
        screenWidth = 320;
        screenHeight = 300;
    }
    void SetUp() override {
        LibraryTest::SetUp();
        basicData_ = TheBasicData;
        folder_ = DataFolder;
        scale_ = WindowScale;
        database_ = TheSystemDatabase;
        variables_ = TheVariables;
        DataFolder = DataPath;
        TheBasicData.settingTexts.resize(16);
        TheBasicData.settingNumbers.resize(32);
        TheBasicData.settingBytes.resize(64);
        TheGameSystem = Game_System();
        TheGameSystem.gameState = GameState::Run;
        TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
        TestPlay = true;
    }
    void TearDown() override {
        ShowStartupProgress(-999);
        ProgressBarAdditive = 0;
        EndRepeatedReports();
        ResetRuntimeErrorServices();
        ResetViewerServices();
        TheInput = Game_Input();
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
        TheBasicData = basicData_;
        DataFolder = folder_;
        WindowScale = scale_;
        TheSystemDatabase = database_;
        TheVariables = variables_;
        velk_device_test::RestartLibraryInSoftware(screenWidth, screenHeight);
        LibraryTest::TearDown();
    }

    // The game screen the error box and the viewer are drawn over: blocks of colour.
    void DrawGameScreen() {
        const ZiDaz::HandleValue blocks =
            velk_device_test::GraphOf(screenWidth, screenHeight, [](int x, int y) {
                return 0xFF000000u | ((x / 40) % 2   ? 0x3080E0u
                                      : (y / 30) % 2 ? 0xE0A030u
                                                     : 0x40C060u);
            });
        ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
        ZiDaz::PutGraph(0, 0, blocks, 0);
        ZiDaz::DestroyGraph(blocks);
    }

    // The progress screen of a game shown twice its size, at each kind of value.
    std::vector<Frame> ProgressFrames() {
        WindowScale = 2;
        TheBasicData.settingTexts[9] = "back.bmp";
        TheBasicData.settingTexts[10] = "<LIGHT>bar.bmp";
        TheBasicData.settingNumbers[19] = 10;
        TheBasicData.settingNumbers[20] = 10;
        TheBasicData.settingBytes[33] = 3;
        ShowStartupProgress(-1000);
        std::vector<Frame> frames;
        for (std::int32_t value : {-100, -50, 0, 50, 100, 150, 190}) {
            ShowStartupProgress(value);
            frames.push_back(velk_device_test::ReadScreenRgb(screenWidth, screenHeight));
        }
        ShowStartupProgress(-999);
        WindowScale = 1;
        return frames;
    }

    // The screen while a report waits for the player: its box over the frame shown before it.
    Frame ErrorBoxFrame() {
        DrawGameScreen();
        ZiDaz::FlipScreen();
        waiting = {};
        GetRuntimeErrorServices().readWaitInput = [](ReportWaitInput& input) {
            waiting = velk_device_test::ReadScreenRgb(kWidth, kHeight);
            input.decidePressed = true;
        };
        // Without texts: the glyphs' edges are the font module's, and differ by renderer.
        ReportRuntimeError(false, "", "", "");
        EndRepeatedReports();
        return waiting;
    }

    // The variable viewer's first and only page, as its flip leaves it.
    Frame ViewerFrame() {
        TheSystemDatabase = Game_Database();
        TheSystemDatabase.SetTypeCount(24);
        for (std::int32_t t = 0; t < 24; ++t) TheSystemDatabase.ResizeType(t, 0);
        TheSystemDatabase.ResizeType(14, 3);
        TheSystemDatabase.typeInfos[14].dataNames = {"Gold", "HP", "Steps"};
        TheVariables = Game_Variables();
        TheVariables.numberLists = {{1500, 42, -7}};
        DrawGameScreen();
        ZiDaz::FlipScreen();
        waiting = {};
        ViewerServices& services = GetViewerServices();
        services.pumpMessages = [] { return 0; };
        services.waitPumpingMessages = [](int) {};
        services.updateInput = [] {
            waiting = velk_device_test::ReadScreenRgb(kWidth, kHeight);
            TheInput.gameButtonPressed[Decide] = 1;
        };
        ShowVariableViewer(true);
        TheInput = Game_Input();
        return waiting;
    }

    struct Scenes {
        std::vector<Frame> progress;
        Frame errorBox;
        Frame viewer;
    };
    Scenes DrawScenes() {
        Scenes s;
        s.progress = ProgressFrames();
        s.errorBox = ErrorBoxFrame();
        s.viewer = ViewerFrame();
        return s;
    }

    static constexpr int kWidth = 320;
    static constexpr int kHeight = 300;
    static inline Frame waiting;

  private:
    Game_BasicData basicData_;
    std::string folder_;
    std::int32_t scale_ = 1;
    Game_Database database_;
    Game_Variables variables_;
};

TEST_P(ShellScreensDeviceTest, ShowAsTheSoftwareRendererShowsThem) {
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "back.bmp", 100, 80, [](int x, int y) {
        return static_cast<std::uint32_t>(0x400000 + (x * 2 << 8) + y * 2);
    }));
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "bar.bmp", 60, 10,
                                        [](int x, int) { return 0x004000u + (x * 3u); }));
    const Scenes software = DrawScenes();
    velk_device_test::RestartLibraryOnDevice(GetParam(), screenWidth, screenHeight);
    ASSERT_FALSE(HasFatalFailure());
    graphics_test::UsePlayerImageSettings();
    const Scenes device = DrawScenes();

    ASSERT_EQ(device.progress.size(), software.progress.size());
    const char* values[] = {"-100", "-50", "0", "50", "100", "150", "190"};
    for (std::size_t i = 0; i < software.progress.size(); ++i) {
        const std::string what = std::string("progress ") + values[i];
        std::printf("%s: largest difference %d\n", what.c_str(),
                    velk_device_test::CompareImages(software.progress[i], device.progress[i], 2,
                                                    what, kWidth));
    }
    // The box covers the frame shown before it from y 192 to 288, and only there.
    ASSERT_EQ(software.errorBox.size(), static_cast<std::size_t>(kWidth * kHeight));
    EXPECT_NE(software.errorBox[196 * kWidth + 4], software.errorBox[100 * kWidth + 4]);
    EXPECT_EQ(software.errorBox[100 * kWidth + 4], 0xE0A030u);
    std::printf("error box: largest difference %d\n",
                velk_device_test::CompareImages(software.errorBox, device.errorBox, 2, "error box",
                                                kWidth));
    // The headings and rows end at y 80; the dimmed screen and the page bar lie below them.
    const auto belowRows = [](const Frame& f) {
        return f.size() < kWidth * 100 ? Frame{} : Frame(f.begin() + kWidth * 100, f.end());
    };
    ASSERT_EQ(software.viewer.size(), static_cast<std::size_t>(kWidth * kHeight));
    std::printf(
        "variable viewer: largest difference %d\n",
        velk_device_test::CompareImages(belowRows(software.viewer), belowRows(device.viewer), 2,
                                        "variable viewer", kWidth));
}

INSTANTIATE_TEST_SUITE_P(Devices, ShellScreensDeviceTest,
                         ::testing::Values(ZiDaz::DX_GRAPHICS_BACKEND_D3D9,
                                           ZiDaz::DX_GRAPHICS_BACKEND_D3D11),
                         velk_device_test::DeviceCaseName);

}  // namespace

#endif
