/*
 * Drives the table of system entry points and the wrappers over it on a platform whose modules and
 * entries can be hidden by name. A load fills the table once and a release empties it, while its
 * wide-calls flag outlives the release and decides whether the wrappers use the wide or the narrow
 * entries. Anything to be hidden must therefore be hidden before the table is loaded. The tests
 * follow that cycle through repeated and concurrent loads, missing modules, files, folders,
 * windows and version queries.
 */
#include "Main/Windows/DxWinAPI.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Main/DxChar.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

namespace fs = std::filesystem;

// The table and the hidden modules are shared by the whole process, so each test starts from an
// empty table and leaves nothing hidden for the next.
class SystemApiTableTest : public ::testing::Test {
  protected:
    void SetUp() override { ReleaseSystemApiTable(); }
    void TearDown() override {
        ReleaseSystemApiTable();
        platform::ResetHiddenModules();
        // The release keeps this flag, so it is cleared by hand; otherwise a test that expects
        // narrow calls could inherit a 1 from the test before it.
        SystemApi.wideCalls = 0;
    }
};

// With 4-byte ints and 8-byte pointers this is 8 + 382 x 8 = 3064 bytes. An entry added to the
// table changes the sum, and the counts here must follow.
TEST_F(SystemApiTableTest, HoldsNineteenModulesAnd362EntriesBesideTheFlags) {
    // Two flags, then only pointers: 19 module handles, 362 entry points and the code-page
    // builder's WideCharToMultiByte.
    EXPECT_EQ(sizeof(SystemApiTable), 2 * sizeof(int) + (19 + 362 + 1) * sizeof(void*));
}

TEST_F(SystemApiTableTest, LoadsOnceAndReleasesEverything) {
    // Counted from a baseline, since something else in the process may already hold the module.
    int before = platform::ModuleLoadCount("kernel32.dll");
    EnsureSystemApiTable();
    EnsureSystemApiTable();
    // A direct load on a full table must not take the module again either: three calls raise the
    // count by one.
    LoadSystemApiTable();
    EXPECT_EQ(SystemApi.loaded, 1);
    EXPECT_EQ(SystemApi.wideCalls, 1);
    EXPECT_EQ(platform::ModuleLoadCount("kernel32.dll"), before + 1);
    EXPECT_NE(SystemApi.kernel32Module, nullptr);
    EXPECT_NE(SystemApi.CreateFileW, nullptr);
    EXPECT_NE(SystemApi.GetCurrentThreadId, nullptr);
    EXPECT_NE(SystemApi.RtlGetVersion, nullptr);
    EXPECT_NE(SystemApi.SetProcessDpiAwareness, nullptr);
    // Offered by no module of this platform: null, and their callers take their own way.
    EXPECT_EQ(SystemApi.dwmapiModule, nullptr);
    EXPECT_EQ(SystemApi.DwmEnableComposition, nullptr);
    EXPECT_EQ(SystemApi.RegisterTouchWindow, nullptr);
    EXPECT_NE(SystemApi.MFStartup, nullptr);  // Media Foundation stands in over FFmpeg

    EXPECT_EQ(ReleaseSystemApiTable(), 0);
    EXPECT_EQ(SystemApi.loaded, 0);
    EXPECT_EQ(SystemApi.wideCalls, 1);  // kept
    EXPECT_EQ(SystemApi.kernel32Module, nullptr);
    EXPECT_EQ(SystemApi.CreateFileW, nullptr);
    EXPECT_EQ(SystemApi.RtlGetVersion, nullptr);
    // The release gives back the one reference the load took; a second release of the empty table
    // is harmless and answers 0 too.
    EXPECT_EQ(platform::ModuleLoadCount("kernel32.dll"), before);
    EXPECT_EQ(ReleaseSystemApiTable(), 0);

    EnsureSystemApiTable();  // the next use loads it again
    EXPECT_NE(SystemApi.CreateFileW, nullptr);
}

TEST_F(SystemApiTableTest, FirstUseFromManyThreadsAtOnceSeesAFullTable) {
    for (int round = 0; round < 50; ++round) {
        // Every round needs an empty table, or only the first would race on the first use.
        ReleaseSystemApiTable();
        std::atomic<int> ready{0};
        std::atomic<int> missing{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                ++ready;
                // The threads spin until all eight are running, so that their first uses overlap
                // instead of following one another.
                while (ready.load() < 8) {
                }
                EnsureSystemApiTable();
                if (SystemApi.InitializeCriticalSection == nullptr ||
                    SystemApi.GetCurrentThreadId == nullptr || SystemApi.CreateFileW == nullptr)
                    ++missing;
            });
        }
        // Joined before the next round, whose release would otherwise empty the table under a
        // running thread, and before the atomics they refer to go out of scope.
        for (auto& t : threads) t.join();
        ASSERT_EQ(missing.load(), 0) << "round " << round;
    }
}

TEST_F(SystemApiTableTest, AHiddenModuleLeavesItsGroupNull) {
    platform::HideModule("ntdll.dll", true);
    platform::HideModule("shcore.dll", true);
    platform::HideEntry("kernel32.dll", "VerSetConditionMask", true);
    EnsureSystemApiTable();  // DPI awareness skipped: no crash without shcore
    EXPECT_EQ(SystemApi.ntdllModule, nullptr);
    EXPECT_EQ(SystemApi.RtlGetVersion, nullptr);
    EXPECT_EQ(SystemApi.SetProcessDpiAwareness, nullptr);
    EXPECT_EQ(SystemApi.VerSetConditionMask, nullptr);
    // Hiding one entry leaves the others of its module in place.
    EXPECT_NE(SystemApi.VerifyVersionInfoW, nullptr);
}

TEST_F(SystemApiTableTest, WithoutWideCallsTheWrappersGoNarrow) {
    // The load's wide test asks for the current folder, so without this entry the flag stays 0.
    // The other three are hidden too, so a wrapper that still went wide would find a null entry.
    platform::HideEntry("kernel32.dll", "GetCurrentDirectoryW", true);
    platform::HideEntry("kernel32.dll", "CreateFileW", true);
    platform::HideEntry("kernel32.dll", "DeleteFileW", true);
    platform::HideEntry("kernel32.dll", "lstrlenW", true);
    EnsureSystemApiTable();
    ASSERT_EQ(SystemApi.wideCalls, 0);

    fs::path folder = fs::temp_directory_path() / ("velk-winapi-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::u16string base = folder.u16string() + u"/";
    // 82 units fit the stack buffer (82 x 6 + 16 = 508 bytes), longer ones take a heap block.
    for (std::size_t length :
         {std::size_t{10}, std::size_t{82}, std::size_t{83}, std::size_t{200}}) {
        std::u16string name = base;
        // The folder alone may be longer than the wanted length, and cutting it would name another
        // place. With a base of 22 units, 10 becomes 23 and 82 stays 82. The lengths 82 and 83 sit
        // on either side of the buffer's limit, as 83 x 6 + 16 = 514.
        name.resize(std::max(length, base.size() + 1), u'a');
        HANDLE file = WinCreateFileW(name.c_str(), 0x40000000, 0, nullptr, 1, 0x80, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << length;
        SystemApi.CloseHandle(file);
        // Asked of the filesystem library, not a wrapper, so a name converted wrongly both ways
        // would still show.
        EXPECT_TRUE(fs::exists(fs::path(name))) << length;
        EXPECT_TRUE(WinDeleteFileW(name.c_str())) << length;
        EXPECT_FALSE(fs::exists(fs::path(name))) << length;
    }
    fs::remove_all(folder);

    char16_t directory[512];
    DWORD result = WinGetCurrentDirectoryW(512, directory);
    std::string narrow = fs::current_path().string();
    EXPECT_EQ(result, narrow.size() * 2);  // twice the narrow length, as the narrow form says
    // Read up to its terminator, not by the result: for a folder of 4 characters the result is 8.
    EXPECT_EQ(fs::path(std::u16string(directory)), fs::current_path());

    EXPECT_EQ(WinLstrlenW(u"abc"), 3);
    char16_t lower[] = u"MiXeD";
    EXPECT_EQ(WinCharLowerBuffW(lower, 5), 5u);
    EXPECT_EQ(std::u16string(lower), u"mixed");
    EXPECT_EQ(WinLstrcmpW(u"abc", u"abd"), -1);

    // The font queries have no narrow form: the enumeration answers -1 without calling back, the
    // placement 0, and the callers take their own fallbacks.
    HDC dc = SystemApi.CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    LOGFONTW font{};
    font.lfCharSet = DEFAULT_CHARSET;
    int calls = 0;
    EXPECT_EQ(WinEnumFontFamiliesExW(
                  dc, &font,
                  [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM data) -> int {
                      ++*reinterpret_cast<int*>(data);
                      return 1;
                  },
                  reinterpret_cast<LPARAM>(&calls), 0),
              -1);
    EXPECT_EQ(calls, 0);
    GCP_RESULTSW results{};
    results.lStructSize = sizeof(results);
    EXPECT_EQ(WinGetCharacterPlacementW(dc, u"ab", 2, 0, &results, 0), 0u);
    SystemApi.DeleteDC(dc);
}

// A current folder that does not fit the wide test's 1,024 units answers with the length it
// needs: wide calls still work, and the wrappers go on using them (a Linux folder may be 4,096
// bytes long, reached through nested folders).
TEST_F(SystemApiTableTest, ALongCurrentFolderKeepsWideCalls) {
    const fs::path before = fs::current_path();
    const fs::path top = fs::temp_directory_path() / ("velk-longcwd-" + std::to_string(::getpid()));
    // 1023 units and a terminator just fill 1,024; 1024 is the first length that does not fit, and
    // 4000 is far past it.
    for (std::size_t length : {std::size_t{1023}, std::size_t{1024}, std::size_t{4000}}) {
        SCOPED_TRACE(length);
        std::string path = top.string();
        while (path.size() < length) {
            // Each step adds a slash and up to 200 letters, keeping every name short enough for a
            // folder. From 22 characters to 1023, four steps of 201 leave 197, which the fifth
            // fills. With one character left, a slash would only trail and not count in the
            // current folder's length, so the last name grows by an x.
            const std::size_t room = length - path.size();
            path += room == 1 ? std::string("x")
                              : "/" + std::string(std::min<std::size_t>(room - 1, 200), 'd');
        }
        fs::create_directories(path);
        ASSERT_EQ(::chdir(path.c_str()), 0);
        ReleaseSystemApiTable();
        // Cleared because the release keeps it: the 1 below can then come only from this load.
        SystemApi.wideCalls = 0;
        LoadSystemApiTable();
        EXPECT_EQ(SystemApi.wideCalls, 1);
        std::u16string directory(4096, u'\0');
        EXPECT_EQ(WinGetCurrentDirectoryW(4096, directory.data()), length);
        directory.resize(length);
        EXPECT_EQ(directory, std::u16string(path.begin(), path.end()));
        // Back out before the tree is removed, so that the process does not stand in a deleted
        // folder.
        ASSERT_EQ(::chdir(before.c_str()), 0);
        fs::remove_all(top);
    }
}

// A window procedure is a plain function without captures, so what it saw is kept here.
UINT lastMessage = 0;
LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == 0x8001) {
        lastMessage = message;
        // The sum shows that both parameters arrived and that the result travels back: 40 and 2
        // give 42.
        return static_cast<LRESULT>(wParam + lParam);
    }
    return WinDefWindowProc(window, message, wParam, lParam);
}

TEST_F(SystemApiTableTest, WindowCallsWorkThroughTheNarrowForms) {
    for (const char* name :
         {"RegisterClassExW", "CreateWindowExW", "SendMessageW", "PeekMessageW", "DispatchMessageW",
          "DefWindowProcW", "GetCurrentDirectoryW", "FindWindowW", "UnregisterClassW"}) {
        platform::HideEntry("User32.dll", name, true);
    }
    platform::HideEntry("kernel32.dll", "GetCurrentDirectoryW", true);
    EnsureSystemApiTable();
    ASSERT_EQ(SystemApi.wideCalls, 0);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &RecordingProcedure;
    windowClass.lpszClassName = u"NarrowClass";
    ASSERT_NE(WinRegisterClassExW(&windowClass), 0);
    HWND window = WinCreateWindowExW(0, u"NarrowClass", u"Narrow", 0, 0, 0, 64, 64, nullptr,
                                     nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WinSendMessage(window, 0x8001, 40, 2), 42);
    EXPECT_EQ(lastMessage, 0x8001u);
    MSG message{};
    while (WinPeekMessage(&message, nullptr, 0, 0, 1)) WinDispatchMessage(&message);
    // The table holds untyped pointers, hence the cast. The window goes first, since a class with
    // a living window cannot be unregistered.
    if (SystemApi.DestroyWindow != nullptr) {
        reinterpret_cast<BOOL (*)(HWND)>(SystemApi.DestroyWindow)(window);
    }
    EXPECT_TRUE(WinUnregisterClassW(u"NarrowClass", nullptr));
}

TEST_F(SystemApiTableTest, VersionQueriesAnswerAsWindowsTen) {
    EnsureSystemApiTable();
    OSVERSIONINFOW legacy{};
    legacy.dwOSVersionInfoSize = sizeof(legacy);
    ASSERT_TRUE(WinGetVersionExW(&legacy));
    EXPECT_EQ(legacy.dwMajorVersion, 6u);
    EXPECT_EQ(legacy.dwMinorVersion, 2u);
    EXPECT_FALSE(WinGetVersionExW(nullptr));

    struct Case {
        DWORD major, minor;
        BYTE condition;
        bool expected;
    };
    // The system counts as 10.0 here, though the older query above says 6.2. The major number
    // decides first: 10.0 is at least 6.4 although 0 is below 4. Only equal majors leave it to the
    // minor, as with 10.1.
    const Case cases[] = {{10, 0, VER_GREATER, false},
                          {10, 0, VER_GREATER_EQUAL, true},
                          {6, 4, VER_GREATER_EQUAL, true},
                          {6, 3, VER_GREATER, true},
                          {11, 0, VER_GREATER_EQUAL, false},
                          {10, 0, VER_EQUAL, true},
                          {10, 1, VER_LESS, true}};
    for (const Case& c : cases) {
        OSVERSIONINFOEXW query{};
        query.dwOSVersionInfoSize = sizeof(query);
        query.dwMajorVersion = c.major;
        query.dwMinorVersion = c.minor;
        ULONGLONG mask = SystemApi.VerSetConditionMask(0, VER_MAJORVERSION, c.condition);
        // Built on the first mask, so that it carries a condition for both numbers.
        mask = SystemApi.VerSetConditionMask(mask, VER_MINORVERSION, c.condition);
        EXPECT_EQ(WinVerifyVersionInfoW(&query, VER_MAJORVERSION | VER_MINORVERSION, mask) != 0,
                  c.expected)
            << c.major << "." << c.minor << " condition " << int(c.condition);
    }
}

}  // namespace
}  // namespace ZiDaz
