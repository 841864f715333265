#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/GameIni.h"
#include "runtime/base/RunningScript.h"
#include "runtime/save/SaveCommands.h"
#include "runtime/save/SaveTestSupport.h"
#include "runtime/script/CallCommands.h"
#include "runtime/script/DatabaseCommands.h"
#include "runtime/script/VariableCommands.h"
#ifndef _WIN32
// Its server speaks over POSIX sockets.
#include "runtime/download/HeldAnswerServer.h"
#endif

namespace {

constexpr std::int32_t kVar3 = 2000003;
constexpr std::int32_t kText0 = 3000000;

class SaveCommandsTest : public save_test::SaveTest {
  protected:
    void SetUp() override {
        save_test::SaveTest::SetUp();
        InstallSaveCommands();
    }
    void TearDown() override {
        for (std::int32_t code : {220, 221, 222}) SetCommandHandler(code, nullptr);
        interpreter_.reset();
        save_test::SaveTest::TearDown();
    }

    // Runs one command through its handler, as the dispatcher does.
    void Run(std::vector<std::int32_t> arguments, std::int32_t parallel = 0,
             std::vector<std::string> strings = {}) {
        auto list = std::make_shared<Game_CommandList>();
        Game_EventCommand command;
        command.arguments = std::move(arguments);
        command.strings.assign(strings.begin(), strings.end());
        list->push_back(command);
        interpreter_ = std::make_unique<Game_Interpreter>();
        interpreter_->Start(list, -1, -1);
        interpreter_->parallelFlag = parallel;
        interpreter_->currentCommand = &(*interpreter_->list)[0];
        ASSERT_TRUE(GetCommandHandler(interpreter_->currentCommand->Code())(*interpreter_));
    }

    std::unique_ptr<Game_Interpreter> interpreter_;
};

}  // namespace

TEST_F(SaveCommandsTest, SaveToASlotOrANamedFile) {
    FillLiveGame();
    Run({220, 0, 3});
    EXPECT_TRUE(std::filesystem::exists(dir / "Save/SaveData03.sav"));
    TheVariables.SetString(kText0, nullptr, "Save/Custom.sav");
    Run({220, 0, kText0});
    EXPECT_TRUE(std::filesystem::exists(dir / "Save/Custom.sav"));
    TheVariables.SetString(kText0, nullptr, "../Outside.sav");
    Run({220, 0, kText0});
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "Outside.sav"));
    ASSERT_EQ(ReportFirsts().size(), 1u);
    EXPECT_EQ(shell_test::ReportCapture::reports()[0].second, "../Outside.sav");
}

TEST_F(SaveCommandsTest, LoadIsRefusedInAParallelEvent) {
    FillLiveGame();
    Run({220, 0, 3});
    TheVariables.SetValue(kVar3, 5);
    Run({220, 1, 3}, 1);
    EXPECT_EQ(TheVariables.GetValue(kVar3), 5);
    EXPECT_EQ(ReportFirsts().size(), 1u);
    EXPECT_EQ(SaveJustLoaded, 0);
    Run({220, 1, 3});
    EXPECT_EQ(TheVariables.GetValue(kVar3), 77);
    EXPECT_EQ(SaveJustLoaded, 1);
    EXPECT_FALSE(TheSystemState.mainInterpreter->IsRunning());
}

#ifndef _WIN32
// A download the game started is still asking when its script loads a save: the loaded game is
// another game, and the answer, come after the load, leaves its string variable as the save has
// it. A load that finds no save leaves the game, and its download, running.
TEST_F(SaveCommandsTest, ADownloadOfTheGameBeforeALoadDeliversNothingIntoTheLoadedGame) {
    // Straight to the local server, whatever proxy the machine names; as before afterwards.
    struct Direct {
        const std::string before = GameIniSettings.ProxyHost;
        Direct() { GameIniSettings.ProxyHost = "NO"; }
        ~Direct() { GameIniSettings.ProxyHost = before; }
    } direct;
    FillLiveGame();
    TheVariables.SetString(kText0, nullptr, "saved");
    Run({220, 0, 3});

    {
        download_test::HeldAnswerServer server("for the game that goes on");
        download_test::StartTextDownload(server.Url("/news.txt"), kText0);
        ASSERT_TRUE(server.WaitForRequest());
        Run({220, 1, 9});
        EXPECT_EQ(SaveJustLoaded, 0);
        server.Release();
        ASSERT_TRUE(download_test::WaitForTheWorkersEnd());
        PollDownload();
        EXPECT_EQ(TheVariables.GetString(kText0), "for the game that goes on");
    }

    download_test::HeldAnswerServer server("for the game before");
    download_test::StartTextDownload(server.Url("/news.txt"), kText0);
    ASSERT_TRUE(server.WaitForRequest());
    Run({220, 1, 3});
    ASSERT_EQ(SaveJustLoaded, 1);
    server.Release();
    ASSERT_TRUE(download_test::WaitForTheWorkersEnd());
    PollDownload();
    EXPECT_EQ(TheVariables.GetString(kText0), "saved");
    EXPECT_FALSE(DownloadState.busy);
}
#endif

// A load replaces the whole live game, the main script and the common event it called included,
// while that common event's load command is still being run: nothing of the script may be read
// after it (a database read that failed in the same step is reported after the command, from
// the interpreter that ran it). AddressSanitizer sees a read of the replaced script.
TEST_F(SaveCommandsTest, ALoadFromACalledCommonEventStopsBothScripts) {
    const CommandHandler call = GetCommandHandler(210);
    const CommandHandler setVariable = GetCommandHandler(121);
    InstallCallCommands();
    InstallVariableCommands();
    FillLiveGame();
    Run({220, 0, 3});
    TheVariables.SetValue(kVar3, 5);
    auto list = [](std::vector<std::vector<std::int32_t>> commands) {
        Game_CommandList l;
        for (auto& arguments : commands) l.emplace_back().arguments = std::move(arguments);
        l.emplace_back().arguments = {0};
        return l;
    };
    constexpr std::int32_t kVar4 = 2000004;
    TheCommonEvents.Resize(2);
    // A read of a user database type that does not exist, the load, and a write it never reaches.
    TheCommonEvents.events[1].commands.Replace(
        list({{121, kVar4, 1099999999, 0, 0}, {220, 1, 3}, {121, kVar4, 9, 0, 0}}));
    Game_Interpreter& main = *TheSystemState.mainInterpreter;
    main.Setup(true);
    main.StartCopy(list({{210, 500001, 0}, {121, kVar4, 8, 0, 0}}), -1, -1);
    DatabaseAccessFailed = 0;
    CommandStepCounter = 0;
    main.Update();
    EXPECT_EQ(TheVariables.GetValue(kVar3), 77);
    EXPECT_EQ(TheVariables.GetValue(kVar4), 0);
    EXPECT_EQ(SaveJustLoaded, 1);
    EXPECT_FALSE(TheSystemState.mainInterpreter->IsRunning());
    EXPECT_TRUE(TheSystemState.mainInterpreter->children.empty());
    EXPECT_EQ(DatabaseAccessFailed, 0);
    SetCommandHandler(210, call);
    SetCommandHandler(121, setVariable);
}

TEST_F(SaveCommandsTest, AWrittenValueReadsBackInTheSameFrame) {
    TheVariables.SetValue(2000001, 41);
    Run({222, 2000001, 4, kVar3});
    Run({221, 2000002, 4, kVar3});
    EXPECT_EQ(TheVariables.GetValue(2000002), 41);
    EXPECT_EQ(std::filesystem::file_size(dir / "Save/SaveData04.sav"), 0u);
    // The id taken from a variable (flag bit 0), and a string.
    TheVariables.SetValue(2000005, kText0 + 2);
    TheVariables.SetString(kText0 + 1, nullptr, "word");
    Run({222, kText0 + 1, 4, 2000005, 1});
    Run({221, kText0 + 3, 4, kText0 + 2});
    EXPECT_EQ(TheVariables.GetString(kText0 + 3), "word");
    FlushDirtySaves();
    EXPECT_GT(std::filesystem::file_size(dir / "Save/SaveData04.sav"), 20u);
}

TEST_F(SaveCommandsTest, BackslashCodesReachTheFileLayerAsSingleBackslashes) {
    EXPECT_EQ(UnescapeSaveName("Save\x01\x02\x01"
                               "A.sav"),
              "Save\\A.sav");
    EXPECT_EQ(UnescapeSaveName("Save\\\\B.sav"), "Save\\B.sav");
    TheVariables.SetString(kText0, nullptr,
                           "Save\x01\x02\x01"
                           "C.sav");
    TheVariables.SetValue(2000001, 8);
    Run({222, 2000001, kText0, kVar3});
    EXPECT_EQ(TheSaveManager.dirty.begin()->first, dir.generic_string() + "/Save\\C.sav");
    FlushDirtySaves();
    EXPECT_TRUE(std::filesystem::exists(dir / "Save/C.sav"));
}

// Runs a loop of saves to slot 3 for one frame of `budget` steps; returns the saves written.
int SavesInOneFrame(std::unique_ptr<Game_Interpreter>& interpreter, std::int32_t budget) {
    static int written;
    written = 0;
    GetSaveFileServices().steps.create = [](int folder, const std::string& name,
                                            std::string& created) {
        ++written;
        return gamefolder::CreateNewFileAt(folder, name, created);
    };
    const CommandHandler loopBack = GetCommandHandler(213);
    SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });
    const std::int32_t savedBudget = CommandStepBudget;
    CommandStepBudget = budget;
    auto list = std::make_shared<Game_CommandList>();
    for (const std::vector<std::int32_t>& arguments :
         {std::vector<std::int32_t>{220, 0, 3}, {213}, {kEndOfListCode}}) {
        list->emplace_back().arguments = arguments;
    }
    interpreter = std::make_unique<Game_Interpreter>();
    interpreter->Setup(false);
    interpreter->Start(list, -1, -1);
    // Left over by an earlier test's reads, it would be reported after the first command.
    DatabaseAccessFailed = 0;
    CommandStepCounter = 0;
    interpreter->Update();
    CommandStepBudget = savedBudget;
    SetCommandHandler(213, loopBack);
    ResetSaveFileServices();
    return written;
}

const std::vector<std::string> kRunawayReport{
    "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります"};

// Saving opens a file: a script saving in a loop ends its frame with the runaway report after at
// most the budget's worth of file openings (the budget lowered here, as the fuzz programs lower
// it, so that the loop writes a few saves rather than thousands).
TEST_F(SaveCommandsTest, SavesInALoopEndTheFrameAfterTheBudgetsWorthOfOpenings) {
    FillLiveGame();
    constexpr std::int32_t kOpenings = 20;
    const int written =
        SavesInOneFrame(interpreter_, kOpenings * static_cast<std::int32_t>(kFileOpenSteps));
    EXPECT_GE(written, 1);
    EXPECT_LE(written, kOpenings);
    EXPECT_EQ(ReportFirsts(), kRunawayReport);
}

// A save counts its bytes: a game holding a text of 2 MiB makes saves of over 2 MiB, four passes
// of text work each (half a million steps), and the game's own budget of five million steps ends
// the loop after at most ten of them, where a thousand steps each let five thousand through.
TEST_F(SaveCommandsTest, SavesOfALargeGameEndTheFrameAfterTheirBytesWorthOfWork) {
    FillLiveGame();
    TheVariables.SetString(kText0 + 1, nullptr, std::string(std::size_t{2} << 20, 'a'));
    const int written = SavesInOneFrame(interpreter_, kCommandStepLimit);
    EXPECT_GE(written, 1);
    EXPECT_LE(written, 10);
    EXPECT_GT(std::filesystem::file_size(dir / "Save/SaveData03.sav"), std::uintmax_t{2} << 20);
    EXPECT_EQ(ReportFirsts(), kRunawayReport);
}

// Entries a script inserted keep their names through a save and a load: a database read by name
// after the load finds the entry the name stood for when the game was saved.
TEST_F(SaveCommandsTest, DataNamesFollowInsertedAndRemovedEntriesThroughALoad) {
    UseNamedVariableDatabase();
    std::array<CommandHandler, 3> saved{};
    for (std::int32_t code : {250, 251, 252}) saved[code - 250] = GetCommandHandler(code);
    InstallDatabaseCommands();

    Run({252, 0, 0, 0, 0, 2});        // two entries before Slime in type 0
    Run({252, 1, 0, 0, 1 << 12, 1});  // Slime removed from type 1
    Run({220, 0, 3});
    Run({252, 0, 0, 0, 1 << 12, 4});  // changed after the save: the load puts it back
    Run({220, 1, 3});
    ASSERT_EQ(TheVariableDatabase.DataCount(0), 5);

    constexpr std::int32_t kRead = 1 << 12;
    constexpr std::int32_t kDataByName = 1 << 17;
    struct Case {
        std::int32_t type;
        const char* name;
        std::int32_t hp;
    };
    for (const Case& c :
         {Case{0, "Ghost", 30}, Case{0, "Slime", 10}, Case{1, "Bat", 20}, Case{1, "Ghost", 30}}) {
        SCOPED_TRACE(c.name);
        TheVariables.SetValue(kVar3, -1);
        Run({250, c.type, 0, 0, kRead | kDataByName, kVar3}, 0, {"", "", c.name, ""});
        EXPECT_EQ(TheVariables.GetValue(kVar3), c.hp);
    }
    // The names read by number, and the texts of the entries read as they were saved.
    Run({250, 0, 4, -3, kRead, kText0});
    EXPECT_EQ(TheVariables.GetString(kText0), "Ghost");
    Run({250, 1, 0, -3, kRead, kText0});
    EXPECT_EQ(TheVariables.GetString(kText0), "Bat");
    EXPECT_EQ(TheVariableDatabase.ReadString(0, 0, 1), "");
    EXPECT_EQ(TheVariableDatabase.ReadString(0, 2, 1), "goo");
    EXPECT_TRUE(ReportFirsts().empty());
    for (std::int32_t code : {250, 251, 252}) SetCommandHandler(code, saved[code - 250]);
}

// The name of an entry a script removed reads as data number -1 (the name no longer names an
// entry), and still so after a save and a load, not as a name the type never had.
TEST_F(SaveCommandsTest, RemovedEntryNamesReadAsMinusOneAlsoAfterALoad) {
    UseNamedVariableDatabase();
    std::array<CommandHandler, 3> saved{};
    for (std::int32_t code : {250, 251, 252}) saved[code - 250] = GetCommandHandler(code);
    InstallDatabaseCommands();

    constexpr std::int32_t kRead = 1 << 12;
    constexpr std::int32_t kDataByName = 1 << 17;
    const auto numbers = [&] {
        std::vector<std::int32_t> out;
        for (const char* name : {"Slime", "Bat", "Ghost"}) {
            TheVariables.SetValue(kVar3, 77);
            Run({250, 1, 0, -3, kRead | kDataByName, kVar3}, 0, {"", "", name, ""});
            out.push_back(TheVariables.GetValue(kVar3));
        }
        return out;
    };
    Run({252, 1, 0, 0, 1 << 12, 1});  // Slime removed from type 1
    const std::vector<std::int32_t> before = numbers();
    EXPECT_EQ(before, (std::vector<std::int32_t>{-1, 0, 1}));
    Run({220, 0, 3});
    Run({252, 1, 0, 0, 0, 1});  // an entry inserted after the save: the load undoes it
    Run({220, 1, 3});
    EXPECT_EQ(numbers(), before);
    EXPECT_TRUE(ReportFirsts().empty());
    for (std::int32_t code : {250, 251, 252}) SetCommandHandler(code, saved[code - 250]);
}

// A database of numbers alone has no text of its own to carry the names: they still come back.
TEST_F(SaveCommandsTest, DataNamesOfADatabaseWithoutTextsFollowTheEntriesThroughALoad) {
    UseNamedVariableDatabase(false);
    std::array<CommandHandler, 3> saved{};
    for (std::int32_t code : {250, 251, 252}) saved[code - 250] = GetCommandHandler(code);
    InstallDatabaseCommands();

    Run({252, 0, 0, 0, 0, 2});        // two entries before Slime
    Run({252, 0, 3, 0, 1 << 12, 1});  // Bat removed
    Run({220, 0, 3});
    Run({252, 0, 0, 0, 1 << 12, 3});  // changed after the save: the load puts it back
    Run({220, 1, 3});
    ASSERT_EQ(TheVariableDatabase.DataCount(0), 4);

    constexpr std::int32_t kRead = 1 << 12;
    constexpr std::int32_t kDataByName = 1 << 17;
    for (const auto& [name, hp] : {std::pair{"Slime", 10}, std::pair{"Ghost", 30}}) {
        SCOPED_TRACE(name);
        TheVariables.SetValue(kVar3, -1);
        Run({250, 0, 0, 0, kRead | kDataByName, kVar3}, 0, {"", "", name, ""});
        EXPECT_EQ(TheVariables.GetValue(kVar3), hp);
    }
    // Bat's name, removed before the save, names no entry after the load either.
    TheVariables.SetValue(kVar3, 77);
    Run({250, 0, 0, -3, kRead | kDataByName, kVar3}, 0, {"", "", "Bat", ""});
    EXPECT_EQ(TheVariables.GetValue(kVar3), -1);
    EXPECT_TRUE(ReportFirsts().empty());
    for (std::int32_t code : {250, 251, 252}) SetCommandHandler(code, saved[code - 250]);
}
