// The Direct3D 9 built-in shaders on a real device (Windows, or Wine drawing with Mesa): the start
// makes every 2D and mask shader of the pack and says so in the log, and quads drawn through the
// 2D vertex shader and a few of the 2D pixel shaders read back the colours the stage programs
// they stand for compute.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9Start.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

// Starts the library on a real Direct3D 9 device for each test, draws quads straight through that
// device and compares one read-back pixel with a colour worked out on the CPU. A test creates a 16
// x 16 drawable graph, fills textures through Texture and hands both to Draw with a pixel shader.
// Draw goes around the library's state cache, so it unbinds its shaders and textures and puts the
// back buffer back before it reads the target through the library. The fixture owns the textures
// and releases them before the base teardown.
class D3D9ShaderDeviceTest : public velk_graph_test::GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        // The back end, the extended device and the screen mode are chosen before StartLibrary,
        // since the start is what creates the device from them.
        InstallD3D9Backend();
        ASSERT_EQ(G_D3D9_SetUseDirect3D9Ex(1), 0);
        ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        // A start that returns 0 is not enough: the tests call the device pointer directly, so the
        // chosen back end and a present device are checked too, and a failure here keeps the test
        // body from running.
        ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
        ASSERT_EQ(GraphicsSystemState.DevicePresent, 1) << Log();
    }
    void TearDown() override {
        // A Direct3D 9 texture holds a reference to its device, so these go before the base
        // teardown. This also runs after a failed SetUp, when both slots are still null.
        for (IDirect3DTexture9* t : textures_)
            if (t != nullptr) t->Release();
        GraphFixture::TearDown();
        UninstallD3D9Backend();
        // D3D9Api is global and outlives the fixture, so the flag goes back to 0 for the tests
        // that follow.
        D3D9Api.noEx = 0;
    }

    // A 4 x 4 texture of one colour, so that where it is sampled does not matter; the test keeps
    // one per slot.
    IDirect3DTexture9* Texture(std::uint32_t argb, int slot = 0) {
        // The slot keeps the only owned reference. The returned pointer is borrowed: callers must
        // not release it, and it is good until the next call for the same slot or TearDown. The
        // slot must be 0 or 1.
        IDirect3DTexture9*& texture = textures_[slot];
        if (texture != nullptr) texture->Release();
        // Cleared before the creation, so that a failed CreateTexture does not leave a released
        // pointer for TearDown to release again.
        texture = nullptr;
        IDirect3DDevice9* d = D3D9Api.device;
        // A dynamic texture: the extended device has no managed pool.
        if (d->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                             nullptr) != D3D_OK)
            return nullptr;
        D3DLOCKED_RECT locked{};
        // Discarding the old contents is allowed for a dynamic texture and costs nothing here, as
        // the loop writes all 16 texels. If the lock fails, the slot still holds the texture and
        // TearDown frees it.
        if (texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD) != D3D_OK) return nullptr;
        // Pitch is in bytes and may be more than the 16 bytes of a row, so rows are stepped
        // through a byte pointer and the texels within a row through a 32-bit one.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                 y * locked.Pitch)[x] = argb;
        texture->UnlockRect(0);
        return texture;
    }

    // Draws one quad larger than the 16 x 16 target through the 2D vertex shader and the pixel
    // shader, with the texture on stage 0 (or none) and the second one on stage 1, and reads the
    // target's middle pixel.
    std::uint32_t Draw(HandleValue target, IDirect3DPixelShader9* shader, std::uint32_t diffuse,
                       IDirect3DTexture9* texture, const float factorBgra[4],
                       IDirect3DTexture9* second = nullptr) {
        IDirect3DDevice9* d = D3D9Api.device;
        // The target must be a live graph whose texture is in its first piece; the quad is drawn
        // into that texture itself.
        auto* data =
            static_cast<D3D9TextureData*>(LookUpGraphRecord(target, 0)->Image->Pieces[0].Texture);
        IDirect3DSurface9* surface = nullptr;
        // GetSurfaceLevel adds a reference, given back by the Release after the draw. The checks
        // in this method are non-fatal ones because gtest's ASSERT macros need a function that
        // returns void.
        EXPECT_EQ(data->Texture->GetSurfaceLevel(0, &surface), D3D_OK);
        G_D3D9_OpenScene();
        d->SetRenderTarget(0, surface);
        // Set after the render target, because SetRenderTarget resets the viewport to the whole
        // new target.
        const D3DVIEWPORT9 viewport = {0, 0, 16, 16, 0.0f, 1.0f};
        d->SetViewport(&viewport);
        // Nothing between the shader and the target: no blending, tests or fog.
        const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {{D3DRS_ALPHABLENDENABLE, 0},
                                                               {D3DRS_ALPHATESTENABLE, 0},
                                                               {D3DRS_ZENABLE, 0},
                                                               {D3DRS_FOGENABLE, 0},
                                                               {D3DRS_CULLMODE, D3DCULL_NONE},
                                                               {D3DRS_SCISSORTESTENABLE, 0},
                                                               {D3DRS_STENCILENABLE, 0}};
        for (const auto& [state, value] : states) d->SetRenderState(state, value);
        d->SetVertexShader(G_D3D9_Base2DVertexShader());
        d->SetVertexDeclaration(G_D3D9_FixedVertexDeclaration(0));
        d->SetPixelShader(shader);
        d->SetTexture(0, texture);
        d->SetTexture(1, second);
        // The projection of the 16 x 16 target's pixels, one column per register.
        const float projection[16] = {2.0f / 16, 0, 0, -1, 0, -2.0f / 16, 0, 1,
                                      0,         0, 1, 0,  0, 0,          0, 1};
        d->SetVertexShaderConstantF(2, projection, 4);
        const float c0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
        d->SetPixelShaderConstantF(0, c0, 1);
        d->SetPixelShaderConstantF(5, factorBgra, 1);
        // The layout has to agree with vertex declaration 0: four position floats, a packed colour
        // and one texture coordinate pair, 28 bytes in a row, which is also the stride given to
        // the draw.
        struct Vertex {
            float x, y, z, rhw;
            DWORD color;
            float u, v;
        };
        // Strip order: top left, top right, bottom left, bottom right. The middle pixel lies by
        // the edge the two triangles share, but the four corners have the same diffuse colour, so
        // it does not matter which triangle covers it.
        const Vertex quad[4] = {{-4, -4, 0, 1, diffuse, 0, 0},
                                {20, -4, 0, 1, diffuse, 1, 0},
                                {-4, 20, 0, 1, diffuse, 0, 1},
                                {20, 20, 0, 1, diffuse, 1, 1}};
        EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        G_D3D9_CloseScene();
        // Back as the state cache knows the device.
        d->SetTexture(0, nullptr);
        d->SetTexture(1, nullptr);
        d->SetPixelShader(nullptr);
        d->SetVertexShader(nullptr);
        // The graph's surface is unbound before its reference is dropped and before the library
        // locks the graph for reading.
        d->SetRenderTarget(0, G_D3D9_GetBackBufferSurface());
        surface->Release();
        BASEIMAGE view{};
        if (LockDrawTargetRect(8, 8, 9, 9, &view, target, 0, 0, 1, 0) != 0) {
            ADD_FAILURE() << "the target cannot be read";
            return 0;
        }
        // The locked view may have another pixel layout, so the pixel is copied into a 1 x 1 ARGB
        // image and read there as 0xAARRGGBB. If the copy fails the result stays 0, a colour that
        // no case expects.
        BASEIMAGE out{};
        std::uint32_t pixel = 0;
        if (NewBaseImageArgb8(1, 1, &out) == 0 && CopyWholeBaseImage(0, 0, &view, &out) == 0)
            pixel = *static_cast<const std::uint32_t*>(out.Pixels);
        UnlockDrawTarget();
        DisposeBaseImage(&out);
        return pixel;
    }

    // Owned references, null while unused. The mask test keeps the picture in slot 0 and the mask
    // in slot 1, the stages Draw binds them to.
    IDirect3DTexture9* textures_[2] = {};
};

TEST_F(D3D9ShaderDeviceTest, TheStartMakesEveryBuiltinShaderAndSaysSo) {
    EXPECT_EQ(GraphicsSystemState.ShadersUsable, 1) << Log();
    EXPECT_NE(Log().find("プログラマブルシェーダーを使用します"), std::string::npos) << Log();
    EXPECT_NE(G_D3D9_Base2DVertexShader(), nullptr);
    for (int type = 0; type < 7; ++type)
        for (int ach = 0; ach < 2; ++ach)
            EXPECT_NE(G_D3D9_UntexturedPixelShader(type, ach), nullptr) << type << " " << ach;
    // The slot number is taken apart into the five arguments, with 4 x 2 x 7 = 56 slots for each
    // value of the first. Slot 93, for example, asks for (1, 4, 1, 0, 1): 56 + 4 * 8 + 4 + 0 + 1.
    for (int slot = 0; slot < kD3D9BlendPixelShaders; ++slot)
        EXPECT_NE(
            G_D3D9_BlendPixelShader(slot / 56, slot / 8 % 7, slot / 4 % 2, slot / 2 % 2, slot % 2),
            nullptr)
            << slot;
    for (int modulate = 0; modulate < 2; ++modulate)
        for (int ach = 0; ach < 2; ++ach)
            EXPECT_NE(G_D3D9_MultiplyPixelShader(modulate, ach), nullptr) << modulate << " " << ach;
    EXPECT_NE(G_D3D9_MaskBlendPixelShader(), nullptr);
    // The mask cases below show the channel numbers: 0 is alpha, 1 red, 2 green and 3 blue.
    for (int channel = 0; channel < 4; ++channel)
        for (int reverse = 0; reverse < 2; ++reverse)
            EXPECT_NE(G_D3D9_MaskChannelPixelShader(channel, reverse), nullptr);
    for (int n = 0; n < kD3D9FixedVertexDeclarations; ++n)
        EXPECT_NE(G_D3D9_FixedVertexDeclaration(n), nullptr) << n;
}

// One channel of an ARGB colour as 0..1.
float Channel(std::uint32_t argb, int shift) {
    // The shift picks the channel: 24 alpha, 16 red, 8 green, 0 blue. With shift 24, 0xC0306090
    // gives 192 / 255, about 0.753.
    return static_cast<float>((argb >> shift) & 0xFF) / 255.0f;
}

TEST_F(D3D9ShaderDeviceTest, QuadsThroughThe2DShadersGetTheStageProgramsColours) {
    GraphCreateParams params;
    InitGraphCreateParamsFromSettings(&params);
    params.Drawable = 1;
    // The target needs its own alpha channel, because the alpha the shader writes is compared as
    // well.
    params.DrawableAlpha = 1;
    params.DrawableDepthBuffer = 0;
    const HandleValue target = CreateBlankGraph(&params, 16, 16, 0, 0, 0, 0, nullptr);
    ASSERT_NE(target, -1) << Log();
    // The texture factor: red 0x20, green 0x40, blue 0xC0, alpha 0x80, kept as blue, green, red,
    // alpha.
    const float factor[4] = {0xC0 / 255.0f, 0x40 / 255.0f, 0x20 / 255.0f, 0x80 / 255.0f};
    // The same factor by name, for the expectations; the array above is in the order the shader
    // register takes.
    const float fr = 0x20 / 255.0f, fg = 0x40 / 255.0f, fb = 0xC0 / 255.0f;
    using Rgba = std::array<float, 4>;
    struct Case {
        const char* name;
        IDirect3DPixelShader9* shader;
        std::uint32_t diffuse;
        bool textured;
        std::uint32_t texel;
        Rgba expected;  // red, green, blue, alpha, 0..1
    };
    // The channels differ within each colour, so swapped channels show up. Texture times diffuse,
    // for example, gives red 255 * 48 / 255 = 48, green 128 * 96 / 255 = 48, blue 64 * 144 / 255 =
    // 36 and alpha 128 * 192 / 255 = 96.
    const std::uint32_t d = 0xC0306090, t = 0x80FF8040;
    auto dc = [&](int s) { return Channel(d, s); };
    auto tc = [&](int s) { return Channel(t, s); };
    const float da = Channel(d, 24), ta = Channel(t, 24);
    // The factor case with the diffuse alpha, traced for red: 48 * 0.753 + 32 * 0.247 is about 44.
    const Case cases[] = {
        {"untextured, diffuse",
         G_D3D9_UntexturedPixelShader(0, 0),
         d,
         false,
         0,
         {dc(16), dc(8), dc(0), da}},
        {"untextured, factor mixed in by the diffuse alpha",
         G_D3D9_UntexturedPixelShader(1, 0),
         d,
         false,
         0,
         {dc(16) * da + fr * (1 - da), dc(8) * da + fg * (1 - da), dc(0) * da + fb * (1 - da), da}},
        {"untextured, inverted",
         G_D3D9_UntexturedPixelShader(2, 1),
         d,
         false,
         0,
         {1 - dc(16), 1 - dc(8), 1 - dc(0), da}},
        {"untextured, premultiplied",
         G_D3D9_UntexturedPixelShader(4, 0),
         d,
         false,
         0,
         {dc(16) * da, dc(8) * da, dc(0) * da, da}},
        {"texture x diffuse, alpha x alpha",
         G_D3D9_BlendPixelShader(0, 0, 0, 0, 0),
         d,
         true,
         t,
         {tc(16) * dc(16), tc(8) * dc(8), tc(0) * dc(0), ta * da}},
        {"texture alpha ignored",
         G_D3D9_BlendPixelShader(0, 0, 0, 1, 0),
         d,
         true,
         t,
         {tc(16) * dc(16), tc(8) * dc(8), tc(0) * dc(0), da}},
        {"texture colour ignored: the factor",
         G_D3D9_BlendPixelShader(0, 0, 1, 0, 0),
         d,
         true,
         t,
         {fr * dc(16), fg * dc(8), fb * dc(0), ta * da}},
        {"factor mixed in by the worked alpha",
         G_D3D9_BlendPixelShader(0, 1, 0, 0, 1),
         d,
         true,
         t,
         {tc(16) * dc(16) * ta * da + fr * (1 - ta * da),
          tc(8) * dc(8) * ta * da + fg * (1 - ta * da),
          tc(0) * dc(0) * ta * da + fb * (1 - ta * da), ta * da}},
        {"fourfold, saturated",
         G_D3D9_BlendPixelShader(0, 3, 0, 0, 0),
         d,
         true,
         t,
         {std::fmin(1.0f, 4 * tc(16) * dc(16)), std::fmin(1.0f, 4 * tc(8) * dc(8)),
          std::fmin(1.0f, 4 * tc(0) * dc(0)), ta * da}},
        {"neither blending nor modulation: the texture",
         G_D3D9_BlendPixelShader(3, 0, 0, 0, 0),
         d,
         true,
         t,
         {tc(16), tc(8), tc(0), ta}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pixel shader would select the fixed-function pipeline, which could still draw a
        // believable colour, so the case stops here.
        ASSERT_NE(c.shader, nullptr);
        IDirect3DTexture9* texture = nullptr;
        if (c.textured) {
            texture = Texture(c.texel);
            ASSERT_NE(texture, nullptr);
        }
        const std::uint32_t got = Draw(target, c.shader, c.diffuse, texture, factor);
        // The device works in floats and rounds once when it writes the 8-bit target; the
        // expectation is the exact product. Two steps of 1 / 255 cover a rounding that differs
        // from ours by one step and the texture filter's own rounding of the texel.
        const int shifts[4] = {16, 8, 0, 24};
        for (int i = 0; i < 4; ++i) {
            const int want = static_cast<int>(std::lround(c.expected[i] * 255.0f));
            const int have = static_cast<int>((got >> shifts[i]) & 0xFF);
            EXPECT_LE(std::abs(have - want), 2) << "channel " << i << ": got " << std::hex << got;
        }
    }
}

TEST_F(D3D9ShaderDeviceTest, TheMaskShadersLetThePictureThroughWhereTheMaskSaysSo) {
    GraphCreateParams params;
    InitGraphCreateParamsFromSettings(&params);
    params.Drawable = 1;
    params.DrawableAlpha = 1;
    params.DrawableDepthBuffer = 0;
    const HandleValue target = CreateBlankGraph(&params, 16, 16, 0, 0, 0, 0, nullptr);
    ASSERT_NE(target, -1) << Log();
    const float noFactor[4] = {};
    // The two colours differ in red, green and blue, so a kept pixel cannot be taken for a drawn
    // one.
    const std::uint32_t before = 0xFF102030, picture = 0xFF405060;
    struct Case {
        const char* name;
        IDirect3DPixelShader9* shader;
        std::uint32_t mask;
        bool through;
    };
    // Unreversed, a mask value of 0 lets the picture through and a value above 0 discards it;
    // reversed, it is the other way round. In the channel cases the other colour channels mostly
    // hold the opposite kind of value: 0xFF00FFFF has red 0 among full channels, so a shader
    // reading the wrong channel would give the wrong result.
    const Case cases[] = {
        {"mask alpha 0", G_D3D9_MaskBlendPixelShader(), 0x00FFFFFF, true},
        {"mask alpha above 0", G_D3D9_MaskBlendPixelShader(), 0x01000000, false},
        {"mask graph red 0", G_D3D9_MaskChannelPixelShader(1, 0), 0xFF00FFFF, true},
        {"mask graph red 0x80", G_D3D9_MaskChannelPixelShader(1, 0), 0x00800000, false},
        {"mask graph blue 1, reversed", G_D3D9_MaskChannelPixelShader(3, 1), 0x00000001, true},
        {"mask graph green 0, reversed", G_D3D9_MaskChannelPixelShader(2, 1), 0xFFFF00FF, false},
        {"mask graph alpha 0xFF", G_D3D9_MaskChannelPixelShader(0, 0), 0xFF000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.shader, nullptr);
        // The target first holds another colour, which a discarded pixel keeps.
        ASSERT_EQ(Draw(target, G_D3D9_UntexturedPixelShader(0, 0), before, nullptr, noFactor),
                  before);
        IDirect3DTexture9* drawn = Texture(picture, 0);
        // The mask needs a slot of its own: asking for slot 0 again would release the picture just
        // made.
        IDirect3DTexture9* mask = Texture(c.mask, 1);
        ASSERT_NE(drawn, nullptr);
        ASSERT_NE(mask, nullptr);
        // White diffuse leaves the picture's texel unchanged, so the result is compared exactly,
        // without the two-step margin of the colour test.
        EXPECT_EQ(Draw(target, c.shader, 0xFFFFFFFF, drawn, noFactor, mask),
                  c.through ? picture : before);
    }
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
