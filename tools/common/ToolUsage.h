// The tools' "--help": a tool asked for help (its one argument is "--help" or "-h") prints its
// usage on standard output and exits with 0; a command line it cannot use prints the usage on
// standard error and exits with 2.
#pragma once

#include <cstdio>
#include <cstring>

namespace velk::tools {

inline bool AsksForHelp(int argc, char** argv) {
    return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

// Prints `usage` for a help request (0) or a bad command line (2) and returns the exit code.
inline int PrintUsage(const char* usage, bool help) {
    std::fputs(usage, help ? stdout : stderr);
    return help ? 0 : 2;
}

}  // namespace velk::tools
