// The model module's life: start and end, the record callbacks, the deferred draw and the walks
// around a device loss and restore; and the dispatch of its device work.
#include "Main/DxModel.h"

#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"
#include "Main/DxMovie.h"

namespace ZiDaz {

// Runs 3D models from handle registration to teardown and sends their device steps to the table of
// the back end in use. A deferred draw waits in PendingModel until a flush passes it to
// DrawModelNow, which gathers the visible meshes into work lists and draws them between
// BeginModelDraw and EndModelDraw. A Model holds one use of its shared base through the base's
// handle, so Models are torn down first and the base's data goes with the last use. Device buffers
// are released by the current GraphicsBackendKind, so that has to happen while the kind that made
// them is still active.
ModelSystemStateData ModelSystemState;

namespace {

ModelSystemStateData& S() {
    return ModelSystemState;
}

// Indexed directly by device kind, so entry 0 stays unused. A null entry means that no table is
// installed for that kind.
const ModelDeviceTable* DeviceTables[3];

// Checks the kind before indexing, so callers get null both without a device back end and when the
// back end has installed no table; they treat the two alike.
const ModelDeviceTable* ActiveTable() {
    if (GraphicsBackendKind != 1 && GraphicsBackendKind != 2) return nullptr;
    return DeviceTables[GraphicsBackendKind];
}

// FreeTrackedMemory ignores null, so this may run on a field that was never filled, and clearing
// the field makes a second call harmless. This overload serves fields declared as void*.
void FreeAndClear(void*& block) {
    FreeTrackedMemory(block);
    block = nullptr;
}

// The same for typed pointers: a reference to a T* does not bind to a reference to a void*, so the
// pointer type has to be deduced for the caller's own field to be cleared.
template <typename T>
void FreeAndClear(T*& block) {
    FreeTrackedMemory(block);
    block = nullptr;
}

// Records start zero-filled; nothing more to do when a handle is made.
void InitModelRecordCallback(HandleHeader*) {}

// Decides whether InitModelModule registers the handle types. When this is true they stay
// unregistered, and drawing and buffer recreation answer -1.
bool SoftwareMode() {
    return GraphicsSystemState.DevicePresent == 0 || IsHardwareDrawing() == 0;
}

// Walks the used slots of a handle type from its lowest to its highest index, reading the highest
// again after each call, since a call may delete or add handles.
template <typename F>
void WalkHandles(int type, F&& visit) {
    HandleTypeRecord& t = HandleTypeTable[type];
    if (!t.registered) return;
    // The record is held by reference, so the bounds and the registered flag are read live. If a
    // visit unregisters the type, the walk stops; a handle added below the current index is not
    // visited.
    for (int i = t.lowestUsed; t.registered && i <= t.highestUsed; ++i) {
        if (i < 0 || i >= t.max) continue;
        HandleHeader* record = t.slots[i];
        if (record != nullptr) visit(record);
    }
}

void DrawWorkList(ModelMesh** list, int count) {
    for (int i = 0; i < count; ++i) DrawModelMesh(list[i], -1);
}

// The sort key of a mesh: the distance of its base material from the start of the base's array, so
// a mesh using &Materials[3] gives 3. A mesh without a material gives 0 and sorts along with the
// first one.
int MaterialIndex(const ModelBaseHandleData* base, const ModelMesh* mesh) {
    if (mesh->Material == nullptr || mesh->Material->BaseMaterial == nullptr ||
        base->Materials == nullptr) {
        return 0;
    }
    return static_cast<int>(mesh->Material->BaseMaterial - base->Materials);
}

// True when every corner of the frame's bounding box lies outside one side of the view.
bool FrameOutsideView(const ModelFrame& frame) {
    const ModelBaseFrame& b = *frame.BaseFrame;
    Vector3F corners[8];
    const Matrix4x3F& m = frame.LocalWorldMatrix;
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i choose minimum or maximum for x, y and z. For i = 5 (binary 101)
        // the corner is maximum x, minimum y, maximum z.
        float p[3] = {(i & 1) ? b.BoundsMax[0] : b.BoundsMin[0],
                      (i & 2) ? b.BoundsMax[1] : b.BoundsMin[1],
                      (i & 4) ? b.BoundsMax[2] : b.BoundsMin[2]};
        float out[3];
        for (int r = 0; r < 3; ++r) {
            // The fourth value of a row is the translation, added unscaled because p is a point.
            out[r] = m.m[r][0] * p[0] + m.m[r][1] * p[1] + m.m[r][2] * p[2] + m.m[r][3];
        }
        corners[i] = {out[0], out[1], out[2]};
    }
    return IsBoxOutsideView(corners) == 1;
}

}  // namespace

// Stores the pointer without copying the table, so the table must outlive its installation. Kinds
// other than 1 and 2 are refused with -1.
int SetModelDeviceTable(int kind, const ModelDeviceTable* table) {
    if (kind != 1 && kind != 2) return -1;
    DeviceTables[kind] = table;
    return 0;
}

const ModelDeviceTable* GetModelDeviceTable(int kind) {
    return kind == 1 || kind == 2 ? DeviceTables[kind] : nullptr;
}

HandleHeader* LookUpModelRecord(HandleValue handle, int type, int finishLoad) {
    // The type bits are compared before the lookup, so a live handle of another type gives null
    // and its record is never cast to a model structure.
    if (handle < 0 || ((handle & kHandleTypeMask) >> kHandleTypeShift) != type) return nullptr;
    HandleHeader* record = LookupHandleRecord(handle);
    if (record == nullptr) return nullptr;
    if (finishLoad && record->asyncPending != 0) {
        if (FinishASyncLoadJobNow(record->jobIndex) < 0) return nullptr;
        // Finishing the load can change what the handle refers to, so the record is looked up
        // afresh and the earlier pointer is dropped.
        record = LookupHandleRecord(handle);
    }
    return record;
}

// ---- Start and end ----

int InitModelModule() {
    ModelSystemStateData& s = S();
    if (s.Initialised) return 0;
    // Returns 0 as for success, but leaves Initialised at 0; that flag is what tells the rest of
    // the module that nothing was registered.
    if (SoftwareMode()) return 0;
    RegisterHandleType(DX_HANDLETYPE_MODEL_BASE, static_cast<int>(sizeof(ModelBaseHandleData)),
                       kMaxModelBaseHandles, InitModelRecordCallback, TerminateModelBaseHandle,
                       nullptr, u"ModelBase");
    RegisterHandleType(DX_HANDLETYPE_MODEL, static_cast<int>(sizeof(ModelHandleData)),
                       kMaxModelHandles, InitModelRecordCallback, TerminateModelHandle, nullptr,
                       u"Model");
    // The shared graphs are not made here; -1 marks them as absent.
    s.NoTextureWhiteGraph = -1;
    s.NoTextureBlackGraph = -1;
    s.ToonRampGraph = -1;
    s.ToonGradationGraph = -1;
    s.SpecialTypesReported = 0;
    s.Initialised = 1;
    return 0;
}

int EndModelModule() {
    ModelSystemStateData& s = S();
    if (!s.Initialised) return 0;
    // A draw still deferred would run on records about to go.
    s.PendingModel = nullptr;
    // Ending a Model gives back its use of the base through the base's handle, so the bases have
    // to be alive while the Models go.
    DeleteAllHandlesOfType(DX_HANDLETYPE_MODEL, nullptr);
    DeleteAllHandlesOfType(DX_HANDLETYPE_MODEL_BASE, nullptr);
    FreeAndClear(s.MeshWorkList);
    // DrawModelNow trusts the capacity when it decides whether to allocate, so it must drop to 0
    // together with the list.
    s.MeshWorkCapacity = 0;
    EndModelPlatform();
    // The types are unregistered after the deletions, which need them to find the records and run
    // their callbacks.
    UnregisterHandleType(DX_HANDLETYPE_MODEL);
    UnregisterHandleType(DX_HANDLETYPE_MODEL_BASE);
    s.Initialised = 0;
    return 0;
}

int DeleteAllModelHandles() {
    return DeleteAllHandlesOfType(DX_HANDLETYPE_MODEL, nullptr);
}

int DeleteAllModelBaseHandles() {
    // The handle manager offers a record its callback kept again and again, and each offer counts
    // one use down: a base that Models still use would go under them. Such a base is left to its
    // Models, which let it go with the last of them (the module's end deletes the Models first).
    return DeleteAllHandlesOfType(DX_HANDLETYPE_MODEL_BASE, [](HandleHeader* record) {
        // A nonzero answer leaves the record out of the deletion; 0 lets TerminateModelBaseHandle
        // run on it.
        return reinterpret_cast<ModelBaseHandleData*>(record)->ModelCount > 0 ? 1 : 0;
    });
}

// ---- The deferred draw ----

int FlushPendingModelDraw() {
    ModelSystemStateData& s = S();
    if (s.PendingModel == nullptr) return 0;
    ModelHandleData* model = s.PendingModel;
    // Cleared first: the flushes the drawing itself makes find the slot empty.
    s.PendingModel = nullptr;
    return DrawModelNow(model);
}

int DrawModelNow(ModelHandleData* model) {
    ModelSystemStateData& s = S();
    // Both a module that never started and a Model without a base end here, before any shared
    // state is touched.
    if (!s.Initialised || model == nullptr || model->Base == nullptr) return -1;
    ModelBaseHandleData* base = model->Base;

    // Movie textures advance to the frame due now.
    for (int i = 0; i < base->TextureCount && model->Textures != nullptr; ++i) {
        const ModelTexture& t = model->Textures[i];
        // Textures without a graph set by the user are passed over, so a movie advances here only
        // when it was put on the Model that way.
        if (!t.UserGraphSet) continue;
        GraphHandleRecord* graph = LookUpGraphRecord(t.UserGraph, 0);
        if (graph != nullptr && graph->Image != nullptr && graph->Image->Movie > 0) {
            AdvanceMovieFrame(graph->Image->Movie);
        }
    }

    // The list grows but does not shrink. With a capacity of 40, a base of 25 meshes reuses it,
    // while one of 60 frees it and allocates 180 pointers, 60 for each of the three lists.
    if (s.MeshWorkCapacity < base->MeshCount) {
        FreeAndClear(s.MeshWorkList);
        // The capacity follows the list, so a failed growth leaves no stale room behind.
        s.MeshWorkCapacity = 0;
        s.MeshWorkList = static_cast<ModelMesh**>(
            DX_ALLOC(sizeof(ModelMesh*) * 3 * static_cast<std::size_t>(base->MeshCount)));
        if (s.MeshWorkList == nullptr) return -1;
        s.MeshWorkCapacity = base->MeshCount;
    }
    // A base without meshes may arrive with no list at all; the three pointers then stay null and
    // nothing is written through them.
    if (s.MeshWorkList == nullptr && base->MeshCount > 0) return -1;
    ModelMesh** listA = s.MeshWorkList;
    // The lists are spaced by the capacity, not by this base's mesh count: with a capacity of 60
    // they start at 0, 60 and 120. Any one of them can take the whole model, so the sorting below
    // needs no bounds check as long as the frames hold no more than MeshCount meshes together.
    ModelMesh** listB = listA != nullptr ? listA + s.MeshWorkCapacity : nullptr;
    ModelMesh** listC = listA != nullptr ? listA + 2 * s.MeshWorkCapacity : nullptr;
    int countA = 0, countB = 0, countC = 0;

    // Shape deformation runs before the first mesh is drawn, so that the draw uses the vertices of
    // the current rates.
    if (base->ShapeTargetCount != 0) UpdateModelShapeVertices(model->Header.handle);

    // Saved in the module state and put back after EndModelDraw, so a colour offset changed while
    // the meshes are drawn does not leak into later drawing.
    GetDrawColorOffset(&s.SavedColorOffset[0], &s.SavedColorOffset[1], &s.SavedColorOffset[2]);
    BeginModelDraw(model);

    for (int f = 0; f < base->FrameCount && model->Frames != nullptr; ++f) {
        ModelFrame& frame = model->Frames[f];
        const ModelBaseFrame* baseFrame = frame.BaseFrame;
        if (baseFrame == nullptr || baseFrame->MeshCount == 0) continue;
        // The refresh comes before the visibility test and the culling, which read the state
        // derived from it.
        if (ModelChangeBitsRaised(frame.ChangeCheck, frame.ChangeWord)) {
            RefreshModelFrameState(&frame, nullptr);
        }
        if (!frame.State.DerivedVisible) continue;
        // The box test places the frame with its single LocalWorldMatrix. It is left out for pack
        // draws, during shadow map drawing and for frames that switch culling off, so those frames
        // go on to the mesh loop even when the box is out of view.
        if (base->PackDrawEnabled == 0 && !ShadowMapDrawingActive() && baseFrame->CullingOff == 0 &&
            FrameOutsideView(frame)) {
            continue;
        }
        for (int m = 0; m < baseFrame->MeshCount && frame.Meshes != nullptr; ++m) {
            ModelMesh* mesh = &frame.Meshes[m];
            if (ModelChangeBitsRaised(mesh->ChangeCheck, mesh->ChangeWord)) {
                RefreshModelFrameState(nullptr, mesh);
            }
            if (!mesh->State.DerivedVisible) continue;
            if (base->SortByMaterial == 0) {
                int semi = mesh->SemiTransparent;
                if (!mesh->SemiTransparencyDecided) {
                    // The subtraction gives an index only because frame.Meshes points into the
                    // Model's one Meshes array; separately allocated frame meshes would break it.
                    int index = static_cast<int>(mesh - model->Meshes);
                    semi = DecideMeshSemiTransparency(model->Header.handle, index);
                }
                // Opaque meshes go to the first list. Semi-transparent ones go to the second, or
                // to the third when their base mesh asks to be drawn late; a mesh without a base
                // mesh counts as not late.
                if (semi <= 0) {
                    listA[countA++] = mesh;
                } else if (mesh->BaseMesh == nullptr || !mesh->BaseMesh->LateSemiTransparent) {
                    listB[countB++] = mesh;
                } else {
                    listC[countC++] = mesh;
                }
            } else {
                int index = MaterialIndex(base, mesh);
                // Insertion into a list kept in rising material order. Starting at the end means
                // that a mesh with no larger index after it is appended.
                int at = countA;
                for (int k = 0; k < countA; ++k) {
                    // The strict comparison keeps meshes of one material in the order they were
                    // found. With 2 and 5 listed, a new 2 stops at the 5 and gives 2, 2, 5, the
                    // new one second.
                    if (MaterialIndex(base, listA[k]) > index) {
                        at = k;
                        break;
                    }
                }
                // Source and destination overlap by all but one entry, so memcpy would not do. An
                // append moves zero bytes.
                std::memmove(listA + at + 1, listA + at, sizeof(ModelMesh*) * (countA - at));
                listA[at] = mesh;
                ++countA;
            }
        }
    }

    // Opaque meshes are drawn first because blending needs what lies behind already in the target.
    // In material order the second and third lists are empty and the sorted list alone is drawn.
    DrawWorkList(listA, countA);
    DrawWorkList(listB, countB);
    DrawWorkList(listC, countC);
    EndModelDraw();
    SetDrawColorOffset(s.SavedColorOffset[0], s.SavedColorOffset[1], s.SavedColorOffset[2]);
    // Reached by a finished draw; the earlier returns of -1 leave the count as it was.
    model->PackDrawCount = 0;
    return 0;
}

// ---- Device restore and loss ----

int RecreateModelVertexBuffers(int loaderThread) {
    if (!HandleTypeTable[DX_HANDLETYPE_MODEL_BASE].registered) return -1;
    // Batched vertices and the deferred model are drawn before the buffers change under them.
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
    WalkHandles(DX_HANDLETYPE_MODEL_BASE, [&](HandleHeader* record) {
        SetupModelBaseVertexBuffers(record->handle, loaderThread);
    });
    return 0;
}

int DiscardModelVertexBuffers() {
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
    WalkHandles(DX_HANDLETYPE_MODEL_BASE, [](HandleHeader* record) {
        // The handle is copied before the wait, and what follows goes through it, so the record
        // pointer is not used after other work may have run.
        HandleValue handle = record->handle;
        WaitHandleASyncLoad(handle);
        ReleaseModelBaseVertexBuffers(handle);
    });
    // A second walk is needed because releasing a base skips Models still loading and returns
    // early when the base has no buffers ready. Here each Model's load is waited for first.
    WalkHandles(DX_HANDLETYPE_MODEL, [](HandleHeader* record) {
        HandleValue handle = record->handle;
        WaitHandleASyncLoad(handle);
        ReleaseModelInstanceVertexBuffers(handle);
    });
    return 0;
}

// ---- Record callbacks ----

int TerminateModelBaseHandle(HandleHeader* record) {
    // The header is the first member of the record, which is what makes this cast valid.
    auto* base = reinterpret_cast<ModelBaseHandleData*>(record);
    // Each call gives back one use. From a UseCount of 3 the first two calls return 1, which keeps
    // the record, and the third falls through and frees everything.
    --base->UseCount;
    if (base->UseCount > 0) return 1;

    // This clears fields inside the triangle lists, so it has to run while those lists are still
    // in memory.
    ReleaseModelBaseVertexBuffers(record->handle);
    ReleaseModelBasePlatformData(base);

    for (int i = 0; i < base->TextureCount && base->Textures != nullptr; ++i) {
        ModelBaseTexture& t = base->Textures[i];
        // The owned flags tell blocks made separately from pointers into memory held elsewhere,
        // which must not be freed here. The two single blocks below have no flag because they are
        // owned outright.
        if (t.FirstPairOwned) {
            FreeAndClear(t.FirstPair[0]);
            FreeAndClear(t.FirstPair[1]);
        }
        if (t.Graph > 0) DestroyGraph(t.Graph);
        t.Graph = -1;
        if (t.SecondPairOwned) {
            FreeAndClear(t.SecondPair[0]);
            FreeAndClear(t.SecondPair[1]);
        }
        if (t.ThirdPairOwned) {
            FreeAndClear(t.ThirdPair[0]);
            FreeAndClear(t.ThirdPair[1]);
        }
        FreeAndClear(t.FirstSingle);
        FreeAndClear(t.SecondSingle);
    }
    if (base->TexturesOwned) {
        FreeAndClear(base->Textures);
        base->TexturesOwned = 0;
    }
    for (int i = 0; i < base->ShapeTargetCount && base->ShapeTargets != nullptr; ++i) {
        ModelBaseShapeTarget& t = base->ShapeTargets[i];
        if (t.Owned) {
            FreeAndClear(t.ShapeVertices);
            t.Owned = 0;
        }
    }
    for (int i = 0; i < base->FrameCount && base->Frames != nullptr; ++i) {
        ModelBaseFrame& f = base->Frames[i];
        if (f.NormalsOwned) {
            FreeAndClear(f.Normals);
            f.NormalsOwned = 0;
        }
    }
    for (int i = 0; i < base->MeshCount && base->Meshes != nullptr; ++i) {
        ModelBaseMesh& m = base->Meshes[i];
        if (m.VerticesOwned) {
            FreeAndClear(m.Vertices);
            m.VerticesOwned = 0;
        }
    }
    for (int i = 0; i < base->TriangleListCount && base->TriangleLists != nullptr; ++i) {
        ModelBaseTriangleList& l = base->TriangleLists[i];
        if (l.VertexIndicesOwned) {
            FreeAndClear(l.VertexIndices);
            l.VertexIndicesOwned = 0;
        }
        if (l.SourceVerticesOwned) {
            FreeAndClear(l.SourceVertices);
            l.SourceVerticesOwned = 0;
        }
        ReleaseTriangleListPlatformData(&l);
    }
    // The arrays cleared below are not freed one by one, so whatever hangs on their entries has to
    // be gone before this point. Clearing the pointers and counts keeps later loops from reaching
    // into the released block.
    FreeAndClear(base->DataBlock);
    base->Frames = nullptr;
    base->Meshes = nullptr;
    base->TriangleLists = nullptr;
    base->ShapeTargets = nullptr;
    base->Materials = nullptr;
    if (!base->TexturesOwned) base->Textures = nullptr;
    base->FrameCount = base->MeshCount = base->TriangleListCount = 0;
    base->ShapeTargetCount = base->TextureCount = 0;
    return 0;
}

int TerminateModelHandle(HandleHeader* record) {
    auto* model = reinterpret_cast<ModelHandleData*>(record);
    ModelBaseHandleData* base = model->Base;
    // A deferred draw of this Model is dropped, not carried out; otherwise the next flush would
    // draw from a freed record.
    if (S().PendingModel == model) S().PendingModel = nullptr;
    // A Model that was never joined to a base has nothing to unlink or give back, so just its data
    // block is freed.
    if (base != nullptr) {
        for (int i = 0; i < model->SlotCount && model->Slots != nullptr; ++i) {
            DetachModelSlot(record->handle, i);
        }
        // Needs model->Base and the triangle lists, so it comes before both are let go.
        ReleaseModelInstanceVertexBuffers(record->handle);
        for (int i = 0; i < base->TriangleListCount && model->TriangleLists != nullptr; ++i) {
            // Freed separately because the buffer release above deliberately leaves this
            // processor-side copy in place.
            FreeAndClear(model->TriangleLists[i].ShapeSourceVertices);
        }
        FreeAndClear(model->Slots);
        model->SlotCount = 0;
        if (base->RigidBodyCount != 0) ReleaseModelPhysics(model);
        for (int i = 0; i < base->TextureCount && model->Textures != nullptr; ++i) {
            ModelTexture& t = model->Textures[i];
            // The own blocks belong to the replacement graph: without one, they are not touched.
            if (!t.ReplacementGraphMade) continue;
            for (void*& block : t.OwnBlocks) FreeAndClear(block);
            DestroyGraph(t.ReplacementGraph);
            t.ReplacementGraph = -1;
            t.ReplacementGraphMade = 0;
        }
        if (model->TexturesOwned) {
            FreeAndClear(model->Textures);
            model->TexturesOwned = 0;
        }
        // Takes the Model out of the base's chain. Removing B from A, B, C links A to C; removing
        // A leaves its neighbour's back pointer null and moves FirstModel to B.
        if (model->PreviousModel != nullptr) model->PreviousModel->NextModel = model->NextModel;
        if (model->NextModel != nullptr) model->NextModel->PreviousModel = model->PreviousModel;
        if (base->FirstModel == model) base->FirstModel = model->NextModel;
        if (base->LastModel == model) base->LastModel = model->PreviousModel;
        model->PreviousModel = model->NextModel = nullptr;
        --base->ModelCount;
        // Cleared before the base's use is given back: if that was the last one, the base releases
        // its buffers and walks the Models whose Base is that base, and this one must not match.
        model->Base = nullptr;
        // May end the base and free its data, so the local base pointer must not be used from here
        // on.
        DeleteHandle(model->BaseHandle);
        model->BaseHandle = -1;
    }
    FreeAndClear(model->DataBlock);
    return 0;
}

// ---- Platform dispatch ----

int BeginModelDraw(ModelHandleData* model) {
    const ModelDeviceTable* t = ActiveTable();
    if (t == nullptr || t->BeginModelDraw == nullptr) return 0;
    // Lowered before the back end runs, so a Model does not begin with the previous one's claim
    // about the device's world matrix.
    S().DeviceWorldIsIdentity = 0;
    return t->BeginModelDraw(model);
}

void DrawModelMesh(ModelMesh* mesh, int triangleList) {
    const ModelDeviceTable* t = ActiveTable();
    if (t != nullptr && t->DrawModelMesh != nullptr) t->DrawModelMesh(mesh, triangleList);
}

int EndModelDraw() {
    const ModelDeviceTable* t = ActiveTable();
    if (t == nullptr || t->EndModelDraw == nullptr) return 0;
    return t->EndModelDraw();
}

int EndModelPlatform() {
    // Done ahead of the table check, so the work buffer is freed even when no table is installed.
    if (GraphicsBackendKind == 2) ReleaseModelWorkBuffer();
    const ModelDeviceTable* t = ActiveTable();
    if (t == nullptr || t->EndModelPlatform == nullptr) return 0;
    return t->EndModelPlatform();
}

// A base has no device data of its own to free; that of its triangle lists goes through
// ReleaseTriangleListPlatformData.
int ReleaseModelBasePlatformData(ModelBaseHandleData*) {
    return 0;
}

int ReleaseTriangleListPlatformData(ModelBaseTriangleList* list) {
    if (list == nullptr) return 0;
    // Whichever device kind drew the list last, the arrays any kind built go: a base outlives
    // a change of device kind.
    FreeAndClear(list->FixedVertices);
    FreeAndClear(list->OutlineVertices);
    FreeAndClear(list->SkinnedVertices);
    // Lowered with the array, so the list cannot pass for already skinned once its vertices are
    // gone.
    list->SkinnedThisDraw = 0;
    return 0;
}

int ReleaseModelBaseVertexBuffers(HandleValue handle) {
    int kind = GraphicsBackendKind;
    if (kind != 1 && kind != 2) return 0;
    // Finishes a pending load first, so that buffers the load may still make are not missed.
    auto* base = reinterpret_cast<ModelBaseHandleData*>(
        LookUpModelRecord(handle, DX_HANDLETYPE_MODEL_BASE, 1));
    if (base == nullptr) return -1;
    // Makes a repeated release cheap: after the first one the flag is 0 and the call returns
    // without walking the slots or the Models.
    if (!base->VertexBuffersReady) return 0;
    const ModelDeviceTable* t = DeviceTables[kind];
    for (int slot = 0; slot < kModelLayoutSlots; ++slot) {
        ModelVertexBuffer* record = base->VertexBufferFirst[slot];
        while (record != nullptr) {
            // Read before the record is freed below.
            ModelVertexBuffer* next = record->Next;
            // Direct3D 9 keeps the FVF code in the first word of the block.
            void** objects = record->Device + (kind == 1 ? 1 : 0);
            for (int k = 0; k < 2; ++k) {
                if (objects[k] == nullptr) continue;
                if (kind == 1 && t && t->ReleaseResourceQueueable) {
                    t->ReleaseResourceQueueable(objects[k], 0);
                } else if (kind == 2 && t && t->ReleaseBufferQueueable) {
                    t->ReleaseBufferQueueable(objects[k], 0);
                }
                objects[k] = nullptr;
            }
            FreeTrackedMemory(record);
            record = next;
        }
        base->VertexBufferFirst[slot] = nullptr;
        base->VertexBufferLast[slot] = nullptr;
        base->VertexBufferCounts[slot] = 0;
    }
    base->VertexBufferRecordCount = 0;
    for (int i = 0; i < base->TriangleListCount && base->TriangleLists != nullptr; ++i) {
        ModelBaseTriangleList& l = base->TriangleLists[i];
        // The lists pointed at the records just freed; the start offsets had meaning only inside
        // them.
        l.VertexBuffer = nullptr;
        l.BufferStartVertex = 0;
        l.BufferStartIndex = 0;
    }
    base->VertexBuffersReady = 0;
    WalkHandles(DX_HANDLETYPE_MODEL, [&](HandleHeader* record) {
        auto* model = reinterpret_cast<ModelHandleData*>(record);
        // Models still loading are passed over, since their records may not be complete yet.
        if (record->asyncPending == 0 && model->Base == base) {
            ReleaseModelInstanceVertexBuffers(record->handle);
        }
    });
    return 0;
}

int ReleaseModelInstanceVertexBuffers(HandleValue handle) {
    int kind = GraphicsBackendKind;
    if (kind != 1 && kind != 2) return 0;
    // Looks the Model up without finishing its load; DiscardModelVertexBuffers waits before
    // calling, and the walk over a base's Models skips pending ones.
    auto* model =
        reinterpret_cast<ModelHandleData*>(LookUpModelRecord(handle, DX_HANDLETYPE_MODEL, 0));
    if (model == nullptr) return -1;
    ModelBaseHandleData* base = model->Base;
    if (base == nullptr || base->TriangleListCount == 0 || model->TriangleLists == nullptr) {
        return 0;
    }
    const ModelDeviceTable* t = DeviceTables[kind];
    // The Model's lists run parallel to the base's, so the base's count bounds them.
    for (int i = 0; i < base->TriangleListCount; ++i) {
        // Direct3D 9's processor copy of a shape list is not the device's: it stays, deformed
        // as the rates left it, since nothing would deform it again before the rates change.
        void** objects = model->TriangleLists[i].DeviceObjects;
        if (objects == nullptr) continue;
        if (kind == 1) {
            if (objects[0] != nullptr && t && t->ReleaseResourceQueueable) {
                t->ReleaseResourceQueueable(objects[0], 0);
            }
            objects[0] = nullptr;
        } else {
            // For kind 2 the first pointer is ordinary tracked memory and the second is the device
            // buffer, so they go back by different routes.
            FreeTrackedMemory(objects[0]);
            objects[0] = nullptr;
            if (objects[1] != nullptr && t && t->ReleaseBuffer) t->ReleaseBuffer(objects[1]);
            objects[1] = nullptr;
        }
    }
    return 0;
}

}  // namespace ZiDaz
