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

namespace {

struct WindowLook {
    bool iconic, zoomed;
    int clientW, clientH;
};

WindowLook LookOf(HWND w) {
    RECT c{};
    platform::user32::GetClientRect(w, &c);
    return {platform::user32::IsIconic(w) != 0, platform::user32::IsZoomed(w) != 0,
            static_cast<int>(c.right - c.left), static_cast<int>(c.bottom - c.top)};
}

TEST_F(WindowMaximizeTest, AMaximisedWindowMinimisedComesBackMaximisedAndNotedSo) {
    // As the player starts: a minimised window does not stop the game.
    ZiDaz::SetKeepRunningWhenInactive(1);
    struct Way {
        const char* what;
        bool user;  // the system's own events, else the system commands (the taskbar's restore)
    } ways[] = {{"the user minimises and restores", true},
                {"minimise and restore by system command", false}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        platform::user32::SendMessageW(Window(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        ZiDaz::PumpMessages();
        const WindowLook maximised = LookOf(Window());
        ASSERT_TRUE(maximised.zoomed);
        ASSERT_EQ(WindowMaximized, 1);
        if (way.user) {
            platform::user32test::InjectWindowEvent(Window(), SDL_WINDOWEVENT_MINIMIZED);
        } else {
            platform::user32::SendMessageW(Window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        }
        ZiDaz::PumpMessages();
        EXPECT_TRUE(LookOf(Window()).iconic);
        EXPECT_EQ(ZiDaz::MainWindow.minimized, 1);
        if (way.user) {
            platform::user32test::InjectWindowEvent(Window(), SDL_WINDOWEVENT_RESTORED);
        } else {
            platform::user32::SendMessageW(Window(), WM_SYSCOMMAND, SC_RESTORE, 0);
        }
        ZiDaz::PumpMessages();
        const WindowLook back = LookOf(Window());
        EXPECT_FALSE(back.iconic);
        EXPECT_TRUE(back.zoomed);
        EXPECT_EQ(back.clientW, maximised.clientW);
        EXPECT_EQ(back.clientH, maximised.clientH);
        EXPECT_EQ(ZiDaz::MainWindow.minimized, 0);
        EXPECT_EQ(ZiDaz::MainWindow.maximized, 1);
        // The keys that leave the maximised window (F4, F11) read this note.
        EXPECT_EQ(WindowMaximized, 1);
        // The window is restored from the maximised state as before.
        platform::user32::SendMessageW(Window(), WM_SYSCOMMAND, SC_RESTORE, 0);
        ZiDaz::PumpMessages();
        EXPECT_FALSE(LookOf(Window()).zoomed);
        EXPECT_EQ(WindowMaximized, 0);
    }
}

}  // namespace
