// The Direct3D 9 draw preparation, vertex batch and draw-side setters.
#include "Main/Windows/DxD3D9Batch.h"

#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxMaterialParams.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StageBlend.h"
#include "Main/Windows/DxD3D9StateCache.h"

namespace ZiDaz {

// Gathers vertices in static buffers and draws them in one go, and brings the Direct3D 9 state
// into line with the front end's settings before a draw. Callers reserve room with the begin call,
// write vertices and confirm them with the end call; the flush turns them into primitives. The
// setters compare a value with the shared state cache, flush what was gathered under the old
// value, store the new one and raise dirty flags. The draw preparation reads those flags and the
// draw flags to decide whether the settings pass must run. The default-state routine has to run on
// a new device first, because later comparisons rely on the cache it fills.
const D3D9BatchKindInfo kD3D9BatchKinds[2][3] = {
    {{20, 64512 / 20, 1, 0x44}, {28, 65536 / 28, 2, 0x144}, {40, 65536 / 40, 3, 0x2c4}},
    {{16, 65536 / 16, 5, 0x42}, {24, 65536 / 24, 6, 0x142}, {0, 0, 0, 0}},
};

namespace {

// The buffers live in static storage: the batch never allocates. The two 3D kinds share one.
alignas(16) unsigned char gUntextured2D[64512];
alignas(16) unsigned char gTextured2D[65536];
alignas(16) unsigned char gBlendTextured2D[65536];
alignas(16) unsigned char gTransformed3D[65536];

D3D9StateCacheData& C() {
    return D3D9StateCache;
}

DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

bool HasDevice() {
    return G_D3D9_DeviceExists() != 0;
}

// While refreshAll is set no value counts as unchanged, so a setter goes through even when the
// cache already holds the wanted value.
bool Unchanged(bool equal) {
    return !C().refreshAll && equal;
}

// Gathered vertices carry no state of their own, so they must reach the device before a state
// changes or they would be drawn with the new one. During a full refresh this is skipped.
void FlushBeforeChange() {
    if (!C().refreshAll) {
        G_D3D9_FlushVertexBatch(0);
        FlushPendingModelDraw();
    }
}

// A cache cleared by a test or never set up gets its buffer table on first use.
void EnsureBuffers() {
    // One table entry stands for the whole table, because G_D3D9_InitBatchBuffers fills the
    // entries together.
    if (C().batchBuffers[0][1] == nullptr) G_D3D9_InitBatchBuffers();
}

// Each row holds stride, capacity in vertices, format index and vertex format. Capacities round
// down: 65536 / 28 gives 2340 vertices, which take 65520 bytes. An index out of range yields the
// empty row, whose zero stride makes DrawPending refuse to draw.
const D3D9BatchKindInfo& KindInfo(int set, int kind) {
    if (set < 0 || set > 1 || kind < 0 || kind > 2) return kD3D9BatchKinds[1][2];
    return kD3D9BatchKinds[set][kind];
}

unsigned char* BufferStart(int set, int kind) {
    if (set < 0 || set > 1 || kind < 0 || kind > 2) return nullptr;
    return C().batchBuffers[set][kind];
}

// Draws the gathered vertices and empties the batch. The count is cleared before the draw, so
// that a flush asked for by a setter inside the format selection finds nothing to draw.
void DrawPending() {
    D3D9StateCacheData& c = C();
    const int count = c.batchCount;
    const int set = c.batchSet, kind = c.batchKind;
    // Set and kind were copied above and the count is already zero here, so the code below works
    // from the local copies even if a nested call touches the batch.
    c.batchCount = 0;
    c.batchWrite = BufferStart(set, kind);
    const D3D9BatchKindInfo& info = KindInfo(set, kind);
    // The batch is already empty at this point, so vertices that meet skipDraw, termination or a
    // kind without a format are discarded, not kept for a later flush.
    if (count <= 0 || info.stride == 0 || c.skipDraw || GraphicsSystemState.Terminating) return;
    G_D3D9_OpenScene();
    G_D3D9_SelectBatchVertexFormat(info.formatIndex);
    // Left-over vertices that complete no primitive are lost: 7 vertices in a triangle list draw 2
    // triangles and the seventh is dropped.
    const int primitives = G_D3D9_PrimitiveCount(c.batchPrimitive, count);
    if (primitives > 0) {
        G_D3D9_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(c.batchPrimitive),
                               static_cast<UINT>(primitives), BufferStart(set, kind),
                               static_cast<UINT>(info.stride));
        G_D3D9_CountDrawCall();
    }
}

// Copying the bytes avoids writing a float through a pointer to unsigned char storage.
void FillFloat(unsigned char* at, float value) {
    std::memcpy(at, &value, sizeof(value));
}

// Writes the fields that are the same for plain 2D vertices once: depth 0 at byte 8, reciprocal w
// 1 at byte 12 and, for the 40-byte layout, a white second colour at byte 20. They last only as
// long as nothing overwrites them, since the buffers are not filled again between batches.
void Prefill(unsigned char* buffer, int stride, int capacity, bool specular) {
    for (int i = 0; i < capacity; ++i) {
        unsigned char* v = buffer + static_cast<std::size_t>(i) * stride;
        FillFloat(v + 8, 0.0f);
        FillFloat(v + 12, 1.0f);
        if (specular) {
            const DWORD white = 0xFFFFFFFF;
            std::memcpy(v + 20, &white, sizeof(white));
        }
    }
}

// Must run on the thread that may use the device. It returns -1 without a device and 0 otherwise,
// even when there was nothing to draw.
int FlushOnThisThread() {
    if (!HasDevice()) return -1;
    EnsureBuffers();
    DrawPending();
    return 0;
}

struct FlushCall {
    MainThreadCallRequest request;
};

// Adapts the flush to the callback signature of the main-thread request; the request itself
// carries no data that is needed here.
int FlushRequested(MainThreadCallRequest*) {
    return FlushOnThisThread();
}

// Filters other than linear and anisotropic map to 0, so the result lies between 0 and 2.
int DrawModeOfFilter(int filter) {
    return filter == DX_TEXFILTER_LINEAR ? 1 : filter == DX_TEXFILTER_ANISOTROPIC ? 2 : 0;
}

// Raises the stage set-up dirty flag for a change between none and some texture.
void NoteTextureSwitch(const void* before, const void* after) {
    // Swapping one texture for another keeps the shape of the stage set-up, so only going from
    // none to some, or back, asks for a rebuild.
    if ((before == nullptr) != (after == nullptr)) C().stageSetupDirty = 1;
}

// The flags setters share: compare, flush, store, mark.
int ChangeFlag(int& field, int flag) {
    // The field is a reference into the state cache, so the store below updates the cache
    // directly. It must come after the flush, which still draws with the old flag.
    if (!HasDevice()) return -1;
    if (Unchanged(field == flag)) return 0;
    FlushBeforeChange();
    field = flag;
    C().stageSetupDirty = 1;
    C().stateChanged = 1;
    return 0;
}

}  // namespace

void G_D3D9_CountDrawCall() {
    ++D3D9DrawCounters.drawCalls;
}

// Points the batch at its buffers and resets it to an empty triangle list of the textured 2D kind.
// Anything gathered before the call is forgotten without being drawn. Both 3D kinds use one
// buffer, which works because only one kind is gathered at a time.
void G_D3D9_InitBatchBuffers() {
    D3D9StateCacheData& c = C();
    c.batchBuffers[0][0] = gUntextured2D;
    c.batchBuffers[0][1] = gTextured2D;
    c.batchBuffers[0][2] = gBlendTextured2D;
    c.batchBuffers[1][0] = gTransformed3D;
    c.batchBuffers[1][1] = gTransformed3D;
    c.batchBuffers[1][2] = nullptr;
    Prefill(gUntextured2D, 20, kD3D9BatchKinds[0][0].capacity, false);
    Prefill(gTextured2D, 28, kD3D9BatchKinds[0][1].capacity, false);
    Prefill(gBlendTextured2D, 40, kD3D9BatchKinds[0][2].capacity, true);
    c.batchSet = 0;
    c.batchKind = 1;
    c.batchCount = 0;
    c.batchPrimitive = D3DPT_TRIANGLELIST;
    c.batchWrite = gTextured2D;
}

// Gives the number of whole primitives, or 0 for an unknown type. With 7 vertices, a line list has
// 3, a line strip 6, a triangle list 2, and a triangle strip or fan 5.
int G_D3D9_PrimitiveCount(int primitiveType, int vertices) {
    if (vertices <= 0) return 0;
    switch (primitiveType) {
        case D3DPT_POINTLIST:
            return vertices;
        case D3DPT_LINELIST:
            return vertices / 2;
        case D3DPT_LINESTRIP:
            return vertices - 1;
        case D3DPT_TRIANGLELIST:
            return vertices / 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            // One or two vertices form no triangle, and without this check a single vertex would
            // give -1.
            return vertices > 2 ? vertices - 2 : 0;
        default:
            return 0;
    }
}

int G_D3D9_FlushVertexBatch(int loaderThread) {
    if (loaderThread != 0) {
        // The request lives in this stack frame, so it must be finished with by the time
        // RequestMainThreadCall returns.
        FlushCall call{};
        call.request.function = &FlushRequested;
        return RequestMainThreadCall(&call.request);
    }
    return FlushOnThisThread();
}

// Chooses the vertex layout for the appends that follow, so it has to be called before
// G_D3D9_BeginBatchAppend. An unknown kind is ignored and leaves the batch as it was.
void G_D3D9_SetBatchKind(int kind) {
    if (kind < 0 || kind > 2) return;
    EnsureBuffers();
    D3D9StateCacheData& c = C();
    // Vertices of the old kind are drawn, not dropped.
    if (c.batchCount > 0 && kind != c.batchKind) DrawPending();
    // The 3D set has no third kind: its row has stride 0 and its buffer is null. Asking for that
    // kind therefore moves the batch back to the 2D set.
    if (c.batchSet == 1 && kD3D9BatchKinds[1][kind].stride == 0) c.batchSet = 0;
    c.batchKind = kind;
    c.batchCount = 0;
    c.batchWrite = BufferStart(c.batchSet, kind);
}

// Returns the place to write the given number of vertices in the current 2D kind's layout, or null
// when the request is refused. Nothing counts as gathered until G_D3D9_EndBatchAppend confirms it.
void* G_D3D9_BeginBatchAppend(int vertices, int primitiveType) {
    EnsureBuffers();
    D3D9StateCacheData& c = C();
    const D3D9BatchKindInfo& info = KindInfo(0, c.batchKind);
    // A request the buffer can never hold is refused rather than written past its end.
    if (vertices <= 0 || vertices >= info.capacity) return nullptr;
    // A different set or primitive type cannot share a draw call, so the old batch goes out first.
    // The same happens when the buffer would become full: with a capacity of 2340, adding 6 to
    // 2328 gives 2334 and fits, while adding 6 to 2334 reaches 2340 and starts a new batch.
    if (c.batchSet != 0 || c.batchPrimitive != primitiveType ||
        c.batchCount + vertices >= info.capacity) {
        if (c.batchCount > 0) DrawPending();
        c.batchCount = 0;
        c.batchSet = 0;
        c.batchPrimitive = primitiveType;
        c.batchWrite = BufferStart(0, c.batchKind);
    }
    return c.batchWrite;
}

// Confirms vertices written at the pointer from the begin call and moves the write position past
// them. No limit is checked here, so the number must not exceed the one that was reserved.
void G_D3D9_EndBatchAppend(int vertices) {
    D3D9StateCacheData& c = C();
    if (vertices <= 0 || c.batchWrite == nullptr) return;
    c.batchWrite += static_cast<std::size_t>(vertices) * KindInfo(c.batchSet, c.batchKind).stride;
    c.batchCount += vertices;
}

// ---- Draw-side setters ----

int G_D3D9_ChangeDrawTexture(IDirect3DBaseTexture9* texture) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    if (Unchanged(c.drawTexture == texture)) return 0;
    // The flush must see the old texture still in the cache, so it comes before the store.
    FlushBeforeChange();
    NoteTextureSwitch(c.drawTexture, texture);
    c.drawTexture = texture;
    // Marks that textures need sending again; a rebuild of the stages is asked for separately, by
    // NoteTextureSwitch.
    c.texturesOnly = 1;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeBlendTexture(IDirect3DBaseTexture9* texture, int width, int height) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    // The size is part of the comparison because texture coordinates depend on it, so the same
    // texture with another size is a change. With no texture the size is ignored and the stored
    // one stays.
    const bool sameSize =
        texture == nullptr || (c.blendTextureWidth == static_cast<float>(width) &&
                               c.blendTextureHeight == static_cast<float>(height));
    if (Unchanged(c.blendTexture == texture && sameSize)) return 0;
    FlushBeforeChange();
    NoteTextureSwitch(c.blendTexture, texture);
    c.blendTexture = texture;
    if (texture != nullptr) {
        c.blendTextureWidth = static_cast<float>(width);
        // The inverse turns pixels into texture coordinates by multiplication: for a width of 256
        // it is 1/256, so pixel 64 maps to 0.25.
        c.blendTextureHeight = static_cast<float>(height);
        // A texture never has a zero size; a bad one gets coordinates that stay at its corner.
        c.blendTextureInvWidth = width > 0 ? 1.0f / static_cast<float>(width) : 0.0f;
        c.blendTextureInvHeight = height > 0 ? 1.0f / static_cast<float>(height) : 0.0f;
    }
    c.texturesOnly = 1;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeBlendMode(int mode, int customEnable, const int custom[6], int texAlphaTest,
                           int texAlphaBlend) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    static const int kNone[6] = {0, 0, 0, 0, 0, 0};
    // Null stands for six zeros, so the comparison and the copy below need no special case.
    if (custom == nullptr) custom = kNone;
    const bool equal = c.blendMode == mode && c.blendCustomEnable == customEnable &&
                       std::memcmp(c.blendCustom, custom, sizeof(c.blendCustom)) == 0 &&
                       c.texAlphaTest == texAlphaTest && c.texAlphaBlend == texAlphaBlend;
    if (Unchanged(equal)) return 0;
    FlushBeforeChange();
    c.blendMode = mode;
    c.blendCustomEnable = customEnable;
    std::memcpy(c.blendCustom, custom, sizeof(c.blendCustom));
    c.texAlphaTest = texAlphaTest;
    c.texAlphaBlend = texAlphaBlend;
    c.stageSetupDirty = 1;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeAlphaTest(int func, int reference) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    if (Unchanged(c.alphaTestFunc == func && c.alphaTestRef == reference)) return 0;
    FlushBeforeChange();
    c.alphaTestFunc = func;
    c.alphaTestRef = reference;
    c.stageSetupDirty = 1;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeBlendGraphMode(int kind, int param, int range) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    bool equal = c.blendGraphKind == kind;
    // Only the parameters that the kind uses take part: the ratio for kind 0, border and range for
    // kind 1. For another kind the parameters are ignored, and a change of them alone is no
    // change.
    if (kind == 0) equal = equal && c.blendGraphRatio == param;
    if (kind == 1) equal = equal && c.blendGraphBorder == param && c.blendGraphRange == range;
    if (Unchanged(equal)) return 0;
    FlushBeforeChange();
    c.blendGraphKind = kind;
    if (kind == 0) c.blendGraphRatio = param;
    if (kind == 1) {
        c.blendGraphBorder = param;
        c.blendGraphRange = range;
    }
    c.stageSetupDirty = 1;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeIgnoreTextureColor(int flag) {
    return ChangeFlag(C().ignoreTextureColor, flag);
}

int G_D3D9_ChangeKeepDestAlpha(int flag) {
    return ChangeFlag(C().keepDestAlpha, flag);
}

int G_D3D9_ChangeDiffuseModulation(int flag) {
    return ChangeFlag(C().diffuseModulation, flag);
}

int G_D3D9_ChangeBlendActive(int flag) {
    return ChangeFlag(C().blendActive, flag);
}

// ---- The draw preparation ----

void G_D3D9_ApplyDrawSettings(int flags) {
    D3D9StateCacheData& c = C();
    DrawSettingsData& d = Draw();
    // Cleared at the start, not the end: a setter further down that really changes something
    // raises stateChanged again, so the next prepared draw runs this pass once more.
    c.stateChanged = 0;
    d.DrawSettingsChanged = 0;
    const int programmable = GraphicsSystemState.ShadersUsable != 0;
    const bool threeD = (flags & kD3D9DrawSecondDepth) != 0;
    const bool specular = (flags & kD3D9DrawSpecular) != 0;

    // Removes shaders left from an earlier draw, unless the caller's flags say that they are still
    // wanted.
    if (!(flags & kD3D9DrawKeepShaders)) {
        if (c.vertexShader != nullptr || c.vertexDeclaration != nullptr || c.refreshAll)
            G_D3D9_ClearVertexShader(1);
        // A shader the stage-blend engine chose stays; it is its own to replace.
        if (c.pixelShader != nullptr && (c.pixelShaderSource == 0 || c.refreshAll))
            G_D3D9_ClearPixelShader(0);
    }
    // The next indexed or buffered draw sends its buffers again.
    c.indexBuffer = nullptr;
    c.streamBuffer = nullptr;
    c.streamStride = 0;

    // Lighting.
    if ((flags & kD3D9DrawLighting) && !GraphicsSystemState.Lights.LightingDisabled) {
        if (!c.lighting) G_D3D9_ChangeLighting(1);
        // A model draw leaves its meshes' material and colour sources on the device; the front
        // end's own go back before anything lit is drawn with them. The front end offers no
        // switch that stops the use of the vertex colours.
        if (MaterialChanged) {
            // Cleared once the material is about to be sent, so later lit draws skip the copy
            // until the flag is raised again.
            MaterialChanged = 0;
            const MaterialData& m = GraphicsSystemState.Material;
            const auto colour = [](const float* v) {
                return D3DCOLORVALUE{v[0], v[1], v[2], v[3]};
            };
            D3DMATERIAL9 material{};
            material.Diffuse = colour(m.Diffuse);
            material.Ambient = colour(m.Ambient);
            material.Specular = colour(m.Specular);
            material.Emissive = colour(m.Emissive);
            material.Power = m.Power;
            G_D3D9_ChangeMaterial(&material);
        }
        if (c.diffuseFromVertex != 1) G_D3D9_ChangeDiffuseMaterialSource(1);
        if (c.specularFromVertex != 1) G_D3D9_ChangeSpecularMaterialSource(1);
    } else if (c.lighting) {
        G_D3D9_ChangeLighting(0);
    }
    // Specular follows the draw flag alone and is compared even when lighting is off.
    if (c.specularEnable != (specular ? 1 : 0)) G_D3D9_ChangeSpecularEnable(specular ? 1 : 0);

    // Depth: the second set for 3D draws.
    const int set = threeD ? 1 : 0;
    if (d.DepthEnable[set]) {
        if (c.zEnable != 1) G_D3D9_ChangeZEnable(1);
        if (c.zWriteEnable != d.DepthWrite[set]) G_D3D9_ChangeZWriteEnable(d.DepthWrite[set]);
        // A function of zero or below means none was chosen, and less-or-equal is used.
        const int func = d.DepthFunction[set] > 0 ? d.DepthFunction[set] : D3DCMP_LESSEQUAL;
        if (c.zFunc != func) G_D3D9_ChangeZFunc(func);
    } else {
        if (c.zEnable != 0) G_D3D9_ChangeZEnable(0);
        // A 3D draw leaves the cached write flag alone here. Direct3D writes no depth while the
        // depth test is off, and the branch above compares the flag again when the test comes
        // back.
        if (set == 0 && c.zWriteEnable != 0) G_D3D9_ChangeZWriteEnable(0);
    }
    const int fill = d.FillMode > 0 ? d.FillMode : D3DFILL_SOLID;
    if (c.fillMode != fill) G_D3D9_ChangeFillMode(fill);
    const int fog = (flags & kD3D9DrawFog) && d.FogEnable ? 1 : 0;
    if (c.fogEnable != fog) G_D3D9_ChangeFogEnable(fog);

    const int stageArgument = threeD && specular ? 0 : 1;
    // Finds the case where the pixel shader source in the cache does not suit this draw: source 0
    // with argument 1, or source 1 with argument 0. It forces the stage set-up to run even if no
    // dirty flag is raised, for example when a specular 3D draw follows a 2D one.
    const bool pathMismatch = programmable && ((c.pixelShaderSource == 0 && stageArgument == 1) ||
                                               (c.pixelShaderSource == 1 && stageArgument == 0));
    if (!(flags & kD3D9DrawKeepBlend)) {
        // Whether the image's alpha is blended or tested.
        int test = 0, blend = 0;
        const bool alpha = (flags & kD3D9DrawImageAlpha) != 0;
        const bool oneBit = (flags & kD3D9DrawImageAlphaTest) != 0;
        if ((flags & kD3D9DrawTextured) && (flags & kD3D9DrawTransparent) && (alpha || oneBit)) {
            // Keeping the destination does not count as blending here, although it does count
            // further down where blendActive is decided.
            const bool blending = d.BlendMode != DX_BLEND_NONE && d.BlendMode != DX_BLEND_KEEP_DEST;
            // Linear filtering mixes neighbouring texels, so the edge of a keyed image gets
            // in-between alpha. Blending can show that, while a test can only keep or cut it.
            const bool promoted =
                !(flags & kD3D9DrawNoLinearPromotion) && d.TextureFilter == DX_TEXFILTER_LINEAR;
            if (blending || promoted) {
                blend = 1;
                // Multiplying weighs nothing by the texel's alpha, so a keyed texel would darken
                // the destination by its colour: the key's cut keeps it out instead.
                test = oneBit && d.BlendMode == DX_BLEND_MULTIPLY ? 1 : 0;
            } else {
                // Without blending or promotion the two follow the image: a keyed image is only
                // tested, one with an alpha channel is blended, and one with both gets both.
                test = oneBit ? 1 : 0;
                blend = alpha ? 1 : 0;
            }
        }
        // The vertex colour is needed when the vertices carry their own colours or when a
        // brightness differs from 255; at 255 for all three, multiplying would change nothing.
        const int modulation = (flags & kD3D9DrawVertexColors) || d.BrightRed != 255 ||
                                       d.BrightGreen != 255 || d.BrightBlue != 255
                                   ? 1
                                   : 0;
        if (c.diffuseModulation != modulation) G_D3D9_ChangeDiffuseModulation(modulation);
        const int active = (flags & kD3D9DrawAlwaysBlend) || d.BlendMode != DX_BLEND_NONE ? 1 : 0;
        if (c.blendActive != active) G_D3D9_ChangeBlendActive(active);
        // The front end has no ignore-texture-colour or keep-destination-alpha setting yet.
        if (c.ignoreTextureColor != 0) G_D3D9_ChangeIgnoreTextureColor(0);
        if (c.keepDestAlpha != 0) G_D3D9_ChangeKeepDestAlpha(0);
        // The blend and alpha test setters must run before the dirty flags are read below, because
        // they are what raises stageSetupDirty for a changed mode.
        G_D3D9_ChangeBlendMode(d.BlendMode, d.BlendMode == DX_BLEND_CUSTOM ? 1 : 0, d.CustomBlend,
                               test, blend);
        G_D3D9_ChangeAlphaTest(d.AlphaTestMode, d.AlphaTestRef);
        if (c.stageSetupDirty || c.texturesOnly || pathMismatch)
            G_D3D9_ApplyStageBlend(nullptr, 0, 0, stageArgument);
    } else if (pathMismatch) {
        // Even when the blend settings are to be kept, a shader path that does not suit the draw
        // has to be replaced.
        G_D3D9_ApplyStageBlend(nullptr, 0, 0, stageArgument);
    }

    const int shade = (flags & kD3D9DrawGouraud) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT;
    if (c.shadeMode != shade) G_D3D9_ChangeShadeMode(shade);
    const int drawMode = DrawModeOfFilter(d.TextureFilter);
    if (c.drawMode != drawMode) G_D3D9_ChangeDrawMode(drawMode);
    if (d.MaxAnisotropy > 0 && c.maxAnisotropyAll != d.MaxAnisotropy)
        G_D3D9_ChangeMaxAnisotropy(d.MaxAnisotropy, -1);

    if (flags & kD3D9DrawCullMode) {
        if (c.cullMode != d.CullMode) G_D3D9_ChangeCullMode(d.CullMode);
    } else if (c.cullMode != 0) {
        // The render state is set directly here, so this branch does the flush, the cache update
        // and the change mark that a setter would do. The cache holds 0 for no culling, not the
        // value of D3DCULL_NONE.
        FlushBeforeChange();
        G_D3D9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        c.cullMode = 0;
        c.stateChanged = 1;
    }

    // The transform is sent to the first four stages once, then skipped until the applied flag is
    // cleared.
    if (!d.TextureTransformApplied) {
        D3DMATRIX m;
        static_assert(sizeof(m) == sizeof(d.TextureTransform));
        std::memcpy(&m, &d.TextureTransform, sizeof(m));
        for (int s = 0; s < 4; ++s) G_D3D9_ChangeTextureTransform(d.TextureTransformUse, &m, s);
        d.TextureTransformApplied = 1;
        c.stateChanged = 1;
    }

    if (flags & kD3D9DrawAddressModes) {
        for (int s = 0; s < 8; ++s) {
            if (static_cast<int>(c.addressU[s]) != d.TextureAddressU[s])
                G_D3D9_ChangeTextureAddressU(d.TextureAddressU[s], s);
            if (static_cast<int>(c.addressV[s]) != d.TextureAddressV[s])
                G_D3D9_ChangeTextureAddressV(d.TextureAddressV[s], s);
        }
    } else {
        // Draws without the flag clamp on the first four stages. The front end's modes stay in the
        // settings, so the next draw with the flag finds a difference and puts them back.
        for (int s = 0; s < 4; ++s)
            if (c.addressU[s] != D3DTADDRESS_CLAMP || c.addressV[s] != D3DTADDRESS_CLAMP)
                G_D3D9_ChangeTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP,
                                               D3DTADDRESS_CLAMP, s);
    }
    // Remembered so that a draw with the same flags and no changes can skip this whole pass.
    c.lastDrawFlags = flags;
}

// Call it before each draw with the texture and flags of that draw. It returns -1 without a
// device.
int G_D3D9_PrepareDraw(IDirect3DBaseTexture9* texture, int flags) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    G_D3D9_OpenScene();
    // The texture goes first because a change raises stateChanged, which the next check reads.
    if (c.drawTexture != texture) G_D3D9_ChangeDrawTexture(texture);
    if (Draw().DrawSettingsChanged || c.stateChanged || flags != c.lastDrawFlags)
        G_D3D9_ApplyDrawSettings(flags);
    // Runs even when no setting changed, so that a waiting model draw goes out ahead of the draw
    // being prepared.
    FlushPendingModelDraw();
    return 0;
}

// Prepares a draw with the front end's own shaders. It runs the ordinary settings pass first, then
// lays the blend, stages, vertex format and shaders over it, and leaves the dirty flags raised so
// that the next ordinary draw rebuilds its state.
int G_D3D9_PrepareUserShaderDraw(int flags, int vertexType, int is2D, int constantMask) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    const DrawSettingsData& d = Draw();
    // Stage textures come from the settings here, so the single draw texture is dropped. Gathered
    // vertices are drawn first, since they may still need it.
    if (c.drawTexture != nullptr) {
        FlushBeforeChange();
        c.drawTexture = nullptr;
        c.texturesOnly = 1;
        c.stageSetupDirty = 1;
        c.stateChanged = 1;
    }
    // The added bits become part of lastDrawFlags, so the comparison below must use the combined
    // value too.
    flags |= 0x7500;
    if (d.DrawSettingsChanged || c.stateChanged || flags != c.lastDrawFlags)
        G_D3D9_ApplyDrawSettings(flags);
    G_D3D9_EnableShaderConstantAreas(D3D9ShaderConstants, constantMask ? 3 : 9);
    if (c.vertexDeclaration != nullptr || c.refreshAll) G_D3D9_SetVertexDeclaration(nullptr);
    c.vertexDeclaration = nullptr;
    c.fvf = 0;
    c.stateChanged = 1;

    D3D9UserBlendInfo user{};
    // A mode of -1 means that no test was chosen. The test then keeps alpha above 0, so only fully
    // transparent pixels are dropped.
    if (d.AlphaTestMode == -1) {
        user.alphaTestEnable = 1;
        user.alphaFunc = D3DCMP_GREATER;
        user.alphaRef = 0;
    } else {
        user.alphaTestEnable = 1;
        user.alphaFunc = d.AlphaTestMode;
        user.alphaRef = d.AlphaTestRef;
    }
    // A mode outside the table uses row 0, which keeps the lookup within bounds.
    const int mode = d.BlendMode >= 0 && d.BlendMode < kD3D9BlendModes ? d.BlendMode : 0;
    const D3D9BlendRow& row = kD3D9BlendTable[mode];
    user.alphaBlendEnable = row.enable;
    user.separateAlphaBlendEnable = row.separateAlpha;
    user.srcBlend = row.srcBlend;
    user.destBlend = row.destBlend;
    user.blendOp = row.blendOp;
    user.srcBlendAlpha = row.srcBlendAlpha;
    user.destBlendAlpha = row.destBlendAlpha;
    user.blendOpAlpha = row.blendOpAlpha;
    // Reverse subtraction takes the weighted source from the destination: a destination of 200, a
    // source of 100 and an alpha of 0.5 give 200 - 50 = 150. Without device support the table row
    // stays in use.
    if (mode == DX_BLEND_SUBTRACT && GraphicsSystemState.ReverseSubtractCapable) {
        user.srcBlend = D3DBLEND_SRCALPHA;
        user.destBlend = D3DBLEND_ONE;
        user.blendOp = D3DBLENDOP_REVSUBTRACT;
    }
    user.textureFactor = 0xFFFFFFFF;
    for (int i = 0; i < 16; ++i) {
        user.stages[i].texture = static_cast<std::intptr_t>(d.StageTextures[i]);
        user.stages[i].texCoordIndex = i;
        user.stages[i].resultArg = -1;
        user.stages[i].alphaArg1 = user.stages[i].alphaArg2 = user.stages[i].alphaOp = -1;
        user.stages[i].colorArg1 = user.stages[i].colorArg2 = user.stages[i].colorOp = -1;
        // The count ends after the highest stage in use, gaps included: textures on stages 0 and 3
        // give 4.
        if (d.StageTextures[i] > 0) user.stageCount = i + 1;
    }
    // Vertices still gathered belong to the earlier state and must be drawn before the stages are
    // replaced.
    G_D3D9_FlushVertexBatch(0);
    G_D3D9_ApplyStageBlend(&user, 1, 1, 1);
    // Raised after the stage set-up has run, because the stages now hold the user's arrangement
    // and an ordinary draw must not take it for its own.
    c.stageSetupDirty = 1;
    c.texturesOnly = 1;
    c.stateChanged = 1;
    const int stages = D3D9BackEnd.textureStageCount < 16 ? D3D9BackEnd.textureStageCount : 16;
    // Stage s reads coordinate set s. The cache is compared first, so only stages that differ are
    // sent.
    for (int s = 0; s < stages; ++s)
        if (c.stages[s].texCoordIndex != s) {
            G_D3D9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXCOORDINDEX,
                                        static_cast<DWORD>(s));
            c.stages[s].texCoordIndex = s;
        }
    // A negative vertex type means that there is no vertex shader: the fixed pipeline handles the
    // vertices, in a 2D or 3D format. The 2D one is the same format as the batch's third 2D kind.
    if (vertexType < 0) {
        G_D3D9_ClearVertexShader(1);
        G_D3D9_ChangeFVF(is2D ? 0x2c4 : 0x2d2);
    } else {
        G_D3D9_ChangeVertexDeclarationObject(G_D3D9_FixedVertexDeclaration(vertexType));
        G_D3D9_ChangeVertexShaderByHandle(GraphicsSystemState.DrawSettings.UserVertexShader);
    }
    // Comes last because the settings pass can clear a pixel shader. The method's result is the
    // result of this call alone.
    return G_D3D9_ChangePixelShaderByHandle(GraphicsSystemState.DrawSettings.UserPixelShader);
}

// ---- Default states of a new device ----

int G_D3D9_SetDefaultStates() {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    DrawSettingsData& d = Draw();
    G_D3D9_InitBatchBuffers();
    for (int s = 0; s < 16; ++s) {
        // Zero means that the front end never chose a mode. Modes it did choose are kept and sent
        // to the new device.
        if (d.TextureAddressU[s] == 0) d.TextureAddressU[s] = D3DTADDRESS_CLAMP;
        if (d.TextureAddressV[s] == 0) d.TextureAddressV[s] = D3DTADDRESS_CLAMP;
        if (d.TextureAddressW[s] == 0) d.TextureAddressW[s] = D3DTADDRESS_CLAMP;
        c.addressU[s] = static_cast<DWORD>(d.TextureAddressU[s]);
        c.addressV[s] = static_cast<DWORD>(d.TextureAddressV[s]);
        c.addressW[s] = static_cast<DWORD>(d.TextureAddressW[s]);
        G_D3D9_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_ADDRESSU, c.addressU[s]);
        G_D3D9_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_ADDRESSV, c.addressV[s]);
        G_D3D9_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_ADDRESSW, c.addressW[s]);
        c.maxAnisotropy[s] = 1;
    }
    G_D3D9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    G_D3D9_SetRenderState(D3DRS_LIGHTING, TRUE);
    G_D3D9_SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    G_D3D9_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    G_D3D9_SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    G_D3D9_SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    // Normals go through the world matrix with the positions: a frame that scales its model
    // would otherwise be lit brighter or darker by the fixed-function lighting.
    G_D3D9_SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    G_D3D9_SetRenderState(D3DRS_FOGENABLE, FALSE);
    G_D3D9_SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    G_D3D9_SetRenderState(D3DRS_FOGCOLOR, 0);
    // Direct3D takes these float states as raw bits in a DWORD, so 1.0 is passed as 0x3F800000 and
    // not as the integer 1.
    const float fogStart = 0.0f, fogEnd = 1.0f;
    DWORD bits = 0;
    std::memcpy(&bits, &fogStart, sizeof bits);
    G_D3D9_SetRenderState(D3DRS_FOGSTART, bits);
    std::memcpy(&bits, &fogEnd, sizeof bits);
    G_D3D9_SetRenderState(D3DRS_FOGEND, bits);
    c.alphaTestEnable = c.alphaRef = c.alphaFunc = c.alphaBlendEnable = c.separateAlpha = 0;
    c.textureFactor = 0;
    c.srcBlend = c.destBlend = c.blendOp = c.srcBlendAlpha = c.destBlendAlpha = c.blendOpAlpha = 0;
    c.stageCount = 0;
    // A stage starts disabled, with texture and diffuse as its arguments.
    for (D3D9StageRecord& stage : c.stages) {
        stage = {};
        stage.alphaArg1 = stage.colorArg1 = D3DTA_TEXTURE;
        stage.alphaArg2 = stage.colorArg2 = D3DTA_DIFFUSE;
        stage.alphaOp = stage.colorOp = D3DTOP_DISABLE;
    }
    c.lighting = 1;
    c.maxAnisotropyAll = 1;
    c.shadeMode = D3DSHADE_FLAT;
    c.zEnable = 1;
    c.zWriteEnable = 0;
    c.zFunc = D3DCMP_LESSEQUAL;
    c.depthBias = 0;
    c.fillMode = D3DFILL_SOLID;
    c.cullMode = 0;
    c.specularEnable = 1;
    c.fogEnable = 0;
    c.fogColor = 0;
    c.fogMode = 0;
    c.fogStart = 0.0f;
    c.fogEnd = 1.0f;
    // The device starts with a fog density of 1.0, which its exponential fog modes use: the cache
    // holds it too, and the model programs' fog terms are written from the cache, so that their
    // fog follows the fog unit's whether or not the range is ever changed.
    c.fogDensity = 1.0f;
    // Must follow the fog fields above, since the constants are made from the cached values.
    G_D3D9_UpdateFogConstants();
    c.viewport = D3DVIEWPORT9{0,
                              0,
                              static_cast<DWORD>(GraphicsSystemState.ScreenModeSettings.Width),
                              static_cast<DWORD>(GraphicsSystemState.ScreenModeSettings.Height),
                              0.0f,
                              1.0f};
    // DrawModeOfFilter gives only 0, 1 or 2, so a cached 3 differs from any filter and makes the
    // settings pass set the draw mode.
    c.drawMode = 3;
    c.renderTargets[0] = D3D9BackEnd.backBuffer;
    c.stateChanged = 1;
    c.diffuseModulation = c.blendActive = 0;
    c.blendMode = 0;
    c.blendGraphBorder = -1;
    // The same -1 marks an unchosen test where the user shader draw reads the front end's mode.
    c.alphaTestFunc = -1;
    c.alphaTestRef = 0;
    c.texAlphaTest = c.texAlphaBlend = 0;
    c.stageSetupDirty = 1;
    c.texturesOnly = 0;
    c.drawTexture = nullptr;
    c.blendTexture = nullptr;
    c.blendGraphKind = 0;
    c.drawColor = 0xFFFFFFFF;
    c.skipDraw = 0;
    // The cache has to be complete before this call. The settings pass then runs with no flags, as
    // for a plain 2D draw, and turns off the lighting and specular that were recorded as on above.
    G_D3D9_ResendAllStates();
    G_D3D9_OpenScene();
    G_D3D9_ApplyDrawSettings(0);
    return 0;
}

}  // namespace ZiDaz
