#include "runtime/shell/FrameCounters.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "Source/Library/Main/DxBaseImage.h"
#include "Source/Library/Main/DxFont.h"
#include "Source/Library/Main/DxFontDraw.h"
#include "Source/Library/Main/DxGraphicsGraph.h"
#include "Source/Library/Main/DxInput.h"
#include "Source/Library/Main/Windows/DxClock.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/shell/SceneServices.h"

namespace {

std::int32_t LibraryClock() {
    return ZiDaz::ReadMillisecondClock() & 0x7FFFFFFF;
}

FrameClockFunction gClock = &LibraryClock;

struct Counters {
    bool started = false;
    std::int32_t halfWindowStart = 0;
    std::int32_t framesInHalfWindow = 0;
    std::int32_t ring[2] = {0, 0};
    std::int32_t ringSpan[2] = {0, 0};  // milliseconds each of those windows lasted
    int ringIndex = 0;
    std::int32_t secondStart = 0;
    // The millisecond count last written into the system state: a different value there was
    // written by a script (system variable 30), and the count goes on from it.
    std::int32_t millisecondsShown = 0;
    std::int32_t lastUpdate = 0;
};
Counters gCounters;

// Frames a second, to the nearest whole frame, of `frames` that ran in `span` milliseconds.
// A window closes at the first frame at or past its length, so it lasts a little longer than
// that length, and its frame count alone reads one too many for each window whose frames came
// slightly faster than the round rate (61 or 62 for a game held at 16.65 ms a frame). Measured
// over the span they really took, they read the rate the game runs at. A span shorter than
// `atLeast` (the first second, before two windows have closed) counts as that long, so the
// reading grows from 0 as it did.
std::int32_t FramesPerSecond(std::int32_t frames, std::int32_t span, std::int32_t atLeast) {
    const std::int64_t d = std::max(span, atLeast);
    return static_cast<std::int32_t>((static_cast<std::int64_t>(frames) * 1000 + d / 2) / d);
}

}  // namespace

void SetFrameCounterClock(FrameClockFunction clock) {
    gClock = clock ? clock : &LibraryClock;
}

void ResetFrameCounters() {
    gCounters = Counters{};
}

int UpdateFrameCounters(bool countFrame) {
    Counters& c = gCounters;
    const std::int32_t now = gClock() & 0x7FFFFFFF;
    // The first call only opens the windows: a frame counted there ran before them.
    const bool first = !c.started;
    if (first) {
        c.started = true;
        c.halfWindowStart = now;
        c.secondStart = now;
    } else if (TheSystemState.playTimeMilliseconds != c.millisecondsShown) {
        // The count read between two updates is the one of the last update: a value written
        // there stands for that moment.
        const std::int32_t written = std::clamp(TheSystemState.playTimeMilliseconds, 0, 1999);
        c.secondStart = static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(c.lastUpdate) - static_cast<std::uint32_t>(written)) &
            0x7FFFFFFFu);
    }
    c.lastUpdate = now;
    if (countFrame && !first) {
        ++c.framesInHalfWindow;
        if (const std::int32_t span = ClockInterval(now, c.halfWindowStart); span >= 500) {
            c.ring[c.ringIndex] = c.framesInHalfWindow;
            c.ringSpan[c.ringIndex] = span;
            c.ringIndex ^= 1;
            c.framesInHalfWindow = 0;
            c.halfWindowStart = now;
        }
    }
    const std::int32_t elapsed = ClockInterval(now, c.secondStart);
    if (elapsed >= 1000) {
        const std::int32_t n = elapsed / 1000;
        TheSystemState.playTimeSeconds += n;
        c.secondStart = static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(c.secondStart) + static_cast<std::uint32_t>(n) * 1000u) &
            0x7FFFFFFFu);
    }
    TheSystemState.playTimeMilliseconds = ClockInterval(now, c.secondStart);
    c.millisecondsShown = TheSystemState.playTimeMilliseconds;
    TheSystemState.framesRunLastSecond =
        FramesPerSecond(c.ring[0] + c.ring[1], c.ringSpan[0] + c.ringSpan[1], 1000);
    return TheSystemState.framesRunLastSecond;
}

std::string BuildGameTitleText(const std::string& titleTemplate, const std::string& title,
                               const std::string& titlePlus, bool softwareMode,
                               const std::string& scriptTitle) {
    if (!scriptTitle.empty()) return scriptTitle;
    std::string t = titleTemplate.empty()
                        ? std::string(TranslateMessageUtf8(
                              u"<TITLE><TITLE_PLUS>　 <SOFT>　 F4:画面変更 / F8:情報変更"))
                        : titleTemplate;
    t = ReplaceAllText(t, "<TITLE>", title);
    t = ReplaceAllText(t, "<TITLE_PLUS>", titlePlus);
    t = ReplaceAllText(t, "<SOFT>",
                       softwareMode ? std::string(TranslateMessageUtf8(u"【ソフトウェアモード】"))
                                    : std::string());
    return t;
}

std::string BuildFrameLoadText(std::int64_t microseconds) {
    const std::int64_t t = std::max<std::int64_t>(0, microseconds);
    const std::int64_t ms = t / 1000;
    const std::int64_t tenths = (t - ms * 1000) / 100;
    std::string text = std::to_string(ms) + "." + std::to_string(tenths) + "ms";
    int added = 0;
    for (std::int64_t i = 0; i < ms && added < 21; ++i) {
        if (i < 10) {
            text += "|";
            ++added;
        } else if (i <= 25) {
            if (i % 3 == 0) {
                text += TranslateMessageUtf8(u"■");
                ++added;
            }
        } else if (i % 5 == 0) {
            text += TranslateMessageUtf8(u"★");
            ++added;
        }
    }
    return text;
}

namespace {

// What the caption last showed, and the drawn frames of the current second.
struct TitleInfo {
    bool started = false;
    std::int32_t secondStart = 0;
    std::int32_t drawnThisSecond = 0;
    std::int32_t drawnRate = 0;
    std::int32_t lastMode = 0;
    int lastDrawn = -1, lastRate = -1, lastLevel = -1;
    std::array<std::int32_t, 5> steps{};
    std::size_t stepSlot = 0;
};
TitleInfo gTitle;

constexpr int kReplayClockFontSize = 10;

// printf into a string. The formats are the dictionary's own texts, never the game's; their
// 64-bit conversions are written in the Windows form.
std::string Format(const char* format, ...) {
    const std::string fixed = ReplaceAllText(format, "%I64d", "%lld");
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(fixed.c_str(), args);
    va_end(args);
    return text;
}

const std::string& SettingText(std::size_t index) {
    static const std::string empty;
    return index < TheBasicData.settingTexts.size() ? TheBasicData.settingTexts[index] : empty;
}

std::uint8_t SettingByte(std::size_t index) {
    return index < TheBasicData.settingBytes.size() ? TheBasicData.settingBytes[index] : 0;
}

void ShowGameTitle() {
    const std::string caption =
        BuildGameTitleText(SettingText(12), SettingText(0), SettingText(8),
                           GameIniSettings.SoftModeFlag >= 1, TheSystemState.windowTitleOverride);
    ZiDaz::SetWindowCaption(caption.c_str());
    TheGameSystem.titleInfoMode = 0;
}

}  // namespace

std::string FormatReplayClock(std::int32_t frames) {
    const std::int32_t f = std::max(frames, 0);
    char text[40];
    std::snprintf(text, sizeof text, "%.2i:%.2i:%.2i", f / 216000, (f % 216000) / 3600,
                  (f % 3600) / 60);
    return text;
}

std::string BuildInformationTitle(int drawnRate, int runRate, int level, bool f5Allowed,
                                  bool confineAllowed, bool confined) {
    const std::string hint = f5Allowed ? TranslateMessageUtf8(u"(F5で変更)") : std::string();
    const std::string levelText = level == 0 ? TranslateMessageUtf8(u"高スペック用/なめらか")
                                  : level == 1 ? TranslateMessageUtf8(u"中スペック用/ノーマル")
                                               : TranslateMessageUtf8(u"低スペック用/ガクガク");
    if (confineAllowed) {
        return Format(TranslateMessageUtf8(
                          u"[描画FPS%d/内部FPS%d] [%s%s]　 F8:情報変更 / F9:カーソルロック[%s]"),
                      drawnRate, runRate, levelText.c_str(), hint.c_str(), confined ? "ON" : "OFF");
    }
    return Format(TranslateMessageUtf8(u"[描画FPS%d/内部FPS%d] [%s%s]　 F8:情報変更"), drawnRate,
                  runRate, levelText.c_str(), hint.c_str());
}

std::string BuildTestPlayInformationTitle(int drawnRate, std::int64_t drawMicroseconds, int level,
                                          int runRate, int mouseX, int mouseY, int graphs,
                                          std::int32_t steps, const std::string& frameLoad) {
    const long long ms = drawMicroseconds / 1000;
    const long long tenths = (drawMicroseconds - ms * 1000) / 100;
    const char* skip = level == 0 ? "NoSkip" : level == 1 ? "Skipx2" : "Skipx3";
    const std::int32_t k = std::max(steps, 0);
    return Format(TranslateMessageUtf8(u"FPS[描画%d=%I64d.%I64dms<%s>/内部%d]ﾏｳｽX%d "
                                       u"Y%d/ｽﾌﾟﾗｲﾄ%d枚 [(%d.%dk)Ev処理]=%s"),
                  drawnRate, ms, tenths, skip, runRate, mouseX, mouseY, graphs, k / 1000,
                  (k % 1000) / 100, frameLoad.c_str());
}

void ResetWindowTitleInfo() {
    gTitle = TitleInfo{};
}

void UpdateWindowTitleInfo(float /*frameSkipFactor*/) {
    TitleInfo& t = gTitle;
    const std::int32_t now = gClock();
    // The first drawn frame opens the second; each later one is counted, and the second that
    // closes reads its frames over the time they took (see FramesPerSecond).
    if (!t.started) {
        t.started = true;
        t.secondStart = now;
    } else {
        ++t.drawnThisSecond;
        if (const std::int32_t span = ClockInterval(now, t.secondStart); span >= 1000) {
            t.drawnRate = FramesPerSecond(t.drawnThisSecond, span, 1000);
            t.drawnThisSecond = 0;
            t.secondStart = now;
        }
    }
    if (ReplayPlaying) {
        // The clock keeps the size the restart point and a load give the default font: a report
        // or a viewer that closed put the font back to the script's base size, which drew the
        // clock larger until the next load.
        ZiDaz::SetDefaultFontSize(kReplayClockFontSize);
        ZiDaz::DrawTextDefaultFont(530, 460, FormatReplayClock(TheInputReplay.framesPlayed).c_str(),
                                   ZiDaz::ComposeScreenColor(235, 235, 255), 0);
    }
    int mouseX = 0, mouseY = 0;
    ZiDaz::GetMouseClientPosition(&mouseX, &mouseY);
    const std::int32_t mode = TheGameSystem.titleInfoMode;
    const int level = TheSystemState.frameSkipLevel;
    if (mode == 0) {
        if (t.lastMode != 0) ShowGameTitle();
    } else if (mode == -10) {
        ShowGameTitle();
    } else if ((mode == 1 || mode == -11) && !TestPlay) {
        const int rate = UpdateFrameCounters(false);
        if (mode != t.lastMode || t.drawnRate != t.lastDrawn || rate != t.lastRate ||
            level != t.lastLevel) {
            const std::string caption = BuildInformationTitle(
                t.drawnRate, rate, level, SettingByte(23) >= 1,
                TheGameSystem.mouseConfineAllowed == 1, TheGameSystem.mouseConfine == 1);
            ZiDaz::SetWindowCaption(caption.c_str());
            t.lastDrawn = t.drawnRate;
            t.lastRate = rate;
            t.lastLevel = level;
        }
    } else if (mode == 1 || mode == -11) {
        TheGameSystem.titleInfoMode = 1;
        if (t.drawnThisSecond % 5 == 0) {
            std::int64_t load = 0;
            for (std::int64_t v : TheGameSystem.frameStartHistory) load = std::max(load, v);
            t.steps[t.stepSlot] = CommandStepCounter;
            t.stepSlot = (t.stepSlot + 1) % t.steps.size();
            std::int32_t k = 0;
            for (std::int32_t v : t.steps) k = std::max(k, v);
            const int scale = WindowScale >= 2 ? WindowScale : 1;
            const std::string caption = BuildTestPlayInformationTitle(
                t.drawnRate, std::max<std::int64_t>(TheGameSystem.drawTimeHistory[0], 0), level,
                UpdateFrameCounters(false), mouseX / scale, mouseY / scale,
                ZiDaz::GetGraphHandleCount(), k, BuildFrameLoadText(load));
            ZiDaz::SetWindowCaption(caption.c_str());
        }
    }
    if (TestPlay && TheInput.functionKeyHeld[kF8]) {
        if (auto overlay = GetSceneServices().drawDebugOverlay) overlay();
    }
    TheSystemState.framesDrawnLastSecond = t.drawnRate;
    t.lastMode = TheGameSystem.titleInfoMode;
}
