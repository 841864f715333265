// The display table over the platform's displays, the choice of the full-screen display mode over
// display tables made for the test, the presentation rectangle and the point mappings, and the
// rebuild after a device loss.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxInput.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/FakeCursor.h"
#include "Source/Library/Main/RecordingGraphicsBackend.h"
#include "platform/Modules.h"

using namespace ZiDaz;
using ZiDaz::testing::RecordingBackend;

namespace {

// Each test starts from default-constructed global state with no display table and ends the same
// way. Tests that depend on display sizes or modes replace the platform's table with a single
// made-up display, so their expected numbers do not vary with the machine.
class GraphicsDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnableLogOutput(0);
        LibrarySystem.initialised = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphicsBackendKind = 0;
        MainWindow = MainWindowState{};
        // UseDisplay and several tests call through SystemApi, so its table has to be filled
        // before any test body runs.
        EnsureSystemApiTable();
    }
    void TearDown() override {
        // The table has to be freed before the state below is reset, because the reset overwrites
        // the Displays pointer and the heap block could no longer be reached.
        FreeDisplayTable();
        // Done here rather than in the test that installs the backend, so that it also happens
        // when a failed ASSERT leaves that test early.
        RecordingBackend::Instance().Remove();
        GraphicsBackendKind = 0;
        // The screen mode set here must not size the windows of later tests.
        GraphicsSystemState = GraphicsSystemStateData{};
        MainWindow = MainWindowState{};
    }

    static ScreenModeSettingsData& S() { return GraphicsSystemState.ScreenModeSettings; }

    // One display of the given current size and modes, as the table would hold it.
    static void UseDisplay(int width, int height, std::initializer_list<DisplayMode> modes) {
        FreeDisplayTable();
        HANDLE heap = SystemApi.GetProcessHeap();
        // Zeroed memory gives the fields that are not set below, such as the DPI and the device
        // name, a defined value.
        auto* table = static_cast<DisplayInfo*>(
            SystemApi.HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(DisplayInfo)));
        table->Primary = 1;
        table->Width = table->DesktopWidth = width;
        table->Height = table->DesktopHeight = height;
        table->ColorBits = 32;
        table->RefreshRate = 60;
        table->DesktopRect = RECT{0, 0, width, height};
        table->ModeCount = static_cast<int>(modes.size());
        // One entry more than needed, so that an empty mode list still asks for a non-zero size.
        // The spare entry stays uninitialised and ModeCount leaves it out.
        table->Modes = static_cast<DisplayMode*>(
            SystemApi.HeapAlloc(heap, 0, sizeof(DisplayMode) * (modes.size() + 1)));
        int i = 0;
        for (const DisplayMode& m : modes) table->Modes[i++] = m;
        S().Displays = table;
        S().DisplayCount = 1;
    }
    static void Screen(int width, int height, int bits) {
        StoreScreenSize(width, height);
        S().ColorBitDepth = bits;
    }
};

TEST_F(GraphicsDisplayTest, TheTableOfThePlatformsDisplays) {
    // SetUp has emptied the state, so this call has to build the table before Displays[0] can be
    // read. The ASSERT stops the test if there is no entry to read.
    ASSERT_EQ(GetDisplayCount(), 1);
    const DisplayInfo& d = S().Displays[0];
    EXPECT_EQ(d.Primary, 1);
    EXPECT_EQ(d.Width, 1024);
    EXPECT_EQ(d.Height, 768);
    EXPECT_EQ(d.DesktopWidth, 1024);
    EXPECT_EQ(d.ColorBits, 32);  // never SDL's 24
    EXPECT_EQ(d.DpiX, 96);
    EXPECT_EQ(d.DesktopRect.right, 1024);
    EXPECT_EQ(std::u16string(d.DeviceName), u"\\\\.\\DISPLAY1");
    ASSERT_GE(GetDisplayModeCount(0), 1);
    for (int i = 0; i < d.ModeCount; ++i) {
        EXPECT_GE(d.Modes[i].ColorBits, 16);
        // Comparing each mode with those before it covers every pair once. Two modes may share
        // size and depth as long as their refresh rates differ.
        for (int k = 0; k < i; ++k) {
            const DisplayMode &a = d.Modes[i], &b = d.Modes[k];
            EXPECT_FALSE(a.Width == b.Width && a.Height == b.Height && a.ColorBits == b.ColorBits &&
                         a.RefreshRate == b.RefreshRate);
        }
    }
    DisplayMode m{};
    GetDisplayModeEntry(&m, 0, 0);
    EXPECT_EQ(m.Width, d.Modes[0].Width);
    // ModeCount is the first index past the end. The entry still holds mode 0 from the call
    // before, so the -1 shows that a bad index overwrites the result instead of leaving it alone.
    GetDisplayModeEntry(&m, d.ModeCount, 0);
    EXPECT_EQ(m.Width, -1);
    EXPECT_EQ(m.RefreshRate, -1);
    GetDisplayModeEntry(&m, 0, 1);
    EXPECT_EQ(m.Height, -1);
    EXPECT_EQ(GetDisplayModeCount(1), -1);
    EXPECT_EQ(GetDisplayModeCount(-1), -1);
}

TEST_F(GraphicsDisplayTest, SelectingADisplay) {
    ASSERT_EQ(SelectDisplay(0), 0);
    EXPECT_EQ(S().DisplayChosen, 1);
    // The count is the first index out of range. The refused call must leave the earlier choice of
    // display 0 in place.
    EXPECT_EQ(SelectDisplay(GetDisplayCount()), -1);
    EXPECT_EQ(S().ChosenDisplay, 0);
    // Under the cursor.
    UseDisplay(1024, 768, {});
    S().DisplayChosen = 0;
    POINT p{};
    SystemApi.GetCursorPos(&p);
    // The argument -1 asks for the display under the cursor. The real cursor is used here, so the
    // expected result is worked out from its position; the right and bottom edges do not belong to
    // the display, so x = 1023 is inside and x = 1024 is outside.
    EXPECT_EQ(SelectDisplay(-1), p.x >= 0 && p.x < 1024 && p.y >= 0 && p.y < 768 ? 0 : -1);
    // A single pixel far from the 1024 x 768 area used above, so that the cursor lies on no
    // display and the search finds nothing.
    S().Displays[0].DesktopRect = RECT{5000, 5000, 5001, 5001};
    // Cleared again because the search before may have succeeded, and the last check must show
    // that a failed one does not mark a display as chosen.
    S().DisplayChosen = 0;
    EXPECT_EQ(SelectDisplay(-1), -1);
    EXPECT_EQ(S().DisplayChosen, 0);
}

TEST_F(GraphicsDisplayTest, FullScreenModeChoice) {
    struct Case {
        const char* what;
        int requested;
        int desktopW, desktopH;
        std::vector<DisplayMode> modes;
        int screenW, screenH, bits, rate;
        DisplayMode chosen;
        // The mode in force after the choice, which can differ from the requested one: a request
        // for 2 ends as 1, 2 or 3 depending on the modes and the desktop.
        int effective;
    };
    // For 640 x 480 in mode 2, 800 x 600 is no whole multiple, while 1280 x 960 is twice and 1920
    // x 1440 three times the size; the smaller multiple wins. At 16 bits the double size loses to
    // the triple size at 32. Without a multiple, a 1024 x 768 desktop holds the screen and is kept
    // as mode 1, but a 600 x 400 one does not, so a larger listed mode is taken as mode 3. A
    // request for mode 3 puts size before depth.
    const std::vector<Case> cases = {
        {"mode 2, a double-size mode",
         2,
         1920,
         1080,
         {{800, 600, 32, 60}, {1280, 960, 32, 60}, {1920, 1440, 32, 60}},
         640,
         480,
         32,
         0,
         {1280, 960, 32, 60},
         3},
        {"mode 2, the screen size itself",
         2,
         1920,
         1080,
         {{1280, 960, 32, 60}, {640, 480, 32, 75}, {640, 480, 32, 60}},
         640,
         480,
         32,
         60,
         {640, 480, 32, 60},
         2},
        {"mode 2, a multiple only at another depth",
         2,
         1920,
         1080,
         {{1280, 960, 16, 60}, {1920, 1440, 32, 60}},
         640,
         480,
         32,
         0,
         {1920, 1440, 32, 60},
         3},
        {"mode 2 without multiples on a large desktop",
         2,
         1024,
         768,
         {{1024, 768, 32, 60}, {800, 600, 32, 60}},
         640,
         480,
         32,
         0,
         {1024, 768, 32, 60},
         1},
        {"mode 2 without multiples on a small desktop",
         2,
         600,
         400,
         {{600, 400, 32, 60}, {800, 500, 32, 60}},
         640,
         480,
         32,
         0,
         {800, 500, 32, 60},
         3},
        {"mode 1 on a small desktop",
         1,
         600,
         400,
         {{600, 400, 32, 60}, {1280, 720, 32, 60}},
         640,
         480,
         32,
         0,
         {1280, 720, 32, 60},
         3},
        {"mode 3, the largest only at another depth",
         3,
         1920,
         1080,
         {{1280, 720, 32, 60}, {1920, 1080, 16, 60}},
         640,
         480,
         32,
         0,
         {1920, 1080, 16, 60},
         3},
        {"mode 3, no modes", 3, 1920, 1080, {}, 640, 480, 32, 0, {-1, -1, -1, -1}, 3},
        {"mode 0, the desktop",
         0,
         1920,
         1080,
         {{1280, 720, 32, 60}},
         640,
         480,
         32,
         0,
         {1920, 1080, 32, 60},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A vector cannot be passed as an initializer_list, so the display is made without modes
        // and its mode array is then replaced by one of the right size.
        UseDisplay(c.desktopW, c.desktopH, {});
        HANDLE heap = SystemApi.GetProcessHeap();
        SystemApi.HeapFree(heap, 0, S().Displays[0].Modes);
        S().Displays[0].Modes = static_cast<DisplayMode*>(
            SystemApi.HeapAlloc(heap, 0, sizeof(DisplayMode) * (c.modes.size() + 1)));
        S().Displays[0].ModeCount = static_cast<int>(c.modes.size());
        for (std::size_t i = 0; i < c.modes.size(); ++i) S().Displays[0].Modes[i] = c.modes[i];
        Screen(c.screenW, c.screenH, c.bits);
        S().RefreshRate = c.rate;
        S().RequestedFullScreenResolutionMode = c.requested;
        // The choice reports success even for the case without modes, where the chosen mode is
        // filled with -1.
        ASSERT_EQ(SelectFullScreenDisplayMode(), 0);
        EXPECT_EQ(S().FullScreenMode.Width, c.chosen.Width);
        EXPECT_EQ(S().FullScreenMode.Height, c.chosen.Height);
        EXPECT_EQ(S().FullScreenMode.ColorBits, c.chosen.ColorBits);
        EXPECT_EQ(S().FullScreenResolutionMode, c.effective);
    }
}

TEST_F(GraphicsDisplayTest, SwitchingTheDisplayFollowsThePlatformsRule) {
    // The platform only keeps the desktop's own mode.
    S().RequestedFullScreenResolutionMode = 3;
    // With mode 3 requested and a single mode listed, that mode is the one the switch asks for.
    // Here it equals the desktop and is accepted; the 1280 x 1024 one further down is refused.
    UseDisplay(1024, 768, {{1024, 768, 32, 60}});
    Screen(640, 480, 32);
    EXPECT_EQ(ChangeDisplayResolution(), 0);
    EXPECT_EQ(S().BlackFillCountdown, 10);
    UseDisplay(1024, 768, {{1280, 1024, 32, 60}});
    EXPECT_EQ(ChangeDisplayResolution(), -1);
    // No mode at all: the depth is refused.
    UseDisplay(1024, 768, {});
    // The successful switch left 10 here. Clearing it lets the last check show that a refused
    // depth does not start the countdown.
    S().BlackFillCountdown = 0;
    EXPECT_EQ(ChangeDisplayResolution(), -1);
    EXPECT_EQ(LibrarySystem.lastErrorCode, kErrorScreenColorMode);
    EXPECT_EQ(S().BlackFillCountdown, 0);
}

// In full screen on any display of the desktop the mouse reads the image pixel under it, and a
// point a script puts the cursor on lands on that display: also where no renderer wrote the
// display rectangle (the software renderer, or a full screen at the desktop's own resolution).
TEST_F(GraphicsDisplayTest, FullScreenOnAnyDisplayMapsTheMouseOntoThatDisplay) {
    // It needs a name to live until the end of the test; an unnamed temporary would be destroyed
    // at the end of this statement.
    const ZiDaz::testing::FakeCursor fake;
    POINT& cursor = ZiDaz::testing::FakeCursor::Position();
    struct Case {
        const char* where;
        RECT display;
        int mode;
        POINT centre;  // where the image's centre (400, 300) lies on the display
    };
    // An 800 x 600 image on 1920 x 1080 is scaled by 1080 / 600 = 1.8 to 1440 x 1080, with bars of
    // 240 at the sides, so its centre is at 400 * 1.8 + 240 = 960 and 300 * 1.8 = 540. The
    // display's corner is added to that: for the third case the cursor belongs at (-1920 + 960,
    // -300 + 540) = (-960, 240). Mode 2 does not scale, so the centre stays at (400, 300).
    const Case cases[] = {
        {"primary", {0, 0, 1920, 1080}, 0, {960, 540}},
        {"right of the primary", {1920, 0, 3840, 1080}, 0, {960, 540}},
        {"left of and above the primary", {-1920, -300, 0, 780}, 0, {960, 540}},
        {"right, scaled", {1920, 0, 3840, 1080}, 1, {960, 540}},
        {"right, 1:1", {1920, 0, 3840, 1080}, 2, {400, 300}},
    };
    MainWindow.windowMode = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        UseDisplay(1920, 1080, {});
        S().Displays[0].DesktopRect = c.display;
        // Emptied in each round so that a rectangle left from the round before cannot supply the
        // right answer.
        S().DisplayRect = RECT{};
        Screen(800, 600, 32);
        S().FullScreenResolutionMode = c.mode;
        SetMouseClientPosition(400, 300);
        EXPECT_EQ(cursor.x, c.display.left + c.centre.x);
        EXPECT_EQ(cursor.y, c.display.top + c.centre.y);
        // The cursor is placed by hand, so that reading is checked on its own and does not depend
        // on what the setter did.
        cursor = POINT{c.display.left + c.centre.x, c.display.top + c.centre.y};
        int x = -1, y = -1;
        GetMouseClientPosition(&x, &y);
        EXPECT_EQ(x, 400);
        EXPECT_EQ(y, 300);
    }
}

TEST_F(GraphicsDisplayTest, PresentationRectangleAndPointMappings) {
    struct Case {
        int mode, displayW, displayH, screenW, screenH;
        RECT rect;
    };
    // The smaller of the two scale factors applies and the rest is split evenly. For 640 x 400 on
    // 1024 x 768 the factors are 1.6 and 1.92, which gives 1024 x 640 and (768 - 640) / 2 = 64
    // above and below. For 640 x 480 on 1280 x 1024 the factor is 2, which gives 1280 x 960 and
    // bars of 32.
    const Case cases[] = {
        {3, 1920, 1080, 800, 600, {240, 0, 1680, 1080}},
        {0, 1920, 1080, 800, 600, {240, 0, 1680, 1080}},
        {1, 1024, 768, 640, 400, {0, 64, 1024, 704}},
        {0, 1280, 1024, 640, 480, {0, 32, 1280, 992}},
    };
    for (const Case& c : cases) {
        UseDisplay(c.displayW, c.displayH, {});
        Screen(c.screenW, c.screenH, 32);
        S().FullScreenResolutionMode = c.mode;
        // Written directly because no mode is chosen in this test. It has the display's own size,
        // so the expected rectangle is the same whether the mode or the desktop supplies the area.
        S().FullScreenMode = DisplayMode{c.displayW, c.displayH, 32, 60};
        ComputeFullScreenPresentRect();
        EXPECT_EQ(S().PresentRect.left, c.rect.left);
        EXPECT_EQ(S().PresentRect.top, c.rect.top);
        EXPECT_EQ(S().PresentRect.right, c.rect.right);
        EXPECT_EQ(S().PresentRect.bottom, c.rect.bottom);
    }
    // 800 x 600 in 1920 x 1080, on a display whose corner is at (100, 50) of the desktop: the
    // screen's corners and centre, both ways in desktop coordinates.
    UseDisplay(1920, 1080, {});
    Screen(800, 600, 32);
    S().FullScreenResolutionMode = 0;
    // Only the corner moves: 2020 - 100 = 1920 and 1130 - 50 = 1080 keep the size given to
    // UseDisplay.
    S().Displays[0].DesktopRect = RECT{100, 50, 2020, 1130};
    int x = 0, y = 0;
    ScreenPointToWindowPoint(0, 0, &x, &y);
    EXPECT_EQ(x, 100 + 240);
    EXPECT_EQ(y, 50 + 0);
    ScreenPointToWindowPoint(400, 300, &x, &y);
    EXPECT_EQ(x, 100 + 960);
    EXPECT_EQ(y, 50 + 540);
    WindowPointToScreenPoint(100 + 960, 50 + 540, &x, &y);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 300);
    // Mode 2 shows the screen 1:1 at the display's corner.
    S().FullScreenResolutionMode = 2;
    ScreenPointToWindowPoint(12, 34, &x, &y);
    EXPECT_EQ(x, 112);
    EXPECT_EQ(y, 84);
    WindowPointToScreenPoint(112, 84, &x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
    // Beyond mode 3 nothing is mapped.
    S().FullScreenResolutionMode = 5;
    // The calls below return 0 as the working ones may, so the marker value is what shows that the
    // outputs were not written.
    x = y = 77;
    EXPECT_EQ(ScreenPointToWindowPoint(1, 2, &x, &y), 0);
    EXPECT_EQ(WindowPointToScreenPoint(1, 2, &x, &y), 0);
    EXPECT_EQ(x, 77);
    EXPECT_EQ(y, 77);
    EXPECT_EQ(SelectFullScreenResolutionMode(5), 0);
    EXPECT_EQ(SelectFullScreenResolutionMode(5), 0);  // unchanged: nothing to do
}

TEST_F(GraphicsDisplayTest, ScreenModeSettingsBeforeStart) {
    // A depth of 0 is accepted and stored as 16 bits.
    EXPECT_EQ(SetScreenMode(800, 600, 0, 0), 0);
    EXPECT_EQ(S().ColorBitDepth, 16);
    EXPECT_EQ(SetScreenMode(800, 600, 24, 0), -1);
    EXPECT_EQ(SetScreenMode(800, -1, 32, 0), -1);
    // Both refused calls, for the depth of 24 and the negative height, must leave the size and
    // depth of the first call in force.
    EXPECT_EQ(S().Width, 800);
    EXPECT_EQ(GetScreenColorBits(), 16);
    // A size of zero falls back to 640 x 480 for the screen, while the requested size keeps the 0
    // it was given.
    StoreScreenSize(0, 0);
    int w, h;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(S().RequestedWidth, 0);
    // With the emulation on, every size stores 320 x 240.
    ASSERT_EQ(SetScreen320x240Emulation(1), 0);
    EXPECT_EQ(S().ScalingFilter, 1);
    // The call succeeds although the size it passes is not the one stored.
    EXPECT_EQ(SetScreenMode(1024, 768, 32, 0), 0);
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(FlipScreen(), -1);  // the library has not started
    const COLORFORMAT* f = GetFixedColorFormat(2);
    ASSERT_NE(f, nullptr);
    // The mask 0x7C00 covers bits 10 to 14, five bits of red, as in a 15-bit colour layout.
    EXPECT_EQ(f->RedMask, 0x7C00u);
    EXPECT_EQ(GetFixedColorFormat(5), nullptr);
}

TEST_F(GraphicsDisplayTest, ASoftwareStartAndEndLeaveNothingBehind) {
    SetUseHardwareDrawing(0);
    SetScreenMode(320, 200, 16, 0);
    // Counted after the settings and before the start, so the comparison at the end covers just
    // what starting, the work buffer and ending allocate and free.
    int blocks = GetTrackedMemoryCount();
    ASSERT_EQ(StartGraphicsSystem(), 0);
    EXPECT_EQ(StartGraphicsSystem(), 0);  // already started: nothing changes
    EXPECT_EQ(GraphicsBackendKind, 0);
    EXPECT_TRUE(IsMemImgValid(&GraphicsSystemState.ScreenImage));
    EXPECT_EQ(GraphicsSystemState.ScreenImage.Shared->ColorType, 0u);
    EXPECT_GE(GraphicsSystemState.Lights.DefaultLight, 0);
    // Allocated so that ending the system has a work buffer to release; the null check below
    // relies on it.
    ASSERT_EQ(EnsureGraphicsWorkBuffer(1, 4096), 0);
    ASSERT_EQ(EndGraphicsSystem(), 0);
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
    EXPECT_EQ(GraphicsSystemState.WorkBuffers[1], nullptr);
    EXPECT_EQ(GraphicsSystemState.Lights.DefaultLight, -1);
    SetUseHardwareDrawing(1);
}

// Whether the system has a real Direct3D 9 (Windows, Wine); this platform layer has none.
bool Direct3D9Present() {
    HMODULE module = LoadLibraryA("d3d9.dll");
    if (module != nullptr) FreeLibrary(module);
    return module != nullptr;
}

TEST_F(GraphicsDisplayTest, ADirect3D9LossRebuildRunsTheRestoreCallback) {
    if (Direct3D9Present()) GTEST_SKIP() << "a real Direct3D 9 is present; this case assumes none";
    // The restore callback is a plain function pointer, so its lambda cannot capture locals and
    // reports through statics. Statics keep their values when the test is repeated in one process,
    // hence the reset below.
    static int restores = 0;
    // Starts at a value that is neither off nor on, so that the 0 expected later can only come
    // from the callback.
    static int asyncDuringRestore = -1;
    restores = 0;
    RecordingBackend& rec = RecordingBackend::Instance();
    rec.Install();
    rec.startSucceeds[1] = true;
    // Together with the recorder's successful start for kind 1, this makes the start settle on
    // backend kind 1.
    Direct3D11Forbidden = 1;
    // Switched on so that the rebuild has something to suspend: the callback must see it off, and
    // it must be on again afterwards.
    EnableASyncLoad(1);
    int blocks = GetTrackedMemoryCount();
    ASSERT_EQ(StartGraphicsSystem(), 0);
    ASSERT_EQ(GraphicsBackendKind, 1);
    EXPECT_EQ(rec.Named("SetDefaultStates").size(), 1u);
    // These six presents and six clears come from the start itself, since the test has drawn and
    // flipped nothing yet.
    EXPECT_EQ(rec.Named("PresentBackBuffer").size(), 6u);
    EXPECT_EQ(rec.Named("ClearDrawTarget").size(), 6u);
    EXPECT_FALSE(IsMemImgValid(&GraphicsSystemState.ScreenImage));  // a device needs none
    // The unary plus turns the lambda into an ordinary function pointer.
    SetGraphicsRestoreCallback(+[] {
        ++restores;
        asyncDuringRestore = IsASyncLoadEnabled();
    });
    ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
    auto rebuilds = rec.Named("RebuildDevice");
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(rebuilds.size(), 1u);
    EXPECT_EQ(rebuilds[0].args, (std::vector<std::string>{"0", "-1", "-1", "-1", "-1"}));
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(asyncDuringRestore, 0);
    EXPECT_EQ(IsASyncLoadEnabled(), 1);
    ASSERT_EQ(EndGraphicsSystem(), 0);
    EXPECT_EQ(GetTrackedMemoryCount(), blocks);
    EXPECT_EQ(rec.Named("TerminateBackEnd").size(), 1u);
    EXPECT_EQ(GraphicsSystemState.DevicePresent, 0);
    // These settings are not among those SetUp and TearDown reset by name, so the test puts them
    // back itself.
    EnableASyncLoad(0);
    Direct3D11Forbidden = 0;
    SetGraphicsRestoreCallback(nullptr);
    // Without a device the rebuild needs a vertical-blank waiter, which this platform lacks.
    GraphicsBackendKind = 0;
    EXPECT_EQ(RebuildGraphicsSystem(0, -1, -1, -1, -1), -1);
    EXPECT_EQ(GetVBlankWaiterObject(), nullptr);
}

}  // namespace
