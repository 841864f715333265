// The sound module's outputs over Wine's own: which output starts for each switch setting and for
// each component that Wine lacks, that a sound played through it runs to its end, and that the
// failing outputs fall through to the next one with their log lines. A component is made absent
// as a system without it would be: Wine's loader told not to load its DLL, no sound device for
// ALSA, or the device enumerator's class refused. Each case runs in a process of its own, since
// the loader reads its overrides when the process starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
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
    SoundFormat f{};
    f.formatTag = kSoundFormatPcm;
    f.channels = 2;
    f.samplesPerSec = 44100;
    f.bitsPerSample = 16;
    f.blockAlign = 4;
    f.avgBytesPerSec = 4 * 44100;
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
    const auto moduleFileName = reinterpret_cast<DWORD (*)(HMODULE, LPSTR, DWORD)>(
        GetProcAddress(LoadLibraryA("kernel32.dll"), "GetModuleFileNameA"));
    ASSERT_NE(moduleFileName, nullptr);
    char program[1024] = {};
    ASSERT_GT(moduleFileName(nullptr, program, sizeof program), 0u);
    const std::string self = velk_test::HostPath(std::filesystem::path(program));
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

}  // namespace
}  // namespace ZiDaz
