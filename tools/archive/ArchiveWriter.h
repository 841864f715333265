// Our writer of the library's archive format ("DX", version 8): the exact inverse of the reader
// in Main/DxArchive_.h. It packs a tree of files into one archive, each file stored, LZ-coded,
// Huffman-coded or both, scrambled with a key or not, and unpacks an archive again through the
// library's own reader and stream function table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk::archive {

using Bytes = std::vector<std::uint8_t>;

enum class Compression { None, Lz, Huffman, LzHuffman };

struct WriteOptions {
    // Scrambled with this key string (at most 63 bytes are used), or with the library's default
    // key string when none is given. scramble = false writes an archive without a key.
    std::optional<std::string> key;
    bool scramble = true;
    Compression compression = Compression::LzHuffman;
    // Store a file as it is when coding does not make it smaller.
    bool keepSmaller = true;
    // 255: Huffman coding covers whole files; otherwise only the first and last k KB of each
    // file's Huffman input are coded and the middle is stored as it is.
    std::uint8_t huffmanKilobytes = 255;
    // The character set of the names: any the reader takes (the tool offers 65001, UTF-8, and
    // 932, Shift-JIS).
    std::int32_t charset = 65001;
    // Write the head LZ- and Huffman-coded (else plain).
    bool compressHead = true;
    // The high 16 bits of the header's flag word: the key generation's mark (0, 300 or 314 for
    // generations 10, 11 and 12).
    std::uint16_t generationMark = 0;
    // PackFolder only: give a tree with text icons its icon list (AddTextIconList).
    bool textIconList = false;
};

// One file or folder of the tree; names are UTF-8. Times are file times (100-ns units since
// 1601, UTC); a creation or last-access time of 0 stands for the last-write time.
struct Node {
    std::string name;
    bool directory = false;
    Bytes data;
    std::vector<Node> children;
    std::uint64_t fileTime = 0;  // last write
    std::uint64_t creationTime = 0;
    std::uint64_t accessTime = 0;
};

// The longest path inside an archive, in bytes of its character set, that the library's archive
// path layer takes (its callers hold inner paths in 1,536 bytes with the terminator).
inline constexpr std::size_t kMaxInnerPathBytes = 1535;

// The library's coders, inverted: an LZ stream and a Huffman block that DecodeArchiveLz and
// DecodeArchiveHuffman turn back into the input.
Bytes EncodeLz(const std::uint8_t* data, std::size_t size);
Bytes EncodeHuffman(const std::uint8_t* data, std::size_t size);
// Base64 behind a six-character field that carries the size in four bytes, as the library's
// DecodeBase64WithSize reads it (the form in which build-time tools put data into the program).
std::string EncodeBase64WithSize(const Bytes& data);

// The archive of a tree (its root's name is not stored). Throws std::runtime_error, naming the
// entries, for a tree the library's reader could not give back whole: a name the chosen
// character set cannot hold, a name holding "\", "/" or ":", two names in one folder that the
// reader cannot tell apart (equal but for the case of ASCII letters), or an inner path longer than
// kMaxInnerPathBytes (a folder's with room for its listing pattern "/*").
Bytes WriteArchive(const Node& root, const WriteOptions& options);

// The player finds the text icons of a packed game through the list "EncodedIconList.xxxxx" in
// "BasicData" (its search for "icon???.png" and "icon????.png" looks at the folder on disk only):
// when the tree's "BasicData" folder (the root itself when `rootName` is "BasicData") holds icons
// and no list, a list naming them is added, in the order and by the rules of that search.
void AddTextIconList(Node& root, const std::string& rootName);

// ---- Folders on disk: velk_archive_folders (ArchiveFolders.cpp), which writes through the
// tools' link-safe output files; the trees above need no disk and build wherever the library does.

// A folder on disk as a tree (regular files and folders, sorted by name), with the creation,
// last-access and last-write times the file system gives (creation as the last write where the
// file system keeps none). A folder holding what the player reads no file through (a symbolic
// link, a hard link, anything but a file or a folder) is refused: throws std::runtime_error
// naming every such entry.
Node ReadFolder(const std::filesystem::path& folder);

// Packs a folder into an archive file, replacing a file of that name (never writing into it or
// through a link): true, or false with a message. An archive inside the folder it packs is
// refused.
bool PackFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                const WriteOptions& options, std::string* error);

// Whether the library's reader opens the archive file with the key (none: the default key).
bool CanOpenArchive(const std::filesystem::path& archive, const std::optional<std::string>& key);

// Unpacks an archive into a folder through the library's archive path layer: the archive "X.ext"
// is read as the folder "X", file by file, through the stream function table. The library's
// narrow encoding must be UTF-8. key: the key string it was written with (none: the default).
// The archive's names are its own, so nothing already in the folder is replaced: an entry whose
// name is taken (by a file, or a link, which is never written through) is left out and
// reported, as is one whose name is not safe to write (such as ".." or one holding a separator);
// folders already there are written into. The result is true only when every entry was written,
// else error holds one line per problem.
bool UnpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                   const std::optional<std::string>& key, std::string* error);

}  // namespace velk::archive
