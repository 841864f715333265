// A program's own top-level window with a child in it for the screen, made as a program that runs
// the library in a window of its own makes them, under a window class of its own. Both go, with
// their class, when the value goes. The program calls the system through the table as the library
// does, loading it whenever it needs it: the library's end releases it, and the program's windows
// outlive that.
#pragma once

#ifdef _WIN32

#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"

namespace ZiDaz::testing {

class ProgramWindows {
  public:
    explicit ProgramWindows(const char16_t* className)
        : className_(className), instance_(WinGetModuleHandleW(nullptr)) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Procedure;
        wc.hInstance = instance_;
        wc.lpszClassName = className_;
        registered_ = WinRegisterClassExW(&wc) != 0;
        if (!registered_) return;
        parent = WinCreateWindowExW(0, className_, u"The program's window",
                                    WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700, nullptr,
                                    nullptr, instance_, nullptr);
        if (parent == nullptr) return;
        child = WinCreateWindowExW(0, className_, u"", WS_CHILD | WS_VISIBLE, 40, 30, 640, 480,
                                   parent, nullptr, instance_, nullptr);
    }
    ~ProgramWindows() {
        EnsureSystemApiTable();
        if (parent != nullptr) SystemApi.DestroyWindow(parent);
        if (registered_) WinUnregisterClassW(className_, instance_);
    }
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    HWND parent = nullptr;
    HWND child = nullptr;

  private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        EnsureSystemApiTable();
        return SystemApi.DefWindowProcW(window, message, wParam, lParam);
    }

    const char16_t* className_;
    HINSTANCE instance_;
    bool registered_ = false;
};

}  // namespace ZiDaz::testing

#endif  // _WIN32
