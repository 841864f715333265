// The demo as a Japanese game (its title テストゲーム, the hero's chip "CharaChip/キャラ.png", the
// base tileset image "MapChip/タイル.png") plays its bundled replay, which saves at the save
// point; that save, written again by velk-gamedata's saveform in every form an older player wrote
// (each format from 96 to 140, texts in UTF-8 and in the game's code page), is loaded by Continue
// in the real player: the same village, the same hero and the same variables as the save the
// player wrote itself. A save the player could not read as this game's would be renamed and
// Continue would find nothing; a graphic name read wrong would leave the hero or the tiles out of
// the frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "FrameCompare.h"
#include "tools/ProgramRun.h"
#include "tools/gamedata/GameDataSave.h"
#include "tools/gamedata/GameDocument.h"
#include "tools/gamedata/ReplayFile.h"

namespace {

namespace fs = std::filesystem;

// The variables of the saved game (the coins, the answers, the chest, the counts of the elder's
// visit) and where the hero stands.
constexpr char kVariables[] = "2000000,2000001,2000002,2000003,2000004,9180000,9180001";
// Continue on the title, then the village: a frame after the load, and one after a few steps.
constexpr char kContinue[] = R"({"seed": 12345, "runs": [
    {"frames": 200}, {"frames": 2, "keys": ["down"]}, {"frames": 30},
    {"frames": 2, "keys": ["decide"]}, {"frames": 140},
    {"frames": 40, "keys": ["left"]}, {"frames": 60}]})";
const std::vector<std::string> kFrames = {"frame-00360.png", "frame-00470.png"};
// The chest's tile (15, 12) and the one above it, where its sprite is drawn.
struct Area {
    int x, y, width, height;
};
constexpr Area kChest = {15 * 32, 11 * 32, 32, 64};

// Every text of the document equal to `from` becomes `to`.
void Rename(gamedata::Json& value, const std::string& from, const std::string& to) {
    if (value.is_object() || value.is_array()) {
        for (auto& item : value) Rename(item, from, to);
    } else if (value.is_string() && value.get<std::string>() == from) {
        value = to;
    }
}

// The runs that play side by side, each on a game folder of its own.
constexpr int kWorkers = 4;

class DemoSaveFormsTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk_saveforms_XXXXXX";
        folder_ = mkdtemp(pattern);
        const fs::path data = Game(0) / "Demo";
        fs::create_directories(Game(0));
        fs::copy(VELK_DEMO_DIR, data, fs::copy_options::recursive);
        std::ifstream in(fs::path(VELK_SOURCE_DIR) / "demo/Demo.json");
        gamedata::Json document = gamedata::Json::parse(in);
        document["basic"]["title"] = "テストゲーム";
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"CharaChip/Hero.png", "CharaChip/キャラ.png"},
              {"MapChip/BaseChips.png", "MapChip/タイル.png"}}) {
            Rename(document, from, to);
            fs::rename(data / from, data / to);
        }
        gamedata::WriteGameFolder(document, data.string());
        for (int k = 1; k < kWorkers; ++k) {
            fs::create_directories(Game(k));
            fs::copy(data, Game(k) / "Demo", fs::copy_options::recursive);
        }
        program_run::WriteBytes(folder_ / "continue.replay",
                                gamedata::WriteReplayFile(gamedata::Json::parse(kContinue)));
        std::ifstream demo(fs::path(VELK_SOURCE_DIR) / "demo/Replay.json");
        program_run::WriteBytes(folder_ / "demo.replay",
                                gamedata::WriteReplayFile(gamedata::Json::parse(demo)));
    }
    void TearDown() override {
        if (HasFailure() || std::getenv("VELK_KEEP_GAME_RUNS") != nullptr) {
            std::cout << "The runs are kept in " << folder_.string() << "\n";
        } else {
            fs::remove_all(folder_);
        }
    }

    // The game folder of worker `k`, which holds the game alone: the runner plays on a copy.
    fs::path Game(int k) const { return folder_ / ("worker" + std::to_string(k)) / "game"; }

    // Plays `replay` on worker `k`'s game with `save` in slot 1 (none when empty); what it
    // printed, its captures and the saves it wrote go to `out` in the test's folder.
    program_run::Result Play(int k, const std::string& replay,
                             const std::vector<std::uint8_t>& save, const std::string& out,
                             const std::string& options) const {
        const fs::path saves = Game(k) / "Save";
        fs::remove_all(saves);
        if (!save.empty()) {
            fs::create_directories(saves);
            program_run::WriteBytes(saves / "SaveData01.sav", save);
        }
        return program_run::Run(Game(k).parent_path(), VELK_REPLAY_TOOL,
                                "game '" + (folder_ / replay).string() + "' --out '" +
                                    (folder_ / out).string() + "' --variables " + kVariables + " " +
                                    options + " -- -f Demo",
                                300);
    }

    // The variables the run printed.
    static std::string Variables(const std::string& output) {
        const std::size_t at = output.find("variable 2000000 = ");
        return at == std::string::npos
                   ? std::string()
                   : output.substr(at, output.find("\n", output.find("variable 9180001")) - at);
    }

    fs::path folder_;
};

TEST_F(DemoSaveFormsTest, ContinueLoadsTheDemosOwnSaveInEveryForm) {
    // The player's own save, written at the save point by the whole bundled replay.
    const program_run::Result whole = Play(0, "demo.replay", {}, "whole", "");
    ASSERT_EQ(whole.exitCode, 0) << whole.output << whole.errors;
    ASSERT_NE(whole.output.find("\n  SaveData01.sav, "), std::string::npos) << whole.output;
    const fs::path written = folder_ / "whole/SaveData01.sav";
    const std::vector<std::uint8_t> own = program_run::ReadBytes(written);
    ASSERT_EQ(own[6], 'U');

    // Continue with it as the player wrote it: the saved game is back.
    const std::string capture = "--capture 360,470";
    const program_run::Result first = Play(0, "continue.replay", own, "own", capture);
    ASSERT_EQ(first.exitCode, 0) << first.output << first.errors;
    const std::string variables = Variables(first.output);
    EXPECT_EQ(variables.substr(0, variables.find("variable 9180000")),
              "variable 2000000 = 10\nvariable 2000001 = 1\nvariable 2000002 = 1\n"
              "variable 2000003 = 1\nvariable 2000004 = 3\n");
    EXPECT_FALSE(fs::exists(folder_ / "own/Game_ErrorLog.txt"));

    // The save in every form, made by the tool, then played a few at a time.
    struct Form {
        std::string name;
        SaveForm form;
        std::vector<std::uint8_t> save;
        program_run::Result run;
    };
    std::vector<Form> forms;
    for (std::int16_t format = SaveForm::kOldest; format <= SaveForm::kNewest; ++format) {
        for (bool utf8 : {true, false}) {
            Form f;
            f.name = "format-" + std::to_string(format) + (utf8 ? "-utf8" : "-codepage");
            f.form.format = format;
            f.form.utf8 = utf8;
            f.save = gamedata::ConvertSave(written.string(), (Game(0) / "Demo").string(), f.form,
                                           {1, 2, 3});
            ASSERT_EQ(f.save[6] == 'U', utf8) << f.name;
            forms.push_back(std::move(f));
        }
    }
    for (std::size_t i = 0; i < forms.size(); i += kWorkers) {
        std::vector<std::future<program_run::Result>> runs;
        for (std::size_t k = 0; k < kWorkers && i + k < forms.size(); ++k) {
            const Form& f = forms[i + k];
            runs.push_back(std::async(std::launch::async, [this, k, &f, &capture] {
                return Play(static_cast<int>(k), "continue.replay", f.save, f.name, capture);
            }));
        }
        for (std::size_t k = 0; k < runs.size(); ++k) forms[i + k].run = runs[k].get();
    }

    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(f.run.exitCode, 0) << f.run.output << f.run.errors;
        EXPECT_EQ(Variables(f.run.output), variables) << f.run.output;
        // Nothing reported, the save not moved aside as another game's.
        EXPECT_FALSE(fs::exists(folder_ / f.name / "Game_ErrorLog.txt"));
        for (const std::string& frame : kFrames) {
            frame_compare::Frame want, got;
            std::string error;
            ASSERT_TRUE(frame_compare::ReadFrame(folder_ / "own" / frame, want, error)) << error;
            ASSERT_TRUE(frame_compare::ReadFrame(folder_ / f.name / frame, got, error)) << error;
            ASSERT_EQ(got.pixels.size(), want.pixels.size());
            // The open chest's look is its standing pattern, which saves hold from format 140
            // on: an older save leaves it at what the map's first page gave it, the closed chest.
            // Everything else is the same.
            if (f.form.format < 140) {
                for (int y = kChest.y; y < kChest.y + kChest.height; ++y)
                    for (int x = kChest.x; x < kChest.x + kChest.width; ++x)
                        got.pixels[static_cast<std::size_t>(y * got.width + x)] = want.At(x, y);
            }
            const auto same = frame_compare::CompareFrames(want, got, f.name + " " + frame);
            EXPECT_TRUE(same.equal) << same.message;
        }
    }
}

}  // namespace
