// velk-replay on a writer-made game: the replay's inputs move the player, the run stops after the
// frames asked for, the frames asked for are captured, and two runs are the same frame for frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FrameCompare.h"
#include "runtime/shell/WriterGame.h"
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

}  // namespace
