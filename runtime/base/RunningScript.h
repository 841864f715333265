// Where the running event script stands, as every part of the runtime reads it: error reports and
// the picture log name the map event, common event and line, and the map update, the main loop and
// the quit path steer the frame's command budget. The interpreter keeps these values up to date;
// it stands on a higher floor, so they live here, below everything that reads them.
#pragma once

#include <cstdint>

// The map event id, common event id (-1 none) and line of the interpreter last updated.
extern std::int32_t CurrentMapEventId;
extern std::int32_t CurrentCommonEventId;
extern std::int32_t CurrentScriptLine;
// Commands run in the current frame by all interpreters together; they stop running commands
// once it reaches kCommandStepLimit. The map update resets it every frame.
extern std::int32_t CommandStepCounter;
inline constexpr std::int32_t kCommandStepLimit = 5000000;
