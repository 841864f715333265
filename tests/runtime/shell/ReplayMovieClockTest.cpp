// A replay's virtual frame clock times the movies as it times the frames: a movie played under it
// shows the frame of the virtual time at every replay frame, whatever the machine's clock does
// meanwhile, so that two runs of a replay capture the same movie frames. Without the virtual
// clock the library's clock times movies again.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "FrameLoopTestSupport.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/DxHandle.h"
#include "Main/DxSound.h"
#include "Main/Windows/DxClock.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "tools/movie/MovieWriter.h"

namespace {

// The machine's clock as the movies would see it: standing still, so that a movie timed by it
// never moves on its own while the test runs.
std::int64_t StandingMicroseconds() {
    return 7'000'000;
}

class ReplayMovieClockTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        ZiDaz::SetMicrosecondClockOverride(&StandingMicroseconds);
        LibraryTest::SetUp();
    }
    void TearDown() override {
        LibraryTest::TearDown();
        ZiDaz::SetMicrosecondClockOverride(nullptr);
    }
    // A 30-frame-a-second movie of `frames` frames as a graph.
    int LoadMovie(int frames) {
        velk::movie::MovieSpec spec;
        spec.width = 32;
        spec.height = 16;
        spec.frames = frames;
        const velk::movie::Bytes bytes = velk::movie::WriteTheoraMovie(spec);
        std::ofstream(dir / "clip.ogv", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return ZiDaz::LoadGraphFromImageFile((dir / "clip.ogv").string().c_str(), 0);
    }
};

TEST_F(ReplayMovieClockTest, AMovieShowsTheFrameOfTheVirtualTimeAtEveryReplayFrame) {
    const int graph = LoadMovie(40);
    ASSERT_GE(graph, 0);
    {
        frame_test::VirtualClockScope virtualClock;
        ASSERT_EQ(ZiDaz::PlayGraphMovie(graph, ZiDaz::DX_PLAYTYPE_BACK, 0), 0);
        // A replay's frames are held 16,650 microseconds apart on the virtual clock; the movie
        // moves to the frame due then when it is drawn, and stays on its last frame.
        for (int frame = 1; frame <= 90; ++frame) {
            frame_test::Clock().nowUs += 16'650;
            ASSERT_EQ(ZiDaz::PutGraph(0, 0, graph, 0), 0);
            int due = static_cast<int>(std::int64_t{frame} * 16'650 * 30 / 1'000'000);
            if (due > 39) due = 39;
            ASSERT_EQ(ZiDaz::GetGraphMoviePosition(graph), due * 1000 / 30) << "frame " << frame;
        }
        ASSERT_EQ(ZiDaz::PutGraph(0, 0, graph, 0), 0);
        EXPECT_EQ(ZiDaz::IsGraphMoviePlaying(graph), 0);
    }
    // The virtual clock gone, the machine's clock times the movie again: it stands still.
    ASSERT_EQ(ZiDaz::SeekGraphMovie(graph, 0), 0);
    ASSERT_EQ(ZiDaz::PlayGraphMovie(graph, ZiDaz::DX_PLAYTYPE_BACK, 0), 0);
    frame_test::Clock().nowUs += 5'000'000;
    ASSERT_EQ(ZiDaz::PutGraph(0, 0, graph, 0), 0);
    EXPECT_EQ(ZiDaz::GetGraphMoviePosition(graph), 0);
    EXPECT_EQ(ZiDaz::IsGraphMoviePlaying(graph), 1);
    ZiDaz::DeleteHandle(graph);
}

}  // namespace
