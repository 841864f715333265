// The picture record's save form: the byte layout, the parts each save format holds, short and
// damaged data, and what a read brings back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "runtime/data/SaveStream.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/MapView.h"
#include "runtime/presentation/PictureTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Saves one picture through the shared stream and returns just the bytes written. The buffer can
// be longer than the data, so position marks the end, and the copy has to be made before Release.
Bytes Write(const Game_Picture& p) {
    TheSaveStream.BeginWrite(false, 64);
    p.WriteSave();
    Bytes out(TheSaveStream.buffer.begin(), TheSaveStream.buffer.begin() + TheSaveStream.position);
    TheSaveStream.Release();
    return out;
}

std::int32_t Int32At(const Bytes& b, std::size_t at) {
    std::int32_t v;
    // Values behind the string stand at odd offsets such as 13, so they are copied out instead of
    // being read through a pointer.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Every saved field set to its own value.
Game_Picture Filled() {
    Game_Picture p;
    std::int32_t v = 1000;
    // Counts up from 1001, so two fields exchanged by the writer or the reader would show up as
    // different values.
    auto next = [&] { return ++v; };
    p.id = 7;
    p.erasing = 1;
    p.removed = 1;
    p.anchor = 5;
    p.isFigure = 1;
    p.fileName = "window.png";
    p.x = next(), p.y = next();
    for (std::int32_t* f : {&p.divisionsX, &p.divisionsY, &p.pattern, &p.opacity, &p.blendKind,
                            &p.framesLeft, &p.framesTotal}) {
        *f = next();
    }
    p.zoomX = next(), p.zoomY = next(), p.angle = next();
    for (std::int32_t* f : {&p.colourR,
                            &p.colourG,
                            &p.colourB,
                            &p.colourRStart,
                            &p.colourGStart,
                            &p.colourBStart,
                            &p.tintColour,
                            &p.tintColourStart,
                            &p.tintLeft,
                            &p.tintTotal,
                            &p.shiftX,
                            &p.shiftY,
                            &p.shiftXStart,
                            &p.shiftYStart,
                            &p.shiftCounter,
                            &p.shiftTotal,
                            &p.effectZoomCentreX,
                            &p.effectZoomCentreXStart,
                            &p.effectZoomCentreY,
                            &p.effectZoomCentreYStart,
                            &p.effectZoomCounter,
                            &p.effectZoomTotal,
                            &p.effectZoomScale,
                            &p.effectZoomScaleStart}) {
        *f = next();
    }
    // These three flags take one byte each in the save form, so they get 1 and not a counter value
    // above 1000.
    p.mapLinked = 1;
    p.tileFrame = 1;
    p.freeTransform = 1;
    // The corners are doubles in memory but four-byte values in the save; whole numbers come back
    // unchanged.
    for (double& c : p.cornerX) c = next();
    for (double& c : p.cornerY) c = next();
    // shownAt[0] and movedAt[0] are left out because the save form has no room for them: its part
    // from 251 to 275 is 24 bytes, six values.
    for (std::int32_t* f : {&p.pulseColour,
                            &p.pulsePeriod,
                            &p.pulseCounter,
                            &p.pulseMode,
                            &p.zoomPulseAmplitudeX,
                            &p.zoomPulseAmplitudeY,
                            &p.zoomPulseCounter,
                            &p.zoomPulseHalfPeriod,
                            &p.zoomPulseRest,
                            &p.animFirst,
                            &p.animLast,
                            &p.animCountdown,
                            &p.animInterval,
                            &p.animMode,
                            &p.animPattern,
                            &p.shownAt[1],
                            &p.shownAt[2],
                            &p.shownAt[3],
                            &p.movedAt[1],
                            &p.movedAt[2],
                            &p.movedAt[3],
                            &p.figureKind,
                            &p.figureParam,
                            &p.figureFill,
                            &p.revolveX,
                            &p.revolveXStart,
                            &p.revolveY,
                            &p.revolveYStart,
                            &p.revolveTotal,
                            &p.revolveCounter,
                            &p.zoomEffectX,
                            &p.zoomEffectXStart,
                            &p.zoomEffectY,
                            &p.zoomEffectYStart,
                            &p.zoomEffectTotal,
                            &p.zoomEffectCounter,
                            &p.angleEffect,
                            &p.angleEffectStart,
                            &p.angleEffectTotal,
                            &p.angleEffectCounter,
                            &p.pointFilter,
                            &p.opacityEffect,
                            &p.opacityEffectStart,
                            &p.opacityEffectTotal,
                            &p.opacityEffectCounter,
                            &p.moviePosition,
                            &p.moviePlaying,
                            &p.movieLoop,
                            &p.movieVolume,
                            &p.movieRate,
                            &p.maskUse,
                            &p.cutX,
                            &p.cutWidth,
                            &p.cutY,
                            &p.cutHeight}) {
        *f = next();
    }
    // The empty filter in the middle checks that a length of 0 is written and read without
    // shifting the filter after it.
    p.filters = {{21, 1, 2, 3, 4}, {}, {24, -5, 6, 7, 8}};
    // A capture picture would be erased by the read.
    p.captureSource = -1;
    p.cutOut = 1;
    return p;
}

using Values = std::vector<double>;

// One part of the save form: its bytes (offsets as laid out after a string of n - 1 bytes, the
// string's own bytes counted at offset 12), the first format that holds it, and its fields.
struct SavePart {
    std::size_t begin, end;  // before adding n; the end of the last part is the data's end
    // The part is present in saves whose format is this number or higher.
    std::int32_t from;
    std::function<Values(const Game_Picture&)> fields;
};

// The table follows the byte order of the data, not the order of the formats: the part at 251 came
// with format 115 but stands behind those of 116 and 117. OldForm copies the parts in this order,
// so a new part has to be inserted where its bytes lie.
const std::vector<SavePart>& SaveParts() {
    static const std::vector<SavePart> parts = {
        {0, 84, 0,
         [](const Game_Picture& p) {
             // The string begins at offset 12, behind its two-byte length at 10. Eighteen
             // four-byte values follow it, x to colourBStart, which makes 12 + 72 = 84 before the
             // string's bytes are added.
             return Values{double(p.id),
                           double(p.erasing),
                           double(p.removed),
                           double(p.anchor),
                           double(p.isString),
                           double(p.isFigure),
                           double(p.fileName.size()),
                           p.x,
                           p.y,
                           double(p.divisionsX),
                           double(p.divisionsY),
                           double(p.pattern),
                           double(p.opacity),
                           double(p.blendKind),
                           double(p.framesLeft),
                           double(p.framesTotal),
                           p.zoomX,
                           p.zoomY,
                           double(p.angle),
                           double(p.colourR),
                           double(p.colourG),
                           double(p.colourB),
                           double(p.colourRStart),
                           double(p.colourGStart),
                           double(p.colourBStart)};
         }},
        {84, 156, 105,
         [](const Game_Picture& p) {
             return Values{double(p.tintColour),
                           double(p.tintColourStart),
                           double(p.tintLeft),
                           double(p.tintTotal),
                           double(p.shiftX),
                           double(p.shiftY),
                           double(p.shiftXStart),
                           double(p.shiftYStart),
                           double(p.shiftCounter),
                           double(p.shiftTotal),
                           double(p.effectZoomCentreX),
                           double(p.effectZoomCentreXStart),
                           double(p.effectZoomCentreY),
                           double(p.effectZoomCentreYStart),
                           double(p.effectZoomCounter),
                           double(p.effectZoomTotal),
                           double(p.effectZoomScale),
                           double(p.effectZoomScaleStart)};
         }},
        {156, 157, 107, [](const Game_Picture& p) { return Values{double(p.mapLinked)}; }},
        {157, 191, 114,
         [](const Game_Picture& p) {
             // Two flag bytes and eight corner values of four bytes make the 34 bytes from 157 to
             // 191.
             Values v{double(p.tileFrame), double(p.freeTransform)};
             v.insert(v.end(), p.cornerX.begin(), p.cornerX.end());
             v.insert(v.end(), p.cornerY.begin(), p.cornerY.end());
             return v;
         }},
        {191, 207, 115,
         [](const Game_Picture& p) {
             return Values{double(p.pulseColour), double(p.pulsePeriod), double(p.pulseCounter),
                           double(p.pulseMode)};
         }},
        {207, 227, 116,
         [](const Game_Picture& p) {
             return Values{double(p.zoomPulseAmplitudeX), double(p.zoomPulseAmplitudeY),
                           double(p.zoomPulseCounter), double(p.zoomPulseHalfPeriod),
                           double(p.zoomPulseRest)};
         }},
        {227, 251, 117,
         [](const Game_Picture& p) {
             return Values{double(p.animFirst),    double(p.animLast), double(p.animCountdown),
                           double(p.animInterval), double(p.animMode), double(p.animPattern)};
         }},
        {251, 275, 115,
         [](const Game_Picture& p) {
             // Index 0 of both arrays is compared too although it is not saved: Filled leaves it
             // alone, so it must still have its initial value after a read.
             return Values{double(p.shownAt[0]), double(p.shownAt[1]), double(p.shownAt[2]),
                           double(p.shownAt[3]), double(p.movedAt[0]), double(p.movedAt[1]),
                           double(p.movedAt[2]), double(p.movedAt[3])};
         }},
        {275, 287, 118,
         [](const Game_Picture& p) {
             return Values{double(p.figureKind), double(p.figureParam), double(p.figureFill)};
         }},
        {287, 371, 129,
         [](const Game_Picture& p) {
             return Values{double(p.revolveX),
                           double(p.revolveXStart),
                           double(p.revolveY),
                           double(p.revolveYStart),
                           double(p.revolveTotal),
                           double(p.revolveCounter),
                           double(p.zoomEffectX),
                           double(p.zoomEffectXStart),
                           double(p.zoomEffectY),
                           double(p.zoomEffectYStart),
                           double(p.zoomEffectTotal),
                           double(p.zoomEffectCounter),
                           double(p.angleEffect),
                           double(p.angleEffectStart),
                           double(p.angleEffectTotal),
                           double(p.angleEffectCounter),
                           double(p.pointFilter),
                           double(p.opacityEffect),
                           double(p.opacityEffectStart),
                           double(p.opacityEffectTotal),
                           double(p.opacityEffectCounter)};
         }},
        {371, 391, 135,
         [](const Game_Picture& p) {
             return Values{double(p.moviePosition), double(p.moviePlaying), double(p.movieLoop),
                           double(p.movieVolume), double(p.movieRate)};
         }},
        {391, 0, 137,
         [](const Game_Picture& p) {
             Values v;
             for (const auto& f : p.filters) {
                 // The length goes in before the values, so the same numbers divided differently
                 // among the filters do not compare equal.
                 v.push_back(double(f.size()));
                 v.insert(v.end(), f.begin(), f.end());
             }
             // The seven four-byte values that close the record, behind the filters of varying
             // length.
             for (std::int32_t w :
                  {p.maskUse, p.captureSource, p.cutOut, p.cutX, p.cutWidth, p.cutY, p.cutHeight}) {
                 v.push_back(w);
             }
             return v;
         }},
    };
    return parts;
}

// The bytes an older save of `format` holds for the picture: the parts it lacks are left out.
Bytes OldForm(const Bytes& full, std::size_t n, std::int32_t format) {
    Bytes out;
    for (const SavePart& part : SaveParts()) {
        if (part.from > format) continue;
        // Just the head part starts before the string, so its begin stays. With "window.png", n is
        // 11 and the part from 84 to 156 is cut from 95 to 167.
        const std::size_t begin = part.begin >= 12 ? part.begin + n : part.begin;
        // An end of 0 marks the last part, whose length depends on the filters.
        const std::size_t end = part.end == 0 ? full.size() : part.end + n;
        out.insert(out.end(), full.begin() + begin, full.begin() + end);
    }
    return out;
}

// Leaves the stream open after the read, so that the caller can look at position and overrun.
// Without reload the picture's data is read but its image is not made.
bool Read(Game_Picture& p, const Bytes& bytes, std::int16_t format, bool reload = false) {
    TheSaveStream.BeginRead(bytes, true, format);
    return p.ReadSave(reload);
}

class PictureSaveTest : public ::testing::Test {
  protected:
    // Read leaves its bytes in the global stream.
    void TearDown() override { TheSaveStream.Release(); }
};

TEST_F(PictureSaveTest, EveryFormatReadsItsOwnPartsAndKeepsTheRestAtTheirInitialValues) {
    const Game_Picture source = Filled();
    const Bytes full = Write(source);
    const std::size_t n = source.fileName.size() + 1;
    // 395 covers the fixed layout up to and including the filter count, and n is 11. The filters
    // add 13 words, three lengths and ten values, and the tail seven: 395 + 11 + 52 + 28 = 486
    // bytes.
    ASSERT_EQ(full.size(), 395 + n + 4 * (1 + 5 + 1 + 1 + 5) + 4 * 7);

    const Game_Picture initial;
    // 104 comes before the first added part, then follows each format that added one, and 140 is
    // above them all.
    for (std::int16_t format : {104, 105, 107, 114, 115, 116, 117, 118, 129, 135, 137, 140}) {
        SCOPED_TRACE(format);
        const Bytes bytes = OldForm(full, n, format);
        Game_Picture read;
        ASSERT_TRUE(Read(read, bytes, format));
        // Stopping exactly at the end shows that no part was skipped or read under the wrong
        // format, even where the compared values would happen to agree.
        EXPECT_EQ(TheSaveStream.position, TheSaveStream.size);
        EXPECT_FALSE(TheSaveStream.overrun);
        EXPECT_EQ(read.fileName, source.fileName);
        for (const SavePart& part : SaveParts()) {
            SCOPED_TRACE(part.from);
            // For a part newer than the format, the fields must equal those of an untouched
            // picture.
            EXPECT_EQ(part.fields(read), part.fields(part.from <= format ? source : initial));
        }
        // This field is not in the table because it is set by reading the movie part, not stored
        // in it.
        EXPECT_EQ(read.movieRestorePending, format >= 135 ? 1 : 0);
        // Written again, a current save of what was read holds the same bytes for what it read.
        if (format == SaveStream::kCurrentFormat) {
            // WriteSave puts out all parts, so the bytes can match just when nothing was left out
            // of the input.
            EXPECT_EQ(Write(read), full);
        }
    }
}

TEST_F(PictureSaveTest, TheHeadStringAndPositionsHaveTheirExactBytes) {
    Game_Picture p;
    p.id = 3;
    p.anchor = 4;
    p.x = 10.9;
    p.y = -10.9;
    const Bytes empty = Write(p);
    EXPECT_EQ(Int32At(empty, 0), 3);
    EXPECT_EQ(empty[6], 4);
    EXPECT_EQ(empty[7], 0);
    // An empty string is its length 1 and one zero byte.
    EXPECT_EQ(empty[10], 1);
    EXPECT_EQ(empty[11], 0);
    EXPECT_EQ(empty[12], 0);
    // Positions lose their fraction toward zero: -10.9 becomes -10, not -11.
    EXPECT_EQ(Int32At(empty, 13), 10);
    EXPECT_EQ(Int32At(empty, 17), -10);

    // A string picture saves its source text in the place of the file name, so "ignored" must not
    // appear.
    p.isString = 1;
    p.fileName = "ignored";
    p.text.sourceText = "Hi";
    const Bytes text = Write(p);
    // The length counts the closing zero byte: two letters and the zero make 3.
    EXPECT_EQ(text[10], 3);
    EXPECT_EQ(std::string(text.begin() + 12, text.begin() + 15), std::string("Hi\0", 3));
}

TEST_F(PictureSaveTest, AStringTooLongForItsLengthFieldIsCutOnACharacterBoundary) {
    Game_Picture p;
    p.isString = 1;
    // 32765 bytes, then a two-byte character that would end at byte 32767.
    p.text.sourceText = std::string(32765, 'a') + "\xC3\xA9" + std::string(5000, 'b');
    const Bytes bytes = Write(p);
    std::int16_t length;
    std::memcpy(&length, bytes.data() + 10, 2);
    // The length is a signed 16-bit value of at most 32767, closing zero included. The whole
    // two-byte character would need 32765 + 2 + 1 = 32768, and half of it would be broken text, so
    // the cut falls in front of it: 32765 + 1 = 32766.
    EXPECT_EQ(length, 32766);
    Game_Picture read;
    ASSERT_TRUE(Read(read, bytes, 140));
    EXPECT_EQ(read.text.sourceText, std::string(32765, 'a'));
}

TEST_F(PictureSaveTest, ShortOrDamagedDataFailsWithTheOverrunFlag) {
    const Game_Picture source = Filled();
    const Bytes full = Write(source);
    // Format 140 holds all parts, so no shorter piece of the data is complete, from the empty one
    // up to one missing its last byte.
    for (std::size_t size = 0; size < full.size(); ++size) {
        SCOPED_TRACE(size);
        Game_Picture read;
        EXPECT_FALSE(Read(read, Bytes(full.begin(), full.begin() + size), 140));
        EXPECT_TRUE(TheSaveStream.overrun);
    }
    struct Damage {
        const char* what;
        std::size_t at;
        std::int32_t value;
        bool int16;
    };
    // With n at 11 the filter count stands at 402 and the first filter's length at 406.
    const std::size_t n = source.fileName.size() + 1;
    // Negative and oversized counts are both tried. 1 << 29 values of four bytes come to 2^31
    // bytes, one more than a signed 32-bit number can hold, so a size check done in that type
    // would not see the excess.
    for (const Damage& d : {Damage{"negative string length", 10, -3, true},
                            Damage{"negative filter count", 391 + n, -1, false},
                            Damage{"filter count beyond the data", 391 + n, 1 << 28, false},
                            Damage{"negative filter length", 395 + n, -2, false},
                            Damage{"filter length beyond the data", 395 + n, 1 << 29, false}}) {
        SCOPED_TRACE(d.what);
        // Each case damages a fresh copy, so a failure belongs to that one field.
        Bytes bytes = full;
        if (d.int16) {
            // The string length has two bytes; writing four would also overwrite the start of the
            // string.
            const std::int16_t v = static_cast<std::int16_t>(d.value);
            std::memcpy(bytes.data() + d.at, &v, 2);
        } else {
            std::memcpy(bytes.data() + d.at, &d.value, 4);
        }
        Game_Picture read;
        EXPECT_FALSE(Read(read, bytes, 140));
        EXPECT_TRUE(TheSaveStream.overrun);
    }
}

TEST_F(PictureSaveTest, OldStringPicturesHaveTheirTextCodesUpgraded) {
    Game_Picture p;
    p.isString = 1;
    // The literal is split because "a" and "b" are hex digits and would otherwise be read as part
    // of the \x1F escape.
    p.text.sourceText = std::string("\x01\x1F", 2) + "ab";
    const Bytes bytes = Write(p);
    // The old code 0x1F turns into the pair 0x02 0x01, while the 0x01 in front of it stays.
    const std::string upgraded = std::string("\x01\x02\x01", 3) + "ab";
    // 124 is the last format whose text is upgraded; from 125 on the text comes back as it was
    // saved.
    for (const auto& [format, expected] :
         {std::pair{124, upgraded}, std::pair{125, p.text.sourceText.str()}}) {
        SCOPED_TRACE(format);
        Game_Picture read;
        ASSERT_TRUE(Read(read, OldForm(bytes, p.text.sourceText.size() + 1, format),
                         static_cast<std::int16_t>(format)));
        EXPECT_EQ(read.text.sourceText, expected);
        EXPECT_TRUE(read.fileName.empty());
        // A string picture with no file name is not erased.
        EXPECT_EQ(read.removed, 0);
    }
}

TEST_F(PictureSaveTest, CapturePicturesAndImagePicturesWithoutANameAreErasedOnRead) {
    struct Case {
        const char* fileName;
        std::int32_t captureSource;
        bool erased;
    };
    // A capture source of 1 or 2 erases the picture, and so does an empty name on an image
    // picture. Sources 0 and -1 with a file name leave it alone.
    for (const Case& c : {Case{"<SCREENSHOT>", 2, true}, Case{"<MAP_SCREENSHOT>", 1, true},
                          Case{"", -1, true}, Case{"a.png", -1, false}, Case{"a.png", 0, false}}) {
        SCOPED_TRACE(c.fileName);
        Game_Picture p;
        p.fileName = c.fileName;
        p.hidden = 0;
        p.captureSource = c.captureSource;
        Game_Picture read;
        // Cleared beforehand, so a hidden value of 1 afterwards can only come from the read.
        read.hidden = 0;
        ASSERT_TRUE(Read(read, Write(p), 140));
        EXPECT_EQ(read.removed, c.erased ? 1 : 0);
        EXPECT_EQ(read.hidden, c.erased ? 1 : 0);
    }
}

// Unlike PictureSaveTest, this needs the picture fixture, because a read with reload loads a real
// image from its folder.
class PictureSaveReloadTest : public picture_test::PictureFixture {};

TEST_F(PictureSaveReloadTest, AReadWithReloadMakesTheImageAgainAndCutsItToTheCutOut) {
    shell_test::ReportCapture capture;
    // 64 by 32 pixels in two columns and one row give cells of 32 by 32.
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "cells.bmp", 64, 32, picture_test::BlockColour));
    Game_Picture p;
    p.id = 2;
    p.fileName = "cells.bmp";
    p.divisionsX = 2;
    p.divisionsY = 1;
    p.cutOut = 1;
    // The width of 20 is smaller than a cell and takes effect; the height of 40 is larger than the
    // cell's 32 and is held to it.
    p.cutWidth = 20;
    p.cutHeight = 40;
    const Bytes bytes = Write(p);

    Game_Picture& read = Add(2);
    ASSERT_TRUE(Read(read, bytes, 140, true));
    EXPECT_EQ(read.hidden, 0);
    EXPECT_NE(read.graphHandle, 0);
    EXPECT_EQ(read.cellHandles.size(), 2u);
    EXPECT_EQ(read.width, 20);
    EXPECT_EQ(read.widthStart, 20);
    EXPECT_EQ(read.height, 32);
    EXPECT_EQ(read.heightStart, 32);

    // Before the cut-out had its part, the cells keep their size.
    Game_Picture& older = Add(3);
    // Format 136 lacks the last part, so cutOut keeps its initial value and the width is the full
    // cell, 64 / 2 = 32.
    ASSERT_TRUE(Read(older, OldForm(bytes, p.fileName.size() + 1, 136), 136, true));
    EXPECT_EQ(older.width, 32);
    EXPECT_TRUE(capture.reports().empty());
}

// A picture saved while it moves, loaded into a fresh list: from the first frame drawn after the
// load it shows where its move was heading and stays there, with no jump to the screen's corner,
// no glide back and no fade in.
struct MidMoveCase {
    const char* what;
    // Passed on as the blend word when the picture is shown; the map-linked case sets its link
    // through it.
    std::int32_t showBlendWord;
    // Selects the extended move call, which the four-corner case needs for its corner values.
    bool onCorners;
    PictureMoveParameters move;
};

// GoogleTest finds this by the argument's type and prints the case's name in messages instead of
// the raw bytes of the struct.
void PrintTo(const MidMoveCase& c, std::ostream* os) {
    *os << c.what;
}

class PictureSavedMidMoveTest : public picture_test::PictureListFixture,
                                public ::testing::WithParamInterface<MidMoveCase> {
  protected:
    void SetUp() override {
        // The base fixture is set up first and taken down last, so the map view reader is
        // exchanged only while the base's own state stands.
        PictureListFixture::SetUp();
        // The map is scrolled, so that a map-linked picture stands elsewhere than a plain one.
        savedReader_ = SetMapViewReader([] {
            MapView view;
            view.mapId = 1;
            view.displayX = 4 * 12;
            view.displayY = 4 * 6;
            return view;
        });
    }
    void TearDown() override {
        SetMapViewReader(savedReader_);
        // Replaces the global stream, so no bytes or read position pass to the next test.
        TheSaveStream = SaveStream();
        PictureListFixture::TearDown();
    }

    // Shows picture 1 at (8, 8) and starts the case's move over 20 frames.
    void ShowAndMove(const MidMoveCase& c) {
        PictureShowParameters show;
        show.x = show.y = 8;
        show.pattern = 1;
        show.opacity = 255;
        show.blendWord = c.showBlendWord;
        ThePictureList.ShowPictureRange(1, 1, show, "a.bmp");
        // An ASSERT in a helper leaves just the helper, so on failure the calling test still runs
        // on to its own checks.
        ASSERT_EQ(ThePictureList.Count(), 1);
        if (c.onCorners) {
            ThePictureList.MovePictureRangeExtended(1, 1, c.move);
        } else {
            ThePictureList.MovePictureRange(1, 1, c.move);
        }
    }
    static void Update(int frames) {
        for (int i = 0; i < frames; ++i) ThePictureList.UpdatePictures();
    }
    std::vector<std::uint32_t> Screen() const {
        // Cleared before each drawing; otherwise pixels of an earlier picture position would
        // remain and spoil the comparison.
        ClearScreen(0);
        ThePictureList.DrawPictureLayer(0);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) out.push_back(ScreenPixel(x, y));
        }
        return out;
    }

  private:
    MapViewReader savedReader_ = nullptr;
};

// Runs the same move twice. The first run goes to its end and gives the expected screen; the
// second is saved midway, loaded into an emptied list and must show that end screen at once and
// from then on.
TEST_P(PictureSavedMidMoveTest, ShowsWhereItsMoveWasHeadingAndStaysThere) {
    const MidMoveCase& c = GetParam();
    // Where the move ends, as a game that was never saved draws it.
    ShowAndMove(c);
    // 25 frames carry the move of 20 safely past its end.
    Update(25);
    const std::vector<std::uint32_t> moved = Screen();
    // The second run has to start from a newly shown picture, not from the one already at its
    // goal.
    ThePictureList.Clear(true);

    ShowAndMove(c);
    Update(6);
    const std::vector<std::uint32_t> midway = Screen();
    // If the halfway screen equalled the final one, the later comparisons would hold without
    // showing anything.
    ASSERT_NE(midway, moved);
    TheSaveStream = SaveStream();
    TheSaveStream.BeginWrite(false);
    ThePictureList.Save();
    // Copied out because the read below uses the same global stream.
    const std::vector<std::uint8_t> bytes(TheSaveStream.buffer.begin(),
                                          TheSaveStream.buffer.begin() + TheSaveStream.position);
    ThePictureList.Clear(true);
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(ThePictureList.Load(true));
    ASSERT_EQ(ThePictureList.Count(), 1);
    // The loaded move still has frames to run, so the steady screen does not come from a move that
    // was saved as finished.
    ASSERT_GT(ThePictureList.At(0).framesLeft, 1);

    // Compared before any update, since a jump would be visible in the very first drawing.
    EXPECT_EQ(Screen(), moved) << "right after the load";
    // Six frames were played before the save, so 14 remain; 16 updates cover the rest of the move
    // and its end.
    for (int frame = 1; frame <= 16; ++frame) {
        Update(1);
        ASSERT_EQ(Screen(), moved) << "frame " << frame << " after the load";
    }
}

// Pattern and opacity equal those in ShowAndMove, so a plain move changes the position alone.
// Other changes are added through With.
PictureMoveParameters Move(std::int32_t x, std::int32_t y) {
    PictureMoveParameters m;
    m.x = x;
    m.y = y;
    m.pattern = 1;
    m.opacity = 255;
    m.frames = 20;
    return m;
}

// Works on its own copy of the parameters and returns it, which lets a changed move be written as
// one expression inside the case list.
PictureMoveParameters With(PictureMoveParameters m,
                           const std::function<void(PictureMoveParameters&)>& change) {
    change(m);
    return m;
}

// The cases separate the values that a move carries: position, angle and zoom, opacity, corners,
// and a position tied to the scrolled map. The name of each case also becomes the test's name, so
// it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureSavedMidMoveTest,
    ::testing::Values(MidMoveCase{"Plain", 0, false, Move(90, 70)},
                      MidMoveCase{"TurnedAndZoomed", 0, false,
                                  With(Move(80, 50),
                                       [](PictureMoveParameters& m) {
                                           m.angle = 300;
                                           m.zoomX = 150;
                                           m.zoomY = 80;
                                       })},
                      MidMoveCase{
                          "Faded", 0, false,
                          With(Move(60, 50), [](PictureMoveParameters& m) { m.opacity = 120; })},
                      MidMoveCase{"FourCorners", 0, true,
                                  With(Move(90, 40),
                                       [](PictureMoveParameters& m) {
                                           m.corners = {150, 50, 80, 100, 140, 110};
                                       })},
                      MidMoveCase{"MapLinked", kBlendWordMapLink, false, Move(90, 70)}),
    [](const ::testing::TestParamInfo<MidMoveCase>& info) { return info.param.what; });

}  // namespace
