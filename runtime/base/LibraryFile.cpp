#include "runtime/base/LibraryFile.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <set>

#include "Main/DxFile.h"

namespace {

std::mutex& ArchivedReadsMutex() {
    static std::mutex mutex;
    return mutex;
}

// The paths whose last read came from inside an archive.
std::set<std::string>& ArchivedReads() {
    static std::set<std::string> paths;
    return paths;
}

void NoteWhereRead(const std::string& path, bool archived) {
    std::lock_guard lock(ArchivedReadsMutex());
    if (archived) {
        ArchivedReads().insert(path);
    } else {
        ArchivedReads().erase(path);
    }
}

}  // namespace

bool LibraryFileCameFromArchive(const std::string& path) {
    std::lock_guard lock(ArchivedReadsMutex());
    return ArchivedReads().count(path) != 0;
}

bool ReadLibraryFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit) {
    bytes.clear();
    if (path.empty()) return false;
    const int handle = ZiDaz::OpenReadFileHandle(path.c_str(), 0);
    if (handle <= 0) return false;
    const std::int64_t size = ZiDaz::GetFileSizeByPath(path.c_str());
    // A File handle reads at most INT_MAX bytes at a time; no file of a game comes near that.
    bool ok = size >= 0 && size <= INT_MAX;
    if (ok) {
        bytes.resize(std::min(static_cast<std::size_t>(size), limit));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int got = ZiDaz::ReadFileHandle(bytes.data() + done,
                                                  static_cast<int>(bytes.size() - done), handle);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        ok = done == bytes.size();
    }
    NoteWhereRead(path, ZiDaz::IsFileHandleArchived(handle) == 1);
    ZiDaz::CloseFileHandle(handle);
    if (!ok) bytes.clear();
    return ok;
}
