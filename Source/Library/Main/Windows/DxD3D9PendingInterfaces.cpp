// Stand-ins for the batch and built-in shader interfaces (see DxD3D9PendingInterfaces.h): a 2D
// batch that draws with DrawPrimitiveUP when the primitive type changes, when it is full and when
// it is flushed; a draw-texture setter; no built-in shaders, so that the fixed-function path runs.
#include "Main/Windows/DxD3D9PendingInterfaces.h"

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9StageBlend.h"
#include "Main/Windows/DxD3D9StateCache.h"

namespace ZiDaz {

namespace {

struct KindLayout {
    int stride, capacity, fvf;
};
constexpr KindLayout kKinds[3] = {{20, 3225, 0x44}, {28, 2340, 0x144}, {40, 1638, 0x2c4}};
alignas(16) unsigned char gBuffers[3][65536];
int gDrawCalls = 0;

int Kind() {
    const int k = D3D9StateCache.batchKind;
    return k >= 0 && k < 3 ? k : 0;
}

unsigned char* Start() {
    return gBuffers[Kind()];
}

int PrimitiveCount(int type, int count) {
    switch (type) {
        case 1:
            return count;
        case 2:
            return count / 2;
        case 3:
            return count - 1;
        case 4:
            return count / 3;
        case 5:
        case 6:
            return count - 2;
        default:
            return 0;
    }
}

void DrawQueued() {
    D3D9StateCacheData& c = D3D9StateCache;
    if (c.batchCount > 0 && c.batchPrimitive > 0) {
        G_D3D9_SelectBatchVertexFormat(Kind() + 1);
        G_D3D9_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(c.batchPrimitive),
                               static_cast<UINT>(PrimitiveCount(c.batchPrimitive, c.batchCount)),
                               Start(), static_cast<UINT>(kKinds[Kind()].stride));
        G_D3D9_CountDrawCall();
    }
    c.batchCount = 0;
    c.batchWrite = Start();
}

}  // namespace

int G_D3D9_FlushVertexBatch(int) {
    if (!G_D3D9_DeviceExists()) return -1;
    D3D9StateCacheData& c = D3D9StateCache;
    if (c.skipDraw) c.batchCount = 0;
    DrawQueued();
    return 0;
}

void G_D3D9_ApplyDrawSettings(int flags) {
    D3D9StateCacheData& c = D3D9StateCache;
    c.stateChanged = 0;
    GraphicsSystemState.DrawSettings.DrawSettingsChanged = 0;
    if (c.stageSetupDirty || c.texturesOnly) G_D3D9_ApplyStageBlend(nullptr, 0, 0, 1);
    c.lastDrawFlags = flags;
}

void G_D3D9_SetBatchKind(int kind) {
    D3D9StateCache.batchKind = kind;
    D3D9StateCache.batchWrite = Start();
}

void* G_D3D9_BeginBatchAppend(int vertices, int primitiveType) {
    D3D9StateCacheData& c = D3D9StateCache;
    if (c.batchWrite == nullptr) c.batchWrite = Start();
    if (c.batchSet != 0 || c.batchPrimitive != primitiveType ||
        c.batchCount + vertices >= kKinds[Kind()].capacity) {
        DrawQueued();
        c.batchSet = 0;
        c.batchPrimitive = primitiveType;
    }
    return c.batchWrite;
}

void G_D3D9_EndBatchAppend(int vertices) {
    D3D9StateCacheData& c = D3D9StateCache;
    c.batchWrite += vertices * kKinds[Kind()].stride;
    c.batchCount += vertices;
}

int G_D3D9_ChangeDrawTexture(IDirect3DBaseTexture9* texture) {
    if (!G_D3D9_DeviceExists()) return -1;
    D3D9StateCacheData& c = D3D9StateCache;
    if (!c.refreshAll && c.drawTexture == texture) return 0;
    if (!c.refreshAll) G_D3D9_FlushVertexBatch(0);
    if ((c.drawTexture == nullptr) != (texture == nullptr)) c.stageSetupDirty = 1;
    c.drawTexture = texture;
    c.texturesOnly = 1;
    c.stateChanged = 1;
    return 0;
}

void G_D3D9_CountDrawCall() {
    ++gDrawCalls;
}

IDirect3DPixelShader9* G_D3D9_UntexturedPixelShader(int, int) {
    return nullptr;
}

IDirect3DPixelShader9* G_D3D9_BlendPixelShader(int, int, int, int, int) {
    return nullptr;
}

int G_D3D9_SelectBatchVertexFormat(int type) {
    static const DWORD kFvf[7] = {0, 0x44, 0x144, 0x2c4, 0, 0x42, 0x142};
    return G_D3D9_ChangeFVF(type >= 0 && type < 7 ? kFvf[type] : 0);
}

}  // namespace ZiDaz
