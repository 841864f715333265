/*
 * Runs the restart and special system commands through the command test fixture and checks what
 * they did to the outside. Services that would end the process, free graphics or write the
 * settings are replaced by lambdas, most of which append one text per call to a shared list; the
 * tests compare that list, the files in a scratch folder and the error reports. File operations
 * really act on the scratch folder, which is both working folder and base folder. The fixture
 * installs commands and recorders first, then clears the list and sets the folders, and puts the
 * tile image list and frame skip back afterwards.
 */
#include "runtime/script/SystemCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../shell/ShellTestSupport.h"
#include "CommandTestSupport.h"
#include "runtime/data/Game_SystemState.h"

namespace {

using script_test::Command;

// Reached by lambdas that capture nothing. The list lives as long as the program, so SetUp clears
// it, and a test with several phases has to clear it between them.
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}
std::string& BaseFolder() {
    static std::string folder;
    return folder;
}

void InstallRecorders() {
    SystemCommandServices& s = GetSystemCommandServices();
    s.flushDirtySaves = [] { Calls().push_back("flush"); };
    s.destroyDebugWindow = [] { Calls().push_back("debugWindow"); };
    s.abortDownload = [] { Calls().push_back("download"); };
    s.deleteAllGraphs = [] {
        Calls().push_back("graphs");
        return 0;
    };
    s.deleteAllSounds = [] {
        Calls().push_back("sounds");
        return 0;
    };
    s.resetFontHandles = [] {
        Calls().push_back("fonts");
        return 0;
    };
    // Both numbers go into the text, so "ini 0 2" proves a start value of 0 and a frame skip of 2
    // as well as the place in the order.
    s.writeGameIni = [](std::int32_t start, std::int32_t frameSkip) {
        Calls().push_back("ini " + std::to_string(start) + " " + std::to_string(frameSkip));
        return 1;
    };
    s.baseFolder = [] { return BaseFolder(); };
    s.removePrivateFonts = [] { Calls().push_back("privateFonts"); };
    s.endLibrary = [] {
        Calls().push_back("endLibrary");
        return 0;
    };
    s.startupArguments = [] {
        // The literal is split because "a" is a hex digit: in one piece, the escape before it
        // would run on into "ata2". The restart has to hand these bytes on unchanged.
        return std::vector<std::string>{"-f",
                                        "Games/\x83\x66"
                                        "ata2"};
    };
    s.startProcess = [](const std::vector<std::string>& arguments) {
        std::string text = "start";
        for (const std::string& a : arguments) text += " " + a;
        Calls().push_back(text);
    };
    s.exitProcess = [](int code) { Calls().push_back("exit " + std::to_string(code)); };
    s.saveScreenJpeg = [](std::int32_t w, std::int32_t h, const std::string& path,
                          std::int32_t quality) {
        // Only the file name is recorded, since the expected texts cannot know the path of the
        // scratch folder.
        Calls().push_back("jpeg " + std::to_string(w) + "x" + std::to_string(h) + " " +
                          std::filesystem::path(path).filename().string() + " " +
                          std::to_string(quality));
        return 0;
    };
}

class SystemCommandsTest : public script_test::CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The handlers in place are read before InstallSystemCommands runs; the other way round,
        // saved_ would hold the handlers under test.
        saved_[kRestartProgramCode] = GetCommandHandler(kRestartProgramCode);
        saved_[kSpecialSystemCode] = GetCommandHandler(kSpecialSystemCode);
        InstallSystemCommands();
        InstallRecorders();
        Calls().clear();
        std::filesystem::current_path(scratch_.path());
        BaseFolder() = scratch_.path().string() + "/";
        savedList_ = TheSystemState.tileImageList;
        TheSystemState.tileImageList.clear();
        savedFrameSkip_ = TheSystemState.frameSkipLevel;
    }
    void TearDown() override {
        ResetSystemCommandServices();
        TheSystemState.tileImageList = savedList_;
        TheSystemState.frameSkipLevel = savedFrameSkip_;
        CommandTest::TearDown();
    }

    // Expects Execute to return true for refused texts too, so a refusal shows only in Reports()
    // and in what was left undone.
    void Special(std::int32_t operation, const std::string& text) {
        EXPECT_TRUE(Execute(Command({kSpecialSystemCode, operation}, {text})));
    }
    std::string Read(const std::string& name) { return shell_test::ReadBytes(scratch_.File(name)); }
    void Write(const std::string& name, const std::string& bytes) {
        shell_test::WriteBytes(scratch_.File(name), bytes);
    }

    shell_test::ScratchFolder scratch_;

  private:
    std::vector<TileImageEntry> savedList_;
    std::int32_t savedFrameSkip_ = 0;
};

TEST_F(SystemCommandsTest, TileImageListEntries) {
    struct Case {
        const char* text;
        std::size_t index;
        TileImageEntry entry;
    };
    // The entry for chip n sits at index n + 1, so chip 40 lands at 41. In the third text "x"
    // reads 0, the 2 is kept, and "0,-4" after the slash becomes 1 and 1.
    const std::vector<Case> cases = {
        {"tree.png=>40,0,-16", 41, {"tree.png", 0, -16, 1, 1, 0}},
        {"water.png=>5,0,0/4,10", 6, {"water.png", 0, 0, 4, 10, 0}},
        // Text that is no number reads 0; frames and wait below 1 become 1.
        {"rock.png=>3,x,2/0,-4", 4, {"rock.png", 0, 2, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        // Cleared for each text, so that the 1 checked below comes from this text and not from the
        // one before.
        TheGameSystem.mapRendererSetupRequested = 0;
        Special(kSpecialTileImageList, c.text);
        ASSERT_GT(TheSystemState.tileImageList.size(), c.index) << c.text;
        EXPECT_EQ(TheSystemState.tileImageList[c.index], c.entry) << c.text;
        EXPECT_EQ(TheGameSystem.mapRendererSetupRequested, 1) << c.text;
    }
    // Grown once to entry 41 and never shrunk by the later, lower entries.
    EXPECT_EQ(TheSystemState.tileImageList.size(), 42u);
    EXPECT_EQ(TheSystemState.tileImageList[41].fileName, "tree.png");

    // Chip 0 (the empty autotile) and negative chips change nothing.
    const auto before = TheSystemState.tileImageList;
    for (const char* text : {"none.png=>0,1,1", "none.png=>-3,1,1"}) {
        TheGameSystem.mapRendererSetupRequested = 0;
        Special(kSpecialTileImageList, text);
        EXPECT_EQ(TheSystemState.tileImageList, before) << text;
        EXPECT_EQ(TheGameSystem.mapRendererSetupRequested, 0) << text;
    }

    // "RESET" has no "=>", yet it empties the list without a report, so it must be told apart from
    // a text whose separator is missing.
    Special(kSpecialTileImageList, "RESET");
    EXPECT_TRUE(TheSystemState.tileImageList.empty());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SystemCommandsTest, MissingSeparatorsAreReported) {
    Special(kSpecialTileImageList, "tree.png 40,0,0");
    Special(kSpecialCopyFile, "a.txt to b.txt");
    // A huge chip number would make the list huge: refused with a report.
    Special(kSpecialTileImageList, "tree.png=>2000000000,0,0");
    ASSERT_EQ(Reports().size(), 3u);
    EXPECT_EQ(Reports()[0].first, "[MapSetting Error] Not found \"=>\"");
    EXPECT_EQ(Reports()[1].first, "[Copy Error] Not found \">>\"");
    EXPECT_EQ(Reports()[1].third, "");
    EXPECT_EQ(Reports()[2].first, "[MapSetting Error] Chip number over 100000");
    // The oversized chip number has to be refused before the list grows, not after.
    EXPECT_TRUE(TheSystemState.tileImageList.empty());
}

// A report waits for the player: the values a script wrote into saves are on disk before it
// shows, as for every other script error.
TEST_F(SystemCommandsTest, ReportsWriteTheWaitingSavesFirst) {
    // Static so that the lambda can count without a capture, and set to 0 again in case the test
    // runs more than once in a process.
    static int flushes = 0;
    flushes = 0;
    GetRuntimeErrorServices().flushDirtySaves = [] { ++flushes; };
    Special(kSpecialTileImageList, "tree.png 40,0,0");
    Special(kSpecialTileImageList, "tree.png=>2000000000,0,0");
    Special(kSpecialCopyFile, "a.txt to b.txt");
    Special(kSpecialCopyFile, "a.txt>>../out.txt");
    Special(kSpecialMakeFolder, "../Escaped");
    ResetRuntimeErrorServices();
    // One report and one flush for each of the five refusals: a missing "=>", an oversized chip
    // number, a missing ">>", and two paths that leave the game folder.
    EXPECT_EQ(Reports().size(), 5u);
    EXPECT_EQ(flushes, 5);
}

TEST_F(SystemCommandsTest, CopyReplacesTheDestinationOnlyWhenTheCopySucceeds) {
    Write("a.txt", "new");
    Write("b.txt", "old");
    Special(kSpecialCopyFile, "a.txt>>b.txt");
    EXPECT_EQ(Read("b.txt"), "new");

    // A missing source leaves the destination whole and no temporary file behind.
    Write("b.txt", "kept");
    Special(kSpecialCopyFile, "missing.txt>>b.txt");
    EXPECT_EQ(Read("b.txt"), "kept");
    // The two entries are a.txt and b.txt; a temporary file left by the failed copy would make
    // three. The missing source itself gives no report.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path()),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_TRUE(Reports().empty());

    // Paths outside the game folder are refused with a report, as for the file commands.
    for (const char* text : {"a.txt>>../out.txt", "/etc/hostname>>b.txt", "a.txt>>C:x.txt"}) {
        // Cleared for each text, so the count of 1 belongs to this path. The three texts leave the
        // folder by a parent step, an absolute path and a drive letter.
        Reports().clear();
        Special(kSpecialCopyFile, text);
        EXPECT_EQ(Reports().size(), 1u) << text;
    }
    EXPECT_EQ(Read("b.txt"), "kept");
    EXPECT_FALSE(std::filesystem::exists(scratch_.path().parent_path() / "out.txt"));
}

// A list that goes on after the player moved to another map still reads the self variables of
// its own map's event, as every other command does.
TEST_F(SystemCommandsTest, TextsReadSelfVariablesOnTheMapTheListStartedOn) {
    static std::int32_t liveMap = 3;
    liveMap = 3;
    GetVariableStoreLinks().liveMapId = [] { return liveMap; };
    GetInterpreterLinks().mapId = [] { return liveMap; };
    // The override picks the map whose self variables are written, so the same number holds 7 on
    // map 3 and 9 on map 5.
    TheVariables.mapOverride = 3;
    TheVariables.SetValue(1000010, 7);  // self variable 0 of event 1 on map 3
    TheVariables.mapOverride = 5;
    TheVariables.SetValue(1000010, 9);  // the same on map 5
    Write("a7.txt", "seven");
    Write("a9.txt", "nine");
    Game_Interpreter& i =
        Load({Command({kSpecialSystemCode, kSpecialCopyFile}, {"a\\self[0].txt>>b.txt"})}, 1);
    // The map changes only after Load, and mapOverride was last set to 5 as well. A text resolved
    // by the current map would name a9.txt and copy "nine". The handler is called on the
    // interpreter already loaded, so its line and current command are set by hand.
    liveMap = 5;
    i.line = 0;
    i.currentCommand = &(*i.list)[0];
    EXPECT_TRUE(GetCommandHandler(kSpecialSystemCode)(i));
    EXPECT_EQ(Read("b.txt"), "seven");
    ResetVariableStoreLinks();
}

TEST_F(SystemCommandsTest, MakeFolderAndScreenJpegStayInsideTheGameFolder) {
    Special(kSpecialMakeFolder, "Shots");
    // Making a folder that already exists must succeed silently, as the empty report list below
    // shows.
    Special(kSpecialMakeFolder, "Shots");
    EXPECT_TRUE(std::filesystem::is_directory(scratch_.path() / "Shots"));
    EXPECT_TRUE(Reports().empty());
    Special(kSpecialMakeFolder, "../Escaped");
    EXPECT_FALSE(std::filesystem::exists(scratch_.path().parent_path() / "Escaped"));
    EXPECT_EQ(Reports().size(), 1u);

    ScreenWidth = 640;
    ScreenHeight = 480;
    Special(kSpecialSaveScreenJpeg, "Shots/one.jpg");
    Special(kSpecialSaveScreenJpeg, "../two.jpg");
    // The path outside the folder is refused before the screen is saved, so one call is recorded
    // and the second report is the only trace of "../two.jpg".
    EXPECT_EQ(Calls(), (std::vector<std::string>{"jpeg 640x480 one.jpg 95"}));
    EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(SystemCommandsTest, RestartsWriteSavesAndSettingsThenStartAgain) {
    TheSystemState.frameSkipLevel = 2;
    // With the flag set the restart also destroys the debug window; the second phase sets it to 0
    // and expects no "debugWindow".
    DebugWindowOpen = 1;
    EXPECT_TRUE(Execute(Command({kRestartProgramCode})));
    // The order is part of the check: saves are flushed before anything is torn down, and the new
    // process starts before this one exits.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"flush", "debugWindow", "download", "graphs", "sounds",
                                        "fonts", "ini 0 2", "privateFonts", "endLibrary",
                                        "start -f Games/\x83\x66"
                                        "ata2",
                                        "exit 0"}));
    EXPECT_EQ(std::filesystem::current_path(), scratch_.path());

    // Sub-code 14 ends the library before writing "Game.ini", and writes pending saves first
    // too.
    Calls().clear();
    DebugWindowOpen = 0;
    Special(kSpecialRestart, "");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"flush", "download", "graphs", "sounds", "fonts",
                                                 "endLibrary", "ini 0 2", "privateFonts",
                                                 "start -f Games/\x83\x66"
                                                 "ata2",
                                                 "exit 0"}));

    // Sub-codes 15 and 19 do nothing.
    Calls().clear();
    Special(15, "x");
    Special(19, "x");
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
