// velk-gamedata's replay files: the written file plays back through the player's replay, frame by
// frame, as its runs describe; it reads back to its description; and what it cannot use is
// refused with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fuzz/FuzzReplay.h"
#include "fuzz/ReplayFileFuzzEntry.h"
#include "runtime/data/SaveStream.h"
#include "runtime/input/Game_InputReplay.h"
#include "tools/gamedata/ReplayFile.h"

namespace {

using gamedata::Json;

const char* kRuns = R"({"seed": -5, "runs": [
    {"frames": 500}, {"frames": 3, "keys": ["down"]}, {"frames": 2, "keys": ["left", "decide"]},
    {"frames": 1, "keys": ["up", "down", "left", "right", "decide", "cancel", "sub", "extra"]},
    {"frames": 4}]})";

TEST(ReplayFileTest, WrittenFilePlaysBackFrameByFrame) {
    const Json runs = Json::parse(kRuns);
    const std::vector<std::uint8_t> file = gamedata::WriteReplayFile(runs);
    // The layout: present, entry count, the seed entry, then (count, keys) with runs split at the
    // recorder's longest run.
    const std::vector<std::uint8_t> head = {1,    8,   0, 0,   0, 250, 0xFB, 0xFF, 0xFF,
                                            0xFF, 240, 0, 240, 0, 20,  0,    3,    2};
    ASSERT_GE(file.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));

    TheSaveStream.BeginRead(file, true, SaveStream::kCurrentFormat);
    Game_InputReplay replay{Game_InputReplay::Quiet{}};
    ASSERT_TRUE(replay.Load());
    EXPECT_EQ(TheSaveStream.Remaining(), 0);
    TheSaveStream.Release();
    const std::vector<std::uint8_t> frames = gamedata::ReplayFrames(runs);
    ASSERT_EQ(frames.size(), 510u);
    EXPECT_EQ(frames[502], 0x02);
    EXPECT_EQ(frames[503], 0x14);
    EXPECT_EQ(frames[505], 0xFF);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        std::uint8_t outputs[8];
        replay.PlayFrame(outputs);
        std::uint8_t bits = 0;
        for (int b = 0; b < 8; ++b) bits = static_cast<std::uint8_t>(bits | (outputs[b] << b));
        ASSERT_EQ(bits, frames[f]) << "frame " << f;
    }
    EXPECT_EQ(replay.framesPlayed, 510);
}

TEST(ReplayFileTest, FileReadsBackToItsDescription) {
    const char* cases[] = {
        kRuns,
        R"({"seed": 0, "runs": []})",
        R"({"seed": 1, "runs": [{"seedCheck": 7}, {"frames": 1000, "keys": ["cancel"]},
                                {"segmentSeed": 9}, {"frames": 1}]})",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(gamedata::DecodeReplayFile(gamedata::WriteReplayFile(Json::parse(c))),
                  Json::parse(c));
    }
    // Neighbouring runs of the same keys stay as written; a run written as whole recorder runs
    // and then more of the same keys reads back as one run, which writes the same entries.
    EXPECT_EQ(gamedata::DecodeReplayFile(gamedata::WriteReplayFile(Json::parse(
                  R"({"seed": 2, "runs": [{"frames": 2, "keys": ["up", "sub"]},
                                          {"frames": 3, "keys": ["sub", "up"]},
                                          {"frames": 240}, {"frames": 7}, {"frames": 9}]})"))),
              Json::parse(R"({"seed": 2, "runs": [{"frames": 2, "keys": ["up", "sub"]},
                                                  {"frames": 3, "keys": ["up", "sub"]},
                                                  {"frames": 247}, {"frames": 9}]})"));
}

// Decoding a replay file and encoding the description gives the file's bytes back: the bundled
// demo replay (whose idle runs lie side by side, with notes between them) and runs at and around
// the recorder's longest run.
TEST(ReplayFileTest, DecodedFileEncodesBackToTheSameBytes) {
    std::ifstream demo(std::filesystem::path(VELK_SOURCE_DIR) / "demo/Replay.json");
    std::vector<Json> descriptions = {Json::parse(demo)};
    descriptions.push_back(Json::parse(R"({"seed": 3, "runs": [
        {"frames": 240}, {"frames": 240}, {"frames": 1}, {"frames": 239}, {"frames": 480},
        {"frames": 241, "keys": ["up"]}, {"frames": 240, "keys": ["up"]}, {"segmentSeed": 4},
        {"frames": 240, "keys": ["up"]}, {"seedCheck": 5}, {"frames": 1, "keys": ["up"]}]})"));
    for (const Json& description : descriptions) {
        const std::vector<std::uint8_t> file = gamedata::WriteReplayFile(description);
        const Json decoded = gamedata::DecodeReplayFile(file);
        EXPECT_TRUE(gamedata::WriteReplayFile(decoded) == file) << decoded.dump();
        EXPECT_EQ(gamedata::DecodeReplayFile(gamedata::WriteReplayFile(decoded)), decoded);
    }
}

TEST(ReplayFileTest, WhatItCannotUseIsRefused) {
    for (const char* bad : {R"({"runs": []})", R"({"seed": 1, "runs": [{"frames": 0}]})",
                            R"({"seed": 1, "runs": [{"frames": 1, "keys": ["jump"]}]})",
                            R"({"seed": 4294967296})", R"([1, 2])"}) {
        EXPECT_THROW(gamedata::WriteReplayFile(Json::parse(bad)), std::runtime_error) << bad;
    }
    const std::vector<std::uint8_t> good = gamedata::WriteReplayFile(Json::parse(kRuns));
    std::vector<std::vector<std::uint8_t>> files = {
        {},                                                       // empty
        {0},                                                      // no replay present
        {1, 2, 0, 0},                                             // cut count
        std::vector<std::uint8_t>(good.begin(), good.end() - 1),  // cut entry
        {1, 1, 0, 0, 0, 1, 0},                                    // no seed entry
        {1, 2, 0, 0, 0, 250, 0, 0, 0, 0, 0, 0},                   // a used-up run
    };
    files.push_back(good);
    files.back().push_back(0);  // bytes after the entries
    for (const auto& file : files) {
        SCOPED_TRACE(file.size());
        EXPECT_THROW(gamedata::DecodeReplayFile(file), std::runtime_error);
    }
}

TEST(ReplayFileFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    ReplayFuzzCorpus(std::filesystem::path(VELK_FUZZ_DIR) / "replayfile", &RunReplayFileFuzzInput,
                     3);
}

}  // namespace
