#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "Main/DxArchive_.h"
#include "Main/DxChar.h"
#include "Main/Windows/DxFileWin.h"
#include "tools/archive/ArchiveWriter.h"
#include "tools/common/ToolFiles.h"

namespace velk::archive {

// ============================================================================================
// Folders on disk
// ============================================================================================

namespace {

constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;

std::uint64_t FileTime(std::int64_t seconds, std::uint32_t nanoseconds) {
    std::int64_t ticks = seconds * 10000000 + nanoseconds / 100;
    return static_cast<std::uint64_t>(ticks + static_cast<std::int64_t>(kTicksFrom1601To1970));
}

// The three times of a file as the file system keeps them (following links, as the platform's
// folder searches do), and its device and inode.
struct FileFacts {
    std::uint64_t creation, access, write;
    std::uint64_t device, inode;
};

FileFacts FactsOf(const std::filesystem::path& path) {
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        throw std::runtime_error("cannot read the times of " + path.string());
    }
    FileFacts facts;
    facts.write = FileTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    facts.access = FileTime(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
    facts.creation = (info.stx_mask & STATX_BTIME)
                         ? FileTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                         : facts.write;
    facts.device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
    facts.inode = info.stx_ino;
    return facts;
}

void SetTimes(Node& node, const FileFacts& facts) {
    node.fileTime = facts.write;
    node.accessTime = facts.access;
    node.creationTime = facts.creation;
}

// ancestors: device and inode of every folder above, to refuse a link that loops back.
Node ReadFolderBelow(const std::filesystem::path& folder,
                     std::vector<std::pair<std::uint64_t, std::uint64_t>>& ancestors) {
    Node node;
    node.directory = true;
    node.name = folder.filename().string();
    FileFacts facts = FactsOf(folder);
    SetTimes(node, facts);
    for (const auto& above : ancestors) {
        if (above == std::pair(facts.device, facts.inode)) {
            throw std::runtime_error("the folder contains itself through a link: " +
                                     folder.string());
        }
    }
    ancestors.push_back({facts.device, facts.inode});
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& entry : entries) {
        if (entry.is_directory()) {
            node.children.push_back(ReadFolderBelow(entry.path(), ancestors));
        } else if (entry.is_regular_file()) {
            Node file;
            file.name = entry.path().filename().string();
            SetTimes(file, FactsOf(entry.path()));
            std::ifstream in(entry.path(), std::ios::binary);
            file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof())
                throw std::runtime_error("cannot read " + entry.path().string());
            node.children.push_back(std::move(file));
        }
    }
    ancestors.pop_back();
    return node;
}

}  // namespace

Node ReadFolder(const std::filesystem::path& folder) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ancestors;
    return ReadFolderBelow(folder, ancestors);
}

bool PackFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                const WriteOptions& options, std::string* error) {
    try {
        if (!std::filesystem::is_directory(folder)) {
            throw std::runtime_error("not a folder: " + folder.string());
        }
        Node root = ReadFolder(folder);
        if (options.textIconList) {
            std::filesystem::path named = std::filesystem::absolute(folder).lexically_normal();
            if (!named.has_filename()) named = named.parent_path();
            AddTextIconList(root, named.filename().string());
        }
        Bytes bytes = WriteArchive(root, options);
        std::string why;
        if (!velk::tools::WriteOutputFile(archive.string(), bytes, &why)) {
            throw std::runtime_error("cannot write " + archive.string() + ": " + why);
        }
    } catch (const std::exception& failure) {
        if (error) *error = failure.what();
        return false;
    }
    return true;
}

// ============================================================================================
// Unpacking through the library
// ============================================================================================

namespace {

std::u16string Wide(const std::string& utf8) {
    std::vector<char16_t> buffer(utf8.size() + 2);
    ZiDaz::TranscodeString(utf8.c_str(), -1, ZiDaz::CharEncoding::Utf8, buffer.data(),
                           static_cast<int>(buffer.size() * 2), ZiDaz::CharEncoding::Utf16Le);
    return buffer.data();
}

std::string Utf8(const char16_t* wide) {
    std::vector<char> buffer(1100);
    ZiDaz::TranscodeString(wide, -1, ZiDaz::CharEncoding::Utf16Le, buffer.data(),
                           static_cast<int>(buffer.size()), ZiDaz::CharEncoding::Utf8);
    return buffer.data();
}

using velk::tools::OutputFolder;

// Everything an unpack leaves out, one line each.
struct Problems {
    std::vector<std::string> lines;
    void Add(const std::string& line) { lines.push_back(line); }
};

// Copies every file under `folder` (a folder packed in the archive) into `out`; what cannot be
// copied safely is left out and reported.
void CopyFolder(const ZiDaz::StreamFunctionTable& table, const std::u16string& folder,
                const std::string& shown, const OutputFolder& out, bool root, Problems& problems) {
    ZiDaz::FindFileRecord record{};
    ZiDaz::FileSearchValue search = table.FindFirst((folder + u"/*").c_str(), &record);
    if (search == -1) {
        problems.Add("cannot list " + shown);
        return;
    }
    std::vector<ZiDaz::FindFileRecord> found;
    do {
        found.push_back(record);
    } while (table.FindNext(search, &record) == 0);
    table.FindClose(search);
    // The listing ends with "." and, below the root, "..", which stand for no entry; a "." or
    // ".." before them is an entry of the archive under that name.
    for (const char16_t* dots : root ? std::vector{u"."} : std::vector{u"..", u"."}) {
        if (!found.empty() && std::u16string(found.back().Name) == dots) found.pop_back();
    }
    for (const ZiDaz::FindFileRecord& entry : found) {
        std::u16string name = entry.Name;
        std::string utf8 = Utf8(entry.Name);
        const std::string entryShown = shown + "/" + utf8;
        // A name must stay a name: nothing that climbs out of the folder or into another.
        if (utf8.empty() || utf8 == "." || utf8 == ".." ||
            utf8.find_first_of("/\\:") != std::string::npos ||
            utf8.find('\0') != std::string::npos) {
            problems.Add("left out, its name is not safe to write: " + entryShown);
            continue;
        }
        std::u16string inner = folder + u"/" + name;
        if (entry.DirectoryFlag) {
            std::string why;
            const OutputFolder sub = out.Subfolder(utf8, &why);
            if (sub.fd() < 0) {
                problems.Add("left out, " + why);
                continue;
            }
            CopyFolder(table, inner, entryShown, sub, false, problems);
            continue;
        }
        ZiDaz::StreamValue stream = table.Open(inner.c_str(), 0, 1, 0);
        if (!stream) {
            problems.Add("left out, it cannot be opened: " + entryShown);
            continue;
        }
        if (table.IsArchived(stream) != 1) {
            table.Close(stream);
            problems.Add("left out, it was not read from the archive: " + entryShown);
            continue;
        }
        Bytes bytes(static_cast<std::size_t>(entry.Size));
        std::size_t got = bytes.empty() ? 0 : table.Read(bytes.data(), 1, bytes.size(), stream);
        table.Close(stream);
        if (got != bytes.size()) {
            problems.Add("left out, it reads short: " + entryShown);
            continue;
        }
        std::string why;
        if (!velk::tools::WriteFileInFolder(out, utf8, bytes, &why)) {
            problems.Add("left out, " + why + ": " + out.path() + "/" + utf8);
        }
    }
}

}  // namespace

bool CanOpenArchive(const std::filesystem::path& archive, const std::optional<std::string>& key) {
    ZiDaz::ArchiveReader reader;
    ZiDaz::InitArchiveReader(&reader);
    const std::u16string widePath = Wide(std::filesystem::absolute(archive).string());
    if (ZiDaz::OpenArchiveFromFile(&reader, widePath.c_str(), key ? key->c_str() : nullptr) != 0) {
        return false;
    }
    ZiDaz::CloseArchiveReader(&reader);
    return true;
}

bool UnpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                   const std::optional<std::string>& key, std::string* error) {
    try {
        std::filesystem::path full = std::filesystem::absolute(archive);
        std::string extension = full.extension().string();
        if (extension.size() < 2) throw std::runtime_error("the archive needs an extension");
        // The archive is opened on its own first, so that a damaged one (or a wrong key) is
        // reported as such rather than as a missing folder.
        if (!CanOpenArchive(full, key)) {
            throw std::runtime_error("not a readable archive (damaged, or another key): " +
                                     archive.string());
        }

        std::string why;
        const OutputFolder out = OutputFolder::Open(folder.string(), true, &why);
        if (out.fd() < 0) throw std::runtime_error(why);

        ZiDaz::StartArchivePathLayer();
        ZiDaz::SetArchiveFileExtension(extension.substr(1).c_str());
        ZiDaz::SetArchiveKeyText(key ? key->c_str() : nullptr);
        ZiDaz::SetArchiveLookupOrder(0);
        std::filesystem::path packed = full;
        packed.replace_extension();
        Problems problems;
        CopyFolder(*ZiDaz::GetArchiveStreamFunctions(), Wide(packed.string()),
                   archive.filename().string(), out, true, problems);
        ZiDaz::ReleasePreloadedArchive(full.string().c_str());
        if (!problems.lines.empty()) {
            std::string all;
            for (const std::string& line : problems.lines) all += (all.empty() ? "" : "\n") + line;
            throw std::runtime_error(all);
        }
    } catch (const std::exception& failure) {
        if (error) *error = failure.what();
        return false;
    }
    return true;
}

}  // namespace velk::archive
