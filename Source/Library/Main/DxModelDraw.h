// What both back ends' model mesh drawing share, and the arithmetic of the Direct3D 9 drawing that
// needs no device: the outline pass's condition and its width on screen, the pack batches' matrix
// gathering, the skinning of vertices on the processor, the system-memory vertex copies that the
// fixed-function pipeline draws from, their lighting on the processor for toon materials, and the
// shader numbers a material adds to.
#pragma once

#include <cstdint>

#include "Main/DxMath.h"
#include "Main/DxModel.h"

namespace ZiDaz {

// ---- The outline pass ----

// Whether the outline pass runs for the mesh: the Model's outline is not switched off, the
// material is one of the two toon types, the draw target is no shadow map and one of the two
// widths is above 1e-6. *widthsOnly (may be null) is set when the widths alone keep it out.
bool ModelOutlinePassWanted(const ModelMesh* mesh, bool* widthsOnly);
// The outline width in world space from its width on screen d (pixels at the frame's origin):
// a width narrower than the minimum m (1.125 pixels when m is below 1e-7) is widened to m.
float ModelOutlineWidthForScreen(float width, float minWidth, double screenWidth);
// The same, measured through the front end's matrices at the translation of the mesh's frame.
float ModelOutlineWorldWidth(const ModelMesh* mesh);

// ---- Matrices ----

// The bone matrices of a skinned list: for each bone table entry, the skin matrix the frame's
// table names; the count (0 for a list whose table or frame names none). An entry out of the
// frame's table gives null.
int ModelListBoneMatrices(const ModelFrame* frame, const ModelBaseTriangleList* list,
                          const Matrix4x3F** out);
// The matrices of one pack batch of count instances from firstInstance: per instance one matrix
// (rigid list: the instance's copy of the frame's matrix) or the list's bone matrices (the
// instance's copies of the skin matrices). Returns the number written (at most
// kModelMaxListMatrices; a batch that would need more is cut to whole instances that fit).
int ModelGatherPackMatrices(const ModelMesh* mesh, const ModelBaseTriangleList* list,
                            int firstInstance, int count, Matrix4x3F* out);
// How many instances of a list one pack batch draws: PackCount, fewer when the matrix space of a
// draw cannot hold that many copies, or when the copies would reach past the 65,536 vertices that
// 16-bit indices reach from the list's first vertex (at least 1).
int ModelPackInstancesPerBatch(const ModelBaseTriangleList* list);

// ---- Skinning on the processor ----

// Skins the list's VertexCount source records (from the first 16-byte boundary of source) into
// the position (at 0) and normal (at 12) of the destination records. matrices: the list's bone
// matrices (four- and eight-bone lists, indexed by bone slot) or the frame's skin matrices
// (free-bone lists, indexed by matrix index). A slot or index out of the table, or a null entry,
// adds nothing. Rigid lists are left as they are. positions (three floats a vertex, may be null)
// stand in for the source records' positions (a Model's shape-deformed ones).
void ModelSkinVertices(const ModelBaseTriangleList* list, const void* source,
                       const Matrix4x3F* const* matrices, int matrixCount, void* destination,
                       int destinationStride, const float* positions = nullptr);
// Whether any matrix of the set scales normals: a row of its 3 x 3 part whose squared length lies
// outside 0.999 to 1.001.
bool ModelMatricesScaleNormals(const Matrix4x3F* const* matrices, int count);
// The same for a 4 x 4 device matrix (row-vector form): its three upper columns.
bool ModelDeviceMatrixScalesNormals(const Matrix4F& matrix);

// ---- The fixed-function copies ----

// The fixed-function vertex of a mesh: position, normal, diffuse, specular, then the mesh's
// texture sets and two more, four floats each.
int ModelFixedVertexStride(int texSets);
// Its FVF code: 0xD2 with TexCoordSetCount + 2 four-float sets.
std::uint32_t ModelFixedFunctionFvf(int texSets);
inline constexpr std::uint32_t kModelOutlineFvf = 0x42;
// Builds the list's FixedVertices (colours and texture sets from its mesh vertices; positions and
// normals from the source records of a rigid list) once: 1 when they exist, 0 when they cannot be
// allocated.
int ModelBuildFixedFunctionVertices(ModelBaseTriangleList* list);
// Builds the list's OutlineVertices once (rigid lists: the source positions pushed out along the
// normal by the base material's outline width): 1 when they exist, 0 when they cannot be.
int ModelBuildOutlineVertices(ModelBaseTriangleList* list);
// The outline vertices from the fixed-function copy as it stands: each position pushed out along
// its normal by width, the colour the opaque outline colour (each channel x 255, truncated).
void ModelFillOutlineVertices(ModelBaseTriangleList* list, float width, const float color[4]);
// The 16-byte aligned start of a list's outline vertices.
std::uint8_t* ModelOutlineVertexData(const ModelBaseTriangleList* list);

// The colour scaled so that its largest channel is 1 (white for a colour without hue).
void NormalizeColorToMaxChannel(float r, float g, float b, float* outR, float* outG, float* outB);

// What the processor lighting of toon vertices reads from the device's state.
struct ModelCpuLight {
    int type;  // 1 point, 2 spot, 3 directional
    float position[3], direction[3];
    float theta, phi;
    float diffuse[4], specular[4], ambient[4];
    float attenuation[3];
};
struct ModelCpuLighting {
    int lightCount;
    ModelCpuLight lights[8];
    float base[4];  // the lighting base colour added to every vertex
    float materialDiffuse[4], materialSpecular[4];
    float power;
    Matrix4F view;
};
// Lights every vertex of the list's fixed-function copy: colours, the toon coordinate (set 1) and
// the toon specular or sphere-map coordinate (set 2). world: the matrix that takes the copy's
// positions and normals to world space, or null when they are there already.
void ModelLightVerticesOnCpu(ModelBaseTriangleList* list, const ModelCpuLighting& lighting,
                             bool normalise, const Matrix4F* world);

// ---- Direct3D 9 shader numbers ----

// The four mixed-radix numbers that choose a built-in model shader: the vertex and pixel shader of
// the three-light path, the vertex and pixel shader of the six-light path.
struct ModelShaderNumbers {
    int vertex, pixel, vertex6, pixel6;
};
// Adds the material's features to the numbers (special types first lose their lighting digits).
void ModelAddMaterialShaderFeatures(ModelShaderNumbers* numbers, const ModelMesh* mesh,
                                    int specular);
// The outline pass's vertex number: the family digit 2 and the fog digit.
int ModelOutlineShaderNumber(int fogEnabled, int fogMode);

}  // namespace ZiDaz
