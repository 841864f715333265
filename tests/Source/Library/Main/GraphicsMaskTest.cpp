// The mask layer and Mask handles: filling, drawing mask images in their three modes, the bracket
// around software draws with its nesting and deferred close, growth with the draw target, the
// rebuild after a device loss, and the device path through the recording back end.
#include <functional>

#include "GraphTestSupport.h"
#include "Main/DxMask.h"

using namespace velk_graph_test;
using ZiDaz::testing::RecordingBackend;

namespace {

// Fixture for the mask tests. The helpers work straight on the library's globals,
// GraphicsSystemState and MaskLayerState, so a test must start the module before calling them, and
// LayerByte also needs an existing layer. Mask images make a round trip through a PNG file, which
// puts the file loader under test along with the drawing.
class MaskTest : public GraphFixture {
  protected:
    // Writes an image whose blue channel is blue(x, y), with noise in red and green so that a
    // reader taking the wrong channel shows.
    HandleValue MakeMask(const std::string& name, int w, int h,
                         const std::function<int(int, int)>& blue) {
        BASEIMAGE image{};
        EXPECT_EQ(NewBaseImageXrgb8(w, h, &image), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Blue sits in the low byte, the channel the mask loader is expected to take. The
                // & 0xFF lets a callback return more than 255: 1 + 39 + 29 * 40 = 1200 is stored
                // as 176.
                std::uint32_t p = static_cast<std::uint32_t>((x * 37 + y) & 0xFF) << 16 |
                                  static_cast<std::uint32_t>((y * 11 + 5) & 0xFF) << 8 |
                                  static_cast<std::uint32_t>(blue(x, y) & 0xFF);
                // Rows are stepped by Pitch, not by w * 4, because a row may carry padding. The
                // copy goes through memcpy so the byte buffer is not accessed through a wider
                // pointer type.
                std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p,
                            4);
            }
        std::u16string path = Wide(Path(name));
        EXPECT_EQ(WriteBaseImagePngFile(path.c_str(), &image, 1), 0);
        DisposeBaseImage(&image);
        // The in-memory image is gone by now, so the mask can come only from the file. A failed
        // load shows up as a negative handle, which most callers check with ASSERT_GE.
        return LoadMaskWide(path.c_str(), 0);
    }

    // Copies the raw screen buffer, row padding included, so that Restore can put it back with one
    // memcpy. The screen must keep its size and depth between the two calls: Restore writes as
    // many bytes as the snapshot holds and does not compare sizes.
    static std::vector<std::uint8_t> Snapshot() {
        const MEMIMG& s = GraphicsSystemState.ScreenImage;
        const std::uint8_t* p = s.Shared->Pixels;
        return {p, p + static_cast<std::size_t>(s.Shared->Pitch) * s.Height};
    }
    static void Restore(const std::vector<std::uint8_t>& bytes) {
        std::memcpy(GraphicsSystemState.ScreenImage.Shared->Pixels, bytes.data(), bytes.size());
    }
    // The layer has one byte per pixel. There is no range check, so x and y must lie inside the
    // current layer.
    static std::uint8_t LayerByte(int x, int y) {
        return MaskLayerState.Bytes[y * MaskLayerState.Pitch + x];
    }

    // Draws a box the way every primitive draws: bracketed while masking is on.
    static void Box(RECT r, int red, int green, int blue) {
        // While the layer is in use this is the work image, not the screen. EndMaskedDraw then
        // carries the rectangle over to the real target, letting through the pixels whose layer
        // byte is 0.
        MEMIMG* dest = GraphicsSystemState.SoftwareDrawDestination;
        if (MaskLayerInUse()) BeginMaskedDraw(r);
        FillMemImgBox(dest, &r, ComposeFormatColor(dest->Shared->Format, red, green, blue, 255));
        if (MaskLayerInUse()) EndMaskedDraw(r);
    }

    // Runs draw() unmasked and then masked from the same screen; the masked result must equal
    // the unmasked one exactly where the layer's byte is 0 and the old screen elsewhere.
    // Returns the number of pixels the masked draw changed.
    int ExpectMaskedEqualsCombined(const std::function<void()>& draw) {
        // Both runs must start from identical pixels, so the screen is saved here and put back
        // between them. The masked result is what stays on the screen at the end, with masking
        // switched on, and a further call starts from that picture.
        const std::vector<std::uint8_t> before = Snapshot();
        // Switching use off leaves the layer's bytes in place, so the same mask applies again when
        // it is switched back on below.
        EXPECT_EQ(SetMaskLayerActive(0), 0);
        draw();
        const std::vector<std::uint8_t> plain = Snapshot();
        Restore(before);
        EXPECT_EQ(SetMaskLayerActive(1), 0);
        EXPECT_TRUE(MaskLayerInUse());
        draw();
        const std::vector<std::uint8_t> masked = Snapshot();
        const MEMIMG& s = GraphicsSystemState.ScreenImage;
        // Depths of 8, 16 and 32 bits give 1, 2 and 4 bytes, so the comparison works on stored
        // pixels and needs no colour conversion.
        const int bpp = s.Shared->Format->BitsPerPixel / 8;
        int wrong = 0, changed = 0;
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * s.Shared->Pitch + x * bpp;
                const auto& want = LayerByte(x, y) == 0 ? plain : before;
                // The increment sits inside the condition: wrong counts each mismatch, but only
                // the first three are reported, which keeps a broken full-screen draw from
                // printing 307200 failures.
                if (std::memcmp(&masked[i], &want[i], bpp) != 0 && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
                // A pixel drawn in the colour it already had does not count as changed. Callers
                // expecting an exact number must therefore draw in a colour that differs from the
                // screen.
                if (std::memcmp(&masked[i], &before[i], bpp) != 0) ++changed;
            }
        EXPECT_EQ(wrong, 0);
        return changed;
    }
};

// The parameter is the colour depth handed to StartSoftware. Tests that need a single depth use
// MaskTest directly and are not repeated.
class MaskDepthTest : public MaskTest, public ::testing::WithParamInterface<int> {};

TEST_P(MaskDepthTest, AFilledLayerBlocksEverythingAndAnEmptyOneNothing) {
    StartSoftware(GetParam());
    ASSERT_EQ(CreateMaskLayer(), 0);
    EXPECT_TRUE(MaskLayerInUse());
    EXPECT_EQ(GraphicsSystemState.SoftwareDrawDestination, &MaskLayerState.WorkImage);
    ASSERT_EQ(FillMaskLayer(1), 0);
    // The blocked box must leave the screen as it was. That also sets up the next check, which
    // counts 640 * 480 changed pixels and would fall short if some already had the new colour.
    EXPECT_EQ(ExpectMaskedEqualsCombined([] { Box(RECT{0, 0, 640, 480}, 200, 40, 90); }), 0);
    ASSERT_EQ(FillMaskLayer(0), 0);
    EXPECT_EQ(ExpectMaskedEqualsCombined([] {
                  Box(RECT{0, 0, 640, 480}, 10, 240, 30);
              }),
              640 * 480);
}

TEST_P(MaskDepthTest, OrOfAHalfOpaqueMaskBlocksExactlyThatHalf) {
    StartSoftware(GetParam());
    ASSERT_EQ(CreateMaskLayer(), 0);
    // The left 32 columns are opaque and the right 32 are zero. ORed into an empty layer, the
    // right half must leave its bytes at 0.
    HandleValue mask = MakeMask("half.png", 64, 32, [](int x, int) { return x < 32 ? 0xFF : 0; });
    ASSERT_GE(mask, 0);
    int w = 0, h = 0;
    EXPECT_EQ(GetMaskSize(&w, &h, mask), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    ASSERT_EQ(FillMaskLayer(0), 0);
    ASSERT_EQ(DrawMask(100, 50, mask, DX_MASKDRAW_OR), 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Drawn at (100, 50), the opaque half covers x 100 to 131 and y 50 to 81. That is 32 *
            // 32 = 1024 blocked pixels, so the full-screen box below changes 307200 - 1024 =
            // 306176.
            bool blocked = x >= 100 && x < 132 && y >= 50 && y < 82;
            ASSERT_EQ(LayerByte(x, y), blocked ? 0xFF : 0) << x << "," << y;
        }
    EXPECT_EQ(ExpectMaskedEqualsCombined([] {
                  Box(RECT{0, 0, 640, 480}, 90, 90, 250);
              }),
              640 * 480 - 32 * 32);
}

// Every drawing primitive of the front end goes through the bracket: under a striped layer each
// one reaches the screen exactly where the stripes let it through.
TEST_P(MaskDepthTest, EveryPrimitiveIsMaskedPixelForPixel) {
    StartSoftware(GetParam());
    ASSERT_EQ(CreateMaskLayer(), 0);
    ASSERT_EQ(FillMaskLayer(0), 0);
    // The stripes run diagonally, two pixels blocked and three open out of five. A horizontal or
    // vertical line thus crosses both kinds, even at a thickness of one pixel.
    HandleValue stripes =
        MakeMask("stripes.png", 640, 480, [](int x, int y) { return (x + y) % 5 < 2 ? 0xFF : 0; });
    ASSERT_GE(stripes, 0);
    ASSERT_EQ(DrawMask(0, 0, stripes, DX_MASKDRAW_COPY), 0);
    HandleValue graph = CreateDrawableGraph(64, 48, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(FillGraphRect(graph, 0, 0, 64, 48, 40, 200, 120, 255), 0);
    ASSERT_EQ(FillGraphRect(graph, 8, 8, 20, 20, 250, 30, 60, 255), 0);
    const std::uint32_t colour = 0x00C08040;
    // The helper calls each entry twice, once unmasked and once masked, so a new entry must draw
    // the same pixels on both calls. The lambdas hold graph and colour by reference and must not
    // outlive this test.
    const std::vector<std::pair<const char*, std::function<void()>>> primitives = {
        {"PutGraph", [&] { PutGraph(30, 40, graph, 0); }},
        {"PutGraphStretched", [&] { PutGraphStretched(100, 50, 260, 170, graph, 0); }},
        {"PutGraphReversed", [&] { PutGraphReversed(300, 60, graph, 0, 1, 0); }},
        {"PutGraphSubRect", [&] { PutGraphSubRect(400, 30, 4, 4, 40, 30, graph, 0, 0, 0); }},
        {"PutGraphRotatedF", [&] { PutGraphRotatedF(200, 300, 1.5, 0.7, graph, 0, 0, 0); }},
        {"PutGraphRotated3",
         [&] { PutGraphRotated3(450, 300, 32, 24, 2.0, 1.0, 1.1, graph, 0, 0, 0); }},
        {"PutGraphOnQuadF",
         [&] { PutGraphOnQuadF(500, 100, 620, 120, 480, 220, 630, 260, graph, 0); }},
        {"PutGraphTiled", [&] { PutGraphTiled(0, 380, 640, 480, 3, 5, 1.0, 0.2, graph, 0); }},
        {"PaintFilledBox", [&] { PaintFilledBox(10, 200, 90, 260, colour); }},
        // Corners handed over the other way round (a picture figure under a negative zoom, a
        // straight thick line drawn upwards) fill the same box.
        {"PaintFilledBox from its far corner", [&] { PaintFilledBox(190, 160, 110, 100, colour); }},
        {"PaintLine of odd thickness drawn upwards",
         [&] { PaintLine(300, 400, 300, 100, colour, 5); }},
        {"PaintBoxOutline", [&] { PaintBoxOutline(12, 270, 92, 330, colour); }},
        {"PaintLine", [&] { PaintLine(5, 5, 630, 470, colour, 1); }},
        // A thickness below 2 is the one-pixel line whatever its value (picture frames pass 0).
        {"PaintLine of thickness 0", [&] { PaintLine(5, 460, 630, 20, colour, 0); }},
        {"PaintLine of thickness -3", [&] { PaintLine(40, 100, 600, 100, colour, -3); }},
        {"PaintThickLine", [&] { PaintThickLine(600, 10, 20, 460, colour, 7); }},
        {"PaintCircle", [&] { PaintCircle(320, 240, 60, colour, 1, 1); }},
        {"PaintThickCircle", [&] { PaintCircle(320, 240, 90, colour, 0, 6); }},
        {"PaintOval", [&] { PaintOval(150, 400, 70, 30, colour, 0, 4); }},
        {"PaintTriangle", [&] { PaintTriangle(500, 300, 620, 470, 380, 440, colour, 1); }},
        // Outlined, and filled with a level bottom and an upright right edge: the pixels on the
        // last row and column of the corners' box are drawn too.
        {"PaintTriangle outline", [&] { PaintTriangle(500, 300, 620, 470, 380, 440, colour, 0); }},
        {"PaintTriangle with level and upright edges",
         [&] { PaintTriangle(201, 101, 301, 101, 201, 162, colour, 1); }},
        {"PaintTriangle with level and upright edges, the other way",
         [&] { PaintTriangle(301, 101, 301, 162, 201, 162, colour, 1); }},
    };
    for (const auto& [name, draw] : primitives) {
        SCOPED_TRACE(name);
        // The pixel comparison alone would pass for a primitive that draws nothing, hence the
        // demand for at least one changed pixel. The screen is not cleared between entries: the
        // triangle outline reuses the corners and colour of the filled triangle before it, so only
        // pixels the fill left untouched can count. Keep this in mind when adding or reordering
        // entries.
        EXPECT_GT(ExpectMaskedEqualsCombined(draw), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, MaskDepthTest, ::testing::Values(8, 16, 32));

TEST_F(MaskTest, AndWithAZeroMaskClearsTheLayerUnderItAndCopyTakesTheClippedOffset) {
    StartSoftware(32);
    ASSERT_EQ(CreateMaskLayer(), 0);
    HandleValue zero = MakeMask("zero.png", 20, 10, [](int, int) { return 0; });
    // A different value at neighbouring positions makes a wrong source offset visible. Values are
    // cut to their low byte when the image is written.
    HandleValue ramp = MakeMask("ramp.png", 40, 30, [](int x, int y) { return 1 + x + y * 40; });
    ASSERT_GE(zero, 0);
    ASSERT_GE(ramp, 0);
    ASSERT_EQ(FillMaskLayer(1), 0);
    // The 20 by 10 mask at (5, 7) covers x 5 to 24 and y 7 to 16. Bytes there become 0, and those
    // around it keep the 0xFF from the fill.
    ASSERT_EQ(DrawMask(5, 7, zero, DX_MASKDRAW_AND), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            bool under = x >= 5 && x < 25 && y >= 7 && y < 17;
            ASSERT_EQ(LayerByte(x, y), under ? 0 : 0xFF);
        }
    // A mask cut by the draw area is taken from the matching offset inside it.
    ASSERT_EQ(SetDrawClipRect(RECT{100, 100, 200, 200}), 0);
    ASSERT_EQ(FillMaskLayer(0), 0);
    ASSERT_EQ(DrawMask(90, 95, ramp, DX_MASKDRAW_COPY), 0);
    // The mask starts at (90, 95), so the corner of the draw area shows mask pixel (10, 5): 1 + 10
    // + 200 = 211.
    EXPECT_EQ(LayerByte(100, 100), (1 + 10 + 5 * 40) & 0xFF);
    // This is mask pixel (39, 29), the last one of the 40 by 30 ramp: 1200 & 0xFF = 176.
    EXPECT_EQ(LayerByte(129, 124), (1 + 39 + 29 * 40) & 0xFF);
    // The mask covers this pixel, but it lies one column left of the draw area. It was 0xFF before
    // the second fill, so a 0 here shows two things: the fill reaches beyond the draw area, and
    // DrawMask does not.
    EXPECT_EQ(LayerByte(99, 100), 0);
    EXPECT_EQ(LayerByte(100, 99), 0);
    // An unknown mode changes nothing; a bad handle is refused.
    ASSERT_EQ(DrawMask(100, 100, zero, 7), 0);
    EXPECT_EQ(LayerByte(100, 100), (1 + 10 + 5 * 40) & 0xFF);
    EXPECT_EQ(DrawMask(0, 0, zero + 1, DX_MASKDRAW_OR), -1);
    EXPECT_EQ(DeleteLibraryHandle(zero), 0);
    EXPECT_EQ(DrawMask(0, 0, zero, DX_MASKDRAW_OR), -1);
    EXPECT_EQ(GetMaskSize(nullptr, nullptr, zero), -1);
}

TEST_F(MaskTest, TheLayerOnlyGrowsAndKeepsItsContent) {
    StartSoftware(32);
    ASSERT_EQ(CreateMaskLayer(), 0);
    // Remembering the address lets the second CreateMaskLayer prove that it kept the buffer
    // instead of allocating and copying.
    std::uint8_t* bytes = MaskLayerState.Bytes;
    MaskLayerState.Bytes[3 * MaskLayerState.Pitch + 4] = 0x77;
    ASSERT_EQ(CreateMaskLayer(), 0);
    EXPECT_EQ(MaskLayerState.Bytes, bytes);
    EXPECT_EQ(LayerByte(4, 3), 0x77);
    // A larger draw target grows the layer: the old content top-left, zeros beyond.
    HandleValue big = CreateDrawableGraph(800, 600, 0);
    ASSERT_GE(big, 0);
    // The last pixel of the 640 by 480 layer. With the new pitch it belongs at byte 479 * 800 +
    // 639 = 383839, so a growth that copied the buffer as one block, without regard to the pitch,
    // would misplace it.
    MaskLayerState.Bytes[479 * MaskLayerState.Pitch + 639] = 0x55;
    ASSERT_EQ(SetDrawTarget(big), 0);
    EXPECT_EQ(MaskLayerState.Width, 800);
    EXPECT_EQ(MaskLayerState.Height, 600);
    EXPECT_EQ(MaskLayerState.Pitch, 800);
    EXPECT_EQ(LayerByte(4, 3), 0x77);
    EXPECT_EQ(LayerByte(639, 479), 0x55);
    EXPECT_EQ(LayerByte(640, 479), 0);
    EXPECT_EQ(LayerByte(639, 480), 0);
    EXPECT_EQ(LayerByte(799, 599), 0);
    EXPECT_TRUE(MaskLayerInUse());
    EXPECT_EQ(GraphicsSystemState.SoftwareDrawDestination, &MaskLayerState.WorkImage);
    EXPECT_EQ(MaskLayerState.WorkImage.Width, 800);
    // Back to the smaller screen keeps the larger layer.
    ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
    EXPECT_EQ(MaskLayerState.Width, 800);
    EXPECT_EQ(MaskLayerState.Height, 600);
}

TEST_F(MaskTest, DrawingIntoAGraphIsMaskedToo) {
    StartSoftware(16);
    HandleValue target = CreateDrawableGraph(100, 80, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(CreateMaskLayer(), 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(FillMaskLayer(0), 0);
    HandleValue stripes =
        MakeMask("stripes.png", 100, 80, [](int x, int) { return x % 3 ? 0 : 9; });
    ASSERT_EQ(DrawMask(0, 0, stripes, DX_MASKDRAW_COPY), 0);
    MEMIMG* view = GetGraphMemImg(target);
    ASSERT_NE(view, nullptr);
    FillMemImgRect(view, nullptr, 0);
    // The box overhangs the 100 by 80 target on all four sides, so the bracket has to clip it to
    // the target.
    Box(RECT{-10, -10, 200, 200}, 255, 255, 255);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(MemImgPixel(*view, x, y), x % 3 ? 0xF8FCF8u : 0u) << x << "," << y;
}

TEST_F(MaskTest, NestedBracketsComposeOnceAndAnEmptyRectangleClosesItsLevel) {
    StartSoftware(32);
    ASSERT_EQ(CreateMaskLayer(), 0);
    ASSERT_EQ(FillMaskLayer(0), 0);
    const RECT r{10, 10, 50, 50};
    MEMIMG* work = &MaskLayerState.WorkImage;
    // Both levels are opened before anything is drawn. The inner close must leave the screen
    // black, and the outer one, bringing the count to 0, copies the red box across.
    BeginMaskedDraw(r);
    BeginMaskedDraw(r);
    EXPECT_EQ(MaskLayerState.Nesting, 2);
    FillMemImgBox(work, &r, ComposeFormatColor(work->Shared->Format, 255, 0, 0, 255));
    EndMaskedDraw(r);
    EXPECT_EQ(MemImgPixel(GraphicsSystemState.ScreenImage, 20, 20), 0u);
    EndMaskedDraw(r);
    EXPECT_EQ(MaskLayerState.Nesting, 0);
    EXPECT_EQ(MemImgPixel(GraphicsSystemState.ScreenImage, 20, 20), 0xFF0000u);
    // An empty rectangle changes nothing but still closes the level.
    BeginMaskedDraw(r);
    FillMemImgBox(work, &r, ComposeFormatColor(work->Shared->Format, 0, 255, 0, 255));
    // Left equals right, so the rectangle has no width. The green box stays behind in the work
    // image and the screen keeps its red.
    EndMaskedDraw(RECT{30, 30, 30, 60});
    EXPECT_EQ(MaskLayerState.Nesting, 0);
    EXPECT_EQ(MemImgPixel(GraphicsSystemState.ScreenImage, 20, 20), 0xFF0000u);
    // An extra close does not drive the count below zero.
    EndMaskedDraw(r);
    EXPECT_EQ(MaskLayerState.Nesting, 0);
}

TEST_F(MaskTest, ADeferredCloseComposesAtTheNextClipChange) {
    StartSoftware(32);
    ASSERT_EQ(CreateMaskLayer(), 0);
    ASSERT_EQ(FillMaskLayer(0), 0);
    BeginMaskedDraw(GraphicsSystemState.DrawSettings.DrawArea);
    // Set by hand to put the bracket into the deferred state: the level stays open, and no
    // EndMaskedDraw call follows in this test.
    GraphicsSystemState.DrawSettings.MaskedDrawPending = 1;
    MEMIMG* work = &MaskLayerState.WorkImage;
    FillMemImgBox(work, nullptr, ComposeFormatColor(work->Shared->Format, 0, 0, 255, 255));
    EXPECT_EQ(MemImgPixel(GraphicsSystemState.ScreenImage, 5, 5), 0u);
    ASSERT_EQ(SetDrawClipRect(RECT{0, 0, 320, 240}), 0);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.MaskedDrawPending, 0);
    EXPECT_EQ(MaskLayerState.Nesting, 0);
    // This point is inside the old draw area but outside the new 320 by 240 one. It turns blue
    // only if the pending draw is composed with the old area, before the new clip takes effect.
    EXPECT_EQ(MemImgPixel(GraphicsSystemState.ScreenImage, 600, 400), 0x0000FFu);
}

TEST_F(MaskTest, TheLayerComesBackZeroedAfterADeviceRebuild) {
    StartSoftware(32);
    ASSERT_EQ(CreateMaskLayer(), 0);
    // Filling with 1 first gives the later zero check its meaning: had the old content been
    // carried over, the bytes would be 0xFF.
    ASSERT_EQ(FillMaskLayer(1), 0);
    ASSERT_EQ(ReleaseMaskLayerBuffers(), 0);
    EXPECT_EQ(MaskLayerState.Bytes, nullptr);
    EXPECT_FALSE(MaskLayerInUse());
    EXPECT_EQ(GraphicsSystemState.SoftwareDrawDestination, &GraphicsSystemState.ScreenImage);
    // Without a buffer, switching on is refused, and so is filling. The wish to use the layer
    // survives the release all the same, since masking is on again after RecreateMaskLayer.
    EXPECT_EQ(SetMaskLayerActive(1), -1);
    EXPECT_EQ(FillMaskLayer(1), -1);
    ASSERT_EQ(RecreateMaskLayer(), 0);
    ASSERT_NE(MaskLayerState.Bytes, nullptr);
    EXPECT_EQ(MaskLayerState.Width, 640);
    EXPECT_EQ(MaskLayerState.Height, 480);
    // Running over Pitch * Height as one range covers any row padding as well as the visible
    // pixels.
    for (int i = 0; i < MaskLayerState.Pitch * MaskLayerState.Height; ++i)
        ASSERT_EQ(MaskLayerState.Bytes[i], 0);
    EXPECT_TRUE(MaskLayerInUse());
    // With use switched off before the rebuild it stays off.
    ASSERT_EQ(SetMaskLayerActive(0), 0);
    ReleaseMaskLayerBuffers();
    RecreateMaskLayer();
    EXPECT_FALSE(MaskLayerInUse());
    EXPECT_EQ(GetMaskLayerActive(), 0);
}

TEST_F(MaskTest, CreateReportsAFailedAllocationAndDeleteSwitchesMaskingOff) {
    StartSoftware(32);
    // A screen beyond what one allocation may take leaves no layer: that is not a success.
    ScreenModeSettingsData saved = GraphicsSystemState.ScreenModeSettings;
    // At one byte per pixel this asks for 3,600,000,000 bytes, more than a signed 32-bit size can
    // hold. The real settings must be back before the next CreateMaskLayer, which takes its size
    // from them.
    GraphicsSystemState.ScreenModeSettings.Width = 60000;
    GraphicsSystemState.ScreenModeSettings.Height = 60000;
    EXPECT_EQ(CreateMaskLayer(), -1);
    GraphicsSystemState.ScreenModeSettings = saved;
    EXPECT_EQ(MaskLayerState.Bytes, nullptr);
    EXPECT_FALSE(MaskLayerInUse());
    ASSERT_EQ(CreateMaskLayer(), 0);
    ASSERT_EQ(DeleteMaskLayer(), 0);
    EXPECT_FALSE(MaskLayerInUse());
    EXPECT_EQ(MaskLayerState.Bytes, nullptr);
    EXPECT_EQ(GraphicsSystemState.SoftwareDrawDestination, &GraphicsSystemState.ScreenImage);
    // Drawing a mask without a layer changes nothing and succeeds.
    HandleValue mask = MakeMask("m.png", 4, 4, [](int, int) { return 1; });
    EXPECT_EQ(DrawMask(0, 0, mask, DX_MASKDRAW_OR), 0);
}

TEST_F(MaskTest, DamagedOrMissingMaskFilesLeaveNoHandle) {
    StartSoftware(32);
    // The count is compared at the end, so each failed load has to give back any handle it took.
    // The test itself deletes none.
    const int before = HandleTypeTable[DX_HANDLETYPE_GMASK].count;
    EXPECT_EQ(LoadMask("missing.png"), -1);
    // Eleven bytes, too few to hold an image, so the file can be opened but not decoded.
    velk_test::WriteBytes(Path("junk.png"), {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0});
    EXPECT_EQ(LoadMask("junk.png"), -1);
    EnableASyncLoad(1);
    HandleValue pending = LoadMask("junk.png");
    // An asynchronous load may hand out a handle before the failure is known, or refuse at once.
    // Both are accepted, but a handle given out must fail at its first use.
    if (pending >= 0) {
        EXPECT_EQ(GetMaskSize(nullptr, nullptr, pending), -1);
    }
    EnableASyncLoad(0);
    EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_GMASK].count, before);
}

TEST_F(MaskTest, AnAsynchronousLoadIsFinishedByTheFirstUse) {
    StartSoftware(32);
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageXrgb8(30, 20, &image), 0);
    // Three different channel values, with 0xAB in blue, show whether the loader reads the right
    // one.
    FillBaseImage(&image, 1, 2, 0xAB, 255);
    std::u16string path = Wide(Path("async.png"));
    ASSERT_EQ(WriteBaseImagePngFile(path.c_str(), &image, 1), 0);
    DisposeBaseImage(&image);
    EnableASyncLoad(1);
    HandleValue mask = LoadMask("async.png");
    // The setting matters for the LoadMask call alone. Turning it off at once keeps it from
    // leaking into later loads, while the load already begun is finished by GetMaskSize below.
    EnableASyncLoad(0);
    ASSERT_GE(mask, 0);
    int w = 0, h = 0;
    EXPECT_EQ(GetMaskSize(&w, &h, mask), 0);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    auto* r = LookUpMaskRecord(mask, 0);
    ASSERT_NE(r, nullptr);
    // The last pixel of the 30 by 20 mask, addressed through the record's own pitch, shows that
    // the data is complete and not just the size.
    EXPECT_EQ(r->Bytes[19 * r->Pitch + 29], 0xAB);
    EXPECT_EQ(DeleteAllMasks(), 0);
    EXPECT_EQ(GetMaskSize(&w, &h, mask), -1);
}

TEST_F(MaskTest, EveryOperationRefusesBeforeTheModuleStarts) {
    // No Start call comes before this, so each function has to check for the started module itself
    // before touching its state.
    EXPECT_EQ(CreateMaskLayer(), -1);
    EXPECT_EQ(FillMaskLayer(0), -1);
    EXPECT_EQ(SetMaskLayerActive(1), -1);
    EXPECT_EQ(LoadMaskWide(u"x.png", 0), -1);
    EXPECT_EQ(DrawMask(0, 0, 0, 0), -1);
    EXPECT_FALSE(MaskLayerInUse());
}

TEST_F(MaskTest, TheDevicePathGoesThroughTheMaskDispatchers) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    // The recording back end is a shared instance. Clearing it drops the calls made during
    // start-up, so the exact counts below cover the mask functions only.
    b.calls.clear();
    ASSERT_EQ(CreateMaskLayer(), 0);
    ASSERT_EQ(b.Named("Mask_CreateTextures").size(), 1u);
    EXPECT_EQ(b.Named("Mask_CreateTextures")[0].args, (std::vector<std::string>{"640", "480"}));
    EXPECT_FALSE(b.Named("Mask_ApplyUse").empty());
    EXPECT_TRUE(MaskLayerInUse());
    ASSERT_EQ(FillMaskLayer(1), 0);
    ASSERT_EQ(b.Named("Mask_Fill").size(), 1u);
    EXPECT_EQ(b.Named("Mask_Fill")[0].args[0], "1");
    HandleValue mask = MakeMask("d.png", 50, 50, [](int, int) { return 3; });
    ASSERT_EQ(DrawMask(620, -10, mask, DX_MASKDRAW_OR), 0);
    ASSERT_EQ(b.Named("Mask_UploadMaskBytes").size(), 1u);
    // The 50 by 50 mask at (620, -10) spans x 620 to 670 and y -10 to 40. Clipped to the 640 by
    // 480 target, that leaves 620,0 to 640,40.
    EXPECT_EQ(b.Named("Mask_UploadMaskBytes")[0].args[0], "r620,0,640,40");
    BeginMaskedDraw(RECT{-5, 10, 20, 700});
    EndMaskedDraw(RECT{-5, 10, 20, 700});
    ASSERT_EQ(b.Named("Mask_BeginMaskedDraw").size(), 1u);
    // Both ends of the bracket receive the clipped rectangle: -5 becomes 0 and 700 becomes 480.
    EXPECT_EQ(b.Named("Mask_BeginMaskedDraw")[0].args[0], "r0,10,20,480");
    ASSERT_EQ(b.Named("Mask_EndMaskedDraw").size(), 1u);
    EXPECT_EQ(b.Named("Mask_EndMaskedDraw")[0].args[0], "r0,10,20,480");
    // A larger target sets the device objects aside, makes them anew and copies the old ones.
    HandleValue big = CreateDrawableGraph(1000, 500, 0);
    ASSERT_GE(big, 0);
    b.calls.clear();
    ASSERT_EQ(SetDrawTarget(big), 0);
    EXPECT_EQ(b.Named("Mask_DetachTextures").size(), 1u);
    ASSERT_EQ(b.Named("Mask_FinishCreate").size(), 1u);
    // These are the old layer's dimensions, the area to copy over, and not the 1000 by 500 of the
    // new target.
    EXPECT_EQ(b.Named("Mask_FinishCreate")[0].args, (std::vector<std::string>{"640", "480"}));
    ASSERT_EQ(DeleteMaskLayer(), 0);
    EXPECT_FALSE(b.Named("Mask_ReleaseTextures").empty());
}

}  // namespace
