// user32's keyboard state: what the event pump has seen of keys and mouse buttons.
#include "InputDevices.h"
#include "platform/Modules.h"
#include "platform/User32.h"

namespace platform::user32 {

BOOL GetKeyboardState(BYTE* keys) {
    if (keys == nullptr) return FALSE;
    input::CopyVirtualKeys(keys);
    return TRUE;
}

SHORT GetAsyncKeyState(int virtualKey) {
    if (virtualKey <= 0 || virtualKey > 255) return 0;
    BYTE keys[256];
    input::CopyVirtualKeys(keys);
    return (keys[virtualKey] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

namespace {
const ModuleExports kExports("User32.dll", {{"GetKeyboardState", Export(&GetKeyboardState)},
                                            {"GetAsyncKeyState", Export(&GetAsyncKeyState)}});
}  // namespace

}  // namespace platform::user32
