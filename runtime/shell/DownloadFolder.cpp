/*
 * Unpacks zip archives into a folder and moves already downloaded data over the game's data
 * folder. For each zip entry the raw name becomes a relative UTF-8 path, missing folders are made,
 * and the content goes through a temporary file that takes its final name once it has proved
 * intact. The move walks a folder tree and carries its regular files across one by one, replacing
 * files of the same name. Neither half calls the other, and both report trouble through return
 * values or the report, not through exceptions from the file calls.
 */
#include "runtime/shell/DownloadFolder.h"

#include <fcntl.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "runtime/shell/ShellGlobals.h"

namespace fs = std::filesystem;

namespace {

// Keeps at least one character, so "/" stays the root while "data//" becomes "data".
std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

// The gap 0xA0 to 0xDF is left out because code page 932 has single-byte characters there.
bool IsLeadByte932(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Strict decoding: bytes invalid in `codePage` make it fail instead of being replaced, which lets
// the caller try another code page. The first call only measures, the second converts.
bool Decode(const std::string& bytes, unsigned codePage, std::string& out) {
    using platform::kernel32::MultiByteToWideChar;
    const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                          static_cast<int>(bytes.size()), nullptr, 0);
    if (units <= 0) return false;
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                            static_cast<int>(bytes.size()), wide.data(), units) != units) {
        return false;
    }
    out.clear();
    return platform::Utf16ToUtf8(wide, out);
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// One name of a path as UTF-8; false for a name that cannot stand in a path of the game folder.
bool ComponentToUtf8(const std::string& raw, bool utf8, std::string& out) {
    if (IsAscii(raw)) {
        // ASCII bytes read the same in UTF-8 and in code page 932, so no decoding is needed.
        out = raw;
    } else if (!(utf8 ? Decode(raw, 65001, out)
                      : Decode(raw, 932, out) || Decode(raw, platform::kernel32::GetACP(), out))) {
        return false;
    }
    // The tests run on the decoded text, so a separator or colon that only appears through
    // decoding is refused too. Refusing ".." keeps a name from climbing out of the destination.
    if (out.empty() || out == "." || out == "..") return false;
    for (unsigned char c : out) {
        if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

// Whether `inner` (which exists) lies inside `root` (which exists), links resolved.
bool LiesInside(const fs::path& inner, const fs::path& root) {
    std::error_code error;
    const fs::path a = fs::canonical(inner, error);
    if (error) return false;
    const fs::path b = fs::canonical(root, error);
    if (error) return false;
    // Compared component by component, not as text: "/game2/a" does not count as inside "/game". A
    // path equal to the root does count, which files directly in the root rely on.
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// Failed means the disk side went wrong (create, write or rename), Damaged that the archive's own
// data could not be read or checked. The caller counts the first and flags the second.
enum class EntryResult { Written, Failed, Damaged };

// The current entry into `target`: read whole into a temporary file, checked, then renamed over.
EntryResult ExtractCurrentEntry(unzFile zip, const std::string& target) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return EntryResult::Damaged;
    std::string temporary;
    const int fd = CreateNewFile(target + ".unzipping", temporary);
    // Without a temporary file the entry is still read to its end, so damage is noticed even when
    // nothing can be written.
    bool writeFailed = fd < 0;
    bool damaged = false;
    std::vector<char> piece(81920);
    for (;;) {
        const int count =
            unzReadCurrentFile(zip, piece.data(), static_cast<unsigned>(piece.size()));
        if (count < 0) {
            damaged = true;
            break;
        }
        if (count == 0) break;
        if (!writeFailed && !WriteAllBytes(fd, piece.data(), static_cast<std::size_t>(count)))
            writeFailed = true;
    }
    // The library compares the checksum of a fully read entry when it is closed, so this result
    // has to be known before the rename.
    if (unzCloseCurrentFile(zip) != UNZ_OK) damaged = true;
    if (fd >= 0 && ::close(fd) != 0) writeFailed = true;
    std::error_code error;
    if (damaged || writeFailed) {
        if (fd >= 0) fs::remove(temporary, error);
        return damaged ? EntryResult::Damaged : EntryResult::Failed;
    }
    if (fs::is_directory(target, error)) {
        fs::remove(temporary, error);
        return EntryResult::Failed;
    }
    // The temporary file lies in the target's own folder, so the rename replaces an old file in
    // one step and a failed entry leaves that old file untouched.
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return EntryResult::Failed;
    }
    return EntryResult::Written;
}

}  // namespace

// When the rename fails, as it does between two file systems, the file is copied and the source
// removed. False can therefore also mean that the copy is in place but the source could not be
// deleted.
bool MoveFileOver(const fs::path& from, const fs::path& to) {
    std::error_code error;
    if (fs::is_directory(to, error)) return false;
    fs::rename(from, to, error);
    if (!error) return true;
    error.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    fs::remove(from, error);
    return !error;
}

// Tries "x", "x1", "x2" and so on, up to kNewFileNames names. O_EXCL makes the open fail on an
// existing name, so no file is overwritten; an error other than "exists" ends the search at once.
// `created` holds the last name tried even on failure, so it names a new file only when the result
// is 0 or more.
int CreateNewFile(const std::string& name, std::string& created) {
    for (int i = 0; i < kNewFileNames; ++i) {
        created = i == 0 ? name : name + std::to_string(i);
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool WriteAllBytes(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked, so the rest is offered again; an interrupted
        // call is repeated.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool PathExists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::path(path), error);
}

// Makes the folder before each "/" but not what follows the last one: "a/b/c.txt" makes "a" and
// "a/b", and "a/b/" makes both as well.
bool CreatePathFolders(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string prefix = path.substr(0, i);
        if (prefix.empty() || PathExists(prefix)) continue;
        std::error_code error;
        fs::create_directory(prefix, error);
        if (error) return false;
    }
    return true;
}

// Returns 1 when the walk reached its end and 0 at the first failure; files moved before that stay
// moved. Entries whose names begin with "." are left in the source.
int MoveFolderContents(const std::string& sourceText, const std::string& destinationText) {
    if (sourceText.empty() || destinationText.empty()) return 0;
    const std::string source = WithoutTrailingSeparators(sourceText);
    const std::string destination = WithoutTrailingSeparators(destinationText);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(source, error))) return 0;
    if (platform::NamesEqualIgnoringCase(source, destination)) return 0;
    if (fs::exists(destination, error) && fs::equivalent(source, destination, error)) return 0;
    fs::create_directory(destination, error);
    if (!fs::is_directory(destination, error)) return 0;

    // The listing is completed before anything moves, because moving files out of a folder while
    // iterating over it may skip entries.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) return 0;
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const fs::file_status status = entry.symlink_status(error);
        if (error) return 0;
        const std::string from = source + "/" + name;
        const std::string to = destination + "/" + name;
        if (fs::is_directory(status)) {
            if (MoveFolderContents(from, to) == 0) return 0;
            fs::remove(from, error);  // stays when something was left in it
            error.clear();
        } else if (fs::is_regular_file(status)) {
            if (!MoveFileOver(from, to)) return 0;
        }
        // Links and special files are neither followed nor moved.
    }
    return 1;
}

void ApplyDownloadedData() {
    if (DataPath.empty()) return;
    const std::string base = DataPath.back() == '/' ? DataPath : DataPath + "/";
    const std::string pending = base + "_NetDownloadData";
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(pending, error))) return;
    MoveFolderContents(pending, base.substr(0, base.size() - 1));
    // Removes the folder only when it is empty. Whatever could not be moved stays, and the next
    // call tries it again.
    fs::remove(pending, error);
}

// Splits at both kinds of slash and joins with "/": "a\b//c/" gives "a/b/c" with `isFolder` set.
// On false, `relative` may hold only part of the path.
bool ZipEntryPath(const std::string& rawName, bool utf8, std::string& relative, bool& isFolder) {
    std::vector<std::string> components;
    std::string current;
    bool endsInSeparator = false;
    for (std::size_t i = 0; i < rawName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rawName[i]);
        // In code page 932 the second byte of a character can be 0x5C, the backslash. For the
        // bytes 95 5C 2F 61 the first two stay together as one name, and only 2F separates it from
        // "a".
        if (!utf8 && IsLeadByte932(c) && i + 1 < rawName.size()) {
            current += rawName[i];
            current += rawName[++i];
            endsInSeparator = false;
            continue;
        }
        if (c == '/' || c == '\\') {
            // A leading separator names the root of the disk.
            if (i == 0) return false;
            if (!current.empty()) components.push_back(current);
            current.clear();
            endsInSeparator = true;
            continue;
        }
        current += rawName[i];
        endsInSeparator = false;
    }
    if (!current.empty()) components.push_back(current);
    if (components.empty()) return false;
    relative.clear();
    for (const std::string& raw : components) {
        std::string name;
        if (!ComponentToUtf8(raw, utf8, name)) return false;
        if (!relative.empty()) relative += '/';
        relative += name;
    }
    isFolder = endsInSeparator;
    return true;
}

// False only when the archive cannot be opened; other trouble shows in the report alone. Its
// counts are added to, not reset, so a report used before keeps its old numbers.
bool ExtractZipArchive(const std::string& archivePath, const std::string& destinationFolder,
                       ZipExtractReport* report) {
    ZipExtractReport local;
    ZipExtractReport& r = report ? *report : local;
    unzFile zip = unzOpen64(archivePath.c_str());
    if (zip == nullptr) return false;
    unz_global_info64 global{};
    // An archive without entries has no current entry to query, which the loop would record as
    // damage.
    if (unzGetGlobalInfo64(zip, &global) == UNZ_OK && global.number_entry == 0) {
        unzClose(zip);
        return true;
    }
    const std::string root = destinationFolder.empty() || destinationFolder.back() == '/'
                                 ? destinationFolder
                                 : destinationFolder + "/";
    for (;;) {
        unz_file_info64 info{};
        char name[513] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, 512, nullptr, 0, nullptr, 0) != UNZ_OK) {
            r.damaged = true;
            break;
        }
        const std::string rawName(name, std::min<std::size_t>(info.size_filename, 512));
        std::string relative;
        bool isFolder = false;
        // Longer names arrive cut off at 512 bytes, so they are refused rather than written under
        // a shortened name. Flag bit 0x800 marks a name stored as UTF-8.
        if (info.size_filename > 512 ||
            !ZipEntryPath(rawName, (info.flag & 0x800) != 0, relative, isFolder)) {
            r.refusedNames.push_back(rawName);
        } else if (isFolder) {
            // The added "/" makes CreatePathFolders create the last folder too.
            if (!CreatePathFolders(root + relative + "/")) ++r.filesFailed;
        } else {
            const std::string target = root + relative;
            const fs::path parent = fs::path(target).parent_path();
            // The folders come first because LiesInside can only resolve a parent that exists.
            if (!CreatePathFolders(target) || !LiesInside(parent, root)) {
                // A folder could not be made, or a link in the way leads elsewhere.
                ++r.filesFailed;
            } else {
                switch (ExtractCurrentEntry(zip, target)) {
                    case EntryResult::Written:
                        ++r.filesWritten;
                        break;
                    case EntryResult::Failed:
                        ++r.filesFailed;
                        break;
                    case EntryResult::Damaged:
                        // One damaged entry does not end the run; the entries after it are still
                        // extracted.
                        r.damaged = true;
                        break;
                }
            }
        }
        const int next = unzGoToNextFile(zip);
        if (next == UNZ_END_OF_LIST_OF_FILE) break;
        if (next != UNZ_OK) {
            r.damaged = true;
            break;
        }
    }
    unzClose(zip);
    return true;
}
