// Graph drawing through the common frame: the draw settings and their clamps, every graph
// operation in software against the renderer routine it stands for (and, for plain and stretched
// draws, against the renderer's reference pixel rules), and on the device against the one
// dispatcher call it makes, emulated subtraction included.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "DrawTestSupport.h"
#include "Main/DxBaseFunc.h"
#include "Main/DxMemImgRotate.h"
#include "Main/Windows/DxDeviceQuadGrid.h"
#include "MemImgReference.h"

using namespace ZiDaz;
using namespace velk_graph_test;
using namespace velk_draw_test;
using ZiDaz::testing::ArgTexts;
using ZiDaz::testing::RecordingBackend;

namespace {

class DrawTest : public GraphFixture {};

constexpr int kGraphW = 24, kGraphH = 20;

// One graph operation made through the front end and, on a copy of the target, by calling the
// renderer directly with the arguments the operation stands for.
struct SoftOp {
    const char* name;
    std::function<int(HandleValue graph, int transparent)> front;
    std::function<void(MEMIMG* dest, const MEMIMG* source, int transparent, const MEMIMG* blend)>
        direct;
};

// Runs the renderer with a narrowed draw area, as the sub-rectangle forms do.
template <class F>
void InArea(RECT area, F draw) {
    const RECT saved = MemImgDrawState.DrawArea;
    ClipRectangle(&area, &saved);
    SetMemImgDrawArea(&area);
    draw();
    SetMemImgDrawArea(&saved);
}

// The blend pixel under the centre of pixel i of n over which size blend pixels are squeezed; a
// centre on an edge between two takes the one on the screen's left (top), the later one where the
// part is mirrored.
int UnderCentre(int i, int n, int size, bool mirrored) {
    const double at = (i + 0.5) * size / n;
    if (at == std::floor(at)) return static_cast<int>(at) - (mirrored ? 0 : 1);
    return static_cast<int>(std::floor(at));
}

// Runs draw with the part (x, y, w, h) of source and, with a blend image, the blend image that
// part is drawn with as one quad: the blend image's first kGraphW x kGraphH pixels squeezed onto
// it, each pixel taking the one under its centre.
template <class F>
void OnPart(const MEMIMG* source, const MEMIMG* blend, int x, int y, int w, int h, bool mirrorX,
            bool mirrorY, F draw) {
    MEMIMG part{};
    MakeMemImgView(&part, source, x, y, w, h);
    MEMIMG squeezed{};
    if (blend != nullptr) {
        ASSERT_EQ(SetupMemImg(&squeezed, w, h, -1, 0, 2, 0, 0, 0, nullptr), 0);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int u = UnderCentre(i, w, kGraphW, mirrorX);
                const int v = UnderCentre(j, h, kGraphH, mirrorY);
                squeezed.Pixels[j * squeezed.Shared->Pitch + i] =
                    blend->Pixels[v * blend->Shared->Pitch + u];
            }
    }
    draw(&part, blend != nullptr ? &squeezed : nullptr);
    if (blend != nullptr) ReleaseMemImg(&squeezed);
    ReleaseMemImg(&part);
}

std::vector<SoftOp> SoftOps() {
    return {
        {"PutGraph", [](HandleValue g, int t) { return PutGraph(7, 5, g, t); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) { DrawMemImg(d, s, 7, 5, t, b); }},
        {"PutGraphF", [](HandleValue g, int t) { return PutGraphF(10.7f, -3.2f, g, t); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             // The pixels whose centres lie inside the graph start at the nearest pixel edges.
             DrawMemImg(d, s, 11, -3, t, b);
         }},
        {"PutGraphStretched",
         [](HandleValue g, int t) { return PutGraphStretched(5, 4, 60, 50, g, t); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             const RECT r{5, 4, 60, 50};
             DrawMemImgStretched(d, s, &r, t, b);
         }},
        {"PutGraphStretchedF",
         [](HandleValue g, int t) { return PutGraphStretchedF(60.9f, 50.5f, -5.2f, 4.9f, g, t); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             // Off whole pixels: the walk that takes the texel under each pixel centre, mirrored
             // both ways about the rectangle's middle.
             const double x1 = 60.9f, y1 = 50.5f, x2 = -5.2f, y2 = 4.9f;
             DrawMemImgRotatedAbout(d, s, (x1 + x2) / 2, (y1 + y2) / 2, 0.0f,
                                    static_cast<float>((x2 - x1) / kGraphW),
                                    static_cast<float>((y2 - y1) / kGraphH), t, b);
         }},
        {"PutGraphStretchedF on whole pixels",
         [](HandleValue g, int t) { return PutGraphStretchedF(60, 50, -5, 4, g, t); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             const RECT r{60, 50, -5, 4};
             DrawMemImgStretched(d, s, &r, t, b);
         }},
        {"PutGraphRotatedF",
         [](HandleValue g, int t) { return PutGraphRotatedF(40.5f, 30.5f, 1.5, 0.7, g, t, 0, 0); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             DrawMemImgRotated(d, s, 40, 30, 0.7f, 1.5f, 1.5f, t, 0, 0, b);
         }},
        {"PutGraphOnQuadF",
         [](HandleValue g, int t) {
             return PutGraphOnQuadF(10.5f, 5.2f, 70.1f, 8.9f, 65.7f, 55.3f, 3.3f, 50.8f, g, t);
         },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             // A free quadrangle: the devices' grid.
             const float c[4][2] = {{10.5f, 5.2f}, {70.1f, 8.9f}, {3.3f, 50.8f}, {65.7f, 55.3f}};
             float grid[kQuadGridSide * kQuadGridSide][2];
             ForEachQuadGridPoint(c, [&](int i, float x, float y, float, float) {
                 grid[i][0] = x;
                 grid[i][1] = y;
             });
             DrawMemImgToGridF(d, s, grid, kQuadGridSide, kQuadGridSide, t, b);
         }},
        {"PutGraphOnQuadF, near a parallelogram",
         [](HandleValue g, int t) {
             return PutGraphOnQuadF(10.5f, 5.2f, 70.1f, 8.9f, 66.7f, 55.3f, 7.3f, 51.8f, g, t);
         },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             const float c[8] = {10.5f, 5.2f, 70.1f, 8.9f, 7.3f, 51.8f, 66.7f, 55.3f};
             DrawMemImgToCornersF(d, s, c, t, b);
         }},
        {"PutGraphSubRect",
         [](HandleValue g, int t) { return PutGraphSubRect(20, 10, 4, 6, 12, 9, g, t, 0, 0); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             InArea(RECT{20, 10, 32, 19}, [&] { DrawMemImg(d, s, 16, 4, t, b); });
         }},
        {"PutGraphSubRect reversed",
         [](HandleValue g, int t) { return PutGraphSubRect(20, 10, 4, 6, 12, 9, g, t, 1, 1); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             // x + sx + w - W = 12 and y + sy + h - H = 5: the whole graph mirrored both ways.
             const RECT r{36, 25, 12, 5};
             InArea(RECT{20, 10, 32, 19}, [&] { DrawMemImgStretched(d, s, &r, t, b); });
         }},
        // In software a graph is one image, drawn in part as a device draws the part of a graph
        // in one texture: one quad, over which the blend graph's first W x H pixels are squeezed.
        {"PutGraphSubRectF",
         [](HandleValue g, int t) {
             return PutGraphSubRectF(20.0f, 10.0f, 4.0f, 6.0f, 12.0f, 9.0f, g, t, 0, 0);
         },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             OnPart(s, b, 4, 6, 12, 9, false, false, [&](const MEMIMG* part, const MEMIMG* sq) {
                 DrawMemImg(d, part, 20, 10, t, sq);
             });
         }},
        {"PutGraphSubRectF reversed",
         [](HandleValue g, int t) {
             return PutGraphSubRectF(20.0f, 10.0f, 4.0f, 6.0f, 12.0f, 9.0f, g, t, 1, 1);
         },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             OnPart(s, b, 4, 6, 12, 9, true, true, [&](const MEMIMG* part, const MEMIMG* sq) {
                 const RECT r{32, 19, 20, 10};
                 DrawMemImgStretched(d, part, &r, t, sq);
             });
         }},
        // A part stretched in floats is a graph of its own (on the devices too): the blend graph
        // lies over its pixels from its own top-left corner.
        {"PutGraphSubRectStretchedF",
         [](HandleValue g, int t) {
             return PutGraphSubRectStretchedF(50.5f, 10.2f, 14.7f, 40.9f, 4, 6, 12, 9, g, t);
         },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             // The part walked as PutGraphStretchedF walks a graph off whole pixels.
             MEMIMG part{};
             MakeMemImgView(&part, s, 4, 6, 12, 9);
             const double x1 = 50.5f, y1 = 10.2f, x2 = 14.7f, y2 = 40.9f;
             DrawMemImgRotatedAbout(d, &part, (x1 + x2) / 2, (y1 + y2) / 2, 0.0f,
                                    static_cast<float>((x2 - x1) / 12),
                                    static_cast<float>((y2 - y1) / 9), t, b);
             ReleaseMemImg(&part);
         }},
        {"PutGraphSubRectStretched",
         [](HandleValue g, int t) {
             return PutGraphSubRectStretched(50, 10, 14, 40, 4, 6, 12, 9, g, t);
         },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             // u = 36 / 12 = 3, v = 30 / 9; mirrored in x.
             const double v = 30.0 / 9.0;
             const RECT r{50 + 12, 10 - static_cast<int>(6 * v), 50 - 60,
                          10 + static_cast<int>(14 * v)};
             InArea(RECT{14, 10, 50, 40}, [&] { DrawMemImgStretched(d, s, &r, t, b); });
         }},
        {"PutGraphRotated3 unturned",
         [](HandleValue g, int t) {
             return PutGraphRotated3(30, 25, 5, 6, 1.0, 1.0, 0.0, g, t, 0, 0);
         },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             DrawMemImg(d, s, 25, 19, t, b);
         }},
        {"PutGraphRotated3 turned and scaled",
         [](HandleValue g, int t) {
             return PutGraphRotated3(40, 30, 5, 6, 1.5, 0.8, 0.4, g, t, 1, 0);
         },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             // Frame corners about the pivot, left and right exchanged by the mirror; they form
             // a turned rectangle, drawn by the turning walk about its middle: its top side runs
             // half a turn from the unmirrored one, and its left side counter-clockwise from its
             // top, so the walk's vertical factor is negative.
             float sine, cosine;
             SinCosFloat(0.4f, &sine, &cosine);
             const float left = 28.5f, right = -7.5f, top = -4.8f, bottom = 11.2f;
             auto turn = [&](float dx, float dy, double* out) {
                 out[0] = cosine * dx - sine * dy + 40.0f;
                 out[1] = cosine * dy + sine * dx + 30.0f;
             };
             double tl[2], tr[2], bl[2], br[2];
             turn(left, top, tl);
             turn(right, top, tr);
             turn(left, bottom, bl);
             turn(right, bottom, br);
             const double angle = std::atan2(tr[1] - tl[1], tr[0] - tl[0]);
             const double xs = std::hypot(tr[0] - tl[0], tr[1] - tl[1]) / kGraphW;
             const double ys = -std::hypot(bl[0] - tl[0], bl[1] - tl[1]) / kGraphH;
             DrawMemImgRotatedAbout(d, s, (tl[0] + br[0]) / 2, (tl[1] + br[1]) / 2,
                                    static_cast<float>(angle), static_cast<float>(xs),
                                    static_cast<float>(ys), t, b);
         }},
        {"PutGraphTiled unturned",
         [](HandleValue g, int t) { return PutGraphTiled(80, 4, 5, 50, 7, -3, 1.0, 0.0, g, t); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             // Seven tiles a side about the centre (42.5, 27) put on its whole pixel (42, 27),
             // moved back by the offset (7, -3).
             InArea(RECT{5, 4, 80, 50}, [&] {
                 for (int row = 0; row < 7; ++row) {
                     for (int col = 0; col < 7; ++col) {
                         const double px = 42.0 - 7 - 84 + col * kGraphW;
                         const double py = 27.0 + 3 - 70 + row * kGraphH;
                         DrawMemImg(d, s, static_cast<int>(px), static_cast<int>(py), t, b);
                     }
                 }
             });
         }},
        {"PutGraphReversed x",
         [](HandleValue g, int t) { return PutGraphReversed(30, 25, g, t, 1, 0); },
         [](MEMIMG* d, const MEMIMG* s, int t, const MEMIMG* b) {
             const RECT r{54, 25, 30, 45};
             DrawMemImgStretched(d, s, &r, t, b);
         }},
    };
}

// The settings every software operation is drawn under.
struct Setting {
    int mode;
    std::uint32_t bright;
    bool blend;
};

std::vector<Setting> Settings() {
    std::vector<Setting> out;
    for (int mode : {0, 1, 2, 3, 4, 10, 11, 5})
        for (std::uint32_t bright : {0xFFFFFFu, 0x80C040u, 0x000000u})
            for (bool blend : {false, true}) out.push_back({mode, bright, blend});
    return out;
}

void Apply(const Setting& s, HandleValue blendGraph) {
    ASSERT_EQ(SelectBlendMode(s.mode, 160), 0);
    ASSERT_EQ(
        SetBrightnessColor(static_cast<int>(s.bright >> 16), static_cast<int>(s.bright >> 8 & 0xFF),
                           static_cast<int>(s.bright & 0xFF)),
        0);
    ASSERT_EQ(SetBlendGraph(s.blend ? blendGraph : -1, 1, 128, 64), 0);
}

TEST_F(DrawTest, SoftwareGraphDrawsEqualTheRendererRoutineTheyStandFor) {
    StartSoftware(32);
    const HandleValue graphs[2] = {MakePatternGraph(kGraphW, kGraphH, false, 1),
                                   MakePatternGraph(kGraphW, kGraphH, true, 2)};
    const HandleValue blendGraph = MakeBlendGraph(kGraphW, kGraphH);
    const HandleValue target = CreateDrawableGraph(96, 64, 0);
    ASSERT_GE(graphs[0], 0);
    ASSERT_GE(graphs[1], 0);
    ASSERT_GE(blendGraph, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    MEMIMG& dest = *GetGraphMemImg(target);
    const MEMIMG* blendImage = &LookUpGraphRecord(blendGraph, 0)->Image->Image;
    unsigned seed = 1;
    // Modes the renderer does not draw: keep-destination, source copy, premultiplied, zero and
    // custom among them.
    std::vector<Setting> settings = Settings();
    for (int mode : {8, 9, 14, 15, 17, 23, 32}) settings.push_back({mode, 0xFFFFFFu, false});
    for (const Setting& s : settings) {
        Apply(s, blendGraph);
        for (HandleValue g : graphs) {
            for (int t : {0, 1}) {
                for (const SoftOp& op : SoftOps()) {
                    Scramble(dest, seed++);
                    TargetCopy expected(dest);
                    const std::vector<std::uint32_t> before = memimg_test::Snapshot(dest);
                    ASSERT_EQ(op.front(g, t), 0) << op.name;
                    op.direct(&expected.image, GetGraphMemImg(g), t,
                              s.blend ? blendImage : nullptr);
                    ASSERT_TRUE(SamePixels(dest, expected.image))
                        << op.name << " mode " << s.mode << " bright " << std::hex << s.bright
                        << " blend " << s.blend << " alpha " << (g == graphs[1]) << " t " << t;
                    // Outside the modes the renderer draws nothing changes.
                    if (!(s.mode <= 4 || s.mode == 10 || s.mode == 11)) {
                        ASSERT_EQ(CountChanged(dest, before), 0) << op.name;
                    }
                }
            }
        }
    }
}

// The settings reach every software draw after each change, one at a time and in between other
// work that sets the renderer's state for itself (a one-off wipe, a fill of a graph): each draw
// equals the renderer routine run under the settings asked for last, set on it directly.
TEST_F(DrawTest, EachChangeOfTheSettingsReachesTheNextSoftwareDraw) {
    StartSoftware(32);
    const HandleValue graph = MakePatternGraph(kGraphW, kGraphH, true, 3);
    const HandleValue blendGraph = MakeBlendGraph(kGraphW, kGraphH);
    const HandleValue other = MakePatternGraph(8, 8, false, 4);
    const HandleValue target = CreateDrawableGraph(96, 64, 0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(blendGraph, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    MEMIMG& dest = *GetGraphMemImg(target);
    const MEMIMG* blendImage = &LookUpGraphRecord(blendGraph, 0)->Image->Image;
    // What the renderer must have drawn under after each step.
    struct Asked {
        int mode, param;
        std::uint32_t bright;
        bool blend;
        int position, range;
    };
    const struct Step {
        const char* what;
        std::function<void()> change;
        Asked asked;
    } steps[] = {
        {"alpha 100",
         [] { SelectBlendMode(DX_BLEND_ALPHA, 100); },
         {DX_BLEND_ALPHA, 100, 0xFFFFFF, false, 0, 0}},
        {"the parameter alone",
         [] { SelectBlendMode(DX_BLEND_ALPHA, 101); },
         {DX_BLEND_ALPHA, 101, 0xFFFFFF, false, 0, 0}},
        {"the bright colour",
         [] { SetBrightnessColor(200, 100, 0); },
         {DX_BLEND_ALPHA, 101, 0xC86400, false, 0, 0}},
        {"the mode alone",
         [] { SelectBlendMode(DX_BLEND_MULTIPLY_ALPHA, 101); },
         {DX_BLEND_MULTIPLY_ALPHA, 101, 0xC86400, false, 0, 0}},
        {"a blend graph",
         [&] { SetBlendGraph(blendGraph, 1, 40, 200); },
         {DX_BLEND_MULTIPLY_ALPHA, 101, 0xC86400, true, 40, 200}},
        {"the same blend graph, another border",
         [&] { SetBlendGraph(blendGraph, 1, 200, 40); },
         {DX_BLEND_MULTIPLY_ALPHA, 101, 0xC86400, true, 200, 40}},
        {"after a one-off wipe",
         [&] { PutGraphWithBlendGraph(0, 0, other, 0, blendGraph, 10, 20); },
         {DX_BLEND_MULTIPLY_ALPHA, 101, 0xC86400, true, 200, 40}},
        {"after a fill of a graph",
         [&] { FillGraph(other, 10, 20, 30, 255); },
         {DX_BLEND_MULTIPLY_ALPHA, 101, 0xC86400, true, 200, 40}},
        {"inverted source, white",
         [] {
             SelectBlendMode(DX_BLEND_INVERT_SOURCE, 255);
             SetBrightnessColor(255, 255, 255);
         },
         {DX_BLEND_INVERT_SOURCE, 255, 0xFFFFFF, true, 200, 40}},
        {"the blend graph let go, no blending",
         [] {
             SetBlendGraph(-1, 0, 0, 0);
             SelectBlendMode(DX_BLEND_NONE, 255);
         },
         {DX_BLEND_NONE, 255, 0xFFFFFF, false, 200, 40}},
    };
    unsigned seed = 900;
    for (const Step& step : steps) {
        step.change();
        for (const SoftOp& op : SoftOps()) {
            if (std::string(op.name) != "PutGraph" && std::string(op.name) != "PutGraphRotatedF")
                continue;
            Scramble(dest, seed++);
            TargetCopy expected(dest);
            ASSERT_EQ(op.front(graph, 1), 0) << op.name;
            // The renderer under the settings asked for, set on it here; the same values, so the
            // draws that follow are not disturbed when the settings did reach it.
            const Asked& a = step.asked;
            SetMemImgBlendMode(a.mode, a.param);
            SetMemImgDrawBright(a.bright);
            if (a.blend) BuildMemImgBlendImageTable(a.position, a.range);
            op.direct(&expected.image, GetGraphMemImg(graph), 1, a.blend ? blendImage : nullptr);
            ASSERT_TRUE(SamePixels(dest, expected.image)) << step.what << ", " << op.name;
        }
    }
}

// A blend graph cut from a larger one (a cell of a divided image) weighs each pixel with its own
// part, as the devices read their blend piece from its own corner: not with the larger image's
// top-left pixels.
TEST_F(DrawTest, ABlendGraphCutFromALargerOneWeighsWithItsOwnPart) {
    StartSoftware(32);
    const HandleValue graph = MakePatternGraph(8, 8, false, 3);
    const HandleValue whole = MakeBlendGraph(kGraphW, kGraphH);
    const HandleValue part = DeriveGraphFromRect(5, 7, 10, 9, whole);
    const HandleValue target = CreateDrawableGraph(32, 32, 0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(part, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    MEMIMG& dest = *GetGraphMemImg(target);
    Scramble(dest, 7);
    TargetCopy expected(dest);
    ASSERT_EQ(SelectBlendMode(DX_BLEND_ALPHA, 200), 0);
    ASSERT_EQ(SetBlendGraph(part, 1, 128, 64), 0);
    ASSERT_EQ(PutGraph(3, 4, graph, 0), 0);
    MEMIMG ownPart{};
    MakeMemImgView(&ownPart, &LookUpGraphRecord(whole, 0)->Image->Image, 5, 7, 10, 9);
    DrawMemImg(&expected.image, GetGraphMemImg(graph), 3, 4, 0, &ownPart);
    ReleaseMemImg(&ownPart);
    EXPECT_TRUE(SamePixels(dest, expected.image));
}

// A graph w x h whose texel (x, y) holds (y + 1) << 8 | (x + 1), so a drawn pixel names the texel
// it shows; -1 when it cannot be made.
HandleValue NumberedTexelGraph(int w, int h) {
    BASEIMAGE image{};
    if (NewBaseImageXrgb8(w, h, &image) != 0) return -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p =
                0xFF000000u | static_cast<std::uint32_t>((y + 1) << 8 | (x + 1));
            std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p, 4);
        }
    const HandleValue g = CreateGraphFromBaseImage(&image);
    DisposeBaseImage(&image);
    return g;
}

// Pictures turned and zoomed about a pivot, turned about a fractional position, or put on four
// corners that form a turned rectangle, in software: each pixel whose centre (a hair above and
// left of it) falls inside the picture shows the texel under that point, worked out from the
// geometry alone; every other pixel is left alone. Pixels whose point lies within a hundredth of
// a texel of a texel edge are left out, where the walk's 14.18 steps may fall either side. The
// triangles the corners went to before truncated them to whole pixels and put the picture up to
// a pixel off at any angle.
TEST_F(DrawTest, TurnedAndZoomedPicturesShowTheTexelUnderEachPixelCentre) {
    StartSoftware(32);
    constexpr int kW = 13, kH = 9, kTargetW = 96, kTargetH = 64;
    const HandleValue g = NumberedTexelGraph(kW, kH);
    const HandleValue target = CreateDrawableGraph(kTargetW, kTargetH, 0);
    ASSERT_GE(g, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    MEMIMG& dest = *GetGraphMemImg(target);
    // Where the texel (u, v) lands: turned clockwise by the angle about the pivot (px, py) of the
    // picture, scaled by (sx, sy) (a negative factor mirrors), with the pivot on (x, y).
    struct Case {
        const char* what;
        double x, y, px, py, sx, sy, angle;
        std::function<int()> draw;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {"zoomed and turned about a pivot", 40, 30, 3, 4, 2.0, 1.5, 0.4,
         [&] { return PutGraphRotated3F(40, 30, 3, 4, 2.0, 1.5, 0.4, g, 0, 0, 0, 0); }},
        {"zoomed, turned and mirrored", 50.5, 28.25, 6, 2, -1.7, 2.2, -1.1,
         [&] { return PutGraphRotated3F(50.5f, 28.25f, 6, 2, 1.7, 2.2, -1.1, g, 0, 1, 0, 0); }},
        {"shrunk, a quarter turn", 48, 32, 6.5, 4.5, 0.75, 0.75, pi / 2,
         [&] { return PutGraphRotated3F(48, 32, 6.5f, 4.5f, 0.75, 0.75, pi / 2, g, 0, 0, 0, 0); }},
        {"the fast form, zoomed", 44, 33, 6, 4, 3.0, -2.0, 2.0,
         [&] { return PutGraphRotated3FastF(44, 33, 6, 4, 3.0f, 2.0f, 2.0f, g, 0, 0, 1, 0); }},
        {"the fast form, unscaled at a fractional position", 40.3, 30.6, 6.5, 4.5, 1, 1, 0.9,
         [&] { return PutGraphRotatedFastF(40.3f, 30.6f, 1.0f, 0.9f, g, 0, 0, 0); }},
        {"four corners of a turned rectangle", 30, 20, 0, 0, 2.0, 2.0, pi / 6,
         [&] {
             const double c = std::cos(pi / 6), s = std::sin(pi / 6);
             auto at = [&](double u, double v, float* out) {
                 out[0] = static_cast<float>(30 + (u * c - v * s) * 2);
                 out[1] = static_cast<float>(20 + (v * c + u * s) * 2);
             };
             float k[8];
             at(0, 0, k);
             at(kW, 0, k + 2);
             at(kW, kH, k + 4);
             at(0, kH, k + 6);
             return PutGraphOnQuadF(k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], g, 0);
         }},
    };
    constexpr double kHair = 1.0 / 4096, kNear = 0.01;
    for (const Case& c : cases) {
        for (int y = 0; y < kTargetH; ++y)
            for (int x = 0; x < kTargetW; ++x)
                std::memset(dest.Pixels + y * dest.Shared->Pitch + x * 4, 0, 4);
        ASSERT_EQ(c.draw(), 0) << c.what;
        const double cs = std::cos(c.angle), sn = std::sin(c.angle);
        int shown = 0;
        for (int y = 0; y < kTargetH; ++y)
            for (int x = 0; x < kTargetW; ++x) {
                const double ox = x + 0.5 - kHair - c.x, oy = y + 0.5 - kHair - c.y;
                const double u = (ox * cs + oy * sn) / c.sx + (c.sx < 0 ? kW - c.px : c.px);
                const double v = (oy * cs - ox * sn) / c.sy + (c.sy < 0 ? kH - c.py : c.py);
                if (std::fabs(u - std::round(u)) < kNear || std::fabs(v - std::round(v)) < kNear)
                    continue;
                const bool inside = u > 0 && u < kW && v > 0 && v < kH;
                const std::uint32_t expected =
                    inside ? static_cast<std::uint32_t>((static_cast<int>(v) + 1) << 8 |
                                                        (static_cast<int>(u) + 1))
                           : 0u;
                ASSERT_EQ(MemImgPixel(dest, x, y), expected)
                    << c.what << ", pixel " << x << ", " << y;
                shown += inside;
            }
        EXPECT_GT(shown, 40) << c.what;
    }
}

// Pictures on four free corners (no turned rectangle) in software, as the devices draw them: a
// near parallelogram split into the triangles top-left, top-right, bottom-left and top-right,
// bottom-left, bottom-right, any other quadrangle into the triangles of the devices' grid, whose
// texture follows the bilinear mapping; each pixel whose centre lies inside one of them shows the
// texel under that centre (a hair above and left of it) mapped across its triangle, worked out
// from the exact corners; every other pixel is left alone. Pixels within a hundredth of a pixel of
// a triangle's edge, or whose point lies within a hundredth of a texel of a texel edge, are left
// out. The corners used to be truncated to whole pixels, which put such pictures up to a pixel off
// and made them shake as they moved by fractions.
TEST_F(DrawTest, PicturesOnFreeCornersShowTheTexelUnderEachPixelCentre) {
    StartSoftware(32);
    constexpr int kW = 11, kH = 7, kTargetW = 96, kTargetH = 64;
    const HandleValue g = NumberedTexelGraph(kW, kH);
    const HandleValue target = CreateDrawableGraph(kTargetW, kTargetH, 0);
    ASSERT_GE(g, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    MEMIMG& dest = *GetGraphMemImg(target);
    struct Case {
        const char* what;
        float c[8];  // top-left, top-right, bottom-right, bottom-left, as the operation takes them
    };
    const Case cases[] = {
        {"a trapezoid on fractions", {10.5f, 5.2f, 70.1f, 8.9f, 65.7f, 55.3f, 3.3f, 50.8f}},
        {"the same moved by a third of a pixel",
         {10.83f, 5.53f, 70.43f, 9.23f, 66.03f, 55.63f, 3.63f, 51.13f}},
        {"a kite on whole pixels", {40, 2, 80, 30, 42, 60, 8, 28}},
        {"past the top-left corner",
         {-20.25f, -9.5f, 50.75f, -3.125f, 45.5f, 40.25f, -6.5f, 30.5f}},
        {"past the bottom-right corner",
         {60.6f, 30.2f, 130.9f, 41.1f, 120.3f, 90.7f, 55.1f, 80.4f}},
        {"turned half round", {70.4f, 50.6f, 12.2f, 44.9f, 17.7f, 6.1f, 66.6f, 9.3f}},
        {"mirrored left to right", {80.3f, 6.6f, 14.1f, 10.2f, 20.8f, 58.4f, 75.2f, 52.9f}},
        {"a thin sliver", {5.1f, 20.2f, 90.7f, 22.9f, 90.9f, 25.6f, 5.3f, 23.1f}},
    };
    // Centres this near a triangle's edge are left out, as the coverage takes the corners on the
    // 1/256-pixel grid; the texel under a centre is exact, up to the double rounding of the model.
    constexpr double kHair = 1.0 / 4096, kNear = 0.01, kNearTexelEdge = 1e-7;
    for (const Case& c : cases) {
        for (int y = 0; y < kTargetH; ++y)
            for (int x = 0; x < kTargetW; ++x)
                std::memset(dest.Pixels + y * dest.Shared->Pitch + x * 4, 0, 4);
        ASSERT_EQ(
            PutGraphOnQuadF(c.c[0], c.c[1], c.c[2], c.c[3], c.c[4], c.c[5], c.c[6], c.c[7], g, 0),
            0)
            << c.what;
        // The triangles with their texels: two for a near parallelogram, the cells of the
        // devices' grid (each split from its top-left to its bottom-right corner) otherwise.
        // A near parallelogram's pixels sample a hair up and left of their centres, as turned
        // pictures do; the grid's points lie a hair right and down on every renderer already.
        struct Triangle {
            double p[3][2];
            double uv[3][2];
            double hair;
        };
        std::vector<Triangle> triangles;
        const float corners[4][2] = {
            {c.c[0], c.c[1]}, {c.c[2], c.c[3]}, {c.c[6], c.c[7]}, {c.c[4], c.c[5]}};
        if (IsNearParallelogram(corners)) {
            triangles.push_back({{{c.c[0], c.c[1]}, {c.c[2], c.c[3]}, {c.c[6], c.c[7]}},
                                 {{0, 0}, {kW, 0}, {0, kH}},
                                 kHair});
            triangles.push_back({{{c.c[2], c.c[3]}, {c.c[6], c.c[7]}, {c.c[4], c.c[5]}},
                                 {{kW, 0}, {0, kH}, {kW, kH}},
                                 kHair});
        } else {
            constexpr int kN = kQuadGridSide;
            double grid[kN * kN][4];
            ForEachQuadGridPoint(corners, [&](int i, float x, float y, float, float) {
                grid[i][0] = x;
                grid[i][1] = y;
                grid[i][2] = static_cast<double>(kW) * (i % kN) / (kN - 1);
                grid[i][3] = static_cast<double>(kH) * (i / kN) / (kN - 1);
            });
            const auto corner = [&](int i, Triangle* t, int n) {
                t->p[n][0] = grid[i][0];
                t->p[n][1] = grid[i][1];
                t->uv[n][0] = grid[i][2];
                t->uv[n][1] = grid[i][3];
            };
            for (int j = 0; j + 1 < kN; ++j)
                for (int k = 0; k + 1 < kN; ++k) {
                    const int tl = j * kN + k, tr = tl + 1, bl = tl + kN, br = bl + 1;
                    for (const auto& ids :
                         {std::array<int, 3>{tl, tr, br}, std::array<int, 3>{tl, bl, br}}) {
                        Triangle t{};
                        for (int n = 0; n < 3; ++n) corner(ids[n], &t, n);
                        triangles.push_back(t);
                    }
                }
        }
        int shown = 0;
        for (int y = 0; y < kTargetH; ++y)
            for (int x = 0; x < kTargetW; ++x) {
                std::uint32_t expected = 0;
                bool near = false;
                for (std::size_t t = 0; t < triangles.size() && expected == 0 && !near; ++t) {
                    const double* a = triangles[t].p[0];
                    const double* b = triangles[t].p[1];
                    const double* k = triangles[t].p[2];
                    const double(&uv)[3][2] = triangles[t].uv;
                    // Barycentric weights of b and k at a point, in pixels of the edge's length.
                    const double area =
                        (b[0] - a[0]) * (k[1] - a[1]) - (k[0] - a[0]) * (b[1] - a[1]);
                    auto weights = [&](double px, double py, double* wb, double* wk) {
                        *wb = ((px - a[0]) * (k[1] - a[1]) - (k[0] - a[0]) * (py - a[1])) / area;
                        *wk = ((b[0] - a[0]) * (py - a[1]) - (px - a[0]) * (b[1] - a[1])) / area;
                    };
                    double wb, wk;
                    weights(x + 0.5, y + 0.5, &wb, &wk);
                    const double w[3] = {1 - wb - wk, wb, wk};
                    const double sides[3] = {std::hypot(k[0] - b[0], k[1] - b[1]),
                                             std::hypot(k[0] - a[0], k[1] - a[1]),
                                             std::hypot(b[0] - a[0], b[1] - a[1])};
                    bool inside = true;
                    for (int i = 0; i < 3; ++i) {
                        // The distance from the edge opposite corner i, in pixels.
                        const double distance = w[i] * std::fabs(area) / sides[i];
                        if (std::fabs(distance) < kNear) near = true;
                        inside = inside && w[i] > 0;
                    }
                    if (near || !inside) continue;
                    const double hair = triangles[t].hair;
                    weights(x + 0.5 - hair, y + 0.5 - hair, &wb, &wk);
                    const double u =
                        uv[0][0] + wb * (uv[1][0] - uv[0][0]) + wk * (uv[2][0] - uv[0][0]);
                    const double v =
                        uv[0][1] + wb * (uv[1][1] - uv[0][1]) + wk * (uv[2][1] - uv[0][1]);
                    if (std::fabs(u - std::round(u)) < kNearTexelEdge ||
                        std::fabs(v - std::round(v)) < kNearTexelEdge) {
                        near = true;
                        continue;
                    }
                    expected = static_cast<std::uint32_t>((static_cast<int>(v) + 1) << 8 |
                                                          (static_cast<int>(u) + 1));
                }
                if (near) continue;
                ASSERT_EQ(MemImgPixel(dest, x, y) & 0xFFFFFF, expected)
                    << c.what << ", pixel " << x << ", " << y;
                shown += expected != 0;
            }
        EXPECT_GT(shown, 40) << c.what;
    }
}

// Graphs put at a fractional position, or stretched between fractional corners, in software: each
// pixel whose centre (a hair above and left of it) lies inside the graph shows the texel under that
// point, worked out from the geometry alone, and no other pixel changes, as on the devices. The
// table holds fractions of either sign on both sides of a half, halves themselves (every centre
// then on a texel edge), and enlarged, shrunk and mirrored stretches; whole positions stay where
// they were; tiles off whole pixels alike. Truncated, a graph at x.5 or beyond or at a negative
// fraction lay a pixel over, and tiles either side of 0 overlapped by a pixel.
TEST_F(DrawTest, GraphsAtFractionalPositionsCoverThePixelsWhoseCentresTheyHold) {
    StartSoftware(32);
    constexpr int kW = 13, kH = 9, kTargetW = 96, kTargetH = 64;
    const HandleValue g = NumberedTexelGraph(kW, kH);
    const HandleValue target = CreateDrawableGraph(kTargetW, kTargetH, 0);
    ASSERT_GE(g, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    MEMIMG& dest = *GetGraphMemImg(target);
    // At a point the graph's left and top edges; stretched its corners (mirrored when the second
    // lies left of or above the first); tiled the rectangle tiled, the scale, and where the tile
    // grid's edges lie (worked out by hand from the tiles' count about the rectangle's middle).
    enum Kind { kPoint, kStretched, kTiled };
    struct Case {
        const char* what;
        Kind kind;
        float x1, y1, x2, y2;
        double scale = 1, gridX = 0, gridY = 0;
    };
    const Case cases[] = {
        {"whole", kPoint, 10, 20, 0, 0},
        {"a quarter", kPoint, 10.25f, 20.25f, 0, 0},
        {"a half", kPoint, 10.5f, 20.5f, 0, 0},
        {"three quarters", kPoint, 10.75f, 20.75f, 0, 0},
        {"just under and just over a half", kPoint, 10.499f, 20.501f, 0, 0},
        {"negative fractions", kPoint, -3.25f, -4.75f, 0, 0},
        {"negative halves", kPoint, -3.5f, -0.5f, 0, 0},
        {"a negative fraction under one", kPoint, -0.25f, -0.75f, 0, 0},
        {"stretched on whole pixels", kStretched, 10, 20, 36, 47},
        {"stretched twice from a half", kStretched, 10.5f, 20.5f, 36.5f, 38.5f},
        {"stretched from quarters", kStretched, 10.25f, 20.75f, 50.75f, 44.25f},
        {"shrunk from fractions", kStretched, 10.6f, 20.3f, 17.1f, 24.8f},
        {"stretched from negative fractions", kStretched, -5.75f, -3.5f, 30.25f, 20.5f},
        {"mirrored at fractions", kStretched, 50.25f, 40.75f, 10.5f, 12.25f},
        {"mirrored, unscaled at halves", kStretched, 30.5f, 29.5f, 17.5f, 20.5f},
        // 15 tiles a side about (47.5, 32), which the grid puts on its whole pixel: edges at
        // 47 - 7 x 13 - 6 and 32 - 67.
        {"tiled about a half pixel", kTiled, 0, 0, 95, 64, 1.0, -50, -35},
        // 11 tiles a side of 19.5 x 13.5 about (48, 32): edges at 48 - 71 x 1.5 and 32 - 49 x 1.5.
        {"tiled, scaled by one and a half", kTiled, 0, 0, 96, 64, 1.5, -58.5, -41.5},
    };
    constexpr double kHair = 1.0 / 4096;
    // The texel under a point along one axis, or -1 outside the graph.
    const auto texel = [](double at, double from, double to, int size) {
        const double t = (at - from) / (to - from) * size;
        return t >= 0 && t < size ? static_cast<int>(std::floor(t)) : -1;
    };
    // The same in the tile grid, inside the rectangle tiled.
    const auto tile = [](double at, int pixel, double from, double to, double grid, double scale,
                         int size) {
        if (pixel < from || pixel >= to) return -1;
        const int t = static_cast<int>(std::floor((at - grid) / scale));
        return (t % size + size) % size;
    };
    for (const Case& c : cases) {
        for (int y = 0; y < kTargetH; ++y)
            for (int x = 0; x < kTargetW; ++x)
                std::memset(dest.Pixels + y * dest.Shared->Pitch + x * 4, 0, 4);
        const double x2 = c.kind == kPoint ? double{c.x1} + kW : c.x2;
        const double y2 = c.kind == kPoint ? double{c.y1} + kH : c.y2;
        const int drawn = c.kind == kPoint ? PutGraphF(c.x1, c.y1, g, 0)
                          : c.kind == kStretched
                              ? PutGraphStretchedF(c.x1, c.y1, c.x2, c.y2, g, 0)
                              : PutGraphTiled(static_cast<int>(c.x1), static_cast<int>(c.y1),
                                              static_cast<int>(c.x2), static_cast<int>(c.y2), 0, 0,
                                              c.scale, 0.0, g, 0);
        ASSERT_EQ(drawn, 0) << c.what;
        int shown = 0;
        for (int y = 0; y < kTargetH; ++y)
            for (int x = 0; x < kTargetW; ++x) {
                const double sx = x + 0.5 - kHair, sy = y + 0.5 - kHair;
                const int u = c.kind == kTiled ? tile(sx, x, c.x1, x2, c.gridX, c.scale, kW)
                                               : texel(sx, c.x1, x2, kW);
                const int v = c.kind == kTiled ? tile(sy, y, c.y1, y2, c.gridY, c.scale, kH)
                                               : texel(sy, c.y1, y2, kH);
                const bool inside = u >= 0 && v >= 0;
                const std::uint32_t expected =
                    inside ? static_cast<std::uint32_t>((v + 1) << 8 | (u + 1)) : 0u;
                ASSERT_EQ(MemImgPixel(dest, x, y), expected)
                    << c.what << ", pixel " << x << ", " << y;
                shown += inside;
            }
        EXPECT_GT(shown, 10) << c.what;
    }
}

// A base image is drawn through a graph made for the draw alone, with its alpha when it has one.
// A picture tiled without a turn shows an unbroken pattern: every row of tiles lines up with the
// first, so no seam runs along the tiles' edges.
TEST_F(DrawTest, SoftwareTilesWithoutATurnLineUpRowOnRow) {
    StartSoftware(32);
    const HandleValue g = MakePatternGraph(kGraphW, kGraphH, false, 4);
    const HandleValue target = CreateDrawableGraph(96, 64, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    const MEMIMG& dest = *GetGraphMemImg(target);
    const std::vector<std::uint32_t> tile = memimg_test::Snapshot(*GetGraphMemImg(g));
    // Offsets of either sign; the centres lie on whole pixels, where every renderer puts the tiles
    // on the same pixels.
    const struct {
        int x1, y1, x2, y2, ox, oy;
    } cases[] = {{8, 8, 90, 60, 5, 7}, {2, 4, 92, 60, -9, 13}, {0, 0, 96, 64, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x1);
        ASSERT_EQ(PutGraphTiled(c.x1, c.y1, c.x2, c.y2, c.ox, c.oy, 1.0, 0.0, g, 0), 0);
        const std::vector<std::uint32_t> got = memimg_test::Snapshot(dest);
        // The first tile's corner: the centre moved back by the offset and half the tiles.
        const double dx = c.x2 - c.x1, dy = c.y2 - c.y1;
        int n = static_cast<int>(std::sqrt(dx * dx + dy * dy) / kGraphH + 2.0);
        if (n % 2 == 0) ++n;
        const int ax = static_cast<int>(((c.x1 + c.x2) * 0.5 - c.ox % kGraphW - n * kGraphW / 2));
        const int ay = static_cast<int>(((c.y1 + c.y2) * 0.5 - c.oy % kGraphH - n * kGraphH / 2));
        for (int y = c.y1; y < c.y2; ++y)
            for (int x = c.x1; x < c.x2; ++x) {
                const int u = ((x - ax) % kGraphW + kGraphW) % kGraphW;
                const int v = ((y - ay) % kGraphH + kGraphH) % kGraphH;
                ASSERT_EQ(got[static_cast<std::size_t>(y) * 96 + x],
                          tile[static_cast<std::size_t>(v) * kGraphW + u])
                    << "pixel " << x << "," << y;
            }
    }
}

TEST_F(DrawTest, ABaseImageIsDrawnAndLeavesNoGraph) {
    StartSoftware(32);
    MEMIMG& screen = GraphicsSystemState.ScreenImage;
    FillMemImgRect(&screen, nullptr, 0x000000);
    const int graphs = GetGraphHandleCount();
    BASEIMAGE plain{}, keyed{};
    ASSERT_EQ(NewBaseImageXrgb8(4, 3, &plain), 0);
    ASSERT_EQ(NewBaseImageArgb8(4, 3, &keyed), 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            WriteBaseImagePixelRgba(&plain, x, y, 10 * x + 1, 20 * y + 2, 3, 255);
            WriteBaseImagePixelRgba(&keyed, x, y, 200, 100, 50, x < 2 ? 0 : 255);
        }
    }
    EXPECT_EQ(PutBaseImage(10, 20, &plain), 0);
    EXPECT_EQ(PutBaseImage(30, 20, &keyed), 0);
    EXPECT_EQ(PutBaseImage(0, 0, nullptr), -1);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(MemImgPixel(screen, 10 + x, 20 + y),
                      static_cast<std::uint32_t>((10 * x + 1) << 16 | (20 * y + 2) << 8 | 3));
            EXPECT_EQ(MemImgPixel(screen, 30 + x, 20 + y), x < 2 ? 0u : 0xC86432u);
        }
    }
    EXPECT_EQ(MemImgPixel(screen, 14, 20), 0u);
    EXPECT_EQ(GetGraphHandleCount(), graphs);
    DisposeBaseImage(&plain);
    DisposeBaseImage(&keyed);
}

// Plain and same-size stretched draws of a plain graph, pixel by pixel against the reference
// rules of the renderer, into the back buffer.
TEST_F(DrawTest, PlainAndStretchedDrawsFollowTheReferencePixelRules) {
    StartSoftware(32);
    const HandleValue g = MakePatternGraph(kGraphW, kGraphH, false, 3);
    const HandleValue blendGraph = MakeBlendGraph(kGraphW, kGraphH);
    ASSERT_GE(g, 0);
    ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
    MEMIMG& screen = GraphicsSystemState.ScreenImage;
    const MEMIMG& src = *GetGraphMemImg(g);
    const MEMIMG& blendImage = LookUpGraphRecord(blendGraph, 0)->Image->Image;
    unsigned seed = 100;
    for (const Setting& s : Settings()) {
        Apply(s, blendGraph);
        for (int t : {0, 1}) {
            for (bool stretched : {false, true}) {
                // Only the rows the draw can reach are compared.
                Scramble(screen, seed++);
                std::vector<std::uint32_t> before;
                for (int y = 0; y < 40; ++y)
                    for (int x = 0; x < 40; ++x)
                        before.push_back(memimg_test::ReadRaw(screen, x, y));
                if (stretched)
                    ASSERT_EQ(PutGraphStretched(7, 5, 7 + kGraphW, 5 + kGraphH, g, t), 0);
                else
                    ASSERT_EQ(PutGraph(7, 5, g, t), 0);
                const memimg_ref::Draw draw{1,
                                            memimg_ref::kPlain,
                                            s.mode,
                                            160,
                                            s.bright,
                                            s.blend,
                                            t != 0 && src.Shared->UseTransColor != 0,
                                            src.Shared->TransColor,
                                            !stretched};
                for (int y = 0; y < 40; ++y) {
                    for (int x = 0; x < 40; ++x) {
                        std::uint32_t want = before[y * 40 + x];
                        const int sx = x - 7, sy = y - 5;
                        if (sx >= 0 && sy >= 0 && sx < kGraphW && sy < kGraphH) {
                            const std::uint32_t q =
                                s.blend ? memimg_ref::BlendWeight(
                                              128, 64,
                                              blendImage.Pixels[sy * blendImage.Shared->Pitch + sx])
                                        : 0;
                            want = memimg_ref::BlendPixel(draw, memimg_test::ReadRaw(src, sx, sy),
                                                          nullptr, q, want);
                        }
                        ASSERT_EQ(memimg_test::ReadRaw(screen, x, y), want)
                            << x << "," << y << " mode " << s.mode << " bright " << std::hex
                            << s.bright << " blend " << s.blend << " t " << t << " stretched "
                            << stretched;
                    }
                }
            }
        }
    }
}

// A graph stretched so far that its edges lie beyond what the renderer's arithmetic holds (an
// image or a text zoomed by millions) still shows the source pixels its stretch puts on the
// screen, on every stretch form: the edge between two source columns where it falls, the rest of
// the screen in those columns' pixels.
TEST_F(DrawTest, AStretchBeyondTheExactRangeShowsTheSourcePixelsItPutsOnTheScreen) {
    StartSoftware(32);
    const HandleValue g = MakePatternGraph(kGraphW, kGraphH, false, 5);
    ASSERT_GE(g, 0);
    ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
    const MEMIMG& screen = GraphicsSystemState.ScreenImage;
    const MEMIMG& src = *GetGraphMemImg(g);
    enum Form { kInt, kFloat, kSubRect };
    struct Case {
        Form form;
        double k;    // screen pixels per source pixel
        int column;  // the edge after this source column falls on screen x 20
        int row;     // this source row's middle lies on screen y 10
    };
    const Case cases[] = {
        {kInt, 4, 3, 2},       {kInt, 4e7, 10, 7},    {kInt, 8e7, 0, 0},
        {kFloat, 3e7, 22, 18}, {kFloat, 1e9, 5, 9},   {kFloat, -2e8, 12, 3},
        {kSubRect, 5e6, 2, 1}, {kSubRect, 4e8, 6, 4}, {kSubRect, 1e10, 7, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "form " << c.form << ", " << c.k << " per pixel");
        Scramble(const_cast<MEMIMG&>(screen), 7);
        // A sub-rectangle drawn from column 2, row 1 of the graph: its own columns count from
        // there.
        const int fromX = c.form == kSubRect ? 2 : 0, fromY = c.form == kSubRect ? 1 : 0;
        const int w = kGraphW - fromX, h = kGraphH - fromY;
        // Mirrored (a negative k) the columns run right to left from the first edge.
        const double x1 = 20 - (c.column + 1) * c.k, x2 = x1 + w * c.k;
        const double y1 = 10 - (c.row + 0.5) * std::abs(c.k), y2 = y1 + h * std::abs(c.k);
        switch (c.form) {
            case kInt:
                ASSERT_EQ(PutGraphStretched(static_cast<int>(x1), static_cast<int>(y1),
                                            static_cast<int>(x2), static_cast<int>(y2), g, 0),
                          0);
                break;
            case kFloat:
                ASSERT_EQ(PutGraphStretchedF(static_cast<float>(x1), static_cast<float>(y1),
                                             static_cast<float>(x2), static_cast<float>(y2), g, 0),
                          0);
                break;
            case kSubRect:
                ASSERT_EQ(PutGraphSubRectStretchedF(static_cast<float>(x1), static_cast<float>(y1),
                                                    static_cast<float>(x2), static_cast<float>(y2),
                                                    fromX, fromY, w, h, g, 0),
                          0);
                break;
        }
        // Each probed pixel shows the source pixel under its centre, as the coordinates passed
        // (a float holds only so many digits) put it; a pixel on a source pixel's edge is not
        // judged.
        const auto passed = [&](double v) {
            return c.form == kInt ? static_cast<double>(static_cast<int>(v))
                                  : static_cast<double>(static_cast<float>(v));
        };
        const double X1 = passed(x1), X2 = passed(x2), Y1 = passed(y1), Y2 = passed(y2);
        int judged = 0;
        for (const auto& [px, py] : {std::pair{0, 0}, {19, 10}, {20, 10}, {40, 12}, {63, 47}}) {
            const double kx = (X2 - X1) / w, ky = (Y2 - Y1) / h;
            const double u = (px + 0.5 - X1) / kx, v = (py + 0.5 - Y1) / ky;
            // Within a quarter of a screen pixel of a source pixel's edge.
            const auto near = [](double t, double k) {
                return std::abs(t - std::round(t)) * std::abs(k) < 0.25;
            };
            if (u < 0 || v < 0 || u >= w || v >= h || near(u, kx) || near(v, ky)) continue;
            ++judged;
            EXPECT_EQ(
                memimg_test::ReadRaw(screen, px, py),
                memimg_test::ReadRaw(src, fromX + static_cast<int>(u), fromY + static_cast<int>(v)))
                << "(" << px << ", " << py << ") source " << u << ", " << v;
        }
        EXPECT_GE(judged, 3);
    }
}

TEST_F(DrawTest, SettersClampStoreAndRefuse) {
    StartSoftware(32);
    const DrawSettingsData& d = GraphicsSystemState.DrawSettings;
    EXPECT_EQ(SelectBlendMode(1, 300), 0);
    EXPECT_EQ(d.BlendMode, 1);
    EXPECT_EQ(d.BlendParam, 255);
    EXPECT_EQ(MemImgDrawState.BlendParam, 255);
    // Modes beyond the blend tables' last row are refused and change nothing.
    EXPECT_EQ(SelectBlendMode(33, 10), -1);
    EXPECT_EQ(SelectBlendMode(-1, 10), -1);
    EXPECT_EQ(d.BlendMode, 1);
    EXPECT_EQ(d.BlendParam, 255);
    EXPECT_EQ(SelectBlendMode(DX_BLEND_CUSTOM, -4), 0);
    EXPECT_EQ(d.BlendParam, 0);

    EXPECT_EQ(SetBrightnessColor(-5, 128, 999), 0);
    int r, g, b;
    GetBrightnessColor(&r, &g, &b);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(MemImgDrawState.DrawBright & 0xFFFFFF, 0x0080FFu);

    const HandleValue graph = MakePatternGraph(8, 8, false, 0);
    const HandleValue blend = MakeBlendGraph(4, 4);
    EXPECT_EQ(SetBlendGraph(blend, 3, 0, 0), -1);
    EXPECT_EQ(d.BlendGraph, -1);
    EXPECT_EQ(SetBlendGraphWithBorder(blend, 40, 300), 0);
    EXPECT_EQ(d.BlendGraph, blend);
    EXPECT_EQ(d.BlendBorderParam, 40);
    EXPECT_EQ(d.BlendBorderRange, 255);
    EXPECT_EQ(SetBlendGraph(blend, 1, 300, -3), 0);
    EXPECT_EQ(d.BlendGraph, blend);
    EXPECT_EQ(d.BlendBorderParam, 255);
    EXPECT_EQ(d.BlendBorderRange, 0);
    // A blend graph smaller than the drawn graph cannot weigh its pixels.
    SelectBlendMode(DX_BLEND_ALPHA, 128);
    EXPECT_EQ(PutGraph(0, 0, graph, 0), -1);
    EXPECT_EQ(SetBlendGraph(0, 0, 0, 0), 0);
    EXPECT_EQ(d.BlendGraph, -1);
    EXPECT_EQ(GraphicsSystemState.SoftwareBlendImage, nullptr);
    EXPECT_EQ(PutGraph(0, 0, graph, 0), 0);
    // A deleted blend graph is not read.
    EXPECT_EQ(SetBlendGraph(blend, 2, 0, 0), 0);
    DestroyGraph(blend);
    EXPECT_EQ(PutGraph(0, 0, graph, 0), -1);
    EXPECT_EQ(PaintTriangle(0, 0, 5, 0, 0, 5, 0x123456, 1), 0);
    // Bad handles.
    EXPECT_EQ(PutGraph(0, 0, graph + 1, 0), -1);
    EXPECT_EQ(PutGraphRotatedF(0, 0, 1.0, 1.0, -7, 0, 0, 0), -1);
    EXPECT_EQ(BindStageTexture(16, graph), -1);
    EXPECT_EQ(BindStageTexture(2, graph + 1), -1);
    EXPECT_EQ(BindStageTexture(2, graph), 0);
    EXPECT_EQ(d.StageTextures[2], graph);
    EXPECT_EQ(BindStageTexture(2, -1), 0);
    EXPECT_EQ(d.StageTextures[2], 0);
    EXPECT_EQ(SetTextureAddressModes(1, 2, -1), 0);
    EXPECT_EQ(d.TextureAddressU[15], 1);
    EXPECT_EQ(d.TextureAddressV[0], 2);
    EXPECT_EQ(SetTextureAddressModes(4, 4, 16), 0);
    EXPECT_EQ(d.TextureAddressU[0], 1);
}

TEST_F(DrawTest, DrawsUnderAnEmptyAreaOrBeforeStartDoNothing) {
    EXPECT_EQ(PutGraph(0, 0, 0x08000000, 0), -1);
    StartSoftware(32);
    const HandleValue g = MakePatternGraph(8, 8, false, 5);
    MEMIMG& screen = GraphicsSystemState.ScreenImage;
    Scramble(screen, 9);
    const std::vector<std::uint32_t> before = memimg_test::Snapshot(screen);
    ASSERT_EQ(SetDrawClipRect(RECT{10, 10, 10, 50}), 0);
    EXPECT_EQ(PutGraph(10, 10, g, 0), 0);
    EXPECT_EQ(PaintFilledBox(0, 0, 100, 100, 0xFFFFFF), 0);
    EXPECT_EQ(CountChanged(screen, before), 0);
}

TEST_F(DrawTest, TheExamplesOfTheGraphOperationsHold) {
    StartSoftware(32);
    const HandleValue g = MakePatternGraph(kGraphW, kGraphH, false, 7);
    const MEMIMG& src = *GetGraphMemImg(g);
    MEMIMG& screen = GraphicsSystemState.ScreenImage;

    // Stretched to reversed corners: half a turn.
    Scramble(screen, 1);
    ASSERT_EQ(PutGraphStretched(kGraphW, kGraphH, 0, 0, g, 0), 0);
    for (int y = 0; y < kGraphH; ++y)
        for (int x = 0; x < kGraphW; ++x)
            ASSERT_EQ(memimg_test::ReadRaw(screen, x, y),
                      memimg_test::ReadRaw(src, kGraphW - 1 - x, kGraphH - 1 - y));

    // A sub-rectangle of width 0 is refused; mirrored, it shows its own pixels mirrored in place.
    EXPECT_EQ(PutGraphSubRect(0, 0, 0, 0, 0, 5, g, 0, 0, 0), -1);
    EXPECT_EQ(PutGraphSubRectStretched(0, 0, 9, 9, 0, 0, 5, 0, g, 0), -1);
    Scramble(screen, 2);
    const std::vector<std::uint32_t> before = memimg_test::Snapshot(screen);
    ASSERT_EQ(PutGraphSubRect(100, 50, 4, 6, 12, 9, g, 0, 1, 0), 0);
    for (int y = 45; y < 65; ++y) {
        for (int x = 95; x < 120; ++x) {
            const bool inside = x >= 100 && x < 112 && y >= 50 && y < 59;
            const std::uint32_t want =
                inside ? memimg_test::ReadRaw(src, 4 + 11 - (x - 100), 6 + y - 50)
                       : before[y * 640 + x];
            ASSERT_EQ(memimg_test::ReadRaw(screen, x, y), want) << x << "," << y;
        }
    }
    // The draw area is back as it was.
    RECT area;
    GetDrawClipRect(&area);
    EXPECT_EQ(area.right, 640);
    EXPECT_EQ(MemImgDrawState.DrawArea.right, 640);
    EXPECT_EQ(MemImgDrawState.DrawArea.left, 0);

    // The derived-graph forms draw the same rectangle.
    Scramble(screen, 3);
    ASSERT_EQ(PutGraphSubRectF(200.0f, 100.0f, 4.0f, 6.0f, 12.0f, 9.0f, g, 0, 0, 0), 0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(memimg_test::ReadRaw(screen, 200 + x, 100 + y),
                      memimg_test::ReadRaw(src, 4 + x, 6 + y));
    const int graphs = GetGraphHandleCount();
    ASSERT_EQ(PutGraphSubRectStretchedF(300.0f, 100.0f, 324.0f, 118.0f, 4, 6, 12, 9, g, 0), 0);
    EXPECT_EQ(GetGraphHandleCount(), graphs);
    EXPECT_EQ(memimg_test::ReadRaw(screen, 301, 101), memimg_test::ReadRaw(src, 4, 6));

    // Fills of graph rectangles: inside the graph only, whatever the screen's settings are.
    EXPECT_EQ(FillGraphRect(g, 20, 0, 5, 4, 1, 2, 3, 255), -1);
    EXPECT_EQ(FillGraphRect(g, -1, 0, 5, 4, 1, 2, 3, 255), -1);
    SetDrawClipRect(RECT{0, 0, 1, 1});
    SelectBlendMode(DX_BLEND_ALPHA, 10);
    const std::uint32_t corner = memimg_test::ReadRaw(src, 0, 0);
    ASSERT_EQ(FillGraphRect(g, 2, 3, 5, 4, 300, 20, 30, 255), 0);
    const std::uint32_t fill = ComposeScreenColor(255, 20, 30);
    EXPECT_EQ(memimg_test::ReadRaw(src, 2, 3), fill);
    EXPECT_EQ(memimg_test::ReadRaw(src, 6, 6), fill);
    EXPECT_NE(memimg_test::ReadRaw(src, 7, 3), fill);
    EXPECT_NE(memimg_test::ReadRaw(src, 2, 7), fill);
    EXPECT_EQ(memimg_test::ReadRaw(src, 0, 0), corner);
    EXPECT_EQ(MemImgDrawState.BlendMode, DX_BLEND_ALPHA);
    EXPECT_EQ(MemImgDrawState.DrawArea.right, 1);
}

TEST_F(DrawTest, SineLookUpUsesTheTableWithinTenRadians) {
    StartSoftware(32);
    float s, c;
    LookUpSinCos(1.5707964f, &s, &c);
    EXPECT_EQ(s, SineTable[16384]);
    EXPECT_EQ(c, SineTable[32768]);
    EXPECT_EQ(s, 1.0f);
    LookUpSinCos(10.0f, &s, &c);
    const int index = static_cast<int>(std::lrint(10.0f * 10430.378f)) & 0xFFFF;
    EXPECT_EQ(s, SineTable[index]);
    EXPECT_EQ(c, SineTable[(index + 16384) & 0xFFFF]);
    LookUpSinCos(-10.0f, &s, &c);
    EXPECT_EQ(s, SineTable[(-static_cast<int>(std::lrint(10.0f * 10430.378f))) & 0xFFFF]);
    float es, ec;
    LookUpSinCos(10.0001f, &s, &c);
    SinCosFloat(10.0001f, &es, &ec);
    EXPECT_EQ(s, es);
    EXPECT_EQ(c, ec);
}

// ---- Device path ----

float ArgFloat(const std::string& text) {
    return std::strtof(text.c_str() + 1, nullptr);
}

TEST_F(DrawTest, DeviceGraphDrawsMakeOneDispatcherCallWithThePartArguments) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    const HandleValue g = MakePatternGraph(kGraphW, kGraphH, false, 1);
    ASSERT_GE(g, 0);
    GraphHandleRecord* r = LookUpGraphRecord(g, 0);
    ASSERT_EQ(r->Image->Format.DeviceImage, 1);
    const void* rec = r;
    const void* none = nullptr;
    GraphQuad quad{};
    GraphQuadList list{1, &quad, g, 1};
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"PutGraph", [&] { return PutGraph(3, 4, g, 1); }, "DrawGraphAtPoint",
         ArgTexts(3, 4, 3.0f, 4.0f, rec, none, 1, 1)},
        {"PutGraphF", [&] { return PutGraphF(3.5f, -4.5f, g, 0); }, "DrawGraphAtPoint",
         ArgTexts(3, -4, 3.5f, -4.5f, rec, none, 0, 0)},
        {"PutGraphStretched", [&] { return PutGraphStretched(1, 2, 30, 40, g, 1); },
         "DrawGraphStretched", ArgTexts(1, 2, 30, 40, 1.0f, 2.0f, 30.0f, 40.0f, rec, none, 1, 1)},
        {"PutGraphStretchedF", [&] { return PutGraphStretchedF(1.5f, 2.5f, -30.5f, 40.5f, g, 1); },
         "DrawGraphStretched", ArgTexts(1, 2, -30, 40, 1.5f, 2.5f, -30.5f, 40.5f, rec, none, 1, 0)},
        {"PutGraphReversed", [&] { return PutGraphReversed(1, 2, g, 1, 1, 1); },
         "DrawGraphStretched", ArgTexts(25, 22, 1, 2, 25.0f, 22.0f, 1.0f, 2.0f, rec, none, 1, 1)},
        {"PutGraphRotatedF", [&] { return PutGraphRotatedF(10.5f, 20.5f, 1.5, 0.25, g, 1, 1, 0); },
         "DrawGraphRotated", ArgTexts(10, 20, 10.5f, 20.5f, 1.5, 0.25, rec, none, 1, 1, 0)},
        {"PutGraphRotatedFastF",
         [&] { return PutGraphRotatedFastF(10.5f, 20.5f, 1.5f, 0.25f, g, 0, 0, 1); },
         "DrawGraphRotatedFast", ArgTexts(10, 20, 10.5f, 20.5f, 1.5f, 0.25f, rec, none, 0, 0, 1)},
        {"PutGraphOnQuadF", [&] { return PutGraphOnQuadF(1, 2, 3, 4, 5, 6, 7, 8, g, 1); },
         "DrawGraphOnQuad",
         ArgTexts(1.0f, 2.0f, 3.0f, 4.0f, 7.0f, 8.0f, 5.0f, 6.0f, rec, none, 1, 0)},
        {"PutGraphRotated3 turned only",
         [&] { return PutGraphRotated3(30, 25, 12, 10, 1.0, 1.0, 0.5, g, 1, 0, 0); },
         "DrawGraphRotated", ArgTexts(30, 25, 30.0f, 25.0f, 1.0, 0.5, rec, none, 1, 0, 0)},
        {"PutGraphRotated3 scaled only",
         [&] { return PutGraphRotated3(30, 25, 4, 5, 2.0, 0.5, 0.0, g, 1, 1, 0); },
         "DrawGraphStretched",
         ArgTexts(70, 22, 22, 32, 70.0f, 22.5f, 22.0f, 32.5f, rec, none, 1, 0)},
        {"PutGraphList", [&] { return PutGraphList(&list); }, "DrawGraphList",
         ArgTexts(static_cast<const void*>(&list), rec, none)},
    };
    for (const Case& c : cases) {
        b.calls.clear();
        EXPECT_EQ(c.call(), 0) << c.what;
        const auto calls = b.Named(c.name);
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(calls[0].args, c.args) << c.what;
    }

    // A float sub-rectangle of a one-piece graph is one quad of a list.
    b.calls.clear();
    ASSERT_EQ(PutGraphSubRectF(5.0f, 6.0f, 2.0f, 3.0f, 10.0f, 8.0f, g, 1, 1, 0), 0);
    EXPECT_EQ(b.Named("DrawGraphList").size(), 1u);

    // Turned and scaled about a pivot: four corners in the device's order, as they are (a device
    // without exact pixel centres moves every four-corner draw onto them itself).
    b.calls.clear();
    ASSERT_EQ(PutGraphRotated3(30, 25, 5, 6, 2.0, 1.5, 0.4, g, 1, 0, 0), 0);
    auto quads = b.Named("DrawGraphOnQuad");
    ASSERT_EQ(quads.size(), 1u);
    float sine, cosine;
    SinCosFloat(0.4f, &sine, &cosine);
    const float left = -10.0f, right = 38.0f, top = -9.0f, bottom = 21.0f;
    const float want[8][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    for (int i = 0; i < 4; ++i) {
        const float x = cosine * want[i][0] - sine * want[i][1] + 30;
        const float y = cosine * want[i][1] + sine * want[i][0] + 25;
        EXPECT_NEAR(ArgFloat(quads[0].args[2 * i]), x, 1e-3) << i;
        EXPECT_NEAR(ArgFloat(quads[0].args[2 * i + 1]), y, 1e-3) << i;
    }
    EXPECT_EQ(quads[0].args[11], "1");

    // Tiles: an odd count per side, and none for a scale of 0; a tiny scale stays bounded.
    b.calls.clear();
    ASSERT_EQ(PutGraphTiled(0, 0, 100, 60, 3, -4, 1.0, 0.3, g, 1), 0);
    const std::size_t tiles = b.Named("DrawGraphOnQuad").size();
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(tiles))));
    EXPECT_EQ(static_cast<std::size_t>(side * side), tiles);
    EXPECT_EQ(side, 7);
    b.calls.clear();
    EXPECT_EQ(PutGraphTiled(0, 0, 100, 60, 0, 0, 0.0, 0.0, g, 1), 0);
    EXPECT_EQ(PutGraphTiled(0, 0, 0, 60, 0, 0, 1.0, 0.0, g, 1), 0);
    EXPECT_TRUE(b.Named("DrawGraphOnQuad").empty());
    EXPECT_EQ(PutGraphTiled(0, 0, 10, 10, 0, 0, 1e-9, 0.0, g, 1), 0);
    const std::size_t tiny = b.Named("DrawGraphOnQuad").size();
    EXPECT_LE(tiny, 17u * 17u);
    EXPECT_EQ(tiny % 2, 1u);
    RECT area;
    GetDrawClipRect(&area);
    EXPECT_EQ(area.right, 640);
    EXPECT_EQ(area.bottom, 480);
}

TEST_F(DrawTest, SubtractionOnADeviceWithoutReverseSubtractIsInvertAddInvert) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    const HandleValue g = MakePatternGraph(kGraphW, kGraphH, false, 1);
    ASSERT_EQ(SelectBlendMode(DX_BLEND_SUBTRACT, 100), 0);
    ASSERT_EQ(SetBrightnessColor(10, 20, 30), 0);
    const std::uint32_t white = ComposeScreenColor(255, 255, 255);
    for (int shape = 0; shape < 2; ++shape) {
        b.calls.clear();
        if (shape)
            ASSERT_EQ(PaintFilledBox(-5, 10, 20, 700, 0xFF102030u), 0);
        else
            ASSERT_EQ(PutGraph(3, 4, g, 1), 0);
        std::vector<std::string> draws;
        for (const auto& c : b.calls)
            if (c.name == "FillRectangle" || c.name == "DrawGraphAtPoint")
                draws.push_back(c.name + " " + c.args.back());
        const std::string fill = "FillRectangle " + ZiDaz::testing::ArgText(white);
        const std::string drawn =
            shape ? "FillRectangle " + ZiDaz::testing::ArgText(0xFF102030u) : "DrawGraphAtPoint 1";
        EXPECT_EQ(draws, (std::vector<std::string>{fill, drawn, fill}));
        // The inversions cover the bounding rectangle clamped into the draw area.
        const auto fills = b.Named("FillRectangle");
        EXPECT_EQ(fills.front().args,
                  shape ? ArgTexts(0, 10, 20, 480, white) : ArgTexts(3, 4, 27, 24, white));
        const DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        EXPECT_EQ(d.BlendMode, DX_BLEND_SUBTRACT);
        EXPECT_EQ(d.BlendParam, 100);
        EXPECT_EQ(d.BrightRed, 10);
    }
    // A device with the operation draws once.
    GraphicsSystemState.ReverseSubtractCapable = 1;
    b.calls.clear();
    ASSERT_EQ(PutGraph(3, 4, g, 1), 0);
    EXPECT_TRUE(b.Named("FillRectangle").empty());
    EXPECT_EQ(b.Named("DrawGraphAtPoint").size(), 1u);
}

// The brightness in force each time the device fills a rectangle.
std::vector<int> gFillBrightness;
int RecordFillBrightness(int, int, int, int, std::uint32_t) {
    int r = 0, g = 0, b = 0;
    GetBrightnessColor(&r, &g, &b);
    gFillBrightness.push_back(r << 16 | g << 8 | b);
    return 0;
}

// A fill of part of a drawable device graph paints the colour itself, as a graph held in memory
// gets it: the screen's brightness is set aside while the device fills, and back afterwards.
TEST_F(DrawTest, AFillOfPartOfADeviceGraphIsNotDarkenedByTheScreensBrightness) {
    StartDevice(4096, false);
    // The recording table with its fill replaced, kept until the library ends after the test.
    static GraphicsBackendTable table;
    table = *GetGraphicsBackendTable(1);
    table.FillRectangle = RecordFillBrightness;
    SetGraphicsBackendTable(1, &table);
    const HandleValue g = CreateDrawableGraph(32, 32, 0);
    ASSERT_GT(g, 0);
    ASSERT_EQ(LookUpGraphRecord(g, 0)->Image->Format.DeviceImage, 1);
    ASSERT_EQ(SetBrightnessColor(128, 200, 64), 0);
    gFillBrightness.clear();
    ASSERT_EQ(FillGraphRect(g, 3, 5, 14, 9, 0xE0, 0x80, 0x40, 255), 0);
    EXPECT_EQ(gFillBrightness, std::vector<int>{0xFFFFFF});
    int r = 0, gr = 0, b = 0;
    GetBrightnessColor(&r, &gr, &b);
    EXPECT_EQ(r << 16 | gr << 8 | b, 128 << 16 | 200 << 8 | 64);
    DeleteHandle(g);
}

}  // namespace
