// The back-end dispatchers through the recording back end, the choice of back end and the
// settings that steer it, and the shared work buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxSystemWin.h"
#include "RecordingGraphicsBackend.h"

using namespace ZiDaz;
using ZiDaz::testing::ArgTexts;
using ZiDaz::testing::RecordingBackend;

namespace {

// Makes argument number i for whatever type the parameter has, with a value that depends on the
// position, so swapped, dropped or repeated arguments show up when the recorded texts are
// compared. Position 1 gives the pointer 0x2000, the float 1.5, the double 1.25, the RECT {1, 2,
// 3, 4} or the integer 1001. The pointers refer to no object, so nothing may read through them.
template <typename T>
T MakeArg(int i) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(0x1000 * (i + 1)));
    } else if constexpr (std::is_same_v<T, float>) {
        return 0.5f + static_cast<float>(i);
    } else if constexpr (std::is_same_v<T, double>) {
        return 0.25 + i;
    } else if constexpr (std::is_same_v<T, RECT>) {
        return RECT{i, i + 1, i + 2, i + 3};
    } else {
        return static_cast<T>(1000 + i);
    }
}

template <typename R, typename... A, std::size_t... I>
std::pair<int, std::vector<std::string>> CallDistinct(R (*f)(A...), std::index_sequence<I...>) {
    std::tuple<A...> args{MakeArg<A>(static_cast<int>(I))...};
    std::vector<std::string> texts = ArgTexts(std::get<I>(args)...);
    // A void result can neither be stored nor cast, so the choice has to be made at compile time;
    // 0 then stands in for the missing result.
    if constexpr (std::is_void_v<R>) {
        std::apply(f, args);
        return {0, texts};
    } else {
        return {static_cast<int>(std::apply(f, args)), texts};
    }
}

// Calls a dispatcher with distinct arguments; returns what it returned (0 for no result) and the
// argument texts.
template <typename R, typename... A>
std::pair<int, std::vector<std::string>> Call(R (*f)(A...)) {
    // The sequence runs from 0 to the number of parameters less one, so a dispatcher with three
    // parameters is called with MakeArg for 0, 1 and 2.
    return CallDistinct(f, std::index_sequence_for<A...>{});
}

// Hides each dispatcher's own signature behind a call without parameters, so that dispatchers of
// any shape fit into one list and one loop can run them all.
struct Dispatcher {
    // The text must equal the name under which the recording back end notes the operation, since
    // the tests compare the two.
    const char* name;
    std::function<std::pair<int, std::vector<std::string>>()> call;
};

// Expands the dispatcher list with two row macros, one for rows with a result and one for rows
// without, so a row added to that list is tested without any change here. A row X becomes the name
// "X" and a call of Backend_X.
std::vector<Dispatcher> GeneratedDispatchers() {
    std::vector<Dispatcher> out;
// Only the name is used from a row: Call deduces the result and parameter types from the
// function's address, so Params, Args and Default stay unused.
#define VELK_ROW(R, Name, Params, Args, Default) \
    out.push_back({#Name, [] { return Call(&Backend_##Name); }});
#define VELK_ROW_VOID(Name, Params, Args) \
    out.push_back({#Name, [] { return Call(&Backend_##Name); }});
    VELK_GRAPHICS_DISPATCHERS(VELK_ROW, VELK_ROW_VOID)
#undef VELK_ROW
#undef VELK_ROW_VOID
    return out;
}

// The state under test is global and outlives each test, so it is put back both before and after
// every one; a failed assertion in one test then cannot steer the next.
class GraphicsDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LibrarySystem.initialised = 0;
        backend().Install();
        GraphicsBackendKind = 0;
        GraphicsSystemState.HardwareForbidden = 0;
        Direct3D11Forbidden = 0;
    }
    void TearDown() override {
        GraphicsBackendKind = 0;
        GraphicsSystemState.DevicePresent = 0;
        GraphicsSystemState.HardwareForbidden = 0;
        Direct3D11Forbidden = 0;
        // One test raises this flag, and the setters refuse while it is up, so leaving it set
        // would break the tests that change settings later.
        LibrarySystem.initialised = 0;
        backend().Remove();
    }
    static RecordingBackend& backend() { return RecordingBackend::Instance(); }
};

TEST_F(GraphicsDispatchTest, WithoutABackEndEveryDispatcherReturnsItsValueAndTouchesNothing) {
    GraphicsBackendKind = 0;
    // A value other than 0 makes a stray call visible: a dispatcher that passed on the back end's
    // result would return 77.
    backend().results = 77;
    for (const Dispatcher& d : GeneratedDispatchers()) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.call().first, 0);
    }
    Matrix4F m{};
    // Dispatchers such as this one are called by hand because the two back ends record them under
    // different names or arguments, which the uniform check on the generated list could not
    // accept.
    EXPECT_EQ(Backend_WriteIndexBufferData(nullptr, 1, nullptr, 2), 0);
    EXPECT_EQ(Backend_WriteVertexBufferData(nullptr, 1, nullptr, 2), 0);
    EXPECT_EQ(Backend_ApplyWorldMatrix(&m), 0);
    EXPECT_EQ(Backend_FlushVertexBatch(1), 0);
    EXPECT_EQ(Backend_ApplyDrawTarget(-2, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Backend_FinishDrawTargetChange(-2), 0);  // -4 arms the timer (window tests)
    EXPECT_EQ(Backend_BindRenderTargetSlot(0, -1, 0, 0), 0);
    EXPECT_EQ(Backend_ApplyTextureTransform(1, &m, 0), 0);
    EXPECT_EQ(Backend_ReleaseConstantBuffer(nullptr), 0);
    Backend_ExpireSysMemCaches();
    EXPECT_EQ(Backend_FinishSetup(), 0);
    EXPECT_TRUE(backend().calls.empty());
    // The one exception: the dialog-box mode always reaches the Direct3D 9 operation.
    EXPECT_EQ(Backend_SetDialogBoxMode(1), 0);
    ASSERT_EQ(backend().calls.size(), 1u);
    EXPECT_EQ(backend().calls[0].kind, 1);
    EXPECT_EQ(backend().calls[0].name, "SetDialogBoxMode");
    // Without any table a dispatcher under a device kind still returns its value.
    backend().Remove();
    // The kind now claims a device while no table is installed, so checking the kind alone is not
    // enough for a dispatcher to return its 0.
    GraphicsBackendKind = 2;
    for (const Dispatcher& d : GeneratedDispatchers()) EXPECT_EQ(d.call().first, 0) << d.name;
    EXPECT_EQ(Backend_SetDialogBoxMode(1), 0);
}

TEST_F(GraphicsDispatchTest, EachTwinGetsItsArgumentsUnchanged) {
    // The general result and the shader model differ, so the check below can tell which of the two
    // a dispatcher returned.
    backend().results = 5;
    backend().shaderModel = 300;
    // Kind 1 is Direct3D 9 and kind 2 is Direct3D 11.
    for (int kind : {1, 2}) {
        GraphicsBackendKind = kind;
        for (const Dispatcher& d : GeneratedDispatchers()) {
            SCOPED_TRACE(std::string(d.name) + " kind " + std::to_string(kind));
            backend().calls.clear();
            auto [result, args] = d.call();
            ASSERT_EQ(backend().calls.size(), 1u);
            const auto& c = backend().calls[0];
            EXPECT_EQ(c.kind, kind);
            EXPECT_EQ(c.name, d.name);
            EXPECT_EQ(c.args, args);
            // These four are left out of the result check, because Call reports 0, not 5, for a
            // dispatcher that returns nothing.
            bool hasResult = c.name != "UpdateLightConstants" &&
                             c.name != "UpdateShadowMapConstants" &&
                             c.name != "ReleaseDeviceResources" && c.name != "CheckDeviceLost";
            if (hasResult) {
                EXPECT_EQ(result, d.name == std::string("GetShaderModelVersion") ? 300 : 5);
            }
        }
    }
}

TEST_F(GraphicsDispatchTest, TwinsThatDifferBetweenTheBackEnds) {
    // Made-up addresses that are only compared as texts; no object lies behind them.
    auto* buffer = reinterpret_cast<BufferRecord*>(0x40);
    const void* data = reinterpret_cast<const void*>(0x80);
    Matrix4F m{};
    // Reading the last call needs a list that is not empty, which is why the size is asserted
    // before this is used in the loop.
    auto last = [&] { return backend().calls.back(); };
    struct Case {
        int kind;
        std::function<int()> call;
        const char* name;
        std::vector<std::string> args;
    };
    // Most dispatchers appear once per kind with the same arguments, so the two rows show how the
    // back ends differ. Backend_FlushVertexBatch(7), for example, arrives as FlushVertexBatch with
    // 7 under kind 1, but as FlushVertexBatchOfType with -1 and 7 under kind 2.
    std::vector<Case> cases = {
        {1, [&] { return Backend_WriteIndexBufferData(buffer, 3, data, 4); },
         "WriteIndexBufferData", ArgTexts(buffer, 3, data, 4)},
        {2, [&] { return Backend_WriteIndexBufferData(buffer, 3, data, 4); }, "WriteBufferData",
         ArgTexts(buffer, 3, data, 4)},
        {1, [&] { return Backend_WriteVertexBufferData(buffer, 5, data, 6); },
         "WriteVertexBufferData", ArgTexts(buffer, 5, data, 6)},
        {2, [&] { return Backend_WriteVertexBufferData(buffer, 5, data, 6); }, "WriteBufferData",
         ArgTexts(buffer, 5, data, 6)},
        {1, [&] { return Backend_ApplyWorldMatrix(&m); }, "ChangeWorldMatrix", ArgTexts(&m)},
        {2, [&] { return Backend_ApplyWorldMatrix(&m); }, "ApplyWorldMatrix", ArgTexts(&m)},
        {1, [&] { return Backend_FlushVertexBatch(7); }, "FlushVertexBatch", ArgTexts(7)},
        {2, [&] { return Backend_FlushVertexBatch(7); }, "FlushVertexBatchOfType", ArgTexts(-1, 7)},
        {1,
         [&] {
             // Under Direct3D 9 the last shadow map, 0x40, is expected to arrive as null, while
             // the other six arguments pass unchanged.
             return Backend_ApplyDrawTarget(9, 1, 2, reinterpret_cast<GraphHandleRecord*>(0x10),
                                            reinterpret_cast<GraphHandleRecord*>(0x20),
                                            reinterpret_cast<ShadowMapRecord*>(0x30),
                                            reinterpret_cast<ShadowMapRecord*>(0x40));
         },
         "ApplyDrawTarget",
         ArgTexts(9, 1, 2, reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20),
                  reinterpret_cast<void*>(0x30), static_cast<void*>(nullptr))},
        {2,
         [&] {
             // The same call under Direct3D 11 delivers all seven arguments, 0x40 included.
             return Backend_ApplyDrawTarget(9, 1, 2, reinterpret_cast<GraphHandleRecord*>(0x10),
                                            reinterpret_cast<GraphHandleRecord*>(0x20),
                                            reinterpret_cast<ShadowMapRecord*>(0x30),
                                            reinterpret_cast<ShadowMapRecord*>(0x40));
         },
         "ApplyDrawTarget",
         ArgTexts(9, 1, 2, reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20),
                  reinterpret_cast<void*>(0x30), reinterpret_cast<void*>(0x40))},
        {1, [&] { return Backend_FinishDrawTargetChange(-4); }, "FinishDrawTargetChange",
         ArgTexts(-4)},
        {1, [&] { return Backend_BindRenderTargetSlot(1, 2, 3, 4); }, "BindRenderTargetSlotFace",
         ArgTexts(1, 2, 3)},
        {2, [&] { return Backend_BindRenderTargetSlot(1, 2, 3, 4); }, "BindRenderTargetSlot",
         ArgTexts(1, 2, 3, 4)},
        {1, [&] { return Backend_ApplyTextureTransform(1, &m, 6); }, "ApplyTextureTransform",
         ArgTexts(1, &m, 6)},
        {2, [&] { return Backend_ApplyTextureTransform(1, &m, 6); }, "ApplyTextureTransformNoStage",
         ArgTexts(1, &m)},
        {2, [&] { return Backend_ReleaseConstantBuffer(nullptr); }, "ReleaseConstantBuffer",
         ArgTexts(static_cast<void*>(nullptr))},
    };
    backend().results = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
        GraphicsBackendKind = c.kind;
        backend().calls.clear();
        EXPECT_EQ(c.call(), 3);
        ASSERT_EQ(backend().calls.size(), 1u);
        EXPECT_EQ(last().kind, c.kind);
        EXPECT_EQ(last().name, c.name);
        EXPECT_EQ(last().args, c.args);
    }
    // Direct3D 9 has no constant buffers; its caches expire surfaces first, then textures.
    GraphicsBackendKind = 1;
    backend().calls.clear();
    // The recorder would answer 3 here, so -1 together with an empty call list shows that the
    // dispatcher answers by itself.
    EXPECT_EQ(Backend_ReleaseConstantBuffer(nullptr), -1);
    EXPECT_TRUE(backend().calls.empty());
    Backend_ExpireSysMemCaches();
    ASSERT_EQ(backend().calls.size(), 2u);
    EXPECT_EQ(backend().calls[0].name, "ExpireSysMemSurfaces");
    EXPECT_EQ(backend().calls[1].name, "ExpireSysMemTextures");
    GraphicsBackendKind = 2;
    backend().calls.clear();
    Backend_ExpireSysMemCaches();
    EXPECT_TRUE(backend().calls.empty());
    // The dialog-box mode goes to Direct3D 9 whatever the kind; a failed finish reads -1.
    EXPECT_EQ(Backend_SetDialogBoxMode(0), 0);
    EXPECT_EQ(backend().calls.back().kind, 1);
    backend().finishSetupResult = -5;
    EXPECT_EQ(Backend_FinishSetup(), -1);
    // A positive result counts as success and is flattened to 0 instead of being passed on, just
    // as -5 was flattened to -1 above.
    backend().finishSetupResult = 1;
    EXPECT_EQ(Backend_FinishSetup(), 0);
}

// Each case applies its settings, lets the choice run, then compares the resulting kind and the
// order in which back ends were started. When Direct3D 11 is allowed but fails to start, the tries
// are 2 then 1 and the kind ends as 1.
TEST_F(GraphicsDispatchTest, TheChoiceFollowsTheSettings) {
    struct Case {
        const char* what;
        std::function<void()> settings;
        bool d3d11Starts, d3d9Starts;
        int kind;
        std::vector<int> startsTried;  // kinds, in order
    };
    std::vector<Case> cases = {
        {"automatic, Direct3D 11 starts", [] {}, true, true, 2, {2}},
        {"automatic, Direct3D 11 fails", [] {}, false, true, 1, {2, 1}},
        {"both fail", [] {}, false, false, 0, {2, 1}},
        {"Direct3D 11 forbidden", [] { SetAllowDirect3D11(0); }, true, true, 1, {1}},
        {"device forbidden", [] { SetUseHardwareDrawing(0); }, true, true, 0, {}},
        {"mode 1", [] { SelectGraphicsMode(1); }, true, true, 1, {1}},
        {"mode 2", [] { SelectGraphicsMode(2); }, true, true, 1, {1}},
        {"mode 3 after mode 1",
         [] { SelectGraphicsMode(1), SelectGraphicsMode(3); },
         true,
         true,
         2,
         {2}},
        {"mode 0 means no device", [] { SelectGraphicsMode(0); }, true, true, 0, {}},
        {"hardware mode off", [] { SetUseHardwareDrawingMode(0); }, true, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Settings persist from one case to the next, so they are cleared first; otherwise the
        // case that forbids Direct3D 11 would also decide the ones after it.
        GraphicsSystemState.HardwareForbidden = 0;
        Direct3D11Forbidden = 0;
        GraphicsSystemState.DevicePresent = 0;
        backend().calls.clear();
        // The array is indexed by kind, so entry 2 steers Direct3D 11 and entry 1 Direct3D 9.
        backend().startSucceeds[2] = c.d3d11Starts;
        backend().startSucceeds[1] = c.d3d9Starts;
        c.settings();
        // The choice reports success even when no back end starts; that outcome shows only as kind
        // 0 with no device present.
        ASSERT_EQ(SelectGraphicsBackend(), 0);
        EXPECT_EQ(GraphicsBackendKind, c.kind);
        EXPECT_EQ(GraphicsSystemState.DevicePresent, c.kind != 0 ? 1 : 0);
        std::vector<int> tried;
        for (const auto& call : backend().Named("Start")) tried.push_back(call.kind);
        EXPECT_EQ(tried, c.startsTried);
        // Before the library has started the query follows the setting, so in the case where both
        // starts fail it still answers 1.
        EXPECT_EQ(IsHardwareDrawing(), GraphicsSystemState.HardwareForbidden ? 0 : 1);
        TerminateGraphicsBackend();
    }
    EXPECT_EQ(SelectGraphicsMode(4), -1);
    EXPECT_EQ(SelectGraphicsMode(-1), -1);
}

TEST_F(GraphicsDispatchTest, SettingsRefuseOnceTheLibraryHasStarted) {
    // These calls must come before the flag is raised, while settings are still accepted; they fix
    // the values that the refused calls below must leave alone.
    SetUseHardwareDrawing(1);
    SetAllowDirect3D11(1);
    SetFlipWaitVSync(1);
    LibrarySystem.initialised = 1;
    EXPECT_EQ(SetUseHardwareDrawing(0), -1);
    EXPECT_EQ(SetAllowDirect3D11(0), -1);
    EXPECT_EQ(SelectDirect3D9(1), -1);
    EXPECT_EQ(SelectGraphicsMode(0), -1);
    EXPECT_EQ(SetUseHardwareDrawingMode(0), -1);
    EXPECT_EQ(SetFlipWaitVSync(0), -1);
    EXPECT_EQ(SetScreen320x240Emulation(1), -1);
    EXPECT_EQ(GraphicsSystemState.HardwareForbidden, 0);
    EXPECT_EQ(Direct3D11Forbidden, 0);
    EXPECT_EQ(GetFlipWaitVSync(), 1);
    EXPECT_EQ(GraphicsSystemState.ScreenModeSettings.Emulate320x240, 0);
    // After the start the query reports the device, not the setting.
    GraphicsSystemState.DevicePresent = 0;
    // Hardware drawing is still allowed by the setting at this point, so an answer of 0 can only
    // come from the missing device.
    EXPECT_EQ(IsHardwareDrawing(), 0);
}

TEST_F(GraphicsDispatchTest, WorkBuffersGrowAndAFailedGrowthLeavesAnEmptySlot) {
    GraphicsSystemStateData& g = GraphicsSystemState;
    EXPECT_EQ(EnsureGraphicsWorkBuffer(3, 16), -1);
    EXPECT_EQ(EnsureGraphicsWorkBuffer(-1, 16), -1);
    ASSERT_EQ(EnsureGraphicsWorkBuffer(0, 100), 0);
    ASSERT_NE(g.WorkBuffers[0], nullptr);
    // The pattern fills the whole first request, so byte 99, its last, later shows whether growing
    // the buffer carried all 100 bytes over.
    std::memset(g.WorkBuffers[0], 0x5A, 100);
    // Kept only to show that a smaller request leaves the block in place; the growth to 40000 may
    // move it, so it must not be used after that.
    void* first = g.WorkBuffers[0];
    EXPECT_EQ(EnsureGraphicsWorkBuffer(0, 50), 0);
    EXPECT_EQ(g.WorkBuffers[0], first);  // big enough already
    ASSERT_EQ(EnsureGraphicsWorkBuffer(0, 40000), 0);
    EXPECT_EQ(static_cast<unsigned char*>(g.WorkBuffers[0])[99], 0x5A);  // content kept
    EXPECT_EQ(g.WorkBufferSizes[0], 40000u);
    // A growth that cannot be had: the slot holds nothing and claims nothing.
    EXPECT_EQ(EnsureGraphicsWorkBuffer(0, std::numeric_limits<std::size_t>::max() / 2), -1);
    EXPECT_EQ(g.WorkBuffers[0], nullptr);
    // The size has to drop along with the pointer: if it stayed at 40000, the request for 10 bytes
    // below would count as already met and leave the caller with a null buffer.
    EXPECT_EQ(g.WorkBufferSizes[0], 0u);
    // So the next small request allocates again instead of handing out the empty slot.
    ASSERT_EQ(EnsureGraphicsWorkBuffer(0, 10), 0);
    EXPECT_NE(g.WorkBuffers[0], nullptr);
    // The slots are global, so the test frees its block and clears both pointer and size; a stale
    // pointer would let a later request reuse freed memory.
    FreeTrackedMemory(g.WorkBuffers[0]);
    g.WorkBuffers[0] = nullptr;
    g.WorkBufferSizes[0] = 0;
}

TEST_F(GraphicsDispatchTest, ShaderModelAndExactPixelCentresFollowTheDevice) {
    GraphicsBackendKind = 0;
    EXPECT_EQ(Backend_GetShaderModelVersion(), 0);
    backend().shaderModel = 200;
    GraphicsBackendKind = 1;
    EXPECT_EQ(Backend_GetShaderModelVersion(), 200);
    // The choice replaces the kind 1 set by hand above: Direct3D 11 is tried first and starts, and
    // its pixel centres are the exact ones expected next.
    backend().startSucceeds[2] = true;
    ASSERT_EQ(SelectGraphicsBackend(), 0);
    EXPECT_EQ(HasExactPixelCenters(), 1);
    TerminateGraphicsBackend();
}

}  // namespace
