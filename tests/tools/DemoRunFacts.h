// What a run of the demo's bundled replay (demo/Replay.json) captures and asks for, and what it
// must leave: shared by the Linux scenario test and the Windows player's test, so that both look
// at the same frames and variables.
#pragma once

#include <string>
#include <vector>

namespace demo_run {

// The frames kept: the title, the chest's message, the villager's first words, the notice's
// picture under its message, the save point's choice, the village after Continue.
inline const std::vector<std::string> kFrames = {"frame-00100.png", "frame-00380.png",
                                                 "frame-00700.png", "frame-01820.png",
                                                 "frame-02410.png", "frame-03300.png"};
inline constexpr char kCaptureList[] = "100,380,700,1820,2410,3300";

// The frames the replay plays, up to its last input.
inline constexpr int kFramesRun = 3340;

// The variables asked for, and their values after Continue as the run reports them: ten coins,
// the answer "Yes", the chest open, one walk through the door and the elder's three counts of the
// first visit (the second visit's came after the save); two steps down from the save point.
inline constexpr char kVariables[] = "2000000,2000001,2000002,2000003,2000004,9180000,9180001";
inline constexpr char kVariablesAfterContinue[] =
    "variable 2000000 = 10\n"
    "variable 2000001 = 1\n"
    "variable 2000002 = 1\n"
    "variable 2000003 = 1\n"
    "variable 2000004 = 3\n"
    "variable 9180000 = 4\n"
    "variable 9180001 = 5\n";

}  // namespace demo_run
