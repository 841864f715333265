// Picture filters and movies on the devices (Direct3D 9 and Direct3D 11 under Wine): a filtered
// picture draws a copy of its own that the player drew with the device. Divided pictures, windows
// and cut-outs show their cells of that copy as the software renderer shows them, and a device that
// comes back after a loss gives the copy a blank texture, which the restore makes and filters
// again. A movie picture's frame lives on the device too and must come back with it.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "runtime/base/GameIni.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/PictureTestSupport.h"
#include "tests/windows/DeviceFrames.h"
#include "tools/movie/MovieWriter.h"

namespace {

void RestorePictures() {
    ReloadCachedGraphics(0);
    ThePictureList.ReloadPictureImages(0);
}

class PictureDeviceFilterTest : public picture_test::PictureFixture,
                                public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        PictureFixture::SetUp();
        savedSoftMode_ = GameIniSettings.SoftModeFlag;
        GameIniSettings.SoftModeFlag = 0;
        InstallPictureList();
        ThePictureList.Clear(true);
    }
    void TearDown() override {
        ThePictureList.Clear(true);
        // The fixture ends a software library of its own.
        velk_device_test::RestartLibraryInSoftware(screenWidth, screenHeight);
        GameIniSettings.SoftModeFlag = savedSoftMode_;
        PictureFixture::TearDown();
    }
    // The fixture started the software renderer: the device of the case takes its place.
    void StartDevice() {
        ThePictureList.Clear(true);
        velk_device_test::RestartLibraryOnDevice(GetParam(), screenWidth, screenHeight);
        ASSERT_FALSE(HasFatalFailure());
        graphics_test::UsePlayerImageSettings();
        ZiDaz::SetGraphicsRestoreCallback(RestorePictures);
    }
    // The back screen after the picture list's layer 0 is drawn on black.
    std::vector<std::uint32_t> Drawn() {
        ZiDaz::SetDrawTarget(ZiDaz::DX_TARGET_BACK_SCREEN);
        ZiDaz::SetBackgroundColor(0, 0, 0, 0);
        ZiDaz::ClearDrawTarget(nullptr);
        ThePictureList.DrawPictureLayer(0);
        return velk_device_test::ReadScreenRgb(screenWidth, screenHeight);
    }
    std::uint32_t DrawnAt(int x, int y) {
        return Drawn()[static_cast<std::size_t>(y) * screenWidth + x];
    }
    // The device must draw exactly what software drew: every pixel that differs fails (the first
    // five are named).
    void ExpectSamePixels(const std::vector<std::uint32_t>& software,
                          const std::vector<std::uint32_t>& device) {
        int differing = 0;
        for (std::size_t i = 0; i < software.size(); ++i) {
            if (software[i] == device[i]) continue;
            if (++differing <= 5) {
                ADD_FAILURE() << "(" << i % screenWidth << ", " << i / screenWidth << ") software "
                              << std::hex << software[i] << " device " << device[i];
            }
        }
        EXPECT_EQ(differing, 0);
    }
    std::int32_t savedSoftMode_ = 0;
};

TEST_P(PictureDeviceFilterTest, FilteredCellsWindowsAndCutOutsDrawAsInSoftware) {
    const auto scene = [&] {
        ThePictureList.Clear(true);
        PictureShowParameters show;
        show.opacity = 255;
        show.pattern = 2;
        show.divisionsX = 2;
        ThePictureList.ShowPictureRange(1, 1, show, "a.bmp");
        show.pattern = 1;
        show.divisionsX = 80;
        show.divisionsY = 40;
        show.kind = 4;
        show.y = 40;
        ThePictureList.ShowPictureRange(2, 2, show, "a.bmp");
        show = PictureShowParameters{};
        show.opacity = 255;
        show.pattern = 1;
        show.x = 100;
        ThePictureList.ShowPictureRange(3, 3, show, "<CUT/X16-40/Y0-8>a.bmp");
        // A cut-out of the second of two cells.
        show.divisionsX = 2;
        show.pattern = 2;
        show.y = 20;
        ThePictureList.ShowPictureRange(4, 4, show, "<CUT/X4-20/Y0-8>a.bmp");
        std::int32_t from = 1, to = 4, invert = 24, zero = 0;
        ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
        return Drawn();
    };
    const auto software = scene();
    // The filter reached the screen: the second cell of the first picture, inverted.
    ASSERT_EQ(software[0], 0xFFFFFFu - picture_test::BlockColour(32, 0));
    StartDevice();
    ExpectSamePixels(software, scene());
}

// A picture with soft edges (its alpha rising across it) inverted twice, which changes nothing,
// draws as the same picture unfiltered beside it: its filter copy takes the image's colour and
// alpha as they are. The copy used to be drawn unblended, which on a device with the copy's alpha
// channel blends the image onto the empty copy: soft pixels came out darker, their alpha squared
// (a pixel of alpha 128 showed at a quarter of its colour). Against the software renderer within
// the blend's rounding (up to 3 steps, as every alpha blend).
TEST_P(PictureDeviceFilterTest, ASoftEdgedPictureKeepsItsColoursAndAlphaThroughItsFilterCopy) {
    ZiDaz::BASEIMAGE image{};
    ASSERT_EQ(ZiDaz::NewBaseImageArgb8(32, 32, &image), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ZiDaz::WriteBaseImagePixelRgba(&image, x, y, 200, 120 + y, 40, x * 8);
    ASSERT_EQ(
        ZiDaz::EncodePngFile(graphics_test::Wide(dir / "soft.png").c_str(), nullptr, &image, 9), 0);
    ZiDaz::DisposeBaseImage(&image);
    const auto scene = [&] {
        ThePictureList.Clear(true);
        PictureShowParameters show;
        show.opacity = 255;
        show.pattern = 1;
        ThePictureList.ShowPictureRange(1, 1, show, "soft.png");
        show.x = 40;
        ThePictureList.ShowPictureRange(2, 2, show, "soft.png");
        for (int i = 0; i < 2; ++i) {
            std::int32_t from = 2, to = 2, invert = 24, a = 0, b = 0, c = 0, frames = 0;
            ApplyPictureEffect(from, to, invert, a, b, c, frames);
        }
        return Drawn();
    };
    // The unfiltered picture's pixels and the filtered one's, 40 pixels to its right.
    const auto halves = [&](const std::vector<std::uint32_t>& drawn) {
        std::vector<std::uint32_t> left, right;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 40; ++x) {
                left.push_back(drawn[static_cast<std::size_t>(y) * screenWidth + x]);
                right.push_back(drawn[static_cast<std::size_t>(y) * screenWidth + x + 40]);
            }
        return std::make_pair(left, right);
    };
    const auto software = halves(scene());
    ASSERT_EQ(software.first, software.second);
    StartDevice();
    const auto device = halves(scene());
    EXPECT_EQ(device.first, device.second);
    velk_device_test::CompareImages(software.second, device.second, 3, "the filtered picture", 40);
}

TEST_P(PictureDeviceFilterTest, AFilteredPictureIsFilteredAgainAfterTheDeviceCameBack) {
    StartDevice();
    PictureShowParameters show;
    show.pattern = 1;
    show.opacity = 255;
    ThePictureList.ShowPictureRange(1, 1, show, "a.bmp");
    ASSERT_EQ(ThePictureList.Count(), 1);
    std::int32_t from = 1, to = 1, invert = 24, zero = 0;
    ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
    ASSERT_NE(ThePictureList.At(0).filterCopyGraph, -1);
    const std::uint32_t inverted = 0xFFFFFFu - picture_test::BlockColour(20, 20);
    ASSERT_EQ(DrawnAt(20, 20), inverted);
    ASSERT_EQ(ZiDaz::RebuildAfterDeviceLoss(), 0);
    EXPECT_EQ(DrawnAt(20, 20), inverted);
}

// Every image filter of the Effect command, each on a picture of its own (hue turned, hue set,
// blur, inversion, levels, whose output maximum is the frame-count field) and two in a row on one
// (a blur, then a hue turn), draws on the device as in software, and again after a loss, when the
// filter copies come back blank and the restore makes and filters them anew. The devices compute
// hue and levels in floats and blur in their programs: within 6 steps of the software bodies'
// fixed point, as the library's own filter table measures; a filter left out, applied twice or
// with another parameter is tens of steps off on these blocks.
TEST_P(PictureDeviceFilterTest, EveryFilterKindDrawsAsInSoftwareAndAgainAfterALoss) {
    struct Filter {
        std::int32_t id, kind, a, b, c, frames;
    };
    const Filter filters[] = {{1, 21, 270, 60, -40, 0},  {2, 22, 200, -100, 50, 0},
                              {3, 23, 5, 0, 0, 0},       {4, 24, 0, 0, 0, 0},
                              {5, 26, 30, 220, 10, 240}, {6, 23, 9, 0, 0, 0},
                              {6, 21, -90, 0, 0, 0}};
    const auto scene = [&] {
        ThePictureList.Clear(true);
        for (std::int32_t id = 1; id <= 6; ++id) {
            PictureShowParameters show;
            show.opacity = 255;
            show.pattern = 1;
            show.x = (id - 1) % 2 * 80;
            show.y = (id - 1) / 2 * 40;
            ThePictureList.ShowPictureRange(id, id, show, "a.bmp");
        }
        for (Filter f : filters) ApplyPictureEffect(f.id, f.id, f.kind, f.a, f.b, f.c, f.frames);
        return Drawn();
    };
    const auto software = scene();
    // Each filter reached the screen: no picture shows the image's own colours.
    for (std::int32_t id = 1; id <= 6; ++id) {
        const int x = (id - 1) % 2 * 80 + 8, y = (id - 1) / 2 * 40 + 8;
        EXPECT_NE(software[static_cast<std::size_t>(y) * screenWidth + x],
                  picture_test::BlockColour(8, 8))
            << "picture " << id;
    }
    StartDevice();
    const int shown =
        velk_device_test::CompareImages(software, scene(), 6, "every filter kind", screenWidth);
    ASSERT_EQ(ZiDaz::RebuildAfterDeviceLoss(), 0);
    const int restored = velk_device_test::CompareImages(
        software, Drawn(), 6, "every filter kind after a loss", screenWidth);
    std::printf("largest step from software: %d shown, %d after the loss\n", shown, restored);
}

// Pictures whose sizes are no power of two (their device textures go on past the image's right and
// bottom edges), one opaque and one whose alpha and colours change from pixel to pixel, and a
// cut-out of the opaque one, through every image filter of the Effect command and every blur
// width: each draws on the device as in software. The blur reads past the image's edges, where
// every renderer must repeat the edge pixels, not what the texture holds beyond them; a picture
// with alpha must keep its alpha through its copy and filter. Tolerance 6, the devices' float
// arithmetic against the software bodies' fixed point (as for the power-of-two pictures above);
// an edge blurred with black or an alpha lost is tens of steps off.
TEST_P(PictureDeviceFilterTest, OddSizedAndAlphaPicturesFilterAsInSoftwareUpToTheirEdges) {
    ASSERT_TRUE(graphics_test::WritePng(dir / "odd.png", 37, 23, [](int x, int y) {
        return (x + y) % 9 == 0 ? graphics_test::kClear
                                : static_cast<std::uint32_t>(40 + x * 5) << 16 |
                                      static_cast<std::uint32_t>(200 - y * 6) << 8 |
                                      static_cast<std::uint32_t>((x * y) % 250);
    }));
    struct Filter {
        const char* what;
        std::int32_t kind, a, b, c, frames;
    };
    const Filter filters[] = {
        {"hue turned", 21, 120, 40, -20, 0},
        {"hue set", 22, 300, -50, 30, 0},
        {"blur 8 wide", 23, 5, 0, 0, 0},
        {"blur 16 wide", 23, 9, 0, 0, 0},
        {"blur 32 wide", 23, 14, 0, 0, 0},
        {"inverted", 24, 0, 0, 0, 0},
        {"levels", 26, 40, 200, 20, 230},
        // No blur at all, and an empty input range: a hard step at the minimum.
        {"blur of strength 0", 23, 0, 0, 0, 0},
        {"levels of an empty input range", 26, 90, 90, 0, 255},
    };
    const auto scene = [&](const Filter& f) {
        ThePictureList.Clear(true);
        PictureShowParameters show;
        show.opacity = 255;
        show.pattern = 1;
        ThePictureList.ShowPictureRange(1, 1, show, "b.bmp");
        show.x = 110;
        ThePictureList.ShowPictureRange(2, 2, show, "odd.png");
        show.x = 0;
        show.y = 60;
        ThePictureList.ShowPictureRange(3, 3, show, "<CUT/X10-90/Y5-45>b.bmp");
        std::int32_t from = 1, to = 3, kind = f.kind, a = f.a, b = f.b, c = f.c, frames = f.frames;
        ApplyPictureEffect(from, to, kind, a, b, c, frames);
        return Drawn();
    };
    std::vector<std::vector<std::uint32_t>> software;
    for (const Filter& f : filters) software.push_back(scene(f));
    StartDevice();
    for (std::size_t i = 0; i < std::size(filters); ++i) {
        const int largest = velk_device_test::CompareImages(software[i], scene(filters[i]), 6,
                                                            filters[i].what, screenWidth);
        std::printf("%s: largest step from software %d\n", filters[i].what, largest);
    }
}

// Filtered pictures of every kind (divided, a cut-out, a window) beside a string picture that draws
// an image inline (which a filter leaves as it is) draw on the device as in software, and again so
// after the device was lost and came back and after each switch between window and full screen,
// which makes every graph anew. The device must match software exactly: no pixel may differ.
TEST_P(PictureDeviceFilterTest, FilteredPicturesAndStringsDrawAsInSoftwareAfterALossAndResets) {
    const auto show = [] {
        ThePictureList.Clear(true);
        ClearGraphicCache();
        PictureShowParameters p;
        p.opacity = 255;
        p.pattern = 2;
        p.divisionsX = 4;
        p.divisionsY = 2;
        ThePictureList.ShowPictureRange(1, 1, p, "a.bmp");
        p.pattern = 1;
        p.divisionsX = 1;
        p.divisionsY = 1;
        p.x = 100;
        ThePictureList.ShowPictureRange(2, 2, p, "<CUT/X16-40/Y0-8>b.bmp");
        p.x = 0;
        p.y = 40;
        p.divisionsX = 80;
        p.divisionsY = 40;
        p.kind = 4;
        ThePictureList.ShowPictureRange(3, 3, p, "a.bmp");
        p = PictureShowParameters{};
        p.opacity = 255;
        p.pattern = 1;
        p.x = 100;
        p.y = 40;
        ThePictureList.ShowStringPictureRange(4, 4, p, std::string("\x01\x02\x17") + "b.bmp]");
        ThePictureList.At(3).text.instantFlag = 1;
        std::int32_t from = 1, to = 4, invert = 24, zero = 0;
        ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
        for (int i = 0; i < 3; ++i) ThePictureList.UpdatePictures();
    };
    const auto compare = [&](const std::vector<std::uint32_t>& software, const char* when) {
        SCOPED_TRACE(when);
        ExpectSamePixels(software, Drawn());
    };
    show();
    const std::vector<std::uint32_t> software = Drawn();
    // The divided picture is filtered; the string's image is not.
    ASSERT_EQ(software[0], 0xFFFFFFu - picture_test::BlockColour(16, 0));
    ASSERT_EQ(software[static_cast<std::size_t>(45) * screenWidth + 105],
              picture_test::BlockColour(5, 5));
    StartDevice();
    shell_test::ReportCapture capture;
    show();
    compare(software, "shown");
    ASSERT_EQ(ZiDaz::RebuildAfterDeviceLoss(), 0);
    compare(software, "after a loss");
    for (const int windowed : {0, 1}) {
        ASSERT_EQ(ZiDaz::ChangeWindowMode(windowed), 0);
        ReloadCachedGraphics(1);
        ThePictureList.ReloadPictureImages(1);
        compare(software, windowed ? "after a switch back to the window" : "after full screen");
    }
    // Every file is there: the reloads report nothing.
    for (const auto& report : capture.reports())
        ADD_FAILURE() << report.first << " " << report.second;
    ThePictureList.Clear(true);
    ClearGraphicCache();
}

// A paused movie picture, whole and cut out, shows its frame again after the device was lost and
// came back, and after each switch between window and full screen: the frame went with the
// device, and a movie that does not move on decodes no new one to fill the texture. The movies'
// clock stands still, so only the frame the movie was sought to is ever shown.
TEST_P(PictureDeviceFilterTest, APausedMovieShowsItsFrameAgainAfterALossAndResets) {
    ZiDaz::SetMicrosecondClockOverride([]() -> std::int64_t { return 5'000'000; });
    velk::movie::MovieSpec spec;
    spec.width = 32;
    spec.height = 16;
    spec.frames = 30;
    const velk::movie::Bytes bytes = velk::movie::WriteTheoraMovie(spec);
    ASSERT_TRUE(std::ofstream(dir / "m.ogv", std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size())));
    StartDevice();
    shell_test::ReportCapture capture;
    PictureShowParameters p;
    p.opacity = 255;
    p.pattern = 1;
    ThePictureList.ShowPictureRange(1, 1, p, "m.ogv");
    p.x = 60;
    ThePictureList.ShowPictureRange(2, 2, p, "<CUT/X8-24/Y0-8>m.ogv");
    ASSERT_EQ(ThePictureList.Count(), 2);
    ASSERT_EQ(ZiDaz::SeekGraphMovie(ThePictureList.At(0).graphHandle, 400), 0);
    ASSERT_EQ(ZiDaz::PauseGraphMovie(ThePictureList.At(0).graphHandle, 0), 0);
    const auto frame = [&] {
        for (int i = 0; i < 2; ++i) ThePictureList.UpdatePictures();
        return Drawn();
    };
    const std::vector<std::uint32_t> before = frame();
    ASSERT_NE(before[5 * screenWidth + 5], 0u);
    ASSERT_NE(before[2 * screenWidth + 62], 0u);
    ASSERT_EQ(ZiDaz::RebuildAfterDeviceLoss(), 0);
    EXPECT_EQ(frame(), before) << "after a loss";
    for (const int windowed : {0, 1}) {
        ASSERT_EQ(ZiDaz::ChangeWindowMode(windowed), 0);
        ReloadCachedGraphics(1);
        ThePictureList.ReloadPictureImages(1);
        EXPECT_EQ(frame(), before) << "after a switch to " << (windowed ? "window" : "full screen");
    }
    EXPECT_EQ(ThePictureList.At(0).moviePlaying, 0);
    for (const auto& report : capture.reports())
        ADD_FAILURE() << report.first << " " << report.second;
    ThePictureList.Clear(true);
    ZiDaz::SetMicrosecondClockOverride(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Devices, PictureDeviceFilterTest,
                         ::testing::Values(ZiDaz::DX_GRAPHICS_BACKEND_D3D9,
                                           ZiDaz::DX_GRAPHICS_BACKEND_D3D11),
                         velk_device_test::DeviceCaseName);

}  // namespace

#endif
