#include "runtime/base/GameFolderFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "runtime/base/StringUtil.h"

namespace gamefolder {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

enum class Kind { Missing, Link, Folder, File };

Kind KindOf(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return Kind::Link;
    if (S_ISDIR(info.st_mode)) return Kind::Folder;
    return Kind::File;
}

// How many entries of `folder` equal `name` ignoring case; the smallest of them in `found`, so
// the choice does not depend on the folder's order (as the platform layer chooses).
int FindIgnoringCase(int folder, const std::string& name, std::string& found) {
    std::vector<std::string> names;
    if (!FolderNames(folder, names)) return 0;
    int matches = 0;
    for (const std::string& candidate : names) {
        if (!platform::NamesEqualIgnoringCase(candidate, name)) continue;
        if (matches == 0 || candidate < found) found = candidate;
        ++matches;
    }
    return matches;
}

// The entry `name` of `folder`: as spelt, else ignoring case as `lookup` says. `found` is the
// name on disk, or the name as spelt when there is none.
Kind FindEntry(int folder, const std::string& name, platform::NameLookup lookup,
               std::string& found) {
    struct stat info;
    found = name;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return KindOf(info);
    if (errno != ENOENT || lookup == platform::NameLookup::Exact) return Kind::Missing;
    std::string match;
    const int matches = FindIgnoringCase(folder, name, match);
    if (matches == 0 || (matches > 1 && lookup == platform::NameLookup::Single)) {
        return Kind::Missing;
    }
    if (::fstatat(folder, match.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Missing;
    found = match;
    return KindOf(info);
}

// The names of a relative path; false for a path that cannot stay below its folder.
bool SplitPath(std::string_view path, std::vector<std::string>& names) {
    names.clear();
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return false;
    std::string current;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        const char c = i < path.size() ? path[i] : '/';
        if (c == '\0') return false;
        if (c != '/' && c != '\\') {
            current += c;
            continue;
        }
        if (current == "..") return false;
        if (!current.empty() && current != ".") names.push_back(current);
        current.clear();
    }
    return true;
}

std::atomic<bool> gNoOpenat2{false};

// The folder part as spelt, in one call, refusing links and climbs. Invalid (with `outside` set
// when the kernel saw a link or a climb) when the walk must decide.
Fd OpenBeneath(int root, const std::vector<std::string>& names, std::size_t count, bool& outside) {
    outside = false;
    if (count == 0 || gNoOpenat2.load(std::memory_order_relaxed)) return Fd();
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) joined += '/';
        joined += names[i];
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, joined.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if (errno == ENOSYS) gNoOpenat2.store(true, std::memory_order_relaxed);
    outside = errno == ELOOP || errno == EXDEV;
    return Fd();
}

// Opens the folder `name` of `folder` without following a link.
Result OpenChildFolder(int folder, const std::string& name, Fd& out) {
    out = Fd(::openat(folder, name.c_str(), kFolderFlags));
    if (out.Valid()) return Result::Done;
    // Replaced by a link between the look-up and the open.
    return errno == ELOOP ? Result::Outside : Result::Missing;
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
    folder = Fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!folder.Valid()) return Result::Failed;
    for (std::size_t i = 0; i < count; ++i) {
        std::string found;
        Kind kind = FindEntry(folder.Get(), names[i], platform::NameLookup::Loose, found);
        if (kind == Kind::Missing && make) {
            if (::mkdirat(folder.Get(), names[i].c_str(), 0777) != 0 && errno != EEXIST) {
                return Result::Failed;
            }
            kind = FindEntry(folder.Get(), names[i], platform::NameLookup::Exact, found);
        }
        if (kind == Kind::Link) return Result::Outside;
        if (kind == Kind::Missing) return Result::Missing;
        if (kind == Kind::File) return make ? Result::Failed : Result::Missing;
        Fd next;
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
        const ssize_t got = ::read(fd, piece, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return Result::Failed;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), piece, piece + got);
    }
    return Result::Done;
}

// Copies the open file `in` into a new temporary file of `folder` and renames it over `name`.
Result CopyOver(int in, int folder, const std::string& name) {
    std::string temporary;
    Fd out(CreateNewFileAt(folder, name + ".copying", temporary));
    if (!out.Valid()) return Result::Failed;
    bool ok = true;
    char piece[65536];
    for (;;) {
        const ssize_t got = ::read(in, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!WriteAll(out.Get(), piece, static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    if (::close(out.Release()) != 0) ok = false;
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0) {
        return Result::Done;
    }
    ::unlinkat(folder, temporary.c_str(), 0);
    return Result::Failed;
}

}  // namespace

bool FolderNames(int folder, std::vector<std::string>& names) {
    names.clear();
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        ::close(fd);
        return false;
    }
    while (dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return true;
}

int CreateNewFileAt(int folder, const std::string& name, std::string& created) {
    for (int i = 0; i < kNewFileNames; ++i) {
        created = i == 0 ? name : name + std::to_string(i);
        const int fd = ::openat(folder, created.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void AllowOneCallResolution(bool allowed) {
    gNoOpenat2.store(!allowed, std::memory_order_relaxed);
}

Fd OpenRoot(const std::string& folder) {
    return Fd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

ResolvedPath Resolve(int root, std::string_view path, platform::NameLookup lookup) {
    ResolvedPath out;
    std::vector<std::string> names;
    if (!SplitPath(path, names)) {
        out.result = Result::Outside;
        return out;
    }
    if (names.empty()) {
        out.folder = Fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        out.result = out.folder.Valid() ? Result::Done : Result::Failed;
        out.name = ".";
        out.exists = out.isFolder = out.folder.Valid();
        return out;
    }
    out.result = WalkFolders(root, names, names.size() - 1, false, out.folder, out.path);
    out.name = names.back();
    if (out.result != Result::Done) return out;
    const Kind kind = FindEntry(out.folder.Get(), names.back(), lookup, out.name);
    if (kind == Kind::Link) {
        out.result = Result::Outside;
        return out;
    }
    out.exists = kind != Kind::Missing;
    out.isFolder = kind == Kind::Folder;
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
    return ::mkdirat(resolved.folder.Get(), resolved.name.c_str(), 0777) == 0 || errno == EEXIST
               ? Result::Done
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
    Fd file(
        ::openat(resolved.folder.Get(), resolved.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.Valid()) return errno == ELOOP ? Result::Outside : Result::Missing;
    return ReadAll(file.Get(), bytes, limit);
}

Result ListFolder(int root, std::string_view path, std::vector<std::string>& names) {
    names.clear();
    ResolvedPath resolved = Resolve(root, path);
    if (resolved.result != Result::Done) return resolved.result;
    if (!resolved.exists) return Result::Missing;
    if (!resolved.isFolder) return Result::Failed;
    Fd folder;
    const Result opened = OpenChildFolder(resolved.folder.Get(), resolved.name, folder);
    if (opened != Result::Done) return opened == Result::Outside ? opened : Result::Failed;
    return FolderNames(folder.Get(), names) ? Result::Done : Result::Failed;
}

Result OpenForWrite(int root, std::string_view path, Fd& out) {
    ResolvedPath resolved = Resolve(root, path, platform::NameLookup::Single);
    if (resolved.result != Result::Done) return resolved.result;
    if (resolved.isFolder) return Result::Failed;
    out = Fd(::openat(resolved.folder.Get(), resolved.name.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.Valid()) return Result::Done;
    return errno == ELOOP ? Result::Outside : Result::Failed;
}

Result WriteFile(int root, std::string_view path, std::string_view bytes) {
    Fd file;
    const Result opened = OpenForWrite(root, path, file);
    if (opened != Result::Done) return opened;
    bool ok = WriteAll(file.Get(), bytes.data(), bytes.size());
    // A full disk shows at the latest when the file is closed.
    if (::close(file.Release()) != 0) ok = false;
    return ok ? Result::Done : Result::Failed;
}

Result RemoveFile(int root, std::string_view path) {
    ResolvedPath resolved = Resolve(root, path, platform::NameLookup::Single);
    if (resolved.result != Result::Done) return resolved.result;
    if (!resolved.exists) return Result::Missing;
    if (resolved.isFolder) return Result::Failed;
    return ::unlinkat(resolved.folder.Get(), resolved.name.c_str(), 0) == 0 ? Result::Done
                                                                            : Result::Failed;
}

Result CopyFile(int root, std::string_view source, std::string_view destination) {
    ResolvedPath from = Resolve(root, source);
    if (from.result != Result::Done) return from.result;
    if (!from.exists || from.isFolder) return Result::Missing;
    ResolvedPath to = Resolve(root, destination, platform::NameLookup::Single);
    if (to.result != Result::Done) return to.result;
    if (to.isFolder) return Result::Failed;
    Fd in(::openat(from.folder.Get(), from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.Valid()) return errno == ELOOP ? Result::Outside : Result::Missing;
    return CopyOver(in.Get(), to.folder.Get(), to.name);
}

Result MoveFileOver(int from, const std::string& fromName, int to, const std::string& toName) {
    struct stat info;
    if (::fstatat(to, toName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return Result::Outside;
        if (S_ISDIR(info.st_mode)) return Result::Failed;
    }
    if (::renameat(from, fromName.c_str(), to, toName.c_str()) == 0) return Result::Done;
    if (errno != EXDEV) return Result::Failed;
    Fd in(::openat(from, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.Valid()) return Result::Failed;
    const Result copied = CopyOver(in.Get(), to, toName);
    if (copied == Result::Done) ::unlinkat(from, fromName.c_str(), 0);
    return copied;
}

Result CheckInside(int root, std::string_view path, platform::NameLookup lookup) {
    const ResolvedPath resolved = Resolve(root, path, lookup);
    return resolved.result == Result::Outside ? Result::Outside : Result::Done;
}

bool ScriptPathStaysInside(std::string_view path, platform::NameLookup lookup) {
    return IsSafeRelativePath(path, 1) &&
           CheckInside(OpenRoot(".").Get(), path, lookup) == Result::Done;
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
