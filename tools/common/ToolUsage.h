// The tools' "--help": a tool asked for help ("--help" or "-h" anywhere among its arguments, up
// to a "--" after which they are another program's) prints its usage on standard output and exits
// with 0; a command line it cannot use prints the usage on standard error and exits with 2.
#pragma once

#include <cstdio>
#include <cstring>

namespace velk::tools {

inline bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

// Prints `usage` for a help request (0) or a bad command line (2) and returns the exit code.
inline int PrintUsage(const char* usage, bool help) {
    std::fputs(usage, help ? stdout : stderr);
    return help ? 0 : 2;
}

}  // namespace velk::tools
