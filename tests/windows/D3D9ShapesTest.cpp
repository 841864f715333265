// Shapes on a real Direct3D 9 device (Wine drawing with Mesa) against the software renderer: the
// same table of shapes is drawn into the device's back buffer and, with the software renderer's
// own primitives (those its shape functions call), into a memory image of the same size, under
// several blend modes; the read-back pixels are compared. Nothing is filtered; where nothing is
// blended the pixels must be equal, and blended pixels may differ by the rounding each side does
// (see kBlendTolerance).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxMemImg.h"
#include "Main/DxTriangleCover.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9Shapes.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/LogCapture.h"

namespace ZiDaz {
namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr std::uint32_t kBackground = 0x00305070;

// The software renderer blends through tables of floor(p * v / 255); the device computes in
// normalised 8-bit fixed point with rounding, and fixed-function colour arguments go through the
// same conversions. One step of each rounding can meet in one channel: 2 at most.
constexpr int kBlendTolerance = 2;

LRESULT PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WinDefWindowProc(window, message, wParam, lParam);
}

// One shape drawn both ways.
struct ShapeCase {
    const char* name;
    std::function<int()> device;
    std::function<void(MEMIMG*)> software;
    bool overlaps;  // the software renderer draws some pixels twice (blended results differ)
};

// The software renderer's fill of a triangle of whole-pixel corners, row by row, each row blended
// as its triangle fill blends (the one-row triangle of exactly those pixels).
void SoftwareTriangle(MEMIMG* image, int x1, int y1, int x2, int y2, int x3, int y3,
                      std::uint32_t color) {
    constexpr std::int64_t S = kTriangleSubPixel;
    const std::int64_t xs[3] = {x1 * S, x2 * S, x3 * S}, ys[3] = {y1 * S, y2 * S, y3 * S};
    ForEachTriangleSpan(xs, ys, RECT{0, 0, kWidth, kHeight}, [&](int row, int left, int right) {
        for (int x = left; x < right; ++x) {
            const MemImgTriangleVertex v[3] = {
                {x, row, 0, 0}, {x, row + 1, 0, 0}, {x + 1, row + 1, 0, 0}};
            DrawMemImgTriangle(image, nullptr, v, 0, nullptr, color);
        }
    });
}

void SoftwareThickSpans(MEMIMG* image, const ThickSpanRow* table, std::uint32_t color) {
    for (int row = 0; row < kHeight; ++row) {
        const ThickSpanRow& r = table[row];
        if (r.Flags == 0) continue;
        if ((r.Flags & (kSpanInnerLeft | kSpanInnerRight)) && r.InnerLeft < r.InnerRight) {
            DrawMemImgLine(image, r.OuterLeft, row, r.InnerLeft + 1, row, color);
            DrawMemImgLine(image, r.InnerRight, row, r.OuterRight + 1, row, color);
        } else {
            DrawMemImgLine(image, r.OuterLeft, row, r.OuterRight + 1, row, color);
        }
    }
}

// Filled triangles and four-corner shapes cover the pixels whose centres they hold on both sides
// (the device's corners moved half a pixel up and left onto its pixel centres); lines, drawn as the
// software renderer's runs, keep their first pixel whichever way they run.
std::vector<ShapeCase> Shapes() {
    constexpr std::uint32_t c = 0x00E08040;
    static std::vector<ThickSpanRow> table(kHeight);
    const auto lines = [](MEMIMG* m, std::vector<MemImgLineRecord> l) {
        DrawMemImgLines(m, l.data(), static_cast<int>(l.size()));
    };
    return {
        {"filled rectangle", [] { return G_D3D9_FillRectangle(10, 10, 100, 60, c); },
         [](MEMIMG* m) {
             const RECT r{10, 10, 100, 60};
             FillMemImgBox(m, &r, c);
         },
         false},
        {"rectangle cut by the edge", [] { return G_D3D9_FillRectangle(600, 400, 700, 500, c); },
         [](MEMIMG* m) {
             const RECT r{600, 400, 700, 500};
             FillMemImgBox(m, &r, c);
         },
         false},
        {"rectangle outline", [] { return G_D3D9_OutlineRectangle(120, 10, 200, 60, c); },
         [=](MEMIMG* m) {
             lines(m, {{120, 10, 199, 10, c, 0},
                       {199, 10, 199, 59, c, 0},
                       {199, 59, 120, 59, c, 0},
                       {120, 59, 120, 10, c, 0}});
         },
         true},
        {"horizontal line", [] { return G_D3D9_DrawLineSegment(10, 80, 200, 80, c); },
         [](MEMIMG* m) { DrawMemImgLine(m, 10, 80, 200, 80, c); }, false},
        {"vertical line", [] { return G_D3D9_DrawLineSegment(220, 100, 220, 10, c); },
         [](MEMIMG* m) { DrawMemImgLine(m, 220, 100, 220, 10, c); }, false},
        {"slanted line", [] { return G_D3D9_DrawLineSegment(10, 100, 100, 150, c); },
         [](MEMIMG* m) { DrawMemImgLine(m, 10, 100, 100, 150, c); }, false},
        {"filled triangle",
         [] { return G_D3D9_DrawTriangleShape(300, 10, 400, 40, 320, 120, c, 1); },
         [](MEMIMG* m) { SoftwareTriangle(m, 300, 10, 400, 40, 320, 120, c); }, false},
        {"filled triangle of level, upright and diagonal edges",
         [] { return G_D3D9_DrawTriangleShape(560, 100, 480, 100, 560, 20, c, 1); },
         [](MEMIMG* m) { SoftwareTriangle(m, 560, 100, 480, 100, 560, 20, c); }, false},
        {"triangle outline",
         [] { return G_D3D9_DrawTriangleShape(300, 10, 400, 40, 320, 120, c, 0); },
         [=](MEMIMG* m) {
             lines(
                 m,
                 {{300, 10, 400, 40, c, 0}, {400, 40, 320, 120, c, 0}, {320, 120, 300, 10, c, 0}});
         },
         true},
        {"filled four-corner shape",
         [] { return G_D3D9_DrawQuadShape(420, 10, 500, 10, 500, 80, 420, 80, c, 1); },
         [](MEMIMG* m) {
             const RECT r{420, 10, 500, 80};
             FillMemImgBox(m, &r, c);
         },
         false},
        {"filled slanted four-corner shape",
         [] { return G_D3D9_DrawQuadShape(420, 100, 470, 90, 500, 150, 430, 170, c, 1); },
         [](MEMIMG* m) {
             SoftwareTriangle(m, 420, 100, 470, 90, 430, 170, c);
             SoftwareTriangle(m, 500, 150, 470, 90, 430, 170, c);
         },
         false},
        {"circle outline", [] { return G_D3D_DrawCircle(60, 220, 30, c, 0, 0, 0); },
         [](MEMIMG* m) { DrawMemImgCircle(m, 60, 220, 30, c, 0, 0, 0); }, true},
        {"filled circle", [] { return G_D3D_DrawCircle(160, 220, 30, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgCircle(m, 160, 220, 30, c, 1, 0, 0); }, false},
        {"filled circle of even size", [] { return G_D3D_DrawCircle(240, 220, 20, c, 1, 1, 1); },
         [](MEMIMG* m) { DrawMemImgCircle(m, 240, 220, 20, c, 1, 1, 1); }, false},
        {"ellipse outline", [] { return G_D3D9_DrawEllipse(340, 220, 50, 25, c, 0, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, 340, 220, 50, 25, c, 0, 0, 0); }, true},
        {"filled wide ellipse", [] { return G_D3D9_DrawEllipse(460, 220, 50, 25, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, 460, 220, 50, 25, c, 1, 0, 0); }, false},
        {"filled tall ellipse", [] { return G_D3D9_DrawEllipse(580, 220, 25, 50, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, 580, 220, 25, 50, c, 1, 0, 0); }, false},
        {"filled ellipse one pixel wide at its tips",
         [] { return G_D3D9_DrawEllipse(20, 300, 1, 2, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, 20, 300, 1, 2, c, 1, 0, 0); }, false},
        {"filled ellipse cut by the left edge",
         [] { return G_D3D9_DrawEllipse(-10, 320, 60, 40, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, -10, 320, 60, 40, c, 1, 0, 0); }, false},
        {"filled ellipse cut by the right edge",
         [] { return G_D3D9_DrawEllipse(650, 320, 60, 40, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, 650, 320, 60, 40, c, 1, 0, 0); }, false},
        // Shapes millions of pixels across: the device walks only what reaches the screen, the
        // software renderer walks them whole (sizes it does at once).
        {"filled circle far larger than the screen",
         [] { return G_D3D_DrawCircle(320, 240, 3000000, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgCircle(m, 320, 240, 3000000, c, 1, 0, 0); }, false},
        {"circle outline crossing the screen from far below",
         [] { return G_D3D_DrawCircle(300, 3000200, 3000000, c, 0, 0, 0); },
         [](MEMIMG* m) { DrawMemImgCircle(m, 300, 3000200, 3000000, c, 0, 0, 0); }, true},
        {"filled circle crossing the screen from far below",
         [] { return G_D3D_DrawCircle(300, 3000200, 3000000, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgCircle(m, 300, 3000200, 3000000, c, 1, 0, 0); }, false},
        {"filled ellipse millions of pixels tall",
         [] { return G_D3D9_DrawEllipse(320, 240, 200, 3000000, c, 1, 0, 1); },
         [](MEMIMG* m) { DrawMemImgOval(m, 320, 240, 200, 3000000, c, 1, 0, 1); }, false},
        {"flat filled ellipse millions of pixels wide",
         [] { return G_D3D9_DrawEllipse(320, 240, 3000000, 150, c, 1, 1, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, 320, 240, 3000000, 150, c, 1, 1, 0); }, false},
        {"flat ellipse outline millions of pixels wide",
         [] { return G_D3D9_DrawEllipse(320, 240, 3000000, 150, c, 0, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, 320, 240, 3000000, 150, c, 0, 0, 0); }, true},
        {"tall ellipse outline millions of pixels tall",
         [] { return G_D3D9_DrawEllipse(320, 240, 250, 3000000, c, 0, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, 320, 240, 250, 3000000, c, 0, 0, 0); }, true},
        {"filled ellipse centred far off the screen, its tip on it",
         [] { return G_D3D9_DrawEllipse(-2999700, 240, 3000000, 2000, c, 1, 0, 0); },
         [](MEMIMG* m) { DrawMemImgOval(m, -2999700, 240, 3000000, 2000, c, 1, 0, 0); }, false},
        {"thick circle", [] { return G_D3D9_DrawThickCircle(100, 380, 40, c, 6); },
         [](MEMIMG* m) {
             std::fill(table.begin(), table.end(), ThickSpanRow{});
             ComputeThickCircleSpans(100, 380, 40, 6, table.data());
             SoftwareThickSpans(m, table.data(), c);
         },
         false},
        {"thick ellipse", [] { return G_D3D9_DrawThickEllipse(300, 380, 70, 35, c, 5); },
         [](MEMIMG* m) {
             std::fill(table.begin(), table.end(), ThickSpanRow{});
             ComputeThickOvalSpans(300, 380, 70, 35, 5, table.data());
             SoftwareThickSpans(m, table.data(), c);
         },
         false},
    };
}

struct BlendCase {
    const char* name;
    int mode, param;
};

const BlendCase kBlends[] = {
    {"none", DX_BLEND_NONE, 255},         {"alpha", DX_BLEND_ALPHA, 128},
    {"add", DX_BLEND_ADD, 200},           {"subtract", DX_BLEND_SUBTRACT, 160},
    {"multiply", DX_BLEND_MULTIPLY, 255}, {"invert source", DX_BLEND_INVERT_SOURCE, 190},
};

// The parameter: whether the built-in 2D pixel shaders are made (the programmable path), or the
// fixed-function pipeline draws.
class D3D9ShapesCompareTest : public LogCaptureTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        EnsureSystemApiTable();
        QueryHighResolutionClock();  // the library's start does it; the device set-up times with it
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &PlainProcedure;
        windowClass.lpszClassName = u"VelkD3D9ShapesTest";
        ASSERT_NE(WinRegisterClassExW(&windowClass), 0);
        window_ = WinCreateWindowExW(0, u"VelkD3D9ShapesTest", u"D3D9", WS_OVERLAPPEDWINDOW, 0, 0,
                                     kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        keptWindowState_ = MainWindow;
        keptGraphics_ = new GraphicsSystemStateData(GraphicsSystemState);
        keptMemImg_ = new MemImgDrawStateRecord(MemImgDrawState);
        keptTarget_ = D3D9TargetState;
        MainWindow.mainWindow = window_;
        MainWindow.windowMode = 1;
        ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
        s.Width = s.RequestedWidth = kWidth;
        s.Height = s.RequestedHeight = kHeight;
        s.ColorBitDepth = 32;
        D3D9Api = {};
        D3D9BackEnd = {};
        D3D9StateCache = {};
        ASSERT_EQ(G_D3D9_LoadLibrary(), 0);
        ASSERT_EQ(G_D3D9_CreateDirect3D(), 0);
        ASSERT_EQ(G_D3D9_SetupDevice(), 0);
        ASSERT_EQ(G_D3D9_CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8,
                                                     D3DPOOL_SYSTEMMEM, &readBack_, nullptr),
                  D3D_OK);
        // The programmable path draws with the built-in 2D shaders, made as the back end's start
        // makes them; the other path runs without them.
        // As the back end's start does: area 0 (the back end's own registers) is enabled.
        G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
        if (GetParam()) {
            G_D3D9_InitBuiltinShaders();
            ASSERT_EQ(GraphicsSystemState.ShadersUsable, 1);
        } else {
            GraphicsSystemState.ShadersUsable = 0;
        }
        InitMemImgModule();
        ASSERT_EQ(SetupMemImgDefault(&image_, kWidth, kHeight, 1), 0);
    }
    void TearDown() override {
        ReleaseMemImg(&image_);
        if (readBack_ != nullptr) readBack_->Release();
        G_D3D9_ReleaseBuiltinShaders();
        // The decoded pack lives in the library's tracked memory: a later library start must
        // not find it open.
        G_D3D9_FreeShaderCode();
        G_D3D9_ReleaseBackBufferSurface();
        G_D3D9_ReleaseDevice();
        G_D3D9_ReleaseDirect3D();
        G_D3D9_FreeLibrary();
        D3D9Api = {};
        D3D9BackEnd = {};
        D3D9StateCache = {};
        D3D9TargetState = keptTarget_;
        MemImgDrawState = *keptMemImg_;
        delete keptMemImg_;
        GraphicsSystemState = *keptGraphics_;
        delete keptGraphics_;
        MainWindow = keptWindowState_;
        if (window_ != nullptr && SystemApi.DestroyWindow != nullptr)
            reinterpret_cast<BOOL (*)(HWND)>(SystemApi.DestroyWindow)(window_);
        WinUnregisterClassW(u"VelkD3D9ShapesTest", nullptr);
        LogCaptureTest::TearDown();
    }

    // The device in the state the front end's start leaves it in, with the blend settings the
    // draw preparation derives from the mode: shapes modulate by the vertex colour, blending is
    // active for every mode but none.
    void StartFrame(const BlendCase& b) {
        GraphicsSystemState.DevicePresent = 1;
        DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        d.DrawArea = RECT{0, 0, kWidth, kHeight};
        d.BlendMode = b.mode;
        d.BlendParam = b.param;
        d.TwoDimDepth = 0.0f;
        d.CullMode = 0;
        D3D9StateCacheData& c = D3D9StateCache;
        c = {};
        c.shadeMode = 1;
        c.fillMode = 3;
        c.zFunc = 4;
        c.alphaTestFunc = -1;
        c.blendMode = b.mode;
        c.blendActive = b.mode != DX_BLEND_NONE;
        c.diffuseModulation = 1;
        c.stageSetupDirty = 1;
        c.drawColor = static_cast<DWORD>(b.mode == DX_BLEND_NONE ? 255 : b.param) << 24 | 0xFFFFFF;
        c.viewport = D3DVIEWPORT9{0, 0, kWidth, kHeight, 0.0f, 1.0f};
        G_D3D9_ResendAllStates();
        G_D3D9_OpenScene();
        G_D3D9_Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);

        RECT area{0, 0, kWidth, kHeight};
        SetMemImgDrawArea(&area);
        SetMemImgBlendMode(b.mode, b.param);
        SetMemImgDrawBright(0xFFFFFF);
        FillMemImgRect(&image_, nullptr, kBackground);
    }

    // The back buffer's pixels (0x00RRGGBB) after the frame's draws.
    std::vector<std::uint32_t> EndFrame() {
        G_D3D9_FlushVertexBatch(0);
        G_D3D9_CloseScene();
        std::vector<std::uint32_t> out;
        if (G_D3D9_GetRenderTargetData(G_D3D9_GetBackBufferSurface(), readBack_) != D3D_OK) {
            ADD_FAILURE() << "no read-back";
            return out;
        }
        D3DLOCKED_RECT locked{};
        if (readBack_->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
            ADD_FAILURE() << "no lock";
            return out;
        }
        out.resize(static_cast<size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            const auto* row = static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch;
            for (int x = 0; x < kWidth; ++x) {
                std::uint32_t p;
                std::memcpy(&p, row + x * 4, 4);
                out[static_cast<size_t>(y) * kWidth + x] = p & 0xFFFFFF;
            }
        }
        readBack_->UnlockRect();
        return out;
    }

    std::uint32_t SoftwarePixel(int x, int y) const {
        std::uint32_t p;
        std::memcpy(
            &p, image_.Pixels + static_cast<std::ptrdiff_t>(y) * image_.Shared->Pitch + x * 4, 4);
        return p & 0xFFFFFF;
    }

    // Pixels whose channels differ by more than the tolerance; the first few are reported.
    int Differences(const std::vector<std::uint32_t>& device, int tolerance) const {
        int bad = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint32_t d = device[static_cast<size_t>(y) * kWidth + x];
                const std::uint32_t s = SoftwarePixel(x, y);
                bool differs = false;
                for (int ch = 0; ch < 3; ++ch) {
                    const int a = static_cast<int>(d >> (8 * ch) & 0xFF);
                    const int b = static_cast<int>(s >> (8 * ch) & 0xFF);
                    if (std::abs(a - b) > tolerance) differs = true;
                }
                if (differs && ++bad <= 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": device " << std::hex << d
                                  << ", software " << s << std::dec;
            }
        return bad;
    }

    HWND window_ = nullptr;
    MainWindowState keptWindowState_{};
    GraphicsSystemStateData* keptGraphics_ = nullptr;
    MemImgDrawStateRecord* keptMemImg_ = nullptr;
    D3D9TargetStateData keptTarget_{};
    IDirect3DSurface9* readBack_ = nullptr;
    MEMIMG image_{};
};

TEST_P(D3D9ShapesCompareTest, EveryShapeDrawsTheSoftwareRenderersPixels) {
    // The span offsets the device set-up leaves under Wine (its measuring disc reads back with the
    // top byte set, and the start offset ends at 0). With a disc's own best start offset and an
    // end offset of -0.5, rows of one pixel (the tips of a narrow ellipse, a row cut to one pixel
    // by the screen's edge) were left out, which the player never shows.
    D3D9BackEnd.spanStartOffset = 0.0f;
    D3D9BackEnd.spanEndOffset = -0.4f;
    for (const BlendCase& b : kBlends) {
        for (const ShapeCase& s : Shapes()) {
            // Pixels the software renderer draws twice are blended twice there.
            if (s.overlaps && b.mode != DX_BLEND_NONE) continue;
            SCOPED_TRACE(std::string(b.name) + ": " + s.name);
            StartFrame(b);
            ASSERT_EQ(s.device(), 0);
            s.software(&image_);
            const std::vector<std::uint32_t> device = EndFrame();
            ASSERT_EQ(device.size(), static_cast<size_t>(kWidth) * kHeight);
            EXPECT_EQ(Differences(device, b.mode == DX_BLEND_NONE ? 0 : kBlendTolerance), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, D3D9ShapesCompareTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param ? std::string("BuiltinShaders")
                                            : std::string("FixedFunction");
                         });

}  // namespace
}  // namespace ZiDaz

#endif
