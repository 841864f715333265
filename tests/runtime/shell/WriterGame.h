// A small game made by our writers, for the tests that run the Game executable or the replay
// runner: a 20 x 15 map of chip 0 where the player starts at (1, 1), and one common event that
// runs by itself with the given commands: automatic while normal variable 0 is 0 (0x21), or as
// the start byte says.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/data/BasicData.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/MapData.h"
#include "runtime/data/TileSet.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace shell_test {

// A command of the small game's script at `indent`, its texts in the form the writer stores.
inline Game_EventCommand At(std::uint8_t indent, std::vector<std::int32_t> arguments,
                            std::vector<std::string> texts = {}) {
    Game_EventCommand c;
    c.arguments = std::move(arguments);
    c.indent = indent;
    for (const std::string& text : texts) c.strings.push_back(RecordText(text));
    return c;
}
// target := value (a literal or a variable id).
inline Game_EventCommand Set(std::int32_t target, std::int32_t value, std::uint8_t indent = 0) {
    return At(indent, {121, target, value, 0, 0});
}

// The small game's map: "Start", 20 x 15 chips of tileset `tileSet`, empty layers, `events` on it.
inline Game_MapData StartMap(std::vector<Game_EventData> events = {}, std::int32_t tileSet = 0) {
    Game_MapData map;
    map.header.name = "Start";
    map.header.tileSetNumber = tileSet;
    map.header.width = 20;
    map.header.height = 15;
    map.ResetLayers();
    for (Game_EventData& event : events) map.events.push_back(std::move(event));
    map.header.eventCount = static_cast<std::int32_t>(map.events.size());
    return map;
}

// A map event `id` standing at (x, y) with `pages`.
inline Game_EventData EventAt(std::int32_t id, std::int32_t x, std::int32_t y,
                              std::vector<Game_EventPage> pages) {
    Game_EventData event;
    event.id = id;
    event.x = x;
    event.y = y;
    event.pageCount = static_cast<std::int32_t>(pages.size());
    event.pages.assign(pages.begin(), pages.end());
    return event;
}

// Writes the data folder `data` (its "BasicData" folder and its map). `characterSet` and
// `uiLanguage` are the settings of "Game.dat" that choose the language of the player's own texts;
// `bgm`, when given, is the file of the first entry of the music list.
inline void WriteSmallGame(const std::filesystem::path& data,
                           std::vector<Game_EventCommand> automaticCommands,
                           std::uint8_t startByte = 0x21, std::uint8_t characterSet = 1,
                           std::uint8_t uiLanguage = 0, const std::string& bgm = {}) {
    const std::string basic = (data / "BasicData").string() + "/";
    std::filesystem::create_directories(basic);
    gamedata::DataFileOptions options;
    Game_BasicData basicData;
    basicData.settingBytes[3] = 0;  // no MIDI
    basicData.settingTexts[0] = "Test";
    basicData.settingBytes[17] = characterSet;
    basicData.settingBytes[20] = uiLanguage;
    ASSERT_TRUE(
        gamedata::SaveBytes(basic + "Game.dat", gamedata::WriteBasicData(basicData, options)));
    Game_TileSetList tileSets;
    tileSets.tileSets = {gamedata::MakeSampleTileSet(8, 1)};
    // Every chip passable, so that the player can walk.
    for (auto& flags : tileSets.tileSets[0].chipFlags) flags = 0;
    ASSERT_TRUE(gamedata::SaveBytes(basic + "TileSetData.dat",
                                    gamedata::WriteTileSetData(tileSets, 4, options)));
    Game_CommonEventList commons;
    commons.events.resize(1);
    commons.events[0].startByte = startByte;
    automaticCommands.emplace_back();
    commons.events[0].commands.List() = std::move(automaticCommands);
    ASSERT_TRUE(gamedata::SaveBytes(basic + "CommonEvent.dat",
                                    gamedata::WriteCommonEventFile(commons, {}, options)));
    ASSERT_TRUE(gamedata::SaveDatabaseFiles(
        basic + "DataBase", gamedata::MakeSampleDatabase(kUserDatabase, 3, 4), options));
    ASSERT_TRUE(gamedata::SaveDatabaseFiles(
        basic + "CDataBase", gamedata::MakeSampleDatabase(kVariableDatabase, 3, 5), options));
    // The start position (type 7) names map 0, whose settings (type 0) name its file.
    Game_Database system = gamedata::MakeSampleDatabase(kSystemDatabase, 12, 3);
    Game_DatabaseType maps;
    maps.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                       kNumberFieldBase + 2, kNumberFieldBase + 3};
    Game_DatabaseEntry mapEntry;
    mapEntry.strings = {"Map000.mps"};
    mapEntry.numbers = {-2, -2, 0, -1};
    maps.entries = {mapEntry};
    system.types[0] = maps;
    Game_DatabaseType start;
    start.fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1, kNumberFieldBase + 2};
    start.entries = {Game_DatabaseEntry{{0, 1, 1}, {}}};
    system.types[7] = start;
    if (!bgm.empty()) {
        // File, volume, tempo and loop.
        Game_DatabaseType music;
        music.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                            kNumberFieldBase + 2};
        music.entries = {Game_DatabaseEntry{{100, 100, 0}, {bgm}}};
        system.types[1] = music;
    }
    ASSERT_TRUE(gamedata::SaveDatabaseFiles(basic + "SysDataBase", system, options));
    ASSERT_TRUE(gamedata::SaveBytes((data / "Map000.mps").string(),
                                    gamedata::WriteMapFile(StartMap(), {})));
}

// A tenth of a second of silence as a 16-bit mono WAVE file at 8,000 samples a second.
inline std::vector<std::uint8_t> SilentWave() {
    const std::uint32_t dataBytes = 1600;
    std::vector<std::uint8_t> bytes;
    auto text = [&](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    text("RIFF");
    u32(36 + dataBytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    text("data");
    u32(dataBytes);
    bytes.resize(bytes.size() + dataBytes, 0);
    return bytes;
}

}  // namespace shell_test
