#include "platform/HostPath.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/Kernel32.h"

namespace platform {

namespace {

locale_t Utf8Locale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

char32_t FoldNameChar(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
    locale_t locale = Utf8Locale();
    if (locale == static_cast<locale_t>(nullptr)) return c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

namespace {

thread_local std::uint64_t tFolderEntriesRead = 0;

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The entry of folder `dir` whose name equals `name` ignoring case; the smallest such name when
// several differ only in case, so the choice does not depend on the folder's order. Returns how
// many entries match.
int FindIgnoringCase(const std::string& dir, const std::string& name, std::string& found) {
    DIR* stream = opendir(dir.empty() ? "." : dir.c_str());
    if (!stream) return 0;
    int matches = 0;
    while (dirent* entry = readdir(stream)) {
        ++tFolderEntriesRead;
        std::string_view candidate = entry->d_name;
        if (NamesEqualIgnoringCase(candidate, name) && (matches == 0 || candidate < found)) {
            found = candidate;
        }
        if (NamesEqualIgnoringCase(candidate, name)) ++matches;
    }
    closedir(stream);
    return matches;
}

}  // namespace

std::uint64_t FolderEntriesReadForNames() {
    return tFolderEntriesRead;
}

namespace {

std::mutex gHostFoldersLock;
std::vector<std::string> gHostFolders;  // each ends with "/"

// How many bytes at the start of `path` are a folder the host named: the longest added folder
// the path starts with, ending at a separator or at the path's end. 0 when none.
std::size_t HostFolderLength(std::string_view path) {
    std::lock_guard<std::mutex> hold(gHostFoldersLock);
    std::size_t longest = 0;
    for (const std::string& folder : gHostFolders) {
        const std::string_view bare(folder.data(), folder.size() - 1);
        if (path.substr(0, bare.size()) != bare) continue;
        if (path.size() > bare.size() && path[bare.size()] != '/' && path[bare.size()] != '\\')
            continue;
        longest = std::max(longest, bare.size());
    }
    return longest;
}

}  // namespace

void AddHostFolder(std::string_view folder) {
    std::string kept(folder);
    while (kept.size() > 1 && kept.back() == '/') kept.pop_back();
    // Only a full host path names a folder of the host; "/" alone holds nothing to keep.
    if (kept.size() < 2 || kept[0] != '/') return;
    kept += '/';
    std::lock_guard<std::mutex> hold(gHostFoldersLock);
    if (std::find(gHostFolders.begin(), gHostFolders.end(), kept) == gHostFolders.end())
        gHostFolders.push_back(kept);
}

void ForgetHostFolders() {
    std::lock_guard<std::mutex> hold(gHostFoldersLock);
    gHostFolders.clear();
}

namespace {

// `path` made whole against the current folder `current`, with "." and ".." taken as written
// ("a/../b" is "b" whatever "a" is): where the name says the file is, before any link is seen.
std::string LexicallyWhole(const std::string& path, const std::string& current) {
    const std::string joined = !path.empty() && path[0] == '/' ? path : current + "/" + path;
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= joined.size()) {
        std::size_t end = joined.find('/', at);
        if (end == std::string::npos) end = joined.size();
        const std::string_view part(joined.data() + at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string whole;
    for (std::string_view part : parts) {
        whole += '/';
        whole += part;
    }
    return whole.empty() ? "/" : whole;
}

bool StartsWithFolder(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

}  // namespace

bool OpenFileLeavesItsFolder(const std::string& path, int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0 || buffer[0] != '/') return false;
    const std::string actual(buffer, static_cast<std::size_t>(length));
    if (getcwd(buffer, sizeof buffer) == nullptr) return false;
    const std::string current = buffer;  // the system gives it without links
    const std::string spelt = LexicallyWhole(path, current);

    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> hold(gHostFoldersLock);
        for (const std::string& folder : gHostFolders)
            folders.push_back(folder.substr(0, folder.size() - 1));
    }
    if (current != "/") folders.push_back(current);
    bool named = false;
    for (const std::string& folder : folders) {
        if (!StartsWithFolder(spelt, folder)) continue;
        named = true;
        // The folder's own place: the host may have named it through a link.
        char* real = realpath(folder.c_str(), nullptr);
        if (real == nullptr) continue;
        const bool inside = StartsWithFolder(actual, real);
        std::free(real);
        if (inside) return false;
    }
    return named;
}

std::string ResolveHostPath(std::string_view path) {
    return ResolveHostPath(path, NameLookup::Loose);
}

std::string ResolveHostPath(std::string_view path, NameLookup lookup) {
    // The host's own folder keeps its backslashes; the game's names after it take them as
    // separators.
    const std::size_t hostPart = HostFolderLength(path);
    std::string spelt(path);
    std::replace(spelt.begin() + static_cast<std::ptrdiff_t>(hostPart), spelt.end(), '\\', '/');
    // "C:" or "C:/..." on a host without drives: the root (or the current folder for "C:x").
    if (hostPart == 0 && spelt.size() >= 2 && spelt[1] == ':' &&
        ((spelt[0] >= 'A' && spelt[0] <= 'Z') || (spelt[0] >= 'a' && spelt[0] <= 'z'))) {
        spelt.erase(0, 2);
    }
    if (spelt.empty() || Exists(spelt)) return spelt;

    std::string resolved = spelt[0] == '/' ? "/" : "";
    std::size_t start = 0;
    bool matching = true;  // once a folder is missing, everything under it is kept as spelt
    while (start < spelt.size()) {
        std::size_t end = spelt.find('/', start);
        if (end == std::string::npos) end = spelt.size();
        std::string component = spelt.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        if (!resolved.empty() && resolved.back() != '/') resolved += '/';
        const bool last = spelt.find_first_not_of('/', end) == std::string::npos;
        if (matching && component != "." && component != ".." && !Exists(resolved + component) &&
            !(last && lookup == NameLookup::Exact)) {
            std::string found;
            int matches = FindIgnoringCase(resolved, component, found);
            if (matches == 1 || (matches > 1 && !(last && lookup == NameLookup::Single))) {
                component = found;
            } else {
                matching = false;
            }
        }
        resolved += component;
    }
    if (spelt.back() == '/' && !resolved.empty() && resolved.back() != '/') resolved += '/';
    return resolved;
}

bool HostPathFromWide(LPCWSTR path, std::string& out, NameLookup lookup) {
    if (!path || !Utf16ToUtf8(path, out)) {
        kernel32::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    out = ResolveHostPath(out, lookup);
    return true;
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform
