// The heavy frame of a running game, for the frame benchmarks of both builds: the map scene of
// BenchMapScene.h with 200 events walking at random among the visible tiles and 100 pictures over
// them: 40 images with transparent parts (every third half opaque), 20 turned and zoomed, 20
// strings and 20 figures (a heavier scene shows more blocks of the same 100). Each frame a
// sixteenth of the events start a random step, then the scene's frame update draws everything into
// the back screen and the presentation follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "BenchMapScene.h"
#include "Main/DxGraphics.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"

namespace bench_frame {

inline void PlaceWalkingEvents(const bench_map::Scene& scene) {
    bench_map::WriteImage(scene.dir / "chara.bmp", 6 * 32, 4 * 48, true);
    TheMapState.events.assign(200, Game_Event{});
    for (int i = 0; i < 200; ++i) {
        Game_Character& e = TheMapState.events[static_cast<std::size_t>(i)];
        e.id = i;
        e.SetGraphic("chara.bmp");
        e.PlaceAt(30 + (i * 7) % 20, 40 + (i * 11) % 15, 0);
        e.direction = 2;
    }
}

// Shows count pictures (a multiple of 100) in blocks of 100 of the same mix; each further block
// lies a little off the first, so that the blocks do not cover each other exactly.
inline void ShowPictures(const bench_map::Scene& scene, int count) {
    bench_map::WriteImage(scene.dir / "picture.bmp", 96, 96, true);
    TheBasicData.SetDefaults();
    TheBasicData.settingNumbers[15] = 314;
    TheBasicData.settingBytes[17] = 1;
    TheSystemState.baseFontSize = 20;
    SelectDefaultFonts();
    InstallPictureList();
    Game_PictureList& list = ThePictureList;
    for (int block = 0; block * 100 < count; ++block) {
        const int first = block * 100;
        const int dx = (block * 13) % 64;
        const int dy = (block * 29) % 48;
        for (int i = 0; i < 40; ++i) {
            PictureShowParameters p;
            p.pattern = 1;
            p.x = (i * 97) % 560 + dx;
            p.y = (i * 61) % 400 + dy;
            p.opacity = i % 3 == 0 ? 160 : 255;
            p.zoomX = p.zoomY = i % 5 == 0 ? 125 : 100;
            list.ShowPictureRange(first + 1 + i, first + 1 + i, p, "picture.bmp");
        }
        for (int i = 0; i < 20; ++i) {
            PictureShowParameters p;
            p.pattern = 1;
            p.x = 60 + (i * 131) % 500 + dx;
            p.y = 60 + (i * 71) % 340 + dy;
            p.opacity = 255;
            p.anchor = 1;
            p.angle = 100 + 100 * i;
            p.zoomX = 60 + 4 * i;
            p.zoomY = 140 - 4 * i;
            list.ShowPictureRange(first + 41 + i, first + 41 + i, p, "picture.bmp");
        }
        for (int i = 0; i < 20; ++i) {
            PictureShowParameters p;
            p.pattern = 1;
            p.x = (i * 89) % 480 + dx;
            p.y = (i * 43) % 440 + dy;
            p.opacity = 255;
            list.ShowStringPictureRange(first + 61 + i, first + 61 + i, p,
                                        "Score " + std::to_string(10000 + 1234 * i));
        }
        for (int i = 0; i < 20; ++i) {
            PictureShowParameters p;
            p.pattern = 1;
            p.divisionsX = 80;
            p.divisionsY = 60;
            p.x = (i * 53) % 560 + dx;
            p.y = (i * 37) % 420 + dy;
            p.opacity = 200;
            p.kind = 4;
            list.ShowPictureRange(first + 81 + i, first + 81 + i, p,
                                  i % 2 == 0 ? "<TRI-UP>" : "<GRADX-999-000>");
        }
    }
}

// A message the game would show in a box goes to standard error: a benchmark runs unattended, and
// on Windows the box would wait for a click (as an error report would wait for a key, unless the
// run is unattended).
inline void ReportMessageBox(const std::u16string& text, const std::u16string& caption) {
    const std::string c = ConvertWideToUtf8(caption.c_str());
    std::fprintf(stderr, "%s: %s\n", c.c_str(), ConvertWideToUtf8(text.c_str()));
}

// The map scene with its events and pictures, ready for frames; the library starts as the map
// scene starts it (BenchMapScene.h), at 640 x 480 unless told otherwise. The events and pictures
// go before the library ends.
struct FrameScene {
    bench_map::Scene map;
    explicit FrameScene(bool (*start)(int, int) = StartBenchLibrary, int width = 640,
                        int height = 480, int pictures = 100)
        : map(start, width, height) {
        SetShellMessageBoxHandler(ReportMessageBox);
        SetRunUnattended(true);
        PlaceWalkingEvents(map);
        ShowPictures(map, pictures);
        ResetSceneServices();
        TheGameSystem.gameState = GameState::Run;
    }
    ~FrameScene() {
        ThePictureList.Clear(true);
        TheMapState.events.clear();
        SetShellMessageBoxHandler(nullptr);
        SetRunUnattended(false);
    }
    FrameScene(const FrameScene&) = delete;
    FrameScene& operator=(const FrameScene&) = delete;
};

// The events' steps before frame number frame: a sixteenth of them start a random step.
inline void StepEvents(std::int64_t frame) {
    for (std::size_t i = static_cast<std::size_t>(frame % 16); i < TheMapState.events.size();
         i += 16) {
        TheMapState.events[i].MoveRandom();
    }
}

// What a frame measures: the scene's update and drawing, then the presentation.
inline void DrawFrame(Game_Scene& game) {
    game.UpdateFrame();
    ZiDaz::FlipScreen();
}

}  // namespace bench_frame
