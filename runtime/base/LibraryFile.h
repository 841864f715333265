// Files read whole through the game library's File handles, so that a folder standing for an
// archive is looked into like any other. Paths are UTF-8, the library's narrow encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the file at `path` into `bytes` (replacing what it held), at most `limit` bytes of it.
// False when the file cannot be opened or read (a folder, a file shrunk while read, memory that
// cannot be had, more than 2 GB to read); `bytes` is then empty. `size`, when given, receives the
// file's whole size.
bool ReadLibraryFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                     std::size_t limit = SIZE_MAX, std::uint64_t* size = nullptr);
// Reads the file at `path` whole into `bytes` when it holds at most `wholeLimit` bytes; a longer
// file is not read at all (`bytes` stays empty), so that a command refusing it, or reading it
// another way, never holds more than it can use. `size` receives the file's size in both cases.
// False when the file cannot be opened or read; `bytes` is then empty.
bool ReadLibraryFileWithin(const std::string& path, std::vector<std::uint8_t>& bytes,
                           std::size_t wholeLimit, std::uint64_t& size);
// Whether the last read of `path` by ReadLibraryFile was served from inside an archive (a loose
// file of the same path on disk is then another file, which that read did not see).
bool LibraryFileCameFromArchive(const std::string& path);
