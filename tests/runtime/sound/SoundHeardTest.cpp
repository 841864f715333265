// Every sound format a game may bring, played by the sound manager as music, ambience and effect
// over the real game library, and heard: the library's own mixer output is taken frame for frame
// (HeldSoundOutput.h) and the tone of the file, 440 Hz left and 660 Hz right, must come out of the
// right channel at its pitch and at the level a plain 16-bit WAVE of the same tone gives. A format
// the build cannot play must be refused: no sound is made of it, not even a silent one. The files
// are made at test time by ffmpeg; the table is docs/player-details.md's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Main/DxASyncLoad.h"
#include "Main/DxHandle.h"
#include "Main/DxMemory.h"
#include "Main/DxSound.h"
#include "Main/DxSoundConvert.h"
#include "Main/DxThread.h"
#include "Main/Windows/DxWindow.h"
#include "tests/Source/Library/Main/Windows/MediaFoundationFixtures.h"
#include "tests/runtime/sound/HeldSoundOutput.h"
#include "tests/runtime/sound/SoundTestSupport.h"

#ifdef _WIN32
// The system's COM start (its headers would clash with the platform types).
extern "C" __declspec(dllimport) long __stdcall CoInitializeEx(void* reserved, unsigned long model);
extern "C" __declspec(dllimport) void __stdcall CoUninitialize();
#endif

namespace sound_test {
namespace {

namespace mftest = ZiDaz::mftest;

enum class Heard { Plays, Refused };

struct FormatCase {
    const char* name;
    const char* file;
    const char* encode;  // ffmpeg's output options
    Heard onLinux;
    Heard onWindows;
};

// The formats of the table in docs/player-details.md, with what each build does with them.
const FormatCase kFormats[] = {
    {"WAVE 16-bit", "pcm16.wav", "-c:a pcm_s16le", Heard::Plays, Heard::Plays},
    {"WAVE 8-bit", "pcm8.wav", "-c:a pcm_u8", Heard::Plays, Heard::Plays},
    {"WAVE 24-bit (extensible)", "pcm24.wav", "-c:a pcm_s24le", Heard::Plays, Heard::Plays},
    {"WAVE 32-bit (extensible)", "pcm32.wav", "-c:a pcm_s32le", Heard::Plays, Heard::Plays},
    {"WAVE float (extensible)", "float.wav", "-c:a pcm_f32le", Heard::Plays, Heard::Plays},
    {"WAVE 64-bit float", "double.wav", "-c:a pcm_f64le", Heard::Plays, Heard::Plays},
    {"RF64", "rf64.wav", "-c:a pcm_s16le -rf64 always", Heard::Plays, Heard::Plays},
    {"WAVE MP3", "mp3.wav", "-c:a libmp3lame -f wav", Heard::Plays, Heard::Plays},
    {"WAVE u-law", "ulaw.wav", "-c:a pcm_mulaw", Heard::Plays, Heard::Plays},
    {"WAVE A-law", "alaw.wav", "-c:a pcm_alaw", Heard::Plays, Heard::Plays},
    {"WAVE MS ADPCM", "msadpcm.wav", "-c:a adpcm_ms", Heard::Plays, Heard::Plays},
    {"WAVE IMA ADPCM", "imaadpcm.wav", "-c:a adpcm_ima_wav", Heard::Plays, Heard::Plays},
    {"Ogg Vorbis", "tone.ogg", "-c:a libvorbis", Heard::Plays, Heard::Plays},
    {"Ogg Opus", "tone.opus", "-c:a libopus", Heard::Plays, Heard::Plays},
    {"MP3", "tone.mp3", "-c:a libmp3lame", Heard::Plays, Heard::Plays},
    {"AAC in M4A", "tone.m4a", "-c:a aac", Heard::Plays, Heard::Plays},
    {"AAC in MP4", "tone.mp4", "-c:a aac", Heard::Plays, Heard::Plays},
    {"WMA 1", "tone1.wma", "-c:a wmav1", Heard::Plays, Heard::Plays},
    {"WMA 2", "tone2.wma", "-c:a wmav2", Heard::Plays, Heard::Plays},
    {"FLAC", "tone.flac", "-c:a flac", Heard::Plays, Heard::Plays},
};

// One channel of a stretch of interleaved stereo: its pitch from the zero crossings (with a
// little hysteresis, so that a codec's noise about zero is not counted) and its RMS level.
struct Tone {
    double frequency = 0;
    double level = 0;
};

Tone Measure(const std::vector<std::int16_t>& stereo, int channel, std::size_t from,
             std::size_t frames) {
    constexpr int kHysteresis = 300;
    Tone t;
    int side = 0;
    int crossings = 0;
    double sum = 0;
    for (std::size_t i = from; i < from + frames; ++i) {
        const int v = stereo[2 * i + static_cast<std::size_t>(channel)];
        sum += static_cast<double>(v) * v;
        const int now = v > kHysteresis ? 1 : v < -kHysteresis ? -1 : side;
        if (side != 0 && now != side) ++crossings;
        side = now;
    }
    t.frequency = crossings / 2.0 * kHeldRate / static_cast<double>(frames);
    t.level = std::sqrt(sum / static_cast<double>(frames));
    return t;
}

class SoundHeardTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
        ResetSoundLibraryCalls();
#ifdef _WIN32
        comStarted_ = CoInitializeEx(nullptr, 2 /* COINIT_APARTMENTTHREADED */) >= 0;
#endif
        // No sound thread: the mixes below run the service steps themselves.
        processors_ = ZiDaz::SystemReport.logicalProcessorCount;
        ZiDaz::SystemReport.logicalProcessorCount = 1;
        // As the library starts: the platform's codecs (the audio compression manager) first.
        if (!ZiDaz::ArePlatformSoundDecodersStarted())
            decodersStarted_ = ZiDaz::StartPlatformSoundDecoders() == 0;
        held_ = std::make_unique<HeldSoundOutput>();
        ASSERT_EQ(ZiDaz::StartSoundSystem(), 0);
        ASSERT_EQ(ZiDaz::g_SoundSystem.softwareMixing, 1);
    }
    void TearDown() override {
        manager_.reset();
        if (ZiDaz::g_SoundSystem.initialised) ZiDaz::ShutdownSoundSystem();
        held_.reset();
        if (decodersStarted_) ZiDaz::EndPlatformSoundDecoders();
        if (processors_ != 0) ZiDaz::SystemReport.logicalProcessorCount = processors_;
#ifdef _WIN32
        if (comStarted_) CoUninitialize();
#endif
        SoundTest::TearDown();
    }

    // The test tone (440 Hz on the left, 660 Hz on the right, at 0.4 of full scale) of `seconds`,
    // encoded by ffmpeg with the options `encode`, written into the data folder as `file`; its
    // bytes, none when ffmpeg failed.
    std::vector<std::uint8_t> WriteTone(const std::string& file, const std::string& encode,
                                        int seconds = 1) {
        mftest::FixtureFolder folder;
        if (!mftest::Ffmpeg("-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):"
                            "s=44100:d=" +
                            std::to_string(seconds) + "\" " + encode + " " +
                            mftest::Quoted(folder / file))) {
            return {};
        }
        const auto bytes = mftest::ReadAll(folder / file);
        WriteSound(file, std::string(bytes.begin(), bytes.end()));
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    // Plays entry 0 of the kind from a manager of its own and returns what is heard over the
    // next 0.6 s (36 frames), or an empty capture when nothing was loaded.
    std::vector<std::int16_t> PlayAndHear(SoundKind kind, const std::string& file,
                                          int frames = 36) {
        manager_ = std::make_unique<Game_SoundManager>();
        manager_->PrepareLists();
        SetEntry(kind, 0, file, 100, 100, 0, false);
        // Nothing is taken for the music already playing.
        TheSystemState.currentBgm = TheSystemState.currentBgs = -1;
        m().Play(kind, 0, 0, 0, 0);
        std::vector<std::int16_t> heard;
        // As the game runs: the manager's update, then a sixtieth of a second of sound.
        for (int frame = 0; frame < frames; ++frame) {
            m().Update();
            if (Handle(kind, 0) <= 0) break;
            const std::vector<std::int16_t> part = HeldSoundOutput::Mix(kHeldRate / 60);
            heard.insert(heard.end(), part.begin(), part.end());
        }
        manager_.reset();
        ZiDaz::DeleteAllSounds();
        return heard;
    }

    std::unique_ptr<HeldSoundOutput> held_;
    int processors_ = 0;
    bool decodersStarted_ = false;
    [[maybe_unused]] bool comStarted_ = false;
};

TEST_F(SoundHeardTest, EveryFormatIsHeardAsMusicAmbienceAndEffectOrRefused) {
    const SoundKind kinds[] = {SoundKind::Bgm, SoundKind::Bgs, SoundKind::Se};
    const char* kindNames[] = {"BGM", "BGS", "SE"};
    // 0.1 s in (past any codec's start-up delay), 0.4 s long.
    const std::size_t from = kHeldRate / 10;
    const std::size_t frames = kHeldRate * 4 / 10;
    double referenceLevel[3] = {0, 0, 0};
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(WriteTone(f.file, f.encode).empty());
#ifdef _WIN32
        const Heard expected = f.onWindows;
#else
        const Heard expected = f.onLinux;
#endif
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(kindNames[k]);
            shell_test::ReportCapture::reports().clear();
            const std::vector<std::int16_t> heard = PlayAndHear(kinds[k], f.file);
            if (expected == Heard::Refused) {
                EXPECT_TRUE(heard.empty());
                continue;
            }
            ASSERT_FALSE(heard.empty())
                << "not loaded" << (Reports().empty() ? "" : ": " + Reports().back().first);
            const Tone left = Measure(heard, 0, from, frames);
            const Tone right = Measure(heard, 1, from, frames);
            EXPECT_NEAR(left.frequency, 440.0, 440.0 * 0.015);
            EXPECT_NEAR(right.frequency, 660.0, 660.0 * 0.015);
            if (referenceLevel[k] == 0) {
                // The first row, plain 16-bit PCM, sets the level the others are held to: the
                // tone's 0.4 of full scale after the kind's volume, well above silence.
                referenceLevel[k] = left.level;
                EXPECT_GT(left.level, 2000.0);
            }
            // Within 1 dB of the plain WAVE's level, either channel.
            EXPECT_NEAR(left.level / referenceLevel[k], 1.0, 0.12);
            EXPECT_NEAR(right.level / referenceLevel[k], 1.0, 0.12);
            EXPECT_TRUE(Reports().empty());
        }
    }
}

// An Ogg Vorbis file of two pieces joined one after another (a chained file), the second at half
// the first's rate and a higher tone: as music and as an effect, each piece is heard for its own
// half second at its own pitch. The second piece ended the sound (the music went back to the
// start) before.
TEST_F(SoundHeardTest, AChainedOggWhoseRateChangesIsHeardWholeAtEachPiecesPitch) {
    mftest::FixtureFolder folder;
    const auto piece = [&](const std::string& name, int rate, int left, int right, int serial) {
        const std::string tone = "\"aevalsrc=0.4*sin(2*PI*" + std::to_string(left) +
                                 "*t)|0.4*sin(2*PI*" + std::to_string(right) +
                                 "*t):s=" + std::to_string(rate) + ":d=0.5\"";
        EXPECT_TRUE(mftest::Ffmpeg("-f lavfi -i " + tone + " -c:a libvorbis -serial_offset " +
                                   std::to_string(serial) + " " + mftest::Quoted(folder / name)));
        return mftest::ReadAll(folder / name);
    };
    auto chained = piece("first.ogg", 44100, 440, 660, 1);
    const auto second = piece("second.ogg", 22050, 550, 770, 2);
    ASSERT_FALSE(chained.empty());
    ASSERT_FALSE(second.empty());
    chained.insert(chained.end(), second.begin(), second.end());
    WriteSound("chained.ogg", std::string(chained.begin(), chained.end()));
    for (const SoundKind kind : {SoundKind::Bgm, SoundKind::Se}) {
        SCOPED_TRACE(kind == SoundKind::Bgm ? "BGM" : "SE");
        // A second of frames: each piece's middle 0.3 s.
        const std::vector<std::int16_t> heard = PlayAndHear(kind, "chained.ogg", 60);
        ASSERT_GE(heard.size(), 2u * kHeldRate * 95 / 100);
        const std::size_t frames = kHeldRate * 3 / 10;
        EXPECT_NEAR(Measure(heard, 0, kHeldRate / 10, frames).frequency, 440.0, 440.0 * 0.015);
        EXPECT_NEAR(Measure(heard, 1, kHeldRate / 10, frames).frequency, 660.0, 660.0 * 0.015);
        const Tone left = Measure(heard, 0, kHeldRate * 6 / 10, frames);
        const Tone right = Measure(heard, 1, kHeldRate * 6 / 10, frames);
        EXPECT_NEAR(left.frequency, 550.0, 550.0 * 0.015);
        EXPECT_NEAR(right.frequency, 770.0, 770.0 * 0.015);
        EXPECT_GT(left.level, 2000.0);
    }
}

// An effect played twice, or three times, in one frame sounds that many times at once, as three
// voices of its sound start together: louder, not once. More plays in the frame add no voice (a
// fourth start takes the first voice again, from the top).
TEST_F(SoundHeardTest, AnEffectPlayedTwiceInAFrameSoundsTwiceAtOnce) {
    ASSERT_FALSE(WriteTone("hit.wav", "-c:a pcm_s16le").empty());
    double levels[5] = {};
    for (int plays = 1; plays <= 4; ++plays) {
        SCOPED_TRACE(plays);
        manager_ = std::make_unique<Game_SoundManager>();
        manager_->PrepareLists();
        SetEntry(SoundKind::Se, 0, "hit.wav", 50, 100, 0, false);
        for (int i = 0; i < plays; ++i) m().Play(SoundKind::Se, 0, 0, 0, 0);
        std::vector<std::int16_t> heard;
        for (int frame = 0; frame < 20; ++frame) {
            m().Update();
            const std::vector<std::int16_t> part = HeldSoundOutput::Mix(kHeldRate / 60);
            heard.insert(heard.end(), part.begin(), part.end());
        }
        levels[plays] = Measure(heard, 0, kHeldRate / 20, kHeldRate / 5).level;
        manager_.reset();
        ZiDaz::DeleteAllSounds();
    }
    ASSERT_GT(levels[1], 500.0);
    EXPECT_NEAR(levels[2] / levels[1], 2.0, 0.05);
    EXPECT_NEAR(levels[3] / levels[1], 3.0, 0.05);
    EXPECT_NEAR(levels[4] / levels[1], 3.0, 0.05);
}

// The library's load threads, started held: each waits at its first park until Release, so a
// load queued meanwhile has surely not run.
class HeldLoadThreads {
  public:
    HeldLoadThreads() {
        held_ = true;
        ZiDaz::SetASyncLoadParkHook(&Park);
        ZiDaz::InitASyncLoad(ZiDaz::QueryCurrentThreadId());
        started_ = ZiDaz::StartASyncLoadThreads(4) == 0;
    }
    ~HeldLoadThreads() {
        Release();
        ZiDaz::StopASyncLoadThreads();
        ZiDaz::EndASyncLoad();
        ZiDaz::SetASyncLoadParkHook(nullptr);
    }
    HeldLoadThreads(const HeldLoadThreads&) = delete;
    HeldLoadThreads& operator=(const HeldLoadThreads&) = delete;
    bool started() const { return started_; }
    static void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }

  private:
    static void Park(int, int) {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [] { return !held_; });
    }
    static inline std::mutex mutex_;
    static inline std::condition_variable released_;
    static inline bool held_ = false;
    bool started_ = false;
};

// Music of each format started while the load threads are held: the start returns with the
// sound still loading and the frames meanwhile are silent; once its load has ended the music is
// heard, at its pitch and level, from the next frame on (on Windows the codecs run on the load
// thread).
TEST_F(SoundHeardTest, MusicStartedBeforeItsLoadIsHeardOnceLoaded) {
    const FormatCase* formats[] = {&kFormats[0], &kFormats[11], &kFormats[13], &kFormats[14],
                                   &kFormats[17]};
    double referenceLevel = 0;
    for (const FormatCase* f : formats) {
        SCOPED_TRACE(f->name);
        ASSERT_FALSE(WriteTone(f->file, f->encode).empty());
        HeldLoadThreads threads;
        ASSERT_TRUE(threads.started());
        manager_ = std::make_unique<Game_SoundManager>();
        manager_->PrepareLists();
        SetEntry(SoundKind::Bgm, 0, f->file, 100, 100, 0, false);
        TheSystemState.currentBgm = -1;
        m().Play(SoundKind::Bgm, 0, 0, 0, 0);
        const std::int32_t h = Handle(SoundKind::Bgm, 0);
        ASSERT_GT(h, 0);
        EXPECT_EQ(ZiDaz::IsHandleLoading(h), 1);
        EXPECT_TRUE(IsSoundLoading(h));
        for (int frame = 0; frame < 5; ++frame) {
            m().Update();
            const std::vector<std::int16_t> part = HeldSoundOutput::Mix(kHeldRate / 60);
            EXPECT_TRUE(
                std::all_of(part.begin(), part.end(), [](std::int16_t v) { return v == 0; }));
        }
        EXPECT_EQ(ZiDaz::IsHandleLoading(h), 1);
        HeldLoadThreads::Release();
        ASSERT_EQ(ZiDaz::WaitHandleASyncLoad(h), 0);
        ASSERT_EQ(ZiDaz::IsHandleLoading(h), 0) << "the load failed";
        std::vector<std::int16_t> heard;
        for (int frame = 0; frame < 36; ++frame) {
            m().Update();
            const std::vector<std::int16_t> part = HeldSoundOutput::Mix(kHeldRate / 60);
            heard.insert(heard.end(), part.begin(), part.end());
        }
        EXPECT_FALSE(IsSoundLoading(h));
        const Tone left = Measure(heard, 0, kHeldRate / 10, kHeldRate * 4 / 10);
        const Tone right = Measure(heard, 1, kHeldRate / 10, kHeldRate * 4 / 10);
        EXPECT_NEAR(left.frequency, 440.0, 440.0 * 0.015);
        EXPECT_NEAR(right.frequency, 660.0, 660.0 * 0.015);
        // Every format at the first one's level, within 1 dB, and well above silence.
        if (referenceLevel == 0) referenceLevel = left.level;
        EXPECT_GT(left.level, 2000.0);
        EXPECT_NEAR(left.level / referenceLevel, 1.0, 0.12);
        EXPECT_TRUE(Reports().empty());
        manager_.reset();
        ZiDaz::DeleteAllSounds();
    }
}

// A sound load that the full load queue refuses fails at once: the queue has freed the job, the
// loader frees nothing more and keeps no sound.
TEST_F(SoundHeardTest, ALoadRefusedByAFullQueueFailsAndFreesItsJobOnce) {
    ASSERT_FALSE(WriteTone("tone.ogg", "-c:a libvorbis").empty());
    HeldLoadThreads threads;
    ASSERT_TRUE(threads.started());
    for (int i = 0; i < ZiDaz::kMaxASyncLoadJobs; ++i) {
        ASSERT_EQ(ZiDaz::QueueASyncLoadJob(ZiDaz::AllocateASyncLoadJob(0)), 0);
    }
    const int blocks = ZiDaz::GetTrackedMemoryCount();
    const int sounds = ZiDaz::HandleTypeTable[ZiDaz::DX_HANDLETYPE_SOUND].count;
    EXPECT_EQ(GetSoundLibraryCalls().loadFileInBackground("tone.ogg"), -1);
    EXPECT_EQ(ZiDaz::GetTrackedMemoryCount(), blocks);
    EXPECT_EQ(ZiDaz::HandleTypeTable[ZiDaz::DX_HANDLETYPE_SOUND].count, sounds);
    for (int i = 0; i < ZiDaz::kMaxASyncLoadJobs; ++i) {
        ASSERT_EQ(ZiDaz::DeleteASyncLoadJob(i, 0), 0);
    }
}

// A music file that turns out not to decode once its load has run on a load thread: the load
// deletes the sound, the manager forgets it, nothing is heard or reported, and the next music
// plays as ever.
TEST_F(SoundHeardTest, MusicThatFailsOnItsLoadThreadPlaysNothing) {
    ASSERT_FALSE(WriteTone("tone.ogg", "-c:a libvorbis").empty());
    WriteSound("noise.ogg", std::string(4096, '\x5A'));
    HeldLoadThreads threads;
    ASSERT_TRUE(threads.started());
    manager_ = std::make_unique<Game_SoundManager>();
    manager_->PrepareLists();
    SetEntry(SoundKind::Bgm, 0, "noise.ogg", 100, 100, 0, false);
    SetEntry(SoundKind::Bgm, 1, "tone.ogg", 100, 100, 0, false);
    TheSystemState.currentBgm = -1;
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    const std::int32_t h = Handle(SoundKind::Bgm, 0);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(IsSoundLoading(h));
    HeldLoadThreads::Release();
    EXPECT_EQ(ZiDaz::WaitHandleASyncLoad(h), -1);  // the failed load took its sound
    auto silent = [](const std::vector<std::int16_t>& part) {
        return std::all_of(part.begin(), part.end(), [](std::int16_t v) { return v == 0; });
    };
    for (int frame = 0; frame < 5; ++frame) {
        m().Update();
        EXPECT_TRUE(silent(HeldSoundOutput::Mix(kHeldRate / 60)));
    }
    EXPECT_FALSE(IsSoundLoading(h));
    EXPECT_EQ(m().currentBgmHandle, 0);
    EXPECT_EQ(Handle(SoundKind::Bgm, 0), 0);
    EXPECT_EQ(TheSystemState.currentBgm, 0);
    EXPECT_TRUE(Reports().empty());
    // The next music is heard.
    m().Play(SoundKind::Bgm, 1, 0, 0, 0);
    const std::int32_t next = Handle(SoundKind::Bgm, 1);
    ASSERT_GT(next, 0);
    if (ZiDaz::IsHandleLoading(next) == 1) {
        ASSERT_EQ(ZiDaz::WaitHandleASyncLoad(next), 0);
    }
    std::vector<std::int16_t> heard;
    for (int frame = 0; frame < 36; ++frame) {
        m().Update();
        const std::vector<std::int16_t> part = HeldSoundOutput::Mix(kHeldRate / 60);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    EXPECT_NEAR(Measure(heard, 0, kHeldRate / 10, kHeldRate * 4 / 10).frequency, 440.0, 6.6);
    manager_.reset();
    ZiDaz::DeleteAllSounds();
}

// A sound file longer than is held in memory (a WAVE of 100 s, past kSoundFileWholeBytes) is
// heard as music, ambience and effect all the same, at its pitch: each plays from the file as it
// is read.
TEST_F(SoundHeardTest, SoundFilesLongerThanAreHeldAreHeardFromTheirFile) {
    ASSERT_GT(WriteTone("long.wav", "-c:a pcm_s16le", 100).size(), kSoundFileWholeBytes);
    for (const SoundKind kind : {SoundKind::Bgm, SoundKind::Bgs, SoundKind::Se}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const std::vector<std::int16_t> heard = PlayAndHear(kind, "long.wav");
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(Measure(heard, 0, kHeldRate / 10, kHeldRate * 4 / 10).frequency, 440.0, 6.6);
        EXPECT_NEAR(Measure(heard, 1, kHeldRate / 10, kHeldRate * 4 / 10).frequency, 660.0, 9.9);
        EXPECT_GT(Measure(heard, 0, kHeldRate / 10, kHeldRate * 4 / 10).level, 2000.0);
    }
    EXPECT_TRUE(Reports().empty());
}

// An MP3 WAVE whose data holds no frames (ffmpeg's, its data overwritten with silence or with sync
// bytes of refused headers) plays nothing in any use, on either build: no codec is handed a format
// it cannot count by, and the player goes on, the next sound heard as ever.
TEST_F(SoundHeardTest, Mp3WaveWithoutFramesPlaysNothingAndThePlayerGoesOn) {
    const std::vector<std::uint8_t> file = WriteTone("mp3.wav", "-c:a libmp3lame -f wav");
    ASSERT_FALSE(file.empty());
    std::size_t data = 12;
    while (data + 8 <= file.size() && std::memcmp(&file[data], "data", 4) != 0)
        data += 8 + (file[data + 4] | file[data + 5] << 8 | file[data + 6] << 16);
    ASSERT_LT(data + 8, file.size());
    const SoundKind kinds[] = {SoundKind::Bgm, SoundKind::Bgs, SoundKind::Se};
    for (const int fill : {0x00, 0xFF}) {
        SCOPED_TRACE(fill);
        std::string damaged(file.begin(), file.end());
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(data + 8), damaged.end(),
                  static_cast<char>(fill));
        WriteSound("damaged.wav", damaged);
        for (const SoundKind kind : kinds) EXPECT_TRUE(PlayAndHear(kind, "damaged.wav").empty());
    }
    for (const SoundKind kind : kinds) {
        const std::vector<std::int16_t> heard = PlayAndHear(kind, "mp3.wav");
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(Measure(heard, 0, kHeldRate / 10, kHeldRate * 4 / 10).frequency, 440.0, 6.6);
    }
}

// Random bytes under the name of a sound format are no sound: as music, ambience and effect they
// play nothing (no converter of either build takes them; the system's MP3 decoder, handed them as
// MP3, made full-scale noise of them), the player shows no message, as for any file it cannot
// decode, and the next sound is heard as ever.
TEST_F(SoundHeardTest, RandomBytesUnderASoundsNamePlayNothing) {
    ASSERT_FALSE(WriteTone("tone.ogg", "-c:a libvorbis").empty());
    std::mt19937 random(116);
    std::string noise(400000, '\0');
    for (char& b : noise) b = static_cast<char>(random());
    const SoundKind kinds[] = {SoundKind::Bgm, SoundKind::Bgs, SoundKind::Se};
    for (const char* name : {"noise.ogg", "noise.m4a", "noise.mp3", "noise.wma"}) {
        SCOPED_TRACE(name);
        WriteSound(name, noise);
        for (const SoundKind kind : kinds) {
            shell_test::ReportCapture::reports().clear();
            const std::vector<std::int16_t> heard = PlayAndHear(kind, name);
            EXPECT_EQ(std::count(heard.begin(), heard.end(), 0),
                      static_cast<std::ptrdiff_t>(heard.size()))
                << "heard, peak "
                << (heard.empty() ? 0 : *std::max_element(heard.begin(), heard.end()));
            EXPECT_TRUE(Reports().empty());
        }
    }
    for (const SoundKind kind : kinds) {
        const std::vector<std::int16_t> heard = PlayAndHear(kind, "tone.ogg");
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(Measure(heard, 0, kHeldRate / 10, kHeldRate * 4 / 10).frequency, 440.0, 6.6);
    }
}

// Music shorter than the stream's first fill (three quarters of a second), played from a start
// position, is heard from there: each frame's left sample over its right one tells its place in
// the file. It was heard from the top, its first fill at load having reached its end.
TEST_F(SoundHeardTest, ShortMusicPlayedFromAPositionIsHeardFromThere) {
    constexpr std::uint32_t kFrames = 22050;  // half a second, stereo 16-bit at 44,100 Hz
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::string data;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        data += u16(static_cast<std::uint16_t>(i));  // left: the frame's place
        data += u16(30000);                          // right: the scale
    }
    const std::string fmt =
        "fmt " + u32(16) + u16(1) + u16(2) + u32(44100) + u32(44100 * 4) + u16(4) + u16(16);
    const std::string body = "WAVE" + fmt + "data" + u32(kFrames * 4) + data;
    WriteSound("short.wav", "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body);
    for (const SoundKind kind : {SoundKind::Bgm, SoundKind::Bgs}) {
        SCOPED_TRACE(kind == SoundKind::Bgm ? "BGM" : "BGS");
        manager_ = std::make_unique<Game_SoundManager>();
        manager_->PrepareLists();
        SetEntry(kind, 0, "short.wav", 100, 100, 0, false);
        TheSystemState.currentBgm = TheSystemState.currentBgs = -1;
        m().Play(kind, 0, 0, 300, 0);  // from 300 ms: frame 13,230
        std::vector<std::int16_t> heard;
        for (int frame = 0; frame < 6; ++frame) {
            m().Update();
            const std::vector<std::int16_t> part = HeldSoundOutput::Mix(kHeldRate / 60);
            heard.insert(heard.end(), part.begin(), part.end());
        }
        std::size_t first = 0;
        while (first + 1 < heard.size() && heard[first + 1] == 0) first += 2;
        ASSERT_LT(first + 1, heard.size()) << "nothing heard";
        // Both samples pass the same level, whose rounding moves the ratio by a step or so.
        const double place = heard[first] * 30000.0 / heard[first + 1];
        EXPECT_NEAR(place, 13230.0 + first / 2, 2.0);
        manager_.reset();
        ZiDaz::DeleteAllSounds();
    }
}

// A level that stays put, on one side only, as a WAVE image of 16-bit stereo at 44,100 Hz: every
// sample of a mix then shows the volume the sound was given for that sixtieth of a second.
std::string SteadyWave(int seconds, bool left) {
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t frames = 44100u * static_cast<std::uint32_t>(seconds);
    std::string data;
    for (std::uint32_t i = 0; i < frames; ++i)
        data += left ? u16(16000) + u16(0) : u16(0) + u16(16000);
    const std::string fmt =
        "fmt " + u32(16) + u16(1) + u16(2) + u32(44100) + u32(44100 * 4) + u16(4) + u16(16);
    const std::string body = "WAVE" + fmt + "data" + u32(frames * 4) + data;
    return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

// Music changed, stopped and glided as a game does it, heard a sixtieth of a second at a time: a
// cross-fade lowers the old music as the new one rises, a stop with a fade cut short by a new
// music played by file name silences the old one at once, and that file played again glides to its
// new volume. Each frame's level is the sound's volume percent through the
// game data's curve: level trunc(p x 2.5) of 255, heard as (level / 255)^2.5.
TEST_F(SoundHeardTest, MusicCrossFadesStopsAndGlidesAtTheLevelsOfEachFrame) {
    WriteSound("left.wav", SteadyWave(4, true));
    WriteSound("right.wav", SteadyWave(4, false));
    SetEntry(SoundKind::Bgm, 0, "left.wav", 100, 100, 0, false);
    SetEntry(SoundKind::Bgm, 1, "right.wav", 100, 100, 0, false);
    TheSystemState.currentBgm = TheSystemState.currentBgs = -1;
    auto heardAt = [](int percent) {
        return 16000.0 * std::pow(static_cast<int>(percent * 2.5) / 255.0, 2.5);
    };
    struct Frame {
        double left, right;
    };
    auto frame = [&] {
        m().Update();
        const std::vector<std::int16_t> part = HeldSoundOutput::Mix(kHeldRate / 60);
        // Every sample of the frame is at one level: its first and last agree.
        EXPECT_EQ(part[0], part[part.size() - 2]);
        EXPECT_EQ(part[1], part[part.size() - 1]);
        return Frame{static_cast<double>(part[0]), static_cast<double>(part[1])};
    };
    auto expectFrame = [&](const Frame& f, int left, int right, const char* what, int k) {
        SCOPED_TRACE(std::string(what) + ", frame " + std::to_string(k));
        EXPECT_NEAR(f.left, heardAt(left), 2 + heardAt(left) * 0.002);
        EXPECT_NEAR(f.right, heardAt(right), 2 + heardAt(right) * 0.002);
    };
    m().Play(SoundKind::Bgm, 0, 0, 0, 0);
    frame();  // a fade of 0 rises within its frame
    for (int k = 0; k < 3; ++k) expectFrame(frame(), 100, 0, "first music", k);

    // Cross-fade of 30: 31 sixtieths, the old music at L / 31, the new one at (31 - L) / 31.
    m().Play(SoundKind::Bgm, 1, 30, 0, 0);
    for (int k = 0; k <= 33; ++k) {
        const int left = k > 31 ? 0 : static_cast<int>((31 - k) / 31.0 * 100);
        const int right = k > 31 ? 100 : static_cast<int>(k / 31.0 * 100);
        expectFrame(frame(), left, right, "cross-fade", k);
    }

    // A stop with a fade of 60, cut after 20 frames by the first music played again at once.
    m().Play(SoundKind::Bgm, -1, 60, 0, 0);
    for (int k = 0; k < 20; ++k) {
        expectFrame(frame(), 0, static_cast<int>((61 - k) / 61.0 * 100), "fade-out", k);
    }
    const std::int32_t slot = m().PlayFile(SoundKind::Bgm, 0, 0, 100, 100, 0, "left.wav");
    ASSERT_GE(slot, 0);
    m().Play(SoundKind::Bgm, slot, 0, 0, 0);
    expectFrame(frame(), 0, 0, "cut", 0);
    for (int k = 1; k < 4; ++k) expectFrame(frame(), 100, 0, "cut", k);

    // The same file by name at half its volume: a glide of 10 from 100 to 50.
    EXPECT_EQ(m().PlayFile(SoundKind::Bgm, 10, 0, 50, 100, 0, "left.wav"), -10);
    for (int k = 0; k <= 12; ++k) {
        const int l = k > 11 ? 0 : 11 - k;
        const int percent = static_cast<int>((11 - l) / 11.0 * 50) + l * 100 / 11;
        expectFrame(frame(), percent, 0, "glide", k);
    }
}

}  // namespace
}  // namespace sound_test
