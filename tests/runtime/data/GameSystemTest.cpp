// The system object: initial values, the transition settings and timers, the transition's
// drawing steps through recorded graphics calls, and the mouse confinement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Library/Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_System.h"

namespace {

// One line of text per graphics call, in call order, so a single comparison checks the calls, the
// recorded arguments and their order. Tests clear it between steps to look at one step alone.
std::vector<std::string> gCalls;
// One entry per clipCursor call: left, top, right, bottom, or an empty vector when the call passed
// null to release the cursor.
std::vector<std::vector<std::int32_t>> gClips;
// Read by isWindowed at each call, so a test can leave and enter windowed mode halfway through.
bool gWindowed = true;

// Replaces the tables of graphics and window functions that Game_System calls through with
// recorders, so its drawing steps can be checked without a screen or a window.
class GameSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gCalls.clear();
        gClips.clear();
        gWindowed = true;
        // The copy has to be taken before the assignments below, since g refers to the live table
        // that TearDown restores.
        savedGraphics_ = GetGameSystemGraphics();
        GameSystemGraphics& g = GetGameSystemGraphics();
        // The handle depends on how many calls are recorded so far, this one included: after two
        // destroys the next two graphs are 103 and 104. Two graphs made in a row therefore never
        // share a handle.
        g.makeGraph = [](std::int32_t w, std::int32_t h, std::int32_t) {
            gCalls.push_back("make " + std::to_string(w) + "x" + std::to_string(h));
            return static_cast<std::int32_t>(100 + gCalls.size());
        };
        g.destroyGraph = [](std::int32_t graph) {
            gCalls.push_back("destroy " + std::to_string(graph));
            return 0;
        };
        g.loadBlendGraph = [](const std::string& path) {
            gCalls.push_back("load " + path);
            return 77;
        };
        g.setBlendMode = [](std::int32_t mode, std::int32_t param) {
            gCalls.push_back("blend " + std::to_string(mode) + " " + std::to_string(param));
            return 0;
        };
        // Only the handle is recorded; a wrong position or a wrong last argument would not show in
        // these tests.
        g.drawGraph = [](std::int32_t, std::int32_t, std::int32_t graph, std::int32_t) {
            gCalls.push_back("draw " + std::to_string(graph));
            return 0;
        };
        g.drawBlendGraph = [](std::int32_t, std::int32_t, std::int32_t graph, std::int32_t,
                              std::int32_t blend, std::int32_t border, std::int32_t range) {
            gCalls.push_back("wipe " + std::to_string(graph) + " " + std::to_string(blend) + " " +
                             std::to_string(border) + " " + std::to_string(range));
            return 0;
        };
        g.copyDrawTargetToGraph = [](std::int32_t, std::int32_t, std::int32_t r, std::int32_t b,
                                     std::int32_t graph) {
            gCalls.push_back("copy " + std::to_string(r) + "x" + std::to_string(b) + " " +
                             std::to_string(graph));
            return 0;
        };
        GameSystemWindow& w = GetGameSystemWindow();
        w.isWindowed = [] { return gWindowed; };
        w.isActive = [] { return true; };
        // With this origin and the scale of 1.5 below, a 640x480 screen covers 10,20 to 970,740.
        w.clientOrigin = [](std::int32_t* x, std::int32_t* y) {
            *x = 10;
            *y = 20;
            return true;
        };
        w.scaleFactor = [] { return 1.5; };
        // A null rectangle is stored as an empty vector, which keeps a release apart from a call
        // that never came: the latter adds no entry.
        w.clipCursor = [](const std::int32_t* rect) {
            gClips.push_back(rect ? std::vector<std::int32_t>(rect, rect + 4)
                                  : std::vector<std::int32_t>{});
            return 1;
        };
        FrameMultiplier = 1;
    }
    // The function tables, scale and screen size are globals shared with the other tests of the
    // process, and tests here change them, so each is put back whether or not the test touched it.
    void TearDown() override {
        GetGameSystemGraphics() = savedGraphics_;
        ResetGameSystemWindow();
        FrameMultiplier = 1;
        WindowScale = 1;
        ScreenWidth = 640;
        ScreenHeight = 480;
    }
    GameSystemGraphics savedGraphics_;
};

// Other tests start from these values: the countdown test counts down from 20, and the confinement
// test relies on mouseConfine being 1 before its first call.
TEST_F(GameSystemTest, ConstructionGivesTheInitialValues) {
    Game_System s;
    EXPECT_EQ(s.gameState, GameState::Restart);
    EXPECT_EQ(s.messageWaitMode, -1);
    EXPECT_EQ(s.messageSettings, (std::array<std::int32_t, 4>{99, 0, 0, 0}));
    EXPECT_EQ(s.choiceCancelCase, -1);
    EXPECT_EQ(s.choicePendingResult, 99);
    EXPECT_EQ(s.choiceCount, 0);
    EXPECT_EQ(s.choiceFlags, 0);
    EXPECT_EQ(s.transitionWithoutImage, 1);
    EXPECT_EQ(s.transitionCountdown, 20);
    EXPECT_EQ(s.transitionKind, -1);
    EXPECT_EQ(s.midiListId, -1);
    EXPECT_EQ(s.mouseConfine, 1);
    EXPECT_EQ(s.mapOffsets[1], -99999);
    EXPECT_EQ(s.legacyPair, (std::array<std::int32_t, 2>{0, 0}));
}

TEST_F(GameSystemTest, SetTransitionPlainCrossFadeAndReloadWithoutPath) {
    Game_System s;
    s.SetTransition(-1, 30, 0);
    EXPECT_EQ(s.transitionWithoutImage, 1);
    EXPECT_EQ(s.transitionTime, 30);
    EXPECT_TRUE(s.transitionImagePath.empty());
    const Game_System before = s;
    // -2 means the image set before. No path is stored yet, so the call changes nothing: the new
    // time 99 and mode 3 are dropped and no graphics function is called.
    s.SetTransition(-2, 99, 3);
    EXPECT_EQ(s.transitionTime, 30);
    EXPECT_EQ(s.transitionMode, 0);
    EXPECT_EQ(s.transitionImage, 0);
    EXPECT_TRUE(gCalls.empty());
    // With a path, -2 loads the same image again and keeps time and mode.
    s.transitionImagePath = "Data/Wipe.png";
    s.SetTransition(-2, 99, 3);
    EXPECT_EQ(s.transitionImage, 77);
    EXPECT_EQ(s.transitionTime, 30);
    // The loaded image is deleted when the next transition is set, unless it is in use.
    s.SetTransition(-1, 10, 1);
    // 77 is the handle the load recorder returned. No transition was executed, so the image is not
    // in use and setting the next transition frees it.
    EXPECT_EQ(gCalls.back(), "destroy 77");
    EXPECT_EQ(s.transitionImage, 0);
}

// Each update takes FrameMultiplier off the countdown: 20 - 15 * 2 = -10, where it stays. The
// second object stops one update earlier, at 20 - 14 * 2 = -8, which shows that the step is 2 and
// that the bound is not reached early.
TEST_F(GameSystemTest, CountdownStopsAtMinusTen) {
    Game_System s;
    FrameMultiplier = 2;
    for (int frame = 1; frame <= 15; ++frame) s.UpdateTimers();
    EXPECT_EQ(s.transitionCountdown, -10);
    EXPECT_EQ(s.transitionRemaining, -10);
    s.UpdateTimers();
    EXPECT_EQ(s.transitionCountdown, -10);
    Game_System t;
    for (int frame = 1; frame <= 14; ++frame) t.UpdateTimers();
    EXPECT_EQ(t.transitionCountdown, -8);
}

TEST_F(GameSystemTest, ClipMouseCursor) {
    Game_System s;
    s.mouseConfineAllowed = 1;
    // A positive argument leaves confinement on and applies it at once. The expected right and
    // bottom edges are the origin plus the scaled screen: 640 * 1.5 = 960 and 480 * 1.5 = 720.
    s.ClipMouseCursor(5);
    EXPECT_EQ(s.mouseConfine, 1);
    ASSERT_EQ(gClips.size(), 1u);
    EXPECT_EQ(gClips[0], (std::vector<std::int32_t>{10, 20, 10 + 960, 20 + 720}));
    gWindowed = false;
    // -1 leaves the setting alone and applies it again; outside windowed mode that releases the
    // cursor.
    s.ClipMouseCursor(-1);
    EXPECT_TRUE(gClips.back().empty());
    gWindowed = true;
    // Unlike -1, -4 switches the setting itself off, so the cursor is released although the window
    // is back in windowed mode.
    s.ClipMouseCursor(-4);
    EXPECT_EQ(s.mouseConfine, 0);
    EXPECT_TRUE(gClips.back().empty());
    s.mouseConfine = 1;
    // The permission outranks the setting: with mouseConfine at 1 the cursor is still released.
    s.mouseConfineAllowed = 0;
    s.ClipMouseCursor(-1);
    EXPECT_TRUE(gClips.back().empty());
}

// Through the library's own window record: a maximised window shows the image centred in its
// client area, and the cursor is held on the image, not on the client area's corner.
TEST_F(GameSystemTest, ConfinementFollowsTheCentredImageOfAMaximisedWindow) {
    // Takes out the window recorders of SetUp, so that the rectangle is worked out from the
    // library's window record filled in below.
    ResetGameSystemWindow();
    ZiDaz::EnsureSystemApiTable();
    const auto savedApi = ZiDaz::SystemApi;
    const auto savedWindow = ZiDaz::MainWindow;
    // Static, so that the lambdas below can write to it without a capture.
    static std::vector<std::int32_t> clip;
    // Shifts by the same 100,50 as clientRectOnScreen below, so both ways to the client area's
    // place on screen agree.
    ZiDaz::SystemApi.ClientToScreen = [](HWND, POINT* p) -> BOOL {
        p->x += 100;
        p->y += 50;
        return 1;
    };
    ZiDaz::SystemApi.ClipCursor = [](const RECT* r) -> BOOL {
        clip = r ? std::vector<std::int32_t>{r->left, r->top, r->right, r->bottom}
                 : std::vector<std::int32_t>{};
        return 1;
    };
    // The size of the image a window shows (in full screen it would be the display's).
    ZiDaz::MainWindowState& m = ZiDaz::MainWindow;
    m.windowMode = 1;
    int w = 0;
    int h = 0;
    ZiDaz::GetWindowModeScreenSize(&w, &h);
    ScreenWidth = w;
    ScreenHeight = h;
    m.noStretch = 0;
    m.requestedSizeSet = 0;
    m.scaleX = m.scaleY = 1.5;
    // The client area is 2.5 images wide and 2 high: the image is drawn twice its size,
    // 0.25 of its scaled width in from the left.
    const RECT client{0, 0, static_cast<LONG>(w * 5 / 2 + 1), static_cast<LONG>(h * 2 + 1)};
    m.maximizedClientRect = client;
    m.clientRectOnScreen = RECT{100, 50, 100 + client.right, 50 + client.bottom};
    struct Case {
        int maximized;
        std::vector<std::int32_t> rect;
    };
    // For an image of 640x480 the client area is 1601x961. The height allows a scale of 2, the
    // image is 1280 wide, and left is 100 + (1601 - 1280) / 2 = 260. Not maximised, the window's
    // own scale of 1.5 counts and the image starts at the client corner.
    const int left = 100 + (client.right - 2 * w) / 2;
    const Case cases[] = {
        {1, {left, 50, left + 2 * w, 50 + 2 * h}},
        {0, {100, 50, 100 + w * 3 / 2, 50 + h * 3 / 2}},
    };
    Game_System s;
    s.mouseConfineAllowed = 1;
    for (const Case& c : cases) {
        m.maximized = c.maximized;
        // Emptied first, so a case in which ClipCursor is not called cannot pass on the rectangle
        // of the case before.
        clip.clear();
        s.ClipMouseCursor(1);
        EXPECT_EQ(clip, c.rect) << "maximised " << c.maximized;
    }
    // TearDown knows nothing of these two library globals, so the test puts them back itself.
    ZiDaz::SystemApi = savedApi;
    ZiDaz::MainWindow = savedWindow;
}

// At scale 2 the odd sizes drop to a multiple of 2: 641 becomes 640 and 481 becomes 480. Both old
// graphs are destroyed before the new ones are made, so their handles are not lost.
TEST_F(GameSystemTest, ScreenGraphsAreRoundedToTheScale) {
    Game_System s;
    WindowScale = 2;
    ScreenWidth = 641;
    ScreenHeight = 481;
    s.captureGraph = 5;
    s.storedScreenGraph = 6;
    s.CreateScreenGraphs();
    EXPECT_EQ(gCalls,
              (std::vector<std::string>{"destroy 5", "destroy 6", "make 640x480", "make 640x480"}));
    EXPECT_EQ(s.graphSlot, -1);
}

TEST_F(GameSystemTest, TransitionStartsFadesAndEnds) {
    Game_System s;
    s.captureGraph = 5;
    s.transitionTime = 4;
    s.PrepareTransition();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"copy 640x480 5"}));
    // Until it is executed the captured screen is drawn whole, and nothing waits for it.
    gCalls.clear();
    s.DrawTransition();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"blend 0 255", "draw 5"}));
    EXPECT_FALSE(s.TransitionRunning());
    s.ExecuteTransition();
    EXPECT_EQ(s.transitionPrepared, 0);
    EXPECT_TRUE(s.TransitionRunning());
    // One update into a transition of four frames, half of it is left: 255 * 2 / 4, cut to 127.
    s.UpdateTimers();
    gCalls.clear();
    s.DrawTransition();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"blend 1 127", "draw 5"}));
    // The image wipe draws the old screen through the transition graph.
    s.transitionKind = 0;
    s.transitionGraph = 9;
    gCalls.clear();
    s.DrawTransition();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"blend 1 255", "wipe 5 9 128 64"}));
    EXPECT_TRUE(s.TransitionRunning());
    // With the update above this makes five, past the time of four. The transition is ended by the
    // next DrawTransition, not by the timer: it draws nothing, frees the transition graph and
    // resets the kind. The capture graph 5 is kept.
    for (int i = 0; i < 4; ++i) s.UpdateTimers();
    gCalls.clear();
    s.DrawTransition();
    EXPECT_FALSE(s.TransitionRunning());
    EXPECT_EQ(s.transitionActive, 0);
    EXPECT_EQ(s.transitionKind, -1);
    EXPECT_EQ(s.transitionGraph, -1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"destroy 9"}));
}

// Kind 0 is the image wipe and kind 1 the cross fade. The wipe needs both a loaded image and mode
// 0; an image with mode 1 still cross-fades.
TEST_F(GameSystemTest, OnlyALoadedImageWipesEveryOtherTransitionCrossFades) {
    struct Case {
        std::int32_t image;  // entry of the image list, or -1 none
        bool loads;
        std::int32_t mode;
        std::int32_t kind;
    };
    for (const Case& c : {Case{-1, false, 0, 1}, Case{-1, false, 1, 1}, Case{0, true, 0, 0},
                          Case{0, true, 1, 1}, Case{0, false, 0, 1}}) {
        Game_System s;
        s.SetTransition(c.image, 20, c.mode);
        // The load recorder always succeeds with 77, so a failed load is set by hand as -1.
        if (!c.loads && c.image >= 0) s.transitionImage = -1;
        s.ExecuteTransition();
        EXPECT_EQ(s.transitionKind, c.kind) << c.image << c.loads << c.mode;
    }
}

}  // namespace
