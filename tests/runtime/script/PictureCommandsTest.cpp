/*
 * Checks how a picture command's packed number list turns into a PictureCommandCall, and what that
 * call then does. Most tests build the arguments with Words, overwrite single entries, and pass
 * them to Decode, which stops before anything is shown, moved or erased. The watch line test hands
 * decoded calls on to WritePictureWatchLines. The last test runs whole commands through Execute
 * and looks at ThePictureList, which the fixture clears around each test because it is global.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CommandTestSupport.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/script/PictureCommands.h"

using script_test::Command;
using script_test::CommandTest;
using script_test::Normal;
using script_test::Text;

namespace {

// Flags in the top byte of the command word. Below them, the tests use the lowest hex digit as the
// operation (0 new, 1 move, 2 delete, 3 delay reset), the next digit as the picture source, bits 8
// to 11 as the blend kind and bits 20 to 23 as the zoom mode.
constexpr std::int32_t kRange = 1 << 24;
constexpr std::int32_t kMapLink = 1 << 25;
constexpr std::int32_t kExtended = 1 << 26;
constexpr std::int32_t kTiledFrame = 1 << 27;

// Adds the picture handler and an empty picture list to the shared command fixture. The base SetUp
// runs first and the base TearDown last, so the work here happens while the base state is in
// place.
class PictureCommandTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The handler has to be read before the install below, or the entry kept would be the new
        // handler.
        saved_[kPictureCommandCode] = GetCommandHandler(kPictureCommandCode);
        InstallPictureCommands();
        ThePictureList.Clear(true);
    }
    void TearDown() override {
        ThePictureList.Clear(true);
        CommandTest::TearDown();
    }

    // The call a command decodes to (numeric arguments from 1 on; argument 0 is the code).
    PictureCommandCall Decode(std::vector<std::int32_t> numbers,
                              std::vector<std::string> strings = {}) {
        // The code goes in front, so numeric argument n sits at index n - 1 of the caller's
        // vector. The vector is taken by value, which lets a test change one entry and decode the
        // same words again.
        numbers.insert(numbers.begin(), kPictureCommandCode);
        Game_Interpreter& i = Load({Command(std::move(numbers), std::move(strings))});
        // The command is not executed, so the interpreter's position is set by hand for the
        // decoder to read its arguments from.
        i.line = 0;
        i.currentCommand = &(*i.list)[0];
        return DecodePictureCommand(i);
    }
    // Numeric arguments 1..n: word, id, then zeros up to index n.
    static std::vector<std::int32_t> Words(std::int32_t word, std::int32_t id, std::size_t n) {
        // n must be at least 2, as word and id are written without a check. It also fixes how many
        // arguments the command has, which matters because the decoder treats an absent argument
        // differently from a zero.
        std::vector<std::int32_t> v(n, 0);
        v[0] = word;
        v[1] = id;
        return v;
    }
};

TEST_F(PictureCommandTest, RangesRunUpwardsAndNeedTheirArgument) {
    struct Case {
        std::int32_t operation;
        std::size_t rangeArgument;
    };
    // Each operation keeps its range end at a different argument: 15 for new and move, 6 for
    // delete, 3 for delay reset. Id 10 with end 3 must come out as 3 to 10, the smaller number
    // first.
    for (const Case c : {Case{0, 15}, Case{1, 15}, Case{2, 6}, Case{3, 3}}) {
        auto words = Words(c.operation | kRange, 10, c.rangeArgument);
        words[c.rangeArgument - 1] = 3;
        PictureCommandCall call = Decode(words);
        EXPECT_EQ(call.first, 3) << c.operation;
        EXPECT_EQ(call.last, 10) << c.operation;
        // Without the range argument the command handles its first id only.
        words.pop_back();
        call = Decode(words);
        EXPECT_EQ(call.first, 10) << c.operation;
        EXPECT_EQ(call.last, 10) << c.operation;
    }
    // Without bit 24 the range argument is not read.
    auto words = Words(1, 10, 15);
    words[14] = 3;
    EXPECT_EQ(Decode(words).first, 10);
}

TEST_F(PictureCommandTest, ZoomModesSetBothZooms) {
    struct Case {
        std::int32_t mode;
        std::int32_t zoomX, zoomY;
    };
    // Argument 10 is 150 and argument 19 is 60. Mode 0 uses 150 for both axes, 1 and 2 for one
    // axis with 100 on the other, and 3 takes the height from argument 19. Mode 4 keeps the
    // current zoom, and the modes tried above it give 100.
    const std::vector<Case> cases = {
        {0, 150, 150}, {1, 100, 150}, {2, 150, 100}, {3, 150, 60}, {4, KeepValue, KeepValue},
        {5, 100, 100}, {15, 100, 100}};
    for (const Case& c : cases) {
        for (std::int32_t operation : {0, 1}) {
            auto words = Words(operation | c.mode << 20, 1, 19);
            words[9] = 150;  // numeric 10
            words[18] = 60;  // numeric 19
            const PictureCommandCall call = Decode(words, {"<SQUARE>"});
            const std::int32_t x = operation == 0 ? call.show.zoomX : call.move.zoomX;
            const std::int32_t y = operation == 0 ? call.show.zoomY : call.move.zoomY;
            EXPECT_EQ(x, c.zoomX) << c.mode << " op " << operation;
            EXPECT_EQ(y, c.zoomY) << c.mode << " op " << operation;
        }
    }
}

TEST_F(PictureCommandTest, NewChoosesTheShowBySourceAndForm) {
    struct Case {
        std::int32_t word;
        PictureCommandTarget target;
        std::int32_t kind;
    };
    // Source 5 and operation 4 decode to no target. The extended flag changes the target for
    // sources 0 and 2 but not for source 3.
    const std::vector<Case> cases = {
        {0x00, PictureCommandTarget::ShowPictureRange, 0},
        {0x00 | kExtended, PictureCommandTarget::ShowImagePictureRange, 5},
        {0x30, PictureCommandTarget::ShowPictureRange, 4},
        {0x30 | kExtended, PictureCommandTarget::ShowPictureRange, 4},
        {0x20 | kExtended, PictureCommandTarget::ShowStringPictureRange, 0},
        {0x50, PictureCommandTarget::None, 0},
        {0x04, PictureCommandTarget::None, 0},
    };
    for (const Case& c : cases) {
        auto words = Words(c.word, 1, 25);
        // Arguments 20 to 25 each hold their own number, so a corner read from the wrong place
        // shows up in the comparison.
        for (std::size_t n = 20; n <= 25; ++n) words[n - 1] = static_cast<std::int32_t>(n);
        const PictureCommandCall call = Decode(words, {"a.png"});
        EXPECT_EQ(call.target, c.target) << std::hex << c.word;
        // With no target there are no show parameters to compare.
        if (c.target == PictureCommandTarget::None) continue;
        EXPECT_EQ(call.show.kind, c.kind) << std::hex << c.word;
        if (c.target == PictureCommandTarget::ShowImagePictureRange) {
            EXPECT_EQ(call.show.corners, (std::array<std::int32_t, 6>{20, 21, 22, 23, 24, 25}));
            EXPECT_EQ(call.show.zoomX, KeepValue);
            EXPECT_EQ(call.show.zoomY, KeepValue);
            EXPECT_EQ(call.show.angle, KeepValue);
        }
    }
}

TEST_F(PictureCommandTest, ArgumentsReachTheirParameters) {
    TheVariables.SetValue(Normal(1), 33);
    // New: divisions 2 x 3, pattern 4, opacity 200, x from a variable, y 9, angle 450, frames
    // 30, blend kind 1, anchor 1, relative, map link; colour word and delay.
    auto words = Words(0x00 | 0x100 | 0x1000 | 0x10000 | kMapLink, 5, 15);
    words[2] = 30;         // 3 frames
    words[3] = 2;          // 4
    words[4] = 3;          // 5
    words[5] = 4;          // 6 pattern
    words[6] = 200;        // 7 opacity
    // The argument is a reference to variable 1, so the decoded x must be its value, 33.
    words[7] = Normal(1);  // 8 x
    words[8] = 9;          // 9 y
    words[10] = 450;       // 11 angle
    words[12] = 0x506070;  // 13 colour, raw
    words[13] = 6;         // 14 delay
    PictureCommandCall call = Decode(words, {"a.png"});
    PictureShowParameters expected;
    expected.divisionsX = 2;
    expected.divisionsY = 3;
    expected.x = 33;
    expected.y = 9;
    expected.pattern = 4;
    expected.opacity = 200;
    expected.blendWord = 1 + kBlendWordMapLink;
    expected.frames = 30;
    // Zoom mode 0 reads argument 10, which was left at 0.
    expected.zoomX = expected.zoomY = 0;
    expected.angle = 450;
    expected.anchor = 1;
    expected.colourWord = 0x506070;
    expected.delay = 6;
    expected.relative = true;
    EXPECT_EQ(call.show, expected);
    EXPECT_EQ(call.source, "a.png");

    // The tiled frame takes the place of the map link; the colour comes from 16..18, clamped.
    words = Words(0x30 | kMapLink | kTiledFrame | 0x20000, 5, 18);
    // With this value in argument 13 the expected colour is built from 16 to 18 instead: -5
    // becomes 0, 150 stays and 300 becomes 200, giving 38600.
    words[12] = 0x2000000;
    words[15] = -5;
    words[16] = 150;
    words[17] = 300;
    call = Decode(words, {"<SQUARE>"});
    EXPECT_EQ(call.show.blendWord, kBlendWordTiledFrame);
    EXPECT_EQ(call.show.colourWord, 0 * 65536 + 150 * 256 + 200);
    EXPECT_FALSE(call.show.relative);
    // Fewer than 14 arguments: the neutral colour and no delay.
    call = Decode(Words(1 | 0xF00, 5, 12));
    EXPECT_EQ(call.move.colourWord, kNeutralColourWord);
    EXPECT_EQ(call.move.delay, 0);
    EXPECT_EQ(call.move.blendKind, 15);

    // Source 1 and 4 read the string variable of numeric 12.
    TheVariables.SetString(Text(2), nullptr, "pic/b.png");
    words = Words(0x10, 5, 12);
    words[11] = Text(2);
    EXPECT_EQ(Decode(words).source, "pic/b.png");
    words[0] = 0x40;
    EXPECT_EQ(Decode(words).source, "pic/b.png");
}

TEST_F(PictureCommandTest, DeleteAlwaysKeepsTheColourAndTakesItsDelayFromArgumentFour) {
    // Three arguments end before the delay, so it is 0; the four-argument form below supplies 8.
    PictureCommandCall call = Decode(Words(2, 7, 3));
    EXPECT_EQ(call.target, PictureCommandTarget::ErasePictureRange);
    EXPECT_EQ(call.eraseColourWord, kKeepColourBit);
    EXPECT_EQ(call.eraseDelay, 0);
    auto words = Words(2, 7, 4);
    words[2] = 20;
    words[3] = 8;
    call = Decode(words);
    EXPECT_EQ(call.eraseFrames, 20);
    EXPECT_EQ(call.eraseDelay, 8);
    EXPECT_EQ(call.eraseColourWord, kKeepColourBit);
}

TEST_F(PictureCommandTest, WatchLinesAppearOnlyWhileTheDebugWindowIsOpen) {
    // The range decoded below is 3 to 6, so of these only 4 and 6 may get a line, in rising order.
    DebugWatchedPictures = {2, 4, 6, 20};
    auto words = Words(1 | kRange, 6, 15);
    words[13] = 2;  // delay
    words[14] = 3;  // range end
    WritePictureWatchLines(Decode(words));
    EXPECT_TRUE(DebugWindowText.empty());
    EXPECT_EQ(DebugWindowDirty, 0);

    DebugWindowOpen = 1;
    WritePictureWatchLines(Decode(words));
    EXPECT_EQ(DebugWindowDirty, 1);
    const auto four = DebugWindowText.find("# PictureWatch=> 4 <Move(D2)>");
    const auto six = DebugWindowText.find("# PictureWatch=> 6 <Move(D2)>");
    EXPECT_NE(four, std::string::npos);
    EXPECT_LT(four, six);
    EXPECT_EQ(DebugWindowText.find("=> 2 "), std::string::npos);
    EXPECT_EQ(DebugWindowText.find("=> 20 "), std::string::npos);

    DebugWindowText.clear();
    // Without bit 24 the third argument is ignored, and only picture 4 is reported.
    WritePictureWatchLines(Decode(Words(3, 4, 3)));
    EXPECT_NE(DebugWindowText.find("# PictureWatch=> 4 <Delay Reset>"), std::string::npos);
}

TEST_F(PictureCommandTest, TheCommandWorksOnTheLivePictures) {
    auto show = Words(0x30 | kRange, 10, 15);
    show[3] = show[4] = 8;  // figure size
    show[6] = 255;
    show[14] = 3;
    // The code is inserted after the entries are filled in, since it shifts every index by one.
    show.insert(show.begin(), kPictureCommandCode);
    ASSERT_TRUE(Execute(Command(show, {"<SQUARE>"})));
    // Ids 3 to 10 make eight pictures, held in id order. A wrong count stops the test before At(7)
    // is read.
    ASSERT_EQ(ThePictureList.Count(), 8);
    EXPECT_EQ(ThePictureList.At(0).id, 3);
    EXPECT_EQ(ThePictureList.At(7).id, 10);

    auto erase = Words(2 | kRange, 9, 6);
    // The range 5 to 9 removes five of the eight, leaving 3, 4 and 10. The count is taken after
    // one update of the list, with an erase time of 0 frames.
    erase[5] = 5;
    erase.insert(erase.begin(), kPictureCommandCode);
    ASSERT_TRUE(Execute(Command(erase)));
    ThePictureList.UpdatePictures();
    EXPECT_EQ(ThePictureList.Count(), 3);
    EXPECT_EQ(ThePictureList.At(2).id, 10);
}

}  // namespace
