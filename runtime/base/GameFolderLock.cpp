#include "runtime/base/GameFolderLock.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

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

#else

GameFolderLockResult LockGameFolder(const std::string&) {
    return GameFolderLockResult::Unavailable;
}

void ReleaseGameFolderLock() {}

#endif
