/*
 * Checks the memory, heap, system-information and clock calls against one another and against the
 * C library. The memory tests follow one block through its states by querying it after each
 * change. The clock tests bracket each wait between two counter readings, so they set lower bounds
 * on elapsed time and stay valid on a slow machine. Two of them also look functions up by name
 * through a loaded module.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/Kernel32.h"
#include "platform/Modules.h"
#include "platform/Ntdll.h"
#include "platform/Winmm.h"

namespace {

using namespace platform::kernel32;

TEST(VirtualMemory, CommitQueryReserveAndRelease) {
    // The size is 5 MiB plus 32 bytes, not a whole number of pages, so the region reported below
    // may be rounded up, but by less than 64 KiB.
    auto* block =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 5'242'912, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[5'242'911] = 2;
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(block, &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(info.BaseAddress, block);
    EXPECT_EQ(info.AllocationBase, block);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Protect, PAGE_READWRITE);
    EXPECT_GE(info.RegionSize, 5'242'912u);
    EXPECT_LT(info.RegionSize, 5'242'912u + 65536);
    // A release is accepted only at the address the allocation returned, so one page further in
    // fails and leaves the block intact for the next call.
    EXPECT_FALSE(VirtualFree(block + 4096, 0, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE));
    // Querying a released address still succeeds; it reports the range as free.
    ASSERT_EQ(VirtualQuery(block, &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(info.State, MEM_FREE);

    const SIZE_T page = 4096;
    auto* reserved =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 16 * page, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(reserved, nullptr);
    // Commits pages 4 and 5 of the 16 reserved, which splits the range into three runs of
    // differing state.
    ASSERT_EQ(VirtualAlloc(reserved + 4 * page, 2 * page, MEM_COMMIT, PAGE_READWRITE),
              reserved + 4 * page);
    reserved[4 * page] = 7;
    VirtualQuery(reserved, &info, sizeof(info));
    EXPECT_EQ(info.State, MEM_RESERVE);
    // A region ends where the state changes: pages 0 to 3 are reserved, so the size is 4 * 4096 =
    // 16384.
    EXPECT_EQ(info.RegionSize, 4 * page);
    // The address is rounded down to its page, and the size counts from there, not from the start
    // of the commit. Page 5 is the last committed one, so one page remains.
    VirtualQuery(reserved + 5 * page + 10, &info, sizeof(info));
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.BaseAddress, reserved + 5 * page);
    EXPECT_EQ(info.RegionSize, page);
    EXPECT_TRUE(VirtualFree(reserved + 4 * page, 2 * page, MEM_DECOMMIT));
    VirtualQuery(reserved, &info, sizeof(info));
    // With pages 4 and 5 decommitted, all 16 pages are in the reserved state again and are
    // reported as one run.
    EXPECT_EQ(info.RegionSize, 16 * page);
    EXPECT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

TEST(ProcessHeap, ZeroedAndPlainBlocks) {
    HANDLE heap = GetProcessHeap();
    auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
    EXPECT_TRUE(HeapFree(heap, 0, zeroed));
    EXPECT_EQ(HeapAlloc(nullptr, 0, 8), nullptr);
}

TEST(SystemFigures, ProcessorsPagesAndMemory) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_GE(info.dwPageSize, 4096u);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);

    MEMORYSTATUSEX ex{};
    EXPECT_FALSE(GlobalMemoryStatusEx(&ex));  // the length must be set
    ex.dwLength = sizeof(ex);
    ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
    EXPECT_GT(ex.ullTotalPhys, 0u);
    EXPECT_LE(ex.ullAvailPhys, ex.ullTotalPhys);
    EXPECT_LE(ex.dwMemoryLoad, 100u);
    MEMORYSTATUS plain{};
    GlobalMemoryStatus(&plain);
    EXPECT_EQ(plain.dwLength, sizeof(plain));
    EXPECT_GT(plain.dwTotalPhys, 0u);

    // The process's own figures: a touched block shows in the working set; only the current
    // process (pseudo handle -1) is known.
    const HANDLE self = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
    PROCESS_MEMORY_COUNTERS before{}, after{};
    ASSERT_TRUE(GetProcessMemoryInfo(self, &before, sizeof before));
    // Filling the 64 MiB touches each page, so it counts as resident. The check asks for 48 MiB
    // only, leaving room for other pages to drop out between the two readings.
    std::vector<char> block(64 << 20, 1);
    ASSERT_TRUE(GetProcessMemoryInfo(self, &after, sizeof after));
    EXPECT_EQ(after.cb, sizeof after);
    EXPECT_GE(after.WorkingSetSize, before.WorkingSetSize + (48u << 20)) << block[12345];
    EXPECT_GE(after.PeakWorkingSetSize, after.WorkingSetSize);
    EXPECT_FALSE(GetProcessMemoryInfo(nullptr, &after, sizeof after));
    // Eight bytes cannot hold the structure, so the call must fail.
    EXPECT_FALSE(GetProcessMemoryInfo(self, &after, 8));
}

TEST(Clocks, CounterTicksAndLocalTime) {
    LARGE_INTEGER frequency, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    QueryPerformanceCounter(&a);
    DWORD tick = GetTickCount();
    DWORD mm = platform::winmm::timeGetTime();
    DWORD tickAfter = GetTickCount();
    Sleep(15);
    QueryPerformanceCounter(&b);
    // At 10,000,000 counts a second one count is 100 ns, so the 15 ms sleep is at least 150,000
    // counts.
    EXPECT_GE(b.QuadPart - a.QuadPart, 150'000);
    // One clock: the multimedia timer reads between the two tick counts around it, however long
    // the thread was held up between the readings.
    EXPECT_LE(tick, mm);
    EXPECT_LE(mm, tickAfter);
    // Unsigned subtraction gives the right difference even if the tick wraps in between; one
    // millisecond of slack is left for whole-millisecond readings.
    EXPECT_GE(GetTickCount() - tick, 14u);
    Sleep(0);  // yields and returns

    std::time_t before = std::time(nullptr);
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::tm local{};
    localtime_r(&before, &local);
    // The C library counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1.
    // Finer fields are not compared, as the two readings are taken at different moments.
    EXPECT_EQ(now.wYear, local.tm_year + 1900);
    EXPECT_EQ(now.wMonth, local.tm_mon + 1);
    EXPECT_LT(now.wMilliseconds, 1000);
    EXPECT_EQ(platform::winmm::timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(platform::winmm::timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(platform::winmm::timeBeginPeriod(0), TIMERR_NOCANDO);

    HMODULE winmm = LoadLibraryA("winmm.dll");
    ASSERT_NE(winmm, nullptr);
    EXPECT_NE(GetProcAddress(winmm, "timeGetTime"), nullptr);
    FreeLibrary(winmm);
}

// The native sleep never ends before its time, relative or absolute (a sub-millisecond interval
// included), and an absolute time already past returns at once.
TEST(Clocks, NativeSleepNeverEndsEarly) {
    using platform::ntdll::NtDelayExecution;
    LARGE_INTEGER before{}, after{};
    LARGE_INTEGER interval{};
    interval.QuadPart = -3000;  // 300 us, relative
    QueryPerformanceCounter(&before);
    EXPECT_EQ(NtDelayExecution(0, &interval), 0);
    QueryPerformanceCounter(&after);
    // Interval and counter share the 100 ns unit, so 3000 can be compared directly.
    EXPECT_GE(after.QuadPart - before.QuadPart, 3000);

    // Absolute: a counter reading 200 us ahead is reached, one in the past is already.
    QueryPerformanceCounter(&before);
    interval.QuadPart = before.QuadPart + 2000;
    EXPECT_EQ(NtDelayExecution(0, &interval), 0);
    QueryPerformanceCounter(&after);
    EXPECT_GE(after.QuadPart, before.QuadPart + 2000);
    // A positive value is absolute, so 1 means a moment just after the counter's zero, not a wait
    // of 100 ns.
    interval.QuadPart = 1;
    EXPECT_EQ(NtDelayExecution(0, &interval), 0);
    EXPECT_NE(NtDelayExecution(0, nullptr), 0);

    HMODULE ntdll = LoadLibraryA("ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    // The lookup by name must give the very function the test calls directly, not a wrapper around
    // it.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")),
              reinterpret_cast<void*>(&NtDelayExecution));
    FreeLibrary(ntdll);
}

}  // namespace
