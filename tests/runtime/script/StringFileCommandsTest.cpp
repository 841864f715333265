// The string operation, download and file commands, run in a scratch game folder.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "CommandTestSupport.h"
#include "Links.h"
#include "Main/DxArchive_.h"
#include "Main/DxChar.h"
#include "Main/DxFile.h"
#include "Main/DxLineInput.h"
#include "MemoryCeiling.h"
#include "platform/HostPath.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/presentation/WrittenPictureFiles.h"
#include "runtime/script/CallCommands.h"
#include "runtime/script/DatabaseCommands.h"
#include "runtime/script/FileCommands.h"
#include "runtime/script/FlowCommands.h"
#include "runtime/script/StringCommands.h"
#include "runtime/shell/StartUp.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_MapState.h"
#include "tools/gamedata/GameDataSamples.h"

#ifndef _WIN32
#include "platform/Modules.h"

namespace platform::shell32 {
std::string LastShellOpened();
}
#endif

namespace fs = std::filesystem;
using namespace script_test;

namespace {

constexpr std::int32_t kLiteral = 0, kVariable = 1;

class StringFileTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        InstallStringCommands();
        InstallFileCommands();
        TheBasicData.utf8 = 1;
        charSet_ = GameCharSetIndex;
        dropHook_ = DropCachedPictureImageHook;
        previous_ = fs::current_path();
        folder_ = fs::temp_directory_path() /
                  ("velk-strings-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::current_path(folder_);
        StringInputActive = 0;
        TestPlay = true;
        TheGameSystem.ExtraWaitMs = 0;
    }
    void TearDown() override {
        GameCharSetIndex = charSet_;
        // Tests that put their own drop in leave the picture cache's for the tests after them.
        DropCachedPictureImageHook = dropHook_;
        fs::current_path(previous_);
        velk_test::RemoveTree(folder_);
        ResetStringOperationServices();
        ResetFileCommandServices();
        StringInputActive = 0;
        TestPlay = false;
        TheMapState = Game_MapState();
        CommandTest::TearDown();
    }

    // Runs code 122 with a literal (or variable) source into string variable 1.
    std::string Operate(std::int32_t operation, const std::string& source,
                        const std::string& target = "", std::int32_t kind = kLiteral,
                        std::vector<std::int32_t> extra = {}) {
        TheVariables.SetString(Text(1), nullptr, target);
        std::vector<std::int32_t> arguments{122, Text(1), operation | kind, Text(2)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (kind == kVariable) TheVariables.SetString(Text(2), nullptr, source);
        Execute(Command(arguments, {kind == kLiteral ? source : "", "aa"}));
        return String(Text(1));
    }
    static std::string ReadBytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void WriteBytes(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path previous_, folder_;
    std::int32_t charSet_ = 1;
    void (*dropHook_)(const std::string&) = nullptr;
};

TEST_F(StringFileTest, TextOperationsTransformSourceAndTarget) {
    struct Case {
        std::int32_t operation;
        std::string source, target, expected;
    };
    const Case cases[] = {
        {0x000, "abc", "old", "abc"},
        {0x100, "abc", "x", "xabc"},
        {0xF00, "abc", "x", "xabc"},
        {0x200, "a\r\nb\nc", "", "a"},
        {0x200, "whole", "", "whole"},
        {0x800, "b", "abcabc", "acac"},
        {0x800, "", "abc", "abc"},
        {0x900, "a", "aaa", "aaaaaa"},  // the inserted text is not searched again
        {0x900, "", "aaa", "aaa"},
        {0xA00, "=", "x=1", "x"},
        {0xB00, "=", "x=1", "1"},
        {0xA00, "?", "x=1", "<<NotFound>>"},
        {0xB00, "", "x=1", "<<NotFound>>"},
        {0xC00, "abc", "x", "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Operate(c.operation, c.source, c.target), c.expected)
            << std::hex << c.operation << " on " << c.source;
    }
}

// A text doubled again and again, or spread by codes that repeat a long one, stops at the
// length limit with a report: the target keeps its last text and the player goes on.
TEST_F(StringFileTest, TextsStopGrowingAtTheLengthLimitWithAReport) {
    const std::string mebibyte(1 << 20, 'x');
    const auto tooLong = [&] {
        std::size_t count = 0;
        for (const auto& report : Reports()) {
            count += report.first.find("長すぎる") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    // Appending a variable to itself (the source and the target are string variable 1).
    TheVariables.SetString(Text(1), nullptr, mebibyte);
    for (int round = 0; round < 8; ++round) {
        Execute(Command({122, Text(1), 0x100 | kVariable, Text(1)}));
    }
    EXPECT_EQ(String(Text(1)).size(), kMaxStringValueBytes);
    EXPECT_EQ(tooLong(), 4u);
    // Replacing each byte with two.
    Reports().clear();
    Execute(Command({122, Text(1), 0x900, 0}, {"x", "xx"}));
    EXPECT_EQ(String(Text(1)).size(), kMaxStringValueBytes);
    EXPECT_EQ(tooLong(), 1u);
    // "\s[2]" twenty times over a text of one mebibyte: the codes past the limit give nothing.
    Reports().clear();
    TheVariables.SetString(Text(2), nullptr, mebibyte);
    std::string codes;
    for (int i = 0; i < 20; ++i) codes += "\\s[2]";
    Execute(Command({122, Text(3), 0, 0}, {codes}));
    EXPECT_LE(String(Text(3)).size(), kMaxStringValueBytes);
    EXPECT_GE(String(Text(3)).size(), kMaxStringValueBytes - mebibyte.size());
    EXPECT_EQ(tooLong(), 1u);
    // A file longer than the limit is not read.
    Reports().clear();
    WriteBytes("big.txt", std::string(kMaxStringValueBytes + 1, 'y'));
    Operate(0x500, "big.txt", "kept");
    EXPECT_EQ(String(Text(1)), "kept");
    EXPECT_EQ(tooLong(), 1u);
}

// Work on long texts counts toward the frame's budget of command steps: a loop copying a text of
// a mebibyte ends its frame after about a hundred copies (each read, expanded and stored), not
// after the million and more its commands alone would allow, and the frame's end is reported as
// a runaway loop's is.
TEST_F(StringFileTest, WorkOnLongTextsCountsTowardTheFramesStepBudget) {
    saved_[213] = SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    TheVariables.SetString(Text(1), nullptr, std::string(1 << 20, 'x'));
    Load({Command({122, Text(2), 0x000 | kVariable, Text(1)}),
          Command({121, Normal(0), 1, 0, 0x100 | 0x4 | 0x8}), Command({213})});
    Frame();
    const std::int32_t copies = Value(Normal(0));
    EXPECT_GE(copies, 1);
    EXPECT_LE(copies,
              kCommandStepLimit / ((1 << 20) / static_cast<std::int32_t>(kTextBytesPerStep)));
    EXPECT_EQ(String(Text(2)).size(), std::size_t{1} << 20);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first,
              "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります");
}

// Every search a script drives is linear in its texts: a text of a mebibyte searched in a loop
// for half of itself followed by one byte it lacks (the needle a plain search compares again at
// every position: 18 s for one condition) ends its frame at the step budget, charged for the
// texts each command reads, after a few dozen searches.
TEST_F(StringFileTest, SearchesOfLongTextsEndTheirFrameAtTheStepBudget) {
    for (std::int32_t code : {112, 213}) saved_[code] = GetCommandHandler(code);
    InstallFlowCommands();
    SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    const std::size_t n = std::size_t{1} << 20;
    const std::string needle = std::string(n / 2, 'a') + "b";
    const auto condition = [](std::uint32_t op) {
        return Command({112, 1, static_cast<std::int32_t>(op << 28 | 1u << 24 | Text(1)), Text(2)});
    };
    const auto operation = [](std::int32_t op) {
        return Command({122, Text(1), op | kVariable, Text(2)}, {"", "x"});
    };
    const struct {
        const char* name;
        Game_EventCommand search;
    } cases[] = {
        {"contains", condition(2)},        {"starts with", condition(3)},
        {"remove", operation(0x800)},      {"replace", operation(0x900)},
        {"part before", operation(0xA00)}, {"part after", operation(0xB00)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reports().clear();
        TheVariables.SetValue(Normal(0), 0);
        const auto reset = Command({122, Text(1), 0x000 | kVariable, Text(3)});
        TheVariables.SetString(Text(3), nullptr, std::string(n, 'a'));
        TheVariables.SetString(Text(2), nullptr, needle);
        Load({reset, c.search, Command({121, Normal(0), 1, 0, 0x100 | 0x4 | 0x8}), Command({213})});
        Frame();
        const std::int32_t searches = Value(Normal(0));
        EXPECT_GE(searches, 1);
        // Each round reads the text twice (its reset and its search) and the needle once.
        EXPECT_LE(searches, kCommandStepLimit / static_cast<std::int32_t>((2 * n + needle.size()) /
                                                                          kTextBytesPerStep));
        ASSERT_EQ(Reports().size(), 1u);
        EXPECT_EQ(Reports()[0].first,
                  "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります");
    }
    // The searches' results on the same texts, run once each.
    TheVariables.SetString(Text(1), nullptr, std::string(n, 'a') + needle + "z");
    const auto mark = [](std::int32_t variable) {
        Game_EventCommand set = Command({121, variable, 7, 0, 0});
        set.indent = 1;
        return set;
    };
    Load({condition(2), Command({401, 1}), mark(Normal(1)), Command({499}), condition(3),
          Command({401, 1}), mark(Normal(2)), Command({499})});
    Frame();
    EXPECT_EQ(Value(Normal(1)), 7);
    EXPECT_EQ(Value(Normal(2)), 0);
    EXPECT_EQ(Operate(0xB00, needle, std::string(n, 'a') + needle + "z", kVariable), "z");
    EXPECT_EQ(Operate(0xA00, needle, "ab" + needle, kVariable), "ab");
}

// Listing a folder counts each entry toward the frame's budget, and writing a file its text (its
// escapes restored, its line feeds doubled, its bytes written): a loop listing a folder of
// thousands of files, or writing a long text, ends its frame by the work it does.
TEST_F(StringFileTest, ListingsAndWritesCountTheirWorkTowardTheFramesBudget) {
    fs::create_directories("many");
    for (int i = 0; i < 2000; ++i) WriteBytes("many/" + std::to_string(i) + ".txt", "n");
    CommandStepCounter = 0;
    const std::string listed = Operate(0x700, "many");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1999);
    EXPECT_GE(CommandStepCounter, 2000 * 10);

    const std::string text(std::size_t{1} << 20, 'a');
    CommandStepCounter = 0;
    Operate(0x600, "long.txt", text);
    EXPECT_EQ(fs::file_size("long.txt"), text.size());
    EXPECT_GE(static_cast<std::size_t>(CommandStepCounter), 3 * text.size() / kTextBytesPerStep);
    CommandStepCounter = 0;
}

// A command whose copy of a long text the memory cannot hold fails with a report, its script
// ends, and the game goes on: the next script runs. Under a ceiling a few mebibytes above what
// the game holds, copying a 16 MiB text (read, expanded and stored: three copies) is refused by
// operator new, which throws into the command. Free memory the test program kept from earlier
// tests (in any of its threads' heaps) may still hold the copies: then they are made, and the
// game goes on all the same.
TEST_F(StringFileTest, ACopyTheMemoryCannotHoldIsAReportAndTheGameGoesOn) {
    TheVariables.SetString(Text(2), nullptr, std::string(std::size_t{16} << 20, 'x'));
    const std::optional<bool> wentOn = velk_test::WithinMemoryCeiling(
        std::size_t{24} << 20,
        [this] {
            Load({Command({122, Text(1), 0x000 | kVariable, Text(2)}),
                  Command({121, Normal(0), 5, 0, 0})});
            Frame();
            const bool refused = Reports().size() == 1 &&
                                 Reports()[0].first.find("メモリ") != std::string::npos &&
                                 !interpreter_->IsRunning() && Value(Normal(0)) == 0;
            const bool copied =
                Reports().empty() && String(Text(1)).size() == (16u << 20) && Value(Normal(0)) == 5;
            Load({Command({121, Normal(1), 7, 0, 0})});
            Frame();
            return (refused || copied) && Value(Normal(1)) == 7;
        },
        true);
    if (!wentOn) GTEST_SKIP() << velk_test::kNoMemoryCeiling;
    EXPECT_TRUE(*wentOn);
}

// The string operation's file reads, counted on their way to the library's own.
int gFileReads = 0;
bool (*gLibraryRead)(const std::string&, std::vector<std::uint8_t>&, std::size_t,
                     std::uint64_t&) = nullptr;
void CountFileReads() {
    gFileReads = 0;
    gLibraryRead = GetStringOperationServices().readFile;
    GetStringOperationServices().readFile = [](const std::string& path,
                                               std::vector<std::uint8_t>& bytes,
                                               std::size_t wholeLimit, std::uint64_t& size) {
        ++gFileReads;
        return gLibraryRead(path, bytes, wholeLimit, size);
    };
}

// Each file a script opens counts toward the frame's budget as the work it is (its name checked
// folder by folder, the file opened and read), not as one step: a loop reading a file ends its
// frame with the runaway report after a few thousand reads, where its commands alone would read
// it more than a million times; a frame reading thousands of files (more than a scene's start
// loads) runs to its end unreported.
TEST_F(StringFileTest, FilesReadCountTowardTheFramesStepBudget) {
    CountFileReads();
    fs::create_directories("text/sub");
    constexpr int kFiles = 300;
    for (int n = 0; n < kFiles; ++n) WriteBytes("text/sub/" + std::to_string(n) + ".txt", "n");
    const auto read = [](int n) {
        return Command({122, Text(2), 0x500, 0}, {"text/sub/" + std::to_string(n) + ".txt"});
    };
    // What one read counts depends on the folders above the game's (their entries read looking
    // names up): the thousands of reads are as many as fit in half the budget, 4000 at most.
    CommandStepCounter = 0;
    Execute(read(0));
    const std::int32_t perRead = std::max<std::int32_t>(CommandStepCounter, 1);
    CommandStepCounter = 0;
    const int many = std::max(kFiles, std::min(4000, kCommandStepLimit / 2 / perRead));
    for (const int reads : {kFiles, many}) {
        SCOPED_TRACE(reads);
        gFileReads = 0;
        std::vector<Game_EventCommand> commands;
        for (int n = 0; n < reads; ++n) commands.push_back(read(n % kFiles));
        Game_Interpreter& i = Load(std::move(commands));
        Frame();
        EXPECT_FALSE(i.IsRunning());
        EXPECT_EQ(gFileReads, reads);
        EXPECT_EQ(String(Text(2)), "n");
        EXPECT_TRUE(Reports().empty());
    }

    saved_[213] = SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    gFileReads = 0;
    Load({read(7), Command({213})});
    Frame();
    EXPECT_GE(gFileReads, 1);
    EXPECT_LE(gFileReads, kCommandStepLimit / static_cast<std::int32_t>(kFileOpenSteps));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first,
              "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります");
}

// A file of a gigabyte named for a text or for Base64 is refused by its size, unread: the report
// gives the size and the target keeps its text, within a few megabytes of address space, where
// the whole file was read (a gigabyte, for seconds) before it was refused.
TEST_F(StringFileTest, FilesLongerThanATextAreRefusedUnread) {
    WriteBytes("huge.txt", "");
    fs::resize_file("huge.txt", std::uintmax_t{1} << 30);
    const auto refused = [this] {
        // The text's size, and that of its Base64 text.
        const std::pair<std::int32_t, const char*> cases[] = {{0x500, "1073741824 bytes"},
                                                              {0xE00, "1431655768 bytes"}};
        bool refused = true;
        for (const auto& [operation, size] : cases) {
            shell_test::ReportCapture::reports().clear();
            CommandStepCounter = 0;
            const std::uint64_t before = platform::FolderEntriesReadForNames();
            refused = refused && Operate(operation, "huge.txt", "kept") == "kept" &&
                      Reports().size() == 1 && Reports()[0].second == size &&
                      CommandStepCounter <
                          static_cast<std::int32_t>(
                              2 * kFileOpenSteps +
                              (platform::FolderEntriesReadForNames() - before) * kFolderEntrySteps);
        }
        return refused;
    };
    // Where no child's address space can be bounded, it is refused in this process all the same.
    const auto verdict = velk_test::WithinMemoryCeiling(std::size_t{64} << 20, refused);
    EXPECT_TRUE(verdict ? *verdict : refused());
}

// A read names its path's folders to the file layer, which probes each for an archive and looks
// each probe up ignoring case: every entry of the folders read counts toward the frame's budget,
// the file found or refused. Files refused by their size below a crowded folder, as a text and
// as a CSV import, end a looping frame after at most the budget's worth of those entries (each
// refusal took about a millisecond, 5,000 of them a frame, counted as a file opened). The
// Windows file system looks names up itself.
#ifndef _WIN32
TEST_F(StringFileTest, RefusedReadsCountTheFolderEntriesTheirNamesMet) {
    CountFileReads();
    InstallDatabaseCommands();
    // The file layer as the game sets it up: archives looked for before plain files (every test
    // of this program ends with the plain layer back).
    ZiDaz::StartArchivePathLayer();
    ZiDaz::InstallStreamFunctions(nullptr);
    constexpr int kCrowd = 3000;
    fs::create_directories("crowd/sub");
    for (int n = 0; n < kCrowd; ++n) WriteBytes("crowd/" + std::to_string(n), "");
    WriteBytes("crowd/sub/huge.txt", "");
    fs::resize_file("crowd/sub/huge.txt", std::uintmax_t{1} << 30);

    CommandStepCounter = 0;
    const std::uint64_t before = platform::FolderEntriesReadForNames();
    EXPECT_EQ(Operate(0x500, "crowd/sub/huge.txt", "kept"), "kept");
    const std::uint64_t perRefusal = platform::FolderEntriesReadForNames() - before;
    EXPECT_GE(perRefusal, std::uint64_t{kCrowd});
    EXPECT_GE(CommandStepCounter, static_cast<std::int32_t>(perRefusal * kFolderEntrySteps));

    saved_[213] = SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    const struct {
        const char* name;
        Game_EventCommand read;
    } cases[] = {
        {"text", Command({122, Text(2), 0x500, 0}, {"crowd/sub/huge.txt"})},
        {"CSV import", Command({251, 0, 0, 0, 0, 10}, {"crowd/sub/huge.txt"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reports().clear();
        gFileReads = 0;
        std::uint64_t entries = platform::FolderEntriesReadForNames();
        Load({c.read, Command({213})});
        Frame();
        entries = platform::FolderEntriesReadForNames() - entries;
        EXPECT_TRUE(std::any_of(Reports().begin(), Reports().end(), [](const auto& report) {
            return report.first ==
                   "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります";
        }));
        // Each refusal read the crowded folder at least once, and no more refusals ran than
        // their entries allow (the one that reached the budget ran whole).
        EXPECT_GE(entries, std::uint64_t{kCrowd});
        EXPECT_LE(entries, kCommandStepLimit / kFolderEntrySteps + 2 * perRefusal);
    }
}
#endif

// A file read counts its bytes toward the frame's budget besides its open: a loop reading a
// mebibyte's text ends its frame with the runaway report after at most the budget's worth of
// reads at kFileOpenSteps and a step per kFileBytesPerStep bytes each.
TEST_F(StringFileTest, BytesReadCountTowardTheFramesStepBudget) {
    CountFileReads();
    WriteBytes("page.txt", std::string(1 << 20, 'p'));
    saved_[213] = SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    for (const std::int32_t operation : {0x500, 0xE00}) {
        SCOPED_TRACE(operation);
        gFileReads = 0;
        Reports().clear();
        Load({Command({122, Text(2), operation, 0}, {"page.txt"}), Command({213})});
        Frame();
        const auto perRead =
            static_cast<std::int32_t>(kFileOpenSteps + (std::size_t{1} << 20) / kFileBytesPerStep);
        EXPECT_GE(gFileReads, 1);
        EXPECT_LE(gFileReads, kCommandStepLimit / perRead + 1);
        ASSERT_FALSE(Reports().empty());
        EXPECT_EQ(Reports()[0].first,
                  "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります");
    }
}

TEST_F(StringFileTest, TakeOperationsGiveTheRestBack) {
    EXPECT_EQ(Operate(0x300, "a\r\nb\nc", "", kVariable), "a");
    EXPECT_EQ(String(Text(2)), "b\nc");
    EXPECT_EQ(Operate(0x300, "no line feed", "", kVariable), "no line feed");
    EXPECT_EQ(String(Text(2)), "");
    EXPECT_EQ(Operate(0x400, "あいう", "", kVariable), "あ");
    EXPECT_EQ(String(Text(2)), "いう");
    EXPECT_EQ(Operate(0x40100, "あいう", "", kVariable), "う");
    EXPECT_EQ(String(Text(2)), "あい");
    EXPECT_EQ(Operate(0x400, "", "x", kVariable), "");
    EXPECT_EQ(String(Text(2)), "");
    // A code run (a colour code, a typed backslash) is one character from either end.
    const std::string colour =
        ExpandTextCodes("\\c[2]", -1, -1, 0, false, false, nullptr, nullptr, false);
    ASSERT_GT(colour.size(), 1u);
    ASSERT_EQ(colour[0], '\x01');
    const std::string backslash("\x01\x02\x01", 3);
    EXPECT_EQ(Operate(0x400, colour + "ab", "", kVariable), colour);
    EXPECT_EQ(String(Text(2)), "ab");
    EXPECT_EQ(Operate(0x40100, "ab" + colour, "", kVariable), colour);
    EXPECT_EQ(String(Text(2)), "ab");
    EXPECT_EQ(Operate(0x40100, "a" + backslash, "", kVariable), backslash);
    EXPECT_EQ(String(Text(2)), "a");
}

// A lead byte without its continuation bytes (raw bytes read from a file in another code page)
// is one character, as the message window draws it: taking a character never swallows the
// characters after it, and the width query counts them.
TEST_F(StringFileTest, AStrayLeadByteIsOneCharacter) {
    struct Case {
        std::int32_t operation;
        std::string source, result, rest;
    };
    const Case cases[] = {
        {0x400,
         "\xE3"
         "ab",
         "\xE3", "ab"},
        {0x400,
         "\xE3\x81"
         "b",
         "\xE3\x81", "b"},
        {0x400,
         "\xF0\x9F\x98"
         "a",
         "\xF0\x9F\x98", "a"},
        {0x40100,
         "\xE3"
         "ab",
         "b",
         "\xE3"
         "a"},
        {0x40100, "a\xC3", "\xC3", "a"},
        {0x40100,
         "\xE3\x81\x82\xE3"
         "b",
         "b", "\xE3\x81\x82\xE3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(Operate(c.operation, c.source, "", kVariable), c.result);
        EXPECT_EQ(String(Text(2)), c.rest);
    }
    EXPECT_EQ(Operate(0x500,
                      "<<GET_STRING_WIDTH_COUNT>>\xE3"
                      "ab"),
              "4");
}

TEST_F(StringFileTest, IntegerTargetsTakeTheLeadingNumber) {
    for (auto [text, value] : {std::pair<const char*, int>{"12ab", 12}, {"-7", -7}, {"ab", 0}}) {
        Execute(Command({122, Normal(3), 0, 0}, {text}));
        EXPECT_EQ(Value(Normal(3)), value) << text;
    }
}

TEST_F(StringFileTest, TextFilesAreWrittenWithCrLfAndOneBomAndReadBack) {
    for (int run = 0; run < 2; ++run) {
        Operate(0x600, "out/notes.txt", "line1\nline2", kLiteral, {1});
    }
    EXPECT_EQ(ReadBytes("out/notes.txt"), "\xEF\xBB\xBFline1\r\nline2");
    // The result is expanded like every other, which drops the carriage returns.
    EXPECT_EQ(Operate(0x500, "out/notes.txt"), "line1\nline2");
    EXPECT_EQ(Operate(0x500, "missing.txt"), "<NoFile>");
    WriteBytes("abc.bin", "abc");
    EXPECT_EQ(Operate(0xE00, "abc.bin"), "YWJj");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(StringFileTest, CodePageGamesWriteAndReadTheirCodePage) {
    TheBasicData.utf8 = 0;
    GameCharSetIndex = 0;  // Japanese
    Operate(0x600, "sjis.txt", "あ");
    EXPECT_EQ(ReadBytes("sjis.txt"), "\x82\xA0");
    EXPECT_EQ(Operate(0x500, "sjis.txt"), "あ");
}

// A text file a script reads, in every form it comes in, gives the same text: in a UTF-8 game,
// UTF-8 behind the signature (as the game writes it), without it, with bare line feeds, and a file
// in the game's code page (converted when it is not UTF-8 or when the command asks); in a
// code-page game, its code page (with either line end, and behind the signature) and UTF-8 behind
// the signature. Texts of every script in a UTF-8 game, and of the character set's script in each
// code page. The game's own writes read back in both games, with the signature asked for or not.
TEST_F(StringFileTest, TextFilesReadTheSameInEveryForm) {
    for (const gamedata::SampleTextForm& form : gamedata::SampleTextForms()) {
        std::string text;
        for (const std::string& line : form.texts) text += line + "\n";
        text += "end";
        const std::string crlf = ReplaceAllText(text, "\n", "\r\n");
        const std::string codePage = ConvertUtf8ToCodePage(form.Locale().c_str(), crlf.c_str());
        GameCharSetIndex = form.charSet;
        struct File {
            const char* what;
            std::string bytes;
            std::vector<std::int32_t> numeric4;  // none: the command has no fifth number
        };
        std::vector<File> files;
        if (form.utf8) {
            files = {{"signature, CR LF", "\xEF\xBB\xBF" + crlf, {}},
                     {"no signature", crlf, {}},
                     {"bare line feeds", "\xEF\xBB\xBF" + text, {0}}};
        } else {
            files = {{"code page", codePage, {}},
                     {"code page, bare line feeds",
                      ConvertUtf8ToCodePage(form.Locale().c_str(), text.c_str()),
                      {}},
                     {"UTF-8 behind the signature", "\xEF\xBB\xBF" + crlf, {}},
                     // What an older player wrote when asked for the signature in such a game.
                     {"code page behind the signature", "\xEF\xBB\xBF" + codePage, {}}};
        }
        for (const bool utf8Game : {true, false}) {
            if (utf8Game != form.utf8 && form.utf8) continue;
            TheBasicData.utf8 = utf8Game ? 1 : 0;
            std::vector<File> cases = files;
            if (utf8Game && !form.utf8) {
                // A UTF-8 game reads a code-page file when it is not UTF-8 or when asked to.
                cases = {{"code page in a UTF-8 game", codePage, {}},
                         {"code page in a UTF-8 game, converted as asked", codePage, {2}}};
            }
            for (const File& file : cases) {
                SCOPED_TRACE(std::string(form.name) + ", " + file.what);
                WriteBytes("in.txt", file.bytes);
                EXPECT_EQ(Operate(0x500, "in.txt", "", kLiteral, file.numeric4), text);
            }
            for (const std::int32_t signature : {0, 1}) {
                SCOPED_TRACE(std::string(form.name) + (utf8Game ? ", UTF-8 game" : "") +
                             ", written with signature option " + std::to_string(signature));
                Operate(0x600, "out.txt", text, kLiteral, {signature});
                EXPECT_EQ(Operate(0x500, "out.txt"), text);
            }
        }
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(StringFileTest, NamesOutsideTheGameFolderAreRefused) {
    WriteBytes((folder_.parent_path() / "velk-outside.txt").string(), "secret");
    for (const char* name : {"/etc/passwd", "../velk-outside.txt", "C:/x.txt"}) {
        EXPECT_EQ(Operate(0x500, name, "kept"), "kept") << name;
        EXPECT_EQ(Operate(0xE00, name, "kept"), "kept") << name;
        Operate(0x600, name, "data");
    }
    fs::remove(folder_.parent_path() / "velk-outside.txt");
    EXPECT_FALSE(fs::exists("/etc/passwd2"));
    EXPECT_GE(Reports().size(), 6u);
    Reports().clear();
    Operate(0x600, "BasicData/Game.dat", "x");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_FALSE(fs::exists("BasicData/Game.dat"));
}

// Games arrive unpacked by tar or unzip, which keep symbolic links: a link inside the game folder
// must not carry any read, write, listing, copy, delete or new folder to what it points at.
TEST_F(StringFileTest, LinksNeverLeadAScriptOutOfTheGameFolder) {
    const fs::path outside = folder_.string() + "-outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    WriteBytes(outside / "secret.txt", "secret");
    // A dangling link names a file that a write would make outside.
    if (!velk_test::MakeHostLink(outside, "lnk", true) ||
        !velk_test::MakeHostLink(outside / "secret.txt", "flink.txt", false) ||
        !velk_test::MakeHostLink(outside / "made.txt", "dlink.txt", false))
        GTEST_SKIP() << velk_test::kNoLinks;
    WriteBytes("mine.txt", "mine");
    for (const char* name : {"lnk/secret.txt", "LNK/secret.txt", "flink.txt"}) {
        EXPECT_EQ(Operate(0x500, name, "kept"), "kept") << name;
        EXPECT_EQ(Operate(0xE00, name, "kept"), "kept") << name;
        Operate(0x600, name, "overwritten");
    }
    Operate(0x600, "dlink.txt", "overwritten");
    Operate(0x600, "lnk/sub/new.txt", "x");
    EXPECT_EQ(Operate(0x500, "<<GET_FILE_EXIST>>lnk/secret.txt"), "0");
    EXPECT_EQ(Operate(0x500, "<<GET_FILE_EXIST>>mine.txt"), "1");
    EXPECT_EQ(Operate(0x700, "lnk", "kept"), "kept");
    Execute(Command({1000, 3}, {"lnk/secret.txt"}));
    Execute(Command({1000, 2}, {"mine.txt", "lnk/copied.txt"}));
    Execute(Command({1000, 2}, {"flink.txt", "stolen.txt"}));
    Execute(Command({1000, 1}, {"lnk/made"}));
    static int downloads = 0;
    downloads = 0;
    GetFileCommandServices().startDownload = [](const DownloadRequest&, std::int32_t*) {
        ++downloads;
        return true;
    };
    Execute(Command({260, 0, 3}, {"http://h/x.txt", "lnk/"}));
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(ReadBytes(outside / "secret.txt"), "secret");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(outside)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::vector<std::string>{"secret.txt"}));
    EXPECT_FALSE(fs::exists("stolen.txt"));
    // Every refusal is the report of a path outside the game folder.
    EXPECT_FALSE(Reports().empty());
    for (const auto& report : Reports()) {
        const std::string lines = report.first + report.second;
        EXPECT_TRUE(lines.find("ゲームフォルダ外部") != std::string::npos ||
                    lines.find("上位ﾌｫﾙﾀﾞ指定") != std::string::npos)
            << lines;
    }
    velk_test::RemoveTree(outside);
}

// Tar also makes hard links, without any privilege, to any file of the folder it unpacks in: a
// file of the game folder may be another name of the user's own file. No script reads one, writes
// into one, copies one, saves a screen or a download over one; each refusal is reported, in
// normal play too, with the name; so is a delete, which touches no file of that name either.
TEST_F(StringFileTest, FilesWithOtherNamesAreNeitherReadNorWrittenThrough) {
    TestPlay = false;
    const fs::path outside = folder_.string() + "-outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    WriteBytes(outside / "id_rsa", "private key");
    WriteBytes(outside / "bashrc", "user settings");
    fs::create_hard_link(outside / "id_rsa", "key.txt");
    fs::create_hard_link(outside / "bashrc", "notes.txt");
    static int saved = 0, downloads = 0;
    saved = downloads = 0;
    GetFileCommandServices().saveScreenPng = [](const std::string&) { return ++saved > 0; };
    GetFileCommandServices().startDownload = [](const DownloadRequest&, std::int32_t*) {
        return ++downloads > 0;
    };
    EXPECT_EQ(Operate(0x500, "key.txt", "kept"), "kept");
    EXPECT_EQ(Operate(0xE00, "KEY.TXT", "kept"), "kept");
    EXPECT_EQ(Operate(0x500, "<<GET_FILE_EXIST>>key.txt"), "0");
    Operate(0x600, "notes.txt", "echo game");
    Execute(Command({1000, 2}, {"key.txt", "stolen.txt"}));
    Execute(Command({1000, 2}, {"stolen.txt", "notes.txt"}));
    Execute(Command({1000, 4}, {"notes.txt"}));
    Execute(Command({260, 0, 3}, {"http://h/x.txt", "notes.txt"}));
    Execute(Command({1000, 3}, {"key.txt"}));
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(downloads, 0);
    EXPECT_FALSE(fs::exists("stolen.txt"));
    std::vector<std::string> names;
    for (const auto& report : Reports()) {
        EXPECT_NE((report.first + report.second).find("ゲームフォルダ外部"), std::string::npos)
            << report.first;
        names.push_back(report.second);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"key.txt", "KEY.TXT", "notes.txt", "key.txt",
                                               "notes.txt", "notes.txt", "notes.txt", "key.txt"}));
    EXPECT_TRUE(fs::exists("key.txt"));
    EXPECT_EQ(ReadBytes(outside / "id_rsa"), "private key");
    EXPECT_EQ(ReadBytes(outside / "bashrc"), "user settings");
    fs::remove_all(outside);
}

// The data guard sees the name the case-insensitive look-up reaches: "\u017F" (long s) and
// "\u0131" (dotless i) fold to "S" and "I" there, so they must not slip past it.
TEST_F(StringFileTest, UnicodeSpellingsOfBasicDataAreGuarded) {
    fs::create_directories("Data/BasicData");
    WriteBytes("Data/BasicData/Game.dat", "game");
    WriteBytes("Data/BasicData/DataBase.project", "project");
    for (const char* name : {"Data/Ba\u017FicData/Game.dat", "Data/Bas\u0131cData/DataBase.project",
                             "Data/BASICDATA/game.DAT"}) {
        Operate(0x600, name, "overwritten");
    }
    EXPECT_EQ(ReadBytes("Data/BasicData/Game.dat"), "game");
    EXPECT_EQ(ReadBytes("Data/BasicData/DataBase.project"), "project");
#ifdef _WIN32
    // Windows folds names by its own table: a spelling it keeps apart names another folder, where
    // the write harms nothing (the files above are untouched); "BASICDATA" is always refused.
    EXPECT_GE(Reports().size(), 1u);
#else
    EXPECT_EQ(Reports().size(), 3u);
#endif
}

// Where several names match ignoring case, a change touches none of them. (Windows keeps one file
// for names that differ only in case, so there a name always matches one file at most.)
TEST_F(StringFileTest, ChangesNeedASingleNameMatchingIgnoringCase) {
#ifndef _WIN32
    WriteBytes("A.txt", "upper");
    WriteBytes("a.txt", "lower");
    WriteBytes("B.txt", "upper");
    WriteBytes("b.txt", "lower");
    WriteBytes("src.txt", "source");
    Execute(Command({1000, 3}, {"a.TXT"}));
    Operate(0x600, "b.TXT", "written");
    Execute(Command({1000, 2}, {"src.txt", "A.TXT"}));
    EXPECT_EQ(ReadBytes("A.txt"), "upper");
    EXPECT_EQ(ReadBytes("a.txt"), "lower");
    EXPECT_EQ(ReadBytes("B.txt"), "upper");
    EXPECT_EQ(ReadBytes("b.txt"), "lower");
#endif
    // One name matching: that one is changed.
    WriteBytes("Only.txt", "old");
    Operate(0x600, "ONLY.txt", "new");
    EXPECT_EQ(ReadBytes("Only.txt"), "new");
    Execute(Command({1000, 3}, {"only.TXT"}));
    EXPECT_FALSE(fs::exists("Only.txt"));
}

// A name holding a byte that is not UTF-8 is written, listed and read back whole. (Windows names
// are UTF-16: there the byte becomes U+FFFD, and the name listed reads the file back.)
TEST_F(StringFileTest, NamesWithBytesThatAreNotUtf8RoundTrip) {
#ifdef _WIN32
    const std::string stored = "w\xEF\xBF\xBD.txt";
#else
    const std::string stored = "w\xff.txt";
#endif
    Operate(0x600, "w\xff.txt", "payload");
    EXPECT_TRUE(fs::exists(host::PathOf(stored)));
    const std::string listed = Operate(0x700, "");
    EXPECT_EQ(listed, stored);
    EXPECT_EQ(Operate(0x500, listed), "payload");
    EXPECT_EQ(Operate(0xE00, listed), "cGF5bG9hZA==");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(StringFileTest, FolderListingNamesEveryEntry) {
    fs::create_directories("list/sub");
    WriteBytes("list/a.txt", "");
    std::string listed = Operate(0x700, "list");
    std::vector<std::string> names;
    std::stringstream lines(listed);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_EQ(Operate(0x700, "list/a.txt"), "<<ERROR>>");
    EXPECT_EQ(Operate(0x700, "nothing", "kept"), "kept");
    EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(StringFileTest, QueryTokens) {
    TheMapState.imageNames[0] = "base.png";
    TheMapState.eventNameIndex["Door"] = 4;
    EXPECT_EQ(Operate(0x500, "<<GET_TILE_FILENAME>>0"), "base.png");
    EXPECT_EQ(Operate(0x500, "<<GET_TILE_FILENAME>>32"), "<<NotFound>>");
    EXPECT_EQ(Operate(0x500, "<<GET_TILE_FILENAME>>-1"), "<<NotFound>>");
    EXPECT_EQ(Operate(0x500, "<<GET_MAPEVENT_ID_FROM_NAME>>Door"), "4");
    EXPECT_EQ(Operate(0x500, "<<GET_MAPEVENT_ID_FROM_NAME>>Wall"), "-1");
    EXPECT_EQ(Operate(0x500, "<<GET_STRING_WIDTH_COUNT>>aあ\n"), "3");
    EXPECT_EQ(Operate(0x500, "<<GET_FILENAME_FROM_PICTURE>>3"), "<<NotFound>>");
    EXPECT_EQ(Operate(0x500, "<<GET_NO_SUCH_TOKEN>>x"), "<NoFile>");
    CommonEventNameMap["shop"] = 3;
    EXPECT_EQ(Operate(0x500, "<<GET_COMMONEVENT_ID_FROM_NAME>>shop"), "3");
    EXPECT_EQ(Operate(0x500, "<<GET_COMMONEVENT_ID_FROM_NAME>>inn"), "-1");
    CommonEventNameMap.clear();
    // The first event with the id: a tile graphic by its number, else its file and overlays.
    TheMapState.events.resize(3);
    TheMapState.events[0].id = 5;
    TheMapState.events[0].tileGraphic = 4;
    TheMapState.events[1].id = 6;
    TheMapState.events[1].graphicName = "a.png";
    TheMapState.events[1].overlays = {"b.png", "c.png"};
    TheMapState.events[2].id = 6;
    TheMapState.events[2].graphicName = "z.png";
    EXPECT_EQ(Operate(0x500, "<<GET_MAPEV_FILENAME>>5"), "<TILE>36");
    EXPECT_EQ(Operate(0x500, "<<GET_MAPEV_FILENAME>>6"), "a.png\nb.png\nc.png");
    EXPECT_EQ(Operate(0x500, "<<GET_MAPEV_FILENAME>>7"), "<<NotFound>>");
    GetStringOperationServices().soundLengthMs = [](const std::string& path) -> std::int64_t {
        return path == "Data/BGM/a.ogg" ? 1234 : -1;
    };
    EXPECT_EQ(Operate(0x500, "<<GET_SOUNDTIME>>Data/BGM/a.ogg"), "1234");
    EXPECT_EQ(Operate(0x500, "<<GET_SOUNDTIME>>none.ogg"), "-1");

    // The tokens that name files count a file opened toward the frame's budget, a sound's
    // length the start of its decoder too; the others count only their texts' few steps.
    const struct {
        const char* text;
        std::size_t steps;
    } charges[] = {{"<<GET_SOUNDTIME>>Data/BGM/a.ogg", kFileOpenSteps + kMusicStartSteps},
                   {"<<GET_FILE_EXIST>>Data/BGM/a.ogg", kFileOpenSteps},
                   {"<<GET_MAPEVENT_ID_FROM_NAME>>Door", 0}};
    for (const auto& c : charges) {
        CommandStepCounter = 0;
        Operate(0x500, c.text);
        EXPECT_GE(CommandStepCounter, static_cast<std::int32_t>(c.steps)) << c.text;
        EXPECT_LT(CommandStepCounter, static_cast<std::int32_t>(c.steps) + 10) << c.text;
    }
    CommandStepCounter = 0;
}

TEST_F(StringFileTest, OnlyOneStringInputRunsAtATime) {
    static std::vector<int> created;
    created.clear();
    auto& services = GetStringOperationServices();
    services.setInputFont = [](int, const std::string&, int, int) {};
    services.enableIme = [](int) {};
    services.activateLineInput = [](std::int32_t) {};
    services.createLineInput = [](int maximum, int) {
        created.push_back(maximum);
        return 7;
    };
    TheVariables.SetString(Text(1), nullptr, "before");
    TheVariables.SetValue(Normal(4), 2);
    Game_Interpreter& first = Load({Command({122, Text(1), 0x100 | 3, Normal(4)})});
    first.line = 0;
    first.currentCommand = &(*first.list)[0];
    EXPECT_TRUE(CommandStringOperation(first));
    EXPECT_EQ(first.lineInputHandle, 7);
    EXPECT_EQ(first.inputPrefix, "before");
    EXPECT_EQ(String(Text(1)), "");  // emptied at once; the prefix comes back with the input
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], 4);  // too small a maximum is raised
    Game_Interpreter second;
    second.Setup(false);
    second.Start(first.list, -1, -1);
    second.line = 0;
    second.currentCommand = &(*second.list)[0];
    EXPECT_FALSE(CommandStringOperation(second));
    EXPECT_EQ(created.size(), 1u);
    first.lineInputHandle = 0;
}

// The box's maximum is the length asked, half as long again in older and code-page games, held to
// 4..5000 characters however far off the length asked is.
TEST_F(StringFileTest, TheInputMaximumStaysWithinItsLimitsForEveryLengthAsked) {
    static std::vector<int> created;
    auto& services = GetStringOperationServices();
    services.setInputFont = [](int, const std::string&, int, int) {};
    services.enableIme = [](int) {};
    services.activateLineInput = [](std::int32_t) {};
    services.createLineInput = [](int maximum, int) {
        created.push_back(maximum);
        return 7;
    };
    struct Case {
        std::int16_t version;
        std::int32_t utf8, asked, expected;
    };
    const Case cases[] = {
        {230, 1, 10, 10},           {229, 1, 10, 15},          {230, 0, 11, 16},
        {230, 1, 6000, 5000},       {229, 1, 4000, 5000},      {229, 1, 1500000000, 5000},
        {229, 1, 2000000000, 5000}, {230, 0, INT32_MAX, 5000}, {229, 1, -2000000000, 4},
    };
    for (const Case& c : cases) {
        created.clear();
        StringInputActive = 0;
        TheBasicData.settingNumbers[15] = c.version;
        TheBasicData.utf8 = c.utf8;
        TheVariables.SetValue(Normal(4), c.asked);
        Game_Interpreter& i = Load({Command({122, Text(1), 3, Normal(4)})});
        i.line = 0;
        i.currentCommand = &(*i.list)[0];
        EXPECT_TRUE(CommandStringOperation(i));
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0], c.expected) << c.version << " " << c.utf8 << " " << c.asked;
        i.lineInputHandle = 0;
    }
}

// Both append values keep the target's text in front of what is typed; Set replaces it.
TEST_F(StringFileTest, AStringInputAppendsToTheTargetForBothAppendValues) {
    auto& services = GetStringOperationServices();
    services.setInputFont = [](int, const std::string&, int, int) {};
    services.enableIme = [](int) {};
    services.activateLineInput = [](std::int32_t) {};
    services.createLineInput = [](int, int) { return 7; };
    InterpreterLinks& links = GetInterpreterLinks();
    links.checkLineInputState = [](std::int32_t) { return 1; };  // Enter pressed
    links.getLineInputText = [](std::int32_t) { return std::string("typed"); };
    links.deleteLineInputHandle = [](std::int32_t) {};
    for (auto [operation, expected] : {std::pair<std::int32_t, const char*>{0x100, "before typed"},
                                       {0xF00, "before typed"},
                                       {0x000, "typed"}}) {
        TheVariables.SetString(Text(1), nullptr, "before ");
        Game_Interpreter& i = Load({Command({122, Text(1), operation | 3, Normal(4)})});
        Frame();
        EXPECT_EQ(String(Text(1)), expected) << std::hex << operation;
        EXPECT_EQ(i.lineInputHandle, 0);
    }
}

// The input box shows the system face (slot 4) a script chose, else the game's default face:
// never the face a script asked for text slot 0, which may not be installed.
TEST_F(StringFileTest, TheStringInputBoxUsesTheSystemFaceElseTheDefaultFace) {
    static std::string shownFace;
    auto& services = GetStringOperationServices();
    services.setInputFont = [](int, const std::string& face, int, int) { shownFace = face; };
    services.enableIme = [](int) {};
    services.activateLineInput = [](std::int32_t) {};
    services.createLineInput = [](int, int) { return 7; };
    const std::string savedDefault = TheFontCache.defaultFace;
    TheFontCache.defaultFace = "Meiryo";
    struct Case {
        const char* systemFace;
        int systemStatus;
        const char* expected;
    } cases[] = {
        {"", 0, "Meiryo"},         // a new game: no system face yet
        {"Pretty", 1, "Pretty"},   // chosen and installed
        {"Meiryo", -1, "Meiryo"},  // chosen but missing: the fallback SetFontSlot recorded
    };
    for (const Case& c : cases) {
        TheSystemState = Game_SystemState();
        TheSystemState.fontNames.assign(5, "");
        TheSystemState.fontNames[0] = "NotInstalled";  // a text slot's asked face
        TheSystemState.fontSelectionName = c.systemFace;
        TheSystemState.fontSelection[4] = c.systemStatus;
        shownFace = "unset";
        Game_Interpreter& i = Load({Command({122, Text(1), 0x100 | 3, Normal(4)})});
        i.line = 0;
        i.currentCommand = &(*i.list)[0];
        EXPECT_TRUE(CommandStringOperation(i));
        EXPECT_EQ(shownFace, c.expected) << c.systemFace;
        i.lineInputHandle = 0;
        StringInputActive = 0;
        LineInputInUse = 0;
    }
    TheFontCache.defaultFace = savedDefault;
    TheSystemState = Game_SystemState();
}

// A starting text longer than the input's limit is cut once, between characters, to the limit the
// typing obeys (the library counts UTF-8 bytes; a code-page game's limit is 1.5 times its own):
// the player sees and gets back no more than a typed text could hold.
TEST_F(StringFileTest, AStartingTextIsCutToTheLimitTheTypingObeys) {
    ResetStringOperationServices();  // the library's own line input
    ZiDaz::SetNarrowCharCode(ZiDaz::CharEncoding::Utf8);
    ZiDaz::InitTextInputSystem();
    TheBasicData.SetDefaults();
    TheBasicData.settingNumbers[15] = 250;
    constexpr char16_t kBackspace = 8, kEnter = 13;
    struct Case {
        const char* what;
        int utf8;
        int maximum;
        const char* start;
        std::u16string keys;
        const char* expected;
    } cases[] = {
        // 10 in a code-page game: 15 UTF-8 bytes, five Japanese characters.
        {"code page, kept as given", 0, 10, "あいうえおかきくけこ", {kEnter}, "あいうえお"},
        {"code page, one character erased",
         0,
         10,
         "あいうえおかきくけこ",
         {kBackspace, kEnter},
         "あいうえ"},
        {"code page, one character typed",
         0,
         10,
         "あいうえおかきくけこ",
         {u'x', kEnter},
         "あいうえx"},
        {"a pair is never split",
         0,
         10,
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
         "\xF0\x9F\x98\x80",
         {kEnter},
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"UTF-8, the limit in bytes", 1, 10, "あいうえお", {kEnter}, "あいう"},
        {"a short text stays whole", 1, 10, "abc", {u'd', kEnter}, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheBasicData.utf8 = c.utf8;
        TheVariables.SetString(Text(1), nullptr, c.start);
        TheVariables.SetValue(Normal(4), c.maximum);
        Load({Command({122, Text(1), 0x2000 | 3, Normal(4)})});
        Frame();
        ASSERT_NE(interpreter_->lineInputHandle, 0);
        for (char16_t key : c.keys) ZiDaz::QueueTypedCharacter(key);
        ZiDaz::ProcessLineInputKeys();
        Frame();
        EXPECT_EQ(interpreter_->lineInputHandle, 0);
        EXPECT_EQ(String(Text(1)), c.expected);
        StringInputActive = 0;
        LineInputInUse = 0;
    }
}

// What is typed into the box, key by key through the library's line input, is what the script
// reads: the limit counts the typed text in UTF-8 bytes (a code-page game's limit half as long
// again) and a full box takes a typed character in place of its last one; a typed backslash comes
// back as the script's own backslash code, and Escape where the command allows it ends the input
// with only the text kept before it and system variable 39 at -1; where it does not, Escape is only
// a key that does nothing.
TEST_F(StringFileTest, TypedTextIsWhatTheScriptReads) {
    ResetStringOperationServices();  // the library's own line input
    ZiDaz::SetNarrowCharCode(ZiDaz::CharEncoding::Utf8);
    ZiDaz::InitTextInputSystem();
    TheBasicData.SetDefaults();
    TheBasicData.settingNumbers[15] = 250;
    constexpr char16_t kEnter = 13, kEscape = 0x1B;
    struct Case {
        const char* what;
        int utf8;
        std::int32_t settings;  // beside the input source
        const char* before;
        std::u16string keys;
        const char* expected;
        std::int32_t entryState;
    } cases[] = {
        {"UTF-8, ASCII up to ten bytes", 1, 0, "", u"abcdefghijkl\r", "abcdefghil", 0},
        {"UTF-8, Japanese up to ten bytes", 1, 0, "", u"あいうえ\r", "あいえ", 0},
        {"code page, ten is fifteen bytes", 0, 0, "", u"あいうえおか\r", "あいうえか", 0},
        {"a backslash typed", 1, 0, "", u"a\\b\r",
         "a\x01\x02\x01"
         "b",
         0},
        {"Escape allowed, set", 1, 0x1000, "old", std::u16string(u"ab") + kEscape, "", -1},
        {"Escape allowed, append", 1, 0x1000 | 0x100, "old", std::u16string(u"ab") + kEscape, "old",
         -1},
        {"Escape not allowed", 1, 0, "", std::u16string(u"ab") + kEscape + kEnter, "ab", 0},
        {"append, finished", 1, 0x100, "old", u"ab\r", "oldab", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheBasicData.utf8 = c.utf8;
        TheVariables.SetString(Text(1), nullptr, c.before);
        TheVariables.SetValue(Normal(4), 10);
        TheSystemState.keyboardTextEntryState = 7;
        Load({Command({122, Text(1), c.settings | 3, Normal(4)})});
        Frame();
        ASSERT_NE(interpreter_->lineInputHandle, 0);
        for (char16_t key : c.keys) ZiDaz::QueueTypedCharacter(key == u'\r' ? kEnter : key);
        ZiDaz::ProcessLineInputKeys();
        Frame();
        EXPECT_EQ(interpreter_->lineInputHandle, 0);
        EXPECT_EQ(String(Text(1)), c.expected);
        EXPECT_EQ(TheSystemState.keyboardTextEntryState, c.entryState);
        StringInputActive = 0;
        LineInputInUse = 0;
    }
}

TEST_F(StringFileTest, FileOperationsStayInsideTheGameFolder) {
    WriteBytes("a.txt", "new");
    WriteBytes("b.txt", "old");
    Execute(Command({1000, 2}, {"a.txt", "b.txt"}));
    EXPECT_EQ(ReadBytes("b.txt"), "new");
    Execute(Command({1000, 2}, {"missing.txt", "b.txt"}));
    EXPECT_EQ(ReadBytes("b.txt"), "new");  // a failed copy keeps the destination
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].second, "missing.txt => b.txt");
    fs::create_directories("Data");
    WriteBytes("Data/keep.txt", "");
    for (const char* name : {"data/keep.txt", "DATA/keep.txt", "Data/keep.txt", "x/../a.txt"}) {
        Execute(Command({1000, 3}, {name}));
    }
    EXPECT_TRUE(fs::exists("Data/keep.txt"));
    EXPECT_TRUE(fs::exists("a.txt"));
    Execute(Command({1000, 3}, {"a.txt"}));
    EXPECT_FALSE(fs::exists("a.txt"));
    Execute(Command({1000, 1}, {"made"}));
    EXPECT_TRUE(fs::is_directory("made"));
    TheGameSystem.ExtraWaitMs = 30;
    Execute(Command({1000, 5, 20}));
    EXPECT_EQ(TheGameSystem.ExtraWaitMs, 50);
    Execute(Command({1000, 5, -100}));
    EXPECT_EQ(TheGameSystem.ExtraWaitMs, 0);
}

// However a script spells the data folder (either separator, any letter case, from the current
// folder or through a climb), a delete of its files is refused with a report: the current folder
// and climbs as names leaving the game folder, the rest as names in the data folder. Spellings
// the system may read as the data folder though the text differs (a trailing dot or blank, which
// Windows drops from a name) must not delete its files either.
TEST_F(StringFileTest, DeletesReachNoDataFileThroughOtherSpellings) {
    fs::create_directories("Data");
    fs::create_directories("sub");
    const std::string inData = TranslateMessageUtf8(
        u"Dataフォルダ内の操作、または上位フォルダ(../)や(./)の指定はできません。");
    const std::string outside = TranslateMessageUtf8(
        u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)");
    const struct {
        const char* name;
        const std::string& report;
    } cases[] = {
        {"Data\\keep.txt", inData},
        {"data\\keep.txt", inData},
        {"DATA/keep.txt", inData},
        {"Data//keep.txt", inData},
        {"Data\\/keep.txt", inData},
        {"./Data/keep.txt", outside},
        {".\\Data\\keep.txt", outside},
        {".\\data/keep.txt", outside},
        {"sub\\..\\Data\\keep.txt", outside},
        {"sub/..\\Data\\keep.txt", outside},
        {"sub\\.\\..\\Data\\keep.txt", outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes("Data/keep.txt", "");
        Reports().clear();
        Execute(Command({1000, 3}, {c.name}));
        EXPECT_TRUE(fs::exists("Data/keep.txt"));
        ASSERT_EQ(Reports().size(), 1u);
        EXPECT_EQ(Reports()[0].first, c.report);
    }
    for (const char* name : {"Data./keep.txt", "Data /keep.txt", "Data.\\keep.txt"}) {
        SCOPED_TRACE(name);
        WriteBytes("Data/keep.txt", "");
        Execute(Command({1000, 3}, {name}));
        EXPECT_TRUE(fs::exists("Data/keep.txt"));
    }
    // A data folder named beyond ASCII is compared ignoring case as the file look-up finds it.
    const std::string dataFolder = DataFolder;
    DataFolder = "D\xC3\xA4t\xC3\xA4/";
    fs::create_directories(host::PathOf("D\xC3\xA4t\xC3\xA4"));
    WriteBytes(host::PathOf("D\xC3\xA4t\xC3\xA4/keep.txt"), "");
    Execute(Command({1000, 3}, {"D\xC3\x84T\xC3\x84\\keep.txt"}));
    DataFolder = dataFolder;
    EXPECT_TRUE(fs::exists(host::PathOf("D\xC3\xA4t\xC3\xA4/keep.txt")));
    // A file outside the data folder, named with either separator, goes.
    for (const char* name : {"sub\\gone.txt", "sub/gone.txt"}) {
        WriteBytes("sub/gone.txt", "");
        Execute(Command({1000, 3}, {name}));
        EXPECT_FALSE(fs::exists("sub/gone.txt")) << name;
    }
}

TEST_F(StringFileTest, ScreenshotsReportFailuresAndRenewCachedPictures) {
    static std::vector<std::string> dropped;
    dropped.clear();
    DropCachedPictureImageHook = [](const std::string& name) { dropped.push_back(name); };
    GetFileCommandServices().saveScreenPng = [](const std::string& name) {
        return name != "fail.png";
    };
    Execute(Command({1000, 4}, {"Data/Picture/shot.png"}));
    Execute(Command({1000, 4}, {"data\\Picture\\low.png"}));
    Execute(Command({1000, 4}, {"shot.png"}));
    Execute(Command({1000, 4}, {"fail.png"}));
    Execute(Command({1000, 4}, {"../up.png"}));
    DropCachedPictureImageHook = nullptr;
    // In the form the pictures name them: from the data folder, whatever the letter case of its
    // name in the script.
    EXPECT_EQ(dropped,
              (std::vector<std::string>{"Picture/shot.png", "Picture/low.png", "../shot.png"}));
    EXPECT_EQ(Reports().size(), 2u);
}

// A data folder named on the command line with a separator at its end ("-f Demo/", as a shell
// completes it), from the current folder ("-f ./Demo") or as a full path into the game folder is
// the same folder as "Demo": scripts may not delete its files, and a screenshot saved into it
// renews the pictures that show that file.
TEST_F(StringFileTest, ADataFolderNamedWithExtraSeparatorsIsStillTheDataFolder) {
    static std::vector<std::string> dropped;
    const std::string dataFolder = DataFolder;
    const std::string exeFolder = ExeFolder;
    // As the start-up leaves it: the game folder is the current folder, named with "/".
    ExeFolder = folder_.generic_string() + "/";
    GetFileCommandServices().saveScreenPng = [](const std::string&) { return true; };
    DropCachedPictureImageHook = [](const std::string& name) { dropped.push_back(name); };
    fs::create_directories("Demo/Picture");
    const std::string inData = TranslateMessageUtf8(
        u"Dataフォルダ内の操作、または上位フォルダ(../)や(./)の指定はできません。");
    const std::string full = folder_.generic_string() + "/Demo";
    std::vector<std::string> spellings{
        "Demo",   "Demo/",    "Demo\\",
        "Demo//", "./Demo",   ".\\Demo/",
        full,     full + "/", folder_.generic_string() + "/sub/../Demo"};
#ifdef _WIN32
    // Windows spells the same folder past the name parser ("\\?\C:\..."), from the drive's
    // current folder ("C:Demo", the game folder being current), in other letter cases and with
    // climbs inside.
    const std::string backslashed = folder_.string() + "\\Demo";
    std::string upper = backslashed;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const std::string& named :
         {"\\\\?\\" + backslashed, "\\\\?\\" + backslashed + "\\", "//?/" + full, "\\\\?\\" + upper,
          upper + "\\.\\", folder_.string() + "\\sub\\..\\Demo", backslashed.substr(0, 2) + "Demo",
          backslashed.substr(0, 2) + "sub\\..\\Demo\\", backslashed.substr(0, 2) + "./Demo"}) {
        spellings.push_back(named);
    }
#endif
    for (const std::string& named : spellings) {
        SCOPED_TRACE(named);
        DataFolder = ParseCommandLineArguments({"-f", named}).dataFolder;
        WriteBytes("Demo/keep.txt", "");
        dropped.clear();
        Reports().clear();
        Execute(Command({1000, 3}, {"Demo/keep.txt"}));
        EXPECT_TRUE(fs::exists("Demo/keep.txt"));
        EXPECT_EQ(Reports().size(), 1u);
        if (!Reports().empty()) EXPECT_EQ(Reports()[0].first, inData);
        Execute(Command({1000, 4}, {"Demo/Picture/shot.png"}));
        EXPECT_EQ(dropped, std::vector<std::string>{"Picture/shot.png"});
    }
    DataFolder = dataFolder;
    ExeFolder = exeFolder;
}

// A file copy counts its bytes toward the frame's budget as a text copy does, and a screenshot the
// screen's pixels it reads back and encodes.
TEST_F(StringFileTest, CopiesAndScreenshotsCountTheirBytesAndPixels) {
    WriteBytes("big.bin", std::string(std::size_t{4} << 20, 'b'));
    CommandStepCounter = 0;
    Execute(Command({1000, 2}, {"big.bin", "copy.bin"}));
    EXPECT_EQ(fs::file_size("copy.bin"), std::size_t{4} << 20);
    EXPECT_GE(static_cast<std::size_t>(CommandStepCounter),
              (std::size_t{4} << 20) / kTextBytesPerStep);
    GetFileCommandServices().saveScreenPng = [](const std::string&) { return true; };
    DropCachedPictureImageHook = nullptr;
    ScreenWidth = 640;
    ScreenHeight = 480;
    CommandStepCounter = 0;
    Execute(Command({1000, 4}, {"shot.png"}));
    EXPECT_GE(CommandStepCounter, 640 * 480);
    CommandStepCounter = 0;
}

// The library decodes a screenshot's name before it writes: a name that some UTF-8 reader decodes
// into a climb ("\xC0\xAE" is "." read leniently) is refused and reported, whether its first
// folder exists or not, and nothing is saved.
TEST_F(StringFileTest, ScreenshotNamesThatDecodeIntoAClimbAreRefused) {
    static std::vector<std::string> saved;
    saved.clear();
    auto record = [](const std::string& name) {
        saved.push_back(name);
        return true;
    };
    GetFileCommandServices().saveScreenPng = record;
    GetFileCommandServices().saveScreenJpeg = record;
    DropCachedPictureImageHook = nullptr;
    fs::create_directories("shots");
    const std::string up = "\xC0\xAE\xC0\xAE\xC0\xAF";
    const std::vector<std::string> names = {
        up + up + "victim.png",
        "shots/" + up + up + "victim.png",
        "missing/" + up + up + "victim.png",
        "shots/\xE0\x80\xAE\xE0\x80\xAE/victim.png",
        "shots/\xED\xA0\x80.png",
        "shots/\xE3\x81",
    };
    for (const std::string& name : names) {
        Execute(Command({1000, 0}, {name}));
        Execute(Command({1000, 4}, {name}));
    }
    EXPECT_TRUE(saved.empty());
    ASSERT_EQ(Reports().size(), names.size() * 2);
    for (const auto& report : Reports()) {
        EXPECT_NE(report.first.find("ゲームフォルダ外部"), std::string::npos) << report.first;
    }
    // Well-formed names, and stray bytes that no reader takes for a character, are saved.
    Reports().clear();
    for (const std::string& name : {std::string("shots/\xE5\x86\x99.png"),
                                    std::string("missing/a.png"), std::string("shots/\xFF.png")}) {
        Execute(Command({1000, 4}, {name}));
    }
    EXPECT_EQ(saved.size(), 3u);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(StringFileTest, DownloadsHandOverWhatTheCommandAsks) {
    static std::vector<DownloadRequest> requests;
    static std::vector<std::string> opened;
    requests.clear();
    opened.clear();
    auto& services = GetFileCommandServices();
    services.startDownload = [](const DownloadRequest& r, std::int32_t*) {
        requests.push_back(r);
        return requests.size() < 2;
    };
    services.openUrl = [](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    Execute(Command({260, 0, 1600005, 0x4 | 0x2}, {"http://h/p?a b&c=é", "dl"}), -1, 12);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "http://h/p?a+b&c=%C3%A9");
    EXPECT_EQ(requests[0].resultVariable, 15001205);
    EXPECT_EQ(requests[0].urlLocale, "");
    EXPECT_TRUE(Reports().empty());
    Execute(Command({260, 0, 3}, {"http://busy", "dl"}));
    ASSERT_EQ(Reports().size(), 1u);
    // Without option 2 the URL goes out in the game's code page, and the worker is told so.
    EXPECT_EQ(requests.back().urlLocale, GameCodePageLocale());
    EXPECT_EQ(Reports()[0].second, "http://busy");
    Execute(Command({260, 0, -4}, {"ftp://h/", ""}));
    Execute(Command({260, 0, -4}, {"https://h/", ""}));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://h/"}));
    EXPECT_EQ(Reports().size(), 2u);
    Execute(Command({260, 0, 3}, {"http://h/", "../x"}));
    EXPECT_EQ(requests.size(), 2u);  // the unsafe path never reached the worker
}

// An address with letters beyond ASCII, which the request sends in the game's code page, reaches
// the player's eyes in a report as written, and on Linux the desktop's opener, which reads UTF-8,
// as written too.
TEST_F(StringFileTest, AnAddressBeyondAsciiIsOpenedAndReportedAsWritten) {
    static std::vector<std::string> opened;
    opened.clear();
    GetFileCommandServices().openUrl = [](const std::string& url) {
        opened.push_back(url);
        return false;
    };
    GameCharSetIndex = 1;
    for (const std::int32_t utf8 : {0, 1}) {
        SCOPED_TRACE(utf8);
        TheBasicData.utf8 = utf8;
        opened.clear();
        Reports().clear();
        Execute(Command({260, 0, -4}, {"https://h/\xE6\x97\xA5\xE6\x9C\xAC", ""}));
        Execute(Command({260, 0, -4}, {"ftp://h/\xE6\x97\xA5", ""}));
        ASSERT_EQ(Reports().size(), 2u);
        EXPECT_EQ(Reports()[0].second, "https://h/\xE6\x97\xA5\xE6\x9C\xAC");
        EXPECT_EQ(Reports()[1].second, "ftp://h/\xE6\x97\xA5");
        ASSERT_EQ(opened.size(), 1u);
#ifdef _WIN32
        // The system's ANSI call reads the game's code page, as the request does.
        EXPECT_EQ(opened[0], ConvertUtf8ToCodePage(GameCodePageLocale(),
                                                   "https://h/\xE6\x97\xA5\xE6\x9C\xAC"));
#else
        EXPECT_EQ(opened[0], "https://h/\xE6\x97\xA5\xE6\x9C\xAC");
#endif
    }
}

// An address the browser could not open is reported with the address and the script's place;
// the real opener is the default one.
TEST_F(StringFileTest, AnAddressNoBrowserTookIsReported) {
    static std::vector<std::string> opened;
    opened.clear();
    GetFileCommandServices().openUrl = [](const std::string& url) {
        opened.push_back(url);
        return false;
    };
    Execute(Command({260, 0, -4}, {"http://h/page", ""}));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://h/page"}));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first, "【ダウンロード】以下のURLをブラウザで開けませんでした。");
    EXPECT_EQ(Reports()[0].second, "http://h/page");
    GetFileCommandServices().openUrl = nullptr;
    Execute(Command({260, 0, -4}, {"https://h/", ""}));
    EXPECT_EQ(Reports().size(), 2u);
    ResetFileCommandServices();
    EXPECT_EQ(GetFileCommandServices().openUrl, &OpenUrlInBrowser);
}

#ifndef _WIN32
// The real opener goes through the platform layer's shell, which hands the address to the
// desktop's opener. Without a desktop (no display here, so no browser can start) the shell takes
// the address but answers that nothing opens it, and the command reports that; without the shell
// at all, likewise.
TEST_F(StringFileTest, TheRealOpenerAsksTheShellAndReportsWhenNoDesktopOpensIt) {
    struct UnsetEnv {
        explicit UnsetEnv(const char* name) : name_(name) {
            if (const char* v = std::getenv(name)) old_ = v;
            unsetenv(name);
        }
        ~UnsetEnv() {
            if (old_) setenv(name_, old_->c_str(), 1);
        }
        const char* name_;
        std::optional<std::string> old_;
    } display("DISPLAY"), wayland("WAYLAND_DISPLAY");
    ResetFileCommandServices();
    Execute(Command({260, 0, -4}, {"https://example.org/velk?x=1", ""}));
    EXPECT_EQ(platform::shell32::LastShellOpened(), "https://example.org/velk?x=1");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first, "【ダウンロード】以下のURLをブラウザで開けませんでした。");
    EXPECT_EQ(Reports()[0].second, "https://example.org/velk?x=1");

    platform::HideModule("shell32.dll", true);
    EXPECT_FALSE(OpenUrlInBrowser("https://example.org/"));
    platform::ResetHiddenModules();
}
#endif

// A download with "wait" holds its interpreter until the worker clears the flag it was given, and
// that flag is never inside the interpreter: an interpreter may move or be freed (a map transfer)
// while the download runs, and the worker must not write into it then.
TEST_F(StringFileTest, AWaitedDownloadHoldsItsInterpreterThroughAFlagOutsideIt) {
    static std::int32_t* given = nullptr;
    auto& services = GetFileCommandServices();
    services.startDownload = [](const DownloadRequest&, std::int32_t* flag) {
        given = flag;
        if (flag) *flag = 1;
        return true;
    };
    Game_Interpreter& i = Load(
        {Command({260, 0x2, 3}, {"http://h/a.txt", "dl"}), Command({121, Normal(1), 7, 0, 0xC})});
    Frame();
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given, &DownloadWaitFlag);
    const auto* start = reinterpret_cast<const std::uint8_t*>(&i);
    const auto* at = reinterpret_cast<const std::uint8_t*>(given);
    EXPECT_FALSE(at >= start && at < start + sizeof(Game_Interpreter));
    Frame();
    EXPECT_EQ(Value(Normal(1)), 0);  // still waiting
    // The interpreter moves; the worker ends the download.
    auto moved = std::make_unique<Game_Interpreter>(std::move(*interpreter_));
    interpreter_ = std::move(moved);
    *given = 0;
    Frame();
    EXPECT_EQ(Value(Normal(1)), 7);
    given = nullptr;
}

}  // namespace
