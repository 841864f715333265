// The Direct3D 9 side of the front end's back-end seam: the operations behind the Backend_
// dispatchers that are not drawing, and the table of device kind 1 that installs them.
#include "Main/Windows/DxD3D9Targets.h"

#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxHandle.h"
#include "Main/DxMath.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Filter.h"
#include "Main/Windows/DxD3D9GraphDraw.h"
#include "Main/Windows/DxD3D9Mask.h"
#include "Main/Windows/DxD3D9Present.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9Shapes.h"
#include "Main/Windows/DxD3D9Start.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9SysMemCache.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxDeviceRecords.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

D3D9TargetStateData D3D9TargetState = {};

namespace {

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}
DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}
D3D9TargetStateData& T() {
    return D3D9TargetState;
}
D3D9StateCacheData& C() {
    return D3D9StateCache;
}

void Flush() {
    if (!C().refreshAll) Backend_FlushVertexBatch(0);
}

D3D9ShadowMapData* ShadowMapData(ShadowMapRecord* map) {
    return map ? static_cast<D3D9ShadowMapData*>(map->Backend) : nullptr;
}

// The surface drawing into a graph goes to: its multisample target when it has one, else the
// surface of the face at the mip level (the device's render-target call takes a surface, never a
// level, so a level above 0 is its own surface).
IDirect3DSurface9* GraphDrawSurface(const GraphHandleRecord* graph, int face, int mip) {
    D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(graph);
    if (t == nullptr) return nullptr;
    if (t->MultisampleTarget) return t->MultisampleTarget;
    face = face >= 0 && face < 6 ? face : 0;
    if (mip <= 0) return t->FaceSurfaces[face];
    IDirect3DSurface9* level = nullptr;
    const HRESULT hr =
        t->CubeTexture != nullptr
            ? G_D3D9_GetCubeMapSurface(t->CubeTexture, static_cast<D3DCUBEMAP_FACES>(face),
                                       static_cast<UINT>(mip), &level, 0)
            : G_D3D9_GetSurfaceLevel(t->Texture, static_cast<UINT>(mip), &level, 0);
    if (hr != D3D_OK || level == nullptr) return nullptr;
    // A level's surface shares its texture's life and is the same object on every call: the
    // reference is given back at once, so that no surface outlives the texture through a reset.
    level->Release();
    return level;
}

// The mip level the front end keeps for a render-target slot.
int SlotMipLevel(int slot) {
    return slot == 0 ? Draw().TargetMipLevel : ShaderDrawState.Slots[slot].Mip;
}

// The shadow map that the draw target names, or null.
ShadowMapRecord* TargetShadowMap(HandleValue target) {
    if (HandleTypeOf(target) != DX_HANDLETYPE_SHADOWMAP) return nullptr;
    return LookUpShadowMapRecord(target, 0);
}

// ---- Through the device state cache ----

void ChangeViewport(const RECT& r) {
    G_D3D9_ChangeViewportRect(r.left, r.top, r.right, r.bottom);
}

void ChangeScissorRect(const RECT& r) {
    G_D3D9_ChangeScissorRect(&r);
}

void ChangeRenderTarget(IDirect3DSurface9* surface, DWORD index) {
    G_D3D9_ChangeRenderTarget(surface, static_cast<int>(index));
}

void ChangeDepthStencilSurface(IDirect3DSurface9* surface) {
    G_D3D9_SetDepthStencilSurface(surface);
}

D3DMATRIX ToD3D(const Matrix4F& m) {
    D3DMATRIX d;
    static_assert(sizeof(d) == sizeof(m));
    std::memcpy(&d, &m, sizeof(d));
    return d;
}

void ChangeTransform(D3DTRANSFORMSTATETYPE state, const Matrix4F& m) {
    const D3DMATRIX d = ToD3D(m);
    G_D3D9_SetTransform(state, &d);
}

void DropDrawTexture() {
    if (C().drawTexture == nullptr) return;
    Flush();
    C().drawTexture = nullptr;
    G_D3D9_SetTexture(0, nullptr);
    // The stage's record follows the device, so that the next draw of the same texture binds it
    // again.
    C().stages[0].texture = nullptr;
    // The stage set-up was worked out for the texture just dropped: left as it is, the next draw
    // would be set up for that texture (or its absence) and only rebind textures. Worked out
    // whole at the next draw instead, on either path.
    C().stageSetupDirty = 1;
    C().texturesOnly = 1;
    C().stateChanged = 1;
}

// The back end's own constants live in area 0 of the constant set, from which a new device is
// filled again.
void WritePixelConstants(UINT first, const float* values, UINT count) {
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 0, static_cast<int>(first),
                                values, static_cast<int>(count), 1);
}

void WriteVertexConstants(UINT first, const float* values, UINT count) {
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9VertexFloat, 0, static_cast<int>(first),
                                values, static_cast<int>(count), 1);
}

int ApplyFogColor(int value) {
    return G_D3D9_ChangeFogColor(static_cast<DWORD>(value));
}

int ApplyFogEnable(int value) {
    return G_D3D9_ChangeFogEnable(value);
}

int ApplyFogMode(int value) {
    return G_D3D9_ChangeFogMode(value);
}

int ApplyFogRange(float start, float end) {
    return G_D3D9_ChangeFogRange(start, end);
}

int SyncFogEnable() {
    return ApplyFogEnable(Draw().FogEnable);
}

int ApplyMaxAnisotropy(int value) {
    return G_D3D9_ChangeMaxAnisotropy(value, -1);
}

int ApplyTextureAddressUV(int u, int v, int stage) {
    if (stage > 15) return 0;
    G_D3D9_ChangeTextureAddressU(u, stage);
    G_D3D9_ChangeTextureAddressV(v, stage);
    return 0;
}

int ApplyTextureTransform(int enable, const Matrix4F* matrix, int stage) {
    // The cache's setter expects a device.
    if (!G_D3D9_DeviceExists()) return 0;
    if (matrix == nullptr) return G_D3D9_ChangeTextureTransform(enable, nullptr, stage);
    const D3DMATRIX d = ToD3D(*matrix);
    return G_D3D9_ChangeTextureTransform(enable, &d, stage);
}

int ApplyLightEnable(int slot, int enable) {
    if (!G_D3D9_DeviceExists()) return -1;
    return G_D3D9_ChangeLightEnable(slot, enable);
}

int ApplyLightState(int slot, const LightParams* light) {
    if (!G_D3D9_DeviceExists() || light == nullptr) return -1;
    D3DLIGHT9 l{};
    l.Type = static_cast<D3DLIGHTTYPE>(light->Type);
    l.Diffuse = {light->Diffuse[0], light->Diffuse[1], light->Diffuse[2], light->Diffuse[3]};
    l.Specular = {light->Specular[0], light->Specular[1], light->Specular[2], light->Specular[3]};
    l.Ambient = {light->Ambient[0], light->Ambient[1], light->Ambient[2], light->Ambient[3]};
    l.Position = {light->Position[0], light->Position[1], light->Position[2]};
    l.Direction = {light->Direction[0], light->Direction[1], light->Direction[2]};
    l.Range = light->Range;
    l.Falloff = light->Falloff;
    l.Attenuation0 = light->Attenuation0;
    l.Attenuation1 = light->Attenuation1;
    l.Attenuation2 = light->Attenuation2;
    l.Theta = light->InnerCone;
    l.Phi = light->OuterCone;
    return G_D3D9_ChangeLightState(slot, &l);
}

int ChangeLighting(int flag) {
    return G_D3D9_ChangeLighting(flag);
}

int ChangeViewMatrix(const Matrix4F* matrix) {
    if (!G_D3D9_DeviceExists() || matrix == nullptr) return -1;
    const D3DMATRIX d = ToD3D(*matrix);
    return G_D3D9_ChangeViewMatrix(&d);
}

int ChangeWorldMatrix(const Matrix4F* matrix) {
    if (!G_D3D9_DeviceExists() || matrix == nullptr) return -1;
    const D3DMATRIX d = ToD3D(*matrix);
    return G_D3D9_ChangeWorldMatrix(&d);
}

int BindRenderTargetSlotFace(int slot, HandleValue graph, int face) {
    return G_D3D9_BindRenderTargetSlot(slot, graph, face);
}

int DeviceExists() {
    return G_D3D9_DeviceExists();
}

int IsDeviceReady() {
    return G_D3D9_DeviceExists();
}

// The program's render target belongs to the device that goes.
void DropProgramTarget() {
    IDirect3DSurface9*& target = D3D9TargetState.ProgramTarget;
    if (target == nullptr) return;
    if (G_D3D9_DeviceExists() && D3D9StateCache.renderTargets[0] == target) {
        Backend_FlushVertexBatch(0);
        G_D3D9_ChangeRenderTarget(G_D3D9_DrawTargetOwnSurface(), 0);
    }
    target->Release();
    target = nullptr;
}

// The device's render targets go with it: what its multisample surfaces held is lost, and a
// later release of a slot must not copy a new, empty one over the graph's restored pixels.
void ForgetBoundSlots() {
    for (RenderTargetSlot& slot : D3D9TargetState.BoundSlots) slot = RenderTargetSlot{};
}

void ReleaseDeviceResources() {
    DropProgramTarget();
    ForgetBoundSlots();
    G_D3D9_ReleaseDeviceResources();
}

int TerminateBackEnd() {
    DropProgramTarget();
    ForgetBoundSlots();
    return G_D3D9_TerminateBackEnd();
}

void ExpireSysMemSurfaces() {
    G_D3D9_ExpireSysMemSurfaces();
}

void ExpireSysMemTextures() {
    G_D3D9_ExpireSysMemTextures();
}

int ReleaseSysMemCaches() {
    G_D3D9_ReleaseSysMemCaches();
    return 0;
}

int EnsureScalingBackBuffer() {
    return G_D3D9_EnsureScalingBackBufferInFullScreen();
}

}  // namespace

// ---- Clearing ----

int G_D3D9_ClearDrawTarget(const RECT* rect) {
    if (!G_D3D9_DeviceExists()) return 0;
    DrawSettingsData& d = Draw();
    // A graph or shadow map still loading is finished first, so that the clear is not undone.
    if (d.DrawTarget >= 0) WaitHandleASyncLoad(d.DrawTarget);
    Flush();
    G_D3D9_CloseScene();
    // The clear is the draw target's own, also while drawing goes elsewhere: into the mask screen
    // while masking is on, or into the program's render target.
    IDirect3DSurface9* bound = C().renderTargets[0];
    IDirect3DSurface9* own = G_D3D9_DrawTargetOwnSurface();
    const bool elsewhere = own != nullptr && bound != nullptr && bound != own;
    if (elsewhere) ChangeRenderTarget(own, 0);
    int width = 0, height = 0;
    GetDrawTargetSize(d.DrawTarget, &width, &height);
    ChangeViewport(RECT{0, 0, width, height});
    const GraphicsSystemStateData& g = G();
    const D3DCOLOR color =
        static_cast<D3DCOLOR>((g.BackgroundAlpha & 0xFF) << 24 | (g.BackgroundRed & 0xFF) << 16 |
                              (g.BackgroundGreen & 0xFF) << 8 | (g.BackgroundBlue & 0xFF));
    D3DRECT area{};
    if (rect) area = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
    const DWORD count = rect ? 1 : 0;
    G_D3D9_Clear(count, rect ? &area : nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
    // The depth is cleared on its own: a clear that names a depth buffer that is not bound fails
    // whole, the colour included.
    IDirect3DSurface9* depth = nullptr;
    if (D3D9TextureState.ZBuffer != nullptr && G_D3D9_GetDepthStencilSurface(&depth) >= 0 &&
        depth != nullptr) {
        depth->Release();
        G_D3D9_Clear(count, rect ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    }
    if (elsewhere) ChangeRenderTarget(bound, 0);
    ChangeViewport(d.DrawArea);
    return 0;
}

// ---- Draw settings ----

int G_D3D9_UpdateAlphaTargetFlag() {
    const GraphicsSystemStateData& g = G();
    int flag = 0;
    bool extraSlot = false;
    for (int i = 1; i < kRenderTargetSlots; ++i)
        if (ShaderDrawState.Slots[i].Graph > 0 &&
            HandleTypeOf(ShaderDrawState.Slots[i].Graph) == DX_HANDLETYPE_GRAPH)
            extraSlot = true;
    const HandleValue target = g.DrawSettings.DrawTarget;
    if (!extraSlot && HandleTypeOf(target) == DX_HANDLETYPE_GRAPH) {
        GraphHandleRecord* r = LookUpGraphRecord(target, 1);
        if (r && r->Image && r->Image->Format.DeviceImage && r->Image->Format.Alpha) flag = 1;
    }
    // The draw preparation sets the stages up again only when it runs: a change of this flag
    // alone (a program render target keeps the device's target as it was) must make it run.
    if (flag != T().AlphaTarget) {
        T().AlphaTarget = flag;
        C().stageSetupDirty = 1;
        Draw().DrawSettingsChanged = 1;
    }
    return 0;
}

int G_D3D9_ApplyBlendGraph(GraphHandleRecord* graph, int kind, int border, int range) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (graph != nullptr) {
        D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(graph);
        if (t == nullptr) return -1;
        const GraphTexturePiece& piece = graph->Image->Pieces[0];
        G_D3D9_ChangeBlendTexture(t->Texture, piece.TextureWidth, piece.TextureHeight);
        G_D3D9_ChangeBlendGraphMode(kind, border, range);
        return 0;
    }
    if (C().blendTexture == nullptr && !C().refreshAll) return 0;
    Flush();
    C().stageSetupDirty = 1;
    C().stateChanged = 1;
    C().blendTexture = nullptr;
    C().texturesOnly = 1;
    return 0;
}

int G_D3D9_ApplyColorOffset(int, int, int) {
    Flush();
    const float* offset = Draw().ColorOffsetF;
    // The first float is the model programs' premultiplied-alpha switch, which the model drawing
    // sets for its Model: a mesh's colour offset must not switch it off.
    float premultiplied;
    std::memcpy(&premultiplied, D3D9ShaderConstants.areas[kD3D9PixelFloat][0].values + 16 * 22,
                sizeof(float));
    const float values[4] = {premultiplied, offset[0], offset[1], offset[2]};
    if (G_D3D9_DeviceExists()) WritePixelConstants(22, values, 1);
    return 0;
}

int G_D3D9_RefreshDrawColor() {
    const DrawSettingsData& d = Draw();
    const std::uint32_t alpha = d.BlendMode == DX_BLEND_NONE && !AlphaForModeZero
                                    ? 255u
                                    : static_cast<std::uint32_t>(d.BlendParam & 0xFF);
    C().drawColor = alpha << 24 | static_cast<std::uint32_t>(d.BrightRed & 0xFF) << 16 |
                    static_cast<std::uint32_t>(d.BrightGreen & 0xFF) << 8 |
                    static_cast<std::uint32_t>(d.BrightBlue & 0xFF);
    // Whether the vertex colour modulates the texture is worked out by the draw preparation,
    // which a brightness change alone does not call for: a graph drawn again with a tint (a
    // character's colour, a darkened picture) under the same blend mode and texture would keep
    // the stages of the untinted draw and show its texels unchanged.
    const bool tinted = d.BrightRed != 255 || d.BrightGreen != 255 || d.BrightBlue != 255;
    if (tinted != (C().diffuseModulation != 0)) C().stateChanged = 1;
    return 0;
}

int G_D3D9_ApplyTextureFilter(int filter) {
    if (!G_D3D9_DeviceExists()) return 0;
    return G_D3D9_ChangeDrawMode(filter == DX_TEXFILTER_LINEAR        ? 1
                                 : filter == DX_TEXFILTER_ANISOTROPIC ? 2
                                                                      : 0);
}

// ---- Draw area and matrices ----

int G_D3D9_ApplyProjectionMatrix(const Matrix4F*) {
    MatrixChainState& m = G().Matrices;
    // The device's viewport is the draw area, so everything is mapped from the draw area's
    // pixels back to clip space: 2D coordinates are those pixels already; 3D ones pass the
    // projection and the program's viewport mapping first.
    Matrix4F out = m.AreaViewportInverseF;
    if (!Draw().TwoDimModeInEffect) {
        Matrix4F a;
        MultiplyMatrices(&a, &m.ProjectionF, &m.ViewportF);
        MultiplyMatrices(&out, &a, &m.AreaViewportInverseF);
    }
    if (!G_D3D9_DeviceExists()) return 0;
    Flush();
    ChangeTransform(D3DTS_PROJECTION, out);
    float transposed[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) transposed[r * 4 + c] = out.m[c][r];
    WriteVertexConstants(2, transposed, 4);
    return 0;
}

int G_D3D9_ApplyViewMatrix(const Matrix4F* matrix) {
    ChangeViewMatrix(matrix);
    return 0;
}

int G_D3D9_ApplyClipRect() {
    if (!G_D3D9_DeviceExists()) return -1;
    const RECT& area = Draw().DrawArea;
    if (area.right == area.left || area.bottom == area.top) return -1;
    ChangeViewport(area);
    ChangeScissorRect(area);
    G_D3D9_ApplyProjectionMatrix(nullptr);
    return 0;
}

// ---- Draw target ----

int G_D3D9_ApplyDrawTarget(HandleValue target, int oldFace, int, GraphHandleRecord* graph,
                           GraphHandleRecord* oldGraph, ShadowMapRecord* map, ShadowMapRecord*) {
    if (!G_D3D9_DeviceExists()) return -1;
    Flush();
    G_D3D9_CloseScene();
    DropDrawTexture();
    // What was drawn into the previous graph's multisample target reaches its texture now.
    if (D3D9TextureData* previous = FirstPieceTexture<D3D9TextureData>(oldGraph))
        if (previous->MultisampleTarget) G_D3D9_ResolveMultisample(previous, oldFace);
    // Drawing stays in the program's render target whatever the draw target is.
    if (T().ProgramTarget != nullptr) {
        T().BoundSlots[0] = RenderTargetSlot{};
        ChangeRenderTarget(T().ProgramTarget, 0);
        G_D3D9_ApplyDrawTargetDepthBuffer();
        return 0;
    }
    if (map == nullptr) map = TargetShadowMap(target);
    IDirect3DSurface9* surface = nullptr;
    if (D3D9ShadowMapData* data = ShadowMapData(map)) {
        surface = data->Surface;
    } else if (graph != nullptr) {
        surface = GraphDrawSurface(graph, Draw().TargetCubeFace, Draw().TargetMipLevel);
    } else {
        surface = G_D3D9_ScreenSurface();
    }
    if (surface != nullptr) ChangeRenderTarget(surface, 0);
    G_D3D9_ApplyDrawTargetDepthBuffer();
    T().BoundSlots[0] = RenderTargetSlot{
        graph != nullptr && ShadowMapData(map) == nullptr ? graph->Header.handle : 0,
        Draw().TargetCubeFace, Draw().TargetMipLevel};
    return 0;
}

int G_D3D9_FinishDrawTargetChange(HandleValue target) {
    if (target == DX_TARGET_FRONT_SCREEN) ArmFrontScreenTimer();
    return 0;
}

int G_D3D9_CheckDrawTargetUsable(HandleValue, GraphHandleRecord* record) {
    if (record == nullptr) return 0;
    D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(record);
    if (record->Image && record->Image->Format.Drawable && t && t->DepthSurface) return 0;
    return -1;
}

int G_D3D9_BindRenderTargetSlot(int slot, HandleValue graph, int face) {
    if (!G_D3D9_DeviceExists() || !G().ShadersUsable) return -1;
    if (slot < 0 || slot >= kRenderTargetSlots) return -1;
    Flush();
    G_D3D9_CloseScene();
    DropDrawTexture();
    RenderTargetSlot& kept = ShaderDrawState.Slots[slot];
    RenderTargetSlot& bound = T().BoundSlots[slot];
    // The graph leaving the slot is resolved while the device still holds it there (slot 0's
    // too: this change of slot 0 is no change of draw target, which would resolve it).
    if (bound.Graph > 0) {
        GraphHandleRecord* r = LookUpGraphRecord(bound.Graph, 1);
        D3D9TextureData* previous = FirstPieceTexture<D3D9TextureData>(r);
        if (previous != nullptr && previous->MultisampleTarget != nullptr &&
            C().renderTargets[slot] == GraphDrawSurface(r, bound.Face, bound.Mip))
            G_D3D9_ResolveMultisample(previous, bound.Face);
        bound = RenderTargetSlot{};
    }
    if (GraphHandleRecord* r =
            HandleTypeOf(graph) == DX_HANDLETYPE_GRAPH ? LookUpGraphRecord(graph, 1) : nullptr) {
        if (r->Image == nullptr || !r->Image->Format.Drawable) return -1;
        const int mip = SlotMipLevel(slot);
        IDirect3DSurface9* surface = GraphDrawSurface(r, face, mip);
        if (surface == nullptr) return -1;
        ChangeRenderTarget(surface, static_cast<DWORD>(slot));
        // The draw target's depth goes with it, as with a change of draw target.
        if (slot == 0) G_D3D9_ApplyDrawTargetDepthBuffer();
        bound = RenderTargetSlot{graph, face, mip};
        return 0;
    }
    if (slot == 0) {
        // The screen.
        ChangeRenderTarget(G_D3D9_ScreenSurface(), 0);
        G_D3D9_ApplyDrawTargetDepthBuffer();
        return 0;
    }
    kept = RenderTargetSlot{-1, 0, 0};
    ChangeRenderTarget(nullptr, static_cast<DWORD>(slot));
    return 0;
}

int G_D3D9_ApplyDrawTargetDepthBuffer() {
    if (!G_D3D9_DeviceExists()) return -1;
    const DrawSettingsData& d = Draw();
    const D3D9TextureStateData& z = D3D9TextureState;
    IDirect3DSurface9* depth = nullptr;
    // The depth graph's depth surface, when the graph is at least width x height (a smaller
    // depth buffer cannot serve the target); a graph without a depth surface of its own serves
    // as none.
    auto depthGraphFitting = [](int width, int height) -> IDirect3DSurface9* {
        const HandleValue h = ShaderDrawState.DepthGraph;
        if (h <= 0 || HandleTypeOf(h) != DX_HANDLETYPE_GRAPH) return nullptr;
        GraphHandleRecord* q = LookUpGraphRecord(h, 0);
        if (q == nullptr || q->Width < width || q->Height < height) return nullptr;
        D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(q);
        return t != nullptr ? t->DepthSurface : nullptr;
    };
    if (ShadowMapRecord* map = TargetShadowMap(d.DrawTarget)) {
        if (D3D9ShadowMapData* data = ShadowMapData(map)) depth = data->DepthSurface;
    } else if (T().ProgramTarget != nullptr) {
        depth = z.ZBuffer;
    } else if (HandleTypeOf(d.DrawTarget) == DX_HANDLETYPE_GRAPH) {
        GraphHandleRecord* r = LookUpGraphRecord(d.DrawTarget, 1);
        D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(r);
        if (r == nullptr) {
            depth = nullptr;
        } else if (IDirect3DSurface9* given = depthGraphFitting(r->Width, r->Height)) {
            depth = given;
        } else if (t && t->DepthSurface) {
            depth = t->DepthSurface;
        } else if (z.ZBuffer && z.ZBufferWidth >= r->Width && z.ZBufferHeight >= r->Height) {
            depth = z.ZBuffer;
        }
    } else {
        int width = 0, height = 0;
        GetDrawTargetSize(DX_TARGET_BACK_SCREEN, &width, &height);
        IDirect3DSurface9* given = depthGraphFitting(width, height);
        depth = given != nullptr ? given : z.ZBuffer;
    }
    ChangeDepthStencilSurface(depth);
    return 0;
}

IDirect3DSurface9* G_D3D9_DrawTargetOwnSurface() {
    if (!G_D3D9_DeviceExists()) return nullptr;
    const DrawSettingsData& d = Draw();
    if (ShadowMapRecord* map = TargetShadowMap(d.DrawTarget)) {
        D3D9ShadowMapData* data = ShadowMapData(map);
        return data ? data->Surface : nullptr;
    }
    if (HandleTypeOf(d.DrawTarget) == DX_HANDLETYPE_GRAPH)
        return GraphDrawSurface(LookUpGraphRecord(d.DrawTarget, 1), d.TargetCubeFace,
                                d.TargetMipLevel);
    return G_D3D9_ScreenSurface();
}

IDirect3DSurface9* G_D3D9_DrawTargetSurface() {
    if (!G_D3D9_DeviceExists()) return nullptr;
    if (T().ProgramTarget != nullptr) return T().ProgramTarget;
    return G_D3D9_DrawTargetOwnSurface();
}

int G_D3D9_SetProgramRenderTarget(IDirect3DSurface9* surface) {
    if (!G_D3D9_DeviceExists()) return -1;
    D3D9TargetStateData& t = T();
    if (surface == t.ProgramTarget) return 0;
    Flush();
    G_D3D9_CloseScene();
    DropDrawTexture();
    if (surface != nullptr) surface->AddRef();
    IDirect3DSurface9* previous = t.ProgramTarget;
    t.ProgramTarget = surface;
    // The mask screen, while masking is on, else the new target; the draw area as before.
    G_D3D9_Mask_ApplyUse();
    if (previous != nullptr) previous->Release();
    return 0;
}

// ---- Shadow maps ----

namespace {

// The shadow map of a use slot, or null (a map whose load failed counts as none).
ShadowMapRecord* UsedShadowMap(int slot) {
    const HandleValue h = ShaderDrawState.ShadowMapUse[slot];
    return h > 0 ? LookUpShadowMapRecord(h, 0) : nullptr;
}

// Whether device light k (0 to 2) reads the map of a use slot. The front end keeps no per-light
// choice of maps: every light handed to the device reads every map in use.
bool LightReadsSlot(int, int) {
    return true;
}

}  // namespace

int G_D3D9_NoteShadowMapSlot(int, ShadowMapRecord*) {
    G_D3D9_RefreshShaderSelection();
    C().stageSetupDirty = 1;
    C().stateChanged = 1;
    return 0;
}

void G_D3D9_UpdateShadowMapLightConstants() {
    float values[16];
    for (int s = 0; s < kShadowMapUseSlots; ++s) {
        const ShadowMapRecord* map = UsedShadowMap(s);
        values[5 * s] = map != nullptr ? map->Bias : 1.0f;
        values[5 * s + 1] = map != nullptr ? map->SecondBias : 0.0f;
        for (int k = 0; k < 3; ++k)
            values[5 * s + 2 + k] = map != nullptr && !LightReadsSlot(k, s) ? 0.0f : 1.0f;
    }
    values[15] = ShadowMapDrawingActive() ? 1.0f : 0.0f;
    WritePixelConstants(18, values, 4);
}

void G_D3D9_UpdateShadowMapMatrices() {
    float values[16 * kShadowMapUseSlots];
    for (int s = 0; s < kShadowMapUseSlots; ++s) {
        float* m = values + 16 * s;
        if (const ShadowMapRecord* map = UsedShadowMap(s)) {
            // Register r holds column r: the shader takes one dot product per register.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) m[4 * r + c] = map->LightViewProjection.m[c][r];
        } else {
            for (int i = 0; i < 16; ++i) m[i] = (i & 3) == 3 ? -1.0f : 0.0f;
        }
    }
    WriteVertexConstants(44, values, 4 * kShadowMapUseSlots);
}

// ---- Queries and refresh ----

int G_D3D9_GetShaderModel() {
    if (!G_D3D9_DeviceExists() || !G().ShadersUsable) return 0;
    D3DCAPS9 caps{};
    if (G_D3D9_GetAdapterCaps(0, D3DDEVTYPE_HAL, &caps) < 0) return 0;
    const DWORD vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    if (vs >= 0x300 && ps >= 0x300) return 300;
    if (vs < 0x200 && ps < 0x200) return 0;
    return 200;
}

int G_D3D9_ReapplyDeviceStates() {
    if (!G_D3D9_DeviceExists()) return -1;
    G_D3D9_ResendAllStates();
    // The drawing back end sends its blend and stage set-up again on its next draw.
    D3D9StateCacheData& c = C();
    c.refreshAll = 1;
    G_D3D9_RefreshDrawColor();
    const int custom[6] = {c.blendCustom[0], c.blendCustom[1], c.blendCustom[2],
                           c.blendCustom[3], c.blendCustom[4], c.blendCustom[5]};
    G_D3D9_ChangeBlendMode(c.blendMode, c.blendCustomEnable, custom, c.texAlphaTest,
                           c.texAlphaBlend);
    G_D3D9_ApplyDrawSettings(0);
    c.stageSetupDirty = 1;
    c.stateChanged = 1;
    c.refreshAll = 0;
    return 0;
}

// ---- The table ----

namespace {

// The front end's rotated draw means its position in whole pixels.
int DrawGraphRotatedWhole(int x, int y, float fx, float fy, double scale, double angle,
                          GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                          int turnX, int turnY) {
    return G_D3D9_DrawGraphRotated(x, y, fx, fy, scale, angle, graph, blend, transparent, turnX,
                                   turnY, 1);
}

int DrawUserVertices(const VERTEX2D* vertices, int count, int primitive, GraphHandleRecord* graph,
                     int, int transparent, int settings3D, int, int piece) {
    return G_D3D9_DrawUserVertices2D(vertices, count, primitive, graph, transparent, settings3D,
                                     piece);
}

GraphicsBackendTable BuildTable() {
    GraphicsBackendTable t{};
    // Textures, surfaces, buffers and the system-memory caches.
    t.CheckTransferConversion = &G_D3D9_CheckTransferConversion;
    t.TransferImageToTexture = &G_D3D9_TransferImageToTexture;
    t.CreateImageTextures = &G_D3D9_CreateImageTextures;
    t.ReleaseImageTextures = &G_D3D9_ReleaseImageTextures;
    t.FillGraphColor = &G_D3D9_FillGraphColor;
    t.CopyGraphRect = &G_D3D9_CopyGraphRect;
    t.ReadPixelColor = &G_D3D9_ReadPixelColor;
    t.LockDrawTarget = &G_D3D9_LockDrawTarget;
    t.UnlockDrawTarget = &G_D3D9_UnlockDrawTarget;
    t.WriteIndexBufferData = &G_D3D9_WriteIndexBufferData;
    t.WriteVertexBufferData = &G_D3D9_WriteVertexBufferData;
    t.ReleaseBufferData = &G_D3D9_ReleaseBufferData;
    t.ReleaseShadowMapData = &G_D3D9_ReleaseShadowMapData;
    t.UploadMovieFrame = &G_D3D9_UploadMovieFrame;
    t.ReleaseSysMemCaches = &ReleaseSysMemCaches;
    t.ExpireSysMemSurfaces = &ExpireSysMemSurfaces;
    t.ExpireSysMemTextures = &ExpireSysMemTextures;
    // The draw target, draw area and settings.
    t.IsDeviceReady = &IsDeviceReady;
    t.ClearDrawTarget = &G_D3D9_ClearDrawTarget;
    t.UpdateAlphaTargetFlag = &G_D3D9_UpdateAlphaTargetFlag;
    t.ApplyBlendGraph = &G_D3D9_ApplyBlendGraph;
    t.ApplyColorOffset = &G_D3D9_ApplyColorOffset;
    t.RefreshDrawColor = &G_D3D9_RefreshDrawColor;
    t.ApplyClipRect = &G_D3D9_ApplyClipRect;
    t.ApplyTextureFilter = &G_D3D9_ApplyTextureFilter;
    t.ApplyDrawTarget = &G_D3D9_ApplyDrawTarget;
    t.FinishDrawTargetChange = &G_D3D9_FinishDrawTargetChange;
    t.CheckDrawTargetUsable = &G_D3D9_CheckDrawTargetUsable;
    t.BindRenderTargetSlotFace = &BindRenderTargetSlotFace;
    t.ApplyDrawTargetDepthBuffer = &G_D3D9_ApplyDrawTargetDepthBuffer;
    t.EnsureScalingBackBuffer = &EnsureScalingBackBuffer;
    // Matrices, fog, lights and samplers.
    t.ChangeViewMatrix = &ChangeViewMatrix;
    t.ChangeWorldMatrix = &ChangeWorldMatrix;
    t.ApplyProjectionMatrix = &G_D3D9_ApplyProjectionMatrix;
    t.ApplyViewMatrix = &G_D3D9_ApplyViewMatrix;
    t.ApplyFogColor = &ApplyFogColor;
    t.ApplyFogEnable = &ApplyFogEnable;
    t.ApplyFogMode = &ApplyFogMode;
    t.ApplyFogRange = &ApplyFogRange;
    t.SyncFogEnable = &SyncFogEnable;
    t.ApplyMaxAnisotropy = &ApplyMaxAnisotropy;
    t.ApplyTextureAddressUV = &ApplyTextureAddressUV;
    t.ApplyTextureTransform = &ApplyTextureTransform;
    t.ApplyLightEnable = &ApplyLightEnable;
    t.ApplyLightState = &ApplyLightState;
    t.ChangeLighting = &ChangeLighting;
    // The program's own shaders and the built-in shaders' selection.
    t.CreateShaderObject = &G_D3D9_CreateShaderObject;
    t.ReleaseShaderObject = &G_D3D9_ReleaseShaderObject;
    t.RefreshShaderSelection = &G_D3D9_RefreshShaderSelection;
    // The shadow maps 3D drawing reads.
    t.SetShadowMapSlot = &G_D3D9_NoteShadowMapSlot;
    t.UpdateLightConstants = &G_D3D9_UpdateShadowMapLightConstants;
    t.UpdateShadowMapConstants = &G_D3D9_UpdateShadowMapMatrices;
    // The device's life.
    t.ReleaseDeviceResources = &ReleaseDeviceResources;
    t.CheckDeviceLost = &G_D3D9_CheckDeviceLost;
    t.ReapplyDeviceStates = &G_D3D9_ReapplyDeviceStates;
    t.GetShaderModelVersion = &G_D3D9_GetShaderModel;
    t.SetDialogBoxMode = &G_D3D9_SetDialogBoxMode;
    t.FinishSetup = &G_D3D9_FinishSetup;
    t.Start = &G_D3D9_StartBackEnd;
    t.TerminateBackEnd = &TerminateBackEnd;
    t.PresentBackBuffer = &G_D3D9_ScreenFlip;
    t.RebuildDevice = &G_D3D9_RebuildDevice;
    t.DeviceExists = &DeviceExists;
    // Drawing.
    t.FlushVertexBatch = &G_D3D9_FlushVertexBatch;
    t.SetDefaultStates = &G_D3D9_SetDefaultStates;
    t.DrawGraphAtPoint = &G_D3D9_DrawGraphAtPoint;
    t.DrawGraphStretched = &G_D3D9_DrawGraphStretched;
    t.DrawGraphOnQuad = &G_D3D9_DrawGraphOnQuad;
    t.DrawGraphRotated = &DrawGraphRotatedWhole;
    t.DrawGraphRotatedFast = &G_D3D9_DrawGraphRotatedFast;
    t.DrawGraphList = &G_D3D9_DrawGraphList;
    t.DrawUserVertices2D = &DrawUserVertices;
    // The filter and graph-blend passes and the pass plan's device steps.
    FillD3D9FilterTable(&t);
    // Shapes.
    t.FillRectangle = &G_D3D9_FillRectangle;
    t.OutlineRectangle = &G_D3D9_OutlineRectangle;
    t.DrawLineSegment = &G_D3D9_DrawLineSegment;
    t.DrawCircleShape = &G_D3D_DrawCircle;
    t.DrawThickCircle = &G_D3D9_DrawThickCircle;
    t.DrawEllipse = &G_D3D9_DrawEllipse;
    t.DrawThickEllipse = &G_D3D9_DrawThickEllipse;
    t.DrawQuadShape = &G_D3D9_DrawQuadShape;
    t.DrawTriangleShape = &G_D3D9_DrawTriangleShape;
    // The mask layer's device half.
    t.Mask_DetachTextures = &G_D3D9_Mask_DetachTextures;
    t.Mask_CreateTextures = &G_D3D9_Mask_CreateTextures;
    t.Mask_FinishCreate = &G_D3D9_Mask_FinishCreate;
    t.Mask_BeginMaskedDraw = &G_D3D9_Mask_BeginMaskedDraw;
    t.Mask_EndMaskedDraw = &G_D3D9_Mask_EndMaskedDraw;
    t.Mask_Fill = &G_D3D9_Mask_Fill;
    t.Mask_ReleaseTextures = &G_D3D9_Mask_ReleaseTextures;
    t.Mask_ApplyUse = &G_D3D9_Mask_ApplyUse;
    t.Mask_UploadMaskBytes = &G_D3D9_Mask_UploadMaskBytes;
    return t;
}

GraphicsBackendTable gTable = BuildTable();

}  // namespace

int InstallD3D9Backend() {
    G_D3D9_InstallModelDeviceTable();
    return SetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D9, &gTable);
}

int UninstallD3D9Backend() {
    if (GetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D9) == &gTable)
        SetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D9, nullptr);
    G_D3D9_RemoveModelDeviceTable();
    return 0;
}

const GraphicsBackendTable* GetD3D9BackendTable() {
    return &gTable;
}

}  // namespace ZiDaz
