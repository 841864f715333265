// velk-replay on a writer-made game: the replay's inputs move the player, the run stops after the
// frames asked for, the frames asked for are captured, and two runs are the same frame for frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        folder_ = mkdtemp(pattern);
        // A parallel event sets its own variable 0 to 5 (literal operands), then waits.
        Game_EventCommand set, wait;
        set.arguments = {121, 15000000, 5, 0, 0xC};
        wait.arguments = {180, 100000};
        shell_test::WriteSmallGame(folder_ / "Data", {set, wait}, 0x03);
    }
    void TearDown() override { fs::remove_all(folder_); }

    void WriteReplay(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(folder_ / "run.replay", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Runs the runner; its exit code, its standard output in `output`.
    int Run(const std::string& arguments) {
        const program_run::Result run = program_run::Run(folder_, VELK_REPLAY_TOOL, arguments, 120);
        output = run.output;
        errors = run.errors;
        return run.exitCode;
    }

    fs::path folder_;
    std::string output, errors;
};

TEST_F(ReplayRunnerTest, InputsMoveThePlayerAndRunsRepeatThemselves) {
    // 40 frames of nothing, 60 holding right, then nothing.
    WriteReplay(ReplayBytes(1234, {{40, 0}, {60, 0x08}, {100, 0}}));
    const std::string arguments =
        ". run.replay --frames 150 --capture 30,150 --variables 15000000,9180000,9180001";
    for (const char* out : {"first", "second"}) {
        ASSERT_EQ(Run(arguments + " --out " + out), 0) << errors << output;
        EXPECT_NE(output.find("frames run: 150\n"), std::string::npos) << output;
        EXPECT_NE(output.find("variable 15000000 = 5\n"), std::string::npos) << output;
        // The player started at tile (1, 1) and walked right, tile by tile.
        EXPECT_NE(output.find("variable 9180001 = 1\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("variable 9180000 = 1\n"), std::string::npos) << output;
        EXPECT_NE(output.find("variable 9180000 = "), std::string::npos) << output;
        EXPECT_TRUE(fs::exists(folder_ / out / "frame-00030.png"));
        EXPECT_TRUE(fs::exists(folder_ / out / "frame-00150.png"));
    }
    for (const char* frame : {"frame-00030.png", "frame-00150.png"}) {
        EXPECT_TRUE(ReadText(folder_ / "first" / frame) == ReadText(folder_ / "second" / frame))
            << frame;
    }
}

// A run writes into its game folder ("Game.ini", the saves) and its output folder only: nothing
// beside the runner's own program file and nothing in the folder it is started in.
TEST_F(ReplayRunnerTest, ARunWritesNothingOutsideItsGameAndOutputFolders) {
    WriteReplay(ReplayBytes(1234, {{40, 0}, {20, 0x08}}));
    const fs::path program = folder_ / "bin" / "velk-replay";
    fs::create_directories(program.parent_path());
    fs::copy_file(VELK_REPLAY_TOOL, program);
    fs::create_directories(folder_ / "elsewhere");
    const program_run::Result run =
        program_run::Run(folder_ / "elsewhere", program.string(),
                         "'" + folder_.string() + "' '" + (folder_ / "run.replay").string() +
                             "' --capture 10 --out '" + (folder_ / "out").string() + "'",
                         120);
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
    std::vector<std::string> beside, started;
    for (const auto& entry : fs::directory_iterator(program.parent_path()))
        beside.push_back(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(folder_ / "elsewhere"))
        started.push_back(entry.path().filename().string());
    std::sort(started.begin(), started.end());
    EXPECT_EQ(beside, std::vector<std::string>{"velk-replay"});
    EXPECT_EQ(started, (std::vector<std::string>{"errors.txt", "output.txt"}));
    EXPECT_TRUE(fs::exists(folder_ / "Game.ini"));
    EXPECT_TRUE(fs::exists(folder_ / "out" / "frame-00010.png"));
}

// The summary names the saves the run wrote: a save left from an earlier game is neither listed
// nor copied, also when the game fails to start.
TEST_F(ReplayRunnerTest, OnlySavesTheRunWroteAreReported) {
    WriteReplay(ReplayBytes(1234, {{20, 0}}));
    fs::create_directories(folder_ / "Save");
    WriteBytes(folder_ / "Save" / "SaveData01.sav", {1, 2, 3});
    ASSERT_EQ(Run(". run.replay --frames 10 --out out"), 0) << errors << output;
    EXPECT_EQ(output.find("save "), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder_ / "out" / "SaveData01.sav"));
    fs::remove_all(folder_ / "Data");
    EXPECT_NE(Run(". run.replay --frames 10 --out out"), 0) << output;
    EXPECT_EQ(output.find("save "), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder_ / "out" / "SaveData01.sav"));
}

TEST_F(ReplayRunnerTest, BadReplaysAndCommandLinesAreRefused) {
    EXPECT_EQ(Run(". missing.replay"), 2);
    EXPECT_NE(errors.find("cannot open"), std::string::npos) << errors;
    WriteReplay({0});
    EXPECT_EQ(Run(". run.replay"), 2);
    EXPECT_NE(errors.find("holds no replay"), std::string::npos) << errors;
    // A count beyond the bytes that follow.
    std::vector<std::uint8_t> cut = ReplayBytes(1, {{10, 0}});
    cut.pop_back();
    WriteReplay(cut);
    EXPECT_EQ(Run(". run.replay"), 2);
    EXPECT_NE(errors.find("damaged"), std::string::npos) << errors;
    WriteReplay(ReplayBytes(1, {{10, 0}}));
    EXPECT_EQ(Run(". run.replay --frames 0"), 2);
    EXPECT_EQ(Run(". run.replay --capture 1,x"), 2);
    EXPECT_EQ(Run("run.replay"), 2);
}

}  // namespace
