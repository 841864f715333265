// The Direct3D 11 side of the front end's back-end seam: the dispatcher targets that hand a
// setting to the state cache, and the table of device kind 2.
#include "Main/Windows/DxD3D11Targets.h"

#include <cstring>

#include "Main/DxGraphicsDraw.h"
#include "Main/DxHandle.h"
#include "Main/DxMath.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Batch.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Filter.h"
#include "Main/Windows/DxD3D11GraphDraw.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11Mask.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxD3D11ReadBack.h"
#include "Main/Windows/DxD3D11Shapes.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StretchCopy.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxDeviceRecords.h"

namespace ZiDaz {

// Carries the front end's settings, draw-target changes and clears to the Direct3D 11 state cache,
// and gathers the back end's operations in one function table. InstallD3D11Backend registers that
// table, and the front end's calls then arrive through its pointers. Code that changes state
// itself first draws the pending batch, so vertices already queued keep the settings they were
// issued with. A target change binds the colour target before the depth buffer, because the depth
// choice is measured against render target 0. D3D11TargetState, starting with opaque white as the
// vertex colour, remembers between calls which graph each slot holds on the device.
D3D11TargetStateData D3D11TargetState = {0xFFFFFFFFu, 0, 0, 0};

namespace {

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}

DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

bool HasDevice() {
    return G_D3D11_DeviceExists() != 0;
}

// These values are tested before a target is treated as a handle, so that UpdateAlphaTargetFlag
// does not ask for the handle type or record of a screen.
bool IsScreenTarget(HandleValue target) {
    return target == -2 || target == -3 || target == -4 || target == -16;
}

}  // namespace

// ---- Forwarding targets ----

int G_D3D11_ApplyLightEnable(int slot, int enable) {
    return G_D3D11_ChangeLightEnable(slot, enable);
}

// Copies the light field by field into a zeroed descriptor, the inner cone becoming Theta and the
// outer one Phi. A null light returns -1 and leaves the cache alone.
int G_D3D11_ApplyLightState(int slot, const LightParams* light) {
    if (light == nullptr) return -1;
    D3D11LightDesc d{};
    d.Type = light->Type;
    // The sizes are those of the destination arrays, so the arrays in LightParams must be at least
    // as long.
    std::memcpy(d.Diffuse, light->Diffuse, sizeof(d.Diffuse));
    std::memcpy(d.Specular, light->Specular, sizeof(d.Specular));
    std::memcpy(d.Ambient, light->Ambient, sizeof(d.Ambient));
    std::memcpy(d.Position, light->Position, sizeof(d.Position));
    std::memcpy(d.Direction, light->Direction, sizeof(d.Direction));
    d.Range = light->Range;
    d.Falloff = light->Falloff;
    d.Attenuation0 = light->Attenuation0;
    d.Attenuation1 = light->Attenuation1;
    d.Attenuation2 = light->Attenuation2;
    d.Theta = light->InnerCone;
    d.Phi = light->OuterCone;
    return G_D3D11_ChangeLightState(slot, &d);
}

int G_D3D11_ApplyTextureFilter(int filter) {
    return G_D3D11_ChangeDrawMode(filter);
}

// Only the low 24 bits go on, so a colour with something in its top byte, such as 0xFF102030,
// reaches the cache as 0x102030 and compares equal to the plain colour.
int G_D3D11_ApplyFogColor(int color) {
    return G_D3D11_ChangeFogColor(static_cast<std::uint32_t>(color) & 0xFFFFFFu);
}

int G_D3D11_ApplyFogRange(float start, float end) {
    return G_D3D11_ChangeFogRange(start, end);
}

// Both directions go to the same sampler as two separate cache changes; their results are dropped
// and the answer is 0.
int G_D3D11_ApplyTextureAddressUV(int u, int v, int sampler) {
    G_D3D11_ChangeTextureAddressU(u, sampler);
    G_D3D11_ChangeTextureAddressV(v, sampler);
    return 0;
}

int G_D3D11_ApplyTextureTransform(int use, const Matrix4F* matrix) {
    return G_D3D11_ChangeTextureTransform(use, matrix);
}

int G_D3D11_ApplyViewMatrix(const Matrix4F* matrix) {
    return G_D3D11_ChangeViewMatrix(matrix);
}

int G_D3D11_ApplyWorldMatrix(const Matrix4F* matrix) {
    return G_D3D11_ChangeWorldMatrix(matrix);
}

int G_D3D11_ApplyMaxAnisotropy(int value) {
    return G_D3D11_ChangeMaxAnisotropy(value, -1);
}

// ---- Fog ----

namespace {

// Shared by fog enable and fog mode: `cached` is a reference to a field of D3D11StateCache, so the
// assignment below updates the cache itself. Without a device nothing is stored and the result is
// still 0.
int ApplyFogValue(std::int32_t& cached, int value) {
    if (!HasDevice()) return 0;
    D3D11StateCacheData& c = D3D11StateCache;
    // An unchanged value costs no flush. During G_D3D11_ReapplyDeviceStates refreshAll is set, and
    // then even an equal value goes through.
    if (cached == value && !c.refreshAll) return 0;
    // The queued vertices were issued under the old fog value, so they must be drawn before the
    // cache takes the new one.
    G_D3D11_DrawPending();
    cached = value;
    c.stateChanged = 1;
    return 0;
}

}  // namespace

int G_D3D11_ApplyFogEnable(int flag) {
    return ApplyFogValue(D3D11StateCache.fogEnable, flag);
}

int G_D3D11_ApplyFogMode(int mode) {
    return ApplyFogValue(D3D11StateCache.fogMode, mode);
}

// ---- Clearing ----

namespace {

// The pixel size of mip level `mip` of the texture a view lies on (0 x 0 without one).
void ViewSize(ID3D11View* view, UINT mip, int* width, int* height) {
    *width = *height = 0;
    // Stays null when the view yields no resource, and the caller then gets the 0 by 0 set above.
    ID3D11Resource* resource = nullptr;
    G_D3D11_GetViewResource(view, &resource);
    if (resource == nullptr) return;
    // The view keeps its texture alive.
    resource->Release();
    // The cast holds only for views on 2D textures. The size halves per level but never drops
    // below 1: a 256 by 4 texture at mip 3 gives 32 by 1, since 4 >> 3 is 0.
    D3D11_TEXTURE2D_DESC t{};
    G_D3D11_GetTexture2DDesc(static_cast<ID3D11Texture2D*>(resource), &t);
    *width = static_cast<int>(t.Width >> mip > 0 ? t.Width >> mip : 1);
    *height = static_cast<int>(t.Height >> mip > 0 ? t.Height >> mip : 1);
}

// Finds the mip level the view was made for and measures that level rather than the whole texture.
// View kinds without a mip slice, such as multisampled ones, keep level 0.
void RenderTargetSize(ID3D11RenderTargetView* view, int* width, int* height) {
    D3D11_RENDER_TARGET_VIEW_DESC d{};
    G_D3D11_GetRenderTargetViewDesc(view, &d);
    UINT mip = 0;
    if (d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) mip = d.Texture2D.MipSlice;
    if (d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) mip = d.Texture2DArray.MipSlice;
    ViewSize(view, mip, width, height);
}

// The depth counterpart of RenderTargetSize, reading the mip level from the depth view's own
// description.
void DepthSize(ID3D11DepthStencilView* view, int* width, int* height) {
    D3D11_DEPTH_STENCIL_VIEW_DESC d{};
    view->GetDesc(&d);
    UINT mip = 0;
    if (d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D) mip = d.Texture2D.MipSlice;
    if (d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DARRAY) mip = d.Texture2DArray.MipSlice;
    ViewSize(view, mip, width, height);
}

}  // namespace

// Clears the bound colour targets to the background colour and then the bound depth buffer. With a
// rectangle both are cleared through G_D3D11_ClearRect, otherwise whole through the clear calls
// for views. Without a device it does nothing and returns 0.
int G_D3D11_ClearDrawTarget(const RECT* rect) {
    if (!HasDevice()) return 0;
    const GraphicsSystemStateData& g = G();
    // Background components are 0 to 255 and the clear wants 0 to 1, so 51 becomes 0.2.
    const FLOAT color[4] = {static_cast<float>(g.BackgroundRed) / 255.0f,
                            static_cast<float>(g.BackgroundGreen) / 255.0f,
                            static_cast<float>(g.BackgroundBlue) / 255.0f,
                            static_cast<float>(g.BackgroundAlpha) / 255.0f};
    const D3D11StateCacheData& c = D3D11StateCache;
    // A count from 1 to one less than kD3D11RenderTargets limits the loop to that many slots;
    // zero, a negative count or a larger one makes it visit all of them. Empty slots are skipped
    // either way.
    const int slots = g.RenderTargetCount > 0 && g.RenderTargetCount < kD3D11RenderTargets
                          ? g.RenderTargetCount
                          : kD3D11RenderTargets;
    for (int i = 0; i < slots; ++i) {
        ID3D11RenderTargetView* view = c.renderTargetViews[i];
        if (view == nullptr) continue;
        // Under the mask layer slot 0 holds the mask's work texture; the clear is the target's.
        ID3D11Texture2D* work = nullptr;
        ID3D11RenderTargetView* workView = nullptr;
        // Only slot 0 can hold the work texture. The view is swapped for the one
        // G_D3D11_DrawTargetObjects finds, since that function ignores the mask when it resolves
        // the draw target.
        if (i == 0 && G_D3D11_Mask_WorkTarget(&work, &workView) && view == workView) {
            ID3D11Texture2D* texture = nullptr;
            ID3D11ShaderResourceView* unused = nullptr;
            G_D3D11_DrawTargetObjects(&texture, &unused, &view);
            if (view == nullptr) continue;
        }
        // Draws queued before the clear must reach the target first, or they would appear on top
        // of the cleared picture.
        G_D3D11_DrawPending();
        if (rect != nullptr) {
            // Only the rectangle is cleared, as on the other renderers.
            int width = 0, height = 0;
            // The rectangle clear needs the size of the mip level being drawn to, which the view's
            // description tells.
            RenderTargetSize(view, &width, &height);
            G_D3D11_ClearRect(view, nullptr, width, height, *rect, color);
        } else {
            G_D3D11_ClearRenderTargetView(view, color, 0);
        }
    }
    // The depth view is the one bound in the cache; a target without a depth buffer ends here.
    if (c.depthView == nullptr) return 0;
    if (rect != nullptr) {
        int width = 0, height = 0;
        DepthSize(c.depthView, &width, &height);
        G_D3D11_ClearRect(nullptr, c.depthView, width, height, *rect, color);
    } else {
        // Resets depth to 1, the far end of the viewport's 0 to 1 range. Only the depth flag is
        // given, so stencil values stay.
        G_D3D11_ClearDepthStencilView(c.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0, 0);
    }
    return 0;
}

// ---- Draw settings ----

int G_D3D11_UpdateAlphaTargetFlag() {
    // The flag becomes 1 only if no slot from 1 up holds a graph and the draw target is a graph
    // whose image is a device image with alpha. It depends on both the slots and the draw target,
    // so it has to be computed again when either changes.
    DrawSettingsData& d = Draw();
    int flag = 0;
    bool extraSlot = false;
    for (int i = 1; i < kRenderTargetSlots; ++i)
        if (ShaderDrawState.Slots[i].Graph > 0) extraSlot = true;
    if (!extraSlot && !IsScreenTarget(d.DrawTarget) &&
        HandleTypeOf(d.DrawTarget) == DX_HANDLETYPE_GRAPH) {
        // A graph still loading is finished first, so that its image is known.
        GraphHandleRecord* r = LookUpGraphRecord(d.DrawTarget, 0);
        if (r && r->Image && r->Image->Format.Alpha && r->Image->Format.DeviceImage) flag = 1;
    }
    // The reselect and settings flags are raised only on a real change, so calling this repeatedly
    // does not force the shader choice to run again.
    if (flag != D3D11TargetState.alphaTarget) {
        D3D11TargetState.alphaTarget = flag;
        D3D11TargetState.reselect = 1;
        d.DrawSettingsChanged = 1;
    }
    return 0;
}

// Packs brightness and blend parameter into one 32-bit value. With blend mode 0 and
// AlphaForModeZero off, alpha is 255 whatever the parameter: red 255, green 128, blue 0 give
// 0xFFFF8000. Each component is cut to its low byte, so 256 would become 0 rather than 255.
std::uint32_t G_D3D11_ComputeVertexColor() {
    const DrawSettingsData& d = Draw();
    const std::uint32_t alpha = d.BlendMode != 0 || AlphaForModeZero
                                    ? static_cast<std::uint32_t>(d.BlendParam & 0xFF)
                                    : 255u;
    // Bytes blue, green, red, alpha in memory: the order of the vertex colour element.
    return static_cast<std::uint32_t>(d.BrightBlue & 0xFF) |
           static_cast<std::uint32_t>(d.BrightGreen & 0xFF) << 8 |
           static_cast<std::uint32_t>(d.BrightRed & 0xFF) << 16 | alpha << 24;
}

// Stores the packed colour for later vertices. The stored value does not follow the brightness or
// blend settings by itself, so this must run after they change.
int G_D3D11_RefreshDrawColor() {
    D3D11TargetState.drawColor = G_D3D11_ComputeVertexColor();
    return 0;
}

// Writes the offset straight into the 2D pixel constants instead of through a cache comparison, so
// each call with a device flushes the batch, even for equal values.
int G_D3D11_ApplyColorOffset(int red, int green, int blue) {
    if (!HasDevice()) return -1;
    G_D3D11_DrawPending();
    // The offset is scaled like a colour, 51 becoming 0.2, and the fourth component stays 0 so
    // that alpha gets no offset. The final 16 in the write is the byte size of these four floats.
    const float v[4] = {static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f,
                        static_cast<float>(blue) / 255.0f, 0.0f};
    D3D11WriteCommonConstants(kD3D11ConstantsPixel2D, 64, v, 16);
    return 0;
}

// Builds the matrix from the stored chain and hands it to the cache. The result depends on
// TwoDimModeInEffect, so it must be sent again when that mode switches, not only when a matrix
// changes.
int G_D3D11_SendProjectionChain() {
    const MatrixChainState& m = G().Matrices;
    // The device's viewport is the draw area, so everything is mapped from the draw area's
    // pixels back to clip space: 2D coordinates are those pixels already; 3D ones pass the
    // projection and the program's viewport mapping first.
    Matrix4F out = m.AreaViewportInverseF;
    if (!Draw().TwoDimModeInEffect) {
        Matrix4F a;
        // Order matters: projection first, then the program's viewport, then the inverse of the
        // draw area's viewport. For a 640 by 480 area at the origin, that last step takes pixel
        // (320, 240) to the centre of clip space.
        MultiplyMatrices(&a, &m.ProjectionF, &m.ViewportF);
        MultiplyMatrices(&out, &a, &m.AreaViewportInverseF);
    }
    return G_D3D11_ChangeProjectionMatrix(&out);
}

// The matrix passed in is ignored; what is sent comes from the front end's matrix chain, which
// must already hold the new projection when this is called.
int G_D3D11_ApplyProjectionMatrix(const Matrix4F*) {
    G_D3D11_SendProjectionChain();
    return 0;
}

// Makes the draw area the device viewport and sends the matrices that depend on it. The front
// end's AreaViewportInverseF must already belong to the same area, or coordinates would be mapped
// for one rectangle and shown in another.
int G_D3D11_ApplyClipRect() {
    if (!HasDevice()) return -1;
    const RECT& area = Draw().DrawArea;
    // An area with no width or no height is refused before anything is sent, so the previous
    // viewport and matrices stay in force.
    if (area.right == area.left || area.bottom == area.top) return -1;
    // Built from edges to origin and size: left 100, top 50, right 740, bottom 530 give a 640 by
    // 480 viewport at (100, 50), with the full 0 to 1 depth range.
    const D3D11_VIEWPORT viewport{static_cast<float>(area.left),
                                  static_cast<float>(area.top),
                                  static_cast<float>(area.right - area.left),
                                  static_cast<float>(area.bottom - area.top),
                                  0.0f,
                                  1.0f};
    G_D3D11_ChangeViewport(&viewport);
    G_D3D11_SendProjectionChain();
    G_D3D11_ChangeDrawAreaMatrix(&G().Matrices.AreaViewportInverseF);
    return 0;
}

// Only a change to the front screen needs work after the switch, the arming of its timer; other
// targets pass straight through.
int G_D3D11_FinishDrawTargetChange(HandleValue target) {
    if (target == DX_TARGET_FRONT_SCREEN) ArmFrontScreenTimer();
    return 0;
}

// First resends the cache's states, then replays the blend, the draw settings and the vertex
// colour from what was last stored. Returns -1 without a device.
int G_D3D11_ReapplyDeviceStates() {
    if (!HasDevice()) return -1;
    G_D3D11_ResendAllStates();
    D3D11StateCacheData& c = D3D11StateCache;
    // While this is set, setters that compare with the cache, such as ApplyFogValue, accept equal
    // values. Without it the replay below could be dropped as unchanged.
    c.refreshAll = 1;
    const D3D11DrawSettingCacheData& s = D3D11DrawSettingCache;
    int custom[7];
    // The custom blend values are copied out so that the call below is not handed a pointer into
    // the cache record it is replaying.
    std::memcpy(custom, s.custom, sizeof(custom));
    G_D3D11_ChangeDrawBlend(s.blendMode, custom, s.colorKeyTest, s.alphaBlend);
    G_D3D11_ApplyDrawSettings(0);
    G_D3D11_RefreshDrawColor();
    // Must be cleared again: left set, each later fog call would flush the batch even when nothing
    // changed.
    c.refreshAll = 0;
    return 0;
}

// ---- Draw targets ----

namespace {

// Yields null for a missing map as well as for one without back-end data, so callers can fall
// through to the next kind of target with a single test.
D3D11ShadowMapData* ShadowData(const ShadowMapRecord* map) {
    return map != nullptr ? static_cast<D3D11ShadowMapData*>(map->Backend) : nullptr;
}

// A graph handle's record, finished first when it is still loading; null for anything else.
GraphHandleRecord* ValidGraph(HandleValue handle) {
    // Zero and negative values, the screen targets among them, are turned away before their handle
    // type is asked.
    if (handle <= 0 || HandleTypeOf(handle) != DX_HANDLETYPE_GRAPH) return nullptr;
    return LookUpGraphRecord(handle, 0);
}

// The shadow map counterpart of ValidGraph: null unless the handle is positive and of the shadow
// map type.
ShadowMapRecord* ValidShadowMap(HandleValue handle) {
    if (handle <= 0 || HandleTypeOf(handle) != DX_HANDLETYPE_SHADOWMAP) return nullptr;
    return LookUpShadowMapRecord(handle, 0);
}

// Views are stored face after face, each with its full run of mip levels. With 4 levels, face 2
// and mip 1 give entry 2 * 4 + 1 = 9. A level count of 0 is taken as 1, and an entry outside the
// array gives null.
ID3D11RenderTargetView* TargetView(const D3D11TextureData* t, const GraphImage* image, int face,
                                   int mip) {
    if (t == nullptr || t->RenderTargetViews == nullptr) return nullptr;
    const int mips = image->MipLevels > 0 ? image->MipLevels : 1;
    const int entry = face * mips + mip;
    if (entry < 0 || entry >= t->RenderTargetViewCount) return nullptr;
    return t->RenderTargetViews[entry];
}

ID3D11DepthStencilView* DepthViewOf(const D3D11TextureData* t, int mip) {
    if (t == nullptr || t->DepthTexture == nullptr || t->DepthStencilViews == nullptr)
        return nullptr;
    // A level without a depth view of its own falls back to level 0, so an array that exists must
    // hold at least one view.
    if (mip < 0 || mip >= t->DepthStencilViewCount) mip = 0;
    return t->DepthStencilViews[mip];
}

// What was drawn into a multisampled graph reaches its texture.
void ResolveIfMultisampled(const GraphHandleRecord* graph, int face) {
    D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(graph);
    // Only graphs that draw into a separate multisample texture need the copy; for others the
    // drawing is already in the texture itself.
    if (t == nullptr || t->MultisampleTexture == nullptr) return;
    G_D3D11_ResolveMultisample(t, face, G_D3D11_FormatOfImage(graph->Image));
}

void Flush() {
    G_D3D11_DrawPending();
}

// Whether a depth texture has the size of render target 0. Direct3D 11 uses a depth buffer only
// with render targets of its own size (the state cache then binds nothing at all), which is the
// case under the mask layer (whose work texture has the layer's size, which only grows) and for a
// depth graph larger than the target.
bool FitsRenderTarget(ID3D11Texture2D* depth) {
    const D3D11StateCacheData& c = D3D11StateCache;
    // With no depth texture or no render target there is nothing to compare, which counts as
    // fitting.
    if (depth == nullptr || c.renderTargets[0] == nullptr) return true;
    D3D11_TEXTURE2D_DESC d{};
    G_D3D11_GetTexture2DDesc(depth, &d);
    // The cached description of slot 0 is compared, so the new render target must have gone
    // through the cache before this is asked. A 1024 by 1024 depth texture against a 512 by 512
    // target gives false.
    return d.Width == c.renderTargetDescs[0].Width && d.Height == c.renderTargetDescs[0].Height;
}

// Binds the depth buffer, or none when it does not fit the render target: the draws then go on
// without a depth test instead of being lost.
int ChangeDepthFittingTarget(ID3D11Texture2D* texture, ID3D11DepthStencilView* view) {
    if (!FitsRenderTarget(texture)) return G_D3D11_ChangeDepthStencil(nullptr, nullptr);
    return G_D3D11_ChangeDepthStencil(texture, view);
}

}  // namespace

// Looks up the draw target's texture, shader view and target view in the order shadow map, graph,
// sub back buffer, main window, leaving the mask layer out. No references are added, so the caller
// must not release the pointers. A graph without a texture leaves all three null.
void G_D3D11_DrawTargetObjects(ID3D11Texture2D** texture, ID3D11ShaderResourceView** view,
                               ID3D11RenderTargetView** target) {
    *texture = nullptr;
    *view = nullptr;
    *target = nullptr;
    const DrawSettingsData& d = Draw();
    if (D3D11ShadowMapData* data = ShadowData(ValidShadowMap(d.DrawTarget))) {
        *texture = data->Texture;
        *view = data->View;
        *target = data->RenderTargetView;
    } else if (GraphHandleRecord* graph = ValidGraph(d.DrawTarget)) {
        D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(graph);
        if (t == nullptr) return;
        *texture = t->Texture;
        *view = t->View;
        *target = TargetView(t, graph->Image, d.TargetCubeFace, d.TargetMipLevel);
    } else if (D3D11SubBackBuffer.texture != nullptr) {
        *texture = D3D11SubBackBuffer.texture;
        *view = D3D11SubBackBuffer.view;
        *target = D3D11SubBackBuffer.target;
    } else {
        // The main window's own back buffer is the last choice, used only while no sub back buffer
        // exists; mainIndex must be a valid entry.
        const D3D11OutputWindow& main = D3D11OutputWindows.entries[D3D11OutputWindows.mainIndex];
        *texture = main.backBuffer;
        *view = main.backBufferView;
        *target = main.backBufferTarget;
    }
}

// Finishes work on the old target, chooses the new texture and view, binds them to slot 0, then
// chooses the depth buffer and records what the slot holds. The steps depend on one another and
// should keep this order.
int G_D3D11_SetDrawTarget(GraphHandleRecord* graph, GraphHandleRecord* oldGraph,
                          ShadowMapRecord* map, ID3D11RenderTargetView* view,
                          ID3D11DepthStencilView* depthView) {
    if (!HasDevice()) return -1;
    // Queued vertices still belong to the old target, so they are drawn before it is resolved or
    // replaced.
    Flush();
    G_D3D11_ForgetDrawTexture();
    // Direct3D 11 does not let a texture be shader input and render target at once, so the pixel
    // stage is emptied before the new target is bound.
    G_D3D11_ChangePixelShaderResources(0, kD3D11PixelResourceSlots, nullptr);
    const DrawSettingsData& d = Draw();
    ResolveIfMultisampled(oldGraph, d.TargetCubeFace);
    ID3D11Texture2D* texture = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    if (G_D3D11_Mask_WorkTarget(&texture, &target)) {
        // Under the mask layer every draw goes into its work texture first.
    } else if (D3D11ShadowMapData* data = ShadowData(map)) {
        texture = data->Texture;
        target = data->RenderTargetView;
    } else if (D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(graph)) {
        texture = t->Texture;
        target = TargetView(t, graph->Image, d.TargetCubeFace, d.TargetMipLevel);
    } else if (view != nullptr) {
        ID3D11Resource* resource = nullptr;
        view->GetResource(&resource);
        // The view keeps its texture alive; the cache holds no reference of its own.
        if (resource != nullptr) resource->Release();
        // The cast relies on the given view lying on a 2D texture.
        texture = static_cast<ID3D11Texture2D*>(resource);
        target = view;
    } else if (D3D11SubBackBuffer.texture != nullptr) {
        texture = D3D11SubBackBuffer.texture;
        target = D3D11SubBackBuffer.target;
    } else {
        const D3D11OutputWindow& main = D3D11OutputWindows.entries[D3D11OutputWindows.mainIndex];
        texture = main.backBuffer;
        target = main.backBufferTarget;
    }
    // Comes before the depth buffer on purpose: FitsRenderTarget would otherwise measure the depth
    // texture against the previous target.
    G_D3D11_ChangeRenderTarget(texture, target, 0);
    G_D3D11_BindDrawTargetDepth(depthView);
    // Records 0 for a shadow map, a given view or the screen, so a later change of slot 0 finds no
    // graph to resolve. Under the mask layer the graph is recorded although the work texture is
    // bound; G_D3D11_BindRenderTargetSlot checks for that.
    D3D11TargetState.boundSlots[0] =
        RenderTargetSlot{graph != nullptr && map == nullptr ? graph->Header.handle : 0,
                         d.TargetCubeFace, d.TargetMipLevel};
    return 0;
}

int G_D3D11_ApplyDrawTarget(HandleValue target, int, int, GraphHandleRecord* graph,
                            GraphHandleRecord* oldGraph, ShadowMapRecord* map, ShadowMapRecord*) {
    // When the caller passes neither record, the handle itself may still name a shadow map. If it
    // does not, the map stays null and the screen is chosen.
    if (map == nullptr && graph == nullptr) map = ValidShadowMap(target);
    return G_D3D11_SetDrawTarget(graph, oldGraph, map, nullptr, nullptr);
}

// Goes through the candidates in turn and binds the first that applies, each through
// ChangeDepthFittingTarget, so one of the wrong size ends as no depth buffer. It reads the draw
// target from the settings, which must already name the new one.
int G_D3D11_BindDrawTargetDepth(ID3D11DepthStencilView* view) {
    if (!HasDevice()) return -1;
    const DrawSettingsData& d = Draw();
    const D3D11ScreenDepthBufferRecord& screen = D3D11ScreenDepthBuffer;
    if (D3D11ShadowMapData* data = ShadowData(ValidShadowMap(d.DrawTarget)))
        return ChangeDepthFittingTarget(data->DepthTexture, data->DepthStencilView);
    if (view != nullptr) {
        ID3D11Resource* resource = nullptr;
        view->GetResource(&resource);
        if (resource != nullptr) resource->Release();
        return ChangeDepthFittingTarget(static_cast<ID3D11Texture2D*>(resource), view);
    }
    // Null for a screen target, which splits the rest in two: the screen's rules when the target
    // is no graph, the graph's rules below.
    GraphHandleRecord* p = ValidGraph(d.DrawTarget);
    GraphHandleRecord* q = ValidGraph(ShaderDrawState.DepthGraph);
    const int mip = d.TargetMipLevel;
    // Binds a graph's own depth texture with the view for the current mip level. A graph without
    // back-end texture or depth texture binds none.
    auto useGraph = [&](GraphHandleRecord* r) {
        D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(r);
        return ChangeDepthFittingTarget(t ? t->DepthTexture : nullptr, DepthViewOf(t, mip));
    };
    if (p == nullptr) {
        if (q != nullptr && FirstPieceTexture<D3D11TextureData>(q) && q->Width == screen.width &&
            q->Height == screen.height)
            return useGraph(q);
        return ChangeDepthFittingTarget(screen.texture, screen.view);
    }
    // A depth graph larger than the target cannot be bound with it on this device: the target's
    // own depth buffer takes its place as for a smaller one.
    D3D11TextureData* qt = q != nullptr ? FirstPieceTexture<D3D11TextureData>(q) : nullptr;
    // For a 512 by 512 target, a 256 by 256 depth graph fails the size tests and one with a 1024
    // by 1024 depth texture fails the fit, so both lead to the target's own depth buffer.
    if (q == nullptr || q->Width < p->Width || q->Height < p->Height ||
        (qt != nullptr && !FitsRenderTarget(qt->DepthTexture))) {
        D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(p);
        if (t != nullptr && t->DepthTexture != nullptr) return useGraph(p);
        // A target without its own depth buffer may borrow the screen's, but only at exactly the
        // same size.
        if (p->Width == screen.width && p->Height == screen.height)
            return ChangeDepthFittingTarget(screen.texture, screen.view);
        return ChangeDepthFittingTarget(nullptr, nullptr);
    }
    return useGraph(q);
}

int G_D3D11_ApplyDrawTargetDepthBuffer() {
    return G_D3D11_BindDrawTargetDepth(nullptr);
}

// Puts a graph into one render-target slot, or empties the slot when the handle is no valid graph,
// which counts as success. Returns -1 without usable shaders or a device, for a slot out of range,
// and for a graph that cannot be drawn to.
int G_D3D11_BindRenderTargetSlot(int slot, HandleValue graph, int face, int mip) {
    if (!G().ShadersUsable || !HasDevice()) return -1;
    if (slot < 0 || slot >= kD3D11RenderTargets) return -1;
    Flush();
    G_D3D11_ForgetDrawTexture();
    RenderTargetSlot& kept = ShaderDrawState.Slots[slot];
    // The graph leaving the slot is resolved while the device still holds it there (slot 0's
    // too: this change of slot 0 is no change of draw target, which would resolve it).
    RenderTargetSlot& bound = D3D11TargetState.boundSlots[slot];
    GraphHandleRecord* previous = ValidGraph(bound.Graph);
    const D3D11TextureData* held = FirstPieceTexture<D3D11TextureData>(previous);
    // The resolve runs only if the device really holds that graph's texture in the slot. Under the
    // mask layer slot 0 holds the work texture instead, and the graph is then left alone.
    if (held != nullptr && D3D11StateCache.renderTargets[slot] == held->Texture)
        ResolveIfMultisampled(previous, bound.Face);
    // Cleared before the new graph is checked, so an early return leaves no old handle behind to
    // be resolved a second time.
    bound = RenderTargetSlot{};
    if (GraphHandleRecord* r = ValidGraph(graph)) {
        if (r->Image == nullptr || !r->Image->Format.Drawable) return -1;
        D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(r);
        if (t == nullptr) return -1;
        G_D3D11_ChangeRenderTarget(t->Texture, TargetView(t, r->Image, face, mip), slot);
        // A new target in slot 0 can have another size, so the depth buffer has to be chosen again
        // to match it.
        if (slot == 0) ApplyDrawTargetDepthBuffer();
        bound = RenderTargetSlot{graph, face, mip};
        return 0;
    }
    // The front end's own record is emptied too. G_D3D11_UpdateAlphaTargetFlag counts a slot as
    // used only when its graph is above 0, so -1 reads as empty.
    kept = RenderTargetSlot{-1, 0, 0};
    G_D3D11_ChangeRenderTarget(nullptr, nullptr, slot);
    return 0;
}

// A target without a graph record passes. A graph must have a drawable image and back-end
// render-target views, otherwise the answer is -1.
int G_D3D11_CheckDrawTargetUsable(HandleValue, GraphHandleRecord* record) {
    if (record == nullptr) return 0;
    D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(record);
    if (record->Image && record->Image->Format.Drawable && t && t->RenderTargetViews) return 0;
    return -1;
}

int G_D3D11_ApplyBlendGraph(GraphHandleRecord* graph, int mode, int border, int range) {
    if (!HasDevice()) return -1;
    const GraphTexturePiece* piece =
        graph != nullptr && graph->DrawPieceCount > 0 ? graph->Pieces()[0].Piece : nullptr;
    // DeviceImage is tested before the cast, because the piece's texture pointer is read as
    // Direct3D 11 data only for device images.
    const D3D11TextureData* t = piece != nullptr && graph->Image && graph->Image->Format.DeviceImage
                                    ? static_cast<const D3D11TextureData*>(piece->Texture)
                                    : nullptr;
    if (t != nullptr) {
        G_D3D11_ChangeBlendTexture(t->Texture, t->View, piece->TextureWidth, piece->TextureHeight);
        const int parameters[2] = {border, range};
        G_D3D11_ChangeBlendGraphMode(mode, parameters);
        return 0;
    }
    // The front end's setting is reset along with the cache, so it does not go on naming a blend
    // graph that is not bound. The result is still 0.
    Draw().BlendGraph = -1;
    G_D3D11_ForgetBlendTexture();
    return 0;
}

// Only raises flags; the shader choice itself is left to the code that next applies the draw
// settings.
int G_D3D11_RefreshShaderSelection() {
    D3D11DrawSettingCache.reselect = 1;
    Draw().DrawSettingsChanged = 1;
    return 0;
}

// ---- The table ----

namespace {

int DeviceExists() {
    return G_D3D11_DeviceExists();
}

int SetDefaultStates() {
    return G_D3D11_SetDefaultStates();
}

// The device's render targets go with it: what its multisample textures held is lost, and a
// later release of a slot must not resolve a new, empty one over the graph's restored pixels.
void ForgetBoundSlots() {
    for (RenderTargetSlot& slot : D3D11TargetState.boundSlots) slot = RenderTargetSlot{};
}

// The slots are forgotten before the release, while the device's resources still exist.
void ReleaseDeviceResources() {
    ForgetBoundSlots();
    G_D3D11_ReleaseDeviceResources();
}

void CheckDeviceLost() {
    G_D3D11_CheckDeviceLost();
}

int ChangeLighting(int flag) {
    return G_D3D11_ChangeLighting(flag);
}

// Sends the front end's stored fog switch to the cache; when both already agree, ApplyFogValue
// returns without a flush.
int SyncFogEnable() {
    return G_D3D11_ApplyFogEnable(Draw().FogEnable);
}

int ChangeViewMatrix(const Matrix4F* matrix) {
    return G_D3D11_ChangeViewMatrix(matrix);
}

int ChangeWorldMatrix(const Matrix4F* matrix) {
    return G_D3D11_ChangeWorldMatrix(matrix);
}

int EnsureScalingBackBuffer() {
    return G_D3D11_EnsureScalingBackBuffer();
}

// The table starts zeroed, so an operation not assigned here or by one of the fill functions stays
// a null pointer. A new back-end operation has to be entered here to be reachable through the
// table.
GraphicsBackendTable BuildTable() {
    GraphicsBackendTable t{};
    // Textures, buffers, shaders and shadow maps of the handles.
    t.CheckTransferConversion = &G_D3D11_CheckTransferConversion;
    t.TransferImageToTexture = &G_D3D11_TransferImageToTexture;
    t.CreateImageTextures = &G_D3D11_CreateImageTextures;
    t.ReleaseImageTextures = &G_D3D11_ReleaseImageTextures;
    t.FillGraphColor = &G_D3D11_FillGraphColor;
    t.CopyGraphRect = &G_D3D11_CopyGraphRect;
    t.ReadPixelColor = &G_D3D11_ReadPixelColor;
    t.LockDrawTarget = &G_D3D11_LockDrawTarget;
    t.UnlockDrawTarget = &G_D3D11_UnlockDrawTarget;
    t.WriteBufferData = &G_D3D11_WriteBufferData;
    t.ReleaseBufferData = &G_D3D11_ReleaseBufferData;
    t.CreateShaderObject = &G_D3D11_CreateShaderObject;
    t.ReleaseShaderObject = &G_D3D11_ReleaseShaderObject;
    t.GetShaderModelVersion = &G_D3D11_GetShaderModelVersion;
    t.ReleaseShadowMapData = &G_D3D11_ReleaseShadowMapData;
    t.SetShadowMapSlot = &G_D3D11_SetShadowMapSlot;
    t.UpdateLightConstants = &G_D3D11_UpdateLightConstants;
    t.UpdateShadowMapConstants = &G_D3D11_UpdateShadowMapConstants;
    t.ReleaseConstantBuffer = &G_D3D11_ReleaseConstantBufferData;
    // The device's life.
    t.Start = &G_D3D11_TryStartUp;
    t.SetDefaultStates = &SetDefaultStates;
    t.FinishSetup = &G_D3D11_FinishSetup;
    // Readiness and existence are the same question for this back end, so both entries share one
    // function.
    t.IsDeviceReady = &DeviceExists;
    t.DeviceExists = &DeviceExists;
    t.ReleaseDeviceResources = &ReleaseDeviceResources;
    t.RebuildDevice = &G_D3D11_RestoreScreen;
    t.TerminateBackEnd = &G_D3D11_TerminateBackEnd;
    t.CheckDeviceLost = &CheckDeviceLost;
    t.ReapplyDeviceStates = &G_D3D11_ReapplyDeviceStates;
    t.PresentBackBuffer = &G_D3D11_PresentAndCheck;
    t.EnsureScalingBackBuffer = &EnsureScalingBackBuffer;
    t.SetFullscreenState = &G_D3D11_SetFullscreenState;
    // The draw target, draw area and settings.
    t.ClearDrawTarget = &G_D3D11_ClearDrawTarget;
    t.UpdateAlphaTargetFlag = &G_D3D11_UpdateAlphaTargetFlag;
    t.RefreshDrawColor = &G_D3D11_RefreshDrawColor;
    t.ApplyColorOffset = &G_D3D11_ApplyColorOffset;
    t.ApplyClipRect = &G_D3D11_ApplyClipRect;
    t.ApplyProjectionMatrix = &G_D3D11_ApplyProjectionMatrix;
    t.FinishDrawTargetChange = &G_D3D11_FinishDrawTargetChange;
    t.ApplyTextureFilter = &G_D3D11_ApplyTextureFilter;
    t.ApplyDrawTarget = &G_D3D11_ApplyDrawTarget;
    t.BindRenderTargetSlot = &G_D3D11_BindRenderTargetSlot;
    t.ApplyDrawTargetDepthBuffer = &G_D3D11_ApplyDrawTargetDepthBuffer;
    t.CheckDrawTargetUsable = &G_D3D11_CheckDrawTargetUsable;
    t.ApplyBlendGraph = &G_D3D11_ApplyBlendGraph;
    t.RefreshShaderSelection = &G_D3D11_RefreshShaderSelection;
    // Matrices, fog, lights and samplers.
    t.ChangeViewMatrix = &ChangeViewMatrix;
    t.ChangeWorldMatrix = &ChangeWorldMatrix;
    t.ApplyViewMatrix = &G_D3D11_ApplyViewMatrix;
    t.ApplyWorldMatrix = &G_D3D11_ApplyWorldMatrix;
    t.ApplyFogColor = &G_D3D11_ApplyFogColor;
    t.ApplyFogEnable = &G_D3D11_ApplyFogEnable;
    t.ApplyFogMode = &G_D3D11_ApplyFogMode;
    t.ApplyFogRange = &G_D3D11_ApplyFogRange;
    t.SyncFogEnable = &SyncFogEnable;
    t.ApplyMaxAnisotropy = &G_D3D11_ApplyMaxAnisotropy;
    t.ApplyTextureAddressUV = &G_D3D11_ApplyTextureAddressUV;
    t.ApplyTextureTransformNoStage = &G_D3D11_ApplyTextureTransform;
    t.ApplyLightEnable = &G_D3D11_ApplyLightEnable;
    t.ApplyLightState = &G_D3D11_ApplyLightState;
    t.ChangeLighting = &ChangeLighting;
    // The vertex batch.
    t.FlushVertexBatchOfType = &G_D3D11_FlushVertexBatchOfType;
    // Shapes, graph drawing and filters enter their own operations; the table is passed to them by
    // reference or pointer and filled in place.
    G_D3D11_InstallShapes(t);
    // Graph drawing.
    G_D3D11_InstallGraphDraw(t);
    // The mask layer.
    t.Mask_DetachTextures = &G_D3D11_Mask_DetachTextures;
    t.Mask_CreateTextures = &G_D3D11_Mask_CreateTextures;
    t.Mask_FinishCreate = &G_D3D11_Mask_FinishCreate;
    t.Mask_BeginMaskedDraw = &G_D3D11_Mask_BeginMaskedDraw;
    t.Mask_EndMaskedDraw = &G_D3D11_Mask_EndMaskedDraw;
    t.Mask_Fill = &G_D3D11_Mask_Fill;
    t.Mask_ReleaseTextures = &G_D3D11_Mask_ReleaseTextures;
    t.Mask_ApplyUse = &G_D3D11_Mask_ApplyUse;
    t.Mask_UploadMaskBytes = &G_D3D11_Mask_UploadMaskBytes;
    // The graph filters.
    FillD3D11FilterTable(&t);
    return t;
}

// Built during static initialisation and kept until the program ends, which lets the front end
// hold its address. Static initialisers in other source files must not count on it being filled
// yet.
GraphicsBackendTable gTable = BuildTable();

}  // namespace

// Links the state cache before the table is registered, so the link is in place by the time calls
// can arrive through the table. Returns what the registration returns.
int InstallD3D11Backend() {
    G_D3D11_LinkStateCache();
    return SetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D11, &gTable);
}

int UninstallD3D11Backend() {
    // The entry is cleared only if it is this table, so a different one installed for the same
    // kind stays. Calling this twice does no harm.
    if (GetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D11) == &gTable)
        SetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D11, nullptr);
    return 0;
}

// Returns the table whether or not it is installed; compare with GetGraphicsBackendTable to learn
// whether it is in use.
const GraphicsBackendTable* GetD3D11BackendTable() {
    return &gTable;
}

}  // namespace ZiDaz
