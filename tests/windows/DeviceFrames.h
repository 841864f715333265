// Shared by the device tests that draw the same scene on several renderers: graphs made from a
// colour function, the opaque test pattern, and the comparison of two read-back frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsSoftImage.h"

// The device kinds of the Windows build, declared here: their headers' platform types clash with
// <windows.h>, which some device tests include.
namespace ZiDaz {
int InstallD3D9Backend();
int UninstallD3D9Backend();
int InstallD3D11Backend();
int UninstallD3D11Backend();
}  // namespace ZiDaz

namespace velk_device_test {

using namespace ZiDaz;

// The name a device case's test takes after its back-end kind.
inline std::string DeviceCaseName(const ::testing::TestParamInfo<int>& info) {
    return info.param == DX_GRAPHICS_BACKEND_D3D9 ? "Direct3D9" : "Direct3D11";
}

// Ends the library that runs and starts it again on a device (Direct3D 9 or 11) with a screen of
// width x height, for the tests that take a game's state from software drawing onto a device.
inline void RestartLibraryOnDevice(int backend, int width, int height) {
    EndLibrary();
    if (backend == DX_GRAPHICS_BACKEND_D3D9) {
        UninstallD3D11Backend();
        InstallD3D9Backend();
    } else {
        UninstallD3D9Backend();
        InstallD3D11Backend();
    }
    SetUseHardwareDrawing(1);
    SetAllowDirect3D11(1);
    ASSERT_EQ(SetScreenMode(width, height, 32, 0), 0);
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(GraphicsBackendKind, backend);
}

// Ends a library running on a device and starts a software one again with a screen of width x
// height, as the fixtures that ended their own software library expect at their end.
inline void RestartLibraryInSoftware(int width, int height) {
    if (GraphicsBackendKind == DX_GRAPHICS_BACKEND_SOFTWARE) return;
    EndLibrary();
    UninstallD3D9Backend();
    UninstallD3D11Backend();
    SetUseHardwareDrawing(0);
    ASSERT_EQ(SetScreenMode(width, height, 32, 0), 0);
    ASSERT_EQ(StartLibrary(), 0);
}

// The draw target's rectangle (0, 0, width, height) as 0x00RRGGBB, row by row, after the draws
// still pending; all 0 (and a failure) when the target cannot be locked.
inline std::vector<std::uint32_t> ReadScreenRgb(int width, int height) {
    FlushPendingDraws();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0);
    BASEIMAGE view{};
    if (LockDrawTargetRect(0, 0, width, height, &view, -1, -1, -1, 1, 0) != 0 ||
        view.Pixels == nullptr) {
        ADD_FAILURE() << "the screen could not be read";
        return pixels;
    }
    BASEIMAGE copy{};
    EXPECT_EQ(NewBaseImageArgb8(width, height, &copy), 0);
    EXPECT_EQ(CopyWholeBaseImage(0, 0, &view, &copy), 0);
    UnlockDrawTarget();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, static_cast<std::uint8_t*>(copy.Pixels) + y * copy.Pitch + x * 4, 4);
            pixels[static_cast<std::size_t>(y) * width + x] = p & 0xFFFFFF;
        }
    DisposeBaseImage(&copy);
    return pixels;
}

// A graph of width x height texels, each the ARGB colour the function gives; with `alpha` the
// graph keeps the colours' alpha.
inline HandleValue GraphOf(int width, int height,
                           const std::function<std::uint32_t(int, int)>& colour,
                           bool alpha = false) {
    BASEIMAGE image{};
    if (NewBaseImageArgb8(width, height, &image) != 0) return -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = colour(x, y);
            std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p, 4);
        }
    LoadGraphParams params;
    InitLoadGraphParams(&params);
    if (alpha) params.Create.Alpha = 1;
    const HandleValue graph =
        LoadGraphFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
    DisposeBaseImage(&image);
    return graph;
}

// The opaque pattern of backgrounds and drawn graphs: every texel of a 32 x 32 tile differs.
inline std::uint32_t PatternPixel(int x, int y) {
    const std::uint32_t r = static_cast<std::uint32_t>(x * 8 + 3) & 0xFF;
    const std::uint32_t g = static_cast<std::uint32_t>(y * 8 + 5) & 0xFF;
    const std::uint32_t b = static_cast<std::uint32_t>((x + y) * 4) & 0xFF;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// The pattern with alpha: 0 in the top-left 8 x 8 corner, growing with the column elsewhere.
inline std::uint32_t AlphaPatternPixel(int x, int y) {
    const std::uint32_t a = x < 8 && y < 8 ? 0 : static_cast<std::uint32_t>(x * 8 + 7) & 0xFF;
    return a << 24 | (PatternPixel(x, y) & 0xFFFFFFu);
}

// The largest colour-channel difference between two read-backs of a frame `width` pixels wide;
// every pixel beyond the tolerance fails the test, the first few are reported.
inline int CompareImages(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                         int tolerance, const std::string& what, int width) {
    int differing = 0, largest = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(static_cast<int>(a[i] >> shift & 0xFF) -
                                             static_cast<int>(b[i] >> shift & 0xFF)));
        largest = std::max(largest, worst);
        if (worst > tolerance && ++differing <= 4)
            ADD_FAILURE() << what << ", pixel (" << i % width << ", " << i / width
                          << "): " << std::hex << a[i] << " against " << b[i];
    }
    EXPECT_EQ(a.size(), b.size()) << what;
    EXPECT_EQ(differing, 0) << what << " (tolerance " << tolerance << ")";
    return largest;
}

// A way of writing pixels into a graph outside drawing, with a pixel it writes and the colour that
// pixel must show (0x00RRGGBB).
struct GraphWrite {
    const char* how;
    int (*write)(HandleValue from, const BASEIMAGE& image, HandleValue to);
    int x, y;
    std::uint32_t colour;
};

// A rectangle copied from a graph filled with (10, 200, 30), and a 16 x 16 image uploaded at
// (8, 8) whose pixel (5, 3) is imagePixel.
inline std::vector<GraphWrite> GraphWrites(std::uint32_t imagePixel) {
    return {{"copied from a graph",
             [](HandleValue from, const BASEIMAGE&, HandleValue to) {
                 return CopyGraphRectToGraph(from, 0, 0, 8, 8, 40, 24, 4, 4, to);
             },
             5, 5, 0x0AC81Eu},
            {"uploaded from an image",
             [](HandleValue, const BASEIMAGE& image, HandleValue to) {
                 const RECT whole{0, 0, 16, 16};
                 return TransferBaseImageRectToGraph(&whole, 8, 8, to, &image, nullptr, 0, 0, 0,
                                                     nullptr);
             },
             13, 11, imagePixel & 0xFFFFFF}};
}

}  // namespace velk_device_test
