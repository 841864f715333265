/*
 * Turns a text table of characters, font requests and enumeration queries into a text report of
 * what the Windows GDI answers for them. ReadTable parses the table, and Dump walks the result:
 * enumerations first, then each font with its metrics, kerning pairs and glyph bitmaps. The GDI
 * functions are looked up by name at run time, and Dump calls none of them until the lookup has
 * found them all. One device context serves the whole run, so each font is selected, measured,
 * deselected and deleted before the next.
 */
#include "GdiFontDump.h"

#include <cstdio>
#include <sstream>

#include "platform/Gdi32Font.h"
#include "platform/Modules.h"

namespace gdi_font_dump {

namespace {

using CreateFontWFn = HFONT (*)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                DWORD, DWORD, LPCWSTR);
using CreateCompatibleDCFn = HDC (*)(HDC);
using DeleteDCFn = BOOL (*)(HDC);
using SelectObjectFn = HGDIOBJ (*)(HDC, HGDIOBJ);
using DeleteObjectFn = BOOL (*)(HGDIOBJ);
using GetTextMetricsWFn = BOOL (*)(HDC, TEXTMETRICW*);
using GetGlyphOutlineWFn = DWORD (*)(HDC, UINT, UINT, GLYPHMETRICS*, DWORD, LPVOID, const MAT2*);
using GetKerningPairsWFn = DWORD (*)(HDC, DWORD, KERNINGPAIR*);
using EnumFontFamiliesExWFn = int (*)(HDC, LOGFONTW*, FONTENUMPROCW, LPARAM, DWORD);

// The pointers may be called only after FindGdi has returned true; a failed lookup leaves at least
// one of them null.
struct Gdi {
    CreateFontWFn createFont = nullptr;
    CreateCompatibleDCFn createDc = nullptr;
    DeleteDCFn deleteDc = nullptr;
    SelectObjectFn select = nullptr;
    DeleteObjectFn deleteObject = nullptr;
    GetTextMetricsWFn textMetrics = nullptr;
    GetGlyphOutlineWFn glyphOutline = nullptr;
    GetKerningPairsWFn kerningPairs = nullptr;
    EnumFontFamiliesExWFn enumFamilies = nullptr;
};

template <typename F>
void Find(HMODULE module, const char* name, F* out, bool* ok) {
    *out = reinterpret_cast<F>(GetProcAddress(module, name));
    // The flag is only ever cleared here, so one missing function is remembered through the later
    // lookups that succeed.
    if (*out == nullptr) *ok = false;
}

bool FindGdi(Gdi* g) {
    // No FreeLibrary matches this call: the pointers stored in g are valid only while the library
    // stays loaded.
    HMODULE gdi32 = LoadLibraryA("gdi32.dll");
    if (gdi32 == nullptr) return false;
    bool ok = true;
    Find(gdi32, "CreateFontW", &g->createFont, &ok);
    Find(gdi32, "CreateCompatibleDC", &g->createDc, &ok);
    Find(gdi32, "DeleteDC", &g->deleteDc, &ok);
    Find(gdi32, "SelectObject", &g->select, &ok);
    Find(gdi32, "DeleteObject", &g->deleteObject, &ok);
    Find(gdi32, "GetTextMetricsW", &g->textMetrics, &ok);
    Find(gdi32, "GetGlyphOutlineW", &g->glyphOutline, &ok);
    Find(gdi32, "GetKerningPairsW", &g->kerningPairs, &ok);
    Find(gdi32, "EnumFontFamiliesExW", &g->enumFamilies, &ok);
    return ok;
}

// Expects well-formed UTF-8, since continuation bytes are masked but not checked.
std::u32string CodePoints(const std::string& utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the number of bytes that follow, and the mask keeps its payload
        // bits. For E3 81 82, extra is 2 and E3 & 0x0F is 3; the loop makes 3 << 6 | 1 = 0xC1,
        // then 0xC1 << 6 | 2 = 0x3042. The loop also stops at the end of the string, so a sequence
        // cut short is never read past it.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        out.push_back(code);
    }
    return out;
}

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (char32_t c : CodePoints(utf8)) {
        // Code points above U+FFFF become a surrogate pair. For U+1F600 the offset is 0xF600: its
        // upper bits 0x3D give D83D and its low ten bits 0x200 give DE00.
        if (c > 0xFFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Needs zero-terminated text. Looking at text[1] stays within it, because the current unit is not
// the terminator. A surrogate without its partner is not combined and comes out as a three-byte
// sequence.
std::string Utf8(const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        char32_t c = *text;
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline reports no empty field after a final separator, so it is added here: "a|" gives "a"
    // and "". An empty line gives no fields at all.
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// Base 0 lets the table use hexadecimal with 0x, and also makes a leading zero octal, so "010" is
// 8. Comparing the used length refuses trailing text such as "12px"; stoi throws on empty or
// out-of-range text, which ends as false.
bool ToInt(const std::string& text, int* out) {
    try {
        std::size_t used = 0;
        *out = std::stoi(text, &used, 0);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

void DumpMetrics(std::ostream& out, const TEXTMETRICW& tm) {
    out << "metrics height " << tm.tmHeight << " ascent " << tm.tmAscent << " descent "
        << tm.tmDescent << " internal " << tm.tmInternalLeading << " external "
        << tm.tmExternalLeading << " average " << tm.tmAveCharWidth << " max " << tm.tmMaxCharWidth
        << " weight " << tm.tmWeight << " overhang " << tm.tmOverhang << " charset "
        << int(tm.tmCharSet) << " pitch " << int(tm.tmPitchAndFamily) << "\n";
}

void DumpGlyph(std::ostream& out, const Gdi& g, HDC dc, char32_t code, UINT format) {
    // Each entry is a fixed-point number written as fraction, then whole part, so {0, 1} is 1.0.
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    char head[64];
    std::snprintf(head, sizeof head, "glyph U+%04X format %u", static_cast<unsigned>(code), format);
    out << head;
    GLYPHMETRICS gm{};
    // Called without a buffer, the function returns the byte count needed and fills gm; the second
    // call below fetches the bits.
    DWORD size = g.glyphOutline(dc, static_cast<UINT>(code), format, &gm, 0, nullptr, &identity);
    if (size == GDI_ERROR) {
        out << " error\n";
        return;
    }
    // A glyph with nothing to draw, such as a space, has size 0 and still gets its box and advance
    // reported.
    if (format == GGO_METRICS || size == 0) {
        out << " box " << gm.gmBlackBoxX << "x" << gm.gmBlackBoxY << " origin "
            << gm.gmptGlyphOrigin.x << "," << gm.gmptGlyphOrigin.y << " advance " << gm.gmCellIncX
            << "," << gm.gmCellIncY << "\n";
        return;
    }
    std::vector<BYTE> bits(size);
    GLYPHMETRICS again{};
    if (g.glyphOutline(dc, static_cast<UINT>(code), format, &again, size, bits.data(), &identity) ==
        GDI_ERROR) {
        out << " fetch error\n";
        return;
    }
    // A row per line: bits as '#' and '.', gray levels as hexadecimal digits (two for GRAY8).
    const std::size_t pitch =
        format == GGO_BITMAP ? (gm.gmBlackBoxX + 31) / 32 * 4 : (gm.gmBlackBoxX + 3) / 4 * 4;
    std::vector<std::string> rows;
    std::vector<bool> inked;
    // Rows are padded to four bytes: a box 10 pixels wide takes 4 bytes per row as a bitmap and 12
    // as gray levels. A zero pitch must be refused, as the size test would then hold forever.
    for (std::size_t row = 0; pitch != 0 && (row + 1) * pitch <= bits.size(); ++row) {
        const BYTE* p = &bits[row * pitch];
        std::string line = "  ";
        bool ink = false;
        for (UINT x = 0; x < gm.gmBlackBoxX; ++x) {
            if (format == GGO_BITMAP) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
                const bool on = (p[x / 8] & (0x80 >> (x & 7))) != 0;
                line += on ? '#' : '.';
                ink = ink || on;
            } else {
                char digits[4];
                std::snprintf(digits, sizeof digits, format == GGO_GRAY8_BITMAP ? "%02x" : "%x",
                              p[x]);
                line += p[x] == 0 ? (format == GGO_GRAY8_BITMAP ? ".." : ".") : digits;
                ink = ink || p[x] != 0;
            }
        }
        rows.push_back(line);
        inked.push_back(ink);
    }
    // Blank rows are trimmed at both ends only, so gaps inside a glyph stay. If no row has ink,
    // first reaches last and zero rows are printed.
    std::size_t first = 0, last = rows.size();
    while (first < last && !inked[first]) ++first;
    while (last > first && !inked[last - 1]) --last;
    // The value after "from" is the height of the first inked row above the baseline: an origin of
    // 12 with two blank rows trimmed gives 10.
    out << " width " << gm.gmBlackBoxX << " left " << gm.gmptGlyphOrigin.x << " advance "
        << gm.gmCellIncX << "," << gm.gmCellIncY << " ink rows " << (last - first) << " from "
        << (gm.gmptGlyphOrigin.y - static_cast<LONG>(first)) << "\n";
    for (std::size_t row = first; row < last; ++row) {
        out << rows[row] << "\n";
    }
}

// Dump passes its output stream through the LPARAM, so the stream must outlive the enumeration
// call.
int EnumCallback(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
    const auto* info = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
    auto* out = reinterpret_cast<std::ostream*>(data);
    *out << "  face \"" << Utf8(info->elfLogFont.lfFaceName) << "\" charset "
         << int(font->lfCharSet) << " type " << type << "\n";
    // A nonzero result keeps the enumeration going.
    return 1;
}

}  // namespace

Table ReadTable(const std::string& text, std::vector<std::string>* errors) {
    Table table;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines of a CRLF text keep their carriage return after getline, and it would spoil the
        // last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = Split(line, '|');
        int charSet = 0;
        if (f.size() >= 2 && f[0] == "text") {
            // Takes the raw rest of the line after "text|" rather than a field, so the separator
            // itself can be among the characters. Several text lines add up.
            table.characters += line.substr(5);
            continue;
        }
        if (f.size() == 3 && f[0] == "enum" && ToInt(f[2], &charSet)) {
            table.enumerations.emplace_back(f[1], charSet);
            continue;
        }
        // Whatever is not a text or enum line must be a font line of eight fields; a malformed
        // enum line ends up here too and is reported as an error. The size test comes first
        // because the later operands index the fields.
        FontCase c;
        bool ok = f.size() == 8 && ToInt(f[1], &c.height) && ToInt(f[2], &c.weight) &&
                  ToInt(f[3], &c.italic) && ToInt(f[4], &c.charSet) && ToInt(f[5], &c.quality) &&
                  ToInt(f[6], &c.pitch);
        c.face = ok ? f[0] : std::string();
        // One bad format rejects the whole line. An empty last field is accepted and gives a font
        // without glyph dumps.
        for (const std::string& format : ok ? Split(f[7], ',') : std::vector<std::string>{}) {
            int value = 0;
            ok = ok && ToInt(format, &value);
            c.formats.push_back(static_cast<unsigned>(value));
        }
        if (ok) {
            table.fonts.push_back(c);
        } else if (errors) {
            errors->push_back(line);
        }
    }
    return table;
}

// Returns an empty string when GDI or one of its functions cannot be found.
std::string Dump(const Table& table) {
    Gdi g;
    if (!FindGdi(&g)) return {};
    std::u32string codes;
    for (char32_t c : CodePoints(table.characters)) {
        // Drops control characters and repeats, keeping the order of first appearance, so each
        // glyph is dumped once per format.
        if (c >= 0x20 && codes.find(c) == std::u32string::npos) codes.push_back(c);
    }
    std::ostringstream out;
    HDC dc = g.createDc(nullptr);
    for (const auto& [face, charSet] : table.enumerations) {
        out << "enum \"" << face << "\" charset " << charSet << "\n";
        LOGFONTW query{};
        query.lfCharSet = static_cast<BYTE>(charSet);
        std::u16string name = Utf16(face);
        // The query starts zeroed and the copy stops one unit early, so a long name is cut but
        // still terminated.
        for (std::size_t i = 0; i < name.size() && i < LF_FACESIZE - 1; ++i) {
            query.lfFaceName[i] = name[i];
        }
        g.enumFamilies(dc, &query, &EnumCallback, reinterpret_cast<LPARAM>(&out), 0);
    }
    for (const FontCase& c : table.fonts) {
        out << "font \"" << c.face << "\" height " << c.height << " weight " << c.weight
            << " italic " << c.italic << " charset " << c.charSet << " quality " << c.quality
            << " pitch " << c.pitch << "\n";
        std::u16string face = Utf16(c.face);
        HFONT font =
            g.createFont(c.height, 0, 0, 0, c.weight, static_cast<DWORD>(c.italic), 0, 0,
                         static_cast<DWORD>(c.charSet), 0, 0, static_cast<DWORD>(c.quality),
                         static_cast<DWORD>(c.pitch), face.empty() ? nullptr : face.c_str());
        if (font == nullptr) {
            out << "  no font\n";
            continue;
        }
        HGDIOBJ previous = g.select(dc, font);
        TEXTMETRICW tm{};
        g.textMetrics(dc, &tm);
        DumpMetrics(out, tm);
        // Without a buffer this returns the number of pairs in the font. That total is printed,
        // while the list below shows only pairs whose two characters are both in the table.
        DWORD pairs = g.kerningPairs(dc, 0, nullptr);
        out << "kerning pairs " << pairs << "\n";
        if (pairs != 0 && pairs != GDI_ERROR) {
            std::vector<KERNINGPAIR> list(pairs);
            pairs = g.kerningPairs(dc, pairs, list.data());
            for (DWORD i = 0; i < pairs && i < list.size(); ++i) {
                if (codes.find(list[i].wFirst) == std::u32string::npos ||
                    codes.find(list[i].wSecond) == std::u32string::npos) {
                    continue;
                }
                out << "  kern " << list[i].wFirst << " " << list[i].wSecond << " "
                    << list[i].iKernAmount << "\n";
            }
        }
        for (char32_t code : codes) {
            // Characters above U+FFFF need two UTF-16 units and get no glyph dump.
            if (code > 0xFFFF) continue;
            for (unsigned format : c.formats) DumpGlyph(out, g, dc, code, format);
        }
        // The font must leave the device context before it is deleted, so the previous object is
        // put back first.
        g.select(dc, previous);
        g.deleteObject(font);
    }
    g.deleteDc(dc);
    return out.str();
}

}  // namespace gdi_font_dump
