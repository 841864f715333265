// The part of ToolFiles.h that is the same on every system; ToolFilesPosix.cpp and
// ToolFilesWindows.cpp open, make and write.
#include "tools/common/ToolFiles.h"

#include <filesystem>

#include "tools/common/ToolFilesSide.h"

namespace velk::tools {

// A failed open and a moved-from object both hold a negative descriptor, so an open folder is
// closed once, by whichever object holds it last.
Folder::~Folder() {
    if (fd_ >= 0) CloseFolderDescriptor(fd_);
}

Folder& Folder::operator=(Folder&& other) noexcept {
    // Without this test, assigning a folder to itself would close the descriptor it goes on
    // holding.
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
    // Refused before Folder::Open runs, which would otherwise make the base folder for a path that
    // cannot be written.
    if (relative.empty() || rooted) {
        *why = "not a path inside the folder: " + relative;
        return false;
    }
    Folder folder = Folder::Open(base, true, why);
    std::size_t start = 0;
    // For "MapData/Map001.mps" the slash is at 7: the folder "MapData" is opened, start becomes 8
    // and "Map001.mps" is left as the file name. The child is opened before the assignment closes
    // its parent.
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', start)) {
        if (folder.fd() < 0) return false;
        folder = folder.Subfolder(relative.substr(start, slash - start), true, why);
        start = slash + 1;
    }
    if (folder.fd() < 0) return false;
    return WriteFileInFolder(folder, relative.substr(start), bytes, OnClash::Replace, why);
}

bool PlaceIsSameOrInside(const std::string& place, const Folder& outer) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path inner =
        fs::absolute(fs::path(place.empty() ? "." : place), error).lexically_normal();
    const fs::path container = fs::absolute(fs::path(outer.path()), error).lexically_normal();
    // With "/game" as the container, "/game/Data" gives "Data", "/game" itself gives "." and
    // "/other" gives "../other", so a leading ".." means outside.
    const fs::path relative = inner.lexically_relative(container);
    if (!relative.empty() && *relative.begin() != "..") return true;
    fs::path existing = inner;
    // The place may not be made yet, so this climbs to the nearest folder there is, stopping at
    // the root at the latest.
    while (!fs::is_directory(existing, error) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    const Folder nearest = Folder::Open(existing.string(), false, nullptr);
    return nearest.fd() >= 0 && IsSameOrInside(nearest, outer);
}

}  // namespace velk::tools
