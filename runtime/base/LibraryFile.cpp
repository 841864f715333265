#include "runtime/base/LibraryFile.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <set>

#include "Main/DxFile.h"
#include "platform/HostPath.h"
#include "runtime/base/RunningScript.h"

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

namespace {

// The file's first `limit` bytes (all of a shorter one), or, with `wholeOnly`, nothing of a file
// longer than `limit`. Memory that cannot be had fails the read.
bool Read(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit,
          bool wholeOnly, std::uint64_t* sizeOut) {
    bytes.clear();
    if (path.empty()) return false;
    const int handle = ZiDaz::OpenReadFileHandle(path.c_str(), 0);
    if (handle <= 0) return false;
    const std::int64_t size = ZiDaz::GetFileHandleSize(handle);
    if (sizeOut != nullptr) *sizeOut = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    bool ok = size >= 0;
    if (ok) {
        const auto length = static_cast<std::uint64_t>(size);
        const std::uint64_t want =
            wholeOnly && length > limit ? 0 : std::min<std::uint64_t>(length, limit);
        // A File handle reads at most INT_MAX bytes at a time; no file of a game comes near that.
        ok = want <= INT_MAX;
        try {
            if (ok) bytes.resize(static_cast<std::size_t>(want));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const int got = ZiDaz::ReadFileHandle(bytes.data() + done,
                                                  static_cast<int>(bytes.size() - done), handle);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        ok = ok && done == bytes.size();
    }
    NoteWhereRead(path, ZiDaz::IsFileHandleArchived(handle) == 1);
    ZiDaz::CloseFileHandle(handle);
    if (!ok) {
        bytes.clear();
        bytes.shrink_to_fit();
    }
    return ok;
}

}  // namespace

// Read, with the names looked up on the way (the archive probes of the open) counted toward the
// frame's budget, the file found or not.
bool CountedRead(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit,
                 bool wholeOnly, std::uint64_t* sizeOut) {
    const std::uint64_t entriesBefore = platform::FolderEntriesReadForNames();
    const bool read = Read(path, bytes, limit, wholeOnly, sizeOut);
    ChargeFolderEntries(platform::FolderEntriesReadForNames() - entriesBefore);
    return read;
}

bool ReadLibraryFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit,
                     std::uint64_t* size) {
    return CountedRead(path, bytes, limit, false, size);
}

bool ReadLibraryFileWithin(const std::string& path, std::vector<std::uint8_t>& bytes,
                           std::size_t wholeLimit, std::uint64_t& size) {
    return CountedRead(path, bytes, wholeLimit, true, &size);
}
