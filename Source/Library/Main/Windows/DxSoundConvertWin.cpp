#include "Main/Windows/DxSoundConvertWin.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxThread.h"
#include "Main/DxUseCLib.h"
#include "Main/Windows/DxMovieWin.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxUseCStrmBaseFilter.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowQueries.h"
#include "platform/Modules.h"

namespace ZiDaz {

AcmEntryPoints AcmApi = {};

namespace {

// Each ACM step takes at most this much compressed data.
constexpr std::uint32_t kAcmStepSourceBytes = 2048;
// The look-ahead stops this many output bytes before the loop point.
constexpr std::int64_t kLookAheadMargin = 10240;
// The format block handed to ACM for MP3 when ACM cannot say its largest format.
constexpr DWORD kDefaultMaxFormatBytes = 32;
// MPEG audio of Layers I and II in a WAVE, which the system's MP3 codec takes too.
constexpr WORD kWaveFormatMpeg = 0x0050;

// The graph manager is made in-process, as a server or a handler.
constexpr DWORD kClsctxInproc = 0x3;  // in-process server or handler

std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool AcmBound() {
    return AcmApi.module != nullptr && AcmApi.acmStreamConvert != nullptr;
}

bool ReadChunkHeader(const StreamReaderBinding& b, unsigned char id[4], std::uint32_t* size) {
    unsigned char bytes[8];
    if (BindingReadBytes(b, bytes, 8) != 8) return false;
    std::memcpy(id, bytes, 4);
    *size = ReadU32(bytes + 4);
    return true;
}

void CloseStream(HACMSTREAM* stream) {
    if (*stream != nullptr && AcmApi.acmStreamClose) AcmApi.acmStreamClose(*stream, 0);
    *stream = nullptr;
}

void ReleaseAcm(AcmConvertData* acm) {
    DX_FREE(acm->sourceFormat);
    DX_FREE(acm->scratchBuffer);
    CloseStream(&acm->mainStream);
    CloseStream(&acm->lookAheadStream);
    DX_FREE(acm->compressedData);
    acm->sourceFormat = nullptr;
    acm->scratchBuffer = nullptr;
    acm->compressedData = nullptr;
}

MMRESULT OpenStream(SoundConvertState* state, HACMSTREAM* stream) {
    AcmConvertData* acm = ConverterArea<AcmConvertData>(state);
    SoundFormat out = state->outputFormat;
    return AcmApi.acmStreamOpen(stream, nullptr, reinterpret_cast<WAVEFORMATEX*>(acm->sourceFormat),
                                reinterpret_cast<WAVEFORMATEX*>(&out), nullptr, 0, 0,
                                ACM_STREAMOPENF_NONREALTIME);
}

// The steps the compressed WAVE and MP3 opens share once the source format is known: the PCM
// format ACM suggests, the data in memory, both streams, the scratch buffer.
int FinishAcmOpen(SoundConvertState* state, std::uint64_t blockNumerator,
                  std::uint64_t blockDenominator) {
    AcmConvertData* acm = ConverterArea<AcmConvertData>(state);
    const StreamReaderBinding& b = state->binding;
    // Suggest.
    std::memset(&state->outputFormat, 0, sizeof(state->outputFormat));
    state->outputFormat.formatTag = kSoundFormatPcm;
    SoundFormat suggested = state->outputFormat;
    if (AcmApi.acmFormatSuggest(nullptr, reinterpret_cast<WAVEFORMATEX*>(acm->sourceFormat),
                                reinterpret_cast<WAVEFORMATEX*>(&suggested), sizeof(suggested),
                                ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR)
        return -1;
    state->outputFormat = suggested;
    if (suggested.blockAlign == 0 || suggested.avgBytesPerSec == 0) return -1;
    // The compressed data, bounded by what the stream holds.
    const std::int64_t length = BindingLength(b);
    if (state->dataSize > length - state->dataStart) state->dataSize = length - state->dataStart;
    if (state->dataSize <= 0 || state->dataSize > 0xFFFFFFFF) return -1;
    acm->compressedData = static_cast<unsigned char*>(DX_ALLOC(state->dataSize));
    if (acm->compressedData == nullptr) return -1;
    BindingSeek(b, state->dataStart, 0);
    acm->compressedSize = static_cast<std::uint32_t>(
        BindingReadBytes(b, acm->compressedData, static_cast<std::size_t>(state->dataSize)));
    BindingSeek(b, state->dataStart, 0);
    acm->mainConsumed = 0;
    // Streams.
    if (OpenStream(state, &acm->mainStream) != MMSYSERR_NOERROR) return -1;
    if (OpenStream(state, &acm->lookAheadStream) != MMSYSERR_NOERROR) return -1;
    // Block and scratch.
    state->blockSize =
        static_cast<std::int64_t>(suggested.avgBytesPerSec * blockNumerator / blockDenominator);
    state->blockSize -= state->blockSize % suggested.blockAlign;
    if (state->blockSize <= 0) return -1;
    acm->scratchBuffer = static_cast<unsigned char*>(DX_ALLOC(state->blockSize));
    if (acm->scratchBuffer == nullptr) return -1;
    state->kind = SoundConvertAcm;
    return 0;
}

// One conversion step on a stream: -1 when ACM refuses the header.
int AcmStep(SoundConvertState* state, HACMSTREAM stream, std::int64_t* consumed,
            unsigned char* destination, std::int64_t destinationBytes, std::int64_t* produced) {
    AcmConvertData* acm = ConverterArea<AcmConvertData>(state);
    *produced = 0;
    if (stream == nullptr) return -1;
    ACMSTREAMHEADER header;
    std::memset(&header, 0, sizeof(header));
    header.cbStruct = sizeof(header);
    std::int64_t left = static_cast<std::int64_t>(acm->compressedSize) - *consumed;
    if (left < 0) left = 0;
    // A codec converts whole blocks only: a step of less than one block of a format with larger
    // blocks (ADPCM of 4,096 bytes a block, say) would convert nothing, and the sound would end
    // before its first sample.
    std::int64_t step = kAcmStepSourceBytes;
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(acm->sourceFormat);
    if (source != nullptr && source->nBlockAlign > step) step = source->nBlockAlign;
    header.pbSrc = acm->compressedData + *consumed;
    header.cbSrcLength = static_cast<DWORD>(left < step ? left : step);
    header.pbDst = destination;
    header.cbDstLength = static_cast<DWORD>(destinationBytes);
    if (AcmApi.acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) return -1;
    AcmApi.acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
    *consumed += header.cbSrcLengthUsed;
    *produced = header.cbDstLengthUsed;
    AcmApi.acmStreamUnprepareHeader(stream, &header, 0);
    return 0;
}

void ReopenStream(SoundConvertState* state, HACMSTREAM* stream) {
    CloseStream(stream);
    if (OpenStream(state, stream) != MMSYSERR_NOERROR) *stream = nullptr;
}

// Bit rates in kbit/s: MPEG-1 Layer I, II, III; MPEG-2 and 2.5 Layer I; Layers II and III.
constexpr std::uint16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
constexpr std::uint32_t kSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

bool Mp3ByteRateUsable(const WAVEFORMATEX& format);
int FillMp3ByteRate(SoundConvertState* state, WAVEFORMATEX* format);

}  // namespace

// ============================================================================================
// Binding
// ============================================================================================

int LoadAcmEntryPoints() {
    if (AcmApi.module != nullptr) return 0;
    HMODULE module = LoadLibraryA("msacm32.dll");
    if (module == nullptr) return -1;
    AcmApi.module = module;
    struct Slot {
        const char* name;
        FARPROC* slot;
    };
    const Slot slots[] = {
        {"acmFormatSuggest", reinterpret_cast<FARPROC*>(&AcmApi.acmFormatSuggest)},
        {"acmStreamOpen", reinterpret_cast<FARPROC*>(&AcmApi.acmStreamOpen)},
        {"acmStreamClose", reinterpret_cast<FARPROC*>(&AcmApi.acmStreamClose)},
        {"acmMetrics", reinterpret_cast<FARPROC*>(&AcmApi.acmMetrics)},
        {"acmStreamPrepareHeader", reinterpret_cast<FARPROC*>(&AcmApi.acmStreamPrepareHeader)},
        {"acmStreamConvert", reinterpret_cast<FARPROC*>(&AcmApi.acmStreamConvert)},
        {"acmStreamUnprepareHeader", reinterpret_cast<FARPROC*>(&AcmApi.acmStreamUnprepareHeader)},
        {"acmStreamSize", reinterpret_cast<FARPROC*>(&AcmApi.acmStreamSize)},
    };
    for (const Slot& s : slots) {
        *s.slot = GetProcAddress(module, s.name);
        if (*s.slot == nullptr) {
            // The module stays loaded; the converters see the missing entry and stay out.
            AcmApi.acmStreamConvert = nullptr;
            return -1;
        }
    }
    return 0;
}

int UnloadAcmEntryPoints() {
    if (AcmApi.module != nullptr) FreeLibrary(AcmApi.module);
    AcmApi = {};
    return 0;
}

// ============================================================================================
// Dispatch
// ============================================================================================

int OpenPlatformConversion(SoundConvertState* state, const StreamReaderBinding* binding,
                           int skipMask) {
    const StreamReaderBinding& b = *binding;
    // 1.
    if (!(skipMask & kSkipAcmWave)) {
        if (OpenAcmWaveConversion(state) == 0) return 0;
        BindingSeek(b, 0, 0);
    }
    // 2.
    if (!(skipMask & kSkipAcmMp3) && OpenMp3AcmConversion(state) == 0) return 0;
    // 3.
    if (!(skipMask & kSkipDirectShowMp3) && DecodeMp3ThroughDirectShow(state) == 0) return 0;
    // 4.
    if (skipMask & kSkipMediaFoundation) return -1;
    // 5.
    if (OpenMediaFoundationConversion(state) == 0) return 0;
    BindingSeek(b, 0, 0);
    return -1;
}

int FillPlatformBlock(SoundConvertState* state) {
    switch (state->kind) {
        case SoundConvertAcm:
            return FillAcmBlock(state);
        case SoundConvertDirectShowMp3:
        case SoundConvertJoinedMp3:
            return FillDirectShowMp3Block(state);
        case SoundConvertMediaFoundation:
            return FillMediaFoundationBlock(state);
        default:
            return -1;
    }
}

int SeekPlatformConversion(SoundConvertState* state, std::int64_t sample) {
    switch (state->kind) {
        case SoundConvertAcm:
            return SeekAcmConversion(state, sample);
        case SoundConvertDirectShowMp3:
        case SoundConvertJoinedMp3:
            return SeekDirectShowMp3(state, sample);
        case SoundConvertMediaFoundation:
            return SeekMediaFoundationConversion(state, sample);
        default:
            return -1;
    }
}

std::int64_t GetPlatformConvertedSize(SoundConvertState* state) {
    switch (state->kind) {
        case SoundConvertAcm:
            return GetAcmConvertedSize(state);
        case SoundConvertDirectShowMp3:
        case SoundConvertJoinedMp3:
            return ConverterArea<DirectShowMp3ConvertData>(state)->pcmSize;
        case SoundConvertMediaFoundation:
            return GetMediaFoundationConvertedSize(state);
        default:
            return 0;
    }
}

void ClosePlatformConversion(SoundConvertState* state) {
    switch (state->kind) {
        case SoundConvertAcm:
            CloseAcmConversion(state);
            break;
        case SoundConvertDirectShowMp3:
        case SoundConvertJoinedMp3: {
            DirectShowMp3ConvertData* ds = ConverterArea<DirectShowMp3ConvertData>(state);
            DX_FREE(ds->pcmBuffer);
            ds->pcmBuffer = nullptr;
            break;
        }
        case SoundConvertMediaFoundation:
            CloseMediaFoundationConversion(state);
            break;
        default:
            break;
    }
}

// ============================================================================================
// ACM: compressed WAVE
// ============================================================================================

int OpenAcmWaveConversion(SoundConvertState* state) {
    AcmConvertData* acm = ConverterArea<AcmConvertData>(state);
    const StreamReaderBinding& b = state->binding;
    // 1.
    std::memset(state->converterArea, 0, sizeof(state->converterArea));
    acm->totalSamples = -1;
    if (!AcmBound()) return -1;
    // 2.
    unsigned char head[12];
    if (BindingReadBytes(b, head, 12) != 12) return -1;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
    // 3.
    unsigned char id[4];
    std::uint32_t size;
    if (!ReadChunkHeader(b, id, &size)) return -1;
    if (std::memcmp(id, "bext", 4) == 0) {
        BindingSeek(b, size, 1);
        if (!ReadChunkHeader(b, id, &size)) return -1;
    }
    if (std::memcmp(id, "fmt ", 4) != 0) return -1;
    // 4. The chunk must fit in the stream; the copy has room for the fields the codec reads.
    const std::int64_t length = BindingLength(b);
    if (size > length - BindingTell(b)) return -1;
    const std::size_t formatBytes = size > 64 ? size : 64;
    acm->sourceFormat = static_cast<unsigned char*>(DX_ALLOC_ZEROED(formatBytes));
    if (acm->sourceFormat == nullptr) return -1;
    if (BindingReadBytes(b, acm->sourceFormat, size) != size) {
        ReleaseAcm(acm);
        return -1;
    }
    if (size & 1) BindingSeek(b, 1, 1);
    WAVEFORMATEX format;
    std::memcpy(&format, acm->sourceFormat, sizeof(format));
    // PCM samples are read at their container's width, whatever depth within it the format
    // states (12 bits in 16, 20 in 24).
    if (format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels != 0) {
        const WORD container = static_cast<WORD>(format.nBlockAlign / format.nChannels * 8);
        if (size == 16 || format.wBitsPerSample <= container) format.wBitsPerSample = container;
        if (size == 16) format.cbSize = 0;
    }
    // Extra bytes the chunk does not hold are not claimed.
    const std::uint32_t held = size > 18 ? size - 18 : 0;
    if (format.cbSize > held) format.cbSize = static_cast<WORD>(held);
    std::memcpy(acm->sourceFormat, &format, sizeof(format));
    // 5.
    for (;;) {
        if (!ReadChunkHeader(b, id, &size)) {
            ReleaseAcm(acm);
            return -1;
        }
        if (std::memcmp(id, "data", 4) == 0) break;
        BindingSeek(b, static_cast<std::int64_t>(size) + (size & 1), 1);
    }
    state->dataStart = BindingTell(b);
    state->dataSize = size;
    // MPEG audio in the WAVE: the system's codec divides by the byte rate the format names.
    if ((format.wFormatTag == WAVE_FORMAT_MPEGLAYER3 || format.wFormatTag == kWaveFormatMpeg) &&
        !Mp3ByteRateUsable(format)) {
        if (FillMp3ByteRate(state, &format) != 0) {
            ReleaseAcm(acm);
            return -1;
        }
        std::memcpy(acm->sourceFormat, &format, sizeof(format));
    }
    // 6.-10.
    if (FinishAcmOpen(state, 1, 1) != 0) {
        ReleaseAcm(acm);
        return -1;
    }
    return 0;
}

// ============================================================================================
// ACM: MP3
// ============================================================================================

int ParseMp3FrameHeader(const unsigned char* header, Mp3FrameInfo* info) {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return -2;
    const int versionBits = (header[1] >> 3) & 3;
    const int layerBits = (header[1] >> 1) & 3;
    const int bitRateIndex = header[2] >> 4;
    const int sampleRateIndex = (header[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitRateIndex == 15 || sampleRateIndex == 3) return -1;
    info->version = static_cast<std::uint8_t>(versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2);
    info->layer = static_cast<std::uint8_t>(3 - layerBits);
    info->bitRateIndex = static_cast<std::uint8_t>(bitRateIndex);
    info->sampleRateIndex = static_cast<std::uint8_t>(sampleRateIndex);
    info->padding = static_cast<std::uint8_t>((header[2] >> 1) & 1);
    info->channels = static_cast<std::uint8_t>((header[3] >> 6) == 3 ? 1 : 2);
    info->sampleRate = kSampleRates[info->version][sampleRateIndex];
    const int row = info->version == 0 ? info->layer : info->layer == 0 ? 3 : 4;
    info->bitRate = kBitRates[row][bitRateIndex];
    if (info->layer == 0) {
        info->frameLength = (12000 * info->bitRate / info->sampleRate + info->padding) * 4;
        info->samplesPerFrame = 384;
    } else if (info->layer == 1 || info->version == 0) {
        info->frameLength = 144000 * info->bitRate / info->sampleRate + info->padding;
        info->samplesPerFrame = 1152;
    } else {
        info->frameLength = 72000 * info->bitRate / info->sampleRate + info->padding;
        info->samplesPerFrame = 576;
    }
    return 0;
}

namespace {

// Whether the frame at `at` begins a run of MPEG frames: each of the next kFramesInARun - 1 frames
// starts where the one before ends, with the same version, layer and sample rate. A run the data
// ends first counts only when its last frame ends exactly at the end (a sound of a frame or two):
// a header that other bytes happen to hold near their end (random bytes do, now and then) is no
// run. Leaves the stream where it was.
bool FramesFollow(const StreamReaderBinding& b, std::int64_t at, const Mp3FrameInfo& first,
                  std::int64_t limit) {
    constexpr int kFramesInARun = 3;
    const std::int64_t back = BindingTell(b);
    std::int64_t next = at + first.frameLength;
    bool run = true;
    int frames = 1;
    for (; frames < kFramesInARun && next + 4 <= limit; ++frames) {
        unsigned char header[4];
        Mp3FrameInfo info;
        BindingSeek(b, next, 0);
        if (BindingReadBytes(b, header, 4) != 4) break;
        if (ParseMp3FrameHeader(header, &info) != 0 || info.frameLength == 0 ||
            info.version != first.version || info.layer != first.layer ||
            info.sampleRate != first.sampleRate) {
            run = false;
            break;
        }
        next += info.frameLength;
    }
    if (frames < kFramesInARun && next != limit) run = false;
    BindingSeek(b, back, 0);
    return run;
}

// What the frame walk found: the first frame of the run the data is made of, where its frames end
// and how many sample frames they hold; whether frames of another rate or channels follow there.
struct Mp3Walk {
    std::int64_t firstPosition = 0;
    Mp3FrameInfo first{};
    std::int64_t dataEnd = 0;
    std::int64_t totalSamples = 0;
    bool formatChanges = false;
};

// Walks the MPEG frames from `audioStart` (frames that run into `limit` end there): 0, or -1 when a
// frame header is refused or no run of frames is found. The walk takes the frames in the first
// run's rate and channels and stops at a frame of another (one MP3 joined after another), which
// the caller may walk on from.
int WalkMp3Frames(const StreamReaderBinding& b, std::int64_t audioStart, std::int64_t limit,
                  Mp3Walk* walk) {
    bool firstSet = false;
    std::int64_t firstPosition = 0;
    Mp3FrameInfo first{};
    std::int64_t dataEnd = 0;
    std::int64_t total = 0;
    bool formatChanges = false;
    BindingSeek(b, audioStart, 0);
    for (;;) {
        unsigned char header[4];
        if (BindingReadBytes(b, header, 1) != 1) break;
        if (header[0] != 0xFF) continue;
        if (BindingReadBytes(b, header + 1, 1) != 1) break;
        if ((header[1] & 0xE0) != 0xE0) continue;
        if (BindingReadBytes(b, header + 2, 2) != 2) break;
        Mp3FrameInfo info;
        if (ParseMp3FrameHeader(header, &info) != 0 || info.frameLength == 0) return -1;
        const std::int64_t here = BindingTell(b);
        if (!firstSet) {
            // A sync that other data happens to hold (a WAVE header, µ-law samples) is no first
            // frame: the scan goes on from the byte after its 0xFF.
            if (!FramesFollow(b, here - 4, info, limit)) {
                BindingSeek(b, here - 3, 0);
                continue;
            }
            firstSet = true;
            firstPosition = here - 4;
            first = info;
        } else if (info.channels != first.channels || info.sampleRate != first.sampleRate) {
            formatChanges = true;
            dataEnd = here - 4;
            break;
        }
        total += info.samplesPerFrame;
        const std::int64_t next = here + info.frameLength - 4;
        dataEnd = next < limit ? next : limit;
        if (next >= limit) break;
        BindingSeek(b, next, 0);
    }
    if (!firstSet) return -1;
    walk->firstPosition = firstPosition;
    walk->first = first;
    walk->dataEnd = dataEnd;
    walk->totalSamples = total;
    walk->formatChanges = formatChanges;
    return 0;
}

// Whether a compressed WAVE's format may go to the system's MP3 codec as it stands. The codec
// counts a frame as the byte rate x 1,152 / the sample rate, in 32 bits, and divides by it: a rate
// of 0 (ffmpeg writes none) or one no MPEG audio stream has (below 8 or above 640 kbit/s) would
// end the program there.
bool Mp3ByteRateUsable(const WAVEFORMATEX& format) {
    return format.nAvgBytesPerSec >= 1000 && format.nAvgBytesPerSec <= 80000;
}

// An MP3 WAVE without a usable byte rate gets the one its frames have: their bytes over their
// length in seconds at the rate the format names, so that the codec's count of frames is never
// below theirs. -1 when its data holds no run of frames.
int FillMp3ByteRate(SoundConvertState* state, WAVEFORMATEX* format) {
    const StreamReaderBinding& b = state->binding;
    const std::int64_t back = BindingTell(b);
    const std::int64_t length = BindingLength(b);
    const std::int64_t end =
        state->dataStart + state->dataSize < length ? state->dataStart + state->dataSize : length;
    Mp3Walk walk;
    const int walked = WalkMp3Frames(b, state->dataStart, end, &walk);
    BindingSeek(b, back, 0);
    if (walked != 0 || walk.totalSamples <= 0 || walk.dataEnd <= walk.firstPosition) return -1;
    const std::uint64_t rate =
        format->nSamplesPerSec != 0 ? format->nSamplesPerSec : walk.first.sampleRate;
    std::uint64_t byteRate = static_cast<std::uint64_t>(walk.dataEnd - walk.firstPosition) * rate /
                             static_cast<std::uint64_t>(walk.totalSamples);
    if (byteRate < 1000) byteRate = 1000;
    if (byteRate > 80000) byteRate = 80000;
    format->nAvgBytesPerSec = static_cast<DWORD>(byteRate);
    return 0;
}

// Where an MP3 file's frames lie: after its ID3v2 tag, up to its ID3v1 tag.
struct Mp3Span {
    std::int64_t audioStart = 0;
    std::int64_t limit = 0;
};

Mp3Span FindMp3Span(const StreamReaderBinding& b) {
    Mp3Span span;
    // 2.
    BindingSeek(b, 0, 2);
    const std::uint32_t fileSize = static_cast<std::uint32_t>(BindingTell(b));
    BindingSeek(b, 0, 0);
    // 3. ID3v2.
    unsigned char bytes[7];
    if (BindingReadBytes(b, bytes, 3) == 3 && std::memcmp(bytes, "ID3", 3) == 0 &&
        BindingReadBytes(b, bytes, 7) == 7) {
        const std::uint32_t tagSize = ((bytes[3] & 0x7Fu) << 21) | ((bytes[4] & 0x7Fu) << 14) |
                                      ((bytes[5] & 0x7Fu) << 7) | (bytes[6] & 0x7Fu);
        span.audioStart = static_cast<std::int64_t>(tagSize) + 10;
        if (bytes[0] == 4 && (bytes[2] & 0x10)) span.audioStart += 10;
    }
    // 4. ID3v1.
    std::uint32_t tagBytes = 0;
    if (fileSize > 128) {
        BindingSeek(b, static_cast<std::int64_t>(fileSize) - 128, 0);
        if (BindingReadBytes(b, bytes, 3) == 3 && std::memcmp(bytes, "TAG", 3) == 0) tagBytes = 128;
    }
    span.limit = static_cast<std::int64_t>(fileSize) - tagBytes;
    return span;
}

// How far into the data the search for MPEG audio looks for its first run of frames.
constexpr std::int64_t kMpegAudioSearchBytes = 65536;

// Whether the data is MPEG audio at all: a run of frames (FramesFollow) starts within the first
// kMpegAudioSearchBytes after its ID3v2 tag (an MP3 WAVE's header, with no tag, comes first).
// Frames whose channels change pass, as do frames with another rate later on: only the system's
// decoders take those. Frames of free format (no bit rate, so no length to check a run by) do
// not: they go on to Media Foundation.
bool HoldsMpegAudio(const StreamReaderBinding& b) {
    const Mp3Span span = FindMp3Span(b);
    const std::int64_t from = span.audioStart;
    const std::int64_t end =
        span.limit < from + kMpegAudioSearchBytes ? span.limit : from + kMpegAudioSearchBytes;
    bool found = false;
    const std::size_t size = end - from >= 4 ? static_cast<std::size_t>(end - from) : 0;
    auto* window = size > 0 ? static_cast<unsigned char*>(DX_ALLOC(size)) : nullptr;
    BindingSeek(b, from, 0);
    if (window != nullptr && BindingReadBytes(b, window, size) == size) {
        for (std::size_t i = 0; !found && i + 4 <= size; ++i) {
            if (window[i] != 0xFF || (window[i + 1] & 0xE0) != 0xE0) continue;
            Mp3FrameInfo info;
            if (ParseMp3FrameHeader(&window[i], &info) != 0 || info.frameLength == 0) continue;
            found = FramesFollow(b, from + static_cast<std::int64_t>(i), info, span.limit);
        }
    }
    DX_FREE(window);
    BindingSeek(b, 0, 0);
    return found;
}

}  // namespace

namespace {

// Opens the ACM conversion of the frames a walk found, in their own rate and channels.
int OpenMp3AcmWalk(SoundConvertState* state, const Mp3Walk& walk) {
    AcmConvertData* acm = ConverterArea<AcmConvertData>(state);
    const Mp3FrameInfo& first = walk.first;
    // 7. The MPEG layer-3 wave format.
    DWORD formatBytes = 0;
    if (AcmApi.acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes) != MMSYSERR_NOERROR)
        formatBytes = kDefaultMaxFormatBytes;
    if (formatBytes < sizeof(MPEGLAYER3WAVEFORMAT)) formatBytes = kDefaultMaxFormatBytes;
    acm->sourceFormat = static_cast<unsigned char*>(DX_ALLOC_ZEROED(formatBytes));
    if (acm->sourceFormat == nullptr) return -1;
    MPEGLAYER3WAVEFORMAT mp3{};
    mp3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3.wfx.nChannels = first.channels;
    mp3.wfx.nSamplesPerSec = first.sampleRate;
    mp3.wfx.nAvgBytesPerSec = first.bitRate * 1000 / 8;
    mp3.wfx.nBlockAlign = 1;
    mp3.wfx.wBitsPerSample = 0;
    mp3.wfx.cbSize = 12;
    mp3.wID = MPEGLAYER3_ID_MPEG;
    mp3.fdwFlags = first.padding;
    mp3.nBlockSize = static_cast<WORD>(first.frameLength);
    mp3.nFramesPerBlock = 1;
    mp3.nCodecDelay = 700;
    std::memcpy(acm->sourceFormat, &mp3, sizeof(mp3));
    // 8.
    state->dataStart = walk.firstPosition;
    state->dataSize = walk.dataEnd - walk.firstPosition;
    acm->totalSamples = walk.totalSamples;
    // 9.-11.
    if (FinishAcmOpen(state, 4, 3) != 0) {
        ReleaseAcm(acm);
        return -1;
    }
    acm->totalSamples = walk.totalSamples;
    return 0;
}

// One part of a joined MP3, decoded: 16-bit samples in the part's own rate and channels.
struct Mp3Part {
    std::vector<std::int16_t> samples;
    int channels = 0;
    std::uint32_t rate = 0;
};

// Decodes the frames a walk found through ACM, whole; false when ACM does not take them.
bool DecodeMp3Part(const StreamReaderBinding& binding, const Mp3Walk& walk, Mp3Part* part) {
    SoundConvertState piece;
    std::memset(&piece, 0, sizeof(piece));
    piece.binding = binding;
    if (OpenMp3AcmWalk(&piece, walk) != 0) return false;
    piece.blockBuffer = static_cast<unsigned char*>(DX_ALLOC(piece.blockSize));
    bool decoded = piece.blockBuffer != nullptr && piece.outputFormat.bitsPerSample == 16;
    while (decoded && FillAcmBlock(&piece) == 0) {
        const auto* from = reinterpret_cast<const std::int16_t*>(piece.blockBuffer);
        part->samples.insert(part->samples.end(), from, from + piece.blockBytesLeft / 2);
    }
    part->channels = piece.outputFormat.channels;
    part->rate = piece.outputFormat.samplesPerSec;
    DX_FREE(piece.blockBuffer);
    CloseAcmConversion(&piece);
    return decoded && (part->channels == 1 || part->channels == 2) && part->rate != 0;
}

// Appends a part in the sound's rate and channels: a mono part sounds on both sides, a stereo one
// in a mono sound as the mean of its two; another rate is brought to the sound's by linear
// interpolation, so that the part keeps its pitch and length.
void AppendMp3Part(const Mp3Part& part, int channels, std::uint32_t rate,
                   std::vector<std::int16_t>* out) {
    const std::size_t frames = part.samples.size() / part.channels;
    if (frames == 0) return;
    const auto sample = [&](std::size_t frame, int channel) -> std::int32_t {
        const std::int16_t* f = &part.samples[frame * part.channels];
        if (part.channels == channels) return f[channel];
        if (part.channels == 1) return f[0];
        return (static_cast<std::int32_t>(f[0]) + f[1]) / 2;
    };
    const std::uint64_t outFrames =
        (static_cast<std::uint64_t>(frames) * rate + part.rate / 2) / part.rate;
    for (std::uint64_t i = 0; i < outFrames; ++i) {
        // The source place in 1/65536 frames.
        const std::uint64_t place = (i * part.rate << 16) / rate;
        const std::size_t at = static_cast<std::size_t>(place >> 16);
        const std::int64_t fraction = static_cast<std::int64_t>(place & 0xFFFF);
        const std::size_t next = at + 1 < frames ? at + 1 : at;
        for (int c = 0; c < channels; ++c) {
            const std::int64_t a = sample(at < frames ? at : frames - 1, c), b = sample(next, c);
            out->push_back(static_cast<std::int16_t>(a + (b - a) * fraction / 65536));
        }
    }
}

// An MP3 made of parts of other rates or channels (one joined after another): each part is
// decoded by ACM in its own format and the whole is handed out in the first part's rate and the
// most channels of its parts. The first part's rate is kept, not the highest, because the loop
// points the file carries (its "LOOPSTART=" and "LOOPLENGTH=" tags, at its head) count the first
// part's samples: in another rate they would fall elsewhere. The system's codecs, given such
// frames as one stream, stop at the change or decode only what follows it.
int DecodeJoinedMp3(SoundConvertState* state, const Mp3Span& span, const Mp3Walk& firstWalk) {
    const StreamReaderBinding& b = state->binding;
    std::vector<Mp3Part> parts;
    Mp3Walk walk = firstWalk;
    for (;;) {
        Mp3Part part;
        if (!DecodeMp3Part(b, walk, &part)) break;
        parts.push_back(std::move(part));
        if (!walk.formatChanges) break;
        Mp3Walk next;
        if (WalkMp3Frames(b, walk.dataEnd, span.limit, &next) != 0) break;
        walk = next;
    }
    if (parts.empty()) return -1;
    int channels = 1;
    const std::uint32_t rate = parts.front().rate;
    for (const Mp3Part& p : parts) {
        if (p.channels > channels) channels = p.channels;
    }
    std::vector<std::int16_t> samples;
    for (const Mp3Part& p : parts) AppendMp3Part(p, channels, rate, &samples);
    const std::uint64_t bytes = static_cast<std::uint64_t>(samples.size()) * 2;
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return -1;
    DirectShowMp3ConvertData* pcm = ConverterArea<DirectShowMp3ConvertData>(state);
    std::memset(state->converterArea, 0, sizeof(state->converterArea));
    pcm->pcmBuffer = static_cast<unsigned char*>(DX_ALLOC(static_cast<std::size_t>(bytes)));
    if (pcm->pcmBuffer == nullptr) return -1;
    std::memcpy(pcm->pcmBuffer, samples.data(), static_cast<std::size_t>(bytes));
    pcm->capacity = pcm->pcmSize = static_cast<std::uint32_t>(bytes);
    pcm->readOffset = 0;
    SoundFormat& out = state->outputFormat;
    out = {};
    out.formatTag = kSoundFormatPcm;
    out.channels = static_cast<std::uint16_t>(channels);
    out.samplesPerSec = rate;
    out.bitsPerSample = 16;
    out.blockAlign = static_cast<std::uint16_t>(channels * 2);
    out.avgBytesPerSec = rate * out.blockAlign;
    state->dataStart = firstWalk.firstPosition;
    state->dataSize = static_cast<std::int64_t>(bytes);
    state->blockSize = out.avgBytesPerSec;
    state->kind = SoundConvertJoinedMp3;
    return 0;
}

}  // namespace

int OpenMp3AcmConversion(SoundConvertState* state) {
    const StreamReaderBinding& b = state->binding;
    // 1.
    std::memset(state->converterArea, 0, sizeof(state->converterArea));
    if (!AcmBound()) return -1;
    // 2.-4.
    const Mp3Span span = FindMp3Span(b);
    // 5.-6. The frame walk.
    Mp3Walk walk;
    if (WalkMp3Frames(b, span.audioStart, span.limit, &walk) != 0) return -1;
    if (walk.formatChanges) return DecodeJoinedMp3(state, span, walk);
    return OpenMp3AcmWalk(state, walk);
}

// ============================================================================================
// ACM: fill, seek, size, close
// ============================================================================================

int FillAcmBlock(SoundConvertState* state) {
    AcmConvertData* acm = ConverterArea<AcmConvertData>(state);
    // 1. The look-ahead follows the loop point.
    if (state->loopPoint != acm->lookAheadProduced) {
        if (acm->lookAheadProduced > state->loopPoint) {
            ReopenStream(state, &acm->lookAheadStream);
            acm->lookAheadConsumed = 0;
            acm->lookAheadProduced = 0;
        } else if (acm->lookAheadProduced < state->loopPoint - kLookAheadMargin &&
                   acm->lookAheadStream != nullptr) {
            std::int64_t room = state->loopPoint - acm->lookAheadProduced;
            if (room > state->blockSize) room = state->blockSize;
            std::int64_t produced = 0;
            if (AcmStep(state, acm->lookAheadStream, &acm->lookAheadConsumed, acm->scratchBuffer,
                        room, &produced) != 0)
                return -1;
            acm->lookAheadProduced += produced;
        }
    }
    // 2.
    if (acm->mainConsumed >= acm->compressedSize) return -1;
    // 3.
    std::int64_t produced = 0;
    if (AcmStep(state, acm->mainStream, &acm->mainConsumed, state->blockBuffer, state->blockSize,
                &produced) != 0)
        return -1;
    state->blockBytesLeft = produced;
    // 4.
    if (produced == 0) {
        state->blockBytesLeft = 0;
        acm->mainConsumed = acm->compressedSize;
        return -1;
    }
    return 0;
}

int SeekAcmConversion(SoundConvertState* state, std::int64_t sample) {
    AcmConvertData* acm = ConverterArea<AcmConvertData>(state);
    const std::int64_t target = static_cast<std::int64_t>(state->outputFormat.blockAlign) * sample;
    // 1, 2.
    if (target >= state->outputPosition) {
        if (target <= state->outputPosition + state->blockBytesLeft) {
            const std::int64_t d = target - state->outputPosition;
            state->blockReadOffset += d;
            state->blockBytesLeft -= d;
            state->outputPosition = target;
            return 0;
        }
    } else if (target >= acm->lookAheadProduced) {
        // The look-ahead stream stands between the start and the target: it takes over.
        HACMSTREAM swap = acm->mainStream;
        acm->mainStream = acm->lookAheadStream;
        acm->lookAheadStream = swap;
        acm->mainConsumed = acm->lookAheadConsumed;
        state->outputPosition = acm->lookAheadProduced;
        state->blockBytesLeft = 0;
        state->blockReadOffset = 0;
        ReopenStream(state, &acm->lookAheadStream);
        acm->lookAheadConsumed = 0;
        acm->lookAheadProduced = 0;
    } else {
        ReopenStream(state, &acm->mainStream);
        BindingSeek(state->binding, state->dataStart, 0);
        acm->mainConsumed = 0;
        state->outputPosition = 0;
        state->blockBytesLeft = 0;
        state->blockReadOffset = 0;
    }
    // 3.
    while (state->outputPosition + state->blockBytesLeft < target) {
        state->outputPosition += state->blockBytesLeft;
        state->blockBytesLeft = 0;
        state->blockReadOffset = 0;
        if (FillAcmBlock(state) == -1) {
            state->endReached = 1;
            state->blockBytesLeft = 0;
            return 0;
        }
    }
    // 4.
    const std::int64_t d = target - state->outputPosition;
    state->blockBytesLeft -= d;
    state->blockReadOffset += d;
    state->outputPosition = target;
    return 0;
}

std::int64_t GetAcmConvertedSize(SoundConvertState* state) {
    AcmConvertData* acm = ConverterArea<AcmConvertData>(state);
    if (acm->totalSamples != -1)
        return static_cast<std::int64_t>(state->outputFormat.blockAlign) * acm->totalSamples;
    DWORD bytes = 0;
    if (acm->mainStream == nullptr ||
        AcmApi.acmStreamSize(acm->mainStream, acm->compressedSize, &bytes,
                             ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
        return 0;
    return bytes;
}

void CloseAcmConversion(SoundConvertState* state) {
    ReleaseAcm(ConverterArea<AcmConvertData>(state));
}

// ============================================================================================
// Media Foundation
// ============================================================================================

std::int64_t MediaFoundationBlockSize(std::uint32_t blockAlign) {
    if (blockAlign == 0) return 4096;
    return (4096 + blockAlign - 1) / blockAlign * blockAlign;
}

namespace {

template <typename T>
void ReleaseCom(T** object) {
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
}

PROPVARIANT Int64Value(std::int64_t value) {
    PROPVARIANT v;
    std::memset(&v, 0, sizeof(v));
    v.vt = VT_I8;
    v.hVal = value;
    return v;
}

// The time in 100-nanosecond units at which a sample frame starts, rounded up to the first unit
// inside the frame: a reader seeks to the frame a time falls in, and a time cut down lies in the
// frame before (Wine's readers then start there, a frame early, while they stamp the sample with
// the time asked for). A position past what 64 bits hold stays at the largest time instead of
// wrapping.
std::int64_t ScaleToHundredNanoseconds(std::int64_t frames, std::uint32_t samplesPerSec) {
    const __int128 time =
        (static_cast<__int128>(frames) * 10000000 + samplesPerSec - 1) / samplesPerSec;
    if (time > INT64_MAX) return INT64_MAX;
    if (time < INT64_MIN) return INT64_MIN;
    return static_cast<std::int64_t>(time);
}

// The most converted output a Media Foundation sound may claim: a terabyte, over seventy days of
// CD-quality stereo. A longer claim is a damaged or hostile header.
constexpr std::int64_t kMaxMediaFoundationSoundBytes = std::int64_t{1} << 40;

bool Mp4BoxesLackAnIndex(const StreamReaderBinding& b, std::int64_t length) {
    std::int64_t at = 0;
    bool first = true;
    while (at + 8 <= length) {
        unsigned char header[16];
        BindingSeek(b, at, 0);
        if (BindingReadBytes(b, header, 8) != 8) return true;
        std::int64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | header[i];  // MP4 is big-endian
        std::int64_t headerBytes = 8;
        if (size == 1) {
            if (BindingReadBytes(b, header + 8, 8) != 8) return true;
            std::uint64_t large = 0;
            for (int i = 8; i < 16; ++i) large = large << 8 | header[i];
            if (large > static_cast<std::uint64_t>(length)) return true;
            size = static_cast<std::int64_t>(large);
            headerBytes = 16;
        } else if (size == 0) {
            size = length - at;  // the last box runs to the end
        }
        if (first && std::memcmp(header + 4, "ftyp", 4) != 0) return false;  // not MP4
        first = false;
        if (size < headerBytes || size > length - at) return true;  // runs past the end: cut
        if (std::memcmp(header + 4, "moov", 4) == 0) return false;
        at += size;
    }
    return !first;  // every box whole and none the index
}

}  // namespace

bool IsCutBeforeItsIndex(const StreamReaderBinding& binding) {
    const std::int64_t length = BindingLength(binding);
    // ASF's header object: its GUID, then its size (64-bit little-endian), which takes in every
    // object that describes the streams.
    static constexpr unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66,
                                                     0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                                     0x00, 0x62, 0xCE, 0x6C};
    unsigned char start[24];
    BindingSeek(binding, 0, 0);
    bool cut;
    if (BindingReadBytes(binding, start, sizeof(start)) == sizeof(start) &&
        std::memcmp(start, kAsfHeader, 16) == 0) {
        std::uint64_t size = 0;
        for (int i = 23; i >= 16; --i) size = size << 8 | start[i];
        cut = size < 30 || size > static_cast<std::uint64_t>(length);
    } else {
        cut = Mp4BoxesLackAnIndex(binding, length);
    }
    BindingSeek(binding, 0, 0);
    return cut;
}

namespace {

HRESULT CreateMfAttributes(IMFAttributes** attributes) {
    *attributes = nullptr;
    if (SystemApi.MFCreateAttributes == nullptr) return E_FAIL;
    return SystemApi.MFCreateAttributes(attributes, 0);
}

DWORD ByteStreamReadWorker(LPVOID parameter) {
    auto* s = static_cast<D_SoundConvertMFByteStream*>(parameter);
    for (;;) {
        // 1.
        DWORD wait;
        do {
            wait = SystemApi.WaitForSingleObject(s->wakeEvent, 16);
        } while (wait == WAIT_TIMEOUT && __atomic_load_n(&s->exitRequest, __ATOMIC_ACQUIRE) == 0);
        // 2.
        DX_LOCK(&s->lock);
        if (wait != WAIT_OBJECT_0 || s->exitRequest != 0 || s->readPending == 0) {
            DX_UNLOCK(&s->lock);
            __atomic_store_n(&s->workerEnded, 1, __ATOMIC_RELEASE);
            return 0;
        }
        // 3. The pending flag turns Read and Seek away while the worker reads; the lock, held
        // through the read, keeps the position queries (GetCurrentPosition, IsEndOfStream) from
        // the stream meanwhile: a file stream is no more made for two threads at once than a
        // memory one. The callback runs after it is let go, as Media Foundation calls EndRead,
        // which takes it, from there.
        s->bytesRead = static_cast<std::uint32_t>(
            s->binding->ops.Read(s->readBuffer, 1, s->readLength, s->binding->stream));
        DX_UNLOCK(&s->lock);
        // 4.
        SystemApi.MFInvokeCallback(s->pendingResult);
    }
}

}  // namespace

D_SoundConvertMFByteStream::D_SoundConvertMFByteStream(const StreamReaderBinding* b, std::int64_t l)
    : referenceCount(1),
      readPending(0),
      pendingResult(nullptr),
      readBuffer(nullptr),
      readLength(0),
      bytesRead(0),
      binding(b),
      length(l),
      attributes(nullptr),
      lock{},
      workerThread(nullptr),
      wakeEvent(nullptr),
      exitRequest(0),
      workerEnded(0) {
    InitTracedLock(&lock);
    CreateMfAttributes(&attributes);
}

D_SoundConvertMFByteStream::~D_SoundConvertMFByteStream() {
    Close();
    ReleaseCom(&attributes);
    ReleaseCom(&pendingResult);
    DeleteTracedLock(&lock);
}

HRESULT D_SoundConvertMFByteStream::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (iid == IID_IMFByteStream) {
        *object = static_cast<IMFByteStream*>(this);
        AddRef();
        return S_OK;
    }
    if (iid == IID_IMFAttributes && attributes != nullptr) {
        *object = attributes;
        attributes->AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG D_SoundConvertMFByteStream::AddRef() {
    return static_cast<ULONG>(__atomic_add_fetch(&referenceCount, 1, __ATOMIC_SEQ_CST));
}

ULONG D_SoundConvertMFByteStream::Release() {
    const std::int32_t left = __atomic_sub_fetch(&referenceCount, 1, __ATOMIC_SEQ_CST);
    if (left == 0) {
        referenceCount = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

HRESULT D_SoundConvertMFByteStream::GetCapabilities(DWORD* capabilities) {
    if (capabilities == nullptr) return E_INVALIDARG;
    *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
}

HRESULT D_SoundConvertMFByteStream::GetLength(QWORD* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = static_cast<QWORD>(length);
    return S_OK;
}

HRESULT D_SoundConvertMFByteStream::SetLength(QWORD) {
    return E_NOTIMPL;
}

HRESULT D_SoundConvertMFByteStream::GetCurrentPosition(QWORD* position) {
    if (position == nullptr) return E_INVALIDARG;
    DX_LOCK(&lock);
    *position = static_cast<QWORD>(BindingTell(*binding));
    DX_UNLOCK(&lock);
    return S_OK;
}

HRESULT D_SoundConvertMFByteStream::SetCurrentPosition(QWORD position) {
    return Seek(msoBegin, static_cast<LONGLONG>(position), 0, nullptr);
}

HRESULT D_SoundConvertMFByteStream::IsEndOfStream(BOOL* endOfStream) {
    if (endOfStream == nullptr) return E_INVALIDARG;
    DX_LOCK(&lock);
    *endOfStream =
        static_cast<std::uint64_t>(BindingTell(*binding)) >= static_cast<std::uint64_t>(length)
            ? TRUE
            : FALSE;
    DX_UNLOCK(&lock);
    return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Read(BYTE* buffer, ULONG count, ULONG* read) {
    DX_LOCK(&lock);
    if (readPending) {
        DX_UNLOCK(&lock);
        return E_FAIL;
    }
    const std::size_t n = binding->ops.Read(buffer, 1, count, binding->stream);
    DX_UNLOCK(&lock);
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return S_OK;
}

HRESULT D_SoundConvertMFByteStream::BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                                              IUnknown* state) {
    DX_LOCK(&lock);
    if (readPending) {
        DX_UNLOCK(&lock);
        return E_FAIL;
    }
    const HRESULT hr = SystemApi.MFCreateAsyncResult(nullptr, callback, state, &pendingResult);
    if (FAILED(hr)) {
        DX_UNLOCK(&lock);
        return hr;
    }
    readBuffer = buffer;
    readLength = count;
    readPending = 1;
    bytesRead = 0;
    SystemApi.SetEvent(wakeEvent);
    DX_UNLOCK(&lock);
    return S_OK;
}

HRESULT D_SoundConvertMFByteStream::EndRead(IMFAsyncResult* result, ULONG* read) {
    DX_LOCK(&lock);
    if (!readPending || result != pendingResult) {
        DX_UNLOCK(&lock);
        return E_FAIL;
    }
    if (read != nullptr) *read = bytesRead;
    ReleaseCom(&pendingResult);
    readPending = 0;
    DX_UNLOCK(&lock);
    return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Write(const BYTE*, ULONG, ULONG*) {
    return E_NOTIMPL;
}

HRESULT D_SoundConvertMFByteStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) {
    return E_NOTIMPL;
}

HRESULT D_SoundConvertMFByteStream::EndWrite(IMFAsyncResult*, ULONG*) {
    return E_NOTIMPL;
}

HRESULT D_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                         QWORD* position) {
    DX_LOCK(&lock);
    if (origin != msoBegin && origin != msoCurrent) {
        DX_UNLOCK(&lock);
        return E_INVALIDARG;
    }
    if (readPending) {
        DX_UNLOCK(&lock);
        return S_OK;  // the worker is reading at the current position: the seek is dropped
    }
    BindingSeek(*binding, offset, static_cast<int>(origin));
    if (position != nullptr) *position = static_cast<QWORD>(BindingTell(*binding));
    DX_UNLOCK(&lock);
    return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Flush() {
    return E_NOTIMPL;
}

HRESULT D_SoundConvertMFByteStream::Close() {
    if (workerThread == nullptr) return S_OK;
    DX_LOCK(&lock);
    // The worker also polls the request between its waits, without the lock.
    __atomic_store_n(&exitRequest, 1, __ATOMIC_RELEASE);
    DX_UNLOCK(&lock);
    // Woken at once rather than at the end of its current wait: a close would otherwise take up
    // to one wait period (16 ms) for every sound opened this way.
    SystemApi.SetEvent(wakeEvent);
    SystemApi.WaitForSingleObject(workerThread, INFINITE);
    while (__atomic_load_n(&workerEnded, __ATOMIC_ACQUIRE) == 0) SystemApi.Sleep(1);
    SystemApi.CloseHandle(wakeEvent);
    // The thread's handle is closed too: only clearing it would leave one handle behind for
    // every sound opened this way.
    SystemApi.CloseHandle(workerThread);
    wakeEvent = nullptr;
    workerThread = nullptr;
    return S_OK;
}

D_SoundConvertMFByteStream* CreateSoundConvertMFByteStream(const StreamReaderBinding* binding,
                                                           std::int64_t length) {
    return new (std::nothrow) D_SoundConvertMFByteStream(binding, length);
}

HRESULT StartByteStreamWorker(D_SoundConvertMFByteStream* s) {
    s->wakeEvent = SystemApi.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (s->wakeEvent == nullptr) return E_FAIL;
    s->workerThread = SystemApi.CreateThread(nullptr, 0, &ByteStreamReadWorker, s, 0, nullptr);
    if (s->workerThread == nullptr) {
        SystemApi.CloseHandle(s->wakeEvent);
        s->wakeEvent = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

namespace {

void ReleaseMediaFoundationReader(MediaFoundationConvertData* mf) {
    ReleaseCom(&mf->sourceReader);
    ReleaseCom(&mf->currentMediaType);
    ReleaseCom(&mf->requestedMediaType);
    ReleaseCom(&mf->byteStream);
}

void FreeWaveFormat(WAVEFORMATEX** format) {
    if (*format != nullptr && SystemApi.CoTaskMemFree != nullptr) SystemApi.CoTaskMemFree(*format);
    *format = nullptr;
}

// A byte stream with its worker, a source reader over it, the requested PCM type set on the first
// audio stream, the type the reader settled on, and its wave format: open steps 5 to 9, and the
// rebuild after a failed read. False leaves whatever was made in the record for the caller to
// release.
bool MakeMediaFoundationReader(SoundConvertState* state, std::int64_t length,
                               WAVEFORMATEX** format) {
    MediaFoundationConvertData* mf = ConverterArea<MediaFoundationConvertData>(state);
    const SystemApiTable& api = SystemApi;
    mf->byteStream = CreateSoundConvertMFByteStream(&state->binding, length);
    if (mf->byteStream == nullptr) return false;
    if (FAILED(StartByteStreamWorker(mf->byteStream))) return false;
    if (FAILED(api.MFCreateSourceReaderFromByteStream(mf->byteStream, nullptr, &mf->sourceReader)))
        return false;
    if (FAILED(api.MFCreateMediaType(&mf->requestedMediaType)) ||
        FAILED(mf->requestedMediaType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) ||
        FAILED(mf->requestedMediaType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM)))
        return false;
    if (FAILED(mf->sourceReader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr,
                                                     mf->requestedMediaType)) ||
        FAILED(mf->sourceReader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM,
                                                     &mf->currentMediaType)) ||
        FAILED(mf->sourceReader->SetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, TRUE)))
        return false;
    // The size is not wanted, but Wine writes it without looking whether there is a place.
    UINT32 formatSize = 0;
    return SUCCEEDED(
        api.MFCreateWaveFormatExFromMFMediaType(mf->currentMediaType, format, &formatSize, 0));
}

// The bytes of every sample the reader hands out from where it stands to the end of its stream,
// as the fill takes them: up to an empty sample or a failed read, whichever comes first.
std::int64_t MeasureMediaFoundationSound(IMFSourceReader* reader) {
    std::int64_t bytes = 0;
    for (;;) {
        IMFSample* sample = nullptr;
        DWORD stream = 0, flags = 0;
        LONGLONG time = 0;
        const HRESULT hr = reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, &stream,
                                              &flags, &time, &sample);
        DWORD length = 0;
        const bool counted = SUCCEEDED(hr) && sample != nullptr &&
                             !(flags & MF_SOURCE_READERF_ENDOFSTREAM) &&
                             SUCCEEDED(sample->GetTotalLength(&length));
        ReleaseCom(&sample);
        // A sample that comes with a change of type is dropped by the fill, and so here.
        if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) &&
            !(flags & MF_SOURCE_READERF_ENDOFSTREAM))
            continue;
        if (!counted || length == 0) return bytes;
        bytes += length;
    }
}

}  // namespace

int OpenMediaFoundationConversion(SoundConvertState* state) {
    // 1. The entry points this converter calls; the byte-stream reader's maker among them, as it
    // is the one called below.
    EnsureSystemApiTable();
    const SystemApiTable& api = SystemApi;
    if (api.mfplatModule == nullptr || api.mfreadwriteModule == nullptr ||
        api.MFStartup == nullptr || api.MFCreateSourceReaderFromURL == nullptr ||
        api.MFCreateSourceReaderFromByteStream == nullptr || api.MFCreateMediaType == nullptr ||
        api.MFCreateAttributes == nullptr || api.MFCreateAsyncResult == nullptr ||
        api.MFInvokeCallback == nullptr || api.MFCreateWaveFormatExFromMFMediaType == nullptr)
        return -1;
    // 2, 3.
    const std::int64_t length = BindingLength(state->binding);
    std::memset(state->converterArea, 0, sizeof(state->converterArea));
    // An MP4 cut before its index, or a WMA before the end of its header, plays nowhere, and
    // Wine's demuxer, handed one, now and then waits for ever instead of failing (measured: the
    // third or fourth of a few opens of the same cut file): such a file is refused here.
    if (IsCutBeforeItsIndex(state->binding)) return -1;
    MediaFoundationConvertData* mf = ConverterArea<MediaFoundationConvertData>(state);
    // 4.
    if (!MediaFoundationStarted) {
        MediaFoundationStarted = 1;
        if (FAILED(api.MFStartup(MF_VERSION, MFSTARTUP_FULL))) return -1;
    }
    WAVEFORMATEX* format = nullptr;
    IMFSample* sample = nullptr;
    auto fail = [&]() {
        ReleaseMediaFoundationReader(mf);
        DX_FREE(mf->copyBuffer);
        mf->copyBuffer = nullptr;
        FreeWaveFormat(&format);
        ReleaseCom(&sample);
        return -1;
    };
    // 5 to 9.
    if (!MakeMediaFoundationReader(state, length, &format)) return fail();
    // 10.
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    mf->sourceReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, &stream, &flags, &time,
                                 &sample);
    if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
        UINT32 formatSize = 0;
        ReleaseCom(&mf->currentMediaType);
        FreeWaveFormat(&format);
        if (FAILED(mf->sourceReader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM,
                                                         &mf->currentMediaType)) ||
            FAILED(api.MFCreateWaveFormatExFromMFMediaType(mf->currentMediaType, &format,
                                                           &formatSize, 0)))
            return fail();
    }
    // 11.
    mf->sourceReader->SetCurrentPosition(GUID_NULL, Int64Value(0));
    // 12. A file whose header went out before its end was known (written to a pipe) states no
    // length: the duration reads 0 or cannot be read. It is measured below, once the output
    // format is known; a size of 0 would make the sound, and a movie's track with it, silent.
    PROPVARIANT duration;
    std::memset(&duration, 0, sizeof(duration));
    const bool durationStated = SUCCEEDED(mf->sourceReader->GetPresentationAttribute(
                                    MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration)) &&
                                duration.uhVal != 0;
    mf->duration = durationStated ? static_cast<std::int64_t>(duration.uhVal) : 0;
    // 13.
    mf->copyBuffer = static_cast<unsigned char*>(DX_ALLOC(4096));
    if (mf->copyBuffer == nullptr) return fail();
    mf->copyBufferCapacity = 4096;
    mf->copyReadOffset = 0;
    mf->copyFill = 0;
    // 14. A format without whole bytes per frame or without a rate would divide by zero later.
    SoundFormat& out = state->outputFormat;
    out.formatTag = 1;
    out.channels = format->nChannels;
    out.samplesPerSec = format->nSamplesPerSec;
    out.bitsPerSample = format->wBitsPerSample;
    out.blockAlign = static_cast<std::uint16_t>(out.bitsPerSample / 8 * out.channels);
    out.avgBytesPerSec = out.blockAlign * out.samplesPerSec;
    out.extraSize = 0;
    if (out.blockAlign == 0 || out.samplesPerSec == 0) return fail();
    if (!durationStated) {
        // The bytes the reader hands out from the start to its end, as a duration from which the
        // size below comes back whole; then back to the start for the reads.
        const std::int64_t bytes = MeasureMediaFoundationSound(mf->sourceReader);
        mf->duration = static_cast<std::int64_t>(
            (static_cast<__int128>(bytes) * 10000000 + out.avgBytesPerSec / 2) /
            out.avgBytesPerSec);
        mf->sourceReader->SetCurrentPosition(GUID_NULL, Int64Value(0));
    }
    state->blockSize = MediaFoundationBlockSize(out.blockAlign);
    state->dataSize = GetMediaFoundationConvertedSize(state);
    if (state->dataSize < 0) return fail();
    // 15.
    state->kind = SoundConvertMediaFoundation;
    FreeWaveFormat(&format);
    ReleaseCom(&sample);
    return 0;
}

int FillMediaFoundationBlock(SoundConvertState* state) {
    MediaFoundationConvertData* mf = ConverterArea<MediaFoundationConvertData>(state);
    const SoundFormat& out = state->outputFormat;
    // 1.
    if (mf->copyFill == mf->copyReadOffset) {
        // 2. A rebuild that could not be made left no reader: the sound has ended for good, also
        // when a loop seeks back to its start.
        if (mf->sourceReader == nullptr) return -1;
        bool rebuilt = false;
        // Until a sample holds bytes at or after the output position.
        for (;;) {
            IMFSample* sample = nullptr;
            // Bytes at the sample's head that lie before the output position. A reader's seek lands
            // on the sample that holds the time asked, which starts before it: that sample is cut
            // to the position. Other samples stamped before the position are dropped whole, as a
            // decoder's lead-in may be stamped (Wine's WMA decoder: a sample stamped within the
            // one before, which keeping would put the whole sound later).
            std::int64_t skip = 0;
            for (;;) {
                ReleaseCom(&sample);
                DWORD stream = 0, flags = 0;
                LONGLONG time = 0;
                HRESULT hr = mf->sourceReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0,
                                                          &stream, &flags, &time, &sample);
                // A second failure on the way to the same sample is damage that stays: a rebuilt
                // reader whose seek lands before the position reads up to it again and fails there
                // again, for ever.
                if (FAILED(hr) && rebuilt) {
                    ReleaseCom(&sample);
                    return -1;
                }
                if (FAILED(hr)) {
                    // Rebuild the whole reader chain once and go on from the current position.
                    rebuilt = true;
                    ReleaseMediaFoundationReader(mf);
                    BindingSeek(state->binding, 0, 2);
                    const std::int64_t length = BindingTell(state->binding);
                    BindingSeek(state->binding, 0, 0);
                    WAVEFORMATEX* format = nullptr;
                    const bool made = MakeMediaFoundationReader(state, length, &format);
                    FreeWaveFormat(&format);
                    if (!made) return -1;
                    const std::int64_t frame =
                        (state->outputPosition + state->blockBytesLeft) / out.blockAlign;
                    mf->sourceReader->SetCurrentPosition(
                        GUID_NULL, Int64Value(ScaleToHundredNanoseconds(frame, out.samplesPerSec)));
                    mf->cutToPosition = 1;
                    ReleaseCom(&sample);
                    hr = mf->sourceReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0,
                                                      &stream, &flags, &time, &sample);
                    if (FAILED(hr)) {
                        ReleaseCom(&sample);
                        return -1;
                    }
                }
                if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) continue;
                if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
                    ReleaseCom(&sample);
                    return -1;
                }
                // The frame the time stamp stands for is the nearest one: a reader stamps a frame's
                // time cut to whole 100-ns units, a fraction of a frame before the frame itself, so
                // a cut here would put every such sample before the position it continues.
                const __int128 frame =
                    (static_cast<__int128>(time) * out.samplesPerSec + 5000000) / 10000000;
                const __int128 start = frame * out.blockAlign;
                if (start < state->outputPosition) {
                    const __int128 before = state->outputPosition - start;
                    skip = before > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(before);
                }
                break;
            }
            // 3.
            IMFMediaBuffer* buffer = nullptr;
            BYTE* bytes = nullptr;
            DWORD length = 0;
            if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) ||
                FAILED(buffer->Lock(&bytes, nullptr, &length))) {
                ReleaseCom(&buffer);
                ReleaseCom(&sample);
                return -1;
            }
            int result = 0;
            mf->copyFill = mf->copyReadOffset = 0;
            if (length == 0) {
                // An empty sample ends the sound, unless it lies before the position: passed over.
                if (skip == 0) result = -1;
            } else {
                if (length > mf->copyBufferCapacity) {
                    DX_FREE(mf->copyBuffer);
                    mf->copyBufferCapacity = 0;
                    mf->copyBuffer = static_cast<unsigned char*>(DX_ALLOC(length + 4096));
                    if (mf->copyBuffer != nullptr) mf->copyBufferCapacity = length + 4096;
                }
                if (mf->copyBuffer == nullptr) {
                    result = -1;
                } else {
                    std::memcpy(mf->copyBuffer, bytes, length);
                    mf->copyFill = length;
                    mf->copyReadOffset = 0;
                }
            }
            if (FAILED(buffer->Unlock())) result = -1;
            ReleaseCom(&buffer);
            ReleaseCom(&sample);
            if (result != 0) return result;
            // What lies before the position is not handed out; a sample that lies before it whole,
            // or begins before it other than after a seek, is dropped and the next one read.
            if (skip == 0 ||
                (mf->cutToPosition && skip < static_cast<std::int64_t>(mf->copyFill))) {
                mf->copyReadOffset = static_cast<std::uint32_t>(skip);
                mf->cutToPosition = 0;
                if (mf->copyFill > 0) break;
            }
            mf->copyFill = mf->copyReadOffset = 0;
        }
    }
    // 4.
    std::uint32_t n = mf->copyFill - mf->copyReadOffset;
    if (n > state->blockSize) n = static_cast<std::uint32_t>(state->blockSize);
    std::memcpy(state->blockBuffer, mf->copyBuffer + mf->copyReadOffset, n);
    mf->copyReadOffset += n;
    state->blockBytesLeft = n;
    return 0;
}

int SeekMediaFoundationConversion(SoundConvertState* state, std::int64_t sample) {
    MediaFoundationConvertData* mf = ConverterArea<MediaFoundationConvertData>(state);
    if (mf->sourceReader != nullptr && state->outputFormat.samplesPerSec != 0)
        mf->sourceReader->SetCurrentPosition(
            GUID_NULL,
            Int64Value(ScaleToHundredNanoseconds(sample, state->outputFormat.samplesPerSec)));
    mf->copyReadOffset = 0;
    mf->copyFill = 0;
    mf->cutToPosition = 1;
    state->blockBytesLeft = 0;
    state->blockReadOffset = 0;
    state->outputPosition = static_cast<std::int64_t>(state->outputFormat.blockAlign) * sample;
    return 0;
}

std::int64_t GetMediaFoundationConvertedSize(SoundConvertState* state) {
    const MediaFoundationConvertData* mf = ConverterArea<MediaFoundationConvertData>(state);
    if (mf->duration < 0) return -1;
    // The duration is the file's own claim: the product is taken in 128 bits. The duration is
    // whole 100-ns units, cut below the sound's true end: the size is rounded to the nearest byte,
    // so that the last sample frame is not cut off by the truncation.
    const __int128 size =
        (static_cast<__int128>(state->outputFormat.avgBytesPerSec) * mf->duration + 5000000) /
        10000000;
    return size > kMaxMediaFoundationSoundBytes ? -1 : static_cast<std::int64_t>(size);
}

void CloseMediaFoundationConversion(SoundConvertState* state) {
    MediaFoundationConvertData* mf = ConverterArea<MediaFoundationConvertData>(state);
    ReleaseMediaFoundationReader(mf);
    DX_FREE(mf->copyBuffer);
    mf->copyBuffer = nullptr;
}

// ============================================================================================
// MP3 through DirectShow
// ============================================================================================

namespace {

// The callback the grabber calls on the graph's streaming thread.
int GrabIntoConversion(IMediaSample* sample, void* context) {
    return AppendGrabbedSample(sample, static_cast<SoundConvertState*>(context));
}

// The graph's renderer: the first filter with an input pin, no output pin and its input
// connected; its input pin and the pin connected to it, each with a reference, or false.
bool FindConnectedRenderer(IGraphBuilder* graph, IPin** rendererInput, IPin** upstream) {
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)) || filters == nullptr) return false;
    bool found = false;
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (!found && filters->Next(1, &filter, &fetched) == S_OK && filter != nullptr) {
        IPin* in = FindFilterPinByDirection(filter, PINDIR_INPUT);
        IPin* out = FindFilterPinByDirection(filter, PINDIR_OUTPUT);
        IPin* connected = nullptr;
        if (in != nullptr && out == nullptr && in->ConnectedTo(&connected) == S_OK &&
            connected != nullptr) {
            *rendererInput = in;
            *upstream = connected;
            in = nullptr;
            found = true;
        }
        if (in != nullptr) in->Release();
        if (out != nullptr) out->Release();
        filter->Release();
        filter = nullptr;
    }
    filters->Release();
    return found;
}

template <typename T>
void ReleaseInterface(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The decode's waits pump the library's messages, and the pump runs the main thread's per-frame
// services (window activation, input, the output's restart). Music is decoded on load threads
// too, which must never run those: there the wait only asks whether the library is ending.
int PumpWhileDecoding() {
    if (QueryCurrentThreadId() == GetMainWindowThreadId()) return PumpMessagesUnlocked();
    return MainWindow.endRequested || IsLibraryEndRequested() ? -1 : 0;
}

}  // namespace

int DecodeMp3ThroughDirectShow(SoundConvertState* state) {
    // 1.
    EnsureSystemApiTable();
    // 2.
    std::memset(state->converterArea, 0, sizeof(state->converterArea));
    DirectShowMp3ConvertData* ds = ConverterArea<DirectShowMp3ConvertData>(state);
    const StreamReaderBinding& b = state->binding;
    // The graph is told the data is MPEG audio, and a system's decoder told so decodes whatever
    // it is given: bytes of no sound at all (a damaged file, another format by mistake) come out
    // as loud noise. Only data that holds MPEG frames goes to it.
    if (!HoldsMpegAudio(b)) return -1;
    BindingSeek(b, 0, 2);
    const std::int64_t size = BindingTell(b);
    BindingSeek(b, 0, 0);
    if (size < 0 || size > 0xFFFFFFFF) return -1;
    auto* copy =
        static_cast<unsigned char*>(DX_ALLOC(size > 0 ? static_cast<std::size_t>(size) : 1));
    if (copy == nullptr) return -1;
    const std::int64_t fileSize =
        static_cast<std::int64_t>(BindingReadBytes(b, copy, static_cast<std::size_t>(size)));

    D_CMemStream* memStream = nullptr;
    D_CMemReader* reader = nullptr;
    IBaseFilter* nullRenderer = nullptr;
    IGraphBuilder* graph = nullptr;
    D_CSampleGrabber* grabber = nullptr;
    IMediaFilter* mediaFilter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* event = nullptr;
    bool running = false;
    const char16_t* failure = nullptr;
    auto create = [](const CLSID& clsid, DWORD context, const IID& iid, void** out) {
        *out = nullptr;
        if (SystemApi.CoCreateInstance == nullptr) return false;
        return SUCCEEDED(SystemApi.CoCreateInstance(clsid, nullptr, context, iid, out)) &&
               *out != nullptr;
    };
    auto query = [](IUnknown* from, const IID& iid, void** out) {
        *out = nullptr;
        return SUCCEEDED(from->QueryInterface(iid, out)) && *out != nullptr;
    };
    do {
        // 3. The reader starts with the one reference this function holds.
        memStream = new (std::nothrow) D_CMemStream(copy, fileSize);
        if (memStream == nullptr) {
            failure = u"MP3変換用 D_CMemStream の作成に失敗しました\n";
            break;
        }
        AM_MEDIA_TYPE streamType = {};
        streamType.majortype = MEDIATYPE_Stream;
        streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
        reader = new (std::nothrow) D_CMemReader(memStream, streamType);
        if (reader == nullptr) {
            failure = u"MP3変換用 D_CMemReader の作成に失敗しました\n";
            break;
        }
        // 4. The null renderer, once more after setting up COM on this thread.
        void* object = nullptr;
        if (!create(CLSID_NullRenderer, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object)) {
            if (SystemApi.CoInitializeEx)
                SystemApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            if (!create(CLSID_NullRenderer, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object)) {
                failure = u"MP3変換用 NullRender の作成に失敗しました\n";
                break;
            }
        }
        nullRenderer = static_cast<IBaseFilter*>(object);
        // 5.
        if (!create(CLSID_FilterGraph, kClsctxInproc, IID_IGraphBuilder, &object)) {
            failure = u"MP3変換用 IGraphBuilder の作成に失敗しました\n";
            break;
        }
        graph = static_cast<IGraphBuilder*>(object);
        // 6.
        grabber = new (std::nothrow) D_CSampleGrabber();
        if (grabber == nullptr) {
            failure = u"MP3変換用 D_CSampleGrabber の作成に失敗しました\n";
            break;
        }
        AM_MEDIA_TYPE pcmType = {};
        pcmType.majortype = MEDIATYPE_Audio;
        pcmType.subtype = MEDIASUBTYPE_PCM;
        if (FAILED(grabber->SetAcceptedMediaType(&pcmType))) {
            failure = u"サンプルグラバフィルタのメディアタイプの設定に失敗しました\n";
            break;
        }
        // 7.
        if (FAILED(graph->AddFilter(grabber, u"SampleGrabber"))) {
            failure = u"サンプルグラバフィルタのグラフへの追加に失敗しました\n";
            break;
        }
        if (FAILED(graph->AddFilter(reader, u"MemFile"))) {
            failure = u"メモリファイルフィルタのグラフへの追加に失敗しました\n";
            break;
        }
        // 8. The graph manager finds the decoder and ends the chain in a renderer.
        IPin* readerOut = FindFilterPinByDirection(reader, PINDIR_OUTPUT);
        const bool rendered = readerOut != nullptr && SUCCEEDED(graph->Render(readerOut));
        ReleaseInterface(readerOut);
        if (!rendered) {
            failure = u"グラフの構築に失敗しました\n";
            break;
        }
        // 9.
        if (FAILED(graph->AddFilter(nullRenderer, u"File Renderer"))) {
            failure = u"ヌルレンダラーフィルタのグラフへの追加に失敗しました\n";
            break;
        }
        // 10. The null renderer takes the place of the one the graph chose.
        IPin* rendererInput = nullptr;
        IPin* upstream = nullptr;
        IPin* nullInput = nullptr;
        bool swapped = false;
        if (FindConnectedRenderer(graph, &rendererInput, &upstream)) {
            upstream->Disconnect();
            rendererInput->Disconnect();
            nullInput = FindFilterPinByDirection(nullRenderer, PINDIR_INPUT);
            swapped = nullInput != nullptr && SUCCEEDED(graph->Connect(upstream, nullInput));
        }
        ReleaseInterface(rendererInput);
        ReleaseInterface(upstream);
        ReleaseInterface(nullInput);
        if (!swapped) {
            failure = u"既存レンダラーをNullレンダラーと交換する処理が失敗しました\n";
            break;
        }
        // 11.
        AM_MEDIA_TYPE connected = {};
        if (FAILED(grabber->GetConnectedMediaType(&connected))) {
            failure = u"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。\n";
            break;
        }
        WAVEFORMATEX wave = {};
        const bool waveFormat = connected.formattype == FORMAT_WaveFormatEx &&
                                connected.pbFormat != nullptr && connected.cbFormat >= 16;
        if (waveFormat) std::memcpy(&wave, connected.pbFormat, 16);
        FreeMediaTypeContents(&connected);
        if (!waveFormat) {
            failure = u"サポート外のストリームフォーマットです。\n";
            break;
        }
        if (wave.wFormatTag != 1 || wave.nChannels == 0 || wave.nBlockAlign == 0) {
            failure = u"サポート外のオーディオフォーマットです。\n";
            break;
        }
        // 12.
        SoundFormat& out = state->outputFormat;
        out = {};
        out.formatTag = 1;
        out.channels = wave.nChannels;
        out.samplesPerSec = wave.nSamplesPerSec;
        out.blockAlign = wave.nBlockAlign;
        out.avgBytesPerSec = static_cast<std::uint32_t>(wave.nBlockAlign) * wave.nSamplesPerSec;
        out.bitsPerSample = static_cast<std::uint16_t>(wave.nBlockAlign * 8 / wave.nChannels);
        out.extraSize = 0;
        // 13.
        grabber->SetCallback(&GrabIntoConversion, state);
        // 14.
        const std::uint64_t capacity = static_cast<std::uint64_t>(fileSize) * 10;
        ds->pcmBuffer =
            capacity == 0 || capacity > 0xFFFFFFFFu
                ? nullptr
                : static_cast<unsigned char*>(DX_ALLOC(static_cast<std::size_t>(capacity)));
        if (ds->pcmBuffer == nullptr) {
            failure = u"PCMデータを格納するメモリ領域の確保に失敗しました\n";
            break;
        }
        ds->capacity = static_cast<std::uint32_t>(capacity);
        ds->pcmSize = 0;
        // 15. No clock: the graph runs as fast as the decoder goes.
        if (!query(graph, IID_IMediaFilter, &object)) {
            failure = u"IMediaFilter の取得に失敗しました\n";
            break;
        }
        mediaFilter = static_cast<IMediaFilter*>(object);
        mediaFilter->SetSyncSource(nullptr);
        if (!query(graph, IID_IMediaControl, &object)) {
            failure = u"IMediaControl の取得に失敗しました\n";
            break;
        }
        control = static_cast<IMediaControl*>(object);
        if (!query(graph, IID_IMediaEvent, &object)) {
            failure = u"IMediaEvent の取得に失敗しました\n";
            break;
        }
        event = static_cast<IMediaEvent*>(object);
        // 16. A graph that does not run would never complete: it counts as an error.
        if (FAILED(control->Run())) {
            failure = u"MP3変換の途中でエラーが発生しました\n";
            break;
        }
        running = true;
        if (PumpWhileDecoding() != 0) {
            failure = u"MP3変換の途中でソフトが終了しました\n";
            break;
        }
        // 17. Only the time-out waits again: any other failure of the wait, and any end but
        // completion, would otherwise wait for ever.
        constexpr HRESULT kWaitTimedOut = static_cast<HRESULT>(0x80004004);  // E_ABORT
        for (;;) {
            LONG code = 0;
            const HRESULT hr = event->WaitForCompletion(100, &code);
            if (hr == S_OK && code == EC_COMPLETE) {
                if (ds->pcmBuffer == nullptr)
                    failure = u"PCMデータを格納するメモリ領域の再確保に失敗しました\n";
                break;
            }
            if (hr != kWaitTimedOut) {
                failure = u"MP3変換の途中でエラーが発生しました\n";
                break;
            }
            if (PumpWhileDecoding() != 0) {
                failure = u"MP3変換の途中でソフトが終了しました\n";
                break;
            }
        }
    } while (false);

    // 19. The graph stops before anything it writes into goes away.
    if (running) control->Stop();
    if (grabber != nullptr) grabber->SetCallback(nullptr, nullptr);
    ReleaseInterface(event);
    ReleaseInterface(control);
    ReleaseInterface(mediaFilter);
    ReleaseInterface(graph);
    ReleaseInterface(grabber);
    ReleaseInterface(nullRenderer);
    ReleaseInterface(reader);
    delete memStream;
    DX_FREE(copy);
    if (failure != nullptr) {
        WriteLogTextUtf16(failure);
        DX_FREE(ds->pcmBuffer);
        std::memset(state->converterArea, 0, sizeof(state->converterArea));
        return -1;
    }
    // 18.
    FitGrabbedSamples(state);
    state->kind = SoundConvertDirectShowMp3;
    state->blockSize = state->outputFormat.avgBytesPerSec;
    ds->readOffset = 0;
    return 0;
}

int FillDirectShowMp3Block(SoundConvertState* state) {
    DirectShowMp3ConvertData* ds = ConverterArea<DirectShowMp3ConvertData>(state);
    if (ds->readOffset >= ds->pcmSize) return -1;
    std::uint32_t n = ds->pcmSize - ds->readOffset;
    if (n > state->blockSize) n = static_cast<std::uint32_t>(state->blockSize);
    std::memcpy(state->blockBuffer, ds->pcmBuffer + ds->readOffset, n);
    state->blockBytesLeft = n;
    ds->readOffset += n;
    return 0;
}

int SeekDirectShowMp3(SoundConvertState* state, std::int64_t sample) {
    DirectShowMp3ConvertData* ds = ConverterArea<DirectShowMp3ConvertData>(state);
    const std::int64_t target = static_cast<std::int64_t>(state->outputFormat.blockAlign) * sample;
    state->outputPosition = target;
    state->blockBytesLeft = 0;
    state->blockReadOffset = 0;
    ds->readOffset = target < ds->pcmSize ? static_cast<std::uint32_t>(target) : ds->pcmSize;
    return 0;
}

}  // namespace ZiDaz
