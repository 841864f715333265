// The input platform layer: DirectInput 8 for keyboard, mouse and game controllers, XInput for
// XInput controllers, the system joystick functions when DirectInput is not in use, and the
// window's own keyboard and wheel state as the fallback; it fills the input module's record.
#pragma once

#include "Main/DxInput.h"

namespace ZiDaz {

int InitPlatformInput();
int EndPlatformInput();
// 0: no DirectInput at all; 1: DirectInput also for keyboard and mouse on every system version.
int EnableDirectInputDevices(int flag);
int SetUpJoypads();
// The DirectInput enumeration callback: 1 to go on, 0 once the 16th pad is registered.
BOOL EnumJoypadDevice(const DIDEVICEINSTANCEW* instance, void* context);
// 1 when WMI lists a Plug and Play device of an XInput controller with this product id (the first
// 32 bits of a DirectInput product GUID: product number x 65536 + vendor number), else 0.
int IsXInputDeviceByWmi(DWORD productId);
// The query behind it: sets *found on a match, counts the device ids read into *listed (when given)
// and returns the query's result (a failure where WMI is absent, and then nothing is found).
HRESULT FindXInputDeviceByWmi(DWORD productId, bool* found, ULONG* listed = nullptr);
// The product id an XInput controller's device id names ("...VID_045E&PID_028E&IG_00..."): false
// for an id without "IG_"; a missing or unreadable number counts 0.
bool XInputProductIdOfDeviceId(const char16_t* deviceId, DWORD* productId);
int UpdateJoypadState(int index);
int UpdateKeyboardState(bool pump);
// Notes a key-down message of the main window (repeats excluded) for the next key-table refresh.
void NoteKeyDownMessage(WPARAM virtualKey, LPARAM flags);
// Notes a button-down message of the main window (any other message is ignored) for the next
// read of the mouse buttons.
void NoteMouseDownMessage(UINT message, WPARAM wParam);
// The buttons held now, and those pressed since the last call: bit 0 left, 1 right, 2 middle, 3
// and 4 the side buttons (the first eight DirectInput buttons with the DirectInput mouse).
int ReadMouseButtons();
int ReadMouseWheelNotches(bool take);
int SendJoypadVibration();
int ApplyJoypadDeadZone(JoypadRecord* record);
int ReacquireInputDevices();
// Gives the DirectInput devices up when the main window loses activation; ReacquireInputDevices
// takes them back (a read in between takes back the one it reads).
int ReleaseInputDevices();
int ReleaseAllJoypads();

// The message-path keyboard's table: (virtual key, DirectInput key code) pairs.
struct VirtualKeyPair {
    std::uint8_t virtualKey;
    std::uint8_t keyCode;
};
extern const VirtualKeyPair kVirtualKeyTable[110];

}  // namespace ZiDaz
