// Entry names without the library, for the tools whose output the library itself is built from:
// printable ASCII only, which UTF-8 and Shift-JIS both store byte for byte.
#include <stdexcept>

#include "tools/archive/ArchiveNames.h"

namespace velk::archive {

ArchiveName ConvertName(const std::string& utf8, std::int32_t, const std::string& path) {
    ArchiveName name;
    for (char c : utf8) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte >= 0x7F)
            throw std::runtime_error("only printable ASCII names can be written here: " + path);
        name.stored.push_back(byte);
        name.upper.push_back(byte >= 'a' && byte <= 'z' ? static_cast<std::uint8_t>(byte - 32)
                                                        : byte);
    }
    return name;
}

}  // namespace velk::archive
