// The host's programs for the Windows test programs, which run under Wine on a Linux machine.
// Wine starts a Linux program when CreateProcess is given one, but hands back no handle to wait
// on, so the command runs in a small shell script that writes its output and then its exit status
// into files of a scratch folder, and the caller waits for the status file.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "Source/Library/Main/HostPrograms.h"

namespace {

template <typename Function>
Function WineEntry(const char* name) {
    return reinterpret_cast<Function>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
}

// The Windows name of a file of the host (the shell), or "" outside Wine.
std::string DosName(const char* unixName) {
    static const auto toDos = WineEntry<WCHAR* (*)(const char*)>("wine_get_dos_file_name");
    if (!toDos) return {};
    WCHAR* name = toDos(unixName);
    if (!name) return {};
    std::string result;
    for (const WCHAR* c = name; *c; ++c) result += static_cast<char>(*c);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs the command; its exit status, -1 when it could not run or never ended.
int Run(const std::string& command, std::vector<std::uint8_t>* output) {
    static std::atomic<unsigned> count{0};
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("velk-host-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++));
    std::filesystem::create_directories(folder);
    const std::string shell = DosName("/bin/sh");
    const std::string unixFolder = velk_test::HostPath(folder);
    int status = -1;
    if (!shell.empty()) {
        {
            std::ofstream script(folder / "run.sh", std::ios::binary);
            script << "exec </dev/null\n{\n"
                   << command << "\n} >'" << unixFolder << "/out'\necho $? >'" << unixFolder
                   << "/status.part'\nmv '" << unixFolder << "/status.part' '" << unixFolder
                   << "/status'\n";
        }
        std::string line = "sh \"" + unixFolder + "/run.sh\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessA(shell.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
            if (process.hProcess) CloseHandle(process.hProcess);
            if (process.hThread) CloseHandle(process.hThread);
            // A guard against a program that never ends, far beyond any fixture's time.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
            while (!std::filesystem::exists(folder / "status") &&
                   std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::ifstream in(folder / "status");
            if (!(in >> status)) status = -1;
            if (output) *output = ReadAll(folder / "out");
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

}  // namespace

namespace velk_test {

std::string HostPath(const std::filesystem::path& path) {
    static const auto toUnix = WineEntry<char* (*)(const WCHAR*)>("wine_get_unix_file_name");
    if (!toUnix) return path.string();
    const std::u16string wide = std::filesystem::absolute(path).u16string();
    char* name = toUnix(reinterpret_cast<const WCHAR*>(wide.c_str()));
    if (!name) return path.string();
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

std::string HostPathOfThisProgram() {
    char program[1024] = {};
    if (GetModuleFileNameA(nullptr, program, sizeof program) == 0) return {};
    return HostPath(std::filesystem::path(program));
}

int HostSystem(const std::string& command) {
    return Run(command, nullptr);
}

std::vector<std::uint8_t> HostOutput(const std::string& command) {
    std::vector<std::uint8_t> output;
    Run(command, &output);
    return output;
}

}  // namespace velk_test
