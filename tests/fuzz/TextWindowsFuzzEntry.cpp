/*
 * Runs the choice window and the message window together for 40 frames and checks the cursor's
 * range and the ownership of graphs. The first four bytes become settings, the remainder is split
 * at its first zero byte into message and choice text, and the same input also supplies keys and
 * mouse. Load enters the graphs it makes in LiveGraphs, the window drawing stubs demand that a
 * graph is listed there, and the delete stub removes it. The windows are destroyed before the
 * final check, so a graph still listed then is a leak. FuzzWorld saves the globals first and
 * restores them last.
 */
#include "fuzz/TextWindowsFuzzEntry.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_ChoiceWindow.h"
#include "runtime/presentation/Game_MessageWindow.h"
#include "runtime/presentation/Game_Text.h"
#include "runtime/script/Game_Interpreter.h"

namespace {

// A stand-in for a font's record: the text engine only compares it with null and hands it back.
ZiDaz::FontHandleData* FakeFontRecord() {
    // Only the address matters: it is not null and does not change. The int behind it must not be
    // read as a font record.
    static int token;
    return reinterpret_cast<ZiDaz::FontHandleData*>(&token);
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// Graphs the stand-in made and has not deleted; derived cells are 9000 and above.
std::set<int>& LiveGraphs() {
    static std::set<int> graphs;
    return graphs;
}
// Set from option bit 7. Size then reports a height of 3 instead of 48, which leaves little to cut
// a window frame from.
bool Flat = false;
// First number of the next load. Each load takes a block of 1000, so nine loads start at 100 to
// 8100 and stay below the derived numbers at 9000.
int NextGraph = 100;

// Derived numbers pass without a lookup, because they are not entered in the set. Any other number
// must belong to a graph that was loaded and not yet deleted.
void CheckGraph(int graph) {
    Check(graph >= 9000 || LiveGraphs().count(graph) == 1);
}

// Makes one number for the whole image and, when it is divided, one for each cell. The list then
// starts with the whole image: dx 4 and dy 2 from block 100 give 100 followed by 101 to 108, nine
// entries. With one division or no list, only the whole image is made.
std::int32_t Load(std::int32_t dx, std::int32_t dy, std::vector<std::int32_t>* cells,
                  const std::string& name) {
    // The divisions in the database may be zero or negative, so the caller has to bring them to at
    // least 1 before loading.
    Check(dx >= 1 && dy >= 1);
    if (name.empty()) return -1;
    const int whole = NextGraph;
    NextGraph += 1000;
    LiveGraphs().insert(whole);
    if (cells != nullptr && (dx > 1 || dy > 1)) {
        cells->assign(1, whole);
        // A real image cannot hold more cells than pixels: the stand-in stops at 300.
        for (std::int64_t i = 0; i < std::int64_t{dx} * dy && i < 300; ++i) {
            const int cell = whole + 1 + static_cast<int>(i);
            LiveGraphs().insert(cell);
            cells->push_back(cell);
        }
    }
    return whole;
}

// Asking for the size of a deleted graph aborts as drawing it does.
void Size(int graph, int* w, int* h) {
    CheckGraph(graph);
    *w = 24;
    *h = Flat ? 3 : 48;
}

// Everything the input may change is put back afterwards.
class FuzzWorld {
  public:
    // TheGameSystem is copied whole here, because the body then replaces it with a fresh one and
    // the run sets many of its fields.
    FuzzWorld()
        : basic_(TheBasicData),
          state_(TheSystemState),
          database_(TheSystemDatabase),
          cache_(TheFontCache),
          system_(TheGameSystem),
          input_(TheInput),
          scale_(WindowScale),
          width_(ScreenWidth),
          height_(ScreenHeight),
          tile_(TileSize),
          textLibrary_(GetTextDrawLibrary()),
          fontLibrary_(GetFontCacheLibrary()),
          windowLibrary_(GetTextWindowLibrary()) {
        TheGameSystem = Game_System();
        TheGameSystem.gameState = GameState::Restart;
        TextDrawLibrary& t = GetTextDrawLibrary();
        t.drawText = [](int, int, const std::string&, std::uint32_t, int, std::uint32_t,
                        ZiDaz::FontHandleData*) { return 0; };
        t.drawTextScaled = [](float, float, double, double, const std::string&, std::uint32_t, int,
                              std::uint32_t, ZiDaz::FontHandleData*) { return 0; };
        t.drawTextRotated = [](int, int, double, double, double, const std::string&, std::uint32_t,
                               int, std::uint32_t, ZiDaz::FontHandleData*) { return 0; };
        t.measureTextWidth = [](const std::string& text, int) {
            return static_cast<int>(text.size()) * 7;
        };
        t.isFontCacheOnTexture = [](int) { return 0; };
        t.lookUpFont = [](int) { return FakeFontRecord(); };
        t.composeScreenColor = [](int r, int g, int b) {
            return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
        };
        t.putGraphStretched = [](int, int, int, int, int) { return 0; };
        t.putGraphRotated = [](int, int, double, double, double, int) { return 0; };
        // The text engine gets no images at all: cut-outs fail, inline images give 0 and the icon
        // list cannot be read. The graph checks therefore concern the window library alone.
        t.deriveGraph = [](int, int, int, int, int) { return -1; };
        t.destroyGraph = [](int) {};
        t.getGraphSize = [](int, int* w, int* h) { *w = *h = 8; };
        t.selectTextureFilter = [](int) {};
        t.loadInlineImage = [](const std::string&, bool) { return 0; };
        FontCacheLibrary& f = GetFontCacheLibrary();
        f.setGlyphCacheCapacity = [](int) {};
        f.createFont = [](const char*, int, int, int, int, int) { return 5; };
        f.resetFontHandles = [] {};
        f.isFontFaceInstalled = [](const char*, int) { return 1; };
        f.setDefaultFontSize = [](int) {};
        f.setDefaultFontThickness = [](int) {};
        f.setDefaultFontFace = [](const char*, int) {};
        f.readWholeFile = [](const std::string&, std::string&) { return false; };
        f.listFolder = [](const std::string&) { return std::vector<std::string>{}; };
        f.loadIconGraph = [](const std::string&) { return -1; };
        f.destroyGraph = [](int) {};
        f.getGraphSize = [](int, int* w, int* h) { *w = *h = 8; };
        TextWindowLibrary& l = GetTextWindowLibrary();
        l.selectBlendMode = [](int, int) { return 0; };
        l.putGraphSubRect = [](int, int, int, int, int, int, int graph) {
            CheckGraph(graph);
            return 0;
        };
        l.putGraphStretched = [](int, int, int, int, int graph) {
            CheckGraph(graph);
            return 0;
        };
        // The source graph must be alive, but all cut-outs share the number 9000, so they are not
        // counted and their deletion is ignored below.
        l.deriveGraph = [](int, int, int, int, int graph) {
            CheckGraph(graph);
            return 9000;
        };
        // erase returns 0 for a number that is not in the set, so both a second deletion and the
        // deletion of an unknown graph abort.
        l.destroyGraph = [](int graph) {
            if (graph >= 9000) return;
            // A graph is deleted once.
            Check(LiveGraphs().erase(graph) == 1);
        };
        l.getGraphSize = Size;
        l.loadGraphic = Load;
        l.playSystemSound = [](std::int32_t) {};
    }
    ~FuzzWorld() {
        TheBasicData = basic_;
        TheSystemState = state_;
        TheSystemDatabase = database_;
        TheFontCache = cache_;
        TheGameSystem = system_;
        TheInput = input_;
        WindowScale = scale_;
        ScreenWidth = width_;
        ScreenHeight = height_;
        TileSize = tile_;
        GetTextDrawLibrary() = textLibrary_;
        GetFontCacheLibrary() = fontLibrary_;
        GetTextWindowLibrary() = windowLibrary_;
        // The set is static and outlives the run; the next input has to start with none.
        LiveGraphs().clear();
    }
    FuzzWorld(const FuzzWorld&) = delete;
    FuzzWorld& operator=(const FuzzWorld&) = delete;

  private:
    Game_BasicData basic_;
    Game_SystemState state_;
    Game_Database database_;
    FontCache cache_;
    Game_System system_;
    Game_Input input_;
    int scale_, width_, height_, tile_;
    TextDrawLibrary textLibrary_;
    FontCacheLibrary fontLibrary_;
    TextWindowLibrary windowLibrary_;
};

}  // namespace

int RunTextWindowsFuzzInput(const std::uint8_t* data, std::size_t size) {
    // Four setting bytes are read without further checks. An input of exactly four leaves both
    // texts empty.
    if (size < 4) return 0;
    FuzzWorld world;
    const std::uint8_t options = data[0];
    constexpr int kVersions[4] = {314, 229, 202, 315};
    constexpr int kTiles[4] = {16, 32, 40, 48};
    TheBasicData.SetDefaults();
    // Two bits each pick version and tile size. With options 10, (10 >> 1) & 3 is 1 and gives
    // version 229, and (10 >> 3) & 3 is 1 and gives tile size 32.
    TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(kVersions[(options >> 1) & 3]);
    TheBasicData.settingBytes[0] = static_cast<std::uint8_t>(kTiles[(options >> 3) & 3]);
    WindowScale = (options & 1) ? 2 : 1;
    ScreenWidth = 640;
    ScreenHeight = 480;
    // Taken from the same bits as settingBytes[0], so that the two sizes agree.
    TileSize = kTiles[(options >> 3) & 3];
    TheSystemState.showChoiceWindow = (options & 32) ? 1 : 0;
    TheSystemState.mouseInMessages = (options & 64) ? 1 : 0;
    TheSystemState.messageSpeed = 240;
    TheSystemState.messageDisplayWait = data[3] & 3;
    TheSystemState.messageWindowY = (data[3] & 4) ? 100 : -1;
    // Ranges from -4 to 11, so starts before the first choice and beyond the last one both occur.
    TheSystemState.choiceCursorStart = (data[2] >> 4) - 4;
    Flat = (options & 128) != 0;
    // Restarting the numbers makes a run independent of the inputs before it, so a failure replays
    // with the same graphs.
    NextGraph = 100;

    TheSystemDatabase.types.clear();
    TheSystemDatabase.typeInfos.clear();
    TheSystemDatabase.SetTypeCount(13);
    Game_DatabaseType& colours = TheSystemDatabase.types[12];
    colours.fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1, kNumberFieldBase + 2};
    colours.entries.assign(2, Game_DatabaseEntry{});
    for (auto& e : colours.entries) e.numbers = {200, 200, 200};
    Game_DatabaseType& t = TheSystemDatabase.types[10];
    t.fieldKinds = {kStringFieldBase, kNumberFieldBase};
    t.entries.assign(3, Game_DatabaseEntry{});
    // The signed byte times 16777216 reaches at most down to -2147483648, which still fits an int.
    // After the division by 8, byte 1 gives 2097152 and byte -128 gives -268435456.
    for (auto& e : t.entries) {
        e.strings = {"window.png"};
        // Divisions from the input: zero, negative and huge ones included.
        e.numbers = {static_cast<std::int8_t>(data[3]) * 16777216 / 8};
    }
    SelectDefaultFonts();

    const std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);
    // Only the first zero byte splits; later ones stay in the choice text. A zero byte right at
    // the start gives an empty message that still counts as one with choices.
    const std::size_t split = rest.find('\0');
    // Its address is handed to the waiter calls below, so it must outlive the windows.
    Game_Interpreter interpreter;
    Game_System& sys = TheGameSystem;
    if (split != std::string::npos) {
        interpreter.waitingForWindow = 1;
        sys.SetMessageWaiter(1, &interpreter);
        sys.messageText = rest.substr(0, split);
        sys.messageWithChoices = 1;
    }
    sys.choiceText = split == std::string::npos ? rest : rest.substr(split + 1);
    // The count is independent of how many choices the text holds. Byte 53 (0x35) gives 5 choices,
    // cancel value 1 and waiter number 53.
    sys.choiceCount = data[1] & 15;
    sys.choiceCancelCase = (data[1] >> 4) - 2;
    sys.choiceFlags = data[2] & 15;
    sys.SetChoiceWaiter(data[1] % 60, &interpreter);
    {
        // The inner scope ends the windows' lives before the final check, which counts on their
        // destructors to give the graphs back.
        Game_ChoiceWindow choice;
        Game_MessageWindow message;
        for (int frame = 0; frame < 40; ++frame) {
            // The bytes are read in a circle, setting bytes included: with size 4, frame 5 reads
            // data[1] again.
            const std::uint8_t keys = data[static_cast<std::size_t>(frame) % size];
            Game_Input& in = TheInput;
            in.gameButtonPressed[Decide] = keys & 1;
            in.gameButtonPressed[Cancel] = (keys >> 1) & 1;
            in.leftPressed = (keys >> 2) & 1;
            in.rightPressed = (keys >> 3) & 1;
            // Bit 4 wins when both direction bits are set: 0x30 gives 8, not 2.
            in.verticalRepeat = (keys & 16) ? 8 : (keys & 32) ? 2 : 0;
            in.mousePressed[0] = (keys >> 6) & 1;
            in.mousePressed[1] = (keys >> 7) & 1;
            // The mouse can leave the 640 by 480 screen: byte 255 puts it at 765, 510.
            in.mouseX = keys * 3;
            in.mouseY = keys * 2;
            if (frame == 20) sys.closeChoiceRequest = keys & 1;
            choice.Update();
            message.Update();
            message.Draw();
            choice.Draw();
            // The index is only bound to the choices once the window is open, its delay has run
            // out and there is something to choose.
            if (choice.open && choice.openingDelay <= 0 && sys.choiceCount > 0) {
                Check(choice.index >= 0 && choice.index < sys.choiceCount);
            }
            // Loads the skins again in mid-run. Graphs of the earlier skin that are not deleted
            // stay in LiveGraphs and fail the final check.
            if (frame == 30) {
                choice.LoadSkin();
                message.LoadSkin();
            }
        }
    }
    // Both windows gave back every graph they made.
    Check(LiveGraphs().empty());
    return 0;
}
