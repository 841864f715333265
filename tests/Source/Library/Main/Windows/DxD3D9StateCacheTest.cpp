// The Direct3D 9 device state cache over a device that records every call: a state reaches the
// device only when it differs (or while everything is re-sent), the pending batch is drawn before
// a change, a fresh device gets every cached state, and lights, material, fog and matrices land in
// the shader registers the built-in shaders read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

using namespace ZiDaz;

namespace {

// The log that both the recording device and the flush stub append to, so one sequence shows a
// batch flush and the device calls around it in the order they happened. It points at the running
// test's log_ member between SetUp and TearDown and is null otherwise, which makes Record do
// nothing.
std::vector<std::string>* gLog = nullptr;

// Formats a call as its name and up to three numbers, so Call("SS", 2, D3DSAMP_ADDRESSU, 3) gives
// "SS 2 1 3". Tests build their expected entries with the same function, so both sides are
// compared as equal strings.
std::string Call(const char* name, long long a, long long b = -1, long long c = -1) {
    std::string s = name;
    // -1 marks an absent argument and is left out. A DWORD of 0xFFFFFFFF does not collide with it,
    // because widening an unsigned value to long long gives 4294967295.
    for (long long v : {a, b, c})
        if (v != -1) s += " " + std::to_string(v);
    return s;
}

void Record(const std::string& s) {
    if (gLog) gLog->push_back(s);
}

// Records the state calls and keeps the shader registers as the device would.
class RecordingDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    // Like the other overrides here, it logs the raw numbers the cache passed and reports success.
    // Float states therefore show up as the bit pattern of the float, not as its value.
    HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override {
        Record(Call("RS", s, v));
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD i, D3DSAMPLERSTATETYPE s, DWORD v) override {
        Record(Call("SS", i, s, v));
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD i, D3DTEXTURESTAGESTATETYPE s, DWORD v) override {
        Record(Call("TSS", i, s, v));
        return D3D_OK;
    }
    // The texture pointer is left out of the log, so a test can see that a stage was set but not
    // to which texture.
    HRESULT SetTexture(DWORD i, IDirect3DBaseTexture9*) override {
        Record(Call("Texture", i));
        return D3D_OK;
    }
    HRESULT SetRenderTarget(DWORD i, IDirect3DSurface9*) override {
        Record(Call("RenderTarget", i));
        return D3D_OK;
    }
    // Logs X and Width but not Y, Height or the depth range; a test that cares about those has to
    // read the cached viewport. The call is logged before viewportResult is returned, so a refused
    // viewport appears in the log too.
    HRESULT SetViewport(const D3DVIEWPORT9* v) override {
        Record(Call("Viewport", v->X, v->Width));
        return viewportResult;
    }
    HRESULT SetScissorRect(const RECT* r) override {
        Record(Call("Scissor", r->left, r->right));
        return D3D_OK;
    }
    HRESULT SetMaterial(const D3DMATERIAL9*) override {
        Record("Material");
        return D3D_OK;
    }
    HRESULT SetLight(DWORD i, const D3DLIGHT9*) override {
        Record(Call("Light", i));
        return D3D_OK;
    }
    HRESULT LightEnable(DWORD i, BOOL on) override {
        Record(Call("LightEnable", i, on));
        return D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX*) override {
        Record(Call("Transform", s));
        return D3D_OK;
    }
    // Logs 1 for a shader and 0 for null. The pointer is compared with null and not followed,
    // which lets the tests pass made-up addresses.
    HRESULT SetVertexShader(IDirect3DVertexShader9* s) override {
        Record(Call("VertexShader", s != nullptr));
        return D3D_OK;
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9* s) override {
        Record(Call("PixelShader", s != nullptr));
        return D3D_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9*) override {
        Record("Indices");
        return D3D_OK;
    }
    // Of the four arguments the stride alone is logged: a stream set with stride 28 reads "Stream
    // 28".
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT stride) override {
        Record(Call("Stream", stride));
        return D3D_OK;
    }
    HRESULT SetVertexShaderConstantF(UINT first, const float* v, UINT n) override {
        // A float register is four floats, 16 bytes, so n registers fill n consecutive rows
        // starting at row first. There is no bounds check: first + n must not exceed the 256 rows,
        // or the 224 of pixelF in the pixel version.
        std::memcpy(vertexF[first], v, n * 16);
        Record(Call("VF", first, n));
        return D3D_OK;
    }
    // Integer registers are logged but their values are not kept, and the same goes for the pixel
    // shader's integer and boolean registers. Tests can check register contents in vertexF,
    // vertexB and pixelF.
    HRESULT SetVertexShaderConstantI(UINT first, const int*, UINT n) override {
        Record(Call("VI", first, n));
        return D3D_OK;
    }
    HRESULT SetVertexShaderConstantB(UINT first, const BOOL* v, UINT n) override {
        std::memcpy(vertexB + first, v, n * sizeof(BOOL));
        Record(Call("VB", first, n));
        return D3D_OK;
    }
    HRESULT SetPixelShaderConstantF(UINT first, const float* v, UINT n) override {
        std::memcpy(pixelF[first], v, n * 16);
        Record(Call("PF", first, n));
        return D3D_OK;
    }
    HRESULT SetPixelShaderConstantI(UINT first, const int*, UINT n) override {
        Record(Call("PI", first, n));
        return D3D_OK;
    }
    HRESULT SetPixelShaderConstantB(UINT first, const BOOL*, UINT n) override {
        Record(Call("PB", first, n));
        return D3D_OK;
    }
    float vertexF[256][4] = {};
    float pixelF[224][4] = {};
    BOOL vertexB[16] = {};
    // What SetViewport answers. A test sets it to an error code to play a device that refuses the
    // viewport.
    HRESULT viewportResult = D3D_OK;
};

// A surface with a known size, for render target 0, where the cache asks the surface for its
// dimensions. A made-up pointer such as kTarget would not do there.
class SizedSurface : public ZiDaz::testing::FakeSurface9 {
  public:
    HRESULT GetDesc(D3DSURFACE_DESC* d) override {
        *d = {};
        d->Width = 320;
        d->Height = 200;
        return D3D_OK;
    }
};

// Stands in for the back end's batch flush. It draws nothing and leaves "Flush" in the shared log,
// so its position relative to the device calls can be checked.
int RecordFlush(int) {
    Record("Flush");
    return 0;
}

// Puts the global back end state into a known condition for each test and restores what it saved
// afterwards. The cache, the api record and the back end table are globals shared with other tests
// in the process, so a test that changes more of them has to extend both SetUp and TearDown.
class D3D9StateCacheTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The saved copies must be taken before the assignments below overwrite the globals, since
        // TearDown writes them back.
        keptBackEnd_ = D3D9BackEnd;
        keptKind_ = GraphicsBackendKind;
        keptTable_ = GetGraphicsBackendTable(1);
        keptShaders_ = GraphicsSystemState.ShadersUsable;
        keptMatrices_ = GraphicsSystemState.Matrices;
        // Each test starts from an empty cache and a reset constant set. Without this, a value
        // left by an earlier test would make a setter find its state already held and send
        // nothing.
        D3D9StateCache = {};
        G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
        D3D9BackEnd.textureStageCount = 8;
        // The upper limit for anisotropy in these tests: a request for 40 is expected to reach the
        // device as 16.
        D3D9BackEnd.deviceCaps.MaxAnisotropy = 16;
        // Shaders are off by default. Tests that look at shader registers switch this to 1 first.
        GraphicsSystemState.ShadersUsable = 0;
        table_.FlushVertexBatch = &RecordFlush;
        // The flush stub goes into table slot 1 and the back end kind is set to 1, so that the
        // setters' flush ends up in RecordFlush.
        SetGraphicsBackendTable(1, &table_);
        GraphicsBackendKind = 1;
        D3D9Api.device = &device_;
        gLog = &log_;
    }
    void TearDown() override {
        // The log and device pointers are cleared first because they point at members of this
        // fixture, which are destroyed after TearDown.
        gLog = nullptr;
        D3D9Api.device = nullptr;
        D3D9StateCache = {};
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(1, keptTable_);
        D3D9BackEnd = keptBackEnd_;
        GraphicsSystemState.ShadersUsable = keptShaders_;
        GraphicsSystemState.Matrices = keptMatrices_;
        LogCaptureTest::TearDown();
    }
    // The calls other than the batch flush.
    std::vector<std::string> DeviceCalls() const {
        std::vector<std::string> out;
        for (const std::string& s : log_)
            if (s != "Flush") out.push_back(s);
        return out;
    }

    RecordingDevice device_;
    std::vector<std::string> log_;
    GraphicsBackendTable table_{};
    D3D9BackEndRecord keptBackEnd_{};
    int keptKind_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
    int keptShaders_ = 0;
    MatrixChainState keptMatrices_{};
};

// One setter call with the device calls it should cause when started from a cleared cache. The
// test calls set several times, so it must ask for the same value each time.
struct SetterCase {
    const char* what;
    std::function<int()> set;
    std::vector<std::string> sent;  // what one real change sends
};

// Made-up, distinct, non-null addresses. The cache can compare them and the recording device
// ignores them or tests them for null, so they must not reach code that dereferences them.
IDirect3DVertexShader9* const kVertexShader = reinterpret_cast<IDirect3DVertexShader9*>(0x10);
IDirect3DPixelShader9* const kPixelShader = reinterpret_cast<IDirect3DPixelShader9*>(0x20);
IDirect3DIndexBuffer9* const kIndices = reinterpret_cast<IDirect3DIndexBuffer9*>(0x30);
IDirect3DVertexBuffer9* const kVertices = reinterpret_cast<IDirect3DVertexBuffer9*>(0x40);
IDirect3DSurface9* const kTarget = reinterpret_cast<IDirect3DSurface9*>(0x50);

// The table of setters with the exact calls expected from one change. Some arguments are
// translated on the way: cull modes 1 and 7 both send 3, z enable 2 sends 0, and specular source 1
// sends 2. A depth bias of -5 arrives as the DWORD 0xFFFFFFFB. Floats travel as bits, 0.5f being
// 0x3F000000. The viewport takes edges, so left 5 and right 105 give a width of 100.
const std::vector<SetterCase>& Setters() {
    // Static so that the lambdas below can take its address without a capture, and so that it
    // lives as long as the static table holding them.
    static const RECT scissor{10, 20, 110, 220};
    static const std::vector<SetterCase> cases = {
        {"cull 1", [] { return G_D3D9_ChangeCullMode(1); }, {Call("RS", D3DRS_CULLMODE, 3)}},
        {"cull 7", [] { return G_D3D9_ChangeCullMode(7); }, {Call("RS", D3DRS_CULLMODE, 3)}},
        {"cull 2", [] { return G_D3D9_ChangeCullMode(2); }, {Call("RS", D3DRS_CULLMODE, 2)}},
        {"z enable 2", [] { return G_D3D9_ChangeZEnable(2); }, {Call("RS", D3DRS_ZENABLE, 0)}},
        {"z enable 1", [] { return G_D3D9_ChangeZEnable(1); }, {Call("RS", D3DRS_ZENABLE, 1)}},
        {"z write",
         [] { return G_D3D9_ChangeZWriteEnable(1); },
         {Call("RS", D3DRS_ZWRITEENABLE, 1)}},
        {"z func", [] { return G_D3D9_ChangeZFunc(4); }, {Call("RS", D3DRS_ZFUNC, 4)}},
        {"depth bias",
         [] { return G_D3D9_ChangeDepthBias(-5); },
         {Call("RS", D3DRS_DEPTHBIAS, 0xFFFFFFFBu)}},
        {"fill", [] { return G_D3D9_ChangeFillMode(2); }, {Call("RS", D3DRS_FILLMODE, 2)}},
        {"shade", [] { return G_D3D9_ChangeShadeMode(2); }, {Call("RS", D3DRS_SHADEMODE, 2)}},
        {"specular",
         [] { return G_D3D9_ChangeSpecularEnable(1); },
         {Call("RS", D3DRS_SPECULARENABLE, 1)}},
        {"lighting", [] { return G_D3D9_ChangeLighting(1); }, {Call("RS", D3DRS_LIGHTING, 1)}},
        {"diffuse source",
         [] { return G_D3D9_ChangeDiffuseMaterialSource(1); },
         {Call("RS", D3DRS_DIFFUSEMATERIALSOURCE, 1)}},
        {"specular source",
         [] { return G_D3D9_ChangeSpecularMaterialSource(1); },
         {Call("RS", D3DRS_SPECULARMATERIALSOURCE, 2)}},
        {"fog enable", [] { return G_D3D9_ChangeFogEnable(1); }, {Call("RS", D3DRS_FOGENABLE, 1)}},
        {"fog mode", [] { return G_D3D9_ChangeFogMode(3); }, {Call("RS", D3DRS_FOGVERTEXMODE, 3)}},
        {"fog colour",
         [] { return G_D3D9_ChangeFogColor(0x123456); },
         {Call("RS", D3DRS_FOGCOLOR, 0x123456)}},
        {"fog density",
         [] { return G_D3D9_ChangeFogDensity(0.5f); },
         {Call("RS", D3DRS_FOGDENSITY, 0x3F000000)}},
        {"fog range",
         [] { return G_D3D9_ChangeFogRange(1.0f, 2.0f); },
         {Call("RS", D3DRS_FOGSTART, 0x3F800000), Call("RS", D3DRS_FOGEND, 0x40000000)}},
        {"address u of 2",
         [] { return G_D3D9_ChangeTextureAddressU(3, 2); },
         {Call("SS", 2, D3DSAMP_ADDRESSU, 3)}},
        {"address of 5",
         [] { return G_D3D9_ChangeTextureAddress(2, 5); },
         {Call("SS", 5, D3DSAMP_ADDRESSU, 2), Call("SS", 5, D3DSAMP_ADDRESSV, 2),
          Call("SS", 5, D3DSAMP_ADDRESSW, 2)}},
        {"anisotropy of 3",
         [] { return G_D3D9_ChangeMaxAnisotropy(4, 3); },
         {Call("SS", 3, D3DSAMP_MAXANISOTROPY, 4)}},
        {"scissor", [] { return G_D3D9_ChangeScissorRect(&scissor); }, {Call("Scissor", 10, 110)}},
        {"viewport",
         [] { return G_D3D9_ChangeViewportRect(5, 0, 105, 50); },
         {Call("Viewport", 5, 100)}},
        {"render target 1",
         [] { return G_D3D9_ChangeRenderTarget(kTarget, 1); },
         {Call("RenderTarget", 1)}},
        {"vertex shader",
         [] { return G_D3D9_ChangeVertexShader(kVertexShader, 0); },
         {Call("VertexShader", 1)}},
        {"pixel shader",
         [] { return G_D3D9_ChangePixelShader(kPixelShader, 0); },
         {Call("PixelShader", 1)}},
        {"indices", [] { return G_D3D9_ChangeIndexBuffer(kIndices); }, {"Indices"}},
        {"stream", [] { return G_D3D9_ChangeVertexBuffer(kVertices, 28); }, {Call("Stream", 28)}},
    };
    return cases;
}

TEST_F(D3D9StateCacheTest, AStateTheDeviceHoldsIsNotSentAgainUnlessEverythingIsResent) {
    for (const SetterCase& c : Setters()) {
        SCOPED_TRACE(c.what);
        // A cleared cache per case makes the first call a real change. It also lowers the
        // refreshAll flag that the previous case raised.
        D3D9StateCache = {};
        log_.clear();
        EXPECT_EQ(c.set(), 0);
        // The second identical call must also answer 0. The comparison that follows expects the
        // calls of a single change, so anything sent twice fails.
        EXPECT_EQ(c.set(), 0);
        EXPECT_EQ(DeviceCalls(), c.sent);
        // While the refresh-all flag is raised the same value goes to the device again.
        log_.clear();
        D3D9StateCache.refreshAll = 1;
        c.set();
        EXPECT_EQ(DeviceCalls(), c.sent);
    }
}

// Checks order as well as number: the flush has to come before the device call, because batched
// vertices were queued under the old state and would otherwise be drawn with the new one.
TEST_F(D3D9StateCacheTest, AChangeDrawsThePendingBatchFirstAndNoChangeDrawsNothing) {
    struct Case {
        const char* what;
        std::function<int()> set;
        bool flushes;
    };
    const Case cases[] = {
        {"cull", [] { return G_D3D9_ChangeCullMode(1); }, true},
        {"z func", [] { return G_D3D9_ChangeZFunc(4); }, true},
        {"fog colour", [] { return G_D3D9_ChangeFogColor(0x10); }, true},
        {"address", [] { return G_D3D9_ChangeTextureAddressU(3, -1); }, true},
        {"draw mode", [] { return G_D3D9_ChangeDrawMode(1); }, true},
        {"viewport", [] { return G_D3D9_ChangeViewportRect(0, 0, 64, 64); }, true},
        // The lighting switch, shaders and buffers are set by draws that flushed already.
        {"lighting", [] { return G_D3D9_ChangeLighting(1); }, false},
        {"vertex shader", [] { return G_D3D9_ChangeVertexShader(kVertexShader, 0); }, false},
        {"stream", [] { return G_D3D9_ChangeVertexBuffer(kVertices, 28); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        D3D9StateCache = {};
        log_.clear();
        c.set();
        // Guards the front() call below, which is undefined on an empty vector.
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.front() == "Flush", c.flushes);
        // One flush per change is required however many device calls the setter makes.
        EXPECT_EQ(std::count(log_.begin(), log_.end(), "Flush"), c.flushes ? 1 : 0);
        // The changed mark is expected for each case, including those that do not flush.
        EXPECT_EQ(D3D9StateCache.stateChanged, 1);
        // The same value again: neither a flush nor a call.
        log_.clear();
        c.set();
        EXPECT_TRUE(log_.empty());
    }
}

TEST_F(D3D9StateCacheTest, WithoutADeviceEachSetterAnswersAsDocumentedAndKeepsNothing) {
    D3D9Api.device = nullptr;
    const RECT r{0, 0, 1, 1};
    // The setters run while this array is initialised, in the order written, with the device
    // pointer already null. The return values are not uniform: the first three answer 0 and the
    // others -1.
    const std::pair<int, int> results[] = {
        {G_D3D9_ChangeCullMode(1), 0},
        {G_D3D9_ChangeShadeMode(2), 0},
        {G_D3D9_ChangeAmbient(0xFF), 0},
        {G_D3D9_ChangeDepthBias(1), -1},
        {G_D3D9_ChangeFillMode(2), -1},
        {G_D3D9_ChangeZEnable(1), -1},
        {G_D3D9_ChangeZFunc(3), -1},
        {G_D3D9_ChangeDrawMode(1), -1},
        {G_D3D9_ChangeScissorRect(&r), -1},
        {G_D3D9_ChangeRenderTarget(kTarget, 0), -1},
        {G_D3D9_ChangeViewportRect(0, 0, 1, 1), -1},
        {G_D3D9_ChangeFVF(0x44), -1},
        {G_D3D9_ChangeVertexShader(kVertexShader, 0), -1},
    };
    for (const auto& [got, expected] : results) EXPECT_EQ(got, expected);
    // Cull mode answered 0 above, yet its value must not be cached. Otherwise a device created
    // later would not be sent it, since the cache would claim it was already held.
    EXPECT_EQ(D3D9StateCache.cullMode, 0);
    EXPECT_EQ(D3D9StateCache.vertexShader, nullptr);
    // With no device to record anything, the entry that could appear here is a flush, so this
    // shows that the setters return before flushing.
    EXPECT_TRUE(log_.empty());
}

TEST_F(D3D9StateCacheTest, OutOfRangeArgumentsAreRefusedOrClamped) {
    EXPECT_EQ(G_D3D9_ChangeRenderTarget(kTarget, 8), -1);
    EXPECT_EQ(G_D3D9_ChangeDrawMode(3), -1);
    EXPECT_EQ(G_D3D9_ChangeTextureAddress(1, 16), -1);
    // A sampler index of 16 is ignored with a result of 0, unlike the texture address setter
    // above, which answers -1 for the same index.
    EXPECT_EQ(G_D3D9_ChangeMaxAnisotropy(4, 16), 0);
    EXPECT_TRUE(log_.empty());
    // The anisotropy is clamped to 1 .. the device's maximum (16 here).
    const std::pair<int, DWORD> anisotropy[] = {{0, 1}, {-3, 1}, {8, 8}, {40, 16}};
    for (const auto& [value, sent] : anisotropy) {
        // Needed because 0 and -3 both clamp to 1: with the cache kept from the previous round,
        // the second of them would send nothing.
        D3D9StateCache = {};
        log_.clear();
        G_D3D9_ChangeMaxAnisotropy(value, 0);
        EXPECT_EQ(DeviceCalls(),
                  std::vector<std::string>{Call("SS", 0, D3DSAMP_MAXANISOTROPY, sent)})
            << value;
    }
    // A viewport differing only in its depth range is the same viewport.
    D3DVIEWPORT9 v{0, 0, 64, 64, 0.0f, 1.0f};
    G_D3D9_ChangeViewport(&v);
    log_.clear();
    v.MinZ = 0.5f;
    v.MaxZ = 0.75f;
    G_D3D9_ChangeViewport(&v);
    EXPECT_TRUE(log_.empty());
}

TEST_F(D3D9StateCacheTest, ARefusedViewportIsLoggedAndTheCacheKeepsTheOldOne) {
    G_D3D9_ChangeViewportRect(0, 0, 64, 64);
    // From here on the device refuses each viewport, including the one asked for at the end of the
    // test.
    device_.viewportResult = D3DERR_INVALIDCALL;
    // The failure is passed on as -1, and the width of 32 must not enter the cache. If it did, a
    // later request for 32 would be skipped while the device still used 64.
    EXPECT_EQ(G_D3D9_ChangeViewportRect(0, 0, 32, 32), -1);
    EXPECT_EQ(D3D9StateCache.viewport.Width, 64u);
    // The message says that setting the viewport failed; the number after it is D3DERR_INVALIDCALL
    // in hexadecimal.
    EXPECT_NE(LogBytes().find("ビューポートのセットに失敗しました ErrorCode 8876086c"),
              std::string::npos);
    // The old one still counts as held: asking for it again sends nothing.
    log_.clear();
    // The device is still refusing viewports, so a result of 0 is possible only if the cache
    // answered without calling it.
    EXPECT_EQ(G_D3D9_ChangeViewportRect(0, 0, 64, 64), 0);
    EXPECT_TRUE(log_.empty());
}

// The order matters: in Direct3D 9 setting target 0 resets the device's viewport to the whole
// target, so the cache's viewport has to follow the target. Both are compared as an exact list.
TEST_F(D3D9StateCacheTest, ARenderTargetAtZeroTakesItsSizeAsTheViewport) {
    SizedSurface surface;
    G_D3D9_ChangeRenderTarget(&surface, 0);
    EXPECT_EQ(DeviceCalls(),
              (std::vector<std::string>{Call("RenderTarget", 0), Call("Viewport", 0, 320)}));
    // The height is read from the cache because the recorded viewport entry holds just X and
    // Width.
    EXPECT_EQ(D3D9StateCache.viewport.Height, 200u);
}

// A new device holds none of the old one's objects, even where a new object has an old one's
// address: after the cache forgets them, the same pointers are sent again.
TEST_F(D3D9StateCacheTest, ObjectsOfAnEndedDeviceAreSentAgainToItsSuccessor) {
    const auto setObjects = [] {
        G_D3D9_ChangeRenderTarget(kTarget, 1);
        G_D3D9_ChangeVertexShader(kVertexShader, 0);
        G_D3D9_ChangePixelShader(kPixelShader, 0);
        G_D3D9_ChangeIndexBuffer(kIndices);
        G_D3D9_ChangeVertexBuffer(kVertices, 28);
    };
    setObjects();
    // The first pass over an empty cache is the reference. After the objects are forgotten, the
    // second pass must produce the same list, although each pointer and the stride are unchanged.
    const std::vector<std::string> sent = DeviceCalls();
    G_D3D9_ForgetDeviceObjects();
    log_.clear();
    setObjects();
    EXPECT_EQ(DeviceCalls(), sent);
}

// Every state the setters cached reaches the device again when everything is re-sent, the
// register files included, and refresh-all is lowered afterwards.
TEST_F(D3D9StateCacheTest, ResendingAllStatesSendsEveryCachedState) {
    // Needed for the constant registers expected below, from "VF" to "PB".
    GraphicsSystemState.ShadersUsable = 1;
    G_D3D9_ChangeViewportRect(0, 0, 640, 480);
    G_D3D9_ChangeZEnable(1);
    G_D3D9_ChangeZWriteEnable(1);
    G_D3D9_ChangeZFunc(4);
    G_D3D9_ChangeDepthBias(3);
    G_D3D9_ChangeFillMode(3);
    G_D3D9_ChangeCullMode(2);
    G_D3D9_ChangeShadeMode(2);
    G_D3D9_ChangeSpecularEnable(1);
    G_D3D9_ChangeFogEnable(1);
    G_D3D9_ChangeDrawMode(1);
    G_D3D9_ChangeTextureAddressU(3, 1);
    G_D3D9_ChangeDiffuseMaterialSource(1);
    log_.clear();
    EXPECT_EQ(G_D3D9_ResendAllStates(), 0);
    // Not everything here was set above: the linear filter on sampler 15 and the material come
    // from the resend itself. The register files go out whole, 256 vertex and 224 pixel float
    // registers and 16 of each other kind.
    const std::vector<std::string> expected = {
        Call("RS", D3DRS_FOGENABLE, 1),
        Call("Viewport", 0, 640),
        Call("RS", D3DRS_ZENABLE, 1),
        Call("RS", D3DRS_ZWRITEENABLE, 1),
        Call("RS", D3DRS_ZFUNC, 4),
        Call("RS", D3DRS_DEPTHBIAS, 3),
        Call("RS", D3DRS_FILLMODE, 3),
        Call("RS", D3DRS_CULLMODE, 2),
        Call("RS", D3DRS_SHADEMODE, 2),
        Call("RS", D3DRS_SPECULARENABLE, 1),
        Call("RS", D3DRS_DIFFUSEMATERIALSOURCE, 1),
        Call("SS", 1, D3DSAMP_ADDRESSU, 3),
        Call("SS", 15, D3DSAMP_MINFILTER, D3DTEXF_LINEAR),
        "Material",
        Call("VF", 0, 256),
        Call("VI", 0, 16),
        Call("VB", 0, 16),
        Call("PF", 0, 224),
        Call("PI", 0, 16),
        Call("PB", 0, 16),
    };
    // Checks presence, not order, and extra calls are allowed. The one order that matters is
    // checked separately below.
    for (const std::string& s : expected)
        EXPECT_NE(std::find(log_.begin(), log_.end(), s), log_.end()) << s;
    EXPECT_EQ(D3D9StateCache.refreshAll, 0);
    // The cull mode is re-sent after the base states turned culling off.
    const auto none = std::find(log_.begin(), log_.end(), Call("RS", D3DRS_CULLMODE, 1));
    const auto cw = std::find(log_.begin(), log_.end(), Call("RS", D3DRS_CULLMODE, 2));
    EXPECT_LT(none, cw);
}

// A new device starts every sampler at anisotropy 1: the values chosen sampler by sampler (as a
// model draw chooses them for samplers 0 to 2) reach it again, or the next draw asking for the
// same value would find the cache agreeing and leave the device at 1.
TEST_F(D3D9StateCacheTest, AnisotropyChosenPerSamplerReachesTheNextDevice) {
    struct Case {
        const char* what;
        int all;  // a value for every sampler first, 0 for none
        // Pairs of sampler and value, applied after the value for all samplers. In the second case
        // 8 goes everywhere and sampler 1 is then set to 2, so samplers 0 to 3 must come back as
        // 8, 2, 8, 8.
        std::vector<std::pair<int, int>> perSampler;
        std::vector<std::pair<int, int>> sent;  // sampler, value
    };
    const Case cases[] = {
        {"samplers 0 to 2", 0, {{0, 4}, {1, 4}, {2, 4}}, {{0, 4}, {1, 4}, {2, 4}}},
        {"one sampler after all", 8, {{1, 2}}, {{0, 8}, {1, 2}, {2, 8}, {3, 8}}},
        {"all", 8, {}, {{0, 8}, {1, 8}, {2, 8}, {3, 8}}},
    };
    // Reapplying and resending are two separate entry points, and both have to restore the
    // per-sampler values.
    for (const auto& reapply : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (reapply ? ", reapplied" : ", resent"));
            D3D9StateCache = {};
            // Sampler -1 addresses all samplers at once.
            if (c.all > 0) G_D3D9_ChangeMaxAnisotropy(c.all, -1);
            for (const auto& [sampler, value] : c.perSampler)
                G_D3D9_ChangeMaxAnisotropy(value, sampler);
            // Drops the calls made while setting up, so that a match below can come only from the
            // resend.
            log_.clear();
            EXPECT_EQ(reapply ? G_D3D9_ReapplyAllStates() : G_D3D9_ResendAllStates(), 0);
            for (const auto& [sampler, value] : c.sent) {
                const std::string call = Call("SS", sampler, D3DSAMP_MAXANISOTROPY, value);
                EXPECT_NE(std::find(log_.begin(), log_.end(), call), log_.end()) << call;
            }
        }
    }
}

TEST_F(D3D9StateCacheTest, ReapplyingAllStatesSendsTheAmbientColourAsItWasSet) {
    // The four bytes 0x80, 0x40, 0x20 and 0x11 all differ, so a swapped, dropped or rescaled
    // channel would change the number sent.
    G_D3D9_ChangeAmbient(0x80402011);
    log_.clear();
    EXPECT_EQ(G_D3D9_ReapplyAllStates(), 0);
    EXPECT_NE(std::find(log_.begin(), log_.end(), Call("RS", D3DRS_AMBIENT, 0x80402011)),
              log_.end());
    EXPECT_EQ(D3D9StateCache.refreshAll, 0);
}

// What the built-in shaders read: each setter's values land in their registers.
TEST_F(D3D9StateCacheTest, LightsMaterialFogAndMatricesLandInTheirShaderRegisters) {
    GraphicsSystemState.ShadersUsable = 1;
    // The front end's view moves everything by (1, 2, 3).
    Matrix4F view{};
    // Row vectors are used, so the translation sits in the last row. A light at (1, 1, 1) becomes
    // (2, 3, 4) in view space, while its direction has w 0 and is not moved.
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
    view.m[3][0] = 1.0f;
    view.m[3][1] = 2.0f;
    view.m[3][2] = 3.0f;
    GraphicsSystemState.Matrices.ViewF = view;

    D3DMATRIX world{};
    // Each element has its own value, r * 4 + c, so a transposed matrix can be told from a plain
    // one: the first register gets column 0, which is 0, 4, 8, 12.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) world.m[r][c] = static_cast<float>(r * 4 + c);
    G_D3D9_ChangeWorldMatrix(&world);
    G_D3D9_ChangeFogColor(0x00FF3300);
    // For fog from 10 to 30 the register holds 30 / 20 = 1.5 and -1 / 20 = -0.05, so 1.5 - 0.05 *
    // d is 1 at distance 10 and 0 at 30. The density and the constant e fill the other two
    // components.
    G_D3D9_ChangeFogRange(10.0f, 30.0f);
    G_D3D9_ChangeFogDensity(0.25f);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    material.Specular = {0.5f, 0.6f, 0.7f, 0.8f};
    material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    material.Emissive = {0.25f, 0.0f, 0.0f, 0.0f};
    material.Power = 8.0f;
    G_D3D9_ChangeMaterial(&material);
    // The global ambient register is material ambient times this colour plus emissive: red 0.5 * 0
    // + 0.25 = 0.25, green 0, blue 0.5 * 1 = 0.5, alpha 1.
    G_D3D9_ChangeAmbient(0xFF0000FF);  // alpha 1, red 0, green 0, blue 1
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_SPOT;
    light.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
    // Reaches the registers multiplied by the material's ambient: 0.2, 0.4 and 0.6 times 0.5 give
    // 0.1, 0.2 and 0.3.
    light.Ambient = {0.2f, 0.4f, 0.6f, 1.0f};
    light.Position = {1.0f, 1.0f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    // The range is stored squared, so the register holds 9.
    light.Range = 3.0f;
    light.Theta = 1.0f;
    // Theta and Phi are full angles, hence the cosine of 0.5 in the cone register. With both equal
    // the difference of the cosines is zero and has no finite reciprocal, so 100000 is expected
    // instead.
    light.Phi = 1.0f;  // equal cones: the spread is capped
    G_D3D9_ChangeLightState(1, &light);
    G_D3D9_ChangeLightEnable(1, 1);
    G_D3D9_ChangeFogMode(D3DFOG_LINEAR);

    struct Reg {
        const char* what;
        // Points straight into the recording device's register arrays, so the comparison reads
        // what the device holds when the loop runs.
        const float* got;
        float expected[4];
    };
    const Reg regs[] = {
        {"world row 0 of transposed", device_.vertexF[94], {0, 4, 8, 12}},
        {"world row 3 of transposed", device_.vertexF[97], {3, 7, 11, 15}},
        {"fog colour", device_.pixelF[8], {1.0f, 0.2f, 0.0f, 1.0f}},
        {"fog range", device_.vertexF[10], {1.5f, -0.05f, 0.25f, 2.7182817f}},
        {"material diffuse", device_.vertexF[11], {0.1f, 0.2f, 0.3f, 0.4f}},
        {"material specular", device_.pixelF[3], {0.5f, 0.6f, 0.7f, 0.8f}},
        {"power", device_.vertexF[13], {8.0f, 0, 0, 0}},
        {"global ambient", device_.vertexF[1], {0.25f, 0.0f, 0.5f, 1.0f}},
        {"global ambient (pixel)", device_.pixelF[1], {0.25f, 0.0f, 0.5f, 1.0f}},
        {"light 1 position", device_.vertexF[21], {2.0f, 3.0f, 4.0f, 1.0f}},
        {"light 1 direction", device_.vertexF[22], {0.0f, 0.0f, 1.0f, 0.0f}},
        {"light 1 diffuse", device_.vertexF[23], {1.0f, 0.5f, 0.25f, 1.0f}},
        {"light 1 ambient x material", device_.vertexF[25], {0.1f, 0.2f, 0.3f, 1.0f}},
        {"light 1 range", device_.vertexF[26], {9.0f, 0, 0, 0}},
        {"light 1 cone", device_.vertexF[27], {0, std::cos(0.5f), 100000.0f, 0}},
        {"light 1 diffuse (pixel)", device_.pixelF[12], {1.0f, 0.5f, 0.25f, 1.0f}},
        {"light 1 ambient (pixel)", device_.pixelF[14], {0.1f, 0.2f, 0.3f, 1.0f}},
        {"light 1 block (pixel)", device_.pixelF[39], {2.0f, 3.0f, 4.0f, 1.0f}},
        {"light 1 ambient block (pixel)", device_.pixelF[43], {0.1f, 0.2f, 0.3f, 1.0f}},
    };
    for (const Reg& r : regs)
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.got[i], r.expected[i], 1e-5f) << r.what << i;
    // Linear fog (and some fog); light 1 enabled, point or spot, spot.
    const BOOL bools[10] = {1, 0, 0, 1, 0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(device_.vertexB[i], bools[i]) << "b" << i;
    // Moving the view moves the light's position with it.
    view.m[3][0] = 0.0f;
    // The view is changed in both places, the front end's state and the matrix given to the
    // setter. The light itself is not set again: ChangeViewMatrix has to recompute its position,
    // whose x becomes 1 + 0 = 1.
    GraphicsSystemState.Matrices.ViewF = view;
    D3DMATRIX d3dView;
    std::memcpy(&d3dView, &view, sizeof(d3dView));
    G_D3D9_ChangeViewMatrix(&d3dView);
    EXPECT_FLOAT_EQ(device_.vertexF[21][0], 1.0f);
    EXPECT_FLOAT_EQ(device_.vertexF[9][0], 0.0f);  // view's last column, transposed: (0,0,0,1)
    EXPECT_FLOAT_EQ(device_.vertexF[9][3], 1.0f);
    // Fog that starts where it ends stays finite in the shader's registers.
    G_D3D9_ChangeFogRange(20.0f, 20.0f);
    // An unguarded 1 / (end - start) would divide by zero here. Besides being finite, the values
    // must keep the signs of ordinary fog, positive first and negative second, so that fog still
    // grows with distance.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(device_.vertexF[10][i])) << i;
    EXPECT_GT(device_.vertexF[10][0], 0.0f);
    EXPECT_LT(device_.vertexF[10][1], 0.0f);
}

// ---- The constant set ----

TEST(D3D9ShaderConstantRanges, AddedRangesMergeAndRemovedOnesSplit) {
    struct Step {
        int add, first, count;
        std::vector<std::pair<int, int>> after;
    };
    const Step steps[] = {
        {1, 4, 2, {{4, 6}}},
        {1, 10, 2, {{4, 6}, {10, 12}}},
        {1, 6, 4, {{4, 12}}},  // touching both: one range
        {1, 0, 0, {{4, 12}}},
        {0, 7, 2, {{4, 7}, {9, 12}}},
        {0, 0, 5, {{5, 7}, {9, 12}}},
        {1, 1, 2, {{1, 3}, {5, 7}, {9, 12}}},
        {0, 0, 20, {}},
    };
    D3D9ConstantAreaBlock block{};
    for (const Step& s : steps) {
        G_D3D9_UpdateConstantUsedRanges(block, s.add, s.first, s.count);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < block.rangeCount; ++i)
            got.emplace_back(block.ranges[i].first, block.ranges[i].end);
        EXPECT_EQ(got, s.after) << s.add << " " << s.first << " " << s.count;
    }
}

// Areas are layers over the same registers, enabled by a bit mask: 1 is area 0 alone, 3 is areas 0
// and 1. The highest enabled area that holds a register decides what the device gets.
TEST_F(D3D9StateCacheTest, AHigherAreaShadowsTheBackEndsConstantsOnlyWhileItIsEnabled) {
    GraphicsSystemState.ShadersUsable = 1;
    D3D9ShaderConstantSet& set = D3D9ShaderConstants;
    const float mine[4] = {1, 2, 3, 4}, theirs[4] = {5, 6, 7, 8};
    G_D3D9_WriteShaderConstants(set, kD3D9PixelFloat, 0, 20, mine, 1, 1);
    G_D3D9_EnableShaderConstantAreas(set, 3);
    G_D3D9_WriteShaderConstants(set, kD3D9PixelFloat, 1, 20, theirs, 1, 1);
    EXPECT_EQ(device_.pixelF[20][0], 5.0f);
    // Area 0 writes again while area 1 is on: the device keeps area 1's value.
    const float again[4] = {9, 9, 9, 9};
    G_D3D9_WriteShaderConstants(set, kD3D9PixelFloat, 0, 20, again, 1, 1);
    EXPECT_EQ(device_.pixelF[20][0], 5.0f);
    G_D3D9_EnableShaderConstantAreas(set, 1);
    // The value is 9, not the 1 written first: a write to a shadowed area is kept there although
    // the device does not see it at the time.
    EXPECT_EQ(device_.pixelF[20][0], 9.0f);
}

// A register cleared in a higher area goes back to the lower area that holds it, which is sent
// again; an area that is off keeps what is written to it until it is switched on, and gives the
// register back when it is switched off again.
TEST_F(D3D9StateCacheTest, ClearedAndDisabledAreasGiveTheirRegistersBack) {
    GraphicsSystemState.ShadersUsable = 1;
    D3D9ShaderConstantSet& set = D3D9ShaderConstants;
    const float base[4] = {1, 1, 1, 1}, over[4] = {2, 2, 2, 2}, later[4] = {3, 3, 3, 3};
    G_D3D9_WriteShaderConstants(set, kD3D9VertexFloat, 0, 10, base, 1, 1);
    G_D3D9_EnableShaderConstantAreas(set, 3);
    G_D3D9_WriteShaderConstants(set, kD3D9VertexFloat, 1, 10, over, 1, 1);
    EXPECT_EQ(device_.vertexF[10][0], 2.0f);
    G_D3D9_ClearShaderConstants(set, kD3D9VertexFloat, 1, 10, 1);
    EXPECT_EQ(device_.vertexF[10][0], 1.0f);
    // The owner table must name area 0 again, since it records which area currently supplies the
    // register.
    EXPECT_EQ(set.owner[kD3D9VertexFloat][10], 0);

    // Area 2 is not in mask 3, so this value is stored without reaching the device until mask 7
    // switches the area on.
    G_D3D9_WriteShaderConstants(set, kD3D9VertexFloat, 2, 10, later, 1, 1);
    EXPECT_EQ(device_.vertexF[10][0], 1.0f);
    G_D3D9_EnableShaderConstantAreas(set, 7);
    EXPECT_EQ(device_.vertexF[10][0], 3.0f);
    G_D3D9_EnableShaderConstantAreas(set, 3);
    // Switching area 2 off falls through to area 0's value of 1. Area 1 is enabled but was cleared
    // at this register, so its old 2 must not come back.
    EXPECT_EQ(device_.vertexF[10][0], 1.0f);
}

}  // namespace
