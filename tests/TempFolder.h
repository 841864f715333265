// A fresh folder of one test's own under the system's temporary folder, removed with everything in
// it when the object goes. Made through std::filesystem alone, so the same tests build and run on
// Windows: the name carries a random number and a count, and a folder that already exists is
// never taken (create_directory reports it), so two runs side by side never share one.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <stdlib.h>
#endif

namespace velk::test {

class TempFolder {
  public:
    explicit TempFolder(std::string_view prefix) {
        static std::atomic<unsigned> count{0};
        std::random_device entropy;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate =
                base / (std::string(prefix) + "-" + std::to_string(entropy()) + "-" +
                        std::to_string(count++));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = std::move(candidate);
                return;
            }
            if (error) break;
        }
        throw std::runtime_error("cannot make a temporary folder under " + base.string());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder, or a name inside it, as UTF-8 text ("/" between the folder and the name).
    std::string Text(std::string_view name = {}) const {
        const auto utf8 = path_.u8string();
        std::string text(utf8.begin(), utf8.end());
        if (!name.empty()) text += "/" + std::string(name);
        return text;
    }
    // The same as the library's wide text.
    std::u16string Wide(std::string_view name = {}) const {
        std::u16string wide = path_.u16string();
        if (!name.empty()) {
            const std::u16string more =
                std::filesystem::path(std::u8string(name.begin(), name.end())).u16string();
            wide += u"/" + more;
        }
        return wide;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace velk::test

namespace velk_test {

// A new, empty folder that outlives the call (the caller removes it): "/tmp/PREFIXxxxxxx" on
// Linux; on Windows a numbered folder in the user's temporary folder. Empty when none could be
// made.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
#ifdef _WIN32
    static std::atomic<int> made{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 1000; ++tries) {
        const std::filesystem::path path =
            base / (prefix + std::to_string(_getpid()) + "_" + std::to_string(++made));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) return path;
        if (error) return {};
    }
    return {};
#else
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    const char* path = mkdtemp(pattern.data());
    return path ? std::filesystem::path(path) : std::filesystem::path();
#endif
}

}  // namespace velk_test
