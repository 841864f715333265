// The pending download folder and the extraction of downloaded ZIP archives, in a scratch folder.
#include "runtime/download/DownloadFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Links.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/download/ZipFixtures.h"

namespace fs = std::filesystem;
using shell_test::ReadBytes;
using shell_test::WriteBytes;
using shell_test::WriteZip;
using shell_test::ZipEntry;

namespace {

class DownloadFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = (fs::temp_directory_path() /
                 ("velk-dlfolder-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string() +
                "/";
        fs::remove_all(root_);
        fs::create_directories(root_ + "Data");
        previousDataPath_ = DataPath;
        DataPath = root_ + "Data/";
    }
    void TearDown() override {
        DataPath = previousDataPath_;
        velk_test::RemoveTree(root_);
    }
    void Put(const std::string& relative, const std::string& bytes) {
        fs::create_directories(fs::path(root_ + relative).parent_path());
        WriteBytes(root_ + relative, bytes);
    }
    std::string Get(const std::string& relative) { return ReadBytes(root_ + relative); }
    bool Exists(const std::string& relative) { return fs::exists(root_ + relative); }
    std::set<std::string> Names(const std::string& relative) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ + relative))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string root_;
    std::string previousDataPath_;
};

TEST_F(DownloadFolderTest, PendingFilesReplaceAndMergeIntoTheDataFolder) {
    Put("Data/BasicData/Game.dat", "old");
    Put("Data/keep.txt", "untouched");
    Put("Data/_NetDownloadData/BasicData/Game.dat", "new");
    Put("Data/_NetDownloadData/Map/Map001.mps", "map");
    ApplyDownloadedData();
    EXPECT_EQ(Get("Data/BasicData/Game.dat"), "new");
    EXPECT_EQ(Get("Data/Map/Map001.mps"), "map");
    EXPECT_EQ(Get("Data/keep.txt"), "untouched");
    EXPECT_FALSE(Exists("Data/_NetDownloadData"));
}

// A game made on Windows names its folders in any case: the data folder found on disk as "data",
// or the pending folder a script spelt "_netdownloaddata", is the same folder there.
TEST_F(DownloadFolderTest, PendingFilesAreFoundWhateverTheCaseOfTheirFolders) {
    fs::remove_all(root_ + "Data");
    Put("data/Map/Map001.mps", "old");
    Put("data/_netdownloaddata/MAP/map001.MPS", "new");
    Put("data/_netdownloaddata/extra.txt", "x");
    ApplyDownloadedData();
    EXPECT_EQ(Get("data/Map/Map001.mps"), "new");
    EXPECT_EQ(Get("data/extra.txt"), "x");
    EXPECT_FALSE(Exists("data/_netdownloaddata"));
    // Nothing was made beside the data folder, or its folders, in another spelling (listed by
    // name, as a folder that ignores case would find "Data" as "data").
    EXPECT_EQ(Names(""), (std::set<std::string>{"data"}));
    EXPECT_EQ(Names("data"), (std::set<std::string>{"Map", "extra.txt"}));
}

TEST_F(DownloadFolderTest, HiddenEntriesAndLinksStayAndKeepTheFolder) {
    Put("Data/_NetDownloadData/.hidden", "h");
    Put("Data/_NetDownloadData/a.txt", "a");
    Put("outside/secret.txt", "s");
    if (!velk_test::MakeHostLink(root_ + "outside", root_ + "Data/_NetDownloadData/link", true))
        GTEST_SKIP() << velk_test::kNoLinks;
    ApplyDownloadedData();
    EXPECT_EQ(Get("Data/a.txt"), "a");
    EXPECT_TRUE(Exists("Data/_NetDownloadData/.hidden"));
    EXPECT_FALSE(Exists("Data/.hidden"));
    // A link is neither followed nor moved: what it points at stays where it is.
    EXPECT_EQ(Get("outside/secret.txt"), "s");
    EXPECT_FALSE(Exists("Data/link"));
}

TEST_F(DownloadFolderTest, MoveRefusesAMissingSourceOrTheSameFolder) {
    EXPECT_EQ(MoveFolderContents(root_ + "missing", root_ + "Data"), 0);
    Put("Data/x.txt", "x");
    EXPECT_EQ(MoveFolderContents(root_ + "Data", root_ + "DATA/"), 0);
    EXPECT_EQ(MoveFolderContents(root_ + "Data/", root_ + "Data"), 0);
    EXPECT_EQ(Get("Data/x.txt"), "x");
}

TEST(ZipEntryPathTest, NamesBecomeRelativePathsOrAreRefused) {
    struct Case {
        std::string raw;
        bool utf8;
        bool accepted;
        std::string relative;
        bool folder;
    };
    const Case cases[] = {
        {"a/b.txt", false, true, "a/b.txt", false},
        {"a\\b.txt", false, true, "a/b.txt", false},
        {"dir/", false, true, "dir", true},
        {"dir\\sub\\", false, true, "dir/sub", true},
        // 表 in Shift-JIS ends in the byte of a backslash: a file, not a folder.
        {"\x95\x5C", false, true, "\xE8\xA1\xA8", false},
        {"d/\x95\x5C", false, true, "d/\xE8\xA1\xA8", false},
        {"\xE8\xA1\xA8.txt", true, true, "\xE8\xA1\xA8.txt", false},
        {"../evil.txt", false, false, "", false},
        {"a/../../evil.txt", false, false, "", false},
        {"a/./b", false, false, "", false},
        {"/etc/passwd", false, false, "", false},
        {"\\root.txt", false, false, "", false},
        {"C:/x.txt", false, false, "", false},
        {"bad\x01name", false, false, "", false},
        {"/", false, false, "", false},
        {"\xFF\xFE", true, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        std::string relative;
        bool folder = false;
        ASSERT_EQ(ZipEntryPath(c.raw, c.utf8, relative, folder), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(relative, c.relative);
        EXPECT_EQ(folder, c.folder);
    }
}

TEST_F(DownloadFolderTest, ArchiveExtractsFoldersAndFilesOverOldOnes) {
    Put("out/sub/old.txt", "old contents");
    ASSERT_TRUE(WriteZip(root_ + "a.zip", {{"empty/", ""},
                                           {"sub/old.txt", "new contents", true},
                                           {"deep/er/stored.bin", std::string("\0\1\2", 3), false},
                                           {"\xE8\xA1\xA8.txt", "utf8", true, true}}));
    ZipExtractReport report;
    ASSERT_TRUE(ExtractZipArchive(root_ + "a.zip", root_ + "out/", &report));
    EXPECT_TRUE(fs::is_directory(root_ + "out/empty"));
    EXPECT_EQ(Get("out/sub/old.txt"), "new contents");
    EXPECT_EQ(Get("out/deep/er/stored.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(Get("out/\xE8\xA1\xA8.txt"), "utf8");
    EXPECT_EQ(report.filesWritten, 3);
    EXPECT_FALSE(report.damaged);
    EXPECT_TRUE(report.refusedNames.empty());
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_ + "out"))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3);
}

TEST_F(DownloadFolderTest, HostileNamesAndLinksNeverWriteOutsideTheDestination) {
    Put("elsewhere/victim.txt", "safe");
    fs::create_directories(root_ + "out");
    // Without a link, "link" is a folder of the destination like any other.
    const bool linked = velk_test::MakeHostLink(root_ + "elsewhere", root_ + "out/link", true);
    ASSERT_TRUE(WriteZip(root_ + "evil.zip", {{"../escaped.txt", "x"},
                                              {"/tmp/velk-absolute.txt", "x"},
                                              {"link/victim.txt", "overwritten"},
                                              {"fine.txt", "ok"}}));
    ZipExtractReport report;
    ASSERT_TRUE(ExtractZipArchive(root_ + "evil.zip", root_ + "out/", &report));
    EXPECT_FALSE(Exists("escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/velk-absolute.txt"));
    EXPECT_EQ(Get("elsewhere/victim.txt"), "safe");
    EXPECT_EQ(Get("out/fine.txt"), "ok");
    EXPECT_EQ(report.refusedNames.size(), 2u);
    EXPECT_EQ(report.filesFailed, linked ? 1 : 0);
}

// Names listed in a folder below `relative`, sorted.
std::vector<std::string> Listing(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path)) {
        names.push_back(fs::relative(e.path(), path).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Folder entries, and the folders of file entries, are checked before they are made: through a
// link in the destination (spelt in any case) nothing is made or written where it points.
TEST_F(DownloadFolderTest, NoFolderOrFileIsMadeThroughALinkInTheDestination) {
    Put("elsewhere/victim.txt", "safe");
    fs::create_directories(root_ + "out");
    if (!velk_test::MakeHostLink(root_ + "elsewhere", root_ + "out/link", true) ||
        !velk_test::MakeHostLink(root_ + "elsewhere/victim.txt", root_ + "out/flink.txt", false))
        GTEST_SKIP() << velk_test::kNoLinks;
    ASSERT_TRUE(WriteZip(root_ + "evil.zip", {{"link/made/", ""},
                                              {"link/deep/er/file.txt", "x"},
                                              {"LINK/upper/", ""},
                                              {"flink.txt", "overwritten"},
                                              {"FLINK.TXT", "overwritten"},
                                              {"kept/fine.txt", "ok"}}));
    ZipExtractReport report;
    ASSERT_TRUE(ExtractZipArchive(root_ + "evil.zip", root_ + "out/", &report));
    EXPECT_EQ(Listing(root_ + "elsewhere"), (std::vector<std::string>{"victim.txt"}));
    EXPECT_EQ(Get("elsewhere/victim.txt"), "safe");
    EXPECT_EQ(Get("out/kept/fine.txt"), "ok");
    EXPECT_EQ(report.filesFailed, 5);
    EXPECT_EQ(report.filesWritten, 1);
}

// The pending folder's move never writes through a link of the data folder: neither into a
// linked folder nor over a linked file.
TEST_F(DownloadFolderTest, PendingFilesNeverFollowALinkOnTheDataSide) {
    Put("outside/Game.dat", "outside");
    Put("outside/victim.txt", "outside");
    if (!velk_test::MakeHostLink(root_ + "outside", root_ + "Data/BasicData", true) ||
        !velk_test::MakeHostLink(root_ + "outside/victim.txt", root_ + "Data/victim.txt", false))
        GTEST_SKIP() << velk_test::kNoLinks;
    Put("Data/_NetDownloadData/BasicData/Game.dat", "new");
    Put("Data/_NetDownloadData/BasicData/Added.dat", "new");
    Put("Data/_NetDownloadData/victim.txt", "new");
    ApplyDownloadedData();
    EXPECT_EQ(Listing(root_ + "outside"), (std::vector<std::string>{"Game.dat", "victim.txt"}));
    EXPECT_EQ(Get("outside/Game.dat"), "outside");
    EXPECT_EQ(Get("outside/victim.txt"), "outside");
    // What could not be moved waits in the pending folder for the next start.
    EXPECT_TRUE(Exists("Data/_NetDownloadData"));
}

TEST_F(DownloadFolderTest, DamagedDataKeepsTheOldFileAndIsReported) {
    Put("out/data.txt", "the old file");
    const std::string payload(5000, 'p');
    ASSERT_TRUE(WriteZip(root_ + "bad.zip", {{"data.txt", payload, false}, {"next.txt", "n"}}));
    std::string bytes = ReadBytes(root_ + "bad.zip");
    const std::size_t at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] = 'Q';  // the CRC no longer matches
    WriteBytes(root_ + "bad.zip", bytes);
    ZipExtractReport report;
    ASSERT_TRUE(ExtractZipArchive(root_ + "bad.zip", root_ + "out/", &report));
    EXPECT_TRUE(report.damaged);
    EXPECT_EQ(Get("out/data.txt"), "the old file");
    EXPECT_EQ(Get("out/next.txt"), "n");
}

// An entry that cannot be opened (its local header damaged) ends the extraction: the files
// before it stay, nothing of it or after it is made, and the report names it.
TEST_F(DownloadFolderTest, AnEntryThatCannotBeOpenedEndsTheExtraction) {
    Put("out/later.txt", "the old later file");
    ASSERT_TRUE(WriteZip(
        root_ + "cut.zip",
        {{"first.txt", "1"}, {"broken/middle.txt", "2"}, {"later.txt", "3"}, {"last/", ""}}));
    std::string bytes = ReadBytes(root_ + "cut.zip");
    const std::string local("PK\x03\x04", 4);
    const std::size_t second = bytes.find(local, bytes.find(local) + 4);
    ASSERT_NE(second, std::string::npos);
    bytes[second + 3] = '\x05';
    WriteBytes(root_ + "cut.zip", bytes);
    ZipExtractReport report;
    ASSERT_TRUE(ExtractZipArchive(root_ + "cut.zip", root_ + "out/", &report));
    EXPECT_TRUE(report.damaged);
    EXPECT_EQ(report.stoppedAt, "broken/middle.txt");
    EXPECT_EQ(report.filesWritten, 1);
    EXPECT_EQ(Get("out/first.txt"), "1");
    EXPECT_EQ(Get("out/later.txt"), "the old later file");
    EXPECT_EQ(Listing(root_ + "out"), (std::vector<std::string>{"first.txt", "later.txt"}));
}

std::uint32_t Load32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

// Points every entry of the archive's directory at the first entry's data, as a bomb does that
// names one large entry again and again.
std::string ShareTheFirstEntry(std::string bytes) {
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    std::size_t at = Load32(bytes, end + 16);
    while (bytes.compare(at, 4, std::string("PK\x01\x02", 4)) == 0) {
        for (int k = 0; k < 4; ++k) bytes[at + 42 + k] = 0;
        at += 46 + (Load32(bytes, at + 28) & 0xFFFF) + (Load32(bytes, at + 30) & 0xFFFF) +
              (Load32(bytes, at + 32) & 0xFFFF);
    }
    return bytes;
}

// What an archive inflates to is held to a limit, and an archive whose entries share their data
// is a bomb whatever it claims: both are refused before anything is written.
TEST_F(DownloadFolderTest, ZipBombsAreRefusedBeforeAnythingIsWritten) {
    const std::string mebibyte(1 << 20, '\0');
    ASSERT_TRUE(
        WriteZip(root_ + "big.zip",
                 {{"a.bin", mebibyte}, {"b.bin", mebibyte}, {"c/", ""}, {"c/d.bin", mebibyte}}));
    EXPECT_LT(fs::file_size(root_ + "big.zip"), 20000u);
    ZipExtractReport report;
    ASSERT_TRUE(ExtractZipArchive(root_ + "big.zip", root_ + "out/", &report, (3 << 20) - 1));
    EXPECT_TRUE(report.tooLarge);
    EXPECT_EQ(report.filesWritten, 0);
    EXPECT_TRUE(fs::is_empty(root_ + "out"));
    report = ZipExtractReport();
    ASSERT_TRUE(ExtractZipArchive(root_ + "big.zip", root_ + "out/", &report, 3 << 20));
    EXPECT_FALSE(report.tooLarge);
    EXPECT_EQ(report.filesWritten, 3);
    EXPECT_EQ(Get("out/c/d.bin"), mebibyte);
    fs::remove_all(root_ + "out");

    ASSERT_TRUE(WriteZip(root_ + "shared.zip",
                         {{"a.bin", mebibyte}, {"b.bin", mebibyte}, {"c.bin", mebibyte}}));
    WriteBytes(root_ + "shared.zip", ShareTheFirstEntry(ReadBytes(root_ + "shared.zip")));
    report = ZipExtractReport();
    ASSERT_TRUE(ExtractZipArchive(root_ + "shared.zip", root_ + "out/", &report));
    EXPECT_TRUE(report.tooLarge);
    EXPECT_EQ(report.filesWritten, 0);
    EXPECT_TRUE(fs::is_empty(root_ + "out"));
}

// Entries that inflate far more than real data does are a bomb whatever the byte limit: one
// large entry, or many entries each below the floor of one.
TEST_F(DownloadFolderTest, ArchivesInflatingPastTheRatioAreRefused) {
    const std::string mebibyte(1 << 20, '\0');
    ASSERT_TRUE(WriteZip(root_ + "one.zip", {{"a.txt", "a"}, {"big.bin", mebibyte + mebibyte}}));
    std::vector<ZipEntry> many;
    for (int i = 0; i < 65; ++i) many.push_back({"m" + std::to_string(i) + ".bin", mebibyte});
    ASSERT_TRUE(WriteZip(root_ + "many.zip", many));
    for (const char* archive : {"one.zip", "many.zip"}) {
        ZipExtractReport report;
        ASSERT_TRUE(ExtractZipArchive(root_ + archive, root_ + "out/", &report));
        EXPECT_TRUE(report.tooLarge) << archive;
        EXPECT_EQ(report.filesWritten, 0) << archive;
        EXPECT_TRUE(fs::is_empty(root_ + "out")) << archive;
    }
    // Data that compresses as real data does passes.
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i)
        text += std::to_string(static_cast<std::int64_t>(i) * 7919 % 100003) + ",";
    ASSERT_TRUE(WriteZip(root_ + "text.zip", {{"t.csv", text}}));
    ZipExtractReport report;
    ASSERT_TRUE(ExtractZipArchive(root_ + "text.zip", root_ + "out/", &report));
    EXPECT_FALSE(report.tooLarge);
    EXPECT_EQ(Get("out/t.csv"), text);
}

// Thousands of new files in one folder: each folder is listed once for the look-ups ignoring
// case, not once per file, and a later entry spelt in another case still replaces the earlier.
TEST_F(DownloadFolderTest, ManyEntriesListTheirFolderOnce) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 3000; ++i) entries.push_back({"f/" + std::to_string(i) + ".txt", "x"});
    entries.push_back({"f/Same.txt", "first"});
    entries.push_back({"F/sAME.TXT", "second"});
    ASSERT_TRUE(WriteZip(root_ + "n.zip", entries));
    const std::uint64_t before = gamefolder::CaseListingCount();
    ZipExtractReport report;
    ASSERT_TRUE(ExtractZipArchive(root_ + "n.zip", root_ + "out/", &report));
    EXPECT_LE(gamefolder::CaseListingCount() - before, 3u);
    EXPECT_EQ(report.filesWritten, 3002);
    EXPECT_EQ(Get("out/f/Same.txt"), "second");
#ifdef _WIN32
    // Names that differ in case are one folder on Windows: "F" is "f".
    EXPECT_TRUE(Exists("out/F"));
#else
    EXPECT_FALSE(Exists("out/F"));
#endif
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "out/f"), fs::directory_iterator()),
              3001);
}

// A raised stop flag ends the extraction before the next entry, and inside a large one.
TEST_F(DownloadFolderTest, AStopFlagEndsTheExtraction) {
    ASSERT_TRUE(WriteZip(root_ + "s.zip", {{"a.txt", "a"}, {"b.txt", "b"}}));
    const std::atomic<bool> stop{true};
    ZipExtractReport report;
    ASSERT_TRUE(
        ExtractZipArchive(root_ + "s.zip", root_ + "out/", &report, kNoZipByteLimit, &stop));
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.filesWritten, 0);
    EXPECT_TRUE(fs::is_empty(root_ + "out"));
}

TEST_F(DownloadFolderTest, WhatIsNoArchiveExtractsNothing) {
    Put("plain.zip", "this is not an archive");
    ZipExtractReport report;
    EXPECT_FALSE(ExtractZipArchive(root_ + "plain.zip", root_ + "out/", &report));
    EXPECT_FALSE(ExtractZipArchive(root_ + "missing.zip", root_ + "out/", &report));
    EXPECT_FALSE(Exists("out"));
}

}  // namespace
