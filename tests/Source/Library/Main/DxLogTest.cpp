#include "Main/DxLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Main/DxHandle.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/LogCapture.h"

namespace ZiDaz {
namespace {

namespace fs = std::filesystem;

using LibraryLogTest = LogCaptureTest;

TEST_F(LibraryLogTest, WritesTheExactBytes) {
    EXPECT_EQ(WriteLogTextUtf16(u"alpha\n"), 0);
    IncreaseLogIndent();
    IncreaseLogIndent();
    EXPECT_EQ(WriteLogTextUtf16(u"two\nlines\n"), 0);
    EXPECT_EQ(WriteLogTextUtf16(u"open "), 0);  // leaves the line open
    EXPECT_EQ(WriteLogTextWide(u"closed\n"), 0);
    for (int i = 0; i < 3; ++i) DecreaseLogIndent();
    EXPECT_EQ(LibraryLog.indent, 0);
    EXPECT_EQ(WriteLogTextUtf16(u"crlf\r\nthen\nlone\n"), 0);
    EXPECT_EQ(WriteLogText("日本語 narrow\n"), 0);
    EXPECT_EQ(WriteLogFormatUtf16(u"n=%d", 5), 0);
    EXPECT_EQ(WriteLogTextCp932("\x93\xFA\x96\x7B\n"), 0);
    EXPECT_EQ(WriteLogFormatCp932("\x93\xFA%s", "\x96\x7B"), 0);
    EXPECT_EQ(WriteLogFormatWide(u"%s!", u"wide"), 0);
    EXPECT_EQ(WriteLogTextUtf16(nullptr), 0);
    EXPECT_EQ(WriteLogTextUtf16(u"\n"), 0);

    const std::string expected =
        "\xEF\xBB\xBF"
        "T:alpha\r\n"
        "T:\t\ttwo\r\nlines\r\n"
        "T:\t\topen closed\r\n"
        "T:crlf\r\nthen\nlone\n"
        "T:日本語 narrow\r\n"
        "T:n=5\r\n"
        "T:日本\r\n"
        "T:日本\r\n"
        "T:wide!\r\n"
        "T:\r\n";
    EXPECT_EQ(Normalised(), expected);
    std::string raw = LogBytes();
    ASSERT_GE(raw.size(), 4u);
    EXPECT_TRUE(raw[3] >= '0' && raw[3] <= '9');
}

TEST_F(LibraryLogTest, ReopeningRecreatesTheFileAndModulesReportThroughIt) {
    WriteLogTextUtf16(u"first run\n");
    CloseLogFile();
    ASSERT_EQ(RegisterHandleType(30, sizeof(HandleHeader), 1, nullptr, nullptr, nullptr, u"Test"),
              0);
    ASSERT_GE(AllocateHandle(30, 0, -1), 0);
    EXPECT_EQ(AllocateHandle(30, 0, -1), -1);
    UnregisterHandleType(30);
    EXPECT_EQ(Normalised(),
              "\xEF\xBB\xBF"
              "T:Testハンドルの数が限界数( 1 )に達していて新たなハンドルを作成できません\r\n");
}

// The log recreates its own file only: another file whose name differs in case is never
// deleted, overwritten or written to in its place. On Windows names that differ in case name one
// file, so there that file is the log's own and is recreated.
TEST_F(LibraryLogTest, RecreatingTheLogLeavesOtherSpellingsAlone) {
    for (const char* other : {"log.txt", "LOG.TXT"}) {
        SCOPED_TRACE(other);
        CloseLogFile();
        fs::remove(folder_ / "Log.txt");
        std::ofstream(folder_ / other, std::ios::binary) << "mine";
        EXPECT_EQ(WriteLogTextUtf16(u"entry\n"), 0);
        CloseLogFile();
        std::ifstream in(folder_ / other, std::ios::binary);
        const std::string left(std::istreambuf_iterator<char>(in), {});
#ifdef _WIN32
        EXPECT_EQ(left, LogBytes());
#else
        EXPECT_EQ(left, "mine");
#endif
        EXPECT_EQ(Normalised(), "\xEF\xBB\xBFT:entry\r\n");
    }
    // The log's own file is recreated as before.
    EXPECT_EQ(WriteLogTextUtf16(u"again\n"), 0);
    EXPECT_EQ(Normalised(), "\xEF\xBB\xBFT:again\r\n");
}

// A log that gets another name while it is written (a hard link to it, or it made a link to a
// file elsewhere) is not written into any more: the entries go on in a new file of the log's
// name, and the file of the other name keeps its bytes.
TEST_F(LibraryLogTest, ALogWithAnotherNameGoesOnInANewFile) {
    WriteLogTextUtf16(u"before\n");
    const std::string before = LogBytes();
    fs::create_hard_link(folder_ / "Log.txt", folder_ / "elsewhere.txt");
    WriteLogTextUtf16(u"after\n");
    std::ifstream other(folder_ / "elsewhere.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), before);
    EXPECT_EQ(Normalised(), "\xEF\xBB\xBFT:after\r\n");
}

TEST_F(LibraryLogTest, ANarrowEntryBeforeAnyEncodingIsChosenKeepsItsText) {
    // The first text operation chooses the encodings; a narrow entry may be that first one.
    const std::int32_t saved[3] = {NarrowEncoding, WideEncoding, CharSetId};
    NarrowEncoding = WideEncoding = CharSetId = 0;
    EXPECT_EQ(WriteLogText("first entry\n"), 0);
    EXPECT_NE(NarrowEncoding, 0);
    NarrowEncoding = WideEncoding = CharSetId = 0;
    EXPECT_EQ(LogTextAndFail("a failure\n"), -1);
    NarrowEncoding = saved[0], WideEncoding = saved[1], CharSetId = saved[2];
    EXPECT_EQ(Normalised(), "\xEF\xBB\xBFT:first entry\r\nT:a failure\r\n");
}

TEST_F(LibraryLogTest, OutputOffWritesNothingButStillRecordsErrors) {
    // Whatever an earlier test recorded is cleared first: an entry without a code keeps the record.
    RecordLastError(0, nullptr);
    EnableLogOutput(0);
    EXPECT_EQ(WriteLogTextUtf16(u"x\n"), 0);
    EXPECT_EQ(WriteLogFormatUtf16(u"%d", 1), 0);
    EXPECT_EQ(LogTextAndFail("failed\n"), -1);
    EXPECT_EQ(WriteLogTextUtf16WithError(0, u"fine"), 0);
    EXPECT_EQ(LibrarySystem.lastErrorCode, 0);
    EXPECT_EQ(WriteLogTextUtf16WithError(0x01010003, u"ウインドウの作成に失敗しました\n"), -1);
    EXPECT_EQ(LibrarySystem.lastErrorCode, 0x01010003);
    EXPECT_EQ(std::u16string(LibrarySystem.lastErrorText), u"ウインドウの作成に失敗しました\n");
    EXPECT_EQ(WriteLogFormatUtf16WithError(0x01020004, u"code %d", 7), -1);
    EXPECT_EQ(LibrarySystem.lastErrorCode, 0x01020004);
    EXPECT_EQ(std::u16string(LibrarySystem.lastErrorText), u"code 7\n");
    EXPECT_FALSE(fs::exists(folder_ / "Log.txt"));
    EXPECT_EQ(LibraryLog.opened, 0);
}

TEST_F(LibraryLogTest, LongEntriesUseBlocksAndKeepEveryCharacter) {
    std::u16string text(3000, u'あ');
    text += u"\n";
    EXPECT_EQ(WriteLogTextUtf16(text.c_str()), 0);
    std::string raw = LogBytes();
    std::string expectedTail;
    for (int i = 0; i < 3000; ++i) expectedTail += "あ";
    expectedTail += "\r\n";
    ASSERT_GE(raw.size(), expectedTail.size());
    EXPECT_EQ(raw.substr(raw.size() - expectedTail.size()), expectedTail);
}

TEST_F(LibraryLogTest, TheFolderIsTheFirstComposedOne) {
    WriteLogTextUtf16(u"here\n");
    fs::create_directories(folder_ / "sub");
    fs::current_path(folder_ / "sub");
    WriteLogTextUtf16(u"still here\n");
    EXPECT_FALSE(fs::exists(folder_ / "sub" / "Log.txt"));
    EXPECT_EQ(Normalised(), "\xEF\xBB\xBFT:here\r\nT:still here\r\n");
    char16_t path[1024];
    ComposeLogFilePath(path, sizeof(path));
    std::u16string composed(path);
    EXPECT_EQ(composed.substr(composed.size() - 8), u"\\Log.txt");
}

// Entries come from any thread (load threads, the sound thread, the main thread): each one lands
// in the file whole, on a line of its own, and none is lost, short entries and long ones alike.
TEST_F(LibraryLogTest, EntriesOfManyThreadsLandWholeOnLinesOfTheirOwn) {
    constexpr int kThreads = 8, kEntries = 60;
    const std::u16string padding(700, u'x');  // every fifth entry is long: a tracked block
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kEntries; ++i) {
                const std::u16string tail = i % 5 == 0 ? padding : u"";
                WriteLogFormatUtf16(u"thread %d entry %d %s", t, i, tail.c_str());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::istringstream lines(Normalised().substr(3));
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind("T:thread ", 0), 0u) << line;
        ASSERT_EQ(line.back(), '\r') << line;
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEntries));
    const std::string padded = "T:thread 3 entry 25 " + std::string(700, 'x') + "\r";
    EXPECT_EQ(seen.count(padded), 1u);
}

}  // namespace
}  // namespace ZiDaz
