/*
 * Collects keyboard, mouse and joypad input on Windows, drives pad vibration and keeps its state
 * in the shared InputSystem record. InitPlatformInput loads XInput and tries DirectInput 8; if
 * that does not start, it adds system joysticks after the pads already listed and marks the record
 * with kDirectInputAbsent. The update functions copy a device into stored state at most once per
 * clock value, unless a DirectInput event is signalled. Key and button messages leave taps that
 * are merged into the state, so a press shorter than the gap between two reads still shows.
 * EndPlatformInput releases devices before the DirectInput object and the XInput module.
 */
#include "Main/Windows/DxInputWin.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "Main/DxChar.h"
#include "Main/DxCharFormat.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindowQueries.h"
#include "platform/Modules.h"
#include "platform/Wbem.h"

namespace ZiDaz {

// Pairs a Windows virtual key with a DirectInput key code. KeyCodeOfMessage takes the first pair
// that matches, while UpdateKeyboardState walks the whole table, so virtual key 0x0D, listed
// twice, fills both 0x1C and 0x9C. The array size is written out: removing a pair without lowering
// it would leave a {0, 0} pair at the end, which would copy virtual key 0 into key code 0.
const VirtualKeyPair kVirtualKeyTable[110] = {
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21},
    {0x47, 0x22}, {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26},
    {0x4D, 0x32}, {0x4E, 0x31}, {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13},
    {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D},
    {0x59, 0x15}, {0x5A, 0x2C}, {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04},
    {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
    {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0}, {0xBB, 0x27}, {0xBA, 0x92},
    {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B}, {0xBC, 0x33}, {0xDE, 0x90},
    {0xDF, 0x29}, {0xBD, 0x0C}, {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35}, {0x2E, 0xD3},
    {0x1B, 0x01}, {0x20, 0x39}, {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x90, 0x45},
    {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C},
    {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E},
    {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0xB5}, {0x0D, 0x9C}, {0xA0, 0x2A}, {0xA1, 0x36},
    {0xA2, 0x1D}, {0xA3, 0x9D}, {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7},
    {0x2D, 0xD2}, {0xA4, 0x38}, {0xA5, 0xB8}, {0x91, 0x46}, {0x5D, 0xDD}, {0x14, 0x3A},
    {0x2C, 0xB7}, {0x13, 0xC5}, {0x5B, 0xDB}, {0x5C, 0xDC}, {0xF4, 0x94}, {0x1C, 0x79},
    {0x1D, 0x7B}, {0xF2, 0x70}, {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E},
    {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44},
    {0x7A, 0x57}, {0x7B, 0x58},
};

namespace {

// Compared with GetWindowsVersionCode. From this value on, keyboard and mouse leave DirectInput
// unless it is asked for, and the two side buttons are read from the virtual-key table.
constexpr int kVersionVista = 264;
// XInputGetState reports no device name, so SetUpJoypads gives this text to an XInput pad as both
// its instance and its product name.
constexpr char16_t kXInputControllerName[] = u"Controller (XBOX 360 For Windows)";
// The kVk values index the 256-byte table filled by GetKeyboardState, which holds the mouse
// buttons beside the keys.
constexpr int kVkLButton = 0x01;
constexpr int kVkRButton = 0x02;
constexpr int kVkMButton = 0x04;
constexpr int kVkXButton1 = 0x05;
constexpr int kVkXButton2 = 0x06;
// This and kDikRShift name the same key in two tables: the index in the Windows table and the
// index in keyStates. UpdateKeyboardState copies from the first to the second.
constexpr int kVkRShift = 0xA1;
constexpr int kDikRShift = 0x36;

// Set while InitPlatformInput runs.
bool gStarting = false;

// One load of the XInput DLL held for the process's life. Its first XInputGetState starts a thread
// of the DLL's own, and its last FreeLibrary may unmap the code while that thread is still on its
// way out, which then faults in the unmapped DLL (Wine's XInput does so, in a few ends of a
// hundred, and always within 200 rounds of load, read and unload). The input module ends at every
// library end and around every device rebuild, so its own FreeLibrary only lowers the count above
// this load.
HMODULE gHeldXInput = nullptr;

// The data formats: the system keyboard (256 key bytes), the mouse (three relative axes and eight
// buttons, 20 bytes) and the joystick (six absolute axes, two sliders, four POVs and 32 buttons,
// 80 bytes).
struct Formats {
    // The DIDATAFORMAT members below point into these arrays, so a copied Formats would still
    // refer to the arrays of its source. DataFormats therefore hands out a reference to one static
    // object.
    DIOBJECTDATAFORMAT keyboardObjects[256];
    DIOBJECTDATAFORMAT mouseObjects[11];
    DIOBJECTDATAFORMAT joystickObjects[44];
    DIDATAFORMAT keyboard;
    DIDATAFORMAT mouse;
    DIDATAFORMAT joystick;

    // DirectInput writes each object at the byte offset given here, so the offsets must match the
    // structures later passed to GetDeviceState: a 256-byte key table, DIMOUSESTATE2 and
    // DIJOYSTATE.
    Formats() {
        // Key k is bound to instance k and lands in byte k, so the key code is the index into
        // keyStates. Marking the keys optional lets SetDataFormat accept a keyboard that lacks
        // some of them.
        for (DWORD k = 0; k < 256; ++k) {
            keyboardObjects[k] = {&GUID_Key, k,
                                  DIDFT_BUTTON | DIDFT_OPTIONAL | DIDFT_MAKEINSTANCE(k), 0};
        }
        const GUID* axes[] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis};
        // The axes sit at offsets 0, 4 and 8. The third carries the wheel and is optional, so a
        // mouse without a wheel is still accepted.
        for (DWORD i = 0; i < 3; ++i) {
            mouseObjects[i] = {axes[i], i * 4,
                               DIDFT_AXIS | DIDFT_ANYINSTANCE | (i == 2 ? DIDFT_OPTIONAL : 0), 0};
        }
        // Buttons take bytes 12 to 19, right after the three 4-byte axes. The first two are
        // required, the other six optional.
        for (DWORD i = 0; i < 8; ++i) {
            mouseObjects[3 + i] = {nullptr, 12 + i,
                                   DIDFT_BUTTON | DIDFT_ANYINSTANCE | (i >= 2 ? DIDFT_OPTIONAL : 0),
                                   0};
        }
        // The slider GUID appears twice because DIJOYSTATE has two slider fields, at offsets 24
        // and 28.
        const GUID* joyAxes[] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,  &GUID_RxAxis,
                                 &GUID_RyAxis, &GUID_RzAxis, &GUID_Slider, &GUID_Slider};
        int n = 0;
        for (DWORD i = 0; i < 8; ++i) {
            joystickObjects[n++] = {joyAxes[i], i * 4,
                                    DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0x100};
        }
        // The POVs take offsets 32, 36, 40 and 44 and so end at 48, where the buttons start.
        for (DWORD i = 0; i < 4; ++i) {
            joystickObjects[n++] = {&GUID_POV, 32 + i * 4,
                                    DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
        }
        // One byte per button: the last lies at 48 + 31 = 79, which gives the 80 bytes of the
        // whole state.
        for (DWORD i = 0; i < 32; ++i) {
            joystickObjects[n++] = {nullptr, 48 + i,
                                    DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
        }
        keyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256,
                    keyboardObjects};
        // Relative axes make each read return the movement since the previous one, which is why
        // CurrentMouseButtons adds the wheel value to an accumulator instead of storing it.
        mouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 20, 11,
                 mouseObjects};
        // 80 bytes are 8 axes * 4 + 4 POVs * 4 + 32 buttons; 44 objects are 8 + 4 + 32. Both
        // numbers must follow any change to the loops above.
        joystick = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, 80, 44,
                    joystickObjects};
    }
};

// The static is built on the first call and then stays at one address, which keeps its internal
// pointers valid.
const Formats& DataFormats() {
    static const Formats formats;
    return formats;
}

// Gives 0 when timeGetTime was not resolved. The callers here only store the value or test it for
// equality, so its wrap after about 49.7 days needs no handling.
DWORD Now() {
    EnsureSystemApiTable();
    return SystemApi.timeGetTime ? SystemApi.timeGetTime() : 0;
}

// The flag is set both by EnableDirectInputDevices(0) and by a failed start in InitPlatformInput.
// True therefore means wanted and not failed, not that the object already exists; DirectInputLive
// answers that.
bool DirectInputOn() {
    return InputSystem.directInputOff == 0;
}

// kDirectInputAbsent is a non-null marker for input that runs without DirectInput. It must not be
// called through, so a null test alone is not enough before using the pointer.
bool DirectInputLive() {
    return InputSystem.directInput != nullptr && InputSystem.directInput != kDirectInputAbsent;
}

// Keyboard and mouse go through DirectInput when it is asked for, or on systems before Vista.
bool DirectInputForKeyboardAndMouse() {
    return InputSystem.directInputDevices != 0 || GetWindowsVersionCode() < kVersionVista;
}

// A device pointer alone does not decide this: InitPlatformInput creates the keyboard device
// whenever DirectInput starts and noDirectInputKeyboard is clear, even if keys are then read from
// the Windows table.
bool DirectInputKeyboardInUse() {
    return DirectInputOn() && InputSystem.keyboardDevice != nullptr &&
           !InputSystem.noDirectInputKeyboard && DirectInputForKeyboardAndMouse();
}

bool DirectInputMouseInUse() {
    return DirectInputOn() && InputSystem.mouseDevice != nullptr &&
           DirectInputForKeyboardAndMouse();
}

// The zero timeout makes this a poll that does not block. The input events are created as
// manual-reset ones, so testing them does not clear them; the reader resets the event after
// fetching the state.
bool EventSignalled(HANDLE event) {
    return event != nullptr && SystemApi.WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// A POV of 0 means straight up, so zeroing alone would leave four hats pushed up. -1 is the
// centred value.
void ClearDInputState(JoypadDInputState* state) {
    std::memset(state, 0, sizeof(*state));
    for (std::int32_t& pov : state->pov) pov = -1;
}

// DIPH_BYOFFSET picks the axis by its byte offset in the data format, so SetDataFormat must have
// run on the device first. The result is dropped, and a device that refuses the property keeps its
// old value.
void SetDeviceProperty(IDirectInputDevice8W* device, const GUID* property, DWORD offset,
                       DWORD value) {
    DIPROPDWORD p{};
    p.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), offset, DIPH_BYOFFSET};
    p.dwData = value;
    device->SetProperty(property, &p.diph);
}

// Log text only, in the order of the first six joystick axes, so that entry n belongs to offset n
// * 4.
constexpr const char16_t* kAxisNames[6] = {u"X軸", u"Y軸", u"Z軸", u"Rx軸", u"Ry軸", u"Rz軸"};

// Fills the default on first use: 0.35 * 65536 = 22937.6, stored as 22937 beside the fraction. A
// default set earlier is kept because its flag is already up. Callers must run this before they
// read defaultDeadZoneValue, or they could copy a zero.
int DefaultDeadZone() {
    if (!InputSystem.defaultDeadZoneSet) {
        InputSystem.defaultDeadZoneSet = 1;
        InputSystem.defaultDeadZone = 22937;
        InputSystem.defaultDeadZoneValue = 0.35;
    }
    return InputSystem.defaultDeadZone;
}

// The format must have eleven conversions, one for each GUID part passed here.
void LogGuid(const char16_t* format, const GUID& g) {
    WriteLogFormatUtf16(format, g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                        g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// Gives pad 0 its default keys and leaves the other pads without any; -1 marks an empty slot. A
// bit can have two keys: bit 0 gets 0x50 and 0xD0, the two codes KeyCodeOfMessage returns for
// virtual key 0x28.
void FillDefaultKeyAssignment() {
    for (auto& pad : InputSystem.keyAssignment) {
        for (auto& bit : pad) std::fill(std::begin(bit), std::end(bit), -1);
    }
    // The row number is the pad bit, so reordering the rows changes which key presses which
    // button.
    const std::int32_t keys[14][2] = {
        {0x50, 0xD0}, {0x4B, 0xCB}, {0x4D, 0xCD}, {0x48, 0xC8}, {0x2C, -1}, {0x2D, -1}, {0x2E, -1},
        {0x1E, -1},   {0x1F, -1},   {0x20, -1},   {0x10, -1},   {0x11, -1}, {0x01, -1}, {0x39, -1}};
    for (int bit = 0; bit < 14; ++bit) {
        InputSystem.keyAssignment[0][bit][0] = keys[bit][0];
        InputSystem.keyAssignment[0][bit][1] = keys[bit][1];
    }
    // Tells InitPlatformInput that an assignment exists. The flag and the table are both carried
    // over its reset, so a later start does not put the defaults back.
    InputSystem.keyAssignmentSet = 1;
}

// Drops the caller's reference to a device that will not be registered. Null is accepted for the
// case where CreateDevice itself failed and there is nothing to release.
void AbortDevice(IDirectInputDevice8W* device) {
    WriteLogTextUtf16(u"検出した DirectInput 対応入力装置の初期化を中断します\n");
    if (device) device->Release();
}

// A thumb or stick value of XInput (-32768..32767) as -1000..1000 after the dead zone.
std::int32_t XInputAxis(int v, int deadZone, bool negate) {
    // The dead zone counts 65536 as the full range; 22937 gives h = 11468. A value of 20000 then
    // becomes (20000 - 11468) * 1000 / 21299 = 400, so the output starts from 0 at the edge of the
    // zone instead of jumping. With a dead zone of 65536 h is 32767, and the zero divisor is not
    // reached because both end values are answered first.
    const auto h = static_cast<std::int16_t>((deadZone * 32767) / 65536);
    std::int32_t r;
    // The negative side has one step more than the positive one. With h = 32766 the formula below
    // would turn -32768 into -2000, so both ends are fixed at full deflection.
    if (v == -32768) {
        r = -1000;
    } else if (v == 32767) {
        r = 1000;
    } else if (v < -h) {
        r = (v + h) * 1000 / (32767 - h);
    } else if (v > h) {
        r = (v - h) * 1000 / (32767 - h);
    } else {
        r = 0;
    }
    return negate ? -r : r;
}

// A system-joystick axis (0..65535) as -1000..1000 after the dead zone.
std::int32_t JoystickAxis(DWORD f, int deadZone) {
    // The two ends and the centre have fixed answers ahead of the dead zone, so a stick at its
    // stop gives full deflection whatever the zone is.
    if (f == 0) return -1000;
    if (f == 32767) return 0;
    if (f == 65535) return 1000;
    // The dead zone 22937 gives h = 11468 and g = 21300. Position 10000 becomes -((21300 - 10000)
    // * 1000 / 21300) = -530, and 50000 becomes (50000 - 32768 - 11468) * 1000 / 21300 = 270.
    // Positions from 21300 to 44236 read as 0.
    const std::int64_t h = static_cast<std::int64_t>(deadZone) * 32768 / 65536;
    const std::int64_t g = 32768 - h;
    // A dead zone of 65536 leaves no travel outside it; without this return the divisions below
    // would be by zero.
    if (g <= 0) return 0;
    const auto v = static_cast<std::int64_t>(f);
    if (v < g) return static_cast<std::int32_t>(-((g - v) * 1000 / g));
    if (v > 32768 + h) return static_cast<std::int32_t>((v - 32768 - h) * 1000 / g);
    return 0;
}

// Reads one XInput controller and stores it twice: raw in xstate, and converted in state to the
// layout of a DirectInput joystick, so both pad kinds can be read through the same fields.
int UpdateXInputPad(JoypadRecord& pad) {
    DWORD now = Now();
    // Repeated queries within one clock value are answered from the stored state. The time is
    // recorded before the read, so a controller that does not answer is not asked again within
    // that value either.
    if (static_cast<std::int32_t>(now) == pad.lastUpdateTime) return 0;
    pad.lastUpdateTime = static_cast<std::int32_t>(now);
    XINPUT_STATE x{};
    if (InputSystem.xinputGetState == nullptr ||
        InputSystem.xinputGetState(static_cast<DWORD>(pad.xinputIndex), &x) != ERROR_SUCCESS) {
        // A controller that is gone reads as released: sticks centred, nothing pressed.
        std::memset(&pad.xstate, 0, sizeof(pad.xstate));
        ClearDInputState(&pad.state);
        return 0;
    }
    const XINPUT_GAMEPAD& g = x.Gamepad;
    // Here the buttons keep the bit order of wButtons and hold 0 or 1, while state below uses its
    // own order and 0x80 for pressed.
    for (int b = 0; b < 16; ++b) pad.xstate.buttons[b] = (g.wButtons >> b) & 1;
    pad.xstate.leftTrigger = g.bLeftTrigger;
    pad.xstate.rightTrigger = g.bRightTrigger;
    pad.xstate.thumbLX = g.sThumbLX;
    pad.xstate.thumbLY = g.sThumbLY;
    pad.xstate.thumbRX = g.sThumbRX;
    pad.xstate.thumbRY = g.sThumbRY;
    JoypadDInputState& s = pad.state;
    s.x = XInputAxis(g.sThumbLX, pad.deadZone, false);
    s.rx = XInputAxis(g.sThumbRX, pad.deadZone, false);
    // XInput counts up as positive and a DirectInput joystick counts down as positive, so the two
    // vertical axes are negated.
    s.y = XInputAxis(g.sThumbLY, pad.deadZone, true);
    s.ry = XInputAxis(g.sThumbRY, pad.deadZone, true);
    s.z = 0;
    // The dead zone on the trigger scale of 0 to 255: 22937 * 255 / 65536 = 89.
    const int w = (pad.deadZone * 255) / 65536;
    // Both triggers share the z axis, the left one pushing it up and the right one down, so two
    // equal pulls cancel out. With w = 89 a left pull of 200 adds (200 - 89) * 1000 / 166 = 668.
    // The test keeps 255 - w from being zero at a dead zone of 65536.
    if (w < 255) {
        if (g.bLeftTrigger > w) s.z += (g.bLeftTrigger - w) * 1000 / (255 - w);
        if (g.bRightTrigger > w) s.z += (w - g.bRightTrigger) * 1000 / (255 - w);
    }
    // The position in this list is the button number in state, so masks[0] decides buttons[0]. The
    // four low bits of wButtons are missing because they are the direction pad and go to the POV
    // below.
    constexpr WORD masks[10] = {0x1000, 0x2000, 0x4000, 0x8000, 0x100,
                                0x200,  0x20,   0x10,   0x40,   0x80};
    for (int b = 0; b < 10; ++b) s.buttons[b] = (g.wButtons & masks[b]) ? 0x80 : 0;
    const bool up = g.wButtons & 1;
    const bool down = g.wButtons & 2;
    const bool left = g.wButtons & 4;
    const bool right = g.wButtons & 8;
    // The POV is in hundredths of a degree clockwise from up, or -1 when centred. The order of the
    // tests settles presses of opposite directions: up with down gives 0, left with right gives
    // 9000, and up, down and left together give 22500 because the down-left test comes before the
    // up-left one.
    std::int32_t pov = -1;
    if (up && !left && !right) {
        pov = 0;
    } else if (up && right) {
        pov = 4500;
    } else if (right && !up && !down) {
        pov = 9000;
    } else if (down && right) {
        pov = 13500;
    } else if (down && !left && !right) {
        pov = 18000;
    } else if (down && left) {
        pov = 22500;
    } else if (left && !up && !down) {
        pov = 27000;
    } else if (up && left) {
        pov = 31500;
    }
    s.pov[0] = pov;
    s.pov[1] = s.pov[2] = s.pov[3] = -1;
    return 0;
}

// A foreground-exclusive device cannot be acquired while the window is in the background, so the
// second try asks for shared background access. That lower level then stays until
// ReacquireInputDevices sets the exclusive one again.
bool ReacquirePad(JoypadRecord& pad) {
    if (SUCCEEDED(pad.device->Acquire())) return true;
    pad.device->SetCooperativeLevel(QueryMainWindow(), DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    return SUCCEEDED(pad.device->Acquire());
}

// Returns -1 when pumping messages asks to stop or the pad list has become too short for index,
// and 0 otherwise, also when the device is gone.
int UpdateDirectInputPad(int index) {
    JoypadRecord& pad = InputSystem.pads[index];
    DWORD now = Now();
    // A signalled event means the device has changed since the last read, so the state is fetched
    // even if the clock value is the same.
    const bool signalled = EventSignalled(pad.event);
    if (static_cast<std::int32_t>(now) == pad.lastUpdateTime && !signalled) return 0;
    pad.lastUpdateTime = static_cast<std::int32_t>(now);
    DIJOYSTATE state{};
    // Some devices only refresh their data when polled, and for the others the call has no effect,
    // so its result is not looked at.
    pad.device->Poll();
    HRESULT hr = pad.device->GetDeviceState(sizeof(state), &state);
    if (FAILED(hr)) {
        // Handling messages can change the pad list, so index is compared with padCount again
        // after each pump, before the record is used.
        if (PumpMessagesUnlocked() != 0 || index >= InputSystem.padCount) return -1;
        if (!ReacquirePad(pad)) {
            // The device is gone (unplugged): it reads as released until the pads are set up
            // again, rather than keeping the buttons held at the moment it went.
            ClearDInputState(&pad.state);
            if (signalled) SystemApi.ResetEvent(pad.event);
            return 0;
        }
        if (PumpMessagesUnlocked() != 0 || index >= InputSystem.padCount) return -1;
        hr = pad.device->GetDeviceState(sizeof(state), &state);
    }
    // The raw copy relies on JoypadDInputState having the layout of DIJOYSTATE. If the second read
    // failed as well, the previous state stays.
    if (SUCCEEDED(hr)) std::memcpy(&pad.state, &state, sizeof(state));
    // The event is manual-reset and stays signalled until this call; otherwise each later query
    // would go to the device even within one clock value.
    if (signalled) SystemApi.ResetEvent(pad.event);
    return 0;
}

int UpdateSystemJoystick(int index) {
    JoypadRecord& pad = InputSystem.pads[index];
    DWORD now = Now();
    if (static_cast<std::int32_t>(now) == pad.lastUpdateTime) return 0;
    pad.lastUpdateTime = static_cast<std::int32_t>(now);
    JOYINFOEX info{};
    // joyGetPosEx looks at the size and the flags on entry, so both are set before the call.
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNALL;
    // System joysticks are appended after the XInput pads in the order of their ids. With one
    // XInput pad, pad index 2 is joystick id 1.
    const UINT id = static_cast<UINT>(index - InputSystem.xinputPadCount);
    if (SystemApi.joyGetPosEx == nullptr || SystemApi.joyGetPosEx(id, &info) != JOYERR_NOERROR) {
        ClearDInputState(&pad.state);
        return 0;
    }
    JoypadDInputState& s = pad.state;
    const int dz = pad.deadZone;
    const auto caps = static_cast<UINT>(pad.caps);
    s.x = JoystickAxis(info.dwXpos, dz);
    s.y = JoystickAxis(info.dwYpos, dz);
    // An axis the device lacks must be skipped, not converted: a position of 0 would come out of
    // JoystickAxis as -1000, a stick held at its end. The capability bits were saved by
    // InitPlatformInput.
    s.z = (caps & JOYCAPS_HASZ) ? JoystickAxis(info.dwZpos, dz) : 0;
    s.rz = (caps & JOYCAPS_HASR) ? JoystickAxis(info.dwRpos, dz) : 0;
    s.rx = (caps & JOYCAPS_HASU) ? JoystickAxis(info.dwUpos, dz) : 0;
    s.ry = (caps & JOYCAPS_HASV) ? JoystickAxis(info.dwVpos, dz) : 0;
    for (int b = 0; b < 24; ++b) s.buttons[b] = (info.dwButtons >> b) & 1 ? 0x80 : 0;
    s.pov[0] = -1;
    if (caps & JOYCAPS_HASPOV) {
        // The centred value is 0xFFFF, which is not -1 in a 32-bit field, so it is translated.
        // Other values already are hundredths of a degree, the unit of the state.
        s.pov[0] = info.dwPOV == JOY_POVCENTERED ? -1 : static_cast<std::int32_t>(info.dwPOV);
    }
    s.pov[1] = s.pov[2] = s.pov[3] = -1;
    return 0;
}

// Prepares one effect per motor, a sine wave for motor 1 and a constant force for motor 0, without
// starting either; SendJoypadVibration does that. The device must already have its data format,
// because the axes are named by their offsets, and exclusive access, which force feedback needs.
void CreateEffects(JoypadRecord& pad) {
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    // Times are in microseconds: the wave rises from zero in half a second, would fade over one
    // second, and has a period of 1.5 seconds. Levels and gain run to 10000, which is full
    // strength.
    DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
    DIPERIODIC periodic{10000, 0, 0, 1500000};
    DIEFFECT effect{};
    effect.dwSize = sizeof(DIEFFECT);
    effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
    effect.dwDuration = INFINITE;
    effect.dwGain = 10000;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = direction;
    effect.lpEnvelope = &envelope;
    effect.cbTypeSpecificParams = sizeof(periodic);
    effect.lpvTypeSpecificParams = &periodic;
    // Creates one effect, logging the attempt; null when the device refuses it.
    auto create = [&](const GUID& kind, const char16_t* attempt) -> IDirectInputEffect* {
        WriteLogTextUtf16(attempt);
        IDirectInputEffect* created = nullptr;
        if (FAILED(pad.device->CreateEffect(kind, &effect, &created, nullptr))) {
            WriteLogTextUtf16(u"失敗\n");
            return nullptr;
        }
        WriteLogTextUtf16(u"成功\n");
        return created;
    };
    pad.motor[1].effect =
        create(GUID_Sine, u"DirectInputDevice の DirectInputEffect No.0 を作成... ");
    DICONSTANTFORCE constant{10000};
    // The same DIEFFECT serves the second effect; the lines below replace only what differs. The
    // envelope is taken off, so the constant force starts at full level.
    effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    effect.lpEnvelope = nullptr;
    effect.cbTypeSpecificParams = sizeof(constant);
    effect.lpvTypeSpecificParams = &constant;
    pad.motor[0].effect =
        create(GUID_ConstantForce, u"DirectInputDevice の DirectInputEffect No.1 を作成... ");
}

// Takes the pointer by reference and clears it, so a second call on the same slot does nothing. It
// belongs before the release of the device that made the effect.
void ReleaseEffect(IDirectInputEffect*& effect) {
    if (effect == nullptr) return;
    effect->Stop();
    effect->Unload();
    effect->Release();
    effect = nullptr;
}

// The motor number must pick the same parameter type as in CreateEffects: periodic for 1, constant
// force for 0. The type-specific block is replaced as a whole, so the period is passed again
// although only the magnitude changes.
void SetEffectMagnitude(IDirectInputEffect* effect, int motor, int power, DWORD flags) {
    DIEFFECT e{};
    e.dwSize = sizeof(DIEFFECT);
    DIPERIODIC periodic{static_cast<DWORD>(power), 0, 0, 1500000};
    DICONSTANTFORCE constant{power};
    if (motor == 1) {
        e.cbTypeSpecificParams = sizeof(periodic);
        e.lpvTypeSpecificParams = &periodic;
    } else {
        e.cbTypeSpecificParams = sizeof(constant);
        e.lpvTypeSpecificParams = &constant;
    }
    effect->SetParameters(&e, DIEP_TYPESPECIFICPARAMS | flags);
}

}  // namespace

// A nonzero flag sends keyboard and mouse through DirectInput, and zero turns DirectInput off,
// joypads included. InitPlatformInput carries both fields over its reset, so the choice can be
// made before it runs.
int EnableDirectInputDevices(int flag) {
    InputSystem.directInputDevices = flag;
    InputSystem.directInputOff = flag == 0 ? 1 : 0;
    return 0;
}

int InitPlatformInput() {
    // gStarting covers the stretch in which directInput is still null: messages are pumped during
    // the start, and a nested call from there must not begin a second one.
    if (InputSystem.directInput != nullptr || gStarting) return 0;
    gStarting = true;
    EnsureSystemApiTable();

    // The settings survive the reset of the record.
    InputSystemState kept;
    // The record is copied, zeroed and then given back its settings one by one. A new setting in
    // InputSystemState has to be added to this list, or each start will silently reset it to zero.
    std::memcpy(&kept, &InputSystem, sizeof(kept));
    std::memset(&InputSystem, 0, sizeof(InputSystem));
    InputSystem.initialised = kept.initialised;
    InputSystem.defaultDeadZoneSet = kept.defaultDeadZoneSet;
    InputSystem.defaultDeadZone = kept.defaultDeadZone;
    InputSystem.defaultDeadZoneValue = kept.defaultDeadZoneValue;
    InputSystem.nonExclusiveJoypads = kept.nonExclusiveJoypads;
    InputSystem.noXInput = kept.noXInput;
    InputSystem.noXInputFiltering = kept.noXInputFiltering;
    InputSystem.backgroundMouse = kept.backgroundMouse;
    InputSystem.exclusiveKeyboard = kept.exclusiveKeyboard;
    InputSystem.noDirectInputKeyboard = kept.noDirectInputKeyboard;
    InputSystem.directInputOff = kept.directInputOff;
    InputSystem.directInputDevices = kept.directInputDevices;
    std::memcpy(InputSystem.keyAssignment, kept.keyAssignment, sizeof(kept.keyAssignment));
    InputSystem.keyAssignmentSet = kept.keyAssignmentSet;
    InputSystem.directInput8 = 1;

    if (!InputSystem.noXInput) {
        WriteLogTextUtf16(u"XInput DLL の読み込み中... ");
        for (const char16_t* name : {u"xinput1_4.dll", u"xinput1_3.dll", u"xinput9_1_0.dll"}) {
            InputSystem.xinputModule = LoadLibraryW(name);
            if (InputSystem.xinputModule == nullptr) continue;
            // Takes the extra load described at gHeldXInput once per module. On a later start with
            // the same module the handles match and the count does not grow.
            if (gHeldXInput != InputSystem.xinputModule) gHeldXInput = LoadLibraryW(name);
            break;
        }
        if (InputSystem.xinputModule != nullptr) {
            WriteLogTextUtf16(u"成功\n");
            // Either pointer can be null if the export is missing. The code that uses them tests
            // the pointer, not the module.
            InputSystem.xinputGetState = reinterpret_cast<XInputGetStateProc>(
                GetProcAddress(InputSystem.xinputModule, "XInputGetState"));
            InputSystem.xinputSetState = reinterpret_cast<XInputSetStateProc>(
                GetProcAddress(InputSystem.xinputModule, "XInputSetState"));
        } else {
            WriteLogTextUtf16(u"失敗、XInputは使用しません\n");
        }
    }

    // Stays false both when DirectInput is switched off and when creating or initialising it
    // fails, so those cases share the joystick path below.
    bool started = false;
    if (DirectInputOn()) {
        WriteLogTextUtf16(u"DirectInput関係初期化処理\n");
        WriteLogTextUtf16(u"DirectInput8 の取得を試みます...");
        void* object = nullptr;
        HRESULT hr =
            SystemApi.CoCreateInstance
                ? SystemApi.CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IDirectInput8W, &object)
                : REGDB_E_CLASSNOTREG;
        if (FAILED(hr) || object == nullptr) {
            WriteLogTextUtf16(u"取得に失敗。");
        } else {
            WriteLogTextUtf16(u"成功\n");
            WriteLogTextUtf16(u"引き続き初期化処理... ");
            auto* directInput = static_cast<IDirectInput8W*>(object);
            HINSTANCE instance =
                SystemApi.GetModuleHandleW ? SystemApi.GetModuleHandleW(nullptr) : nullptr;
            if (FAILED(directInput->Initialize(instance, 0x0800))) {
                WriteLogTextUtf16(u"初期化に失敗。");
                directInput->Release();
            } else {
                WriteLogTextUtf16(u"初期化成功\n");
                // The record takes over the reference only after Initialize has succeeded;
                // EndPlatformInput gives it back.
                InputSystem.directInput = directInput;
                started = true;
            }
        }
        if (!started) {
            WriteLogTextUtf16(u"DirectInput を使用しません。\n");
            // From here on DirectInputOn is false, which lets SetUpJoypads run without a
            // DirectInput object. The flag is one of the settings kept over a restart, so a later
            // start skips DirectInput too unless the flag is cleared first.
            InputSystem.directInputOff = 1;
        }
    }

    if (!started) {
        PumpMessagesUnlocked();
        ReinitJoypads();
        for (UINT id = 0; id < 16 && InputSystem.padCount < kMaxJoypads; ++id) {
            JOYCAPSW caps{};
            if (SystemApi.joyGetDevCapsW == nullptr ||
                SystemApi.joyGetDevCapsW(id, &caps, sizeof(caps)) != JOYERR_NOERROR) {
                // The search ends at the first id that fails. That leaves no gaps between the ids,
                // and UpdateSystemJoystick depends on this when it computes the id from the pad
                // index.
                break;
            }
            JoypadRecord& pad = InputSystem.pads[InputSystem.padCount];
            std::memset(&pad, 0, sizeof(pad));
            // After the memset the index would be 0, which means the first XInput controller; -1
            // marks a pad that is not read through XInput.
            pad.xinputIndex = -1;
            pad.hasZAndR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR) ? 1 : 0;
            pad.caps = static_cast<std::int32_t>(caps.wCaps);
            pad.deadZone = DefaultDeadZone();
            pad.deadZoneValue = InputSystem.defaultDeadZoneValue;
            pad.buttonCount = static_cast<std::int32_t>(caps.wNumButtons);
            ClearDInputState(&pad.state);
            ++InputSystem.padCount;
        }
        WriteLogFormatUtf16(u"パッドの数は %d 個です\n", InputSystem.padCount);
        // The marker is non-null, so a second InitPlatformInput returns at once and
        // EndPlatformInput knows that there is something to end but no DirectInput object to
        // release.
        InputSystem.directInput = kDirectInputAbsent;
        WriteLogTextUtf16(u"入力関連の初期化をしました\n");
    } else {
        PumpMessagesUnlocked();
        ReinitJoypads();
        const Formats& formats = DataFormats();
        HWND window = QueryMainWindow();
        WriteLogTextUtf16(u"マウスデバイスの初期化... ");
        IDirectInputDevice8W* mouse = nullptr;
        // Short-circuit evaluation stops at the first failing step, so the device can be null or
        // half set up on failure. On success it is not acquired here; the first read in
        // CurrentMouseButtons fails and acquires it.
        if (FAILED(InputSystem.directInput->CreateDevice(GUID_SysMouse, &mouse, nullptr)) ||
            FAILED(mouse->SetDataFormat(&formats.mouse)) ||
            FAILED(mouse->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE))) {
            if (mouse) mouse->Release();
            WriteLogTextUtf16(u"マウスデバイスの取得に失敗しました\n");
        } else {
            InputSystem.mouseDevice = mouse;
            WriteLogTextUtf16(u"初期化成功\n");
        }

        InputSystem.keyboardUpdateTime = static_cast<std::int32_t>(Now());
        if (!InputSystem.noDirectInputKeyboard) {
            WriteLogTextUtf16(u"キーボードデバイスの初期化... ");
            IDirectInputDevice8W* keyboard = nullptr;
            HANDLE event = nullptr;
            bool ok = SUCCEEDED(InputSystem.directInput->CreateDevice(GUID_SysKeyboard, &keyboard,
                                                                      nullptr)) &&
                      SUCCEEDED(keyboard->SetDataFormat(&formats.keyboard));
            if (ok) {
                // Starting from a failure makes the shared level the common fallback, both when
                // exclusive access was not asked for and when it was refused.
                HRESULT level = E_FAIL;
                if (InputSystem.exclusiveKeyboard) {
                    level =
                        keyboard->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
                }
                if (FAILED(level)) {
                    level = keyboard->SetCooperativeLevel(window,
                                                          DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
                }
                ok = SUCCEEDED(level);
            }
            if (ok) {
                DIPROPDWORD buffer{};
                buffer.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
                buffer.dwData = 100;
                if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph))) {
                    WriteLogTextUtf16(u"キーボードのプロパティ設定に失敗しました\n");
                }
                // The event must be attached before Acquire, because DirectInput refuses to change
                // it on an acquired device. DI_POLLEDDEVICE is accepted as well: such a device may
                // not signal, but UpdateKeyboardState also refreshes when the clock moves on.
                event = SystemApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
                HRESULT set = event ? keyboard->SetEventNotification(event) : E_FAIL;
                if (set != DI_OK && set != DI_POLLEDDEVICE) {
                    WriteLogTextUtf16(u"キーボードイベントのセットアップが失敗しました\n");
                    ok = false;
                }
            }
            if (ok && FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire())) ok = false;
            if (!ok) {
                if (keyboard) {
                    // Detaches the event first, so that the device does not refer to a handle that
                    // is about to be closed.
                    keyboard->SetEventNotification(nullptr);
                    keyboard->Release();
                }
                if (event) SystemApi.CloseHandle(event);
                WriteLogTextUtf16(u"キーボードデバイスの取得に失敗しました\n");
            } else {
                InputSystem.keyboardDevice = keyboard;
                InputSystem.keyboardEvent = event;
                WriteLogTextUtf16(u"初期化成功\n");
            }
        }
        InputSystem.keyboardUpdateTime = static_cast<std::int32_t>(Now());
        WriteLogTextUtf16(u"DirectInput 関連の初期化は正常に終了しました\n");
    }

    if (!InputSystem.keyAssignmentSet) FillDefaultKeyAssignment();
    gStarting = false;
    return 0;
}

int EndPlatformInput() {
    // A null pointer means not started, so calling this twice in a row does no harm.
    if (InputSystem.directInput == nullptr) return 0;
    if (InputSystem.directInput == kDirectInputAbsent) {
        WriteLogTextUtf16(u"入力関連の終了処理... 完了\n");
        InputSystem.directInput = nullptr;
        InputSystem.padCount = 0;
        InputSystem.xinputPadCount = 0;
    } else {
        WriteLogTextUtf16(u"DirectInput 関連の終了処理... 完了\n");
        // Pads, keyboard and mouse go first and the DirectInput object that created them last. For
        // the keyboard, the event is detached before the device is released and closed only
        // afterwards.
        ReleaseJoypads();
        if (IDirectInputDevice8W* keyboard = InputSystem.keyboardDevice) {
            keyboard->SetEventNotification(nullptr);
            keyboard->Unacquire();
            keyboard->Release();
            InputSystem.keyboardDevice = nullptr;
        }
        if (InputSystem.keyboardEvent) {
            SystemApi.CloseHandle(InputSystem.keyboardEvent);
            InputSystem.keyboardEvent = nullptr;
        }
        if (IDirectInputDevice8W* mouse = InputSystem.mouseDevice) {
            mouse->Unacquire();
            mouse->Release();
            InputSystem.mouseDevice = nullptr;
        }
        InputSystem.directInput->Release();
        InputSystem.directInput = nullptr;
    }
    if (InputSystem.xinputModule) {
        FreeLibrary(InputSystem.xinputModule);
        InputSystem.xinputModule = nullptr;
    }
    // The functions live in the module just given back, so the pointers must not outlast it. With
    // null here, UpdateXInputPad reads a pad as released and SendJoypadVibration skips it.
    InputSystem.xinputGetState = nullptr;
    InputSystem.xinputSetState = nullptr;
    return 0;
}

// Rebuilds the pad list from nothing: XInput controllers first, then DirectInput devices. It
// returns -1 when DirectInput is wanted but not running, and in that case leaves the existing list
// alone.
int SetUpJoypads() {
    if (DirectInputOn() && !DirectInputLive()) return -1;
    ReleaseJoypads();
    WriteLogTextUtf16(u"ジョイパッドの初期化... \n");
    IncreaseLogIndent();
    InputSystem.padCount = 0;
    InputSystem.xinputPadCount = 0;
    WriteLogTextUtf16(u"XInput 対応コントローラーのチェックを開始します\n");
    if (InputSystem.xinputGetState) {
        for (DWORD index = 0; index < 4 && InputSystem.padCount < kMaxJoypads; ++index) {
            WriteLogFormatUtf16(u"XInput 対応コントローラー No.%d をチェック", index);
            XINPUT_STATE state{};
            if (InputSystem.xinputGetState(index, &state) != ERROR_SUCCESS) {
                WriteLogFormatUtf16(u"XInput 対応コントローラー No.%d の接続は確認できませんでした",
                                    index);
                continue;
            }
            WriteLogFormatUtf16(u"XInput 対応コントローラー No.%d の接続を確認しました", index);
            JoypadRecord& pad = InputSystem.pads[InputSystem.padCount];
            // The XInput slot can differ from the pad number. With controllers in slots 0 and 2,
            // they become pads 0 and 1 with xinputIndex 0 and 2.
            pad.xinputIndex = static_cast<std::int32_t>(index);
            pad.deadZone = DefaultDeadZone();
            pad.deadZoneValue = InputSystem.defaultDeadZoneValue;
            pad.buttonCount = 16;
            for (JoypadMotor& motor : pad.motor) {
                motor.playing = 0;
                motor.power = 0;
                motor.lastPlaying = 0;
                motor.lastPower = 0;
                motor.effect = nullptr;
            }
            ClearDInputState(&pad.state);
            std::memset(&pad.xstate, 0, sizeof(pad.xstate));
            std::copy(std::begin(kXInputControllerName), std::end(kXInputControllerName),
                      pad.instanceName);
            std::copy(std::begin(kXInputControllerName), std::end(kXInputControllerName),
                      pad.productName);
            WriteLogFormatUtf16(u"XInput 対応コントローラー No.%d を入力ナンバー %d で登録します",
                                index, InputSystem.padCount);
            ++InputSystem.padCount;
        }
    }
    // Taken before the enumeration adds DirectInput pads, so it counts only the XInput ones;
    // UpdateSystemJoystick subtracts it.
    InputSystem.xinputPadCount = InputSystem.padCount;
    WriteLogTextUtf16(u"XInput 対応コントローラーのチェック完了\n");
    if (DirectInputOn() && InputSystem.padCount < kMaxJoypads) {
        WriteLogTextUtf16(u"DirectInput 対応ジョイパッドの列挙を開始します\n");
        // EnumDevices calls EnumJoypadDevice once per attached game controller before it returns,
        // so padCount is final afterwards.
        InputSystem.directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, &EnumJoypadDevice, nullptr,
                                             DIEDFL_ATTACHEDONLY);
        WriteLogTextUtf16(u"DirectInput 対応ジョイパッドの列挙終了\n");
    }
    DecreaseLogIndent();
    return 0;
}

// Sets up one enumerated device as the next pad. A failure answers DIENUM_CONTINUE, so one
// unusable device does not keep the following ones from being registered.
BOOL EnumJoypadDevice(const DIDEVICEINSTANCEW* instance, void*) {
    if (InputSystem.padCount >= kMaxJoypads) return DIENUM_STOP;
    WriteLogTextUtf16(u"DirectInput 対応入力装置を検出しました\n");
    LogGuid(u"Device Product GUID  : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x\n",
            instance->guidProduct);
    LogGuid(u"Device Instance GUID : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x\n",
            instance->guidInstance);
    // The slot after the last pad is filled in place but counts only once padCount is raised at
    // the end. A device given up half way leaves it unclaimed, and the memset clears its remains
    // for the next one.
    JoypadRecord& pad = InputSystem.pads[InputSystem.padCount];
    std::memset(&pad, 0, sizeof(pad));
    pad.xinputIndex = -1;

    WriteLogTextUtf16(u"DirectInputDevice8 の作成... ");
    IDirectInputDevice8W* device = nullptr;
    HRESULT hr = InputSystem.directInput->CreateDevice(instance->guidInstance, &device, nullptr);
    if (FAILED(hr)) {
        WriteLogFormatUtf16(u"失敗 Error Code :0x%08x\n", static_cast<DWORD>(hr));
        AbortDevice(nullptr);
        return DIENUM_CONTINUE;
    }
    WriteLogTextUtf16(u"成功\n");
    pad.instanceGuid = instance->guidInstance;
    pad.productGuid = instance->guidProduct;

    WriteLogTextUtf16(u"DirectInputDevice の情報を取得します... ");
    DIDEVICEINSTANCEW info{};
    info.dwSize = sizeof(info);
    hr = device->GetDeviceInfo(&info);
    if (FAILED(hr)) {
        WriteLogFormatUtf16(u"失敗 ErrorCode :%08x\n", static_cast<DWORD>(hr));
        AbortDevice(device);
        return DIENUM_CONTINUE;
    }
    WriteLogTextUtf16(u"成功\n");
    std::copy(std::begin(info.tszInstanceName), std::end(info.tszInstanceName), pad.instanceName);
    std::copy(std::begin(info.tszProductName), std::end(info.tszProductName), pad.productName);
    // The whole arrays are copied, so the last element is set to zero to guarantee an end for the
    // log output and the string search.
    pad.instanceName[259] = 0;
    pad.productName[259] = 0;
    WriteLogFormatUtf16(u"Device Product Name  : %s\n", pad.productName);
    WriteLogFormatUtf16(u"Device Instance Name : %s\n", pad.instanceName);

    // A controller already listed through XInput usually shows up in this enumeration too and
    // would take a second pad number. It is recognised by its name, or failing that by its product
    // id.
    if (!InputSystem.noXInputFiltering) {
        char16_t upper[260];
        std::copy(std::begin(pad.instanceName), std::end(pad.instanceName), upper);
        // Only the letters a to z are raised, which is enough for the ASCII texts searched for
        // below.
        for (char16_t& c : upper) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        }
        auto contains = [&upper](std::u16string_view what) {
            return std::u16string_view(upper).find(what) != std::u16string_view::npos;
        };
        bool xinput = false;
        WriteLogTextUtf16(u"検出した DirectInput 対応入力装置が Xbox360コントローラーか確認... ");
        xinput = contains(u"XBOX 360 FOR WINDOWS");
        WriteLogTextUtf16(xinput ? u"一致\n" : u"不一致\n");
        if (!xinput) {
            WriteLogTextUtf16(
                u"検出した DirectInput 対応入力装置が XboxOneコントローラーか確認... ");
            xinput = contains(u"XBOX ONE FOR WINDOWS");
            WriteLogTextUtf16(xinput ? u"一致\n" : u"不一致\n");
        }
        // The WMI query comes last because it is by far the slowest check: one step of it may wait
        // up to ten seconds.
        if (!xinput && GetWindowsVersionCode() > 267) {
            WriteLogTextUtf16(
                u"検出した DirectInput 対応入力装置が XInput 対応コントローラーか確認... ");
            // For such devices the first GUID field has the product id in the high word and the
            // vendor id in the low one, the form XInputProductIdOfDeviceId builds.
            xinput = IsXInputDeviceByWmi(instance->guidProduct.Data1) != 0;
            WriteLogTextUtf16(xinput ? u"一致\n" : u"不一致\n");
        }
        if (xinput) {
            // The device is dropped only if at least one pad was registered through XInput. With
            // XInput off or unavailable it stays, so the controller can still be used through
            // DirectInput.
            for (int i = 0; i < InputSystem.padCount; ++i) {
                if (InputSystem.pads[i].xinputIndex >= 0) {
                    AbortDevice(device);
                    return DIENUM_CONTINUE;
                }
            }
        }
    }

    WriteLogTextUtf16(u"DirectInputDevice のデータ形式に JOYSTICK 形式を設定... ");
    // Must come before the range and dead zone settings, which name the axes by their offset in
    // this format, and before Acquire.
    hr = device->SetDataFormat(&DataFormats().joystick);
    if (FAILED(hr)) {
        WriteLogFormatUtf16(u"失敗 Error Code :0x%08x\n", static_cast<DWORD>(hr));
        AbortDevice(device);
        return DIENUM_CONTINUE;
    }
    WriteLogTextUtf16(u"成功\n");

    HWND window = QueryMainWindow();
    // Exclusive access is tried first because the vibration effects need it; if it is refused or
    // not wanted, hr is still a failure and the shared level is set.
    hr = E_FAIL;
    if (!InputSystem.nonExclusiveJoypads) {
        WriteLogTextUtf16(
            u"DirectInputDevice の協調レベルに DISCL_FOREGROUND | DISCL_EXCLUSIVE を設定... ");
        hr = device->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
        WriteLogTextUtf16(SUCCEEDED(hr) ? u"成功\n" : u"失敗\n");
    }
    if (FAILED(hr)) {
        WriteLogTextUtf16(
            u"DirectInputDevice の協調レベルに DISCL_BACKGROUND | DISCL_NONEXCLUSIVE を設定... ");
        hr = device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
        WriteLogTextUtf16(SUCCEEDED(hr) ? u"成功\n" : u"失敗\n");
    }

    // Covers the six stick axes at offsets 0 to 20, not the sliders. The range equals what
    // XInputAxis and JoystickAxis return, so a stick position has the same scale on each kind of
    // pad.
    for (DWORD axis = 0; axis < 6; ++axis) {
        WriteLogFormatUtf16(u"DirectInputDevice から取得する %s の値の範囲を設定... ",
                            kAxisNames[axis]);
        DIPROPRANGE range{};
        range.diph = {sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), axis * 4, DIPH_BYOFFSET};
        range.lMin = -1000;
        range.lMax = 1000;
        WriteLogTextUtf16(SUCCEEDED(device->SetProperty(DIPROP_RANGE, &range.diph)) ? u"成功\n"
                                                                                    : u"失敗\n");
    }

    pad.deadZone = DefaultDeadZone();
    pad.deadZoneValue = InputSystem.defaultDeadZoneValue;
    WriteLogTextUtf16(u"DirectInputDevice のボタンの数を取得... ");
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    hr = device->GetCapabilities(&caps);
    if (FAILED(hr)) {
        WriteLogFormatUtf16(u"失敗 Error Code :0x%08x\n", static_cast<DWORD>(hr));
        AbortDevice(device);
        return DIENUM_CONTINUE;
    }
    pad.buttonCount = static_cast<std::int32_t>(caps.dwButtons);
    WriteLogFormatUtf16(u"成功　ボタンの数は %d 個です\n", pad.buttonCount);
    // DirectInput counts the dead zone from 0 to 10000 and the record from 0 to 65536: 22937 *
    // 10000 / 65536 = 3499.
    const DWORD deadZone = static_cast<DWORD>(pad.deadZone) * 10000 / 65536;
    for (DWORD axis = 0; axis < 6; ++axis) {
        WriteLogFormatUtf16(u"DirectInputDevice の %s のデッドゾーンを設定... ", kAxisNames[axis]);
        DIPROPDWORD zone{};
        zone.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), axis * 4, DIPH_BYOFFSET};
        zone.dwData = deadZone;
        WriteLogTextUtf16(SUCCEEDED(device->SetProperty(DIPROP_DEADZONE, &zone.diph)) ? u"成功\n"
                                                                                      : u"失敗\n");
    }

    // CreateEffects reaches the device through the record, so the pointer is stored before the
    // setup is complete. The failure paths further down must therefore clear it again.
    pad.device = device;
    if (!InputSystem.nonExclusiveJoypads) CreateEffects(pad);
    // Unlike in SetUpJoypads, the effect pointers are not touched here, since CreateEffects has
    // just filled them.
    for (JoypadMotor& motor : pad.motor) {
        motor.playing = 0;
        motor.power = 10000;
        motor.lastPlaying = 0;
        motor.lastPower = 0;
    }

    WriteLogTextUtf16(u"DirectInputDevice の通知処理用の Event を作成... ");
    HANDLE event = SystemApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        WriteLogTextUtf16(u"失敗\n");
        ReleaseEffect(pad.motor[0].effect);
        ReleaseEffect(pad.motor[1].effect);
        pad.device = nullptr;
        AbortDevice(device);
        return DIENUM_CONTINUE;
    }
    WriteLogTextUtf16(u"成功\n");
    WriteLogTextUtf16(u"DirectInputDevice の通知処理用の Event を DirectInputDevice に設定... ");
    // A failure is only logged: without notifications the pad is still read each time the clock
    // value changes.
    hr = device->SetEventNotification(event);
    WriteLogTextUtf16(hr == DI_OK || hr == DI_POLLEDDEVICE ? u"成功\n" : u"失敗\n");
    WriteLogTextUtf16(u"DirectInputDevice のアクセス権を取得... ");
    // Exclusive foreground access cannot be acquired while the window is not in front, so a
    // failure is followed by one more try at the shared background level.
    hr = device->Acquire();
    if (FAILED(hr)) {
        WriteLogTextUtf16(u"失敗\n");
        WriteLogTextUtf16(
            u"DirectInputDevice の協調レベルを DISCL_BACKGROUND | DISCL_NONEXCLUSIVE に変更... ");
        device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
        hr = device->Acquire();
    }
    if (FAILED(hr)) {
        WriteLogFormatUtf16(u"失敗 Error Code :0x%08x\n", static_cast<DWORD>(hr));
        // Undoes the steps in order: detach the event, close it, release the effects, then the
        // device. pad.event has not been set yet, so no closed handle is left in the record.
        device->SetEventNotification(nullptr);
        SystemApi.CloseHandle(event);
        ReleaseEffect(pad.motor[0].effect);
        ReleaseEffect(pad.motor[1].effect);
        pad.device = nullptr;
        AbortDevice(device);
        return DIENUM_CONTINUE;
    }
    WriteLogTextUtf16(u"成功\n");

    pad.event = event;
    ClearDInputState(&pad.state);
    WriteLogFormatUtf16(u"検出した DirectInput 対応入力装置を入力ナンバー %d で登録します\n",
                        InputSystem.padCount);
    // Only this claims the slot, after the last step that can fail.
    ++InputSystem.padCount;
    WriteLogTextUtf16(u"検出した DirectInput 対応入力装置の初期化は正常に終了しました\n");
    return InputSystem.padCount >= kMaxJoypads ? DIENUM_STOP : DIENUM_CONTINUE;
}

// Builds the product id from a device id string. "VID_1234&PID_5678&IG_00" gives 0x5678 * 65536 +
// 0x1234 = 0x56781234. "IG_" is the mark of an XInput device; without it, or for null, the result
// is false and 0. With the mark but no readable numbers it is true, with 0 for the missing part.
bool XInputProductIdOfDeviceId(const char16_t* deviceId, DWORD* productId) {
    *productId = 0;
    if (deviceId == nullptr) return false;
    const std::u16string_view id(deviceId);
    if (id.find(u"IG_") == std::u16string_view::npos) return false;
    // The number after a tag: 0 when the tag is missing or no hexadecimal digit follows it.
    auto number = [&id](std::u16string_view tag, const char16_t* format) -> DWORD {
        // The search is case-sensitive. Scanning runs from the tag to the end of the string, which
        // works because the view covers a zero-terminated string to its end; the format contains
        // the tag itself, so the scan starts on it.
        const std::size_t at = id.find(tag);
        unsigned int value = 0;
        if (at == std::u16string_view::npos ||
            ScanCodeString(CharEncoding::Utf16Le, 1, CharEncoding::Utf16Le, CharEncoding::Utf16Le,
                           id.data() + at, format, &value) != 1) {
            return 0;
        }
        return value & 0xFFFF;
    };
    const DWORD vendor = number(u"VID_", u"VID_%4X");
    const DWORD product = number(u"PID_", u"PID_%4X");
    *productId = product * 65536 + vendor;
    return true;
}

// Walks the Plug and Play devices known to WMI until one has an XInput device id with the given
// product id. On an error found stays false. listed may be null and otherwise counts the device
// ids that could be read, matching or not.
HRESULT FindXInputDeviceByWmi(DWORD productId, bool* found, ULONG* listed) {
    *found = false;
    if (listed) *listed = 0;
    EnsureSystemApiTable();
    // The table keeps these four untyped; their documented types.
    const auto allocString = reinterpret_cast<BSTR (*)(const WCHAR*)>(SystemApi.SysAllocString);
    const auto freeString = reinterpret_cast<void (*)(BSTR)>(SystemApi.SysFreeString);
    const auto clearVariant = reinterpret_cast<HRESULT (*)(VARIANT*)>(SystemApi.VariantClear);
    const auto setProxyBlanket =
        reinterpret_cast<HRESULT (*)(IUnknown*, DWORD, DWORD, WCHAR*, DWORD, DWORD, void*, DWORD)>(
            SystemApi.CoSetProxyBlanket);
    // Returning here needs no cleanup, as nothing has been allocated yet. CoSetProxyBlanket is not
    // among the tests because its step is skipped when it is missing.
    if (SystemApi.CoCreateInstance == nullptr || allocString == nullptr || freeString == nullptr ||
        clearVariant == nullptr) {
        return REGDB_E_CLASSNOTREG;
    }
    // The result decides the CoUninitialize at the end. S_FALSE, meaning COM was already started
    // on this thread, is a success and has to be balanced too. If the thread uses another
    // threading model the call fails, and the query goes on without owning a start.
    const HRESULT comStart = SystemApi.CoInitializeEx
                                 ? SystemApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)
                                 : E_NOTIMPL;
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* instances = nullptr;
    BSTR nameSpace = allocString(u"\\\\.\\root\\cimv2");
    BSTR className = allocString(u"Win32_PNPEntity");
    BSTR idName = allocString(u"DeviceID");
    // From here each step runs only if the previous one succeeded, so a failure at any point falls
    // through to the one cleanup at the end.
    HRESULT hr = nameSpace && className && idName ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        hr = SystemApi.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWbemLocator, reinterpret_cast<void**>(&locator));
    }
    if (SUCCEEDED(hr)) {
        hr = locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    &services);
    }
    if (SUCCEEDED(hr) && setProxyBlanket) {
        // Lets WMI act with the caller's identity on this proxy; it has to be set before the proxy
        // is used for the query.
        hr = setProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
    }
    if (SUCCEEDED(hr)) {
        // The call returns before the list is ready, and the waiting moves into Next below, which
        // has a time limit.
        hr = services->CreateInstanceEnum(
            className, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &instances);
    }
    while (SUCCEEDED(hr) && !*found) {
        IWbemClassObject* devices[20] = {};
        ULONG count = 0;
        hr = instances->Next(10000, 20, devices, &count);
        if (FAILED(hr)) break;
        for (ULONG i = 0; i < count && i < 20; ++i) {
            VARIANT id{};
            DWORD named = 0;
            if (SUCCEEDED(devices[i]->Get(idName, 0, &id, nullptr, nullptr)) && id.vt == VT_BSTR) {
                if (listed) ++*listed;
                // A match does not leave the loop at once: the other objects of this batch still
                // have to be released. The outer loop then stops because found is set.
                if (XInputProductIdOfDeviceId(id.bstrVal, &named) && named == productId) {
                    *found = true;
                }
            }
            // Frees the string held by the variant. It also runs when Get failed, since the
            // variant was zeroed and an empty one is accepted.
            clearVariant(&id);
            devices[i]->Release();
        }
        // Fewer than asked for (S_FALSE), or nothing within the time: the list has ended.
        if (hr == S_FALSE || count == 0) break;
    }
    // S_FALSE and the timeout code are successes that only mark the end of the list, so the caller
    // sees plain S_OK.
    if (SUCCEEDED(hr)) hr = S_OK;
    // Interfaces are released in the reverse order of their creation, and before CoUninitialize,
    // after which they could no longer be called.
    if (instances) instances->Release();
    if (services) services->Release();
    if (locator) locator->Release();
    freeString(idName);
    freeString(className);
    freeString(nameSpace);
    if (SUCCEEDED(comStart) && SystemApi.CoUninitialize) SystemApi.CoUninitialize();
    return hr;
}

// An error in the query counts as not an XInput device, so the pad is then registered through
// DirectInput.
int IsXInputDeviceByWmi(DWORD productId) {
    bool found = false;
    FindXInputDeviceByWmi(productId, &found);
    return found ? 1 : 0;
}

// Picks the reader by how the pad was registered. An index outside the list does nothing and
// returns 0, and a pad with neither an XInput slot nor a device is a system joystick only while
// DirectInput is off.
int UpdateJoypadState(int index) {
    if (index < 0 || index >= InputSystem.padCount) return 0;
    EnsureSystemApiTable();
    JoypadRecord& pad = InputSystem.pads[index];
    if (pad.xinputIndex >= 0) return UpdateXInputPad(pad);
    if (pad.device != nullptr) return UpdateDirectInputPad(index);
    if (!DirectInputOn()) return UpdateSystemJoystick(index);
    return 0;
}

namespace {

// The DirectInput key code of a key-down message: the virtual key, told apart by the extended-key
// flag where one virtual key stands for two keys. Shift is taken as the left one.
int KeyCodeOfMessage(WPARAM virtualKey, LPARAM flags) {
    // Bit 24 of the message flags is the extended-key flag.
    const bool extended = (flags & (1L << 24)) != 0;
    // Without the extended flag these come from the numeric keypad.
    static constexpr std::uint8_t kKeypad[][3] = {
        {0x21, 0xC9, 0x49}, {0x22, 0xD1, 0x51}, {0x23, 0xCF, 0x4F}, {0x24, 0xC7, 0x47},
        {0x25, 0xCB, 0x4B}, {0x26, 0xC8, 0x48}, {0x27, 0xCD, 0x4D}, {0x28, 0xD0, 0x50},
        {0x2D, 0xD2, 0x52}, {0x2E, 0xD3, 0x53}, {0x0D, 0x9C, 0x1C}};
    // Must be searched before kVirtualKeyTable, which knows only one key of most of these pairs.
    // Virtual key 0x0D gives 0x9C with the flag and 0x1C without it.
    for (const auto& k : kKeypad) {
        if (k[0] == virtualKey) return extended ? k[1] : k[2];
    }
    // Key-down messages carry these general codes without a side, and kVirtualKeyTable has no
    // entry for them, so they would otherwise end as 0.
    switch (virtualKey) {
        case 0x10:  // VK_SHIFT
            return 0x2A;
        case 0x11:  // VK_CONTROL
            return extended ? 0x9D : 0x1D;
        case 0x12:  // VK_MENU
            return extended ? 0xB8 : 0x38;
        default:
            break;
    }
    for (const VirtualKeyPair& pair : kVirtualKeyTable) {
        if (pair.virtualKey == virtualKey) return pair.keyCode;
    }
    return 0;
}

// The taps stay until a query has read them: the message pump refreshes the table many times
// between two reads of the game, and a tap shown by one of those refreshes only would be gone
// again by the next.
void ApplyKeyTaps() {
    for (int k = 0; k < 256; ++k) {
        // 0x80 is the pressed bit in the DirectInput table as well as in the one from
        // GetKeyboardState, so a tap looks the same whichever source filled keyStates.
        if (InputSystem.keyTaps[k]) InputSystem.keyStates[k] |= 0x80;
    }
}

}  // namespace

void NoteKeyDownMessage(WPARAM virtualKey, LPARAM flags) {
    if (flags & (1L << 30)) return;  // an auto-repeat of a key already down
    // Code 0 means that the key has no DirectInput code; it is dropped, so slot 0 is not marked
    // here.
    if (const int code = KeyCodeOfMessage(virtualKey, flags)) InputSystem.keyTaps[code] = 1;
}

// Refreshes keyStates from DirectInput or from the Windows key table. It returns 1 when the table
// was renewed and 0 when the old contents stand, be it for an unchanged clock value, a failed read
// or a stop during message handling.
int UpdateKeyboardState(bool pump) {
    EnsureSystemApiTable();
    if (DirectInputKeyboardInUse()) {
        const auto now = static_cast<std::int32_t>(Now());
        const bool signalled = EventSignalled(InputSystem.keyboardEvent);
        if (now == InputSystem.keyboardUpdateTime && !signalled) return 0;
        if (pump && PumpMessagesUnlocked() != 0) return 0;
        // Messages have just been handled and may have ended the input system, so the device is
        // looked up again instead of being remembered from before the pump.
        if (!DirectInputLive() || InputSystem.keyboardDevice == nullptr) return 0;
        IDirectInputDevice8W* keyboard = InputSystem.keyboardDevice;
        // The device can be lost, for instance when another window takes over; it is then acquired
        // and read once more. The time is stored only after success, so a failed read can be
        // repeated within the same clock value.
        if (FAILED(keyboard->GetDeviceState(256, InputSystem.keyStates))) {
            if (FAILED(keyboard->Acquire())) return 0;
            if (FAILED(keyboard->GetDeviceState(256, InputSystem.keyStates))) return 0;
        }
        InputSystem.keyboardUpdateTime = now;
        if (signalled) SystemApi.ResetEvent(InputSystem.keyboardEvent);
        BYTE virtualKeys[256] = {};
        // The right shift key is taken from the Windows table in place of the DirectInput value.
        // If that table cannot be read, the DirectInput value stays.
        if (SystemApi.GetKeyboardState && SystemApi.GetKeyboardState(virtualKeys)) {
            InputSystem.keyStates[kDikRShift] = virtualKeys[kVkRShift];
        }
        ApplyKeyTaps();
        return 1;
    }
    // GetKeyboardState follows the message queue of the calling thread, so on another thread it
    // would not show the keys sent to the main window.
    if (SystemApi.GetCurrentThreadId() != GetMainWindowThreadId()) return 0;
    const auto now = static_cast<std::int32_t>(Now());
    if (now == InputSystem.keyboardUpdateTime) return 0;
    if (pump && PumpMessagesUnlocked() != 0) return 0;
    BYTE virtualKeys[256] = {};
    if (SystemApi.GetKeyboardState == nullptr || !SystemApi.GetKeyboardState(virtualKeys)) {
        return 0;
    }
    InputSystem.keyboardUpdateTime = now;
    // Key codes without a pair in kVirtualKeyTable are not written by the loop, so they are
    // cleared first.
    std::memset(InputSystem.keyStates, 0, sizeof(InputSystem.keyStates));
    for (const VirtualKeyPair& pair : kVirtualKeyTable) {
        InputSystem.keyStates[pair.keyCode] = virtualKeys[pair.virtualKey];
    }
    ApplyKeyTaps();
    // The same Windows table holds the mouse buttons. Storing them here gives CurrentMouseButtons
    // a state from the same moment as the keys.
    InputSystem.mouseButtons[0] = virtualKeys[kVkLButton];
    InputSystem.mouseButtons[1] = virtualKeys[kVkRButton];
    InputSystem.mouseButtons[2] = virtualKeys[kVkMButton];
    if (GetWindowsVersionCode() >= kVersionVista) {
        InputSystem.mouseButtons[3] = virtualKeys[kVkXButton1];
        InputSystem.mouseButtons[4] = virtualKeys[kVkXButton2];
    }
    InputSystem.mouseButtonsValid = 1;
    return 1;
}

// Remembers a press in mouseTaps with the bit numbers used by ReadMouseButtons: 1 left, 2 right, 4
// middle, 8 and 16 the side buttons.
void NoteMouseDownMessage(UINT message, WPARAM wParam) {
    switch (message) {
        case WM_LBUTTONDOWN:
            InputSystem.mouseTaps |= 1;
            break;
        case WM_RBUTTONDOWN:
            InputSystem.mouseTaps |= 2;
            break;
        case WM_MBUTTONDOWN:
            InputSystem.mouseTaps |= 4;
            break;
        case WM_XBUTTONDOWN:
            // The high word names the side button: 1 the first, 2 the second.
            InputSystem.mouseTaps |= ((wParam >> 16) & 0xFFFF) == 2 ? 16 : 8;
            break;
        default:
            break;
    }
}

namespace {

// The buttons as the devices hold them now.
int CurrentMouseButtons() {
    EnsureSystemApiTable();
    // The mouse device is opened for background access and would report clicks made in other
    // windows, so it is passed over while the main window is inactive, unless backgroundMouse
    // allows it.
    const bool inactive = !IsMainWindowActive() && !InputSystem.backgroundMouse;
    if (DirectInputMouseInUse() && !inactive) {
        IDirectInputDevice8W* mouse = InputSystem.mouseDevice;
        DIMOUSESTATE2 state{};
        // Also covers the first read after the start, when the device has not been acquired yet.
        if (FAILED(mouse->GetDeviceState(sizeof(state), &state))) {
            if (FAILED(mouse->Acquire())) return 0;
            if (FAILED(mouse->GetDeviceState(sizeof(state), &state))) return 0;
        }
        // The read has consumed the relative wheel movement, so it must be added up here even if
        // the caller only wants the buttons; otherwise it would be lost to ReadMouseWheelNotches.
        InputSystem.wheelAccumulator += state.lZ;
        int bits = 0;
        for (int k = 0; k < 8; ++k) {
            if (state.rgbButtons[k] & 0x80) bits |= 1 << k;
        }
        return bits;
    }
    const bool vista = GetWindowsVersionCode() >= kVersionVista;
    // UpdateKeyboardState stores the mouse buttons together with the keys, so the key table is
    // polled before they are looked at.
    PollKeyboardTable(true);
    auto down = [](std::uint8_t b) { return (b & 0x80) ? 1 : 0; };
    if (InputSystem.mouseButtonsValid) {
        const std::uint8_t* b = InputSystem.mouseButtons;
        // Each button gives one bit: left and middle held make 1 | 4 = 5.
        int bits = down(b[0]) | down(b[1]) << 1 | down(b[2]) << 2;
        if (vista) bits |= down(b[3]) << 3 | down(b[4]) << 4;
        return bits;
    }
    // Reached while no stored button state exists yet; the Windows table is then read directly
    // with the same bit order.
    BYTE virtualKeys[256] = {};
    if (SystemApi.GetKeyboardState == nullptr || !SystemApi.GetKeyboardState(virtualKeys)) {
        return 0;
    }
    int bits = down(virtualKeys[kVkLButton]) | down(virtualKeys[kVkRButton]) << 1 |
               down(virtualKeys[kVkMButton]) << 2;
    if (vista) bits |= down(virtualKeys[kVkXButton1]) << 3 | down(virtualKeys[kVkXButton2]) << 4;
    return bits;
}

}  // namespace

// Combines the held buttons with the remembered presses, which works with a plain OR because both
// use the same bit numbers.
int ReadMouseButtons() {
    // A click pressed and released since the last read (a touchpad's tap, a click between two
    // frames) is down for this read.
    const int bits = CurrentMouseButtons() | InputSystem.mouseTaps;
    InputSystem.mouseTaps = 0;
    return bits;
}

// Returns whole wheel notches from whichever accumulator is in use: the DirectInput one or that of
// the main window. Without take the amount stays for a later call.
int ReadMouseWheelNotches(bool take) {
    std::int32_t* accumulator = MainWindowWheelAccumulator();
    if (DirectInputMouseInUse()) {
        // The DirectInput state carries the wheel; the buttons' taps stay for their own read.
        CurrentMouseButtons();
        accumulator = &InputSystem.wheelAccumulator;
    }
    // One notch is 120 units, and the division cuts toward zero. A total of 300 gives 2 notches
    // and leaves 60; -130 gives -1 and leaves -10, so slow or fine scrolling adds up over several
    // reads.
    const std::int32_t notches = *accumulator / 120;
    if (take) *accumulator %= 120;
    return notches;
}

// Meant to be called again and again: it compares the wanted motor state with the last one sent
// and talks to a device when something changed or the last send is over 1000 ms old.
int SendJoypadVibration() {
    if (DirectInputOn() && !DirectInputLive()) return 0;
    const int t = ReadMillisecondClock();
    const bool active = IsMainWindowActive() != 0;
    const bool keepRunning = GetKeepRunningWhenInactive() != 0;
    for (int i = 0; i < InputSystem.padCount; ++i) {
        JoypadRecord& pad = InputSystem.pads[i];
        if (pad.xinputIndex >= 0) {
            if (InputSystem.xinputSetState == nullptr) continue;
            JoypadMotor& last = pad.motor[0];
            XINPUT_VIBRATION vibration{};
            bool due = false;
            if (active || keepRunning) {
                WORD speeds[2];
                for (int m = 0; m < 2; ++m) {
                    JoypadMotor& motor = pad.motor[m];
                    const int p = motor.playing ? motor.power : 0;
                    // Power runs from 0 to 10000 and XInput speed from 0 to 65535, so 5000 becomes
                    // 32767. The two speeds are the left and the right motor.
                    speeds[m] = static_cast<WORD>(p * 65535 / 10000);
                    if (p != motor.lastPower || MillisecondsElapsed(t, motor.lastSentTick) > 1000)
                        due = true;
                    motor.lastPower = p;
                    motor.lastPlaying = motor.playing;
                }
                vibration = {speeds[0], speeds[1]};
                // While running in the background is allowed, the speeds are sent on each call,
                // even if unchanged.
                if (keepRunning) due = true;
            } else {
                // In an inactive window the zeroed vibration is sent at once if a motor was
                // running, and then about once a second. Clearing lastPower below makes the return
                // to the foreground count as a change, so the vibration resumes.
                due = pad.motor[0].lastPower != 0 || pad.motor[1].lastPower != 0 ||
                      MillisecondsElapsed(t, last.lastSentTick) > 1000;
                for (JoypadMotor& motor : pad.motor) {
                    motor.lastPower = 0;
                    motor.lastPlaying = 0;
                }
            }
            if (due) {
                InputSystem.xinputSetState(static_cast<DWORD>(pad.xinputIndex), &vibration);
                // One XInput call sets both motors, so they share the time of sending.
                pad.motor[0].lastSentTick = pad.motor[1].lastSentTick = t;
            }
            continue;
        }
        if (pad.device == nullptr) continue;
        for (int m = 0; m < 2; ++m) {
            JoypadMotor& motor = pad.motor[m];
            // The effect is null when the device refused it or the pads are opened without
            // exclusive access.
            if (motor.effect == nullptr) continue;
            const bool timeUp = MillisecondsElapsed(t, motor.lastSentTick) > 1000;
            // The effect is stopped and set to zero, then marked as not playing, so that the
            // branch with Start is taken again once the window is active.
            if (!active) {
                if (motor.lastPlaying || timeUp) {
                    motor.effect->Stop();
                    SetEffectMagnitude(motor.effect, m, 0, 0);
                    motor.lastPlaying = 0;
                    motor.lastPower = 0;
                    motor.lastSentTick = t;
                }
                continue;
            }
            const int p = motor.playing ? motor.power : 0;
            if (p == motor.lastPower && motor.playing == motor.lastPlaying && !timeUp) continue;
            if (p <= 0) {
                if (motor.lastPlaying || timeUp) motor.effect->Stop();
                if (p != motor.lastPower || timeUp) SetEffectMagnitude(motor.effect, m, p, 0);
            } else if (motor.lastPlaying) {
                // DIEP_NORESTART changes the strength of the running effect without starting it
                // over, so a gradual change of power stays smooth.
                SetEffectMagnitude(motor.effect, m, p, DIEP_NORESTART);
            } else {
                SetEffectMagnitude(motor.effect, m, p, 0);
                // The effect was created with infinite duration, so one start lasts until Stop;
                // that is why a running effect only gets a new magnitude.
                motor.effect->Start(INFINITE, 0);
            }
            motor.lastPower = p;
            motor.lastPlaying = motor.playing;
            motor.lastSentTick = t;
        }
    }
    return 0;
}

// Hands a changed dead zone to a DirectInput device, which applies it itself. XInput pads and
// system joysticks have no device pointer and need nothing here, as their readers use deadZone on
// each update.
int ApplyJoypadDeadZone(JoypadRecord* record) {
    if (record == nullptr || record->device == nullptr) return 0;
    // Rescales 0..65536 to 0..10000, so 32768 becomes 5000.
    const DWORD value = static_cast<DWORD>(record->deadZone) * 10000 / 65536;
    for (DWORD axis = 0; axis < 6; ++axis) {
        SetDeviceProperty(record->device, DIPROP_DEADZONE, axis * 4, value);
    }
    return 0;
}

// Restores the access levels and takes the devices again, for example after the window has changed
// between active and inactive. The mouse is not included, since CurrentMouseButtons acquires it
// when a read fails.
int ReacquireInputDevices() {
    if (!DirectInputLive()) return 0;
    HWND window = QueryMainWindow();
    for (int i = 0; i < InputSystem.padCount; ++i) {
        IDirectInputDevice8W* device = InputSystem.pads[i].device;
        if (device == nullptr) continue;
        // The cooperative level cannot be changed while a device is acquired.
        device->Unacquire();
        HRESULT hr = E_FAIL;
        // The exclusive foreground level is asked for only while the window is active, because
        // Acquire would fail with it otherwise. In other cases hr stays a failure and the shared
        // level is set.
        if (!InputSystem.nonExclusiveJoypads && IsMainWindowActive()) {
            hr = device->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_EXCLUSIVE);
        }
        if (FAILED(hr)) device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
        if (FAILED(device->Acquire())) {
            device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
            device->Acquire();
        }
    }
    if (InputSystem.keyboardDevice) {
        InputSystem.keyboardDevice->Unacquire();
        InputSystem.keyboardDevice->Acquire();
    }
    return 0;
}

// Lets go of the devices without destroying them, so the pointers, effects and events stay valid.
// A later ReacquireInputDevices, or a read that fails and acquires, takes them back.
int ReleaseInputDevices() {
    if (DirectInputLive()) {
        for (int i = 0; i < InputSystem.padCount; ++i) {
            if (InputSystem.pads[i].device != nullptr) InputSystem.pads[i].device->Unacquire();
        }
        if (InputSystem.keyboardDevice) InputSystem.keyboardDevice->Unacquire();
        if (InputSystem.mouseDevice) InputSystem.mouseDevice->Unacquire();
    }
    return 0;
}

int ReleaseAllJoypads() {
    for (int i = 0; i < InputSystem.padCount; ++i) {
        JoypadRecord& pad = InputSystem.pads[i];
        // Only a DirectInput pad owns a device, effects and an event. The event is detached before
        // it is closed, and the effects go before the device that made them.
        if (pad.device != nullptr) {
            pad.device->Unacquire();
            pad.device->SetEventNotification(nullptr);
            ReleaseEffect(pad.motor[0].effect);
            ReleaseEffect(pad.motor[1].effect);
            pad.device->Release();
            if (pad.event) SystemApi.CloseHandle(pad.event);
        }
        // Wipes the record only after its objects are released, since it holds the only pointers
        // to them. The state is then cleared once more to put the POVs at -1 instead of 0.
        std::memset(&pad, 0, sizeof(pad));
        ClearDInputState(&pad.state);
    }
    InputSystem.padCount = 0;
    return 0;
}

}  // namespace ZiDaz
