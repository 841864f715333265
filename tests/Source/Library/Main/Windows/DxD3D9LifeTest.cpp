// The Direct3D 9 back end's life and its seam with the front end. On Linux, where d3d9.dll is
// absent, the front end falls back to the software renderer. On Windows (under Wine) the real
// device starts, ends, starts again, is re-created after a forced loss with every handle intact,
// and reads back what the software renderer reads back for the same input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsPresent.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Present.h"
#include "Main/Windows/DxD3D9Start.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowLayered.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "Source/Library/Main/Windows/ProgramWindows.h"
#include "Source/Library/Main/Windows/StandInBlanks.h"

using namespace ZiDaz;
using velk_graph_test::GraphFixture;

namespace {

class D3D9LifeTest : public GraphFixture {
  protected:
    void TearDown() override {
        GraphFixture::TearDown();
        UninstallD3D9Backend();
        D3D9Api.noEx = 0;
    }
    // Starts the library on the Direct3D 9 back end when kind is 1, in software
    // when 0.
    int StartKind(int kind, int useEx = 0) {
        if (kind == 1) {
            InstallD3D9Backend();
            SetUseHardwareDrawing(1);
            SelectDirect3D9(useEx);
        } else {
            SetUseHardwareDrawing(0);
        }
        if (SetScreenMode(640, 480, 32, 0) != 0) return -1;
        return StartLibrary();
    }
};

// The window rectangle a flip presents the screen into: the scaled screen from the client's
// top-left corner, centred when the client area is larger than the scaled screen (as the software
// renderer shows it and the mouse reads it), at its own size however little room is left over;
// the 320 x 240 screen is shown at 640 x 480 times the scale.
TEST(D3D9PresentRects, FollowTheScaleTheClientAreaAndThe320x240Screen) {
    struct Case {
        int width, height;
        double sx, sy;
        RECT client;
        int emulate;
        RECT source, dest;
        int centred = 0;  // a maximised window fitting the image to its client area
    };
    const Case cases[] = {
        {640, 480, 1.0, 1.0, {0, 0, 640, 480}, 0, {0, 0, 640, 480}, {0, 0, 640, 480}},
        {640, 480, 1.0, 1.0, {0, 0, 800, 600}, 0, {0, 0, 640, 480}, {0, 0, 640, 480}},
        {640, 480, 2.0, 2.0, {0, 0, 1280, 960}, 0, {0, 0, 640, 480}, {0, 0, 1280, 960}},
        {640, 480, 2.0, 2.0, {0, 0, 1300, 1000}, 0, {0, 0, 640, 480}, {10, 20, 1290, 980}},
        // One, two and three pixels over: the image keeps its size where the mouse reads it.
        {640, 480, 1.5, 1.5, {0, 0, 961, 721}, 0, {0, 0, 640, 480}, {0, 0, 960, 720}},
        {640, 480, 1.5, 1.5, {0, 0, 962, 722}, 0, {0, 0, 640, 480}, {1, 1, 961, 721}},
        {640, 480, 1.5, 1.5, {0, 0, 963, 723}, 0, {0, 0, 640, 480}, {1, 1, 961, 721}},
        {640, 480, 1.0, 1.0, {0, 0, 642, 482}, 0, {0, 0, 640, 480}, {1, 1, 641, 481}, 1},
        {320, 240, 1.0, 1.0, {0, 0, 640, 480}, 1, {0, 0, 320, 240}, {0, 0, 640, 480}},
        {320, 240, 2.0, 2.0, {0, 0, 1280, 960}, 1, {0, 0, 320, 240}, {0, 0, 1280, 960}},
        // Maximised at a fit factor of exactly 1: in the middle, where the mouse is mapped.
        {640, 480, 1.0, 1.0, {0, 0, 1024, 749}, 0, {0, 0, 640, 480}, {192, 134, 832, 614}, 1},
    };
    auto text = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " scale " +
                     std::to_string(c.sx) + " client " + text(c.client));
        D3D9PresentRects r = ComputeWindowedPresentRects(c.width, c.height, c.sx, c.sy, c.client,
                                                         c.emulate, 0, c.centred);
        EXPECT_EQ(text(r.Source), text(c.source));
        EXPECT_EQ(text(r.Dest), text(c.dest));
    }
}

#ifndef _WIN32

// ---- Linux: d3d9.dll is absent ----

TEST_F(D3D9LifeTest, WithoutD3d9TheFrontEndFallsBackToSoftwareWithItsLogLine) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    EXPECT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_SOFTWARE);
    EXPECT_EQ(GraphicsSystemState.DevicePresent, 0);
    EXPECT_EQ(G_D3D9_DeviceExists(), 0);
    EXPECT_EQ(D3D9Api.module, nullptr);
    EXPECT_NE(Log().find("d3d9.dll の読み込みに失敗しました"), std::string::npos) << Log();
    // The software renderer draws: a clear reads back as the background colour.
    SetBackgroundColor(10, 200, 30, 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(GetDrawTargetPixel(5, 5) & 0xFFFFFF, 0x0AC81E);
    EXPECT_EQ(PresentFrame(), 0);
}

TEST_F(D3D9LifeTest, TheOperationsWithoutADeviceDoNothingAndSayWhy) {
    // What the front end may still call after a failed re-creation left no
    // device.
    EXPECT_EQ(G_D3D9_DeviceExists(), 0);
    EXPECT_EQ(G_D3D9_ClearDrawTarget(nullptr), 0);
    EXPECT_EQ(G_D3D9_ApplyClipRect(), -1);
    EXPECT_EQ(
        G_D3D9_ApplyDrawTarget(DX_TARGET_BACK_SCREEN, 0, 0, nullptr, nullptr, nullptr, nullptr),
        -1);
    EXPECT_EQ(G_D3D9_BindRenderTargetSlot(1, -1, 0), -1);
    EXPECT_EQ(G_D3D9_GetShaderModel(), 0);
    EXPECT_EQ(G_D3D9_ReapplyDeviceStates(), -1);
    EXPECT_EQ(G_D3D9_SetDialogBoxMode(1), 0);
    G_D3D9_CheckDeviceLost();
}

#endif  // !_WIN32

#ifdef _WIN32

// ---- Windows: the real device ----

// The pixels of a rectangle of a draw target (the screen, -1 for the current
// target, or a graph) as 0x00RRGGBB, read through the front end's lock.
std::vector<std::uint32_t> ReadTarget(HandleValue target, int width, int height) {
    std::vector<std::uint32_t> out;
    BASEIMAGE view{};
    if (LockDrawTargetRect(0, 0, width, height, &view, target, 0, 0, 1, 0) != 0) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(ReadBaseImagePixelArgb(&view, x, y) & 0xFFFFFF);
    UnlockDrawTarget();
    return out;
}

// A pattern whose every pixel differs from its neighbours: red and green from
// the position, blue from both.
void FillPattern(BASEIMAGE* image) {
    for (int y = 0; y < image->Height; ++y)
        for (int x = 0; x < image->Width; ++x)
            WriteBaseImagePixelRgba(image, x, y, (x * 7) & 0xFF, (y * 11) & 0xFF,
                                    (x * 3 + y * 5) & 0xFF, 255);
}

std::vector<std::uint32_t> PatternPixels(int width, int height) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(static_cast<std::uint32_t>(
                ((x * 7) & 0xFF) << 16 | ((y * 11) & 0xFF) << 8 | ((x * 3 + y * 5) & 0xFF)));
    return out;
}

class D3D9DeviceTest : public D3D9LifeTest {
  protected:
    // A graph of the pattern, loaded from a BMP file so that the restore can read
    // it again.
    HandleValue LoadPatternGraph(int width, int height) {
        BASEIMAGE image{};
        if (NewBaseImageXrgb8(width, height, &image) != 0) return -1;
        FillPattern(&image);
        std::u16string name = velk_graph_test::Wide(Path("pattern.bmp"));
        int written = WriteBaseImageBmpFile(name.c_str(), &image);
        DisposeBaseImage(&image);
        if (written != 0) return -1;
        return LoadGraphFromImageFile("pattern.bmp", 0);
    }
};

class D3D9WindowModeTest : public D3D9DeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(D3D9WindowModeTest, TheDeviceStartsEndsAndStartsAgain) {
    StoreWindowModeFlag(GetParam() < 0 ? 1 : 0);
    if (GetParam() >= 0) SelectFullScreenResolutionMode(GetParam());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("start " + std::to_string(round + 1));
        // In full screen the extended objects are allowed, in a window they are not: the log
        // shows which path was taken.
        const int useEx = GetParam() >= 0 ? 1 : 0;
        ASSERT_EQ(StartKind(1, useEx), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
        EXPECT_EQ(GraphicsSystemState.DevicePresent, 1);
        EXPECT_EQ(Log().find("IDirect3D9Ex オブジェクトを取得します") != std::string::npos,
                  useEx == 1);
        EXPECT_EQ(D3D9Api.direct3DEx != nullptr, useEx == 1);
        EXPECT_EQ(G_D3D9_DeviceExists(), 1);
        EXPECT_NE(D3D9Api.swapChain, nullptr);
        // The screen clears to the background colour and a frame presents.
        SetBackgroundColor(40, 80, 120, 0);
        EXPECT_EQ(ClearDrawTarget(nullptr), 0);
        EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 4, 4),
                  std::vector<std::uint32_t>(16, 0x285078u));
        EXPECT_EQ(PresentFrame(), 0);
        if (GetParam() > 0) {
            // Exclusive full screen at another size than the screen's: the flip draws the
            // scaling buffer as a quad over the presentation rectangle of the back buffer.
            EXPECT_NE(G_D3D9_GetScalingBackBufferSurface(), nullptr);
            IDirect3DSurface9* back = G_D3D9_GetBackBufferSurface();
            ASSERT_NE(back, nullptr);
            ASSERT_GE(G_D3D9_ColorFill(back, nullptr, 0), 0);
            const RECT source{0, 0, 640, 480};
            ASSERT_EQ(G_D3D9_TransferScalingBackBuffer(&source), 0);
            ComputeFullScreenPresentRect();
            const RECT shown = GraphicsSystemState.ScreenModeSettings.PresentRect;
            D3DLOCKED_RECT locked{};
            const RECT centre{(shown.left + shown.right) / 2, (shown.top + shown.bottom) / 2,
                              (shown.left + shown.right) / 2 + 1,
                              (shown.top + shown.bottom) / 2 + 1};
            ASSERT_GE(G_D3D9_LockSurfaceRectDirect(back, &locked, &centre, D3DLOCK_READONLY), 0);
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, locked.pBits, 4);
            G_D3D9_UnlockSurfaceRectDirect(back);
            EXPECT_EQ(pixel & 0xFFFFFF, 0x285078u);
        }
        EndLibrary();
        // Nothing of the device is left behind.
        EXPECT_EQ(G_D3D9_DeviceExists(), 0);
        EXPECT_EQ(D3D9Api.direct3D, nullptr);
        EXPECT_EQ(D3D9Api.swapChain, nullptr);
        EXPECT_EQ(D3D9Api.module, nullptr);
        EXPECT_EQ(GraphicsSystemState.DevicePresent, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, D3D9WindowModeTest, ::testing::Values(-1, 0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0    ? std::string("Windowed")
                                    : info.param == 0 ? std::string("FullScreenOnTheDesktop")
                                                      : std::string("FullScreenExclusive");
                         });

TEST_F(D3D9DeviceTest, AForcedLossInTheMiddleOfAFrameGivesEveryHandleItsDeviceObjectsAgain) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60));
    // Memory-side objects: a soft image and the mask layer.
    const HandleValue soft = MakeXrgb8SoftImage(8, 8);
    ASSERT_NE(soft, -1);
    SoftImageRecord* softRecord = LookUpSoftImageRecord(soft);
    ASSERT_NE(softRecord, nullptr);
    FillPattern(&softRecord->Image);
    ASSERT_EQ(CreateMaskLayer(), 0);
    // A shadow map and a vertex buffer, made as their front-end modules make them.
    const HandleValue map = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
    ShadowMapRecord* mapRecord = LookUpShadowMapRecord(map, 0);
    ASSERT_NE(mapRecord, nullptr);
    mapRecord->Width = 128;
    mapRecord->Height = 64;
    ASSERT_EQ(G_D3D9_CreateShadowMapData(mapRecord, 0), 0) << Log();
    const HandleValue buffer = AllocateHandle(DX_HANDLETYPE_VERTEX_BUFFER, 0, -1);
    ASSERT_EQ(SetUpBufferMemory(buffer, 0, 48, 3), 0);
    auto* bufferRecord = static_cast<BufferRecord*>(static_cast<void*>(LookupHandleRecord(buffer)));
    for (int i = 0; i < 48 * 3; ++i) bufferRecord->Memory[i] = static_cast<std::uint8_t>(i * 5);
    const HandleValue target = GetDrawTarget();
    // The program's draw area and camera.
    ASSERT_EQ(SetDrawClipRect(RECT{10, 20, 300, 200}), 0);
    ASSERT_EQ(SetCameraEyeTargetUp(Vector3F{1, 2, -300}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
    const Matrix4D view = GraphicsSystemState.Matrices.View;
    const Matrix4D projection = GraphicsSystemState.Matrices.Projection;
    // The frame has begun: the screen is cleared, then the device is found lost.
    SetBackgroundColor(0, 0, 255, 0);
    ClearDrawTarget(nullptr);
    ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
    EXPECT_EQ(G_D3D9_DeviceExists(), 1) << Log();
    EXPECT_EQ(GraphicsSystemState.DevicePresent, 1);
    EXPECT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60));
    EXPECT_EQ(GetDrawTarget(), target);
    RECT area{};
    GetDrawClipRect(&area);
    EXPECT_EQ(area.left, 10);
    EXPECT_EQ(area.top, 20);
    EXPECT_EQ(area.right, 300);
    EXPECT_EQ(area.bottom, 200);
    EXPECT_EQ(std::memcmp(&GraphicsSystemState.Matrices.View, &view, sizeof(view)), 0);
    EXPECT_EQ(
        std::memcmp(&GraphicsSystemState.Matrices.Projection, &projection, sizeof(projection)), 0);
    ASSERT_NE(LookUpSoftImageRecord(soft), nullptr);
    std::vector<std::uint32_t> softPixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            softPixels.push_back(ReadBaseImagePixelArgb(&LookUpSoftImageRecord(soft)->Image, x, y) &
                                 0xFFFFFF);
    EXPECT_EQ(softPixels, PatternPixels(8, 8));
    // The shadow map has its objects again at its size; the vertex buffer has a device buffer
    // that holds its data.
    auto* mapData = static_cast<D3D9ShadowMapData*>(LookUpShadowMapRecord(map, 0)->Backend);
    ASSERT_NE(mapData->Texture, nullptr);
    ASSERT_NE(mapData->DepthSurface, nullptr);
    D3DSURFACE_DESC desc{};
    ASSERT_GE(G_D3D_CallGetDesc(mapData->Surface, &desc), 0);
    EXPECT_EQ(desc.Width, 128u);
    EXPECT_EQ(desc.Height, 64u);
    auto* bufferData = static_cast<D3D9VertexBufferData*>(bufferRecord->Backend);
    ASSERT_NE(bufferData->Buffer, nullptr);
    void* bytes = nullptr;
    ASSERT_GE(G_D3D9_LockBufferDirect(bufferData->Buffer, 0, 48 * 3, &bytes, D3DLOCK_READONLY), 0);
    EXPECT_EQ(std::memcmp(bytes, bufferRecord->Memory, 48 * 3), 0);
    G_D3D9_UnlockBuffer(bufferData->Buffer);
    // The mask layer is there again at its size; what it held is the program's to draw again
    // (the front end keeps no copy of it).
    ASSERT_NE(MaskLayerState.Bytes, nullptr);
    EXPECT_GE(MaskLayerState.Width, 640);
    EXPECT_GE(MaskLayerState.Height, 480);
    // The frame goes on and presents.
    SetDrawClipRect(RECT{0, 0, 640, 480});
    ClearDrawTarget(nullptr);
    EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 2, 2), std::vector<std::uint32_t>(4, 0x0000FFu));
    EXPECT_EQ(PresentFrame(), 0);
}

// A loss while the program draws into a graph: the graph is the draw target again, with the
// program's draw area and camera, and what is drawn next reaches it inside that area only.
TEST_F(D3D9DeviceTest, ALossWhileDrawingIntoAGraphKeepsItAsTheDrawTargetWithItsArea) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    const HandleValue target = CreateDrawableGraph(64, 48, 0);
    ASSERT_GT(target, 0) << Log();
    SetDrawTarget(target);
    SetBackgroundColor(0, 0, 0, 0);
    ClearDrawTarget(nullptr);
    ASSERT_EQ(SetDrawClipRect(RECT{4, 6, 40, 30}), 0);
    const Matrix4D viewport = GraphicsSystemState.Matrices.Viewport;
    ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
    ASSERT_EQ(G_D3D9_DeviceExists(), 1) << Log();
    EXPECT_EQ(GetDrawTarget(), target);
    RECT area{};
    GetDrawClipRect(&area);
    EXPECT_EQ(area.left, 4);
    EXPECT_EQ(area.top, 6);
    EXPECT_EQ(area.right, 40);
    EXPECT_EQ(area.bottom, 30);
    EXPECT_EQ(std::memcmp(&GraphicsSystemState.Matrices.Viewport, &viewport, sizeof(viewport)), 0);
    SetBackgroundColor(0, 0, 0, 0);
    ClearDrawTarget(nullptr);
    PaintFilledBox(0, 0, 64, 48, 0x00FF0000);
    FlushPendingDraws();
    const std::vector<std::uint32_t> drawn = ReadTarget(target, 64, 48);
    ASSERT_EQ(drawn.size(), 64u * 48u);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 4 && x < 40 && y >= 6 && y < 30;
            ASSERT_EQ(drawn[static_cast<std::size_t>(y) * 64 + x], inside ? 0xFF0000u : 0u)
                << x << ", " << y;
        }
}

// Alt+Tab out of exclusive full screen and back, as the player runs (it keeps running while
// inactive): the device is given up on leaving and made anew on return, the graph is refilled by
// the restore and the vertex buffer holds its data again, and the frame goes on and presents.
TEST_F(D3D9DeviceTest, AltTabOutOfExclusiveFullScreenAndBackMakesTheDeviceAgain) {
    StoreWindowModeFlag(0);
    SelectFullScreenResolutionMode(1);
    SetKeepRunningWhenInactive(1);
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    SetGraphicsRestoreCallback(nullptr);  // the built-in restore of every graph
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    const HandleValue buffer = AllocateHandle(DX_HANDLETYPE_VERTEX_BUFFER, 0, -1);
    ASSERT_EQ(SetUpBufferMemory(buffer, 0, 48, 3), 0);
    auto* bufferRecord = static_cast<BufferRecord*>(static_cast<void*>(LookupHandleRecord(buffer)));
    for (int i = 0; i < 48 * 3; ++i) bufferRecord->Memory[i] = static_cast<std::uint8_t>(i * 5);

    ASSERT_EQ(HandleWindowActivation(WA_INACTIVE, 0, 0, 1), 0);
    EXPECT_EQ(G_D3D9_DeviceExists(), 0);
    ASSERT_EQ(HandleWindowActivation(WA_ACTIVE, 0, 0, 1), 0);
    ASSERT_EQ(G_D3D9_DeviceExists(), 1) << Log();
    EXPECT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60));
    auto* bufferData = static_cast<D3D9VertexBufferData*>(bufferRecord->Backend);
    ASSERT_NE(bufferData->Buffer, nullptr);
    void* bytes = nullptr;
    ASSERT_GE(G_D3D9_LockBufferDirect(bufferData->Buffer, 0, 48 * 3, &bytes, D3DLOCK_READONLY), 0);
    EXPECT_EQ(std::memcmp(bytes, bufferRecord->Memory, 48 * 3), 0);
    G_D3D9_UnlockBuffer(bufferData->Buffer);
    SetBackgroundColor(0, 0, 255, 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 2, 2), std::vector<std::uint32_t>(4, 0x0000FFu));
    EXPECT_EQ(PresentFrame(), 0);
}

// A game left at its 16-bit colour depth in exclusive full screen gets a 16-bit back buffer: the
// screen reads back at that depth (the low bits of each channel dropped), a graph loaded then and
// the device made again after a loss keep working, and frames present.
TEST_F(D3D9DeviceTest, ASixteenBitExclusiveFullScreenShowsItsColoursAtThatDepth) {
    StoreWindowModeFlag(0);
    SelectFullScreenResolutionMode(1);
    SetKeepRunningWhenInactive(1);
    InstallD3D9Backend();
    SetUseHardwareDrawing(1);
    SelectDirect3D9(1);
    ASSERT_EQ(SetScreenMode(640, 480, 16, 0), 0);
    ASSERT_EQ(StartLibrary(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    const D3DFORMAT display = G_D3D9_GetDisplayFormat();
    ASSERT_TRUE(display == D3DFMT_R5G6B5 || display == D3DFMT_X1R5G5B5) << Log();
    EXPECT_EQ(GraphicsSystemState.ScreenModeSettings.ColorBitDepth, 16);
    // 66 and 132 lie just above 64 and 128 at five and six bits a channel: the device rounds or
    // cuts them down to those, which read back without the dropped bits.
    const std::uint32_t shown = 0x404080u;
    SetBackgroundColor(66, 66, 132, 0);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 4, 4), std::vector<std::uint32_t>(16, shown));
    EXPECT_EQ(PresentFrame(), 0);
    SetGraphicsRestoreCallback(nullptr);
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(HandleWindowActivation(WA_INACTIVE, 0, 0, 1), 0);
    ASSERT_EQ(HandleWindowActivation(WA_ACTIVE, 0, 0, 1), 0);
    ASSERT_EQ(G_D3D9_DeviceExists(), 1) << Log();
    EXPECT_EQ(G_D3D9_GetDisplayFormat(), display);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 4, 4), std::vector<std::uint32_t>(16, shown));
    // The graph (its transparent colour drawn by the alpha test) is in the screen depth's 16-bit
    // alpha-test format: each channel of the pattern keeps its top bits, and the device's copy
    // into 32 bits for the read scales them back to the nearest 8-bit value, within the one step
    // that copy's rounding may differ by.
    const D3DFORMAT graphFormat = G_D3D9_GetTableFormat(4);
    ASSERT_TRUE(graphFormat == D3DFMT_A1R5G5B5 || graphFormat == D3DFMT_A4R4G4B4) << graphFormat;
    const int bits = graphFormat == D3DFMT_A1R5G5B5 ? 5 : 4, top = (1 << bits) - 1;
    const std::vector<std::uint32_t> pattern = PatternPixels(100, 60);
    const std::vector<std::uint32_t> read = ReadTarget(graph, 100, 60);
    ASSERT_EQ(read.size(), pattern.size());
    int wrong = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int kept = static_cast<int>(pattern[i] >> shift & 0xFF) >> (8 - bits);
            const int want = (kept * 255 * 2 + top) / (2 * top);
            const int got = static_cast<int>(read[i] >> shift & 0xFF);
            if ((got > want + 1 || got < want - 1) && ++wrong <= 4)
                ADD_FAILURE() << "pixel " << i << ": " << std::hex << read[i] << " from "
                              << pattern[i];
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(PresentFrame(), 0);
}

// Leaving exclusive full screen with a device: from Vista on the library gives the desktop its
// mode back and minimises the window itself; before Vista it leaves both to the system. Either
// way the return makes the device again.
TEST_F(D3D9DeviceTest, LeavingExclusiveFullScreenMinimisesTheWindowFromVistaOn) {
    StoreWindowModeFlag(0);
    SelectFullScreenResolutionMode(1);
    SetKeepRunningWhenInactive(1);
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    SetGraphicsRestoreCallback(nullptr);
    const int version = SystemReport.windowsVersionCode;
    for (const int code : {int{WINDOWS_VERSION_XP}, int{WINDOWS_VERSION_VISTA}}) {
        SCOPED_TRACE(code);
        SystemReport.windowsVersionCode = code;
        ASSERT_EQ(HandleWindowActivation(WA_INACTIVE, 0, 0, 1), 0);
        const DWORD style = static_cast<DWORD>(WinGetWindowLong(MainWindow.mainWindow, GWL_STYLE));
        EXPECT_EQ((style & WS_MINIMIZE) != 0, code >= WINDOWS_VERSION_VISTA);
        SystemApi.ShowWindow(MainWindow.mainWindow, SW_RESTORE);
        ASSERT_EQ(HandleWindowActivation(WA_ACTIVE, 0, 0, 1), 0);
        EXPECT_EQ(G_D3D9_DeviceExists(), 1) << Log();
    }
    SystemReport.windowsVersionCode = version;
}

// A device whose re-creation fails (here the first one, made to fail by an adapter the machine
// does not have) is made again when the window is activated the next time,
// in a window and in exclusive full screen: the graph is refilled and a frame draws and presents.
// Left without a device, the program would show its last picture for the rest of the run.
class D3D9FailedRebuildTest : public D3D9DeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(D3D9FailedRebuildTest, AFailedReCreationIsMadeAgainAtTheNextActivation) {
    const bool exclusive = GetParam();
    StoreWindowModeFlag(exclusive ? 0 : 1);
    if (exclusive) SelectFullScreenResolutionMode(1);
    SetKeepRunningWhenInactive(1);
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    SetGraphicsRestoreCallback(nullptr);
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
    const ScreenModeSettingsData kept = s;
    // An adapter the machine does not have: the device cannot be made on it.
    s.DisplayChosen = 1;
    s.ChosenDisplay = 7;
    if (exclusive) {
        ASSERT_EQ(HandleWindowActivation(WA_INACTIVE, 0, 0, 1), 0);
        ASSERT_EQ(HandleWindowActivation(WA_ACTIVE, 0, 0, 1), 0);
    } else {
        ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
    }
    s = kept;
    ASSERT_EQ(G_D3D9_DeviceExists(), 0) << "the first re-creation was to fail";
    ASSERT_EQ(HandleWindowActivation(WA_INACTIVE, 0, 0, 1), 0);
    ASSERT_EQ(HandleWindowActivation(WA_ACTIVE, 0, 0, 1), 0);
    ASSERT_EQ(G_D3D9_DeviceExists(), 1) << Log();
    EXPECT_EQ(GraphicsSystemState.DevicePresent, 1);
    EXPECT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60));
    SetBackgroundColor(0, 0, 0, 0);
    ClearDrawTarget(nullptr);
    PutGraph(0, 0, graph, 0);
    EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 100, 60), PatternPixels(100, 60));
    EXPECT_EQ(PresentFrame(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, D3D9FailedRebuildTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("FullScreenExclusive")
                                               : std::string("Windowed");
                         });

// A program that keeps running while it is away from exclusive full screen goes on loading and
// drawing without a device: a graph loaded then is a graph, and shows its image once the device
// is back; frames flipped meanwhile fail no call.
TEST_F(D3D9DeviceTest, WorkDoneAwayFromExclusiveFullScreenShowsOnReturn) {
    StoreWindowModeFlag(0);
    SelectFullScreenResolutionMode(1);
    SetKeepRunningWhenInactive(1);
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    SetGraphicsRestoreCallback(nullptr);
    ASSERT_EQ(HandleWindowActivation(WA_INACTIVE, 0, 0, 1), 0);
    ASSERT_EQ(G_D3D9_DeviceExists(), 0);
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    const HandleValue made = CreateDrawableGraph(32, 32, 0);
    EXPECT_GT(made, 0) << Log();
    ClearDrawTarget(nullptr);
    PutGraph(0, 0, graph, 0);
    EXPECT_EQ(PresentFrame(), 0);
    ASSERT_EQ(HandleWindowActivation(WA_ACTIVE, 0, 0, 1), 0);
    ASSERT_EQ(G_D3D9_DeviceExists(), 1) << Log();
    EXPECT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60));
    SetBackgroundColor(0, 0, 0, 0);
    ClearDrawTarget(nullptr);
    PutGraph(0, 0, graph, 0);
    EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 100, 60), PatternPixels(100, 60));
    EXPECT_EQ(PresentFrame(), 0);
}

TEST_F(D3D9DeviceTest, ARebuildForANewScreenModeMakesTheDeviceAtTheNewSizeWithEveryGraph) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(RebuildGraphicsSystem(1, 800, 600, 32, 0), 0) << Log();
    ASSERT_EQ(G_D3D9_DeviceExists(), 1) << Log();
    int width = 0, height = 0;
    GetScreenSize(&width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    D3DSURFACE_DESC desc{};
    ASSERT_GE(G_D3D_CallGetDesc(G_D3D9_GetBackBufferSurface(), &desc), 0);
    EXPECT_EQ(desc.Width, 800u);
    EXPECT_EQ(desc.Height, 600u);
    EXPECT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60));
    // The draw area and the viewport are the new mode's, not the old one's.
    RECT area{};
    GetDrawClipRect(&area);
    EXPECT_EQ(area.right, 800);
    EXPECT_EQ(area.bottom, 600);
    const Matrix4D& viewport = GraphicsSystemState.Matrices.Viewport;
    EXPECT_EQ(viewport.m[0][0], 400);
    EXPECT_EQ(viewport.m[1][1], -300);
    EXPECT_EQ(viewport.m[3][0], 400);
    EXPECT_EQ(viewport.m[3][1], 300);
    // The screen at its new size clears and presents.
    SetBackgroundColor(1, 2, 3, 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(GetDrawTargetPixel(799, 599) & 0xFFFFFF, 0x010203);
    EXPECT_EQ(PresentFrame(), 0);
}

// Each flipped frame reaches the window once: the paint message that Wine's present brings
// finds the frame already shown and does not present it a second time.
TEST_F(D3D9DeviceTest, EachFlippedFrameIsPresentedOnce) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    // The program runs on while its window is inactive (the headless desktop may never activate
    // it), so the pump neither waits nor repaints the unchanged frame for an inactive window.
    MainWindow.keepRunningInactive = 1;
    // A game draws on the back screen and flips it (the front screen is repainted by a timer).
    SetDrawTarget(DX_TARGET_BACK_SCREEN);
    PumpMessages();
    const long long before = D3D9DrawCounters.presents;
    constexpr int kFrames = 4;
    for (int frame = 0; frame < kFrames; ++frame) {
        SetBackgroundColor(frame * 40, 0, 0, 0);
        ClearDrawTarget(nullptr);
        ASSERT_EQ(FlipScreen(), 0);
        // Every message the present brought, paints included, is handled before the next frame.
        for (int pump = 0; pump < 3; ++pump) PumpMessages();
    }
    EXPECT_EQ(D3D9DrawCounters.presents - before, kFrames);
}

// gdi32's own query of a window's pixel format (no wrapper of the library's needs it).
extern "C" __declspec(dllimport) int GetPixelFormat(HDC dc);

// The window the device presents into keeps one pixel format from frame to frame. Under Wine the
// vertical-blank waiter's DirectDraw object runs on the same 3D driver: bound to this window, it
// set a second pixel format on it, and every frame then rebuilt the window's drawable twice.
TEST_F(D3D9DeviceTest, TheDevicesWindowKeepsOnePixelFormatFromFrameToFrame) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    MainWindow.keepRunningInactive = 1;
    SetDrawTarget(DX_TARGET_BACK_SCREEN);
    HWND window = MainWindow.mainWindow;
    std::vector<int> formats;
    for (int frame = 0; frame < 8; ++frame) {
        SetBackgroundColor(frame * 30, 0, 0, 0);
        ClearDrawTarget(nullptr);
        ASSERT_EQ(FlipScreen(), 0);
        for (int pump = 0; pump < 3; ++pump) PumpMessages();
        HDC dc = SystemApi.GetDC(window);
        ASSERT_NE(dc, nullptr);
        formats.push_back(GetPixelFormat(dc));
        SystemApi.ReleaseDC(window, dc);
    }
    EXPECT_NE(formats.front(), 0);
    EXPECT_EQ(formats, std::vector<int>(formats.size(), formats.front()));
}

// The states the cache holds are on the device that a forced re-creation made, as the device
// itself reports them.
TEST_F(D3D9DeviceTest, AfterAForcedReCreationTheCachedStatesAreOnTheNewDevice) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    G_D3D9_ChangeCullMode(2);
    G_D3D9_ChangeZFunc(D3DCMP_GREATEREQUAL);
    G_D3D9_ChangeZWriteEnable(1);
    G_D3D9_ChangeFillMode(D3DFILL_WIREFRAME);
    G_D3D9_ChangeDepthBias(0x3F000000);
    G_D3D9_ChangeShadeMode(D3DSHADE_GOURAUD);
    G_D3D9_ChangeSpecularEnable(1);
    G_D3D9_ChangeDiffuseMaterialSource(1);
    G_D3D9_ChangeFogEnable(1);
    G_D3D9_ChangeAmbient(0x80402010);
    G_D3D9_ChangeTextureAddressU(D3DTADDRESS_MIRROR, 3);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
    material.Power = 4.0f;
    G_D3D9_ChangeMaterial(&material);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 0.0f, 0.5f, 1.0f};
    light.Direction = {0.0f, -1.0f, 0.0f};
    G_D3D9_ChangeLightState(2, &light);
    G_D3D9_ChangeLightEnable(2, 1);

    ASSERT_EQ(G_D3D9_RebuildDevice(0, -1, -1, -1, -1), 0) << Log();
    IDirect3DDevice9* device = D3D9Api.device;
    ASSERT_NE(device, nullptr);
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_CULLMODE, D3DCULL_CW},  {D3DRS_ZFUNC, D3DCMP_GREATEREQUAL},
        {D3DRS_ZWRITEENABLE, TRUE},    {D3DRS_FILLMODE, D3DFILL_WIREFRAME},
        {D3DRS_DEPTHBIAS, 0x3F000000}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_SPECULARENABLE, TRUE},  {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_FOGENABLE, TRUE},       {D3DRS_AMBIENT, 0x80402010},
    };
    for (const auto& [state, value] : states) {
        DWORD got = 0xDEADBEEF;
        EXPECT_GE(device->GetRenderState(state, &got), 0);
        EXPECT_EQ(got, value) << "render state " << state;
    }
    DWORD address = 0;
    device->GetSamplerState(3, D3DSAMP_ADDRESSU, &address);
    EXPECT_EQ(address, static_cast<DWORD>(D3DTADDRESS_MIRROR));
    D3DMATERIAL9 gotMaterial{};
    ASSERT_GE(device->GetMaterial(&gotMaterial), 0);
    EXPECT_EQ(gotMaterial.Diffuse.b, 0.75f);
    EXPECT_EQ(gotMaterial.Power, 4.0f);
    D3DLIGHT9 gotLight{};
    ASSERT_GE(device->GetLight(2, &gotLight), 0);
    EXPECT_EQ(gotLight.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(gotLight.Direction.y, -1.0f);
    BOOL enabled = FALSE;
    ASSERT_GE(device->GetLightEnable(2, &enabled), 0);
    EXPECT_NE(enabled, FALSE);
    // The material's registers reached the new device too.
    if (GraphicsSystemState.ShadersUsable) {
        float c11[4] = {};
        ASSERT_GE(device->GetVertexShaderConstantF(11, c11, 1), 0);
        EXPECT_EQ(c11[2], 0.75f);
    }
}

// The built-in programs read their constants from register 0 of each float file (the 2D vertex
// program takes its point's w from vertex c0.y): they hold them from the library's start, through
// every resend of the cached states, and again on a re-created device.
TEST_F(D3D9DeviceTest, TheBuiltInProgramsConstantsAreOnTheDeviceFromTheStartAndAfterALoss) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    if (!GraphicsSystemState.ShadersUsable) GTEST_SKIP() << "no programmable shaders";
    const std::vector<float> vertexC0{0.0f, 1.0f, 0.0f, 0.0f};
    const std::vector<float> pixelC0{0.0f, 0.5f, 1.0f, 2.0f};
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        IDirect3DDevice9* device = D3D9Api.device;
        ASSERT_NE(device, nullptr);
        std::vector<float> vertex(4, -1.0f), pixel(4, -1.0f);
        ASSERT_GE(device->GetVertexShaderConstantF(0, vertex.data(), 1), 0);
        ASSERT_GE(device->GetPixelShaderConstantF(0, pixel.data(), 1), 0);
        EXPECT_EQ(vertex, vertexC0);
        EXPECT_EQ(pixel, pixelC0);
    };
    check("after the start");
    G_D3D9_ResendAllStates();
    check("after every cached state was sent again");
    ASSERT_EQ(G_D3D9_RebuildDevice(0, -1, -1, -1, -1), 0) << Log();
    check("after a re-creation");
}

// What the front end reads back from uploads, fills, copies, clears and saved
// screenshots, on the device and in software, for the same input. Every case
// copies 8-bit channels without filtering or blending, so the two must agree
// exactly.
TEST_F(D3D9DeviceTest, UploadsFillsCopiesAndScreenshotsReadBackAsInSoftware) {
    const int w = 100, h = 60;
    struct ReadBacks {
        std::vector<std::uint32_t> upload, drawableUpload, fill, copy, targetClear, screen, saved;
    } results[2];
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind ? "Direct3D 9" : "software");
        ASSERT_EQ(StartKind(kind), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, kind) << Log();
        ReadBacks& r = results[kind];
        const HandleValue pattern = LoadPatternGraph(w, h);
        ASSERT_NE(pattern, -1) << Log();
        r.upload = ReadTarget(pattern, w, h);
        // A drawable graph filled from an image in memory, a second one filled with
        // a colour and then given a part of the first.
        BASEIMAGE image{};
        ASSERT_EQ(NewBaseImageXrgb8(w, h, &image), 0);
        FillPattern(&image);
        const HandleValue source = CreateDrawableGraph(w, h, 0);
        const HandleValue target = CreateDrawableGraph(w, h, 0);
        ASSERT_NE(source, -1);
        ASSERT_NE(target, -1);
        EXPECT_EQ(FillGraphFromImageAt(&image, nullptr, 0, 0, source, 0, nullptr), 0);
        DisposeBaseImage(&image);
        r.drawableUpload = ReadTarget(source, w, h);
        EXPECT_EQ(FillGraph(target, 10, 20, 30, 255), 0);
        r.fill = ReadTarget(target, w, h);
        EXPECT_EQ(CopyGraphRectToGraph(source, 0, 0, 10, 5, 60, 45, 20, 10, target), 0);
        r.copy = ReadTarget(target, w, h);
        // The graph as the draw target, cleared to the background colour, then the
        // screen.
        SetBackgroundColor(200, 100, 50, 0);
        ASSERT_EQ(SetDrawTarget(source), 0);
        ClearDrawTarget(nullptr);
        r.targetClear = ReadTarget(-1, w, h);
        ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
        SetBackgroundColor(5, 150, 250, 0);
        ClearDrawTarget(nullptr);
        r.screen = ReadTarget(DX_TARGET_BACK_SCREEN, 32, 16);
        ASSERT_EQ(SaveDrawTargetRectToFile(0, 0, 32, 16, "screen.png", DX_IMAGESAVE_PNG, 80, 0, 6),
                  0);
        BASEIMAGE saved{};
        std::u16string name = velk_graph_test::Wide(Path("screen.png"));
        ASSERT_EQ(
            ReadImageToBaseImage(name.c_str(), nullptr, 0, 0, 0, 0, 0, &saved, nullptr, nullptr),
            0);
        for (int y = 0; y < saved.Height; ++y)
            for (int x = 0; x < saved.Width; ++x)
                r.saved.push_back(ReadBaseImagePixelArgb(&saved, x, y) & 0xFFFFFF);
        DisposeBaseImage(&saved);
        EndLibrary();
        UninstallD3D9Backend();
    }
    EXPECT_EQ(results[0].upload, PatternPixels(w, h));
    EXPECT_EQ(results[0].screen, std::vector<std::uint32_t>(32 * 16, 0x0596FAu));
    EXPECT_EQ(results[1].upload, results[0].upload);
    EXPECT_EQ(results[1].drawableUpload, results[0].drawableUpload);
    EXPECT_EQ(results[1].fill, results[0].fill);
    EXPECT_EQ(results[1].copy, results[0].copy);
    EXPECT_EQ(results[1].targetClear, results[0].targetClear);
    EXPECT_EQ(results[1].screen, results[0].screen);
    EXPECT_EQ(results[1].saved, results[0].saved);
}

// ---- The flip's presentation paths, read back ----

class D3D9PresentPathTest : public D3D9DeviceTest {
  protected:
    void TearDown() override {
        D3D9DeviceTest::TearDown();
        PresentSettings = {};
    }

    // The top-left width x height pixels of the device's 640 x 480 back buffer after a flip (a
    // windowed device without multisampling copies it to the window and keeps it), as
    // 0x00RRGGBB.
    std::vector<std::uint32_t> BackBuffer(int width, int height) {
        std::vector<std::uint32_t> out;
        IDirect3DSurface9* memory = nullptr;
        if (G_D3D9_CreateOffscreenPlainSurface(640, 480, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                               &memory, nullptr) != D3D_OK)
            return out;
        D3DLOCKED_RECT locked{};
        if (G_D3D9_GetRenderTargetData(G_D3D9_GetBackBufferSurface(), memory) == D3D_OK &&
            memory->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint32_t p;
                    std::memcpy(
                        &p,
                        static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4,
                        4);
                    out.push_back(p & 0xFFFFFF);
                }
            memory->UnlockRect();
        }
        memory->Release();
        return out;
    }
};

// A channel of `bits` bits widened to 8 as the device reads it.
int Widened(int value, int bits) {
    const int top = (1 << bits) - 1;
    return (value * 255 + top / 2) / top;
}

int BitCount(std::uint32_t mask) {
    int n = 0;
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

int LowestBit(std::uint32_t mask) {
    int n = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
}

// The software screen in each colour type: the program's pixels, in the fixed colour format of
// the type, are what the window is shown, whatever the device drew; each channel arrives widened
// from its own bit count (a step of rounding between the conversions allowed).
TEST_F(D3D9PresentPathTest, TheSoftwareScreenIsShownInEachColourType) {
    constexpr int kW = 640, kH = 480;
    for (int type = 0; type < 5; ++type) {
        SCOPED_TRACE("colour type " + std::to_string(type));
        ASSERT_EQ(SetSoftwareScreen(1, type), 0);
        ASSERT_EQ(StartKind(1), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
        EXPECT_EQ(SetSoftwareScreen(0, type), -1);  // only before the start
        const COLORFORMAT* f = GetFixedColorFormat(type);
        ASSERT_NE(f, nullptr);
        const int bytes = f->BitsPerPixel / 8;
        const std::uint32_t masks[3] = {f->RedMask, f->GreenMask, f->BlueMask};
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kW) * kH * bytes);
        std::vector<std::uint32_t> expected;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int c[3] = {(x * 4 + y) & 0xFF, (y * 3 + x / 2) & 0xFF, (x ^ y) & 0xFF};
                std::uint32_t p = 0, e = 0;
                for (int k = 0; k < 3; ++k) {
                    const int bits = BitCount(masks[k]);
                    const int v = c[k] >> (8 - bits);
                    p |= static_cast<std::uint32_t>(v) << LowestBit(masks[k]);
                    e |= static_cast<std::uint32_t>(Widened(v, bits)) << (16 - 8 * k);
                }
                std::memcpy(&pixels[(static_cast<std::size_t>(y) * kW + x) * bytes], &p, bytes);
                expected.push_back(e);
            }
        ASSERT_EQ(SetSoftwareScreenImage(pixels.data(), kW * bytes), 0);
        // What the device draws is not what is shown.
        SetBackgroundColor(0x12, 0x34, 0x56, 0);
        ClearDrawTarget(nullptr);
        ASSERT_EQ(FlipScreen(), 0) << Log();
        ASSERT_NE(D3D9PresentState.ScalingTexture, nullptr);
        SCOPED_TRACE("texture format " + std::to_string(D3D9PresentState.ScalingTextureFormat));
        const std::vector<std::uint32_t> shown = BackBuffer(kW, kH);
        ASSERT_EQ(shown.size(), expected.size());
        const int tolerance = f->BitsPerPixel == 16 ? 1 : 0;
        int differing = 0;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            int worst = 0;
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(static_cast<int>(shown[i] >> shift & 0xFF) -
                                                 static_cast<int>(expected[i] >> shift & 0xFF)));
            if (worst > tolerance && ++differing <= 4)
                ADD_FAILURE() << "pixel (" << i % kW << ", " << i / kW << "): " << std::hex
                              << shown[i] << " against " << expected[i];
        }
        EXPECT_EQ(differing, 0);
        EndLibrary();
        UninstallD3D9Backend();
        PresentSettings = {};
    }
}

// The presentation sub-rectangle is stretched over the whole window with the point filter: every
// screen pixel of it becomes a 2 x 2 block when it is half the screen's size, taken from where
// the rectangle lies (its corners may come in either order); one with nothing on the screen fails
// the flip.
TEST_F(D3D9PresentPathTest, TheSubRectangleFillsTheWindowPointFiltered) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    struct Case {
        RECT sub;
        int left, top;
    };
    for (const Case& c : {Case{{0, 0, 320, 240}, 0, 0}, Case{{330, 260, 10, 20}, 10, 20}}) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
        SetBackgroundColor(0, 0, 0, 0);
        ClearDrawTarget(nullptr);
        ASSERT_EQ(PutGraph(0, 0, graph, 0), 0);
        ASSERT_EQ(SetPresentationSubRect(1, c.sub.left, c.sub.top, c.sub.right, c.sub.bottom), 0);
        ASSERT_EQ(FlipScreen(), 0) << Log();
        const std::vector<std::uint32_t> shown = BackBuffer(640, 480);
        ASSERT_EQ(shown.size(), 640u * 480u);
        const std::vector<std::uint32_t> pattern = PatternPixels(100, 60);
        int differing = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const int sx = c.left + x / 2, sy = c.top + y / 2;
                const std::uint32_t want = sx < 100 && sy < 60 ? pattern[sy * 100 + sx] : 0;
                if (shown[y * 640 + x] != want && ++differing <= 4)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex
                                  << shown[y * 640 + x] << " against " << want;
            }
        EXPECT_EQ(differing, 0);
    }
    ASSERT_EQ(SetPresentationSubRect(1, 700, 0, 800, 100), 0);
    EXPECT_EQ(FlipScreen(), -1);
    // Off again: the whole screen, one to one.
    ASSERT_EQ(SetPresentationSubRect(0, 0, 0, 0, 0), 0);
    ASSERT_EQ(FlipScreen(), 0);
    const std::vector<std::uint32_t> whole = BackBuffer(100, 60);
    EXPECT_EQ(whole, PatternPixels(100, 60));
}

// A layered window: the flip hands the screen to the window module instead of presenting, and the
// layered window's bitmap holds the frame (per-pixel alpha: opaque ARGB; transparent colour: that
// colour cleared).
TEST_F(D3D9PresentPathTest, TheLayeredWindowReceivesTheScreen) {
    for (int keyed = 0; keyed < 2; ++keyed) {
        SCOPED_TRACE(keyed ? "transparent colour" : "per-pixel alpha");
        ASSERT_EQ(SetLayeredWindowMode(keyed, 1 - keyed), 0);
        ASSERT_EQ(StartKind(1), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
        EXPECT_EQ(SetLayeredWindowMode(0, 0), -1);
        EXPECT_NE(SystemApi.GetWindowLongW(MainWindow.mainWindow, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
        const HandleValue graph = LoadPatternGraph(100, 60);
        ASSERT_NE(graph, -1) << Log();
        SetTransparentColor(40, 80, 120);
        SetBackgroundColor(40, 80, 120, 0);
        ClearDrawTarget(nullptr);
        ASSERT_EQ(PutGraph(5, 5, graph, 0), 0);
        const long long presents = D3D9DrawCounters.presents;
        ASSERT_EQ(FlipScreen(), 0) << Log();
        EXPECT_EQ(D3D9DrawCounters.presents, presents);
        ASSERT_EQ(LayeredWindowBitmap.Width, 640);
        ASSERT_EQ(LayeredWindowBitmap.Height, 480);
        const auto* bits = static_cast<const std::uint32_t*>(LayeredWindowBitmap.Bits);
        const std::uint32_t background = keyed ? 0u : 0xFF285078u;
        EXPECT_EQ(bits[0], background);
        EXPECT_EQ(bits[639 * 1 + 479 * 640], background);
        const std::vector<std::uint32_t> pattern = PatternPixels(100, 60);
        int differing = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 100; ++x) {
                const std::uint32_t want = 0xFF000000u | pattern[y * 100 + x];
                const std::uint32_t got = bits[(y + 5) * 640 + x + 5];
                if (got != want && ++differing <= 4)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got
                                  << " against " << want;
            }
        EXPECT_EQ(differing, 0);
        EndLibrary();
        UninstallD3D9Backend();
        // A fresh program's window settings, so that the next round may choose its mode again.
        MainWindow = MainWindowState{};
        StoreWindowModeFlag(1);
    }
}

// Each flip on the device waits for one vertical blank with the wait on and for none with it off,
// whichever way it shows the frame: a presented swap chain (the device's own, or the one of the
// shown size for a scaled window) waits by its presentation interval, a layered window's
// hand-over, which presents nothing, by the library's waiter (here a stand-in on a counter only
// the test moves); never both.
TEST_F(D3D9PresentPathTest, EachFlipWaitsForOneBlankWhenTheWaitIsOnAndForNoneWhenOff) {
    for (int vsync : {1, 0}) {
        for (int layered : {0, 1}) {
            ASSERT_EQ(SetFlipWaitVSync(vsync), 0);
            if (layered) {
                ASSERT_EQ(SetLayeredWindowMode(0, 1), 0);
            }
            ASSERT_EQ(StartKind(1), 0) << Log();
            ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
            // A window at the screen's size and one scaled 2; a layered window is handed the
            // screen at its own size.
            for (double scale :
                 layered ? std::vector<double>{1.0} : std::vector<double>{1.0, 2.0}) {
                SCOPED_TRACE(std::string(layered ? "layered window" : "window") + " scaled " +
                             std::to_string(scale) + (vsync ? ", wait on" : ", wait off"));
                SetWindowScaleFactors(scale, scale);
                velk_clock_test::StandInBlanks blanks(16667);
                ASSERT_TRUE(blanks.Made());
                const long long before = D3D9DrawCounters.presents;
                for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(FlipScreen(), 0) << Log();
                const long long presents = D3D9DrawCounters.presents - before;
                EXPECT_EQ(presents, layered ? 0 : 4);
                IDirect3DSwapChain9* chain = D3D9PresentState.ShownSizeChain != nullptr
                                                 ? D3D9PresentState.ShownSizeChain
                                                 : D3D9Api.swapChain;
                EXPECT_EQ(chain == D3D9PresentState.ShownSizeChain, scale != 1.0);
                D3DPRESENT_PARAMETERS parameters{};
                ASSERT_EQ(chain->GetPresentParameters(&parameters), D3D_OK);
                const long long chainWaits =
                    parameters.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : presents;
                EXPECT_EQ(blanks.TakeWaits() + chainWaits, vsync ? 4 : 0);
            }
            EndLibrary();
            UninstallD3D9Backend();
            // A fresh program's settings for the next round.
            MainWindow = MainWindowState{};
            StoreWindowModeFlag(1);
            ASSERT_EQ(SetFlipWaitVSync(1), 0);
        }
    }
}

// ---- The program's own window ----

// A program that made its own window (and a child in it for the screen) and runs the library
// there: the library makes no window or class of its own, the device is made for the child and
// presents into it, the pump leaves the program's messages to the program's own loop, and the
// end leaves the program's windows open. On both the device and the software renderer.
TEST_F(D3D9PresentPathTest, TheProgramsOwnWindowAndChildReceiveTheScreen) {
    EnsureSystemApiTable();
    const ZiDaz::testing::ProgramWindows windows(u"ProgramsOwnWindow");
    const HWND parent = windows.parent;
    const HWND child = windows.child;
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    for (int kind = 1; kind >= 0; --kind) {
        SCOPED_TRACE(kind ? "Direct3D 9" : "software");
        ASSERT_EQ(SetProgramWindow(parent), 0);
        ASSERT_EQ(SetProgramChildWindow(child), 0);
        ASSERT_EQ(StartKind(kind), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind,
                  kind ? DX_GRAPHICS_BACKEND_D3D9 : DX_GRAPHICS_BACKEND_SOFTWARE)
            << Log();
        EXPECT_EQ(SetProgramWindow(nullptr), -1);  // only before the start
        EXPECT_EQ(QueryMainWindow(), parent);
        EXPECT_EQ(GetDrawTargetWindow(), child);
        EXPECT_EQ(WinFindWindowW(MainWindow.className, nullptr), nullptr)
            << "the library made a window of its own";
        if (kind == 1) {
            D3DPRESENT_PARAMETERS pp{};
            ASSERT_NE(D3D9Api.swapChain, nullptr);
            ASSERT_EQ(D3D9Api.swapChain->GetPresentParameters(&pp), D3D_OK);
            EXPECT_EQ(pp.hDeviceWindow, child);
        }
        // A message of the program's stays in its queue for its own loop.
        ASSERT_TRUE(WinPostMessage(parent, WM_APP + 7, 7, 0));
        EXPECT_EQ(PumpMessages(), 0);
        MSG msg{};
        EXPECT_TRUE(WinPeekMessage(&msg, parent, WM_APP + 7, WM_APP + 7, PM_REMOVE))
            << "the pump took the program's message";
        // A frame is drawn and shown into the child.
        const HandleValue graph = LoadPatternGraph(100, 60);
        ASSERT_NE(graph, -1) << Log();
        SetBackgroundColor(40, 80, 120, 0);
        ClearDrawTarget(nullptr);
        ASSERT_EQ(PutGraph(5, 5, graph, 0), 0);
        const long long presents = D3D9DrawCounters.presents;
        ASSERT_EQ(FlipScreen(), 0) << Log();
        if (kind == 1) {
            EXPECT_EQ(D3D9DrawCounters.presents, presents + 1);
            const std::vector<std::uint32_t> shown = BackBuffer(105, 65);
            ASSERT_EQ(shown.size(), 105u * 65u);
            EXPECT_EQ(shown[0], 0x285078u);
            EXPECT_EQ(shown[65 * 105 - 1], PatternPixels(100, 60).back());
        }
        EndLibrary();
        if (kind == 1) UninstallD3D9Backend();
        // The program's windows are the program's to close. (The library's end released the
        // system table; the program loads it again for its own calls.)
        EnsureSystemApiTable();
        EXPECT_TRUE(SystemApi.IsWindow(parent));
        EXPECT_TRUE(SystemApi.IsWindow(child));
        EXPECT_EQ(QueryMainWindow(), nullptr);
        SetProgramWindow(nullptr);
        SetProgramChildWindow(nullptr);
    }
}

// One frame of many features met together (blend modes, a filtered stretch, brightness, a wipe,
// filled and thick shapes, image filters into drawable graphs, a drawable graph with alpha, a
// turned graph), drawn again after a forced loss and after a re-creation of the device: every
// pixel as before, so nothing the states, stage set-ups, restored graphs and filter programs
// hold is lost with the device.
TEST_F(D3D9DeviceTest, AFrameOfManyFeaturesDrawsAlikeAfterALossAndAfterAReCreation) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    const HandleValue pattern = LoadPatternGraph(100, 60);
    ASSERT_NE(pattern, -1) << Log();
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageArgb8(64, 64, &image), 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            WriteBaseImagePixelRgba(&image, x, y, x * 4, 255 - y * 4, 90, x * 4);
    const HandleValue alpha = CreateGraphFromBaseImage(&image);
    DisposeBaseImage(&image);
    ASSERT_NE(alpha, -1);
    // A blend graph: a grey ramp whose brightness the wipe compares with its border.
    ASSERT_EQ(NewBaseImageXrgb8(100, 60, &image), 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            WriteBaseImagePixelRgba(&image, x, y, x * 2, x * 2, x * 2, 255);
    LoadGraphParams params;
    InitLoadGraphParams(&params);
    params.Create.BlendImage = 1;
    const HandleValue ramp =
        LoadGraphFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
    DisposeBaseImage(&image);
    ASSERT_NE(ramp, -1);
    const HandleValue work = CreateDrawableGraph(128, 64, 0);
    const HandleValue workAlpha = CreateDrawableGraph(128, 64, 1);
    ASSERT_NE(work, -1);
    ASSERT_NE(workAlpha, -1);
    const std::uint32_t white = ComposeScreenColor(255, 255, 255);
    const std::uint32_t red = ComposeScreenColor(255, 40, 40);
    const auto frame = [&] {
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        SetBackgroundColor(20, 40, 60, 0);
        ClearDrawTarget(nullptr);
        SelectBlendMode(DX_BLEND_NONE, 255);
        PutGraph(0, 0, pattern, 0);
        SelectBlendMode(DX_BLEND_ALPHA, 128);
        PutGraph(100, 0, pattern, 0);
        SelectBlendMode(DX_BLEND_ADD, 200);
        PutGraph(200, 0, alpha, 1);
        SelectBlendMode(DX_BLEND_SUBTRACT, 255);
        PutGraph(270, 0, alpha, 1);
        SelectBlendMode(DX_BLEND_MULTIPLY, 255);
        PutGraph(340, 0, alpha, 1);
        SelectBlendMode(DX_BLEND_ALPHA, 255);
        PutGraph(460, 0, alpha, 1);
        SelectBlendMode(DX_BLEND_NONE, 255);
        SelectTextureFilter(DX_TEXFILTER_LINEAR);
        PutGraphStretched(0, 70, 230, 200, pattern, 0);
        SelectTextureFilter(DX_TEXFILTER_POINT);
        SetBrightnessColor(200, 100, 50);
        PutGraph(240, 70, pattern, 0);
        SetBrightnessColor(255, 255, 255);
        PutGraphWithBlendGraph(350, 70, pattern, 0, ramp, 128, 64);
        PutGraphWithBlendGraph(460, 70, pattern, 0, ramp, 100, 0);
        PaintCircle(60, 260, 40, white, 1, 1);
        PaintCircle(160, 260, 30, red, 0, 4);
        PaintOval(260, 260, 40, 20, white, 1, 1);
        PaintThickLine(320, 220, 420, 300, red, 5);
        PaintTriangle(430, 220, 520, 240, 450, 300, white, 1);
        for (int filter : {0, 1}) {
            SetDrawTarget(work);
            SetBackgroundColor(0, 0, 0, 0);
            ClearDrawTarget(nullptr);
            PutGraph(0, 0, pattern, 0);
            SetDrawTarget(DX_TARGET_BACK_SCREEN);
            if (filter == 0)
                RunImageFilter(work, static_cast<int>(ImageFilterMode::Mono), 40, -30);
            else
                RunImageFilter(work, static_cast<int>(ImageFilterMode::Gauss), 16, 300);
            PutGraph(filter * 140, 320, work, 0);
        }
        SetDrawTarget(workAlpha);
        ClearDrawTarget(nullptr);
        SelectBlendMode(DX_BLEND_ALPHA, 200);
        PutGraph(0, 0, alpha, 1);
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        SelectBlendMode(DX_BLEND_ALPHA, 255);
        PutGraph(280, 320, workAlpha, 1);
        SelectBlendMode(DX_BLEND_INVERT_DEST, 255);
        PaintRectangle(400, 320, 460, 380, white, 1);
        SelectBlendMode(DX_BLEND_NONE, 255);
        PutGraphRotatedF(540, 400, 1.3, 0.5, pattern, 0, 0, 0);
        return ReadTarget(DX_TARGET_BACK_SCREEN, 640, 480);
    };
    const std::vector<std::uint32_t> before = frame();
    ASSERT_EQ(before.size(), 640u * 480u);
    ASSERT_EQ(RebuildAfterDeviceLoss(), 0) << Log();
    EXPECT_TRUE(frame() == before) << "after the loss";
    ASSERT_EQ(G_D3D9_RebuildDevice(0, -1, -1, -1, -1), 0) << Log();
    EXPECT_TRUE(frame() == before) << "after the re-creation";
}

// Graphs loaded on the load threads, single and divided: the device objects are made on the main
// thread for them (the loader's device calls handed over and served while the main thread waits
// on the first use), and each graph shows its image.
TEST_F(D3D9DeviceTest, GraphsLoadedOnTheLoadThreadsShowTheirImages) {
    ASSERT_EQ(StartKind(1), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    ASSERT_NE(LoadPatternGraph(100, 60), -1);
    EnableASyncLoad(1);
    std::vector<HandleValue> graphs;
    for (int i = 0; i < 12; ++i) graphs.push_back(LoadGraphFromImageFile("pattern.bmp", 0));
    std::vector<HandleValue> cells(6, -1);
    ASSERT_EQ(LoadDivGraphFromImageFile("pattern.bmp", 6, 3, 2, 20, 30, cells.data(), 1, 0), 0);
    EnableASyncLoad(0);
    for (HandleValue g : graphs) {
        ASSERT_NE(g, -1);
        EXPECT_EQ(ReadTarget(g, 100, 60), PatternPixels(100, 60)) << Log();
    }
    SetBackgroundColor(0, 0, 0, 0);
    ClearDrawTarget(nullptr);
    PutGraph(0, 0, cells[4], 0);
    const std::vector<std::uint32_t> got = ReadTarget(DX_TARGET_BACK_SCREEN, 20, 30);
    const std::vector<std::uint32_t> all = PatternPixels(100, 60);
    int bad = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) bad += got[y * 20 + x] != all[(y + 30) * 100 + x + 20];
    EXPECT_EQ(bad, 0);
}

#endif  // _WIN32

}  // namespace
