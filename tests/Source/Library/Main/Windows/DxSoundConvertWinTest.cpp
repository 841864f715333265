// The platform sound converters: MP3 through the audio compression manager with the library's own
// frame walk, the compressed-WAVE path, and the converters at their platform boundary (Media
// Foundation has its own tests). On Linux the audio compression manager is our msacm32 over
// libmpg123; on Windows (under Wine in CI) it is the system's, whose MP3 codec is Wine's own, and
// the same cases run against the same oracle (libmpg123's decode of the same frames). Wine's codec
// is mpg123 too, built otherwise: fed the same frames it gives as many samples, each within 2 of
// libmpg123's (measured under Wine 8 against the Linux build's libmpg123 on 128 kbit/s stereo
// tones with and without an info frame: 39 % of the samples 1 or 2 off, none further), so there
// the comparisons allow that and no more. The cases that hide a module or entry point, or assume
// DirectShow absent, are Linux's alone: the system's DLLs cannot be hidden, and Windows has
// DirectShow.
#include "Main/Windows/DxSoundConvertWin.h"

#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Source/Library/Main/HostPrograms.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/SoundConvertSupport.h"
#include "Source/Library/Main/Windows/MediaFoundationFixtures.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

using velk::sound::Bytes;
using velk::sound::Mp3Options;

// ---- Frame headers --------------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::uint8_t bytes[4];
    int result;
    int layer, version, channels;
    std::uint32_t rate, bitRate, length, samples;
};

TEST(Mp3FrameHeaderTest, FieldsLengthsAndRefusals) {
    const HeaderCase cases[] = {
        {"mpeg1 l3 128k", {0xFF, 0xFB, 0x90, 0x00}, 0, 2, 0, 2, 44100, 128, 417, 1152},
        {"padded", {0xFF, 0xFB, 0x92, 0x00}, 0, 2, 0, 2, 44100, 128, 418, 1152},
        {"mpeg2 l3 64k mono", {0xFF, 0xF3, 0x80, 0xC0}, 0, 2, 1, 1, 22050, 64, 208, 576},
        {"mpeg2.5 l3 32k", {0xFF, 0xE3, 0x80, 0x40}, 0, 2, 2, 2, 11025, 64, 417, 576},
        {"mpeg1 l2 192k 48k", {0xFF, 0xFD, 0xA4, 0x00}, 0, 1, 0, 2, 48000, 192, 576, 1152},
        {"mpeg1 l1 288k", {0xFF, 0xFF, 0x90, 0x00}, 0, 0, 0, 2, 44100, 288, 312, 384},
        {"mpeg2 l1 32k", {0xFF, 0xF7, 0x14, 0x00}, 0, 0, 1, 2, 24000, 32, 64, 384},
        {"free format", {0xFF, 0xFB, 0x00, 0x00}, 0, 2, 0, 2, 44100, 0, 0, 1152},
        {"version 01", {0xFF, 0xEB, 0x90, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},
        {"layer 00", {0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},
        {"bit rate 15", {0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},
        {"rate 3", {0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},
        {"no sync", {0xFF, 0x7B, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0, 0},
        {"no sync byte", {0x00, 0xFB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mp3FrameInfo info{};
        ASSERT_EQ(ParseMp3FrameHeader(c.bytes, &info), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(info.layer, c.layer);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.bitRate, c.bitRate);
        EXPECT_EQ(info.frameLength, c.length);
        EXPECT_EQ(info.samplesPerFrame, c.samples);
    }
}

// ---- MP3 through ACM ------------------------------------------------------------------------

// How far a sample of the audio compression manager's decode may be from libmpg123's: the same
// bits over our own msacm32, within 2 over the system's codec (above).
#ifdef _WIN32
constexpr int kAcmTolerance = 2;
#else
constexpr int kAcmTolerance = 0;
#endif

// The same length, and every 16-bit sample within kAcmTolerance.
::testing::AssertionResult DecodedAs(const Bytes& ours, const Bytes& oracle) {
    if (ours.size() != oracle.size())
        return ::testing::AssertionFailure()
               << ours.size() << " bytes decoded, libmpg123 gives " << oracle.size();
    for (std::size_t i = 0; i + 1 < ours.size(); i += 2) {
        const int a = static_cast<std::int16_t>(ours[i] | ours[i + 1] << 8);
        const int b = static_cast<std::int16_t>(oracle[i] | oracle[i + 1] << 8);
        if (std::abs(a - b) > kAcmTolerance)
            return ::testing::AssertionFailure()
                   << "sample " << i / 2 << " is " << a << ", libmpg123 gives " << b;
    }
    return ::testing::AssertionSuccess();
}

// What libmpg123 decodes from the whole file at once, every frame's samples kept.
Bytes Mpg123Decode(const Bytes& file, int channels, long rate) {
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mh);
    mpg123_feed(mh, file.data(), file.size());
    Bytes out;
    unsigned char buffer[16384];
    for (;;) {
        std::size_t done = 0;
        int r = mpg123_read(mh, buffer, sizeof(buffer), &done);
        out.insert(out.end(), buffer, buffer + done);
        if (r == MPG123_NEW_FORMAT) continue;
        if (r != MPG123_OK) break;
    }
    mpg123_delete(mh);
    return out;
}

class Mp3ConvertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ArePlatformSoundDecodersStarted()) EndPlatformSoundDecoders();
        ASSERT_EQ(StartPlatformSoundDecoders(), 0);
    }
    void TearDown() override {
        EndPlatformSoundDecoders();
#ifndef _WIN32
        platform::ResetHiddenModules();
#endif
    }
};

struct Mp3Case {
    const char* name;
    int channels;
    int rate;
    Mp3Options options;
    std::int64_t dataStart;  // -1: not checked
};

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

TEST_F(Mp3ConvertTest, DecodesEveryFrameAsLibmpg123Does) {
    Mp3Options info = Options(128);
    info.infoFrame = true;
    const Mp3Case cases[] = {
        {"cbr stereo", 2, 44100, Options(128), 0},
        {"vbr stereo", 2, 44100, Options(128, true), 0},
        {"cbr mono", 1, 44100, Options(64), 0},
        {"mpeg2 22050", 2, 22050, Options(64), 0},
        {"mpeg2.5 11025", 1, 11025, Options(32), 0},
        {"info frame", 2, 48000, info, 0},
        {"id3v2 of 1000", 2, 44100, Tagged(1000, 3, false, false), 1010},
        {"id3v2.4 with footer", 2, 44100, Tagged(1000, 4, true, false), 1020},
        {"id3v2.4 without footer", 2, 44100, Tagged(1000, 4, false, true), 1010},
        {"final TAG", 2, 44100, Tagged(0, 3, false, true), 0},
    };
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tone = velk::sound::SineWave(c.channels, c.rate, 440.0, 10000.0, c.rate);
        const Bytes file = velk::sound::EncodeMp3(tone, c.channels, c.rate, c.options);
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.state()->kind, SoundConvertAcm);
        const SoundFormat f = conv.Format();
        EXPECT_EQ(f.formatTag, 1);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.samplesPerSec, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(f.bitsPerSample, 16);
        EXPECT_EQ(f.blockAlign, c.channels * 2);
        if (c.dataStart >= 0) {
            EXPECT_EQ(conv.state()->dataStart, c.dataStart);
        }
        const std::size_t tagBytes = c.options.id3v1 ? 128 : 0;
        EXPECT_EQ(conv.state()->dataStart + conv.state()->dataSize,
                  static_cast<std::int64_t>(file.size() - tagBytes));
        const auto* acm = ConverterArea<AcmConvertData>(conv.state());
        const std::int64_t spf = c.rate >= 32000 ? 1152 : 576;
        EXPECT_EQ(acm->totalSamples % spf, 0);
        EXPECT_EQ(conv.state()->blockSize, f.avgBytesPerSec * 4 / 3 / f.blockAlign * f.blockAlign);
        const Bytes oracle =
            Mpg123Decode(Bytes(file.begin() + conv.state()->dataStart, file.end() - tagBytes),
                         c.channels, c.rate);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(oracle.size()));
        EXPECT_TRUE(DecodedAs(conv.ReadAll(7777), oracle));
        const Bytes whole = conv.Whole();
        EXPECT_EQ(whole.size(), oracle.size());
        EXPECT_TRUE(DecodedAs(whole, oracle));
    }
}

// A codec's size is its estimate (a compressed WAVE's is the system codec's word for the bytes),
// and the codec may hand out more: a whole conversion goes on to the codec's end, in whole sample
// frames, instead of stopping at the estimate. Shown on an MP3 whose frame count is taken a third
// too low, once as an even and once as an odd count of frames.
TEST_F(Mp3ConvertTest, WholeConversionGoesPastAnEstimateThatFallsShort) {
    const auto tone = velk::sound::SineWave(2, 44100, 440.0, 10000.0, 44100);
    const Bytes file = velk::sound::EncodeMp3(tone, 2, 44100, Options(128));
    for (const std::int64_t shortBy : {std::int64_t{0}, std::int64_t{1}}) {
        SCOPED_TRACE(shortBy);
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(), 0);
        ASSERT_EQ(conv.state()->kind, SoundConvertAcm);
        auto* acm = ConverterArea<AcmConvertData>(conv.state());
        const Bytes oracle =
            Mpg123Decode(Bytes(file.begin() + conv.state()->dataStart, file.end()), 2, 44100);
        ASSERT_EQ(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(oracle.size()));
        acm->totalSamples = acm->totalSamples * 2 / 3 - shortBy;
        const Bytes whole = conv.Whole();
        EXPECT_EQ(whole.size(), oracle.size());
        EXPECT_TRUE(DecodedAs(whole, oracle));
    }
}

// Zero crossings of one channel give its frequency.
double Frequency(const std::vector<std::int16_t>& s, int channels, int rate, std::size_t fromFrame,
                 std::size_t toFrame) {
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = (fromFrame + 1) * channels; i < s.size() && i < toFrame * channels;
         i += channels) {
        if (s[i - channels] < 0 && s[i] >= 0) {
            if (crossings == 0) first = i / channels;
            last = i / channels;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(rate) / (last - first) : 0.0;
}

double Peak(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int peak = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(s[i]));
    return peak;
}

Bytes FfmpegDecode(const Bytes& file) {
    return velk_test::FfmpegDecodeToPcm16(file, "mp3.mp3");
}

TEST_F(Mp3ConvertTest, ToneKeepsItsPitchAndLevelAndMatchesFfmpeg) {
    const auto tone = velk::sound::SineWave(2, 44100, 440.0, 10000.0, 44100 * 2);
    const Bytes file = velk::sound::EncodeMp3(tone, 2, 44100, Options(192));
    MemoryConversion conv(file);
    ASSERT_EQ(conv.Begin(), 0);
    const auto ours = AsSamples(conv.Whole());
    EXPECT_NEAR(Frequency(ours, 2, 44100, 10000, 80000), 440.0, 0.5);
    EXPECT_NEAR(Peak(ours, 44100, 88200 * 2 - 44100), 10000.0, 400.0);

    const auto theirs = AsSamples(FfmpegDecode(file));
    if (theirs.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    // Align by the offset (in frames) that best matches a stretch in the middle.
    const std::ptrdiff_t middle = 44100;  // frame
    long best = -1;
    std::ptrdiff_t bestOffset = 0;
    for (std::ptrdiff_t offset = -3000; offset <= 3000; ++offset) {
        long diff = 0;
        for (std::ptrdiff_t i = 0; i < 2000; ++i) {
            std::ptrdiff_t a = (middle + i) * 2, b = (middle + i + offset) * 2;
            if (b < 0 || b >= static_cast<std::ptrdiff_t>(theirs.size())) {
                diff = 1 << 30;
                break;
            }
            diff += std::abs(ours[a] - theirs[b]);
        }
        if (best < 0 || diff < best) {
            best = diff;
            bestOffset = offset;
        }
    }
    int worst = 0;
    std::size_t compared = 0;
    for (std::ptrdiff_t i = 0; i * 2 < static_cast<std::ptrdiff_t>(ours.size()); ++i) {
        std::ptrdiff_t j = i + bestOffset;
        if (j < 0 || j * 2 + 1 >= static_cast<std::ptrdiff_t>(theirs.size())) continue;
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, std::abs(ours[i * 2 + c] - theirs[j * 2 + c]));
        ++compared;
    }
    EXPECT_GT(compared, 80000u);
    // ffmpeg's own decoder rounds otherwise than libmpg123 by up to 2, and the system's codec
    // (on Windows) may be 2 further off.
    EXPECT_LE(worst, 2 + kAcmTolerance) << "offset " << bestOffset;
}

// One MP3 joined after another of other channels or another rate is heard whole, in the first
// part's rate (where the loop points the file carries count their samples) and the most channels
// of its parts: a part in that format exactly as decoded alone, a mono part on both sides, a part
// of another rate at its own pitch and length.
TEST_F(Mp3ConvertTest, JoinedPartsOfOtherFormatsAreAllHeard) {
    struct Part {
        int channels, rate, bitRate;
    };
    struct Case {
        const char* name;
        Part first, second;
    };
    const Case cases[] = {
        {"stereo then mono", {2, 44100, 128}, {1, 44100, 64}},
        {"mono then stereo", {1, 44100, 64}, {2, 44100, 128}},
        {"44100 then 22050", {2, 44100, 128}, {2, 22050, 64}},
        {"22050 then 44100", {2, 22050, 64}, {2, 44100, 128}},
    };
    const double pitches[] = {440.0, 880.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Part parts[] = {c.first, c.second};
        Bytes file, encoded[2];
        for (int i = 0; i < 2; ++i) {
            const Part& p = parts[i];
            encoded[i] = velk::sound::EncodeMp3(
                velk::sound::SineWave(p.channels, p.rate, pitches[i], 8000, p.rate / 2), p.channels,
                p.rate, Options(p.bitRate));
            file.insert(file.end(), encoded[i].begin(), encoded[i].end());
        }
        const int channels = std::max(c.first.channels, c.second.channels);
        const int rate = c.first.rate;
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(), 0);
        const SoundFormat f = conv.Format();
        EXPECT_EQ(f.channels, channels);
        EXPECT_EQ(f.samplesPerSec, static_cast<std::uint32_t>(rate));
        EXPECT_EQ(f.blockAlign, channels * 2);
        const Bytes whole = conv.Whole();
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(whole.size()));
        const auto heard = AsSamples(whole);
        std::size_t from = 0;  // frame of the output where the part starts
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "first part" : "second part");
            const Part& p = parts[i];
            const Bytes alone = Mpg123Decode(encoded[i], p.channels, p.rate);
            const std::size_t frames = alone.size() / 2 / p.channels * rate / p.rate;
            ASSERT_LE((from + frames) * channels, heard.size());
            if (p.rate == rate) {
                // The part's own samples, on each side when it is mono.
                const auto own = AsSamples(alone);
                int worst = 0;
                for (std::size_t k = 0; k < frames; ++k)
                    for (int ch = 0; ch < channels; ++ch)
                        worst = std::max(worst, std::abs(heard[(from + k) * channels + ch] -
                                                         own[k * p.channels + ch % p.channels]));
                EXPECT_LE(worst, kAcmTolerance);
            }
            // Its pitch in every channel, away from the joins.
            for (int ch = 0; ch < channels; ++ch) {
                std::vector<std::int16_t> side;
                for (std::size_t k = from; k < from + frames; ++k)
                    side.push_back(heard[k * channels + ch]);
                EXPECT_NEAR(Frequency(side, 1, rate, frames / 5, frames * 4 / 5), pitches[i], 2.0);
            }
            from += frames;
        }
        EXPECT_EQ(from * channels, heard.size());
        // A seek into the second part hands out what the whole decode holds there.
        const std::size_t at = from * 3 / 4;
        ASSERT_EQ(SeekSoundConversion(conv.state(), static_cast<std::int64_t>(at)), 0);
        const auto after = AsSamples(conv.Read(400));
        ASSERT_EQ(after.size(), 200u);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), heard.begin() + at * channels));
    }
}

TEST_F(Mp3ConvertTest, RefusedFieldsAndFreeFormatFailTheWalk) {
    const Bytes good =
        velk::sound::EncodeMp3(velk::sound::SineWave(2, 44100, 440, 8000, 20000), 2, 44100);
    // Frame 3 of a 417/418-byte CBR stream starts within a few bytes of 3 x 417.
    std::size_t third = 0;
    for (std::size_t i = 3 * 417 - 4; i < good.size(); ++i) {
        if (good[i] == 0xFF && (good[i + 1] & 0xE0) == 0xE0) {
            third = i;
            break;
        }
    }
    ASSERT_GT(third, 0u);
    for (std::uint8_t byte2 : {std::uint8_t{0xF0}, std::uint8_t{0x9C}, std::uint8_t{0x00}}) {
        SCOPED_TRACE(static_cast<int>(byte2));
        Bytes bad = good;
        bad[third + 2] = byte2;  // bit rate 15, rate 3, free format without padding
        MemoryConversion conv(bad);
        conv.Bind();
        EXPECT_EQ(OpenMp3AcmConversion(conv.state()), -1);
    }
}

// Counts the compressed bytes ACM is handed.
std::int64_t gConvertedSource = 0;
MMRESULT (*gRealConvert)(HACMSTREAM, ACMSTREAMHEADER*, DWORD) = nullptr;
MMRESULT CountingConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags) {
    gConvertedSource += header->cbSrcLength;
    return gRealConvert(stream, header, flags);
}

TEST_F(Mp3ConvertTest, SeekBackToTheLoopPointConvertsOnlyFromTheLookAhead) {
    const int rate = 44100;
    const auto tone = velk::sound::SineWave(2, rate, 440.0, 10000.0, rate * 8);
    const Bytes file = velk::sound::EncodeMp3(tone, 2, rate, Options(128));
    const Bytes oracle = Mpg123Decode(file, 2, rate);
    MemoryConversion conv(file);
    ASSERT_EQ(conv.Begin(), 0);
    const std::int64_t loop = rate * 3;
    SetSoundConversionLoopPoint(conv.state(), loop);
    conv.Read(rate * 4 * 6);  // six seconds, past the loop point
    const auto* acm = ConverterArea<AcmConvertData>(conv.state());
    EXPECT_GE(acm->lookAheadProduced, loop * 4 - 10240 - conv.state()->blockSize);
    EXPECT_LE(acm->lookAheadProduced, loop * 4);

    gRealConvert = AcmApi.acmStreamConvert;
    AcmApi.acmStreamConvert = &CountingConvert;
    gConvertedSource = 0;
    ASSERT_EQ(SeekSoundConversion(conv.state(), loop), 0);
    const std::int64_t spent = gConvertedSource;
    AcmApi.acmStreamConvert = gRealConvert;
    // At most the margin and one block of output: a few thousand compressed bytes, not three
    // seconds' worth (about 48,000).
    EXPECT_LT(spent, 16000);
    EXPECT_TRUE(DecodedAs(conv.ReadAll(), Bytes(oracle.begin() + loop * 4, oracle.end())));
}

TEST_F(Mp3ConvertTest, SeeksMatchTheStraightDecode) {
    const int rate = 22050;
    const Bytes file = velk::sound::EncodeMp3(velk::sound::SineWave(1, rate, 300, 9000, rate * 3),
                                              1, rate, Options(48));
    const Bytes oracle = Mpg123Decode(file, 1, rate);
    MemoryConversion conv(file);
    ASSERT_EQ(conv.Begin(), 0);
    conv.Read(200);
    // Forward within the block: only the read offset moves.
    const std::int64_t offsetBefore = conv.state()->blockReadOffset;
    ASSERT_EQ(SeekSoundConversion(conv.state(), 1000), 0);
    EXPECT_EQ(conv.state()->blockReadOffset, offsetBefore + 2000 - 200);
    EXPECT_TRUE(DecodedAs(conv.Read(100), Bytes(oracle.begin() + 2000, oracle.begin() + 2100)));
    for (std::int64_t sample : {40000, 5000, 60000, 0, 20000}) {
        SCOPED_TRACE(sample);
        ASSERT_EQ(SeekSoundConversion(conv.state(), sample), 0);
        EXPECT_TRUE(DecodedAs(conv.Read(3000), Bytes(oracle.begin() + sample * 2,
                                                     oracle.begin() + sample * 2 + 3000)));
    }
    ASSERT_EQ(SeekSoundConversion(conv.state(), 10000000), 0);
    EXPECT_EQ(conv.Read(10).size(), 0u);
}

TEST_F(Mp3ConvertTest, CompressedWaveGoesThroughAcm) {
    const Bytes mp3 =
        velk::sound::EncodeMp3(velk::sound::SineWave(2, 44100, 440, 8000, 30000), 2, 44100);
    velk::sound::WaveSpec spec;
    spec.formatTag = 0x55;
    spec.bitsPerSample = 0;
    spec.blockAlign = 1;
    spec.avgBytesPerSec = 16000;
    spec.formatChunkSize = 30;
    // MPEG layer 3's own fields, as a WAVE holding MP3 frames states them (the system's codec
    // refuses a format without its ID): ID 1 (MPEG), ISO padding, 417-byte blocks of one frame,
    // the encoder's delay of 1,393 samples.
    spec.formatExtension = {1, 0, 0, 0, 0, 0, 0xA1, 0x01, 1, 0, 0x71, 0x05};
    spec.beforeFormat.push_back(velk::sound::BroadcastChunk(10));
    MemoryConversion conv(velk::sound::WriteWave(spec, mp3));
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(conv.state()->kind, SoundConvertAcm);
    EXPECT_EQ(ConverterArea<AcmConvertData>(conv.state())->totalSamples, -1);
    EXPECT_EQ(conv.Format().avgBytesPerSec, 176400u);
    const Bytes oracle = Mpg123Decode(mp3, 2, 44100);
    EXPECT_GE(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(oracle.size()));
    EXPECT_TRUE(DecodedAs(conv.Whole(), oracle));

    // A format that names another rate than the frames carry. What comes out is the codec's
    // business: ours gives nothing; Wine's decodes every frame as it is (measured: all 32,256
    // sample frames, libmpg123's within 2), labelled with the rate the format names. Either way
    // the conversion ends.
    spec.sampleRate = 22050;
    spec.beforeFormat.clear();
    MemoryConversion mismatch(velk::sound::WriteWave(spec, mp3));
    ASSERT_EQ(mismatch.Begin(), 0);
    EXPECT_EQ(ConverterArea<AcmConvertData>(mismatch.state())->totalSamples, -1);
#ifdef _WIN32
    EXPECT_TRUE(DecodedAs(mismatch.ReadAll(), oracle));
#else
    EXPECT_EQ(mismatch.ReadAll().size(), 0u);
#endif
    EXPECT_EQ(IsSoundConversionAtEnd(mismatch.state()), 1);

    // Another chunk first: this converter does not look further.
    spec.beforeFormat = {{"junk", Bytes(4, 0)}};
    MemoryConversion other(velk::sound::WriteWave(spec, mp3));
    other.Bind();
    EXPECT_EQ(OpenAcmWaveConversion(other.state()), -1);
}

// ---- Compressed WAVE as ffmpeg writes it -----------------------------------------------------

// A second of a 440 Hz left, 660 Hz right tone, written by ffmpeg in a WAVE with the codec given.
Bytes FfmpegWave(const mftest::FixtureFolder& folder, const std::string& name,
                 const std::string& codec) {
    if (!mftest::Ffmpeg(
            "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=1\" -c:a " +
            codec + " -f wav " + mftest::Quoted(folder / name)))
        return {};
    return mftest::ReadAll(folder / name);
}

// The data chunk's bytes of a WAVE file.
Bytes DataChunk(const Bytes& wave) {
    for (std::size_t at = 12; at + 8 <= wave.size();) {
        const std::uint32_t size = wave[at + 4] | wave[at + 5] << 8 | wave[at + 6] << 16 |
                                   static_cast<std::uint32_t>(wave[at + 7]) << 24;
        if (std::memcmp(&wave[at], "data", 4) == 0)
            return Bytes(wave.begin() + at + 8,
                         wave.begin() + std::min<std::size_t>(wave.size(), at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

// ffmpeg's MP3 WAVE names 1,152 (a frame's samples) as its block size where a frame is 417 or 418
// bytes: the sound's length must come from the frames, not that field. Its byte rate is 0, by
// which the system's MP3 codec divides: the codec is given the frames' own.
TEST_F(Mp3ConvertTest, FfmpegsMp3WaveConvertsWhole) {
    if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    mftest::FixtureFolder folder;
    const Bytes file = FfmpegWave(folder, "mp3.wav", "libmp3lame");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(file[20] | file[21] << 8, 0x55);  // the format chunk comes first in ffmpeg's WAVE
    MemoryConversion conv(file);
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(conv.state()->kind, SoundConvertAcm);
    const Bytes oracle = Mpg123Decode(DataChunk(file), 2, 44100);
    ASSERT_GT(oracle.size(), 44100u * 4);
    EXPECT_GE(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(oracle.size()));
    EXPECT_TRUE(DecodedAs(conv.Whole(), oracle));
}

// An MP3 WAVE whose format fields are odd or damaged, or whose data holds no frames, converts as
// its frames are or is refused: it never reaches the codec with a byte rate it divides by to
// nothing (0, a few bytes, or one whose frame count wraps to 0 in 32 bits).
TEST_F(Mp3ConvertTest, DamagedMp3WaveConvertsAsItsFramesOrIsRefused) {
    if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    mftest::FixtureFolder folder;
    const Bytes file = FfmpegWave(folder, "mp3.wav", "libmp3lame");
    ASSERT_FALSE(file.empty());
    const Bytes oracle = Mpg123Decode(DataChunk(file), 2, 44100);
    ASSERT_GT(oracle.size(), 44100u * 4);
    // Where the fields lie: the format chunk is the first, its fields from byte 20.
    constexpr std::size_t kTag = 20, kRate = 24, kByteRate = 28, kBlockAlign = 32, kBlockSize = 44,
                          kFramesPerBlock = 46;
    std::size_t data = 12;
    while (std::memcmp(&file[data], "data", 4) != 0)
        data += 8 + (file[data + 4] | file[data + 5] << 8);
    data += 8;
    const auto put = [](Bytes* b, std::size_t at, std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) (*b)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // Converts through the WAVE's own format; only once that is refused; either; not at all.
    enum class Then { Converts, WaveRefused, ConvertsEitherWay, Refused };
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        int width;
        Then then;
    } cases[] = {
        {"byte rate of a few bytes", kByteRate, 5, 4, Then::Converts},
        {"byte rate whose frame count wraps to 0", kByteRate, 1u << 25, 4, Then::Converts},
        {"block align 0", kBlockAlign, 0, 2, Then::Converts},
        {"block size 0", kBlockSize, 0, 2, Then::Converts},
        {"frames per block 0", kFramesPerBlock, 0, 2, Then::Converts},
        // The tag of MPEG audio of the earlier layers, which the system's MP3 codec takes too
        // (and divides alike); ours takes only layer 3's.
        {"MPEG tag, byte rate 0", kTag, 0x50, 2, Then::ConvertsEitherWay},
        // Refused here; the MP3 walk over the whole file then finds the frames.
        {"sample rate 0", kRate, 0, 4, Then::WaveRefused},
        // Data of sync bytes whose headers are refused: no frame anywhere.
        {"data of 0xFF", data, 0xFFFFFFFFu, 4, Then::Refused},
        // No sync at all.
        {"data zeroed", data, 0, 4, Then::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = file;
        if (c.at == data) {
            for (std::size_t at = data; at + 4 <= damaged.size(); at += 4)
                put(&damaged, at, c.value, 4);
        } else {
            put(&damaged, c.at, c.value, c.width);
        }
        {
            MemoryConversion wave(damaged);
            wave.Bind();
            const int opened = OpenAcmWaveConversion(wave.state());
            if (c.then != Then::ConvertsEitherWay)
                EXPECT_EQ(opened, c.then == Then::Converts ? 0 : -1);
            if (opened == 0) CloseAcmConversion(wave.state());
        }
        MemoryConversion conv(damaged);
        if (c.then == Then::Refused) {
            // Whatever converter is left may try; none gives a sound.
            if (conv.Begin() == 0) {
                EXPECT_TRUE(conv.ReadAll().empty());
            }
            continue;
        }
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.state()->kind, SoundConvertAcm);
        EXPECT_GE(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(oracle.size()));
        EXPECT_TRUE(DecodedAs(conv.Whole(), oracle));
    }
}

// The WAVE codecs every system's audio compression manager has: the library hands them to it, and
// the sound comes out as ffmpeg decodes it. G.711 is a table look-up, the same everywhere; ADPCM
// decoders round their steps in two ways (ffmpeg's IMA decoder takes (2n + 1) x step / 8 whole,
// the reference adds the shifted steps one by one), so a sample may stray a little from ffmpeg's
// before the next block's header puts both back on the same value. Blocks larger than one
// conversion step's usual share of data (2,048 bytes) convert all the same.
TEST_F(Mp3ConvertTest, CodecWavesDecodeAsFfmpegDoes) {
    if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    mftest::FixtureFolder folder;
    const struct {
        const char* codec;
        int blockSize;  // 0: ffmpeg's own
        int tolerance;
    } cases[] = {{"pcm_mulaw", 0, 0},      {"pcm_alaw", 0, 0},    {"adpcm_ms", 0, 0},
                 {"adpcm_ima_wav", 0, 64}, {"adpcm_ms", 8192, 0}, {"adpcm_ima_wav", 4096, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << ", blocks of " << c.blockSize);
        const std::string name = std::string(c.codec) + "-" + std::to_string(c.blockSize) + ".wav";
        const std::string codec =
            c.blockSize ? std::string(c.codec) + " -block_size " + std::to_string(c.blockSize)
                        : std::string(c.codec);
        const Bytes file = FfmpegWave(folder, name, codec);
        ASSERT_FALSE(file.empty());
        if (c.blockSize) {
            ASSERT_EQ(file[32] | file[33] << 8, c.blockSize);
        }
        const Bytes theirs = mftest::FfmpegPcm(folder / name, folder / (name + ".pcm"));
        ASSERT_FALSE(theirs.empty());
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.state()->kind, SoundConvertAcm);
        EXPECT_EQ(conv.Format().channels, 2);
        EXPECT_EQ(conv.Format().samplesPerSec, 44100u);
        EXPECT_EQ(conv.Format().bitsPerSample, 16);
        const Bytes ours = conv.Whole();
        // Every whole block of the file; ffmpeg also decodes what a cut last block holds.
        ASSERT_GE(ours.size() + 4 * 2048, theirs.size());
        ASSERT_LE(ours.size(), theirs.size());
        EXPECT_GE(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(ours.size()));
        int worst = 0;
        for (std::size_t i = 0; i + 1 < ours.size(); i += 2) {
            const int a = static_cast<std::int16_t>(ours[i] | ours[i + 1] << 8);
            const int b = static_cast<std::int16_t>(theirs[i] | theirs[i + 1] << 8);
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// G.711 data is full of 0xFF bytes (µ-law's silence) and other bytes that read as frame syncs: the
// MP3 walk must find no run of frames in it, and take none of it for MP3.
TEST_F(Mp3ConvertTest, WalkTakesNoWaveDataForFrames) {
    if (!mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    mftest::FixtureFolder folder;
    for (const char* codec : {"pcm_mulaw", "pcm_alaw", "adpcm_ms", "adpcm_ima_wav", "pcm_u8"}) {
        SCOPED_TRACE(codec);
        const Bytes file = FfmpegWave(folder, std::string(codec) + ".wav", codec);
        ASSERT_FALSE(file.empty());
        MemoryConversion conv(file);
        conv.Bind();
        EXPECT_EQ(OpenMp3AcmConversion(conv.state()), -1);
    }
    // An MP3 behind a few bytes that look like a sync is found all the same.
    Bytes mp3 = {0xFF, 0xFB, 0x90, 0x00, 0x00};
    const Bytes frames =
        velk::sound::EncodeMp3(velk::sound::SineWave(2, 44100, 440, 8000, 20000), 2, 44100);
    mp3.insert(mp3.end(), frames.begin(), frames.end());
    MemoryConversion conv(mp3);
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(conv.state()->dataStart, 5);
    EXPECT_TRUE(DecodedAs(conv.Whole(), Mpg123Decode(frames, 2, 44100)));
}

// ---- Failing at the platform boundary ------------------------------------------------------

class PlatformBoundaryTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        if (ArePlatformSoundDecodersStarted()) EndPlatformSoundDecoders();
    }
    void TearDown() override {
        EndPlatformSoundDecoders();
#ifndef _WIN32
        platform::ResetHiddenModules();
#endif
        LogCaptureTest::TearDown();
    }
    static bool Contains(const std::string& log, const char* text) {
        return log.find(text) != std::string::npos;
    }
};

TEST_F(PlatformBoundaryTest, FilesNoConverterTakesEndAtMediaFoundation) {
    ASSERT_EQ(StartPlatformSoundDecoders(), 0);
    velk::sound::WaveSpec adpcm;
    adpcm.formatTag = 0x7A31;  // a tag no codec knows, on any system
    adpcm.bitsPerSample = 4;
    adpcm.blockAlign = 1024;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"unknown tag", velk::sound::WriteWave(adpcm, Bytes(4096, 0x11))},
        {"text", Bytes(300, 'a')},
        {"refused mp3 header", Bytes{0xFF, 0xFB, 0xF0, 0x00, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryConversion conv(c.bytes);
        EXPECT_EQ(conv.Begin(), -1);
        EXPECT_EQ(conv.state()->open, 0);
        EXPECT_EQ(MemoryStreamTell(conv.stream()), 0);  // rewound by the last converter
    }
    // None of them holds MPEG frames, so none is handed to DirectShow's graph as MP3: its first
    // step (which fails on Linux, without DirectShow) is never reached.
    const std::string log = LogBytes();
    EXPECT_FALSE(Contains(log, "MP3変換用")) << log;
}

// Random bytes are no sound, whatever name the file has: each platform converter alone refuses
// them (none decodes them into noise), and so does the whole chain.
TEST_F(PlatformBoundaryTest, RandomBytesAreRefusedByEveryConverter) {
    ASSERT_EQ(StartPlatformSoundDecoders(), 0);
    struct Converter {
        const char* name;
        int keep;
    };
    const Converter converters[] = {
        {"ACM on a compressed WAVE", kSkipAcmWave},
        {"MP3 through ACM", kSkipAcmMp3},
        {"MP3 through DirectShow", kSkipDirectShowMp3},
        {"Media Foundation", kSkipMediaFoundation},
        {"all", 0x7F},
    };
    std::mt19937 random(116);
    for (const std::size_t size : {4096u, 65536u, 400000u}) {
        Bytes bytes(size);
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
        for (const Converter& c : converters) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            MemoryConversion conv(bytes);
            const int result = conv.Begin(0x7F & ~c.keep);
            EXPECT_EQ(result, -1) << "taken as kind " << conv.state()->kind;
            EXPECT_EQ(conv.state()->open, 0);
        }
    }
}

#ifndef _WIN32
TEST_F(PlatformBoundaryTest, HiddenAcmEntryLeavesMp3ToTheLaterConverters) {
    platform::HideEntry("msacm32.dll", "acmStreamSize", true);
    EXPECT_EQ(StartPlatformSoundDecoders(), -1);
    const Bytes mp3 =
        velk::sound::EncodeMp3(velk::sound::SineWave(2, 44100, 440, 8000, 8000), 2, 44100);
    MemoryConversion conv(mp3);
    EXPECT_EQ(conv.Begin(), 0);
    EXPECT_TRUE(Contains(LogBytes(), "MP3変換用 NullRender の作成に失敗しました"));
    // DirectShow read the whole file before it failed; Media Foundation still reads it from the
    // start.
    EXPECT_EQ(conv.state()->kind, SoundConvertMediaFoundation);
    platform::ResetHiddenModules();
    UnloadAcmEntryPoints();
}

TEST_F(PlatformBoundaryTest, DirectShowAloneFailsWithItsMessageAndMediaFoundationSilently) {
    const Bytes mp3 = velk::sound::EncodeMp3(velk::sound::SineWave(1, 44100, 440, 8000, 8000), 1,
                                             44100, Options(64));
    MemoryConversion ds(mp3);
    EXPECT_EQ(ds.Begin((0x7F & ~kSkipDirectShowMp3) | kSkipMediaFoundation), -1);
    EXPECT_TRUE(Contains(LogBytes(), "MP3変換用 NullRender の作成に失敗しました"));
    // Media Foundation, when absent, fails without a word.
    const std::string before = LogBytes();
    platform::HideModule("Mfreadwrite.dll", true);
    ReleaseSystemApiTable();
    MemoryConversion mf(mp3);
    mf.Bind();
    EXPECT_EQ(OpenMediaFoundationConversion(mf.state()), -1);
    EXPECT_EQ(LogBytes(), before);
    platform::ResetHiddenModules();
    ReleaseSystemApiTable();
}
#endif

TEST(MediaFoundationConvertTest, BlockSizeIsWholeFramesOfAtLeast4096Bytes) {
    EXPECT_EQ(MediaFoundationBlockSize(4), 4096);
    EXPECT_EQ(MediaFoundationBlockSize(12), 4104);
    EXPECT_EQ(MediaFoundationBlockSize(1), 4096);
    EXPECT_EQ(MediaFoundationBlockSize(6), 4098);
}

TEST(MediaFoundationConvertTest, TheSizeFromAClaimedDurationIsExactOrRefused) {
    SoundConvertState state{};
    state.kind = SoundConvertMediaFoundation;
    auto* mf = ConverterArea<MediaFoundationConvertData>(&state);
    constexpr std::int64_t kSecond = 10000000;  // 100-nanosecond units
    const struct {
        std::uint32_t avgBytesPerSec;
        std::int64_t duration;
        std::int64_t size;
    } cases[] = {
        {176400, 3 * kSecond / 2, 264600},  // 1.5 s of CD-quality stereo
        {176400, 0, 0},
        // A minute at the widest rate a format can state, and a day of CD quality: large, but
        // sounds.
        {0xFFFFFFFF, 60 * kSecond, 0xFFFFFFFFll * 60},
        {176400, 86400 * kSecond, 176400ll * 86400},
        // An M4A whose header claims 2^32 - 1 seconds, the largest claim (2^63 - 1), and a
        // negative one: no sound is that long.
        {176400, 0xFFFFFFFFll * kSecond, -1},
        {176400, INT64_MAX, -1},
        {0xFFFFFFFF, INT64_MAX, -1},
        {176400, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        state.outputFormat.avgBytesPerSec = c.avgBytesPerSec;
        mf->duration = c.duration;
        EXPECT_EQ(GetMediaFoundationConvertedSize(&state), c.size);
        EXPECT_EQ(GetPlatformConvertedSize(&state), c.size);
    }
}

TEST(DirectShowMp3ConvertTest, HandsOutTheDecodedBufferAndEndsPastIt) {
    SoundConvertState state{};
    state.kind = SoundConvertDirectShowMp3;
    state.outputFormat.blockAlign = 4;
    state.blockSize = 1000;
    unsigned char block[1000];
    state.blockBuffer = block;
    auto* ds = ConverterArea<DirectShowMp3ConvertData>(&state);
    unsigned char pcm[2500];
    for (int i = 0; i < 2500; ++i) pcm[i] = static_cast<unsigned char>(i);
    ds->pcmBuffer = pcm;
    ds->pcmSize = 2500;
    EXPECT_EQ(GetPlatformConvertedSize(&state), 2500);
    EXPECT_EQ(FillDirectShowMp3Block(&state), 0);
    EXPECT_EQ(state.blockBytesLeft, 1000);
    EXPECT_EQ(SeekDirectShowMp3(&state, 600), 0);
    EXPECT_EQ(FillDirectShowMp3Block(&state), 0);
    EXPECT_EQ(state.blockBytesLeft, 100);
    EXPECT_EQ(block[0], static_cast<unsigned char>(2400));
    EXPECT_EQ(FillDirectShowMp3Block(&state), -1);
    EXPECT_EQ(SeekDirectShowMp3(&state, 5000), 0);
    EXPECT_EQ(ds->readOffset, 2500u);
    EXPECT_EQ(FillDirectShowMp3Block(&state), -1);
}

}  // namespace
}  // namespace ZiDaz
