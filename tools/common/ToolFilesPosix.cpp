// The POSIX side of ToolFiles.h; what both sides share is ToolFiles.cpp.
#ifndef _WIN32

#include "tools/common/ToolFiles.h"
#include "tools/common/ToolFilesSide.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace velk::tools {

namespace {

std::string Reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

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

}  // namespace

void CloseFolderDescriptor(int fd) {
    close(fd);
}

OutputFolder OutputFolder::Open(const std::string& path, bool make, std::string* why) {
    const std::string shown = path.empty() ? "." : path;
    std::error_code error;
    if (make) std::filesystem::create_directories(shown, error);
    const int fd = open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && why != nullptr) *why = Reason(("cannot open the folder " + shown).c_str());
    return OutputFolder(fd, shown);
}

OutputFolder OutputFolder::Subfolder(const std::string& name, std::string* why) const {
    const std::string shown = path_ + "/" + name;
    if (!IsPlainName(name)) {
        if (why != nullptr) *why = "not a folder name inside " + path_ + ": " + name;
        return OutputFolder(-1, shown);
    }
    if (mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
        if (why != nullptr) *why = Reason(("cannot make the folder " + shown).c_str());
        return OutputFolder(-1, shown);
    }
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && why != nullptr) {
        *why = errno == ELOOP || errno == ENOTDIR
                   ? "a symbolic link or a file is in the way of the folder " + shown
                   : Reason(("cannot open the folder " + shown).c_str());
    }
    return OutputFolder(fd, shown);
}

bool WriteFileInFolder(const OutputFolder& folder, const std::string& name,
                       const std::vector<std::uint8_t>& bytes, std::string* why) {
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
    struct stat info;
    if (fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(info.st_mode)) {
        *why = S_ISLNK(info.st_mode) ? "a symbolic link is in the way" : "something is in the way";
        return false;
    }
    // A fresh name beside the file, made by us alone.
    std::random_device entropy;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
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
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        errno = written ? errno : writeError;
        *why = Reason("cannot write");
        unlinkat(folder.fd(), temporary.c_str(), 0);
        return false;
    }
    // The rename replaces a file (or a link that appeared meanwhile) at the name itself and never
    // follows a link there.
    if (renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
        *why = Reason("cannot put the file in place");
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
    const OutputFolder folder = OutputFolder::Open(full.parent_path().string(), true, why);
    if (folder.fd() < 0) return false;
    return WriteFileInFolder(folder, full.filename().string(), bytes, why);
}

}  // namespace velk::tools

#endif  // !_WIN32
