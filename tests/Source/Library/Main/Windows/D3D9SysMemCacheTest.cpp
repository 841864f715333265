// The system-memory caches of the Direct3D 9 back end over a stand-in device that makes stand-in
// surfaces and textures, on a millisecond clock the tests set.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Main/DxASyncLoad.h"
#include "Main/DxMemory.h"
#include "Main/DxThread.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9SysMemCache.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/FunctionJob.h"
#include "Source/Library/Main/LoadThreadWatch.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

namespace ZiDaz {
namespace {

// The time the library sees during a test. SetUp puts TestTime in place of the system timer, so
// this value moves only when a test assigns it and no test depends on real elapsed time.
DWORD gNow = 0;
DWORD TestTime() {
    return gNow;
}

// Objects a test can tell apart: each knows whether it was released.
using FakeSurface = testing::FakeSurface9;
using FakeTexture = testing::FakeTexture9;
using FakeCube = testing::FakeCubeTexture9;

// Hands out fakes and notes how it was asked. Each attempt is counted before the failure check, so
// surfaceCalls and textureCalls include attempts that failed. The fakes stay in the device after
// the cache lets go of them, which is why a test can still read the reference count of a released
// one.
struct FakeDevice : testing::FakeDirect3DDevice9 {
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE*) override {
        ++surfaceCalls;
        createdOn = QueryCurrentThreadId();
        lastWidth = width;
        lastHeight = height;
        lastFormat = format;
        lastPool = pool;
        // A countdown shared by surfaces and plain textures: 1 makes one creation fail and the
        // next succeed, while 1000 outlasts every attempt a test makes.
        if (failures > 0) {
            --failures;
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        *surface = &surfaces.emplace_back();
        return D3D_OK;
    }
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD usage, D3DFORMAT, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE*) override {
        ++textureCalls;
        lastUsage = usage;
        lastPool = pool;
        if (failures > 0) {
            --failures;
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        *texture = &textures.emplace_back();
        return D3D_OK;
    }
    // Shares the counter and the recorded usage and pool with CreateTexture but ignores failures,
    // so a test of failing creations has to ask for a surface or a plain texture.
    HRESULT CreateCubeTexture(UINT, UINT, DWORD usage, D3DFORMAT, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, HANDLE*) override {
        ++textureCalls;
        lastUsage = usage;
        lastPool = pool;
        *texture = &cubes.emplace_back();
        return D3D_OK;
    }
    int surfaceCalls = 0, textureCalls = 0, failures = 0;
    std::uint32_t createdOn = 0;
    UINT lastWidth = 0, lastHeight = 0;
    D3DFORMAT lastFormat = D3DFMT_UNKNOWN;
    D3DPOOL lastPool = D3DPOOL_DEFAULT;
    DWORD lastUsage = 0;
    // Deques, because the cache keeps the addresses of the elements: emplace_back on a deque
    // leaves existing elements where they are, while a growing vector would move them.
    std::deque<FakeSurface> surfaces;
    std::deque<FakeTexture> textures;
    std::deque<FakeCube> cubes;
};

// Points the library's globals (timer, main thread id, device, cache) at values owned by the test
// and puts the first three back afterwards. Each test therefore starts from an empty cache at time
// 0, and the first entry made has index 0.
class D3D9SysMemCacheTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        EnsureSystemApiTable();
        savedTimer_ = SystemApi.timeGetTime;
        SystemApi.timeGetTime = &TestTime;
        gNow = 100000;
        ResetMillisecondClockOrigin();
        ReadMillisecondClock();  // the clock counts from here: 0
        savedMainThread_ = ASyncLoad.mainThreadId;
        // The thread running the test plays the main thread; without this the sweeps would be
        // refused and calls from load threads would have nobody to serve them.
        ASyncLoad.mainThreadId = QueryCurrentThreadId();
        savedDevice_ = D3D9Api.device;
        D3D9Api.device = &device_;
        std::memset(&D3D9SysMemCache, 0, sizeof(D3D9SysMemCache));
    }
    void TearDown() override {
        // Forgets the entries without releasing them. The objects belong to device_, which is
        // destroyed after TearDown, so clearing here keeps the global cache from holding dangling
        // pointers.
        std::memset(&D3D9SysMemCache, 0, sizeof(D3D9SysMemCache));
        D3D9Api.device = savedDevice_;
        ASyncLoad.mainThreadId = savedMainThread_;
        SystemApi.timeGetTime = savedTimer_;
        // Drops the origin taken from the fake timer, which would mean nothing to the timer just
        // put back.
        ResetMillisecondClockOrigin();
        LogCaptureTest::TearDown();
    }
    // Milliseconds since the test's start.
    static void SetClock(int milliseconds) { gNow = 100000 + static_cast<DWORD>(milliseconds); }
    // Takes a surface in the format most tests share. The last argument is 0 in calls made on the
    // main thread; the jobs run by load threads pass 1.
    static int Surface(int width, int height) {
        return G_D3D9_GetSysMemSurface(width, height, D3DFMT_X8R8G8B8, 0);
    }
    // The cast holds because every surface in the cache came from FakeDevice.
    static bool SurfaceReleased(IDirect3DSurface9* surface) {
        return static_cast<FakeSurface*>(surface)->references == 0;
    }

    FakeDevice device_;
    DWORD (*savedTimer_)() = nullptr;
    std::uint32_t savedMainThread_ = 0;
    IDirect3DDevice9* savedDevice_ = nullptr;
};

TEST_F(D3D9SysMemCacheTest, TwoTakesOfOneKeyGiveTwoEntriesAndTheLowerIsReusedFirst) {
    const int first = Surface(256, 256);
    const int second = Surface(256, 256);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(device_.lastPool, D3DPOOL_SYSTEMMEM);
    // Given back in the order 1, 0, so that getting 0 next shows the choice goes by index and not
    // by which entry was given back first or last.
    G_D3D9_ReleaseSysMemSurfaceUse(second, 0);
    G_D3D9_ReleaseSysMemSurfaceUse(first, 0);
    EXPECT_EQ(Surface(256, 256), 0);
    EXPECT_EQ(device_.surfaceCalls, 2);
    // UseCount adds up the takes over the life of an entry: 1 for the creation and 1 for the
    // reuse. Whether it is held at the moment is kept apart, in InUse.
    EXPECT_EQ(D3D9SysMemCache.Surfaces[0].UseCount, 2);
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, 2);
    // Another format is another key.
    EXPECT_EQ(G_D3D9_GetSysMemSurface(256, 256, D3DFMT_A8R8G8B8, 0), 2);
}

// Idle time runs from the give-back, not from the creation. The surface is made at 500 and given
// back at 1000, so the sweep at 2999 finds it idle for 1999 ms and keeps it, although it is 2499
// ms old; the sweep at 3000 releases it.
TEST_F(D3D9SysMemCacheTest, AnIdleEntryStaysReusableFor1999MillisecondsAndGoesAt2000) {
    struct Case {
        int sweepAt;  // after the give-back
        bool released;
    };
    const Case cases[] = {{0, false}, {1999, false}, {2000, true}, {60000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sweepAt);
        // Empties the cache between cases so that each one gets index 0 and a count of 0 or 1. The
        // device is not reset, which is why its calls are compared with a figure read just before.
        std::memset(&D3D9SysMemCache, 0, sizeof(D3D9SysMemCache));
        SetClock(500);
        const int index = Surface(64, 64);
        ASSERT_GE(index, 0);
        IDirect3DSurface9* surface = D3D9SysMemCache.Surfaces[index].Surface;
        SetClock(1000);
        G_D3D9_ReleaseSysMemSurfaceUse(index, 0);
        SetClock(1000 + c.sweepAt);
        EXPECT_EQ(G_D3D9_ExpireSysMemSurfaces(), 0);
        EXPECT_EQ(SurfaceReleased(surface), c.released);
        EXPECT_EQ(D3D9SysMemCache.SurfaceCount, c.released ? 0 : 1);
        const int calls = device_.surfaceCalls;
        EXPECT_EQ(Surface(64, 64), 0);
        EXPECT_EQ(device_.surfaceCalls, calls + (c.released ? 1 : 0));
    }
}

TEST_F(D3D9SysMemCacheTest, EntriesInUseNeverExpire) {
    const int index = Surface(64, 64);
    // Far beyond the 2000 ms limit, so only the missing give-back can be what keeps the entry.
    SetClock(100000);
    G_D3D9_ExpireSysMemSurfaces();
    EXPECT_EQ(D3D9SysMemCache.Surfaces[index].Exists, 1);
    EXPECT_FALSE(SurfaceReleased(D3D9SysMemCache.Surfaces[index].Surface));
}

TEST_F(D3D9SysMemCacheTest, TheSweepIsRefusedOffTheMainThread) {
    const int index = Surface(64, 64);
    G_D3D9_ReleaseSysMemSurfaceUse(index, 0);
    SetClock(10000);
    int surfaces = 0, textures = 0;
    std::thread other([&] {
        surfaces = G_D3D9_ExpireSysMemSurfaces();
        // No texture was ever taken, yet the answer is still -1: the refusal depends on the
        // calling thread and not on what there is to sweep.
        textures = G_D3D9_ExpireSysMemTextures();
    });
    // The two results are plain ints written by the other thread; joining first makes them valid
    // to read.
    other.join();
    EXPECT_EQ(surfaces, -1);
    EXPECT_EQ(textures, -1);
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, 1);
}

TEST_F(D3D9SysMemCacheTest, SixteenEntriesOfAKeyInUseMakeTheSeventeenthBusyWithoutCreating) {
    for (int i = 0; i < kD3D9SysMemEntriesPerKey; ++i) ASSERT_EQ(Surface(32, 32), i);
    EXPECT_EQ(Surface(32, 32), kD3D9SysMemBusy);
    // Still 16: the busy answer comes before the device is asked.
    EXPECT_EQ(device_.surfaceCalls, kD3D9SysMemEntriesPerKey);
    // Other keys are not held up, and a give-back frees the key again.
    EXPECT_EQ(Surface(32, 16), kD3D9SysMemEntriesPerKey);
    G_D3D9_ReleaseSysMemSurfaceUse(7, 0);
    EXPECT_EQ(Surface(32, 32), 7);
}

// The keys are the widths 1 to 2048 at height 1, so entry i has width i + 1, and the widths 5000
// and 5001 used later match none of them.
TEST_F(D3D9SysMemCacheTest, AFullCacheEvictsTheIdleEntryUsedLeastAndIsBusyWhenNoneIsIdle) {
    // 2048 keys, all in use.
    for (int i = 0; i < kD3D9SysMemCacheEntries; ++i) ASSERT_EQ(Surface(i + 1, 1), i);
    const int calls = device_.surfaceCalls;
    EXPECT_EQ(Surface(5000, 1), kD3D9SysMemBusy);
    EXPECT_EQ(device_.surfaceCalls, calls);

    // All idle, use counts 1, except entries 2047 and 10 (taken twice): the smallest count at
    // the highest index is 2046.
    for (int i = 0; i < kD3D9SysMemCacheEntries; ++i) G_D3D9_ReleaseSysMemSurfaceUse(i, 0);
    // Entry 2047 shows that a smaller count outweighs a higher index; among the entries left with
    // count 1, the highest index goes first.
    for (int i : {2047, 10}) {
        ASSERT_EQ(Surface(i + 1, 1), i);
        G_D3D9_ReleaseSysMemSurfaceUse(i, 0);
    }
    IDirect3DSurface9* evicted = D3D9SysMemCache.Surfaces[2046].Surface;
    EXPECT_EQ(Surface(5000, 1), 2046);
    EXPECT_TRUE(SurfaceReleased(evicted));
    EXPECT_EQ(D3D9SysMemCache.Surfaces[2046].Width, 5000);
    // The count starts over with the new key instead of continuing from the 1 of the evicted
    // entry.
    EXPECT_EQ(D3D9SysMemCache.Surfaces[2046].UseCount, 1);
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, kD3D9SysMemCacheEntries);
    // Entry 2046 is in use now: the next eviction takes 2045.
    EXPECT_EQ(Surface(5001, 1), 2045);
}

TEST_F(D3D9SysMemCacheTest, AFailedCreationFreesTheIdleEntriesAndTriesOnceMore) {
    const int kept = Surface(8, 8);
    const int idle = Surface(16, 16);
    G_D3D9_ReleaseSysMemSurfaceUse(idle, 0);
    IDirect3DSurface9* idleSurface = D3D9SysMemCache.Surfaces[idle].Surface;
    device_.failures = 1;
    // The new entry sits at 2 and not at the freed 1, so its slot is not chosen again after the
    // idle entries go.
    EXPECT_EQ(Surface(32, 32), 2);
    // Two calls for the first two surfaces, one that fails and one retry.
    EXPECT_EQ(device_.surfaceCalls, 4);
    EXPECT_TRUE(SurfaceReleased(idleSurface));
    EXPECT_EQ(D3D9SysMemCache.Surfaces[idle].Exists, 0);
    EXPECT_EQ(D3D9SysMemCache.Surfaces[kept].Exists, 1);
    // Three entries less the idle one that was freed. The surface at kept is still held, so the
    // clean-up had to leave it alone.
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, 2);
}

// Busy means that a later give-back may help, so waiting makes sense; failed means that it would
// not. The two results must stay distinct, or the waiting getter would loop on a creation that
// cannot succeed.
TEST_F(D3D9SysMemCacheTest, AnObjectThatCannotBeMadeIsReportedAsFailedNotBusy) {
    Surface(8, 8);
    device_.failures = 1000;
    EXPECT_EQ(G_D3D9_GetSysMemSurface(64, 32, D3DFMT_X8R8G8B8, 0), kD3D9SysMemFailed);
    // The waiting getter gives up at once instead of asking forever.
    EXPECT_EQ(G_D3D9_WaitSysMemSurface(64, 32, D3DFMT_X8R8G8B8, 0), -1);
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, 1);
    // The slot meant for the new surface must not stay marked as existing, or a later take could
    // be handed an entry without an object.
    EXPECT_EQ(D3D9SysMemCache.Surfaces[1].Exists, 0);

    const std::string log = Normalised();
    // Stops before the total, which varies from run to run. The code is D3DERR_OUTOFVIDEOMEMORY as
    // returned by the fake, and 22 is the value of D3DFMT_X8R8G8B8.
    const std::string failure =
        "メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x8876017c SizeX:64 SizeY:32 "
        "Format:22 総メモリ確保数:";
    // The first failure of the run adds the table; later ones write their own line only.
    EXPECT_NE(log.find(failure), std::string::npos) << log;
    EXPECT_NE(log.find("メモリサーフェスの作成に失敗しました PosNo.2  エラーコード:0x8876017c"),
              std::string::npos);
    EXPECT_NE(log.find("非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：1"),
              std::string::npos);
    EXPECT_NE(log.find("No0. UseFlag:1 UseCount:1 SizeX:8 SizeY:8 Format:22"), std::string::npos);
    // Two getters failed above, yet the log may hold PosNo.2 only once. Searching on from at + 1
    // steps past the match just counted.
    std::size_t lines = 0;
    for (std::size_t at = log.find("PosNo.2"); at != std::string::npos;
         at = log.find("PosNo.2", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

// The failure lines give the library's tracked total whole, also when it lies beyond 2 GB, which
// is when a creation in system memory is likeliest to fail.
TEST_F(D3D9SysMemCacheTest, AFailureShowsTheTrackedTotalWholeBeyondTwoGigabytes) {
    // Above the signed 32-bit maximum of 2147483647; cut to 32 bits it would show as -1294967296.
    constexpr std::int64_t kExtra = 3000000000;
    InitTrackedMemory();  // the allocator's lock exists only from its first use
    // Moves only the tracked total, under the allocator's lock since other code may update it;
    // nothing is allocated.
    auto shift = [](std::int64_t by) {
        DX_LOCK(&TrackedMemory.lock);
        TrackedMemory.liveSize += by;
        DX_UNLOCK(&TrackedMemory.lock);
    };
    device_.failures = 1000;
    shift(kExtra);
    const int surface = Surface(64, 32);
    const int texture = G_D3D9_GetSysMemTexture(0, 16, 16, 1, D3DFMT_A8R8G8B8, 0);
    // Undone before the first check, because a failing ASSERT leaves the test at once and would
    // pass the false total on to later tests.
    shift(-kExtra);
    EXPECT_EQ(surface, kD3D9SysMemFailed);
    EXPECT_EQ(texture, kD3D9SysMemFailed);

    const std::string log = Normalised();
    const std::string mark = "総確保メモリサイズ:";
    int figures = 0;
    // Checks every total in the log, so a single line that prints it cut short is enough to fail.
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        long long bytes = -1, kiloBytes = -1;
        ASSERT_EQ(
            std::sscanf(log.c_str() + at + mark.size(), "%lldByte(%lldKByte)", &bytes, &kiloBytes),
            2)
            << log.substr(at, 80);
        // At least kExtra and not equal to it, since memory really in use is part of the total.
        EXPECT_GE(bytes, kExtra);
        EXPECT_EQ(kiloBytes, bytes / 1024);
        ++figures;
    }
    EXPECT_GE(figures, 2) << log;  // surfaces and textures
}

TEST_F(D3D9SysMemCacheTest, BulkReleaseKeepsEntriesInUseOnlyWhenAsked) {
    const int inUse = Surface(8, 8);
    const int idle = Surface(16, 16);
    G_D3D9_ReleaseSysMemSurfaceUse(idle, 0);
    IDirect3DSurface9* inUseSurface = D3D9SysMemCache.Surfaces[inUse].Surface;
    G_D3D9_ReleaseSysMemSurfaces(1);
    EXPECT_EQ(D3D9SysMemCache.Surfaces[inUse].Exists, 1);
    EXPECT_EQ(D3D9SysMemCache.Surfaces[idle].Exists, 0);
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, 1);
    // With 0 even a held entry goes, so whoever holds its index must not use it afterwards.
    G_D3D9_ReleaseSysMemSurfaces(0);
    EXPECT_TRUE(SurfaceReleased(inUseSurface));
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, 0);
}

TEST_F(D3D9SysMemCacheTest, TexturesAreKeyedByKindSizeLevelsAndFormat) {
    const int plain = G_D3D9_GetSysMemTexture(0, 64, 64, 3, D3DFMT_A8R8G8B8, 0);
    EXPECT_EQ(device_.lastUsage, static_cast<DWORD>(D3DUSAGE_DYNAMIC));
    EXPECT_EQ(device_.lastPool, D3DPOOL_SYSTEMMEM);
    G_D3D9_ReleaseSysMemTextureUse(plain, 0);
    // A reuse, which leaves three creations in all: this key, the same with 2 levels, and the
    // cube.
    EXPECT_EQ(G_D3D9_GetSysMemTexture(0, 64, 64, 3, D3DFMT_A8R8G8B8, 0), plain);
    EXPECT_NE(G_D3D9_GetSysMemTexture(0, 64, 64, 2, D3DFMT_A8R8G8B8, 0), plain);
    const int cube = G_D3D9_GetSysMemTexture(1, 64, 64, 3, D3DFMT_A8R8G8B8, 0);
    // The kind decides which of the two pointers is filled: CubeTexture for 1, Texture for 0.
    EXPECT_NE(D3D9SysMemCache.Textures[cube].CubeTexture, nullptr);
    EXPECT_EQ(D3D9SysMemCache.Textures[cube].Texture, nullptr);
    EXPECT_EQ(device_.textureCalls, 3);
    // None of the three textures has been given back at this point, so this release does not spare
    // entries in use.
    G_D3D9_ReleaseSysMemCaches();
    EXPECT_EQ(D3D9SysMemCache.TextureCount, 0);
}

// The indices handed out stay valid across the recreation: between the two calls an entry keeps
// its key but has a null object. One entry is idle and the other in use, and both are treated
// alike.
TEST_F(D3D9SysMemCacheTest, ADeviceRecreationKeepsTheEntriesAndMakesTheirObjectsAgain) {
    const int a = Surface(8, 8);
    const int b = G_D3D9_GetSysMemTexture(0, 32, 16, 1, D3DFMT_R5G6B5, 0);
    G_D3D9_ReleaseSysMemSurfaceUse(a, 0);
    IDirect3DSurface9* old = D3D9SysMemCache.Surfaces[a].Surface;
    G_D3D9_ReleaseSysMemCacheObjects();
    EXPECT_TRUE(SurfaceReleased(old));
    EXPECT_EQ(D3D9SysMemCache.Surfaces[a].Surface, nullptr);
    EXPECT_EQ(D3D9SysMemCache.Textures[b].Texture, nullptr);
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, 1);
    G_D3D9_RecreateSysMemCacheObjects();
    EXPECT_NE(D3D9SysMemCache.Surfaces[a].Surface, nullptr);
    EXPECT_EQ(device_.lastWidth, 8u);
    EXPECT_NE(D3D9SysMemCache.Textures[b].Texture, nullptr);
    // An entry whose object cannot be made again is dropped rather than handed out empty.
    G_D3D9_ReleaseSysMemCacheObjects();
    device_.failures = 1000;
    G_D3D9_RecreateSysMemCacheObjects();
    // Both entries go, including the texture still in use, so its index no longer stands for
    // anything.
    EXPECT_EQ(D3D9SysMemCache.SurfaceCount, 0);
    EXPECT_EQ(D3D9SysMemCache.TextureCount, 0);
}

TEST_F(D3D9SysMemCacheTest, ALoadThreadTakesAndGivesBackThroughTheMainThread) {
    velk_test::LoadThreadWatch watch;
    ASSERT_EQ(InitASyncLoad(QueryCurrentThreadId()), 0);
    ASSERT_EQ(StartASyncLoadThreads(2), 0);
    // Starts at -5 so that a job that never ran cannot pass for one that got index 0.
    std::atomic<int> taken{-5}, given{-5};
    std::atomic<bool> done{false};
    ASyncLoadJob* job = velk_test::MakeFunctionJob([&] {
        taken = G_D3D9_GetSysMemSurface(16, 16, D3DFMT_X8R8G8B8, 1);
        given = G_D3D9_ReleaseSysMemSurfaceUse(taken, 1);
        done = true;
    });
    ASSERT_NE(job, nullptr);
    // Set before the job is queued, as gNow is a plain variable; the give-back is then stamped
    // with 777.
    SetClock(777);
    ASSERT_EQ(QueueASyncLoadJob(job), 0);
    // The main thread serves the calls.
    watch.ServeUntil([&] { return done.load(); });
    // The job refers to locals of this test, so the threads are stopped before an ASSERT can
    // return and end their lifetime.
    StopASyncLoadThreads();
    EndASyncLoad();
    ASSERT_TRUE(done.load());
    EXPECT_EQ(taken.load(), 0);
    EXPECT_EQ(given.load(), 0);
    // The load thread asked, but the device was called on the main thread.
    EXPECT_EQ(device_.createdOn, QueryCurrentThreadId());
    EXPECT_EQ(D3D9SysMemCache.Surfaces[0].InUse, 0);
    EXPECT_EQ(D3D9SysMemCache.Surfaces[0].ReleaseTime, 777);
}

// The main thread waits for a key whose sixteen entries are in use while a load thread holds one
// of them: the load thread gives it back through the main thread, so the wait must serve the
// load threads' calls, or neither thread moves again. (A guard ends a wait that never would,
// through the closing window, so that the failure shows.)
TEST_F(D3D9SysMemCacheTest, AWaitOnTheMainThreadServesTheLoadThreadHoldingItsKey) {
    // The program is not closing (a library ended by an earlier test may have left it so).
    ClearLibraryEndRequest();
    MainWindow.closePosted = 0;
    velk_test::LoadThreadWatch watch;
    ASSERT_EQ(InitASyncLoad(QueryCurrentThreadId()), 0);
    ASSERT_EQ(StartASyncLoadThreads(1), 0);
    // Fifteen entries, 0 to 14, are held here; the job takes the sixteenth, 15, which becomes the
    // only one that can come free.
    for (int i = 0; i < kD3D9SysMemEntriesPerKey - 1; ++i) ASSERT_EQ(Surface(16, 16), i);
    std::atomic<int> taken{-5}, given{-5};
    std::atomic<bool> giveBack{false}, done{false};
    ASyncLoadJob* job = velk_test::MakeFunctionJob([&] {
        taken = G_D3D9_GetSysMemSurface(16, 16, D3DFMT_X8R8G8B8, 1);
        while (!giveBack.load()) std::this_thread::yield();
        given = G_D3D9_ReleaseSysMemSurfaceUse(taken, 1);
        done = true;
    });
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(QueueASyncLoadJob(job), 0);
    // The job's take needs the main thread, so simply sleeping until taken changes would block
    // both.
    ASSERT_TRUE(watch.ServeUntil([&] { return taken.load() >= 0; }));
    ASSERT_EQ(taken.load(), kD3D9SysMemEntriesPerKey - 1);
    // Confirms that the key is full before the wait starts; otherwise the wait could succeed
    // without serving anything.
    EXPECT_EQ(G_D3D9_GetSysMemSurface(16, 16, D3DFMT_X8R8G8B8, 0), kD3D9SysMemBusy);

    std::mutex mutex;
    std::condition_variable finished;
    bool waitEnded = false;
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, so closePosted is set only when the guard time
        // runs out with the wait still going on.
        if (!finished.wait_for(lock, velk_test::LoadThreadWatch::kGuard, [&] { return waitEnded; }))
            MainWindow.closePosted = 1;
    });
    // Set before the wait, which then has to serve the give-back itself, since nothing else on
    // this thread will.
    giveBack = true;
    const int index = G_D3D9_WaitSysMemSurface(16, 16, D3DFMT_X8R8G8B8, 0);
    {
        // Changed under the mutex so that the guard cannot check the flag, miss the notification
        // and then sleep out its full time.
        std::lock_guard lock(mutex);
        waitEnded = true;
    }
    finished.notify_all();
    // Joined before closePosted is cleared, or a late guard could set it again for the tests that
    // follow.
    guard.join();
    MainWindow.closePosted = 0;
    ASSERT_EQ(index, kD3D9SysMemEntriesPerKey - 1);
    // The wait can return as soon as the entry is free, while the job has yet to store given and
    // done; serving goes on until it has finished.
    EXPECT_TRUE(watch.ServeUntil([&] { return done.load(); }));
    StopASyncLoadThreads();
    EndASyncLoad();
    EXPECT_EQ(given.load(), 0);
    // In use once more, now held by the main thread through the wait.
    EXPECT_EQ(D3D9SysMemCache.Surfaces[index].InUse, 1);
}

}  // namespace
}  // namespace ZiDaz
