// One fuzz input through the image readers, shared by the libFuzzer target and the test that
// replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// The first byte picks the path: bit 0 reads the rest as a packed DIB with ReadBitmapInfoImage
// (header and colour table, then bits of the size the header implies), otherwise the rest is a
// file image read by the reader driver with every built-in reader (bit 1: mirrored, bit 2: header
// only, bit 3: block images decoded, bit 4: premultiplied alpha, bit 5: the transparent colour
// keyed out of images without alpha). Every pixel row of an accepted image is read and must lie in
// its pixel block, so that a record that claims more than its pixels hold is caught, and the image
// is converted to ARGB8 from a copy of exactly those rows, so that a format that reads more than
// they hold is caught by the fuzz build's sanitizers; tracked memory must come back to where it
// was.
int RunImageFuzzInput(const std::uint8_t* data, std::size_t size);
