// Pictures met with what happens to their images: the file gone at a restore or a reset of the
// graphics device or at a load of a save, a picture read from a save that shows another source, a
// show that fails over a shown picture. Each says what went wrong, once, and leaves no image in the
// cache and no graph behind once nothing shows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Main/DxGraphicsMovie.h"
#include "Main/Windows/DxClock.h"
#include "PictureTestSupport.h"
#include "runtime/data/SaveStream.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/Game_PictureList.h"
#include "tools/movie/MovieWriter.h"

namespace {

// The movies' clock stands still: a movie shows the frame it was sought to.
std::int64_t FrozenMicroseconds() {
    return 5'000'000;
}

class PictureFeaturePairsTest : public picture_test::PictureListFixture {
  protected:
    void SetUp() override {
        ZiDaz::SetMicrosecondClockOverride(&FrozenMicroseconds);
        PictureListFixture::SetUp();
        velk::movie::MovieSpec spec;
        spec.width = 32;
        spec.height = 16;
        spec.frames = 30;
        const velk::movie::Bytes bytes = velk::movie::WriteTheoraMovie(spec);
        std::ofstream(dir / "m.ogv", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override {
        PictureListFixture::TearDown();
        ZiDaz::SetMicrosecondClockOverride(nullptr);
    }

    static PictureShowParameters Shown(std::int32_t across = 1, std::int32_t down = 1) {
        PictureShowParameters p;
        p.divisionsX = across;
        p.divisionsY = down;
        p.pattern = 1;
        p.opacity = 255;
        return p;
    }

    static std::vector<std::uint8_t> Saved() {
        TheSaveStream = SaveStream();
        TheSaveStream.BeginWrite(false);
        ThePictureList.Save();
        std::vector<std::uint8_t> bytes(TheSaveStream.buffer.begin(),
                                        TheSaveStream.buffer.begin() + TheSaveStream.position);
        TheSaveStream = SaveStream();
        return bytes;
    }
    static void Load(const std::vector<std::uint8_t>& bytes) {
        ThePictureList.Clear(true);
        TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
        EXPECT_TRUE(ThePictureList.Load(true));
        TheSaveStream = SaveStream();
    }
    static void Filter(std::int32_t id) {
        std::int32_t from = id, to = id, invert = 24, zero = 0;
        ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
    }
};

// A picture whose file was deleted or spoilt meets a restore, a reset, a load or the cache letting
// the file go, whole, filtered, cut out or a movie.
TEST_F(PictureFeaturePairsTest, PicturesWhoseFileWentAway) {
    struct Case {
        const char* label;
        const char* source;
        bool filtered;
        // 0 a restore, 1 a reset, 2 a load, 3 the file dropped from the image cache (as after the
        // game wrote it)
        std::int32_t operation;
        bool spoilt = false;  // the file written over with bytes that are no image, not deleted
    };
    const Case cases[] = {
        {"restore", "a.bmp", false, 0},
        {"reset", "a.bmp", false, 1},
        {"filtered reset", "a.bmp", true, 1},
        {"cut-out reset", "<CUT/X16-40/Y0-8>a.bmp", true, 1},
        {"load", "a.bmp", false, 2},
        {"filtered load", "a.bmp", true, 2},
        {"movie reset", "m.ogv", false, 1},
        {"movie load", "m.ogv", false, 2},
        {"spoilt restore", "a.bmp", false, 0, true},
        {"spoilt reset", "a.bmp", false, 1, true},
        {"spoilt and dropped from the cache", "a.bmp", false, 3, true},
        {"filtered, spoilt and dropped", "a.bmp", true, 3, true},
        {"filtered cut-out, spoilt and dropped", "<CUT/X16-40/Y0-8>a.bmp", true, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
#ifdef _WIN32
        // Windows keeps the file of a playing movie open: nothing can delete it under the player.
        if (std::string(c.source).ends_with(".ogv")) continue;
#endif
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "a.bmp", 64, 32, picture_test::BlockColour));
        const std::int32_t handles = ZiDaz::GetGraphHandleCount();
        shell_test::ReportCapture capture;
        ThePictureList.ShowPictureRange(1, 1, Shown(4, 2), c.source);
        ASSERT_EQ(ThePictureList.Count(), 1);
        if (c.filtered) Filter(1);
        ThePictureList.UpdatePictures();
        const std::vector<std::uint8_t> bytes = Saved();
        const std::string file = std::string(c.source).substr(std::string(c.source).find('>') + 1);
        if (c.spoilt) {
            ASSERT_TRUE(std::ofstream(dir / file) << "no image at all");
        } else {
            std::filesystem::remove(dir / file);
        }
        if (c.operation == 3) {
            EXPECT_TRUE(DropCachedPictureImage(file));
        } else if (c.operation == 2) {
            Load(bytes);
        } else {
            ThePictureList.ReloadPictureImages(c.operation);
        }
        ThePictureList.UpdatePictures();
        // Drawing what is left neither crashes nor draws from a graph that is gone.
        ThePictureList.DrawPictureLayer(0);
        for (std::int32_t i = 0; i < ThePictureList.Count(); ++i) {
            const Game_Picture& p = ThePictureList.At(i);
            std::vector<std::int32_t> graphs = p.cellHandles;
            if (p.graphHandle != 0 && p.graphHandle != -1) graphs.push_back(p.graphHandle);
            for (const std::int32_t g : graphs) EXPECT_EQ(ZiDaz::IsGraphHandleValid(g), 1) << g;
        }
        std::string all;
        for (const auto& report : capture.reports()) all += report.first + "|" + report.second;
        EXPECT_NE(all.find(file), std::string::npos) << all;
        EXPECT_LE(capture.reports().size(), 1u) << all;
        ThePictureList.ErasePictureRange(1, 9, 0, 0, 0);
        ThePictureList.UpdatePictures();
        EXPECT_EQ(ThePictureList.Count(), 0);
        EXPECT_TRUE(PictureImageCache.entries.empty());
        EXPECT_EQ(ZiDaz::GetGraphHandleCount(), handles);
        ThePictureList.Clear(true);
    }
}

// A picture read from a save holds its image in the image cache as a show would: the show of
// another source (an image, a string, a movie) lets it go at the next frame, and no graph of it is
// left behind.
TEST_F(PictureFeaturePairsTest, APictureFromASaveLetsItsImageGoWhenItShowsAnother) {
    struct Case {
        const char* label;
        const char* first;
        std::int32_t kind;  // of the first show: 0 an image, 4 a window
        const char* next;   // "" for a string show
    };
    const Case cases[] = {
        {"image then image", "a.bmp", 0, "b.bmp"},
        {"image then string", "a.bmp", 0, ""},
        {"image then movie", "a.bmp", 0, "m.ogv"},
        {"movie then image", "m.ogv", 0, "b.bmp"},
        {"cut-out then image", "<CUT/X16-40/Y0-8>a.bmp", 0, "b.bmp"},
        {"window then string", "a.bmp", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        shell_test::ReportCapture capture;
        const std::int32_t handles = ZiDaz::GetGraphHandleCount();
        PictureShowParameters first = Shown();
        if (c.kind == 4) {
            first.divisionsX = 80;
            first.divisionsY = 40;
            first.kind = 4;
        }
        ThePictureList.ShowPictureRange(1, 1, first, c.first);
        ThePictureList.UpdatePictures();
        Load(Saved());
        ThePictureList.UpdatePictures();
        ASSERT_EQ(PictureImageCache.entries.size(), 1u);
        if (*c.next == '\0') {
            ThePictureList.ShowStringPictureRange(1, 1, Shown(), "x");
        } else {
            ThePictureList.ShowPictureRange(1, 1, Shown(), c.next);
        }
        ThePictureList.UpdatePictures();
        std::vector<std::string> cached;
        for (const PictureImageCacheEntry& entry : PictureImageCache.entries)
            cached.push_back(entry.fileName);
        EXPECT_EQ(cached,
                  *c.next == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.next});
        for (const auto& report : capture.reports())
            ADD_FAILURE() << report.first << " " << report.second;
        ThePictureList.ErasePictureRange(1, 1, 0, 0, 0);
        ThePictureList.UpdatePictures();
        EXPECT_EQ(ZiDaz::GetGraphHandleCount(), handles);
        ThePictureList.Clear(true);
    }
}

// A show that fails (its file is gone, it asks for too many cells, it names no figure) removes the
// picture, and the image the picture showed before goes with it at the next frame: a filtered one,
// a movie, at once or after a delay. Nothing of it is left behind.
TEST_F(PictureFeaturePairsTest, AFailedShowLetsTheImageShownBeforeGo) {
    struct Case {
        const char* label;
        const char* before;
        bool filtered;
        const char* source;
        std::int32_t across, kind, delay;
    };
    const Case cases[] = {
        {"missing file", "a.bmp", false, "gone.bmp", 1, 0, 0},
        {"missing file after a delay", "a.bmp", true, "gone.bmp", 1, 0, 2},
        {"too many cells", "<CUT/X16-40/Y0-8>a.bmp", true, "b.bmp", 10000, 0, 0},
        {"no such figure", "a.bmp", false, "<NOSUCHFIGURE>", 1, 4, 0},
        {"movie then missing file", "m.ogv", false, "gone.bmp", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        shell_test::ReportCapture capture;
        const std::int32_t handles = ZiDaz::GetGraphHandleCount();
        ThePictureList.ShowPictureRange(1, 1, Shown(), c.before);
        if (c.filtered) Filter(1);
        ThePictureList.UpdatePictures();
        ASSERT_EQ(ThePictureList.Count(), 1);
        PictureShowParameters p = Shown(c.across);
        p.kind = c.kind;
        p.delay = c.delay;
        ThePictureList.ShowPictureRange(1, 1, p, c.source);
        for (int i = 0; i < 4; ++i) ThePictureList.UpdatePictures();
        EXPECT_EQ(ThePictureList.Count(), 0);
        EXPECT_EQ(capture.reports().size(), 1u);
        EXPECT_TRUE(PictureImageCache.entries.empty());
        EXPECT_EQ(ZiDaz::GetGraphHandleCount(), handles);
        ThePictureList.Clear(true);
    }
}

}  // namespace
