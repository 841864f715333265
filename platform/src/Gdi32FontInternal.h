// What gdi32's font files and usp10 share: the one lock over FreeType and fontconfig, the face
// chosen for a LOGFONTW, and the font object with its FreeType face.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Gdi32Font.h"

namespace platform::gdi::font {

// FreeType faces and fontconfig's configuration are used under this lock only.
std::recursive_mutex& Lock();
// The FreeType library; under the lock.
FT_Library Library();

// The installed face that a font's settings resolve to.
struct FaceChoice {
    std::string file;
    int index = 0;
    // Set from the face itself once it is open (fontconfig's own configuration may already have
    // marked the match bold or oblique).
    bool emboldened = false;  // bold asked of a face that has no bold
    bool sheared = false;     // italic asked of an upright face
};
// Resolves a font's settings through fontconfig; false when no scalable face is installed at all.
// Given a letter, only a face that holds it is chosen (false when none does). Under the lock.
bool ChooseFace(const LOGFONTW& font, FaceChoice* out, char32_t letter = 0);

// The language a GDI character set stands for ("ja", "en", ...); empty for none. DEFAULT_CHARSET
// stands for the system's language.
std::string CharSetLanguage(BYTE charSet);

// A rendered glyph as GetGlyphOutline hands it out.
struct Glyph {
    GLYPHMETRICS metrics{};
    std::vector<BYTE> bits;  // rows padded as the format asks
};

// The glyphs rendered for one font's settings, shared by every font made with those settings: a
// program that makes a font, draws with it and deletes it again and again (a font handle per
// message window) renders each glyph once, not once per font. Bounded in bytes; the glyphs kept
// longest go first. Under the lock.
class FontObject;
struct GlyphCache {
    std::unordered_map<std::uint64_t, Glyph> glyphs;  // key: format << 32 | glyph index
    std::deque<std::uint64_t> order;                  // keys, the oldest first
    std::size_t bytes = 0;
    // Fonts of the same settings on the faces that gave letters this face lacks, and the letters
    // no installed face holds.
    std::vector<std::shared_ptr<FontObject>> linked;
    std::unordered_set<char32_t> unlinked;
};

// An open FreeType face; closed (under the lock) when the last font using it is gone.
struct OpenFace {
    FT_Face face = nullptr;
    OpenFace() = default;
    OpenFace(const OpenFace&) = delete;
    OpenFace& operator=(const OpenFace&) = delete;
    ~OpenFace();
};

// Forgets the faces chosen for earlier fonts, so that fonts made afterwards are chosen again: the
// installed or added font files have changed. Fonts already made keep their faces.
void ForgetChosenFaces();

class FontObject : public Object {
  public:
    FontObject() : Object(OBJ_FONT) {}
    ~FontObject() override;
    int Describe(int size, void* out, bool wide) const override;

    LOGFONTW logFont{};
    FaceChoice choice;
    // The face, shared by every font of the same settings; `face` is its FreeType face.
    std::shared_ptr<OpenFace> openFace;
    FT_Face face = nullptr;
    int ppem = 0;
    TEXTMETRICW metrics{};
    // Kerning pairs in pixels, read on first use.
    bool kerningRead = false;
    std::vector<KERNINGPAIR> kerning;
    // The glyphs of these settings, shared with every font of the same settings.
    std::shared_ptr<GlyphCache> glyphs;
    // The last glyph rendered, so that a size query followed by the fetch renders once (a glyph
    // too large for the shared cache is kept here only).
    UINT lastIndex = 0;
    UINT lastFormat = 0xFFFFFFFF;
    Glyph last;
};

// The font selected into a context; a default font when none (or a stock font) is selected. Null
// for an unknown context.
std::shared_ptr<FontObject> DcFont(HDC dc);
// The glyph index of a code point in the font's Unicode character map (UCS-4 where it has one).
UINT GlyphIndex(FontObject& font, char32_t code);
// A font of the same settings on another installed face that holds a letter this font's face
// lacks, as Windows links faces for the scripts a face lacks; null when no face holds it. Under
// the lock.
FontObject* LinkedFont(FontObject& font, char32_t code);
// Renders one glyph; format is GGO_BITMAP, a GGO_GRAY*_BITMAP or GGO_METRICS. Under the lock;
// the glyph is good until the next glyph rendered by any font. Null on failure.
const Glyph* RenderGlyph(FontObject& font, UINT index, UINT format);
// Whether a code point is a variation selector (zero width, shapes the character before it).
bool IsVariationSelector(char32_t c);

}  // namespace platform::gdi::font
