#include "runtime/download/DownloadFolder.h"

#include <unzip.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/ShellGlobals.h"

namespace fs = std::filesystem;

namespace {

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

bool IsLeadByte932(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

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
        out = raw;
    } else if (!(utf8 ? Decode(raw, 65001, out)
                      : Decode(raw, 932, out) || Decode(raw, platform::kernel32::GetACP(), out))) {
        return false;
    }
    if (out.empty() || out == "." || out == "..") return false;
    for (unsigned char c : out) {
        if (c < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

enum class EntryResult { Written, Failed, Damaged, TooLarge, Stopped };

bool StopRaised(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

// The current entry, already opened, into `name` of `folder`: read whole into a temporary file,
// checked, then renamed over the old file (never over a link or a folder); the entry is closed.
// `budget` is what may still be written; the entry's bytes are taken from it, and one that needs
// more is not kept.
EntryResult ExtractCurrentEntry(unzFile zip, int folder, const std::string& name,
                                std::int64_t& budget, const std::atomic<bool>* stop) {
    std::string temporary;
    gamefolder::Fd file(gamefolder::CreateNewFileAt(folder, name + ".unzipping", temporary));
    const bool created = file.Valid();
    bool writeFailed = !created;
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
        if (count > budget || StopRaised(stop)) {
            const bool tooLarge = count > budget;
            if (tooLarge) budget = 0;
            unzCloseCurrentFile(zip);
            if (file.Valid()) host::at::Close(file.Release());
            if (created) host::at::RemoveAt(folder, temporary, false);
            return tooLarge ? EntryResult::TooLarge : EntryResult::Stopped;
        }
        budget -= count;
        if (!writeFailed &&
            !gamefolder::WriteAll(file.Get(), piece.data(), static_cast<std::size_t>(count)))
            writeFailed = true;
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK) damaged = true;
    if (file.Valid() && !host::at::Close(file.Release())) writeFailed = true;
    if (!damaged && !writeFailed &&
        gamefolder::MoveFileOver(folder, temporary, folder, name) == gamefolder::Result::Done) {
        return EntryResult::Written;
    }
    if (created) host::at::RemoveAt(folder, temporary, false);
    return damaged ? EntryResult::Damaged : EntryResult::Failed;
}

// The files and folders of `source` moved into `destination`, which is never left through a
// link: its folders are made or opened name by name without following one, and a file replaces
// only a file.
int MoveContents(int source, int destination) {
    std::vector<std::string> names;
    if (!gamefolder::FolderNames(source, names)) return 0;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Every hidden entry stays where it is.
        if (name[0] == '.') continue;
        const host::at::Kind kind = host::at::KindOf(source, name);
        if (kind == host::at::Kind::Missing || kind == host::at::Kind::Unknown) return 0;
        if (kind == host::at::Kind::Folder) {
            host::at::Opened how = host::at::Opened::Failed;
            gamefolder::Fd from(host::at::OpenChildFolder(source, name, how));
            gamefolder::Fd to;
            if (!from.Valid() ||
                gamefolder::OpenFolder(destination, name, true, to) != gamefolder::Result::Done ||
                MoveContents(from.Get(), to.Get()) == 0) {
                return 0;
            }
            from = gamefolder::Fd();
            host::at::RemoveAt(source, name, true);  // stays when something was left
        } else if (kind == host::at::Kind::File) {
            const gamefolder::ResolvedPath to =
                gamefolder::Resolve(destination, name, platform::NameLookup::Single);
            if (to.result != gamefolder::Result::Done ||
                gamefolder::MoveFileOver(source, name, to.folder.Get(), to.name) !=
                    gamefolder::Result::Done) {
                return 0;
            }
        }
        // Links and special files are neither followed nor moved.
    }
    return 1;
}

}  // namespace

int CreateNewFile(const std::string& name, std::string& created) {
    return gamefolder::CreateNewFileAt(host::at::kCurrentFolder, name, created);
}

bool PathExists(const std::string& path) {
    std::error_code error;
    return fs::exists(host::PathOf(path), error);
}

bool CreatePathFolders(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string prefix = path.substr(0, i);
        if (prefix.empty() || PathExists(prefix)) continue;
        std::error_code error;
        fs::create_directory(host::PathOf(prefix), error);
        if (error) return false;
    }
    return true;
}

int MoveFolderContents(const std::string& sourceText, const std::string& destinationText) {
    if (sourceText.empty() || destinationText.empty()) return 0;
    const std::string source = WithoutTrailingSeparators(sourceText);
    const std::string destination = WithoutTrailingSeparators(destinationText);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(host::PathOf(source), error))) return 0;
    if (platform::NamesEqualIgnoringCase(source, destination)) return 0;
    if (fs::exists(host::PathOf(destination), error) &&
        fs::equivalent(host::PathOf(source), host::PathOf(destination), error))
        return 0;
    fs::create_directory(host::PathOf(destination), error);
    const gamefolder::Fd from(host::at::OpenFolderPath(source, true));
    const gamefolder::Fd to = gamefolder::OpenRoot(destination);
    if (!from.Valid() || !to.Valid()) return 0;
    return MoveContents(from.Get(), to.Get());
}

void ApplyDownloadedData() {
    if (DataPath.empty()) return;
    // A game made on Windows spells its data folder, and its scripts the pending folder, in any
    // case: both are found as the game's other files are.
    const std::string base =
        platform::ResolveHostPath(DataPath.back() == '/' ? DataPath : DataPath + "/");
    const std::string pending = platform::ResolveHostPath(base + "_NetDownloadData");
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(host::PathOf(pending), error))) return;
    MoveFolderContents(pending, base.substr(0, base.size() - 1));
    fs::remove(host::PathOf(pending), error);
}

bool ZipEntryPath(const std::string& rawName, bool utf8, std::string& relative, bool& isFolder) {
    std::vector<std::string> components;
    std::string current;
    bool endsInSeparator = false;
    for (std::size_t i = 0; i < rawName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rawName[i]);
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

namespace {

// Extracts the entries of an open archive below `destination` and closes the archive.
void ExtractEntries(unzFile zip, int destination, ZipExtractReport& r, std::int64_t byteLimit,
                    const std::atomic<bool>* stop);

}  // namespace

bool ExtractZipArchive(const std::string& archivePath, const std::string& destinationFolder,
                       ZipExtractReport* report, std::int64_t byteLimit,
                       const std::atomic<bool>* stop) {
    ZipExtractReport local;
    unzFile zip = unzOpen64(archivePath.c_str());
    if (zip == nullptr) return false;
    std::error_code error;
    fs::create_directories(host::PathOf(destinationFolder), error);
    // Without the folder every entry fails; the archive is still read through.
    const gamefolder::Fd root = gamefolder::OpenRoot(destinationFolder);
    ExtractEntries(zip, root.Get(), report ? *report : local, byteLimit, stop);
    return true;
}

bool ExtractZipArchiveInto(const std::string& archivePath, int destination,
                           ZipExtractReport* report, std::int64_t byteLimit,
                           const std::atomic<bool>* stop) {
    ZipExtractReport local;
    unzFile zip = unzOpen64(archivePath.c_str());
    if (zip == nullptr) return false;
    ExtractEntries(zip, destination, report ? *report : local, byteLimit, stop);
    return true;
}

namespace {

// Whether the directory shows a bomb: its entries inflate to more than `byteLimit` in all (the
// reader never gives more of an entry than the directory says it holds), or two entries share
// compressed data, which lets a small archive name the same large entry again and again. The
// archive is left at its first entry. False too when the directory cannot be read through; the
// extraction then finds the damage.
bool LooksLikeABomb(unzFile zip, std::int64_t byteLimit) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    std::uint64_t total = 0, packed = 0;
    bool bomb = false;
    std::uint64_t entries = 0;
    for (int step = unzGoToFirstFile(zip); step == UNZ_OK && !bomb; step = unzGoToNextFile(zip)) {
        if (++entries > kMaxZipEntries) {
            bomb = true;
            break;
        }
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        total += std::min<std::uint64_t>(info.uncompressed_size, INT64_MAX);
        if (total > static_cast<std::uint64_t>(byteLimit)) bomb = true;
        // One entry that inflates far beyond what real data does is a bomb however small the
        // archive (the reader never inflates an entry past the size its directory gives).
        if (info.uncompressed_size > kZipRatioFloor &&
            info.uncompressed_size / kMaxZipRatio > info.compressed_size) {
            bomb = true;
        }
        packed += info.compressed_size;
        if (info.uncompressed_size == 0 || unzOpenCurrentFile(zip) != UNZ_OK) continue;
        const ZPOS64_T start = unzGetCurrentFileZStreamPos64(zip);
        unzCloseCurrentFile(zip);
        spans.emplace_back(start, std::max<std::uint64_t>(info.compressed_size, 1));
    }
    // Many small entries that each stay below the floor still make a bomb together.
    if (total > kZipTotalRatioFloor && total / kMaxZipRatio > packed) bomb = true;
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size() && !bomb; ++i) {
        if (spans[i].first - spans[i - 1].first < spans[i - 1].second) bomb = true;
    }
    unzGoToFirstFile(zip);
    return bomb;
}

void ExtractEntries(unzFile zip, int destination, ZipExtractReport& r, std::int64_t byteLimit,
                    const std::atomic<bool>* stop) {
    unz_global_info64 global{};
    const bool counted = unzGetGlobalInfo64(zip, &global) == UNZ_OK;
    if (counted && global.number_entry == 0) {
        unzClose(zip);
        return;
    }
    if ((counted && global.number_entry > kMaxZipEntries) || LooksLikeABomb(zip, byteLimit)) {
        r.tooLarge = true;
        unzClose(zip);
        return;
    }
    // The folders filled are listed once each for the look-ups ignoring case, not once per entry.
    const gamefolder::ScopedNameIndex index(destination);
    std::int64_t budget = byteLimit;
    for (std::uint64_t entries = 0;; ++entries) {
        if (StopRaised(stop)) {
            r.stopped = true;
            break;
        }
        // The directory's count may be cut to 16 bits; the walk itself is bounded too.
        if (entries >= kMaxZipEntries) {
            r.tooLarge = true;
            break;
        }
        unz_file_info64 info{};
        char name[513] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, 512, nullptr, 0, nullptr, 0) != UNZ_OK) {
            r.damaged = true;
            break;
        }
        const std::string rawName(name, std::min<std::size_t>(info.size_filename, 512));
        std::string relative;
        bool isFolder = false;
        if (info.size_filename > 512 ||
            !ZipEntryPath(rawName, (info.flag & 0x800) != 0, relative, isFolder)) {
            r.refusedNames.push_back(rawName);
        } else if (!isFolder && unzOpenCurrentFile(zip) != UNZ_OK) {
            // A file entry that cannot even be opened (a damaged local header, a method the
            // reader does not know) ends the extraction: the directory that led to it cannot be
            // trusted for the entries after it. Nothing of it is made, not even its folders.
            r.damaged = true;
            r.stoppedAt = relative;
            break;
        } else if (destination < 0 || gamefolder::MakeFolders(destination, relative, isFolder) !=
                                          gamefolder::Result::Done) {
            // Every folder is checked before it is made: a link in the way (to anywhere) or
            // a file where a folder should be fails the entry, and nothing is made through it.
            if (!isFolder) unzCloseCurrentFile(zip);
            ++r.filesFailed;
        } else if (!isFolder) {
            const gamefolder::ResolvedPath target =
                gamefolder::Resolve(destination, relative, platform::NameLookup::Single);
            if (target.result != gamefolder::Result::Done || target.isFolder) {
                unzCloseCurrentFile(zip);
                ++r.filesFailed;
            } else {
                switch (ExtractCurrentEntry(zip, target.folder.Get(), target.name, budget, stop)) {
                    case EntryResult::Written:
                        ++r.filesWritten;
                        r.writtenNames.push_back(relative);
                        gamefolder::NoteNameMade(destination, target.path);
                        break;
                    case EntryResult::Stopped:
                        r.stopped = true;
                        break;
                    case EntryResult::Failed:
                        ++r.filesFailed;
                        break;
                    case EntryResult::Damaged:
                        r.damaged = true;
                        break;
                    case EntryResult::TooLarge:
                        r.tooLarge = true;
                        break;
                }
            }
        }
        if (r.tooLarge || r.stopped) break;
        const int next = unzGoToNextFile(zip);
        if (next == UNZ_END_OF_LIST_OF_FILE) break;
        if (next != UNZ_OK) {
            r.damaged = true;
            break;
        }
    }
    unzClose(zip);
}

}  // namespace
