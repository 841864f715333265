/*
 * Exercises the tracked memory functions, which serve blocks from a small and a large heap and
 * keep a count and total size of the live ones, and then the regions beneath such heaps. The heaps
 * are global to the process, so the tests note the count or size at their start and compare
 * differences from it. Dump output is caught line by line through the heap's log sink, or read
 * back from the log file. A stress test compares the heaps with a model of its own, and threads
 * then use them at once. The final test builds a separate heap to follow one region from first use
 * to release.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Main/DxMemory.h"
#include "Source/Library/Main/LogCapture.h"
#include "platform/Kernel32.h"

namespace {

using namespace ZiDaz;

// Filled by Capture while a SinkGuard is alive. It keeps its lines after the guard has gone, until
// the next guard or a test clears it.
std::vector<std::string> lines;
// Turns UTF-16 units into one char apiece, with '?' for those outside ASCII, so the tests can
// search the lines as plain strings.
void Capture(const char16_t* text) {
    std::string out;
    for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    lines.push_back(out);
}

// Starts with an empty list and routes heap output to Capture for as long as it lives. Removing
// the sink in the destructor matters when an ASSERT leaves the test early, as later tests would
// otherwise still write into the list.
struct SinkGuard {
    SinkGuard() {
        lines.clear();
        SetHeapLogSink(&Capture);
    }
    ~SinkGuard() { SetHeapLogSink(nullptr); }
};

TEST(TrackedMemory, SizesPickTheHeapAndBlocksAreAlignedAndCounted) {
    int count = GetTrackedMemoryCount();
    std::int64_t size = GetTrackedMemorySize();
    void* zero = AllocateTrackedMemory(0, "t.cpp", 1);
    ASSERT_NE(zero, nullptr);
    // A request for 0 bytes is served and counted as 1 byte, so one byte may be written.
    std::memset(zero, 0xFF, 1);
    EXPECT_EQ(GetTrackedMemorySize(), size + 1);
    // 65536 is the largest size that goes to the small heap; one byte more goes to the large heap.
    void* small = AllocateTrackedMemory(65536, "t.cpp", 2);
    void* large = AllocateTrackedMemory(65537, "t.cpp", 3);
    EXPECT_EQ(GetHeapOfBlock(small), &TrackedMemory.smallHeap);
    EXPECT_EQ(GetHeapOfBlock(large), &TrackedMemory.largeHeap);
    for (void* p : {zero, small, large}) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(GetTrackedMemoryCount(), count + 3);
    FreeTrackedMemory(small);
    EXPECT_EQ(GetTrackedMemoryCount(), count + 2);
    EXPECT_EQ(GetTrackedMemorySize(), size + 1 + 65537);
    // Freeing null is accepted, and the totals at the end show that it counts as nothing.
    FreeTrackedMemory(nullptr);
    auto* zeroed = static_cast<unsigned char*>(AllocateTrackedMemoryZeroed(300, "t.cpp", 4));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(zeroed[i], 0);
    FreeTrackedMemory(zeroed);
    FreeTrackedMemory(zero);
    FreeTrackedMemory(large);
    EXPECT_EQ(GetTrackedMemoryCount(), count);
    EXPECT_EQ(GetTrackedMemorySize(), size);
}

// A block that grows past the small heap's limit and shrinks again, and a large one shrunk to a
// few bytes: contents, alignment and the live totals follow the user sizes throughout.
TEST(TrackedMemory, ReallocationAcrossTheHeapLimitKeepsContentsAndTotals) {
    int count = GetTrackedMemoryCount();
    std::int64_t size = GetTrackedMemorySize();
    void* p = AllocateTrackedMemory(100, "t.cpp", 1);
    std::memset(p, 7, 100);
    // Growing past 65536 moves the block from the small heap to the large one. Byte 99 is the last
    // of the old contents, so it shows that the copy reached their end.
    p = ReallocateTrackedMemory(p, 70000, "t.cpp", 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[99], 7);
    EXPECT_EQ(GetTrackedMemorySize(), size + 70000);
    // 33 is not a multiple of 16, yet the total takes exactly 33 and the block stays aligned.
    p = ReallocateTrackedMemory(p, 33, "t.cpp", 3);
    EXPECT_EQ(GetTrackedMemorySize(), size + 33);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    void* big = AllocateTrackedMemory(200000, "t.cpp", 4);
    big = ReallocateTrackedMemory(big, 10, "t.cpp", 5);
    // 33 + 10 = 43: the totals follow the sizes asked for, whichever heap holds the blocks.
    EXPECT_EQ(GetTrackedMemorySize(), size + 43);
    EXPECT_EQ(GetTrackedMemoryCount(), count + 2);
    FreeTrackedMemory(p);
    FreeTrackedMemory(big);
    EXPECT_EQ(GetTrackedMemoryCount(), count);
    EXPECT_EQ(GetTrackedMemorySize(), size);
}

TEST(TrackedMemory, ReallocationOfNullAllocatesAndToZeroKeepsTheBlockAndDumps) {
    int count = GetTrackedMemoryCount();
    auto* block = static_cast<char*>(ReallocateTrackedMemory(nullptr, 10, "r.cpp", 1));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcdefghij", 10);
    EXPECT_EQ(GetTrackedMemoryCount(), count + 1);
    {
        SinkGuard sink;
        // Resizing to zero returns null but does not free: the block stays live with its contents,
        // and the live blocks are dumped. The result must therefore not replace the sole pointer
        // to the block, which still has to be freed.
        EXPECT_EQ(ReallocateTrackedMemory(block, 0, "r.cpp", 2), nullptr);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "\n");
        EXPECT_EQ(lines[1], "Alloc memory dump\n");
    }
    EXPECT_EQ(std::memcmp(block, "abcdefghij", 10), 0);
    const std::int64_t size = GetTrackedMemorySize();
    block = static_cast<char*>(ReallocateTrackedMemory(block, 100000, "r.cpp", 3));
    EXPECT_EQ(std::memcmp(block, "abcdefghij", 10), 0);
    // A resize keeps the block count, even when the block changes heaps.
    EXPECT_EQ(GetTrackedMemoryCount(), count + 1);
    // The live size follows the block's new size, growing and shrinking.
    EXPECT_EQ(GetTrackedMemorySize(), size + 100000 - 10);
    block = static_cast<char*>(ReallocateTrackedMemory(block, 7, "r.cpp", 4));
    EXPECT_EQ(std::memcmp(block, "abcdefg", 7), 0);
    // The base size was taken while the block held 10 bytes, so at 7 bytes the total is 3 lower.
    EXPECT_EQ(GetTrackedMemorySize(), size - 3);
    FreeTrackedMemory(block);
    EXPECT_EQ(GetTrackedMemoryCount(), count);
}

TEST(TrackedMemory, DumpListsExactlyTheLiveBlocksWithFileAndLine) {
    void* a = AllocateTrackedMemory(24, "Source/Library/Main/DxAlpha.cpp", 101);
    void* b = AllocateTrackedMemory(100000, "DxBeta.cpp", 202);
    // Freed before the dump, to show that a released block leaves no line behind.
    void* c = AllocateTrackedMemory(8, "DxGamma.cpp", 303);
    FreeTrackedMemory(c);
    SinkGuard sink;
    DumpTrackedMemory();
    // A dump has at least a blank line, the title, the total and a closing blank line. The
    // indexing below relies on this.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "\n");
    EXPECT_EQ(lines[1], "Alloc memory dump\n");
    EXPECT_EQ(lines.back(), "\n");
    std::string total = lines[lines.size() - 2];
    EXPECT_EQ(total.rfind("\tTotal size:", 0), 0u) << total;
    EXPECT_NE(total.find("  Alloc num:" + std::to_string(GetTrackedMemoryCount())),
              std::string::npos)
        << total;
    // One line per live block, and ours among them.
    EXPECT_EQ(static_cast<int>(lines.size()) - 4, GetTrackedMemoryCount());
    int seen = 0;
    for (const std::string& line : lines) {
        // A long path is shown by its tail, here /Main/DxAlpha.cpp, while a short name such as
        // DxBeta.cpp is shown whole.
        if (line.find("file:/Main/DxAlpha.cpp ") != std::string::npos) {
            EXPECT_NE(line.find("line:101 "), std::string::npos) << line;
            ++seen;
        }
        if (line.find("file:DxBeta.cpp ") != std::string::npos) {
            EXPECT_NE(line.find("line:202 "), std::string::npos) << line;
            EXPECT_NE(line.find("user size:    100000("), std::string::npos) << line;
            ++seen;
        }
        EXPECT_EQ(line.find("DxGamma"), std::string::npos);
    }
    EXPECT_EQ(seen, 2);
    lines.clear();
    // Must run before a and b are freed, or the total would no longer match the one in the dump.
    LogTrackedMemoryTotal();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], total);
    FreeTrackedMemory(a);
    FreeTrackedMemory(b);
}

class TrackedMemoryLogTest : public LogCaptureTest {};

// In "Log.txt" the dump ends with its total line, ended like every formatted line, and a blank
// line; the log's next entry starts a line of its own with its time.
TEST_F(TrackedMemoryLogTest, TheDumpsTotalLineEndsItsLineAndABlankLineFollows) {
    void* a = AllocateTrackedMemory(24, "DxAlpha.cpp", 7);
    DumpTrackedMemory();
    WriteLogTextUtf16(u"next\n");
    const std::string log = Normalised();
    // Built while the block is still live, so the count equals the one in the dump. "T:" stands
    // for an entry's time: the lone "T:" is the blank line, and the entry "next" follows it.
    const std::string total =
        "  Alloc num:" + std::to_string(GetTrackedMemoryCount()) + "\r\nT:\r\nT:next\r\n";
    ASSERT_GE(log.size(), total.size()) << log;
    EXPECT_EQ(log.substr(log.size() - total.size()), total) << log;
    // The total line is the last line of the dump, in one piece.
    const std::size_t line = log.rfind("T:\tTotal size:");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.substr(line, log.size() - total.size() - line).find('\n'), std::string::npos)
        << log;
    FreeTrackedMemory(a);
    lines.clear();
    {
        SinkGuard sink;
        LogTrackedMemoryTotal();
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].back(), '\n') << lines[0];
}

// Many thousands of allocations, reallocations and frees of mixed sizes over both heaps, with the
// consistency check after every step and every block's contents verified.
TEST(TrackedMemory, RandomisedStressKeepsBothHeapsConsistent) {
    // A fixed seed makes a failing step, printed by the assertions, come up again on the next run.
    std::mt19937 random(12345);
    // Byte i of a block holds seed + i, wrapping at 256: with seed 250 the bytes run 250 to 255
    // and then 0. The contents can thus be checked without keeping a copy.
    struct Live {
        unsigned char* block;
        std::size_t size;
        unsigned char seed;
    };
    std::vector<Live> live;
    int count = GetTrackedMemoryCount();
    std::int64_t bytes = GetTrackedMemorySize();
    // Mixes tiny, medium and large sizes. Case 2 gives 60000 to 69999, around the limit of 65536,
    // and the other cases can give 0.
    auto pickSize = [&]() -> std::size_t {
        switch (random() % 4) {
            case 0:
                return random() % 64;
            case 1:
                return random() % 4096;
            case 2:
                return 60000 + random() % 10000;  // on both sides of the heaps' boundary
            default:
                return random() % 400000;
        }
    };
    auto fill = [](Live& l) {
        for (std::size_t i = 0; i < l.size; ++i)
            l.block[i] = static_cast<unsigned char>(l.seed + i);
    };
    // The length is passed separately because after a shrink just the first part of the old
    // pattern is left to check.
    auto verify = [](const Live& l, std::size_t upTo) {
        for (std::size_t i = 0; i < upTo; ++i) {
            if (l.block[i] != static_cast<unsigned char>(l.seed + i)) return false;
        }
        return true;
    };
    // The live size the heaps should report, kept by hand: a block of size 0 adds 1, as the heaps
    // count it.
    std::int64_t model = bytes;
    for (int step = 0; step < 6000; ++step) {
        unsigned action = random() % 10;
        // Of ten actions five allocate, three free and two resize, so the list tends to grow. An
        // empty list forces an allocation, since the other branches take a remainder by its size.
        if (action < 5 || live.empty()) {
            Live l{nullptr, pickSize(), static_cast<unsigned char>(random())};
            l.block =
                static_cast<unsigned char*>(AllocateTrackedMemory(l.size, "stress.cpp", step));
            ASSERT_NE(l.block, nullptr);
            fill(l);
            model += l.size == 0 ? 1 : static_cast<std::int64_t>(l.size);
            live.push_back(l);
        } else if (action < 8) {
            std::size_t index = random() % live.size();
            ASSERT_TRUE(verify(live[index], live[index].size)) << step;
            model -= live[index].size == 0 ? 1 : static_cast<std::int64_t>(live[index].size);
            FreeTrackedMemory(live[index].block);
            // The last entry fills the gap, which avoids shifting the rest; the order of the list
            // has no meaning here.
            live[index] = live.back();
            live.pop_back();
        } else {
            Live& l = live[random() % live.size()];
            // The added 1 keeps the new size above zero, because a resize to zero returns null and
            // would fail the check below.
            std::size_t newSize = pickSize() + 1;
            auto* moved = static_cast<unsigned char*>(
                ReallocateTrackedMemory(l.block, newSize, "stress.cpp", step));
            ASSERT_NE(moved, nullptr);
            l.block = moved;
            // The smaller of the two sizes survives: going from 100 bytes to 40, the first 40 must
            // still match.
            std::size_t kept = l.size < newSize ? l.size : newSize;
            Live check{moved, kept, l.seed};
            ASSERT_TRUE(verify(check, kept)) << step;
            // Uses the old size, so it has to come before l.size is updated. The block is then
            // filled anew over its whole new length.
            model += static_cast<std::int64_t>(newSize) -
                     (l.size == 0 ? 1 : static_cast<std::int64_t>(l.size));
            l.size = newSize;
            fill(l);
        }
        // Checking after each step ties damage in the heap to the step that caused it.
        CheckTrackedMemory();
        ASSERT_EQ(GetTrackedMemorySize(), model) << step;
        ASSERT_EQ(GetTrackedMemoryCount(), count + static_cast<int>(live.size()));
    }
    for (Live& l : live) {
        ASSERT_TRUE(verify(l, l.size));
        FreeTrackedMemory(l.block);
    }
    CheckTrackedMemory();
    EXPECT_EQ(GetTrackedMemoryCount(), count);
    EXPECT_EQ(GetTrackedMemorySize(), bytes);
}

TEST(TrackedMemory, EightThreadsAllocateAndFreeWithoutLosingCounts) {
    int count = GetTrackedMemoryCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // The thread number as seed gives each thread its own series, the same on every run.
            std::mt19937 random(t);
            std::vector<void*> mine;
            for (int i = 0; i < 3000; ++i) {
                // A thread holds at most 50 blocks: at that limit it must free one before it
                // allocates again.
                if (mine.size() < 50 && random() % 3 != 0) {
                    // About a third of the blocks exceed 65536 bytes, so the threads compete for
                    // both heaps.
                    std::size_t size = random() % 3 == 0 ? 70000 + random() % 1000 : random() % 500;
                    void* p = AllocateTrackedMemory(size, "threads.cpp", i);
                    std::memset(p, t, size == 0 ? 1 : size);
                    mine.push_back(p);
                } else if (!mine.empty()) {
                    FreeTrackedMemory(mine.back());
                    mine.pop_back();
                }
            }
            // Every thread returns what it still holds, so after the joins the count must be back
            // where it started.
            for (void* p : mine) FreeTrackedMemory(p);
        });
    }
    for (auto& t : threads) t.join();
    CheckTrackedMemory();
    EXPECT_EQ(GetTrackedMemoryCount(), count);
}

// Ending the heaps clears heapsReady and the count, and a later free of an old block does nothing.
// The next allocation sets the heaps up again by itself, without a separate start call. The child
// reports its combined result through its exit code, where 0 means that all of this held.
TEST(TrackedMemory, EndReturnsEverythingAndALaterAllocationStartsAgain) {
    // Run in a child process: ending the heaps takes every block of this process with them.
    EXPECT_EXIT(
        {
            void* kept = AllocateTrackedMemory(100, "end.cpp", 1);
            (void)kept;
            EndTrackedMemory();
            bool ok = TrackedMemory.heapsReady == 0 && GetTrackedMemoryCount() == 0;
            FreeTrackedMemory(kept);  // the heaps are gone: ignored
            void* again = AllocateTrackedMemory(100, "end.cpp", 2);
            ok = ok && again != nullptr && TrackedMemory.heapsReady == 1;
            CheckTrackedMemory();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HeapRegions, ARegionGivenBackIsKeptForTheNextGrowthAndReleasedAtTheEnd) {
    ReleaseKeptHeapRegions();  // regions other tests' heaps gave back
    TlsfHeap heap;
    // The heap gets its memory through the four region functions given here, so it has no region
    // until a block is asked for.
    SetUpTlsfHeap(&heap, 1, 16, 1, kSmallHeapGrowth, nullptr, &AllocateHeapRegion,
                  &HeapRegionAddress, &HeapRegionSize, &FreeHeapRegion);
    void* first = AllocateHeapBlock(&heap, 100, 0, 0, "k.cpp", 1, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(heap.regions, nullptr);
    // Remembered here because the heap's region list is empty once the region is given back.
    std::uint8_t* base = heap.regions->base;
    EXPECT_EQ(heap.regions->regionSize % (2u << 20), 0u);  // whole 2 MB steps
#ifdef _WIN32
    // Windows places a region on its allocation granularity, 64 KB (huge pages would need a
    // privilege that games do not hold).
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % (64u << 10), 0u);
#else
    // The platform layer places regions on 2 MB boundaries, for huge pages.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % (2u << 20), 0u);
#endif
    std::memset(first, 0x5C, 100);
    FreeMemory(first);  // the heap empties and gives its region back
    EXPECT_EQ(heap.regions, nullptr);

    void* second = AllocateHeapBlock(&heap, 200, 0, 0, "k.cpp", 2, 0);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(heap.regions, nullptr);
    // The same base shows that giving a region back does not unmap it at once: it is kept aside
    // and handed out at the next growth.
    EXPECT_EQ(heap.regions->base, base);  // the kept region, not a fresh mapping
    EXPECT_EQ(second, first);
    HeapErrorCheck(&heap);
    FreeMemory(second);
    CloseTlsfHeap(&heap);

    // Closing the heap may leave its region among the kept ones, so they are released before the
    // query. MEM_FREE then shows that the address range has gone back to the system.
    ReleaseKeptHeapRegions();
    MEMORY_BASIC_INFORMATION info{};
    platform::kernel32::VirtualQuery(base, &info, sizeof(info));
    EXPECT_EQ(info.State, MEM_FREE);
}

}  // namespace
