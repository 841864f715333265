// The archive path layer: folders of ordinary paths found as archive files at every level, the
// lookup order, the extension and key settings, shared archives, preloading and the table's
// slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveTestSupport.h"
#include "Main/DxFile.h"
#include "Main/Windows/DxFileWin.h"
#include "platform/HostPath.h"

namespace {

using namespace ZiDaz;
using namespace archive_test;
using velk::archive::WriteArchive;
using velk::archive::WriteOptions;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class ArchivePathLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetNarrowCharCode(CharEncoding::Utf8);
        StartArchivePathLayer();
        SetArchiveFileExtension("velk");
        SetArchiveKeyText("layer key");
        SetArchiveLookupOrder(0);
        WriteOptions options;
        options.key = "layer key";
        root_ = folder_.path();
        // root/Game.velk holds the folder Game; root/Plain/Deep/Pack.velk holds Pack, three
        // levels further down; root/M.velk and root/M/N.velk both claim M/N/f.txt.
        WriteFile(root_ / "Game.velk", WriteArchive(TreeOf({{"Data/Map/m.txt", Text("map in Game")},
                                                            {"Data/画像/勇者.png", Text("hero")},
                                                            {"top.txt", Text("top")}}),
                                                    options));
        WriteFile(root_ / "Plain/Deep/Pack.velk",
                  WriteArchive(TreeOf({{"Inner/p.txt", Text("deep pack")}}), options));
        WriteFile(root_ / "M.velk", WriteArchive(TreeOf({{"N/f.txt", Text("outer")}}), options));
        WriteFile(root_ / "M/N.velk", WriteArchive(TreeOf({{"f.txt", Text("inner")}}), options));
        // Plain files beside: one also inside Game.velk, one only on disk.
        WriteFile(root_ / "Game/top.txt", Text("plain top"));
        WriteFile(root_ / "Game/disk.txt", Text("disk only"));
    }
    void TearDown() override {
        SetArchiveLookupOrder(0);
        SetArchiveFileExtension("");
        SetArchiveKeyText(nullptr);
        EndArchivePathLayer();
    }

    // In UTF-8 (the narrow code the layer is given): a path made from a narrow string or turned
    // into one goes through the system's code page on Windows, which cannot hold Japanese names.
    std::string Path(const std::string& relative) const {
        const std::u8string path =
            (root_ / std::u8string(relative.begin(), relative.end())).u8string();
        return std::string(path.begin(), path.end());
    }

    // The whole file through the layer's table, and whether it came from an archive.
    std::string Read(const std::string& relative, int* archived = nullptr) const {
        const StreamFunctionTable& table = *GetArchiveStreamFunctions();
        StreamValue stream = table.Open(Wide(Path(relative)).c_str(), 0, 1, 0);
        if (!stream) return "<none>";
        EXPECT_EQ(stream & 0xF0000000u, 0xF0000000u);
        if (archived) *archived = table.IsArchived(stream);
        table.Seek(stream, 0, 2);
        std::int64_t size = table.Tell(stream);
        table.Seek(stream, 0, 0);
        std::string text(static_cast<std::size_t>(size), '\0');
        EXPECT_EQ(table.Read(text.data(), 1, text.size(), stream), text.size());
        char extra;
        EXPECT_EQ(table.Read(&extra, 1, 1, stream), 0u);
        EXPECT_NE(table.Eof(stream), 0);
        EXPECT_EQ(table.Close(stream), 0);
        return text;
    }

    TempFolder folder_{"layer"};
    std::filesystem::path root_;
};

TEST_F(ArchivePathLayerTest, EveryFolderLevelIsTriedFromTheTop) {
    int archived = -1;
    EXPECT_EQ(Read("Game/Data/Map/m.txt", &archived), "map in Game");
    EXPECT_EQ(archived, 1);
    EXPECT_EQ(Read("game/DATA/画像/勇者.png"), "hero");
    EXPECT_EQ(Read("Game/Data/./Map/../Map/m.txt"), "map in Game");
    EXPECT_EQ(Read("Plain/Deep/Pack/Inner/p.txt"), "deep pack");
    EXPECT_EQ(Read("M/N/f.txt"), "outer");  // the higher archive is found first
    // Not in the archive: the plain file.
    EXPECT_EQ(Read("Game/disk.txt", &archived), "disk only");
    EXPECT_EQ(archived, 0);
    EXPECT_EQ(Read("Game/Data/none.txt"), "<none>");
    // A file name is never tried as an archive: root/Game itself is no file to open.
    EXPECT_EQ(Read("Game"), "<none>");
}

#ifdef _WIN32
// A file named past the name parser ("\\?\C:\...", as a network share "\\server\share\..." is
// named too) keeps its root, so the archives of its folders are found as for any other path.
TEST_F(ArchivePathLayerTest, ArchivesOfAPathPastTheNameParserAreFound) {
    std::string full = Path("Game/Data/Map/m.txt");
    std::replace(full.begin(), full.end(), '/', '\\');
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    StreamValue stream = table.Open(Wide("\\\\?\\" + full).c_str(), 0, 1, 0);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(table.IsArchived(stream), 1);
    char text[16] = {};
    EXPECT_EQ(table.Read(text, 1, sizeof text, stream), 11u);
    EXPECT_EQ(std::string(text, 11), "map in Game");
    EXPECT_EQ(table.Close(stream), 0);
}
#endif

// Each folder of a path is probed for an archive as the path spells it, so a host that looks
// names up ignoring case by reading folders reads each folder above the file once per open: an
// upper-cased probe had every folder above each probe read again (a crowded folder near the top
// read once per level below it, a millisecond an open).
#ifndef _WIN32
TEST_F(ArchivePathLayerTest, AnOpenReadsEachFolderAboveTheFileOnce) {
    for (int n = 0; n < 500; ++n) WriteFile(root_ / ("crowd" + std::to_string(n)), Text(""));
    WriteFile(root_ / "Plain/Deep/Lower/q.txt", Text("plain"));
    std::uint64_t folderEntries = 0;
    for (std::filesystem::path folder = root_ / "Plain/Deep";; folder = folder.parent_path()) {
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
            ++folderEntries;
        }
        folderEntries += 2;  // "." and ".."
        if (folder == folder.root_path()) break;
    }
    const std::uint64_t before = platform::FolderEntriesReadForNames();
    EXPECT_EQ(Read("Plain/Deep/Lower/q.txt"), "plain");
    const std::uint64_t read = platform::FolderEntriesReadForNames() - before;
    EXPECT_GE(read, 500u);
    // The folders above the test's own (the temporary folder among them) change as other programs
    // work: a slack of half the crowd still tells one read of the crowded folder from two.
    EXPECT_LE(read, folderEntries + 250);
}
#endif

TEST_F(ArchivePathLayerTest, LookupOrderDecidesBetweenArchiveAndDisk) {
    EXPECT_EQ(Read("Game/top.txt"), "top");
    SetArchiveLookupOrder(1);
    EXPECT_EQ(Read("Game/top.txt"), "plain top");
    EXPECT_EQ(Read("Game/Data/Map/m.txt"), "map in Game");
}

// Items bigger than a byte: a file in an archive reads and ends as the same file on disk does.
// Its 11 bytes hold two whole items of 4 and a tail of 3, which no read of items takes; the read
// that meets the tail (or nothing) reaches the end, so a reader looping until the end stops.
TEST_F(ArchivePathLayerTest, ItemReadsEndAsOnDisk) {
    WriteFile(root_ / "Game/Data/Map/m.txt", Text("map in Game"));
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    for (int order : {0, 1}) {
        SCOPED_TRACE(order ? "disk" : "archive");
        SetArchiveLookupOrder(order);
        StreamValue stream = table.Open(Wide(Path("Game/Data/Map/m.txt")).c_str(), 0, 1, 0);
        ASSERT_NE(stream, 0u);
        EXPECT_EQ(table.IsArchived(stream), order == 0 ? 1 : 0);
        char items[12] = {};
        EXPECT_EQ(table.Read(items, 4, 3, stream), 2u);
        EXPECT_EQ(std::string(items, 8), "map in G");
        EXPECT_EQ(table.Eof(stream), 0);
        EXPECT_EQ(table.Read(items, 4, 1, stream), 0u);
        EXPECT_NE(table.Eof(stream), 0);
        EXPECT_EQ(table.Tell(stream), 8);
        // A reader taking one item at a time until the end.
        table.Seek(stream, 0, 0);
        int reads = 0;
        while (table.Eof(stream) == 0 && reads < 10) {
            table.Read(items, 4, 1, stream);
            ++reads;
        }
        EXPECT_EQ(reads, 3);
        // The tail is still there for a read of bytes.
        table.Seek(stream, 8, 0);
        EXPECT_EQ(table.Read(items, 1, 4, stream), 3u);
        EXPECT_EQ(std::string(items, 3), "ame");
        EXPECT_EQ(table.Close(stream), 0);
    }
}

TEST_F(ArchivePathLayerTest, ExtensionAndKeySettings) {
    WriteOptions options;
    options.key = "";
    WriteFile(root_ / "Other.DXA", WriteArchive(TreeOf({{"o.txt", Text("dxa")}}), options));
    EXPECT_EQ(Read("Other/o.txt"), "<none>");               // the extension is "velk"
    SetArchiveFileExtension(std::string(64, 'x').c_str());  // too long: back to "DXA"
    SetArchiveKeyText("");                                  // an empty key text is a key text
    EXPECT_EQ(Read("Other/o.txt"), "dxa");
    // Without a key text the archive key is the same (a key text under 4 bytes is lengthened
    // with the default one), so the head reads; the files' keys start from another key string.
    SetArchiveKeyText(nullptr);
    EXPECT_EQ(ReleasePreloadedArchive(Path("Other.DXA").c_str()), 0);
    std::string other = Read("Other/o.txt");
    EXPECT_EQ(other.size(), 3u);
    EXPECT_NE(other, "dxa");
}

TEST_F(ArchivePathLayerTest, OpensShareOneArchiveUntilACleanup) {
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    const std::string archive = Path("Game.velk");
    StreamValue a = table.Open(Wide(Path("Game/top.txt")).c_str(), 0, 1, 0);
    StreamValue b = table.Open(Wide(Path("Game/Data/Map/m.txt")).c_str(), 0, 1, 0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), 2);
    table.Close(a);
    table.Close(b);
    EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), 0);  // still open, unused
    // Closed values and values that are not the layer's are refused.
    EXPECT_EQ(table.Close(a), -1);
    EXPECT_EQ(table.Tell(a), -1);
    EXPECT_EQ(table.Read(nullptr, 1, 1, 0x1234), static_cast<std::size_t>(-1));
    EXPECT_EQ(table.IsArchived(b), -1);
    // Releasing a path never preloaded closes the unused archives and nothing else.
    EXPECT_EQ(ReleasePreloadedArchive(Path("never.velk").c_str()), 0);
    EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), -1);
}

#ifndef _WIN32
// Folders deep enough that a whole path nears the layer's limit (Linux allows longer ones): an
// archive with a long path is kept under its whole path, so opens share it and a preload holds
// it; a file whose whole path does not fit is never taken for the shorter file its start names.
TEST_F(ArchivePathLayerTest, LongPathsKeepTheirArchiveAndAreNeverCutToAnotherFile) {
    WriteOptions options;
    options.key = "layer key";
    // Folders of 200 characters, then one that brings "<folders>/Pack/f.txt" to 1,535 units.
    std::string folders;
    std::size_t remaining = 1535 - Wide(Path("Pack/f.txt")).size();
    while (remaining > 250) {
        folders += std::string(200, 'd') + "/";
        remaining -= 201;
    }
    folders += std::string(remaining - 1, 'e') + "/";
    WriteFile(root_ / (folders + "Pack.velk"),
              WriteArchive(TreeOf({{"f.txt", Text("short name")}}), options));
    ASSERT_EQ(Wide(Path(folders + "Pack/f.txt")).size(), 1535u);
    EXPECT_EQ(Read(folders + "Pack/f.txt"), "<none>");  // fills the buffer: never guessed
    EXPECT_EQ(Read(folders + "Pack/f.txtX"), "<none>");

    // A shorter path below the same long folders, over 520 units.
    const std::string shorter = folders.substr(0, 603);
    ASSERT_GT(Wide(Path(shorter)).size(), 520u);
    WriteFile(root_ / (shorter + "Long.velk"),
              WriteArchive(TreeOf({{"a.txt", Text("aa")}, {"b.txt", Text("bb")}}), options));
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    const std::string archive = Path(shorter + "Long.velk");
    StreamValue a = table.Open(Wide(Path(shorter + "Long/a.txt")).c_str(), 0, 1, 0);
    StreamValue b = table.Open(Wide(Path(shorter + "Long/b.txt")).c_str(), 0, 1, 0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(table.IsArchived(a), 1);
    EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), 2);
    EXPECT_EQ(CountOpenArchives(), 1);
    table.Close(a);
    table.Close(b);
    ASSERT_EQ(LoadArchiveIntoMemory(archive.c_str(), 0), 0);
    EXPECT_EQ(CountOpenArchives(), 1);
    EXPECT_EQ(Read(shorter + "Long/b.txt"), "bb");
    EXPECT_EQ(ReleasePreloadedArchive(archive.c_str()), 0);
    EXPECT_EQ(CountOpenArchives(), 0);
}
#endif

TEST_F(ArchivePathLayerTest, PreloadedArchivesServeFromMemory) {
    const std::string archive = Path("Game.velk");
    for (int asynchronous : {0, 1}) {
        ASSERT_EQ(LoadArchiveIntoMemory(archive.c_str(), asynchronous), 0);
        EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), 1);
        // The file on disk may go: the image serves. Windows renames no file that is open, and
        // an asynchronous preload holds its file until its image is read, which a read awaits.
#ifdef _WIN32
        EXPECT_EQ(Read("Game/top.txt"), "top");
#endif
        std::filesystem::rename(root_ / "Game.velk", root_ / "Game.moved");
        EXPECT_EQ(Read("Game/Data/Map/m.txt"), "map in Game");
        EXPECT_EQ(Read("Game/Data/画像/勇者.png"), "hero");
        std::filesystem::rename(root_ / "Game.moved", root_ / "Game.velk");
        EXPECT_EQ(ReleasePreloadedArchive(archive.c_str()), 0);
        EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), -1);
    }
    EXPECT_EQ(LoadArchiveIntoMemory(Path("none.velk").c_str(), 0), -1);
}

// The game reads its first files from an archive before the preload runs, and the archive then
// stays open, unused, in file mode: the preload still takes it into memory, so that the game's
// later reads do not go back to the disk. An archive a read still holds keeps its file.
TEST_F(ArchivePathLayerTest, APreloadTakesAnArchiveEarlierReadsLeftOpenIntoMemory) {
    const std::string archive = Path("Game.velk");
    for (int asynchronous : {0, 1}) {
        EXPECT_EQ(Read("Game/top.txt"), "top");
        ASSERT_EQ(GetArchiveReferenceCount(archive.c_str()), 0);
        ASSERT_EQ(LoadArchiveIntoMemory(archive.c_str(), asynchronous), 0);
        EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), 1);
#ifdef _WIN32
        EXPECT_EQ(Read("Game/top.txt"), "top");
#endif
        std::filesystem::rename(root_ / "Game.velk", root_ / "Game.moved");
        EXPECT_EQ(Read("Game/Data/Map/m.txt"), "map in Game") << asynchronous;
        std::filesystem::rename(root_ / "Game.moved", root_ / "Game.velk");
        EXPECT_EQ(ReleasePreloadedArchive(archive.c_str()), 0);
        EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), -1);
    }
    // Held by an open file: the preload only takes a reference, and both go on reading.
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    StreamValue held = table.Open(Wide(Path("Game/top.txt")).c_str(), 0, 1, 0);
    ASSERT_NE(held, 0u);
    ASSERT_EQ(LoadArchiveIntoMemory(archive.c_str(), 0), 0);
    EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), 2);
    char text[3] = {};
    EXPECT_EQ(table.Read(text, 1, 3, held), 3u);
    EXPECT_EQ(std::string(text, 3), "top");
    EXPECT_EQ(table.Close(held), 0);
    EXPECT_EQ(Read("Game/Data/Map/m.txt"), "map in Game");
    EXPECT_EQ(ReleasePreloadedArchive(archive.c_str()), 0);
    EXPECT_EQ(GetArchiveReferenceCount(archive.c_str()), -1);
}

TEST_F(ArchivePathLayerTest, SearchesLookInsideArchives) {
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    FindFileRecord record{};
    FileSearchValue search = table.FindFirst(Wide(Path("Game/Data/*")).c_str(), &record);
    ASSERT_NE(search, -1);
    std::vector<std::u16string> names;
    do {
        names.push_back(std::u16string(record.Name) + (record.DirectoryFlag ? u"/" : u""));
    } while (table.FindNext(search, &record) == 0);
    EXPECT_EQ(table.FindClose(search), 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Map/", u"画像/", u"./", u"../"}));
    // Outside archives the plain search answers.
    search = table.FindFirst(Wide(Path("Plain/Deep/*.velk")).c_str(), &record);
    ASSERT_NE(search, -1);
    EXPECT_EQ(std::u16string(record.Name), u"Pack.velk");
    table.FindClose(search);
}

// A script's file test searches on the main thread while a load thread opens the music it
// plays: the two go through the same archive table and the same one-entry folder cache, so a
// search must not change them under an open (a torn cache sent the open to no archive, and the
// music was not found).
TEST_F(ArchivePathLayerTest, SearchesAndOpensOnTwoThreadsKeepTheirArchives) {
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    const std::u16string music = Wide(Path("Game/Data/Map/m.txt"));
    const std::u16string pattern = Wide(Path("Plain/Deep/Pack/Inner/*"));
    // Enough rounds that the two overlap many times; each open is dearer under Wine.
#ifdef _WIN32
    constexpr int kRounds = 4000;
#else
    constexpr int kRounds = 20000;
#endif
    std::atomic<int> missed{0};
    std::thread loader([&] {
        for (int i = 0; i < kRounds; ++i) {
            StreamValue stream = table.Open(music.c_str(), 0, 1, 0);
            char text[11] = {};
            if (!stream || table.Read(text, 1, 11, stream) != 11 ||
                std::string(text, 11) != "map in Game") {
                ++missed;
            }
            if (stream) table.Close(stream);
        }
    });
    int found = 0;
    for (int i = 0; i < kRounds; ++i) {
        FindFileRecord record{};
        FileSearchValue search = table.FindFirst(pattern.c_str(), &record);
        if (search != -1) {
            found += std::u16string(record.Name) == u"p.txt" ? 1 : 0;
            table.FindClose(search);
        }
    }
    loader.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(found, kRounds);
    // Every search and open gave back the reference it took.
    EXPECT_EQ(GetArchiveReferenceCount(Path("Game.velk").c_str()), 0);
    EXPECT_EQ(GetArchiveReferenceCount(Path("Plain/Deep/Pack.velk").c_str()), 0);
}

TEST_F(ArchivePathLayerTest, TheOpenLimitIsKeptAndReported) {
    ASSERT_EQ(LoadArchiveIntoMemory(Path("Game.velk").c_str(), 0), 0);
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    const std::u16string path = Wide(Path("Game/top.txt"));
    std::vector<StreamValue> open;
    for (int i = 0; i < 0x8000; ++i) {
        StreamValue stream = table.Open(path.c_str(), 0, 1, 0);
        ASSERT_NE(stream, 0u) << i;
        open.push_back(stream);
    }
    EXPECT_EQ(table.Open(path.c_str(), 0, 1, 0), 0u);
    for (StreamValue stream : open) table.Close(stream);
    EXPECT_NE(table.Open(path.c_str(), 0, 1, 0), 0u);
}

TEST(ArchiveLookupSwitch, DefaultTableFollowsTheSwitch) {
    StartArchivePathLayer();
    EnableArchiveLookup(1);  // as the library starts, whatever an earlier test switched
    InstallStreamFunctions(nullptr);
    EXPECT_EQ(GetStreamFunctionTable()->Open, GetArchiveStreamFunctions()->Open);
    EnableArchiveLookup(0);
    EXPECT_EQ(GetStreamFunctionTable()->Open, GetPlainStreamFunctions()->Open);
    EnableArchiveLookup(1);
    EXPECT_EQ(GetStreamFunctionTable()->Open, GetArchiveStreamFunctions()->Open);
    // A program's own table stays in place; only the switch changes.
    StreamFunctionTable own = *GetPlainStreamFunctions();
    InstallStreamFunctions(&own);
    EnableArchiveLookup(0);
    EXPECT_EQ(GetArchiveLookupSwitch(), 0);
    EXPECT_EQ(IsDefaultStreamFunctionTable(), 1);  // it equals the plain default now
    EnableArchiveLookup(1);
    InstallStreamFunctions(nullptr);
    EndArchivePathLayer();
}

// A game's file search finds the same files whether its folder is packed or not: the archive's
// patterns read "?" and "*.*" as the system's folder search does, where a run of "?" before a
// dot or at the end also matches fewer characters and "*.*" takes names without a dot too.
TEST_F(ArchivePathLayerTest, ASearchFindsTheSameFilesPackedOrNot) {
    const std::vector<std::string> files = {"a.png", "ab.png", "abc.png", "abcd.png", "x",
                                            "xy",    "xyz",    "x.y.z",   "b.c.png"};
    std::vector<TreeFile> tree;
    for (const std::string& name : files) {
        tree.push_back({name, Text(name)});
        WriteFile(root_ / "Loose" / name, Text(name));
    }
    WriteOptions options;
    options.key = "layer key";
    WriteFile(root_ / "Packed.velk", WriteArchive(TreeOf(tree), options));
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    auto find = [&](const std::string& folder, const char* pattern) {
        std::vector<std::u16string> names;
        FindFileRecord record{};
        FileSearchValue search =
            table.FindFirst(Wide(Path(folder + "/" + pattern)).c_str(), &record);
        if (search == -1) return names;
        do {
            const std::u16string name = record.Name;
            if (name != u"." && name != u"..") names.push_back(name);
        } while (table.FindNext(search, &record) == 0);
        table.FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    };
    const char* const patterns[] = {"a??.png", "a?.png", "?.png", "a???.png", "x??",
                                    "x?",      "x?.y.?", "*.png", "?*.png",   "*",
                                    "??",      "x?y.z",  "*.*"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
#ifdef _WIN32
        // Wine's own folder search, under which this build is tested, takes every "?" as exactly
        // one character; the packed answers below hold on every build.
        if (std::strchr(pattern, '?')) continue;
#endif
        const std::vector<std::u16string> loose = find("Loose", pattern);
        EXPECT_EQ(find("Packed", pattern), loose);
    }
    // What the folder search of the system finds: fewer characters before a dot or at the end.
    EXPECT_EQ(find("Packed", "a??.png"),
              (std::vector<std::u16string>{u"a.png", u"ab.png", u"abc.png"}));
    EXPECT_EQ(find("Packed", "x??"), (std::vector<std::u16string>{u"x", u"xy", u"xyz"}));
    EXPECT_EQ(find("Packed", "*.*").size(), files.size());
}

// One archived file open many times at once, stored and coded, read on demand and on the file
// thread: each open reads the whole file in pieces beside the others, a seek past the end reads
// nothing and ends the file, and a read across the end gives what is left.
TEST_F(ArchivePathLayerTest, ManyStreamsOfOneFileReadApart) {
    Bytes stored(70000), coded(70000);
    std::uint32_t x = 12345;
    for (auto& b : stored) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    for (std::size_t i = 0; i < coded.size(); ++i)
        coded[i] = static_cast<std::uint8_t>("abcabd"[i % 6]);
    WriteOptions options;
    options.key = "layer key";
    options.huffmanKilobytes = 4;
    WriteFile(root_ / "S.velk",
              WriteArchive(TreeOf({{"stored.bin", stored}, {"coded.bin", coded}}), options));
    const StreamFunctionTable& table = *GetArchiveStreamFunctions();
    for (int asynchronous : {0, 1}) {
        for (const Bytes* want : {&stored, &coded}) {
            SCOPED_TRACE(std::string(want == &stored ? "stored" : "coded") +
                         (asynchronous ? ", on the file thread" : ""));
            const std::u16string path =
                Wide(Path(want == &stored ? "S/stored.bin" : "S/coded.bin"));
            std::vector<StreamValue> streams;
            for (int i = 0; i < 64; ++i) {
                streams.push_back(table.Open(path.c_str(), 0, 1, asynchronous));
                ASSERT_NE(streams.back(), 0u) << i;
                EXPECT_EQ(table.IsArchived(streams.back()), 1);
            }
            std::vector<Bytes> read(streams.size(), Bytes(want->size()));
            for (std::size_t at = 0; at < want->size(); at += 777) {
                const std::size_t n = std::min<std::size_t>(777, want->size() - at);
                for (std::size_t k = 0; k < streams.size(); ++k) {
                    EXPECT_EQ(table.Read(read[k].data() + at, 1, n, streams[k]), n);
                }
            }
            // A tell completes what a read left pending.
            for (std::size_t k = 0; k < streams.size(); ++k) {
                EXPECT_EQ(table.Tell(streams[k]), static_cast<std::int64_t>(want->size()));
                EXPECT_TRUE(read[k] == *want) << k;
            }
            const StreamValue s = streams[0];
            EXPECT_EQ(table.Seek(s, static_cast<std::int64_t>(want->size()) + 10, 0), 0);
            EXPECT_EQ(table.Tell(s), static_cast<std::int64_t>(want->size()));
            char tail[16] = {};
            EXPECT_EQ(table.Read(tail, 1, 1, s), 0u);
            EXPECT_NE(table.Eof(s), 0);
            EXPECT_EQ(table.Seek(s, -5, 2), 0);
            EXPECT_EQ(table.Eof(s), 0);
            EXPECT_EQ(table.Read(tail, 1, sizeof tail, s), 5u);
            EXPECT_EQ(table.Tell(s), static_cast<std::int64_t>(want->size()));
            EXPECT_EQ(std::memcmp(tail, want->data() + want->size() - 5, 5), 0);
            EXPECT_EQ(table.Seek(s, -100, 0), 0);
            EXPECT_EQ(table.Tell(s), 0);
            for (StreamValue stream : streams) EXPECT_EQ(table.Close(stream), 0);
        }
    }
}

}  // namespace
