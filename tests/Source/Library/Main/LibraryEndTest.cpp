// The library's end: with another thread waiting for the library call lock, and followed by a new
// start within one program, where what the game still holds from the first run is refused by the
// second and each end's memory report lists no block of the library.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "Main/DxFile.h"
#include "Main/DxFont.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsSoftImage.h"
#include "Main/DxHandle.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

class LibraryRestartTest : public velk_graph_test::GraphFixture {
  protected:
    // The figures of the last "Alloc memory dump" of the log: the blocks listed and its count.
    static void LastDump(const std::string& log, int* listed, int* counted) {
        *listed = -1;
        *counted = -1;
        const std::size_t dump = log.rfind("Alloc memory dump");
        if (dump == std::string::npos) return;
        const std::size_t total = log.find("Total size:", dump);
        if (total == std::string::npos) return;
        *listed = 0;
        for (std::size_t at = log.find('\n', dump); at != std::string::npos && at < total;
             at = log.find('\n', at + 1)) {
            ++*listed;
        }
        --*listed;  // the line of the total itself
        const std::size_t num = log.find("Alloc num:", total);
        if (num != std::string::npos) *counted = std::stoi(log.substr(num + 10));
    }
};

struct HeldHandles {
    HandleValue graph, softImage, font, file;
};

HeldHandles MakeOneOfEachKind() {
    {
        std::ofstream out("held.txt", std::ios::binary);
        out << "held";
    }
    HeldHandles held{};
    held.graph = CreateDrawableGraph(16, 16, 0);
    held.softImage = MakeXrgb8SoftImage(8, 8);
    held.font = CreateFontToHandle(nullptr, 12, 2, -1, -1, -1, 0, -1);
    held.file = OpenReadFileHandle("held.txt", 0);
    return held;
}

TEST_F(LibraryRestartTest, HandlesOfAnEndedRunAreRefusedByTheNextAndEachEndLeaksNothing) {
    StartSoftware(32);
    const HeldHandles first = MakeOneOfEachKind();
    for (HandleValue h : {first.graph, first.softImage, first.font, first.file}) {
        ASSERT_GE(h, 0);
        EXPECT_NE(LookupHandleRecord(h), nullptr);
    }
    // The game ends the library with its handles still open: the end takes them down.
    ASSERT_EQ(EndLibrary(), 0);
    int listed = 0, counted = 0;
    LastDump(Log(), &listed, &counted);
    EXPECT_EQ(listed, 0) << Log();
    EXPECT_EQ(counted, 0);

    StartSoftware(32);
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphSize(first.graph, &w, &h), -1);
    EXPECT_EQ(DeleteSoftImage(first.softImage), -1);
    char byte = 0;
    EXPECT_EQ(ReadFileHandle(&byte, 1, first.file), -1);
    EXPECT_EQ(CloseFileHandle(first.file), -1);
    // The second run's handles go on with new check bytes: the first run's values name none of
    // them, even where they take the same slots.
    const HeldHandles second = MakeOneOfEachKind();
    for (auto [old, now] :
         {std::pair{first.graph, second.graph}, std::pair{first.softImage, second.softImage},
          std::pair{first.font, second.font}, std::pair{first.file, second.file}}) {
        ASSERT_GE(now, 0);
        EXPECT_NE(now, old);
        EXPECT_EQ(LookupHandleRecord(old), nullptr);
    }
    EXPECT_EQ(GetGraphSize(second.graph, &w, &h), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(ReadFileHandle(&byte, 1, second.file), 1);
    EXPECT_EQ(byte, 'h');
    ASSERT_EQ(EndLibrary(), 0);
    LastDump(Log(), &listed, &counted);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(counted, 0);
}

// Each kind's own delete refuses a live handle of another kind, which stays as it was.
TEST_F(LibraryRestartTest, AKindsOwnDeleteRefusesAHandleOfAnotherKind) {
    StartSoftware(32);
    const HeldHandles held = MakeOneOfEachKind();
    const struct {
        const char* call;
        int (*remove)(HandleValue);
        HandleValue other;
    } cases[] = {
        {"DestroyGraph", &DestroyGraph, held.softImage},
        {"DestroyGraph", &DestroyGraph, held.font},
        {"DeleteSoftImage", &DeleteSoftImage, held.graph},
        {"CloseFileHandle", &CloseFileHandle, held.graph},
        {"CloseFileHandle", &CloseFileHandle, held.softImage},
    };
    for (const auto& c : cases) {
        ASSERT_GE(c.other, 0);
        EXPECT_EQ(c.remove(c.other), -1) << c.call << " " << c.other;
        EXPECT_NE(LookupHandleRecord(c.other), nullptr) << c.call;
    }
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphSize(held.graph, &w, &h), 0);
    EXPECT_EQ(w, 16);
    char byte = 0;
    EXPECT_EQ(ReadFileHandle(&byte, 1, held.file), 1);
}

int WaitingForTheCallLock() {
    AcquireTracedLock(&CallLock.guard, "test", __LINE__);
    const int count = CallLock.count;
    ReleaseTracedLock(&CallLock.guard);
    return count;
}

// A second thread pumps while the main thread ends the library: the end waits for the pump, and
// the pump that queued behind the end runs after it with the system table still there (the end
// lets the table go only when no other thread is in the lock).
TEST_F(LibraryRestartTest, AThreadThatQueuedBehindTheEndStillFindsTheSystemTable) {
    StartSoftware(32);
    std::atomic<bool> held{false}, endReturned{false};
    std::atomic<int> loadedAfterEnd{-1}, pumped{0};
    std::thread second([&] {
        EnterLibraryCallLock();  // a pump in progress
        held = true;
        while (WaitingForTheCallLock() < 1) std::this_thread::yield();  // the end has queued
        LeaveLibraryCallLock();
        EnterLibraryCallLock();  // the next pump: queued behind the end
        while (!endReturned) std::this_thread::yield();
        loadedAfterEnd = SystemApi.loaded != 0 && SystemApi.SetEvent != nullptr &&
                                 SystemApi.GetCurrentThreadId != nullptr
                             ? 1
                             : 0;
        pumped = PumpMessagesUnlocked();
        LeaveLibraryCallLock();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(LibrarySystem.initialised, 0);
    endReturned = true;
    second.join();
    EXPECT_EQ(loadedAfterEnd, 1);
    EXPECT_EQ(pumped, -1);  // the window is gone
    EXPECT_EQ(CallLock.owned, 0);
    // With nobody in the lock any more, a later end's close and release find it free.
    CloseLibraryCallLock();
    EXPECT_EQ(CallLock.eventsCreated, 0);
    ReleaseSystemApiTable();
}

}  // namespace
}  // namespace ZiDaz
