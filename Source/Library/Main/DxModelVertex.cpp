// The model vertex buffers: the byte layouts of a model vertex on both back ends, the set-up of a
// ModelBase's shared buffers, a Model's own instance buffers for its shape meshes, and the shape
// update that writes the deformed vertices into them.
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxModel.h"

namespace ZiDaz {

namespace {

// Direct3D 9 values the buffers are made with.
constexpr std::uint32_t kUsageWriteOnly = 8;
// The dynamic flag (0x200) added to write-only (8). The shape update rewrites these buffers
// through discarding locks, which Direct3D 9 allows only on dynamic buffers.
constexpr std::uint32_t kUsageWriteOnlyDynamic = 0x208;
// 16-bit indices, matching the std::uint16_t values WriteIndexCopies writes and the two bytes per
// index used for the buffer sizes.
constexpr int kFormatIndex16 = 101;
constexpr int kPoolDefault = 0;
// A discarding lock gives up the old contents, so whoever locks this way must write the whole
// buffer again.
constexpr std::uint32_t kLockDiscard = 0x2000;
// Direct3D 11 bind flags.
constexpr std::uint32_t kBindVertexBuffer = 1;
constexpr std::uint32_t kBindIndexBuffer = 2;

const ModelDeviceTable* Table(int kind) {
    return GetModelDeviceTable(kind);
}

// ---- The model work buffer (shared scratch memory of the vertex writes) ----

void* WorkBuffer;
// The rounded size of WorkBuffer in bytes, or 0 while there is none; the two are changed together.
std::size_t WorkBufferSize;

// Rounds an address up to the next multiple of 16: 0x1009 becomes 0x1010, 0x1010 stays, and null
// stays null. The result can lie up to 15 bytes past the allocation's start, so the block needs
// that much room to spare. Free the original pointer, not this one.
const std::uint8_t* AlignedSource(const void* pointer) {
    auto address = reinterpret_cast<std::uintptr_t>(pointer);
    return reinterpret_cast<const std::uint8_t*>((address + 15) & ~static_cast<std::uintptr_t>(15));
}

// The source vertex records of the vertex types (their fields: ModelSourcePositionOffset and the
// constants beside it); the processor-skinned type has its own record size.
int SourceVertexSize(const ModelBaseTriangleList& list) {
    // The step of 16 bytes from type to type is one more group of four weights. SourceOf and the
    // shape copies step through the records by this size.
    switch (list.VertexType) {
        case 0:
            return 32;
        case 1:
            return 48;
        case 2:
            return 64;
        default:
            return list.SourceVertexSize;
    }
}

// How many copies of a list its buffers hold: a pack draws copies 0 .. n-1 of a list (other than
// a processor-skinned one) from whichever buffer it is drawn from, the base's or a Model's own.
int StoredCopies(const ModelBaseHandleData& base, const ModelBaseTriangleList& l) {
    // A pack count below 1 still means one copy. With pack drawing on, a rigid list with PackCount
    // 4 gives 4, while a type 3 list gives 1.
    if (!base.PackDrawEnabled || l.VertexType == 3) return 1;
    return l.PackCount < 1 ? 1 : l.PackCount;
}

// Whether Direct3D 9 draws a shape list from an instance vertex buffer: a rigid list when rigid
// lists may use the device, a four- or eight-weight list when the shaders skin it. A free-bone list
// is always skinned on the processor, and so is every skinned list without the shaders.
bool Direct3D9ShapeListOnDevice(const ModelBaseTriangleList& l, bool rigidOnDevice) {
    // The caller works out rigidOnDevice from the device state; for the skinned types it plays no
    // part.
    if (l.VertexType == 0) return rigidOnDevice;
    return l.VertexType != 3 && GraphicsSystemState.ShadersUsable != 0;
}

// The Model's own copy of a list's source vertices, whose positions the shape update deforms and
// the processor's drawing reads on Direct3D 9; made the first time it is needed. False when it
// cannot be allocated.
bool MakeShapeSourceCopy(const ModelBaseTriangleList& l, ModelTriangleList& ml) {
    // Having nothing to do also counts as success: the copy already exists, or the list has no
    // source to copy. A caller must therefore still test ShapeSourceVertices for null after a true
    // result.
    if (ml.ShapeSourceVertices != nullptr || l.SourceVertices == nullptr) return true;
    const std::size_t bytes = static_cast<std::size_t>(SourceVertexSize(l)) * l.VertexCount;
    // The 15 extra bytes make room for the aligned start: if the block begins 8 bytes past a
    // multiple of 16, the data begins 8 bytes in and still fits.
    ml.ShapeSourceVertices = DX_ALLOC(bytes + 15);
    if (ml.ShapeSourceVertices == nullptr) return false;
    // Source and destination are aligned separately, as the two blocks can sit at different
    // distances from a multiple of 16. The whole records are copied because the later update
    // replaces nothing but positions.
    std::memcpy(const_cast<std::uint8_t*>(AlignedSource(ml.ShapeSourceVertices)),
                AlignedSource(l.SourceVertices), bytes);
    return true;
}

// Pointers into a source record rather than copies, one pair per group of four weights. A group
// the vertex type lacks stays null, and SkinForCopy skips it.
struct SourceSkin {
    const std::uint8_t* indices[2];
    const float* weights[2];
};

// Types 0 and 3 carry no skinning that is read from here, so both groups stay null for them.
SourceSkin SkinOf(const ModelBaseTriangleList& list, const std::uint8_t* source) {
    SourceSkin s{};
    if (list.VertexType == 1 || list.VertexType == 2) {
        s.indices[0] = source + kModelSourceBoneSlots;
        s.weights[0] = reinterpret_cast<const float*>(source + kModelSourceWeights);
    }
    // The second group exists in the eight-weight record alone; its weights follow the first four
    // floats, hence the 16 bytes.
    if (list.VertexType == 2) {
        s.indices[1] = source + kModelSourceBoneSlots2;
        s.weights[1] = reinterpret_cast<const float*>(source + kModelSourceWeights + 16);
    }
    return s;
}

// Everything one list vertex is written from.
struct VertexSource {
    // Either the undeformed position inside the source record or the deformed one the shape update
    // passes in.
    const float* position;
    const float* normalRecord;  // normal, tangent, binormal
    const std::uint8_t* diffuse;
    const std::uint8_t* specular;
    const float* texCoords;  // u, v per set
    // Tells the writers how many u, v pairs may be read from texCoords.
    int texSets;
    SourceSkin skin;
};

// Stands in for normal, tangent and binormal when a mesh's frame has no normals, so the writers
// need no null test.
const float kZeroNormalRecord[9] = {};

// Gathers pointers to the data of list vertex j without copying it, so the result is good only
// while the list, its mesh and the passed position stay in place. The list must have passed
// ListWritable, since neither the mesh pointer nor the indices are tested here.
VertexSource SourceOf(const ModelBaseTriangleList& list, int j, const float* position) {
    const ModelBaseMesh& mesh = *list.Mesh;
    const std::uint8_t* source =
        AlignedSource(list.SourceVertices) + static_cast<std::size_t>(j) * SourceVertexSize(list);
    // j counts within the list and n within the mesh. The source record is found by j, but
    // colours, texture coordinates and the normal index are found by n.
    int n = list.VertexIndices[j];
    const std::uint8_t* vertex = static_cast<const std::uint8_t*>(mesh.Vertices) +
                                 static_cast<std::size_t>(n) * mesh.VertexSize;
    // A mesh vertex begins with two 32-bit indices, position then normal; colours follow at 8 and
    // 12.
    std::int32_t normalIndex;
    std::memcpy(&normalIndex, vertex + 4, 4);
    VertexSource v{};
    v.position =
        position != nullptr
            ? position
            : reinterpret_cast<const float*>(source + ModelSourcePositionOffset(list.VertexType));
    // A normal record is nine floats, so normal index 2 begins at float 18. The writers reach the
    // tangent at +3 and the binormal at +6 within the same record.
    v.normalRecord = mesh.Frame != nullptr && mesh.Frame->Normals != nullptr
                         ? mesh.Frame->Normals + static_cast<std::size_t>(normalIndex) * 9
                         : kZeroNormalRecord;
    v.diffuse = vertex + 8;
    v.specular = vertex + 12;
    v.texCoords = reinterpret_cast<const float*>(vertex + kModelMeshVertexTexOffset);
    v.texSets = mesh.TexCoordSetCount;
    v.skin = SkinOf(list, source);
    return v;
}

// Whether a list holds everything its vertices are written from: a list of a record only half
// filled gets no device storage instead of being read through null or out of its mesh.
bool ListWritable(const ModelBaseTriangleList& l) {
    // An empty list passes even when its vertex arrays are null, because the loops over it then
    // read nothing. The mesh itself is required regardless, as its material and texture set count
    // choose the layout.
    const ModelBaseMesh* mesh = l.Mesh;
    if (mesh == nullptr || l.VertexCount < 0 ||
        (l.VertexCount > 0 && (mesh->Vertices == nullptr || l.VertexIndices == nullptr ||
                               l.SourceVertices == nullptr))) {
        return false;
    }
    // Index arrays are needed only where their count says there is something to read.
    if ((l.IndexCount > 0 && l.Indices == nullptr) ||
        (l.OutlineIndexCount > 0 && l.OutlineIndices == nullptr)) {
        return false;
    }
    // SourceOf and the shape positions address mesh data through these numbers unchecked, so one
    // entry outside the mesh rejects the whole list.
    for (int j = 0; j < l.VertexCount; ++j) {
        if (l.VertexIndices[j] < 0 || l.VertexIndices[j] >= mesh->VertexCount) return false;
    }
    return true;
}

// Picks the layouts with tangent and binormal. Slot choice, stride and vertex writers all depend
// on this answer, so they must keep asking the same question or the vertices would not fit their
// stride.
bool HasTangentFrame(const ModelBaseMesh& mesh) {
    return mesh.Material != nullptr && mesh.Material->NormalMapCount != 0;
}

// Limits the count to 0..8 and gives a single set two places: 0 stays 0, 1 becomes 2, 3 stays 3
// and 9 becomes 8. WriteD3D9Vertex relies on this when it doubles the one set.
int D3D9TexSlot(const ModelBaseMesh& mesh) {
    int sets = mesh.TexCoordSetCount;
    if (sets < 0) sets = 0;
    if (sets > 8) sets = 8;
    return sets == 1 ? 2 : sets;
}

// Copies bytes rather than storing floats, so out may be any byte position within a vertex.
void PutFloats(std::uint8_t* out, const float* values, int count) {
    std::memcpy(out, values, sizeof(float) * count);
}

// A texture set takes four floats although the mesh stores two; the last two are fixed at 1. A
// missing set is written as 0, 0, 1, 1.
void PutTexSet(std::uint8_t* out, const float* uv) {
    float set[4] = {uv != nullptr ? uv[0] : 0.0f, uv != nullptr ? uv[1] : 0.0f, 1.0f, 1.0f};
    PutFloats(out, set, 4);
}

// The matrix-index bytes of one group: three times the list-local matrix number, low 8 bits.
void PutIndices(std::uint8_t* out, const std::uint8_t* indices, int add) {
    // With index 5 and add 10 the byte is 45. A sum of up to 85 fits in the byte (3 * 85 = 255);
    // above that only the low bits remain.
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(3 * (indices[k] + add));
}

// The skinning of one copy: the source's own groups, or for a rigid list in the four-weight
// family matrix number `copy` alone.
struct CopySkin {
    // Room for both groups whatever the family; the writers take as many groups as the family has,
    // and unused ones stay zero.
    std::uint8_t indices[2][4];
    float weights[2][4];
};

// Each pack copy of a skinned list uses its own run of MatrixCount matrices. With 10 matrices,
// source index 3 in copy 2 becomes 3 * (3 + 20) = 69. A rigid list has one matrix per copy, so
// copy 2 gets index 6 with weight 1.
CopySkin SkinForCopy(const VertexSource& v, const ModelBaseTriangleList& list, int copy) {
    CopySkin c{};
    if (list.VertexType == 0 || list.VertexType == 3) {
        c.indices[0][0] = static_cast<std::uint8_t>(3 * copy);
        c.weights[0][0] = 1.0f;
        return c;
    }
    for (int g = 0; g < 2; ++g) {
        // A group the vertex type lacks keeps zero indices and zero weights.
        if (v.skin.indices[g] == nullptr) continue;
        PutIndices(c.indices[g], v.skin.indices[g], copy * list.MatrixCount);
        std::memcpy(c.weights[g], v.skin.weights[g], sizeof(float) * 4);
    }
    return c;
}

}  // namespace

// ---- Layouts ----

int ModelD3D11VertexStride(int tangent, int family) {
    // 64 bytes are position 12, normal 12, two colours 8 and two texture sets of 16. Tangent and
    // binormal add 24, and a skinning group adds 20: four index bytes and four floats. Family 2
    // with tangents is 88 + 40 = 128. WriteD3D11Vertex must fill exactly this much.
    int b = tangent ? 88 : 64;
    return b + (family == 1 ? 20 : family == 2 ? 40 : 0);
}

int ModelD3D9VertexStride(int tangent, int family, int texSets) {
    // These sizes include the 12 bytes of position: 12 + 4 + 16 = 32 for one group and 12 + 8 + 32
    // = 52 for two. The 20 added below are the normal and two colours. A plain rigid vertex with
    // two texture sets is 12 + 20 + 32 = 64.
    int weights = family == 1 ? 32 : family == 2 ? 52 : 12;
    return weights + (tangent ? 24 : 0) + 20 + 16 * texSets;
}

std::uint32_t ModelD3D9RigidFvf(int texSets) {
    // 0xD2 joins the Direct3D 9 flags for position, normal, diffuse and specular; the number of
    // texture sets goes in from bit 8. The loop marks every set as four floats wide, matching
    // PutTexSet. Two sets give 0xA02D2.
    std::uint32_t fvf = 0xD2 | static_cast<std::uint32_t>(texSets) << 8;
    for (int k = 0; k < texSets; ++k) fvf |= 2u << (16 + 2 * k);
    return fvf;
}

int ModelListLayoutFamily(const ModelBaseTriangleList* list, int packDraw, int kind) {
    // The family is the number of skinning groups in a vertex. A rigid list joins family 1 for
    // pack drawing, because its copies can be told apart only by a matrix index in the vertex. A
    // result of -1 means the list gets no shared buffer, which on Direct3D 9 includes type 3.
    switch (list->VertexType) {
        case 0:
            return packDraw ? 1 : 0;
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return kind == 2 ? 0 : -1;
        default:
            return -1;
    }
}

namespace {

// One vertex in the Direct3D 11 layout; the same for all families up to the skinning groups.
void WriteD3D11Vertex(std::uint8_t* out, const VertexSource& v, int tangent, int family,
                      const CopySkin& skin) {
    // The fixed part: position at 0, normal at 12, colours at 24 and 28, texture sets at 32 and
    // 48. Tangent, binormal and skinning groups follow it.
    PutFloats(out, v.position, 3);
    PutFloats(out + 12, v.normalRecord, 3);
    // Bytes 0 and 2 of each colour trade places here, while the Direct3D 9 layout takes the
    // colours as the mesh stores them.
    const std::uint8_t diffuse[4] = {v.diffuse[2], v.diffuse[1], v.diffuse[0], v.diffuse[3]};
    const std::uint8_t specular[4] = {v.specular[2], v.specular[1], v.specular[0], v.specular[3]};
    std::memcpy(out + 24, diffuse, 4);
    std::memcpy(out + 28, specular, 4);
    // The layout has two texture sets in any case. A mesh with one set has it written to both
    // places, and a mesh without any passes null on to PutTexSet.
    const float* set0 = v.texSets >= 1 ? v.texCoords : nullptr;
    const float* set1 = v.texSets >= 2 ? v.texCoords + 2 : set0;
    PutTexSet(out + 32, set0);
    PutTexSet(out + 48, set1);
    int b = 64;
    if (tangent) {
        PutFloats(out + 64, v.normalRecord + 3, 3);
        PutFloats(out + 76, v.normalRecord + 6, 3);
        b = 88;
    }
    // Each group is its indices followed directly by its weights, unlike the Direct3D 9 layout.
    // Family 0 writes none, so its skin argument is not read.
    for (int g = 0; g < family; ++g) {
        std::memcpy(out + b + 20 * g, skin.indices[g], 4);
        PutFloats(out + b + 20 * g + 4, skin.weights[g], 4);
    }
}

// One vertex in the Direct3D 9 layout of its family, with s texture sets.
void WriteD3D9Vertex(std::uint8_t* out, const VertexSource& v, int tangent, int family, int texSlot,
                     const CopySkin& skin) {
    PutFloats(out, v.position, 3);
    // The running offset of the next field, since the skinning and tangent parts vary in size. It
    // must end at the size ModelD3D9VertexStride returns for the same arguments.
    int at = 12;
    if (family == 1) {
        std::memcpy(out + 12, skin.indices[0], 4);
        PutFloats(out + 16, skin.weights[0], 4);
        at = 32;
    } else if (family == 2) {
        // Both index groups come first and both weight groups after them.
        std::memcpy(out + 12, skin.indices[0], 4);
        std::memcpy(out + 16, skin.indices[1], 4);
        PutFloats(out + 20, skin.weights[0], 4);
        PutFloats(out + 36, skin.weights[1], 4);
        at = 52;
    }
    // Tangent and binormal stand before the normal here, while the Direct3D 11 layout puts them
    // near the end.
    if (tangent) {
        PutFloats(out + at, v.normalRecord + 3, 3);
        PutFloats(out + at + 12, v.normalRecord + 6, 3);
        at += 24;
    }
    PutFloats(out + at, v.normalRecord, 3);
    std::memcpy(out + at + 12, v.diffuse, 4);
    std::memcpy(out + at + 16, v.specular, 4);
    at += 20;
    for (int k = 0; k < texSlot; ++k) {
        // One set written twice: the layout holds two.
        int set = v.texSets == 1 ? 0 : k;
        PutTexSet(out + at + 16 * k, v.texCoords + 2 * set);
    }
}

// texSlot matters to Direct3D 9 alone, as the Direct3D 11 layout has a fixed number of texture
// sets.
void WriteVertex(int kind, std::uint8_t* out, const VertexSource& v, int tangent, int family,
                 int texSlot, const CopySkin& skin) {
    if (kind == 2) {
        WriteD3D11Vertex(out, v, tangent, family, skin);
    } else {
        WriteD3D9Vertex(out, v, tangent, family, texSlot, skin);
    }
}

void WriteIndexCopies(std::uint16_t* out, const std::uint16_t* indices, int count, int copies,
                      int vertexCount) {
    // Copies stand one after another, each pointing at its own vertices. With 6 indices and 4
    // vertices, index 2 at place 2 reappears in copy 1 at place 8 as 6. The values count from the
    // list's first vertex, so BufferStartVertex is not included in them.
    for (int c = 0; c < copies; ++c) {
        for (int i = 0; i < count; ++i) {
            out[c * count + i] = static_cast<std::uint16_t>(indices[i] + c * vertexCount);
        }
    }
}

// Writes one triangle list, pack copies included, into its record's write areas.
void WriteTriangleList(int kind, const ModelBaseHandleData& base, const ModelBaseTriangleList& l,
                       int texSlot) {
    // The list must already have been assigned a record with open write areas;
    // SetupModelBaseVertexBuffers skips the others before calling.
    ModelVertexBuffer& record = *l.VertexBuffer;
    const ModelBaseMesh& mesh = *l.Mesh;
    int tangent = HasTangentFrame(mesh) ? 1 : 0;
    int family = ModelListLayoutFamily(&l, base.PackDrawEnabled, kind);
    // Must agree with the count used when the list's room was reserved, or the copies would run
    // into the next list's part of the buffer.
    int copies = base.PackDrawEnabled ? l.PackCount : 1;
    if (copies < 1) copies = 1;
    // BufferStartVertex counts vertices, so the stride turns it into bytes.
    auto* vertices = static_cast<std::uint8_t*>(record.VertexWriteArea) +
                     static_cast<std::size_t>(l.BufferStartVertex) * record.VertexStride;
    // A processor-skinned list of a pack draw gets only its indices.
    bool writeVertices = !(l.VertexType == 3 && base.PackDrawEnabled);
    for (int c = 0; c < copies && writeVertices; ++c) {
        for (int j = 0; j < l.VertexCount; ++j) {
            VertexSource v = SourceOf(l, j, nullptr);
            // The copies of a vertex differ in their matrix indices alone; position, normal and
            // colours repeat.
            CopySkin skin = SkinForCopy(v, l, c);
            std::uint8_t* out =
                vertices + (static_cast<std::size_t>(c) * l.VertexCount + j) * record.VertexStride;
            WriteVertex(kind, out, v, tangent, family, texSlot, skin);
        }
    }
    auto* indices = static_cast<std::uint16_t*>(record.IndexWriteArea);
    if (l.IndexCount > 0 && l.Indices != nullptr) {
        WriteIndexCopies(indices + l.BufferStartIndex, l.Indices, l.IndexCount, copies,
                         l.VertexCount);
    }
    // The outline indices follow all copies of the normal ones, at the place the assignment step
    // set aside, and refer to the same vertices.
    if (l.OutlineIndexCount > 0 && l.OutlineIndices != nullptr) {
        WriteIndexCopies(indices + l.BufferOutlineStartIndex, l.OutlineIndices, l.OutlineIndexCount,
                         copies, l.VertexCount);
    }
}

// Returns a zeroed record, so its counts, links and objects start empty, or null when memory runs
// out. The caller links it into a slot's chain, from which it is later freed.
ModelVertexBuffer* NewRecord() {
    auto* record = static_cast<ModelVertexBuffer*>(DX_ALLOC(sizeof(ModelVertexBuffer)));
    if (record == nullptr) return nullptr;
    std::memset(record, 0, sizeof(ModelVertexBuffer));
    record->DeviceObjects = record->Device;
    return record;
}

// Detaches the lists from one record, or from every record when null is passed. It must run when a
// record is freed, since later steps take a non-null VertexBuffer as usable.
void ClearListReferences(ModelBaseHandleData& base, const ModelVertexBuffer* record) {
    for (int i = 0; i < base.TriangleListCount; ++i) {
        if (record == nullptr || base.TriangleLists[i].VertexBuffer == record) {
            base.TriangleLists[i].VertexBuffer = nullptr;
        }
    }
}

// The device objects of a record: Direct3D 9 keeps its FVF code in the first word.
void** BufferObjects(int kind, ModelVertexBuffer& record) {
    // Entry 0 of the result is the vertex buffer and entry 1 the index buffer on both back ends.
    // They are Device[1] and Device[2] on Direct3D 9, and Device[0] and Device[1] on Direct3D 11.
    return record.Device + (kind == 1 ? 1 : 0);
}

// Lets go of the buffers and write areas but not of the record, which the caller unlinks and
// frees. Pass locked as true only while the Direct3D 9 buffers that remain are still locked.
void ReleaseRecordObjects(int kind, ModelVertexBuffer& record, int loaderThread, bool locked) {
    const ModelDeviceTable* t = Table(kind);
    void** objects = BufferObjects(kind, record);
    // On Direct3D 11 the write areas are memory of our own. On Direct3D 9 they point into the
    // locked buffers, so they are forgotten and not freed.
    if (kind == 2) {
        FreeTrackedMemory(record.VertexWriteArea);
        FreeTrackedMemory(record.IndexWriteArea);
    }
    record.VertexWriteArea = record.IndexWriteArea = nullptr;
    for (int k = 0; k < 2; ++k) {
        if (objects[k] == nullptr) continue;
        if (kind == 1) {
            // k is 0 for the vertex buffer and 1 for the index buffer, the same numbers the locks
            // were taken with. The unlock has to come before the release.
            if (locked && t->UnlockBufferQueueable) {
                t->UnlockBufferQueueable(objects[k], k, loaderThread);
            }
            if (t->ReleaseResourceQueueable) t->ReleaseResourceQueueable(objects[k], loaderThread);
        } else if (t->ReleaseBufferQueueable) {
            t->ReleaseBufferQueueable(objects[k], loaderThread);
        }
        objects[k] = nullptr;
    }
}

// Tears down every record after a failed creation.
int FailSetup(int kind, ModelBaseHandleData& base, int loaderThread) {
    for (int slot = 0; slot < kModelLayoutSlots; ++slot) {
        ModelVertexBuffer* record = base.VertexBufferFirst[slot];
        while (record != nullptr) {
            // Read before the record is freed, as the link lies inside it.
            ModelVertexBuffer* next = record->Next;
            ReleaseRecordObjects(kind, *record, loaderThread, true);
            FreeTrackedMemory(record);
            record = next;
        }
        base.VertexBufferFirst[slot] = base.VertexBufferLast[slot] = nullptr;
        base.VertexBufferCounts[slot] = 0;
    }
    // Counts, chains and list references go back to empty together, so a later call can start the
    // set-up afresh. The result is always -1, which lets the callers return it directly.
    base.VertexBufferRecordCount = 0;
    ClearListReferences(base, nullptr);
    return -1;
}

// Creates a record's device objects and write areas. 0, -1 on failure; 1 when the record gets no
// device storage on this device (the final check then drops it).
int CreateRecordObjects(int kind, ModelVertexBuffer& record, int family, int tangent, int texSlot,
                        int loaderThread) {
    const ModelDeviceTable* t = Table(kind);
    void** objects = BufferObjects(kind, record);
    // Direct3D 11 buffers are filled in ordinary memory first and sent to the device at the end of
    // the set-up. A failure partway leaves the finished pieces in the record for FailSetup to
    // release.
    if (kind == 2) {
        int stride = ModelD3D11VertexStride(tangent, family);
        record.VertexStride = stride;
        std::uint32_t vertexBytes = static_cast<std::uint32_t>(record.VertexCount) * stride;
        std::uint32_t indexBytes = static_cast<std::uint32_t>(record.IndexCount) * 2;
        if (t->CreateBuffer == nullptr ||
            t->CreateBuffer(vertexBytes, kBindVertexBuffer, &objects[0], loaderThread) < 0) {
            return -1;
        }
        record.VertexWriteArea = DX_ALLOC(vertexBytes);
        if (record.VertexWriteArea == nullptr) return -1;
        if (t->CreateBuffer(indexBytes, kBindIndexBuffer, &objects[1], loaderThread) < 0) return -1;
        record.IndexWriteArea = DX_ALLOC(indexBytes);
        if (record.IndexWriteArea == nullptr) return -1;
        return 0;
    }
    // Without shaders only the plain rigid layout can be drawn on Direct3D 9. The record keeps
    // null objects, so the filling step passes it by and its lists end up without a shared buffer.
    if ((family != 0 || tangent != 0) && !GraphicsSystemState.ShadersUsable) return 1;
    int stride = ModelD3D9VertexStride(tangent, family, texSlot);
    record.VertexStride = stride;
    std::uint32_t fvf = family == 0 && tangent == 0 ? ModelD3D9RigidFvf(texSlot) : 0;
    // Kept in the word BufferObjects skips. A Model's own buffers read the code back from here, so
    // that they are made with the same vertex format.
    record.Device[0] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(fvf));
    std::uint32_t vertexBytes = static_cast<std::uint32_t>(record.VertexCount) * stride;
    std::uint32_t indexBytes = static_cast<std::uint32_t>(record.IndexCount) * 2;
    if (t->CreateVertexBuffer == nullptr || t->CreateIndexBuffer == nullptr ||
        t->LockBuffer == nullptr) {
        return -1;
    }
    // These Direct3D 9 calls report success as 0 exactly, whereas CreateBuffer above fails on a
    // negative value.
    if (t->CreateVertexBuffer(vertexBytes, kUsageWriteOnly, fvf, kPoolDefault, &objects[0],
                              loaderThread) != 0) {
        return -1;
    }
    // The lock stays open while the lists are written and ends in the last stage of the set-up.
    if (t->LockBuffer(objects[0], 0, 0, 0, &record.VertexWriteArea, 0, loaderThread) != 0) {
        record.VertexWriteArea = nullptr;
        // Not locked: the failure path must not unlock it.
        if (t->ReleaseResourceQueueable) t->ReleaseResourceQueueable(objects[0], loaderThread);
        objects[0] = nullptr;
        return -1;
    }
    if (t->CreateIndexBuffer(indexBytes, kUsageWriteOnly, kFormatIndex16, kPoolDefault, &objects[1],
                             loaderThread) != 0) {
        return -1;
    }
    // If this fails, the vertex buffer is still locked and stays in the record, where FailSetup
    // unlocks and releases it.
    if (t->LockBuffer(objects[1], 1, 0, 0, &record.IndexWriteArea, 0, loaderThread) != 0) {
        record.IndexWriteArea = nullptr;
        if (t->ReleaseResourceQueueable) t->ReleaseResourceQueueable(objects[1], loaderThread);
        objects[1] = nullptr;
        return -1;
    }
    return 0;
}

// Shared buffers on Direct3D 9 need a present device, hardware drawing and shader model 2.0. A
// missing table entry counts as no.
bool D3D9DeviceHoldsModelBuffers() {
    const ModelDeviceTable* t = Table(1);
    if (t == nullptr || !GraphicsSystemState.DevicePresent || !IsHardwareDrawing()) return false;
    return t->ShaderModel20Usable != nullptr && t->ShaderModel20Usable() != 0;
}

// Calls visit with the handle of each loaded Model made from base. It passes the handle and not
// the record, so the visitor does its own lookup.
template <typename F>
void WalkModelsOf(const ModelBaseHandleData* base, F&& visit) {
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_MODEL];
    for (int i = type.lowestUsed; type.registered && i <= type.highestUsed; ++i) {
        // The used range is checked against the table's size before the slot is read.
        if (i < 0 || i >= type.max) continue;
        HandleHeader* record = type.slots[i];
        // A Model still being loaded in the background is left out, as its record may not be
        // filled yet.
        if (record == nullptr || record->asyncPending != 0) continue;
        auto* model = reinterpret_cast<ModelHandleData*>(record);
        if (model->Base == base) visit(record->handle);
    }
}

}  // namespace

// ---- The shared buffers of a ModelBase ----

void ModelWriteD3D11RigidVertex(std::uint8_t* out, const ModelBaseTriangleList* list, int j) {
    // Writes the undeformed vertex without skinning groups, whatever the list's type; out needs 64
    // bytes, or 88 with a tangent frame. The empty CopySkin is not read for family 0.
    const VertexSource v = SourceOf(*list, j, nullptr);
    WriteD3D11Vertex(out, v, HasTangentFrame(*list->Mesh) ? 1 : 0, 0, CopySkin{});
}

// Works in stages that depend on each other: lists are assigned to records by layout, empty
// records are dropped, device buffers are made at their final size, lists are written, and the
// buffers are handed over. Sizes must be final before creation, since a buffer is made once for
// all its lists. Returns 0 also when this device needs no shared buffers, and -1 on failure.
int SetupModelBaseVertexBuffers(HandleValue handle, int loaderThread) {
    int kind = GraphicsBackendKind;
    if (kind != 1 && kind != 2) return 0;
    if (Table(kind) == nullptr) return 0;
    if (kind == 1 && !D3D9DeviceHoldsModelBuffers()) return 0;
    auto* base = reinterpret_cast<ModelBaseHandleData*>(
        LookUpModelRecord(handle, DX_HANDLETYPE_MODEL_BASE, loaderThread == 0));
    if (base == nullptr) return -1;
    // A repeated call does nothing once the buffers stand.
    if (base->VertexBuffersReady) return 0;

    // The chains are cleared without being freed: a base that is not ready holds no records,
    // because a failed set-up has already released them.
    std::memset(base->VertexBufferCounts, 0, sizeof(base->VertexBufferCounts));
    std::memset(base->VertexBufferFirst, 0, sizeof(base->VertexBufferFirst));
    std::memset(base->VertexBufferLast, 0, sizeof(base->VertexBufferLast));
    base->VertexBufferRecordCount = 0;
    // The record still being filled for each layout slot.
    ModelVertexBuffer* current[kModelLayoutSlots] = {};

    // Assignment.
    for (int i = 0; i < base->TriangleListCount; ++i) {
        ModelBaseTriangleList& l = base->TriangleLists[i];
        l.VertexBuffer = nullptr;
        int family = ModelListLayoutFamily(&l, base->PackDrawEnabled, kind);
        // A list left out here keeps its null VertexBuffer, which the later stages take as the
        // sign to skip it.
        if (family < 0 || !ListWritable(l)) continue;
        int tangent = HasTangentFrame(*l.Mesh) ? 1 : 0;
        // Direct3D 11 vertices hold two texture sets in any case, so those lists share one texture
        // slot instead of being split by set count.
        int texSlot = kind == 2 ? 2 : D3D9TexSlot(*l.Mesh);
        int slot = ModelLayoutSlot(family, tangent, texSlot);
        int copies = base->PackDrawEnabled ? (l.PackCount < 1 ? 1 : l.PackCount) : 1;
        // Room for all pack copies is reserved together: 100 vertices with 3 copies take 300
        // places.
        int vertexNeed = l.VertexCount * copies;
        int indexNeed = (l.IndexCount + l.OutlineIndexCount) * copies;
        ModelVertexBuffer* record = current[slot];
        // A record that holds nothing yet takes the list even when the list alone reaches a
        // limit, so that no empty record goes to the device.
        bool full = record != nullptr && (record->VertexCount > 0 || record->IndexCount > 0) &&
                    (record->IndexCount + indexNeed >= kModelBufferIndexLimit ||
                     record->VertexCount + vertexNeed >= kModelBufferVertexLimit);
        // Reaching a limit exactly already counts as full. The new record joins the end of the
        // slot's chain, and the earlier one takes no more lists.
        if (record == nullptr || full) {
            ModelVertexBuffer* fresh = NewRecord();
            if (fresh == nullptr) return FailSetup(kind, *base, loaderThread);
            ++base->VertexBufferRecordCount;
            ++base->VertexBufferCounts[slot];
            if (record == nullptr) {
                base->VertexBufferFirst[slot] = fresh;
            } else {
                record->Next = fresh;
                fresh->Previous = record;
            }
            base->VertexBufferLast[slot] = fresh;
            current[slot] = record = fresh;
        }
        // The list starts where the record's contents end so far. With 30 indices, 12 outline
        // indices and 2 copies, the outline part starts 60 places after the list's start and the
        // record grows by 84.
        l.VertexBuffer = record;
        l.BufferStartVertex = record->VertexCount;
        l.BufferStartIndex = record->IndexCount;
        l.BufferOutlineStartIndex = record->IndexCount + l.IndexCount * copies;
        record->VertexCount += vertexNeed;
        record->IndexCount += indexNeed;
    }

    // Trimming: a slot whose last record holds no index loses it.
    for (int slot = 0; slot < kModelLayoutSlots; ++slot) {
        ModelVertexBuffer* last = base->VertexBufferLast[slot];
        // Nothing has been created on the device yet, so dropping the record takes unlinking and
        // freeing alone.
        if (last == nullptr || last->IndexCount != 0) continue;
        base->VertexBufferLast[slot] = last->Previous;
        if (last->Previous != nullptr) {
            last->Previous->Next = nullptr;
        } else {
            base->VertexBufferFirst[slot] = nullptr;
        }
        // Lists with vertices but no indices may still point at this record, so they are detached
        // before it is freed.
        ClearListReferences(*base, last);
        FreeTrackedMemory(last);
        --base->VertexBufferRecordCount;
        --base->VertexBufferCounts[slot];
    }

    // Creation.
    for (int family = 0; family < kModelLayoutFamilies; ++family) {
        for (int tangent = 0; tangent < 2; ++tangent) {
            for (int texSlot = 0; texSlot < kModelTexCoordSlots; ++texSlot) {
                int slot = ModelLayoutSlot(family, tangent, texSlot);
                for (ModelVertexBuffer* r = base->VertexBufferFirst[slot]; r != nullptr;
                     r = r->Next) {
                    // Only a negative result ends the set-up. A 1 leaves the record without
                    // objects for the final check to drop.
                    if (CreateRecordObjects(kind, *r, family, tangent, texSlot, loaderThread) < 0) {
                        return FailSetup(kind, *base, loaderThread);
                    }
                }
            }
        }
    }

    // Filling.
    for (int i = 0; i < base->TriangleListCount; ++i) {
        ModelBaseTriangleList& l = base->TriangleLists[i];
        if (l.VertexBuffer == nullptr) continue;
        void** objects = BufferObjects(kind, *l.VertexBuffer);
        // Such a record has no write areas, so there is nowhere to write the list.
        if (objects[0] == nullptr || objects[1] == nullptr) continue;
        WriteTriangleList(kind, *base, l, kind == 2 ? 2 : D3D9TexSlot(*l.Mesh));
    }

    // Final check and delivery.
    const ModelDeviceTable* t = Table(kind);
    for (int slot = 0; slot < kModelLayoutSlots; ++slot) {
        ModelVertexBuffer* r = base->VertexBufferFirst[slot];
        while (r != nullptr) {
            ModelVertexBuffer* next = r->Next;
            void** objects = BufferObjects(kind, *r);
            // Unlinks the record from both neighbours and from the ends of the chain, then
            // detaches its lists, and frees it last.
            if (objects[0] == nullptr || objects[1] == nullptr) {
                if (r->Previous != nullptr) r->Previous->Next = r->Next;
                if (r->Next != nullptr) r->Next->Previous = r->Previous;
                if (base->VertexBufferFirst[slot] == r) base->VertexBufferFirst[slot] = r->Next;
                if (base->VertexBufferLast[slot] == r) base->VertexBufferLast[slot] = r->Previous;
                ReleaseRecordObjects(kind, *r, loaderThread, true);
                ClearListReferences(*base, r);
                FreeTrackedMemory(r);
                --base->VertexBufferRecordCount;
                --base->VertexBufferCounts[slot];
            } else if (kind == 2) {
                // Sends the whole vertex and index areas in one go, now that every list of the
                // record has been written.
                if (t->UpdateSubresource) {
                    t->UpdateSubresource(
                        objects[0], static_cast<std::uint32_t>(r->VertexCount) * r->VertexStride,
                        r->VertexWriteArea, loaderThread);
                    t->UpdateSubresource(objects[1], static_cast<std::uint32_t>(r->IndexCount) * 2,
                                         r->IndexWriteArea, loaderThread);
                }
            } else if (t->UnlockBufferQueueable) {
                // Ends the locks taken at creation. The second argument is 0 for vertices and 1
                // for indices, as it was when locking.
                t->UnlockBufferQueueable(objects[0], 0, loaderThread);
                t->UnlockBufferQueueable(objects[1], 1, loaderThread);
            }
            r = next;
        }
    }
    for (int slot = 0; slot < kModelLayoutSlots; ++slot) {
        for (ModelVertexBuffer* r = base->VertexBufferFirst[slot]; r != nullptr; r = r->Next) {
            // The areas are freed only after the upload above has been given them.
            if (kind == 2) {
                FreeTrackedMemory(r->VertexWriteArea);
                FreeTrackedMemory(r->IndexWriteArea);
            }
            // Direct3D 9's areas were the locks, now ended.
            r->VertexWriteArea = r->IndexWriteArea = nullptr;
        }
    }
    // Set only once everything has succeeded, so a failed set-up can be tried again.
    base->VertexBuffersReady = 1;
    // Models that already exist get their own buffers now, because those take stride and format
    // from the shared records just made. A failure there does not change this function's result.
    WalkModelsOf(base,
                 [&](HandleValue model) { SetupModelInstanceVertexBuffers(model, loaderThread); });
    return 0;
}

// ---- A Model's instance buffers ----

int SetupModelInstanceVertexBuffers(HandleValue handle, int loaderThread) {
    // Gives a Model storage of its own for lists whose vertices shapes can move. Storage that
    // already exists is kept, so the call can be repeated. New storage holds no deformed vertices
    // yet; the raised flags make the next UpdateModelShapeVertices fill it.
    int kind = GraphicsBackendKind;
    if (kind != 1 && kind != 2) return 0;
    if (!ModelSystemState.Initialised) return -1;
    auto* model = reinterpret_cast<ModelHandleData*>(
        LookUpModelRecord(handle, DX_HANDLETYPE_MODEL, loaderThread == 0));
    if (model == nullptr) return -1;
    ModelBaseHandleData* base = model->Base;
    const ModelDeviceTable* t = Table(kind);
    if (base == nullptr || t == nullptr || model->Frames == nullptr) return 0;

    bool deviceUsable = false;
    bool shaders = GraphicsSystemState.ShadersUsable != 0;
    if (kind == 1) {
        deviceUsable = GraphicsSystemState.DevicePresent && IsHardwareDrawing() &&
                       ((t->HardwareVertexProcessing && t->HardwareVertexProcessing()) ||
                        (t->ShaderModel20Usable && t->ShaderModel20Usable()));
        // With neither a usable device nor shaders nothing is made here. WriteShapeList then makes
        // the copies when a shape update first needs them.
        if (!deviceUsable && !shaders) return 0;
    }
    for (int f = 0; f < base->FrameCount; ++f) {
        const ModelBaseFrame& baseFrame = base->Frames[f];
        ModelFrame& frame = model->Frames[f];
        if (baseFrame.ShapeCount == 0) continue;
        for (int m = 0; m < baseFrame.MeshCount; ++m) {
            const ModelBaseMesh& mesh = baseFrame.FirstMesh[m];
            if (!mesh.HasShapes) continue;
            for (int k = 0; k < mesh.TriangleListCount; ++k) {
                const ModelBaseTriangleList& l = mesh.TriangleLists[k];
                // The Model's lists run parallel to the base's array, so the distance from the
                // start of that array is the index. This needs the mesh's lists to lie inside
                // base->TriangleLists.
                ModelTriangleList& ml = model->TriangleLists[&l - base->TriangleLists];
                if (ml.DeviceObjects == nullptr) ml.DeviceObjects = ml.Device;
                void** objects = ml.DeviceObjects;
                if (kind == 1) {
                    if (!Direct3D9ShapeListOnDevice(l, deviceUsable)) {
                        // The drawer skins or copies this list on the processor from the
                        // Model's copy of its source vertices, whose positions the shape
                        // update deforms.
                        if (ml.ShapeSourceVertices != nullptr || l.SourceVertices == nullptr)
                            continue;
                        if (!MakeShapeSourceCopy(l, ml)) return -1;
                        // Both flags are needed: the update returns at once without the Model's
                        // flag and passes over a frame without its own.
                        model->ShapesChanged = 1;
                        frame.ShapesChanged = 1;
                        continue;
                    }
                    // The shared record supplies stride and vertex format, so a list without one
                    // gets no buffer of its own either.
                    if (objects[0] != nullptr || l.VertexBuffer == nullptr) continue;
                    if (t->CreateVertexBuffer) {
                        auto fvf = static_cast<std::uint32_t>(
                            reinterpret_cast<std::uintptr_t>(l.VertexBuffer->Device[0]));
                        // Stride times vertices times copies: 64 bytes, 100 vertices and 3 copies
                        // make 19200. WriteShapeList must use the same count of copies to stay
                        // inside.
                        std::uint32_t bytes =
                            static_cast<std::uint32_t>(l.VertexBuffer->VertexStride) *
                            l.VertexCount * StoredCopies(*base, l);
                        if (t->CreateVertexBuffer(bytes, kUsageWriteOnlyDynamic, fvf, kPoolDefault,
                                                  &objects[0], loaderThread) != 0) {
                            // A failed creation leaves null and the loop goes on to the other
                            // lists; WriteShapeList tests for null before it locks.
                            objects[0] = nullptr;
                        }
                    }
                    model->ShapesChanged = 1;
                    frame.ShapesChanged = 1;
                    continue;
                }
                // On Direct3D 11 the two places mean different things: objects[0] is plain memory
                // with three floats of position per vertex for type 3, and objects[1] is a device
                // buffer for the other types.
                if (l.VertexType == 3) {
                    if (objects[0] != nullptr) continue;
                    objects[0] = DX_ALLOC(static_cast<std::size_t>(l.VertexCount) * 12);
                    if (objects[0] == nullptr) return -1;
                } else {
                    if (objects[1] != nullptr || l.VertexBuffer == nullptr) continue;
                    std::uint32_t bytes = static_cast<std::uint32_t>(l.VertexBuffer->VertexStride) *
                                          l.VertexCount * StoredCopies(*base, l);
                    if (t->CreateBuffer == nullptr ||
                        t->CreateBuffer(bytes, kBindVertexBuffer, &objects[1], loaderThread) < 0) {
                        // Unlike on Direct3D 9, a failure here ends the call with -1. Storage made
                        // for earlier lists stays, and a later call continues from there.
                        objects[1] = nullptr;
                        return -1;
                    }
                }
                model->ShapesChanged = 1;
                frame.ShapesChanged = 1;
            }
        }
    }
    return 0;
}

// ---- The shape update ----

int ModelWorkBufferSetup(std::size_t size) {
    // The buffer grows but does not shrink, and its contents are lost when it grows, so ask for
    // the size before writing. The extra 16384 bytes spare a new allocation when the need rises a
    // little: a request for 1000 bytes allocates 17392.
    if (WorkBuffer != nullptr && WorkBufferSize >= size) return 0;
    FreeTrackedMemory(WorkBuffer);
    // Pointer and size are reset before the new allocation, so a failure leaves no stale size
    // behind.
    WorkBuffer = nullptr;
    WorkBufferSize = 0;
    std::size_t rounded = (size + 16384 + 15) & ~static_cast<std::size_t>(15);
    WorkBuffer = DX_ALLOC(rounded);
    if (WorkBuffer == nullptr) {
        WriteLogFormatUtf16(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n",
                            static_cast<int>(rounded));
        return -1;
    }
    WorkBufferSize = rounded;
    return 0;
}

std::size_t ModelWorkBufferBytes() {
    return WorkBufferSize;
}

// The next ModelWorkBufferSetup allocates the buffer anew.
void ReleaseModelWorkBuffer() {
    FreeTrackedMemory(WorkBuffer);
    WorkBuffer = nullptr;
    WorkBufferSize = 0;
}

namespace {

// In mode 1 the shape's own rate stands alone. Otherwise the animation slots add to it: a rate of
// 0.2 with one slot blended at 0.5 whose frame data says 0.8 gives 0.6. The sum is not limited to
// 1.
float ShapeRate(const ModelHandleData& model, int frameIndex, int shapeIndex,
                const ModelShapeState& state) {
    if (state.RateMode == 1) return state.Rate;
    float rate = state.Rate;
    for (int s = 0; s < model.SlotCount && model.Slots != nullptr && model.SlotLinks != nullptr;
         ++s) {
        // The links form a table with one row of SlotCount entries per frame: frame 3, slot 1 of 4
        // is entry 13.
        const ModelSlotLink& link = model.SlotLinks[frameIndex * model.SlotCount + s];
        if (!link.Active || model.Slots[s].ExcludedFromShapes || link.FrameData == nullptr ||
            link.FrameData->ShapeRates == nullptr) {
            continue;
        }
        rate += link.BlendRate * link.FrameData->ShapeRates[shapeIndex];
    }
    return rate;
}

// Writes a shape mesh's list into the Model's own storage. False when the work buffer could not
// grow or the list's copy could not be made, so that the caller raises the frame's flag again.
bool WriteShapeList(int kind, const ModelBaseHandleData& base, const ModelBaseTriangleList& l,
                    ModelTriangleList& ml, const float* shapeVertices, bool rigidOnDevice) {
    const ModelDeviceTable* t = Table(kind);
    void** objects = ml.DeviceObjects;
    // Shape vertices are six floats per mesh vertex, position then normal, so the list vertex is
    // first turned into its mesh vertex.
    auto positionOf = [&](int j) { return shapeVertices + 6 * l.VertexIndices[j]; };
    const ModelBaseMesh& mesh = *l.Mesh;
    int tangent = HasTangentFrame(mesh) ? 1 : 0;
    int family = ModelListLayoutFamily(&l, base.PackDrawEnabled, kind);
    if (kind == 2) {
        if (l.VertexType == 3) {
            // Without storage there is nothing to write, and true keeps the caller from raising
            // the flags for this list.
            if (objects == nullptr || objects[0] == nullptr) return true;
            auto* out = static_cast<float*>(objects[0]);
            for (int j = 0; j < l.VertexCount; ++j) std::memcpy(out + 3 * j, positionOf(j), 12);
            return true;
        }
        if (objects == nullptr || objects[1] == nullptr || l.VertexBuffer == nullptr) return true;
        int stride = l.VertexBuffer->VertexStride;
        const int copies = StoredCopies(base, l);
        std::size_t bytes = static_cast<std::size_t>(stride) * l.VertexCount * copies;
        // Must come before WorkBuffer is read, since growing replaces the block.
        if (ModelWorkBufferSetup(bytes) < 0) return false;
        auto* out = static_cast<std::uint8_t*>(WorkBuffer);
        for (int c = 0; c < copies; ++c) {
            for (int j = 0; j < l.VertexCount; ++j) {
                // The whole vertex is written again, not just its position, because the upload
                // replaces the entire buffer.
                VertexSource v = SourceOf(l, j, positionOf(j));
                WriteD3D11Vertex(out + (static_cast<std::size_t>(c) * l.VertexCount + j) * stride,
                                 v, tangent, family, SkinForCopy(v, l, c));
            }
        }
        if (t->UpdateSubresource) {
            t->UpdateSubresource(objects[1], static_cast<std::uint32_t>(bytes), WorkBuffer, 0);
        }
        return true;
    }
    bool devicePath = Direct3D9ShapeListOnDevice(l, rigidOnDevice);
    void* buffer = objects != nullptr ? objects[0] : nullptr;
    if (devicePath) {
        void* area = nullptr;
        if (buffer == nullptr || l.VertexBuffer == nullptr || t->LockBuffer == nullptr ||
            t->LockBuffer(buffer, 0, 0, 0, &area, kLockDiscard, 0) != 0 || area == nullptr) {
            return true;
        }
        int stride = l.VertexBuffer->VertexStride;
        int texSlot = D3D9TexSlot(mesh);
        const int copies = StoredCopies(base, l);
        // The discarding lock dropped the old contents, so all copies are written in full, in the
        // same order as in the shared buffer.
        for (int c = 0; c < copies; ++c) {
            for (int j = 0; j < l.VertexCount; ++j) {
                VertexSource v = SourceOf(l, j, positionOf(j));
                WriteD3D9Vertex(static_cast<std::uint8_t*>(area) +
                                    (static_cast<std::size_t>(c) * l.VertexCount + j) * stride,
                                v, tangent, family < 0 ? 0 : family, texSlot, SkinForCopy(v, l, c));
            }
        }
        if (t->UnlockBuffer) t->UnlockBuffer(buffer, 0);
        return true;
    }
    // A device that holds no model buffers never set the Model's lists up: their copies are made
    // here, or the shapes would never reach what is drawn.
    if (!MakeShapeSourceCopy(l, ml)) return false;
    // Still null for a list without source vertices, where the copy step succeeds without making
    // anything.
    if (ml.ShapeSourceVertices != nullptr) {
        auto* out = const_cast<std::uint8_t*>(AlignedSource(ml.ShapeSourceVertices));
        int size = SourceVertexSize(l);
        // Replaces just the 12 bytes of position in each record, leaving the rest as copied from
        // the base. There is one set of vertices here, without pack copies.
        for (int j = 0; j < l.VertexCount; ++j) {
            std::memcpy(
                out + static_cast<std::size_t>(j) * size + ModelSourcePositionOffset(l.VertexType),
                positionOf(j), 12);
        }
    }
    return true;
}

}  // namespace

// Rebuilds the deformed vertices of the frames marked as changed: base positions are restored,
// weighted shape offsets are added, and the results are written to each list's storage. A Model
// without changes returns 0 at once.
int UpdateModelShapeVertices(HandleValue handle) {
    int kind = GraphicsBackendKind;
    if (kind != 1 && kind != 2) return 0;
    if (!ModelSystemState.Initialised) return -1;
    auto* model =
        reinterpret_cast<ModelHandleData*>(LookUpModelRecord(handle, DX_HANDLETYPE_MODEL, 1));
    if (model == nullptr) return -1;
    if (!model->ShapesChanged) return 0;
    // Cleared before the work, so that a list that fails to be written can raise it again.
    model->ShapesChanged = 0;
    ModelBaseHandleData* base = model->Base;
    if (base == nullptr || model->Frames == nullptr || model->Meshes == nullptr ||
        Table(kind) == nullptr) {
        return 0;
    }
    bool rigidOnDevice = false;
    if (kind == 1) {
        const ModelDeviceTable* t = Table(1);
        rigidOnDevice = GraphicsSystemState.DevicePresent && IsHardwareDrawing() &&
                        t->ShaderModel20Usable && t->ShaderModel20Usable();
    }

    // Reset the shape meshes of changed frames to their base positions and normals.
    for (int i = 0; i < base->MeshCount; ++i) {
        const ModelBaseMesh& bm = base->Meshes[i];
        ModelMesh& mesh = model->Meshes[i];
        // Offsets are added on top of what the mesh holds, so it must first go back to its base
        // shape, or deformations would pile up from one update to the next. This runs for all
        // meshes before any frame adds its shapes.
        if (!bm.HasShapes || mesh.Frame == nullptr || !mesh.Frame->ShapesChanged ||
            mesh.ShapeVertices == nullptr || bm.Frame == nullptr || bm.Vertices == nullptr ||
            bm.Frame->Positions == nullptr) {
            continue;
        }
        for (int v = 0; v < bm.VertexCount; ++v) {
            const auto* vertex = static_cast<const std::uint8_t*>(bm.Vertices) +
                                 static_cast<std::size_t>(v) * bm.VertexSize;
            std::int32_t positionIndex, normalIndex;
            std::memcpy(&positionIndex, vertex, 4);
            std::memcpy(&normalIndex, vertex + 4, 4);
            // Positions are PositionSize bytes apart, of which the first 12 are the coordinates.
            const auto* position = static_cast<const std::uint8_t*>(bm.Frame->Positions) +
                                   static_cast<std::size_t>(positionIndex) * bm.Frame->PositionSize;
            std::memcpy(mesh.ShapeVertices + 6 * v, position, 12);
            if (bm.Frame->Normals != nullptr) {
                std::memcpy(mesh.ShapeVertices + 6 * v + 3,
                            bm.Frame->Normals + static_cast<std::size_t>(normalIndex) * 9, 12);
            }
        }
    }

    for (int f = 0; f < base->FrameCount; ++f) {
        const ModelBaseFrame& bf = base->Frames[f];
        ModelFrame& frame = model->Frames[f];
        if (bf.ShapeCount == 0 || !frame.ShapesChanged) continue;
        // Lowered before the lists are written, for the same reason as the Model's flag.
        frame.ShapesChanged = 0;
        // A Model with frozen shapes still has its lists written, but with the base positions
        // restored above.
        if (!model->ShapesFrozen && frame.ShapeStates != nullptr) {
            for (int s = 0; s < bf.ShapeCount; ++s) {
                const ModelShapeState& state = frame.ShapeStates[s];
                if (state.RateMode != 0 && state.RateMode != 1) continue;
                float rate = ShapeRate(*model, f, s, state);
                // Skips rates too small to matter and negative ones. Written as a negated
                // comparison, it also skips a rate that is not a number.
                if (!(rate >= 1e-7f) || state.BaseShape == nullptr) continue;
                const ModelBaseShape& shape = *state.BaseShape;
                for (int k = 0; k < shape.TargetCount; ++k) {
                    const ModelBaseShapeTarget& target = shape.Targets[k];
                    // The target names a mesh of the base; its place in that array finds the
                    // Model's own mesh, which holds the vertices to change.
                    std::ptrdiff_t meshIndex = target.Mesh - base->Meshes;
                    if (target.Mesh == nullptr || meshIndex < 0 || meshIndex >= base->MeshCount) {
                        continue;
                    }
                    ModelMesh& mesh = model->Meshes[meshIndex];
                    if (mesh.ShapeVertices == nullptr) continue;
                    for (std::uint32_t n = 0;
                         target.ShapeVertices != nullptr && n < target.VertexCount; ++n) {
                        const ModelBaseShapeVertex& sv = target.ShapeVertices[n];
                        // An entry that points outside the mesh is passed over and the others
                        // still apply.
                        if (sv.MeshVertex < 0 || sv.MeshVertex >= target.Mesh->VertexCount)
                            continue;
                        float* out = mesh.ShapeVertices + 6 * sv.MeshVertex;
                        for (int c = 0; c < 3; ++c) {
                            // Several shapes add up: a rate of 0.5 moves a vertex by half the
                            // stored offset, so an offset of 2 becomes 1. Normals are summed the
                            // same way and are not brought back to unit length.
                            out[c] += rate * sv.Position[c];
                            out[3 + c] += rate * sv.Normal[c];
                        }
                    }
                }
            }
        }
        // Runs after all shapes of the frame have been added, so each list is written once with
        // the combined result.
        for (int m = 0; m < bf.MeshCount && frame.Meshes != nullptr; ++m) {
            const ModelBaseMesh& bm = bf.FirstMesh[m];
            ModelMesh& mesh = frame.Meshes[m];
            if (!bm.HasShapes || mesh.ShapeVertices == nullptr) continue;
            for (int k = 0; k < bm.TriangleListCount; ++k) {
                const ModelBaseTriangleList& l = bm.TriangleLists[k];
                ModelTriangleList& ml = model->TriangleLists[&l - base->TriangleLists];
                // WriteShapeList reads through the list's mesh, indices and sources without
                // testing them.
                if (!ListWritable(l)) continue;
                if (!WriteShapeList(kind, *base, l, ml, mesh.ShapeVertices, rigidOnDevice)) {
                    // The buffer keeps its old contents: the next update tries again.
                    frame.ShapesChanged = 1;
                    // Both flags go up again, since the next call tests the Model's flag first;
                    // the remaining lists are still written now.
                    model->ShapesChanged = 1;
                }
            }
        }
    }
    return 0;
}

}  // namespace ZiDaz
