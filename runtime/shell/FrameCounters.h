// How many game frames really run per second, the play time in seconds, and the drawing
// frame-skip level. The measured rate steers the frame loop's pacing; play time and the rates are
// readable by the event script as system variables.
//
// The millisecond clock is 31 bits wide (it wraps after about 24.8 days of uptime): every
// interval is taken modulo 2^31, so the counters keep counting across the wrap.
#pragma once

#include <cstdint>

// Counts one game frame when countFrame is set, advances the play-time seconds on a grid that
// does not drift, and returns the frames a second run over the last two completed half-second
// windows (the frames they counted over the time they took, to the nearest frame).
int UpdateFrameCounters(bool countFrame);

// The millisecond clock the counters read (the library's, masked to 31 bits). Tests step it.
using FrameClockFunction = std::int32_t (*)();
void SetFrameCounterClock(FrameClockFunction clock);
// Forgets the counters' windows, as before the first call (the process normally never does).
void ResetFrameCounters();
// Milliseconds between two readings of the 31-bit clock.
inline std::int32_t ClockInterval(std::int32_t later, std::int32_t earlier) {
    return static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier)) & 0x7FFFFFFFu);
}

#include <string>

// The game's window title: the title template (empty = the built-in one) with "<TITLE>",
// "<TITLE_PLUS>" and "<SOFT>" replaced; a window title set by the event script replaces it whole.
std::string BuildGameTitleText(const std::string& titleTemplate, const std::string& title,
                               const std::string& titlePlus, bool softwareMode,
                               const std::string& scriptTitle);
// The test-play title's frame load: "ms.tenthsms" and a bar that grows with the milliseconds.
std::string BuildFrameLoadText(std::int64_t microseconds);

// The replay clock's text: "hh:mm:ss" of 60 frames a second.
std::string FormatReplayClock(std::int32_t frames);
// The frame-rate information of the title outside test play: the drawn and the run frame rates,
// the frame-skip level with the F5 hint when F5 is allowed, and the cursor lock's state when the
// game allows the lock.
std::string BuildInformationTitle(int drawnRate, int runRate, int level, bool f5Allowed,
                                  bool confineAllowed, bool confined);
// The longer information of test play: drawn rate and draw time, skip level, run rate, the mouse
// in screen pixels, the graph count, the largest recent script load and the frame load text.
std::string BuildTestPlayInformationTitle(int drawnRate, std::int64_t drawMicroseconds, int level,
                                          int runRate, int mouseX, int mouseY, int graphs,
                                          std::int32_t steps, const std::string& frameLoad);
// Once per drawn frame: counts the drawn frames (system variable 32), draws the replay clock while
// a replay plays, refreshes the window caption as the title-information mode asks, and in test
// play draws the debug overlay while F8 is held.
void UpdateWindowTitleInfo(float frameSkipFactor);
// Forgets what the caption last showed and the drawn-frame count (tests).
void ResetWindowTitleInfo();
