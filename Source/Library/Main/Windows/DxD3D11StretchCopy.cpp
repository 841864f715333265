// The stretch copy: one textured quad drawn straight through the immediate context, with the
// state cache's bindings put back afterwards.
#include "Main/Windows/DxD3D11StretchCopy.h"

#include <cfloat>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"

namespace ZiDaz {

// Two drawing jobs share one path here: the copy between textures and the clear of a rectangle
// both turn pixels into a four-vertex strip, write it to the common vertex buffer, bind their
// states past the state cache, draw, and call RestoreFromCache. This object holds the states they
// share; static storage starts its pointers at null, which means "not made yet" throughout.
// G_D3D11_InitStretchRect must have filled it before either job runs. The clear adds objects of
// its own through FillObjects at first use, and G_D3D11_TerminateStretchRect releases both groups.
D3D11StretchRectStatesData D3D11StretchRectStates;

namespace {

D3D11StateCacheData& C() {
    return D3D11StateCache;
}

RECT Whole(int width, int height) {
    return RECT{0, 0, width, height};
}

// Maps a pixel edge to -1..1: x 160 of 640 gives 0.25 * 2 - 1 = -0.5. The width must not be 0;
// both drawing functions return before this point when it is.
float DeviceX(float x, int width) {
    return x / static_cast<float>(width) * 2.0f - 1.0f;
}

// The sign is turned because pixel rows count downwards while device y points up: y 0 gives 1, y
// 120 of 480 gives 0.5, and y equal to the height gives -1.
float DeviceY(float y, int height) {
    return -(y / static_cast<float>(height) * 2.0f - 1.0f);
}

// A null texture leaves the zeroed description alone and so reports 0 x 0, which later turns into
// texture coordinates of 0 instead of a division by zero.
void TextureSize(ID3D11Texture2D* texture, int* width, int* height) {
    D3D11_TEXTURE2D_DESC d{};
    if (texture != nullptr) G_D3D11_GetTexture2DDesc(texture, &d);
    *width = static_cast<int>(d.Width);
    *height = static_cast<int>(d.Height);
}

ID3D11VertexShader* BuiltinVertexShader(bool eight) {
    return eight ? D3D11BuiltinShaders.simple8Vertex : D3D11BuiltinShaders.simpleVertex;
}

ID3D11InputLayout* BuiltinLayout(bool eight) {
    return eight ? D3D11BuiltinShaders.simple8Layout : D3D11BuiltinShaders.simpleLayout;
}

// Writes the vertices into the common vertex buffer; false when it cannot be had or mapped.
bool FillVertices(const void* vertices, int bytes) {
    if (G_D3D11_EnsureCommonVertexBuffer(bytes) != 0) return false;
    ID3D11Buffer* buffer = D3D11CommonBuffers.vertexBuffer;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discarding gives the buffer fresh memory, so draws already submitted keep the vertices they
    // were given. The new vertices sit at the start, which is why both callers bind the buffer
    // with offset 0.
    if (FAILED(G_D3D11_MapDirect(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) ||
        mapped.pData == nullptr)
        return false;
    std::memcpy(mapped.pData, vertices, static_cast<std::size_t>(bytes));
    G_D3D11_Unmap(buffer, 0, 0);
    return true;
}

// Everything the copy bound, put back as the state cache holds it; the cache itself is not
// touched. samplers and views: how many of slots 0.. were changed (1 to 3).
// A depth state that always passes, with the stencil off; `write` says whether it writes depth
// (the rectangle clear's depth pass) or leaves it alone (the stretch copy).
D3D11_DEPTH_STENCIL_DESC AlwaysPassingDepth(bool write) {
    // Direct3D 11 writes no depth while DepthEnable is off, whatever the write mask says. The
    // writing form therefore has to switch the depth test on and let the ALWAYS comparison pass
    // every pixel.
    D3D11_DEPTH_STENCIL_DESC d{};
    d.DepthEnable = write ? TRUE : FALSE;
    d.DepthWriteMask = write ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = D3D11_COMPARISON_ALWAYS;
    d.StencilEnable = FALSE;
    d.StencilReadMask = d.StencilWriteMask = 0xFF;
    for (D3D11_DEPTH_STENCILOP_DESC* f : {&d.FrontFace, &d.BackFace}) {
        f->StencilFailOp = f->StencilDepthFailOp = f->StencilPassOp = D3D11_STENCIL_OP_KEEP;
        f->StencilFunc = D3D11_COMPARISON_ALWAYS;
    }
    return d;
}

// The two counts must cover the highest slot the caller bound, since slots from 0 up to the count
// are rewritten from the cache. A slot left out would keep the copy's texture or sampler while the
// cache believes its own is bound.
void RestoreFromCache(int samplers, int views) {
    D3D11StateCacheData& c = C();
    ID3D11Buffer* buffer = c.vertexBuffer;
    const UINT stride = static_cast<UINT>(c.vertexStride), offset = 0;
    G_D3D11_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    G_D3D11_VSSetShader(c.vertexShader, nullptr, 0);
    G_D3D11_PSSetShader(c.pixelShader, nullptr, 0);
    G_D3D11_IASetInputLayout(c.inputLayout);
    G_D3D11_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(c.topology));
    const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    G_D3D11_OMSetBlendState(c.blend, factor, 0xFFFFFFFFu);
    G_D3D11_OMSetDepthStencilState(c.depthStencil, 0);
    G_D3D11_RSSetState(c.rasterizer);
    G_D3D11_PSSetSamplers(0, static_cast<UINT>(samplers), c.samplers);
    // The targets go back before the texture views. Direct3D 11 refuses a view of a texture that
    // is still bound as a render target and leaves the slot null, so a cached view of the copy's
    // destination would be lost in the reverse order.
    G_D3D11_CommitRenderTargets();
    G_D3D11_RSSetViewports(1, &c.viewport);
    G_D3D11_PSSetShaderResources(0, static_cast<UINT>(views), c.pixelViews);
}

}  // namespace

void D3D11StretchQuad(int sourceWidth, int sourceHeight, const RECT* sourceRect,
                      int destinationWidth, int destinationHeight, const RECT* destinationRect,
                      int secondWidth, int secondHeight, const RECT* secondRect,
                      D3D11StretchVertex out[4]) {
    const RECT s = sourceRect ? *sourceRect : Whole(sourceWidth, sourceHeight);
    const RECT d = destinationRect ? *destinationRect : Whole(destinationWidth, destinationHeight);
    const RECT t = secondRect ? *secondRect : Whole(secondWidth, secondHeight);
    // Texture edges become 0..1 without any half-texel shift: 64 of 256 gives 0.25 and 192 gives
    // 0.75. A texture without size gives 0.
    const auto u = [](LONG x, int width) {
        return width > 0 ? static_cast<float>(x) / static_cast<float>(width) : 0.0f;
    };
    // Left-top, right-top, left-bottom, right-bottom.
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of the index picks the right edge and bit 1 the bottom one, so index 2 is
        // left-bottom. This order makes a strip whose two triangles cover the rectangle.
        const bool right = i & 1, bottom = i & 2;
        D3D11StretchVertex& v = out[i];
        v.x = DeviceX(static_cast<float>(right ? d.right : d.left), destinationWidth);
        v.y = DeviceY(static_cast<float>(bottom ? d.bottom : d.top), destinationHeight);
        v.u0 = u(right ? s.right : s.left, sourceWidth);
        v.v0 = u(bottom ? s.bottom : s.top, sourceHeight);
        v.u1 = secondWidth > 0 ? u(right ? t.right : t.left, secondWidth) : 0.0f;
        v.v1 = secondHeight > 0 ? u(bottom ? t.bottom : t.top, secondHeight) : 0.0f;
    }
}

// Only the positions depend on the destination's size. The uv pairs must arrive already as the
// shaders expect them, and the three unused floats are dropped, which takes a corner of 84 bytes
// to a vertex of 72.
void D3D11StretchFreeQuad(const StretchCorner corners[4], int destinationWidth,
                          int destinationHeight, D3D11StretchVertex8 out[4]) {
    for (int i = 0; i < 4; ++i) {
        out[i].x = DeviceX(corners[i].x, destinationWidth);
        out[i].y = DeviceY(corners[i].y, destinationHeight);
        std::memcpy(out[i].uv, corners[i].uv, sizeof(out[i].uv));
    }
}

int G_D3D11_StretchRect(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                        const RECT* sourceRect, ID3D11Texture2D* destination,
                        ID3D11RenderTargetView* destinationView, const RECT* destinationRect,
                        int linear, int alphaBlend, ID3D11VertexShader* vertexShader,
                        ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                        ID3D11ShaderResourceView* secondView, const RECT* secondRect,
                        const StretchCorner* corners, ID3D11Texture2D* third,
                        ID3D11ShaderResourceView* thirdView, int thirdWrap, double sourceShiftX,
                        double sourceShiftY) {
    // Drawing that is still queued must reach the context first. Otherwise it would be drawn after
    // the copy, and a source that it was meant to change would be read too early.
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
    int sw = 0, sh = 0, dw = 0, dh = 0, tw = 0, th = 0;
    TextureSize(source, &sw, &sh);
    TextureSize(destination, &dw, &dh);
    if (second != nullptr) TextureSize(second, &tw, &th);
    // A destination without size has no coordinates to map to.
    if (dw <= 0 || dh <= 0 || destinationView == nullptr) return 0;

    const bool eight = corners != nullptr;
    D3D11StretchVertex quad[4];
    D3D11StretchVertex8 quad8[4];
    if (eight)
        D3D11StretchFreeQuad(corners, dw, dh, quad8);
    else
        D3D11StretchQuad(sw, sh, sourceRect, dw, dh, destinationRect, tw, th, secondRect, quad);
    // Only the first source is shifted, and both ends move equally, so the scale stays the same.
    // With a width of 256, edges 64 and 192 and a shift of 0.5, u runs from 64.5 / 256 = 0.25195
    // to 192.5 / 256 = 0.75195.
    if (!eight && sw > 0 && sh > 0 && (sourceShiftX != 0.0 || sourceShiftY != 0.0)) {
        const RECT r = sourceRect ? *sourceRect : Whole(sw, sh);
        for (int i = 0; i < 4; ++i) {  // left-top, right-top, left-bottom, right-bottom
            const bool right = i & 1, bottom = i & 2;
            quad[i].u0 = static_cast<float>(((right ? r.right : r.left) + sourceShiftX) / sw);
            quad[i].v0 = static_cast<float>(((bottom ? r.bottom : r.top) + sourceShiftY) / sh);
        }
    }
    const int stride = eight ? static_cast<int>(sizeof(D3D11StretchVertex8))
                             : static_cast<int>(sizeof(D3D11StretchVertex));
    // Nothing has been bound yet: a copy that cannot have its vertices leaves every state as is.
    if (!FillVertices(eight ? static_cast<const void*>(quad8) : static_cast<const void*>(quad),
                      4 * stride))
        return 0;

    const D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    // The destination is bound before the source views because the source may be the target
    // currently bound. Replacing the target first frees that texture for reading; a view set
    // earlier would end up null.
    G_D3D11_OMSetRenderTargets(1, &destinationView, nullptr);
    G_D3D11_PSSetShaderResources(0, 1, &sourceView);
    int views = 1;
    if (second != nullptr) {
        G_D3D11_PSSetShaderResources(1, 1, &secondView);
        views = 2;
    }
    // A third source without a second still raises the count to 3. Slot 1 is then restored too,
    // which only rebinds what the cache already holds there.
    if (third != nullptr) {
        G_D3D11_PSSetShaderResources(2, 1, &thirdView);
        views = 3;
    }
    // The viewport spans the whole destination, matching the size DeviceX and DeviceY divided by.
    // The destination rectangle is expressed by the vertices alone.
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(dw), static_cast<float>(dh),
                                  0.0f, 1.0f};
    G_D3D11_RSSetViewports(1, &viewport);
    ID3D11SamplerState* sampler = s.sampler[linear ? 1 : 0];
    G_D3D11_PSSetSamplers(0, 1, &sampler);
    int samplers = 1;
    if (second != nullptr) {
        G_D3D11_PSSetSamplers(1, 1, &sampler);
        samplers = 2;
    }
    if (third != nullptr) {
        // Only the low byte counts: 1 selects the wrapping sampler, while 0x100 masks to 0 and
        // keeps the sampler of the other sources.
        ID3D11SamplerState* wrap = (thirdWrap & 0xFF) ? s.sampler[2] : sampler;
        G_D3D11_PSSetSamplers(2, 1, &wrap);
        samplers = 3;
    }
    G_D3D11_RSSetState(s.rasterizer);
    G_D3D11_OMSetDepthStencilState(s.depthStencil, 0);
    const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    G_D3D11_OMSetBlendState(s.blend[alphaBlend ? 1 : 0], factor, 0xFFFFFFFFu);
    G_D3D11_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // The layout follows the vertex format and not the shader, so a caller's own vertex shader
    // must accept the inputs of the format in use: two coordinate pairs normally, eight with free
    // corners.
    G_D3D11_IASetInputLayout(BuiltinLayout(eight));
    G_D3D11_PSSetShader(pixelShader ? pixelShader : D3D11BuiltinShaders.simplePixel, nullptr, 0);
    G_D3D11_VSSetShader(vertexShader ? vertexShader : BuiltinVertexShader(eight), nullptr, 0);
    ID3D11Buffer* buffer = D3D11CommonBuffers.vertexBuffer;
    const UINT strideU = static_cast<UINT>(stride), offset = 0;
    G_D3D11_IASetVertexBuffers(0, 1, &buffer, &strideU, &offset);
    G_D3D11_Draw(4, 0);

    RestoreFromCache(samplers, views);
    return 0;
}

// ---- Rectangle clear ----

namespace {

// The fill's depth state and its texel of the colour; false when either cannot be had.
bool FillObjects(const FLOAT color[4]) {
    // Each object is made once and kept, and a failure puts its pointer back to null so that the
    // next clear tries again.
    D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    if (s.fillDepth == nullptr) {
        const D3D11_DEPTH_STENCIL_DESC d = AlwaysPassingDepth(true);
        if (FAILED(G_D3D11_CreateDepthStencilState(&d, &s.fillDepth))) {
            s.fillDepth = nullptr;
            return false;
        }
    }
    if (s.fillTexture == nullptr) {
        // Four 32-bit floats: the colour reaches the target as a clear would write it, whatever
        // the target's format.
        D3D11_TEXTURE2D_DESC d{};
        d.Width = d.Height = 1;
        d.MipLevels = d.ArraySize = 1;
        d.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
        d.SampleDesc.Count = 1;
        d.Usage = D3D11_USAGE_DEFAULT;
        d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        // The texel is created with the colour already in it; its single row is 16 bytes long.
        D3D11_SUBRESOURCE_DATA data{color, sizeof(FLOAT) * 4, 0};
        if (FAILED(G_D3D11_CreateTexture2DDirect(&d, &data, &s.fillTexture))) {
            s.fillTexture = nullptr;
            return false;
        }
        if (FAILED(G_D3D11_CreateShaderResourceViewDirect(s.fillTexture, nullptr, &s.fillView))) {
            s.fillView = nullptr;
            // The texture is given up together with the failed view. A non-null fillTexture thus
            // implies a usable fillView, which the branch below and the caller rely on.
            G_D3D11_ReleaseTexture2D(s.fillTexture);
            s.fillTexture = nullptr;
            return false;
        }
    } else if (std::memcmp(s.fillColor, color, sizeof(s.fillColor)) != 0) {
        // An unchanged colour costs no upload. The comparison is by bytes, so 0.0 and -0.0 count
        // as different, which merely uploads once more. The update takes its place in the
        // context's order, so earlier fills keep their colour.
        G_D3D11_UpdateSubresourceDirect(s.fillTexture, 0, nullptr, color, sizeof(FLOAT) * 4, 0);
    }
    // Recorded only after the texel has been made or updated, so fillColor describes what the
    // texture holds.
    std::memcpy(s.fillColor, color, sizeof(s.fillColor));
    return true;
}

}  // namespace

int G_D3D11_ClearRect(ID3D11RenderTargetView* target, ID3D11DepthStencilView* depth, int width,
                      int height, const RECT& rect, const FLOAT color[4]) {
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
    // The cut works on a copy. On a 640-pixel-wide target, left -10 and right 700 become 0 and
    // 640; a rectangle wholly outside ends with left >= right and returns 0 before anything is
    // made or bound.
    RECT r = rect;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > width) r.right = width;
    if (r.bottom > height) r.bottom = height;
    if (r.left >= r.right || r.top >= r.bottom || (target == nullptr && depth == nullptr)) return 0;
    if (!FillObjects(color)) return -1;
    D3D11StretchVertex quad[4];
    // The source counts as a 1 x 1 texture taken whole, so every pixel of the quad samples the
    // single texel. No second source is given, so its coordinates are 0.
    D3D11StretchQuad(1, 1, nullptr, width, height, &r, 0, 0, nullptr, quad);
    if (!FillVertices(quad, sizeof(quad))) return 0;

    const D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    // The depth sits at 1.0 wherever the quad lies: the simple-transfer vertex shader puts it at
    // z 0, which a depth range of 1.0 to 1.0 carries to the far plane.
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                  1.0f, 1.0f};
    G_D3D11_RSSetViewports(1, &viewport);
    G_D3D11_PSSetShaderResources(0, 1, &s.fillView);
    G_D3D11_PSSetSamplers(0, 1, &s.sampler[0]);
    G_D3D11_RSSetState(s.rasterizer);
    const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The copying blend keeps the colour as given; the alpha one would mix it with the target's
    // old content.
    G_D3D11_OMSetBlendState(s.blend[0], factor, 0xFFFFFFFFu);
    G_D3D11_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    G_D3D11_IASetInputLayout(BuiltinLayout(false));
    G_D3D11_PSSetShader(D3D11BuiltinShaders.simplePixel, nullptr, 0);
    G_D3D11_VSSetShader(BuiltinVertexShader(false), nullptr, 0);
    ID3D11Buffer* buffer = D3D11CommonBuffers.vertexBuffer;
    const UINT stride = sizeof(D3D11StretchVertex), offset = 0;
    G_D3D11_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    // The colour and the depth go in passes of their own: a depth buffer need not have the
    // colour target's size.
    if (target != nullptr) {
        G_D3D11_OMSetRenderTargets(1, &target, nullptr);
        G_D3D11_OMSetDepthStencilState(s.depthStencil, 0);
        G_D3D11_Draw(4, 0);
    }
    if (depth != nullptr) {
        // With no colour target bound, this pass changes depth alone. It needs fillDepth, since
        // the copy's own depth state writes none.
        G_D3D11_OMSetRenderTargets(0, nullptr, depth);
        G_D3D11_OMSetDepthStencilState(s.fillDepth, 0);
        G_D3D11_Draw(4, 0);
    }
    RestoreFromCache(1, 1);
    return 0;
}

// ---- Start and end ----

namespace {

// The level range is left unbounded so that it never limits the choice of mip level. MaxAnisotropy
// has no effect with the point and linear filters used here.
D3D11_SAMPLER_DESC Sampler(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
    D3D11_SAMPLER_DESC d{};
    d.Filter = filter;
    d.AddressU = d.AddressV = d.AddressW = address;
    d.MipLODBias = 0.0f;
    d.MaxAnisotropy = 16;
    d.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    d.MinLOD = -FLT_MAX;
    d.MaxLOD = FLT_MAX;
    return d;
}

D3D11_BLEND_DESC Blend(bool alpha) {
    D3D11_BLEND_DESC d{};
    d.AlphaToCoverageEnable = FALSE;
    d.IndependentBlendEnable = FALSE;
    for (D3D11_RENDER_TARGET_BLEND_DESC& t : d.RenderTarget) {
        // Blending is on even for the plain copy, where source * 1 + destination * 0 leaves the
        // source unchanged, alpha included.
        t.BlendEnable = TRUE;
        t.SrcBlend = t.SrcBlendAlpha = D3D11_BLEND_ONE;
        t.DestBlend = t.DestBlendAlpha = D3D11_BLEND_ZERO;
        t.BlendOp = t.BlendOpAlpha = D3D11_BLEND_OP_ADD;
        t.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    }
    if (alpha) {
        // Changing target 0 is enough, because with IndependentBlendEnable off Direct3D 11 applies
        // its settings to all targets. Alpha is blended like colour: source alpha 0.5 over
        // destination alpha 1.0 gives 0.5 * 0.5 + 1.0 * 0.5 = 0.75.
        D3D11_RENDER_TARGET_BLEND_DESC& t = d.RenderTarget[0];
        t.SrcBlend = t.SrcBlendAlpha = D3D11_BLEND_SRC_ALPHA;
        t.DestBlend = t.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
    }
    return d;
}

// Completes the log line the start message opened, and returns -1 so that a failing step can
// report and leave in one statement.
int Fail(const char16_t* message) {
    WriteLogTextUtf16(message);
    return -1;
}

}  // namespace

// Objects that already exist are skipped, so a call after a failure makes only the missing ones.
// What was made before a failure stays in place until G_D3D11_TerminateStretchRect.
int G_D3D11_InitStretchRect() {
    D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    WriteLogTextUtf16(u"画像の単純転送処理の初期化... ");
    static const char16_t* const kBlendFailures[2] = {
        u"単純転送用の ID3D11BlendState の作成に失敗しました\n",
        u"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n"};
    for (int i = 0; i < 2; ++i) {
        if (s.blend[i] != nullptr) continue;
        const D3D11_BLEND_DESC d = Blend(i == 1);
        if (FAILED(G_D3D11_CreateBlendState(&d, &s.blend[i]))) {
            s.blend[i] = nullptr;
            return Fail(kBlendFailures[i]);
        }
    }
    struct SamplerRow {
        D3D11_FILTER filter;
        D3D11_TEXTURE_ADDRESS_MODE address;
        const char16_t* failure;
    };
    // The row order is a contract with the drawing code, which takes index 0 or 1 by the linear
    // flag and index 2 for a wrapped third source.
    static const SamplerRow kSamplers[3] = {
        {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
         u"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
        {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP,
         u"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
        {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP,
         u"最近点サンプリング及びWRAP単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
    };
    for (int i = 0; i < 3; ++i) {
        if (s.sampler[i] != nullptr) continue;
        const D3D11_SAMPLER_DESC d = Sampler(kSamplers[i].filter, kSamplers[i].address);
        if (FAILED(G_D3D11_CreateSamplerState(&d, &s.sampler[i]))) {
            s.sampler[i] = nullptr;
            return Fail(kSamplers[i].failure);
        }
    }
    if (s.rasterizer == nullptr) {
        D3D11_RASTERIZER_DESC d{};
        d.FillMode = D3D11_FILL_SOLID;
        // Clockwise triangles face the front here, and the corner order left-top, right-top,
        // left-bottom, right-bottom yields them. Corners given in a mirrored order would turn the
        // quad round and it would be culled.
        d.CullMode = D3D11_CULL_BACK;
        d.FrontCounterClockwise = FALSE;
        d.DepthClipEnable = TRUE;
        if (FAILED(G_D3D11_CreateRasterizerState(&d, &s.rasterizer))) {
            s.rasterizer = nullptr;
            return Fail(u"単純転送用の ID3D11RasterizerState の作成に失敗しました\n");
        }
    }
    if (s.depthStencil == nullptr) {
        const D3D11_DEPTH_STENCIL_DESC d = AlwaysPassingDepth(false);
        if (FAILED(G_D3D11_CreateDepthStencilState(&d, &s.depthStencil))) {
            s.depthStencil = nullptr;
            return Fail(u"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n");
        }
    }
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

// Every pointer goes back to null after its release, so a later G_D3D11_InitStretchRect makes the
// objects anew instead of taking a released one for ready.
int G_D3D11_TerminateStretchRect() {
    D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    for (ID3D11BlendState*& b : s.blend) {
        G_D3D11_ReleaseBlendState(b);
        b = nullptr;
    }
    for (ID3D11SamplerState*& t : s.sampler) {
        G_D3D11_ReleaseSamplerState(t);
        t = nullptr;
    }
    G_D3D11_ReleaseRasterizerState(s.rasterizer);
    s.rasterizer = nullptr;
    G_D3D11_ReleaseDepthStencilState(s.depthStencil);
    s.depthStencil = nullptr;
    G_D3D11_ReleaseDepthStencilState(s.fillDepth);
    s.fillDepth = nullptr;
    G_D3D11_ReleaseShaderResourceView(s.fillView);
    s.fillView = nullptr;
    G_D3D11_ReleaseTexture2D(s.fillTexture);
    // The remembered fillColor needs no reset: with this pointer null, the next fill creates the
    // texel from its own colour without comparing.
    s.fillTexture = nullptr;
    return 0;
}

}  // namespace ZiDaz
