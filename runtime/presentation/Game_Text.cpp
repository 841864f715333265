/*
 * Keeps the reveal, layout and style state of one piece of text. Start copies sourceText into
 * workingText and rewinds the counters, Step then moves revealPosition forward as frames pass, and
 * IsFinished compares that position with the byte length of workingText. Layout is separate:
 * Measure runs Draw as a layout pass and then reads the per-line lists that RecordLineMetrics
 * fills. Colours come from a table that must be rebuilt from the system database before ColorOf
 * can return anything but black.
 */
#include "runtime/presentation/Game_Text.h"

#include <algorithm>
#include <cmath>

#include "Main/DxFont.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_SystemState.h"

TextEngineSettings TheTextEngineSettings;

namespace {

constexpr int kColourType = 12;

// A settings list without entry 15 gives 0, which sends ClampFontSize down its below-220 rules.
int GameDataVersion() {
    const auto& numbers = TheBasicData.settingNumbers;
    return numbers.size() > 15 ? numbers[15] : 0;
}

int FrameStepOf() {
    return FrameStep();
}

}  // namespace

Game_Text::Game_Text() {
    ZiDaz::SetDefaultFontType(ZiDaz::DX_FONTTYPE_ANTIALIASING_8X8);
    ZiDaz::SetDefaultFontThickness(5);
}

void Game_Text::CopyFrom(const Game_Text& other) {
    *this = other;
}

// Row i of the database becomes index i here, so ColorOf can take row numbers directly. Negative
// components are raised to 0 before packing.
void Game_Text::RebuildColourTable() {
    colourTable.clear();
    const int count = TheSystemDatabase.DataCount(kColourType);
    const TextDrawLibrary& lib = GetTextDrawLibrary();
    for (int i = 0; i < count; ++i) {
        const int red = std::max(0, TheSystemDatabase.ReadNumber(kColourType, i, 0));
        const int green = std::max(0, TheSystemDatabase.ReadNumber(kColourType, i, 1));
        const int blue = std::max(0, TheSystemDatabase.ReadNumber(kColourType, i, 2));
        colourTable.push_back(static_cast<std::int32_t>(lib.composeScreenColor(red, green, blue)));
    }
}

std::int32_t Game_Text::ColorOf(int n) const {
    if (n < 0 || n >= static_cast<int>(colourTable.size())) {
        return static_cast<std::int32_t>(GetTextDrawLibrary().composeScreenColor(0, 0, 0));
    }
    return colourTable[static_cast<std::size_t>(n)];
}

int Game_Text::GetFontThickness() {
    return TheSystemState.fontThickness;
}

// The limits depend on window scale and data version, and the final cap is applied after the
// platform adjustments. At scale 2 with a version below 220, size 100 is first cut to 80, then to
// 128 / 2 = 64.
int Game_Text::ClampFontSize(int size) {
    const int s = std::max(WindowScale, 1);
    const int v = GameDataVersion();
    const bool oldPlatform = TheTextEngineSettings.platformId < 2;
    if (s >= 2) {
        int n = v >= 220 ? size : std::min(size, 80);
        n = std::max(n, 2);
        if (oldPlatform) {
            switch (n) {
                case 4:
                    n = 3;
                    break;
                case 5:
                    n = 6;
                    break;
                case 9:
                    n = 8;
                    break;
                case 11:
                    n = 10;
                    break;
                case 13:
                    n = 12;
                    break;
                default:
                    break;
            }
        }
        return std::min(n, 128 / s);
    }
    int n = v >= 220 ? std::max(size, 4) : std::max(std::min(size, 128), 7);
    // Only platform ids below 2 swap certain sizes for a neighbouring one; for example, 10 and 11
    // both become 9.
    if (oldPlatform) {
        switch (n) {
            case 8:
                n = 7;
                break;
            case 10:
            case 11:
                n = 9;
                break;
            case 13:
                n = 12;
                break;
            case 18:
                n = 17;
                break;
            case 22:
                n = 21;
                break;
            case 26:
                n = 25;
                break;
            default:
                break;
        }
    }
    return std::min(n, 128);
}

void Game_Text::Start() {
    startedText = sourceText;
    failedImages.clear();
    lineWidths.clear();
    lineTops.clear();
    lineHeights.clear();
    widestLine = 0;
    widestRawLine = 0;
    if (instantFlag != 0) {
        revealPosition = kInstantRevealPosition;
    } else {
        previousPosition = 0.0;
        revealPosition = 0.0;
    }
    workingText = sourceText;
    timedWaitPosition = 0;
    timedWaitCounter = 0;
    pausePosition = 0;
    skippedBytes = 0;
    paused = 0;
    closeAfterReveal = 0;
    // Keeps one step from running past the first occurrence of this byte run. Found at index 4
    // with a frame step of 1, the limit is 5 * 30 = 150, and Step then adds 150 / 30 = 5
    // positions. The result is never below 1.0, and it overwrites revealSpeed itself.
    const std::size_t speedRun = workingText.find(std::string_view("\x01\x06\x0C", 3));
    if (speedRun != std::string::npos) {
        const double limit = (static_cast<double>(speedRun) + 1.0) * 30.0 / FrameStepOf();
        revealSpeed = std::max(std::min(revealSpeed, limit), 1.0);
    }
}

void Game_Text::Step() {
    previousPosition = revealPosition;
    const int k = FrameStepOf();
    if (paused == 0 && timedWaitCounter <= 0) {
        revealPosition = std::min(kRevealPositionLimit, revealPosition + k * revealSpeed / 30.0);
    }
    // Counted down after the test above, so the step that uses up the wait still reveals nothing.
    // A counter of 3 with a frame step of 2 goes to 1, then -1, and the text moves on the third
    // step.
    if (timedWaitCounter > 0) timedWaitCounter -= k;
}

// Skipped bytes count as shown, and an empty text is finished at once.
bool Game_Text::IsFinished() const {
    return static_cast<std::int64_t>(revealPosition) + skippedBytes >=
           static_cast<std::int64_t>(workingText.size());
}

bool Game_Text::WillFinishThisStep() const {
    const double shown = std::trunc(revealPosition) + skippedBytes;
    return shown - FrameStepOf() * revealSpeed / 30.0 + 1.0 >=
           static_cast<double>(workingText.size());
}

void Game_Text::Measure(int* width, int* height) {
    int w = 0, h = 0;
    // An empty text is not walked, so its line metrics are still those of the text it had before:
    // it measures nothing (a label cleared by an empty string keeps no size).
    if (sourceText.empty()) {
        if (width) *width = 0;
        if (height) *height = 0;
        return;
    }
    Draw(TextLayoutPass, 1.0, 1.0, 0.0);
    for (const std::int32_t lineWidth : lineWidths) w = std::max(w, lineWidth);
    const std::size_t lines = std::min(lineTops.size(), lineHeights.size());
    // Height is the lowest bottom edge, not a sum: tops 0 and 20 with heights 16 and 24 give 44.
    for (std::size_t i = 0; i < lines; ++i) h = std::max(h, lineTops[i] + lineHeights[i]);
    if (width) *width = w;
    if (height) *height = h;
}

void Game_Text::RecordLineMetrics(int lineHeight) {
    const std::size_t line = static_cast<std::size_t>(std::max(lineIndex, 0));
    for (auto* v : {&lineWidths, &lineTops, &lineHeights, &lineRawWidths}) {
        // The lists grow together and are padded with zeros, so a line index that was jumped over
        // measures as nothing.
        if (v->size() < line + 1) v->resize(line + 1, 0);
    }
    const int f = scaleFactor != 0 ? scaleFactor : 1;
    // Multiplying first keeps precision in integer division: a cursor at 50 with factor 4 gives
    // 25, and factor 2 leaves it unchanged.
    const int w = cursorX * 2 / f;
    // Width keeps the furthest cursor position seen on the line, while top and height below take
    // the values of the latest call.
    if (lineWidths[line] < w) {
        lineWidths[line] = w;
        lineRawWidths[line] = cursorX;
        widestLine = std::max(widestLine, lineWidths[line]);
        widestRawLine = std::max(widestRawLine, lineRawWidths[line]);
    }
    lineTops[line] = cursorY * 2 / f;
    lineHeights[line] = lineHeight;
}
