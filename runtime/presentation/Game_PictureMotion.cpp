// A shown picture on the move: moves of its position, pattern, opacity, zoom, angle and colour,
// moves of its four free corners, fades out, the queue of delayed operations, the per-frame update
// of every counter, and the properties the event scripts read back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base/DebugWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/MapView.h"
#include "runtime/presentation/PictureImageCache.h"
#include "runtime/presentation/PictureLibrary.h"

namespace {

// A pair's current value: target + (start - target) * n / N, in 64-bit integers so that large
// stored values cannot overflow on the way.
std::int32_t IntPair(std::int32_t target, std::int32_t start, std::int32_t n, std::int32_t N) {
    // Counter n runs down from N to 0, so n equal to N gives the start and n of 0 the target.
    // Target 100, start 0, n 15, N 60 gives 100 - 25 = 75. The division cuts toward zero, so a
    // partial step lands on the target's side: target 10, start 0, n 1, N 3 gives 7.
    return static_cast<std::int32_t>(target + (static_cast<std::int64_t>(start) - target) * n /
                                                  std::max(1, N));
}
// The same formula without the cut: target 10, start 0, n 1, N 3 gives about 6.67. Positions,
// corners and zooms use it; a caller that wants whole pixels puts Trunc around it.
double DoublePair(double target, double start, std::int32_t n, std::int32_t N) {
    return target + (start - target) * n / std::max(1, N);
}
// An effect's current value: target - (target - start) * counter / max(1, total).
std::int32_t EffectValue(std::int32_t target, std::int32_t start, std::int32_t counter,
                         std::int32_t total) {
    // The counter here belongs to the effect itself, not to the move. Target 90, start 0, counter
    // 5 of 20 gives 90 - 22 = 68; a counter of 0 gives the target whatever the total is.
    return static_cast<std::int32_t>(target - (static_cast<std::int64_t>(target) - start) *
                                                  counter / std::max(1, total));
}
// Casting a NaN or an out-of-range double to an int is undefined in C++, so NaN becomes 0 and
// values past either end become that end before the cast.
std::int32_t Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}
// A result held to the int range: counters read from a damaged save may sit at its ends.
std::int32_t Sat(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The map-link offset: the map's display position in whole pixels.
std::int32_t MapLinkOffsetX(const Game_Picture& p) {
    return p.mapLinked ? CurrentMapView().displayX / 4 : 0;
}
std::int32_t MapLinkOffsetY(const Game_Picture& p) {
    return p.mapLinked ? CurrentMapView().displayY / 4 : 0;
}

// The angle two points subtend at the mouse; false when the mouse lies within a pixel of one of
// them (the lengths truncate to zero and the angle has no value).
bool SubtendedAngle(double px, double py, double qx, double qy, double mx, double my,
                    double* angle) {
    // Both points are taken relative to the mouse; the dot product over the product of the lengths
    // is then the cosine of the angle between them.
    const double ux = px - mx, uy = py - my;
    const double wx = qx - mx, wy = qy - my;
    const double lu = std::trunc(std::sqrt(ux * ux + uy * uy));
    const double lw = std::trunc(std::sqrt(wx * wx + wy * wy));
    if (lu == 0.0 || lw == 0.0) return false;
    // The truncated lengths can push the quotient past 1, where acos has no result. Two vectors of
    // (1.5, 0) have a product of 2.25 over lengths of 1 and 1, and the clamp makes that an angle
    // of 0.
    const double c = std::clamp((ux * wx + uy * wy) / (lu * lw), -1.0, 1.0);
    *angle = std::acos(c);
    return true;
}

// 2 pi less 0.05: a point inside a convex polygon sees its sides under a total of 2 pi.
constexpr double kInsideAngleSum = 6.233185307;

}  // namespace

// ---- Moves
// ----------------------------------------------------------------------------------------

void Game_Picture::SnapStartsToTargets() {
    // With start and target equal, a pair yields the same value for whatever counter follows. The
    // corner pairs and anchorStart are not touched here; Move sets those itself.
    xStart = x;
    yStart = y;
    zoomXStart = zoomX;
    zoomYStart = zoomY;
    angleStart = angle;
    colourRStart = colourR;
    colourGStart = colourG;
    colourBStart = colourB;
    patternStart = pattern;
    opacityStart = opacity;
    blendKindStart = blendKind;
}

// Sets up a show that fades in: the pairs copied here stand still while the opacity pair alone
// climbs from 0. With opacity 200 and 5 of 20 frames left, IntPair gives 200 - 50 = 150. Without a
// given colour the colour starts keep what they held.
void Game_Picture::StartFadeIn(bool colourGiven) {
    xStart = x;
    yStart = y;
    patternStart = pattern;
    blendKindStart = blendKind;
    zoomXStart = zoomX;
    zoomYStart = zoomY;
    anchorStart = anchor;
    if (colourGiven) {
        colourRStart = colourR;
        colourGStart = colourG;
        colourBStart = colourB;
    }
    opacityStart = 0;
}

// One step of the move counter. Update takes it once per call, and Move and MoveCorners take it
// before they read how far the running move has come.
void Game_Picture::AdvanceMove() {
    framesLeft = Sat(std::int64_t{framesLeft} - FrameMultiplier);
    // Held at -1, so an idle counter does not drift downward. Readers take max(0, framesLeft),
    // which makes 0 and -1 alike: the move is over and the targets apply.
    if (framesLeft < 0) framesLeft = -1;
}

// Redirects the picture: the values reached so far become the new starts, the arguments become the
// new targets, and the counter begins again. A move that interrupts another therefore goes on from
// where the picture is, without a jump.
void Game_Picture::Move(std::int32_t newX, std::int32_t newY, std::int32_t newPattern,
                        std::int32_t newOpacity, std::int32_t newBlendKind, std::int32_t frames,
                        std::int32_t newZoomX, std::int32_t newZoomY, std::int32_t newAngle,
                        std::int32_t colourWord, std::int32_t delay, bool relative) {
    // The ten numbers land in words 2 to 11 of the queued operation and `relative` in word 12.
    // Update later hands them to RunDelayedOperation, which calls Move again with a delay of 0, so
    // the start values are taken when the move runs and not when it was queued.
    if (delay >= 1) {
        QueueDelayed(delay, PictureDelayedKind::Move,
                     {newX, newY, newPattern, newOpacity, newBlendKind, frames, newZoomX, newZoomY,
                      newAngle, colourWord},
                     relative, std::string(), 1);
        return;
    }
    // Must come before n is read: the starts are frozen one step further on, and a move whose last
    // step this was falls into the branch that snaps to the targets.
    AdvanceMove();
    const std::int32_t n = std::max(0, framesLeft);
    const std::int32_t N = std::max(1, framesTotal);
    if (!freeTransform) {
        if (framesLeft >= 1) {
            // Positions are frozen on whole pixels, while the zooms below keep their fractions. A
            // move from 0 to 100 with 30 of 60 frames left freezes xStart at 50.
            xStart = Trunc(DoublePair(x, xStart, n, N));
            yStart = Trunc(DoublePair(y, yStart, n, N));
            angleStart = IntPair(angle, angleStart, n, N);
            opacityStart = IntPair(opacity, opacityStart, n, N);
            zoomXStart = DoublePair(zoomX, zoomXStart, n, N);
            zoomYStart = DoublePair(zoomY, zoomYStart, n, N);
            colourRStart = IntPair(colourR, colourRStart, n, N);
            colourGStart = IntPair(colourG, colourGStart, n, N);
            colourBStart = IntPair(colourB, colourBStart, n, N);
        } else {
            SnapStartsToTargets();
        }
        anchorStart = anchor;
        // A relative move counts from the position reached, not from the old target. Stopped at 50
        // on the way to 100, a relative 20 leads to 70 and not to 120.
        x = newX + (relative ? xStart : 0.0);
        y = newY + (relative ? yStart : 0.0);
    } else {
        // A picture on free corners keeps its place in the corner pairs, so x and y are left alone
        // in this branch unless the snap copies them to their starts.
        if (framesLeft >= 1) {
            for (std::size_t i = 0; i < 4; ++i) {
                cornerXStart[i] = Trunc(DoublePair(cornerX[i], cornerXStart[i], n, N));
                cornerYStart[i] = Trunc(DoublePair(cornerY[i], cornerYStart[i], n, N));
            }
            zoomXStart = DoublePair(zoomX, zoomXStart, n, N);
            zoomYStart = DoublePair(zoomY, zoomYStart, n, N);
            // IntPair's result reached with the product in floating point: start 0, target 900,
            // half the frames left gives -450 + 900 = 450.
            angleStart = Trunc((static_cast<double>(angleStart) - angle) * n / N) + angle;
            opacityStart = IntPair(opacity, opacityStart, n, N);
            colourRStart = IntPair(colourR, colourRStart, n, N);
            colourGStart = IntPair(colourG, colourGStart, n, N);
            colourBStart = IntPair(colourB, colourBStart, n, N);
        } else {
            SnapStartsToTargets();
            // SnapStartsToTargets leaves the corners out, so they are settled here. Without this
            // the next move would start from the corners of the move before.
            cornerXStart = cornerX;
            cornerYStart = cornerY;
        }
        anchorStart = anchor;
        // One offset serves all four corners, so the shape is kept and only its place changes.
        if (relative) {
            for (std::size_t i = 0; i < 4; ++i) {
                cornerX[i] = cornerXStart[i] + newX;
                cornerY[i] = cornerYStart[i] + newY;
            }
        } else {
            // The corners move together so that their average lands on the given point.
            double sumX = 0.0, sumY = 0.0;
            for (std::size_t i = 0; i < 4; ++i) {
                sumX += cornerXStart[i];
                sumY += cornerYStart[i];
            }
            // Corner x values of 10, 110, 10 and 110 average 60; a newX of 200 gives dx = 140 and
            // corners at 150, 250, 150 and 250. The average is cut to a whole pixel first.
            const double dx = static_cast<double>(newX) - Trunc(sumX * 0.25);
            const double dy = static_cast<double>(newY) - Trunc(sumY * 0.25);
            for (std::size_t i = 0; i < 4; ++i) {
                cornerX[i] = cornerXStart[i] + dx;
                cornerY[i] = cornerYStart[i] + dy;
            }
        }
    }
    // KeepValue leaves a target as it was. The blend kind has a keep value of its own,
    // kKeepBlendKind.
    if (newPattern != KeepValue) pattern = newPattern;
    if (newOpacity != KeepValue) opacity = newOpacity;
    if (newBlendKind != kKeepBlendKind) blendKind = newBlendKind;
    // The zooms are taken as a pair: if either one is KeepValue, both stay as they were.
    if (newZoomX != KeepValue && newZoomY != KeepValue) {
        zoomX = newZoomX;
        zoomY = newZoomY;
    }
    if (newAngle != KeepValue) angle = newAngle;
    TakeColourWord(colourWord);
    if (isString) text.Measure(&width, &height);
    // A pattern equal to the number of cells is still accepted: with 8 cells, 8 passes and 9 is
    // reported. Strings, figures and pictures without cells are not checked.
    if (!isString && !isFigure && !cellHandles.empty() &&
        static_cast<std::int64_t>(cellHandles.size()) < pattern) {
        // The new targets stand, but no move starts; drawing keeps the shown cell in range.
        ReportPatternTooLarge();
        return;
    }
    // With both counters equal the pairs start out at their start values. With frames of 0 they
    // yield the targets at once, which makes the move immediate.
    framesLeft = framesTotal = frames;
}

// Moves the four corners separately. A picture not yet on free corners first has its present
// rectangle turned into corners; then the reached values are frozen, the new targets set and the
// counter restarted, as in Move.
void Game_Picture::MoveCorners(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                               std::int32_t x3, std::int32_t y3, std::int32_t x4, std::int32_t y4,
                               std::int32_t newPattern, std::int32_t newOpacity,
                               std::int32_t newBlendKind, std::int32_t frames,
                               std::int32_t newZoomX, std::int32_t newZoomY, std::int32_t newAngle,
                               std::int32_t colourWord, std::int32_t delay, bool relative) {
    // The sixteen numbers take words 2 to 17 and `relative` word 18, which is the layout
    // RunDelayedOperation reads back.
    if (delay >= 1) {
        QueueDelayed(delay, PictureDelayedKind::MoveCorners,
                     {x1, y1, x2, y2, x3, y3, x4, y4, newPattern, newOpacity, newBlendKind, frames,
                      newZoomX, newZoomY, newAngle, colourWord},
                     relative, std::string(), 1);
        return;
    }
    // Strings and figures do not take free corners: they make an ordinary move to corner 1, and
    // corners 2 to 4 are ignored. The delay has been dealt with above, so 0 is passed.
    if (isString || isFigure) {
        Move(x1, y1, newPattern, newOpacity, newBlendKind, frames, newZoomX, newZoomY, newAngle,
             colourWord, 0, relative);
        return;
    }
    // Remembered because it decides two things: whether the corners must be built from the
    // rectangle, and below whether their starts are interpolated or copied.
    const bool wasFree = freeTransform != 0;
    if (!wasFree) {
        // The picture's current rectangle becomes its four corners.
        const std::int32_t n = std::max(0, framesLeft);
        // Read before AdvanceMove, so the rectangle is the one that belongs to the counter as it
        // stands, one step earlier than the values frozen below.
        const std::int32_t N = std::max(1, framesTotal);
        // At a WindowScale of 1 the half pixel makes the later Trunc round positive right and
        // bottom edges to the nearest pixel: 10 + 16.5 + 0.5 gives 27, where the plain cut gives
        // 26.
        const double half = WindowScale == 1 ? 0.5 : 0.0;
        // The fractions say what part of the drawn size lies before the anchor point. With x 320,
        // width 200, zoom 50 and a fraction of 0.5, the left edge is 320 - 50 = 270.
        const AnchorFractions fa = PictureAnchorFractions(anchor);
        const AnchorFractions fs = PictureAnchorFractions(anchorStart);
        // The left and top edges are worked out for the target and the start apart, each with its
        // own anchor, size and zoom, and only then interpolated. Interpolating x and y alone would
        // go wrong where the two ends differ in anchor or size.
        const double lt = x - fa.fx * width * zoomX / 100.0;
        const double ls = xStart - fs.fx * widthStart * zoomXStart / 100.0;
        const double tt = y - fa.fy * height * zoomY / 100.0;
        const double ts = yStart - fs.fy * heightStart * zoomYStart / 100.0;
        const double l = lt + (ls - lt) * n / N;
        const double t = tt + (ts - tt) * n / N;
        const float zx = static_cast<float>(zoomX + (zoomXStart - zoomX) * n / N);
        const float zy = static_cast<float>(zoomY + (zoomYStart - zoomY) * n / N);
        const std::int32_t left = Trunc(l);
        // The far edges come from the interpolated left and top plus the present width and height
        // at the interpolated zoom; the start sizes play no part here.
        const std::int32_t right = Trunc(l + width * zx / 100.0 + half);
        const std::int32_t top = Trunc(t);
        const std::int32_t bottom = Trunc(t + height * zy / 100.0 + half);
        drawnLeft = left;
        drawnRight = right;
        drawnTop = top;
        drawnBottom = bottom;
        // The corner order is top left, top right, bottom left, bottom right. The outline of the
        // shape therefore runs through corners 1, 2, 4, 3, as the mouse test walks it.
        cornerX = {static_cast<double>(left), static_cast<double>(right), static_cast<double>(left),
                   static_cast<double>(right)};
        cornerY = {static_cast<double>(top), static_cast<double>(top), static_cast<double>(bottom),
                   static_cast<double>(bottom)};
    }
    AdvanceMove();
    const std::int32_t n = std::max(0, framesLeft);
    const std::int32_t N = std::max(1, framesTotal);
    // No move is running, so the starts take the targets. The x and y pair is left out, since the
    // corners carry the position from here on.
    if (framesLeft < 1) {
        cornerXStart = cornerX;
        cornerYStart = cornerY;
        patternStart = pattern;
        opacityStart = opacity;
        zoomXStart = zoomX;
        zoomYStart = zoomY;
        blendKindStart = blendKind;
        angleStart = angle;
        colourRStart = colourR;
        colourGStart = colourG;
        colourBStart = colourB;
    } else {
        for (std::size_t i = 0; i < 4; ++i) {
            // Corners that existed before are part way along their own pairs and must be
            // interpolated. Corners just built from the rectangle already are the present
            // position, and their start values do not belong to them yet.
            if (wasFree) {
                cornerXStart[i] = Trunc(DoublePair(cornerX[i], cornerXStart[i], n, N));
                cornerYStart[i] = Trunc(DoublePair(cornerY[i], cornerYStart[i], n, N));
            } else {
                cornerXStart[i] = cornerX[i];
                cornerYStart[i] = cornerY[i];
            }
        }
        zoomXStart = DoublePair(zoomX, zoomXStart, n, N);
        zoomYStart = DoublePair(zoomY, zoomYStart, n, N);
        angleStart = Trunc((static_cast<double>(angleStart) - angle) * n / N) + angle;
        // A move in the middle of a fade goes on from the opacity reached.
        opacityStart = IntPair(opacity, opacityStart, n, N);
        colourRStart = IntPair(colourR, colourRStart, n, N);
        colourGStart = IntPair(colourG, colourGStart, n, N);
        colourBStart = IntPair(colourB, colourBStart, n, N);
    }
    anchorStart = anchor;
    const std::int32_t gx[4] = {x1, x2, x3, x4};
    const std::int32_t gy[4] = {y1, y2, y3, y4};
    for (std::size_t i = 0; i < 4; ++i) {
        // Unlike in a relative Move, each corner has its own offset, added to the place that
        // corner has reached: a start of 110 with an x2 of -10 leads to 100.
        cornerX[i] = gx[i] + (relative ? cornerXStart[i] : 0.0);
        cornerY[i] = gy[i] + (relative ? cornerYStart[i] : 0.0);
    }
    if (newPattern != KeepValue) pattern = newPattern;
    if (newOpacity != KeepValue) opacity = newOpacity;
    if (newBlendKind != kKeepBlendKind) blendKind = newBlendKind;
    if (newZoomX != KeepValue && newZoomY != KeepValue) {
        zoomX = newZoomX;
        zoomY = newZoomY;
    }
    if (newAngle != KeepValue) angle = newAngle;
    TakeColourWord(colourWord);
    // Strings and figures have already left through Move, so the presence of cells is the only
    // condition needed here.
    if (!cellHandles.empty() && static_cast<std::int64_t>(cellHandles.size()) < pattern) {
        ReportPatternTooLarge();
        return;
    }
    framesLeft = framesTotal = frames;
    // From now on Move shifts the corners instead of x and y, GetProperty averages them for
    // properties 0 and 1 and answers 13 to 20, and a further MoveCorners interpolates them.
    freeTransform = 1;
}

// ---- Erasing
// --------------------------------------------------------------------------------------

void Game_Picture::Erase(std::int32_t frames, std::int32_t delay, std::int32_t colourWord) {
    // Words 2 and 3 hold the frames and the colour. The delay is looked at before the erasing
    // flag, so a delayed erase is queued even while a fade runs.
    if (delay >= 1) {
        QueueDelayed(delay, PictureDelayedKind::Erase, {frames, colourWord}, false, std::string(),
                     2);
        return;
    }
    // A second erase does not restart or shorten a fade in progress.
    if (erasing) return;
    // The fade takes over the move counter, so a running move loses its own count. Update sees the
    // erasing flag and calls FinishErase once the counter falls below 1.
    framesLeft = framesTotal = frames;
    colourRStart = colourR;
    colourGStart = colourG;
    colourBStart = colourB;
    TakeColourWord(colourWord);
    erasing = 1;
    if (frames < 1) {
        // An immediate erase gives up its image just as the end of a fade does, so that the
        // image cache can let the image go at its next purge.
        NotePictureImageRelease(fileName, 0, id);
        DropFilterCopy();
        removed = 1;
        graphHandle = 0;
        previousGraphHandle = 0;
    }
}

// Ends a fade: the image is given up and the handles are zeroed so that the record no longer
// refers to it. The record itself stays until the list's update drops it, and that waits while
// delayed operations are pending.
void Game_Picture::FinishErase() {
    NotePictureImageRelease(fileName, 0, id);
    DropFilterCopy();
    removed = 1;
    hidden = 1;
    graphHandle = 0;
    previousGraphHandle = 0;
}

// ---- The per-frame update
// -------------------------------------------------------------------------

namespace {

// Runs one delayed operation with its stored words; false when the words do not fit its kind.
bool RunDelayedOperation(Game_Picture& p, const std::vector<std::int32_t>& w,
                         const std::string& source) {
    // Word 0 is the countdown Update has run down and word 1 the kind; the arguments follow from
    // word 2.
    if (w.size() < 2) return false;
    // The size check in each case already covers the highest word that case reads; the 0 for a
    // missing word is a second guard against reading past the end.
    const auto at = [&](std::size_t i) { return i < w.size() ? w[i] : 0; };
    switch (static_cast<PictureDelayedKind>(w[1])) {
        case PictureDelayedKind::Show:
        case PictureDelayedKind::ShowFigure:
            if (w.size() < 16) return false;
            // The stored kind word is handed on too, which lets one case serve both image and
            // figure shows.
            p.Show(at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11), at(12),
                   at(13), at(14), 0, at(15) != 0, w[1], source);
            return true;
        case PictureDelayedKind::ShowString:
            if (w.size() < 14) return false;
            p.ShowString(at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11),
                         at(12), 0, at(13) != 0, source);
            return true;
        case PictureDelayedKind::Move:
            if (w.size() < 13) return false;
            // The delay is passed as 0. Passing the old delay would queue the move again instead
            // of running it.
            p.Move(at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11), 0,
                   at(12) != 0);
            return true;
        case PictureDelayedKind::Erase:
            if (w.size() < 4) return false;
            p.Erase(at(2), 0, at(3));
            return true;
        case PictureDelayedKind::ShowOnCorners:
            if (w.size() < 22) return false;
            p.ShowOnCorners(at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11),
                            at(12), at(13), at(14), at(15), at(16), at(17), at(18), at(19), at(20),
                            0, at(21) != 0, w[1], source);
            return true;
        case PictureDelayedKind::MoveCorners:
            if (w.size() < 19) return false;
            p.MoveCorners(at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11),
                          at(12), at(13), at(14), at(15), at(16), at(17), 0, at(18) != 0);
            return true;
    }
    // A kind word that matches no case ends here. Update does not look at the result: the
    // operation is dropped from the queue either way.
    return false;
}

// The movie volume of a percentage: 10000 - (100 - v)^3 / 100, the cube in floating point. A
// percentage read from a damaged save is held where the cube still fits.
std::int32_t MovieVolume(std::int64_t percent) {
    // The curve is steep at low volumes and flat near the top: 100 percent gives 10000, 50 gives
    // 10000 - 1250 = 8750 and 0 gives 0. At the clamp's limit the cube is 8,000,000,000, which
    // fits in 64 bits.
    const double d = std::clamp(100.0 - static_cast<double>(percent), -2000.0, 2000.0);
    return Trunc(10000.0 - static_cast<double>(static_cast<std::int64_t>(d * d * d) / 100));
}

}  // namespace

// Delayed operations run first, so what they start is already stepped in the same call: with a
// FrameMultiplier of 1, a delayed move of 10 frames leaves this update with 9. The move or erase
// counter comes last, after the effects.
void Game_Picture::Update() {
    PictureLibraryCalls& lib = GetPictureLibrary();
    // 1. The delayed operations, oldest first.
    for (std::size_t i = 0; i < delayedOperations.size();) {
        // An operation runs in the first update that finds its countdown at 0 or below. A stored 3
        // with a FrameMultiplier of 1 is lowered in three updates and runs in the fourth.
        if (delayedOperations[i].size() >= 1 && delayedOperations[i][0] > 0) {
            delayedOperations[i][0] -= FrameMultiplier;
            ++i;
            continue;
        }
        // The operation may change the picture's lists: run it on copies.
        const std::vector<std::int32_t> words = delayedOperations[i];
        // delayedStrings runs parallel to delayedOperations by position but may be shorter, hence
        // the check. String 0 is the source given to a show; string 1 is a line for the debug
        // window.
        const std::vector<std::string> strings =
            i < delayedStrings.size() ? delayedStrings[i] : std::vector<std::string>();
        RunDelayedOperation(*this, words, strings.empty() ? std::string() : strings[0]);
        if (TestPlay && DebugWindowOpen && strings.size() > 1 && !strings[1].empty()) {
            AddDebugWindowText(ConvertUtf8ToCodePage(GameCodePageLocale(), strings[1].c_str()));
            AddDebugWindowText("\r\n");
            DebugWindowDirty = 1;
        }
        // The entry is removed from both lists at the same position, or later strings would go to
        // the wrong operations. The sizes are checked again because the operation may have changed
        // the lists. i is not advanced: the next entry has moved into its place.
        if (i < delayedOperations.size()) {
            delayedOperations.erase(delayedOperations.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (i < delayedStrings.size()) {
            delayedStrings.erase(delayedStrings.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // 2. The reveal of a string picture.
    if (isString) text.Step();
    // 3. Effect counters.
    if (flashLeft > 0) --flashLeft;
    // The effect counters go down by 1 per update; FrameMultiplier applies only to the delays and
    // to the move or erase counter.
    if (blinkCounter > 0) --blinkCounter;
    if (tintLeft > 0) --tintLeft;
    if (shiftCounter > 0) --shiftCounter;
    // 4. Shake: a count of 100000 or more swings between two values and never ends.
    if (shakeCount > 0) {
        // One swing lasts 2 * shakePeriod updates once the counter has been refilled. With a
        // period of 5 that is 10 updates, after which the count drops by one.
        shakeCounter = Sat(std::int64_t{shakeCounter} - 1);
        if (shakeCounter <= 0) {
            if (shakeCount >= 100000) {
                // An even count goes up and an odd one down, so 100000 and 100001 alternate: the
                // parity still changes with each swing, but the count never falls below 100000.
                shakeCount += (shakeCount % 2 == 0) ? 1 : -1;
            } else {
                --shakeCount;
            }
            shakeCounter = Sat(2 * std::int64_t{shakePeriod});
        }
    }
    // 5. Effect zoom.
    if (effectZoomCounter > 0) {
        --effectZoomCounter;
        // When the effect ends, its start takes the value reached, so the start and target agree
        // while the effect rests. The revolve, zoom, angle and opacity effects below close in the
        // same way.
        if (effectZoomCounter == 0) effectZoomScaleStart = effectZoomScale;
    }
    // 6. Colour pulse.
    if (pulsePeriod > 0) {
        if (pulseMode == 0) {
            // With a period of 10, mode 0 runs through 0 to 19 and mode 1 through 0 to 9 before
            // returning to 0. In other modes the counter stands still. The sums are 64-bit, so
            // doubling a large period cannot overflow.
            pulseCounter = static_cast<std::int32_t>((static_cast<std::int64_t>(pulseCounter) + 1) %
                                                     (2 * static_cast<std::int64_t>(pulsePeriod)));
        } else if (pulseMode == 1) {
            pulseCounter = static_cast<std::int32_t>((static_cast<std::int64_t>(pulseCounter) + 1) %
                                                     pulsePeriod);
        }
    }
    // 7. Zoom pulse.
    if (zoomPulseHalfPeriod > 0) {
        // The counter falls from twice the half period through 0 to the negative rest and is then
        // refilled. A half period of 10 with a rest of 5 repeats every 25 updates, the last of
        // them spent at 0 or below.
        zoomPulseCounter = Sat(std::int64_t{zoomPulseCounter} - 1);
        if (zoomPulseCounter <= -std::int64_t{zoomPulseRest}) {
            zoomPulseCounter = Sat(2 * std::int64_t{zoomPulseHalfPeriod});
        }
    }
    // 8. Pattern animation.
    if (animInterval > 0) {
        animCountdown = Sat(std::int64_t{animCountdown} - 1);
        // Only reaching exactly 0 changes the pattern; a countdown that is already negative keeps
        // falling without effect.
        if (animCountdown == 0) {
            const std::int64_t span = std::int64_t{animLast} - animFirst;
            // The step is the sign of the span: 3 to 7 gives 1, 7 to 3 gives -1, and equal ends
            // give 0. The max keeps the division defined when the span is 0.
            const std::int32_t step = static_cast<std::int32_t>(
                span / std::max<std::int64_t>(1, span < 0 ? -span : span));
            switch (animMode) {
                // Plays once: from 1 to 3 it shows 1, 2, 3, and the next expiry sets the interval
                // to 0, which stops the animation. Of the modes here, this one alone also writes
                // `pattern`.
                case 0:
                    if (animPattern == animLast) {
                        animInterval = 0;
                    } else {
                        animCountdown = animInterval;
                        animPattern = Sat(std::int64_t{animPattern} + step);
                        pattern = animPattern;
                    }
                    break;
                // Loops: after the last pattern the first follows, as in 1, 2, 3, 1.
                case 1:
                    animCountdown = animInterval;
                    animPattern =
                        animPattern == animLast ? animFirst : Sat(std::int64_t{animPattern} + step);
                    break;
                // Swings back and forth, with mode -2 as the way back. From 1 to 3 the order is 1,
                // 2, 3, 2, 1, 2: at an end the mode turns and the step is taken at once, so the
                // end patterns are not shown twice.
                case 2:
                    animCountdown = animInterval;
                    if (animPattern == animLast) {
                        animMode = -2;
                        animPattern = Sat(std::int64_t{animPattern} - step);
                    } else {
                        animPattern = Sat(std::int64_t{animPattern} + step);
                    }
                    break;
                case -2:
                    animCountdown = animInterval;
                    if (animPattern == animFirst) {
                        animMode = 2;
                        animPattern = Sat(std::int64_t{animPattern} + step);
                    } else {
                        animPattern = Sat(std::int64_t{animPattern} - step);
                    }
                    break;
                default:
                    break;
            }
        }
    }
    // 9. Revolve.
    revolveEffectOn = 1;
    if (revolveCounter > 0) {
        --revolveCounter;
        if (revolveCounter == 0) {
            revolveXStart = revolveX;
            revolveYStart = revolveY;
        }
    }
    // The flag set above is taken back only when the revolve has run out and its target is 0, 0. A
    // revolve that ended elsewhere stays on, since its offset still has to be applied.
    if (revolveCounter <= 0 && revolveX == 0 && revolveY == 0) revolveEffectOn = 0;
    // 10. Zoom effect.
    zoomEffectOn = 1;
    if (zoomEffectCounter > 0) {
        --zoomEffectCounter;
        if (zoomEffectCounter == 0) {
            zoomEffectXStart = zoomEffectX;
            zoomEffectYStart = zoomEffectY;
        }
    }
    // The neutral zoom is 100 percent on both axes, so resting at 100, 100 is what turns this
    // effect off.
    if (zoomEffectCounter <= 0 && zoomEffectX == 100 && zoomEffectY == 100) zoomEffectOn = 0;
    // 11. Angle and opacity effects.
    angleOpacityEffectOn = 1;
    if (angleEffectCounter > 0) {
        --angleEffectCounter;
        if (angleEffectCounter == 0) angleEffectStart = angleEffect;
    }
    if (opacityEffectCounter > 0) {
        --opacityEffectCounter;
        if (opacityEffectCounter == 0) opacityEffectStart = opacityEffect;
    }
    // Angle and opacity share one flag: it goes off only when both counters have run out and both
    // targets are 0.
    if (angleEffectCounter <= 0 && opacityEffectCounter <= 0 && angleEffect == 0 &&
        opacityEffect == 0) {
        angleOpacityEffectOn = 0;
    }
    // 12. A movie read back from a save takes its position, speed, volume and state again.
    if (movieRestorePending == 1) {
        // Cleared first, so the restoring happens once and step 13 follows the movie from the next
        // lines on.
        movieRestorePending = 0;
        lib.seekGraphMovie(graphHandle, moviePosition);
        // A save may note speed 0 for a paused movie (as the pause once did), and a show may
        // start it again: it plays at its normal speed, not standing still. No save gives the
        // movie a speed below 0 either.
        const std::int32_t rate = movieRate <= 0 ? 100 : movieRate;
        lib.setGraphMoviePlaybackRate(graphHandle, rate * 0.01);
        const std::int32_t v = MovieVolumeSetting;
        // The user's setting scales the percentage before the curve is applied: a movieVolume of
        // 80 at a setting of 50 makes 40, and MovieVolume turns that into 7840.
        lib.setGraphMovieVolume(MovieVolume(static_cast<std::int64_t>(movieVolume) * v / 100),
                                graphHandle);
        if (moviePlaying == 1) {
            lib.playGraphMovie(graphHandle, 1, 0);
        } else {
            lib.pauseGraphMovie(graphHandle, 0);
        }
    }
    // 13. Movie state.
    if (isMovie) {
        // The state noted by the previous update is kept before it is overwritten. A looping movie
        // restarts only on the change from playing to stopped, so one that was already standing
        // still is not started.
        const std::int32_t wasPlaying = moviePlaying;
        moviePosition = lib.getGraphMoviePosition(graphHandle);
        moviePlaying = lib.isGraphMoviePlaying(graphHandle);
        if (movieLoop == 1 && wasPlaying == 1 && moviePlaying == 0) {
            lib.seekGraphMovie(graphHandle, 0);
            // The stored position and state are set to match the restart, since the values just
            // read describe the end of the movie.
            moviePosition = 0;
            lib.playGraphMovie(graphHandle, 1, 0);
            moviePlaying = 1;
        }
    }
    // 14. The move counter, or the fade of an erase.
    if (!erasing) {
        AdvanceMove();
    } else {
        // This counter has no floor at -1, because anything below 1 finishes the erase. With a
        // FrameMultiplier of 1, a fade of one frame ends in the first update that counts it.
        framesLeft = Sat(std::int64_t{framesLeft} - FrameMultiplier);
        if (framesLeft < 1) FinishErase();
    }
}

namespace {

// Whether the mouse lies on the picture as drawn this frame.
bool PictureUnderMouse(Game_Picture& p) {
    // Two tests are used. Turned pictures and those on free corners are tested by the angles their
    // outline subtends at the mouse; all others, and figures and data below version 230, by a
    // plain box.
    if (p.removed) return false;
    // The drawn rectangle and corners of this very frame.
    p.Draw(false);
    // Where the picture is seen: a turned image and a string keep their box without the map's
    // scroll and the effect zoom they are drawn with.
    const PictureSeenBox seen = SeenPictureBox(p);
    const double left = seen.left, right = seen.right, top = seen.top, bottom = seen.bottom;
    const double mx = TheInput.mouseX;
    const double my = TheInput.mouseY;
    const std::int32_t n = std::max(0, p.framesLeft);
    const std::int32_t N = std::max(1, p.framesTotal);
    const std::int32_t effectAngle =
        EffectValue(p.angleEffect, p.angleEffectStart, p.angleEffectCounter, p.angleEffectTotal);
    // Angles are in tenths of a degree, so 900 becomes a quarter turn. The effect's angle and the
    // picture's own are interpolated on their separate counters and added.
    const double a = (effectAngle * kPicturePi) / 1800 +
                     (IntPair(p.angle, p.angleStart, n, N) * kPicturePi) / 1800;
    if (TheBasicData.GameDataVersion() >= 230 && !p.isFigure && (p.freeTransform || a != 0.0)) {
        double qx[4], qy[4];
        if (p.freeTransform) {
            // Around the outline: corners 1, 2, 4, 3.
            const std::size_t order[4] = {0, 1, 3, 2};
            for (std::size_t i = 0; i < 4; ++i) {
                qx[i] = p.drawnCorners[2 * order[i]];
                qy[i] = p.drawnCorners[2 * order[i] + 1];
            }
        } else {
            // An image turns about the middle of its box, cut to whole pixels.
            double cx = Trunc((left + right) * 0.5);
            double cy = Trunc((top + bottom) * 0.5);
            if (p.isString) {
                // A string's text is turned about its anchor point (the draw turns it there), not
                // about the middle of its box.
                const AnchorFractions f = PictureAnchorFractions(p.anchor);
                cx = left + f.fx * (right - left);
                cy = top + f.fy * (bottom - top);
            }
            // These points already run around the outline, top left first, so no reordering is
            // needed as it is for free corners.
            const double px[4] = {left, right, right, left};
            const double py[4] = {top, top, bottom, bottom};
            const double c = std::cos(a), s = std::sin(a);
            for (std::size_t i = 0; i < 4; ++i) {
                // With y growing downward a positive angle turns clockwise: about (50, 50), a
                // quarter turn takes (100, 50) to (50, 100).
                qx[i] = cx + (px[i] - cx) * c - (py[i] - cy) * s;
                qy[i] = cy + (px[i] - cx) * s + (py[i] - cy) * c;
            }
        }
        // A point within a pixel of a corner has no angle to measure: it lies on the picture.
        const auto sumOf = [&](const std::size_t* idx, std::size_t count, double* sum) {
            *sum = 0.0;
            // The modulo joins the last point to the first, which closes the outline.
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t p = idx[i], q = idx[(i + 1) % count];
                double angleAt = 0.0;
                if (!SubtendedAngle(qx[p], qy[p], qx[q], qy[q], mx, my, &angleAt)) return false;
                *sum += angleAt;
            }
            return true;
        };
        double sum = 0.0;
        if (!p.freeTransform) {
            // A turned rectangle is convex, so a single sum over its four sides decides.
            const std::size_t all[4] = {0, 1, 2, 3};
            if (!sumOf(all, 4, &sum)) return true;
            return sum > kInsideAngleSum;
        }
        // Free corners can form a dented or crossed shape, for which one sum would not do. These
        // are all four triangles its corners can make, and lying in any of them is a hit; the
        // notch of a dented shape therefore counts as part of the picture.
        const std::size_t triangles[4][3] = {{0, 2, 3}, {0, 1, 2}, {1, 2, 3}, {3, 0, 1}};
        double best = 0.0;
        for (const auto& t : triangles) {
            if (!sumOf(t, 3, &sum)) return true;
            best = std::max(best, sum);
            if (best > kInsideAngleSum) return true;
        }
        return false;
    }
    // Reached for free corners that the angle test leaves out. The smallest upright box around the
    // four drawn corners is used, edges included.
    if (p.freeTransform) {
        std::int32_t minX = 999999, minY = 999999, maxX = -999999, maxY = -999999;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::int32_t cx = Trunc(p.drawnCorners[2 * i]);
            const std::int32_t cy = Trunc(p.drawnCorners[2 * i + 1]);
            minX = std::min(minX, cx);
            maxX = std::max(maxX, cx);
            minY = std::min(minY, cy);
            maxY = std::max(maxY, cy);
        }
        return minX <= mx && mx <= maxX && minY <= my && my <= maxY;
    }
    // The min and max make the test hold whichever of the two edges is greater; the edges
    // themselves count as inside.
    return std::min(left, right) <= mx && mx <= std::max(left, right) &&
           std::min(top, bottom) <= my && my <= std::max(top, bottom);
}

}  // namespace

// ---- Properties
// -----------------------------------------------------------------------------------

std::int32_t Game_Picture::GetProperty(std::int32_t property) {
    // Most positions, zooms and angles are answered as they stand at this point of a move, not as
    // their targets. An unknown property gives -1, as do string and corner properties of a picture
    // that has none.
    const std::int32_t n = std::max(0, framesLeft);
    const std::int32_t N = std::max(1, framesTotal);
    const auto cornerXAt = [&](std::size_t i) {
        return DoublePair(cornerX[i], cornerXStart[i], n, N);
    };
    const auto cornerYAt = [&](std::size_t i) {
        return DoublePair(cornerY[i], cornerYStart[i], n, N);
    };
    switch (property) {
        case 0:
        case 1: {
            const bool isX = property == 0;
            const std::int32_t offset = isX ? MapLinkOffsetX(*this) : MapLinkOffsetY(*this);
            const std::int32_t wrap = isX ? mapWrapX : mapWrapY;
            if (!freeTransform) {
                const double v = isX ? DoublePair(x, xStart, n, N) : DoublePair(y, yStart, n, N);
                // A map-linked picture is answered in screen terms: with x 500, a displayX of 800
                // and a wrap of 0, the result is 500 - 200 = 300.
                return Trunc(v - offset + static_cast<double>(wrap));
            }
            std::int32_t s = 0;
            // On free corners the position is the average of the four, summed with a cut to whole
            // numbers at each addition: 10, 110, 10 and 110 give 240 / 4 = 60.
            for (std::size_t i = 0; i < 4; ++i) s = Trunc((isX ? cornerXAt(i) : cornerYAt(i)) + s);
            return Sat(std::int64_t{s} / 4 + wrap - offset);
        }
        case 2:
            // A figure keeps its size in the divisions, and its target zoom is applied: 200 at
            // zoom 50 gives 100. Other pictures answer their width without zoom.
            return isFigure ? Trunc(divisionsX * zoomX / 100.0) : width;
        case 3:
            return isFigure ? Trunc(divisionsY * zoomY / 100.0) : height;
        case 4:
            // Patterns are not interpolated, so a new target shows here at once. The looping and
            // swinging animations change animPattern alone and do not show here.
            return pattern;
        case 5:
            // A fading picture answers with the opacity it is drawn with: the erase runs the one
            // move counter, and the pair read on it would rise from its start as the picture fades.
            if (erasing && !removed) return Trunc(static_cast<double>(opacity) * n / N);
            return IntPair(opacity, opacityStart, n, N);
        case 6:
            return IntPair(angle, angleStart, n, N);
        case 7: {
            const double zx = DoublePair(zoomX, zoomXStart, n, N);
            // One number stands for both axes: the horizontal zoom, unless it is exactly 100, in
            // which case the vertical one. A zoom of 100 by 150 answers 150.
            return Trunc(zx != 100.0 ? zx : DoublePair(zoomY, zoomYStart, n, N));
        }
        case 8:
            return PictureUnderMouse(*this) ? 1 : 0;
        case 9:
            // A fading picture still counts as present while frames are left; a removed one does
            // not, even if its record is still in the list.
            if (removed) return 0;
            if (!erasing) return 1;
            return framesLeft > 0 ? 1 : 0;
        case 10:
            if (!isString) return -1;
            return text.WillFinishThisStep() ? 1 : 0;
        case 11:
            return Trunc(DoublePair(zoomX, zoomXStart, n, N));
        case 12:
            return Trunc(DoublePair(zoomY, zoomYStart, n, N));
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20: {
            if (!freeTransform) return -1;
            // Odd properties are x and even ones y: 16 gives corner index 1 and a remainder of 1,
            // which is the y of corner 2.
            const std::size_t corner = static_cast<std::size_t>((property - 13) / 2);
            if ((property - 13) % 2 == 0) return Trunc(cornerXAt(corner) - MapLinkOffsetX(*this));
            return Trunc(cornerYAt(corner) - MapLinkOffsetY(*this));
        }
        case 21: {
            const std::int32_t position = GetPictureLibrary().getGraphMoviePosition(graphHandle);
            const std::int32_t length = GetProperty(22);
            // A movie may stop a little short of its computed length. Stopped within 24 of it, the
            // length itself is answered, so a script waiting for the end sees it reached: with
            // length 3000, a stop at 2980 answers 3000 and one at 2970 answers 2970.
            if (moviePlaying == 0 && length > 0 &&
                static_cast<std::int64_t>(length) - position <= 24) {
                return length;
            }
            return position;
        }
        case 22: {
            PictureLibraryCalls& lib = GetPictureLibrary();
            std::int64_t frameTime = lib.getGraphMovieFrameTime(graphHandle);
            // A frame time below 1 is raised to 1, which keeps a zero or negative answer out of
            // the product.
            if (frameTime < 1) frameTime = 1;
            const std::int64_t count = lib.getGraphMovieFrameCount(graphHandle);
            // The product is formed in 64 bits before the division: 300 frames of 33333 make
            // 9999900, and the answer is 9999.
            return static_cast<std::int32_t>(count * frameTime / 1000);
        }
        default:
            return -1;
    }
}
