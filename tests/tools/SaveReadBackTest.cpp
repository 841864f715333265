// The read-back of saves on a save the Game executable wrote in a small run: a writer-made game
// whose event sets variables, saves into slot 1 and ends the game.
#include "SaveReadBack.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/shell/WriterGame.h"

namespace {

namespace fs = std::filesystem;

Game_EventCommand Command(std::vector<std::int32_t> arguments,
                          std::vector<std::string> strings = {}) {
    Game_EventCommand c;
    c.arguments = std::move(arguments);
    c.strings.assign(strings.begin(), strings.end());
    return c;
}

class SaveReadBackTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk_readback_XXXXXX";
        folder_ = mkdtemp(pattern);
        std::error_code error;
        fs::create_hard_link(VELK_GAME_EXECUTABLE, folder_ / "Game", error);
        if (error) fs::copy_file(VELK_GAME_EXECUTABLE, folder_ / "Game");
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(SaveReadBackTest, ASaveTheGameWroteReadsBackWithItsVariables) {
    // Common event 0 sets its self variables 0 and 3, string variable 2 and its text slot 5,
    // saves into slot 1 and ends the game.
    shell_test::WriteSmallGame(
        folder_ / "Data",
        {Command({121, 15000000, 5, 0, 0xC}), Command({121, 15000003, -42, 0, 0xC}),
         Command({122, 3000002, 0, 0}, {"saved text"}),
         Command({122, 15000005, 0, 0}, {"self text"}), Command({220, 0, 1}), Command({175})});
    const std::string command = "cd '" + folder_.string() +
                                "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy LANG=C "
                                "timeout 60 ./Game >/dev/null 2>errors.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(folder_ / "Save/SaveData01.sav"));

    const std::string exeFolderBefore = ExeFolder;
    const std::string titleBefore = TheBasicData.Title();
    const fs::path currentBefore = fs::current_path();
    const auto saved = save_read_back::ReadSave(folder_, folder_ / "Data", 1);
    ASSERT_TRUE(saved.read) << saved.error;
    EXPECT_TRUE(saved.reports.empty());
    EXPECT_EQ(saved.CommonSelf(0, 0), 5);
    EXPECT_EQ(saved.CommonSelf(0, 3), -42);
    EXPECT_EQ(saved.CommonSelf(0, 1), 0);
    EXPECT_EQ(saved.String(3000002), "saved text");
    EXPECT_EQ(saved.CommonSelfString(0, 5), "self text");
    EXPECT_EQ(saved.MapEventSelf(0, 1, 0), 0);
    // The whole snapshot is there too: the player on the start map, the saved flag set.
    EXPECT_EQ(saved.data->mapState.mapId, 0);
    EXPECT_EQ(saved.data->systemState.savedFlag, 1);
    // The runtime's globals are as they were.
    EXPECT_EQ(ExeFolder, exeFolderBefore);
    EXPECT_EQ(TheBasicData.Title(), titleBefore);
    EXPECT_EQ(fs::current_path(), currentBefore);

    // A save written through the manager for the tests reads back the same way.
    std::string error;
    ASSERT_TRUE(save_read_back::WriteSave(
        folder_, folder_ / "Data", 3,
        [](Game_SaveData& data) {
            data.variables.SetString(3000001, &data.variableDatabase, "written");
            data.mapState.mapId = 0;
        },
        error))
        << error;
    const auto written = save_read_back::ReadSave(folder_, folder_ / "Data", 3);
    ASSERT_TRUE(written.read) << written.error;
    EXPECT_EQ(written.String(3000001), "written");
    EXPECT_EQ(ExeFolder, exeFolderBefore);

    // A missing slot, and another game's folder, are said plainly; the file is left alone.
    const auto missing = save_read_back::ReadSave(folder_, folder_ / "Data", 2);
    EXPECT_FALSE(missing.read);
    EXPECT_NE(missing.error.find("SaveData02.sav"), std::string::npos) << missing.error;
    const auto nowhere = save_read_back::ReadSave(folder_, folder_ / "Other", 1);
    EXPECT_FALSE(nowhere.read);
    EXPECT_NE(nowhere.error.find("Game.dat"), std::string::npos) << nowhere.error;
    EXPECT_TRUE(fs::exists(folder_ / "Save/SaveData01.sav"));
}

// A save reads back as the player reads it, with its own game's databases, whatever the test
// program read before and whatever version byte the game's "Game.dat" has (the player tells that
// byte and plays on). A variable database layout another game left behind would reshape the saved
// type to that game's fields and read its text as "<<ERROR>>".
TEST_F(SaveReadBackTest, ASaveReadsBackWithItsOwnGamesDatabasesWhateverCameBefore) {
    struct Case {
        const char* what;
        std::function<void()> before;
    };
    const fs::path data = folder_ / "Data";
    const std::vector<Case> cases = {
        {"another game's layout left in the test program",
         [] {
             DatabaseBaseline = {
                 DatabaseBaselineType{1, {2, 1, 2, 1, 1, 2, 1}, std::vector<std::int32_t>(7, 0)}};
         }},
        {"a version byte the player does not know",
         [&] {
             Game_BasicData basic;
             ASSERT_EQ(ReadBasicData((data / "BasicData/Game.dat").string(), false, basic), 1);
             gamedata::DataFileOptions options;
             options.versionByte = 0xC4;
             ASSERT_TRUE(gamedata::SaveBytes((data / "BasicData/Game.dat").string(),
                                             gamedata::WriteBasicData(basic, options)));
         }},
    };
    const std::vector<DatabaseBaselineType> baselineBefore = DatabaseBaseline;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data);
        fs::remove_all(folder_ / "Save");
        shell_test::WriteSmallGame(data, {});
        Game_Database variables = gamedata::MakeSampleDatabase(kVariableDatabase, 1, 5);
        variables.types[0].fieldKinds = {kNumberFieldBase, kStringFieldBase};
        variables.types[0].entries.assign(1, Game_DatabaseEntry{{3}, {"x"}});
        ASSERT_TRUE(
            gamedata::SaveDatabaseFiles((data / "BasicData/CDataBase").string(), variables, {}));
        std::string error;
        ASSERT_TRUE(save_read_back::WriteSave(
            folder_, data, 2,
            [](Game_SaveData& save) { save.variableDatabase.WriteString(0, 0, 1, "kept"); }, error))
            << error;
        c.before();
        const std::vector<DatabaseBaselineType> left = DatabaseBaseline;
        const auto saved = save_read_back::ReadSave(folder_, data, 2);
        ASSERT_TRUE(saved.read) << saved.error;
        EXPECT_EQ(saved.data->variableDatabase.FieldCount(0), 2);
        EXPECT_EQ(saved.Number(1100000000), 3);
        EXPECT_EQ(saved.String(1100000001), "kept");
        // The test program's own layout is as it was.
        EXPECT_EQ(DatabaseBaseline.size(), left.size());
        DatabaseBaseline = baselineBefore;
    }
}

}  // namespace
