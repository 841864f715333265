#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxFile.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxFileWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "ScopedEnv.h"
#include "Source/Library/Main/HostPrograms.h"
#include "TempFolder.h"

namespace {

using namespace ZiDaz;

class PlainFiles : public ::testing::Test {
  protected:
    void SetUp() override { root_ = std::make_unique<velk::test::TempFolder>("velk-plainfile"); }
    void TearDown() override { root_.reset(); }

    std::u16string Write(const std::string& name, const std::string& content) {
        std::ofstream(Disk(name), std::ios::binary) << content;
        return Path(name);
    }
    std::u16string Path(const std::string& name) { return root_->Wide(name); }
    std::filesystem::path Disk(const std::string& name) { return root_->path() / name; }

    std::unique_ptr<velk::test::TempFolder> root_;
};

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    return data;
}

// A step of a read script: seek (when origin >= 0) then read `items` of `itemSize`.
struct Step {
    int origin;
    std::int64_t offset;
    std::size_t itemSize;
    std::size_t items;
};

// Runs the script and returns every result in one transcript: bytes read, item counts,
// positions and end flags.
std::string RunScript(PlainFileStream* stream, const std::vector<Step>& script) {
    std::string transcript;
    std::vector<char> buffer;
    for (const Step& step : script) {
        if (step.origin >= 0) {
            transcript += "seek" + std::to_string(PlainFileSeek(stream, step.offset, step.origin));
        }
        buffer.assign(step.itemSize * step.items, '\0');
        std::size_t got = PlainFileRead(buffer.data(), step.itemSize, step.items, stream);
        transcript += "|" + std::to_string(got) + "@" + std::to_string(PlainFileTell(stream)) +
                      "e" + std::to_string(PlainFileEof(stream)) + ":";
        transcript.append(buffer.data(), got * step.itemSize);
    }
    return transcript;
}

TEST_F(PlainFiles, DirectAndCachedReadsDeliverTheSameBytes) {
    const std::size_t size = 0x20000 * 2 + 777;  // a little over two cache fills
    std::u16string path = Write("data.bin", Pattern(size));
    std::vector<std::vector<Step>> scripts;
    for (std::size_t piece : {1u, 3u, 100u, 4096u, 65536u, 0x20000u, 0x20001u, 300000u}) {
        scripts.push_back({{0, 0, piece, 1}, {-1, 0, piece, 1}, {-1, 0, 1, piece}});
        std::vector<Step> sequential;
        for (int i = 0; i < 12; ++i) sequential.push_back({-1, 0, piece, 1});
        scripts.push_back(sequential);
    }
    scripts.push_back({{0, 0x1FFF0, 1, 32},     // across the cache boundary
                       {0, 0x20000 - 5, 4, 3},  // items across it
                       {2, -10, 4, 10},         // at the end: 2 whole items
                       {-1, 0, 4, 1},           // then nothing, end flag
                       {0, 5, 100, 1},          // back to the start region
                       {1, -3, 7, 2},           // relative backwards
                       {0, -1, 1, 1},           // before the start: position 0
                       {0, static_cast<std::int64_t>(size) + 50, 1, 1},  // past the end
                       {0, 100, 0, 5},                                   // item size 0
                       {1, 0, 1, 0x30000}});
    for (std::size_t k = 0; k < scripts.size(); ++k) {
        SCOPED_TRACE(k);
        PlainFileStream* direct = PlainFileOpen(path.c_str(), 0, 1, 0);
        PlainFileStream* cached = PlainFileOpen(path.c_str(), 1, 1, 0);
        ASSERT_NE(direct, nullptr);
        ASSERT_NE(cached, nullptr);
        std::string expected = RunScript(direct, scripts[k]);
        // Let the cached reader's read-ahead run in between, too.
        std::string got = RunScript(cached, scripts[k]);
        EXPECT_TRUE(expected == got);
        EXPECT_EQ(PlainFileClose(direct), 0);
        EXPECT_EQ(PlainFileClose(cached), 0);
        DX_FREE(direct);
        DX_FREE(cached);
    }
}

TEST_F(PlainFiles, CachedReadsStayRightWhenTheThreadReadsAheadInIdlePeriods) {
    // Pauses longer than the file thread's 100 ms idle period let it fill the cache behind the
    // bytes already delivered; reads, seeks and asynchronous reads in between must still deliver
    // the file's own bytes.
    const std::string data = Pattern(0x20000 * 3 + 999);
    std::u16string path = Write("idle.bin", data);
    struct Read {
        std::int64_t seekTo;  // -1: no seek
        std::size_t bytes;
        bool pauseAfter;
    };
    const std::vector<Read> reads{{-1, 100, true},    {-1, 5000, true},     {-1, 1, false},
                                  {10, 7, true},      {-1, 300000, false},  {-1, 64, true},
                                  {0x1FFFF, 3, true}, {-1, 0x20000, false}, {-1, 4096, true},
                                  {-1, 2, false}};
    for (int async : {0, 1}) {
        SCOPED_TRACE(async);
        PlainFileStream* stream = PlainFileOpen(path.c_str(), 1, 1, async);
        ASSERT_NE(stream, nullptr);
        std::int64_t at = 0;
        for (const Read& r : reads) {
            if (r.seekTo >= 0) {
                ASSERT_EQ(PlainFileSeek(stream, r.seekTo, 0), 0);
                at = r.seekTo;
            }
            std::string buffer(r.bytes, '\0');
            ASSERT_EQ(PlainFileRead(buffer.data(), 1, r.bytes, stream), r.bytes);
            while (!PlainFileIdleCheck(stream)) std::this_thread::yield();
            ASSERT_EQ(buffer, data.substr(static_cast<std::size_t>(at), r.bytes)) << "at " << at;
            at += static_cast<std::int64_t>(r.bytes);
            EXPECT_EQ(PlainFileTell(stream), at);
            if (r.pauseAfter) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        EXPECT_EQ(PlainFileClose(stream), 0);
        DX_FREE(stream);
    }
}

TEST_F(PlainFiles, TheTableReadsWholeItemsAndKeepsTheEndFlag) {
    std::u16string path = Write("nine.bin", "123456789");
    const StreamFunctionTable* table = GetPlainStreamFunctions();
    for (int cache : {0, 1}) {
        SCOPED_TRACE(cache);
        StreamValue stream = table->Open(path.c_str(), cache, 1, 0);
        ASSERT_NE(stream, 0u);
        char buffer[40];
        EXPECT_EQ(table->Read(buffer, 4, 10, stream), 2u);
        EXPECT_EQ(table->Tell(stream), 8);
        EXPECT_EQ(table->Eof(stream), 0);
        EXPECT_EQ(table->Read(buffer, 4, 1, stream), 0u);
        EXPECT_EQ(table->Eof(stream), -1);
        EXPECT_EQ(table->Seek(stream, 0, 3), -1);
        EXPECT_EQ(table->Tell(stream), 8);
        EXPECT_EQ(table->Seek(stream, 0, 0), 0);
        EXPECT_EQ(table->Eof(stream), 0);
        EXPECT_EQ(table->IdleCheck(stream), 1);
        EXPECT_EQ(table->IsArchived(stream), 0);
        EXPECT_EQ(table->Close(stream), 0);
    }
}

// A seek by the largest offsets (as a damaged file's sizes may ask) lands at the end or the
// start, never back at the start for a forward seek, in a file and in a memory image alike.
TEST_F(PlainFiles, SeeksByTheLargestOffsetsStopAtTheEnds) {
    std::u16string path = Write("nine.bin", "123456789");
    const char image[9] = {};
    struct Case {
        std::int64_t offset;
        int origin;
        std::int64_t landing;
    };
    const Case cases[] = {{INT64_MAX, 1, 9}, {INT64_MAX, 2, 9}, {INT64_MAX, 0, 9},
                          {INT64_MIN, 1, 0}, {INT64_MIN, 2, 0}, {INT64_MIN, 0, 0}};
    const StreamFunctionTable* table = GetPlainStreamFunctions();
    StreamValue file = table->Open(path.c_str(), 0, 1, 0);
    ASSERT_NE(file, 0u);
    MemoryStream* memory = CreateMemoryStream(image, sizeof image);
    ASSERT_NE(memory, nullptr);
    const StreamReaderOps& ops = *GetMemoryStreamAccess();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        ASSERT_EQ(table->Seek(file, 4, 0), 0);
        EXPECT_EQ(table->Seek(file, c.offset, c.origin), 0);
        EXPECT_EQ(table->Tell(file), c.landing);
        ASSERT_EQ(ops.Seek(memory, 4, 0), 0);
        EXPECT_EQ(ops.Seek(memory, c.offset, c.origin), 0);
        EXPECT_EQ(ops.Tell(memory), c.landing);
    }
    EXPECT_EQ(table->Close(file), 0);
    EXPECT_EQ(ops.Close(memory), 0);
}

TEST_F(PlainFiles, AShrunkFileGivesAShortCountInEveryMode) {
    std::u16string path = Write("shrink.bin", Pattern(1000));
    for (int cache : {0, 1}) {
        SCOPED_TRACE(cache);
        PlainFileStream* stream = PlainFileOpen(path.c_str(), cache, 1, 0);
        ASSERT_NE(stream, nullptr);
        std::vector<char> buffer(1000, 'x');
#ifdef _WIN32
        // Windows: the stream shares its file for reading only, so nobody can shrink it while
        // it is open, and the whole file reads.
        EXPECT_THROW(std::filesystem::resize_file(Disk("shrink.bin"), 300),
                     std::filesystem::filesystem_error);
        EXPECT_EQ(PlainFileRead(buffer.data(), 100, 10, stream), 10u);
        EXPECT_EQ(PlainFileTell(stream), 1000);
#else
        std::filesystem::resize_file(Disk("shrink.bin"), 300);
        EXPECT_EQ(PlainFileRead(buffer.data(), 100, 10, stream), 3u);
        EXPECT_EQ(PlainFileTell(stream), 300);
        EXPECT_EQ(PlainFileEof(stream), -1);
#endif
        PlainFileClose(stream);
        DX_FREE(stream);
        Write("shrink.bin", Pattern(1000));
    }
}

// A system read that reports every byte asked for without touching the memory, so a read of
// 4 GiB and more needs neither such a file's contents nor such a buffer's pages.
std::atomic<std::uint64_t> CountedReadBytes{0};
BOOL CountingRead(HANDLE, LPVOID, DWORD bytes, LPDWORD got, LPOVERLAPPED) {
    CountedReadBytes += bytes;
    *got = bytes;
    return TRUE;
}

TEST_F(PlainFiles, AReadOfFourGigabytesOrMoreIsWholeInEveryMode) {
    constexpr std::uint64_t kSize = (std::uint64_t(1) << 32) + 24;
    // A sparse file: only its size is real.
    Write("huge.bin", "");
    std::filesystem::resize_file(Disk("huge.bin"), kSize);
    EnsureSystemApiTable();
    const auto savedRead = SystemApi.ReadFile;
    SystemApi.ReadFile = &CountingRead;
    // The destination: address space only, never touched by the counting read.
    void* buffer = SystemApi.VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(buffer, nullptr);
    // Its first page takes the bytes of a small read through the cache, where a cut read lands.
    ASSERT_NE(SystemApi.VirtualAlloc(buffer, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    for (const auto& [cache, async] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << "cache " << cache << " async " << async);
        CountedReadBytes = 0;
        PlainFileStream* stream = PlainFileOpen(Path("huge.bin").c_str(), cache, 1, async);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(PlainFileRead(buffer, 8, kSize / 8, stream), kSize / 8);
        while (!PlainFileIdleCheck(stream)) std::this_thread::yield();
        EXPECT_EQ(CountedReadBytes.load(), kSize);
        EXPECT_EQ(PlainFileTell(stream), static_cast<std::int64_t>(kSize));
        EXPECT_EQ(PlainFileEof(stream), 0);
        EXPECT_EQ(PlainFileClose(stream), 0);
        DX_FREE(stream);
    }
    SystemApi.VirtualFree(buffer, 0, MEM_RELEASE);
    SystemApi.ReadFile = savedRead;
}

TEST_F(PlainFiles, FailuresReturnNullAndNeverCrash) {
    std::filesystem::create_directory(Disk("folder"));
    for (int cache : {0, 1}) {
        for (int async : {0, 1}) {
            SCOPED_TRACE(cache * 10 + async);
            EXPECT_EQ(PlainFileOpen(Path("missing.bin").c_str(), cache, 1, async), nullptr);
            EXPECT_EQ(PlainFileOpen(Path("folder").c_str(), cache, 1, async), nullptr);
            EXPECT_EQ(PlainFileOpen(nullptr, cache, 1, async), nullptr);
        }
    }
    EXPECT_EQ(GetPlainStreamFunctions()->Open(Path("nothing").c_str(), 0, 1, 0), 0u);
    // A file the system refuses to read (root, and Windows' read-only attribute, read anything).
    Write("locked.bin", "secret");
    std::filesystem::permissions(Disk("locked.bin"), std::filesystem::perms::none);
    if (!std::ifstream(Disk("locked.bin"))) {
        for (int cache : {0, 1})
            EXPECT_EQ(PlainFileOpen(Path("locked.bin").c_str(), cache, 1, 0), nullptr);
    }
}

// A device named by a whole path (names from outside the game folder skip its check) is never
// opened: its read could wait for ever. A file beside it still opens.
TEST_F(PlainFiles, ADeviceIsNeverOpenedAsAFile) {
#ifdef _WIN32
    const std::u16string devices[] = {u"NUL", u"\\\\.\\NUL", u"CONIN$"};
#else
    const std::u16string devices[] = {u"/dev/null", u"/dev/zero"};
#endif
    for (const std::u16string& device : devices) {
        for (int cache : {0, 1}) {
            for (int async : {0, 1}) {
                SCOPED_TRACE(std::string(device.begin(), device.end()) + " " +
                             std::to_string(cache * 10 + async));
                EXPECT_EQ(PlainFileOpen(device.c_str(), cache, 1, async), nullptr);
            }
        }
        EXPECT_EQ(GetPlainStreamFunctions()->Open(device.c_str(), 0, 1, 0), 0u);
    }
    PlainFileStream* stream = PlainFileOpen(Write("plain.bin", "bytes").c_str(), 0, 1, 0);
    ASSERT_NE(stream, nullptr);
    PlainFileClose(stream);
    DX_FREE(stream);
}

// A file with other names (hard links, which tar makes without any privilege) may be a user's
// file outside the game folder: it is never read, in any mode, and a file written under one of
// its names is a new file, whose bytes never reach the other names.
TEST_F(PlainFiles, AFileWithOtherNamesIsNeverReadNorWrittenThrough) {
    Write("outside.txt", "private key");
    std::filesystem::create_hard_link(Disk("outside.txt"), Disk("key.txt"));
    for (int cache : {0, 1}) {
        for (int async : {0, 1}) {
            SCOPED_TRACE(cache * 10 + async);
            EXPECT_EQ(PlainFileOpen(Path("key.txt").c_str(), cache, 1, async), nullptr);
        }
    }
    EXPECT_EQ(GetPlainStreamFunctions()->Open(Path("key.txt").c_str(), 0, 1, 0), 0u);
    EXPECT_EQ(StreamOpen(Path("outside.txt").c_str(), 0, 1, 0), 0u);

    void* file = CreateWriteFile(Path("key.txt").c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WriteFileBytes(file, "screen", 6, nullptr), 0);
    CloseWriteFile(file);
    const auto read = [&](const char* name) {
        std::ifstream in(Disk(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read("outside.txt"), "private key");
    EXPECT_EQ(read("key.txt"), "screen");
    // Each has one name now, and reads again.
    for (const char* name : {"key.txt", "outside.txt"}) {
        PlainFileStream* stream = PlainFileOpen(Path(name).c_str(), 0, 1, 0);
        ASSERT_NE(stream, nullptr) << name;
        PlainFileClose(stream);
        DX_FREE(stream);
    }
}

// A host symbolic link at `link` to `target`: under Wine through the host's own ln (Wine makes
// none itself, but follows the host's like any folder or file).
bool MakeHostLink(const std::string& target, const std::filesystem::path& link) {
#ifdef _WIN32
    return velk_test::HostSystem("ln -s '" + target + "' '" + velk_test::HostPath(link) + "'") == 0;
#else
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return !error;
#endif
}

// Removes host links (Wine cannot remove them itself).
void RemoveHostLinks(const std::vector<std::filesystem::path>& links) {
    for (const auto& link : links) {
#ifdef _WIN32
        velk_test::HostSystem("rm -f '" + velk_test::HostPath(link) + "'");
#else
        std::error_code error;
        std::filesystem::remove(link, error);
#endif
    }
}

// Goes back to the folder the test started in and removes the host links it made, however the test
// ends.
struct BackFromGameFolder {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> links;
    ~BackFromGameFolder() {
        std::filesystem::current_path(folder);
        RemoveHostLinks(links);
    }
};

// Games arrive unpacked by tar, which keeps links: a file named inside the game folder (the
// current folder) that a link on the way, or in its own place, brings from outside is never read,
// in any mode and through the default table; a link that stays inside is the game's own, and a
// file named outside the folder is read as named.
TEST_F(PlainFiles, AFileALinkBringsFromOutsideTheGameFolderIsNeverRead) {
    std::filesystem::create_directories(Disk("game/Pic"));
    std::filesystem::create_directories(Disk("outside"));
    Write("outside/key.txt", "private key");
    Write("game/own.png", "own");
    if (!MakeHostLink("../../outside/key.txt", Disk("game/Pic/a.png")) ||
        !MakeHostLink("../outside", Disk("game/Linked")) ||
        !MakeHostLink("../own.png", Disk("game/Pic/inner.png"))) {
        GTEST_SKIP() << "no symbolic links here";
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(Disk("game"));
    const BackFromGameFolder restore{
        before, {Disk("game/Pic/a.png"), Disk("game/Linked"), Disk("game/Pic/inner.png")}};
    const auto reads = [](const std::u16string& path) -> std::string {
        PlainFileStream* stream = PlainFileOpen(path.c_str(), 0, 1, 0);
        if (stream == nullptr) return "(refused)";
        char buffer[32] = {};
        PlainFileRead(buffer, 1, sizeof buffer - 1, stream);
        PlainFileClose(stream);
        DX_FREE(stream);
        return buffer;
    };
    for (const std::u16string& outside :
         {std::u16string(u"Pic\\a.png"), std::u16string(u"Pic/a.png"),
          std::u16string(u"Linked\\key.txt"), std::u16string(u".\\Linked\\..\\Linked\\key.txt"),
          Path("game/Pic/a.png"), Path("game/Linked/key.txt")}) {
        SCOPED_TRACE(std::string(outside.begin(), outside.end()));
        for (int cache : {0, 1}) {
            for (int async : {0, 1}) {
                EXPECT_EQ(PlainFileOpen(outside.c_str(), cache, 1, async), nullptr)
                    << cache << async;
            }
        }
        EXPECT_EQ(GetPlainStreamFunctions()->Open(outside.c_str(), 0, 1, 0), 0u);
        EXPECT_EQ(StreamOpen(outside.c_str(), 0, 1, 0), 0u);
    }
    EXPECT_EQ(reads(u"Pic\\inner.png"), "own");
    EXPECT_EQ(reads(u"own.png"), "own");
    EXPECT_EQ(reads(u"..\\outside\\key.txt"), "private key");
    EXPECT_EQ(reads(Path("outside/key.txt")), "private key");
}

// A screenshot or an image saved by a name inside the game folder (the current folder) is made
// there or not at all: never in a folder a link brings from outside, never over what a link in
// its place names (the old file goes before the new one is made, and under Wine a delete through
// the host's link removes what the link names), never where a link to nothing points.
TEST_F(PlainFiles, AnImageSavedInsideTheGameFolderNeverLandsWhereALinkLeads) {
    std::filesystem::create_directories(Disk("game"));
    std::filesystem::create_directories(Disk("outside"));
    Write("outside/shot.png", "user's own");
    Write("outside/key.txt", "private key");
    const std::vector<std::filesystem::path> links = {Disk("game/Linked"), Disk("game/key.png"),
                                                      Disk("game/nowhere.png")};
    if (!MakeHostLink("../outside", links[0]) || !MakeHostLink("../outside/key.txt", links[1]) ||
        !MakeHostLink("../outside/made.png", links[2])) {
        GTEST_SKIP() << "no symbolic links here";
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(Disk("game"));
    const BackFromGameFolder restore{before, links};
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageXrgb8(2, 2, &image), 0);
    std::fill_n(static_cast<std::uint8_t*>(image.Pixels), image.Pitch * 2, 0x80);
    const auto save = [&](const std::u16string& name) {
        return WriteBaseImageBmpFile(name.c_str(), &image) == 0 ||
               WriteBaseImagePngFile(name.c_str(), &image, 6) == 0;
    };
    for (const std::u16string& name :
         {std::u16string(u"Linked\\shot.png"), std::u16string(u"Linked/new.png"),
          std::u16string(u"key.png"), std::u16string(u"nowhere.png")}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        save(name);
        void* file = CreateWriteFile(name.c_str());
        if (file != nullptr) CloseWriteFile(file);
        RemoveFileByPath(name.c_str());
    }
    DisposeBaseImage(&image);
    const auto read = [&](const std::string& name) {
        std::ifstream in(Disk(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read("outside/shot.png"), "user's own");
    EXPECT_EQ(read("outside/key.txt"), "private key");
    std::vector<std::string> outside;
    for (const auto& entry : std::filesystem::directory_iterator(Disk("outside")))
        outside.push_back(entry.path().filename().string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"key.txt", "shot.png"}));
    // Inside, the same saves are made.
    ASSERT_EQ(NewBaseImageXrgb8(2, 2, &image), 0);
    EXPECT_EQ(WriteBaseImagePngFile(u"own.png", &image, 6), 0);
    DisposeBaseImage(&image);
    EXPECT_GT(std::filesystem::file_size(Disk("game/own.png")), 8u);
}

TEST_F(PlainFiles, MixedCaseGameFoldersOpenAsSpeltOnWindows) {
    std::filesystem::create_directories(Disk("Data/BasicData"));
    Write("Data/BasicData/GAME.DAT", "game data");
    for (int cache : {0, 1}) {
        SCOPED_TRACE(cache);
        PlainFileStream* stream =
            PlainFileOpen(Path("Data\\BasicData\\Game.dat").c_str(), cache, 1, 0);
        ASSERT_NE(stream, nullptr);
        char buffer[16] = {};
        EXPECT_EQ(PlainFileRead(buffer, 1, sizeof buffer, stream), 9u);
        EXPECT_EQ(std::string(buffer), "game data");
        PlainFileClose(stream);
        DX_FREE(stream);
    }
}

TEST_F(PlainFiles, AsynchronousReadsCompleteBeforeTheNextOperation) {
    std::string data = Pattern(50000);
    std::u16string path = Write("async.bin", data);
    PlainFileStream* stream = PlainFileOpen(path.c_str(), 0, 1, 1);
    ASSERT_NE(stream, nullptr);
    std::vector<char> first(20000), second(30000);
    EXPECT_EQ(PlainFileRead(first.data(), 1, first.size(), stream), first.size());
    EXPECT_EQ(PlainFileRead(second.data(), 1, second.size(), stream), second.size());
    while (!PlainFileIdleCheck(stream)) std::this_thread::yield();
    EXPECT_EQ(std::string(first.begin(), first.end()) + std::string(second.begin(), second.end()),
              data);
    EXPECT_EQ(PlainFileClose(stream), 0);
    DX_FREE(stream);
}

TEST_F(PlainFiles, FindsFilesWithSizesAndTimes) {
    Write("a.png", "12345");
    Write("b.PNG", "");
    Write("c.txt", "");
    std::filesystem::create_directory(Disk("sub.png"));
    FindFileRecord record;
    FileSearchValue search = PlainFileFindFirst(Path("*.png").c_str(), &record);
    ASSERT_NE(search, -1);
    std::vector<std::string> names;
    do {
        const std::string name = std::filesystem::path(record.Name).string();
        names.push_back(name + (record.DirectoryFlag ? "/" : "") + std::to_string(record.Size));
        EXPECT_GE(record.LastWriteTime.year, 2020);
    } while (PlainFileFindNext(search, &record) == 0);
    EXPECT_EQ(PlainFileFindClose(search), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"a.png5", "b.PNG0", "sub.png/0"}));
    EXPECT_EQ(PlainFileFindFirst(Path("*.none").c_str(), &record), -1);
    search = PlainFileFindFirst(Path("*.png").c_str(), nullptr);  // a record is optional
    ASSERT_NE(search, -1);
    EXPECT_EQ(PlainFileFindNext(search, nullptr), 0);
    EXPECT_EQ(PlainFileFindClose(search), 0);
}

TEST_F(PlainFiles, WriteFilesAndTemporaryFiles) {
    std::u16string path = Write("out.bin", "old content");
    void* file = CreateWriteFile(path.c_str());
    ASSERT_NE(file, nullptr);
    std::size_t written = 0;
    EXPECT_EQ(WriteFileBytes(file, "abcdef", 6, &written), 0);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(SeekWriteFile(file, 1, 0), 0);
    WriteFileBytes(file, "X", 1, nullptr);
    EXPECT_EQ(SeekWriteFile(file, 0, 2), 0);
    WriteFileBytes(file, "!", 1, nullptr);
    EXPECT_NE(CloseWriteFile(file), 0);
    {
        // Closed before the removal: Windows removes no file that is still open.
        std::ifstream in(Disk("out.bin"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "aXcdef!");
    }
    EXPECT_EQ(RemoveFileByPath(path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(Disk("out.bin")));

    // The system's temporary folder: TMPDIR here, TMP on Windows.
    const std::string folder = root_->Text();
    velk_test::ScopedEnv tmpdir("TMPDIR", folder.c_str());
    velk_test::ScopedEnv tmp("TMP", folder.c_str());
    char16_t made[1024];
    void* temp = CreateTempFileForWrite(made, sizeof made, u"avi");
    ASSERT_NE(temp, nullptr);
    CloseWriteFile(temp);
    const auto slashes = [](std::string text) {
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    const auto utf8 = std::filesystem::path(made).u8string();
    const std::string name = slashes(std::string(utf8.begin(), utf8.end()));
    EXPECT_EQ(name.rfind(slashes(folder) + "/tmp", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".avi");
    EXPECT_TRUE(std::filesystem::exists(std::u8string(name.begin(), name.end()))) << name;
    // Only the file handed out is left in the folder.
    int files = 0;
    FindFileRecord record;
    FileSearchValue search = PlainFileFindFirst(Path("tmp*").c_str(), &record);
    if (search != -1) {
        do ++files;
        while (PlainFileFindNext(search, &record) == 0);
        PlainFileFindClose(search);
    }
    EXPECT_EQ(files, 1);
}

TEST(MemoryStreams, ReadWholeItemsAndClampSeeks) {
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryStream* stream = CreateMemoryStream(data, 10);
    ASSERT_NE(stream, nullptr);
    const StreamReaderOps& ops = *GetMemoryStreamAccess();
    char buffer[16] = {};
    EXPECT_EQ(ops.Read(buffer, 4, 3, stream), 2u);
    EXPECT_EQ(ops.Tell(stream), 8);
    // Less than an item left: the tail is handed over but no item is counted.
    EXPECT_EQ(ops.Read(buffer, 4, 1, stream), 0u);
    EXPECT_EQ(buffer[0], 8);
    EXPECT_EQ(buffer[1], 9);
    EXPECT_NE(ops.Eof(stream), 0);
    EXPECT_EQ(ops.Tell(stream), 10);
    EXPECT_EQ(ops.Read(buffer, 1, 1, stream), 0u);
    EXPECT_EQ(ops.Seek(stream, -5, 0), 0);
    EXPECT_EQ(ops.Tell(stream), 0);
    EXPECT_EQ(ops.Eof(stream), 0);
    EXPECT_EQ(ops.Seek(stream, 5, 2), 0);
    EXPECT_EQ(ops.Tell(stream), 10);
    EXPECT_EQ(ops.Seek(stream, 3, 0), 0);
    EXPECT_EQ(ops.Seek(stream, 2, 1), 0);
    EXPECT_EQ(ops.Tell(stream), 5);
    EXPECT_EQ(ops.Seek(stream, 2, 9), 0);  // an unknown origin goes to the start
    EXPECT_EQ(ops.Tell(stream), 0);
    EXPECT_EQ(ops.Read(buffer, 4, 0, stream), 0u);
    EXPECT_EQ(ops.Tell(stream), 0);
    EXPECT_EQ(ops.IdleCheck(stream), 1);
    EXPECT_EQ(ops.Close(stream), 0);
}

}  // namespace
