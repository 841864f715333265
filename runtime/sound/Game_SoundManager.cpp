#include "runtime/sound/Game_SoundManager.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "Main/DxASyncLoad.h"
#include "Main/DxFile.h"
#include "Main/DxHandle.h"
#include "Main/DxMemory.h"
#include "Main/DxSound.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxSoundWin.h"
#include "Main/Windows/DxSystemWin.h"
#include "platform/HostPath.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/LibraryFile.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"

std::string DataFolder = "Data/";
std::int32_t MidiAvailable = 1;

// The caches come before the global manager so that they outlive its destructor.
std::map<std::string, std::int32_t> Game_SoundManager::musicFileSounds;
std::map<std::string, std::int32_t> Game_SoundManager::seFileSounds;

namespace {

// Whether the player was told why MIDI tunes are not played; whether its MIDI player has nothing to
// sound with.
bool MidiNoticeShown = false;
bool MidiPlayerSilent = false;

// Music that is still loading on the library's load threads. Any library call on such a handle
// would finish its load on the spot, the frame waiting for the decoder; so the calls the manager
// makes on it are kept here and made once the load has ended (Update looks every frame). Only
// what they leave behind is kept: the last value of each setting, where the sound will start and
// whether it is started, so that a script repeating a call while the music loads (a start at a
// position in a loop, a fade setting the volume every frame) keeps one call, not millions. Each
// kept call is made once, the settings before the start, which leaves the sound as the calls in
// their order would. The map is defined before the manager so that it outlives the manager's
// destructor.
struct LoadingSound {
    // A rate is a frequency in Hz or a tempo in percent of the rate the file has (known once
    // loaded); a loop point is a sample or a time in milliseconds.
    struct Rate {
        bool tempo;
        std::int32_t value;
    };
    struct LoopPoint {
        bool milliseconds;
        std::int64_t value;
    };
    struct Start {
        int playType;
        int restart;
    };
    std::optional<int> volume;
    std::optional<Rate> rate;
    std::optional<LoopPoint> loopPoint;
    std::optional<std::int64_t> loopStart;
    // The position set since the last start from the top, and the start asked for since the last
    // stop; a stop other than at once (mode 0) is made after the start.
    std::optional<std::int64_t> position;
    std::optional<Start> start;
    std::optional<int> stopAfterStart;
    // What a script sees meanwhile: whether it was started, and where it will start.
    bool started = false;
    std::int64_t positionMs = 0;
    // Deleted while loading: deleted as soon as the load has ended.
    bool deleteWhenLoaded = false;
};
std::map<std::int32_t, LoadingSound> loadingSounds;

// The library's load threads are there and not being stopped (a stopped pool keeps its count).
bool LoadThreadsRunning() {
    return ZiDaz::ASyncLoad.initialised && ZiDaz::ASyncLoad.threadCount > 0 &&
           !ZiDaz::ASyncLoad.stopFlag && ZiDaz::ASyncLoad.threads[0].wake != nullptr;
}

// Loads that the end of the game or a restart cancels: each load job carries the generation in
// which it was queued, and one of an older generation stops at its next part.
std::mutex gCancelMutex;
std::condition_variable gCancelled;
std::atomic<std::uint64_t> gLoadGeneration{0};
thread_local std::uint64_t tJobGeneration = 0;
std::atomic<MusicReadHook> gReadHook{nullptr};
// The sounds deleted while they load (under gCancelMutex): their loads stop at their next part,
// and one still queued reads nothing, so that a script replacing music while it loads does not
// leave a read of the whole file and its buffers behind at each replacement.
std::set<std::int32_t> gCancelledLoads;
thread_local std::int32_t tJobHandle = 0;
// The job running on this thread has seen its cancel. A cancel once seen holds for the rest of the
// job: the handle's record may be forgotten, or the generation moved on and the records cleared,
// between two looks, and the job must not read on because of it.
thread_local bool tJobCancelSeen = false;

bool JobCancelledLocked() {
    return gLoadGeneration.load(std::memory_order_acquire) != tJobGeneration ||
           (tJobHandle != 0 && gCancelledLoads.count(tJobHandle) != 0);
}

// Looked at under the lock: the generation and the records change together under it, so a look
// never falls between a new generation and the records it clears.
bool JobCancelled() {
    if (tJobCancelSeen) return true;
    std::lock_guard<std::mutex> lock(gCancelMutex);
    tJobCancelSeen = JobCancelledLocked();
    return tJobCancelSeen;
}

void WaitUntilJobCancelled() {
    std::unique_lock<std::mutex> lock(gCancelMutex);
    gCancelled.wait(lock, JobCancelledLocked);
    tJobCancelSeen = true;
}

void CancelLoadOf(std::int32_t handle) {
    {
        std::lock_guard<std::mutex> lock(gCancelMutex);
        gCancelledLoads.insert(handle);
    }
    gCancelled.notify_all();
}

// The load of the handle has ended: a later sound under the same handle loads in full.
void ForgetCancelledLoad(std::int32_t handle) {
    std::lock_guard<std::mutex> lock(gCancelMutex);
    gCancelledLoads.erase(handle);
}

// A sound file up to this size is read whole and played from memory; a longer one is played from
// the file, read as it plays (see the header).
constexpr std::int64_t kWholeImageBytes = kSoundFileWholeBytes;
// What a load reads between two looks at whether it was cancelled.
constexpr std::size_t kReadPartBytes = std::size_t{1} << 20;

// The file at the full path, read whole part by part into a block of the library's memory, or
// null (it cannot be read, memory ran short, or the load was cancelled).
void* ReadWholeForLoad(ZiDaz::StreamValue stream, std::size_t size) {
    void* image = DX_ALLOC(std::max<std::size_t>(size, 1));
    if (image == nullptr) return nullptr;
    std::size_t done = 0;
    std::size_t part = 0;
    while (done < size) {
        if (MusicReadHook hook = gReadHook.load(std::memory_order_acquire)) {
            hook(part, &WaitUntilJobCancelled);
        }
        if (JobCancelled()) break;
        const std::size_t want = std::min(kReadPartBytes, size - done);
        const std::size_t got =
            ZiDaz::StreamRead(static_cast<std::uint8_t*>(image) + done, 1, want, stream);
        if (got == 0) break;
        done += got;
        ++part;
    }
    if (done == size) return image;
    DX_FREE(image);
    return nullptr;
}

// The sound file at the full path loaded into the handle with the load settings given: read
// whole and loaded as a file image when it is small, else played from the file as it is read.
// 0, or -1.
int LoadSoundFileInto(ZiDaz::SoundLoadParams params, ZiDaz::HandleValue handle,
                      const std::u16string& path, int onLoadThread) {
    if (JobCancelled()) return -1;
    const ZiDaz::StreamValue stream = ZiDaz::StreamOpen(path.c_str(), 0, 1, 0);
    if (stream == 0) return -1;
    ZiDaz::StreamSeek(stream, 0, 2);
    const std::int64_t size = ZiDaz::StreamTell(stream);
    ZiDaz::StreamSeek(stream, 0, 0);
    if (size <= 0) {
        ZiDaz::StreamClose(stream);
        return -1;
    }
    if (size <= kWholeImageBytes) {
        void* image = ReadWholeForLoad(stream, static_cast<std::size_t>(size));
        ZiDaz::StreamClose(stream);
        if (image == nullptr) return -1;
        // The library keeps what it needs (music its own copy of the image, an effect its PCM).
        const int result = ZiDaz::LoadSoundFromMemoryImageWithParams(
            &params, 0, handle, image, static_cast<std::size_t>(size), kSoundVoices, -1, 0,
            onLoadThread);
        DX_FREE(image);
        return result;
    }
    ZiDaz::StreamClose(stream);
    params.loadMode = 3;
    if (ZiDaz::AddStreamSoundFromFile(&params, path.c_str(), 0, handle, 3, -1, onLoadThread) != 0) {
        return -1;
    }
    if (JobCancelled()) return -1;
    ZiDaz::PrefillStreamSound(handle, onLoadThread);
    if (params.loopPoint != params.loopStart && !params.ignoreLoopInfo) {
        ZiDaz::ApplySoundLoopSamples(params.loopPoint, params.loopStart, handle, onLoadThread);
    }
    return 0;
}

// On a load thread: the file loaded into the handle, which ends its load as the library's own
// load jobs end theirs (a failed or cancelled load deletes it).
void RunMusicFileJob(ZiDaz::ASyncLoadJob* job) {
    int offset = 0;
    const std::uint8_t* p = job->parameters;
    const ZiDaz::HandleValue handle = ZiDaz::UnpackJobInt(p, &offset);
    tJobGeneration = static_cast<std::uint64_t>(ZiDaz::UnpackJobInt64(p, &offset));
    ZiDaz::SoundLoadParams params;
    std::memcpy(&params, ZiDaz::UnpackJobBlock(p, &offset), sizeof params);
    // The packed path may stand unaligned: copied unit by unit.
    const std::uint8_t* packed = ZiDaz::UnpackJobBlock(p, &offset);
    std::u16string path;
    for (std::size_t i = 0;; ++i) {
        char16_t unit = 0;
        std::memcpy(&unit, packed + 2 * i, 2);
        if (unit == 0) break;
        path += unit;
    }
    tJobHandle = handle;
    tJobCancelSeen = false;
    const int result = LoadSoundFileInto(params, handle, path, 1);
    tJobHandle = 0;
    ForgetCancelledLoad(handle);
    ZiDaz::HandleTypeRecord& type = ZiDaz::HandleTypeTable[ZiDaz::DX_HANDLETYPE_SOUND];
    DX_LOCK(&type.lock);
    if (ZiDaz::HandleHeader* record = ZiDaz::LookupHandleRecord(handle)) {
        record->asyncResult = result;
        if (result < 0) record->deleteRequested = 1;
    }
    DX_UNLOCK(&type.lock);
    ZiDaz::FinishHandleASyncLoad(handle);
}

// The path made full now: the load thread must not depend on the current folder, which the
// main thread changes around its folder scans.
std::u16string FullLibraryPath(const std::string& path) {
    const std::u16string wide = platform::Utf8ToUtf16(path);
    std::vector<char16_t> full(std::max<std::size_t>(2048, 2 * wide.size() + 1024), 0);
    if (ZiDaz::MakeFullPath(wide.c_str(), full.data(), full.size() * sizeof(char16_t), nullptr) !=
        0) {
        return wide;
    }
    return std::u16string(full.data());
}

// The library's load of a sound file with the settings of the moment (load mode, loop
// information); on the load threads when they run, else at once.
std::int32_t LoadFileInBackground(const std::string& path) {
    ZiDaz::SoundLoadParams params;
    ZiDaz::InitSoundLoadParams(&params);
    const std::u16string full = FullLibraryPath(path);
    const ZiDaz::HandleValue handle = ZiDaz::AddSoundHandle(0, params.keepFlag, 0);
    if (handle < 0) return -1;
    if (!LoadThreadsRunning() || full.size() > 30000) {
        tJobGeneration = gLoadGeneration.load(std::memory_order_acquire);
        tJobCancelSeen = false;
        if (LoadSoundFileInto(params, handle, full, 0) != 0) {
            ZiDaz::DeleteHandle(handle);
            return -1;
        }
        return handle;
    }
    const auto generation =
        static_cast<std::int64_t>(gLoadGeneration.load(std::memory_order_acquire));
    auto pack = [&](std::uint8_t* block, int* offset) {
        ZiDaz::PackJobInt(block, offset, handle);
        ZiDaz::PackJobInt64(block, offset, generation);
        ZiDaz::PackJobBlock(block, offset, &params, static_cast<int>(sizeof params));
        ZiDaz::PackJobBlock(block, offset, full.c_str(),
                            static_cast<int>((full.size() + 1) * sizeof(char16_t)));
    };
    int bytes = 0;
    pack(nullptr, &bytes);
    ZiDaz::ASyncLoadJob* job = ZiDaz::AllocateASyncLoadJob(bytes);
    if (job == nullptr) {
        ZiDaz::DeleteHandle(handle);
        return -1;
    }
    int offset = 0;
    pack(job->parameters, &offset);
    job->run = &RunMusicFileJob;
    // Queued and marked loading under the type's lock, so that the job cannot end the load
    // before it is counted.
    ZiDaz::HandleTypeRecord& type = ZiDaz::HandleTypeTable[ZiDaz::DX_HANDLETYPE_SOUND];
    DX_LOCK(&type.lock);
    if (ZiDaz::QueueASyncLoadJob(job) != 0) {  // a refused job is freed by the queue
        DX_UNLOCK(&type.lock);
        ZiDaz::DeleteHandle(handle);
        return -1;
    }
    ZiDaz::BeginHandleASyncLoad(handle, job->slotIndex);
    DX_UNLOCK(&type.lock);
    return handle;
}

SoundLibraryCalls DefaultLibraryCalls() {
    SoundLibraryCalls c{};
    c.setLoadMode = &ZiDaz::SetSoundLoadMode;
    c.setLoadIgnoreLoopInfo = &ZiDaz::SetSoundLoadIgnoreLoopInfo;
    c.loadFromMemoryImage = &ZiDaz::LoadSoundFromMemoryImage;
    c.loadFileInBackground = &LoadFileInBackground;
    c.isLoading = &ZiDaz::IsHandleLoading;
    c.cloneSound = &ZiDaz::CloneSoundHandle;
    c.deleteSound = &ZiDaz::DeleteHandle;
    c.deleteAllSounds = &ZiDaz::DeleteAllSounds;
    c.getFrequency = &ZiDaz::GetSoundFrequency;
    c.setFrequency = &ZiDaz::SetSoundFrequency;
    c.startPlayback = &ZiDaz::StartSoundPlayback;
    c.stopPlayback = &ZiDaz::StopSoundPlayback;
    c.isPlaying = &ZiDaz::IsSoundPlaying;
    c.setPositionMs = &ZiDaz::SetSoundPositionMs;
    c.setVolumeLevel = &ZiDaz::SetSoundVolumeLevel;
    c.setLoopPoint = &ZiDaz::SetSoundLoopPoint;
    c.setLoopPositionMs = &ZiDaz::SetSoundLoopPositionMs;
    c.setLoopStart = &ZiDaz::SetSoundLoopStart;
    c.waitPumpingMessages = [](int ms) { ZiDaz::WaitPumpingMessages(ms); };
    c.isOutputUp = &ZiDaz::IsSoundOutputUp;
    return c;
}

SoundLibraryCalls& LibraryCallsStorage() {
    static SoundLibraryCalls calls = DefaultLibraryCalls();
    return calls;
}

MidiPlayerCalls& MidiCallsStorage() {
    static MidiPlayerCalls calls{};
    return calls;
}

// The calls as installed.
SoundLibraryCalls& Raw() {
    return LibraryCallsStorage();
}

LoadingSound* Loading(std::int32_t handle) {
    const auto it = loadingSounds.find(handle);
    return it == loadingSounds.end() ? nullptr : &it->second;
}

// The calls the manager makes: those on a loading sound are held until it is ready.
SoundLibraryCalls Lib() {
    SoundLibraryCalls c = Raw();
    c.deleteSound = [](std::int32_t h) {
        if (LoadingSound* l = Loading(h)) {
            *l = LoadingSound{};
            l->deleteWhenLoaded = true;
            CancelLoadOf(h);
            return 0;
        }
        return Raw().deleteSound(h);
    };
    c.deleteAllSounds = [] {
        // The library drops the queued loads and waits for those that run, which stop at once.
        CancelMusicLoads();
        const int result = Raw().deleteAllSounds();
        loadingSounds.clear();
        return result;
    };
    c.cloneSound = [](std::int32_t h, int bufferCount) {
        // Only an effect too long to be held loads in the background, and such a sound, played
        // from its file, has no copies.
        if (Loading(h) != nullptr) return -1;
        return Raw().cloneSound(h, bufferCount);
    };
    c.setFrequency = [](int hz, std::int32_t h) {
        if (LoadingSound* l = Loading(h)) return l->rate = LoadingSound::Rate{false, hz}, 0;
        return Raw().setFrequency(hz, h);
    };
    c.startPlayback = [](std::int32_t h, int type, int restart) {
        if (LoadingSound* l = Loading(h)) {
            l->start = LoadingSound::Start{type, restart};
            l->stopAfterStart.reset();
            l->started = true;
            if (restart) {
                // From the top: a position set before does not matter any more.
                l->position.reset();
                l->positionMs = 0;
            }
            return 0;
        }
        return Raw().startPlayback(h, type, restart);
    };
    c.stopPlayback = [](std::int32_t h, int mode) {
        if (LoadingSound* l = Loading(h)) {
            // A start stopped before it was heard is not made at all.
            if (mode == 0) {
                l->start.reset();
                l->stopAfterStart.reset();
            } else if (l->start) {
                l->stopAfterStart = mode;
            }
            l->started = false;
            return 0;
        }
        return Raw().stopPlayback(h, mode);
    };
    c.isPlaying = [](std::int32_t h) {
        if (LoadingSound* l = Loading(h)) return l->started ? 1 : 0;
        return Raw().isPlaying(h);
    };
    c.setPositionMs = [](std::int64_t ms, std::int32_t h) {
        if (LoadingSound* l = Loading(h)) {
            l->position = ms;
            l->positionMs = ms;
            // A sound started from the top and then moved plays from where it was moved to.
            if (l->start) l->start->restart = 0;
            return 0;
        }
        return Raw().setPositionMs(ms, h);
    };
    c.setVolumeLevel = [](int level, std::int32_t h) {
        if (LoadingSound* l = Loading(h)) return l->volume = level, 0;
        return Raw().setVolumeLevel(level, h);
    };
    c.setLoopPoint = [](std::int64_t sample, std::int32_t h) {
        if (LoadingSound* l = Loading(h)) {
            return l->loopPoint = LoadingSound::LoopPoint{false, sample}, 0;
        }
        return Raw().setLoopPoint(sample, h);
    };
    c.setLoopPositionMs = [](std::int64_t ms, std::int32_t h) {
        if (LoadingSound* l = Loading(h)) {
            return l->loopPoint = LoadingSound::LoopPoint{true, ms}, 0;
        }
        return Raw().setLoopPositionMs(ms, h);
    };
    c.setLoopStart = [](std::int64_t sample, std::int32_t h) {
        if (LoadingSound* l = Loading(h)) return l->loopStart = sample, 0;
        return Raw().setLoopStart(sample, h);
    };
    return c;
}
MidiPlayerCalls& Midi() {
    return MidiCallsStorage();
}

// A start of loaded music at a position (0: from the top, or where it stopped) counts toward the
// frame's budget; music that still loads only notes where it will start, for nothing.
void ChargeMusicStart(std::int32_t handle, std::int64_t positionMs) {
    if (handle > 0 && Loading(handle) == nullptr) ChargeSteps(MusicStartSteps(positionMs));
}

constexpr std::int32_t kBgm = 0;
constexpr std::int32_t kBgs = 1;
constexpr std::int32_t kSe = 2;
// The library's loading: BGM and BGS keep the file image and decode while playing; effects are
// decoded at load.
constexpr int kStreamFromMemory = 2;
constexpr int kDecodeAtLoad = 0;
constexpr std::size_t kLoopTagScanBytes = 1000;
// What is read of a music file before its load: its loop tags (a tag's digits may run past the
// scanned bytes; past ten digits its value stands at the largest anyway).
constexpr std::size_t kMusicHeadBytes = kLoopTagScanBytes + 32;

std::int32_t K(SoundKind kind) {
    return static_cast<std::int32_t>(kind);
}
std::int32_t DbType(std::int32_t kind) {
    return kind + 1;
}

std::string EntryName(std::int32_t kind, std::int32_t id) {
    return TheSystemDatabase.ReadString(DbType(kind), id, 0);
}
std::int32_t EntryNumber(std::int32_t kind, std::int32_t id, std::int32_t field) {
    return TheSystemDatabase.ReadNumber(DbType(kind), id, field);
}
std::int32_t PercentOr100(std::int32_t value) {
    return value == 0 ? 100 : value;
}

// The sound list count (entries before the spare slots).
std::int32_t ListCount(std::int32_t kind) {
    return std::max(0, TheGameSystem.soundListCounts[static_cast<std::size_t>(kind)]);
}
// Every entry of the kind's database type, spare slots included.
std::int32_t TypeEntries(std::int32_t kind) {
    return std::max(0, TheSystemDatabase.DataCount(DbType(kind)));
}

bool KindEnabled(std::int32_t kind) {
    const std::int32_t s = GameIniSettings.SEandBGM;
    return kind == kSe ? (s == 1 || s == 3) : (s == 2 || s == 3);
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}
bool ContainsMidi(const std::string& text) {
    return Contains(text, ".mid") || Contains(text, ".MID");
}
// ".mid" or ".MID" starting within the last five characters.
bool EndsAsMidi(const std::string& path) {
    for (const char* tag : {".mid", ".MID"}) {
        const std::size_t at = path.rfind(tag);
        if (at != std::string::npos && at + 5 >= path.size()) return true;
    }
    return false;
}

// Replaces %d and %s in order (the format comes from the message dictionary).
std::string FormatMessage(const std::string& format, const std::vector<std::string>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() &&
            (format[i + 1] == 'd' || format[i + 1] == 's') && next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string Tr(const char16_t* key) {
    return TranslateMessageUtf8(key);
}

void Report(const char16_t* title, const std::string& message, const std::string& location) {
    ReportRuntimeError(true, Tr(title), message, location);
}

constexpr char16_t kSoundLoadTitle[] = u"音声ファイル読み込みエラー";

std::int32_t FadeLength(std::int32_t fade) {
    // A negative fade from a script would make a zero or negative length: it switches at once.
    return std::max(0, fade) + 1;
}

std::int32_t ScaledFrequency(std::int32_t base, std::int32_t tempo) {
    const std::int64_t hz = static_cast<std::int64_t>(base) * tempo / 100;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(hz, INT_MIN, INT_MAX));
}

std::int32_t Find(const std::map<std::int32_t, std::int32_t>& map, std::int32_t key) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

bool IsGameDataOld() {
    return TheBasicData.GameDataVersion() <= 210;
}

}  // namespace

SoundLibraryCalls& GetSoundLibraryCalls() {
    return LibraryCallsStorage();
}
void ResetSoundLibraryCalls() {
    LibraryCallsStorage() = DefaultLibraryCalls();
}
MidiPlayerCalls& GetMidiPlayerCalls() {
    return MidiCallsStorage();
}
void ResetMidiPlayerCalls() {
    MidiCallsStorage() = MidiPlayerCalls{};
}

Game_SoundManager TheSoundManager;

std::int32_t MidiVolumeCurve(std::int32_t x) {
    if (!IsGameDataOld()) return x >= -110 ? x : x - (x + 110) / 2;
    return x > 0 ? x : x / 2;
}

SoundLoopTags ScanLoopTags(const std::uint8_t* image, std::size_t size) {
    SoundLoopTags tags;
    if (image == nullptr) return tags;
    const std::size_t scan = std::min(size, kLoopTagScanBytes);
    auto startsWith = [&](std::size_t at, const char* word, std::size_t length) {
        return size - at >= length && std::equal(word, word + length, image + at);
    };
    auto readDigits = [&](std::size_t at) {
        std::int64_t value = 0;
        for (; at < size && image[at] >= '0' && image[at] <= '9'; ++at) {
            value = std::min<std::int64_t>(value * 10 + (image[at] - '0'), INT32_MAX);
        }
        return static_cast<std::int32_t>(value);
    };
    static constexpr char kStart[] = "LOOPSTART=";
    static constexpr char kLength[] = "LOOPLENGTH=";
    for (std::size_t i = 0; i < scan; ++i) {
        if (image[i] != 'L') continue;
        if (startsWith(i, kStart, sizeof kStart - 1)) {
            tags.loopStart = readDigits(i + sizeof kStart - 1);
        } else if (startsWith(i, kLength, sizeof kLength - 1)) {
            tags.loopLength = readDigits(i + sizeof kLength - 1);
        }
    }
    return tags;
}

// ---- Construction and loading ----

Game_SoundManager::Game_SoundManager() {
    musicFileSounds.clear();
    seFileSounds.clear();
}

Game_SoundManager::~Game_SoundManager() {
    if (Raw().deleteAllSounds) Lib().deleteAllSounds();
    scheduledSeHandles.clear();
    scheduledSeDelays.clear();
    scheduledSeValues.clear();
    scheduledSeTags.clear();
    musicFileSounds.clear();
    seFileSounds.clear();
}

std::int32_t Game_SoundManager::PrepareLists() {
    bgmMidiState.assign(static_cast<std::size_t>(TypeEntries(kBgm) + 20), 0);
    seVolumeScale = 2.5;
    return 1;
}

std::int32_t Game_SoundManager::Reset() {
    bgmMidiState.assign(static_cast<std::size_t>(TypeEntries(kBgm) + 20), 0);
    FreeSounds(true);
    previousBgmHandle = currentBgmHandle = previousBgsHandle = currentBgsHandle = 0;
    bgmFadeLeft = bgsFadeLeft = bgmFadeLength = bgsFadeLength = -1;
    bgmVolume = bgsVolume = 100;
    bgmTempo = bgsTempo = 100;
    previousBgmVolume = previousBgsVolume = 100;
    bgmFadeFromVolume = bgsFadeFromVolume = 0;
    midiPlaying = false;
    listsPrepared = false;
    musicFileSounds.clear();
    seFileSounds.clear();
    entryLoopHandles.clear();
    ClearScheduledSounds();
    replacedPlayingSeHandles.clear();
    return 1;
}

namespace {

// What a load reads of a sound file now: an effect or a MIDI file whole, unless it is longer than
// is held in memory; of music only its head, for the loop tags (the whole file is read on a load
// thread).
struct SoundFileStart {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    bool whole = false;
};
bool ReadSoundFileStart(const std::string& path, bool whole, SoundFileStart& start) {
    start.whole = whole;
    const bool read =
        start.whole ? ReadLibraryFileWithin(path, start.bytes, kSoundFileWholeBytes, start.size)
                    : ReadLibraryFile(path, start.bytes, kMusicHeadBytes, &start.size);
    if (read) ChargeFileBytes(start.bytes.size());
    return read;
}

}  // namespace

void Game_SoundManager::LoadMidiFiles() {
    if (bgmMidiState.empty()) PrepareLists();
    const std::int32_t count = ListCount(kBgm);
    for (std::int32_t id = 0; id < count; ++id) {
        const std::string name = EntryName(kBgm, id);
        const std::string path = DataFolder + name;
        if (!EndsAsMidi(path)) continue;
        if (bgmMidiState.size() <= static_cast<std::size_t>(id)) {
            bgmMidiState.resize(static_cast<std::size_t>(id) + 1, 0);
        }
        if (gamefolder::RefuseOutsideDataName(DataFolder, name)) {
            bgmMidiState[static_cast<std::size_t>(id)] = -1;
            continue;
        }
        SoundFileStart start;
        if (!ReadSoundFileStart(path, true, start)) {
            Report(u"MIDI読み込みエラー",
                   FormatMessage(Tr(u"[初期化]MIDIファイル Type%d-%d:%s が見つかりません\n"),
                                 {"1", std::to_string(id), name}),
                   "");
            bgmMidiState[static_cast<std::size_t>(id)] = -1;
            continue;
        }
        // A file longer than any song is not read: nothing plays under its id.
        if (MidiAvailable && Midi().addListFromMemory && start.size <= kSoundFileWholeBytes) {
            Midi().addListFromMemory(id + 1, start.bytes.data(), start.bytes.size());
        }
        bgmMidiState[static_cast<std::size_t>(id)] = 1;
    }
    listsPrepared = true;
}

namespace {

void SetLoadSettings(std::int32_t kind) {
    if (kind == kSe) {
        Lib().setLoadIgnoreLoopInfo(1);
        Lib().setLoadMode(kDecodeAtLoad);
    } else {
        Lib().setLoadIgnoreLoopInfo(0);
        Lib().setLoadMode(kStreamFromMemory);
    }
}

std::int32_t LoadFromImage(const std::vector<std::uint8_t>& image) {
    if (image.empty()) return 0;
    const std::int32_t h = Lib().loadFromMemoryImage(image.data(), image.size(), kSoundVoices, -1);
    return h > 0 ? h : 0;
}

// A BGM or BGS from its file: read and loaded in the background when the library can; its rate
// is known once it is loaded.
std::int32_t LoadMusicFile(const std::string& path, std::uint64_t fileSize,
                           std::map<std::int32_t, std::int32_t>& baseFrequency) {
    if (!Raw().loadFileInBackground || !Raw().isLoading) {
        std::vector<std::uint8_t> image;
        std::uint64_t size = 0;
        if (!ReadLibraryFileWithin(path, image, kSoundFileWholeBytes, size)) return 0;
        ChargeFileBytes(image.size());
        const std::int32_t h = LoadFromImage(image);
        if (h != 0) baseFrequency[h] = Lib().getFrequency(h);
        return h;
    }
    // The load's work on the load threads (its file opened, read whole when it is held in memory,
    // its decoder started and its buffers set up) counts as a start from the top and its bytes
    // read: starts made while the music loads count nothing, so a script replacing music in a
    // loop would otherwise queue loads without end.
    ChargeSteps(kMusicStartSteps);
    if (fileSize <= kSoundFileWholeBytes) ChargeFileBytes(fileSize);
    const std::int32_t h = Raw().loadFileInBackground(path);
    if (h <= 0) return 0;
    const int state = Raw().isLoading(h);
    if (state == 1) {
        loadingSounds[h] = LoadingSound{};
    } else if (state == 0) {
        baseFrequency[h] = Lib().getFrequency(h);
    } else {
        return 0;  // failed already
    }
    return h;
}

// The sound of a file whose start was read: an effect from its bytes; music, and an effect too
// long to be held, from the file in the background. 0 when none could be made.
std::int32_t LoadSoundOfFile(const std::string& path, const SoundFileStart& start,
                             std::map<std::int32_t, std::int32_t>& baseFrequency) {
    if (start.whole && start.size <= kSoundFileWholeBytes) {
        const std::int32_t h = LoadFromImage(start.bytes);
        if (h != 0) baseFrequency[h] = Lib().getFrequency(h);
        return h;
    }
    if (!start.whole && start.bytes.empty()) return 0;
    return LoadMusicFile(path, start.size, baseFrequency);
}

}  // namespace

bool Game_SoundManager::LoadSound(SoundKind kind, std::int32_t id) {
    const std::int32_t k = K(kind);
    // Negative ids name no entry: nothing to load.
    if (id < 0) return true;
    if (!KindEnabled(k)) return true;
    if (k == kBgm && static_cast<std::size_t>(id) < bgmMidiState.size() &&
        bgmMidiState[static_cast<std::size_t>(id)] == 1) {
        return false;
    }
    if (id >= ListCount(k)) return true;
    SetLoadSettings(k);
    if (Find(soundsById[static_cast<std::size_t>(k)], id) != 0) return true;

    const std::string name = EntryName(k, id);
    const std::string path = DataPath + name;
    if (!name.empty() && gamefolder::RefuseOutsideDataName(DataPath, name)) return false;
    SoundFileStart start;
    if (!ReadSoundFileStart(path, k == kSe, start)) {
        const std::string message =
            name.empty()
                ? FormatMessage(Tr(u"ｼｽﾃﾑDBﾀｲﾌﾟ%d-%d のファイル名を読み込もうとしましたが空欄で"
                                   u"す。ファイル名を設定してください。"),
                                {std::to_string(k + 1), std::to_string(id)})
                : FormatMessage(Tr(u"ｼｽﾃﾑDBﾀｲﾌﾟ%d-%d:%s が見つかりません"),
                                {std::to_string(k + 1), std::to_string(id), path});
        Report(kSoundLoadTitle, message, GetScriptLocationText());
        return false;
    }
    if (k != kBgm && ContainsMidi(name)) {
        Report(k == kBgs ? u"音声ファイル読み込みエラー  BGSにMIDIが設定されています"
                         : u"音声ファイル読み込みエラー　SEにMIDIが設定されています",
               name, GetScriptLocationText());
        return false;
    }
    const std::int32_t h = LoadSoundOfFile(path, start, baseFrequency);
    if (h == 0) return false;
    ForgetLoopsOf(h);
    soundsById[static_cast<std::size_t>(k)][id] = h;
    if (k != kSe) ReadLoopTags(h, start.bytes.data(), start.bytes.size());
    return true;
}

void Game_SoundManager::LoadSoundFile(SoundKind kind, std::int32_t id, std::string name) {
    const std::int32_t k = K(kind);
    const std::string path = DataFolder + name;
    bool midi = false;
    if (k != kSe) {
        if (id < 0) return;
        midi = EndsAsMidi(path);
        // Only music plays through the MIDI player. An ambience's spare slot shares its id with
        // an entry of the music list, whose MIDI state it must leave as it is.
        if (k == kBgm) {
            if (bgmMidiState.size() <= static_cast<std::size_t>(id)) {
                bgmMidiState.resize(static_cast<std::size_t>(id) + 1, 0);
            }
            bgmMidiState[static_cast<std::size_t>(id)] = midi ? 1 : 0;
        }
        if (!midi && musicFileSounds.count(path)) return;
    } else if (seFileSounds.count(path)) {
        return;
    }
    if (Contains(path, ".png") || Contains(path, ".PNG") || Contains(path, ".jpg") ||
        Contains(path, ".JPG")) {
        Report(u"音声ファイル読み込みエラー　強制終了の可能性があります",
               FormatMessage(Tr(u"ｻｳﾝﾄﾞ:ﾌｧｲﾙ「%s」は画像ファイルの可能性があります"), {path}),
               GetScriptLocationText());
    }
    if (gamefolder::RefuseOutsideDataName(DataFolder, name)) return;
    SoundFileStart start;
    if (!ReadSoundFileStart(path, k == kSe || midi, start)) {
        Report(kSoundLoadTitle, FormatMessage(Tr(u"ｻｳﾝﾄﾞ:ﾌｧｲﾙ「%s」が見つかりません\n"), {path}),
               "");
        return;
    }
    SetLoadSettings(k);
    if (k == kBgm && midi) {
        if (start.size > kSoundFileWholeBytes) {
            // Longer than any song: not read, and nothing plays under the slot.
            if (Midi().deleteListItem) Midi().deleteListItem(id + 1);
        } else if (Midi().addListFromMemory) {
            Midi().addListFromMemory(id + 1, start.bytes.data(), start.bytes.size());
        }
        return;
    }
    if (k == kBgm && Midi().deleteListItem) Midi().deleteListItem(id + 1);
    const std::int32_t h = LoadSoundOfFile(path, start, baseFrequency);
    if (h == 0) return;
    ForgetLoopsOf(h);
    (k == kSe ? seFileSounds : musicFileSounds)[path] = h;
    if (k == kBgm) ReadLoopTags(h, start.bytes.data(), start.bytes.size());
}

void Game_SoundManager::ForgetLoopsOf(std::int32_t handle) {
    loopPointByHandle.erase(handle);
    loopStartByHandle.erase(handle);
    entryLoopHandles.erase(handle);
}

void Game_SoundManager::ReadLoopTags(std::int32_t handle, const std::uint8_t* image,
                                     std::size_t size) {
    const SoundLoopTags tags = ScanLoopTags(image, size);
    if (tags.loopStart != 0) loopPointByHandle[handle] = tags.loopStart;
    if (tags.loopLength != 0) {
        loopStartByHandle[handle] = static_cast<std::int32_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(tags.loopStart) + tags.loopLength, INT32_MAX));
    }
}

// ---- Releasing ----

void Game_SoundManager::DeleteSoundHandle(std::int32_t handle) {
    if (handle <= 0) return;
    Lib().deleteSound(handle);
    baseFrequency.erase(handle);
}

bool Game_SoundManager::ReleaseSound(SoundKind kind, std::int32_t id) {
    const std::int32_t k = K(kind);
    if (id < 0) return false;
    auto& list = soundsById[static_cast<std::size_t>(k)];
    const auto it = list.find(id);
    if (it == list.end() || it->second == 0) return false;
    const std::int32_t h = it->second;
    if (h == currentBgmHandle || h == currentBgsHandle) return false;
    Lib().stopPlayback(h, 0);
    DeleteSoundHandle(h);
    it->second = 0;
    if (id >= ListCount(k)) {
        auto& cache = k == kSe ? seFileSounds : musicFileSounds;
        const auto entry = cache.find(DataFolder + EntryName(k, id));
        if (entry != cache.end()) {
            Lib().stopPlayback(entry->second, 0);
            DeleteSoundHandle(entry->second);
            cache.erase(entry);
        }
    }
    return true;
}

void Game_SoundManager::ReleaseSoundByHandle(SoundKind kind, std::int32_t handle) {
    ReleaseHandle(kind, handle, false);
}

void Game_SoundManager::ReleaseHandle(SoundKind kind, std::int32_t handle, bool endOfFade) {
    const std::int32_t k = K(kind);
    if (handle == 0) return;
    if (kind == SoundKind::Bgm && handle == currentBgmHandle) return;
    if (kind == SoundKind::Bgs && handle == currentBgsHandle) return;
    auto& list = soundsById[static_cast<std::size_t>(k)];
    const std::int32_t entries = TypeEntries(k);
    bool listed = false;
    for (auto& [id, h] : list) {
        if (id < 0 || id >= entries || h != handle) continue;
        baseFrequency.erase(handle);
        h = 0;
        Lib().stopPlayback(handle, 0);
        Lib().deleteSound(handle);
        listed = true;
        break;
    }
    auto& cache = k == kSe ? seFileSounds : musicFileSounds;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->second != handle) continue;
        cache.erase(it);
        // A file sound that a zero-length stop took out of its list is held by nothing else once
        // its fade ends: delete it now instead of leaving it to the next reset.
        if (endOfFade && !listed && !HandleInUse(handle)) {
            Lib().stopPlayback(handle, 0);
            DeleteSoundHandle(handle);
        }
        break;
    }
}

bool Game_SoundManager::HandleInUse(std::int32_t handle) const {
    if (handle == currentBgmHandle || handle == currentBgsHandle) return true;
    for (const auto& list : soundsById) {
        for (const auto& [id, h] : list) {
            if (h == handle) return true;
        }
    }
    for (const auto* cache : {&musicFileSounds, &seFileSounds}) {
        for (const auto& [path, h] : *cache) {
            if (h == handle) return true;
        }
    }
    return std::find(scheduledSeHandles.begin(), scheduledSeHandles.end(), handle) !=
           scheduledSeHandles.end();
}

void Game_SoundManager::ReleaseSoundFile(std::string path) {
    for (auto* cache : {&musicFileSounds, &seFileSounds}) {
        const auto it = cache->find(path);
        if (it == cache->end()) continue;
        DeleteSoundHandle(it->second);
        cache->erase(it);
    }
}

bool Game_SoundManager::FreeSounds(bool all) {
    for (std::int32_t k = 0; k < 3; ++k) {
        auto& list = soundsById[static_cast<std::size_t>(k)];
        auto& cache = k == kSe ? seFileSounds : musicFileSounds;
        const std::int32_t entries = TypeEntries(k);
        for (auto& [id, h] : list) {
            if (id < 0 || id >= entries || h == 0) continue;
            if (!all) {
                if (Lib().isPlaying(h) != 0) continue;
                if (k == kSe && std::find(scheduledSeHandles.begin(), scheduledSeHandles.end(),
                                          h) != scheduledSeHandles.end()) {
                    continue;
                }
            }
            const std::int32_t handle = h;
            DeleteSoundHandle(handle);
            h = 0;
            for (auto it = cache.begin(); it != cache.end();) {
                it = it->second == handle ? cache.erase(it) : std::next(it);
            }
        }
    }
    if (all) {
        Lib().deleteAllSounds();
        musicFileSounds.clear();
        seFileSounds.clear();
    }
    return true;
}

std::int32_t Game_SoundManager::CountLoadedSounds() const {
    std::int32_t n = 0;
    for (const auto& list : soundsById) {
        for (const auto& [id, h] : list) n += h != 0 ? 1 : 0;
    }
    return n;
}

// ---- Playing ----

void Game_SoundManager::Play(SoundKind kind, std::int32_t id, std::int32_t fade, std::int32_t start,
                             std::int32_t tag) {
    const std::int32_t s = GameIniSettings.SEandBGM;
    if (kind != SoundKind::Se && (s == 0 || s == 1)) {
        // Music is off: the request is only remembered, so that a save keeps it.
        if (id >= -1) {
            (kind == SoundKind::Bgm ? TheSystemState.currentBgm : TheSystemState.currentBgs) = id;
        }
        return;
    }
    if (kind == SoundKind::Se && (s == 0 || s == 2)) return;
    if (id == 65535) id = -1;
    if (!listsPrepared) LoadMidiFiles();
    switch (kind) {
        case SoundKind::Bgm:
            PlayBgm(id, fade, start);
            break;
        case SoundKind::Bgs:
            PlayBgs(id, fade, start);
            break;
        case SoundKind::Se:
            PlaySe(id, fade, tag);
            break;
    }
}

std::int32_t Game_SoundManager::MidiState(std::int32_t id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= bgmMidiState.size()) return 0;
    return bgmMidiState[static_cast<std::size_t>(id)];
}

void Game_SoundManager::DeleteStoppedSoundNow(std::int32_t kind, std::int32_t id) {
    if (id < 0) return;
    auto& list = soundsById[static_cast<std::size_t>(kind)];
    const auto it = list.find(id);
    if (it == list.end()) return;
    if (id < ListCount(kind)) Lib().deleteSound(it->second);
    baseFrequency.erase(it->second);
    it->second = 0;
}

void Game_SoundManager::SetMusicLoopPoint(std::int32_t h, std::int32_t entryLoopMs) {
    if (entryLoopMs != 0) {
        Lib().setLoopPositionMs(entryLoopMs, h);
        entryLoopHandles.insert(h);
        return;
    }
    const std::int32_t point = Find(loopPointByHandle, h);
    if (point != 0) {
        Lib().setLoopPoint(point, h);
    } else if (entryLoopHandles.erase(h) != 0 || Find(loopStartByHandle, h) != 0) {
        // Back to the top after an entry's loop, or as a "LOOPLENGTH=" tag alone asks.
        Lib().setLoopPositionMs(0, h);
    }
    // Otherwise the sound keeps the loop the library found with its file; a loop point of 0
    // here would send a sampler chunk's or a loop text's loop back to the top, intro and all.
}

void Game_SoundManager::PlayBgm(std::int32_t id, std::int32_t fade, std::int32_t start) {
    Game_SystemState& st = TheSystemState;
    Game_System& gs = TheGameSystem;
    auto& list = soundsById[kBgm];
    if (id == st.currentBgm) {
        if (id < 0) return;
        if (start != 0) {
            if (midiPlaying) {
                ChargeSteps(MusicStartSteps(start));
                if (Midi().stop) Midi().stop();
                if (Midi().play) Midi().play(currentMidiListId, start, 0);
            } else {
                ChargeMusicStart(currentBgmHandle, start);
                Lib().stopPlayback(currentBgmHandle, 0);
                Lib().setPositionMs(start, currentBgmHandle);
                Lib().startPlayback(currentBgmHandle, 3, 0);
            }
        }
        gs.bgmDatabaseVolume = PercentOr100(EntryNumber(kBgm, id, 1));
        return;
    }
    if (previousBgmHandle != 0 && previousBgmHandle != Find(list, id)) {
        Lib().setVolumeLevel(0, previousBgmHandle);
        ReleaseSoundByHandle(SoundKind::Bgm, previousBgmHandle);
    }
    if (midiWasPlaying && !midiPlaying) {
        if (Midi().stop) Midi().stop();
        Lib().waitPumpingMessages(1);
    }
    midiWasPlaying = midiPlaying;
    previousBgmHandle = currentBgmHandle;

    if (id == -1) {
        previousBgmVolume = bgmVolume;
        midiPlaying = false;
        bgmVolume = 0;
        if (fade == 0) DeleteStoppedSoundNow(kBgm, st.currentBgm);
        st.currentBgm = -1;
        currentBgmHandle = 0;
        bgmFadeLeft = bgmFadeLength = FadeLength(fade);
        bgmFadeFromVolume = 0;
        st.bgmFileName.clear();
        return;
    }
    st.currentBgm = id;
    if (id < 0) return;

    if (MidiState(id) == 1) {
        if (!MidiAvailable || !Midi().play || MidiPlayerSilent) {
            NoticeMissingMidiPlayer(EntryName(kBgm, id));
        }
        if (!MidiAvailable) return;
        midiPlaying = true;
        currentBgmHandle = 0;
        previousBgmVolume = bgmVolume;
        if (Midi().setMasterVolume) Midi().setMasterVolume(-127);
        bgmTempo = PercentOr100(EntryNumber(kBgm, id, 2));
        if (Midi().setMasterTempo) Midi().setMasterTempo(static_cast<float>(bgmTempo * 0.01));
        const std::int32_t v = PercentOr100(EntryNumber(kBgm, id, 1));
        bgmVolume = v * st.bgmVolumeCorrection / 100;
        gs.bgmDatabaseVolume = v;
        bgmFadeFromVolume = 0;
        bgmFadeLeft = bgmFadeLength = FadeLength(fade);
        const std::int32_t keyShift = std::clamp(EntryNumber(kBgm, id, 3), -24, 24);
        currentMidiListId = id + 1;
        ChargeSteps(MusicStartSteps(start));
        if (Midi().play) Midi().play(id + 1, start, keyShift);
        if (bgmVolume == 0) {
            if (Midi().pause) Midi().pause();
            gs.midiPaused = 1;
        } else {
            gs.midiPaused = 0;
        }
        st.bgmFileName = EntryName(kBgm, id);
        st.bgmValues = {v, bgmTempo, 0};
        gs.midiListId = id + 1;
        return;
    }
    if (MidiState(id) == -1) return;

    midiPlaying = false;
    // Kind BGS on purpose: the outgoing sound keeps playing and fading, but its file leaves the
    // shared music cache now, so that a later play of the file loads it anew.
    if (previousBgmHandle != 0) ReleaseSoundByHandle(SoundKind::Bgs, previousBgmHandle);

    if (!LoadSound(SoundKind::Bgm, id)) {
        bgmFadeLeft = bgmFadeLength = FadeLength(fade);
        bgmVolume = EntryNumber(kBgm, id, 1);
        st.bgmValues = {bgmVolume, bgmTempo, EntryNumber(kBgm, id, 3)};
        return;
    }
    const std::int32_t h = Find(list, id);
    if (h == 0) {
        // A machine without a sound device runs the game silent: every BGM would otherwise stop
        // the game with a box the player must close, for files that are sound.
        if (Raw().isOutputUp == nullptr || Raw().isOutputUp() != 0)
            Report(u"サウンドデータを正常に読み込めませんでした", EntryName(kBgm, id), "");
        st.currentBgm = -1;
        previousBgmVolume = bgmVolume;
        bgmVolume = 0;
        currentBgmHandle = 0;
        bgmFadeFromVolume = 0;
        st.bgmFileName.clear();
        gs.bgmDatabaseVolume = 0;
        return;
    }
    currentBgmHandle = h;
    previousBgmVolume = bgmVolume;
    const std::int32_t v = PercentOr100(EntryNumber(kBgm, id, 1));
    bgmVolume = v * st.bgmVolumeCorrection / 100;
    gs.bgmDatabaseVolume = v;
    bgmFadeFromVolume = 0;
    bgmFadeLeft = bgmFadeLength = FadeLength(fade);

    const std::int32_t field3 = EntryNumber(kBgm, id, 3);
    SetMusicLoopPoint(h, field3);
    if (field3 == 0) {
        const std::int32_t loopStart = Find(loopStartByHandle, h);
        if (loopStart != 0) Lib().setLoopStart(loopStart, h);
    }
    const std::int32_t tempo = EntryNumber(kBgm, id, 2);
    if (tempo > 0) {
        SetTempo(h, tempo);
        bgmTempo = tempo;
    } else {
        bgmTempo = 100;
        Lib().setFrequency(-1, h);
    }
    if (previousBgmHandle != h) Lib().setVolumeLevel(0, h);
    if (start >= 1 || previousBgmHandle != h) ChargeMusicStart(h, start);
    if (start >= 1) {
        Lib().setPositionMs(start, h);
        Lib().startPlayback(h, 3, 0);
    } else if (previousBgmHandle != h) {
        Lib().startPlayback(h, 3, 1);
    }
    st.bgmFileName = EntryName(kBgm, id);
    st.bgmValues = {v, bgmTempo, field3};
}

void Game_SoundManager::PlayBgs(std::int32_t id, std::int32_t fade, std::int32_t start) {
    Game_SystemState& st = TheSystemState;
    Game_System& gs = TheGameSystem;
    auto& list = soundsById[kBgs];
    if (id == st.currentBgs) return;
    if (previousBgsHandle != 0 && (id == -1 || (id >= 0 && Find(list, id) != previousBgsHandle))) {
        Lib().setVolumeLevel(0, previousBgsHandle);
        ReleaseSoundByHandle(SoundKind::Bgs, previousBgsHandle);
    }
    previousBgsHandle = currentBgsHandle;

    auto noBgs = [&] {
        st.currentBgs = -1;
        previousBgsVolume = bgsVolume;
        bgsVolume = 0;
        currentBgsHandle = 0;
        bgsFadeLeft = bgsFadeLength = FadeLength(fade);
        bgsFadeFromVolume = 0;
        gs.bgsDatabaseVolume = st.bgsValues[0];
        st.bgsFileName.clear();
    };
    if (id == -1) {
        previousBgsVolume = bgsVolume;
        bgsVolume = 0;
        if (fade == 0) DeleteStoppedSoundNow(kBgs, st.currentBgs);
        st.currentBgs = -1;
        currentBgsHandle = 0;
        bgsFadeLeft = bgsFadeLength = FadeLength(fade);
        bgsFadeFromVolume = 0;
        st.bgsFileName.clear();
        return;
    }
    if (id < 0) {
        noBgs();
        return;
    }
    if (!LoadSound(SoundKind::Bgs, id)) {
        bgsFadeLeft = bgsFadeLength = FadeLength(fade);
        bgsVolume = EntryNumber(kBgs, id, 1);
        st.bgsValues = {bgsVolume, bgsTempo, EntryNumber(kBgs, id, 3)};
        return;
    }
    const std::int32_t h = Find(list, id);
    if (h == 0) {
        noBgs();
        return;
    }
    st.currentBgs = id;
    currentBgsHandle = h;
    previousBgsVolume = bgsVolume;
    const std::int32_t stored = EntryNumber(kBgs, id, 1);
    const std::int32_t v = PercentOr100(stored);
    bgsFadeFromVolume = 0;
    bgsVolume = std::max(1, v * st.bgsVolumeCorrection / 100);
    bgsFadeLeft = bgsFadeLength = FadeLength(fade);
    gs.bgsDatabaseVolume = v;

    const std::int32_t field3 = EntryNumber(kBgs, id, 3);
    SetMusicLoopPoint(h, field3);
    const std::int32_t tempo = EntryNumber(kBgs, id, 2);
    if (tempo != 0) {
        bgsTempo = tempo;
        SetTempo(h, tempo);
    } else {
        bgsTempo = 100;
        Lib().setFrequency(-1, h);
    }
    ChargeMusicStart(h, start);
    if (start >= 1) {
        Lib().setPositionMs(start, h);
        Lib().startPlayback(h, 3, 0);
    } else {
        Lib().startPlayback(h, 3, 1);
    }
    Lib().setVolumeLevel(0, h);
    st.bgsFileName = EntryName(kBgs, id);
    st.bgsValues = {stored, bgsTempo, field3};
}

void Game_SoundManager::PlaySe(std::int32_t id, std::int32_t delay, std::int32_t tag) {
    const std::int32_t master = TheSystemState.seVolumeCorrection;
    if (master <= 0) return;
    if (id >= 0) LoadSound(SoundKind::Se, id);
    if (id == -1) {
        if (delay == 0) {
            StopSoundEffects(tag);
            return;
        }
        scheduledSeHandles.push_back(-1);
        scheduledSeDelays.push_back(delay);
        scheduledSeValues.push_back(-1);
        scheduledSeTags.push_back(tag);
        return;
    }
    // Other negative ids name no entry.
    if (id < 0) return;
    ChargeSteps(kEffectPlaySteps);
    const std::int32_t base = Find(soundsById[kSe], id);
    std::int32_t h = base;
    if (tag != 0) {
        // A copy that could not be made must not read as a stop entry (-1).
        h = base != 0 ? Lib().cloneSound(base, 1) : 0;
        if (h < 0) h = 0;
    }
    const std::int32_t value = EntryNumber(kSe, id, 3);
    const auto pending =
        tag == 0 && delay >= 0 ? pendingEffects.find({h, delay}) : pendingEffects.end();
    if (pending != pendingEffects.end() && pending->second.count >= kSoundVoices &&
        pending->second.last < scheduledSeHandles.size() &&
        scheduledSeHandles[pending->second.last] == h &&
        scheduledSeDelays[pending->second.last] == delay &&
        scheduledSeTags[pending->second.last] == 0) {
        scheduledSeValues[pending->second.last] = value;
    } else {
        if (tag == 0 && delay >= 0) {
            PendingEffects& entries = pendingEffects[{h, delay}];
            entries.last = scheduledSeHandles.size();
            ++entries.count;
        }
        scheduledSeHandles.push_back(h);
        scheduledSeDelays.push_back(delay);
        scheduledSeValues.push_back(value);
        scheduledSeTags.push_back(tag);
    }

    const std::int32_t v = EntryNumber(kSe, id, 1);
    const std::int32_t p = v != 0 ? std::max(1, v * master / 100) : master;
    Lib().setVolumeLevel(static_cast<int>(std::trunc(p * seVolumeScale)), h);
    const std::int32_t tempo = EntryNumber(kSe, id, 2);
    if (tempo != 0 && Loading(h) != nullptr) {
        SetTempo(h, tempo);  // its rate is known once it is loaded
    } else {
        Lib().setFrequency(tempo != 0 ? ScaledFrequency(Find(baseFrequency, base), tempo) : -1, h);
    }
}

void Game_SoundManager::StopSoundEffects(std::int32_t tag) {
    std::vector<bool> removed(scheduledSeHandles.size(), false);
    for (std::size_t i = 0; i < scheduledSeHandles.size(); ++i) {
        if (tag != -1 && scheduledSeTags[i] != tag) continue;
        const std::int32_t h = scheduledSeHandles[i];
        Lib().stopPlayback(h, 0);
        if (scheduledSeTags[i] != 0 && h > 0) DeleteSoundHandle(h);
        removed[i] = true;
    }
    RemoveScheduledEffects(removed);
    if (tag == 0 || tag == -1) {
        for (const auto& [id, h] : soundsById[kSe]) {
            if (h != 0) Lib().stopPlayback(h, 0);
        }
        for (const std::int32_t h : replacedPlayingSeHandles) {
            if (Lib().isPlaying(h) > 0) Lib().stopPlayback(h, 0);
        }
        replacedPlayingSeHandles.clear();
    }
}

bool Game_SoundManager::ClearScheduledSounds() {
    scheduledSeHandles.clear();
    scheduledSeDelays.clear();
    scheduledSeValues.clear();
    scheduledSeTags.clear();
    pendingEffects.clear();
    return true;
}

void Game_SoundManager::RemoveScheduledEffects(const std::vector<bool>& removed) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < scheduledSeHandles.size(); ++i) {
        if (i < removed.size() && removed[i]) continue;
        scheduledSeHandles[kept] = scheduledSeHandles[i];
        scheduledSeDelays[kept] = scheduledSeDelays[i];
        scheduledSeValues[kept] = scheduledSeValues[i];
        scheduledSeTags[kept] = scheduledSeTags[i];
        ++kept;
    }
    scheduledSeHandles.resize(kept);
    scheduledSeDelays.resize(kept);
    scheduledSeValues.resize(kept);
    scheduledSeTags.resize(kept);
    IndexPendingEffects();
}

void Game_SoundManager::IndexPendingEffects() {
    pendingEffects.clear();
    for (std::size_t i = 0; i < scheduledSeHandles.size(); ++i) {
        if (scheduledSeTags[i] != 0 || scheduledSeDelays[i] < 0 || scheduledSeHandles[i] == -1) {
            continue;
        }
        PendingEffects& entries = pendingEffects[{scheduledSeHandles[i], scheduledSeDelays[i]}];
        entries.last = i;
        ++entries.count;
    }
}

void Game_SoundManager::PlaySystemSoundEffect(std::int32_t id) {
    if (id < 0 || id >= TypeEntries(kSe)) return;
    if (EntryName(kSe, id).empty()) return;
    Play(SoundKind::Se, id, 0, 0, -1);
}

// ---- The per-frame update ----

void Game_SoundManager::SendMidiFadeOut(std::int32_t left, std::int32_t length) {
    const double l = left;
    const double n = length;
    const double x = (previousBgmVolume - 110) * 1.27 - (n - l) * 127 / n;
    if (Midi().setMasterVolume) {
        Midi().setMasterVolume(MidiVolumeCurve(static_cast<std::int32_t>(std::trunc(x))));
    }
    if (left == 0 && Midi().stop) Midi().stop();
}

void Game_SoundManager::SetMusicVolumeNow(SoundKind kind, std::int32_t volume) {
    auto level = [&](std::int32_t v) { return static_cast<int>(std::trunc(v * seVolumeScale)); };
    if (kind == SoundKind::Bgm) {
        bgmVolume = volume;
        if (bgmFadeLeft != -1) return;
        if (midiPlaying) {
            if (Midi().setMasterVolume) {
                const double x = (volume - 110) * 1.27;
                Midi().setMasterVolume(MidiVolumeCurve(static_cast<std::int32_t>(std::trunc(x))));
            }
        } else if (currentBgmHandle != 0) {
            Lib().setVolumeLevel(level(volume), currentBgmHandle);
        }
    } else if (kind == SoundKind::Bgs) {
        bgsVolume = volume;
        if (bgsFadeLeft == -1 && currentBgsHandle != 0)
            Lib().setVolumeLevel(level(volume), currentBgsHandle);
    }
}

void Game_SoundManager::SetTempo(std::int32_t handle, std::int32_t tempo) {
    if (LoadingSound* l = Loading(handle)) {
        // Its rate is known once it is loaded.
        l->rate = LoadingSound::Rate{true, tempo};
        return;
    }
    Lib().setFrequency(ScaledFrequency(Find(baseFrequency, handle), tempo), handle);
}

void Game_SoundManager::ForgetSound(std::int32_t handle) {
    for (auto& list : soundsById) {
        for (auto& [id, h] : list) {
            if (h == handle) h = 0;
        }
    }
    for (auto* cache : {&musicFileSounds, &seFileSounds}) {
        for (auto it = cache->begin(); it != cache->end();) {
            it = it->second == handle ? cache->erase(it) : std::next(it);
        }
    }
    baseFrequency.erase(handle);
    ForgetLoopsOf(handle);
    for (std::int32_t* h :
         {&currentBgmHandle, &previousBgmHandle, &currentBgsHandle, &previousBgsHandle}) {
        if (*h == handle) *h = 0;
    }
}

void Game_SoundManager::FinishLoadedMusic() {
    for (auto it = loadingSounds.begin(); it != loadingSounds.end();) {
        const std::int32_t h = it->first;
        const int state = Raw().isLoading ? Raw().isLoading(h) : 0;
        if (state == 1) {
            ++it;
            continue;
        }
        // Out of the map first: the calls below then go to the library.
        LoadingSound l = std::move(it->second);
        it = loadingSounds.erase(it);
        // A cancel that came after the load's end is forgotten too.
        if (l.deleteWhenLoaded) ForgetCancelledLoad(h);
        if (state != 0) {
            // The file could not be decoded: the library has deleted the sound; nothing plays.
            if (!l.deleteWhenLoaded) ForgetSound(h);
            continue;
        }
        if (l.deleteWhenLoaded) {
            Raw().deleteSound(h);
            continue;
        }
        baseFrequency[h] = Raw().getFrequency(h);
        if (l.volume) Raw().setVolumeLevel(*l.volume, h);
        if (l.rate && l.rate->tempo) SetTempo(h, l.rate->value);
        if (l.rate && !l.rate->tempo) Raw().setFrequency(l.rate->value, h);
        if (l.loopPoint && l.loopPoint->milliseconds)
            Raw().setLoopPositionMs(l.loopPoint->value, h);
        if (l.loopPoint && !l.loopPoint->milliseconds) Raw().setLoopPoint(l.loopPoint->value, h);
        if (l.loopStart) Raw().setLoopStart(*l.loopStart, h);
        if (l.position) Raw().setPositionMs(*l.position, h);
        if (l.start) Raw().startPlayback(h, l.start->playType, l.start->restart);
        if (l.stopAfterStart) Raw().stopPlayback(h, *l.stopAfterStart);
    }
}

void Game_SoundManager::Update() {
    FinishLoadedMusic();
    seVolumeScale = IsGameDataOld() ? 1.0 : 2.5;
    const double s = seVolumeScale;
    Game_System& gs = TheGameSystem;
    const std::int32_t step = FrameStep();
    auto level = [](double value) { return static_cast<int>(std::trunc(value)); };

    if (bgmFadeLeft != -1) {
        const std::int32_t L = bgmFadeLeft;
        const std::int32_t N = std::max(1, bgmFadeLength);
        const double l = L;
        const double n = N;
        auto fadeOutLevel = [&] { return level(std::trunc(l / n * previousBgmVolume) * s); };
        if (TheSystemState.currentBgm == -1) {
            if (midiWasPlaying) {
                SendMidiFadeOut(L, N);
            } else if (previousBgmHandle != 0) {
                Lib().setVolumeLevel(fadeOutLevel(), previousBgmHandle);
                if (L == 0) Lib().stopPlayback(previousBgmHandle, 0);
            }
        } else {
            if (midiWasPlaying && !midiPlaying) {
                SendMidiFadeOut(L, N);
            } else if (!midiWasPlaying) {
                if (previousBgmHandle == currentBgmHandle) {
                    previousBgmHandle = 0;
                } else if (previousBgmHandle != 0) {
                    Lib().setVolumeLevel(fadeOutLevel(), previousBgmHandle);
                }
            }
            if (midiPlaying) {
                if ((bgmVolume == 0 || TheSystemState.bgmVolumeCorrection == 0) && L == 0) {
                    if (!gs.midiPaused) {
                        if (Midi().pause) Midi().pause();
                        gs.midiPaused = 1;
                    }
                } else {
                    if (gs.midiPaused && bgmVolume != 0) {
                        gs.midiPaused = 0;
                        if (Midi().restart) Midi().restart();
                    }
                    const double x =
                        ((n - l) / n * bgmVolume + (L * bgmFadeFromVolume / N) - 110) * 1.27;
                    if (Midi().setMasterVolume) {
                        Midi().setMasterVolume(
                            MidiVolumeCurve(static_cast<std::int32_t>(std::trunc(x))));
                    }
                }
            } else if (currentBgmHandle != 0) {
                Lib().setVolumeLevel(
                    level((std::trunc((n - l) / n * bgmVolume) + L * bgmFadeFromVolume / N) * s),
                    currentBgmHandle);
            }
        }
        if (previousBgmHandle != 0 && L == 0) {
            ReleaseHandle(SoundKind::Bgm, previousBgmHandle, true);
            previousBgmHandle = 0;
        }
        bgmFadeLeft = L <= 0 ? -1 : std::max(0, L - step);
    }

    if (bgsFadeLeft != -1) {
        const std::int32_t L = bgsFadeLeft;
        const std::int32_t N = std::max(1, bgsFadeLength);
        const double l = L;
        const double n = N;
        if (previousBgsHandle == currentBgsHandle) {
            previousBgsHandle = 0;
        } else if (previousBgsHandle != 0) {
            Lib().setVolumeLevel(level(std::trunc(l / n * previousBgsVolume) * s),
                                 previousBgsHandle);
        }
        if (currentBgsHandle != 0) {
            Lib().setVolumeLevel(
                level(std::trunc((n - l) / n * bgsVolume + L * bgsFadeFromVolume / N) * s),
                currentBgsHandle);
        }
        if (L == 0) {
            ReleaseHandle(SoundKind::Bgs, previousBgsHandle, true);
            previousBgsHandle = 0;
        }
        bgsFadeLeft = L <= 0 ? -1 : std::max(0, L - step);
    }

    for (std::size_t i = 0; i < scheduledSeHandles.size(); ++i) {
        const std::int32_t h = scheduledSeHandles[i];
        if (Lib().isPlaying(h) <= 0) Lib().stopPlayback(h, 0);
        if (scheduledSeDelays[i] != 0) continue;
        if (h == -1) {
            StopSoundEffects(scheduledSeTags[i]);
            break;
        }
        Lib().startPlayback(h, 1, 1);
    }
    std::vector<bool> removed(scheduledSeHandles.size(), false);
    // The untagged sounds with a started entry: a second started entry of the same sound would
    // only wait for the same end and release the same sound, so it is dropped.
    std::set<std::int32_t> started;
    for (std::size_t i = 0; i < scheduledSeHandles.size(); ++i) {
        const std::int32_t h = scheduledSeHandles[i];
        if (scheduledSeDelays[i] < 0 && Lib().isPlaying(h) <= 0) {
            ReleaseSoundByHandle(SoundKind::Se, h);
            if (scheduledSeTags[i] != 0 && h > 0) DeleteSoundHandle(h);
            removed[i] = true;
            continue;
        }
        std::int32_t& d = scheduledSeDelays[i];
        d = d <= 0 ? -1 : std::max(0, d - step);
        if (d == -1 && scheduledSeTags[i] == 0 && h != -1 && !started.insert(h).second) {
            removed[i] = true;
        }
    }
    RemoveScheduledEffects(removed);
}

// ---- Playing by file name ----

std::int32_t Game_SoundManager::PlayFile(SoundKind kind, std::int32_t fade, std::int32_t loop,
                                         std::int32_t volume, std::int32_t tempo,
                                         std::int32_t start, std::string text) {
    if (text == "INITIALIZE") {
        Play(SoundKind::Bgm, -1, 0, 0, -1);
        Play(SoundKind::Bgs, -1, 0, 0, -1);
        Reset();
        return -10;
    }
    Game_System& gs = TheGameSystem;
    Game_SystemState& st = TheSystemState;
    const std::int32_t k = K(kind);
    gs.playFileVolume = volume;
    auto& next = gs.addedSoundEntries[static_cast<std::size_t>(k)];
    next = ((next % 10) + 10) % 10;
    const std::int32_t slot = ListCount(k) + next;
    if (TheSystemDatabase.DataCount(DbType(k)) <= slot) {
        TheSystemDatabase.ResizeType(DbType(k), slot + 1);
    }

    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    if (text.empty()) return -1;
    const std::size_t firstBreak = text.find('\n');
    if (firstBreak == 0 || firstBreak == 1) return -1;

    std::vector<std::string> lines;
    std::size_t from = 0;
    while (lines.size() < 3) {
        const std::size_t at = text.find('\n', from);
        if (at == std::string::npos) break;
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    lines.push_back(text.substr(from));
    const std::string name = lines[0];
    if (lines.size() > 1) volume = std::atoi(lines[1].c_str());
    if (lines.size() > 2) {
        tempo = std::atoi(lines[2].c_str());
        gs.playFileVolume = volume;
    }
    if (lines.size() > 3) loop = std::atoi(lines[3].c_str());

    const std::string path = DataFolder + name;
    if (start != 0) ReleaseSoundFile(path);
    LoadSoundFile(kind, slot, name);
    const auto& cache = k == kSe ? seFileSounds : musicFileSounds;
    const auto found = cache.find(path);
    const std::int32_t h = found == cache.end() ? 0 : found->second;

    auto& list = soundsById[static_cast<std::size_t>(k)];
    if (k == kBgm) {
        const bool inPlace =
            midiPlaying ? name == st.bgmFileName : (h != 0 && h == currentBgmHandle);
        if (inPlace) {
            const std::int32_t f = std::max(1, fade + 1);
            bgmFadeFromVolume = previousBgmVolume = bgmVolume;
            bgmFadeLeft = bgmFadeLength = f;
            bgmTempo = tempo;
            bgmVolume = volume * st.bgmVolumeCorrection / 100;
            if (midiPlaying) {
                if (Midi().setMasterTempo) Midi().setMasterTempo(static_cast<float>(tempo * 0.01));
                if (start != 0) {
                    ChargeSteps(MusicStartSteps(start));
                    if (Midi().stop) Midi().stop();
                    if (Midi().play) Midi().play(currentMidiListId, start, 0);
                }
            } else {
                if (start != 0) {
                    ChargeMusicStart(currentBgmHandle, start);
                    Lib().stopPlayback(currentBgmHandle, 0);
                    Lib().setPositionMs(start, currentBgmHandle);
                    Lib().startPlayback(currentBgmHandle, 3, 0);
                }
                SetTempo(currentBgmHandle, tempo);
            }
            st.bgmValues[0] = bgmVolume;
            st.bgmValues[1] = bgmTempo;
            return -10;
        }
    } else if (k == kBgs) {
        // A file that gave no sound is not the current BGS even when there is none.
        if (h != 0 && h == currentBgsHandle) {
            const std::int32_t f = std::max(1, fade + 1);
            bgsFadeFromVolume = previousBgsVolume = bgsVolume;
            bgsFadeLeft = bgsFadeLength = f;
            bgsTempo = tempo;
            bgsVolume = volume * st.bgsVolumeCorrection / 100;
            SetTempo(currentBgsHandle, tempo);
            st.bgsValues[0] = bgsVolume;
            st.bgsValues[1] = bgsTempo;
            return -10;
        }
    } else {
        const std::int32_t old = Find(list, slot);
        if (old != 0 && Lib().isPlaying(old) > 0 &&
            std::find(replacedPlayingSeHandles.begin(), replacedPlayingSeHandles.end(), old) ==
                replacedPlayingSeHandles.end()) {
            replacedPlayingSeHandles.push_back(old);
        }
    }

    list[slot] = h;
    Game_Database& db = TheSystemDatabase;
    db.WriteString(DbType(k), slot, 0, name);
    db.WriteNumber(DbType(k), slot, 1, volume);
    db.WriteNumber(DbType(k), slot, 2, tempo);
    if (k != kSe) db.WriteNumber(DbType(k), slot, 3, loop);
    db.WriteString(DbType(k), ListCount(k) + (next + 9) % 10, 0, "");
    next = (next + 1) % 10;
    return slot;
}

// ---- Start-up and restart ----

void NoticeMissingMidiPlayer(const std::string& tune) {
    // Told once, when a game first plays MIDI: a game that never does has nothing to miss.
    if (MidiNoticeShown) return;
    MidiNoticeShown = true;
    // A player that could not be loaded is missing, whatever the game asked for; a game that does
    // not ask for MIDI never loads one.
    if (MidiAvailable && !TheBasicData.UsesMidi()) {
        const std::string text =
            FormatMessage(Tr(u"このゲームはMIDIを再生しない設定のため、MIDIの曲 %s は再生されませ"
                             u"ん。"),
                          {tune});
        ShowShellMessageBox(ConvertUtf8ToWide(text.c_str()), TranslateMessageWide(u"MIDI再生なし"));
    } else if (!MidiAvailable || !Midi().play) {
        ShowShellMessageBox(
            TranslateMessageWide(u"実行ファイルの場所に「 GuruGuruSMF4.dll 」が見つかりませんでし"
                                 u"た。\r\nMIDI再生なしで起動します。"),
            TranslateMessageWide(u"初期化失敗"));
    } else {
        ShowShellMessageBox(
            TranslateMessageWide(
                u"MIDIの曲を鳴らす音色（サウンドフォント）が見つからないため、MIDIの曲は再生され"
                u"ません。\r\n環境変数 VELK_SOUNDFONT にサウンドフォント（.sf2）のパスを設定す"
                u"るか、timgm6mb-soundfont をインストールしてください。"),
            TranslateMessageWide(u"MIDI再生なし"));
    }
}

void ResetMidiNotice() {
    MidiNoticeShown = false;
}

void SetMidiPlayerSilent(bool silent) {
    MidiPlayerSilent = silent;
}

void RecordSoundListCounts(Game_System& system) {
    for (std::int32_t k = 0; k < 3; ++k) {
        system.soundListCounts[static_cast<std::size_t>(k)] = SoundListBaseCount(k);
        system.addedSoundEntries[static_cast<std::size_t>(k)] = 0;
    }
}

bool IsSoundLoading(std::int32_t handle) {
    return Loading(handle) != nullptr;
}

std::int64_t SoundPositionMs(std::int32_t handle, std::int64_t (*read)(std::int32_t handle)) {
    if (const LoadingSound* l = Loading(handle)) return l->positionMs;
    return read(handle);
}

std::int64_t SoundLengthMs(std::int32_t handle, std::int64_t (*read)(std::int32_t handle)) {
    if (Loading(handle) != nullptr) return 0;
    return read(handle);
}

void CancelMusicLoads() {
    {
        std::lock_guard<std::mutex> lock(gCancelMutex);
        gLoadGeneration.fetch_add(1, std::memory_order_acq_rel);
        // Every load is cancelled now by its generation.
        gCancelledLoads.clear();
    }
    gCancelled.notify_all();
}

int DeleteAllSoundsCancellingLoads() {
    return Lib().deleteAllSounds();
}

void SetMusicReadHook(MusicReadHook hook) {
    gReadHook.store(hook, std::memory_order_release);
}

void RestartSoundManager() {
    TheSoundManager.Play(SoundKind::Bgm, -1, 0, 0, -1);
    TheSoundManager.Play(SoundKind::Bgs, -1, 0, 0, -1);
    TheSoundManager.Play(SoundKind::Se, -1, 0, 0, -1);
    for (int i = 0; i < 3; ++i) TheSoundManager.Update();
    Lib().deleteAllSounds();
    TheSoundManager = Game_SoundManager();
    TheSoundManager.PrepareLists();
    // Its first update sets the game data's volume scale before the new game's first frame, whose
    // scripts run (and may play an effect) before that frame's sound update.
    TheSoundManager.Update();
}
