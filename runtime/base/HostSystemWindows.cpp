// The Windows side of HostSystem.h. Paths go to the wide entry points; the folder-relative
// operations open names below a folder handle with NtCreateFile (the root-directory form of its
// object attributes), always with FILE_OPEN_REPARSE_POINT, so that a symbolic link, a junction or
// any other reparse point is looked at itself and never followed. Handles are wrapped in the C
// library's descriptors so that the callers keep their int descriptors.
#ifdef _WIN32

#include <windows.h>
#include <winternl.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/base/HostSystem.h"
#include "runtime/base/WindowsCommandLine.h"

namespace {

// UTF-8 <-> UTF-16 through the system (the runtime's text is UTF-8; the system's wide text the
// same 16-bit units as char16_t).
std::u16string Wide(const std::string& text) {
    if (text.empty()) return {};
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(std::max(units, 0)), u'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                            reinterpret_cast<LPWSTR>(out.data()), units);
    }
    return out;
}

std::string Utf8(const char16_t* text, std::size_t length) {
    if (length == 0) return {};
    const LPCWSTR wide = reinterpret_cast<LPCWSTR>(text);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), bytes, nullptr,
                            nullptr);
    }
    return out;
}

LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

}  // namespace

namespace host {

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // Nothing is written through a link (any reparse point) in the file's own place. Named pipes
    // and devices live in no folder here, but a device name ("CON", "NUL") is refused all the same.
    // A file with other names (hard links) is refused as well, asked of the open file; for "w"
    // it is opened without cutting first ("a"), and cut only once it is known to have one name.
    // Written from its start on, an emptied file opened to append takes the bytes as "w" would.
    const bool writing = mode[0] == 'w' || mode[0] == 'a';
    if (writing && at::KindOf(at::kCurrentFolder, path) == at::Kind::Link) return nullptr;
    std::string opening = mode;
    if (mode[0] == 'w') opening[0] = 'a';
    std::FILE* file = _wfopen(W(Wide(path)), W(Wide(opening)));
    if (file == nullptr) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        info.nNumberOfLinks > 1 || (mode[0] == 'w' && _chsize_s(_fileno(file), 0) != 0)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(W(Wide(path))) != FALSE;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return MoveFileExW(W(Wide(from)), W(Wide(to)),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool MakeFolder(const std::string& path) {
    return CreateDirectoryW(W(Wide(path)), nullptr) != FALSE ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

bool ChangeFolder(const std::string& path) {
    return SetCurrentDirectoryW(W(Wide(path))) != FALSE;
}

std::string CurrentFolder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::u16string folder(size, u'\0');
    const DWORD length = GetCurrentDirectoryW(size, reinterpret_cast<LPWSTR>(folder.data()));
    if (length == 0 || length >= size) return {};
    folder.resize(length);
    // "C:\" keeps its separator: without it the name means the drive's current folder.
    if (folder.size() > 3 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    return Utf8(folder.data(), folder.size());
}

std::int64_t FreeBytes(const std::string& folder) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(W(Wide(folder.empty() ? "." : folder)), &available, nullptr,
                             nullptr)) {
        return -1;
    }
    return static_cast<std::int64_t>(std::min<ULONGLONG>(available.QuadPart, INT64_MAX));
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::string pattern = folder.empty() ? "." : folder;
    if (pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW(W(Wide(pattern)), &data);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const auto* name = reinterpret_cast<const char16_t*>(data.cFileName);
        const std::string text = Utf8(name, std::char_traits<char16_t>::length(name));
        if (text != "." && text != "..") names.push_back(text);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return names;
}

bool UtcTime(std::time_t when, std::tm& out) {
    return gmtime_s(&out, &when) == 0;
}

bool LocalTime(std::time_t when, std::tm& out) {
    return localtime_s(&out, &when) == 0;
}

std::string SystemLanguageName() {
    char name[128] = {};
    // LOCALE_SYSTEM_DEFAULT, LOCALE_SENGLANGUAGE.
    if (GetLocaleInfoA(0x800, 0x1001, name, sizeof name) <= 0) return {};
    return name;
}

int DesktopColorDepth() {
    const HDC screen = GetDC(nullptr);
    if (!screen) return 32;
    const int depth = GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return depth;
}

bool HasXAudio2Output() {
    return true;
}

std::string ExecutablePath() {
    const std::u16string path = WholeModulePath([](char16_t* buffer, std::uint32_t size) {
        return static_cast<std::uint32_t>(
            GetModuleFileNameW(nullptr, reinterpret_cast<LPWSTR>(buffer), size));
    });
    return path.empty() ? std::string() : Utf8(path.data(), path.size());
}

void StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
    // Read back by the started program's own split (SplitWindowsCommandLine): a path with blanks
    // or quotes stays one argument.
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::u16string line = Wide(JoinWindowsCommandLine(all));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(W(Wide(program)), reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr,
                       FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

}  // namespace host

namespace host::at {

namespace {
void SleepBetweenTries(int failedTries);
}  // namespace

void (*BusyFileWait)(int failedTries) = &SleepBetweenTries;

namespace {

// The NTSTATUS values the walk tells apart.
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kNotSameDevice = static_cast<NTSTATUS>(0xC00000D4);
// Another handle holds the file without sharing what was asked for.
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
// What a replacement of a file that another program holds open meets.
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
// STATUS_REPARSE_POINT_ENCOUNTERED: the name led somewhere else than below its folder.
constexpr NTSTATUS kLinkMet = static_cast<NTSTATUS>(0xC000050B);

// NtCreateFile's dispositions and options (ntifs).
constexpr ULONG kOpen = 1;    // FILE_OPEN
constexpr ULONG kCreate = 2;  // FILE_CREATE
constexpr ULONG kDirectoryFile = 0x00000001;
constexpr ULONG kSynchronousIo = 0x00000020;
constexpr ULONG kNonDirectoryFile = 0x00000040;
constexpr ULONG kOpenReparsePoint = 0x00200000;

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

void SleepBetweenTries(int) {
    Sleep(kBusyFileWaitMilliseconds);
}

// Runs `attempt` until it gives a status other than those `busy` calls a held file's, at most
// kBusyFileTries times.
template <typename Attempt, typename Busy>
NTSTATUS TryWhileHeld(Attempt attempt, Busy busy) {
    NTSTATUS status = attempt();
    for (int failed = 1; failed < kBusyFileTries && busy(status); ++failed) {
        BusyFileWait(failed);
        status = attempt();
    }
    return status;
}

bool Missing(NTSTATUS status) {
    return status == kNameNotFound || status == kPathNotFound || status == kNameInvalid;
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Wraps a handle in a descriptor (the descriptor owns it from here on); -1 on failure.
int Wrap(HANDLE handle, bool readOnly, bool append = false) {
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                        _O_BINARY | (readOnly ? _O_RDONLY : 0) | (append ? _O_APPEND : 0));
    if (fd < 0) CloseHandle(handle);
    return fd;
}

DWORD AttributesOf(HANDLE handle, std::uint32_t* names = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return INVALID_FILE_ATTRIBUTES;
    if (names) *names = info.nNumberOfLinks;
    return info.dwFileAttributes;
}

bool IsReparsePoint(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The system's final path of each folder descriptor open here, once known: each name opened
// below a folder is checked against its folder's place, and asking the system for a path is a
// round trip (under Wine, to its server), several per name, which made a script reading
// thousands of files freeze its game for seconds. A folder opened by the walk has its place from
// its own check; the others take theirs on first use. Kept with the handle the descriptor wrapped,
// and forgotten when the descriptor is closed. A folder moved while open keeps its old place here:
// the names below it then no longer match, and are refused rather than passed.
class FolderPlaces {
  public:
    static FolderPlaces& Get() {
        static FolderPlaces places;
        return places;
    }
    std::u16string Find(int fd, HANDLE handle) {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto known = places_.find(fd);
        if (known == places_.end() || known->second.first != handle) return {};
        return known->second.second;
    }
    void Note(int fd, HANDLE handle, std::u16string place) {
        if (fd < 0 || place.empty()) return;
        const std::lock_guard<std::mutex> hold(lock_);
        places_[fd] = {handle, std::move(place)};
    }
    void Forget(int fd) {
        const std::lock_guard<std::mutex> hold(lock_);
        places_.erase(fd);
    }

  private:
    std::mutex lock_;
    std::unordered_map<int, std::pair<HANDLE, std::u16string>> places_;
};

// Where a name is opened: a folder handle and one name in it. For the current folder the name may
// be a whole path: its folder part is opened as named, which is what a path means there.
class Place {
  public:
    Place(int folder, const std::string& name) {
        std::u16string wide = Wide(name);
        std::replace(wide.begin(), wide.end(), u'/', u'\\');
        if (folder != kCurrentFolder) {
            folder_ = HandleOf(folder);
            descriptor_ = folder;
            // "." is the folder itself: the system takes no "." below a folder handle, but an
            // empty name there opens that folder again.
            self_ = wide == u".";
            leaf_ = self_ ? std::u16string() : std::move(wide);
            return;
        }
        const std::size_t cut = wide.find_last_of(u'\\');
        std::u16string parent =
            cut == std::u16string::npos ? u"." : wide.substr(0, cut == 0 ? 1 : cut);
        if (parent.size() == 2 && parent[1] == u':') parent += u'\\';
        leaf_ = cut == std::u16string::npos ? wide : wide.substr(cut + 1);
        folder_ = CreateFileW(W(parent), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        owned_ = folder_ != INVALID_HANDLE_VALUE;
    }
    ~Place() {
        if (owned_) CloseHandle(folder_);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    bool Valid() const {
        return folder_ != nullptr && folder_ != INVALID_HANDLE_VALUE && (self_ || !leaf_.empty());
    }
    HANDLE Folder() const { return folder_; }
    const std::u16string& Leaf() const { return leaf_; }

    // Opens the name; `place` (when given) receives the final path of what was opened, checked to
    // be the folder's own and the name, or is left empty when the system did not say it.
    NTSTATUS Open(ACCESS_MASK access, ULONG disposition, ULONG options, HANDLE& out,
                  std::u16string* place = nullptr) const {
        out = nullptr;
        if (!Valid()) return kPathNotFound;
        UNICODE_STRING name;
        name.Buffer = reinterpret_cast<PWSTR>(const_cast<char16_t*>(leaf_.data()));
        name.Length = static_cast<USHORT>(std::min<std::size_t>(leaf_.size() * 2, 0xFFFE));
        name.MaximumLength = name.Length;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, folder_, nullptr);
        IO_STATUS_BLOCK io{};
        const NTSTATUS status = TryWhileHeld(
            [&] {
                return NtCreateFile(&out, access | SYNCHRONIZE, &attributes, &io, nullptr,
                                    FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                                    options | kOpenReparsePoint | kSynchronousIo, nullptr, 0);
            },
            [](NTSTATUS status) { return status == kSharingViolation; });
        if (status < 0) {
            out = nullptr;
            return status;
        }
        if (!self_ && !LiesBelowFolder(out, place)) {
            CloseHandle(out);
            out = nullptr;
            return kLinkMet;
        }
        return status;
    }

  private:
    // Whether what was opened is the entry of that name in the folder. The reparse-point option
    // opens a link itself where the system knows links as reparse points; Wine does not: it
    // follows the host's symbolic links like any name, and its handle then stands where the link
    // leads. The system's own final path of each tells: the entry's must be the folder's and its
    // name (in any case, as the name was looked up).
    bool LiesBelowFolder(HANDLE opened, std::u16string* place) const {
        std::u16string entry = FinalPath(opened);
        std::u16string folder;
        if (!entry.empty()) {
            folder = FolderPlaces::Get().Find(descriptor_, folder_);
            if (folder.empty()) {
                folder = FinalPath(folder_);
                FolderPlaces::Get().Note(descriptor_, folder_, folder);
            }
        }
        const bool finalPaths = !folder.empty() && !entry.empty();
        if (!finalPaths) {
            // Wine's final path stops at 260 characters; the object names it is made from, links
            // resolved alike, have no such limit (in the system's own form, the same for both).
            folder = ObjectName(folder_);
            entry = ObjectName(opened);
        }
        if (folder.empty() || entry.empty()) return false;
        std::size_t length = folder.size();
        if (folder.back() == u'\\') --length;  // a drive's root
        if (entry.size() <= length + 1 || entry[length] != u'\\') return false;
        const auto same = [](const char16_t* a, const char16_t* b, std::size_t n) {
            return CompareStringOrdinal(reinterpret_cast<LPCWCH>(a), static_cast<int>(n),
                                        reinterpret_cast<LPCWCH>(b), static_cast<int>(n),
                                        TRUE) == CSTR_EQUAL;
        };
        if (!same(entry.data(), folder.data(), length)) return false;
        const std::size_t named = entry.size() - length - 1;
        if (std::char_traits<char16_t>::find(entry.data() + length + 1, named, u'\\') != nullptr)
            return false;
        const bool below =
            (named == leaf_.size() && same(entry.data() + length + 1, leaf_.data(), named)) ||
            // A short (8.3) name stands for its long one in the same folder: the final path
            // gives the long one, and no link is on the way.
            leaf_.find(u'~') != std::u16string::npos;
        // Only a final path is kept: an object name is another form than the folders' places.
        if (below && place && finalPaths) *place = std::move(entry);
        return below;
    }

    // The system's path of an open handle (with its drive letter: under Wine the device form
    // takes several times longer).
    static std::u16string FinalPath(HANDLE handle) {
        std::u16string path(512, u'\0');
        for (;;) {
            const DWORD length = GetFinalPathNameByHandleW(
                handle, reinterpret_cast<LPWSTR>(path.data()), static_cast<DWORD>(path.size()), 0);
            if (length == 0) return {};
            if (length < path.size()) {
                path.resize(length);
                return path;
            }
            path.resize(length + 1);
        }
    }

    static std::u16string ObjectName(HANDLE handle) {
        // A name of at most 32,767 units after the counted string that holds it.
        std::vector<std::uint64_t> buffer(8 + 65536 / 8);
        ULONG written = 0;
        if (NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                          static_cast<ULONG>(buffer.size() * 8), &written) < 0)
            return {};
        const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
        return std::u16string(reinterpret_cast<const char16_t*>(name->Buffer), name->Length / 2);
    }

    HANDLE folder_ = nullptr;
    int descriptor_ = -1;
    bool owned_ = false;
    bool self_ = false;
    std::u16string leaf_;
};

// The disposition record's layout (FILE_DISPOSITION_INFO), declared here so as not to depend on
// which SDK headers name it.
struct DispositionInfo {
    BOOLEAN deleteFile;
};

}  // namespace

Kind KindOf(int folder, const std::string& name, std::uint32_t* names) {
    if (names) *names = 1;
    const Place place(folder, name);
    HANDLE handle;
    const NTSTATUS status = place.Open(FILE_READ_ATTRIBUTES, kOpen, 0, handle);
    if (status == kLinkMet) return Kind::Link;
    if (status < 0) return Missing(status) ? Kind::Missing : Kind::Unknown;
    std::uint32_t count = 1;
    const DWORD attributes = AttributesOf(handle, &count);
    CloseHandle(handle);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Unknown;
    if (IsReparsePoint(attributes)) return Kind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
    if (names) *names = count;
    return Kind::File;
}

bool Names(int folder, std::vector<std::string>& names) {
    names.clear();
    const HANDLE handle = folder == kCurrentFolder ? nullptr : HandleOf(folder);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    alignas(8) unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(handle, kind, buffer, sizeof buffer)) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        kind = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const std::string name =
                Utf8(reinterpret_cast<const char16_t*>(entry->FileName), entry->FileNameLength / 2);
            if (name != "." && name != "..") names.push_back(name);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

int OpenFolderPath(const std::string& path, bool noFollow) {
    const HANDLE handle = CreateFileW(
        W(Wide(path.empty() ? "." : path)), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const DWORD attributes = AttributesOf(handle);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (noFollow && IsReparsePoint(attributes))) {
        CloseHandle(handle);
        return -1;
    }
    return Wrap(handle, true);
}

int OpenChildFolder(int folder, const std::string& name, Opened& how) {
    const Place place(folder, name);
    HANDLE handle;
    std::u16string where;
    const NTSTATUS status = place.Open(kFolderAccess, kOpen, kDirectoryFile, handle, &where);
    if (status < 0) {
        how = status == kLinkMet                            ? Opened::Link
              : Missing(status) || status == kNotADirectory ? Opened::Missing
                                                            : Opened::Failed;
        return -1;
    }
    if (IsReparsePoint(AttributesOf(handle))) {
        CloseHandle(handle);
        how = Opened::Link;
        return -1;
    }
    how = Opened::Done;
    const int fd = Wrap(handle, true);
    // Its place was just checked: the next name below it is checked against it unasked.
    if (fd >= 0) FolderPlaces::Get().Note(fd, handle, std::move(where));
    return fd;
}

int Duplicate(int folder) {
    const HANDLE process = GetCurrentProcess();
    HANDLE copy = nullptr;
    if (folder == kCurrentFolder) return OpenFolderPath(".", false);
    if (!DuplicateHandle(process, HandleOf(folder), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return -1;
    }
    const int fd = Wrap(copy, true);
    if (fd >= 0)
        FolderPlaces::Get().Note(fd, copy, FolderPlaces::Get().Find(folder, HandleOf(folder)));
    return fd;
}

int OpenFile(int folder, const std::string& name, FileMode mode, Opened& how) {
    const Place place(folder, name);
    // A link in the file's place is refused before anything is written.
    if (mode != FileMode::CreateNew) {
        const Kind kind = KindOf(folder, name);
        if (kind == Kind::Link) {
            how = Opened::Link;
            return -1;
        }
    }
    HANDLE handle;
    const bool reading = mode == FileMode::Read;
    const ACCESS_MASK access = reading ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    NTSTATUS status = place.Open(access, mode == FileMode::CreateNew ? kCreate : kOpen,
                                 kNonDirectoryFile, handle);
    if (mode == FileMode::Append && Missing(status)) {
        // Made only where no name is: under Wine a host's link that leads nowhere looks missing,
        // and an open that may create would make the file where it leads, outside the folder. A
        // creation that must be new refuses any name in place, that link too.
        status = place.Open(access, kCreate, kNonDirectoryFile, handle);
        if (status == kNameCollision) {
            // Made by another since the look, or the link that leads nowhere.
            status = place.Open(access, kOpen, kNonDirectoryFile, handle);
            if (Missing(status)) status = kLinkMet;
        }
    }
    if (status < 0) {
        how = status == kLinkMet                   ? Opened::Link
              : status == kNameCollision           ? Opened::Exists
              : Missing(status)                    ? Opened::Missing
              : status == kIsADirectory && reading ? Opened::Missing
                                                   : Opened::Failed;
        return -1;
    }
    std::uint32_t names = 1;
    const DWORD attributes = AttributesOf(handle, &names);
    if (IsReparsePoint(attributes)) {
        // Replaced by a link since the look: the link itself was opened, nothing behind it.
        CloseHandle(handle);
        how = Opened::Link;
        return -1;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        how = Opened::NotFile;
        return -1;
    }
    // The open file itself is asked: a name swapped since the look-up cannot hide another name
    // of the file that is open.
    if (names > 1) {
        CloseHandle(handle);
        how = Opened::Linked;
        return -1;
    }
    how = Opened::Done;
    return Wrap(handle, reading, mode == FileMode::Append);
}

bool MakeFolderAt(int folder, const std::string& name) {
    const Place place(folder, name);
    HANDLE handle;
    const NTSTATUS status = place.Open(kFolderAccess, kCreate, kDirectoryFile, handle);
    if (status == kNameCollision) return true;
    if (status < 0) return false;
    CloseHandle(handle);
    return true;
}

bool RemoveAt(int folder, const std::string& name, bool isFolder) {
    const Place place(folder, name);
    HANDLE handle;
    if (place.Open(DELETE | FILE_READ_ATTRIBUTES, kOpen,
                   isFolder ? kDirectoryFile : kNonDirectoryFile, handle) < 0) {
        return false;
    }
    DispositionInfo info{TRUE};
    IO_STATUS_BLOCK io{};
    const bool removed =
        NtSetInformationFile(handle, &io, &info, sizeof info, FileDispositionInformation) >= 0;
    CloseHandle(handle);
    return removed;
}

Renamed RenameAt(int from, const std::string& fromName, int to, const std::string& toName) {
    const Place source(from, fromName);
    const Place target(to, toName);
    if (!target.Valid()) return Renamed::Failed;
    HANDLE handle;
    if (source.Open(DELETE | FILE_READ_ATTRIBUTES, kOpen, 0, handle) < 0) return Renamed::Failed;
    // The new name is relative to the target's folder handle (the system's rename record, given
    // to NtSetInformationFile directly: the Win32 wrapper would take the name as a path).
    const std::u16string& leaf = target.Leaf();
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + leaf.size() * 2);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = target.Folder();
    info->FileNameLength = static_cast<DWORD>(leaf.size() * 2);
    std::memcpy(info->FileName, leaf.data(), leaf.size() * 2);
    // A file in the new name's place that another program holds open is not replaced (the system
    // says access denied, or a sharing violation) until it lets go. A refusal for good (a
    // read-only file, the folder's permissions) costs the tries' waits, then is told as before.
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = TryWhileHeld(
        [&] {
            return NtSetInformationFile(handle, &io, info, static_cast<ULONG>(buffer.size()),
                                        FileRenameInformation);
        },
        [](NTSTATUS status) { return status == kSharingViolation || status == kAccessDenied; });
    CloseHandle(handle);
    if (status >= 0) return Renamed::Done;
    return status == kNotSameDevice ? Renamed::OtherDevice : Renamed::Failed;
}

// Windows has no one-call walk that refuses reparse points: the walk goes name by name.
int OpenBeneath(int, const std::string&, bool& outside) {
    outside = false;
    return -1;
}

long Read(int fd, void* data, std::size_t size) {
    return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

long Write(int fd, const void* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool Flush(int fd) {
    if (FlushFileBuffers(HandleOf(fd))) return true;
    // A handle that cannot be flushed (a pipe, a console) has nothing on a disk.
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION;
}

bool Close(int fd) {
    FolderPlaces::Get().Forget(fd);
    return _close(fd) == 0;
}

}  // namespace host::at

#endif  // _WIN32
