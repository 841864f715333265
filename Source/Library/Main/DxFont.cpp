// The font module: its defaults and the default font that -2 stands for, the life of every font
// handle (made at once or on a load thread, deleted, made again after a device reset), the
// settings a font keeps after its creation, glyph images that replace characters, and the dump
// line of a font handle.
#include "Main/DxFont.h"

#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxChar.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxWideText.h"
#include "Main/Windows/DxFontWin.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

// Keeps the fonts as records behind handles, one of them the default font that is made again when
// its wanted settings stop matching it. Creation goes from MakeFontHandle to SetUpFontHandle,
// either directly or through a queued job, and RunFontCreateJob then does the set-up on a load
// thread. Per-font functions go through ResolveFontHandle, which turns -2 into the default font
// and waits for a load still under way. This one state object holds the wanted defaults, the
// creation parameters, the level tables and the built-in glyphs. Default settings given before
// StartFontSystem are kept for it; after it they take effect at once.
FontSystemStateData FontSystemState;

namespace {

constexpr const char* kSourceFile = "DxFont";

FontSystemStateData& S() {
    return FontSystemState;
}

// The encoding fixed by a character set 1..7; 0 when there is none.
int EncodingOfCharSet(int charSet) {
    // Entry 0 only fills the index, so that a character set is its own position: 1 gives 932, 3
    // gives 950. Set 0 and numbers outside 1..7 both end as 0, which SetUpFontHandle stores as
    // 0xFFFF, the mark for no fixed encoding.
    static const int kEncodings[8] = {0, 932, 949, 950, 936, 1252, 32764, 65001};
    return charSet >= 1 && charSet <= 7 ? kEncodings[charSet] : 0;
}

// The output must have room for 256 units. It is cleared first, so at most 255 units are copied, a
// terminator always follows, and a null face gives an empty name. For the same reason face must
// not point at out itself: it would be wiped before it is read.
void CopyFace(char16_t* out, const char16_t* face) {
    std::memset(out, 0, 256 * sizeof(char16_t));
    for (int i = 0; face != nullptr && i < 255 && face[i] != 0; ++i) out[i] = face[i];
}

// The system takes at most 31 units of a face name, so a font keeps only that much of a longer
// one: the wanted face matches the font's face when they agree on those units.
constexpr int kSystemFaceUnits = 31;

bool SameFace(const char16_t* wanted, const char16_t* font) {
    int i = 0;
    while (i < kSystemFaceUnits && wanted[i] != 0 && wanted[i] == font[i]) ++i;
    // Either all 31 units agreed, and whatever follows them is ignored, or the walk stopped
    // earlier and both names must end there. "AB" against "ABC" stops at unit 2 with a terminator
    // against "C", so it does not match.
    return i == kSystemFaceUnits || wanted[i] == font[i];
}

bool IsFontHandleValue(HandleValue h) {
    // The sign is tested first, so -1 (no font) and -2 (the default font) are refused before their
    // bits are read as a type.
    return h >= 0 && ((h & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_FONT;
}

// The record of a font handle, waiting for a pending creation on a load thread.
FontHandleData* LookupFont(HandleValue h) {
    if (!IsFontHandleValue(h)) return nullptr;
    // Read under the type's lock, which a load thread holds when it ends the creation.
    int job = -1;
    const int state = GetHandleLoadState(h, &job);
    if (state < 0) return nullptr;
    if (state == 1) {
        // The main thread finishes the font's own job when its slot is known, instead of waiting
        // for its turn in the queue. The wait on the next line covers other threads and a job
        // without a known slot.
        if (IsMainThread() && job >= 0) FinishASyncLoadJobNow(job);
        WaitHandleASyncLoad(h);
    }
    // Looked up only after the wait, because a creation that failed deletes its handle in
    // RunFontCreateJob. A record fetched earlier could be gone by now.
    return reinterpret_cast<FontHandleData*>(LookupHandleRecord(h));
}

// One code point of UTF-16 text (a surrogate pair gives one code); the units read.
std::uint32_t ReadWideCode(const char16_t* text, int* units) {
    std::uint32_t c = text[0];
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
        *units = 2;
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit is
        // read only after a leading surrogate, so a terminated string is not read past its end. A
        // surrogate without its partner falls through and is returned as it stands.
        return 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
    }
    *units = 1;
    return c;
}

void BuildLevelTables() {
    FontSystemStateData& s = S();
    for (int i = 0; i < 256; ++i) {
        int n = 0;
        // Counts the set bits of the index: 5 (binary 101) gives 2 and 255 gives 8.
        for (int b = i; b != 0; b >>= 1) n += b & 1;
        s.popCount[i] = static_cast<std::uint8_t>(n);
        // Scales 0..255 to 0..16 with both ends exact, rounding down: 15 gives 240 / 255 = 0, 16
        // gives 1, 128 gives 8 and 255 gives 16. The next line does the same to 0..64.
        s.level8To16[i] = static_cast<std::uint8_t>(16 * i / 255);
        s.level8To64[i] = static_cast<std::uint8_t>(64 * i / 255);
    }
    for (int i = 0; i < 16; ++i) {
        // Sixteen inputs have to reach 0..16, so 0 stays 0 and every other level moves up by one:
        // 1 gives 2 and 15 gives 16. The value 1 does not occur in this table.
        s.level4To16[i] = static_cast<std::uint8_t>(i == 0 ? 0 : i + 1);
        s.level4To64[i] = static_cast<std::uint8_t>(64 * i / 15);
    }
}

// The edge pattern of an edge above 4: a filled circle of that radius in an 8-bit palette image.
int BuildEdgePattern(FontHandleData* font, int edge) {
    // One centre pixel with the radius on each side: edge 5 makes an 11 by 11 image whose centre
    // is (5, 5).
    int side = 2 * edge + 1;
    if (NewBaseImagePal8(side, side, &font->edgePattern, 0) != 0) return -1;
    // All entries are zeroed first, so index 0 (outside the circle) has no colour; index 1 then
    // gets 255 in its first three channels.
    for (auto& entry : font->edgePattern.Format.Palette) {
        entry[0] = entry[1] = entry[2] = entry[3] = 0;
    }
    font->edgePattern.Format.Palette[1][0] = 255;
    font->edgePattern.Format.Palette[1][1] = 255;
    font->edgePattern.Format.Palette[1][2] = 255;
    auto* pixels = static_cast<std::uint8_t*>(font->edgePattern.Pixels);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            int dx = x - edge, dy = y - edge;
            // Compares squared distances, so no root is needed. With edge 5, pixel (2, 1) has dx
            // -3 and dy -4, and 9 + 16 = 25 still counts as inside, while the corner (0, 0) gives
            // 50 and stays 0.
            pixels[y * font->edgePattern.Pitch + x] = dx * dx + dy * dy <= edge * edge ? 1 : 0;
        }
    }
    return 0;
}

struct DefaultSettings {
    char16_t face[256];
    int size, thickness, fontType, charSet, edgeSize, italic;
};

// The wanted settings with the "not given" values replaced, for instance size -1 by 16.
// EnsureDefaultFont both compares against these and creates from them. The character set passes
// through unchanged, since SetUpFontHandle resolves a value outside 0..7 itself.
DefaultSettings CurrentDefaults() {
    FontSystemStateData& s = S();
    DefaultSettings d{};
    CopyFace(d.face, s.defaultFace);
    d.size = s.defaultSize < 0 ? 16 : s.defaultSize;
    d.thickness = s.defaultThickness < 0 ? 6 : s.defaultThickness;
    d.fontType = s.defaultFontType == -1 ? DX_FONTTYPE_NORMAL : s.defaultFontType;
    d.charSet = s.defaultCharSet;
    d.edgeSize = s.defaultEdgeSize == -1 ? 1 : s.defaultEdgeSize;
    d.italic = s.defaultItalic;
    return d;
}

// The load thread's half of MakeFontHandle. The values must be unpacked in exactly the order in
// which the pack lambda there wrote them: parameters, handle, face, then the six numbers. A
// setting added on one side has to be added on the other at the same place.
void RunFontCreateJob(ASyncLoadJob* job) {
    int at = 0;
    const std::uint8_t* block = job->parameters;
    FontCreateParams params;
    // Copied out bytewise because the block gives no promise of alignment for the structure.
    std::memcpy(&params, UnpackJobBlock(block, &at), sizeof(params));
    HandleValue handle = UnpackJobInt(block, &at);
    const char16_t* face = UnpackJobString(block, &at);
    int size = UnpackJobInt(block, &at);
    int thickness = UnpackJobInt(block, &at);
    int fontType = UnpackJobInt(block, &at);
    int charSet = UnpackJobInt(block, &at);
    int edgeSize = UnpackJobInt(block, &at);
    int italic = UnpackJobInt(block, &at);
    // The face is unaligned inside the block.
    char16_t faceCopy[256];
    std::memset(faceCopy, 0, sizeof(faceCopy));
    if (face != nullptr) {
        for (int i = 0; i < 255; ++i) {
            char16_t c;
            std::memcpy(&c, reinterpret_cast<const char*>(face) + i * 2, 2);
            if (c == 0) break;
            faceCopy[i] = c;
        }
    }
    int result = SetUpFontHandle(&params, handle, face ? faceCopy : nullptr, size, thickness,
                                 fontType, charSet, edgeSize, italic, 1);
    HandleHeader* record = LookupHandleRecord(handle);
    // The result is stored before the load is ended, since a thread waiting for the font may go on
    // as soon as that happens.
    if (record != nullptr) record->asyncResult = result;
    FinishHandleASyncLoad(handle);
    if (result < 0) DeleteHandle(handle);
}

// Has to run after SetUpFontHandle, which sets both spacings to 0. Line spacing is applied only
// when a default was given, because SetFontLineSpacing also marks the font as having one of its
// own. The handle is passed by value rather than as -2, so EnsureDefaultFont is not entered again
// from here.
int ApplyDefaultToHandle(HandleValue handle) {
    FontSystemStateData& s = S();
    SetFontCharSpacing(s.defaultSpacing, handle);
    if (s.defaultLineSpacingSet) SetFontLineSpacing(s.defaultLineSpacing, handle);
    SetHandleLostFlag(handle, &s.defaultFont);
    return 0;
}

}  // namespace

const char16_t* FontTypeName(int fontType) {
    switch (fontType) {
        case DX_FONTTYPE_NORMAL:
            return u"DX_FONTTYPE_NORMAL";
        case DX_FONTTYPE_EDGE:
            return u"DX_FONTTYPE_EDGE";
        case DX_FONTTYPE_ANTIALIASING:
            return u"DX_FONTTYPE_ANTIALIASING";
        case DX_FONTTYPE_ANTIALIASING_EDGE:
            return u"DX_FONTTYPE_ANTIALIASING_EDGE";
        case DX_FONTTYPE_ANTIALIASING_4X4:
            return u"DX_FONTTYPE_ANTIALIASING_4X4";
        case DX_FONTTYPE_ANTIALIASING_EDGE_4X4:
            return u"DX_FONTTYPE_ANTIALIASING_EDGE_4X4";
        case DX_FONTTYPE_ANTIALIASING_8X8:
            return u"DX_FONTTYPE_ANTIALIASING_8X8";
        case DX_FONTTYPE_ANTIALIASING_EDGE_8X8:
            return u"DX_FONTTYPE_ANTIALIASING_EDGE_8X8";
        case DX_FONTTYPE_ANTIALIASING_16X16:
            return u"DX_FONTTYPE_ANTIALIASING_16X16";
        case DX_FONTTYPE_ANTIALIASING_EDGE_16X16:
            return u"DX_FONTTYPE_ANTIALIASING_EDGE_16X16";
        default:
            // A type without a name still gives a string, so DumpFontHandle can pass the result
            // straight to %s.
            return u"Null";
    }
}

// ---- Handle callbacks ----

void InitFontHandle(HandleHeader* record) {
    auto* font = reinterpret_cast<FontHandleData*>(record);
    // Points into the record itself, so a font record must not be moved or copied as plain bytes.
    font->platform = &font->platformArea;
    // -1 means no graph. TerminateFontHandle deletes values from 0 up, so a font whose set-up
    // failed before its cache was made must hold -1 here.
    font->cache.graph = -1;
    font->cache.edgeHalf = -1;
    font->encodingOverride = -1;
}

// Also cleans up after a set-up that stopped halfway, since the creators delete the handle when it
// fails. That is why the graphs and images are tested one by one before they are released.
int TerminateFontHandle(HandleHeader* record) {
    auto* font = reinterpret_cast<FontHandleData*>(record);
    if (!font->fromData) ReleaseFontGdiSide(font);
    FreeTrackedMemory(font->memImagePixels);
    font->memImagePixels = nullptr;
    FreeTrackedMemory(font->cache.workBuffer);
    font->cache.workBuffer = nullptr;
    // Deleting the graphs writes into this record's missing flags, which are still there. A graph
    // that already went is not deleted again: its handle may name another graph by now.
    if (font->cache.edgeHalf >= 0 && !font->cache.edgeHalfGone) DestroyGraph(font->cache.edgeHalf);
    if (font->cache.graph >= 0 && font->cache.graphMissing != 1) DestroyGraph(font->cache.graph);
    font->cache.graph = font->cache.edgeHalf = -1;
    if (font->cache.image.Pixels != nullptr) DisposeBaseImage(&font->cache.image);
    // A font from data frees its whole image and only drops the kerning pointer, while another
    // font frees the kerning as a block of its own.
    if (font->fromData) {
        FreeTrackedMemory(font->dataImage);
        font->dataImage = nullptr;
    } else {
        FreeTrackedMemory(font->kerning);
    }
    font->kerning = nullptr;
    if (font->edgePattern.Pixels != nullptr) DisposeBaseImage(&font->edgePattern);
    // Tells the owner of the flag given to SetFontLostFlagPointer that the font is gone. The
    // variable must therefore live at least as long as the font, or be detached with a null
    // pointer first.
    if (font->lostFlag != nullptr) *font->lostFlag = 1;
    return 0;
}

void DumpFontHandle(HandleHeader* record) {
    auto* font = reinterpret_cast<FontHandleData*>(record);
    if (font->fromData) {
        WriteLogFormatWide(
            u"Handle:0x%08x IsFontFile:true  FontName:%s FontType:%s Size:%d Thickness:%d "
            u"Height:%d",
            record->handle, font->faceNameWide, FontTypeName(font->fontType), font->metrics.size,
            font->metrics.thickness, font->metrics.height);
        return;
    }
    WriteLogFormatWide(
        u"Handle:0x%08x IsFontFile:false FontName:%s FontType:%s Size:%d Thickness:%d Height:%d",
        record->handle, font->faceNameWide, FontTypeName(font->fontType), font->metrics.size,
        font->metrics.thickness, font->metrics.height);
}

// ---- Start and end ----

int StartFontSystem() {
    FontSystemStateData& s = S();
    if (s.initialised) return -1;
    s.initialised = 1;
    WriteGlyphToCache = &CacheRenderedGlyph;
    // Must come before ResetFontHandles below, which allocates the first font handle of this type.
    RegisterHandleType(DX_HANDLETYPE_FONT, static_cast<int>(sizeof(FontHandleData)),
                       kMaxFontHandles, InitFontHandle, TerminateFontHandle, DumpFontHandle,
                       u"Font");
    s.ideographicSpace =
        static_cast<char16_t>(TranscodeChar(0x3000, CharEncoding::Utf16Le, WideEncoding));
    // Each setting takes its built-in value unless a setter was called before the start.
    // SetDefaultFontSize(24) called first sets sizeSet, so 24 survives here; without it the size
    // becomes 16.
    if (!s.faceSet) std::memset(s.defaultFace, 0, sizeof(s.defaultFace));
    if (!s.fontTypeSet) s.defaultFontType = DX_FONTTYPE_NORMAL;
    if (!s.sizeSet) s.defaultSize = 16;
    if (!s.thicknessSet) s.defaultThickness = 6;
    if (!s.charSetSet) {
        s.defaultCharSet = GetCharSetId();
        s.charSetChanged = 1;
    }
    if (!s.edgeSizeSet) s.defaultEdgeSize = 1;
    if (!s.italicSet) s.defaultItalic = 0;
    if (!s.spacingSet) s.defaultSpacing = 0;
    if (!s.defaultLineSpacingSet) s.defaultLineSpacing = 0;
    // Used up once read, so a later start after a shutdown falls back to the built-in values
    // unless the setters are called again in between. defaultLineSpacingSet is left out because
    // ApplyDefaultToHandle still tests it while the module runs.
    s.faceSet = s.fontTypeSet = s.sizeSet = s.thicknessSet = s.charSetSet = s.edgeSizeSet =
        s.italicSet = s.spacingSet = 0;
    // With no default font on record, ResetFontHandles takes the settings above instead of copying
    // those of an existing font.
    s.defaultFont = -1;
    BuildLevelTables();
    ResetFontHandles();
    return 0;
}

// Deletes every font handle, the program's own included, and makes a new default font like the one
// before. It returns 0 even when that creation fails: defaultFont is then -1 and the next
// EnsureDefaultFont tries again.
int ResetFontHandles() {
    FontSystemStateData& s = S();
    WriteLogTextUtf16(u"フォントの初期化を行います\n");
    IncreaseLogIndent();
    DefaultSettings d = CurrentDefaults();
    if (FontHandleData* font = LookupFont(s.defaultFont)) {
        // Copied into locals because the record disappears with the deletion below.
        CopyFace(d.face, font->faceNameWide);
        d.size = font->metrics.size;
        d.thickness = font->metrics.thickness;
        d.fontType = font->fontType;
        // A font that followed the library's character set gets -1 again, so it takes the set in
        // force now rather than the number stored at its creation.
        d.charSet = font->libraryCharSet ? -1 : font->metrics.charSet;
        d.edgeSize = font->edgeSize;
        d.italic = font->metrics.italic;
    }
    DeleteAllHandlesOfType(DX_HANDLETYPE_FONT, nullptr);
    s.defaultFont = -1;
    FontCreateParams params;
    InitFontCreateParams(&params);
    HandleValue h = MakeFontHandle(&params, d.face, d.size, d.thickness, d.fontType, d.charSet,
                                   (d.fontType & 1) ? d.edgeSize : -1, d.italic, -1, 0);
    s.defaultFont = h;
    // The changed flag stays: the first use after the start makes the default font again, with
    // the settings of that moment.
    if (h >= 0) {
        s.builtinInUse = 0;
        ApplyDefaultToHandle(h);
    }
    DecreaseLogIndent();
    WriteLogTextUtf16(u"フォントの初期化は正常に終了しました\n");
    return 0;
}

int ShutdownFontSystem() {
    FontSystemStateData& s = S();
    if (!s.initialised) return -1;
    WriteLogTextUtf16(u"フォントの初期化を行います\n");
    IncreaseLogIndent();
    // Done while the type is still registered, since the fonts are released through the type's
    // terminate callback.
    DeleteAllHandlesOfType(DX_HANDLETYPE_FONT, nullptr);
    s.defaultFont = -1;
    DecreaseLogIndent();
    WriteLogTextUtf16(u"フォントの初期化は正常に終了しました\n");
    UnregisterHandleType(DX_HANDLETYPE_FONT);
    FreeTrackedMemory(s.builtinSheet);
    s.builtinSheet = nullptr;
    s.builtinSheetSize = 0;
    for (HandleValue& glyph : s.builtinGlyphs) {
        // 0 marks an empty place, and a graph may have been deleted elsewhere already. The
        // validity test keeps such a handle from being destroyed a second time.
        if (glyph > 0 && IsGraphHandleValid(glyph)) {
            SetHandleLostFlag(glyph, nullptr);
            DestroyGraph(glyph);
        }
        glyph = 0;
    }
    s.builtinInUse = 0;
    s.initialised = 0;
    return 0;
}

// Makes each font again under its old handle value, so handles held by the program go on working.
// Everything needed is read from the record before DeleteHandle frees it, and the spacing and
// encoding are put back afterwards because the set-up resets them.
int RecreateAllFonts() {
    FontSystemStateData& s = S();
    if (!s.initialised) return -1;
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_FONT];
    FontCreateParams params;
    InitFontCreateParams(&params);
    for (int index = 0; index < type.max; ++index) {
        if (type.slots == nullptr || type.slots[index] == nullptr) continue;
        HandleValue h = type.slots[index]->handle;
        // Waits for a font still being created, so its settings are complete before they are
        // copied.
        FontHandleData* font = LookupFont(h);
        if (font == nullptr) continue;
        const int spacing = font->spacing, lineSet = font->lineSpacingSet, line = font->lineSpacing,
                  encoding = font->encodingOverride, edge = font->edgeSize;
        const bool wasDefault = h == s.defaultFont;
        int result;
        if (font->fromData) {
            int size = font->dataImageSize;
            // TerminateFontHandle frees the font's data image, so the bytes need a temporary copy
            // to survive the deletion. If there is no memory for it, the font is left as it was
            // and the loop moves on.
            void* copy =
                AllocateTrackedMemory(static_cast<std::size_t>(size), kSourceFile, __LINE__);
            if (copy == nullptr) {
                WriteLogTextUtf16(
                    u"フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n");
                continue;
            }
            std::memcpy(copy, font->dataImage, static_cast<std::size_t>(size));
            DeleteHandle(h);
            // The font is set up only when the allocation gives back the very same value; any
            // other result counts as a failure.
            result = AllocateHandle(DX_HANDLETYPE_FONT, 0, h) == h
                         ? SetUpFontFromData(&params, h, copy, size, edge, 0)
                         : -1;
            FreeTrackedMemory(copy);
        } else {
            char16_t face[256];
            CopyFace(face, font->faceNameWide);
            const int size = font->metrics.size, thickness = font->metrics.thickness,
                      fontType = font->fontType,
                      charSet = font->libraryCharSet ? -1 : font->metrics.charSet,
                      italic = font->metrics.italic;
            DeleteHandle(h);
            WaitWhileWindowInactive();
            result = AllocateHandle(DX_HANDLETYPE_FONT, 0, h) == h
                         ? SetUpFontHandle(&params, h, face, size, thickness, fontType, charSet,
                                           (fontType & 1) ? edge : -1, italic, 0)
                         : -1;
        }
        if (result < 0) {
            DeleteHandle(h);
            continue;
        }
        SetFontCharSpacing(spacing, h);
        if (lineSet) SetFontLineSpacing(line, h);
        SetFontStringEncoding(encoding, h);
        // The default font keeps its handle, so resets never fill the table with former
        // default fonts.
        if (wasDefault) {
            s.defaultFont = h;
            SetHandleLostFlag(h, &s.defaultFont);
            // The new record starts without replacement images, so the built-in glyphs for codes
            // 0..127 are attached again, each at offset 0 with an advance of 8.
            if (s.builtinInUse) {
                char16_t text[2] = {0, 0};
                for (int code = 0; code < 128; ++code) {
                    text[0] = static_cast<char16_t>(code);
                    AddFontGlyphImageWide(h, text, s.builtinGlyphs[code], 0, 0, 8);
                }
            }
        }
    }
    return 0;
}

// ---- Creation ----

int InitFontCreateParams(FontCreateParams* params) {
    *params = S().createParams;
    return 0;
}

HandleValue CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet,
                               int edgeSize, int italic, HandleValue reuse) {
    FontCreateParams params;
    InitFontCreateParams(&params);
    // When both encodings are the same, the narrow pointer already holds text in the wide form and
    // is passed on without conversion.
    if (face != nullptr && NarrowEncoding == WideEncoding) {
        return MakeFontHandle(&params, reinterpret_cast<const char16_t*>(face), size, thickness,
                              fontType, charSet, edgeSize, italic, reuse, IsASyncLoadEnabled());
    }
    WideText wide(face, NarrowEncoding);
    if (wide.Failed()) return -1;
    return MakeFontHandle(&params, wide.Get(), size, thickness, fontType, charSet, edgeSize, italic,
                          reuse, IsASyncLoadEnabled());
}

HandleValue MakeFontHandle(const FontCreateParams* params, const char16_t* face, int size,
                           int thickness, int fontType, int charSet, int edgeSize, int italic,
                           HandleValue reuse, int async) {
    WaitWhileWindowInactive();
    HandleValue h = AllocateHandle(DX_HANDLETYPE_FONT, async, reuse);
    if (h < 0) return -1;
    // Without async the font is ready on return, and a failed set-up gives -1 with no handle left
    // behind. With async the handle is returned at once, and a failure shows only later, when the
    // job deletes it.
    if (!async) {
        if (SetUpFontHandle(params, h, face, size, thickness, fontType, charSet, edgeSize, italic,
                            0) < 0) {
            DeleteHandle(h);
            return -1;
        }
        return h;
    }
    auto pack = [&](std::uint8_t* block) {
        int at = 0;
        PackJobBlock(block, &at, params, static_cast<int>(sizeof(*params)));
        PackJobInt(block, &at, h);
        // The face goes into the job's block, so the caller's string, such as the temporary in
        // CreateFontToHandle, may be gone when the job runs.
        PackJobString(block, &at, face);
        for (int v : {size, thickness, fontType, charSet, edgeSize, italic}) {
            PackJobInt(block, &at, v);
        }
        return at;
    };
    return QueueFontJob(h, MakeASyncLoadJob(&RunFontCreateJob, pack));
}

HandleValue QueueFontJob(HandleValue h, ASyncLoadJob* job) {
    // Every failure here deletes the handle, because it was allocated as loading and no job would
    // ever end that load.
    if (job == nullptr) {
        DeleteHandle(h);
        return -1;
    }
    // The job's slot is known once it is queued, and the job ends the font's load under the
    // type's lock: while this lock is held the job cannot have finished (or been freed), so the
    // handle learns its slot, and a use of the font finishes that job rather than waiting for
    // every load queued before it.
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_FONT];
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    if (QueueASyncLoadJob(job) != 0) {
        ReleaseTracedLock(&type.lock);
        DeleteHandle(h);
        return -1;
    }
    if (HandleHeader* record = LookupHandleRecord(h)) {
        if (record->asyncPending != 0) record->jobIndex = job->slotIndex;
    }
    ReleaseTracedLock(&type.lock);
    return h;
}

// Fills a record already allocated for the handle, replacing "not given" values. On failure it
// returns -1 and leaves the handle to the caller, who must delete it. Spacing, encoding override
// and lost flag are reset, so a caller that wants them kept has to set them after this.
int SetUpFontHandle(const FontCreateParams* params, HandleValue handle, const char16_t* face,
                    int size, int thickness, int fontType, int charSet, int edgeSize, int italic,
                    int async) {
    auto* font = reinterpret_cast<FontHandleData*>(LookupHandleRecord(handle));
    if (font == nullptr) return -1;
    if (fontType == -1) fontType = DX_FONTTYPE_NORMAL;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    int faceCheck = 0;
    // Sets 0..7 are used as given. Anything else, normally -1, takes the library's current set and
    // is remembered in libraryCharSet, so that a re-creation follows the library again. Such a
    // font has no encoding of its own, so 0xFFFF is stored below.
    if (charSet < 0 || charSet > 7) {
        charSet = GetCharSetId();
        faceCheck = 1;
    }
    int encoding = faceCheck ? 0 : EncodingOfCharSet(charSet);
    // Bit 2 asks for anti-aliasing, which an 8-bit screen does not get: type 3 becomes 1, keeping
    // its edge bit. EnsureDefaultFont must clear the same bit when it compares.
    if (GetScreenColorBits() == 8) fontType &= ~2;
    font->metrics.size = static_cast<std::uint16_t>(size);
    font->metrics.thickness = static_cast<std::uint16_t>(thickness);
    font->metrics.italic = static_cast<std::uint8_t>(italic ? 1 : 0);
    font->metrics.charSet = static_cast<std::uint16_t>(charSet);
    font->metrics.encoding = static_cast<std::uint16_t>(encoding == 0 ? 0xFFFF : encoding);
    font->fontType = fontType;
    font->libraryCharSet = faceCheck;
    // Bit 1 of the type decides: without it the edge is 0 whatever was passed, with it a negative
    // size becomes 1 and others are kept.
    font->edgeSize = (fontType & 1) == 0 ? 0 : edgeSize < 0 ? 1 : edgeSize;
    font->spacing = 0;
    font->lineSpacingSet = 0;
    font->lineSpacing = 0;
    font->encodingOverride = -1;
    font->lostFlag = nullptr;
    font->fromData = 0;
    CopyFace(font->faceNameWide, face);
    if (font->edgeSize > 4 && BuildEdgePattern(font, font->edgeSize) != 0) return -1;
    if (CreateFontGdiSide(params, font, faceCheck) != 0) return -1;
    // Made after the GDI side, so the narrow name follows what that step left in faceNameWide. The
    // buffer is zeroed and its last byte kept out of the conversion, which leaves the name
    // terminated.
    std::memset(font->faceName, 0, sizeof(font->faceName));
    TranscodeString(font->faceNameWide, -1, WideEncoding, font->faceName,
                    sizeof(font->faceName) - 1, NarrowEncoding);
    if (CreateGlyphCache(params, font, async) != 0) {
        ReleaseFontGdiSide(font);
        return -1;
    }
    return 0;
}

// ---- The default font ----

int EnsureDefaultFont() {
    FontSystemStateData& s = S();
    if (!s.initialised) return -1;
    if (FontHandleData* font = LookupFont(s.defaultFont)) {
        DefaultSettings d = CurrentDefaults();
        // The built-in font stays as long as its first glyph graph is valid, without its settings
        // being compared.
        if (s.builtinInUse && IsGraphHandleValid(s.builtinGlyphs[0])) return 0;
        // An 8-bit screen makes every font without anti-aliasing: the font made so is the one
        // wanted, or the default font would be made anew at every use.
        const int madeType = GetScreenColorBits() == 8 ? d.fontType & ~2 : d.fontType;
        // An empty wanted face accepts the face the font has. The edge size counts only for a type
        // with an edge, because other fonts store 0 there while the default stays at 1; comparing
        // it regardless would make the font anew at every use.
        if (!s.builtinInUse && (d.face[0] == 0 || SameFace(d.face, font->faceNameWide)) &&
            font->fontType == madeType && font->metrics.size == d.size &&
            font->metrics.thickness == d.thickness &&
            (!(d.fontType & 1) || font->edgeSize == d.edgeSize) &&
            font->metrics.italic == (d.italic ? 1 : 0) && !s.charSetChanged) {
            return 0;
        }
        DeleteHandle(s.defaultFont);
    }
    s.defaultFont = -1;
    DefaultSettings d = CurrentDefaults();
    WaitWhileWindowInactive();
    FontCreateParams params;
    InitFontCreateParams(&params);
    HandleValue h = AllocateHandle(DX_HANDLETYPE_FONT, 0, -1);
    if (h >= 0 && SetUpFontHandle(&params, h, d.face, d.size, d.thickness, d.fontType, d.charSet,
                                  (d.fontType & 1) ? d.edgeSize : -1, d.italic, 0) < 0) {
        DeleteHandle(h);
        h = -1;
    }
    // Cleared whether or not the creation worked, so one change of character set forces one new
    // font and not one per use.
    s.charSetChanged = 0;
    if (h < 0) return CreateBuiltinFont();
    s.defaultFont = h;
    s.builtinInUse = 0;
    ApplyDefaultToHandle(h);
    return 0;
}

HandleValue ObtainDefaultFont() {
    EnsureDefaultFont();
    return S().defaultFont;
}

int SetDefaultFontFaceWide(const char16_t* face, int charSet) {
    FontSystemStateData& s = S();
    CopyFace(s.defaultFace, face);
    // Only a real change forces a new font; passing the same set again leaves the present one
    // alone if the face also matches.
    if (charSet != s.defaultCharSet) s.charSetChanged = 1;
    s.defaultCharSet = charSet;
    if (s.initialised) {
        EnsureDefaultFont();
        return 0;
    }
    s.faceSet = 1;
    s.charSetSet = 1;
    return 0;
}

int SetDefaultFontFace(const char* face, int charSet) {
    WideText wide(face, NarrowEncoding);
    if (wide.Failed()) return -1;
    return SetDefaultFontFaceWide(wide.Get(), charSet);
}

int SetDefaultFontType(int fontType) {
    FontSystemStateData& s = S();
    // -1 restores the built-in value, as in the size and thickness setters. Once the module runs,
    // the default font is brought up to date immediately; before that, the flag below tells
    // StartFontSystem to keep the value.
    s.defaultFontType = fontType == -1 ? DX_FONTTYPE_NORMAL : fontType;
    if (s.initialised) {
        EnsureDefaultFont();
        return 0;
    }
    s.fontTypeSet = 1;
    return 0;
}

int SetDefaultFontSize(int size) {
    FontSystemStateData& s = S();
    s.defaultSize = size == -1 ? 16 : size;
    if (s.initialised) {
        EnsureDefaultFont();
        return 0;
    }
    s.sizeSet = 1;
    return 0;
}

int SetDefaultFontThickness(int thickness) {
    FontSystemStateData& s = S();
    s.defaultThickness = thickness == -1 ? 6 : thickness;
    if (s.initialised) {
        EnsureDefaultFont();
        return 0;
    }
    s.thicknessSet = 1;
    return 0;
}

// Stores all the settings before the one call to EnsureDefaultFont, so the font is made at most
// once, where separate setters could make it once per change.
int ConfigureDefaultFont(const char16_t* face, int size, int thickness, int fontType, int charSet,
                         int edgeSize, int italic) {
    FontSystemStateData& s = S();
    CopyFace(s.defaultFace, face);
    s.defaultSize = size < 0 ? 16 : size;
    s.defaultThickness = thickness < 0 ? 6 : thickness;
    s.defaultFontType = fontType < 0 ? DX_FONTTYPE_NORMAL : fontType;
    if (charSet != s.defaultCharSet) s.charSetChanged = 1;
    s.defaultCharSet = charSet;
    s.defaultEdgeSize = edgeSize < 0 ? 1 : edgeSize;
    // An edge wider than 1 implies a type with an edge: type 0 with edge size 2 becomes type 1.
    // Edge size 1, or a negative one, leaves the type as given.
    if (s.defaultEdgeSize > 1) s.defaultFontType |= 1;
    s.defaultItalic = italic;
    if (s.initialised) {
        EnsureDefaultFont();
        return 0;
    }
    s.faceSet = s.sizeSet = s.thicknessSet = s.fontTypeSet = s.charSetSet = s.edgeSizeSet =
        s.italicSet = 1;
    return 0;
}

// Reports the wanted defaults, not what the present font was made with; QueryFontState with -2
// gives the latter. Null outputs are skipped, and face needs room for 256 units.
int GetDefaultFontSettings(char16_t* face, int* size, int* thickness, int* fontType, int* charSet) {
    const FontSystemStateData& s = S();
    if (!s.initialised) return -1;
    if (face != nullptr) CopyFace(face, s.defaultFace);
    if (size != nullptr) *size = s.defaultSize;
    if (thickness != nullptr) *thickness = s.defaultThickness;
    if (fontType != nullptr) *fontType = s.defaultFontType;
    if (charSet != nullptr) *charSet = s.defaultCharSet;
    return 0;
}

int SetDefaultCharSpacing(int spacing) {
    FontSystemStateData& s = S();
    s.defaultSpacing = spacing;
    if (s.initialised) {
        EnsureDefaultFont();
        // Set on the font explicitly, because EnsureDefaultFont does not compare spacing and would
        // keep a matching font with its old value.
        SetFontCharSpacing(spacing, s.defaultFont);
        return 0;
    }
    s.spacingSet = 1;
    return 0;
}

int SetGlyphCacheCapacity(int count) {
    S().createParams.cacheCapacity = count < 0 ? 0 : count;
    return 0;
}

// ---- Queries and per-font settings ----

FontHandleData* ResolveFontHandle(HandleValue font) {
    if (font == -2) {
        if (EnsureDefaultFont() < 0) return nullptr;
        font = S().defaultFont;
    }
    return LookupFont(font);
}

int IsFontHandleUsable(HandleValue font) {
    // Not a passive test: -2 may create the default font, and a loading font is waited for.
    return ResolveFontHandle(font) != nullptr ? 1 : 0;
}

int IsFontCacheOnTexture(HandleValue font) {
    FontHandleData* f = ResolveFontHandle(font);
    return f == nullptr ? -1 : f->cache.onTexture ? 1 : 0;
}

int QueryFontSize(HandleValue font) {
    FontHandleData* f = ResolveFontHandle(font);
    return f == nullptr ? -1 : f->metrics.size;
}

int QueryFontCharSpacing(HandleValue font) {
    FontHandleData* f = ResolveFontHandle(font);
    return f == nullptr ? -1 : f->spacing;
}

int QueryFontState(char16_t* face, int* size, int* thickness, HandleValue font, int* fontType,
                   int* charSet, int* edgeSize, int* italic) {
    FontHandleData* f = ResolveFontHandle(font);
    if (f == nullptr) return -1;
    if (face != nullptr) CopyFace(face, f->faceNameWide);
    if (size != nullptr) *size = f->metrics.size;
    if (thickness != nullptr) *thickness = f->metrics.thickness;
    if (fontType != nullptr) *fontType = f->fontType;
    if (charSet != nullptr) *charSet = f->metrics.charSet;
    if (edgeSize != nullptr) *edgeSize = f->edgeSize;
    if (italic != nullptr) *italic = f->metrics.italic;
    return 0;
}

int SetFontCharSpacing(int spacing, HandleValue font) {
    FontHandleData* f = ResolveFontHandle(font);
    if (f == nullptr) return -1;
    f->spacing = spacing;
    return 0;
}

int SetFontLineSpacing(int lineSpacing, HandleValue font) {
    FontHandleData* f = ResolveFontHandle(font);
    if (f == nullptr) return -1;
    // Recorded apart from the value, so that a line spacing of 0 set on purpose differs from none
    // set.
    f->lineSpacingSet = 1;
    f->lineSpacing = lineSpacing;
    return 0;
}

int SetFontStringEncoding(int encoding, HandleValue font) {
    FontHandleData* f = ResolveFontHandle(font);
    if (f == nullptr) return -1;
    f->encodingOverride = encoding;
    return 0;
}

int GetFontStringEncoding(HandleValue font) {
    FontHandleData* f = ResolveFontHandle(font);
    if (f == nullptr) return -1;
    // The font's override comes first, then the encoding of its character set, then the library's
    // narrow encoding. A font of set 1 gives 932 unless overridden, while one of set 0 stores
    // 0xFFFF and falls to the last line. Setting the override to -1 removes it.
    if (f->encodingOverride >= 0) return f->encodingOverride;
    if (f->metrics.encoding != 0xFFFF && f->metrics.encoding != 0) return f->metrics.encoding;
    return NarrowEncoding;
}

int SetFontLostFlagPointer(HandleValue font, int* flag) {
    FontHandleData* f = ResolveFontHandle(font);
    if (f == nullptr) return -1;
    f->lostFlag = flag;
    // Starts at 0 and becomes 1 when TerminateFontHandle runs for the font.
    if (flag != nullptr) *flag = 0;
    return 0;
}

int AddFontGlyphImage(HandleValue font, const char* character, HandleValue graph, int offsetX,
                      int offsetY, int advance) {
    // Asked first because the character's bytes must be read in the font's own encoding; a
    // negative answer means the handle names no font.
    int encoding = GetFontStringEncoding(font);
    if (encoding < 0) return -1;
    WideText wide(character, encoding);
    if (wide.Failed()) return -1;
    return AddFontGlyphImageWide(font, wide.Get(), graph, offsetX, offsetY, advance);
}

int AddFontGlyphImageWide(HandleValue font, const char16_t* character, HandleValue graph,
                          int offsetX, int offsetY, int advance) {
    FontHandleData* f = ResolveFontHandle(font);
    if (f == nullptr || character == nullptr) return -1;
    int units = 0;
    std::uint32_t code = ReadWideCode(character, &units);
    FontGlyphEntry* entry = nullptr;
    // Each code has one entry at most: adding an image for a code already present replaces it in
    // place, even when the table is full. Only a new code can fail for lack of room.
    for (int i = 0; i < f->imageCount; ++i) {
        if (f->images[i].code == code) {
            entry = &f->images[i];
            break;
        }
    }
    if (entry == nullptr) {
        if (f->imageCount >= kFontImageEntries) return -1;
        entry = &f->images[f->imageCount++];
    }
    int width = 0, height = 0;
    GetGraphSize(graph, &width, &height);
    // Announced before the entry changes, and only once the call can no longer fail.
    NoteGlyphCacheChange();
    *entry = FontGlyphEntry{};
    entry->code = code;
    // Offsets and advance are kept in 16 bits, so they must lie within -32768..32767.
    entry->drawX = static_cast<std::int16_t>(offsetX);
    entry->drawY = static_cast<std::int16_t>(offsetY);
    entry->advance = static_cast<std::int16_t>(advance);
    entry->valid = 1;
    entry->isImage = 1;
    entry->width = static_cast<std::uint16_t>(width);
    entry->height = static_cast<std::uint16_t>(height);
    // The font only refers to this graph. TerminateFontHandle does not delete it, so it stays with
    // whoever made it.
    entry->graph = graph;
    // -1 because the glyph comes from a graph of its own and has no place in the font's cache.
    entry->cacheIndex = -1;
    return 0;
}

}  // namespace ZiDaz
