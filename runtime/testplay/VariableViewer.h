// The variable viewer of test play (F9): stops the game and lists, over the dimmed screen, the
// position of the main event script and every variable with its name and value (normal and
// spare variables, string variables, system variables and the read-only system strings) in
// columns of 320 pixels, one screen per page. The player pages with Decide or a click; holding
// either pages on about every half second. The names come from the system database.
#pragma once

#include <cstdint>

// Does nothing outside test play. resetOffset (F9) draws the listing from its left edge again.
// Blocks the frame loop until the last page is left; a closed window ends the game.
void ShowVariableViewer(bool resetOffset);

// The bar at the bottom of the screen that shows which rows of `total` the page holds.
void DrawPageBar(std::int32_t first, std::int32_t last, std::int32_t total);
