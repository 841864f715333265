// The Ogg Vorbis and Opus converters, over files encoded at test time, against the decoders' own
// output.
#include "Main/DxUseCLibOgg.h"

#include <gtest/gtest.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "HostPrograms.h"
#include "SoundConvertSupport.h"
#include "Source/Library/Main/LogCapture.h"
#include "TempFolder.h"

namespace ZiDaz {
namespace {

using velk::sound::Bytes;

// The bytes vorbisfile itself decodes from a file image, from a sample on.
Bytes VorbisOracle(const Bytes& file, int width, std::int64_t from = 0) {
    OggVorbis_File vf;
    struct Reader {
        const Bytes* file;
        std::size_t at;
    } reader{&file, 0};
    ov_callbacks callbacks = {
        [](void* out, std::size_t size, std::size_t count, void* source) -> std::size_t {
            auto* r = static_cast<Reader*>(source);
            std::size_t n = std::min(size * count, r->file->size() - r->at);
            std::memcpy(out, r->file->data() + r->at, n);
            r->at += n;
            return n / size;
        },
        [](void* source, ogg_int64_t offset, int origin) -> int {
            auto* r = static_cast<Reader*>(source);
            std::int64_t base = origin == 0 ? 0 : origin == 1 ? r->at : r->file->size();
            r->at = static_cast<std::size_t>(base + offset);
            return 0;
        },
        nullptr,
        [](void* source) -> long { return static_cast<long>(static_cast<Reader*>(source)->at); }};
    Bytes out;
    EXPECT_EQ(ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks), 0);
    if (from) ov_pcm_seek(&vf, from);
    char buffer[4096];
    int section;
    long got;
    while ((got = ov_read(&vf, buffer, sizeof(buffer), 0, width, width != 1, &section)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    ov_clear(&vf);
    return out;
}

Bytes OpusOracle(const Bytes& file, std::int64_t from = 0) {
    int error = 0;
    OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
    EXPECT_NE(of, nullptr);
    if (from) op_pcm_seek(of, from);
    const int channels = op_channel_count(of, -1);
    Bytes out;
    opus_int16 pcm[5760 * 2];
    int n;
    while ((n = op_read(of, pcm, 5760 * 2, nullptr)) > 0) {
        auto* b = reinterpret_cast<std::uint8_t*>(pcm);
        out.insert(out.end(), b, b + n * channels * 2);
    }
    op_free(of);
    return out;
}

const std::vector<std::int16_t>& Tone(int channels, std::size_t frames) {
    static std::map<std::pair<int, std::size_t>, std::vector<std::int16_t>> cache;
    auto& t = cache[{channels, frames}];
    if (t.empty()) t = velk::sound::SineWave(channels, 44100, 440.0, 12000.0, frames);
    return t;
}

struct LoopCase {
    const char* name;
    std::vector<std::string> comments;
    int result;
    std::int64_t start;
    std::int64_t end;
};

TEST(VorbisConvertTest, LoopCommentsGiveTheLoopArea) {
    const std::vector<LoopCase> cases = {
        {"start and length", {"LOOPSTART=44100", "LOOPLENGTH=88200"}, 0, 44100, 132300},
        {"length only", {"LOOPLENGTH=1000"}, 0, 0, 1000},
        {"start only", {"TITLE=x", "LOOPSTART=500"}, 0, 500, 10000},
        {"zero length", {"LOOPSTART=500", "LOOPLENGTH=0"}, 0, 500, 10000},
        {"lower case", {"loopstart=500", "looplength=100"}, -1, -1, -1},
        {"later wins", {"LOOPSTART=10", "LOOPLENGTH=20", "LOOPSTART=30"}, 0, 30, 50},
        {"none", {"ARTIST=velk"}, -1, -1, -1},
        {"blank before", {" LOOPSTART=500"}, -1, -1, -1},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryConversion conv(velk::sound::EncodeVorbis(Tone(2, 10000), 2, 44100, c.comments));
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.state()->kind, SoundConvertVorbis);
        std::int64_t start = 0, end = 0;
        EXPECT_EQ(GetSoundConversionLoopArea(conv.state(), &start, &end), c.result);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

TEST(VorbisConvertTest, DecodesWhatVorbisfileDecodes) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const Bytes file = velk::sound::EncodeVorbis(Tone(channels, 30000), channels, 44100);
        const Bytes oracle = VorbisOracle(file, 2);
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(), 0);
        const SoundFormat f = conv.Format();
        EXPECT_EQ(f.formatTag, 1);
        EXPECT_EQ(f.channels, channels);
        EXPECT_EQ(f.samplesPerSec, 44100u);
        EXPECT_EQ(f.bitsPerSample, 16);
        EXPECT_EQ(f.blockAlign, channels * 2);
        EXPECT_EQ(f.avgBytesPerSec, channels * 2u * 44100);
        EXPECT_EQ(f.extraSize, 0);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), 30000 * channels * 2);
        EXPECT_EQ(conv.ReadAll(3001), oracle);
        EXPECT_EQ(conv.Whole(), oracle);
        // A seek lands where vorbisfile's own seek lands.
        ASSERT_EQ(SeekSoundConversion(conv.state(), 12345), 0);
        EXPECT_EQ(conv.ReadAll(), VorbisOracle(file, 2, 12345));
    }
}

// A chained file whose later link has another channel count plays every link in the first
// link's channels: a mono link in a stereo sound sounds on both sides, a stereo link in a mono
// sound as the mean of its two; each link's samples are what vorbisfile decodes from it alone.
TEST(VorbisConvertTest, ALaterLinkWithOtherChannelsPlaysInTheSoundsChannels) {
    // Each sample as the sound's channels hear it.
    const auto mapped = [](const Bytes& link, int from, int to, int width) {
        Bytes out;
        const auto value = [&](std::size_t at) {
            return width == 1 ? link[at] - 128
                              : static_cast<std::int16_t>(link[at] | link[at + 1] << 8);
        };
        for (std::size_t at = 0; at + from * width <= link.size(); at += from * width) {
            int v = value(at);
            if (from == 2) v = (v + value(at + width)) / 2;
            for (int c = 0; c < to; ++c) {
                if (width == 1) {
                    out.push_back(static_cast<std::uint8_t>(v + 128));
                } else {
                    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                }
            }
        }
        return out;
    };
    const struct {
        const char* name;
        int first, second, width;
    } cases[] = {{"stereo then mono", 2, 1, 2},
                 {"mono then stereo", 1, 2, 2},
                 {"stereo then mono, 8-bit", 2, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes a =
            velk::sound::EncodeVorbis(Tone(c.first, 20000), c.first, 44100, {}, 0.3f, 1);
        const Bytes b =
            velk::sound::EncodeVorbis(velk::sound::SineWave(c.second, 44100, 660.0, 9000.0, 30000),
                                      c.second, 44100, {}, 0.3f, 2);
        Bytes chained = a;
        chained.insert(chained.end(), b.begin(), b.end());
        Bytes expected = VorbisOracle(a, c.width);
        const Bytes second = mapped(VorbisOracle(b, c.width), c.second, c.first, c.width);
        expected.insert(expected.end(), second.begin(), second.end());
        MemoryConversion conv(chained);
        ASSERT_EQ(conv.Begin(0, c.width), 0);
        EXPECT_EQ(conv.Format().channels, c.first);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), 50000 * c.first * c.width);
        EXPECT_EQ(conv.ReadAll(3001), expected);
        // A seek into the second link lands on its samples, mapped alike.
        ASSERT_EQ(SeekSoundConversion(conv.state(), 20000 + 1234), 0);
        EXPECT_EQ(conv.ReadAll(),
                  Bytes(expected.end() - (30000 - 1234) * c.first * c.width, expected.end()));
    }
}

// A chained file whose later link has another rate plays it in the first link's rate at its own
// pitch and for its own length (as a joined MP3 does): the first link as vorbisfile decodes it,
// the later one resampled, the loop comments' end at the sound's end; a seek into the later link
// lands on the samples playing through makes.
TEST(VorbisConvertTest, ALaterLinkOfAnotherRateKeepsItsPitchAndLength) {
    // Crossings of zero of the first channel, as a tone's pitch over its frames.
    const auto pitch = [](const Bytes& part, int channels, int width, int rate) {
        const std::size_t frameBytes = static_cast<std::size_t>(channels * width);
        const auto value = [&](std::size_t frame) {
            const std::size_t at = frame * frameBytes;
            return width == 1 ? part[at] - 128
                              : static_cast<std::int16_t>(part[at] | part[at + 1] << 8);
        };
        const std::size_t frames = part.size() / frameBytes;
        int crossings = 0;
        for (std::size_t f = 1; f < frames; ++f)
            if ((value(f - 1) < 0) != (value(f) < 0)) ++crossings;
        return crossings / 2.0 * rate / static_cast<double>(frames);
    };
    const struct {
        const char* name;
        int firstRate, firstChannels, secondRate, secondChannels, width;
    } cases[] = {{"44,100 Hz then 22,050 Hz", 44100, 2, 22050, 2, 2},
                 {"22,050 Hz then 48,000 Hz stereo, mono sound", 22050, 1, 48000, 2, 2},
                 {"44,100 Hz then 32,000 Hz mono, 8-bit", 44100, 2, 32000, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes a = velk::sound::EncodeVorbis(
            velk::sound::SineWave(c.firstChannels, c.firstRate, 440.0, 12000.0, 20000),
            c.firstChannels, c.firstRate, {"LOOPSTART=500"}, 0.3f, 1);
        const Bytes b = velk::sound::EncodeVorbis(
            velk::sound::SineWave(c.secondChannels, c.secondRate, 660.0, 12000.0, 30000),
            c.secondChannels, c.secondRate, {}, 0.3f, 2);
        Bytes chained = a;
        chained.insert(chained.end(), b.begin(), b.end());
        const std::int64_t secondFrames = (30000LL * c.firstRate + c.secondRate / 2) / c.secondRate;
        const std::int64_t frameBytes = c.firstChannels * c.width;
        MemoryConversion conv(chained);
        ASSERT_EQ(conv.Begin(0, c.width), 0);
        EXPECT_EQ(conv.Format().samplesPerSec, static_cast<std::uint32_t>(c.firstRate));
        EXPECT_EQ(conv.Format().channels, c.firstChannels);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), (20000 + secondFrames) * frameBytes);
        std::int64_t loopStart = 0, loopEnd = 0;
        EXPECT_EQ(GetSoundConversionLoopArea(conv.state(), &loopStart, &loopEnd), 0);
        EXPECT_EQ(loopEnd, 20000 + secondFrames);
        const Bytes whole = conv.ReadAll(3001);
        ASSERT_EQ(static_cast<std::int64_t>(whole.size()), (20000 + secondFrames) * frameBytes);
        const Bytes first(whole.begin(), whole.begin() + 20000 * frameBytes);
        EXPECT_EQ(first, VorbisOracle(a, c.width));
        const Bytes second(whole.begin() + 20000 * frameBytes, whole.end());
        EXPECT_NEAR(pitch(second, c.firstChannels, c.width, c.firstRate), 660.0, 6.0);
        // (Within the link's first page, where vorbisfile's own seek lands on the sample it
        // decodes when playing through.)
        ASSERT_EQ(SeekSoundConversion(conv.state(), 20000 + 1000), 0);
        EXPECT_EQ(conv.ReadAll(), Bytes(whole.begin() + (20000 + 1000) * frameBytes, whole.end()));
    }
}

// A later link of another layout of several channels (no faithful mapping), or of a rate too far
// from the sound's to bring to it, ends the sound where it begins, and the log says why, instead
// of playing its samples as they are not.
class VorbisChainLogTest : public LogCaptureTest {};

TEST_F(VorbisChainLogTest, ALaterLinkOfAnotherLayoutOrRateEndsTheSoundWithAReport) {
    const struct {
        const char* name;
        int channels;
        int rate;
        const char* report;
    } cases[] = {{"three channels", 3, 44100, "チャンネル数が途中で変わっています"},
                 {"2,000 Hz", 2, 2000, "サンプリングレートが途中で変わっています"}};
    const Bytes a = velk::sound::EncodeVorbis(Tone(2, 20000), 2, 44100, {}, 0.3f, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = velk::sound::EncodeVorbis(
            velk::sound::SineWave(c.channels, c.rate, 660.0, 9000.0, 30000), c.channels, c.rate, {},
            0.3f, 2);
        Bytes chained = a;
        chained.insert(chained.end(), b.begin(), b.end());
        MemoryConversion conv(chained);
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), 20000 * 4);
        EXPECT_EQ(conv.ReadAll(), VorbisOracle(a, 2));
        EXPECT_NE(LogBytes().find(c.report), std::string::npos);
    }
}

TEST(VorbisConvertTest, SampleWidthOneGivesUnsignedBytes) {
    const Bytes file = velk::sound::EncodeVorbis(Tone(2, 5000), 2, 44100);
    MemoryConversion conv(file);
    ASSERT_EQ(conv.Begin(0, 1), 0);
    EXPECT_EQ(conv.Format().bitsPerSample, 8);
    EXPECT_EQ(conv.Format().blockAlign, 2);
    EXPECT_EQ(conv.Format().avgBytesPerSec, 2u * 44100);
    EXPECT_EQ(GetConvertedSoundSize(conv.state()), 10000);
    EXPECT_EQ(conv.Whole(), VorbisOracle(file, 1));
}

TEST(VorbisConvertTest, MovieFlagDecodesAlike) {
    const Bytes file = velk::sound::EncodeVorbis(Tone(2, 5000), 2, 44100);
    MemoryConversion conv(file);
    StreamReaderBinding binding{*GetMemoryStreamAccess(), conv.stream()};
    ASSERT_EQ(BeginSoundConversion(conv.state(), &binding, 0x7F & ~kSkipVorbis, 2, 1), 0);
    EXPECT_EQ(conv.Whole(), VorbisOracle(file, 2));
}

TEST(OpusConvertTest, OutputIsFortyEightKilohertzWhateverTheInputRate) {
    struct Case {
        int inputRate;
        std::size_t inputFrames;
    };
    for (Case c : {Case{48000, 48000}, Case{44100, 44100}}) {
        SCOPED_TRACE(c.inputRate);
        const auto tone = velk::sound::SineWave(2, c.inputRate, 440.0, 12000.0, c.inputFrames);
        const Bytes file = velk::sound::EncodeOpus(tone, 2, c.inputRate);
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.state()->kind, SoundConvertOpus);
        const SoundFormat f = conv.Format();
        EXPECT_EQ(f.samplesPerSec, 48000u);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.bitsPerSample, 16);
        EXPECT_EQ(f.blockAlign, 4);
        EXPECT_EQ(f.avgBytesPerSec, 192000u);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), 192000);
        const Bytes oracle = OpusOracle(file);
        EXPECT_EQ(oracle.size(), 192000u);
        EXPECT_EQ(conv.Whole(), oracle);
        EXPECT_EQ(GetSoundConversionLoopArea(conv.state(), nullptr, nullptr), -1);
    }
}

TEST(OpusConvertTest, DecodesAndSeeksAsOpusfileDoes) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const auto tone = velk::sound::SineWave(channels, 48000, 1000.0, 9000.0, 40000);
        const Bytes file = velk::sound::EncodeOpus(tone, channels, 48000);
        MemoryConversion conv(file);
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.ReadAll(1234), OpusOracle(file));
        // The decoder's state after a seek depends on where it came from: compare fresh opens.
        MemoryConversion seeking(file);
        ASSERT_EQ(seeking.Begin(), 0);
        ASSERT_EQ(SeekSoundConversion(seeking.state(), 20000), 0);
        EXPECT_EQ(seeking.ReadAll(), OpusOracle(file, 20000));
    }
}

// opusfile hands out each link of a chained file in its own channels: a later link of other
// channels plays in the first link's (a mono link on both sides, a stereo link in a mono sound as
// the mean of its two) for its own length, as in a chained Vorbis file, not as the first link's
// frames at another speed.
TEST(OpusConvertTest, ALaterLinkWithOtherChannelsPlaysInTheSoundsChannels) {
    for (const auto& [first, second] : {std::pair{2, 1}, std::pair{1, 2}}) {
        SCOPED_TRACE(testing::Message() << first << " then " << second);
        const Bytes a = velk::sound::EncodeOpus(
            velk::sound::SineWave(first, 48000, 440.0, 12000.0, 48000), first, 48000);
        const Bytes b = velk::sound::EncodeOpus(
            velk::sound::SineWave(second, 48000, 660.0, 12000.0, 48000), second, 48000);
        Bytes chained = a;
        chained.insert(chained.end(), b.begin(), b.end());
        MemoryConversion conv(chained);
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.Format().channels, first);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), 96000 * first * 2);
        const Bytes whole = conv.ReadAll(3001);
        ASSERT_EQ(whole.size(), 96000u * first * 2);
        // The later link, each frame as the sound's channels hear it (the decoder, going on from
        // the link before, starts a few steps off what it decodes from the link alone).
        const Bytes alone = OpusOracle(b);
        const auto* in = reinterpret_cast<const std::int16_t*>(alone.data());
        const auto* out = reinterpret_cast<const std::int16_t*>(whole.data()) + 48000 * first;
        int farthest = 0;
        for (std::size_t f = 0; f < 48000; ++f) {
            const int heard = second == 1 ? in[f] : (in[2 * f] + in[2 * f + 1]) / 2;
            for (int c = 0; c < first; ++c)
                farthest = std::max(farthest, std::abs(out[f * first + c] - heard));
        }
        EXPECT_LE(farthest, 8);
    }
}

TEST(OggConvertTest, EachConverterTakesOnlyItsOwnCodec) {
    const Bytes vorbis = velk::sound::EncodeVorbis(Tone(1, 2000), 1, 44100);
    const Bytes opus = velk::sound::EncodeOpus(Tone(1, 2000), 1, 48000);
    const int onlyVorbis = 0x7F & ~kSkipVorbis;
    const int onlyOpus = 0x7F & ~kSkipOpus;
    MemoryConversion a(opus), b(vorbis), c(vorbis), d(opus);
    EXPECT_EQ(a.Begin(onlyVorbis), -1);
    EXPECT_EQ(b.Begin(onlyOpus), -1);
    EXPECT_EQ(c.Begin(onlyVorbis), 0);
    EXPECT_EQ(d.Begin(onlyOpus), 0);
}

// A cut or damaged Ogg file is read by our own decoder or refused: never handed to the system's
// decoders (Windows has none for Ogg; Wine's, handed such a file, now and then never returns).
TEST(OggConvertTest, CutAndDamagedFilesEndWithoutHarm) {
    const Bytes file = velk::sound::EncodeVorbis(Tone(2, 20000), 2, 44100);
    for (std::size_t keep : {file.size() / 2, file.size() - 100}) {
        Bytes cut(file.begin(), file.begin() + keep);
        MemoryConversion conv(cut);
        if (conv.Begin() != 0) continue;
        EXPECT_EQ(conv.state()->kind, SoundConvertVorbis) << keep;
        const Bytes got = conv.Whole();
        EXPECT_LE(got.size(), 80000u);
        EXPECT_EQ(got.size() % 4, 0u);
    }
    Bytes damaged = file;
    for (std::size_t i = file.size() / 3; i < file.size() / 3 + 200; ++i) damaged[i] ^= 0x5A;
    MemoryConversion conv(damaged);
    if (conv.Begin() == 0) {
        EXPECT_EQ(conv.state()->kind, SoundConvertVorbis);
        EXPECT_LE(conv.ReadAll().size(), 80000u);
    }
}

// A damaged page in the middle of an Opus file is a hole in the sound, as in a Vorbis file: the
// decode goes on after it, instead of ending the music there. Past the hole the decoder runs in
// step with a decode of the whole file again.
TEST(OggConvertTest, AnOpusFileDecodesOnPastADamagedPage) {
    // A rising tone: no stretch of it repeats another, so a decode that stops early shows.
    std::vector<std::int16_t> chirp(2 * 5 * 44100);
    for (std::size_t i = 0; i < chirp.size() / 2; ++i) {
        const double t = static_cast<double>(i) / 44100;
        chirp[2 * i] = chirp[2 * i + 1] =
            static_cast<std::int16_t>(9000.0 * std::sin(2 * M_PI * (200.0 * t + 300.0 * t * t)));
    }
    const Bytes file = velk::sound::EncodeOpus(chirp, 2, 44100);
    const Bytes whole = OpusOracle(file);
    ASSERT_EQ(whole.size(), 5u * 48000 * 4);
    // 64 bytes of the page that holds the second second: opusfile reports a hole there.
    Bytes damaged = file;
    for (std::size_t i = file.size() * 3 / 10; i < file.size() * 3 / 10 + 64; ++i)
        damaged[i] ^= 0xA5;
    MemoryConversion conv(damaged);
    ASSERT_EQ(conv.Begin(), 0);
    const Bytes got = conv.Whole();
    // The damaged page's second or so is lost, no more.
    EXPECT_GE(got.size(), whole.size() * 3 / 4);
    ASSERT_GE(got.size(), 48000u * 4);
    // The last second against the undamaged decode: the decoder, coming from the hole, differs
    // by a few dozen steps at most; the tone a second off its place would differ by thousands.
    const auto* a = reinterpret_cast<const std::int16_t*>(got.data() + got.size()) - 2 * 48000;
    const auto* b = reinterpret_cast<const std::int16_t*>(whole.data() + whole.size()) - 2 * 48000;
    int farthest = 0;
    for (int i = 0; i < 2 * 48000; ++i) farthest = std::max(farthest, std::abs(a[i] - b[i]));
    EXPECT_LE(farthest, 32);
}

// A file of more than two channels carries them in Vorbis order (centre second, the low
// frequencies last); the sound hands them on in the order of a WAVE file, which the sound output
// reads, as ffmpeg's own decode does. Each channel is a tone of its own loudness, so a channel in
// the wrong place is off by thousands; the decoders themselves differ by a few steps of rounding
// (Opus by up to a dozen: ffmpeg rounds libopus's float output, opusfile has it round its own).
TEST(OggConvertTest, ChannelsOfSurroundFilesComeInWaveOrder) {
    const struct {
        const char* codec;
        const char* layout;
        int channels;
        int tolerance;
    } cases[] = {{"libvorbis", "3.0", 3, 2},
                 {"libvorbis", "5.1", 6, 2},
                 {"libvorbis", "7.1", 8, 2},
                 {"libopus", "5.1", 6, 24},
                 {"libopus", "7.1", 8, 24}};
    velk::test::TempFolder folder("velk-ogg-surround");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.layout);
        std::string tones;
        for (int i = 0; i < c.channels; ++i)
            tones += (i ? "|" : "") + std::to_string(0.04 * (i + 1)) + "*sin(2*PI*" +
                     std::to_string(220 + 110 * i) + "*t)";
        const auto file = folder.path() / (std::string(c.codec) + "-" + c.layout + ".ogg");
        const auto raw = folder.path() / (std::string(c.codec) + "-" + c.layout + ".raw");
        ASSERT_EQ(
            velk_test::HostSystem("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=exprs='" +
                                  tones + "':s=48000:d=0.5:c=" + c.layout + "\" -c:a " + c.codec +
                                  " '" + velk_test::HostPath(file) + "'"),
            0);
        // ffmpeg's native Opus decoder mixes a little differently: libopus decodes both.
        const std::string decoder = std::string(c.codec) == "libopus" ? "-c:a libopus " : "";
        ASSERT_EQ(velk_test::HostSystem("ffmpeg -nostdin -v error -y " + decoder + "-i '" +
                                        velk_test::HostPath(file) + "' -f s16le '" +
                                        velk_test::HostPath(raw) + "'"),
                  0);
        const auto read = [](const std::filesystem::path& path) {
            std::ifstream in(path, std::ios::binary);
            return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        MemoryConversion conv(read(file));
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.Format().channels, c.channels);
        const auto got = AsSamples(conv.Whole());
        const auto want = AsSamples(read(raw));
        // ffmpeg may leave out part of the last packet (the end of the last page): the samples
        // both have are compared.
        ASSERT_GE(got.size(), 20000u * c.channels);
        ASSERT_GE(want.size(), 20000u * c.channels);
        std::vector<int> farthest(static_cast<std::size_t>(c.channels), 0);
        for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
            int& f = farthest[i % static_cast<std::size_t>(c.channels)];
            f = std::max(f, std::abs(got[i] - want[i]));
        }
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_LE(farthest[static_cast<std::size_t>(ch)], c.tolerance) << "channel " << ch;
    }
}

}  // namespace
}  // namespace ZiDaz
