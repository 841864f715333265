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

// The reviewed frames with text hold the Linux platform layer's FreeType glyphs; on Windows the
// system's GDI rasterises text its own way, so there a frame's text is drawn but not compared.
#ifdef _WIN32
inline constexpr bool kReviewedGlyphs = false;
#else
inline constexpr bool kReviewedGlyphs = true;
#endif
inline constexpr char kOtherGlyphs[] =
    "the system's GDI rasterises text unlike the reviewed frames";

}  // namespace velk_test
