// The joysticks the input layer lists follow SDL's joystick subsystem: when something stops it, the
// pads it had are gone (SDL closed them with it), and once it runs again the list is made anew.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/Winmm.h"

namespace {

// The buttons of the system joystick at an index, or -1 when there is none.
int ButtonsOfJoystick(UINT id) {
    JOYCAPSW caps{};
    if (platform::winmm::joyGetDevCapsW(id, &caps, sizeof(caps)) != JOYERR_NOERROR) return -1;
    return static_cast<int>(caps.wNumButtons);
}

// A virtual flight stick (not a game controller, so the system joystick functions serve it).
int AttachStick(int buttons) {
    return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 3, buttons, 1);
}

TEST(InputDevicesTest, PadsFollowTheJoystickSubsystemStoppedAndStartedAgain) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    ASSERT_GE(AttachStick(4), 0) << SDL_GetError();
    EXPECT_EQ(ButtonsOfJoystick(0), 4);

    // Every start of the subsystem given back, ours and the input layer's: SDL closes the
    // joysticks and takes its virtual devices away.
    for (int i = 0; i < 1000 && SDL_WasInit(SDL_INIT_JOYSTICK); ++i)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    ASSERT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);
    EXPECT_EQ(ButtonsOfJoystick(0), -1);

    // Running again, the subsystem's pads are listed afresh.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int index = AttachStick(6);
    ASSERT_GE(index, 0) << SDL_GetError();
    EXPECT_EQ(ButtonsOfJoystick(0), 6);
    EXPECT_EQ(ButtonsOfJoystick(1), -1);
    SDL_JoystickDetachVirtual(index);
    EXPECT_EQ(ButtonsOfJoystick(0), -1);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace
