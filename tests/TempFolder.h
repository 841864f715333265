// A new, empty folder of the test's own among the system's temporary files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#endif

namespace velk_test {

// "/tmp/PREFIXxxxxxx" on Linux; on Windows a numbered folder in the user's temporary folder.
// Empty when none could be made.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
#ifdef _WIN32
    static int made = 0;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 1000; ++tries) {
        const std::filesystem::path path =
            base / (prefix + std::to_string(_getpid()) + "_" + std::to_string(++made));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) return path;
        if (error) return {};
    }
    return {};
#else
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    const char* path = mkdtemp(pattern.data());
    return path ? std::filesystem::path(path) : std::filesystem::path();
#endif
}

}  // namespace velk_test
