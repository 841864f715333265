/*
 * A tree of nodes becomes one archive in memory: a 64-byte header, the data of the files, then a
 * head made of names, file table and directory table. The tree is first flattened breadth-first,
 * which fixes each table offset before anything is written, and the later passes walk that same
 * list in the same order. Each file is compressed and then scrambled with a key of its own, while
 * the head uses the archive's key. Names a reader could not give back are refused by throwing,
 * before any data is encoded. AddTextIconList changes the tree itself, so it has to run before
 * WriteArchive.
 */
#include "tools/archive/ArchiveWriter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "Main/DxArchive_.h"
#include "tools/archive/ArchiveNames.h"

namespace velk::archive {

namespace {

// Appends the lowest `bytes` bytes, least significant first: 0x1234 in two bytes becomes 34 12.
// Higher bits are dropped silently, so callers check ranges beforehand.
void PutLe(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The same order, but over bytes that must already exist. It does not grow `out`.
void SetLe(Bytes& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// ============================================================================================
// The archive
// ============================================================================================

namespace {

// Marks a size that does not apply, meaning not compressed that way, and the missing parent of the
// root.
constexpr std::uint64_t kNone = ZiDaz::kArchiveNone;

// A name record: words, sum, the padded upper-cased name, the stored name and its zero.
void PutNameRecord(Bytes& out, const ArchiveName& name) {
    Bytes padded = name.upper;
    // Adds one to four zeros, never none, so the padded name always ends in a zero: 5 bytes become
    // 8, and 4 become 8 too. The root's empty name becomes one word of zeros.
    padded.resize(padded.size() + (4 - padded.size() % 4), 0);
    // The word count is stored in two bytes.
    if (padded.size() / 4 > 0xFFFF) throw std::runtime_error("name too long");
    std::uint16_t sum = 0;
    // Summed over the upper-cased bytes and wrapping at 65536. "ab" gives 0x41 + 0x42 = 131, and
    // with a one-byte terminator its record takes 2 + 2 + 4 + 2 + 1 = 11 bytes.
    for (std::uint8_t b : padded) sum = static_cast<std::uint16_t>(sum + b);
    PutLe(out, padded.size() / 4, 2);
    PutLe(out, sum, 2);
    out.insert(out.end(), padded.begin(), padded.end());
    out.insert(out.end(), name.stored.begin(), name.stored.end());
    out.insert(out.end(), name.terminatorBytes, 0);
}

// One entry of the flattened tree. It points into the caller's nodes, so the tree must not change
// while the archive is built. Parents are held as indices because the vector moves its elements
// when it grows.
struct Placed {
    const Node* node;
    ArchiveName name;
    std::uint64_t nameOffset = 0;
    std::uint64_t entryOffset = 0;      // in the file table
    std::uint64_t directoryOffset = 0;  // a folder's entry in the directory table
    int parent = -1;                    // index of the folder that holds it
    std::string path;                   // in the tree, UTF-8, for messages
    std::size_t innerBytes = 0;         // its inner path in the archive's character set
};

// The children of one folder, checked for what the reader could never give back.
void CheckFolderEntries(const std::vector<Placed>& placed, std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
        const Placed& p = placed[i];
        // The reader splits paths at "\\" and "/", and its searches also at ":".
        if (p.node->name == "." || p.node->name == "..") {
            throw std::runtime_error("a name \".\" or \"..\" cannot be read back: " + p.path);
        }
        if (p.node->name.empty() || p.node->name.find_first_of("\\/:") != std::string::npos) {
            throw std::runtime_error("a name holding \"\\\", \"/\" or \":\" cannot be read back: " +
                                     p.path);
        }
        std::size_t limit = kMaxInnerPathBytes - (p.node->directory ? 2 : 0);
        // Measured in stored bytes, not characters, with one byte for each separator, so the same
        // name may fit in one character set and not in another.
        if (p.innerBytes > limit) {
            throw std::runtime_error("the path inside the archive is longer than " +
                                     std::to_string(limit) + " bytes: " + p.path);
        }
        // Each entry is compared with its earlier siblings, so the cost grows with the square of
        // the folder's size. "Map.png" and "MAP.PNG" clash, while a file and a folder of the same
        // name do not.
        for (std::size_t j = first; j < i; ++j) {
            const Placed& other = placed[j];
            if (other.node->directory == p.node->directory && other.name.upper == p.name.upper) {
                throw std::runtime_error(
                    "two names in one folder differ only in case, so only one could be read "
                    "back: " +
                    other.path + " and " + p.path);
            }
        }
    }
}

// The stored block of one file and its L and H.
struct Block {
    Bytes bytes;
    // The size after the LZ step alone, even when Huffman coding follows and makes the stored
    // bytes fewer.
    std::uint64_t lz = kNone;
    std::uint64_t huffman = kNone;
};

// LZ runs first and Huffman codes its output. Either may be left out by the options, and the
// untouched data is returned where compression does not pay.
Block EncodeFile(const Bytes& data, const WriteOptions& options) {
    Block plain{data, kNone, kNone};
    // Empty data is never encoded, so it takes no bytes in the data area.
    if (data.empty() || options.compression == Compression::None) return plain;
    Block block;
    Bytes input = data;
    if (options.compression == Compression::Lz || options.compression == Compression::LzHuffman) {
        input = EncodeLz(data.data(), data.size());
        block.lz = input.size();
    }
    if (options.compression == Compression::Huffman ||
        options.compression == Compression::LzHuffman) {
        const std::size_t k = options.huffmanKilobytes;
        const std::size_t ends = k * 1024;
        // Only the two ends are Huffman coded when they cannot overlap. With k = 10 the ends are
        // 10240 bytes each: an input of 30000 codes 20480 bytes and leaves the middle 9520 as they
        // are, while one of exactly 20480 is coded whole.
        if (k != ZiDaz::kArchiveHuffmanWhole && input.size() > 2 * ends) {
            Bytes outer(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(ends));
            outer.insert(outer.end(), input.end() - static_cast<std::ptrdiff_t>(ends), input.end());
            block.bytes = EncodeHuffman(outer.data(), outer.size());
            // Set before the middle is appended, so it counts the coded part only.
            block.huffman = block.bytes.size();
            block.bytes.insert(block.bytes.end(), input.begin() + static_cast<std::ptrdiff_t>(ends),
                               input.end() - static_cast<std::ptrdiff_t>(ends));
        } else {
            block.bytes = EncodeHuffman(input.data(), input.size());
            block.huffman = block.bytes.size();
        }
    } else {
        block.bytes = std::move(input);
    }
    // A tie also goes to the plain form, which drops both sizes. With keepSmaller off, a block may
    // end up larger than its file.
    if (options.keepSmaller && block.bytes.size() >= data.size()) return plain;
    return block;
}

}  // namespace

// Works in passes that depend on each other: places, names, data with the file table, directory
// table, head, header.
Bytes WriteArchive(const Node& root, const WriteOptions& options) {
    const std::int32_t charset = options.charset;
    std::string keyString = options.key ? *options.key : ZiDaz::kDefaultArchiveKeyString;
    // Cut before any key is derived, so the head and the files start from the same text.
    if (keyString.size() > 63) keyString.resize(63);
    unsigned char archiveKey[7];
    ZiDaz::DeriveArchiveKey(keyString.c_str(), keyString.size(), archiveKey);

    // Places: the root, then every folder's entries together, folders in breadth-first order.
    std::vector<Placed> placed;
    placed.push_back({&root, {}, 0, 0, 0, -1, root.name, 0});
    std::vector<int> folders{0};  // indices into placed, in directory-table order
    std::vector<std::pair<std::uint64_t, std::uint64_t>> folderEntries;  // first, count
    // The root's entry takes the first slot of the file table, so its children start one entry in.
    std::uint64_t nextEntry = sizeof(ZiDaz::ArchiveFileEntry);
    // `folders` grows while this loop runs, which is what makes the order breadth-first and keeps
    // the entries of a folder side by side. It has to be walked by index.
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const Node* folder = placed[static_cast<std::size_t>(folders[f])].node;
        std::vector<const Node*> children;
        for (const Node& child : folder->children) children.push_back(&child);
        // A folder is described by where its entries start and how many there are. An empty folder
        // still gets the offset, with a count of zero.
        folderEntries.push_back({nextEntry, children.size()});
        const Placed& parent = placed[static_cast<std::size_t>(folders[f])];
        // Copied, because adding to `placed` below can move its elements and leave `parent`
        // dangling.
        const std::string parentPath = parent.path;
        const std::size_t parentBytes = parent.innerBytes;
        const std::size_t first = placed.size();
        for (const Node* child : children) {
            std::string path = parentPath.empty() ? child->name : parentPath + "/" + child->name;
            Placed p{
                child, ConvertName(child->name, charset, path), 0, nextEntry, 0, folders[f], path,
                0};
            // Children of the root have no separator before them. A folder "a" counts 1 byte, and
            // "b.png" inside it 1 + 1 + 5 = 7 in a one-byte character set.
            p.innerBytes = (f == 0 ? 0 : parentBytes + 1) + p.name.stored.size();
            nextEntry += sizeof(ZiDaz::ArchiveFileEntry);
            if (child->directory) {
                // The size before the push is the index this folder is about to get, and so its
                // position in the directory table.
                p.directoryOffset = folders.size() * sizeof(ZiDaz::ArchiveDirectoryEntry);
                folders.push_back(static_cast<int>(placed.size()));
            }
            placed.push_back(std::move(p));
        }
        // Runs once the folder's entries are all placed, since a clash can only be seen among
        // siblings.
        CheckFolderEntries(placed, first, children.size());
    }

    Bytes names;
    for (Placed& p : placed) {
        // Offsets count from the start of the name area, which is also the start of the head.
        p.nameOffset = names.size();
        PutNameRecord(names, p.name);
    }

    // The data area, and the file table with it.
    Bytes data;
    // Sized in full beforehand, because putEntry writes into its slot rather than appending.
    Bytes files(nextEntry, 0);
    auto putEntry = [&](const Placed& p, std::uint64_t dataOffset, std::uint64_t size,
                        std::uint64_t lz, std::uint64_t huffman) {
        std::size_t at = p.entryOffset;
        std::uint64_t attributes = p.node->directory ? ZiDaz::kArchiveDirectoryAttribute : 0x20;
        const Node& node = *p.node;
        // The order is the layout of an entry on disk: nine values of 8 bytes, 72 in all, which
        // the size of ArchiveFileEntry has to match. A creation or access time of zero takes the
        // write time.
        std::uint64_t values[9] = {p.nameOffset,
                                   attributes,
                                   node.creationTime != 0 ? node.creationTime : node.fileTime,
                                   node.accessTime != 0 ? node.accessTime : node.fileTime,
                                   node.fileTime,
                                   dataOffset,
                                   size,
                                   lz,
                                   huffman};
        for (int i = 0; i < 9; ++i)
            SetLe(files, at + 8 * static_cast<std::size_t>(i), values[i], 8);
    };
    for (const Placed& p : placed) {
        if (p.node->directory) {
            // For a folder the data offset field holds its place in the directory table instead.
            putEntry(p, p.directoryOffset, 0, kNone, kNone);
            continue;
        }
        // Compression comes before scrambling, since scrambled bytes would hardly shrink.
        Block block = EncodeFile(p.node->data, options);
        if (options.scramble && !p.node->data.empty()) {
            // The file's key text: the key string, its name, then its folders' names upwards.
            Bytes text(keyString.begin(), keyString.end());
            text.insert(text.end(), p.name.upper.begin(), p.name.upper.end());
            // Climbs from the file's folder and stops before index 0, so the root's name stays
            // out. With key "k", "sub/a.txt" inside "top" gives "kA.TXTSUBTOP". A renamed or moved
            // file therefore needs a new key.
            for (int up = p.parent; up > 0; up = placed[static_cast<std::size_t>(up)].parent) {
                const Bytes& folder = placed[static_cast<std::size_t>(up)].name.upper;
                text.insert(text.end(), folder.begin(), folder.end());
            }
            if (text.size() > 2040) text.resize(2040);
            unsigned char key[7];
            ZiDaz::DeriveArchiveKey(reinterpret_cast<const char*>(text.data()), text.size(), key);
            // Scrambles in place without changing the length, so the sizes noted in the block stay
            // right. The uncompressed size goes in as the third argument, where the head passes 0.
            ZiDaz::ApplyArchiveKey(block.bytes.data(),
                                   static_cast<std::int64_t>(block.bytes.size()),
                                   static_cast<std::int64_t>(p.node->data.size()), key);
        }
        // The offset is taken before the block is appended, so it is where this block begins
        // within the data area.
        putEntry(p, data.size(), p.node->data.size(), block.lz, block.huffman);
        data.insert(data.end(), block.bytes.begin(), block.bytes.end());
    }

    Bytes directories;
    // Must follow the order of `folders`, because the directory offsets handed out earlier are
    // indices into it.
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const Placed& p = placed[static_cast<std::size_t>(folders[f])];
        std::uint64_t parent =
            p.parent < 0 ? kNone : placed[static_cast<std::size_t>(p.parent)].directoryOffset;
        // Four values of 8 bytes: the folder's own file entry, its parent's directory entry, the
        // number of its entries and where they start.
        PutLe(directories, p.entryOffset, 8);
        PutLe(directories, parent, 8);
        PutLe(directories, folderEntries[f].second, 8);
        PutLe(directories, folderEntries[f].first, 8);
    }
    // The root's own entry.
    putEntry(placed[0], 0, 0, kNone, kNone);

    Bytes head = names;
    head.insert(head.end(), files.begin(), files.end());
    head.insert(head.end(), directories.begin(), directories.end());
    // The header keeps the uncompressed head size in four bytes.
    if (head.size() > 0xFFFFFFFFu) throw std::runtime_error("too many files");
    Bytes storedHead = head;
    if (options.compressHead) {
        // The head goes through both steps whatever compression the files use; compressHead alone
        // decides.
        Bytes lz = EncodeLz(head.data(), head.size());
        storedHead = EncodeHuffman(lz.data(), lz.size());
    }
    if (options.scramble) {
        ZiDaz::ApplyArchiveKey(storedHead.data(), static_cast<std::int64_t>(storedHead.size()), 0,
                               archiveKey);
    }

    Bytes archive;
    PutLe(archive, ZiDaz::kArchiveMagic, 2);
    PutLe(archive, ZiDaz::kArchiveVersion, 2);
    // The length before compression. The stored length is written nowhere, and the head runs to
    // the end of the archive.
    PutLe(archive, head.size(), 4);
    PutLe(archive, 64, 8);                           // data offset
    // With 1000 bytes of data the head starts at 1064.
    PutLe(archive, 64 + data.size(), 8);             // head offset
    PutLe(archive, names.size(), 8);                 // file table
    PutLe(archive, names.size() + files.size(), 8);  // directory table
    PutLe(archive, static_cast<std::uint32_t>(charset), 4);
    // The generation mark fills the upper half, so it lands in header bytes 46 and 47, where the
    // tool's MarkedGeneration looks for it.
    std::uint32_t flags = (options.scramble ? 0 : ZiDaz::kArchiveFlagNoKey) |
                          (options.compressHead ? 0 : ZiDaz::kArchiveFlagPlainHead) |
                          static_cast<std::uint32_t>(options.generationMark) << 16;
    PutLe(archive, flags, 4);
    archive.push_back(options.huffmanKilobytes);
    // The fields end at byte 49, and zeros fill up to the 64 that the data offset promises.
    archive.resize(64, 0);
    archive.insert(archive.end(), data.begin(), data.end());
    archive.insert(archive.end(), storedHead.begin(), storedHead.end());
    return archive;
}

// Does nothing when there is no "BasicData", when it already holds a list, or when no icon
// matches. The addition is made to the tree in memory and not to the folder on disk.
void AddTextIconList(Node& root, const std::string& rootName) {
    // The packed folder may itself be "BasicData"; otherwise the first direct child folder of
    // exactly that name is used.
    Node* basicData = rootName == "BasicData" ? &root : nullptr;
    for (Node& child : root.children) {
        if (basicData == nullptr && child.directory && child.name == "BasicData")
            basicData = &child;
    }
    if (basicData == nullptr) return;
    const auto lower = [](std::string text) {
        // The cast matters for UTF-8 names, since tolower is undefined for negative values.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // "icon" + `digits` characters + ".png", without regard to case, as the search matches.
    const auto matches = [&](const std::string& name, std::size_t digits) {
        const std::string low = lower(name);
        // Any characters count in the middle, not just digits: with three of them both
        // "icon001.png" and "iconabc.png" are 11 long and match.
        return low.size() == 8 + digits && low.compare(0, 4, "icon") == 0 &&
               low.compare(4 + digits, 4, ".png") == 0;
    };
    std::string list;
    for (const Node& child : basicData->children) {
        if (child.directory) continue;
        // Leaves at once and drops the names gathered so far, so an existing list is kept as it
        // is.
        if (lower(child.name) == "encodediconlist.xxxxx") return;
        if (matches(child.name, 3)) list += child.name + "\r\n";
    }
    for (const Node& child : basicData->children) {
        // Four characters count only from 1000 up: "icon1000.png" is listed and "icon0999.png" is
        // not. This second pass puts them after all the three-character names.
        if (!child.directory && matches(child.name, 4) &&
            std::atoi(child.name.substr(4, 4).c_str()) >= 1000) {
            list += child.name + "\r\n";
        }
    }
    if (list.empty()) return;
    Node file;
    file.name = "EncodedIconList.xxxxx";
    file.data.assign(list.begin(), list.end());
    // The list is as new as the newest icon.
    for (const Node& child : basicData->children)
        file.fileTime = std::max(file.fileTime, child.fileTime);
    basicData->children.push_back(std::move(file));
    // Puts the new file in its place by byte order, where capitals come before small letters.
    // WriteArchive keeps the order of the children, so this also decides the order in the tables.
    std::sort(basicData->children.begin(), basicData->children.end(),
              [](const Node& a, const Node& b) { return a.name < b.name; });
}

}  // namespace velk::archive
