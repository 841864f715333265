// The Direct3D 11 back end's built-in shaders on a real device (Windows, or Wine drawing with
// Mesa): every base shader and input layout is made from the packs our own assembler wrote, a
// quad drawn through the 2D vertex shader and the simple-transfer shaders lands where the
// draw-area matrix puts it with the texels it should carry, and programs the system's HLSL
// compiler makes of the same shaders draw the same pixels. Point sampling at texel centres and
// no blending: every comparison is exact.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

// Fills the table's Start slot. The D3D11 library comes first, and a failure there returns at once
// because nothing else has been acquired. A later failure releases the device before the two
// libraries that hold its code. DevicePresent is cleared on entry and becomes 1 only when every
// step has worked.
int StartDevice() {
    GraphicsSystemState.DevicePresent = 0;
    if (G_D3D11_LoadLibrary() != 0) return -1;
    if (G_DXGI_LoadLibrary(1) != 0 || G_D3D11_SetupDevice() != 0) {
        G_D3D11_ReleaseDevice();
        G_D3D11_FreeLibrary();
        G_DXGI_FreeLibrary(1);
        return -1;
    }
    GraphicsSystemState.DevicePresent = 1;
    return 0;
}

// Fills the table's TerminateBackEnd slot. Shaders, layouts and output windows go before the
// device that made them, and both libraries go last because releasing those objects still runs
// code inside them. Clearing the two flags last means a later start can't see the state of this
// one.
int EndDevice() {
    G_D3D11_ReleaseShaderObjects();
    G_D3D11_ReleaseBaseInputLayouts();
    // As the back end's end does: the library frees its memory blocks when it ends.
    G_D3D11_ReleaseBaseShaderPacks();
    G_D3D11_ReleaseOnDemandShaderPacks();
    G_D3D11_ReleaseAllOutputWindows();
    G_D3D11_ReleaseDevice();
    G_DXGI_ReleaseFactory();
    G_D3D11_FreeLibrary();
    G_DXGI_FreeLibrary(1);
    GraphicsSystemState.ShadersUsable = 0;
    GraphicsSystemState.DevicePresent = 0;
    return 0;
}

GraphicsBackendTable MakeTable() {
    // Value-initialised, so each slot not assigned below is null.
    GraphicsBackendTable t{};
    t.IsDeviceReady = &G_D3D11_DeviceExists;
    t.DeviceExists = &G_D3D11_DeviceExists;
    t.Start = &StartDevice;
    t.TerminateBackEnd = &EndDevice;
    return t;
}

// SetUp registers this table by address, so it needs static storage to outlive each fixture.
const GraphicsBackendTable kTable = MakeTable();

// Shader code compiled now by the system's compiler (Wine ships d3dcompiler_47); empty when it
// cannot.
std::vector<std::uint8_t> Compile(const char* source, const char* profile) {
    using CompileFunction =
        HRESULT(__stdcall*)(const void*, SIZE_T, const char*, const void*, void*, const char*,
                            const char*, UINT, UINT, IUnknown**, IUnknown**);
    // Loaded at run time, so a system without the DLL gives an empty result and not a program that
    // fails to start.
    HMODULE module = LoadLibraryA("d3dcompiler_47.dll");
    if (module == nullptr) return {};
    auto compile = reinterpret_cast<CompileFunction>(GetProcAddress(module, "D3DCompile"));
    IUnknown* code = nullptr;
    IUnknown* errors = nullptr;
    std::vector<std::uint8_t> out;
    if (compile != nullptr &&
        compile(source, std::strlen(source), "test", nullptr, nullptr, "main", profile, 0, 0, &code,
                &errors) == S_OK &&
        code != nullptr) {
        // ID3DBlob: GetBufferPointer and GetBufferSize follow the three IUnknown methods.
        using Pointer = void*(__stdcall*)(IUnknown*);
        using Size = SIZE_T(__stdcall*)(IUnknown*);
        // A COM object begins with a pointer to its method table. Slots 0 to 2 are QueryInterface,
        // AddRef and Release, which makes slot 3 the buffer's address and slot 4 its size.
        void** methods = *reinterpret_cast<void***>(code);
        const auto* p =
            static_cast<const std::uint8_t*>(reinterpret_cast<Pointer>(methods[3])(code));
        // The bytes are copied out here because the blob that owns them is released just below.
        out.assign(p, p + reinterpret_cast<Size>(methods[4])(code));
    }
    if (code != nullptr) code->Release();
    // The compiler can hand back a message blob on success too, for warnings, so it is released
    // whatever the result was.
    if (errors != nullptr) errors->Release();
    return out;
}

// A multiple of the source's size and a power of two: 2 / 8 = 0.25 is exact in a float, so the
// corners land exactly on pixel edges.
constexpr int kTarget = 8;  // the render target: 8 x 8 pixels
constexpr int kSource = 4;  // the source texture: 4 x 4 texels
// In the target's byte order, R lowest, this is R 0x30, G 0x20, B 0x10, A 0xFF. Draw spells the
// same colour in floats, so the two must change together.
constexpr std::uint32_t kClear = 0xFF102030;

// A texel that differs from every other (RGBA bytes, R lowest).
std::uint32_t Texel(int x, int y) {
    // Red and green follow x, blue follows y, so a shifted, mirrored or swapped copy shows up.
    // Texel(1, 2) has R 70, G 170, B 140 and is 0xFF8CAA46. The channels stay within a byte for
    // coordinates 0 to 3; an x of 5 would give red 310 and spill into green.
    return 0xFF000000u | static_cast<std::uint32_t>(40 + 50 * y) << 16 |
           static_cast<std::uint32_t>(200 - 30 * x) << 8 | static_cast<std::uint32_t>(10 + 60 * x);
}

// Runs the library on the table above and owns the small scene that the tests draw. Objects a test
// creates go through Keep and live until TearDown, so test bodies release nothing themselves.
class D3D11ShaderDeviceTest : public velk_graph_test::GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        // Must come before StartLibrary, so that the start finds StartDevice in the table.
        SetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D11, &kTable);
        ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsSystemState.DevicePresent, 1) << Log();
        // Borrowed from the back end without a reference of their own, so they are not passed to
        // Keep and are not released in TearDown.
        device_ = D3D11Api.device;
        context_ = D3D11Api.context;
        ASSERT_NE(device_, nullptr);
        ASSERT_EQ(G_D3D11_CreateBaseShaders(), 0) << Log();
        ASSERT_EQ(G_D3D11_CreateBaseInputLayouts(), 0) << Log();
        // An ASSERT inside MakeObjects leaves only that function, but gtest still skips the test
        // body once SetUp has recorded a fatal failure.
        MakeObjects();
    }
    void TearDown() override {
        // Each object gives up the one reference its creation returned. This happens while the
        // device still exists, before the base class's teardown.
        for (IUnknown* o : objects_) o->Release();
        objects_.clear();
        // The context holds references to whatever Draw bound last, so unbinding lets those
        // objects really go.
        context_->ClearState();
        // Draw sets state on the context directly and ClearState wipes it, so what the cache
        // remembers no longer matches the device.
        D3D11StateCache = {};
        GraphFixture::TearDown();
        SetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D11, nullptr);
    }

    template <typename T>
    T* Keep(T* object) {
        // Takes over the reference returned by the creating call, so an object must be kept once
        // only or it would be released twice. Null passes through unrecorded, which lets callers
        // wrap a result directly.
        if (object != nullptr) objects_.push_back(object);
        return object;
    }

    // Makes everything Draw binds except the vertex buffer and the shaders. One texture
    // description serves three textures in turn, so a field changed for one carries over to the
    // next unless it is set again.
    void MakeObjects() {
        D3D11_TEXTURE2D_DESC t{};
        t.Width = t.Height = kTarget;
        t.MipLevels = t.ArraySize = 1;
        t.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        t.SampleDesc.Count = 1;
        t.Usage = D3D11_USAGE_DEFAULT;
        t.BindFlags = D3D11_BIND_RENDER_TARGET;
        ASSERT_EQ(device_->CreateTexture2D(&t, nullptr, &target_), S_OK);
        Keep(target_);
        ASSERT_EQ(device_->CreateRenderTargetView(target_, nullptr, &targetView_), S_OK);
        Keep(targetView_);
        // Staging textures can't be bound to the pipeline, hence the zero bind flags. Size and
        // format stay those of the target, as CopyResource requires.
        t.Usage = D3D11_USAGE_STAGING;
        t.BindFlags = 0;
        t.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        ASSERT_EQ(device_->CreateTexture2D(&t, nullptr, &staging_), S_OK);
        Keep(staging_);

        std::vector<std::uint32_t> texels;
        // Row by row with x running fastest, the order the 16-byte row pitch below describes.
        for (int y = 0; y < kSource; ++y)
            for (int x = 0; x < kSource; ++x) texels.push_back(Texel(x, y));
        t.Width = t.Height = kSource;
        t.Usage = D3D11_USAGE_DEFAULT;
        t.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        // Still set from the staging texture; a default-usage texture can't be created with CPU
        // read access.
        t.CPUAccessFlags = 0;
        const D3D11_SUBRESOURCE_DATA data{texels.data(), kSource * 4, 0};
        ASSERT_EQ(device_->CreateTexture2D(&t, &data, &source_), S_OK);
        Keep(source_);
        ASSERT_EQ(device_->CreateShaderResourceView(source_, nullptr, &sourceView_), S_OK);
        Keep(sourceView_);

        D3D11_SAMPLER_DESC s{};
        s.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        // The zeroed description would leave 0 here, which is no value of the comparison
        // enumeration. Point filtering without comparison never uses it.
        s.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
        s.MaxLOD = 3.402823466e38f;
        ASSERT_EQ(device_->CreateSamplerState(&s, &sampler_), S_OK);
        Keep(sampler_);
        D3D11_RASTERIZER_DESC r{};
        r.FillMode = D3D11_FILL_SOLID;
        // Culling is off, so the winding of a quad's corners can't make it vanish.
        r.CullMode = D3D11_CULL_NONE;
        r.DepthClipEnable = TRUE;
        ASSERT_EQ(device_->CreateRasterizerState(&r, &rasterizer_), S_OK);
        Keep(rasterizer_);

        // The draw-area matrix of the whole target, transposed as the constant buffer holds it:
        // (x, y) in pixels to (x / 4 - 1, 1 - y / 4).
        const float area[16] = {
            2.0f / kTarget, 0, 0, -1, 0, -2.0f / kTarget, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        // 64 floats fill the whole 256-byte buffer, since creation reads ByteWidth bytes from this
        // pointer. The matrix takes the first four registers and the rest stay zero. Pixel corner
        // (2, 1) becomes (2 / 4 - 1, 1 - 1 / 4) = (-0.5, 0.75), the corner the simple-transfer
        // quads give directly.
        std::vector<float> constants(64, 0.0f);
        std::memcpy(constants.data(), area, sizeof area);
        D3D11_BUFFER_DESC b{};
        b.ByteWidth = 256;
        b.Usage = D3D11_USAGE_DEFAULT;
        b.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        const D3D11_SUBRESOURCE_DATA cb{constants.data(), 0, 0};
        ASSERT_EQ(device_->CreateBuffer(&b, &cb, &constants_), S_OK);
        Keep(constants_);
    }

    ID3D11Buffer* VertexBuffer(const void* bytes, UINT size) {
        D3D11_BUFFER_DESC b{};
        b.ByteWidth = size;
        b.Usage = D3D11_USAGE_DEFAULT;
        b.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        const D3D11_SUBRESOURCE_DATA data{bytes, 0, 0};
        ID3D11Buffer* buffer = nullptr;
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        // On failure the caller gets null.
        EXPECT_EQ(device_->CreateBuffer(&b, &data, &buffer), S_OK);
        return Keep(buffer);
    }

    // Clears the target, draws a four-vertex strip and reads the target back (RGBA, R lowest).
    std::vector<std::uint32_t> Draw(ID3D11VertexShader* vs, ID3D11PixelShader* ps,
                                    ID3D11InputLayout* layout, const void* vertices, UINT stride) {
        // Each byte divided by 255 converts back to the same byte in an 8-bit normalised target,
        // so the cleared pixels equal kClear exactly.
        const float clear[4] = {0x30 / 255.0f, 0x20 / 255.0f, 0x10 / 255.0f, 1.0f};
        // Starts from the default pipeline state, which has no blending and no depth buffer, so
        // neither the library's calls nor an earlier Draw can influence the result.
        context_->ClearState();
        context_->ClearRenderTargetView(targetView_, clear);
        context_->OMSetRenderTargets(1, &targetView_, nullptr);
        const D3D11_VIEWPORT viewport{0, 0, kTarget, kTarget, 0, 1};
        context_->RSSetViewports(1, &viewport);
        context_->RSSetState(rasterizer_);
        ID3D11Buffer* buffer = VertexBuffer(vertices, stride * 4);
        const UINT offset = 0;
        context_->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
        context_->IASetInputLayout(layout);
        context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        context_->VSSetShader(vs, nullptr, 0);
        // Slot 1 matches register(b1) in kHlslVertex2D.
        context_->VSSetConstantBuffers(1, 1, &constants_);
        context_->PSSetShader(ps, nullptr, 0);
        context_->PSSetShaderResources(0, 1, &sourceView_);
        context_->PSSetSamplers(0, 1, &sampler_);
        context_->Draw(4, 0);
        // The CPU can't map the render target itself, so its pixels go through the staging copy.
        // Map then waits until the device has finished the draw and the copy.
        context_->CopyResource(staging_, target_);
        std::vector<std::uint32_t> pixels;
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // An empty result can't equal the 64 pixels QuadPixels returns, so a failed map fails the
        // comparison.
        if (context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) return pixels;
        // RowPitch may be larger than the 32 bytes of a row, so each row is found by the pitch and
        // only its eight pixels are taken.
        for (int y = 0; y < kTarget; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch);
            pixels.insert(pixels.end(), row, row + kTarget);
        }
        context_->Unmap(staging_, 0);
        return pixels;
    }

    // Null means there was no code or the device refused it; callers check before drawing.
    ID3D11VertexShader* VertexShader(const std::vector<std::uint8_t>& code) {
        ID3D11VertexShader* s = nullptr;
        if (code.empty() ||
            device_->CreateVertexShader(code.data(), code.size(), nullptr, &s) != S_OK)
            return nullptr;
        return Keep(s);
    }
    ID3D11PixelShader* PixelShader(const std::vector<std::uint8_t>& code) {
        ID3D11PixelShader* s = nullptr;
        if (code.empty() ||
            device_->CreatePixelShader(code.data(), code.size(), nullptr, &s) != S_OK)
            return nullptr;
        return Keep(s);
    }
    // The device checks the elements against the input signature in the vertex shader's code, so
    // the code passed must be that of a shader taking these inputs.
    ID3D11InputLayout* Layout(const std::vector<D3D11_INPUT_ELEMENT_DESC>& elements,
                              const std::vector<std::uint8_t>& code) {
        ID3D11InputLayout* l = nullptr;
        if (device_->CreateInputLayout(elements.data(), static_cast<UINT>(elements.size()),
                                       code.data(), code.size(), &l) != S_OK)
            return nullptr;
        return Keep(l);
    }

    // The 2D quad: pixels (2, 1) to (6, 5) carrying the whole source, in VERTEX2D records.
    struct Vertex2D {
        // These four floats take bytes 0 to 15, the colour starts at 16 and the coordinates at 20,
        // 28 bytes in all. The layout in the last test repeats these offsets by hand.
        float x, y, z, rhw;
        std::uint32_t color;
        float u, v;
    };
    static std::vector<Vertex2D> Quad2D() {
        // Triangle-strip order: left-top, right-top, left-bottom, right-bottom. Four pixels span
        // four texels, so pixel centres meet texel centres: pixel 2 has its centre at 2.5, giving
        // u = 0.5 / 4 = 0.125, the middle of texel 0.
        return {{2, 1, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                {6, 1, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                {2, 5, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                {6, 5, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
    }
    // What the quad must leave: the source's texels on pixels (2..5, 1..4), the clear colour
    // elsewhere.
    static std::vector<std::uint32_t> QuadPixels() {
        // Texel (0, 0) goes to index 1 * 8 + 2 = 10 and texel (3, 3) to 4 * 8 + 5 = 37.
        std::vector<std::uint32_t> out(kTarget * kTarget, kClear);
        for (int y = 0; y < kSource; ++y)
            for (int x = 0; x < kSource; ++x) out[(y + 1) * kTarget + x + 2] = Texel(x, y);
        return out;
    }

    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    ID3D11Texture2D* target_ = nullptr;
    ID3D11RenderTargetView* targetView_ = nullptr;
    ID3D11Texture2D* staging_ = nullptr;
    ID3D11Texture2D* source_ = nullptr;
    ID3D11ShaderResourceView* sourceView_ = nullptr;
    ID3D11SamplerState* sampler_ = nullptr;
    ID3D11RasterizerState* rasterizer_ = nullptr;
    ID3D11Buffer* constants_ = nullptr;
    // The owning list: the device and context pointers above are borrowed, while the other members
    // point to objects released through here.
    std::vector<IUnknown*> objects_;
};

// Each output component is the dot product of the position with one register of the buffer, which
// is why the matrix is stored transposed. The incoming w is replaced by 1, so the record's rhw has
// no effect.
const char kHlslVertex2D[] =
    "cbuffer Area : register(b1) { float4 area[4]; };\n"
    "struct Out { float4 p : SV_Position; float4 c : COLOR0; float2 t : TEXCOORD0; };\n"
    "Out main(float4 p : POSITION0, float4 c : COLOR0, float2 t : TEXCOORD0) {\n"
    "  float4 q = float4(p.xyz, 1.0); Out o;\n"
    "  o.p = float4(dot(q, area[0]), dot(q, area[1]), dot(q, area[2]), dot(q, area[3]));\n"
    "  o.c = c; o.t = t; return o; }\n";
// t1 is never sampled, but it keeps the inputs in step with the outputs of kHlslSimpleVertex.
const char kHlslSimplePixel[] =
    "Texture2D tex : register(t0); SamplerState smp : register(s0);\n"
    "float4 main(float4 p : SV_Position, float2 t0 : TEXCOORD0, float2 t1 : TEXCOORD1)"
    " : SV_Target { return tex.Sample(smp, t0); }\n";
// What the 2D pixel shaders read: position, colour, coordinates, in the base vertex shader's
// registers (the device links the stages by register).
const char kHlsl2DPixel[] =
    "Texture2D tex : register(t0); SamplerState smp : register(s0);\n"
    "float4 main(float4 p : SV_Position, float4 c : COLOR0, float2 t : TEXCOORD0)"
    " : SV_Target { return tex.Sample(smp, t) * c; }\n";
// Positions arrive already in normalised device coordinates, so no constant buffer is read.
const char kHlslSimpleVertex[] =
    "struct Out { float4 p : SV_Position; float2 t0 : TEXCOORD0; float2 t1 : TEXCOORD1; };\n"
    "Out main(float2 p : POSITION0, float2 t0 : TEXCOORD0, float2 t1 : TEXCOORD1) {\n"
    "  Out o; o.p = float4(p, 0.0, 1.0); o.t0 = t0; o.t1 = t1; return o; }\n";

TEST_F(D3D11ShaderDeviceTest, EveryBaseShaderAndLayoutIsMade) {
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    // Counts the non-null slots over all groups, so a single shader that failed to be created
    // leaves the sum short of kD3D11BaseSlots.
    int made = 0;
    for (auto* v : s.baseVertex) made += v != nullptr;
    for (auto* p : s.untextured2D) made += p != nullptr;
    for (auto* p : s.textured2D) made += p != nullptr;
    for (auto* p : s.texturedMultiply2D) made += p != nullptr;
    for (auto* p : s.maskGraphPixel) made += p != nullptr;
    for (auto* p : s.maskGraphReversePixel) made += p != nullptr;
    made += (s.maskPixel != nullptr) + (s.maskReversePixel != nullptr) +
            (s.simpleVertex != nullptr) + (s.simple8Vertex != nullptr) + (s.simplePixel != nullptr);
    EXPECT_EQ(made, kD3D11BaseSlots);
    for (auto* l : s.baseLayouts) EXPECT_NE(l, nullptr);
    EXPECT_NE(s.simpleLayout, nullptr);
    EXPECT_NE(s.simple8Layout, nullptr);
    EXPECT_EQ(GraphicsSystemState.ShadersUsable, 1);
}

TEST_F(D3D11ShaderDeviceTest, TheTwoDVertexShaderPutsAQuadWhereTheDrawAreaMatrixSays) {
    // A pixel shader of the 2D form: the texel times the (white) vertex colour.
    ID3D11PixelShader* ps = PixelShader(Compile(kHlsl2DPixel, "ps_4_0"));
    if (ps == nullptr) GTEST_SKIP() << "no HLSL compiler";
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    const std::vector<Vertex2D> quad = Quad2D();
    // Vertex shader and layout are taken at the same index, since the layout must match the inputs
    // of the shader it feeds.
    EXPECT_EQ(Draw(s.baseVertex[1], ps, s.baseLayouts[1], quad.data(), sizeof(Vertex2D)),
              QuadPixels());
}

TEST_F(D3D11ShaderDeviceTest, TheSimpleTransferCopiesTexelForTexel) {
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    // Normalised device coordinates of pixels (2, 1) to (6, 5); the second coordinates unused.
    const float quad[4][6] = {{-0.5f, 0.75f, 0, 0, 9, 9},
                              {0.5f, 0.75f, 1, 0, 9, 9},
                              {-0.5f, -0.25f, 0, 1, 9, 9},
                              {0.5f, -0.25f, 1, 1, 9, 9}};
    // The stride of 24 is six floats. The second pair is 9 throughout, so a shader that sampled it
    // would be clamped to the last texel everywhere and fail the comparison.
    EXPECT_EQ(Draw(s.simpleVertex, s.simplePixel, s.simpleLayout, quad, 24), QuadPixels());
    // The eight-coordinate form passes its first pair on in the same place.
    float quad8[4][18] = {};
    // A record is two position floats and eight coordinate pairs, 18 floats or 72 bytes. The other
    // seven pairs stay zero, so passing on a wrong one would paint texel (0, 0) over the whole
    // quad.
    for (int v = 0; v < 4; ++v) {
        quad8[v][0] = quad[v][0];
        quad8[v][1] = quad[v][1];
        quad8[v][2] = quad[v][2];
        quad8[v][3] = quad[v][3];
    }
    // The simple pixel shader reads TEXCOORD 0 in register 1, as both vertex shaders write it.
    EXPECT_EQ(Draw(s.simple8Vertex, s.simplePixel, s.simple8Layout, quad8, 72), QuadPixels());
}

TEST_F(D3D11ShaderDeviceTest, TheSystemCompilersProgramsDrawTheSamePixels) {
    const std::vector<std::uint8_t> vs2D = Compile(kHlslVertex2D, "vs_4_0");
    const std::vector<std::uint8_t> vsSimple = Compile(kHlslSimpleVertex, "vs_4_0");
    const std::vector<std::uint8_t> psSimple = Compile(kHlslSimplePixel, "ps_4_0");
    const std::vector<std::uint8_t> ps2D = Compile(kHlsl2DPixel, "ps_4_0");
    // Checked before any object is made: from here on the code exists, so a null shader or layout
    // is a failure and not a reason to skip.
    if (vs2D.empty() || vsSimple.empty() || psSimple.empty() || ps2D.empty())
        GTEST_SKIP() << "no HLSL compiler";
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    ID3D11PixelShader* ps = PixelShader(psSimple);
    ASSERT_NE(ps, nullptr);
    ID3D11PixelShader* pixel2D = PixelShader(ps2D);
    ASSERT_NE(pixel2D, nullptr);

    ID3D11VertexShader* vs = VertexShader(vs2D);
    ASSERT_NE(vs, nullptr);
    ID3D11InputLayout* layout = Layout(
        {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
         {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0}},
        vs2D);
    ASSERT_NE(layout, nullptr);
    const std::vector<Vertex2D> quad = Quad2D();
    const std::vector<std::uint32_t> theirs =
        Draw(vs, pixel2D, layout, quad.data(), sizeof(Vertex2D));
    EXPECT_EQ(theirs, QuadPixels());
    // Only the vertex stage and its layout change, while the pixel shader stays the compiled one,
    // so a difference here points to the built-in vertex shader or layout.
    EXPECT_EQ(Draw(s.baseVertex[1], pixel2D, s.baseLayouts[1], quad.data(), sizeof(Vertex2D)),
              theirs);

    ID3D11VertexShader* simple = VertexShader(vsSimple);
    ASSERT_NE(simple, nullptr);
    const float quadSimple[4][6] = {{-0.5f, 0.75f, 0, 0, 9, 9},
                                    {0.5f, 0.75f, 1, 0, 9, 9},
                                    {-0.5f, -0.25f, 0, 1, 9, 9},
                                    {0.5f, -0.25f, 1, 1, 9, 9}};
    // The built-in layout feeds the compiled vertex shader, which works only while both shaders
    // declare matching inputs.
    const std::vector<std::uint32_t> theirsSimple =
        Draw(simple, ps, s.simpleLayout, quadSimple, 24);
    EXPECT_EQ(theirsSimple, QuadPixels());
    // Here both stages are the built-in ones, compared with a frame whose two stages were both
    // compiled.
    EXPECT_EQ(Draw(s.simpleVertex, s.simplePixel, s.simpleLayout, quadSimple, 24), theirsSimple);
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
