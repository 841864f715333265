/*
 * Packing reads a disk folder into a tree of nodes, has WriteArchive turn that tree into bytes,
 * and only then hands the bytes to the output file. Unpacking goes the other way through the
 * library's path layer: the archive shows up as a virtual folder, which is listed and copied file
 * by file below an opened output folder. Helpers throw, and PackFolder and UnpackArchive turn what
 * they throw into false plus a message. Packing stops when an entry is refused, while unpacking
 * keeps the files it could write and reports the rest at the end. The library settings made for an
 * unpack belong to no object, so they have to be in place before the first listing.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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

// Counted in ticks of 100 nanoseconds, the unit of the archive's times: 11644473600 seconds times
// 10000000.
constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;

// Unix time to ticks since 1601. One second and 500 nanoseconds give 10000000 + 5 ticks, plus the
// offset 116444736010000005. A remainder below 100 nanoseconds is dropped.
std::uint64_t FileTime(std::int64_t seconds, std::uint32_t nanoseconds) {
    // The sum stays signed until the offset is added, so a time before 1970 still comes out right.
    std::int64_t ticks = seconds * 10000000 + nanoseconds / 100;
    return static_cast<std::uint64_t>(ticks + static_cast<std::int64_t>(kTicksFrom1601To1970));
}

// The three times of the entry `name` of `folder` as the file system keeps them (the entry
// itself: links are refused before their times matter), or of the folder itself for "".
struct FileTimes {
    std::uint64_t creation, access, write;
};

// An empty name needs AT_EMPTY_PATH, which makes statx describe the open descriptor itself. For a
// named entry a link is described, not followed.
FileTimes TimesOf(const velk::tools::Folder& folder, const std::string& name) {
    struct statx info;
    if (statx(folder.fd(), name.c_str(), name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW,
              STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        throw std::runtime_error("cannot read the times of " + folder.path() + "/" + name);
    }
    FileTimes times;
    times.write = FileTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    times.access = FileTime(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
    // Not every file system records a birth time. The mask tells whether the field was filled;
    // without it the write time stands in.
    times.creation = (info.stx_mask & STATX_BTIME)
                         ? FileTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                         : times.write;
    return times;
}

// The node's fileTime is the write time, which WriteArchive also falls back on when one of the
// other two is zero.
void SetTimes(Node& node, const FileTimes& times) {
    node.fileTime = times.write;
    node.accessTime = times.access;
    node.creationTime = times.creation;
}

// The files and folders of `folder` into `node`; what the player would not read (a link, a hard
// link, anything but a file or a folder) goes into `refused`, one line each.
void ReadFolderInto(const velk::tools::Folder& folder, Node& node,
                    std::vector<std::string>& refused) {
    using Kind = velk::tools::FolderEntry::Kind;
    std::vector<velk::tools::FolderEntry> entries;
    std::string why;
    // A folder that cannot be listed ends the whole read, unlike a single refused entry, which is
    // collected so that one message can name them all.
    if (!velk::tools::ListFolder(folder, entries, &why)) throw std::runtime_error(why);
    for (const velk::tools::FolderEntry& entry : entries) {
        const std::string shown = folder.path() + "/" + entry.name;
        Node child;
        child.name = entry.name;
        if (entry.kind == Kind::Folder) {
            const velk::tools::Folder inner = folder.Subfolder(entry.name, false, &why);
            if (inner.fd() < 0) throw std::runtime_error(why);
            child.directory = true;
            // Taken before the recursion lists the folder, since listing may move its last access
            // just as reading does for a file.
            SetTimes(child, TimesOf(inner, ""));
            ReadFolderInto(inner, child, refused);
        } else if (entry.kind == Kind::File) {
            // The times first: reading the file would move its last access.
            SetTimes(child, TimesOf(folder, entry.name));
            if (!velk::tools::ReadFileInFolder(folder, entry.name, child.data, &why)) {
                refused.push_back(why);
                continue;
            }
        } else {
            refused.push_back(
                shown + (entry.kind == Kind::Link ? " is a symbolic link" : " is no regular file"));
            continue;
        }
        // Reached by complete entries only. Refused ones have left through continue, so the tree
        // has gaps whenever `refused` is not empty and must not be packed then.
        node.children.push_back(std::move(child));
    }
}

}  // namespace

// Returns a whole tree or throws. The file contents are held in memory, so a large folder needs at
// least that much of it.
Node ReadFolder(const std::filesystem::path& folder) {
    std::string why;
    const velk::tools::Folder root = velk::tools::Folder::Open(folder.string(), false, &why);
    if (root.fd() < 0) throw std::runtime_error(why);
    Node node;
    node.directory = true;
    // Empty for a path ending in a slash, which is why PackFolder works out the name for the icon
    // list itself.
    node.name = folder.filename().string();
    SetTimes(node, TimesOf(root, ""));
    std::vector<std::string> refused;
    ReadFolderInto(root, node, refused);
    if (!refused.empty()) {
        std::string all =
            "the folder holds what the player reads no file through (nothing "
            "written):";
        for (const std::string& line : refused) all += "\n" + line;
        throw std::runtime_error(all);
    }
    return node;
}

// Nothing reaches the disk before the last step: a refused entry, a bad name or a path that is too
// long throws while the archive is still only bytes in memory.
bool PackFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                const WriteOptions& options, std::string* error) {
    try {
        if (!std::filesystem::is_directory(folder)) {
            throw std::runtime_error("not a folder: " + folder.string());
        }
        // An archive inside the folder it packs would be written into the game it reads.
        std::string why;
        const velk::tools::Folder packed = velk::tools::Folder::Open(folder.string(), false, &why);
        if (packed.fd() < 0) throw std::runtime_error(why);
        if (velk::tools::PlaceIsSameOrInside(archive.parent_path().string(), packed)) {
            throw std::runtime_error("the archive " + archive.string() +
                                     " would be written inside the folder it packs, " +
                                     folder.string() + ": name one outside it");
        }
        Node root = ReadFolder(folder);
        if (options.textIconList) {
            // "game/BasicData/" has no filename after normalising, so its parent path is taken,
            // which ends in "BasicData". Making the path absolute first gives "." a real name too.
            std::filesystem::path named = std::filesystem::absolute(folder).lexically_normal();
            if (!named.has_filename()) named = named.parent_path();
            AddTextIconList(root, named.filename().string());
        }
        Bytes bytes = WriteArchive(root, options);
        if (!velk::tools::WriteOutputFile(archive.string(), bytes, &why)) {
            throw std::runtime_error("cannot write " + archive.string() + ": " + why);
        }
    } catch (const std::exception& failure) {
        // A caller may pass null for `error` and use the return value alone.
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
    // UTF-8 never needs more UTF-16 units than it has bytes: three bytes become one unit, four
    // become two. Two spare units leave room for the terminator. The size handed to the transcoder
    // is in bytes, hence the doubling.
    std::vector<char16_t> buffer(utf8.size() + 2);
    ZiDaz::TranscodeString(utf8.c_str(), -1, ZiDaz::CharEncoding::Utf8, buffer.data(),
                           static_cast<int>(buffer.size() * 2), ZiDaz::CharEncoding::Utf16Le);
    return buffer.data();
}

std::string Utf8(const char16_t* wide) {
    // The buffer starts zeroed, so a conversion that writes nothing yields an empty string, which
    // CopyFolder then leaves out as an unsafe name.
    std::vector<char> buffer(1100);
    ZiDaz::TranscodeString(wide, -1, ZiDaz::CharEncoding::Utf16Le, buffer.data(),
                           static_cast<int>(buffer.size()), ZiDaz::CharEncoding::Utf8);
    return buffer.data();
}

using velk::tools::Folder;

// Everything an unpack leaves out, one line each.
struct Problems {
    std::vector<std::string> lines;
    void Add(const std::string& line) { lines.push_back(line); }
};

// Copies every file under `folder` (a folder packed in the archive) into `out`; what cannot be
// copied safely is left out and reported.
void CopyFolder(const ZiDaz::StreamFunctionTable& table, const std::u16string& folder,
                const std::string& shown, const Folder& out, bool root, Problems& problems) {
    // FindFirst already fills the record with the first entry, so the loop below stores before it
    // asks for the next one.
    ZiDaz::FindFileRecord record{};
    ZiDaz::FileSearchValue search = table.FindFirst((folder + u"/*").c_str(), &record);
    if (search == -1) {
        problems.Add("cannot list " + shown);
        return;
    }
    // The listing is gathered and its search closed before anything is opened, so no search stays
    // open while the recursion goes down.
    std::vector<ZiDaz::FindFileRecord> found;
    do {
        found.push_back(record);
    } while (table.FindNext(search, &record) == 0);
    table.FindClose(search);
    // The listing ends with "." and, below the root, "..", which stand for no entry; a "." or
    // ".." before them is an entry of the archive under that name.
    for (const char16_t* dots : root ? std::vector{u"."} : std::vector{u"..", u"."}) {
        // Taken from the end backwards: "a", ".", ".." loses ".." first and then ".". At the root
        // only a last "." is dropped.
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
        // The UTF-16 path serves lookups in the archive, and the checked UTF-8 name serves the
        // disk.
        std::u16string inner = folder + u"/" + name;
        if (entry.DirectoryFlag) {
            std::string why;
            // Subfolders are made relative to the open parent, one name at a time, so no path is
            // put together for the disk. A failure skips everything below this folder.
            const Folder sub = out.Subfolder(utf8, true, &why);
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
        // Only a stream the library reports as archived counts as content of this archive. It is
        // closed on this way out as well.
        if (table.IsArchived(stream) != 1) {
            table.Close(stream);
            problems.Add("left out, it was not read from the archive: " + entryShown);
            continue;
        }
        Bytes bytes(static_cast<std::size_t>(entry.Size));
        // An empty file skips the read, since an empty vector may have no buffer. Zero then equals
        // its size, so it is still written.
        std::size_t got = bytes.empty() ? 0 : table.Read(bytes.data(), 1, bytes.size(), stream);
        table.Close(stream);
        if (got != bytes.size()) {
            problems.Add("left out, it reads short: " + entryShown);
            continue;
        }
        std::string why;
        // A file that cannot be written becomes one more line in the report, and the loop goes on
        // with the next entry.
        if (!velk::tools::WriteFileInFolder(out, utf8, bytes, velk::tools::OnClash::Refuse, &why)) {
            problems.Add("left out, " + why + ": " + out.path() + "/" + utf8);
        }
    }
}

}  // namespace

// A trial open with a reader of its own, closed again at once on success. The tool also calls it
// to choose between the marked generation's key and no given key.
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
        // "data." has the extension ".", which would leave nothing to hand to the path layer once
        // the dot is cut off.
        if (extension.size() < 2) throw std::runtime_error("the archive needs an extension");
        // The archive is opened on its own first, so that a damaged one (or a wrong key) is
        // reported as such rather than as a missing folder.
        if (!CanOpenArchive(full, key)) {
            throw std::runtime_error("not a readable archive (damaged, or another key): " +
                                     archive.string());
        }

        std::string why;
        const Folder out = Folder::Open(folder.string(), true, &why);
        if (out.fd() < 0) throw std::runtime_error(why);

        // The layer is started before its settings, and the settings come before CopyFolder, whose
        // listings depend on them.
        ZiDaz::StartArchivePathLayer();
        ZiDaz::SetArchiveFileExtension(extension.substr(1).c_str());
        ZiDaz::SetArchiveKeyText(key ? key->c_str() : nullptr);
        ZiDaz::SetArchiveLookupOrder(0);
        std::filesystem::path packed = full;
        // The layer finds an archive through the folder path it replaces: "/x/data.dxa" is listed
        // as "/x/data", with "dxa" as the extension set above.
        packed.replace_extension();
        Problems problems;
        CopyFolder(*ZiDaz::GetArchiveStreamFunctions(), Wide(packed.string()),
                   archive.filename().string(), out, true, problems);
        // Comes after the last stream is closed, and takes the full path with its extension, not
        // the folder form.
        ZiDaz::ReleasePreloadedArchive(full.string().c_str());
        // What was left out makes the unpack fail, but the files already written stay in the
        // output folder.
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
