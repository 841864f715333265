// Files the player writes while another program (an editor, a backup tool, a virus scanner) holds
// them open for a moment without sharing: the write waits for the file to be let go, within a
// bounded number of tries, and a file held for longer is told as before, nothing of it lost.
// The wait between tries is the test's own: the holder lets go at a chosen try, no clock involved.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/StringUtil.h"
#include "tests/runtime/shell/ShellTestSupport.h"

// The system's own calls (its header does not sit beside the library's types).
extern "C" __declspec(dllimport) void* __stdcall CreateFileW(const char16_t*, std::uint32_t,
                                                             std::uint32_t, void*, std::uint32_t,
                                                             std::uint32_t, void*);
extern "C" __declspec(dllimport) int __stdcall CloseHandle(void*);

namespace {

using shell_test::MessageBoxCapture;
using shell_test::ReadBytes;
using shell_test::ScratchFolder;
using shell_test::WriteBytes;

// Another handle on a file, sharing reading alone (neither writing nor deleting, so neither a
// replacement nor an append gets through), let go at the `releaseAt`-th wait between tries (never
// when 0).
class Holder {
    static inline void* const kInvalid = reinterpret_cast<void*>(-1);

  public:
    Holder(const std::string& path, int releaseAt) : releaseAt_(releaseAt) {
        // GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING.
        handle_ = CreateFileW(host::PathOf(path).u16string().c_str(), 0x80000000u, 1, nullptr, 3, 0,
                              nullptr);
        current_ = this;
        previous_ = host::at::BusyFileWait;
        host::at::BusyFileWait = &Wait;
    }
    ~Holder() {
        host::at::BusyFileWait = previous_;
        current_ = nullptr;
        Release();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Holding() const { return handle_ != kInvalid; }
    // The tries each wait came before (1 before the second try, ...).
    const std::vector<int>& waits() const { return waits_; }

  private:
    static void Wait(int failedTries) {
        current_->waits_.push_back(failedTries);
        if (static_cast<int>(current_->waits_.size()) == current_->releaseAt_) current_->Release();
    }
    void Release() {
        if (handle_ != kInvalid) CloseHandle(handle_);
        handle_ = kInvalid;
    }

    static inline Holder* current_ = nullptr;
    void* handle_ = kInvalid;
    int releaseAt_;
    std::vector<int> waits_;
    void (*previous_)(int) = nullptr;
};

std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Writer {
    const char* what;
    const char* name;
    // The bytes the file holds after a write that got through, from `old`.
    std::string (*after)(const std::string& old);
    // Writes in the scratch folder, the current folder; true when the writer says it wrote.
    std::function<bool(const ScratchFolder&)> write;
};

const std::string kNew = "the new bytes\r\n";

// The file `writer` writes, with its old bytes, beside the file a copy reads; the names in the
// folder then.
std::vector<std::string> Prepare(const ScratchFolder& folder, const Writer& writer,
                                 const std::string& old) {
    std::filesystem::current_path(folder.path());
    WriteBytes(folder.File(writer.name), old);
    WriteBytes(folder.File("Source.txt"), kNew);
    return Names(folder.path());
}

std::vector<Writer> Writers() {
    return {
        {"Game.ini", "Game.ini",
         [](const std::string&) { return ReplaceAllText(FormatGameIniText(1, 2), "\n", "\r\n"); },
         [](const ScratchFolder& folder) {
             return WriteGameIniFile(folder.File("Game.ini").c_str(), 1, 2) == 1;
         }},
        {"a save (the one writer)", "Save01.rsd", [](const std::string&) { return kNew; },
         [](const ScratchFolder& folder) {
             const gamefolder::Fd root = gamefolder::OpenRoot(folder.path().string());
             return gamefolder::WriteFile(root.Get(), "Save01.rsd", kNew) ==
                    gamefolder::Result::Done;
         }},
        {"the error log", kErrorLogFileName,
         [](const std::string& old) { return old + "a line\r\n"; },
         [](const ScratchFolder&) { return AppendErrorLogLine("a line"); }},
        {"a file copied over", "Copy.txt", [](const std::string&) { return kNew; },
         [](const ScratchFolder& folder) {
             const gamefolder::Fd root = gamefolder::OpenRoot(folder.path().string());
             return gamefolder::CopyFile(root.Get(), "Source.txt", "Copy.txt") ==
                    gamefolder::Result::Done;
         }},
    };
}

// Released after the first tries, each file ends with the new bytes, nothing told, no temporary
// file left behind.
TEST(HeldFileTest, AWriteWaitsForAFileHeldForAMomentByAnotherProgram) {
    for (const Writer& writer : Writers()) {
        for (const int releaseAt : {1, 3, host::at::kBusyFileTries - 1}) {
            SCOPED_TRACE(std::string(writer.what) + ", let go at wait " +
                         std::to_string(releaseAt));
            ScratchFolder folder;
            const std::string old = "the old bytes\r\n";
            const std::vector<std::string> before = Prepare(folder, writer, old);
            MessageBoxCapture box;
            Holder holder(folder.File(writer.name), releaseAt);
            ASSERT_TRUE(holder.Holding());
            EXPECT_TRUE(writer.write(folder));
            EXPECT_EQ(ReadBytes(folder.File(writer.name)), writer.after(old));
            EXPECT_EQ(box.count(), 0);
            EXPECT_EQ(holder.waits().size(), static_cast<std::size_t>(releaseAt));
            EXPECT_EQ(Names(folder.path()), before);
        }
    }
}

// Held for good, each writer fails as it did (Game.ini with its box), after the bounded tries;
// the held file keeps its bytes and no temporary file is left behind.
TEST(HeldFileTest, AFileHeldForGoodIsToldAsBeforeAndKeepsItsBytes) {
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.what);
        ScratchFolder folder;
        UiLanguage = 0;
        const std::string old = "the old bytes\r\n";
        const std::vector<std::string> before = Prepare(folder, writer, old);
        MessageBoxCapture box;
        {
            Holder holder(folder.File(writer.name), 0);
            ASSERT_TRUE(holder.Holding());
            EXPECT_FALSE(writer.write(folder));
            std::vector<int> tries;
            for (int i = 1; i < host::at::kBusyFileTries; ++i) tries.push_back(i);
            EXPECT_EQ(holder.waits(), tries);
        }
        EXPECT_EQ(ReadBytes(folder.File(writer.name)), old);
        EXPECT_EQ(Names(folder.path()), before);
        if (std::string(writer.name) == "Game.ini") {
            EXPECT_EQ(box.count(), 1);
            EXPECT_EQ(box.caption(), u"書き込みエラー");
            EXPECT_EQ(box.text(),
                      u"Game.iniに書き込めませんでした。\r\nアクセス権限などをご確認下さい。");
        } else {
            EXPECT_EQ(box.count(), 0);
        }
    }
}

}  // namespace

#endif  // _WIN32
