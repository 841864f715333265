// Event scripts run by the Game executable on writer-made games, headless: what a script reads of
// the running game, what its compiled lists compute, and the commands that restart the program.
// The scripts hand their results out through the saves they write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "runtime/base/GameFolderLock.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/MapData.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/shell/FolderWrites.h"
#include "runtime/shell/WriterGame.h"
#include "tools/ProgramRun.h"
#include "tools/SaveReadBack.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

namespace fs = std::filesystem;

// Own number n of common event 0 (5 to 9 are texts).
constexpr std::int32_t Own(std::int32_t n) {
    return 15000000 + n;
}
constexpr std::int32_t System(std::int32_t n) {
    return 9000000 + n;
}

using shell_test::At;
using shell_test::Set;
// Own number `own` of slot `slot`'s save := value.
Game_EventCommand WriteToSlot(std::int32_t slot, std::int32_t own, std::int32_t value) {
    return At(0, {222, value, slot, Own(own)});
}
Game_EventCommand EndGame() {
    return At(0, {175});
}

class ScriptGameRunTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = velk_test::MakeTempFolder("velk_scriptrun_");
        std::error_code error;
        fs::create_hard_link(VELK_GAME_EXECUTABLE, folder_ / "Game", error);
        if (error) fs::copy_file(VELK_GAME_EXECUTABLE, folder_ / "Game");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The writer's small game running `commands` by itself once; the list needs no end of its
    // own, the writer adds it.
    void WriteGame(std::vector<Game_EventCommand> commands) {
        shell_test::WriteSmallGame(folder_ / "Data", std::move(commands));
    }
    // "Game.dat" of a 320 x 240 game of 16-pixel tiles shown at twice its size.
    void MakeSmallScreenGame() {
        Game_BasicData basic;
        ASSERT_EQ(ReadBasicData(Data("BasicData/Game.dat"), false, basic), 1);
        basic.settingBytes[0] = 16;
        basic.settingBytes[21] = 1;
        basic.settingNumbers[16] = 320;
        basic.settingNumbers[17] = 240;
        ASSERT_TRUE(
            gamedata::SaveBytes(Data("BasicData/Game.dat"), gamedata::WriteBasicData(basic, {})));
    }

    std::string Data(const std::string& name) const { return (folder_ / "Data" / name).string(); }

    int Run(const std::string& arguments = "") {
        const program_run::Result run =
            program_run::Run(folder_, "./Game", arguments, 120, program_run::kHeadless);
        errors = run.errors;
        return run.exitCode;
    }

    // The snapshot a save of the game holds, read as the player reads it: with this game's
    // databases and the layout its variable database had at its start, not with those of a game
    // the test program ran before (whose layout would turn the saved texts into numbers).
    bool DecodeSave(const std::string& save, Game_SaveData& saved,
                    std::string* error = nullptr) const {
        const save_read_back::SavedGame read =
            save_read_back::ReadSave(folder_, folder_ / "Data", 0, save);
        if (error) *error = read.error;
        if (!read.read) return false;
        saved = *read.data;
        saved.Relink();
        return true;
    }
    // The same where the save must be there: one that does not decode fails the test.
    bool ReadSave(const std::string& save, Game_SaveData& saved) const {
        std::string error;
        const bool decoded = DecodeSave(save, saved, &error);
        EXPECT_TRUE(decoded) << save << ": " << error;
        return decoded;
    }
    std::int32_t Saved(const std::string& save, std::int32_t variable) const {
        Game_SaveData saved;
        return ReadSave(save, saved) ? saved.variables.GetValue(variable, &saved.variableDatabase)
                                     : -1;
    }
    std::string SavedText(const std::string& save, std::int32_t variable) const {
        Game_SaveData saved;
        return ReadSave(save, saved) ? saved.variables.GetString(variable, &saved.variableDatabase)
                                     : std::string();
    }

    // Waits for the end of the player that holds the game folder, if one still does.
    void WaitForTheGameToEnd() const {
        const int holder = GameFolderLockHolder(folder_.string());
        if (holder <= 0) return;
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, holder, 0));
        if (process < 0) return;
        pollfd p{process, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 300'000), 1) << "the player started again does not end";
        ::close(process);
    }

    fs::path folder_;
    std::string errors;
};

TEST_F(ScriptGameRunTest, ScriptsReadTheRunningGamesOwnValues) {
    // Each value read goes into own number 10 + k of slot 4; a few settings are written first.
    const std::vector<std::pair<std::int32_t, std::int32_t>> reads = {
        {System(115), 314},                    // the player's version
        {System(116), 320},                    // screen width in game pixels
        {System(117), 240}, {System(119), 2},  // shown at twice its size
        {System(84), 0},                       // the 320 x 240 size code
        {System(118), 16},                     // tile size
        {System(112), 0},                      // not test play
        {System(113), 0},   {System(13), 1},   // the main script runs (this one)
        {System(4), 85},                       // -1 written: 170 halved by the scale
        {System(1), 8},                        // -1 written: half a tile
        {System(2), 152},                      // -1 written: nine and a half tiles
        {System(15), 1},                       // 0 written: at least 1
        {System(22), 3},                       // 100 written: at most 3
        {System(34), -1},                      // a number that names nothing
        {System(500), -1},
    };
    std::vector<Game_EventCommand> script = {Set(System(4), -1), Set(System(1), -1),
                                             Set(System(2), -1), Set(System(15), 0),
                                             Set(System(22), 100)};
    for (std::size_t k = 0; k < reads.size(); ++k) {
        script.push_back(WriteToSlot(4, 10 + static_cast<std::int32_t>(k), reads[k].first));
    }
    // The folder the game was started from, as a text.
    script.push_back(WriteToSlot(4, 5, 9900052));
    // A common event has no map event whose own variable "this event" could name.
    script.push_back(Set(1100000, 5));
    script.push_back(EndGame());
    WriteGame(script);
    MakeSmallScreenGame();
    ASSERT_EQ(Run(), 0) << errors;
    for (std::size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10 + static_cast<std::int32_t>(k))),
                  reads[k].second)
            << "system variable " << reads[k].first - 9000000;
    }
    EXPECT_EQ(SavedText("Save/SaveData04.sav", Own(5)), "Data/");
    EXPECT_NE(
        errors.find("マップEvのセルフ変数に格納しようとしましたが、呼出元マップEvがありませんでし"
                    "た => 1100000"),
        std::string::npos)
        << errors;
}

// What the script reads of a save's own system values and of the ones that last through a return
// to the title: the first pass saves into slot 4 and returns to the title; the second finds the
// save, reads whether slots 4 and 6 hold a whole save, and why the game went back to the title.
TEST_F(ScriptGameRunTest, SavesTellTheirOwnValuesAndTheReturnToTheTitleIsKept) {
    WriteGame({At(0, {221, Own(11), 4, Own(10)}), At(0, {111, 1, Own(11), 0, 0x12}),
               At(0, {401, 1}), At(1, {121, Own(10), 1, 0, 0}), At(1, {220, 0, 4}), At(1, {174}),
               At(0, {499}), At(0, {221, Own(12), 4, System(24)}),
               At(0, {221, Own(13), 6, System(24)}), WriteToSlot(5, 10, System(120)),
               WriteToSlot(5, 11, Own(12)), WriteToSlot(5, 12, Own(13)), EndGame()});
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_EQ(Saved("Save/SaveData05.sav", Own(10)), 2);  // the script's own return
    EXPECT_EQ(Saved("Save/SaveData05.sav", Own(11)), 1);  // a whole save in slot 4
    EXPECT_EQ(Saved("Save/SaveData05.sav", Own(12)), 0);  // none in slot 6
}

// The loops, conditions and sums of a common event, compiled when the game starts, give what the
// same list gives uncompiled (in test play a variable watch keeps every list in its source form).
TEST_F(ScriptGameRunTest, CompiledListsComputeWhatTheirSourceFormComputes) {
    const std::vector<Game_EventCommand> body = {
        Set(Own(10), 0),
        At(0, {179, 10}),  // ten times: own 10 += 3
        At(1, {121, Own(10), 3, 0, 0x100}),
        At(0, {498}),
        Set(Own(12), 0),
        At(0, {170}),  // until own 12 reaches 5
        At(1, {121, Own(12), 1, 0, 0x100}),
        At(1, {111, 1, Own(12), 5, 0x11}),
        At(1, {401, 1}),
        At(2, {171}),
        At(1, {499}),
        At(0, {498}),
        At(0, {179, 0}),  // a loop run no time
        At(1, {121, Own(17), 1, 0, 0x100}),
        At(0, {498}),
        At(0, {121, Own(13), 999999, 999999, 0x2000}),  // a product past the limit
        At(0, {121, Own(14), Own(13), 0, 0x100}),
        At(0, {121, Own(14), Own(13), 0, 0x100}),  // a sum past the limit
        At(0, {121, Own(18), 100, 0, 0}),
        At(0, {121, Own(18), Own(10), 7, 0x1400}),  // own 18 /= (own 10 - 7): 100 / 23
        At(0, {111, 1, Own(10), 30, 0x12}),         // own 10 = 30
        At(0, {401, 1}),
        Set(Own(15), 7, 1),
        At(0, {420, 0}),
        Set(Own(15), 9, 1),
        At(0, {499}),
        At(0, {103}),
        At(0, {103}),  // a run of comments
        Set(Own(16), 4),
        At(0, {220, 0, 4}),
        EndGame()};
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
        {Own(10), 30}, {Own(12), 5}, {Own(13), 2000000000}, {Own(14), 2000000000},
        {Own(15), 7},  {Own(16), 4}, {Own(17), 0},          {Own(18), 4}};
    // Compiled, then in test play with a variable watch that keeps the lists as they are.
    for (const bool watched : {false, true}) {
        std::vector<Game_EventCommand> script = body;
        if (watched) {
            script.insert(script.begin(), At(0, {106}, {"ValWatch:" + std::to_string(Own(10))}));
        }
        WriteGame(script);
        fs::remove_all(folder_ / "Save");
        ASSERT_EQ(Run(watched ? "Test_Of_Main" : ""), 0) << errors;
        for (const auto& [variable, value] : expected) {
            EXPECT_EQ(Saved("Save/SaveData04.sav", variable), value)
                << "own " << variable - Own(0) << (watched ? " in its source form" : " compiled");
        }
    }
}

// Codes the player has no command for are passed over wherever they stand, and a loop that
// spends the frame's budget is told and then goes on where it was until it ends by itself.
TEST_F(ScriptGameRunTest, UnknownCodesArePassedOverAndARunawayLoopGoesOnAfterItsReport) {
    std::vector<Game_EventCommand> script = {Set(Own(10), 1)};
    for (const std::int32_t code : {0, 50, 100, 103, 109, 200, 212, 999, 5000, -2, 2000000000})
        script.push_back(At(0, {code, Own(10), 7, 0, 0}));
    // Some twelve million steps: more than two frames' budgets.
    const std::vector<Game_EventCommand> loop = {Set(Own(12), 0),
                                                 At(0, {170}),
                                                 At(1, {121, Own(12), 1, 0, 0x100}),
                                                 At(1, {999}),
                                                 At(1, {111, 1, Own(12), 2000000, 0x12}),
                                                 At(1, {401, 1}),
                                                 At(2, {171}),
                                                 At(1, {499}),
                                                 At(0, {498}),
                                                 Set(Own(11), 2),
                                                 At(0, {220, 0, 4}),
                                                 EndGame()};
    script.insert(script.end(), loop.begin(), loop.end());
    WriteGame(script);
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 1);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(11)), 2);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(12)), 2000000);
    const std::string log = program_run::ReadText(folder_ / "Game_ErrorLog.txt");
    EXPECT_NE(log.find("無限ループ"), std::string::npos) << log;
}

// Jumps to labels in and out of loops, compiled (the label's loop changes worked out when the game
// starts) and in their source form (searched when the jump runs): out of an endless loop, into a
// counted loop's body, back before a loop; then a break outside every loop finds none left open.
TEST_F(ScriptGameRunTest, JumpsInAndOutOfLoopsLeaveTheLoopsOpenThatEnclose) {
    const auto Label = [](std::uint8_t indent, const char* name) {
        return At(indent, {212}, {name});
    };
    const auto Jump = [](std::uint8_t indent, const char* name) {
        return At(indent, {213}, {name});
    };
    const auto Add = [](std::int32_t own, std::uint8_t indent) {
        return At(indent, {121, Own(own), 1, 0, 0x100});
    };
    const auto When = [](std::int32_t own, std::int32_t value, std::uint8_t indent) {
        return At(indent, {111, 1, Own(own), value, 0x12});
    };
    const std::vector<Game_EventCommand> body = {
        At(0, {170}),  // until own 10 is 3, then out by a jump
        Add(10, 1),          When(10, 3, 1),     At(1, {401, 1}),    Jump(2, "out"),
        At(1, {499}),        At(0, {498}),       Label(0, "out"),    Set(Own(11), 1),
        Jump(0, "inside"),  // into a counted loop's body: its end leaves it at once
        At(0, {179, 5}),     Label(1, "inside"), Add(12, 1),         At(0, {498}),
        Label(0, "again"),  // back before an endless loop, until own 13 is 3
        Add(13, 0),          At(0, {170}),       When(13, 3, 1),     At(1, {401, 1}),
        At(2, {171}),        At(1, {499}),       Jump(1, "again"),   At(0, {498}),
        At(0, {171}),  // no loop is open: nothing to leave
        Set(Own(14), 1),     At(0, {179, 1}),    Set(Own(15), 1, 1), At(0, {498}),
        At(0, {180, -5}),     // a negative wait is none
        At(0, {173, -1, 0}),  // a common event cannot erase itself: said, and it goes on
        Set(Own(16), 1),     At(0, {220, 0, 4}), EndGame()};
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "source form" : "compiled");
        std::vector<Game_EventCommand> script = body;
        if (watched) {
            script.insert(script.begin(), At(0, {106}, {"ValWatch:" + std::to_string(Own(10))}));
        }
        WriteGame(script);
        fs::remove_all(folder_ / "Save");
        ASSERT_EQ(Run(watched ? "Test_Of_Main" : ""), 0) << errors;
        const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
            {Own(10), 3}, {Own(11), 1}, {Own(12), 1}, {Own(13), 3},
            {Own(14), 1}, {Own(15), 1}, {Own(16), 1}};
        for (const auto& [variable, value] : expected) {
            EXPECT_EQ(Saved("Save/SaveData04.sav", variable), value) << "own " << variable - Own(0);
        }
        EXPECT_NE(errors.find("コモンイベントを一時消去することはできません"), std::string::npos)
            << errors;
    }
}

// Both restart commands end the player and start it again on the same game: the first run notes
// in slot 4 that it ran and restarts, the second finds the note and ends the game.
TEST_F(ScriptGameRunTest, RestartCommandsStartThePlayerAgainOnTheSameGame) {
    for (const std::vector<std::int32_t>& restart :
         {std::vector<std::int32_t>{1001}, std::vector<std::int32_t>{10001, 14}}) {
        fs::remove_all(folder_ / "Save");
        fs::create_directories(folder_ / "Save");
        WriteGame({At(0, {221, Own(11), 4, Own(10)}), At(0, {111, 1, Own(11), 0, 0x12}),
                   At(0, {401, 1}), At(1, {222, 1, 4, Own(10)}), At(1, restart), At(0, {499}),
                   WriteToSlot(4, 12, 2), EndGame()});
        ASSERT_EQ(Run(), 0) << errors;
        // The first run wrote its note before it restarted.
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 1) << restart[0];
        // The player started again ends by itself once it has written its own.
        const auto secondRunWrote = [&] {
            Game_SaveData saved;
            return DecodeSave("Save/SaveData04.sav", saved) &&
                   saved.variables.GetValue(Own(12), &saved.variableDatabase) == 2;
        };
        ASSERT_TRUE(shell_test::WaitForWriteIn(folder_ / "Save", secondRunWrote)) << restart[0];
        WaitForTheGameToEnd();
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 1);
    }
}

// A value written into a save that cannot be written (its name taken by a folder, which stops
// root too) is not lost without a word at the return to the title: the player is told again when
// the title comes back and when the game ends, and the game after the title still reads the value
// the flush keeps waiting with (here it copies it into slot 5, which it can write).
TEST_F(ScriptGameRunTest, ASaveThatCannotBeWrittenAtTheReturnToTheTitleIsToldAndKept) {
    fs::create_directories(folder_ / "Save/SaveData04.sav");
    WriteGame({At(0, {221, Own(11), 5, Own(10)}), At(0, {111, 1, Own(11), 0, 0x12}),
               At(0, {401, 1}), At(1, {222, 7, 4, Own(10)}), At(1, {222, 1, 5, Own(10)}),
               At(1, {174}), At(0, {499}), At(0, {221, Own(12), 4, Own(10)}),
               At(0, {222, Own(12), 5, Own(11)}), EndGame()});
    ASSERT_EQ(Run(), 0) << errors;
    const std::string cannotSave =
        "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください";
    std::vector<std::size_t> told;
    for (std::size_t at = errors.find(cannotSave); at != std::string::npos;
         at = errors.find(cannotSave, at + 1))
        told.push_back(at);
    // When the value was written, when the title came back, when the game ended.
    ASSERT_EQ(told.size(), 3u) << errors;
    // Each names the save.
    for (std::size_t i = 0; i < told.size(); ++i) {
        const std::size_t end = i + 1 < told.size() ? told[i + 1] : errors.size();
        EXPECT_NE(errors.substr(told[i], end - told[i]).find("Save/SaveData04.sav"),
                  std::string::npos)
            << errors;
    }
    EXPECT_EQ(Saved("Save/SaveData05.sav", Own(10)), 1);
    EXPECT_EQ(Saved("Save/SaveData05.sav", Own(11)), 7);
    EXPECT_TRUE(fs::is_empty(folder_ / "Save/SaveData04.sav"));
}

// The width and height a JPEG file's frame header gives; 0, 0 when it has none.
std::pair<int, int> JpegSize(const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 2; i + 9 < b.size();) {
        if (b[i] != 0xFF) return {0, 0};
        const std::uint8_t marker = b[i + 1];
        const std::size_t length = (b[i + 2] << 8) | b[i + 3];
        if (marker >= 0xC0 && marker <= 0xC3) {
            return {(b[i + 7] << 8) | b[i + 8], (b[i + 5] << 8) | b[i + 6]};
        }
        i += 2 + length;
    }
    return {0, 0};
}

// The special system commands on the game folder: a folder made, the screen saved as a JPEG file
// of the window's size, a file copied, and the texts without their separators said.
TEST_F(ScriptGameRunTest, SpecialSystemCommandsWorkOnTheGameFolder) {
    WriteGame({At(0, {10001, 16}, {"Made"}), At(0, {10001, 17}, {"Made/Shot.jpg"}),
               At(0, {10001, 18}, {"Data/Map000.mps>>Made/Copy.mps"}),
               At(0, {10001, 18}, {"Data/Map000.mps"}), At(0, {10001, 20}, {"tile.png"}),
               At(0, {10001, 19}), EndGame()});
    MakeSmallScreenGame();
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_TRUE(fs::is_directory(folder_ / "Made"));
    // A 320 x 240 game shown at twice its size saves what the window shows.
    EXPECT_EQ(JpegSize(program_run::ReadBytes(folder_ / "Made/Shot.jpg")),
              (std::pair<int, int>{640, 480}));
    EXPECT_EQ(program_run::ReadBytes(folder_ / "Made/Copy.mps"),
              program_run::ReadBytes(Data("Map000.mps")));
    EXPECT_NE(errors.find("[Copy Error] Not found \">>\""), std::string::npos) << errors;
    EXPECT_NE(errors.find("[MapSetting Error] Not found \"=>\""), std::string::npos) << errors;
}

// A page of a map event that starts by itself, shown while its four conditions (condition byte,
// variable id, value) hold, running `commands`.
Game_EventPage AutomaticPage(std::vector<std::array<std::int32_t, 3>> conditions,
                             std::vector<Game_EventCommand> commands) {
    Game_EventPage page;
    page.condition.trigger = 1;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        page.condition.conditions[i] = static_cast<std::uint8_t>(conditions[i][0]);
        page.condition.variableIds[i] = conditions[i][1];
        page.condition.values[i] = conditions[i][2];
    }
    // The reader makes the last command the end of the list.
    commands.emplace_back();
    page.commands = std::move(commands);
    return page;
}

// The start conditions of map event pages as the running map selects them: the event's own
// variables named as "this event", the bit operator, an operator that never holds, and a first
// condition not in use that lets the page through whatever the others say.
TEST_F(ScriptGameRunTest, PageConditionsSelectTheRunningPage) {
    constexpr std::int32_t kThisSelf0 = 1100000;
    constexpr std::int32_t kThisSelf1 = 1100001;
    constexpr std::int32_t kUsed = 1;
    const Game_EventPage first =
        AutomaticPage({}, {At(0, {121, kThisSelf0, 1, 0, 0}), At(0, {121, kThisSelf1, 13, 0, 0})});
    // Self 0 == 1 and every bit of 5 set in self 1 (13).
    const Game_EventPage second =
        AutomaticPage({{kUsed | 2 << 4, kThisSelf0, 1}, {kUsed | 6 << 4, kThisSelf1, 5}},
                      {WriteToSlot(4, 10, 7), EndGame()});
    // Every bit of 6 is not set in 13; operator 7 never holds.
    const Game_EventPage bitsMissing =
        AutomaticPage({{kUsed | 6 << 4, kThisSelf1, 6}}, {WriteToSlot(4, 10, 98), EndGame()});
    const Game_EventPage never =
        AutomaticPage({{kUsed | 2 << 4, kThisSelf0, 1}, {kUsed | 7 << 4, kThisSelf1, 0}},
                      {WriteToSlot(4, 10, 99), EndGame()});
    // Not in use first: the false condition after it is not looked at.
    const Game_EventPage open = AutomaticPage({{0, kThisSelf0, 0}, {kUsed | 2 << 4, kThisSelf0, 5}},
                                              {WriteToSlot(4, 10, 33), EndGame()});
    struct Case {
        std::vector<Game_EventPage> pages;
        std::int32_t written;
    };
    for (const Case& c : {Case{{first, second, bitsMissing, never}, 7},
                          Case{{first, second, bitsMissing, never, open}, 33}}) {
        fs::remove_all(folder_ / "Save");
        shell_test::WriteSmallGame(folder_ / "Data", {}, 0x00);
        // The writer's map, with the event.
        const Game_MapData map = shell_test::StartMap({shell_test::EventAt(3, 5, 5, c.pages)});
        ASSERT_TRUE(gamedata::SaveBytes(Data("Map000.mps"), gamedata::WriteMapFile(map, {})));
        ASSERT_EQ(Run(), 0) << errors;
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), c.written) << c.pages.size() << " pages";
    }
}

// A variable a map event's own route writes makes the map look at the event's pages again, with
// no script running: the page it selects then starts.
TEST_F(ScriptGameRunTest, AVariableAnEventsOwnRouteWritesSelectsItsNextPage) {
    constexpr std::int32_t kThisSelf0 = 1100000;
    Game_EventPage walking;
    walking.movement.setting0 = 1;  // moves by its own route
    walking.movement.setting3 = 0;  // at once
    Game_MoveCommand write;
    write.code = 28;
    write.arguments = {kThisSelf0, 1};
    walking.movement.commands = MoveCommandList({write});
    const Game_EventPage next =
        AutomaticPage({{1 | 2 << 4, kThisSelf0, 1}}, {WriteToSlot(4, 10, 7), EndGame()});
    shell_test::WriteSmallGame(folder_ / "Data", {}, 0x00);
    const Game_MapData map = shell_test::StartMap({shell_test::EventAt(3, 5, 5, {walking, next})});
    ASSERT_TRUE(gamedata::SaveBytes(Data("Map000.mps"), gamedata::WriteMapFile(map, {})));
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 7);
}

// The variable ids of every kind, read and written by a script of the running game: what it reads
// is handed out through slot 4's save, with the variable database the writes grew.
TEST_F(ScriptGameRunTest, EveryKindOfVariableIdReadsAndWritesInTheRunningGame) {
    // A variable database whose type 0 holds two entries of a number and a text.
    Game_Database variables = gamedata::MakeSampleDatabase(kVariableDatabase, 1, 5);
    variables.types[0].fieldKinds = {kNumberFieldBase, kStringFieldBase};
    variables.types[0].entries.assign(2, Game_DatabaseEntry{{3}, {"x"}});
    const std::int32_t initial = variables.typeInfos.at(0).InitialValue(0);
    struct Read {
        std::int32_t id;
        std::int32_t value;
        const char* what;
    };
    const std::vector<Read> reads = {
        {1000123, 9, "own variable 3 of map 0's event 12, written"},
        {1000124, 0, "its slot 4, never written"},
        {-5, -5, "a negative literal"},
        {8000000, 0, "a random number from 0 to 0"},
        {1550000, 0, "an old common own variable, said"},
        {9180000, 1, "the player's x in tiles"},
        {9180003, 2, "the player's y in half tiles"},
        {9180006, 2, "direction 5 written to the player"},
        {9180030, 1, "the third follower's x in tiles, standing with the player"},
        {9180060, -1, "a sixth follower, beyond the party's five"},
        {9100500, 0, "a map event the map does not have"},
        {1100000500, 42, "a variable database cell past the type's entries, written"},
        {1100000600, initial, "one past it, read: the field's first value"},
        {1200000000, 0, "a database range that names nothing"},
        {9900001, 0, "a system string read as a number"},
        {1700000, 0, "an id between the ranges"},
        {15000005, 0, "a common own text slot read as a number"},
        {1300000000 + 7 * 1000000 + 1, 1, "the start position's x in the system database"},
    };
    std::vector<Game_EventCommand> script = {
        Set(1000123, 9),
        Set(9180006, 5),
        Set(1100000500, 42),
        Set(1200000000, 5),
        Set(1400000000, 5),
        Set(2000005, 1),
        Set(-3, 4),
        // The query command writes its figure (the map's width) straight into the store.
        At(0, {124, 15000005, 0x3000, 15, 0}),
        // A string variable read as a number gives -1, said: own 19 := 1 when it did.
        At(0, {111, 1, 3000000, -1, 0x12}),
        At(0, {401, 1}),
        Set(Own(19), 1, 1),
        At(0, {499}),
    };
    for (std::size_t k = 0; k < reads.size(); ++k) {
        script.push_back(Set(Own(20 + static_cast<std::int32_t>(k)), reads[k].id));
    }
    script.push_back(At(0, {220, 0, 4}));
    script.push_back(EndGame());
    WriteGame(script);
    ASSERT_TRUE(gamedata::SaveDatabaseFiles(Data("BasicData/CDataBase"), variables, {}));
    ASSERT_EQ(Run(), 0) << errors;
    Game_SaveData saved;
    ASSERT_TRUE(ReadSave("Save/SaveData04.sav", saved));
    EXPECT_EQ(saved.variables.GetValue(Own(19), &saved.variableDatabase), 1);
    for (std::size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(saved.variables.GetValue(Own(20 + static_cast<std::int32_t>(k)),
                                           &saved.variableDatabase),
                  reads[k].value)
            << reads[k].what << " (" << reads[k].id << ")";
    }
    // Writes grow the variable database's type to the entry written, reads to the entry read.
    EXPECT_EQ(saved.variableDatabase.DataCount(0), 7);
    for (const char* said : {
             "格納先 1200000000 代入値 5  変数処理:エラー、代入できません",
             "格納先 1400000000 代入値 5  変数処理:エラー、代入できません",
             "整数をコモンセルフの文字列域に代入しようとしました",
             "通常変数のサイズを6個に増やしてください",
             "読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません",
             "「変数」呼び出し時の呼び出しIDが不適切です => ID 3000000",
         }) {
        EXPECT_NE(errors.find(said), std::string::npos) << said << "\n" << errors;
    }
}

// The database commands run by the game, compiled and in their source form (in test play a
// variable watch keeps every list as written): writes and reads with their operators, the database
// a write names, counts, names, entries inserted and removed, and CSV files in the game folder.
TEST_F(ScriptGameRunTest, DatabaseCommandsWorkOnTheRunningGamesDatabases) {
    // 250: type, data, field, settings (source | operator << 4 | database << 8 | mode << 12),
    // value.
    const auto Database = [](std::int32_t type, std::int32_t data, std::int32_t field,
                             std::int32_t settings, std::int32_t value,
                             std::vector<std::string> texts = {}) {
        return At(0, {250, type, data, field, settings, value}, std::move(texts));
    };
    constexpr std::int32_t kRead = 0x1000, kUser = 0x200, kSystem = 0x100;
    std::vector<Game_EventCommand> body = {
        Database(0, 1, 0, 0, 17),                      // variable 0/1/0 := 17
        Database(0, 1, 0, kRead, Own(30)),             // own 30 := 17
        Database(0, 0, 0, 0x10, 4),                    // 0/0/0 += 4: 3 + 4
        Database(0, 0, 0, kRead, Own(31)),             // own 31 := 7
        Database(0, 0, 0, 0x50, 0),                    // 0/0/0 %= 0
        Database(0, 0, 0, kRead, Own(32)),             // own 32 := 0, compiled 1
        Database(0, 0, 0, kUser, 55),                  // the user database named
        Database(0, 0, 0, kRead, Own(33)),             // variable 0/0/0
        Database(0, 0, 0, kRead | kUser, Own(34)),     // user 0/0/0
        Database(1, -1, 0, kRead | kSystem, Own(35)),  // the music list's own entries
        Database(0, -3, -3, kRead, Own(36)),           // a type's name into a number: said
        At(0, {252, 0, 1, 0, 0, 3}),                   // three entries inserted at 1
        Database(0, -1, 0, kRead, Own(37)),            // 5 entries
        At(0, {252, 0, 3, 0, 0x1000, 10}),             // ten removed at 3: the two there are
        Database(0, -1, 0, kRead, Own(38)),            // 3 entries
        Database(0, 0, 1, 2, 0, {"hello"}),            // variable 0/0/1 := "hello"
        Database(0, 0, 1, 0x12, 0, {" there"}),        // appended
        At(0, {251, 0, 0, 0, 0x1000, 100}, {"Out/db.csv"}),
        At(0, {251, 0, 0, 0, 0x1000, 1}, {"../escape.csv"}),
        At(0, {220, 0, 4}),
        EndGame()};
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "source form" : "compiled");
        std::vector<Game_EventCommand> script = body;
        if (watched) {
            script.insert(script.begin(), At(0, {106}, {"ValWatch:" + std::to_string(Own(30))}));
        }
        // One piece of music of its own in the system database's list, which the player gives
        // ten spare entries.
        shell_test::WriteSmallGame(folder_ / "Data", script, 0x21, 1, 0, "Music.ogg");
        Game_Database variables = gamedata::MakeSampleDatabase(kVariableDatabase, 1, 5);
        variables.types[0].fieldKinds = {kNumberFieldBase, kStringFieldBase};
        variables.types[0].entries.assign(2, Game_DatabaseEntry{{3}, {"x"}});
        ASSERT_TRUE(gamedata::SaveDatabaseFiles(Data("BasicData/CDataBase"), variables, {}));
        Game_Database user = gamedata::MakeSampleDatabase(kUserDatabase, 1, 4);
        user.types[0].fieldKinds = {kNumberFieldBase};
        user.types[0].entries.assign(1, Game_DatabaseEntry{{100}, {}});
        ASSERT_TRUE(gamedata::SaveDatabaseFiles(Data("BasicData/DataBase"), user, {}));
        fs::remove_all(folder_ / "Save");
        fs::remove_all(folder_ / "Out");
        ASSERT_EQ(Run(watched ? "Test_Of_Main" : ""), 0) << errors;
        const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
            {Own(30), 17},
            {Own(31), 7},
            // A remainder by 0: the source form divides by 1, the compiled form gives 1.
            {Own(32), watched ? 0 : 1},
            // The source form writes the variable database whatever the command names; the
            // compiled form writes the database named.
            {Own(33), watched ? 55 : 1},
            {Own(34), watched ? 100 : 55},
            {Own(35), 1},
            {Own(36), 0},
            {Own(37), 5},
            {Own(38), 3}};
        for (const auto& [variable, value] : expected) {
            EXPECT_EQ(Saved("Save/SaveData04.sav", variable), value) << "own " << variable - Own(0);
        }
        EXPECT_EQ(SavedText("Save/SaveData04.sav", 1100000001), "hello there");
        EXPECT_NE(errors.find("DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました "
                              "(タイプ名を15000036に)"),
                  std::string::npos)
            << errors;
        // Three entries exported below the game folder, none outside it.
        const std::string csv = program_run::ReadText(folder_ / "Out/db.csv");
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
        EXPECT_NE(csv.find("hello there"), std::string::npos) << csv;
        EXPECT_FALSE(fs::exists(folder_.parent_path() / "escape.csv"));
        EXPECT_NE(errors.find("エラー：ゲームフォルダ外部にはファイル出力/読込はできません"),
                  std::string::npos)
            << errors;
    }
}

// The variable query command on the running map: figures of the map and the running script,
// who stands where, the properties of a map event and of the player, and its operators.
TEST_F(ScriptGameRunTest, TheQueryCommandReadsTheRunningMap) {
    constexpr std::int32_t kCharacter = 0x1000, kPosition = 0x2000, kFigure = 0x3000;
    constexpr std::int32_t kHalfTiles = 0x20, kIndirect = 0x10, kSixDigits = 0x1;
    const auto Query = [](std::int32_t target, std::int32_t settings, std::int32_t a,
                          std::int32_t b = 0) {
        return At(0, {124, target, settings, a, b});
    };
    const auto Operator = [](std::int32_t op) { return op << 8; };
    const auto Position = [](std::int32_t query) { return kPosition | query << 16; };
    struct Read {
        Game_EventCommand command;
        std::int32_t own;
        std::int32_t value;
        const char* what;
    };
    const std::vector<Read> reads = {
        {Query(Own(40), kFigure, 15), 40, 20, "the map's width"},
        {Query(Own(41), kFigure, 16), 41, 15, "the map's height"},
        {Query(Own(42), kFigure, 26), 42, 1, "the map's events"},
        {Query(Own(43), kFigure, 17), 43, 0, "the script's common event"},
        {Query(Own(44), kFigure, 14), 44, -1, "the script's map event: none"},
        {Query(Own(45), Position(1), 5, 5), 45, 3, "the event standing on tile (5, 5)"},
        {Query(Own(46), Position(1) | kHalfTiles, 10, 10), 46, 3, "on half tile (10, 10)"},
        {Query(Own(47), Position(1), 6, 5), 47, -1, "nobody on tile (6, 5)"},
        {Query(Own(48), kCharacter, 3, 10), 48, 3, "event 3's id"},
        {Query(Own(49), kCharacter, 3, 0), 49, 5, "event 3's x in tiles"},
        {Query(Own(50), kCharacter, 99, 0), 50, -1, "an event the map does not have"},
        {Query(Own(51), kCharacter, -2, 1), 51, 1, "the player's y in tiles"},
        {Query(Own(52), kFigure | Operator(2), 15), 52, -10, "10 minus the width"},
        {Query(Own(53), kFigure | Operator(8), 14), 53, 1, "the absolute value of -1"},
        {Query(Own(54), kFigure | kIndirect, 15), 55, 20, "into the variable own 54 names"},
        {Query(Own(56), kFigure | Operator(3) | kSixDigits, 15), 56, 999999, "six digits"},
        {Query(Own(57), kFigure | Operator(9), 15), 57, 5, "an operator that writes nothing"},
        {Query(Own(58), 0x5000, 15), 58, 5, "a source kind that reads nothing"},
    };
    // Own 54 := 150000 x 100 + 55, the id of own 55.
    std::vector<Game_EventCommand> script = {Set(Own(52), 10),
                                             At(0, {121, Own(54), 150000, 100, 0x2000}),
                                             At(0, {121, Own(54), 55, 0, 0x100}),
                                             Set(Own(56), 999999),
                                             Set(Own(57), 5),
                                             Set(Own(58), 5)};
    for (const Read& r : reads) script.push_back(r.command);
    script.push_back(At(0, {220, 0, 4}));
    script.push_back(EndGame());
    shell_test::WriteSmallGame(folder_ / "Data", script);
    Game_EventPage page;
    page.commands.emplace_back();
    const Game_MapData map = shell_test::StartMap({shell_test::EventAt(3, 5, 5, {page})});
    ASSERT_TRUE(gamedata::SaveBytes(Data("Map000.mps"), gamedata::WriteMapFile(map, {})));
    ASSERT_EQ(Run(), 0) << errors;
    Game_SaveData saved;
    ASSERT_TRUE(ReadSave("Save/SaveData04.sav", saved));
    for (const Read& r : reads) {
        EXPECT_EQ(saved.variables.GetValue(Own(r.own), &saved.variableDatabase), r.value) << r.what;
    }
}

// The map's tile questions answered to the query command: tags, flags and whether a character
// may stand there, on a map whose tiles wrap round when asked from outside it.
TEST_F(ScriptGameRunTest, TheMapAnswersItsTileQuestions) {
    constexpr std::int32_t kHalfTiles = 0x20;
    const auto Ask = [](std::int32_t own, std::int32_t query, std::int32_t x, std::int32_t y,
                        std::int32_t half = 0) {
        return At(0, {124, Own(own), 0x2000 | query << 16 | half, x, y});
    };
    struct Read {
        Game_EventCommand command;
        std::int32_t own;
        std::int32_t value;
        const char* what;
    };
    const std::vector<Read> reads = {
        {Ask(40, 8, -1, 0), 40, 7, "layer 0's tag left of the map: the last column's"},
        {Ask(41, 0, 19, 0), 41, 7, "the tag under a footprint on the last column"},
        {Ask(42, 2, 19, 0), 42, 1, "standing on a blocked tile"},
        {Ask(43, 2, 18, 0), 43, 0, "standing beside it"},
        {Ask(44, 2, 38, 0, kHalfTiles), 44, 1, "standing on its half tile"},
        {Ask(45, 2, 6, 6, kHalfTiles), 45, 0, "standing under an overhead tile"},
        {Ask(46, 17, 19, 0), 46, 0, "layer 0's flags of the blocked tile: none listed"},
        {Ask(47, 18, 3, 3), 47, 1 | 16, "layer 1's flags: overhead and counter"},
        {Ask(48, 10, 3, 3), 48, 0, "layer 2's tag: an empty tile"},
        {Ask(49, 9, 3, 3), 49, 3, "layer 1's tag"},
        {Ask(50, 2, 20, 0), 50, 1, "standing off a map that does not loop"},
    };
    std::vector<Game_EventCommand> script;
    for (const Read& r : reads) script.push_back(r.command);
    script.push_back(At(0, {220, 0, 4}));
    script.push_back(EndGame());
    WriteGame(script);
    // Chip 1 (tile index 33): blocked on all four edges, tag 7; chip 2 (index 34): drawn above
    // the characters and a counter, tag 3; every other tile passable, without a tag.
    Game_TileSetList tileSets;
    tileSets.tileSets = {gamedata::MakeSampleTileSet(8, 1)};
    Game_TileSet& tiles = tileSets.tileSets[0];
    std::fill(tiles.chipFlags.begin(), tiles.chipFlags.end(), 0);
    std::fill(tiles.chipTags.begin(), tiles.chipTags.end(), 0);
    tiles.chipFlags[33] = 0xF;
    tiles.chipTags[33] = 7;
    tiles.chipFlags[34] = 0x10 | 0x80;
    tiles.chipTags[34] = 3;
    ASSERT_TRUE(gamedata::SaveBytes(Data("BasicData/TileSetData.dat"),
                                    gamedata::WriteTileSetData(tileSets, 4, {})));
    Game_MapData map = shell_test::StartMap();
    map.Tile(0, 19, 0) = 1;
    map.Tile(1, 3, 3) = 2;
    ASSERT_TRUE(gamedata::SaveBytes(Data("Map000.mps"), gamedata::WriteMapFile(map, {})));
    ASSERT_EQ(Run(), 0) << errors;
    Game_SaveData saved;
    ASSERT_TRUE(ReadSave("Save/SaveData04.sav", saved));
    for (const Read& r : reads) {
        EXPECT_EQ(saved.variables.GetValue(Own(r.own), &saved.variableDatabase), r.value) << r.what;
    }
}

// Move routes given by a script in the running game: every kind of route command at its effect
// on the character (position, direction and settings as its save part keeps them), variables
// named relative to the moved event, and the refusals a route's variables meet; the script waits
// for the routes (the route's wait bit, then the wait for all routes) before it saves.
TEST_F(ScriptGameRunTest, MoveRoutesMoveAndSetTheirCharactersInTheRunningGame) {
    constexpr std::uint8_t kSkipAndWait = 2 | 4;
    constexpr std::int32_t kThisSelf3 = 1100003, kCommonSelf3 = 1600003;
    const auto Command = [](std::uint8_t code, std::vector<std::int32_t> arguments = {}) {
        Game_MoveCommand c;
        c.code = code;
        for (std::int32_t a : arguments) c.arguments.push_back(a);
        return c;
    };
    const auto Route = [](std::int32_t who, std::uint8_t options,
                          std::vector<Game_MoveCommand> commands) {
        Game_EventCommand c = At(0, {201, who});
        Game_MoveRoute route;
        route.routeOptions = options;
        route.commands = MoveCommandList(std::move(commands));
        c.moveRoute = route;
        return c;
    };
    // Self variable 3 of map event `id`.
    const auto Self3 = [](std::int32_t id) { return 1000000 + 10 * id + 3; };
    struct Case {
        const char* what;
        std::vector<Game_MoveCommand> route;
        // Checks the moved event, standing first on half tile (x0, y0), against its saved state.
        std::function<void(const Game_Character&, std::int32_t x0, std::int32_t y0, Game_SaveData&)>
            check;
    };
    const std::vector<Case> cases = {
        {"whole-tile steps, then a turn",
         {Command(49), Command(2), Command(2), Command(0), Command(9)},
         [](const Game_Character& e, std::int32_t x0, std::int32_t y0, Game_SaveData&) {
             EXPECT_EQ(e.x, x0 + 4);
             EXPECT_EQ(e.y, y0 + 2);
             EXPECT_EQ(e.direction, 4);
             EXPECT_EQ(e.stepLength, 2);
         }},
        {"half-tile steps",
         {Command(48), Command(1), Command(3)},
         [](const Game_Character& e, std::int32_t x0, std::int32_t y0, Game_SaveData&) {
             EXPECT_EQ(e.x, x0 - 1);
             EXPECT_EQ(e.y, y0 - 1);
             EXPECT_EQ(e.direction, 8);
             EXPECT_EQ(e.stepLength, 1);
         }},
        {"settings",
         {Command(29, {5}), Command(30, {4}), Command(31, {2}), Command(32), Command(35),
          Command(36), Command(38), Command(40), Command(45, {300}), Command(58, {-7}),
          Command(56)},
         [](const Game_Character& e, std::int32_t, std::int32_t, Game_SaveData&) {
             EXPECT_EQ(e.moveSpeed, 5);
             EXPECT_EQ(e.moveFrequency, 4);
             EXPECT_EQ(e.animationSpeed, 2);
             EXPECT_EQ(e.animateWhileStopped, 1);
             EXPECT_EQ(e.animateWhileMoving, 0);
             EXPECT_EQ(e.fixedDirection, 1);
             EXPECT_EQ(e.passThrough, 1);
             EXPECT_EQ(e.topPriority, 1);
             EXPECT_EQ(e.opacity, 255);
             EXPECT_EQ(e.drawYOffset, -7);
             EXPECT_EQ(e.standingPattern, 3);
         }},
        {"settings undone, a zero wait, the lowest opacity and a common self variable refused",
         {Command(32), Command(33), Command(34), Command(36), Command(37), Command(38), Command(39),
          Command(40), Command(41), Command(47, {0}), Command(45, {-5}),
          Command(28, {kCommonSelf3, 5}), Command(11)},
         [](const Game_Character& e, std::int32_t, std::int32_t, Game_SaveData&) {
             EXPECT_EQ(e.animateWhileStopped, 0);
             EXPECT_EQ(e.animateWhileMoving, 1);
             EXPECT_EQ(e.fixedDirection, 0);
             EXPECT_EQ(e.passThrough, 0);
             EXPECT_EQ(e.topPriority, 0);
             EXPECT_EQ(e.opacity, 0);
             EXPECT_EQ(e.direction, 8);
         }},
        // The script set the event's self variable 3 to 40 before the route: the opacity reads
        // it when the route is given, the sum when the command runs.
        {"this event's self variables",
         {Command(28, {kThisSelf3, 77}), Command(55, {kThisSelf3, 5}), Command(45, {kThisSelf3})},
         [Self3](const Game_Character& e, std::int32_t, std::int32_t, Game_SaveData& s) {
             s.variables.mapOverride = 0;
             EXPECT_EQ(s.variables.GetValue(Self3(e.id), &s.variableDatabase), 82);
             EXPECT_EQ(e.opacity, 40);
         }},
        {"a jump of one whole step",
         {Command(49), Command(21, {1, 0})},
         [](const Game_Character& e, std::int32_t x0, std::int32_t y0, Game_SaveData&) {
             EXPECT_EQ(e.x, x0 + 2);
             EXPECT_EQ(e.y, y0);
             EXPECT_FALSE(e.IsJumping());
         }},
        {"a step toward a tile",
         {Command(49), Command(54, {-1, -1})},
         [](const Game_Character& e, std::int32_t x0, std::int32_t y0, Game_SaveData&) {
             EXPECT_EQ(e.x, x0);
             EXPECT_EQ(e.y, y0 - 2);
             EXPECT_EQ(e.direction, 8);
         }},
    };
    std::vector<Game_EventData> events;
    std::vector<Game_EventCommand> script;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::int32_t id = static_cast<std::int32_t>(k) + 1;
        const std::int32_t x = 3 + 4 * static_cast<std::int32_t>(k % 4);
        const std::int32_t y = 3 + 4 * static_cast<std::int32_t>(k / 4);
        events.push_back(shell_test::EventAt(id, x, y, {Game_EventPage{}}));
        script.push_back(Set(Self3(id), 40));
        std::vector<Game_MoveCommand> route = cases[k].route;
        // A step toward a tile aims at the tile three above the event's own.
        for (Game_MoveCommand& c : route)
            if (c.code == 54) c.arguments = {x, y - 3};
        script.push_back(Route(id, kSkipAndWait, route));
    }
    // The player (on tile (1, 1)) steps up and is refused this event's self variable.
    script.push_back(Route(-2, 2, {Command(49), Command(3), Command(28, {kThisSelf3, 5})}));
    script.push_back(At(0, {202}));
    script.push_back(At(0, {220, 0, 4}));
    script.push_back(EndGame());
    WriteGame(script);
    ASSERT_TRUE(gamedata::SaveBytes(Data("Map000.mps"),
                                    gamedata::WriteMapFile(shell_test::StartMap(events), {})));
    ASSERT_EQ(Run(), 0) << errors;
    Game_SaveData saved;
    ASSERT_TRUE(ReadSave("Save/SaveData04.sav", saved));
    ASSERT_EQ(saved.mapState.events.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        const Game_Character& e = saved.mapState.events[k];
        EXPECT_EQ(e.routeRunning, 0);
        cases[k].check(e, 2 * (3 + 4 * static_cast<std::int32_t>(k % 4)),
                       2 * (3 + 4 * static_cast<std::int32_t>(k / 4)), saved);
    }
    const Game_Player& player = saved.playerPart.player;
    EXPECT_EQ(player.y, 0);
    EXPECT_EQ(player.direction, 8);
    const std::string log = program_run::ReadText(folder_ / "Game_ErrorLog.txt");
    EXPECT_NE(log.find("[動作指定]主人公あるいは仲間に対してはセルフ変数を利用できません。"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[動作指定]ではコモンセルフ変数を利用できません。"), std::string::npos)
        << log;
}

// A page condition that reads past the user database is said by the database, naming the cell;
// the script that runs next did not read it and is not blamed for it. A script's own read past
// the database is still said with the line that made it.
TEST_F(ScriptGameRunTest, ADatabaseReadOutsideTheScriptsIsNotBlamedOnThem) {
    constexpr std::int32_t kMissingUserCell = 1002009900;  // type 2, entry 99, field 0
    constexpr std::int32_t kUsed = 1;
    const std::string blamed = "DBの存在しない部分を読みに行こうとしました";
    struct Case {
        bool scriptReadsPast;
        std::string report;  // the interpreter's report, "" for none
    };
    for (const Case& c : {Case{false, ""}, Case{true, "Ev-1 Common0 Line1 " + blamed}}) {
        fs::remove_all(folder_ / "Save");
        // The wait lets the map refresh its pages after the script ran a line.
        std::vector<Game_EventCommand> script = {Set(Own(10), 7)};
        if (c.scriptReadsPast) script.push_back(Set(Own(11), kMissingUserCell));
        script.push_back(At(0, {180, 2}));
        script.push_back(At(0, {220, 0, 4}));
        script.push_back(EndGame());
        shell_test::WriteSmallGame(folder_ / "Data", script);
        // Shown while the missing cell equals 12345: never, but every refresh reads it.
        const Game_MapData map = shell_test::StartMap({shell_test::EventAt(
            0, 5, 5, {AutomaticPage({{kUsed | 2 << 4, kMissingUserCell, 12345}}, {})})});
        ASSERT_TRUE(gamedata::SaveBytes(Data("Map000.mps"), gamedata::WriteMapFile(map, {})));
        ASSERT_EQ(Run(), 0) << errors;
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 7);
        // Said where no script runs: the refresh between frames reads the page conditions.
        const std::string said = "タイプ 2 に存在しないデータ番号 99 を読みに行っています\n";
        std::size_t reports = 0;
        for (std::size_t at = errors.find(said); at != std::string::npos;
             at = errors.find(said, at + 1)) {
            ++reports;
            const std::size_t place = at + said.size();
            const std::string location = errors.substr(place, errors.find('\n', place) - place);
            if (c.scriptReadsPast && location.find("行 1 】") != std::string::npos) continue;
            EXPECT_EQ(location, "処理地点:【行 0 】") << errors;
        }
        EXPECT_GE(reports, c.scriptReadsPast ? 3u : 2u) << errors;
        if (c.report.empty()) {
            EXPECT_EQ(errors.find(blamed), std::string::npos) << errors;
        } else {
            EXPECT_NE(errors.find(c.report), std::string::npos) << errors;
            EXPECT_EQ(errors.find("Line0 " + blamed), std::string::npos) << errors;
        }
    }
}

// A ".common" file of a version the player does not know, inserted by a script, is said to the
// player, and the script goes on.
TEST_F(ScriptGameRunTest, AnUnknownCommonFileVersionIsSaidAndTheScriptGoesOn) {
    WriteGame({At(0, {300, 0}, {"Other.common"}), WriteToSlot(4, 10, 7), EndGame()});
    Game_CommonEventList inserted;
    inserted.events.resize(1);
    inserted.events[0].commands.List() = {At(0, {121, Own(11), 5, 0, 0}), Game_EventCommand{}};
    std::vector<std::uint8_t> bytes = gamedata::WriteCommonFile(inserted, {}, {});
    bytes[3] ^= 0x10;  // the magic's version
    ASSERT_TRUE(gamedata::SaveBytes((folder_ / "Other.common").string(), bytes));
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_NE(errors.find("コモンイベントファイルの読み込みに失敗しました"), std::string::npos)
        << errors;
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 7);
}

// A tileset file of a version the player does not know is said to the player, left as it is, and
// the game plays on.
TEST_F(ScriptGameRunTest, AnUnknownTilesetVersionIsSaidAndTheGamePlaysOn) {
    WriteGame({WriteToSlot(4, 10, 7), EndGame()});
    Game_TileSetList tileSets;
    tileSets.tileSets = {gamedata::MakeSampleTileSet(8, 1)};
    gamedata::DataFileOptions newer;
    newer.versionByte = 0xD3;
    const std::vector<std::uint8_t> bytes = gamedata::WriteTileSetData(tileSets, 4, newer);
    ASSERT_TRUE(gamedata::SaveBytes(Data("BasicData/TileSetData.dat"), bytes));
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_NE(errors.find("タイルセットデータの読み込みに失敗しました"), std::string::npos)
        << errors;
    EXPECT_EQ(program_run::ReadBytes(Data("BasicData/TileSetData.dat")), bytes);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 7);
}

// A tileset file cut short or damaged anywhere is said to the player and moved aside whole, and
// the game stops before it plays with tiles it does not have; one whose closing byte is wrong is
// said, kept, and the game plays on without its tilesets.
TEST_F(ScriptGameRunTest, ADamagedTilesetFileIsSaidAndKept) {
    Game_TileSetList tileSets;
    tileSets.tileSets = {gamedata::MakeSampleTileSet(8, 1), gamedata::MakeSampleTileSet(16, 2)};
    const std::vector<std::uint8_t> whole = gamedata::WriteTileSetData(tileSets, 4, {});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool damaged;
    };
    std::vector<Case> cases = {{"empty", {}, true},
                               {"the header only", {whole.begin(), whole.begin() + 10}, true}};
    for (const std::size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
        cases.push_back(
            {"cut short", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)}, true});
    }
    std::vector<std::uint8_t> closing = whole;
    closing.back() = 0xD2;
    cases.push_back({"a wrong closing byte", closing, false});
    const std::string file = Data("BasicData/TileSetData.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_ / "Save");
        fs::remove(file + ".broken");
        WriteGame({WriteToSlot(4, 10, 7), EndGame()});
        ASSERT_TRUE(gamedata::SaveBytes(file, c.bytes));
        if (c.damaged) {
            EXPECT_EQ(Run(), 1) << errors;
            EXPECT_NE(errors.find("ファイル Data/BasicData/TileSetData.dat "
                                  "が改竄されたか、破損している可能性があります。"),
                      std::string::npos)
                << errors;
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(program_run::ReadBytes(file + ".broken"), c.bytes);
            EXPECT_FALSE(fs::exists(folder_ / "Save/SaveData04.sav"));
        } else {
            ASSERT_EQ(Run(), 0) << errors;
            EXPECT_NE(errors.find("タイルセットデータの読み込みに失敗しました"), std::string::npos)
                << errors;
            EXPECT_EQ(program_run::ReadBytes(file), c.bytes);
            EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 7);
        }
    }
}

// What the player's read of a save into the running game finds is said to the player: a first run
// saves slot 4 on its map, the map is then edited, and a second run loads slot 4 and ends.
TEST_F(ScriptGameRunTest, WhatALoadFindsInTheEditedGameReachesThePlayer) {
    const auto WriteMap = [&](std::size_t events, std::int32_t tileSet) {
        Game_EventPage page;
        page.commands.emplace_back();
        std::vector<Game_EventData> placed;
        for (std::size_t i = 0; i < events; ++i) {
            const auto id = static_cast<std::int32_t>(i);
            placed.push_back(shell_test::EventAt(id, 5 + id, 5, {page}));
        }
        const Game_MapData map = shell_test::StartMap(std::move(placed), tileSet);
        ASSERT_TRUE(gamedata::SaveBytes(Data("Map000.mps"), gamedata::WriteMapFile(map, {})));
    };
    struct Case {
        std::size_t eventsAfterEdit;
        std::int32_t tileSetAfterEdit;
        std::string said;
        std::size_t timesSaid;  // the start of the second run reads the edited map too
    };
    const std::vector<Case> cases = {
        {1, 0,
         "【警告】エディットにより、これから表示しようとしているマップのイベント数が、セーブ時より"
         "少なくなっています！\n安全のため、この後、マップを再移動するなどして、マップの再読み込み"
         "を行ってください。\nこのままイベントを起動させると、IDズレや強制終了エラーが発生する可"
         "能性があります\n",
         1},
        {2, 7, "エラー：マップのタイルセット番号が存在しません", 2},
    };
    // A game not loaded from a save (system 24) saves into slot 4 and ends when slot 4 holds no
    // save, and loads it when it does; the loaded game ends.
    WriteGame({Set(Own(12), System(24)), At(0, {111, 1, Own(12), 0, 0x12}), At(0, {401, 1}),
               At(1, {221, Own(11), 4, Own(10)}), At(1, {111, 1, Own(11), 0, 0x12}),
               At(1, {401, 1}), At(2, {121, Own(10), 1, 0, 0}), At(2, {220, 0, 4}), At(2, {175}),
               At(1, {499}), At(1, {220, 1, 4}), At(0, {499}), EndGame()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        fs::remove_all(folder_ / "Save");
        WriteMap(2, 0);
        ASSERT_EQ(Run(), 0) << errors;
        ASSERT_EQ(Saved("Save/SaveData04.sav", Own(10)), 1);
        WriteMap(c.eventsAfterEdit, c.tileSetAfterEdit);
        ASSERT_EQ(Run(), 0) << errors;
        std::size_t times = 0;
        for (std::size_t at = errors.find(c.said); at != std::string::npos;
             at = errors.find(c.said, at + 1))
            ++times;
        EXPECT_EQ(times, c.timesSaid) << errors;
    }
}

// The string operation command run by the game: each case sets own text 5 to its prefix, runs one
// operation on it and hands the result out through its own save slot (own text 5, and own text 6,
// which the take operations give the rest to). Files are written and read in the game folder.
TEST_F(ScriptGameRunTest, StringOperationsGiveTheirTextsInTheRunningGame) {
    struct Case {
        const char* prefix;
        std::int32_t flags;  // source kind and operation
        std::vector<std::string> texts;
        const char* result;
        const char* rest;  // own text 6 afterwards (it starts as "a\nb\nc")
    };
    const std::int32_t fromOwn6 = 1;  // source kind 1: own text 6
    const std::vector<Case> cases = {
        {"ab", 0x000, {"cd"}, "cd", "a\nb\nc"},
        {"ab", 0x100, {"cd"}, "abcd", "a\nb\nc"},
        {"ab", 0xF00, {"cd"}, "abcd", "a\nb\nc"},
        {"", 0x200 | fromOwn6, {}, "a", "a\nb\nc"},
        {"", 0x300 | fromOwn6, {}, "a", "b\nc"},
        {"", 0x300, {"one line"}, "one line", "a\nb\nc"},
        {"", 0x400 | fromOwn6, {}, "a", "\nb\nc"},
        {"", 0x400, {"日本"}, "日", "a\nb\nc"},
        {"", 0x40100, {"日本語"}, "語", "a\nb\nc"},
        {"", 0x40100 | fromOwn6, {}, "c", "a\nb\n"},
        {"x", 0x400, {""}, "", "a\nb\nc"},
        {"a-b-c", 0x800, {"-"}, "abc", "a\nb\nc"},
        {"abc", 0x800, {""}, "abc", "a\nb\nc"},
        {"aaa", 0x900, {"a", "aa"}, "aaaaaa", "a\nb\nc"},
        {"key=value", 0xA00, {"="}, "key", "a\nb\nc"},
        {"key=value", 0xB00, {"="}, "value", "a\nb\nc"},
        {"key=value", 0xA00, {"#"}, "<<NotFound>>", "a\nb\nc"},
        {"key=value", 0xB00, {""}, "<<NotFound>>", "a\nb\nc"},
        {"", 0x500, {"<<GET_FILE_EXIST>>out/t.txt"}, "1", "a\nb\nc"},
        {"", 0x500, {"<<GET_FILE_EXIST>>out/none.txt"}, "0", "a\nb\nc"},
        {"", 0x500, {"out/t.txt"}, "line1\nline2", "a\nb\nc"},
        {"", 0x500, {"out/none.txt"}, "<NoFile>", "a\nb\nc"},
        {"", 0xE00, {"out/t.txt"}, "77u/bGluZTENCmxpbmUy", "a\nb\nc"},
        {"", 0x700, {"out"}, "t.txt", "a\nb\nc"},
        {"kept", 0x700, {"out/none"}, "kept", "a\nb\nc"},
        {"", 0x500, {"<<GET_STRING_WIDTH_COUNT>>aあ"}, "3", "a\nb\nc"},
        {"", 0x500, {"<<GET_TILE_FILENAME>>32"}, "<<NotFound>>", "a\nb\nc"},
        {"", 0x500, {"<<GET_MAPEVENT_NAME_FROM_ID>>7"}, "<<NotFound>>", "a\nb\nc"},
    };
    // out/t.txt is written twice with the signature asked for: it holds one.
    std::vector<Game_EventCommand> script;
    for (int twice = 0; twice < 2; ++twice) {
        script.push_back(At(0, {122, Own(5), 0x000, 0}, {"line1\nline2"}));
        script.push_back(At(0, {122, Own(5), 0x600, 0, 1}, {"out/t.txt"}));
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const auto slot = static_cast<std::int32_t>(10 + k);
        script.push_back(At(0, {122, Own(5), 0x000, 0}, {c.prefix}));
        script.push_back(At(0, {122, Own(6), 0x000, 0}, {"a\nb\nc"}));
        std::vector<std::int32_t> arguments = {122, Own(5), c.flags, Own(6)};
        script.push_back(At(0, arguments, c.texts));
        script.push_back(WriteToSlot(slot, 5, Own(5)));
        script.push_back(WriteToSlot(slot, 6, Own(6)));
    }
    // An integer target takes the leading digits of the text, 0 without any.
    script.push_back(At(0, {122, Own(10), 0x000, 0}, {"12abc"}));
    script.push_back(At(0, {122, Own(11), 0x000, 0}, {"abc"}));
    script.push_back(At(0, {122, Own(12), 0x000, 0}, {"-7"}));
    for (std::int32_t own : {10, 11, 12}) script.push_back(WriteToSlot(9, own, Own(own)));
    script.push_back(EndGame());
    WriteGame(script);
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_EQ(program_run::ReadBytes(folder_ / "out/t.txt"),
              std::vector<std::uint8_t>({0xEF, 0xBB, 0xBF, 'l', 'i', 'n', 'e', '1', '\r', '\n', 'l',
                                         'i', 'n', 'e', '2'}));
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        char save[32];
        std::snprintf(save, sizeof save, "Save/SaveData%02zu.sav", 10 + k);
        SCOPED_TRACE(testing::Message() << "case " << k << ": operation " << std::hex << c.flags
                                        << " on " << (c.texts.empty() ? "" : c.texts[0]));
        Game_SaveData saved;
        ASSERT_TRUE(ReadSave(save, saved));
        EXPECT_EQ(saved.variables.GetString(Own(5), &saved.variableDatabase), c.result);
        EXPECT_EQ(saved.variables.GetString(Own(6), &saved.variableDatabase), c.rest);
    }
    EXPECT_EQ(Saved("Save/SaveData09.sav", Own(10)), 12);
    EXPECT_EQ(Saved("Save/SaveData09.sav", Own(11)), 0);
    EXPECT_EQ(Saved("Save/SaveData09.sav", Own(12)), -7);
    EXPECT_NE(errors.find("【文字列操作】指定されたフォルダが存在しません。"), std::string::npos)
        << errors;
}

// The save commands run by the game: a save named by a text, a name with a backslash code, a
// name that leaves the game folder, a value written into a slot and read back in the same frame
// (directly and through a variable that holds the id), and whole-save checks of slots.
TEST_F(ScriptGameRunTest, SaveCommandsNameTheirFilesAndReadWhatIsWritten) {
    WriteGame({
        At(0, {122, Own(7), 0x000, 0}, {"Save/Custom.sav"}),
        At(0, {220, 0, Own(7)}),
        At(0, {122, Own(8), 0x000, 0}, {"Save/../../Outside.sav"}),
        At(0, {220, 0, Own(8)}),
        At(0, {122, Own(9), 0x000, 0}, {"Save\x01\x02\x01Two.sav"}),
        At(0, {220, 0, Own(9)}),
        At(0, {222, 77, 5, Own(20)}),
        At(0, {221, Own(21), 5, Own(20)}),
        // Own number 24 holds the id of own number 20 (a text parsed into a number).
        At(0, {122, Own(24), 0x000, 0}, {std::to_string(Own(20))}),
        At(0, {221, Own(25), 5, Own(24), 1}),
        At(0, {221, Own(22), Own(7), System(24)}),
        At(0, {221, Own(23), 8, System(24)}),
        At(0, {221, Own(6), Own(7), Own(7)}),
        At(0, {222, 5, Own(8), Own(20)}),
        At(0, {221, Own(8), -1, Own(7)}),
        At(0, {221, Own(26), -1, System(24)}),
        At(0, {221, Own(27), 7, System(24)}),
        At(0, {222, 3, 7, Own(20)}),
        At(0, {220, 0, 4}),
        EndGame(),
    });
    // Slot 7 holds a damaged save: read, it is put aside and reads as no save; written, a fresh
    // save holds the value.
    fs::create_directories(folder_ / "Save");
    program_run::WriteBytes(folder_ / "Save/SaveData07.sav", std::vector<std::uint8_t>(64, 0x55));
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_TRUE(fs::exists(folder_ / "Save/SaveData07.sav.broken"));
    EXPECT_EQ(Saved("Save/SaveData07.sav", Own(20)), 3);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(26)), 0);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(27)), 0);
    EXPECT_EQ(SavedText("Save/SaveData04.sav", Own(8)),
              "ERROR -1番目以下のデータを読みに行っています");
    EXPECT_NE(errors.find("セーブデータが破損しています、.brokenファイルに置き換えました"),
              std::string::npos)
        << errors;
    EXPECT_TRUE(fs::exists(folder_ / "Save/Custom.sav"));
    EXPECT_TRUE(fs::exists(folder_ / "Save/Two.sav"));
    EXPECT_FALSE(fs::exists(folder_.parent_path() / "Outside.sav"));
    EXPECT_EQ(Saved("Save/SaveData05.sav", Own(20)), 77);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(21)), 77);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(25)), 77);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(22)), 1);
    EXPECT_EQ(Saved("Save/SaveData04.sav", Own(23)), 0);
    EXPECT_EQ(SavedText("Save/SaveData04.sav", Own(6)), "Save/Custom.sav");
    std::size_t refused = 0;
    for (std::size_t at = errors.find("Save/../../Outside.sav"); at != std::string::npos;
         at = errors.find("Save/../../Outside.sav", at + 1))
        ++refused;
    EXPECT_EQ(refused, 2u) << errors;
    EXPECT_NE(errors.find("エラー：ゲームフォルダ外部にはファイル出力/読込はできません"),
              std::string::npos)
        << errors;
}

// A game whose text is in its code page writes its text files in that code page and reads them
// back, with and without the UTF-8 signature; its save files keep the texts whole.
TEST_F(ScriptGameRunTest, TextFilesOfACodePageGameAreInItsCodePage) {
    WriteGame({
        At(0, {122, Own(5), 0x000, 0}, {"日本"}),
        At(0, {122, Own(5), 0x600, 0}, {"cp.txt"}),
        At(0, {122, Own(5), 0x600, 0, 1}, {"bom.txt"}),
        At(0, {122, Own(6), 0x500, 0}, {"cp.txt"}),
        At(0, {122, Own(7), 0x500, 0}, {"bom.txt"}),
        At(0, {220, 0, 4}),
        EndGame(),
    });
    Game_BasicData basic;
    ASSERT_EQ(ReadBasicData(Data("BasicData/Game.dat"), false, basic), 1);
    gamedata::DataFileOptions codePage;
    codePage.utf8 = false;
    ASSERT_TRUE(
        gamedata::SaveBytes(Data("BasicData/Game.dat"), gamedata::WriteBasicData(basic, codePage)));
    ASSERT_EQ(Run(), 0) << errors;
    EXPECT_EQ(program_run::ReadBytes(folder_ / "cp.txt"),
              std::vector<std::uint8_t>({0x93, 0xFA, 0x96, 0x7B}));
    EXPECT_EQ(program_run::ReadBytes(folder_ / "bom.txt"),
              std::vector<std::uint8_t>({0xEF, 0xBB, 0xBF, 0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC}));
    EXPECT_EQ(SavedText("Save/SaveData04.sav", Own(5)), "日本");
    EXPECT_EQ(SavedText("Save/SaveData04.sav", Own(6)), "日本");
    EXPECT_EQ(SavedText("Save/SaveData04.sav", Own(7)), "日本");
}

// The sound command run by the game, read back by the query command's music figures (the playing
// BGM's and BGS's list numbers) and by the string operation's sound length: music 0 of the list
// by its number, a stop by a variable's -1 (whose release does nothing), the number 65535 that
// stops, a BGS by file name, and the manager's reset by the name "INITIALIZE".
TEST_F(ScriptGameRunTest, SoundCommandsPlayAndStopWhatTheScriptReadsBack) {
    const auto Figure = [](std::int32_t own, std::int32_t figure) {
        return At(0, {124, Own(own), 0x3000, figure, 0});
    };
    shell_test::WriteSmallGame(
        folder_ / "Data",
        {
            Set(Own(40), -1),
            At(0, {140, 0x000, 0}),
            Figure(30, 1),
            At(0, {140, 1 << 24 | 2, 0, Own(40)}),
            Figure(31, 1),
            At(0, {140, 1 << 24, 0, Own(40)}),
            Figure(32, 1),
            At(0, {140, 0x000, 0}),
            At(0, {140, 0xFFFF << 8, 0}),
            Figure(33, 1),
            At(0, {140, 0x10 | 2 << 24, 0, 0, 0, 0, 0, 0}, {"BGM/Title.wav"}),
            Figure(34, 2),
            At(0, {140, 0x000, 0}),
            At(0, {140, 2 << 24, 0, 0, 0, 0, 0, 0}, {"INITIALIZE"}),
            Figure(35, 1),
            Figure(36, 2),
            At(0, {122, Own(5), 0x500, 0}, {"<<GET_SOUNDTIME>>Data/BGM/Title.wav"}),
            At(0, {122, Own(6), 0x500, 0}, {"<<GET_SOUNDTIME>>Data/BGM/None.wav"}),
            At(0, {220, 0, 4}),
            EndGame(),
        },
        0x21, 1, 0, "BGM/Title.wav");
    fs::create_directories(folder_ / "Data/BGM");
    program_run::WriteBytes(folder_ / "Data/BGM/Title.wav", shell_test::SilentWave());
    ASSERT_EQ(Run(), 0) << errors;
    const struct {
        std::int32_t own;
        std::int32_t value;
        const char* what;
    } reads[] = {
        {30, 0, "music 0 playing"},
        {31, 0, "a release of -1 leaves it playing"},
        {32, -1, "a play of -1 stops it"},
        {33, -1, "65535 stops it"},
        {34, -1, "a BGS by file name is no entry of the list"},
        {35, -1, "no music after the reset"},
        {36, -1, "no BGS after the reset"},
    };
    for (const auto& read : reads) {
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(read.own)), read.value) << read.what;
    }
    EXPECT_EQ(SavedText("Save/SaveData04.sav", Own(5)), "100");
    EXPECT_EQ(SavedText("Save/SaveData04.sav", Own(6)), "-1");
}

// What the game finds while it starts and at every return to the title, before it runs, reaches
// the player once it runs: a start-up tune the music list names but the data folder lacks is said
// on standard error and in the error log at the start and again after the return to the title.
TEST_F(ScriptGameRunTest, WhatTheGameFindsWhileItStartsReachesThePlayer) {
    struct Case {
        std::string music;
        std::size_t timesSaid;
    };
    const std::vector<Case> cases = {
        {"Song.mid", 2},
        // Not a tune read at the start: nothing to say.
        {"Music.ogg", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.music);
        fs::remove_all(folder_ / "Data");
        fs::remove_all(folder_ / "Save");
        // The first pass saves into slot 4 and returns to the title; the second ends the game.
        shell_test::WriteSmallGame(
            folder_ / "Data",
            {At(0, {221, Own(11), 4, Own(10)}), At(0, {111, 1, Own(11), 0, 0x12}), At(0, {401, 1}),
             At(1, {121, Own(10), 1, 0, 0}), At(1, {220, 0, 4}), At(1, {174}), At(0, {499}),
             EndGame()},
            0x21, 1, 0, c.music);
        ASSERT_EQ(Run(), 0) << errors;
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), 1);
        const std::string said = "[初期化]MIDIファイル Type1-0:" + c.music + " が見つかりません";
        const std::string log = program_run::ReadText(folder_ / "Game_ErrorLog.txt");
        for (const std::string* text : std::array<const std::string*, 2>{&errors, &log}) {
            std::size_t times = 0;
            for (std::size_t at = text->find(said); at != std::string::npos;
                 at = text->find(said, at + 1))
                ++times;
            EXPECT_EQ(times, c.timesSaid) << *text;
        }
    }
}

// What the game's "Game.dat" says reaches the player and the running game: the screen size held
// to its bounds (the script reads it), data of a newer editor warned of, and a version byte this
// player does not know told; in every case the game plays on.
TEST_F(ScriptGameRunTest, GameDataSettingsAndVersionsReachThePlayer) {
    struct Case {
        const char* what;
        std::int16_t width, height;
        std::int16_t editorVersion;
        std::uint8_t versionByte;
        std::int32_t readWidth, readHeight;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"sizes held to their bounds", 2000, 50, 314, 0xC3, 1920, 100, ""},
        {"a newer editor", 640, 480, 315, 0xC2, 640, 480,
         "ゲームデータのバージョン:3.15\r\nGame.exeのバージョン:3.14"},
        {"an unknown version byte", 800, 600, 314, 0xC4, 800, 600,
         "基本情報データ Game.dat が破損しているか、この実行ファイルが古くて読み込めません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_ / "Data");
        fs::remove_all(folder_ / "Save");
        WriteGame({WriteToSlot(4, 10, System(116)), WriteToSlot(4, 11, System(117)), EndGame()});
        Game_BasicData basic;
        ASSERT_EQ(ReadBasicData(Data("BasicData/Game.dat"), false, basic), 1);
        basic.settingBytes[21] = 1;
        basic.settingNumbers[16] = c.width;
        basic.settingNumbers[17] = c.height;
        basic.settingNumbers[18] = c.editorVersion;
        gamedata::DataFileOptions options;
        options.versionByte = c.versionByte;
        ASSERT_TRUE(gamedata::SaveBytes(Data("BasicData/Game.dat"),
                                        gamedata::WriteBasicData(basic, options)));
        ASSERT_EQ(Run(), 0) << errors;
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(10)), c.readWidth);
        EXPECT_EQ(Saved("Save/SaveData04.sav", Own(11)), c.readHeight);
        std::size_t times = 0;
        for (std::size_t at = c.said.empty() ? std::string::npos : errors.find(c.said);
             at != std::string::npos; at = errors.find(c.said, at + 1))
            ++times;
        EXPECT_EQ(times, c.said.empty() ? 0u : 1u) << errors;
    }
}

// A start map of an unknown format, or cut short, is told to the player and ends the game: an
// unknown format quietly, after its box; a damaged file moved aside, as a damaged data file is.
TEST_F(ScriptGameRunTest, AStartMapThatCannotBeReadIsTold) {
    struct Case {
        const char* what;
        std::uint8_t formatLetter;
        std::size_t keptBytes;  // 0: whole
        std::string said;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"format letter g", 'g', 0,
         "[マップ移動エラー] エラー：マップデータ Map000.mps "
         "が破損しているか、\r\nマップファイル形式ではありません。",
         0},
        {"cut short", 'f', 40,
         "ファイル Data/Map000.mps が改竄されたか、破損している可能性があります。", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_ / "Data");
        WriteGame({WriteToSlot(4, 10, 1), EndGame()});
        gamedata::MapFileOptions options;
        options.formatLetter = c.formatLetter;
        auto bytes = gamedata::WriteMapFile(shell_test::StartMap(), options);
        if (c.keptBytes) bytes.resize(c.keptBytes);
        ASSERT_TRUE(gamedata::SaveBytes(Data("Map000.mps"), bytes));
        EXPECT_EQ(Run(), c.exitCode) << errors;
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        EXPECT_EQ(fs::exists(folder_ / "Data/Map000.mps.broken"), c.exitCode != 0);
    }
}

}  // namespace
