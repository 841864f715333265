/*
 * Reads "name=face" lines from the face list and stores each pair as a string value under the
 * current user's Wine font replacements key, passing over blank lines, lines starting with # and
 * lines without an equals sign.
 */
#include "windows/LinuxFaces.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velk_test {

namespace {

std::u16string WideFromUtf8(const std::string& text) {
    // Building the path from a u8string makes the bytes count as UTF-8, whatever the system's code
    // page.
    return std::filesystem::path(std::u8string(text.begin(), text.end())).u16string();
}

std::string Trimmed(const std::string& text) {
    // The \r is trimmed too, so a list with Windows line ends gives clean names.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

bool UseTheLinuxFaces() {
    std::ifstream list(std::filesystem::absolute(std::filesystem::path(VELK_SOURCE_DIR) /
                                                 "platform/fonts/face-names.txt"));
    HKEY key = nullptr;
    if (!list ||
        RegCreateKeyExW(HKEY_CURRENT_USER,
                        reinterpret_cast<LPCWSTR>(u"Software\\Wine\\Fonts\\Replacements"), 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = true;
    for (std::string line; std::getline(list, line);) {
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        const std::u16string name = WideFromUtf8(Trimmed(line.substr(0, equals)));
        const std::u16string face = WideFromUtf8(Trimmed(line.substr(equals + 1)));
        // The size is in bytes with the terminating zero: 5 characters make 12. The call stands
        // before "&& ok" so that later pairs are still written after one fails.
        ok = RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name.c_str()), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(face.c_str()),
                            static_cast<DWORD>((face.size() + 1) * 2)) == ERROR_SUCCESS &&
             ok;
    }
    RegCloseKey(key);
    return ok;
}

}  // namespace velk_test
