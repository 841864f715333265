// Sound and movie files made at test time by the ffmpeg program, and ffmpeg's own decode of them,
// for the Media Foundation tests. Without ffmpeg the tests that need it skip. Under Wine the
// machine's own ffmpeg runs through the host's shell (HostPrograms.h).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Source/Library/Main/HostPrograms.h"

namespace ZiDaz::mftest {

using Bytes = std::vector<unsigned char>;

inline bool HaveFfmpeg() {
    static const bool have = velk_test::HostSystem("ffmpeg -version >/dev/null 2>&1") == 0;
    return have;
}

// A folder of this process's own under the temporary folder, removed by the destructor.
class FixtureFolder {
  public:
    FixtureFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("velk-mf-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
        std::filesystem::create_directories(path_);
    }
    ~FixtureFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

  private:
    static inline int next_ = 0;
    std::filesystem::path path_;
};

// Runs ffmpeg quietly with the given arguments; true when it succeeded.
inline bool Ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " >/dev/null 2>&1";
    return velk_test::HostSystem(command) == 0;
}

inline Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Quoted(const std::filesystem::path& path) {
    return "'" + velk_test::HostPath(path) + "'";
}

// ffmpeg's own decode of a file's first audio stream as 16-bit PCM, channels and rate unchanged;
// `options` go before the input (decoder options).
inline Bytes FfmpegPcm(const std::filesystem::path& file, const std::filesystem::path& out,
                       const std::string& options = "") {
    if (!Ffmpeg(options + " -i " + Quoted(file) + " -map 0:a:0 -f s16le -acodec pcm_s16le " +
                Quoted(out)))
        return {};
    return ReadAll(out);
}

// ffmpeg's own decode of every video frame as packed 8-bit planes of the given pixel format.
inline Bytes FfmpegFrames(const std::filesystem::path& file, const std::filesystem::path& out,
                          const char* pixelFormat) {
    if (!Ffmpeg("-i " + Quoted(file) + " -map 0:v:0 -f rawvideo -pix_fmt " + pixelFormat + " " +
                Quoted(out)))
        return {};
    return ReadAll(out);
}

// FNV-1a over bytes: a checksum that a single changed sample changes.
inline std::uint64_t Checksum(const unsigned char* data, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace ZiDaz::mftest
