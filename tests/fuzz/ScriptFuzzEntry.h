// One fuzz input as an event script run in a small game made at test time, shared by the libFuzzer
// target and the test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/data/EventData.h"

// Byte 0 bit 0: the script runs as an automatic (clear) or a parallel (set) common event; bit 1
// widens the tables below to every code the dispatcher knows (compiled codes and the main
// script's reset included) and to the starts of every variable range (database cells and system
// strings included), leaving the inputs without it as they were. Then
// per command: a byte picking the code from the commands a game uses; a shape byte (bits 0 to 2
// the argument count, 3 and 4 the indent, bit 5 a string, bit 6 a move route); per argument a
// byte whose two low bits pick a small literal, a normal variable, an id near one of the
// variable ranges' starts or four bytes of a raw value; a string of up to three pieces from a
// table; a route of up to three moves. The game then runs at most 60 frames through the scene's
// own update. Damage must only be reported: the entry returns when the frames end.
int RunScriptFuzzInput(const std::uint8_t* data, std::size_t size);

// The script an input makes (without the end of the list).
std::vector<Game_EventCommand> DecodeFuzzScript(const std::uint8_t* data, std::size_t size);
