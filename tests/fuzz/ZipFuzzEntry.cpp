#include "fuzz/ZipFuzzEntry.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/shell/DownloadFolder.h"

namespace fs = std::filesystem;

int RunZipFuzzInput(const std::uint8_t* data, std::size_t size) {
    static int counter = 0;
    const fs::path scratch =
        fs::temp_directory_path() /
        ("velk-zipfuzz-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code error;
    fs::remove_all(scratch, error);
    fs::create_directories(scratch / "game");
    const std::string archive = (scratch / "in.zip").string();
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ZipExtractReport report;
    ExtractZipArchive(archive, (scratch / "game" / "out").string() + "/", &report);
    // Nothing may land beside the destination, and nothing extracted may be a link.
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        if (name != "in.zip" && name != "game") std::abort();
    }
    for (const auto& entry : fs::directory_iterator(scratch / "game")) {
        if (entry.path().filename() != "out") std::abort();
    }
    for (const auto& entry : fs::recursive_directory_iterator(scratch / "game", error)) {
        const fs::file_status status = entry.symlink_status();
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) std::abort();
    }
    if (report.filesWritten < 0 || report.filesFailed < 0) std::abort();
    fs::remove_all(scratch, error);
    return 0;
}
