// shell32's ShellExecuteA: a document or a URL opens with the program the desktop associates
// with it (xdg-open). Without a desktop (no display) nothing is started and the call reports that
// no program is associated, as Windows does for a file type nobody handles; without xdg-open it
// reports the program as not found.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/HostPath.h"
#include "platform/Modules.h"
#include "platform/WinTypes.h"

extern char** environ;

namespace platform::shell32 {

namespace {
std::string LastOpened;
}

// The window is typed as callers looking the entry up by name type it: a call through a pointer
// of another type is undefined.
HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, int) {
    constexpr std::intptr_t kNoAssociation = 31, kFileNotFound = 2, kDone = 33;
    if (file == nullptr || (verb != nullptr && *verb != 0 && std::string(verb) != "open"))
        return reinterpret_cast<HINSTANCE>(kNoAssociation);
    const std::string target = std::string(file).find("://") != std::string::npos
                                   ? std::string(file)
                                   : ResolveHostPath(file);
    LastOpened = target;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        return reinterpret_cast<HINSTANCE>(kNoAssociation);
    const char* arguments[] = {"xdg-open", target.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char**>(arguments),
                     environ) != 0)
        return reinterpret_cast<HINSTANCE>(kFileNotFound);
    // Where the desktop has no opener of its own, xdg-open runs the program it picks in the
    // foreground (a browser stays until its window is closed). The caller goes on at once, as on
    // Windows, and the opener is reaped when it ends, never left behind as a zombie.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return reinterpret_cast<HINSTANCE>(kDone);
}

// Test hook: the document the last call asked to open, as a host path or URL.
std::string LastShellOpened() {
    return LastOpened;
}

namespace {
const ModuleExports kExports("shell32.dll", {{"ShellExecuteA", Export(&ShellExecuteA)}});
}  // namespace

}  // namespace platform::shell32
