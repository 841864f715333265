// The language of the player's own texts that a game's "Game.dat" sets.
#pragma once

#include <cstdint>

class Game_BasicData;

// 0 Japanese, 1 English: English for any character set but the Japanese one, else the UI language
// setting, where any value but 0 is English (the message dictionary holds no texts for others).
std::int32_t LanguageOfGameData(const Game_BasicData& data);
