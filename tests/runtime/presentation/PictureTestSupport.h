// Shared by the tests of the picture record, the shows and the picture image cache: the game
// library in software mode with a data folder of its own, a live picture list the cache can walk,
// and reports captured instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "runtime/base/ReportCapture.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/world/Game_MapState.h"

namespace picture_test {

// Each 16 x 16 block of an image has its own colour.
inline std::uint32_t BlockColour(int x, int y) {
    return static_cast<std::uint32_t>((x / 16) * 50 + 10) << 16 |
           static_cast<std::uint32_t>((y / 16) * 80 + 20) << 8 | 0x40;
}

// The arguments of Show, with the defaults of a plain show of a whole image at (0, 0).
struct ShowArgs {
    std::int32_t across = 1, down = 1, x = 0, y = 0, pattern = 1, opacity = 255, blendWord = 0,
                 frames = 0, zoomX = 100, zoomY = 100, angle = 0, anchor = 0,
                 colourWord = kNeutralColourWord, delay = 0;
    bool relative = false;
    std::int32_t kind = 0;
};

inline void Show(Game_Picture& p, const std::string& source, const ShowArgs& a = {}) {
    p.Show(a.across, a.down, a.x, a.y, a.pattern, a.opacity, a.blendWord, a.frames, a.zoomX,
           a.zoomY, a.angle, a.anchor, a.colourWord, a.delay, a.relative, a.kind, source);
}

inline int GraphWidth(std::int32_t graph) {
    int w = 0, h = 0;
    ZiDaz::GetGraphSize(graph, &w, &h);
    return w;
}
inline int GraphHeight(std::int32_t graph) {
    int w = 0, h = 0;
    ZiDaz::GetGraphSize(graph, &w, &h);
    return h;
}

class PictureFixture : public graphics_test::LibraryTest {
  protected:
    // The live picture list as the cache sees it, in list order.
    std::list<Game_Picture> pictures;

    Game_Picture& Add(std::int32_t id) {
        pictures.emplace_back();
        pictures.back().id = id;
        return pictures.back();
    }

    void SetUp() override {
        LibraryTest::SetUp();
        current_ = this;
        LivePicturesHook = [] {
            std::vector<Game_Picture*> out;
            for (Game_Picture& p : current_->pictures) out.push_back(&p);
            return out;
        };
        savedFrameStep_ = FrameMultiplier;
        FrameMultiplier = 1;
        savedDisplay_[0] = TheMapState.displayX;
        savedDisplay_[1] = TheMapState.displayY;
        TheMapState.displayX = TheMapState.displayY = 0;
        TestPlay = false;
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "a.bmp", 64, 32, BlockColour));
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "b.bmp", 100, 50, BlockColour));
    }
    void TearDown() override {
        pictures.clear();
        ClearPictureImageCache();
        LivePicturesHook = nullptr;
        FrameMultiplier = savedFrameStep_;
        TheMapState.displayX = savedDisplay_[0];
        TheMapState.displayY = savedDisplay_[1];
        LibraryTest::TearDown();
    }

    // A graph of a.bmp's pixels standing as the map screenshot (a capture of the map), which the
    // caller destroys after it gave the system state its captures back.
    std::int32_t MapCaptureOfA() {
        const std::int32_t capture = ZiDaz::DeriveGraphFromRect(0, 0, 64, 32, [&] {
            Game_Picture loader;
            EXPECT_TRUE(loader.LoadImage("a.bmp", 1, 1));
            return loader.graphHandle;
        }());
        TheSystemState.captureGraphs[0] = capture;
        return capture;
    }

  private:
    static inline PictureFixture* current_ = nullptr;
    std::int32_t savedFrameStep_ = 1;
    std::int32_t savedDisplay_[2] = {0, 0};
};

// The live picture list, empty at the start and emptied (its image cache too) at the end.
class PictureListFixture : public PictureFixture {
  protected:
    void SetUp() override {
        PictureFixture::SetUp();
        InstallPictureList();
        ThePictureList.Clear(true);
    }
    void TearDown() override {
        ThePictureList.Clear(true);
        PictureFixture::TearDown();
    }
};

}  // namespace picture_test
