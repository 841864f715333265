// Movies that are not Ogg Theora, played through the movie handles' Media Foundation path over
// this platform's source reader into a graph, with the library's microsecond clock driven by the
// test. Files are made at test time by ffmpeg, and each drawn frame is compared with ffmpeg's own
// decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GraphTestSupport.h"
#include "Main/DxFile.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/DxMovie.h"
#include "Main/DxSound.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxFileWin.h"
#include "Main/Windows/DxMovieWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/Windows/MediaFoundationFixtures.h"
#include "platform/DShow.h"

namespace velk_graph_test {
namespace {

namespace mftest = ZiDaz::mftest;

constexpr int kWidth = 64, kHeight = 48, kFrames = 90, kRate = 30;

std::atomic<std::int64_t> gNowUs{1'000'000};
std::int64_t TestClock() {
    return gNowUs.load();
}

struct MovieCase {
    const char* name;
    const char* file;
    const char* encode;  // ffmpeg output options
    // Largest mean difference per channel allowed against ffmpeg's RGB of the same frame.
    double meanTolerance;
};

// ffmpeg turns its YUV into RGB with swscale, the library with its own integer tables (BT.601,
// studio range): the two round differently, by a level here and there, and Motion JPEG's full
// range is narrowed to studio range by the reader first. Measured, the mean difference per channel
// is 0.3 to 0.9 levels; 1.5 leaves room for that and nothing more, while the frame before or
// after differs by far more (the picture scrolls and its counter changes), and the closest of
// ffmpeg's frames must be the frame asked for.
const MovieCase kCases[] = {
    {"H.264 in MP4", "movie.mp4", "-c:v libx264 -pix_fmt yuv420p -g 30", 1.5},
    {"MPEG-4 in AVI", "movie.avi", "-c:v mpeg4 -q:v 2 -g 30", 1.5},
    {"Motion JPEG in AVI", "mjpeg.avi", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p", 1.5},
    {"WMV 1", "movie1.wmv", "-c:v wmv1 -b:v 2M -g 30", 1.5},
    {"WMV 2", "movie2.wmv", "-c:v wmv2 -b:v 2M -g 30", 1.5},
    {"MPEG-1", "movie.mpg", "-c:v mpeg1video -q:v 2 -g 15 -f mpeg", 1.5},
};

class MediaFoundationMovieTest : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        gNowUs = 1'000'000;
        SetMicrosecondClockOverride(&TestClock);
    }
    void TearDown() override {
        SetMicrosecondClockOverride(nullptr);
        GraphFixture::TearDown();
    }
    // Makes the movie: ffmpeg's test picture, 64 x 48, 30 frames a second, 3 seconds.
    bool Make(const MovieCase& c) {
        const std::string source = "-f lavfi -i testsrc=size=64x48:rate=30:duration=3 -an";
        return mftest::Ffmpeg(source + " " + c.encode + " " + mftest::Quoted(Path(c.file)));
    }
    static HandleValue MovieOf(HandleValue graph) {
        GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
        return r != nullptr && r->Image != nullptr ? r->Image->Movie : -1;
    }
    // Mean absolute difference per channel between the graph and ffmpeg's frame.
    static double MeanDifference(HandleValue graph, const mftest::Bytes& frames, int frame) {
        const MEMIMG* view = GetGraphMemImg(graph);
        const unsigned char* bgra = frames.data() + std::size_t(frame) * kWidth * kHeight * 4;
        long total = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint32_t got = MemImgPixel(*view, x, y);
                const unsigned char* want = bgra + (y * kWidth + x) * 4;
                total += std::abs(int(got & 0xFF) - want[0]) +
                         std::abs(int(got >> 8 & 0xFF) - want[1]) +
                         std::abs(int(got >> 16 & 0xFF) - want[2]);
            }
        return static_cast<double>(total) / (kWidth * kHeight * 3);
    }
    // The frame of ffmpeg's decode the graph shows: the closest one.
    static int ClosestFrame(HandleValue graph, const mftest::Bytes& frames) {
        int best = -1;
        double bestDifference = 1e9;
        for (int f = 0; f < kFrames; ++f) {
            const double d = MeanDifference(graph, frames, f);
            if (d < bestDifference) {
                bestDifference = d;
                best = f;
            }
        }
        return best;
    }
    void Draw(HandleValue graph) { ASSERT_EQ(PutGraph(0, 0, graph, 0), 0); }
    // Writes the case's movie, decodes it with ffmpeg into *theirs, one BGRA picture a frame, and
    // loads it as a movie graph into *graph.
    void LoadMovie(const MovieCase& c, mftest::Bytes* theirs, HandleValue* graph) {
        ASSERT_TRUE(Make(c)) << "ffmpeg could not write the fixture";
        *theirs = mftest::FfmpegFrames(Path(c.file), Path("frames.raw"), "bgra");
        ASSERT_EQ(theirs->size(), std::size_t(kFrames) * kWidth * kHeight * 4);
        const std::u16string wide = Wide(Path(c.file));
        *graph = LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0);
        ASSERT_GE(*graph, 0);
    }
};

TEST_F(MediaFoundationMovieTest, EveryFormatPlaysEveryFrameAndSeeksToTheFrame) {
    StartSoftware(32);
    for (const MovieCase& c : kCases) {
        SCOPED_TRACE(c.name);
        mftest::Bytes theirs;
        HandleValue graph = -1;
        ASSERT_NO_FATAL_FAILURE(LoadMovie(c, &theirs, &graph));
        const HandleValue movie = MovieOf(graph);
        MovieHandleData* m = LookupMovieHandle(movie);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->isTheora, 0);
        ASSERT_NE(m->mediaFoundation.reader, nullptr);
        int w = 0, h = 0;
        GetGraphSize(graph, &w, &h);
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
        EXPECT_EQ(GetGraphMovieFrameCount(graph), kFrames);
        EXPECT_EQ(GetGraphMovieFrameTime(graph), 33333);

        // Played from the start on the clock, frame by frame: every frame is the one the clock
        // asks for, the last two included (they come out of the decoder only when it is drained).
        gNowUs = 5'000'000;
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
        for (int f = 0; f < kFrames; ++f) {
            gNowUs = 5'000'000 + (std::int64_t{f} * 1'000'000 + 500'000) / kRate;
            Draw(graph);
            if (f % 11 == 0 || f >= kFrames - 3) {
                SCOPED_TRACE(f);
                EXPECT_EQ(ClosestFrame(graph, theirs), f);
                EXPECT_LE(MeanDifference(graph, theirs, f), c.meanTolerance);
            }
        }
        // Past the end the last frame stays, and the movie ends.
        gNowUs = 5'000'000 + 4'000'000;
        Draw(graph);
        EXPECT_EQ(ClosestFrame(graph, theirs), kFrames - 1);
        EXPECT_EQ(IsGraphMoviePlaying(graph), 0);

        // Seeks land on the exact frame, key frame or not, forward and back.
        for (const int frame : {45, 7, 89, 31}) {
            SCOPED_TRACE(frame);
            const int ms = (frame * 1000 + kRate - 1) / kRate;
            ASSERT_EQ(SeekGraphMovie(graph, ms), 0);
            Draw(graph);
            EXPECT_EQ(ClosestFrame(graph, theirs), frame);
            EXPECT_LE(MeanDifference(graph, theirs, frame), c.meanTolerance);
            EXPECT_EQ(GetGraphMoviePosition(graph), frame * 1000 / kRate);
        }
        EXPECT_EQ(SeekGraphMovie(graph, 3000), -1);  // at the end: no frame there
        DeleteHandle(graph);
    }
}

// Drawn once every two of its frames (a 60 fps movie in a game that draws 30 times a second), the
// movie shows the frame its clock asks for at each draw: both frames due are advanced, not one, or
// it would judder a frame behind and then jump three.
TEST_F(MediaFoundationMovieTest, DrawnEverySecondFrameTheMovieKeepsToItsClock) {
    StartSoftware(32);
    mftest::Bytes theirs;
    HandleValue graph = -1;
    ASSERT_NO_FATAL_FAILURE(LoadMovie(kCases[0], &theirs, &graph));
    gNowUs = 5'000'000;
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    for (int f = 0; f < kFrames; f += 2) {
        gNowUs = 5'000'000 + (std::int64_t{f} * 1'000'000 + 500'000) / kRate;
        Draw(graph);
        SCOPED_TRACE(f);
        EXPECT_EQ(ClosestFrame(graph, theirs), f);
    }
    DeleteHandle(graph);
}

// A looping movie turns from its last frame to its first: the draw at the turn shows frame 0, not
// the last frame again, and the passes after it run frame by frame as the first did.
TEST_F(MediaFoundationMovieTest, ALoopingMovieShowsItsFirstFrameAtEveryTurn) {
    StartSoftware(32);
    mftest::Bytes theirs;
    HandleValue graph = -1;
    ASSERT_NO_FATAL_FAILURE(LoadMovie(kCases[0], &theirs, &graph));
    gNowUs = 5'000'000;
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_LOOP, 0), 0);
    // Every frame near each turn, and a few in between.
    for (int f = 0; f < 3 * kFrames; ++f) {
        const int shown = f % kFrames;
        if (!(shown <= 2 || shown >= kFrames - 2 || shown % 17 == 0)) continue;
        gNowUs = 5'000'000 + (std::int64_t{f} * 1'000'000 + 500'000) / kRate;
        Draw(graph);
        SCOPED_TRACE(f);
        EXPECT_EQ(ClosestFrame(graph, theirs), shown);
        EXPECT_LE(MeanDifference(graph, theirs, shown), kCases[0].meanTolerance);
    }
    EXPECT_EQ(IsGraphMoviePlaying(graph), 1);
    DeleteHandle(graph);
}

TEST_F(MediaFoundationMovieTest, SoundTrackLoadsAsItsOwnSoundThroughMediaFoundation) {
    StartSoftware(32);
    ASSERT_TRUE(
        mftest::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=30:duration=3 -f lavfi -i "
                       "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 "
                       "-pix_fmt yuv420p -c:a aac -shortest " +
                       mftest::Quoted(Path("sound.mp4"))));
    const std::u16string wide = Wide(Path("sound.mp4"));
    const HandleValue graph = LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0);
    ASSERT_GE(graph, 0);
    MovieHandleData* m = LookupMovieHandle(MovieOf(graph));
    ASSERT_NE(m, nullptr);
    ASSERT_GE(m->mediaFoundation.sound, 0);
    EXPECT_EQ(m->mediaFoundation.soundFrequency, 48000);
    EXPECT_NEAR(m->mediaFoundation.soundLength, 3000, 50);
    EXPECT_EQ(GetGraphMovieFrameCount(graph), kFrames);
    DeleteHandle(graph);
}

TEST_F(MediaFoundationMovieTest, DamagedMovieFilesAreRefused) {
    StartSoftware(32);
    ASSERT_TRUE(Make(kCases[0]));
    const mftest::Bytes whole = mftest::ReadAll(Path(kCases[0].file));
    const struct {
        const char* name;
        mftest::Bytes bytes;
    } cases[] = {
        {"first bytes only", mftest::Bytes(whole.begin(), whole.begin() + 200)},
        {"zeros", mftest::Bytes(4096, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velk_test::WriteBytes(Path("bad.mp4"), c.bytes);
        const std::u16string wide = Wide(Path("bad.mp4"));
        EXPECT_EQ(LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0), -1);
    }
}

// A movie file cut off in the middle (a download that stopped, a copy that ran out of room) opens
// as far as its header tells, or is refused; opened, it plays what it holds and then ends as a
// whole movie ends: the graph reads as no longer playing, and the draws after the cut neither hang
// nor fail.
TEST_F(MediaFoundationMovieTest, AMovieCutOffInTheMiddlePlaysWhatItHoldsAndEnds) {
    StartSoftware(32);
    for (const MovieCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Make(c)) << "ffmpeg could not write the fixture";
        const mftest::Bytes whole = mftest::ReadAll(Path(c.file));
        const std::string cutName = std::string("cut") + std::strrchr(c.file, '.');
        velk_test::WriteBytes(Path(cutName),
                              mftest::Bytes(whole.begin(), whole.begin() + whole.size() / 2));
        const std::u16string wide = Wide(Path(cutName));
        const HandleValue graph = LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0);
        if (graph < 0) continue;  // refused at the open: the caller's report says so
        gNowUs = 5'000'000;
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
        int drawn = 0;
        for (; drawn < 2 * kFrames && IsGraphMoviePlaying(graph) == 1; ++drawn) {
            gNowUs = 5'000'000 + (std::int64_t{drawn} * 1'000'000 + 500'000) / kRate;
            Draw(graph);
        }
        EXPECT_EQ(IsGraphMoviePlaying(graph), 0);
        EXPECT_GT(drawn, kFrames / 4);  // what the first half holds was played
        EXPECT_LE(drawn, kFrames);
        DeleteHandle(graph);
    }
}

// An AVI written to a pipe has no frame count in its header and no index: the length the reader
// gives is an estimate from the bit rate, here many times the frames the file holds. The movie is
// as long as its frames: played once, it ends after its last frame (and then reads the frames it
// holds as its frame count); looped, it starts over there, not after the estimated length.
TEST_F(MediaFoundationMovieTest, AMovieWhoseLengthIsOverstatedEndsAfterItsLastFrame) {
    StartSoftware(32);
    const struct {
        const char* name;
        const char* encode;
    } cases[] = {
        {"MPEG-4", "-c:v mpeg4 -q:v 2"},
        {"Motion JPEG", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = Path("piped.avi");
        ASSERT_EQ(velk_test::HostSystem(std::string("ffmpeg -nostdin -v error -y -f lavfi -i "
                                                    "testsrc=size=64x48:rate=30:duration=3 -an ") +
                                        c.encode + " -f avi pipe:1 2>/dev/null > " +
                                        mftest::Quoted(path)),
                  0);
        const mftest::Bytes theirs = mftest::FfmpegFrames(path, Path("frames.raw"), "bgra");
        ASSERT_EQ(theirs.size(), std::size_t(kFrames) * kWidth * kHeight * 4);
        const std::u16string wide = Wide(path);
        for (const bool loops : {false, true}) {
            SCOPED_TRACE(loops ? "looped" : "played once");
            const HandleValue graph = LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0);
            ASSERT_GE(graph, 0);
            gNowUs = 5'000'000;
            ASSERT_EQ(PlayGraphMovie(graph, loops ? DX_PLAYTYPE_LOOP : DX_PLAYTYPE_BACK, 0), 0);
            int drawn = 0;
            for (; drawn < kFrames + 10; ++drawn) {
                gNowUs = 5'000'000 + (std::int64_t{drawn} * 1'000'000 + 500'000) / kRate;
                Draw(graph);
                if (!loops && IsGraphMoviePlaying(graph) == 0) break;
            }
            if (loops) {
                // The draw for frame kFrames + 9 shows frame 9 of the second turn. A file
                // without an index is moved to a frame by an estimate too: the turn may land a
                // frame early.
                EXPECT_EQ(IsGraphMoviePlaying(graph), 1);
                EXPECT_NEAR(ClosestFrame(graph, theirs), 9, 1);
            } else {
                EXPECT_EQ(IsGraphMoviePlaying(graph), 0);
                EXPECT_LE(drawn, kFrames + 3);
                EXPECT_EQ(ClosestFrame(graph, theirs), kFrames - 1);
                EXPECT_EQ(GetGraphMovieFrameCount(graph), kFrames);
            }
            DeleteHandle(graph);
        }
    }
}

// A movie written to a pipe in a container whose length stands in a header written first (ASF)
// states no length at all, and one cut off on top of that holds fewer frames still. Such a
// movie is played, not refused: every frame it holds is shown on its clock, and it ends (a game
// that waits for its end goes on) or starts over at its real end. Its frame count reads what it
// has reached until then, and its frames from there; its position, the frame shown. The sound
// track of such a file has no stated length either and holds the end no longer than it sounds.
TEST_F(MediaFoundationMovieTest, AMovieOfUnknownLengthPlaysWhatItHoldsAndEndsAtItsEnd) {
    StartSoftware(32);
    const struct {
        const char* name;
        const char* file;
        const char* encode;
        bool sound;
        bool cut;
    } cases[] = {
        {"WMV 1", "piped1.wmv", "-c:v wmv1 -b:v 2M -g 30 -f asf", false, false},
        {"WMV 2", "piped2.wmv", "-c:v wmv2 -b:v 2M -g 30 -f asf", false, false},
        {"WMV 2 with sound", "sound.wmv", "-c:v wmv2 -b:v 2M -g 30 -c:a wmav2 -f asf", true, false},
        {"WMV 2 cut off", "cut.wmv", "-c:v wmv2 -b:v 2M -g 30 -f asf", false, true},
    };
    // The sound's end is read from the movie clock, not from a device playing in real time.
    SetMovieClock(&TestClock);
    const std::size_t frameBytes = std::size_t(kWidth) * kHeight * 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = Path(c.file);
        const std::string sound =
            c.sound ? " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3" : " -an";
        ASSERT_EQ(velk_test::HostSystem("ffmpeg -nostdin -v error -y -f lavfi -i "
                                        "testsrc=size=64x48:rate=30:duration=3" +
                                        sound + " " + c.encode + " pipe:1 2>/dev/null > " +
                                        mftest::Quoted(path)),
                  0);
        if (c.cut) {
            const mftest::Bytes whole = mftest::ReadAll(path);
            velk_test::WriteBytes(path,
                                  mftest::Bytes(whole.begin(), whole.begin() + whole.size() / 2));
        }
        // Each frame the file holds, once: ASF starts the picture a few milliseconds after the
        // sound, and ffmpeg would fill that gap with a copy of the first frame.
        ASSERT_TRUE(mftest::Ffmpeg("-i " + mftest::Quoted(path) +
                                   " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgra " +
                                   mftest::Quoted(Path("frames.raw"))));
        const mftest::Bytes theirs = mftest::ReadAll(Path("frames.raw"));
        const int held = static_cast<int>(theirs.size() / frameBytes);
        ASSERT_GT(held, c.cut ? 10 : kFrames - 1);
        auto closest = [&](HandleValue graph) {
            int best = -1;
            double bestDifference = 1e9;
            for (int f = 0; f < held; ++f) {
                const double d = MeanDifference(graph, theirs, f);
                if (d < bestDifference) bestDifference = d, best = f;
            }
            return best;
        };
        // The frame a cut runs through is only part of a frame: the decoder may make something
        // of it or drop it. Every whole frame is shown.
        const int whole = c.cut ? held - 1 : held;
        const std::u16string wide = Wide(path);
        for (const bool loops : {false, true}) {
            SCOPED_TRACE(loops ? "looped" : "played once");
            const HandleValue graph = LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0);
            ASSERT_GE(graph, 0);
            EXPECT_GE(GetGraphMovieFrameCount(graph), 1);
            EXPECT_LE(GetGraphMovieFrameCount(graph), held);
            if (c.sound) {
                // The track is as long as it sounds, not the length the file does not state.
                const MovieHandleData* m = LookupMovieHandle(MovieOf(graph));
                ASSERT_NE(m, nullptr);
                ASSERT_GE(m->mediaFoundation.sound, 0);
                EXPECT_NEAR(m->mediaFoundation.soundLength, 3000, 50);
            }
            gNowUs = 5'000'000;
            ASSERT_EQ(PlayGraphMovie(graph, loops ? DX_PLAYTYPE_LOOP : DX_PLAYTYPE_BACK, 0), 0);
            int drawn = 0;
            for (; drawn < held + 10; ++drawn) {
                gNowUs = 5'000'000 + (std::int64_t{drawn} * 1'000'000 + 500'000) / kRate;
                Draw(graph);
                if (!loops && IsGraphMoviePlaying(graph) == 0) break;
                if (drawn < whole) {
                    SCOPED_TRACE(drawn);
                    EXPECT_EQ(closest(graph), drawn);
                    EXPECT_LE(GetGraphMovieFrameCount(graph), held);
                    EXPECT_EQ(GetGraphMoviePosition(graph), drawn * 1000 / kRate);
                }
            }
            const int count = GetGraphMovieFrameCount(graph);
            EXPECT_GE(count, whole);
            EXPECT_LE(count, held);
            if (loops) {
                // The last draw, for frame held + 9, is in the second turn. A file without an
                // index is moved to a frame by an estimate: the turn may land a frame early.
                EXPECT_EQ(IsGraphMoviePlaying(graph), 1);
                EXPECT_NEAR(closest(graph), held + 9 - count, 1);
            } else {
                EXPECT_EQ(IsGraphMoviePlaying(graph), 0);
                EXPECT_LE(drawn, count + 3);
                // The part of a frame cut through is drawn over the frame before it.
                EXPECT_GE(closest(graph), whole - 1);
                EXPECT_LE(closest(graph), count - 1);
                EXPECT_EQ(GetGraphMoviePosition(graph), (count - 1) * 1000 / kRate);
            }
            DeleteHandle(graph);
        }
    }
    SetMovieClock(nullptr);
}

// A file inside an archive reaches the system's players as a copy in the temporary folder. A copy
// that the reader opens but the player then refuses (here a picture wider than any it takes) fails
// the open, and every copy made on the way is deleted: none may stay behind at each try.
// The "archive" here is a file table that serves one path no file on disk has.
std::u16string gPackedPath, gRealPath;
StreamValue OpenPacked(const char16_t* path, int cache, int block, int async) {
    const char16_t* real = gPackedPath == path ? gRealPath.c_str() : path;
    return GetPlainStreamFunctions()->Open(real, cache, block, async);
}

TEST_F(MediaFoundationMovieTest, AFailedOpenLeavesNoCopyOfAnArchivedFileBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "the temporary folder is moved through TMPDIR";
#else
    StartSoftware(32);
    ASSERT_TRUE(mftest::Ffmpeg(
        "-f lavfi -i color=size=16400x2:rate=1:duration=1 -c:v rawvideo -pix_fmt yuv420p " +
        mftest::Quoted(Path("wide.avi"))));
    const std::filesystem::path temp = Path("temp");
    std::filesystem::create_directories(temp);
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string keptTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.c_str(), 1);
    gRealPath = Wide(Path("wide.avi"));
    gPackedPath = Wide(Path("packed/opening.mp4"));
    StreamFunctionTable packed = *GetPlainStreamFunctions();
    packed.Open = OpenPacked;
    packed.IsArchived = [](StreamValue) { return 1; };
    InstallStreamFunctions(&packed);

    EXPECT_EQ(LoadGraphFromImageFileWide(gPackedPath.c_str(), 1, 0, 0), -1);

    InstallStreamFunctions(nullptr);
    if (oldTemp) {
        setenv("TMPDIR", keptTemp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " file(s) left, the first " << left[0];
#endif
}

// An archived movie that opens plays from its copy, pictures and track alike, and the copy goes
// with the movie's handle.
TEST_F(MediaFoundationMovieTest, AnArchivedMoviePlaysFromItsCopyAndTheCopyGoesWithIt) {
#ifdef _WIN32
    GTEST_SKIP() << "the temporary folder is moved through TMPDIR";
#else
    StartSoftware(32);
    ASSERT_TRUE(
        mftest::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=30:duration=3 -f lavfi -i "
                       "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 "
                       "-pix_fmt yuv420p -g 30 -c:a aac -shortest " +
                       mftest::Quoted(Path("sound.mp4"))));
    const mftest::Bytes theirs =
        mftest::FfmpegFrames(Path("sound.mp4"), Path("frames.raw"), "bgra");
    ASSERT_EQ(theirs.size(), std::size_t(kFrames) * kWidth * kHeight * 4);
    const std::filesystem::path temp = Path("temp");
    std::filesystem::create_directories(temp);
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string keptTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.c_str(), 1);
    gRealPath = Wide(Path("sound.mp4"));
    gPackedPath = Wide(Path("packed/opening.mp4"));
    StreamFunctionTable packed = *GetPlainStreamFunctions();
    packed.Open = OpenPacked;
    packed.IsArchived = [](StreamValue) { return 1; };
    InstallStreamFunctions(&packed);
    const HandleValue graph = LoadGraphFromImageFileWide(gPackedPath.c_str(), 1, 0, 0);
    InstallStreamFunctions(nullptr);
    auto copies = [&temp] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp))
            names.push_back(entry.path().filename().string());
        return names;
    };
    ASSERT_GE(graph, 0);
    MovieHandleData* m = LookupMovieHandle(MovieOf(graph));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->temporaryCopy, 1);
    EXPECT_EQ(copies().size(), 1u);
    ASSERT_GE(m->mediaFoundation.sound, 0);
    EXPECT_EQ(m->mediaFoundation.soundFrequency, 48000);
    EXPECT_NEAR(m->mediaFoundation.soundLength, 3000, 50);
    gNowUs = 5'000'000;
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    for (const int f : {0, 44, 89}) {
        SCOPED_TRACE(f);
        gNowUs = 5'000'000 + (std::int64_t{f} * 1'000'000 + 500'000) / kRate;
        Draw(graph);
        EXPECT_EQ(ClosestFrame(graph, theirs), f);
    }
    DeleteHandle(graph);
    if (oldTemp) {
        setenv("TMPDIR", keptTemp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    const std::vector<std::string> left = copies();
    EXPECT_TRUE(left.empty()) << left.size() << " file(s) left, the first " << left[0];
#endif
}

// Windows will not delete a file that is still open. So that the same holds here, deletion of a
// file in the test's temporary folder is refused while any descriptor of this process points at
// it; an archived movie's copy must then be let go by everything that read it (the reader, the
// sound track and whatever the track read through) before the copy is deleted, whatever state the
// movie was closed in.
std::filesystem::path gHeldFolder;
BOOL (*gPlainDeleteFileW)(LPCWSTR) = nullptr;
// The descriptors of this process open on `file`, or on any file in `folder` when `file` is empty.
int DescriptorsInto(const std::filesystem::path& folder, const std::string& file = "") {
    int held = 0;
    const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.compare(0, prefix.size(), prefix) != 0) continue;
        if (file.empty() || target == prefix + file) ++held;
    }
    return held;
}
BOOL RefuseOpenFiles(LPCWSTR path) {
    std::string name;
    for (const char16_t* p = path; *p != 0; ++p) name += *p == u'\\' ? '/' : static_cast<char>(*p);
    const std::filesystem::path file(name);
    if (file.has_filename() && DescriptorsInto(gHeldFolder, file.filename().string()) > 0)
        return FALSE;
    return gPlainDeleteFileW(path);
}

TEST_F(MediaFoundationMovieTest, AnArchivedMoviesCopyIsLetGoAndDeletedInEveryState) {
#ifdef _WIN32
    GTEST_SKIP() << "the temporary folder is moved through TMPDIR";
#else
    StartSoftware(32);
    ASSERT_TRUE(
        mftest::Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=30:duration=3 -f lavfi -i "
                       "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 "
                       "-pix_fmt yuv420p -g 30 -c:a aac -shortest " +
                       mftest::Quoted(Path("sound.mp4"))));
    const std::filesystem::path temp = Path("temp");
    std::filesystem::create_directories(temp);
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string keptTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.c_str(), 1);
    EnsureSystemApiTable();
    ASSERT_TRUE(SystemApi.wideCalls);
    gHeldFolder = temp;
    gPlainDeleteFileW = SystemApi.DeleteFileW;
    SystemApi.DeleteFileW = &RefuseOpenFiles;
    gRealPath = Wide(Path("sound.mp4"));
    gPackedPath = Wide(Path("packed/opening.mp4"));
    StreamFunctionTable packed = *GetPlainStreamFunctions();
    packed.Open = OpenPacked;
    packed.IsArchived = [](StreamValue) { return 1; };
    InstallStreamFunctions(&packed);
    const struct {
        const char* state;
        bool play;
        std::int64_t drawnAtUs;  // after the start of play
    } cases[] = {
        {"never played", false, 0},
        {"playing", true, 1'500'000},
        {"after the end", true, 4'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        gNowUs = 5'000'000;
        const HandleValue graph = LoadGraphFromImageFileWide(gPackedPath.c_str(), 1, 0, 0);
        ASSERT_GE(graph, 0);
        MovieHandleData* m = LookupMovieHandle(MovieOf(graph));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->temporaryCopy, 1);
        ASSERT_GE(m->mediaFoundation.sound, 0);
        if (c.play) {
            ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
            Draw(graph);
            gNowUs = 5'000'000 + c.drawnAtUs;
            Draw(graph);
            Draw(graph);
        }
        DeleteHandle(graph);
        EXPECT_EQ(DescriptorsInto(temp), 0);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(temp)) {
            left.push_back(entry.path().filename().string());
            std::filesystem::remove(entry.path());
        }
        EXPECT_TRUE(left.empty()) << left.size() << " file(s) left, the first " << left[0];
    }
    InstallStreamFunctions(nullptr);
    SystemApi.DeleteFileW = gPlainDeleteFileW;
    if (oldTemp) {
        setenv("TMPDIR", keptTemp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
#endif
}

// A graph that opens the file it is asked to render and then fails, keeping the file open until
// it is released, as a source filter that took the file but found no way to play it does.
struct FailingGraph final : IGraphBuilder {
    ULONG references = 1;
    FILE* held = nullptr;
    HRESULT QueryInterface(REFIID, void** object) override {
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        if (--references > 0) return references;
        if (held != nullptr) std::fclose(held);
        delete this;
        return 0;
    }
    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return S_OK; }
    HRESULT RemoveFilter(IBaseFilter*) override { return S_OK; }
    HRESULT EnumFilters(IEnumFilters**) override { return E_FAIL; }
    HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_FAIL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_FAIL; }
    HRESULT Reconnect(IPin*) override { return E_FAIL; }
    HRESULT Disconnect(IPin*) override { return E_FAIL; }
    HRESULT SetDefaultSyncSource() override { return S_OK; }
    HRESULT Connect(IPin*, IPin*) override { return E_FAIL; }
    HRESULT Render(IPin*) override { return E_FAIL; }
    HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
        std::string narrow;
        for (const char16_t* p = file; *p != 0; ++p)
            narrow += *p == u'\\' ? '/' : static_cast<char>(*p);
        held = std::fopen(narrow.c_str(), "rb");
        EXPECT_NE(held, nullptr) << narrow;
        return E_FAIL;
    }
    HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_FAIL; }
    HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
    HRESULT Abort() override { return S_OK; }
    HRESULT ShouldOperationContinue() override { return S_OK; }
};
HRESULT CreateFailingGraph(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
    *object = static_cast<IGraphBuilder*>(new FailingGraph);
    return S_OK;
}

// The system's graph player that takes an archived movie's copy and then cannot render it fails
// the open, and the copy goes once the graph has let it go.
TEST_F(MediaFoundationMovieTest, AGraphThatCannotRenderAnArchivedCopyLeavesNoCopyBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "the temporary folder is moved through TMPDIR";
#else
    velk_test::WriteBytes(Path("movie.avi"), mftest::Bytes(4096, 7));
    const std::filesystem::path temp = Path("temp");
    std::filesystem::create_directories(temp);
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string keptTemp = oldTemp ? oldTemp : "";
    setenv("TMPDIR", temp.c_str(), 1);
    EnsureSystemApiTable();
    ASSERT_TRUE(SystemApi.wideCalls);
    gHeldFolder = temp;
    gPlainDeleteFileW = SystemApi.DeleteFileW;
    SystemApi.DeleteFileW = &RefuseOpenFiles;
    const auto plainCreate = SystemApi.CoCreateInstance;
    SystemApi.CoCreateInstance = &CreateFailingGraph;
    gRealPath = Wide(Path("movie.avi"));
    gPackedPath = Wide(Path("packed/opening.avi"));
    StreamFunctionTable packed = *GetPlainStreamFunctions();
    packed.Open = OpenPacked;
    packed.IsArchived = [](StreamValue) { return 1; };
    InstallStreamFunctions(&packed);

    MovieHandleData m;
    std::memset(&m, 0, sizeof m);
    m.yGraph = m.uvGraph = -1;
    m.mediaFoundation.sound = -1;
    int w = 0, h = 0;
    EXPECT_EQ(OpenDirectShowMovie(&m, gPackedPath.c_str(), &w, &h, nullptr), -1);
    EXPECT_EQ(m.temporaryCopy, 0);

    InstallStreamFunctions(nullptr);
    SystemApi.CoCreateInstance = plainCreate;
    SystemApi.DeleteFileW = gPlainDeleteFileW;
    if (oldTemp) {
        setenv("TMPDIR", keptTemp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(DescriptorsInto(temp), 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " file(s) left, the first " << left[0];
#endif
}

// A movie whose width or height is odd (MPEG-4 allows any size) has a chroma sample for its last
// column and row, and its decoded planes come without padding. Each pixel of the first frame is
// held against ffmpeg's own decode of the planes, turned into colour by the BT.601 studio-range
// arithmetic with the chroma sample that covers the pixel: the library's integer tables round
// otherwise by 1 step (measured), a tolerance of 2. A picture read with the wrong plane sizes comes
// out sheared or with its colours a row off, by up to 255 steps. (ffmpeg's own RGB is no oracle
// here: it blends neighbouring chroma rows of an odd-height picture.)
TEST_F(MediaFoundationMovieTest, AMovieOfOddWidthOrHeightShowsEachPixelInItsOwnColour) {
    StartSoftware(32);
    const struct { int w, h; } sizes[] = {{63, 48}, {64, 47}, {33, 31}};
    for (const auto& size : sizes) {
        const std::string name = std::to_string(size.w) + "x" + std::to_string(size.h);
        SCOPED_TRACE(name);
        const std::string file = "odd" + name + ".avi";
        ASSERT_TRUE(mftest::Ffmpeg("-f lavfi -i testsrc=size=" + name +
                                   ":rate=30:duration=1 -an -c:v mpeg4 -q:v 2 " +
                                   mftest::Quoted(Path(file))));
        const int cw = (size.w + 1) / 2, ch = (size.h + 1) / 2;
        const mftest::Bytes planes =
            mftest::FfmpegFrames(Path(file), Path("planes.raw"), "yuv420p");
        ASSERT_GE(planes.size(), std::size_t(size.w) * size.h + 2 * std::size_t(cw) * ch);
        const unsigned char* yPlane = planes.data();
        const unsigned char* uPlane = yPlane + size.w * size.h;
        const unsigned char* vPlane = uPlane + cw * ch;

        const std::u16string wide = Wide(Path(file));
        const HandleValue graph = LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0);
        ASSERT_GE(graph, 0);
        int w = 0, h = 0;
        GetGraphSize(graph, &w, &h);
        ASSERT_EQ(w, size.w);
        ASSERT_EQ(h, size.h);
        gNowUs = 5'000'000;
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
        gNowUs = 5'000'000 + 500'000 / kRate;
        Draw(graph);
        const MEMIMG* view = GetGraphMemImg(graph);
        int worst = 0, worstX = 0, worstY = 0;
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x) {
                const double l = 1.164 * (yPlane[y * size.w + x] - 16);
                const double u = uPlane[y / 2 * cw + x / 2] - 128.0;
                const double v = vPlane[y / 2 * cw + x / 2] - 128.0;
                const double want[3] = {l + 2.018 * u, l - 0.391 * u - 0.813 * v, l + 1.596 * v};
                const std::uint32_t got = MemImgPixel(*view, x, y);
                for (int c = 0; c < 3; ++c) {
                    const int expected = std::clamp(static_cast<int>(std::lround(want[c])), 0, 255);
                    const int d = std::abs(static_cast<int>(got >> (8 * c) & 0xFF) - expected);
                    if (d > worst) {
                        worst = d;
                        worstX = x;
                        worstY = y;
                    }
                }
            }
        EXPECT_LE(worst, 2) << "at (" << worstX << ", " << worstY << ")";
        DeleteHandle(graph);
    }
}

}  // namespace
}  // namespace velk_graph_test
namespace velk_graph_test {
namespace {

// On the movie's clock: a paused movie holds its frame and its position, a play resumes from that
// frame, a rate of 2 runs two frames for every one of the clock, and a seek while it plays goes on
// from the frame sought. Times fall in the middle of frames, away from the edges the clock's
// whole microseconds round.
TEST_F(MediaFoundationMovieTest, APausedMovieHoldsItsFrameAndGoesOnAtTheRateAskedFromWhereItWas) {
    StartSoftware(32);
    mftest::Bytes theirs;
    HandleValue graph = -1;
    ASSERT_NO_FATAL_FAILURE(LoadMovie(kCases[0], &theirs, &graph));
    auto at = [](std::int64_t base, double frame) {
        return base + static_cast<std::int64_t>(frame * 1'000'000 / kRate);
    };
    gNowUs = 5'000'000;
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    gNowUs = at(5'000'000, 10.5);
    Draw(graph);
    EXPECT_EQ(ClosestFrame(graph, theirs), 10) << "play";
    ASSERT_EQ(PauseGraphMovie(graph, 0), 0);
    EXPECT_EQ(IsGraphMoviePlaying(graph), 0);
    gNowUs = at(5'000'000, 40.5);
    Draw(graph);
    EXPECT_EQ(ClosestFrame(graph, theirs), 10) << "paused";
    EXPECT_EQ(GetGraphMoviePosition(graph), 333);
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    gNowUs = at(5'000'000, 40.5 + 5.5);
    Draw(graph);
    EXPECT_EQ(ClosestFrame(graph, theirs), 15) << "resumed";
    ASSERT_EQ(SetGraphMoviePlaybackRate(graph, 2.0), 0);
    gNowUs = at(5'000'000, 40.5 + 5.5 + 5);
    Draw(graph);
    EXPECT_EQ(ClosestFrame(graph, theirs), 25) << "rate 2";
    ASSERT_EQ(SetGraphMoviePlaybackRate(graph, 1.0), 0);
    ASSERT_EQ(SeekGraphMovie(graph, 2000), 0);
    Draw(graph);
    EXPECT_EQ(ClosestFrame(graph, theirs), 60) << "seek while playing";
    gNowUs = at(5'000'000, 40.5 + 5.5 + 5 + 3);
    Draw(graph);
    EXPECT_EQ(ClosestFrame(graph, theirs), 63) << "after seek";
    EXPECT_EQ(IsGraphMoviePlaying(graph), 1);
    DeleteHandle(graph);
}
}  // namespace
}  // namespace velk_graph_test
