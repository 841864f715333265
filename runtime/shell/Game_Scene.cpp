// Building and tearing down the scene, and the frame loop with its pacing. The map parts are
// built first and destroyed last, the text windows in between, so a window never outlives the
// sprites it is drawn over.
#include "runtime/shell/Game_Scene.h"

#include <algorithm>

#include "Source/Library/Main/Windows/DxClock.h"
#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/shell/FrameCounters.h"
#include "runtime/shell/MainLoop.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/sound/Game_SoundManager.h"

Game_Scene* ActiveScene = nullptr;

// ---- The clock seam ----

namespace {

std::int32_t LibraryMilliseconds() {
    return ZiDaz::ReadMillisecondClock();
}
std::int64_t LibraryMicroseconds() {
    return ZiDaz::ReadMicrosecondClock();
}
void LibraryWait(std::int32_t milliseconds) {
    ZiDaz::WaitPumpingMessages(milliseconds);
}
int LibraryPump() {
    return ZiDaz::PumpMessages();
}
void LibrarySleep(std::int64_t microseconds) {
    ZiDaz::SleepMicroseconds(microseconds);
}
void LibrarySpin(std::int64_t microseconds) {
    const std::int64_t end = ZiDaz::ReadMicrosecondClock() + microseconds;
    while (ZiDaz::ReadMicrosecondClock() < end) {
    }
}

FrameClock DefaultFrameClock() {
    return FrameClock{LibraryMilliseconds, LibraryMicroseconds, LibraryWait,
                      LibraryPump,         LibrarySleep,        ZiDaz::WaitSpinMarginMicroseconds(),
                      LibrarySpin};
}

FrameClock& Clock() {
    static FrameClock clock = DefaultFrameClock();
    return clock;
}

// Milliseconds from `earlier` to `later` on the 31-bit clock (never negative).
std::int32_t Elapsed(std::int32_t later, std::int32_t earlier) {
    return ClockInterval(later, earlier);
}

}  // namespace

FrameClock& GetFrameClock() {
    return Clock();
}

void ResetFrameClock() {
    Clock() = DefaultFrameClock();
}

// ---- Pacing ----

void FramePacer::Start(std::int32_t multiplier) {
    // A frame rate above 60 would give a multiplier of 0 and frames of no length.
    const std::int32_t k = std::max<std::int32_t>(1, multiplier);
    drawAccumulator = 0.0f;
    lastFrameMs = Clock().readMilliseconds();
    baseFrameLengthMs = static_cast<std::int32_t>(k * 16.6 + 0.5);
    frameLengthMs = baseFrameLengthMs;
    recentFrameMs.fill(baseFrameLengthMs);
    threeFrameLengthMs = static_cast<std::int32_t>(k * 16.6 * 3.0 + 0.5);
    skipCount = 0;
    late = 0;
    skippedOnTime = false;
}

bool FramePacer::Pace(float frameSkipFactor, std::int32_t measuredRate, bool flipPending,
                      std::int32_t& extraWaitMs) {
    const FrameClock& clock = Clock();
    bool draw = false;
    drawAccumulator += frameSkipFactor;
    auto shiftRecent = [this](std::int32_t newest) {
        recentFrameMs[2] = recentFrameMs[1];
        recentFrameMs[1] = recentFrameMs[0];
        recentFrameMs[0] = newest;
    };

    // A replay played fast shortens the frame: the microsecond path holds every frame to 16.651
    // ms and the three-frame wait to the game's three frames, and either would keep the replay at
    // the game's own speed on a machine that keeps up. It is paced on the millisecond clock, three
    // of its own frames at a time.
    const bool fastReplay = frameLengthMs < baseFrameLengthMs;
    if (measuredRate >= kHighRateThreshold && !fastReplay) {
        // The machine keeps up: hold frames 16.651 ms apart on the microsecond clock, whatever
        // the game's frame rate.
        shiftRecent(Elapsed(clock.readMilliseconds(), lastFrameMs));
        late = 0;
        clock.waitPumpingMessages(std::max(0, extraWaitMs - recentFrameMs[0] + 16));
        // Messages are served all the while; the time up to the margin before the end is slept
        // in steps of at most kLongestSleepUs, only the margin is spun (without the pump where
        // the clock can spin on its own: the last pump was a margin before the end).
        for (;;) {
            if (clock.pumpMessages() != 0) break;
            const std::int64_t left =
                kHighRatePeriodUs + 1 - (clock.readMicroseconds() - lastFrameUs);
            if (left <= 0) break;
            if (clock.sleepMicroseconds != nullptr && left > clock.spinMarginUs) {
                clock.sleepMicroseconds(std::min(left - clock.spinMarginUs, kLongestSleepUs));
            } else if (clock.spinMicroseconds != nullptr) {
                clock.spinMicroseconds(left);
                break;
            }
        }
        extraWaitMs = 0;
        skippedOnTime = false;
        return drawAccumulator >= 1.0f;
    }

    // The millisecond path.
    auto lateness = [&]() {
        return Elapsed(clock.readMilliseconds(), lastFrameMs) - frameLengthMs;
    };
    std::int32_t d = lateness();
    if (d >= 0) d = lateness();
    late += std::max(0, d);
    // After a frame that drew nothing the lateness starts afresh (and may be negative).
    if (!flipPending) late = lateness();
    shiftRecent(Elapsed(clock.readMilliseconds(), lastFrameMs));

    const bool afterOnTimeSkip = skippedOnTime;
    skippedOnTime = false;
    if (late > 0) {
        // Behind: skip drawing, but draw at least every second late frame.
        ++skipCount;
        if (skipCount >= 2) {
            draw = drawAccumulator >= 1.0f;
            late = 0;
            skipCount = 0;
        }
        // The script's extra wait is paid out of the lateness first.
        if (extraWaitMs >= 1) {
            if (extraWaitMs < late) {
                late -= extraWaitMs;
                extraWaitMs = 0;
            } else {
                extraWaitMs -= late;
                late = 0;
                if (extraWaitMs >= 1) {
                    clock.waitPumpingMessages(extraWaitMs);
                    extraWaitMs = 0;
                }
            }
        }
        return draw;
    }

    // A frame after one that the frame-skip level left undrawn waits as one after a drawn frame:
    // only a frame skipped for being late is caught up on without a wait. Else every undrawn
    // frame's successor ran at once, and a frame-skip level ran the game fast (a game of 30
    // frames a second at 40 with every second frame drawn).
    if (flipPending || afterOnTimeSkip) {
        // Make the last three frames together last threeFrameLengthMs. The two earlier frames
        // count at least a third of that each: a frame that was short because it made up for a
        // long one is not made up for in turn, or every third frame would echo the long one (and
        // the first frames) for as long as the game runs, frames of 0, 67 and 33 ms at 30 frames
        // a second where each should last 33.
        const std::int32_t three = fastReplay ? 3 * frameLengthMs : threeFrameLengthMs;
        const std::int32_t third = three / 3;
        const std::int32_t w =
            std::max(0, three - std::max(recentFrameMs[1], third) -
                            std::max(recentFrameMs[2], third) - recentFrameMs[0]);
        clock.waitPumpingMessages(w);
        recentFrameMs[0] += w;
        // The window's wait counts toward the script's pending extra wait, never as credit
        // against a later one: kept below 0, a few minutes of 30-frame play would swallow every
        // wait the script asks for afterwards.
        extraWaitMs = std::max(0, extraWaitMs - w);
    }
    skipCount = 0;
    draw = drawAccumulator >= 1.0f;
    skippedOnTime = !draw;
    if (extraWaitMs >= 1) {
        clock.waitPumpingMessages(extraWaitMs);
        extraWaitMs = 0;
    }
    return draw;
}

void FramePacer::EndPacing() {
    lastFrameMs = Clock().readMilliseconds();
    lastFrameUs = Clock().readMicroseconds();
}

void FramePacer::ChooseFrameLength(bool replayPlaying, bool decideHeld, bool subHeld) {
    if (replayPlaying && decideHeld) {
        frameLengthMs = subHeld ? 1 : 5;
    } else {
        frameLengthMs = baseFrameLengthMs;
    }
}

// ---- The scene ----

Game_Scene::Game_Scene() {
    BuildMapParts();
    SceneServices& s = GetSceneServices();
    if (s.rebuildMapParts) s.rebuildMapParts(*this);
    pacer.drawAccumulator = TheSystemState.GetFrameSkipFactor();
    ActiveScene = this;
}

Game_Scene::~Game_Scene() {
    DestroyMapParts();
    if (ActiveScene == this) ActiveScene = nullptr;
}

void Game_Scene::ReloadWindowSkins() {
    SceneServices& s = GetSceneServices();
    if (s.reloadWindowSkins) s.reloadWindowSkins();
    if (s.createMaskLayer) s.createMaskLayer();
    if (s.setMaskLayerActive) s.setMaskLayerActive(0);
}

void Game_Scene::RunState() {
    // Entry 0 of the state operations does nothing, entry 1 is the frame loop.
    if (TheGameSystem.gameState == GameState::Run) RunFrames();
}

namespace {

void CloseWindows() {
    SceneServices& s = GetSceneServices();
    if (s.closeMessageWindow) s.closeMessageWindow();
    if (s.closeChoiceWindow) s.closeChoiceWindow();
}

}  // namespace

void Game_Scene::RunFrames() {
    const FrameClock& clock = Clock();
    SceneServices& s = GetSceneServices();

    pacer.Start(FrameMultiplier);
    if (s.rebuildMapParts) s.rebuildMapParts(*this);
    clock.pumpMessages();
    TheInput.CheckPovAtStart();

    for (;;) {
        if (StopSignalled() || clock.pumpMessages() != 0) return;
        drawThisFrame =
            pacer.Pace(TheSystemState.GetFrameSkipFactor(), TheSystemState.framesRunLastSecond,
                       flipPending != 0, TheGameSystem.ExtraWaitMs)
                ? 1
                : 0;
        pacer.EndPacing();

        if (flipPending && s.flipScreen) s.flipScreen();
        TheGameSystem.frameClearFlag = 0;
        TheInput.Update();

        if (ReplayPlaying && ReplayStopRequested) {
            ReplayPlaying = 0;
            ReplayStopRequested = 0;
            TheGameSystem.gameState = GameState::Restart;
            CloseWindows();
            return;
        }

        auto& history = TheGameSystem.frameStartHistory;
        std::copy_backward(history.begin(), history.end() - 1, history.end());
        history[0] = clock.readMicroseconds();
        UpdateFrame();

        if (TheGameSystem.gameState == GameState::Quit) return;
        if (s.handleSystemKeys) s.handleSystemKeys(0);
        UpdateFrameCounters(true);

        if (TheGameSystem.gameState != GameState::Run) {
            CloseWindows();
            if (s.stopMidi) s.stopMidi();
            TheSoundManager.StopSoundEffects(0);
            TheSoundManager.FreeSounds(true);
            return;
        }

        pacer.ChooseFrameLength(ReplayPlaying != 0, TheInput.buttonHeld[Decide] != 0,
                                TheInput.buttonHeld[Sub] != 0);
        if (ReplayPlaying && TheInput.buttonHeld[Cancel]) ReplayStopRequested = 1;
    }
}
