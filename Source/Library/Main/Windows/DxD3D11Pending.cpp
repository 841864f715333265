// Stand-ins for the operations of the Direct3D 11 modules that are written beside the back end's
// life and join it later (the texture and handle modules).
// Each does nothing and reports success, or reports that the object does not exist; each goes
// as soon as the module that owns it is merged.
#include "platform/D3D11.h"

namespace ZiDaz {

// ---- The texture and handle modules ----
int G_D3D11_ReleaseTransferBuffer() {
    return 0;
}
int G_D3D11_CreateMaxBrightnessVolume() {
    return -1;
}
int G_D3D11_ReleaseMaxBrightnessVolume() {
    return 0;
}
int G_D3D11_RecreateHandleObjects() {
    return 0;
}
int G_D3D11_ReleaseHandleObjects() {
    return 0;
}

}  // namespace ZiDaz
