// The Direct3D 9 call layer over stand-in objects: loader-thread calls handed to the main thread,
// the buffer creations without a device, the scene bracket and the multisample fitting.
#include "Main/Windows/DxD3D9Api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "Main/DxASyncLoad.h"
#include "Main/DxLog.h"
#include "Main/DxThread.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/FunctionJob.h"
#include "Source/Library/Main/LoadThreadWatch.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

using testing::FakeDirect3D9;
using testing::FakeDirect3DDevice9;
using testing::FakeTexture9;
using testing::FakeVertexBuffer9;

// Resets the layer's record around each test; the fakes belong to the test.
class D3D9ApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnableLogOutput(0);
        D3D9Api = {};
    }
    // The fakes are locals of the test body and already gone when this runs, so the record is
    // overwritten whole and nothing may be released through its pointers. D3D9Api is a single
    // global, and a pointer left in it would dangle into the next test.
    void TearDown() override { D3D9Api = {}; }
};

// A device that remembers the thread and the arguments of the calls the tests make.
class RecordingDevice : public FakeDirect3DDevice9 {
  public:
    // Hands out the address of a member without counting a reference, so the texture is valid as
    // long as this device lives. Comparing the returned pointer with &made therefore tells which
    // of two devices served the call.
    HRESULT CreateTexture(UINT width, UINT height, UINT, DWORD, D3DFORMAT, D3DPOOL,
                          IDirect3DTexture9** texture, HANDLE*) override {
        ++textureCalls;
        calledOn = QueryCurrentThreadId();
        lastWidth = width;
        lastHeight = height;
        *texture = &made;
        return D3D_OK;
    }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** buffer,
                               HANDLE*) override {
        // Counted before the outcome is chosen, so a failed attempt counts as well. That lets a
        // test tell a failure reported by the device from a call that never reached it.
        ++bufferCalls;
        *buffer = failBuffers ? nullptr : &buffer_;
        return failBuffers ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK;
    }
    HRESULT BeginScene() override {
        ++beginScenes;
        return D3D_OK;
    }
    HRESULT EndScene() override {
        ++endScenes;
        return D3D_OK;
    }

    // The counter and the thread id are atomic because a call may arrive on a load thread while
    // the test thread reads them.
    std::atomic<int> textureCalls{0};
    std::atomic<std::uint32_t> calledOn{0};
    UINT lastWidth = 0, lastHeight = 0;
    int bufferCalls = 0;
    bool failBuffers = false;
    int beginScenes = 0, endScenes = 0;
    FakeTexture9 made;
    FakeVertexBuffer9 buffer_;
};

// ---- The hand-over ----

class D3D9HandOverTest : public D3D9ApiTest {
  protected:
    void SetUp() override {
        D3D9ApiTest::SetUp();
        // Registers the test's thread as the main thread before any load thread exists. If either
        // assertion fails, GoogleTest skips the test body but still runs TearDown.
        ASSERT_EQ(InitASyncLoad(QueryCurrentThreadId()), 0);
        ASSERT_EQ(StartASyncLoadThreads(2), 0);
    }
    void TearDown() override {
        // The load threads end first: they may still be inside the call layer, and the steps below
        // take away the module and the device record they would use.
        StopASyncLoadThreads();
        EndASyncLoad();
        D3D9ApiTest::TearDown();
    }
    // Load threads change the count while queuing, so it is copied under the lock and the copy is
    // returned after the release.
    static int QueuedCalls() {
        AcquireTracedLock(&ASyncLoad.lock, "test", __LINE__);
        int count = ASyncLoad.queuedCallCount;
        ReleaseTracedLock(&ASyncLoad.lock);
        return count;
    }
    // Waits (without serving) until a load thread has queued a call.
    bool WaitForQueuedCall() {
        // The wait accepts a positive count; the second read then insists on exactly one, so a
        // call queued twice fails here.
        return watch_.WaitUntil([] { return QueuedCalls() > 0; }) && QueuedCalls() == 1;
    }
    template <typename F>
    bool ServeUntil(F condition) {
        // Unlike the wait above, this runs queued calls on the calling thread until the condition
        // holds. A load thread waiting for its answer gets no further until the test comes here.
        return watch_.ServeUntil(condition);
    }
    velk_test::LoadThreadWatch watch_;
};

TEST_F(D3D9HandOverTest, AQueuedCallRunsOnTheMainThreadWithTheDeviceOfThatMoment) {
    RecordingDevice queuedWith, servedWith;
    D3D9Api.device = &queuedWith;
    // -5 is neither D3D_OK nor the layer's -1, so a result that was never written can't pass for
    // an answer.
    std::atomic<HRESULT> result{-5};
    std::atomic<bool> finished{false};
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(QueueASyncLoadJob(velk_test::MakeFunctionJob([&] {
                  result = G_D3D9_CreateTextureQueueable(64, 32, 1, 0, D3DFMT_A8R8G8B8,
                                                         D3DPOOL_MANAGED, &texture, nullptr, 1);
                  // Set after the result is stored. A test that sees finished as true may
                  // therefore read both the result and the texture pointer.
                  finished = true;
              })),
              0);
    ASSERT_TRUE(WaitForQueuedCall());
    // The device changes while the call waits (a re-creation): the call reaches the new one.
    D3D9Api.device = &servedWith;
    // The load thread is held inside the creation call at this point: the call is counted as
    // queued, but it has neither returned nor reached a device.
    EXPECT_FALSE(finished.load());
    EXPECT_EQ(servedWith.textureCalls.load(), 0);
    ASSERT_TRUE(ServeUntil([&] { return finished.load(); }));
    EXPECT_EQ(result.load(), D3D_OK);
    EXPECT_EQ(queuedWith.textureCalls.load(), 0);
    EXPECT_EQ(servedWith.textureCalls.load(), 1);
    EXPECT_EQ(servedWith.calledOn.load(), QueryCurrentThreadId());
    EXPECT_EQ(servedWith.lastWidth, 64u);
    EXPECT_EQ(servedWith.lastHeight, 32u);
    EXPECT_EQ(texture, &servedWith.made);  // written before the load thread went on
}

TEST_F(D3D9HandOverTest, AThreadThatIsNoLoadThreadGetsMinusOneAndNothingIsCalled) {
    RecordingDevice device;
    D3D9Api.device = &device;
    // Starts at 0, the value of D3D_OK, so the -1 expected below has to come from the call.
    HRESULT result = 0;
    IDirect3DTexture9* texture = nullptr;
    // A plain std::thread is unknown to the loader, yet it asks for the hand-over with a last
    // argument of 1. Joining it makes the plain, non-atomic result readable here.
    std::thread stranger([&] {
        result = G_D3D9_CreateTextureQueueable(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                               &texture, nullptr, 1);
    });
    stranger.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(QueuedCalls(), 0);
    // Serving after the refusal would run a call that had been queued all the same; textureCalls
    // staying 0 shows there was none.
    EXPECT_EQ(ServeMainThreadCalls(), 0);
    EXPECT_EQ(device.textureCalls.load(), 0);
    EXPECT_EQ(texture, nullptr);

    // Without the flag the call runs where it is made.
    EXPECT_EQ(G_D3D9_CreateTextureQueueable(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                            nullptr, 0),
              D3D_OK);
    EXPECT_EQ(device.textureCalls.load(), 1);
    EXPECT_EQ(device.calledOn.load(), QueryCurrentThreadId());
}

TEST_F(D3D9HandOverTest, BufferCreationWithoutADeviceFailsOnBothPaths) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(G_D3D9_CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr, 0), -1);
    IDirect3DIndexBuffer9* indices = nullptr;
    EXPECT_EQ(
        G_D3D9_CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr, 0), -1);

    // Queued: the device is looked at on the main thread, where there is none either.
    std::atomic<int> result{5};
    std::atomic<bool> finished{false};
    ASSERT_EQ(QueueASyncLoadJob(velk_test::MakeFunctionJob([&] {
                  result =
                      G_D3D9_CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr, 1);
                  finished = true;
              })),
              0);
    ASSERT_TRUE(ServeUntil([&] { return finished.load(); }));
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(buffer, nullptr);

    // With a device: 0, or -1 for the device's own failure rather than its HRESULT.
    RecordingDevice device;
    // The record gets a device only now, after the last queued call has finished, so no load
    // thread sees the change.
    D3D9Api.device = &device;
    EXPECT_EQ(G_D3D9_CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr, 0), 0);
    EXPECT_EQ(buffer, &device.buffer_);
    device.failBuffers = true;
    EXPECT_EQ(G_D3D9_CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr, 0), -1);
    // Both attempts reached the device, so the last -1 is its D3DERR_OUTOFVIDEOMEMORY turned into
    // -1 and not the answer for a missing device.
    EXPECT_EQ(device.bufferCalls, 2);
}

// ---- The scene bracket ----

TEST_F(D3D9ApiTest, ASceneOpensOnceAndClosesOnlyWhenOpen) {
    FakeDirect3D9 direct3D;
    RecordingDevice device;
    D3D9Api.direct3D = &direct3D;
    D3D9Api.device = &device;
    // A value other than 0, so that the reset made by opening the scene can be seen.
    D3D9StateCache.lastDrawFlags = 0x15;

    // No scene is open yet, so the close must not reach EndScene.
    G_D3D9_CloseScene();
    EXPECT_EQ(device.endScenes, 0);
    G_D3D9_OpenScene();
    G_D3D9_OpenScene();
    EXPECT_EQ(device.beginScenes, 1);
    EXPECT_EQ(D3D9StateCache.lastDrawFlags, 0);  // the next draw prepares every state
    EXPECT_EQ(D3D9Api.sceneOpen, 1);
    G_D3D9_CloseScene();
    G_D3D9_CloseScene();
    EXPECT_EQ(device.endScenes, 1);
    EXPECT_EQ(D3D9Api.sceneOpen, 0);

    // Between the device's release and its re-creation nothing is reached.
    D3D9Api.device = nullptr;
    // The scene was closed above, so a sceneOpen of 0 and an unchanged count of one BeginScene
    // show that opening without a device changes nothing.
    G_D3D9_OpenScene();
    EXPECT_EQ(D3D9Api.sceneOpen, 0);
    EXPECT_EQ(device.beginScenes, 1);
}

TEST_F(D3D9ApiTest, ReleasingTheDeviceReleasesTheSwapChainAndForgetsTheExPointer) {
    FakeDirect3D9 direct3D;
    RecordingDevice device;
    testing::FakeSwapChain9 swapChain;
    D3D9Api.direct3D = &direct3D;
    D3D9Api.direct3DEx = &direct3D;
    D3D9Api.device = &device;
    D3D9Api.deviceEx = &device;
    D3D9Api.swapChain = &swapChain;
    EXPECT_EQ(G_D3D9_ReleaseDevice(), 0);
    EXPECT_EQ(swapChain.releases, 1);
    // device and deviceEx name the same object, so one release in total means the Ex pointer is
    // cleared and not released a second time.
    EXPECT_EQ(device.releases, 1);
    EXPECT_EQ(G_D3D9_DeviceExists(), 0);
    EXPECT_EQ(D3D9Api.deviceEx, nullptr);
    EXPECT_EQ(D3D9Api.swapChain, nullptr);

    // Three references less the one given up leave 2, which is the value returned. The record
    // forgets both pointers although the object still has references, so the second release below
    // finds nothing and returns 0.
    direct3D.references = 3;
    EXPECT_EQ(G_D3D9_ReleaseDirect3D(), 2);
    EXPECT_EQ(G_D3D9_Direct3DExists(), 0);
    EXPECT_EQ(G_D3D9_Direct3DExExists(), 0);
    EXPECT_EQ(G_D3D9_ReleaseDirect3D(), 0);
    EXPECT_EQ(direct3D.releases, 1);
}

// ---- Multisample fitting ----

// An adapter that takes multisample types up to a limit per format, each type with its own count
// of quality levels.
class MultisampleAdapter : public FakeDirect3D9 {
  public:
    struct Support {
        int highestType;
        // Indexed directly by the sample type, from 0 (none) to 16, hence 17 entries; highestType
        // must not exceed 16.
        DWORD levels[17];  // by type
    };
    HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT format, BOOL,
                                       D3DMULTISAMPLE_TYPE type, DWORD* levels) override {
        ++checks;
        // D16 stands for the depth side and every other format for the colour side, so the two can
        // have different limits.
        const Support& s = format == D3DFMT_D16 ? depth : color;
        // A refused type leaves levels unwritten, so the caller may read it only after success.
        if (type > s.highestType) return D3DERR_NOTAVAILABLE;
        *levels = s.levels[type];
        return D3D_OK;
    }
    Support color{}, depth{};
    int checks = 0;
};

// type and quality are the request, and the fitted values are what the two variables must hold
// after the call, also when it fails. exact set to 1 demands the requested type, 0 lets it fall to
// a lower one.
struct MultisampleCase {
    const char* name;
    MultisampleAdapter::Support color, depth;
    D3DMULTISAMPLE_TYPE type;
    DWORD quality;
    int exact;
    int result;
    D3DMULTISAMPLE_TYPE fittedType;
    DWORD fittedQuality;
};

TEST_F(D3D9ApiTest, MultisampleRequestsAreFittedToTheAdapter) {
    const DWORD three[17] = {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    const DWORD two[17] = {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    // Eight samples with eight levels, but four samples with a single one.
    const DWORD eightRich[17] = {1, 1, 1, 1, 1, 1, 1, 1, 8, 1, 1, 1, 1, 1, 1, 1, 1};
    // Takes a reference to an array of exactly 17 entries, so a table of another length doesn't
    // compile.
    auto support = [](int highest, const DWORD(&levels)[17]) {
        MultisampleAdapter::Support s{};
        s.highestType = highest;
        for (int i = 0; i < 17; ++i) s.levels[i] = levels[i];
        return s;
    };
    // In the first case type 8 falls to 4, the highest both formats take; of 3 and 2 levels the
    // smaller counts, so quality 5 becomes 2 - 1 = 1. In the last case colour has one level at
    // type 4, which gives quality 0; keeping its eight levels of type 8 would give min(8, 2) - 1 =
    // 1.
    const MultisampleCase cases[] = {
        {"8/5 on four samples with 3 and 2 levels gives 4/1", support(4, three), support(4, two),
         D3DMULTISAMPLE_8_SAMPLES, 5, 0, 0, D3DMULTISAMPLE_4_SAMPLES, 1},
        {"an exact request the adapter refuses", support(4, three), support(4, two),
         D3DMULTISAMPLE_8_SAMPLES, 5, 1, -1, D3DMULTISAMPLE_8_SAMPLES, 0},
        {"an exact request the adapter takes keeps a quality within reach", support(8, three),
         support(8, two), D3DMULTISAMPLE_8_SAMPLES, 5, 1, 0, D3DMULTISAMPLE_8_SAMPLES, 1},
        {"no multisampling at all ends at type 0 with quality 0", support(0, three),
         support(0, two), D3DMULTISAMPLE_4_SAMPLES, 2, 0, 0, D3DMULTISAMPLE_NONE, 0},
        // The depth format lowers the type: the colour format's levels of the lower type count,
        // not those of the type it accepted first.
        {"a type lowered by the depth format takes the colour levels of that type",
         support(8, eightRich), support(4, two), D3DMULTISAMPLE_8_SAMPLES, 5, 0, 0,
         D3DMULTISAMPLE_4_SAMPLES, 0},
    };
    for (const MultisampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        MultisampleAdapter adapter;
        adapter.color = c.color;
        adapter.depth = c.depth;
        D3D9Api.direct3D = &adapter;
        D3DMULTISAMPLE_TYPE type = c.type;
        DWORD quality = c.quality;
        // type and quality are passed in and out, so each case works on copies of its request.
        EXPECT_EQ(G_D3D9_CheckMultiSampleParam(D3DFMT_X8R8G8B8, &type, &quality, c.exact),
                  c.result);
        EXPECT_EQ(type, c.fittedType);
        EXPECT_EQ(quality, c.fittedQuality);
    }
}

#ifndef _WIN32
// ---- The Direct3D object ----

// The entry points of a stand-in d3d9.dll under a name of its own, so that the real name stays
// absent for every other test; the test puts its module into the record.
struct EntryAnswers {
    // The result code and the returned object are set separately, so an entry point can fail and
    // still hand back a pointer.
    HRESULT exResult = D3D_OK;
    bool exReturnsObject = true;
    bool plainReturnsObject = true;
    int exCalls = 0;
    int plainCalls = 0;
    UINT sdkVersion = 0;
};
// Global because the entry points are plain functions with no argument that could carry a test's
// state; SetUp resets it.
EntryAnswers Answers;
FakeDirect3D9 TheObject;

HRESULT FakeDirect3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object) {
    ++Answers.exCalls;
    Answers.sdkVersion = sdkVersion;
    *object = Answers.exReturnsObject ? &TheObject : nullptr;
    return Answers.exResult;
}

IDirect3D9* FakeDirect3DCreate9(UINT sdkVersion) {
    ++Answers.plainCalls;
    Answers.sdkVersion = sdkVersion;
    return Answers.plainReturnsObject ? &TheObject : nullptr;
}

// The module name has to match the one in LoadLibraryW and in HideEntry below, since the module is
// found by that string.
const platform::ModuleExports kFakeD3D9(
    "velk-fake-d3d9.dll", {{"Direct3DCreate9Ex", platform::Export(&FakeDirect3DCreate9Ex)},
                           {"Direct3DCreate9", platform::Export(&FakeDirect3DCreate9)}});

class D3D9CreateTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        D3D9Api = {};
        Answers = {};
        platform::ResetHiddenModules();
        D3D9Api.module = LoadLibraryW(u"velk-fake-d3d9.dll");
        ASSERT_NE(D3D9Api.module, nullptr);
    }
    void TearDown() override {
        // The record holds the sole copy of the module handle, so the library is freed before the
        // record is cleared.
        FreeLibrary(D3D9Api.module);
        platform::ResetHiddenModules();
        D3D9Api = {};
        LogCaptureTest::TearDown();
    }
};

TEST_F(D3D9CreateTest, TheExObjectIsTriedFirstAndServesAsThePlainOne) {
    ASSERT_EQ(G_D3D9_CreateDirect3D(), 0);
    EXPECT_EQ(D3D9Api.direct3D, &TheObject);
    EXPECT_EQ(D3D9Api.direct3DEx, &TheObject);
    EXPECT_EQ(Answers.plainCalls, 0);
    // 32 is D3D_SDK_VERSION, the value Direct3D 9 expects from its callers.
    EXPECT_EQ(Answers.sdkVersion, 32u);
    EXPECT_NE(Normalised().find("T:IDirect3D9Ex オブジェクトを取得します.... 成功\r\n"),
              std::string::npos);
}

TEST_F(D3D9CreateTest, WithoutExOnlyThePlainObjectIsTriedAndLogged) {
    D3D9Api.noEx = 1;
    ASSERT_EQ(G_D3D9_CreateDirect3D(), 0);
    EXPECT_EQ(Answers.exCalls, 0);
    EXPECT_EQ(Answers.plainCalls, 1);
    EXPECT_EQ(D3D9Api.direct3D, &TheObject);
    EXPECT_EQ(D3D9Api.direct3DEx, nullptr);
    std::string log = Normalised();
    EXPECT_NE(log.find("T:IDirect3D9 オブジェクトを取得します.... 成功\r\n"), std::string::npos);
    // The Ex name must not appear at all: with noEx set, the attempt is skipped and not merely
    // failed.
    EXPECT_EQ(log.find("IDirect3D9Ex"), std::string::npos);
}

TEST_F(D3D9CreateTest, FailuresFallBackToThePlainObjectOrFail) {
    struct Case {
        const char* name;
        HRESULT exResult;
        bool hidePlain;
        bool plainReturnsObject;
        int result;
        // Just the end of the log is compared. In the first case it shows that a failed Ex attempt
        // writes no result of its own: the plain object's message follows on the same line.
        const char* logTail;
    };
    const Case cases[] = {
        {"a failed Ex object falls back to the plain one", D3DERR_NOTAVAILABLE, false, true, 0,
         "IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... "
         "成功\r\n"},
        {"no plain entry point", D3DERR_NOTAVAILABLE, true, true, -1,
         "IDirect3D9 オブジェクトを取得します.... Direct3DCreate9 "
         "APIのアドレス取得に失敗しました\r\n"},
        {"no plain object", D3DERR_NOTAVAILABLE, false, false, -1,
         "IDirect3D9 オブジェクトを取得します.... IDirect3D9 "
         "オブジェクトの取得に失敗しました\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // exReturnsObject stays true, so the failing Ex call still delivers a pointer. The check
        // that direct3DEx is null proves that the result code decides.
        Answers.exResult = c.exResult;
        Answers.plainReturnsObject = c.plainReturnsObject;
        platform::HideEntry("velk-fake-d3d9.dll", "Direct3DCreate9", c.hidePlain);
        // Each case starts with a fresh log, so the compared tail can't come from the case before.
        CloseLogFile();
        std::filesystem::remove(folder_ / "Log.txt");
        EXPECT_EQ(G_D3D9_CreateDirect3D(), c.result);
        EXPECT_EQ(D3D9Api.direct3DEx, nullptr);
        EXPECT_EQ(D3D9Api.direct3D, c.result == 0 ? &TheObject : nullptr);
        std::string log = Normalised();
        // Without this check a log shorter than the tail would wrap the unsigned subtraction
        // below, and substr would throw.
        ASSERT_GE(log.size(), std::strlen(c.logTail));
        EXPECT_EQ(log.substr(log.size() - std::strlen(c.logTail)), c.logTail);
        platform::HideEntry("velk-fake-d3d9.dll", "Direct3DCreate9", false);
        // Drops the object a successful case left behind, so the next case again starts with null
        // pointers; after a failed case there is nothing to release.
        G_D3D9_ReleaseDirect3D();
    }
}

TEST_F(D3D9CreateTest, AMissingLibraryIsLogged) {
    HMODULE fake = D3D9Api.module;
    platform::HideModule("d3d9.dll", true);
    EXPECT_EQ(G_D3D9_LoadLibrary(), -1);
    EXPECT_EQ(D3D9Api.module, nullptr);
    D3D9Api.module = fake;
    EXPECT_NE(Normalised().find("d3d9.dll の読み込みに失敗しました\r\n"), std::string::npos);
}
#endif

}  // namespace
}  // namespace ZiDaz
