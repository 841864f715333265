#include "Main/Windows/DxMovieWin.h"

#include <cstring>
#include <vector>

#include "Main/DxFile.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxSound.h"
#include "Main/DxSoundConvert.h"
#include "Main/DxUseCLibOgg.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxFileWin.h"
#include "Main/Windows/DxUseCStrmBaseFilter.h"
#include "Main/Windows/DxWinAPI.h"
#include "platform/Com.h"
#include "platform/DShow.h"
#include "platform/Mf.h"

namespace ZiDaz {

std::int32_t MediaFoundationStarted = 0;

namespace {

template <typename T>
void ReleaseInterface(T** object) {
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
}

constexpr std::int64_t kUnitsPerSecond = 10000000;  // 100-nanosecond units
constexpr std::size_t kCopyPieceBytes = 1048576;
// The frame count of a movie whose length is not known yet: beyond any frame its clock reaches.
constexpr std::int32_t kOpenLength = 0x7FFFFFFF;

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

// Deletes the movie's temporary copy, when it has one.
void DeleteMovieCopy(MovieHandleData* m) {
    if (!m->temporaryCopy) return;
    WinDeleteFileW(m->path);
    m->temporaryCopy = 0;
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
            const HRESULT read = mf.reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0,
                                                       &stream, &flags, &time, &sample);
            if (FAILED(read) || (flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
                ReleaseInterface(&sample);
                // The stream ended before the length the file claims (a length the reader
                // estimated from the bit rate, or a file cut off): the movie is as long as its
                // frames, so that it ends, or starts over, after its last frame instead of
                // standing on it until the claimed length has passed.
                if (SUCCEEDED(read) && (flags & MF_SOURCE_READERF_ENDOFSTREAM)) {
                    const std::int32_t held =
                        mf.lastSampleFrame >= 0 ? mf.lastSampleFrame + 1 : mf.targetFrame;
                    if (held >= 1 && held < mf.frameCount) mf.frameCount = held;
                    // A movie of unknown length has found it: its end is here. (A stream that
                    // held no frame at all is one frame long, so that it still ends.)
                    if (mf.lengthUnknown) {
                        if (held < 1) mf.frameCount = 1;
                        mf.lengthUnknown = 0;
                    }
                }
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
        // A picture of odd width or height has a chroma sample for its last column or row too:
        // the chroma planes are half the picture rounded up, and an unpadded buffer has planes of
        // exactly the picture's size. Counted short, the planes of such a picture were looked for
        // at the wrong places and the whole picture came out sheared.
        const int cw = mf.uvWidth, ch = mf.uvHeight;
        const I420Layout layouts[] = {
            {AlignUp(w, 16), AlignUp(h, 32), AlignUp(cw, 8), AlignUp(ch, 16)},
            {AlignUp(w, 16), AlignUp(h, 16), AlignUp(cw, 8), AlignUp(ch, 8)},
            {AlignUp(w, 8), AlignUp(h, 8), AlignUp(cw, 4), AlignUp(ch, 4)},
            {AlignUp(w, 4), AlignUp(h, 4), AlignUp(cw, 2), AlignUp(ch, 2)},
            {AlignUp(w, 2), AlignUp(h, 2), cw, ch},
            {w, h, cw, ch},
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
    // The chroma graph holds every chroma sample, an odd picture's last column and row included:
    // the YUV image filter gives each its own two pixels.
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

IMediaControl* Control(const MovieDirectShowState& ds) {
    return static_cast<IMediaControl*>(static_cast<void*>(ds.control));
}
IMediaSeeking* Seeking(const MovieDirectShowState& ds) {
    return static_cast<IMediaSeeking*>(static_cast<void*>(ds.seeking));
}
IBasicAudio* Audio(const MovieDirectShowState& ds) {
    return static_cast<IBasicAudio*>(static_cast<void*>(ds.audio));
}
D_CMovieRender* Renderer(const MovieDirectShowState& ds) {
    return static_cast<D_CMovieRender*>(ds.renderer);
}

// Stops the graph (its streaming threads end with it) and lets go of it; the renderer goes last,
// once the graph no longer holds it.
void ReleaseDirectShow(MovieDirectShowState& ds) {
    if (ds.control != nullptr) Control(ds)->Stop();
    ReleaseInterface(&ds.audio);
    ReleaseInterface(&ds.seeking);
    ReleaseInterface(&ds.control);
    ReleaseInterface(&ds.graph);
    if (ds.renderer != nullptr) Renderer(ds)->Release();
    ds.renderer = nullptr;
}

// The movie's frame image over the renderer's frame buffer, in the colour format of the
// renderer's type. Called under the renderer's frame lock.
void TakeRendererFrame(MovieHandleData* m, D_CMovieRender* r) {
    BASEIMAGE& image = m->frameImage;
    std::memset(&image.Format, 0, sizeof(image.Format));
    switch (r->formatIndex) {
        case MovieRenderRgb24:
            InitColorFormatRgb24(&image.Format);
            break;
        case MovieRenderRgb32:
            if (m->options.UseAlphaChannel)
                InitColorFormatArgb8(&image.Format);
            else
                InitColorFormatXrgb8(&image.Format);
            break;
        case MovieRenderRgb565:
            InitColorFormatR5G6B5(&image.Format);
            break;
        case MovieRenderRgb555:
            InitColorFormatX1R5G5B5(&image.Format);
            break;
        case MovieRenderRgb8:
            InitColorFormatPal8(&image.Format);
            for (int i = 0; i < 256; ++i) {
                image.Format.Palette[i][0] = r->palette[i][0];
                image.Format.Palette[i][1] = r->palette[i][1];
                image.Format.Palette[i][2] = r->palette[i][2];
                image.Format.Palette[i][3] = 255;
            }
            break;
        default:
            InitColorFormatXrgb8(&image.Format);
            break;
    }
    image.Width = r->width;
    image.Height = r->height;
    image.Pitch = r->pitch;
    image.Pixels = r->frameBuffer;
    image.MipCount = 0;
    image.ImageCount = 0;
    m->pixelsBorrowed = 1;
    m->currentFrameImage = &image;
}

// The frame time the renderer's connected type states (100-nanosecond units), or 0.
std::int64_t RendererFrameTime(D_CMovieRender* r) {
    AM_MEDIA_TYPE type = {};
    if (r->GetPin(0)->ConnectionMediaType(&type) != S_OK) return 0;
    std::int64_t frameTime = 0;
    if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        VIDEOINFOHEADER info;
        std::memcpy(&info, type.pbFormat, sizeof(info));
        frameTime = info.AvgTimePerFrame;
    }
    FreeMediaTypeContents(&type);
    return frameTime;
}

}  // namespace

int OpenPlatformMovie(MovieHandleData* m, const char16_t* path, int* width, int* height,
                      void* asyncContext) {
    // The system's players open the file by its path themselves: one that the file layer refuses
    // (missing, or a file with other names) reaches neither.
    const StreamValue probe = StreamOpen(path, 0, 1, 0);
    if (probe == 0) return -1;
    StreamClose(probe);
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
    // A copy this open made for a reader that then proves unusable goes with it: the other player
    // makes its own, and nothing else would ever delete this one.
    bool copied = false;
    auto fail = [&]() {
        ReleaseMediaFoundation(m);
        if (copied) DeleteMovieCopy(m);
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
        copied = true;
        if (FAILED(create(m->path, nullptr, &mf.reader))) {
            mf.reader = nullptr;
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
    // A file whose length the reader cannot tell (one written to a pipe, or cut off before the
    // header that states it) still plays what it holds: its length stays open, frame by frame,
    // until the stream runs out, and the movie ends or starts over there.
    mf.lengthUnknown = mf.frameCount <= 0 ? 1 : 0;
    if (mf.lengthUnknown) mf.frameCount = kOpenLength;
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
    mf.uvWidth = (w + 1) / 2;
    mf.uvHeight = (h + 1) / 2;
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

// Whether the AVI file at `path` holds a Motion JPEG picture stream: the compression its video
// stream's format names, from the headers at the start of the file.
static bool FileIsMotionJpegAvi(const char16_t* path) {
    const StreamValue stream = StreamOpen(path, 0, 1, 0);
    if (stream == 0) return false;
    static constexpr std::size_t kHead = 65536;
    std::vector<std::uint8_t> head(kHead);
    const std::size_t got = StreamRead(head.data(), 1, kHead, stream);
    StreamClose(stream);
    if (got < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "AVI ", 4) != 0)
        return false;
    // Each stream list holds its header ('strh', whose type is 'vids' for pictures) and then
    // its format ('strf', for pictures a bitmap header whose compression stands 16 bytes in).
    bool video = false;
    for (std::size_t at = 12; at + 8 <= got; ++at) {
        const std::uint8_t* chunk = head.data() + at;
        if (std::memcmp(chunk, "strh", 4) == 0 && at + 12 <= got) {
            video = std::memcmp(chunk + 8, "vids", 4) == 0;
        } else if (video && std::memcmp(chunk, "strf", 4) == 0 && at + 8 + 20 <= got) {
            const std::uint8_t* compression = chunk + 8 + 16;
            return std::memcmp(compression, "MJPG", 4) == 0 ||
                   std::memcmp(compression, "mjpg", 4) == 0;
        }
    }
    return false;
}

int OpenDirectShowMovie(MovieHandleData* m, const char16_t* path, int* width, int* height,
                        void* asyncContext) {
    MovieDirectShowState& ds = m->directShow;
    // 1.
    m->frameImage.Pixels = nullptr;
    m->callbackCalled = 0;
    // 2.
    void* object = nullptr;
    if (FAILED(WinCoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, &object,
                                   asyncContext != nullptr ? 1 : 0)) ||
        object == nullptr) {
        WriteLogTextWide(u"CoCreateInstance Error : CLSID_FilterGraph\n");
        return -1;
    }
    ds.graph = static_cast<IUnknown*>(object);
    auto* graph = static_cast<IGraphBuilder*>(object);
    auto fail = [&](const char16_t* text) {
        ReleaseDirectShow(ds);
        m->frameImage.Pixels = nullptr;
        WriteLogTextWide(text);
        return -1;
    };
    // 3. The movie keeps a reference of its own, so the renderer outlives the graph's.
    D_CMovieRender* renderer = NewMovieRenderer();
    if (renderer == nullptr) return fail(u"Could not add renderer filter to graph!\n");
    ds.renderer = renderer;
    if (FAILED(graph->AddFilter(renderer, u"MovieRenderer")))
        return fail(u"Could not add renderer filter to graph!\n");
    // 4.
    if (FAILED(graph->QueryInterface(IID_IBasicAudio, &object)) || object == nullptr)
        return fail(u"QueryInterface Error : IID_IBasicAudio\n");
    ds.audio = static_cast<IUnknown*>(object);
    if (FAILED(graph->QueryInterface(IID_IMediaControl, &object)) || object == nullptr)
        return fail(u"QueryInterface Error : IID_IMediaControl\n");
    ds.control = static_cast<IUnknown*>(object);
    if (FAILED(graph->QueryInterface(IID_IMediaSeeking, &object)) || object == nullptr)
        return fail(u"QueryInterface Error : IID_IMediaSeeking\n");
    ds.seeking = static_cast<IUnknown*>(object);
    // 5.
    std::size_t n = 0;
    for (; path[n] != 0 && n + 1 < kMoviePathUnits; ++n)
        m->path[n] = path[n] == u'/' ? u'\\' : path[n];
    m->path[n] = 0;
    char16_t failure[256];
    {
        const char16_t prefix[] = u"Movie File Open Error : ";
        std::size_t at = 0;
        for (std::size_t i = 0; prefix[i] != 0; ++i) failure[at++] = prefix[i];
        for (std::size_t i = 0; m->path[i] != 0 && at + 2 < 256; ++i) failure[at++] = m->path[i];
        failure[at++] = u'\n';
        failure[at] = 0;
    }
    // 6. A movie inside an archive is played from a copy with its own extension.
    const StreamValue stream = StreamOpen(path, 0, 1, 0);
    const bool archived = stream != 0 && StreamIsArchived(stream) == 1;
    if (stream != 0) StreamClose(stream);
    if (archived) {
        if (m->temporaryCopy) return fail(failure);
        const char16_t* extension = nullptr;
        for (const char16_t* p = path; *p != 0; ++p)
            if (*p == u'.')
                extension = p + 1;
            else if (*p == u'/' || *p == u'\\')
                extension = nullptr;
        if (!CopyMovieOut(m, path, extension)) return fail(failure);
        if (FAILED(graph->RenderFile(m->path, nullptr))) {
            // The graph may still hold the copy open, and Windows keeps an open file: the graph
            // goes first.
            const int result = fail(failure);
            DeleteMovieCopy(m);
            return result;
        }
    } else if (FAILED(graph->RenderFile(m->path, nullptr))) {
        return fail(failure);
    }
    // A file the graph rendered without a picture reaches no renderer of ours.
    if (!renderer->GetPin(0)->IsConnected() || !renderer->mediaTypeSet) return fail(failure);
    // Motion JPEG pictures fill the byte, though the decoder may hand them on in the 4:2:0
    // planar layouts of the studio-range H.264 and MPEG decoders, with nothing in the type to
    // tell them apart (Wine's): the file's own stream format tells.
    if (FileIsMotionJpegAvi(m->path)) {
        std::lock_guard<std::mutex> hold(renderer->FrameLock());
        renderer->studioRange = 0;
    }
    // 7. The stop position in time and in frames. Where the graph cannot count in frames, the
    // frame time of the picture's type stands in for it.
    IMediaSeeking* seeking = Seeking(ds);
    LONGLONG stopTime = 0, frames = 0, duration = 0;
    seeking->GetStopPosition(&stopTime);
    const bool inFrames = SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)) &&
                          SUCCEEDED(seeking->GetStopPosition(&frames));
    seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    seeking->GetDuration(&duration);
    m->stopTime = stopTime;
    if (!inFrames) {
        const std::int64_t frameTime = RendererFrameTime(renderer);
        frames = frameTime > 0 ? (stopTime + frameTime / 2) / frameTime : 0;
    }
    ds.frameCount = frames;
    ds.frameTime = duration != 0 && frames != 0 ? stopTime / frames : 166666;
    // 8.
    {
        std::lock_guard<std::mutex> hold(renderer->FrameLock());
        TakeRendererFrame(m, renderer);
    }
    if (width) *width = renderer->width;
    if (height) *height = renderer->height;
    return 0;
}

int IsPlatformMoviePlaying(MovieHandleData* m) {
    // Media Foundation, or DirectShow without seeking: the request is the answer.
    MovieDirectShowState& ds = m->directShow;
    if (PlayedByMediaFoundation(m) || ds.seeking == nullptr || ds.control == nullptr)
        return m->playRequested;
    OAFilterState state = 0;
    if (Control(ds)->GetState(1000, &state) != S_OK) return m->playRequested;
    if (m->playType & 2) return m->playRequested;
    LONGLONG position = 0;
    if (m->stopTime > 0 && SUCCEEDED(Seeking(ds)->GetCurrentPosition(&position)) &&
        position >= m->stopTime && state == State_Stopped) {
        m->playRequested = 0;
        m->stopped = 1;
    }
    return m->playRequested;
}

int GetPlatformMovieFrameCount(MovieHandleData* m) {
    if (PlayedByMediaFoundation(m)) {
        const MovieMediaFoundationState& mf = m->mediaFoundation;
        // Before its end is found, a movie of unknown length counts the frames it has reached.
        if (mf.lengthUnknown)
            return (mf.lastSampleFrame > mf.targetFrame ? mf.lastSampleFrame : mf.targetFrame) + 1;
        return mf.frameCount;
    }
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
    if (m->directShow.control == nullptr) return -1;
    Control(m->directShow)->Pause();
    return 0;
}

// Takes the graph's waiting events and says whether one of them was its end: EC_COMPLETE once
// every renderer in it has played its stream out, EC_ERRORABORT when a stream stopped on an error.
// The end is not only the position reaching the stop: a file whose header claims more than its
// streams hold, or whose length the graph cannot tell (stop 0), ends where its streams end.
static bool TakeGraphEnd(MovieDirectShowState& ds) {
    if (ds.graph == nullptr) return false;
    void* object = nullptr;
    if (FAILED(ds.graph->QueryInterface(IID_IMediaEvent, &object)) || object == nullptr)
        return false;
    auto* events = static_cast<IMediaEvent*>(object);
    bool ended = false;
    LONG code = 0;
    LONG_PTR first = 0, second = 0;
    // Bounded: a graph that posted events without end is still left for the next frame.
    for (int i = 0; i < 64 && events->GetEvent(&code, &first, &second, 0) == S_OK; ++i) {
        ended |= code == EC_COMPLETE || code == EC_ERRORABORT;
        events->FreeEventParams(code, first, second);
    }
    events->Release();
    return ended;
}

int PlayPlatformMovie(MovieHandleData* m, int, int) {
    if (!PlayedByMediaFoundation(m)) {
        if (m->directShow.control != nullptr) {
            // An end reported before this play belongs to the run before it.
            TakeGraphEnd(m->directShow);
            Control(m->directShow)->Run();
        }
        return 0;
    }
    MovieMediaFoundationState& mf = m->mediaFoundation;
    ReadWantedForm(m);
    if (mf.sound >= 0) StartSoundPlayback(mf.sound, 1, 0);
    mf.lastClockReading = ReadMovieClock();
    mf.playTime = FrameStartUs(mf, mf.targetFrame);
    return 0;
}

// DirectShow: the graph moves to an absolute position (100-nanosecond units); the stop stays.
// A graph that plays sound is stopped for the move and then taken back to the state it was in:
// under Wine, a movie with picture and sound that is moved while it runs or is paused (its end
// included) never completes again, and stopping it later waits for ever on the splitter's
// streaming thread, while moved from the stopped state it plays on and stops as it should. A
// graph without sound (its audio control answers no volume) is moved as it is.
static int SeekDirectShow(MovieHandleData* m, LONGLONG position) {
    MovieDirectShowState& ds = m->directShow;
    if (ds.seeking == nullptr) return -1;
    OAFilterState state = State_Stopped;
    LONG volume = 0;
    if (ds.control != nullptr && ds.audio != nullptr && SUCCEEDED(Audio(ds)->get_Volume(&volume))) {
        if (FAILED(Control(ds)->GetState(1000, &state))) state = State_Running;
        if (state != State_Stopped) Control(ds)->Stop();
    }
    LONGLONG stop = 0;
    Seeking(ds)->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop,
                              AM_SEEKING_NoPositioning);
    // An end the graph reported before the move is not the end of the movie from here.
    TakeGraphEnd(ds);
    if (state == State_Paused)
        Control(ds)->Pause();
    else if (state == State_Running)
        Control(ds)->Run();
    return 0;
}

int SeekPlatformMovieFrame(MovieHandleData* m, int frame) {
    if (!PlayedByMediaFoundation(m)) return SeekDirectShow(m, m->directShow.frameTime * frame);
    MovieMediaFoundationState& mf = m->mediaFoundation;
    if (frame < 0 || frame >= mf.frameCount) return -1;
    const std::int64_t position =
        MulDiv(std::int64_t{frame} * mf.rateDenominator, kUnitsPerSecond, mf.rateNumerator);
    if (FAILED(mf.reader->SetCurrentPosition(GUID_NULL, Int64Value(position)))) return -1;
    TakeSeekTarget(m, frame);
    return 0;
}

int SeekPlatformMovieMs(MovieHandleData* m, int milliseconds) {
    if (!PlayedByMediaFoundation(m)) return SeekDirectShow(m, LONGLONG{milliseconds} * 10000);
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
    if (m->directShow.audio == nullptr) return -1;
    Audio(m->directShow)->put_Volume(volume - 10000);
    return 0;
}

int SetPlatformMoviePlayRate(MovieHandleData* m, double rate) {
    if (PlayedByMediaFoundation(m)) {
        MovieMediaFoundationState& mf = m->mediaFoundation;
        mf.playRate = rate;
        if (mf.sound >= 0) SetSoundFrequency(static_cast<int>(mf.soundFrequency * rate), mf.sound);
        return 0;
    }
    if (m->directShow.seeking == nullptr) return -1;
    Seeking(m->directShow)->SetRate(rate);
    return 0;
}

int GetPlatformMoviePositionMs(MovieHandleData* m) {
    if (!PlayedByMediaFoundation(m)) {
        LONGLONG position = 0;
        if (m->directShow.seeking == nullptr ||
            FAILED(Seeking(m->directShow)->GetCurrentPosition(&position)))
            return -1;
        return static_cast<int>(position / 10000);
    }
    AdvanceMovieFrame(m->Header.handle);
    const MovieMediaFoundationState& mf = m->mediaFoundation;
    return static_cast<int>(
        MulDiv(std::int64_t{mf.targetFrame} * mf.rateDenominator, 1000, mf.rateNumerator));
}

// DirectShow: the graph plays on its own; the newest frame its renderer holds goes to the
// movie's graph, and the end of the movie loops or stops it.
static int UpdateDirectShowMovie(MovieHandleData* m) {
    MovieDirectShowState& ds = m->directShow;
    D_CMovieRender* r = Renderer(ds);
    if (ds.graph == nullptr || r == nullptr) return 0;
    // 4.
    if (r->newFrame.exchange(0) != 0) m->newFrame = 1;
    if (m->callback != nullptr) {
        std::lock_guard<std::mutex> hold(r->FrameLock());
        if (r->frameBuffer != nullptr && r->yuvBuffer == nullptr) {
            TakeRendererFrame(m, r);
            m->callback(m, m->callbackData);
            m->callbackCalled = 1;
        } else if (r->yuvBuffer != nullptr) {
            if (TransferYuvPlanesToGraphs(
                    &m->yGraph, &m->uvGraph, static_cast<const std::uint8_t*>(r->yuvBuffer),
                    r->yWidth, r->yHeight, r->yPitch, static_cast<const std::uint8_t*>(r->uvPlane),
                    r->uvWidth, r->uvHeight, r->uvPitch, nullptr, r->studioRange != 0) == 0) {
                m->callback(m, m->callbackData);
                m->callbackCalled = 1;
            }
        }
    }
    // 5. The end: the graph's own word, or the position at the stop where the stop is known.
    if (ds.seeking != nullptr && ds.control != nullptr) {
        const bool graphEnded = TakeGraphEnd(ds);
        LONGLONG position = 0;
        if (graphEnded ||
            (m->stopTime > 0 && SUCCEEDED(Seeking(ds)->GetCurrentPosition(&position)) &&
             position >= m->stopTime)) {
            if (m->playType & 2) {
                // The turn starts from a stopped graph: under Wine, a graph whose stream ended on a
                // frame the decoder could not read (a file cut off in a frame) and that is moved
                // while it runs ends again at once, every time, and the loop never starts over.
                Control(ds)->Stop();
                SeekDirectShow(m, 0);
                Control(ds)->Run();
            } else {
                Control(ds)->Pause();
                m->playRequested = 0;
                m->stopped = 1;
            }
        }
    }
    return 0;
}

int UpdatePlatformMovie(MovieHandleData* m) {
    if (!PlayedByMediaFoundation(m)) return UpdateDirectShowMovie(m);
    MovieMediaFoundationState& mf = m->mediaFoundation;
    if (!m->stopped && mf.frameCount > 0) {
        // 1. The clock, as for Theora movies, with the reader's own frame rate.
        const std::int64_t now = ReadMovieClock();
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
                // Back to an earlier frame (a looping movie's turn): that frame is read at once,
                // or the frame before the move would stay up and the one moved to never be shown.
                if (SeekPlatformMovieFrame(m, frame) == 0) ReadWantedForm(m);
            } else {
                int steps = frame - mf.targetFrame;
                const std::int64_t frameTime = m->directShow.frameTime;
                // Two frames due: both are advanced when the shown frame last changed nearly two
                // frame times ago (a tenth of one short), only one when the second is due by the
                // clock's jitter alone.
                if (steps == 2 && frameTime / 10 != 0) {
                    const std::int64_t a =
                        (frameTime / 100 + now - m->lastFrameChange) / (frameTime / 10);
                    steps = a >= 2 ? 2 : 1;
                }
                AdvanceMediaFoundationMovie(m, steps);
            }
            m->lastFrameChange = now;
        } else if (frame >= mf.frameCount - 1 && !loops) {
            if (MovieSoundFinished(mf.sound, mf.soundLength, mf.playTime)) {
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
    if (mf.sound >= 0) DeleteHandle(mf.sound);
    mf.sound = -1;
    ReleaseMediaFoundation(m);
    ReleaseDirectShow(m->directShow);
    m->frameImage.Pixels = nullptr;
    // Last: Windows keeps a file that is still open, so the copy goes once the track, the reader
    // and the graph have let it go.
    DeleteMovieCopy(m);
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
