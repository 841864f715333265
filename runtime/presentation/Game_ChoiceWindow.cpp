/*
 * Shows a list of choices, lets keys or the mouse pick one and hands the result to the waiting
 * script. Update runs the whole course frame by frame: when choice text is waiting it calls Open
 * to lay it out and Place to position it, then lets HandleInput move the cursor until Close
 * delivers the index. Requests and results pass through TheGameSystem, position and looks come
 * from TheSystemState. Draw only shows what Update left behind. Window coordinates are kept
 * unscaled and multiplied by the scale when drawn.
 */
#include "runtime/presentation/Game_ChoiceWindow.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Source/Library/Main/DxGraphicsGraph.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"

namespace {

// The database type of the window images; the next two constants are its data rows for the frame
// and the cursor.
constexpr std::int32_t kWindowImageType = 10;
constexpr std::int32_t kSkinData = 1;
constexpr std::int32_t kCursorData = 2;
constexpr std::int32_t kOpeningFrames = 4;

int Scale() {
    // At least 1, because the layout divides by it.
    return std::max<std::int32_t>(WindowScale, 1);
}

int Version() {
    return TheBasicData.GameDataVersion();
}

// The tile size as the old frame tables number it.
int TileCode() {
    switch (TileSize) {
        case 32:
            return 1;
        case 40:
            return 2;
        case 48:
            return 3;
        default:
            return 0;
    }
}

std::int32_t Wrap(std::int32_t value, std::int32_t count) {
    if (count <= 0) return 0;
    // The remainder keeps the sign of the value, so -1 of 3 gives -1 and is lifted to 2: going up
    // from the first choice reaches the last.
    const std::int32_t r = value % count;
    return r < 0 ? r + count : r;
}

// An index outside the list reads as 0, so a choice without a laid-out line has height 0 and is
// skipped by the cursor.
std::int32_t At(const std::vector<std::int32_t>& v, std::int32_t i) {
    return i >= 0 && i < static_cast<std::int32_t>(v.size()) ? v[static_cast<std::size_t>(i)] : 0;
}

// The nine cells starting at list position `first` (top-left, top, top-right, left, centre,
// right, bottom-left, bottom, bottom-right) stretched over the rectangle, every coordinate times
// the scale. Corners keep the cell size, edges and centre stretch.
void DrawNineCells(const std::vector<std::int32_t>& graphs, std::size_t first, int cw, int ch,
                   const ChoiceRect& r) {
    // A list that is empty or too short draws nothing instead of being read past its end.
    if (first + 9 > graphs.size()) return;
    TextWindowLibrary& lib = GetTextWindowLibrary();
    const int s = Scale();
    const auto put = [&](std::size_t cell, int x1, int y1, int x2, int y2) {
        lib.putGraphStretched(x1 * s, y1 * s, x2 * s, y2 * s, graphs[first + cell]);
    };
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;
    put(0, L, T, L + cw, T + ch);
    put(2, R - cw, T, R, T + ch);
    put(1, L + cw, T, R - cw, T + ch);
    put(3, L, T + ch, L + cw, B - ch);
    put(5, R - cw, T + ch, R, B - ch);
    put(4, L + cw, T + ch, R - cw, B - ch);
    put(6, L, B - ch, L + cw, B);
    put(8, R - cw, B - ch, R, B);
    put(7, L + cw, B - ch, R - cw, B);
}

// Every graph deleted at once: the skin and the cursor are gone, and their numbers may soon name
// new graphs; the next LoadSkin makes them anew.
void ForgetChoiceGraphs(void* window) {
    auto& w = *static_cast<Game_ChoiceWindow*>(window);
    w.skinGraphs.clear();
    w.cursorGraphs.clear();
    // The -1 and the cleared flags keep ReleaseGraphs from destroying numbers that are no longer
    // ours.
    w.cursorGraph = -1;
    w.skinLoaded = 0;
    w.cursorLoaded = 0;
}

}  // namespace

Game_ChoiceWindow::Game_ChoiceWindow() {
    // The listener is given this address, so the window must stay where it was built until the
    // destructor takes the registration back.
    ZiDaz::AddGraphsDeletedListener(ForgetChoiceGraphs, this);
    text.choiceMode = 1;
    LoadSkin();
}

Game_ChoiceWindow::~Game_ChoiceWindow() {
    // Left registered, the listener would write into a destroyed window the next time all graphs
    // are deleted.
    ZiDaz::RemoveGraphsDeletedListener(ForgetChoiceGraphs, this);
    ReleaseGraphs();
}

void Game_ChoiceWindow::ReleaseGraphs() {
    TextWindowLibrary& lib = GetTextWindowLibrary();
    if (cursorLoaded != 0) {
        lib.destroyGraph(cursorGraph);
        cursorLoaded = 0;
    }
    for (const std::int32_t graph : skinGraphs) lib.destroyGraph(graph);
    for (const std::int32_t graph : cursorGraphs) {
        // The cursor's main handle can also stand in the list and was destroyed above, so it is
        // left out here. That is why cursorGraph is reset only at the end.
        if (graph != cursorGraph) lib.destroyGraph(graph);
    }
    // Emptied, so that a reload that fails leaves no deleted handle behind to be deleted again
    // (by then the number may belong to another graph).
    skinGraphs.clear();
    cursorGraphs.clear();
    cursorGraph = -1;
}

void Game_ChoiceWindow::LoadSkin() {
    ReleaseGraphs();
    TextWindowLibrary& lib = GetTextWindowLibrary();
    const std::string skinFile = TheSystemDatabase.ReadString(kWindowImageType, kSkinData, 0);
    const std::string cursorFile = TheSystemDatabase.ReadString(kWindowImageType, kCursorData, 0);
    // At least one division, so that the row count below cannot be zero.
    cursorDivisions = std::clamp(TheSystemDatabase.ReadNumber(kWindowImageType, kCursorData, 1), 1,
                                 kMaxCursorDivisions);

    const std::int32_t skin = lib.loadGraphic(3, 3, &skinGraphs, skinFile);
    skinCellWidth = skinCellHeight = 0;
    skinLoaded = skin != -1;
    if (skin == -1) {
        skinGraphs.clear();
    } else {
        int w = 0, h = 0;
        lib.getGraphSize(skin, &w, &h);
        skinCellWidth = w / 3;
        skinCellHeight = h / 3;
    }

    // The cursor image stacks its animation cells from top to bottom, each a 3 × 3 frame: two
    // divisions make 6 rows and 18 cells.
    const std::int32_t rows = 3 * cursorDivisions;
    cursorGraph = lib.loadGraphic(3, rows, &cursorGraphs, cursorFile);
    cursorCellWidth = cursorCellHeight = 0;
    cursorLoaded = cursorGraph != -1;
    if (cursorGraph == -1) {
        cursorGraphs.clear();
    } else {
        int w = 0, h = 0;
        lib.getGraphSize(cursorGraph, &w, &h);
        cursorCellWidth = w / 3;
        cursorCellHeight = h / rows;
        // Happens when the image has fewer pixel lines than rows; even a single division needs an
        // image at least 3 pixels high.
        if (cursorCellHeight == 0) {
            ReportRuntimeError(
                true,
                TranslateMessageUtf8(u"システムデータベース タイプ10「ウィンドウ画像」、データ2の"),
                TranslateMessageUtf8(
                    u"選択肢カーソル指定の「縦分割数」が[画像サイズ/3]を超えています！"),
                TranslateMessageUtf8(u"「縦分割数」を減らしてください。一部環境でゲームが強制"
                                     u"終了する可能性があります。"));
        }
    }
}

std::int32_t Game_ChoiceWindow::LineHeight(std::int32_t i) const {
    return At(text.lineHeights, i);
}

void Game_ChoiceWindow::Open() {
    Game_System& sys = TheGameSystem;
    const std::int32_t count = sys.choiceCount;
    index = TheSystemState.choiceCursorStart;
    // The starting position counts for one opening only.
    TheSystemState.choiceCursorStart = 0;
    // The order matters with no choices at all: the index becomes -1 here and is raised to 0 by
    // the next line.
    if (index >= count) index = count - 1;
    if (index < 0) index = 0;
    // Replaces the short delay Update has just set, so that the choices wait along with the
    // message.
    if (sys.messageWithChoices != 0) openingDelay = TheSystemState.messageDisplayWait;
    if (!sys.choiceText.empty()) {
        text.startedText.clear();
        text.sourceText = sys.choiceText;
    }
    const std::uint8_t instant = text.instantFlag;
    text.instantFlag = 1;
    // This pass supplies the line tops, widths and heights that the rest of the window works with.
    text.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
    // With nothing laid out the cancel value is delivered at once. Close needs the index set
    // beforehand.
    if (text.lineTops.empty()) {
        index = sys.choiceCancelCase;
        Close();
        sys.selectedChoice = index;
        return;
    }
    text.instantFlag = instant;
    // Moves on from a choice that has no line to the next one that does. Bounded by the count, so
    // it also ends when no choice has a line.
    for (std::int32_t k = 0; k < count && LineHeight(index) == 0; ++k) {
        index = Wrap(index + 1, count);
    }
    windowWidth = 0;
    for (const std::int32_t w : text.lineWidths) windowWidth = std::max(windowWidth, w);
    // The height reaches to the bottom of the last line, the width to the end of the widest one.
    const std::int32_t last = static_cast<std::int32_t>(text.lineTops.size()) - 1;
    windowHeight = At(text.lineTops, last) + LineHeight(last);
    if (Version() < 230) {
        windowWidth += 26;
        windowHeight += 26;
    }
}

void Game_ChoiceWindow::Place() {
    const std::uint8_t frame = TheSystemState.showChoiceWindow;
    // 0 means no frame at all, 1 a frame that fades in. Other values keep the fade mode from
    // before.
    if (frame == 0) {
        fadeMode = 0;
        frameAlpha = 0;
    } else if (frame == 1) {
        fadeMode = 1;
    }
    const int s = Scale();
    const std::int32_t x = TheSystemState.choiceWindowX;
    const std::int32_t y = TheSystemState.choiceWindowY;
    // A given x is the middle of the window, while a given y is its top edge; -1 centres it at the
    // default place. With tile size 16 and width 100, the left edge is 160 - 50 = 110.
    windowX = (x == -1 ? TileSize * 10 : x) - windowWidth / 2;
    // 170 is a screen position, hence the division that the scaling later undoes.
    windowY = y == -1 ? 170 / s - windowHeight / 2 : y;
    if (Version() >= 230) {
        text.originX = static_cast<float>(windowX * s);
        text.originY = static_cast<float>((TheSystemState.choiceMarginY + windowY) * s);
    } else {
        // Older data insets the text by a fixed amount instead of the margin: 12 + 2 = 14 for tile
        // size 32.
        const int p = TileSize * 4 / 10 + 2;
        text.originX = static_cast<float>((p + windowX) * s);
        text.originY = static_cast<float>((p + windowY) * s);
    }
    shown = 1;
}

void Game_ChoiceWindow::MoveCursor(std::int32_t step) {
    const std::int32_t count = TheGameSystem.choiceCount;
    index = Wrap(index + step, count);
    // Keeps going the same way past choices without a line, for at most one full round.
    for (std::int32_t k = 0; k < count && LineHeight(index) == 0; ++k) {
        index = Wrap(index + step, count);
    }
}

bool Game_ChoiceWindow::HandleInput() {
    Game_System& sys = TheGameSystem;
    TextWindowLibrary& lib = GetTextWindowLibrary();
    const auto& sounds = TheSystemState.choiceSounds;
    const std::int32_t decideSound = sounds[0], cursorSound = sounds[1], cancelSound = sounds[2];
    // Input and close requests wait until the text is complete. The result true tells Update to
    // end the frame here.
    if (!text.IsFinished()) return true;
    if (sys.closeChoiceRequest != 0) {
        // Without this flag a forced close delivers the choice the cursor is on.
        if (sys.choiceFlags & 4) index = kForcedCloseResult;
        Close();
        return true;
    }
    const TextWindowInput input = ReadTextWindowInput();
    if (input.direction == 8) {
        MoveCursor(-1);
        lib.playSystemSound(cursorSound);
    } else if (input.direction == 2) {
        MoveCursor(1);
        lib.playSystemSound(cursorSound);
    }
    // Each close below delivers the index at once; a later one in the same frame finds no
    // waiter and changes only what is published.
    if (input.confirm) {
        Close();
        lib.playSystemSound(decideSound);
    }
    // A cancel case of -1 means the choices cannot be cancelled.
    if (sys.choiceCancelCase != -1 && input.cancel) {
        index = sys.choiceCancelCase;
        Close();
        lib.playSystemSound(cancelSound);
    }
    if ((sys.choiceFlags & 1) && input.left) {
        index = kLeftKeyResult;
        Close();
        lib.playSystemSound(cancelSound);
    }
    if ((sys.choiceFlags & 2) && input.right) {
        index = kRightKeyResult;
        Close();
        lib.playSystemSound(cancelSound);
    }
    if (input.mouseOn) {
        // Only choices with a line of their own can be hit (as only they can be reached by key).
        const std::int32_t count = std::min<std::int32_t>(
            sys.choiceCount, static_cast<std::int32_t>(text.lineTops.size()));
        for (std::int32_t i = 0; i < count; ++i) {
            if (LineHeight(i) == 0) continue;
            // The area tested is the one the cursor is drawn in. The edges themselves do not
            // count, and with overlapping areas the first choice wins.
            const ChoiceRect r = CursorRect(i);
            if (r.left < input.mouseX && input.mouseX < r.right && r.top < input.mouseY &&
                input.mouseY < r.bottom) {
                index = i;
                break;
            }
        }
        // Takes the choice the cursor is on, even when the pointer is over none of them.
        if (input.leftClick) {
            Close();
            lib.playSystemSound(decideSound);
        } else if (input.rightClick && sys.choiceCancelCase != -1) {
            index = sys.choiceCancelCase;
            Close();
            lib.playSystemSound(cancelSound);
        }
    }
    sys.selectedChoice = index;
    return false;
}

void Game_ChoiceWindow::Update() {
    Game_System& sys = TheGameSystem;
    // The delay, the frame's fades and the cursor's pulse and cells count sixtieths of a second,
    // as the text's reveal does: a frame that stands for several counts and moves them all.
    const std::int32_t frameStep = FrameStep();
    pulsePhase = (pulsePhase + 3 * frameStep) % 140;
    if (fadeOutCountdown > INT_MIN) --fadeOutCountdown;
    // The phase runs from 0 to 139 and the opacity swings with it: 255 at 0, down to 185 at 70 and
    // up again.
    cursorAlpha = std::abs(pulsePhase - 70) + 185;
    // Each animation cell lasts 5 counts; with three divisions the phase runs from 0 to 14 and
    // Draw divides it by 5.
    cursorPhase = (cursorPhase + frameStep) % (5 * std::max(cursorDivisions, 1));
    // While the two flags differ nothing below runs, so the window neither opens nor takes input.
    if (sys.messageWithChoices != sys.messageFinished) {
        sys.selectedChoice = -1;
        return;
    }
    if (openingDelay > 0) {
        // Runs three times as fast once the frame is fully visible. Returning here also holds back
        // the text, the fades and the input.
        openingDelay -= (frameAlpha == 255 ? 3 : 1) * frameStep;
        return;
    }
    text.Step();
    if (shown != 0 && fadeMode == 1) {
        // The frame takes four counts to appear: 64, 128, 192, 255.
        frameAlpha = std::min(255, frameAlpha + 64 * frameStep);
    } else if (fadeOutCountdown <= 0) {
        frameAlpha = std::max(0, frameAlpha - 60 * frameStep);
    }
    // A choice closed by a key or the mouse goes on below in the same frame, so that the script
    // reads "no choice" (-1) from the frame the window closes, not the index it delivered.
    if (open != 0 && (HandleInput() || open != 0)) return;
    if (!sys.choiceText.empty()) {
        // Set before Open, because Open may close the window again and the test after it relies on
        // this flag. The delay is likewise set first, as Open may replace it.
        open = 1;
        sys.windowShown = 1;
        shown = 1;
        openingDelay = kOpeningFrames;
        Open();
        // Choices that lay out to no line have closed at once with the cancel value: placed
        // anyway, the closed window would show its cursor around nothing until the delay ran out.
        if (open != 0) Place();
        return;
    }
    if (shown != 0) {
        shown = 0;
        sys.windowShown = 0;
    }
    sys.selectedChoice = -1;
}

void Game_ChoiceWindow::Close() {
    Game_System& sys = TheGameSystem;
    text.sourceText.clear();
    open = 0;
    shown = 0;
    // The script gets the index plus 2, so the first choice arrives as 2. The index must be final
    // before Close is called.
    if (sys.choiceWaitIndent != -1) sys.DeliverChoice(index + 2);
    sys.choiceText.clear();
    sys.SetChoiceWaiter(-1, nullptr);
    sys.windowShown = 0;
    sys.closeChoiceRequest = 0;
    sys.closeMessageRequest = 0;
    fadeOutCountdown = 0;
    // The frame vanishes at once instead of fading out.
    frameAlpha = 0;
    // The message shown with the choices closes next.
    sys.closeMessageAfterChoice = sys.messageWithChoices != 0;
}

ChoiceRect Game_ChoiceWindow::FrameRect() const {
    ChoiceRect r;
    const std::int32_t x = windowX, y = windowY, w = windowWidth, h = windowHeight;
    r.top = y;
    if (Version() >= 230) {
        const std::int32_t mx = TheSystemState.choiceMarginX, my = TheSystemState.choiceMarginY;
        r.left = x - mx;
        r.right = x + w + mx;
        // The text begins one margin below the top, so the margin counts twice towards the bottom.
        // With x 100, width 80 and a side margin of 8, the frame runs from 92 to 188.
        r.bottom = y + 2 * my + h;
        return r;
    }
    // Older data has fixed offsets for each tile size, on top of the 26 that Open added to width
    // and height.
    switch (TileCode()) {
        case 0:
            r.left = x - 1, r.right = x + w - 8, r.bottom = y + h - 10;
            break;
        case 1:
            r.left = x, r.right = x + w + 3, r.bottom = y + h + 2;
            break;
        case 2: {
            const int v = Version();
            r.left = x, r.right = x + w + 13, r.bottom = y + h + 2 + (v == 228 || v == 229 ? 6 : 0);
            break;
        }
        default:
            r.left = x, r.right = x + w + 16, r.bottom = y + h + 12;
            break;
    }
    return r;
}

ChoiceRect Game_ChoiceWindow::CursorRect(std::int32_t i) const {
    ChoiceRect r;
    const std::int32_t x = windowX, y = windowY, w = windowWidth;
    const std::int32_t top = At(text.lineTops, i), h = LineHeight(i);
    const int s = Scale();
    if (Version() >= 230) {
        const std::int32_t mx = TheSystemState.choiceMarginX, my = TheSystemState.choiceMarginY;
        // The cursor extends at most 4 screen pixels to each side: at scale 2 a margin of 10 gives
        // 4 / 2 = 2, doubled again when drawn.
        const std::int32_t m = std::min(mx, 4) / s;
        r.left = x - m;
        r.right = x + w + m;
        r.top = y + my + top - 3 / s;
        r.bottom = y + my + top + h + 3 / s;
        return r;
    }
    const int t = TileCode();
    const int p1 = TileSize * 4 / 10, p2 = TileSize * 2 / 10;
    // With tile size 32 the two insets are 12 and 6, which puts the left edge at x + 10 and the
    // right one at x + w - 9.
    r.left = x - 9 + p1 + p2 + (t == 0 ? 5 : 0) + (t < 3 ? 1 : -4);
    r.right = x + w - p1 + (t == 0 ? -9 : 3) + (t >= 2 ? 10 : 0) + (t == 3 ? 8 : 0);
    r.top = y + p1 + top + (t == 0 ? 1 : 0);
    r.bottom = y + p1 + top + h + 3;
    return r;
}

void Game_ChoiceWindow::Draw() {
    if (shown == 0) return;
    TextWindowLibrary& lib = GetTextWindowLibrary();
    if (frameAlpha != 0 && skinLoaded != 0) {
        if (frameAlpha < 255) {
            lib.selectBlendMode(kWindowBlendAlpha, frameAlpha);
        } else {
            lib.selectBlendMode(kWindowBlendNone, 255);
        }
        // The nine cells start at list position 1, so the skin needs ten entries to be drawn.
        DrawNineCells(skinGraphs, 1, skinCellWidth, skinCellHeight, FrameRect());
    }
    // A frame that fades in must be fully there before the cursor shows; without a frame it shows
    // right away.
    if ((fadeMode == 0 || frameAlpha == 255) && index >= 0 && cursorLoaded != 0) {
        lib.selectBlendMode(TheSystemState.choiceCursorDrawing + 1, cursorAlpha);
        const std::int32_t divisions = std::max(cursorDivisions, 1);
        // Phase 12 selects cell 2, whose nine parts start at list position 19.
        const std::int32_t f = std::min(divisions, cursorPhase / 5);
        DrawNineCells(cursorGraphs, 9 * static_cast<std::size_t>(f) + 1, cursorCellWidth,
                      cursorCellHeight, CursorRect(index));
    }
    // Ends the cursor's blending, which would otherwise carry over to the text and whatever is
    // drawn next.
    lib.selectBlendMode(kWindowBlendNone, 255);
    if (openingDelay <= 0) text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
}
