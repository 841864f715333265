// Our tools as a user runs them: every tool prints its usage for "--help" anywhere, and
// docs/tools.md names every option of the game maker's tools; velk-replay names the argument it
// cannot use; velk-gamedata tells a file's kind by its bytes when the name does not, or says which
// kinds there are; and its writes never go through a symbolic link; velk-movie places a movie's
// picture where it is told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tools/ProgramRun.h"
#include "tools/gamedata/GameDataJson.h"
#include "tools/gamedata/ReplayFile.h"

namespace {

namespace fs = std::filesystem;
using gamedata::Json;
using program_run::ReadBytes;
using program_run::ReadText;
using program_run::WriteBytes;

class ToolCommandLineTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk_tool_cli_XXXXXX";
        folder_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs velk-gamedata with the arguments in the test's folder.
    program_run::Result GameData(const std::string& arguments) {
        return program_run::Run(folder_, VELK_GAMEDATA_TOOL, arguments, 60, "");
    }

    static Json Example(const std::string& name) {
        std::ifstream in(fs::path(VELK_SOURCE_DIR) / "tools/gamedata/examples" / name);
        return Json::parse(in);
    }

    // The names in the test's folder other than the runs' own output files.
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (name != "output.txt" && name != "errors.txt") names.push_back(name);
        }
        return names;
    }

    fs::path folder_;
};

TEST_F(ToolCommandLineTest, EveryToolPrintsItsUsageForHelpAndWritesNothing) {
    // A program, and for a script the script it runs (with the system's Python, which has the
    // packages the scripts import).
    struct Tool {
        std::string program, script;
    };
    const std::string scripts = std::string(VELK_SOURCE_DIR) + "/tools/";
    const std::vector<Tool> tools = {
        {VELK_GAMEDATA_TOOL, ""},
        {VELK_ARCHIVE_TOOL, ""},
        {VELK_REPLAY_TOOL, ""},
        {VELK_MOVIE_TOOL, ""},
        {VELK_DEMOASSETS_TOOL, ""},
        {VELK_BUILTIN_FONT_TOOL, ""},
        {VELK_D3D9_SHADERS_TOOL, ""},
        {"/usr/bin/python3", "'" + scripts + "fonts/make-test-font.py' "},
        {"/usr/bin/python3", "'" + scripts + "fuzz/make-zip-seeds.py' "},
        {"/usr/bin/python3", "'" + scripts + "worldsave/make-save-seeds.py' "},
    };
    for (const auto& [program, script] : tools) {
        const std::string tool = program + " " + script;
        for (const char* help : {"--help", "-h", "x --help"}) {
            SCOPED_TRACE(tool + help);
            const program_run::Result run =
                program_run::Run(folder_, program, script + help, 60, "");
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            EXPECT_NE(run.output.find("sage"), std::string::npos) << run.output;
            EXPECT_EQ(run.errors, "");
            EXPECT_TRUE(Written().empty());
        }
        // A command line it cannot use: the usage on standard error, exit code 2.
        const program_run::Result bad =
            program_run::Run(folder_, program, script + "--no-such-option", 60, "");
        EXPECT_EQ(bad.exitCode, 2) << tool;
        EXPECT_NE(bad.errors.find("sage"), std::string::npos) << tool << ": " << bad.errors;
        EXPECT_TRUE(Written().empty()) << tool;
    }
}

// docs/tools.md speaks of every option the game maker's tools name in their usage.
TEST_F(ToolCommandLineTest, TheToolsPageNamesEveryOptionOfTheirUsage) {
    const std::string page = ReadText(fs::path(VELK_SOURCE_DIR) / "docs/tools.md");
    const std::regex option("--[a-z][a-z0-9-]*");
    for (const char* tool :
         {VELK_GAMEDATA_TOOL, VELK_ARCHIVE_TOOL, VELK_REPLAY_TOOL, VELK_MOVIE_TOOL}) {
        const program_run::Result run = program_run::Run(folder_, tool, "--help", 60, "");
        std::set<std::string> options;
        for (std::sregex_iterator it(run.output.begin(), run.output.end(), option), end; it != end;
             ++it) {
            options.insert(it->str());
        }
        EXPECT_FALSE(options.empty()) << tool;
        for (const std::string& name : options) {
            const std::regex named(name + "([^a-z0-9-]|$)");
            EXPECT_TRUE(std::regex_search(page, named)) << tool << ": " << name;
        }
    }
}

// velk-replay names the argument it cannot use, beside its usage.
TEST_F(ToolCommandLineTest, ReplayToolNamesTheArgumentItCannotUse) {
    fs::create_directory(folder_ / "game");
    const struct {
        const char* arguments;
        const char* said;
    } cases[] = {
        {"game", "the replay file is missing (after the game folder game)"},
        {"", "the game folder and the replay file are missing"},
        {"game run.replay more", "one argument too many: \"more\""},
        {"game run.replay --colour", "unknown option \"--colour\""},
        {"game run.replay --frames", "--frames needs a value after it"},
        {"game run.replay --frames ten",
         "--frames takes a number of frames from 1 up, not \"ten\""},
        {"game run.replay --trace 0", "--trace takes a number of frames from 1 up, not \"0\""},
        {"game run.replay --capture 100,x", "--capture takes numbers parted by commas"},
        {"game run.replay --variables 2000000/1", "--variables takes numbers parted by commas"},
        {"nowhere run.replay", "no such game folder: nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const program_run::Result run =
            program_run::Run(folder_, VELK_REPLAY_TOOL, c.arguments, 60, "");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.errors.rfind(std::string("velk-replay: ") + c.said, 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find("usage: velk-replay"), std::string::npos) << run.errors;
    }
}

// velk-movie puts a picture smaller than the frame where "--picture WxH+X+Y" says, counted from the
// frame's top left: ffmpeg shows a picture of that size whose first frame is the writer's marker
// (flat 40 in the luma), none of the flat frame around it. A place outside the frame is refused.
TEST_F(ToolCommandLineTest, MovieToolPlacesThePictureWhereItIsTold) {
    program_run::Result run =
        program_run::Run(folder_, VELK_MOVIE_TOOL,
                         "offset.ogv --size 32x32 --picture 24x16+0+16 --frames 2", 60, "");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    run =
        program_run::Run(folder_, "/usr/bin/ffmpeg",
                         "-nostdin -v error -i offset.ogv -frames:v 1 -f rawvideo -pix_fmt yuv420p "
                         "picture.raw",
                         60, "");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::uint8_t> luma = ReadBytes(folder_ / "picture.raw");
    ASSERT_EQ(luma.size(), 24u * 16u * 3 / 2);
    luma.resize(24 * 16);
    for (std::uint8_t sample : luma) ASSERT_NEAR(sample, 40, 2);

    run = program_run::Run(folder_, VELK_MOVIE_TOOL,
                           "outside.ogv --size 32x32 --picture 24x16+16+0", 60, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("inside the frame"), std::string::npos) << run.errors;
}

// A file whose name does not tell its kind is read by its bytes; one that no reader takes is
// refused with the list of kinds, and so is a kind that does not exist.
TEST_F(ToolCommandLineTest, DecodeTellsTheKindByTheBytesOrNamesTheKinds) {
    const std::vector<std::uint8_t> replay = gamedata::WriteReplayFile(Example("Replay.json"));
    WriteBytes(folder_ / "run.bin", replay);
    program_run::Result run = GameData("decode run.bin");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(Json::parse(run.output), gamedata::DecodeReplayFile(replay));

    struct Case {
        const char* example;
        const char* file;
    };
    for (const Case& c : {Case{"Map001.json", "first map"}, Case{"TileSetData.json", "tiles.bin"},
                          Case{"CommonEvent.json", "events"}, Case{"Game.json", "settings"}}) {
        SCOPED_TRACE(c.example);
        const std::vector<std::uint8_t> bytes = gamedata::EncodeDocument(Example(c.example));
        WriteBytes(folder_ / c.file, bytes);
        run = GameData(std::string("decode '") + c.file + "'");
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        const Json decoded = Json::parse(run.output);
        EXPECT_EQ(decoded.at("kind"), Example(c.example).at("kind"));
        EXPECT_TRUE(gamedata::EncodeDocument(decoded) == bytes);
    }

    // The loaded view of a map found by its bytes: its cells, rows of tile ids.
    run = GameData("decode --loaded 'first map'");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const Json loaded = Json::parse(run.output).at("loaded");
    ASSERT_EQ(loaded.at("cells").size(), 3u);
    EXPECT_EQ(loaded.at("cells")[0].size(), loaded.at("height"));
    EXPECT_EQ(loaded.at("cells")[0][0].size(), loaded.at("width"));
    run = GameData("decode --loaded tiles.bin");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("loaded view"), std::string::npos) << run.errors;

    WriteBytes(folder_ / "noise.bin", std::vector<std::uint8_t>(300, 0x5A));
    run = GameData("decode noise.bin");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("noise.bin"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(gamedata::kDecodeKinds), std::string::npos) << run.errors;
    EXPECT_EQ(run.output, "");

    run = GameData("decode --kind picture noise.bin");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.errors.find(gamedata::kDecodeKinds), std::string::npos) << run.errors;

    // A named kind that is wrong for the bytes is refused with the reader's message, naming the
    // file.
    run = GameData("decode --kind map run.bin");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("run.bin"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("  is"), std::string::npos) << run.errors;
}

// build's options set the text form, header form and seeds of every file it writes, and --oldest
// each file's version; a value it cannot use is refused with the usage, and nothing is written.
TEST_F(ToolCommandLineTest, BuildOptionsSetTheFormsOfEveryFile) {
    std::ofstream(folder_ / "game.json") << R"({"kind": "game", "basic": {"title": "ゲーム"},
        "commonEvents": [{"name": "共通"}], "maps": {"Map.mps": {"name": "村"}}})";
    program_run::Result run =
        GameData("build --text codepage --form protected --seeds 4,0,250 --oldest game.json Data");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    struct Expected {
        const char* file;
        const char* form;
        const char* key;
        Json version;
    };
    for (const Expected& e : {Expected{"BasicData/Game.dat", "protected", "version", 0xC2},
                              Expected{"BasicData/CommonEvent.dat", "protected", "version", 0x8F},
                              Expected{"BasicData/TileSetData.dat", "protected", "generation", 1},
                              Expected{"BasicData/SysDataBase.dat", "protected", "version", 0xC0},
                              // Maps have no protected form: they are scrambled.
                              Expected{"Map.mps", "scrambled", "formatLetter", "e"}}) {
        SCOPED_TRACE(e.file);
        run = GameData(std::string("decode Data/") + e.file);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        const Json decoded = Json::parse(run.output);
        EXPECT_EQ(decoded.at("form"), e.form);
        EXPECT_EQ(decoded.at("utf8"), false);
        EXPECT_EQ(decoded.at("seeds"), Json::array({4, 0, 250}));
        EXPECT_EQ(decoded.value(e.key, Json(0xC2)), e.version);
    }
    for (const char* bad : {"--text sjis", "--form secret", "--seeds 1,2", "--seeds 1,2,256",
                            "--seeds 1,,3", "--seeds a,b,c", "--text"}) {
        SCOPED_TRACE(bad);
        run = GameData(std::string("build ") + bad + " game.json Other");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.errors.find("usage"), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(folder_ / "Other"));
    }
}

// encode, replay and build write through a temporary file and a rename: a symbolic link at an
// output's name (or in the way of a folder inside the build's folder) is refused and what it
// points at is left as it was; an existing file is replaced, not written into (another hard link
// to it keeps its bytes); a game document cannot name a file outside its folder.
TEST_F(ToolCommandLineTest, WritesNeverGoThroughALink) {
    const fs::path outside = folder_ / "outside";
    fs::create_directories(outside / "dir");
    std::ofstream(outside / "victim") << "keep";
    std::ofstream(outside / "linked") << "keep too";
    const fs::path examples = fs::path(VELK_SOURCE_DIR) / "tools/gamedata/examples";
    const std::string demo = (fs::path(VELK_SOURCE_DIR) / "demo/Demo.json").string();

    fs::create_symlink(outside / "victim", folder_ / "Map.mps");
    fs::create_symlink(outside / "victim", folder_ / "run.replay");
    fs::create_symlink(outside / "victim", folder_ / "DataBase.project");
    fs::create_directories(folder_ / "Game");
    fs::create_symlink(outside / "dir", folder_ / "Game/BasicData");
    struct Case {
        std::string arguments;
        fs::path link;
    };
    for (const Case& c :
         {Case{"encode '" + (examples / "Map001.json").string() + "' Map.mps", "Map.mps"},
          Case{"replay '" + (examples / "Replay.json").string() + "' run.replay", "run.replay"},
          Case{"encode '" + (examples / "DataBase.json").string() + "' DataBase",
               "DataBase.project"},
          Case{"build '" + demo + "' Game", "Game/BasicData"}}) {
        SCOPED_TRACE(c.arguments);
        const program_run::Result run = GameData(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.errors.find("link"), std::string::npos) << run.errors;
        EXPECT_TRUE(fs::is_symlink(folder_ / c.link));
        EXPECT_EQ(ReadText(outside / "victim"), "keep");
        EXPECT_TRUE(fs::is_empty(outside / "dir"));
    }

    fs::create_hard_link(outside / "linked", folder_ / "Second.mps");
    program_run::Result run =
        GameData("encode '" + (examples / "Map001.json").string() + "' Second.mps");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(ReadText(outside / "linked"), "keep too");
    EXPECT_TRUE(ReadBytes(folder_ / "Second.mps") ==
                gamedata::EncodeDocument(Example("Map001.json")));

    std::ifstream in(demo);
    Json game = Json::parse(in);
    game["maps"]["../escape.mps"] = game["maps"]["MapData/Title.mps"];
    std::ofstream(folder_ / "escape.json") << game.dump();
    run = GameData("build escape.json Escape");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("escape.mps"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(folder_ / "escape.mps"));
    // No temporary file is left anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

}  // namespace
