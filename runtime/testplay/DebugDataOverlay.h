// The debug data overlay of test play: while F8 is held, every drawn frame ends with a dark layer
// listing what the game has running and loaded: counts of pictures, picture images, graphs and
// sounds; the parallel common events that run and the chain of the main event script; the loaded
// picture images, sounds and graphics by name; and the ids of all pictures. The game keeps
// running underneath. Nothing scrolls or clips: long lists run off the screen.
#pragma once

#include <string>
#include <vector>

// Draws the overlay over the frame drawn so far (the caller checks test play and F8).
void DrawDebugDataOverlay();

// The line of the main event script's call chain from the main interpreter down through the
// first child of each level, broken after every fourth " -> ": one text per drawn line.
std::vector<std::string> BuildEventChainLines();
