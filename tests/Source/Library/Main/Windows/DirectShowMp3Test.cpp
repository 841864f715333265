// MP3 through the system's DirectShow (under Wine in CI): the library's memory source and sample
// grabber in a graph the system completes with its own splitter and decoder, against ffmpeg's
// decode of the same file. Only the DirectShow converter runs: the ACM ones and Media Foundation
// are skipped. On Linux DirectShow is absent; the converter's failure there is tested with the
// other platform converters.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "Main/DxMemory.h"
#include "Main/Windows/DxSoundConvertWin.h"
#include "Main/Windows/DxSoundWin.h"
#include "Main/Windows/DxUseCStrmBaseFilter.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/HostPrograms.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/SoundConvertSupport.h"

namespace ZiDaz {
namespace {

using velk::sound::Bytes;
using velk::sound::Mp3Options;

// How far a sample of the system's decode may be from ffmpeg's. Wine's DirectShow decodes MP3 with
// GStreamer's mpg123 element, which rounds otherwise than ffmpeg's decoder by up to 2 (measured
// under Wine 8 on the cases below: none further).
constexpr int kDirectShowTolerance = 2;
// How many sample frames the decode may end short of ffmpeg's. Measured under Wine 8: 1 frame for
// 44,100 Hz stereo at 128 kbit/s, 4 for mono at 64 kbit/s, 2 for 22,050 Hz stereo, none for VBR or
// with an info frame; the parser ends the last buffer at the stream's length as it computes it
// from the bit rate, rounded down.
constexpr std::size_t kDirectShowShortFrames = 4;

Mp3Options Options(int bitRate, bool vbr = false) {
    Mp3Options o;
    o.bitRate = bitRate;
    o.vbr = vbr;
    return o;
}

Mp3Options Tagged(std::uint32_t id3v2, int version, bool footer, bool id3v1) {
    Mp3Options o;
    o.id3v2Size = id3v2;
    o.id3v2Version = version;
    o.id3v2Footer = footer;
    o.id3v1 = id3v1;
    return o;
}

struct Mp3Case {
    const char* name;
    int channels;
    int rate;
    Mp3Options options;
};

Bytes FfmpegDecode(const Bytes& file) {
    return velk_test::FfmpegDecodeToPcm16(file, "dsmp3.mp3");
}

// Only the DirectShow converter runs: the ACM ones and Media Foundation are skipped.
constexpr int kDirectShowOnly = kSkipAcmWave | kSkipAcmMp3 | kSkipMediaFoundation;

class DirectShowMp3Test : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        liveObjects_ = CountLiveDirectShowObjects();
        trackedBlocks_ = GetTrackedMemoryCount();
    }
    // Whatever the converter made is gone again: its filters and its tracked memory.
    void ExpectNothingLeft() {
        EXPECT_EQ(CountLiveDirectShowObjects(), liveObjects_);
        EXPECT_EQ(GetTrackedMemoryCount(), trackedBlocks_);
    }
    int liveObjects_ = 0;
    int trackedBlocks_ = 0;
};

TEST_F(DirectShowMp3Test, DecodesAsFfmpegDoesAndHoldsTheWholeSound) {
    Mp3Options info = Options(128);
    info.infoFrame = true;
    const Mp3Case cases[] = {
        {"cbr stereo", 2, 44100, Options(128)},
        {"vbr stereo", 2, 44100, Options(128, true)},
        {"cbr mono", 1, 44100, Options(64)},
        {"mpeg2 22050", 2, 22050, Options(64)},
        {"info frame 48000", 2, 48000, info},
        {"id3v2 and TAG", 2, 44100, Tagged(1000, 3, false, true)},
    };
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tone = velk::sound::SineWave(c.channels, c.rate, 440.0, 10000.0, c.rate * 3 / 2);
        const Bytes file = velk::sound::EncodeMp3(tone, c.channels, c.rate, c.options);
        {
            MemoryConversion conv(file);
            ASSERT_EQ(conv.Begin(kDirectShowOnly), 0) << LogBytes();
            EXPECT_EQ(conv.state()->kind, SoundConvertDirectShowMp3);
            const SoundFormat f = conv.Format();
            EXPECT_EQ(f.formatTag, 1);
            EXPECT_EQ(f.channels, c.channels);
            EXPECT_EQ(f.samplesPerSec, static_cast<std::uint32_t>(c.rate));
            EXPECT_EQ(f.bitsPerSample, 16);
            EXPECT_EQ(f.avgBytesPerSec, f.blockAlign * f.samplesPerSec);
            EXPECT_EQ(conv.state()->blockSize, f.avgBytesPerSec);
            // The sound keeps only its decoded bytes, not the first guess of ten times the file.
            const auto* ds = ConverterArea<DirectShowMp3ConvertData>(conv.state());
            EXPECT_GT(ds->pcmSize, 0u);
            EXPECT_EQ(ds->capacity, ds->pcmSize);
            const Bytes ours = conv.ReadAll(7777);
            EXPECT_EQ(static_cast<std::int64_t>(ours.size()), GetConvertedSoundSize(conv.state()));
            const Bytes theirs = FfmpegDecode(file);
            ASSERT_FALSE(theirs.empty()) << "ffmpeg is not installed";
            // The system's parser ends the stream at the duration it computes and may cut the
            // last buffer short of it: ours is never longer than ffmpeg's, and at most
            // kDirectShowShortFrames sample frames shorter.
            EXPECT_LE(ours.size(), theirs.size());
            EXPECT_GE(ours.size() + kDirectShowShortFrames * f.blockAlign, theirs.size());
            int worst = 0;
            for (std::size_t i = 0; i + 1 < ours.size() && i + 1 < theirs.size(); i += 2) {
                const int a = static_cast<std::int16_t>(ours[i] | ours[i + 1] << 8);
                const int b = static_cast<std::int16_t>(theirs[i] | theirs[i + 1] << 8);
                worst = std::max(worst, std::abs(a - b));
            }
            EXPECT_LE(worst, kDirectShowTolerance);
            // A seek lands on its sample; past the end the read ends at once.
            const std::size_t frame = f.blockAlign;
            ASSERT_EQ(SeekSoundConversion(conv.state(), 1000), 0);
            const Bytes after = conv.Read(frame * 10);
            ASSERT_EQ(after.size(), frame * 10);
            EXPECT_TRUE(std::equal(after.begin(), after.end(), ours.begin() + frame * 1000));
            ASSERT_EQ(SeekSoundConversion(conv.state(), ours.size() / frame + 5), 0);
            EXPECT_TRUE(conv.Read(100).empty());
        }
        ExpectNothingLeft();
    }
}

// Data without MPEG frames never reaches a graph: told it is MPEG audio, the system's decoder
// would decode anything, random bytes into full-scale noise (peak 0.95 under Wine 8, as music,
// ambience and effect). It is refused before the graph is built, without a message, and leaves
// nothing behind.
TEST_F(DirectShowMp3Test, DataWithoutMpegFramesIsRefusedBeforeAnyGraph) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::string text;
    while (text.size() < 20000) text += "This is not a sound file at all. ";
    const Bytes mp3 = velk::sound::EncodeMp3(velk::sound::SineWave(2, 44100, 440, 8000, 44100), 2,
                                             44100, Options(128));
    std::mt19937 random(116);
    Bytes noise(400000);
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
    const Case cases[] = {
        {"empty", Bytes{}},
        {"zeros", Bytes(20000, 0)},
        {"text", Bytes(text.begin(), text.end())},
        // An MP3 cut inside its first frame.
        {"first 100 bytes", Bytes(mp3.begin(), mp3.begin() + 100)},
        {"random bytes", noise},
        {"random bytes behind an ID3 tag",
         [&] {
             Bytes tagged{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
             tagged.resize(20, 0);
             tagged.insert(tagged.end(), noise.begin(), noise.begin() + 65536);
             return tagged;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = LogBytes();
        {
            MemoryConversion conv(c.bytes);
            EXPECT_EQ(conv.Begin(kDirectShowOnly), -1);
            EXPECT_EQ(conv.state()->open, 0);
        }
        EXPECT_EQ(LogBytes(), before);
        ExpectNothingLeft();
    }
}

// The player decodes music on its load threads, where the decode's waits must not run the main
// thread's per-frame services (window activation, input, the output's restart after a device
// change): the load thread only decodes, and the services wait for the main thread's pump.
TEST_F(DirectShowMp3Test, ADecodeOnALoadThreadLeavesTheMainThreadsServicesAlone) {
    const Bytes file = velk::sound::EncodeMp3(velk::sound::SineWave(2, 44100, 440, 8000, 44100), 2,
                                              44100, Options(128));
    const MainWindowState savedWindow = MainWindow;
    // A main window (any handle: the pump only asks for its messages), this the main thread.
    MainWindow.mainWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10));
    MainWindow.mainThreadId = QueryCurrentThreadId();
    MainWindow.active = 1;
    MainWindow.keepRunningInactive = 1;
    MainWindow.endRequested = 0;
    g_SoundOutput.deviceChanged = 1;
    int opened = -1;
    SoundFormat format{};
    std::thread loader([&] {
        MemoryConversion conv(file);
        opened = conv.Begin(kDirectShowOnly);
        format = conv.Format();
    });
    loader.join();
    const int changed = g_SoundOutput.deviceChanged;
    g_SoundOutput.deviceChanged = 0;
    MainWindow = savedWindow;
    EXPECT_EQ(opened, 0) << LogBytes();
    EXPECT_EQ(format.samplesPerSec, 44100u);
    EXPECT_EQ(changed, 1);  // still waiting for the main thread
    ExpectNothingLeft();
}

// An MP3 cut inside a frame, or with a stretch of its middle overwritten by random bytes or by
// zeros, or followed by a long run of random bytes, decodes as ffmpeg decodes it give or take the
// damaged frame: the tone's level and no more (no burst of noise from the damage), and a length
// within one frame of ffmpeg's (measured under Wine 8: the cut frame is dropped, a frame whose
// data is overwritten is heard once more than ffmpeg keeps it).
TEST_F(DirectShowMp3Test, CutOrDamagedMp3DecodesItsFramesWithoutNoise) {
    const Bytes mp3 = velk::sound::EncodeMp3(velk::sound::SineWave(2, 44100, 440, 8000, 44100 * 2),
                                             2, 44100, Options(128));
    std::mt19937 random(116);
    const std::size_t middle = mp3.size() / 2;
    auto overwritten = [&](bool noise) {
        Bytes damaged = mp3;
        for (std::size_t i = middle; i < middle + 3000; ++i)
            damaged[i] = noise ? static_cast<std::uint8_t>(random()) : 0;
        return damaged;
    };
    Bytes trailed(mp3.begin(), mp3.begin() + mp3.size() / 4);
    for (int i = 0; i < 100000; ++i) trailed.push_back(static_cast<std::uint8_t>(random()));
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"cut inside a frame", Bytes(mp3.begin(), mp3.begin() + middle + 100)},
                 {"middle overwritten by noise", overwritten(true)},
                 {"middle overwritten by zeros", overwritten(false)},
                 {"followed by noise", trailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            MemoryConversion conv(c.bytes);
            ASSERT_EQ(conv.Begin(kDirectShowOnly), 0) << LogBytes();
            const Bytes ours = conv.ReadAll(7777);
            const Bytes theirs = FfmpegDecode(c.bytes);
            ASSERT_FALSE(theirs.empty()) << "ffmpeg is not installed";
            int peak = 0;
            for (std::size_t i = 0; i + 1 < ours.size(); i += 2)
                peak = std::max(peak, std::abs(static_cast<int>(
                                          static_cast<std::int16_t>(ours[i] | ours[i + 1] << 8))));
            EXPECT_GT(peak, 7000);
            EXPECT_LE(peak, 8800);
            const std::size_t frameBytes = 1152 * 4;
            EXPECT_LE(ours.size(), theirs.size() + frameBytes);
            EXPECT_GE(ours.size() + frameBytes, theirs.size());
        }
        ExpectNothingLeft();
    }
}

// An ID3v2 tag may hold anything, MPEG frames too (a sound attached to the file, a frame sync in
// a picture's bytes): what the tag holds is never heard. The file decodes as its frames after the
// tag do, to the length ffmpeg gives it, and without the tag's louder tone.
TEST_F(DirectShowMp3Test, FramesInsideAnId3v2TagAreNotHeard) {
    const Bytes inTag = velk::sound::EncodeMp3(
        velk::sound::SineWave(2, 44100, 1000, 30000, 44100 / 2), 2, 44100, Options(128));
    const Bytes sound = velk::sound::EncodeMp3(
        velk::sound::SineWave(2, 44100, 440, 8000, 44100 * 3 / 2), 2, 44100, Options(128));
    Bytes file = {'I', 'D', '3', 3, 0, 0};
    const auto tagSize = static_cast<std::uint32_t>(inTag.size());
    for (int shift = 21; shift >= 0; shift -= 7)
        file.push_back(static_cast<std::uint8_t>((tagSize >> shift) & 0x7F));
    file.insert(file.end(), inTag.begin(), inTag.end());
    file.insert(file.end(), sound.begin(), sound.end());
    {
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(kDirectShowOnly), 0) << LogBytes();
        const Bytes ours = conv.ReadAll(7777);
        const Bytes theirs = FfmpegDecode(file);
        ASSERT_FALSE(theirs.empty()) << "ffmpeg is not installed";
        int peak = 0;
        for (std::size_t i = 0; i + 1 < ours.size(); i += 2)
            peak = std::max(
                peak,
                std::abs(static_cast<int>(static_cast<std::int16_t>(ours[i] | ours[i + 1] << 8))));
        EXPECT_GT(peak, 7000);
        EXPECT_LE(peak, 8800);
        EXPECT_LE(ours.size(), theirs.size());
        EXPECT_GE(ours.size() + kDirectShowShortFrames * 4, theirs.size());
    }
    ExpectNothingLeft();
}

}  // namespace
}  // namespace ZiDaz
#endif
