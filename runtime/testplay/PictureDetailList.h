// The picture detail list of test play (F7): stops the game and shows, over a dimmed capture of
// the screen, a paged list of the pictures: for each its id, position, anchor, size and source,
// its opacity, angle, zoom and remaining move frames, the events that last showed and moved it,
// and a small map of where it lies on the screen. Direction keys or the wheel page; Cancel, Ctrl
// or a right click leave. Shift or the middle button held at F7 lists only the pictures under the
// mouse cursor.
#pragma once

#include <cstdint>
#include <string>

class Game_Picture;

// Does nothing outside test play. Blocks the frame loop until the player leaves; a closed window
// ends the game.
void ShowPictureList();

// The page the next opening starts from.
std::int32_t GetPictureListPage();
void SetPictureListPage(std::int32_t page);

// The texts of "shown by" and "moved by" of a script location (map id, map event id, common
// event id, line); movedBy names the event " MapEv" instead of " Ev".
std::string PictureLocationText(const std::int32_t location[4], bool movedBy);
