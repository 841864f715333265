// The Windows side of ToolFiles.h: a folder is a folder handle (in a C-library descriptor) kept
// with its path; names inside it are made and checked by path, and a link at a name (any reparse
// point) is looked at itself, never followed.
#ifdef _WIN32

#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <random>

#include "tools/common/ToolFiles.h"
#include "tools/common/ToolFilesSide.h"

namespace velk::tools {

namespace {

// Turns the tools' UTF-8 strings into UTF-16. Going through `std::u8string` makes the path library
// read the bytes as UTF-8; a plain `std::string` would be read in the system's code page and
// garble names outside ASCII.
std::u16string Wide(const std::string& text) {
    const std::u8string utf8(text.begin(), text.end());
    return std::filesystem::path(utf8).u16string();
}

std::string Narrow(const std::u16string& text) {
    const std::u8string utf8 = std::filesystem::path(text).u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Only borrows the characters: `wchar_t` has 16 bits on Windows, so the cast changes no data. The
// string must outlive the call that uses the pointer; in `W(Wide(x))` the temporary lasts to the
// end of the full expression, so don't store the result.
LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// Reads the thread's last error, so call it straight after the failing system call, before another
// one can overwrite the code.
std::string Reason(const std::string& what) {
    return what + ": system error " + std::to_string(GetLastError());
}

// Keeps a name to a single step inside its folder, since paths here are built by joining strings.
// Separators would reach elsewhere ("a/b", "..\\x"), and a colon would name a drive or a file's
// alternate data stream ("c:x").
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

// The handle still belongs to the descriptor, so callers must not close it.
HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The folder at `path`, without following a link in its own place when `noFollow`; -1 when it
// is not a folder.
int OpenFolder(const std::string& path, bool noFollow) {
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS. The wide sharing mode lets others go on
    // using, renaming or deleting the folder while the handle is held.
    const HANDLE handle = CreateFileW(
        W(Wide(path)), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info{};
    // CreateFileW opens plain files too, and with `noFollow` it opens a link itself, so the
    // attributes of the opened handle decide. Asking the handle instead of the path means the
    // answer is about the very object that was opened.
    if (!GetFileInformationByHandle(handle, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (noFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        // Set after CloseHandle so that nothing overwrites it; `Subfolder` tests for this code to
        // choose its message.
        SetLastError(ERROR_DIRECTORY);
        return -1;
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both. On
    // failure ownership stays here, so the handle is closed by hand.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

// The full path the system gives an open folder, in lower case for comparing; empty when it
// cannot tell.
std::u16string FinalPathOf(const Folder& folder) {
    if (folder.fd() < 0) return {};
    wchar_t buffer[32768];
    const DWORD length = GetFinalPathNameByHandleW(HandleOf(folder.fd()), buffer,
                                                   sizeof buffer / sizeof buffer[0], 0);
    // A buffer that is too small is reported by returning the length needed, not zero, so both
    // cases count as unknown.
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return {};
    std::u16string path(reinterpret_cast<const char16_t*>(buffer), length);
    // Folding the case and dropping the trailing backslash make a plain prefix test possible. A
    // drive root such as "\\?\C:\" becomes "\\?\c:", with no separator at its end, like other
    // folders.
    for (char16_t& c : path) c = static_cast<char16_t>(std::towlower(c));
    while (path.size() > 1 && path.back() == u'\\') path.pop_back();
    return path;
}

}  // namespace

// `_close` also closes the Windows handle that `_open_osfhandle` tied to the descriptor, so no
// CloseHandle may follow.
void CloseFolderDescriptor(int fd) {
    _close(fd);
}

// An empty path means the current folder, which is what `WriteOutputFile` passes for a bare file
// name. Links along this path are followed, unlike in `Subfolder`. Failure shows as a negative
// `fd()` in the returned folder.
Folder Folder::Open(const std::string& path, bool make, std::string* why) {
    const std::string shown = path.empty() ? "." : path;
    std::error_code error;
    // The error is dropped on purpose: whether the folder can be used is decided by the open that
    // follows.
    if (make) std::filesystem::create_directories(std::filesystem::path(Wide(shown)), error);
    const int fd = OpenFolder(shown, false);
    if (fd < 0 && why != nullptr) *why = Reason("cannot open the folder " + shown);
    return Folder(fd, shown);
}

Folder Folder::Subfolder(const std::string& name, bool make, std::string* why) const {
    const std::string shown = path_ + "/" + name;
    if (!IsPlainName(name)) {
        if (why != nullptr) *why = "not a folder name inside " + path_ + ": " + name;
        return Folder(-1, shown);
    }
    // An existing name is no failure here, whatever it is; the open below then rejects a file or a
    // link.
    if (make && !CreateDirectoryW(W(Wide(shown)), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        if (why != nullptr) *why = Reason("cannot make the folder " + shown);
        return Folder(-1, shown);
    }
    const int fd = OpenFolder(shown, true);
    if (fd < 0 && why != nullptr) {
        *why = GetLastError() == ERROR_DIRECTORY
                   ? "a symbolic link or a file is in the way of the folder " + shown
                   : Reason("cannot open the folder " + shown);
    }
    return Folder(fd, shown);
}

// CreateDirectoryW refuses a name that exists, so success means this call made the folder.
// `Subfolder` then opens it without making it, and still refuses a link that took its place in
// between.
Folder Folder::NewSubfolder(const std::string& name, std::string* why) const {
    const std::string shown = path_ + "/" + name;
    if (!IsPlainName(name) || !CreateDirectoryW(W(Wide(shown)), nullptr)) {
        if (why != nullptr) *why = Reason("cannot make the folder " + shown);
        return Folder(-1, shown);
    }
    return Subfolder(name, false, why);
}

// Writes all bytes to a temporary file in the same folder and then moves it to the wanted name.
// Until that move the target is untouched, so a failed write leaves an existing file as it was. On
// the failures after its creation, the temporary file is deleted.
bool WriteFileInFolder(const Folder& folder, const std::string& name,
                       const std::vector<std::uint8_t>& bytes, OnClash onClash, std::string* why) {
    // Gives the messages somewhere to go, so the code below can assign `*why` without testing it
    // each time.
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
    const std::u16string target = Wide(folder.path() + "/" + name);
    // Looks at the name itself, so a link is reported as a link even when its target is gone.
    const DWORD attributes = GetFileAttributesW(W(target));
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (onClash == OnClash::Refuse) {
            *why = taken;
            return false;
        }
        // Even when replacing is allowed, only a plain file may be replaced, not a link or a
        // folder.
        if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
            *why = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "a symbolic link is in the way"
                                                               : "something is in the way";
            return false;
        }
    }
    // A fresh name beside the file, made by us alone.
    std::random_device entropy;
    std::u16string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Only a clash of names is worth another random number; another error, such as a denied
    // access, would repeat and ends the loop at once.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = Wide(folder.path() + "/." + name.substr(0, 200) + "." +
                         std::to_string(GetCurrentProcessId()) + "." +
                         std::to_string(entropy() % 1000000) + ".tmp");
        // CREATE_NEW fails if the name exists, so an existing file is never opened or cut short.
        // Sharing mode 0 keeps others from opening the file until it is closed.
        file = CreateFileW(W(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        *why = Reason("cannot make a temporary file");
        return false;
    }
    bool written = true;
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes three writes if each is complete. Requiring `put > 0` stops a write that makes no
    // progress from looping forever. With no bytes the loop is skipped and the file is empty.
    for (std::size_t done = 0; written && done < bytes.size();) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
        written = WriteFile(file, bytes.data() + done, want, &put, nullptr) && put > 0;
        done += put;
    }
    // CloseHandle comes first in the condition so that it runs even after a failed write; an open
    // file with no sharing could not be deleted.
    if (!CloseHandle(file) || !written) {
        *why = Reason("cannot write");
        DeleteFileW(W(temporary));
        return false;
    }
    // The move replaces a file (or a link that appeared meanwhile) at the name itself; without
    // replacing, whatever appeared meanwhile stays.
    if (!MoveFileExW(W(temporary), W(target),
                     onClash == OnClash::Replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        // An "exists" error here means that something took the name after the check above, so the
        // caller gets the same message as from that check.
        const DWORD error = GetLastError();
        *why = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                   ? taken
                   : Reason("cannot put the file in place");
        DeleteFileW(W(temporary));
        return false;
    }
    return true;
}

// Splits the path and makes missing parent folders: "gen/packs/a.cpp" becomes folder "gen/packs"
// and name "a.cpp". A path ending in a slash has an empty file name, which `WriteFileInFolder`
// refuses.
bool WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     std::string* why) {
    const std::filesystem::path full(Wide(path));
    std::string scratch;
    if (why == nullptr) why = &scratch;
    const Folder folder = Folder::Open(Narrow(full.parent_path().u16string()), true, why);
    if (folder.fd() < 0) return false;
    return WriteFileInFolder(folder, Narrow(full.filename().u16string()), bytes, OnClash::Replace,
                             why);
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
    // Opens a link itself instead of its target. The checks below then use this same handle, so
    // they hold for the file that is read even if the name changes meanwhile.
    const HANDLE file = CreateFileW(W(Wide(shown)), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = Reason("cannot read " + shown);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(file, &info) != FALSE;
    if (!ok) {
        *why = Reason("cannot read " + shown);
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        *why = shown + " is a symbolic link";
        ok = false;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
               GetFileType(file) != FILE_TYPE_DISK) {
        *why = shown + " is no regular file";
        ok = false;
    } else if (info.nNumberOfLinks > 1) {
        *why = shown + " is a hard link (a second name of a file that may lie anywhere)";
        ok = false;
    }
    // A failure before this point leaves the caller's bytes alone; a read error later leaves the
    // part read so far. Use the bytes only when the result is true.
    bytes.clear();
    std::uint8_t piece[65536];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
            *why = Reason("cannot read " + shown);
            ok = false;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        bytes.insert(bytes.end(), piece, piece + got);
    }
    CloseHandle(file);
    return ok;
}

bool ListFolder(const Folder& folder, std::vector<FolderEntry>& entries, std::string* why) {
    entries.clear();
    WIN32_FIND_DATAW found{};
    const HANDLE search = folder.fd() < 0 ? INVALID_HANDLE_VALUE
                                          : FindFirstFileW(W(Wide(folder.path() + "/*")), &found);
    if (search == INVALID_HANDLE_VALUE) {
        if (why != nullptr) *why = Reason("cannot list the folder " + folder.path());
        return false;
    }
    do {
        const std::string name = Narrow(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        // The link test must come first: a junction carries both the reparse and the directory
        // attribute, and calling it a folder would send `RemoveFolderTree` into its target.
        entry.kind =
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FolderEntry::Kind::Link
            : (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? FolderEntry::Kind::Folder
                                                                    : FolderEntry::Kind::File;
        // Joins two 32-bit halves: high 1 and low 5 give 4,294,967,301 bytes.
        entry.size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
        // A FILETIME counts 100-nanosecond steps from the start of 1601 in UTC, so it is not a
        // Unix time.
        entry.modified =
            static_cast<std::int64_t>((std::uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                                      found.ftLastWriteTime.dwLowDateTime);
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Sorting by the names' bytes makes the order independent of the file system.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

// Volume serial number and file index identify a folder however its path is spelled. A folder that
// is not open equals nothing, not even itself.
bool IsSameFolder(const Folder& a, const Folder& b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return a.fd() >= 0 && b.fd() >= 0 && GetFileInformationByHandle(HandleOf(a.fd()), &first) &&
           GetFileInformationByHandle(HandleOf(b.fd()), &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

bool IsSameOrInside(const Folder& inner, const Folder& outer) {
    if (IsSameFolder(inner, outer)) return true;
    const std::u16string in = FinalPathOf(inner), out = FinalPathOf(outer);
    // The backslash after the prefix keeps siblings apart: "c:\out2" starts with "c:\out" but has
    // '2' at that place, while "c:\out\a" passes. An unknown path gives false.
    return !in.empty() && !out.empty() && in.size() > out.size() &&
           in.compare(0, out.size(), out) == 0 && in[out.size()] == u'\\';
}

// Failures inside the tree are not reported one by one: whatever remains makes the last
// RemoveDirectoryW fail, as it removes only empty folders. If `name` is itself a link to a folder,
// `Subfolder` refuses to open it, nothing in its target is touched, and that last call removes the
// link.
bool RemoveFolderTree(const Folder& folder, const std::string& name) {
    if (folder.fd() < 0 || !IsPlainName(name)) return false;
    const std::string path = folder.path() + "/" + name;
    {
        // Lives in its own block so that it is gone before the folder is removed; Windows keeps a
        // deleted folder until its last handle is closed.
        const Folder inside = folder.Subfolder(name, false, nullptr);
        std::vector<FolderEntry> entries;
        if (inside.fd() >= 0 && ListFolder(inside, entries, nullptr)) {
            for (const FolderEntry& entry : entries) {
                const std::u16string at = Wide(path + "/" + entry.name);
                if (entry.kind == FolderEntry::Kind::Folder) {
                    RemoveFolderTree(inside, entry.name);
                } else if (!DeleteFileW(W(at))) {
                    // A link to a folder (a junction) is removed as a folder, itself alone.
                    RemoveDirectoryW(W(at));
                }
            }
        }
    }
    return RemoveDirectoryW(W(Wide(path))) != FALSE;
}

}  // namespace velk::tools

#endif  // _WIN32
