// Pictures of every kind shown through the picture list and drawn on the devices (Direct3D 9 and
// Direct3D 11 under Wine) against the same pictures drawn by the software renderer: images whole,
// divided, cut out, zoomed, mirrored and turned (odd sizes, part of the way through a turn); every
// blend kind over another picture; colours that darken and colours that add a second pass; the fade
// of an erase; figures of every form, filled and outlined; window frames stretched and tiled; and
// the list's order.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/PictureTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace {

class PictureDeviceDrawTest : public picture_test::PictureFixture,
                              public ::testing::WithParamInterface<int> {
  protected:
    PictureDeviceDrawTest() {
        screenWidth = 160;
        screenHeight = 120;
    }
    void SetUp() override {
        PictureFixture::SetUp();
        InstallPictureList();
        ThePictureList.Clear(true);
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "c.bmp", 96, 48, picture_test::BlockColour));
    }
    void TearDown() override {
        ThePictureList.Clear(true);
        velk_device_test::RestartLibraryInSoftware(screenWidth, screenHeight);
        PictureFixture::TearDown();
    }
    void StartDevice() {
        ThePictureList.Clear(true);
        velk_device_test::RestartLibraryOnDevice(GetParam(), screenWidth, screenHeight);
        ASSERT_FALSE(HasFatalFailure());
        graphics_test::UsePlayerImageSettings();
    }
    // The back screen after the picture list's layer 0 is drawn on a dark blue.
    std::vector<std::uint32_t> Drawn() {
        ZiDaz::SetDrawTarget(ZiDaz::DX_TARGET_BACK_SCREEN);
        ZiDaz::SetBackgroundColor(20, 30, 60, 0);
        ZiDaz::ClearDrawTarget(nullptr);
        ThePictureList.DrawPictureLayer(0);
        return velk_device_test::ReadScreenRgb(screenWidth, screenHeight);
    }
};

PictureShowParameters At(std::int32_t x, std::int32_t y) {
    PictureShowParameters p;
    p.x = x;
    p.y = y;
    p.pattern = 1;
    p.opacity = 255;
    return p;
}

PictureShowParameters Figure(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    PictureShowParameters p = At(x, y);
    p.kind = 4;
    p.divisionsX = w;
    p.divisionsY = h;
    return p;
}

std::int32_t ColourWord(std::int32_t r, std::int32_t g, std::int32_t b) {
    return r * 65536 + g * 256 + b;
}

struct Scene {
    const char* what;
    std::function<void()> show;
};

// Scenes whose pixels every renderer must agree on within a blend's rounding. Each is drawn alone
// so that a difference names its picture.
std::vector<Scene> Scenes() {
    const auto show = [](std::int32_t id, const PictureShowParameters& p, const char* source) {
        ThePictureList.ShowPictureRange(id, id, p, source);
    };
    std::vector<Scene> scenes = {
        {"plain, divided and cut-out images",
         [=] {
             show(1, At(3, 5), "a.bmp");
             PictureShowParameters cell = At(70, 5);
             cell.divisionsX = 4;
             cell.divisionsY = 2;
             cell.pattern = 6;
             show(2, cell, "a.bmp");
             show(3, At(100, 5), "<CUT/X16-40/Y0-8>b.bmp");
         }},
        {"whole zooms, mirrors and anchors",
         [=] {
             PictureShowParameters p = At(2, 2);
             p.zoomX = 200;
             p.zoomY = 300;
             show(1, p, "a.bmp");
             p = At(150, 10);
             p.zoomX = -100;
             show(2, p, "a.bmp");
             p = At(100, 110);
             p.zoomY = -100;
             p.anchor = 4;
             show(3, p, "a.bmp");
             p = At(130, 80);
             p.zoomX = p.zoomY = -200;
             p.anchor = 1;
             p.divisionsX = 4;
             p.divisionsY = 2;
             show(4, p, "a.bmp");
         }},
        {"blend kinds over another picture, at full and half opacity",
         [=] {
             show(1, At(0, 0), "b.bmp");
             show(2, At(100, 0), "b.bmp");
             show(3, At(0, 60), "b.bmp");
             show(4, At(100, 60), "b.bmp");
             for (std::int32_t kind = 0; kind <= 4; ++kind) {
                 PictureShowParameters p = At(4 + kind * 24, 8);
                 p.blendWord = kind;
                 show(10 + kind, p, "a.bmp");
                 p = At(4 + kind * 24, 68);
                 p.blendWord = kind;
                 p.opacity = 128;
                 show(20 + kind, p, "a.bmp");
             }
         }},
        {"colours that darken, lighten in a second pass, and both",
         [=] {
             const std::int32_t colours[][3] = {
                 {150, 100, 100}, {50, 100, 100}, {200, 0, 200}, {100, 160, 40}, {0, 0, 0}};
             for (std::int32_t i = 0; i < 5; ++i) {
                 PictureShowParameters p = At(2 + (i % 2) * 70, 2 + (i / 2) * 36);
                 p.colourWord = ColourWord(colours[i][0], colours[i][1], colours[i][2]);
                 show(1 + i, p, "a.bmp");
             }
         }},
        {"a picture fading out as it is erased",
         [=] {
             PictureShowParameters p = At(10, 10);
             p.opacity = 200;
             show(1, p, "a.bmp");
             ThePictureList.ErasePictureRange(1, 1, 20, 0, kNeutralColourWord);
             for (int i = 0; i < 15; ++i) ThePictureList.UpdatePictures();
         }},
        {"filled figures",
         [=] {
             show(1, Figure(4, 4, 40, 24), "<SQUARE>");
             show(2, Figure(50, 4, 40, 24), "<CIRCLE>");
             show(3, Figure(100, 4, 21, 30), "<CIRCLE>");
             show(4, Figure(4, 40, 30, 20), "<TRI-UP>");
             show(5, Figure(40, 40, 30, 20), "<TRI-DOWN>");
             show(6, Figure(80, 40, 30, 21), "<TRI-LEFT>");
             show(7, Figure(120, 40, 30, 21), "<TRI-RIGHT>");
             show(8, Figure(4, 70, 60, 20), "<GRADX-911-119>");
             show(9, Figure(70, 70, 30, 45), "<GRADY-990-009>");
             PictureShowParameters flipped = Figure(150, 110, 30, 20);
             flipped.zoomX = flipped.zoomY = -100;
             show(10, flipped, "<TRI-UP>");
         }},
        {"outlined figures and lines",
         [=] {
             show(1, Figure(4, 4, 40, 24), "<SQUARE><FRAME>");
             show(2, Figure(50, 4, 40, 24), "<CIRCLE><FRAME>");
             show(3, Figure(100, 4, 21, 30), "<CIRCLE><FRAME>");
             show(4, Figure(4, 40, 30, 20), "<TRI-UP><FRAME>");
             show(5, Figure(40, 40, 30, 20), "<TRI-DOWN><FRAME>");
             show(6, Figure(80, 40, 30, 21), "<TRI-LEFT><FRAME>");
             show(7, Figure(120, 40, 30, 21), "<TRI-RIGHT><FRAME>");
             show(8, Figure(4, 70, 60, 0), "<LINE>");
             show(9, Figure(70, 70, 0, 40), "<LINE>");
             show(10, Figure(80, 70, 40, 40), "<LINE>");
             show(11, Figure(150, 70, -30, 15), "<LINE>");
         }},
        {"coloured and half-opaque figures",
         [=] {
             PictureShowParameters p = Figure(4, 4, 60, 40);
             p.colourWord = ColourWord(200, 50, 100);
             show(1, p, "<SQUARE>");
             p = Figure(30, 20, 60, 40);
             p.opacity = 128;
             p.colourWord = ColourWord(40, 150, 180);
             show(2, p, "<CIRCLE>");
             p = Figure(60, 40, 60, 40);
             p.opacity = 100;
             p.blendWord = 1;
             show(3, p, "<TRI-UP>");
         }},
        {"window frames stretched and tiled",
         [=] {
             PictureShowParameters p = Figure(4, 4, 90, 50);
             p.divisionsX = 90;
             p.divisionsY = 50;
             show(1, p, "b.bmp");
             // Cells of 32 x 16; the next scene has cells of 33 x 16.
             p = Figure(4, 60, 150, 56);
             p.divisionsX = 150;
             p.divisionsY = 56;
             p.blendWord = kBlendWordTiledFrame;
             show(2, p, "c.bmp");
         }},
        {"a tiled window frame of odd cells",
         [=] {
             // Cells of 33 x 16: the side pieces' tile grids centre on half pixels, where a
             // device took one column of each from the neighbouring texels.
             PictureShowParameters p = Figure(4, 60, 150, 56);
             p.divisionsX = 150;
             p.divisionsY = 56;
             p.blendWord = kBlendWordTiledFrame;
             show(1, p, "b.bmp");
         }},
        {"turned pictures of odd sizes, still and part of the way through a turn",
         [=] {
             PictureShowParameters p = At(40, 40);
             p.divisionsX = 3;
             p.angle = 300;
             p.anchor = 1;
             show(1, p, "b.bmp");
             p = At(115, 75);
             p.zoomX = 83;
             p.zoomY = 121;
             p.angle = -450;
             p.anchor = 1;
             show(2, p, "a.bmp");
             p = At(60, 95);
             p.divisionsX = 4;
             p.divisionsY = 2;
             p.pattern = 2;
             p.zoomX = p.zoomY = 150;
             show(3, p, "a.bmp");
             PictureMoveParameters m;
             m.x = 70;
             m.y = 90;
             m.pattern = 2;
             m.opacity = 255;
             m.frames = 9;
             m.zoomX = m.zoomY = 150;
             m.angle = 1234;
             ThePictureList.MovePictureRange(3, 3, m);
             for (int i = 0; i < 4; ++i) ThePictureList.UpdatePictures();
         }},
        {"the list's order: a higher id draws over a lower one",
         [=] {
             show(7, At(20, 20), "b.bmp");
             show(3, At(0, 0), "a.bmp");
             show(5, Figure(40, 10, 50, 50), "<CIRCLE>");
         }},
    };
    return scenes;
}

// Pictures whose texels fall between screen pixels: zooms that are not whole and moves caught
// part of the way. A zoomed picture is drawn on whole pixels, where every renderer shows the
// texel under each pixel's left (top) edge, as the software renderer steps.
std::vector<Scene> FractionalScenes() {
    const auto show = [](std::int32_t id, const PictureShowParameters& p, const char* source) {
        ThePictureList.ShowPictureRange(id, id, p, source);
    };
    return {
        {"zooms that end on half pixels and between them",
         [=] {
             // Cells of 33 x 50: at 150 % a cell is 49.5 wide; centred, its left edge falls on
             // a quarter pixel before the whole-pixel rounding.
             PictureShowParameters p = At(30, 40);
             p.divisionsX = 3;
             p.zoomX = p.zoomY = 150;
             p.anchor = 1;
             show(1, p, "b.bmp");
             p = At(62, 3);
             p.zoomX = 137;
             p.zoomY = 71;
             show(2, p, "a.bmp");
             p = At(157, 118);
             p.divisionsX = 3;
             p.zoomX = -150;
             p.zoomY = -83;
             p.anchor = 4;
             show(3, p, "b.bmp");
             p = At(70, 60);
             p.divisionsX = 4;
             p.divisionsY = 2;
             p.pattern = 3;
             p.zoomX = 250;
             p.zoomY = 333;
             show(4, p, "a.bmp");
         }},
        {"pictures caught part of the way through a move",
         [=] {
             PictureShowParameters p = At(4, 4);
             p.divisionsX = 3;
             show(1, p, "b.bmp");
             PictureMoveParameters m;
             m.x = 100;
             m.y = 70;
             m.pattern = 1;
             m.opacity = 160;
             m.frames = 7;
             m.zoomX = 173;
             m.zoomY = 61;
             ThePictureList.MovePictureRange(1, 1, m);
             p = At(150, 10);
             p.zoomX = 100;
             p.anchor = 3;
             show(2, p, "a.bmp");
             m.x = 120;
             m.y = 40;
             m.opacity = 255;
             m.zoomX = 37;
             m.zoomY = 129;
             ThePictureList.MovePictureRange(2, 2, m);
             for (int i = 0; i < 3; ++i) ThePictureList.UpdatePictures();
         }},
    };
}

// Images on four free corners, which every renderer draws over the devices' grid, the image
// spread bilinearly: each pixel shows the texel under its centre on every renderer, also where a
// centre lies within a thousandth of a texel of a texel's edge (software once took the texel
// mapping from grid points rounded to 1/256 pixel, and (16, 36) of the 100 x 50 image showed the
// next texel column there).
std::vector<Scene> FreeCornerScenes() {
    return {
        {"pictures on four free corners, still and part of the way through a corner move",
         [=] {
             PictureShowParameters p = At(5, 5);
             p.corners = {70, 12, 9, 60, 61, 51};
             ThePictureList.ShowImagePictureRange(1, 1, p, "b.bmp");
             p = At(90, 10);
             p.corners = {150, 20, 100, 50, 155, 45};
             ThePictureList.ShowImagePictureRange(2, 2, p, "a.bmp");
             PictureMoveParameters m;
             m.x = 80;
             m.y = 70;
             m.corners = {150, 64, 95, 115, 140, 100};
             m.pattern = 1;
             m.opacity = 255;
             m.frames = 7;
             ThePictureList.MovePictureRangeExtended(2, 2, m);
             for (int i = 0; i < 3; ++i) ThePictureList.UpdatePictures();
         }},
    };
}

TEST_P(PictureDeviceDrawTest, EveryKindOfPictureDrawsAsInSoftware) {
    const std::vector<Scene> scenes = Scenes();
    const auto draw = [&](const Scene& scene) {
        ThePictureList.Clear(true);
        scene.show();
        return Drawn();
    };
    std::vector<std::vector<std::uint32_t>> software;
    for (const Scene& scene : scenes) software.push_back(draw(scene));
    StartDevice();
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        SCOPED_TRACE(scenes[i].what);
        velk_device_test::CompareImages(software[i], draw(scenes[i]), 3, scenes[i].what,
                                        screenWidth);
    }
}

// Each scene drawn in software and then on the device, within the same tolerance of 3 per
// channel as the other scenes, for the same reason: the renderers round the opacity's blend each
// their own way. A neighbouring texel of these images differs by far more.
void ExpectAsInSoftware(const std::vector<Scene>& scenes,
                        const std::function<std::vector<std::uint32_t>()>& drawn,
                        const std::function<void()>& startDevice, int screenWidth) {
    std::vector<std::vector<std::uint32_t>> software;
    for (const Scene& scene : scenes) {
        ThePictureList.Clear(true);
        scene.show();
        software.push_back(drawn());
    }
    startDevice();
    if (::testing::Test::HasFatalFailure()) return;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        SCOPED_TRACE(scenes[i].what);
        ThePictureList.Clear(true);
        scenes[i].show();
        velk_device_test::CompareImages(software[i], drawn(), 3, scenes[i].what, screenWidth);
    }
}

TEST_P(PictureDeviceDrawTest, PicturesBetweenWholePixelsDrawAsInSoftware) {
    ExpectAsInSoftware(
        FractionalScenes(), [&] { return Drawn(); }, [&] { StartDevice(); }, screenWidth);
}

TEST_P(PictureDeviceDrawTest, PicturesOnFreeCornersDrawAsInSoftware) {
    ExpectAsInSoftware(
        FreeCornerScenes(), [&] { return Drawn(); }, [&] { StartDevice(); }, screenWidth);
}

INSTANTIATE_TEST_SUITE_P(Devices, PictureDeviceDrawTest,
                         ::testing::Values(ZiDaz::DX_GRAPHICS_BACKEND_D3D9,
                                           ZiDaz::DX_GRAPHICS_BACKEND_D3D11),
                         velk_device_test::DeviceCaseName);

}  // namespace

#endif
