// System variables and strings through the variable store, as a script reads and writes them:
// window defaults and clamps, live entries, the clock, the window, the clipboard consent, sound,
// map scroll, key configuration and fonts. The outside world (window, mouse, clipboard, message
// box) is replaced by a recorder.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/base/GameIni.h"
#include "runtime/base/GameRandom.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/script/SystemVariables.h"
#include "runtime/shell/StartUp.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_Fog.h"
#include "runtime/world/Game_MapState.h"

namespace {

// Entry n is addressed as variable number 9000000 + n, and string n as 9900000 + n; Set, Get,
// SetText and GetText add these bases.
constexpr std::int32_t kVariable = 9000000;
constexpr std::int32_t kString = 9900000;

// What the entries did to the outside world, in order.
struct Recorder {
    // Holds window, drawing and mouse actions only. Clipboard, questions and font changes have
    // their own fields, so they never disturb the exact lists the tests compare.
    std::vector<std::string> calls;
    std::int32_t fullWidth = 1920, fullHeight = 1040;
    // Written back by the recorded scale call, so an entry that reads the scale after setting it
    // sees its own change.
    double scale = 1.0;
    bool maximised = false;
    std::int32_t windowTop = 10;
    std::string clipboard;
    bool answerYes = true;
    std::int32_t questions = 0;
    std::u16string question;
    std::int32_t fontResets = 0;
    std::vector<std::pair<std::int32_t, std::string>> fontSlots;
    std::int64_t now = 0;
    bool active = true;
};
Recorder R;

void Record(std::string call) {
    R.calls.push_back(std::move(call));
}

SystemVariableServices RecordingServices() {
    // Starts from a copy of the current services, so a service not replaced here keeps what it
    // had. TearDown resets the table, which keeps one test's changes out of the next copy.
    SystemVariableServices s = GetSystemVariableServices();
    s.currentTime = [] { return R.now; };
    s.isHardwareDrawing = [] { return 0; };
    s.isMainWindowActive = [] { return R.active ? 1 : 0; };
    s.windowScaleFactor = [] { return R.scale; };
    s.setWindowScaleFactors = [](double x, double) {
        R.scale = x;
        // Adding 0.5 rounds to the nearest percent. A plain cast cuts off, and a factor such as
        // 0.29 times 100 comes out just below 29 and would be recorded as 28.
        Record("scale " + std::to_string(static_cast<int>(x * 100 + 0.5)));
    };
    s.selectWindowStyle = [](std::int32_t style) { Record("style " + std::to_string(style)); };
    s.changeWindowMode = [](std::int32_t w) { Record("windowed " + std::to_string(w)); };
    s.setDrawTarget = [](std::int32_t t) { Record("target " + std::to_string(t)); };
    s.restoreOrMaximiseWindow = [](bool maximise) {
        R.maximised = maximise;
        Record(maximise ? "maximise" : "restore");
    };
    // Answers with what the last restore or maximise call stored, which lets entry 138 read back
    // the mode it has just set.
    s.isWindowMaximised = [] { return R.maximised; };
    s.fullScreenClientSize = [](std::int32_t* w, std::int32_t* h) {
        *w = R.fullWidth;
        *h = R.fullHeight;
    };
    s.windowTopLeft = [](std::int32_t* x, std::int32_t* y) {
        *x = 40;
        *y = R.windowTop;
    };
    s.moveWindow = [](std::int32_t x, std::int32_t y) {
        Record("move " + std::to_string(x) + "," + std::to_string(y));
    };
    s.reloadGraphics = [] { Record("reload"); };
    s.setMouseClientPosition = [](std::int32_t x, std::int32_t y) {
        Record("mouse " + std::to_string(x) + "," + std::to_string(y));
    };
    s.setMouseCursorVisible = [](std::int32_t v) { Record("cursor " + std::to_string(v)); };
    s.copyToClipboard = [](const std::string& text) {
        R.clipboard = text;
        return true;
    };
    s.readClipboard = [] { return R.clipboard; };
    s.askYesNo = [](const char16_t* title, const char16_t* text) {
        // Title and text are joined, so one search covers both.
        R.question = std::u16string(title) + u"|" + text;
        ++R.questions;
        return R.answerYes;
    };
    s.resetFontCache = [] { ++R.fontResets; };
    s.setFontSlot = [](std::int32_t slot, const std::string& face) {
        R.fontSlots.emplace_back(slot, face);
        return true;
    };
    // No download service is attached, so an entry that called it without a check would break the
    // test rather than leave a record.
    s.abortDownload = nullptr;
    return s;
}

class SystemVariablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order here, tile size, window scale, screen width, screen height, has to match the
        // indices 0 to 3 used in TearDown.
        saved_ = {TileSize, WindowScale, ScreenWidth, ScreenHeight};
        savedIni_ = GameIniSettings;
        savedTestPlay_ = TestPlay;
        savedLanguage_ = UiLanguage;
        // The recorder is replaced as a whole, so screen size, scale and clipboard answers changed
        // by one test do not reach the next.
        R = Recorder{};
        GetSystemVariableServices() = RecordingServices();
        InstallSystemVariables();
        TileSize = 32;
        WindowScale = 1;
        ScreenWidth = 640;
        ScreenHeight = 480;
        TestPlay = false;
        FreshGame();
    }
    void TearDown() override {
        ResetSystemVariableServices();
        ResetVariableStoreLinks();
        ResetSoundLibraryCalls();
        TileSize = saved_[0];
        WindowScale = saved_[1];
        ScreenWidth = saved_[2];
        ScreenHeight = saved_[3];
        GameIniSettings = savedIni_;
        TestPlay = savedTestPlay_;
        UiLanguage = savedLanguage_;
        FreshGame();
        // FreshGame does not touch the sound manager, so volumes, fades and handles left by a test
        // are dropped here.
        TheSoundManager = Game_SoundManager();
    }

    // The records the entries read and write, as a new game has them.
    static void FreshGame() {
        StartupClipboardText.clear();
        SystemVariableRun = SystemVariableRunState{};
        TheBasicData = Game_BasicData();
        TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheVariables = Game_Variables(Game_Variables::QuietConstruction{});
        // The store reads and writes its settings through this pointer, so it has to be set again
        // after the store is replaced.
        TheVariables.systemState = &TheSystemState;
        TheInput = Game_Input();
        TheMapState = Game_MapState();
    }

    static void Set(std::int32_t n, std::int32_t value) {
        TheVariables.SetValue(kVariable + n, value);
    }
    static std::int32_t Get(std::int32_t n) { return TheVariables.GetValue(kVariable + n); }
    static void SetText(std::int32_t n, const std::string& text) {
        TheVariables.SetString(kString + n, nullptr, text);
    }
    static std::string GetText(std::int32_t n) { return TheVariables.GetString(kString + n); }

  private:
    std::array<std::int32_t, 4> saved_{};
    GameIniValues savedIni_;
    bool savedTestPlay_ = false;
    std::int32_t savedLanguage_ = 1;
};

TEST_F(SystemVariablesTest, MinusOneGivesTheWindowPositionsThatFollowTileSizeAndScale) {
    struct Case {
        std::int32_t n, tileSize, scale, stored;
    };
    // The expected positions grow with the tile size: entry 2 gives 304 at 32 and 380 at 40, both
    // 9.5 tiles, and entry 4 gives 170 at 32 and 85 at 16 with scale 2.
    const Case cases[] = {
        {1, 32, 1, 16},  {2, 32, 1, 304}, {2, 40, 1, 380}, {3, 32, 1, 320},
        {4, 32, 1, 170}, {4, 16, 2, 85},  {1, 16, 2, 8},
    };
    for (const Case& c : cases) {
        TileSize = c.tileSize;
        WindowScale = c.scale;
        Set(c.n, -1);
        EXPECT_EQ(Get(c.n), c.stored) << "sv " << c.n << " tile " << c.tileSize;
        // Only -1 asks for the computed position; another value is stored as written.
        Set(c.n, 123);
        EXPECT_EQ(Get(c.n), 123) << "sv " << c.n;
    }
}

TEST_F(SystemVariablesTest, WritesAreClampedOrCutToTheirWidth) {
    struct Case {
        std::int32_t n, written, read;
    };
    // Two kinds of limit are mixed here. Most rows clamp, such as 20000 to 10000 for entry 129.
    // Others keep only the low bits: 70000 - 65536 = 4464, 40000 read as signed 16 bits is 40000 -
    // 65536 = -25536, and 255 read as signed 8 bits is -1.
    const Case cases[] = {
        {15, 0, 1},           {16, -5, 1},         {22, 100, 3},  {22, -2, 0},
        {23, -1, 0},          {42, 9, 3},          {122, 4, 1},   {125, 0, 1},
        {125, 11, 10},        {129, 20000, 10000}, {130, -1, 0},  {131, -200000, -99999},
        {132, 200000, 99999}, {134, 5, 1},         {135, -3, 0},  {120, 7, 2},
        {5, 70000, 4464},     {36, 40000, -25536}, {14, 255, -1}, {100, -20, 0},
        {74, 5, 1},
    };
    for (const Case& c : cases) {
        Set(c.n, c.written);
        EXPECT_EQ(Get(c.n), c.read) << "sv " << c.n << " <- " << c.written;
    }
}

TEST_F(SystemVariablesTest, UnlistedAndFixedNumbersAndReadOnlyEntries) {
    // A number without an entry drops the write and reads -1, not 0 and not the 77 just written.
    for (std::int32_t n : {34, 58, 500, 99999}) {
        Set(n, 77);
        EXPECT_EQ(Get(n), -1) << n;
    }
    EXPECT_EQ(Get(113), 0);
    EXPECT_EQ(Get(114), 0);
    EXPECT_EQ(Get(115), 314);
    EXPECT_EQ(Get(84), 1);
    EXPECT_EQ(Get(116), 640);
    EXPECT_EQ(Get(119), 1);
    // Writes to read-only entries are dropped without an error, so the values read before still
    // stand.
    Set(115, 5);
    Set(13, 1);
    EXPECT_EQ(Get(115), 314);
    EXPECT_EQ(Get(13), 0);
    // Strings without a readable entry give an empty text, where numbers give -1.
    EXPECT_EQ(GetText(2000), "");
    EXPECT_EQ(GetText(25), "");
}

TEST_F(SystemVariablesTest, ChoiceMarginsNeedDataVersion230) {
    // The version sits in setting 15. At 229 a written 500 reads back as 0, and at 230 the same
    // write is kept, so 230 itself already counts as new enough.
    TheBasicData.settingNumbers[15] = 229;
    Set(26, 500);
    Set(27, 500);
    EXPECT_EQ(Get(26), 0);
    EXPECT_EQ(Get(27), 0);
    TheBasicData.settingNumbers[15] = 230;
    Set(26, 500);
    EXPECT_EQ(Get(26), 500);
}

TEST_F(SystemVariablesTest, DownloadFiguresReadAsBeforeAnyRequestAndNothingAborts) {
    Set(48, 5);
    // With no request running, the -1 is simply stored and read back; the empty call list below
    // shows that the write had no other effect.
    Set(48, -1);
    EXPECT_EQ(Get(48), -1);
    for (std::int32_t n : {43, 44, 45, 46, 47}) EXPECT_EQ(Get(n), 0) << n;
    // No request has been made, so there is no HTTP status yet (0 would be no figure at all).
    EXPECT_EQ(Get(51), -1);
    EXPECT_TRUE(R.calls.empty());
}

TEST_F(SystemVariablesTest, ASnapshotStoreKeepsItsOwnSettingsButLiveEntriesStayLive) {
    Game_SystemState snapshot(Game_SystemState::QuietConstruction{});
    Game_Variables store(Game_Variables::QuietConstruction{});
    // From here on the store writes its settings to the snapshot instead of TheSystemState.
    store.systemState = &snapshot;
    store.SetValue(kVariable + 9, 55);
    store.SetValue(kVariable + 21, 1);
    store.SetValue(kVariable + 100, 40);
    // A map 40 tiles wide is 1280 pixels, wider than the 640 pixel screen, so a live write of 100
    // would scroll it. On a map that fits the screen displayX would stay 0 either way and the
    // check would prove nothing.
    TheMapState.mapData.header.width = 40;
    store.SetValue(kVariable + 104, 100);
    EXPECT_EQ(snapshot.messageSpeed, 55);
    EXPECT_NE(TheSystemState.messageSpeed, 55);
    // Text shadow goes to the live state even through the snapshot store, while message speed and
    // the music correction stay in the snapshot.
    EXPECT_EQ(TheSystemState.textShadow, 1);
    EXPECT_EQ(snapshot.textShadow, 0);
    EXPECT_EQ(snapshot.bgmVolumeCorrection, 40);
    // The correction was stored in the snapshot without starting a fade on the running music.
    EXPECT_EQ(TheSoundManager.bgmFadeLeft, -1);
    EXPECT_EQ(TheMapState.displayX, 0);
    EXPECT_EQ(store.GetValue(kVariable + 9), 55);
}

TEST_F(SystemVariablesTest, ChipImageNamesLoseTheInternalBackslashCode) {
    // A complete three-byte code becomes "/", and neighbouring slashes shrink to one, so two codes
    // in a row also give a single "/". The last row shows that an incomplete code is left as it
    // is.
    const std::pair<std::string, std::string> cases[] = {
        {"CharaChip\x01\x02\x01\x01\x02\x01hero.png", "CharaChip/hero.png"},
        {"a//b///c", "a/b/c"},
        {"\x01\x02\x01", "/"},
        {"plain.png", "plain.png"},
        {"\x01\x02", "\x01\x02"},
    };
    for (const auto& [given, normalised] : cases) {
        EXPECT_EQ(NormaliseChipImageName(given), normalised);
    }
    static std::vector<std::pair<std::int32_t, std::string>> written;
    written.clear();
    GetVariableStoreLinks().writeCharacterGraphic = [](VariableCharacter who,
                                                       const std::string& name) {
        // The -99 marks a character that is no party member, so such a write would fail the
        // comparison below.
        written.emplace_back(who.partyMember ? who.number : -99, name);
        return true;
    };
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape before it.
    SetText(10,
            "a\x01\x02\x01\x01\x02\x01"
            "b");
    SetText(15, "c//d");
    ASSERT_EQ(written.size(), 2u);
    // Strings 10 and 15 reach party members 0 and 5, so the member is the string number minus 10,
    // and the name arrives already normalised.
    EXPECT_EQ(written[0], std::make_pair(0, std::string("a/b")));
    EXPECT_EQ(written[1], std::make_pair(5, std::string("c/d")));
}

TEST_F(SystemVariablesTest, FontSlotsReadNotFoundUntilSet) {
    EXPECT_EQ(GetText(62), "<<NotFound>>");
    EXPECT_EQ(GetText(67), "<<NotFound>>");
    SetText(63, "Serif");
    SetText(67, "Mono");
    // String 63 goes to slot 1 but 67 to slot 4, not 5: string 66 lies between them and is no font
    // slot, which is why it reads as empty below and not as "<<NotFound>>".
    EXPECT_EQ(R.fontSlots,
              (std::vector<std::pair<std::int32_t, std::string>>{{1, "Serif"}, {4, "Mono"}}));
    // The recorder does not fill fontNames, so the test stores the name itself to show where
    // string 63 is read from.
    TheSystemState.fontNames[1] = "Serif";
    EXPECT_EQ(GetText(63), "Serif");
    EXPECT_EQ(GetText(66), "");
}

TEST_F(SystemVariablesTest, FontThicknessResetsTheCacheOnlyOnAChange) {
    // Writes the value already there, which must not count as a change.
    Set(125, TheSystemState.fontThickness);
    EXPECT_EQ(R.fontResets, 0);
    Set(125, 7);
    EXPECT_EQ(R.fontResets, 1);
    Set(125, 7);
    EXPECT_EQ(R.fontResets, 1);
}

TEST_F(SystemVariablesTest, KeyCodesSwapBetweenButtons) {
    // Code 145 belonged to button 53, so 53 takes over the old 144 of button 52 and no two buttons
    // share a code. Button 54 is not involved and keeps 146. The same happens below with 301 and
    // 302.
    Set(52, 145);
    EXPECT_EQ(Get(52), 145);
    EXPECT_EQ(Get(53), 144);
    EXPECT_EQ(Get(54), 146);
    Set(56, 301);
    EXPECT_EQ(Get(56), 301);
    EXPECT_EQ(Get(55), 302);
    EXPECT_EQ(Get(57), 303);
}

TEST_F(SystemVariablesTest, ClipboardUnchangedSinceStartUpIsNotHandedOut) {
    GameIniSettings.ClipboardEnabled = 1;
    StartupClipboardText = "secret";
    R.clipboard = "secret";
    TestPlay = true;
    // While the clipboard still equals the text found at start-up, the script gets a marker
    // instead of it, and the player is not even asked.
    EXPECT_EQ(GetText(57), "<<StartClipBoard>>");
    EXPECT_EQ(R.questions, 0);
    // A changed clipboard is handed out once allowed, and the start-up text is forgotten.
    R.clipboard = "new";
    EXPECT_EQ(GetText(57), "new");
    EXPECT_TRUE(StartupClipboardText.empty());
}

TEST_F(SystemVariablesTest, ClipboardRefusalLastsForTheRun) {
    GameIniSettings.ClipboardEnabled = 1;
    R.answerYes = false;
    R.clipboard = "changed";
    EXPECT_EQ(GetText(57), "<<AccessDenied>>");
    EXPECT_EQ(GetText(57), "<<AccessDenied>>");
    // The second read has to reuse the refusal; asking again would make this 2.
    EXPECT_EQ(R.questions, 1);
    // Both texts of the question come from the message dictionary.
    EXPECT_EQ(R.question.find(kMessageErrorStringWide), std::u16string::npos) << "missing text";
    // A write still reaches the clipboard and is kept.
    SetText(57, "from game");
    EXPECT_EQ(R.clipboard, "from game");
    // Without the setting nothing is asked and the game reads back what it wrote.
    GameIniSettings.ClipboardEnabled = 0;
    // With the setting off, a write stays inside the game: the recorder's clipboard still holds
    // "from game" while the script reads back "kept".
    SetText(57, "kept");
    EXPECT_EQ(R.clipboard, "from game");
    EXPECT_EQ(GetText(57), "kept");
    EXPECT_EQ(R.questions, 1);
}

TEST_F(SystemVariablesTest, WindowScaleIsClampedToWhatTheDisplayHolds) {
    R.fullWidth = 300;
    R.fullHeight = 200;
    // The display allows 200 / 480 = 41.6 percent in height and 300 / 640 = 46.8 in width; the
    // smaller one counts and is cut to 41. The calls show the scale being set one percent higher
    // first, then to the final value, with the window style selected before each.
    Set(137, 50);
    EXPECT_EQ(R.calls,
              (std::vector<std::string>{"restore", "style 7", "scale 42", "style 7", "scale 41"}));
    EXPECT_EQ(Get(137), 41);
    R.calls.clear();
    R.fullWidth = 1920;
    R.fullHeight = 1040;
    Set(137, 10);
    // A request of 10 is raised to the lower limit of 25 percent.
    EXPECT_EQ(R.calls.back(), "scale 25");
    Set(137, 1000);
    // The upper limit again comes from the height: 1040 / 480 = 2.166, so 216 percent, although
    // the width would allow 300.
    EXPECT_EQ(Get(137), 216);
}

TEST_F(SystemVariablesTest, ScreenModeSwitchesAndReloadsOnlyWhenLeavingFullScreen) {
    GameIniSettings.WindowModeFlag = 1;
    R.scale = 1.5;
    Set(138, 1);
    // Mode 1 is a maximised window: it stays windowed, sets no scale and needs no reload.
    EXPECT_EQ(R.calls, (std::vector<std::string>{"windowed 1", "target -2", "style 2", "maximise",
                                                 "cursor 1"}));
    EXPECT_EQ(Get(138), 1);
    R.calls.clear();
    Set(138, 2);
    EXPECT_EQ(GameIniSettings.WindowModeFlag, 0);
    // Mode 2 clears the window flag and reloads the graphics, but selects no window style.
    EXPECT_EQ(R.calls, (std::vector<std::string>{"windowed 0", "target -2", "reload", "cursor 1"}));
    EXPECT_EQ(Get(138), 2);
    // Back to a window from full screen: scale 1 and a reload; a window above the screen comes
    // down to its top.
    R.calls.clear();
    R.windowTop = -30;
    Set(138, 0);
    EXPECT_EQ(GameIniSettings.WindowModeFlag, 1);
    // The scale was 1.5 before full screen and comes back as 1, set as 101 and then 100 percent.
    // The move keeps x at 40 and lifts y from -30 to 0.
    EXPECT_EQ(R.calls, (std::vector<std::string>{"windowed 1", "target -2", "restore", "cursor 1",
                                                 "reload", "style 7", "scale 101", "style 7",
                                                 "scale 100", "move 40,0"}));
    EXPECT_EQ(Get(138), 0);
    // From a plain window the current scale stays; other values do nothing.
    R.calls.clear();
    R.scale = 2.0;
    // With the top at 0 no move follows, so the scale is the last call recorded.
    R.windowTop = 0;
    Set(138, 0);
    EXPECT_EQ(R.calls.back(), "scale 200");
    R.calls.clear();
    Set(138, 3);
    EXPECT_TRUE(R.calls.empty());
}

TEST_F(SystemVariablesTest, MouseAndPointer) {
    WindowScale = 2;
    TheInput.mouseX = 5;
    TheInput.mouseY = 6;
    Set(71, 10);
    Set(72, 20);
    // Positions are multiplied by the window scale of 2. Writing x = 10 keeps the current y of 6
    // and gives 20,12; writing y = 20 then uses the new x and gives 20,40, so the first write must
    // already have updated the stored position.
    EXPECT_EQ(R.calls, (std::vector<std::string>{"mouse 20,12", "mouse 20,40"}));
    EXPECT_EQ(Get(71), 10);
    // The previous position follows in unscaled units, 20 and not 40.
    EXPECT_EQ(TheInput.prevMouseY, 20);
    R.calls.clear();
    Set(74, 0);
    TheInput.mouseY = -1;
    Set(74, 0);
    // The pointer is back inside, so the inactive window is now the only reason to show the
    // cursor. It is hidden only when the pointer is inside and the window active, yet entry 74
    // still reads the 0 that was written.
    TheInput.mouseY = 3;
    R.active = false;
    Set(74, 0);
    EXPECT_EQ(R.calls, (std::vector<std::string>{"cursor 0", "cursor 1", "cursor 1"}));
    EXPECT_EQ(Get(74), 0);
    Set(69, 1);
    EXPECT_EQ(Get(69), 1);
    EXPECT_EQ(TheGameSystem.titleInfoMode, -10);
    // Set back, so the -10 below is proved to come from entry 70 and not from entry 69.
    TheGameSystem.titleInfoMode = 0;
    Set(70, 5);
    EXPECT_EQ(Get(70), 1);
    EXPECT_EQ(TheGameSystem.titleInfoMode, -10);
}

TEST_F(SystemVariablesTest, ClockReadsUniversalTimeWithTheOffset) {
    R.now = 951782400;  // 2000-02-29 00:00:00 UTC
    Set(75, 1);
    // The offset is in seconds, here 3 hours, 4 minutes and 5 seconds, so the clock reads 03:04:05
    // on the same day.
    Set(83, 3 * 3600 + 4 * 60 + 5);
    const std::int32_t expected[] = {2000, 2, 29, 3, 4, 5};
    for (std::int32_t n = 77; n <= 82; ++n) EXPECT_EQ(Get(n), expected[n - 77]) << n;
    // One second before midnight falls on 28 February, and the offset itself may be negative and
    // reads back as -1.
    Set(83, -1);
    EXPECT_EQ(Get(79), 28);
    EXPECT_EQ(Get(83), -1);
    EXPECT_EQ(Get(75), 1);
}

TEST_F(SystemVariablesTest, MapScrollIsClampedToTheMap) {
    struct Case {
        std::int32_t width, loop, written, displayX, read;
    };
    // displayX counts quarter pixels, so a written 100 is stored as 400. A plain map 40 tiles wide
    // ends at 40 * 32 - 640 = 640 pixels, or 2560. A looping map may run half a screen over: up to
    // 1280 - 320 = 960 and down to -319.
    const Case cases[] = {
        {20, 0, 0, 0, 0},         {20, 0, 100, 0, 0},      {40, 0, 100, 400, 100},
        {40, 0, 5000, 2560, 640}, {40, 0, -7, 0, 0},       {40, 1, -500, -1276, -319},
        {40, 1, 5000, 3840, 960}, {40, 1, 900, 3600, 900},
    };
    for (const Case& c : cases) {
        TheMapState.mapData.header.width = c.width;
        TheMapState.loopX = static_cast<std::uint8_t>(c.loop);
        Set(104, c.written);
        EXPECT_EQ(TheMapState.displayX, c.displayX) << c.width << " " << c.written;
        EXPECT_EQ(Get(104), c.read) << c.width << " " << c.written;
    }
    // A display past the wrap point reads on the map's left side.
    TheMapState.displayX = 4 * 1000;
    // 1000 pixels lie beyond the wrap point at 960, so the map width of 1280 is taken off and the
    // entry reads -280.
    EXPECT_EQ(Get(104), 1000 - 40 * 32);
    TheMapState.mapData.header.height = 15;
    TheMapState.loopY = 0;
    Set(105, 100);
    // The map is exactly as high as the screen, 15 * 32 = 480, and the one extra pixel allowed at
    // the bottom makes 4 quarter pixels.
    EXPECT_EQ(TheMapState.displayY, 4);
    TheMapState.loopY = 1;
    Set(105, -1000);
    // The lower limit for y is one pixel beyond half the screen height of 240, whereas x stops one
    // pixel short of half the width.
    EXPECT_EQ(Get(105), -241);
}

// The far end a script scrolls a plain map to is the one the player's own scrolling stops at,
// whatever the screen and tile sizes (the map's last column at the screen's right edge, its last
// row a pixel past the bottom as before), and a map smaller than the screen stays at 0.
TEST_F(SystemVariablesTest, MapScrollStopsAtTheMapsEdgeOnEveryScreen) {
    struct Case {
        std::int32_t screenWidth, screenHeight, tile, width, height, written, displayX, displayY;
    };
    // In the first row x ends at (1280 - 800) * 4 = 1920 and y at (960 - 600 + 1) * 4 = 1444. The
    // last two maps, 480 by 320 pixels, are smaller than the screen, so both a huge and a small
    // value give 0.
    const Case cases[] = {
        {800, 600, 32, 40, 30, 99999, (40 * 32 - 800) * 4, (30 * 32 - 600 + 1) * 4},
        {640, 480, 16, 60, 50, 99999, (60 * 16 - 640) * 4, (50 * 16 - 480 + 1) * 4},
        {640, 480, 32, 15, 10, 99999, 0, 0},
        {640, 480, 32, 15, 10, 50, 0, 0},
    };
    for (const Case& c : cases) {
        ScreenWidth = c.screenWidth;
        ScreenHeight = c.screenHeight;
        TileSize = c.tile;
        TheMapState.mapData.header.width = c.width;
        TheMapState.mapData.header.height = c.height;
        // Looping maps have other limits, so both flags are cleared for these cases.
        TheMapState.loopX = TheMapState.loopY = 0;
        Set(104, c.written);
        Set(105, c.written);
        EXPECT_EQ(TheMapState.displayX, c.displayX) << c.screenWidth << " " << c.width;
        EXPECT_EQ(TheMapState.displayY, c.displayY) << c.screenHeight << " " << c.height;
    }
}

TEST_F(SystemVariablesTest, MusicVolumeAndTempoReachTheSoundManager) {
    Game_SoundManager& m = TheSoundManager;
    m = Game_SoundManager();
    TheSystemState.bgmVolumeCorrection = 50;
    m.bgmVolume = 30;
    Set(95, 80);
    EXPECT_EQ(Get(95), 80);
    EXPECT_EQ(TheGameSystem.bgmDatabaseVolume, 80);
    // The volume played is the written one times the correction: 80 at 50 percent is 40. The
    // uncorrected 80 is what the entry reads back, and the fade starts from the old 30 over 3
    // frames.
    EXPECT_EQ(m.bgmVolume, 40);
    EXPECT_EQ(m.bgmFadeFromVolume, 30);
    EXPECT_EQ(m.bgmFadeLeft, 3);
    // A running change keeps its timing.
    m.bgmFadeLeft = 5;
    Set(95, 100);
    // The target moves to 100 at 50 percent, which is 50, while the 5 frames left are not reset to
    // 3.
    EXPECT_EQ(m.bgmVolume, 50);
    EXPECT_EQ(m.bgmFadeLeft, 5);
    // The correction: one frame, then stored (never below 0).
    m.bgmFadeLeft = -1;
    TheGameSystem.bgsDatabaseVolume = 60;
    Set(101, 50);
    // The stored background sound volume of 60 is corrected by 50 percent to 30.
    EXPECT_EQ(m.bgsVolume, 30);
    EXPECT_EQ(m.bgsFadeLength, 1);
    EXPECT_EQ(Get(101), 50);

    static std::vector<std::pair<int, std::int32_t>> frequencies;
    frequencies.clear();
    GetSoundLibraryCalls().setFrequency = [](int hz, std::int32_t handle) {
        frequencies.emplace_back(hz, handle);
        return 0;
    };
    m.currentBgmHandle = 7;
    m.baseFrequency[7] = 44100;
    // Tempo is a percentage of the handle's base frequency: 50 percent of 44100 is 22050, sent to
    // the current music handle 7.
    Set(96, 50);
    EXPECT_EQ(Get(96), 50);
    EXPECT_EQ(frequencies, (std::vector<std::pair<int, std::int32_t>>{{22050, 7}}));
}

TEST_F(SystemVariablesTest, FrameSkipIsAppliedClamped) {
    Set(33, 5);
    EXPECT_EQ(Get(33), 2);
    // Both factors are exact in binary, so comparing floats for equality is sound here.
    EXPECT_EQ(TheSystemState.GetFrameSkipFactor(), 0.25f);
    Set(33, 0);
    EXPECT_EQ(TheSystemState.GetFrameSkipFactor(), 1.0f);
}

TEST_F(SystemVariablesTest, RandomSeedAndLanguage) {
    Set(110, 12345);
    EXPECT_EQ(Get(110), 12345);
    // Read a second time to show that reading the seed does not advance the generator.
    EXPECT_EQ(Get(110), 12345);
    // The next random number is one step on from the written seed; with the range 0, 0 the stepped
    // value comes back unreduced.
    EXPECT_EQ(GameRandom(0, 0), ParkMillerStep(12345));

    Set(141, 5);
    // A language number that is too high is clamped to 1, and the clamped value is what gets
    // remembered.
    EXPECT_EQ(Get(141), 1);
    EXPECT_EQ(TheSystemState.rememberedUiLanguage, 1);
    Set(141, -1);
    // -1 drops the choice and falls back to the language of the basic data, while the remembered
    // value stays -1.
    EXPECT_EQ(Get(141), TheBasicData.UiLanguageSetting());
    EXPECT_EQ(TheSystemState.rememberedUiLanguage, -1);
}

TEST_F(SystemVariablesTest, PlainStringsAndTheTitleOverride) {
    SetText(26, "<");
    SetText(51, "free");
    SetText(60, "My title");
    SetText(25, "ignored");
    EXPECT_EQ(GetText(26), "<");
    EXPECT_EQ(GetText(51), "free");
    EXPECT_EQ(TheSystemState.windowTitleOverride, "My title");
    // A new title also sets the title mode to -10, as entries 69 and 70 do.
    EXPECT_EQ(TheGameSystem.titleInfoMode, -10);
    FogReloadRequest = 0;
    SetText(31, "fog.png");
    EXPECT_EQ(GetText(31), "fog.png");
    EXPECT_EQ(FogReloadRequest, 1);
    // FreshGame does not reset this global, so the request is taken back here before it can reach
    // another test.
    FogReloadRequest = 0;
    TheGameSystem.choiceSlotTexts[2] = "third";
    // String 42 reads choice slot 2 directly from the game system.
    EXPECT_EQ(GetText(42), "third");
    EXPECT_EQ(GetText(25), "");
}

// Without a display the window entries change only the library's own window state.
TEST_F(SystemVariablesTest, WithoutADisplayTheLibraryKeepsTheWindowScale) {
    ResetSystemVariableServices();
    // This scale belongs to the library's own window state, which outlives the test, so it is kept
    // here and put back at the end.
    const double before = GetSystemVariableServices().windowScaleFactor();
    Set(137, 100);
    EXPECT_EQ(Get(137), 100);
    Set(138, 0);
    EXPECT_EQ(Get(138), 0);
    // Choosing a plain window while already in one keeps the scale.
    EXPECT_EQ(Get(137), 100);
    GetSystemVariableServices().setWindowScaleFactors(before, -1.0);
}

}  // namespace
