/*
 * Asks Windows for a thread's CPU time, a second run of this program, the temporary folder and the
 * process id. The calls share no state, and a failed system call comes back as a plain value (0.0,
 * -1 or the current folder), not as an exception.
 */
#include "FrameDevicesHost.h"

#include <windows.h>

#include <cstdint>

namespace frame_devices {

double ThreadCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    const auto ticks = [](const FILETIME& t) {
        // The high word is widened before the shift: a high word of 1 gives 4,294,967,296 steps,
        // about 429.5 seconds.
        return static_cast<double>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 |
                                   t.dwLowDateTime);
    };
    // FILETIME counts 100-nanosecond steps.
    return (ticks(kernel) + ticks(user)) / 10000.0;
}

int RunThisProgram(const std::string& arguments) {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    // A length of MAX_PATH means the path was cut short.
    if (length == 0 || length >= MAX_PATH) return -1;
    // The quotes keep a path with spaces together as the first argument.
    std::string command = "\"";
    command += self;
    command += "\" ";
    command += arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The child writes into this program's own console and standard handles.
    if (!CreateProcessA(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL got = GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return got ? static_cast<int>(code) : -1;
}

std::string TemporaryFolder() {
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return ".\\";
    return std::string(folder, length);
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

}  // namespace frame_devices
