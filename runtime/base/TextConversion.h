// Text conversion at the runtime's edges. The runtime keeps its text in UTF-8; Windows calls and
// the library take UTF-16, and old game data, old saves and outside files use the game's legacy
// code page.
//
// The pointer-returning converters hand out a slot of a ring of ten results that belongs to the
// converter and to the calling thread: a result stays valid until the same converter has been
// called ten more times on the same thread. Callers copy what they keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A legacy code page is named by a locale string "language_country.codepage"; the code page is
// the decimal number after the first '.', and 0 (the system's ANSI code page) when there is no '.'
// or no digit after it.
unsigned CodePageOfLocale(const char* locale);

// The locale string of the game's character-set setting: 0 and 1 Japanese, 2 Korean, 3 Chinese
// (traditional), 4 Chinese (simplified), 5 and 6 Western; 7 to 9 and others are empty.
const char* LocaleOfCharacterSet(int characterSet);

const char16_t* ConvertUtf8ToWide(const char* text);
const char* ConvertWideToUtf8(const char16_t* text);
const char16_t* ConvertCodePageToWide(const char* locale, const char* text);
// A leading byte-order signature (U+FEFF or U+FFFE) is dropped when the text has more than it.
const char* ConvertWideToCodePage(const char* locale, const char16_t* text);
const char* ConvertUtf8ToCodePage(const char* locale, const char* text);
// The length output, when given, receives the result's byte length.
std::string ConvertCodePageToUtf8(const char* locale, const char* text, int* length = nullptr);
// Text of an old save in the game's code page, which may hold internal code runs (0x01, a length
// byte L of at most 15, L - 1 more bytes): the plain parts are converted and the runs kept as
// they are. A length byte above 15 means the text holds no runs and it is converted whole.
std::string ConvertOldSaveText(std::string_view text, const char* locale);
// The other way: a UTF-8 text as an old save stores it, in the code page, its code runs kept by
// the same rule, so that ConvertOldSaveText gives the text back (when the code page holds every
// character of it).
std::string ConvertTextToOldSave(std::string_view text, const char* locale);

// The locale strings of the game's character sets; the number after '.' is the code page.
inline constexpr int kGameCharSetCount = 7;
extern const char* const GameCodePageLocales[kGameCharSetCount];
// The game's character-set index (0..6) into GameCodePageLocales; set when "Game.dat" is read.
extern std::int32_t GameCharSetIndex;

// The locale string of the game's character set (an index outside the table counts as 1).
const char* GameCodePageLocale();
// Converts `text`, stored in the game's code page, to UTF-8.
std::string ConvertGameTextToUtf8(std::string_view text);

// Whether the text is well-formed UTF-8 as far as lead and continuation bytes go (overlong forms
// and surrogates are not checked). Null is invalid.
bool IsValidUtf8(const char* text);
// The bytes of the UTF-8 character at `position`: its lead byte and as many continuation bytes as
// the lead announces and the text holds, so that a damaged character never swallows a run or a
// code. The expansion, the text engine and the script's string operations all step by it.
std::size_t TextCharacterLength(std::string_view text, std::size_t position);
// Display columns of a UTF-8 text: printable ASCII and the half-width forms U+FF66..U+FFDF count
// one, other multi-byte characters two, control and stray bytes nothing.
int CountTextColumns(std::string_view text);
