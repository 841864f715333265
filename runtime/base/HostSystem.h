// What the runtime asks of the operating system itself, beside the library: files by path, the
// current folder, free disk space, the calendar, the program's own file, and the folder-relative
// operations the game-folder walk (GameFolderFiles) is built on.
//
// One declaration, two implementations: HostSystemPosix.cpp and HostSystemWindows.cpp, each
// compiled only on its own system. Paths are UTF-8 with "/" or "\" as the runtime keeps them;
// the Windows side hands them to the system's wide entry points, so names outside the system's
// code page survive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// A UTF-8 path as the standard library's path, and back: its narrow strings are the system's code
// page on Windows, which would garble every name outside it.
inline std::filesystem::path PathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// std::fopen with a UTF-8 path, for regular files only: a named pipe, a device or a folder is
// refused (null) rather than opened, since a read of a pipe may wait for ever; so is a file with
// other names (hard links), which may be any file of the user's, told by the open file itself
// before a byte is read or cut. Writing ("w", "a") never goes through a symbolic link in the
// file's own place. The player's own files are written through gamefolder's one writer instead.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Deletes a file; false when it is not there or cannot go.
bool RemoveFile(const std::string& path);
// Renames a file to `to`, replacing a file of that name (Windows' own rename refuses to); false
// when it could not be done.
bool RenameReplacing(const std::string& from, const std::string& to);
// Makes one folder; an existing one is no error (false only when the system refused).
bool MakeFolder(const std::string& path);
// Changes the current folder; false when the folder cannot be entered.
bool ChangeFolder(const std::string& path);
// The current folder, without a separator at its end; empty when the system cannot tell.
std::string CurrentFolder();
// The bytes a program may still write in the folder's file system; -1 when unknown.
std::int64_t FreeBytes(const std::string& folder);
// The names in a folder other than "." and ".."; empty when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder);
// The calendar time of `when` in universal or local time; false when it cannot be told.
bool UtcTime(std::time_t when, std::tm& out);
bool LocalTime(std::time_t when, std::tm& out);
// The English name of the system's default language ("Japanese", "English", ...); empty when
// the system does not say.
std::string SystemLanguageName();
// The desktop's colour depth in bits.
int DesktopColorDepth();
// Whether the system has the XAudio2 sound output, which the player asks the library to use.
// Linux has none: there the library keeps its own choice of output.
bool HasXAudio2Output();
// The full path of the running program; empty when the system cannot tell.
std::string ExecutablePath();
// A module's whole path through `query`, which answers as GetModuleFileNameW does (the units
// copied, the buffer's size when the path was cut, 0 on failure): asked with a buffer that grows
// until the path fits. Empty when no whole path can be had (none, or longer than the system's
// 32767 units), since the folder of a cut path names another folder.
using ModulePathQuery = std::uint32_t (*)(char16_t* buffer, std::uint32_t size);
inline std::u16string WholeModulePath(ModulePathQuery query) {
    std::u16string path(260, u'\0');
    for (;;) {
        const std::uint32_t length = query(path.data(), static_cast<std::uint32_t>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// Starts `program` with `arguments` (each passed as one argument) and does not wait for it.
void StartProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace host

// Folder-relative file operations: what openat and its relatives are on POSIX, and NtCreateFile
// with a root folder handle on Windows. A folder or file is an int descriptor on both (the
// Windows side wraps its handles in the C library's descriptors), so that callers keep one
// type. Every operation looks at the entry itself and never follows a link in its place (a
// symbolic link on POSIX, any reparse point on Windows): that is what keeps the game folder's
// walk inside it.
namespace host::at {

// The current folder as a folder descriptor; a `name` used with it may also be a whole path.
inline constexpr int kCurrentFolder = -100;

enum class Kind {
    Missing,
    // A symbolic link, or on Windows any reparse point (junctions included).
    Link,
    Folder,
    File,
    // Present or not, the system would not say (permissions, an I/O error).
    Unknown,
};

// What an entry of a folder is, without following it; with `names`, how many names the file has
// (more than 1 for a file with hard links; 1 for anything else).
Kind KindOf(int folder, const std::string& name, std::uint32_t* names = nullptr);
// The names of an open folder other than "." and ".."; false when it cannot be read.
bool Names(int folder, std::vector<std::string>& names);

// NotFile: the entry is no regular file (a folder, a named pipe, a device or a socket), which a
// read could block on for ever or a write could send elsewhere; it is refused unopened, or closed
// again before any byte moves. Linked: a regular file with other names (hard links), which may be
// any file of the user's (tar makes such links without any privilege); told by the open file
// itself, and closed again before any byte moves.
enum class Opened { Done, Link, Linked, Exists, Missing, NotFile, Failed };
// Opens the folder `path` as it is named, links on the way followed (the root a walk starts
// from is the user's choice), or with `noFollow` refusing a link in its own place.
int OpenFolderPath(const std::string& path, bool noFollow);
// Opens the folder `name` of `folder`, refusing a link in its place.
int OpenChildFolder(int folder, const std::string& name, Opened& how);
// A second descriptor of the same folder.
int Duplicate(int folder);

// No mode cuts or rewrites a file that exists: a file is written whole as a new file renamed over
// its name (gamefolder's one writer), so nothing written ever reaches another name of a file.
enum class FileMode {
    Read,
    // Created, never over anything that exists (Opened::Exists then).
    CreateNew,
    // Created when missing, written at its end; a file with other names is refused (Linked).
    Append,
};
// Opens a file of a folder, never through a link in its place (Opened::Link), only when it is a
// regular file (Opened::NotFile otherwise) and, but for a file it creates, only when the file has
// no other name (Opened::Linked otherwise).
int OpenFile(int folder, const std::string& name, FileMode mode, Opened& how);

// Makes the folder `name` of `folder`; an existing entry of that name is no error.
bool MakeFolderAt(int folder, const std::string& name);
// Deletes the file `name`, or the empty folder `name` when `isFolder` is set.
bool RemoveAt(int folder, const std::string& name, bool isFolder);

#ifdef _WIN32
// Another program (an editor, a backup tool, a virus scanner) may hold a file open for a moment
// without sharing it: Windows then refuses to open, delete or replace that file until it lets go.
// Every open below and every replacement by RenameAt tries again after such a refusal, up to
// kBusyFileTries times in all, calling BusyFileWait before each new try: a short sleep, which tests
// replace to let the file go at a chosen try without any clock. A file held for longer is refused
// as before.
inline constexpr int kBusyFileTries = 20;
inline constexpr unsigned kBusyFileWaitMilliseconds = 50;
// `failedTries`: how many tries were refused so far (1 before the second try).
extern void (*BusyFileWait)(int failedTries);
#endif

enum class Renamed { Done, OtherDevice, Failed };
// Renames `fromName` of `from` to `toName` of `to`, replacing a file there.
Renamed RenameAt(int from, const std::string& fromName, int to, const std::string& toName);

// The folder part of a path below `root` opened in one call that refuses links and climbs, where
// the system offers that (openat2 on Linux). -1 when the caller must walk name by name; then
// `outside` says whether the system saw a link or a climb.
int OpenBeneath(int root, const std::string& path, bool& outside);

// Reading and writing descriptors; -1 on an error (interrupted calls are resumed).
long Read(int fd, void* data, std::size_t size);
long Write(int fd, const void* data, std::size_t size);
// Forces the written data to the disk; false on an error (a descriptor that cannot be flushed,
// such as a pipe, counts as flushed).
bool Flush(int fd);
// Closes a descriptor; false when the last writes failed.
bool Close(int fd);

}  // namespace host::at
