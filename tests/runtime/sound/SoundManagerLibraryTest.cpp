// The sound manager over the real game library under the dummy audio driver (on Windows through
// XAudio2, as Game.exe plays): a WAVE file played by name becomes a playing Sound handle with the
// tempo's frequency and the fade's level. What every format sounds like: SoundHeardTest.cpp.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Main/DxASyncLoad.h"
#include "Main/DxHandle.h"
#include "Main/DxSound.h"
#include "Main/DxThread.h"
#include "Main/Windows/DxSoundWin.h"
#include "runtime/base/HostSystem.h"
#include "runtime/script/StringCommands.h"
#include "tests/MemoryCeiling.h"
#include "tests/runtime/sound/SoundTestSupport.h"

#ifdef _WIN32
// The system's COM start (its headers would clash with the platform types).
extern "C" __declspec(dllimport) long __stdcall CoInitializeEx(void* reserved, unsigned long model);
extern "C" __declspec(dllimport) void __stdcall CoUninitialize();
#endif

namespace sound_test {
namespace {

// A mono 16-bit WAVE of `frames` silent samples with a comment chunk that carries loop tags.
std::string WaveWithLoopTags(std::uint32_t rate, std::uint32_t frames, const std::string& tags) {
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::string note = tags;
    if (note.size() % 2) note += '\0';
    const std::string fmt =
        "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    const std::string text = "note" + u32(static_cast<std::uint32_t>(note.size())) + note;
    const std::string data = "data" + u32(frames * 2) + std::string(frames * 2, '\0');
    const std::string body = "WAVE" + fmt + text + data;
    return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

class SoundManagerLibraryTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        ResetSoundLibraryCalls();
#ifdef _WIN32
        // The sound outputs are COM objects: COM is started as the library's own start does.
        comStarted_ = CoInitializeEx(nullptr, 2 /* COINIT_APARTMENTTHREADED */) >= 0;
#endif
        // As Game.exe does at its start where the system has XAudio2 (Windows): the library then
        // plays through XAudio2, and these tests with it. (The Windows test program switches it
        // on for the whole run, as the switch cannot be taken back.)
        if (host::HasXAudio2Output()) ZiDaz::UseXAudio2Output(1);
        ASSERT_EQ(ZiDaz::StartSoundSystem(), 0);
        if (host::HasXAudio2Output()) {
            // XAudio2 itself, not the DirectSound it falls back to.
            ASSERT_EQ(ZiDaz::g_SoundOutput.useXAudio2, 1);
            ASSERT_NE(ZiDaz::g_SoundOutput.output, nullptr);
            ASSERT_NE(ZiDaz::g_SoundOutput.masteringVoice28, nullptr);
        }
    }
    void TearDown() override {
        manager_.reset();
        ZiDaz::ShutdownSoundSystem();
#ifdef _WIN32
        if (comStarted_) CoUninitialize();
#endif
        SoundTest::TearDown();
    }

  private:
    [[maybe_unused]] bool comStarted_ = false;
};

TEST_F(SoundManagerLibraryTest, FilePlayedAsMusicRunsWithTempoLevelAndLoopTags) {
    WriteSound("theme.wav", WaveWithLoopTags(22050, 22050, "LOOPSTART=1000 LOOPLENGTH=5000"));
    const std::int32_t slot = m().PlayFile(SoundKind::Bgm, 0, 0, 50, 200, 0, "theme.wav");
    ASSERT_EQ(slot, kListCount);
    m().Play(SoundKind::Bgm, slot, 0, 0, 0);
    const std::int32_t h = m().currentBgmHandle;
    ASSERT_GT(h, 0);
    EXPECT_EQ(m().baseFrequency[h], 22050);
    EXPECT_EQ(m().loopPointByHandle[h], 1000);
    EXPECT_EQ(m().loopStartByHandle[h], 6000);
    EXPECT_EQ(ZiDaz::IsSoundPlaying(h), 1);
    EXPECT_EQ(ZiDaz::GetSoundFrequency(h), 44100);
    Frames(2);
    // 50 % is level 125, about -15.5 dB.
    EXPECT_EQ(ZiDaz::GetSoundVolume(0, h), 10000 + ZiDaz::SoundLevelToVolume(125, 0));

    m().Play(SoundKind::Bgm, -1, 0, 0, 0);
    Frames(2);
    EXPECT_EQ(ZiDaz::IsSoundPlaying(h), -1);  // deleted at the end of the fade
}

TEST_F(SoundManagerLibraryTest, EffectCopiesPlayAndDamagedFilesGiveNoSound) {
    SetEntry(SoundKind::Se, 0, "hit.wav");
    WriteSound("hit.wav", WaveWithLoopTags(44100, 4410, ""));
    SetEntry(SoundKind::Se, 1, "broken.wav");
    WriteSound("broken.wav", "RIFF\x10\0\0\0WAVEfmt ");
    m().Play(SoundKind::Se, 0, 0, 0, 3);
    m().Play(SoundKind::Se, 1, 0, 0, 0);
    m().Update();
    ASSERT_EQ(m().scheduledSeHandles.size(), 2u);
    const std::int32_t copy = m().scheduledSeHandles[0];
    EXPECT_NE(copy, m().soundsById[2][0]);
    EXPECT_EQ(ZiDaz::IsSoundPlaying(copy), 1);
    EXPECT_EQ(m().soundsById[2][1], 0);
    m().StopSoundEffects(-1);
    EXPECT_EQ(ZiDaz::IsSoundPlaying(copy), -1);
    EXPECT_TRUE(Reports().empty());
}

// A WAVE header for `dataBytes` of 16-bit stereo at 44,100 Hz; the file is then made that long
// without writing the data (a sparse file of silence).
void WriteLongWave(const std::filesystem::path& path, std::uint64_t dataBytes) {
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const std::string fmt =
        "fmt " + u32(16) + u16(1) + u16(2) + u32(44100) + u32(176400) + u16(4) + u16(16);
    const auto data = static_cast<std::uint32_t>(dataBytes);
    const std::string header = "RIFF" + u32(4 + static_cast<std::uint32_t>(fmt.size()) + 8 + data) +
                               "WAVE" + fmt + "data" + u32(data);
    shell_test::WriteBytes(path.string(), header);
    std::filesystem::resize_file(path, header.size() + dataBytes);
}

// Music of a gigabyte (an hour and a half of WAVE) plays from its file: its load reads what it
// plays as it plays it, not the file whole, and the player stays within a few hundred megabytes
// of address space where reading it whole (and the library's copy) aborted it. The same holds
// for a script's question of the file's length.
TEST_F(SoundManagerLibraryTest, MusicOfAGigabytePlaysFromItsFileWithinLittleMemory) {
    constexpr std::uint64_t kDataBytes = std::uint64_t{1} << 30;
    WriteLongWave(scratch_.path() / "Data" / "long.wav", kDataBytes);
    // Named other than ".wav", the length query's load would hold the file in memory.
    WriteLongWave(scratch_.path() / "Data" / "long.bgm", kDataBytes);
    SetEntry(SoundKind::Bgm, 0, "long.wav", 100, 100, 0, false);
    // The library starts again in the child, whose address space is bounded: no thread of this
    // process is there to hold a lock the child would wait for.
    ZiDaz::ShutdownSoundSystem();
    const auto plays = [this] {
        if (ZiDaz::StartSoundSystem() != 0) return false;
        m().Play(SoundKind::Bgm, 0, 0, 0, 0);
        m().Update();
        const std::int32_t h = m().currentBgmHandle;
        const std::int64_t length = kDataBytes / 4 * 1000 / 44100;
        const bool played =
            h > 0 && ZiDaz::IsSoundPlaying(h) == 1 && ZiDaz::GetSoundLengthMs(h) == length;
        // A script asking the file's length has it measured from the file too.
        const bool measured = GetStringOperationServices().soundLengthMs("Data/long.bgm") == length;
        ZiDaz::ShutdownSoundSystem();
        return played && measured;
    };
    // Where no child's address space can be bounded, it plays in this process all the same.
    const auto verdict = velk_test::WithinMemoryCeiling(std::size_t{256} << 20, plays);
    EXPECT_TRUE(verdict ? *verdict : plays());
    ASSERT_EQ(ZiDaz::StartSoundSystem(), 0);
}

// The library's load threads, running for the test.
class RunningLoadThreads {
  public:
    RunningLoadThreads() {
        ZiDaz::InitASyncLoad(ZiDaz::QueryCurrentThreadId());
        started_ = ZiDaz::StartASyncLoadThreads(4) == 0;
    }
    ~RunningLoadThreads() {
        ZiDaz::StopASyncLoadThreads();
        ZiDaz::EndASyncLoad();
    }
    RunningLoadThreads(const RunningLoadThreads&) = delete;
    RunningLoadThreads& operator=(const RunningLoadThreads&) = delete;
    bool started() const { return started_; }

  private:
    bool started_ = false;
};

// A music load held running: the read hook notes each part it is asked for and, at the first,
// waits until the load is cancelled.
struct HeldMusicRead {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::vector<std::size_t> parts;
    static void Hook(std::size_t part, void (*waitUntilCancelled)()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            parts.push_back(part);
        }
        changed.notify_all();
        if (part == 0) waitUntilCancelled();
    }
    static void WaitForFirstPart() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [] { return !parts.empty(); });
    }
    // Music 0 started in a fresh manager with the hook set: its handle (0 when none was made),
    // its load under way and noted unless the handle is 0.
    static std::int32_t StartMusic() {
        parts.clear();
        SetMusicReadHook(&Hook);
        TheSystemState.currentBgm = -1;
        TheSoundManager = Game_SoundManager();
        TheSoundManager.PrepareLists();
        TheSoundManager.Play(SoundKind::Bgm, 0, 0, 0, 0);
        return TheSoundManager.currentBgmHandle;
    }
};

// The end of the game and a restart with music still being read on a load thread: the load stops
// before the next part of the file (whose reading would otherwise hold them up to the end of the
// file) and its sound is gone. Were the load not cancelled, the end would wait forever on it.
TEST_F(SoundManagerLibraryTest, EndAndRestartCancelAMusicLoadThatRuns) {
    WriteSound("theme.wav", "RIFF" + std::string(std::size_t{3} << 20, '\0'));
    SetEntry(SoundKind::Bgm, 0, "theme.wav", 100, 100, 0, false);
    const struct {
        const char* name;
        void (*end)();
    } cases[] = {
        {"end of the game", [] { DeleteAllSoundsCancellingLoads(); }},
        {"restart", [] { RestartSoundManager(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningLoadThreads threads;
        ASSERT_TRUE(threads.started());
        const std::int32_t h = HeldMusicRead::StartMusic();
        ASSERT_GT(h, 0);
        EXPECT_TRUE(IsSoundLoading(h));
        HeldMusicRead::WaitForFirstPart();
        c.end();
        SetMusicReadHook(nullptr);
        EXPECT_EQ(HeldMusicRead::parts, std::vector<std::size_t>{0});
        EXPECT_EQ(ZiDaz::IsHandleLoading(h), -1);
        EXPECT_FALSE(IsSoundLoading(h));
    }
    TheSoundManager = Game_SoundManager();
}

// Music stopped or replaced while its file is read on a load thread: the load stops before the
// next part of the file and its sound is deleted, instead of reading the whole file and setting
// up its buffers for nothing (a script replacing music in a loop left thousands of such loads
// behind, gigabytes of them). Music loaded after it under the same handle loads in full.
TEST_F(SoundManagerLibraryTest, MusicDeletedWhileItLoadsStopsItsLoad) {
    WriteLongWave(scratch_.path() / "Data" / "theme.wav", std::uint64_t{3} << 20);
    SetEntry(SoundKind::Bgm, 0, "theme.wav", 100, 100, 0, false);
    RunningLoadThreads threads;
    ASSERT_TRUE(threads.started());
    const std::int32_t h = HeldMusicRead::StartMusic();
    ASSERT_GT(h, 0);
    HeldMusicRead::WaitForFirstPart();
    // Stopped without a fade: a sound of the list is deleted at once.
    TheSoundManager.Play(SoundKind::Bgm, -1, 0, 0, -1);
    ZiDaz::WaitHandleASyncLoad(h);
    SetMusicReadHook(nullptr);
    EXPECT_EQ(HeldMusicRead::parts, std::vector<std::size_t>{0});
    TheSoundManager.Update();
    EXPECT_FALSE(IsSoundLoading(h));
    EXPECT_EQ(ZiDaz::IsHandleLoading(h), -1);

    // Played again, it loads whole and plays.
    TheSoundManager.Play(SoundKind::Bgm, 0, 0, 0, 0);
    const std::int32_t again = TheSoundManager.currentBgmHandle;
    ASSERT_GT(again, 0);
    ZiDaz::WaitHandleASyncLoad(again);
    TheSoundManager.Update();
    EXPECT_FALSE(IsSoundLoading(again));
    EXPECT_EQ(ZiDaz::IsHandleLoading(again), 0);
    TheSoundManager = Game_SoundManager();
}

// Music whose file carries its loop where the tag scan does not look (here a sampler chunk after
// the data) plays that loop, intro and all: only a loop field of the entry replaces it, and a later
// play without one takes that back to the top. The loop point had been set to the top whenever
// the scan found no tag, so the music jumped back to its start at the loop's end.
TEST_F(SoundManagerLibraryTest, MusicKeepsTheLoopItsFileCarries) {
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t rate = 22050;
    const std::string fmt =
        "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    const std::string data = "data" + u32(rate * 2) + std::string(rate * 2, '\0');
    // One loop record: from sample 1000 back at sample 6000.
    const std::string sampler = "smpl" + u32(60) + std::string(28, '\0') + u32(1) +
                                std::string(12, '\0') + u32(1000) + u32(6000) + u32(0) + u32(0);
    const std::string body = "WAVE" + fmt + data + sampler;
    WriteSound("theme.wav", "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body);
    auto loopOf = [](std::int32_t h) {
        ZiDaz::WaitHandleASyncLoad(h);
        const ZiDaz::SoundHandleData* d = ZiDaz::GetSoundHandleData(h);
        return d != nullptr && d->isStream && d->entries[0].loopCount == 255
                   ? std::pair<std::int64_t, std::int64_t>{d->entries[0].loopPoint,
                                                           d->entries[0].loopStart}
                   : std::pair<std::int64_t, std::int64_t>{-1, -1};
    };
    for (const SoundKind kind : {SoundKind::Bgm, SoundKind::Bgs}) {
        SCOPED_TRACE(kind == SoundKind::Bgm ? "BGM" : "BGS");
        const std::int32_t& current =
            kind == SoundKind::Bgm ? m().currentBgmHandle : m().currentBgsHandle;
        SetEntry(kind, 0, "theme.wav", 100, 100, 0, false);
        m().Play(kind, 0, 0, 0, 0);
        const std::int32_t h = current;
        ASSERT_GT(h, 0);
        Frames(1);
        EXPECT_EQ(loopOf(h), (std::pair<std::int64_t, std::int64_t>{1000, 6000}));
        // The entry's loop field (100 ms) replaces it; played again without one, the same sound
        // loops from the top.
        SetEntry(kind, 1, "theme.wav", 100, 100, 100, false);
        m().Play(kind, 1, 0, 0, 0);
        const std::int32_t other = current;
        EXPECT_EQ(loopOf(other), (std::pair<std::int64_t, std::int64_t>{2205, 6000}));
        // Stopped with a fade, the sound is still loaded when its entry plays again.
        m().Play(kind, -1, 30, 0, 0);
        SetEntry(kind, 1, "theme.wav", 100, 100, 0, false);
        m().Play(kind, 1, 0, 0, 0);
        EXPECT_EQ(current, other);
        EXPECT_EQ(loopOf(other), (std::pair<std::int64_t, std::int64_t>{0, 6000}));
        m().Play(kind, -1, 0, 0, 0);
        Frames(2);
    }
}

}  // namespace
}  // namespace sound_test
