// The texts of the presentation modules' reports: a message in the player's language, and
// printf-style formatting into a string.
#pragma once

#include <cstdio>
#include <string>

namespace report_text {

// A message in the player's language; a text the dictionary lacks is shown as written rather
// than as the dictionary's miss text, so the report still says what went wrong.
std::string Message(const char16_t* japanese);

template <typename... Args>
std::string Format(const std::string& format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (length <= 0) return format;
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), args...);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace report_text
