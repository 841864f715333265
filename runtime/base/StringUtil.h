// Small text, path and clipboard services of the runtime: texts that carry internal code runs,
// replacing, integer formatting, Base64 and form encoding, the executable's folder, folder
// creation, the safety test for paths named by game data, text files and the clipboard.
// Texts are UTF-8 unless said otherwise.
//
// An internal code run inside a runtime text is the byte 0x01, a length byte L, then L - 1 bytes
// beginning with the code number: L + 1 bytes in all. Some codes are followed by a plain-text
// argument that ends with ']'.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Position of needle in text from start, or -1. A needle of one to three bytes never matches
// inside a code run (unless it begins with 0x01 itself); a longer needle is a plain substring.
// Linear in the text and the needle whatever they hold (a script may search a 16 MiB text for a
// needle of 8 MiB).
int FindInCodedText(std::string_view text, std::string_view needle, int start);
// Whether FindInCodedText finds needle at position 0, in time linear in the needle alone.
bool CodedTextStartsWith(std::string_view text, std::string_view needle);

// FindInCodedText with the needle prepared once, for many searches of one needle. The needle's
// bytes must outlive the search.
class CodedTextSearch {
  public:
    explicit CodedTextSearch(std::string_view needle);
    int Find(std::string_view text, int start) const;
    // The first position at or after `from` where needle occurs as plain bytes (code runs not
    // skipped), or npos; linear in the text searched and the needle.
    std::size_t FindPlain(std::string_view text, std::size_t from) const;

  private:
    std::string_view needle_;
    // The two-way search's critical position, the period it shifts by, and the prefix a shift by
    // the period keeps matched (0 for a needle that is not periodic there).
    std::size_t critical_ = 0, period_ = 1, periodicKeep_ = 0;
    // The bytes the needle holds, and one past each byte's last position in it.
    std::uint64_t bytesPresent_[4] = {};
    std::size_t lastAt_[256] = {};
};

// The text without its code runs: code 1 (a backslash) becomes "\", code 9 keeps its argument up
// to the first ',' and hides the rest through ']', codes 23 and 34 hide their argument through
// ']', every other run is dropped.
std::string StripTextCodes(std::string_view text);

// The longest text a string value holds (16 MiB). No real game comes near it; a script that
// would make a longer one gets a report instead, so that no script can exhaust the memory by
// doubling a text.
inline constexpr std::size_t kMaxStringValueBytes = std::size_t{16} << 20;

// The text with every occurrence of needle removed as repeated searches from the start find them
// (FindInCodedText), a removal joining what stood around it into a new candidate; in time linear
// in the text. An empty needle leaves the text unchanged.
std::string RemoveEveryCodedOccurrence(std::string_view text, std::string_view needle);

// The text with every plain occurrence of needle removed as repeated searches from the start find
// them, a removal joining what stood around it into a new candidate (code runs are not skipped);
// in time linear in the text. An empty needle leaves the text unchanged.
std::string RemoveEveryPlainOccurrence(std::string_view text, std::string_view needle);

// Every occurrence of needle (FindInCodedText) replaced, each search starting right after the
// previous replacement, in one pass.
std::string ReplaceEveryCodedOccurrence(std::string_view text, std::string_view needle,
                                        std::string_view replacement);
// How many occurrences ReplaceEveryCodedOccurrence replaces.
std::size_t CountCodedOccurrences(std::string_view text, std::string_view needle);

// A number as the C library's atoi reads it: leading white space, an optional sign, the digits
// that follow; 0 when there are none. Beyond the 32-bit range it stays at the nearest limit.
std::int32_t ReadLeadingInt32(std::string_view text);

// Replaces every occurrence, left to right, never searching inside an inserted replacement. An
// empty search text leaves the text unchanged.
std::string ReplaceAllText(std::string_view text, std::string_view search,
                           std::string_view replacement);
std::u16string ReplaceAllTextWide(std::u16string_view text, std::u16string_view search,
                                  std::u16string_view replacement);

// The value in decimal, in a ring of ten buffers per thread: valid for ten more calls.
const char* IntToTempString(int value);

// Standard Base64 with '=' padding and no line breaks; empty when there is nothing to encode.
std::string EncodeBase64(const void* bytes, std::size_t count);

// printf into a string (empty on a format error). The formats are the program's own texts.
std::string FormatTextV(const char* format, va_list args);
// The same with the arguments given here: the whole text, however long the names put in it.
std::string PrintfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// HTTP form encoding of a whole query string: letters, digits and "&*-.=_" stay, a blank becomes
// '+', every other byte "%XX" in capitals.
std::string EncodeUrlForm(std::string_view text);

// The executable's folder, ending in its separator: the game folder named on the command line
// when one was (SetGameFolder), else the folder the program file lies in (empty when its whole
// path cannot be had).
std::u16string GetExeFolderWide();
std::string GetExeFolderUtf8();
// A player on Linux is kept in one place and its games in others: a game folder (UTF-8, ending in
// "/") then stands for the executable's folder, where the data, "Game.ini" and "Save/" are
// looked for. Empty puts back the program's own folder.
void SetGameFolder(const std::string& folder);

// `path` as seen from `base` (ending in its separator): an absolute path stays as it is, any
// other is put after `base`.
std::string PathFromFolder(const std::string& base, const std::string& path);

// A Windows path past the name parser ("\\?\C:\x", "\\.\C:\x", "\\?\UNC\server\share\x", with
// either separator) in its plain spelling ("C:\x", "\\server\share\x"), which names the same place
// and, unlike the other, takes "/" as a separator; any other path comes back as given.
std::string PlainSpelling(std::string path);

// A folder ending in "/" as a script names it from `base` (ending in "/"): a full path into `base`
// ("-f" given the data folder's full path) loses that start, "\\" reads as "/" and "." and ".."
// steps are resolved; any other folder comes back as given. The letters of `base` are matched
// ignoring ASCII case, as Windows finds them.
std::string FolderSeenFrom(const std::string& base, const std::string& folder);

// Creates every folder of a relative path's folder part below the base folder ("\" counts as
// "/", ".." is removed) and returns the file-name part. A link on the way ends the chain: no
// folder is made through it. The base folder is the current directory afterwards.
std::string CreateFolderChain(std::string_view relativePath, std::string_view baseFolder);

// Whether a path named by game data stays inside the game's folder: it must not be rooted ("/",
// "\"), name a drive or stream (":"), hold "%", "./", ".\" or "..", nor leave the folder once
// normalised. The flag is kept for callers; every flag gets the same, strict, test. A path longer
// than kLongestPathBytes names no file any system opens and is refused too: a script's name of
// megabytes would otherwise be converted and split on its way to a file that cannot exist.
bool IsSafeRelativePath(std::string_view path, int flag);
// The longest path Windows takes is 32,767 UTF-16 units, each at most three bytes of UTF-8.
inline constexpr std::size_t kLongestPathBytes = 3 * 32767;

// Writes the text, up to its first zero byte, with every line feed written as CR LF. A file that
// cannot be opened or written gets a message box and false.
bool WriteTextFile(std::string_view text, const char* path);

// Writes the text as a C text-mode file does on Windows: every line feed as CR LF (a CR LF in the
// text becomes CR CR LF). The whole file is replaced, through a temporary file renamed over it;
// false when it cannot be written whole, or when a link stands in its place (never written
// through: a game folder is a download like any other).
bool WriteTextModeFile(const char* path, std::string_view text);

// The clipboard's Unicode text. Copying an empty text, or when the clipboard cannot be opened,
// returns false; reading gives an empty text when there is none.
bool CopyTextToClipboard(std::string_view text);
std::u16string ReadClipboardText();
