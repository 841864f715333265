// The graphics front end's state, the settings before start, the start, end and rebuild of the
// graphics system, the screen mode with its change and the frame present, and the draw target,
// draw area, reset and draw-state snapshot.
#include "Main/DxGraphics.h"
#include "Main/DxMaterialParams.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "Main/DxASyncLoad.h"
#include "Main/DxFont.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsPresent.h"
#include "Main/DxLive2D.h"
#include "Main/DxLog.h"
#include "Main/DxMemImgScreen.h"
#include "Main/DxMemory.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D9Start.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

// Keeps the shared graphics state in one record and takes it through its life: choices before the
// start, start, screen mode changes, drawing state and teardown. Choices that pick the back end
// are stored first; StartGraphicsSystem then registers the handle types, selects a back end and
// sets up either a device or images in memory. From there DevicePresent decides whether a call
// goes to the back end or to the software images. A screen mode change ends the system, stores the
// new settings and starts it again, falling back to other modes on failure. The draw target must
// be set before the draw area, because the area is clamped to the target's size.
GraphicsSystemStateData GraphicsSystemState;
float MaterialParameterBlock[4] = {0.0f, 0.0f, 0.0f, 0.0f};
std::int32_t MaterialChanged = 1;
std::int32_t GraphicsBackendKind = 0;
std::int32_t Direct3D11Forbidden = 0;
std::int32_t GdiDrawingFlag = 0;
std::int32_t Direct3D9ExAllowed = 0;

namespace {

constexpr const char* kSourceFile = "DxGraphics";

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}
ScreenModeSettingsData& Screen() {
    // This returns a reference into the global record, so a local such as s in StartGraphicsSystem
    // sees changes made by functions it calls, for example StoreScreenSize.
    return GraphicsSystemState.ScreenModeSettings;
}
DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

bool LibraryStarted() {
    return LibrarySystem.initialised != 0;
}

bool DeviceInUse() {
    return GraphicsSystemState.DevicePresent != 0;
}

// The refill of every graph after a device rebuild, as registered when no callback is given.
void BuiltInGraphRestore() {
    RestoreAllGraphs();
}

bool IsGraphTargetValue(HandleValue target) {
    // Negative values are refused before the type bits are looked at, because the screen targets
    // such as -3 and -16 are negative numbers and not handles.
    return target >= 0 && ((target & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_GRAPH;
}

int EffectiveBits() {
    // A stored depth of 0 means that none was chosen and counts as 16 bits, so comparing a mode
    // through this function treats 0 and 16 as equal.
    return Screen().ColorBitDepth ? Screen().ColorBitDepth : 16;
}

}  // namespace

// ---- Settings before start ----

int SetUseHardwareDrawing(int flag) {
    if (LibraryStarted()) return -1;
    // The choice is stored inverted: flag 0 gives HardwareForbidden 1, and a nonzero flag gives 0.
    // A zeroed state record therefore allows the device.
    G().HardwareForbidden = flag == 0;
    return 0;
}

int SetAllowDirect3D11(int flag) {
    if (LibraryStarted()) return -1;
    Direct3D11Forbidden = flag == 0;
    return 0;
}

int SelectDirect3D9(int useEx) {
    // The Direct3D 9 back end keeps the choice of its extended objects itself.
    return G_D3D9_SetUseDirect3D9Ex(useEx);
}

int SelectGraphicsMode(int mode) {
    if (LibraryStarted()) return -1;
    switch (mode) {
        case 0:
            // "No device": the device is forbidden (applying mode 1 afterwards, as the mode once
            // did, would allow it again and end on Direct3D 9).
            G().HardwareForbidden = 1;
            Direct3D11Forbidden = 1;
            return 0;
        case 1:
            // Modes 1 and 2 differ only in the argument to SelectDirect3D9, which asks for the
            // extended objects in mode 2. The result returned is the back end's answer, not a
            // fixed 0.
            SetUseHardwareDrawing(1);
            return SelectDirect3D9(0);
        case 2:
            SetUseHardwareDrawing(1);
            return SelectDirect3D9(1);
        case 3:
            G().HardwareForbidden = 0;
            Direct3D11Forbidden = 0;
            return 0;
        default:
            return -1;
    }
}

int SetUseHardwareDrawingMode(int flag) {
    if (LibraryStarted()) return -1;
    if (flag == 0) return SelectGraphicsMode(0);  // the device stays forbidden
    G().HardwareForbidden = 0;
    return 0;
}

int SetFlipWaitVSync(int flag) {
    if (LibraryStarted()) return -1;
    G().FlipWaitVSyncOff = flag == 0;
    return 0;
}

int GetFlipWaitVSync() {
    return G().FlipWaitVSyncOff ? 0 : 1;
}

PresentSettingsData PresentSettings;

int SetPresentationSubRect(int flag, int x1, int y1, int x2, int y2) {
    PresentSettings.SubRectSet = flag != 0;
    // The corners are kept as given, with no swap and no clamping, and unlike most of the settings
    // before start this one can be changed while the library runs.
    PresentSettings.SubRect = RECT{x1, y1, x2, y2};
    return 0;
}

int SetSoftwareScreen(int flag, int colorType) {
    if (LibraryStarted() || colorType < 0 || colorType > 4) return -1;
    PresentSettings.SoftwareScreenSet = flag != 0;
    PresentSettings.SoftwareScreenColorType = colorType;
    return 0;
}

int SetSoftwareScreenImage(const void* pixels, int pitch) {
    // Only the pointer and the pitch are stored and no copy of the pixels is made here, so the
    // caller's buffer has to stay valid for as long as the setting is in use.
    PresentSettings.SoftwareScreenPixels = pixels;
    PresentSettings.SoftwareScreenPitch = pitch;
    return 0;
}

int SetSkipDevicePresent(int flag) {
    PresentSettings.SkipDevicePresent = flag != 0;
    return 0;
}

int IsHardwareDrawing() {
    // Before the start the answer is the stored wish; afterwards it is whether a device was really
    // obtained. The two can differ when hardware was allowed but the start chose the software
    // path.
    if (!LibraryStarted()) return G().HardwareForbidden ? 0 : 1;
    return G().DevicePresent ? 1 : 0;
}

int HasExactPixelCenters() {
    return G().NoHalfPixelOffset;
}

int GetGdiDrawingFlag() {
    return GdiDrawingFlag;
}

int SetGdiDrawingFlag(int flag) {
    // The flag is kept even if no device exists. The back end is told only when kind 1 is in use
    // and its table reports a living device; the table entry is tested for null before it is
    // called.
    GdiDrawingFlag = flag;
    const GraphicsBackendTable* t = GetGraphicsBackendTable(1);
    if (G().DevicePresent && GraphicsBackendKind == 1 && t && t->DeviceExists &&
        t->DeviceExists()) {
        // The mode is switched off first in both cases, so a nonzero flag goes through off and
        // then on, even if it was already on.
        Backend_SetDialogBoxMode(0);
        if (flag) Backend_SetDialogBoxMode(1);
    }
    return 0;
}

int EnsureGraphicsWorkBuffer(int slot, std::size_t bytes) {
    if (slot < 0 || slot > 2) return -1;
    GraphicsSystemStateData& g = G();
    // A buffer only grows. With 1000 bytes held, a request for 800 returns at once, while one for
    // 2000 reallocates and may move the block, so a pointer read from WorkBuffers earlier must be
    // fetched again after this call.
    if (g.WorkBuffers[slot] != nullptr && g.WorkBufferSizes[slot] >= bytes) return 0;
    void* grown = ReallocateTrackedMemory(g.WorkBuffers[slot], bytes, kSourceFile, __LINE__);
    if (grown == nullptr) {
        // The slot no longer holds a buffer, so it must not claim any bytes either: the next
        // request allocates again.
        g.WorkBuffers[slot] = nullptr;
        g.WorkBufferSizes[slot] = 0;
        return -1;
    }
    g.WorkBuffers[slot] = grown;
    g.WorkBufferSizes[slot] = bytes;
    return 0;
}

// ---- Start, end and rebuild ----

int StartGraphicsSystem() {
    GraphicsSystemStateData& g = G();
    ScreenModeSettingsData& s = Screen();
    // A repeated start is a success that changes nothing, so it does not pick up new screen
    // settings; RunScreenModeChange ends the system first for that reason.
    if (g.Initialised) return 0;
    // One missing dimension replaces both: a stored request of 800 by 0 starts as 640 by 480, not
    // 800 by 480.
    if (s.RequestedWidth == 0 || s.RequestedHeight == 0) {
        s.RequestedWidth = s.Width = 640;
        s.RequestedHeight = s.Height = 480;
        StoreScreenSizeForProjection(640, 480);
    }
    if (s.ColorBitDepth == 0) {
        s.ColorBitDepth = 16;
        SetDefaultMemImgColorType(0);
    }
    // The records of these types join with the modules that build them.
    RegisterHandleType(DX_HANDLETYPE_GRAPH, static_cast<int>(sizeof(GraphHandleRecord)),
                       kMaxGraphHandles, InitGraphRecord, DestroyGraphRecord, LogGraphHandle,
                       u"Graph");
    RegisterShaderHandleTypes();
    ResetShaderDrawState();
    // A failure here comes before Initialised is set, so EndGraphicsSystem takes its short path
    // and only undoes the handle type registrations made above.
    if (SelectGraphicsBackend() != 0) {
        EndGraphicsSystem();
        return -1;
    }
    // This must be set before ResetDrawSettings, whose call to SetDrawTarget returns -1 while the
    // flag is clear. It also makes the failure exit after Backend_FinishSetup run the full
    // teardown rather than the short one.
    g.Initialised = 1;
    if (g.DevicePresent) {
        // A new device: every filter program is made again on first use.
        ResetFilterShaderCache();
        Backend_SetDefaultStates();
    } else {
        CreateSoftwareScreenImages();
    }
    ResetDrawSettings();
    InitMemImgModule();
    InitMaskModule();
    StartFontSystem();
    if (Backend_FinishSetup() != 0) {
        EndGraphicsSystem();
        return -1;
    }
    // A screen-mode change starts the graphics afresh and keeps the model bases, whose buffers
    // went with the old device: they are made on this one (at the library's first start the model
    // types are not registered yet and this does nothing).
    if (g.DevicePresent) RecreateModelVertexBuffers(0);
    // PresentBackBuffer is called directly because PresentFrame shows nothing until
    // LibraryStarted() holds, which need not be so yet during a start. FlipInProgress is therefore
    // raised and lowered here by hand.
    for (int i = 0; i < 6; ++i) {
        ClearDrawTarget(nullptr);
        g.FlipInProgress = 1;
        PresentBackBuffer();
        g.FlipInProgress = 0;
    }
    return 0;
}

int EndGraphicsSystem() {
    GraphicsSystemStateData& g = G();
    // The fonts are shut down ahead of the Initialised test, so this also happens after a start
    // that failed early. Their cache pages are graphs, which are deleted further down.
    ShutdownFontSystem();
    if (!g.Initialised) {
        // Unregister what a failed start registered.
        for (int type :
             {DX_HANDLETYPE_SHADOWMAP, DX_HANDLETYPE_VERTEX_BUFFER, DX_HANDLETYPE_INDEX_BUFFER,
              DX_HANDLETYPE_SHADER, DX_HANDLETYPE_SHADER_CONSTANT_BUFFER, DX_HANDLETYPE_GRAPH}) {
            if (HandleTypeTable[type].registered) UnregisterHandleType(type);
        }
        return 0;
    }
    // Terminating stays set from here until the handle types are unregistered and the buffers are
    // freed, so code reached by the deletions can tell a teardown from an ordinary delete.
    g.Terminating = 1;
    // Models and Live2D models hold graphs and device buffers: they go before the graphs. A screen
    // mode change keeps the ModelBases.
    DeleteAllModelHandles();
    if (!g.ScreenModeChangeInProgress) DeleteAllModelBaseHandles();
    DeleteAllLive2DModelHandles();
    EndMaskModule();
    // The graphs kept always (the font caches' pages) go with the type below.
    DeleteAllHandlesOfType(DX_HANDLETYPE_GRAPH, IsGraphKeptByDeleteAll);
    DeleteAllHandlesOfType(DX_HANDLETYPE_SHADOWMAP, nullptr);
    Backend_ReleaseSysMemCaches();
    DeleteAllHandlesOfType(DX_HANDLETYPE_VERTEX_BUFFER, nullptr);
    DeleteAllHandlesOfType(DX_HANDLETYPE_INDEX_BUFFER, nullptr);
    DeleteAllHandlesOfType(DX_HANDLETYPE_SHADER_CONSTANT_BUFFER, nullptr);
    DeleteAllHandlesOfType(DX_HANDLETYPE_SHADER, nullptr);
    DeleteEveryLight();
    ReleaseSoftwareScreenImages();
    // The back end goes only after the handles holding its buffers, textures and shaders are
    // deleted. Ending it earlier would leave those records to release objects of a device that is
    // already gone.
    TerminateGraphicsBackend();
    g.DevicePresent = 0;
    for (int type :
         {DX_HANDLETYPE_SHADOWMAP, DX_HANDLETYPE_VERTEX_BUFFER, DX_HANDLETYPE_INDEX_BUFFER,
          DX_HANDLETYPE_SHADER, DX_HANDLETYPE_SHADER_CONSTANT_BUFFER, DX_HANDLETYPE_GRAPH}) {
        // The types are unregistered after their handles are deleted and the back end has ended.
        // For graphs this step also removes the ones that the filtered delete above spared.
        UnregisterHandleType(type);
    }
    ReleaseDrawWorkBuffers();
    for (int i = 0; i < 3; ++i) {
        // Pointer and size are cleared together, so that EnsureGraphicsWorkBuffer allocates anew
        // after a restart instead of accepting the old size for a buffer that no longer exists.
        FreeTrackedMemory(g.WorkBuffers[i]);
        g.WorkBuffers[i] = nullptr;
        g.WorkBufferSizes[i] = 0;
    }
    g.Terminating = 0;
    g.Initialised = 0;
    return 0;
}

int StartGraphicsModule() {
    return StartGraphicsSystem();
}

int EndGraphicsModule() {
    return EndGraphicsSystem();
}

int RebuildGraphicsSystem(int mode, int width, int height, int colorBits, int refreshRate) {
    GraphicsSystemStateData& g = G();
    ScreenModeSettingsData& s = Screen();
    // Queued loads must end before the device or the screen is replaced. The loop keeps serving
    // main thread calls meanwhile, since a job waiting for one would otherwise never finish. With
    // several processors it sleeps 0 ms and merely yields; with one it sleeps 2 ms to let the
    // loader run.
    while (CountQueuedASyncLoadJobs() > 0) {
        ServeMainThreadCalls();
        SleepMilliseconds(SystemReport.logicalProcessorCount > 1 ? 0 : 2);
    }
    // A Direct3D 9 device whose last re-creation failed is gone while its back end stays chosen
    // (a start that finds no device chooses the software path): it is made again, not skipped.
    const bool onDevice =
        g.DevicePresent || (g.Initialised && GraphicsBackendKind == DX_GRAPHICS_BACKEND_D3D9);
    if (onDevice) {
        const GraphicsBackendTable* t = GetGraphicsBackendTable(GraphicsBackendKind);
        // Only back ends 1 and 2 with a RebuildDevice entry are rebuilt; for others this is a
        // successful no-op. The cached filter programs are dropped first because they belong to
        // the device about to be replaced.
        if ((GraphicsBackendKind == 1 || GraphicsBackendKind == 2) && t && t->RebuildDevice) {
            ResetFilterShaderCache();
            return t->RebuildDevice(mode, width, height, colorBits, refreshRate);
        }
        return 0;
    }
    bool graphicsOff = LibrarySystem.noGraphics != 0;
    if (!graphicsOff) ReleaseVBlankWaiter();
    // Only mode 1 takes the size, depth and rate from the arguments. With another mode the stored
    // settings stay and the arguments are ignored on this path.
    if (mode == 1) {
        StoreScreenSize(width, height);
        s.ColorBitDepth = colorBits;
        s.RefreshRate = refreshRate;
    }
    if (!graphicsOff) {
        s.FullScreenResolutionMode = s.RequestedFullScreenResolutionMode;
        if (CreateVBlankWaiter() != 0) return -1;
        // The display resolution is changed only for full screen with a scaling mode other than 0.
        // If that fails, the waiter created just above is released again, so a failed rebuild does
        // not leave it behind.
        if (!IsWindowedMode() && s.FullScreenResolutionMode != 0 &&
            ChangeDisplayResolution() != 0) {
            ReleaseVBlankWaiter();
            return -1;
        }
    }
    CalibrateVBlankWait();
    return 0;
}

int RebuildAfterDeviceLoss() {
    // Mode 0 asks for the settings already stored. The -1 values are not copied into them on the
    // software path, which reads its size arguments only in mode 1.
    RebuildGraphicsSystem(0, -1, -1, -1, -1);
    return 0;
}

int RunGraphicsRestore() {
    // Asynchronous loading is off while the graphs are refilled, so loads made by the callback are
    // finished when it returns and the fonts can be built after them. The caller's setting is put
    // back at the end.
    int async = IsASyncLoadEnabled();
    EnableASyncLoad(0);
    if (G().RestoreCallback)
        G().RestoreCallback();
    else
        BuiltInGraphRestore();
    RecreateAllFonts();
    EnableASyncLoad(async);
    return 0;
}

int SetGraphicsRestoreCallback(void (*callback)()) {
    // Passing null stores the built-in refill, not null. HasGraphicsRestoreCallback therefore
    // answers 1 after such a call and 0 only while nothing has been registered.
    G().RestoreCallback = callback ? callback : &BuiltInGraphRestore;
    return 0;
}

int HasGraphicsRestoreCallback() {
    return G().RestoreCallback ? 1 : 0;
}

int FlushPendingDraws() {
    // Draws are queued and sent with the settings in force at the flush, so callers flush before
    // they change a setting; otherwise draws already queued would come out with the new value.
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
    return 0;
}

// ---- Screen mode ----

int StoreScreenSize(int width, int height) {
    ScreenModeSettingsData& s = Screen();
    // The requested size keeps a zero while the effective size replaces it, each dimension by
    // itself. For (0, 600) this stores a request of 0 by 600 and an effective 640 by 600;
    // StartGraphicsSystem later sees the zero and turns both into 640 by 480.
    s.RequestedWidth = width;
    s.RequestedHeight = height;
    s.Width = width ? width : 640;
    s.Height = height ? height : 480;
    StoreScreenSizeForProjection(s.Width, s.Height);
    return 0;
}

int SetScreenMode(int width, int height, int colorBits, int refreshRate) {
    ScreenModeSettingsData& s = Screen();
    // The emulation replaces the caller's size before it is checked, so in this mode even a width
    // or height of 0 is accepted.
    if (s.Emulate320x240) {
        width = 320;
        height = 240;
    }
    if (width <= 0 || height <= 0) return -1;
    if (colorBits == 0) colorBits = 16;
    if (colorBits != 8 && colorBits != 16 && colorBits != 32) return -1;
    // Before the start the mode is only recorded, along with the matching default image colour
    // type, and StartGraphicsSystem picks it up.
    if (!LibraryStarted()) {
        StoreScreenSize(width, height);
        s.ColorBitDepth = colorBits;
        s.RefreshRate = refreshRate;
        SetDefaultMemImgColorType(ScreenMemImgColorType(colorBits));
        return 0;
    }
    int oldW = s.Width, oldH = s.Height, oldBits = EffectiveBits(), oldRate = s.RefreshRate;
    // The outcome is judged from the settings now in force, because the change can succeed in a
    // fallback mode. Asking for 1024x768x32 from 800x600x32 and ending at 640x480x16 with rate 0
    // gives -2; ending back at 800x600x32 gives -1.
    RunScreenModeChange(width, height, colorBits, 0, refreshRate, 0);
    bool fullScreenScaled = !IsWindowedMode() && s.FullScreenResolutionMode != 0;
    if (s.Width == width && s.Height == height) {
        // With a scaled full screen a matching size is enough for success; depth and refresh rate
        // are not compared.
        if (fullScreenScaled) return 0;
        if (EffectiveBits() == colorBits && s.RefreshRate == refreshRate) return 0;
    }
    if (s.Width == oldW && s.Height == oldH && EffectiveBits() == oldBits &&
        s.RefreshRate == oldRate)
        return -1;
    if (s.Width != 640 || s.Height != 480) return -1;
    if (fullScreenScaled || (EffectiveBits() == 16 && s.RefreshRate == 0)) return -2;
    return -1;
}

int SetScreen320x240Emulation(int flag) {
    if (LibraryStarted()) return -1;
    Screen().Emulate320x240 = flag;
    if (flag) {
        // The library has not started here, so SetScreenMode only records the mode, and it puts in
        // 320 by 240 by itself because the flag is already set. Passing flag 0 clears the flag but
        // leaves the recorded size alone.
        SetScreenMode(320, 240, Screen().ColorBitDepth, Screen().RefreshRate);
        SetFullScreenScalingFilter(1, 0);
    }
    return 0;
}

int RunScreenModeChange(int width, int height, int colorBits, int force, int refreshRate,
                        int force2) {
    GraphicsSystemStateData& g = G();
    ScreenModeSettingsData& s = Screen();
    // EndGraphicsSystem reads this flag and keeps the model bases while it is set. It has to be
    // cleared on each way out, or a later real shutdown would keep them too.
    g.ScreenModeChangeInProgress = 1;
    FlushPendingDraws();
    // A value of -1 means keep the current one. These are resolved before the comparison below, so
    // a call with four -1 values and no force flag ends without a restart.
    if (width == -1) width = s.Width;
    if (height == -1) height = s.Height;
    if (colorBits == -1) colorBits = EffectiveBits();
    if (refreshRate == -1) refreshRate = s.RefreshRate;
    if (width == s.Width && height == s.Height && colorBits == EffectiveBits() &&
        refreshRate == s.RefreshRate && !force && !force2) {
        g.ScreenModeChangeInProgress = 0;
        return 0;
    }
    WriteLogTextUtf16(u"画面モード変更処理を開始します\n");
    IncreaseLogIndent();
    int result = 0;
    // The old mode is copied now because apply overwrites the stored settings before each attempt,
    // and the copy is what the second fallback returns to.
    int previousW = s.Width, previousH = s.Height, previousBits = EffectiveBits(),
        previousRate = s.RefreshRate;
    s.ScreenModeChangedOnce = 1;
    // Only the default font's settings outlive the restart.
    struct {
        char16_t face[256];
        int size, thickness, fontType, charSet, edgeSize, italic, spacing;
    } font{};
    // The font is remembered only if the default font, handle -2, is usable and its whole state
    // could be read; a partial read must not be written back after the restart.
    const bool keepFont = g.Initialised && IsFontHandleUsable(-2) &&
                          QueryFontState(font.face, &font.size, &font.thickness, -2, &font.fontType,
                                         &font.charSet, &font.edgeSize, &font.italic) == 0;
    if (keepFont) font.spacing = QueryFontCharSpacing(-2);
    if (LibrarySystem.initialising || LibrarySystem.initialised) {
        if (g.Initialised) EndGraphicsSystem();
        auto apply = [&](int w, int h, int bits, int rate) {
            // The settings are stored before each attempt because StartGraphicsSystem takes no
            // arguments and reads its mode from them.
            StoreScreenSize(w, h);
            s.FullScreenResolutionMode = s.RequestedFullScreenResolutionMode;
            s.RefreshRate = rate;
            s.ColorBitDepth = bits;
            SetDefaultMemImgColorType(ScreenMemImgColorType(bits));
        };
        apply(width, height, colorBits, refreshRate);
        bool started = StartGraphicsSystem() == 0;
        // Each fallback runs only if the one before failed: 640x480 in place of a requested
        // 320x240, then the previous mode, then 640x480 at 16 bits and at last at 32 bits. A
        // request for 1024x768 skips the first of these.
        if (!started && width == 320 && height == 240) {
            apply(640, 480, colorBits, refreshRate);
            started = StartGraphicsSystem() == 0;
        }
        if (!started) {
            apply(previousW, previousH, previousBits, previousRate);
            started = StartGraphicsSystem() == 0;
        }
        if (!started) {
            apply(640, 480, 16, 0);
            started = StartGraphicsSystem() == 0;
        }
        if (!started) {
            apply(640, 480, 32, 0);
            started = StartGraphicsSystem() == 0;
        }
        // Nothing could be started, so the graphics system stays ended. The log indent and the
        // change flag are still put back before returning.
        if (!started) {
            DecreaseLogIndent();
            WriteLogTextUtf16(u"予期せぬ画面モード変更不能現象が起きました2\n");
            g.ScreenModeChangeInProgress = 0;
            return -1;
        }
        if (keepFont) {
            // Ending the system shut the font module down, so the default font is set up again
            // from the copy. Spacing follows separately because ConfigureDefaultFont does not take
            // it.
            ConfigureDefaultFont(font.face, font.size, font.thickness, font.fontType, font.charSet,
                                 font.edgeSize, font.italic);
            SetDefaultCharSpacing(font.spacing);
        }
        if (IsWindowedMode() || s.FullScreenResolutionMode == 0) ApplyWindowStyle(1);
        DecreaseLogIndent();
        WriteLogTextUtf16(u"画面モード変更処理は正常に終了しました\n");
        PumpMessagesUnlocked();
        if (g.DevicePresent) Backend_UpdateAlphaTargetFlag();
        ApplyFileDropSetting();
    } else {
        DecreaseLogIndent();
    }
    g.ScreenModeChangeInProgress = 0;
    return result;
}

int GetScreenSize(int* width, int* height) {
    const ScreenModeSettingsData& s = Screen();
    // Each output may be null, and each dimension falls back on its own, so callers get a positive
    // size even before a mode is stored.
    if (width) *width = s.Width > 0 ? s.Width : 640;
    if (height) *height = s.Height > 0 ? s.Height : 480;
    return 0;
}

int GetScreenColorBits() {
    return EffectiveBits();
}

int GetScreenState(int* width, int* height, int* colorBits) {
    GetScreenSize(width, height);
    if (colorBits) *colorBits = EffectiveBits();
    return 0;
}

int PresentFrame() {
    GraphicsSystemStateData& g = G();
    g.FlipInProgress = 1;
    if (g.OnScreenLogDrawing) return 0;
    int result = -1;
    // Nothing is shown, and -1 is returned, before the library has started, once its end is
    // requested or while the graphics system is down.
    if (LibraryStarted() && !IsLibraryEndRequested() && g.Initialised) {
        // A masked draw left open is closed before the frame is shown.
        CloseDeferredMaskedDraw();
        result = PresentBackBuffer();
    }
    g.FlipInProgress = 0;
    return result;
}

int FlipScreen() {
    ++G().FramesFlipped;
    return PresentFrame();
}

int RepaintScreen() {
    // This shows the frame again without counting it in FramesFlipped, which only FlipScreen
    // raises.
    if (DeviceInUse()) Backend_EnsureScalingBackBuffer();
    return PresentFrame();
}

int GetDrawColorOffset(int* red, int* green, int* blue) {
    const DrawSettingsData& d = Draw();
    if (red) *red = d.ColorOffsetRed;
    if (green) *green = d.ColorOffsetGreen;
    if (blue) *blue = d.ColorOffsetBlue;
    return 0;
}

int GetBlendMode(int* mode, int* param) {
    if (mode) *mode = Draw().BlendMode;
    if (param) *param = Draw().BlendParam;
    return 0;
}

int SetLoadAlphaCompanionImages(int flag) {
    G().NoAlphaCompanionImages = flag == 0;
    return 0;
}

int SetUsePaletteGraphs(int flag) {
    G().NoPaletteGraphs = flag == 0;
    return 0;
}

const COLORFORMAT* GetFixedColorFormat(int kind) {
    static COLORFORMAT formats[5];
    static bool built = false;
    // The table is built by the first valid request and then shared, so the pointer stays valid
    // for the whole run and repeated calls for a kind return the same address.
    if (kind < 0 || kind > 4) return nullptr;
    if (!built) {
        InitColorFormatFromMasks(&formats[0], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
        // This layout leaves bit 0 unused and the next one leaves bit 15 unused. The two 32-bit
        // layouts differ only in that the first and third masks are swapped.
        InitColorFormatFromMasks(&formats[1], 16, 0xF800, 0x07C0, 0x003E, 0, 0, 0, 0);
        InitColorFormatFromMasks(&formats[2], 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
        InitColorFormatFromMasks(&formats[3], 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
        InitColorFormatFromMasks(&formats[4], 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
        built = true;
    }
    return &formats[kind];
}

// ---- Draw target, draw area, reset and snapshot ----

int GetDrawTargetSize(HandleValue target, int* width, int* height) {
    if (target == DX_TARGET_BACK_SCREEN || target == DX_TARGET_FRONT_SCREEN) {
        return GetScreenSize(width, height);
    }
    if (target >= 0 &&
        ((target & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_SHADOWMAP) {
        ShadowMapRecord* map = LookUpShadowMapRecord(target, 0);
        if (map == nullptr) return -1;
        if (width) *width = map->Width;
        if (height) *height = map->Height;
        return 0;
    }
    if (!IsGraphTargetValue(target)) return -1;
    GraphHandleRecord* r = LookUpGraphRecord(target, 0);
    if (r == nullptr) return -1;
    // The size is that of the mip level being drawn to, not of the whole graph. SetDrawTarget
    // resets TargetMipLevel to 0 before it asks for the size, so it does not get the level of the
    // old target.
    return ComputeMipLevelSize(r->Width, r->Height, Draw().TargetMipLevel, width, height);
}

int SetDrawClipRect(RECT rect) {
    DrawSettingsData& d = Draw();
    FlushPendingDraws();
    CloseDeferredMaskedDraw();
    // The rectangle is recorded as requested before it is swapped and clamped, and it stays
    // recorded even if the target's size cannot be found and the call fails.
    d.RequestedDrawArea = rect;
    int width = 0, height = 0;
    if (GetDrawTargetSize(d.DrawTarget, &width, &height) != 0) return -1;
    if (rect.right < rect.left) std::swap(rect.left, rect.right);
    if (rect.bottom < rect.top) std::swap(rect.top, rect.bottom);
    auto clamp = [](LONG v, int high) -> LONG { return v < 0 ? 0 : (v > high ? high : v); };
    // On a 640 by 480 target {-10, 20, 700, 500} becomes {0, 20, 640, 480}. An area wholly to the
    // right, such as 700 to 800, becomes 640 to 640, which is empty and handled below.
    rect.left = clamp(rect.left, width);
    rect.right = clamp(rect.right, width);
    rect.top = clamp(rect.top, height);
    rect.bottom = clamp(rect.bottom, height);
    d.DrawArea = rect;
    d.DrawAreaF[0] = static_cast<float>(rect.left);
    d.DrawAreaF[1] = static_cast<float>(rect.top);
    d.DrawAreaF[2] = static_cast<float>(rect.right);
    d.DrawAreaF[3] = static_cast<float>(rect.bottom);
    SetMemImgDrawArea(&d.DrawArea);
    if (rect.left == rect.right || rect.top == rect.bottom) {
        // An empty area suppresses drawing and returns before the matrices, which would otherwise
        // be built from a zero width or height and then inverted.
        d.DrawingSuppressed = 1;
        return 0;
    }
    d.DrawingSuppressed = 0;
    MatrixChainState& m = G().Matrices;
    double w = rect.right - rect.left, h = rect.bottom - rect.top;
    // The mapping is built around the centre of the area: for {100, 50, 300, 250} the centre is
    // (200, 150) and both width and height are 200.
    MakeScreenMappingMatrixDouble(&m.AreaViewport, rect.left + w * 0.5, rect.top + h * 0.5, w, h);
    InvertMatrixDouble(&m.AreaViewportInverse, &m.AreaViewport);
    NarrowMatrixToFloat(&m.AreaViewportF, &m.AreaViewport);
    NarrowMatrixToFloat(&m.AreaViewportInverseF, &m.AreaViewportInverse);
    // The viewport has changed, so these marks are cleared to make the next 2D or 3D draw set its
    // transforms again.
    d.TwoDimModeInEffect = 0;
    m.ThreeDStateApplied = 0;
    m.ProjectionApplied = 0;
    if (DeviceInUse()) Backend_ApplyClipRect();
    return 0;
}

int GetDrawClipRect(RECT* out) {
    if (out) *out = Draw().DrawArea;
    return 0;
}

int SetDrawTarget(HandleValue target) {
    GraphicsSystemStateData& g = G();
    DrawSettingsData& d = Draw();
    if (!g.Initialised) return -1;
    WaitWhileWindowInactive();
    MEMIMG* targetImage = nullptr;
    GraphHandleRecord* targetGraph = nullptr;
    bool screen = target == DX_TARGET_BACK_SCREEN || target == DX_TARGET_FRONT_SCREEN ||
                  target == -3 || target == -16;
    if (!screen) {
        // A drawable graph; without a device its image must have no alpha channel.
        if (!IsGraphTargetValue(target)) return -1;
        targetGraph = LookUpGraphRecord(target, 0);
        if (targetGraph == nullptr || targetGraph->Image == nullptr ||
            !targetGraph->Image->Format.Drawable)
            return -1;
        if (!DeviceInUse()) {
            targetImage = &targetGraph->View;
            if (!IsMemImgValid(targetImage) || targetImage->Shared->UseAlpha) return -1;
        }
    }
    // What was drawn straight to the front screen is presented when it stops being the target.
    // This must run while DrawTarget still holds the old value.
    if (d.DrawTarget == DX_TARGET_FRONT_SCREEN) {
        if (DeviceInUse()) Backend_EnsureScalingBackBuffer();
        PresentFrame();
    }
    if (ShadowMapDrawingActive()) EndShadowMapDrawing();
    // Masking is off while the target changes; the layer grows to cover the new target.
    const int maskRequested = d.MaskLayerRequested;
    SetMaskLayerActive(0);
    if (MaskLayerState.Bytes != nullptr) {
        int w = 0, h = 0;
        if (targetGraph != nullptr) {
            w = targetGraph->Width;
            h = targetGraph->Height;
        } else {
            GetScreenSize(&w, &h);
        }
        EnsureMaskLayerStorage(1, w, h);
    }
    HandleValue oldTarget = d.DrawTarget;
    int oldFace = d.TargetCubeFace, oldMip = d.TargetMipLevel;
    // Target, face and level are switched together, after the old values are saved for
    // Backend_ApplyDrawTarget. Face and level start at 0 for each new target.
    d.DrawTarget = target;
    d.TargetCubeFace = 0;
    d.TargetMipLevel = 0;
    if (target != -3 && target != -16) {
        int w = 0, h = 0;
        GetDrawTargetSize(target, &w, &h);
        d.DrawTargetWidth = w;
        d.DrawTargetHeight = h;
    }
    Backend_UpdateAlphaTargetFlag();
    if (DeviceInUse()) {
        GraphHandleRecord* oldGraph =
            IsGraphTargetValue(oldTarget) ? LookUpGraphRecord(oldTarget, 1) : nullptr;
        if (targetGraph) targetGraph = LookUpGraphRecord(target, 1);
        Backend_ApplyDrawTarget(target, oldFace, oldMip, targetGraph, oldGraph, nullptr, nullptr);
    } else {
        // Without a device, drawing goes into the graph's own image, checked above, or into the
        // screen image for the screen targets.
        g.SoftwareDrawDestination = targetImage ? targetImage : &g.ScreenImage;
    }
    (void)oldTarget;
    ResetCameraForTarget(oldTarget);
    SetMaskLayerActive(maskRequested);
    Backend_FinishDrawTargetChange(target);
    return 0;
}

HandleValue GetDrawTarget() {
    return Draw().DrawTarget;
}

int ClearDrawTarget(const RECT* rect) {
    GraphicsSystemStateData& g = G();
    DrawSettingsData& d = Draw();
    // An open masked draw is closed before the clear, since closing it afterwards could put its
    // content on top of the cleared target.
    CloseDeferredMaskedDraw();
    // A rectangle with a negative left or top stands for the whole target; it is not clamped.
    if (rect && (rect->left < 0 || rect->top < 0)) rect = nullptr;
    if (DeviceInUse()) {
        Backend_ClearDrawTarget(rect);
        return 0;
    }
    MEMIMG* image = &g.ScreenImage;
    if (IsGraphTargetValue(d.DrawTarget)) {
        if (MEMIMG* graph = GetGraphMemImg(d.DrawTarget)) image = graph;
    }
    if (!IsMemImgValid(image)) return 0;
    FillMemImgRect(image, rect,
                   ComposeFormatColor(image->Shared->Format, g.BackgroundRed, g.BackgroundGreen,
                                      g.BackgroundBlue, g.BackgroundAlpha));
    return 0;
}

int ClearWholeDrawTarget() {
    return ClearDrawTarget(nullptr);
}

int SetBackgroundColor(int red, int green, int blue, int alpha) {
    GraphicsSystemStateData& g = G();
    g.BackgroundRed = red;
    g.BackgroundGreen = green;
    g.BackgroundBlue = blue;
    g.BackgroundAlpha = alpha;
    g.BackgroundColorSet = 1;
    return 0;
}

int ResetDrawSettings() {
    GraphicsSystemStateData& g = G();
    DrawSettingsData& d = g.DrawSettings;
    RECT requested = d.RequestedDrawArea;
    // The whole block is zeroed, so a field whose default is not zero has to be set again below.
    // The matrices are all zero until the identity loops near the end.
    std::memset(&d, 0, sizeof(d));
    std::memset(&g.Matrices, 0, sizeof(g.Matrices));
    std::memset(&g.Camera, 0, sizeof(g.Camera));
    std::memset(&g.Material, 0, sizeof(g.Material));
    g.Lights.LightingDisabled = 0;
    d.RequestedDrawArea = requested;
    for (int i = 0; i < 16; ++i) {
        d.TextureAddressU[i] = d.TextureAddressV[i] = d.TextureAddressW[i] = 3;
    }
    d.BlendGraph = -1;
    for (int i = 0; i < 2; ++i) {
        d.DepthEnable[i] = 0;
        d.DepthWrite[i] = 0;
        d.DepthFunction[i] = 4;
    }
    d.DrawSettingsChanged = 1;
    d.TwoDimDepth = 0.2f;
    d.FillMode = 3;
    d.TextureFilter = DX_TEXFILTER_POINT;
    d.MaxAnisotropy = 1;
    d.BlendMode = DX_BLEND_NONE;
    d.AlphaTestMode = -1;
    g.GraphCreateSetting = 1;
    g.ImageLoadSetting = 1;
    // Brightness, colour offset and fog, as their setters would send them.
    d.BrightRed = d.BrightGreen = d.BrightBlue = 255;
    d.FogMode = 3;
    d.FogColor = 0xFFFFFFFF;
    d.FogStart = 0.0f;
    d.FogEnd = 1500.0f;
    if (DeviceInUse()) {
        Backend_RefreshDrawColor();
        Backend_ApplyColorOffset(0, 0, 0);
        FlushPendingDraws();
        Backend_ApplyFogMode(3);
        FlushPendingDraws();
        Backend_ApplyFogColor(static_cast<int>(0xFFFFFFFF));
        FlushPendingDraws();
        Backend_ApplyFogRange(0.0f, 1500.0f);
    } else {
        SetMemImgDrawBright(0xFFFFFF);
        SetMemImgBlendMode(DX_BLEND_NONE, 0);
    }
    d.MaskLayerRequested = 1;
    d.MaskLayerInUse = 0;
    // The back screen is written in directly first, so that SetDrawTarget does not find the front
    // screen as the old target and present a frame in the middle of the reset.
    d.DrawTarget = DX_TARGET_BACK_SCREEN;
    d.TargetCubeFace = 0;
    d.TargetMipLevel = 0;
    SetDrawTarget(DX_TARGET_FRONT_SCREEN);
    int w, h;
    GetScreenSize(&w, &h);
    SetDrawClipRect(RECT{0, 0, w, h});
    // The default light, identity matrices and the default projection and material.
    DeleteEveryLight();
    g.Lights.DefaultLight = CreateDirectionalLight(Vector3F{1.0f, -1.0f, 1.0f});
    MatrixChainState& m = g.Matrices;
    for (Matrix4D* x :
         {&m.World, &m.View, &m.Projection, &m.Viewport, &m.WorldToScreen, &m.ScreenToWorld})
        SetIdentityMatrixDouble(x);
    for (Matrix4F* x : {&m.WorldF, &m.ViewF, &m.ProjectionF, &m.ViewportF, &m.ScreenToWorldF})
        SetIdentityMatrix(x);
    CameraSettingsData& c = g.Camera;
    c.ProjectionKind = 0;
    // The angle is in radians and about a third of pi, which is 60 degrees.
    c.FieldOfView = 1.0471975803375244;
    c.Near = 10.0;
    c.Far = 10000.0;
    c.ProjectionScale = 1.0;
    c.OrthoSize = 1.0;
    SetIdentityMatrixDouble(&c.Projection);
    MaterialData& mat = g.Material;
    for (int i = 0; i < 3; ++i) mat.Diffuse[i] = mat.Specular[i] = 0.8f;
    mat.Diffuse[3] = 1.0f;
    mat.Power = 20.0f;
    MaterialChanged = 1;
    d.DrawSettingsChanged = 1;
    return 0;
}

int SaveDrawState(DrawStateSnapshot* s) {
    const GraphicsSystemStateData& g = G();
    const DrawSettingsData& d = g.DrawSettings;
    std::memset(s, 0, sizeof(*s));
    // This follows the same rule as IsHardwareDrawing: the real device after the start, the stored
    // wish before it.
    s->DeviceInUse = LibraryStarted() ? (g.DevicePresent ? 1 : 0) : (g.HardwareForbidden ? 0 : 1);
    s->BackgroundRed = g.BackgroundRed;
    s->BackgroundGreen = g.BackgroundGreen;
    s->BackgroundBlue = g.BackgroundBlue;
    s->BackgroundAlpha = g.BackgroundAlpha;
    s->BlendMode = d.BlendMode;
    s->BlendParam = d.BlendParam;
    s->TextureFilter = d.TextureFilter;
    s->WaitVSync = g.FlipWaitVSyncOff ? 0 : 1;
    s->DrawTarget = d.DrawTarget;
    s->View = g.Matrices.View;
    s->Projection = g.Matrices.Projection;
    s->Viewport = g.Matrices.Viewport;
    s->World = g.Matrices.World;
    s->ProjectionKind = g.Camera.ProjectionKind;
    s->FieldOfView = g.Camera.FieldOfView;
    s->OrthoSize = g.Camera.OrthoSize;
    s->Near = g.Camera.Near;
    s->Far = g.Camera.Far;
    s->ProjectionScale = g.Camera.ProjectionScale;
    // This is the camera's own matrix, kept apart from the projection in effect. RestoreDrawState
    // rebuilds the latter from the camera values and does not read the saved Projection.
    s->UserProjection = g.Camera.Projection;
    s->DrawArea = d.DrawArea;
    for (int i = 0; i < 16; ++i) {
        s->TextureAddress[0][i] = d.TextureAddressU[i];
        s->TextureAddress[1][i] = d.TextureAddressV[i];
        s->TextureAddress[2][i] = d.TextureAddressW[i];
    }
    s->MaxAnisotropy = d.MaxAnisotropy;
    s->CullMode = d.CullMode;
    return 0;
}

int RestoreDrawState(const DrawStateSnapshot* s) {
    GraphicsSystemStateData& g = G();
    DrawSettingsData& d = g.DrawSettings;
    SetBackgroundColor(s->BackgroundRed, s->BackgroundGreen, s->BackgroundBlue, s->BackgroundAlpha);
    if (d.BlendMode != s->BlendMode || d.BlendParam != s->BlendParam) {
        // Queued draws are sent before the blend mode is replaced, so that they keep the mode they
        // were issued with.
        FlushPendingDraws();
        d.BlendMode = s->BlendMode;
        d.BlendParam = s->BlendParam;
        d.DrawSettingsChanged = 1;
        if (DeviceInUse())
            Backend_RefreshDrawColor();
        else
            SetMemImgBlendMode(d.BlendMode, d.BlendParam);
    }
    if (d.TextureFilter != s->TextureFilter) {
        d.TextureFilter = s->TextureFilter;
        d.DrawSettingsChanged = 1;
        Backend_ApplyTextureFilter(s->TextureFilter);
    }
    // The wait for vertical sync and the hardware choice are put back only before the start, as
    // their setters also refuse a change afterwards.
    if (!LibraryStarted()) g.FlipWaitVSyncOff = s->WaitVSync ? 0 : 1;
    // The target comes first because SetDrawClipRect clamps the saved area to the size of the
    // current target. The camera follows both, as SetDrawTarget calls ResetCameraForTarget.
    SetDrawTarget(s->DrawTarget);
    if (!LibraryStarted()) g.HardwareForbidden = s->DeviceInUse ? 0 : 1;
    SetDrawClipRect(s->DrawArea);
    ApplyWorldMatrix(&s->World);
    ApplyViewMatrix(&s->View);
    CameraSettingsData& c = g.Camera;
    c.ProjectionKind = s->ProjectionKind;
    c.FieldOfView = s->FieldOfView;
    c.OrthoSize = s->OrthoSize;
    c.Projection = s->UserProjection;
    c.Near = s->Near;
    c.Far = s->Far;
    c.ProjectionScale = s->ProjectionScale;
    // The rebuild reads the camera values, so it has to come after all of them are copied.
    RebuildProjectionMatrix();
    ApplyViewportMatrix(&s->Viewport);
    for (int i = 0; i < 16; ++i) {
        if (d.TextureAddressU[i] != s->TextureAddress[0][i] ||
            d.TextureAddressV[i] != s->TextureAddress[1][i]) {
            d.TextureAddressU[i] = s->TextureAddress[0][i];
            d.TextureAddressV[i] = s->TextureAddress[1][i];
            d.DrawSettingsChanged = 1;
            Backend_ApplyTextureAddressUV(d.TextureAddressU[i], d.TextureAddressV[i], i);
        }
        d.TextureAddressW[i] = s->TextureAddress[2][i];
    }
    if (d.CullMode != s->CullMode) {
        d.CullMode = s->CullMode;
        d.DrawSettingsChanged = 1;
    }
    if (d.MaxAnisotropy != s->MaxAnisotropy) {
        d.MaxAnisotropy = s->MaxAnisotropy;
        d.DrawSettingsChanged = 1;
        Backend_ApplyMaxAnisotropy(s->MaxAnisotropy);
    }
    return 0;
}

int CreateSoftwareScreenImages() {
    GraphicsSystemStateData& g = G();
    int w, h;
    GetScreenSize(&w, &h);
    const int type = ScreenMemImgColorType(EffectiveBits());
    // The screen image and the present image share size and colour type, and failing to get either
    // one ends the setup with -1.
    if (SetupMemImgDefault(&g.ScreenImage, w, h, type) != 0) {
        WriteLogTextUtf16(u"仮画面用の MEMIMG の作成に失敗しました\n");
        return -1;
    }
    if (SetupMemImgDefault(&g.PresentImage, w, h, type) != 0) {
        WriteLogTextUtf16(u"補助用の MEMIMG の作成に失敗しました\n");
        return -1;
    }
    std::memset(&g.FontWorkImage, 0, sizeof(MEMIMG));
    std::memset(&g.FontWorkAlphaImage, 0, sizeof(MEMIMG));
    SetupMemImg(&g.FontWorkImage, w, h, -1, 0, type, 0, 0, 0, nullptr);
    SetupMemImg(&g.FontWorkAlphaImage, w, h, -1, 0, type, 0, 1, 0, nullptr);
    FillMemImgRect(&g.ScreenImage, nullptr,
                   ComposeFormatColor(g.ScreenImage.Shared->Format, g.BackgroundRed,
                                      g.BackgroundGreen, g.BackgroundBlue, g.BackgroundAlpha));
    // Drawing starts on the screen image; SetDrawTarget redirects it later.
    g.SoftwareDrawDestination = &g.ScreenImage;
    return 0;
}

int ReleaseSoftwareScreenImages() {
    GraphicsSystemStateData& g = G();
    ReleaseMemImg(&g.ScreenImage);
    ReleaseMemImg(&g.PresentImage);
    ReleaseMemImg(&g.FontWorkImage);
    ReleaseMemImg(&g.FontWorkAlphaImage);
    DX_FREE(g.ShownScreenBuffer);
    g.ShownScreenBuffer = nullptr;
    g.ShownScreenBufferBytes = 0;
    // The pointer may refer to the screen image released above, so it is cleared too.
    g.SoftwareDrawDestination = nullptr;
    return 0;
}

}  // namespace ZiDaz
