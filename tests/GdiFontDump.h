// A text dump of what gdi32's font entries answer for a table of fonts and characters: the text
// metrics, and each character's glyph metrics and bits in each format asked for, the kerning
// pairs and the faces enumerated for a name. The same code runs over the Linux platform layer and
// over the system's gdi32 (Windows, Wine), both reached by name as the library reaches them, so
// that two dumps can be compared line by line.
#pragma once

#include <string>
#include <vector>

namespace gdi_font_dump {

// One font, made as the library makes its fonts: CreateFontW(height, 0, 0, 0, weight, italic,
// 0, 0, charSet, 0, 0, quality, pitch, face).
struct FontCase {
    std::string face;  // UTF-8
    int height = 16;
    int weight = 400;
    int italic = 0;
    int charSet = 1;
    int quality = 3;                // NONANTIALIASED_QUALITY
    int pitch = 1;                  // FIXED_PITCH
    std::vector<unsigned> formats;  // GGO_BITMAP, GGO_GRAY4_BITMAP, ...
};

// Reads the cases, one a line: "face|height|weight|italic|charSet|quality|pitch|formats", formats
// separated by commas; "text|characters" adds characters (UTF-8) to those every font is asked
// for; "enum|face|charSet" asks for the faces enumerated for a name and character set. Lines
// starting with '#' and empty lines are skipped; lines it cannot read are returned in `errors`.
struct Table {
    std::vector<FontCase> fonts;
    std::vector<std::pair<std::string, int>> enumerations;
    std::string characters;
};
Table ReadTable(const std::string& text, std::vector<std::string>* errors);

// The dump of every case over the table's characters (each code point once, in order of first
// appearance). A glyph's bitmap is dumped from its first row with ink to its last, with the
// height of that first row over the baseline: what a caller drawing the glyph sees, whatever
// blank rows the black box holds above or below the ink. Empty when gdi32 or one of its entries
// cannot be found.
std::string Dump(const Table& table);

}  // namespace gdi_font_dump
