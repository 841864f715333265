// msacm32: the audio compression manager with MPEG layer 3 over libmpg123 and our own decoders of
// G.711 µ-law and A-law, IMA ADPCM and Microsoft ADPCM, each to 16-bit PCM.
#include "platform/Msacm32.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Modules.h"

namespace platform::msacm32 {

namespace {

// The codecs of this manager: MPEG layer 3 through mpg123, and our own decoders of the WAVE
// formats every Windows system converts (G.711 µ-law and A-law, IMA and Microsoft ADPCM).
enum class Codec { Mp3, MuLaw, ALaw, ImaAdpcm, MsAdpcm };

struct AcmStream {
    Codec codec;
    mpg123_handle* decoder;
    bool wrongFormat;  // the data is not what the format said: nothing more comes out
    WAVEFORMATEX source;
    WAVEFORMATEX destination;
    DWORD frameBytes;  // the source's frame length when its format says, else 0
    // The block codecs: the source's unit (a frame of G.711, a block of ADPCM) and its samples
    // per channel, the Microsoft ADPCM coefficient pairs, a unit's start waiting for its end, and
    // decoded bytes waiting for room.
    DWORD unitBytes;
    DWORD unitFrames;
    std::vector<std::int16_t> coefficients;
    std::vector<BYTE> pendingIn;
    std::vector<BYTE> pendingOut;
    std::size_t pendingOutRead;
};

constexpr WORD kWaveFormatAdpcm = 2;
constexpr WORD kWaveFormatALaw = 6;
constexpr WORD kWaveFormatMuLaw = 7;
constexpr WORD kWaveFormatImaAdpcm = 0x11;

// The largest format this manager reads: Microsoft ADPCM with its seven standard coefficient
// pairs (18 + 4 + 7 x 4 bytes).
constexpr DWORD kLargestFormat = 50;

std::int16_t MuLawSample(BYTE u) {
    u = static_cast<BYTE>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<std::int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

std::int16_t ALawSample(BYTE a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else {
        t += 0x108;
        if (segment > 1) t <<= segment - 1;
    }
    return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

std::int16_t Clamp16(int v) {
    return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

WORD ExtraWord(const WAVEFORMATEX* format, std::size_t offset) {
    WORD v;
    std::memcpy(&v, reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX) + offset, 2);
    return v;
}

// The source's unit and its frames for a block codec; false for a format it cannot be.
bool BlockLayout(const WAVEFORMATEX* source, Codec codec, DWORD* unitBytes, DWORD* unitFrames) {
    const DWORD channels = source->nChannels;
    const DWORD align = source->nBlockAlign;
    if (channels < 1 || channels > 2 || source->nSamplesPerSec == 0 ||
        source->nSamplesPerSec > 384000)
        return false;
    switch (codec) {
        case Codec::MuLaw:
        case Codec::ALaw:
            if (source->wBitsPerSample != 8 || align != channels) return false;
            *unitBytes = align;
            *unitFrames = 1;
            return true;
        case Codec::ImaAdpcm: {
            // A header of 4 bytes per channel, then 4-byte words of each channel in turn.
            if (source->wBitsPerSample != 4 || align <= 4 * channels || align % (4 * channels))
                return false;
            DWORD frames = (align - 4 * channels) * 2 / channels + 1;
            if (source->cbSize >= 2 && ExtraWord(source, 0) != 0 && ExtraWord(source, 0) < frames)
                frames = ExtraWord(source, 0);
            *unitBytes = align;
            *unitFrames = frames;
            return true;
        }
        case Codec::MsAdpcm: {
            // A header of 7 bytes per channel, then a nibble per sample.
            if (source->wBitsPerSample != 4 || align < 7 * channels || source->cbSize < 4)
                return false;
            const WORD count = ExtraWord(source, 2);
            if (count == 0 || source->cbSize < 4u + 4u * count) return false;
            DWORD frames = (align - 7 * channels) * 2 / channels + 2;
            if (ExtraWord(source, 0) != 0 && ExtraWord(source, 0) < frames)
                frames = ExtraWord(source, 0);
            *unitBytes = align;
            *unitFrames = frames;
            return true;
        }
        default:
            return false;
    }
}

bool CodecOf(const WAVEFORMATEX* source, Codec* codec) {
    switch (source->wFormatTag) {
        case WAVE_FORMAT_MPEGLAYER3:
            *codec = Codec::Mp3;
            return true;
        case kWaveFormatMuLaw:
            *codec = Codec::MuLaw;
            return true;
        case kWaveFormatALaw:
            *codec = Codec::ALaw;
            return true;
        case kWaveFormatImaAdpcm:
            *codec = Codec::ImaAdpcm;
            return true;
        case kWaveFormatAdpcm:
            *codec = Codec::MsAdpcm;
            return true;
        default:
            return false;
    }
}

const int kImaIndexSteps[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
const int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

struct ImaChannel {
    int predictor;
    int index;
    std::int16_t Next(int nibble) {
        const int step = kImaSteps[index];
        int diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
        predictor = Clamp16((nibble & 8) ? predictor - diff : predictor + diff);
        index += kImaIndexSteps[nibble];
        index = index < 0 ? 0 : index > 88 ? 88 : index;
        return static_cast<std::int16_t>(predictor);
    }
};

// One IMA ADPCM block into `frames` interleaved frames.
void DecodeImaBlock(const BYTE* in, int channels, DWORD frames, std::int16_t* out) {
    ImaChannel state[2];
    for (int c = 0; c < channels; ++c) {
        state[c].predictor = static_cast<std::int16_t>(in[4 * c] | in[4 * c + 1] << 8);
        state[c].index = in[4 * c + 2] > 88 ? 88 : in[4 * c + 2];
        out[c] = static_cast<std::int16_t>(state[c].predictor);
    }
    const BYTE* data = in + 4 * channels;
    // Each channel's 8 samples at a time, in a 4-byte word, low nibble first.
    for (DWORD done = 1; done < frames; done += 8) {
        for (int c = 0; c < channels; ++c) {
            for (DWORD i = 0; i < 8 && done + i < frames; ++i) {
                const int nibble = (data[i / 2] >> ((i & 1) * 4)) & 0x0F;
                out[(done + i) * channels + c] = state[c].Next(nibble);
            }
            data += 4;
        }
    }
}

const int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                               768, 614, 512, 409, 307, 230, 230, 230};

// One Microsoft ADPCM block into `frames` interleaved frames.
void DecodeMsBlock(const BYTE* in, int channels, DWORD frames,
                   const std::vector<std::int16_t>& coefficients, std::int16_t* out) {
    int c1[2], c2[2], delta[2], s1[2], s2[2];
    const std::size_t pairs = coefficients.size() / 2;
    for (int c = 0; c < channels; ++c) {
        std::size_t predictor = in[c];
        if (predictor >= pairs) predictor = 0;
        c1[c] = coefficients[2 * predictor];
        c2[c] = coefficients[2 * predictor + 1];
        const BYTE* p = in + channels;
        delta[c] = static_cast<std::int16_t>(p[2 * c] | p[2 * c + 1] << 8);
        s1[c] =
            static_cast<std::int16_t>(p[2 * channels + 2 * c] | p[2 * channels + 2 * c + 1] << 8);
        s2[c] =
            static_cast<std::int16_t>(p[4 * channels + 2 * c] | p[4 * channels + 2 * c + 1] << 8);
        out[c] = static_cast<std::int16_t>(s2[c]);
        if (frames > 1) out[channels + c] = static_cast<std::int16_t>(s1[c]);
    }
    const BYTE* data = in + 7 * channels;
    // A nibble per sample, high nibble first, the channels in turn.
    for (DWORD n = 0; n + 2 * channels < frames * channels; ++n) {
        const int c = static_cast<int>(n % channels);
        const int nibble = (data[n / 2] >> ((n & 1) ? 0 : 4)) & 0x0F;
        const int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
        // Taken in 64 bits: two extreme coefficients on two extreme samples pass the int range.
        const std::int64_t predicted =
            (std::int64_t{s1[c]} * c1[c] + std::int64_t{s2[c]} * c2[c]) / 256 +
            std::int64_t{signedNibble} * delta[c];
        const std::int16_t sample =
            Clamp16(static_cast<int>(std::clamp<std::int64_t>(predicted, INT32_MIN, INT32_MAX)));
        s2[c] = s1[c];
        s1[c] = sample;
        // The step grows by up to three times a sample: a damaged block would overflow it within
        // a few dozen samples. Past 2^24 every sample it moves is clamped anyway, so it is held
        // there.
        delta[c] = static_cast<int>(std::clamp<std::int64_t>(
            std::int64_t{kMsAdaptation[nibble]} * delta[c] / 256, 16, std::int64_t{1} << 24));
        out[2 * channels + n] = sample;
    }
}

// Decodes one unit of a block codec's source onto the stream's waiting output.
void DecodeUnit(AcmStream* s, const BYTE* in) {
    const int channels = s->source.nChannels;
    const std::size_t bytes = static_cast<std::size_t>(s->unitFrames) * channels * 2;
    const std::size_t at = s->pendingOut.size();
    s->pendingOut.resize(at + bytes);
    auto* out = reinterpret_cast<std::int16_t*>(s->pendingOut.data() + at);
    switch (s->codec) {
        case Codec::MuLaw:
            for (int c = 0; c < channels; ++c) out[c] = MuLawSample(in[c]);
            break;
        case Codec::ALaw:
            for (int c = 0; c < channels; ++c) out[c] = ALawSample(in[c]);
            break;
        case Codec::ImaAdpcm:
            DecodeImaBlock(in, channels, s->unitFrames, out);
            break;
        case Codec::MsAdpcm:
            DecodeMsBlock(in, channels, s->unitFrames, s->coefficients, out);
            break;
        case Codec::Mp3:
            break;
    }
}

// A block codec's step: takes the source while decoded output is short of the room, decodes whole
// units and hands out whole frames; a unit cut by the step's end waits for the next step.
void ConvertBlocks(AcmStream* s, ACMSTREAMHEADER* header, std::size_t room) {
    auto waiting = [&] { return s->pendingOut.size() - s->pendingOutRead; };
    if (waiting() < room && header->cbSrcLength > 0) {
        s->pendingIn.insert(s->pendingIn.end(), header->pbSrc, header->pbSrc + header->cbSrcLength);
        header->cbSrcLengthUsed = header->cbSrcLength;
    }
    std::size_t used = 0;
    while (s->pendingIn.size() - used >= s->unitBytes && waiting() < room) {
        DecodeUnit(s, s->pendingIn.data() + used);
        used += s->unitBytes;
    }
    s->pendingIn.erase(s->pendingIn.begin(), s->pendingIn.begin() + used);
    const std::size_t n = waiting() < room ? waiting() : room;
    if (n > 0 && header->pbDst != nullptr)
        std::memcpy(header->pbDst, s->pendingOut.data() + s->pendingOutRead, n);
    s->pendingOutRead += n;
    if (s->pendingOutRead == s->pendingOut.size()) {
        s->pendingOut.clear();
        s->pendingOutRead = 0;
    }
    header->cbDstLengthUsed = static_cast<DWORD>(n);
}

bool IsMpegRate(DWORD rate) {
    static const DWORD kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (DWORD r : kRates)
        if (r == rate) return true;
    return false;
}

// A source this codec takes: MPEG layer 3, mono or stereo, at an MPEG sample rate.
bool IsMpegSource(const WAVEFORMATEX* source) {
    return source != nullptr && source->wFormatTag == WAVE_FORMAT_MPEGLAYER3 &&
           (source->nChannels == 1 || source->nChannels == 2) && IsMpegRate(source->nSamplesPerSec);
}

// A source one of the codecs takes.
bool IsKnownSource(const WAVEFORMATEX* source) {
    Codec codec;
    DWORD bytes, frames;
    if (source == nullptr || !CodecOf(source, &codec)) return false;
    return codec == Codec::Mp3 ? IsMpegSource(source) : BlockLayout(source, codec, &bytes, &frames);
}

void FillPcmFor(const WAVEFORMATEX& source, WAVEFORMATEX* pcm, bool withExtraSize) {
    pcm->wFormatTag = WAVE_FORMAT_PCM;
    pcm->nChannels = source.nChannels;
    pcm->nSamplesPerSec = source.nSamplesPerSec;
    pcm->wBitsPerSample = 16;
    pcm->nBlockAlign = static_cast<WORD>(source.nChannels * 2);
    pcm->nAvgBytesPerSec = pcm->nBlockAlign * source.nSamplesPerSec;
    if (withExtraSize) pcm->cbSize = 0;
}

DWORD SamplesPerFrame(DWORD rate) {
    return rate >= 32000 ? 1152 : 576;
}

void InitDecoderLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

MMRESULT acmFormatSuggest(HACMDRIVER, WAVEFORMATEX* source, WAVEFORMATEX* destination,
                          DWORD destinationBytes, DWORD flags) {
    if (source == nullptr || destination == nullptr || destinationBytes < 16)
        return MMSYSERR_INVALPARAM;
    if (!IsKnownSource(source)) return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && destination->nChannels != source->nChannels)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) &&
        destination->nSamplesPerSec != source->nSamplesPerSec)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && destination->wBitsPerSample != 16)
        return ACMERR_NOTPOSSIBLE;
    FillPcmFor(*source, destination, destinationBytes >= sizeof(WAVEFORMATEX));
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER, WAVEFORMATEX* source,
                       WAVEFORMATEX* destination, WAVEFILTER* filter, DWORD_PTR, DWORD_PTR,
                       DWORD flags) {
    if (source == nullptr || destination == nullptr) return MMSYSERR_INVALPARAM;
    if (!(flags & ACM_STREAMOPENF_QUERY) && stream == nullptr) return MMSYSERR_INVALPARAM;
    if (stream) *stream = nullptr;
    if (filter != nullptr || !IsKnownSource(source)) return ACMERR_NOTPOSSIBLE;
    WAVEFORMATEX expected{};
    FillPcmFor(*source, &expected, false);
    if (destination->wFormatTag != WAVE_FORMAT_PCM || destination->wBitsPerSample != 16 ||
        destination->nChannels != expected.nChannels ||
        destination->nSamplesPerSec != expected.nSamplesPerSec ||
        destination->nBlockAlign != expected.nBlockAlign)
        return ACMERR_NOTPOSSIBLE;
    if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;

    Codec codec = Codec::Mp3;
    CodecOf(source, &codec);
    if (codec != Codec::Mp3) {
        auto* s = new AcmStream{};
        s->codec = codec;
        s->source = *source;
        s->destination = expected;
        BlockLayout(source, codec, &s->unitBytes, &s->unitFrames);
        if (codec == Codec::MsAdpcm) {
            const WORD count = ExtraWord(source, 2);
            s->coefficients.resize(2u * count);
            std::memcpy(s->coefficients.data(),
                        reinterpret_cast<const BYTE*>(source) + sizeof(WAVEFORMATEX) + 4,
                        4u * count);
        }
        *stream = reinterpret_cast<HACMSTREAM>(s);
        return MMSYSERR_NOERROR;
    }
    InitDecoderLibrary();
    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    if (decoder == nullptr) return MMSYSERR_NOMEM;
    // Every frame yields its own samples: no gapless trimming, the info frame decoded as audio,
    // and the output always in the suggested layout.
    long decoderFlags = MPG123_QUIET | MPG123_IGNORE_INFOFRAME |
                        (source->nChannels == 1 ? MPG123_MONO_MIX : MPG123_FORCE_STEREO);
    // Every rate is allowed here and checked when the decoder meets the data: a rate the decoder
    // could not output would make it complain on the standard error.
    bool ready = mpg123_param(decoder, MPG123_FLAGS, decoderFlags, 0) == MPG123_OK &&
                 mpg123_format_none(decoder) == MPG123_OK;
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; ready && i < rateCount; ++i) {
        ready =
            mpg123_format(decoder, rates[i], source->nChannels == 1 ? MPG123_MONO : MPG123_STEREO,
                          MPG123_ENC_SIGNED_16) == MPG123_OK;
    }
    if (!ready || mpg123_open_feed(decoder) != MPG123_OK) {
        mpg123_delete(decoder);
        return MMSYSERR_NOMEM;
    }
    auto* s = new AcmStream{};
    s->decoder = decoder;
    s->source = *source;
    s->destination = expected;
    if (source->cbSize >= 12) {
        MPEGLAYER3WAVEFORMAT mp3;
        std::memcpy(&mp3, source, sizeof(mp3));
        s->frameBytes = mp3.nBlockSize;
    }
    *stream = reinterpret_cast<HACMSTREAM>(s);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    auto* s = reinterpret_cast<AcmStream*>(stream);
    if (s->decoder != nullptr) mpg123_delete(s->decoder);
    delete s;
    return MMSYSERR_NOERROR;
}

MMRESULT acmMetrics(HACMOBJ, UINT metric, LPVOID value) {
    if (value == nullptr) return MMSYSERR_INVALPARAM;
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    *static_cast<DWORD*>(value) = kLargestFormat;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    auto* s = reinterpret_cast<AcmStream*>(stream);
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    if (header->cbSrcLength > 0 && header->pbSrc == nullptr) return MMSYSERR_INVALPARAM;
    if (s->codec != Codec::Mp3) {
        ConvertBlocks(s, header,
                      header->cbDstLength - header->cbDstLength % s->destination.nBlockAlign);
        header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
        return MMSYSERR_NOERROR;
    }
    if (header->cbSrcLength > 0) {
        if (header->pbSrc == nullptr) return MMSYSERR_INVALPARAM;
        if (mpg123_feed(s->decoder, header->pbSrc, header->cbSrcLength) != MPG123_OK)
            return MMSYSERR_NOMEM;
    }
    header->cbSrcLengthUsed = header->cbSrcLength;
    // Whole sample frames only; what is decoded but does not fit stays in the decoder.
    std::size_t room = header->cbDstLength - header->cbDstLength % s->destination.nBlockAlign;
    std::size_t produced = 0;
    int idle = 0;
    while (!s->wrongFormat && produced < room && header->pbDst != nullptr) {
        std::size_t done = 0;
        int result = mpg123_read(s->decoder, header->pbDst + produced, room - produced, &done);
        produced += done;
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(s->decoder, &rate, &channels, &encoding);
            s->wrongFormat = rate != static_cast<long>(s->destination.nSamplesPerSec) ||
                             channels != s->destination.nChannels ||
                             encoding != MPG123_ENC_SIGNED_16;
            continue;
        }
        if (result != MPG123_OK) break;  // needs more data, or a frame it cannot decode
        if (done == 0 && ++idle > 2) break;
    }
    header->cbDstLengthUsed = static_cast<DWORD>(produced);
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, LPDWORD output, DWORD flags) {
    if (stream == nullptr) return MMSYSERR_INVALHANDLE;
    if (output == nullptr) return MMSYSERR_INVALPARAM;
    auto* s = reinterpret_cast<AcmStream*>(stream);
    if (s->codec != Codec::Mp3) {
        // Whole units of the source, and the units whole output needs.
        const std::uint64_t unitOutput =
            static_cast<std::uint64_t>(s->unitFrames) * s->destination.nBlockAlign;
        const std::uint64_t result = (flags & ACM_STREAMSIZEF_DESTINATION) == 0
                                         ? input / s->unitBytes * unitOutput
                                         : (input + unitOutput - 1) / unitOutput * s->unitBytes;
        if (result > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
        *output = static_cast<DWORD>(result);
        return MMSYSERR_NOERROR;
    }
    const std::uint64_t rate = s->source.nSamplesPerSec;
    const std::uint64_t frameSamples = SamplesPerFrame(s->source.nSamplesPerSec);
    // A frame length taken too long counts too few frames and cuts the sound short, so the
    // shorter of the length the format names and the one its byte rate gives. A format without a
    // byte rate is not trusted for its block size either (ffmpeg writes neither: 0 for the rate,
    // a frame's 1,152 samples for the size and the block align): the shortest frame at the rate,
    // that of the lowest bit rate, bounds the frames then.
    std::uint64_t frameBytes = s->source.nAvgBytesPerSec * frameSamples / rate;
    if (frameBytes == 0) {
        frameBytes = rate >= 32000 ? 144000 * 32 / rate : 72000 * 8 / rate;
    } else if (s->frameBytes != 0 && s->frameBytes < frameBytes) {
        frameBytes = s->frameBytes;
    }
    if (frameBytes < 24) frameBytes = 24;  // the shortest MPEG layer-3 frame
    const std::uint64_t frameOutput = frameSamples * s->destination.nBlockAlign;
    std::uint64_t result;
    if ((flags & ACM_STREAMSIZEF_DESTINATION) == 0) {
        // At most one frame begins in every frame length of source, plus one cut by the start.
        result = (input / frameBytes + 1) * frameOutput;
    } else {
        result = (input + frameOutput - 1) / frameOutput * frameBytes;
    }
    if (result > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
    *output = static_cast<DWORD>(result);
    return MMSYSERR_NOERROR;
}

namespace {
const ModuleExports kExports("msacm32.dll",
                             {{"acmFormatSuggest", Export(&acmFormatSuggest)},
                              {"acmStreamOpen", Export(&acmStreamOpen)},
                              {"acmStreamClose", Export(&acmStreamClose)},
                              {"acmMetrics", Export(&acmMetrics)},
                              {"acmStreamPrepareHeader", Export(&acmStreamPrepareHeader)},
                              {"acmStreamConvert", Export(&acmStreamConvert)},
                              {"acmStreamUnprepareHeader", Export(&acmStreamUnprepareHeader)},
                              {"acmStreamSize", Export(&acmStreamSize)}});
}  // namespace

}  // namespace platform::msacm32
