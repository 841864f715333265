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

// The reviewed frames with text hold the Linux platform layer's FreeType glyphs. On Windows the
// system's GDI rasterises text its own way, so there a frame's text is drawn but not compared;
// under Wine, given the same free faces (tests/windows/LinuxFaces.h), it draws them alike.
#ifdef _WIN32
// tests/windows/UnattendedEnvironment.cpp: under Wine, with the Linux faces set for the run.
extern const bool kReviewedGlyphs;
#else
inline constexpr bool kReviewedGlyphs = true;
#endif
inline constexpr char kOtherGlyphs[] =
    "the system's own faces draw the text, not the free faces the frames were reviewed with";

}  // namespace velk_test
