// Data files built byte by byte from their documented layouts, not by our own writers: the
// round-trip tests elsewhere would pass with a writer and a reader that agree on a wrong layout.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DataTestSupport.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/MapData.h"
#include "runtime/data/TileSet.h"

namespace {

// Builds a file by appending. Each method returns the object, so a chain of calls reads from left
// to right in file order.
struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // Writes the low byte first whatever the host's byte order: 900 becomes 84 03 00 00 and -7
    // becomes F9 FF FF FF.
    Bytes& i32(std::int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // int32 length counting the terminating zero, then the text and the zero.
    Bytes& str(const std::string& text) {
        // "hi" is stored as length 3, two letters and a zero. An empty text is length 1 and the
        // zero alone, so no text written here has length 0.
        i32(static_cast<std::int32_t>(text.size() + 1));
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        return *this;
    }
    // Adds no length and no zero, for header letters and for texts whose length is written in
    // another form.
    Bytes& raw(const std::string& text) {
        b.insert(b.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& add(const Bytes& other) {
        b.insert(b.end(), other.b.begin(), other.b.end());
        return *this;
    }
};

// Binary mode matters: in text mode Windows would write each byte 0x0A as two bytes and shift all
// that follows.
void Save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// One command record: arguments, indent, strings, and an optional move route.
Bytes Command(std::vector<std::int32_t> args, std::uint8_t indent, std::vector<std::string> strings,
              const Bytes* route = nullptr) {
    // The two counts are single bytes, so a command can hold at most 255 arguments and 255
    // strings. The command's code is argument 0. The shortest command used here, one argument and
    // nothing else, takes 1 + 4 + 1 + 1 + 1 = 8 bytes.
    Bytes c;
    c.u8(static_cast<std::uint8_t>(args.size()));
    for (auto a : args) c.i32(a);
    c.u8(indent);
    c.u8(static_cast<std::uint8_t>(strings.size()));
    for (const auto& s : strings) c.str(s);
    // The flag is written even without a route, as the reader needs it to know whether route bytes
    // follow.
    c.u8(route ? 1 : 0);
    if (route) c.add(*route);
    return c;
}

// A move route: settings 1, 2, 3, 0, options, route options; one command with two arguments and a
// text.
Bytes Route() {
    Bytes r;
    // The first four values differ from each other, so a reader that takes setting 0 first instead
    // of last fails the test.
    r.u8(11).u8(4).u8(13).u8(10).u8(0x25).u8(5);
    r.i32(1);
    // Code 42, a one-byte argument count, two int32 arguments, then the text. Its length is a
    // single byte that counts the zero, 4 for "abc", not the int32 that str writes.
    r.u8(42).u8(2).i32(-7).i32(900).u8(4).raw("abc").u8(0);
    return r;
}

// One event page. The bytes marked as skipped have values of their own, so a reader that takes one
// of them for a field gets a visibly wrong result.
Bytes Page(std::int32_t tile, const std::string& file) {
    Bytes p;
    p.u8(0xAA);  // skipped
    p.i32(tile).str(file).u8(8).u8(2).u8(200).u8(1);
    // Conditions: trigger 2, four condition bytes, four ids, four values.
    p.u8(2).u8(0x21).u8(0x31).u8(32).u8(32);
    p.i32(1100003).i32(2000005).i32(0).i32(0);
    p.i32(5).i32(1000000).i32(0).i32(0);
    p.add(Route());
    // Kept in a local because Command takes the route by pointer.
    const Bytes route = Route();
    p.i32(3);
    p.add(Command({101, 77}, 0, {"hello"}));
    p.add(Command({201, -1}, 1, {}, &route));
    p.add(Command({0}, 0, {}));  // the last code is read as -1
    // The contact bytes come after the commands, with an int32 count. They are right only if the
    // reader consumed each command, and the route inside the second one, to the exact byte.
    p.i32(4).u8(9).u8(8).u8(7).u8(6);
    p.u8(0xBB);  // skipped
    return p;
}

// One map event: five skipped bytes, id, name, x 3, y 4 and the page count, then two counted extra
// bytes, the pages and a closing byte. The first page has tile -1 and later ones 17, so the two
// can be told apart.
Bytes Event(std::int32_t id, const std::string& name, int pages) {
    Bytes e;
    e.u8(0x6F).i32(12345);  // skipped
    e.i32(id).str(name).i32(3).i32(4).i32(pages);
    e.i32(2).u8(0x11).u8(0x22);
    for (int i = 0; i < pages; ++i) e.add(Page(i == 0 ? -1 : 17, "chara" + std::to_string(i)));
    e.u8(0x70);  // skipped
    return e;
}

}  // namespace

TEST_F(DataFileTest, AMapFileBuiltByteByByteReadsAsItsLayoutSays) {
    Bytes f;
    // Header: seeds 0, check 0, "VELKM" at 10, 'U' at 16.
    for (int i = 0; i < 10; ++i) f.u8(0);
    f.raw("VELKM").u8(0).u8('U').u8(0).u8(0).u8(0);
    // 10 zeros, 5 letters, a zero, 'U' and 3 zeros make 20 bytes. The int32 and the format letter
    // that follow bring the header to 25, and the map's name starts there.
    ASSERT_EQ(f.b.size(), 20u);
    f.i32(0x7777).u8('f');
    f.str("Forest").i32(2).i32(2).i32(1).i32(3);
    // Layers: layer 0 first, x outer, y inner.
    for (int layer = 0; layer < 3; ++layer)
        for (int x = 0; x < 2; ++x) f.i32(layer * 100 + x);
    // The ids are out of order and 2 appears twice. The reader sorts by id and keeps file order
    // among equals, so the result is two-a, two-b, five.
    f.add(Event(5, "five", 2)).add(Event(2, "two-a", 1)).add(Event(2, "two-b", 1));
    f.u8(0x66);  // closing byte, not tested
    // Text behind the closing byte must neither be read nor make the file count as damaged.
    f.raw("trailing bytes are not read");
    Save(PathOf("m.mps"), f.b);

    Game_MapData map;
    ASSERT_TRUE(ReadMapFile(map, "m.mps", dir.string() + "/"));
    EXPECT_TRUE(DataRecorder::messageBoxes.empty());
    EXPECT_TRUE(DataRecorder::reports.empty());
    EXPECT_EQ(map.header.name, "Forest");
    EXPECT_EQ(map.header.tileSetNumber, 2);
    EXPECT_EQ(map.header.width, 2);
    EXPECT_EQ(map.header.height, 1);
    EXPECT_EQ(map.header.eventCount, 3);
    // A cell holds layer * 100 + x, so an index mixed up between layer and column shows at once:
    // Tile(2, 1, 0) is 2 * 100 + 1 = 201. The height is 1, so y is 0 throughout.
    EXPECT_EQ(map.Tile(0, 1, 0), 1);
    EXPECT_EQ(map.Tile(2, 0, 0), 200);
    EXPECT_EQ(map.Tile(2, 1, 0), 201);
    ASSERT_EQ(map.events.size(), 3u);
    EXPECT_EQ(map.events[0].name.view(), "two-a");
    EXPECT_EQ(map.events[1].name.view(), "two-b");
    // The event with two pages was first in the file and is last after sorting.
    const Game_EventData& e = map.events[2];
    EXPECT_EQ(e.id, 5);
    EXPECT_EQ(e.x, 3);
    EXPECT_EQ(e.y, 4);
    EXPECT_EQ(e.pageCount, 2);
    ASSERT_EQ(e.extraBytes.size(), 2u);
    EXPECT_EQ(e.extraBytes[1], 0x22);
    ASSERT_EQ(e.pages.size(), 2u);
    // Page 1 is checked, not page 0: its fields come out right only if page 0 was read to its
    // exact end.
    const Game_EventPage& p = e.pages[1];
    EXPECT_EQ(p.graphicTile, 17);
    EXPECT_EQ(p.graphicFile.view(), "chara1");
    EXPECT_EQ(p.direction, 8);
    EXPECT_EQ(p.pattern, 2);
    EXPECT_EQ(p.opacity, 200);
    EXPECT_EQ(p.blendMode, 1);
    EXPECT_EQ(p.condition.trigger, 2);
    EXPECT_EQ(p.condition.conditions[1], 0x31);
    EXPECT_EQ(p.condition.variableIds[1], 2000005);
    EXPECT_EQ(p.condition.values[1], 1000000);
    EXPECT_EQ(p.movement.setting1, 11);
    EXPECT_EQ(p.movement.setting2, 4);
    EXPECT_EQ(p.movement.setting3, 13);
    EXPECT_EQ(p.movement.setting0, 10);
    EXPECT_EQ(p.movement.options, 0x25);
    EXPECT_EQ(p.movement.routeOptions, 5);
    ASSERT_EQ(p.movement.commands.size(), 1u);
    const Game_MoveCommand& move = *p.movement.commands.begin();
    EXPECT_EQ(move.code, 42);
    EXPECT_EQ(move.arguments.size(), 2u);
    EXPECT_EQ(move.arguments[1], 900);
    EXPECT_EQ(move.text.view(), "abc");
    EXPECT_EQ(p.commandCount, 3);
    ASSERT_EQ(p.commands.size(), 3u);
    EXPECT_EQ(p.commands[0].arguments[1], 77);
    EXPECT_EQ(p.commands[0].strings[0].view(), "hello");
    EXPECT_EQ(p.commands[1].indent, 1);
    ASSERT_TRUE(p.commands[1].moveRoute.has_value());
    EXPECT_EQ(p.commands[1].moveRoute->setting2, 4);
    // The page's last command was written with code 0.
    EXPECT_EQ(p.commands[2].arguments[0], -1);
    ASSERT_EQ(p.contactBytes.size(), 4u);
    EXPECT_EQ(p.contactBytes[3], 6);
}

TEST_F(DataFileTest, ACommonEventFileBuiltByteByByteReadsAsItsLayoutSays) {
    Bytes f;
    // Plain header: 'V', 'E', 'L', 'K' at 1, 4, 5, 7, 'C' at 8, 'U' at 6; seeds 0.
    f.u8(0).u8('V').u8(0).u8(0).u8('E').u8('L').u8('U').u8('K').u8('C').u8(0);
    f.u8(0x90).i32(2);
    // Record 0: every section, ending with 0x92.
    f.u8(1).i32(99).u8(0x52).i32(1600005).i32(2000000).u8(7).u8(8).str("first");
    // Two commands, the last with code 0, which is read back as -1 just as on a map page.
    f.i32(2).add(Command({101, 1}, 0, {"hi"})).add(Command({0}, 0, {}));
    f.i32(2).u8(3).u8(4).str("byte text");
    f.u8(0x90);
    f.i32(2).str("arg0").str("arg1");
    f.i32(1).u8(9);
    f.i32(1).i32(2).str("x").str("y");
    f.i32(1).i32(1).i32(-4);
    f.i32(2).i32(10).i32(20);
    f.u8(0x90);
    f.i32(555);
    // Only the last of the 100 texts has content, so finding it at index 99 proves that all 99
    // empty ones were stepped over.
    for (int i = 0; i < 100; ++i) f.str(i == 99 ? "last" : "");
    f.u8(0x91).str("note one");
    f.u8(0x92).str("note two").i32(7);
    f.u8(0x92);
    // Record 1: ends after the byte list.
    f.u8(1).i32(0).u8(3).i32(0).i32(0).u8(0).u8(0).str("second");
    f.i32(1).add(Command({0}, 0, {}));
    // The empty byte list is written without the text that follows the list in record 0.
    f.i32(0);
    // 0x8E stands where record 0 has 0x90 and ends the record here. The fields of the later
    // sections keep their defaults, such as -1 for the return variable.
    f.u8(0x8E);
    f.u8(0x8F);
    Save(PathOf("CommonEvent.dat"), f.b);

    // The parser works on the global buffer, so the bytes go in first and are released afterwards;
    // otherwise a later test would find them there. Load gets a copy and f.b stays whole.
    TheDataFileBuffer.Load(std::vector<std::uint8_t>(f.b));
    Game_CommonEventList list;
    ASSERT_TRUE(ParseCommonEventFile(list, PathOf("CommonEvent.dat")));
    TheDataFileBuffer.Release();
    EXPECT_TRUE(DataRecorder::messageBoxes.empty());
    ASSERT_EQ(list.events.size(), 2u);
    const Game_CommonEvent& a = list.events[0];
    // The number is the record's position, not the 99 written near its start; record 1 likewise
    // has 0 there and is expected to be 1.
    EXPECT_EQ(a.number, 0);
    EXPECT_EQ(a.startByte, 0x52);
    EXPECT_EQ(a.conditionVariable, 1600005);
    EXPECT_EQ(a.conditionValue, 2000000);
    EXPECT_EQ(a.settingBytes[1], 8);
    EXPECT_EQ(a.name, "first");
    ASSERT_EQ(a.commands.List().size(), 2u);
    EXPECT_EQ(a.commands.List()[0].strings[0].view(), "hi");
    EXPECT_EQ(a.commands.List()[1].arguments[0], -1);
    EXPECT_EQ(a.byteList, (std::vector<std::uint8_t>{3, 4}));
    EXPECT_EQ(a.byteListText, "byte text");
    EXPECT_EQ(a.argumentTexts[1], "arg1");
    // The list has 11 entries although the file stores two texts.
    EXPECT_EQ(a.argumentTexts.size(), 11u);
    EXPECT_EQ(a.argumentBytes[0], 9);
    EXPECT_EQ(a.argumentTextLists[0], (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(a.argumentNumberLists[0], (std::vector<std::int32_t>{-4}));
    EXPECT_EQ(a.argumentNumbers[1], 20);
    EXPECT_EQ(a.extraNumber, 555);
    EXPECT_EQ(a.extraTexts[99], "last");
    EXPECT_EQ(a.noteText, "note one");
    EXPECT_EQ(a.noteText2, "note two");
    EXPECT_EQ(a.returnVariable, 7);
    const Game_CommonEvent& b = list.events[1];
    EXPECT_EQ(b.number, 1);
    EXPECT_EQ(b.name, "second");
    EXPECT_EQ(b.TriggerKind(), 3);
    EXPECT_EQ(b.returnVariable, -1);
}

TEST_F(DataFileTest, AGameDatBuiltByteByByteReadsAsItsLayoutSays) {
    Bytes f;
    // Plain header: 'V', 'E', 'L', 'K' at 1, 4, 5, 7, 'M' at 8, 'U' at 9.
    f.u8(0).u8('V').u8(0).u8(0).u8('E').u8('L').u8(0).u8('K').u8('M').u8('U');
    // 22 setting bytes: 16 first, 1 last and 40 + i between, so settingBytes[20] is 60. Index 22
    // is the first one the file does not reach.
    f.i32(22);
    for (int i = 0; i < 22; ++i)
        f.u8(static_cast<std::uint8_t>(i == 0 ? 16 : i == 21 ? 1 : 40 + i));
    f.i32(2).str("My Game").str("unused");
    // Remembers where the int32 for the version byte's position goes. It is written as 0 now and
    // filled in once the rest of the file is laid out.
    const std::size_t offsetAt = f.b.size();
    f.i32(0).i32(1234);
    f.i32(19);
    for (int i = 0; i < 19; ++i) {
        const std::int16_t v = static_cast<std::int16_t>(i == 16 ? 800 : i == 17 ? 50 : 300 + i);
        // 16-bit values, low byte first: 800 is 0x0320 and is stored as 20 03.
        f.u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8));
    }
    f.i32(0).i32(0);
    // For the texts used here this is 121: 63 bytes up to the placeholder, 8 for the two int32s, 4
    // + 19 * 2 for the numbers and 8 for the two zeros. Taking it from the size keeps it right
    // when a text above changes.
    const std::int32_t versionAt = static_cast<std::int32_t>(f.b.size());
    std::memcpy(&f.b[offsetAt], &versionAt, 4);
    f.u8(0xC3);
    Save(PathOf("Game.dat"), f.b);

    Game_BasicData data;
    ASSERT_EQ(ReadBasicData(PathOf("Game.dat"), true, data), 1);
    EXPECT_TRUE(DataRecorder::reports.empty());
    EXPECT_EQ(data.utf8, 1);
    EXPECT_EQ(data.settingBytes[0], 16);
    EXPECT_EQ(data.settingBytes[20], 60);
    EXPECT_EQ(data.settingBytes[22], 1);  // beyond the file: its default
    EXPECT_EQ(data.settingTexts[0], "My Game");
    EXPECT_EQ(data.settingNumbers[15], 315);
    EXPECT_EQ(data.settingNumbers[16], 800);
    EXPECT_EQ(data.settingNumbers[17], 100);  // 50 raised to 100
    EXPECT_EQ(data.settingNumbers[19], 0);    // beyond the file: its default
}

TEST_F(DataFileTest, ATilesetFileBuiltByteByByteReadsAsItsLayoutSays) {
    // The generations differ in three ways: the number of image slots, the number of autotile
    // entries and the width of a flag. One loop body builds all of them, and each must end up in
    // the same form in memory.
    for (const int generation : {1, 3, 4}) {
        SCOPED_TRACE(generation);
        // Clears what the case before left, so the check for no message boxes speaks of this
        // generation alone.
        StartCase();
        Bytes f;
        f.u8(0).u8('V').u8(0).u8(0).u8('E').u8('L').u8('U').u8('K').u8('M').u8(0);
        // The byte tells the generation: 0xCF for 1, 0xD1 for 3 and 0xD2 for 4.
        f.u8(static_cast<std::uint8_t>(0xCF + generation - 1)).i32(1);
        f.str("Town");
        const int slots = generation == 4 ? 32 : generation == 3 ? 16 : 8;
        for (int i = 0; i < slots; ++i) f.str("img" + std::to_string(i));
        f.u8(0xFF);
        // One entry for each autotile slot plus two base chips: 10, 18 or 34.
        const int entries = slots + 2;
        f.i32(entries);
        for (int i = 0; i < entries; ++i) f.u8(static_cast<std::uint8_t>(i + 1));
        f.u8(0x5A);  // skipped
        f.i32(entries);
        for (int i = 0; i < entries; ++i) {
            // Generation 1 stores each flag in one byte, the later ones in an int32. The last
            // entry gets a value of its own, so that it can be followed to its new index.
            if (generation == 1) {
                f.u8(i == entries - 1 ? 0x10 : 1);
            } else {
                f.i32(i == entries - 1 ? 0x100 : 0x1000 + i);
            }
        }
        f.u8(0xCF);
        std::filesystem::create_directories(dir / "BasicData");
        Save(PathOf("BasicData/TileSetData.dat"), f.b);
        Game_TileSetList list;
        ASSERT_TRUE(LoadTileSetData(list, dir.string() + "/"));
        EXPECT_TRUE(DataRecorder::messageBoxes.empty());
        ASSERT_EQ(list.Count(), 1u);
        const Game_TileSet& t = list.tileSets[0];
        EXPECT_EQ(t.name, "Town");
        EXPECT_EQ(t.imageFiles[slots - 1], "img" + std::to_string(slots - 1));
        EXPECT_EQ(t.imageFiles[31], generation == 4 ? "img31" : "");
        // Every generation ends with 32 autotile entries and then the base chips.
        ASSERT_EQ(t.chipTags.size(), 34u);
        ASSERT_EQ(t.chipFlags.size(), 34u);
        // The base chips move behind the 32 autotile entries. In generation 1 the tenth stored
        // tag, value 10, goes from index 9 to index 33.
        EXPECT_EQ(t.chipTags[33], entries);
        // The one-byte flag 0x10 of generation 1 is widened to 0x210; a flag stored as int32 is
        // taken as it is.
        EXPECT_EQ(t.chipFlags[33], generation == 1 ? 0x210 : generation == 3 ? 0x100 : 0x100);
        EXPECT_EQ(t.chipTags[7], 8);
        if (generation < 4) {
            // Index 16 lies in the gap between the autotile entries an older file stores, 8 or 16,
            // and index 32, where the base chips start. The gap is filled with 0.
            EXPECT_EQ(t.chipTags[16], 0);
        }
    }
}

TEST_F(DataFileTest, DatabaseFilesBuiltByteByByteReadAsTheirLayoutSays) {
    Bytes dat;
    dat.u8(0).u8('V').u8(0).u8(0).u8('E').u8('L').u8('U').u8('K').u8('M').u8(0);
    // The first int32 of a type decides how the rest is read. From 0 up it is the field count
    // itself; below that it is a lead value and the field count comes later. The three types cover
    // both forms, with and without a name mode.
    dat.u8(0xC2).i32(3);
    // Type 0: v = 2 fields, no lead value.
    dat.i32(2).i32(1000).i32(2000).i32(1).i32(41).str("forty-one");
    // Type 1: v = -1, lead value only, then the field count.
    dat.i32(-1).i32(1).i32(1000).i32(2).i32(5).i32(6);
    // Type 2: v = -5, a name mode, then the field count.
    dat.i32(-5).i32(1).i32(1).i32(2000).i32(1).str("x");
    dat.u8(0xC0);
    Bytes project;
    project.i32(3);
    // The project file describes the same three types in the same order. It starts directly with
    // the type count, without the header and the marker bytes of the data file.
    for (int t = 0; t < 3; ++t) {
        project.str("type" + std::to_string(t));
        project.i32(1).str("field" + std::to_string(t));
        project.i32(1).str("data" + std::to_string(t));
        project.str("note");
        project.i32(1).u8(0x44);
        project.i32(1).str("ftext");
        project.i32(1).i32(1).str("s");
        // A list of lists: one field, which has two numbers, 8 and 9. The text list above is built
        // the same way.
        project.i32(1).i32(2).i32(8).i32(9);
        project.i32(1).i32(-3);
    }
    std::filesystem::create_directories(dir / "BasicData");
    Save(PathOf("BasicData/DataBase.dat"), dat.b);
    Save(PathOf("BasicData/DataBase.project"), project.b);
    Game_Database db;
    ASSERT_TRUE(LoadDatabaseFiles(db, dir.string() + "/", "BasicData/DataBase"));
    EXPECT_TRUE(DataRecorder::messageBoxes.empty());
    ASSERT_EQ(db.TypeCount(), 3);
    // The file gave no lead value for this type, so -2 is what the reader sets.
    EXPECT_EQ(db.types[0].leadValue, -2);
    // Field code 1000 puts the value among the numbers and 2000 among the strings, each list
    // counted from 0 on its own. So 41 and "forty-one" are both at index 0.
    EXPECT_EQ(db.types[0].entries[0].numbers, std::vector<std::int32_t>{41});
    EXPECT_EQ(db.types[0].entries[0].strings, std::vector<std::string>{"forty-one"});
    EXPECT_EQ(db.types[1].leadValue, -1);
    EXPECT_EQ(db.types[1].nameMode, 0);
    EXPECT_EQ(db.DataCount(1), 2);
    EXPECT_EQ(db.types[1].entries[1].numbers, std::vector<std::int32_t>{6});
    EXPECT_EQ(db.types[2].leadValue, -5);
    EXPECT_EQ(db.types[2].nameMode, 1);
    ASSERT_EQ(db.typeInfos.size(), 3u);
    EXPECT_EQ(db.TypeName(2), "type2");
    EXPECT_EQ(db.FieldName(1, 0), "field1");
    EXPECT_EQ(db.typeInfos[1].dataNames, std::vector<std::string>{"data1"});
    EXPECT_EQ(db.typeInfos[1].fieldFlags[0], 0x44);
    EXPECT_EQ(db.typeInfos[1].fieldTexts, std::vector<std::string>{"ftext"});
    EXPECT_EQ(db.typeInfos[1].fieldNumberLists[0], (std::vector<std::int32_t>{8, 9}));
    EXPECT_EQ(db.typeInfos[1].initialValues, std::vector<std::int32_t>{-3});
    // The project file calls this entry "data2"; the name mode makes the data file's string win.
    EXPECT_EQ(db.DataName(2, 0), "x");  // name mode 1: the first string
}
