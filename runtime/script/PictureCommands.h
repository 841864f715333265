// The picture command (150): shows, moves, erases or resets the delays of a range of numbered
// pictures. The handler decodes the command's words into one call of the picture list, writes the
// watch lines of watched pictures to the debug window, and makes the call.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/presentation/Game_PictureList.h"

class Game_Interpreter;
class Game_PictureList;

inline constexpr std::int32_t kPictureCommandCode = 150;

// Which operation of the picture list a command calls.
enum class PictureCommandTarget {
    None,
    ShowPictureRange,
    ShowImagePictureRange,
    ShowStringPictureRange,
    MovePictureRange,
    MovePictureRangeExtended,
    ErasePictureRange,
    ResetPictureDelays
};

// One decoded picture command: the range (first <= last), what is called with which values, and
// what its watch line says.
struct PictureCommandCall {
    PictureCommandTarget target = PictureCommandTarget::None;
    // Bits 0-3 of the operation word: 0 New, 1 Move, 2 Delete, 3 Delay Reset.
    std::int32_t operation = 0;
    std::int32_t first = 0, last = 0;
    PictureShowParameters show;
    PictureMoveParameters move;
    // The file or figure name, or the expanded text of a string picture.
    std::string source;
    std::int32_t eraseFrames = 0, eraseDelay = 0, eraseColourWord = kKeepColourBit;
    // The delay the watch line names (New and Move: numeric 14; Delete: numeric 4).
    std::int32_t delay = 0;
};

// Decodes the interpreter's current command (numeric arguments resolved through the variable-id
// space, texts expanded or restored as their source kind asks).
PictureCommandCall DecodePictureCommand(Game_Interpreter& interpreter);
// The watch lines of the watched ids in the call's range, while the debug window is open.
void WritePictureWatchLines(const PictureCommandCall& call);
// Makes the call on `list`.
void RunPictureCommand(const PictureCommandCall& call, Game_PictureList& list);

// The handler: decodes, writes the watch lines and calls the live picture list. Always true.
bool CommandPicture(Game_Interpreter& interpreter);

// Plugs the handler into the dispatcher's table.
void InstallPictureCommands();
