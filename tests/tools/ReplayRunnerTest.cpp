// velk-replay on a writer-made game: the replay's inputs move the player, the run stops after the
// frames asked for, the frames asked for are captured, and two runs are the same frame for frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "FrameCompare.h"
#include "runtime/shell/WriterGame.h"
#include "tests/Source/Library/Main/PngFileBuilder.h"
#include "tools/ProgramRun.h"
#include "tools/gamedata/ReplayFile.h"

namespace {

namespace fs = std::filesystem;
using program_run::ReadBytes;
using program_run::ReadText;
using program_run::WriteBytes;

void PutInt32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The replay part: present, entry count, the seed, then runs of (frames, input byte).
std::vector<std::uint8_t> ReplayBytes(std::int32_t seed,
                                      const std::vector<std::pair<int, int>>& runs) {
    std::vector<std::uint8_t> bytes{1};
    PutInt32(bytes, static_cast<std::int32_t>(runs.size() + 1));
    bytes.push_back(250);
    PutInt32(bytes, seed);
    for (const auto& [frames, input] : runs) {
        bytes.push_back(static_cast<std::uint8_t>(frames));
        bytes.push_back(static_cast<std::uint8_t>(input));
    }
    return bytes;
}

class ReplayRunnerTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk_replay_XXXXXX";
        // The runs start in root_, beside the game folder: an output folder inside the game
        // folder is refused.
        root_ = mkdtemp(pattern);
        folder_ = root_ / "game";
        // A parallel event sets its own variable 0 to 5 (literal operands), then waits.
        Game_EventCommand set, wait;
        set.arguments = {121, 15000000, 5, 0, 0xC};
        wait.arguments = {180, 100000};
        shell_test::WriteSmallGame(folder_ / "Data", {set, wait}, 0x03);
    }
    void TearDown() override { fs::remove_all(root_); }

    void WriteReplay(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(folder_ / "run.replay", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Runs the runner; its exit code, its standard output in `output`.
    int Run(const std::string& arguments) {
        const program_run::Result run = program_run::Run(root_, VELK_REPLAY_TOOL, arguments, 120);
        output = run.output;
        errors = run.errors;
        return run.exitCode;
    }

    fs::path root_, folder_;
    std::string output, errors;
};

TEST_F(ReplayRunnerTest, InputsMoveThePlayerAndRunsRepeatThemselves) {
    // 40 frames of nothing, 60 holding right, then nothing.
    WriteReplay(ReplayBytes(1234, {{40, 0}, {60, 0x08}, {100, 0}}));
    const std::string arguments =
        "game game/run.replay --frames 150 --capture 30,150 --variables 15000000,9180000,9180001";
    for (const char* out : {"first", "second"}) {
        ASSERT_EQ(Run(arguments + " --out " + out), 0) << errors << output;
        EXPECT_NE(output.find("played 150 frames (2.5 seconds of play)\n"), std::string::npos)
            << output;
        EXPECT_NE(output.find("variable 15000000 = 5\n"), std::string::npos) << output;
        // The player started at tile (1, 1) and walked right, tile by tile.
        EXPECT_NE(output.find("variable 9180001 = 1\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("variable 9180000 = 1\n"), std::string::npos) << output;
        EXPECT_NE(output.find("variable 9180000 = "), std::string::npos) << output;
        EXPECT_TRUE(fs::exists(root_ / out / "frame-00030.png"));
        EXPECT_TRUE(fs::exists(root_ / out / "frame-00150.png"));
    }
    for (const char* frame : {"frame-00030.png", "frame-00150.png"}) {
        EXPECT_TRUE(ReadText(root_ / "first" / frame) == ReadText(root_ / "second" / frame))
            << frame;
    }
}

// The names and bytes of every file below a folder.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        files[name] = entry.is_regular_file() ? ReadText(entry.path()) : "(folder)";
    }
    return files;
}

// A run plays on a copy of its game folder and writes into its output folder only: the game
// folder is left as it was (no "Game.ini", no save), nothing is written beside the runner's own
// program file or in the folder it is started in, and the copy is gone afterwards.
TEST_F(ReplayRunnerTest, ARunWritesIntoItsOutputFolderOnly) {
    WriteReplay(ReplayBytes(1234, {{40, 0}, {20, 0x08}}));
    const std::map<std::string, std::string> gameBefore = FilesBelow(folder_);
    const fs::path base = folder_.parent_path() / (folder_.filename().string() + "-runner");
    const fs::path program = base / "bin" / "velk-replay";
    fs::create_directories(program.parent_path());
    fs::copy_file(VELK_REPLAY_TOOL, program);
    fs::create_directories(base / "elsewhere");
    const program_run::Result run =
        program_run::Run(base / "elsewhere", program.string(),
                         "'" + folder_.string() + "' '" + (folder_ / "run.replay").string() +
                             "' --capture 10 --out '" + (base / "out").string() + "'",
                         120);
    const std::map<std::string, std::string> gameAfter = FilesBelow(folder_);
    std::vector<std::string> beside, started, out;
    for (const auto& entry : fs::directory_iterator(program.parent_path()))
        beside.push_back(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(base / "elsewhere"))
        started.push_back(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(base / "out"))
        out.push_back(entry.path().filename().string());
    fs::remove_all(base);
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
    std::sort(started.begin(), started.end());
    EXPECT_EQ(beside, std::vector<std::string>{"velk-replay"});
    EXPECT_EQ(started, (std::vector<std::string>{"errors.txt", "output.txt"}));
    EXPECT_TRUE(gameAfter == gameBefore);
    // The writer-made game has no tile images: the run's error log says so.
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (std::vector<std::string>{"Game_ErrorLog.txt", "frame-00010.png"}));
    EXPECT_NE(run.output.find("playing the game in " + folder_.string() + "/"), std::string::npos)
        << run.output;
}

// The player's own saves are never written over: a game that saves into slot 1 while the game
// folder holds the player's save of slot 1 leaves that save as it was; the run's own save is
// listed and copied into the output folder, and a save the run did
// not write is neither listed nor copied, also when the game fails to start.
TEST_F(ReplayRunnerTest, ThePlayersSavesAreNeverWrittenOver) {
    // The game saves into slot 1 and ends.
    Game_EventCommand save, end;
    save.arguments = {220, 0, 1};
    end.arguments = {175};
    fs::remove_all(folder_ / "Data");
    shell_test::WriteSmallGame(folder_ / "Data", {save, end});
    WriteReplay(ReplayBytes(1234, {{20, 0}}));
    fs::create_directories(folder_ / "Save");
    WriteBytes(folder_ / "Save" / "SaveData01.sav", {1, 2, 3});
    WriteBytes(folder_ / "Save" / "SaveData02.sav", {4, 5, 6});
    ASSERT_EQ(Run("game game/run.replay --frames 10 --out out"), 0) << errors << output;
    EXPECT_EQ(ReadBytes(folder_ / "Save" / "SaveData01.sav"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadBytes(folder_ / "Save" / "SaveData02.sav"), (std::vector<std::uint8_t>{4, 5, 6}));
    EXPECT_NE(output.find("saves the game wrote, copied into "), std::string::npos) << output;
    EXPECT_NE(output.find("\n  SaveData01.sav, "), std::string::npos) << output;
    EXPECT_EQ(output.find("SaveData02.sav"), std::string::npos) << output;
    EXPECT_GT(ReadBytes(root_ / "out" / "SaveData01.sav").size(), 3u);
    EXPECT_FALSE(fs::exists(root_ / "out" / "SaveData02.sav"));
    EXPECT_FALSE(fs::exists(folder_ / "Game.ini"));

    fs::remove_all(root_ / "out");
    fs::remove_all(folder_ / "Data");
    EXPECT_NE(Run("game game/run.replay --frames 10 --out out"), 0) << output;
    EXPECT_NE(output.find("the game wrote no save\n"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(root_ / "out" / "SaveData01.sav"));
    EXPECT_EQ(ReadBytes(folder_ / "Save" / "SaveData01.sav"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// What the run wrote besides its saves and "Game.ini" is copied into the output folder and
// named: here the error log of a game whose map is damaged.
TEST_F(ReplayRunnerTest, TheRunsErrorLogIsCopiedOut) {
    WriteReplay(ReplayBytes(1234, {{20, 0}}));
    std::vector<std::uint8_t> map = ReadBytes(folder_ / "Data" / "Map000.mps");
    map.resize(30);
    WriteBytes(folder_ / "Data" / "Map000.mps", map);
    Run("game game/run.replay --frames 10 --out out");
    EXPECT_NE(output.find("other files the game wrote, copied into "), std::string::npos) << output;
    EXPECT_NE(output.find("\n  Game_ErrorLog.txt (the game reported errors)\n"), std::string::npos)
        << output;
    EXPECT_NE(ReadText(root_ / "out" / "Game_ErrorLog.txt").find("Map000.mps"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / "Game_ErrorLog.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "Data" / "Map000.mps.broken"));
}

// A script that never yields is reported once per frame budget. The replay runs on a virtual clock
// that does not move while a frame's scripts run: the frame took no time, so the report names no
// frame time (a time measured against another clock would read as the hours since boot).
TEST_F(ReplayRunnerTest, ARunawayLoopIsReportedWithoutAFrameTime) {
    Game_EventCommand loopStart, loopEnd;
    loopStart.arguments = {170};
    loopEnd.arguments = {498};
    shell_test::WriteSmallGame(folder_ / "Data", {loopStart, loopEnd}, 0x03);
    WriteReplay(ReplayBytes(1234, {{20, 0}}));
    Run("game game/run.replay --frames 3 --out out");
    const std::string log = ReadText(root_ / "out" / "Game_ErrorLog.txt");
    // Japanese or English, the budget's report is there and its time line is not.
    const bool japanese = log.find("無限ループ") != std::string::npos;
    EXPECT_TRUE(japanese || log.find("infinite loop") != std::string::npos) << log << output;
    EXPECT_EQ(log.find(japanese ? "1フレームの処理時間" : "processing time of one frame"),
              std::string::npos)
        << log;
}

// The run writes nothing into the game folder: an output folder that is the game folder, lies
// inside it or would be made there is refused before anything is made, also when it is spelt
// through a link the game ships that leads out of it.
TEST_F(ReplayRunnerTest, AnOutputFolderInsideTheGameFolderIsRefused) {
    WriteReplay(ReplayBytes(1234, {{10, 0}}));
    fs::create_directories(root_ / "elsewhere");
    fs::create_symlink(root_ / "elsewhere", folder_ / "frames");
    const std::map<std::string, std::string> before = FilesBelow(folder_);
    for (const std::string& out :
         std::vector<std::string>{"game", "game/Data", "game/out", "game/new/deeper", "game/frames",
                                  "game/Data/..", (folder_ / "out").string()}) {
        EXPECT_EQ(Run("game game/run.replay --out '" + out + "'"), 2) << out << output;
        EXPECT_NE(errors.find("is the game folder or a folder inside it"), std::string::npos)
            << out << errors;
    }
    EXPECT_TRUE(FilesBelow(folder_) == before);
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(ReplayRunnerTest, BadReplaysAndCommandLinesAreRefused) {
    EXPECT_EQ(Run("game game/missing.replay"), 2);
    EXPECT_NE(errors.find("cannot open"), std::string::npos) << errors;
    WriteReplay({0});
    EXPECT_EQ(Run("game game/run.replay"), 2);
    EXPECT_NE(errors.find("holds no replay"), std::string::npos) << errors;
    // A count beyond the bytes that follow.
    std::vector<std::uint8_t> cut = ReplayBytes(1, {{10, 0}});
    cut.pop_back();
    WriteReplay(cut);
    EXPECT_EQ(Run("game game/run.replay"), 2);
    EXPECT_NE(errors.find("damaged"), std::string::npos) << errors;
    WriteReplay(ReplayBytes(1, {{10, 0}}));
    EXPECT_EQ(Run("game game/run.replay --frames 0"), 2);
    EXPECT_EQ(Run("game game/run.replay --capture 1,x"), 2);
    EXPECT_EQ(Run("game/run.replay"), 2);
}

using shell_test::At;
using shell_test::Set;

// What a script shows and what the keys of the replay answer, read back through the variables
// the run reports at its end.
class ReplayScriptTest : public ReplayRunnerTest {
  protected:
    // The value the run reported for `variable`; a variable it did not report fails the test.
    std::int32_t Reported(std::int32_t variable) const {
        const std::string key = "variable " + std::to_string(variable) + " = ";
        const std::size_t at = output.find(key);
        EXPECT_NE(at, std::string::npos) << key << output;
        return at == std::string::npos ? INT32_MIN : std::stoi(output.substr(at + key.size()));
    }
    // Plays `runs` (frames, input byte) on the game whose parallel script is `script`, run once,
    // and asks for `variables`.
    void Play(std::vector<Game_EventCommand> script, const std::vector<std::pair<int, int>>& runs,
              const std::vector<std::int32_t>& variables, const std::string& out) {
        // A long wait, so that the parallel script runs once (from 1,000,000 on, the wait would
        // name a variable and end at once).
        script.push_back(At(0, {180, 999999}));
        shell_test::WriteSmallGame(folder_ / "Data", std::move(script), 0x03);
        WindowGraphics();
        if (movementDirections != 0 || stepLengthSetting != 0) {
            const std::string file = (folder_ / "Data" / "BasicData" / "Game.dat").string();
            Game_BasicData basic;
            ASSERT_EQ(ReadBasicData(file, false, basic), 1);
            if (movementDirections != 0) basic.settingBytes[2] = movementDirections;
            basic.settingBytes[8] = stepLengthSetting;
            ASSERT_TRUE(gamedata::SaveBytes(file, gamedata::WriteBasicData(basic, {})));
        }
        WriteReplay(ReplayBytes(1234, runs));
        int frames = 0;
        for (const auto& run : runs) frames += run.first;
        std::string list;
        for (std::int32_t v : variables) list += (list.empty() ? "" : ",") + std::to_string(v);
        ASSERT_EQ(Run("game game/run.replay --frames " + std::to_string(frames) + " --variables " +
                      list + " --out " + out),
                  0)
            << errors << output;
        // The small game's tileset names map-chip images it does not bring; any other error
        // the game reports fails the test.
        if (fs::exists(root_ / out / "Game_ErrorLog.txt")) {
            std::istringstream log(ReadText(root_ / out / "Game_ErrorLog.txt"));
            for (std::string line; std::getline(log, line);) {
                if (line.rfind("■", 0) == 0 && line.rfind("■LoadGraphic error", 0) != 0 &&
                    line.find("/Data/MapChip/tile") == std::string::npos) {
                    ADD_FAILURE() << line;
                }
            }
        }
    }
    // The key-wait cursor, the window skin and the choice cursor (system database type 10), plain
    // grey images, without which the text windows have nothing to lay their texts out in.
    void WindowGraphics() {
        const fs::path data = folder_ / "Data";
        Game_Database system;
        system.kind = kSystemDatabase;
        ASSERT_TRUE(LoadDatabaseFiles(system, data.string() + "/", "BasicData/SysDataBase"));
        if (system.types.size() < 11) system.SetTypeCount(11);
        Game_DatabaseType windows;
        windows.fieldKinds = {kStringFieldBase, kNumberFieldBase};
        const std::array<std::tuple<const char*, std::uint32_t, std::uint32_t, std::int32_t>, 3>
            images = {{{"KeyWait.png", 16, 64, 4},
                       {"WindowSkin.png", 48, 48, 1},
                       {"ChoiceCursor.png", 32, 32, 1}}};
        fs::create_directories(data / "SystemFile");
        for (const auto& [name, width, height, divisions] : images) {
            velk_test::PngSpec spec;
            spec.width = width;
            spec.height = height;
            spec.rows.assign(velk_test::PngRowBytes(spec) * height, 0x80);
            WriteBytes(data / "SystemFile" / name, velk_test::MakePng(spec));
            windows.entries.push_back(
                Game_DatabaseEntry{{divisions}, {std::string("SystemFile/") + name}});
        }
        system.types[10] = windows;
        ASSERT_TRUE(
            gamedata::SaveDatabaseFiles((data / "BasicData" / "SysDataBase").string(), system, {}));
    }
    // Adds `frames` frames of `input` to `runs` (a run of the replay holds at most 240 frames).
    static void Hold(std::vector<std::pair<int, int>>& runs, int frames, int input) {
        for (; frames > 0; frames -= 240) runs.push_back({std::min(frames, 240), input});
    }
    // The game's movement-direction setting (8 or 4); 0 keeps the writer's.
    std::uint8_t movementDirections = 0;
    // The game's step-length setting: 1 whole tiles, 0 (the writer's) half tiles.
    std::uint8_t stepLengthSetting = 0;
    static constexpr std::int32_t kOwn = 15000000;
    static constexpr int kDecide = 0x10, kDown = 0x02, kLeft = 0x04, kRight = 0x08;
};

// A message directly followed by a choice shows both at once: the keys move the choice cursor and
// the decision key takes a choice, whose case runs; the shown texts stay readable, and the windows
// are closed afterwards. A choice alone takes the keys the same way.
TEST_F(ReplayScriptTest, AChoiceTakesTheKeysOfThePlayerAndRunsItsCase) {
    struct Case {
        const char* name;
        bool message;
        std::vector<int> keys;  // pressed one by one, 40 frames apart
        std::int32_t taken;     // the value the case of the chosen text sets
    };
    const Case cases[] = {
        {"first", true, {kDecide}, 1},
        {"second", true, {kDown, kDecide}, 2},
        {"third", true, {kDown, kDown, kDecide}, 3},
        {"second, without a message", false, {kDown, kDecide}, 2},
    };
    for (const Case& c : cases) {
        std::vector<Game_EventCommand> script = {Set(kOwn + 10, -5)};
        if (c.message) script.push_back(At(0, {101}, {"Hello"}));
        const std::vector<Game_EventCommand> rest = {
            At(0, {102, 3}, {"A", "B", "C"}),
            At(0, {401, 2}),
            Set(kOwn + 10, 1, 1),
            At(0, {401, 3}),
            Set(kOwn + 10, 2, 1),
            At(0, {401, 4}),
            Set(kOwn + 10, 3, 1),
            At(0, {499}),
            At(0, {121, kOwn + 11, 9000020, 0, 0}),  // the choice cursor: none shown
            At(0, {121, kOwn + 12, 9000012, 0, 0}),  // no message shown
            // The last message and the text of the second choice (whichever was taken), compared
            // as texts.
            At(0, {112, 1, 9900025}, {c.message ? "Hello" : ""}),
            At(0, {401, 1}),
            Set(kOwn + 13, 1, 1),
            At(0, {499}),
            At(0, {112, 1, 9900041}, {"B"}),
            At(0, {401, 1}),
            Set(kOwn + 14, 1, 1),
            At(0, {499}),
        };
        script.insert(script.end(), rest.begin(), rest.end());
        std::vector<std::pair<int, int>> runs = {{60, 0}};
        for (int key : c.keys) runs.insert(runs.end(), {{1, key}, {40, 0}});
        runs.push_back({20, 0});
        Play(script, runs, {kOwn + 10, kOwn + 11, kOwn + 12, kOwn + 13, kOwn + 14},
             std::string("choice-") + std::to_string(&c - cases));
        EXPECT_EQ(Reported(kOwn + 10), c.taken) << c.name << output;
        EXPECT_EQ(Reported(kOwn + 11), -1) << c.name;
        EXPECT_EQ(Reported(kOwn + 12), 0) << c.name;
        EXPECT_EQ(Reported(kOwn + 13), 1) << c.name;
        EXPECT_EQ(Reported(kOwn + 14), 1) << c.name;
    }
}

// The followers walk in the player's footsteps: the player walks right to the map's right edge,
// then down to its bottom edge, and each follower stands where the player stood `spacing` steps
// (at least one) per place in the line behind it, or at the start while the line is longer than
// the walk; in a game of half-tile steps as in one of whole-tile steps.
TEST_F(ReplayScriptTest, FollowersStepInThePlayersFootsteps) {
    // Each key held well past the edge (a step takes some 16 frames); blocked steps leave no
    // footstep.
    std::vector<std::pair<int, int>> runs = {{30, 0}};
    Hold(runs, 700, kRight);
    Hold(runs, 500, kDown);
    Hold(runs, 100, 0);
    std::vector<std::int32_t> variables;
    for (std::int32_t member = 0; member < 6; ++member) {
        variables.insert(variables.end(), {9180000 + 10 * member, 9180001 + 10 * member});
    }
    struct Case {
        std::uint8_t wholeTiles;  // the step-length setting
        std::int32_t spacing;
    };
    for (const auto [wholeTiles, spacing] :
         {Case{0, 0}, Case{0, 2}, Case{0, 7}, Case{1, 1}, Case{1, 3}}) {
        // The player's path on the 20 x 15 map in half tiles, one entry per step: from tile
        // (1, 1) right to column 19, then down to row 14.
        const int step = wholeTiles ? 2 : 1;
        std::vector<std::pair<int, int>> path;
        for (int x = 2; x <= 38; x += step) path.push_back({x, 2});
        for (int y = 2 + step; y <= 28; y += step) path.push_back({38, y});
        const int steps = static_cast<int>(path.size()) - 1;
        stepLengthSetting = wholeTiles;
        const std::string name = (wholeTiles ? "whole tiles, spacing " : "half tiles, spacing ") +
                                 std::to_string(spacing);
        Play({Set(9000037, spacing), At(0, {270, 4 | 0x90}), At(0, {270, 4 | 0x20})}, runs,
             variables, "followers-" + std::to_string(wholeTiles) + std::to_string(spacing));
        for (std::int32_t member = 0; member < 6; ++member) {
            const int behind = member * std::max(1, spacing);
            const std::pair<int, int> at =
                path[static_cast<std::size_t>(std::max(0, steps - behind))];
            // The variables give the tile the character stands on.
            EXPECT_EQ(Reported(9180000 + 10 * member), at.first / 2)
                << name << ", member " << member;
            EXPECT_EQ(Reported(9180001 + 10 * member), at.second / 2)
                << name << ", member " << member;
        }
    }
}

// With eight directions, a diagonal key takes the step of the parts the script lets the player
// move by (the movement half of the input-enable command): both parts a diagonal step, one part
// the straight steps of that part (held to the map's edge), none no step. The game takes
// whole-tile steps; a short press takes one diagonal step, before a blocked diagonal could turn
// into a straight one at the map's edge.
TEST_F(ReplayScriptTest, ADiagonalStepTakesOnlyTheDirectionsTheScriptAccepts) {
    struct Case {
        const char* name;
        std::int32_t refused;  // button bits of the directions refused to the player's moves
        int frames;            // how long down and left are held
        std::pair<int, int> tile;
    };
    const Case cases[] = {{"all", 0, 12, {0, 2}},
                          {"left refused", 0x20, 300, {1, 14}},
                          {"down refused", 0x10, 300, {0, 1}},
                          {"both refused", 0x30, 300, {1, 1}}};
    movementDirections = 8;
    stepLengthSetting = 1;
    for (const Case& c : cases) {
        std::vector<Game_EventCommand> script;
        // Bit 8: refused to the player's moves only, still read by scripts.
        if (c.refused != 0) script.push_back(At(0, {126, c.refused | 0x100}));
        std::vector<std::pair<int, int>> runs = {{30, 0}};
        Hold(runs, c.frames, kDown | kLeft);
        Hold(runs, 100, 0);
        Play(script, runs, {9180000, 9180001},
             std::string("diagonal-") + std::to_string(c.refused));
        EXPECT_EQ(Reported(9180000), c.tile.first) << c.name;
        EXPECT_EQ(Reported(9180001), c.tile.second) << c.name;
    }
}

// System variables written by a script in the running game keep what their settings allow and
// read back as stored; read-only and unlisted numbers ignore writes.
TEST_F(ReplayScriptTest, SystemVariablesKeepWhatAScriptWrites) {
    struct Case {
        std::int32_t number;
        std::int32_t written;
        std::int32_t read;
    };
    const Case cases[] = {
        {1, -1, 16},                   // half a 32-pixel tile
        {2, -1, 304},                  // 9.5 tiles
        {4, -1, 170},                  // a 640 x 480 game
        {15, 0, 1},                    // key repeat waits are at least one frame
        {16, -5, 1},    {22, 100, 3},  // the cursor drawing is clamped to 0..3
        {23, -4, 0},    {42, 9, 3},    {122, 5, 1}, {129, 20000, 10000}, {131, -200000, -99999},
        {37, 65537, 1},                 // kept in 16 bits
        {113, 7, 0},    {115, 1, 314},  // read only
        {58, 3, -1},    {500, 3, -1},   // unlisted
    };
    std::vector<Game_EventCommand> script;
    std::vector<std::int32_t> variables;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto own = static_cast<std::int32_t>(kOwn + 20 + k);
        script.push_back(Set(9000000 + cases[k].number, cases[k].written));
        script.push_back(At(0, {121, own, 9000000 + cases[k].number, 0, 0}));
        variables.push_back(own);
    }
    Play(script, {{30, 0}}, variables, "system-variables");
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(Reported(variables[k]), cases[k].read) << "system variable " << cases[k].number;
    }
}

}  // namespace
