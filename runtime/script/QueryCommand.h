// The variable query command (SetVariableEx, 124): reads a value from the running game (a property
// of a map character, a fact about a map position, a game figure such as the playing music, the
// mouse, the running script or the memory in use, or a property of a picture) and combines it with
// its destination by an assignment operator, as the variable operation command does.
//
// INT_MIN / -1 and INT_MIN mod -1 give INT_MIN and 0 instead of trapping, and a figure or property
// that would divide by a map size of 0 takes the value unwrapped.
#pragma once

#include <cstdint>

class Game_Interpreter;

inline constexpr std::int32_t kSetVariableExCode = 124;

bool CommandSetVariableEx(Game_Interpreter& interpreter);

// Plugs the handler into the dispatcher.
void InstallQueryCommand();

// Settings bits of SetVariableEx (argument 2).
namespace set_variable_ex {
inline constexpr std::int32_t kSixDigits = 0x1;
inline constexpr std::int32_t kIndirectDestination = 0x10;
inline constexpr std::int32_t kHalfTiles = 0x20;
inline constexpr std::int32_t kAssignmentShift = 8;
inline constexpr std::int32_t kSourceShift = 12;
inline constexpr std::int32_t kQueryShift = 16;
}  // namespace set_variable_ex

// The source kinds of bits 12..15.
enum class QuerySource : std::int32_t {
    Character = 1,
    Position = 2,
    Figure = 3,
    Picture = 4,
};

// What the command reads outside the interpreter and the live map. Defaults: the picture list is
// not linked yet (every picture number names no shown picture), the memory figures come from the
// platform layer, the sound positions and lengths from the game library; a null entry answers as
// if there were nothing (-1 for a picture property, 0 for property 9 and for the other figures).
struct QueryServices {
    // The property n of the shown picture `id`; the picture list wires GetPictureProperty here.
    std::int32_t (*pictureProperty)(std::int32_t id, std::int32_t n);
    // The working set of this process and the machine's available physical memory, in bytes.
    std::int64_t (*workingSetBytes)();
    std::int64_t (*availablePhysicalBytes)();
    // The playing position and the length of a sound handle, in milliseconds.
    std::int64_t (*soundPositionMs)(std::int32_t handle);
    std::int64_t (*soundLengthMs)(std::int32_t handle);
};
QueryServices& GetQueryServices();
void ResetQueryServices();

// The one-time out-of-map warning of the position queries in test play: armed at program start,
// disarmed by the first out-of-map query. Tests arm it again.
void ArmPositionWarning();
bool PositionWarningArmed();

// The language number figure 24 gives for a character-set setting: the table's value for 0..9
// (taken modulo 100), 0 for any other.
std::int32_t LanguageNumberOfCharacterSet(std::int32_t characterSet);
