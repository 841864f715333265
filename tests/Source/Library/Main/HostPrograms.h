// The machine's own programs (Python with Pillow, ImageMagick, ffmpeg) as fixture writers and
// oracles, run through a shell command line. The Windows test programs run under Wine on the same
// machine, and Wine starts a Linux program when asked to, so there the same programs run on the
// same files: paths given to them go through HostPath, which names a file as they see it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef _WIN32
#include <cstdio>
#include <cstdlib>
#endif

namespace velk_test {

#ifdef _WIN32
// Defined by the Windows test programs (tests/windows/HostPrograms.cpp).
std::string HostPath(const std::filesystem::path& path);
// This test program's own file as the host names it ("" when it cannot be found), for a test that
// runs a case in a child process of its own program.
std::string HostPathOfThisProgram();
int HostSystem(const std::string& command);
std::vector<std::uint8_t> HostOutput(const std::string& command);
#else
// The file's name as the host's programs take it.
inline std::string HostPath(const std::filesystem::path& path) {
    return path.string();
}

// Runs a shell command line; 0 when it succeeded.
inline int HostSystem(const std::string& command) {
    return std::system(command.c_str());
}

// Runs a shell command line and gives what it wrote to its standard output.
inline std::vector<std::uint8_t> HostOutput(const std::string& command) {
    std::vector<std::uint8_t> out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        pclose(pipe);
    }
    return out;
}
#endif

// The machine's ffmpeg decode of a compressed sound file's bytes to 16-bit PCM, interleaved.
inline std::vector<std::uint8_t> FfmpegDecodeToPcm16(const std::vector<std::uint8_t>& file,
                                                     const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("velk-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const std::vector<std::uint8_t> out = HostOutput(
        "ffmpeg -nostdin -v quiet -i '" + HostPath(path) + "' -f s16le -acodec pcm_s16le -");
    std::filesystem::remove(path);
    return out;
}

// Output made of records "<size>\n<size bytes>", one after the other.
inline std::vector<std::vector<std::uint8_t>> SizedRecords(const std::vector<std::uint8_t>& out) {
    std::vector<std::vector<std::uint8_t>> records;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t size = 0, digits = 0;
        while (at < out.size() && out[at] >= '0' && out[at] <= '9') {
            size = size * 10 + (out[at++] - '0');
            ++digits;
        }
        if (digits == 0 || at >= out.size() || out[at] != '\n') break;
        ++at;
        const std::size_t end = at + std::min(size, out.size() - at);
        records.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                             out.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    return records;
}

}  // namespace velk_test
