/*
 * Checks that saves encoded by the runtime come back whole through the gamedata decoder, that a
 * cut-off save is refused, and that a save converts to older and newer forms. The fixture builds a
 * small game folder in the temporary directory and loads its databases into the runtime's globals.
 * Each test then fills a Game_SaveData, encodes it, writes it under the game's Save folder and
 * compares the decoded JSON with what was put in. The encoder and the fixture share those globals,
 * so a test must set the title and databases before it encodes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/save/Game_SaveManager.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataSave.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

class SaveDecodeTest : public ::testing::Test {
  protected:
    // The process id keeps test processes that run at once apart. Tests within one process use the
    // same folder and rely on TearDown to remove it.
    std::filesystem::path game =
        std::filesystem::temp_directory_path() / ("velk_savedecode_" + std::to_string(::getpid()));

    void SetUp() override {
        std::filesystem::create_directories(game / "BasicData");
        std::filesystem::create_directories(game / "Save");
        const char* bases[] = {"CDataBase", "DataBase", "SysDataBase"};
        // Runs parallel to bases: the kind at an index belongs to the file name at that index. The
        // last sample argument is 20, 21 and 22, so the three databases are not made from the same
        // values.
        const std::int32_t kinds[] = {kVariableDatabase, 0, kSystemDatabase};
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(
                gamedata::SaveDatabaseFiles((game / "BasicData" / bases[i]).string(),
                                            gamedata::MakeSampleDatabase(kinds[i], 4, 20 + i), {}));
        // Must follow the loop, since it reads the files just written there.
        LoadDatabases(game.string() + "/", false);
        // No "Game.dat" is written here, so the title the first test finds in its save comes from
        // this value in memory.
        TheBasicData.settingTexts[0] = "Decoded";
    }
    // Puts fresh values in the globals that loading and decoding fill, so the next test does not
    // start with this game's title, character set or databases.
    void TearDown() override {
        TheBasicData = Game_BasicData();
        GameCharSetIndex = 1;
        TheVariableDatabase = Game_Database();
        TheUserDatabase = Game_Database();
        TheSystemDatabase = Game_Database();
        VariableDatabaseProjectSource = {};
        DatabaseBaseline.clear();
        std::filesystem::remove_all(game);
    }

    // The game's "Game.dat": its title and character set.
    void WriteGameData(const std::string& title, std::uint8_t charSet) {
        Game_BasicData basic;
        basic.settingTexts[0] = title;
        basic.settingBytes[17] = charSet;
        ASSERT_TRUE(gamedata::SaveBytes((game / "BasicData/Game.dat").string(),
                                        gamedata::WriteBasicData(basic, {})));
        // The title in memory must match the one in the file, because the next save is encoded
        // from memory and then decoded against the game on disk.
        TheBasicData.settingTexts[0] = title;
    }

    std::string WriteSave(std::vector<std::uint8_t> bytes, const char* name = "SaveData01.sav") {
        const std::string path = (game / "Save" / name).string();
        // Truncating lets a test write the same name again: the conversion test reuses
        // "SaveData02.sav" for each form, and no bytes of a longer earlier file may remain.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

TEST_F(SaveDecodeTest, ASaveDecodesThroughThePlayersReaders) {
    auto data = std::make_unique<Game_SaveData>();
    data->variableDatabase = TheVariableDatabase;
    data->mapState.mapId = 4;
    data->playerPart.player.x = 21;
    data->variables.strings = {"hello"};
    data->pictures.pictures.push_back(std::make_unique<Game_Picture>());
    // The id 12 differs from the list position 0, so the checks below can tell the two apart.
    data->pictures.At(0).id = 12;
    data->pictures.At(0).fileName = "pic/a.png";
    data->pictures.At(0).x = 30;
    const std::string path = WriteSave(EncodeSaveFile(*data, {5, 6, 7}));
    // The save lies in the game's Save folder, so the guess must climb two levels from the file
    // and end without a closing slash.
    EXPECT_EQ(gamedata::GuessGameFolder(path), game.string());
    const gamedata::Json doc = gamedata::DecodeSave(path, gamedata::GuessGameFolder(path));
    EXPECT_EQ(doc["title"], "Decoded");
    EXPECT_EQ(doc["format"], 140);
    EXPECT_EQ(doc["seeds"], gamedata::Json::array({5, 6, 7}));
    EXPECT_EQ(doc["map"]["id"], 4);
    EXPECT_EQ(doc["player"]["player"]["x"], 21);
    EXPECT_EQ(doc["variables"]["strings"][0], "hello");
    // The test sets up no followers, yet five entries must be written.
    EXPECT_EQ(doc["player"]["followers"].size(), 5u);
    ASSERT_EQ(doc["pictures"].size(), 1u);
    EXPECT_EQ(doc["pictures"][0]["id"], 12);
    EXPECT_EQ(doc["pictures"][0]["source"], "pic/a.png");
    EXPECT_EQ(doc["pictures"][0]["x"], 30.0);
    EXPECT_EQ(doc["variableDatabase"], gamedata::ToJson(data->variableDatabase));
}

TEST_F(SaveDecodeTest, ADamagedSaveIsRefusedAndLeftAsItIs) {
    auto data = std::make_unique<Game_SaveData>();
    data->variableDatabase = TheVariableDatabase;
    auto bytes = EncodeSaveFile(*data, {5, 6, 7});
    // Drops the last 30 bytes, so the file starts as a real save but ends early.
    bytes.resize(bytes.size() - 30);
    const std::string path = WriteSave(bytes);
    EXPECT_THROW(gamedata::DecodeSave(path, game.string()), std::runtime_error);
    std::ifstream in(path, std::ios::binary);
    // Decoding must only read: the file keeps its exact bytes and no ".broken" file appears beside
    // it.
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_FALSE(std::filesystem::exists(path + ".broken"));
    // Without the game's databases the save cannot be read either.
    EXPECT_THROW(gamedata::DecodeSave(path, (game / "nowhere").string()), std::runtime_error);
}

// velk-gamedata saveform: a save of the game, turned into each form the player reads, decodes
// as the same save, its Japanese or accented texts whole in the game's code page.
TEST_F(SaveDecodeTest, ASaveTurnsIntoEveryFormThePlayerReads) {
    struct Case {
        std::uint8_t charSet;
        const char* title;
        const char* graphic;
    };
    for (const Case& c : {Case{1, "テストゲーム", "キャラ.png"}, Case{5, "Café", "Héroe.png"}}) {
        SCOPED_TRACE(c.title);
        WriteGameData(c.title, c.charSet);
        auto data = std::make_unique<Game_SaveData>();
        data->variableDatabase = TheVariableDatabase;
        // Puts the non-ASCII text into every string of the database, so the comparison of the
        // whole database below also covers its texts in each encoding.
        for (auto& type : data->variableDatabase.types)
            for (auto& entry : type.entries)
                for (std::string& text : entry.strings) text = c.graphic;
        data->playerPart.player.graphicName = c.graphic;
        data->mapState.imageNames[3] = c.graphic;
        data->variables.strings = {c.title};
        const std::string path = WriteSave(EncodeSaveFile(*data, {5, 6, 7}));
        // Decoded once from the unconverted save, as the reference for each converted one.
        const gamedata::Json original = gamedata::DecodeSave(path, game.string());
        // Five formats in two encodings give ten conversions for each of the two games.
        for (std::int16_t format : {SaveForm::kOldest, std::int16_t{110}, std::int16_t{124},
                                    std::int16_t{137}, SaveForm::kNewest}) {
            for (bool utf8 : {true, false}) {
                SCOPED_TRACE(std::to_string(format) + (utf8 ? " UTF-8" : " code page"));
                SaveForm form;
                form.format = format;
                form.utf8 = utf8;
                // The result goes under a second name, so the source at path stays unchanged for
                // the next round.
                const std::string converted = WriteSave(
                    gamedata::ConvertSave(path, game.string(), form, {0, 0, 0}), "SaveData02.sav");
                gamedata::Json doc = gamedata::DecodeSave(converted, game.string());
                EXPECT_EQ(doc["format"], format);
                EXPECT_EQ(doc["utf8"], utf8);
                EXPECT_EQ(doc["title"], c.title);
                EXPECT_EQ(doc["player"]["player"]["graphic"], c.graphic);
                EXPECT_EQ(doc["map"]["images"][3], c.graphic);
                EXPECT_EQ(doc["variables"]["strings"][0], c.title);
                EXPECT_EQ(doc["variableDatabase"], original["variableDatabase"]);
                if (format == SaveForm::kNewest) {
                    // The newest form holds it all: only the header differs.
                    for (const char* header : {"utf8", "seeds", "check"}) {
                        // The conversion was given seeds 0, 0, 0 while the source has 5, 6, 7, so
                        // these header fields are taken from the original before the whole
                        // documents are compared.
                        doc[header] = original[header];
                    }
                    EXPECT_EQ(doc, original);
                }
            }
        }
    }
    // A game whose code page lacks a character of the save keeps the save in UTF-8.
    GameCharSetIndex = 1;
    // Code page 1252 holds the é of the title but not the katakana of the graphic name set below,
    // so only the graphic name can make the conversion fail.
    WriteGameData("Café", 5);
    auto data = std::make_unique<Game_SaveData>();
    data->variableDatabase = TheVariableDatabase;
    data->playerPart.player.graphicName = "キャラ.png";
    const std::string path = WriteSave(EncodeSaveFile(*data, {5, 6, 7}));
    SaveForm codePage;
    codePage.utf8 = false;
    try {
        gamedata::ConvertSave(path, game.string(), codePage, {0, 0, 0});
        // Reached only if ConvertSave returns without throwing; the message checked below must
        // name the code page that lacks the character.
        ADD_FAILURE() << "a text the code page cannot hold was converted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("ENU_USA.1252"), std::string::npos) << e.what();
    }
}

}  // namespace
