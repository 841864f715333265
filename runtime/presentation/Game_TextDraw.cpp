// The walk of a text: its internal runs, line breaks, characters, ruby and inline icons and images.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Main/DxBaseImage.h"
#include "Main/DxChar.h"
#include "Main/DxFont.h"
#include "Main/DxFontDraw.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_Text.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/TextCodes.h"

namespace {

// ---- The library calls -------------------------------------------------------------------------

// The text in UTF-16, up to its first NUL as the conversion takes it. Plain ASCII (a game's
// numbers and names, drawn a character at a time) is widened byte by byte: the same units,
// without the conversion's round through the system's code page functions.
std::u16string WideOf(const std::string& text) {
    std::u16string wide;
    for (const char c : text) {
        if (c == 0) break;
        // One byte outside ASCII sends the whole string through the conversion from its start, and
        // what was widened so far is dropped. Both paths end at the first NUL: the loop breaks
        // there and c_str() hands over no more than that.
        if (static_cast<unsigned char>(c) >= 0x80) return ConvertUtf8ToWide(text.c_str());
        wide.push_back(static_cast<char16_t>(c));
    }
    return wide;
}

int LibraryDrawText(int x, int y, const std::string& text, std::uint32_t colour, int font,
                    std::uint32_t edgeColour, ZiDaz::FontHandleData* record) {
    const std::u16string wide = WideOf(text);
    return ZiDaz::DrawTextWithFontWide(x, y, wide.c_str(), static_cast<int>(wide.size()), colour,
                                       font, edgeColour, 0, record);
}

int LibraryDrawTextScaled(float x, float y, double scaleX, double scaleY, const std::string& text,
                          std::uint32_t colour, int font, std::uint32_t edgeColour,
                          ZiDaz::FontHandleData* record) {
    const std::u16string wide = WideOf(text);
    return ZiDaz::DrawTextScaledWithFontWide(x, y, scaleX, scaleY, wide.c_str(),
                                             static_cast<int>(wide.size()), colour, font,
                                             edgeColour, 0, record);
}

int LibraryDrawTextRotated(int x, int y, double scaleX, double scaleY, double angle,
                           const std::string& text, std::uint32_t colour, int font,
                           std::uint32_t edgeColour, ZiDaz::FontHandleData* record) {
    const std::u16string wide = WideOf(text);
    return ZiDaz::DrawTextRotatedWithFontWide(x, y, scaleX, scaleY, 0.0, 0.0, angle, colour, font,
                                              edgeColour, 0, wide.c_str(),
                                              static_cast<int>(wide.size()), record);
}

int LibraryMeasureText(const std::string& text, int font) {
    const std::u16string wide = WideOf(text);
    // An empty string, or one that begins with a NUL, has width 0 and the library is not asked.
    if (wide.empty()) return 0;
    return ZiDaz::MeasureTextWidthWide(wide.c_str(), static_cast<int>(wide.size()), -1, font, 0);
}

int LibraryIsFontCacheOnTexture(int font) {
    return ZiDaz::IsFontCacheOnTexture(font);
}

ZiDaz::FontHandleData* LibraryLookUpFont(int font) {
    return ZiDaz::ResolveFontHandle(font);
}

std::uint32_t LibraryComposeColor(int red, int green, int blue) {
    return ZiDaz::ComposeScreenColor(red, green, blue);
}

int LibraryPutStretched(int x1, int y1, int x2, int y2, int graph) {
    return ZiDaz::PutGraphStretched(x1, y1, x2, y2, graph, 1);
}

int LibraryPutRotated(int x, int y, double scaleX, double scaleY, double angle, int graph) {
    return ZiDaz::PutGraphRotated3(x, y, 0, 0, scaleX, scaleY, angle, graph, 1, 0, 0);
}

int LibraryDeriveGraph(int x, int y, int width, int height, int graph) {
    return ZiDaz::DeriveGraphFromRect(x, y, width, height, graph);
}

void LibraryDestroyGraph(int graph) {
    ZiDaz::DestroyGraph(graph);
}

void LibraryGetGraphSize(int graph, int* width, int* height) {
    ZiDaz::GetGraphSize(graph, width, height);
}

void LibrarySelectTextureFilter(int filter) {
    ZiDaz::SelectTextureFilter(filter);
}

// Inline images come through the graphic cache, which loads each file once and reports a missing
// one.
int LibraryLoadInlineImage(const std::string& name, bool report) {
    // The name is loaded as a single cell, 1 by 1. The cache's last argument has the opposite
    // sense of `report`, hence the negation.
    if (!LoadGraphicCached(1, 1, GraphicSizeKind::ByCount, name, !report)) return 0;
    const GraphicCacheEntry* entry = GraphicCache.Find(name);
    // The handle still belongs to the cache entry, so callers draw with it or derive from it but
    // do not destroy it.
    return entry != nullptr && !entry->handles.empty() ? entry->handles[0] : 0;
}

// The table starts value-initialised, so an entry added to TextDrawLibrary and forgotten here
// stays a null function pointer, and the first walk that calls it fails.
TextDrawLibrary DefaultLibrary() {
    TextDrawLibrary l{};
    l.drawText = LibraryDrawText;
    l.drawTextScaled = LibraryDrawTextScaled;
    l.drawTextRotated = LibraryDrawTextRotated;
    l.measureTextWidth = LibraryMeasureText;
    l.isFontCacheOnTexture = LibraryIsFontCacheOnTexture;
    l.lookUpFont = LibraryLookUpFont;
    l.composeScreenColor = LibraryComposeColor;
    l.putGraphStretched = LibraryPutStretched;
    l.putGraphRotated = LibraryPutRotated;
    l.deriveGraph = LibraryDeriveGraph;
    l.destroyGraph = LibraryDestroyGraph;
    l.getGraphSize = LibraryGetGraphSize;
    l.selectTextureFilter = LibrarySelectTextureFilter;
    l.loadInlineImage = LibraryLoadInlineImage;
    return l;
}

// Built on first use and then one object for the whole program. A TextWalk keeps a reference to
// it, so a replaced entry takes effect at the next call through the table.
TextDrawLibrary& Library() {
    static TextDrawLibrary library = DefaultLibrary();
    return library;
}

// ---- The walk ----------------------------------------------------------------------------------

constexpr int kColourType = 12;
constexpr int kRubyColour = 13;
// Marks that no 0x12 run has set a spacing. Such a run stores D2() - 1000, and two parameter bytes
// cannot take that anywhere near this value, so no text can produce the mark by itself.
constexpr int kNoSpacingOverride = -1000000;

// Setting bytes are read as signed: a stored 0xFB gives -5, so a spacing can also be negative. An
// index past the end gives 0, which leaves the formulas that use it without effect.
int SettingByte(std::size_t index) {
    const auto& bytes = TheBasicData.settingBytes;
    return index < bytes.size() ? static_cast<int>(static_cast<std::int8_t>(bytes[index])) : 0;
}

// With fewer than 16 setting numbers the version is 0, and the walk then takes the branches for
// old data: the ones for 202 and below, and no rotation.
int GameDataVersion() {
    const auto& numbers = TheBasicData.settingNumbers;
    return numbers.size() > 15 ? numbers[15] : 0;
}

// Byte 14 is digit 0 and byte 77 digit 63. Nothing limits the result to 0..63: a leading digit of
// 78 followed by 8 gives 78 * 64 + 8 = 5000, the value that the pen moves take as zero.
int Digit(std::uint8_t b) {
    return static_cast<int>(b) - kTextCodeDigitBase;
}

}  // namespace

// One glyph a drawing pass placed, with the walk's state it was drawn under.
struct PlacedGlyph {
    // The pen is kept before scaling and the colours as table indexes, not values. A replay
    // therefore follows a new origin, scale or colour table without a new walk.
    std::string text;
    int font, cursorX, cursorY, lineHeight, fontSize, lineIndex, alignment;
    int colourIndex, edgeColourIndex, shadowColourIndex, shadow;
};

// Filled in three steps: KeyInto stores the conditions, Place adds the glyphs, and Run stores the
// end state once the walk has reached the end of the text. Until then it hangs on the walk alone,
// so a half-made record cannot be replayed.
struct TextDrawRecord {
    // What the places depended on besides the text object's origin, scale and angle (the text
    // shared, so that keeping and comparing it costs nothing).
    SharedText text;
    // LineBreak reads the line heights to decide on spacing and also enlarges the list, so the
    // heights the walk met and the heights it left are kept apart.
    std::vector<std::int32_t> lineHeightsBefore;
    // The glyphs hold font handles, which mean something only for the cache generation they came
    // from.
    std::uint32_t fontGeneration = 0;
    // The number of colours is a condition because run 0x02 limits its index by it. The colour
    // values are not, since they are looked up at each draw.
    int colourCount = 0, version = 0, scale = 0, textScale = 0, antiAlias = 0, textShadow = 0;
    int baseFontSize = 0, baselineSetting = 0, platformId = 0;
    std::array<int, 4> settingBytes{};
    // The reveal position (in whole units) the walk needed to reach its end.
    std::int64_t neededReveal = 0;
    std::vector<PlacedGlyph> glyphs;
    // The walk's state at its end, as the text object is left.
    std::vector<std::int32_t> lineHeightsAfter;
    int byteIndex = 0, skippedBytes = 0, colourIndex = 0, fontSlot = 0, edgeSize = 0;
    int fontSize = 0, edgeColourIndex = 0, shadowColourIndex = 0, cursorX = 0, cursorY = 0;
    int lineIndex = 0;
};

namespace {

// Carries out a single layout or drawing pass. State that lasts only for the pass (alignment,
// shadow, spacing, margin, line height) lives here and starts afresh; what the owner or the next
// pass needs is written straight into the Game_Text.
class TextWalk {
  public:
    TextWalk(Game_Text& text, bool draw, double scaleX, double scaleY, double angle)
        : t_(text), draw_(draw), lib_(Library()) {
        version_ = GameDataVersion();
        // At least 1, because Hidden and InlineImage divide by it.
        s_ = std::max(WindowScale, 1);
        textScale_ = TheFontCache.textScale > 0 ? TheFontCache.textScale : 100;
        doubled_ = textScale_ == 200;
        // Integer division: a text scale of 200 magnifies by 2, while 150 still gives 1. The
        // magnification goes into the scales, so the pen keeps counting in unmagnified units.
        const int magnify = std::max(textScale_ / 100, 1);
        xs_ = scaleX * magnify;
        ys_ = scaleY * magnify;
        // Data below version 230 ignores the angle, so its texts stay upright even when the owner
        // passes a rotation.
        angle_ = version_ >= 230 ? angle : 0.0;
    }

    void Run();

  private:
    // Parameter byte i after the kind byte, 14 (digit 0) past the end.
    std::uint8_t Param(int i) const {
        const std::size_t at = static_cast<std::size_t>(t_.byteIndex + i);
        return at < t_.workingText.size() ? static_cast<std::uint8_t>(t_.workingText[at])
                                          : kTextCodeDigitBase;
    }
    int D1() const { return Digit(Param(0)); }
    int D2() const { return Digit(Param(0)) * 64 + Digit(Param(1)); }
    int D3() const { return Digit(Param(0)) * 4096 + Digit(Param(1)) * 64 + Digit(Param(2)); }
    // Consumes parameter bytes (counted as skipped unless said otherwise).
    void Consume(int count, bool skipped = true) {
        // The count is limited to what is left, so a run cut off by the end of the text leaves
        // byteIndex at the end and not beyond it. Param answers digit 0 for the missing bytes.
        const int left = static_cast<int>(t_.workingText.size()) - t_.byteIndex;
        count = std::clamp(count, 0, std::max(left, 0));
        t_.byteIndex += count;
        if (skipped) t_.skippedBytes += count;
    }
    int Length() const { return static_cast<int>(t_.workingText.size()); }
    int CharSizeAt(int at) const {
        const int n =
            static_cast<int>(TextCharacterLength(t_.workingText, static_cast<std::size_t>(at)));
        // A multi-byte character cut off by the end of the text counts only the bytes that exist,
        // which keeps byteIndex within the text.
        return std::min(n, Length() - at);
    }
    // scaleFactor is twice the scale, hence the halving. Size 24 at screen scale 2 gives 4 * 24 /
    // 2 = 48; in the doubled mode the factor is 2 and the font stays at 24, and the drawing scale
    // doubles it.
    int PixelSize() const { return t_.scaleFactor * t_.fontSize / 2; }
    // Runs only change slot, size, edge and variant and leave font_ alone, so this must be called
    // after such a change and before anything is measured or drawn. The font is ensured first, so
    // that the handle is asked for a font the cache has been told about.
    void FetchFont() {
        TheFontCache.EnsureFont(t_.fontSlot, PixelSize(), Game_Text::GetFontThickness(),
                                t_.edgeSize, variant_);
        font_ = TheFontCache.Handle(t_.fontSlot, PixelSize(), t_.edgeSize, variant_);
    }
    // Takes the magnification out of a distance before it reaches the pen. At a text scale of 200
    // a shift of 100 becomes 50, and the doubled xs_ brings it back to 100 on screen.
    int DivScale(int value) const { return value * 100 / textScale_; }
    // Shifts a line within the widest one: alignment 0 gives nothing, 1 half of the spare width, 2
    // all of it. With a widest line of 300 and a line of 200 that is 0, 50 or 100 at scale 1. The
    // widths come from the layout pass, so that has to run before an aligned text is drawn.
    int AlignmentOffset() const {
        const std::size_t line = static_cast<std::size_t>(std::max(t_.lineIndex, 0));
        const int raw = line < t_.lineRawWidths.size() ? t_.lineRawWidths[line] : 0;
        return static_cast<int>((t_.widestRawLine - raw) * alignment_ * xs_ * 0.5);
    }
    // A positive letter spacing narrows the step. With factor 2, a glyph 24 wide, letterSpacing_ 3
    // and setting byte 10 at 2, a multi-byte character moves the pen 24 - 3 - 2 = 19; a
    // single-byte one of the same width loses 1 instead of 2 for the setting. The width is taken
    // with font_, so FetchFont must have run.
    int Advance(const std::string& c) const {
        const int w = lib_.measureTextWidth(c, font_);
        const int f = t_.scaleFactor;
        int advance = w - (f * letterSpacing_) / 2 -
                      (f * std::min<int>(2, static_cast<int>(c.size())) * SettingByte(10)) / 4;
        if (t_.edgeSize != 0 && c == " ") advance += 2;
        return advance;
    }
    bool Hidden(int extentX, int extentY, double top, int left) const;
    // Draws a glyph string at a local position (x before scaling, y before scaling), with its
    // shadow; false when the library failed.
    bool DrawGlyphs(double localX, double localY, const std::string& c, std::uint32_t colour,
                    ZiDaz::FontHandleData* record = nullptr);

    bool ApplyRun();
    void LineBreak();
    void Place(const std::string& c);
    // Draws a placed glyph at the pen; false when its font cannot draw (reported).
    bool DrawPlaced(const std::string& c);
    // The settings a walk's places depend on, into a record.
    void KeyInto(TextDrawRecord& r) const;
    bool Matches(const TextDrawRecord& r) const;
    void Replay(const TextDrawRecord& r);
    // The walk itself goes on as before. Every later use of recording_ tests it first, so dropping
    // it in mid-walk only means that the next frame walks the text again.
    void NotKept() { recording_.reset(); }
    void Ruby();
    void InlineImage(int kind);

    Game_Text& t_;
    bool draw_;
    TextDrawLibrary& lib_;
    int version_ = 0, s_ = 1, textScale_ = 100;
    bool doubled_ = false;
    double xs_ = 1.0, ys_ = 1.0, angle_ = 0.0;
    // glyphs_ counts over the whole walk and is not reset at a line break. It matters to LineBreak
    // for version 202 and below, where breaks ahead of the first glyph do not move the pen down.
    int lineHeight_ = 0, glyphs_ = 0, letterSpacing_ = 0, leftMargin_ = 0;
    bool instantMode_ = false;
    int spacingOverride_ = kNoSpacingOverride;
    int alignment_ = 0, variant_ = 0, shadow_ = 0, imagePercent_ = 100, baseline_ = 2;
    int font_ = 0;
    bool ended_ = false;
    // The record this drawing pass is making, dropped when the pass does anything a replay could
    // not repeat.
    std::shared_ptr<TextDrawRecord> recording_;
};

// Used both to make a record and to test one, so the two cannot disagree about what is stored. A
// new setting that moves glyphs has to be added here and also to the comparison in Matches.
void TextWalk::KeyInto(TextDrawRecord& r) const {
    r.text = t_.workingText;
    r.lineHeightsBefore = t_.lineHeights;
    r.colourCount = TheSystemDatabase.DataCount(kColourType);
    r.version = version_;
    r.scale = s_;
    r.textScale = textScale_;
    r.antiAlias = TheFontCache.antiAliasFlag;
    r.textShadow = TheSystemState.textShadow;
    r.baseFontSize = TheSystemState.baseFontSize;
    r.baselineSetting = TheTextEngineSettings.baselineSetting;
    r.platformId = TheTextEngineSettings.platformId;
    r.settingBytes = {SettingByte(0), SettingByte(10), SettingByte(11), SettingByte(12)};
}

bool TextWalk::Matches(const TextDrawRecord& r) const {
    const Game_Text& t = t_;
    // A font cache about to be emptied would be emptied by the walk's next font request.
    if (r.fontGeneration != TheFontCache.generation ||
        TheFontCache.createdCount > kFontCreationLimit) {
        return false;
    }
    // In these states a walk can stop early, and choice mode also resizes the line heights, so
    // nothing is replayed. The reveal position loses its fraction as it does in Run: 6.9 does not
    // satisfy a record that needs 7.
    if (t.paused != 0 || t.timedWaitCounter > 0 || t.choiceMode != 0 ||
        static_cast<std::int64_t>(t.revealPosition) < r.neededReveal) {
        return false;
    }
    TextDrawRecord now;
    KeyInto(now);
    return now.text == r.text && now.lineHeightsBefore == r.lineHeightsBefore &&
           now.colourCount == r.colourCount && now.version == r.version && now.scale == r.scale &&
           now.textScale == r.textScale && now.antiAlias == r.antiAlias &&
           now.textShadow == r.textShadow && now.baseFontSize == r.baseFontSize &&
           now.baselineSetting == r.baselineSetting && now.platformId == r.platformId &&
           now.settingBytes == r.settingBytes;
}

// DrawPlaced reads its state from the walk and the text object, so each glyph's state is put back
// before it is drawn. The letter spacing and margin are not needed: they are already contained in
// the recorded pens.
void TextWalk::Replay(const TextDrawRecord& r) {
    Game_Text& t = t_;
    for (const PlacedGlyph& g : r.glyphs) {
        font_ = g.font;
        t.cursorX = g.cursorX;
        t.cursorY = g.cursorY;
        lineHeight_ = g.lineHeight;
        t.fontSize = g.fontSize;
        t.lineIndex = g.lineIndex;
        alignment_ = g.alignment;
        t.colourIndex = g.colourIndex;
        t.edgeColourIndex = g.edgeColourIndex;
        t.shadowColourIndex = g.shadowColourIndex;
        shadow_ = g.shadow;
        // The result is ignored so that one failing glyph does not hide the rest. recording_ is
        // null during a replay, so the NotKept call inside has nothing to drop.
        DrawPlaced(g.text);
    }
    // From here the text object is left as the full walk would have left it, and not in the state
    // of its last glyph: runs after that glyph may have moved the pen or changed the size. The
    // reveal position needs no restoring, because runs that change it keep a text from being
    // recorded.
    t.lineHeights = r.lineHeightsAfter;
    t.byteIndex = r.byteIndex;
    t.skippedBytes = r.skippedBytes;
    t.colourIndex = r.colourIndex;
    t.fontSlot = r.fontSlot;
    t.edgeSize = r.edgeSize;
    t.fontSize = r.fontSize;
    t.edgeColourIndex = r.edgeColourIndex;
    t.shadowColourIndex = r.shadowColourIndex;
    t.cursorX = r.cursorX;
    t.cursorY = r.cursorY;
    t.lineIndex = r.lineIndex;
}

// Tells whether something lies wholly off the screen, for upright text. The upper and left limits
// leave room for its own size and two tiles more: an extent of 24 at scale 1, tile 32 and s_ 2 is
// dropped at -(24 + 64) * 2 = -176 or beyond.
bool TextWalk::Hidden(int extentX, int extentY, double top, int left) const {
    const int tile = TileSize;
    const int bottom = ScreenHeight / s_ * s_;
    const int right = ScreenWidth / s_ * s_;
    const int topLimit = -(static_cast<int>(extentY * ys_) + 2 * tile) * s_;
    const int leftLimit = -(static_cast<int>(extentX * xs_) + 2 * tile) * s_;
    return top >= bottom || top <= topLimit || left <= leftLimit || left >= right;
}

bool TextWalk::DrawGlyphs(double localX, double localY, const std::string& c, std::uint32_t colour,
                          ZiDaz::FontHandleData* record) {
    const std::uint32_t edge = static_cast<std::uint32_t>(t_.ColorOf(t_.edgeColourIndex));
    const std::uint32_t shadowColour = static_cast<std::uint32_t>(t_.ColorOf(t_.shadowColourIndex));
    const int a = AlignmentOffset();
    const double ox = t_.originX, oy = t_.originY;
    auto one = [&](int d, std::uint32_t fill, std::uint32_t outline) {
        // The local position, alignment included, is turned about the text's origin. The offset d
        // is added after the turn, so a shadow falls down and to the right on screen whatever the
        // angle.
        if (angle_ != 0.0) {
            const double lx = a + localX * xs_;
            const double ly = localY * ys_;
            const int x = static_cast<int>(ox + lx * std::cos(angle_) - ly * std::sin(angle_)) + d;
            const int y = static_cast<int>(oy + lx * std::sin(angle_) + ly * std::cos(angle_)) + d;
            return lib_.drawTextRotated(x, y, xs_, ys_, angle_, c, fill, font_, outline, record);
        }
        // Unscaled text takes the plain draw at whole pixels; the scaled draw below gets
        // fractional positions.
        if (xs_ == 1.0 && ys_ == 1.0) {
            return lib_.drawText(static_cast<int>(a + ox + localX) + d,
                                 static_cast<int>(localY + oy) + d, c, fill, font_, outline,
                                 record);
        }
        return lib_.drawTextScaled(static_cast<float>(a + ox + localX * xs_ + d),
                                   static_cast<float>(localY * ys_ + oy + d), xs_, ys_, c, fill,
                                   font_, outline, record);
    };
    bool ok = true;
    // The shadow goes first so that the glyph covers it, and its edge has the shadow's own colour,
    // which makes the two one silhouette.
    if (shadow_ != 0) ok = one(shadow_, shadowColour, shadowColour) != -1;
    // The draw stands before `ok` on purpose: the other way round, a failed shadow would skip the
    // glyph itself.
    return one(0, colour, edge) != -1 && ok;
}

// Every pass starts at the first byte and rebuilds the state from the runs, so a layout and a
// drawing pass over the same text arrive at the same places. A drawing pass first tries to replay
// the last record and walks only when that is not possible.
void TextWalk::Run() {
    Game_Text& t = t_;
    if (t.sourceText.empty()) return;
    // Start has to come before the walk, since the walk reads workingText and not the source.
    if (t.sourceText != t.startedText || t.workingText.empty()) t.Start();
    if (t.coloursDirty != 0) {
        t.coloursDirty = 0;
        t.RebuildColourTable();
    }
    t.byteIndex = 0;
    t.colourIndex = 0;
    t.fontSlot = 0;
    t.edgeSize = 0;
    t.fontSize = Game_Text::ClampFontSize(TheSystemState.baseFontSize);
    // -1 names no entry, for which ColorOf gives black. Edge and shadow therefore stay black until
    // a run sets them.
    t.edgeColourIndex = -1;
    t.shadowColourIndex = -1;
    TheFontCache.EnsureFont(0, t.fontSize, Game_Text::GetFontThickness(), 0, -1);
    t.cursorX = 0;
    t.cursorY = 0;
    t.lineIndex = 0;
    t.skippedBytes = 0;
    t.scaleFactor = doubled_ ? s_ : 2 * s_;
    variant_ = TheFontCache.antiAliasFlag;
    shadow_ = TheSystemState.textShadow;
    // Twice the factor by which a height difference within a line is multiplied. It stays at least
    // 1 even when halved, because InlineImage divides by it in the doubled mode.
    baseline_ = TheTextEngineSettings.baselineSetting == 1 ? 2 : 2 * s_;
    if (doubled_) baseline_ /= 2;

    if (draw_) {
        if (t.drawRecord && Matches(*t.drawRecord)) {
            // Keep the record alive while it is replayed, whatever the drawing does.
            const std::shared_ptr<const TextDrawRecord> record = t.drawRecord;
            bool usable = true;
            // The fonts are checked before anything is drawn, so that an unusable one leads to a
            // full walk, which asks the cache for its fonts again, and not to a half-drawn replay.
            // Neighbouring glyphs with the same font cost one look-up.
            if (TheTextEngineSettings.opacityCap == 0) {
                int checked = 0;
                for (const PlacedGlyph& g : record->glyphs) {
                    if (g.font == checked) continue;
                    checked = g.font;
                    usable = usable && lib_.lookUpFont(g.font) != nullptr;
                }
            }
            if (usable) {
                Replay(*record);
                return;
            }
        }
        t.drawRecord.reset();
        // The same states that Matches refuses: a record made under them would not stand for the
        // whole text.
        if (t.paused == 0 && t.timedWaitCounter <= 0 && t.choiceMode == 0) {
            recording_ = std::make_shared<TextDrawRecord>();
            KeyInto(*recording_);
        }
    }

    bool stopped = false;
    while (!ended_ && t.byteIndex < Length()) {
        // A wait run ending at byte 13 set the position to 14, so the walk halts as soon as
        // byteIndex is 13, before the next character is taken. Layout passes halt here as well.
        if (t.timedWaitCounter > 0 && t.byteIndex >= t.timedWaitPosition - 1) {
            stopped = true;
            break;
        }
        const int start = t.byteIndex;
        const int n = CharSizeAt(start);
        t.byteIndex += n;
        // Limits a character to two reveal units: one of three bytes adds 3 to byteIndex and 1 to
        // skippedBytes. The difference between the two is the number of units walked.
        t.skippedBytes += std::max(0, n - 2);
        // The highest unit count at which the walk below would have had to stop. The first byte of
        // a run counts as one unit until ApplyRun takes it back, so "ab" followed by a run needs
        // 3.
        if (recording_ && !instantMode_) {
            recording_->neededReveal =
                std::max<std::int64_t>(recording_->neededReveal, t.byteIndex - t.skippedBytes);
        }
        if (draw_) {
            // Under instant reveal the position is pulled along with the walk and never back, so
            // the text stays shown after the mode ends. Otherwise a character appears only when
            // all its units are reached: a three-byte one is held at 1.9 and shown at 2.
            if (instantMode_) {
                t.revealPosition =
                    std::max(t.revealPosition, static_cast<double>(t.byteIndex - t.skippedBytes));
            } else if (t.byteIndex > static_cast<std::int64_t>(t.revealPosition) + t.skippedBytes) {
                stopped = true;
                break;
            }
        }
        // The pause position is the byte just after the wait run, so the first character beyond it
        // stops the walk while what stands before it is still drawn.
        if (t.paused != 0 && t.pausePosition < t.byteIndex) {
            stopped = true;
            break;
        }
        const std::string c =
            t.workingText.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n));
        if (c[0] == kTextCodeRunByte) {
            if (!ApplyRun()) {
                // A kind the engine does not know: its length and kind bytes stand as a character.
                Place(t.workingText.substr(
                    static_cast<std::size_t>(start + 1),
                    static_cast<std::size_t>(std::min(2, Length() - start - 1))));
            }
        } else if (c[0] == '\n') {
            LineBreak();
        } else if (c[0] != '\r') {
            Place(c);
        }
    }
    // A walk that was stopped, or ended inside a ruby, has not seen all the glyphs, and its record
    // is discarded with the walk.
    if (!recording_ || stopped || ended_) return;
    TextDrawRecord& r = *recording_;
    r.fontGeneration = TheFontCache.generation;
    r.lineHeightsAfter = t.lineHeights;
    r.byteIndex = t.byteIndex;
    r.skippedBytes = t.skippedBytes;
    r.colourIndex = t.colourIndex;
    r.fontSlot = t.fontSlot;
    r.edgeSize = t.edgeSize;
    r.fontSize = t.fontSize;
    r.edgeColourIndex = t.edgeColourIndex;
    r.shadowColourIndex = t.shadowColourIndex;
    r.cursorX = t.cursorX;
    r.cursorY = t.cursorY;
    r.lineIndex = t.lineIndex;
    t.drawRecord = std::move(recording_);
}

// Applies one run and leaves byteIndex behind it. False means an unknown kind: only its first
// three bytes have been passed, so any parameter bytes are then walked as ordinary characters.
bool TextWalk::ApplyRun() {
    Game_Text& t = t_;
    const int lengthAt = t.byteIndex;
    const std::uint8_t L =
        lengthAt < Length() ? static_cast<std::uint8_t>(t.workingText[lengthAt]) : 0;
    const std::uint8_t K =
        lengthAt + 1 < Length() ? static_cast<std::uint8_t>(t.workingText[lengthAt + 1]) : 0;
    t.byteIndex = std::min(t.byteIndex + 2, Length());
    // Takes the run byte, length and kind out of the reveal count. Run has already moved over the
    // run byte, which is why byteIndex grows by 2 and this by 3.
    t.skippedBytes += 3;
    switch (K) {
        // Ruby, reveal speeds, waits, closing, inline images and instant reveal act on more than
        // the glyphs' places.
        case 0x09:
        // A new kind that changes anything a TextDrawRecord does not hold belongs in this list, or
        // its effect would be missing in every replayed frame.
        case 0x0C:
        case 0x0E:
        case 0x0F:
        case 0x10:
        case 0x16:
        case 0x17:
        case 0x1F:
        case 0x20:
        case 0x22:
            NotKept();
            break;
        default:
            break;
    }
    const int v = version_;
    // Called after a run has moved the pen. A move can widen a line or reach lower without any
    // character, so the layout pass must record it; in old data it also counts as a glyph for
    // LineBreak.
    auto pen = [&] {
        if (v <= 202) ++glyphs_;
        if (!draw_) t.RecordLineMetrics(lineHeight_);
    };
    switch (K) {
        case 0x01:
            Place("\\");
            break;
        case 0x02: {
            // The table's last entry at most; with no table the index names no entry (black).
            t.colourIndex = std::min(D3(), TheSystemDatabase.DataCount(kColourType) - 1);
            Consume(4);
            break;
        }
        case 0x03: {
            int value = t.fontSize;
            bool set = true;
            // The length byte tells one digit from two; no other kind looks at it. With another
            // length the size stays as it is, but three bytes are passed all the same.
            if (L == 4) {
                value = D1();
            } else if (L == 5) {
                value = D2();
            } else {
                set = false;
            }
            Consume(3);
            if (set) t.fontSize = Game_Text::ClampFontSize(value);
            lineHeight_ = std::max(lineHeight_, t.fontSize);
            break;
        }
        case 0x04:
            // Can also lower the height, though the next character raises it again to at least the
            // font size.
            lineHeight_ = D2();
            Consume(3);
            break;
        case 0x05:
            t.edgeSize = 1;
            break;
        case 0x06:
            t.edgeSize = 0;
            break;
        case 0x07:
            // The raw byte less 120 and not a digit: 123 gives 3, which Advance subtracts, so
            // values above 120 draw the characters closer together.
            letterSpacing_ = static_cast<int>(Param(0)) - 120;
            Consume(1);
            break;
        case 0x09:
            Ruby();
            break;
        case 0x0B:
            instantMode_ = false;
            break;
        case 0x0C: {
            int value = D3();
            Consume(4);
            // Both 0 and 65535 stand for the instant speed. The speed is changed only by a drawing
            // pass, so a layout pass over the same text does not alter the running reveal, and it
            // is held at 1 or more.
            if (value == 0 || value == 65535) value = TheTextEngineSettings.instantSpeed;
            if (draw_) t.revealSpeed = std::max(1, value);
            ++glyphs_;
            break;
        }
        case 0x0E:
            // The position is set one past the present byte, so when later frames walk over the
            // same run the comparison fails and the wait does not start again.
            if (draw_ && t.byteIndex > t.timedWaitPosition) {
                t.timedWaitCounter = 16;
                t.timedWaitPosition = t.byteIndex + 1;
            }
            break;
        case 0x0F:
            // pausePosition remembers the last wait already met. Once the owner has cleared
            // `paused`, the walk passes this run without pausing again, and only a wait further on
            // can hold the text.
            if (draw_ && t.byteIndex > t.pausePosition && t.choiceMode == 0) {
                t.pausePosition = t.byteIndex;
                t.paused = 1;
            }
            break;
        case 0x10:
            if (draw_) t.closeAfterReveal = 1;
            break;
        case 0x11:
            t.fontSlot = std::clamp(D1(), 0, 3);
            Consume(2);
            break;
        case 0x12:
            spacingOverride_ = D2() - 1000;
            Consume(2);
            break;
        case 0x13:
            alignment_ = 0;
            break;
        case 0x14:
            alignment_ = 1;
            break;
        case 0x15:
            alignment_ = 2;
            break;
        case 0x16:
        case 0x17:
        case 0x1F:
        case 0x22:
            InlineImage(K);
            break;
        case 0x18:
            // 5000 stands for no movement, so parameters of 5016 move the pen right by 16 and 4984
            // left by 16, before DivScale.
            t.cursorX += DivScale(D2() - 5000);
            Consume(3);
            pen();
            break;
        case 0x19:
            t.cursorY += DivScale(D2() - 5000);
            Consume(3);
            pen();
            break;
        case 0x1A:
            variant_ = 1;
            break;
        case 0x1B:
            variant_ = 0;
            break;
        case 0x1C:
        case 0x1D:
            t.cursorX = DivScale(D2() - 5000);
            Consume(3);
            pen();
            break;
        case 0x1E:
            t.cursorY = DivScale(D2() - 5000);
            // Glyphs stand on the bottom of the line height, so a tall height left from the old
            // place would push the text at the new one down. From version 220 on the next
            // character sets the height afresh.
            if (v >= 220) lineHeight_ = 0;
            Consume(3);
            pen();
            break;
        case 0x20:
            instantMode_ = true;
            break;
        case 0x21:
            // A parameter of 0 becomes -1, no entry, and returns the edge to black.
            t.edgeColourIndex = D3() - 1;
            Consume(3);
            break;
        case 0x23:
            t.edgeSize = std::clamp(D2(), 0, 9);
            Consume(3);
            break;
        case 0x24:
            t.shadowColourIndex = D3() - 1;
            Consume(3);
            break;
        case 0x25:
            imagePercent_ = D3();
            Consume(3);
            break;
        case 0x26:
            // Takes effect at the next line break, which sets the pen to it; the current line
            // keeps its place.
            leftMargin_ = DivScale(D2() - 5000);
            Consume(3);
            break;
        case 0x27:
            t.fontSize = Game_Text::ClampFontSize(t.fontSize + D2() - 5000);
            lineHeight_ = std::max(lineHeight_, t.fontSize);
            Consume(3);
            break;
        case 0x28:
            shadow_ = std::max(1, TheSystemState.textShadow);
            break;
        case 0x29:
            shadow_ = 0;
            break;
        default:
            return false;
    }
    return true;
}

// Moves the pen to the next line: first by the height of the line just ended, then by the line
// spacing if that line's recorded height is not 0.
void TextWalk::LineBreak() {
    Game_Text& t = t_;
    const int f = t.scaleFactor;
    t.cursorX = leftMargin_;
    if (version_ > 202 || glyphs_ != 0) {
        if (t.choiceMode == 0 && lineHeight_ == 0 && version_ > 202) lineHeight_ = t.fontSize;
        // The line height is logical and the pen in device pixels: height 24 with factor 4 moves
        // it 48.
        t.cursorY += f * lineHeight_ / 2;
    }
    const std::size_t line = static_cast<std::size_t>(std::max(t.lineIndex, 0));
    bool addSpacing;
    if (t.choiceMode == 0) {
        // The height was entered by an earlier layout pass or by the previous break. Without an
        // entry, or with 0, no spacing is added.
        addSpacing = line < t.lineHeights.size() && t.lineHeights[line] != 0;
    } else {
        // In choice mode the entry is created when missing, as 0, so an empty choice adds no
        // spacing.
        if (t.lineHeights.size() < line + 1) t.lineHeights.resize(line + 1, 0);
        addSpacing = t.lineHeights[line] != 0;
    }
    if (addSpacing) {
        // Setting byte 0 acts as a fraction of 32, limited to the whole. With 16, setting byte 11
        // at 8 and factor 4, the spacing is 8 * 16 / 32 = 4, times 4 / 2 = 8 pixels. The divisions
        // are whole-numbered, so changing their order changes the rounding.
        const int b0 = std::min(SettingByte(0), 32);
        if (spacingOverride_ != kNoSpacingOverride) {
            t.cursorY += (f * spacingOverride_ / 2) * b0 / 32;
        } else {
            const int b = SettingByte(t.choiceMode == 0 ? 11 : 12);
            t.cursorY += (b * b0 / 32) * f / 2;
        }
    }
    ++t.lineIndex;
    lineHeight_ = 0;
    if (t.choiceMode == 0) {
        lineHeight_ = t.fontSize;
        const std::size_t next = static_cast<std::size_t>(t.lineIndex);
        if (t.lineHeights.size() < next + 1) t.lineHeights.resize(next + 1, 0);
        // Only the layout pass enters a height. A drawing pass just makes sure that the entry
        // exists and leaves the measured values alone.
        if (!draw_) t.lineHeights[next] = f * t.fontSize / 2;
    }
}

// Puts one character at the pen and moves the pen past it. The line height is raised first,
// because both the record and the vertical place of the glyph use it.
void TextWalk::Place(const std::string& c) {
    Game_Text& t = t_;
    lineHeight_ = std::max(t.fontSize, lineHeight_);
    FetchFont();
    ++glyphs_;
    if (draw_) {
        // Recorded before the pen advances and before the visibility test, so a glyph that is off
        // screen now appears in a replay once the origin brings it into view.
        if (recording_) {
            recording_->glyphs.push_back({c, font_, t.cursorX, t.cursorY, lineHeight_, t.fontSize,
                                          t.lineIndex, alignment_, t.colourIndex, t.edgeColourIndex,
                                          t.shadowColourIndex, shadow_});
        }
        // Without a usable font the pen stays where it is, and the walk goes on with the next
        // character.
        if (!DrawPlaced(c)) return;
    }
    t.cursorX += Advance(c);
    if (!draw_) t.RecordLineMetrics(lineHeight_);
    if (t.choiceMode != 0) {
        // Brings the list to exactly one entry per choice: surplus lines are cut off and missing
        // ones become 0.
        t.lineHeights.resize(static_cast<std::size_t>(std::max(TheGameSystem.choiceCount, 0)), 0);
    }
}

bool TextWalk::DrawPlaced(const std::string& c) {
    Game_Text& t = t_;
    const int a = AlignmentOffset();
    bool visible = true;
    // The limits in Hidden hold for upright text, so rotated text is not tested and goes to the
    // library in any case.
    if (angle_ == 0.0) {
        const double top =
            static_cast<int>((t.cursorY - t.fontSize + lineHeight_) * ys_) + t.originY;
        const int left = static_cast<int>(a + t.originX + static_cast<int>(t.cursorX * xs_));
        visible = !Hidden(t.fontSize, t.fontSize, top, left);
    }
    // Being off screen counts as success: Place must still advance the pen, or the following
    // characters would move up into the gap.
    if (!visible) return true;
    // In software mode the glyphs are cached in memory images, which serve as well as
    // textures: only a handle that cannot draw at all is reported. The record looked up for the
    // check serves the string's draws (its shadow's too): nothing between them can delete the
    // font, and the look-up has waited for a creation still running on a load thread.
    ZiDaz::FontHandleData* record = nullptr;
    if (TheTextEngineSettings.opacityCap == 0 && (record = lib_.lookUpFont(font_)) == nullptr) {
        char line[512];
        std::snprintf(line, sizeof line,
                      TranslateMessageUtf8(u"次の文字がキャッシュできませんでした。サイズを"
                                           u"小さくしてください =>　文字「%s」 フォントサイズ %d"),
                      c.c_str(), t.fontSize);
        ReportRuntimeError(true, line, "", "");
        NotKept();
        return false;
    }
    // Sets smaller characters on the bottom of the line: line height 40, size 24 and baseline
    // factor 4 give 16 * 4 / 2 = 32 pixels below the pen.
    const double localY = (lineHeight_ - t.fontSize) * baseline_ / 2 + t.cursorY;
    if (!DrawGlyphs(t.cursorX, localY, c, static_cast<std::uint32_t>(t.ColorOf(t.colourIndex)),
                    record)) {
        ReportRuntimeError(true, "Can't Draw Message.", t.sourceText, c);
        NotKept();
    }
    return true;
}

// Walks the base up to the comma, then collects the ruby up to the closing bracket and draws it
// above the base. The pen ends after the base, whatever the width of the ruby.
void TextWalk::Ruby() {
    Game_Text& t = t_;
    const int R = std::max(t.fontSize, lineHeight_);
    if (!draw_) t.RecordLineMetrics(R);
    FetchFont();
    const int baseSize = t.fontSize;
    const int baseColour = t.colourIndex;
    if (version_ >= 230) t.skippedBytes += 3;
    const int baseStart = t.cursorX;
    const int baseFrom = t.byteIndex;
    bool complete = false, cut = false;
    while (t.byteIndex < Length()) {
        // From version 230 on the base appears character by character, and the ruby only when the
        // base is complete. Older data draws the whole base at once.
        if (draw_ && version_ >= 230 &&
            t.byteIndex >= static_cast<std::int64_t>(t.revealPosition) + t.skippedBytes) {
            cut = true;
            break;
        }
        const int n = CharSizeAt(t.byteIndex);
        std::string c = t.workingText.substr(static_cast<std::size_t>(t.byteIndex),
                                             static_cast<std::size_t>(n));
        t.byteIndex += n;
        if (c == ",") {
            complete = true;
            break;
        }
        // A NUL byte inside a run stands for a backslash.
        if (c[0] == '\0') c.assign(1, '\\');
        if (draw_) {
            if (!DrawGlyphs(t.cursorX, R - t.fontSize + t.cursorY, c,
                            static_cast<std::uint32_t>(t.ColorOf(t.colourIndex)))) {
                ReportRuntimeError(true, "Can't Draw Message.", t.sourceText, c);
            }
        }
        const int advance = Advance(c);
        // A negative step is ignored here, so strong letter spacing cannot make the base run
        // backwards.
        if (advance >= 0) t.cursorX += advance;
    }
    if (cut) {
        ended_ = true;
    } else if (!complete) {
        // A ruby without its comma shows only its base.
        ended_ = true;
    } else {
        const int baseBytes = t.byteIndex - baseFrom;
        t.fontSize = TheSystemState.rubyFontSize;
        FetchFont();
        std::vector<std::string> chars;
        std::string ruby;
        int rubyBytes = 0;
        while (t.byteIndex < Length()) {
            const int n = CharSizeAt(t.byteIndex);
            std::string c = t.workingText.substr(static_cast<std::size_t>(t.byteIndex),
                                                 static_cast<std::size_t>(n));
            t.byteIndex += n;
            if (c == "]") break;
            rubyBytes += n;
            ruby += c;
            chars.push_back(std::move(c));
        }
        if (draw_ && !chars.empty()) {
            const int W = lib_.measureTextWidth(ruby, font_);
            const int B = t.cursorX - baseStart;
            const int N = static_cast<int>(chars.size());
            // The ruby's bottom meets the top of the base: with R and base size 24, ruby size 10
            // and factor 2 this is 24 - 10 - 24 = -10, ten pixels above the pen.
            const double y = R - (t.scaleFactor * t.fontSize) / 2 - baseSize + t.cursorY;
            const std::uint32_t colour = static_cast<std::uint32_t>(t.ColorOf(kRubyColour));
            // A ruby wider than its base is drawn in one piece, centred: over a base from 100 to
            // 124, a width of 40 starts at 112 - 20 = 92.
            if (W > B) {
                DrawGlyphs((t.cursorX + baseStart) / 2 - W / 2, y, ruby, colour);
            } else {
                // Otherwise the base is divided into equal cells with one character centred in
                // each: base 60, three characters 10 wide, placed at 5, 25 and 45 from its start.
                for (int k = 0; k < N; ++k) {
                    const int own =
                        lib_.measureTextWidth(chars[static_cast<std::size_t>(k)], font_);
                    const int xk = baseStart + static_cast<int>(static_cast<double>(k) / N * B);
                    DrawGlyphs(xk + (B / N - own) / 2, y, chars[static_cast<std::size_t>(k)],
                               colour);
                }
            }
        }
        if (version_ >= 230) {
            t.skippedBytes += rubyBytes + 1;
        } else if (draw_) {
            // For older data the drawing pass moves the reveal position itself, forwards only. A
            // replay would not repeat this, one reason why ruby is not recorded.
            t.revealPosition =
                std::max(t.revealPosition, static_cast<double>(t.byteIndex - baseBytes));
            t.skippedBytes -= baseBytes;
        }
    }
    // The size goes back to the base's, but font_ still names the ruby font. That does no harm as
    // long as each user fetches its font first, as Place does.
    t.fontSize = baseSize;
    t.colourIndex = baseColour;
    ++glyphs_;
    if (!draw_) t.RecordLineMetrics(R);
    lineHeight_ = R;
}

// Reads a decimal number of up to `digits` characters at `at`, moving past it.
int ReadNumber(const std::string& text, std::size_t& at, std::size_t digits) {
    // A minus is taken only as the first character, so "10-42" stops after 10 and leaves the dash
    // to Expect. It counts towards the limit, and nine characters always fit an int. Without a
    // number the result is 0 and `at` stays.
    std::size_t end = at;
    while (
        end < text.size() && end - at < digits &&
        (std::isdigit(static_cast<unsigned char>(text[end])) || (end == at && text[end] == '-'))) {
        ++end;
    }
    const int value = std::atoi(text.substr(at, end - at).c_str());
    at = end;
    return value;
}

// Moves `at` only on a match, so an absent part of a tag leaves its value at the default and the
// next part is tried at the same place. `at` never passes the end of the text, as compare
// requires.
bool Expect(const std::string& text, std::size_t& at, const char* word) {
    const std::size_t n = std::char_traits<char>::length(word);
    if (text.compare(at, n, word) != 0) return false;
    at += n;
    return true;
}

// Finds the graph first (an icon, a whole image, a cut or an animation cell), then draws it and
// advances the pen. Layout passes load and derive too, because the line metrics need the size.
void TextWalk::InlineImage(int kind) {
    Game_Text& t = t_;
    const bool nearest = kind == 0x1F || kind == 0x22;
    int graph = 0, derived = 0, width = 0, height = 0;
    if (kind == 0x16 || kind == 0x1F) {
        const int n = D3();
        // These digits are not added to skippedBytes, so an icon uses up reveal units of its own
        // before the following character appears.
        Consume(3, false);
        if (n >= 0 && n < kTextIconLimit && n < TheFontCache.IconCount() &&
            TheFontCache.iconGraphs[static_cast<std::size_t>(n)] >= 1) {
            graph = TheFontCache.iconGraphs[static_cast<std::size_t>(n)];
            width = TheFontCache.iconWidths[static_cast<std::size_t>(n)];
            height = TheFontCache.iconHeights[static_cast<std::size_t>(n)];
        }
    } else {
        std::string name;
        while (t.byteIndex < Length()) {
            const char ch = t.workingText[static_cast<std::size_t>(t.byteIndex)];
            ++t.byteIndex;
            if (ch == ']') break;
            name += ch == '\0' ? '\\' : ch;
        }
        name = RestoreEscapeCodes(name);
        enum { Plain, Cut, Anime } form = Plain;
        int a = 0, b = 0, c = 0, d = 0, cols = 1, rows = 1, step = 1;
        if (name.size() >= 14) {
            std::size_t at = 0;
            if (Expect(name, at, "<CUT/X")) {
                // The numbers are edges, left to right and then top to bottom:
                // "<CUT/X10-42/Y0-32>" takes 32 by 32 pixels at (10, 0).
                a = ReadNumber(name, at, 9);
                if (Expect(name, at, "-")) b = ReadNumber(name, at, 9);
                if (Expect(name, at, "/Y")) c = ReadNumber(name, at, 9);
                if (Expect(name, at, "-")) d = ReadNumber(name, at, 9);
                const std::size_t close = name.find('>', at);
                // A tag that is never closed leaves no name, so nothing is loaded and the image is
                // left out.
                name = close == std::string::npos ? std::string() : name.substr(close + 1);
                form = Cut;
            } else if (Expect(name, at, "<ANIME/X")) {
                cols = std::max(1, ReadNumber(name, at, 4));
                if (Expect(name, at, "/Y")) rows = std::max(1, ReadNumber(name, at, 4));
                if (Expect(name, at, "/")) step = std::max(1, ReadNumber(name, at, 4));
                const std::size_t close = name.find('>', at);
                name = close == std::string::npos ? std::string() : name.substr(close + 1);
                form = Anime;
            }
        }
        if (!name.empty()) {
            // A text is walked twice a frame, every frame: a failure is reported once per showing.
            std::vector<std::string>& failed = t.failedImages;
            const bool reported = std::find(failed.begin(), failed.end(), name) != failed.end();
            graph = lib_.loadInlineImage(name, !reported);
            if (graph < 1 && !reported) failed.push_back(name);
        }
        if (graph >= 1) {
            lib_.getGraphSize(graph, &width, &height);
            if (form == Cut) {
                derived =
                    lib_.deriveGraph(a, c, std::min(width, b - a), std::min(height, d - c), graph);
                if (derived >= 1) lib_.getGraphSize(derived, &width, &height);
                graph = derived;
            } else if (form == Anime) {
                // A 96 by 64 sheet with 3 columns and 2 rows has cells of 32 by 32. With step 4
                // and frame count 40 the frame is 10, 10 % 6 = 4, and cell 4 lies at (32, 32).
                const int cellW = std::max(1, width / cols);
                const int cellH = std::max(1, height / rows);
                const int columns = width / cellW;
                const int cells = columns * (height / cellH);
                // An image without width or height has no cells, and the remainder below would
                // divide by zero.
                if (cells > 0) {
                    const int frame = TheSystemState.frameCount / step;
                    const int k = ((frame % cells) + cells) % cells;
                    derived = lib_.deriveGraph(cellW * (k % columns), cellH * (k / columns), cellW,
                                               cellH, graph);
                } else {
                    derived = 0;
                }
                width = cellW;
                height = cellH;
                graph = derived;
            }
        }
    }
    // Nothing to draw: the pen and line height stay untouched. No derived graph can be left over
    // here, because both derived forms have put its handle into `graph`.
    if (graph < 1) return;
    const int imageW = width * imagePercent_ / 100;
    const int imageH = height * imagePercent_ / 100;
    const int f = t.scaleFactor;
    lineHeight_ = std::max(lineHeight_, imageH);
    if (draw_) {
        // The filter is a setting of the library and not of this draw, so it must be put back to
        // the owner's choice afterwards or later draws would use it too.
        if (nearest) lib_.selectTextureFilter(ZiDaz::DX_TEXFILTER_POINT);
        const int a = AlignmentOffset();
        const double ox = t.originX, oy = t.originY;
        const double left = a + ox + t.cursorX * xs_;
        // The image stands on the bottom of the line, as the characters do.
        double top = oy + (lineHeight_ + t.cursorY - imageH) * ys_;
        if (doubled_)
            top = oy + ((lineHeight_ - 2 * imageH / baseline_) * baseline_ / 2 + t.cursorY) * ys_;
        if (angle_ != 0.0) {
            const double lx = left - ox, ly = top - oy;
            const int x = static_cast<int>(ox + lx * std::cos(angle_) - ly * std::sin(angle_));
            const int y = static_cast<int>(oy + lx * std::sin(angle_) + ly * std::cos(angle_));
            lib_.putGraphRotated(x, y, xs_ * s_ * imagePercent_ / 100.0,
                                 ys_ * s_ * imagePercent_ / 100.0, angle_, graph);
        } else {
            const bool hidden = Hidden(
                imageW, imageH, oy + static_cast<int>((lineHeight_ + t.cursorY - imageH) * ys_),
                static_cast<int>(ox + static_cast<int>(t.cursorX * xs_)));
            if (!hidden) {
                if (doubled_) {
                    lib_.putGraphStretched(
                        static_cast<int>(left), static_cast<int>(top),
                        static_cast<int>(a + ox + (imageW * baseline_ / s_ + t.cursorX) * xs_),
                        static_cast<int>(oy + (baseline_ * lineHeight_ / 2 + t.cursorY) * ys_),
                        graph);
                } else {
                    lib_.putGraphStretched(
                        static_cast<int>(left), static_cast<int>(top),
                        static_cast<int>(ox + a + (imageW * f / 2 + t.cursorX) * xs_),
                        static_cast<int>(oy +
                                         (imageH * (f - 2) / 2 + t.cursorY + lineHeight_) * ys_),
                        graph);
                }
            }
        }
        if (nearest) {
            lib_.selectTextureFilter(t.filterMode == 1 ? ZiDaz::DX_TEXFILTER_POINT : SmoothScaling);
        }
    }
    // In the doubled text mode the image is drawn at its own width on screen: in the text's units
    // that is 2 / s of it, taken as one step so that no scale above 2 rounds it to nothing.
    const int advanceWidth = doubled_ ? imageW * 2 / s_ : imageW;
    t.cursorX += f * advanceWidth / 2 - f * letterSpacing_ / 2;
    ++glyphs_;
    if (!draw_) t.RecordLineMetrics(lineHeight_);
    // Only the derived graph is this walk's own, made afresh in each pass, so leaving it would
    // lose a handle every frame. Icons and whole images belong to their caches.
    if (derived >= 1) lib_.destroyGraph(derived);
}

}  // namespace

// Gives the table in use and not a copy: a replaced entry stays in force for every text until
// ResetTextDrawLibrary.
TextDrawLibrary& GetTextDrawLibrary() {
    return Library();
}

void ResetTextDrawLibrary() {
    // Assigned in place, so references taken earlier stay valid and see the defaults again.
    Library() = DefaultLibrary();
}

void Game_Text::Draw(bool draw, double scaleX, double scaleY, double angle) {
    // A new walk for each call, so alignment, margin or shadow set by runs in one pass cannot
    // reach the next.
    TextWalk walk(*this, draw, scaleX, scaleY, angle);
    walk.Run();
}
