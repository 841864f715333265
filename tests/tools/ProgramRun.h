// What the end-to-end tests do around a program they start: read and write whole files, and run a
// command line headless in a folder with a time limit, keeping what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace program_run {

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

struct Result {
    int exitCode = -1;  // -1 when the program did not end by itself (killed, timed out)
    std::string output, errors;
};

// The environment of a run without a display or sound device.
inline constexpr char kHeadless[] = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy";

// Runs `program` with `arguments` in `folder` in the C locale with `environment` (shell words put
// before the command: by default SDL's dummy video and sound), stopped after `seconds`; its
// standard output and errors are kept (and left in the folder as output.txt and errors.txt).
inline Result Run(const std::filesystem::path& folder, const std::string& program,
                  const std::string& arguments, int seconds,
                  const std::string& environment = kHeadless) {
    const std::string command = "cd '" + folder.string() + "' && " + environment +
                                " LANG=C timeout " + std::to_string(seconds) + " '" + program +
                                "' " + arguments + " >output.txt 2>errors.txt";
    const int status = std::system(command.c_str());
    Result result;
    result.output = ReadText(folder / "output.txt");
    result.errors = ReadText(folder / "errors.txt");
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace program_run
