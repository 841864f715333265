// The POSIX side of ToolFiles.h; what both sides share is ToolFiles.cpp.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "tools/common/ToolFiles.h"
#include "tools/common/ToolFilesSide.h"

namespace velk::tools {

namespace {

// Reads errno as the last failed call left it, so it has to be called before anything else that
// could change errno.
std::string Reason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// O_NOFOLLOW guards only the last part of a path, so names with a separator are refused, and "."
// and ".." with them; what is left can only name an entry directly in the open folder.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A write may take fewer bytes than it was given: if the first of 10 bytes' worth takes 4, the
// next starts at offset 4 with 6 to go. Empty input succeeds without a write, which leaves an
// empty file.
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Gives the temporary file `from` the name `to` only when nothing is there: renameat2 where the
// file system knows it, else a second name made by link (which never replaces) and the
// temporary one removed.
int RenameWithoutReplacing(int folder, const char* from, const char* to) {
#ifdef SYS_renameat2
    constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
    if (syscall(SYS_renameat2, folder, from, folder, to, kNoReplace) == 0) return 0;
    // Only these two errors say that the call or its flag is not supported. Others, such as EEXIST
    // for a taken name, are the answer itself and go back to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    if (linkat(folder, from, folder, to, 0) != 0) return -1;
    // Until this the file has two names, and ReadFileInFolder refuses a file with a link count
    // above one.
    unlinkat(folder, from, 0);
    return 0;
}

// Inode numbers are unique only within one device, so both fields have to match.
bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void CloseFolderDescriptor(int fd) {
    close(fd);
}

Folder Folder::Open(const std::string& path, bool make, std::string* why) {
    const std::string shown = path.empty() ? "." : path;
    std::error_code error;
    // The outcome of making the folder is not looked at: the open below decides, and its errno
    // gives the reason.
    if (make) std::filesystem::create_directories(shown, error);
    const int fd = open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && why != nullptr) *why = Reason("cannot open the folder " + shown);
    return Folder(fd, shown);
}

Folder Folder::Subfolder(const std::string& name, bool make, std::string* why) const {
    const std::string shown = path_ + "/" + name;
    if (!IsPlainName(name)) {
        if (why != nullptr) *why = "not a folder name inside " + path_ + ": " + name;
        return Folder(-1, shown);
    }
    // EEXIST is let through so that a folder already there is used; if the name belongs to a file
    // or a link instead, the openat below refuses it.
    if (make && mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
        if (why != nullptr) *why = Reason("cannot make the folder " + shown);
        return Folder(-1, shown);
    }
    // With both O_DIRECTORY and O_NOFOLLOW a link can fail as ELOOP or as ENOTDIR, so the message
    // below treats the two alike.
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && why != nullptr) {
        *why = errno == ELOOP || errno == ENOTDIR
                   ? "a symbolic link or a file is in the way of the folder " + shown
                   : Reason("cannot open the folder " + shown);
    }
    return Folder(fd, shown);
}

Folder Folder::NewSubfolder(const std::string& name, std::string* why) const {
    const std::string shown = path_ + "/" + name;
    // Unlike Subfolder, EEXIST counts as a failure here, and mode 0700 keeps other users out of
    // the new folder.
    if (!IsPlainName(name) || mkdirat(fd_, name.c_str(), 0700) != 0) {
        if (why != nullptr) *why = Reason("cannot make the folder " + shown);
        return Folder(-1, shown);
    }
    return Subfolder(name, false, why);
}

bool WriteFileInFolder(const Folder& folder, const std::string& name,
                       const std::vector<std::uint8_t>& bytes, OnClash onClash, std::string* why) {
    std::string scratch;
    if (why == nullptr) why = &scratch;
    if (folder.fd() < 0) {
        *why = "cannot open the folder " + folder.path();
        return false;
    }
    if (!IsPlainName(name)) {
        *why = "not a file name: " + name;
        return false;
    }
    const std::string taken =
        "a file or link named " + name + " is already in " + folder.path() + " (not replaced)";
    struct stat info;
    // This look gives an early and clear reason, but the name can still be taken before the file
    // is put in place; for Refuse it is RenameWithoutReplacing that settles it.
    if (fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (onClash == OnClash::Refuse) {
            *why = taken;
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            *why =
                S_ISLNK(info.st_mode) ? "a symbolic link is in the way" : "something is in the way";
            return false;
        }
    }
    // A fresh name beside the file, made by us alone.
    std::random_device entropy;
    std::string temporary;
    int fd = -1;
    // O_EXCL fails on an existing name, a link included, so a clash draws a new random number. Any
    // other error would come back on a retry and ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Being in the same folder keeps the later rename within one file system. Cutting the name
        // to 200 bytes leaves room for the process id, up to six digits and ".tmp" under the usual
        // limit of 255.
        temporary = "." + name.substr(0, 200) + "." + std::to_string(getpid()) + "." +
                    std::to_string(entropy() % 1000000) + ".tmp";
        fd = openat(folder.fd(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *why = Reason("cannot make a temporary file");
        return false;
    }
    const bool written = WriteAll(fd, bytes);
    // Kept because the close below may overwrite errno, and the reason reported should be that of
    // the failed write.
    const int writeError = errno;
    // close stands first in the condition so that it runs after a failed write too; it can itself
    // report a write error that was delayed.
    if (close(fd) != 0 || !written) {
        errno = written ? errno : writeError;
        *why = Reason("cannot write");
        unlinkat(folder.fd(), temporary.c_str(), 0);
        return false;
    }
    // A rename replaces the entry at the name (a file, or a link that appeared meanwhile) and
    // never follows a link there; without replacing, whatever appeared meanwhile stays.
    const int placed = onClash == OnClash::Replace
                           ? renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str())
                           : RenameWithoutReplacing(folder.fd(), temporary.c_str(), name.c_str());
    if (placed != 0) {
        *why = errno == EEXIST ? taken : Reason("cannot put the file in place");
        unlinkat(folder.fd(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

bool WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     std::string* why) {
    const std::filesystem::path full(path);
    std::string scratch;
    if (why == nullptr) why = &scratch;
    // A bare file name has an empty parent path, which Folder::Open takes as ".".
    const Folder folder = Folder::Open(full.parent_path().string(), true, why);
    if (folder.fd() < 0) return false;
    return WriteFileInFolder(folder, full.filename().string(), bytes, OnClash::Replace, why);
}

bool ReadFileInFolder(const Folder& folder, const std::string& name,
                      std::vector<std::uint8_t>& bytes, std::string* why) {
    std::string scratch;
    if (why == nullptr) why = &scratch;
    const std::string shown = folder.path() + "/" + name;
    if (folder.fd() < 0 || !IsPlainName(name)) {
        *why = "cannot read " + shown;
        return false;
    }
    // Not blocking while opened: a named pipe would wait for a writer before the check below.
    const int fd = openat(folder.fd(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? shown + " is a symbolic link" : Reason("cannot read " + shown);
        return false;
    }
    // The checks look at the opened descriptor, not the name, so the file checked is the file read
    // even if the name is given to another one meanwhile.
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
        *why = shown + " is no regular file";
        ok = false;
    } else if (ok && info.st_nlink > 1) {
        *why = shown + " is a hard link (a second name of a file that may lie anywhere)";
        ok = false;
    } else if (!ok) {
        *why = Reason("cannot read " + shown);
    }
    bytes.clear();
    // The size only saves reallocations; the loop reads until the end of the file, whatever length
    // was reported.
    if (ok) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t piece[65536];
    while (ok) {
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            *why = Reason("cannot read " + shown);
            ok = false;
        }
        // A read of 0 bytes is the end of the file and leaves ok true; a failed read has already
        // cleared it.
        if (got <= 0) break;
        bytes.insert(bytes.end(), piece, piece + got);
    }
    close(fd);
    return ok;
}

bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries, std::string* why) {
    entries.clear();
    // Opened anew because closedir closes the descriptor the stream was given, while the caller's
    // folder must stay open. It also has its own read position, so a listing starts at the first
    // entry.
    const int fd =
        folder.fd() < 0 ? -1 : openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = fd < 0 ? nullptr : fdopendir(fd);
    if (stream == nullptr) {
        // A failed fdopendir does not take over the descriptor, so it is closed here.
        if (fd >= 0) close(fd);
        if (why != nullptr) *why = Reason("cannot list the folder " + folder.path());
        return false;
    }
    while (const dirent* item = readdir(stream)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        struct stat info;
        // An entry that cannot be examined is still listed, with the defaults Kind::Other and size
        // 0, so callers see that the name exists.
        if (fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.kind = S_ISREG(info.st_mode)   ? FolderEntry::Kind::File
                         : S_ISDIR(info.st_mode) ? FolderEntry::Kind::Folder
                         : S_ISLNK(info.st_mode) ? FolderEntry::Kind::Link
                                                 : FolderEntry::Kind::Other;
            entry.size = static_cast<std::uint64_t>(info.st_size);
            // Nanoseconds since the epoch: 2 s and 5 ns become 2000000005.
            entry.modified =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            entry.links = static_cast<std::uint64_t>(info.st_nlink);
        }
        entries.push_back(std::move(entry));
    }
    closedir(stream);
    // readdir promises no order. The comparison goes by bytes, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

// An invalid folder is the same as no other, not even itself.
bool IsSameFolder(const Folder& a, const Folder& b) {
    struct stat first, second;
    return a.fd() >= 0 && b.fd() >= 0 && fstat(a.fd(), &first) == 0 &&
           fstat(b.fd(), &second) == 0 && SameIdentity(first, second);
}

// For /a/b/c and the outer folder /a, the identities of c, b and a are compared in turn and the
// third matches. A folder that cannot be opened or examined on the way ends the climb with false.
bool IsSameOrInside(const Folder& inner, const Folder& outer) {
    struct stat target, here;
    if (inner.fd() < 0 || outer.fd() < 0 || fstat(outer.fd(), &target) != 0) return false;
    // Up from `inner` through "..", folder by folder, to the root (whose ".." is itself).
    int fd = openat(inner.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool inside = false;
    while (fd >= 0 && fstat(fd, &here) == 0) {
        if (SameIdentity(here, target)) {
            inside = true;
            break;
        }
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        // The root is its own parent, so without this comparison the climb would not end there.
        const bool top = parent < 0 || fstat(parent, &above) != 0 || SameIdentity(above, here);
        close(fd);
        // Handed over even at the top, so that the close after the loop releases it.
        fd = parent;
        if (top) break;
    }
    if (fd >= 0) close(fd);
    return inside;
}

bool RemoveFolderTree(const Folder& folder, const std::string& name) {
    if (folder.fd() < 0 || !IsPlainName(name)) return false;
    {
        // The inner block closes this folder before it is removed below. Subfolder does not follow
        // a link, so for a link at the name nothing is emptied, and the removal fails because it
        // takes only folders.
        const Folder inside = folder.Subfolder(name, false, nullptr);
        std::vector<FolderEntry> entries;
        if (inside.fd() >= 0 && ListFolder(inside, entries, nullptr)) {
            for (const FolderEntry& entry : entries) {
                if (entry.kind == FolderEntry::Kind::Folder) {
                    // Results in this loop are not collected: an entry that stays behind keeps the
                    // folder from being empty, so the final removal fails and returns false.
                    RemoveFolderTree(inside, entry.name);
                } else {
                    unlinkat(inside.fd(), entry.name.c_str(), 0);
                }
            }
        }
    }
    return unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace velk::tools

#endif  // !_WIN32
