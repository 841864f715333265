// The demo game played from the title to the end by its bundled replay (demo/Replay.json), on the
// virtual clock and without a display: New game; the chest with its sound, which adds ten coins
// to the string picture's counter; the villager's Japanese and English messages with colours and
// a variable code, and the choice that sets a variable; the door into the house, where the elder
// is answered "No" and the notice's picture fades in, moves and is erased; back to the village
// through the other door; saving at the save point; into the house again, where the elder (who
// now knows the way the player came) takes the game back to the title; Continue, which loads the
// save; and a few steps in the loaded village.
//
// Two runs are the same frame for frame and variable for variable; the frames equal the expected
// ones kept in demo-frames/ (made by the runner and looked at; after a reviewed change of the
// demo they are renewed with VELK_WRITE_DEMO_FRAMES=1).
//
// The title's fourth choice is the screen-effects tour, with its own bundled replay
// (demo/TourReplay.json) and its reviewed frames in tour-frames/: one frame of each effect the
// game's commands have, drawn by the software renderer (the frames the Windows player must draw
// on all three renderers, tests/windows/DemoReplayTest.cpp).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "FrameCompare.h"
#include "SaveReadBack.h"
#include "TourFrames.h"
#include "tools/ProgramRun.h"
#include "tools/gamedata/ReplayFile.h"

namespace {

namespace fs = std::filesystem;
using program_run::ReadBytes;
using program_run::ReadText;
using program_run::WriteBytes;

// The frames the test keeps: the title, the chest's message, the villager's first words, the
// notice's picture under its message, the save point's choice, the village after Continue.
const std::vector<std::string> kFrames = {"frame-00100.png", "frame-00380.png", "frame-00700.png",
                                          "frame-01820.png", "frame-02410.png", "frame-03300.png"};

class DemoScenarioTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk_demo_XXXXXX";
        folder_ = mkdtemp(pattern);
        for (const auto& [description, replay] : {std::pair{"demo/Replay.json", "demo.replay"},
                                                  {"demo/TourReplay.json", "tour.replay"}}) {
            std::ifstream in(fs::path(VELK_SOURCE_DIR) / description);
            const std::vector<std::uint8_t> bytes =
                gamedata::WriteReplayFile(gamedata::Json::parse(in));
            std::ofstream(folder_ / replay, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    void TearDown() override { fs::remove_all(folder_); }

    // One run on a fresh copy of the demo (so that no save of an earlier run is there); its exit
    // code, its standard output in `output`, its errors in `errors`. A packed copy is the demo's
    // folder packed by velk-archive with its defaults into "Demo.velk", without the folder.
    int Run(const std::string& out, bool packed = false) {
        return RunReplay(out, "demo.replay",
                         "--capture 100,380,700,1820,2410,3300"
                         " --variables 2000000,2000001,2000002,2000003,2000004,9180000,9180001",
                         packed);
    }

    // One run of `replay` with the runner's `options` (captures, variables), as Run; `prepare`
    // changes the game folder's copy of the demo first.
    int RunReplay(const std::string& out, const std::string& replay, const std::string& options,
                  bool packed = false,
                  const std::function<void(const fs::path& game)>& prepare = {}) {
        const fs::path game = folder_ / ("game-" + out);
        fs::create_directories(game);
        fs::copy(VELK_DEMO_DIR, game / "Demo", fs::copy_options::recursive);
        if (prepare) prepare(game);
        if (packed) {
            const program_run::Result pack =
                program_run::Run(game, VELK_ARCHIVE_TOOL, "pack Demo Demo.velk", 120, "");
            EXPECT_EQ(pack.exitCode, 0) << pack.errors;
            fs::remove_all(game / "Demo");
        }
        const program_run::Result run = program_run::Run(
            folder_, VELK_REPLAY_TOOL,
            "'" + game.string() + "' " + replay + " --out " + out + " " + options + " -- -f Demo",
            600);
        output = run.output;
        errors = run.errors;
        return run.exitCode;
    }

    // What a whole run of the bundled replay prints.
    void ExpectTheWholeGamePlayed() const {
        // The run ends with the replay's last input.
        EXPECT_NE(output.find("played 3340 frames ("), std::string::npos) << output;
        // After Continue the saved game is back: ten coins, the answer "Yes", the chest open,
        // one walk through the door and the elder's three counts of the first visit (the
        // second visit's came after the save); two steps down from the save point.
        EXPECT_NE(output.find("variable 2000000 = 10\n"
                              "variable 2000001 = 1\n"
                              "variable 2000002 = 1\n"
                              "variable 2000003 = 1\n"
                              "variable 2000004 = 3\n"
                              "variable 9180000 = 4\n"
                              "variable 9180001 = 5\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("\n  SaveData01.sav, "), std::string::npos) << output;
    }

    // The captured frames of the run into `out` against the expected ones.
    void ExpectTheExpectedFrames(const std::string& out,
                                 const std::vector<std::string>& frames = kFrames,
                                 const char* folder = "demo-frames") const {
        const fs::path expected = fs::path(VELK_SOURCE_DIR) / "tests/tools" / folder;
        for (const std::string& frame : frames) {
            const std::string name =
                (frames == kFrames ? "" : "tour-") + frame.substr(0, frame.size() - 4);
            // A mismatch leaves actual-NAME.png and diff-NAME.png under the build folder for
            // review.
            const auto result = frame_compare::CompareFrameFiles(
                expected / frame, folder_ / out / frame, name, VELK_FRAME_REVIEW_DIR);
            EXPECT_TRUE(result.equal) << result.message;
        }
    }

    fs::path folder_;
    std::string output, errors;
};

TEST_F(DemoScenarioTest, TheBundledReplayPlaysTheWholeGameTheSameEveryTime) {
    for (const char* out : {"first", "second"}) {
        ASSERT_EQ(Run(out), 0) << errors << output;
        ExpectTheWholeGamePlayed();
        EXPECT_TRUE(fs::exists(folder_ / out / "SaveData01.sav"));
    }
    // The save the run wrote at the save point, read back through the save manager: the village,
    // the player beside the save point facing it, the counts before the second visit. The run
    // played on a copy of the game, whose save it copied out; the game folder got none.
    EXPECT_FALSE(fs::exists(folder_ / "game-first" / "Save"));
    fs::create_directories(folder_ / "game-first" / "Save");
    fs::copy_file(folder_ / "first" / "SaveData01.sav",
                  folder_ / "game-first" / "Save" / "SaveData01.sav");
    const save_read_back::SavedGame saved =
        save_read_back::ReadSave(folder_ / "game-first", folder_ / "game-first" / "Demo", 1);
    ASSERT_TRUE(saved.read) << saved.error;
    EXPECT_TRUE(saved.reports.empty());
    const std::vector<std::int32_t> counts = {10, 1, 1, 1, 3};
    for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(saved.Number(2000000 + i), counts[i]) << i;
    EXPECT_EQ(saved.data->mapState.mapId, 1);
    const Game_Player& player = saved.data->playerPart.player;
    EXPECT_EQ(player.x / 2, 4);
    EXPECT_EQ(player.y / 2, 3);
    EXPECT_EQ(player.direction, 4);

    const fs::path expected = fs::path(VELK_SOURCE_DIR) / "tests/tools/demo-frames";
    const bool renew = std::getenv("VELK_WRITE_DEMO_FRAMES") != nullptr;
    for (const std::string& frame : kFrames) {
        const std::string name = frame.substr(0, frame.size() - 4);
        const auto again =
            frame_compare::CompareFrameFiles(folder_ / "first" / frame, folder_ / "second" / frame,
                                             name + "-second", VELK_FRAME_REVIEW_DIR);
        EXPECT_TRUE(again.equal) << "the second run drew another frame: " << again.message;
        if (renew) {
            fs::copy_file(folder_ / "first" / frame, expected / frame,
                          fs::copy_options::overwrite_existing);
        }
    }
    if (!renew) ExpectTheExpectedFrames("first");
}

// A game that ships its own font in its data folder and names it in "Game.dat" draws its text in
// that font, as it does with the font beside the program; without the file the text is drawn in
// another face.
TEST_F(DemoScenarioTest, AFontShippedInTheDataFolderDrawsTheGamesText) {
    // Every character but the space is the font's missing-glyph box.
    const fs::path font = folder_ / "GameFont.ttf";
    ASSERT_TRUE(velk::test::MakeTestFont(font.string(), R"({"family": "VelkGameFont",
        "glyphs": []})"));
    const program_run::Result decoded =
        program_run::Run(folder_, VELK_GAMEDATA_TOOL,
                         "decode '" + std::string(VELK_DEMO_DIR) + "/BasicData/Game.dat'", 60);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    gamedata::Json basic = gamedata::Json::parse(decoded.output);
    // The face of the game's text (font slot 0).
    basic["data"]["settingTexts"][3] = "VelkGameFont";
    std::ofstream(folder_ / "basic.json") << basic.dump();
    auto play = [&](const std::string& out, const char* fontFolder) {
        return RunReplay(
            out, "demo.replay", "--frames 380 --capture 380", false, [&](const fs::path& game) {
                const program_run::Result encoded = program_run::Run(
                    folder_, VELK_GAMEDATA_TOOL,
                    "encode basic.json '" + (game / "Demo/BasicData/Game.dat").string() + "'", 60);
                EXPECT_EQ(encoded.exitCode, 0) << encoded.errors;
                if (fontFolder) fs::copy_file(font, game / fontFolder / "GameFont.ttf");
            });
    };
    ASSERT_EQ(play("data", "Demo"), 0) << errors << output;
    ASSERT_EQ(play("beside", "."), 0) << errors << output;
    ASSERT_EQ(play("none", nullptr), 0) << errors << output;
    const std::vector<std::uint8_t> data = ReadBytes(folder_ / "data" / "frame-00380.png");
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data, ReadBytes(folder_ / "beside" / "frame-00380.png"));
    EXPECT_NE(data, ReadBytes(folder_ / "none" / "frame-00380.png"));
}

// The demo packed as the README shows (velk-archive with its defaults) plays from the archive
// alone as it plays from its folder.
TEST_F(DemoScenarioTest, TheDemoPlaysFromAnArchiveMadeWithTheToolsDefaults) {
    ASSERT_EQ(Run("packed", true), 0) << errors << output;
    EXPECT_FALSE(fs::exists(folder_ / "game-packed" / "Demo"));
    ExpectTheWholeGamePlayed();
    ExpectTheExpectedFrames("packed");
}

// The save point when the save cannot be written (a file stands where the save folder goes): the
// game reads the save back, finds it is not there, and says so instead of claiming success; the
// run reports no save.
TEST_F(DemoScenarioTest, TheSavePointSaysWhenTheSaveFailed) {
    const fs::path game = folder_ / "game-blocked";
    fs::create_directories(game);
    fs::copy(VELK_DEMO_DIR, game / "Demo", fs::copy_options::recursive);
    WriteBytes(game / "Save", {'x'});
    const program_run::Result run =
        program_run::Run(folder_, VELK_REPLAY_TOOL,
                         "'" + game.string() +
                             "' demo.replay --frames 2520 --out blocked --capture 2500"
                             " --variables 2000005,2000006 -- -f Demo",
                         600);
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
    // One try at the save point, and what the game read back is not that try.
    EXPECT_NE(run.output.find("variable 2000005 = 1\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("variable 2000006 = 1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the game wrote no save\n"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_regular_file(game / "Save"));

    // The message on the screen is the failure's ("The game could not be saved."), kept as a
    // reviewed frame like the others.
    const fs::path expected = fs::path(VELK_SOURCE_DIR) / "tests/tools/demo-frames";
    const std::string frame = "frame-02500-save-failed.png";
    if (std::getenv("VELK_WRITE_DEMO_FRAMES") != nullptr) {
        fs::copy_file(folder_ / "blocked" / "frame-02500.png", expected / frame,
                      fs::copy_options::overwrite_existing);
    }
    const auto result =
        frame_compare::CompareFrameFiles(expected / frame, folder_ / "blocked" / "frame-02500.png",
                                         "frame-02500-save-failed", VELK_FRAME_REVIEW_DIR);
    EXPECT_TRUE(result.equal) << result.message;
}

// The screen-effects tour, chosen on the title, played by its bundled replay: every captured
// frame is drawn (none missing), the tour ends back on the title, and two runs draw the same
// frames, which are the reviewed ones of tour-frames/ (what each shows: TourFrames.h). The frames
// are renewed, after a reviewed change, with VELK_WRITE_DEMO_FRAMES=1 as the demo's are.
TEST_F(DemoScenarioTest, TheTourShowsEveryScreenEffectAsReviewed) {
    const std::vector<std::string> frames = tour_frames::FrameNames();
    for (const char* out : {"tour-first", "tour-second"}) {
        ASSERT_EQ(RunReplay(out, "tour.replay", "--capture " + tour_frames::CaptureList()), 0)
            << errors << output;
        EXPECT_NE(output.find("played " + std::to_string(tour_frames::kFramesRun) + " frames ("),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("could not be written"), std::string::npos) << output;
        // Nothing went wrong on the way: no runtime error was reported (the run copies the error
        // log it wrote into its output folder).
        EXPECT_FALSE(fs::exists(folder_ / out / "Game_ErrorLog.txt"))
            << ReadText(folder_ / out / "Game_ErrorLog.txt");
        EXPECT_EQ(output.find("Game_ErrorLog.txt"), std::string::npos) << output;
    }
    const fs::path expected = fs::path(VELK_SOURCE_DIR) / "tests/tools/tour-frames";
    const bool renew = std::getenv("VELK_WRITE_DEMO_FRAMES") != nullptr;
    if (renew) fs::create_directories(expected);
    for (const std::string& frame : frames) {
        const std::string name = frame.substr(0, frame.size() - 4);
        const auto again = frame_compare::CompareFrameFiles(
            folder_ / "tour-first" / frame, folder_ / "tour-second" / frame,
            "tour-" + name + "-second", VELK_FRAME_REVIEW_DIR);
        EXPECT_TRUE(again.equal) << "the second run drew another frame: " << again.message;
        if (renew) {
            fs::copy_file(folder_ / "tour-first" / frame, expected / frame,
                          fs::copy_options::overwrite_existing);
        }
    }
    if (!renew) ExpectTheExpectedFrames("tour-first", frames, "tour-frames");
}

}  // namespace
