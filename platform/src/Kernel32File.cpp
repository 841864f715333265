// kernel32 files and folders over POSIX: open files and folder searches are kernel objects in the
// common handle table; paths are resolved through HostPath (separators, drives, loose case).
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "platform/KernelObject.h"
#include "platform/Modules.h"

namespace platform::kernel32 {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600LL;

// Has to run straight after the failed call, because a later library call may change errno before
// it is translated.
void SetErrorFromErrno() {
    SetLastError(ErrorFromErrno(errno));
}

// Owns one open descriptor; -1 means it has been given up. A call in progress holds the object
// through the shared_ptr from LookupFile, so the object outlives the removal of its handle from
// the table.
class FileObject : public KernelObject {
  public:
    explicit FileObject(int fd) : fd(fd) {}
    ~FileObject() override {
        if (fd >= 0) ::close(fd);
    }
    // The descriptor is forgotten before it is closed, even when the close reports an error. Linux
    // has released the number by then, and a second close from the destructor could hit a file
    // opened meanwhile under the same number.
    BOOL Close() override {
        int old = fd;
        fd = -1;
        if (::close(old) != 0) {
            SetErrorFromErrno();
            return FALSE;
        }
        return TRUE;
    }
    int fd;
};

// What FindFirst keeps of one match. The field birth holds a time only while haveBirth is true;
// FillEntryInfo sets both, together with info.
struct FoundEntry {
    std::string name;  // UTF-8 as on disk
    struct stat info;
    bool haveBirth;
    struct timespec birth;
};

// A snapshot of the matches: FindFirst fills and sorts it once and FindNext only walks it, so
// files made or removed during the search do not disturb the order. The field next is the index of
// the entry to hand out next.
class FindObject : public KernelObject {
  public:
    std::vector<FoundEntry> entries;
    std::size_t next = 0;
};

// Null means the error is already set, so callers only return their own failure value.
std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
    auto file = LookupHandleAs<FileObject>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Narrow (ANSI code page) text to UTF-16, as the A entries take it.
bool NarrowToWide(LPCSTR text, std::u16string& out) {
    if (!text) return false;
    // With a length of -1 the terminating zero is counted, so "abc" gives 4 units and an empty
    // text gives 1. That keeps 0 free to mean failure, and pop_back below takes the zero off
    // again.
    int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 0) return false;
    out.assign(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), units);
    out.pop_back();
    return true;
}

// Converts by explicit length, so no terminator is counted or written. An empty text or a failed
// conversion yields 0 bytes and therefore an empty string; there is no separate failure answer.
std::string WideToNarrow(std::u16string_view text) {
    int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            bytes, nullptr, nullptr);
    }
    return out;
}

// Copies a result of `units` characters the Windows way: when it fits with its terminator the
// length is returned, else the size needed including the terminator (buffer untouched).
template <typename Char>
DWORD CopyOut(std::basic_string_view<Char> text, Char* buffer, DWORD length) {
    // A null buffer is treated like one that is too small, which lets callers ask for the size
    // first. For a text of 5 characters, a length of 6 copies it and returns 5, while a length of
    // 5 copies nothing and returns 6.
    if (!buffer || text.size() + 1 > length) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

// ERROR_PATH_NOT_FOUND when the folder of a missing path is missing too, as Windows tells them.
DWORD MissingPathError(const std::string& hostPath) {
    // For "/a/b/c.txt" the folder tested is "/a/b". A name without a slash, or one directly below
    // the root, has a folder that exists anyway, so only the file can be missing.
    std::size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat info;
    std::string folder = hostPath.substr(0, slash);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// Counts 100-nanosecond ticks from 1601 and splits them into two 32-bit halves. Unix time 0
// becomes 116444736000000000; a time before 1601 would be negative and is held at 0.
FILETIME ToFileTime(const struct timespec& time) {
    std::int64_t ticks =
        (static_cast<std::int64_t>(time.tv_sec) + kEpochDifference) * 10000000 + time.tv_nsec / 100;
    if (ticks < 0) ticks = 0;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
// FILETIME with its top bit set comes out negative.
std::int64_t Ticks(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

// --- Wildcards -----------------------------------------------------------------------------

// Pattern tokens after the Windows translation of "?", "*" and "." next to them.
enum class Token { Literal, Star, Qm, DosStar, DosQm, DosDot };
// The character is read only for Literal tokens, where it is already folded for comparison without
// case. The other kinds decide by their token alone.
struct PatternChar {
    Token token;
    char32_t c;
};

// Matching works on code points rather than bytes, so that one "?" stands for one character even
// where UTF-8 spends several bytes on it.
std::vector<char32_t> Decode(std::string_view utf8) {
    const std::u32string codes = NameCodePoints(utf8);
    return std::vector<char32_t>(codes.begin(), codes.end());
}

// Chooses each token by looking at what follows it. "*.txt" becomes DosStar and the literals
// ".txt"; "foo.*" becomes three literals, DosDot and Star, which also matches plain "foo"; "*."
// becomes DosStar and DosDot, which matches "readme" but not "a.b".
std::vector<PatternChar> CompilePattern(std::string_view pattern) {
    std::vector<char32_t> chars = Decode(pattern);
    std::vector<PatternChar> out;
    // Taken as a plain star, so that names without a dot are found as well.
    if (chars == std::vector<char32_t>{'*', '.', '*'}) chars = {'*'};
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        // Zero stands for the end of the pattern, which is why a final dot becomes a DosDot below.
        char32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
        if (c == '?') {
            // A run of "?" that ends at a dot or at the end may match fewer characters.
            std::size_t end = i;
            while (end < chars.size() && chars[end] == '?') ++end;
            bool dos = end == chars.size() || chars[end] == '.';
            out.push_back({dos ? Token::DosQm : Token::Qm, 0});
        } else if (c == '*') {
            out.push_back({next == '.' ? Token::DosStar : Token::Star, 0});
        } else if (c == '.' && (next == '?' || next == '*' || next == 0)) {
            out.push_back({Token::DosDot, '.'});
        } else {
            out.push_back({Token::Literal, FoldNameChar(c)});
        }
    }
    return out;
}

// Whether the pattern matches the name, by a table of (pattern token, name position) that is
// filled from the ends backwards: every cell takes constant time, so a search costs at most the
// product of the two lengths however many stars the pattern holds. Each star either ends at the
// position (the next token goes on from there) or takes one more character, which is the
// pattern's own cell one position further on.
bool MatchName(const std::vector<PatternChar>& pattern, std::string_view utf8Name) {
    std::vector<char32_t> name = Decode(utf8Name);
    const std::size_t size = name.size();
    // Stays npos for a name without a dot, and DosStar is then unrestricted. Dots are looked for
    // in the name as spelt; only literals are compared in the folded copy.
    std::size_t lastDot = std::string::npos;
    for (std::size_t i = 0; i < size; ++i) {
        if (name[i] == '.') lastDot = i;
    }
    std::vector<char32_t> folded(size);
    for (std::size_t i = 0; i < size; ++i) folded[i] = FoldNameChar(name[i]);

    // One column more than the name and one row more than the pattern stand for "nothing left". A
    // pattern of 5 tokens against a name of 8 characters takes 6 * 9 = 54 cells.
    const std::size_t width = size + 1;
    std::vector<std::uint8_t> table((pattern.size() + 1) * width, 0);
    auto at = [&](std::size_t p, std::size_t n) -> std::uint8_t& { return table[p * width + n]; };
    at(pattern.size(), size) = 1;  // the end of the pattern matches only the end of the name
    // Rows run from the last token up and columns from the end of the name back, because a cell
    // reads only rows below it or later columns of its own row. Turning either loop round would
    // read cells not yet filled.
    for (std::size_t p = pattern.size(); p-- > 0;) {
        const PatternChar& token = pattern[p];
        for (std::size_t n = width; n-- > 0;) {
            const bool more = n < size;
            bool match = false;
            switch (token.token) {
                case Token::Literal:
                    // The test of "more" comes first: at the end of the name neither folded[n] nor
                    // column n + 1 exists.
                    match = more && folded[n] == token.c && at(p + 1, n + 1);
                    break;
                case Token::Qm:
                    match = more && at(p + 1, n + 1);
                    break;
                case Token::Star:
                    match = at(p + 1, n) || (more && at(p, n + 1));
                    break;
                case Token::DosStar:
                    // Any run that does not reach past the name's final dot: before it the star
                    // may go on, the final dot itself it may take as its last character.
                    if (lastDot == std::string::npos || n > lastDot) {
                        match = at(p + 1, n) || (more && at(p, n + 1));
                    } else if (n < lastDot) {
                        // No test of "more" is needed here, as the final dot still lies ahead.
                        // Against "a.b.txt" the star of "*.txt" passes the dot at 1 and stops at
                        // the one at 3, where the literal dot takes over.
                        match = at(p + 1, n) || at(p, n + 1);
                    } else {
                        // Taking the dot leads to the next token's row and not back to the star's
                        // own, and this is what ends the star there.
                        match = at(p + 1, n) || at(p + 1, n + 1);
                    }
                    break;
                case Token::DosQm:
                    if (!more || name[n] == '.') {
                        // At a dot or the end the whole run of them matches nothing.
                        std::size_t q = p;
                        while (q < pattern.size() && pattern[q].token == Token::DosQm) ++q;
                        match = at(q, n);
                    } else {
                        match = at(p + 1, n + 1);
                    }
                    break;
                case Token::DosDot:
                    // At the end of the name the dot matches without taking a character, which is
                    // how "foo.*" finds "foo".
                    match = more ? name[n] == '.' && at(p + 1, n + 1) : at(p + 1, n);
                    break;
            }
            at(p, n) = match ? 1 : 0;
        }
    }
    return at(0, 0) != 0;
}

// False leaves the entry out of the search, for instance when the file vanished after readdir
// named it. An empty folder means the current one.
bool FillEntryInfo(const std::string& folder, FoundEntry& entry) {
    std::string path = folder.empty() ? entry.name : folder + "/" + entry.name;
    struct statx extended;
    // The call can succeed on a file system that records no creation time; the returned mask
    // tells, so both are tested. FillFindCommon then falls back to the last write time.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME)) {
        entry.haveBirth = true;
        entry.birth = {static_cast<time_t>(extended.stx_btime.tv_sec),
                       static_cast<long>(extended.stx_btime.tv_nsec)};
    } else {
        entry.haveBirth = false;
    }
    // A link is described by what it points to. When its target is missing, lstat describes the
    // link itself, so a dangling link is still listed.
    return stat(path.c_str(), &entry.info) == 0 || lstat(path.c_str(), &entry.info) == 0;
}

// Fills the fields that the A and W structures have in common; the FillFindData overloads add the
// name, the only part that depends on the character type.
template <typename FindData>
void FillFindCommon(const FoundEntry& entry, FindData& data) {
    const struct stat& info = entry.info;
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Read-only follows the owner's write bit alone, not whether this process could write the
    // file.
    if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    // Dot files count as hidden, but not the entries "." and "..", which the length test and the
    // last comparison leave out.
    if (entry.name.size() > 1 && entry.name[0] == '.' && entry.name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    data.dwFileAttributes = attributes;
    data.ftLastWriteTime = ToFileTime(info.st_mtim);
    data.ftLastAccessTime = ToFileTime(info.st_atim);
    data.ftCreationTime = entry.haveBirth ? ToFileTime(entry.birth) : data.ftLastWriteTime;
    // Folders report size 0. The halves are split at 32 bits: 5 GiB, 0x140000000, gives high 1 and
    // low 0x40000000.
    std::uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    data.dwReserved0 = 0;
    data.dwReserved1 = 0;
}

void FillFindData(const FoundEntry& entry, WIN32_FIND_DATAW& data) {
    FillFindCommon(entry, data);
    std::u16string name = Utf8ToUtf16(entry.name);
    // A longer name is cut so that its terminator still fits the fixed array. The short alternate
    // name is left empty, as there is none to offer.
    std::size_t units = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::copy_n(name.data(), units, data.cFileName);
    data.cFileName[units] = 0;
    data.cAlternateFileName[0] = 0;
}

void FillFindData(const FoundEntry& entry, WIN32_FIND_DATAA& data) {
    FillFindCommon(entry, data);
    std::string name = WideToNarrow(Utf8ToUtf16(entry.name));
    // The limit counts bytes of the code page here, after conversion, and not UTF-16 units.
    std::size_t bytes = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(data.cFileName, name.data(), bytes);
    data.cFileName[bytes] = 0;
    data.cAlternateFileName[0] = 0;
}

// Reads the whole folder at once, keeps the matching entries sorted in a FindObject, hands out the
// first and leaves the others to FindNext. A handle is registered only when something matched, so
// a failed search leaves nothing to close.
template <typename FindData>
HANDLE FindFirst(LPCWSTR pattern, FindData* data) {
    std::string utf8;
    if (!pattern || !data || !Utf16ToUtf8(pattern, utf8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    std::size_t slash = utf8.find_last_of('/');
    std::string folderPart = slash == std::string::npos ? "" : utf8.substr(0, slash + 1);
    std::string namePart = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
    if (folderPart.empty() && namePart.size() >= 2 && namePart[1] == ':') {  // "C:*.png"
        folderPart = namePart.substr(0, 2);
        namePart.erase(0, 2);
    }
    if (namePart.empty()) {  // "folder\\" names no file
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string folder = folderPart.empty() ? "" : ResolveHostPath(folderPart);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    DIR* stream = opendir(folder.empty() ? "." : folder.c_str());
    if (!stream) {
        // A bad folder gives ERROR_PATH_NOT_FOUND; ERROR_FILE_NOT_FOUND below is for a folder that
        // was read but held no match.
        SetLastError(errno == ENOTDIR || errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<PatternChar> compiled = CompilePattern(namePart);
    auto search = std::make_shared<FindObject>();
    bool atRoot = folder == "/";
    while (dirent* entry = readdir(stream)) {
        std::string_view name = entry->d_name;
        // The root has no parent to offer, and Windows lists neither entry at the root of a drive.
        if (atRoot && (name == "." || name == "..")) continue;
        if (!MatchName(compiled, name)) continue;
        FoundEntry found{std::string(name), {}, false, {}};
        if (FillEntryInfo(folder, found)) search->entries.push_back(std::move(found));
    }
    closedir(stream);
    // Past this test there is at least one entry, which the use of entries[0] below relies on.
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // readdir promises no order, so the sort makes the results repeatable. The name as spelt is
    // the second key: "Save" and "save" fold alike, and without it their order would be left open.
    std::sort(search->entries.begin(), search->entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) {
                  // Upper-cased code points, as NTFS orders a folder.
                  return std::pair(FoldedName(a.name), a.name) <
                         std::pair(FoldedName(b.name), b.name);
              });
    FillFindData(search->entries[0], *data);
    search->next = 1;
    return RegisterHandle(std::move(search));
}

// The position moves only when an entry is handed out. A call with a null structure skips nothing,
// and calls after the last entry keep answering ERROR_NO_MORE_FILES.
template <typename FindData>
BOOL FindNext(HANDLE handle, FindData* data) {
    auto search = LookupHandleAs<FindObject>(handle);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    FillFindData(search->entries[search->next++], *data);
    return TRUE;
}

// Doubles the buffer, 256, 512 and so on, for as long as getcwd says it is too small. Another
// failure gives an empty string, with errno left for the caller to translate.
std::string CurrentFolder() {
    std::string buffer(256, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also ensures that back() below has a character to
    // look at. The slash is added because callers of GetTempPath append a file name directly.
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return "";
        // readlink neither terminates its result nor reports that it was cut. A length equal to
        // the buffer's may be a cut one, so a path of exactly 256 bytes is read again into 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// GetModuleFileName's copy: a name that does not fit is cut, terminated, and reported with the
// buffer's length and ERROR_INSUFFICIENT_BUFFER.
template <typename Char>
DWORD CopyTruncated(std::basic_string_view<Char> text, Char* buffer, DWORD length) {
    if (!buffer || length == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A text of 9 characters fits a length of 10 and returns 9. A text of 10 is cut to 9 and a
    // terminator and returns 10, so a result equal to the length means the name was cut.
    if (text.size() < length) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(text.size());
    }
    std::copy_n(text.begin(), length - 1, buffer);
    buffer[length - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return length;
}

// The folder a file is made in or deleted from, opened once by its name; the file is then made or
// deleted through that open folder by its last name alone. Whether the folder, named inside the
// game folder, is one a link on the way brings from outside it is asked of the open folder
// itself, so a folder swapped for such a link after the question leads nowhere else: a
// screenshot saved as "Sub/shot.png" never replaces, or makes, a file of the user's.
class FolderOfChange {
  public:
    // Splits the path at its last slash: "Sub/shot.png" gives folder "Sub" and leaf "shot.png",
    // and "/a.txt" gives "/" and "a.txt". A bare name opens nothing and keeps AT_FDCWD as its
    // folder.
    explicit FolderOfChange(const std::string& host) {
        const std::size_t cut = host.find_last_of('/');
        if (cut == std::string::npos) {  // the current folder itself
            leaf_ = host;
            return;
        }
        const std::string folder = cut == 0 ? std::string("/") : host.substr(0, cut);
        leaf_ = host.substr(cut + 1);
        do {
            // O_PATH is enough for a descriptor that only serves as the base of later calls, and
            // it needs no permission to read the folder. O_DIRECTORY makes the open fail when the
            // name is not a folder.
            fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            // Saved at once, since errno may change before the caller asks. Fd() is negative in
            // this case, so Error() has to be looked at before Fd() is used.
            error_ = errno;
            return;
        }
        leaves_ = OpenFileLeavesItsFolder(folder, fd_);
    }
    ~FolderOfChange() {
        // AT_FDCWD is negative as well, so the current folder, which was never opened here, is not
        // closed either.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    FolderOfChange(const FolderOfChange&) = delete;
    FolderOfChange& operator=(const FolderOfChange&) = delete;

    // The errno of a folder that could not be opened (none there), else 0.
    int Error() const { return error_; }
    bool Leaves() const { return leaves_; }
    int Fd() const { return fd_; }
    const char* Leaf() const { return leaf_.c_str(); }

  private:
    int fd_ = AT_FDCWD;
    int error_ = 0;
    bool leaves_ = false;
    std::string leaf_;
};

}  // namespace

// Works in a fixed order: resolve the name, turn the disposition into open flags, check the folder
// for a write, open without cutting, check what was opened, and only then cut and register it.
// Share mode, security attributes and template file have no effect.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD disposition, DWORD flagsAndAttributes,
                   HANDLE /*templateFile*/) {
    // Opening finds an existing file in any spelling; overwriting takes only the one file that
    // matches, and a new file gets the name as spelt.
    NameLookup lookup = disposition == CREATE_NEW ? NameLookup::Exact
                        : disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING
                            ? NameLookup::Single
                            : NameLookup::Loose;
    std::string host;
    if (!HostPathFromWide(path, host, lookup)) return INVALID_HANDLE_VALUE;
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    bool read = (access & GENERIC_READ) != 0;
    bool write = (access & GENERIC_WRITE) != 0;
    // Access with neither bit set still opens for reading, as the handle needs a descriptor to ask
    // about. It also passes through the check for reads further down.
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    switch (disposition) {
        case CREATE_NEW:
            // O_EXCL makes the system itself refuse an existing name in the same step that creates
            // the file, so two callers cannot both make it.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            // Refused before anything is opened, because cutting a file needs a descriptor open
            // for writing.
            if (!write) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // A write goes through its folder opened once (see FolderOfChange); a read is asked about
    // the file it opened, below.
    std::optional<FolderOfChange> place;
    if (write) {
        place.emplace(host);
        if (place->Leaves()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    struct stat before;
    // Asked before the open, since afterwards a file just made looks like an old one. For files,
    // the answer only chooses the last error at the end; the refusal of CREATE_NEW rests on
    // O_EXCL.
    bool existed = stat(host.c_str(), &before) == 0;
    if (existed && S_ISDIR(before.st_mode)) {  // a folder is never a file
        SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Matters only for a file that is newly made, and the process umask still applies: 0666 under
    // 022 becomes 0644. A file made with 0444 can be written through this handle and is reported
    // as read-only afterwards.
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // Only regular files are opened: a named pipe or a device put where a file is expected would
    // block the open or the first read for ever. The open does not wait (a pipe would wait for its
    // other end before the check below could refuse it), and nothing is cut before the check.
    // Nothing is written through a symbolic link in the file's own place either: the files
    // written are the player's own, in a game folder that arrives as any download does.
    const bool truncate = (flags & O_TRUNC) != 0;
    flags = (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | (write ? O_NOFOLLOW : 0);
    int fd;
    do {
        if (!place) {
            fd = ::open(host.c_str(), flags, mode);
        } else if (place->Error() != 0) {
            // A folder that could not be opened is passed off as a failed open, so both take the
            // same error path below. Its error is not EINTR, which the constructor has already
            // retried, so the loop ends.
            fd = -1;
            errno = place->Error();
        } else {
            fd = ::openat(place->Fd(), place->Leaf(), flags, mode);
        }
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) {
            SetLastError(MissingPathError(host));
        } else if (errno == ELOOP || errno == ENXIO) {
            // ELOOP is what O_NOFOLLOW gives for a link in the file's own place, and ENXIO what a
            // named pipe without a reader gives a write that does not wait. Something exists
            // there, so neither counts as a missing file.
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            SetErrorFromErrno();
        }
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    // The checks ask the open descriptor, not the name, which could lead elsewhere by now. Their
    // order matters: F_SETFL restores waiting reads and writes once the file is known to be
    // regular, and the cut comes last, so a refused file keeps its contents.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, 0) != 0 ||
        (truncate && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A file read by a name inside the game folder is the game folder's own: one that a link
    // on the way brings from elsewhere (the user's key, their settings) is not read.
    if (!write && OpenFileLeavesItsFolder(host, fd)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // From here the FileObject owns the descriptor; the refusals above had to close it themselves.
    HANDLE handle = RegisterHandle(std::make_shared<FileObject>(fd));
    // Both dispositions succeed either way, so the last error is how a caller learns whether the
    // file was there before.
    bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    std::u16string wide;
    if (!NarrowToWide(path, wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.c_str(), access, shareMode, security, disposition, flagsAndAttributes,
                       templateFile);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    // Cleared before any check, so a failed call does not leave an old count behind.
    if (bytesRead) *bytesRead = 0;
    auto file = LookupFile(handle);
    if (!file) return FALSE;
    if (overlapped || (!buffer && bytes != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < bytes) {  // a read stops short only at the end of the file
        // Asked for 100 bytes with 30 left, the loop reads 30, then gets 0 and returns TRUE with a
        // count of 30. At the very end the answer is TRUE with a count of 0.
        ssize_t got = ::read(file->fd, static_cast<char*>(buffer) + done, bytes - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The handle was found, so EBADF here points to a file opened without read access,
            // which is reported as access denied.
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
            // Bytes read before the error are in the buffer, and the file position has moved past
            // them, so they are still counted.
            if (bytesRead) *bytesRead = done;
            return FALSE;
        }
        if (got == 0) break;
        done += static_cast<DWORD>(got);
    }
    if (bytesRead) *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD bytes, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    auto file = LookupFile(handle);
    if (!file) return FALSE;
    if (overlapped || (!data && bytes != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < bytes) {
        // write may take only part of the data, so the loop goes on from the first byte not yet
        // written. After an error the earlier bytes stay in the file, and bytesWritten tells how
        // many there were.
        ssize_t put = ::write(file->fd, static_cast<const char*>(data) + done, bytes - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
            if (bytesWritten) *bytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(put);
    }
    if (bytesWritten) *bytesWritten = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
    auto file = LookupFile(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    // With a high half the low half counts as unsigned: -10 with high 0 means 4294967286, and
    // going back by 10 needs high -1. Without a high half the distance is an ordinary signed
    // 32-bit number.
    std::int64_t offset =
        distanceHigh ? static_cast<std::int64_t>(
                           (static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                           static_cast<DWORD>(distance))
                     : distance;
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // The starting point is found without moving the file, then the target is worked out and
    // checked, and only the last lseek moves. A refused call therefore leaves the position where
    // it was.
    off_t base = 0;
    if (whence == SEEK_CUR) base = lseek(file->fd, 0, SEEK_CUR);
    if (whence == SEEK_END) {
        struct stat info;
        base = fstat(file->fd, &info) == 0 ? info.st_size : -1;
    }
    if (base < 0) {
        SetErrorFromErrno();
        return INVALID_SET_FILE_POINTER;
    }
    std::int64_t target = static_cast<std::int64_t>(base) + offset;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // The largest position that can be returned alone is 0xFFFFFFFE, since 0xFFFFFFFF is
    // INVALID_SET_FILE_POINTER.
    if (!distanceHigh && target > 0xFFFFFFFELL) {  // would not fit the 32-bit answer
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        SetErrorFromErrno();
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(target >> 32);
    SetLastError(ERROR_SUCCESS);  // callers tell a position of 0xFFFFFFFF from failure by this
    return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    auto file = LookupFile(handle);
    if (!file) return INVALID_FILE_SIZE;
    struct stat info;
    if (fstat(file->fd, &info) != 0) {
        SetErrorFromErrno();
        return INVALID_FILE_SIZE;
    }
    std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    // The low half of a real size can equal INVALID_FILE_SIZE, so callers need the cleared last
    // error to tell it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* out) {
    auto file = LookupFile(handle);
    if (!file) return FALSE;
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat info;
    if (fstat(file->fd, &info) != 0) {
        SetErrorFromErrno();
        return FALSE;
    }
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    out->dwFileAttributes = attributes;
    out->ftLastWriteTime = ToFileTime(info.st_mtim);
    out->ftLastAccessTime = ToFileTime(info.st_atim);
    // fstat gives no creation time, so the last write time stands in. The hidden attribute is not
    // set above either, because the descriptor does not carry the file's name.
    out->ftCreationTime = out->ftLastWriteTime;
    out->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
    const std::uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size);
    out->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    // The inode number with the device number above identifies the file, so two handles to one
    // file, even by different hard links, give the same values.
    const std::uint64_t index = static_cast<std::uint64_t>(info.st_ino);
    out->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    out->nFileIndexLow = static_cast<DWORD>(index);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    std::string host;
    if (!HostPathFromWide(path, host, NameLookup::Single)) return FALSE;
    struct stat info;
    // lstat looks at the name itself, so a link to a folder is not taken for a folder; unlinkat
    // then removes the link and leaves its target alone.
    if (lstat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const FolderOfChange place(host);
    if (place.Leaves()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Puts a failure to open the folder where a failed unlinkat would leave its own, so one
    // translation serves both. The test that follows also keeps unlinkat from being called without
    // a folder.
    errno = place.Error();
    if (errno != 0 || unlinkat(place.Fd(), place.Leaf(), 0) != 0) {
        SetLastError(errno == ENOENT ? MissingPathError(host) : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    std::u16string wide;
    if (!NarrowToWide(path, wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    return DeleteFileW(wide.c_str());
}

namespace {

// rename() that never replaces what is at `to`, each name taken in its open folder: 0, or -1 with
// errno (EEXIST when `to` exists).
int RenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
#if defined(SYS_renameat2)
    if (syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
    // ENOSYS means the kernel lacks the call and EINVAL is what a file system without the flag
    // answers; only these go on to the slower way. Other errors, an existing target among them,
    // are final.
    if (errno != ENOSYS && errno != EINVAL) return -1;
#endif
    // File systems without renameat2: a hard link fails on an existing target, and the old name
    // goes only once the new one exists. A folder cannot be linked; it is moved after a look at
    // the target (such file systems leave no race-free way).
    struct stat info;
    if (fstatat(fromFolder, from, &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISDIR(info.st_mode)) {
        if (linkat(fromFolder, from, toFolder, to, 0) != 0) return -1;
        unlinkat(fromFolder, from, 0);
        return 0;
    }
    // renameat alone would replace an empty folder at the target, so it is looked for first.
    if (fstatat(toFolder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(fromFolder, from, toFolder, to);
}

}  // namespace

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    std::string hostFrom, hostTo;
    if (!HostPathFromWide(from, hostFrom, NameLookup::Single) || !HostPathFromWide(to, hostTo)) {
        return FALSE;
    }
    if (hostFrom.empty() || hostTo.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat info;
    // The source is looked at before the move, so an ENOENT from the move itself can be put down
    // to the target's folder. lstat lets a dangling link be moved under its own name.
    if (lstat(hostFrom.c_str(), &info) != 0) {
        SetLastError(errno == ENOENT ? MissingPathError(hostFrom) : ErrorFromErrno(errno));
        return FALSE;
    }
    // Both names are taken in their folders opened once (see FolderOfChange): a file is never
    // moved out of, or into, a folder that a link brings from outside the game folder.
    const FolderOfChange fromPlace(hostFrom), toPlace(hostTo);
    if (fromPlace.Leaves() || toPlace.Leaves()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The source folder's error goes before the target's. If either is set, the rename is not
    // tried, as one of the descriptors would be invalid.
    errno = fromPlace.Error() != 0 ? fromPlace.Error() : toPlace.Error();
    if (errno != 0 ||
        RenameNoReplace(fromPlace.Fd(), fromPlace.Leaf(), toPlace.Fd(), toPlace.Leaf()) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) {
            SetLastError(ERROR_ALREADY_EXISTS);
        } else if (errno == ENOENT) {
            SetLastError(MissingPathError(hostTo));
        } else {
            SetErrorFromErrno();
        }
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
    std::u16string wideFrom, wideTo;
    if (!NarrowToWide(from, wideFrom) || !NarrowToWide(to, wideTo)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    return MoveFileW(wideFrom.c_str(), wideTo.c_str());
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    return FindFirst(pattern, data);
}

// Only the pattern is converted here. The type of the structure picks the FillFindData overload
// that writes the names found in the code page.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
    std::u16string wide;
    if (!NarrowToWide(pattern, wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return FindFirst(wide.c_str(), data);
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) {
    return FindNext(search, data);
}
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data) {
    return FindNext(search, data);
}

BOOL FindClose(HANDLE search) {
    // The kind is checked before the handle is removed, so a handle that is no search is refused
    // and left open.
    if (!LookupHandleAs<FindObject>(search) || !UnregisterHandle(search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t ticks = Ticks(*utc);
    time_t seconds = static_cast<time_t>(ticks / 10000000 - kEpochDifference);
    struct tm parts;
    if (!localtime_r(&seconds, &parts)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The offset is the one in force at that moment, daylight saving included, and is positive
    // east of Greenwich: one hour adds 36000000000 ticks. Shifting the ticks themselves keeps the
    // part below a second, which localtime_r does not see.
    ticks += static_cast<std::int64_t>(parts.tm_gmtoff) * 10000000;
    if (ticks < 0) ticks = 0;
    *local = FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out) {
    // With its top bit set the time would be negative as a signed number, and the divisions below
    // expect a count from 0 upwards.
    if (!time || !out || (time->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t ticks = Ticks(*time);
    std::int64_t days = ticks / (86400LL * 10000000);
    std::int64_t rest = ticks % (86400LL * 10000000);
    // Civil date from days since 1601-01-01 (a Monday), through days since 0000-03-01.
    std::int64_t z = days + 584694;  // 1601-01-01 counted from 0000-03-01
    // The calendar repeats every 400 years, or 146097 days. For 1970-01-01, days is 134774 and z
    // is 719468, which gives era 4 and day 135080 of that era.
    std::int64_t era = z / 146097;
    std::int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 is year 369 of
    // the era, and dayOfYear becomes 306. Years are counted from March, so a leap day is the last
    // day of its year and shifts no month.
    std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March on always have 153 days, which this formula spreads over the months:
    // day 306 gives mp 10, and the next line gives day 1.
    std::int64_t mp = (5 * dayOfYear + 2) / 153;
    std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // Values 0 to 9 are March to December, and 10 and 11 are January and February, which belong to
    // the next calendar year. In the example mp 10 is month 1, and the year is 369 + 1600 + 1 =
    // 1970.
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    out->wDay = static_cast<WORD>(day);
    out->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 0 Sunday; 1601-01-01 was a Monday
    out->wHour = static_cast<WORD>(rest / (3600LL * 10000000));
    out->wMinute = static_cast<WORD>(rest / (60LL * 10000000) % 60);
    out->wSecond = static_cast<WORD>(rest / 10000000 % 60);
    out->wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD length, LPWSTR buffer) {
    std::string folder = CurrentFolder();
    if (folder.empty()) {
        SetErrorFromErrno();
        return 0;
    }
    std::u16string wide = Utf8ToUtf16(folder);
    // The character type has to be named, because it cannot be deduced through the conversion from
    // a string to a view. The path is the host's own, with forward slashes and no drive letter.
    return CopyOut<char16_t>(wide, buffer, length);
}

DWORD GetCurrentDirectoryA(DWORD length, LPSTR buffer) {
    std::string folder = CurrentFolder();
    if (folder.empty()) {
        SetErrorFromErrno();
        return 0;
    }
    std::string narrow = WideToNarrow(Utf8ToUtf16(folder));
    return CopyOut<char>(narrow, buffer, length);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
    std::string host;
    if (!HostPathFromWide(path, host)) return FALSE;
    // An empty path is tested before chdir here and before errno below, so errno is read only
    // after chdir has really failed. The change holds for the whole process, including the
    // relative names that FolderOfChange takes from the current folder.
    if (host.empty() || chdir(host.c_str()) != 0) {
        SetLastError(host.empty() || errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                                         : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    std::u16string wide;
    if (!NarrowToWide(path, wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    return SetCurrentDirectoryW(wide.c_str());
}

DWORD GetTempPathW(DWORD length, LPWSTR buffer) {
    // With TMPDIR unset the result is "/tmp/": 5 is returned when it fits, and 6 is the length to
    // provide. Whether the folder exists is not checked.
    std::u16string wide = Utf8ToUtf16(TempFolder());
    return CopyOut<char16_t>(wide, buffer, length);
}

DWORD GetTempPathA(DWORD length, LPSTR buffer) {
    std::string narrow = WideToNarrow(Utf8ToUtf16(TempFolder()));
    return CopyOut<char>(narrow, buffer, length);
}

// Works in two ways: a nonzero number is only formatted into a name and no file is touched, while
// zero searches for a free number and leaves an empty file behind to hold the name.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
    if (!folder || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string base = folder;
    if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
    if (prefix) base += std::u16string_view(prefix).substr(0, 3);
    auto makeName = [&](UINT number) {
        static const char16_t kHex[] = u"0123456789ABCDEF";
        std::u16string digits;
        // Collects the hex digits of the low 16 bits, lowest first, and then turns them round. The
        // test for empty digits makes 0 print as "0". Folder "C:\T", prefix "save" and number 0x1F
        // give "C:\T\sav1F.tmp".
        for (UINT n = number & 0xFFFF; n != 0 || digits.empty(); n >>= 4) digits += kHex[n & 15];
        std::reverse(digits.begin(), digits.end());
        return base + digits + u".tmp";
    };
    auto fits = [&](const std::u16string& full) {
        // The caller's buffer is taken to hold MAX_PATH units and the terminator needs one of
        // them, so a name of exactly MAX_PATH units is refused.
        if (full.size() < MAX_PATH) return true;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return false;
    };
    if (unique != 0) {
        std::u16string full = makeName(unique);
        if (!fits(full)) return 0;
        std::copy(full.begin(), full.end(), name);
        name[full.size()] = 0;
        return unique & 0xFFFF;
    }
    // Seeded from both time and process id, so that two programs started in the same second are
    // likely to begin at different numbers.
    static std::minstd_rand generator(static_cast<unsigned>(std::time(nullptr)) ^
                                      static_cast<unsigned>(getpid()));
    UINT start = static_cast<UINT>(generator() % 0xFFFF) + 1;
    for (UINT k = 0; k < 0xFFFF; ++k) {
        // Walks a ring of 1 to 65535 and tries each number once: from 65535 the next is 65535 %
        // 65535 + 1 = 1. Zero never comes up, as it is the answer for failure.
        UINT number = (start + k - 1) % 0xFFFF + 1;
        std::u16string full = makeName(number);
        if (!fits(full)) return 0;
        // CREATE_NEW tests and takes the name in one step, so another program cannot slip in
        // between.
        HANDLE created = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE) {
            CloseHandle(created);
            std::copy(full.begin(), full.end(), name);
            name[full.size()] = 0;
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        // Only a name already taken is worth another number. Other errors, such as a missing
        // folder, would come back each time, so the search ends with the last error as CreateFileW
        // set it.
        if (GetLastError() != ERROR_FILE_EXISTS) return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) {
    std::u16string wideFolder, widePrefix;
    // The prefix may be null and is then passed on as null; the folder may not, since NarrowToWide
    // refuses it.
    if (!name || !NarrowToWide(folder, wideFolder) ||
        (prefix && !NarrowToWide(prefix, widePrefix))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char16_t wideName[MAX_PATH];
    UINT result = GetTempFileNameW(wideFolder.c_str(), prefix ? widePrefix.c_str() : nullptr,
                                   unique, wideName);
    if (result == 0) return 0;
    std::string narrow = WideToNarrow(wideName);
    // Measured again after conversion, because a code page may need two bytes for one UTF-16 unit.
    if (narrow.size() >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    std::memcpy(name, narrow.c_str(), narrow.size() + 1);
    return result;
}

// The module handle is ignored: whichever module is asked about, the answer is the path of the
// running program.
DWORD GetModuleFileNameW(HMODULE /*module*/, LPWSTR buffer, DWORD length) {
    std::string path = ExecutablePath();
    if (path.empty()) {
        SetErrorFromErrno();
        return 0;
    }
    std::u16string wide = Utf8ToUtf16(path);
    return CopyTruncated<char16_t>(wide, buffer, length);
}

DWORD GetModuleFileNameA(HMODULE /*module*/, LPSTR buffer, DWORD length) {
    std::string path = ExecutablePath();
    if (path.empty()) {
        SetErrorFromErrno();
        return 0;
    }
    std::string narrow = WideToNarrow(Utf8ToUtf16(path));
    return CopyTruncated<char>(narrow, buffer, length);
}

namespace {
// Built during static initialisation. The A and W forms are separate entries, so a function added
// above needs its own row for each form it offers.
const ModuleExports kExports("kernel32.dll",
                             {{"CreateFileA", Export(&CreateFileA)},
                              {"CreateFileW", Export(&CreateFileW)},
                              {"ReadFile", Export(&ReadFile)},
                              {"WriteFile", Export(&WriteFile)},
                              {"SetFilePointer", Export(&SetFilePointer)},
                              {"GetFileSize", Export(&GetFileSize)},
                              {"GetFileInformationByHandle", Export(&GetFileInformationByHandle)},
                              {"DeleteFileA", Export(&DeleteFileA)},
                              {"DeleteFileW", Export(&DeleteFileW)},
                              {"MoveFileA", Export(&MoveFileA)},
                              {"MoveFileW", Export(&MoveFileW)},
                              {"FindFirstFileA", Export(&FindFirstFileA)},
                              {"FindFirstFileW", Export(&FindFirstFileW)},
                              {"FindNextFileA", Export(&FindNextFileA)},
                              {"FindNextFileW", Export(&FindNextFileW)},
                              {"FindClose", Export(&FindClose)},
                              {"FileTimeToLocalFileTime", Export(&FileTimeToLocalFileTime)},
                              {"FileTimeToSystemTime", Export(&FileTimeToSystemTime)},
                              {"GetCurrentDirectoryA", Export(&GetCurrentDirectoryA)},
                              {"GetCurrentDirectoryW", Export(&GetCurrentDirectoryW)},
                              {"SetCurrentDirectoryA", Export(&SetCurrentDirectoryA)},
                              {"SetCurrentDirectoryW", Export(&SetCurrentDirectoryW)},
                              {"GetTempPathA", Export(&GetTempPathA)},
                              {"GetTempPathW", Export(&GetTempPathW)},
                              {"GetTempFileNameA", Export(&GetTempFileNameA)},
                              {"GetTempFileNameW", Export(&GetTempFileNameW)},
                              {"GetModuleFileNameA", Export(&GetModuleFileNameA)},
                              {"GetModuleFileNameW", Export(&GetModuleFileNameW)}});
}

}  // namespace platform::kernel32
