// The archive reader and its streams over archives packed by our writer: every file reads back
// byte for byte in every mode, key and coding; directories, finding, locating; damaged archives
// are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>

#include "ArchiveTestSupport.h"
#include "LogCapture.h"
#include "Main/Windows/DxFileWin.h"
#include "Main/Windows/DxWinAPI.h"

namespace {

using namespace ZiDaz;
using namespace archive_test;
using velk::archive::Compression;
using velk::archive::WriteArchive;
using velk::archive::WriteOptions;

// One way of packing the test tree, with the label that names it in a failure trace. The reading
// key is not kept apart: KeyOf takes it from the same options the packer used, so the two cannot
// drift apart.
struct Variant {
    const char* name;
    WriteOptions options;
};

// Builds the packings the round-trip tests go through. One options object is reused and set back
// to WriteOptions{} before each new variant; without that, the disabled scrambling of the second
// variant, for example, would leak into the third. push_back copies the object, so later changes
// leave the variants already listed alone.
std::vector<Variant> Variants() {
    std::vector<Variant> variants;
    WriteOptions o;
    o.compression = Compression::None;
    variants.push_back({"stored, default key, UTF-8", o});
    o = WriteOptions{};
    o.scramble = false;
    variants.push_back({"LZ + Huffman whole, no key", o});
    o = WriteOptions{};
    o.key = "Secret key";
    o.compression = Compression::Huffman;
    o.huffmanKilobytes = 1;
    // Without this the packer may keep a file stored when coding does not shrink it, and the small
    // or noisy files of the tree would then not go through the partial Huffman decoder.
    o.keepSmaller = false;
    variants.push_back({"Huffman partial (1 KB), own key, always coded", o});
    o = WriteOptions{};
    o.compression = Compression::Lz;
    o.charset = CharEncoding::ShiftJis;
    o.compressHead = false;
    // An empty key differs from an unset one: KeyOf passes "" to the reader for this variant but
    // null for a variant that sets no key.
    o.key = "";
    variants.push_back({"LZ, Shift-JIS names, plain head, empty key", o});
    o = WriteOptions{};
    o.huffmanKilobytes = 2;
    o.keepSmaller = false;
    o.charset = CharEncoding::ShiftJis;
    variants.push_back({"LZ + Huffman partial (2 KB), Shift-JIS, always coded", o});
    return variants;
}

// Gives the reader the key that fits a packing: the key's text when one is set, even if empty, and
// null otherwise. The unkeyed variant yields null as well, so there the reader has to learn from
// the archive that nothing is scrambled. The pointer refers into the options' own string, so the
// options must outlive its use.
const char* KeyOf(const WriteOptions& options) {
    return options.key ? options.key->c_str() : nullptr;
}

// Shares one standard tree among the round-trip tests. It is built once for the suite, since each
// test packs it several times over, and the tests treat it as read-only, so their order does not
// matter.
class ArchiveRoundTrip : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetNarrowCharCode(CharEncoding::Utf8);
        files_ = new std::vector<TreeFile>(StandardTreeFiles());
    }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }
    static std::vector<TreeFile>* files_;
};
// A static data member that is not inline needs this one definition outside the class. It stays
// null until SetUpTestSuite runs.
std::vector<TreeFile>* ArchiveRoundTrip::files_ = nullptr;

TEST_F(ArchiveRoundTrip, EveryFileReadsBackFromMemoryInEveryImageMode) {
    // Guards the loops below: if the standard tree shrank or came back empty, they would pass
    // while checking little or nothing.
    ASSERT_GE(files_->size(), 280u);
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.name);
        const Bytes archive = WriteArchive(TreeOf(*files_), variant.options);
        struct Mode {
            const char* name;
            int copy;
            int leaveUnchanged;
        };
        // The two flags give three ways to hold a caller's image. Copied: the reader works on its
        // own copy. In place: it unscrambles the caller's buffer. Left unchanged: it reads from
        // the caller's buffer and leaves it scrambled, undoing the key as it reads.
        for (const Mode& mode :
             {Mode{"copied", 1, 0}, Mode{"in place", 0, 0}, Mode{"left unchanged", 0, 1}}) {
            SCOPED_TRACE(mode.name);
            // A fresh copy for each mode, because an in-place open writes into the buffer; the
            // untouched archive remains the reference for the comparison at the end.
            Bytes image = archive;
            ArchiveReader reader;
            InitArchiveReader(&reader);
            ASSERT_EQ(OpenArchiveInMemory(&reader, image.data(), image.size(), mode.copy,
                                          mode.leaveUnchanged, KeyOf(variant.options), nullptr),
                      0);
            // The character set is not passed to the open call, so a match shows that it was taken
            // from the archive's header.
            EXPECT_EQ(reader.charset, variant.options.charset);
            for (const TreeFile& file : *files_) {
                Bytes read;
                ASSERT_TRUE(ReadThroughStream(&reader, file.path, &read)) << file.path;
                ASSERT_TRUE(read == file.data) << file.path;
            }
            // Closing has to come before the image is compared, as an in-place image is scrambled
            // again by the close.
            EXPECT_EQ(CloseArchiveReader(&reader), 0);
            // Used in place, the caller's image comes back scrambled as it was given.
            EXPECT_TRUE(image == archive);
        }
    }
}

TEST_F(ArchiveRoundTrip, FileModeAndPreloadReadTheSameBytes) {
    TempFolder folder("file-modes");
    int n = 0;
    for (const Variant& variant : Variants()) {
        SCOPED_TRACE(variant.name);
        // The counter gives each variant its own file, a0.velk to a4.velk, so no variant writes
        // over the archive of another.
        auto path = folder.path() / ("a" + std::to_string(n++) + ".velk");
        WriteFile(path, WriteArchive(TreeOf(*files_), variant.options));
        std::u16string wide = Wide(path.string());
        for (int preload : {0, 1}) {
            SCOPED_TRACE(preload ? "preloaded" : "file mode");
            ArchiveReader reader;
            InitArchiveReader(&reader);
            int opened =
                preload
                    ? OpenArchiveFromFileToMemory(&reader, wide.c_str(), KeyOf(variant.options), 1)
                    : OpenArchiveFromFile(&reader, wide.c_str(), KeyOf(variant.options));
            ASSERT_EQ(opened, 0);
            // Tells the two ways apart: a preloaded reader has a memory image, one in file mode
            // has none. Without this check, a preload that quietly went on reading from the disk
            // would pass the byte comparisons below.
            EXPECT_EQ(GetArchiveMemoryImage(&reader) != nullptr, preload == 1);
            // A preloaded archive has all its files read. In file mode, where reads go to the
            // disk, each third file is taken: indexes 0, 3, 6 and so on.
            for (std::size_t i = 0; i < files_->size(); i += preload ? 1 : 3) {
                const TreeFile& file = (*files_)[i];
                Bytes read;
                ASSERT_TRUE(ReadThroughStream(&reader, file.path, &read)) << file.path;
                ASSERT_TRUE(read == file.data) << file.path;
            }
            CloseArchiveReader(&reader);
        }
    }
}

// Reads each file in two halves through an asynchronous stream. A read returns its byte count at
// once while the bytes may still be on their way, so the test waits for the idle check before it
// starts the next read or looks at the buffer.
TEST_F(ArchiveRoundTrip, AsynchronousStreamsDeliverOnceIdle) {
    TempFolder folder("async");
    WriteOptions options;
    options.huffmanKilobytes = 1;
    auto path = folder.path() / "a.velk";
    WriteFile(path, WriteArchive(TreeOf(*files_), options));
    std::u16string wide = Wide(path.string());
    ArchiveReader reader;
    InitArchiveReader(&reader);
    ASSERT_EQ(OpenArchiveFromFile(&reader, wide.c_str(), nullptr), 0);
    // These names have to be paths of the standard tree, spelled exactly as there, because the
    // loop below finds each file's expected bytes by comparing paths.
    for (const char* name : {"BGM/title.ogg", "BGM/battle.ogg", "画像/ソ表/表示.txt"}) {
        SCOPED_TRACE(name);
        const TreeFile* file = nullptr;
        for (const TreeFile& f : *files_) {
            if (f.path == name) file = &f;
        }
        ArchiveStream stream;
        ASSERT_EQ(OpenArchiveStream(&stream, &reader, name, 1), 0);
        Bytes read(file->data.size());
        // Rounds down, so the second read takes the odd byte: a file of 1,001 bytes is read as 500
        // and then 501.
        std::size_t half = read.size() / 2;
        EXPECT_EQ(ReadArchiveStream(&stream, read.data(), half), half);
        // Spins until the pending read is done. The buffer belongs to that read until then.
        while (!ArchiveStreamIdleCheck(&stream)) {
        }
        // Asks for the whole file size although only the second half is left. The count must be
        // cut to what remains, otherwise the read would run past the end of the buffer, which has
        // just size minus half bytes from this point.
        EXPECT_EQ(ReadArchiveStream(&stream, read.data() + half, read.size()), read.size() - half);
        while (!ArchiveStreamIdleCheck(&stream)) {
        }
        EXPECT_TRUE(read == file->data);
        CloseArchiveStream(&stream);
    }
    CloseArchiveReader(&reader);
}

// Reads of random lengths, seeks from every origin (an unknown one from the start), tells and end
// tests in random order give the file's bytes, positions and end flag in every way an archive is
// opened: a stored and a partly Huffman-coded file, read synchronously and asynchronously from the
// archive file, preloaded, from a caller's image left scrambled and from an unscrambled copy. An
// asynchronous read's bytes are there once the idle check, a tell or an end test has completed it;
// a read never writes past its count.
TEST(ArchiveStreamTest, RandomReadsAndSeeksMatchTheFileInEveryOpenMode) {
    SetNarrowCharCode(CharEncoding::Utf8);
    // The fixed seed gives the same files and the same sequence of steps on each run, so the mode,
    // file and step number in a failure trace are enough to repeat it.
    std::mt19937 random(7);
    // The empty file starts with its position already at its end, so its first read must set the
    // end flag and give nothing, whatever count is asked for.
    const std::vector<TreeFile> files = {{"noise.bin", Noise(random, 5000)},
                                         {"text.txt", TextLike(random, 9000)},
                                         {"empty.bin", Bytes()}};
    TempFolder folder("random-seeks");
    WriteOptions options;
    options.huffmanKilobytes = 1;
    options.key = "seeks";
    const Bytes archive = WriteArchive(TreeOf(files), options);
    const auto path = folder.path() / "a.velk";
    WriteFile(path, archive);
    const std::u16string wide = Wide(path.string());
    enum Mode { FileSync, FileAsync, Preloaded, LeftScrambled, Copied };
    for (const Mode mode : {FileSync, FileAsync, Preloaded, LeftScrambled, Copied}) {
        ArchiveReader reader;
        InitArchiveReader(&reader);
        // Used by the two in-memory modes alone. For the file modes it stays an untouched copy, so
        // the comparison after the close holds trivially.
        Bytes image = archive;
        const int opened =
            mode == FileSync || mode == FileAsync
                ? OpenArchiveFromFile(&reader, wide.c_str(), "seeks")
            : mode == Preloaded
                ? OpenArchiveFromFileToMemory(&reader, wide.c_str(), "seeks", 1)
                : OpenArchiveInMemory(&reader, image.data(), image.size(), mode == Copied ? 1 : 0,
                                      mode == LeftScrambled ? 1 : 0, "seeks", nullptr);
        ASSERT_EQ(opened, 0) << mode;
        for (const TreeFile& file : files) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << file.path);
            ArchiveStream stream;
            ASSERT_EQ(OpenArchiveStream(&stream, &reader, file.path.c_str(), mode == FileAsync), 0);
            const auto size = static_cast<std::int64_t>(file.data.size());
            // The position and end flag here are a small model of a stream. Each step first works
            // out from them what the stream should answer, then compares and moves the model on,
            // so an error shows at the step where it happens.
            std::int64_t position = 0;
            bool ended = false;
            for (int step = 0; step < 300; ++step) {
                SCOPED_TRACE(step);
                // Values 3 to 5 seek and 0 to 2 read, so about half the steps are seeks. After a
                // read, 0 completes it with the idle check, 1 with a tell, and 2 leaves that to
                // the end test made after each read.
                const int action = static_cast<int>(random() % 6);
                if (action >= 3) {
                    // Origins 0, 1 and 2 are the start, the current position and the end. 3 is the
                    // unknown one, which the model counts from the start like 0.
                    const int origin = static_cast<int>(random() % 4);
                    const std::int64_t offset = static_cast<std::int64_t>(random() % 12000) - 6000;
                    ASSERT_EQ(SeekArchiveStream(&stream, offset, origin), 0);
                    const std::int64_t base = origin == 1 ? position : origin == 2 ? size : 0;
                    // Seeks are held inside the file. In noise.bin with its 5,000 bytes, at
                    // position 4,800, an offset of 700 from the current position gives 5,500 and
                    // lands on 5,000, while an offset of -6,000 lands on 0.
                    position = std::clamp<std::int64_t>(base + offset, 0, size);
                    // A seek clears the end flag even when it lands on the end itself; the next
                    // read there sets it again.
                    ended = false;
                    ASSERT_EQ(TellArchiveStream(&stream), position);
                    continue;
                }
                const std::size_t wanted = random() % 700;
                // One byte more than asked for, all filled with 0xEE. The spare byte gives a place
                // to look for a write past the count, even when the read fills all it was asked
                // for or when nothing was wanted.
                Bytes out(wanted + 1, 0xEE);
                std::size_t expected = 0;
                // The end flag is set by a read that starts at the end, not by one that arrives
                // there. At position 4,900 of 5,000, a read of 300 gives 100 bytes and leaves the
                // flag clear; the next read gives 0 and sets it. Once it is set, reads give
                // nothing until a seek clears it.
                if (!ended && position == size) {
                    ended = true;
                } else if (!ended) {
                    expected = static_cast<std::size_t>(
                        std::min<std::int64_t>(static_cast<std::int64_t>(wanted), size - position));
                }
                ASSERT_EQ(ReadArchiveStream(&stream, out.data(), wanted), expected);
                if (action == 0) {
                    while (!ArchiveStreamIdleCheck(&stream)) {
                    }
                } else if (action == 1) {
                    ASSERT_EQ(TellArchiveStream(&stream),
                              position + static_cast<std::int64_t>(expected));
                }
                // This check also completes a pending asynchronous read, so it has to come before
                // the buffer is examined below.
                ASSERT_EQ(ArchiveStreamEof(&stream), ended ? -1 : 0);
                ASSERT_TRUE(
                    std::equal(out.begin(), out.begin() + expected, file.data.begin() + position));
                // Looks at the first byte after those delivered, not just after those asked for,
                // so a short read that touches the rest of its buffer is caught too.
                ASSERT_EQ(out[expected], 0xEE);
                // Moved on last, since the comparison above still needs the position at which the
                // read began.
                position += static_cast<std::int64_t>(expected);
            }
            ASSERT_EQ(CloseArchiveStream(&stream), 0);
        }
        CloseArchiveReader(&reader);
        EXPECT_TRUE(image == archive);
    }
}

// --- Reader behaviour ----------------------------------------------------------------------

class ArchiveReaderTest : public ::testing::Test {
  protected:
    // Builds a small archive whose names are chosen for the pattern tests: a name with two dots,
    // one with a single character before its extension, one that begins with the letters of an
    // extension but has no dot, and folders two levels deep.
    void SetUp() override {
        SetNarrowCharCode(CharEncoding::Utf8);
        std::vector<TreeFile> files = {
            {"a.b.png", Bytes(10, 'a')},     {"x.png", Bytes(11, 'x')},
            {"pngs", Bytes(3, 'p')},         {"Sub/Inner/deep.txt", Bytes(5000, 'd')},
            {"Sub/file.txt", Bytes(7, 'f')}, {"Sub/second.png", Bytes(8, 's')},
            {"stored.bin", StoredBytes()},
        };
        WriteOptions options;
        options.key = "reader";
        options.keepSmaller = true;
        archive_ = WriteArchive(TreeOf(files), options);
        InitArchiveReader(&reader_);
        // Opened as a copy, so archive_ keeps the scrambled bytes and a test can look at the raw
        // data at a located position. A failure here skips the test body but not TearDown; the
        // reader is initialised beforehand so that closing it is valid either way.
        ASSERT_EQ(OpenArchiveInMemory(&reader_, archive_.data(), archive_.size(), 1, 0, "reader",
                                      nullptr),
                  0);
    }
    void TearDown() override { CloseArchiveReader(&reader_); }

    // Starts from the same seed on each call, so a test can build the expected contents again
    // instead of keeping them. Noise does not shrink when coded, which with keepSmaller leaves
    // stored.bin uncoded in the archive.
    static Bytes StoredBytes() {
        std::mt19937 random(5);
        return Noise(random, 999);
    }
    // Collects the names a pattern finds in the reader's current directory, in the order the
    // search gives them and with "/" after folders. Records hold UTF-16 names, which are turned
    // into UTF-8 to compare with plain literals.
    std::vector<std::string> Find(const char* pattern) {
        std::vector<std::string> names;
        FindFileRecord record{};
        FileSearchValue search = ArchiveFindFirst(&reader_, pattern, &record);
        // A search that finds nothing gives -1 and has no handle to close, so the result is simply
        // empty.
        if (search == -1) return names;
        do {
            char utf8[600];
            TranscodeString(record.Name, -1, CharEncoding::Utf16Le, utf8, sizeof utf8,
                            CharEncoding::Utf8);
            names.push_back(std::string(utf8) + (record.DirectoryFlag ? "/" : ""));
        } while (ArchiveFindNext(search, &record) == 0);
        ArchiveFindClose(search);
        return names;
    }

    Bytes archive_;
    ArchiveReader reader_;
};

TEST_F(ArchiveReaderTest, FindsByPatternWithStarsThatBacktrack) {
    using Names = std::vector<std::string>;
    // Entries come in the archive's own order, with Sub at the place where its first file was
    // listed. The folder marks follow at the end: the root gives "./" alone, while a folder below
    // it gives "../" as well.
    EXPECT_EQ(Find("*"), (Names{"a.b.png", "x.png", "pngs", "Sub/", "stored.bin", "./"}));
    EXPECT_EQ(Find("sub/*"), (Names{"Inner/", "file.txt", "second.png", "./", "../"}));
    // "*" skips to a later dot when the first one does not lead to a match.
    EXPECT_EQ(Find("*.png"), (Names{"a.b.png", "x.png"}));
    EXPECT_EQ(Find("*.PNG"), (Names{"a.b.png", "x.png"}));
    // The "?" stands for one character at most here, so a.b.png, with three characters before its
    // last dot, is left out.
    EXPECT_EQ(Find("?.png"), (Names{"x.png"}));
    EXPECT_EQ(Find("*png*"), (Names{"a.b.png", "x.png", "pngs"}));
    EXPECT_EQ(Find("Sub/Inner/*.txt"), (Names{"deep.txt"}));
    EXPECT_EQ(Find("*.gif"), Names{});
    EXPECT_EQ(Find("Missing/*"), Names{});
    // Sizes come with the records.
    FindFileRecord record{};
    // A path without wildcards is a valid pattern too and finds that one file, ignoring case. The
    // size in the record is the file's decoded size, not the space its block takes in the archive.
    FileSearchValue search = ArchiveFindFirst(&reader_, "sub/inner/deep.txt", &record);
    ASSERT_NE(search, -1);
    EXPECT_EQ(record.Size, 5000);
    EXPECT_EQ(record.LastWriteTime.year, 2019);
    ArchiveFindClose(search);
}

// Walks the reader's current directory up and down and uses Find, whose patterns start from that
// directory, to show where it stands after each change.
TEST_F(ArchiveReaderTest, DirectoriesChangeAndRestore) {
    unsigned char name[1536];
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, "..", 1, nullptr), -1);  // at the root
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, "sub", 1, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, ".", 1, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, "inner", 1, nullptr), 0);
    EXPECT_EQ(Find("*").front(), "deep.txt");
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, "..", 1, nullptr), 0);
    EXPECT_EQ(Find("f*"), std::vector<std::string>{"file.txt"});
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, "/", 1, nullptr), 0);
    // The walk enters Sub and fails at Nothing. The buffer then holds the upper-cased part that
    // failed, and the directory is put back to the root although Sub had already been entered. The
    // search for x* proves it, since x.png lies in the root and Sub has no such name.
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, "Sub/Nothing/x", 1, name), -1);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "NOTHING");
    EXPECT_EQ(Find("x*").size(), 1u);  // restored: still at the root
    // A leading separator starts from the root and a trailing one is accepted. On success the
    // buffer holds the last part entered, again upper-cased.
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, "/Sub/Inner/", 1, name), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "INNER");
    EXPECT_EQ(ChangeArchiveDirectory(&reader_, "\\", 1, nullptr), 0);
}

TEST_F(ArchiveReaderTest, LocatesFilesAndNeverAFileInsideAFile) {
    std::uint32_t position = 0, size = 0;
    // Mixes both separators and changes the case of each part; the lookup must treat this path as
    // Sub/Inner/deep.txt.
    ASSERT_EQ(
        LocateFileInArchive(&reader_, CharEncoding::Utf8, "SUB\\inner/DEEP.TXT", &position, &size),
        0);
    EXPECT_EQ(size, 5000u);
    // Positions count from the start of the archive, whose first 64 bytes are the header, so no
    // file data can begin before 64.
    EXPECT_GE(position, 64u);
    ASSERT_EQ(LocateFileInArchive(&reader_, CharEncoding::Utf16Le, u"stored.bin", &position, &size),
              0);
    EXPECT_EQ(size, 999u);
    // The stored bytes sit at the position, scrambled with the file's key from position D.
    Bytes stored(archive_.begin() + position, archive_.begin() + position + size);
    EXPECT_FALSE(stored == StoredBytes());
    // A path whose first part is a file names nothing, nor does a folder, nor a missing name.
    for (const char* path : {"stored.bin/x", "x.png/a.b.png", "Sub", "Sub/Inner", "nothing",
                             "Sub/nothing.txt", "Sub//file.txt", ""}) {
        // The doubled separator and the empty path fail as well: an empty part of a path is not
        // skipped.
        EXPECT_EQ(LocateFileInArchive(&reader_, CharEncoding::Utf8, path, &position, &size), -1)
            << path;
    }
}

TEST_F(ArchiveReaderTest, StoredFileReadsInPiecesAndSeeks) {
    ArchiveStream stream;
    ASSERT_EQ(OpenArchiveStream(&stream, &reader_, "stored.bin", 0), 0);
    EXPECT_EQ(stream.decoded, nullptr);  // stored: read on demand
    const Bytes expected = StoredBytes();
    Bytes read(999);
    EXPECT_EQ(ReadArchiveStream(&stream, read.data(), 500), 500u);
    // Asks for 1,000 bytes with 499 left after the first 500. The count returned is what was
    // there, and the buffer has room for just that.
    EXPECT_EQ(ReadArchiveStream(&stream, read.data() + 500, 1000), 499u);
    EXPECT_TRUE(read == expected);
    // A seek to 1,009 succeeds but stops at the size, 999. The end flag is not tested until a read
    // has been tried there, because it is that read which sets it.
    EXPECT_EQ(SeekArchiveStream(&stream, 999 + 10, 0), 0);
    EXPECT_EQ(TellArchiveStream(&stream), 999);
    EXPECT_EQ(ReadArchiveStream(&stream, read.data(), 1), 0u);
    EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    // Three bytes before the end is position 996, so the read of 10 gives the last 3 bytes.
    // Reading works again because the seek cleared the end flag.
    EXPECT_EQ(SeekArchiveStream(&stream, -3, 2), 0);
    unsigned char tail[3];
    EXPECT_EQ(ReadArchiveStream(&stream, tail, 10), 3u);
    EXPECT_EQ(std::memcmp(tail, expected.data() + 996, 3), 0);
    // From 999, going back 5,000 stops at 0 and does not fail.
    EXPECT_EQ(SeekArchiveStream(&stream, -5000, 1), 0);
    EXPECT_EQ(TellArchiveStream(&stream), 0);
    CloseArchiveStream(&stream);
    EXPECT_EQ(OpenArchiveStream(&stream, &reader_, "Sub", 0), -1);
}

TEST(ArchiveHeaderTest, MagicVersionCharsetAndKey) {
    SetNarrowCharCode(CharEncoding::Utf8);
    velk::archive::Node root = TreeOf({{"f.txt", Bytes(100, 'q')}});
    WriteOptions options;
    const Bytes good = WriteArchive(root, options);
    // Gives the character set of an image that opens and -1 for one that is refused, so one value
    // checks both. The image is taken by value, and the character set is read before the close,
    // while the reader is still open.
    auto opens = [](Bytes image, const char* key = nullptr) {
        ArchiveReader reader;
        InitArchiveReader(&reader);
        int result = OpenArchiveInMemory(&reader, image.data(), image.size(), 1, 0, key, nullptr);
        std::int32_t charset = reader.charset;
        CloseArchiveReader(&reader);
        return result == 0 ? charset : -1;
    };
    EXPECT_EQ(opens(good), CharEncoding::Utf8);
    for (int version : {7, 9}) {
        Bytes bad = good;
        // Byte 2 of the header is the version, right after the two bytes of the magic. A version
        // on either side is refused, not read as if it were the known one.
        bad[2] = static_cast<std::uint8_t>(version);
        EXPECT_EQ(opens(bad), -1) << version;
    }
    Bytes magic = good;
    magic[0] = 'D';
    magic[1] = 'Y';
    EXPECT_EQ(opens(magic), -1);
    // Character sets outside the list, 32765 included, are read as Shift-JIS.
    for (std::uint32_t charset : {32765u, 12345u}) {
        Bytes other = good;
        // The character set is the four-byte value at offset 40. An unknown value does not stop
        // the archive from opening, unlike an unknown version.
        std::memcpy(&other[40], &charset, 4);
        EXPECT_EQ(opens(other), CharEncoding::ShiftJis);
    }
    // Another key does not decode the head.
    EXPECT_EQ(opens(good, "wrong"), -1);
    // One byte short of the 64-byte header, so there is not even a whole header to check.
    EXPECT_EQ(opens(Bytes(good.begin(), good.begin() + 63)), -1);
}

// Names in every character set an archive may name: each is written by our packer in that set,
// found ignoring the case of ASCII letters from UTF-8 and from UTF-16 paths, read through a
// stream with a path in the archive's own set, listed under its own name, and unscrambled with
// the key its upper-cased names give.
TEST(ArchiveCharsetTest, NamesInEveryCharacterSetAreFoundReadAndListed) {
    SetNarrowCharCode(CharEncoding::Utf8);
    // Each name is one its character set can hold. The same text is used both as a folder name and
    // inside a file name, because a file's key is made from the names of its folders as well as
    // its own.
    const struct {
        std::int32_t charset;
        const char* name;  // a name beyond ASCII that the set holds
    } kSets[] = {{CharEncoding::ShiftJis, "勇者"}, {CharEncoding::Gbk, "中文"},
                 {CharEncoding::Uhc, "한국"},      {CharEncoding::Big5, "中文"},
                 {CharEncoding::Western, "é"},     {CharEncoding::WesternEuro, "€é"},
                 {CharEncoding::Utf16Le, "勇者"},  {CharEncoding::Utf16Be, "勇者"},
                 {CharEncoding::Utf32Le, "勇者"},  {CharEncoding::Utf32Be, "勇者"},
                 {CharEncoding::Utf8, "勇者"}};
    TempFolder folder("charsets");
    for (const auto& set : kSets) {
        const std::string special = set.name;
        const std::vector<TreeFile> files = {
            {"dir/abc.txt", Bytes(300, 'a')},
            {"Dir2/" + special + "/x" + special + ".bin", Bytes(5000, 'b')},
            {"Dir2/" + special + "/y.dat", Bytes(7, 'c')}};
        for (bool keyed : {false, true}) {
            SCOPED_TRACE(std::to_string(set.charset) + (keyed ? ", keyed" : ", no key"));
            WriteOptions options;
            options.charset = set.charset;
            options.scramble = keyed;
            const Bytes image = WriteArchive(TreeOf(files), options);
            const auto path = folder.path() / "names.velk";
            WriteFile(path, image);
            // Both ways of opening get the same bytes. In file mode the reader goes to the archive
            // on disk, so it must be closed before the next round writes names.velk again.
            for (bool fromFile : {false, true}) {
                ArchiveReader reader;
                InitArchiveReader(&reader);
                ASSERT_EQ(fromFile
                              ? OpenArchiveFromFile(&reader, Wide(path.string()).c_str(), nullptr)
                              : OpenArchiveInMemory(&reader, image.data(), image.size(), 1, 0,
                                                    nullptr, nullptr),
                          0);
                EXPECT_EQ(reader.charset, set.charset);
                // Turns a UTF-8 path into the archive's own character set. The buffer is a
                // zero-filled vector and not a string, because text in the UTF-16 and UTF-32 sets
                // has zero bytes inside it and needs an end mark as wide as one of its units.
                auto inSet = [&](const std::string& utf8) {
                    std::vector<char> text(512, 0);
                    TranscodeString(utf8.c_str(), -1, CharEncoding::Utf8, text.data(),
                                    static_cast<int>(text.size()), set.charset);
                    return text;
                };
                for (const TreeFile& file : files) {
                    // The packed paths have capitals such as the D of Dir2, so finding this
                    // spelling shows that ASCII case is ignored. The UTF-16 lookup below uses the
                    // original spelling.
                    std::string lower = file.path;
                    for (char& c : lower) c = static_cast<char>(std::tolower(c));
                    std::uint32_t position = 0, size = 0;
                    EXPECT_EQ(LocateFileInArchive(&reader, CharEncoding::Utf8, lower.c_str(),
                                                  &position, &size),
                              0)
                        << lower;
                    EXPECT_EQ(size, file.data.size());
                    EXPECT_EQ(LocateFileInArchive(&reader, CharEncoding::Utf16Le,
                                                  Wide(file.path).c_str(), &position, &size),
                              0)
                        << file.path;
                    ArchiveStream stream;
                    ASSERT_EQ(OpenArchiveStream(&stream, &reader, inSet(lower).data(), 0), 0)
                        << lower;
                    // One byte larger than the file, with the whole buffer asked for: a count
                    // equal to the file's size then shows that the stream ends there. The spare
                    // byte is dropped before the comparison.
                    Bytes read(file.data.size() + 1);
                    EXPECT_EQ(ReadArchiveStream(&stream, read.data(), read.size()),
                              file.data.size());
                    read.pop_back();
                    EXPECT_TRUE(read == file.data) << file.path;
                    CloseArchiveStream(&stream);
                }
                std::vector<std::u16string> names;
                FindFileRecord record{};
                // The pattern is given in the archive's set, but the records come back in UTF-16
                // whatever that set is, so the expected names are the same for each archive that
                // uses this text.
                FileSearchValue search =
                    ArchiveFindFirst(&reader, inSet("dir2/" + special + "/*").data(), &record);
                ASSERT_NE(search, -1);
                do {
                    names.push_back(record.Name);
                } while (ArchiveFindNext(search, &record) == 0);
                ArchiveFindClose(search);
                EXPECT_EQ(names, (std::vector<std::u16string>{Wide("x" + special + ".bin"),
                                                              u"y.dat", u".", u".."}));
                CloseArchiveReader(&reader);
            }
        }
    }
}

TEST(ArchiveHuffmanBlocks, PartialCodingBeginsAboveTwiceTheEnds) {
    SetNarrowCharCode(CharEncoding::Utf8);
    std::mt19937 random(8);
    // The sizes sit around the limit for 4 KB ends, 2 * 4 * 1024 = 8,192 bytes. At exactly 8,192 a
    // file is still coded whole; at 8,193 just one byte is left between the coded ends.
    std::map<std::string, Bytes> files = {{"whole.bin", TextLike(random, 8192)},
                                          {"partial.bin", TextLike(random, 8193)},
                                          {"big.bin", TextLike(random, 20000)}};
    std::vector<TreeFile> tree;
    for (auto& [name, data] : files) tree.push_back({name, data});
    // With 4 the two larger files are partly coded. With 255 each file is coded whole, whatever
    // its size.
    for (std::uint8_t k : {std::uint8_t{4}, std::uint8_t{255}}) {
        WriteOptions options;
        options.compression = Compression::Huffman;
        options.huffmanKilobytes = k;
        options.keepSmaller = false;
        Bytes archive = WriteArchive(TreeOf(tree), options);
        ArchiveReader reader;
        InitArchiveReader(&reader);
        ASSERT_EQ(
            OpenArchiveInMemory(&reader, archive.data(), archive.size(), 0, 1, nullptr, nullptr),
            0);
        for (auto& [name, data] : files) {
            SCOPED_TRACE(name + " k=" + std::to_string(k));
            ArchiveFileEntry entry;
            ASSERT_EQ(FindArchiveFileEntry(&reader, name.c_str(), &entry, nullptr), 0);
            bool partial = k == 4 && data.size() > 8192;
            std::uint64_t stored = ArchiveStoredBlockSize(entry, k);
            // For a partly coded file the Huffman size covers the two ends, and the middle follows
            // as it is. That adds 1 byte for partial.bin and 20,000 - 8,192 = 11,808 bytes for
            // big.bin.
            EXPECT_EQ(stored, partial ? entry.huffmanSize + data.size() - 8192 : entry.huffmanSize);
            Bytes read;
            ASSERT_TRUE(ReadThroughStream(&reader, name, &read));
            EXPECT_TRUE(read == data);
        }
        CloseArchiveReader(&reader);
    }
}

// --- Damaged archives ----------------------------------------------------------------------

// Opens an image and reads every file it lists: the reader may refuse it, never overrun.
int OpenAndReadAll(Bytes image) {
    ArchiveReader reader;
    InitArchiveReader(&reader);
    // Opened without a copy and left unchanged, so the reader works directly on this function's
    // own buffer, whose end is the end of the image. -1 stands for a refusal at opening; an
    // archive that opens gives the number of files that could be read.
    if (OpenArchiveInMemory(&reader, image.data(), image.size(), 0, 1, nullptr, nullptr) != 0) {
        return -1;
    }
    int read = 0;
    // The paths of the DamagedArchiveTest tree, so an intact archive of it gives 4. A file that is
    // missing or cannot be read just lowers the count.
    for (const char* name : {"a.txt", "Sub/b.txt", "Sub/c.bin", "empty"}) {
        Bytes bytes;
        if (ReadThroughStream(&reader, name, &bytes)) ++read;
    }
    CloseArchiveReader(&reader);
    return read;
}

class DamagedArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetNarrowCharCode(CharEncoding::Utf8);
        std::mt19937 random(11);
        tree_ = {{"a.txt", TextLike(random, 3000)},
                 {"Sub/b.txt", TextLike(random, 300)},
                 {"Sub/c.bin", Noise(random, 200)},
                 {"empty", Bytes{}}};
    }
    // A plain, unkeyed archive whose tables can be patched in place.
    Bytes Plain(Compression compression) const {
        WriteOptions options;
        options.scramble = false;
        options.compressHead = false;
        options.compression = compression;
        // Forces each file through the coder, even when it gains nothing, so that all entries
        // carry the coded sizes the patches below change.
        options.keepSmaller = false;
        return WriteArchive(TreeOf(tree_), options);
    }
    // Reads eight bytes in the machine's byte order. memcpy is used because the offsets need not
    // be aligned; at plus 8 must lie within the image.
    static std::uint64_t Field(const Bytes& image, std::size_t at) {
        std::uint64_t value;
        std::memcpy(&value, &image[at], 8);
        return value;
    }
    static void SetField(Bytes& image, std::size_t at, std::uint64_t value) {
        std::memcpy(&image[at], &value, 8);
    }
    std::vector<TreeFile> tree_;
};

TEST_F(DamagedArchiveTest, EveryTableAndSizeIsCheckedAgainstTheArchive) {
    const Bytes good = Plain(Compression::LzHuffman);
    ASSERT_EQ(OpenAndReadAll(good), 4);
    // The header has the head's offset at 16 and, counted from the head, the file table at 24 and
    // the directory table at 32. A file entry is 72 bytes, nine fields of eight: field 0 is the
    // name offset, 5 the data offset, and 6, 7 and 8 the decoded, LZ and Huffman sizes. For a
    // folder, field 5 is its directory entry instead, so Sub's lies at 2 * 72 + 40 = 184 in the
    // file table.
    const std::size_t headOffset = Field(good, 16);
    const std::size_t files = headOffset + Field(good, 24);
    const std::size_t directories = headOffset + Field(good, 32);
    // File entries: 0 the root, 1 a.txt, 2 Sub, 3 empty, then Sub's: 4 b.txt, 5 c.bin.
    auto entry = [&](int index, int field) { return files + 72 * index + 8 * field; };
    struct Patch {
        const char* what;
        std::size_t at;
        std::uint64_t value;
    };
    // Besides values that are plainly too large, some are close to the 64-bit limit and wrap when
    // a size is added: 2^64 - 11 plus 3,000 gives 2,989, which looks valid to a check that adds
    // before it compares. Others are in range but contradict the tree, such as Sub pointing at the
    // root's directory entry.
    const Patch patches[] = {
        {"data offset beyond the archive", 8, good.size() + 1},
        {"head offset beyond the archive", 16, good.size() + 100},
        {"file table beyond the head", 24, 1u << 30},
        {"directory table beyond the head", 32, ~0ull - 8},
        {"name offset beyond the head", entry(1, 0), 1u << 20},
        {"file data beyond the archive", entry(1, 5), good.size()},
        {"file data offset that wraps", entry(1, 5), ~0ull - 10},
        {"decoded size far above what LZ gives", entry(1, 6), 1ull << 39},
        {"LZ size shorter than its header", entry(1, 7), 5},
        {"Huffman size beyond the archive", entry(1, 8), good.size()},
        {"folder's directory entry beyond the head", entry(2, 5), 1u << 20},
        {"folder that holds the root (a loop)", entry(2, 5), 0},
        {"entry count beyond the table", directories + 16, 1ull << 40},
        {"first entry beyond the table", directories + 24, 1ull << 33},
    };
    for (const Patch& patch : patches) {
        // Each patch starts again from the good archive, so a refusal can be put down to that one
        // value.
        Bytes bad = good;
        SetField(bad, patch.at, patch.value);
        EXPECT_EQ(OpenAndReadAll(bad), -1) << patch.what;
    }
    // A head size beyond the archive, and a file whose LZ stream says another size.
    Bytes bad = good;
    // The head size is the four-byte value at offset 4. This is the largest one that is still
    // positive as a signed 32-bit number, so it has to be refused by comparing it with the
    // archive's real size.
    std::uint32_t huge = 0x7FFFFFFF;
    std::memcpy(&bad[4], &huge, 4);
    EXPECT_EQ(OpenAndReadAll(bad), -1);
}

// A keyed archive whose head says more than its tables can hold: a folder whose record names
// another entry as its own or another folder as its parent (a file's key is made of its folders'
// names, found through these links, so a wrong link gave wrong bytes that read as good ones), a
// root with a parent, and names that run out of the name table into the file table. Each is
// refused when opened; a file never reads back as other bytes.
TEST_F(DamagedArchiveTest, LinksAndNamesThatDisagreeWithTheTreeAreRefused) {
    WriteOptions options;
    // An uncoded head keeps its length and layout and is merely scrambled, so it can be
    // unscrambled, changed and scrambled again in place. With a coded head, a change could alter
    // its length.
    options.compressHead = false;
    options.compression = Compression::None;
    const Bytes good = WriteArchive(TreeOf(tree_), options);
    ASSERT_EQ(OpenAndReadAll(good), 4);
    const std::size_t headOffset = Field(good, 16);
    // Field reads eight bytes from offset 4, and the mask keeps the four that hold the head size.
    const std::size_t headSize = Field(good, 4) & 0xFFFFFFFFu;
    const std::size_t fileTable = Field(good, 24);
    const std::size_t directoryTable = Field(good, 32);
    unsigned char key[7];
    DeriveArchiveKey(kDefaultArchiveKeyString, std::strlen(kDefaultArchiveKeyString), key);
    // Directory entries: 0 the root, 32 Sub. File entries (72 bytes): 0 the root, 1 a.txt, 2 Sub,
    // 3 empty, then Sub's: 4 b.txt, 5 c.bin, whose name is the last of the name table.
    const std::size_t lastName = Field(
        [&] {
            Bytes head(good.begin() + static_cast<std::ptrdiff_t>(headOffset), good.end());
            // The head is scrambled with the archive key counted from its own first byte, hence
            // the 0. Applying the key a second time undoes it, so the same call serves for
            // decoding here and for scrambling again after a patch.
            ApplyArchiveKey(head.data(), static_cast<std::int64_t>(headSize), 0, key);
            return head;
        }(),
        fileTable + 5 * 72);
    // Unlike the patches of the test before, the offset counts from the start of the head, and
    // just the lowest bytes of the value are written, as many as the last member says.
    struct Patch {
        const char* what;
        std::size_t at;  // in the decoded head
        std::uint64_t value;
        int bytes;
    };
    // A directory entry is 32 bytes: first the offset of the folder's own file entry, then at 8
    // its parent's directory entry. Sub's own entry should be 2 * 72 = 144, so 72 names a.txt and
    // 0 the root. All bits set stands for no parent, which is right for the root alone.
    const Patch patches[] = {
        {"a folder's own entry is a file's", directoryTable + 32, 72, 8},
        {"a folder's own entry is another folder's", directoryTable + 32, 0, 8},
        {"a folder is its own parent", directoryTable + 32 + 8, 32, 8},
        {"a folder's parent is missing", directoryTable + 32 + 8, ~0ull, 8},
        {"the root has a parent", directoryTable + 8, 32, 8},
        {"the last name runs on into the file table", fileTable - 1, 'X', 1},
        // c.bin: its two words, its stored name and zero; four words take in the file table's
        // first bytes (zeros), which then also end the stored name.
        {"the last name's upper-cased words run into the file table", lastName, 4, 2},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.what);
        Bytes bad = good;
        unsigned char* head = &bad[headOffset];
        ApplyArchiveKey(head, static_cast<std::int64_t>(headSize), 0, key);
        // Writes the value lowest byte first, as the tables store it: 32 over eight bytes becomes
        // 0x20 and seven zeros.
        for (int i = 0; i < patch.bytes; ++i) {
            head[patch.at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(patch.value >> (8 * i));
        }
        ApplyArchiveKey(head, static_cast<std::int64_t>(headSize), 0, key);
        ArchiveReader reader;
        InitArchiveReader(&reader);
        EXPECT_EQ(OpenArchiveInMemory(&reader, bad.data(), bad.size(), 1, 0, nullptr, nullptr), -1);
        // A second net behind the refusal: should an image open after all, a file may fail to
        // read, but what does read must be the file's own bytes.
        for (const TreeFile& file : tree_) {
            Bytes read;
            if (reader.head && ReadThroughStream(&reader, file.path, &read)) {
                EXPECT_TRUE(read == file.data) << file.path;
            }
        }
        CloseArchiveReader(&reader);
    }
}

// Two files of a keyed archive whose stored blocks share bytes: each block is scrambled with its
// own file's key, so a shared byte can be right for one of them at most, and in memory, where the
// whole image is unscrambled once, neither reads its own bytes. Such an archive is refused in every
// open mode (a good file never reads back as other bytes); without a key the shared bytes read the
// same for both entries and the archive opens. Empty files may sit anywhere.
TEST_F(DamagedArchiveTest, KeyedFilesWhoseBlocksShareBytesAreRefused) {
    TempFolder folder("overlap");
    for (bool scramble : {true, false}) {
        WriteOptions options;
        options.compressHead = false;
        // Stored files take exactly as many bytes as their size, so the overlaps in the cases
        // below can be worked out from the file sizes.
        options.compression = Compression::None;
        options.scramble = scramble;
        const Bytes good = WriteArchive(TreeOf(tree_), options);
        ASSERT_EQ(OpenAndReadAll(good), 4);
        const std::size_t headOffset = Field(good, 16);
        const std::size_t headSize = Field(good, 4) & 0xFFFFFFFFu;
        const std::size_t fileTable = Field(good, 24);
        unsigned char key[7];
        DeriveArchiveKey(kDefaultArchiveKeyString, std::strlen(kDefaultArchiveKeyString), key);
        // Moves one entry's data offset, at byte 40 of its 72, and leaves the data itself where it
        // was. The head has to be unscrambled around the change when the archive is keyed; in an
        // unkeyed one it is already plain, and applying the key would garble it.
        auto patched = [&](int entry, std::uint64_t dataOffset) {
            Bytes bad = good;
            unsigned char* head = &bad[headOffset];
            if (scramble) ApplyArchiveKey(head, static_cast<std::int64_t>(headSize), 0, key);
            SetField(bad, headOffset + fileTable + 72 * static_cast<std::size_t>(entry) + 40,
                     dataOffset);
            if (scramble) ApplyArchiveKey(head, static_cast<std::int64_t>(headSize), 0, key);
            return bad;
        };
        auto dataOffsetOf = [&](int entry) {
            Bytes head(good.begin() + static_cast<std::ptrdiff_t>(headOffset), good.end());
            if (scramble) ApplyArchiveKey(head.data(), static_cast<std::int64_t>(headSize), 0, key);
            return Field(head, fileTable + 72 * static_cast<std::size_t>(entry) + 40);
        };
        // File entries: 1 a.txt (3,000 bytes), 3 empty, 4 Sub/b.txt (300), 5 Sub/c.bin (200).
        const std::uint64_t a = dataOffsetOf(1), b = dataOffsetOf(4);
        struct Case {
            const char* what;
            int entry;
            std::uint64_t dataOffset;
            bool refused;
        };
        // Blocks share bytes when their ranges cross. b.txt at 2,900 covers 2,900 to 3,200 and so
        // shares the last 100 bytes of a.txt. c.bin placed 300 bytes after the start of b.txt
        // begins just where that file ends, which is no overlap, and an empty file has no bytes to
        // share.
        const Case cases[] = {
            {"c.bin inside a.txt", 5, a + 100, scramble},
            {"c.bin on a.txt's start", 5, a, scramble},
            {"b.txt overlapping a.txt's end", 4, a + 2900, scramble},
            {"c.bin just after b.txt", 5, b + 300, false},
            {"the empty file inside a.txt", 3, a + 10, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (scramble ? ", keyed" : ", no key"));
            const Bytes bad = patched(c.entry, c.dataOffset);
            const auto path = folder.path() / "bad.velk";
            WriteFile(path, bad);
            const std::u16string wide = Wide(path.string());
            // Mode 0 reads from the file, 1 takes the file into memory, 2 copies the caller's
            // image and 3 uses it in place. The tables have to be checked in all four, before any
            // data is unscrambled.
            for (int mode = 0; mode < 4; ++mode) {
                SCOPED_TRACE(mode);
                Bytes image = bad;
                ArchiveReader reader;
                InitArchiveReader(&reader);
                const int opened =
                    mode == 0   ? OpenArchiveFromFile(&reader, wide.c_str(), nullptr)
                    : mode == 1 ? OpenArchiveFromFileToMemory(&reader, wide.c_str(), nullptr, 0)
                                : OpenArchiveInMemory(&reader, image.data(), image.size(),
                                                      mode == 2, 0, nullptr, nullptr);
                EXPECT_EQ(opened, c.refused ? -1 : 0);
                if (opened != 0) continue;
                // a.txt, whose entry is never moved, reads its own bytes.
                Bytes read;
                EXPECT_TRUE(ReadThroughStream(&reader, "a.txt", &read));
                EXPECT_TRUE(read == tree_[0].data);
                CloseArchiveReader(&reader);
                // In the in-place mode the close must have scrambled the image again exactly as it
                // was, even where an empty entry points into another file's block.
                EXPECT_TRUE(image == bad);
            }
        }
    }
}

// The largest block of system memory the library's heaps ask for while a test runs.
class LargestRegionProbe {
  public:
    // Puts Probe into the system call table and starts the maximum again from zero. The previous
    // pointer is kept twice: in the object for the destructor to restore, and in a static for
    // Probe, which is a plain function and has no object to ask. One probe at a time, since the
    // statics are shared.
    LargestRegionProbe() : saved_(SystemApi.VirtualAlloc) {
        largest_ = 0;
        original_ = saved_;
        SystemApi.VirtualAlloc = &Probe;
    }
    ~LargestRegionProbe() { SystemApi.VirtualAlloc = saved_; }
    static SIZE_T Largest() { return largest_; }

  private:
    // Notes the size and passes the call on unchanged, so the heaps work as usual while they are
    // measured. It looks at single requests, not at their sum.
    static LPVOID Probe(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
        if (size > largest_) largest_ = size;
        return original_(address, size, type, protect);
    }
    decltype(SystemApi.VirtualAlloc) saved_;
    static inline decltype(SystemApi.VirtualAlloc) original_ = nullptr;
    static inline SIZE_T largest_ = 0;
};

// A head of 2 GB or more is refused before anything is allocated: the heaps ask the system for
// nothing, and no failed allocation reports itself in the log.
class HugeHeadTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        std::mt19937 random(11);
        tree_ = {{"a.txt", TextLike(random, 3000)}, {"Sub/b.txt", TextLike(random, 300)}};
    }
    std::vector<TreeFile> tree_;
};

TEST_F(HugeHeadTest, HeadsOfTwoGigabytesOrMoreAreRefusedBeforeAllocating) {
    // Has to come before the first probe, which saves an entry of this table and replaces it.
    EnsureSystemApiTable();
    for (bool plainHead : {true, false}) {
        WriteOptions options;
        options.scramble = false;
        options.compressHead = !plainHead;
        const Bytes good = WriteArchive(TreeOf(tree_), options);
        // As signed 32-bit numbers these are all negative: the lowest possible value, one in
        // between, and -1. A size check made on a signed value would take them for small.
        for (std::uint32_t size : {0x80000000u, 0xC0000000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::to_string(size) + (plainHead ? " plain" : " coded"));
            Bytes bad = good;
            std::memcpy(&bad[4], &size, 4);
            // Lives for one round, so each size starts from zero and the real function is back in
            // the table before the next.
            LargestRegionProbe probe;
            EXPECT_EQ(OpenAndReadAll(bad), -1);
            EXPECT_EQ(LargestRegionProbe::Largest(), 0u);
        }
    }
    // Checked once after all rounds, as the captured log gathers the reports of each of them.
    EXPECT_EQ(LogBytes().find("Alloc memory dump"), std::string::npos);
}

TEST_F(DamagedArchiveTest, DamagedStoredBlocksAreRefusedWhenOpened) {
    Bytes good = Plain(Compression::Lz);
    ArchiveReader reader;
    InitArchiveReader(&reader);
    ASSERT_EQ(OpenArchiveInMemory(&reader, good.data(), good.size(), 1, 0, nullptr, nullptr), 0);
    ArchiveFileEntry entry;
    // The entry is copied out, so its data offset can still be used after the reader is closed.
    ASSERT_EQ(FindArchiveFileEntry(&reader, "a.txt", &entry, nullptr), 0);
    CloseArchiveReader(&reader);
    // Its LZ header claims another decoded size: the file does not open.
    Bytes bad = good;
    // The entry's data offset counts from the end of the 64-byte header, not from the start of the
    // archive.
    std::size_t block = 64 + entry.dataOffset;
    // Flips the lowest bit of the decoded size at the start of the block: 3,000 becomes 3,001 and
    // no longer agrees with the file entry.
    bad[block] ^= 1;
    // The archive itself still opens, because its tables are intact. The mismatch shows when the
    // file is opened, and the other files stay usable, as the empty one proves.
    ASSERT_EQ(OpenArchiveInMemory(&reader, bad.data(), bad.size(), 1, 0, nullptr, nullptr), 0);
    ArchiveStream stream;
    EXPECT_EQ(OpenArchiveStream(&stream, &reader, "a.txt", 0), -1);
    EXPECT_EQ(OpenArchiveStream(&stream, &reader, "empty", 0), 0);
    CloseArchiveStream(&stream);
    CloseArchiveReader(&reader);
}

TEST_F(DamagedArchiveTest, TruncatedAndFlippedArchivesNeverReadOutside) {
    for (Compression compression : {Compression::None, Compression::LzHuffman}) {
        for (bool scramble : {false, true}) {
            WriteOptions options;
            options.compression = compression;
            options.scramble = scramble;
            options.huffmanKilobytes = 1;
            const Bytes good = WriteArchive(TreeOf(tree_), options);
            ASSERT_EQ(OpenAndReadAll(good), 4);
            // The result is not looked at: here a cut archive merely has to be handled without
            // reading outside its buffer. Steps of 7 keep the number of cuts low; the refusal of
            // each single cut has its own test.
            for (std::size_t cut = 0; cut < good.size(); cut += 7) {
                OpenAndReadAll(
                    Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
            }
            // Seeded with the archive's size, so the damage is the same on each run for the same
            // archive.
            std::mt19937 random(static_cast<unsigned>(good.size()));
            for (int round = 0; round < 500; ++round) {
                Bytes bad = good;
                // One, two or three changes, by turns. XOR with a value from 1 to 255 always
                // alters the byte it hits.
                for (int flips = 1 + round % 3; flips > 0; --flips) {
                    bad[random() % bad.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
                }
                // Neither a refusal nor a count is expected, since a change that falls in a file's
                // data can leave an archive that opens and reads, with other contents.
                OpenAndReadAll(std::move(bad));
            }
        }
    }
}

// An archive cut short at any byte, whatever its coding, keying and head, is refused when opened:
// its head and tables say how long it is, so no cut passes off a part of it as the whole.
TEST_F(DamagedArchiveTest, ArchivesCutAtEveryByteAreRefused) {
    // Twelve archives in all, three codings by two keyings by two kinds of head, because what a
    // cut destroys depends on how the head and the last blocks are written.
    for (Compression compression : {Compression::None, Compression::Lz, Compression::LzHuffman}) {
        for (bool scramble : {false, true}) {
            for (bool compressHead : {false, true}) {
                WriteOptions options;
                options.compression = compression;
                options.scramble = scramble;
                options.compressHead = compressHead;
                options.huffmanKilobytes = 1;
                const Bytes good = WriteArchive(TreeOf(tree_), options);
                ASSERT_EQ(OpenAndReadAll(good), 4);
                // Stops one short of the full size, which is the intact archive. At 0 the image is
                // empty and its data pointer may be null, which has to be refused like the others.
                for (std::size_t cut = 0; cut < good.size(); ++cut) {
                    SCOPED_TRACE(::testing::Message()
                                 << "coding " << static_cast<int>(compression) << " keyed "
                                 << scramble << " coded head " << compressHead << " cut " << cut);
                    Bytes image(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
                    ArchiveReader reader;
                    InitArchiveReader(&reader);
                    EXPECT_NE(OpenArchiveInMemory(&reader, image.data(), image.size(), 0, 1,
                                                  nullptr, nullptr),
                              0);
                    // A reader whose open was refused can still be closed; it was initialised
                    // before the attempt.
                    CloseArchiveReader(&reader);
                }
            }
        }
    }
}

}  // namespace
