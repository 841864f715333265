// Waiting on a running Game program through the files it writes, woken by each write instead of
// polled on a clock (Linux only: inotify).
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace shell_test {

// Waits until `done` holds, woken by each file written or moved into `watched`; false when none
// comes for minutes (a game that hangs).
template <typename Done>
bool WaitForWriteIn(const std::filesystem::path& watched, Done done) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) return false;
    ::inotify_add_watch(watch, watched.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    bool found = true;
    while (!done()) {
        pollfd p{watch, POLLIN, 0};
        char events[4096];
        if (::poll(&p, 1, 300'000) <= 0 || ::read(watch, events, sizeof events) <= 0) {
            found = false;
            break;
        }
    }
    ::close(watch);
    return found;
}

}  // namespace shell_test
