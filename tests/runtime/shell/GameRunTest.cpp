// The Game executable on writer-made games, headless: a start that reaches the shut-down, the
// starts that are abandoned, and "Game.ini" as the shut-down leaves it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/data/ArchiveGenerationKeys.h"
#include "runtime/shell/WriterGame.h"
#include "tools/ProgramRun.h"
#include "tools/archive/ArchiveWriter.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

namespace fs = std::filesystem;
using program_run::ReadText;

class GameRunTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk_gamerun_XXXXXX";
        folder_ = mkdtemp(pattern);
        std::error_code error;
        fs::create_hard_link(VELK_GAME_EXECUTABLE, folder_ / "Game", error);
        if (error) fs::copy_file(VELK_GAME_EXECUTABLE, folder_ / "Game");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A small game made by our writers in folder/name.
    void WriteGame(const std::string& name) {
        shell_test::WriteSmallGame(folder_ / name, EndGame());
    }

    // One command list that ends the game.
    static std::vector<Game_EventCommand> EndGame() {
        Game_EventCommand end;
        end.arguments = {175};
        return {end};
    }

    // Runs the game headless with the arguments; the exit code, standard error in `errors`.
    int Run(const std::string& arguments) {
        const program_run::Result run = program_run::Run(folder_, "./Game", arguments, 60);
        errors = run.errors;
        return run.exitCode;
    }

    std::string Ini() const { return ReadText(folder_ / "Game.ini"); }

    fs::path folder_;
    std::string errors;
};

TEST_F(GameRunTest, WriterMadeGameStartsAndShutsDown) {
    WriteGame("Data");
    EXPECT_EQ(Run(""), 0) << errors;
    EXPECT_EQ(Ini().rfind("Start=0\r\n", 0), 0u) << Ini();
    EXPECT_NE(Ini().find("FrameSkip=0\r\n"), std::string::npos);
    // The same game in another folder, given with "-f".
    fs::rename(folder_ / "Data", folder_ / "Games");
    EXPECT_EQ(Run("-f Games"), 0) << errors;
}

TEST_F(GameRunTest, AbandonedStartsEndWithCodeOne) {
    EXPECT_EQ(Run(""), 1);
    EXPECT_NE(errors.find(folder_.string() + "/Data/"), std::string::npos) << errors;
    WriteGame("Data");
    velk::archive::Node a;
    a.directory = true;
    velk::archive::WriteOptions options;
    options.key = archive_keys::GenerationKey(11);
    options.generationMark = archive_keys::GenerationMark(11);
    gamedata::SaveBytes((folder_ / "Data/A.velk").string(),
                        velk::archive::WriteArchive(a, options));
    options.key = archive_keys::GenerationKey(12);
    options.generationMark = archive_keys::GenerationMark(12);
    gamedata::SaveBytes((folder_ / "Data/B.velk").string(),
                        velk::archive::WriteArchive(a, options));
    EXPECT_EQ(Run(""), 1);
    EXPECT_NE(errors.find(" A.velk"), std::string::npos) << errors;
    EXPECT_NE(errors.find(" B.velk"), std::string::npos) << errors;
    // A data file the readers cannot read ends the game with code 1 too.
    fs::remove(folder_ / "Data/B.velk");
    fs::remove(folder_ / "Data/BasicData/SysDataBase.dat");
    EXPECT_EQ(Run(""), 1);
    EXPECT_NE(errors.find("SysDataBase.dat"), std::string::npos) << errors;
}

TEST_F(GameRunTest, ArchivedGameOfEachGenerationStarts) {
    WriteGame("Pack");
    for (int g : {10, 11, 12}) {
        SCOPED_TRACE(g);
        velk::archive::WriteOptions options;
        options.key = archive_keys::GenerationKey(g);
        options.generationMark = archive_keys::GenerationMark(g);
        std::string error;
        ASSERT_TRUE(
            velk::archive::PackFolder(folder_ / "Pack", folder_ / "Data.velk", options, &error))
            << error;
        EXPECT_EQ(Run(""), 0) << errors;
    }
}

TEST_F(GameRunTest, UnfinishedStartIsDetected) {
    WriteGame("Data");
    std::ofstream(folder_ / "Game.ini")
        << "Start=1\nSoftModeFlag=1\nWindowModeFlag=0\nFrameSkip=2\n";
    EXPECT_EQ(Run(""), 0) << errors;
    EXPECT_NE(errors.find("SoftModeFlag=1"), std::string::npos) << errors;
    // The shut-down writes the level of the running game (the restart point's to set), a
    // finished start, and the window mode the hint forced.
    EXPECT_EQ(Ini().rfind("Start=0\r\nSoftModeFlag=1\r\nWindowModeFlag=1\r\n", 0), 0u) << Ini();
}

TEST_F(GameRunTest, FilesDownloadedLastTimeTakeTheirPlacesAtStart) {
    WriteGame("Data");
    fs::create_directories(folder_ / "Data/_NetDownloadData/Extra");
    std::ofstream(folder_ / "Data/_NetDownloadData/Extra/added.txt") << "added";
    EXPECT_EQ(Run(""), 0) << errors;
    EXPECT_EQ(ReadText(folder_ / "Data/Extra/added.txt"), "added");
    EXPECT_FALSE(fs::exists(folder_ / "Data/_NetDownloadData"));
}

}  // namespace
