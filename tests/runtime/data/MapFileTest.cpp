/*
 * Writes maps with the gamedata writer, reads them back through ReadMapFile and compares the whole
 * map, the shown messages and the requested exit codes. Maps in every supported form must come
 * back equal, with events sorted by id and left-out parts filled with defaults. Bytes are then
 * patched at computed offsets to see how bad input ends. A file that is missing, unnamed or of
 * another format only shows a message, while a damaged one is moved aside, reported and ends the
 * program with code 1. Loops over several cases call StartCase first, because files and recorded
 * messages would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "DataTestSupport.h"
#include "EventPageTableTest.h"
#include "runtime/data/MapData.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

using gamedata::MapFileOptions;

namespace {

// A file that cannot be opened gives an empty vector, so a comparison with the expected bytes
// fails instead of stopping the test.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds only the round trip to the data file fixture, which provides the temporary folder and the
// recorders.
class MapFileTest : public DataFileTest {
  protected:
    // Writes `map` as "map.mps" and reads it back.
    bool RoundTrip(const Game_MapData& map, const MapFileOptions& options, Game_MapData& read) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns
        // bool. If the save fails, the read still runs and its result is returned.
        EXPECT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), gamedata::WriteMapFile(map, options)));
        return ReadMapFile(read, "map.mps", dir.string() + "/");
    }
};

}  // namespace

TEST_F(MapFileTest, EveryFormReadsBackEqual) {
    // Both header forms, both format letters, layers stored or not, and every text form: the map's
    // name and its events' names, graphic files, command strings and move texts in UTF-8 or in the
    // code page of each character set (move texts are stored as they are, never converted).
    MapFileOptions plain, plainChecked, scrambled;
    // One seed other than 0 is enough to have the check byte tested; with all three at 0, as in
    // plain, the reader does not look at it.
    plainChecked.seeds = {0, 7, 0};
    scrambled.scrambled = true;
    scrambled.seeds = {3, 250, 91};
    for (const gamedata::SampleTextForm& text : gamedata::SampleTextForms()) {
        Game_MapData map = gamedata::MakeSampleMap(13, 9, 12, 5);
        gamedata::SampleTextFiller(text.texts).Fill(map);
        // A map whose cells are all empty, which a file may store without its layers.
        Game_MapData bare = gamedata::MakeSampleMap(7, 5, 3, 6);
        // Leaving out the layers loses nothing only when every cell is kNoTile. That is why this
        // map can be expected back unchanged and the sample map above cannot.
        for (auto& layer : bare.layers) std::fill(layer.begin(), layer.end(), kNoTile);
        gamedata::SampleTextFiller(text.texts).Fill(bare);
        // The reader takes the code page from this global when the file is not UTF-8, so it has to
        // match the locale the writer uses below.
        GameCharSetIndex = text.charSet;
        // Three header forms, two letters and two layer settings make 12 files for each text form.
        for (MapFileOptions options : {plain, plainChecked, scrambled}) {
            for (const std::uint8_t letter : {'e', 'f'}) {
                for (const bool storeLayers : {true, false}) {
                    SCOPED_TRACE(std::string(text.name) + ", " +
                                 (options.scrambled ? "scrambled" : "plain") + ", '" +
                                 static_cast<char>(letter) + "', layers " +
                                 (storeLayers ? "stored" : "left out"));
                    options.utf8 = text.utf8;
                    options.locale = text.Locale();
                    options.formatLetter = letter;
                    options.storeLayers = storeLayers;
                    const Game_MapData& written = storeLayers ? map : bare;
                    Game_MapData read;
                    ASSERT_TRUE(RoundTrip(written, options, read));
                    EXPECT_EQ(read, written);
                }
            }
        }
    }
    // Checked once at the end, as no case above resets the recorders: a single message from any of
    // them fails here.
    EXPECT_TRUE(DataRecorder::reports.empty());
    EXPECT_TRUE(DataRecorder::messageBoxes.empty());
}

TEST_F(MapFileTest, LayersMarkedAbsentReadEmptyAndEventsFollow) {
    Game_MapData map = gamedata::MakeSampleMap(4, 3, 2, 9);
    MapFileOptions options;
    options.storeLayers = false;
    Game_MapData read;
    ASSERT_TRUE(RoundTrip(map, options, read));
    // The sample's tiles were not written, so the map to compare with has to lose them too. Each
    // layer then still has all its 4 * 3 = 12 cells, filled with kNoTile.
    map.ResetLayers();
    EXPECT_EQ(read, map);
    for (const auto& layer : read.layers) EXPECT_EQ(layer.size(), 12u);
}

TEST_F(MapFileTest, OneByOneMapStoresThreeTiles) {
    Game_MapData map = gamedata::MakeSampleMap(1, 1, 0, 2);
    map.layers[0][0] = 5, map.layers[1][0] = 100000, map.layers[2][0] = 301234;
    const auto bytes = gamedata::WriteMapFile(map, {});
    // Header, name, four int32s, then three tile ids and the closing byte.
    const std::size_t nameBytes = 4 + map.header.name.size() + 1;
    // 25 header bytes, the name, 16 for tileset, width, height and event count, 3 * 4 for the
    // tiles and 1 to close. With a name of 3 bytes that is 25 + 8 + 16 + 12 + 1 = 62.
    EXPECT_EQ(bytes.size(), 25 + nameBytes + 16 + 12 + 1);
    Game_MapData read;
    ASSERT_TRUE(RoundTrip(map, {}, read));
    EXPECT_EQ(read.Tile(2, 0, 0), 301234);
}

TEST_F(MapFileTest, EventsAreSortedByIdKeepingFileOrderForEqualIds) {
    Game_MapData map;
    map.header.width = map.header.height = 2;
    map.ResetLayers();
    // File positions 0 to 3 hold the ids 5, 2, 9, 2. Sorted, the positions come in the order 1, 3,
    // 0, 2.
    const std::int32_t ids[] = {5, 2, 9, 2};
    for (int i = 0; i < 4; ++i) {
        map.events.push_back(gamedata::MakeSampleEvent(ids[i], 1, 100 + i));
        map.events.back().name = "file order " + std::to_string(i);
    }
    Game_MapData read;
    ASSERT_TRUE(RoundTrip(map, {}, read));
    ASSERT_EQ(read.events.size(), 4u);
    EXPECT_EQ(read.events[0].name, "file order 1");
    EXPECT_EQ(read.events[1].name, "file order 3");
    EXPECT_EQ(read.events[2].id, 5);
    EXPECT_EQ(read.events[3].id, 9);
    // For an id that occurs twice the first of the equals is found; an id that does not occur
    // gives -1.
    EXPECT_EQ(read.FindEventIndex(2), 0);
    EXPECT_EQ(read.FindEventIndex(9), 3);
    EXPECT_EQ(read.FindEventIndex(4), -1);
}

TEST_F(MapFileTest, MapEventsReadAsRecordsReadIntoDefaultsWould) {
    // The map reader builds its records without their default lists; each must still come out
    // as a default record reading the same bytes does: a command storing no arguments keeps the
    // code slot 0, a page storing fewer than three contact bytes keeps three, an event storing
    // no pages keeps the default page.
    struct Case {
        const char* what;
        int pages;
        std::vector<std::uint8_t> contact;
        bool commandWithoutArguments;
        bool routeWithoutCommands;
    };
    // Event i of the map is built from case i and compared with it below. This holds because the
    // sample map starts without events and the ids rise with the index, so the reader's sorting
    // moves nothing.
    const Case cases[] = {
        {"no pages", 0, {}, false, false},
        {"no contact bytes", 1, {}, false, false},
        {"one contact byte", 2, {9}, false, false},
        {"three contact bytes", 1, {4, 5, 6}, false, false},
        {"five contact bytes", 3, {1, 2, 3, 4, 5}, false, false},
        {"a command without arguments", 2, {7, 8}, true, false},
        {"a page route without commands", 1, {0, 1, 2}, false, true},
    };
    Game_MapData map = gamedata::MakeSampleMap(6, 5, 0, 3);
    for (const Case& c : cases) {
        // At least one page is asked for even when the case wants none; the page is then cleared.
        // The id and the seed both come from the number of events so far.
        Game_EventData event = gamedata::MakeSampleEvent(
            static_cast<std::int32_t>(map.events.size()), std::max(c.pages, 1),
            static_cast<std::uint32_t>(40 + map.events.size()));
        if (c.pages == 0) event.pages.clear();
        // The count is a field of its own and does not follow the vector, so it is set after the
        // pages are final.
        event.pageCount = c.pages;
        for (Game_EventPage& page : event.pages) {
            page.contactBytes = c.contact;
            if (c.commandWithoutArguments) page.commands.front().arguments.clear();
            if (c.routeWithoutCommands) page.movement.commands.clear();
        }
        map.events.push_back(event);
    }
    map.header.eventCount = static_cast<std::int32_t>(map.events.size());
    Game_MapData read;
    ASSERT_TRUE(RoundTrip(map, {}, read));
    ASSERT_EQ(read.events.size(), map.events.size());
    for (std::size_t i = 0; i < map.events.size(); ++i) {
        const Case& c = cases[i];
        // The second way to read the same event: its record alone, without a map around it, goes
        // into an object that already has its default lists. The two results must be equal.
        gamedata::ByteWriter out;
        gamedata::WriteEventData(out, map.events[i]);
        TheDataFileBuffer.Load(out.bytes);
        // A single record has no file header to say which encoding it uses, so the flag is set by
        // hand.
        TheDataFileBuffer.utf8 = true;
        Game_EventData intoDefaults;
        ASSERT_TRUE(intoDefaults.Read()) << c.what;
        TheDataFileBuffer.Release();
        EXPECT_EQ(read.events[i], intoDefaults) << c.what;
        // No stored pages still gives one page, the default one.
        ASSERT_EQ(read.events[i].pages.size(), std::max<std::size_t>(c.pages, 1)) << c.what;
        for (std::size_t j = 0; j < read.events[i].pages.size(); ++j) {
            const Game_EventPage& page = read.events[i].pages[j];
            if (c.pages == 0) {
                EXPECT_EQ(page, Game_EventPage{}) << c.what;
                continue;
            }
            std::vector<std::uint8_t> contact = c.contact;
            // Short lists are filled up with zeros: {9} becomes {9, 0, 0}. Five bytes stay five,
            // so three is a minimum and not a fixed size.
            if (contact.size() < 3) contact.resize(3);
            EXPECT_EQ(page.contactBytes, contact) << c.what;
            const std::vector<std::int32_t> stored =
                map.events[i].pages[j].commands.front().arguments;
            // A command stored without arguments gets the single argument 0, so code that reads
            // argument 0 as the command's code finds a value.
            EXPECT_EQ(page.commands.front().arguments,
                      stored.empty() ? std::vector<std::int32_t>{0} : stored)
                << c.what;
            EXPECT_EQ(page.movement.commands.empty(), c.routeWithoutCommands) << c.what;
        }
    }
}

TEST_F(MapFileTest, TheReaderBuildsThePageTableOfTheSortedEvents) {
    // No events, one event and many, since the table is built for the sorted order and not while
    // the file's order still holds.
    for (const int events : {0, 1, 40}) {
        // The sample's events in reverse id order in the file, some ids twice.
        Game_MapData map = gamedata::MakeSampleMap(6, 5, events, 31 + events);
        std::reverse(map.events.begin(), map.events.end());
        EXPECT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), gamedata::WriteMapFile(map, {})));
        // Sorted only after the file is written, so the file keeps the reversed order. The sort
        // must be stable: events with equal ids stay in the order they have in the file, as the
        // reader leaves them.
        std::stable_sort(
            map.events.begin(), map.events.end(),
            [](const Game_EventData& a, const Game_EventData& b) { return a.id < b.id; });
        Game_MapData read;
        Game_EventPageTable pages;
        ASSERT_TRUE(ReadMapFile(read, "map.mps", dir.string() + "/", &pages));
        EXPECT_EQ(read, map);
        ExpectTableDescribes(pages, read.events, std::to_string(events) + " events");
    }
}

// These three cases are not treated as damage: each shows one message box, no exit is requested
// and the last file keeps its name.
TEST_F(MapFileTest, MissingUnnamedAndForeignFilesShowTheirMessages) {
    Game_MapData read;
    EXPECT_FALSE(ReadMapFile(read, "", dir.string() + "/"));
    EXPECT_FALSE(ReadMapFile(read, "none.mps", dir.string() + "/"));
    MapFileOptions letterG;
    // The reader accepts 'e' and 'f'. Everything else in this file is well formed, so the letter
    // alone causes the refusal.
    letterG.formatLetter = 'g';
    EXPECT_FALSE(RoundTrip(gamedata::MakeSampleMap(2, 2, 1, 1), letterG, read));
    ASSERT_EQ(DataRecorder::messageBoxes.size(), 3u);
    EXPECT_EQ(DataRecorder::messageBoxes[0],
              "読み込みエラー|マップファイル名が設定されていないマップに移動しようとしました。");
    EXPECT_EQ(DataRecorder::messageBoxes[1],
              "読み込みエラー|マップファイル " + PathOf("none.mps") + " がありません");
    EXPECT_EQ(DataRecorder::messageBoxes[2],
              "マップ移動エラー|エラー：マップデータ map.mps が破損しているか、\r\n"
              "マップファイル形式ではありません。");
    EXPECT_TRUE(DataRecorder::exitCodes.empty());
    EXPECT_TRUE(std::filesystem::exists(PathOf("map.mps")));
}

TEST_F(MapFileTest, DamagedFilesAreMovedAsideReportedAndEndTheProgram) {
    const Game_MapData map = gamedata::MakeSampleMap(6, 5, 4, 3);
    MapFileOptions options;
    // Scrambled and with seeds, so that the check byte is tested and a single changed bit is
    // noticed.
    options.scrambled = true;
    options.seeds = {9, 8, 7};
    const auto good = gamedata::WriteMapFile(map, options);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    auto flipped = good;
    flipped[200] ^= 0x40;
    auto lastChecked = good;
    lastChecked.back() ^= 0x01;  // the closing byte is inside the checked range
    const Case cases[] = {
        {"flipped byte", flipped},
        {"closing byte changed", lastChecked},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"cut inside the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 12)},
    };
    for (const Case& c : cases) {
        StartCase();
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), c.bytes));
        Game_MapData read;
        EXPECT_FALSE(ReadMapFile(read, "map.mps", dir.string() + "/")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(PathOf("map.mps"))) << c.what;
        // The bytes are compared as well, because the file must be moved as it was, not written
        // anew.
        EXPECT_EQ(FileBytes(PathOf("map.mps.broken")), c.bytes) << c.what;
        ASSERT_EQ(DataRecorder::reports.size(), 1u) << c.what;
        EXPECT_EQ(
            DataRecorder::reports[0],
            "ファイル " + PathOf("map.mps") +
                " が改竄されたか、破損している可能性があります。\nファイル名を変更しました。||");
        EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1}) << c.what;
    }
}

// A new name is found by adding an 'x' until one is free. With .broken and .brokenx taken, the
// file becomes .brokenxx and both older files keep their content.
TEST_F(MapFileTest, AnExistingBrokenFileIsKept) {
    MapFileOptions options;
    options.seeds = {1, 0, 0};
    auto bytes = gamedata::WriteMapFile(gamedata::MakeSampleMap(3, 3, 1, 4), options);
    bytes[40] ^= 1;
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), bytes));
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps.broken"), {'o', 'l', 'd'}));
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps.brokenx"), {'o', 'l', 'd', '2'}));
    Game_MapData read;
    EXPECT_FALSE(ReadMapFile(read, "map.mps", dir.string() + "/"));
    EXPECT_EQ(FileBytes(PathOf("map.mps.broken")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(FileBytes(PathOf("map.mps.brokenx")),
              (std::vector<std::uint8_t>{'o', 'l', 'd', '2'}));
    EXPECT_EQ(FileBytes(PathOf("map.mps.brokenxx")), bytes);
    EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1});
}

TEST_F(MapFileTest, AFileThatCannotBeMovedAsideIsNotSaidToBeRenamed) {
    MapFileOptions options;
    options.seeds = {1, 0, 0};
    auto bytes = gamedata::WriteMapFile(gamedata::MakeSampleMap(3, 3, 1, 4), options);
    bytes[40] ^= 1;
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), bytes));
    // Every name the damaged file is offered is taken.
    std::string taken = "map.mps.broken";
    // After the loop, taken holds the name that would come next, one 'x' beyond the last one
    // tried. The reader must have stopped before it, so that file must not exist.
    for (int i = 0; i < kDamagedFileRenameAttempts; ++i, taken += 'x') {
        ASSERT_TRUE(gamedata::SaveBytes(PathOf(taken), {'o'}));
    }
    Game_MapData read;
    EXPECT_FALSE(ReadMapFile(read, "map.mps", dir.string() + "/"));
    EXPECT_EQ(FileBytes(PathOf("map.mps")), bytes);
    EXPECT_FALSE(std::filesystem::exists(PathOf(taken)));
    // The sentence about the changed file name is missing, as the file still has its old one. The
    // program is ended all the same.
    EXPECT_EQ(DataRecorder::reports,
              std::vector<std::string>{"ファイル " + PathOf("map.mps") +
                                       " が改竄されたか、破損している可能性があります。||"});
    EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1});
}

// Both files must be read without a report: one has a wrong check byte but no seeds, the other a
// correct check byte and five bytes behind its closing byte.
TEST_F(MapFileTest, ZeroSeedsAreNeverCheckedAndTrailingBytesAreNotCovered) {
    const Game_MapData map = gamedata::MakeSampleMap(3, 2, 2, 8);
    auto unchecked = gamedata::WriteMapFile(map, {});
    unchecked[2] ^= 0xFF;  // the check byte of a file without seeds means nothing
    MapFileOptions trailing;
    trailing.scrambled = true;
    trailing.seeds = {4, 5, 6};
    trailing.trailingBytes = {1, 2, 3, 4, 5};
    for (const auto& bytes : {unchecked, gamedata::WriteMapFile(map, trailing)}) {
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), bytes));
        Game_MapData read;
        EXPECT_TRUE(ReadMapFile(read, "map.mps", dir.string() + "/"));
        EXPECT_EQ(read, map);
    }
    EXPECT_TRUE(DataRecorder::reports.empty());
}

TEST_F(MapFileTest, HostileCountsAreRefusedAsDamage) {
    // A plain map without seeds, then the fields the reader must not trust.
    Game_MapData map;
    map.header.width = map.header.height = 2;
    map.ResetLayers();
    map.events.push_back(gamedata::MakeSampleEvent(1, 1, 1));
    const auto good = gamedata::WriteMapFile(map, {});
    // Offset of the tileset number: header, name length, name and its zero. Width, height and
    // event count follow at 4, 8 and 12 bytes from here.
    const std::size_t headerInts = 25 + 4 + map.header.name.size() + 1;  // tileset number
    // Takes the bytes by value, so every case starts from its own copy. The value is written low
    // byte first, as the file stores it.
    auto patchOf = [](std::vector<std::uint8_t> bytes, std::size_t at, std::int32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return bytes;
    };
    auto patch = [&](std::size_t at, std::int32_t value) { return patchOf(good, at, value); };
    // Behind the four int32s, 16 bytes, come three layers of 2 * 2 cells with 4 bytes each, 48
    // bytes, so the first event starts 64 bytes after headerInts.
    const std::size_t eventStart = headerInts + 16 + 3 * 4 * 4;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"huge width", patch(headerInts + 4, 0x7FFFFFFF)},
        // Their layers' byte count, 12 x width x height, is 32 modulo 2^64.
        {"sizes whose layers wrap",
         patchOf(patch(headerInts + 4, 842443544), headerInts + 8, 1824726041)},
        {"negative height", patch(headerInts + 8, -3)},
        {"huge event count", patch(headerInts + 12, 0x40000000)},
        {"negative event count", patch(headerInts + 12, -1)},
        {"name length beyond the file", patch(25, 0x10000000)},
        {"name longer than its field", patch(25, 600)},
        {"huge page count",
         patch(eventStart + 1 + 4 + 4 + 4 + map.events[0].name.size() + 1 + 8, 0x7FFFFFFF)},
    };
    // A map of no cells whose width no map has: nothing to read, but every step doubles it.
    Game_MapData flat = map;
    // With one side 0 the cell count is 0 whatever the other side is, so a check of the layers'
    // byte count alone would let the huge side pass.
    flat.header.width = flat.header.height = 0;
    flat.ResetLayers();
    const auto flatBytes = gamedata::WriteMapFile(flat, {});
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"huge width of no cells", patchOf(flatBytes, headerInts + 4, 1 << 30)});
    all.push_back({"huge height of no cells", patchOf(flatBytes, headerInts + 8, 1 << 30)});
    for (const Case& c : all) {
        StartCase();
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), c.bytes));
        Game_MapData read;
        EXPECT_FALSE(ReadMapFile(read, "map.mps", dir.string() + "/")) << c.what;
        EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1}) << c.what;
        // A refused count is handled like any other damage, so the file must have been moved
        // aside.
        EXPECT_TRUE(std::filesystem::exists(PathOf("map.mps.broken"))) << c.what;
    }
}

TEST_F(MapFileTest, LayersAndNamesMustFitWhatTheFileHolds) {
    Game_MapData map;
    // 511 letters and the zero fill 512 bytes, the longest name the reader takes. The unchanged
    // file is read at the end to show that this limit itself is accepted.
    map.header.name = std::string(511, 'a');
    map.header.width = map.header.height = 1;
    map.ResetLayers();
    const auto good = gamedata::WriteMapFile(map, {});
    const std::size_t nameAt = 25 + 4;
    // 29 + 512 + 4 = 545, past the tileset number; the height is at 549.
    const std::size_t sizeAt = nameAt + 512 + 4;  // width, then height
    // A 512-byte name without its terminating zero needs a field of 513 bytes.
    auto unterminated = good;
    // Replaces the name's terminating zero. The stored length stays 512, so only the missing zero
    // is wrong.
    unterminated[nameAt + 511] = 'a';
    // 2,048 x 2,048 cells whose layers the few bytes left cannot hold.
    auto huge = good;
    for (std::size_t at : {sizeAt, sizeAt + 4}) {
        // The bytes 00 08 00 00 are 2,048. Three layers of that size would take 2,048 * 2,048 * 12
        // = 50,331,648 bytes.
        huge[at] = 0, huge[at + 1] = 8, huge[at + 2] = 0, huge[at + 3] = 0;
    }
    for (const auto& bytes : {unterminated, huge}) {
        StartCase();
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), bytes));
        Game_MapData read;
        EXPECT_FALSE(ReadMapFile(read, "map.mps", dir.string() + "/"));
        // Empty layers show that the size was compared with the bytes left before memory was taken
        // for it.
        EXPECT_EQ(DataRecorder::exitCodes, std::vector<int>{1});
        // Refused before any layer was made.
        for (const auto& layer : read.layers) EXPECT_TRUE(layer.empty());
    }
    StartCase();
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("map.mps"), good));
    Game_MapData read;
    EXPECT_TRUE(ReadMapFile(read, "map.mps", dir.string() + "/"));
    EXPECT_EQ(read.header.name, map.header.name);
}

// Layers in the file may be as many as it holds; layers that are not stored are made from the
// header's size alone, which is then held to kMaxMapCells.
TEST_F(MapFileTest, AMapWithoutLayersIsHeldToABoundedSize) {
    struct Case {
        std::int32_t width, height;
        bool read;
    };
    // 2,048 * 2,048 = 4,194,304 cells are still read; one more column, 4,196,352 cells, is refused
    // like a damaged file.
    for (const Case& c : {Case{2048, 2048, true}, Case{2049, 2048, false}}) {
        StartCase();
        Game_MapData map;
        // Only the header's size is changed and the layers in memory keep their default size. That
        // is enough here, because the layers are not written.
        map.header.width = c.width;
        map.header.height = c.height;
        MapFileOptions options;
        options.storeLayers = false;
        Game_MapData read;
        EXPECT_EQ(RoundTrip(map, options, read), c.read) << c.width;
        EXPECT_EQ(DataRecorder::exitCodes, c.read ? std::vector<int>{} : std::vector<int>{1});
        if (c.read) {
            // The last cell of the last layer, so the layers were made in full size.
            EXPECT_EQ(read.Tile(2, 2047, 2047), kNoTile);
        }
    }
}

TEST_F(DataFileTest, MapDataDefaultsAndMoveRefusalBound) {
    const Game_MapData map;
    EXPECT_EQ(map.header.name, "なし");
    EXPECT_EQ(map.header.width, 20);
    EXPECT_EQ(map.header.height, 15);
    // 20 * 15 = 300 cells, and the tile checked next is the last of them.
    EXPECT_EQ(map.layers[1].size(), 300u);
    EXPECT_EQ(map.Tile(1, 19, 14), kNoTile);
    EXPECT_TRUE(map.events.empty());
    // A file that cannot be moved (its folder is gone) is given up after a bounded number of
    // names.
    EXPECT_EQ(MoveDamagedFile("/nonexistent-velk-folder/map.mps"), "");
    // An empty result means that the file was not moved; an empty path gives the same.
    EXPECT_EQ(MoveDamagedFile(""), "");
}
