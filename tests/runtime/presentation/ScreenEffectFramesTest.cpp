// Frames of the screen-wide effects the screen commands start (tone, flash, the two kinds of
// transition, both screen-effect sets and the mask screen), drawn by the library's software
// renderer in the frame's own order and compared with reviewed frames kept as small PNG fixtures.
// VELK_UPDATE_SCREEN_FRAMES=1 writes the fixtures anew from what is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GraphicsTestSupport.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxMask.h"
#include "Main/DxMemImg.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/ScreenCommands.h"

namespace {

class ScreenEffectFramesTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        savedScale_ = WindowScale;
        WindowScale = 1;
        TheSystemState = Game_SystemState{};
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheGameSystem.CreateScreenGraphs();
        InstallScreenCommands();
        // The scene: four colour bands with a grey square across them.
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "scene.bmp", 160, 120, [](int x, int y) {
            if (x >= 60 && x < 100 && y >= 40 && y < 80) return 0x808080u;
            const std::uint32_t bands[] = {0xE03020u, 0x30C040u, 0x3050E0u, 0xF0F0F0u};
            return bands[x / 40];
        }));
        // A second scene to fade into, and the transition's blend image: a ramp left to right.
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "other.bmp", 160, 120, [](int x, int y) {
            return ((x / 20 + y / 20) % 2) ? 0x202060u : 0xF0D020u;
        }));
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "ramp.bmp", 160, 120, [](int x, int) {
            const std::uint32_t v = static_cast<std::uint32_t>(x * 255 / 159);
            return v << 16 | v << 8 | v;
        }));
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "hole.bmp", 40, 40, [](int x, int y) {
            const int dx = x - 20, dy = y - 20;
            return dx * dx + dy * dy < 400 ? 0u : 0xFFFFFFu;
        }));
        scene_ = LoadGraphicUncached(1, 1, nullptr, true, "scene.bmp");
        other_ = LoadGraphicUncached(1, 1, nullptr, true, "other.bmp");
        ASSERT_NE(scene_, -1);
        ASSERT_NE(other_, -1);
    }
    void TearDown() override {
        TheMaskScreen = Game_MaskScreen();
        TheSystemState = Game_SystemState{};
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        WindowScale = savedScale_;
        LibraryTest::TearDown();
    }

    // Runs one command through its handler.
    static bool Run(std::vector<std::int32_t> arguments) {
        Game_EventCommand command;
        command.arguments = std::move(arguments);
        Game_Interpreter interpreter;
        interpreter.Setup(false);
        interpreter.Start(std::make_shared<const Game_CommandList>(Game_CommandList{command}), -1,
                          -1);
        interpreter.line = 0;
        interpreter.currentCommand = &(*interpreter.list)[0];
        return GetCommandHandler(command.Code())(interpreter);
    }

    // One frame in the frame's order: the scene under the tone, the first effect set, a
    // "picture" (a square of the second scene, drawn through the mask screen when it has one), the
    // flash and the transition, then the second effect set.
    void DrawFrame(std::int32_t sceneGraph) {
        Game_SystemState& s = TheSystemState;
        s.ProcessScreenEffect(0);
        ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
        UseMaskScreen(TheSystemState.mapMaskScreen);
        s.ApplyTone(false, false);
        ZiDaz::PutGraph(0, 0, sceneGraph, 0);
        s.ApplyTone(true, false);
        s.ApplyTone(false, true);
        ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
        s.ProcessScreenEffect(1);
        UseMaskScreen(1);
        ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
        ZiDaz::PutGraphSubRect(10, 10, 0, 0, 40, 40, other_, 0, 0, 0);
        UseMaskScreen(-1);
        s.DrawFlash();
        TheGameSystem.DrawTransition();
        s.ProcessScreenEffect(2);
        ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
    }

    void ExpectFrame(const std::string& name) {
        const std::filesystem::path path =
            std::filesystem::path(VELK_TEXT_FRAMES_DIR) / ("screen_" + name + ".png");
        const char* update = std::getenv("VELK_UPDATE_SCREEN_FRAMES");
        if (update != nullptr && std::string(update) == "1") {
            ASSERT_TRUE(SaveScreenPng(path)) << path;
        }
        EXPECT_EQ(DifferingPixels(path), 0) << name;
    }

    std::int32_t scene_ = -1, other_ = -1;
    std::int32_t savedScale_ = 1;
};

TEST_F(ScreenEffectFramesTest, ToneDarkensRedAndBrightensBlue) {
    ASSERT_TRUE(Run({kScreenToneCommandCode, 0, 0, 50, 100, 150}));
    // A tone of 0 frames has reached its target after the next frame's update.
    TheSystemState.UpdateEffects();
    TheSystemState.UpdateEffects();
    ASSERT_EQ(TheSystemState.toneCurrent, (std::array<std::int16_t, 3>{-127, 0, 127}));
    DrawFrame(scene_);
    ExpectFrame("tone");
}

// The code counts among the numeric arguments: four entries already carry red as numeric 3, and
// the green and blue that are not there read as 0 %, so only red is left on the scene.
TEST_F(ScreenEffectFramesTest, AFourEntryToneTakesItsRedFromNumericThree) {
    ASSERT_TRUE(Run({kScreenToneCommandCode, 100 << 16 | 100 << 8 | 100, 0, 100}));
    TheSystemState.UpdateEffects();
    TheSystemState.UpdateEffects();
    DrawFrame(scene_);
    EXPECT_EQ(ScreenPixel(150, 5), 0xF00000u);  // the white band
    EXPECT_EQ(ScreenPixel(5, 5), 0xE00000u);    // the red band
    EXPECT_EQ(ScreenPixel(90, 5), 0x300000u);   // the blue band
}

// Four entries give the transition's time as numeric 3 (12 frames), not the low bits of numeric 2
// (45): twelve frames after it starts the old screen is gone.
TEST_F(ScreenEffectFramesTest, AFourEntryTransitionSettingRunsForNumericThreeFrames) {
    ASSERT_TRUE(Run({kTransitionSettingsCommandCode, -1, 1 << 16 | 45, 12}));
    DrawFrame(scene_);
    ASSERT_TRUE(Run({kPrepareTransitionCommandCode}));
    ASSERT_TRUE(Run({kExecuteTransitionCommandCode}));
    const auto newScreenOnly = [] {
        // The new scene's checks at a few points of the old scene's bands and square.
        for (auto [x, y] : {std::pair{5, 5}, {45, 5}, {85, 5}, {125, 5}, {70, 50}}) {
            const std::uint32_t expected = ((x / 20 + y / 20) % 2) ? 0x202060u : 0xF0D020u;
            if (ScreenPixel(x, y) != expected) return false;
        }
        return true;
    };
    for (int frame = 1; frame <= 12; ++frame) {
        TheGameSystem.UpdateTimers();
        DrawFrame(other_);
        if (frame == 6) {
            EXPECT_FALSE(newScreenOnly()) << "half-way the old screen still shows";
        }
    }
    EXPECT_TRUE(newScreenOnly());
}

TEST_F(ScreenEffectFramesTest, AFlashHalfWayThrough) {
    // Red 100 %, green 50 %, blue 0 %: an orange flash.
    ASSERT_TRUE(Run({kScreenToneCommandCode, 1 << 24 | 0 << 16 | 50 << 8 | 100, 20}));
    for (int i = 0; i < 10; ++i) TheSystemState.UpdateEffects();
    DrawFrame(scene_);
    ExpectFrame("flash");
}

// An effect that filters nothing only sends the frame through the effect screen: every frame
// looks as it does without it, with a flash or a transition under way too (the effect screen is
// put on the screen as it is, whatever blend the flash left behind).
TEST_F(ScreenEffectFramesTest, TheEffectScreenAloneChangesNoFrame) {
    struct Case {
        const char* what;
        std::function<void()> draw;
    };
    const Case cases[] = {
        {"a flash half-way",
         [&] {
             EXPECT_TRUE(Run({kScreenToneCommandCode, 1 << 24 | 0 << 16 | 50 << 8 | 100, 20}));
             for (int i = 0; i < 10; ++i) TheSystemState.UpdateEffects();
             DrawFrame(scene_);
         }},
        {"a fade half-way",
         [&] {
             EXPECT_TRUE(Run({kTransitionSettingsCommandCode, -1, 1 << 16 | 20}));
             DrawFrame(scene_);
             EXPECT_TRUE(Run({kPrepareTransitionCommandCode}));
             EXPECT_TRUE(Run({kExecuteTransitionCommandCode}));
             TheGameSystem.transitionRemaining = 10;
             DrawFrame(other_);
         }},
    };
    for (const Case& c : cases) {
        const auto frame = [&](bool effectScreen) {
            TheSystemState = Game_SystemState{};
            TheGameSystem = Game_System(Game_System::QuietConstruction{});
            TheGameSystem.CreateScreenGraphs();
            // A black screen before: what is left of an earlier frame must not show through.
            ZiDaz::SetDrawTarget(kBackScreen);
            ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
            ZiDaz::PaintRectangle(0, 0, 160, 120, 0, 1);
            // A colour change to nothing, at once: no filter runs.
            if (effectScreen) {
                EXPECT_TRUE(Run({kEffectCommandCode, 2 | 11 << 4, 0, 0, 0, 0, 0, 0}));
            }
            c.draw();
            std::vector<std::uint32_t> pixels;
            for (int y = 0; y < 120; ++y) {
                for (int x = 0; x < 160; ++x) pixels.push_back(ScreenPixel(x, y));
            }
            return pixels;
        };
        const std::vector<std::uint32_t> plain = frame(false);
        const std::vector<std::uint32_t> through = frame(true);
        ASSERT_NE(TheSystemState.effectScreen, -1) << c.what;
        int differing = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) differing += plain[i] != through[i];
        EXPECT_EQ(differing, 0) << c.what;
    }
}

TEST_F(ScreenEffectFramesTest, AFadeTransitionHalfWayThrough) {
    ASSERT_TRUE(Run({kTransitionSettingsCommandCode, -1, 1 << 16 | 20}));
    DrawFrame(scene_);
    ASSERT_TRUE(Run({kPrepareTransitionCommandCode}));
    ASSERT_TRUE(Run({kExecuteTransitionCommandCode}));
    TheGameSystem.transitionRemaining = 10;
    DrawFrame(other_);
    ExpectFrame("transition_fade");
}

TEST_F(ScreenEffectFramesTest, AnImageTransitionHalfWayThrough) {
    DrawFrame(scene_);
    ASSERT_TRUE(Run({kPrepareTransitionCommandCode}));
    TheGameSystem.transitionImage =
        GetGameSystemGraphics().loadBlendGraph((dir / "ramp.bmp").string());
    ASSERT_NE(TheGameSystem.transitionImage, -1);
    TheGameSystem.transitionWithoutImage = 0;
    TheGameSystem.transitionTime = 20;
    TheGameSystem.transitionMode = 0;
    ASSERT_TRUE(Run({kExecuteTransitionCommandCode}));
    TheGameSystem.transitionRemaining = 10;
    DrawFrame(other_);
    ExpectFrame("transition_image");
}

// A transition image of another size than the screen is stretched over it as both devices sample
// it, each screen pixel weighing the four image pixels nearest its centre: the wipe is the one a
// screen-sized image of those values gives (the software renderer drew nothing through a smaller
// image, and only the top-left corner of a larger one).
TEST_F(ScreenEffectFramesTest, AnImageTransitionStretchesAnImageOfAnotherSize) {
    auto frame = [] {
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < ScreenHeight; ++y)
            for (int x = 0; x < ScreenWidth; ++x) pixels.push_back(ScreenPixel(x, y));
        return pixels;
    };
    auto wipe = [&](const std::string& image) {
        TheGameSystem.EndTransition();
        DrawFrame(scene_);
        EXPECT_TRUE(Run({kPrepareTransitionCommandCode}));
        TheGameSystem.transitionImage =
            GetGameSystemGraphics().loadBlendGraph((dir / image).string());
        EXPECT_GT(TheGameSystem.transitionImage, 0) << image;
        TheGameSystem.transitionWithoutImage = 0;
        TheGameSystem.transitionTime = 20;
        TheGameSystem.transitionMode = 0;
        EXPECT_TRUE(Run({kExecuteTransitionCommandCode}));
        TheGameSystem.transitionRemaining = 10;
        DrawFrame(other_);
        return frame();
    };
    TheGameSystem.EndTransition();
    DrawFrame(other_);
    const std::vector<std::uint32_t> newScene = frame();
    for (const auto& [w, h] : {std::pair{40, 30}, std::pair{320, 240}, std::pair{50, 45}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        auto grey = [w = w, h = h](int x, int y) {
            const auto v = static_cast<std::uint32_t>(x * 200 / (w - 1) + y * 55 / (h - 1));
            return v << 16 | v << 8 | v;
        };
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "sized.bmp", w, h, grey));
        // Along one axis: the image pixel before the screen pixel's centre (held to the image)
        // and the weight of the one after it.
        auto at = [](int x, int screen, int image) {
            const double u = (x + 0.5) * image / screen - 0.5;
            return std::pair{static_cast<int>(std::floor(u)), u - std::floor(u)};
        };
        ASSERT_TRUE(graphics_test::WriteBmp(
            dir / "screen.bmp", ScreenWidth, ScreenHeight, [&](int x, int y) {
                const auto [x0, fx] = at(x, ScreenWidth, w);
                const auto [y0, fy] = at(y, ScreenHeight, h);
                auto g = [&](int i, int j) {
                    return static_cast<double>(
                        grey(std::clamp(i, 0, w - 1), std::clamp(j, 0, h - 1)) & 0xFF);
                };
                const double upper = g(x0, y0) * (1 - fx) + g(x0 + 1, y0) * fx;
                const double lower = g(x0, y0 + 1) * (1 - fx) + g(x0 + 1, y0 + 1) * fx;
                const auto v = static_cast<std::uint32_t>(upper * (1 - fy) + lower * fy + 0.5);
                return v << 16 | v << 8 | v;
            }));
        const std::vector<std::uint32_t> expected = wipe("screen.bmp");
        // Half way through, part of the old screen is still shown.
        EXPECT_NE(expected, newScene);
        const std::vector<std::uint32_t> drawn = wipe("sized.bmp");
        ASSERT_EQ(drawn.size(), expected.size());
        int differing = 0;
        for (std::size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] != expected[i];
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(ScreenEffectFramesTest, TheFirstEffectSetLeavesLaterPicturesAlone) {
    // Hue turned by 120 on the map picture: the square drawn afterwards keeps its colours.
    ASSERT_TRUE(Run({kEffectCommandCode, 2 | 11 << 4, 0, 0, 0, 120, 0, 0}));
    DrawFrame(scene_);
    ExpectFrame("effects_first");
}

TEST_F(ScreenEffectFramesTest, TheSecondEffectSetBlursEverything) {
    ASSERT_TRUE(Run({kEffectCommandCode, 2 | 18 << 4, 0, 0, 0, 6, 0, 0}));
    DrawFrame(scene_);
    ExpectFrame("effects_second");
}

TEST_F(ScreenEffectFramesTest, TheMaskCutsAHoleIntoAMaskedPicture) {
    ASSERT_TRUE(Run({kEffectCommandCode, 3 | 4 << 4}));  // fill: everything shows
    TheMaskScreen.DrawImage(10, 10, 0, 0, "hole.bmp");   // AND: the disc is hidden
    DrawFrame(scene_);
    ExpectFrame("mask");
}

}  // namespace
