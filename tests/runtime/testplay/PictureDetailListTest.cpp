// The picture detail list: the three lines of a picture of each kind, the page line and the
// screen map, paging and the page remembered between openings, the filter of the pictures under
// the mouse cursor, and a window closed while the list waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/testplay/PictureDetailList.h"
#include "runtime/testplay/ShownTextCopy.h"
#include "runtime/world/Game_MapState.h"
#include "tests/runtime/testplay/ViewerTestSupport.h"

namespace {

using viewer_test::DrawnText;
using viewer_test::Recorder;
using viewer_test::Rgb;

std::function<void(Game_Input&)> PressDown() {
    return [](Game_Input& in) { in.dirPressed = 2; };
}
std::function<void(Game_Input&)> PressCtrl() {
    return [](Game_Input& in) { in.ctrlPressed = 1; };
}

class PictureDetailListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ThePictureList.Clear(false);
        SetPictureListPage(0);
        displayX_ = TheMapState.displayX;
        displayY_ = TheMapState.displayY;
    }
    void TearDown() override {
        ThePictureList.Clear(false);
        SetPictureListPage(0);
        SetPictureMouseOverTest(nullptr);
        TheMapState.displayX = displayX_;
        TheMapState.displayY = displayY_;
    }

    static Game_Picture& Add(std::int32_t id) {
        ThePictureList.pictures.push_back(std::make_unique<Game_Picture>());
        Game_Picture& p = *ThePictureList.pictures.back();
        p.id = id;
        p.fileName = "Pic/" + std::to_string(id) + ".png";
        return p;
    }

    // The first line of every picture listed on a page: the ids as drawn.
    static std::vector<std::string> FirstLines(int page) {
        std::vector<std::string> out;
        for (const DrawnText& t : Recorder::Get().Page(page))
            if (t.text.rfind("■ID: ", 0) == 0) out.push_back(t.text.substr(0, t.text.find(" /")));
        return out;
    }

    static std::string PageLine(int page) {
        for (const DrawnText& t : Recorder::Get().Page(page))
            if (t.text.rfind("■■■■", 0) == 0) return t.text;
        return {};
    }

    viewer_test::ViewerEnvironment env_;

  private:
    std::int32_t displayX_ = 0, displayY_ = 0;
};

TEST_F(PictureDetailListTest, ListsEachKindOfPictureInThreeLines) {
    TheMapState.displayX = 400;
    TheMapState.displayY = 200;
    Game_Picture& a = Add(5);
    a.x = a.xStart = 100;
    a.y = a.yStart = 50;
    a.mapLinked = 1;
    a.anchor = 1;
    a.width = 64;
    a.height = 32;
    a.opacity = a.opacityStart = 200;
    a.framesLeft = -1;
    a.shownAt = {3, 7, -1, 12};
    a.drawnLeft = 0;
    a.drawnRight = 64;
    a.drawnTop = 160;
    a.drawnBottom = 192;

    Game_Picture& b = Add(6);
    b.isString = 1;
    b.text.sourceText = std::string("Hel\x01\x02\x05lo", 8);
    b.x = 200;
    b.xStart = 100;
    b.opacity = 255;
    b.opacityStart = 55;
    b.framesLeft = 5;
    b.framesTotal = 10;
    b.delayedOperations = {{30, 2}, {4, 2}};
    b.movedAt = {2, -1, 15, 3};

    Game_Picture& c = Add(7);
    c.freeTransform = 1;
    c.cornerX = c.cornerXStart = {0, 10, 0, 10};
    c.cornerY = c.cornerYStart = {0, 0, 20, 20};
    Recorder::Get().script = {viewer_test::PressDecide()};

    ShowPictureList();

    const unsigned white = Rgb(255, 255, 255), grey = Rgb(220, 220, 220),
                   yellow = Rgb(255, 255, 111);
    const std::vector<DrawnText> expected = {
        {0, 0, "■ピクチャ詳細一覧 (上下キー・ホイールでページ切り替え / キャンセル･Ctrlで抜ける）",
         yellow, 0},
        {0, 20, "■ID: 5 / X:0 Y:0 [中心] サイズ=X:64 Y:32 / ファイル:Pic/5.png", white, 0},
        {0, 30, "　不透明度:200 / 角度:0 / 拡大率 横100％ 縦100％ /動作フレーム:残0(ディレイ:0)",
         grey, 0},
        {0, 40, "　最後に[表示]したEv 【 Map3 Ev7 / 12行 】 /  最後に[移動]したEv 【】", grey, 0},
        {0, 60, "■ID: 6 / X:150 Y:0 [左上] サイズ=X:0 Y:0 / 文字列:Hello", white, 0},
        {0, 70, "　不透明度:155 / 角度:0 / 拡大率 横100％ 縦100％ /動作フレーム:残5(ディレイ:30)",
         grey, 0},
        {0, 80, "　最後に[表示]したEv 【】 /  最後に[移動]したEv 【 コモン15 / 3行 】", grey, 0},
        {0, 100, "■ID: 7 / 左上[0,0] 右上[10,0] 左下[0,20] 右下[10,20] / 自由変形:Pic/7.png", white,
         0},
        {0, 110, "　不透明度:0 / 角度:0 / 拡大率 横100％ 縦100％ /動作フレーム:残0(ディレイ:0)",
         grey, 0},
        {0, 120, "　最後に[表示]したEv 【】 /  最後に[移動]したEv 【】", grey, 0},
        {0, 140, "■■■■  3 / 3 ■■■■", yellow, 0},
    };
    const auto& texts = Recorder::Get().texts;
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].text, expected[i].text) << i;
        EXPECT_EQ(texts[i].x, expected[i].x) << i;
        EXPECT_EQ(texts[i].y, expected[i].y) << i;
        EXPECT_EQ(texts[i].colour, expected[i].colour) << i;
    }
    // The first picture's screen map: the box, and its drawn rectangle at 1/16 inside it.
    const auto& shapes = Recorder::Get().shapes;
    auto has = [&](char kind, int x1, int y1, int x2, int y2, unsigned colour) {
        for (const auto& s : shapes)
            if (s.kind == kind && s.x1 == x1 && s.y1 == y1 && s.x2 == x2 && s.y2 == y2 &&
                s.colour == colour)
                return true;
        return false;
    };
    EXPECT_TRUE(has('r', 499, 19, 541, 51, Rgb(155, 155, 155)));
    EXPECT_TRUE(has('r', 500, 30, 505, 33, Rgb(255, 105, 105)));
    // The rule under each picture, and the scroll bar full for three of three.
    EXPECT_TRUE(has('l', 0, 54, 610, 54, Rgb(127, 127, 255)));
    EXPECT_TRUE(has('r', 620, 5, 636, 475, Rgb(225, 225, 255)));
    EXPECT_TRUE(has('r', 620, 5, 636, 475, Rgb(125, 125, 255)));
    // The free-transform picture's map: its own box, two triangles and four edges.
    EXPECT_TRUE(has('r', 549, 99, 591, 131, Rgb(155, 155, 155)));
    EXPECT_EQ(
        std::count_if(shapes.begin(), shapes.end(), [](const auto& s) { return s.kind == 't'; }),
        2);
    EXPECT_EQ(Recorder::Get().graphsDeleted, 1);
}

// A string picture keeps its drawn box without the map's scroll; the screen map shows it where
// it is seen.
// A fading picture is listed with the opacity it is drawn with, as a script asking for it reads
// it: the erase runs the one move counter, on which the opacity pair rose as the picture faded.
TEST_F(PictureDetailListTest, AFadingPictureShowsTheOpacityItIsDrawnWith) {
    Game_Picture& p = Add(5);
    p.opacity = 200;
    p.opacityStart = 0;
    p.erasing = 1;
    p.framesLeft = 5;
    p.framesTotal = 20;
    Recorder::Get().script = {viewer_test::PressDecide()};

    ShowPictureList();

    std::string line;
    for (const DrawnText& t : Recorder::Get().Page(0))
        if (t.y == 30) line = t.text;
    EXPECT_EQ(line,
              "　不透明度:50 / 角度:0 / 拡大率 横100％ 縦100％ /動作フレーム:残5(ディレイ:0)");
}

TEST_F(PictureDetailListTest, TheScreenMapShowsAMapLinkedStringWhereItIsSeen) {
    TheMapState.displayX = 1600;  // 400 pixels
    TheMapState.displayY = 0;
    Game_Picture& s = Add(8);
    s.isString = 1;
    s.mapLinked = 1;
    s.text.sourceText = "Hi";
    s.opacity = s.opacityStart = 255;
    s.drawnLeft = 416;
    s.drawnRight = 480;
    s.drawnTop = 160;
    s.drawnBottom = 192;
    Recorder::Get().script = {viewer_test::PressDecide()};

    ShowPictureList();

    bool found = false;
    for (const auto& r : Recorder::Get().shapes)
        found = found || (r.kind == 'r' && r.colour == Rgb(255, 105, 105) && r.x1 == 501 &&
                          r.y1 == 30 && r.x2 == 506 && r.y2 == 33);
    EXPECT_TRUE(found);
}

TEST_F(PictureDetailListTest, WithoutPicturesOnlyTheTitleAndAnEmptyPageLineShow) {
    Recorder::Get().script = {viewer_test::PressDecide()};
    ShowPictureList();
    ASSERT_EQ(Recorder::Get().texts.size(), 2u);
    EXPECT_EQ(Recorder::Get().texts[1].text, "■■■■  0 / 0 ■■■■");
    EXPECT_EQ(Recorder::Get().texts[1].y, 20);
    EXPECT_FALSE(Recorder::Get().windowClosed);
}

// A string picture's text is cut at 150 bytes as the game counts its text: in a game of a legacy
// code page a kana takes two bytes, though the player keeps every text in UTF-8.
TEST_F(PictureDetailListTest, AStringIsCutAt150BytesOfTheGamesOwnText) {
    std::string kana;
    for (int i = 0; i < 100; ++i) kana += "\xE3\x81\x82";  // あ
    Game_Picture& p = Add(1);
    p.isString = 1;
    p.text.sourceText = kana;
    const Game_BasicData basic = TheBasicData;
    const std::int32_t charSet = GameCharSetIndex;
    GameCharSetIndex = 1;
    for (const auto& [utf8, characters] : {std::pair{0, 75}, std::pair{1, 50}}) {
        TheBasicData.utf8 = utf8;
        Recorder::Get() = Recorder{};
        Recorder::Get().script = {viewer_test::PressDecide()};
        ShowPictureList();
        const std::string& line = Recorder::Get().texts.at(1).text;
        const std::string shown = line.substr(line.find("文字列:") + std::string("文字列:").size());
        EXPECT_EQ(shown, kana.substr(0, 3 * static_cast<std::size_t>(characters))) << utf8;
    }
    TheBasicData = basic;
    GameCharSetIndex = charSet;
}

TEST_F(PictureDetailListTest, PagesHoldElevenPicturesAndTheNextOpeningStartsWhereCtrlLeft) {
    for (int id = 0; id < 25; ++id) Add(id);
    Recorder::Get().script = {PressDown(), PressCtrl()};
    ShowPictureList();
    EXPECT_EQ(FirstLines(0).size(), 11u);
    EXPECT_EQ(FirstLines(1).front(), "■ID: 11");
    EXPECT_EQ(FirstLines(1).back(), "■ID: 21");
    EXPECT_EQ(PageLine(1), "■■■■  22 / 25 ■■■■");
    EXPECT_EQ(GetPictureListPage(), 1);

    // Down on the last page does nothing; Decide there leaves and starts the next time at 0.
    Recorder::Get() = Recorder{};
    Recorder::Get().script = {PressDown(), PressDown(), viewer_test::PressDecide()};
    ShowPictureList();
    EXPECT_EQ(FirstLines(0).front(), "■ID: 11");
    EXPECT_EQ(FirstLines(1), (std::vector<std::string>{"■ID: 22", "■ID: 23", "■ID: 24"}));
    EXPECT_EQ(PageLine(1), "■■■■  25 / 25 ■■■■");
    EXPECT_EQ(Recorder::Get().flips, 2);
    EXPECT_FALSE(Recorder::Get().windowClosed);
    EXPECT_EQ(GetPictureListPage(), 0);
}

// The count a page holds is the count the page line and the paging use, so no picture is listed
// on two pages even where the screen would fit one more (16-pixel tiles: 9-pixel lines, 12 a page
// on 452 pixels that would take 13).
TEST_F(PictureDetailListTest, APageListsAsManyPicturesAsItsCountSays) {
    struct Case {
        int tileSize, perPage;
    };
    for (const Case& c : {Case{32, 11}, Case{16, 12}}) {
        SCOPED_TRACE(c.tileSize);
        ThePictureList.Clear(false);
        SetPictureListPage(0);
        Recorder::Get() = Recorder{};
        TileSize = c.tileSize;
        for (int id = 0; id < 30; ++id) Add(id);
        Recorder::Get().script = {PressDown(), PressCtrl()};
        ShowPictureList();
        const std::vector<std::string> first = FirstLines(0), second = FirstLines(1);
        ASSERT_EQ(first.size(), static_cast<std::size_t>(c.perPage));
        EXPECT_EQ(first.back(), "■ID: " + std::to_string(c.perPage - 1));
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(second.front(), "■ID: " + std::to_string(c.perPage));
        EXPECT_EQ(PageLine(0), "■■■■  " + std::to_string(c.perPage) + " / 30 ■■■■");
    }
}

TEST_F(PictureDetailListTest, HeldDirectionKeysPageAfterTwelveRounds) {
    for (int id = 0; id < 25; ++id) Add(id);
    auto& script = Recorder::Get().script;
    script.assign(13, [](Game_Input& in) { in.dir4 = 2; });
    script.insert(script.end(), 13, [](Game_Input& in) { in.dir4 = 8; });
    script.push_back(PressCtrl());
    ShowPictureList();
    EXPECT_EQ(Recorder::Get().flips, 3);
    EXPECT_EQ(FirstLines(1).front(), "■ID: 11");
    EXPECT_EQ(FirstLines(2).front(), "■ID: 0");
    EXPECT_FALSE(Recorder::Get().windowClosed);
    EXPECT_EQ(GetPictureListPage(), 0);
}

TEST_F(PictureDetailListTest, ShiftListsOnlyThePicturesUnderTheMouseWhereF7WasPressed) {
    for (int id = 0; id < 5; ++id) Add(id);
    // Even ids lie under the point (10, 10).
    SetPictureMouseOverTest([](Game_Picture& p) {
        return p.id % 2 == 0 && TheInput.mouseX == 10 && TheInput.mouseY == 10;
    });
    TheInput.shiftHeld = 1;
    TheInput.mouseX = TheInput.mouseY = 10;
    // The mouse moves away, then the wheel redraws the page.
    Recorder::Get().script = {[](Game_Input& in) {
                                  in.mouseX = in.mouseY = 300;
                                  in.wheel = 1;
                              },
                              PressCtrl()};
    ShowPictureList();
    const std::vector<std::string> even = {"■ID: 0", "■ID: 2", "■ID: 4"};
    EXPECT_EQ(FirstLines(0), even);
    EXPECT_EQ(FirstLines(1), even);
    EXPECT_EQ(PageLine(1), "■■■■  3 / 3 ■■■■");
    EXPECT_EQ(TheInput.mouseX, 300);
}

// A replay plays the game's input back without Shift; the Shift the player holds with F7 still
// filters the list.
TEST_F(PictureDetailListTest, DuringAReplayThePlayersShiftFiltersTheList) {
    for (int id = 0; id < 5; ++id) Add(id);
    SetPictureMouseOverTest([](Game_Picture& p) {
        return p.id % 2 == 0 && TheInput.mouseX == 10 && TheInput.mouseY == 10;
    });
    ReplayPlaying = 1;
    // The list first reads the player's devices: Shift down and the cursor at (10, 10).
    Recorder::Get().script = {[](Game_Input& in) {
                                  in.shiftHeld = 0;
                                  in.keys[dik::LeftShift] = 1;
                                  in.mouseX = in.mouseY = 10;
                              },
                              PressCtrl()};
    ShowPictureList();
    ReplayPlaying = 0;
    TheInput.keys[dik::LeftShift] = 0;
    EXPECT_EQ(FirstLines(0), (std::vector<std::string>{"■ID: 0", "■ID: 2", "■ID: 4"}));
}

TEST_F(PictureDetailListTest, AWindowClosedWhileTheListWaitsEndsTheGame) {
    Add(1);
    ShowPictureList();
    EXPECT_TRUE(Recorder::Get().windowClosed);
    EXPECT_EQ(TheGameSystem.gameState, GameState::Quit);
    EXPECT_EQ(Recorder::Get().graphsDeleted, 1);
    EXPECT_EQ(Recorder::Get().lastFontSize, TheSystemState.baseFontSize);
}

TEST(PictureLocationTextTest, NamesEventCommonEventAndLineWhenTheyAreKnown) {
    struct Case {
        std::array<std::int32_t, 4> location;
        bool moved;
        std::string text;
    };
    const Case cases[] = {
        {{3, 7, -1, 12}, false, " Map3 Ev7 / 12行 "},
        {{3, 7, 2, 0}, true, " Map3 MapEv7 コモン2 / 0行 "},
        {{3, -1, -1, -1}, false, ""},
    };
    const std::int32_t language = UiLanguage;
    UiLanguage = 0;
    for (const Case& c : cases)
        EXPECT_EQ(PictureLocationText(c.location.data(), c.moved), c.text) << c.text;
    UiLanguage = language;
}

}  // namespace
