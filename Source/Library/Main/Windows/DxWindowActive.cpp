// Activation of the main window: the handler, the stock that defers activation events while the
// pump dispatches, the inactive wait, and forcing a window to the foreground.
#include "Main/DxGraphics.h"
#include "Main/DxInput.h"
#include "Main/DxLineInput.h"
#include "Main/DxLog.h"
#include "Main/DxMovie.h"
#include "Main/DxSound.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxInputWin.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowQueries.h"

namespace ZiDaz {

namespace {

void PauseActivity() {
    PauseMoviesForDeactivation();
    PauseSounds(1);
    PauseSoftSoundPlayers(1);
    MainWindow.activityPaused = 1;
}

// Only what the deactivation paused comes back: after a deactivation that paused nothing (the
// program keeps running, or the window came up before the library had started), a movie the game
// had halted itself must stay halted.
void ResumeActivity() {
    if (!MainWindow.activityPaused) return;
    MainWindow.activityPaused = 0;
    ResumeMoviesAfterActivation();
    PauseSounds(0);
    PauseSoftSoundPlayers(0);
}

}  // namespace

int StockActivation(WPARAM wParam, LPARAM lParam, int isActivateApp, int fromLoop) {
    MainWindowState& m = MainWindow;
    ActivationStock& s = m.stock;
    if (m.stockSwitch && !m.creating && s.count < kActivationStockSize) {
        s.wParam[s.writeIndex] = wParam;
        s.lParam[s.writeIndex] = lParam;
        s.isActivateApp[s.writeIndex] = isActivateApp;
        s.fromLoop[s.writeIndex] = fromLoop;
        s.writeIndex = (s.writeIndex + 1) % kActivationStockSize;
        ++s.count;
        return 0;
    }
    HandleWindowActivation(wParam, lParam, isActivateApp, fromLoop);
    return 0;
}

int HandleWindowActivation(WPARAM wParam, LPARAM, int, int fromLoop) {
    EnsureSystemApiTable();
    MainWindowState& m = MainWindow;
    struct InProgress {
        InProgress() { MainWindow.activationInProgress = 1; }
        ~InProgress() { MainWindow.activationInProgress = 0; }
    } inProgress;
    int low = static_cast<int>(wParam & 0xFFFF), high = static_cast<int>((wParam >> 16) & 0xFFFF);
    if (m.creating) {
        m.active = low != 0;
        return 0;
    }
    int active = low != 0 && high == 0;  // a minimised activation counts as inactive
    if (active == m.active) return 0;
    m.active = active;
    bool exclusive = !m.windowMode && GetFullScreenResolutionModeInEffect() != 0;
    if (active) {
        RequestImeResync();
        if (!exclusive) {
            Backend_CheckDeviceLost();
        } else if (LibrarySystem.initialised) {
            // Direct3D 11 re-enters exclusive full screen through its back end's switch.
            if (Backend_SetFullscreenState(1) == 0) RebuildAfterDeviceLoss();
        }
        ResumeActivity();
        if (!exclusive && !m.windowMode && GetFullScreenResolutionModeInEffect() == 0 &&
            m.mainWindow) {
            SystemApi.SetWindowPos(m.mainWindow, HWND_TOPMOST, 0, 0, 0, 0, 0x1B);
        }
        ReacquireInputDevices();
    } else {
        if (exclusive) {
            // Direct3D 11 keeps its device and only leaves exclusive full screen; the others
            // give their device up and make it again on the next activation.
            const bool deviceDrawing = GraphicsSystemState.DevicePresent != 0;
            if (!LibrarySystem.noGraphics && deviceDrawing && Backend_SetFullscreenState(0) == 0)
                Backend_ReleaseDeviceResources();
            // Before Vista the system's own handling of a device in exclusive full screen gives
            // the desktop its mode back and minimises the window; the library steps in where it
            // does not (from Vista on, or when drawing without a device).
            if (GetWindowsVersionCode() >= WINDOWS_VERSION_VISTA || !deviceDrawing) {
                if (SystemApi.ChangeDisplaySettingsA) SystemApi.ChangeDisplaySettingsA(nullptr, 0);
                if (m.mainWindow) SystemApi.ShowWindow(m.mainWindow, SW_MINIMIZE);
            }
        }
        if (exclusive && IsScaledFullScreen() && GetVBlankWaiterObject() != nullptr) {
            // The display mode was the program's own: the desktop gets its composition back, and
            // only a program that can rebuild its graphics may come back to it.
            SetDesktopCompositionEnabled(1);
            if (!HasGraphicsRestoreCallback()) {
                WriteLogTextUtf16(u"復元関数が登録されていないため終了します\n");
                if (!m.closePosted) {
                    m.closePosted = 1;
                    WinPostMessage(m.mainWindow, WM_CLOSE, 0, 0);
                }
                return -1;
            }
            PauseActivity();
        } else {
            // Without the waiter's display mode to give back, a program that keeps running while
            // inactive keeps its sounds and movies playing, in full screen as in a window.
            if (!m.keepRunningInactive) PauseActivity();
            ReleaseInputDevices();
        }
        if (!m.windowMode && GetFullScreenResolutionModeInEffect() == 0 && m.mainWindow) {
            SystemApi.SetWindowPos(m.mainWindow, HWND_NOTOPMOST, 0, 0, 0, 0, 0x1B);
        }
        if (!fromLoop && m.mainWindow && SystemApi.GetDC) {
            HDC dc = SystemApi.GetDC(m.mainWindow);
            DrawInactiveScreen(dc);
            SystemApi.ReleaseDC(m.mainWindow, dc);
        }
    }
    // The pads' motors follow the activation: on again in front, silent behind other windows.
    ApplyJoypadVibration();
    return 0;
}

int IsInactiveWaitNeeded() {
    const MainWindowState& m = MainWindow;
    // A flip in progress finishes first: what it calls must not stop halfway through a frame.
    if (GraphicsSystemState.FlipInProgress || m.painting || (m.active && !m.minimized)) return 0;
    return m.keepRunningInactive || LibrarySystem.skipDisplayChecks ? 0 : 1;
}

int WaitWhileWindowInactive() {
    MainWindowState& m = MainWindow;
    if (IsInactiveWaitNeeded() == 0) return 0;
    if (m.endRequested || m.mainWindow == nullptr) return 1;
    m.inactiveWaitStart = ReadMillisecondClock();
    m.inactiveWaiting = 1;
    int result;
    do {
        result = PumpMessagesUnlocked();
    } while (result == 0 && (!m.active || m.minimized));
    return result;
}

int IsMainWindowActive() {
    return MainWindow.active;
}

int SetKeepRunningWhenInactive(int flag) {
    MainWindow.keepRunningInactive = flag;
    return 0;
}

int GetKeepRunningWhenInactive() {
    return MainWindow.keepRunningInactive;
}

int ForceWindowToForeground(HWND window, int topmost) {
    EnsureSystemApiTable();
    DWORD windowThread = SystemApi.GetWindowThreadProcessId(window, nullptr);
    HWND foreground = SystemApi.GetForegroundWindow ? SystemApi.GetForegroundWindow() : nullptr;
    DWORD foregroundThread =
        foreground ? SystemApi.GetWindowThreadProcessId(foreground, nullptr) : 0;
    if (SystemApi.AttachThreadInput)
        SystemApi.AttachThreadInput(windowThread, foregroundThread, TRUE);
    DWORD timeout = 0;
    WinSystemParametersInfo(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    WinSystemParametersInfo(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SystemApi.SetForegroundWindow(window);
    WinSystemParametersInfo(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                            reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(timeout)), 0);
    if (SystemApi.AttachThreadInput)
        SystemApi.AttachThreadInput(windowThread, foregroundThread, FALSE);
    if (topmost && MainWindow.mainWindow) {
        SystemApi.SetWindowPos(MainWindow.mainWindow, HWND_TOPMOST, 0, 0, 0, 0,
                               SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
    }
    return 0;
}

int DrawInactiveScreen(HDC) {
    if (MainWindow.closeRequest == 1) return 0;
    return -1;  // no inactive-screen image is ever prepared
}

}  // namespace ZiDaz
