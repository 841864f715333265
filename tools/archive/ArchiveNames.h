// The names of an archive's entries in its character set, for the writer. Two forms of the
// conversion exist: the library's transcoder (velk_archive_writer, any name the character set
// holds), and a plain one for the tools that run before the library is built (ASCII names only).
#pragma once

#include <cstdint>
#include <string>

#include "tools/archive/ArchiveWriter.h"

namespace velk::archive {

// A name in the archive's character set and its upper-cased form (ASCII letters only), without
// their terminator, and the byte size of one zero character of that set (2 for UTF-16, 4 for
// UTF-32), which ends the stored name.
struct ArchiveName {
    Bytes stored;
    Bytes upper;
    std::size_t terminatorBytes = 1;
};

// Throws std::runtime_error naming `path` (the entry's path in the tree) for a name the
// character set cannot hold.
ArchiveName ConvertName(const std::string& utf8, std::int32_t charset, const std::string& path);

}  // namespace velk::archive
