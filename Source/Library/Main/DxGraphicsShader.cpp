// Shader, constant-buffer, vertex- and index-buffer and shadow-map records; the render-target
// slots; the light-space camera of shadow-map drawing.
#include <algorithm>
#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxSystemWin.h"

namespace ZiDaz {

// Keeps the processor-side records of shaders, constant buffers, vertex and index buffers and
// shadow maps in step with the device objects that the Backend_ calls make and release. Creation
// goes through the handle table, either at once or as a load job, and the release callbacks take a
// dying object out of the drawing state before its memory goes. Render-target slot 0 lives in the
// draw settings and the further slots in ShaderDrawState. Shadow-map drawing borrows the draw
// target and camera: BeginShadowMapDrawing saves them in the map's record, FitShadowMapProjection
// installs the light's camera, and EndDrawingInto puts the saved state back.
ShaderDrawStateData ShaderDrawState;

namespace {

constexpr const char* kSourceFile = "DxGraphics";

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}
DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}
ShaderDrawStateData& S() {
    return ShaderDrawState;
}
bool DeviceInUse() {
    return GraphicsSystemState.DevicePresent != 0;
}

Vector3F Cross(Vector3F a, Vector3F b) {
    return Vector3F{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Puts side, up and the direction into the upper 3x3 of the light rotation and the light view.
void ApplyLightDirection(ShadowMapRecord* r, Vector3F direction) {
    Vector3F d = MakeUnitVector(direction);
    // The side axis is perpendicular to world Y and the light. For a light parallel to Y this
    // product is zero, so X takes Y's place: (0, -1, 0) gives side (0, 0, -1) and up (1, 0, 0).
    Vector3F side = Cross(Vector3F{0.0f, 1.0f, 0.0f}, d);
    if (DotVectors(side, side) <= 1e-7f) side = Cross(Vector3F{1.0f, 0.0f, 0.0f}, d);
    Vector3F up = MakeUnitVector(Cross(d, side));
    side = MakeUnitVector(side);
    // The axes go in as columns because points are multiplied as row vectors: x, y and z of the
    // result are the distances along side, up and the light. The translation row of LightView is
    // not touched; FitShadowMapProjection sets it.
    for (Matrix4F* m : {&r->LightRotation, &r->LightView}) {
        const Vector3F columns[3] = {side, up, d};
        for (int c = 0; c < 3; ++c) {
            m->m[0][c] = columns[c].x;
            m->m[1][c] = columns[c].y;
            m->m[2][c] = columns[c].z;
        }
    }
    r->LightDirection = direction;
}

// Ends the drawing into this shadow map and puts back what it replaced.
int EndDrawingInto(ShadowMapRecord* r) {
    ShaderDrawStateData& s = S();
    GraphicsSystemStateData& g = G();
    // The flags are cleared before anything is bound back, so that code reached from the calls
    // below no longer finds a shadow-map drawing under way.
    r->DrawingActive = 0;
    s.ShadowMapDrawing = 0;
    s.ShadowMapDrawn = 0;
    const ShadowMapSavedState& saved = r->Saved;
    for (int slot = 0; slot < kRenderTargetSlots; ++slot) {
        // Slot 0 is put back even when the target count is 0; the further slots stop at the count,
        // since BindRenderTargetSlot would refuse them.
        if (slot >= g.RenderTargetCount && slot != 0) break;
        BindRenderTargetSlot(slot, saved.Slots[slot].Graph, saved.Slots[slot].Face,
                             saved.Slots[slot].Mip);
    }
    SetMaskLayerActive(saved.MaskUse);
    if (Draw().FogEnable != saved.Fog) {
        // Draws still collected were made under the present fog setting and must go out before it
        // changes.
        FlushPendingDraws();
        Draw().FogEnable = saved.Fog;
        if (DeviceInUse()) Backend_ApplyFogEnable(saved.Fog);
    }
    // The camera comes after the slots because binding slot 0 can reset it through
    // ResetCameraForTarget; in the other order the saved values would be lost.
    CameraSettingsData& c = g.Camera;
    c.Eye = saved.Eye;
    c.Target = saved.Target;
    c.Up = saved.Up;
    c.HorizontalAngle = saved.HorizontalAngle;
    c.VerticalAngle = saved.VerticalAngle;
    c.TwistAngle = saved.TwistAngle;
    c.View = saved.View;
    ApplyViewMatrix(&saved.View);
    SetCameraScreenCenter(saved.ScreenCenterX, saved.ScreenCenterY);
    c.ProjectionKind = saved.ProjectionKind;
    c.Near = saved.Near;
    c.Far = saved.Far;
    c.FieldOfView = saved.FieldOfView;
    c.Projection = saved.Projection;
    // Rebuilt last, once the screen centre, kind, range and matrix are all the saved ones.
    RebuildProjectionMatrix();
    Backend_RefreshShaderSelection();
    // A blur strength above 0 asks for the Gauss filter over the map; without the image filters
    // the map stays as drawn.
    return 0;
}

// Writes the job's parameters and returns the bytes used. RunCreateShaderJob reads them back in
// this same order, so the two must change together. Only the address of the code is stored, so the
// block must stay readable until CreateShaderNow has copied it.
int PackShaderJob(std::uint8_t* block, HandleValue shader, int kind, const void* code, int size,
                  int handOver) {
    int offset = 0;
    PackJobInt(block, &offset, shader);
    PackJobInt(block, &offset, kind);
    PackJobInt64(block, &offset, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(code)));
    PackJobInt(block, &offset, size);
    PackJobInt(block, &offset, handOver);
    return offset;
}

// Keeps the library's copy of the code and makes the device shader; the caller's block is freed
// when it was handed over. 0, or -1 when the device shader could not be made.
int CreateShaderNow(HandleValue shader, int kind, const void* code, int size, int handOver,
                    ASyncLoadJob* job) {
    // The plain lookup is used because, on a load thread, the handle is still marked as loading:
    // this is the load itself.
    auto* r = reinterpret_cast<ShaderRecord*>(LookupHandleRecord(shader));
    int result = -1;
    if (r != nullptr) {
        r->Kind = kind;
        FreeTrackedMemory(r->Code);
        // A size of 0 still takes one byte, so a null Code here means only that the allocation
        // failed.
        r->Code = AllocateTrackedMemory(static_cast<std::size_t>(size > 0 ? size : 1), kSourceFile,
                                        __LINE__);
        if (r->Code != nullptr) {
            if (size > 0) std::memcpy(r->Code, code, static_cast<std::size_t>(size));
            r->CodeSize = size;
            // The device shader is made from the library's copy, not the caller's block, which may
            // be freed just below.
            result = Backend_CreateShaderObject(shader, kind, r->Code, size, 0, job) < 0 ? -1 : 0;
        }
    }
    // Reached on failure as well: once this function is called, a handed-over block is gone
    // whatever the result.
    if (handOver) FreeTrackedMemory(const_cast<void*>(code));
    return result;
}

}  // namespace

int RegisterShaderHandleTypes() {
    RegisterHandleType(DX_HANDLETYPE_SHADER, static_cast<int>(sizeof(ShaderRecord)),
                       kMaxShaderHandles, InitShaderRecord, ReleaseShaderRecord, nullptr,
                       u"Shader");
    RegisterHandleType(DX_HANDLETYPE_SHADER_CONSTANT_BUFFER,
                       static_cast<int>(sizeof(ConstantBufferRecord)),
                       kMaxShaderConstantBufferHandles, InitConstantBufferRecord,
                       ReleaseConstantBufferRecord, nullptr, u"ShaderConstantBuffer");
    // Buffers have no init callback; SetUpBufferMemory points their Backend at the record's own
    // space when the layout is known.
    RegisterHandleType(DX_HANDLETYPE_VERTEX_BUFFER, static_cast<int>(sizeof(BufferRecord)),
                       kMaxVertexBufferHandles, nullptr, ReleaseBufferRecord, nullptr,
                       u"VertexBuffer");
    RegisterHandleType(DX_HANDLETYPE_INDEX_BUFFER, static_cast<int>(sizeof(BufferRecord)),
                       kMaxIndexBufferHandles, nullptr, ReleaseBufferRecord, nullptr,
                       u"IndexBuffer");
    RegisterHandleType(DX_HANDLETYPE_SHADOWMAP, static_cast<int>(sizeof(ShadowMapRecord)),
                       kMaxShadowMapHandles, InitShadowMapRecord, ReleaseShadowMapRecord, nullptr,
                       u"ShadowMap");
    return 0;
}

int ResetShaderDrawState() {
    ShaderDrawStateData& s = S();
    std::memset(&s, 0, sizeof(s));
    // Zero means "none" for the selections, but an empty target slot is marked by -1, so the
    // cleared slots need this second pass.
    for (RenderTargetSlot& slot : s.Slots) slot.Graph = -1;
    return 0;
}

// ---- Shaders ----

HandleValue CreateShaderFromMemory(int kind, const void* code, int size, int handOver, int async,
                                   ASyncLoadJob* job) {
    GraphicsSystemStateData& g = G();
    if (Backend_IsDeviceReady() == 0 || g.ShadersUsable == 0) return -1;
    if (!g.Initialised) return -1;
    if (code == nullptr || size < 0 || kind < DX_SHADER_VERTEX || kind > DX_SHADER_GEOMETRY)
        return -1;
    // Direct3D 9 has no geometry shader stage, so the request is logged and refused before a
    // handle is spent on it.
    if (kind == DX_SHADER_GEOMETRY && GraphicsBackendKind == DX_GRAPHICS_BACKEND_D3D9) {
        WriteLogTextUtf16(u"対応していないタイプのシェーダーを作成しようとしました\n");
        return -1;
    }
    const HandleValue shader = AllocateHandle(DX_HANDLETYPE_SHADER, job != nullptr, -1);
    if (shader < 0) return -1;
    // A call that already comes from a load job falls through to the direct path instead of
    // queueing a second job.
    if (async && job == nullptr) {
        ASyncLoadJob* queued = MakeASyncLoadJob(RunCreateShaderJob, [&](std::uint8_t* block) {
            return PackShaderJob(block, shader, kind, code, size, handOver);
        });
        if (queued == nullptr) {
            DeleteHandle(shader);
            return -1;
        }
        // The handle is marked as loading before the job is queued, because a load thread may run
        // the job to its end at once.
        BeginHandleASyncLoad(shader, -1);
        HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_SHADER];
        // Held from the queueing until the job index is stored, so that code taking the same lock
        // cannot see the one without the other.
        AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
        if (QueueASyncLoadJob(queued) != 0) {
            // Undone in reverse order: the lock, then the loading mark, then the handle.
            ReleaseTracedLock(&type.lock);
            FinishHandleASyncLoad(shader);
            DeleteHandle(shader);
            return -1;
        }
        // The job may be finished by now. Its slot index is kept only while the load is pending,
        // since afterwards it would name a job that is no longer this handle's.
        if (HandleHeader* h = LookupHandleRecord(shader); h != nullptr && h->asyncPending != 0)
            h->jobIndex = queued->slotIndex;
        ReleaseTracedLock(&type.lock);
        return shader;
    }
    if (CreateShaderNow(shader, kind, code, size, handOver, job) != 0) {
        DeleteHandle(shader);
        return -1;
    }
    return shader;
}

HandleValue CreatePixelShaderFromMemory(const void* code, int size) {
    return CreateShaderFromMemory(DX_SHADER_PIXEL, code, size, 0, IsASyncLoadEnabled(), nullptr);
}

// The load-thread half of CreateShaderFromMemory: unpacks what PackShaderJob stored, makes the
// shader and reports through the handle's header, as the caller received the handle long before.
void RunCreateShaderJob(ASyncLoadJob* job) {
    int offset = 0;
    const HandleValue shader = UnpackJobInt(job->parameters, &offset);
    const int kind = UnpackJobInt(job->parameters, &offset);
    const auto code = reinterpret_cast<const void*>(
        static_cast<std::uintptr_t>(UnpackJobInt64(job->parameters, &offset)));
    const int size = UnpackJobInt(job->parameters, &offset);
    const int handOver = UnpackJobInt(job->parameters, &offset);
    const int result = CreateShaderNow(shader, kind, code, size, handOver, job);
    if (HandleHeader* h = LookupHandleRecord(shader)) {
        // The result and the delete request are written before FinishHandleASyncLoad ends the
        // loading state, so whoever waits for that finds them in place. A failed shader is only
        // marked for deletion here, because the program already holds its handle.
        h->asyncResult = result;
        if (result < 0) h->deleteRequested = 1;
    }
    FinishHandleASyncLoad(shader);
}

// The cast holds because HandleHeader is the first member of ShaderRecord, as it is of the other
// records in the handle table; it must stay first.
ShaderRecord* LookUpShaderRecord(HandleValue shader, int noWait) {
    return reinterpret_cast<ShaderRecord*>(
        LookUpLoadedHandle(shader, DX_HANDLETYPE_SHADER, noWait));
}

// Backend points into the record itself, so a record copied bytewise to another place would still
// refer to the old one's space.
void InitShaderRecord(HandleHeader* header) {
    auto* r = reinterpret_cast<ShaderRecord*>(header);
    r->Backend = r->BackendSpace;
}

int ReleaseShaderRecord(HandleHeader* header) {
    auto* r = reinterpret_cast<ShaderRecord*>(header);
    DrawSettingsData& d = Draw();
    // A selection still naming this handle is cleared first, so that later draws do not look for a
    // shader that is gone.
    for (HandleValue* selected : {&d.UserVertexShader, &d.UserPixelShader, &S().UserGeometryShader})
        if (*selected == header->handle) *selected = 0;
    FreeTrackedMemory(r->Code);
    r->Code = nullptr;
    r->CodeSize = 0;
    Backend_ReleaseShaderObject(r);
    return 0;
}

void InitConstantBufferRecord(HandleHeader* header) {
    auto* r = reinterpret_cast<ConstantBufferRecord*>(header);
    r->Backend = r->BackendSpace;
}

int ReleaseConstantBufferRecord(HandleHeader* header) {
    Backend_ReleaseConstantBuffer(reinterpret_cast<ConstantBufferRecord*>(header));
    return 0;
}

int ReleaseBufferRecord(HandleHeader* header) {
    auto* r = reinterpret_cast<BufferRecord*>(header);
    Backend_ReleaseBufferData(r);
    FreeTrackedMemory(r->Memory);
    r->Memory = nullptr;
    return 0;
}

// ---- Buffers ----

int SetUpBufferMemory(HandleValue buffer, int elementType, int elementSize, int elementCount) {
    // The handle carries its own type in its bits, which lets one function serve both kinds of
    // buffer. Negative handles are refused, as their type bits mean nothing.
    const int type = (buffer & kHandleTypeMask) >> kHandleTypeShift;
    if (buffer < 0 || (type != DX_HANDLETYPE_VERTEX_BUFFER && type != DX_HANDLETYPE_INDEX_BUFFER))
        return -1;
    auto* r = reinterpret_cast<BufferRecord*>(LookUpLoadedHandle(buffer, type, 0));
    if (r == nullptr || elementSize <= 0 || elementCount < 0) return -1;
    // Multiplied in 64 bits: 64-byte elements times 100,000,000 make 6,400,000,000 bytes, which
    // would wrap in 32 bits and slip past the limit.
    const std::int64_t bytes = std::int64_t{elementSize} * elementCount;
    if (bytes > kMaxBaseImageBytes) return -1;
    // An empty buffer still gets one byte, because CheckBufferWrite takes a null Memory to mean
    // that the buffer was never set up.
    auto* memory = static_cast<std::uint8_t*>(AllocateTrackedMemoryZeroed(
        static_cast<std::size_t>(bytes > 0 ? bytes : 1), kSourceFile, __LINE__));
    if (memory == nullptr) return -1;
    // The old memory is freed only once the new block exists, so a failed call leaves the record
    // as it was.
    FreeTrackedMemory(r->Memory);
    r->Memory = memory;
    r->ElementType = elementType;
    r->ElementSize = elementSize;
    r->ElementCount = elementCount;
    r->Backend = r->BackendSpace;
    return 0;
}

namespace {

// The shared gate of both write functions: returns the record, or null when the handle, the range
// or the data does not fit, before anything is changed.
BufferRecord* CheckBufferWrite(int type, HandleValue buffer, int first, const void* data,
                               int count) {
    auto* r = reinterpret_cast<BufferRecord*>(LookUpLoadedHandle(buffer, type, 0));
    if (r == nullptr || r->Memory == nullptr) return nullptr;
    // Added in 64 bits, since first and count may each be near the int limit. With 10 elements,
    // first 8 and count 2 pass, while count 3 is refused.
    if (first < 0 || count < 0 || std::int64_t{first} + count > r->ElementCount) return nullptr;
    // The back end copies count elements from data into the device buffer.
    if (count > 0 && data == nullptr) return nullptr;
    return r;
}

void CopyIntoMemory(BufferRecord* r, int first, const void* data, int count) {
    // With a count of 0 the data may be null, which memcpy must not be given. Positions are in
    // elements: first 8 with 16-byte elements starts at byte 128.
    if (count > 0)
        std::memcpy(r->Memory + static_cast<std::size_t>(first) * r->ElementSize, data,
                    static_cast<std::size_t>(count) * r->ElementSize);
}

}  // namespace

// The memory copy is written before the device buffer, so it already holds the new elements when
// the back end's failure comes back as -1.
int WriteVertexBufferData(int first, const void* data, int count, HandleValue buffer) {
    BufferRecord* r = CheckBufferWrite(DX_HANDLETYPE_VERTEX_BUFFER, buffer, first, data, count);
    if (r == nullptr) return -1;
    CopyIntoMemory(r, first, data, count);
    return Backend_WriteVertexBufferData(r, first, data, count) < 0 ? -1 : 0;
}

// As WriteVertexBufferData, but only an index buffer handle passes the check.
int WriteIndexBufferData(int first, const void* data, int count, HandleValue buffer) {
    BufferRecord* r = CheckBufferWrite(DX_HANDLETYPE_INDEX_BUFFER, buffer, first, data, count);
    if (r == nullptr) return -1;
    CopyIntoMemory(r, first, data, count);
    return Backend_WriteIndexBufferData(r, first, data, count) < 0 ? -1 : 0;
}

// ---- Render targets ----

int BindRenderTargetSlot(int slot, HandleValue graph, int face, int mip) {
    GraphicsSystemStateData& g = G();
    DrawSettingsData& d = Draw();
    ShaderDrawStateData& s = S();
    if (slot < 0 || slot >= g.RenderTargetCount || slot >= kRenderTargetSlots) {
        // Without a device no count is known, yet slot 0 is always the draw target.
        if (!(slot == 0 && !DeviceInUse())) return -1;
    }
    // A plain target without cube face or mip level takes the ordinary path. What follows handles
    // the other cases of slot 0 and the further slots, and needs a device.
    if (slot == 0 && face == 0 && mip == 0) return SetDrawTarget(graph);
    if (!DeviceInUse()) return -1;
    // What the slot held, put back when the device refuses the graph: the program is told the
    // bind failed, so its draws must keep going where they went.
    const RenderTargetSlot keptTarget{d.DrawTarget, d.TargetCubeFace, d.TargetMipLevel};
    const int keptWidth = d.DrawTargetWidth, keptHeight = d.DrawTargetHeight;
    const RenderTargetSlot keptSlot = s.Slots[slot];
    HandleValue previous;
    if (slot == 0) {
        previous = d.DrawTarget;
        d.DrawTarget = graph;
        d.TargetCubeFace = face;
        d.TargetMipLevel = mip;
        int w = 0, h = 0;
        // The target's size is that of the chosen mip level, a negative level counting as 0. A
        // handle without a graph record takes the screen's size.
        if (GraphHandleRecord* r = LookUpGraphRecord(graph, 0)) {
            ComputeMipLevelSize(r->Width, r->Height, mip > 0 ? mip : 0, &w, &h);
        } else {
            GetScreenSize(&w, &h);
        }
        d.DrawTargetWidth = w;
        d.DrawTargetHeight = h;
    } else {
        previous = s.Slots[slot].Graph;
        s.Slots[slot] = RenderTargetSlot{graph, face, mip};
    }
    // Called after every change of the kept state, here and again after the rollback, so that the
    // flag does not describe a target that was refused.
    Backend_UpdateAlphaTargetFlag();
    if (Backend_BindRenderTargetSlot(slot, graph, face, mip) < 0) {
        if (slot == 0) {
            d.DrawTarget = keptTarget.Graph;
            d.TargetCubeFace = keptTarget.Face;
            d.TargetMipLevel = keptTarget.Mip;
            d.DrawTargetWidth = keptWidth;
            d.DrawTargetHeight = keptHeight;
        } else {
            s.Slots[slot] = keptSlot;
        }
        Backend_UpdateAlphaTargetFlag();
        return -1;
    }
    // The camera is reset only after the device has accepted the target; a refused bind leaves it
    // alone.
    if (slot == 0) ResetCameraForTarget(previous);
    return 0;
}

int ApplyDrawTargetDepthBuffer() {
    return Backend_ApplyDrawTargetDepthBuffer();
}

int ReleaseRenderTargetSlotsOf(HandleValue graph) {
    GraphicsSystemStateData& g = G();
    ShaderDrawStateData& s = S();
    const int count = std::min<int>(g.RenderTargetCount, kRenderTargetSlots);
    // Starts at 1 because slot 0 is the draw target, kept elsewhere. The loop goes on after a
    // match, as one graph may sit in several slots.
    for (int slot = 1; slot < count; ++slot) {
        if (s.Slots[slot].Graph != graph) continue;
        if (!DeviceInUse()) continue;
        // Cleared directly and not through BindRenderTargetSlot, whose rollback would put the
        // dying graph back if the device refused.
        s.Slots[slot] = RenderTargetSlot{-1, 0, 0};
        Backend_UpdateAlphaTargetFlag();
        Backend_BindRenderTargetSlot(slot, -1, 0, 0);
    }
    return 0;
}

int RebindFurtherRenderTargetSlots() {
    if (!DeviceInUse()) return 0;
    const int count = std::min<int>(G().RenderTargetCount, kRenderTargetSlots);
    for (int slot = 1; slot < count; ++slot) {
        const RenderTargetSlot kept = S().Slots[slot];
        // Empty slots hold -1 and are passed over. A bind that fails leaves the slot's kept graph
        // as it was, and the remaining slots are still tried.
        if (kept.Graph > 0) BindRenderTargetSlot(slot, kept.Graph, kept.Face, kept.Mip);
    }
    return 0;
}

// ---- Shadow maps ----

ShadowMapRecord* LookUpShadowMapRecord(HandleValue map, int noWait) {
    return reinterpret_cast<ShadowMapRecord*>(
        LookUpLoadedHandle(map, DX_HANDLETYPE_SHADOWMAP, noWait));
}

void InitShadowMapRecord(HandleHeader* header) {
    auto* r = reinterpret_cast<ShadowMapRecord*>(header);
    r->Reserved[0] = r->Reserved[1] = -1;
    r->Backend = r->BackendSpace;
    r->Bias = 0.002f;
    r->BlurStrength = 0.0f;
    r->SecondBias = 0.0007f;
    // The corner element must be 1 for the translation row to take effect on points; the fit fills
    // in translations and scales later.
    r->LightView.m[3][3] = 1.0f;
    r->LightProjection.m[3][3] = 1.0f;
    r->LightRotation.m[3][3] = 1.0f;
    MultiplyMatrices(&r->LightViewProjection, &r->LightView, &r->LightProjection);
    // The first light shines straight down, parallel to world Y, and so takes the fallback axis in
    // ApplyLightDirection.
    ApplyLightDirection(r, Vector3F{0.0f, -1.0f, 0.0f});
}

int ReleaseShadowMapRecord(HandleHeader* header) {
    auto* r = reinterpret_cast<ShadowMapRecord*>(header);
    ShaderDrawStateData& s = S();
    for (int slot = 0; slot < kShadowMapUseSlots; ++slot) {
        // The map may be selected in more than one slot, so every slot is checked and the count
        // goes down once for each match.
        if (s.ShadowMapUse[slot] != header->handle) continue;
        if (s.ShadowMapUseCount > 0) --s.ShadowMapUseCount;
        s.ShadowMapUse[slot] = 0;
        Backend_SetShadowMapSlot(slot, nullptr);
        Backend_UpdateShadowMapConstants();
        ApplyLightsToDevice();
        Backend_UpdateLightConstants();
    }
    // The record is on its way out and can no longer be looked up by its handle.
    if (r->DrawingActive) EndDrawingInto(r);
    // Released only after the drawing has ended and the previous target is bound again, so the
    // device is not left drawing into it.
    Backend_ReleaseShadowMapData(r);
    // The flag is the program's own int, written through the pointer; it has to live at least as
    // long as the map.
    if (r->DeleteFlag) *r->DeleteFlag = 1;
    return 0;
}

int SetShadowMapLightDirection(HandleValue map, Vector3F direction) {
    ShadowMapRecord* r = LookUpShadowMapRecord(map, 0);
    if (r == nullptr) return -1;
    ApplyLightDirection(r, direction);
    // While the map is not being drawn, storing the direction is enough: BeginShadowMapDrawing
    // fits the projection itself.
    if (r->DrawingActive) FitShadowMapProjection(r);
    return 0;
}

// Turns the eight corners of the selected region into light space, takes their bounding box and
// builds a parallel projection that just holds it. It also replaces the current view and
// projection, so SetShadowMapLightDirection calls it only during drawing.
int FitShadowMapProjection(ShadowMapRecord* r) {
    // The starting bounds lie outside the expected corners, whose light-space coordinates must
    // stay within 1e8 either way.
    float low[3] = {1e8f, 1e8f, 1e8f}, high[3] = {-1e8f, -1e8f, -1e8f};
    for (const Vector3F& point : r->Region[r->UseSecondRegion ? 1 : 0]) {
        Vector3F p;
        ApplyMatrixToDirection(&p, &point, &r->LightRotation);
        const float v[3] = {p.x, p.y, p.z};
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], v[i]);
            high[i] = std::max(high[i], v[i]);
        }
    }
    // A region flat along an axis would divide by zero: that axis keeps a unit scale.
    auto span = [](float a, float b) { return b - a > 1e-6f ? b - a : 1.0f; };
    // Centres x and y on 0 and starts depth at 0; the scales below then map x and y to -1..1 and
    // depth to 0..1. For x from -20 to 60 the shift is -20 and the scale 2 / 80, so 60 becomes 1;
    // depth 5 to 105 is shifted by -5 and scaled by 1 / 100.
    r->LightView.m[3][0] = -(high[0] + low[0]) * 0.5f;
    r->LightView.m[3][1] = -(high[1] + low[1]) * 0.5f;
    r->LightView.m[3][2] = -low[2];
    r->LightProjection.m[0][0] = 2.0f / span(low[0], high[0]);
    r->LightProjection.m[1][1] = 2.0f / span(low[1], high[1]);
    r->LightProjection.m[2][2] = 1.0f / span(low[2], high[2]);
    MultiplyMatrices(&r->LightViewProjection, &r->LightView, &r->LightProjection);
    ApplyViewMatrixFloat(&r->LightView);
    CameraSettingsData& c = G().Camera;
    c.ProjectionKind = 2;
    WidenMatrixToDouble(&c.Projection, &r->LightProjection);
    RebuildProjectionMatrix();
    return 0;
}

int BeginShadowMapDrawing(HandleValue map) {
    GraphicsSystemStateData& g = G();
    DrawSettingsData& d = Draw();
    ShaderDrawStateData& s = S();
    if (!g.Initialised || !DeviceInUse()) return -1;
    ShadowMapRecord* r = LookUpShadowMapRecord(map, 0);
    if (r == nullptr) return -1;
    // One map is drawn at a time. Ending the earlier drawing first makes the state saved below the
    // program's own, not the other map's target and light camera.
    if (s.ShadowMapDrawing) EndShadowMapDrawing();
    ShadowMapSavedState& saved = r->Saved;
    // Slot 0 is read from the draw settings, where its real state is kept; ShaderDrawState holds
    // only the further slots.
    saved.Slots[0] = RenderTargetSlot{d.DrawTarget, d.TargetCubeFace, d.TargetMipLevel};
    for (int slot = 1; slot < kRenderTargetSlots; ++slot) saved.Slots[slot] = s.Slots[slot];
    saved.MaskUse = d.MaskLayerRequested;
    // Fog is not changed here, but a change made while the map is drawn is undone at the end.
    saved.Fog = d.FogEnable;
    const CameraSettingsData& c = g.Camera;
    saved.Eye = c.Eye;
    saved.Target = c.Target;
    saved.Up = c.Up;
    saved.HorizontalAngle = c.HorizontalAngle;
    saved.VerticalAngle = c.VerticalAngle;
    saved.TwistAngle = c.TwistAngle;
    // The view is taken from the matrices in force, not from the camera's own copy.
    saved.View = g.Matrices.View;
    saved.ScreenCenterX = c.ScreenCenterX;
    saved.ScreenCenterY = c.ScreenCenterY;
    saved.ProjectionKind = c.ProjectionKind;
    saved.Near = c.Near;
    saved.Far = c.Far;
    saved.FieldOfView = c.FieldOfView;
    saved.Projection = c.Projection;
    SetMaskLayerActive(0);
    // The old target is noted before the settings are overwritten, because the back end is told
    // what it is leaving.
    const HandleValue oldTarget = d.DrawTarget;
    GraphHandleRecord* oldGraph = LookUpGraphRecord(oldTarget, 1);
    const int oldFace = d.TargetCubeFace, oldMip = d.TargetMipLevel;
    d.DrawTarget = map;
    d.TargetCubeFace = 0;
    d.TargetMipLevel = 0;
    d.DrawTargetWidth = r->Width;
    d.DrawTargetHeight = r->Height;
    Backend_UpdateAlphaTargetFlag();
    Backend_ApplyDrawTarget(map, oldFace, oldMip, nullptr, oldGraph, r, nullptr);
    SetDrawClipRect(RECT{0, 0, r->Width, r->Height});
    // The light's projection fills the whole map: the 3D viewport is the map's, not the previous
    // target's (the saved centre comes back when the drawing ends).
    SetCameraScreenCenter(r->Width * 0.5, r->Height * 0.5);
    r->DrawingActive = 1;
    s.ShadowMapDrawing = 1;
    s.ShadowMapDrawn = map;
    // Last, when the map is the target and the screen centre is set: the fit rebuilds the
    // projection on top of them.
    FitShadowMapProjection(r);
    return 0;
}

int EndShadowMapDrawing() {
    ShaderDrawStateData& s = S();
    if (!s.ShadowMapDrawing) return -1;
    ShadowMapRecord* r = LookUpShadowMapRecord(s.ShadowMapDrawn, 1);
    // The saved state lives in the map's record, so without the record there is nothing to put
    // back and only the flag is cleared.
    if (r == nullptr) {
        s.ShadowMapDrawing = 0;
        return -1;
    }
    if (!r->DrawingActive) return -1;
    return EndDrawingInto(r);
}

int ShadowMapDrawingActive() {
    return S().ShadowMapDrawing;
}

}  // namespace ZiDaz
