// The demo game with a save cut short in slot 1: Continue on the title reports the damage, moves
// the save aside as ".broken", and the game goes on at the title, where the choice comes back.
// The runner logs the report instead of waiting for a key and ends with its summary. It plays on a
// copy of the game folder: the player's cut save stays as it was, and what the run did to its
// copy (the save moved aside, the error log) is copied into the output folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FrameCompare.h"
#include "SaveReadBack.h"
#include "tools/ProgramRun.h"
#include "tools/gamedata/ReplayFile.h"

namespace {

namespace fs = std::filesystem;
using program_run::ReadBytes;
using program_run::ReadText;
using program_run::WriteBytes;

class DemoCutSaveTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk_cutsave_XXXXXX";
        // The runs start in root_, beside the game folder, and write their output there.
        root_ = mkdtemp(pattern);
        folder_ = root_ / "game";
        fs::create_directories(folder_);
        fs::copy(VELK_DEMO_DIR, folder_ / "Demo", fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the runner beside the game folder; its exit code, its standard output in `output`.
    int Run(const std::string& arguments) {
        const program_run::Result run = program_run::Run(root_, VELK_REPLAY_TOOL, arguments, 120);
        output = run.output;
        errors = run.errors;
        return run.exitCode;
    }

    // A real save of the demo in slot 1, written through the save manager, then cut to half its
    // length; the bytes left.
    std::vector<std::uint8_t> PutCutSave() {
        std::string error;
        EXPECT_TRUE(save_read_back::WriteSave(
            folder_, folder_ / "Demo", 1,
            [](Game_SaveData& data) {
                data.variables.SetString(3000000, &data.variableDatabase, "before the cut");
                data.mapState.mapId = 1;
            },
            error))
            << error;
        const auto whole = save_read_back::ReadSave(folder_, folder_ / "Demo", 1);
        EXPECT_TRUE(whole.read) << whole.error;
        EXPECT_EQ(whole.String(3000000), "before the cut");
        std::vector<std::uint8_t> bytes = ReadBytes(Save());
        bytes.resize(bytes.size() / 2);
        WriteBytes(Save(), bytes);
        return bytes;
    }
    fs::path Save() const { return folder_ / "Save/SaveData01.sav"; }

    fs::path root_, folder_;
    std::string output, errors;
};

TEST_F(DemoCutSaveTest, ContinueReportsRenamesTheSaveAndGoesOnAtTheTitle) {
    const std::vector<std::uint8_t> cut = PutCutSave();
    // The title's choice shows New game first: down, decide picks Continue; the message that
    // there is no save follows, and a decide closes it.
    const gamedata::Json replay = gamedata::Json::parse(R"({"seed": 12345, "runs": [
        {"frames": 200}, {"frames": 2, "keys": ["down"]}, {"frames": 30},
        {"frames": 2, "keys": ["decide"]}, {"frames": 120},
        {"frames": 2, "keys": ["decide"]}, {"frames": 200}]})");
    WriteBytes(folder_ / "run.replay", gamedata::WriteReplayFile(replay));
    ASSERT_EQ(Run("game game/run.replay --frames 550 --capture 150,300,550 --out out -- -f Demo"),
              0)
        << errors << output;
    EXPECT_NE(output.find("played 550 frames ("), std::string::npos) << output;

    // Reported (logged, not waited for), with the save's name ...
    EXPECT_NE(output.find("\n  Game_ErrorLog.txt (the game reported errors)\n"), std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(folder_ / "Game_ErrorLog.txt"));
    const std::string log = ReadText(root_ / "out" / "Game_ErrorLog.txt");
    EXPECT_NE(log.find("セーブデータが破損しています、.brokenファイルに置き換えました"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Save/SaveData01.sav"), std::string::npos) << log;
    // ... moved aside whole in the run's copy, and listed by the summary; the player's own save
    // is left as it was.
    EXPECT_EQ(ReadBytes(root_ / "out" / "SaveData01.sav.broken"), cut);
    EXPECT_NE(output.find("\n  SaveData01.sav.broken, " + std::to_string(cut.size()) + " bytes"),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadBytes(Save()), cut);
    EXPECT_FALSE(fs::exists(folder_ / "Save/SaveData01.sav.broken"));

    // The title's message said there is no save, then the title's choice came back as it was.
    const fs::path frames = root_ / "out";
    EXPECT_FALSE(frame_compare::CompareFrameFiles(frames / "frame-00150.png",
                                                  frames / "frame-00300.png", "no-save", {})
                     .equal);
    // (Apart from the replay's clock in the lower right corner, which went on.)
    frame_compare::Frame before, after;
    std::string error;
    ASSERT_TRUE(frame_compare::ReadFrame(frames / "frame-00150.png", before, error)) << error;
    ASSERT_TRUE(frame_compare::ReadFrame(frames / "frame-00550.png", after, error)) << error;
    for (frame_compare::Frame* frame : {&before, &after}) {
        for (int y = 455; y < frame->height; ++y)
            for (int x = 520; x < frame->width; ++x)
                frame->pixels[static_cast<std::size_t>(y * frame->width + x)] = 0;
    }
    const auto back = frame_compare::CompareFrames(before, after, "title-again");
    EXPECT_TRUE(back.equal) << back.message;
}

// The play command's headless path: the bundled replay over a game folder laid out as the build
// lays it out, with a cut save in its save folder, still ends with its summary. (The play command
// itself builds and runs every test first; its last step is this run.)
TEST_F(DemoCutSaveTest, TheBundledReplayEndsWithItsSummaryOverACutSave) {
    const std::vector<std::uint8_t> cut = PutCutSave();
    std::ifstream description(fs::path(VELK_SOURCE_DIR) / "demo/Replay.json");
    const gamedata::Json replay = gamedata::Json::parse(description);
    WriteBytes(folder_ / "run.replay", gamedata::WriteReplayFile(replay));
    const std::string frames = std::to_string(gamedata::ReplayFrames(replay).size());
    ASSERT_EQ(Run("game game/run.replay --frames " + frames +
                  " --out out --variables 2000000,9180000,9180001 -- -f Demo"),
              0)
        << errors << output;
    EXPECT_NE(output.find("played " + frames + " frames ("), std::string::npos) << output;
    EXPECT_NE(output.find("variable 9180001 = "), std::string::npos) << output;
    // The save point's save took the cut one's place in the run's copy, and Continue loaded it:
    // the coins are back. The player's cut save is as it was.
    EXPECT_NE(output.find("variable 2000000 = 10\n"), std::string::npos) << output;
    EXPECT_NE(ReadBytes(root_ / "out" / "SaveData01.sav"), cut);
    EXPECT_EQ(ReadBytes(Save()), cut);
}

}  // namespace
