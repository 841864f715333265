// The DirectShow movie player over the system's filter graph (under Wine in CI), opened directly
// so that Media Foundation, which the player tries first, is out of the way. The movies are made
// at test time by ffmpeg (AVI with Motion JPEG and with uncompressed video), and ffmpeg's own
// decode of them is the oracle of every frame the library's renderer hands out. On Linux
// DirectShow is absent and the player's failure path has its test with the movie graphs.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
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
#include "Source/Library/Main/HostPrograms.h"
#include "Source/Library/Main/Windows/MediaFoundationFixtures.h"
#include "platform/Modules.h"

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
    // A movie of kFrames frames of ffmpeg's test picture in the given video codec, without sound
    // (the movies with sound are below).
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
            if (c.tolerance >= 0) {
                EXPECT_GE(last, kFrames / 2);
            }
            EXPECT_EQ(SetPlatformMovieVolume(m.get(), 5000), 0);
            EXPECT_EQ(SetPlatformMoviePlayRate(m.get(), 1.0), 0);
            EXPECT_GE(GetPlatformMoviePositionMs(m.get()), 1900);
        }
        ExpectNothingLeft();
    }
}

// ---- Movies with a sound track --------------------------------------------------------------

// A rising tone, so that any stretch of it tells where in the track it lies: 300 Hz at the start,
// 900 Hz after two seconds, at half of full scale, the same in both channels.
constexpr char kSweep[] =
    "aevalsrc='0.5*sin(2*PI*(300*t+150*t*t))|0.5*sin(2*PI*(300*t+150*t*t))':s=44100:d=2";

struct SoundMovieCase {
    const char* name;
    const char* codecs;  // ffmpeg's output options
    // The frame count the graph gives: its stop time in frames. Measured under Wine 8: the MP3
    // track's last frame runs on past the picture's end, and GStreamer's ASF reader states a
    // frame time of 40 ms for the WMV file's 100 ms frames.
    int frames;
};

// AVI with PCM and with MP3 sound beside Motion JPEG and uncompressed video, and the formats Wine
// plays through GStreamer's decoders (H.264 with AAC, WMV with WMA, Theora with Vorbis).
const SoundMovieCase kSoundMovies[] = {
    {"pcm.avi", "-c:v mjpeg -q:v 2 -c:a pcm_s16le", kFrames},
    {"mp3.avi", "-c:v rawvideo -pix_fmt bgr24 -c:a libmp3lame -b:a 128k", kFrames + 1},
    {"h264.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", kFrames},
    {"wmv2.wmv", "-c:v wmv2 -c:a wmav2", 51},
    {"theora.ogv", "-c:v libtheora -c:a libvorbis", kFrames},
};

// A movie of kFrames frames of ffmpeg's test picture with the sweep as its sound track.
bool MakeSoundMovie(const std::filesystem::path& path, const char* codecs) {
    return mftest::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i " +
                          std::string(kSweep) + " -map 0:v -map 1:a " + codecs + " " +
                          mftest::Quoted(path));
}

// The graph's own end: EC_COMPLETE once every renderer in it (ours and the sound's) has
// played its stream out. False when the graph reported something else or nothing in `ms`.
bool WaitForTheGraphsEnd(MovieHandleData* m, LONG ms) {
    void* object = nullptr;
    if (FAILED(m->directShow.graph->QueryInterface(IID_IMediaEvent, &object)) || !object)
        return false;
    auto* events = static_cast<IMediaEvent*>(object);
    LONG code = 0;
    const HRESULT hr = events->WaitForCompletion(ms, &code);
    events->Release();
    return hr == S_OK && code == EC_COMPLETE;
}

// Closes the movie on a thread of its own and waits a bound far above any machine's need: a close
// that never returns fails the test instead of hanging the program (the record and the thread are
// left behind then).
bool CloseWithin(std::unique_ptr<MovieHandleData>& m, int seconds) {
    MovieHandleData* record = m.get();
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([record, closed] {
        ClosePlatformMovie(record);
        closed->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return true;
    m.release();
    return false;
}

// Each movie plays with its sound to its end on the graph's clock, stops there as the player
// sees it, and closes: the close of a graph whose sound renderer has played to the end must
// return (under Wine the sound renderer's stop waited for ever on a buffer that was no longer
// played).
TEST_F(DirectShowMovieTest, MoviesWithASoundTrackPlayToTheirEndAndClose) {
    for (const SoundMovieCase& c : kSoundMovies) {
        SCOPED_TRACE(c.name);
        const auto path = folder_ / c.name;
        ASSERT_TRUE(MakeSoundMovie(path, c.codecs));
        {
            auto m = NewRecord();
            const std::u16string wide = path.u16string();
            int w = 0, h = 0;
            ASSERT_EQ(OpenDirectShowMovie(m.get(), wide.c_str(), &w, &h, nullptr), 0);
            EXPECT_EQ(w, kWidth);
            EXPECT_EQ(h, kHeight);
            EXPECT_EQ(GetPlatformMovieFrameCount(m.get()), c.frames);
            ASSERT_NE(m->directShow.audio, nullptr);
            EXPECT_EQ(SetPlatformMovieVolume(m.get(), 10000), 0);
            m->playRequested = 1;
            ASSERT_EQ(PlayPlatformMovie(m.get(), 0, 0), 0);
            const bool ended = WaitForTheGraphsEnd(m.get(), 30000);
            EXPECT_TRUE(ended);
            if (ended) {
                UpdatePlatformMovie(m.get());
                EXPECT_EQ(m->newFrame, 1);
                EXPECT_EQ(m->stopped, 1);
                EXPECT_EQ(m->playRequested, 0);
                EXPECT_EQ(IsPlatformMoviePlaying(m.get()), 0);
                EXPECT_GE(GetPlatformMoviePositionMs(m.get()), 1900);
                EXPECT_EQ(SetPlatformMoviePlayRate(m.get(), 1.0), 0);
            }
            ASSERT_TRUE(CloseWithin(m, 30)) << "closing the movie never returned";
        }
        ExpectNothingLeft();
    }
}

// A movie with sound closes in every state it can be in: playing, paused, and played again
// after it was moved (while playing, and after its end). Moved while playing, it plays on to its
// end with its pictures, which under Wine it does only when the graph is stopped for the move.
// Played again after its end, Wine's graph reports its completion early (measured: after 1.2 s
// of the 2 s, with Wine's own video renderer as well): there the test asks only that it
// completes and closes.
TEST_F(DirectShowMovieTest, AMovieWithSoundPlaysOnAfterAMoveAndClosesInEveryState) {
    const auto path = folder_ / "pcm.avi";
    ASSERT_TRUE(MakeSoundMovie(path, kSoundMovies[0].codecs));
    const std::u16string wide = path.u16string();
    enum Step { Playing, Paused, MovedWhilePlaying, MovedAfterTheEnd };
    for (Step step : {Playing, Paused, MovedWhilePlaying, MovedAfterTheEnd}) {
        SCOPED_TRACE(step);
        {
            auto m = NewRecord();
            int w = 0, h = 0;
            ASSERT_EQ(OpenDirectShowMovie(m.get(), wide.c_str(), &w, &h, nullptr), 0);
            auto* r = static_cast<D_CMovieRender*>(m->directShow.renderer);
            m->playRequested = 1;
            ASSERT_EQ(PlayPlatformMovie(m.get(), 0, 0), 0);
            ASSERT_TRUE(WaitForFrame(m.get()));
            if (step == Paused) {
                ASSERT_EQ(PausePlatformMovie(m.get()), 0);
            }
            if (step == MovedAfterTheEnd) {
                // Stopped at its end by the player, moved back and played again.
                ASSERT_TRUE(WaitForTheGraphsEnd(m.get(), 30000));
                UpdatePlatformMovie(m.get());
                EXPECT_EQ(m->stopped, 1);
                ASSERT_EQ(SeekPlatformMovieFrame(m.get(), 0), 0);
                m->stopped = 0;
                m->playRequested = 1;
                ASSERT_EQ(PlayPlatformMovie(m.get(), 0, 0), 0);
            }
            if (step == MovedWhilePlaying) {
                ASSERT_EQ(SeekPlatformMovieMs(m.get(), 500), 0);
            }
            if (step == MovedWhilePlaying) {
                r->newFrame.store(0);
                EXPECT_TRUE(WaitForTheGraphsEnd(m.get(), 30000));
                EXPECT_EQ(r->newFrame.load(), 1);
                UpdatePlatformMovie(m.get());
                EXPECT_EQ(m->stopped, 1);
            }
            if (step == MovedAfterTheEnd) {
                EXPECT_TRUE(WaitForTheGraphsEnd(m.get(), 30000));
            }
            ASSERT_TRUE(CloseWithin(m, 30)) << "closing the movie never returned";
        }
        ExpectNothingLeft();
    }
}

// A movie file cut off in its middle (a download that stopped, a copy that ran out of room) plays
// what it holds and ends: played once, the player sees it stopped once the graph has played its
// streams out; played in a loop, it starts over at its end, every time. Cut in a Motion JPEG
// frame, the graph moved while it ran ended again at once under Wine, and the loop stood on its
// last frame for ever. The movies are longer than the others, so that the check of the new turn's
// place comes seconds before that turn could end.
TEST_F(DirectShowMovieTest, AMovieCutOffInItsMiddleEndsAndStartsOverWhenLooped) {
    struct Case {
        const char* name;
        const char* codecs;
    };
    const Case cases[] = {
        {"mjpeg.avi", "-c:v mjpeg -q:v 2"},
        {"raw.avi", "-c:v rawvideo -pix_fmt bgr24"},
        {"pcm.avi", "-c:v mjpeg -q:v 2 -c:a pcm_s16le"},
        {"h264.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac -movflags faststart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = folder_ / (std::string("whole-") + c.name);
        const bool sound = std::strstr(c.codecs, "-c:a") != nullptr;
        ASSERT_TRUE(mftest::Ffmpeg(
            std::string("-f lavfi -i testsrc=size=64x48:rate=10:duration=6 ") +
            (sound ? "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=6 " : "") +
            c.codecs + " " + mftest::Quoted(whole)));
        const Bytes bytes = mftest::ReadAll(whole);
        const auto path = folder_ / c.name;
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size() / 2));
        }
        const std::u16string wide = path.u16string();
        for (const bool loops : {false, true}) {
            SCOPED_TRACE(loops ? "looped" : "played once");
            {
                auto m = NewRecord();
                int w = 0, h = 0;
                ASSERT_EQ(OpenDirectShowMovie(m.get(), wide.c_str(), &w, &h, nullptr), 0);
                auto* r = static_cast<D_CMovieRender*>(m->directShow.renderer);
                m->playType = loops ? 2 : 1;
                m->playRequested = 1;
                ASSERT_EQ(PlayPlatformMovie(m.get(), 0, 0), 0);
                for (int turn = 0; turn < (loops ? 2 : 1); ++turn) {
                    SCOPED_TRACE(turn);
                    ASSERT_TRUE(WaitForTheGraphsEnd(m.get(), 30000));
                    r->newFrame.store(0);
                    UpdatePlatformMovie(m.get());
                    if (!loops) {
                        EXPECT_EQ(m->stopped, 1);
                        EXPECT_EQ(IsPlatformMoviePlaying(m.get()), 0);
                        continue;
                    }
                    // Started over: back at the start, playing, and showing its frames again.
                    EXPECT_EQ(m->stopped, 0);
                    EXPECT_LT(GetPlatformMoviePositionMs(m.get()), m->stopTime / 10000);
                    EXPECT_EQ(IsPlatformMoviePlaying(m.get()), 1);
                    EXPECT_TRUE(WaitForFrame(m.get()));
                }
                ASSERT_TRUE(CloseWithin(m, 30)) << "closing the movie never returned";
            }
            ExpectNothingLeft();
        }
    }
}

// ---- The sound heard ------------------------------------------------------------------------

// The sound Wine plays is taken at ALSA, below Wine's audio driver: a child process of this test
// plays the movie with ALSA's default device written into a WAVE file (ALSA's "file" plugin over
// its null device, as the tests' usual null device but recorded), which the parent reads.
constexpr char kCaptureMovieVariable[] = "VELK_DSHOW_CAPTURE_MOVIE";

// The child: plays the movie it is given to its end and closes it.
TEST(DirectShowMovieSoundCapture, PlayTheGivenMovie) {
    const char* movie = std::getenv(kCaptureMovieVariable);
    if (movie == nullptr) GTEST_SKIP() << "run by DirectShowMovieSound.TheSoundTrackIsHeard";
    EnsureSystemApiTable();
    SystemApi.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto m = std::make_unique<MovieHandleData>();
    std::memset(m.get(), 0, sizeof(MovieHandleData));
    m->yGraph = m->uvGraph = -1;
    m->mediaFoundation.sound = -1;
    const std::u16string wide = std::filesystem::path(movie).u16string();
    int w = 0, h = 0;
    ASSERT_EQ(OpenDirectShowMovie(m.get(), wide.c_str(), &w, &h, nullptr), 0);
    ASSERT_EQ(SetPlatformMovieVolume(m.get(), 10000), 0);
    m->playRequested = 1;
    ASSERT_EQ(PlayPlatformMovie(m.get(), 0, 0), 0);
    EXPECT_TRUE(WaitForTheGraphsEnd(m.get(), 30000));
    ASSERT_TRUE(CloseWithin(m, 30));
}

// A WAVE file's samples as one channel of floats (the channels averaged), and its rate.
struct HeardSound {
    int rate = 0;
    std::vector<float> samples;
};

// ALSA's file plugin writes the WAVE header when the device opens and its lengths only when it
// closes: the data run to the end of the file whatever they say.
HeardSound ReadCapture(const Bytes& wave) {
    HeardSound heard;
    auto u16 = [&](std::size_t at) { return wave[at] | wave[at + 1] << 8; };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    };
    if (wave.size() < 12 || std::memcmp(wave.data(), "RIFF", 4) != 0) return heard;
    int tag = 0, channels = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= wave.size();) {
        const std::uint32_t size = u32(at + 4);
        if (std::memcmp(&wave[at], "fmt ", 4) == 0 && at + 24 <= wave.size()) {
            tag = u16(at + 8);
            channels = u16(at + 10);
            heard.rate = static_cast<int>(u32(at + 12));
            bits = u16(at + 22);
            if (tag == 0xFFFE && at + 34 <= wave.size()) tag = u16(at + 32);
        } else if (std::memcmp(&wave[at], "data", 4) == 0) {
            const std::size_t bytes = bits / 8 * channels;
            if (bytes == 0 || channels == 0) return heard;
            for (std::size_t f = at + 8; f + bytes <= wave.size(); f += bytes) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    const std::size_t s = f + c * bits / 8;
                    if (tag == 3 && bits == 32) {
                        float v;
                        std::memcpy(&v, &wave[s], 4);
                        sum += v;
                    } else if (bits == 16) {
                        sum += static_cast<std::int16_t>(u16(s)) / 32768.0f;
                    } else if (bits == 32) {
                        sum += static_cast<std::int32_t>(u32(s)) / 2147483648.0f;
                    }
                }
                heard.samples.push_back(sum / channels);
            }
            return heard;
        }
        at += 8 + size + (size & 1);
    }
    return heard;
}

// How the sound heard follows ffmpeg's decode of the track. ALSA's null device takes whatever it is
// given at once, so Wine's driver does not keep the sound's pace: it fills its periods with zeros
// while the sound renderer has nothing ready, and the capture holds the track in stretches with
// breaks at the periods' edges. Each 20 ms block of the capture that holds sound and no such gap
// is looked for in the decode where the sweep had the block's frequency (its zero crossings; the
// sweep is at 300 + 300 t Hz at time t), 30 ms either way: the best match's correlation, and the
// block's level over the decode's there. A block that straddles the start of a stretch can still
// match well enough while only part of it is the matched sound, so the level is judged on the
// found blocks between the tenth and the ninetieth percentile.
struct Agreement {
    int blocks = 0;   // blocks with sound and no gap
    int found = 0;    // of them, those whose best match correlates at kFoundCorrelation or more
    int covered = 0;  // 20 ms blocks of the decode that a found block matched
    double lowLevel = 0, highLevel = 0;  // the found blocks' 10th and 90th percentile levels
};
constexpr double kFoundCorrelation = 0.6;

Agreement Compare(const std::vector<float>& decode, const std::vector<float>& capture, int rate) {
    Agreement a;
    const std::ptrdiff_t block = rate / 50, reach = rate * 3 / 100;
    const std::ptrdiff_t decoded = static_cast<std::ptrdiff_t>(decode.size());
    std::vector<bool> covered(decode.size() / block + 1, false);
    std::vector<double> levels;
    for (std::ptrdiff_t at = 0; at + block <= static_cast<std::ptrdiff_t>(capture.size());
         at += block) {
        const float* b = capture.data() + at;
        int zeros = 0, longest = 0, crossings = 0;
        double level = 0;
        for (std::ptrdiff_t i = 0; i < block; ++i) {
            zeros = b[i] == 0.0f ? zeros + 1 : 0;
            longest = std::max(longest, zeros);
            level += double(b[i]) * b[i];
            if (i > 0 && (b[i] < 0) != (b[i - 1] < 0)) ++crossings;
        }
        // A tone below 1 kHz never holds 16 zero samples in a row: those are the driver's.
        if (longest >= 16 || level < 0.0025 * block) continue;
        ++a.blocks;
        const double frequency = crossings / 2.0 * rate / block;
        const auto guess = static_cast<std::ptrdiff_t>((frequency - 300) / 300 * rate);
        double best = -1, bestLevel = 0;
        std::ptrdiff_t bestAt = 0;
        for (std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, guess - reach);
             from <= guess + reach && from + block <= decoded; ++from) {
            double cross = 0, own = 0;
            for (std::ptrdiff_t i = 0; i < block; ++i) {
                cross += double(decode[from + i]) * b[i];
                own += double(decode[from + i]) * decode[from + i];
            }
            const double c = own > 0 ? cross / std::sqrt(own * level) : 0;
            if (c > best) {
                best = c;
                bestLevel = std::sqrt(level / own);
                bestAt = from;
            }
        }
        if (best < kFoundCorrelation) continue;
        ++a.found;
        levels.push_back(bestLevel);
        if (!covered[bestAt / block]) ++a.covered;
        covered[bestAt / block] = true;
    }
    if (!levels.empty()) {
        std::sort(levels.begin(), levels.end());
        a.lowLevel = levels[levels.size() / 10];
        a.highLevel = levels[levels.size() - 1 - levels.size() / 10];
    }
    return a;
}

// Every movie's sound track, as Wine plays it through the graph's sound renderer into the
// device, against ffmpeg's decode of the same track at the device's rate.
TEST(DirectShowMovieSound, TheSoundTrackIsHeard) {
    if (std::getenv(kCaptureMovieVariable) != nullptr) GTEST_SKIP() << "a child of this test";
    if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string self = velk_test::HostPathOfThisProgram();
    ASSERT_FALSE(self.empty());
    mftest::FixtureFolder folder;
    // ALSA takes its configuration path as a list split at colons, and Wine names the drive's
    // folder "c:": the folder as the host resolves it.
    const Bytes resolved =
        velk_test::HostOutput("realpath -z " + mftest::Quoted(folder.path()) + " | tr -d '\\0'");
    const std::string unixFolder(resolved.begin(), resolved.end());
    ASSERT_FALSE(unixFolder.empty());
    ASSERT_EQ(unixFolder.find(':'), std::string::npos) << unixFolder;
    for (const SoundMovieCase& c : kSoundMovies) {
        SCOPED_TRACE(c.name);
        const auto movie = folder / c.name;
        ASSERT_TRUE(MakeSoundMovie(movie, c.codecs));
        const auto capture = folder / (std::string(c.name) + ".heard.wav");
        const auto config = folder / (std::string(c.name) + ".asound.conf");
        std::ofstream(config, std::ios::binary)
            << "</usr/share/alsa/alsa.conf>\npcm.!default { type file slave.pcm \"null\" file \""
            << unixFolder << "/" << capture.filename().string() << "\" format \"wav\" }\n";
        const std::string command =
            "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX ALSA_CONFIG_PATH='" + unixFolder + "/" +
            config.filename().string() + "' " + kCaptureMovieVariable + "='" +
            velk_test::HostPath(movie) + "' wine '" + self +
            "' --gtest_filter=DirectShowMovieSoundCapture.PlayTheGivenMovie 2>&1; echo \"exit $?\"";
        const Bytes out = velk_test::HostOutput(command);
        const std::string text(out.begin(), out.end());
        ASSERT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
        const HeardSound heard = ReadCapture(mftest::ReadAll(capture));
        ASSERT_GT(heard.rate, 0) << "nothing was written to the device\n"
                                 << command << "\n"
                                 << text;
        ASSERT_FALSE(heard.samples.empty());
        const auto decodePath = folder / (std::string(c.name) + ".decode.f32");
        ASSERT_TRUE(mftest::Ffmpeg("-i " + mftest::Quoted(movie) + " -map 0:a:0 -ac 1 -ar " +
                                   std::to_string(heard.rate) + " -f f32le " +
                                   mftest::Quoted(decodePath)));
        const Bytes raw = mftest::ReadAll(decodePath);
        std::vector<float> decode(raw.size() / 4);
        std::memcpy(decode.data(), raw.data(), decode.size() * 4);
        const Agreement a = Compare(decode, heard.samples, heard.rate);
        std::printf(
            "%s: %d blocks heard at %d Hz, %d found in the decode, covering %d of its %zu;"
            " level %.2f to %.2f of the decode's (10th to 90th percentile)\n",
            c.name, a.blocks, heard.rate, a.found, a.covered, decode.size() / (heard.rate / 50),
            a.lowLevel, a.highLevel);
        // Measured under Wine 8 on a busy machine: 52 to 56 blocks heard, 73 % to 82 % of them
        // found (the others straddle the driver's breaks, which come more often the busier the
        // machine: 60 % with a sanitizer build beside it), covering 24 to 38 of the track's 100
        // blocks, at 0.98 to 1.18 of the decode's level (AAC's decoders differ the most); under
        // heavier load one AAC block in 45 matched at 1.42. A count of blocks found, not a share
        // of those heard, says the track was heard whatever the load: a wrong or silent track
        // matches none.
        EXPECT_GE(a.blocks, 20);
        EXPECT_GE(a.found, 20);
        EXPECT_GE(a.covered, 15);
        EXPECT_GE(a.lowLevel, 0.9);
        EXPECT_LE(a.highLevel, 1.3);
    }
}

// The end of a movie is where its streams end, as the graph reports it, whatever length the file
// claims: a header claiming more than the streams hold (the position then stops short of the
// claim on some systems), or no length at all (a stop of 0, which the position is always at). The
// stated stop is set here as such a file would set it. Played once, the movie plays until the
// graph's end and then stops; looped, it starts over there.
TEST_F(DirectShowMovieTest, AMovieEndsWhereItsStreamsEndWhateverLengthItsFileClaims) {
    const auto path = MakeMovie("claims.avi", "-c:v mjpeg -q:v 2");
    const std::u16string wide = path.u16string();
    const struct {
        const char* name;
        LONGLONG (*claim)(LONGLONG stop);
    } claims[] = {
        {"ten times its length", [](LONGLONG stop) { return stop * 10; }},
        {"no length", [](LONGLONG) { return LONGLONG{0}; }},
    };
    for (const auto& c : claims) {
        SCOPED_TRACE(c.name);
        for (const bool loops : {false, true}) {
            SCOPED_TRACE(loops ? "looped" : "played once");
            {
                auto m = NewRecord();
                int w = 0, h = 0;
                ASSERT_EQ(OpenDirectShowMovie(m.get(), wide.c_str(), &w, &h, nullptr), 0);
                m->stopTime = c.claim(m->stopTime);
                auto* r = static_cast<D_CMovieRender*>(m->directShow.renderer);
                m->playType = loops ? 2 : 1;
                m->playRequested = 1;
                ASSERT_EQ(PlayPlatformMovie(m.get(), 0, 0), 0);
                // Under way, it is not at its end.
                ASSERT_TRUE(WaitForFrame(m.get()));
                UpdatePlatformMovie(m.get());
                EXPECT_EQ(m->stopped, 0);
                EXPECT_EQ(IsPlatformMoviePlaying(m.get()), 1);
                ASSERT_TRUE(WaitForTheGraphsEnd(m.get(), 30000));
                UpdatePlatformMovie(m.get());
                if (loops) {
                    EXPECT_EQ(m->stopped, 0);
                    EXPECT_EQ(IsPlatformMoviePlaying(m.get()), 1);
                    EXPECT_LT(GetPlatformMoviePositionMs(m.get()), 1900);
                    r->newFrame.store(0);
                    EXPECT_TRUE(WaitForFrame(m.get()));
                } else {
                    EXPECT_EQ(m->stopped, 1);
                    EXPECT_EQ(m->playRequested, 0);
                    EXPECT_EQ(IsPlatformMoviePlaying(m.get()), 0);
                    EXPECT_GE(GetPlatformMoviePositionMs(m.get()), 1900);
                }
                ASSERT_TRUE(CloseWithin(m, 30)) << "closing the movie never returned";
            }
            ExpectNothingLeft();
        }
    }
}

}  // namespace
}  // namespace ZiDaz
#endif
