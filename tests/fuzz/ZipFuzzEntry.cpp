#include "fuzz/ZipFuzzEntry.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Links.h"
#include "runtime/download/DownloadFolder.h"

namespace fs = std::filesystem;

int RunZipFuzzInput(const std::uint8_t* data, std::size_t size) {
    static int counter = 0;
    const fs::path scratch =
        fs::temp_directory_path() /
        ("velk-zipfuzz-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code error;
    fs::remove_all(scratch, error);
    fs::create_directories(scratch / "game" / "out");
    // Links in the destination, as a game unpacked by tar or unzip may hold: nothing may be made
    // or written through them. (Where the system makes no links, as under Wine, the rest holds.)
    fs::create_directories(scratch / "elsewhere");
    std::ofstream(scratch / "elsewhere" / "victim.txt") << "safe";
    velk_test::MakeLink(scratch / "elsewhere", scratch / "game" / "out" / "link", true);
    velk_test::MakeLink(scratch / "elsewhere" / "victim.txt",
                        scratch / "game" / "out" / "flink.txt", false);
    const std::string archive = (scratch / "in.zip").string();
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ZipExtractReport report;
    // A bomb is held to the limit: what is written never passes it.
    constexpr std::int64_t kLimit = std::int64_t(16) << 20;
    ExtractZipArchive(archive, (scratch / "game" / "out").string() + "/", &report, kLimit);
    // Nothing may land beside the destination or where its links point, and nothing extracted
    // may be a link.
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        if (name != "in.zip" && name != "game" && name != "elsewhere") std::abort();
    }
    for (const auto& entry : fs::directory_iterator(scratch / "elsewhere")) {
        if (entry.path().filename() != "victim.txt") std::abort();
    }
    std::ifstream victim(scratch / "elsewhere" / "victim.txt");
    std::string kept;
    victim >> kept;
    if (kept != "safe") std::abort();
    for (const auto& entry : fs::directory_iterator(scratch / "game")) {
        if (entry.path().filename() != "out") std::abort();
    }
    std::uintmax_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(scratch / "game", error)) {
        const fs::file_status status = entry.symlink_status();
        const fs::path name = entry.path().filename();
        const bool ourLink = name == "link" || name == "flink.txt";
        if (!fs::is_regular_file(status) && !fs::is_directory(status) && !ourLink) std::abort();
        if (fs::is_regular_file(status)) written += entry.file_size(error);
    }
    if (written > static_cast<std::uintmax_t>(kLimit)) std::abort();
    if (report.filesWritten < 0 || report.filesFailed < 0) std::abort();
    fs::remove_all(scratch, error);
    return 0;
}
