/*
 * Keeps the look of the game screen that scripts can change (tone, flash, colour and blur effects,
 * screen captures, fonts and cursor positions) and writes it to or reads it from a save. Starting
 * a change records start, target and frame count; UpdateEffects counts the frames down, and the
 * drawing methods turn what is left into brightness, painted rectangles or filters. Drawing goes
 * through a table of function pointers, and a null entry skips its step. With an effect active a
 * frame is drawn into a separate graph, filtered in two stages and copied to the back screen.
 * WriteSave and ReadSave must keep the same order of items and the same format limits.
 */
#include "runtime/data/Game_SystemState.h"

#include <algorithm>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsSoftImage.h"
#include "Main/DxMemImg.h"
#include "Main/Windows/DxWindow.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/SaveStream.h"

// The tag picks a constructor other than the default one. The default one sets up an interpreter
// and reads the screen size, the "Game.ini" settings and the basic data, which a global built
// during static initialisation cannot count on.
Game_SystemState TheSystemState{Game_SystemState::QuietConstruction{}};

namespace {

// The capture graphs and the effect screen go with every graph (the capture's soft images stay,
// and make the capture graphs again).
void ForgetStateGraphs(void*) {
    // -1 is the mark for "no graph" here: CaptureScreen then makes a capture without waiting for a
    // request, and EnsureEffectScreen makes the effect screen again. An old number left in place
    // would be drawn or destroyed after it had gone to another graph.
    TheSystemState.captureGraphs = {-1, -1};
    TheSystemState.effectScreen = -1;
}
// The comma expression registers the listener while globals are initialised; the bool exists just
// to give that call a place to run.
const bool kStateForgetsDeletedGraphs =
    (ZiDaz::AddGraphsDeletedListener(ForgetStateGraphs, nullptr), true);

}  // namespace

namespace {

// A report draws with its own font size and puts back the script's.
[[maybe_unused]] const bool kReportFontLinked = (
    GetRuntimeErrorGameLinks().baseFontSize = [] { return TheSystemState.baseFontSize; }, true);

}  // namespace

namespace {

std::int32_t SetLibraryDrawTarget(std::int32_t graph) {
    return ZiDaz::SetDrawTarget(graph);
}

std::uint32_t ComposeLibraryColor(std::int32_t red, std::int32_t green, std::int32_t blue) {
    return ZiDaz::ComposeScreenColor(red, green, blue);
}

std::int32_t SetLibraryMouseCursorVisible(std::int32_t visible) {
    return ZiDaz::SetMouseCursorVisible(visible);
}

// The drawing table passes flags as bool where the library takes an integer, so this wrapper and
// the next two translate true to 1 and false to 0.
std::int32_t CreateLibraryGraph(std::int32_t width, std::int32_t height, bool alpha) {
    return ZiDaz::CreateDrawableGraph(width, height, alpha ? 1 : 0);
}

std::int32_t PutLibraryGraph(std::int32_t x, std::int32_t y, std::int32_t graph, bool transparent) {
    return ZiDaz::PutGraph(x, y, graph, transparent ? 1 : 0);
}

std::int32_t PaintLibraryRectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                   std::int32_t y2, std::uint32_t colour, bool fill) {
    return ZiDaz::PaintRectangle(x1, y1, x2, y2, colour, fill ? 1 : 0);
}

std::int32_t RunLibraryHsbFilter(std::int32_t graph, std::int32_t mode, std::int32_t hue,
                                 std::int32_t saturation, std::int32_t brightness) {
    return ZiDaz::RunImageFilter(graph, static_cast<int>(ZiDaz::ImageFilterMode::Hsb), mode, hue,
                                 saturation, brightness);
}

std::int32_t RunLibraryGaussFilter(std::int32_t graph, std::int32_t width, std::int32_t strength) {
    return ZiDaz::RunImageFilter(graph, static_cast<int>(ZiDaz::ImageFilterMode::Gauss), width,
                                 strength);
}

// Captures are taken as 32-bit soft images of the whole screen.
std::int32_t CopyLibraryScreen(std::int32_t softImage) {
    int width = 0, height = 0;
    ZiDaz::GetScreenSize(&width, &height);
    return ZiDaz::GetDrawScreenSoftImage(0, 0, width, height, softImage);
}

// Writes the soft image's pixels into an existing graph at its top-left corner, so the graph keeps
// its number. A number that names no soft image gives -1 and leaves the graph untouched.
std::int32_t RefillLibraryGraph(std::int32_t graph, std::int32_t softImage) {
    ZiDaz::SoftImageRecord* record = ZiDaz::LookUpSoftImageRecord(softImage);
    if (record == nullptr) return -1;
    return ZiDaz::FillGraphFromImageAt(&record->Image, nullptr, 0, 0, graph, 0, nullptr);
}

// The table starts with null entries and is then filled from the library. The methods below test
// an entry before calling it, so a table with gaps draws less instead of failing.
SystemStateDrawing DefaultDrawing() {
    SystemStateDrawing d{};
    d.createDrawableGraph = CreateLibraryGraph;
    d.destroyGraph = ZiDaz::DestroyGraph;
    d.putGraph = PutLibraryGraph;
    d.setDrawTarget = SetLibraryDrawTarget;
    d.setBlendMode = ZiDaz::SelectBlendMode;
    d.setDrawBrightness = ZiDaz::SetBrightnessColor;
    d.composeScreenColor = ComposeLibraryColor;
    d.paintRectangle = PaintLibraryRectangle;
    d.runHsbFilter = RunLibraryHsbFilter;
    d.runGaussFilter = RunLibraryGaussFilter;
    d.newScreenSoftImage = ZiDaz::MakeXrgb8SoftImage;
    d.copyScreenToSoftImage = CopyLibraryScreen;
    d.graphFromSoftImage = ZiDaz::CreateGraphFromSoftImage;
    d.releaseSoftImage = ZiDaz::DeleteSoftImage;
    d.refillGraphFromSoftImage = RefillLibraryGraph;
    d.setMouseCursorVisible = SetLibraryMouseCursorVisible;
    return d;
}

// The table is built at the first call, so code running during static initialisation finds it
// filled whatever the order of the files.
SystemStateDrawing& Drawing() {
    static SystemStateDrawing drawing = DefaultDrawing();
    return drawing;
}

std::int32_t ClampColour(std::int32_t value) {
    return std::clamp(value, 0, 255);
}

// The value a change from start to target shows with `left` of `total` frames to go (a total
// below 1 counts as 1).
std::int32_t Interpolate(std::int32_t target, std::int32_t start, std::int32_t left,
                         std::int32_t total) {
    const std::int64_t t = total < 1 ? 1 : total;
    // With all frames left this gives the start, with none left exactly the target. From 0 to 100
    // with 15 of 60 frames left: 100 + (0 - 100) * 15 / 60 = 75. The product is taken in 64 bits,
    // and the result is held to 32 bits because the counts may come from a save.
    const std::int64_t value = target + (static_cast<std::int64_t>(start) - target) * left / t;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Hue of the HSB filter: -180..180 for a relative hue (mode 0), 0..360 for an absolute one.
std::int32_t NormaliseHue(std::int32_t hue, std::int32_t mode) {
    // The remainder keeps the sign of the hue, so both modes may need one turn added or taken
    // away: -30 becomes 330 in mode 1, and 270 becomes -90 in mode 0.
    std::int64_t h = hue % 360;
    if (mode == 1) {
        if (h < 0) h += 360;
    } else {
        if (h > 180) h -= 360;
        if (h < -180) h += 360;
    }
    return static_cast<std::int32_t>(h);
}

// Tone and flash frames are 16-bit counts holding n + 1: n is kept where n + 1 still fits and is
// at least 1, so that the update never divides by zero nor runs backwards.
std::int16_t ToneFrames(std::int32_t frames) {
    // A length of 0 is stored as 1 and a length of 60 as 61; negative lengths count as 0.
    return static_cast<std::int16_t>(std::clamp(frames, 0, kLongestToneFrames) + 1);
}

// The frame-skip level of the live system state and "Game.ini": 0, 1 or 2 drawing every frame,
// every second or every fourth.
void ApplyFrameSkipLevel(std::int32_t level) {
    // The clamp keeps the index inside kFactors for any argument, and the clamped level is what
    // goes back into the settings: 7 becomes 2, with a factor of 0.25.
    level = std::clamp(level, 0, 2);
    static constexpr float kFactors[3] = {1.0f, 0.5f, 0.25f};
    TheSystemState.SetFrameSkipFactor(kFactors[level]);
    TheSystemState.frameSkipLevel = level;
    GameIniSettings.FrameSkip = level;
}

}  // namespace

SystemStateDrawing& GetSystemStateDrawing() {
    return Drawing();
}

// Assigns into the one table instead of replacing it, so references handed out by
// GetSystemStateDrawing stay valid and see the defaults.
void ResetSystemStateDrawing() {
    Drawing() = DefaultDrawing();
}

// Assignment does not take over the other object's handle. It gives back its own soft image and is
// left with -1, so two objects never release the same image; the next capture makes a new one.
// Assigning an object to itself keeps the image.
CaptureSoftImage& CaptureSoftImage::operator=(const CaptureSoftImage& other) {
    if (this != &other) Release();
    return *this;
}

CaptureSoftImage::~CaptureSoftImage() {
    Release();
}

// May be called repeatedly: the handle becomes -1 after the first call, so the image is not
// released twice.
void CaptureSoftImage::Release() {
    if (handle != -1 && Drawing().releaseSoftImage) Drawing().releaseSoftImage(handle);
    handle = -1;
}

// The interpreter is reached through mainInterpreter, which must already point to one when this
// body runs.
Game_SystemState::Game_SystemState() {
    SetupInterpreter(*mainInterpreter, true);
    ResetForScreen();
}

// Puts the settings that depend on screen size, tile size and game data back to their starting
// values; those globals must be set first. The running tone, the flash and the captures are not
// touched here.
void Game_SystemState::ResetForScreen() {
    // A scale below 1 counts as 1, since the scale divides the width here and the choice margins
    // below.
    const std::int32_t scale = WindowScale > 0 ? WindowScale : 1;
    const std::int32_t width = ScreenWidth / scale;
    // The font sizes follow the unscaled width: a screen 1280 wide at scale 2 counts as 640, which
    // gives a base size of 22 and a ruby size of 10.
    baseFontSize = width >= 800 ? 28 : width >= 640 ? 22 : 12;
    rubyFontSize = width >= 640 ? 10 : 5;
    frameCount = 0;
    bgmVolumeCorrection = bgsVolumeCorrection = seVolumeCorrection = 100;
    spriteYOffset = 0;
    frameSkipFactor = 1.0f;
    // The positions are multiples of the tile size, with the fraction cut off: tiles of 16 give
    // 160 here and 68 (from 68.8) for the next one.
    pauseCursorX = static_cast<std::int16_t>(TileSize * 10);
    pauseCursorY = static_cast<std::int16_t>(TileSize * 4.3);
    keyboardEntryX = static_cast<std::int16_t>(TileSize * 4.7);
    keyboardEntryY = static_cast<std::int16_t>(TileSize * 12.5);
    frameSkipLevel = GameIniSettings.FrameSkip;
    ApplyFrameSkipLevel(frameSkipLevel);
    nextPictureUnsmoothed = 0;
    smoothMapZoom = 0;
    fontThickness = 5;
    diagonalSpeedX = diagonalSpeedY = 100;
    // Type -1 switches the effects off and clears both effect sets. An effect screen that already
    // exists is kept for the next effect.
    SetScreenEffect(-1, 0, 0, 0, 0);
    colourModes = {0, 0};
    // The margins count when the game data holds more than 15 setting numbers and its version is
    // at least 230. At scale 2 they are then 14 / 2 = 7; otherwise both are -999.
    const bool marginsCount =
        TheBasicData.settingNumbers.size() > 15 && TheBasicData.GameDataVersion() >= 230;
    choiceMarginX = choiceMarginY = marginsCount ? 14 / scale : -999;
    rememberedUiLanguage = -1;
    windowTitleOverride.clear();
    // Both lists go back to five entries, even where reading a save made the name list longer. The
    // selection is not part of the save; the names are, from format 138 on.
    fontNames.assign(5, std::string());
    fontSelection.assign(5, 0);
}

// A tone is drawn in two passes because brightness can only darken. The plain pass lowers the draw
// brightness for components at or below 0, and the additive pass paints the positive ones over the
// screen. A tone of (-55, 0, 100) gives a brightness of (200, 255, 255) and an added colour of (0,
// 0, 100). The reset call puts full brightness back but leaves the blend mode alone.
void Game_SystemState::ApplyTone(bool additive, bool reset,
                                 std::array<std::int32_t, 3>* brightness) {
    const SystemStateDrawing& d = Drawing();
    auto bright = [&](std::int32_t r, std::int32_t g, std::int32_t b) {
        if (d.setDrawBrightness) d.setDrawBrightness(r, g, b);
    };
    if (reset) {
        bright(255, 255, 255);
        return;
    }
    if (additive) {
        if (d.setBlendMode) d.setBlendMode(ZiDaz::DX_BLEND_ADD, 255);
        bright(255, 255, 255);
        // With no positive component there is nothing to add, but additive blending and full
        // brightness are already set by now, so the caller's next drawing has to choose its own
        // blend mode.
        if (toneCurrent[0] <= 0 && toneCurrent[1] <= 0 && toneCurrent[2] <= 0) return;
        if (d.paintRectangle && d.composeScreenColor) {
            d.paintRectangle(
                0, 0, ScreenWidth, ScreenHeight,
                d.composeScreenColor(ClampColour(toneCurrent[0]), ClampColour(toneCurrent[1]),
                                     ClampColour(toneCurrent[2])),
                true);
        }
        return;
    }
    // With all three components positive there is nothing to darken; both the draw brightness and
    // the caller's array keep what they held.
    if (toneCurrent[0] > 0 && toneCurrent[1] > 0 && toneCurrent[2] > 0) return;
    std::array<std::int32_t, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        // A component of -55 gives 200, and anything below -255 stops at 0.
        values[i] = toneCurrent[i] <= 0 ? std::max(toneCurrent[i] + 255, 0) : 255;
    }
    bright(values[0], values[1], values[2]);
    if (brightness) *brightness = values;
}

// Paints the flash colour over the whole screen, fading as its frames run out. Returns 0 when no
// flash runs or an entry needed for painting is null, otherwise the result of the painting call.
std::int32_t Game_SystemState::DrawFlash() {
    if (flashFramesLeft <= 0) return 0;
    const SystemStateDrawing& d = Drawing();
    const std::int32_t total = flashFramesTotal < 1 ? 1 : flashFramesTotal;
    // The opacity is the share of frames left: 61 of 61 gives 255, 31 of 61 gives 129. The total
    // is at least 1 here, so a zero count from a save cannot divide by zero.
    if (d.setBlendMode) d.setBlendMode(ZiDaz::DX_BLEND_ALPHA, flashFramesLeft * 255 / total);
    if (d.setDrawBrightness) d.setDrawBrightness(255, 255, 255);
    if (!d.paintRectangle || !d.composeScreenColor) return 0;
    return d.paintRectangle(
        0, 0, ScreenWidth, ScreenHeight,
        d.composeScreenColor(ClampColour(flashColour[0]), ClampColour(flashColour[1]),
                             ClampColour(flashColour[2])),
        true);
}

// Moves all running changes on by one frame. The tone's current values are worked out and stored
// here, whereas the effect sets are only counted down and their values worked out when they are
// drawn.
void Game_SystemState::UpdateEffects() {
    const std::int32_t step = FrameMultiplier;
    // The values are worked out before the count drops, so a change begins with its start. A
    // change from 0 to 90 over 2 frames holds a count of 3 and, at a step of 1, shows 0, 30, 60
    // and 90.
    if (toneFramesLeft >= 0) {
        for (std::size_t i = 0; i < 3; ++i) {
            toneCurrent[i] = static_cast<std::int16_t>(
                Interpolate(toneTarget[i], toneStart[i], toneFramesLeft, toneFramesTotal));
        }
        // The count must stop at exactly 0 once, because that pass stores the exact target; -1
        // then marks the tone as finished, and toneCurrent stays as it is. The floor of 0 below
        // keeps a step larger than the rest from jumping over this pass.
        if (toneFramesLeft == 0) {
            toneFramesLeft = -1;
        } else {
            toneFramesLeft = static_cast<std::int16_t>(std::max(toneFramesLeft - step, 0));
        }
    }
    // The count may fall below 0 with a larger step; DrawFlash takes anything at or below 0 as
    // finished.
    if (flashFramesLeft > 0) flashFramesLeft = static_cast<std::int16_t>(flashFramesLeft - step);
    // The effects' frame counts are sixtieths of a second as the tone's and the flash's are, so
    // that an effect started with a tone change of the same length ends with it at any frame rate.
    if (effectsActive) {
        for (ScreenEffectSet& set : effectSets) {
            // (In 64 bits: a save may hold any count.)
            set.colourFramesLeft = static_cast<std::int32_t>(
                std::max<std::int64_t>(std::int64_t{set.colourFramesLeft} - step, 0));
            set.blurFramesLeft = static_cast<std::int32_t>(
                std::max<std::int64_t>(std::int64_t{set.blurFramesLeft} - step, 0));
        }
    }
    // Lets a capture requested in the new frame be taken again; CaptureScreen takes a requested
    // capture at most once between two calls of this method while its graph exists.
    capturedThisFrame = {0, 0};
}

// Starts a change of one effect set. Colour types use a, b and c as hue, saturation and
// brightness; blur types use a alone.
void Game_SystemState::SetScreenEffect(std::int32_t type, std::int32_t a, std::int32_t b,
                                       std::int32_t c, std::int32_t frames) {
    if (type == -1) {
        effectsActive = 0;
        effectSets = {};
        return;
    }
    auto startColour = [&](ScreenEffectSet& set) {
        // The value shown at this moment becomes the new start, so a change that replaces a
        // running one does not jump. This has to come before the target and counts are
        // overwritten: a change from 0 to 100 with 15 of 60 frames left goes on from 75.
        for (std::size_t i = 0; i < 3; ++i) {
            set.colourStart[i] = Interpolate(set.colourTarget[i], set.colourStart[i],
                                             set.colourFramesLeft, set.colourFramesTotal);
        }
        set.colourTarget = {a, b, c};
        set.colourFramesLeft = set.colourFramesTotal = frames;
    };
    auto startBlur = [&](ScreenEffectSet& set) {
        // The same hand-over for the blur: the present value is worked out from the old target and
        // counts before they are replaced.
        set.blurStart =
            Interpolate(set.blurTarget, set.blurStart, set.blurFramesLeft, set.blurFramesTotal);
        set.blurTarget = a;
        set.blurFramesLeft = set.blurFramesTotal = frames;
    };
    // Types 1 to 3 change set 0, which stage 1 of ProcessScreenEffect applies; types 6 to 8 change
    // set 1, applied in stage 2. Types 1 and 6 use a relative hue (mode 0), types 2 and 7 an
    // absolute one (mode 1).
    switch (type) {
        case 1:
        case 2:
            startColour(effectSets[0]);
            colourModes[0] = type == 1 ? 0 : 1;
            break;
        case 3:
            startBlur(effectSets[0]);
            break;
        case 6:
        case 7:
            startColour(effectSets[1]);
            colourModes[1] = type == 6 ? 0 : 1;
            break;
        case 8:
            startBlur(effectSets[1]);
            break;
        default:
            break;
    }
    EnsureEffectScreen();
    effectsActive = 1;
}

// May be called at any time: an existing effect screen is kept. If none can be made the number
// stays -1, and ProcessScreenEffect then draws straight to the back screen.
void Game_SystemState::EnsureEffectScreen() {
    if (effectScreen != -1) return;
    const SystemStateDrawing& d = Drawing();
    if (d.createDrawableGraph)
        effectScreen = d.createDrawableGraph(ScreenWidth, ScreenHeight, false);
}

// Runs the hue, saturation and brightness filter of one set over all that is in the effect screen
// so far.
void Game_SystemState::ApplyColourFilter(std::int32_t index) {
    const SystemStateDrawing& d = Drawing();
    if (!d.runHsbFilter) return;
    const ScreenEffectSet& set = effectSets[static_cast<std::size_t>(index)];
    const std::int32_t mode = colourModes[static_cast<std::size_t>(index)];
    std::array<std::int32_t, 3> values{};
    // A change of 0 frames has both counts at 0, and its target applies at once. In mode 0 a
    // target of three zeros changes nothing, so the filter is skipped; in mode 1 it still runs,
    // since a hue of 0 is then a definite hue. A timed change that has ended has 0 frames left of
    // a larger total and takes the other branch, which gives its target.
    if (set.colourFramesLeft == set.colourFramesTotal) {
        const bool anyTarget =
            set.colourTarget[0] != 0 || set.colourTarget[1] != 0 || set.colourTarget[2] != 0;
        if (!(mode == 1 || (set.colourFramesLeft <= 0 && anyTarget))) return;
        values = set.colourTarget;
    } else {
        for (std::size_t i = 0; i < 3; ++i) {
            values[i] = Interpolate(set.colourTarget[i], set.colourStart[i], set.colourFramesLeft,
                                    set.colourFramesTotal);
        }
    }
    d.runHsbFilter(effectScreen, mode, NormaliseHue(values[0], mode), values[1], values[2]);
}

// Blurs the effect screen with the strength of one set. The filter takes hundredths of the
// script's unit, so a blur of 5 becomes 500.
void Game_SystemState::ApplyBlur(std::int32_t index) {
    const SystemStateDrawing& d = Drawing();
    if (!d.runGaussFilter) return;
    const ScreenEffectSet& set = effectSets[static_cast<std::size_t>(index)];
    if (set.blurFramesLeft == set.blurFramesTotal) {
        if (set.blurFramesLeft > 0 || set.blurTarget == 0) return;
        const std::int64_t strength = static_cast<std::int64_t>(set.blurTarget) * 100;
        // The filter width goes with the strength: 8 up to a blur of 8, and 16 above it.
        d.runGaussFilter(
            effectScreen, set.blurTarget <= 8 ? 8 : 16,
            static_cast<std::int32_t>(std::clamp<std::int64_t>(strength, INT32_MIN, INT32_MAX)));
        return;
    }
    const std::int64_t total = set.blurFramesTotal < 1 ? 1 : set.blurFramesTotal;
    // The factor of 100 is applied before the division, so the blur moves in hundredths instead of
    // whole units. From 0 to 10 with 30 of 60 frames left: 1000 + (0 - 10) * 30 * 100 / 60 = 500.
    std::int64_t strength = static_cast<std::int64_t>(set.blurTarget) * 100 +
                            (static_cast<std::int64_t>(set.blurStart) - set.blurTarget) *
                                set.blurFramesLeft * 100 / total;
    // The limit comes before the width is chosen. A timed change goes no higher than 1600, also
    // once it has reached its target.
    strength = std::clamp<std::int64_t>(strength, INT32_MIN, 1600);
    d.runGaussFilter(effectScreen, strength <= 800 ? 8 : 16, static_cast<std::int32_t>(strength));
}

// Called with stages 0, 1 and 2 in that order within a frame. Stage 0 sends drawing to the effect
// screen, stage 1 filters what has been drawn up to then with set 0, and stage 2 filters the whole
// picture with set 1 and puts it on the back screen. What is drawn between stages 1 and 2
// therefore gets the second set alone.
void Game_SystemState::ProcessScreenEffect(std::int32_t stage) {
    const SystemStateDrawing& d = Drawing();
    const bool active = effectsActive && effectScreen != -1;
    if (stage == 0) {
        // Without an active effect the target is still set, so that a frame after the effects end
        // goes to the back screen.
        if (d.setDrawTarget) d.setDrawTarget(active ? effectScreen : kBackScreen);
        return;
    }
    if (!active) return;
    if (stage == 1) {
        ApplyColourFilter(0);
        ApplyBlur(0);
    } else if (stage == 2) {
        ApplyColourFilter(1);
        ApplyBlur(1);
        // The target has to change before the graph is put, or the effect screen would be drawn
        // into itself.
        if (d.setDrawTarget) d.setDrawTarget(kBackScreen);
        // The frame goes onto the screen as it is: the blend a flash or a fade left behind would
        // let the last frame show through.
        if (d.setBlendMode) d.setBlendMode(ZiDaz::DX_BLEND_NONE, 255);
        // A brightness left over from the tone would darken the finished picture a second time.
        if (d.setDrawBrightness) d.setDrawBrightness(255, 255, 255);
        if (d.putGraph) d.putGraph(0, 0, effectScreen, false);
    }
}

// Kinds 1 and 2 take a capture into slot 0 or 1 and return 1 when one was taken. Kind 99 makes the
// graphs again from the soft images that are still held and returns 0. The soft image is the
// lasting copy; the graph made from it is what can be drawn.
std::int32_t Game_SystemState::CaptureScreen(std::int32_t kind) {
    const SystemStateDrawing& d = Drawing();
    if (kind == 99) {
        for (std::size_t i = 0; i < 2; ++i) {
            if (captureSoftImages[i].handle != -1 && d.graphFromSoftImage) {
                // The graph it replaces goes (a switch of screen mode already took it with every
                // other graph; a reset without one did not).
                if (captureGraphs[i] != -1 && d.destroyGraph) d.destroyGraph(captureGraphs[i]);
                captureGraphs[i] = d.graphFromSoftImage(captureSoftImages[i].handle);
            }
        }
        return 0;
    }
    if (kind != 1 && kind != 2) return 0;
    const std::size_t i = static_cast<std::size_t>(kind - 1);
    // An existing capture stays unless a new one was requested and none has been taken this frame.
    // A slot without a graph is filled even without a request.
    if (captureGraphs[i] != -1 && !(captureRequests[i] && !capturedThisFrame[i])) return 0;
    CaptureSoftImage& soft = captureSoftImages[i];
    // The soft image is made once and used again by later captures in the same slot.
    if (soft.handle == -1 && d.newScreenSoftImage) {
        soft.handle = d.newScreenSoftImage(ScreenWidth, ScreenHeight);
    }
    // Leaving here keeps the request set, so a later call tries again.
    if (soft.handle == -1 || !d.copyScreenToSoftImage || !d.graphFromSoftImage) return 0;
    d.copyScreenToSoftImage(soft.handle);
    // The old graph is destroyed before its number is overwritten; afterwards nothing would know
    // the number and the graph would stay allocated.
    if (captureGraphs[i] != -1 && d.destroyGraph) d.destroyGraph(captureGraphs[i]);
    captureGraphs[i] = d.graphFromSoftImage(soft.handle);
    captureRequests[i] = 0;
    capturedThisFrame[i] = 1;
    return 1;
}

// Writes the held pixels back into the existing capture graphs, whose numbers stay the same,
// unlike CaptureScreen(99), which gives each slot a new graph. Slots lacking a graph or a soft
// image are skipped.
void Game_SystemState::RefillCaptureGraphs() {
    const SystemStateDrawing& d = Drawing();
    if (!d.refillGraphFromSoftImage) return;
    for (std::size_t i = 0; i < 2; ++i) {
        if (captureGraphs[i] != -1 && captureSoftImages[i].handle != -1)
            d.refillGraphFromSoftImage(captureGraphs[i], captureSoftImages[i].handle);
    }
}

void StartToneChange(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t frames) {
    Game_SystemState& s = TheSystemState;
    s.toneFramesLeft = s.toneFramesTotal = ToneFrames(frames);
    // The tone on screen becomes the start, so a new change takes over smoothly from one that is
    // still running.
    s.toneStart = s.toneCurrent;
    s.toneTarget = {static_cast<std::int16_t>(r), static_cast<std::int16_t>(g),
                    static_cast<std::int16_t>(b)};
}

void StartFlash(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t frames) {
    Game_SystemState& s = TheSystemState;
    s.flashFramesLeft = s.flashFramesTotal = ToneFrames(frames);
    // The colour is kept 255 higher than given: 0 is stored as 255, -100 as 155 and -255 as 0.
    // DrawFlash holds the stored value to 0..255, so positive arguments look the same as 0.
    s.flashColour = {static_cast<std::int16_t>(r + 255), static_cast<std::int16_t>(g + 255),
                     static_cast<std::int16_t>(b + 255)};
}

// ---- The save part ----

namespace {

// A BGM or BGS from one of the ten spare entries of its sound list (played by file name) is
// saved as kSoundPlayedByFileName; its file name member carries it.
std::int32_t SavedSoundNumber(std::int32_t number, std::int32_t soundKind) {
    // Numbers from the base count upward are the spare entries: with a base count of 40, number 39
    // is saved as it is and 40 as kSoundPlayedByFileName. The kind is 0 for BGM and 1 for BGS.
    return number >= SoundListBaseCount(soundKind) ? kSoundPlayedByFileName : number;
}

// Reads the items of one save part in order; after the first failure every further read is
// skipped, so a part reader can read straight through and test the result once.
class PartReader {
  public:
    explicit PartReader(SaveStream& stream) : s_(stream) {}
    bool ok() const { return ok_; }
    std::int16_t format() const { return s_.formatNumber; }

    // The && stops at a false ok_, so after a failure the stream is not read again and the
    // remaining variables keep the values they had.
    void Byte(std::uint8_t& v) { ok_ = ok_ && s_.ReadByte(v); }
    void Int16(std::int16_t& v) { ok_ = ok_ && s_.ReadInt16(v); }
    void Int32(std::int32_t& v) { ok_ = ok_ && s_.ReadInt32(v); }
    // Reads over at most 4 bytes, the size of the scratch buffer; a larger count makes the whole
    // part fail.
    void Skip(std::size_t bytes) {
        std::uint8_t scratch[4];
        ok_ = ok_ && bytes <= sizeof scratch && s_.ReadBlock(scratch, bytes);
    }
    void Float(float& v) { ok_ = ok_ && s_.ReadFloat(v); }
    void ShortString(std::string& v) { ok_ = ok_ && s_.ReadShortString(v); }
    void LongString(std::string& v) { ok_ = ok_ && s_.ReadLongString(v); }
    // Texts of saves below format 125 carry the old internal codes.
    void CodedShortString(std::string& v) { ok_ = ok_ && s_.ReadCodedShortString(v); }
    // A list count that must leave room for `count` items of at least `itemBytes` each.
    bool Count(std::int32_t& count, std::size_t itemBytes) {
        Int32(count);
        if (!ok_) return false;
        // Checked before the caller sizes a list by the count, so a damaged save cannot ask for a
        // huge one. A count of 1000 with items of 4 bytes needs 4000 bytes left in the stream. The
        // product is taken in 64 bits, where it cannot wrap to a small number.
        if (count < 0 || static_cast<std::uint64_t>(count) * itemBytes >
                             static_cast<std::uint64_t>(s_.Remaining())) {
            s_.overrun = true;
            ok_ = false;
        }
        return ok_;
    }

  private:
    SaveStream& s_;
    bool ok_ = true;
};

}  // namespace

// Writes the members in a fixed order without names or tags, so a new item needs a matching read
// at the same place in ReadSave and a format limit of its own. The stream's formatNumber must be
// set before the call, as it decides which items are written.
bool Game_SystemState::WriteSave() {
    SaveStream& s = TheSaveStream;
    s.WriteByte(firstFlag);
    s.WriteByte(secondFlag);
    s.WriteInt32(playTimeSeconds);
    s.WriteInt32(spareValue);
    s.WriteInt32(SavedSoundNumber(currentBgm, 0));
    s.WriteInt32(SavedSoundNumber(currentBgs, 1));
    s.WriteFloat(frameSkipFactor);
    s.WriteInt32(frameSkipLevel);
    for (std::int32_t v :
         {messageFace, messageWindowX, messageWindowY, choiceWindowX, choiceWindowY}) {
        s.WriteInt32(v);
    }
    for (std::int32_t v : choiceSounds) s.WriteInt32(v);
    s.WriteInt32(choiceCursorStart);
    for (const auto* tone : {&toneCurrent, &toneTarget, &toneStart}) {
        for (std::int16_t v : *tone) s.WriteInt16(v);
    }
    s.WriteInt16(toneFramesLeft);
    s.WriteInt16(toneFramesTotal);
    for (std::int16_t v : flashColour) s.WriteInt16(v);
    s.WriteInt16(flashFramesLeft);
    s.WriteInt16(flashFramesTotal);
    s.WriteInt32(baseFontSize);
    for (std::int32_t v : {panoramaNumber, panoramaSpeedX, panoramaSpeedY}) s.WriteInt32(v);
    for (std::int32_t v : {fogNumber, fogSpeedX, fogSpeedY, fogBlend, fogOpacity}) s.WriteInt32(v);
    s.WriteByte(moveDuringEvents);
    s.WriteInt16(playerShadow);
    s.WriteInt32(keyRepeatFirstWait);
    s.WriteInt32(keyRepeatWait);
    for (std::int16_t v : {pauseCursorX, pauseCursorY, keyboardEntryX, keyboardEntryY}) {
        s.WriteInt16(v);
    }
    for (std::int32_t v : {messageSpeed, pictureTextSpeed, messageDisplayWait}) s.WriteInt32(v);
    s.WriteByte(showChoiceWindow);
    // The layout of older forms, as ReadSave reads them.
    const std::int16_t f = s.formatNumber;
    // Formats up to 96 have four more bytes here, which ReadSave skips.
    if (f <= 96) s.WriteInt32(0);
    s.WriteInt32(cameraLock);
    if (f >= 98) {
        s.WriteInt32(textShadow);
        s.WriteInt32(mouseInMessages);
    }
    if (f >= 100) {
        s.WriteInt32(transitionImage);
        s.WriteInt32(transitionTime);
        s.WriteByte(transitionMode);
        // The length goes before the items, as ReadSave needs it to size its list.
        s.WriteInt32(static_cast<std::int32_t>(partyGraphics.size()));
        for (const std::string& name : partyGraphics) s.WriteLongString(name);
        s.WriteInt32(static_cast<std::int32_t>(followerShadows.size()));
        for (std::int32_t v : followerShadows) s.WriteInt32(v);
        for (std::int32_t v : {choiceCursorDrawing, panoramaParallax, fogParallax, confirmKeyRepeat,
                               cancelKeyRepeat}) {
            s.WriteInt32(v);
        }
    }
    if (f >= 101) {
        for (std::size_t i = 0; i < 3; ++i) {
            s.WriteInt32(keyCodes[i]);
            s.WriteInt32(padBits[i]);
        }
    }
    if (f >= 102) s.WriteInt16(partyDistance);
    if (f >= 103) {
        s.WriteShortString(messagePrefix);
        s.WriteShortString(messageSuffix);
    }
    if (f >= 104) s.WriteInt32(frameCount);
    if (f >= 106) {
        for (std::int32_t v : {bgmVolumeCorrection, bgsVolumeCorrection, seVolumeCorrection}) {
            s.WriteInt32(v);
        }
    }
    if (f >= 108) {
        s.WriteShortString(bgmFileName);
        for (std::int32_t v : bgmValues) s.WriteInt32(v);
        s.WriteShortString(bgsFileName);
        for (std::int32_t v : bgsValues) s.WriteInt32(v);
    }
    if (f >= 109) {
        s.WriteCodedShortString(panoramaSettings);
        s.WriteCodedShortString(fogSettings);
        s.WriteByte(cursorVisible);
    }
    if (f >= 110) s.WriteByte(partyFollowing);
    if (f >= 119) {
        // The order 0, 2, 1 belongs to the save format and is the same in ReadSave.
        for (std::size_t i : {0u, 2u, 1u}) s.WriteCodedShortString(furtherStrings[i]);
    }
    if (f >= 121) s.WriteInt32(spriteYOffset);
    if (f >= 122) s.WriteInt32(keyboardEntryAntialias);
    if (f >= 124) s.WriteInt32(runMoveRoutesAtOnce);
    if (f >= 126) s.WriteInt32(rubyFontSize);
    if (f >= 128) s.WriteInt32(mapDrawingMode);
    if (f >= 129) {
        s.WriteInt32(nextPictureUnsmoothed);
        s.WriteInt32(fontThickness);
    }
    if (f >= 130) s.WriteInt32(smoothMapZoom);
    if (f >= 131) s.WriteInt32(mapTilesOmitted);
    if (f >= 132) {
        for (std::int32_t v : {diagonalSpeedX, diagonalSpeedY, playerCentreX, playerCentreY}) {
            s.WriteInt32(v);
        }
    }
    if (f >= 134) s.WriteByte(padHatDirections);
    if (f >= 136) s.WriteByte(padStickDirections);
    if (f >= 137) {
        for (std::int32_t v :
             {showMoreWhenZoomedOut, effectsActive, colourModes[0], colourModes[1]}) {
            s.WriteInt32(v);
        }
        // Targets and frames left of both sets come first, then starts and totals of both sets in
        // a second pass. Joining the loops would change the layout.
        for (const ScreenEffectSet& set : effectSets) {
            for (std::int32_t v : set.colourTarget) s.WriteInt32(v);
            s.WriteInt32(set.blurTarget);
            s.WriteInt32(set.colourFramesLeft);
            s.WriteInt32(set.blurFramesLeft);
        }
        for (const ScreenEffectSet& set : effectSets) {
            for (std::int32_t v : set.colourStart) s.WriteInt32(v);
            s.WriteInt32(set.blurStart);
            s.WriteInt32(set.colourFramesTotal);
            s.WriteInt32(set.blurFramesTotal);
        }
    }
    if (f >= 138) {
        for (std::int32_t v : {mapMaskScreen, choiceMarginX, choiceMarginY, rememberedUiLanguage}) {
            s.WriteInt32(v);
        }
        s.WriteLongString(windowTitleOverride);
        s.WriteInt32(static_cast<std::int32_t>(fontNames.size()));
        for (const std::string& name : fontNames) s.WriteLongString(name);
    }
    return true;
}

// Reads straight into the members, so a read that fails partway leaves the object with a mixture
// of loaded and earlier values; the caller learns of it from the false result. Items newer than
// the save's format are not read and keep their present values: a save of format 120 leaves
// rubyFontSize alone.
bool Game_SystemState::ReadSave() {
    PartReader r(TheSaveStream);
    const std::int16_t f = r.format();
    // The frame-skip factor and level are read over: the player's own setting stays.
    float skippedFactor = 0;
    std::int32_t skippedLevel = 0;
    r.Byte(firstFlag);
    r.Byte(secondFlag);
    r.Int32(playTimeSeconds);
    r.Int32(spareValue);
    // This may be kSoundPlayedByFileName instead of a list number; the file name then follows
    // further down, in formats from 108 on.
    r.Int32(currentBgm);
    r.Int32(currentBgs);
    r.Float(skippedFactor);
    r.Int32(skippedLevel);
    for (std::int32_t* v :
         {&messageFace, &messageWindowX, &messageWindowY, &choiceWindowX, &choiceWindowY}) {
        r.Int32(*v);
    }
    for (std::int32_t& v : choiceSounds) r.Int32(v);
    r.Int32(choiceCursorStart);
    for (auto* tone : {&toneCurrent, &toneTarget, &toneStart}) {
        for (std::int16_t& v : *tone) r.Int16(v);
    }
    r.Int16(toneFramesLeft);
    r.Int16(toneFramesTotal);
    for (std::int16_t& v : flashColour) r.Int16(v);
    r.Int16(flashFramesLeft);
    r.Int16(flashFramesTotal);
    r.Int32(baseFontSize);
    for (std::int32_t* v : {&panoramaNumber, &panoramaSpeedX, &panoramaSpeedY}) r.Int32(*v);
    for (std::int32_t* v : {&fogNumber, &fogSpeedX, &fogSpeedY, &fogBlend, &fogOpacity}) {
        r.Int32(*v);
    }
    r.Byte(moveDuringEvents);
    r.Int16(playerShadow);
    r.Int32(keyRepeatFirstWait);
    r.Int32(keyRepeatWait);
    for (std::int16_t* v : {&pauseCursorX, &pauseCursorY, &keyboardEntryX, &keyboardEntryY}) {
        r.Int16(*v);
    }
    for (std::int32_t* v : {&messageSpeed, &pictureTextSpeed, &messageDisplayWait}) r.Int32(*v);
    r.Byte(showChoiceWindow);
    if (f <= 96) r.Skip(4);
    r.Int32(cameraLock);
    if (f >= 98) {
        r.Int32(textShadow);
        r.Int32(mouseInMessages);
    }
    if (f >= 100) {
        r.Int32(transitionImage);
        r.Int32(transitionTime);
        r.Byte(transitionMode);
        std::int32_t count = 0;
        // A long string takes at least its four-byte count.
        if (r.Count(count, 4)) {
            // The list grows to the saved count but never shrinks, so with a shorter saved list
            // the entries past the count keep their earlier texts.
            if (partyGraphics.size() < static_cast<std::size_t>(count)) partyGraphics.resize(count);
            for (std::int32_t i = 0; i < count && r.ok(); ++i) r.LongString(partyGraphics[i]);
        }
        if (r.Count(count, 4)) {
            if (followerShadows.size() < static_cast<std::size_t>(count)) {
                followerShadows.resize(count);
            }
            // The ok() test ends the loop at the first failed read instead of running through the
            // rest of the count.
            for (std::int32_t i = 0; i < count && r.ok(); ++i) r.Int32(followerShadows[i]);
        }
        for (std::int32_t* v : {&choiceCursorDrawing, &panoramaParallax, &fogParallax,
                                &confirmKeyRepeat, &cancelKeyRepeat}) {
            r.Int32(*v);
        }
    }
    if (f >= 101) {
        for (std::size_t i = 0; i < 3; ++i) {
            r.Int32(keyCodes[i]);
            r.Int32(padBits[i]);
        }
    }
    if (f >= 102) r.Int16(partyDistance);
    if (f >= 103) {
        r.ShortString(messagePrefix);
        r.ShortString(messageSuffix);
    }
    if (f >= 104) r.Int32(frameCount);
    if (f >= 106) {
        r.Int32(bgmVolumeCorrection);
        r.Int32(bgsVolumeCorrection);
        r.Int32(seVolumeCorrection);
    }
    if (f >= 108) {
        r.ShortString(bgmFileName);
        for (std::int32_t& v : bgmValues) r.Int32(v);
        r.ShortString(bgsFileName);
        for (std::int32_t& v : bgsValues) r.Int32(v);
    }
    if (f >= 109) {
        r.CodedShortString(panoramaSettings);
        r.CodedShortString(fogSettings);
        r.Byte(cursorVisible);
        // Only a load into the running game shows or hides the cursor: reading a save into the
        // slot cache (a script asking whether a slot is used) leaves the game's cursor alone.
        if (r.ok() && this == &TheSystemState) {
            const SystemStateDrawing& d = Drawing();
            if (d.setMouseCursorVisible) d.setMouseCursorVisible(cursorVisible ? 1 : 0);
        }
    }
    if (f >= 110) r.Byte(partyFollowing);
    if (f >= 119) {
        for (std::size_t i : {0u, 2u, 1u}) r.CodedShortString(furtherStrings[i]);
    }
    if (f >= 121) r.Int32(spriteYOffset);
    if (f >= 122) r.Int32(keyboardEntryAntialias);
    if (f >= 124) r.Int32(runMoveRoutesAtOnce);
    if (f >= 126) r.Int32(rubyFontSize);
    if (f >= 128) r.Int32(mapDrawingMode);
    if (f >= 129) {
        r.Int32(nextPictureUnsmoothed);
        r.Int32(fontThickness);
    }
    if (f >= 130) r.Int32(smoothMapZoom);
    if (f >= 131) r.Int32(mapTilesOmitted);
    if (f >= 132) {
        for (std::int32_t* v : {&diagonalSpeedX, &diagonalSpeedY, &playerCentreX, &playerCentreY}) {
            r.Int32(*v);
        }
    }
    if (f >= 134) r.Byte(padHatDirections);
    if (f >= 136) r.Byte(padStickDirections);
    if (f >= 137) {
        for (std::int32_t* v :
             {&showMoreWhenZoomedOut, &effectsActive, &colourModes[0], &colourModes[1]}) {
            r.Int32(*v);
        }
        // Reads in the same two passes as WriteSave. The counts are taken unchecked, which is why
        // the drawing code treats totals below 1 as 1 and works in 64 bits.
        for (ScreenEffectSet& set : effectSets) {
            for (std::int32_t& v : set.colourTarget) r.Int32(v);
            r.Int32(set.blurTarget);
            r.Int32(set.colourFramesLeft);
            r.Int32(set.blurFramesLeft);
        }
        for (ScreenEffectSet& set : effectSets) {
            for (std::int32_t& v : set.colourStart) r.Int32(v);
            r.Int32(set.blurStart);
            r.Int32(set.colourFramesTotal);
            r.Int32(set.blurFramesTotal);
        }
        // The effect screen is drawn through only by the running game; a cached save that made
        // one would hold a screen-sized graph nothing draws into.
        if (r.ok() && effectsActive && this == &TheSystemState) EnsureEffectScreen();
    }
    if (f >= 138) {
        for (std::int32_t* v :
             {&mapMaskScreen, &choiceMarginX, &choiceMarginY, &rememberedUiLanguage}) {
            r.Int32(*v);
        }
        r.LongString(windowTitleOverride);
        std::int32_t count = 0;
        if (r.Count(count, 4)) {
            // Grows only, as with the party graphics: a save with fewer names leaves the later
            // ones in place.
            if (fontNames.size() < static_cast<std::size_t>(count)) fontNames.resize(count);
            for (std::int32_t i = 0; i < count && r.ok(); ++i) r.LongString(fontNames[i]);
        }
    }
    // A single test covers all reads above, since a failure anywhere makes the reader skip what
    // follows.
    return r.ok();
}

// Sets the live factor, its level and the settings entry together. ResetForScreen takes its level
// from the settings, so the chosen level outlasts a reset. Level 1 gives 0.5, and numbers outside
// 0..2 go to the nearer end.
void SetFrameSkipLevel(int level) {
    level = std::clamp(level, 0, 2);
    static constexpr float kFactors[3] = {1.0f, 0.5f, 0.25f};
    TheSystemState.SetFrameSkipFactor(kFactors[level]);
    TheSystemState.frameSkipLevel = level;
    GameIniSettings.FrameSkip = level;
}
