// Entry names through the library's transcoder: any name the archive's character set holds.
#include "tools/archive/ArchiveNames.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Main/DxChar.h"

namespace velk::archive {

ArchiveName ConvertName(const std::string& utf8, std::int32_t charset, const std::string& path) {
    ArchiveName name;
    if (utf8.empty()) return name;
    const std::string refused = "the name cannot be written in the archive's character set: ";
    std::vector<char> buffer(utf8.size() * 4 + 8);
    int bytes = ZiDaz::TranscodeString(utf8.c_str(), -1, ZiDaz::CharEncoding::Utf8, buffer.data(),
                                       static_cast<int>(buffer.size()), charset);
    // The transcoder counts the terminator, a whole character of the set.
    const int unit = std::max(1, ZiDaz::UnitBytesOfCharCode(charset));
    if (bytes <= unit) throw std::runtime_error(refused + path);
    name.stored.assign(buffer.begin(), buffer.begin() + (bytes - unit));
    name.terminatorBytes = static_cast<std::size_t>(unit);
    // Every character must have come through (no replacement of what the set cannot hold).
    std::vector<char> back(utf8.size() * 2 + 8);
    ZiDaz::TranscodeString(buffer.data(), -1, charset, back.data(), static_cast<int>(back.size()),
                           ZiDaz::CharEncoding::Utf8);
    if (utf8 != back.data()) throw std::runtime_error(refused + path);
    name.upper = name.stored;
    for (std::size_t i = 0; i < name.upper.size();) {
        int length = 0;
        std::uint32_t code = ZiDaz::ReadCharCodeAt(name.upper.data() + i, charset, &length);
        if (length <= 0) length = 1;
        // The capital in the set's own encoding: one byte, or a whole UTF-16 or UTF-32 unit.
        if (code >= 'a' && code <= 'z')
            ZiDaz::EncodeCharCode(code - 32, charset, name.upper.data() + i, length);
        i += static_cast<std::size_t>(length);
    }
    return name;
}

}  // namespace velk::archive
