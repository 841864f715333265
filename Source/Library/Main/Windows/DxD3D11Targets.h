// The Direct3D 11 side of the front end's back-end seam: the operations behind the Backend_
// dispatchers that hand a setting to the state cache or bind draw targets, and the table of
// device kind 2 that installs every operation of the back end.
#pragma once

#include <cstdint>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsShader.h"
#include "platform/D3D11.h"

namespace ZiDaz {

// What the dispatcher targets keep for the drawing back end: the colour every 2D vertex gets
// (bytes blue, green, red, alpha in memory) and the draw-setting flags they raise.
struct D3D11TargetStateData {
    std::uint32_t drawColor;
    std::int32_t alphaTarget;      // 1 while the only draw target is a device graph with alpha
    std::int32_t reselect;         // the 2D shader choice must run again
    std::int32_t drawSettingsSet;  // refreshing: the settings are being sent again
    // The graph and cube face each render-target slot was last bound to on the device (graph 0:
    // none), slot 0 by a change of draw target too. The front end records a slot's new graph
    // before it binds it, so the graph that leaves the slot, whose multisample texture is resolved
    // then, is known only here.
    RenderTargetSlot boundSlots[kRenderTargetSlots];
};
extern D3D11TargetStateData D3D11TargetState;

int G_D3D11_ApplyLightEnable(int slot, int enable);
int G_D3D11_ApplyLightState(int slot, const LightParams* light);
int G_D3D11_ApplyTextureFilter(int filter);
int G_D3D11_ApplyFogColor(int color);
int G_D3D11_ApplyFogRange(float start, float end);
int G_D3D11_ApplyFogEnable(int flag);
int G_D3D11_ApplyFogMode(int mode);
int G_D3D11_ApplyTextureAddressUV(int u, int v, int sampler);
int G_D3D11_ApplyTextureTransform(int use, const Matrix4F* matrix);
int G_D3D11_ApplyViewMatrix(const Matrix4F* matrix);
int G_D3D11_ApplyWorldMatrix(const Matrix4F* matrix);
int G_D3D11_ApplyMaxAnisotropy(int value);
// Clears every render target the state cache holds to the background colour (under the mask
// layer the draw target itself, not the mask's work texture) and its depth buffer to 1; the
// rectangle is not used (targets are always cleared whole). 0.
int G_D3D11_ClearDrawTarget(const RECT* rect);
int G_D3D11_UpdateAlphaTargetFlag();
// The colour of the 2D vertices from the brightness and the blend parameter.
std::uint32_t G_D3D11_ComputeVertexColor();
int G_D3D11_RefreshDrawColor();
int G_D3D11_ApplyColorOffset(int red, int green, int blue);
int G_D3D11_ApplyClipRect();
int G_D3D11_SendProjectionChain();
int G_D3D11_ApplyProjectionMatrix(const Matrix4F* matrix);
int G_D3D11_FinishDrawTargetChange(HandleValue target);
// Every cached state sent again after the device was made anew or a stretch copy changed them.
int G_D3D11_ReapplyDeviceStates();

// ---- Draw targets ----
// The new render target of slot 0: the mask layer's work texture while masking is on, else the
// shadow map, else the graph (face and mip of slot 0), else the given render-target view, else the
// screen; then its depth buffer. Nothing stays bound to
// the pixel stage, so that a graph never samples itself. 0, -1 without a device.
int G_D3D11_SetDrawTarget(GraphHandleRecord* graph, GraphHandleRecord* oldGraph,
                          ShadowMapRecord* map, ID3D11RenderTargetView* view,
                          ID3D11DepthStencilView* depthView);
int G_D3D11_ApplyDrawTarget(HandleValue target, int oldFace, int oldMip, GraphHandleRecord* graph,
                            GraphHandleRecord* oldGraph, ShadowMapRecord* map,
                            ShadowMapRecord* oldMap);
// The depth buffer that goes with the draw target: the shadow map's, else the given view, else
// the depth graph of the shader draw state when it is at least the target's size (exactly the
// screen's for a screen target), else the target's own or the screen's when the sizes allow;
// else none. Under the mask layer a depth buffer whose size differs from the work texture's is
// left out (Direct3D would bind no target at all).
int G_D3D11_BindDrawTargetDepth(ID3D11DepthStencilView* view);
int G_D3D11_ApplyDrawTargetDepthBuffer();
int G_D3D11_BindRenderTargetSlot(int slot, HandleValue graph, int face, int mip);
int G_D3D11_CheckDrawTargetUsable(HandleValue graph, GraphHandleRecord* record);
// The blend graph's first texture piece becomes the blend texture, with the mode and its
// parameters (mode 0: the ratio in border; mode 1: border and range); without a graph the blend
// texture is dropped.
int G_D3D11_ApplyBlendGraph(GraphHandleRecord* graph, int mode, int border, int range);
int G_D3D11_RefreshShaderSelection();

// Fills the table of device kind 2 with the Direct3D 11 back end's operations and installs it.
// The front end tries kind 2 first whenever a table is installed; the player installs this one
// before the library starts when it uses Direct3D 11 (PlayerUsesDirect3D11).
int InstallD3D11Backend();
int UninstallD3D11Backend();
const GraphicsBackendTable* GetD3D11BackendTable();
bool PlayerUsesDirect3D11();

}  // namespace ZiDaz
