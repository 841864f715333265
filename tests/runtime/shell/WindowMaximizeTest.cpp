// The player's note of a maximised main window, which the F4 and F11 keys and a system variable
// read: kept by the hook the window's messages pass first, whether the player's own keys or the
// user (through the window's title bar) maximise and restore the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"
#include "platform/User32.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/shell/StartUp.h"

namespace {

class WindowMaximizeTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ZiDaz::SetWindowMessageHook(TrackWindowMaximize);
        WindowMaximized = 0;
    }
    void TearDown() override {
        ZiDaz::SetWindowMessageHook(nullptr);
        WindowMaximized = 0;
        LibraryTest::TearDown();
    }
    static HWND Window() { return ZiDaz::QueryMainWindow(); }
};

TEST_F(WindowMaximizeTest, TheUsersMaximiseAndRestoreAreNotedAsThePlayersOwn) {
    struct Step {
        const char* what;
        bool user;
        int event;  // the system's window event, or the system command the player sends
        int maximized;
    } steps[] = {
        {"the user maximises", true, SDL_WINDOWEVENT_MAXIMIZED, 1},
        {"the user restores", true, SDL_WINDOWEVENT_RESTORED, 0},
        {"the player maximises", false, SC_MAXIMIZE, 1},
        {"the player restores", false, SC_RESTORE, 0},
        // A double click on the title bar: the command carries the hit-test code in its low bits.
        {"the user double-clicks to maximise", false, SC_MAXIMIZE | 2, 1},
        {"the user double-clicks to restore", false, SC_RESTORE | 2, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.user) {
            platform::user32test::InjectWindowEvent(Window(), s.event);
        } else {
            platform::user32::SendMessageW(Window(), WM_SYSCOMMAND, static_cast<WPARAM>(s.event),
                                           0);
        }
        ZiDaz::PumpMessages();
        EXPECT_EQ(WindowMaximized, s.maximized);
        EXPECT_EQ(platform::user32::IsZoomed(Window()) != 0, s.maximized == 1);
    }
}

}  // namespace
