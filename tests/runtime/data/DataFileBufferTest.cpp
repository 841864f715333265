/*
 * Checks the unscrambling of data files, then the reading of integers, strings and counts from a
 * loaded buffer. The generator is pinned to known draws first, because the later expectations are
 * built from it: a slow pass-by-pass reference uses the same generator and is compared with the
 * fast routine. The tests on the DataFileTest fixture also look at what was reported, so a check
 * that fails unexpectedly shows up there. The forced scramble routine and the character set are
 * global state, which a test that changes them must not leave behind for the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DataTestSupport.h"
#include "runtime/data/DataFileBuffer.h"

namespace {

// Goes through the unsigned type so that the shifts of a negative value are well defined: -2
// becomes FE FF FF FF.
std::vector<std::uint8_t> Le32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(ScrambleGeneratorTest, SeedOneGivesTheFormatsSequence) {
    ScrambleGenerator g(1);
    const std::uint32_t raw[4] = {41, 18467, 6334, 26500};
    for (std::uint32_t expected : raw) EXPECT_EQ(g.Next(), expected);
    // A second generator is needed because the first has already advanced by four draws.
    ScrambleGenerator h(1);
    const std::uint32_t xors[10] = {0, 4, 1, 6, 4, 3, 2, 7, 6, 5};
    // Only the bits above the low twelve reach a data byte: 18467 >> 12 is 4 and 26500 >> 12 is 6,
    // the second and fourth values of the list.
    for (std::uint32_t expected : xors) EXPECT_EQ(h.Next() >> 12, expected);
}

TEST(ScrambleGeneratorTest, FirstDrawOfEverySeedLeavesTheFirstByteAlone) {
    for (std::uint32_t seed = 0; seed < 256; ++seed) {
        EXPECT_EQ(ScrambleGenerator(seed).Next() >> 12, 0u) << seed;
    }
}

TEST(UnscrambleDataFileTest, TwelveZeroBytesWithSeedsOneTwoThree) {
    // XOR onto zeros leaves the key stream itself. Offset 1 is touched by seed 1 alone and shows
    // its second draw, 4; offset 2 mixes seed 1's third draw, 1, with seed 2's second, 7, and
    // gives 6.
    std::vector<std::uint8_t> bytes(12, 0);
    const std::uint8_t seeds[3] = {1, 2, 3};
    std::uint8_t check = 0;
    ASSERT_TRUE(UnscrambleDataFile(bytes.data(), 0, 12, 3, seeds, kNoCheck, check, {}));
    const std::vector<std::uint8_t> expected = {0x00, 0x04, 0x06, 0x06, 0x01, 0x02,
                                                0x06, 0x07, 0x01, 0x05, 0x07, 0x06};
    EXPECT_EQ(bytes, expected);
}

TEST(UnscrambleDataFileTest, StridesReachOffsetsAsTheFormatSays) {
    // The first pass touches every byte, the second every other byte from 0, the third every
    // fifth: offset 10 is changed by all three, offset 1 by the first only.
    std::vector<std::uint8_t> bytes(12, 0);
    const std::uint8_t seeds[3] = {7, 9, 11};
    std::uint8_t check = 0;
    UnscrambleDataFile(bytes.data(), 0, 12, 3, seeds, kNoCheck, check, {});
    // Gives the n-th draw of a seed, counted from 1. A pass with stride s reaches offset o with
    // draw o / s + 1, so offset 10 takes draws 11, 6 and 3 of the three seeds.
    auto draw = [](std::uint32_t seed, int n) {
        ScrambleGenerator g(seed);
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = g.Next() >> 12;
        return v;
    };
    EXPECT_EQ(bytes[1], draw(7, 2));
    EXPECT_EQ(bytes[3], draw(7, 4));
    EXPECT_EQ(bytes[4], draw(7, 5) ^ draw(9, 3));
    EXPECT_EQ(bytes[5], draw(7, 6) ^ draw(11, 2));
    EXPECT_EQ(bytes[10], draw(7, 11) ^ draw(9, 6) ^ draw(11, 3));
}

namespace {

// The scrambling as the format states it, one generator pass after another: the reference the
// one-pass routine must match byte for byte.
void ScrambleStepByStep(std::vector<std::uint8_t>& bytes, std::size_t start, std::size_t end,
                        int seedCount, const std::uint8_t* seeds) {
    const std::size_t strides[3] = {1, 2, 5};
    for (int k = 0; k < seedCount && k < 3; ++k) {
        ScrambleGenerator g(seeds[k]);
        // Strides count from start, not from the beginning of the buffer: with start 3 the third
        // pass changes offsets 3, 8, 13 and so on. XOR is its own inverse, so the same loop
        // scrambles and unscrambles.
        for (std::size_t i = start; i < end; i += strides[k]) {
            bytes[i] ^= static_cast<std::uint8_t>(g.Next() >> 12);
        }
    }
}

}  // namespace

TEST_F(DataFileTest, OnePassScramblingMatchesThePassesOneAfterAnother) {
    struct Case {
        std::size_t size, start, end;
        int seedCount;
        std::uint8_t seeds[3];
    };
    // Covers empty and one-byte ranges, lengths around the strides, ranges that stop short of the
    // buffer's end, fewer than three seeds, and zero seeds beside non-zero ones, which must still
    // scramble.
    const Case cases[] = {
        {0, 0, 0, 3, {1, 2, 3}},
        {1, 0, 1, 3, {1, 2, 3}},
        {9, 0, 9, 3, {255, 0, 7}},
        {10, 0, 10, 3, {5, 6, 7}},
        {11, 0, 11, 3, {0, 0, 9}},
        {29, 3, 29, 3, {200, 13, 77}},
        {1000, 20, 1000, 3, {1, 77, 201}},
        {1003, 10, 997, 3, {9, 255, 128}},
        {257, 0, 257, 2, {4, 8, 0}},
        {257, 7, 250, 1, {99, 0, 0}},
        {64, 0, 64, 3, {0, 1, 0}},
        {12345, 20, 12345, 3, {31, 41, 59}},
        // Around the 160-byte blocks of the vector routine, with each seed count.
        {160, 0, 160, 3, {3, 5, 8}},
        {181, 20, 181, 3, {3, 5, 8}},
        {179, 20, 179, 2, {13, 21, 0}},
        {341, 21, 341, 1, {34, 0, 0}},
        {100003, 20, 100003, 3, {255, 254, 253}},
    };
    // The choice of routine outlasts the call that makes it, so it is set before the table is run
    // and put back to the best one after both rounds.
    for (const int routine : {kScrambleRoutineBest, kScrambleRoutineWithoutAvx2}) {
        ForceScrambleRoutine(routine);
        for (const Case& c : cases) {
            std::vector<std::uint8_t> bytes(c.size);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // The odd factor makes any 256 successive bytes all different, so a byte handled
                // at the wrong offset is likely to show.
                bytes[i] = static_cast<std::uint8_t>(i * 131 + 17);
            }
            std::vector<std::uint8_t> expected = bytes;
            // Sums wrap at 256. Computing takes the sum of the bytes before the XOR, verifying the
            // sum after it, so the value computed while scrambling plain data is the one that
            // verifies when it is unscrambled.
            std::uint8_t sumBefore = 0;
            for (std::size_t i = c.start; i < c.end; ++i) sumBefore += bytes[i];
            ScrambleStepByStep(expected, c.start, c.end, c.seedCount, c.seeds);
            std::uint8_t sumAfter = 0;
            for (std::size_t i = c.start; i < c.end; ++i) sumAfter += expected[i];

            std::vector<std::uint8_t> computed = bytes;
            std::uint8_t check = 0;
            ASSERT_TRUE(UnscrambleDataFile(computed.data(), c.start, c.end, c.seedCount, c.seeds,
                                           kComputeCheck, check, {}));
            // The whole buffers are compared, so bytes outside the range must be unchanged: in the
            // 1003-byte case, the first 10 and the last 6.
            EXPECT_EQ(computed, expected) << routine << " " << c.size << " " << c.start;
            EXPECT_EQ(check, sumBefore) << routine << " " << c.size << " " << c.start;

            // A verifying pass sums the bytes it leaves, and the damaged-file path is not taken.
            std::vector<std::uint8_t> verified = bytes;
            check = sumAfter;
            EXPECT_TRUE(UnscrambleDataFile(verified.data(), c.start, c.end, c.seedCount, c.seeds,
                                           kVerifyCheck, check, PathOf("x")));
            EXPECT_EQ(verified, expected);
        }
    }
    ForceScrambleRoutine(kScrambleRoutineBest);
    EXPECT_TRUE(DataRecorder::reports.empty());
}

TEST_F(DataFileTest, ScrambleRoundTripsAndItsCheckVerifies) {
    std::vector<std::uint8_t> body(300);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 37);
    const auto original = body;
    const std::uint8_t seeds[3] = {200, 13, 77};
    std::uint8_t check = 0;
    UnscrambleDataFile(body.data(), 0, body.size(), 3, seeds, kComputeCheck, check, {});
    EXPECT_NE(body, original);
    std::uint8_t sum = 0;
    for (auto c : original) sum = static_cast<std::uint8_t>(sum + c);
    EXPECT_EQ(check, sum);
    // The same seeds applied again undo the first call. The check must come through this call
    // unchanged, as the verification below still uses the sum from the first.
    UnscrambleDataFile(body.data(), 0, body.size(), 3, seeds, kNoCheck, check, {});
    EXPECT_EQ(body, original);
    // With a seed count of 0 no byte changes and the null seed pointer must not be read.
    EXPECT_TRUE(UnscrambleDataFile(body.data(), 0, body.size(), 0, nullptr, kVerifyCheck, check,
                                   PathOf("x")));
    EXPECT_TRUE(DataRecorder::reports.empty());
}

TEST_F(DataFileTest, AllZeroSeedsNeitherScrambleNorCheck) {
    std::vector<std::uint8_t> body = {1, 2, 3, 4, 5, 6};
    const auto original = body;
    const std::uint8_t seeds[3] = {0, 0, 0};
    // The bytes sum to 21, so 99 would fail a real verification; success shows that it is skipped
    // when all three seeds are zero.
    std::uint8_t check = 99;
    EXPECT_TRUE(UnscrambleDataFile(body.data(), 0, body.size(), 3, seeds, kVerifyCheck, check,
                                   PathOf("x")));
    EXPECT_EQ(body, original);
    EXPECT_EQ(check, 99);
    EXPECT_TRUE(DataRecorder::reports.empty());
}

TEST(ScrambledHeaderTest, FormsOfTheShortHeader) {
    struct Case {
        const char* header;
        std::uint8_t kind;
        ScrambledHeaderForm form;
    };
    // The kind is compared at offset 8, and only for the plain form: the protected header has an x
    // there and still matches. Whatever fits neither pattern counts as scrambled. The letter after
    // each \x escape must not be a hex digit, or it would become part of the escape.
    const Case cases[] = {
        {"\x05VxxELxKMx", 'M', ScrambledHeaderForm::Plain},
        {"\x05VxxELxKCx", 'C', ScrambledHeaderForm::Plain},
        {"\x05VxxELxKCx", 'M', ScrambledHeaderForm::Scrambled},  // another file's kind
        {"\x05PxxxTxKxx", 'M', ScrambledHeaderForm::Protected},
        {"\x05VxxEL\x00KMx", 'M', ScrambledHeaderForm::Plain},
        {"\x05QxxELxKMx", 'M', ScrambledHeaderForm::Scrambled},
        {"\x05PxxxTxJxx", 'M', ScrambledHeaderForm::Scrambled},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyShortHeader(reinterpret_cast<const std::uint8_t*>(c.header), c.kind),
                  c.form)
            << c.header;
    }
}

TEST_F(DataFileTest, StringPrimitive) {
    DataFileBuffer b;
    // Length 1 (only the zero), length 0 (no zero stored), a text with bytes after its zero.
    b.Load(Cat({Le32(1), {0}, Le32(0), Le32(5), {'a', 'b', 0, 'z', 'z'}, Le32(3), {'x', 'y', 0}}));
    b.utf8 = true;
    EXPECT_EQ(b.ReadString(16), "");
    EXPECT_EQ(b.ReadString(16), "");
    // The text ends at its first zero, but all five stored bytes are consumed; otherwise the next
    // length would be read from the two z bytes.
    EXPECT_EQ(b.ReadString(16), "ab");
    // The limit includes the final zero, so a stored length of 3 just fits a field of 3.
    EXPECT_EQ(b.ReadString(3), "xy");
    EXPECT_FALSE(b.damaged);
    EXPECT_EQ(b.Remaining(), 0u);
}

TEST_F(DataFileTest, BrokenStringsAndCountsMarkTheBufferDamaged) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool count;
    };
    const Case cases[] = {
        {"length beyond the end", Cat({Le32(9), {'a', 0}}), false},
        {"negative length", Cat({Le32(-2), {'a', 0}}), false},
        {"longer than the field", Cat({Le32(5), {'a', 'b', 'c', 'd', 0}}), false},
        // Four bytes without their zero need a field of five.
        {"at the limit without its zero", Cat({Le32(4), {'a', 'b', 'c', 'd'}}), false},
        {"cut inside the length", {3, 0}, false},
        {"count beyond the bytes", Cat({Le32(1000), {1, 2, 3}}), true},
        {"huge count", Cat({Le32(0x7FFFFFFF)}), true},
    };
    for (const Case& c : cases) {
        // Each case needs a new buffer, because the damaged mark stays once it is set.
        DataFileBuffer b;
        b.Load(c.bytes);
        if (c.count) {
            // A refused count comes back as 0, so a loop over it runs no times.
            EXPECT_EQ(b.ReadCount(4), 0) << c.what;
        } else {
            EXPECT_EQ(b.ReadString(4), "") << c.what;
        }
        EXPECT_TRUE(b.damaged) << c.what;
        // Once damaged, every read gives zero and the position stays in the buffer.
        EXPECT_EQ(b.ReadInt32(), 0);
        // The cast turns a negative position into a huge one, so this catches a step before the
        // start as well as one past the end.
        EXPECT_LE(static_cast<std::size_t>(b.position), b.Size());
    }
}

TEST_F(DataFileTest, CodePageStringsAreConvertedAndStillFitTheirField) {
    // The fixture puts the previous character set back after the test.
    GameCharSetIndex = 1;  // code page 932
    DataFileBuffer b;
    // "日本" in code page 932 (4 bytes) becomes 6 bytes of UTF-8.
    b.Load(Cat({Le32(5), {0x93, 0xFA, 0x96, 0x7B, 0}, Le32(5), {0x93, 0xFA, 0x96, 0x7B, 0}}));
    b.utf8 = false;
    EXPECT_EQ(b.ReadString(16), "日本");
    EXPECT_FALSE(b.damaged);
    // The converted text needs 7 bytes: a 6-byte field cannot take it.
    EXPECT_EQ(b.ReadString(6), "");
    // The stored length of 5 is within the limit of 6, so the size has to be checked again after
    // the conversion.
    EXPECT_TRUE(b.damaged);
}

TEST_F(DataFileTest, ReadsAreLittleEndianAndSigned) {
    DataFileBuffer b;
    // The first three reads use up all seven bytes (2 + 4 + 1): FE FF is -2, and 01 02 03 84 is
    // 0x84030201. The fourth read finds nothing left, gives 0 and marks the buffer damaged.
    b.Load({0xFE, 0xFF, 0x01, 0x02, 0x03, 0x84, 0x80});
    EXPECT_EQ(b.ReadInt16(), -2);
    EXPECT_EQ(b.ReadInt32(), static_cast<std::int32_t>(0x84030201u));
    EXPECT_EQ(b.ReadSignedByte(), -128);
    EXPECT_EQ(b.ReadByte(), 0);
    EXPECT_TRUE(b.damaged);
}
