// The POSIX side of HostSystem.h (Linux): descriptors, openat and its relatives.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "platform/HostPath.h"
#include "runtime/base/HostSystem.h"

extern char** environ;

namespace host {

// Opens first and judges afterwards: the checks ask the open descriptor, so a name swapped in
// between cannot change their answer. The caller owns the stream that comes back.
std::FILE* OpenFile(const std::string& path, const char* mode) {
    const std::string_view m = mode;
    const bool update = m.find('+') != std::string_view::npos;
    // Without O_NONBLOCK, opening a named pipe could wait for its other end before fstat can
    // refuse it; O_NOCTTY keeps a terminal from becoming the controlling one.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (m.empty() ? 'r' : m[0]) {
        case 'w':
            // O_TRUNC is left out on purpose: the file is cut by ftruncate below, once it has
            // passed the checks, so a refused file keeps its bytes.
            flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW;
            break;
        case 'a':
            flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW;
            break;
        default:
            flags |= update ? O_RDWR : O_RDONLY;
            break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat info;
    // Read, a file must also be where its name inside the game folder says: no link brings it in.
    const bool reading = m.empty() || m[0] == 'r';
    // The order matters, since the tests stop at the first refusal and the cut comes last. F_SETFL
    // drops O_NONBLOCK, needed only for the open, and keeps O_APPEND for the writes.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1 ||
        (reading && platform::OpenFileLeavesItsFolder(path, fd)) ||
        ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0 ||
        (!m.empty() && m[0] == 'w' && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        // Set after close, which may change errno itself; a refusal for whichever reason reads as
        // "access denied".
        errno = EACCES;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, mode);
    // Only a successful fdopen takes over the descriptor, so on failure it must be closed here.
    if (file == nullptr) ::close(fd);
    return file;
}

bool RemoveFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool ChangeFolder(const std::string& path) {
    return ::chdir(path.c_str()) == 0;
}

std::string CurrentFolder() {
    // Given null and 0, getcwd allocates a buffer of the needed size, which is freed below; free
    // accepts the null of a failure.
    char* folder = ::getcwd(nullptr, 0);
    std::string out = folder ? folder : "";
    std::free(folder);
    return out;
}

std::int64_t FreeBytes(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4,096,000.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool UtcTime(std::time_t when, std::tm& out) {
    return ::gmtime_r(&when, &out) != nullptr;
}

bool LocalTime(std::time_t when, std::tm& out) {
    return ::localtime_r(&when, &out) != nullptr;
}

namespace {

// The locale a category runs in, as POSIX picks it: LC_ALL over everything, then the category's
// own variable, then LANG; an empty value counts as unset.
const char* LocaleFor(const char* category) {
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

}  // namespace

// Linux has no system language setting of its own: the locale of messages stands for it.
std::string SystemLanguageName() {
    const char* lang = LocaleFor("LC_MESSAGES");
    // Only the language part counts: "ja_JP.UTF-8" becomes "ja", hence Japanese. "C", an unlisted
    // language or no locale at all ends as English.
    const std::string code = lang ? std::string(lang).substr(0, 2) : std::string();
    if (code == "ja") return "Japanese";
    if (code == "de") return "German";
    if (code == "zh") return "Chinese";
    if (code == "fr") return "French";
    return "English";
}

// The platform layer's desktop always has 32-bit colour.
int DesktopColorDepth() {
    return 32;
}

bool HasXAudio2Output() {
    return false;
}

std::string ExecutablePath() {
    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    return error ? std::string() : self;
}

void StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
    // The array only borrows the strings' characters, so program and arguments must stay unchanged
    // until posix_spawn returns; the null pointer marks its end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
}

}  // namespace host

namespace host::at {

// The *at calls below receive the header's constant unconverted, so it must equal the system's own
// value.
static_assert(kCurrentFolder == AT_FDCWD);

namespace {

// ELOOP is what an open with O_NOFOLLOW gives for a symbolic link in the last place. ENOTDIR falls
// to Failed, which is why OpenChildFolder looks at that case itself.
Opened FromErrno(int error) {
    switch (error) {
        case ELOOP:
            return Opened::Link;
        case EEXIST:
            return Opened::Exists;
        case ENOENT:
            return Opened::Missing;
        default:
            return Opened::Failed;
    }
}

// Set by OpenBeneath at the first ENOSYS so that later calls skip the system call. Relaxed order
// is enough: no other data hangs on it, and a thread that misses the change just asks once more.
std::atomic<bool> gKernelLacksOpenat2{false};

}  // namespace

Kind KindOf(int folder, const std::string& name, std::uint32_t* names) {
    if (names) *names = 1;
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Kind::Missing : Kind::Unknown;
    }
    if (names && S_ISREG(info.st_mode)) *names = static_cast<std::uint32_t>(info.st_nlink);
    if (S_ISLNK(info.st_mode)) return Kind::Link;
    if (S_ISDIR(info.st_mode)) return Kind::Folder;
    // Pipes, devices and sockets also end here; OpenFile tells them apart by fstat.
    return Kind::File;
}

bool Names(int folder, std::vector<std::string>& names) {
    names.clear();
    // The folder is opened anew because descriptors from OpenFolderPath and OpenChildFolder are
    // O_PATH ones, which cannot be read. The caller's own descriptor stays open: closedir closes
    // this one.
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

int OpenFolderPath(const std::string& path, bool noFollow) {
    // An O_PATH descriptor serves as the base of the *at calls and needs no read permission on the
    // folder.
    return ::open(path.empty() ? "." : path.c_str(),
                  O_PATH | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

int OpenChildFolder(int folder, const std::string& name, Opened& how) {
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        how = Opened::Done;
        return fd;
    }
    // Saved first, since KindOf makes a system call that may overwrite errno.
    const int error = errno;
    // Not followed, a link in the folder's place is "not a folder".
    how = error == ENOTDIR && KindOf(folder, name) == Kind::Link ? Opened::Link : FromErrno(error);
    return -1;
}

int Duplicate(int folder) {
    return ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
}

int OpenFile(int folder, const std::string& name, FileMode mode, Opened& how) {
    // Not blocking while opened: a named pipe would otherwise wait for a writer (or a reader) for
    // ever before the check below could refuse it.
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
        case FileMode::Read:
            flags |= O_RDONLY;
            break;
        case FileMode::CreateNew:
            // With O_EXCL a name already in place gives EEXIST, even a link that leads nowhere.
            flags |= O_WRONLY | O_CREAT | O_EXCL;
            break;
        case FileMode::Append:
            flags |= O_WRONLY | O_CREAT | O_APPEND;
            break;
    }
    const int fd = ::openat(folder, name.c_str(), flags, 0666);
    if (fd < 0) {
        // A write-only open of a pipe without a reader.
        how = errno == ENXIO ? Opened::NotFile : FromErrno(errno);
        return -1;
    }
    struct stat info;
    // A folder can be opened read-only without an error, so the type has to be checked here too.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        how = Opened::NotFile;
        return -1;
    }
    // The file itself is asked, not its name: a name swapped since the look-up cannot hide
    // another name of the file that is open.
    if (info.st_nlink > 1) {
        ::close(fd);
        how = Opened::Linked;
        return -1;
    }
    // Replaces the status flags: O_NONBLOCK goes, O_APPEND stays, so that each write still lands
    // at the end.
    if (::fcntl(fd, F_SETFL, flags & (O_APPEND)) != 0) {
        ::close(fd);
        how = Opened::Failed;
        return -1;
    }
    how = Opened::Done;
    return fd;
}

bool MakeFolderAt(int folder, const std::string& name) {
    return ::mkdirat(folder, name.c_str(), 0777) == 0 || errno == EEXIST;
}

bool RemoveAt(int folder, const std::string& name, bool isFolder) {
    // With AT_REMOVEDIR the call acts as rmdir and refuses a folder that is not empty; without it,
    // a link is removed itself, not its target.
    return ::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0;
}

Renamed RenameAt(int from, const std::string& fromName, int to, const std::string& toName) {
    if (::renameat(from, fromName.c_str(), to, toName.c_str()) == 0) return Renamed::Done;
    // EXDEV means two file systems, between which a rename cannot move a file.
    return errno == EXDEV ? Renamed::OtherDevice : Renamed::Failed;
}

int OpenBeneath(int root, const std::string& path, bool& outside) {
    outside = false;
    if (gKernelLacksOpenat2.load(std::memory_order_relaxed)) return -1;
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // "a/../b" stays below the root and passes; "../b" or an absolute path gives EXDEV, and a
    // symbolic link ELOOP.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) gKernelLacksOpenat2.store(true, std::memory_order_relaxed);
    // Another failure, such as a missing folder, leaves this false.
    outside = errno == ELOOP || errno == EXDEV;
    return -1;
}

long Read(int fd, void* data, std::size_t size) {
    // Only an interrupted call is repeated; a short count goes back as it is, and 0 means the end
    // of the file.
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

// May write less than size, so the caller has to go on from the returned count.
long Write(int fd, const void* data, std::size_t size) {
    for (;;) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        return static_cast<long>(written);
    }
}

bool Flush(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL;
}

bool Close(int fd) {
    // Not repeated on EINTR as Read and Write are: Linux has released the number by then, and a
    // second close could hit a descriptor another thread has just opened.
    return ::close(fd) == 0;
}

}  // namespace host::at

#endif  // !_WIN32
