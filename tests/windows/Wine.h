// Whether the test program runs under Wine rather than on Windows itself: a few cases skip where
// Wine does what Windows does not (each says what).
#pragma once

namespace velk_test {

#ifdef _WIN32
// tests/windows/UnattendedEnvironment.cpp
bool RunningUnderWine();
#else
inline bool RunningUnderWine() {
    return false;
}
#endif

}  // namespace velk_test
