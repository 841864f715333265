// Symbolic links made at test time, for the tests that check links are never followed. Windows
// makes a link only for a user with the right to (or in developer mode), and Wine only pretends
// to make one: there MakeLink says so and the link's part of a test is skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace velk_test {

inline constexpr char kNoLinks[] = "the system made no symbolic link here";

#ifdef _WIN32
// The system's entry points (its headers would clash with the platform types).
extern "C" {
__declspec(dllimport) unsigned char __stdcall CreateSymbolicLinkW(const char16_t* link,
                                                                  const char16_t* target,
                                                                  std::uint32_t flags);
__declspec(dllimport) std::uint32_t __stdcall GetFileAttributesW(const char16_t* path);
}

// A link at `link` to `target` (a folder when `folder`); false when the system made none.
inline bool MakeLink(const std::filesystem::path& target, const std::filesystem::path& link,
                     bool folder) {
    constexpr std::uint32_t kLinkToFolder = 1, kLinkUnprivileged = 2, kReparsePoint = 0x400,
                            kNoAttributes = 0xFFFFFFFF;
    const std::u16string from = std::filesystem::absolute(link).u16string();
    const std::u16string to = target.u16string();
    CreateSymbolicLinkW(from.c_str(), to.c_str(), (folder ? kLinkToFolder : 0) | kLinkUnprivileged);
    const std::uint32_t attributes = GetFileAttributesW(from.c_str());
    return attributes != kNoAttributes && (attributes & kReparsePoint) != 0;
}
#else
inline bool MakeLink(const std::filesystem::path& target, const std::filesystem::path& link,
                     bool folder) {
    std::error_code error;
    if (folder) {
        std::filesystem::create_directory_symlink(target, link, error);
    } else {
        std::filesystem::create_symlink(target, link, error);
    }
    return !error;
}
#endif

}  // namespace velk_test
