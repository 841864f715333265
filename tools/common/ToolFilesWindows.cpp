// The Windows side of ToolFiles.h: the output folder is a folder handle (in a C-library
// descriptor) kept with its path; names inside it are made and checked by path, and a link at a
// name (any reparse point) is looked at itself, never followed.
#ifdef _WIN32

#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <random>

#include "tools/common/ToolFiles.h"
#include "tools/common/ToolFilesSide.h"

namespace velk::tools {

namespace {

std::u16string Wide(const std::string& text) {
    const std::u8string utf8(text.begin(), text.end());
    return std::filesystem::path(utf8).u16string();
}

LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

std::string Reason(const std::string& what) {
    return what + ": system error " + std::to_string(GetLastError());
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

// The folder at `path`, without following a link in its own place when `noFollow`; -1 when it
// is not a folder.
int OpenFolder(const std::string& path, bool noFollow) {
    const HANDLE handle = CreateFileW(
        W(Wide(path)), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (noFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        SetLastError(ERROR_DIRECTORY);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

}  // namespace

void CloseFolderDescriptor(int fd) {
    _close(fd);
}

OutputFolder OutputFolder::Open(const std::string& path, bool make, std::string* why) {
    const std::string shown = path.empty() ? "." : path;
    std::error_code error;
    if (make) std::filesystem::create_directories(std::filesystem::path(Wide(shown)), error);
    const int fd = OpenFolder(shown, false);
    if (fd < 0 && why != nullptr) *why = Reason("cannot open the folder " + shown);
    return OutputFolder(fd, shown);
}

OutputFolder OutputFolder::Subfolder(const std::string& name, std::string* why) const {
    const std::string shown = path_ + "/" + name;
    if (!IsPlainName(name)) {
        if (why != nullptr) *why = "not a folder name inside " + path_ + ": " + name;
        return OutputFolder(-1, shown);
    }
    if (!CreateDirectoryW(W(Wide(shown)), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        if (why != nullptr) *why = Reason("cannot make the folder " + shown);
        return OutputFolder(-1, shown);
    }
    const int fd = OpenFolder(shown, true);
    if (fd < 0 && why != nullptr) {
        *why = GetLastError() == ERROR_DIRECTORY
                   ? "a symbolic link or a file is in the way of the folder " + shown
                   : Reason("cannot open the folder " + shown);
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
    const std::u16string target = Wide(folder.path() + "/" + name);
    const DWORD attributes = GetFileAttributesW(W(target));
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        *why = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "a symbolic link is in the way"
                                                           : "something is in the way";
        return false;
    }
    // A fresh name beside the file, made by us alone.
    std::random_device entropy;
    std::u16string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = Wide(folder.path() + "/." + name.substr(0, 200) + "." +
                         std::to_string(GetCurrentProcessId()) + "." +
                         std::to_string(entropy() % 1000000) + ".tmp");
        file = CreateFileW(W(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        *why = Reason("cannot make a temporary file");
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
        written = WriteFile(file, bytes.data() + done, want, &put, nullptr) && put > 0;
        done += put;
    }
    if (!CloseHandle(file) || !written) {
        *why = Reason("cannot write");
        DeleteFileW(W(temporary));
        return false;
    }
    // The move replaces a file (or a link that appeared meanwhile) at the name itself.
    if (!MoveFileExW(W(temporary), W(target), MOVEFILE_REPLACE_EXISTING)) {
        *why = Reason("cannot put the file in place");
        DeleteFileW(W(temporary));
        return false;
    }
    return true;
}

bool WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     std::string* why) {
    const std::filesystem::path full(Wide(path));
    std::string scratch;
    if (why == nullptr) why = &scratch;
    const std::u8string parent = full.parent_path().u8string(), name = full.filename().u8string();
    const OutputFolder folder =
        OutputFolder::Open(std::string(parent.begin(), parent.end()), true, why);
    if (folder.fd() < 0) return false;
    return WriteFileInFolder(folder, std::string(name.begin(), name.end()), bytes, why);
}

}  // namespace velk::tools

#endif  // _WIN32
