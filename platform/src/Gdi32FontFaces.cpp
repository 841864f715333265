// gdi32's faces over fontconfig: which installed face a font's settings resolve to, the Windows
// face names that stand for free faces, EnumFontFamiliesExW, and the fonts a process registers
// for itself (AddFontResourceExW, AddFontMemResourceEx) as fontconfig application fonts.
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Gdi32FontInternal.h"
#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "platform/LeakCheck.h"
#include "platform/Modules.h"

namespace platform::gdi::font {

namespace {

struct FaceAlias {
    const char* windowsName;
    const char* freeFace;
};
#include "FontFaceNames.inc"

struct PrivateFont {
    std::uintptr_t id = 0;   // AddFontMemResourceEx handle; 0 for a font file
    std::string file;        // as registered with fontconfig
    std::string source;      // AddFontResourceExW's path as resolved on this machine
    bool temporary = false;  // a memory font written out for fontconfig; removed with it
    int count = 0;           // registrations of the same file
    int faces = 0;           // faces registered from it
};

struct State {
    FcConfig* config = nullptr;
    FT_Library library = nullptr;
    std::vector<PrivateFont> privateFonts;
    std::string tempFolder;
    std::uintptr_t nextId = 0x7e000;
    int tempCounter = 0;
};

void ReleaseAtExit();

// fontconfig's configuration and fonts as the system sets them up. fontconfig reaches the element
// arrays of the patterns it keeps through offsets from the pattern, never through a pointer, so a
// leak checker running while the configuration lives (libFuzzer checks after an input) takes the
// arrays of the configuration's own patterns for leaks. Only what this one call allocates is left
// out of the checks; the configuration is still given back at exit.
FcConfig* LoadSystemConfig() {
    platform::LeaksUnchecked outOfLeakChecks;
    return FcInitLoadConfigAndFonts();
}

State& Fonts() {
    static State* state = [] {
        auto* s = new State;
        s->config = LoadSystemConfig();
        if (s->config != nullptr) {
            FcConfigParseAndLoadFromMemory(
                s->config, reinterpret_cast<const FcChar8*>(kFaceAliasConfig), FcTrue);
        }
        FT_Init_FreeType(&s->library);
        std::atexit(&ReleaseAtExit);
        return s;
    }();
    return *state;
}

// fontconfig's configuration and caches are given back at exit (so that leak checkers see none),
// and the files of memory fonts are removed.
void ReleaseAtExit() {
    std::lock_guard guard(Lock());
    State& s = Fonts();
    for (const PrivateFont& f : s.privateFonts) {
        if (f.temporary) unlink(f.file.c_str());
    }
    s.privateFonts.clear();
    if (!s.tempFolder.empty()) rmdir(s.tempFolder.c_str());
    if (s.config != nullptr) {
        FcConfigDestroy(s.config);
        s.config = nullptr;
        FcFini();
    }
}

std::string Utf8(const char16_t* text, int maxUnits) {
    std::u16string wide;
    for (int i = 0; i < maxUnits && text[i] != 0; ++i) wide.push_back(text[i]);
    std::string out;
    Utf16ToUtf8(wide, out);
    return out;
}

// ---- The faces of a font a process registers --------------------------------------------------
// A font a program adds is outside data (a game brings its own font files). fontconfig's own query
// of a font file has copied over its own buffers on damaged files, so it never sees one: FreeType
// opens and checks every face, and the face's fontconfig pattern is made here from what FreeType
// read.

struct FaceName {
    std::string text;  // UTF-8
    std::string lang;  // "en", "ja", ...
};

// The language of a name record: the Windows language ids of the languages that matter to the
// character sets a game asks for, English for Macintosh and Unicode-platform names of language 0,
// "und" for any other.
std::string NameLanguage(const FT_SfntName& name) {
    if (name.platform_id != TT_PLATFORM_MICROSOFT) return name.language_id == 0 ? "en" : "und";
    switch (name.language_id & 0x3FF) {
        case 0x09:
            return "en";
        case 0x11:
            return "ja";
        case 0x12:
            return "ko";
        case 0x04:
            return (name.language_id == 0x0404 || name.language_id == 0x0C04 ||
                    name.language_id == 0x1404)
                       ? "zh-tw"
                       : "zh-cn";
        default:
            return "und";
    }
}

// A name record's text in UTF-8: UTF-16BE Unicode and Windows records, ASCII Macintosh ones; empty
// for any other encoding or for text that is not clean.
std::string NameText(const FT_SfntName& name) {
    std::string out;
    const bool utf16 =
        name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
        (name.platform_id == TT_PLATFORM_MICROSOFT &&
         (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS ||
          name.encoding_id == TT_MS_ID_UCS_4));
    if (utf16) {
        std::u16string wide;
        for (FT_UInt i = 0; i + 1 < name.string_len; i += 2) {
            wide.push_back(static_cast<char16_t>(name.string[i] << 8 | name.string[i + 1]));
        }
        Utf16ToUtf8(wide, out);
    } else if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN) {
        for (FT_UInt i = 0; i < name.string_len; ++i) {
            if (name.string[i] >= 0x80) return "";
            out.push_back(static_cast<char>(name.string[i]));
        }
    }
    while (!out.empty() && out.back() == 0) out.pop_back();
    if (out.empty() || out.size() > 255 || out.find('\0') != std::string::npos) return "";
    return out;
}

// The names of one kind, in the order fontconfig keeps them: English first, each text once.
std::vector<FaceName> FaceNames(FT_Face face, std::initializer_list<FT_UShort> ids) {
    std::vector<FaceName> names;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UShort id : ids) {
        for (int english = 1; english >= 0; --english) {
            for (FT_UInt i = 0; i < count; ++i) {
                FT_SfntName name;
                if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id) continue;
                const std::string lang = NameLanguage(name);
                if ((lang == "en") != (english == 1)) continue;
                std::string text = NameText(name);
                if (text.empty()) continue;
                bool known = false;
                for (const FaceName& n : names) known = known || n.text == text;
                if (!known) names.push_back({text, lang});
            }
        }
    }
    return names;
}

void AddNames(FcPattern* pattern, const char* object, const char* langObject,
              const std::vector<FaceName>& names) {
    for (const FaceName& n : names) {
        FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(n.text.c_str()));
        if (langObject) {
            FcPatternAddString(pattern, langObject,
                               reinterpret_cast<const FcChar8*>(n.lang.c_str()));
        }
    }
}

// The languages the face covers, as fontconfig counts them: every language whose characters are
// all there. A face whose code pages name one of Chinese, Japanese and Korean alone is not taken
// for the others, however many of their characters it has.
FcLangSet* CoveredLanguages(const FcCharSet* characters, const TT_OS2* os2) {
    const char* exclusive = nullptr;
    if (os2 != nullptr && os2->version != 0xFFFF) {
        const struct {
            int bit;
            const char* lang;
        } cjk[] = {{17, "ja"}, {18, "zh-cn"}, {19, "ko"}, {20, "zh-tw"}, {21, "ko"}};
        int named = 0;
        for (const auto& c : cjk) {
            if (os2->ulCodePageRange1 & (1ul << c.bit)) {
                if (exclusive == nullptr || std::strcmp(exclusive, c.lang) != 0) ++named;
                exclusive = c.lang;
            }
        }
        if (named != 1) exclusive = nullptr;
    }
    FcLangSet* langs = FcLangSetCreate();
    FcStrSet* all = FcGetLangs();
    FcStrList* list = FcStrListCreate(all);
    for (FcChar8* lang; (lang = FcStrListNext(list)) != nullptr;) {
        const std::string name(reinterpret_cast<const char*>(lang));
        const bool chinese = name.rfind("zh", 0) == 0;
        if (exclusive != nullptr && (chinese || name == "ja" || name == "ko") &&
            name != exclusive) {
            continue;
        }
        const FcCharSet* needed = FcLangGetCharSet(lang);
        if (needed != nullptr && FcCharSetIsSubset(needed, characters)) FcLangSetAdd(langs, lang);
    }
    FcStrListDone(list);
    FcStrSetDestroy(all);
    return langs;
}

// fontconfig's spacing: every advance the same (mono), or of two widths, one twice the other
// (dual, as in CJK faces); 0 for proportional.
int FaceSpacing(const std::vector<FT_Fixed>& widths) {
    if (widths.size() == 1) return FC_MONO;
    if (widths.size() == 2) {
        const FT_Fixed narrow = std::min(widths[0], widths[1]);
        const FT_Fixed wide = std::max(widths[0], widths[1]);
        if (std::llabs(static_cast<long long>(wide - 2 * narrow)) * 33 <= wide) return FC_DUAL;
    }
    return 0;
}

// The pattern of one face FreeType opened, or null when the face is not a scalable one with
// glyphs.
FcPattern* DescribeFace(FT_Face face, const std::string& file, long index) {
    if (!FT_IS_SCALABLE(face) || face->num_glyphs <= 0 || face->units_per_EM == 0) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    std::vector<FaceName> families =
        FaceNames(face, {TT_NAME_ID_TYPOGRAPHIC_FAMILY, TT_NAME_ID_FONT_FAMILY});
    if (families.empty() && face->family_name != nullptr)
        families.push_back({face->family_name, "en"});
    AddNames(pattern, FC_FAMILY, FC_FAMILYLANG, families);
    std::vector<FaceName> styles =
        FaceNames(face, {TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY, TT_NAME_ID_FONT_SUBFAMILY});
    if (styles.empty() && face->style_name != nullptr) styles.push_back({face->style_name, "en"});
    AddNames(pattern, FC_STYLE, FC_STYLELANG, styles);
    AddNames(pattern, FC_FULLNAME, FC_FULLNAMELANG, FaceNames(face, {TT_NAME_ID_FULL_NAME}));

    const bool italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 ||
                        (os2 != nullptr && os2->version != 0xFFFF && (os2->fsSelection & 1));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    int weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    if (os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass >= 1 &&
        os2->usWeightClass <= 1000) {
        weight = FcWeightFromOpenType(os2->usWeightClass);
    }
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    if (os2 != nullptr && os2->version != 0xFFFF && os2->usWidthClass >= 1 &&
        os2->usWidthClass <= 9) {
        static const int kWidths[] = {
            FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
            FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
            FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};
        FcPatternAddInteger(pattern, FC_WIDTH, kWidths[os2->usWidthClass - 1]);
    }

    // The characters of the face's Unicode map, and the advances of their glyphs.
    FcCharSet* characters = FcCharSetCreate();
    std::vector<FT_Fixed> widths;
    if (face->charmap != nullptr && face->charmap->encoding == FT_ENCODING_UNICODE) {
        FT_UInt glyph = 0;
        for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0 && code <= 0x10FFFF;
             code = FT_Get_Next_Char(face, code, &glyph)) {
            FcCharSetAddChar(characters, static_cast<FcChar32>(code));
            FT_Fixed advance = 0;
            if (widths.size() <= 2 &&
                FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_TRANSFORM,
                               &advance) == 0 &&
                advance > 0 && std::find(widths.begin(), widths.end(), advance) == widths.end()) {
                widths.push_back(advance);
            }
        }
    }
    const int spacing = FaceSpacing(widths);
    if (spacing != 0) FcPatternAddInteger(pattern, FC_SPACING, spacing);
    FcLangSet* langs = CoveredLanguages(characters, os2);
    FcPatternAddCharSet(pattern, FC_CHARSET, characters);
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcCharSetDestroy(characters);
    FcLangSetDestroy(langs);

    FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
    FcPatternAddInteger(pattern, FC_INDEX, static_cast<int>(index));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    if (const char* format = FT_Get_Font_Format(face)) {
        FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>(format));
    }
    return pattern;
}

// The patterns of every face of a font file; empty (nothing made) when any face is not a scalable
// one FreeType can load.
std::vector<FcPattern*> DescribeFaces(const std::string& file) {
    std::vector<FcPattern*> patterns;
    FT_Face face = nullptr;
    if (FT_New_Face(Library(), file.c_str(), -1, &face) != 0) return patterns;
    const long faces = face->num_faces;
    FT_Done_Face(face);
    if (faces <= 0 || faces > 64) return patterns;
    for (long i = 0; i < faces; ++i) {
        FcPattern* pattern = nullptr;
        if (FT_New_Face(Library(), file.c_str(), i, &face) == 0) {
            pattern = DescribeFace(face, file, i);
            FT_Done_Face(face);
        }
        if (pattern == nullptr) {
            for (FcPattern* p : patterns) FcPatternDestroy(p);
            patterns.clear();
            return patterns;
        }
        patterns.push_back(pattern);
    }
    return patterns;
}

// Adds a font file's faces to fontconfig's application fonts; the number of faces, 0 when the
// file is refused (nothing is added then).
int AddApplicationFaces(FcConfig* config, const std::string& file) {
    std::vector<FcPattern*> patterns = DescribeFaces(file);
    if (patterns.empty()) return 0;
    FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
    if (set == nullptr) {
        // fontconfig makes the application set only as it adds a file. A path that names nothing
        // makes the set and adds no face.
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(""));
        set = FcConfigGetFonts(config, FcSetApplication);
    }
    int added = 0;
    for (FcPattern* p : patterns) {
        if (set != nullptr && FcFontSetAdd(set, p)) {
            ++added;
        } else {
            FcPatternDestroy(p);
        }
    }
    return added;
}

// fontconfig keeps no way to drop one application font: the set is rebuilt from what is left.
void RebuildApplicationFonts(State& s) {
    if (s.config == nullptr) return;
    FcConfigAppFontClear(s.config);
    for (const PrivateFont& f : s.privateFonts) AddApplicationFaces(s.config, f.file);
}

bool HasLanguage(FcPattern* font, const std::string& lang) {
    if (lang.empty()) return true;
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) != FcResultMatch) return false;
    return FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang.c_str())) !=
           FcLangDifferentLang;
}

bool IsCjk(FcPattern* font) {
    for (const char* lang : {"ja", "ko", "zh-cn", "zh-tw"}) {
        if (HasLanguage(font, lang)) return true;
    }
    return false;
}

struct Listed {
    std::string name;
    std::string style;
    BYTE charSet;
    bool fixedPitch;
};

FcFontSet* ListScalable(State& s, const char* family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (family) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_STYLE, FC_LANG, FC_SPACING,
                                            FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = FcFontList(s.config, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return set;
}

BYTE EnumeratedCharSet(FcPattern* font, BYTE asked) {
    if (asked != DEFAULT_CHARSET) return asked;
    if (HasLanguage(font, "ja")) return SHIFTJIS_CHARSET;
    if (HasLanguage(font, "ko")) return HANGUL_CHARSET;
    if (HasLanguage(font, "zh-cn")) return GB2312_CHARSET;
    if (HasLanguage(font, "zh-tw")) return CHINESEBIG5_CHARSET;
    return ANSI_CHARSET;
}

// The faces EnumFontFamiliesExW reports for a face name (empty: every face) and character set.
std::vector<Listed> ListFaces(State& s, std::string face, BYTE charSet) {
    std::vector<Listed> out;
    if (s.config == nullptr) return out;
    bool vertical = !face.empty() && face[0] == '@';
    if (vertical) face.erase(0, 1);
    std::string lang = charSet == DEFAULT_CHARSET ? std::string() : CharSetLanguage(charSet);
    auto add = [&](const std::string& name, FcPattern* font) {
        FcChar8* style = nullptr;
        FcPatternGetString(font, FC_STYLE, 0, &style);
        int spacing = FC_PROPORTIONAL;
        FcPatternGetInteger(font, FC_SPACING, 0, &spacing);
        Listed item{name, style ? reinterpret_cast<const char*>(style) : "",
                    EnumeratedCharSet(font, charSet), spacing >= FC_MONO};
        auto same = [&](const Listed& l) { return l.name == item.name; };
        if (std::none_of(out.begin(), out.end(), same)) out.push_back(item);
        // Vertical-writing variants of East Asian faces, as Windows lists them.
        if (face.empty() && IsCjk(font)) {
            item.name = "@" + name;
            if (std::none_of(out.begin(), out.end(), same)) out.push_back(item);
        }
    };
    FcFontSet* set = ListScalable(s, nullptr);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        if (!HasLanguage(font, lang)) continue;
        FcChar8* family = nullptr;
        if (face.empty()) {
            // The family name in the listed language when the font has one, else its first.
            int pick = 0;
            FcChar8* familyLang = nullptr;
            for (int n = 0;
                 FcPatternGetString(font, FC_FAMILYLANG, n, &familyLang) == FcResultMatch; ++n) {
                if (!lang.empty() &&
                    lang.compare(0, 2, reinterpret_cast<char*>(familyLang), 2) == 0) {
                    pick = n;
                    break;
                }
            }
            if (FcPatternGetString(font, FC_FAMILY, pick, &family) == FcResultMatch) {
                add(reinterpret_cast<const char*>(family), font);
            }
            continue;
        }
        for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
            if (NamesEqualIgnoringCase(reinterpret_cast<const char*>(family), face)) {
                std::string name = reinterpret_cast<const char*>(family);
                if (vertical) {
                    if (!IsCjk(font)) break;
                    name = "@" + name;
                }
                add(name, font);
                break;
            }
        }
    }
    if (set) FcFontSetDestroy(set);
    // A Windows name whose free face is installed (for this language) is listed under its own
    // name.
    for (const FaceAlias& alias : kFaceAliases) {
        if (!face.empty() && !NamesEqualIgnoringCase(alias.windowsName, face)) continue;
        FcFontSet* targets = ListScalable(s, alias.freeFace);
        for (int i = 0; targets && i < targets->nfont; ++i) {
            FcPattern* font = targets->fonts[i];
            if (!HasLanguage(font, lang)) continue;
            if (vertical && !IsCjk(font)) continue;
            add(vertical ? "@" + std::string(alias.windowsName) : alias.windowsName, font);
            break;
        }
        if (targets) FcFontSetDestroy(targets);
    }
    return out;
}

void CopyName(const std::string& utf8, WCHAR* out, int units) {
    std::u16string wide = Utf8ToUtf16(utf8);
    int n = std::min<int>(static_cast<int>(wide.size()), units - 1);
    std::copy_n(wide.begin(), n, out);
    out[n] = 0;
}

}  // namespace

std::recursive_mutex& Lock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

FT_Library Library() {
    return Fonts().library;
}

std::string CharSetLanguage(BYTE charSet) {
    switch (charSet) {
        case SHIFTJIS_CHARSET:
            return "ja";
        case HANGUL_CHARSET:
            return "ko";
        case GB2312_CHARSET:
            return "zh-cn";
        case CHINESEBIG5_CHARSET:
            return "zh-tw";
        case ANSI_CHARSET:
            return "en";
        case DEFAULT_CHARSET:
            return kernel32::GetACP() == 932 ? "ja" : "en";
        default:
            return "";
    }
}

namespace {

// A few common letters of the script a CJK language is written in; null for other languages.
FcCharSet* ScriptLetters(const std::string& lang) {
    static const struct {
        const char* lang;
        char32_t letters[2];
    } kLetters[] = {
        {"ja", {U'\u3042', U'\u6F22'}},     // hiragana a, kanji
        {"ko", {U'\uAC00', U'\uD55C'}},     // Hangul syllables
        {"zh-cn", {U'\u4E2D', U'\u56FD'}},  // simplified
        {"zh-tw", {U'\u9AD4', U'\u570B'}},  // traditional
    };
    for (const auto& l : kLetters) {
        if (lang != l.lang) continue;
        FcCharSet* set = FcCharSetCreate();
        for (char32_t c : l.letters) FcCharSetAddChar(set, static_cast<FcChar32>(c));
        return set;
    }
    return nullptr;
}

bool HasAll(FcPattern* font, const FcCharSet* letters) {
    FcCharSet* has = nullptr;
    return FcPatternGetCharSet(font, FC_CHARSET, 0, &has) == FcResultMatch &&
           FcCharSetIsSubset(letters, has);
}

// Whether a font is the face a name asks for: one of its family names, or the free face that
// stands for the Windows name.
bool IsFaceNamed(FcPattern* font, const std::string& face) {
    if (face.empty()) return false;
    FcChar8* family = nullptr;
    for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
        const char* name = reinterpret_cast<const char*>(family);
        if (NamesEqualIgnoringCase(name, face)) return true;
        for (const FaceAlias& alias : kFaceAliases) {
            if (NamesEqualIgnoringCase(alias.windowsName, face) &&
                NamesEqualIgnoringCase(alias.freeFace, name)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool ChooseFace(const LOGFONTW& font, FaceChoice* out, char32_t letter) {
    State& s = Fonts();
    if (s.config == nullptr) return false;
    FcPattern* pattern = FcPatternCreate();
    std::string face = Utf8(font.lfFaceName, LF_FACESIZE);
    if (!face.empty() && face[0] == '@') face.erase(0, 1);
    if (!face.empty()) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    }
    std::string lang = CharSetLanguage(font.lfCharSet);
    if (!lang.empty()) {
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    }
    int weight = font.lfWeight > 0 ? std::min<int>(font.lfWeight, 1000) : FW_NORMAL;
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, font.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(s.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    // The letters asked for weigh above the family: the family's own face when it holds them.
    FcCharSet* asked = nullptr;
    if (letter != 0) {
        asked = FcCharSetCreate();
        FcCharSetAddChar(asked, static_cast<FcChar32>(letter));
        FcPatternAddCharSet(pattern, FC_CHARSET, asked);
    }
    FcResult result;
    FcPattern* best = FcFontMatch(s.config, pattern, &result);
    if (asked != nullptr) {
        if (best != nullptr && !HasAll(best, asked)) {
            FcPatternDestroy(best);
            best = nullptr;
        }
        FcCharSetDestroy(asked);
    }
    auto usable = [](FcPattern* font) {
        FcBool scalable = FcFalse;
        FcChar8* file = nullptr;
        return font != nullptr &&
               FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable &&
               FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch;
    };
    if (!usable(best)) {
        if (best) FcPatternDestroy(best);
        best = nullptr;
    }
    // A Korean or Chinese game names a Windows face that is not installed here; fontconfig then
    // gives a Latin face (the language weighs below the family). The face is chosen again among
    // those that hold the script's letters, so that the game's Latin and its own letters come
    // from one face. A face installed under the name asked (or the free face standing for it)
    // stays the choice: the letters it lacks are drawn from other faces one by one.
    if (FcCharSet* letters = letter == 0 ? ScriptLetters(lang) : nullptr; letters != nullptr) {
        if (best != nullptr && !HasAll(best, letters) && !IsFaceNamed(best, face)) {
            FcPattern* covering = FcPatternDuplicate(pattern);
            FcPatternAddCharSet(covering, FC_CHARSET, letters);
            FcPattern* other = FcFontMatch(s.config, covering, &result);
            if (usable(other) && HasAll(other, letters)) {
                std::swap(best, other);
                std::swap(pattern, covering);
            }
            if (other) FcPatternDestroy(other);
            FcPatternDestroy(covering);
        }
        FcCharSetDestroy(letters);
    }
    // A fixed pitch asked for only chooses between faces that are otherwise equal: the match
    // made with a fixed pitch asked is taken only when it has the same family, weight and slant.
    int spacing = FC_PROPORTIONAL;
    if (best != nullptr && (font.lfPitchAndFamily & 3) == FIXED_PITCH &&
        FcPatternGetInteger(best, FC_SPACING, 0, &spacing) != FcResultMatch) {
        spacing = FC_PROPORTIONAL;
    }
    if (best != nullptr && (font.lfPitchAndFamily & 3) == FIXED_PITCH && spacing < FC_MONO) {
        FcPattern* fixed = FcPatternDuplicate(pattern);
        FcPatternAddInteger(fixed, FC_SPACING, FC_MONO);
        FcPattern* other = FcFontMatch(s.config, fixed, &result);
        FcPatternDestroy(fixed);
        FcChar8 *family = nullptr, *otherFamily = nullptr;
        int w = 0, sl = 0, ow = -1, osl = -1, ospacing = FC_PROPORTIONAL;
        FcPatternGetString(best, FC_FAMILY, 0, &family);
        FcPatternGetInteger(best, FC_WEIGHT, 0, &w);
        FcPatternGetInteger(best, FC_SLANT, 0, &sl);
        if (usable(other) &&
            FcPatternGetString(other, FC_FAMILY, 0, &otherFamily) == FcResultMatch &&
            FcPatternGetInteger(other, FC_SPACING, 0, &ospacing) == FcResultMatch &&
            FcPatternGetInteger(other, FC_WEIGHT, 0, &ow) == FcResultMatch &&
            FcPatternGetInteger(other, FC_SLANT, 0, &osl) == FcResultMatch && family != nullptr &&
            FcStrCmp(family, otherFamily) == 0 && ow == w && osl == sl && ospacing >= FC_MONO) {
            std::swap(best, other);
        }
        if (other) FcPatternDestroy(other);
    }
    FcPatternDestroy(pattern);
    if (best == nullptr) return false;
    FcChar8* file = nullptr;
    int index = 0;
    FcPatternGetString(best, FC_FILE, 0, &file);
    FcPatternGetInteger(best, FC_INDEX, 0, &index);
    out->file = reinterpret_cast<const char*>(file);
    out->index = index;
    FcPatternDestroy(best);
    return true;
}

}  // namespace platform::gdi::font

namespace platform::gdi32 {

using namespace gdi::font;

int EnumFontFamiliesExW(HDC, LOGFONTW* font, FONTENUMPROCW callback, LPARAM data, DWORD) {
    if (font == nullptr || callback == nullptr) return 0;
    std::vector<Listed> faces;
    {
        std::lock_guard guard(Lock());
        faces = ListFaces(Fonts(), Utf8(font->lfFaceName, LF_FACESIZE), font->lfCharSet);
    }
    // The callback runs outside the lock: it may well call gdi32 itself.
    int result = 1;
    for (const Listed& face : faces) {
        ENUMLOGFONTEXW info{};
        info.elfLogFont.lfHeight = 16;
        info.elfLogFont.lfWeight = FW_NORMAL;
        info.elfLogFont.lfCharSet = face.charSet;
        info.elfLogFont.lfOutPrecision = 3;   // OUT_STROKE_PRECIS
        info.elfLogFont.lfClipPrecision = 2;  // CLIP_STROKE_PRECIS
        info.elfLogFont.lfQuality = 1;        // DRAFT_QUALITY
        info.elfLogFont.lfPitchAndFamily = face.fixedPitch ? FIXED_PITCH : VARIABLE_PITCH;
        CopyName(face.name, info.elfLogFont.lfFaceName, LF_FACESIZE);
        CopyName(face.name, info.elfFullName, LF_FULLFACESIZE);
        CopyName(face.style, info.elfStyle, LF_FACESIZE);
        CopyName(face.charSet == ANSI_CHARSET       ? "Western"
                 : face.charSet == SHIFTJIS_CHARSET ? "Japanese"
                 : face.charSet == HANGUL_CHARSET   ? "Hangul"
                                                    : "CHINESE",
                 info.elfScript, LF_FACESIZE);
        NEWTEXTMETRICEXW metrics{};
        metrics.ntmTm.tm.tmHeight = 16;
        metrics.ntmTm.tm.tmCharSet = face.charSet;
        result = callback(&info.elfLogFont, &metrics.ntmTm.tm, TRUETYPE_FONTTYPE, data);
        if (result == 0) break;
    }
    return result;
}

namespace {

// A font file named relative to the current folder, as it is at the call: Windows opens the file
// then, and a later change of folder does not lose it. Its faces are read again by this name
// whenever text is drawn, so it is kept whole.
bool FontFileFromWide(LPCWSTR path, std::string& file) {
    if (path == nullptr || !HostPathFromWide(path, file)) return false;
    if (!file.empty() && file[0] != '/') {
        std::error_code error;
        const std::filesystem::path whole = std::filesystem::absolute(file, error);
        if (error) return false;
        file = whole.lexically_normal().string();
    }
    return true;
}

}  // namespace

int AddFontResourceExW(LPCWSTR path, DWORD, LPVOID) {
    std::string file;
    if (!FontFileFromWide(path, file)) return 0;
    std::lock_guard guard(Lock());
    State& s = Fonts();
    for (PrivateFont& f : s.privateFonts) {
        if (f.id == 0 && f.source == file) {
            ++f.count;
            return f.faces;
        }
    }
    if (s.config == nullptr) return 0;
    const int faces = AddApplicationFaces(s.config, file);
    if (faces == 0) return 0;
    s.privateFonts.push_back({0, file, file, false, 1, faces});
    ForgetChosenFaces();
    return faces;
}

BOOL RemoveFontResourceExW(LPCWSTR path, DWORD, LPVOID) {
    std::string file;
    if (!FontFileFromWide(path, file)) return FALSE;
    std::lock_guard guard(Lock());
    State& s = Fonts();
    auto it = std::find_if(s.privateFonts.begin(), s.privateFonts.end(),
                           [&](const PrivateFont& f) { return f.id == 0 && f.source == file; });
    if (it == s.privateFonts.end()) return FALSE;
    if (--it->count > 0) return TRUE;
    s.privateFonts.erase(it);
    RebuildApplicationFonts(s);
    ForgetChosenFaces();
    return TRUE;
}

HANDLE AddFontMemResourceEx(LPVOID data, DWORD size, LPVOID, DWORD* fonts) {
    if (data == nullptr || size == 0 || fonts == nullptr) return nullptr;
    std::lock_guard guard(Lock());
    State& s = Fonts();
    if (s.config == nullptr) return nullptr;
    // fontconfig reads fonts from files: the image is written into a folder of this process.
    if (s.tempFolder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velk-fonts-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return nullptr;
        s.tempFolder = pattern;
    }
    std::string file = s.tempFolder + "/memory-" + std::to_string(++s.tempCounter) + ".ttf";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return nullptr;
    bool written = std::fwrite(data, 1, size, out) == size;
    written = std::fclose(out) == 0 && written;
    const int faces = written ? AddApplicationFaces(s.config, file) : 0;
    if (faces == 0) {
        unlink(file.c_str());
        return nullptr;
    }
    std::uintptr_t id = s.nextId;
    s.nextId += 4;
    s.privateFonts.push_back({id, file, std::string(), true, 1, faces});
    ForgetChosenFaces();
    *fonts = static_cast<DWORD>(faces);
    return reinterpret_cast<HANDLE>(id);
}

BOOL RemoveFontMemResourceEx(HANDLE fonts) {
    std::lock_guard guard(Lock());
    State& s = Fonts();
    auto id = reinterpret_cast<std::uintptr_t>(fonts);
    auto it = std::find_if(s.privateFonts.begin(), s.privateFonts.end(),
                           [&](const PrivateFont& f) { return id != 0 && f.id == id; });
    if (it == s.privateFonts.end()) return FALSE;
    // Fonts made from it keep their face: FreeType has the file mapped.
    unlink(it->file.c_str());
    s.privateFonts.erase(it);
    RebuildApplicationFonts(s);
    ForgetChosenFaces();
    return TRUE;
}

namespace {
const ModuleExports kExports("gdi32.dll",
                             {{"EnumFontFamiliesExW", Export(&EnumFontFamiliesExW)},
                              {"AddFontResourceExW", Export(&AddFontResourceExW)},
                              {"RemoveFontResourceExW", Export(&RemoveFontResourceExW)},
                              {"AddFontMemResourceEx", Export(&AddFontMemResourceEx)},
                              {"RemoveFontMemResourceEx", Export(&RemoveFontMemResourceEx)}});
}  // namespace

}  // namespace platform::gdi32
