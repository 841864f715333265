// Symbolic links made at test time, for the tests that check links are never followed. Windows
// makes a link only for a user with the right to (or in developer mode), and Wine only pretends
// to make one: there MakeLink says so and the link's part of a test is skipped. MakeHostLink
// makes, under Wine, the host's own link (through the host's ln), which Wine follows like any
// name: a game unpacked on Linux and played under Wine meets those. Wine cannot remove such a
// link (it removes what the link names), so a folder holding them goes through RemoveTree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/windows/Wine.h"

#ifdef _WIN32
#include "Source/Library/Main/HostPrograms.h"
#endif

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

// A link as the system where the test runs makes one; under Wine, a link of the host's.
inline bool MakeHostLink(const std::filesystem::path& target, const std::filesystem::path& link,
                         bool folder) {
#ifdef _WIN32
    if (RunningUnderWine()) {
        const std::string to = target.is_absolute() ? HostPath(target) : target.generic_string();
        return HostSystem("ln -s '" + to + "' '" + HostPath(link) + "'") == 0;
    }
#endif
    return MakeLink(target, link, folder);
}

// Under Wine a host's link that leads nowhere looks missing: a file written whole by its name
// (made new and renamed into place) is made in the link's place, the link replaced, and nothing
// where it leads. Elsewhere such a link is refused as any link is.
inline bool LinksToNothingLookMissing() {
    return RunningUnderWine();
}

// Whether `path` is a symbolic link itself; under Wine also a host's link, which Wine shows as
// what it names.
inline bool IsLink(const std::filesystem::path& path) {
#ifdef _WIN32
    if (RunningUnderWine()) return HostSystem("test -L '" + HostPath(path) + "'") == 0;
#endif
    std::error_code ignored;
    return std::filesystem::is_symlink(path, ignored);
}

// Removes a folder and all below it, links and not what they name; quiet when it is missing.
inline void RemoveTree(const std::filesystem::path& folder) {
#ifdef _WIN32
    if (RunningUnderWine()) HostSystem("rm -rf '" + HostPath(folder) + "'");
#endif
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Removes the links it was given when it goes, each through RemoveTree: under Wine a host's link
// left for the test's folder to be removed with would have what it names removed instead.
class LinksRemoved {
  public:
    LinksRemoved() = default;
    LinksRemoved(const LinksRemoved&) = delete;
    LinksRemoved& operator=(const LinksRemoved&) = delete;
    ~LinksRemoved() {
        for (const std::filesystem::path& link : links_) RemoveTree(link);
    }
    const std::filesystem::path& operator()(const std::filesystem::path& link) {
        links_.push_back(std::filesystem::absolute(link));
        return link;
    }

  private:
    std::vector<std::filesystem::path> links_;
};

}  // namespace velk_test
