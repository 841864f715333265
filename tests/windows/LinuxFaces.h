// Under Wine the Windows face names a game asks for can stand for the same free faces as on Linux
// (platform/fonts/face-names.txt), through Wine's font replacements, so that text draws with the
// glyphs of the Linux platform layer.
#pragma once

namespace velk_test {

// Writes the replacements for this prefix; false when they cannot be set. They hold for fonts
// made after the call.
bool UseTheLinuxFaces();

}  // namespace velk_test
