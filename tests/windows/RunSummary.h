// The expected skips of the Windows test programs (tests/windows/expected-skips.txt): one entry a
// line, "Suite.Test | start of the skip message | why this environment skips it", '#' lines and
// blank lines ignored. The name may hold '*' and '?'; an empty message part matches any message.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace velk_test {

struct ExpectedSkip {
    std::string test;
    std::string message;
    std::string reason;
};

inline std::vector<ExpectedSkip> ParseExpectedSkips(const std::string& text, std::string* error) {
    std::vector<ExpectedSkip> skips;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    const auto trim = [](std::string s) {
        const auto first = s.find_first_not_of(" \t\r");
        if (first == std::string::npos) return std::string();
        const auto last = s.find_last_not_of(" \t\r");
        return s.substr(first, last - first + 1);
    };
    while (std::getline(in, line)) {
        ++number;
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const auto bar1 = trimmed.find('|');
        const auto bar2 = bar1 == std::string::npos ? bar1 : trimmed.find('|', bar1 + 1);
        ExpectedSkip skip;
        if (bar2 != std::string::npos) {
            skip.test = trim(trimmed.substr(0, bar1));
            skip.message = trim(trimmed.substr(bar1 + 1, bar2 - bar1 - 1));
            skip.reason = trim(trimmed.substr(bar2 + 1));
        }
        if (skip.test.empty() || skip.reason.empty()) {
            if (error && error->empty())
                *error = "line " + std::to_string(number) +
                         ": not \"Suite.Test | skip message | reason\" (test and reason required)";
            continue;
        }
        skips.push_back(skip);
    }
    return skips;
}

inline bool NameMatches(const std::string& pattern, const std::string& name) {
    // '*' stands for any run of characters, '?' for one; nothing else is special.
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

inline const ExpectedSkip* FindExpectedSkip(const std::vector<ExpectedSkip>& skips,
                                            const std::string& test, const std::string& message) {
    for (const ExpectedSkip& skip : skips) {
        if (NameMatches(skip.test, test) &&
            message.compare(0, skip.message.size(), skip.message) == 0)
            return &skip;
    }
    return nullptr;
}

}  // namespace velk_test
