/*
 * Runs the message window: Update takes a message from the game system, waits out the opening
 * delay, steps the text's reveal and turns keys, clicks or close requests into an unpause or a
 * Close, which releases the waiter and empties the message. Draw shows the key-wait cursor and
 * then the text from the state Update left. Drawing, loading and sound calls go through one
 * replaceable table of functions. Both windows are made on first request through their Ref
 * functions, and the message window listens for mass graph deletion so that it never keeps a dead
 * handle.
 */
#include "runtime/presentation/Game_MessageWindow.h"

#include <algorithm>

#include "Source/Library/Main/DxGraphicsDraw.h"
#include "Source/Library/Main/DxGraphicsGraph.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_ChoiceWindow.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/sound/Game_SoundManager.h"

Game_MessageWindow* ActiveMessageWindow = nullptr;
Game_ChoiceWindow* ActiveChoiceWindow = nullptr;

namespace {

// The system database row that LoadSkin reads: field 0 is the cursor's file name, field 1 its
// number of cells.
constexpr std::int32_t kWindowImageType = 10;
constexpr std::int32_t kKeyWaitCursorData = 0;

int LibrarySelectBlendMode(int mode, int parameter) {
    return ZiDaz::SelectBlendMode(mode, parameter);
}
int LibraryPutSubRect(int x, int y, int sourceX, int sourceY, int width, int height, int graph) {
    return ZiDaz::PutGraphSubRect(x, y, sourceX, sourceY, width, height, graph, 1, 0, 0);
}
int LibraryPutStretched(int x1, int y1, int x2, int y2, int graph) {
    return ZiDaz::PutGraphStretched(x1, y1, x2, y2, graph, 1);
}
int LibraryDerive(int x, int y, int width, int height, int graph) {
    return ZiDaz::DeriveGraphFromRect(x, y, width, height, graph);
}
void LibraryDestroy(int graph) {
    ZiDaz::DestroyGraph(graph);
}
void LibraryGraphSize(int graph, int* width, int* height) {
    // A failed query counts as 0 by 0, so no undefined size reaches the cell arithmetic.
    if (ZiDaz::GetGraphSize(graph, width, height) != 0) *width = *height = 0;
}
std::int32_t LoadWindowGraphic(std::int32_t divisionX, std::int32_t divisionY,
                               std::vector<std::int32_t>* cells, const std::string& name) {
    return LoadGraphicUncached(divisionX, divisionY, cells, false, name);
}
void PlaySystemSound(std::int32_t id) {
    TheSoundManager.PlaySystemSoundEffect(id);
}

TextWindowLibrary DefaultLibrary() {
    TextWindowLibrary l{};
    l.selectBlendMode = LibrarySelectBlendMode;
    l.putGraphSubRect = LibraryPutSubRect;
    l.putGraphStretched = LibraryPutStretched;
    l.deriveGraph = LibraryDerive;
    l.destroyGraph = LibraryDestroy;
    l.getGraphSize = LibraryGraphSize;
    l.loadGraphic = LoadWindowGraphic;
    l.playSystemSound = PlaySystemSound;
    return l;
}

// Built at the first call, and returned by reference so that a replaced entry takes effect for
// every later call.
TextWindowLibrary& Library() {
    static TextWindowLibrary library = DefaultLibrary();
    return library;
}

// Never below 1, since Draw divides by it.
int Scale() {
    return std::max<std::int32_t>(WindowScale, 1);
}

// Draws one cell of the key-wait cursor: as it is at scale 1 (at x, y), stretched by the scale
// above it (from x times the scale and `top` down by `height`).
void PutCursorCell(int x, int y, int top, int height, int sourceY, int w, int h, int graph) {
    TextWindowLibrary& lib = Library();
    const int s = Scale();
    if (s < 2) {
        lib.putGraphSubRect(x, y, 0, sourceY, w, h, graph);
        return;
    }
    // The stretched draw takes a whole graph, so the cell is cut into a temporary one, which must
    // be destroyed after each draw. With x 100, w 24 and scale 2 it spans 200 to 248.
    const int cell = lib.deriveGraph(0, sourceY, w, h, graph);
    if (cell == -1) return;
    lib.putGraphStretched(x * s, top, (x + w) * s, top + height, cell);
    lib.destroyGraph(cell);
}

// Every graph deleted at once: the key-wait cursor is gone, and its number may soon name a new
// graph; the next LoadSkin makes it anew.
void ForgetMessageGraphs(void* window) {
    auto& w = *static_cast<Game_MessageWindow*>(window);
    w.cursorGraph = -1;
    w.cursorLoaded = 0;
}

}  // namespace

TextWindowLibrary& GetTextWindowLibrary() {
    return Library();
}

void ResetTextWindowLibrary() {
    Library() = DefaultLibrary();
}

// The mouse position and clicks are filled in even when mouseOn is false, so a caller has to test
// mouseOn itself, as Update does.
TextWindowInput ReadTextWindowInput() {
    const Game_Input& in = TheInput;
    TextWindowInput input;
    input.confirm = in.gameButtonPressed[Decide] != 0;
    input.cancel = in.gameButtonPressed[Cancel] != 0;
    input.left = in.leftPressed != 0;
    input.right = in.rightPressed != 0;
    input.direction = in.verticalRepeat;
    input.mouseOn = TheSystemState.mouseInMessages == 1;
    input.mouseX = in.mouseX;
    input.mouseY = in.mouseY;
    input.leftClick = in.mousePressed[0] != 0;
    input.rightClick = in.mousePressed[1] != 0;
    return input;
}

Game_MessageWindow::Game_MessageWindow() {
    // The listener holds a bare pointer to this window; the destructor removes it with the same
    // pair of arguments.
    ZiDaz::AddGraphsDeletedListener(ForgetMessageGraphs, this);
    LoadSkin();
}

Game_MessageWindow::~Game_MessageWindow() {
    ZiDaz::RemoveGraphsDeletedListener(ForgetMessageGraphs, this);
    if (cursorGraph != -1) Library().destroyGraph(cursorGraph);
}

// Clears the open state without going through Close, so a message still held by the game system is
// opened again from its start by the next Update.
void Game_MessageWindow::LoadSkin() {
    TextWindowLibrary& lib = Library();
    if (cursorGraph != -1) lib.destroyGraph(cursorGraph);
    cursorGraph = -1;
    open = 0;
    showCursor = 0;
    placed = 0;
    textTop = 0;
    openingDelay = 0;
    const std::string name = TheSystemDatabase.ReadString(kWindowImageType, kKeyWaitCursorData, 0);
    // At least 1, because the phase and the cell height are computed with it.
    cursorDivisions =
        std::clamp(TheSystemDatabase.ReadNumber(kWindowImageType, kKeyWaitCursorData, 1), 1,
                   kMaxCursorDivisions);
    // Loaded whole: the cells are cut at drawing time.
    cursorGraph = lib.loadGraphic(1, 1, nullptr, name);
    cursorLoaded = cursorGraph != -1;
    text.SetColorsDirty();
    cursorWidth = cursorHeight = 0;
    if (cursorGraph != -1) lib.getGraphSize(cursorGraph, &cursorWidth, &cursorHeight);
    cursorPhase = 0;
}

// Takes over the pending message, if there is one, and lays it out. The source text has to be set
// before the layout pass at the end.
void Game_MessageWindow::Refresh() {
    Game_System& sys = TheGameSystem;
    text.revealSpeed = static_cast<float>(TheSystemState.messageSpeed);
    if (!sys.messageText.empty()) {
        text.startedText.clear();
        text.sourceText = sys.messageText;
    }
    // From data version 315 on the delay belongs to the message; older data uses the general
    // display wait.
    openingDelay = TheBasicData.GameDataVersion() >= 315 ? sys.messageOpeningDelay
                                                         : TheSystemState.messageDisplayWait;
    text.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
}

// Each axis falls back to its default separately when its setting is -1. A 640 by 480 screen gives
// x 640 / 2 / 20 = 16 and y 480 * 9.5 / 15 = 304; these are device pixels already and are not
// scaled.
void Game_MessageWindow::PlaceText() {
    const int s = Scale();
    const std::int32_t windowX = TheSystemState.messageWindowX;
    const std::int32_t windowY = TheSystemState.messageWindowY;
    text.originX = static_cast<float>(windowX == -1 ? ScreenWidth / 2 / 20 : windowX * s);
    const int y = windowY == -1 ? static_cast<int>(ScreenHeight * 9.5 / 15) : windowY * s;
    textTop = y;
    placed = 1;
    text.originY = static_cast<float>(y);
}

void Game_MessageWindow::Update() {
    Game_System& sys = TheGameSystem;
    sys.messageFinished = 0;
    // Publishes the state from before this update, so an opening or closing below shows here one
    // update later.
    sys.messageOpen = open;
    // The delay and the cursor's cells count sixtieths of a second, as the text's reveal does:
    // a frame that stands for several counts them all.
    const std::int32_t frameStep = FrameStep();
    // Each cell lasts 5 ticks: with 3 divisions the phase runs 0 to 14 and phase / 5 picks cell 0
    // to 2.
    cursorPhase = (cursorPhase + frameStep) % (std::max(cursorDivisions, 1) * 5);
    if (openingDelay > 0) {
        openingDelay = std::max(openingDelay - frameStep, 0);
        // Placed again when the delay ends, so a window position changed meanwhile counts. The
        // reveal starts with the next update.
        if (openingDelay == 0) PlaceText();
        return;
    }
    text.Step();
    if (open != 0) {
        const TextWindowInput input = ReadTextWindowInput();
        const bool key = input.confirm || input.cancel || (input.mouseOn && input.leftClick);
        // A close request ends the message even in mid-reveal, but not while choices go with it;
        // it then stays pending until Close clears it.
        if (sys.messageWithChoices == 0 && sys.closeMessageRequest != 0) {
            Close();
            return;
        }
        if (text.paused != 0) {
            showCursor = 1;
            // The key only resumes the text. Returning here keeps the same press from also closing
            // the window.
            if (key) text.paused = 0;
            return;
        }
        if (text.IsFinished()) {
            sys.messageFinished = 1;
            showCursor = 1;
            if (sys.messageWithChoices == 0) {
                // The close code shuts the window by itself once everything is shown.
                const bool closeCode = text.closeAfterReveal != 0;
                if (key || closeCode) Close();
            } else {
                // With choices, keys do not close the message and no cursor invites them; it stays
                // until closeMessageAfterChoice is set.
                showCursor = 0;
                if (sys.closeMessageAfterChoice != 0) Close();
            }
        }
    }
    // Also reached right after a Close above. That emptied messageText, so the window is not
    // reopened but marked as gone in the same update.
    if (open == 0) {
        if (!sys.messageText.empty()) {
            open = 1;
            sys.windowShown = 1;
            Refresh();
            PlaceText();
            placed = 1;
        } else if (placed != 0) {
            // Cleared so that windowShown is lowered once per closing, not at every idle update.
            placed = 0;
            sys.windowShown = 0;
        }
    }
}

void Game_MessageWindow::Close() {
    Game_System& sys = TheGameSystem;
    showCursor = 0;
    text.sourceText.clear();
    open = 0;
    // The waiter is released before SetMessageWaiter drops it below; the other way round there
    // would be nobody left to release.
    if (sys.messageWaitMode != -1) sys.ReleaseMessageWaiter();
    sys.closeMessageRequest = 0;
    // Left in place, the text would make Update open the same message again.
    sys.messageText.clear();
    sys.SetMessageWaiter(-1, nullptr);
    sys.windowShown = 0;
    sys.messageWithChoices = 0;
    sys.closeMessageAfterChoice = 0;
}

void Game_MessageWindow::Draw() {
    TextWindowLibrary& lib = Library();
    if (cursorLoaded != 0 && showCursor != 0 && cursorGraph != -1) {
        if (TheTextEngineSettings.opacityCap != 0) {
            lib.selectBlendMode(kWindowBlendAlpha, 254);
        } else {
            lib.selectBlendMode(kWindowBlendNone, 255);
        }
        const int divisions = std::max(cursorDivisions, 1);
        const int h = cursorHeight / divisions;
        // A cursor 96 high with 3 divisions has cells of 32; phase 7 picks cell 1, which starts at
        // row 32.
        const int sourceY = h * (cursorPhase / 5);
        const int w = cursorWidth;
        const int cx = TheSystemState.pauseCursorX;
        const int s = Scale();
        const std::int32_t windowY = TheSystemState.messageWindowY;
        if (windowY == -1) {
            // The default place is in device pixels already. Stretched, the cell keeps its top
            // and is h times the scale high, whatever the tile size.
            const int top = static_cast<int>(ScreenHeight * 14.2 / 15);
            PutCursorCell(cx - w / 2, top, top, h * s, sourceY, w, h, cursorGraph);
        } else {
            // Held above the bottom of the game's screen, whose pixels a doubled screen shows
            // twice over.
            int y = std::min(static_cast<int>(ScreenHeight / s * 14.5 / 15),
                             windowY + TheSystemState.pauseCursorY);
            // With a screen 960 high at scale 2 the limit above is 480 * 14.5 / 15 = 464, so 470
            // becomes 464 and is drawn from 928 down. A negative position is held at the top edge.
            y = std::max(y, 0);
            // The height is multiplied before it is divided, which keeps the remainder: 50 high,
            // scale 2 and 3 divisions give 33, where h * s would give 32.
            PutCursorCell(cx - w / 2, y, y * s, cursorHeight * s / divisions, sourceY, w, h,
                          cursorGraph);
        }
    }
    // The text stays hidden during the opening delay. The blend mode is set back first, as the
    // cursor may have changed it.
    if (openingDelay <= 0) {
        lib.selectBlendMode(kWindowBlendNone, 255);
        text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    }
}

Game_MessageWindow& ActiveMessageWindowRef() {
    // Made once and kept to the end of the program: its graphs belong to the library, which
    // may be gone by the time static objects are destroyed.
    if (ActiveMessageWindow == nullptr) ActiveMessageWindow = new Game_MessageWindow();
    return *ActiveMessageWindow;
}

// Like the message window, made at the first call and never deleted here.
Game_ChoiceWindow& ActiveChoiceWindowRef() {
    if (ActiveChoiceWindow == nullptr) ActiveChoiceWindow = new Game_ChoiceWindow();
    return *ActiveChoiceWindow;
}
