// The effects and image filters of one picture, and the range walk of the Effect command.
#include "runtime/presentation/Game_PictureEffects.h"

#include <algorithm>
#include <cmath>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/DxMemImg.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/PictureImageCache.h"

namespace {

PictureListAccess& Access() {
    static PictureListAccess access{};
    return access;
}

std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Filter kinds of a filters entry.
enum FilterKind : std::int32_t {
    kHsbRelative = 0,
    kHsbAbsolute = 1,
    kGauss = 2,
    kInvert = 3,
    kLevel = 5
};

bool SoftwareDrawing() {
    return GameIniSettings.SoftModeFlag == 1 || ZiDaz::IsHardwareDrawing() == 0;
}

// The four channels of a packed colour word moved from start towards target.
std::int32_t CurrentColourWord(std::int32_t target, std::int32_t start, std::int32_t left,
                               std::int32_t total) {
    std::int32_t word = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const std::int32_t t = (target >> shift) & 0xFF;
        const std::int32_t s = (start >> shift) & 0xFF;
        word |= std::clamp(EffectCurrent(t, s, left, total), 0, 200) << shift;
    }
    return word;
}

std::string ReplaceFirst(std::string text, const char* code, const std::string& value) {
    const std::size_t at = text.find(code);
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

PictureListAccess& GetPictureListAccess() {
    return Access();
}

void ResetPictureListAccess() {
    Access() = PictureListAccess{};
}

std::int32_t EffectColourChannel(std::int32_t p) {
    return std::clamp(p / 2 + 100, 0, 200);
}

std::int32_t EffectColourWord(std::int32_t r, std::int32_t g, std::int32_t b) {
    return EffectColourChannel(r) << 16 | EffectColourChannel(g) << 8 | EffectColourChannel(b);
}

std::int32_t EffectFrames(std::int32_t frames) {
    return frames >= 2 ? frames / FrameStep() : frames;
}

std::int32_t EffectCurrent(std::int32_t target, std::int32_t start, std::int32_t counter,
                           std::int32_t total) {
    const std::int64_t span = std::int64_t{target} - start;
    return Clamp32(target - span * counter / std::max(1, total));
}

void ApplyPictureEffect(std::int32_t& from, std::int32_t& to, std::int32_t& kind, std::int32_t& p1,
                        std::int32_t& p2, std::int32_t& p3, std::int32_t& frames) {
    PictureListAccess& list = Access();
    if (kind == static_cast<std::int32_t>(PictureEffectKind::CopyPicture) ||
        kind == static_cast<std::int32_t>(PictureEffectKind::MovePicture)) {
        if (list.copyRange) {
            list.copyRange(from, to, p1,
                           kind == static_cast<std::int32_t>(PictureEffectKind::MovePicture));
        }
        return;
    }
    if (!list.count || !list.at || !list.findIndex) return;
    const std::size_t count = list.count();
    const bool maskOn = kind == static_cast<std::int32_t>(PictureEffectKind::MaskOn);
    const std::size_t start = list.findIndex(from);
    if (maskOn || kind == static_cast<std::int32_t>(PictureEffectKind::MaskOff)) {
        // The mask walk goes on to the end of the list, past the range.
        for (std::size_t i = start; i < count; ++i) {
            Game_Picture* picture = list.at(i);
            if (picture && picture->id >= from && picture->id <= to) picture->maskUse = maskOn;
        }
        ChargeSteps((count - std::min(start, count)) * kPictureTouchSteps);
        return;
    }
    std::size_t i = start;
    for (; i < count; ++i) {
        Game_Picture* picture = list.at(i);
        if (!picture || picture->id < from) continue;
        if (picture->id > to) break;
        picture->ApplyEffect(kind, p1, p2, p3, frames);
    }
    // An effect on each of a hundred thousand pictures is work of its own for each.
    ChargeSteps((i - std::min(start, i)) * kPictureTouchSteps);
}

void Game_Picture::ApplyEffect(std::int32_t kind, std::int32_t p1, std::int32_t p2, std::int32_t p3,
                               std::int32_t frames) {
    const std::int32_t f = EffectFrames(frames);
    switch (static_cast<PictureEffectKind>(kind)) {
        case PictureEffectKind::Flash:
            flashColour = EffectColourWord(p1, p2, p3);
            flashTotal = flashLeft = f;
            break;
        case PictureEffectKind::Tint:
            tintColourStart = CurrentColourWord(tintColour, tintColourStart, tintLeft, tintTotal);
            tintColour = EffectColourWord(p1, p2, p3);
            tintTotal = tintLeft = f;
            break;
        case PictureEffectKind::Shift:
            shiftXStart = EffectCurrent(shiftX, shiftXStart, shiftCounter, shiftTotal);
            shiftYStart = EffectCurrent(shiftY, shiftYStart, shiftCounter, shiftTotal);
            shiftX = p1;
            shiftY = p2;
            shiftTotal = shiftCounter = f;
            break;
        case PictureEffectKind::Shake:
            shakeAmplitudeX = p1;
            shakeAmplitudeY = p2;
            shakeCount = p3;
            shakePeriod = std::max(1, f);
            shakeCounter = Clamp32(std::int64_t{2} * shakePeriod);
            break;
        case PictureEffectKind::EffectZoom: {
            const std::int32_t scale = EffectCurrent(effectZoomScale, effectZoomScaleStart,
                                                     effectZoomCounter, effectZoomTotal);
            // Without a zoom in force the centre is taken at once; during one it glides.
            if (scale == 100) {
                effectZoomCentreXStart = p1;
                effectZoomCentreYStart = p2;
            } else {
                effectZoomCentreXStart = EffectCurrent(effectZoomCentreX, effectZoomCentreXStart,
                                                       effectZoomCounter, effectZoomTotal);
                effectZoomCentreYStart = EffectCurrent(effectZoomCentreY, effectZoomCentreYStart,
                                                       effectZoomCounter, effectZoomTotal);
            }
            effectZoomScaleStart = scale;
            effectZoomCentreX = p1;
            effectZoomCentreY = p2;
            effectZoomScale = p3;
            effectZoomTotal = effectZoomCounter = f;
            break;
        }
        case PictureEffectKind::PulseMode0:
        case PictureEffectKind::PulseMode1:
            pulseColour = EffectColourWord(p1, p2, p3);
            pulsePeriod = f;
            pulseCounter = 0;
            pulseMode = kind - static_cast<std::int32_t>(PictureEffectKind::PulseMode0);
            break;
        case PictureEffectKind::ZoomPulse:
            zoomPulseAmplitudeX = p1;
            zoomPulseAmplitudeY = p2;
            zoomPulseRest = p3;
            zoomPulseHalfPeriod = f;
            zoomPulseCounter = Clamp32(std::int64_t{2} * f);
            break;
        case PictureEffectKind::PatternOnce:
        case PictureEffectKind::PatternLoop:
        case PictureEffectKind::PatternBackAndForth:
            animFirst = p1;
            animLast = p2;
            animInterval = animCountdown = f;
            animPattern = p1;
            animMode = kind - static_cast<std::int32_t>(PictureEffectKind::PatternOnce);
            break;
        case PictureEffectKind::Revolve:
            revolveXStart = EffectCurrent(revolveX, revolveXStart, revolveCounter, revolveTotal);
            revolveYStart = EffectCurrent(revolveY, revolveYStart, revolveCounter, revolveTotal);
            revolveX = p1;
            revolveY = p2;
            revolveTotal = revolveCounter = f;
            break;
        case PictureEffectKind::ZoomEffect:
            zoomEffectXStart =
                EffectCurrent(zoomEffectX, zoomEffectXStart, zoomEffectCounter, zoomEffectTotal);
            zoomEffectYStart =
                EffectCurrent(zoomEffectY, zoomEffectYStart, zoomEffectCounter, zoomEffectTotal);
            zoomEffectX = p1;
            zoomEffectY = p2;
            zoomEffectTotal = zoomEffectCounter = f;
            break;
        case PictureEffectKind::AngleEffect:
            angleEffectStart =
                EffectCurrent(angleEffect, angleEffectStart, angleEffectCounter, angleEffectTotal);
            angleEffect = p1;
            angleEffectTotal = angleEffectCounter = f;
            break;
        case PictureEffectKind::OpacityEffect:
            opacityEffectStart = EffectCurrent(opacityEffect, opacityEffectStart,
                                               opacityEffectCounter, opacityEffectTotal);
            opacityEffect = p1;
            opacityEffectTotal = opacityEffectCounter = f;
            break;
        case PictureEffectKind::Blink:
            blinkColour = EffectColourWord(p1, p2, p3);
            blinkPeriod = blinkCounter = f;
            break;
        case PictureEffectKind::MoviePlay:
            if (p1 > 0) {
                ZiDaz::SetGraphMoviePlaybackRate(graphHandle, p1 * 0.01);
                ZiDaz::PlayGraphMovie(graphHandle, 1, 0);
                movieRate = p1;
                moviePlaying = 1;
            } else {
                // The speed stays what the movie was set to: a pause leaves the movie's speed as
                // it is, and a show that starts the movie again plays it at that speed, which is
                // what a save or a device restore must give back.
                ZiDaz::PauseGraphMovie(graphHandle, 0);
                moviePlaying = 0;
            }
            break;
        case PictureEffectKind::MovieSeek:
            ZiDaz::SeekGraphMovie(graphHandle, p1);
            moviePosition = p1;
            break;
        case PictureEffectKind::MovieVolume: {
            // Beyond +-1291 the cube leaves the int range anyway: hold v there first.
            const std::int64_t v = std::clamp<std::int64_t>(
                100 - std::int64_t{p1} * MovieVolumeSetting / 100, -1291, 1291);
            const std::int64_t cube = std::clamp<std::int64_t>(v * v * v, INT32_MIN, INT32_MAX);
            ZiDaz::SetGraphMovieVolume(Clamp32(10000 - cube / 100), graphHandle);
            movieVolume = p1;
            break;
        }
        case PictureEffectKind::FilterHsbRelative:
        case PictureEffectKind::FilterHsbAbsolute:
        case PictureEffectKind::FilterGauss:
        case PictureEffectKind::FilterInvert:
        case PictureEffectKind::FilterLevel:
            if (isString == 0 && figureKind < 0 && isMovie == 0) {
                // The Level filter's output maximum comes in the frame-count field: a colour
                // bound, which the frame rate must not scale as it scales a duration.
                const std::int32_t last =
                    kind == static_cast<std::int32_t>(PictureEffectKind::FilterLevel) ? frames : f;
                filters.push_back(
                    {kind - static_cast<std::int32_t>(PictureEffectKind::FilterHsbRelative), p1, p2,
                     p3, last});
                // A copy: the list may grow under a reference.
                const std::vector<std::int32_t> entry = filters.back();
                ApplyFilter(entry);
            }
            break;
        case PictureEffectKind::ClearEffects:
            flashColour = flashTotal = flashLeft = 0;
            blinkColour = blinkPeriod = blinkCounter = 0;
            tintColour = tintColourStart = kNeutralColourWord;
            tintTotal = tintLeft = 0;
            shiftX = shiftXStart = shiftY = shiftYStart = shiftTotal = shiftCounter = 0;
            shakeAmplitudeX = shakeAmplitudeY = shakeCount = shakePeriod = shakeCounter = 0;
            effectZoomCentreX = effectZoomCentreXStart = 0;
            effectZoomCentreY = effectZoomCentreYStart = 0;
            effectZoomScale = effectZoomScaleStart = 100;
            effectZoomTotal = effectZoomCounter = 0;
            pulseColour = pulsePeriod = pulseCounter = pulseMode = 0;
            zoomPulseAmplitudeX = zoomPulseAmplitudeY = zoomPulseCounter = 0;
            zoomPulseHalfPeriod = zoomPulseRest = 0;
            animFirst = animLast = animCountdown = animInterval = animMode = animPattern = 0;
            revolveX = revolveXStart = revolveY = revolveYStart = 0;
            revolveTotal = revolveCounter = 0;
            zoomEffectX = zoomEffectXStart = zoomEffectY = zoomEffectYStart = 100;
            zoomEffectTotal = zoomEffectCounter = 0;
            angleEffect = angleEffectStart = angleEffectTotal = angleEffectCounter = 0;
            opacityEffect = opacityEffectStart = opacityEffectTotal = opacityEffectCounter = 0;
            zoomEffectOn = angleOpacityEffectOn = revolveEffectOn = 0;
            break;
        case PictureEffectKind::RemoveFilters:
            if (filterCopyGraph != -1) {
                DropFilterCopy();
                if (cellHandles.empty()) {
                    for (std::int32_t r = 0; r < divisionsY; ++r) {
                        for (std::int32_t c = 0; c < divisionsX; ++c) {
                            cellHandles.push_back(ZiDaz::DeriveGraphFromRect(
                                c * width, r * height, width, height, graphHandle));
                        }
                    }
                }
            }
            break;
        default:
            break;
    }
}

void Game_Picture::ApplyFilter(const std::vector<std::int32_t>& entry) {
    if (isString != 0 || figureKind >= 0) return;
    if (entry.size() < 5) return;
    MakeFilterCopy();
    // Without a copy of its own the picture would filter the image it shares with others.
    if (filterCopyGraph == -1) return;
    const std::int32_t a = entry[1], b = entry[2], c = entry[3], d = entry[4];
    switch (entry[0]) {
        case kHsbRelative:
            ZiDaz::RunImageFilter(graphHandle, static_cast<int>(ZiDaz::ImageFilterMode::Hsb), 0,
                                  RelativeFilterHue(a), b, c);
            break;
        case kHsbAbsolute:
            ZiDaz::RunImageFilter(graphHandle, static_cast<int>(ZiDaz::ImageFilterMode::Hsb), 1, a,
                                  b, c);
            break;
        case kGauss: {
            const int pixelWidth = a <= 7 ? 8 : a <= 11 ? 16 : 32;
            const std::int64_t strength =
                std::int64_t{std::clamp(a, 0, 16)} * (std::int64_t{a} + 1) * 10;
            ZiDaz::RunImageFilter(graphHandle, static_cast<int>(ZiDaz::ImageFilterMode::Gauss),
                                  pixelWidth, Clamp32(strength));
            break;
        }
        case kInvert:
            ZiDaz::RunImageFilter(graphHandle, static_cast<int>(ZiDaz::ImageFilterMode::Invert));
            break;
        case kLevel:
            ZiDaz::RunImageFilter(graphHandle, static_cast<int>(ZiDaz::ImageFilterMode::Level),
                                  std::clamp(a, 0, 255), std::clamp(b, 0, 255), 100,
                                  std::clamp(c, 0, 255), std::clamp(d, 0, 255));
            break;
        default:
            break;
    }
}

namespace {

// The source graph drawn as it is over the whole of a drawable graph.
void DrawIntoGraph(std::int32_t target, std::int32_t source) {
    const std::int32_t current = ZiDaz::GetDrawTarget();
    ZiDaz::SetDrawTarget(target);
    // On a device the copy has an alpha channel, and an image with alpha drawn unblended into
    // one is blended onto it: onto the empty copy that darkens soft edges and squares their
    // alpha. The pixels go in as they are, colour and alpha.
    ZiDaz::SelectBlendMode(SoftwareDrawing() ? ZiDaz::DX_BLEND_NONE : ZiDaz::DX_BLEND_SOURCE_COPY,
                           255);
    ZiDaz::SetBrightnessColor(255, 255, 255);
    ZiDaz::PutGraph(0, 0, source, 1);
    ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
    ZiDaz::SetDrawTarget(current);
}

}  // namespace

void Game_Picture::MakeFilterCopy() {
    if (filterCopyGraph != -1) return;
    const bool figure = isFigure != 0;
    const std::int32_t across = figure ? 3 : divisionsX;
    const std::int32_t down = figure ? 3 : divisionsY;
    const bool software = SoftwareDrawing();
    // A map screenshot (cut out or whole) names no file to load again: like any capture it is
    // copied from the graph it shows.
    if (software && captureSource < 1 && figureKind < 0 &&
        !IsCaptureName(PictureImageName(fileName))) {
        // The file again, as graphs of the picture's own.
        const std::int32_t shared = graphHandle;
        const std::vector<std::int32_t> sharedCells = cellHandles;
        // A window keeps the frame size its show gave in its divisions.
        const std::int32_t keptX = divisionsX, keptY = divisionsY;
        if (!LoadImageUncached(across, down, fileName) || graphHandle == shared) {
            graphHandle = shared;
            cellHandles = sharedCells;
            return;
        }
        if (figure) {
            divisionsX = keptX;
            divisionsY = keptY;
        }
        HoldCutOutSize();
        ownGraphHandle = shared;
        ownCellHandles = sharedCells;
        filterCopyGraph = graphHandle;
        return;
    }
    const std::int32_t copy = ZiDaz::CreateDrawableGraph(imageWidth, imageHeight, software ? 0 : 1);
    if (copy == -1) return;
    DrawIntoGraph(copy, graphHandle);
    filterCopyGraph = copy;
    ownGraphHandle = graphHandle;
    // The cells stay with whoever made them (the image cache or the capture): the picture keeps
    // them aside while its copy stands in and shows them again when its filters go. Cells made
    // anew then would be the picture's own, which nothing deletes, and cut at the shown size,
    // where a cut-out takes its rectangle from a whole cell.
    ownCellHandles = cellHandles;
    graphHandle = copy;
    cellHandles.clear();
    // A cut-out's size is its rectangle, which it cuts from the cell it shows: its cells are the
    // image's, divided as its show divided them (one cell, the whole image, when undivided).
    const std::int32_t cellWidth = cutOut != 0 ? imageWidth / std::max(1, across) : width;
    const std::int32_t cellHeight = cutOut != 0 ? imageHeight / std::max(1, down) : height;
    for (std::int32_t r = 0; r < down; ++r) {
        for (std::int32_t c = 0; c < across; ++c) {
            cellHandles.push_back(ZiDaz::DeriveGraphFromRect(c * cellWidth, r * cellHeight,
                                                             cellWidth, cellHeight, copy));
        }
    }
}

void Game_Picture::RefillFilterCopy() {
    // Without a device the copy is an image file of the picture's own, which nothing loses.
    if (filterCopyGraph == -1 || ownGraphHandle == -1 || SoftwareDrawing()) return;
    DrawIntoGraph(filterCopyGraph, ownGraphHandle);
    for (const auto& entry : filters) ApplyFilter(entry);
}

void Game_Picture::DropFilterCopy() {
    if (filterCopyGraph == -1) return;
    for (std::int32_t cell : cellHandles) ZiDaz::DestroyGraph(cell);
    ZiDaz::DestroyGraph(filterCopyGraph);
    graphHandle = ownGraphHandle;
    cellHandles = ownCellHandles;
    filterCopyGraph = -1;
    ownGraphHandle = -1;
    filters.clear();
}

std::int32_t RelativeFilterHue(std::int32_t a) {
    return ((a % 360) + 180) % 360 - 180;
}

std::string PictureWatchLine(std::int32_t id, const std::string& operationName) {
    std::string line =
        ReplaceFirst(TranslateMessageUtf8(u"# PictureWatch=> %d <%s>"), "%d", std::to_string(id));
    line = ReplaceFirst(line, "%s", operationName);
    line += "\r\n    ";
    line += " -->[";
    if (CurrentMapEventId != -1) line += "MapEv" + std::to_string(CurrentMapEventId) + "/";
    if (CurrentCommonEventId != -1) {
        line += ReplaceFirst(TranslateMessageUtf8(u"ｺﾓﾝ%d/"), "%d",
                             std::to_string(CurrentCommonEventId));
    }
    line += ReplaceFirst(TranslateMessageUtf8(u"%d行]"), "%d", std::to_string(CurrentScriptLine));
    return line;
}

std::string Game_Picture::WatchLogText(std::int32_t operationKind) {
    if (DebugWindowOpen != 1 || DebugWatchedPictures.count(id) == 0) return std::string();
    std::string kindText;
    switch (operationKind) {
        case 0:
            kindText = TranslateMessageUtf8(u"New");
            break;
        case 1:
            kindText = TranslateMessageUtf8(u"Move");
            break;
        case 2:
            kindText = TranslateMessageUtf8(u"Delete");
            break;
        default:
            break;
    }
    kindText += "/";
    kindText += TranslateMessageUtf8(u"D");
    return PictureWatchLine(id, kindText);
}
