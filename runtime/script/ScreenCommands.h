// The event commands of the screen: tone and flash, the screen transition (its settings,
// preparing it and running it), the shake, scrolling the map display, and the Effect command,
// which gives effects to pictures, to one character, to the map display and the whole screen, and
// drives the mask screen.
#pragma once

#include <cstdint>

class Game_Interpreter;

inline constexpr std::int32_t kScreenToneCommandCode = 151;
inline constexpr std::int32_t kTransitionSettingsCommandCode = 160;
inline constexpr std::int32_t kPrepareTransitionCommandCode = 161;
inline constexpr std::int32_t kExecuteTransitionCommandCode = 162;
inline constexpr std::int32_t kScreenShakeCommandCode = 280;
inline constexpr std::int32_t kScreenScrollCommandCode = 281;
inline constexpr std::int32_t kEffectCommandCode = 290;

// A tone or flash colour percentage (100 neutral) as the offset -255..255 the screen takes.
std::int32_t TonePercentToOffset(std::int32_t percent);

bool CommandScreenTone(Game_Interpreter& interpreter);
bool CommandTransitionSettings(Game_Interpreter& interpreter);
// The two transition commands return false (run again next frame) while they must wait.
bool CommandPrepareTransition(Game_Interpreter& interpreter);
bool CommandExecuteTransition(Game_Interpreter& interpreter);
bool CommandScreenShake(Game_Interpreter& interpreter);
bool CommandScreenScroll(Game_Interpreter& interpreter);
bool CommandEffect(Game_Interpreter& interpreter);

// Plugs every handler into the dispatcher's table.
void InstallScreenCommands();
