#include "runtime/base/GameFolderFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "runtime/base/HostSystem.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/StringUtil.h"
#include "runtime/dictionary/MessageDictionary.h"

namespace gamefolder {

Fd::~Fd() {
    if (fd_ >= 0) host::at::Close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) host::at::Close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

namespace {

using host::at::Kind;
using host::at::Opened;

thread_local std::uint64_t tCaseListings = 0;

// The names of the folders listed under a ScopedNameIndex, by the folder's path from its root,
// then by their folded name.
struct NameIndex {
    int root = -1;
    std::unordered_map<std::string, std::unordered_map<std::u32string, std::vector<std::string>>>
        folders;
};
thread_local NameIndex* tIndex = nullptr;

// The names of the folder at `folderPath` below the index's root, listed on first use; null when
// no index covers `root`, or the folder cannot be listed.
const std::unordered_map<std::u32string, std::vector<std::string>>* IndexedNames(
    int root, const std::string* folderPath, int folder) {
    if (!tIndex || tIndex->root != root || !folderPath) return nullptr;
    const auto known = tIndex->folders.find(*folderPath);
    if (known != tIndex->folders.end()) return &known->second;
    std::vector<std::string> names;
    ++tCaseListings;
    if (!FolderNames(folder, names)) return nullptr;
    auto& byKey = tIndex->folders[*folderPath];
    for (std::string& name : names) byKey[platform::FoldedName(name)].push_back(std::move(name));
    return &byKey;
}

// How many entries of `folder` equal `name` ignoring case; the smallest of them in `found`, so
// the choice does not depend on the folder's order (as the platform layer chooses).
int FindIgnoringCase(int folder, const std::string& name, std::string& found, int root,
                     const std::string* folderPath) {
    std::vector<std::string> listed;
    const std::vector<std::string>* names = nullptr;
    if (const auto* indexed = IndexedNames(root, folderPath, folder)) {
        const auto bucket = indexed->find(platform::FoldedName(name));
        if (bucket == indexed->end()) return 0;
        names = &bucket->second;
    } else {
        ++tCaseListings;
        if (!FolderNames(folder, listed)) return 0;
        names = &listed;
    }
    int matches = 0;
    for (const std::string& candidate : *names) {
        if (!platform::NamesEqualIgnoringCase(candidate, name)) continue;
        if (matches == 0 || candidate < found) found = candidate;
        ++matches;
    }
    return matches;
}

// The entry `name` of `folder`: as spelt, else ignoring case as `lookup` says. `found` is the
// name on disk, or the name as spelt when there is none. `folderPath` (the folder's path from
// `root`) lets an index answer for the folder.
Kind FindEntry(int folder, const std::string& name, platform::NameLookup lookup, std::string& found,
               int root = -1, const std::string* folderPath = nullptr,
               std::uint32_t* names = nullptr) {
    found = name;
    const Kind spelt = host::at::KindOf(folder, name, names);
    if (spelt != Kind::Missing) return spelt == Kind::Unknown ? Kind::Missing : spelt;
    if (lookup == platform::NameLookup::Exact) return Kind::Missing;
    std::string match;
    const int matches = FindIgnoringCase(folder, name, match, root, folderPath);
    if (matches == 0 || (matches > 1 && lookup == platform::NameLookup::Single)) {
        return Kind::Missing;
    }
    const Kind kind = host::at::KindOf(folder, match, names);
    if (kind == Kind::Missing || kind == Kind::Unknown) return Kind::Missing;
    found = match;
    return kind;
}

// Whether Windows takes the name for a device ("NUL", "com1.png", "Aux .txt"): its part before
// the first dot, spaces after it dropped, is a device's name in any case. The system opens the
// device, wherever the folder is, and a serial port can keep a read waiting for ever; no file of
// a game can have such a name on Windows, so none is looked for on either system.
bool IsDeviceName(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (stem == device) return true;
    }
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) {
        return false;
    }
    const std::string digit = stem.substr(3);
    // 1 to 9, and the superscript digits 1, 2 and 3, which Windows counts as well.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The names of a relative path; false for a path that cannot stay below its folder.
bool SplitPath(std::string_view path, std::vector<std::string>& names) {
    names.clear();
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
    std::string current;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        const char c = i < path.size() ? path[i] : '/';
        if (c == '\0') return false;
#ifdef _WIN32
        // A drive, or a file's named stream ("name:stream"): never a name of the folder.
        if (c == ':') return false;
#endif
        if (c != '/' && c != '\\') {
            current += c;
            continue;
        }
        if (current == "..") return false;
        // Windows drops the dots and spaces that end a name ("a.png." and "a.png " open "a.png";
        // "sub./a.png" opens "sub/a.png"), but not where names are looked up here: a check would
        // pass a name that then opens another file, a link in its place included. No name of a
        // game ends so, on either system, so that both builds treat such a name alike.
        if (current != "." && !current.empty() &&
            (current.back() == '.' || current.back() == ' ')) {
            return false;
        }
        if (IsDeviceName(current)) return false;
        if (!current.empty() && current != ".") names.push_back(current);
        current.clear();
    }
    return true;
}

// Whether every byte that a UTF-8 reader may take for the first of several (0xC0 to 0xFD, the
// longest forms included) starts a well-formed character: the shortest form, no surrogate, at
// most U+10FFFF. Stray following bytes and 0xFE or 0xFF start nothing anywhere, so a name holding
// them still means the same name to every reader.
bool LeadBytesStartCharacters(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto b = static_cast<unsigned char>(path[i]);
        if (b < 0xC0 || b > 0xFD) continue;
        const std::size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                                   : b >= 0xE0 && b <= 0xEF ? 3
                                   : b >= 0xF0 && b <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > path.size()) return false;
        std::uint32_t code = b & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        static constexpr std::uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length - 1;
    }
    return true;
}

std::atomic<bool> gNoOneCall{false};

// The folder part as spelt, in one call, refusing links and climbs. Invalid (with `outside` set
// when the system saw a link or a climb) when the walk must decide.
Fd OpenBeneath(int root, const std::vector<std::string>& names, std::size_t count, bool& outside) {
    outside = false;
    if (count == 0 || gNoOneCall.load(std::memory_order_relaxed)) return Fd();
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) joined += '/';
        joined += names[i];
    }
    return Fd(host::at::OpenBeneath(root, joined, outside));
}

// Opens the folder `name` of `folder` without following a link.
Result OpenChildFolder(int folder, const std::string& name, Fd& out) {
    Opened how = Opened::Failed;
    out = Fd(host::at::OpenChildFolder(folder, name, how));
    if (out.Valid()) return Result::Done;
    // Replaced by a link between the look-up and the open.
    return how == Opened::Link ? Result::Outside : Result::Missing;
}

// Walks `count` folders of `names` from `root`, making missing ones when `make` is set.
Result WalkFolders(int root, const std::vector<std::string>& names, std::size_t count, bool make,
                   Fd& folder, std::string& resolved) {
    resolved.clear();
    bool outside = false;
    folder = OpenBeneath(root, names, count, outside);
    if (outside) return Result::Outside;
    if (folder.Valid()) {
        for (std::size_t i = 0; i < count; ++i) resolved += names[i] + "/";
        return Result::Done;
    }
    folder = Fd(host::at::Duplicate(root));
    if (!folder.Valid()) return Result::Failed;
    for (std::size_t i = 0; i < count; ++i) {
        // A folder of that name, no link, is opened at once: looking at the name first opened
        // it twice, each open checked where it leads, for every folder of every path.
        Fd next;
        if (OpenChildFolder(folder.Get(), names[i], next) == Result::Done) {
            folder = std::move(next);
            resolved += names[i];
            resolved += '/';
            continue;
        }
        std::string found;
        Kind kind =
            FindEntry(folder.Get(), names[i], platform::NameLookup::Loose, found, root, &resolved);
        if (kind == Kind::Missing && make) {
            if (!host::at::MakeFolderAt(folder.Get(), names[i])) return Result::Failed;
            NoteNameMade(root, resolved + names[i]);
            kind = FindEntry(folder.Get(), names[i], platform::NameLookup::Exact, found);
        }
        if (kind == Kind::Link) return Result::Outside;
        if (kind == Kind::Missing) return Result::Missing;
        if (kind == Kind::File) return make ? Result::Failed : Result::Missing;
        const Result opened = OpenChildFolder(folder.Get(), found, next);
        if (opened != Result::Done) return opened;
        folder = std::move(next);
        resolved += found + "/";
    }
    return Result::Done;
}

Result ReadAll(int fd, std::vector<std::uint8_t>& bytes, std::size_t limit) {
    bytes.clear();
    std::uint8_t piece[65536];
    while (bytes.size() < limit) {
        const std::size_t want = std::min<std::size_t>(sizeof piece, limit - bytes.size());
        const long got = host::at::Read(fd, piece, want);
        if (got < 0) {
            bytes.clear();
            return Result::Failed;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), piece, piece + got);
    }
    return Result::Done;
}

// The one writer: a new temporary file beside `name` in `folder` (created, never over anything,
// so never through a link nor into another name of a file), filled by `fill` and renamed over
// `name`, which replaces the name alone: the file is then whole or as it was, and a file that
// `name` was another name of keeps its bytes. `suffix` names the temporary file.
template <typename Fill>
Result WriteOver(int folder, const std::string& name, const char* suffix, const WriteSteps& steps,
                 Fill fill) {
    std::string temporary;
    const int out = steps.create(folder, name + suffix, temporary);
    if (out < 0) return Result::Failed;
    bool ok = fill(out);
    // A full disk shows at the latest when the file is closed.
    if (!steps.close(out)) ok = false;
    if (ok && steps.replace(folder, temporary, name)) return Result::Done;
    host::at::RemoveAt(folder, temporary, false);
    return Result::Failed;
}

// Copies the open file `in` into a new temporary file of `folder` and renames it over `name`.
Result CopyOver(int in, int folder, const std::string& name) {
    return WriteOver(folder, name, ".copying", DefaultWriteSteps(), [in](int out) {
        char piece[65536];
        for (;;) {
            const long got = host::at::Read(in, piece, sizeof piece);
            if (got <= 0) return got == 0;
            // The bytes copied count toward the frame's budget as text copied does: a script
            // copying a file of hundreds of megabytes in a loop ends its frame by their size.
            ChargeTextWork(static_cast<std::size_t>(got));
            if (!WriteAll(out, piece, static_cast<std::size_t>(got))) return false;
        }
    });
}

Result FromOpened(Opened how) {
    switch (how) {
        case Opened::Done:
            return Result::Done;
        case Opened::Link:
        case Opened::Linked:
            return Result::Outside;
        case Opened::Missing:
            return Result::Missing;
        default:
            return Result::Failed;
    }
}

// What a failed open for reading means to the callers: outside through any link, else missing.
Result FromFailedRead(Opened how) {
    return how == Opened::Link || how == Opened::Linked ? Result::Outside : Result::Missing;
}

void AfterResolve() {
    if (AfterResolveHook) AfterResolveHook();
}

// A whole path, or one relative to the current folder, cut into its folder and its last name. The
// folder of a whole path is opened as named (the folder the player writes in is the user's
// choice); that of a relative path is walked to from the current folder, the game folder, as every
// name a game gives is (no link on the way).
Result OpenParent(const std::string& path, std::string& name, Fd& folder) {
    const std::size_t cut = path.find_last_of("/\\");
    name = cut == std::string::npos ? path : path.substr(cut + 1);
    bool whole = !path.empty() && (path[0] == '/' || path[0] == '\\');
#ifdef _WIN32
    whole = whole || (path.size() >= 2 && path[1] == ':');
#endif
    if (cut == std::string::npos) {
        folder = OpenRoot(".");
    } else if (whole) {
        folder = OpenRoot(cut == 0 ? path.substr(0, 1) : path.substr(0, cut));
    } else {
        const Fd current = OpenRoot(".");
        if (!current.Valid()) return Result::Missing;
        return OpenFolder(current.Get(), path.substr(0, cut), false, folder);
    }
    return folder.Valid() ? Result::Done : Result::Missing;
}

}  // namespace

void (*AfterResolveHook)() = nullptr;

const WriteSteps& DefaultWriteSteps() {
    static const WriteSteps steps = {
        &CreateNewFileAt,
        &WriteAll,
        [](int fd) { return host::at::Close(fd); },
        [](int folder, const std::string& from, const std::string& to) {
            return host::at::RenameAt(folder, from, folder, to) == host::at::Renamed::Done;
        },
    };
    return steps;
}

ScopedNameIndex::ScopedNameIndex(int root) : owner_(tIndex == nullptr) {
    if (owner_) tIndex = new NameIndex{root, {}};
}

ScopedNameIndex::~ScopedNameIndex() {
    if (!owner_) return;
    delete tIndex;
    tIndex = nullptr;
}

void NoteNameMade(int root, std::string_view path) {
    if (!tIndex || tIndex->root != root) return;
    const std::size_t slash = path.rfind('/');
    const std::string folderPath(path.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    const std::string name(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
    const auto known = tIndex->folders.find(folderPath);
    // A folder not listed yet lists the new name with the rest when it is.
    if (known == tIndex->folders.end()) return;
    std::vector<std::string>& bucket = known->second[platform::FoldedName(name)];
    if (std::find(bucket.begin(), bucket.end(), name) == bucket.end()) bucket.push_back(name);
}

namespace {
std::atomic<std::uint64_t> gFilesChanged{0};
// Called as a file of the game's folder is about to be written, created, replaced, moved or
// removed.
void NoteFilesChanged() {
    gFilesChanged.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

std::uint64_t GameFilesChangeCount() {
    return gFilesChanged.load(std::memory_order_relaxed);
}

std::uint64_t CaseListingCount() {
    return tCaseListings;
}

bool FolderNames(int folder, std::vector<std::string>& names) {
    return host::at::Names(folder, names);
}

int CreateNewFileAt(int folder, const std::string& name, std::string& created) {
    NoteFilesChanged();
    for (int i = 0; i < kNewFileNames; ++i) {
        created = i == 0 ? name : name + std::to_string(i);
        Opened how = Opened::Failed;
        const int fd = host::at::OpenFile(folder, created, host::at::FileMode::CreateNew, how);
        if (fd >= 0 || how != Opened::Exists) return fd;
    }
    return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const long written = host::at::Write(fd, data, size);
        if (written < 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void AllowOneCallResolution(bool allowed) {
    gNoOneCall.store(!allowed, std::memory_order_relaxed);
}

Fd OpenRoot(const std::string& folder) {
    return Fd(host::at::OpenFolderPath(folder, false));
}

ResolvedPath Resolve(int root, std::string_view path, platform::NameLookup lookup) {
    ResolvedPath out;
    std::vector<std::string> names;
    if (!SplitPath(path, names)) {
        out.result = Result::Outside;
        return out;
    }
    if (names.empty()) {
        out.folder = Fd(host::at::Duplicate(root));
        out.result = out.folder.Valid() ? Result::Done : Result::Failed;
        out.name = ".";
        out.exists = out.isFolder = out.folder.Valid();
        return out;
    }
    out.result = WalkFolders(root, names, names.size() - 1, false, out.folder, out.path);
    out.name = names.back();
    if (out.result != Result::Done) return out;
    std::uint32_t count = 1;
    const Kind kind =
        FindEntry(out.folder.Get(), names.back(), lookup, out.name, root, &out.path, &count);
    if (kind == Kind::Link) {
        out.result = Result::Outside;
        return out;
    }
    out.exists = kind != Kind::Missing;
    out.isFolder = kind == Kind::Folder;
    out.otherNames = kind == Kind::File && count > 1;
    out.path += out.name;
    return out;
}

Result OpenFolder(int root, std::string_view path, bool make, Fd& out) {
    std::vector<std::string> names;
    if (!SplitPath(path, names)) return Result::Outside;
    std::string resolved;
    return WalkFolders(root, names, names.size(), make, out, resolved);
}

Result MakeFolder(int root, std::string_view path) {
    const ResolvedPath resolved = Resolve(root, path);
    if (resolved.result != Result::Done) return resolved.result;
    if (resolved.exists) return resolved.isFolder ? Result::Done : Result::Failed;
    return host::at::MakeFolderAt(resolved.folder.Get(), resolved.name) ? Result::Done
                                                                        : Result::Failed;
}

Result MakeFolders(int root, std::string_view path, bool lastToo) {
    std::vector<std::string> names;
    if (!SplitPath(path, names)) return Result::Outside;
    std::size_t count = names.size();
    if (!lastToo && count > 0) {
        // Only the names followed by a separator are folders.
        const char last = path.empty() ? '\0' : path.back();
        if (last != '/' && last != '\\') --count;
    }
    Fd folder;
    std::string resolved;
    return WalkFolders(root, names, count, true, folder, resolved);
}

Result ReadFile(int root, std::string_view path, std::vector<std::uint8_t>& bytes,
                std::size_t limit) {
    bytes.clear();
    ResolvedPath resolved = Resolve(root, path);
    if (resolved.result != Result::Done) return resolved.result;
    if (!resolved.exists || resolved.isFolder) return Result::Missing;
    AfterResolve();
    Opened how = Opened::Failed;
    Fd file(
        host::at::OpenFile(resolved.folder.Get(), resolved.name, host::at::FileMode::Read, how));
    if (!file.Valid()) return FromFailedRead(how);
    return ReadAll(file.Get(), bytes, limit);
}

Result ListFolder(int root, std::string_view path, std::vector<std::string>& names) {
    names.clear();
    ResolvedPath resolved = Resolve(root, path);
    if (resolved.result != Result::Done) return resolved.result;
    if (!resolved.exists) return Result::Missing;
    if (!resolved.isFolder) return Result::Failed;
    AfterResolve();
    Fd folder;
    const Result opened = OpenChildFolder(resolved.folder.Get(), resolved.name, folder);
    if (opened != Result::Done) return opened == Result::Outside ? opened : Result::Failed;
    return FolderNames(folder.Get(), names) ? Result::Done : Result::Failed;
}

Result WriteFile(int root, std::string_view path, std::string_view bytes, const WriteSteps& steps) {
    NoteFilesChanged();
    const ResolvedPath resolved = Resolve(root, path, platform::NameLookup::Single);
    if (resolved.result != Result::Done) return resolved.result;
    if (resolved.isFolder) return Result::Failed;
    AfterResolve();
    return WriteOver(resolved.folder.Get(), resolved.name, ".writing", steps,
                     [&](int out) { return steps.write(out, bytes.data(), bytes.size()); });
}

Result AppendFile(int root, std::string_view path, std::string_view bytes) {
    const ResolvedPath resolved = Resolve(root, path, platform::NameLookup::Single);
    if (resolved.result != Result::Done) return resolved.result;
    if (resolved.isFolder) return Result::Failed;
    AfterResolve();
    Opened how = Opened::Failed;
    Fd file(
        host::at::OpenFile(resolved.folder.Get(), resolved.name, host::at::FileMode::Append, how));
    if (file.Valid()) {
        bool ok = WriteAll(file.Get(), bytes.data(), bytes.size());
        if (!host::at::Close(file.Release())) ok = false;
        return ok ? Result::Done : Result::Failed;
    }
    if (how != Opened::Linked) return FromOpened(how);
    // Another name of the file exists: it is not ours to write into, nor to read and copy (it
    // may be any file of the user's). A new file takes the name, and the appending goes on there.
    return WriteOver(resolved.folder.Get(), resolved.name, ".writing", DefaultWriteSteps(),
                     [bytes](int out) { return WriteAll(out, bytes.data(), bytes.size()); });
}

Result OpenInside(int root, std::string_view path, host::at::FileMode mode, Fd& out) {
    const ResolvedPath resolved = Resolve(root, path, platform::NameLookup::Single);
    if (resolved.result != Result::Done) return resolved.result;
    if (resolved.isFolder) return Result::Failed;
    AfterResolve();
    Opened how = Opened::Failed;
    out = Fd(host::at::OpenFile(resolved.folder.Get(), resolved.name, mode, how));
    return FromOpened(how);
}

Result ReadPlayerFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                      std::size_t limit) {
    bytes.clear();
    std::string name;
    Fd folder;
    const Result opened = OpenParent(path, name, folder);
    return opened == Result::Done ? ReadFile(folder.Get(), name, bytes, limit) : opened;
}

Result WritePlayerFile(const std::string& path, std::string_view bytes) {
    std::string name;
    Fd folder;
    const Result opened = OpenParent(path, name, folder);
    return opened == Result::Done ? WriteFile(folder.Get(), name, bytes) : opened;
}

Result AppendPlayerFile(const std::string& path, std::string_view bytes) {
    std::string name;
    Fd folder;
    const Result opened = OpenParent(path, name, folder);
    return opened == Result::Done ? AppendFile(folder.Get(), name, bytes) : opened;
}

Result RemoveFile(int root, std::string_view path) {
    NoteFilesChanged();
    ResolvedPath resolved = Resolve(root, path, platform::NameLookup::Single);
    if (resolved.result != Result::Done) return resolved.result;
    if (!resolved.exists) return Result::Missing;
    if (resolved.isFolder) return Result::Failed;
    AfterResolve();
    return host::at::RemoveAt(resolved.folder.Get(), resolved.name, false) ? Result::Done
                                                                           : Result::Failed;
}

Result CopyFile(int root, std::string_view source, std::string_view destination) {
    NoteFilesChanged();
    ResolvedPath from = Resolve(root, source);
    if (from.result != Result::Done) return from.result;
    if (!from.exists || from.isFolder) return Result::Missing;
    ResolvedPath to = Resolve(root, destination, platform::NameLookup::Single);
    if (to.result != Result::Done) return to.result;
    if (to.isFolder) return Result::Failed;
    AfterResolve();
    Opened how = Opened::Failed;
    Fd in(host::at::OpenFile(from.folder.Get(), from.name, host::at::FileMode::Read, how));
    if (!in.Valid()) return FromFailedRead(how);
    return CopyOver(in.Get(), to.folder.Get(), to.name);
}

Result MoveFileOver(int from, const std::string& fromName, int to, const std::string& toName) {
    NoteFilesChanged();
    const Kind there = host::at::KindOf(to, toName);
    if (there == Kind::Link) return Result::Outside;
    if (there == Kind::Folder) return Result::Failed;
    const host::at::Renamed renamed = host::at::RenameAt(from, fromName, to, toName);
    if (renamed == host::at::Renamed::Done) return Result::Done;
    if (renamed != host::at::Renamed::OtherDevice) return Result::Failed;
    Opened how = Opened::Failed;
    Fd in(host::at::OpenFile(from, fromName, host::at::FileMode::Read, how));
    if (!in.Valid()) return Result::Failed;
    const Result copied = CopyOver(in.Get(), to, toName);
    if (copied == Result::Done) host::at::RemoveAt(from, fromName, false);
    return copied;
}

Result CheckInside(int root, std::string_view path, platform::NameLookup lookup) {
    // The other layer decodes the name before it opens it: a byte that some reader takes for the
    // first of a UTF-8 character but that starts no well-formed one ("\xC0\xAE" read leniently
    // is ".") could name another path there than the one checked here.
    if (!LeadBytesStartCharacters(path)) return Result::Outside;
    const ResolvedPath resolved = Resolve(root, path, lookup);
    switch (resolved.result) {
        case Result::Done:
            // A file with other names may be any file of the user's: no game needs one.
            return resolved.otherNames ? Result::Outside : Result::Done;
        case Result::Missing:
            // Every name of the path was split and none climbs; below a missing folder nothing
            // exists that could lead elsewhere.
            return Result::Done;
        default:
            // A folder that could not be looked into proves nothing.
            return resolved.result;
    }
}

namespace {

// Counts a name check toward the frame's budget of command steps. Its callers check a name as
// they are about to open, write or remove the file (their caches are asked first), so a script
// opening files in a loop ends its frame after a few thousand files instead of opening millions
// for minutes; the folders listed on the way count too, so a script naming a missing file at
// every step does not list its folder millions of times either.
class NameCheckCharge {
  public:
    NameCheckCharge() : listingsBefore_(tCaseListings) {}
    ~NameCheckCharge() {
        ChargeSteps(kFileOpenSteps + static_cast<std::size_t>(tCaseListings - listingsBefore_) *
                                         kFolderListingSteps);
    }
    NameCheckCharge(const NameCheckCharge&) = delete;
    NameCheckCharge& operator=(const NameCheckCharge&) = delete;

  private:
    std::uint64_t listingsBefore_;
};

}  // namespace

bool ScriptPathStaysInside(std::string_view path, platform::NameLookup lookup) {
    if (!IsSafeRelativePath(path, 1)) return false;
    const NameCheckCharge charge;
    return CheckInside(OpenRoot(".").Get(), path, lookup) == Result::Done;
}

bool DataNameStaysInside(const std::string& folder, std::string_view name) {
    if (!IsSafeRelativePath(name, 1)) return false;
    const NameCheckCharge charge;
    const Fd root = OpenRoot(folder.empty() ? std::string(".") : folder);
    // No folder on disk to lead out of: the name is looked up in an archive, or nowhere.
    if (!root.Valid()) return true;
    return CheckInside(root.Get(), name) == Result::Done;
}

bool RefuseOutsideDataName(const std::string& folder, const std::string& name) {
    if (DataNameStaysInside(folder, name)) return false;
    ReportRuntimeError(true,
                       TranslateMessageUtf8(u"エラー：ゲームフォルダ外部にはファイル出力/読込はで"
                                            u"きません([./]も使えません)"),
                       name, GetScriptLocationText());
    return true;
}

bool IsProtectedDataPath(std::string_view path) {
    std::u16string folded;
    for (char16_t unit : platform::Utf8ToUtf16(path)) {
        folded += static_cast<char16_t>(platform::FoldNameChar(unit));
    }
    const bool inBasicData = folded.find(u"BASICDATA/") != std::u16string::npos ||
                             folded.find(u"BASICDATA\\") != std::u16string::npos;
    return inBasicData && (folded.find(u".DAT") != std::u16string::npos ||
                           folded.find(u".PROJECT") != std::u16string::npos);
}

}  // namespace gamefolder
