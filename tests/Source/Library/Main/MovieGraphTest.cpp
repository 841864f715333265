// Movie handles and movie graphs: Ogg Theora movies written at test time by our movie writer,
// loaded through the graph loader, with the library's microsecond clock driven by the test. The
// pixels a drawn graph shows are compared with a separate decoder's frame of the number the clock
// asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "GraphTestSupport.h"
#include "LoadThreadWatch.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/DxModel.h"
#include "Main/DxMovie.h"
#include "Main/DxSound.h"
#include "Main/DxUseCLibOgg.h"
#include "Main/Windows/DxClock.h"
#include "ModelTestSupport.h"
#include "platform/Modules.h"
#include "tools/movie/MovieWriter.h"

namespace velk_graph_test {
namespace {

using velk::movie::Bytes;
using velk::movie::MovieSpec;

std::atomic<std::int64_t> gNowUs{1'000'000};
std::int64_t TestClock() {
    return gNowUs.load();
}

// The frame the clock should show after `elapsed` microseconds of play at `rate`, worked out
// apart from the library: 16.16 fixed-point rate and frame rate, the rate window counting as 1.
int ExpectedFrame(std::int64_t elapsed, double rate, double fps) {
    __int128 e = elapsed;
    if (rate < 0.999999999 || rate > 1.0000000001)
        e = e * static_cast<std::int64_t>(rate * 65536.0) / 65536;
    return static_cast<int>(e * static_cast<std::int64_t>(fps * 65536.0) / 65536000000LL);
}

class MovieGraphTest : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        gNowUs = 1'000'000;
        SetMicrosecondClockOverride(&TestClock);
    }
    void TearDown() override {
        SetMovieClock(nullptr);
        SetMicrosecondClockOverride(nullptr);
        GraphFixture::TearDown();
    }

    // Writes the movie and loads it as a graph.
    HandleValue LoadMovie(const MovieSpec& spec, const std::string& name, Bytes* bytes = nullptr) {
        Bytes file = velk::movie::WriteTheoraMovie(spec);
        velk_test::WriteBytes(Path(name), file);
        if (bytes) *bytes = file;
        const std::u16string wide = Wide(Path(name));
        return LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0);
    }
    static HandleValue MovieOf(HandleValue graph) {
        GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
        return r != nullptr && r->Image != nullptr ? r->Image->Movie : -1;
    }
    static MovieHandleData* RecordOf(HandleValue graph) {
        return LookupMovieHandle(MovieOf(graph));
    }
    static void Draw(HandleValue graph) { ASSERT_EQ(PutGraph(0, 0, graph, 0), 0); }
    void At(std::int64_t us) { gNowUs = us; }

    // The graph's pixels (low 24 bits) against a separate decoder's XRGB frame.
    static int DifferencesFromFrame(HandleValue graph, const Bytes& file, int frame) {
        MemoryStream* stream = CreateMemoryStream(file.data(), file.size());
        TheoraMovieDecoder* d = OpenTheoraDecoder(GetMemoryStreamAccess(), stream, 20, 1, nullptr);
        EXPECT_NE(d, nullptr);
        if (d == nullptr) return -1;
        SeekTheoraFrame(d, frame);
        const BASEIMAGE* image = GetTheoraFrameImage(d);
        const MEMIMG* view = GetGraphMemImg(graph);
        int bad = 0;
        if (image->Width != view->Width || image->Height != view->Height) {
            ADD_FAILURE() << "a frame of " << image->Width << "x" << image->Height
                          << " for a graph of " << view->Width << "x" << view->Height;
            bad = -1;
        }
        for (int y = 0; y < image->Height && bad >= 0; ++y)
            for (int x = 0; x < image->Width; ++x) {
                std::uint32_t want;
                std::memcpy(
                    &want,
                    static_cast<const std::uint8_t*>(image->Pixels) + y * image->Pitch + x * 4, 4);
                if (MemImgPixel(*view, x, y) != (want & 0xFFFFFF)) ++bad;
            }
        CloseTheoraDecoder(d);
        FreeMemoryStream(stream);
        return bad;
    }
    static bool AllBlack(HandleValue graph) {
        const MEMIMG* view = GetGraphMemImg(graph);
        for (int y = 0; y < view->Height; ++y)
            for (int x = 0; x < view->Width; ++x)
                if (MemImgPixel(*view, x, y) != 0) return false;
        return true;
    }
};

MovieSpec Spec(int frames, std::uint32_t num = 30, std::uint32_t den = 1) {
    MovieSpec s;
    s.width = 32;
    s.height = 32;
    s.frames = frames;
    s.fpsNumerator = num;
    s.fpsDenominator = den;
    s.keyframeInterval = 8;
    return s;
}

TEST_F(MovieGraphTest, DrawnGraphShowsTheFrameOfTheClock) {
    StartSoftware(32);
    struct Case {
        std::uint32_t num, den;
        double rate;
        std::int64_t elapsed;
        int frame;  // -1: as ExpectedFrame says
    };
    const Case cases[] = {
        {15, 1, 1.0, 1'234'567, -1},
        {24, 1, 1.0, 1'500'001, -1},
        {30000, 1001, 1.0, 1'700'000, -1},
        {30, 1, 1.0, 1'377'000, -1},
        {30, 1, 0.5, 2'500'000, -1},
        {24, 1, 2.0, 1'100'000, -1},
        // Just past frame 27's start: inside the rate window the time is not scaled; just below
        // the window it is, and the frame before is still shown.
        {30, 1, 0.9999999995, 900'005, 27},
        {30, 1, 0.999999998, 900'005, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " at rate " +
                     std::to_string(c.rate));
        Bytes file;
        const HandleValue graph = LoadMovie(Spec(64, c.num, c.den), "clock.ogv", &file);
        ASSERT_GE(graph, 0);
        int w = 0, h = 0;
        GetGraphSize(graph, &w, &h);
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 32);
        EXPECT_TRUE(AllBlack(graph));
        At(5'000'000);
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
        ASSERT_EQ(SetGraphMoviePlaybackRate(graph, c.rate), 0);
        At(5'000'000 + c.elapsed);
        Draw(graph);
        const double fps = static_cast<double>(c.num) / c.den;
        const int want = c.frame >= 0 ? c.frame : ExpectedFrame(c.elapsed, c.rate, fps);
        ASSERT_LT(want, 64);
        EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), want);
        EXPECT_EQ(DifferencesFromFrame(graph, file, want), 0);
        EXPECT_EQ(GetGraphMoviePosition(graph), static_cast<int>(want * 1000.0 / fps));
        DeleteHandle(graph);
    }
}

// A speed below zero (or one that is no number) is refused and the movie keeps the speed it had:
// taken as a huge unsigned speed it jumped to its end, or ran at a speed of its own.
TEST_F(MovieGraphTest, ASpeedBelowZeroIsRefusedAndTheMovieKeepsItsSpeed) {
    StartSoftware(32);
    for (const double rate : {-1.0, -0.25, -1e-9, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        Bytes file;
        const HandleValue graph = LoadMovie(Spec(64), "speed.ogv", &file);
        ASSERT_GE(graph, 0);
        At(5'000'000);
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
        ASSERT_EQ(SetGraphMoviePlaybackRate(graph, 0.5), 0);
        EXPECT_EQ(SetGraphMoviePlaybackRate(graph, rate), -1);
        At(5'000'000 + 1'000'000);
        Draw(graph);
        const int want = ExpectedFrame(1'000'000, 0.5, 30);
        EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), want);
        EXPECT_EQ(DifferencesFromFrame(graph, file, want), 0);
        EXPECT_EQ(IsGraphMoviePlaying(graph), 1);
        DeleteHandle(graph);
    }
}

// A filter reads a movie graph as a draw does: the frame of the clock, without a draw first.
TEST_F(MovieGraphTest, AFilterReadsTheFrameOfTheClock) {
    StartSoftware(32);
    Bytes file;
    const HandleValue graph = LoadMovie(Spec(64), "filtered.ogv", &file);
    ASSERT_GE(graph, 0);
    const HandleValue dest = CreateDrawableGraph(32, 32, 0);
    ASSERT_GE(dest, 0);
    At(5'000'000);
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    At(5'000'000 + 1'377'000);
    ASSERT_EQ(RunImageFilterToGraph(graph, dest, static_cast<int>(ImageFilterMode::Invert), 0), 0);
    const int want = ExpectedFrame(1'377'000, 1.0, 30.0);
    EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), want);
    EXPECT_EQ(DifferencesFromFrame(graph, file, want), 0);
    const MEMIMG* source = GetGraphMemImg(graph);
    const MEMIMG* inverted = GetGraphMemImg(dest);
    for (int y = 0; y < 32; y += 7)
        for (int x = 0; x < 32; x += 5)
            EXPECT_EQ(MemImgPixel(*inverted, x, y), ~MemImgPixel(*source, x, y) & 0xFFFFFF);
    DeleteHandle(dest);
    DeleteHandle(graph);
}

// A movie whose picture sits offset in its coded frame (libtheora puts a 24 x 16 picture at row
// 16 of a 32 x 32 frame) makes a graph of the picture's size that shows the picture: none of the
// flat frame around it.
TEST_F(MovieGraphTest, AnOffsetPictureFillsTheGraph) {
    StartSoftware(32);
    MovieSpec spec = Spec(20);
    spec.pictureWidth = 24;
    spec.pictureHeight = 16;
    spec.pictureY = 16;
    Bytes file;
    const HandleValue graph = LoadMovie(spec, "offset.ogv", &file);
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    GetGraphSize(graph, &w, &h);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
    At(5'000'000);
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    At(5'000'000 + 400'000);
    Draw(graph);
    const int frame = ExpectedFrame(400'000, 1.0, 30.0);
    EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), frame);
    EXPECT_EQ(DifferencesFromFrame(graph, file, frame), 0);
    // The colour of the frame around the picture.
    const std::uint8_t outsideY[4] = {velk::movie::kOutsideSample, velk::movie::kOutsideSample,
                                      velk::movie::kOutsideSample, velk::movie::kOutsideSample};
    const std::uint8_t outsideUv[2] = {velk::movie::kOutsideSample, velk::movie::kOutsideSample};
    BASEIMAGE outside{};
    ASSERT_EQ(NewBaseImageXrgb8(2, 2, &outside), 0);
    ConvertYuvPlanesToXrgb(outsideY, 2, 2, 2, outsideUv, 1, 1, 2, &outside);
    std::uint32_t border = 0;
    std::memcpy(&border, outside.Pixels, 4);
    DisposeBaseImage(&outside);
    const MEMIMG* view = GetGraphMemImg(graph);
    int shown = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (MemImgPixel(*view, x, y) != (border & 0xFFFFFF)) ++shown;
    EXPECT_EQ(shown, w * h);
    DeleteHandle(graph);
}

TEST_F(MovieGraphTest, PlayHaltResumeAndActivation) {
    StartSoftware(32);
    const HandleValue a = LoadMovie(Spec(60), "a.ogv");
    const HandleValue b = LoadMovie(Spec(60), "b.ogv");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const HandleValue ma = MovieOf(a), mb = MovieOf(b);
    MovieHandleData* ra = LookupMovieHandle(ma);
    MovieHandleData* rb = LookupMovieHandle(mb);
    EXPECT_EQ(IsMoviePlaying(ma), 0);
    EXPECT_EQ(ra->stopped, 1);
    EXPECT_EQ(ra->playType, 1);
    // Resume-only plays nothing that was never asked to play.
    EXPECT_EQ(StartMoviePlayback(ma, -1, 1), 0);
    EXPECT_EQ(ra->stopped, 1);

    EXPECT_EQ(StartMoviePlayback(ma, DX_PLAYTYPE_LOOP, 0), 0);
    EXPECT_EQ(IsMoviePlaying(ma), 1);
    // A running movie is left as it is, its play type too.
    EXPECT_EQ(StartMoviePlayback(ma, DX_PLAYTYPE_BACK, 0), 0);
    EXPECT_EQ(ra->playType, DX_PLAYTYPE_LOOP);

    // Halted with keep: resume-only plays it again with its own play type.
    EXPECT_EQ(HaltMoviePlayback(ma, 1), 0);
    EXPECT_EQ(ra->stopped, 1);
    EXPECT_EQ(IsMoviePlaying(ma), 1);
    EXPECT_EQ(StartMoviePlayback(ma, -1, 1), 0);
    EXPECT_EQ(ra->stopped, 0);
    EXPECT_EQ(ra->playType, DX_PLAYTYPE_LOOP);

    // Halted without keep: neither resume-only nor activation plays it.
    EXPECT_EQ(StartMoviePlayback(mb, 0, 0), 0);
    EXPECT_EQ(rb->playType, 1);
    EXPECT_EQ(PauseGraphMovie(b, 0), 0);
    EXPECT_EQ(IsMoviePlaying(mb), 0);
    EXPECT_EQ(StartMoviePlayback(mb, -1, 1), 0);
    EXPECT_EQ(rb->stopped, 1);

    EXPECT_EQ(PauseMoviesForDeactivation(), 0);
    EXPECT_EQ(ra->stopped, 1);
    EXPECT_EQ(ra->playRequested, 1);
    EXPECT_EQ(ResumeMoviesAfterActivation(), 0);
    EXPECT_EQ(ra->stopped, 0);
    EXPECT_EQ(rb->stopped, 1);
    EXPECT_EQ(rb->playRequested, 0);

    // Through the window's activation handler.
    MainWindow.active = 1;
    MainWindow.keepRunningInactive = 0;
    HandleWindowActivation(0, 0, 0, 1);
    EXPECT_EQ(ra->stopped, 1);
    HandleWindowActivation(1, 0, 0, 1);
    EXPECT_EQ(ra->stopped, 0);
    EXPECT_EQ(rb->stopped, 1);
}

// A program that keeps running while inactive keeps its movies running through a deactivation, in
// a window, in full screen at the desktop's mode and in an exclusive full screen without the
// vertical-blank waiter, and draws them meanwhile; one that stops (its drawing waits for the
// window) finds its movie where it left it: the inactive half second did not play.
TEST_F(MovieGraphTest, AMovieRunsOnThroughADeactivationOnlyWhenTheProgramKeepsRunning) {
    StartSoftware(32);
    struct Case {
        const char* what;
        int windowMode, keepRunning, resolutionMode;
        bool runsOn;
    };
    const Case cases[] = {
        {"window, keeps running", 1, 1, 0, true},
        {"full screen, keeps running", 0, 1, 0, true},
        {"full screen, stops", 0, 0, 0, false},
        {"exclusive full screen, keeps running", 0, 1, 1, true},
    };
    const MainWindowState savedWindow = MainWindow;
    std::int32_t& resolutionMode = GraphicsSystemState.ScreenModeSettings.FullScreenResolutionMode;
    const std::int32_t savedMode = resolutionMode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file;
        const HandleValue graph = LoadMovie(Spec(64), "inactive.ogv", &file);
        ASSERT_GE(graph, 0);
        At(5'000'000);
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
        At(5'400'000);
        Draw(graph);
        const int before = ExpectedFrame(400'000, 1.0, 30.0);
        ASSERT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), before);
        MainWindow.active = 1;
        MainWindow.windowMode = c.windowMode;
        MainWindow.keepRunningInactive = c.keepRunning;
        resolutionMode = c.resolutionMode;
        // Where the vertical-blank waiter stands (Wine has one, the Linux layer none), leaving
        // the exclusive full screen gives its display mode back, and the movie pauses after all.
        const bool waiterStands = c.resolutionMode != 0 && c.windowMode == 0 &&
                                  IsScaledFullScreen() != 0 && GetVBlankWaiterObject() != nullptr;
        const bool runsOn = c.runsOn && !waiterStands;
        HandleWindowActivation(0, 0, 0, 1);
        At(5'900'000);
        // The return to an exclusive full screen rebuilds the screen; the movie is drawn first.
        if (!runsOn) HandleWindowActivation(1, 0, 0, 1);
        Draw(graph);
        const int shown = runsOn ? ExpectedFrame(900'000, 1.0, 30.0) : before;
        EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), shown);
        EXPECT_EQ(DifferencesFromFrame(graph, file, shown), 0);
        if (runsOn) HandleWindowActivation(1, 0, 0, 1);
        resolutionMode = savedMode;
        MainWindow.windowMode = savedWindow.windowMode;
        DeleteHandle(graph);
    }
    MainWindow = savedWindow;
}

// A movie the game halted itself, keeping its play request for its own resume, stays halted
// through a deactivation and the return, whatever the deactivation paused: the window's return
// plays on only what the deactivation paused, also when the window comes up before the library
// has finished starting.
TEST_F(MovieGraphTest, AMovieTheGameHaltedStaysHaltedThroughADeactivation) {
    StartSoftware(32);
    struct Case {
        const char* what;
        int windowMode, keepRunning, resolutionMode, initialised;
    };
    const Case cases[] = {
        {"window, stops", 1, 0, 0, 1},
        {"window, keeps running", 1, 1, 0, 1},
        {"exclusive full screen, keeps running", 0, 1, 1, 1},
        {"exclusive full screen before the library has started, keeps running", 0, 1, 1, 0},
    };
    const MainWindowState savedWindow = MainWindow;
    std::int32_t& resolutionMode = GraphicsSystemState.ScreenModeSettings.FullScreenResolutionMode;
    const std::int32_t savedMode = resolutionMode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HandleValue graph = LoadMovie(Spec(64), "halted.ogv");
        ASSERT_GE(graph, 0);
        At(5'000'000);
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
        At(5'200'000);
        Draw(graph);
        ASSERT_EQ(PauseGraphMovie(graph, 1), 0);
        const int halted = GetTheoraCurrentFrame(RecordOf(graph)->decoder);
        ASSERT_EQ(halted, ExpectedFrame(200'000, 1.0, 30.0));
        MainWindow.active = 1;
        MainWindow.windowMode = c.windowMode;
        MainWindow.keepRunningInactive = c.keepRunning;
        resolutionMode = c.resolutionMode;
        LibrarySystem.initialised = c.initialised;
        HandleWindowActivation(0, 0, 0, 1);
        At(5'500'000);
        HandleWindowActivation(1, 0, 0, 1);
        LibrarySystem.initialised = 1;
        resolutionMode = savedMode;
        MainWindow.windowMode = savedWindow.windowMode;
        At(5'900'000);
        Draw(graph);
        EXPECT_EQ(RecordOf(graph)->stopped, 1);
        EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), halted);
        // The game's own resume still plays it on from there.
        ASSERT_EQ(PlayGraphMovie(graph, -1, 1), 0);
        EXPECT_EQ(RecordOf(graph)->stopped, 0);
        DeleteHandle(graph);
    }
    MainWindow = savedWindow;
}

// A game that runs on behind other windows (or halts in the frame the window left) may halt a
// movie the deactivation paused: its halt is the last word, and the window's return does not play
// the movie again. Halted keeping its request, the game's own resume still plays it.
TEST_F(MovieGraphTest, AMovieHaltedWhileTheDeactivationHoldsItStaysHalted) {
    StartSoftware(32);
    for (const int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        const HandleValue graph = LoadMovie(Spec(64), "inactive-halt.ogv");
        ASSERT_GE(graph, 0);
        const HandleValue movie = MovieOf(graph);
        At(5'000'000);
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_LOOP, 0), 0);
        At(5'200'000);
        ASSERT_EQ(PauseMoviesForDeactivation(), 0);
        ASSERT_EQ(RecordOf(graph)->stopped, 1);
        ASSERT_EQ(PauseGraphMovie(graph, keep), 0);
        EXPECT_EQ(IsMoviePlaying(movie), keep);
        ASSERT_EQ(ResumeMoviesAfterActivation(), 0);
        EXPECT_EQ(RecordOf(graph)->stopped, 1);
        ASSERT_EQ(PlayGraphMovie(graph, -1, 1), 0);
        EXPECT_EQ(RecordOf(graph)->stopped, keep ? 0 : 1);
        EXPECT_EQ(RecordOf(graph)->playType, DX_PLAYTYPE_LOOP);
        DeleteHandle(graph);
    }
}

TEST_F(MovieGraphTest, SeeksAndQueries) {
    StartSoftware(32);
    const HandleValue graph = LoadMovie(Spec(45, 15), "seek.ogv");
    ASSERT_GE(graph, 0);
    const HandleValue movie = MovieOf(graph);
    EXPECT_EQ(GetGraphMovieFrameCount(graph), 45);
    EXPECT_EQ(GetGraphMovieFrameTime(graph), 66666);
    EXPECT_EQ(RecordOf(graph)->duration, 3000);
    EXPECT_EQ(SeekGraphMovie(graph, 1400), 0);
    EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), 21);
    EXPECT_EQ(GetMoviePositionMs(movie), 1400);
    // Playing on from the seek: 200 ms later it is three frames on.
    At(2'000'000);
    EXPECT_EQ(StartMoviePlayback(movie, 1, 0), 0);
    At(2'200'000);
    EXPECT_EQ(GetMoviePositionMs(movie), 24 * 1000 / 15);
    EXPECT_EQ(SeekGraphMovie(graph, 2999), 0);
    EXPECT_EQ(MoveMoviePositionMs(movie, 3000), -1);
    EXPECT_EQ(MoveMoviePositionMs(movie, -5), -1);
    EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), 44);

    // A movie of a frame a day still has its frame time and duration, not a wrapped int.
    const HandleValue slow = LoadMovie(Spec(5, 1, 100000), "slow.ogv");
    ASSERT_GE(slow, 0);
    EXPECT_NEAR(static_cast<double>(GetGraphMovieFrameTime(slow)), 1e11, 2);
    EXPECT_EQ(RecordOf(slow)->duration, 499'999'999);
    const HandleValue slowest = LoadMovie(Spec(5, 1, 0xFFFFFFFFu), "slowest.ogv");
    ASSERT_GE(slowest, 0);
    EXPECT_EQ(RecordOf(slowest)->duration, INT32_MAX);
    EXPECT_NEAR(static_cast<double>(GetGraphMovieFrameTime(slowest)), 4294967295e6, 2);
}

TEST_F(MovieGraphTest, PausedGraphKeepsItsFrameAndScreenDepthsCopyAlike) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE(bits);
        StartSoftware(bits);
        Bytes file;
        const HandleValue graph = LoadMovie(Spec(40), "pause.ogv", &file);
        ASSERT_GE(graph, 0);
        At(1'000'000);
        PlayGraphMovie(graph, 1, 0);
        At(1'000'000 + 400'000);
        Draw(graph);
        EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), 12);
        if (bits == 32) {
            EXPECT_EQ(DifferencesFromFrame(graph, file, 12), 0);
        } else {
            // Each pixel is the frame's colour in R5G6B5.
            const BASEIMAGE* frame = RecordOf(graph)->currentFrameImage;
            const MEMIMG* view = GetGraphMemImg(graph);
            int bad = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    std::uint32_t p;
                    std::memcpy(
                        &p,
                        static_cast<const std::uint8_t*>(frame->Pixels) + y * frame->Pitch + x * 4,
                        4);
                    if (MemImgPixel(*view, x, y) !=
                        ScreenFormatOf(p >> 16 & 255, p >> 8 & 255, p & 255, 16))
                        ++bad;
                }
            EXPECT_EQ(bad, 0);
        }
        EXPECT_EQ(PauseGraphMovie(graph, 1), 0);
        const MEMIMG* view = GetGraphMemImg(graph);
        std::vector<std::uint32_t> before;
        for (int x = 0; x < 32; ++x) before.push_back(MemImgPixel(*view, x, 0));
        for (int i = 1; i <= 5; ++i) {
            At(1'400'000 + i * 100'000);
            Draw(graph);
        }
        EXPECT_EQ(GetTheoraCurrentFrame(RecordOf(graph)->decoder), 12);
        for (int x = 0; x < 32; ++x) EXPECT_EQ(MemImgPixel(*view, x, 0), before[x]);
        EndLibrary();
    }
}

// The movie's Vorbis track.
TEST_F(MovieGraphTest, SoundTrackFollowsTheMovie) {
    StartSoftware(32);
    MovieSpec shorter = Spec(30);
    shorter.vorbis = true;
    shorter.audioShare = 0.5;
    MovieSpec longer = shorter;
    longer.audioShare = 2.0;
    const HandleValue gs = LoadMovie(shorter, "short.ogv");
    const HandleValue gl = LoadMovie(longer, "long.ogv");
    ASSERT_GE(gs, 0);
    ASSERT_GE(gl, 0);
    MovieHandleData* rs = RecordOf(gs);
    MovieHandleData* rl = RecordOf(gl);
    ASSERT_GE(rs->sound, 0);
    ASSERT_GE(rl->sound, 0);
    EXPECT_EQ(rs->soundOutlastsVideo, 0);
    EXPECT_EQ(rl->soundOutlastsVideo, 1);
    EXPECT_NEAR(rs->soundLength, 500, 30);
    EXPECT_NEAR(rl->soundLength, 2000, 30);

    // The track is the movie's own: deleting every sound leaves it.
    ASSERT_EQ(DeleteAllSounds(), 0);
    EXPECT_NE(LookupHandleRecord(rs->sound), nullptr);

    At(1'000'000);
    PlayGraphMovie(gs, DX_PLAYTYPE_LOOP, 0);
    PlayGraphMovie(gl, DX_PLAYTYPE_LOOP, 0);
    EXPECT_EQ(GetSoundHandleData(rl->sound)->playType, DX_PLAYTYPE_LOOP);
    EXPECT_EQ(GetSoundHandleData(rs->sound)->playType, DX_PLAYTYPE_BACK);
    EXPECT_EQ(IsSoundPlaying(rs->sound), 1);
    // Both tracks stop as though they had ended; at the wrap only the shorter one restarts.
    StopSoundPlayback(rs->sound, 0);
    StopSoundPlayback(rl->sound, 0);
    At(1'000'000 + 900'000);
    Draw(gs);
    Draw(gl);
    At(1'000'000 + 1'050'000);
    Draw(gs);
    Draw(gl);
    EXPECT_EQ(GetTheoraCurrentFrame(rs->decoder), 1);
    EXPECT_EQ(IsSoundPlaying(rs->sound), 1);
    EXPECT_EQ(IsSoundPlaying(rl->sound), 0);

    // Volume by graph, volume first.
    EXPECT_EQ(GetSoundVolume(0, rl->sound), 10000);
    EXPECT_EQ(SetGraphMovieVolume(5000, gl), 0);
    EXPECT_EQ(GetSoundVolume(0, rl->sound), 5000);
    // The play rate moves the track's frequency with it.
    EXPECT_EQ(SetGraphMoviePlaybackRate(gl, 0.5), 0);
    EXPECT_EQ(GetSoundFrequency(rl->sound), 22050);
    // A rate whose frequency no int holds (a script's picture effect may ask for one) takes the
    // highest, rather than one wrapped round to the track's own speed.
    EXPECT_EQ(SetGraphMoviePlaybackRate(gl, 1e6), 0);
    EXPECT_EQ(GetSoundFrequency(rl->sound), INT_MAX);
}

// A seek moves a running movie's sound with it; a paused movie's sound stays silent until the movie
// plays again, and then sounds from the new place.
TEST_F(MovieGraphTest, ASeekMovesTheSoundAndLeavesAPausedMovieSilent) {
    StartSoftware(32);
    MovieSpec spec = Spec(60);
    spec.vorbis = true;
    const HandleValue graph = LoadMovie(spec, "seek-sound.ogv");
    ASSERT_GE(graph, 0);
    MovieHandleData* m = RecordOf(graph);
    ASSERT_GE(m->sound, 0);
    At(1'000'000);
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    ASSERT_EQ(SeekGraphMovie(graph, 1000), 0);
    EXPECT_EQ(IsSoundPlaying(m->sound), 1);
    // The sound output plays on in real time: the position only ever grows from the seek.
    EXPECT_GE(GetSoundPositionMs(m->sound), 1000 - 30);
    for (int keep : {1, 0}) {
        SCOPED_TRACE(keep);
        ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
        ASSERT_EQ(PauseGraphMovie(graph, keep), 0);
        ASSERT_EQ(SeekGraphMovie(graph, 500), 0);
        EXPECT_EQ(IsSoundPlaying(m->sound), 0);
        EXPECT_NEAR(GetSoundPositionMs(m->sound), 500, 30);
        ASSERT_EQ(PlayGraphMovie(graph, -1, keep), 0);
        EXPECT_EQ(IsSoundPlaying(m->sound), 1);
    }
}

// A looping movie whose sound outlasts the video plays its sound in a loop too, and a seek keeps it
// looping: the video would otherwise run on in silence once the sound reached its end.
TEST_F(MovieGraphTest, ASeekKeepsTheLoopOfASoundThatOutlastsTheVideo) {
    StartSoftware(32);
    MovieSpec spec = Spec(30);
    spec.vorbis = true;
    spec.audioShare = 2.0;
    const HandleValue graph = LoadMovie(spec, "seek-loop.ogv");
    ASSERT_GE(graph, 0);
    MovieHandleData* m = RecordOf(graph);
    ASSERT_EQ(m->soundOutlastsVideo, 1);
    At(1'000'000);
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_LOOP, 0), 0);
    ASSERT_EQ(GetSoundHandleData(m->sound)->playType, DX_PLAYTYPE_LOOP);
    ASSERT_EQ(SeekGraphMovie(graph, 500), 0);
    EXPECT_EQ(IsSoundPlaying(m->sound), 1);
    EXPECT_EQ(GetSoundHandleData(m->sound)->playType, DX_PLAYTYPE_LOOP);
}

// A movie played from a frame (after a seek, a pause or a save's restore) starts that frame's
// time on the frame clock's own scale: the first reading, even in the same microsecond, finds the
// same frame, not the one before it, which the clock would take for a loop back to the start (the
// sound track heard again from its top, the decoder sent round the whole movie).
TEST_F(MovieGraphTest, PlayFromAFrameStaysOnThatFrame) {
    StartSoftware(32);
    struct Case {
        std::uint32_t num, den;
    };
    for (const Case c : {Case{30, 1}, Case{30000, 1001}, Case{24000, 1001}, Case{12, 1}}) {
        SCOPED_TRACE(c.num);
        MovieSpec spec = Spec(90, c.num, c.den);
        spec.vorbis = true;
        spec.audioShare = 0.9;
        const HandleValue graph = LoadMovie(spec, "from-frame.ogv");
        ASSERT_GE(graph, 0);
        const HandleValue movie = MovieOf(graph);
        MovieHandleData* m = RecordOf(graph);
        ASSERT_GE(m->sound, 0);
        ASSERT_EQ(m->soundOutlastsVideo, 0);
        std::int64_t now = 1'000'000;
        for (int frame : {1, 2, 4, 29, 58, 85}) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(SeekTheoraFrame(m->decoder, frame), 0);
            At(now);
            ASSERT_EQ(StartMoviePlayback(movie, DX_PLAYTYPE_LOOP, 0), 0);
            const int ms = GetMoviePositionMs(movie);
            EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), frame);
            EXPECT_EQ(ms, static_cast<int>(frame * 1000.0 * c.den / c.num));
            // Paused and played again at the same moment: the same frame still.
            ASSERT_EQ(HaltMoviePlayback(movie, 1), 0);
            ASSERT_EQ(StartMoviePlayback(movie, -1, 1), 0);
            Draw(graph);
            EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), frame);
            ASSERT_EQ(HaltMoviePlayback(movie, 0), 0);
            now += 1'000'000;
        }
        DeleteHandle(graph);
    }
}

// The position a movie reports seeks back to the frame it came from: a save notes a paused
// movie's position and its load seeks there, and must show the same frame, not the one before.
TEST_F(MovieGraphTest, AReportedPositionSeeksBackToItsFrame) {
    StartSoftware(32);
    for (const auto& [num, den] :
         {std::pair<std::uint32_t, std::uint32_t>{30, 1}, {30000, 1001}, {24, 1}, {12, 1}}) {
        SCOPED_TRACE(num);
        const HandleValue graph = LoadMovie(Spec(40, num, den), "position.ogv");
        ASSERT_GE(graph, 0);
        const HandleValue movie = MovieOf(graph);
        MovieHandleData* m = RecordOf(graph);
        int moved = 0;
        for (int frame = 0; frame < 40; ++frame) {
            ASSERT_EQ(SeekTheoraFrame(m->decoder, frame), 0);
            const int ms = GetMoviePositionMs(movie);
            ASSERT_EQ(MoveMoviePositionMs(movie, ms), 0);
            if (GetTheoraCurrentFrame(m->decoder) != frame) ++moved;
            EXPECT_EQ(GetMoviePositionMs(movie), ms);
        }
        EXPECT_EQ(moved, 0);
        DeleteHandle(graph);
    }
}

// A sound track plays on from the movie's time when the movie plays on. One shorter than the
// video, once the movie's time has passed its end, stays silent: after a pause, an activation of
// the window or a seek, it would otherwise be heard again from its top over the wrong frames.
// Before its end it plays from the movie's time, and so does a track that has played to its end
// under a movie played again on its last frame.
TEST_F(MovieGraphTest, ASoundTrackThatHasEndedIsNotHeardAgainFromItsTop) {
    StartSoftware(32);
    MovieSpec spec = Spec(60);
    spec.vorbis = true;
    spec.audioShare = 0.5;
    const HandleValue graph = LoadMovie(spec, "ended-track.ogv");
    ASSERT_GE(graph, 0);
    const HandleValue movie = MovieOf(graph);
    MovieHandleData* m = RecordOf(graph);
    ASSERT_GE(m->sound, 0);
    ASSERT_NEAR(m->soundLength, 1000, 30);
    enum class Way { SeekWhilePlaying, SeekWhilePaused, PauseAndPlay, Deactivation };
    struct Case {
        const char* what;
        Way way;
        int ms;  // the movie time the movie plays on from
        bool heard;
    };
    const Case cases[] = {
        {"seek while playing, past the track", Way::SeekWhilePlaying, 1400, false},
        {"seek while playing, inside the track", Way::SeekWhilePlaying, 100, true},
        {"seek while paused, then play", Way::SeekWhilePaused, 1600, false},
        {"paused past the track, then played", Way::PauseAndPlay, 1200, false},
        {"paused inside the track, then played", Way::PauseAndPlay, 300, true},
        {"deactivated past the track", Way::Deactivation, 1800, false},
    };
    std::int64_t now = 1'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(MoveMoviePositionMs(movie, 0), 0);
        At(now);
        ASSERT_EQ(StartMoviePlayback(movie, DX_PLAYTYPE_BACK, 0), 0);
        switch (c.way) {
            case Way::SeekWhilePlaying:
                ASSERT_EQ(MoveMoviePositionMs(movie, c.ms), 0);
                break;
            case Way::SeekWhilePaused:
                ASSERT_EQ(HaltMoviePlayback(movie, 1), 0);
                ASSERT_EQ(MoveMoviePositionMs(movie, c.ms), 0);
                ASSERT_EQ(StartMoviePlayback(movie, -1, 1), 0);
                break;
            case Way::PauseAndPlay:
                At(now + c.ms * 1000);
                ASSERT_EQ(HaltMoviePlayback(movie, 1), 0);
                ASSERT_EQ(StartMoviePlayback(movie, -1, 1), 0);
                break;
            case Way::Deactivation:
                At(now + c.ms * 1000);
                ASSERT_EQ(PauseMoviesForDeactivation(), 0);
                EXPECT_EQ(IsSoundPlaying(m->sound), 0);
                ASSERT_EQ(ResumeMoviesAfterActivation(), 0);
                break;
        }
        EXPECT_EQ(IsMoviePlaying(movie), 1);
        EXPECT_EQ(IsSoundPlaying(m->sound), c.heard ? 1 : 0);
        // The sound output plays on in real time: the position only ever grows from there.
        if (c.heard) {
            EXPECT_GE(GetSoundPositionMs(m->sound), c.ms - 30);
        }
        ASSERT_EQ(HaltMoviePlayback(movie, 0), 0);
        now += 3'000'000;
    }

    // A movie whose longer track has played to its end, played again: it stays on its last frame
    // and its track goes on from that frame's time, not from its top.
    MovieSpec longer = Spec(30);
    longer.vorbis = true;
    longer.audioShare = 2.0;
    const HandleValue ended = LoadMovie(longer, "ended-long.ogv");
    ASSERT_GE(ended, 0);
    MovieHandleData* e = RecordOf(ended);
    ASSERT_GE(e->sound, 0);
    At(now);
    ASSERT_EQ(PlayGraphMovie(ended, DX_PLAYTYPE_BACK, 0), 0);
    At(now + 1'500'000);
    Draw(ended);
    Draw(ended);
    ASSERT_EQ(GetTheoraCurrentFrame(e->decoder), 29);
    StopSoundPlayback(e->sound, 0);  // as though the track had played to its end
    Draw(ended);
    ASSERT_EQ(IsGraphMoviePlaying(ended), 0);
    ASSERT_EQ(PlayGraphMovie(ended, DX_PLAYTYPE_BACK, 0), 0);
    EXPECT_EQ(GetTheoraCurrentFrame(e->decoder), 29);
    EXPECT_EQ(IsSoundPlaying(e->sound), 1);
    EXPECT_GE(GetSoundPositionMs(e->sound), 29 * 1000 / 30 - 30);
}

TEST_F(MovieGraphTest, NonLoopingMovieEndsWithItsSound) {
    StartSoftware(32);
    MovieSpec spec = Spec(15);
    spec.vorbis = true;
    spec.audioShare = 4.0;
    const HandleValue graph = LoadMovie(spec, "end.ogv");
    ASSERT_GE(graph, 0);
    MovieHandleData* m = RecordOf(graph);
    At(1'000'000);
    PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0);
    At(3'000'000);
    Draw(graph);
    EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), 14);
    ASSERT_EQ(IsSoundPlaying(m->sound), 1);
    Draw(graph);
    EXPECT_EQ(IsGraphMoviePlaying(graph), 1);
    StopSoundPlayback(m->sound, 0);
    Draw(graph);
    EXPECT_EQ(IsGraphMoviePlaying(graph), 0);
    EXPECT_EQ(m->stopped, 1);
    EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), 14);

    // Without a sound the last frame alone ends it.
    const HandleValue silent = LoadMovie(Spec(15), "silent.ogv");
    PlayGraphMovie(silent, DX_PLAYTYPE_BACK, 0);
    At(5'000'000);
    Draw(silent);
    EXPECT_EQ(IsGraphMoviePlaying(silent), 1);  // the last frame has just been reached
    Draw(silent);
    EXPECT_EQ(IsGraphMoviePlaying(silent), 0);
}

// A clock put in place of the library's (a replay's virtual clock) times the movie alone, and the
// end of a movie that does not loop waits for its sound by the track's length on that clock, not
// for the sound output, which plays in real time.
std::atomic<std::int64_t> gOwnUs{0};
std::int64_t OwnClock() {
    return gOwnUs.load();
}

TEST_F(MovieGraphTest, AClockPutInPlaceTimesTheMovieAndItsSoundsEnd) {
    StartSoftware(32);
    MovieSpec spec = Spec(15);
    spec.vorbis = true;
    spec.audioShare = 4.0;
    const HandleValue graph = LoadMovie(spec, "own.ogv");
    ASSERT_GE(graph, 0);
    MovieHandleData* m = RecordOf(graph);
    ASSERT_GE(m->sound, 0);
    EXPECT_NEAR(m->soundLength, 2000, 30);
    gOwnUs = 50'000'000;
    SetMovieClock(&OwnClock);
    At(1'000'000);
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    At(9'000'000);
    Draw(graph);
    EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), 0);
    gOwnUs = 50'300'000;
    Draw(graph);
    EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), 9);
    // The last frame, with the track still running on the movie's clock.
    gOwnUs = 51'900'000;
    Draw(graph);
    Draw(graph);
    EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), 14);
    EXPECT_EQ(IsGraphMoviePlaying(graph), 1);
    // Past the track's length the movie ends, while the sound output still plays it.
    gOwnUs = 52'100'000;
    Draw(graph);
    EXPECT_EQ(IsSoundPlaying(m->sound), 1);
    EXPECT_EQ(IsGraphMoviePlaying(graph), 0);
    EXPECT_EQ(m->stopped, 1);

    // With the library's clock back, the movie follows it again.
    SetMovieClock(nullptr);
    ASSERT_EQ(SeekGraphMovie(graph, 0), 0);
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    At(9'200'000);
    Draw(graph);
    EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), 6);
}

// Whether the system has a real DirectShow (Windows, Wine); this platform layer has none.
bool DirectShowPresent() {
    HMODULE module = LoadLibraryA("quartz.dll");
    if (module != nullptr) FreeLibrary(module);
    return module != nullptr;
}

TEST_F(MovieGraphTest, SourcesThatAreNoMovieFail) {
    if (DirectShowPresent()) GTEST_SKIP() << "a real DirectShow is present; this case assumes none";
    StartSoftware(32);
    // A memory image that is not Ogg Theora.
    const std::string junk(4096, 'x');
    int w = -1, h = -1;
    EXPECT_EQ(OpenMovie(-1, nullptr, nullptr, junk.data(), junk.size(), &w, &h, nullptr), -1);
    EXPECT_NE(Log().find("ムービーファイルオープン処理時に失敗しました\r\n"), std::string::npos);
    // A file that is no image and no Theora movie goes through both absent players.
    velk_test::WriteBytes(Path("clip.avi"), std::vector<std::uint8_t>(junk.begin(), junk.end()));
    const std::u16string wide = Wide(Path("clip.avi"));
    EXPECT_EQ(LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0), -1);
    const std::string log = Log();
    EXPECT_NE(log.find("CoCreateInstance Error : CLSID_FilterGraph"), std::string::npos);
    EXPECT_NE(log.find("ムービーファイルオープン処理時にエラーが発生しました\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("Image File Load Error : "), std::string::npos);
    EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_MOVIE].count, 0);
    EXPECT_EQ(GetGraphHandleCount(), 0);

    // Movie controls on an image graph do nothing; on a bad graph or movie they fail.
    const HandleValue image = CreateEmptyGraph(16, 16, 0);
    ASSERT_GE(image, 0);
    EXPECT_EQ(PlayGraphMovie(image, 1, 0), 0);
    EXPECT_EQ(IsGraphMoviePlaying(image), 0);
    EXPECT_EQ(GetGraphMovieFrameTime(image), 0);
    EXPECT_EQ(SetGraphMovieVolume(5000, image), 0);
    EXPECT_EQ(PlayGraphMovie(-1, 1, 0), -1);
    EXPECT_EQ(GetGraphMovieFrameTime(12345), -1);
    // Swapped arguments name another handle: the volume is no graph.
    EXPECT_EQ(SetGraphMovieVolume(image, 5000), -1);
    for (HandleValue bad : {-1, 0, image}) {
        EXPECT_EQ(StartMoviePlayback(bad, 1, 0), -1);
        EXPECT_EQ(HaltMoviePlayback(bad, 0), -1);
        EXPECT_EQ(AdvanceMovieFrame(bad), -1);
        EXPECT_EQ(SetMovieFrameCallback(bad, nullptr, 0), -1);
        EXPECT_EQ(GetMovieFrameTimeUs(bad), -1);
    }
}

TEST_F(MovieGraphTest, MovieFromMemoryAndDeletedWithItsGraph) {
    StartSoftware(32);
    Bytes file = velk::movie::WriteTheoraMovie(Spec(10));
    int w = 0, h = 0;
    const HandleValue movie =
        OpenMovie(-1, nullptr, nullptr, file.data(), file.size(), &w, &h, nullptr);
    ASSERT_GE(movie, 0);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(LookupMovieHandle(movie)->streamIsMemory, 1);
    DeleteHandle(movie);
    const HandleValue graph = LoadMovie(Spec(10), "gone.ogv");
    const HandleValue m = MovieOf(graph);
    ASSERT_NE(LookupMovieHandle(m), nullptr);
    DeleteHandle(graph);
    EXPECT_EQ(LookupMovieHandle(m), nullptr);
}

// A movie graph loaded on the load thread: the movie opens there (its sound track too) and the
// graph is black until drawn.
TEST_F(MovieGraphTest, MovieGraphLoadsOnTheLoadThread) {
    StartSoftware(32);
    MovieSpec spec = Spec(20);
    spec.vorbis = true;
    Bytes file;
    velk_test::LoadThreadWatch watch;
    EnableASyncLoad(1);
    const HandleValue graph = LoadMovie(spec, "async.ogv", &file);
    EnableASyncLoad(0);
    ASSERT_GE(graph, 0);
    ASSERT_TRUE(watch.WaitUntil([&] { return IsHandleLoading(graph) != 1; }));
    int w = 0, h = 0;
    ASSERT_EQ(GetGraphSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 32);
    EXPECT_TRUE(AllBlack(graph));
    MovieHandleData* m = RecordOf(graph);
    ASSERT_NE(m, nullptr);
    EXPECT_GE(m->sound, 0);
    At(1'000'000);
    PlayGraphMovie(graph, 1, 0);
    At(1'000'000 + 250'000);
    Draw(graph);
    EXPECT_EQ(DifferencesFromFrame(graph, file, 7), 0);
}

// The black a movie graph starts with on a load thread is the graph's own, whatever the screen's
// drawing settings are on the main thread at that moment, and those settings stay as they were.
TEST_F(MovieGraphTest, AMovieGraphOnALoadThreadStartsBlackWhateverTheScreenDraws) {
    StartSoftware(32);
    ASSERT_EQ(SetDrawClipRect(RECT{0, 0, 3, 2}), 0);
    ASSERT_EQ(SelectBlendMode(DX_BLEND_INVERT_SOURCE, 255), 0);
    ASSERT_EQ(SetBrightnessColor(255, 0, 0), 0);
    velk_test::LoadThreadWatch watch;
    EnableASyncLoad(1);
    const HandleValue graph = LoadMovie(Spec(20), "settings.ogv");
    EnableASyncLoad(0);
    ASSERT_GE(graph, 0);
    ASSERT_TRUE(watch.WaitUntil([&] { return IsHandleLoading(graph) != 1; }));
    EXPECT_TRUE(AllBlack(graph));
    const MemImgDrawStateRecord& s = MemImgDrawState;
    EXPECT_EQ(s.DrawArea.right, 3);
    EXPECT_EQ(s.DrawArea.bottom, 2);
    EXPECT_EQ(s.BlendMode, DX_BLEND_INVERT_SOURCE);
    EXPECT_EQ(s.DrawBright, 0xFF0000u);
}

// A movie graph loaded on a load thread is cleared through the back end's load-thread path: the
// device is never called from that thread directly.
TEST_F(MovieGraphTest, AMovieGraphOnALoadThreadIsClearedThroughTheLoadThreadPath) {
    ZiDaz::testing::RecordingBackend& b = ZiDaz::testing::RecordingBackend::Instance();
    b.shaderModel = 300;
    StartDevice(2048, false);
    GraphicsSystemState.ShadersUsable = 1;
    velk_test::LoadThreadWatch watch;
    b.calls.clear();
    EnableASyncLoad(1);
    const HandleValue graph = LoadMovie(Spec(20), "async.ogv");
    EnableASyncLoad(0);
    ASSERT_GE(graph, 0);
    ASSERT_TRUE(watch.WaitUntil([&] { return IsHandleLoading(graph) != 1; }));
    ASSERT_EQ(IsGraphHandleValid(graph), 1);
    const auto fills = b.Named("FillGraphColor");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].args.back(), "1");
    b.shaderModel = 0;
}

// On a device: shaders make the graph drawable and the frame goes through the YUV filter from the
// decoder's Y and UV graphs; without shaders the RGB frame is transferred at every draw.
TEST_F(MovieGraphTest, DevicePathsPrepareTheFormTheGraphNeeds) {
    ZiDaz::testing::RecordingBackend& b = ZiDaz::testing::RecordingBackend::Instance();
    b.shaderModel = 300;
    StartDevice(2048, false);
    GraphicsSystemState.ShadersUsable = 1;
    const HandleValue graph = LoadMovie(Spec(20), "device.ogv");
    ASSERT_GE(graph, 0);
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    EXPECT_EQ(r->Image->Format.Drawable, 1);
    MovieHandleData* m = RecordOf(graph);
    Draw(graph);
    EXPECT_EQ(m->firstFrameShown, 1);
    EXPECT_GE(GetTheoraYGraph(m->decoder), 0);
    EXPECT_GE(GetTheoraUvGraph(m->decoder), 0);
    EXPECT_EQ(m->decoder->graphsReady, 1);

    GraphicsSystemState.ShadersUsable = 0;
    const HandleValue plain = LoadMovie(Spec(20), "plain.ogv");
    ASSERT_GE(plain, 0);
    EXPECT_EQ(LookUpGraphRecord(plain, 0)->Image->Format.Drawable, 0);
    b.transfers.clear();
    Draw(plain);
    Draw(plain);
    int toPlain = 0;
    for (const auto& t : b.transfers)
        if (t.graph == plain) ++toPlain;
    EXPECT_EQ(toPlain, 2);
    b.shaderModel = 0;
}

// A movie graph a model wears as its own texture plays on while the model alone is drawn: the
// model's drawing brings the movie to the frame of the clock, as drawing the graph would.
TEST_F(MovieGraphTest, AModelWearingAMovieBringsItToTheFrameOfTheClock) {
    ZiDaz::testing::RecordingBackend& b = ZiDaz::testing::RecordingBackend::Instance();
    b.shaderModel = 300;
    StartDevice(2048, false);
    ASSERT_EQ(ModelSystemState.Initialised, 1);
    const HandleValue graph = LoadMovie(Spec(64), "worn.ogv");
    ASSERT_GE(graph, 0);
    ZiDaz::testing::BaseSpec spec;
    spec.meshes.emplace_back();
    ZiDaz::testing::BuiltBase base = ZiDaz::testing::MakeModelBase(spec);
    ZiDaz::testing::BuiltModel model = ZiDaz::testing::MakeModel(base);
    ASSERT_NE(model.record, nullptr);
    ModelTexture worn{};
    worn.UserGraphSet = 1;
    worn.UserGraph = graph;
    model.record->Textures = &worn;
    base.record->TextureCount = 1;
    At(5'000'000);
    ASSERT_EQ(PlayGraphMovie(graph, DX_PLAYTYPE_BACK, 0), 0);
    const MovieHandleData* m = RecordOf(graph);
    for (std::int64_t elapsed : {1'234'567, 1'700'000}) {
        At(5'000'000 + elapsed);
        EXPECT_EQ(DrawModelNow(model.record), 0);
        EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), ExpectedFrame(elapsed, 1.0, 30.0)) << elapsed;
    }
    base.record->TextureCount = 0;
    model.record->Textures = nullptr;
    DeleteHandle(model.handle);
    DeleteHandle(base.handle);
    b.shaderModel = 0;
}

// Movies that ffmpeg's own Theora encoder wrote, in each chroma layout, against ffmpeg's decode
// of every frame into RGB. Each frame carries fresh noise, so that no frame repeats the one
// before (a repeated frame is an empty packet, which ffmpeg's reader drops) and each chroma
// sample in its wrong place would show. ffmpeg rounds its conversion where the library truncates
// (or keeps 14 fraction bits for 4:2:0): two levels apart at most. A frame off by one, or a
// colour from the wrong chroma sample, is tens of levels apart. The 48 x 18 picture lies inside
// a coded frame of 48 x 32.
TEST_F(MovieGraphTest, MoviesOfFfmpegsEncoderShowItsFramesInEveryChromaLayout) {
    StartSoftware(32);
    const struct {
        const char* layout;
        int width, height;
    } cases[] = {{"yuv420p", 48, 18}, {"yuv422p", 40, 24}, {"yuv444p", 50, 30}};
    constexpr int kFrames = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string name = std::string(c.layout) + ".ogv";
        const std::string movie = velk_test::HostPath(Path(name));
        const std::string raw = velk_test::HostPath(Path(name + ".rgb"));
        ASSERT_EQ(velk_test::HostSystem("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" +
                                        std::to_string(c.width) + "x" + std::to_string(c.height) +
                                        ":rate=10 -vf noise=alls=30:allf=t -frames:v " +
                                        std::to_string(kFrames) + " -pix_fmt " + c.layout +
                                        " -c:v libtheora -q:v 10 '" + movie + "'"),
                  0);
        ASSERT_EQ(velk_test::HostSystem("ffmpeg -nostdin -v error -y -i '" + movie +
                                        "' -fps_mode passthrough -f rawvideo -pix_fmt bgra '" +
                                        raw + "'"),
                  0);
        std::ifstream in(Path(name + ".rgb"), std::ios::binary);
        const std::vector<std::uint8_t> frames((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 4;
        ASSERT_EQ(frames.size(), frameBytes * kFrames);
        const std::u16string wide = Wide(Path(name));
        const HandleValue graph = LoadGraphFromImageFileWide(wide.c_str(), 1, 0, 0);
        ASSERT_GE(graph, 0) << Log();
        int w = 0, h = 0;
        GetGraphSize(graph, &w, &h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        ASSERT_EQ(GetGraphMovieFrameCount(graph), kFrames);
        for (int f = 0; f < kFrames; ++f) {
            ASSERT_EQ(SeekGraphMovie(graph, f * 100), 0);
            Draw(graph);
            const MEMIMG* view = GetGraphMemImg(graph);
            int farthest = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const std::uint32_t shown = MemImgPixel(*view, x, y);
                    const std::uint8_t* want = frames.data() + f * frameBytes +
                                               (static_cast<std::size_t>(y) * c.width + x) * 4;
                    for (int k = 0; k < 3; ++k)
                        farthest =
                            std::max(farthest, std::abs(static_cast<int>((shown >> (8 * k)) & 255) -
                                                        static_cast<int>(want[k])));
                }
            EXPECT_LE(farthest, 2) << "frame " << f;
        }
        DeleteHandle(graph);
    }
}

}  // namespace
}  // namespace velk_graph_test
