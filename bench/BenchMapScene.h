// The scene the map benchmarks draw: the library started at 640 x 480 or another screen size (in
// software mode over SDL's dummy video driver, unless the benchmark starts it otherwise), 32-pixel
// tiles, and a 100 x 100 map with all three layers (base chips, animated autotiles on a third of
// the cells, upper chips drawn with their rows and on top) whose tileset images are written into a
// temporary data folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchLibrary.h"
#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/world/Game_MapState.h"

namespace bench_map {

inline void WriteImage(const std::filesystem::path& path, int w, int h, bool holes) {
    ZiDaz::BASEIMAGE image{};
    ZiDaz::NewBaseImageRgb24(w, h, &image);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Black is the transparent colour: upper tiles leave a quarter of their pixels open.
            const bool open = holes && ((x / 4 + y / 4) % 4 == 0);
            ZiDaz::WriteBaseImagePixelRgba(&image, x, y, open ? 0 : 40 + x % 200,
                                           open ? 0 : 30 + y % 200, open ? 0 : 90, 255);
        }
    }
    const std::string s = path.string();
    const std::u16string wide(s.begin(), s.end());
    ZiDaz::WriteBaseImageBmpFile(wide.c_str(), &image);
    ZiDaz::DisposeBaseImage(&image);
}

struct Scene {
    std::filesystem::path dir;
    // start starts the library at the given size (false when it did not start).
    explicit Scene(bool (*start)(int, int) = StartBenchLibrary, int width = 640, int height = 480) {
        if (!start(width, height)) std::abort();
        ScreenWidth = width;
        ScreenHeight = height;
        WindowScale = 1;
        TileSize = 32;
        dir = std::filesystem::temp_directory_path() /
              ("velk_bench_map_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        DataPath = dir.string() + "/";
        WriteImage(dir / "base.bmp", 256, 512, true);
        WriteImage(dir / "auto.bmp", 96, 160, false);
        Game_MapState& map = TheMapState;
        map.mapId = 1;
        map.mapData.header.width = 100;
        map.mapData.header.height = 100;
        map.mapData.ResetLayers();
        map.imageNames[0] = "base.bmp";
        map.imageNames[1] = "auto.bmp";
        map.tileFlags.assign(32 + 128, 0);
        for (int c = 0; c < 128; ++c) {
            if (c % 5 == 1) map.tileFlags[32 + c] = TileFlag::DrawMiddle;
            if (c % 5 == 2) map.tileFlags[32 + c] = TileFlag::Overhead;
        }
        for (int x = 0; x < 100; ++x) {
            for (int y = 0; y < 100; ++y) {
                map.mapData.Tile(0, x, y) = (x * 7 + y * 3) % 8;
                if ((x + y) % 3 == 0)
                    map.mapData.Tile(1, x, y) = 200000 + ((x * 1234 + y) % 5) * 1111;
                if ((x * y) % 4 == 1) map.mapData.Tile(2, x, y) = 8 + (x + 2 * y) % 120;
            }
        }
        map.displayX = 30 * 32 * 4;
        map.displayY = 40 * 32 * 4;
    }
    ~Scene() {
        ClearGraphicCache();
        ZiDaz::EndLibrary();
        std::filesystem::remove_all(dir);
    }
};

}  // namespace bench_map
