#include "runtime/base/GameFolderLock.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

int gLockedFolder = -1;

}  // namespace

GameFolderLockResult LockGameFolder(const std::string& folder) {
    if (gLockedFolder >= 0) return GameFolderLockResult::Held;
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return GameFolderLockResult::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? GameFolderLockResult::InUse
                                    : GameFolderLockResult::Unavailable;
    }
    gLockedFolder = fd;
    return GameFolderLockResult::Held;
}

void ReleaseGameFolderLock() {
    if (gLockedFolder < 0) return;
    ::close(gLockedFolder);
    gLockedFolder = -1;
}

int GameFolderLockHolder(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return 0;
    // The system names a locked file by its device (major and minor in hexadecimal) and inode.
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    // A line: "1: FLOCK  ADVISORY  WRITE 4711 08:02:131073 0 EOF"; a process waiting for the
    // lock has "->" after the number.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, process, where;
        fields >> number >> kind;
        if (kind != "FLOCK") continue;
        fields >> mode >> access >> process >> where;
        if (where == file) return std::atoi(process.c_str());
    }
    return 0;
}

#else

GameFolderLockResult LockGameFolder(const std::string&) {
    return GameFolderLockResult::Unavailable;
}

void ReleaseGameFolderLock() {}

int GameFolderLockHolder(const std::string&) {
    return 0;
}

#endif
