#include "runtime/base/RunningScript.h"

std::int32_t CurrentMapEventId = -1;
std::int32_t CurrentCommonEventId = -1;
std::int32_t CurrentScriptLine = 0;
std::int32_t CommandStepCounter = 0;
