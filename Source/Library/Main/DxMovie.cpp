#include "Main/DxMovie.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "Main/DxBaseFunc.h"
#include "Main/DxFile.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxSound.h"
#include "Main/DxSoundConvert.h"
#include "Main/DxUseCLibOgg.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxMovieWin.h"

namespace ZiDaz {

namespace {

struct MovieSystemState {
    std::int32_t started;
};
MovieSystemState MovieSystem;

// Frame rates are kept as 16.16 fixed point in the clock, so 1,000,000 microseconds x 65,536.
constexpr std::uint64_t kMicrosecondsFixed = 65536000000ULL;

// a x b / c with the product in 128 bits; the low 64 bits of the quotient.
std::uint64_t MultiplyDivide(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint32_t product[4];
    MultiplyUInt64To128(&a, &b, product);
    std::uint64_t quotient = 0;
    DivideUInt128(product, &c, &quotient);
    return quotient;
}

std::atomic<MovieClockFunction> MovieClock{nullptr};

bool RateIsOne(double rate) {
    return rate >= 0.999999999 && rate <= 1.0000000001;
}

// The movie time that has run since the last reading, scaled by the play rate.
std::int64_t ScaledElapsed(std::int64_t elapsed, double rate) {
    // A clock that went back (or a reading that failed) runs no movie time.
    if (elapsed <= 0) return 0;
    if (RateIsOne(rate)) return elapsed;
    const std::uint64_t r = static_cast<std::uint64_t>(rate * 65536.0);
    return static_cast<std::int64_t>(MultiplyDivide(static_cast<std::uint64_t>(elapsed), r, 65536));
}

// The frame rate as the clock counts it: 16.16 fixed point, truncated.
std::uint64_t FixedFrameRate(double frameRate) {
    return static_cast<std::uint64_t>(frameRate * 65536.0);
}

// The frame the clock shows after `playTimeUs` of movie time (before any loop or end is applied).
int ClockFrame(std::int64_t playTimeUs, double frameRate) {
    return static_cast<int>(static_cast<std::uint32_t>(MultiplyDivide(
        static_cast<std::uint64_t>(playTimeUs), FixedFrameRate(frameRate), kMicrosecondsFixed)));
}

// The movie time at which the clock reaches `frame`. Worked out on the clock's own fixed-point
// scale: the exact time (frame x 1,000,000 / rate, truncated) can lie a little before the point
// where the truncated fixed-point rate reaches the frame, and the first reading after a play
// would then find the frame before, which the clock takes for a loop back to the start (the
// sound track restarted from its top, the decoder sent round the whole movie).
std::int64_t FrameStartUs(int frame, double frameRate) {
    const std::uint64_t fixedRate = FixedFrameRate(frameRate);
    if (frame <= 0 || fixedRate == 0)
        return static_cast<std::int64_t>(static_cast<double>(frame) * 1000000.0 / frameRate);
    std::uint64_t start =
        MultiplyDivide(static_cast<std::uint64_t>(frame), kMicrosecondsFixed, fixedRate);
    while (ClockFrame(static_cast<std::int64_t>(start), frameRate) < frame) ++start;
    return static_cast<std::int64_t>(start);
}

// The position in milliseconds that a frame reports.
int FramePositionMs(int frame, double frameRate) {
    return static_cast<int>(static_cast<double>(frame) * 1000.0 / frameRate);
}

MovieHandleData* Record(HandleValue movie) {
    if (movie < 0 || (movie & kHandleTypeMask) >> kHandleTypeShift != DX_HANDLETYPE_MOVIE)
        return nullptr;
    // Read under the type's lock, which a load thread holds when it ends the load.
    const int state = GetHandleLoadState(movie, nullptr);
    if (state < 0) return nullptr;
    if (state == 1 && WaitHandleASyncLoad(movie) != 0) return nullptr;
    return reinterpret_cast<MovieHandleData*>(LookupHandleRecord(movie));
}

// Whether the sound track has anything to play at the movie's time. A track shorter than the
// video runs alongside it from the top of each pass; once the movie's time has passed its end,
// a play from there (a resume, an activation, a seek) leaves it silent until the loop restarts
// it, where starting it would play it again from its top over the wrong frames. A track that
// outlasts the video plays on by its own length.
bool TrackPlaysAt(const MovieHandleData* m) {
    if (m->sound < 0) return false;
    return m->soundOutlastsVideo || m->playTime < std::int64_t{m->soundLength} * 1000;
}

// Starts the sound track with a play. A track that runs alongside the video (every track but
// one that outlasts a looping movie and loops by its own length) goes on from the movie's time:
// one that had played to its end would otherwise start again from its top, under a movie that
// stays on its last frame until the whole track has played once more.
void StartTrack(MovieHandleData* m, int playType) {
    if (!TrackPlaysAt(m)) return;
    const bool loopsByItself = m->soundOutlastsVideo && (playType & 2) != 0;
    if (!loopsByItself) SetSoundPositionMs(m->playTime / 1000, m->sound);
    StartSoundPlayback(m->sound, m->soundOutlastsVideo ? playType : 1, 0);
}

// Play steps 3 to 5 for a Theora movie, the platform call for the others.
void BeginPlay(MovieHandleData* m, int playType, int resumeOnly) {
    m->newFrame = 0;
    m->pausedByDeactivation = 0;
    m->stopped = 0;
    m->playType = playType;
    m->playRequested = 1;
    if (!m->isTheora) {
        PlayPlatformMovie(m, playType, resumeOnly);
        return;
    }
    m->lastClockReading = ReadMovieClock();
    m->playTime = FrameStartUs(GetTheoraCurrentFrame(m->decoder), m->frameRate);
    StartTrack(m, playType);
}

// Pauses a running movie; false when the platform player refused.
bool PauseRunning(MovieHandleData* m, int keepRequest) {
    if (m->isTheora) {
        if (m->sound >= 0) StopSoundPlayback(m->sound, 0);
        AdvanceMovieFrame(m->Header.handle);
    } else if (PausePlatformMovie(m) != 0) {
        return false;
    }
    m->stopped = 1;
    if (keepRequest == 0) m->playRequested = 0;
    return true;
}

template <typename Visit>
int ForEachMovie(Visit visit) {
    if (!MovieSystem.started) return -1;
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_MOVIE];
    if (type.registered == 0 || type.count == 0) return 0;
    for (int i = type.lowestUsed; i <= type.highestUsed && i < type.max; ++i) {
        HandleHeader* record = type.slots[i];
        if (record == nullptr) continue;
        MovieHandleData* m = Record(record->handle);
        if (m != nullptr) visit(m);
    }
    return 0;
}

void CloseTheoraStream(MovieHandleData* m) {
    if (m->stream == nullptr) return;
    if (m->streamIsMemory)
        FreeMemoryStream(static_cast<MemoryStream*>(m->stream));
    else
        StreamClose(reinterpret_cast<StreamValue>(m->stream));
    m->stream = nullptr;
    m->streamIsMemory = 0;
}

// The movie's Vorbis track as a private sound that DeleteAllSounds leaves alone; -1 for none.
HandleValue LoadSoundTrack(const char16_t* path, const void* image, std::size_t size,
                           void* asyncContext) {
    SoundLoadParams params;
    InitSoundLoadParams(&params);
    params.keepFlag = 1;
    params.movieFlag = 1;
    params.skipMask = kSkipWave | kSkipOpus | kSkipAcmWave | kSkipAcmMp3 | kSkipDirectShowMp3 |
                      kSkipMediaFoundation;
    const int onLoadThread = asyncContext != nullptr ? 1 : 0;
    if (path != nullptr) {
        params.loadMode = static_cast<int>(SoundLoadMode::FileStream);
        return LoadSoundFromFileWithParams(&params, path, 1, -1, 0, onLoadThread);
    }
    params.loadMode = static_cast<int>(SoundLoadMode::MemoryStream);
    return LoadSoundFromMemoryImageWithParams(&params, 1, -1, image, size, 1, -1, 0, onLoadThread);
}

// Open steps 3 to 5: the library's own decoder. False leaves no stream open.
bool OpenTheoraMovie(MovieHandleData* m, const char16_t* path, const void* image,
                     std::size_t imageSize, void* asyncContext) {
    const StreamReaderOps* ops = nullptr;
    if (path != nullptr) {
        const StreamValue stream = StreamOpen(path, 0, 1, 0);
        if (stream != 0) {
            m->stream = reinterpret_cast<void*>(stream);
            m->streamIsMemory = 0;
            ops = GetFileStreamAccess();
        }
    } else if (image != nullptr) {
        m->stream = CreateMemoryStream(image, imageSize);
        m->streamIsMemory = 1;
        ops = GetMemoryStreamAccess();
    }
    if (m->stream != nullptr)
        m->decoder = OpenTheoraDecoder(ops, m->stream, 20, m->options.NoYuvGraphs, asyncContext);
    if (m->decoder == nullptr) {
        CloseTheoraStream(m);
        m->firstFrameShown = 0;
        return false;
    }
    TheoraMovieInfo info;
    GetTheoraMovieInfo(m->decoder, &info);
    m->frameRate = info.framesPerSecond;
    m->frameCount = info.frameCount;
    m->width = info.width;
    m->height = info.height;
    // A rate of a frame a day or slower takes the longest duration an int holds.
    m->duration = static_cast<std::int32_t>(
        std::min(1000.0 / m->frameRate * m->frameCount, static_cast<double>(INT32_MAX)));
    m->sound = LoadSoundTrack(path, image, imageSize, asyncContext);
    if (m->sound >= 0) {
        m->soundLength = static_cast<std::int32_t>(GetSoundLengthMs(m->sound));
        m->soundFrequency = GetSoundFrequency(m->sound);
    }
    m->soundOutlastsVideo = m->soundLength > m->duration ? 1 : 0;
    m->playRate = 1.0;
    m->isTheora = 1;
    m->currentFrameImage = GetTheoraFrameImage(m->decoder);
    return true;
}

// The Theora frame clock: the frame due now, the sound track's restart at a wrap, and the end of
// a movie that does not loop.
void AdvanceTheoraClock(MovieHandleData* m) {
    if (m->stopped || m->frameCount <= 0) return;
    const std::int64_t now = ReadMovieClock();
    m->playTime += ScaledElapsed(now - m->lastClockReading, m->playRate);
    m->lastClockReading = now;
    int frame = ClockFrame(m->playTime, m->frameRate);
    const bool loops = (m->playType & 2) != 0;
    if (frame < 0 || frame >= m->frameCount)
        frame = loops ? frame % m->frameCount : m->frameCount - 1;
    if (frame < 0) frame += m->frameCount;
    const int current = GetTheoraCurrentFrame(m->decoder);
    if (frame != current) {
        m->newFrame = 1;
        int steps = frame - current;
        if (frame < current) {
            steps = m->frameCount - current + frame;
            if (!m->soundOutlastsVideo && m->sound >= 0) StartSoundPlayback(m->sound, 1, 1);
        }
        AdvanceTheoraFrames(m->decoder, steps);
        m->lastFrameChange = now;
    } else if (frame == m->frameCount - 1 && !loops) {
        if (MovieSoundFinished(m->sound, m->soundLength, m->playTime)) {
            m->playRequested = 0;
            m->stopped = 1;
        }
    }
}

}  // namespace

void SetMovieClock(MovieClockFunction clock) {
    MovieClock.store(clock);
}

std::int64_t ReadMovieClock() {
    if (MovieClockFunction clock = MovieClock.load()) return clock();
    return ReadMicrosecondClock();
}

bool MovieSoundFinished(HandleValue sound, std::int32_t soundLengthMs, std::int64_t playTimeUs) {
    if (sound < 0) return true;
    if (MovieClock.load() != nullptr) return playTimeUs >= std::int64_t{soundLengthMs} * 1000;
    return IsSoundPlaying(sound) != 1;
}

int StartMovieSystem() {
    if (MovieSystem.started) return -1;
    if (RegisterHandleType(DX_HANDLETYPE_MOVIE, sizeof(MovieHandleData), kMaxMovieHandles,
                           &InitMovieHandleRecord, &TerminateMovieHandle, nullptr, u"Movie") != 0)
        return -1;
    MovieSystem.started = 1;
    return 0;
}

int ShutdownMovieSystem() {
    if (!MovieSystem.started) return -1;
    EndPlatformMovies();
    UnregisterHandleType(DX_HANDLETYPE_MOVIE);
    MovieSystem.started = 0;
    return 0;
}

int IsMovieSystemStarted() {
    return MovieSystem.started;
}

void InitMovieOpenParams(MovieOpenParams* params) {
    // The library's defaults, which nothing in this program changes.
    params->RightHalfAlpha = 0;
    params->UseAlphaChannel = 0;
    params->NoYuvGraphs = 0;
}

void InitMovieHandleRecord(HandleHeader* record) {
    MovieHandleData* m = reinterpret_cast<MovieHandleData*>(record);
    m->yGraph = -1;
    m->uvGraph = -1;
    m->sound = -1;
    m->mediaFoundation.sound = -1;
}

int TerminateMovieHandle(HandleHeader* record) {
    MovieHandleData* m = reinterpret_cast<MovieHandleData*>(record);
    if (m->yGraph >= 0) DeleteHandle(m->yGraph);
    if (m->uvGraph >= 0) DeleteHandle(m->uvGraph);
    m->yGraph = -1;
    m->uvGraph = -1;
    ClosePlatformMovie(m);
    if (m->isTheora) {
        CloseTheoraDecoder(m->decoder);
        m->decoder = nullptr;
        CloseTheoraStream(m);
        if (m->sound >= 0) DeleteHandle(m->sound);
        m->sound = -1;
        m->isTheora = 0;
        m->currentFrameImage = nullptr;
    }
    if (!m->pixelsBorrowed && m->frameImage.Pixels != nullptr) DX_FREE(m->frameImage.Pixels);
    m->frameImage.Pixels = nullptr;
    return 0;
}

HandleValue OpenMovie(HandleValue graph, const MovieOpenParams* params, const char16_t* path,
                      const void* image, std::size_t imageSize, int* width, int* height,
                      void* asyncContext) {
    const HandleValue handle = AllocateHandle(DX_HANDLETYPE_MOVIE, asyncContext != nullptr, -1);
    if (handle < 0) return -1;
    MovieHandleData* m = reinterpret_cast<MovieHandleData*>(LookupHandleRecord(handle));
    auto fail = [&]() -> HandleValue {
        if (asyncContext != nullptr) FinishHandleASyncLoad(handle);
        DeleteHandle(handle);
        return -1;
    };
    m->graph = graph;
    if (params != nullptr) m->options = *params;
    if (OpenTheoraMovie(m, path, image, imageSize, asyncContext)) {
        if (width) *width = m->width;
        if (height) *height = m->height;
    } else if (path == nullptr) {
        // A movie in memory can only be one the library decodes itself.
        WriteLogTextUtf16(u"ムービーファイルオープン処理時に失敗しました\n");
        return fail();
    } else if (OpenPlatformMovie(m, path, width, height, asyncContext) != 0) {
        WriteLogTextUtf16(u"ムービーファイルオープン処理時にエラーが発生しました\n");
        return fail();
    } else {
        m->width = m->frameImage.Width;
        m->height = m->frameImage.Height;
        if (width) *width = m->width;
        if (height) *height = m->height;
        m->currentFrameImage = &m->frameImage;
    }
    m->newFrame = 0;
    m->stopped = 1;
    m->playRequested = 0;
    m->playType = 1;
    if (asyncContext != nullptr) FinishHandleASyncLoad(handle);
    return handle;
}

MovieHandleData* LookupMovieHandle(HandleValue movie) {
    return Record(movie);
}

int StartMoviePlayback(HandleValue movie, int playType, int resumeOnly) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (playType == -1) playType = m->playType;
    if (playType == 0) playType = 1;
    if (!m->stopped || (resumeOnly == 1 && m->playRequested == 0)) return 0;
    BeginPlay(m, playType, resumeOnly);
    return 0;
}

int HaltMoviePlayback(HandleValue movie, int keepRequest) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (m->stopped) {
        // Already still (the window's deactivation may hold it): the game's halt is the last
        // word, so the return of the window does not play it again, and a halt without keeping
        // the request leaves nothing for a resume to play.
        m->pausedByDeactivation = 0;
        if (keepRequest == 0) m->playRequested = 0;
        return 0;
    }
    PauseRunning(m, keepRequest);
    return 0;
}

int PauseMoviesForDeactivation() {
    return ForEachMovie([](MovieHandleData* m) {
        if (!m->stopped && PauseRunning(m, 1)) m->pausedByDeactivation = 1;
    });
}

// Only the movies the deactivation paused play on: one the game had halted itself, keeping its
// play request, waits for the game's own resume.
int ResumeMoviesAfterActivation() {
    return ForEachMovie([](MovieHandleData* m) {
        if (!m->pausedByDeactivation) return;
        m->pausedByDeactivation = 0;
        if (m->stopped && m->playRequested) BeginPlay(m, m->playType == 0 ? 1 : m->playType, 1);
    });
}

int MoveMoviePositionMs(HandleValue movie, int milliseconds) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (!m->isTheora) return SeekPlatformMovieMs(m, milliseconds);
    m->newFrame = 0;
    // Nothing before the start either: the decoder would take it as the first frame.
    if (milliseconds < 0 || milliseconds >= m->duration) return -1;
    // The frame whose reported position (GetMoviePositionMs) is the last at or before the time:
    // a position the movie reported, as a save notes it, seeks back to the frame it came from.
    // The frame's exact start may lie up to a millisecond after the position it reports.
    const double estimate = static_cast<double>(milliseconds) * m->frameRate / 1000.0;
    int frame = static_cast<int>(std::clamp(estimate, 0.0, m->frameCount - 1.0));
    while (frame + 1 < m->frameCount && FramePositionMs(frame + 1, m->frameRate) <= milliseconds)
        ++frame;
    while (frame > 0 && FramePositionMs(frame, m->frameRate) > milliseconds) --frame;
    SeekTheoraFrame(m->decoder, frame);
    m->playTime = FrameStartUs(GetTheoraCurrentFrame(m->decoder), m->frameRate);
    if (m->sound >= 0) {
        if (m->playRequested) StopSoundPlayback(m->sound, 0);
        SetSoundPositionMs(milliseconds, m->sound);
        // A movie paused with its play request kept stays silent: its sound starts with the play
        // that resumes it. A sound that outlasts the video keeps the movie's play type, as the
        // play gave it: a looping movie's sound loops on after the seek.
        if (m->playRequested && !m->stopped && TrackPlaysAt(m))
            StartSoundPlayback(m->sound, m->soundOutlastsVideo ? m->playType : 1, 0);
    }
    return 0;
}

int GetMoviePositionMs(HandleValue movie) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (!m->isTheora) return GetPlatformMoviePositionMs(m);
    AdvanceMovieFrame(movie);
    return FramePositionMs(GetTheoraCurrentFrame(m->decoder), m->frameRate);
}

int IsMoviePlaying(HandleValue movie) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (!m->isTheora) return IsPlatformMoviePlaying(m);
    return m->playRequested ? 1 : 0;
}

int GetMovieFrameCount(HandleValue movie) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (!m->isTheora) return GetPlatformMovieFrameCount(m);
    return m->frameCount;
}

std::int64_t GetMovieFrameTimeUs(HandleValue movie) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (!m->isTheora) return GetPlatformMovieFrameTimeUs(m);
    return static_cast<std::int64_t>(1000000.0 / m->frameRate);
}

int SetMovieFrameCallback(HandleValue movie, MovieFrameCallback callback, std::int32_t data) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    m->callback = callback;
    m->callbackData = data;
    return 0;
}

int ChangeMovieSoundVolume(int volume, HandleValue movie) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (!m->isTheora) return SetPlatformMovieVolume(m, volume);
    if (m->sound >= 0) SetSoundVolume(volume, m->sound);
    return 0;
}

int SetMoviePlayRate(HandleValue movie, double rate) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    // No movie plays backwards: a speed below zero (or no number at all) is refused and the
    // movie keeps its speed, on every player alike.
    if (!(rate >= 0.0)) return -1;
    if (!m->isTheora) return SetPlatformMoviePlayRate(m, rate);
    m->playRate = rate;
    if (m->sound >= 0) {
        // A rate far beyond any frequency (a script may ask for one) takes the highest an int
        // holds; converted unchecked it would be undefined, in practice the track's own speed.
        const double hz = m->soundFrequency * rate;
        SetSoundFrequency(hz >= INT_MAX   ? INT_MAX
                          : hz <= INT_MIN ? INT_MIN
                                          : static_cast<int>(hz),
                          m->sound);
    }
    return 0;
}

int InvalidateMovieSurface(HandleValue movie) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (m->isTheora) FlagTheoraSurfaceLost(m->decoder);
    return 0;
}

int AdvanceMovieFrame(HandleValue movie) {
    MovieHandleData* m = Record(movie);
    if (m == nullptr) return -1;
    if (!m->isTheora) return UpdatePlatformMovie(m);
    AdvanceTheoraClock(m);
    if (m->callback != nullptr) {
        m->callback(m, m->callbackData);
        m->callbackCalled = 1;
    }
    return 0;
}

}  // namespace ZiDaz
