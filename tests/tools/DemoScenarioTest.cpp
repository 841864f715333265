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
//
// Written in the older forms the player reads (tests/tools/make-demo-forms.sh), the demo and the
// tour play with the same frames, variables and save contents.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DemoRunFacts.h"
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

using demo_run::kFrames;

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
    // folder packed by velk-archive with its defaults into "Demo.velk", without the folder. On the
    // game folder `given` instead when one is given.
    int Run(const std::string& out, bool packed = false, const fs::path& given = {}) {
        return RunReplay(out, "demo.replay",
                         std::string("--capture ") + demo_run::kCaptureList + " --variables " +
                             demo_run::kVariables,
                         packed, given);
    }

    // One run of `replay` with the runner's `options` (captures, variables), as Run; on the game
    // folder `given` when one is given (the runner plays on a copy of it), else on a fresh copy of
    // the demo, which `prepare` changes first.
    int RunReplay(const std::string& out, const std::string& replay, const std::string& options,
                  bool packed = false, const fs::path& given = {},
                  const std::function<void(const fs::path& game)>& prepare = {}) {
        fs::path game = given;
        if (game.empty()) {
            game = folder_ / ("game-" + out);
            fs::create_directories(game);
            fs::copy(VELK_DEMO_DIR, game / "Demo", fs::copy_options::recursive);
            if (prepare) prepare(game);
        }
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
        EXPECT_NE(output.find("played " + std::to_string(demo_run::kFramesRun) + " frames ("),
                  std::string::npos)
            << output;
        // After Continue the saved game is back.
        EXPECT_NE(output.find(demo_run::kVariablesAfterContinue), std::string::npos) << output;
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
            out, "demo.replay", "--frames 380 --capture 380", false, {}, [&](const fs::path& game) {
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

// The demo written in the older forms the player reads (tests/tools/make-demo-forms.sh): its text
// in the game's code page, scrambled; and also every file in the oldest version of its kind, packed
// into an archive of the oldest key generation with Shift-JIS names under the extension an archive
// key file names. Each plays as the demo does: the whole game with the same frames and variables
// and the same save written (its contents, not its random seeds), and the tour with the same
// frames.
TEST_F(DemoScenarioTest, TheDemoPlaysTheSameInTheOlderFormsItIsWrittenIn) {
    const program_run::Result made = program_run::Run(
        folder_, "/bin/bash",
        "'" + (fs::path(VELK_SOURCE_DIR) / "tests/tools/make-demo-forms.sh").string() + "' '" +
            VELK_GAMEDATA_TOOL + "' '" + VELK_ARCHIVE_TOOL + "' '" +
            (fs::path(VELK_SOURCE_DIR) / "demo/Demo.json").string() + "' '" + VELK_DEMO_DIR +
            "' forms",
        120, "");
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // The save a run wrote, as velk-gamedata reads it (with the demo's databases), without the
    // seeds each save draws anew.
    const auto savedContents = [&](const std::string& out) {
        const program_run::Result run = program_run::Run(
            folder_, VELK_GAMEDATA_TOOL,
            "decode --game '" + std::string(VELK_DEMO_DIR) + "' " + out + "/SaveData01.sav", 60,
            "");
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        gamedata::Json save = gamedata::Json::parse(run.output, nullptr, false);
        if (save.is_object()) save.erase("seeds");
        return save;
    };
    ASSERT_EQ(
        RunReplay("reference", "demo.replay", "--capture 100", false, folder_ / "forms" / "newest"),
        0)
        << errors << output;
    const gamedata::Json reference = savedContents("reference");
    ASSERT_TRUE(reference.is_object());
    for (const char* form : {"codepage", "oldest"}) {
        SCOPED_TRACE(form);
        const fs::path game = folder_ / "forms" / form;
        const std::string out = std::string("forms-") + form;
        ASSERT_EQ(Run(out, false, game), 0) << errors << output;
        ExpectTheWholeGamePlayed();
        ExpectTheExpectedFrames(out);
        EXPECT_EQ(savedContents(out), reference);
        EXPECT_FALSE(fs::exists(folder_ / out / "Game_ErrorLog.txt"))
            << ReadText(folder_ / out / "Game_ErrorLog.txt");

        const std::string tour = std::string("forms-tour-") + form;
        ASSERT_EQ(
            RunReplay(tour, "tour.replay", "--capture " + tour_frames::CaptureList(), false, game),
            0)
            << errors << output;
        EXPECT_NE(output.find("played " + std::to_string(tour_frames::kFramesRun) + " frames ("),
                  std::string::npos)
            << output;
        EXPECT_FALSE(fs::exists(folder_ / tour / "Game_ErrorLog.txt"))
            << ReadText(folder_ / tour / "Game_ErrorLog.txt");
        ExpectTheExpectedFrames(tour, tour_frames::FrameNames(), "tour-frames");
    }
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
