// The device-free half of the model mesh drawing (see DxModelDraw.h).
#include "Main/DxModelDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Main/DxBaseFunc.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxMemory.h"

namespace ZiDaz {

namespace {

// Rounds an address up to the next multiple of 16: 0x1009 becomes 0x1010, an address already on a
// multiple stays, and null stays null. Up to 15 bytes at the front are skipped, so the block
// behind the pointer needs that much spare room. The const is dropped, so callers that only read
// should store the result as const.
std::uint8_t* Aligned16(const void* pointer) {
    auto address = reinterpret_cast<std::uintptr_t>(pointer);
    return reinterpret_cast<std::uint8_t*>((address + 15) & ~static_cast<std::uintptr_t>(15));
}

// Copying the bytes lets the float sit at any offset of a raw vertex record, with no alignment or
// aliasing rule to respect.
float ReadFloat(const std::uint8_t* at) {
    float f;
    std::memcpy(&f, at, 4);
    return f;
}

void WriteFloats(std::uint8_t* at, const float* values, int count) {
    std::memcpy(at, values, sizeof(float) * static_cast<std::size_t>(count));
}

void ReadFloats(const std::uint8_t* at, float* values, int count) {
    std::memcpy(values, at, sizeof(float) * static_cast<std::size_t>(count));
}

// Blended matrix += weight x m.
void AddScaled(Matrix4x3F& out, const Matrix4x3F& m, float weight) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] += weight * m.m[r][c];
}

// Treats the vector as a column: each output is a matrix row times the input, plus the fourth
// column when translate is set. Normals pass false, since a direction must not move. The two
// arrays must not overlap, because out is written while in is still being read.
void Transform(const Matrix4x3F& m, const float in[3], float out[3], bool translate) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m.m[r][0] * in[0] + m.m[r][1] * in[1] + m.m[r][2] * in[2] +
                 (translate ? m.m[r][3] : 0.0f);
    }
}

// Compares the squared length of a row with 1, which saves the square root. A scale of 1.01 gives
// 1.0201 and counts as scaling, while rounding noise within about a thousandth of 1 does not.
bool RowScales(float x, float y, float z) {
    const float s = x * x + y * y + z * z;
    return s < 0.999f || static_cast<double>(s) > 1.001;
}

}  // namespace

// ---- The outline pass ----

bool ModelOutlinePassWanted(const ModelMesh* mesh, bool* widthsOnly) {
    // Cleared before the tests so that each early return below leaves it false.
    if (widthsOnly != nullptr) *widthsOnly = false;
    const ModelMaterial* material = mesh->Material;
    if (material == nullptr || material->BaseMaterial == nullptr) return false;
    const ModelHandleData* model = mesh->Frame != nullptr ? mesh->Frame->Model : nullptr;
    if (model != nullptr && model->OutlineOff != 0) return false;
    const int type = material->BaseMaterial->MaterialType;
    if (type != 1 && type != 2) return false;
    if (ShadowMapDrawingActive()) return false;
    // Either width is enough: a zero OutlineWidth with a set OutlineMinWidth still asks for the
    // pass.
    if (material->OutlineWidth > 1e-6f || material->OutlineMinWidth > 1e-6f) return true;
    // Reached when every other condition holds, so true here together with a false result means
    // that the widths alone ruled the pass out.
    if (widthsOnly != nullptr) *widthsOnly = true;
    return false;
}

// Widens an outline that would be too thin on screen. With a width of 0.02 that covers 0.5 on
// screen and no minimum given, the minimum becomes 1.125, the ratio is 2.25 and the result 0.045.
// An outline that already covers the minimum keeps its width.
float ModelOutlineWidthForScreen(float width, float minWidth, double screenWidth) {
    double m = minWidth;
    if (m < 1e-7) m = 1.125;
    if (screenWidth < m) {
        // A screen width this close to zero would make the division blow up, so a fixed large
        // factor takes its place.
        if (screenWidth < 1e-8) return width * 10000000.0f;
        return static_cast<float>(m / screenWidth) * width;
    }
    return width;
}

// Finds how wide the outline appears by projecting the frame's origin and a second point one
// outline width to the side, then hands the horizontal distance to ModelOutlineWidthForScreen. The
// mesh must have both a material and a frame, as neither is tested here.
float ModelOutlineWorldWidth(const ModelMesh* mesh) {
    const ModelMaterial* material = mesh->Material;
    const float w = material->OutlineWidth;
    const Matrix4x3F& local = mesh->Frame->LocalWorldMatrix;
    const Vector3D p{local.m[0][3], local.m[1][3], local.m[2][3]};
    const Matrix4D& view = GraphicsSystemState.Matrices.View;
    // The first column of a row-vector view matrix is the camera's sideways axis in world space,
    // so the offset shows up as a horizontal distance whichever way the camera is turned.
    const Vector3D q{p.x + w * view.m[0][0], p.y + w * view.m[1][0], p.z + w * view.m[2][0]};
    const Vector3D a = ConvertWorldToScreenPosition(p);
    const Vector3D b = ConvertWorldToScreenPosition(q);
    return ModelOutlineWidthForScreen(w, material->OutlineMinWidth, std::fabs(a.x - b.x));
}

// ---- Matrices ----

int ModelListBoneMatrices(const ModelFrame* frame, const ModelBaseTriangleList* list,
                          const Matrix4x3F** out) {
    if (frame == nullptr || frame->SkinMatrixTable == nullptr || frame->BaseFrame == nullptr)
        return 0;
    const int available = frame->BaseFrame->SkinMatrixCount;
    // The clamp bounds what is written: out needs room for kModelMaxListMatrices pointers at most,
    // and a negative count yields none.
    const int count = std::clamp(list->MatrixCount, 0, kModelMaxListMatrices);
    for (int i = 0; i < count; ++i) {
        const int entry = list->MatrixTable[i];
        // A bad entry becomes null instead of being dropped, because the vertices refer to
        // matrices by their position in this array and closing the gap would shift all later ones.
        out[i] = entry >= 0 && entry < available ? frame->SkinMatrixTable[entry] : nullptr;
    }
    return count;
}

// Works out how many copies of the list fit into one batch, limited by the matrices each copy
// uses, by its vertices and by PackCount. A list of 20,000 vertices allows 65536 / 20000 = 3
// copies even if PackCount is 10. The result is at least 1, so a list too big to share a batch is
// still drawn singly.
int ModelPackInstancesPerBatch(const ModelBaseTriangleList* list) {
    const int perCopy = list->VertexType == 0 ? 1 : std::max(list->MatrixCount, 1);
    int fit = std::max(kModelMaxListMatrices / perCopy, 1);
    // The copies' 16-bit indices count from the list's first vertex: a copy whose vertices lie at
    // 65,536 or beyond would be drawn through wrapped indices, over the first copy's vertices.
    if (list->VertexCount > 0) fit = std::min(fit, std::max(65536 / list->VertexCount, 1));
    return std::clamp(list->PackCount, 1, fit);
}

// Collects the matrices for a run of packed instances, one instance after another, each
// contributing one matrix for a rigid list or one per bone for a skinned one. PackDrawMatrices
// holds a block of PackMatricesPerInstance matrices for each instance. The return value is the
// number of matrices written, which can be less than asked for, and out needs room for
// kModelMaxListMatrices.
int ModelGatherPackMatrices(const ModelMesh* mesh, const ModelBaseTriangleList* list,
                            int firstInstance, int count, Matrix4x3F* out) {
    const ModelFrame* frame = mesh->Frame;
    const ModelHandleData* model = frame->Model;
    const ModelBaseHandleData* base = model->Base;
    const int perInstance = base->PackMatricesPerInstance;
    const Matrix4x3F identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    const Matrix4x3F* bones[kModelMaxListMatrices];
    // These pointers serve only to find each bone's position in SkinMatrices; the matrix values
    // themselves come from the instance's block.
    const int boneCount = list->VertexType == 0 ? 0 : ModelListBoneMatrices(frame, list, bones);
    const int perCopy = list->VertexType == 0 ? 1 : boneCount;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        // Stops before a copy that would not fit as a whole, so the output never ends in the
        // middle of an instance.
        if (written + perCopy > kModelMaxListMatrices) break;
        const Matrix4x3F* block =
            model->PackDrawMatrices + static_cast<std::ptrdiff_t>(firstInstance + i) * perInstance;
        if (list->VertexType == 0) {
            // A frame's place in the block is its index in the model's frame array, shifted by
            // PackFirstFrameSlot: with a first slot of 10, the frame at index 2 reads slot 12. A
            // slot outside the block falls back to the identity.
            const int slot = base->PackFirstFrameSlot + static_cast<int>(frame - model->Frames);
            out[written++] = slot >= 0 && slot < perInstance ? block[slot] : identity;
            continue;
        }
        for (int e = 0; e < boneCount; ++e) {
            // The pointer difference gives the index in SkinMatrices, which is also the slot in
            // the block. It is meaningful only while the frame's table points into that same
            // array; a null bone gives -1 and so the identity.
            const std::ptrdiff_t slot = bones[e] != nullptr ? bones[e] - model->SkinMatrices : -1;
            out[written++] = slot >= 0 && slot < perInstance ? block[slot] : identity;
        }
    }
    return written;
}

// ---- Skinning on the processor ----

void ModelSkinVertices(const ModelBaseTriangleList* list, const void* source,
                       const Matrix4x3F* const* matrices, int matrixCount, void* destination,
                       int destinationStride, const float* positions) {
    const int type = list->VertexType;
    // Type 0 lists are rigid and have nothing to blend, so the destination is left untouched for
    // them.
    if (type < 1 || type > 3 || source == nullptr || destination == nullptr) return;
    // Records are 48 bytes with four weights and 64 with eight, while a type 3 record carries a
    // variable number of entries and takes its size from the list.
    const int recordSize = type == 1 ? 48 : type == 2 ? 64 : list->SourceVertexSize;
    // Only the source is aligned up; the destination is used exactly as given.
    const std::uint8_t* in = Aligned16(source);
    auto* out = static_cast<std::uint8_t*>(destination);
    const auto matrixOf = [&](int index) -> const Matrix4x3F* {
        // Null for an index outside the array, which take treats as adding nothing.
        return index >= 0 && index < matrixCount ? matrices[index] : nullptr;
    };
    for (int v = 0; v < list->VertexCount; ++v) {
        const std::uint8_t* record = in + static_cast<std::size_t>(v) * recordSize;
        // The entries of the vertex, (matrix, weight), the first one always taken: an exact first
        // weight of 1 takes its matrix alone, else every entry of a weight other than 0 adds its
        // weighted matrix. A free-bone vertex may carry any number of entries, so they are
        // summed as they are read rather than gathered first.
        Matrix4x3F blended{};
        // Ends the entry loops early once the first entry has claimed the vertex with full weight.
        bool alone = false;
        // A null matrix adds nothing and the other weights are not scaled up to make good for it,
        // so a vertex whose matrices are all null ends at the origin.
        const auto take = [&](int e, const Matrix4x3F* m, float w) {
            if (e == 0 && w == 1.0f) {
                if (m != nullptr) blended = *m;
                alone = true;
            } else if ((e == 0 || w != 0.0f) && m != nullptr) {
                AddScaled(blended, *m, w);
            }
        };
        if (type == 3) {
            const int most = std::max(list->MaxWeightsPerVertex, 0);
            for (int e = 0; e < most && !alone; ++e) {
                const std::uint8_t* at = record + kModelFreeBoneEntries + 8 * e;
                // Each entry is 8 bytes, a 32-bit matrix index followed by a float weight.
                std::int32_t index;
                std::memcpy(&index, at, 4);
                // An index of -1 ends the entries from the second one on. In the first entry it
                // does not stop the loop, but matrixOf turns it into null.
                if (e > 0 && index == -1) break;
                take(e, matrixOf(index), ReadFloat(at + 4));
            }
        } else {
            const int count = type == 1 ? 4 : 8;
            for (int e = 0; e < count && !alone; ++e) {
                // The slots of entries 4 to 7 live in a second group of bytes, whereas the weights
                // run on without a break.
                const int slot = e < 4 ? record[kModelSourceBoneSlots + e]
                                       : record[kModelSourceBoneSlots2 + e - 4];
                take(e, matrixOf(slot), ReadFloat(record + kModelSourceWeights + 4 * e));
            }
        }
        float position[3], normal[3], p[3], n[3];
        // Positions supplied by the caller, three packed floats per vertex, replace those of the
        // record; the normals still come from the record.
        if (positions != nullptr) {
            std::memcpy(position, positions + 3 * static_cast<std::size_t>(v), sizeof(position));
        } else {
            ReadFloats(record + ModelSourcePositionOffset(type), position, 3);
        }
        ReadFloats(record + ModelSourceNormalOffset(type), normal, 3);
        Transform(blended, position, p, true);
        // The result is not brought back to unit length, so a scaling matrix also scales the
        // normal. ModelMatricesScaleNormals reports when that happens.
        Transform(blended, normal, n, false);
        std::uint8_t* target = out + static_cast<std::size_t>(v) * destinationStride;
        // Writes just the first 24 bytes of each destination vertex, so colours and texture
        // coordinates behind them survive repeated skinning.
        WriteFloats(target, p, 3);
        WriteFloats(target + 12, n, 3);
    }
}

// Tells whether any matrix stretches or shrinks normals, judged by the length of the three rows
// without their translation. Null matrices are passed over, and an empty array gives false.
bool ModelMatricesScaleNormals(const Matrix4x3F* const* matrices, int count) {
    for (int i = 0; i < count; ++i) {
        if (matrices[i] == nullptr) continue;
        const Matrix4x3F& m = *matrices[i];
        for (int r = 0; r < 3; ++r)
            if (RowScales(m.m[r][0], m.m[r][1], m.m[r][2])) return true;
    }
    return false;
}

// The same test for the row-vector layout, where the axes that are rows in a Matrix4x3F stand in
// the columns.
bool ModelDeviceMatrixScalesNormals(const Matrix4F& matrix) {
    for (int c = 0; c < 3; ++c)
        if (RowScales(matrix.m[0][c], matrix.m[1][c], matrix.m[2][c])) return true;
    return false;
}

// ---- The fixed-function copies ----

int ModelFixedVertexStride(int texSets) {
    // The position, normal and two colours take 32 bytes, and each texture set takes 16. Two sets
    // beyond the mesh's own are reserved, which makes the 4: no sets give 64 bytes and one gives
    // 80.
    return (std::clamp(texSets, 0, 8) + 4) * 16;
}

// Builds the Direct3D vertex format code: 0xD2 stands for position, normal, diffuse and specular,
// the count of sets goes in from bit 8, and each set's two bits from bit 16 say four floats. One
// mesh set gives three in total and the code 0x2A03D2. The clamp to 6 keeps the total within the
// format's limit of eight sets.
std::uint32_t ModelFixedFunctionFvf(int texSets) {
    const int sets = std::clamp(texSets, 0, 6) + 2;
    std::uint32_t code = 0xD2u | static_cast<std::uint32_t>(sets) << 8;
    for (int k = 0; k < sets; ++k) code |= 2u << (16 + 2 * k);
    return code;
}

int ModelBuildFixedFunctionVertices(ModelBaseTriangleList* list) {
    // Built once and kept, so calling again costs nothing and counts as success.
    if (list->FixedVertices != nullptr) return 1;
    const ModelBaseMesh* mesh = list->Mesh;
    if (mesh == nullptr || list->VertexCount < 0) return 0;
    const int sets = std::clamp(mesh->TexCoordSetCount, 0, 8);
    const int stride = ModelFixedVertexStride(sets);
    // Room for at least one vertex, so that an empty list does not ask for zero bytes.
    const std::size_t bytes = static_cast<std::size_t>(std::max(list->VertexCount, 1)) * stride;
    auto* out = static_cast<std::uint8_t*>(DX_ALLOC(bytes));
    if (out == nullptr) return 0;
    // The zeroes are relied on: vertices with no matching mesh vertex keep them as colours and
    // texture coordinates, and skinned lists keep them as position and normal until skinning fills
    // those in.
    std::memset(out, 0, bytes);
    list->FixedVertexSize = static_cast<std::uint16_t>(stride);
    const std::uint8_t* source = Aligned16(list->SourceVertices);
    for (int j = 0; j < list->VertexCount; ++j) {
        std::uint8_t* v = out + static_cast<std::size_t>(j) * stride;
        // Maps the list's vertex to the mesh vertex that holds its colours and texture
        // coordinates; -1 means there is none.
        const int n = list->VertexIndices != nullptr ? list->VertexIndices[j] : -1;
        if (mesh->Vertices != nullptr && n >= 0 && n < mesh->VertexCount) {
            const auto* mv = static_cast<const std::uint8_t*>(mesh->Vertices) +
                             static_cast<std::size_t>(n) * mesh->VertexSize;
            std::memcpy(v + 24, mv + 8, 4);
            std::memcpy(v + 28, mv + 12, 4);
            for (int k = 0; k < sets; ++k) {
                // The mesh stores two floats per set but the copy holds four, so the last two are
                // filled with 1.
                float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
                ReadFloats(mv + kModelMeshVertexTexOffset + 8 * k, uv, 2);
                WriteFloats(v + 32 + 16 * k, uv, 4);
            }
        }
        // Rigid records are 32 bytes, with the position at 0 and the normal at 16. The copy packs
        // the normal at 12, hence two separate copies. Skinned lists are left out because their
        // positions depend on the current matrices.
        if (list->VertexType == 0 && list->SourceVertices != nullptr) {
            const std::uint8_t* s = source + static_cast<std::size_t>(j) * 32;
            std::memcpy(v, s, 12);
            std::memcpy(v + 12, s + 16, 12);
        }
    }
    // Stored last, so a failed call leaves the pointer null and a later one tries again.
    list->FixedVertices = out;
    return 1;
}

// The field keeps the address as allocated, which may not be aligned, so the 16-byte outline
// entries must be reached through here.
std::uint8_t* ModelOutlineVertexData(const ModelBaseTriangleList* list) {
    return list->OutlineVertices != nullptr ? Aligned16(list->OutlineVertices) : nullptr;
}

int ModelBuildOutlineVertices(ModelBaseTriangleList* list) {
    if (list->OutlineVertices != nullptr) return 1;
    if (list->VertexCount < 0) return 0;
    // The extra entry gives the 16 bytes of slack that aligning the start can use up, and keeps
    // the size above zero for an empty list.
    const std::size_t bytes = static_cast<std::size_t>(list->VertexCount + 1) * 16;
    void* block = DX_ALLOC(bytes);
    if (block == nullptr) return 0;
    std::memset(block, 0, bytes);
    // Must be set before ModelOutlineVertexData is called below, as that reads this field.
    list->OutlineVertices = block;
    if (list->VertexType == 0 && list->SourceVertices != nullptr) {
        const float width = list->Mesh != nullptr && list->Mesh->Material != nullptr
                                ? list->Mesh->Material->OutlineWidth
                                : 0.0f;
        const std::uint8_t* source = Aligned16(list->SourceVertices);
        std::uint8_t* out = ModelOutlineVertexData(list);
        for (int j = 0; j < list->VertexCount; ++j) {
            const std::uint8_t* s = source + static_cast<std::size_t>(j) * 32;
            float p[3], n[3];
            ReadFloats(s, p, 3);
            ReadFloats(s + 16, n, 3);
            // Pushes the vertex outwards along its normal by the base material's width. The last 4
            // bytes of the entry, the colour, stay zero here.
            for (int c = 0; c < 3; ++c) p[c] += n[c] * width;
            WriteFloats(out + static_cast<std::size_t>(j) * 16, p, 3);
        }
    }
    return 1;
}

// Rewrites the outline entries for a given width and colour from the positions and normals in the
// fixed-function copy. Both buffers must have been built, or nothing happens, and a skinned list
// must have been skinned into the copy first or the outline shows an old pose.
void ModelFillOutlineVertices(ModelBaseTriangleList* list, float width, const float color[4]) {
    if (list->FixedVertices == nullptr || list->OutlineVertices == nullptr) return;
    const auto channel = [](float c) {
        // Clamped and then cut off, not rounded: 0.5 gives 127.
        return static_cast<std::uint32_t>(static_cast<int>(std::clamp(c, 0.0f, 1.0f) * 255.0f));
    };
    const std::uint32_t argb =
        0xFF000000u | channel(color[0]) << 16 | channel(color[1]) << 8 | channel(color[2]);
    const auto* in = static_cast<const std::uint8_t*>(list->FixedVertices);
    std::uint8_t* out = ModelOutlineVertexData(list);
    for (int j = 0; j < list->VertexCount; ++j) {
        const std::uint8_t* v = in + static_cast<std::size_t>(j) * list->FixedVertexSize;
        float p[3], n[3];
        ReadFloats(v, p, 3);
        ReadFloats(v + 12, n, 3);
        for (int c = 0; c < 3; ++c) p[c] = p[c] + n[c] * width;
        std::uint8_t* o = out + static_cast<std::size_t>(j) * 16;
        WriteFloats(o, p, 3);
        std::memcpy(o + 12, &argb, 4);
    }
}

// Scales a colour so that its largest channel becomes 1, keeping the hue and dropping the
// brightness: (0.2, 0.4, 0.1) turns into (0.5, 1, 0.25). Near-black and grey have no usable hue
// and give white, a test that also keeps the division away from zero.
void NormalizeColorToMaxChannel(float r, float g, float b, float* outR, float* outG, float* outB) {
    const float most = std::max({r, g, b}), least = std::min({r, g, b});
    if (r + g + b < 1e-5f || most - least < 1e-5f) {
        *outR = *outG = *outB = 1.0f;
        return;
    }
    *outR = 1.0f - (most - r) / most;
    *outG = 1.0f - (most - g) / most;
    *outB = 1.0f - (most - b) / most;
}

namespace {

float Dot(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A zero vector stays zero (a vertex at the eye, a degenerate normal) instead of turning into
// not-a-number colours.
void Unit(float v[3]) {
    const float length = std::sqrt(Dot(v, v));
    // Written as a negated comparison so that a not-a-number length returns here too.
    if (!(length > 0.0f)) return;
    for (int c = 0; c < 3; ++c) v[c] /= length;
}

// v x m (row vector), with or without the fourth row.
void RowTransform(const Matrix4F& m, const float in[3], float out[3], bool translate) {
    for (int c = 0; c < 3; ++c) {
        out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] +
                 (translate ? m.m[3][c] : 0.0f);
    }
}

// Takes a value already on the 0 to 255 scale. The upper limit sits just under 255 and the cast
// cuts off the fraction, so the brightest result is 254.
std::uint8_t Limited(float value) {
    return static_cast<std::uint8_t>(static_cast<int>(std::clamp(value, 0.0f, 254.99989f)));
}

// Takes a value on the 0 to 1 scale, and unlike Limited can reach 255.
std::uint8_t MaterialByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value * 255.0f), 0, 255));
}

}  // namespace

// Lights the fixed-function copy in place: it reads position and normal, and writes the two
// colours and the extra texture sets. The positions stay as they are, so it can run again for each
// draw, but skinning has to come first. Lights are in world space, so without a world matrix the
// copy's positions must be too.
void ModelLightVerticesOnCpu(ModelBaseTriangleList* list, const ModelCpuLighting& lighting,
                             bool normalise, const Matrix4F* world) {
    if (list->FixedVertices == nullptr || list->Mesh == nullptr) return;
    const ModelBaseMesh* mesh = list->Mesh;
    const ModelBaseMaterial* material = mesh->Material;
    const int type = material != nullptr ? material->MaterialType : 0;
    const bool sphere = type == 2 && material->SphereMapTexture >= 0;
    std::uint8_t diffuseBytes[4], specularBytes[4];
    // Bytes in the vertex order blue, green, red, alpha.
    const int order[4] = {2, 1, 0, 3};
    for (int k = 0; k < 4; ++k) {
        diffuseBytes[k] = MaterialByte(lighting.materialDiffuse[order[k]]);
        specularBytes[k] = MaterialByte(lighting.materialSpecular[order[k]]);
    }
    const int lights = std::clamp(lighting.lightCount, 0, 8);
    // Cosines of the half cone angles, worked out once per light as they are the same for every
    // vertex.
    float outer[8], inner[8];
    for (int k = 0; k < lights; ++k) {
        float s;
        SinCosFloat(lighting.lights[k].phi / 2.0f, &s, &outer[k]);
        SinCosFloat(lighting.lights[k].theta / 2.0f, &s, &inner[k]);
    }
    auto* base = static_cast<std::uint8_t*>(list->FixedVertices);
    const int stride = list->FixedVertexSize;
    for (int j = 0; j < list->VertexCount; ++j) {
        std::uint8_t* v = base + static_cast<std::size_t>(j) * stride;
        float p[3], n[3];
        ReadFloats(v, p, 3);
        ReadFloats(v + 12, n, 3);
        if (world != nullptr) {
            float tp[3], tn[3];
            RowTransform(*world, p, tp, true);
            RowTransform(*world, n, tn, false);
            std::memcpy(p, tp, sizeof(p));
            std::memcpy(n, tn, sizeof(n));
            // Undoes any scale in the world matrix, whatever normalise says.
            Unit(n);
        }
        if (normalise) Unit(n);
        float pe[3], ne[3];
        RowTransform(lighting.view, p, pe, true);
        RowTransform(lighting.view, n, ne, false);
        // In view space the eye is the origin, so the direction towards it is the negated
        // position.
        float eye[3] = {-pe[0], -pe[1], -pe[2]};
        Unit(eye);

        float lightSum[3] = {}, ambientSum[3] = {}, diffuseSum[3] = {}, litSum[3] = {},
              specularSum[3] = {};
        float intensity = 0.0f;
        for (int k = 0; k < lights; ++k) {
            const ModelCpuLight& l = lighting.lights[k];
            float dir[3], factor = 1.0f;
            if (l.type == 3) {
                // A directional light has no distance or cone, so its factor stays 1.
                std::memcpy(dir, l.direction, sizeof(dir));
            } else {
                float toLight[3] = {l.position[0] - p[0], l.position[1] - p[1],
                                    l.position[2] - p[2]};
                const float d = std::sqrt(Dot(toLight, toLight));
                // Avoids dividing by zero when the light sits exactly on the vertex; the direction
                // is then zero and adds no diffuse light.
                const float safe = d > 0.0f ? d : 1.0f;
                for (int c = 0; c < 3; ++c) dir[c] = -toLight[c] / safe;
                const float a =
                    1.0f / (l.attenuation[0] + l.attenuation[1] * d + l.attenuation[2] * d * d);
                float s = 1.0f;
                if (l.type == 2) {
                    const float c = Dot(l.direction, dir);
                    // Keeps the divisor from being zero when the two cones coincide.
                    const float spread =
                        std::fabs(inner[k] - outer[k]) < 1e-7f ? 1e-7f : inner[k] - outer[k];
                    // Full light inside the inner cone, none outside the outer, a straight blend
                    // between: with cosines 0.8 and 0.9, a vertex at 0.85 gets half.
                    s = c < outer[k] ? 0.0f : c > inner[k] ? 1.0f : (c - outer[k]) / spread;
                }
                factor = a * s;
            }
            // The direction runs from the light to the vertex, hence the minus; surfaces facing
            // away are held at 0.
            const float f = std::max(0.0f, -Dot(dir, n));
            // For type 2 the light colours are summed without angle or distance, and those go into
            // one intensity value instead. Other types weight the colours themselves.
            if (type == 2) {
                for (int c = 0; c < 3; ++c) {
                    lightSum[c] += l.diffuse[c];
                    ambientSum[c] += l.ambient[c];
                }
                intensity += f * factor;
            } else {
                for (int c = 0; c < 3; ++c) {
                    diffuseSum[c] += l.diffuse[c] * f * factor;
                    litSum[c] += (l.diffuse[c] * f + l.ambient[c]) * factor;
                }
            }
            float le[3];
            RowTransform(lighting.view, dir, le, false);
            // Subtracting the light's direction adds the direction towards the light, which gives
            // the half vector between light and eye.
            float half[3] = {eye[0] - le[0], eye[1] - le[1], eye[2] - le[2]};
            Unit(half);
            const float sp = PowerFloat(std::max(0.0f, Dot(ne, half)), lighting.power);
            for (int c = 0; c < 3; ++c) specularSum[c] += l.specular[c] * sp * factor;
        }

        // The copy's colour bytes hold the last draw's lit colours: vertex colours come from the
        // mesh, so that every draw lights them afresh (a vertex with no mesh vertex has none).
        static const std::uint8_t kNoColours[16] = {};
        const std::uint8_t* meshVertex = kNoColours;
        const int index = list->VertexIndices != nullptr ? list->VertexIndices[j] : -1;
        if (mesh->Vertices != nullptr && index >= 0 && index < mesh->VertexCount)
            meshVertex = static_cast<const std::uint8_t*>(mesh->Vertices) +
                         static_cast<std::size_t>(index) * mesh->VertexSize;
        std::uint8_t diffuseSource[4], specularSource[4];
        // Takes the mesh vertex's own colour or the material's, both in blue, green, red, alpha
        // order.
        std::memcpy(diffuseSource, mesh->UseVertexDiffuse ? meshVertex + 8 : diffuseBytes, 4);
        std::memcpy(specularSource, mesh->UseVertexSpecular ? meshVertex + 12 : specularBytes, 4);
        std::uint8_t diffuse[4], specular[4];
        float set1 = 0.0f, set2u = 0.0f, set2v = 0.0f;
        bool writeSet2 = false;
        if (type == 2) {
            for (int k = 0; k < 3; ++k) {
                const int c = order[k];
                // The source is already a byte while base and ambient are fractions, so only those
                // are multiplied by 255. A source of 128 under a light of 0.5 with 0.25 of base
                // and ambient gives 64 + 63.75, stored as 127.
                diffuse[k] = Limited(diffuseSource[k] * lightSum[c] +
                                     (lighting.base[c] + ambientSum[c]) * 255.0f);
                specular[k] = Limited(specularSource[k] * specularSum[c]);
            }
            set1 = intensity;
            if (sphere) {
                float nu[3] = {ne[0], ne[1], ne[2]};
                // Maps the view-space normal from -1..1 to 0..1 with v flipped, so a normal
                // pointing straight up reads v = 0 and one along the view axis reads the middle.
                set2u = nu[0] * 0.5f + 0.5f;
                set2v = 0.5f - nu[1] * 0.5f;
                writeSet2 = true;
            }
        } else {
            float hue[3], specularHue[3];
            // The colour bytes carry the hue alone; the brightness lost here travels in the
            // texture sets below.
            NormalizeColorToMaxChannel(diffuseSum[0], diffuseSum[1], diffuseSum[2], &hue[0],
                                       &hue[1], &hue[2]);
            NormalizeColorToMaxChannel(specularSum[0], specularSum[1], specularSum[2],
                                       &specularHue[0], &specularHue[1], &specularHue[2]);
            for (int k = 0; k < 3; ++k) {
                const int c = order[k];
                diffuse[k] = static_cast<std::uint8_t>(static_cast<int>(diffuseSource[k] * hue[c]));
                specular[k] =
                    static_cast<std::uint8_t>(static_cast<int>(specularSource[k] * specularHue[c]));
            }
            set1 = std::max({lighting.base[0] + litSum[0], lighting.base[1] + litSum[1],
                             lighting.base[2] + litSum[2]});
            set2u = set2v = std::max({specularSum[0], specularSum[1], specularSum[2]});
            writeSet2 = true;
        }
        // Lighting does not touch alpha.
        diffuse[3] = diffuseSource[3];
        specular[3] = specularSource[3];
        std::memcpy(v + 24, diffuse, 4);
        std::memcpy(v + 28, specular, 4);
        // Sets 1 and 2 exist in the copy only when the mesh has a set of its own (stride 80+).
        if (stride >= 64) {
            const float uv[2] = {set1, set1};
            WriteFloats(v + 48, uv, 2);
        }
        // This set starts at byte 64, so in a 64-byte vertex it would overwrite the next one, or
        // run past the buffer on the last.
        if (writeSet2 && stride >= 80) {
            const float uv[2] = {set2u, set2v};
            WriteFloats(v + 64, uv, 2);
        }
    }
}

// ---- Direct3D 9 shader numbers ----

void ModelAddMaterialShaderFeatures(ModelShaderNumbers* numbers, const ModelMesh* mesh,
                                    int specular) {
    // The shader numbers are sums in which each feature has its own weight, so this must run once
    // on a freshly made set: a second call would add the weights again and select another shader.
    // The mesh needs a material with a base material.
    const ModelMaterial* m = mesh->Material;
    const ModelBaseMaterial* bm = m->BaseMaterial;
    const int type = bm->MaterialType;
    if (type >= 3 && type <= 8) {
        int& n1 = numbers->vertex;
        // Each line takes one digit out of the number, (n / weight) % range * weight, and leaves
        // the rest. For 163 the steps remove 2, then 160, then 1, leaving 0. This has to come
        // before the additions further down, which put some of the same digits back.
        n1 -= (n1 / 3840) % 3 * 3840;
        n1 -= (n1 / 2) % 20 * 2;
        n1 -= (n1 / 40) % 4 * 40;
        n1 -= (n1 / 160) % 2 * 160;
        n1 -= n1 % 2;
        numbers->pixel -= (numbers->pixel / 2) % 10 * 2;
        numbers->pixel6 -= (numbers->pixel6 / 2) % 84 * 2;
        numbers->pixel += type * 230400;
    }
    if (type == 1) {
        numbers->pixel += 1920;
        numbers->pixel6 += 161280;
        // These blend fields hold whole-number mode codes, so comparing them exactly is sound.
        if (m->ToonDiffuseGradBlend == 2.0f) {
            numbers->pixel += 160;
            numbers->pixel6 += 1344;
        }
        if (m->ToonSpecularGradBlend == 1.0f && specular) {
            numbers->pixel += 80;
            numbers->pixel6 += 672;
        }
    }
    if (type == 2) {
        numbers->pixel += 2880;
        numbers->pixel6 += 169344;
        if (m->SphereMapTexture >= 0 && m->SphereMapBlend == 2.0f) {
            numbers->pixel += 320;
            numbers->pixel6 += 2688;
        }
        if (m->SphereMapTexture >= 0 && m->SphereMapBlend == 1.0f) {
            numbers->pixel += 640;
            numbers->pixel6 += 5376;
        }
    }
    if (m->DiffuseLayerCount >= 2) {
        // The mode is shifted by one so that mode 0 still differs from having no second layer: it
        // adds 3840, and mode 2 adds 11520.
        numbers->pixel += 3840 * (m->DiffuseBlend2 + 1);
        numbers->pixel6 += 16128 * (m->DiffuseBlend2 + 1);
    }
    if (bm->NormalMapCount != 0) {
        numbers->vertex += 160;
        numbers->pixel += 20;
        numbers->vertex6 += 4;
        numbers->pixel6 += 168;
    }
    if (specular) {
        numbers->vertex += 1;
        numbers->pixel += 1;
        numbers->pixel6 += 1;
    }
    if (m->SpecularLayerCount != 0) {
        numbers->pixel += 40;
        numbers->pixel6 += 336;
    }
}

// Outline shaders lie 40 apart by fog mode, with disabled fog counted as mode 0: that gives 7680,
// and mode 3 gives 7800.
int ModelOutlineShaderNumber(int fogEnabled, int fogMode) {
    return ((fogEnabled ? fogMode : 0) + 192) * 40;
}

}  // namespace ZiDaz
