// The life of the Direct3D 9 device: the two start stages, the end, the release of every device
// object before the device goes away, and the re-creation that answers a lost device or a new
// screen mode. The device is never reset: it is destroyed with its Direct3D object and both are
// made anew, every handle keeping its system-memory data and getting new device objects.
#pragma once

namespace ZiDaz {

// Loads d3d9.dll, makes the vertical-blank waiter, the Direct3D object and the device with its
// fallbacks, the Z buffer and what depends on them, and raises the front end's device-present
// flag; 0, or -1 with everything undone.
int G_D3D9_InitBackEnd();
// The first start stage of the front end (SelectGraphicsBackend): InitBackEnd, then the shader
// constant set is reset with its first area enabled; 0 or -1.
int G_D3D9_StartBackEnd();
// Ends the device, the Direct3D object, the waiter and the library; 0.
int G_D3D9_TerminateDevice();
// The end of the back end: TerminateDevice and the built-in shader code; 0.
int G_D3D9_TerminateBackEnd();
// Releases the mask layer's buffers, every handle's device objects and the cache objects, then
// ends the device; 0.
int G_D3D9_ReleaseDeviceResources();
int G_D3D9_ReleaseHandleResources();
// Gives every handle and cache entry new device objects once a new device exists; 0.
int G_D3D9_RecreateHandleResources();
// Window activation: closes an open scene and, when the device can no longer be used, runs the
// front end's restore, which re-creates it.
void G_D3D9_CheckDeviceLost();
// change 1: a new screen mode (width, height, colour bits, refresh rate); 0: a restore after a
// loss (the rest ignored). 0, or -1 when no new device could be made (the front end then runs
// without one).
int G_D3D9_RebuildDevice(int change, int width, int height, int colorBits, int refreshRate);
int G_D3D9_SetDialogBoxMode(int enable);
// Before the library starts: allows the device, forbids Direct3D 11 and chooses whether the
// extended Direct3D 9 objects may be tried; -1 once the library is initialised.
int G_D3D9_SetUseDirect3D9Ex(int allow);

}  // namespace ZiDaz
