#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PresentationTestSupport.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/data/SaveStream.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/world/Game_MapState.h"

namespace {

class PictureListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallPictureList();
        ThePictureList.Clear(true);
        TheSaveStream = SaveStream();
        CurrentMapEventId = 4;
        CurrentCommonEventId = -1;
        CurrentScriptLine = 12;
        TheMapState.mapId = 3;
    }
    void TearDown() override {
        ThePictureList.Clear(true);
        TheSaveStream = SaveStream();
        CurrentMapEventId = CurrentCommonEventId = -1;
        CurrentScriptLine = 0;
        TheMapState.mapId = 0;
    }

    // A list holding pictures of the ids, figure source "<SQUARE>", made without a show.
    static Game_PictureList ListOf(const std::vector<std::int32_t>& ids) {
        Game_PictureList list;
        for (const std::int32_t id : ids) {
            auto picture = std::make_unique<Game_Picture>();
            picture->id = id;
            picture->fileName = "<SQUARE>";
            picture->isFigure = 1;
            list.pictures.push_back(std::move(picture));
        }
        list.RebuildIndex();
        return list;
    }
    static std::vector<std::int32_t> Ids(const Game_PictureList& list) {
        std::vector<std::int32_t> ids;
        for (const auto& picture : list.pictures) ids.push_back(picture->id);
        return ids;
    }
    // A figure show of 8 x 8 at (x, 0).
    static PictureShowParameters Square(std::int32_t x = 0) {
        PictureShowParameters p;
        p.divisionsX = p.divisionsY = 8;
        p.x = x;
        p.opacity = 255;
        p.pattern = 1;
        p.kind = 4;
        return p;
    }
    static std::vector<std::uint8_t> Written(const Game_PictureList& list) {
        TheSaveStream.BeginWrite(true);
        list.Save();
        const std::int32_t measured = TheSaveStream.position;
        TheSaveStream.BeginWrite(false);
        list.Save();
        EXPECT_EQ(TheSaveStream.position, measured);
        return {TheSaveStream.buffer.begin(),
                TheSaveStream.buffer.begin() + TheSaveStream.position};
    }

    shell_test::ReportCapture capture_;
};

TEST(PictureLayerTest, IdsFallIntoFourLayers) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {INT32_MIN, -2}, {-100000, -2}, {-99999, -1}, {-1, -1},
        {0, 0},          {99999, 0},    {100000, 1},  {INT32_MAX, 1}};
    for (const auto& [id, layer] : cases) EXPECT_EQ(PictureLayer(id), layer) << id;
}

TEST_F(PictureListTest, TheSampledIndexFindsTheFirstIdAtLeastTheOneAsked) {
    std::vector<std::int32_t> ids;
    for (int id = 1; id <= 64; ++id) ids.push_back(id);
    Game_PictureList list = ListOf(ids);
    EXPECT_EQ(list.indexKeys[19], 41);
    EXPECT_EQ(list.FindPictureIndex(40), 39);
    EXPECT_EQ(list.FindPictureIndex(1), 0);
    EXPECT_EQ(list.FindPictureIndex(-5), 0);
    EXPECT_EQ(list.FindPictureIndex(65), 64);

    // Pictures added since the index was built (a stale index) are still found.
    for (int id : {30, 31}) {
        auto picture = std::make_unique<Game_Picture>();
        picture->id = 1000 + id;
        list.pictures.push_back(std::move(picture));
    }
    list.pictures.insert(list.pictures.begin() + 5, std::make_unique<Game_Picture>());
    list.pictures[5]->id = 5;  // a second 5, as a copy leaves it
    EXPECT_EQ(list.FindPictureIndex(40), 40);
    EXPECT_EQ(list.FindPictureIndex(1031), 66);
    EXPECT_EQ(list.FindPictureIndex(2000), 67);

    Game_PictureList empty;
    EXPECT_EQ(empty.FindPictureIndex(7), 0);
}

TEST_F(PictureListTest, RangeShowsKeepExistingPicturesAndInsertTheOthersInOrder) {
    Game_PictureList& list = ThePictureList;
    list.ShowPictureRange(6, 6, Square(1), "<SQUARE>");
    Game_Picture* six = list.Find(6);
    ASSERT_NE(six, nullptr);
    list.ShowPictureRange(5, 7, Square(2), "<SQUARE>");
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{5, 6, 7}));
    EXPECT_EQ(list.Find(6), six);
    for (const auto& picture : list.pictures) {
        EXPECT_EQ(picture->x, 2.0);
        EXPECT_EQ(picture->shownAt, (std::array<std::int32_t, 4>{3, 4, -1, 12}));
    }
    EXPECT_EQ(list.sampledCount, 3);

    list.ShowPictureRange(9, 8, Square(), "<SQUARE>");
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{5, 6, 7}));
    // "\pic[" reads the live pictures.
    EXPECT_EQ(PictureSourceTextHook(6), "<SQUARE>");
    EXPECT_EQ(PictureSourceTextHook(8), kPictureNotFoundText);
    EXPECT_TRUE(capture_.reports().empty());
}

TEST_F(PictureListTest, RangesOfTenThousandIdsOrMoreWarnOnceAndShowInFull) {
    Game_PictureList& list = ThePictureList;
    list.ShowPictureRange(0, 9999, Square(), "<SQUARE>");
    EXPECT_TRUE(capture_.reports().empty());
    EXPECT_EQ(list.Count(), 10000);

    list.Clear(true);
    list.ShowPictureRange(0, 10000, Square(), "<SQUARE>");
    ASSERT_EQ(capture_.reports().size(), 1u);
    EXPECT_EQ(capture_.reports()[0].second, "0 - 10000");
    EXPECT_EQ(list.Count(), 10001);
    EXPECT_EQ(list.At(10000).id, 10000);

    // Backwards it warns the same way and shows nothing.
    list.Clear(true);
    list.ShowPictureRange(10000, 0, Square(), "<SQUARE>");
    EXPECT_EQ(capture_.reports().size(), 2u);
    EXPECT_EQ(list.Count(), 0);

    // A range near the top of the ids ends there, and a huge one stops at its limit.
    list.ShowPictureRange(INT32_MAX - 1, INT32_MAX, Square(), "<SQUARE>");
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{INT32_MAX - 1, INT32_MAX}));
    list.Clear(true);
    list.ShowPictureRange(INT32_MIN, INT32_MAX, Square(), "<SQUARE>");
    EXPECT_EQ(list.Count(), Game_PictureList::kMaxRangePictures);
}

// Each picture of a range show counts toward the frame's budget, and the first show that fails
// ends the range: every later one would fail alike, each with its report (and, for an image, its
// attempt at the file), so a range of a hundred thousand took seconds. The later pictures are
// left removed, as their failed shows would leave them, without trying.
TEST_F(PictureListTest, ARangeShowCountsItsPicturesAndEndsAtItsFirstFailure) {
    Game_PictureList& list = ThePictureList;
    for (const std::int32_t id : {3, 40, 7000, 9500}) {
        list.ShowPictureRange(id, id, Square(), "<SQUARE>");
    }
    CommandStepCounter = 0;
    list.ShowPictureRange(1, 9000, Square(), "<NO-SUCH-FIGURE>");
    // The pictures, and the report's own few steps.
    EXPECT_GE(static_cast<std::size_t>(CommandStepCounter),
              9000 * Game_PictureList::kPictureShowSteps);
    EXPECT_LT(static_cast<std::size_t>(CommandStepCounter),
              9000 * Game_PictureList::kPictureShowSteps + 1000);
    ASSERT_EQ(capture_.reports().size(), 1u);
    ASSERT_EQ(list.Count(), 9001);
    for (std::int32_t i = 0; i < 9000; ++i) {
        ASSERT_EQ(list.At(i).id, i + 1);
        ASSERT_EQ(list.At(i).removed, 1) << i + 1;
    }
    EXPECT_EQ(list.At(9000).id, 9500);
    EXPECT_EQ(list.At(9000).removed, 0);
    CommandStepCounter = 0;
}

// Moving, erasing or giving an effect to a range counts each picture of it toward the frame's
// budget: a loop moving a hundred thousand pictures ends its frame after a few such moves.
TEST_F(PictureListTest, RangeOperationsCountEachPictureTheyTouch) {
    Game_PictureList& list = ThePictureList;
    list.ShowPictureRange(1, 5000, Square(), "<SQUARE>");
    const std::size_t touched = 5000 * kPictureTouchSteps;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"move", [&] { list.MovePictureRange(0, 1000000, PictureMoveParameters{}); }},
        {"erase", [&] { list.ErasePictureRange(0, 1000000, 10, 0, kKeepColourBit); }},
        {"effect",
         [&] {
             std::int32_t from = 0, to = 1000000, kind = 1, p1 = 0, p2 = 0, p3 = 0, frames = 10;
             ApplyPictureEffect(from, to, kind, p1, p2, p3, frames);
         }},
    };
    for (const auto& [name, operation] : operations) {
        CommandStepCounter = 0;
        operation();
        EXPECT_EQ(static_cast<std::size_t>(CommandStepCounter), touched) << name;
    }
    CommandStepCounter = 0;
}

// A range shown or copied in front of many pictures makes its records in one pass: inserting them
// one by one moved every later picture each time (ten billion moves for a hundred thousand in
// front of a hundred thousand).
TEST_F(PictureListTest, RangesInFrontOfManyPicturesAreMadeInOnePass) {
    Game_PictureList& list = ThePictureList;
    list.ShowPictureRange(1000000, 1000000 + 9999, Square(), "<SQUARE>");
    list.ShowPictureRange(1, 9999, Square(3), "<SQUARE>");
    ASSERT_EQ(list.Count(), 19999);
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        ASSERT_EQ(list.At(i).id, i < 9999 ? i + 1 : 1000000 + (i - 9999));
    }
    // Copies over part of a range: each existing picture erased behind its copy.
    list.CopyPictureRange(5000, 14998, 1000000, false);
    list.UpdatePictures();
    ASSERT_EQ(list.Count(), 19999 + 4999);
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        ASSERT_EQ(list.At(i).id, i < 14998 ? i + 1 : 1000000 + (i - 14998));
        ASSERT_EQ(list.At(i).x, i < 4999 ? 3.0 : 0.0) << i;
    }
    EXPECT_TRUE(capture_.reports().empty());
}

TEST_F(PictureListTest, RangeOperationsTouchOnlyThePicturesOfTheRange) {
    Game_PictureList& list = ThePictureList;
    list.ShowPictureRange(4, 4, Square(), "<SQUARE>");
    list.ShowPictureRange(10, 10, Square(), "<SQUARE>");
    list.ErasePictureRange(3, 8, 0, 0, kKeepColourBit);
    EXPECT_EQ(list.Find(4)->removed, 1);
    EXPECT_EQ(list.Find(10)->removed, 0);
    list.UpdatePictures();
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{10}));

    PictureMoveParameters move;
    move.x = 30;
    move.opacity = 255;
    move.pattern = 1;
    list.MovePictureRange(11, 20, move);
    EXPECT_EQ(list.Find(10)->movedAt[0], -1);
    list.MovePictureRange(9, 11, move);
    EXPECT_EQ(list.Find(10)->movedAt, (std::array<std::int32_t, 4>{3, 4, -1, 12}));
}

TEST_F(PictureListTest, DelayResetsAndPendingOperationsDecideWhenARemovedPictureLeaves) {
    Game_PictureList& list = ThePictureList;
    list.ShowPictureRange(1, 2, Square(), "<SQUARE>");
    for (const auto& picture : list.pictures) {
        picture->removed = 1;
        picture->QueueDelayed(50, PictureDelayedKind::Erase, {0, 0}, false, "", 2);
    }
    list.UpdatePictures();
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{1, 2}));
    list.ResetPictureDelays(2, 2);
    EXPECT_TRUE(list.Find(2)->delayedOperations.empty());
    EXPECT_TRUE(list.Find(2)->delayedStrings.empty());
    EXPECT_FALSE(list.Find(1)->delayedOperations.empty());
    list.UpdatePictures();
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{1}));
}

TEST_F(PictureListTest, ACopyOverAnExistingPictureLeavesOnePictureOfTheIdAfterTheUpdate) {
    Game_PictureList& list = ThePictureList;
    list.ShowPictureRange(2, 2, Square(7), "<SQUARE>");
    list.ShowPictureRange(6, 6, Square(9), "<CIRCLE>");
    list.CopyPictureRange(5, 6, 2, false);
    ASSERT_EQ(Ids(list), (std::vector<std::int32_t>{2, 5, 6, 6}));
    EXPECT_EQ(list.At(2).fileName, "<SQUARE>");
    EXPECT_EQ(list.At(3).fileName, "<CIRCLE>");
    EXPECT_EQ(list.At(3).removed, 1);
    // A show meanwhile finds the copy, never the erased picture behind it.
    list.ShowPictureRange(6, 7, Square(11), "<SQUARE>");
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{2, 5, 6, 6, 7}));
    list.UpdatePictures();
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{2, 5, 6, 7}));
    EXPECT_EQ(list.Find(6)->fileName, "<SQUARE>");
    EXPECT_EQ(list.Find(5)->x, 7.0);

    // Moving a picture: the source goes; copies of a missing source do nothing.
    list.CopyPictureRange(20, 21, 2, true);
    list.CopyPictureRange(30, 30, 99, false);
    list.UpdatePictures();
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{5, 6, 7, 20, 21}));
    Game_PictureList empty;
    empty.CopyPictureRange(1, 2, 1, false);
    EXPECT_EQ(empty.Count(), 0);
}

TEST_F(PictureListTest, ACopyToARangeGivenHighToLowFillsAsManyIdsFromTheFirstUp) {
    Game_PictureList& list = ThePictureList;
    list.ShowPictureRange(2, 2, Square(7), "<SQUARE>");
    list.CopyPictureRange(6, 5, 2, false);
    EXPECT_EQ(Ids(list), (std::vector<std::int32_t>{2, 6, 7}));
    EXPECT_EQ(list.Find(7)->x, 7.0);
}

TEST_F(PictureListTest, PropertiesOfMissingPicturesAnswerZeroForNineAndMinusOneElse) {
    Game_PictureList& list = ThePictureList;
    EXPECT_EQ(list.GetPictureProperty(99, 9), 0);
    EXPECT_EQ(list.GetPictureProperty(99, 3), -1);
    list.ShowPictureRange(1, 1, Square(), "<SQUARE>");
    list.ShowPictureRange(200, 200, Square(), "<SQUARE>");
    EXPECT_EQ(list.GetPictureProperty(99, 9), 0);
    EXPECT_EQ(list.GetPictureProperty(99, 3), -1);
    EXPECT_EQ(list.GetPictureProperty(300, 3), -1);
}

TEST_F(PictureListTest, SavesHoldTheCountAndThePicturesAndLoadWithoutTheRemovedOnes) {
    EXPECT_EQ(Written(Game_PictureList()), (std::vector<std::uint8_t>{0, 0}));

    Game_PictureList list = ListOf({-100000, 3, 8});
    list.At(1).x = 10.9;
    list.At(2).fileName = "";  // a picture a save cannot bring back
    const auto bytes = Written(list);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 0);

    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    Game_PictureList read = ListOf({77});
    ASSERT_TRUE(read.Load(false));
    EXPECT_EQ(TheSaveStream.Remaining(), 0);
    EXPECT_EQ(Ids(read), (std::vector<std::int32_t>{-100000, 3}));
    EXPECT_EQ(read.At(1).x, 10.0);
    EXPECT_EQ(read.At(1).fileName, "<SQUARE>");
    EXPECT_EQ(read.sampledCount, 2);
}

TEST_F(PictureListTest, DamagedListPartsFail) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool overrun;
    };
    std::vector<std::uint8_t> one = Written(ListOf({5}));
    std::vector<std::uint8_t> cut(one.begin(), one.end() - 1);
    const std::vector<Case> cases = {{{}, true},         {{1}, true},    {{0xFF, 0xFF}, false},
                                     {{0, 0x80}, false}, {{2, 0}, true}, {cut, true}};
    for (const Case& c : cases) {
        TheSaveStream.BeginRead(c.bytes, true, SaveStream::kCurrentFormat);
        Game_PictureList list;
        EXPECT_FALSE(list.Load(false)) << c.bytes.size();
        EXPECT_EQ(TheSaveStream.overrun, c.overrun) << c.bytes.size();
    }
}

TEST_F(PictureListTest, ASaveKeepsTheLowest32767PicturesAndReportsOnce) {
    std::vector<std::int32_t> ids;
    for (int id = 0; id < 32769; ++id) ids.push_back(id);
    Game_PictureList list = ListOf(ids);
    const auto bytes = Written(list);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x7F);
    ASSERT_EQ(capture_.reports().size(), 1u);
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    Game_PictureList read;
    ASSERT_TRUE(read.Load(false));
    EXPECT_EQ(read.Count(), 32767);
    EXPECT_EQ(read.At(32766).id, 32766);
}

TEST_F(PictureListTest, CopiesOfAListAreDeepAndSnapshotsDoNotShareRecords) {
    Game_PictureList list = ListOf({1, 2});
    Game_PictureList copy = list;
    copy.At(0).x = 50;
    EXPECT_EQ(list.At(0).x, 0.0);
    EXPECT_EQ(Ids(copy), Ids(list));
    copy = ListOf({9});
    EXPECT_EQ(Ids(copy), (std::vector<std::int32_t>{9}));
    EXPECT_EQ(copy.FindPictureIndex(9), 0);
}

}  // namespace

namespace {

// String shows over ranges, with the text engine's fake library: each glyph measured is counted.
class StringRangeTest : public presentation_test::PresentationTest {
  protected:
    void SetUp() override {
        PresentationTest::SetUp();
        InstallPictureList();
        ThePictureList.Clear(true);
        gMeasures = 0;
        GetTextDrawLibrary().measureTextWidth = [](const std::string& text, int font) {
            ++gMeasures;
            return presentation_test::FakeMeasure(text, font);
        };
        CommandStepCounter = 0;
    }
    void TearDown() override {
        ThePictureList.Clear(true);
        CommandStepCounter = 0;
        PresentationTest::TearDown();
    }
    static PictureShowParameters Plain(std::int32_t delay = 0) {
        PictureShowParameters p;
        p.opacity = 255;
        p.pattern = 1;
        p.delay = delay;
        return p;
    }
    static inline int gMeasures = 0;
    shell_test::ReportCapture capture_;
};

// One command's text is kept once for all its pictures and measured once: a range of nine
// thousand pictures of a 256 KiB text holds one text, not nine thousand times three, and counts
// toward the frame's budget the measuring and the pictures, not the measuring nine thousand times.
TEST_F(StringRangeTest, ThePicturesOfOneShowShareOneTextMeasuredOnce) {
    std::string text;
    while (text.size() < (std::size_t{256} << 10)) text += std::string(99, 'a') + "\n";
    Game_Text alone;
    alone.sourceText = text;
    alone.Measure(nullptr, nullptr);
    const int measuresForOne = gMeasures;
    ASSERT_GT(measuresForOne, 0);
    // What the walk itself counts (its texts converted for the fonts), besides the measuring.
    const std::int32_t walkSteps = CommandStepCounter;

    gMeasures = 0;
    CommandStepCounter = 0;
    constexpr std::int32_t kPictures = 9000;
    ThePictureList.ShowStringPictureRange(1, kPictures, Plain(), text);
    ASSERT_EQ(ThePictureList.Count(), kPictures);
    EXPECT_EQ(gMeasures, measuresForOne);
    const Game_Picture& first = ThePictureList.At(0);
    EXPECT_GT(first.width, 0);
    EXPECT_GT(first.height, 0);
    EXPECT_EQ(first.text.sourceText, text);
    for (std::int32_t i = 0; i < kPictures; ++i) {
        const Game_Picture& p = ThePictureList.At(i);
        ASSERT_EQ(p.id, i + 1);
        ASSERT_TRUE(p.text.sourceText.SameBlock(first.text.sourceText));
        ASSERT_TRUE(p.text.workingText.SameBlock(first.text.sourceText));
        ASSERT_TRUE(p.text.startedText.SameBlock(first.text.sourceText));
        ASSERT_EQ(p.width, first.width);
        ASSERT_EQ(p.height, first.height);
        ASSERT_EQ(p.text.lineWidths, first.text.lineWidths);
    }
    EXPECT_EQ(static_cast<std::uint64_t>(CommandStepCounter),
              Game_PictureList::StringShowSteps(kPictures, text.size(), false) +
                  std::uint64_t{kPictures} * Game_PictureList::kPictureShowSteps + walkSteps);
    EXPECT_TRUE(capture_.reports().empty());
}

// A show whose work is more than a frame's whole budget could be done in no frame: it is refused
// with one report, shows nothing and counts nothing. A delayed show counts the copy and the
// measuring of its text for each picture.
TEST_F(StringRangeTest, AShowCountingMoreThanTheWholeBudgetIsRefused) {
    const std::size_t measurable =
        static_cast<std::size_t>(CommandStepBudget) / kLaidOutTextStepsPerByte;
    struct Case {
        const char* name;
        std::int32_t last;
        std::size_t bytes;
        std::int32_t delay;
        bool shown;
    };
    const Case cases[] = {
        {"a text measured within the budget", 1000, measurable - 64, 0, true},
        {"a text too long to measure in a frame", 1, measurable + 64, 0, false},
        {"a delayed show that fits", 10, measurable / 20, 1, true},
        {"a delayed show of too many copies", 30, measurable / 20, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThePictureList.Clear(true);
        capture_.reports().clear();
        CommandStepCounter = 0;
        ThePictureList.ShowStringPictureRange(1, c.last, Plain(c.delay), std::string(c.bytes, 'a'));
        if (c.shown) {
            EXPECT_EQ(ThePictureList.Count(), c.last);
            EXPECT_TRUE(capture_.reports().empty());
            EXPECT_LE(CommandStepCounter, CommandStepBudget);
            EXPECT_GT(CommandStepCounter, 0);
        } else {
            EXPECT_EQ(ThePictureList.Count(), 0);
            ASSERT_EQ(capture_.reports().size(), 1u);
            EXPECT_EQ(capture_.reports()[0].first.rfind("[ピクチャ表示]", 0), 0u);
            // The report's own few steps only.
            EXPECT_LT(CommandStepCounter, 1000);
        }
    }
}

}  // namespace
