// Which DirectInput controllers WMI names as XInput controllers: the device-id parse, and the
// query itself against the system's WMI (absent on Linux, Wine's on the Windows build).
#include <gtest/gtest.h>

#include <iterator>

#include "Main/Windows/DxInputWin.h"

using namespace ZiDaz;

namespace {

TEST(XInputByWmiTest, DeviceIdsNameTheProductOfXInputControllersOnly) {
    const struct {
        const char16_t* id;
        bool xinput;
        DWORD productId;
    } cases[] = {
        {u"HID\\VID_045E&PID_028E&IG_00\\7&2A0C0F2&0&0000", true, 0x028E045E},
        // A wireless pad and a third-party pad, whose DirectInput names lack the Xbox names.
        {u"HID\\VID_045E&PID_02FF&IG_00\\8&1B3C2D&0&0000", true, 0x02FF045E},
        {u"HID\\VID_046D&PID_C21D&IG_00\\7&15C1B1A&0&0000", true, 0xC21D046D},
        // Not an XInput interface: the same pad's other device, a DirectInput-only pad.
        {u"USB\\VID_045E&PID_028E\\00000000", false, 0},
        {u"HID\\VID_054C&PID_05C4\\7&3D2C&0&0000", false, 0},
        // At most four digits are read; a missing or unreadable number counts 0.
        {u"HID\\VID_45E&PID_028E1&IG_00", true, 0x028E045E},
        {u"HID\\PID_0B12&IG_00", true, 0x0B120000},
        {u"HID\\VID_ZZZZ&PID_0001&IG_00", true, 0x00010000},
        {u"HID\\VID_045E&IG_00", true, 0x0000045E},
        // Tags at the very end; a sign or spaces before the digits read as scanf reads them, each
        // number kept to its 16 bits.
        {u"HID\\IG_00&PID_&VID_", true, 0},
        {u"HID\\VID_-45E&PID_ 28E&IG_00", true, 0x028EFBA2},
        {u"", false, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        DWORD productId = 0xDEADBEEF;
        EXPECT_EQ(XInputProductIdOfDeviceId(cases[i].id, &productId), cases[i].xinput);
        EXPECT_EQ(productId, cases[i].productId);
    }
    DWORD productId = 1;
    EXPECT_FALSE(XInputProductIdOfDeviceId(nullptr, &productId));
    EXPECT_EQ(productId, 0u);
}

// The query runs to its end without error where WMI exists; with no pad attached nothing is an
// XInput controller, so a pad would be registered once, through its name alone.
TEST(XInputByWmiTest, TheDeviceQueryAnswersWithoutError) {
    bool found = true;
    ULONG listed = 0;
    const HRESULT hr = FindXInputDeviceByWmi(0x028E045E, &found, &listed);
#ifdef _WIN32
    EXPECT_EQ(hr, S_OK);
    EXPECT_GT(listed, 0u);
#else
    // No system management service here: the locator's class is not registered.
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(listed, 0u);
#endif
    EXPECT_FALSE(found);
    EXPECT_EQ(IsXInputDeviceByWmi(0x028E045E), 0);
}

}  // namespace
