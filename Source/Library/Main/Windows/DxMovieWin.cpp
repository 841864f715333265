#include "Main/Windows/DxMovieWin.h"

#include <cstring>

#include "Main/DxFile.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxSound.h"
#include "Main/DxSoundConvert.h"
#include "Main/DxUseCLibOgg.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxFileWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "platform/Com.h"
#include "platform/Mf.h"

namespace ZiDaz {

std::int32_t MediaFoundationStarted = 0;

namespace {

// {E436EBB3-524F-11CE-9F53-0020AF0BA770}
constexpr CLSID kClsidFilterGraph = {
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868A9-0AD4-11CE-B03A-0020AF0BA770}
constexpr IID kIidGraphBuilder = {
    0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

template <typename T>
void ReleaseInterface(T** object) {
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
}

constexpr std::int64_t kUnitsPerSecond = 10000000;  // 100-nanosecond units
constexpr std::size_t kCopyPieceBytes = 1048576;

// a x b / c with the product in 128 bits; 0 for a zero divisor.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0) return 0;
    return static_cast<std::int64_t>(static_cast<__int128>(a) * b / c);
}

int AlignUp(int value, int alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

PROPVARIANT Int64Value(std::int64_t value) {
    PROPVARIANT v;
    std::memset(&v, 0, sizeof(v));
    v.vt = VT_I8;
    v.hVal = value;
    return v;
}

// The form the graphics front end takes a frame in: the Y and UV graphs when the back end runs
// the shader image filters, else the RGB image.
bool WantsGraphs() {
    return GraphicsSystemState.ShadersUsable != 0;
}

// Copies a movie file (from an archive, say) to a new temporary file whose path replaces the
// record's: the platform players open files only by path.
bool CopyMovieOut(MovieHandleData* m, const char16_t* path, const char16_t* extension) {
    const StreamValue stream = StreamOpen(path, 0, 1, 0);
    if (stream == 0) return false;
    StreamSeek(stream, 0, 2);
    std::int64_t left = StreamTell(stream);
    StreamSeek(stream, 0, 0);
    void* buffer = DX_ALLOC(kCopyPieceBytes);
    if (buffer == nullptr) {
        StreamClose(stream);
        return false;
    }
    void* file = CreateTempFileForWrite(m->path, sizeof(m->path), extension);
    if (file == nullptr) {
        DX_FREE(buffer);
        StreamClose(stream);
        return false;
    }
    m->temporaryCopy = 1;
    while (left > 0) {
        const std::size_t piece = left < static_cast<std::int64_t>(kCopyPieceBytes)
                                      ? static_cast<std::size_t>(left)
                                      : kCopyPieceBytes;
        const std::size_t read = StreamRead(buffer, 1, piece, stream);
        std::size_t written = 0;
        WriteFileBytes(file, buffer, read, &written);
        if (read < piece || written < read) break;
        left -= static_cast<std::int64_t>(piece);
    }
    StreamClose(stream);
    CloseWriteFile(file);
    DX_FREE(buffer);
    return true;
}

std::int64_t FixedFrameRate(const MovieMediaFoundationState& mf) {
    if (mf.rateDenominator == 0) return 0;
    return static_cast<std::int64_t>(std::uint64_t{mf.rateNumerator} * 65536 / mf.rateDenominator);
}

// The start of a frame in microseconds, and in 100-nanosecond units.
std::int64_t FrameStartUs(const MovieMediaFoundationState& mf, std::int64_t frame) {
    return MulDiv(frame * mf.rateDenominator, 1000000, mf.rateNumerator);
}

void ReleaseMediaFoundation(MovieHandleData* m) {
    MovieMediaFoundationState& mf = m->mediaFoundation;
    ReleaseInterface(&mf.reader);
    ReleaseInterface(&mf.currentType);
    ReleaseInterface(&mf.outputType);
    if (mf.rgbBuffer != nullptr) DX_FREE(mf.rgbBuffer);
    if (mf.yBuffer != nullptr) DX_FREE(mf.yBuffer);
    if (mf.uvBuffer != nullptr) DX_FREE(mf.uvBuffer);
    mf.rgbBuffer = mf.yBuffer = mf.uvBuffer = nullptr;
    m->frameImage.Pixels = nullptr;
}

// Target frame, play time and the sound's place after the reader moved to `frame`.
void TakeSeekTarget(MovieHandleData* m, int frame) {
    MovieMediaFoundationState& mf = m->mediaFoundation;
    mf.targetFrame = frame;
    mf.playTime = FrameStartUs(mf, frame);
    mf.lastSampleTime = -1;
    mf.lastSampleFrame = -1;
    mf.rgbReady = 0;
    mf.graphsReady = 0;
    if (mf.sound >= 0) {
        if (m->playRequested) StopSoundPlayback(mf.sound, 0);
        SetSoundPositionMs(mf.playTime / 1000, mf.sound);
        if (m->playRequested) StartSoundPlayback(mf.sound, 1, 0);
    }
}

// Layouts of an I420 buffer: Y pitch and rows, then the pitch and rows of each chroma plane.
struct I420Layout {
    int yPitch, yRows, cPitch, cRows;
};

int ReadMediaFoundationFrame(MovieHandleData* m, int wantRgb, int wantGraphs);

void ReadWantedForm(MovieHandleData* m) {
    const bool graphs = WantsGraphs();
    ReadMediaFoundationFrame(m, graphs ? 0 : 1, graphs ? 1 : 0);
}

int ReadMediaFoundationFrame(MovieHandleData* m, int wantRgb, int wantGraphs) {
    MovieMediaFoundationState& mf = m->mediaFoundation;
    // 1.
    if ((!wantGraphs || mf.graphsReady) && (!wantRgb || mf.rgbReady)) return 0;
    if (mf.reader == nullptr) return -1;
    // 2.
    IMFSample* sample = nullptr;
    if (mf.lastSampleFrame < mf.targetFrame) {
        const std::int64_t step = static_cast<std::int64_t>(
            std::uint64_t{mf.rateNumerator} * 4096 / (mf.rateDenominator ? mf.rateDenominator : 1));
        const std::int64_t frameTime = m->directShow.frameTime;
        for (;;) {
            DWORD stream = 0, flags = 0;
            LONGLONG time = 0;
            ReleaseInterface(&sample);
            if (FAILED(mf.reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream,
                                             &flags, &time, &sample)) ||
                (flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
                ReleaseInterface(&sample);
                return -1;
            }
            if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) continue;
            const std::int64_t frame = MulDiv(time + frameTime / 4, step, 40960000000LL);
            mf.lastSampleTime = time;
            mf.lastSampleFrame = static_cast<std::int32_t>(frame);
            if (frame < mf.targetFrame) continue;
            break;
        }
    }
    // 3. The planes of the sample at or past the target (or, when none had to be read, those
    // of the last one, still in the buffers).
    if (sample != nullptr) {
        IMFMediaBuffer* buffer = nullptr;
        BYTE* bytes = nullptr;
        DWORD maxLength = 0, length = 0;
        if (FAILED(sample->GetBufferByIndex(0, &buffer)) ||
            FAILED(buffer->Lock(&bytes, &maxLength, &length))) {
            ReleaseInterface(&buffer);
            ReleaseInterface(&sample);
            return -1;
        }
        const int w = static_cast<int>(mf.width), h = static_cast<int>(mf.height);
        const I420Layout layouts[] = {
            {AlignUp(w, 16), AlignUp(h, 32), AlignUp(w / 2, 8), AlignUp(h / 2, 16)},
            {AlignUp(w, 16), AlignUp(h, 16), AlignUp(w / 2, 8), AlignUp(h / 2, 8)},
            {AlignUp(w, 8), AlignUp(h, 8), AlignUp(w / 2, 4), AlignUp(h / 2, 4)},
            {AlignUp(w, 4), AlignUp(h, 4), AlignUp(w / 2, 2), AlignUp(h / 2, 2)},
            {AlignUp(w, 2), AlignUp(h, 2), w / 2, h / 2},
        };
        const I420Layout* found = nullptr;
        for (const I420Layout& l : layouts) {
            const std::int64_t size =
                std::int64_t{l.yPitch} * l.yRows + 2 * std::int64_t{l.cPitch} * l.cRows;
            if (size <= length) {
                found = &l;
                break;
            }
        }
        if (found == nullptr) {
            buffer->Unlock();
            ReleaseInterface(&buffer);
            ReleaseInterface(&sample);
            return -1;
        }
        auto* y = static_cast<std::uint8_t*>(mf.yBuffer);
        if (found->yPitch == mf.yPitch) {
            std::memcpy(y, bytes, static_cast<std::size_t>(mf.yPitch) * mf.yHeight);
        } else {
            for (int row = 0; row < mf.yHeight; ++row)
                std::memcpy(y + static_cast<std::size_t>(row) * mf.yPitch,
                            bytes + static_cast<std::size_t>(row) * found->yPitch,
                            static_cast<std::size_t>(mf.yWidth));
        }
        const BYTE* u = bytes + static_cast<std::size_t>(found->yPitch) * found->yRows;
        const BYTE* v = u + static_cast<std::size_t>(found->cPitch) * found->cRows;
        auto* uv = static_cast<std::uint8_t*>(mf.uvBuffer);
        for (int row = 0; row < mf.uvHeight; ++row) {
            std::uint8_t* out = uv + static_cast<std::size_t>(row) * mf.uvPitch;
            const BYTE* uRow = u + static_cast<std::size_t>(row) * found->cPitch;
            const BYTE* vRow = v + static_cast<std::size_t>(row) * found->cPitch;
            for (int x = 0; x < mf.uvWidth; ++x) {
                out[x * 2] = uRow[x];
                out[x * 2 + 1] = vRow[x];
            }
        }
        buffer->Unlock();
        ReleaseInterface(&buffer);
        ReleaseInterface(&sample);
        mf.rgbReady = 0;
        mf.graphsReady = 0;
    }
    // 4.
    if (wantGraphs && !mf.graphsReady && Backend_GetShaderModelVersion() > 199) {
        if (TransferYuvPlanesToGraphs(&m->yGraph, &m->uvGraph,
                                      static_cast<std::uint8_t*>(mf.yBuffer), mf.yWidth, mf.yHeight,
                                      mf.yPitch, static_cast<std::uint8_t*>(mf.uvBuffer),
                                      mf.uvWidth, mf.uvHeight, mf.uvPitch, nullptr) == 0)
            mf.graphsReady = 1;
    }
    // 5.
    if (wantRgb && !mf.rgbReady) {
        ConvertYuvPlanesToXrgb(static_cast<std::uint8_t*>(mf.yBuffer), mf.yWidth, mf.yHeight,
                               mf.yPitch, static_cast<std::uint8_t*>(mf.uvBuffer), mf.uvWidth,
                               mf.uvHeight, mf.uvPitch, &m->frameImage);
        mf.rgbReady = 1;
    }
    return 0;
}

void AdvanceMediaFoundationMovie(MovieHandleData* m, int steps) {
    MovieMediaFoundationState& mf = m->mediaFoundation;
    if (steps <= 0) return;
    mf.targetFrame += steps;
    if (mf.lastSampleFrame < mf.targetFrame) {
        mf.rgbReady = 0;
        mf.graphsReady = 0;
        ReadWantedForm(m);
    }
}

// The movie time that has run since the last reading, scaled by the play rate.
std::int64_t ScaledElapsed(std::int64_t elapsed, double rate) {
    if (elapsed <= 0) return 0;
    if (rate >= 0.999999999 && rate <= 1.0000000001) return elapsed;
    const std::int64_t r = static_cast<std::int64_t>(rate * 65536.0);
    return MulDiv(elapsed, r, 65536);
}

bool PlayedByMediaFoundation(const MovieHandleData* m) {
    return m->mediaFoundation.reader != nullptr;
}

void ReleaseDirectShow(MovieDirectShowState& ds) {
    ReleaseInterface(&ds.audio);
    ReleaseInterface(&ds.seeking);
    ReleaseInterface(&ds.control);
    ReleaseInterface(&ds.graph);
}

}  // namespace

int OpenPlatformMovie(MovieHandleData* m, const char16_t* path, int* width, int* height,
                      void* asyncContext) {
    m->temporaryCopy = 0;
    if (OpenMediaFoundationMovie(m, path, width, height, asyncContext) == 0) return 0;
    m->temporaryCopy = 0;
    return OpenDirectShowMovie(m, path, width, height, asyncContext) == 0 ? 0 : -1;
}

int OpenMediaFoundationMovie(MovieHandleData* m, const char16_t* path, int* width, int* height,
                             void* asyncContext) {
    MovieMediaFoundationState& mf = m->mediaFoundation;
    // 1.
    m->frameImage.Pixels = nullptr;
    m->callbackCalled = 0;
    mf.rgbBuffer = nullptr;
    mf.yBuffer = nullptr;
    mf.uvBuffer = nullptr;
    mf.lastSampleTime = -1;
    mf.lastSampleFrame = -1;
    // 2.
    EnsureSystemApiTable();
    const SystemApiTable& api = SystemApi;
    if (api.mfplatModule == nullptr || api.mfreadwriteModule == nullptr ||
        api.MFStartup == nullptr || api.MFCreateSourceReaderFromURL == nullptr ||
        api.MFCreateMediaType == nullptr)
        return -1;
    if (!MediaFoundationStarted) {
        MediaFoundationStarted = 1;
        if (FAILED(api.MFStartup(MF_VERSION, MFSTARTUP_FULL))) return -1;
    }
    auto fail = [&]() {
        ReleaseMediaFoundation(m);
        return -1;
    };
    // 3.
    std::size_t i = 0;
    for (; path[i] != 0 && i + 1 < kMoviePathUnits; ++i)
        m->path[i] = path[i] == u'/' ? u'\\' : path[i];
    m->path[i] = 0;
    const auto create = api.MFCreateSourceReaderFromURL;
    if (FAILED(create(m->path, nullptr, &mf.reader))) {
        mf.reader = nullptr;
        if (m->temporaryCopy || !CopyMovieOut(m, path, nullptr)) return fail();
        if (FAILED(create(m->path, nullptr, &mf.reader))) {
            mf.reader = nullptr;
            WinDeleteFileW(m->path);
            m->temporaryCopy = 0;
            return fail();
        }
    }
    // 4. A frame size, rate or aspect the reader cannot give fails the open, as does a rate
    // whose denominator is 0 (nothing could be timed by it).
    UINT64 size = 0, rate = 0, aspect = 0;
    PROPVARIANT duration;
    std::memset(&duration, 0, sizeof(duration));
    if (FAILED(
            mf.reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &mf.currentType)) ||
        FAILED(mf.currentType->GetUINT64(MF_MT_FRAME_SIZE, &size)) ||
        FAILED(mf.currentType->GetUINT64(MF_MT_FRAME_RATE, &rate)) ||
        FAILED(mf.currentType->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &aspect)) ||
        FAILED(mf.reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION,
                                                   &duration)))
        return fail();
    mf.width = static_cast<std::uint32_t>(size >> 32);
    mf.height = static_cast<std::uint32_t>(size);
    mf.rateNumerator = static_cast<std::uint32_t>(rate >> 32);
    mf.rateDenominator = static_cast<std::uint32_t>(rate);
    mf.aspectNumerator = static_cast<std::uint32_t>(aspect >> 32);
    mf.aspectDenominator = static_cast<std::uint32_t>(aspect);
    if (mf.width == 0 || mf.height == 0 || mf.width > 16384 || mf.height > 16384 ||
        mf.rateDenominator == 0)
        return fail();
    mf.duration = static_cast<std::int64_t>(duration.uhVal);
    m->stopTime = mf.duration;
    mf.frameCount = static_cast<std::int32_t>(
        MulDiv(mf.duration, mf.rateNumerator, std::int64_t{mf.rateDenominator} * kUnitsPerSecond));
    // 5.
    const auto makeType = api.MFCreateMediaType;
    if (FAILED(makeType(&mf.outputType)) ||
        FAILED(mf.outputType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
        FAILED(mf.outputType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_IYUV)) ||
        FAILED(mf.outputType->SetUINT32(MF_MT_DEFAULT_STRIDE, mf.width)) ||
        FAILED(mf.outputType->SetUINT64(MF_MT_FRAME_RATE, rate)) ||
        FAILED(mf.outputType->SetUINT64(MF_MT_FRAME_SIZE, size)) ||
        FAILED(mf.outputType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1)) ||
        FAILED(mf.outputType->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, aspect)) ||
        FAILED(mf.reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr,
                                              mf.outputType)))
        return fail();
    // 6.
    m->directShow.frameTime = mf.rateNumerator != 0
                                  ? MulDiv(mf.rateDenominator, kUnitsPerSecond, mf.rateNumerator)
                                  : 166666;
    // 7.
    const int w = static_cast<int>(mf.width), h = static_cast<int>(mf.height);
    std::memset(&m->frameImage, 0, sizeof(m->frameImage));
    InitColorFormatXrgb8(&m->frameImage.Format);
    m->frameImage.Width = w;
    m->frameImage.Height = h;
    m->frameImage.Pitch = AlignUp(w * 4, 16);
    mf.playRate = 1.0;
    mf.yWidth = w;
    mf.yHeight = h;
    mf.yPitch = AlignUp(w, 16);
    mf.uvWidth = w / 2;
    mf.uvHeight = h / 2;
    mf.uvPitch = AlignUp(w, 16);
    const std::size_t rgbBytes = static_cast<std::size_t>(m->frameImage.Pitch) * h;
    mf.rgbBuffer = DX_ALLOC(rgbBytes);
    mf.yBuffer = DX_ALLOC(static_cast<std::size_t>(mf.yPitch) * mf.yHeight);
    mf.uvBuffer =
        DX_ALLOC(static_cast<std::size_t>(mf.uvPitch) * (mf.uvHeight > 0 ? mf.uvHeight : 1));
    if (mf.rgbBuffer == nullptr || mf.yBuffer == nullptr || mf.uvBuffer == nullptr) return fail();
    std::memset(mf.rgbBuffer, 0, rgbBytes);
    std::memset(mf.yBuffer, 0, static_cast<std::size_t>(mf.yPitch) * mf.yHeight);
    std::memset(mf.uvBuffer, 128,
                static_cast<std::size_t>(mf.uvPitch) * (mf.uvHeight > 0 ? mf.uvHeight : 1));
    m->frameImage.Pixels = mf.rgbBuffer;
    m->pixelsBorrowed = 1;
    m->currentFrameImage = &m->frameImage;
    if (width) *width = w;
    if (height) *height = h;
    // 8.
    SoundLoadParams params;
    InitSoundLoadParams(&params);
    params.keepFlag = 1;
    params.movieFlag = 1;
    params.loadMode = static_cast<int>(SoundLoadMode::FileStream);
    params.skipMask =
        kSkipWave | kSkipVorbis | kSkipOpus | kSkipAcmWave | kSkipAcmMp3 | kSkipDirectShowMp3;
    mf.sound = LoadSoundFromFileWithParams(&params, m->path, 1, -1, 0, asyncContext != nullptr);
    if (mf.sound >= 0) {
        mf.soundLength = static_cast<std::int32_t>(GetSoundLengthMs(mf.sound));
        mf.soundFrequency = GetSoundFrequency(mf.sound);
    }
    mf.rgbReady = 0;
    mf.graphsReady = 0;
    // 9.
    ReadWantedForm(m);
    return 0;
}

int OpenDirectShowMovie(MovieHandleData* m, const char16_t*, int*, int*, void* asyncContext) {
    MovieDirectShowState& ds = m->directShow;
    m->frameImage.Pixels = nullptr;
    m->callbackCalled = 0;
    void* object = nullptr;
    if (FAILED(WinCoCreateInstance(kClsidFilterGraph, nullptr, 3, kIidGraphBuilder, &object,
                                   asyncContext != nullptr ? 1 : 0)) ||
        object == nullptr) {
        WriteLogTextWide(u"CoCreateInstance Error : CLSID_FilterGraph\n");
        return -1;
    }
    ds.graph = static_cast<IUnknown*>(object);
    // The library's own renderer filter is not built on this platform, so no graph can end in
    // it.
    ReleaseDirectShow(ds);
    WriteLogTextWide(u"Could not add renderer filter to graph!\n");
    return -1;
}

int IsPlatformMoviePlaying(MovieHandleData* m) {
    // Media Foundation, or DirectShow without seeking: the request is the answer.
    return m->playRequested;
}

int GetPlatformMovieFrameCount(MovieHandleData* m) {
    if (PlayedByMediaFoundation(m)) return m->mediaFoundation.frameCount;
    if (m->directShow.seeking != nullptr)
        return static_cast<int>(static_cast<std::uint32_t>(m->directShow.frameCount));
    return -1;
}

std::int64_t GetPlatformMovieFrameTimeUs(MovieHandleData* m) {
    return m->directShow.frameTime / 10;
}

int PausePlatformMovie(MovieHandleData* m) {
    if (PlayedByMediaFoundation(m)) {
        StopSoundPlayback(m->mediaFoundation.sound, 0);
        AdvanceMovieFrame(m->Header.handle);
        return 0;
    }
    return m->directShow.control != nullptr ? 0 : -1;
}

int PlayPlatformMovie(MovieHandleData* m, int, int) {
    if (!PlayedByMediaFoundation(m)) return 0;  // DirectShow: no control to run here
    MovieMediaFoundationState& mf = m->mediaFoundation;
    ReadWantedForm(m);
    if (mf.sound >= 0) StartSoundPlayback(mf.sound, 1, 0);
    mf.lastClockReading = ReadMicrosecondClock();
    mf.playTime = FrameStartUs(mf, mf.targetFrame);
    return 0;
}

int SeekPlatformMovieFrame(MovieHandleData* m, int frame) {
    if (!PlayedByMediaFoundation(m)) return -1;
    MovieMediaFoundationState& mf = m->mediaFoundation;
    if (frame < 0 || frame >= mf.frameCount) return -1;
    const std::int64_t position =
        MulDiv(std::int64_t{frame} * mf.rateDenominator, kUnitsPerSecond, mf.rateNumerator);
    if (FAILED(mf.reader->SetCurrentPosition(GUID_NULL, Int64Value(position)))) return -1;
    TakeSeekTarget(m, frame);
    return 0;
}

int SeekPlatformMovieMs(MovieHandleData* m, int milliseconds) {
    if (!PlayedByMediaFoundation(m)) return -1;  // DirectShow without seeking
    MovieMediaFoundationState& mf = m->mediaFoundation;
    const std::int64_t frame =
        MulDiv(std::int64_t{milliseconds} * 1000, FixedFrameRate(mf), 65536000000LL);
    if (milliseconds < 0 || frame >= mf.frameCount) return -1;
    if (FAILED(mf.reader->SetCurrentPosition(GUID_NULL,
                                             Int64Value(std::int64_t{milliseconds} * 10000))))
        return -1;
    TakeSeekTarget(m, static_cast<int>(frame));
    ReadWantedForm(m);
    return 0;
}

int SetPlatformMovieVolume(MovieHandleData* m, int volume) {
    volume = volume < 0 ? 0 : (volume > 10000 ? 10000 : volume);
    if (PlayedByMediaFoundation(m)) return SetSoundVolume(volume, m->mediaFoundation.sound);
    return -1;  // no IBasicAudio
}

int SetPlatformMoviePlayRate(MovieHandleData* m, double rate) {
    if (PlayedByMediaFoundation(m)) {
        MovieMediaFoundationState& mf = m->mediaFoundation;
        mf.playRate = rate;
        if (mf.sound >= 0) SetSoundFrequency(static_cast<int>(mf.soundFrequency * rate), mf.sound);
        return 0;
    }
    return -1;  // no IMediaSeeking
}

int GetPlatformMoviePositionMs(MovieHandleData* m) {
    if (!PlayedByMediaFoundation(m)) return -1;
    AdvanceMovieFrame(m->Header.handle);
    const MovieMediaFoundationState& mf = m->mediaFoundation;
    return static_cast<int>(
        MulDiv(std::int64_t{mf.targetFrame} * mf.rateDenominator, 1000, mf.rateNumerator));
}

int UpdatePlatformMovie(MovieHandleData* m) {
    if (!PlayedByMediaFoundation(m)) return 0;  // DirectShow: no graph plays here
    MovieMediaFoundationState& mf = m->mediaFoundation;
    if (!m->stopped && mf.frameCount > 0) {
        // 1. The clock, as for Theora movies, with the reader's own frame rate.
        const std::int64_t now = ReadMicrosecondClock();
        mf.playTime += ScaledElapsed(now - mf.lastClockReading, mf.playRate);
        mf.lastClockReading = now;
        int frame = static_cast<int>(
            static_cast<std::uint32_t>(MulDiv(mf.playTime, FixedFrameRate(mf), 65536000000LL)));
        const bool loops = (m->playType & 2) != 0;
        if (frame < 0 || frame >= mf.frameCount)
            frame = loops ? frame % mf.frameCount : mf.frameCount - 1;
        if (frame < 0) frame += mf.frameCount;
        if (frame != mf.targetFrame) {
            m->newFrame = 1;
            if (frame < mf.targetFrame) {
                SeekPlatformMovieFrame(m, frame);
            } else {
                int steps = frame - mf.targetFrame;
                const std::int64_t frameTime = m->directShow.frameTime;
                if (steps == 2 && frameTime / 10 != 0) {
                    const std::int64_t a =
                        (frameTime / 100 + m->lastFrameChange - now) / (frameTime / 10);
                    steps = a >= 2 ? 2 : 1;
                }
                AdvanceMediaFoundationMovie(m, steps);
            }
            m->lastFrameChange = now;
        } else if (frame >= mf.frameCount - 1 && !loops) {
            if (mf.sound < 0 || IsSoundPlaying(mf.sound) != 1) {
                m->playRequested = 0;
                m->stopped = 1;
            }
        }
    } else if (m->stopped) {
        // 2.
        ReadWantedForm(m);
    }
    // 3.
    if (m->callback != nullptr) {
        m->callback(m, m->callbackData);
        m->callbackCalled = 1;
    }
    return 0;
}

int ClosePlatformMovie(MovieHandleData* m) {
    MovieMediaFoundationState& mf = m->mediaFoundation;
    if (m->temporaryCopy) {
        WinDeleteFileW(m->path);
        m->temporaryCopy = 0;
    }
    if (mf.sound >= 0) DeleteHandle(mf.sound);
    mf.sound = -1;
    ReleaseMediaFoundation(m);
    ReleaseDirectShow(m->directShow);
    m->directShow.renderer = nullptr;
    return 0;
}

int EndPlatformMovies() {
    if (MediaFoundationStarted) {
        MediaFoundationStarted = 0;
        EnsureSystemApiTable();
        if (SystemApi.MFShutdown != nullptr) SystemApi.MFShutdown();
    }
    return 0;
}

}  // namespace ZiDaz
