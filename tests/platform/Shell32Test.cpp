// shell32's ShellExecuteA over the desktop's opener. A stand-in xdg-open, first on the search path,
// writes what it was asked to open into a pipe and then stays running until the test lets it go,
// as xdg-open does where it runs a browser in the foreground: the call hands the address over and
// returns while the opener still runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ScopedEnv.h"
#include "platform/Modules.h"
#include "platform/WinTypes.h"

namespace {

using velk_test::ScopedEnv;
using ShellExecuteFunction = HINSTANCE (*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, int);

ShellExecuteFunction ShellExecute() {
    return reinterpret_cast<ShellExecuteFunction>(
        GetProcAddress(LoadLibraryA("shell32.dll"), "ShellExecuteA"));
}

TEST(Shell32Test, TheOpenerGetsTheAddressAndTheCallDoesNotWaitForIt) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velk-shell32-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string opened = (dir / "opened").string(), gate = (dir / "gate").string();
    ASSERT_EQ(::mkfifo(opened.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << opened << "'\nread line < '" << gate
               << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    ScopedEnv searchPath("PATH", (dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    ScopedEnv display("DISPLAY", ":velk-test");

    ASSERT_NE(ShellExecute(), nullptr);
    // The stand-in now waits on the pipe for a reader: a call that waited for it would not return.
    const HINSTANCE answer = ShellExecute()(nullptr, "open", "https://example.org/a?b=1", nullptr,
                                            nullptr, SW_SHOWNORMAL);
    EXPECT_GT(reinterpret_cast<std::intptr_t>(answer), 32);
    std::string received;
    {
        std::ifstream in(opened);  // blocks until the opener writes
        std::getline(in, received);
    }
    EXPECT_EQ(received, "https://example.org/a?b=1");
    {
        std::ofstream release(gate);  // blocks until the opener reads: it still runs
        release << "\n";
    }
    std::filesystem::remove_all(dir);
}

TEST(Shell32Test, WithoutADesktopNothingStartsAndNoProgramIsAssociated) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string oldDisplay = display ? display : "", oldWayland = wayland ? wayland : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const HINSTANCE answer =
        ShellExecute()(nullptr, "open", "https://example.org/", nullptr, nullptr, SW_SHOWNORMAL);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(answer), 31);
    if (display) ::setenv("DISPLAY", oldDisplay.c_str(), 1);
    if (wayland) ::setenv("WAYLAND_DISPLAY", oldWayland.c_str(), 1);
}

}  // namespace
