// The sound module's outputs over Wine's own: which output starts for each switch setting and for
// each component that Wine lacks, that a sound played through it runs to its end, and that the
// failing outputs fall through to the next one with their log lines. A component is made absent
// as a system without it would be: Wine's loader told not to load its DLL, no sound device for
// ALSA, or the device enumerator's class refused. Each case runs in a process of its own, since
// the loader reads its overrides when the process starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Main/DxSound.h"
#include "Main/Windows/DxSoundWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/HostPrograms.h"
#include "Source/Library/Main/LogCapture.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

enum class Output { None, Wasapi, XAudio28, XAudio27, DirectSound };

// 16-bit stereo PCM at 44,100 Hz, the format the outputs' sounds are played in.
SoundFormat Pcm16Stereo44100() {
    SoundFormat f{};
    f.formatTag = kSoundFormatPcm;
    f.channels = 2;
    f.samplesPerSec = 44100;
    f.bitsPerSample = 16;
    f.blockAlign = 4;
    f.avgBytesPerSec = 4 * 44100;
    return f;
}

struct OutputCase {
    const char* name;
    std::vector<int> switches;    // UseXAudio2Output calls before the start, in order
    const char* absentDlls;       // DLLs Wine's loader must not load, for WINEDLLOVERRIDES
    bool refuseDeviceEnumerator;  // the WASAPI device enumerator's class refused
    bool noSoundDevice;           // ALSA without a default device
    Output expected;
    std::vector<const char*> logInOrder;
};

const std::vector<OutputCase>& Cases() {
    // clang-format off
    static const std::vector<OutputCase> cases = {
        {"WASAPI when no switch is set", {}, "", false, false, Output::Wasapi,
         {"WASAPI の初期化を行います", "データ形式         : 浮動小数点型",
          "WASAPI の初期化は正常に終了しました"}},
        {"XAudio2 2.8 when switched on", {1}, "", false, false, Output::XAudio28,
         {"XAudio2 の初期化を行います", "XAudio2_8.dll を使用します", "成功 Ver2.8",
          "XAudio2 の初期化は正常に終了しました"}},
        {"XAudio2 2.7 through COM without XAudio2_8.dll", {1}, "xaudio2_8", false, false,
         Output::XAudio27,
         {"XAudio2 インターフェースの取得を行います", "成功 Ver2.7",
          "X3DAudio.DLL の読み込み中... 成功", "XAudio2 の初期化は正常に終了しました"}},
        {"DirectSound when XAudio2 2.7 has no X3DAudio", {1}, "xaudio2_8,x3daudio1_7", false,
         false, Output::DirectSound,
         {"成功 Ver2.7", "失敗、X3DAudio、XAudio2は使用しません", "DirectSound の初期化を行います",
          "DirectSound の初期化は正常に終了しました"}},
        {"DirectSound without any XAudio2", {1}, "xaudio2_8,xaudio2_7", false, false,
         Output::DirectSound,
         {"XAudio2インターフェースの取得に失敗しました", "DirectSound の初期化を行います",
          "DirectSound デバイスを列挙します", "DirectSound の初期化は正常に終了しました"}},
        {"DirectSound when XAudio2 is switched on and off again", {1, 0}, "", false, false,
         Output::DirectSound,
         {"DirectSound の初期化を行います", "DirectSound の初期化は正常に終了しました"}},
        {"DirectSound when WASAPI cannot start", {}, "", true, false, Output::DirectSound,
         {"WASAPI の初期化を行います", "IMMDeviceEnumerator の取得に失敗しました",
          "DirectSound の初期化は正常に終了しました"}},
        {"no output without a sound device", {}, "", false, true, Output::None,
         {"WASAPI の初期化を行います", "IMMDevice の取得に失敗しました",
          "DirectSound の初期化を行います", "引き続きインターフェースの初期化処理...  初期化に失敗しました"}},
        // As the player starts: XAudio2 switched on. Without a device its mastering voice cannot
        // be made (Wine's engine faulted making one), so the start falls through to DirectSound,
        // which finds none either: the game runs without sound.
        {"no output when XAudio2 2.8 is switched on without a sound device", {1}, "", false, true,
         Output::None,
         {"XAudio2 の初期化を行います", "成功 Ver2.8", "XAudio2MasteringVoiceの作成に失敗しました",
          "DirectSound の初期化を行います", "引き続きインターフェースの初期化処理...  初期化に失敗しました"}},
        {"no output when XAudio2 2.7 is switched on without a sound device", {1}, "xaudio2_8", false,
         true, Output::None,
         {"XAudio2 の初期化を行います", "成功 Ver2.7", "X3DAudio.DLL の読み込み中... 成功",
          "XAudio2MasteringVoiceの作成に失敗しました", "DirectSound の初期化を行います",
          "引き続きインターフェースの初期化処理...  初期化に失敗しました"}},
    };
    // clang-format on
    return cases;
}

constexpr char kCaseVariable[] = "VELK_SOUND_OUTPUT_CASE";

HRESULT (*g_realCoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, void**) = nullptr;

HRESULT RefuseDeviceEnumerator(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid,
                               void** object) {
    if (std::memcmp(&classId, &CLSID_MMDeviceEnumerator, sizeof(CLSID)) == 0) {
        if (object) *object = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    return g_realCoCreateInstance(classId, outer, context, iid, object);
}

// The case given by the parent (below), in this process.
class WineSoundOutputCase : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        const char* index = std::getenv(kCaseVariable);
        if (index == nullptr) GTEST_SKIP() << "run by WineSoundOutputs.EachCaseInAProcessOfItsOwn";
        case_ = &Cases().at(static_cast<std::size_t>(std::atoi(index)));
        EnsureSystemApiTable();
        ASSERT_NE(SystemApi.CoInitializeEx, nullptr);
        SystemApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The pump's sound steps run in the waits below, on this thread.
        SystemReport.logicalProcessorCount = 1;
    }
    void TearDown() override {
        if (buffer_.setUp) ReleaseSoundBuffer(&buffer_);
        if (g_SoundSystem.initialised) ShutdownSoundSystem();
        if (g_realCoCreateInstance) SystemApi.CoCreateInstance = g_realCoCreateInstance;
        LogCaptureTest::TearDown();
    }
    void ExpectLoggedInOrder() const {
        const std::string log = LogBytes();
        std::size_t at = 0;
        for (const char* text : case_->logInOrder) {
            const std::size_t found = log.find(text, at);
            EXPECT_NE(found, std::string::npos) << "not logged in order: " << text << "\n" << log;
            if (found != std::string::npos) at = found;
        }
    }
    // Waits, running the pump's sound steps, until `done` holds; false when it never did within
    // a bound far above what any machine needs.
    template <typename Done>
    bool Await(Done done) {
        for (int i = 0; i < 60000; ++i) {
            if (done()) return true;
            RunPumpSoundService();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    const OutputCase* case_ = nullptr;
    SoundBuffer buffer_{};
};

TEST_F(WineSoundOutputCase, Run) {
    if (case_->refuseDeviceEnumerator) {
        g_realCoCreateInstance = SystemApi.CoCreateInstance;
        SystemApi.CoCreateInstance = &RefuseDeviceEnumerator;
    }
    for (int on : case_->switches) ASSERT_EQ(UseXAudio2Output(on), 0);
    const int started = StartSoundSystem();
    ExpectLoggedInOrder();
    if (case_->expected == Output::None) {
        EXPECT_EQ(started, -1);
        EXPECT_EQ(IsSoundOutputUp(), 0);
        EXPECT_EQ(g_SoundSystem.initialised, 0);
        return;
    }
    ASSERT_EQ(started, 0);
    const bool xaudio2 = case_->expected == Output::XAudio28 || case_->expected == Output::XAudio27;
    EXPECT_EQ(g_SoundSystem.softwareMixing, case_->expected == Output::Wasapi ? 1 : 0);
    EXPECT_EQ(g_SoundSystem.xaudio2Runs, xaudio2 ? 1 : 0);
    EXPECT_EQ(g_SoundOutput.useXAudio2, xaudio2 ? 1 : 0);
    EXPECT_EQ(g_SoundOutput.xaudio2Module != nullptr, case_->expected == Output::XAudio28);
    EXPECT_EQ(g_SoundOutput.x3dAudioModule != nullptr, case_->expected == Output::XAudio27);
    EXPECT_EQ(g_SoundOutput.primaryBuffer != nullptr, case_->expected == Output::DirectSound);

    // A tenth of a second of a ramp that is never silent, 16-bit stereo at 44,100 Hz.
    constexpr int kFrames = 4410;
    const SoundFormat f = Pcm16Stereo44100();
    ASSERT_EQ(SetUpSoundBuffer(&buffer_, kFrames * 4, &f, nullptr, 0), 0);
    void* first = nullptr;
    void* second = nullptr;
    std::int32_t firstLength = 0;
    std::int32_t secondLength = 0;
    ASSERT_EQ(
        LockSoundBuffer(&buffer_, 0, kFrames * 4, &first, &firstLength, &second, &secondLength), 0);
    ASSERT_EQ(firstLength, kFrames * 4);
    auto* samples = static_cast<std::int16_t*>(first);
    for (int i = 0; i < 2 * kFrames; ++i) samples[i] = static_cast<std::int16_t>(100 + i);
    ASSERT_EQ(UnlockSoundBuffer(&buffer_, first, firstLength, second, secondLength), 0);
    const std::uint64_t mixedBefore = g_SoundSystem.totalMixedFrames;

    if (case_->expected == Output::DirectSound) {
        // The device's play cursor moves through the looping buffer.
        ASSERT_EQ(PlaySoundBuffer(&buffer_, 1), 0);
        std::int32_t play = 0;
        std::int32_t write = 0;
        EXPECT_TRUE(Await([&] {
            return GetSoundBufferPosition(&buffer_, &play, &write) == 0 && play > 0;
        })) << "the play cursor never moved";
        EXPECT_EQ(IsSoundBufferPlaying(&buffer_), 1);
        EXPECT_EQ(StopSoundBuffer(&buffer_, 0), 0);
        EXPECT_EQ(IsSoundBufferPlaying(&buffer_), 0);
        return;
    }
    // Played once, the sound is taken to its last frame and stops on its own: by the library's
    // mixer into the WASAPI device, or by the XAudio2 voice asking for its pieces.
    ASSERT_EQ(PlaySoundBuffer(&buffer_, 0), 0);
    EXPECT_TRUE(Await([&] { return IsSoundBufferPlaying(&buffer_) == 0; }))
        << "the sound never ended";
    EXPECT_EQ(buffer_.mixPosition, kFrames);
    if (case_->expected == Output::Wasapi) {
        // The mixer made the sound's frames at the device's rate, and the device's clock ran on
        // past them.
        const std::uint64_t rate = g_SoundSystem.mixFormat.samplesPerSec;
        ASSERT_GT(rate, 0u);
        const std::uint64_t soundFrames = kFrames * rate / 44100 - 1;
        EXPECT_GE(g_SoundSystem.totalMixedFrames, mixedBefore + soundFrames);
        std::uint64_t position = 0;
        std::uint64_t frequency = 0;
        EXPECT_TRUE(Await([&] {
            return ReadOutputClock(&position, &frequency) == 0 && frequency != 0 &&
                   position * rate / frequency >= mixedBefore + soundFrames;
        })) << "the device's clock stood at "
            << position << " of " << frequency;
    }
}

// The parent: every case in a child process of this program, started through the host's shell so
// that the child's Wine loader and ALSA take the case's settings, each expected to pass.
TEST(WineSoundOutputs, EachCaseInAProcessOfItsOwn) {
    if (std::getenv(kCaseVariable) != nullptr) GTEST_SKIP() << "a child of this test";
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    const std::string self = velk_test::HostPathOfThisProgram();
    ASSERT_FALSE(self.empty());
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        const OutputCase& c = Cases()[i];
        SCOPED_TRACE(c.name);
        std::string dlls = overrides ? overrides : "";
        if (*c.absentDlls) dlls += std::string(dlls.empty() ? "" : ";") + c.absentDlls + "=d";
        // The child runs its one case whatever shard of the tests this is.
        std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " +
                              std::string(kCaseVariable) + "=" + std::to_string(i) +
                              " WINEDLLOVERRIDES='" + dlls + "'";
        // ALSA's own configuration alone: a machine without a sound card has no default device.
        if (c.noSoundDevice) command += " ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf";
        command +=
            " wine '" + self + "' --gtest_filter=WineSoundOutputCase.Run 2>&1; echo \"exit $?\"";
        const std::vector<std::uint8_t> out = velk_test::HostOutput(command);
        const std::string text(out.begin(), out.end());
        EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
        EXPECT_NE(text.find("exit 0"), std::string::npos) << text;
    }
}

// ---- The sound heard through XAudio2 and through the library's own mixer
// ---------------------------

// The Windows player plays every sound through XAudio2. A child process plays a mono buffer there
// (or through the library's mixer into WASAPI, for comparison) with ALSA's default device written
// into a WAVE file (ALSA's "file" plugin over its null device), and the parent reads what reached
// the device: a mono buffer is heard on both sides from its stereo copy, 8-bit and 24-bit data at
// the level of the tone it holds, and a pan quietens the side away from it.
constexpr char kHeardVariable[] = "VELK_XAUDIO2_HEARD";
constexpr int kHeardRate = 44100;
constexpr int kHeardFrames = kHeardRate / 2;

struct HeardCase {
    int bits;
    std::int32_t pan;
    int xaudio2;
    int tempo;  // percent of the file's rate
    // Hundredths of a decibel on every channel, and DirectSound's own buffers in place of the
    // library's mixer (xaudio2 0): XAudio2 switched on and off again.
    std::int32_t volume = 0;
    bool directSound = false;
    // The data written through a lock from the middle of the buffer over its whole length, which
    // wraps: the second half first, then the first half from the buffer's start.
    bool wrapLock = false;
};
// A depth of 12 is a WAVE image of 12-bit samples in 16-bit containers, loaded and played as a
// sound.
// A tempo of 500% asks 220,500 Hz, past the rate an XAudio2 voice is first made for (200,000 Hz).
// DirectSound's buffers take a mono buffer, its volume and pan combined into one volume and one
// pan, and its rate, as the device plays them.
constexpr HeardCase kHeardCases[] = {{8, 2000, 1, 100},
                                     {16, -2000, 1, 100},
                                     {24, 2000, 1, 100},
                                     {16, 2000, 0, 100},
                                     {16, 2000, 1, 300},
                                     {16, 2000, 0, 300},
                                     {12, 2000, 1, 100},
                                     {12, -2000, 0, 100},
                                     {16, 2000, 1, 500},
                                     {16, 2000, 1, 100, -2000, false, true},
                                     {16, 2000, 0, 100, 0, true, true},
                                     {16, -2000, 0, 100, -2000, true, true},
                                     {8, 2000, 0, 100, 0, true, false},
                                     {16, 2000, 0, 300, 0, true, false}};

// A 441 Hz tone (100 frames a period) at 3/4 of full scale.
double HeardTone(int frame) {
    return 0.75 * std::sin(2 * 3.14159265358979 * (frame % 100) / 100.0);
}

// Runs the pump's sound steps until `done` holds: the event itself, however long a loaded machine
// takes to reach it (the test's own time limit stands over a sound that never ends).
template <typename Done>
void PumpUntil(Done done) {
    while (!done()) {
        RunPumpSoundService();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Plays a second of silence through the output and waits for its end. Every frame played before
// it has then been pushed through the output's buffers, which hold far less than a second, to the
// device: a process that ends at once loses what those buffers still hold, more of it the later a
// loaded machine runs the device's thread.
void FlushOutputWithSilence() {
    SoundFormat f{};
    f.formatTag = kSoundFormatPcm;
    f.channels = 1;
    f.samplesPerSec = kHeardRate;
    f.bitsPerSample = 16;
    f.blockAlign = 2;
    f.avgBytesPerSec = 2 * kHeardRate;
    SoundBuffer silence{};
    ASSERT_EQ(SetUpSoundBuffer(&silence, kHeardRate * 2, &f, nullptr, 0), 0);
    void* first = nullptr;
    void* second = nullptr;
    std::int32_t firstLength = 0;
    std::int32_t secondLength = 0;
    ASSERT_EQ(
        LockSoundBuffer(&silence, 0, kHeardRate * 2, &first, &firstLength, &second, &secondLength),
        0);
    std::memset(first, 0, static_cast<std::size_t>(firstLength));
    ASSERT_EQ(UnlockSoundBuffer(&silence, first, firstLength, second, secondLength), 0);
    ASSERT_EQ(PlaySoundBuffer(&silence, 0), 0);
    PumpUntil([&] { return IsSoundBufferPlaying(&silence) == 0; });
    ReleaseSoundBuffer(&silence);
}

TEST(XAudio2SoundCapture, PlayMonoBuffers) {
    const char* index = std::getenv(kHeardVariable);
    if (index == nullptr) GTEST_SKIP() << "run by XAudio2Sound.MonoBuffersAreHeardWithTheirPan";
    const HeardCase& c = kHeardCases[std::atoi(index)];
    EnsureSystemApiTable();
    SystemApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SystemReport.logicalProcessorCount = 1;
    ASSERT_EQ(UseXAudio2Output(c.xaudio2 || c.directSound), 0);
    if (c.directSound) {
        ASSERT_EQ(UseXAudio2Output(0), 0);
    }
    ASSERT_EQ(StartSoundSystem(), 0);
    ASSERT_EQ(g_SoundSystem.xaudio2Runs, c.xaudio2);
    ASSERT_EQ(g_SoundOutput.primaryBuffer != nullptr, c.directSound);
    if (c.bits == 12) {
        std::vector<std::uint8_t> wave;
        auto put = [&](std::uint32_t v, int bytes) {
            for (int k = 0; k < bytes; ++k) wave.push_back(static_cast<std::uint8_t>(v >> 8 * k));
        };
        const std::uint32_t data = kHeardFrames * 2;
        wave = {'R', 'I', 'F', 'F'};
        put(4 + 26 + 8 + data, 4);
        for (char ch : std::string("WAVEfmt ")) wave.push_back(static_cast<std::uint8_t>(ch));
        put(18, 4);
        put(1, 2);  // PCM, mono, the rate, its bytes a second, 2 bytes a frame, 12 bits, no extra
        put(1, 2);
        put(kHeardRate, 4);
        put(kHeardRate * 2, 4);
        put(2, 2);
        put(12, 2);
        put(0, 2);
        for (char ch : std::string("data")) wave.push_back(static_cast<std::uint8_t>(ch));
        put(data, 4);
        for (int i = 0; i < kHeardFrames; ++i) {
            put(static_cast<std::uint16_t>(std::lround(2047 * HeardTone(i)) * 16), 2);
        }
        const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 1, -1);
        ASSERT_GE(h, 0);
        ASSERT_EQ(SetSoundPan(c.pan, h), 0);
        ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 1), 0);
        PumpUntil([&] { return IsSoundPlaying(h) == 0; });
        DeleteHandle(h);
        FlushOutputWithSilence();
        ShutdownSoundSystem();
        return;
    }
    SoundFormat f{};
    f.formatTag = kSoundFormatPcm;
    f.channels = 1;
    f.samplesPerSec = kHeardRate;
    f.bitsPerSample = static_cast<std::uint16_t>(c.bits);
    f.blockAlign = static_cast<std::uint16_t>(c.bits / 8);
    f.avgBytesPerSec = f.blockAlign * kHeardRate;
    SoundBuffer buffer{};
    const int bytes = kHeardFrames * f.blockAlign;
    ASSERT_EQ(SetUpSoundBuffer(&buffer, bytes, &f, nullptr, 0), 0);
    void* first = nullptr;
    void* second = nullptr;
    std::int32_t firstLength = 0;
    std::int32_t secondLength = 0;
    const int lockedAt = c.wrapLock ? bytes / 2 : 0;
    ASSERT_EQ(
        LockSoundBuffer(&buffer, lockedAt, bytes, &first, &firstLength, &second, &secondLength), 0);
    ASSERT_EQ(firstLength, bytes - lockedAt);
    ASSERT_EQ(secondLength, lockedAt);
    // Byte `at` of the buffer within the two regions the lock gave.
    auto place = [&](int at) {
        return at >= lockedAt ? static_cast<std::uint8_t*>(first) + (at - lockedAt)
                              : static_cast<std::uint8_t*>(second) + at;
    };
    for (int i = 0; i < kHeardFrames; ++i) {
        if (c.bits == 8) {
            *place(i) = static_cast<std::uint8_t>(std::lround(128 + 127 * HeardTone(i)));
        } else if (c.bits == 24) {
            const auto v = static_cast<std::uint32_t>(std::lround(8388607 * HeardTone(i)));
            std::uint8_t* at = place(3 * i);
            at[0] = static_cast<std::uint8_t>(v);
            at[1] = static_cast<std::uint8_t>(v >> 8);
            at[2] = static_cast<std::uint8_t>(v >> 16);
        } else {
            const auto v = static_cast<std::int16_t>(std::lround(32767 * HeardTone(i)));
            std::memcpy(place(2 * i), &v, 2);
        }
    }
    ASSERT_EQ(UnlockSoundBuffer(&buffer, first, firstLength, second, secondLength), 0);
    ASSERT_EQ(SetSoundBufferPan(&buffer, c.pan), 0);
    if (c.volume != 0) {
        ASSERT_EQ(SetSoundBufferVolumeAll(&buffer, c.volume), 0);
    }
    if (c.tempo != 100) {
        ASSERT_EQ(SetSoundBufferFrequency(&buffer, kHeardRate * c.tempo / 100), 0);
    }
    ASSERT_EQ(PlaySoundBuffer(&buffer, 0), 0);
    PumpUntil([&] { return IsSoundBufferPlaying(&buffer) == 0; });
    ReleaseSoundBuffer(&buffer);
    FlushOutputWithSilence();
    ShutdownSoundSystem();
}

// What a child process of this program played into ALSA's default device, read back from the
// WAVE file that device writes.
struct Capture {
    int rate = 0;
    std::vector<double> left, right;
};

// A folder for the captures, and its path as the host names it.
void MakeCaptureFolder(const char* name, std::filesystem::path* folder, std::string* unixFolder) {
    *folder = std::filesystem::temp_directory_path() /
              (std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*folder);
    const std::vector<std::uint8_t> resolved =
        velk_test::HostOutput("realpath -z '" + velk_test::HostPath(*folder) + "' | tr -d '\\0'");
    unixFolder->assign(resolved.begin(), resolved.end());
    ASSERT_FALSE(unixFolder->empty());
}

// Runs the child test `filter` with `variable` set to `index` and ALSA's default device written
// into a WAVE file of the folder, and reads that file back.
Capture CaptureChild(const std::filesystem::path& folder, const std::string& unixFolder,
                     const char* variable, std::size_t index, const char* filter) {
    Capture result;
    const std::string self = velk_test::HostPathOfThisProgram();
    EXPECT_FALSE(self.empty());
    const std::string capture = std::string(variable) + std::to_string(index) + ".wav";
    const std::string config = std::string(variable) + std::to_string(index) + ".conf";
    std::ofstream(folder / config, std::ios::binary)
        << "</usr/share/alsa/alsa.conf>\npcm.!default { type file slave.pcm \"null\" file \""
        << unixFolder << "/" << capture << "\" format \"wav\" }\n";
    const std::string command =
        "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX ALSA_CONFIG_PATH='" + unixFolder + "/" +
        config + "' " + variable + "=" + std::to_string(index) + " wine '" + self +
        "' --gtest_filter=" + filter + " 2>&1; echo \"exit $?\"";
    const std::vector<std::uint8_t> out = velk_test::HostOutput(command);
    const std::string text(out.begin(), out.end());
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
    std::ifstream in(folder / capture, std::ios::binary);
    const std::vector<std::uint8_t> wave{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    // ALSA writes the header when the device opens and its lengths only when it closes: the data
    // run to the end of the file.
    EXPECT_GT(wave.size(), 44u);
    if (wave.size() <= 44) return result;
    auto u16 = [&](std::size_t at) { return wave[at] | wave[at + 1] << 8; };
    std::size_t at = 12;
    int channels = 0, bits = 0;
    while (at + 8 <= wave.size() && std::memcmp(&wave[at], "data", 4) != 0) {
        const std::uint32_t size = static_cast<std::uint32_t>(u16(at + 4) | u16(at + 6) << 16);
        if (std::memcmp(&wave[at], "fmt ", 4) == 0) {
            channels = u16(at + 10);
            bits = u16(at + 22);
            result.rate = u16(at + 12) | u16(at + 14) << 16;
        }
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(channels, 2);
    EXPECT_TRUE(bits == 16 || bits == 32) << bits;
    if (channels != 2 || (bits != 16 && bits != 32)) return result;
    // ALSA's file plugin names every format integer PCM in its header; Wine's device takes 32-bit
    // samples as floats.
    auto sample = [&](std::size_t s) {
        if (bits == 16) return static_cast<std::int16_t>(u16(s)) / 32768.0;
        float v;
        std::memcpy(&v, &wave[s], 4);
        return static_cast<double>(v);
    };
    for (std::size_t frame = at + 8; frame + 2 * bits / 8 <= wave.size(); frame += 2 * bits / 8) {
        result.left.push_back(sample(frame));
        result.right.push_back(sample(frame + bits / 8));
    }
    return result;
}

TEST(XAudio2Sound, MonoBuffersAreHeardWithTheirPan) {
    if (std::getenv(kHeardVariable) != nullptr) GTEST_SKIP() << "a child of this test";
    std::filesystem::path folder;
    std::string unixFolder;
    ASSERT_NO_FATAL_FAILURE(MakeCaptureFolder("velk-xaudio2-heard", &folder, &unixFolder));
    for (std::size_t i = 0; i < std::size(kHeardCases); ++i) {
        const HeardCase& c = kHeardCases[i];
        SCOPED_TRACE(std::string(c.xaudio2       ? "XAudio2, "
                                 : c.directSound ? "DirectSound, "
                                                 : "WASAPI, ") +
                     std::to_string(c.bits) + "-bit, pan " + std::to_string(c.pan) + ", tempo " +
                     std::to_string(c.tempo) + "%, volume " + std::to_string(c.volume) +
                     (c.wrapLock ? ", written through a wrapping lock" : ""));
        Capture heardCapture;
        ASSERT_NO_FATAL_FAILURE(heardCapture = CaptureChild(folder, unixFolder, kHeardVariable, i,
                                                            "XAudio2SoundCapture.PlayMonoBuffers"));
        const int rate = heardCapture.rate;
        const std::vector<double>& ls = heardCapture.left;
        const std::vector<double>& rs = heardCapture.right;
        auto silent = [&](std::size_t i) { return ls[i] == 0 && rs[i] == 0; };
        // The tone as heard, from its first sound to its last, without the runs of silence the
        // device was given while the output was late (Wine fills them in when a loaded machine
        // runs the player's or the device's thread late): those delay the tone, they take
        // nothing from it, and the tone is judged from its own samples whatever the load. A
        // tone's samples are silent on both sides at most one frame in a row.
        std::size_t first = 0, last = ls.size();
        while (first < ls.size() && silent(first)) ++first;
        while (last > first && silent(last - 1)) --last;
        std::vector<std::size_t> tone;
        std::size_t lateFrames = 0;
        for (std::size_t i = first; i < last;) {
            std::size_t end = i;
            while (end < last && silent(end)) ++end;
            if (end - i >= 2) {
                lateFrames += end - i;
                i = end;
                continue;
            }
            tone.push_back(i++);
        }
        SCOPED_TRACE("silence filled in while the output was late: " + std::to_string(lateFrames) +
                     " frames");
        double left = 0, right = 0, peak = 0;
        const std::size_t heard = tone.size();
        std::size_t rises = 0, firstRise = 0, lastRise = 0;
        // A rise is counted from below a tenth of the tone's level to above it: a resampler's
        // ripple about zero (Wine's DirectSound mixing to 48,000 Hz) crosses it twice at times.
        const double gain = std::pow(10.0, c.volume / 2000.0);
        const double hysteresis = 0.1 * 0.75 * gain;
        int side = 0;
        for (std::size_t index = 0; index < heard; ++index) {
            const double l = ls[tone[index]], r = rs[tone[index]];
            left += l * l;
            right += r * r;
            peak = std::max({peak, std::abs(l), std::abs(r)});
            const int now = l + r > hysteresis ? 1 : l + r < -hysteresis ? -1 : side;
            if (side < 0 && now > 0) {
                if (rises++ == 0) firstRise = index;
                lastRise = index;
            }
            side = now;
        }
        ASSERT_GT(heard, 1000u) << "nothing was heard";
        // The louder side carries the tone at its level (an RMS of 0.75 / sqrt 2, whatever the
        // device's rate), and the side away from the pan is a tenth of it (-20 dB).
        const double loud = c.pan > 0 ? right : left, quiet = c.pan > 0 ? left : right;
        EXPECT_NEAR(std::sqrt(loud / heard), gain * 0.75 / std::sqrt(2.0), gain * 0.08);
        EXPECT_NEAR(std::sqrt(quiet / loud), 0.1, 0.02);
        EXPECT_LE(peak, 0.8);
        // Half a second of tone lasts half a second over the tempo, and its pitch is raised by the
        // tempo. The length is within 30 ms (a period of the device's at either end), against the
        // 83 ms a tempo of 200% in place of 300% would add; the pitch counts whole periods, within
        // 2%.
        ASSERT_GT(rate, 0);
        const double seconds = static_cast<double>(heard) / rate;
        EXPECT_NEAR(seconds, 0.5 * 100 / c.tempo, 0.03);
        ASSERT_GT(rises, 10u);
        const double pitch = static_cast<double>(rises - 1) * rate / (lastRise - firstRise);
        EXPECT_NEAR(pitch, 441.0 * c.tempo / 100, 441.0 * c.tempo / 100 * 0.02);
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

// The sound system of a capture child, started on XAudio2 with one load thread.
void StartXAudio2Output() {
    EnsureSystemApiTable();
    SystemApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SystemReport.logicalProcessorCount = 1;
    ASSERT_EQ(UseXAudio2Output(1), 0);
    ASSERT_EQ(StartSoundSystem(), 0);
    ASSERT_EQ(g_SoundSystem.xaudio2Runs, 1);
}

// A sound played once through XAudio2 stops itself when its voice asks for data past its end,
// while the voice still holds the last of it, up to a processing pass; the player deletes an
// effect the moment it reads as stopped. Deleted at once, the sound is still heard to its last
// frame, as the library's own mixer plays it: a level that is never silent, every frame of it
// counted in what reached the device (its rate is the sound's own, so nothing is resampled).
constexpr char kOneShotVariable[] = "VELK_XAUDIO2_ONE_SHOT";
constexpr int kOneShotFrames = kHeardRate / 2 + 333;  // no whole number of pieces

TEST(XAudio2SoundCapture, PlayOneShotAndDeleteItWhenItStops) {
    if (std::getenv(kOneShotVariable) == nullptr) {
        GTEST_SKIP() << "run by XAudio2Sound.OneShotIsHeardToItsLastFrameWhenDeletedAtOnce";
    }
    ASSERT_NO_FATAL_FAILURE(StartXAudio2Output());
    SoundFormat f{};
    f.formatTag = kSoundFormatPcm;
    f.channels = 2;
    f.samplesPerSec = kHeardRate;
    f.bitsPerSample = 16;
    f.blockAlign = 4;
    f.avgBytesPerSec = 4 * kHeardRate;
    SoundBuffer buffer{};
    constexpr int kBytes = kOneShotFrames * 4;
    ASSERT_EQ(SetUpSoundBuffer(&buffer, kBytes, &f, nullptr, 0), 0);
    void* first = nullptr;
    void* second = nullptr;
    std::int32_t firstLength = 0;
    std::int32_t secondLength = 0;
    ASSERT_EQ(LockSoundBuffer(&buffer, 0, kBytes, &first, &firstLength, &second, &secondLength), 0);
    ASSERT_EQ(firstLength, kBytes);
    for (int i = 0; i < 2 * kOneShotFrames; ++i) static_cast<std::int16_t*>(first)[i] = 16384;
    ASSERT_EQ(UnlockSoundBuffer(&buffer, first, firstLength, second, secondLength), 0);
    ASSERT_EQ(PlaySoundBuffer(&buffer, 0), 0);
    while (IsSoundBufferPlaying(&buffer) != 0) RunPumpSoundService();
    ReleaseSoundBuffer(&buffer);
    FlushOutputWithSilence();
    ShutdownSoundSystem();
}

TEST(XAudio2Sound, OneShotIsHeardToItsLastFrameWhenDeletedAtOnce) {
    if (std::getenv(kOneShotVariable) != nullptr) GTEST_SKIP() << "a child of this test";
    std::filesystem::path folder;
    std::string unixFolder;
    ASSERT_NO_FATAL_FAILURE(MakeCaptureFolder("velk-xaudio2-one-shot", &folder, &unixFolder));
    Capture heard;
    ASSERT_NO_FATAL_FAILURE(
        heard = CaptureChild(folder, unixFolder, kOneShotVariable, 0,
                             "XAudio2SoundCapture.PlayOneShotAndDeleteItWhenItStops"));
    ASSERT_GT(heard.rate, 0);
    // Silence filled in while the output was late delays frames and takes none: the frames at the
    // level are counted wherever they lie. At another device rate the count is resampled (within
    // a frame at either end).
    std::size_t level = 0;
    for (std::size_t i = 0; i < heard.left.size(); ++i) {
        if (heard.left[i] > 0.25 && heard.right[i] > 0.25) ++level;
    }
    const double expected = static_cast<double>(kOneShotFrames) * heard.rate / kHeardRate;
    EXPECT_NEAR(static_cast<double>(level), expected, heard.rate == kHeardRate ? 0 : 2);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

// A looping sound of one frame goes to its voice as buffers whose loop fields repeat it (how few
// is the recording voice's test: Wine's XAudio2 takes any number, where Windows' refuses past 64).
// Here a real XAudio2 plays those repeats: heard, they are the sound without a gap, a level of 1/4
// on both sides, under a one-shot marker of 1/8 played beside it. Where the marker is heard, the
// loop must be heard with it (3/8): a frame at the marker's level alone is a frame the loop's voice
// went without. Silence the device was given while the output was late silences both and counts
// against neither; the loop starts before the marker and stops only after a second of silence
// played after it, so that it covers the marker's whole sound. The loop plays at its file's rate,
// and at 1,024 times it, where its buffers repeat a copy that holds it many times over.
constexpr char kTinyLoopVariable[] = "VELK_XAUDIO2_TINY_LOOP";
constexpr int kMarkerFrames = kHeardRate / 2;

// A 16-bit stereo buffer of `frames` frames at `level` on both sides.
void MakeLevelBuffer(SoundBuffer* buffer, int frames, double level) {
    SoundFormat f{};
    f.formatTag = kSoundFormatPcm;
    f.channels = 2;
    f.samplesPerSec = kHeardRate;
    f.bitsPerSample = 16;
    f.blockAlign = 4;
    f.avgBytesPerSec = 4 * kHeardRate;
    ASSERT_EQ(SetUpSoundBuffer(buffer, frames * 4, &f, nullptr, 0), 0);
    void* first = nullptr;
    void* second = nullptr;
    std::int32_t firstLength = 0;
    std::int32_t secondLength = 0;
    ASSERT_EQ(LockSoundBuffer(buffer, 0, frames * 4, &first, &firstLength, &second, &secondLength),
              0);
    ASSERT_EQ(firstLength, frames * 4);
    const auto value = static_cast<std::int16_t>(std::lround(32768 * level));
    for (int i = 0; i < 2 * frames; ++i) static_cast<std::int16_t*>(first)[i] = value;
    ASSERT_EQ(UnlockSoundBuffer(buffer, first, firstLength, second, secondLength), 0);
}

TEST(XAudio2SoundCapture, PlayTinyLoopUnderAMarker) {
    if (std::getenv(kTinyLoopVariable) == nullptr) {
        GTEST_SKIP() << "run by XAudio2Sound.TinyLoopIsHeardWithoutGaps";
    }
    ASSERT_NO_FATAL_FAILURE(StartXAudio2Output());
    SoundBuffer loop{};
    SoundBuffer marker{};
    ASSERT_NO_FATAL_FAILURE(MakeLevelBuffer(&loop, 1, 0.25));
    ASSERT_NO_FATAL_FAILURE(MakeLevelBuffer(&marker, kMarkerFrames, 0.125));
    if (std::atoi(std::getenv(kTinyLoopVariable)) == 1) {
        ASSERT_EQ(SetSoundBufferFrequency(&loop, 2000000000), 0);  // the most a voice goes
    }
    ASSERT_EQ(PlaySoundBuffer(&loop, 1), 0);
    ASSERT_EQ(PlaySoundBuffer(&marker, 0), 0);
    PumpUntil([&] { return IsSoundBufferPlaying(&marker) == 0; });
    FlushOutputWithSilence();
    ASSERT_EQ(IsSoundBufferPlaying(&loop), 1);
    ASSERT_EQ(StopSoundBuffer(&loop, 0), 0);
    ReleaseSoundBuffer(&marker);
    ReleaseSoundBuffer(&loop);
    FlushOutputWithSilence();
    ShutdownSoundSystem();
}

void ExpectLoopUnderMarker(const Capture& heard);

TEST(XAudio2Sound, TinyLoopIsHeardWithoutGaps) {
    if (std::getenv(kTinyLoopVariable) != nullptr) GTEST_SKIP() << "a child of this test";
    std::filesystem::path folder;
    std::string unixFolder;
    ASSERT_NO_FATAL_FAILURE(MakeCaptureFolder("velk-xaudio2-tiny-loop", &folder, &unixFolder));
    for (std::size_t fast = 0; fast <= 1; ++fast) {
        SCOPED_TRACE(fast ? "at 1,024 times its rate" : "at its own rate");
        Capture heard;
        ASSERT_NO_FATAL_FAILURE(heard =
                                    CaptureChild(folder, unixFolder, kTinyLoopVariable, fast,
                                                 "XAudio2SoundCapture.PlayTinyLoopUnderAMarker"));
        ExpectLoopUnderMarker(heard);
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

void ExpectLoopUnderMarker(const Capture& heard) {
    ASSERT_GT(heard.rate, 0);
    std::size_t both = 0, markerAlone = 0, loopAlone = 0;
    for (std::size_t i = 0; i < heard.left.size(); ++i) {
        const double l = heard.left[i], r = heard.right[i];
        auto near = [&](double level) {
            return std::abs(l - level) < 0.02 && std::abs(r - level) < 0.02;
        };
        if (near(0.375)) ++both;
        if (near(0.125)) ++markerAlone;
        if (near(0.25)) ++loopAlone;
    }
    SCOPED_TRACE("loop alone: " + std::to_string(loopAlone) + " frames");
    EXPECT_GT(loopAlone, static_cast<std::size_t>(heard.rate) / 2);  // the second after the marker
    // Every frame of the marker is heard with the loop (a frame at either end may be a step
    // between levels when the device's rate is another).
    const double expected = static_cast<double>(kMarkerFrames) * heard.rate / kHeardRate;
    EXPECT_NEAR(static_cast<double>(both), expected, heard.rate == kHeardRate ? 0 : 2);
    EXPECT_LE(markerAlone, 2u);
}

// ---- Playback control of a Sound handle, heard -------------------------------------------------

// A child process plays a Sound handle through XAudio2, the Windows player's output, and works its
// controls as the player does: the window goes to the
// background and back while the sound loops, the sound is stopped and started again without
// going back to its top, moved with a position in milliseconds and started from there, and a
// looping play is stopped to end its pass. Every frame of the sound names itself (its left and
// right samples give its index), so the parent reads from the device's file the order of the
// frames heard: a frame skipped or played twice at any of these steps shows as a jump.
constexpr char kControlVariable[] = "VELK_XAUDIO2_CONTROLS";
constexpr int kControlFrames = kHeardRate;  // one second
constexpr int kControlPerSide = 20000;
constexpr int kControlSetMs = 100;

// A WAVE image of 16-bit stereo at 44,100 Hz whose frame i is left 1 + i % 20000, right
// 1 + i / 20000: never silent, and read back to i.
std::vector<std::uint8_t> SelfNamingWave() {
    std::vector<std::uint8_t> wave;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) wave.push_back(static_cast<std::uint8_t>(v >> 8 * k));
    };
    const std::uint32_t data = kControlFrames * 4;
    for (char ch : std::string("RIFF")) wave.push_back(static_cast<std::uint8_t>(ch));
    put(4 + 24 + 8 + data, 4);
    for (char ch : std::string("WAVEfmt ")) wave.push_back(static_cast<std::uint8_t>(ch));
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(kHeardRate, 4);
    put(kHeardRate * 4, 4);
    put(4, 2);
    put(16, 2);
    for (char ch : std::string("data")) wave.push_back(static_cast<std::uint8_t>(ch));
    put(data, 4);
    for (int i = 0; i < kControlFrames; ++i) {
        put(static_cast<std::uint32_t>(1 + i % kControlPerSide), 2);
        put(static_cast<std::uint32_t>(1 + i / kControlPerSide), 2);
    }
    return wave;
}

// Plays `frames` frames of silence and waits for their end: a gap the parent sees between steps.
void PlayGap(int frames) {
    SoundBuffer gap{};
    ASSERT_NO_FATAL_FAILURE(MakeLevelBuffer(&gap, frames, 0));
    ASSERT_EQ(PlaySoundBuffer(&gap, 0), 0);
    PumpUntil([&] { return IsSoundBufferPlaying(&gap) == 0; });
    ReleaseSoundBuffer(&gap);
}

TEST(XAudio2SoundCapture, PlayAControlledSound) {
    if (std::getenv(kControlVariable) == nullptr) {
        GTEST_SKIP() << "run by XAudio2Sound.ControlledSoundIsHeardInOrder";
    }
    ASSERT_NO_FATAL_FAILURE(StartXAudio2Output());
    const std::vector<std::uint8_t> wave = SelfNamingWave();
    const HandleValue h = LoadSoundFromMemoryImage(wave.data(), wave.size(), 1, -1);
    ASSERT_GE(h, 0);
    const MainWindowState saved = MainWindow;
    MainWindow.windowMode = 1;
    MainWindow.keepRunningInactive = 0;
    MainWindow.active = 1;
    auto playUntil = [&](std::int64_t ms) {
        PumpUntil([&] { return GetSoundPositionMs(h) >= ms || IsSoundPlaying(h) != 1; });
    };
    // Looping; the window goes to the background for a gap and comes back.
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 1), 0);
    playUntil(200);
    ASSERT_EQ(HandleWindowActivation(WA_INACTIVE, 0, 0, 1), 0);
    ASSERT_NO_FATAL_FAILURE(PlayGap(kHeardRate / 5));
    ASSERT_EQ(HandleWindowActivation(WA_ACTIVE, 0, 0, 1), 0);
    playUntil(400);
    // Stopped, and after a gap started again where it stopped.
    ASSERT_EQ(StopSoundPlayback(h, 0), 0);
    ASSERT_NO_FATAL_FAILURE(PlayGap(kHeardRate / 5));
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 0), 0);
    playUntil(600);
    ASSERT_EQ(StopSoundPlayback(h, 0), 0);
    ASSERT_NO_FATAL_FAILURE(PlayGap(kHeardRate / 5));
    // Moved while stopped, and started from there.
    ASSERT_EQ(SetSoundPositionMs(kControlSetMs, h), 0);
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_BACK, 0), 0);
    playUntil(kControlSetMs + 100);
    ASSERT_EQ(StopSoundPlayback(h, 0), 0);
    ASSERT_NO_FATAL_FAILURE(PlayGap(kHeardRate / 5));
    // Looping from the top, then told to end its pass.
    ASSERT_EQ(StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 1), 0);
    playUntil(800);
    ASSERT_EQ(StopSoundPlayback(h, 1), 0);
    PumpUntil([&] { return IsSoundPlaying(h) == 0; });
    MainWindow = saved;
    DeleteHandle(h);
    FlushOutputWithSilence();
    ShutdownSoundSystem();
}

TEST(XAudio2Sound, ControlledSoundIsHeardInOrder) {
    if (std::getenv(kControlVariable) != nullptr) GTEST_SKIP() << "a child of this test";
    std::filesystem::path folder;
    std::string unixFolder;
    ASSERT_NO_FATAL_FAILURE(MakeCaptureFolder("velk-xaudio2-controls", &folder, &unixFolder));
    Capture heard;
    ASSERT_NO_FATAL_FAILURE(heard = CaptureChild(folder, unixFolder, kControlVariable, 0,
                                                 "XAudio2SoundCapture.PlayAControlledSound"));
    ASSERT_EQ(heard.rate, kHeardRate);
    // The frames heard, silence left out (the gaps, and what the device was given while the output
    // was late).
    std::vector<int> frames;
    for (std::size_t i = 0; i < heard.left.size(); ++i) {
        const long l = std::lround(heard.left[i] * 32768);
        const long r = std::lround(heard.right[i] * 32768);
        if (l == 0 && r == 0) continue;
        frames.push_back(static_cast<int>((r - 1) * kControlPerSide + (l - 1)));
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), 0);
    EXPECT_EQ(frames.back(), kControlFrames - 1);  // the last pass ended at the sound's end
    // Where the order jumps, beside a looping play going round from its last frame to its top:
    // only to the position set and to the top for the last play. The pause, the stop and the
    // start without a restart go on from the very next frame.
    std::vector<int> jumps;
    std::string seen;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i] == frames[i - 1] + 1) continue;
        seen += std::to_string(frames[i - 1]) + "->" + std::to_string(frames[i]) + " ";
        if (frames[i - 1] == kControlFrames - 1 && frames[i] == 0) continue;
        jumps.push_back(frames[i]);
    }
    EXPECT_EQ(jumps, (std::vector<int>{kHeardRate * kControlSetMs / 1000, 0})) << seen;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

// ---- A restart of the WASAPI output that fails -----------------------------------------------

// Wine's device enumerator passed through, except that its default render device can be made
// absent, as when the only output is unplugged and nothing takes its place; it counts the
// notification clients registered with it and not yet unregistered.
std::atomic<bool> g_renderDeviceGone{false};
std::atomic<int> g_listeningClients{0};

class EnumeratorWithoutDevice final : public IMMDeviceEnumerator {
  public:
    explicit EnumeratorWithoutDevice(IMMDeviceEnumerator* real) : real_(real) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (std::memcmp(&iid, &IID_IUnknown, sizeof iid) == 0 ||
            std::memcmp(&iid, &IID_IMMDeviceEnumerator, sizeof iid) == 0) {
            AddRef();
            *object = static_cast<IMMDeviceEnumerator*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            real_->Release();
            delete this;
        }
        return left;
    }
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
        return real_->EnumAudioEndpoints(flow, mask, devices);
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
        if (g_renderDeviceGone && flow == eRender) {
            *device = nullptr;
            return E_NOTFOUND;
        }
        return real_->GetDefaultAudioEndpoint(flow, role, device);
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        return real_->GetDevice(id, device);
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const HRESULT hr = real_->RegisterEndpointNotificationCallback(client);
        if (SUCCEEDED(hr)) ++g_listeningClients;
        return hr;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const HRESULT hr = real_->UnregisterEndpointNotificationCallback(client);
        if (SUCCEEDED(hr)) --g_listeningClients;
        return hr;
    }

  private:
    ~EnumeratorWithoutDevice() = default;
    IMMDeviceEnumerator* real_;
    std::atomic<ULONG> references_{1};
};

HRESULT (*g_systemCoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, void**) = nullptr;

HRESULT CreateEnumeratorWithoutDevice(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid,
                                      void** object) {
    const HRESULT hr = g_systemCoCreateInstance(classId, outer, context, iid, object);
    if (FAILED(hr) || std::memcmp(&classId, &CLSID_MMDeviceEnumerator, sizeof(CLSID)) != 0) {
        return hr;
    }
    *object = new EnumeratorWithoutDevice(static_cast<IMMDeviceEnumerator*>(*object));
    return hr;
}

// The default device goes and nothing takes its place: the restart fails and the game is
// silent. The output still listens to Wine's endpoint news, and the next change of the default
// device, once there is one again, brings the sound back.
class WasapiRestartTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        EnsureSystemApiTable();
        SystemApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        SystemReport.logicalProcessorCount = 1;
        g_systemCoCreateInstance = SystemApi.CoCreateInstance;
        SystemApi.CoCreateInstance = &CreateEnumeratorWithoutDevice;
        g_renderDeviceGone = false;
    }
    void TearDown() override {
        if (buffer_.setUp) ReleaseSoundBuffer(&buffer_);
        if (g_SoundSystem.initialised) ShutdownSoundSystem();
        SystemApi.CoCreateInstance = g_systemCoCreateInstance;
        g_renderDeviceGone = false;
        LogCaptureTest::TearDown();
    }
    static void TellDefaultDeviceChanged() {
        ASSERT_NE(g_SoundOutput.notificationClient, nullptr) << "nobody listens";
        g_SoundOutput.notificationClient->OnDefaultDeviceChanged(eRender, eConsole, u"x");
        ASSERT_EQ(g_SoundOutput.deviceChanged, 1);
    }
    SoundBuffer buffer_{};
};

TEST_F(WasapiRestartTest, AFailedRestartKeepsListeningAndTheNextDeviceChangeBringsTheSoundBack) {
    ASSERT_EQ(StartSoundSystem(), 0);
    ASSERT_EQ(g_SoundSystem.softwareMixing, 1) << "WASAPI did not start";
    EXPECT_EQ(g_listeningClients, 1);

    g_renderDeviceGone = true;
    ASSERT_NO_FATAL_FAILURE(TellDefaultDeviceChanged());
    EXPECT_EQ(ReinitAudioAfterDeviceChange(), 0);
    EXPECT_NE(LogBytes().find("IMMDevice の取得に失敗しました"), std::string::npos);
    EXPECT_EQ(IsSoundOutputUp(), 0);
    EXPECT_EQ(g_listeningClients, 1);

    g_renderDeviceGone = false;
    ASSERT_NO_FATAL_FAILURE(TellDefaultDeviceChanged());
    EXPECT_EQ(ReinitAudioAfterDeviceChange(), 0);
    ASSERT_EQ(IsSoundOutputUp(), 1);
    EXPECT_EQ(g_SoundSystem.softwareMixing, 1);
    EXPECT_EQ(g_listeningClients, 1);

    // A sound played once runs to its last frame through the library's mixer on the new output.
    constexpr int kFrames = 4410;
    const SoundFormat f = Pcm16Stereo44100();
    ASSERT_EQ(SetUpSoundBuffer(&buffer_, kFrames * 4, &f, nullptr, 0), 0);
    ASSERT_EQ(PlaySoundBuffer(&buffer_, 0), 0);
    PumpUntil([&] { return IsSoundBufferPlaying(&buffer_) == 0; });
    EXPECT_EQ(buffer_.mixPosition, kFrames);

    ReleaseSoundBuffer(&buffer_);
    EXPECT_EQ(ShutdownSoundSystem(), 0);
    EXPECT_EQ(g_listeningClients, 0);
}

}  // namespace
}  // namespace ZiDaz
