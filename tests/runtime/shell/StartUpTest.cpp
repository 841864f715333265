// The start-up's decisions from plain values: the command line and the usage, the game folder, the
// UI language, the screen and the window title.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/base/GameIni.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/shell/StartUp.h"
#include "runtime/shell/TitleScreen.h"

namespace {

// Feeds plain values to the start-up functions and compares what they return or show, so neither a
// window nor a game is needed. Cases sit in tables walked by a loop, and a failure is labelled
// with the input that caused it. The title and usage functions also read process-wide state: the
// UI language, the game data, the title gauge and the message box handler. Tests that change such
// state save it first and put it back, since later tests in the same run would otherwise start
// from it.
TEST(StartUpTest, CommandLineTokens) {
    // Forty filler tokens push the option to position 41, where it is no longer read; thirty-nine
    // leave it at position 40, the last one that counts. Together the two lines pin the limit from
    // both sides.
    std::string fortyTokens;
    for (int i = 0; i < 40; ++i) fortyTokens += "x ";
    std::string thirtyNineTokens;
    for (int i = 0; i < 39; ++i) thirtyNineTokens += "x ";
    struct Case {
        std::string line;
        bool testPlay, debugWindow, folderGiven;
        std::string folder;
    };
    for (const Case& c : {
             Case{"", false, false, false, ""},
             Case{"Test_Of_Main", true, false, false, ""},
             Case{"test_of_main Use_Debug_Window", false, true, false, ""},
             Case{"-f", false, false, true, "/"},  // "-f" last takes the empty token
             Case{"-f Games/Data2", false, false, true, "Games/Data2/"},
             // The folder token is skipped, not read as an option.
             Case{"-f Test_Of_Main", false, false, true, "Test_Of_Main/"},
             Case{"  Test_Of_Main\t-f   D  ", true, false, true, "D/"},
             Case{fortyTokens + "Test_Of_Main", false, false, false, ""},
             Case{thirtyNineTokens + "Test_Of_Main", true, false, false, ""},
         }) {
        SCOPED_TRACE(c.line);
        const CommandLineOptions o = ParseCommandLine(c.line);
        EXPECT_EQ(o.testPlay, c.testPlay);
        EXPECT_EQ(o.debugWindow, c.debugWindow);
        // The flag is checked apart from the folder, because a final "-f" still counts as given:
        // its empty token becomes "/", while a line without "-f" leaves the folder empty.
        EXPECT_EQ(o.dataFolderGiven, c.folderGiven);
        EXPECT_EQ(o.dataFolder, c.folder);
    }
}

// Arguments the system split already are tokens as they are: blanks and length kept.
TEST(StartUpTest, CommandLineArguments) {
    const std::string longFolder = "/" + std::string(300, 'd');
    struct Case {
        std::vector<std::string> arguments;
        bool testPlay, debugWindow;
        std::string folder;
    };
    // "Test Of_Main" holds a blank yet stays one token, so it matches no option, and an empty
    // argument is passed over without ending the scan.
    for (const Case& c : {
             Case{{"-f", "My Data", "Test_Of_Main"}, true, false, "My Data/"},
             Case{{"-f", longFolder}, false, false, longFolder + "/"},
             Case{{"", "Use_Debug_Window", "-f"}, false, true, "/"},
             Case{{"Test Of_Main", "-f", "D"}, false, false, "D/"},
         }) {
        SCOPED_TRACE(c.arguments.front());
        const CommandLineOptions o = ParseCommandLineArguments(c.arguments);
        EXPECT_EQ(o.testPlay, c.testPlay);
        EXPECT_EQ(o.debugWindow, c.debugWindow);
        // Each case contains "-f", so the table needs no column for this flag.
        EXPECT_TRUE(o.dataFolderGiven);
        EXPECT_EQ(o.dataFolder, c.folder);
    }
}

TEST(StartUpTest, HelpIsAskedForAnywhereOnTheCommandLine) {
    using Arguments = std::vector<std::string>;
    for (const Arguments& asks : {Arguments{"--help"}, Arguments{"-h"},
                                  Arguments{"-f", "Demo", "--help"}, Arguments{"MyGame", "-h"}}) {
        EXPECT_TRUE(CommandLineAsksForHelp(asks)) << asks.back();
    }
    // Near misses must start the game: the match is exact in case and in the number of dashes, so
    // "--HELP", "-help" and a bare "h" are ordinary arguments.
    for (const Arguments& plays :
         {Arguments{}, Arguments{"MyGame"}, Arguments{"-f", "Demo", "Test_Of_Main"},
          Arguments{"--HELP"}, Arguments{"-help"}, Arguments{"h"}}) {
        // The empty list is one of the cases, and calling back() on an empty vector is undefined,
        // hence the check before the label is built.
        EXPECT_FALSE(CommandLineAsksForHelp(plays)) << (plays.empty() ? "" : plays.back());
    }
}

// RecordBox is a plain function with no object to write into, so it leaves text and caption here
// for the test to read.
std::vector<std::pair<std::u16string, std::u16string>> gBoxes;
void RecordBox(const std::u16string& text, const std::u16string& caption) {
    gBoxes.emplace_back(text, caption);
}

// The usage in the UI language: on standard output on Linux; Game.exe, which has no console,
// shows it in a message box.
TEST(StartUpTest, TheUsageSpeaksTheUiLanguage) {
    const std::int32_t language = UiLanguage;
    const ShellMessageBoxHandler old = SetShellMessageBoxHandler(RecordBox);
    for (const auto& [lang, first, caption] :
         {std::tuple{0, std::string("使い方: Game [ゲームフォルダ] [-f データフォルダ]"),
                     std::u16string(u"使い方")},
          std::tuple{1, std::string("Usage: Game [GAME_FOLDER] [-f DATA_FOLDER]"),
                     std::u16string(u"Usage")}}) {
        SCOPED_TRACE(lang);
        UiLanguage = lang;
        // Emptied for each language, so that the count of boxes below belongs to this round alone.
        gBoxes.clear();
#ifdef _WIN32
        ShowUsage();
        ASSERT_EQ(gBoxes.size(), 1u);
        // rfind with position 0 can match only at the very start, which makes this a prefix test:
        // the usage must open with this line, and the rest of its wording may change freely.
        EXPECT_EQ(std::string(ConvertWideToUtf8(gBoxes[0].first.c_str())).rfind(first, 0), 0u);
        EXPECT_EQ(gBoxes[0].second, caption);
#else
        testing::internal::CaptureStdout();
        ShowUsage();
        const std::string shown = testing::internal::GetCapturedStdout();
        EXPECT_EQ(shown.rfind(first, 0), 0u) << shown;
        EXPECT_NE(shown.find("Game_ErrorLog.txt"), std::string::npos) << shown;
        EXPECT_TRUE(gBoxes.empty());
#endif
    }
    SetShellMessageBoxHandler(old);
    UiLanguage = language;
}

// A game folder that is not there, and one whose path the system refuses as too long (a name past
// 255 bytes; a whole path past 4,095 bytes), told apart.
TEST(StartUpTest, AGameFolderTooLongIsToldFromOneThatIsNotThere) {
    const std::string base = std::filesystem::temp_directory_path().string();
    // Each round adds 101 characters, a slash and a 100-byte name, until the path has at least
    // 5,000. Every added name stays below 255 bytes, so only the length of the whole path can be
    // refused.
    std::string deep = base;
    while (deep.size() < 5000) deep += "/" + std::string(100, 'd');
    const struct {
        std::string folder;
        bool tooLong;
    } cases[] = {
        {base + "/velk-no-such-game-folder", false},
        {base + "/" + std::string(300, 'x'), true},
        {deep, true},
    };
    for (const auto& c : cases) {
        const GameFolderArgument a = TakeGameFolderArgument({c.folder, "-f", "Data"});
        EXPECT_TRUE(a.given);
        EXPECT_FALSE(a.exists);
#ifndef _WIN32
        EXPECT_EQ(a.tooLong, c.tooLong) << c.folder.size();
#endif
        // Only the folder is taken off the front; "-f" and its value must remain, in order, for
        // the option parser.
        EXPECT_EQ(a.rest, (std::vector<std::string>{"-f", "Data"}));
    }
    // The temporary folder itself is the counter-check: a real folder must be reported as existing
    // and not as too long.
    EXPECT_FALSE(TakeGameFolderArgument({base}).tooLong);
    EXPECT_TRUE(TakeGameFolderArgument({base}).exists);
}

#ifdef _WIN32
// A game folder given in the system's long form ("\\?\C:\Games\x") is the folder its short
// form names: every path the player makes from it, with "/", is then one the system takes.
TEST(StartUpTest, AGameFolderInTheLongFormIsTheFolderItNames) {
    const std::string base = std::filesystem::temp_directory_path().string();
    const GameFolderArgument plain = TakeGameFolderArgument({base});
    // With the escapes resolved, the literal is two backslashes, a question mark and one
    // backslash, put before the same folder.
    const GameFolderArgument longForm = TakeGameFolderArgument({"\\\\?\\" + base, "-f", "Data"});
    EXPECT_TRUE(longForm.given);
    EXPECT_TRUE(longForm.exists);
    EXPECT_EQ(longForm.folder, plain.folder);
    EXPECT_EQ(longForm.rest, (std::vector<std::string>{"-f", "Data"}));
}
#endif

TEST(StartUpTest, OnlyTheExactNameJapaneseGivesJapanese) {
    EXPECT_EQ(UiLanguageFromSystemName("Japanese"), 0);
    for (const char* name : {"English", "German", "Chinese", "japanese", "Japanese ", ""}) {
        EXPECT_EQ(UiLanguageFromSystemName(name), 1) << name;
    }
}

TEST(StartUpTest, ScreenGeometryFromGameData) {
    struct Case {
        int tileByte, rate, scaleByte, doubleSmall, width, height, desktop;
        ScreenGeometry expected;
    };
    // The frame multiplier is 60 divided by the rate in whole numbers: 20 gives 3, 45 gives 1, and
    // 120 would give 0 but is raised to 1. Doubling small screens turns 320 x 240 at scale 1 into
    // 640 x 480 at scale 2, whereas a scale byte of 3 stays 3, so 320 x 200 becomes 960 x 600.
    for (const Case& c : {
             Case{16, 60, 1, 0, 640, 480, 32, {32, 16, 1, 640, 480, 1}},
             Case{24, 30, 1, 0, 800, 600, 16, {16, 32, 1, 800, 600, 2}},  // 24 keeps 32
             Case{48, 0, 1, 0, 640, 480, 24, {32, 48, 1, 640, 480, 60}},  // rate 0 counts as 1
             Case{40, 45, 1, 0, 640, 480, 32, {32, 40, 1, 640, 480, 1}},
             Case{32, 120, 1, 0, 640, 480, 32, {32, 32, 1, 640, 480, 1}},  // never 0
             Case{32, 20, 1, 1, 320, 240, 32, {32, 32, 2, 640, 480, 3}},
             Case{32, 60, 3, 1, 320, 200, 32, {32, 32, 3, 960, 600, 1}},
             Case{32, 60, 0, 0, 640, 480, 32, {32, 32, 1, 640, 480, 1}},     // never below 1
             Case{32, 60, 0xFE, 0, 640, 480, 32, {32, 32, 1, 640, 480, 1}},  // -2
         }) {
        Game_BasicData data;
        data.settingBytes[0] = static_cast<std::uint8_t>(c.tileByte);
        data.settingBytes[4] = static_cast<std::uint8_t>(c.rate);
        // The cast stores 0xFE unchanged as a byte; the expected scale of 1 holds because it is
        // then taken as the signed value -2.
        data.settingBytes[32] = static_cast<std::uint8_t>(c.scaleByte);
        data.settingBytes[21] = static_cast<std::uint8_t>(c.doubleSmall);
        data.settingNumbers[16] = static_cast<std::int16_t>(c.width);
        data.settingNumbers[17] = static_cast<std::int16_t>(c.height);
        const ScreenGeometry g = ComputeScreenGeometry(data, c.desktop, 32);
        // The label packs two inputs into one number: 24030 is tile byte 24 at rate 30.
        SCOPED_TRACE(c.tileByte * 1000 + c.rate);
        EXPECT_EQ(g.colorDepth, c.expected.colorDepth);
        EXPECT_EQ(g.tileSize, c.expected.tileSize);
        EXPECT_EQ(g.windowScale, c.expected.windowScale);
        EXPECT_EQ(g.width, c.expected.width);
        EXPECT_EQ(g.height, c.expected.height);
        EXPECT_EQ(g.frameMultiplier, c.expected.frameMultiplier);
    }
}

// Gives each title test the same Japanese start with a known game title, and restores the language
// and the whole game data afterwards.
class StartUpTitleTest : public testing::Test {
  protected:
    void SetUp() override {
        language_ = UiLanguage;
        saved_ = TheBasicData;
        UiLanguage = 0;
        TitleGaugeShown = 0;
        TheBasicData = Game_BasicData();
        TheBasicData.settingTexts[0] = "勇者";
        // The leading blank belongs to the text: it is what separates title and addition in "勇者
        // Ver1", as nothing is inserted between them.
        TheBasicData.settingTexts[8] = " Ver1";
    }
    void TearDown() override {
        UiLanguage = language_;
        TheBasicData = saved_;
        TitleGaugeShown = 0;
    }
    std::int32_t language_ = 1;
    Game_BasicData saved_;
};

TEST_F(StartUpTitleTest, BuiltInTitlesAndGauge) {
    EXPECT_EQ(FormatWindowTitle(-1, 1), "勇者 Ver1　 　 F4:画面変更 / F8:情報変更");
    // A first argument of 0 to 4 is the number of filled cells out of four, while -1 asks for the
    // running game's title. Each Japanese cell brings its own trailing blank, so the three blanks
    // at the end are one from the last cell and two from the template.
    EXPECT_EQ(FormatWindowTitle(3, 0), "起動中です、初期化処理を行っています ■ ■ ■ □   ");
    EXPECT_EQ(FormatWindowTitle(0, 1),
              "起動中です、初期化処理を行っています □ □ □ □   【ソフトウェアモード】");
    EXPECT_EQ(FormatWindowTitle(4, 0), "起動中です、初期化処理を行っています ■ ■ ■ ■   ");
}

TEST_F(StartUpTitleTest, EnglishTitlesKeepTheirTagsAndDrawTheGaugeWithoutBlanks) {
    // The English template still carries the tags the title fills in, and its gauge cells are
    // single characters: a lost tag would show "<TITLE>" to the player.
    UiLanguage = 1;
    EXPECT_EQ(FormatWindowTitle(-1, 1), "勇者 Ver1      F4:Change Display / F8:Change Info");
    // A slash is a filled cell and a bar an empty one, so 3 gives "///|".
    EXPECT_EQ(FormatWindowTitle(3, 0), "Starting up, initializing... ///|  ");
    EXPECT_EQ(FormatWindowTitle(0, 1), "Starting up, initializing... ||||  [Software Mode]");
}

TEST_F(StartUpTitleTest, TemplatesOfUtf8GameData) {
    TheBasicData.utf8 = 1;
    // Text 11 is the template while starting up, text 12 the one for the running game.
    TheBasicData.settingTexts[11] = "<TITLE>読込<GUAGE><SOFT>";
    TheBasicData.settingTexts[12] = "<TITLE><TITLE_PLUS><SOFT>!";
    // The software tag vanishes here although the second argument is 1: in the running title it is
    // replaced by nothing, so "!" follows the version directly.
    EXPECT_EQ(FormatWindowTitle(-1, 1), "勇者 Ver1!");
    EXPECT_EQ(FormatWindowTitle(2, 1), "勇者読込■ ■ □ □ 【ソフトウェアモード】");
    // A template without the gauge shows none.
    TitleGaugeShown = 0;
    TheBasicData.settingTexts[11] = "<TITLE>...";
    EXPECT_EQ(FormatWindowTitle(2, 0), "勇者...");
    // Code-page game data never uses its templates.
    TheBasicData.utf8 = 0;
    // Text 11 still holds "<TITLE>..." from above, so getting the built-in title proves that the
    // flag, not a missing template, decides.
    EXPECT_EQ(FormatWindowTitle(1, 0), "起動中です、初期化処理を行っています ■ □ □ □   ");
}

}  // namespace
