/*
 * Fills two graphics back end tables with functions that touch no device: they log their name and
 * arguments in the one RecordingBackend and answer from the settings a test put there. One class
 * template supplies the functions for both device kinds, partly from the dispatcher list macros
 * and partly by hand where a signature or a side effect needs it. The start and terminate steps
 * also change the global graphics state, so the library code under test sees a device come and go.
 * A test calls Install first, sets the answers it wants, reads the records, and calls Remove last,
 * which wipes both.
 */
#include "RecordingGraphicsBackend.h"

#include <string_view>

#include "Main/Windows/DxSystemWin.h"

namespace ZiDaz::testing {

namespace {

// The recorders below are static and receive no object, so they reach their settings and the call
// list through this one instance.
RecordingBackend& B() {
    return RecordingBackend::Instance();
}

// Kind is a template argument because a static function has no other way to know which table it
// was called through. Each instantiation has its own set of functions, so a record carries 1 or 2
// according to the table that was used.
template <int Kind>
struct Recorder {
// Args arrives with its own parentheses, so "ArgTexts Args" becomes a complete call. The name is
// compared at compile time: two operations have answers of their own, and the rest return the
// shared results value cast to R. Default is accepted because the lists pass it, but it has no
// effect here.
#define VELK_RECORD(R, Name, Params, Args, Default)                              \
    static R Name Params {                                                       \
        B().Record(Kind, #Name, ArgTexts Args);                                  \
        if constexpr (std::string_view(#Name) == "GetShaderModelVersion") {      \
            return B().shaderModel;                                              \
        } else if constexpr (std::string_view(#Name) == "CreateImageTextures") { \
            return B().refuseTextures ? -1 : B().results;                        \
        } else {                                                                 \
            return static_cast<R>(B().results);                                  \
        }                                                                        \
    }
// Operations without a result need only the record, so no setting influences them.
#define VELK_RECORD_VOID(Name, Params, Args)    \
    static void Name Params {                   \
        B().Record(Kind, #Name, ArgTexts Args); \
    }
    // Expanding the lists here defines one static recorder per entry. Table() expands the same
    // lists again to fill the slots, so an entry added to a list gets both its function and its
    // slot.
    VELK_GRAPHICS_DISPATCHERS(VELK_RECORD, VELK_RECORD_VOID)
    VELK_FILTER_PASS_DISPATCHERS(VELK_RECORD)
    VELK_FILTER_DEVICE_STEPS(VELK_RECORD)
#undef VELK_RECORD
#undef VELK_RECORD_VOID

    static int WriteIndexBufferData(BufferRecord* b, int first, const void* data, int count) {
        // Pointers are recorded as addresses, not as the data behind them. With first 0 and count
        // 12 the texts are "p" plus the address, "0", "p" plus the address, "12", so a test can
        // compare which buffer was passed but not its contents.
        B().Record(Kind, "WriteIndexBufferData", ArgTexts(b, first, data, count));
        return B().results;
    }
    static int WriteVertexBufferData(BufferRecord* b, int first, const void* data, int count) {
        B().Record(Kind, "WriteVertexBufferData", ArgTexts(b, first, data, count));
        return B().results;
    }
    static int WriteBufferData(BufferRecord* b, int first, const void* data, int count) {
        B().Record(Kind, "WriteBufferData", ArgTexts(b, first, data, count));
        return B().results;
    }
    static int ApplyWorldMatrix(const Matrix4F* m) {
        // Only the matrix's address is kept; its values cannot be read back from the record.
        B().Record(Kind, "ApplyWorldMatrix", ArgTexts(m));
        return B().results;
    }
    static int FlushVertexBatch(int flag) {
        B().Record(Kind, "FlushVertexBatch", ArgTexts(flag));
        return B().results;
    }
    static int FlushVertexBatchOfType(int type, int flag) {
        B().Record(Kind, "FlushVertexBatchOfType", ArgTexts(type, flag));
        return B().results;
    }
    static int ApplyDrawTarget(HandleValue target, int face, int mip, GraphHandleRecord* g,
                               GraphHandleRecord* og, ShadowMapRecord* m, ShadowMapRecord* om) {
        B().Record(Kind, "ApplyDrawTarget", ArgTexts(target, face, mip, g, og, m, om));
        return B().results;
    }
    static int FinishDrawTargetChange(HandleValue target) {
        B().Record(Kind, "FinishDrawTargetChange", ArgTexts(target));
        return B().results;
    }
    static int BindRenderTargetSlotFace(int slot, HandleValue graph, int face) {
        B().Record(Kind, "BindRenderTargetSlotFace", ArgTexts(slot, graph, face));
        return B().results;
    }
    static int BindRenderTargetSlot(int slot, HandleValue graph, int face, int mip) {
        B().Record(Kind, "BindRenderTargetSlot", ArgTexts(slot, graph, face, mip));
        return B().results;
    }
    static int ApplyTextureTransform(int enable, const Matrix4F* m, int stage) {
        B().Record(Kind, "ApplyTextureTransform", ArgTexts(enable, m, stage));
        return B().results;
    }
    static int ApplyTextureTransformNoStage(int enable, const Matrix4F* m) {
        B().Record(Kind, "ApplyTextureTransformNoStage", ArgTexts(enable, m));
        return B().results;
    }
    static int ReleaseConstantBuffer(ConstantBufferRecord* b) {
        B().Record(Kind, "ReleaseConstantBuffer", ArgTexts(b));
        return B().results;
    }
    static void ExpireSysMemSurfaces() {
        // The empty braces give an empty argument list, so the record holds the name alone.
        B().Record(Kind, "ExpireSysMemSurfaces", {});
    }
    static void ExpireSysMemTextures() {
        B().Record(Kind, "ExpireSysMemTextures", {});
    }
    static int SetDialogBoxMode(int flag) {
        B().Record(Kind, "SetDialogBoxMode", ArgTexts(flag));
        // Returns 0 whatever results is set to, so a test that makes other operations fail does
        // not affect this one.
        return 0;
    }
    static int FinishSetup() {
        B().Record(Kind, "FinishSetup", {});
        const ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
        // The mode is read from the global settings at the time of the call, so refuseMode judges
        // the mode being tried at that moment. An empty refuseMode refuses nothing, and
        // finishSetupResult then decides.
        if (B().refuseMode && B().refuseMode(s.Width, s.Height, s.ColorBitDepth)) return -1;
        return B().finishSetupResult;
    }
    static int Start() {
        B().Record(Kind, "Start", {});
        // Counted before the success check, so refused starts are included.
        ++B().startsTried;
        // Kind indexes the array directly, which is why it has three elements and element 0 goes
        // unused here. A refused start returns before any global field is written.
        if (!B().startSucceeds[Kind]) return -1;
        // Copies the capability fields one by one instead of assigning the whole structure, which
        // would overwrite the rest of the library's graphics state with the test's zeroed copy.
        GraphicsSystemStateData& g = GraphicsSystemState;
        const GraphicsSystemStateData& c = B().capabilities;
        g.ReverseSubtractCapable = c.ReverseSubtractCapable;
        g.RenderTargetCount = c.RenderTargetCount;
        g.MaxTextureSize = c.MaxTextureSize;
        g.MaxTextureWidth = c.MaxTextureWidth;
        g.MaxTextureHeight = c.MaxTextureHeight;
        g.SquareTexturesOnly = c.SquareTexturesOnly;
        g.PowerOfTwoTexturesOnly = c.PowerOfTwoTexturesOnly;
        g.NonPowerOfTwoConditional = c.NonPowerOfTwoConditional;
        g.ShadersUsable = c.ShadersUsable;
        g.VertexColorIsBgra = c.VertexColorIsBgra;
        // Set by the device kind and not by the test's capabilities: 1 for Direct3D 11, 0 for
        // Direct3D 9.
        g.NoHalfPixelOffset = Kind == 2 ? 1 : 0;
        g.DevicePresent = 1;
        B().deviceExists = true;
        return 0;
    }
    static int TerminateBackEnd() {
        B().Record(Kind, "TerminateBackEnd", {});
        // Undoes the two presence flags that Start set. The copied capabilities stay in the global
        // state until another start replaces them.
        GraphicsSystemState.DevicePresent = 0;
        B().deviceExists = false;
        return 0;
    }
    static int PresentBackBuffer() {
        B().Record(Kind, "PresentBackBuffer", {});
        return 0;
    }
    // The Direct3D 9 rebuild: the device is made again and the restore step runs.
    static int RebuildDevice(int mode, int width, int height, int bits, int rate) {
        B().Record(Kind, "RebuildDevice", ArgTexts(mode, width, height, bits, rate));
        // Runs after the record is made, so operations called by the restore step appear after
        // RebuildDevice in the list.
        RunGraphicsRestore();
        return 0;
    }
    static int DeviceExists() {
        // Answers without recording, so these queries do not show up among the calls. It reads the
        // back end's own flag, not the global DevicePresent.
        return B().deviceExists ? 1 : 0;
    }

    static int CheckConversion(GraphImage* image, int kind, int* needs, int alphaKind,
                               int* alphaNeeds) {
        // Recorded under the table slot's name, which differs from this function's name; tests
        // must search for the slot's name.
        B().Record(Kind, "CheckTransferConversion",
                   ArgTexts(static_cast<void*>(image), kind, static_cast<void*>(needs), alphaKind,
                            static_cast<void*>(alphaNeeds)));
        if (!B().graphOperations) return B().results;
        if (B().transferConversion) B().transferConversion(kind, needs, alphaKind, alphaNeeds);
        return 0;
    }
    static int Transfer(const RECT* rect, int x, int y, HandleValue graph, const BASEIMAGE* color,
                        const BASEIMAGE* alpha, int blend, int useTrans, int whole, void* context) {
        B().Record(
            Kind, "TransferImageToTexture",
            ArgTexts(static_cast<const void*>(rect), x, y, graph, static_cast<const void*>(color),
                     static_cast<const void*>(alpha), blend, useTrans, whole, context));
        if (!B().graphOperations) return B().results;
        // Record takes the same lock and has released it by now. Taking it any earlier would
        // deadlock, since the mutex is not recursive.
        const std::lock_guard<std::mutex> hold(RecordingBackend::RecordLock());
        // Copies the rectangle and the image's format and size by value, so a test can examine
        // them after the caller's objects are gone. Alpha and context are reduced to whether they
        // were given. The rectangle and colour image must not be null on this path.
        B().transfers.push_back(RecordingBackend::Transfer{
            *rect, x, y, graph, color->Format.FormatKind, color->Width, color->Height,
            alpha != nullptr, blend, useTrans, whole, context != nullptr});
        return B().transferResult;
    }

    // With the graph operations on, the device counts as ready (the glyph cache asks first).
    static int DeviceReady() {
        B().Record(Kind, "IsDeviceReady", {});
        return B().graphOperations ? 1 : B().results;
    }

    static GraphicsBackendTable Table() {
        // Value-initialised first, so slots that are not assigned below do not hold garbage.
        GraphicsBackendTable t{};
#define VELK_FILL(R, Name, Params, Args, Default) t.Name = &Name;
#define VELK_FILL_VOID(Name, Params, Args) t.Name = &Name;
        VELK_GRAPHICS_DISPATCHERS(VELK_FILL, VELK_FILL_VOID)
        VELK_FILTER_PASS_DISPATCHERS(VELK_FILL)
        VELK_FILTER_DEVICE_STEPS(VELK_FILL)
#undef VELK_FILL
#undef VELK_FILL_VOID
        t.WriteIndexBufferData = &WriteIndexBufferData;
        t.WriteVertexBufferData = &WriteVertexBufferData;
        t.WriteBufferData = &WriteBufferData;
        t.ApplyWorldMatrix = &ApplyWorldMatrix;
        t.FlushVertexBatch = &FlushVertexBatch;
        t.FlushVertexBatchOfType = &FlushVertexBatchOfType;
        t.ApplyDrawTarget = &ApplyDrawTarget;
        t.FinishDrawTargetChange = &FinishDrawTargetChange;
        t.BindRenderTargetSlotFace = &BindRenderTargetSlotFace;
        t.BindRenderTargetSlot = &BindRenderTargetSlot;
        t.ApplyTextureTransform = &ApplyTextureTransform;
        t.ApplyTextureTransformNoStage = &ApplyTextureTransformNoStage;
        t.ReleaseConstantBuffer = &ReleaseConstantBuffer;
        t.ExpireSysMemSurfaces = &ExpireSysMemSurfaces;
        t.ExpireSysMemTextures = &ExpireSysMemTextures;
        t.SetDialogBoxMode = &SetDialogBoxMode;
        t.FinishSetup = &FinishSetup;
        t.Start = &Start;
        t.TerminateBackEnd = &TerminateBackEnd;
        t.PresentBackBuffer = &PresentBackBuffer;
        t.RebuildDevice = &RebuildDevice;
        t.DeviceExists = &DeviceExists;
        t.CheckTransferConversion = &CheckConversion;
        t.TransferImageToTexture = &Transfer;
        // This slot and the two before it take functions with different names, so they are written
        // out by hand.
        t.IsDeviceReady = &DeviceReady;
        return t;
    }
};

// These have static storage because Install hands out their addresses, which must stay valid until
// Remove.
GraphicsBackendTable gTable9 = Recorder<1>::Table();
GraphicsBackendTable gTable11 = Recorder<2>::Table();

}  // namespace

void RecordingBackend::Install() {
    // Only connects the tables; settings and records already in the instance are left as they are.
    SetGraphicsBackendTable(1, &gTable9);
    SetGraphicsBackendTable(2, &gTable11);
}

void RecordingBackend::Remove() {
    // The tables are disconnected before the reset. The reset also clears the recorded calls and
    // transfers, so a test must read them beforehand, and start permission returns to false for
    // both kinds.
    SetGraphicsBackendTable(1, nullptr);
    SetGraphicsBackendTable(2, nullptr);
    *this = RecordingBackend{};
}

}  // namespace ZiDaz::testing
