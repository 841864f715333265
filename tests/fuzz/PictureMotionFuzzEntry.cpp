/*
 * Reads one picture from fuzz bytes, takes further words from the bytes behind it, and uses them
 * to move, erase, draw, query and update the picture for eight frames. SilenceLibrary first swaps
 * the graphics calls for ones that do nothing, so no window or image is needed. The run depends on
 * many globals, which are saved at the start and restored at the single exit below; a return
 * between the two would leak the fuzz settings into other tests.
 */
#include "fuzz/PictureMotionFuzzEntry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/SaveStream.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/presentation/PictureLibrary.h"
#include "runtime/world/Game_MapState.h"

namespace {

// Writes into the shared table of library calls; ResetPictureLibrary undoes it at the end of the
// run. Draw calls report 0, while calls that would give a graph, its size or a movie's state
// report -1, so the picture code runs its paths for a missing image.
void SilenceLibrary() {
    PictureLibraryCalls& c = GetPictureLibrary();
    c.selectBlendMode = [](int, int) { return 0; };
    c.setBrightnessColor = [](int, int, int) { return 0; };
    c.selectTextureFilter = [](int) { return 0; };
    c.useMaskScreen = nullptr;
    c.putGraphStretched = [](int, int, int, int, int, int) { return 0; };
    c.putGraphStretchedF = [](float, float, float, float, int, int) { return 0; };
    c.putGraphRotatedF = [](float, float, double, double, int, int, int, int) { return 0; };
    c.putGraphRotatedScaledF = [](float, float, int, int, float, float, float, int, int, int, int) {
        return 0;
    };
    c.putGraphOnQuadF = [](float, float, float, float, float, float, float, float, int, int) {
        return 0;
    };
    c.putGraphTiled = [](int, int, int, int, int, int, double, double, int, int) { return 0; };
    c.deriveGraphFromRect = [](int, int, int, int, int) { return -1; };
    c.destroyGraph = [](int) { return 0; };
    // Both sizes are set as well as the failure returned, so a caller that ignores the result does
    // not read uninitialised values.
    c.getGraphSize = [](int, int* w, int* h) {
        *w = *h = 0;
        return -1;
    };
    c.composeScreenColor = [](int, int, int) { return 0u; };
    c.paintRectangle = [](int, int, int, int, std::uint32_t, int) { return 0; };
    c.paintFilledBoxes = [](const PictureBox*, int) { return 0; };
    c.paintLine = [](int, int, int, int, std::uint32_t, int) { return 0; };
    c.paintEllipse = [](int, int, int, int, std::uint32_t, int, int) { return 0; };
    c.paintTriangle = [](int, int, int, int, int, int, std::uint32_t, int) { return 0; };
    c.playGraphMovie = [](int, int, int) { return -1; };
    c.pauseGraphMovie = [](int, int) { return -1; };
    c.seekGraphMovie = [](int, int) { return -1; };
    c.setGraphMovieVolume = [](int, int) { return -1; };
    c.setGraphMoviePlaybackRate = [](int, double) { return -1; };
    c.getGraphMoviePosition = [](int) { return -1; };
    c.isGraphMoviePlaying = [](int) { return -1; };
    c.getGraphMovieFrameCount = [](int) { return -1; };
    c.getGraphMovieFrameTime = [](int) { return std::int64_t{-1}; };
}

// Infinite edges pass; only NaN aborts. The frame total is judged only after a draw of a picture
// that is neither removed nor hidden, so a picture that was hidden may still hold 0 there.
void Check(const Game_Picture& p, bool drawn) {
    if (std::isnan(p.drawnLeft) || std::isnan(p.drawnRight) || std::isnan(p.drawnTop) ||
        std::isnan(p.drawnBottom)) {
        std::abort();
    }
    if (drawn && !p.removed && !p.hidden && p.framesTotal < 1) std::abort();
}

}  // namespace

int RunPictureMotionFuzzInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::int16_t kFormats[] = {104, 105, 107, 114, 115, 116, 117,
                                            118, 124, 125, 129, 135, 137, 140};
    static const std::int16_t kVersions[] = {229, 305, 314};
    const std::int16_t format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
    const std::uint8_t flags = data[1];

    const Game_BasicData savedBasic = TheBasicData;
    const std::int32_t savedStep = FrameMultiplier, savedScale = WindowScale;
    const std::int32_t savedDisplayX = TheMapState.displayX, savedDisplayY = TheMapState.displayY;
    const std::uint8_t savedLoopX = TheMapState.loopX, savedLoopY = TheMapState.loopY;
    const std::int32_t savedMouseX = TheInput.mouseX, savedMouseY = TheInput.mouseY;
    const bool savedTestPlay = TestPlay;
    TestPlay = false;
    SilenceLibrary();
    TheBasicData.SetDefaults();
    // The shift is not masked, so the bits for scale and looping also help to choose the version.
    // Flags 0x2D: step 1 + 1 = 2, version index 11 % 3 = 2 (314), scale 1, loopX 1, loopY 0.
    TheBasicData.settingNumbers[15] = kVersions[(flags >> 2) % 3];
    FrameMultiplier = 1 + (flags & 3);
    WindowScale = 1 + ((flags >> 4) & 1);
    TheMapState.loopX = (flags >> 5) & 1;
    TheMapState.loopY = (flags >> 6) & 1;

    TheSaveStream.BeginRead(std::vector<std::uint8_t>(data + 2, data + size), true, format);
    Game_Picture p;
    const bool ok = p.ReadSave(false);
    std::vector<std::int32_t> words;
    // The stream's position counts from the third input byte, hence the 2. It has to be read
    // before Release. Only whole groups of four bytes become words, and memcpy allows any
    // alignment.
    for (std::size_t i = 2 + TheSaveStream.position; ok && i + 4 <= size; i += 4) {
        std::int32_t w;
        std::memcpy(&w, data + i, 4);
        words.push_back(w);
    }
    TheSaveStream.Release();
    if (ok) {
        const auto word = [&](std::size_t i) { return i < words.size() ? words[i] : 0; };
        // Small counts keep a run short whatever the words say.
        const auto frames = [&](std::size_t i) { return word(i) % 64; };
        TheInput.mouseX = word(0);
        TheInput.mouseY = word(1);
        TheMapState.displayX = word(2);
        TheMapState.displayY = word(3);
        // A picture saved as hidden is shown, so that its drawing is exercised as well.
        p.hidden = 0;
        // Strings measure their text with the fonts, which a fuzz run does not start.
        if (!p.isString) {
            p.Move(word(4), word(5), word(6), word(7), word(8), frames(9), word(10), word(11),
                   word(12), word(13), 0, (word(14) & 1) != 0);
            // The mask after frames() brings negative values into 0..3 too: -1 & 3 is 3.
            p.MoveCorners(word(15), word(16), word(17), word(18), word(19), word(20), word(21),
                          word(22), word(23), word(24), word(25), frames(26), word(27), word(28),
                          word(29), word(30), frames(31) & 3, (word(32) & 1) != 0);
        }
        p.Erase(frames(33), frames(34) & 3, word(35));
        // Each frame draws, checks, asks the properties, checks again and only then updates, so an
        // update's result is first drawn and checked in the next frame. The draw argument
        // alternates to cover both of its values.
        for (int frame = 0; frame < 8; ++frame) {
            if (!p.isString) p.Draw(frame % 2 == 0);
            Check(p, !p.isString);
            for (std::int32_t row = -1; row <= 23; ++row) {
                // Row 8 is skipped for strings, which are not drawn or moved here either, since
                // their text would have to be measured.
                if (row == 8 && p.isString) continue;
                p.GetProperty(row);
            }
            // Asking for properties may not leave a NaN edge either; no draw came just before, so
            // the frame total is not judged.
            Check(p, false);
            p.Update();
        }
    }
    // The cache is emptied while the do-nothing calls are still in place, so that whatever this
    // releases does not reach the real library.
    ClearPictureImageCache();
    ResetPictureLibrary();
    TheBasicData = savedBasic;
    FrameMultiplier = savedStep;
    WindowScale = savedScale;
    TheMapState.displayX = savedDisplayX;
    TheMapState.displayY = savedDisplayY;
    TheMapState.loopX = savedLoopX;
    TheMapState.loopY = savedLoopY;
    TheInput.mouseX = savedMouseX;
    TheInput.mouseY = savedMouseY;
    TestPlay = savedTestPlay;
    return 0;
}
