/*
 * Compares the class that ClassifyArchiveHeader gives an input with what the size, the magic and
 * the two version bytes call for, and aborts when they contradict each other.
 */
#include "fuzz/ArchiveProbeFuzzEntry.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/shell/ArchiveCheck.h"

int RunArchiveProbeFuzzInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    const std::int32_t g = ClassifyArchiveHeader(bytes.get(), size);
    // The size is tested before the bytes, so a one-byte input does not read bytes[1].
    const bool magic = size >= 2 && bytes[0] == 'D' && bytes[1] == 'X';
    const bool hasVersion = size >= kArchiveVersionEnd;
    const bool version8 = hasVersion && bytes[2] == 8 && bytes[3] == 0;
    if (!magic && g != kArchiveNotArchive) std::abort();
    // Damaged: the magic, then the end of the file before the version or the generation mark.
    if (magic && (!hasVersion || (version8 && size < kArchiveGenerationEnd)) &&
        g != kArchiveUnknownGeneration) {
        std::abort();
    }
    // Version 9 has to give kArchiveTooOld just as version 7 does.
    if (magic && hasVersion && !version8 && g != kArchiveTooOld) std::abort();
    if (magic && version8 && g != 10 && g != 11 && g != 12 && g != kArchiveUnknownGeneration) {
        std::abort();
    }
    return 0;
}
