// Windows paths as the host sees them. Games are made on Windows: their paths use "\" or "/",
// may start with a drive, and spell names in any case. These helpers turn such a path into one
// that names the same file on this machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace platform {

// One code point as UTF-8.
void AppendUtf8(char32_t c, std::string& out);
// UTF-16 <-> UTF-8. A byte that is not part of valid UTF-8 becomes a lone low surrogate
// U+DC80-U+DCFF and comes back as that byte, so every name on disk survives the round trip;
// other unpaired surrogates are refused.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);
std::u16string Utf8ToUtf16(std::string_view text);

// Upper-cases one code point the way name comparisons do (full Unicode where the C library knows
// it, ASCII otherwise).
char32_t FoldNameChar(char32_t c);
// The code points of a UTF-8 name, a byte that is not valid UTF-8 as its lone low surrogate
// (as Utf8ToUtf16 gives it).
std::u32string NameCodePoints(std::string_view name);
// A name as the look-ups ignoring case compare it: its code points, each folded. Two names have
// one key exactly when NamesEqualIgnoringCase holds. A byte that is not valid UTF-8 keeps a code
// of its own that no valid text has, so such a name only ever matches a name with the same byte
// in the same place.
std::u32string FoldedName(std::string_view name);
// Whether two UTF-8 names are equal when case is ignored.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

// How the last component of a path is looked up when it does not exist as spelt.
enum class NameLookup {
    // Reading and opening: the entry that matches ignoring case (the smallest name of several).
    Loose,
    // Deleting, renaming, overwriting: the one entry that matches ignoring case, and none when
    // several do, so a change never lands on a file picked among others.
    Single,
    // Creating a new file: the name as spelt.
    Exact,
};

// Folders the host itself named (the game folder, a full data folder given on the command line).
// Their names are the host's own, where "\" is an ordinary character of a name on Linux; the
// game's names below them are written for Windows and take "\" as a separator. A path that starts
// with such a folder, spelt as it was added, keeps that start byte for byte. Adding a folder twice
// is harmless; the longest one a path starts with counts. ForgetHostFolders drops them all (a
// start names its folders afresh).
void AddHostFolder(std::string_view folder);
void ForgetHostFolders();

// A Windows path as a host path: past a host folder it starts with, "\" becomes "/", a drive ("C:")
// is dropped (a drive path is taken from the root), and when the path does not exist as spelt each
// component is looked up case-insensitively, from the top down, in the folder found so far (the
// last one as `lookup` says). Components that match nothing are kept as spelt, so a path for a new
// file resolves its folder and keeps its name. Returns false (with ERROR_INVALID_NAME set) for text
// that cannot be a path.
bool HostPathFromWide(LPCWSTR path, std::string& out, NameLookup lookup = NameLookup::Loose);
// The same for an already converted UTF-8 path with either separator.
std::string ResolveHostPath(std::string_view path);
std::string ResolveHostPath(std::string_view path, NameLookup lookup);
// The folder entries this thread has read so far looking names up ignoring case (0 where the
// system does that itself): a name that does not exist as spelt costs a read of every entry of
// its folder, so callers that must bound their work count these.
std::uint64_t FolderEntriesReadForNames();

// Whether the file open as `fd`, opened by the host path `path`, lies outside the folder that
// path names it in: the current folder (the game's) or a folder the host named, when the path as
// spelt is inside one of them. A symbolic link on the way or in the file's own place may lead
// anywhere: games arrive unpacked by tar, which keeps links, so "Picture/a.png" may be the
// user's key. Told by the open file's own place, so no name changed meanwhile deceives it; a
// link that stays inside the folder is the game's own business. False where the system does not
// say.
bool OpenFileLeavesItsFolder(const std::string& path, int fd);

// The Windows error code for an errno value.
DWORD ErrorFromErrno(int error);

}  // namespace platform
