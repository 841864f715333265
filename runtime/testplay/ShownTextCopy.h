// F2's copy of the text the player is looking at to the clipboard: the choice under the choice
// window's cursor, or else the text of the topmost visible string picture under the mouse
// cursor, without its control codes. "Game.ini" must allow it twice over (the F2 copy and the
// clipboard use).
#pragma once

#include <string>

class Game_Picture;

// Does nothing unless both "Game.ini" switches are at least 1, and leaves the clipboard alone
// when there is nothing to copy.
void CopyShownTextToClipboard();

// The text the copy would take, codes still in; false when there is none.
bool FindShownText(std::string* text);

// The mouse-over test of a picture (a picture's property 8 by default); tests replace it.
using PictureMouseOverTest = bool (*)(Game_Picture& picture);
void SetPictureMouseOverTest(PictureMouseOverTest test);
PictureMouseOverTest GetPictureMouseOverTest();
