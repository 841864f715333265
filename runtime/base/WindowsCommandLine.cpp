/*
 * Joins arguments into one Windows command line and splits such a line back into arguments.
 * Joining puts quotes round an argument that is empty or holds a blank, tab or quote. Both
 * directions must keep the same backslash and quote rules, so a change to one has to be matched in
 * the other.
 */
#include "runtime/base/WindowsCommandLine.h"

#include <cstddef>
#include <utility>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void AppendArgument(std::string& line, const std::string& argument) {
    if (!line.empty()) line += ' ';
    // An empty argument has to be quoted, or it would vanish on splitting. Backslashes alone need
    // no quotes, as the splitter keeps them plain unless a quote follows.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Those before the closing quote are doubled too, or it would read as a plain quote.
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string JoinWindowsCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) AppendArgument(line, argument);
    return line;
}

std::vector<std::string> SplitWindowsCommandLine(const std::string& line) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && (IsBlank(line[at]) || line[at] == '\r' || line[at] == '\n')) {
            ++at;
        }
        if (at >= line.size()) break;
        std::string argument;
        bool quoted = false;
        // A quote left open runs to the end of the line, blanks and line breaks included.
        while (at < line.size() && (quoted || !IsBlank(line[at]))) {
            const char c = line[at];
            if (c == '\\') {
                std::size_t count = 0;
                while (at < line.size() && line[at] == '\\') {
                    ++count;
                    ++at;
                }
                if (at < line.size() && line[at] == '"') {
                    // Three backslashes and a quote give one backslash and a plain quote; two give
                    // one backslash and leave the quote to the next pass, as an unescaped one.
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        argument += '"';
                        ++at;
                    }
                } else {
                    argument.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, two quotes in a row stand for one plain quote.
                if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"';
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            if (!quoted && (c == '\r' || c == '\n')) break;
            argument += c;
            ++at;
        }
        // Pushed even when empty, so that "" yields an empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}
