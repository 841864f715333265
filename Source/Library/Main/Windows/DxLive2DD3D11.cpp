// The Direct3D 11 half of the Live2D renderer. Every draw makes the device objects it needs from
// the Live2D shader pack and lets them go at its end, so nothing outlives a device; the masks are
// drawn into a target of the viewport's size, which the masked program reads at each pixel's
// place. Afterwards the context is given back the state the back end's cache holds.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxDeviceRecords.h"
#include "Main/Windows/DxLive2DDraw.h"

namespace ZiDaz {

namespace {

// The objects of one draw.
struct Objects {
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* normal = nullptr;
    ID3D11PixelShader* masked = nullptr;
    ID3D11PixelShader* mask = nullptr;
    ID3D11InputLayout* layout = nullptr;
    ID3D11SamplerState* sampler = nullptr;
    ID3D11BlendState* blends[4] = {};  // normal, additive, multiplicative, the mask pass
    ID3D11RasterizerState* rasterizer = nullptr;
    ID3D11DepthStencilState* depth = nullptr;
    ID3D11Texture2D* maskTexture = nullptr;
    ID3D11RenderTargetView* maskTarget = nullptr;
    ID3D11ShaderResourceView* maskView = nullptr;
    // Runs on every return of G_D3D11_DrawLive2DMeshes once the objects exist, also when
    // MakeObjects stopped halfway: members it never reached are still null from their
    // initialisers. The two views go before the texture they were made from.
    ~Objects() {
        ReleaseAndClear(vertexShader);
        ReleaseAndClear(normal);
        ReleaseAndClear(masked);
        ReleaseAndClear(mask);
        ReleaseAndClear(layout);
        ReleaseAndClear(sampler);
        for (auto*& b : blends) ReleaseAndClear(b);
        ReleaseAndClear(rasterizer);
        ReleaseAndClear(depth);
        ReleaseAndClear(maskView);
        ReleaseAndClear(maskTarget);
        ReleaseAndClear(maskTexture);
    }
};

// False when the pack has no program of this name or the device refuses it, so a caller needs only
// the one test.
bool MakePixelShader(const char* name, ID3D11PixelShader** shader) {
    std::size_t size = 0;
    const void* code = FindLive2DShader(name, &size);
    return code != nullptr &&
           SUCCEEDED(G_D3D11_CreatePixelShaderDirect(code, size, nullptr, shader)) &&
           *shader != nullptr;
}

// A blend description: colour source and destination factors, alpha source and destination.
D3D11_BLEND_DESC BlendOf(D3D11_BLEND source, D3D11_BLEND destination, D3D11_BLEND alphaSource,
                         D3D11_BLEND alphaDestination) {
    // Zeroing leaves IndependentBlendEnable false, so the settings of RenderTarget[0] hold for
    // every bound target, and alpha-to-coverage stays off.
    D3D11_BLEND_DESC d{};
    D3D11_RENDER_TARGET_BLEND_DESC& t = d.RenderTarget[0];
    t.BlendEnable = TRUE;
    t.SrcBlend = source;
    t.DestBlend = destination;
    t.BlendOp = D3D11_BLEND_OP_ADD;
    t.SrcBlendAlpha = alphaSource;
    t.DestBlendAlpha = alphaDestination;
    t.BlendOpAlpha = D3D11_BLEND_OP_ADD;
    t.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    return d;
}

// Fills the record step by step and returns false at the first failure; what was made by then
// stays in it for the destructor to release.
bool MakeObjects(Objects* o, bool needMask, UINT width, UINT height) {
    std::size_t size = 0;
    const void* vs = FindLive2DShader("live2d_vs.vso", &size);
    if (vs == nullptr ||
        FAILED(G_D3D11_CreateVertexShaderDirect(vs, size, nullptr, &o->vertexShader)))
        return false;
    // Must match Live2DVertex: two floats of position from byte 0, two floats of texture place
    // from byte 8. The layout is checked against the input signature in the vertex program's code,
    // which is why that code and its size are passed along with it.
    const D3D11_INPUT_ELEMENT_DESC elements[2] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    if (FAILED(G_D3D11_CreateInputLayout(elements, 2, vs, size, &o->layout))) return false;
    if (!MakePixelShader("live2d_ps_normal.pso", &o->normal) ||
        !MakePixelShader("live2d_ps_masked.pso", &o->masked) ||
        !MakePixelShader("live2d_ps_mask.pso", &o->mask))
        return false;
    // Zeroes are not enough here: a MaxLOD of 0 would pin sampling to the largest mip level, and 0
    // is no valid address mode or comparison.
    D3D11_SAMPLER_DESC sampler{};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
    sampler.MaxLOD = 3.402823466e+38f;
    if (FAILED(G_D3D11_CreateSamplerState(&sampler, &o->sampler))) return false;
    // The framework's blend modes over premultiplied colour; additive and multiplicative keep the
    // target's alpha.
    const D3D11_BLEND_DESC blends[4] = {
        BlendOf(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE,
                D3D11_BLEND_INV_SRC_ALPHA),
        BlendOf(D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_ONE),
        BlendOf(D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ZERO,
                D3D11_BLEND_ONE),
        BlendOf(D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_ONE,
                D3D11_BLEND_INV_SRC_ALPHA),
    };
    // The places matter: 0 to 2 are picked directly by a mesh's Blend value, and 3 is used for the
    // mask pass alone.
    for (int i = 0; i < 4; ++i)
        if (FAILED(G_D3D11_CreateBlendState(&blends[i], &o->blends[i]))) return false;
    // Starts from the back end's current description so that the fields not set below, such as
    // ScissorEnable, stay in force for the model. Culling is off, so triangles of either winding
    // are drawn.
    D3D11_RASTERIZER_DESC raster = D3D11StateCache.rasterizerDesc;
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = D3D11_CULL_NONE;
    raster.DepthBias = 0;
    if (FAILED(G_D3D11_CreateRasterizerState(&raster, &o->rasterizer))) return false;
    // With the depth test off and stencil left disabled by the zeroes, drawing order alone decides
    // what covers what.
    D3D11_DEPTH_STENCIL_DESC depth{};
    depth.DepthEnable = FALSE;
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    depth.DepthFunc = D3D11_COMPARISON_ALWAYS;
    if (FAILED(G_D3D11_CreateDepthStencilState(&depth, &o->depth))) return false;
    // The mask members then stay null. The draw loop touches them only for a drawable with
    // MaskCount above 0, the same test Live2DListHasMasks makes over the same order, so the two
    // must be changed together.
    if (!needMask) return true;
    // One texel for each whole viewport pixel, bound both ways because the mask pass writes it and
    // the masked program then reads it.
    D3D11_TEXTURE2D_DESC t{};
    t.Width = width;
    t.Height = height;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    t.SampleDesc.Count = 1;
    t.Usage = D3D11_USAGE_DEFAULT;
    t.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    return SUCCEEDED(G_D3D11_CreateTexture2DDirect(&t, nullptr, &o->maskTexture)) &&
           SUCCEEDED(
               G_D3D11_CreateRenderTargetViewDirect(o->maskTexture, nullptr, &o->maskTarget)) &&
           SUCCEEDED(G_D3D11_CreateShaderResourceViewDirect(o->maskTexture, nullptr, &o->maskView));
}

// Null when the graph or its texture is missing. The view still belongs to the texture record, no
// reference being added here, so DrawMesh must not release it.
ID3D11ShaderResourceView* ViewOf(HandleValue graph) {
    D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(LookUpGraphRecord(graph, 0));
    return t != nullptr ? t->View : nullptr;
}

// Makes a buffer holding a copy of the data; the caller releases it. The size is rounded up to a
// multiple of 16, which constant buffers require: 9 indices are 18 bytes, and (18 + 15) & ~15
// gives 32.
ID3D11Buffer* BufferOf(UINT bind, const void* data, UINT bytes) {
    D3D11_BUFFER_DESC d{};
    d.ByteWidth = (bytes + 15) & ~15u;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = bind;
    // The device reads the full rounded ByteWidth from the initial data, so passing the caller's
    // pointer would read past its end; the padding bytes are zero.
    std::vector<unsigned char> padded(d.ByteWidth, 0);
    std::memcpy(padded.data(), data, bytes);
    D3D11_SUBRESOURCE_DATA initial{padded.data(), 0, 0};
    ID3D11Buffer* buffer = nullptr;
    if (FAILED(G_D3D11_CreateBufferDirect(&d, &initial, &buffer))) return nullptr;
    return buffer;
}

// Draws one drawable with the pixel program and blend state bound by the caller; false when its
// texture or buffers are missing (it is then left out).
bool DrawMesh(const Live2DMesh& mesh, const float matrix[16], const Live2DPixelConstants& pixel) {
    // Comes first because the vertex count sizes an array below and the indices are handed to the
    // device as they are.
    if (!Live2DMeshDrawable(mesh)) return false;
    ID3D11ShaderResourceView* view = ViewOf(mesh.Texture);
    if (view == nullptr) return false;
    std::vector<Live2DVertex> vertices(static_cast<std::size_t>(mesh.VertexCount));
    Live2DVerticesOf(mesh, vertices.data());
    ID3D11Buffer* vb = BufferOf(D3D11_BIND_VERTEX_BUFFER, vertices.data(),
                                static_cast<UINT>(vertices.size() * sizeof(Live2DVertex)));
    ID3D11Buffer* ib =
        BufferOf(D3D11_BIND_INDEX_BUFFER, mesh.Indices,
                 static_cast<UINT>(mesh.IndexCount) * static_cast<UINT>(sizeof(std::uint16_t)));
    // The matrix goes to slot 0 of the vertex stage and the pixel constants to slot 0 of the pixel
    // stage; each stage has its own slots, so they do not collide.
    ID3D11Buffer* vc = BufferOf(D3D11_BIND_CONSTANT_BUFFER, matrix, 16 * sizeof(float));
    ID3D11Buffer* pc = BufferOf(D3D11_BIND_CONSTANT_BUFFER, &pixel, sizeof pixel);
    const bool ok = vb != nullptr && ib != nullptr && vc != nullptr && pc != nullptr;
    if (ok) {
        const UINT stride = sizeof(Live2DVertex), offset = 0;
        G_D3D11_IASetVertexBuffers(0, 1, &vb, &stride, &offset);
        G_D3D11_IASetIndexBuffer(ib, DXGI_FORMAT_R16_UINT, 0);
        G_D3D11_VSSetConstantBuffers(0, 1, &vc);
        G_D3D11_PSSetConstantBuffers(0, 1, &pc);
        // Sets slot 0 only: slot 1 keeps the mask view the caller bound for a masked drawable.
        G_D3D11_PSSetShaderResources(0, 1, &view);
        G_D3D11_DrawIndexed(static_cast<UINT>(mesh.IndexCount), 0, 0);
    }
    // Releasing right after the draw is allowed because the context holds its own references to
    // bound buffers. It also runs when only some of the four were made.
    ReleaseAndClear(vb);
    ReleaseAndClear(ib);
    ReleaseAndClear(vc);
    ReleaseAndClear(pc);
    return ok;
}

// Gives the context back what the back end's cache holds.
void RestoreCachedState() {
    // Works only as long as the binds made during the draw leave the cache's fields alone. The
    // render target and viewport are not set here, since the draw loop puts them back after each
    // mask pass.
    D3D11StateCacheData& c = D3D11StateCache;
    G_D3D11_PSSetShaderResources(0, 2, c.pixelViews);
    G_D3D11_PSSetSamplers(0, 2, c.samplers);
    G_D3D11_OMSetBlendState(c.blend, nullptr, 0xFFFFFFFFu);
    G_D3D11_RSSetState(c.rasterizer);
    G_D3D11_OMSetDepthStencilState(c.depthStencil, 0);
    G_D3D11_IASetInputLayout(c.inputLayout);
    G_D3D11_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(c.topology));
    const UINT stride = static_cast<UINT>(c.vertexStride), offset = 0;
    G_D3D11_IASetVertexBuffers(0, 1, &c.vertexBuffer, &stride, &offset);
    G_D3D11_IASetIndexBuffer(c.indexBuffer, static_cast<DXGI_FORMAT>(c.indexFormat), 0);
    G_D3D11_VSSetShader(c.vertexShader, nullptr, 0);
    G_D3D11_PSSetShader(c.pixelShader, nullptr, 0);
    G_D3D11_ResendAllStates();
}

}  // namespace

// Uses the order and mask numbers unchecked; DrawLive2DMeshes checks them beforehand. Returns -1
// when nothing could be started, but 0 even if single drawables were left out, as DrawMesh's
// result is not looked at.
int G_D3D11_DrawLive2DMeshes(const Live2DDrawList* list) {
    if (list == nullptr || D3D11Api.device == nullptr) return -1;
    // Comes before any state is bound here, so that draws still waiting go out under their own
    // state and lie beneath the model.
    G_D3D11_DrawPending();
    D3D11StateCacheData& c = D3D11StateCache;
    ID3D11RenderTargetView* target = c.renderTargetViews[0];
    const D3D11_VIEWPORT viewport = c.viewport;
    // A size below 1 would be cut to 0 by the casts below, and a texture cannot have a side of 0.
    if (target == nullptr || viewport.Width < 1.0f || viewport.Height < 1.0f) return -1;
    const bool needMask = Live2DListHasMasks(*list);
    const UINT width = static_cast<UINT>(viewport.Width);
    const UINT height = static_cast<UINT>(viewport.Height);
    Objects o;
    if (!MakeObjects(&o, needMask, width, height)) return -1;

    G_D3D11_IASetInputLayout(o.layout);
    G_D3D11_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    G_D3D11_VSSetShader(o.vertexShader, nullptr, 0);
    // A geometry program left bound would otherwise take in the model's triangles.
    G_D3D11_GSSetShader(nullptr, nullptr, 0);
    ID3D11SamplerState* samplers[2] = {o.sampler, o.sampler};
    G_D3D11_PSSetSamplers(0, 2, samplers);
    G_D3D11_RSSetState(o.rasterizer);
    G_D3D11_OMSetDepthStencilState(o.depth, 0);
    // Starts at 0,0 even where the real viewport does not: with a viewport at (100, 50), what
    // lands on target pixel (110, 60) lands on mask texel (10, 10).
    const D3D11_VIEWPORT maskViewport{
        0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
    for (int i = 0; i < list->OrderCount; ++i) {
        const Live2DMesh& mesh = list->Meshes[list->Order[i]];
        const bool masked = mesh.MaskCount > 0;
        if (masked) {
            // The masks' cover, drawn afresh for this drawable.
            ID3D11ShaderResourceView* none = nullptr;
            // The mask texture may still be bound for reading from the previous masked drawable,
            // and a resource cannot be read and written at once.
            G_D3D11_PSSetShaderResources(1, 1, &none);
            G_D3D11_OMSetRenderTargets(1, &o.maskTarget, nullptr);
            G_D3D11_RSSetViewports(1, &maskViewport);
            // One texture serves all masked drawables, so the cover left by the one before must go
            // first.
            const FLOAT clear[4] = {0, 0, 0, 0};
            G_D3D11_ClearRenderTargetViewDirect(o.maskTarget, clear);
            G_D3D11_PSSetShader(o.mask, nullptr, 0);
            // Several masks add up to their union: a source alpha of 0.5 over a stored 0.5 gives
            // 0.5 + 0.5 x (1 - 0.5) = 0.75.
            G_D3D11_OMSetBlendState(o.blends[3], nullptr, 0xFFFFFFFFu);
            // A mask is drawn whether or not it is itself in the order, and with unmasked
            // constants, so its own masks play no part. One that cannot be drawn adds no cover.
            for (int k = 0; k < mesh.MaskCount; ++k)
                DrawMesh(list->Meshes[mesh.Masks[k]], list->Matrix,
                         Live2DPixelConstantsOf(list->Meshes[mesh.Masks[k]], false));
            // The target must change back before the mask view is bound: while the texture is
            // still the render target, the runtime would put null in the slot instead.
            G_D3D11_OMSetRenderTargets(1, &target, c.depthView);
            G_D3D11_RSSetViewports(1, &viewport);
            G_D3D11_PSSetShaderResources(1, 1, &o.maskView);
        }
        // Any other value falls back to normal, which also keeps index 3, the mask pass's state,
        // out of reach.
        const int blend = mesh.Blend >= 0 && mesh.Blend <= 2 ? mesh.Blend : 0;
        G_D3D11_OMSetBlendState(o.blends[blend], nullptr, 0xFFFFFFFFu);
        G_D3D11_PSSetShader(masked ? o.masked : o.normal, nullptr, 0);
        DrawMesh(mesh, list->Matrix, Live2DPixelConstantsOf(mesh, masked));
    }
    // Takes the mask view out of slot 1 before its texture is released at the end of the function.
    ID3D11ShaderResourceView* none[2] = {nullptr, nullptr};
    G_D3D11_PSSetShaderResources(0, 2, none);
    RestoreCachedState();
    return 0;
}

}  // namespace ZiDaz
