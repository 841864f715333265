/*
 * Opens the input as a sound held in memory, converts it whole, then reads it again after each of
 * three seeks. The first byte sets the options and the remaining bytes are the file. One
 * conversion state serves all the steps, so the seeks start from wherever the whole conversion
 * left it. A file the converter refuses is a normal result; a broken promise about sizes, end of
 * data or closing aborts.
 */
#include "fuzz/SoundFuzzEntry.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Main/DxFile.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxSoundConvert.h"

namespace {

using namespace ZiDaz;

// Unlike assert, this also stops the process in builds with NDEBUG.
void Check(bool holds) {
    if (!holds) std::abort();
}

// Reads at most this much after each seek: a sound may be long, the input is not.
constexpr std::size_t kReadBudget = 1 << 18;

// Asks for one buffer at a time until the total is reached: 262144 bytes through a 4096-byte
// buffer take 64 reads. A read shorter than asked must mean the end, and one more read must then
// give nothing.
void ReadSome(SoundConvertState* state, std::vector<unsigned char>& buffer, std::size_t total) {
    std::size_t done = 0;
    while (done < total) {
        const std::size_t ask = buffer.size() < total - done ? buffer.size() : total - done;
        const std::size_t got = ReadConvertedSound(state, buffer.data(), ask);
        Check(got <= ask);
        done += got;
        if (got < ask) {
            Check(IsSoundConversionAtEnd(state) == 1);
            Check(ReadConvertedSound(state, buffer.data(), 1) == 0);
            return;
        }
    }
}

}  // namespace

int RunSoundFuzzInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        EnableLogOutput(0);
        return true;
    }();
    (void)quiet;
    if (!ArePlatformSoundDecodersStarted()) StartPlatformSoundDecoders();
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    MemoryStream* stream = CreateMemoryStream(data + 1, size - 1);
    if (stream == nullptr) return 0;
    StreamReaderBinding binding{*GetMemoryStreamAccess(), stream};
    int skip = 0;
    if (mode & 2) skip |= kSkipVorbis;
    if (mode & 4) skip |= kSkipOpus;
    if (mode & 8) skip |= kSkipAcmWave | kSkipAcmMp3;
    SoundConvertState state;
    std::memset(&state, 0, sizeof(state));
    if (BeginSoundConversion(&state, &binding, skip, (mode & 1) ? 1 : 2, 0) == 0) {
        const SoundFormat format = state.outputFormat;
        Check(format.formatTag == 1 && format.channels > 0 && format.blockAlign > 0);
        const std::int64_t stated = GetConvertedSoundSize(&state);
        SoundFormat wholeFormat;
        void* whole = nullptr;
        std::uint32_t count = 0;
        if (ConvertWholeSound(&state, &wholeFormat, &whole, &count) == 0) {
            // The stated size is an upper limit, so a shorter result passes.
            Check(static_cast<std::int64_t>(count) <= stated);
            Check(std::memcmp(&wholeFormat, &format, sizeof(format)) == 0);
            if (count > 0) {
                // Every byte handed out is readable.
                unsigned char sum = 0;
                const auto* bytes = static_cast<const unsigned char*>(whole);
                // Touches every 97th byte and then the last: a count of 200 reads 0, 97, 194 and
                // 199. The volatile sink keeps the reads from being optimised away.
                for (std::uint32_t i = 0; i < count; i += 97) sum ^= bytes[i];
                sum ^= bytes[count - 1];
                volatile unsigned char sink = sum;
                (void)sink;
            }
            FreeTrackedMemory(whole);
        }
        std::int64_t loopStart = 0, loopEnd = 0;
        if (GetSoundConversionLoopArea(&state, &loopStart, &loopEnd) == 0) {
            Check(loopStart >= 0 && loopEnd >= 0);
        } else {
            // A failed call must have overwritten both zeros with -1.
            Check(loopStart == -1 && loopEnd == -1);
        }
        std::vector<unsigned char> buffer(4096 + (mode & 0x30) * 37);
        // The division relies on blockAlign > 0, checked above.
        const std::int64_t frames = stated / format.blockAlign;
        // Some targets lie outside the sound on purpose: frames + 100, -7, and the -1 of a missing
        // loop. Bits 4 and 5 pick the row, so a mode of 0x20 uses the third.
        const std::int64_t seeks[4][3] = {{0, frames / 2, loopStart},
                                          {frames + 100, 0, frames / 3},
                                          {loopEnd, loopStart, -7},
                                          {frames / 4, frames / 5, 1}};
        SetSoundConversionLoopPoint(&state, loopStart > 0 ? loopStart : frames / 2);
        for (std::int64_t target : seeks[(mode >> 4) & 3]) {
            SeekSoundConversion(&state, target);
            ReadSome(&state, buffer, kReadBudget);
        }
        Check(EndSoundConversion(&state) == 0);
        Check(EndSoundConversion(&state) == -1);
    } else {
        // A refused file must leave the state closed, as EndSoundConversion is not called on this
        // path.
        Check(state.open == 0);
    }
    FreeMemoryStream(stream);
    return 0;
}
