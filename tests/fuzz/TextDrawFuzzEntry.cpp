/*
 * Lays out and draws one text with the drawing and font libraries replaced by stubs, so that the
 * engine's arguments can be checked without a screen. A FuzzWorld copies the globals and installs
 * the stubs; the option byte then sets the globals, and the other bytes become the source of a
 * Game_Text that is measured once and stepped and drawn for six frames. The stubs abort through
 * Check on bad arguments. Their fixed graph numbers must stay in step: 900 means a cut-out in
 * Derive, Size and destroyGraph alike. The world's destructor puts the globals back on return.
 */
#include "fuzz/TextDrawFuzzEntry.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_Text.h"

namespace {

// A stand-in for a font's record: the text engine only compares it with null and hands it back.
ZiDaz::FontHandleData* FakeFontRecord() {
    // The static gives an address that is not null and stays the same for the whole process. It
    // points at an int, so nothing may read it as a font record.
    static int token;
    return reinterpret_cast<ZiDaz::FontHandleData*>(&token);
}

// abort also ends the process in builds where assert is compiled out, and libFuzzer reports it as
// a crash.
void Check(bool ok) {
    if (!ok) std::abort();
}

bool Finite(double v) {
    return std::isfinite(v);
}

// The position arrives as integers, which cannot be infinite or NaN, so only the font handle is
// checked. MakeFont gives 5; a zero or negative handle aborts.
int DrawAt(int, int, const std::string&, std::uint32_t, int font, std::uint32_t,
           ZiDaz::FontHandleData*) {
    Check(font > 0);
    return 0;
}

int DrawScaled(float x, float y, double sx, double sy, const std::string&, std::uint32_t, int font,
               std::uint32_t, ZiDaz::FontHandleData*) {
    Check(Finite(x) && Finite(y) && Finite(sx) && Finite(sy) && font > 0);
    return 0;
}

int DrawRotated(int, int, double sx, double sy, double angle, const std::string&, std::uint32_t,
                int font, std::uint32_t, ZiDaz::FontHandleData*) {
    Check(Finite(sx) && Finite(sy) && Finite(angle) && font > 0);
    return 0;
}

// The width depends on the byte count alone, so a replay gets the same layout: "abc" is 21 wide,
// an empty text 0.
int Measure(const std::string& text, int) {
    return static_cast<int>(text.size()) * 7;
}

// Failure values must not be drawn: LoadImage gives 0 and Derive gives -1, both below 1.
int Stretched(int, int, int, int, int graph) {
    Check(graph >= 1);
    return 0;
}

int Rotated(int, int, double sx, double sy, double, int graph) {
    Check(Finite(sx) && Finite(sy) && graph >= 1);
    return 0;
}

// Cut-outs must lie inside their 48 by 32 source.
int Derive(int x, int y, int w, int h, int graph) {
    // A bad graph aborts, but a rectangle outside the source is only refused with -1, so the
    // caller has to cope with that answer. With w 8, x 40 ends at 48 and gets 900, while x 41 gets
    // -1.
    Check(graph >= 1);
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 48 || y + h > 32) return -1;
    return 900;
}

// Only the cut-out number 900 is 8 by 8. Other graphs, such as icon 66 and inline image 77, report
// the 48 by 32 that Derive's bounds rely on.
void Size(int graph, int* w, int* h) {
    Check(graph >= 1);
    *w = graph == 900 ? 8 : 48;
    *h = graph == 900 ? 8 : 32;
}

// The input picks the outcome through the name: an empty one, or one that starts with x, gives 0,
// and any other gives graph 77.
int LoadImage(const std::string& name, bool) {
    return name.empty() || name[0] == 'x' ? 0 : 77;
}

int MakeFont(const char*, int size, int, int, int, int edge) {
    Check(size >= 0 && size <= 4096 && edge >= 0 && edge <= 9);
    return 5;
}

// Everything the input may change is put back afterwards.
class FuzzWorld {
  public:
    // The initialisers copy the globals and both library tables before the body overwrites them.
    // Of TheGameSystem only gameState and choiceCount are kept, so a run that sets another field
    // needs a copy here and its return in the destructor.
    FuzzWorld()
        : basic_(TheBasicData),
          state_(TheSystemState),
          database_(TheSystemDatabase),
          cache_(TheFontCache),
          settings_(TheTextEngineSettings),
          gameState_(TheGameSystem.gameState),
          choices_(TheGameSystem.choiceCount),
          scale_(WindowScale),
          width_(ScreenWidth),
          height_(ScreenHeight),
          tile_(TileSize),
          textLibrary_(GetTextDrawLibrary()),
          fontLibrary_(GetFontCacheLibrary()) {
        TheGameSystem.gameState = GameState::Restart;
        TextDrawLibrary& t = GetTextDrawLibrary();
        t.drawText = DrawAt;
        t.drawTextScaled = DrawScaled;
        t.drawTextRotated = DrawRotated;
        t.measureTextWidth = Measure;
        t.isFontCacheOnTexture = [](int) { return 0; };
        t.lookUpFont = [](int) { return FakeFontRecord(); };
        t.composeScreenColor = [](int r, int g, int b) {
            return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
        };
        t.putGraphStretched = Stretched;
        t.putGraphRotated = Rotated;
        t.deriveGraph = Derive;
        // Only cut-outs may be destroyed through the text library; passing it icon 66 or inline
        // image 77 aborts.
        t.destroyGraph = [](int graph) { Check(graph == 900); };
        t.getGraphSize = Size;
        t.selectTextureFilter = [](int) {};
        t.loadInlineImage = LoadImage;
        FontCacheLibrary& f = GetFontCacheLibrary();
        f.setGlyphCacheCapacity = [](int) {};
        f.createFont = MakeFont;
        f.resetFontHandles = [] {};
        f.isFontFaceInstalled = [](const char*, int) { return 1; };
        f.setDefaultFontSize = [](int) {};
        f.setDefaultFontThickness = [](int) {};
        f.setDefaultFontFace = [](const char*, int) {};
        // The list holds two names whatever path is asked for, so no file on disk is needed.
        f.readWholeFile = [](const std::string&, std::string& contents) {
            contents = "icon0001.png\nicon0002.png";
            return true;
        };
        f.loadIconGraph = [](const std::string&) { return 66; };
        f.destroyGraph = [](int) {};
        f.getGraphSize = Size;
    }
    ~FuzzWorld() {
        TheBasicData = basic_;
        TheSystemState = state_;
        TheSystemDatabase = database_;
        TheFontCache = cache_;
        TheTextEngineSettings = settings_;
        TheGameSystem.gameState = gameState_;
        TheGameSystem.choiceCount = choices_;
        WindowScale = scale_;
        ScreenWidth = width_;
        ScreenHeight = height_;
        TileSize = tile_;
        GetTextDrawLibrary() = textLibrary_;
        GetFontCacheLibrary() = fontLibrary_;
    }
    // A copy would put the globals back a second time, when it ends itself.
    FuzzWorld(const FuzzWorld&) = delete;
    FuzzWorld& operator=(const FuzzWorld&) = delete;

  private:
    Game_BasicData basic_;
    Game_SystemState state_;
    Game_Database database_;
    FontCache cache_;
    TextEngineSettings settings_;
    GameState gameState_;
    int choices_, scale_, width_, height_, tile_;
    TextDrawLibrary textLibrary_;
    FontCacheLibrary fontLibrary_;
};

}  // namespace

int RunTextDrawFuzzInput(const std::uint8_t* data, std::size_t size) {
    // The option byte must exist; a single byte is enough and gives an empty text.
    if (size == 0) return 0;
    // Has to come before the first write to a global, since it saves what it finds.
    FuzzWorld world;
    // For example, 26 (2 + 8 + 16) gives choice mode, an angle of 0.3 and zoom 1.5 at screen scale
    // 1.
    const std::uint8_t options = data[0];
    const bool scale2 = options & 1;
    TheBasicData.SetDefaults();
    TheBasicData.settingNumbers[15] = (options & 32) ? 202 : 314;
    TheBasicData.settingBytes[0] = 32;
    TheBasicData.settingBytes[11] = 4;
    TheBasicData.settingBytes[12] = 6;
    TheBasicData.settingBytes[14] = (options & 4) ? 2 : 0;
    WindowScale = scale2 ? 2 : 1;
    ScreenWidth = 640;
    ScreenHeight = 480;
    TileSize = 16;
    TheGameSystem.choiceCount = 4;
    TheSystemState.textShadow = 2;
    TheSystemDatabase.types.clear();
    TheSystemDatabase.typeInfos.clear();
    // SetTypeCount(13) makes index 12 valid. With bit 6 set the type list stays empty, and the
    // engine must manage without type 12.
    if (!(options & 64)) {
        TheSystemDatabase.SetTypeCount(13);
        Game_DatabaseType& t = TheSystemDatabase.types[12];
        t.fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1, kNumberFieldBase + 2};
        t.entries.assign(3, Game_DatabaseEntry{});
        for (auto& e : t.entries) e.numbers = {10, 20, 30};
    }
    SelectDefaultFonts();
    LoadTextIcons();

    Game_Text text;
    text.sourceText.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    text.choiceMode = (options & 2) ? 1 : 0;
    text.instantFlag = (options & 128) ? 1 : 0;
    text.originX = 20.0f;
    text.originY = 300.0f;
    const double angle = (options & 8) ? 0.3 : 0.0;
    const double zoom = (options & 16) ? 1.5 : 1.0;
    int width = 0, height = 0;
    text.Measure(&width, &height);
    for (int frame = 0; frame < 6; ++frame) {
        text.Step();
        text.Draw(TextDrawingPass, zoom, zoom, angle);
        // Lifts a pause the text may have run into, so that frames 4 and 5 can go on past it.
        if (frame == 3) text.paused = 0;
        TheSystemState.frameCount += 7;
    }
    // The read position may equal the length, which is the end of the text, but may not pass it,
    // even when a code is cut off there.
    Check(text.byteIndex >= 0 && text.byteIndex <= static_cast<int>(text.workingText.size()));
    return 0;
}
