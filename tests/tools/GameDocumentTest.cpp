// velk-gamedata's whole-game document: named commands and their numeric layouts, map rows, and
// the demo game, whose every file reads back through the player's readers to its description,
// comes out the same on every build, and starts headless.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "fuzz/FuzzReplay.h"
#include "fuzz/GameDocumentFuzzEntry.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/MapData.h"
#include "runtime/script/InterpreterOperations.h"
#include "tools/demoassets/DemoAssets.h"
#include "tools/gamedata/GameDataJson.h"
#include "tools/gamedata/GameDocument.h"

namespace {

namespace fs = std::filesystem;
using gamedata::Json;

// Parsed afresh from the source tree on each call, so a test may change the result freely, as the
// headless one does when it adds an event. If the file cannot be opened, the parse of the empty
// stream throws and the test fails there.
Json Demo() {
    std::ifstream in(fs::path(VELK_SOURCE_DIR) / "demo/Demo.json");
    return Json::parse(in);
}

// A file that cannot be opened gives an empty vector and no error, so a comparison with real
// contents fails under the path the caller traces.
std::vector<std::uint8_t> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Owns a new folder under /tmp for one scope. The destructor also runs when an ASSERT leaves the
// test early, so a failed test leaves no files behind.
class TempFolder {
  public:
    TempFolder() {
        // Must be a writable array, not a pointer to a literal: mkdtemp overwrites the six X's in
        // place with the name it chose.
        char pattern[] = "/tmp/velk_gamedoc_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

TEST(GameDocumentTest, NamedCommandsExpandToTheirLayouts) {
    struct Case {
        const char* named;
        const char* numeric;
    };
    // The numeric side also fixes what a command gets for a key it leaves out. The text picture
    // gives no opacity and has 255 at the eighth argument, where movePicture puts its 128. In the
    // blocks, option i of choices opens with 401 and i + 2, so two options give 2 and 3. A loop
    // starts with 170, or with 179 and its count, and ends with 498 either way.
    const Case cases[] = {
        {R"({"do": "message", "text": "やあ"})", R"([{"arguments": [101], "strings": ["やあ"]}])"},
        {R"({"do": "set", "var": 2000001, "value": 5})",
         R"([{"arguments": [121, 2000001, 5, 0, 12]}])"},
        {R"({"do": "set", "var": 2000001, "op": "-=", "value": 2000002, "valueVariable": true})",
         R"([{"arguments": [121, 2000001, 2000002, 0, 520]}])"},
        {R"({"do": "wait", "frames": 30})", R"([{"arguments": [180, 30]}])"},
        {R"({"do": "picture", "id": 4, "text": "\\v[0]", "x": 8, "y": 9, "origin": 1})",
         R"([{"arguments": [150, 4128, 4, 0, 1, 1, 1, 255, 8, 9, 100, 0], "strings": ["\\v[0]"]}])"},
        // A window: the skin's file as a figure name, the frame's size in place of the cuts.
        {R"({"do": "picture", "id": 5, "window": "W.png", "x": 8, "y": 9, "width": 300,
             "height": 90})",
         R"([{"arguments": [150, 48, 5, 0, 300, 90, 1, 255, 8, 9, 100, 0], "strings": ["W.png"]}])"},
        {R"({"do": "movePicture", "id": 4, "x": 1, "y": 2, "time": 20, "opacity": 128})",
         R"([{"arguments": [150, 3841, 4, 20, 0, 0, -1000000, 128, 1, 2, 100, 0]}])"},
        {R"({"do": "erasePicture", "id": 4, "time": 10})", R"([{"arguments": [150, 2, 4, 10]}])"},
        {R"({"do": "sound", "kind": "se", "file": "SE/a.wav", "volume": 80})",
         R"([{"arguments": [140, 33554464, 0, 0, 0, 80, 100, 0], "strings": ["SE/a.wav"]}])"},
        {R"({"do": "stopSound", "kind": "bgm", "fade": 30})",
         R"([{"arguments": [140, 16777216, 30, -1]}])"},
        {R"({"do": "transfer", "map": 2, "x": 3, "y": 4})",
         R"([{"arguments": [130, -1, 3, 4, 2]}])"},
        {R"({"do": "tone", "red": 0, "green": 150, "blue": 100, "frames": 20, "flash": true})",
         R"([{"arguments": [151, 16777216, 20, 0, 150, 100]}])"},
        {R"({"do": "save", "slot": 3})", R"([{"arguments": [220, 0, 3]}])"},
        {R"({"do": "load", "slot": 3})", R"([{"arguments": [220, 1, 3]}])"},
        {R"({"do": "returnToTitle"})", R"([{"arguments": [174]}])"},
        {R"({"do": "callCommon", "number": 2})", R"([{"arguments": [210, 500002]}])"},
        {R"({"do": "partyMember", "member": 2, "graphic": "F.png"})",
         R"([{"arguments": [270, 2, 2], "strings": ["F.png"]}])"},
        {R"({"do": "moveRoute", "who": -2, "route": {"commands": [{"code": 3}]}})",
         R"([{"arguments": [201, -2], "route": {"commands": [{"code": 3}]}}])"},
        // Blocks: cases at the command's indent, their bodies one deeper, closed at the indent.
        {R"({"do": "choices", "options": ["a", "b"], "cases": [[{"do": "break"}], []]})",
         R"([{"arguments": [102, 50], "strings": ["a", "b"]}, {"arguments": [401, 2]},
             {"arguments": [171], "indent": 1}, {"arguments": [401, 3]}, {"arguments": [499]}])"},
        {R"({"do": "if", "conditions": [{"left": 2000000, "op": "<", "right": 2000001,
                                        "rightVariable": true}],
             "then": [{"do": "loop", "body": [{"do": "wait", "frames": 1}]}],
             "else": [{"arguments": [175]}]})",
         R"([{"arguments": [111, 1, 2000000, 2000001, 4]}, {"arguments": [401, 1]},
             {"arguments": [170], "indent": 1}, {"arguments": [180, 1], "indent": 2},
             {"arguments": [498], "indent": 1}, {"arguments": [420, 0]},
             {"arguments": [175], "indent": 1}, {"arguments": [499]}])"},
        {R"({"do": "loop", "count": 3, "body": []})",
         R"([{"arguments": [179, 3]}, {"arguments": [498]}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // Compared as parsed JSON, so the spacing of the raw strings is free, but a key more or
        // less is a mismatch: the cases write no indent at the outer level, and the expansion must
        // leave it out there too.
        EXPECT_EQ(gamedata::ExpandCommands(Json::array({Json::parse(c.named)})),
                  Json::parse(c.numeric));
    }
}

TEST(GameDocumentTest, CommandsItCannotExpandAreRefusedByName) {
    // Unknown names, missing keys, lists of the wrong length and values out of range. 4294967296
    // is 2 to the 32nd, which would turn into a harmless-looking 0 if it were cut to 32 bits, so
    // it has to be refused before any narrowing.
    const char* cases[] = {
        R"({"do": "dance"})",
        R"({"do": "message"})",
        R"({"do": "picture", "id": 1, "window": "W.png", "width": 10})",
        R"({"do": "picture", "id": 1, "window": "<SQUARE>", "width": 10, "height": 10})",
        R"({"do": "choices", "options": []})",
        R"({"do": "choices", "options": ["a"], "cancel": 1})",
        R"({"do": "choices", "options": ["a"], "cases": [[], []]})",
        R"({"do": "if", "conditions": [{"left": 1, "op": "=~", "right": 2}]})",
        R"({"do": "set", "var": 2000000, "value": 1, "op": "^="})",
        R"({"do": "wait", "frames": 1.5})",
        R"({"do": "wait", "frames": 4294967296})",
        R"({"do": "sound", "kind": "midi", "file": "a.mid"})",
        R"({"do": "partyMember", "member": 7})",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        const std::string name = Json::parse(c).at("do").get<std::string>();
        // Only std::runtime_error is caught. An exception of another kind, such as the JSON
        // library's own for a missing key or a wrong type, leaves the test body and fails the
        // test, so the expansion has to report such input itself.
        try {
            gamedata::ExpandCommands(Json::array({Json::parse(c)}));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // rfind with position 0 can match only at the start, so this asks that the message
            // begin with the command's name.
            EXPECT_EQ(std::string(e.what()).rfind(name, 0), 0u) << e.what();
        }
    }
    // Fifty nested loops have no branch state left for the innermost body.
    Json deep = Json::array({Json{{"do", "wait"}, {"frames", 1}}});
    // Each turn makes the list so far the body of a new loop. After 50 turns the outermost loop is
    // at indent 0, the innermost at 49 and the wait at 50.
    for (int i = 0; i < 50; ++i) deep = Json::array({Json{{"do", "loop"}, {"body", deep}}});
    EXPECT_THROW(gamedata::ExpandCommands(deep), std::runtime_error);
}

TEST(GameDocumentTest, MapRowsGiveChipsAutotilePartsAndEmptyCells) {
    // One inner list is one layer, one string in it a row from top to bottom, one character a
    // cell. The water fills columns 0 to 2 of the first layer, and column 3 holds two plain chips
    // above an empty cell.
    const Json game = Json::parse(R"({"kind": "game", "maps": {"M.mps": {
        "width": 4, "height": 3, "legend": {".": 7, "~": {"autotile": 2}},
        "rows": [["~~~.", "~~~.", "~~~ "], ["    ", "    ", "    "], ["    ", "    ", "    "]]}}})");
    // Has to stay alive as long as layers is used, which is a reference into it. The map comes
    // last in the list, and the ASSERT holds that before back() is relied on.
    const auto files = gamedata::GameFileDocuments(game);
    ASSERT_EQ(files.back().first, "M.mps");
    const Json& layers = files.back().second.at("data").at("layers");
    // Cells are stored column by column, so the index is x times the height of 3, plus y: cell (2,
    // 1) is at 7 and cell (3, 0) at 9.
    const auto cell = [&](int x, int y) { return layers[0][std::size_t(x * 3 + y)].get<int>(); };
    // Each cell's part code comes from its own neighbourhood, the map edge counting as water.
    const auto code = [](std::initializer_list<int> joins) {
        // Filled row by row from the upper left neighbour, with the cell itself in the middle at
        // index 4. Callers pass exactly nine values, as the array is neither cleared nor checked.
        // The 200000 added below belongs to autotile 2 of the legend.
        std::uint8_t n[9];
        std::copy(joins.begin(), joins.end(), n);
        return 200000 + ComputeAutotilePartCode(n);
    };
    EXPECT_EQ(cell(1, 1), code({1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Column 3 is not water, so the right-hand value of all three rows is 0.
    EXPECT_EQ(cell(2, 1), code({1, 1, 0, 1, 1, 0, 1, 1, 0}));
    // The row above is off the map and counts as joined, which gives 1, 1, 1; the two rows on the
    // map have the plain chips on their right and give 1, 1, 0 each.
    EXPECT_EQ(cell(2, 0), code({1, 1, 1, 1, 1, 0, 1, 1, 0}));
    // Keeps the comparisons above meaningful: they would also hold if the part code came out the
    // same for any neighbourhood.
    EXPECT_NE(cell(1, 1), cell(2, 1));
    EXPECT_EQ(cell(3, 0), 7);
    EXPECT_EQ(cell(3, 2), kNoTile);
    EXPECT_EQ(layers[1][0], kNoTile);
    // Two characters that stand for the same autotile join as one water.
    Json same = game;
    same["maps"]["M.mps"]["legend"]["w"] = Json{{"autotile", 2}};
    // The w replaces the middle cell (1, 1), whose eight neighbours are all written with the other
    // character.
    same["maps"]["M.mps"]["rows"][0] = Json::array({"~~~.", "~w~.", "~~~ "});
    // Index 4 is 1 * 3 + 1, the cell (1, 1). Were characters compared instead of the autotiles
    // they stand for, the cell would join none of its neighbours and get another code.
    EXPECT_EQ(gamedata::GameFileDocuments(same).back().second.at("data").at("layers")[0][4],
              layers[0][4]);
    // In turn: a character the legend does not have, a row of two characters in a map of width 1,
    // and a legend entry for autotile 1.
    for (const char* bad :
         {R"({"legend": {}, "rows": [["?"], [" "], [" "]], "width": 1, "height": 1})",
          R"({"legend": {}, "rows": [["  "], [" "], [" "]], "width": 1, "height": 1})",
          R"({"legend": {"a": {"autotile": 1}}, "rows": [["a"], [" "], [" "]],
                                "width": 1, "height": 1})"}) {
        Json g = game;
        g["maps"]["M.mps"] = Json::parse(bad);
        EXPECT_THROW(gamedata::GameFileDocuments(g), std::runtime_error) << bad;
    }
    // Map paths stay in the folder and take no other file's place.
    for (const char* path :
         {"../M.mps", "/M.mps", "a//M.mps", "a/./M.mps", "M\\x.mps", "BasicData/game.DAT",
          "basicdata/DataBase.project", "BasicData/Game.dat/M.mps", "BasicData"}) {
        Json g = game;
        // Besides paths that climb out, start at the root or have empty or dot parts, the list
        // holds names that differ from a game file's only in letter case, one that uses the file
        // Game.dat as a folder, and one that uses the folder BasicData as a file.
        g["maps"] = Json{{path, Json::object()}};
        EXPECT_THROW(gamedata::GameFileDocuments(g), std::runtime_error) << path;
    }
    Json twice = game;
    // As JSON keys the two differ, so both reach the check; they are one path only when letter
    // case is ignored.
    twice["maps"] = Json{{"m/A.mps", Json::object()}, {"M/a.mps", Json::object()}};
    EXPECT_THROW(gamedata::GameFileDocuments(twice), std::runtime_error);
}

TEST(GameDocumentTest, DemoReadsBackToItsDescription) {
    TempFolder folder;
    // The result is the text of the first thing found to differ, so the empty string means a match
    // and a failure prints what went wrong.
    EXPECT_EQ(GameRoundTripMismatch(Demo(), folder.path.string()), "");
}

// The demo written by velk-gamedata build in every text form, header form and version: each file
// reads back through the player's readers as the demo describes it.
TEST(GameDocumentTest, DemoReadsBackInEveryBuildForm) {
    // Two encodings, three header forms and two version choices make 12 builds.
    for (const bool utf8 : {true, false}) {
        for (const char* form : {"plain", "protected", "scrambled"}) {
            for (const bool oldest : {false, true}) {
                gamedata::GameBuildOptions options;
                options.utf8 = utf8;
                options.form = form;
                // Fixed values, so a failure comes back the same on the next run.
                options.seeds = std::array<std::uint8_t, 3>{17, 0, 203};
                options.oldest = oldest;
                // Made inside the innermost loop, so no build can read a file an earlier one left.
                TempFolder folder;
                EXPECT_EQ(GameRoundTripMismatch(Demo(), folder.path.string(), options), "")
                    << (utf8 ? "UTF-8, " : "code page, ") << form
                    << (oldest ? ", oldest forms" : "");
            }
        }
    }
    // The code-page text is in the code page of the game's character set.
    Json korean = Json::parse(R"({"kind": "game", "utf8": false,
        "basic": {"title": "한국어 게임", "characterSet": 2}})");
    // The first file is the one that holds the title. Its bytes can be searched directly because
    // the default options leave the text readable in it.
    const std::vector<std::uint8_t> game = gamedata::EncodeGame(korean).front().second;
    // Two bytes for each of the three syllables. In UTF-8 they would take three each and the
    // search would find nothing.
    const std::string euckr = "\xC7\xD1\xB1\xB9\xBE\xEE";  // 한국어 in code page 949
    EXPECT_NE(std::string(game.begin(), game.end()).find(euckr), std::string::npos);
}

// --oldest takes, file by file, the oldest version that still holds what the game has: what an
// older version cannot store keeps the file at a newer one.
TEST(GameDocumentTest, OldestFormsAreTheOldestThatHoldTheGame) {
    // The five common events are ordered by what they need: each has something that a later
    // section carries than the one before it, which the list of sections further down relies on.
    const Json game = Json::parse(R"({"kind": "game",
        "tileSets": [{"name": "t", "chipTags": [], "chipFlags": []}],
        "databases": {"DataBase": {"types": [{"name": "type", "fieldKinds": [1000],
                                              "fieldNames": ["f"], "dataNames": ["d"],
                                              "entries": [{"numbers": [1], "strings": []}]}]}},
        "commonEvents": [{"name": "plain"}, {"name": "with arguments", "argumentTexts": ["a"]},
                         {"name": "extra", "extraNumber": 4}, {"name": "noted", "noteText": "n"},
                         {"name": "returns", "returnVariable": 2}],
        "maps": {"M.mps": {"width": 1, "height": 1}}})");
    // (file, what the game has, key of the file's document, the form taken).
    const Json chips32 = Json(std::vector<int>(32, 0));
    struct Case {
        const char* file;
        const char* what;
        std::function<void(Json&)> change;
        const char* key;
        Json form;
    };
    // The chip tags and flags are set together as 32 zeros, and a case then raises a single flag,
    // so that flag alone decides the generation.
    const Case cases[] = {
        {"BasicData/Game.dat", "settings", [](Json&) {}, "version", 0xC2},
        {"BasicData/TileSetData.dat", "no autotile entries", [](Json&) {}, "generation", 4},
        {"BasicData/TileSetData.dat", "byte flags",
         [&](Json& g) { g["tileSets"][0]["chipTags"] = g["tileSets"][0]["chipFlags"] = chips32; },
         "generation", 1},
        {"BasicData/TileSetData.dat", "a flag a byte cannot hold",
         [&](Json& g) {
             g["tileSets"][0]["chipTags"] = g["tileSets"][0]["chipFlags"] = chips32;
             // 0x400 is 1024, past the 255 a byte can hold, so generation 1 drops out.
             g["tileSets"][0]["chipFlags"][0] = 0x400;
         },
         "generation", 2},
        {"BasicData/TileSetData.dat", "a flag an older generation adds 0x200 to",
         [&](Json& g) {
             g["tileSets"][0]["chipTags"] = g["tileSets"][0]["chipFlags"] = chips32;
             // 16 would fit a byte, but with 0x200 added on reading it would come back as 528, so
             // the file has to stay at generation 3.
             g["tileSets"][0]["chipFlags"][0] = 16;
         },
         "generation", 3},
        {"M.mps", "a map", [](Json&) {}, "formatLetter", "e"},
        {"BasicData/DataBase", "no per-field settings", [](Json&) {}, "version", 0xC0},
        {"BasicData/DataBase", "an initial value",
         [](Json& g) { g["databases"]["DataBase"]["types"][0]["initialValues"] = {5}; }, "version",
         0xC1},
        {"BasicData/CommonEvent.dat", "common events", [](Json&) {}, "version", 0x8F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        // A new copy for each case, so one case's changes do not decide the version in the next.
        Json changed = game;
        c.change(changed);
        for (const auto& [path, doc] : gamedata::GameFileDocuments(changed)) {
            // The case must spell the path just as GameFileDocuments gives it, since nothing is
            // compared without a match.
            if (path == c.file) {
                // A missing key becomes null, which matches no expected form and shows up as a
                // failed comparison, not as an exception.
                EXPECT_EQ(gamedata::OldestForm(doc).value(c.key, Json()), c.form);
            }
        }
    }
    // Each common event ends after the last section that carries what it has.
    for (const auto& [path, doc] : gamedata::GameFileDocuments(game)) {
        if (path != "BasicData/CommonEvent.dat") continue;
        const Json oldest = gamedata::OldestForm(doc);
        std::vector<int> sections;
        // A record without the key counts as 5, the full set of sections; so the last event, with
        // its return variable, may leave the key out.
        for (const Json& record : oldest.at("data"))
            sections.push_back(record.value("sections", 5));
        EXPECT_EQ(sections, (std::vector<int>{1, 2, 3, 4, 5}));
    }
    // The types of the database take the bare field count.
    for (const auto& [path, doc] : gamedata::GameFileDocuments(game)) {
        if (path != "BasicData/DataBase") continue;
        EXPECT_EQ(gamedata::OldestForm(doc).at("stored").at("bareFieldCounts"), Json::array({0}));
    }
}

TEST(GameDocumentTest, DemoIsTheSameOnEveryBuild) {
    // The build made the game beside the Game executable; making it again gives the same bytes.
    const fs::path built = VELK_DEMO_DIR;
    for (const auto& [path, bytes] : gamedata::EncodeGame(Demo())) {
        SCOPED_TRACE(path);
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps whole files out of the failure
        // output; the trace names the file.
        EXPECT_TRUE(FileBytes(built / path) == bytes);
    }
    TempFolder folder;
    std::string error;
    ASSERT_TRUE(demoassets::WriteDemoAssets(folder.path.string(), &error)) << error;
    std::size_t count = 0;
    for (const auto& file : fs::recursive_directory_iterator(folder.path)) {
        if (!file.is_regular_file()) continue;
        SCOPED_TRACE(file.path().string());
        // The path relative to the temporary folder is looked up under the built demo, so
        // subfolders have to agree too.
        EXPECT_TRUE(FileBytes(file.path()) ==
                    FileBytes(built / fs::relative(file.path(), folder.path)));
        ++count;
    }
    // Without the count, an empty folder would pass the loop with nothing compared.
    EXPECT_EQ(count, demoassets::MakeDemoAssets().size());
}

TEST(GameDocumentTest, DemoStartsHeadlessWithoutReport) {
    // The built demo with one more common event that, running beside the title, saves the live
    // game after a second and ends it.
    TempFolder folder;
    // Comes before WriteGameFolder, which then replaces the game's data files and leaves the
    // copied assets. The other way round, fs::copy would stop at the files already there. Playing
    // in a copy also keeps the save out of the build folder.
    fs::copy(VELK_DEMO_DIR, folder.path / "Data", fs::copy_options::recursive);
    fs::copy_file(VELK_GAME_EXECUTABLE, folder.path / "Game");
    Json game = Demo();
    game["commonEvents"].push_back(Json::parse(R"({"name": "end", "startByte": 35, "commands": [
        {"do": "wait", "frames": 60}, {"do": "save", "slot": 9}, {"do": "endGame"}]})"));
    gamedata::WriteGameFolder(game, (folder.path / "Data").string());
    // The dummy drivers need neither screen nor sound device. A game that hangs is ended by
    // timeout, whose exit code of 124 then fails the check for 0. LANG=C shows that the Japanese
    // message follows the demo, not the locale.
    const std::string command = "cd '" + folder.path.string() +
                                "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy LANG=C "
                                "timeout 60 ./Game >/dev/null 2>errors.txt";
    const int status = std::system(command.c_str());
    std::ifstream errors(folder.path / "errors.txt");
    std::stringstream text;
    text << errors.rdbuf();
    // std::system returns a wait status; WEXITSTATUS means something only once WIFEXITED has said
    // that the shell ended normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << text.str();
    // Nothing but the one line that says the game plays without a window, in the demo's
    // language.
    EXPECT_EQ(
        text.str(),
        "Game: 画面がないため、ゲームはウィンドウなしで実行されます（Ctrl+C かプロセスの終了で"
        "止まります）\n");
    // Shows that the added event really ran, which an exit code of 0 alone would not. The whole
    // folder is searched, so the test does not depend on where saves are kept.
    bool saved = false;
    for (const auto& file : fs::recursive_directory_iterator(folder.path)) {
        saved = saved || file.path().filename() == "SaveData09.sav";
    }
    EXPECT_TRUE(saved);
}

TEST(GameDocumentFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    // Runs the stored inputs through the fuzz entry point as an ordinary test, so an input that
    // once failed is tried again without a fuzzer.
    ReplayFuzzCorpus(fs::path(VELK_FUZZ_DIR) / "gamedocument", &RunGameDocumentFuzzInput, 4);
}

}  // namespace
