// The debug data overlay: its counts, the running scripts, the loaded images, sounds and
// graphics by name, and the rows of picture ids; and the frame that draws it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/data/Game_Database.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/testplay/DebugDataOverlay.h"
#include "runtime/world/Game_MapState.h"
#include "tests/runtime/testplay/ViewerTestSupport.h"

namespace {

using viewer_test::DrawnText;
using viewer_test::Recorder;
using viewer_test::Rgb;

// Checks the debug overlay by filling the global state it reads, calling DrawDebugDataOverlay once
// and comparing the recorded texts with their expected places. SetUp puts the globals aside and
// empties them, so that only what a test adds can be drawn, and TearDown puts them back. The first
// test compares the whole output in drawing order, the second only the wrapping of the parallel
// common events. Both read the texts that Recorder collected, directly or through Find.
class DebugDataOverlayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = TheSystemState;
        TheSystemState = Game_SystemState();
        database_ = TheSystemDatabase;
        pictureImages_ = PictureImageCache;
        graphics_ = GraphicCache;
        soundsById_ = TheSoundManager.soundsById;
        soundListCounts_ = TheGameSystem.soundListCounts;
        // Moved out rather than copied, and moved back in TearDown. The clear that follows makes
        // the list surely empty, whatever the move left in it.
        runners_ = std::move(TheMapState.runners);
        TheMapState.runners.clear();
        // The picture list is not saved, only emptied here and again in TearDown, so no pictures
        // pass from one test to the next.
        ThePictureList.Clear(false);
        PictureImageCache = PictureImageCacheData{};
        GraphicCache = GraphicCacheData{};
        TheSoundManager.soundsById = {};
        TheGameSystem.soundListCounts = {};
    }
    void TearDown() override {
        ThePictureList.Clear(false);
        TheSystemState = state_;
        TheSystemDatabase = database_;
        PictureImageCache = pictureImages_;
        GraphicCache = graphics_;
        TheSoundManager.soundsById = soundsById_;
        TheGameSystem.soundListCounts = soundListCounts_;
        TheMapState.runners = std::move(runners_);
        // The first test adds a file sound with a made-up handle to a static map, which would
        // otherwise stay for later tests.
        Game_SoundManager::musicFileSounds.clear();
        Game_SoundManager::seFileSounds.clear();
    }

    static const DrawnText* Find(const std::string& text) {
        // Returns the first text that matches exactly, including a trailing comma, or null. The
        // pointer leads into the recorder's list, so use it before anything more is drawn.
        for (const DrawnText& t : Recorder::Get().texts)
            if (t.text == text) return &t;
        return nullptr;
    }

    viewer_test::ViewerEnvironment env_;

  private:
    Game_SystemState state_;
    Game_Database database_;
    PictureImageCacheData pictureImages_;
    GraphicCacheData graphics_;
    std::array<std::map<std::int32_t, std::int32_t>, 3> soundsById_;
    std::array<std::int32_t, 3> soundListCounts_{};
    std::vector<Game_CommonEventRunner> runners_;
};

TEST_F(DebugDataOverlayTest, ListsCountsScriptsLoadedFilesAndPictureIds) {
    // Ids 100 to 124 all have three digits, so each takes the same width and the rows can be
    // worked out.
    for (int id = 100; id < 125; ++id) {
        ThePictureList.pictures.push_back(std::make_unique<Game_Picture>());
        ThePictureList.pictures.back()->id = id;
    }
    PictureImageCache.entries.push_back({});
    PictureImageCache.entries.back().fileName = "Pic/A.png";
    GraphicCache.nameMap = {{"MapChip/a.png", 0}, {"CharaChip/b.png", 1}};
    TheSystemDatabase = Game_Database();
    TheSystemDatabase.SetTypeCount(4);
    // Three entries, to agree with the count of 3 given to the third sound list below.
    TheSystemDatabase.ResizeType(3, 3);
    TheSystemDatabase.types[3].entries[1].strings[0] = "SE/Coin.ogg";
    TheGameSystem.soundListCounts = {0, 0, 3};
    // List 2 belongs to database type 3, so the loaded entry 1 is listed under the name
    // "SE/Coin.ogg" set above. The music file has no entry and is listed by its path, the key of
    // the map.
    TheSoundManager.soundsById[2][1] = 9;
    Game_SoundManager::musicFileSounds["Data/BGM/Song.ogg"] = 8;

    // A main script that called five common events, each from the previous one.
    Game_Interpreter* level = TheSystemState.mainInterpreter.get();
    level->list = std::make_shared<Game_CommandList>();
    level->mapEventId = 3;
    level->line = 10;
    for (int k = 1; k <= 5; ++k) {
        // Each level gets exactly one child, so the vector never grows again and the pointer to
        // the child stays valid.
        level->children.emplace_back();
        level = &level->children.back();
        level->commonEventId = k;
        level->line = 10 + k;
    }

    DrawDebugDataOverlay();

    const unsigned white = Rgb(255, 255, 255), red = Rgb(255, 120, 120);
    // Listed in drawing order, because the loop below compares by index; the last value of each
    // row is not compared.
    const std::vector<DrawnText> expected = {
        {0, 0, "[デバッグデータ]　　[ピクチャ 25(画像数1)] ｽﾌﾟﾗｲﾄ数 42 / [音声数 1]", white, 0},
        // No parallel common event: the next heading follows 15 pixels lower.
        {0, 22, "[実行中並列コモン]", red, 0},
        {0, 37, "[実行中イベント]", red, 0},
        // Each level with a caller below it shows its line less one.
        {120, 37, "<Ev3 9行> -> < ｺﾓﾝ1 10行> -> < ｺﾓﾝ2 11行> -> < ｺﾓﾝ3 12行> -> ", white, 0},
        {10, 49, "< ｺﾓﾝ4 13行> -> < ｺﾓﾝ5 15行>", white, 0},
        {0, 71, "[読込ピクチャ]", red, 0},
        {0, 83, "Pic/A.png", white, 0},
        {0, 107, "[読込サウンド]", red, 0},
        {0, 119, "SE/Coin.ogg", white, 0},
        {0, 131, "Data/BGM/Song.ogg", white, 0},
        {320, 62, "[読込スプライト]", red, 0},
        {320, 76, "MapChip/a.png", white, 0},
        {320, 88, "CharaChip/b.png", white, 0},
    };
    const auto& texts = Recorder::Get().texts;
    // The 13 texts above and one for each of the 25 picture ids. The test stops here on a wrong
    // count, so the loop cannot read past the end.
    ASSERT_EQ(texts.size(), expected.size() + 25);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(texts[i].text, expected[i].text) << i;
        EXPECT_EQ(texts[i].x, expected[i].x) << i;
        EXPECT_EQ(texts[i].y, expected[i].y) << i;
        EXPECT_EQ(texts[i].colour, expected[i].colour) << i;
    }
    // 25 pictures: rows of 11, 10 and 4 ids.
    struct Id {
        const char* text;
        int x, y;
    };
    // The first and last id of each row, with 60 pixels for each id: 110 is the eleventh, at 600;
    // 120 is the tenth of its row, at 540; 124 is the fourth, at 180.
    for (const Id& id : {Id{"100,", 0, 322}, Id{"110,", 600, 322}, Id{"111,", 0, 334},
                         Id{"120,", 540, 334}, Id{"121,", 0, 346}, Id{"124,", 180, 346}}) {
        const DrawnText* t = Find(id.text);
        ASSERT_NE(t, nullptr) << id.text;
        EXPECT_EQ(t->x, id.x) << id.text;
        EXPECT_EQ(t->y, id.y) << id.text;
    }
}

TEST_F(DebugDataOverlayTest, RunningParallelCommonEventsShowTheirLineAndWrapAtTheRightEdge) {
    ScreenWidth = 320;
    for (int k = 0; k < 5; ++k) {
        TheMapState.runners.emplace_back(k);
        TheMapState.runners.back().interpreters.emplace_back();
        TheMapState.runners.back().interpreters.back().line = 7;
    }
    // A runner without an interpreter takes no place.
    TheMapState.runners.emplace_back(9);
    DrawDebugDataOverlay();
    // At 320 pixels the line breaks once x passes 270: three entries after the heading.
    struct Entry {
        const char* text;
        int x, y;
    };
    // Entries are 60 pixels apart: 0, 1 and 2 stand at 120, 180 and 240. The next x would be 300,
    // which is past 270, so entry 3 starts a new line at 0, 12 pixels lower.
    for (const Entry& e : {Entry{"0(7),", 120, 22}, Entry{"2(7),", 240, 22}, Entry{"3(7),", 0, 34},
                           Entry{"4(7),", 60, 34}}) {
        const DrawnText* t = Find(e.text);
        ASSERT_NE(t, nullptr) << e.text;
        EXPECT_EQ(t->x, e.x) << e.text;
        EXPECT_EQ(t->y, e.y) << e.text;
    }
    EXPECT_EQ(Find("9(0),"), nullptr);
    // The heading follows 15 pixels below the last line used, here the wrapped one at 34; in the
    // test above it was 22 + 15 = 37.
    EXPECT_EQ(Find("[実行中イベント]")->y, 34 + 15);
}

}  // namespace
