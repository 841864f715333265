// The part of ToolFiles.h that is the same on every system; ToolFilesPosix.cpp and
// ToolFilesWindows.cpp open, make and write.
#include "tools/common/ToolFiles.h"

#include "tools/common/ToolFilesSide.h"

namespace velk::tools {

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) CloseFolderDescriptor(fd_);
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) CloseFolderDescriptor(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

bool WriteOutputFileBelow(const std::string& base, const std::string& relative,
                          const std::vector<std::uint8_t>& bytes, std::string* why) {
    std::string scratch;
    if (why == nullptr) why = &scratch;
#ifdef _WIN32
    const bool rooted = !relative.empty() && (relative[0] == '/' || relative[0] == '\\');
#else
    const bool rooted = !relative.empty() && relative[0] == '/';
#endif
    if (relative.empty() || rooted) {
        *why = "not a path inside the folder: " + relative;
        return false;
    }
    OutputFolder folder = OutputFolder::Open(base, true, why);
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', start)) {
        if (folder.fd() < 0) return false;
        folder = folder.Subfolder(relative.substr(start, slash - start), why);
        start = slash + 1;
    }
    if (folder.fd() < 0) return false;
    return WriteFileInFolder(folder, relative.substr(start), bytes, why);
}

}  // namespace velk::tools
