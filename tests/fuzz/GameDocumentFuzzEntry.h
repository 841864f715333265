// One fuzz input through velk-gamedata's whole-game document: a document the tool accepts must
// make a data folder whose every file decodes back through the player's readers to what the
// document describes. Shared by the libFuzzer target and the test that replays the seed corpus
// and every input that once failed; the round-trip check serves the demo game's test too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/gamedata/GameDataJson.h"
#include "tools/gamedata/GameDocument.h"

// Writes the game into `folder` (with the build's `options`) and reads every file back through the
// runtime's readers, code-page text in the code page of the game's character set. Empty when each
// decodes to its description, else the first difference (path and both forms). A common event's
// section count is the form of its record, not its content, when the oldest forms are written.
std::string GameRoundTripMismatch(const gamedata::Json& game, const std::string& folder,
                                  const gamedata::GameBuildOptions& options = {});

// The input is the document's JSON text. A document the tool refuses is only refused; aborts when
// an accepted one does not read back.
int RunGameDocumentFuzzInput(const std::uint8_t* data, std::size_t size);
