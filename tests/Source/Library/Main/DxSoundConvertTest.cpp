// The sound converter's front end and its WAVE reader, over files made by our WAVE writer.
#include "Main/DxSoundConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "SoundConvertSupport.h"

namespace ZiDaz {
namespace {

using velk::sound::Bytes;
using velk::sound::WaveSpec;

// Test bytes whose value depends on their place: 7 is odd, so the 256 values of a block all
// differ, and i >> 8 shifts each block by one. Byte 0 is 0 but byte 256 is 1792 + 1 = 1793, stored
// as 1, so data handed out from a neighbouring block does not compare equal.
Bytes Counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return b;
}

// One PCM layout to write and read back. The data is frames * channels * bits / 8 bytes long, and
// formatChunkSize picks the format chunk's layout: 16 and 18 bytes are plain, 40 is extensible.
struct PcmCase {
    const char* name;
    bool rf64;
    std::uint16_t channels;
    std::uint16_t bits;
    std::uint32_t rate;
    std::uint32_t formatChunkSize;
    std::size_t frames;
};

class WavePcmTest : public ::testing::TestWithParam<PcmCase> {};

// Writes one layout, then reads it twice through the same conversion, in pieces and as a whole.
// The first read leaves the position at the end, so the second also shows that a whole conversion
// does not depend on where reading stopped.
TEST_P(WavePcmTest, HandsOutTheDataUnchangedWholeAndInPieces) {
    const PcmCase& c = GetParam();
    WaveSpec spec;
    spec.rf64 = c.rf64;
    spec.channels = c.channels;
    spec.bitsPerSample = c.bits;
    spec.sampleRate = c.rate;
    spec.formatChunkSize = c.formatChunkSize;
    if (c.formatChunkSize == 40) spec.formatTag = 0xFFFE;  // the extensible layout, PCM
    // Bytes in one frame: two channels of 24 bits give 2 * 24 / 8 = 6.
    const std::size_t blockAlign = c.channels * c.bits / 8;
    const Bytes data = Counting(c.frames * blockAlign);
    MemoryConversion conv(velk::sound::WriteWave(spec, data));
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(conv.state()->kind, SoundConvertWave);
    const SoundFormat f = conv.Format();
    // The format handed out is plain PCM even for the files whose own tag is 0xFFFE, so a caller
    // needs no knowledge of the extensible layout.
    EXPECT_EQ(f.formatTag, 1);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.samplesPerSec, c.rate);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_EQ(f.blockAlign, blockAlign);
    EXPECT_EQ(f.avgBytesPerSec, blockAlign * c.rate);
    EXPECT_EQ(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(data.size()));
    // Pieces that straddle the one-second blocks.
    EXPECT_EQ(conv.ReadAll(777), data);
    EXPECT_EQ(IsSoundConversionAtEnd(conv.state()), 1);
    EXPECT_EQ(conv.Whole(), data);
}

// Lengths fall on both sides of a second: u8mono runs 20000 / 8000 = 2.5 s, s16sixChannels ends
// inside its first. s24monoRf64 has 8001 * 3 = 24003 bytes, the one odd length here. The lambda
// turns each name into the test's suffix, so names must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavePcmTest,
    ::testing::Values(PcmCase{"u8mono", false, 1, 8, 8000, 16, 20000},
                      PcmCase{"s16stereo", false, 2, 16, 8000, 16, 17001},
                      PcmCase{"s24stereo", false, 2, 24, 11025, 18, 30000},
                      PcmCase{"s32mono", false, 1, 32, 8000, 16, 9000},
                      PcmCase{"s16stereoRf64", true, 2, 16, 8000, 16, 12345},
                      PcmCase{"s24monoRf64", true, 1, 24, 8000, 18, 8001},
                      PcmCase{"s16sixChannels", false, 6, 16, 8000, 16, 5000},
                      PcmCase{"s24stereoExtensible", false, 2, 24, 8000, 40, 9001},
                      PcmCase{"s32stereoExtensible", false, 2, 32, 8000, 40, 7000},
                      PcmCase{"s16sixExtensibleRf64", true, 6, 16, 8000, 40, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// With a 16-byte chunk the frame's width decides: 4 bytes over 2 channels are 2 bytes a sample, so
// 16 bits are reported and the 8 in the file is passed over.
TEST(WaveFormatTest, SixteenByteChunkDerivesBitsFromTheBlockAlign) {
    WaveSpec spec;
    spec.channels = 2;
    spec.blockAlign = 4;
    spec.bitsPerSample = 8;  // wrong on purpose
    MemoryConversion conv(velk::sound::WriteWave(spec, Counting(400)));
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(conv.Format().bitsPerSample, 16);
    // The 16-byte layout ends before the extra-size field, so the format must report 0 there and
    // not whatever follows the chunk.
    EXPECT_EQ(conv.Format().extraSize, 0);
}

TEST(WaveFormatTest, EighteenByteChunkKeepsItsExtraSize) {
    WaveSpec spec;
    spec.formatChunkSize = 18;
    spec.extraSize = 2;
    MemoryConversion conv(velk::sound::WriteWave(spec, Counting(400)));
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(conv.Format().extraSize, 2);
}

TEST(WaveFormatTest, ByteRateOfTheFileIsKeptUnlessItCannotBeOne) {
    // A 16-bit stereo file at 44,100 Hz: its own byte rate, even a wrong one, is what the format
    // states. One below a frame a second (a zero rate would make every fill empty) or beyond what
    // the stream sizes hold is replaced by the real one. The sound reads the same either way.
    struct Case {
        // Bytes per second as written into the file, and as the converter's format must then
        // report them.
        std::uint32_t inFile, stated;
    };
    // The pairs sit on both edges of what is kept. A frame is 4 bytes, so 4 stays and 3 gives way
    // to 4 * 44100 = 176400; at the top 0x07FFFFFF stays and 0x08000000 is replaced. 176401, one
    // more than the real rate, is kept as it stands.
    const Case cases[] = {{4u * 44100, 4u * 44100}, {2u * 44100, 2u * 44100},
                          {176401, 176401},         {4, 4},
                          {0, 4u * 44100},          {3, 4u * 44100},
                          {0x07FFFFFF, 0x07FFFFFF}, {0x08000000, 4u * 44100},
                          {0xFFFFFFFFu, 4u * 44100}};
    const Bytes data = Counting(4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inFile);
        WaveSpec spec;
        spec.avgBytesPerSec = c.inFile;
        MemoryConversion conv(velk::sound::WriteWave(spec, data));
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(conv.Format().avgBytesPerSec, c.stated);
        EXPECT_EQ(conv.ReadAll(1000), data);
        EXPECT_EQ(conv.Whole(), data);
    }
}

// Each case changes a default spec just enough to make its format unusable, and Begin must then
// fail and leave the state closed.
TEST(WaveFormatTest, ImpossibleFormatsAreRefused) {
    struct Case {
        const char* name;
        WaveSpec spec;
    };
    std::vector<Case> cases;
    WaveSpec s;
    s.sampleRate = 0;
    cases.push_back({"zero rate", s});
    // Back to the defaults before each new case, so that no setting of the one before leaks into
    // it and causes the refusal in its place.
    s = {};
    s.blockAlign = 0;
    cases.push_back({"zero block align", s});
    s = {};
    s.channels = 0;
    // The block align is given outright, so that this case is about the missing channels and not
    // about a zero frame size.
    s.blockAlign = 4;
    cases.push_back({"no channels", s});
    s = {};
    s.formatTag = 3;
    // The float tests below read 32-bit and 64-bit samples; a float of any other width has to be
    // turned away, even though 24 bits would be fine for PCM.
    s.bitsPerSample = 24;
    cases.push_back({"24-bit float", s});
    s = {};
    s.formatTag = 3;
    s.bitsPerSample = 32;
    s.blockAlign = 4;  // two channels need 8
    cases.push_back({"float frame too short", s});
    s = {};
    s.formatChunkSize = 18;
    s.blockAlign = 2;  // two 16-bit channels need 4
    cases.push_back({"PCM frame too short for its samples", s});
    s = {};
    s.bitsPerSample = 24;
    s.blockAlign = 4;  // two 24-bit channels need 6
    s.formatChunkSize = 18;
    cases.push_back({"24-bit PCM frame too short", s});
    s = {};
    s.blockAlign = 1;  // a 16-byte chunk: one byte for two channels
    cases.push_back({"PCM frame shorter than its channels", s});
    s = {};
    s.formatTag = 0xFFFE;
    s.formatChunkSize = 40;
    s.subFormat = 0x11;  // IMA ADPCM: a codec's, not this reader's
    cases.push_back({"extensible ADPCM", s});
    s = {};
    s.formatTag = 0xFFFE;
    // The sub-format stands beyond the first 18 bytes of the extensible layout, so a chunk this
    // short cannot say what the samples are.
    s.formatChunkSize = 18;
    cases.push_back({"extensible without its sub-format", s});
    s = {};
    s.formatTag = 0xFFFE;
    s.formatChunkSize = 40;
    s.subFormat = 3;
    // 64-bit float is a width the reader takes, which leaves the frame size as the reason for the
    // refusal.
    s.bitsPerSample = 64;
    s.blockAlign = 8;  // two 64-bit channels need 16
    cases.push_back({"extensible 64-bit float frame too short", s});
    s = {};
    // 0x7FFFFFFF frames of 64 bytes make 137,438,953,408 bytes a second, far more than a 32-bit
    // byte rate can state.
    s.sampleRate = 0x7FFFFFFF;
    s.blockAlign = 64;
    cases.push_back({"byte rate beyond 32 bits", s});
    s = {};
    // Too short even for the plain PCM fields, which take 16 bytes.
    s.formatChunkSize = 12;
    cases.push_back({"format chunk too short", s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryConversion conv(velk::sound::WriteWave(c.spec, Counting(400)));
        // Only the WAVE converter may take it; the platform converters are not started.
        EXPECT_EQ(conv.Begin(kSkipVorbis | kSkipOpus | kSkipAcmWave | kSkipAcmMp3 |
                             kSkipDirectShowMp3 | kSkipMediaFoundation),
                  -1);
        // A failed Begin must not leave the state half open, or later calls would work on a
        // converter that does not exist.
        EXPECT_EQ(conv.state()->open, 0);
    }
}

TEST(WaveFormatTest, NotAWaveFileIsRefused) {
    for (const char* text : {"", "RIFF", "RIFF\x10\0\0\0AVI LIST", "RIFX\x10\0\0\0WAVEfmt "}) {
        // The longer texts contain zero bytes, so strlen stops after the first 5 characters.
        // Adding 8 takes in the three zeros and the first five characters after them: 13 bytes,
        // enough to show the form type. The empty text and the bare RIFF are used at their own
        // length.
        Bytes bytes(text, text + std::strlen(text) + (std::strlen(text) > 4 ? 8 : 0));
        MemoryConversion conv(bytes);
        // Sets each of the low seven skip bits except the WAVE reader's, so that the refusal comes
        // from that reader alone.
        EXPECT_EQ(conv.Begin(~kSkipWave & 0x7F), -1) << text;
    }
}

// Samples are scaled by 32768 and clipped to the 16-bit range, the same for plain and extensible
// files and for both float widths.
TEST(WaveFloatTest, FloatsBecomeSixteenBitPcm) {
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {1.0f, -1.0f, 0.5f,  -0.25f, 0.99999f,
                                   kNaN, 2.0f,  -3.0f, 1e-9f,  -1e-9f};
    // 0.5 * 32768 is 16384. 1.0 would be 32768, one too many, and becomes 32767; 2.0 and -3.0 stop
    // at the ends of the range. NaN has no place on the scale and must come out as silence, and
    // values far below one step become 0.
    const std::vector<std::int16_t> expected = {32767, -32768, 16384,  -8192, 32767,
                                                0,     32767,  -32768, 0,     0};
    // 64-bit floats (what some editors and ffmpeg's pcm_f64le write) are read as 32-bit ones are.
    Bytes doubles;
    for (const float v : in) {
        // Every float has an exact double, so both widths carry the same values and can share one
        // list of expected samples.
        const double d = v;
        unsigned char bytes[8];
        std::memcpy(bytes, &d, 8);
        doubles.insert(doubles.end(), bytes, bytes + 8);
    }
    // Bit 0 chooses the extensible layout and bit 1 the 64-bit samples, so variant 3 is extensible
    // with 64 bits.
    for (const int variant : {0, 1, 2, 3}) {
        const bool extensible = (variant & 1) != 0;
        const std::uint16_t bits = (variant & 2) != 0 ? 64 : 32;
        SCOPED_TRACE(std::string(extensible ? "extensible " : "plain ") + std::to_string(bits));
        WaveSpec spec;
        spec.formatTag = extensible ? 0xFFFE : 3;
        spec.formatChunkSize = extensible ? 40 : 16;
        spec.subFormat = 3;
        spec.bitsPerSample = bits;
        MemoryConversion conv(
            velk::sound::WriteWave(spec, bits == 64 ? doubles : velk::sound::FloatBytes(in)));
        ASSERT_EQ(conv.Begin(), 0);
        // This describes the output, not the file: two 16-bit channels make 4 bytes a frame,
        // whether the file's frames take 8 bytes or 16.
        const SoundFormat f = conv.Format();
        EXPECT_EQ(f.formatTag, 1);
        EXPECT_EQ(f.bitsPerSample, 16);
        EXPECT_EQ(f.blockAlign, 4);
        EXPECT_EQ(f.avgBytesPerSec, 4u * 44100);
        EXPECT_EQ(f.extraSize, 0);
        // Counted in converted bytes: 10 samples give 20, although the file holds 40 or 80.
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), static_cast<std::int64_t>(in.size() * 2));
        // Six bytes are one and a half output frames, so the pieces keep splitting a frame.
        EXPECT_EQ(AsSamples(conv.ReadAll(6)), expected);
        EXPECT_EQ(AsSamples(conv.Whole()), expected);
    }
}

// Three seconds and 17 samples of mono at 8,000 Hz, so the conversion has to carry on over several
// blocks and finish with a short one.
TEST(WaveFloatTest, LongFloatSoundCrossesBlocks) {
    std::vector<float> in(8000 * 3 + 17);
    std::vector<std::int16_t> expected(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A 16-bit integer divided by 32768 is exact in a float, so the conversion must give back
        // precisely the integer it came from, without any tolerance.
        in[i] = static_cast<float>(static_cast<int>(i % 65536) - 32768) / 32768.0f;
        expected[i] = static_cast<std::int16_t>(static_cast<int>(i % 65536) - 32768);
    }
    WaveSpec spec;
    spec.formatTag = 3;
    spec.bitsPerSample = 32;
    spec.channels = 1;
    spec.sampleRate = 8000;
    MemoryConversion conv(velk::sound::WriteWave(spec, velk::sound::FloatBytes(in)));
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(AsSamples(conv.ReadAll(5001)), expected);
    // Sample 12000 is byte 24000 of the output, halfway through the second second. The seek starts
    // from the end of the sound and must land inside a block, not just at the start of one.
    ASSERT_EQ(SeekSoundConversion(conv.state(), 12000), 0);
    EXPECT_EQ(AsSamples(conv.Read(4))[0], expected[12000]);
}

// The chunks of 5, 3 and 7 bytes each need a pad byte: the first takes 8 + 5 + 1 = 14 bytes in the
// file. A reader that missed the pad would look for the next chunk name one byte early.
TEST(WaveChunkTest, OddChunksAreSkippedWithTheirPadAndTheDataIsWholeFrames) {
    WaveSpec spec;
    spec.beforeFormat.push_back({"junk", Bytes(5, 0xAA)});
    spec.beforeData.push_back({"LIST", Bytes(3, 0xBB)});
    spec.afterData.push_back({"id3 ", Bytes(7, 0xCC)});
    const Bytes data = Counting(1001);
    MemoryConversion conv(velk::sound::WriteWave(spec, data));
    ASSERT_EQ(conv.Begin(), 0);
    // 1001 bytes hold 250 frames of 4 bytes; the odd byte at the end is left out of the size and
    // of the output.
    EXPECT_EQ(conv.state()->dataSize, 1000);
    const Bytes whole = conv.Whole();
    EXPECT_EQ(whole, Bytes(data.begin(), data.begin() + 1000));
}

// Chunks to place on either side of the data, and what the loop query must return: 0 with the
// area, or -1 with both ends set to -1.
struct LoopCase {
    const char* name;
    std::vector<velk::sound::WaveChunk> before;
    std::vector<velk::sound::WaveChunk> after;
    bool rf64;
    int result;
    std::int64_t start;
    std::int64_t end;
};

TEST(WaveLoopTest, SampleChunkGivesTheLoopArea) {
    using velk::sound::SampleLoopChunk;
    // The order of the search shows here: a loop after the data beats one before it, and the first
    // "smpl" after the data settles the matter even when it is too short to use. A chunk with one
    // loop needs 36 + 24 = 60 bytes, so 59 is one short. The RF64 case puts an odd-sized chunk in
    // the way.
    const std::vector<LoopCase> cases = {
        {"after data", {}, {SampleLoopChunk(100, 900)}, false, 0, 100, 900},
        {"before data", {SampleLoopChunk(5, 50)}, {}, false, 0, 5, 50},
        {"after wins", {SampleLoopChunk(1, 2)}, {SampleLoopChunk(30, 40)}, false, 0, 30, 40},
        {"short chunk", {}, {SampleLoopChunk(30, 40, 59)}, false, -1, -1, -1},
        {"none", {}, {}, false, -1, -1, -1},
        {"rf64 after data", {}, {{"LIST", Bytes(9, 1)}, SampleLoopChunk(7, 70)}, true, 0, 7, 70},
        {"first smpl decides",
         {},
         {SampleLoopChunk(3, 4, 20), SampleLoopChunk(8, 9)},
         false,
         -1,
         -1,
         -1},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        WaveSpec spec;
        spec.rf64 = c.rf64;
        spec.beforeData = c.before;
        spec.afterData = c.after;
        MemoryConversion conv(velk::sound::WriteWave(spec, Counting(4000)));
        ASSERT_EQ(conv.Begin(), 0);
        // Starting from 0 shows that a failed query also writes its -1 into both.
        std::int64_t start = 0, end = 0;
        EXPECT_EQ(GetSoundConversionLoopArea(conv.state(), &start, &end), c.result);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        // Both outputs may be null when just the answer is wanted, and asking again gives the same
        // result.
        EXPECT_EQ(GetSoundConversionLoopArea(conv.state(), nullptr, nullptr), c.result);
        // The loop search leaves the stream at the data.
        EXPECT_EQ(conv.ReadAll(), Counting(4000));
    }
}

// The ds64 chunk may carry a table of 12-byte entries after its sizes; none, one and three are
// tried. The data is 4002 bytes, of which 4000 are whole frames, while the loop chunk lies behind
// all 4002, so the search has to go by the chunk's full size.
TEST(WaveRf64Test, SizesComeFromTheDs64ChunkWhateverItsTable) {
    for (std::uint32_t table : {0u, 12u, 36u}) {
        SCOPED_TRACE(table);
        WaveSpec spec;
        spec.rf64 = true;
        spec.ds64TableBytes = table;
        spec.afterData.push_back(velk::sound::SampleLoopChunk(11, 22));
        const Bytes data = Counting(4002);
        MemoryConversion conv(velk::sound::WriteWave(spec, data));
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()), 4000);
        EXPECT_EQ(conv.Whole(), Bytes(data.begin(), data.begin() + 4000));
        std::int64_t start, end;
        EXPECT_EQ(GetSoundConversionLoopArea(conv.state(), &start, &end), 0);
        EXPECT_EQ(end, 22);
    }
}

// Some writers count the pad byte after odd data in the ds64 data size: the sample count says
// where the sound ends, and the pad byte (a full-scale click in 8-bit) is never heard.
TEST(WaveRf64Test, TheSampleCountEndsDataWhoseSizeHoldsThePadByte) {
    // The data's real shape, the size the file claims for it, and the number of frames that may be
    // heard.
    struct Case {
        std::size_t frames;
        std::uint16_t channels;
        std::uint16_t bits;
        std::uint64_t stated;
        std::size_t heard;
    };
    // In 8-bit mono every byte is a whole frame, so rounding to frames cannot remove the pad byte
    // from 1002; it takes the sample count. The second case states the true size. With three
    // channels 999 * 3 = 2997 bytes are stated as 2998.
    for (const Case& c :
         {Case{1001, 1, 8, 1002, 1001}, Case{1001, 1, 8, 1001, 1001}, Case{999, 3, 8, 2998, 999}}) {
        SCOPED_TRACE(c.frames * c.channels);
        WaveSpec spec;
        spec.rf64 = true;
        spec.channels = c.channels;
        spec.bitsPerSample = c.bits;
        spec.statedDataSize = c.stated;
        const Bytes data = Counting(c.frames * c.channels);
        MemoryConversion conv(velk::sound::WriteWave(spec, data));
        ASSERT_EQ(conv.Begin(), 0);
        EXPECT_EQ(GetConvertedSoundSize(conv.state()),
                  static_cast<std::int64_t>(c.heard * c.channels));
        EXPECT_EQ(conv.Whole(), Bytes(data.begin(), data.begin() + c.heard * c.channels));
    }
}

// The claimed million bytes is itself a whole number of frames, so the limit has to come from what
// the file holds: 1002 bytes, of which 250 frames or 1000 bytes are handed out.
TEST(WaveCutTest, CutFileHandsOutOnlyTheWholeFramesItHolds) {
    for (bool rf64 : {false, true}) {
        SCOPED_TRACE(rf64);
        WaveSpec spec;
        spec.rf64 = rf64;
        spec.statedDataSize = 1000000;  // far more than the file holds
        const Bytes data = Counting(1002);
        MemoryConversion whole(velk::sound::WriteWave(spec, data));
        ASSERT_EQ(whole.Begin(), 0);
        EXPECT_EQ(GetConvertedSoundSize(whole.state()), 1000);
        EXPECT_EQ(whole.Whole(), Bytes(data.begin(), data.begin() + 1000));
        // A second conversion of the same file, so that reading in pieces meets the cut from a
        // fresh start.
        MemoryConversion pieces(velk::sound::WriteWave(spec, data));
        ASSERT_EQ(pieces.Begin(), 0);
        EXPECT_EQ(pieces.ReadAll(300), Bytes(data.begin(), data.begin() + 1000));
    }
}

TEST(WaveCutTest, ChunksLargerThanTheStreamAreNotTrusted) {
    // A format chunk claiming 2 GB is refused; a "smpl" chunk claiming 2 GB gives no loop.
    Bytes file = velk::sound::WriteWave(WaveSpec{}, Counting(400));
    Bytes bigFormat = file;
    // Bytes 16 to 19 are the format chunk's size, low byte first, after the 12-byte file header
    // and the chunk's name. They now read 0x7FFFFFFF.
    bigFormat[16] = 0xFF;
    bigFormat[17] = 0xFF;
    bigFormat[18] = 0xFF;
    bigFormat[19] = 0x7F;
    MemoryConversion refused(bigFormat);
    EXPECT_EQ(refused.Begin(kSkipVorbis | kSkipOpus | kSkipAcmWave | kSkipAcmMp3 |
                            kSkipDirectShowMp3 | kSkipMediaFoundation),
              -1);
    WaveSpec spec;
    spec.afterData.push_back(velk::sound::SampleLoopChunk(1, 2));
    Bytes bigSmpl = velk::sound::WriteWave(spec, Counting(400));
    // The loop chunk is the last in the file: 8 bytes of name and size and 60 of content. The
    // check below makes sure of the place before its size is overwritten.
    const std::size_t at = bigSmpl.size() - 68;
    ASSERT_EQ(std::memcmp(bigSmpl.data() + at, "smpl", 4), 0);
    // Changing the lowest and highest byte of the size turns 60 into 0x7F0000F0.
    bigSmpl[at + 4] = 0xF0;
    bigSmpl[at + 7] = 0x7F;
    MemoryConversion noLoop(bigSmpl);
    // A loop chunk that cannot be used costs the sound its loop and nothing else; it still opens.
    ASSERT_EQ(noLoop.Begin(), 0);
    EXPECT_EQ(GetSoundConversionLoopArea(noLoop.state(), nullptr, nullptr), -1);
}

// Mono 16-bit, so sample n is byte 2n. A seek is carried out from a distance of 16 bytes on and
// accepted but ignored below that, so a caller cannot count on the position having moved just
// because 0 came back.
TEST(SoundConvertFrontTest, SeekIsDroppedWithinSixteenBytes) {
    WaveSpec spec;
    spec.channels = 1;
    spec.sampleRate = 8000;
    const Bytes data = Counting(40000);
    MemoryConversion conv(velk::sound::WriteWave(spec, data));
    ASSERT_EQ(conv.Begin(), 0);
    conv.Read(100);
    // 6 samples = 12 bytes back: nothing changes, the next byte is byte 100.
    EXPECT_EQ(SeekSoundConversion(conv.state(), 44), 0);
    EXPECT_EQ(conv.Read(2), Bytes(data.begin() + 100, data.begin() + 102));
    // 8 samples = 16 bytes back from 102 (sample 51 -> 43): carried out.
    EXPECT_EQ(SeekSoundConversion(conv.state(), 43), 0);
    EXPECT_EQ(conv.state()->outputPosition, 86);
    EXPECT_EQ(conv.Read(2), Bytes(data.begin() + 86, data.begin() + 88));
    // Far ahead, then back to the start.
    EXPECT_EQ(SeekSoundConversion(conv.state(), 15000), 0);
    EXPECT_EQ(conv.Read(4), Bytes(data.begin() + 30000, data.begin() + 30004));
    EXPECT_EQ(SeekSoundConversion(conv.state(), 0), 0);
    EXPECT_EQ(conv.ReadAll(4096), data);
}

// 400 bytes are 100 frames of 4. Sample 98 is byte 392, 8 short of the end, so that seek is
// dropped; sample 10 is byte 40, far enough away to move the position and clear the end mark.
TEST(SoundConvertFrontTest, AfterTheEndNothingComesUntilASeek) {
    const Bytes data = Counting(400);
    MemoryConversion conv(velk::sound::WriteWave(WaveSpec{}, data));
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(conv.Read(1000).size(), 400u);
    EXPECT_EQ(IsSoundConversionAtEnd(conv.state()), 1);
    EXPECT_EQ(conv.Read(10).size(), 0u);
    // Within 16 bytes of the position: not carried out, still at the end.
    EXPECT_EQ(SeekSoundConversion(conv.state(), 98), 0);
    EXPECT_EQ(IsSoundConversionAtEnd(conv.state()), 1);
    EXPECT_EQ(SeekSoundConversion(conv.state(), 10), 0);
    EXPECT_EQ(IsSoundConversionAtEnd(conv.state()), 0);
    EXPECT_EQ(conv.ReadAll(), Bytes(data.begin() + 40, data.end()));
}

TEST(SoundConvertFrontTest, SeeksOutsideTheSoundEndOrRestartIt) {
    const Bytes data = Counting(400);
    MemoryConversion conv(velk::sound::WriteWave(WaveSpec{}, data));
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(SeekSoundConversion(conv.state(), 1000000), 0);
    EXPECT_EQ(conv.Read(10).size(), 0u);
    // Four times this sample number does not fit 64 bits, yet the seek must still count as past
    // the end and not wrap to a place inside the sound.
    EXPECT_EQ(SeekSoundConversion(conv.state(), std::numeric_limits<std::int64_t>::max()), 0);
    EXPECT_EQ(conv.Read(10).size(), 0u);
    // A negative sample number goes to the start, also from a position past the end.
    EXPECT_EQ(SeekSoundConversion(conv.state(), -5), 0);
    EXPECT_EQ(conv.ReadAll(), data);
}

TEST(SoundConvertFrontTest, WholeConversionStartsAtTheStartAfterReading) {
    const Bytes data = Counting(4000);
    MemoryConversion conv(velk::sound::WriteWave(WaveSpec{}, data));
    ASSERT_EQ(conv.Begin(), 0);
    conv.Read(8);  // a seek back to 0 from here would be dropped
    EXPECT_EQ(conv.Whole(), data);
}

// Ending succeeds once for each Begin. Reads on a state that is not open give no bytes, and a
// reopened state must start from the first byte again, not from where the earlier use left the
// input.
TEST(SoundConvertFrontTest, EndTwiceAndClosedStates) {
    MemoryConversion conv(velk::sound::WriteWave(WaveSpec{}, Counting(40)));
    EXPECT_EQ(conv.Read(4).size(), 0u);  // not open
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(EndSoundConversion(conv.state()), 0);
    EXPECT_EQ(EndSoundConversion(conv.state()), -1);
    EXPECT_EQ(conv.Read(4).size(), 0u);
    // A closed state opens again.
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(conv.ReadAll(), Counting(40));
}

// Given in samples and kept in bytes: 1000 * 4 = 4000. The sound has just 10 frames, so the point
// is stored without being held against the length.
TEST(SoundConvertFrontTest, LoopPointIsStoredInBytes) {
    MemoryConversion conv(velk::sound::WriteWave(WaveSpec{}, Counting(40)));
    ASSERT_EQ(conv.Begin(), 0);
    EXPECT_EQ(SetSoundConversionLoopPoint(conv.state(), 1000), 0);
    EXPECT_EQ(conv.state()->loopPoint, 4000);
}

// Starting twice or ending twice returns -1, so each start needs exactly one end.
TEST(PlatformSoundDecodersTest, StartAndEndOnce) {
    // Something that ran earlier in the same process may have left the decoders started; without
    // this the first expected failure would depend on the order of the tests.
    if (ArePlatformSoundDecodersStarted()) EndPlatformSoundDecoders();
    EXPECT_EQ(EndPlatformSoundDecoders(), -1);
    EXPECT_EQ(StartPlatformSoundDecoders(), 0);
    EXPECT_EQ(StartPlatformSoundDecoders(), -1);
    EXPECT_EQ(EndPlatformSoundDecoders(), 0);
    EXPECT_EQ(EndPlatformSoundDecoders(), -1);
}

}  // namespace
}  // namespace ZiDaz
