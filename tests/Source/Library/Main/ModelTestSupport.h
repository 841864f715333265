// Model records the tests fill, and a fake device for the model module: it keeps every buffer it
// makes as bytes, so that the tests read back what the module wrote, counts the live buffers and
// can refuse the n-th creation or lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"
#include "Main/DxModel.h"

namespace ZiDaz::testing {

// The module holds this object's address as its opaque buffer pointer, and the tests read the same
// object.
struct FakeModelBuffer {
    std::vector<std::uint8_t> bytes;
    // The creation arguments are kept as passed. A vertex buffer sets fvf and usage, an index
    // buffer usage alone, and CreateBuffer sets bind; the rest stay 0.
    std::uint32_t fvf = 0;
    std::uint32_t usage = 0;
    std::uint32_t bind = 0;
    // Goes up with a successful lock and down with either kind of unlock, so it is 0 whenever the
    // two are balanced.
    int locks = 0;
};

// The table's entries are plain functions without captures, so they find the device through
// Current(). One device can be installed at a time, and it has to stay alive and in place until
// Remove, because the module is given the address of its table.
struct FakeModelDevice {
    // Held through pointers so that a buffer's address stays the same when the vector grows or
    // loses an element.
    std::vector<std::unique_ptr<FakeModelBuffer>> live;
    // Creations and locks in the order they were asked for, including the refused ones. Unlocks,
    // updates and releases are not written down.
    std::vector<std::string> calls;
    int creations = 0;
    // The default of -1 never matches, since the count starts at 0 and goes up.
    int failCreation = -1;  // the creation (counted from 0) that fails
    bool failLocks = false;
    bool shaderModel20 = true;
    bool hardwareVertexProcessing = true;
    ModelDeviceTable table{};

    // Returns a reference to the pointer, so that Install and Remove can assign through it. The
    // static inside the function gives a header one shared variable without a definition in a
    // source file.
    static FakeModelDevice*& Current() {
        static FakeModelDevice* current = nullptr;
        return current;
    }

    FakeModelBuffer* Make(std::uint32_t bytes) {
        // The count goes up whether or not the creation succeeds. With failCreation at 1 the first
        // creation works, the second is refused and the third works again.
        if (creations++ == failCreation) return nullptr;
        live.push_back(std::make_unique<FakeModelBuffer>());
        // A recognisable filling rather than zeros, so that bytes the module never wrote stand out
        // when a test reads the buffer.
        live.back()->bytes.assign(bytes, 0xCD);
        return live.back().get();
    }
    // Finds the buffer by address and destroys it with its bytes. A second release of the same
    // buffer finds nothing and fails the test without touching the pointer.
    bool Release(void* buffer) {
        for (auto it = live.begin(); it != live.end(); ++it) {
            if (it->get() == buffer) {
                live.erase(it);
                return true;
            }
        }
        ADD_FAILURE() << "release of a buffer that is not live";
        return false;
    }
    // Valid because the pointers given out by the creation entries are FakeModelBuffer objects and
    // nothing else.
    static FakeModelBuffer* Of(void* buffer) { return static_cast<FakeModelBuffer*>(buffer); }

    // Installs itself as the device of both kinds.
    void Install() {
        // Set before the table is handed over, since each entry that makes, locks or releases a
        // buffer goes through it.
        Current() = this;
        table.ShaderModel20Usable = [] { return Current()->shaderModel20 ? 1 : 0; };
        table.HardwareVertexProcessing = [] { return Current()->hardwareVertexProcessing ? 1 : 0; };
        table.CreateVertexBuffer = [](std::uint32_t length, std::uint32_t usage, std::uint32_t fvf,
                                      int, void** out, int) {
            // The request is counted and logged before its result is looked at, so a refused
            // creation shows up in calls too. The out pointer is then left unwritten.
            FakeModelBuffer* b = Current()->Make(length);
            Current()->calls.push_back("CreateVertexBuffer " + std::to_string(length));
            if (b == nullptr) return -1;
            b->usage = usage;
            b->fvf = fvf;
            *out = b;
            return 0;
        };
        table.CreateIndexBuffer = [](std::uint32_t length, std::uint32_t usage, int, int,
                                     void** out, int) {
            FakeModelBuffer* b = Current()->Make(length);
            Current()->calls.push_back("CreateIndexBuffer " + std::to_string(length));
            if (b == nullptr) return -1;
            b->usage = usage;
            *out = b;
            return 0;
        };
        // Gives out the start of the whole buffer whatever range is asked for, and logs the flags
        // so that tests can check how the lock was made.
        table.LockBuffer = [](void* buffer, int, std::uint32_t, std::uint32_t, void** out,
                              std::uint32_t flags, int) {
            Current()->calls.push_back("Lock " + std::to_string(flags));
            // A refused lock does not raise the count, so no unlock is owed for it.
            if (Current()->failLocks) return -1;
            ++Of(buffer)->locks;
            *out = Of(buffer)->bytes.data();
            return 0;
        };
        table.UnlockBuffer = [](void* buffer, int) {
            --Of(buffer)->locks;
            return 0;
        };
        // The variant with one more argument does the same at once; nothing is queued here.
        table.UnlockBufferQueueable = [](void* buffer, int, int) {
            --Of(buffer)->locks;
            return 0;
        };
        table.ReleaseResourceQueueable = [](void* buffer, int) {
            Current()->Release(buffer);
            return 0;
        };
        table.CreateBuffer = [](std::uint32_t bytes, std::uint32_t bind, void** out, int) {
            FakeModelBuffer* b = Current()->Make(bytes);
            Current()->calls.push_back("CreateBuffer " + std::to_string(bytes));
            if (b == nullptr) return -1;
            b->bind = bind;
            *out = b;
            return 0;
        };
        // Replaces the buffer's contents from its start. An update longer than the buffer is
        // reported as a test failure.
        table.UpdateSubresource = [](void* buffer, std::uint32_t bytes, const void* data, int) {
            FakeModelBuffer* b = Of(buffer);
            EXPECT_LE(bytes, b->bytes.size());
            std::memcpy(b->bytes.data(), data, bytes);
            return 0;
        };
        table.ReleaseBufferQueueable = [](void* buffer, int) {
            Current()->Release(buffer);
            return 0;
        };
        table.ReleaseBuffer = [](void* buffer) {
            Current()->Release(buffer);
            return 0;
        };
        // One table serves both kinds, so a test reads the buffers the same way whichever kind the
        // module works with.
        SetModelDeviceTable(1, &table);
        SetModelDeviceTable(2, &table);
    }
    // The tables are withdrawn before the current device is cleared, because their entries would
    // otherwise run into a null device. Buffers still live are not released here; they stay in the
    // list until the device object goes.
    void Remove() {
        SetModelDeviceTable(1, nullptr);
        SetModelDeviceTable(2, nullptr);
        Current() = nullptr;
    }
};

// Carves a record's arrays out of one zeroed block, as a loader would fill its DataBlock.
struct BlockCarver {
    // Not freed by the carver. The builders store it as the record's DataBlock, and the carver
    // itself is dropped when they return.
    std::uint8_t* block;
    std::size_t used = 0;
    explicit BlockCarver(std::size_t size) {
        block = static_cast<std::uint8_t*>(DX_ALLOC(size));
        // The zeros matter: fields the builders leave alone read as null pointers, zero counts and
        // cleared flags.
        std::memset(block, 0, size);
    }
    // Hands out the next count elements. The size given to the constructor has to cover all
    // requests with their padding, as nothing is checked here. A count of zero gives a valid
    // position and takes no room beyond the rounding.
    template <typename T>
    T* Take(int count) {
        // Rounds up to the next multiple of 16, so that each array starts on a 16 byte step within
        // the block: 20 becomes 32, and 32 stays 32.
        used = (used + 15) & ~static_cast<std::size_t>(15);
        T* out = reinterpret_cast<T*>(block + used);
        used += sizeof(T) * static_cast<std::size_t>(count);
        return out;
    }
};

// The copy comes from the library's allocator and belongs to whoever receives it, so the source
// may be a local array.
inline void* OwnedCopy(const void* data, std::size_t size) {
    void* block = DX_ALLOC(size);
    std::memcpy(block, data, size);
    return block;
}

// ---- A ModelBase and its Models, described by a few numbers ----

struct MeshSpec {
    // Sets the size of a source vertex and its weights: type 0 has 32 bytes and none, type 1 has
    // 48 bytes and four, type 2 has 64 bytes and eight.
    int vertexType = 0;
    int texSets = 2;
    bool normalMap = false;
    // Must lie between 1 and kMaxSpecVertices. The frame has room for 16 records per mesh, and the
    // index patterns divide by this count.
    int vertexCount = 3;
    // Marks the mesh as one that the shapes move; without a shapeCount in the BaseSpec it gets the
    // flag but no targets.
    bool shapes = false;
    int packCount = 1;
    int matrixCount = 4;
    // This and the outline count are stored in 16 bits, so neither may exceed 65535.
    int indexCount = 3;
    int outlineCount = 0;
};

// All meshes go into one frame, each with its own material and one triangle list, so a mesh's
// number is also that of its material and list.
struct BaseSpec {
    std::vector<MeshSpec> meshes;
    bool pack = false;
    int shapeCount = 0;  // shapes of the frame, each moving every vertex of the shape meshes
};

// The values a vertex is made of, so that the tests know what each byte must hold.
inline constexpr int kMaxSpecVertices = 16;
// Each mesh has a run of 16 records, so the numbers of two meshes never meet while the vertex
// stays below 16: vertex 3 of mesh 2 is record 35.
inline int NormalIndexOf(int mesh, int vertex) {
    return mesh * kMaxSpecVertices + vertex;
}
// Source vertex j of the list of mesh m.
inline float SourcePosition(int m, int j, int c) {
    // Mesh, vertex and component can be read off the number: component 1 of vertex 2 of mesh 1 is
    // 1021.
    return 1000.0f * m + 10.0f * j + c;
}
// Frame position record of mesh vertex n of mesh m.
inline float FramePosition(int m, int n, int c) {
    // Another scale than the source positions, so that data taken from the wrong place shows: the
    // same mesh, vertex and component give 510.5 here.
    return 500.0f * m + 5.0f * n + 0.5f * c;
}
// A normal record has nine floats, k from 0 to 8, and the numbering runs on from one record to the
// next. Value 2 of record 1 is 0.11.
inline float NormalValue(int m, int n, int k) {
    return 0.01f * (NormalIndexOf(m, n) * 9 + k);
}
// The added 1 keeps the first byte of the first vertex from being zero, which would look like
// memory never written. Byte 2 of vertex 1 of mesh 0 is 24.
inline std::uint8_t DiffuseByte(int m, int n, int k) {
    return static_cast<std::uint8_t>(10 * k + 3 * n + m + 1);
}
// Starts at 100, above the diffuse bytes of a small mesh, so the two colours cannot be mistaken
// for each other.
inline std::uint8_t SpecularByte(int m, int n, int k) {
    return static_cast<std::uint8_t>(100 + 10 * k + 3 * n + m);
}
// The second coordinate lies 7 above the first, so swapped coordinates show. For vertex 2 of mesh
// 0, set 1 holds 0.56 and 7.56.
inline float TexValue(int m, int n, int set, int k) {
    return 0.5f * set + 0.03f * n + 0.001f * m + (k == 0 ? 0.0f : 7.0f);
}
// Matrix number of weight k of source vertex j (up to 8 weights).
inline std::uint8_t SkinIndex(int j, int k) {
    // The numbers wrap within 0 to 7: weight 3 of vertex 6 belongs to matrix 1.
    return static_cast<std::uint8_t>((j + k) % 8);
}
// These are markers and do not add up to one: the first four weights of vertex 0 sum to 0.625. A
// module that rescaled them would be noticed.
inline float SkinWeight(int j, int k) {
    return 0.0625f * (k + 1) + 0.001f * j;
}
// Shape s moves mesh vertex n by these offsets (position; the normal offset is ten times it).
inline float ShapeOffset(int s, int n, int c) {
    // Differs by shape, vertex and component: shape 1 moves component 1 of vertex 2 by 1.75.
    return 0.25f * (s + 1) + 0.125f * n + c;
}

// Twenty bytes come before the coordinates: two 4 byte indices, two 4 byte colours and 4 bytes
// that are not read. Room for one set is kept even without any, so 0 sets give 28 bytes and 2 sets
// give 36.
inline int MeshVertexSize(const MeshSpec& spec) {
    return 20 + 8 * (spec.texSets > 0 ? spec.texSets : 1);
}

// After a failed handle allocation the handle is negative and record stays null, so a test can
// tell by either.
struct BuiltBase {
    HandleValue handle = -1;
    ModelBaseHandleData* record = nullptr;
};

// Fills the handle's record as a loader would, from the pattern functions above. Arrays without an
// owned flag come from the one DataBlock; those with a flag have allocations of their own, so both
// kinds of ownership occur.
inline BuiltBase MakeModelBase(const BaseSpec& spec) {
    BuiltBase out;
    out.handle = AllocateHandle(DX_HANDLETYPE_MODEL_BASE, 0, -1);
    if (out.handle < 0) return out;
    auto* b = reinterpret_cast<ModelBaseHandleData*>(LookupHandleRecord(out.handle));
    out.record = b;
    int meshes = static_cast<int>(spec.meshes.size());
    std::size_t indexBytes = 0;
    // Two bytes per index, and 32 more for the rounding that Take may add before each of the two
    // index arrays.
    for (const MeshSpec& m : spec.meshes) indexBytes += 2u * (m.indexCount + m.outlineCount) + 32;
    BlockCarver carver((1 << 16) + indexBytes);
    b->DataBlock = carver.block;
    b->UseCount = 1;
    b->PackDrawEnabled = spec.pack ? 1 : 0;
    b->FrameCount = 1;
    b->Frames = carver.Take<ModelBaseFrame>(1);
    b->MeshCount = meshes;
    b->Meshes = carver.Take<ModelBaseMesh>(meshes);
    b->Materials = carver.Take<ModelBaseMaterial>(meshes);
    b->TriangleListCount = meshes;
    b->TriangleLists = carver.Take<ModelBaseTriangleList>(meshes);
    ModelBaseFrame& f = b->Frames[0];
    f.CullingOff = 1;
    f.MeshCount = meshes;
    f.FirstMesh = b->Meshes;
    f.PositionSize = 16;
    // Four floats per record to match the PositionSize of 16 bytes; the fourth stays zero.
    f.Positions = carver.Take<float>(4 * kMaxSpecVertices * meshes);
    f.Normals = static_cast<float*>(
        DX_ALLOC(sizeof(float) * 9 * kMaxSpecVertices * static_cast<std::size_t>(meshes)));
    // Says that the normals are a separate allocation, unlike the positions, which go with the
    // DataBlock.
    f.NormalsOwned = 1;
    for (int m = 0; m < meshes; ++m) {
        for (int n = 0; n < kMaxSpecVertices; ++n) {
            float* position = static_cast<float*>(f.Positions) + 4 * NormalIndexOf(m, n);
            for (int c = 0; c < 3; ++c) position[c] = FramePosition(m, n, c);
            for (int k = 0; k < 9; ++k)
                f.Normals[9 * NormalIndexOf(m, n) + k] = NormalValue(m, n, k);
        }
    }
    int shapeMeshes = 0;
    for (int m = 0; m < meshes; ++m) {
        const MeshSpec& ms = spec.meshes[static_cast<std::size_t>(m)];
        ModelBaseMesh& mesh = b->Meshes[m];
        ModelBaseMaterial& material = b->Materials[m];
        material.NormalMapCount = ms.normalMap ? 1 : 0;
        mesh.Frame = &f;
        mesh.Material = &material;
        mesh.TriangleListCount = 1;
        mesh.TriangleLists = &b->TriangleLists[m];
        mesh.HasShapes = ms.shapes ? 1 : 0;
        shapeMeshes += ms.shapes ? 1 : 0;
        mesh.TexCoordSetCount = ms.texSets;
        mesh.VertexCount = ms.vertexCount;
        mesh.VertexSize = MeshVertexSize(ms);
        auto* vertices = static_cast<std::uint8_t*>(
            DX_ALLOC(static_cast<std::size_t>(mesh.VertexSize) * ms.vertexCount));
        std::memset(vertices, 0, static_cast<std::size_t>(mesh.VertexSize) * ms.vertexCount);
        for (int n = 0; n < ms.vertexCount; ++n) {
            std::uint8_t* v = vertices + static_cast<std::size_t>(n) * mesh.VertexSize;
            std::int32_t index = NormalIndexOf(m, n);
            // The position index and the normal index are the same number here, as both frame
            // arrays are laid out by NormalIndexOf.
            std::memcpy(v, &index, 4);
            std::memcpy(v + 4, &index, 4);
            for (int k = 0; k < 4; ++k) {
                v[8 + k] = DiffuseByte(m, n, k);
                v[12 + k] = SpecularByte(m, n, k);
            }
            // Bytes 16 to 19 are not the vertex's: a value there that reached a buffer would
            // show as a wrong coordinate.
            const float unread = -7.5f;
            std::memcpy(v + 16, &unread, 4);
            for (int set = 0; set < ms.texSets; ++set) {
                float uv[2] = {TexValue(m, n, set, 0), TexValue(m, n, set, 1)};
                std::memcpy(v + 20 + 8 * set, uv, 8);
            }
        }
        mesh.Vertices = vertices;
        mesh.VerticesOwned = 1;

        ModelBaseTriangleList& l = b->TriangleLists[m];
        l.Mesh = &mesh;
        l.VertexType = static_cast<std::int16_t>(ms.vertexType);
        l.VertexCount = ms.vertexCount;
        l.MatrixCount = ms.matrixCount;
        l.PackCount = ms.packCount;
        l.MaxWeightsPerVertex = 2;
        int sourceSize = ms.vertexType == 0 ? 32 : ms.vertexType == 1 ? 48 : 64;
        l.SourceVertexSize = static_cast<std::uint16_t>(sourceSize);
        l.VertexIndices =
            static_cast<std::int32_t*>(DX_ALLOC(sizeof(std::int32_t) * ms.vertexCount));
        l.VertexIndicesOwned = 1;
        // The 16 spare bytes leave room to move the start up to a multiple of 16.
        auto* source = static_cast<std::uint8_t*>(
            DX_ALLOC(static_cast<std::size_t>(sourceSize) * ms.vertexCount + 16));
        std::memset(source, 0, static_cast<std::size_t>(sourceSize) * ms.vertexCount + 16);
        // The record keeps the address as allocated, since that is the one that can be freed. The
        // vertices begin at the rounded address computed below, so a reader has to round in the
        // same way.
        l.SourceVertices = source;
        l.SourceVerticesOwned = 1;
        auto* aligned = reinterpret_cast<std::uint8_t*>(
            (reinterpret_cast<std::uintptr_t>(source) + 15) & ~static_cast<std::uintptr_t>(15));
        for (int j = 0; j < ms.vertexCount; ++j) {
            // The list's vertices run through the mesh's backwards.
            l.VertexIndices[j] = ms.vertexCount - 1 - j;
            std::uint8_t* sv = aligned + static_cast<std::size_t>(j) * sourceSize;
            float position[3] = {SourcePosition(m, j, 0), SourcePosition(m, j, 1),
                                 SourcePosition(m, j, 2)};
            std::memcpy(sv + ModelSourcePositionOffset(ms.vertexType), position, 12);
            // Type 1 has one group of four weights and type 2 has two; type 0 has none and its
            // bytes stay zero apart from the position.
            if (ms.vertexType == 1 || ms.vertexType == 2) {
                int groups = ms.vertexType;
                for (int g = 0; g < groups; ++g) {
                    for (int k = 0; k < 4; ++k) {
                        // The second group keeps its matrix numbers in another place and goes on
                        // counting: its entry 2 is weight 6. The float weights of both groups
                        // follow each other, 16 bytes per group.
                        sv[(g == 0 ? kModelSourceBoneSlots : kModelSourceBoneSlots2) + k] =
                            SkinIndex(j, 4 * g + k);
                        float w = SkinWeight(j, 4 * g + k);
                        std::memcpy(sv + kModelSourceWeights + 16 * g + 4 * k, &w, 4);
                    }
                }
            }
        }
        l.IndexCount = static_cast<std::uint16_t>(ms.indexCount);
        l.Indices = carver.Take<std::uint16_t>(ms.indexCount);
        for (int i = 0; i < ms.indexCount; ++i) {
            // Wraps around the vertices, so any count gives valid indices: five indices over three
            // vertices are 0, 1, 2, 0, 1.
            l.Indices[i] = static_cast<std::uint16_t>(i % ms.vertexCount);
        }
        l.OutlineIndexCount = static_cast<std::uint16_t>(ms.outlineCount);
        l.OutlineIndices = carver.Take<std::uint16_t>(ms.outlineCount);
        for (int i = 0; i < ms.outlineCount; ++i) {
            // Runs backwards, so that outline indices cannot pass for the surface's: four over
            // three vertices are 2, 1, 0, 2.
            l.OutlineIndices[i] =
                static_cast<std::uint16_t>(ms.vertexCount - 1 - i % ms.vertexCount);
        }
    }
    if (spec.shapeCount > 0) {
        f.ShapeCount = spec.shapeCount;
        f.Shapes = carver.Take<ModelBaseShape>(spec.shapeCount);
        // One target for each pair of shape and shape mesh: two shapes over three such meshes make
        // six.
        b->ShapeTargetCount = spec.shapeCount * shapeMeshes;
        b->ShapeTargets = carver.Take<ModelBaseShapeTarget>(b->ShapeTargetCount);
        int t = 0;
        for (int s = 0; s < spec.shapeCount; ++s) {
            // The counter t runs on across the shapes, so the targets of a shape lie side by side
            // and TargetCount can be counted up from the block's zero.
            f.Shapes[s].Targets = &b->ShapeTargets[t];
            for (int m = 0; m < meshes; ++m) {
                if (!spec.meshes[static_cast<std::size_t>(m)].shapes) continue;
                ModelBaseShapeTarget& target = b->ShapeTargets[t++];
                ++f.Shapes[s].TargetCount;
                int count = b->Meshes[m].VertexCount;
                target.Mesh = &b->Meshes[m];
                target.VertexCount = static_cast<std::uint32_t>(count);
                target.ShapeVertices = static_cast<ModelBaseShapeVertex*>(
                    DX_ALLOC(sizeof(ModelBaseShapeVertex) * static_cast<std::size_t>(count)));
                target.Owned = 1;
                for (int n = 0; n < count; ++n) {
                    ModelBaseShapeVertex& sv = target.ShapeVertices[n];
                    // Each vertex of the mesh is listed, in order, so entry n moves vertex n.
                    sv.MeshVertex = n;
                    for (int c = 0; c < 3; ++c) {
                        sv.Position[c] = ShapeOffset(s, n, c);
                        sv.Normal[c] = 10.0f * ShapeOffset(s, n, c);
                    }
                }
            }
        }
    }
    return out;
}

// As with BuiltBase, a failed allocation leaves a negative handle and a null record.
struct BuiltModel {
    HandleValue handle = -1;
    ModelHandleData* record = nullptr;
};

// A Model of the base: one frame, its meshes and lists, shape vertices for the shape meshes.
inline BuiltModel MakeModel(const BuiltBase& base) {
    BuiltModel out;
    out.handle = AllocateHandle(DX_HANDLETYPE_MODEL, 0, -1);
    if (out.handle < 0) return out;
    auto* m = reinterpret_cast<ModelHandleData*>(LookupHandleRecord(out.handle));
    out.record = m;
    ModelBaseHandleData* b = base.record;
    BlockCarver carver(1 << 16);
    m->DataBlock = carver.block;
    m->Base = b;
    m->BaseHandle = base.handle;
    // A model counts as a user of its base, on top of the 1 the base starts with.
    ++b->UseCount;
    // Appends the model to the base's doubly linked list. The old tail is read here and linked
    // forward before LastModel is overwritten; in another order the model would be linked to
    // itself.
    m->PreviousModel = b->LastModel;
    if (b->LastModel != nullptr) b->LastModel->NextModel = m;
    if (b->FirstModel == nullptr) b->FirstModel = m;
    b->LastModel = m;
    ++b->ModelCount;
    m->Visible = 1;
    m->Opacity = 1.0f;
    m->Frames = carver.Take<ModelFrame>(b->FrameCount);
    m->Meshes = carver.Take<ModelMesh>(b->MeshCount);
    m->TriangleLists = carver.Take<ModelTriangleList>(b->TriangleListCount);
    ModelFrame& f = m->Frames[0];
    f.Model = m;
    f.BaseFrame = &b->Frames[0];
    f.Meshes = m->Meshes;
    f.State.Visible = 1;
    f.State.Opacity = 1.0f;
    // The derived values are filled in as a refresh would leave them, so a test can use the model
    // without refreshing it first.
    f.State.DerivedVisible = 1;
    f.State.DerivedOpacity = 1.0f;
    if (b->Frames[0].ShapeCount > 0) {
        f.ShapeStates = carver.Take<ModelShapeState>(b->Frames[0].ShapeCount);
        for (int s = 0; s < b->Frames[0].ShapeCount; ++s) {
            f.ShapeStates[s].BaseShape = &b->Frames[0].Shapes[s];
            f.ShapeStates[s].RateMode = 1;
        }
    }
    for (int i = 0; i < b->MeshCount; ++i) {
        ModelMesh& mesh = m->Meshes[i];
        mesh.Frame = &f;
        mesh.BaseMesh = &b->Meshes[i];
        mesh.State.Visible = 1;
        mesh.State.Opacity = 1.0f;
        mesh.State.DerivedVisible = 1;
        mesh.State.DerivedOpacity = 1.0f;
        // With -1 in both overrides the material's blend settings apply; a zero from the block
        // would count as an override.
        mesh.BlendModeOverride = -1;
        mesh.BlendParamOverride = -1;
        mesh.ModelTriangleLists = &m->TriangleLists[i];
        if (b->Meshes[i].HasShapes) {
            // Six floats per vertex of the mesh, all zero at first. Meshes without shapes keep a
            // null pointer.
            mesh.ShapeVertices = carver.Take<float>(6 * b->Meshes[i].VertexCount);
        }
        m->TriangleLists[i].Mesh = &mesh;
        // Points at the storage inside the same list record, so the lists must not be moved or
        // copied once this is set.
        m->TriangleLists[i].DeviceObjects = m->TriangleLists[i].Device;
    }
    return out;
}

}  // namespace ZiDaz::testing
