// A recording stand-in for the library under the font cache and the text engine, the runtime
// globals they read put back after each test, and writers of internal text runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_Text.h"

namespace presentation_test {

// Base-64 digits of n, most significant first (the first one unbounded), each + 14.
inline std::string Digits(int n, int count) {
    // Filled from the last digit back, since n % 64 yields the lowest digit first and n is divided
    // after each step. Digits(70, 2) writes 14 + 6 = 20 at index 1, then 14 + 1 = 15 at index 0.
    // Index 0 takes all that is left of n without the modulo.
    std::string out(static_cast<std::size_t>(count), '\0');
    for (int i = count - 1; i >= 0; --i, n /= 64) {
        out[static_cast<std::size_t>(i)] = static_cast<char>(14 + (i == 0 ? n : n % 64));
    }
    return out;
}
// The length byte counts itself, the kind and the params, but not the leading 0x01, hence size +
// 2. Colour(5) has three digits and a closing 0x01 as params, so its length byte is 6. The length
// has to fit in one byte.
inline std::string RunOf(int kind, const std::string& params = "") {
    return std::string("\x01") + static_cast<char>(params.size() + 2) + static_cast<char>(kind) +
           params;
}
inline std::string Colour(int n) {
    return RunOf(0x02, Digits(n, 3) + "\x01");
}
inline std::string FontSize(int n) {
    return RunOf(0x03, Digits(n, 2) + "\x01");
}
inline std::string Speed(int n) {
    return RunOf(0x0C, Digits(n, 3) + "\x01");
}
inline std::string Icon(int n, bool nearest = false) {
    // Unlike Colour, FontSize and Speed, the params end with the digits, with no closing 0x01, so
    // the length byte is 5.
    return RunOf(nearest ? 0x1F : 0x16, Digits(n, 3));
}
// The name follows the run as plain text up to the "]" and is not counted: the length byte is 2
// whatever the name.
inline std::string Image(const std::string& name, bool nearest = false) {
    return RunOf(nearest ? 0x22 : 0x17) + name + "]";
}
inline std::string Ruby(const std::string& base, const std::string& ruby) {
    return RunOf(0x09) + base + "," + ruby + "]";
}

// One logged call. Scales and angles are not kept, x2 and y2 are filled only by the stretched
// graph fake, and a "filter" entry carries the filter number in x.
struct DrawCall {
    std::string kind;  // "text", "scaled", "rotated", "graph", "filter"
    double x = 0, y = 0, x2 = 0, y2 = 0;
    std::string text;
    std::uint32_t colour = 0, edge = 0;
    int font = 0;
    int graph = 0;
};

// Holds both what a test sets up for the fakes to answer and what the fakes log. The fakes capture
// nothing and reach it through Current(), so one instance serves at a time.
struct FakeLibrary {
    // Returns a reference to the static pointer, so that SetUp can aim it at the fixture's own
    // instance and TearDown can set it back to null.
    static FakeLibrary*& Current() {
        static FakeLibrary* current = nullptr;
        return current;
    }
    std::vector<DrawCall> calls;
    std::set<std::string> installedFaces;
    std::vector<std::string> createdFaces;
    int nextFont = 100;
    int failFonts = 0;  // creations that fail before one succeeds
    int resets = 0;
    std::string listFile;
    bool hasListFile = false;
    std::vector<std::string> folder;
    std::vector<std::string> loadedIcons;
    int nextGraph = 1000;
    std::set<std::string> missingImages;
    std::vector<std::string> loadedImages;
    std::vector<int> destroyed;
    int lastFilter = -1;
    std::vector<DrawCall> Texts() const {
        std::vector<DrawCall> out;
        for (const auto& c : calls) {
            if (c.kind == "text" || c.kind == "scaled" || c.kind == "rotated") out.push_back(c);
        }
        return out;
    }
    // Joins the strings in call order, so a test can check the text without depending on how it
    // was split into draw calls.
    std::string Drawn() const {
        std::string out;
        for (const auto& c : Texts()) out += c.text;
        return out;
    }
};

// Every glyph measures 10 device pixels per byte, up to 20.
inline int FakeMeasure(const std::string& text, int) {
    int w = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells the UTF-8 length: "a" is one byte and 10 pixels, "é" starts with
        // 0xC3, so two bytes and 20 pixels, 30 together. The bytes after the lead are skipped
        // unchecked.
        const int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        w += n == 1 ? 10 : 20;
        i += static_cast<std::size_t>(n);
    }
    return w;
}

// A stand-in for a font's record: the text engine only compares it with null and hands it back.
inline ZiDaz::FontHandleData* FakeFontRecord() {
    // The address of a static int is never null and is the same on every call. Nothing may read
    // through the returned pointer, as no font record lies behind it.
    static int token;
    return reinterpret_cast<ZiDaz::FontHandleData*>(&token);
}

// Icons and images are 16 by 16 pixels (a name with "big" 64 by 32).
inline void FakeGraphSize(int graph, int* w, int* h) {
    *w = graph >= 5000 ? 8 : graph % 2 == 0 ? 64 : 16;
    *h = graph >= 5000 ? 8 : graph % 2 == 0 ? 32 : 16;
}

// Saves the globals by value before changing them and writes them back in TearDown, so a test may
// alter them freely. A derived fixture that overrides SetUp or TearDown has to call these too.
class PresentationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeLibrary::Current() = &fake_;
        savedBasic_ = TheBasicData;
        savedState_ = TheSystemState;
        savedDatabase_ = TheSystemDatabase;
        savedCache_ = TheFontCache;
        savedSettings_ = TheTextEngineSettings;
        savedScale_ = WindowScale;
        savedWidth_ = ScreenWidth;
        savedHeight_ = ScreenHeight;
        savedTile_ = TileSize;
        savedFrame_ = FrameMultiplier;
        savedChoices_ = TheGameSystem.choiceCount;
        // The single settings below are written after SetDefaults so that it can't overwrite them.
        TheBasicData.SetDefaults();
        TheBasicData.settingNumbers[15] = 314;
        TheBasicData.settingBytes[0] = 32;
        TheBasicData.settingBytes[10] = 0;
        TheBasicData.settingBytes[11] = 0;
        TheBasicData.settingBytes[12] = 0;
        TheBasicData.settingBytes[14] = 0;
        TheBasicData.settingBytes[17] = 1;
        for (int i = 3; i <= 6; ++i) TheBasicData.settingTexts[static_cast<std::size_t>(i)].clear();
        TheSystemState = Game_SystemState();
        TheSystemState.baseFontSize = 20;
        TheSystemState.textShadow = 0;
        TheTextEngineSettings = TextEngineSettings();
        WindowScale = 1;
        ScreenWidth = 640;
        ScreenHeight = 480;
        TileSize = 16;
        FrameMultiplier = 1;
        // This clears the system database, so it has to come after the copy into savedDatabase_.
        SetColours(16);
        InstallFakes();
        // Comes after InstallFakes, so that whatever it asks of the font library goes to the
        // fakes.
        SelectDefaultFonts();
    }
    void TearDown() override {
        // Both function tables are reset while Current() is still set, because a fake called after
        // it is null would dereference null in F().
        ResetFontCacheLibrary();
        ResetTextDrawLibrary();
        TheBasicData = savedBasic_;
        TheSystemState = savedState_;
        TheSystemDatabase = savedDatabase_;
        TheFontCache = savedCache_;
        TheTextEngineSettings = savedSettings_;
        WindowScale = savedScale_;
        ScreenWidth = savedWidth_;
        ScreenHeight = savedHeight_;
        TileSize = savedTile_;
        FrameMultiplier = savedFrame_;
        TheGameSystem.choiceCount = savedChoices_;
        FakeLibrary::Current() = nullptr;
    }

    // Colour i of type 12 is (i, 2i, 3i); with count 0 the type is missing.
    static void SetColours(int count) {
        TheSystemDatabase.types.clear();
        TheSystemDatabase.typeInfos.clear();
        if (count == 0) return;
        // Thirteen types are needed for index 12 to exist.
        TheSystemDatabase.SetTypeCount(13);
        Game_DatabaseType& t = TheSystemDatabase.types[12];
        t.fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1, kNumberFieldBase + 2};
        t.entries.assign(static_cast<std::size_t>(count), Game_DatabaseEntry{});
        for (int i = 0; i < count; ++i) {
            // Entry 5 holds 5, 10, 15, which ColourOf(5) packs as 0x050A0F. Beyond i = 85 the
            // third number exceeds 255 and would spill into the green byte there.
            t.entries[static_cast<std::size_t>(i)].numbers = {i, 2 * i, 3 * i};
        }
    }
    // The fake composes colours as 0xRRGGBB.
    static std::uint32_t ColourOf(int i) { return (i << 16) | (2 * i << 8) | (3 * i); }

    // Valid only between SetUp and TearDown, while Current() is not null.
    static FakeLibrary& F() { return *FakeLibrary::Current(); }

    static void InstallFakes() {
        FontCacheLibrary& f = GetFontCacheLibrary();
        f.setGlyphCacheCapacity = [](int) {};
        f.createFont = [](const char* face, int, int, int, int, int) {
            // Logged before the failure check, so createdFaces lists failed attempts as well. With
            // failFonts = 2 the first two calls return -1 and the third returns 100.
            F().createdFaces.push_back(face);
            if (F().failFonts > 0) {
                --F().failFonts;
                return -1;
            }
            return F().nextFont++;
        };
        f.resetFontHandles = [] { ++F().resets; };
        f.isFontFaceInstalled = [](const char* face, int) {
            return F().installedFaces.count(face) ? 1 : 0;
        };
        f.setDefaultFontSize = [](int) {};
        f.setDefaultFontThickness = [](int) {};
        f.setDefaultFontFace = [](const char*, int) {};
        f.readWholeFile = [](const std::string&, std::string& contents) {
            // The contents are filled in even when hasListFile is false; only the return value
            // tells that the file is absent.
            contents = F().listFile;
            return F().hasListFile;
        };
        f.listFolder = [](const std::string&) { return F().folder; };
        f.loadIconGraph = [](const std::string& name) {
            F().loadedIcons.push_back(name);
            // The name is already logged, so the first icon gets 3, the next 5. The handles stay
            // odd because FakeGraphSize reports odd ones below 5000 as 16 by 16.
            return 1 + 2 * static_cast<int>(F().loadedIcons.size());
        };
        f.destroyGraph = [](int graph) { F().destroyed.push_back(graph); };
        f.getGraphSize = FakeGraphSize;

        TextDrawLibrary& t = GetTextDrawLibrary();
        t.drawText = [](int x, int y, const std::string& s, std::uint32_t c, int font,
                        std::uint32_t e, ZiDaz::FontHandleData*) {
            F().calls.push_back({"text", double(x), double(y), 0, 0, s, c, e, font, 0});
            return 0;
        };
        t.drawTextScaled = [](float x, float y, double, double, const std::string& s,
                              std::uint32_t c, int font, std::uint32_t e, ZiDaz::FontHandleData*) {
            F().calls.push_back({"scaled", x, y, 0, 0, s, c, e, font, 0});
            return 0;
        };
        t.drawTextRotated = [](int x, int y, double, double, double, const std::string& s,
                               std::uint32_t c, int font, std::uint32_t e, ZiDaz::FontHandleData*) {
            F().calls.push_back({"rotated", double(x), double(y), 0, 0, s, c, e, font, 0});
            return 0;
        };
        t.measureTextWidth = FakeMeasure;
        t.isFontCacheOnTexture = [](int) { return 0; };
        // Font handles start at 100, so created fonts have a record, while 0 and the -1 of a
        // failed creation give null.
        t.lookUpFont = [](int font) { return font > 0 ? FakeFontRecord() : nullptr; };
        t.composeScreenColor = [](int r, int g, int b) {
            return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
        };
        t.putGraphStretched = [](int x1, int y1, int x2, int y2, int graph) {
            F().calls.push_back(
                {"graph", double(x1), double(y1), double(x2), double(y2), "", 0, 0, 0, graph});
            return 0;
        };
        t.putGraphRotated = [](int x, int y, double, double, double, int graph) {
            F().calls.push_back({"graph", double(x), double(y), 0, 0, "", 0, 0, 0, graph});
            return 0;
        };
        t.deriveGraph = [](int x, int y, int, int, int) {
            if (x < 0 || y < 0) return -1;
            // The handle encodes the source position: (2, 3) gives 5203. It is unique only while y
            // stays below 100, and from 5000 up FakeGraphSize reports 8 by 8. A negative position
            // fails with -1.
            return 5000 + x * 100 + y;
        };
        // Shares the destroyed list with the font cache's fake, so a test sees the releases of
        // both in one order.
        t.destroyGraph = [](int graph) { F().destroyed.push_back(graph); };
        t.getGraphSize = FakeGraphSize;
        t.selectTextureFilter = [](int filter) {
            F().lastFilter = filter;
            // Also logged among the draw calls, so a test can check which draws came after a
            // filter change; lastFilter alone would lose that order.
            F().calls.push_back({"filter", double(filter), 0, 0, 0, "", 0, 0, 0, 0});
        };
        t.loadInlineImage = [](const std::string& name, bool) {
            F().loadedImages.push_back(name);
            if (F().missingImages.count(name)) return 0;
            // The parity picks the size in FakeGraphSize: 2000 is 64 by 32, 2001 is 16 by 16.
            // Images of the same size class share a handle, so loadedImages is what tells them
            // apart. A missing image is logged too, but gives 0.
            return name.find("big") != std::string::npos ? 2000 : 2001;
        };
    }

    // A member, so it starts fresh for every test, as GoogleTest builds a new fixture object for
    // each.
    FakeLibrary fake_;

  private:
    Game_BasicData savedBasic_;
    Game_SystemState savedState_;
    Game_Database savedDatabase_;
    FontCache savedCache_;
    TextEngineSettings savedSettings_;
    int savedScale_ = 1, savedWidth_ = 640, savedHeight_ = 480, savedTile_ = 16, savedFrame_ = 1,
        savedChoices_ = 0;
};

// Sets the text, lays it out and draws it once fully revealed.
inline void ShowWhole(Game_Text& text, const std::string& source) {
    // Nothing clears the call log here: a second ShowWhole in the same test adds to it, and Texts
    // and Drawn then return both.
    text.sourceText = source;
    text.instantFlag = 1;
    text.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
    text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
}

}  // namespace presentation_test
