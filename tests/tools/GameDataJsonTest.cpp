#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "runtime/data/DataFileIo.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "tools/gamedata/GameDataJson.h"
#include "tools/gamedata/GameDataSamples.h"

using gamedata::Json;

namespace {

Json Example(const std::string& name) {
    std::ifstream in(std::string(VELK_SOURCE_DIR) + "/tools/gamedata/examples/" + name);
    return Json::parse(in);
}

}  // namespace

// Every example decodes through the runtime's readers to a document that encodes to the same
// bytes again.
TEST(GameDataJsonTest, ExamplesRoundTripThroughTheReaders) {
    for (const char* name : {"Game.json", "Map001.json", "TileSetData.json", "ArchiveKey.json"}) {
        const auto bytes = gamedata::EncodeDocument(Example(name));
        const Json decoded = gamedata::DecodeFile(bytes, Example(name).at("kind"));
        EXPECT_EQ(gamedata::EncodeDocument(decoded), bytes) << name;
    }
}

TEST(GameDataJsonTest, RecordsSurviveJson) {
    const Game_MapData map = gamedata::MakeSampleMap(7, 4, 9, 3);
    Game_MapData back;
    gamedata::FromJson(gamedata::ToJson(map), back);
    EXPECT_EQ(back, map);
    Game_TileSetList list;
    list.tileSets = {gamedata::MakeSampleTileSet(10, 1)};
    Game_TileSetList listBack;
    gamedata::FromJson(gamedata::ToJson(list), listBack);
    EXPECT_EQ(listBack, list);
}

TEST(GameDataJsonTest, DamagedFilesAreRefusedWithoutTouchingAnything) {
    auto bytes = gamedata::EncodeDocument(Example("Map001.json"));
    bytes[40] ^= 0x10;
    EXPECT_THROW(gamedata::DecodeFile(bytes, "map"), std::runtime_error);
    bytes.resize(30);
    EXPECT_THROW(gamedata::DecodeFile(bytes, "map"), std::runtime_error);
    Json bad = Example("Map001.json");
    bad["form"] = "protected";
    EXPECT_THROW(gamedata::EncodeDocument(bad), std::exception);
    EXPECT_EQ(gamedata::GuessKind("x/BasicData/Game.dat", {}), "basic");
    EXPECT_EQ(gamedata::GuessKind("TileSetData.dat", {}), "tileset");
}

// Every header form of every kind keeps its seeds through decoding and encodes to the same bytes;
// the plain "Game.dat" header has no byte for its second seed, so that seed must be 0.
TEST(GameDataJsonTest, HeaderFormsAndSeedsRoundTrip) {
    struct Case {
        const char* example;
        const char* form;
        std::vector<int> seeds;
    };
    const Case cases[] = {
        {"Game.json", "plain", {0, 0, 0}},
        {"Game.json", "plain", {5, 0, 9}},
        {"Game.json", "protected", {5, 6, 7}},
        {"Game.json", "scrambled", {5, 6, 7}},
        {"TileSetData.json", "plain", {5, 6, 7}},
        {"TileSetData.json", "protected", {5, 6, 7}},
        {"TileSetData.json", "scrambled", {0, 0, 9}},
        {"Map001.json", "plain", {5, 6, 7}},
        {"Map001.json", "scrambled", {5, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.example) + " " + c.form);
        Json doc = Example(c.example);
        doc["form"] = c.form;
        doc["seeds"] = c.seeds;
        const auto bytes = gamedata::EncodeDocument(doc);
        const Json decoded = gamedata::DecodeFile(bytes, doc.at("kind"));
        EXPECT_EQ(decoded.at("form"), c.form);
        EXPECT_EQ(decoded.at("seeds"), Json(c.seeds));
        EXPECT_EQ(
            decoded.at("data"),
            gamedata::DecodeFile(gamedata::EncodeDocument(decoded), doc.at("kind")).at("data"));
        EXPECT_EQ(gamedata::EncodeDocument(decoded), bytes);
    }
    Json noPlace = Example("Game.json");
    noPlace["form"] = "plain";
    noPlace["seeds"] = {0, 1, 0};
    EXPECT_THROW(gamedata::EncodeDocument(noPlace), std::invalid_argument);
}

// Text that is not UTF-8 (a move text is stored as it is; a UTF-8 file may hold any bytes) is
// printed as its bytes and encoded back to them.
TEST(GameDataJsonTest, TextsThatAreNotUtf8DecodeLosslessly) {
    Game_MapData map = gamedata::MakeSampleMap(2, 2, 1, 5);
    Game_MoveCommand move;
    move.code = 1;
    move.text = "\x82\xA0";  // code page 932
    map.events[0].pages[0].movement.commands = {move};
    gamedata::MapFileOptions codePage;
    codePage.utf8 = false;
    Game_MapData utf8Map = gamedata::MakeSampleMap(2, 2, 1, 6);
    utf8Map.events[0].name = "a\xFF";
    for (const auto& bytes :
         {gamedata::WriteMapFile(map, codePage), gamedata::WriteMapFile(utf8Map, {})}) {
        const Json decoded = gamedata::DecodeFile(bytes, "map");
        std::string printed;
        ASSERT_NO_THROW(printed = decoded.dump(2));
        EXPECT_NE(printed.find("\"textBytes\""), std::string::npos);
        EXPECT_EQ(gamedata::EncodeDocument(Json::parse(printed)), bytes);
    }
}

// What the format cannot hold is refused with a message naming the field, never written.
TEST(GameDataJsonTest, EncodeRefusesWhatTheFormatCannotHold) {
    const Json base = Example("Map001.json");
    auto page = [](Json& doc) -> Json& { return doc["data"]["events"][0]["pages"][0]; };
    struct Case {
        const char* field;
        std::function<void(Json&)> change;
    };
    const Case cases[] = {
        {"command arguments",
         [&](Json& d) { page(d)["commands"][0]["arguments"] = std::vector<int>(128, 1); }},
        {"command strings",
         [&](Json& d) { page(d)["commands"][0]["strings"] = std::vector<std::string>(128, "s"); }},
        {"move command text",
         [&](Json& d) { page(d)["movement"]["commands"][0]["text"] = std::string(255, 'm'); }},
        {"move command arguments",
         [&](Json& d) { page(d)["movement"]["commands"][0]["arguments"] = std::vector<int>(256); }},
        {"map name", [](Json& d) { d["data"]["name"] = std::string(512, 'n'); }},
        {"event name", [](Json& d) { d["data"]["events"][0]["name"] = std::string(600, 'n'); }},
        {"layers", [](Json& d) { d["data"]["layers"][0][0] = -1; }},
        {"tileSet", [](Json& d) { d["data"]["tileSet"] = 1e300; }},
        {"width", [](Json& d) { d["data"]["width"] = 2.5; }},
        {"direction", [&](Json& d) { page(d)["direction"] = 300; }},
        {"variableIds", [&](Json& d) { page(d)["condition"]["variableIds"][0] = 1LL << 40; }},
        {"seeds",
         [](Json& d) {
             d["seeds"] = {-1, 0, 0};
         }},
    };
    ASSERT_NO_THROW(gamedata::EncodeDocument(base));
    for (const Case& c : cases) {
        Json doc = base;
        c.change(doc);
        try {
            gamedata::EncodeDocument(doc);
            ADD_FAILURE() << c.field << " was written";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos)
                << c.field << ": " << e.what();
        }
    }
}

// A map that stores no layers is described without them, however large it says it is.
TEST(GameDataJsonTest, MapsWithoutStoredLayersDecodeWithoutThem) {
    Game_MapData map = gamedata::MakeSampleMap(300, 200, 1, 3);
    gamedata::MapFileOptions options;
    options.storeLayers = false;
    const auto bytes = gamedata::WriteMapFile(map, options);
    const Json decoded = gamedata::DecodeFile(bytes, "map");
    EXPECT_EQ(decoded.at("storeLayers"), false);
    EXPECT_FALSE(decoded.at("data").contains("layers"));
    EXPECT_EQ(gamedata::EncodeDocument(decoded), bytes);
}

// A tileset record whose separator is not 0xFF is read on, as the player reads it: the message
// the player shows comes back as a warning naming the file, and the file encodes back to the same
// bytes. A wrong closing byte still refuses the file, with the player's message.
TEST(GameDataJsonTest, ATilesetSeparatorThatIsNot0xFFIsAWarning) {
    Json document = Example("TileSetData.json");
    document["stored"]["separators"] = Json::array({Json::array({0, 0x12})});
    const auto bytes = gamedata::EncodeDocument(document);
    std::vector<std::string> warnings;
    const Json decoded = gamedata::DecodeFile(bytes, "tileset", "Tiles.dat", &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Tiles.dat: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find(TranslateMessageUtf8(
                  u"タイルセットのロードに失敗しました、ファイル破損の可能性があります")),
              std::string::npos)
        << warnings[0];
    EXPECT_EQ(decoded.at("data"),
              gamedata::DecodeFile(gamedata::EncodeDocument(Example("TileSetData.json")), "tileset")
                  .at("data"));
    EXPECT_EQ(gamedata::EncodeDocument(decoded), bytes);

    document["closingByte"] = 0xD2;
    try {
        gamedata::DecodeFile(gamedata::EncodeDocument(document), "tileset", "Tiles.dat");
        ADD_FAILURE() << "a wrong closing byte was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(
                      TranslateMessageUtf8(u"タイルセットデータの読み込みに失敗しました")),
                  std::string::npos)
            << e.what();
    }
}

// The loaded view shows what the player holds after reading: "Game.dat" settings with the
// defaults of what the file does not reach and the reader's corrections, and a map's cells.
TEST(GameDataJsonTest, TheLoadedViewShowsWhatThePlayerHolds) {
    Json game = Example("Game.json");
    auto& bytesList = game["data"]["settingBytes"];
    bytesList = Json(std::vector<int>(bytesList.begin(), bytesList.begin() + 20));
    bytesList[0] = 16;
    bytesList[17] = 5;
    game["data"]["settingNumbers"][3] = 0;
    const Json loaded =
        gamedata::DecodeLoaded(gamedata::EncodeDocument(game), "basic").at("loaded");
    // The screen follows the tile size (byte 21 keeps its default 0), a move step is at least 1,
    // character set 5 forces English, and bytes the file does not reach keep their defaults.
    EXPECT_EQ(loaded.at("tileSize"), 16);
    EXPECT_EQ(loaded.at("screenWidth"), 320);
    EXPECT_EQ(loaded.at("screenHeight"), 240);
    EXPECT_EQ(loaded.at("settingNumbers")[3], 1);
    EXPECT_EQ(loaded.at("characterSetIndex"), 5);
    EXPECT_EQ(loaded.at("uiLanguage"), "English");
    ASSERT_EQ(loaded.at("settingBytes").size(), 35u);
    EXPECT_EQ(loaded.at("settingBytes")[32], 1);
    EXPECT_EQ(loaded.at("title"), game["data"]["settingTexts"][0]);

    // A map that stores no layers holds every cell empty; events come sorted by id.
    Game_MapData map = gamedata::MakeSampleMap(3, 2, 3, 5);
    map.events[0].id = 9;
    map.events[1].id = 2;
    map.events[2].id = 5;
    gamedata::MapFileOptions options;
    options.storeLayers = false;
    const Json cells =
        gamedata::DecodeLoaded(gamedata::WriteMapFile(map, options), "map").at("loaded");
    EXPECT_EQ(cells.at("cells"),
              Json(std::vector<std::vector<std::vector<int>>>(
                  3, std::vector<std::vector<int>>(2, std::vector<int>(3, 100000)))));
    ASSERT_EQ(cells.at("events").size(), 3u);
    EXPECT_EQ(cells.at("events")[0].at("id"), 2);
    EXPECT_EQ(cells.at("events")[2].at("id"), 9);
    // Stored cells come as rows: layer, then y, then x.
    map.events.clear();
    map.layers[1][2 * 2 + 1] = 77;  // x 2, y 1
    const Json stored = gamedata::DecodeLoaded(gamedata::WriteMapFile(map, {}), "map").at("loaded");
    EXPECT_EQ(stored.at("cells")[1][1][2], 77);
    EXPECT_THROW(gamedata::DecodeLoaded({}, "tileset"), std::runtime_error);
}
