// A small running game for the fuzz targets that drive the whole runtime (event scripts, loads of
// save files): written once per process by our writers into a folder of its own, then put in place
// fresh for each input with every command module plugged in, and run frame by frame through the
// scene's own update without the graphics library. Shared by the libFuzzer targets and the tests
// that replay their inputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "runtime/data/EventData.h"

namespace fuzz_game {

// The common event an input's script becomes, and the two others of the game: 1 sets normal
// variable 1 and waits a frame; 2 calls 1 and then 0.
inline constexpr std::int32_t kScriptCommonEvent = 0;
// The game's title, which the saves it accepts carry.
inline constexpr char kTitle[] = "Fuzz Game";
// The frame's step budget the libFuzzer targets of the live game run with. A script stalling every
// frame (an automatic event that ends at once, an endless loop) still meets the budget in every
// frame, after five thousand steps rather than five million: at the game's own budget such an
// input took 80 s under the sanitizers. The tests replaying the inputs keep the game's budget.
inline constexpr std::int32_t kFuzzStepBudget = 5000;

// Puts the fuzz game in place: its databases and common events read from its folder as the start
// does, `script` as common event 0 with the start byte given (automatic or parallel), map 1 loaded
// with its two events, the player at (2, 2), reports and message boxes silenced, the working folder
// the game folder. The destructor puts back what the process had (handlers, links, services, the
// working folder and the game's globals), so that a test program can replay inputs among its
// tests.
class LiveGameScope {
  public:
    explicit LiveGameScope(std::vector<Game_EventCommand> script = {},
                           std::uint8_t scriptStartByte = 0x21);
    ~LiveGameScope();
    LiveGameScope(const LiveGameScope&) = delete;
    LiveGameScope& operator=(const LiveGameScope&) = delete;

    bool ready() const { return ready_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Runs up to `count` frames of the scene's update; stops early when the game ends.
    void Frames(int count);

  private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
    std::filesystem::path folder_;
    bool ready_ = false;
};

}  // namespace fuzz_game
