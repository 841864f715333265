// The variable viewer over a small system database: its texts, columns and pages, the page bar,
// paging by Decide held, and a window closed while it waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/SystemVariables.h"
#include "runtime/testplay/VariableViewer.h"
#include "tests/runtime/testplay/ViewerTestSupport.h"

namespace {

using viewer_test::DrawnText;
using viewer_test::Recorder;
using viewer_test::Rgb;

// Each test works on a small stand-alone set of game data: SetUp saves the global database,
// variables, system state and store links by value and puts fresh ones in their place, and
// TearDown puts the saved ones back, so a test may overwrite these globals freely.
class VariableViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database_ = TheSystemDatabase;
        variables_ = TheVariables;
        state_ = TheSystemState;
        TheSystemState = Game_SystemState();
        TheSystemDatabase = Game_Database();
        TheSystemDatabase.SetTypeCount(24);
        // All 24 types start with no entries, so a row shows only the names a test gives through
        // Names; type numbers must stay within 0 to 23.
        for (std::int32_t t = 0; t < 24; ++t) TheSystemDatabase.ResizeType(t, 0);
        TheVariables = Game_Variables();
        TheVariables.numberLists.assign(1, {});
        // The links are saved before InstallSystemVariables runs, so that TearDown restores them
        // as they were before this test.
        links_ = GetVariableStoreLinks();
        InstallSystemVariables();
    }
    void TearDown() override {
        TheSystemDatabase = database_;
        TheVariables = variables_;
        TheSystemState = state_;
        GetVariableStoreLinks() = links_;
    }

    // A type of the system database with these entry names.
    static void Names(std::int32_t type, const std::vector<std::string>& names) {
        // The type is resized to the number of names first, so that its entry count and its name
        // list agree. Earlier names of the type are replaced.
        TheSystemDatabase.ResizeType(type, static_cast<std::int32_t>(names.size()));
        TheSystemDatabase.typeInfos[static_cast<std::size_t>(type)].dataNames = names;
    }

    viewer_test::ViewerEnvironment env_;

  private:
    Game_Database database_;
    Game_Variables variables_;
    Game_SystemState state_;
    VariableStoreLinks links_{};
};

TEST_F(VariableViewerTest, ListsEverySectionWithNamesValuesAndThePageBar) {
    // Each section takes its names from its own type: 14 for V0, 15 for V1, 4 for the strings and
    // 6 for the system variables.
    Names(14, {"HP", "MP", "Gold"});
    Names(15, {"Spare"});
    Names(4, {"Name"});
    Names(6, {"Sys"});
    // Two lists give the V0 and V1 rows. Values are padded to five columns, so 12 gets three
    // blanks in front, while the six digits of 123456 run over the width uncut.
    TheVariables.numberLists = {{12, -3, 123456}, {7}};
    // This is string variable 0, row S00. Its 100 letters are longer than the limit, so the row
    // shows the first 32.
    TheVariables.SetString(3000000, nullptr, std::string(100, 'a'));
    // The message face comes back as the value of Sys00, and the interpreter's event and line
    // below make up the top line of the page.
    TheSystemState.messageFace = 5;
    TheSystemState.mainInterpreter->mapEventId = 4;
    TheSystemState.mainInterpreter->line = 9;
    Recorder::Get().script = {viewer_test::PressDecide()};

    ShowVariableViewer(true);

    const unsigned white = Rgb(255, 255, 255), yellow = Rgb(255, 255, 111);
    const std::vector<DrawnText> expected = {
        {0, 0, "Ev4 CommonEv-1 9行", white, 0},
        {0, 10, "■通常変数-----", yellow, 0},
        {0, 20, "■V0-00:   12(HP)", white, 0},
        {0, 30, "■V0-01:   -3(MP)", white, 0},
        {0, 40, "■V0-02:123456(Gold)", white, 0},
        {0, 50, "■V1-00:    7(Spare)", white, 0},
        {0, 60, "■文字列変数---", yellow, 0},
        {0, 70, "●S00:" + std::string(32, 'a') + "(Name)", white, 0},
        {0, 80, "■ｼｽﾃﾑ変数-----", yellow, 0},
        {0, 90, "★Sys00:    5(Sys)", white, 0},
        {0, 100, "■ｼｽﾃﾑ文字列(読み取り専用)---", yellow, 0},
    };
    const auto& texts = Recorder::Get().texts;
    // A wrong count ends the test here, before the loop could index past the end of the expected
    // list.
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].text, expected[i].text) << i;
        EXPECT_EQ(texts[i].x, expected[i].x) << i;
        EXPECT_EQ(texts[i].y, expected[i].y) << i;
        EXPECT_EQ(texts[i].colour, expected[i].colour) << i;
    }
    // Six rows of six: the bar is full. The screen is dimmed first.
    const auto& shapes = Recorder::Get().shapes;
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0].fill, 1);
    EXPECT_EQ(shapes[1].x1, 5);
    EXPECT_EQ(shapes[1].y1, 470);
    EXPECT_EQ(shapes[1].x2, 635);
    EXPECT_EQ(shapes[1].y2, 480);
    EXPECT_EQ(shapes[1].fill, 0);
    // Only variable rows count for the bar, not headings: four numbers, one string and one system
    // variable make six. All six are on this page, so the filled part is as wide as its frame, 5
    // to 635.
    EXPECT_EQ(shapes[2].x1, 5);
    EXPECT_EQ(shapes[2].x2, 635);
    EXPECT_EQ(shapes[2].colour, Rgb(125, 125, 255));
    EXPECT_EQ(Recorder::Get().flips, 1);
    EXPECT_EQ(Recorder::Get().graphsDeleted, 1);
    EXPECT_EQ(Recorder::Get().lastFontSize, TheSystemState.baseFontSize);
    EXPECT_FALSE(Recorder::Get().windowClosed);

    UiLanguage = 1;
    Recorder::Get() = Recorder{};
    Recorder::Get().script = {viewer_test::PressDecide()};
    ShowVariableViewer(true);
    // Index 2 is the first variable row, after the event line and the section heading. The
    // recorder was replaced above, so the index counts from this second opening.
    EXPECT_EQ(Recorder::Get().texts.at(2).text, "* V0-00:   12(HP)");
}

TEST_F(VariableViewerTest, RowsFillTwoColumnsOfTheScreenThenANewPage) {
    std::vector<std::string> names;
    for (int j = 0; j < 100; ++j) names.push_back("n" + std::to_string(j));
    Names(14, names);
    TheVariables.numberLists = {std::vector<std::int32_t>(100, 0)};
    // The first Decide turns to the second page, and the second one leaves the viewer there.
    Recorder::Get().script = {viewer_test::PressDecide(), viewer_test::PressDecide()};

    ShowVariableViewer(true);

    std::vector<DrawnText> rows;
    for (const DrawnText& t : Recorder::Get().texts)
        if (t.text.rfind("■V0-", 0) == 0) rows.push_back(t);
    // The indices up to 90 below are valid only with all the rows present, so a wrong count stops
    // the test.
    ASSERT_EQ(rows.size(), 100u);
    // 44 rows at y 20..450, 46 at y 0..450 in the second column, then the next page.
    EXPECT_EQ(rows[0].y, 20);
    // The event line and the heading take y 0 and 10, which leaves (450 - 20) / 10 + 1 = 44 rows
    // for the first column. The second column has no heading and holds 46, so row 90 opens the
    // next page.
    EXPECT_EQ(rows[43].x, 0);
    EXPECT_EQ(rows[43].y, 450);
    EXPECT_EQ(rows[44].x, 320);
    EXPECT_EQ(rows[44].y, 0);
    EXPECT_EQ(rows[89].x, 320);
    EXPECT_EQ(rows[89].y, 450);
    EXPECT_EQ(rows[89].page, 0);
    EXPECT_EQ(rows[90].x, 0);
    EXPECT_EQ(rows[90].y, 0);
    EXPECT_EQ(rows[90].page, 1);
    EXPECT_EQ(Recorder::Get().flips, 2);
    EXPECT_EQ(Recorder::Get().capturesDrawn, 1);
    // The first page's bar fills 90 of 100 rows.
    bool found = false;
    for (const auto& s : Recorder::Get().shapes) {
        // Fill and colour together pick out the filled part of the bar, leaving its frame aside.
        if (s.page == 0 && s.fill == 1 && s.colour == Rgb(125, 125, 255)) {
            EXPECT_EQ(s.x1, 5);
            // The filled width is the share of rows shown so far: 90 * 630 / 100 = 567, plus the
            // left edge at 5, ends at 572.
            EXPECT_EQ(s.x2, 90 * 630 / 100 + 5);
            found = true;
        }
    }
    // Without this check the test would pass even if no bar had been drawn and the loop had
    // compared nothing.
    EXPECT_TRUE(found);
}

// The limit counts the bytes the game keeps its text in: a game of a legacy code page holds a
// kana in two bytes and a half-width one in one, as its maker counts them, though the player
// keeps every text in UTF-8.
TEST_F(VariableViewerTest, StringsShowTheirFirst32BytesOfTheGamesOwnText) {
    Names(4, {"Name"});
    std::string kana, halfWidth;
    for (int i = 0; i < 20; ++i) kana += "\xE3\x81\x82";       // あ
    for (int i = 0; i < 40; ++i) halfWidth += "\xEF\xBD\xB1";  // ｱ
    struct Case {
        std::int32_t utf8;
        const std::string* text;
        std::size_t characters;
    };
    const Game_BasicData basic = TheBasicData;
    const std::int32_t charSet = GameCharSetIndex;
    GameCharSetIndex = 1;
    // Both texts are longer than the limit. In the legacy code page 32 bytes hold 16 kana or 32
    // half-width ones. In UTF-8 both take three bytes, so 10 whole characters fit in 30 bytes and
    // the last two bytes stay unused.
    for (const Case& c : {Case{0, &kana, 16}, Case{0, &halfWidth, 32}, Case{1, &kana, 10},
                          Case{1, &halfWidth, 10}}) {
        TheBasicData.utf8 = c.utf8;
        TheVariables.SetString(3000000, nullptr, *c.text);
        Recorder::Get() = Recorder{};
        Recorder::Get().script = {viewer_test::PressDecide()};
        ShowVariableViewer(true);
        // The fixture's single number list is empty, so the string row follows the event line and
        // two headings at index 3. The expected text is UTF-8 in every case, hence three bytes for
        // each character.
        EXPECT_EQ(Recorder::Get().texts.at(3).text,
                  "●S00:" + c.text->substr(0, 3 * c.characters) + "(Name)")
            << "utf8 " << c.utf8 << ", " << c.characters;
    }
    TheBasicData = basic;
    GameCharSetIndex = charSet;
}

TEST_F(VariableViewerTest, DecideHeldPagesOnAfterThirtyOneRounds) {
    Names(14, {"a"});
    TheVariables.numberLists = {{1}};
    struct Case {
        int heldRounds;
        bool closes;
    };
    // There is only one page, so paging on means leaving the viewer. Round 31 is the first to do
    // so; 30 rounds are one too few.
    for (const Case& c : {Case{31, true}, Case{30, false}}) {
        Recorder::Get() = Recorder{};
        Recorder::Get().script.assign(static_cast<std::size_t>(c.heldRounds),
                                      viewer_test::HoldDecide());
        // A window closed during a viewing leaves the game state at Quit, so each case sets it to
        // Run again.
        TheGameSystem.gameState = GameState::Run;
        ShowVariableViewer(true);
        // Without paging on, the script runs out and the window closes.
        EXPECT_EQ(!Recorder::Get().windowClosed, c.closes) << c.heldRounds;
    }
}

TEST_F(VariableViewerTest, AWindowClosedWhileWaitingEndsTheGame) {
    Names(14, {"a"});
    TheVariables.numberLists = {{1}};
    // No script is set, so the window closes while the viewer waits on its first page. The capture
    // must still be deleted and the font size restored on this way out.
    ShowVariableViewer(true);
    EXPECT_TRUE(Recorder::Get().windowClosed);
    EXPECT_EQ(TheGameSystem.gameState, GameState::Quit);
    EXPECT_EQ(Recorder::Get().graphsDeleted, 1);
    EXPECT_EQ(Recorder::Get().lastFontSize, TheSystemState.baseFontSize);
}

TEST_F(VariableViewerTest, OutsideTestPlayNothingIsShown) {
    TestPlay = false;
    ShowVariableViewer(true);
    // The viewer returns before it captures the screen, although it is called with the same
    // argument as in the other tests.
    EXPECT_EQ(Recorder::Get().captures, 0);
    EXPECT_TRUE(Recorder::Get().texts.empty());
}

TEST(ViewerServicesTest, ViewersWaitOnlyWhenSomebodyCanPress) {
    // The services are global and this test has no fixture, so it resets them at the start and
    // again when it is done with them.
    ResetViewerServices();
    // The tests run without a display: the library's input would never see a key.
    EXPECT_FALSE(ViewerMayWait());
    // An input function that does nothing is enough: the answer depends on one being set, not on
    // what it does.
    GetViewerServices().updateInput = [] {};
    EXPECT_TRUE(ViewerMayWait());
    GetViewerServices().updateInput = nullptr;
    EXPECT_FALSE(ViewerMayWait());
    ResetViewerServices();
    // The kana would end at byte 5, over the limit of 4, so it is dropped whole rather than split.
    // The literal is in two parts because the c would otherwise be read as another hex digit of
    // the escape before it.
    EXPECT_EQ(LeadingBytes("ab\xE3\x81\x82"
                           "c",
                           4),
              "ab");
    EXPECT_EQ(LeadingBytes("abc", 32), "abc");
}

}  // namespace
