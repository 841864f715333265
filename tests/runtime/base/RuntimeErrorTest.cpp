#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/ReportCapture.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/script/Game_Interpreter.h"
#include "tests/runtime/shell/ShellTestSupport.h"

using shell_test::CapturedReport;
using shell_test::ReportCapture;

namespace {

// What the report drew, said and waited for.
struct Recorder {
    static inline std::vector<std::string> calls;
    static inline std::vector<ReportWaitInput> inputs;
    static inline int rounds = 0;
    static inline int pumpResult = 0;
    static inline int quitRequested = 0;
};

void InstallRecordingServices() {
    RuntimeErrorServices& s = GetRuntimeErrorServices();
    s.flushDirtySaves = [] { Recorder::calls.push_back("Flush"); };
    s.setDefaultFontFace = [](const char* face, int set) {
        Recorder::calls.push_back("Face " + std::string(face) + " " + std::to_string(set));
    };
    s.setDefaultFontSize = [](int size) {
        Recorder::calls.push_back("Size " + std::to_string(size));
    };
    s.setDefaultFontType = [](int type) {
        Recorder::calls.push_back("Type " + std::to_string(type));
    };
    s.setDefaultFontThickness = [](int t) {
        Recorder::calls.push_back("Thickness " + std::to_string(t));
    };
    s.setBlendMode = [](int mode, int p) {
        Recorder::calls.push_back("Blend " + std::to_string(mode) + " " + std::to_string(p));
        return 0;
    };
    s.setDrawBrightness = [](int r, int g, int b) {
        Recorder::calls.push_back("Bright " + std::to_string(r) + " " + std::to_string(g) + " " +
                                  std::to_string(b));
        return 0;
    };
    s.composeScreenColor = [](int r, int g, int b) {
        return static_cast<unsigned>((r << 16) | (g << 8) | b);
    };
    s.paintRectangle = [](int x1, int y1, int x2, int y2, unsigned c, int fill) {
        Recorder::calls.push_back("Box " + std::to_string(x1) + " " + std::to_string(y1) + " " +
                                  std::to_string(x2) + " " + std::to_string(y2) + " " +
                                  std::to_string(c) + " " + std::to_string(fill));
        return 0;
    };
    // Ten pixels per byte.
    s.measureTextWidth = [](const char*, int bytes) { return bytes * 10; };
    s.drawText = [](int x, int y, const char* text, unsigned c, unsigned edge) {
        Recorder::calls.push_back("Text " + std::to_string(x) + " " + std::to_string(y) + " [" +
                                  text + "] " + std::to_string(c) + " " + std::to_string(edge));
        return 0;
    };
    s.flipScreen = [] {
        Recorder::calls.push_back("Flip");
        return 0;
    };
    s.showMessageBox = [](const std::u16string& text, const std::u16string&) {
        Recorder::calls.push_back("MessageBox " + std::string(ConvertWideToUtf8(text.c_str())));
    };
    s.refreshDebugWindow = [] { Recorder::calls.push_back("Refresh"); };
    s.isWindowQuitRequested = [] { return Recorder::quitRequested; };
    s.pumpMessages = [] { return Recorder::pumpResult; };
    s.readWaitInput = [](ReportWaitInput& input) {
        const std::size_t i = static_cast<std::size_t>(Recorder::rounds++);
        input = i < Recorder::inputs.size() ? Recorder::inputs[i] : Recorder::inputs.back();
    };
    s.handleSystemKeys = [] { Recorder::calls.push_back("SystemKeys"); };
    s.waitPumpingMessages = [](int ms) { Recorder::calls.push_back("Wait " + std::to_string(ms)); };
}

class RuntimeErrorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallRecordingServices();
        Recorder::calls.clear();
        Recorder::inputs = {ReportWaitInput{}};
        Recorder::inputs[0].decidePressed = true;
        Recorder::rounds = 0;
        Recorder::pumpResult = 0;
        Recorder::quitRequested = 0;
        std::filesystem::current_path(folder.path());
        // A run of repeated reports ends with the test that made it.
        EndRepeatedReports();
        std::filesystem::remove(kErrorLogFileName);
        TheGameSystem = Game_System();
        TheGameSystem.gameState = GameState::Run;
        UiLanguage = 0;
        ExeFolder = "/games/velk/";
        ScreenWidth = 640;
        WindowScale = 1;
        RunningInterpreter = nullptr;
        CurrentMapEventId = CurrentCommonEventId = -1;
        CurrentScriptLine = 0;
        CommandStepCounter = 0;
        DebugWindowText.clear();
        LastErrorText.clear();
        TheSystemState.baseFontSize = 22;
    }
    void TearDown() override {
        ResetRuntimeErrorServices();
        TheGameSystem = Game_System();
        ExeFolder.clear();
        CommandStepCounter = 0;
        TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
    }

    std::string Log() const { return shell_test::ReadBytes(kErrorLogFileName); }

    shell_test::ScratchFolder folder;
};

}  // namespace

TEST_F(RuntimeErrorTest, TheExecutableFolderIsCutFromTheTexts) {
    struct Case {
        std::string first, second, third;
        CapturedReport logged;
    };
    // Only the folder goes from the first text: the words around the path stay, as the player
    // needs them to read the report.
    std::vector<Case> cases = {
        {"読めません /games/velk/Data/map.dat",
         "/games/velk/Data/a.png",
         "x /games/velk/b",
         {"読めません Data/map.dat", "Data/a.png", "x /games/velk/b"}},
        {"/games/velk/", "", "/games/velk/c/games/velk/", {"", "", "c/games/velk/"}},
        {"no folder here",
         "see /games/velk/Data/x",
         "",
         {"no folder here", "see /games/velk/Data/x", ""}},
        {"a /games/velk/ b /games/velk/ c", "", "", {"a  b /games/velk/ c", "", ""}},
        {"ファイル 「/games/velk/Save/SaveData03.sav.anotherGame」 を削除して下さい",
         "",
         "",
         {"ファイル 「Save/SaveData03.sav.anotherGame」 を削除して下さい", "", ""}},
        {"ファイル /games/velk/Data/a.dat が改竄されたか",
         "",
         "",
         {"ファイル Data/a.dat が改竄されたか", "", ""}},
        {"/games/velk/Data/m.map を読めません", "", "", {"Data/m.map を読めません", "", ""}},
    };
#ifdef _WIN32
    // Windows names one folder in either case and with either separator.
    cases.push_back({"ファイル 「\\GAMES\\Velk\\Save/a.sav」 を",
                     "",
                     "",
                     {"ファイル 「Save/a.sav」 を", "", ""}});
#else
    // Elsewhere another case is another folder.
    cases.push_back({"x /GAMES/velk/a", "", "", {"x /GAMES/velk/a", "", ""}});
#endif
    ReportCapture capture;
    for (const Case& c : cases) ReportRuntimeError(false, c.first, c.second, c.third);
    ASSERT_EQ(ReportCapture::reports().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ReportCapture::reports()[i], cases[i].logged);
    // The hook takes the place of the log, the box and the wait.
    EXPECT_FALSE(std::filesystem::exists(kErrorLogFileName));
    EXPECT_TRUE(Recorder::calls.empty());
    EXPECT_EQ(LastErrorText, cases.back().logged.first + "\n\n");
}

TEST_F(RuntimeErrorTest, EachReportAppendsFourLinesToTheLogDeletedAtStart) {
    shell_test::WriteBytes(kErrorLogFileName, "from the last run\r\n");
    EXPECT_TRUE(DeleteErrorLog());
    EXPECT_FALSE(std::filesystem::exists(kErrorLogFileName));
    ReportRuntimeError(true, "一つ目 /games/velk/Data/x.png", "二行目", "");
    ReportRuntimeError(false, "", "", "");
    EXPECT_EQ(Log(),
              "一つ目 Data/x.png\r\n二行目\r\n\r\n--------------------\r\n"
              "\r\n\r\n\r\n--------------------\r\n");
    EXPECT_EQ(std::count(Recorder::calls.begin(), Recorder::calls.end(), "Flush"), 1);
}

TEST_F(RuntimeErrorTest, TheBoxIsDrawnOverTheScreenAndLongTextsTakeTwoLines) {
    // 63 bytes fit in 640 pixels; the first text has 66 (a three-byte character straddles the
    // middle), the third is never cut.
    const std::string first = std::string(32, 'a') + "語" + std::string(31, 'b');
    const std::string third(80, 'c');
    ReportRuntimeError(false, first, "short", third);
    const std::vector<std::string> expected = {
        "Face Meiryo -1",
        "Size 11",
        "Type 2",
        "Thickness 5",
        "Blend 1 240",
        "Box 0 192 640 288 12800 1",
        "Blend 0 255",
        "Bright 255 255 255",
        "Text 10 200 [" + std::string(32, 'a') + "] 16777215 0",
        "Text 10 210 [語" + std::string(31, 'b') + "] 16777215 0",
        "Text 10 234 [short] 16777215 0",
        "Text 10 260 [" + third + "] 16777215 0",
        "Flip",
        "Refresh",
        "Size 22",
    };
    EXPECT_EQ(Recorder::calls, expected);
    // Three empty texts draw three empty lines.
    Recorder::calls.clear();
    WindowScale = 2;
    ScreenWidth = 641;
    ReportRuntimeError(false, "", "", "");
    EXPECT_EQ(Recorder::calls[5], "Box 0 192 640 288 12800 1");
    EXPECT_EQ(Recorder::calls[8], "Text 10 200 [] 16777215 0");
    EXPECT_EQ(Recorder::calls[10], "Text 10 260 [] 16777215 0");
}

TEST_F(RuntimeErrorTest, WithoutTextDrawingTheBoxIsAMessageBox) {
    GetRuntimeErrorServices().drawText = nullptr;
    GetRuntimeErrorServices().readWaitInput = nullptr;
    ReportRuntimeError(false, "one", "two", "three");
    EXPECT_EQ(Recorder::calls,
              (std::vector<std::string>{"MessageBox one\ntwo\nthree", "Refresh", "Size 22"}));
    // The shell's own message box, which has already waited for the player.
    ResetRuntimeErrorServices();
    GetRuntimeErrorServices().drawText = nullptr;
    shell_test::MessageBoxCapture box;
    ReportRuntimeError(false, "a", "b", "c");
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(box.text(), u"a\nb\nc");
    EXPECT_EQ(box.caption(), u"エラー");
}

TEST_F(RuntimeErrorTest, TheWaitEndsOnAPressALongHoldOrTheSystemKeys) {
    struct Case {
        const char* name;
        std::vector<ReportWaitInput> inputs;
        int rounds;
        bool systemKeys;
    };
    ReportWaitInput none, press, held, mouseHeld, mousePress, f12, f11;
    press.decidePressed = true;
    held.decideHeld = true;
    mouseHeld.leftMouseHeld = true;
    mousePress.leftMousePressed = true;
    f12.f12Held = true;
    f11.f11Held = true;
    const std::vector<Case> cases = {
        {"a fresh press", {none, none, press}, 3, false},
        {"a mouse click", {mousePress}, 1, false},
        {"Decide held from before", {held}, 11, false},
        {"the mouse held", {mouseHeld}, 11, false},
        {"a hold that lets go starts again", {held, held, none, held}, 14, false},
        {"F12", {none, f12}, 2, true},
        {"F11", {none, f11}, 2, true},
        // The press that raised the report (F11's reload) is still held: it ends nothing until
        // the key is let go and pressed again.
        {"F11 held from before", {f11, f11, f11, none, f11}, 5, true},
        {"F12 held from before", {f12, f12, press}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndRepeatedReports();  // each case stands for a report of its own frame
        Recorder::calls.clear();
        Recorder::inputs = c.inputs;
        Recorder::rounds = 0;
        ReportRuntimeError(false, "x", "", "");
        EXPECT_EQ(Recorder::rounds, c.rounds);
        EXPECT_EQ(std::count(Recorder::calls.begin(), Recorder::calls.end(), "SystemKeys"),
                  c.systemKeys ? 1 : 0);
        EXPECT_EQ(std::count(Recorder::calls.begin(), Recorder::calls.end(), "Wait 16"),
                  c.rounds - 1);
        EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
    }
}

// A script failing the same way again and again in one frame (a call chain thousands deep, a
// loop) shows one box and logs one report, then one line counting the repeats; the next frame
// shows the report again.
TEST_F(RuntimeErrorTest, ARunOfIdenticalReportsShowsOneBoxAndCountsTheRest) {
    for (int i = 0; i < 1000; ++i) ReportRuntimeError(false, "again", "here", "");
    ReportRuntimeError(false, "other", "", "");
    ReportRuntimeError(false, "other", "", "");
    EndRepeatedReports();
    EXPECT_EQ(std::count(Recorder::calls.begin(), Recorder::calls.end(), "Flip"), 2);
    EXPECT_EQ(Log(),
              "again\r\nhere\r\n\r\n--------------------\r\n"
              "(直前のエラーがさらに 999 回繰り返されました)\r\n--------------------\r\n"
              "other\r\n\r\n\r\n--------------------\r\n"
              "(直前のエラーがさらに 1 回繰り返されました)\r\n--------------------\r\n");
    ReportRuntimeError(false, "other", "", "");
    EXPECT_EQ(std::count(Recorder::calls.begin(), Recorder::calls.end(), "Flip"), 3);
    // The count's line speaks the player's language like the reports around it.
    UiLanguage = 1;
    std::filesystem::remove(kErrorLogFileName);
    EndRepeatedReports();
    for (int i = 0; i < 3; ++i) ReportRuntimeError(false, "again", "", "");
    EndRepeatedReports();
    EXPECT_EQ(Log(),
              "again\r\n\r\n\r\n--------------------\r\n"
              "(The error above was repeated 2 more times)\r\n--------------------\r\n");
}

// Once the main loop leaves, nothing more is logged or shown: a loop that reports each step
// writes nothing after the window was closed.
TEST_F(RuntimeErrorTest, ReportsAfterTheQuitPathAreDropped) {
    Recorder::quitRequested = 1;
    ReportRuntimeError(false, "gone", "", "");
    for (int i = 0; i < 1000; ++i) ReportRuntimeError(false, "step", std::to_string(i), "");
    EXPECT_EQ(Log(), "gone\r\n\r\n\r\n--------------------\r\n");
    EXPECT_TRUE(Recorder::calls.empty());
}

TEST_F(RuntimeErrorTest, AClosedWindowTakesTheQuitPath) {
    Recorder::quitRequested = 1;
    ReportRuntimeError(false, "gone", "", "");
    EXPECT_EQ(TheGameSystem.gameState, GameState::Quit);
    EXPECT_EQ(CommandStepCounter, 5000000);
    EXPECT_EQ(Log(), "gone\r\n\r\n\r\n--------------------\r\n");
    EXPECT_TRUE(Recorder::calls.empty());
    EXPECT_TRUE(LastErrorText.empty());
    // A close during the wait.
    TheGameSystem.gameState = GameState::Run;
    CommandStepCounter = 0;
    Recorder::quitRequested = 0;
    Recorder::pumpResult = -1;
    ReportRuntimeError(false, "closed while waiting", "", "");
    EXPECT_EQ(TheGameSystem.gameState, GameState::Quit);
    EXPECT_EQ(CommandStepCounter, 5000000);
    EXPECT_EQ(Recorder::rounds, 0);
}

TEST_F(RuntimeErrorTest, ReportsAreDroppedDuringASceneReloadOrOutsideRun) {
    ReportCapture capture;
    TheGameSystem.sceneReloadRequested = 1;
    ReportRuntimeError(true, "reload", "", "");
    TheGameSystem.sceneReloadRequested = 0;
    for (GameState state : {GameState::Restart, GameState::Quit}) {
        TheGameSystem.gameState = state;
        ReportRuntimeError(true, "not running", "", "");
    }
    EXPECT_TRUE(ReportCapture::reports().empty());
    EXPECT_TRUE(Recorder::calls.empty());
    EXPECT_TRUE(DebugWindowText.empty());
    EXPECT_FALSE(std::filesystem::exists(kErrorLogFileName));
}

// Reports made while a game is being read back are kept, not dropped, and made in their order once
// the last hold ends; one kept while the game is being torn down is dropped when given.
TEST_F(RuntimeErrorTest, HeldReportsAreMadeInTheirOrderWhenTheLastHoldEnds) {
    ReportCapture capture;
    HoldRuntimeErrors();
    HoldRuntimeErrors();
    ReportRuntimeError(true, "first", "a", "");
    TheGameSystem.sceneReloadRequested = 1;  // the read asks for the reload before it ends
    GiveHeldRuntimeErrors();
    ReportRuntimeError(false, "second", "b", "");
    EXPECT_TRUE(ReportCapture::reports().empty());
    TheGameSystem.sceneReloadRequested = 0;
    GiveHeldRuntimeErrors();
    const std::vector<CapturedReport> made = {{"first", "a", ""}, {"second", "b", ""}};
    EXPECT_EQ(ReportCapture::reports(), made);
    EXPECT_EQ(LastErrorText, "second\nb\n");
    // Given again with nothing held: nothing more, and reports are made at once again.
    GiveHeldRuntimeErrors();
    ReportRuntimeError(false, "third", "", "");
    EXPECT_EQ(ReportCapture::reports().size(), 3u);
    // Kept while the game was being read, given after the player went back to the title.
    HoldRuntimeErrors();
    ReportRuntimeError(false, "torn down", "", "");
    TheGameSystem.gameState = GameState::Restart;
    GiveHeldRuntimeErrors();
    EXPECT_EQ(ReportCapture::reports().size(), 3u);
}

// What a game starting finds is kept until it runs: begun again while kept (the first restart
// point after the start-up) it is given once, in order. A start that ends first tells what it kept
// before what ends it, and a hold left at the end is told and ended.
TEST_F(RuntimeErrorTest, ReportsOfAStartWaitUntilTheGameRunsOrAreToldBeforeItEnds) {
    ReportCapture capture;
    TheGameSystem.gameState = GameState::Restart;
    HoldRuntimeErrorsWhileStarting();
    ReportRuntimeError(false, "tune", "a", "");
    HoldRuntimeErrorsWhileStarting();
    ReportRuntimeError(false, "cell", "b", "");
    TheGameSystem.gameState = GameState::Run;
    EXPECT_TRUE(ReportCapture::reports().empty());
    GiveRuntimeErrorsHeldWhileStarting();
    std::vector<CapturedReport> made = {{"tune", "a", ""}, {"cell", "b", ""}};
    EXPECT_EQ(ReportCapture::reports(), made);
    ReportRuntimeError(false, "running", "", "");
    EXPECT_EQ(ReportCapture::reports().size(), 3u);

    ReportCapture::reports().clear();
    TheGameSystem.gameState = GameState::Restart;
    HoldRuntimeErrorsWhileStarting();
    ReportRuntimeError(false, "tune", "", "");
    ReportBeforeExit("damaged", "file", "");
    ReportRuntimeError(false, "after", "", "");
    TellHeldRuntimeErrorsBeforeExit();
    EXPECT_EQ(Recorder::calls,
              (std::vector<std::string>{"Flush", "MessageBox tune", "Flush",
                                        "MessageBox damaged\nfile", "Flush", "MessageBox after"}));
    const std::string log = Log();
    EXPECT_LT(log.find("tune"), log.find("damaged"));
    EXPECT_LT(log.find("damaged"), log.find("after"));
    // Nothing is held any more.
    TheGameSystem.gameState = GameState::Run;
    ReportRuntimeError(false, "running", "", "");
    EXPECT_EQ(ReportCapture::reports(), (std::vector<CapturedReport>{{"running", "", ""}}));
}

TEST_F(RuntimeErrorTest, TheDebugTextAndTheLastErrorText) {
    CurrentMapEventId = 3;
    CurrentCommonEventId = 5;
    CurrentScriptLine = 12;
    ReportRuntimeError(false, "エラー", "b", "c");
    const std::string locale = GameCodePageLocale();
    EXPECT_EQ(DebugWindowText,
              ConvertUtf8ToCodePage(locale.c_str(), "エラー") + std::string("\r\nb\r\nc") +
                  ConvertUtf8ToCodePage(locale.c_str(), " -->[MapEv3/ｺﾓﾝ5/12行]") + "\r\n");
    EXPECT_EQ(LastErrorText, "エラー\nb\nc");
    DebugWindowText.clear();
    CurrentMapEventId = CurrentCommonEventId = -1;
    CurrentScriptLine = 0;
    ReportRuntimeError(false, "a", "", "");
    EXPECT_EQ(
        DebugWindowText,
        "a\r\n\r\n" + std::string(ConvertUtf8ToCodePage(locale.c_str(), " -->[0行]")) + "\r\n");
}

// A text of megabytes (a script's value, a name it built) is reported by its start and its
// length, cut between characters, everywhere the report goes.
TEST_F(RuntimeErrorTest, LongTextsAreReportedByTheirStartAndLength) {
    const std::string long16 = "x" + std::string(std::size_t{16} << 20, 'y');
    const std::string japanese = std::string(4095, 'a') + "あいう";
    ReportRuntimeError(false, "a", long16, japanese);
    const std::string expectedSecond =
        long16.substr(0, 4096) + "... (" + std::to_string(long16.size()) + " bytes)";
    const std::string expectedThird =
        std::string(4095, 'a') + "... (" + std::to_string(japanese.size()) + " bytes)";
    EXPECT_EQ(LastErrorText, "a\n" + expectedSecond + "\n" + expectedThird);
    EXPECT_LT(DebugWindowText.size(), std::size_t{10000});
    const std::string log = shell_test::ReadBytes(kErrorLogFileName);
    EXPECT_NE(log.find(expectedSecond), std::string::npos);
    EXPECT_LT(log.size(), std::size_t{10000});
}

TEST_F(RuntimeErrorTest, ALogThatCannotBeOpenedIsNeverThrownAway) {
    std::filesystem::create_directory(kErrorLogFileName);
    shell_test::WriteBytes(std::string(kErrorLogFileName) + "/keep", "earlier");
    EXPECT_FALSE(AppendErrorLogLine("lost"));
    ReportRuntimeError(false, "still shown", "", "");
    EXPECT_EQ(shell_test::ReadBytes(std::string(kErrorLogFileName) + "/keep"), "earlier");
    EXPECT_NE(std::find(Recorder::calls.begin(), Recorder::calls.end(),
                        "Text 10 200 [still shown] 16777215 0"),
              Recorder::calls.end());
    std::filesystem::remove_all(kErrorLogFileName);
}

TEST_F(RuntimeErrorTest, LocationTextsOfACallChain) {
    EXPECT_EQ(GetScriptLocationText(), "処理地点:【行 0 】");
    CurrentScriptLine = 7;
    CurrentMapEventId = 2;
    EXPECT_EQ(GetScriptLocationText(), "処理地点:【マップEv 2 行 7 】");
    EXPECT_EQ(BuildCallStackText(nullptr, true), "");

    Game_Interpreter a;
    a.mapEventId = 4;
    a.line = 10;
    Game_Interpreter& b = a.AddChild();
    b.commonEventId = 7;
    b.line = 3;
    Game_Interpreter& c = b.AddChild();
    c.commonEventId = 9;
    c.line = 2;
    EXPECT_EQ(BuildCallStackText(&c, true), "Common9 line2 <- \r\nCommon7 line2 <- \r\nEv4  line9");
    for (const Game_Interpreter* i : {&a, &b, &c}) {
        EXPECT_EQ(BuildCallStackText(i, false),
                  "Ev4  line9 -> \r\nCommon7 line2 -> \r\nCommon9 line2");
    }
    RunningInterpreter = &c;
    EXPECT_EQ(GetScriptLocationText(),
              "処理地点:【コモンEv 9 行 2 】       <=[ Common7 line2 <- Ev4  line9 ]");
    c.mapEventId = 12;
    // The quoted entry format puts a blank after the map event and another before "line".
    EXPECT_EQ(BuildCallStackText(&c, true).substr(0, 18), "Ev12 Common9 line2");
    RunningInterpreter = &a;
    EXPECT_EQ(GetScriptLocationText(), "処理地点:【マップEv 4 行 10 】");
    // A copied chain keeps its own links.
    Game_Interpreter copy = a;
    EXPECT_EQ(copy.children[0].parent, &copy);
    EXPECT_EQ(copy.children[0].children[0].parent, &copy.children[0]);
    RunningInterpreter = nullptr;
}

TEST_F(RuntimeErrorTest, TheDataFileReadersReportThroughIt) {
    InstallRuntimeErrorReporting();
    ReportCapture capture;
    GetDataFileServices().reportRuntimeError("d1", "d2", "d3");
    EXPECT_EQ(GetDataFileServices().scriptLocation(), "処理地点:【行 0 】");
    ResetDataFileServices();
    EXPECT_EQ(ReportCapture::reports(), (std::vector<CapturedReport>{{"d1", "d2", "d3"}}));
}
