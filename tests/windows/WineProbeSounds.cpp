// The probe's sound part: a file decoded through the library's own sound converter, left to one of
// the platform converters, the audio compression manager or Media Foundation (the library's own
// byte stream under Wine's source reader), so that a tone that comes back came through the
// component and through the library's use of it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Main/DxFile.h"
#include "Main/DxSoundConvert.h"

// The decoded 16-bit samples, interleaved; empty when the converter refused the file. `skipMask`
// leaves out every converter but the one probed.
std::vector<std::int16_t> ProbeLibrarySound(const std::vector<std::uint8_t>& file, int skipMask,
                                            int* channels, int* rate, int* bits) {
    using namespace ZiDaz;
    *channels = *rate = *bits = 0;
    if (!ArePlatformSoundDecodersStarted()) StartPlatformSoundDecoders();
    MemoryStream* stream = CreateMemoryStream(file.data(), file.size());
    StreamReaderBinding binding{};
    binding.ops = *GetMemoryStreamAccess();
    binding.stream = stream;
    SoundConvertState state;
    std::memset(&state, 0, sizeof(state));
    std::vector<std::int16_t> samples;
    if (BeginSoundConversion(&state, &binding, skipMask, 2, 0) == 0) {
        *channels = state.outputFormat.channels;
        *rate = static_cast<int>(state.outputFormat.samplesPerSec);
        *bits = state.outputFormat.bitsPerSample;
        std::vector<std::uint8_t> piece(16384);
        for (;;) {
            const std::size_t got = ReadConvertedSound(&state, piece.data(), piece.size());
            const auto* first = reinterpret_cast<const std::int16_t*>(piece.data());
            samples.insert(samples.end(), first, first + got / 2);
            if (got < piece.size()) break;
        }
        EndSoundConversion(&state);
    }
    FreeMemoryStream(stream);
    return samples;
}
