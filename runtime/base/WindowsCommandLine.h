// A Windows command line and the arguments it stands for. Windows hands a program one line of
// text; the C library's rules split it: blanks separate arguments outside double quotes, a quote
// opens or closes a quoted stretch, backslashes are plain except before a quote, where each pair
// stands for one backslash and an odd one left over makes the quote a plain one. Game.exe reads
// its line by these rules, and the restart writes the line that reads back as its arguments, so a
// game folder whose path holds blanks stays one argument.
#pragma once

#include <string>
#include <vector>

// The line whose split gives back `arguments` exactly (UTF-8 in, UTF-8 out); arguments without
// blanks, tabs or quotes are written as they are.
std::string JoinWindowsCommandLine(const std::vector<std::string>& arguments);

// The arguments of a line (the program's own name already taken off).
std::vector<std::string> SplitWindowsCommandLine(const std::string& line);
