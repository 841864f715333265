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

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HANDLE gFolderMutex = nullptr;

}  // namespace

// The lock is a named mutex of the session whose name is the folder's identity on its volume
// (the volume's serial number and the folder's file index), so that every spelling of the folder
// (another case, a short name, a path through a link) names the same lock. The system lets it go
// when the process ends, however it ends.
GameFolderLockResult LockGameFolder(const std::string& folder) {
    if (gFolderMutex != nullptr) return GameFolderLockResult::Held;
    const std::string utf8 = folder.empty() ? std::string(".") : folder;
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0) return GameFolderLockResult::Unavailable;
    std::u16string path(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        reinterpret_cast<LPWSTR>(path.data()), units);
    const HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GameFolderLockResult::Unavailable;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known) return GameFolderLockResult::Unavailable;
    char name[80];
    std::snprintf(name, sizeof name, "Local\\VELK game folder %08lX %08lX%08lX",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    const std::u16string wideName(name, name + std::char_traits<char>::length(name));
    // Not inherited: a program the player starts does not hold the game's folder.
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(wideName.c_str()));
    if (mutex == nullptr) return GameFolderLockResult::Unavailable;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return GameFolderLockResult::InUse;
    }
    gFolderMutex = mutex;
    return GameFolderLockResult::Held;
}

void ReleaseGameFolderLock() {
    if (gFolderMutex == nullptr) return;
    CloseHandle(gFolderMutex);
    gFolderMutex = nullptr;
}

// Windows lists no holder of the lock.
int GameFolderLockHolder(const std::string&) {
    return 0;
}

#endif
