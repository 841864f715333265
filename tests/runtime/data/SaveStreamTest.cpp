#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "runtime/data/SaveStream.h"

using SaveStreamTest = DataFileTest;

TEST_F(SaveStreamTest, MeasuringPassAndWritingPassAgree) {
    SaveStream s;
    auto writeParts = [&s] {
        s.WriteByte(0x19);
        s.WriteShortString("タイトル");
        s.WriteInt16(SaveStream::kCurrentFormat);
        s.WriteInt32(-5);
        s.WriteFloat(1.5f);
        s.WriteLongString("");
        const std::uint8_t block[3] = {7, 8, 9};
        s.WriteBlock(block, 3);
    };
    s.BeginWrite(true);
    writeParts();
    const std::int32_t measured = s.position;
    EXPECT_TRUE(s.buffer.empty());
    s.BeginWrite(false, static_cast<std::size_t>(measured));
    writeParts();
    ASSERT_EQ(s.position, measured);
    EXPECT_EQ(s.buffer.size(), static_cast<std::size_t>(measured));
    // Short string: int16 count = length + 1, the text, its zero.
    EXPECT_EQ(s.buffer[1], 13);
    EXPECT_EQ(s.buffer[2], 0);
    EXPECT_EQ(s.buffer[15], 0);

    s.BeginRead(s.buffer, true, 140);
    std::uint8_t b;
    std::int16_t format;
    std::int32_t i;
    float f;
    std::string title, empty;
    std::uint8_t block[3];
    ASSERT_TRUE(s.ReadByte(b) && s.ReadShortString(title) && s.ReadInt16(format) &&
                s.ReadInt32(i) && s.ReadFloat(f) && s.ReadLongString(empty) &&
                s.ReadBlock(block, 3));
    EXPECT_EQ(title, "タイトル");
    EXPECT_EQ(format, 140);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(block[2], 9);
    EXPECT_EQ(s.lastItemSize, 3);
    EXPECT_FALSE(s.overrun);
    EXPECT_FALSE(s.ReadByte(b));
    EXPECT_TRUE(s.overrun);
}

TEST_F(SaveStreamTest, ShortBuffersAndHostileCountsOverrunWithoutReading) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool longString;
    };
    const Case cases[] = {
        {"count beyond the bytes", {10, 0, 'a', 0}, false},
        {"negative count", {0xFF, 0xFF, 'a', 0}, false},
        {"cut inside the count", {1}, false},
        {"huge long count", {0xFF, 0xFF, 0xFF, 0x7F, 'a'}, true},
    };
    for (const Case& c : cases) {
        SaveStream s;
        s.BeginRead(c.bytes, true, 140);
        std::string text = "unchanged";
        EXPECT_FALSE(c.longString ? s.ReadLongString(text) : s.ReadShortString(text)) << c.what;
        EXPECT_TRUE(s.overrun) << c.what;
        EXPECT_EQ(text, "unchanged") << c.what;
    }
}

TEST_F(SaveStreamTest, OldSaveStringsKeepTheirCodeRunsByteForByte) {
    GameCharSetIndex = 1;
    // "日" in code page 932, a code run of length byte 3 holding bytes that are not valid in the
    // code page, then "本".
    const std::string stored = std::string("\x93\xFA") + "\x01\x03\x81\xFF" + "\x96\x7B";
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(stored.size() + 1), 0};
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    bytes.push_back(0);
    SaveStream s;
    s.BeginRead(bytes, false, 120);
    std::string text;
    ASSERT_TRUE(s.ReadShortString(text));
    EXPECT_EQ(text, std::string("日") + "\x01\x03\x81\xFF" + "本");
}

// Saves below format 125 kept each code as 0x01 and an old code number, followed directly by the
// code's parameters: no length byte. The text around such a code is in the code page and must
// come out as the same characters, whichever way the save is read or written.
TEST_F(SaveStreamTest, OldCodedTextsInTheCodePageKeepTheTextAroundTheirCodes) {
    GameCharSetIndex = 1;
    const std::string digits = "\x0E\x0E\x10\x01";  // colour 2 and its pad byte
    struct Case {
        const char* what;
        std::string stored;  // as the old save holds it, in code page 932
        std::string text;    // as the game holds it
    };
    const Case cases[] = {
        {"a code without parameters", "\x01\x05\x82\xA0\x82\xA2\x82\xA4", "\x01\x02\x05あいう"},
        {"a code with parameters", "\x93\xFA\x01\x02" + digits + "\x96\x7B",
         "日\x01\x06\x02" + digits + "本"},
        {"two codes in a row", "\x01\x0E\x01\x13\x82\xA0", "\x01\x02\x0E\x01\x02\x13あ"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(c.stored.size() + 1), 0};
        bytes.insert(bytes.end(), c.stored.begin(), c.stored.end());
        bytes.push_back(0);
        SaveStream s;
        s.BeginRead(bytes, false, 100);
        std::string text;
        ASSERT_TRUE(s.ReadCodedShortString(text)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;

        s.BeginWrite(false, 0, SaveForm{100, false, false});
        s.WriteCodedShortString(c.text);
        EXPECT_EQ(s.buffer, bytes) << c.what;
    }
}

// A text longer than a short string can count is cut, but never inside a character or a code
// run: what is read back is the text's longest whole beginning that fits.
TEST_F(SaveStreamTest, OverlongShortStringsAreCutBetweenCharactersAndCodeRuns) {
    const std::size_t most = 0x7FFE;
    std::string japanese = "a";
    for (int i = 0; i < 11000; ++i) japanese += "あ";
    const std::string run =
        "\x01\x05"
        "ABCD";
    struct Case {
        const char* what;
        std::string text;
        std::string read;
    };
    const Case cases[] = {
        {"fits exactly", std::string(most, 'x'), std::string(most, 'x')},
        {"plain letters", std::string(most + 5, 'x'), std::string(most, 'x')},
        {"a character across the end", japanese, japanese.substr(0, 1 + 3 * 10921)},
        {"a code run across the end", std::string(most - 3, 'x') + run + "yz",
         std::string(most - 3, 'x')},
        {"a code run ending at the end", std::string(most - 6, 'x') + run + "yz",
         std::string(most - 6, 'x') + run},
    };
    for (const Case& c : cases) {
        for (const bool coded : {false, true}) {
            SaveStream s;
            s.BeginWrite(false);
            coded ? s.WriteCodedShortString(c.text) : s.WriteShortString(c.text);
            s.BeginRead(std::vector<std::uint8_t>(s.buffer.begin(), s.buffer.begin() + s.position),
                        true, 140);
            std::string text;
            ASSERT_TRUE(coded ? s.ReadCodedShortString(text) : s.ReadShortString(text)) << c.what;
            EXPECT_EQ(text.size(), c.read.size()) << c.what;
            EXPECT_TRUE(text == c.read) << c.what;
            EXPECT_EQ(s.Remaining(), 0) << c.what;
        }
    }
}
