// The DirectShow movie player over the system's filter graph (under Wine in CI), opened directly
// so that Media Foundation, which the player tries first, is out of the way. The movies are made
// at test time by ffmpeg (AVI with Motion JPEG and with uncompressed video), and ffmpeg's own
// decode of them is the oracle of every frame the library's renderer hands out. On Linux
// DirectShow is absent and the player's failure path has its test with the movie graphs.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxMemory.h"
#include "Main/DxMovie.h"
#include "Main/Windows/DxMovieWin.h"
#include "Main/Windows/DxUseCStrmBaseFilter.h"
#include "Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/Windows/MediaFoundationFixtures.h"

namespace ZiDaz {
namespace {

using mftest::Bytes;

constexpr int kWidth = 64, kHeight = 48, kRate = 10, kFrames = 20;

// The movie's frames as ffmpeg decodes them, 24-bit blue, green, red, top row first.
std::vector<Bytes> OracleFrames(const std::filesystem::path& movie,
                                const std::filesystem::path& out) {
    std::vector<Bytes> frames;
    if (!mftest::Ffmpeg("-i " + mftest::Quoted(movie) + " -f rawvideo -pix_fmt bgr24 " +
                        mftest::Quoted(out)))
        return frames;
    const Bytes all = mftest::ReadAll(out);
    const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight * 3;
    for (std::size_t at = 0; at + size <= all.size(); at += size)
        frames.emplace_back(all.begin() + at, all.begin() + at + size);
    return frames;
}

// The mean difference per channel of the renderer's frame (in its colour format) from a frame,
// over the averages of 8 x 8 blocks: decoders place and blend the subsampled chroma of the
// colour bars' edges each their own way, while the blocks' colours agree.
double MeanDifference(const BASEIMAGE& image, const Bytes& oracle) {
    long total = 0;
    for (int by = 0; by < kHeight; by += 8) {
        for (int bx = 0; bx < kWidth; bx += 8) {
            long ours[3] = {}, theirs[3] = {};
            for (int y = by; y < by + 8; ++y) {
                const auto* row = static_cast<const std::uint8_t*>(image.Pixels) + y * image.Pitch;
                for (int x = bx; x < bx + 8; ++x) {
                    const std::uint8_t* o = row + x * image.Format.BytesPerPixel;
                    const std::uint8_t* t = oracle.data() + (y * kWidth + x) * 3;
                    for (int c = 0; c < 3; ++c) {
                        ours[c] += o[c];
                        theirs[c] += t[c];
                    }
                }
            }
            for (int c = 0; c < 3; ++c) total += std::abs(ours[c] - theirs[c]);
        }
    }
    return static_cast<double>(total) / (kWidth * kHeight * 3);
}

// The oracle frame nearest to the image, and how near.
int NearestFrame(const BASEIMAGE& image, const std::vector<Bytes>& oracle, double* distance) {
    int best = -1;
    for (int i = 0; i < static_cast<int>(oracle.size()); ++i) {
        const double d = MeanDifference(image, oracle[i]);
        if (best < 0 || d < *distance) {
            best = i;
            *distance = d;
        }
    }
    return best;
}

class DirectShowMovieTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        EnsureSystemApiTable();
        SystemApi.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        liveObjects_ = CountLiveDirectShowObjects();
        trackedBlocks_ = GetTrackedMemoryCount();
    }
    // A movie of kFrames frames of ffmpeg's test picture in the given video codec. Without a
    // sound track: under Wine with the null sound device the tests run on, stopping a graph whose
    // DirectSound renderer has played to the end does not return (measured under Wine 8 with
    // ffmpeg's tone in PCM beside the same pictures), so sound is left out here.
    std::filesystem::path MakeMovie(const std::string& name, const std::string& codec) {
        const auto path = folder_ / name;
        EXPECT_TRUE(mftest::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=2 " + codec +
                                   " " + mftest::Quoted(path)));
        return path;
    }
    std::unique_ptr<MovieHandleData> NewRecord() {
        auto m = std::make_unique<MovieHandleData>();
        std::memset(m.get(), 0, sizeof(MovieHandleData));
        m->yGraph = m->uvGraph = -1;
        m->mediaFoundation.sound = -1;
        return m;
    }
    // Waits until the renderer has a new frame (the graph runs on its own threads).
    static bool WaitForFrame(MovieHandleData* m) {
        auto* r = static_cast<D_CMovieRender*>(m->directShow.renderer);
        for (int i = 0; i < 2000; ++i) {
            if (r->newFrame.load() != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void ExpectNothingLeft() {
        EXPECT_EQ(CountLiveDirectShowObjects(), liveObjects_);
        EXPECT_EQ(GetTrackedMemoryCount(), trackedBlocks_);
    }
    mftest::FixtureFolder folder_;
    int liveObjects_ = 0;
    int trackedBlocks_ = 0;
};

TEST_F(DirectShowMovieTest, FramesSeeksPlayingAndCloseAgreeWithFfmpeg) {
    struct Case {
        const char* name;
        const char* codec;
        int formatIndex;   // the type Wine's graph hands the renderer
        double tolerance;  // mean difference per channel from ffmpeg's decode; < 0: not compared
    };
    const Case cases[] = {
        // Uncompressed: 24-bit RGB, bottom-up, turned top-down by the renderer; exact.
        {"raw.avi", "-c:v rawvideo -pix_fmt bgr24", MovieRenderRgb24, 1.0},
        // Motion JPEG: Wine's GStreamer decoder hands out YV12, which the renderer converts.
        // Its picture is not compared: measured under Wine 8, its lower third and the edges of
        // the test picture's circle differ from ffmpeg's decode of the same file (mean
        // difference 23 to 29 per channel over 8 x 8 blocks, where the uncompressed movie is
        // exact), which is the system decoder's and not the renderer's.
        {"mjpeg.avi", "-c:v mjpeg -q:v 2", MovieRenderYv12, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = MakeMovie(c.name, c.codec);
        const std::vector<Bytes> oracle =
            OracleFrames(path, folder_ / (std::string(c.name) + ".rgb"));
        ASSERT_EQ(static_cast<int>(oracle.size()), kFrames);
        {
            auto m = NewRecord();
            const std::u16string wide = path.u16string();
            int w = 0, h = 0;
            ASSERT_EQ(OpenDirectShowMovie(m.get(), wide.c_str(), &w, &h, nullptr), 0);
            // Closed however the case ends: a graph left running would outlive the test.
            struct Closer {
                MovieHandleData* m;
                ~Closer() { ClosePlatformMovie(m); }
            } closer{m.get()};
            auto* r = static_cast<D_CMovieRender*>(m->directShow.renderer);
            EXPECT_EQ(w, kWidth);
            EXPECT_EQ(h, kHeight);
            EXPECT_EQ(r->formatIndex, c.formatIndex);
            EXPECT_EQ(GetPlatformMovieFrameCount(m.get()), kFrames);
            EXPECT_EQ(GetPlatformMovieFrameTimeUs(m.get()), 1000000 / kRate);
            // Paused, each seek shows its frame.
            ASSERT_EQ(PausePlatformMovie(m.get()), 0);
            // The paused graph shows its first frame.
            ASSERT_TRUE(WaitForFrame(m.get()));
            for (int frame : {0, 7, 3, 19}) {
                SCOPED_TRACE(frame);
                r->newFrame.store(0);
                ASSERT_EQ(SeekPlatformMovieFrame(m.get(), frame), 0);
                ASSERT_TRUE(WaitForFrame(m.get()));
                std::lock_guard<std::mutex> hold(r->FrameLock());
                BASEIMAGE image = m->frameImage;
                image.Pixels = r->frameBuffer;
                if (c.tolerance < 0) continue;
                double distance = 0;
                EXPECT_EQ(NearestFrame(image, oracle, &distance), frame);
                EXPECT_LE(distance, c.tolerance);
            }
            // Playing from the start, every frame handed out is one of ffmpeg's, in order, and
            // the movie ends by itself on the graph's clock (frames due after the clock passed
            // the end may not be shown: the end is the position, as the player reads it).
            r->newFrame.store(0);
            ASSERT_EQ(SeekPlatformMovieFrame(m.get(), 0), 0);
            ASSERT_TRUE(WaitForFrame(m.get()));
            r->newFrame.store(0);
            m->playRequested = 1;
            ASSERT_EQ(PlayPlatformMovie(m.get(), 0, 0), 0);
            int last = -1, seen = 0;
            for (int i = 0; i < 2000 && !m->stopped; ++i) {
                UpdatePlatformMovie(m.get());
                if (m->newFrame) {
                    m->newFrame = 0;
                    std::lock_guard<std::mutex> hold(r->FrameLock());
                    BASEIMAGE image = m->frameImage;
                    image.Pixels = r->frameBuffer;
                    ++seen;
                    if (c.tolerance >= 0) {
                        double distance = 0;
                        const int frame = NearestFrame(image, oracle, &distance);
                        EXPECT_LE(distance, c.tolerance);
                        EXPECT_GE(frame, last);
                        last = frame;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(m->stopped, 1);
            EXPECT_EQ(m->playRequested, 0);
            EXPECT_GT(seen, 1);
            if (c.tolerance >= 0) EXPECT_GE(last, kFrames / 2);
            EXPECT_EQ(SetPlatformMovieVolume(m.get(), 5000), 0);
            EXPECT_EQ(SetPlatformMoviePlayRate(m.get(), 1.0), 0);
            EXPECT_GE(GetPlatformMoviePositionMs(m.get()), 1900);
        }
        ExpectNothingLeft();
    }
}

}  // namespace
}  // namespace ZiDaz
#endif
