#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "FrameLoopTestSupport.h"
#include "Main/DxGraphics.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/ReplayRun.h"

namespace {

using frame_test::Clock;

class FramePacingTest : public ::testing::Test {
  protected:
    frame_test::VirtualClockScope clock_;
    FramePacer pacer_;

    void Advance(std::int32_t ms) { Clock().nowUs += std::int64_t{ms} * 1000; }
};

TEST_F(FramePacingTest, FrameLengthsFollowTheMultiplier) {
    struct Case {
        std::int32_t k, frame, three;
    };
    // A multiplier below 1 (a frame rate above 60) is held to 1.
    for (const Case& c :
         std::vector<Case>{{1, 17, 50}, {2, 33, 100}, {3, 50, 149}, {0, 17, 50}, {-3, 17, 50}}) {
        pacer_.Start(c.k);
        EXPECT_EQ(pacer_.baseFrameLengthMs, c.frame) << c.k;
        EXPECT_EQ(pacer_.frameLengthMs, c.frame) << c.k;
        EXPECT_EQ(pacer_.threeFrameLengthMs, c.three) << c.k;
        EXPECT_EQ(pacer_.recentFrameMs[2], c.frame) << c.k;
    }
}

TEST_F(FramePacingTest, ThreeFrameWaitMakesUpForShortFrames) {
    pacer_.Start(1);
    pacer_.recentFrameMs = {16, 16, 99};
    Advance(10);
    std::int32_t extra = 0;
    EXPECT_TRUE(pacer_.Pace(1.0f, 30, true, extra));
    EXPECT_EQ(Clock().waits, (std::vector<std::int32_t>{8}));
    EXPECT_EQ(pacer_.recentFrameMs[0], 18);
    EXPECT_EQ(pacer_.recentFrameMs[1], 16);
    // The three-frame wait is taken from the script's extra wait, down to 0 and no further.
    EXPECT_EQ(extra, 0);
}

// A game of 30 frames a second stays on the millisecond clock, where every frame waits out its
// three-frame window. That wait is no credit against a wait the script asks for later: after a
// minute of play a script's 200 ms wait still holds its frame 200 ms, the window's own wait
// included.
TEST_F(FramePacingTest, TheThreeFrameWaitIsNoCreditAgainstALaterScriptWait) {
    pacer_.Start(2);
    std::int32_t extra = 0;
    for (int frame = 0; frame < 1800; ++frame) {
        Advance(5);
        ASSERT_TRUE(pacer_.Pace(1.0f, 30, true, extra));
        pacer_.EndPacing();
    }
    EXPECT_EQ(extra, 0);
    Clock().waits.clear();
    Advance(5);
    extra = std::max(0, extra + 200);  // what the script's wait command does
    const std::int64_t start = Clock().nowUs;
    ASSERT_TRUE(pacer_.Pace(1.0f, 30, true, extra));
    EXPECT_EQ(Clock().nowUs - start, 200'000);
    EXPECT_EQ(extra, 0);
}

TEST_F(FramePacingTest, ExtraWaitIsPaidOutOfLateness) {
    struct Case {
        const char* name;
        std::int32_t frameMs;
        std::int32_t extra;
        std::vector<std::int32_t> waits;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"on time", 5, 100, {100}, true},
        // 47 ms of a 17 ms frame: 30 ms late; 70 ms are left to wait.
        {"late by 30", 47, 100, {70}, false},
        {"late by more than the wait", 60, 20, {}, false},
    };
    for (const Case& c : cases) {
        Clock().waits.clear();
        pacer_.Start(1);
        Advance(c.frameMs);
        std::int32_t extra = c.extra;
        EXPECT_EQ(pacer_.Pace(1.0f, 30, false, extra), c.drawn) << c.name;
        EXPECT_EQ(Clock().waits, c.waits) << c.name;
        EXPECT_EQ(extra, 0) << c.name;
        if (c.frameMs == 60) {
            EXPECT_EQ(pacer_.late, 43 - 20) << c.name;
        }
        if (c.frameMs == 47) {
            EXPECT_EQ(pacer_.late, 0) << c.name;
        }
    }
}

TEST_F(FramePacingTest, LateFramesStillDrawEverySecondFrame) {
    pacer_.Start(1);
    std::vector<bool> drawn;
    bool flip = true;
    for (int i = 0; i < 6; ++i) {
        Advance(40);
        std::int32_t extra = 0;
        const bool draw = pacer_.Pace(1.0f, 30, flip, extra);
        if (draw) pacer_.drawAccumulator = 0.0f;
        drawn.push_back(draw);
        pacer_.EndPacing();
        flip = draw;
    }
    EXPECT_EQ(drawn, (std::vector<bool>{false, true, false, true, false, true}));
    EXPECT_TRUE(Clock().waits.empty());
}

TEST_F(FramePacingTest, FastReplayAimsAtOneMillisecondFrames) {
    pacer_.Start(2);
    struct Case {
        bool replay, decide, sub;
        std::int32_t length;
    };
    for (const Case& c : std::vector<Case>{{true, true, true, 1},
                                           {true, true, false, 5},
                                           {true, false, true, 33},
                                           {false, true, true, 33}}) {
        pacer_.ChooseFrameLength(c.replay, c.decide, c.sub);
        EXPECT_EQ(pacer_.frameLengthMs, c.length);
    }
    // Frames of 2 ms never wait: each is already past its 1 ms.
    pacer_.ChooseFrameLength(true, true, true);
    for (int i = 0; i < 10; ++i) {
        Advance(2);
        std::int32_t extra = 0;
        pacer_.Pace(1.0f, 30, true, extra);
        pacer_.EndPacing();
    }
    EXPECT_TRUE(Clock().waits.empty());
}

TEST_F(FramePacingTest, HighRatePathHoldsFramesOnTheMicrosecondClock) {
    pacer_.Start(3);
    pacer_.EndPacing();
    const std::int64_t start = Clock().nowUs;
    Advance(10);
    std::int32_t extra = 0;
    EXPECT_TRUE(pacer_.Pace(1.0f, 60, true, extra));
    // Waits the rest up to 16 ms, then spins until more than 16,650 us have passed, whatever the
    // multiplier.
    EXPECT_EQ(Clock().waits, (std::vector<std::int32_t>{6}));
    EXPECT_EQ(Clock().nowUs - start, 16651);

    // An extra wait is added to the pumped wait and then cleared.
    pacer_.EndPacing();
    Clock().waits.clear();
    Advance(4);
    extra = 100;
    pacer_.Pace(1.0f, 60, true, extra);
    EXPECT_EQ(Clock().waits, (std::vector<std::int32_t>{112}));
    EXPECT_EQ(extra, 0);
}

// Where the system sleeps precisely, the high-rate wait sleeps up to the margin before the frame's
// end, in steps of at most kLongestSleepUs with messages served between them, and spins only the
// margin, without pumping (a window's pump reads the display connection): the frame still ends at
// 16,651 us.
TEST_F(FramePacingTest, HighRatePathSleepsToTheMarginAndSpinsOnlyTheRest) {
    struct Case {
        std::int32_t workMs;  // the frame's work before the pacing
        std::int32_t extra;
        std::vector<std::int32_t> waits;
        std::vector<std::int64_t> sleepsUs;
        std::vector<std::int64_t> spinsUs;
    };
    const std::vector<Case> cases = {
        // Waited to 16,000 us; 651 us left: one pump, a sleep to 200 us before the end, one
        // more pump, the rest spun.
        {10, 0, {6}, {450}, {199}},
        // The pumped wait was longer than the frame: no sleep, no spin.
        {0, 20, {36}, {}, {}},
    };
    for (const Case& c : cases) {
        UseVirtualSleep(200);
        Clock().waits.clear();
        Clock().sleepsUs.clear();
        Clock().spinsUs.clear();
        pacer_.Start(1);
        pacer_.EndPacing();
        const std::int64_t start = Clock().nowUs;
        Advance(c.workMs);
        std::int32_t extra = c.extra;
        EXPECT_TRUE(pacer_.Pace(1.0f, 60, true, extra));
        EXPECT_EQ(Clock().waits, c.waits) << c.workMs;
        EXPECT_EQ(Clock().sleepsUs, c.sleepsUs) << c.workMs;
        EXPECT_EQ(Clock().spinsUs, c.spinsUs) << c.workMs;
        if (c.extra == 0) {
            EXPECT_EQ(Clock().nowUs - start, 16651) << c.workMs;
            // Messages served before and after the sleep, not through the margin.
            EXPECT_EQ(Clock().pumpCalls, 2) << c.workMs;
        }
        Clock().pumpCalls = 0;
    }

    // A long remainder (the microsecond clock read 10 ms after the millisecond one) is slept in
    // steps of at most kLongestSleepUs, with messages served after each.
    constexpr std::int64_t kStep = FramePacer::kLongestSleepUs;
    static_assert(kStep == 4000);
    Clock().sleepsUs.clear();
    pacer_.Start(1);
    pacer_.EndPacing();
    pacer_.lastFrameUs += 10000;
    const std::int64_t end = pacer_.lastFrameUs + 16651;
    Advance(1);
    std::int32_t extra = 0;
    pacer_.Pace(1.0f, 60, true, extra);
    EXPECT_EQ(Clock().nowUs, end);
    EXPECT_EQ(Clock().sleepsUs, (std::vector<std::int64_t>{kStep, kStep, 10448 - 2 * kStep}));

    // A quit message during the sleeping ends the wait at once.
    Clock().sleepsUs.clear();
    pacer_.Start(1);
    pacer_.EndPacing();
    pacer_.lastFrameUs += 10000;
    Clock().pumpCallsLeft = 2;
    Advance(1);
    pacer_.Pace(1.0f, 60, true, extra);
    EXPECT_EQ(Clock().sleepsUs, (std::vector<std::int64_t>{kStep, kStep}));
}

// An unattended replay runs on the virtual clock: a flip that waited for the display's vertical
// blank (or a device's presentation interval) would spend real time on every frame and change
// nothing drawn, so the run turns the flip's wait off before the library starts.
TEST_F(FramePacingTest, AReplayRunNeverWaitsForTheDisplaysBlank) {
    ASSERT_EQ(ZiDaz::SetFlipWaitVSync(1), 0);
    ASSERT_EQ(ZiDaz::GetFlipWaitVSync(), 1);
    // The summary the run writes at the process's end goes to a file that goes with it.
    std::FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    InstallReplayRun(ReplayRunOptions{}, report, report, "");
    EXPECT_EQ(ZiDaz::GetFlipWaitVSync(), 0);
    ZiDaz::SetFlipWaitVSync(1);
}

}  // namespace
