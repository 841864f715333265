// Drawing one picture: its stored pairs and effects turned into this frame's geometry, colour and
// opacity, the rectangle it leaves for the mouse test and the corner moves, and the library calls
// of every kind of picture (images whole, cut, turned or on four corners; strings; figures; window
// frames).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsMovie.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/MapView.h"
#include "runtime/presentation/PictureLibrary.h"

// ---- The library calls
// ----------------------------------------------------------------------------

namespace {

PictureLibraryCalls DefaultPictureLibrary() {
    PictureLibraryCalls c{};
    c.selectBlendMode = [](int mode, int param) { return ZiDaz::SelectBlendMode(mode, param); };
    c.setBrightnessColor = [](int r, int g, int b) { return ZiDaz::SetBrightnessColor(r, g, b); };
    c.selectTextureFilter = [](int filter) { return ZiDaz::SelectTextureFilter(filter); };
    c.useMaskScreen = [](std::int32_t setting) { UseMaskScreen(setting); };
    c.putGraphStretched = [](int x1, int y1, int x2, int y2, int graph, int transparent) {
        return ZiDaz::PutGraphStretched(x1, y1, x2, y2, graph, transparent);
    };
    c.putGraphStretchedF = [](float x1, float y1, float x2, float y2, int graph, int transparent) {
        return ZiDaz::PutGraphStretchedF(x1, y1, x2, y2, graph, transparent);
    };
    c.putGraphRotatedF = [](float x, float y, double scale, double angle, int graph,
                            int transparent, int reverseX, int reverseY) {
        return ZiDaz::PutGraphRotatedF(x, y, scale, angle, graph, transparent, reverseX, reverseY);
    };
    c.putGraphRotatedScaledF = [](float x, float y, int centreX, int centreY, float scaleX,
                                  float scaleY, float angle, int graph, int transparent,
                                  int reverseX, int reverseY) {
        return ZiDaz::PutGraphRotated3FastF(x, y, static_cast<float>(centreX),
                                            static_cast<float>(centreY), scaleX, scaleY, angle,
                                            graph, transparent, reverseX, reverseY, 0);
    };
    c.putGraphOnQuadF = [](float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, int graph, int transparent) {
        return ZiDaz::PutGraphOnQuadF(x1, y1, x2, y2, x3, y3, x4, y4, graph, transparent);
    };
    c.putGraphTiled = [](int x1, int y1, int x2, int y2, int originX, int originY, double scale,
                         double angle, int graph, int transparent) {
        return ZiDaz::PutGraphTiled(x1, y1, x2, y2, originX, originY, scale, angle, graph,
                                    transparent);
    };
    c.deriveGraphFromRect = [](int x, int y, int width, int height, int graph) {
        return ZiDaz::DeriveGraphFromRect(x, y, width, height, graph);
    };
    c.destroyGraph = [](int graph) { return ZiDaz::DestroyGraph(graph); };
    c.getGraphSize = [](int graph, int* width, int* height) {
        return ZiDaz::GetGraphSize(graph, width, height);
    };
    c.composeScreenColor = [](int r, int g, int b) { return ZiDaz::ComposeScreenColor(r, g, b); };
    c.paintRectangle = [](int x1, int y1, int x2, int y2, std::uint32_t colour, int fill) {
        return ZiDaz::PaintRectangle(x1, y1, x2, y2, colour, fill);
    };
    c.paintFilledBoxes = [](const PictureBox* boxes, int count) {
        std::vector<ZiDaz::FilledBox> all(static_cast<std::size_t>(std::max(count, 0)));
        for (std::size_t i = 0; i < all.size(); ++i) {
            const PictureBox& b = boxes[i];
            all[i] = ZiDaz::FilledBox{b.x1, b.y1, b.x2, b.y2, b.colour};
        }
        return ZiDaz::PaintFilledBoxes(all.data(), count);
    };
    c.paintLine = [](int x1, int y1, int x2, int y2, std::uint32_t colour, int thickness) {
        return ZiDaz::PaintLine(x1, y1, x2, y2, colour, thickness);
    };
    c.paintEllipse = [](int x, int y, int rx, int ry, std::uint32_t colour, int fill,
                        int thickness) {
        return ZiDaz::PaintOval(x, y, rx, ry, colour, fill, thickness);
    };
    c.paintTriangle = [](int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t colour,
                         int fill) {
        return ZiDaz::PaintTriangle(x1, y1, x2, y2, x3, y3, colour, fill);
    };
    c.playGraphMovie = [](int graph, int playType, int resumeOnly) {
        return ZiDaz::PlayGraphMovie(graph, playType, resumeOnly);
    };
    c.pauseGraphMovie = [](int graph, int keep) { return ZiDaz::PauseGraphMovie(graph, keep); };
    c.seekGraphMovie = [](int graph, int ms) { return ZiDaz::SeekGraphMovie(graph, ms); };
    c.setGraphMovieVolume = [](int volume, int graph) {
        return ZiDaz::SetGraphMovieVolume(volume, graph);
    };
    c.setGraphMoviePlaybackRate = [](int graph, double rate) {
        return ZiDaz::SetGraphMoviePlaybackRate(graph, rate);
    };
    c.getGraphMoviePosition = [](int graph) { return ZiDaz::GetGraphMoviePosition(graph); };
    c.isGraphMoviePlaying = [](int graph) { return ZiDaz::IsGraphMoviePlaying(graph); };
    c.getGraphMovieFrameCount = [](int graph) { return ZiDaz::GetGraphMovieFrameCount(graph); };
    c.getGraphMovieFrameTime = [](int graph) { return ZiDaz::GetGraphMovieFrameTime(graph); };
    return c;
}

PictureLibraryCalls& PictureLibraryTable() {
    static PictureLibraryCalls table = DefaultPictureLibrary();
    return table;
}

}  // namespace

PictureLibraryCalls& GetPictureLibrary() {
    return PictureLibraryTable();
}

void ResetPictureLibrary() {
    PictureLibraryTable() = DefaultPictureLibrary();
}

int PictureBlendMode(std::int32_t blendKind) {
    switch (blendKind) {
        case 1:
            return kPictureBlendAdd;
        case 2:
            return kPictureBlendSubtract;
        case 3:
            return kPictureBlendMultiplyAlpha;
        case 4:
            return kPictureBlendInvertSource;
        default:
            return kPictureBlendAlpha;
    }
}

AnchorFractions PictureAnchorFractions(std::int32_t anchor) {
    switch (anchor) {
        case 1:
            return {0.5, 0.5};
        case 2:
            return {0.0, 1.0};
        case 3:
            return {1.0, 0.0};
        case 4:
            return {1.0, 1.0};
        case 5:
            return {0.5, 0.0};
        case 6:
            return {0.5, 1.0};
        default:
            return {0.0, 0.0};
    }
}

// ---- Drawing
// --------------------------------------------------------------------------------------

namespace {

std::int32_t Trunc(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}
// A drawn coordinate cut to its whole part. It is not held to the int range: a picture zoomed far
// enough has edges beyond it, and cutting them off there squeezed the picture. The bound only keeps
// what is worked out from it finite.
double Whole(double v) {
    constexpr double kFarthest = 1e18;
    if (!(v == v)) return 0;
    return std::trunc(std::clamp(v, -kFarthest, kFarthest));
}
// A sum held to the int range (values read from a damaged save may be anything).
std::int32_t Add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}
std::int32_t IntPair(std::int32_t target, std::int32_t start, std::int32_t n, std::int32_t N) {
    return static_cast<std::int32_t>(target + (static_cast<std::int64_t>(start) - target) * n /
                                                  std::max(1, N));
}
double DoublePair(double target, double start, std::int32_t n, std::int32_t N) {
    return target + (start - target) * n / std::max(1, N);
}
std::int32_t EffectValue(std::int32_t target, std::int32_t start, std::int32_t counter,
                         std::int32_t total) {
    return static_cast<std::int32_t>(target - (static_cast<std::int64_t>(target) - start) *
                                                  counter / std::max(1, total));
}
// The offset of a 0..200 channel value (100 neutral).
double ChannelOffset(std::int32_t channel) {
    return (channel - 100) * 2.55;
}
std::int32_t Channel(std::int32_t word, int shift) {
    return (word >> shift) & 0xFF;
}

// Positions between -10000 and 0 with a fraction round down, not toward zero.
constexpr double kBias = 10000.0;

enum class DrawnKind { Image, RotatedImage, String, Figure, Window, Corners };

// This frame's values of everything the layout and the draw read.
struct Frame {
    std::int32_t n = 0, N = 1, s = 1;
    // Positions (whole pixels, revolve included) and the corners.
    double x = 0, xs = 0, y = 0, ys = 0;
    std::array<double, 4> cx{}, cxs{}, cy{}, cys{};
    // Zooms with the zoom effect and pulse, angle and opacity with their effects.
    double zx = 100, zxs = 100, zy = 100, zys = 100;
    std::int32_t angle = 0, angleStart = 0, opacity = 0, opacityStart = 0;
    // Colour effect offsets per channel.
    std::int32_t effect[3] = {0, 0, 0};
    // Shift and shake.
    std::int32_t shiftX = 0, shiftY = 0, shakeX = 0, shakeY = 0;
    // Effect zoom.
    double zoomCentreX = 0, zoomCentreY = 0, zoomScale = 100;

    double Zx() const { return DoublePair(zx, zxs, n, N); }
    double Zy() const { return DoublePair(zy, zys, n, N); }
    std::int32_t Angle() const { return IntPair(angle, angleStart, n, N); }
    double Radians() const { return Angle() * kPicturePi / 1800; }
};

// The shake's offset on one axis.
std::int32_t ShakeOffset(std::int32_t amplitude, std::int32_t counter, std::int32_t period,
                         std::int32_t sign) {
    const std::int64_t a = amplitude;
    const std::int64_t v = counter < period
                               ? a * counter / period
                               : a - a * (static_cast<std::int64_t>(counter) - period) / period;
    return static_cast<std::int32_t>(v * sign);
}

void AddColour(std::int32_t* effect, std::int32_t word, double factor) {
    for (int c = 0; c < 3; ++c) {
        effect[c] = Trunc(effect[c] + ChannelOffset(Channel(word, 16 - 8 * c)) * factor);
    }
}

Frame ComputeFrame(const Game_Picture& p) {
    Frame f;
    f.n = std::max(0, p.framesLeft);
    f.N = std::max(1, p.framesTotal);
    f.s = std::max(1, WindowScale);
    f.x = Trunc(p.x);
    f.xs = Trunc(p.xStart);
    f.y = Trunc(p.y);
    f.ys = Trunc(p.yStart);
    for (std::size_t i = 0; i < 4; ++i) {
        f.cx[i] = Trunc(p.cornerX[i]);
        f.cxs[i] = Trunc(p.cornerXStart[i]);
        f.cy[i] = Trunc(p.cornerY[i]);
        f.cys[i] = Trunc(p.cornerYStart[i]);
    }
    f.zx = p.zoomX;
    f.zxs = p.zoomXStart;
    f.zy = p.zoomY;
    f.zys = p.zoomYStart;
    f.angle = p.angle;
    f.angleStart = p.angleStart;
    f.opacity = p.opacity;
    f.opacityStart = p.opacityStart;

    // Colour effects.
    if (p.flashLeft >= 1) {
        AddColour(f.effect, p.flashColour, 2.0 * p.flashLeft / std::max(1, p.flashTotal));
    }
    if (p.blinkCounter >= 1) {
        const std::int32_t h = std::max(1, p.blinkPeriod / 2);
        AddColour(f.effect, p.blinkColour,
                  static_cast<double>(h - std::abs(p.blinkCounter - h)) / h);
    }
    {
        std::int32_t tint = 0;
        for (int c = 0; c < 3; ++c) {
            const std::int32_t target = Channel(p.tintColour, 16 - 8 * c);
            const std::int32_t start = Channel(p.tintColourStart, 16 - 8 * c);
            const std::int32_t v =
                p.tintLeft >= 1 ? EffectValue(target, start, p.tintLeft, p.tintTotal) : target;
            tint |= std::clamp(v, 0, 255) << (16 - 8 * c);
        }
        AddColour(f.effect, tint, 2.0);
    }
    if (p.pulsePeriod >= 1) {
        const double P = p.pulsePeriod;
        if (p.pulseMode == 0) {
            AddColour(f.effect, p.pulseColour, 2.0 * std::abs(p.pulseCounter - P) / P);
        } else if (p.pulseMode == 1) {
            AddColour(f.effect, p.pulseColour, 2.0 * (P - p.pulseCounter) / P);
        }
    }

    // Geometry effects.
    f.shiftX = EffectValue(p.shiftX, p.shiftXStart, p.shiftCounter, p.shiftTotal);
    f.shiftY = EffectValue(p.shiftY, p.shiftYStart, p.shiftCounter, p.shiftTotal);
    if (p.shakeCount > 0 && p.shakePeriod > 0) {
        const std::int32_t sign = (p.shakeCount % 2 != 0) ? 1 : -1;
        f.shakeX = ShakeOffset(p.shakeAmplitudeX, p.shakeCounter, p.shakePeriod, sign);
        f.shakeY = ShakeOffset(p.shakeAmplitudeY, p.shakeCounter, p.shakePeriod, sign);
    }
    if (p.effectZoomScale != 100 || p.effectZoomScaleStart != p.effectZoomScale) {
        if (p.effectZoomCounter >= 1) {
            f.zoomCentreX = EffectValue(p.effectZoomCentreX, p.effectZoomCentreXStart,
                                        p.effectZoomCounter, p.effectZoomTotal);
            f.zoomCentreY = EffectValue(p.effectZoomCentreY, p.effectZoomCentreYStart,
                                        p.effectZoomCounter, p.effectZoomTotal);
            f.zoomScale = EffectValue(p.effectZoomScale, p.effectZoomScaleStart,
                                      p.effectZoomCounter, p.effectZoomTotal);
        } else {
            f.zoomCentreX = p.effectZoomCentreX;
            f.zoomCentreY = p.effectZoomCentreY;
            f.zoomScale = p.effectZoomScale;
        }
    }
    if (p.zoomEffectOn) {
        const double px =
            EffectValue(p.zoomEffectX, p.zoomEffectXStart, p.zoomEffectCounter, p.zoomEffectTotal);
        const double py =
            EffectValue(p.zoomEffectY, p.zoomEffectYStart, p.zoomEffectCounter, p.zoomEffectTotal);
        f.zx *= px / 100.0;
        f.zxs *= px / 100.0;
        f.zy *= py / 100.0;
        f.zys *= py / 100.0;
    }
    if (p.zoomPulseHalfPeriod != 0 && p.zoomPulseCounter >= 0) {
        const std::int64_t H = p.zoomPulseHalfPeriod;
        const std::int64_t counter = p.zoomPulseCounter;
        const std::int64_t phase = H - (counter > H ? counter - H : H - counter);
        // The whole-percent steps of an integer quotient, formed in doubles so that no amplitude
        // overflows.
        const double addX = std::trunc(static_cast<double>(p.zoomPulseAmplitudeX) * phase / H);
        const double addY = std::trunc(static_cast<double>(p.zoomPulseAmplitudeY) * phase / H);
        f.zx += addX;
        f.zxs += addX;
        f.zy += addY;
        f.zys += addY;
    }
    if (p.angleOpacityEffectOn) {
        const std::int32_t a = EffectValue(p.angleEffect, p.angleEffectStart, p.angleEffectCounter,
                                           p.angleEffectTotal);
        const std::int32_t o = EffectValue(p.opacityEffect, p.opacityEffectStart,
                                           p.opacityEffectCounter, p.opacityEffectTotal);
        f.angle = Add(f.angle, a);
        f.angleStart = Add(f.angleStart, a);
        f.opacity = Add(f.opacity, o);
        f.opacityStart = Add(f.opacityStart, o);
    }

    // Revolve: the picture circles its position, turned and zoomed with it.
    if (p.revolveEffectOn) {
        const double a = f.Radians();
        const double zx = f.Zx(), zy = f.Zy();
        const double ox =
            EffectValue(p.revolveX, p.revolveXStart, p.revolveCounter, p.revolveTotal);
        const double oy =
            EffectValue(p.revolveY, p.revolveYStart, p.revolveCounter, p.revolveTotal);
        const std::int32_t dx = Trunc((std::cos(a) * ox * zx - std::sin(a) * oy * zy) / 100);
        const std::int32_t dy = Trunc((std::sin(a) * ox * zx + std::cos(a) * oy * zy) / 100);
        f.x += dx;
        f.xs += dx;
        f.y += dy;
        f.ys += dy;
        for (std::size_t i = 0; i < 4; ++i) {
            f.cx[i] += dx;
            f.cxs[i] += dx;
            f.cy[i] += dy;
            f.cys[i] += dy;
        }
    }
    return f;
}

// Points of the drawn geometry: a box (left, right / top, bottom), four corners, or a text origin.
struct Shape {
    std::vector<double> xs, ys;
    // Corners: the wrap tests the average of the corners, otherwise the first value.
    bool corners = false;
    double TestX() const {
        if (!corners) return xs[0];
        double sum = 0;
        for (double v : xs) sum += v;
        return Trunc(sum / 4);
    }
    double TestY() const {
        if (!corners) return ys[0];
        double sum = 0;
        for (double v : ys) sum += v;
        return Trunc(sum / 4);
    }
    void MoveX(double d) {
        for (double& v : xs) v += d;
    }
    void MoveY(double d) {
        for (double& v : ys) v += d;
    }
};

// The most laps a picture's shape is wrapped by at once: far beyond any position a picture is
// drawn at, and small enough that laps times a map's size in device pixels fits 64 bits.
constexpr double kMostLaps = 1073741824.0;  // 2^30

std::int32_t SaturatedWrap(std::int32_t total, std::int64_t change) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{total} + change, INT32_MIN, INT32_MAX));
}

// The map link: the shape follows the map display, and on a looping map it is wrapped back to
// the screen. unit is 1 for game pixels and the screen scale for device pixels. The screen the
// shape is tested against is the game's, in the shape's unit: a game shown at twice its size
// wraps its pictures where it would at its own size (and where its characters wrap).
void ApplyMapLink(Game_Picture& p, Shape& shape, std::int32_t unit) {
    p.mapWrapX = 0;
    p.mapWrapY = 0;
    const MapView map = CurrentMapView();
    const std::int32_t s = std::max(1, WindowScale);
    shape.MoveX(-static_cast<double>(static_cast<std::int64_t>(map.displayX) * unit / 4));
    shape.MoveY(-static_cast<double>(static_cast<std::int64_t>(map.displayY) * unit / 4));
    // Wraps one axis by the map's size M (game pixels) against a screen of `screen` window
    // pixels.
    // A map smaller than the screen repeats across it; the picture goes on the repeat its map's
    // characters are drawn on (`offset` is the camera offset of the axis): a picture at a tile's
    // corner goes with a character on that tile.
    const auto wrap = [&](std::int32_t M, std::int32_t screen, std::int32_t offset, auto test,
                          auto move, std::int32_t& total) {
        const std::int64_t Mu = std::int64_t{M} * unit;
        const std::int64_t S = std::int64_t{screen} / s * unit;
        if (Mu > 0 && Mu < S) {
            const double low = static_cast<double>(
                std::int64_t{LoopRepeatStart(screen / s, offset, M, TileSize)} * unit);
            // A picture billions of pixels off (a script's or a save's extreme position) takes
            // laps that no int holds: they are kept where their products fit, and the wrap
            // stays at the int range's end, as the position read back does.
            const double exact = std::floor((test() - low) / static_cast<double>(Mu));
            const auto laps = static_cast<std::int64_t>(
                exact == exact ? std::clamp(exact, -kMostLaps, kMostLaps) : 0.0);
            move(-static_cast<double>(laps * Mu));
            total = SaturatedWrap(total, -laps * M);
            return;
        }
        const std::int64_t L = (S - Mu) / 2 < 0 ? 0 : -((S - Mu) / 2);
        if (test() < static_cast<double>(L)) {
            move(static_cast<double>(Mu));
            total = SaturatedWrap(total, M);
        }
        if (test() > static_cast<double>(S)) {
            move(-static_cast<double>(Mu));
            total = SaturatedWrap(total, -std::int64_t{M});
        }
    };
    for (int round = 0; round < 2; ++round) {
        if (map.loopX) {
            wrap(
                map.width * TileSize, ScreenWidth, TheSystemState.playerCentreX,
                [&] { return shape.TestX(); }, [&](double d) { shape.MoveX(d); }, p.mapWrapX);
        }
        if (map.loopY) {
            wrap(
                map.height * TileSize, ScreenHeight, TheSystemState.playerCentreY,
                [&] { return shape.TestY(); }, [&](double d) { shape.MoveY(d); }, p.mapWrapY);
        }
    }
}

// The effect zoom about its centre, then the shift and the shake. unit as in ApplyMapLink.
void ApplyEffectZoomAndShift(const Frame& f, Shape& shape, std::int32_t unit) {
    const double k = (f.zoomScale - 100) / 100.0;
    for (double& v : shape.xs) {
        v = Whole(v + (v - f.zoomCentreX * unit) * k + (f.shiftX + f.shakeX) * unit);
    }
    for (double& v : shape.ys) {
        v = Whole(v + (v - f.zoomCentreY * unit) * k + (f.shiftY + f.shakeY) * unit);
    }
}

DrawnKind KindDrawn(const Game_Picture& p, const Frame& f) {
    if (p.isString) return DrawnKind::String;
    if (p.freeTransform) return DrawnKind::Corners;
    if (p.isFigure) return p.figureKind == -1 ? DrawnKind::Window : DrawnKind::Figure;
    if (f.angle == f.angleStart && f.angle % 3600 == 0) return DrawnKind::Image;
    return DrawnKind::RotatedImage;
}

}  // namespace

PictureSeenBox SeenPictureBox(const Game_Picture& p) {
    const Frame f = ComputeFrame(p);
    PictureSeenBox box{p.drawnLeft, p.drawnRight, p.drawnTop, p.drawnBottom};
    const DrawnKind kind = KindDrawn(p, f);
    if (kind != DrawnKind::RotatedImage && kind != DrawnKind::String) return box;
    // A turned image and a string keep their box unturned, without the map's scroll and without
    // the effect zoom: give it the scroll (and the wrap round a looping map) and the zoom they
    // are drawn with. The box already holds the shift and the shake, which the draw adds after
    // the zoom.
    if (p.mapLinked) {
        const MapView map = CurrentMapView();
        const double dx = p.mapWrapX - map.displayX / 4, dy = p.mapWrapY - map.displayY / 4;
        box.left += dx;
        box.right += dx;
        box.top += dy;
        box.bottom += dy;
    }
    const double k = (f.zoomScale - 100) / 100.0;
    const double cx = f.zoomCentreX + f.shiftX + f.shakeX;
    const double cy = f.zoomCentreY + f.shiftY + f.shakeY;
    box.left += (box.left - cx) * k;
    box.right += (box.right - cx) * k;
    box.top += (box.top - cy) * k;
    box.bottom += (box.bottom - cy) * k;
    return box;
}

void TakePictureEffectsOffCorners(const Game_Picture& p, std::array<double, 4>& xs,
                                  std::array<double, 4>& ys) {
    const Frame f = ComputeFrame(p);
    // The draw puts a corner v at v + (v - centre) x k + shift, from whole pixels: the nearest
    // whole pixel comes closest. A zoom to nothing has no way back.
    const double k = (f.zoomScale - 100) / 100.0;
    const double back = k == -1.0 ? 0.0 : 1.0 / (1.0 + k);
    for (double& v : xs) {
        v -= f.shiftX + f.shakeX;
        if (k != 0.0 && back != 0.0) v = std::round((v + f.zoomCentreX * k) * back);
    }
    for (double& v : ys) {
        v -= f.shiftY + f.shakeY;
        if (k != 0.0 && back != 0.0) v = std::round((v + f.zoomCentreY * k) * back);
    }
}

namespace {

// The anchored box of a picture of wT x hT (target) and wS x hS (start), as a plain image lays
// it out: the left and top edges interpolated and biased, the right and bottom from the current
// zoom in single precision.
Shape LayOutBox(const Game_Picture& p, const Frame& f, double wT, double wS, double hT, double hS) {
    const AnchorFractions a = PictureAnchorFractions(p.anchor);
    const AnchorFractions as = PictureAnchorFractions(p.anchorStart);
    const double lT = (f.x + kBias) - a.fx * wT * f.zx / 100;
    const double lS = (f.xs + kBias) - as.fx * wS * f.zxs / 100;
    const double tT = (f.y + kBias) - a.fy * hT * f.zy / 100;
    const double tS = (f.ys + kBias) - as.fy * hS * f.zys / 100;
    const double left = Whole(lT + (lS - lT) * f.n / f.N) - kBias;
    const double top = Whole(tT + (tS - tT) * f.n / f.N) - kBias;
    const float zx = static_cast<float>(f.Zx());
    const float zy = static_cast<float>(f.Zy());
    const double right = left + static_cast<double>(static_cast<float>(wT) * zx / 100.0f);
    const double bottom = top + static_cast<double>(static_cast<float>(hT) * zy / 100.0f);
    Shape shape;
    shape.xs = {left, right};
    shape.ys = {top, bottom};
    return shape;
}

// The unrotated anchored box in doubles, moved by the shift and the shake only: what a turned
// image or a string leaves as its drawn rectangle.
void StoreUnrotatedBox(Game_Picture& p, const Frame& f, double w, double h) {
    const AnchorFractions a = PictureAnchorFractions(p.anchor);
    const AnchorFractions as = PictureAnchorFractions(p.anchorStart);
    const double lT = f.x - a.fx * w * f.zx / 100;
    const double lS = f.xs - as.fx * w * f.zxs / 100;
    const double tT = f.y - a.fy * h * f.zy / 100;
    const double tS = f.ys - as.fy * h * f.zys / 100;
    const double left = DoublePair(lT, lS, f.n, f.N) + f.shiftX + f.shakeX;
    const double top = DoublePair(tT, tS, f.n, f.N) + f.shiftY + f.shakeY;
    p.drawnLeft = left;
    p.drawnRight = left + w * f.Zx() / 100;
    p.drawnTop = top;
    p.drawnBottom = top + h * f.Zy() / 100;
}

// The six-digit gradient code: start colour from the first three digits, end colour from the last
// three, each digit times 29.
void GradientColours(std::int32_t code, std::int32_t start[3], std::int32_t end[3]) {
    std::int32_t digits[6];
    std::int64_t v = std::llabs(static_cast<std::int64_t>(code));
    for (int i = 5; i >= 0; --i) {
        digits[i] = static_cast<std::int32_t>(v % 10);
        v /= 10;
    }
    for (int c = 0; c < 3; ++c) {
        start[c] = std::clamp(digits[c] * 29, 0, 255);
        end[c] = std::clamp(digits[3 + c] * 29, 0, 255);
    }
}

struct DrawPlan {
    DrawnKind kind = DrawnKind::Image;
    Shape shape;
    std::int32_t graph = 0;
    // Turned images: the centre in game pixels.
    double centreX = 0, centreY = 0;
};

void DrawFigure(const Game_Picture& p, const DrawPlan& plan, std::int32_t s) {
    PictureLibraryCalls& lib = GetPictureLibrary();
    const std::int64_t x1 = Trunc(plan.shape.xs[0] * s), x2 = Trunc(plan.shape.xs[1] * s);
    const std::int64_t y1 = Trunc(plan.shape.ys[0] * s), y2 = Trunc(plan.shape.ys[1] * s);
    const auto I = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    const std::uint32_t white = lib.composeScreenColor(255, 255, 255);
    switch (p.figureKind) {
        case 0:
            lib.paintRectangle(I(x1), I(y1), I(x2), I(y2), white, p.figureFill);
            break;
        case 1:
            lib.paintLine(I(x1), I(y1), I(x2), I(y2), white, p.figureFill);
            break;
        case 2:
            lib.paintEllipse(I((x1 + x2) / 2), I((y1 + y2) / 2), I(std::llabs(x2 - x1) / 2),
                             I(std::llabs(y2 - y1) / 2), white, p.figureFill, 1);
            break;
        case 3:
            switch (p.figureParam) {
                case 1:
                    lib.paintTriangle(I(x1), I(y1), I(x2), I(y1), I((x1 + x2) / 2), I(y2), white,
                                      p.figureFill);
                    break;
                case 2:
                    lib.paintTriangle(I(x2), I(y1), I(x2), I(y2), I(x1), I((y1 + y2) / 2), white,
                                      p.figureFill);
                    break;
                case 3:
                    lib.paintTriangle(I(x1), I(y1), I(x1), I(y2), I(x2), I((y1 + y2) / 2), white,
                                      p.figureFill);
                    break;
                case 4:
                    lib.paintTriangle(I(x1), I(y2), I(x2), I(y2), I((x1 + x2) / 2), I(y1), white,
                                      p.figureFill);
                    break;
                default:
                    break;
            }
            break;
        case 4:
        case 5: {
            std::int32_t from[3], to[3];
            GradientColours(p.figureParam, from, to);
            const bool across = p.figureKind == 4;
            const std::int64_t a1 = across ? x1 : y1, a2 = across ? x2 : y2;
            const std::int64_t m = std::llabs(a2 - a1) / s;
            // A flipped figure steps toward its far edge all the same.
            const std::int64_t dir = a2 >= a1 ? 1 : -1;
            const auto colourAt = [&](std::int64_t i) {
                std::int32_t c[3];
                for (int k = 0; k < 3; ++k) {
                    c[k] = static_cast<std::int32_t>(from[k] - (from[k] - to[k]) * i / m);
                }
                return lib.composeScreenColor(c[0], c[1], c[2]);
            };
            // Only the stripes on the screen are drawn: a huge figure must not take a stripe
            // call per pixel of its width.
            const std::int64_t screen = across ? ScreenWidth : ScreenHeight;
            std::int64_t lo = 0, hi = m;
            if (dir > 0) {
                lo = std::max<std::int64_t>(0, -a1 / s - 1);
                hi = std::min<std::int64_t>(m, (screen - a1) / s + 1);
            } else {
                lo = std::max<std::int64_t>(0, (a1 - screen) / s - 1);
                hi = std::min<std::int64_t>(m, a1 / s + 1);
            }
            // The stripes and the end piece go to the library in one call, which draws them a
            // row at a time.
            std::vector<PictureBox> boxes;
            boxes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(hi - lo, 0) + 1));
            const auto box = [&](std::int64_t b1, std::int64_t b2, std::uint32_t colour) {
                boxes.push_back(across ? PictureBox{I(b1), I(y1), I(b2), I(y2), colour}
                                       : PictureBox{I(x1), I(b1), I(x2), I(b2), colour});
            };
            for (std::int64_t i = lo; i < hi; ++i) {
                const std::int64_t b1 = a1 + dir * i * s;
                box(b1, b1 + dir * s, colourAt(i));
            }
            const std::int64_t last = a1 + dir * m * s;
            box(last, across ? x2 : y2, lib.composeScreenColor(to[0], to[1], to[2]));
            lib.paintFilledBoxes(boxes.data(), static_cast<int>(boxes.size()));
            break;
        }
        default:
            break;
    }
}

void DrawWindowFrame(const Game_Picture& p, const DrawPlan& plan, std::int32_t s) {
    if (p.cellHandles.size() < 9) return;
    PictureLibraryCalls& lib = GetPictureLibrary();
    const double x1 = plan.shape.xs[0], x2 = plan.shape.xs[1];
    const double y1 = plan.shape.ys[0], y2 = plan.shape.ys[1];
    const double W = p.width, H = p.height;
    const auto cell = [&](std::size_t i) { return p.cellHandles[i]; };
    const auto stretched = [&](std::size_t i, double l, double t, double r, double b) {
        lib.putGraphStretchedF(static_cast<float>(l * s), static_cast<float>(t * s),
                               static_cast<float>(r * s), static_cast<float>(b * s), cell(i), 1);
    };
    stretched(0, x1, y1, x1 + W, y1 + H);
    stretched(2, x2 - W, y1, x2, y1 + H);
    stretched(6, x1, y2 - H, x1 + W, y2);
    stretched(8, x2 - W, y2 - H, x2, y2);
    struct Piece {
        std::size_t cell;
        double l, t, r, b;
        bool spansWidth, spansHeight;
    };
    const Piece pieces[5] = {{3, x1, y1 + H, x1 + W, y2 - H, false, true},
                             {5, x2 - W, y1 + H, x2, y2 - H, false, true},
                             {1, x1 + W, y1, x2 - W, y1 + H, true, false},
                             {4, x1 + W, y1 + H, x2 - W, y2 - H, true, true},
                             {7, x1 + W, y2 - H, x2 - W, y2, true, false}};
    for (const Piece& piece : pieces) {
        if (!p.tileFrame) {
            stretched(piece.cell, piece.l, piece.t, piece.r, piece.b);
            continue;
        }
        const std::int32_t w2 = std::max(1, Trunc(2 * W)), h2 = std::max(1, Trunc(2 * H));
        const std::int32_t tx = piece.spansWidth ? (Trunc(x2 - W - x1) % w2) / 2 : 0;
        const std::int32_t ty = piece.spansHeight ? (Trunc(y2 - H - y1) % h2) / 2 : 0;
        lib.putGraphTiled(Trunc(piece.l * s), Trunc(piece.t * s), Trunc(piece.r * s),
                          Trunc(piece.b * s), tx * s, ty * s, s, 0.0, cell(piece.cell), 1);
    }
}

// Device coordinates up to this size reach the library as they are: every device path holds them
// exactly (a float's whole numbers end at 2^24).
constexpr double kExactDrawCoordinate = 16777216.0;
// Source pixels wider than this many device pixels are drawn one at a time.
constexpr double kWidestDrawnRun = 1048576.0;

// Part of an image along one axis: `count` source pixels from `first`, drawn from device
// coordinate `from` to `to` (reversed for a flipped image).
struct ImageRun {
    std::int32_t first = 0, count = 0;
    double from = 0, to = 0;
};

// The runs of an image of `size` source pixels stretched from `a` to `b` that cover the screen's
// `screen` device pixels. An image whose edges lie beyond what the library holds (a zoom of
// hundreds of millions of percent puts them past the int range, where they were cut off and the
// image squeezed) is cut down to the source pixels the screen shows, with one more on each side
// so that a smoothed edge still blends with its neighbour; source pixels so wide that even that
// would not fit are drawn one by one, each held just beyond the screen.
std::vector<ImageRun> VisibleImageRuns(double a, double b, std::int32_t size, double screen) {
    if (std::abs(a) <= kExactDrawCoordinate && std::abs(b) <= kExactDrawCoordinate) {
        return {{0, size, a, b}};
    }
    const double k = (b - a) / size;  // device pixels per source pixel, signed
    if (k == 0.0 || size <= 0) return {};
    const double u1 = (0.0 - a) / k, u2 = (screen - a) / k;
    double lo = std::floor(std::min(u1, u2)), hi = std::ceil(std::max(u1, u2));
    if (std::abs(k) <= kWidestDrawnRun) {
        lo = std::max(lo - 1, 0.0);
        hi = std::min(hi + 1, static_cast<double>(size));
        if (lo >= hi) return {};
        return {{static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi - lo), a + lo * k,
                 a + hi * k}};
    }
    lo = std::max(lo, 0.0);
    hi = std::min(hi, static_cast<double>(size));
    std::vector<ImageRun> runs;
    const auto held = [&](double v) {
        return std::clamp(v, -kWidestDrawnRun, screen + kWidestDrawnRun);
    };
    for (double i = lo; i < hi; ++i) {
        runs.push_back({static_cast<std::int32_t>(i), 1, held(a + i * k), held(a + (i + 1) * k)});
    }
    return runs;
}

// An image stretched over the box (game pixels), drawn at screen scale s.
void PutImageStretched(const Shape& shape, std::int32_t s, std::int32_t graph) {
    PictureLibraryCalls& lib = GetPictureLibrary();
    const double x1 = shape.xs[0] * s, x2 = shape.xs[1] * s;
    const double y1 = shape.ys[0] * s, y2 = shape.ys[1] * s;
    if (std::max({std::abs(x1), std::abs(x2), std::abs(y1), std::abs(y2)}) <=
        kExactDrawCoordinate) {
        lib.putGraphStretched(Trunc(x1), Trunc(y1), Trunc(x2), Trunc(y2), graph, 1);
        return;
    }
    int w = 0, h = 0;
    lib.getGraphSize(graph, &w, &h);
    const std::vector<ImageRun> across = VisibleImageRuns(x1, x2, w, ScreenWidth);
    const std::vector<ImageRun> down = VisibleImageRuns(y1, y2, h, ScreenHeight);
    for (const ImageRun& ry : down) {
        for (const ImageRun& rx : across) {
            const bool whole = rx.count == w && ry.count == h;
            const std::int32_t part =
                whole ? graph
                      : lib.deriveGraphFromRect(rx.first, ry.first, rx.count, ry.count, graph);
            lib.putGraphStretched(Trunc(rx.from), Trunc(ry.from), Trunc(rx.to), Trunc(ry.to), part,
                                  1);
            if (!whole) lib.destroyGraph(part);
        }
    }
}

void DrawByKind(Game_Picture& p, const Frame& f, const DrawPlan& plan) {
    PictureLibraryCalls& lib = GetPictureLibrary();
    const std::int32_t s = f.s;
    const double effectScale = f.zoomScale / 100.0;
    switch (plan.kind) {
        case DrawnKind::String:
            // The text engine lays a text out in window pixels with fonts of the screen scale
            // already: the picture adds only its own zoom, or a doubled screen would show its
            // strings twice too big.
            p.text.Draw(true, f.Zx() * 0.01 * effectScale, f.Zy() * 0.01 * effectScale,
                        f.Radians());
            return;
        case DrawnKind::Figure:
            DrawFigure(p, plan, s);
            return;
        case DrawnKind::Window:
            DrawWindowFrame(p, plan, s);
            return;
        default:
            break;
    }
    std::int32_t graph = plan.graph;
    std::int32_t derived = -1;
    if (p.cutOut) {
        int w = 0, h = 0;
        lib.getGraphSize(graph, &w, &h);
        derived = lib.deriveGraphFromRect(p.cutX, p.cutY, p.cutWidth, p.cutHeight, graph);
        graph = derived;
    }
    switch (plan.kind) {
        case DrawnKind::Image:
            PutImageStretched(plan.shape, s, graph);
            break;
        case DrawnKind::RotatedImage:
            if (TheBasicData.GameDataVersion() < 230) {
                // One zoom for both axes: the x zoom, or the y zoom where the x zoom is neutral.
                const double zT = f.zx == 100.0 ? f.zy : f.zx;
                const double zS = f.zxs == 100.0 ? f.zys : f.zxs;
                const double zoom = DoublePair(zT, zS, f.n, f.N) * 0.01 * s * effectScale;
                lib.putGraphRotatedF(static_cast<float>(plan.centreX * s),
                                     static_cast<float>(plan.centreY * s), zoom, f.Radians(), graph,
                                     1, 0, 0);
            } else {
                lib.putGraphRotatedScaledF(
                    static_cast<float>(plan.centreX * s), static_cast<float>(plan.centreY * s),
                    p.width / 2, p.height / 2, static_cast<float>(f.Zx() * 0.01 * s * effectScale),
                    static_cast<float>(f.Zy() * 0.01 * s * effectScale),
                    static_cast<float>(f.Radians()), graph, 1, 0, 0);
            }
            break;
        case DrawnKind::Corners: {
            // Corners 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right; the library takes
            // them around the outline.
            const auto& X = plan.shape.xs;
            const auto& Y = plan.shape.ys;
            const auto F = [&](double v) { return static_cast<float>(v * s); };
            lib.putGraphOnQuadF(F(X[0]), F(Y[0]), F(X[1]), F(Y[1]), F(X[3]), F(Y[3]), F(X[2]),
                                F(Y[2]), graph, 1);
            break;
        }
        default:
            break;
    }
    if (derived != -1) lib.destroyGraph(derived);
}

}  // namespace

std::int32_t Game_Picture::CurrentOpacity() {
    if (removed || hidden) return 0;
    const Frame f = ComputeFrame(*this);
    if (IntPair(f.opacity, f.opacityStart, f.n, f.N) <= 0) return 0;
    const std::int32_t shown = erasing ? Trunc(static_cast<double>(f.opacity) * f.n / f.N)
                                       : Trunc(DoublePair(f.opacity, f.opacityStart, f.n, f.N));
    return std::max(0, shown);
}

void Game_Picture::Draw(bool draw) {
    if (removed || hidden) return;
    if (framesTotal < 1) framesTotal = 1;

    // An erase fades where the picture stands: only the opacity still moves.
    if (erasing && !removed) {
        xStart = x;
        yStart = y;
        zoomXStart = zoomX;
        zoomYStart = zoomY;
        angleStart = angle;
        cornerXStart = cornerX;
        cornerYStart = cornerY;
    }
    const Frame f = ComputeFrame(*this);
    const std::int32_t s = f.s;

    DrawPlan plan;
    plan.kind = KindDrawn(*this, f);

    // The cell shown: an image's animated pattern while its animation runs, never beyond its
    // cells.
    std::int32_t shown = pattern;
    const bool image = !isString && !isFigure;
    if (image) {
        if (animInterval > 0) shown = animPattern;
        if (!cellHandles.empty()) {
            shown = std::min<std::int64_t>(shown, static_cast<std::int64_t>(cellHandles.size()));
        }
    }

    switch (plan.kind) {
        case DrawnKind::Image:
        case DrawnKind::RotatedImage:
        case DrawnKind::Figure:
        case DrawnKind::Window: {
            const bool figure = plan.kind == DrawnKind::Figure || plan.kind == DrawnKind::Window;
            if (figure) {
                plan.shape = LayOutBox(*this, f, divisionsX, divisionsX, divisionsY, divisionsY);
            } else {
                plan.shape = LayOutBox(*this, f, width, widthStart, height, heightStart);
            }
            if (plan.kind == DrawnKind::Window) {
                // A frame is always drawn the right way round; shapes keep a flip.
                std::sort(plan.shape.xs.begin(), plan.shape.xs.end());
                std::sort(plan.shape.ys.begin(), plan.shape.ys.end());
            }
            if (mapLinked) ApplyMapLink(*this, plan.shape, 1);
            ApplyEffectZoomAndShift(f, plan.shape, 1);
            if (plan.kind == DrawnKind::RotatedImage) {
                plan.centreX = (plan.shape.xs[0] + plan.shape.xs[1]) / 2;
                plan.centreY = (plan.shape.ys[0] + plan.shape.ys[1]) / 2;
                // Game data before version 230 turns a top- or bottom-centred picture about a
                // point half its zoomed width to the right of its anchor point and, for a
                // bottom-centred one, a whole zoomed height above that point where its centre
                // is half a height above (a top-centred one, level with it). From the box's
                // centre both are half a zoomed width right and half a zoomed height up: the
                // offset that version 230 takes back off. Games made then were laid out for it.
                if (TheBasicData.GameDataVersion() < 230 &&
                    (anchor == static_cast<std::int16_t>(PictureAnchor::TopCentre) ||
                     anchor == static_cast<std::int16_t>(PictureAnchor::BottomCentre))) {
                    plan.centreX += (plan.shape.xs[1] - plan.shape.xs[0]) / 2;
                    plan.centreY -= (plan.shape.ys[1] - plan.shape.ys[0]) / 2;
                }
                StoreUnrotatedBox(*this, f, width, height);
            } else {
                drawnLeft = plan.shape.xs[0];
                drawnRight = plan.shape.xs[1];
                drawnTop = plan.shape.ys[0];
                drawnBottom = plan.shape.ys[1];
            }
            break;
        }
        case DrawnKind::String: {
            // The text origin: the anchor position less the anchored box's offset, turned about
            // the anchor point, per state, interpolated, in device pixels.
            const auto origin = [&](double px, double py, std::int32_t anchorValue, double zx,
                                    double zy, std::int32_t angleValue, double* ox, double* oy) {
                const AnchorFractions a = PictureAnchorFractions(anchorValue);
                const double dx = -a.fx * width * zx / 100, dy = -a.fy * height * zy / 100;
                const double r = angleValue * kPicturePi / 1800;
                *ox = px + dx * std::cos(r) - dy * std::sin(r);
                *oy = py + dx * std::sin(r) + dy * std::cos(r);
            };
            double oxT, oyT, oxS, oyS;
            origin(f.x, f.y, anchor, f.zx, f.zy, f.angle, &oxT, &oyT);
            origin(f.xs, f.ys, anchorStart, f.zxs, f.zys, f.angleStart, &oxS, &oyS);
            plan.shape.xs = {DoublePair(oxT, oxS, f.n, f.N) * s};
            plan.shape.ys = {DoublePair(oyT, oyS, f.n, f.N) * s};
            if (mapLinked) ApplyMapLink(*this, plan.shape, s);
            ApplyEffectZoomAndShift(f, plan.shape, s);
            text.originX = static_cast<float>(plan.shape.xs[0]);
            text.originY = static_cast<float>(plan.shape.ys[0]);
            StoreUnrotatedBox(*this, f, width, height);
            break;
        }
        case DrawnKind::Corners: {
            std::array<double, 4> cx, cy;
            double sumX = 0, sumY = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const double tX = f.cx[i] + kBias, sX = f.cxs[i] + kBias;
                const double tY = f.cy[i] + kBias, sY = f.cys[i] + kBias;
                cx[i] = Trunc(tX + (sX - tX) * f.n / f.N) - kBias;
                cy[i] = Trunc(tY + (sY - tY) * f.n / f.N) - kBias;
                sumX += cx[i];
                sumY += cy[i];
            }
            const double mx = Trunc(sumX / 4), my = Trunc(sumY / 4);
            const double r = f.Radians();
            const double c = std::cos(r), sn = std::sin(r);
            const double zx = f.Zx() / 100, zy = f.Zy() / 100;
            plan.shape.corners = true;
            plan.shape.xs.resize(4);
            plan.shape.ys.resize(4);
            for (std::size_t i = 0; i < 4; ++i) {
                const double dx = cx[i] - mx, dy = cy[i] - my;
                plan.shape.xs[i] = mx + (dx * c - dy * sn) * zx;
                plan.shape.ys[i] = my + (dx * sn + dy * c) * zy;
            }
            ApplyEffectZoomAndShift(f, plan.shape, 1);
            if (mapLinked) ApplyMapLink(*this, plan.shape, 1);
            for (std::size_t i = 0; i < 4; ++i) {
                drawnCorners[2 * i] = plan.shape.xs[i];
                drawnCorners[2 * i + 1] = plan.shape.ys[i];
            }
            drawnLeft = *std::min_element(plan.shape.xs.begin(), plan.shape.xs.end());
            drawnRight = *std::max_element(plan.shape.xs.begin(), plan.shape.xs.end());
            drawnTop = *std::min_element(plan.shape.ys.begin(), plan.shape.ys.end());
            drawnBottom = *std::max_element(plan.shape.ys.begin(), plan.shape.ys.end());
            break;
        }
    }

    // What is not drawn this frame.
    if (shown <= 0) return;
    if (IntPair(f.opacity, f.opacityStart, f.n, f.N) <= 0) return;
    if (plan.kind == DrawnKind::Image) {
        const double l = std::min(plan.shape.xs[0], plan.shape.xs[1]);
        const double r = std::max(plan.shape.xs[0], plan.shape.xs[1]);
        const double t = std::min(plan.shape.ys[0], plan.shape.ys[1]);
        const double b = std::max(plan.shape.ys[0], plan.shape.ys[1]);
        if (l > ScreenWidth / s || t > ScreenHeight / s || r < 0 || b < -10) return;
    }
    if (!draw) return;

    if (image) {
        plan.graph =
            !cellHandles.empty() ? cellHandles[static_cast<std::size_t>(shown - 1)] : graphHandle;
    }

    PictureLibraryCalls& lib = GetPictureLibrary();
    if (lib.useMaskScreen) lib.useMaskScreen(maskUse);
    if (pointFilter == 1) lib.selectTextureFilter(kPictureTextureFilterPoint);
    const std::int32_t blend = PictureBlendMode(blendKind);
    const std::int32_t shownOpacity = Trunc(DoublePair(f.opacity, f.opacityStart, f.n, f.N));
    const std::int32_t erasingOpacity = Trunc(static_cast<double>(f.opacity) * f.n / f.N);
    lib.selectBlendMode(blend, shownOpacity);
    drawnOpacity = shownOpacity;
    if (erasing) {
        lib.selectBlendMode(blend, erasingOpacity);
        drawnOpacity = erasingOpacity;
    }

    // First pass: darkening colours and the screen tone of the system pictures.
    const std::int32_t current[3] = {IntPair(colourR, colourRStart, f.n, f.N),
                                     IntPair(colourG, colourGStart, f.n, f.N),
                                     IntPair(colourB, colourBStart, f.n, f.N)};
    const std::int32_t targets[3] = {colourR, colourG, colourB};
    const std::int32_t starts[3] = {colourRStart, colourGStart, colourBStart};
    std::int32_t bright[3];
    bool lighten = false;
    for (int c = 0; c < 3; ++c) {
        const std::int32_t t =
            (id < 0 && TheBasicData.GameDataVersion() >= 306)
                ? 255 + std::min<std::int32_t>(
                            0, TheSystemState.toneCurrent[static_cast<std::size_t>(c)])
                : 255;
        const std::int64_t b =
            std::min<std::int64_t>(255, 255 + static_cast<std::int64_t>(current[c]) + f.effect[c]);
        bright[c] = static_cast<std::int32_t>(b * t / 255);
        if (Add(targets[c], f.effect[c]) > 0 || Add(starts[c], f.effect[c]) > 0) lighten = true;
    }
    lib.setBrightnessColor(bright[0], bright[1], bright[2]);
    DrawByKind(*this, f, plan);

    // Second pass: positive colours add light.
    if (lighten) {
        lib.setBrightnessColor(std::max(0, Add(current[0], f.effect[0])),
                               std::max(0, Add(current[1], f.effect[1])),
                               std::max(0, Add(current[2], f.effect[2])));
        lib.selectBlendMode(kPictureBlendAdd, shownOpacity);
        if (erasing) lib.selectBlendMode(kPictureBlendAdd, erasingOpacity);
        DrawByKind(*this, f, plan);
    }

    lib.selectBlendMode(kPictureBlendNone, 255);
    lib.setBrightnessColor(255, 255, 255);
    if (pointFilter == 1) lib.selectTextureFilter(SmoothScaling);
}
