// The files a game's scripts name, kept inside the game folder.
//
// Every file operation of a script goes through here: the string operation's reads, writes and
// folder listings, the file command's copies, deletes, folders and screenshots, the download's
// folders and destination, the ZIP extraction and the pending download folder. A path is resolved
// one name at a time from a descriptor of the folder it must stay in (the game folder, or the
// folder being filled): every name is looked at and opened without following it (host::at), so a
// link anywhere on the way (a symbolic link; on Windows any reparse point, junctions included),
// or a ".." that would climb, ends the walk as "outside". Where the kernel has openat2, the
// folder part is first tried as spelt in one call with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS,
// which refuses the same paths; the name-by-name walk is the fallback and the way to names spelt
// in another case. Games arrive unpacked by tar or unzip, which keep links, so a link in a game
// folder is refused whether it points inside or not.
//
// Names that do not exist as spelt are looked up ignoring case as the platform layer does
// (platform::NamesEqualIgnoringCase): a folder by the loose look-up, the last name as the caller
// asks (platform::NameLookup): deletes, copies and overwrites take the single match, and none
// when several names match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostPath.h"
#include "runtime/base/HostSystem.h"

namespace gamefolder {

// An open descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

enum class Result {
    Done,
    // The path leaves the folder: a link, "..", a rooted path, or a name no file can have.
    Outside,
    // The file, or a folder on the way, does not exist (or is not what the operation needs).
    Missing,
    // The system refused (permissions, a full disk, a folder where a file should be).
    Failed,
};

// While one lives, the look-ups ignoring case that this thread makes below `root` list each
// folder once and keep its names (with the names noted as made through NoteNameMade), instead of
// listing the folder again for every name that does not exist as spelt: filling one folder with
// n new files then takes time linear in n. For a run of writes nothing else changes meanwhile
// (an archive's extraction).
class ScopedNameIndex {
  public:
    explicit ScopedNameIndex(int root);
    ~ScopedNameIndex();
    ScopedNameIndex(const ScopedNameIndex&) = delete;
    ScopedNameIndex& operator=(const ScopedNameIndex&) = delete;

  private:
    // An inner one while another lives leaves that one in charge.
    bool owner_;
};
// Tells the index below `root` (if any) that the file or folder at `path` (as ResolvedPath::path
// gives it) was made.
void NoteNameMade(int root, std::string_view path);
// How many times a folder was listed for a look-up ignoring case on this thread (for tests).
std::uint64_t CaseListingCount();

// The folder a path must stay in, opened as it is named (a link naming the game folder itself is
// the user's choice). Invalid when it cannot be opened.
Fd OpenRoot(const std::string& folder);

struct ResolvedPath {
    Result result = Result::Missing;
    // The folder that holds the last name (valid when every folder on the way exists).
    Fd folder;
    // The last name: as found on disk when `exists`, else as spelt.
    std::string name;
    bool exists = false;
    bool isFolder = false;
    // Every name as resolved, joined with "/", relative to the root.
    std::string path;
};

// Resolves `path` ("/" or "\" separated, relative) below `root`. Done with `folder` set when
// every folder exists (the last name may be missing); Missing when a folder on the way is
// missing; Outside as above. An empty path (or ".") names the root itself: `folder` is the root
// and `name` is ".".
ResolvedPath Resolve(int root, std::string_view path,
                     platform::NameLookup lookup = platform::NameLookup::Loose);

// Opens the folder `path` below `root` (the root itself for an empty path), making the missing
// folders of the path first when `make` is set.
Result OpenFolder(int root, std::string_view path, bool make, Fd& out);

// Creates the one folder `path` names; its parent must exist. An existing folder is Done.
Result MakeFolder(int root, std::string_view path);

// Creates every folder of `path` below `root` that is missing (with `lastToo`, the last name
// as well; else only the folders before the last separator). An existing folder is fine.
Result MakeFolders(int root, std::string_view path, bool lastToo);

// The whole file (at most `limit` bytes).
Result ReadFile(int root, std::string_view path, std::vector<std::uint8_t>& bytes,
                std::size_t limit = SIZE_MAX);

// The names in a folder other than "." and ".." in the order the system gives.
Result ListFolder(int root, std::string_view path, std::vector<std::string>& names);

// The names in an open folder other than "." and ".." in the order the system gives; false when
// it cannot be read.
bool FolderNames(int folder, std::vector<std::string>& names);

// Opens the file for writing, created or truncated; the last name by the single-match look-up.
// A link in its place is refused, never followed.
Result OpenForWrite(int root, std::string_view path, Fd& out);

// Writes the bytes as the file's whole content, created or replaced.
Result WriteFile(int root, std::string_view path, std::string_view bytes);

// Writes the bytes as the file's whole content through a new temporary file beside it renamed
// over it: the file is whole or as it was. A link in its place or on the way is refused (Outside),
// never followed nor replaced; so is a folder (Failed).
Result ReplaceFile(int root, std::string_view path, std::string_view bytes);

// Opens the file (the single-match look-up) as `mode` says: never through a link on the way or in
// its place (Outside), and only a regular file (Failed for a pipe, a device, a socket).
Result OpenInside(int root, std::string_view path, host::at::FileMode mode, Fd& out);

// The files the player writes on its own ("Game.ini", the error log, the debug window's text):
// `path` is a whole path or one relative to the current folder; its folder is opened as named
// (the game folder is the user's choice), the last name as above. The whole content replaced, or
// the bytes appended (the file made when missing).
Result WritePlayerFile(const std::string& path, std::string_view bytes);
Result AppendPlayerFile(const std::string& path, std::string_view bytes);

// Deletes a file (the single-match look-up; a link is refused, not removed). A missing file is
// Missing.
Result RemoveFile(int root, std::string_view path);

// Copies `source` over `destination` (the single-match look-up) through a temporary file in the
// destination's folder renamed over it, so a failed copy leaves the destination as it was.
Result CopyFile(int root, std::string_view source, std::string_view destination);

// Moves the file `fromName` of the folder `from` over `toName` in the folder `to`: a rename,
// else a copy and a delete. A link or folder in the destination's place is refused.
Result MoveFileOver(int from, const std::string& fromName, int to, const std::string& toName);

// Whether a path that another layer will open (the library's file layer, its image writers)
// stays inside: Done when it does, whether the file exists or not. Outside for a name that a
// UTF-8 reader could decode into another path (an overlong form, a surrogate, a lead byte
// without its following bytes); the failure of a folder that cannot be looked into otherwise.
Result CheckInside(int root, std::string_view path,
                   platform::NameLookup lookup = platform::NameLookup::Loose);

// The test every path a script names passes before it is used: safe as text
// (IsSafeRelativePath: not rooted, no drive, "..", "%", "./") and inside the game folder, the
// current folder, on disk (CheckInside). Callers check a name only as they are about to open,
// write or remove the file, after their caches: every check of a name safe as text counts
// kFileOpenSteps toward the frame's budget of command steps, and each folder listed to find a
// name whatever its case kFolderListingSteps more.
bool ScriptPathStaysInside(std::string_view path,
                           platform::NameLookup lookup = platform::NameLookup::Loose);

// Whether a file name that the game's data, a script or a save gives stays inside the folder it is
// read from (`folder`, as named: the data folder, or "" for the game folder, the current one):
// safe as text (IsSafeRelativePath) and, where that folder is on disk (data packed as an archive
// has none), no link on the way nor in its place. Counted toward the frame's budget of command
// steps as ScriptPathStaysInside is: callers check a name only as they are about to open the file.
bool DataNameStaysInside(const std::string& folder, std::string_view name);

// The same, with a report of a name that does not stay inside ("outside the game folder", the
// name, the script's place). True when the name was refused: nothing is to be read.
bool RefuseOutsideDataName(const std::string& folder, const std::string& name);

// Whether the resolved path names a ".dat" or ".project" file of a "BasicData" folder, with the
// case folding the look-up uses (so "Ba\u017FicData" counts).
bool IsProtectedDataPath(std::string_view path);

// Creates `name` in `folder` (host::at::kCurrentFolder for the current folder) for writing, never
// over an entry that exists, links included: when it exists, `name` with 1, 2, 3 ... appended (at
// most kNewFileNames names). The name made goes to `created`. The descriptor, or -1.
inline constexpr int kNewFileNames = 100;
int CreateNewFileAt(int folder, const std::string& name, std::string& created);

// A count that moves whenever the game itself writes, creates, replaces, moves, copies or removes
// a file of its folder (a script's file commands, a download; not the error log's lines):
// what was learnt of a file before may no longer hold once it has moved. Any thread.
std::uint64_t GameFilesChangeCount();

// Tests switch the one-call resolution off (as on a kernel without openat2, or on Windows) to run
// the name-by-name walk alone, and on again.
void AllowOneCallResolution(bool allowed);

// Writes the whole buffer (interrupted writes resumed); false on an error.
bool WriteAll(int fd, const char* data, std::size_t size);

}  // namespace gamefolder
