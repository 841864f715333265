// The system table against the real system DLLs: every module loads and every entry point is found
// under the name the table looks it up by. A misspelt name would leave its entry null, and the
// caller's fallback for a missing system feature would run on every system without a word.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <cstddef>
#include <cstring>
#include <vector>

#include "Main/Windows/DxWinAPI.h"

namespace ZiDaz {
namespace {

TEST(SystemApiTableOnWindowsTest, EveryModuleAndEntryIsFoundByItsName) {
    ReleaseSystemApiTable();
    EnsureSystemApiTable();
    ASSERT_EQ(SystemApi.loaded, 1);
    EXPECT_EQ(SystemApi.wideCalls, 1);
    // After the two flags the table holds only pointers: module handles and entry points.
    constexpr std::size_t kFirst = offsetof(SystemApiTable, ws2_32Module);
    constexpr std::size_t kSlots = (sizeof(SystemApiTable) - kFirst) / sizeof(void*);
    const char* base = reinterpret_cast<const char*>(&SystemApi) + kFirst;
    std::vector<std::size_t> missing;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        void* value = nullptr;
        std::memcpy(&value, base + slot * sizeof(void*), sizeof(void*));
        if (value == nullptr) missing.push_back(kFirst + slot * sizeof(void*));
    }
    // Each offset names a field of SystemApiTable: a module that did not load, or an entry point
    // whose name the module does not export.
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);

    // The release empties every slot, and the next use fills them again.
    ReleaseSystemApiTable();
    EXPECT_EQ(SystemApi.loaded, 0);
    EXPECT_EQ(SystemApi.user32Module, nullptr);
    EXPECT_EQ(SystemApi.CreateWindowExW, nullptr);
    EnsureSystemApiTable();
    EXPECT_NE(SystemApi.user32Module, nullptr);
    EXPECT_NE(SystemApi.CreateWindowExW, nullptr);
}

}  // namespace
}  // namespace ZiDaz

#endif
