// The Direct3D 9 operations behind the front end's Backend_ dispatchers that are not drawing, and
// the installation of the Direct3D 9 back end's table (device kind 1).
#pragma once

#include <cstdint>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsShader.h"
#include "platform/D3D9.h"

namespace ZiDaz {

// What the dispatcher targets keep beside the state cache: whether the draw target is a graph with
// an alpha channel, which the stage-blend engine reads to keep the target's alpha; and the render
// target a program gave the library to draw into in place of the draw target's own surface (one
// reference held; null when none).
struct D3D9TargetStateData {
    std::int32_t AlphaTarget;
    IDirect3DSurface9* ProgramTarget;
    // The graph and cube face each render-target slot was last bound to on the device (graph 0:
    // none), slot 0 by a change of draw target too. The front end records a slot's new graph
    // before it binds it, so the graph that leaves the slot, whose multisample surface is resolved
    // then, is known only here.
    RenderTargetSlot BoundSlots[kRenderTargetSlots];
};
extern D3D9TargetStateData D3D9TargetState;

int G_D3D9_ClearDrawTarget(const RECT* rect);
int G_D3D9_UpdateAlphaTargetFlag();
int G_D3D9_ApplyBlendGraph(GraphHandleRecord* graph, int kind, int border, int range);
int G_D3D9_ApplyColorOffset(int red, int green, int blue);
int G_D3D9_RefreshDrawColor();
int G_D3D9_ApplyClipRect();
int G_D3D9_ApplyProjectionMatrix(const Matrix4F* matrix);
int G_D3D9_ApplyViewMatrix(const Matrix4F* matrix);
int G_D3D9_ApplyTextureFilter(int filter);
int G_D3D9_ApplyDrawTarget(HandleValue target, int oldFace, int oldMip, GraphHandleRecord* graph,
                           GraphHandleRecord* oldGraph, ShadowMapRecord* map,
                           ShadowMapRecord* oldMap);
int G_D3D9_FinishDrawTargetChange(HandleValue target);
int G_D3D9_CheckDrawTargetUsable(HandleValue graph, GraphHandleRecord* record);
int G_D3D9_BindRenderTargetSlot(int slot, HandleValue graph, int face);
int G_D3D9_ApplyDrawTargetDepthBuffer();
// The surface drawing goes to without masking: the program's render target while one is set, else
// the draw target's own (G_D3D9_DrawTargetOwnSurface).
IDirect3DSurface9* G_D3D9_DrawTargetSurface();
// The draw target's own surface: the shadow map's, the graph's (its multisample surface when it
// has one, else the cube face's level 0), else the screen's.
IDirect3DSurface9* G_D3D9_DrawTargetOwnSurface();
// Makes a surface of the program's own the target of all drawing (null: the draw target again),
// with the default depth buffer; the draw target stays what it is, and clearing still clears it.
// The back end holds a reference until the target changes or the device goes. 0, -1 without
// device.
int G_D3D9_SetProgramRenderTarget(IDirect3DSurface9* surface);

// The shadow maps that 3D drawing reads. A use slot changed: the shader choice is worked out again
// and the stage set-up sent again at the next draw (the slot itself is the front end's); 0.
int G_D3D9_NoteShadowMapSlot(int slot, ShadowMapRecord* map);
// Pixel float registers 18-21: per use slot s, floats 5s and 5s+1 the bound map's two biases (1.0
// and 0 without one), 5s+2 to 5s+4 whether each of the first three lights reads the slot; float
// 15 1.0 while drawing into a shadow map.
void G_D3D9_UpdateShadowMapLightConstants();
// Vertex float registers 44 + 4s to 47 + 4s: the transposed light view-projection of the map in
// use slot s, or four rows (0, 0, 0, -1) without one.
void G_D3D9_UpdateShadowMapMatrices();
int G_D3D9_GetShaderModel();
int G_D3D9_ReapplyDeviceStates();

// Fills the table of device kind 1 with the Direct3D 9 back end's operations and installs it; the
// front end then chooses Direct3D 9 whenever the device may be used and starts.
// Installs (removes) the model module's device table of Direct3D 9 (Main/Windows/DxModelD3D9.cpp).
int G_D3D9_InstallModelDeviceTable();
int G_D3D9_RemoveModelDeviceTable();
int InstallD3D9Backend();
// Removes it again (the front end then finds no Direct3D 9 back end).
int UninstallD3D9Backend();
const GraphicsBackendTable* GetD3D9BackendTable();
// Whether the player itself (not a test) starts on this back end where d3d9.dll is present.
bool PlayerUsesDirect3D9();

}  // namespace ZiDaz
