// The life of the Direct3D 11 back end: the start-up in its fixed order, the default states every
// later setter compares against, the release of everything before a screen change and its
// rebuild afterwards, the end, and the restore after the device was removed (a driver reset or
// update, or a removed adapter), which the back end notices when the window is activated again or
// a present fails.
#pragma once

#include <cstdint>

#include "platform/D3D11.h"

namespace ZiDaz {

// Hands the device, presentation and texture code the state cache's setters and flags and the
// common constant buffers.
void G_D3D11_LinkStateCache();
// The front end's start: StartUpBackEnd; 0 when the back end is ready, -1 when it is not (the
// front end then tries Direct3D 9).
int G_D3D11_TryStartUp();
// Libraries, device, batch buffer, shaders, constant buffers, layouts, brightness volume, stretch
// copy, depth buffer and, in exclusive full screen, the sub back buffer; then the front end's
// device-present flag. Any failing step releases everything and gives -1.
int G_D3D11_StartUpBackEnd();
// Fills the state cache with the values every later setter compares against and sends them.
int G_D3D11_SetDefaultStates();
// Re-sends every state and clears the whole draw target to the background colour; 0.
int G_D3D11_FinishSetup();
// The mask layer's buffers, every handle's device objects, then the whole back end; 0.
int G_D3D11_ReleaseDeviceResources();
// A new screen mode (kind 1: width, height, colour bits, refresh rate) or a restore after a loss
// (any other kind; the rest is ignored): everything is released and made again, every handle
// gets its device objects back and the graphs their pictures. 0, or -1 when no device could be
// made again (the front end then runs without one: its device-present flag is clear).
int G_D3D11_RestoreScreen(int kind, int width, int height, int colorBits, int refreshRate);
// Releases everything the start-up made, in the reverse order, and logs the live objects; 0.
int G_D3D11_ReleaseBackEnd();
// The end of graphics: ReleaseBackEnd and the built-in shader packs; 0.
int G_D3D11_TerminateBackEnd();
// When the device reports itself removed, runs the front end's restore after a loss. 1 when it
// did, 0 when the device is fine or there is none.
int G_D3D11_CheckDeviceLost();
// How the check asks the device why it was removed (S_OK: it was not): the device's own
// GetDeviceRemovedReason. A driver reset cannot be caused on purpose, so tests put an answer of
// their own here.
extern HRESULT (*D3D11DeviceRemovedReason)(ID3D11Device* device);
// The device half of the screen flip: the present, and when it fails the check above.
int G_D3D11_PresentAndCheck();

// ---- Built with the drawing back end ----
// The vertex batch, the built-in shaders and input layouts, the stretch copy, the 2D shader
// choice, the draw-setting cache and the model module join the back end later; until then these
// steps of its life do nothing and report success.
// The vertex batch's steps (DxD3D11Batch.cpp).
int G_D3D11_CreateBatchVertexBuffer();
int G_D3D11_ReleaseBatchVertexBuffer();
int G_D3D11_ResetVertexBatch();
int G_D3D11_CreateBaseShaders();
int G_D3D11_ReleaseShaderObjects();
int G_D3D11_ReleaseBaseShaderPacks();
int G_D3D11_CreateBaseInputLayouts();
int G_D3D11_ReleaseBaseInputLayouts();
int G_D3D11_ReleaseModelInputLayouts();
int G_D3D11_InitStretchRect();
int G_D3D11_TerminateStretchRect();
int G_D3D11_SetupBaseShaderAndBlend();
// Sends the draw-setting cache's draw texture again (the state cache's re-send).
int G_D3D11_ResendDrawTexture();
// Writes the draw-setting cache's defaults (no alpha test, no blend or draw texture).
int G_D3D11_ResetDrawSettingCache();
// The stride of a batch vertex type (0..6), 0 for another.
int G_D3D11_BatchVertexStride(int vertexType);
ID3D11InputLayout* G_D3D11_BaseInputLayout(int vertexType);
ID3D11VertexShader* G_D3D11_BaseVertexShader(int vertexType);
int Graphics_D3D11_Shader_Normal3DDraw_Setup();
// The 2D pixel constants of the draw-setting application.
int G_D3D11_ChangeShaderVariantFlag(int flag);
int G_D3D11_ChangePlainDrawFlag(int flag);
int G_D3D11_ChangePixelIntFlag(int flag);
int G_D3D11_ChangeKeepDestAlpha(int flag);

}  // namespace ZiDaz
