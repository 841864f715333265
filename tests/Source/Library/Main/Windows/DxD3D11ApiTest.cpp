// The Direct3D 11 call layer over stand-in objects: the libraries' absence, the factory's fall-back
// order, the adapter table and the adapter the window gets, device creation, the live-object
// counters and their log, multisample fitting and the loader-thread hand-over.
#include "Main/Windows/DxD3D11Api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Main/DxASyncLoad.h"
#include "Main/DxLog.h"
#include "Main/DxThread.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/FunctionJob.h"
#include "Source/Library/Main/LoadThreadWatch.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"
#include "Source/Library/Main/Windows/FakeDXGI.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

using testing::FakeD3D11Device;
using testing::FakeD3D11DeviceContext;
using testing::FakeD3D11Texture2D;
using testing::FakeDxgiAdapter;
using testing::FakeDxgiFactory;
using testing::FakeDxgiOutput;

// The call layer keeps its state in two globals, so both are emptied before and after a test.
// Assigning {} drops the pointers without calling Release, which suits fakes that live on a test's
// stack and are gone by the time TearDown runs.
class D3D11ApiTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        D3D11Api = {};
        D3D11AdapterTable = {};
    }
    void TearDown() override {
        D3D11Api = {};
        D3D11AdapterTable = {};
        LogCaptureTest::TearDown();
    }
    bool LogEndsWith(const std::string& tail) const {
        std::string log = Normalised();
        // The length is compared first, because a log shorter than the tail would make the
        // unsigned subtraction wrap around.
        return log.size() >= tail.size() &&
               log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
    }
};

// ---- The adapter a window gets ----

DXGI_OUTPUT_DESC Output(RECT rect, BOOL attached = TRUE) {
    // Fills the two fields that the choice of an adapter depends on here; the rest stays zero.
    DXGI_OUTPUT_DESC d{};
    d.DesktopCoordinates = rect;
    d.AttachedToDesktop = attached;
    return d;
}

// Writes the adapter table directly, one inner list of outputs per adapter, so the choice can be
// tested without a factory. With enumerated at 1, G_D3D11_EnumerateAdapters takes the table as
// filled and leaves it alone. The lists have to stay within the table's 16 adapters and 32 outputs
// each.
void SetAdapters(const std::vector<std::vector<DXGI_OUTPUT_DESC>>& adapters) {
    D3D11AdapterTable = {};
    D3D11AdapterTable.enumerated = 1;
    D3D11AdapterTable.adapterCount = static_cast<int>(adapters.size());
    for (std::size_t a = 0; a < adapters.size(); ++a) {
        D3D11AdapterInfo& info = D3D11AdapterTable.adapters[a];
        info.outputCount = static_cast<int>(adapters[a].size());
        for (std::size_t o = 0; o < adapters[a].size(); ++o) info.outputs[o] = adapters[a][o];
    }
}

TEST_F(D3D11ApiTest, TheWindowGetsTheAdapterWhoseOutputHoldsOrCoversMostOfIt) {
    // Two monitors side by side that meet at x = 1920. The windows below are 640 wide, so the left
    // edge alone decides how the area is shared between them.
    const RECT left{0, 0, 1920, 1080}, right{1920, 0, 3840, 1080};
    struct Case {
        const char* name;
        std::vector<std::vector<DXGI_OUTPUT_DESC>> adapters;
        RECT window;
        int current;
        int expected;
    };
    // Overlap widths for the windows that cross x = 1920: from 1700, 220 on the left and 420 on
    // the right, so adapter 1 wins. From 1600, 320 on both, and adapter 0 wins although 1 was
    // current. From 1800, 120 and 520; the first adapter's right-hand output is detached and adds
    // nothing, so adapter 1 wins.
    const Case cases[] = {
        {"the chosen adapter still holds it",
         {{Output(left)}, {Output(left)}},
         {10, 10, 650, 490},
         1,
         1},
        {"else the first adapter that holds it",
         {{Output(left)}, {Output(right)}},
         {2000, 10, 2640, 490},
         0,
         1},
        {"a window across two monitors goes where most of it is",
         {{Output(left)}, {Output(right)}},
         {1700, 0, 2340, 480},
         0,
         1},
        {"an equal split keeps the adapter listed first",
         {{Output(left)}, {Output(right)}},
         {1600, 0, 2240, 480},
         1,
         0},
        {"only the last attached output of an adapter counts",
         {{Output(left), Output(right, FALSE)}, {Output(right)}},
         {1800, 0, 2440, 480},
         0,
         1},
        {"a window on no monitor keeps the adapter",
         {{Output(left)}, {Output(right)}},
         {5000, 0, 5640, 480},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole table is rebuilt for a case, so no output of the previous one can take part.
        SetAdapters(c.adapters);
        EXPECT_EQ(G_D3D11_ChooseAdapterForRect(c.window, c.current), c.expected);
    }
}

// ---- Counters and their log ----

TEST_F(D3D11ApiTest, ObjectsMadeAndReleasedInAnyMixLeaveNoCountAndTheDumpShowsOnlyWhatLives) {
    // Overrides just the three creation calls under test, and the objects it hands out are its own
    // members. A refused blend state comes back as S_FALSE, which SUCCEEDED would accept, so the
    // counting has to compare with S_OK itself.
    class Device : public FakeD3D11Device {
      public:
        // Two creations return the same texture object, which is enough because the counters
        // follow calls and not distinct pointers.
        HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                                ID3D11Texture2D** out) override {
            *out = &texture;
            return S_OK;
        }
        HRESULT CreateGeometryShader(const void*, SIZE_T, ID3D11ClassLinkage*,
                                     ID3D11GeometryShader** out) override {
            *out = &shader;
            return S_OK;
        }
        HRESULT CreateBlendState(const D3D11_BLEND_DESC*, ID3D11BlendState** out) override {
            *out = nullptr;
            return S_FALSE;  // not S_OK: nothing to count
        }
        FakeD3D11Texture2D texture;
        testing::FakeD3D11GeometryShader shader;
    } device;
    D3D11Api.device = &device;

    ID3D11Texture2D* a = nullptr;
    ID3D11Texture2D* b = nullptr;
    // One texture is made by the direct call and one by the call that can also be queued. Its last
    // argument is 0, so it runs at once on this thread; both paths have to raise the same counter.
    // Null descriptions are fine because the fake does not read them.
    ASSERT_EQ(G_D3D11_CreateTexture2DDirect(nullptr, nullptr, &a), S_OK);
    ASSERT_EQ(G_D3D11_CreateTexture2D(nullptr, nullptr, &b, 0), S_OK);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 2);
    G_D3D11_ReleaseTexture2D(a);
    // The releases are crossed with the two kinds of creation as well, so the counter has to
    // return to 0 whichever way an object is let go.
    G_D3D11_ReleaseTexture2DQueueable(b, 0);
    EXPECT_EQ(G_D3D11_ReleaseTexture2D(nullptr), 0);  // null counts nothing
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 0);
    ID3D11BlendState* blend = nullptr;
    G_D3D11_CreateBlendState(nullptr, &blend);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveBlendState], 0);

    // With the counters at 0 the dump has no line per type, just its heading and the total.
    G_D3D11_DumpObjectCounts();
    std::string log = Normalised();
    EXPECT_NE(log.find("T:Direct3D11 のオブジェクト数を出力\r\n"
                       "T:Direct3D11 のオブジェクト合計数 : 0\r\n"),
              std::string::npos);

    // What lives is listed, geometry shaders only in the total's absence.
    ID3D11GeometryShader* shader = nullptr;
    G_D3D11_CreateGeometryShaderDirect(nullptr, 0, nullptr, &shader);
    G_D3D11_CreateTexture2DDirect(nullptr, nullptr, &a);
    // Counters are written directly here to give the dump values without making the objects.
    D3D11Api.counters.counts[kD3D11LiveBuffer] = 3;
    D3D11Api.counters.counts[kD3D11LiveSamplerState] = -1;  // below 0: not listed, not added
    G_D3D11_DumpObjectCounts();
    // The total of 4 is 3 buffers plus 1 texture. The sampler's -1 is neither listed nor
    // subtracted, and the geometry shader made above appears neither as a line nor in the sum.
    EXPECT_TRUE(
        LogEndsWith("T:Direct3D11 のオブジェクト数を出力\r\n"
                    "T:ID3D11Buffer : 3\r\n"
                    "T:ID3D11Texture2D : 1\r\n"
                    "T:Direct3D11 のオブジェクト合計数 : 4\r\n"))
        << Normalised();
}

TEST_F(D3D11ApiTest, AShaderArrayStopsAtItsFirstFailureAndKeepsWhatWasMade) {
    class Device : public FakeD3D11Device {
      public:
        HRESULT CreatePixelShader(const void* code, SIZE_T, ID3D11ClassLinkage*,
                                  ID3D11PixelShader** out) override {
            ++calls;
            // Null code is the failing entry, and the output is cleared the way a real device
            // would clear it. The call is counted before this check, so failures show in calls
            // too.
            if (code == nullptr) {
                *out = nullptr;
                return E_INVALIDARG;
            }
            *out = &shader;
            return S_OK;
        }
        int calls = 0;
        testing::FakeD3D11PixelShader shader;
    } device;
    D3D11Api.device = &device;
    const char code[4] = {};
    // The failing entry stands third with a good one behind it, so the test can tell stopping at
    // the failure from skipping over it.
    const D3D11ShaderCode entries[4] = {{code, 4}, {code, 4}, {nullptr, 0}, {code, 4}};
    ID3D11PixelShader* shaders[4] = {};
    EXPECT_EQ(G_D3D11_CreatePixelShaderArray(entries, shaders, 2), 0);
    EXPECT_EQ(G_D3D11_CreatePixelShaderArray(entries, shaders, 4), -1);
    // If the array went on after the failure, the fourth entry would make this 6.
    EXPECT_EQ(device.calls, 5);  // two, then two and the failing third
    EXPECT_EQ(shaders[1], &device.shader);
    EXPECT_EQ(shaders[2], nullptr);
    // Two shaders from the first call and two from the second: the failure does not release or
    // uncount what was made before it.
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LivePixelShader], 4);
}

TEST_F(D3D11ApiTest, WrappersWithoutTheirObjectMakeNoCall) {
    // SetUp has left device, context and factory null, and the swap chain and output are passed as
    // null. Wrappers with a result have to answer with a failing HRESULT, and those without one
    // have to return quietly.
    ID3D11Texture2D* texture = nullptr;
    EXPECT_LT(G_D3D11_CreateTexture2DDirect(nullptr, nullptr, &texture), 0);
    EXPECT_LT(G_D3D11_MapDirect(nullptr, 0, D3D11_MAP_WRITE_DISCARD, 0, nullptr), 0);
    EXPECT_LT(G_DXGI_Present(nullptr, 1, 0), 0);
    EXPECT_LT(G_DXGI_WaitForVBlank(nullptr), 0);
    EXPECT_LT(G_DXGI_EnumAdapters(0, nullptr), 0);
    G_D3D11_Draw(3, 0);  // no context: nothing happens
    G_D3D11_ClearRenderTargetViewDirect(nullptr, nullptr);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 0);
}

// ---- Multisampling ----

TEST_F(D3D11ApiTest, SampleCountsAreFittedToWhatColourAndDepthBothOffer) {
    // Levels per sample count: the colour format offers 2, 4 and 8 samples, D16 only 2 and 4.
    class Device : public FakeD3D11Device {
      public:
        // Like the real call, this answers with a number of levels, so the highest usable quality
        // is that number minus 1, and 0 levels means the count is not offered. Starting from 0
        // makes odd counts and 6 unsupported for both formats.
        HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT count,
                                              UINT* levels) override {
            // The layer asks about D16 as the depth format besides the colour format it was given,
            // and this is how the fake tells the two questions apart.
            const bool depth = format == DXGI_FORMAT_D16_UNORM;
            *levels = 0;
            if (count == 2) *levels = depth ? 3 : 5;
            if (count == 4) *levels = depth ? 2 : 9;
            if (count == 8 && !depth) *levels = 4;
            return S_OK;
        }
    } device;
    D3D11Api.device = &device;
    struct Case {
        const char* name;
        UINT count, quality;
        int strict;
        int result;
        UINT expectedCount, expectedQuality;
    };
    // Asking for 4 samples at quality 5: colour allows 9 - 1 = 8, D16 allows 2 - 1 = 1, so 1 is
    // kept. Asking for 8 at 3: D16 has no levels at 8, so the count drops through 7, 6 and 5 to 4,
    // where the limit is again 1. With 2 samples the limits are 4 and 2, so quality 2 stays.
    const Case cases[] = {
        {"one sample has quality 0 whatever is asked", 1, 7, 0, 0, 1, 0},
        {"an offered count keeps the lower of both limits", 4, 5, 0, 0, 4, 1},
        {"a count D16 lacks is lowered, the colour's levels asked again", 8, 3, 0, 0, 4, 1},
        {"a count nobody offers goes down to what both offer", 6, 0, 0, 0, 4, 0},
        {"strict refuses to lower", 8, 3, 1, -1, 8, 0},
        {"a quality within both limits stays", 2, 2, 0, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are adjusted in place through pointers, so the test works on copies and
        // keeps the table constant.
        UINT count = c.count, quality = c.quality;
        EXPECT_EQ(G_D3D11_AdjustMultiSampleSettingsDirect(DXGI_FORMAT_R8G8B8A8_UNORM, &count,
                                                          &quality, c.strict),
                  c.result);
        // Checked for the refused case too: strict mode leaves the count at 8 but sets the quality
        // to 0.
        EXPECT_EQ(count, c.expectedCount);
        EXPECT_EQ(quality, c.expectedQuality);
    }
}

// ---- The hand-over ----

class D3D11HandOverTest : public D3D11ApiTest {
  protected:
    // Starts the loading system with this thread as its main thread, the one that has to carry out
    // queued graphics calls, and with two load threads to send them. The tests then decide when
    // calls are served.
    void SetUp() override {
        D3D11ApiTest::SetUp();
        ASSERT_EQ(InitASyncLoad(QueryCurrentThreadId()), 0);
        ASSERT_EQ(StartASyncLoadThreads(2), 0);
    }
    // The threads stop first, while the loading state and D3D11Api are still in place, because a
    // running job could be using either.
    void TearDown() override {
        StopASyncLoadThreads();
        EndASyncLoad();
        D3D11ApiTest::TearDown();
    }
    static int QueuedCalls() {
        // Load threads change the count at the same time, so it is read under the loader's own
        // lock.
        AcquireTracedLock(&ASyncLoad.lock, "test", __LINE__);
        int count = ASyncLoad.queuedCallCount;
        ReleaseTracedLock(&ASyncLoad.lock);
        return count;
    }
    // Waits (without serving) until a load thread has queued a call.
    bool WaitForQueuedCall() {
        // The count is read a second time to make sure that exactly one call waits. Nothing serves
        // the queue between the two reads, so the call cannot disappear in between.
        return watch_.WaitUntil([] { return QueuedCalls() > 0; }) && QueuedCalls() == 1;
    }
    template <typename F>
    bool ServeUntil(F condition) {
        // Serves queued calls on the calling thread until the condition holds. A load thread that
        // waits for its call can go on only while the test is in here.
        return watch_.ServeUntil(condition);
    }
    velk_test::LoadThreadWatch watch_;
};

// Notes how often, on which thread and with which width a texture was asked for. It reads the
// description, so a call that gets this far needs a real one.
class RecordingDevice : public FakeD3D11Device {
  public:
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture2D** texture) override {
        ++calls;
        calledOn = QueryCurrentThreadId();
        width = desc->Width;
        *texture = &made;
        return S_OK;
    }
    // The counters are atomic because the test reads them while load threads may be running. The
    // width can be a plain value, since it is written and read on the thread that serves.
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> calledOn{0};
    UINT width = 0;
    FakeD3D11Texture2D made;
};

TEST_F(D3D11HandOverTest, AQueuedCreationRunsOnTheMainThreadWithTheDeviceOfThatMomentAndCounts) {
    // Two devices tell apart the moment of queueing and the moment of serving: the first is
    // current when the load thread makes its call, the second when the main thread carries it out.
    RecordingDevice queuedWith, servedWith;
    D3D11Api.device = &queuedWith;
    // -5 is a value the calls under test are not expected to give, so a result that was not
    // written cannot pass for an answer.
    std::atomic<HRESULT> result{-5};
    std::atomic<bool> finished{false};
    ID3D11Texture2D* texture = nullptr;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 64;
    // The job captures locals of this test by reference, the description among them. That holds
    // because the test does not go on to its end before finished is set, after the job's last use
    // of them.
    ASSERT_EQ(QueueASyncLoadJob(velk_test::MakeFunctionJob([&] {
                  result = G_D3D11_CreateTexture2D(&desc, nullptr, &texture, 1);
                  finished = true;
              })),
              0);
    // Waits without serving, so the call is surely still in the queue when the device is
    // exchanged.
    ASSERT_TRUE(WaitForQueuedCall());
    // The device is made anew while the call waits: the call reaches the new one.
    D3D11Api.device = &servedWith;
    // The load thread is held inside the creation call until it is served; otherwise it would
    // already have set the flag.
    EXPECT_FALSE(finished.load());
    ASSERT_TRUE(ServeUntil([&] { return finished.load(); }));
    EXPECT_EQ(result.load(), S_OK);
    // A queued call that had stored the device pointer would have gone to the old device, which in
    // real use may be released by then.
    EXPECT_EQ(queuedWith.calls.load(), 0);
    EXPECT_EQ(servedWith.calls.load(), 1);
    EXPECT_EQ(servedWith.calledOn.load(), QueryCurrentThreadId());
    // The description reached the device unchanged on its way through the queue.
    EXPECT_EQ(servedWith.width, 64u);
    EXPECT_EQ(texture, &servedWith.made);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 1);

    // The release goes the same way and takes the count back.
    finished = false;
    // The finished flag was lowered first, since otherwise ServeUntil would return at once on the
    // value left by the creation.
    std::atomic<int> released{-5};
    ASSERT_EQ(QueueASyncLoadJob(velk_test::MakeFunctionJob([&] {
                  released = G_D3D11_ReleaseTexture2DQueueable(texture, 1);
                  finished = true;
              })),
              0);
    // No wait for the queue is needed this time: serving goes on until the job is done, whenever
    // its call arrives.
    ASSERT_TRUE(ServeUntil([&] { return finished.load(); }));
    EXPECT_EQ(servedWith.made.releases, 1);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 0);
}

TEST_F(D3D11HandOverTest, AThreadThatIsNoLoadThreadGetsMinusOneAndNothingIsCalled) {
    RecordingDevice device;
    D3D11Api.device = &device;
    HRESULT created = 0;
    int cleared = 0;
    ID3D11Texture2D* texture = nullptr;
    // A plain std::thread is not known to the loader, so there is nobody to queue the call for.
    // The description is null on purpose: had the call reached RecordingDevice, reading its width
    // would have failed loudly.
    std::thread stranger([&] {
        created = G_D3D11_CreateTexture2D(nullptr, nullptr, &texture, 1);
        const FLOAT color[4] = {};
        cleared = G_D3D11_ClearRenderTargetView(nullptr, color, 1);
    });
    // After the join the plain variables written by the thread can be read without further
    // locking.
    stranger.join();
    EXPECT_EQ(created, -1);
    EXPECT_EQ(cleared, -1);
    // The refused calls must not stay in the queue either, where they would be carried out at the
    // next serving.
    EXPECT_EQ(QueuedCalls(), 0);
    EXPECT_EQ(device.calls.load(), 0);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 0);
}

#ifndef _WIN32
// ---- Libraries: on Linux neither DLL exists ----

TEST_F(D3D11ApiTest, MissingLibrariesFailCleanlyAndAMissingDxgiFreesD3D11Again) {
    EXPECT_EQ(G_D3D11_LoadLibrary(), -1);
    EXPECT_EQ(D3D11Api.d3d11Module, nullptr);
    EXPECT_TRUE(LogEndsWith("T:d3d11.dll の読み込み.... 失敗\r\n"));

    // d3d11.dll present (a stand-in), dxgi.dll absent: both end up unloaded.
    static const platform::ModuleExports kStandIn("velk-fake-d3d11-lib.dll", {});
    // The module is loaded by hand and put where G_D3D11_LoadLibrary would have put it, so that
    // the DXGI failure has something to undo.
    D3D11Api.d3d11Module = LoadLibraryW(u"velk-fake-d3d11-lib.dll");
    ASSERT_NE(D3D11Api.d3d11Module, nullptr);
    ASSERT_EQ(platform::ModuleLoadCount("velk-fake-d3d11-lib.dll"), 1);
    EXPECT_EQ(G_DXGI_LoadLibrary(1), -1);
    EXPECT_EQ(D3D11Api.d3d11Module, nullptr);
    EXPECT_EQ(D3D11Api.dxgiModule, nullptr);
    // The load count has to fall from 1 to 0. A cleared pointer alone would not show that
    // FreeLibrary was really called.
    EXPECT_EQ(platform::ModuleLoadCount("velk-fake-d3d11-lib.dll"), 0);
    EXPECT_TRUE(LogEndsWith("T:dxgi.dll の読み込み.... 失敗\r\n"));

    // Without the libraries nothing further happens, and freeing is harmless.
    EXPECT_EQ(G_D3D11_CreateDevice(), -1);
    EXPECT_EQ(G_DXGI_CreateFactory(0), -1);
    EXPECT_EQ(G_D3D11_EnumerateAdapters(), -1);
    // A failed enumeration leaves the table unmarked, so a later attempt is not taken for already
    // done.
    EXPECT_EQ(D3D11AdapterTable.enumerated, 0);
    // Both modules are null by now, and freeing them still counts as success.
    EXPECT_EQ(G_D3D11_FreeLibrary(), 0);
    EXPECT_EQ(G_DXGI_FreeLibrary(1), 0);
}

// ---- The factory ----

struct FactoryAnswers {
    // Tells the three fake entry points what to answer and records how they were called. The
    // arrays share one index: 0 for CreateDXGIFactory2, 1 for CreateDXGIFactory1, 2 for
    // CreateDXGIFactory.
    HRESULT results[3] = {S_OK, S_OK, S_OK};  // CreateDXGIFactory2, 1, plain
    int calls[3] = {};
    // Starts at a value other than 0, so the later check for 0 proves that the flags were really
    // passed.
    UINT flags2 = 99;
    IID asked[3] = {};
};
// The answers and the factory are globals because exported entry points are plain functions and
// carry no state of their own.
FactoryAnswers Answers;
FakeDxgiFactory TheFactory;

// The shared body of the three entries, with Which as the index into Answers. It hands the factory
// out without adding a reference, so when the layer releases it the fake's count falls by one; the
// tests reckon with that.
template <int Which>
HRESULT Hand(REFIID iid, void** factory) {
    ++Answers.calls[Which];
    Answers.asked[Which] = iid;
    *factory =
        SUCCEEDED(Answers.results[Which]) ? static_cast<IDXGIFactory*>(&TheFactory) : nullptr;
    return Answers.results[Which];
}
// The only entry with a flags argument, which it records before joining the common path.
HRESULT Create2(UINT flags, REFIID iid, void** factory) {
    Answers.flags2 = flags;
    return Hand<0>(iid, factory);
}
HRESULT Create1(REFIID iid, void** factory) {
    return Hand<1>(iid, factory);
}
HRESULT Create(REFIID iid, void** factory) {
    return Hand<2>(iid, factory);
}

// Registers the entries under a module name of their own. The layer looks them up by name, as in a
// real DLL, so HideEntry can make a single one look absent.
const platform::ModuleExports kFakeDxgi("velk-fake-dxgi.dll",
                                        {{"CreateDXGIFactory2", platform::Export(&Create2)},
                                         {"CreateDXGIFactory1", platform::Export(&Create1)},
                                         {"CreateDXGIFactory", platform::Export(&Create)}});

class D3D11FactoryTest : public D3D11ApiTest {
  protected:
    // Puts the fake module where G_DXGI_LoadLibrary would have stored the real one. Hidden entries
    // are reset before the load, because the hiding is process-wide and could come from an earlier
    // test.
    void SetUp() override {
        D3D11ApiTest::SetUp();
        Answers = {};
        // Every count starts at zero, whatever the test before (or this one's last repeat) left.
        TheFactory = FakeDxgiFactory{};
        platform::ResetHiddenModules();
        D3D11Api.dxgiModule = LoadLibraryW(u"velk-fake-dxgi.dll");
        ASSERT_NE(D3D11Api.dxgiModule, nullptr);
    }
    void TearDown() override {
        // The module is freed before the base TearDown empties D3D11Api, which would lose the
        // handle.
        FreeLibrary(D3D11Api.dxgiModule);
        platform::ResetHiddenModules();
        D3D11ApiTest::TearDown();
    }
};

TEST_F(D3D11FactoryTest, TheNewestFactoryEntryThatWorksMakesTheFactory) {
    struct Case {
        const char* name;
        bool hide2, hide1;
        HRESULT result2, result1, result;
        int outcome;
        int madeBy;  // 0: CreateDXGIFactory2, 1: 1, 2: plain, -1: none
        // Searched for anywhere in the log, despite the name: further lines, such as the attempt
        // at factory 6, may follow it.
        const char* logTail;
    };
    // An entry can drop out in two ways, by having no address or by returning an error, and both
    // have to lead on to the next older one. The last case needs all three to drop out: two are
    // hidden and the plain one fails.
    const Case cases[] = {
        {"CreateDXGIFactory2 first", false, false, S_OK, S_OK, S_OK, 0, 0,
         "IDXGIFactory2 を作成します.... 成功\r\n"},
        {"without CreateDXGIFactory2, the 1", true, false, S_OK, S_OK, S_OK, 0, 1,
         "API CreateDXGIFactory2 のアドレスを取得します.... 失敗\r\n"
         "T:API CreateDXGIFactory1 のアドレスを取得します.... 成功\r\n"
         "T:IDXGIFactory1 を作成します.... 成功\r\n"},
        {"a failing 2 and 1 leave the plain one", false, false, E_FAIL, E_NOINTERFACE, S_OK, 0, 2,
         "IDXGIFactory1 を作成します.... 失敗\r\n"
         "T:API CreateDXGIFactory のアドレスを取得します.... 成功\r\n"
         "T:IDXGIFactory を作成します.... 成功\r\n"},
        {"nothing works", true, true, S_OK, S_OK, E_FAIL, -1, -1,
         "T:IDXGIFactory を作成します.... 失敗\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answers = {};
        Answers.results[0] = c.result2;
        Answers.results[1] = c.result1;
        Answers.results[2] = c.result;
        // Both switches are set in each round, so an entry hidden by one case is visible again in
        // the next unless that case hides it too.
        platform::HideEntry("velk-fake-dxgi.dll", "CreateDXGIFactory2", c.hide2);
        platform::HideEntry("velk-fake-dxgi.dll", "CreateDXGIFactory1", c.hide1);
        // The log is closed and deleted so that the search below sees just this case's lines; a
        // message left from an earlier case could satisfy it wrongly.
        CloseLogFile();
        std::filesystem::remove(folder_ / "Log.txt");
        const ULONG referencesBefore = TheFactory.references;

        EXPECT_EQ(G_DXGI_CreateFactory(1), c.outcome);
        IDXGIFactory* expected = c.madeBy >= 0 ? &TheFactory : nullptr;
        EXPECT_EQ(D3D11Api.factory, expected);
        EXPECT_EQ(D3D11Api.factory2, c.madeBy == 0 ? &TheFactory : nullptr);
        // IDXGIFactory2 derives from IDXGIFactory1, so a factory made by the newest entry fills
        // both pointers, while one made by CreateDXGIFactory1 leaves factory2 null.
        EXPECT_EQ(D3D11Api.factory1, c.madeBy == 0 || c.madeBy == 1 ? &TheFactory : nullptr);
        if (c.madeBy == 0) {
            EXPECT_EQ(Answers.flags2, 0u);
        }
        if (c.madeBy >= 0) {
            // Each entry is asked for the interface it makes.
            const IID wanted[3] = {IID_IDXGIFactory2, IID_IDXGIFactory1, IID_IDXGIFactory};
            EXPECT_TRUE(Answers.asked[c.madeBy] == wanted[c.madeBy]);
            // Once an entry has worked, the older ones must not be called at all.
            for (int later = c.madeBy + 1; later < 3; ++later) EXPECT_EQ(Answers.calls[later], 0);
        }
        EXPECT_NE(Normalised().find(c.logTail), std::string::npos) << Normalised();
        // Runs after the failed case as well, where there is nothing to release and the reference
        // count has to stay the same.
        G_DXGI_ReleaseFactory();
        EXPECT_EQ(D3D11Api.factory, nullptr);
        EXPECT_EQ(D3D11Api.factory1, nullptr);
        EXPECT_EQ(D3D11Api.factory2, nullptr);
        // The one reference the factory keeps is the one it gives back (the fake is not counted).
        EXPECT_EQ(TheFactory.references, referencesBefore - (c.madeBy >= 0 ? 1 : 0));
        // The fake's count is set back by hand, as its entries hand it out without a reference;
        // otherwise it would sink by one with each case that succeeds.
        TheFactory.references = referencesBefore;
    }
}

TEST_F(D3D11FactoryTest, Factory6IsKeptWhenOfferedAndItsAbsenceIsNoError) {
    // The fake offers no further interfaces yet, so the question for factory 6 fails while the
    // creation as a whole still succeeds.
    ASSERT_EQ(G_DXGI_CreateFactory(1), 0);
    EXPECT_EQ(G_DXGI_HasFactory6(), 0);
    EXPECT_TRUE(LogEndsWith("T:API CreateDXGIFactory6 のアドレスを取得します.... 失敗\r\n"));
    G_DXGI_ReleaseFactory();

    // From here on the factory answers a request for IDXGIFactory6 with itself, so the new
    // interface is the same object with a second reference.
    TheFactory.interfaces = {{IID_IDXGIFactory6, &TheFactory}};
    ASSERT_EQ(G_DXGI_CreateFactory(0), 0);
    EXPECT_EQ(G_DXGI_HasFactory6(), 1);
    EXPECT_EQ(D3D11Api.factory6, &TheFactory);
    // The earlier release is already in this number, so the test compares the difference and not
    // the total.
    const int releasesBefore = TheFactory.releases;
    G_DXGI_ReleaseFactory();
    EXPECT_EQ(TheFactory.releases, releasesBefore + 2);  // factory6's own reference and factory's
    EXPECT_EQ(D3D11Api.factory6, nullptr);
}

TEST_F(D3D11FactoryTest, TheAdapterTableIsFilledOnceWithinItsLimits) {
    // Two more than the table takes in both directions, 18 adapters against 16 and 34 outputs
    // against 32, so that running past the end would show.
    std::vector<FakeDxgiAdapter> adapters(18);
    std::vector<FakeDxgiOutput> outputs(34);
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        outputs[o].desc.DesktopCoordinates =
            RECT{static_cast<LONG>(o) * 100, 0, static_cast<LONG>(o) * 100 + 100, 100};
        // 26 bytes are the 12 characters of the name and its terminator at two bytes each. The 18
        // bytes of the description below are reckoned the same way from 8 characters.
        std::memcpy(outputs[o].desc.DeviceName, u"\\\\.\\DISPLAY1", 26);
    }
    for (std::size_t a = 0; a < adapters.size(); ++a) {
        std::memcpy(adapters[a].desc.Description, u"Stand-in", 18);
        // 256 shifted left by 20 is 256 MiB in bytes, which the log is expected to show as 256MB.
        adapters[a].desc.DedicatedVideoMemory = std::size_t{256} << 20;
        TheFactory.adapters.push_back(&adapters[a]);
    }
    // All outputs hang on adapter 1, so adapter 0 also covers the case of an adapter with no
    // monitor.
    for (FakeDxgiOutput& o : outputs) adapters[1].outputs.push_back(&o);
    TheFactory.interfaces = {{IID_IDXGIFactory6, &TheFactory}};
    ASSERT_EQ(G_DXGI_CreateFactory(0), 0);

    ASSERT_EQ(G_D3D11_EnumerateAdapters(), 0);
    EXPECT_EQ(D3D11AdapterTable.enumerated, 1);
    EXPECT_EQ(D3D11AdapterTable.adapterCount, 16);
    EXPECT_EQ(D3D11AdapterTable.adapters[0].outputCount, 0);
    EXPECT_EQ(D3D11AdapterTable.adapters[1].outputCount, 32);
    // Output 31 is the last that fits and begins at 31 * 100 = 3100, which shows that the entries
    // are kept in order up to the limit.
    EXPECT_EQ(D3D11AdapterTable.adapters[1].outputs[31].DesktopCoordinates.left, 3100);
    // Through the GPU preference when the factory offers it; every object given back.
    EXPECT_EQ(TheFactory.preferenceEnumerations, 16);
    EXPECT_EQ(TheFactory.plainEnumerations, 0);
    EXPECT_EQ(TheFactory.lastPreference, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE);
    // The enumeration takes a reference on what it looks at, so a count back at 1 means that
    // nothing was kept. The table holds copies of the descriptions and no pointers to the objects.
    for (int a = 0; a < 16; ++a) EXPECT_EQ(adapters[a].references, 1u) << a;
    for (int o = 0; o < 32; ++o) EXPECT_EQ(outputs[o].references, 1u) << o;
    std::string log = Normalised();
    EXPECT_NE(log.find("T:IDXGIAdapter を列挙\r\n"
                       "T:\tAdapter No.0 Desc:Stand-in  VRAM:256MB\r\n"
                       "T:\tAdapter No.1 Desc:Stand-in  VRAM:256MB\r\n"
                       "T:\t\tOutput Device No.0 Name:\\\\.\\DISPLAY1 ( 0, 0 )-( 100, 100 )\r\n"),
              std::string::npos)
        << log;

    // Once filled, the table stays.
    TheFactory.adapters.clear();
    // The factory lists no adapters any more, so a second real enumeration would have brought the
    // count down to 0.
    ASSERT_EQ(G_D3D11_EnumerateAdapters(), 0);
    EXPECT_EQ(D3D11AdapterTable.adapterCount, 16);
    G_DXGI_ReleaseFactory();
    // TheFactory outlives this test, so it must not keep pointers to the local adapters.
    TheFactory.interfaces.clear();
    TheFactory.adapters.clear();
}

// ---- Device creation ----

struct DeviceAnswers {
    // The first field is what the fake creation call returns; the others record what it was given.
    HRESULT result = S_OK;
    IDXGIAdapter* adapter = nullptr;
    // Starts as HARDWARE, so that finding UNKNOWN later proves the value came from the call.
    D3D_DRIVER_TYPE driverType = D3D_DRIVER_TYPE_HARDWARE;
    UINT flags = 0;
    // The levels are copied, because the caller's array need not exist after the call.
    std::vector<D3D_FEATURE_LEVEL> levels;
    UINT sdkVersion = 0;
    int calls = 0;
};
DeviceAnswers Made;

class CreatedDevice : public FakeD3D11Device {
  public:
    // Answers for IDXGIDevice1 when a test has supplied one and refuses any other interface. No
    // reference is added.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IDXGIDevice1 && dxgi != nullptr) {
            *object = dxgi;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    IDXGIDevice1* dxgi = nullptr;
};

// A DXGI device on which just the frame latency works. The other methods answer E_NOTIMPL, so code
// that came to depend on one of them would get a failure.
class FakeDxgiDevice : public testing::FakeDxgiObject<IDXGIDevice1> {
  public:
    HRESULT GetAdapter(IDXGIAdapter**) override { return E_NOTIMPL; }
    HRESULT CreateSurface(const DXGI_SURFACE_DESC*, UINT, DXGI_USAGE, const DXGI_SHARED_RESOURCE*,
                          IDXGISurface**) override {
        return E_NOTIMPL;
    }
    HRESULT QueryResourceResidency(IUnknown* const*, DXGI_RESIDENCY*, UINT) override {
        return E_NOTIMPL;
    }
    HRESULT SetGPUThreadPriority(INT) override { return E_NOTIMPL; }
    HRESULT GetGPUThreadPriority(INT*) override { return E_NOTIMPL; }
    HRESULT SetMaximumFrameLatency(UINT latency) override {
        frameLatency = latency;
        return S_OK;
    }
    HRESULT GetMaximumFrameLatency(UINT*) override { return E_NOTIMPL; }
    UINT frameLatency = 0;
};

// Globals for the same reason as the factory: the exported creation function has to reach them
// without a parameter.
CreatedDevice TheDevice;
FakeD3D11DeviceContext TheContext;

// Takes the same parameters as the real D3D11CreateDevice, because the layer calls it through a
// pointer of that type.
HRESULT FakeCreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE, UINT flags,
                         const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                         ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                         ID3D11DeviceContext** context) {
    ++Made.calls;
    Made.adapter = adapter;
    Made.driverType = driverType;
    Made.flags = flags;
    Made.levels.assign(levels, levels + levelCount);
    Made.sdkVersion = sdkVersion;
    // The arguments are recorded before this point, so a refused attempt can be examined too. The
    // outputs are left untouched on failure.
    if (FAILED(Made.result)) return Made.result;
    *device = &TheDevice;
    *context = &TheContext;
    *level = D3D_FEATURE_LEVEL_11_0;
    return S_OK;
}

const platform::ModuleExports kFakeD3D11("velk-fake-d3d11.dll",
                                         {{"D3D11CreateDevice",
                                           platform::Export(&FakeCreateDevice)}});

// Adds a device library to the factory fixture: a factory is ready, a single adapter is listed,
// and the window lies on it. A test has only to call G_D3D11_CreateDevice.
class D3D11DeviceCreationTest : public D3D11FactoryTest {
  protected:
    void SetUp() override {
        D3D11FactoryTest::SetUp();
        Made = {};
        // TheDevice outlives the tests, and one of them points it at a local object, so the
        // pointer is cleared before the next begins.
        TheDevice.dxgi = nullptr;
        // One reference stands for the one a creation call hands to its caller. When the layer
        // releases it, the count has to reach 0.
        TheDevice.references = 1;
        TheContext.references = 1;
        D3D11Api.d3d11Module = LoadLibraryW(u"velk-fake-d3d11.dll");
        ASSERT_NE(D3D11Api.d3d11Module, nullptr);
        // The adapter offers the first two newer interfaces and stops there, so the chain of
        // requests has a definite end.
        adapter_.interfaces = {{IID_IDXGIAdapter1, &adapter_}, {IID_IDXGIAdapter2, &adapter_}};
        TheFactory.adapters = {&adapter_};
        ASSERT_EQ(G_DXGI_CreateFactory(0), 0);
        // The table is filled by hand with one 1024 by 768 output. The window set below lies
        // wholly inside it, which makes adapter 0 the choice.
        SetAdapters({{Output(RECT{0, 0, 1024, 768})}});
        MainWindow.clientRectOnScreen = RECT{10, 10, 650, 490};
    }
    void TearDown() override {
        // Also runs after a test that has released the device itself, so a repeated release has to
        // do nothing. It comes before the library is freed, as it would with real objects whose
        // code lives in that library.
        G_D3D11_ReleaseDevice();
        FreeLibrary(D3D11Api.d3d11Module);
        // The adapter is a member of this fixture and is about to disappear, while the factory
        // remains.
        TheFactory.adapters.clear();
        MainWindow.clientRectOnScreen = RECT{};
        D3D11FactoryTest::TearDown();
    }
    FakeDxgiAdapter adapter_;
};

TEST_F(D3D11DeviceCreationTest, TheDeviceIsMadeSingleThreadedAt11_1Else11_0OnTheChosenAdapter) {
    FakeDxgiDevice dxgi;
    TheDevice.dxgi = &dxgi;
    ASSERT_EQ(G_D3D11_CreateDevice(), 0);
    EXPECT_EQ(Made.adapter, &adapter_);
    // Direct3D demands the UNKNOWN driver type when an adapter is named; HARDWARE together with an
    // adapter is refused as an invalid argument.
    EXPECT_EQ(Made.driverType, D3D_DRIVER_TYPE_UNKNOWN);
    EXPECT_EQ(Made.flags, static_cast<UINT>(D3D11_CREATE_DEVICE_SINGLETHREADED));
    EXPECT_EQ(Made.levels,
              (std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}));
    // 7 is D3D11_SDK_VERSION, which the real call compares with what it supports.
    EXPECT_EQ(Made.sdkVersion, 7u);
    EXPECT_EQ(D3D11Api.device, &TheDevice);
    EXPECT_EQ(D3D11Api.context, &TheContext);
    // 11_1 was asked for first, but the fake reports 11_0. The layer has to store the level it got
    // and not the one it preferred.
    EXPECT_EQ(D3D11Api.featureLevel, D3D_FEATURE_LEVEL_11_0);
    EXPECT_EQ(G_D3D11_DeviceExists(), 1);
    // Adapter interfaces are asked one after the other; a missing one ends the chain quietly.
    EXPECT_EQ(D3D11Api.adapter1, &adapter_);
    EXPECT_EQ(D3D11Api.adapter2, &adapter_);
    // The adapter refuses interface 3, so 4 stays null as well.
    EXPECT_EQ(D3D11Api.adapter3, nullptr);
    EXPECT_EQ(D3D11Api.adapter4, nullptr);
    // The field starts at 0, so a 1 proves that the latency was set through the interface obtained
    // from the device.
    EXPECT_EQ(dxgi.frameLatency, 1u);
    std::string log = Normalised();
    EXPECT_NE(log.find("T:IDXGIAdapter2 を取得します.... 成功\r\n"
                       "T:IDXGIAdapter3 を取得します.... 失敗\r\n"
                       "T:Direct3D 11 FeatureLevel 11_0 以上を対象とします\r\n"
                       "T:ID3D11Device オブジェクトを取得します.... 成功\r\n"
                       "T:IDXGIDevice1 を取得します.... 成功\r\n"
                       "T:IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\r\n"),
              std::string::npos)
        << log;

    // The release puts every reference back, factory included.
    G_D3D11_ReleaseDevice();
    EXPECT_EQ(D3D11Api.device, nullptr);
    EXPECT_EQ(D3D11Api.factory, nullptr);
    // The adapter keeps the single reference it was built with, so those taken for its newer
    // interfaces were returned too. Device and context reach 0 because the layer held their sole
    // reference.
    EXPECT_EQ(adapter_.references, 1u);
    EXPECT_EQ(TheContext.references, 0u);
    EXPECT_EQ(TheDevice.references, 0u);
}

TEST_F(D3D11DeviceCreationTest, ARefusedDeviceLeavesNoAdapterObjectAndKeepsTheFactory) {
    Made.result = E_INVALIDARG;
    EXPECT_EQ(G_D3D11_CreateDevice(), -1);
    // One call means that the refusal is final: no second attempt is made with other levels or
    // another driver type.
    EXPECT_EQ(Made.calls, 1);
    EXPECT_EQ(D3D11Api.device, nullptr);
    EXPECT_EQ(D3D11Api.adapter, nullptr);
    EXPECT_EQ(D3D11Api.adapter1, nullptr);
    EXPECT_EQ(D3D11Api.adapter2, nullptr);
    // The adapter and its newer interfaces were fetched before the creation failed, so the failure
    // path has to give those references back.
    EXPECT_EQ(adapter_.references, 1u);
    // The factory was there before the call and stays, so another attempt can use it.
    EXPECT_EQ(D3D11Api.factory, &TheFactory);
    EXPECT_TRUE(
        LogEndsWith("T:Direct3D 11 FeatureLevel 11_0 以上を対象とします\r\n"
                    "T:ID3D11Device オブジェクトを取得します.... 失敗\r\n"));

    // Without the entry point no adapter is even asked for.
    Made = {};
    // The module itself stays loaded and just the one address is hidden. The base TearDown makes
    // it visible again.
    platform::HideEntry("velk-fake-d3d11.dll", "D3D11CreateDevice", true);
    EXPECT_EQ(G_D3D11_CreateDevice(), -1);
    EXPECT_EQ(Made.calls, 0);
    EXPECT_TRUE(LogEndsWith("T:API D3D11CreateDevice のアドレスを取得します.... 失敗\r\n"));
}
#endif

}  // namespace
}  // namespace ZiDaz
