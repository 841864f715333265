// The 3D model module: the records behind the ModelBase and Model handles, the module's start and
// end, the deferred draw, the walks around a device loss and restore, and the dispatch of its
// device work to the active back end.
//
// Nothing in the library loads a model yet, so at run time the module starts, answers, walks empty
// handle lists and ends; the records below are filled by the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Main/DxHandle.h"
#include "Main/DxMath.h"

class btCollisionConfiguration;
class btDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDynamicsWorld;
class btOverlappingPairCallback;
class btRigidBody;
class btTypedConstraint;

namespace ZiDaz {

// An affine transform as three rows of four: row r gives output component r from x, y and z, and
// its fourth value is the translation. The transpose of the upper four-by-three part of a
// Matrix4F / Matrix4D, which use the row-vector convention.
struct Matrix4x3F {
    float m[3][4];
};
struct Matrix4x3D {
    double m[3][4];
};

struct ModelHandleData;
struct ModelBaseHandleData;
struct ModelFrame;
struct ModelMesh;
struct ModelVertexBuffer;
struct ModelBaseMesh;

// Vertex buffers are kept per layout slot: [family rigid / four-weight / eight-weight][tangent
// frame or not][texture-coordinate sets 0..8].
inline constexpr int kModelLayoutFamilies = 3;
inline constexpr int kModelTexCoordSlots = 9;
inline constexpr int kModelLayoutSlots = kModelLayoutFamilies * 2 * kModelTexCoordSlots;
// A record holds fewer vertices and indices than these.
inline constexpr int kModelBufferVertexLimit = 0x60000;
inline constexpr int kModelBufferIndexLimit = 0xC0000;
// The matrix space of one draw call.
inline constexpr int kModelMaxListMatrices = 54;

// The source vertex records of a triangle list (used from their first 16-byte boundary):
//   rigid (32 bytes): position at 0, normal at 16;
//   four-bone (48): weights 0..3 at 0, position at 16, normal at 32, bone slots 0..3 (bytes) at 44;
//   eight-bone (64): weights 0..3 at 0 and 4..7 at 16, normal at 32, bone slots 0..3 at 44,
//     position at 48, bone slots 4..7 at 60;
//   free-bone (SourceVertexSize): position at 0, normal at 16, from 32 on MaxWeightsPerVertex
//     entries of a matrix index (int32, -1 ends them early) and a weight.
inline constexpr int kModelSourceWeights = 0;
inline constexpr int kModelSourceBoneSlots = 44;
inline constexpr int kModelSourceBoneSlots2 = 60;
inline constexpr int kModelFreeBoneEntries = 32;
inline int ModelSourcePositionOffset(int vertexType) {
    return vertexType == 1 ? 16 : vertexType == 2 ? 48 : 0;
}
inline int ModelSourceNormalOffset(int vertexType) {
    return vertexType == 1 || vertexType == 2 ? 32 : 16;
}

inline int ModelLayoutSlot(int family, int tangent, int texSlot) {
    return (family * 2 + tangent) * kModelTexCoordSlots + texSlot;
}

struct ModelSystemStateData {
    std::uint8_t Initialised;
    ModelMesh** MeshWorkList;  // three consecutive lists of MeshWorkCapacity entries
    std::int32_t MeshWorkCapacity;
    std::int32_t NoTextureWhiteGraph;
    std::int32_t NoTextureBlackGraph;
    std::int32_t ToonRampGraph;
    std::int32_t ToonGradationGraph;
    std::int32_t DeviceWorldIsIdentity;
    ModelHandleData* PendingModel;
    std::int32_t SavedColorOffset[3];
    // Bit t: the log already said that material type t has no program on Direct3D 9 (said once
    // a module start, as a scene draws its models every frame).
    std::uint32_t SpecialTypesReported;
};
extern ModelSystemStateData ModelSystemState;

// ---- ModelBase records ----

struct ModelBaseMaterial {
    std::int32_t MaterialType;
    std::int32_t NormalMapCount;  // above 0: the vertices carry a tangent frame
    std::int32_t NormalMapTexture;
    std::int32_t SphereMapTexture;
    float OutlineWidth;
};

struct ModelBaseFrame {
    float BoundsMin[3], BoundsMax[3];
    std::int32_t CullingOff;
    std::int32_t MeshCount;
    ModelBaseMesh* FirstMesh;
    std::int32_t SkinMatrixCount;
    std::int32_t PositionSize;  // bytes per position record; a float3 starts each
    void* Positions;
    float* Normals;  // per entry normal, tangent, binormal
    std::int32_t NormalsOwned;
    std::int32_t ShapeCount;
    struct ModelBaseShape* Shapes;
};

// The bytes of a mesh vertex record: position number, normal number, diffuse and specular colour
// (B, G, R, A bytes), four bytes the drawing does not read, then u and v of each
// texture-coordinate set.
struct ModelBaseMeshVertex {
    std::int32_t PositionIndex;
    std::int32_t NormalIndex;
    std::uint8_t Diffuse[4];
    std::uint8_t Specular[4];
    std::uint8_t Unread[4];
    float TexCoords[1][2];  // TexCoordSetCount entries
};
inline constexpr int kModelMeshVertexTexOffset = 20;
static_assert(offsetof(ModelBaseMeshVertex, TexCoords) == kModelMeshVertexTexOffset);

struct ModelBaseTriangleList;

struct ModelBaseMesh {
    ModelBaseFrame* Frame;
    ModelBaseMaterial* Material;
    std::int32_t UseVertexDiffuse;
    std::int32_t UseVertexSpecular;
    std::int32_t VertexAlphaPresent;
    std::int32_t TriangleListCount;
    ModelBaseTriangleList* TriangleLists;
    std::uint8_t BackfaceCulling;
    std::uint8_t HasShapes;
    std::uint8_t LateSemiTransparent;
    std::int32_t TexCoordSetCount;  // 0 to 8
    std::int32_t VertexCount;
    std::int32_t VertexSize;  // bytes per vertex record
    void* Vertices;
    std::int32_t VerticesOwned;
};

struct ModelBaseTexture {
    std::int32_t FirstPairOwned;
    void* FirstPair[2];
    std::int32_t SecondPairOwned;
    void* SecondPair[2];
    void* FirstSingle;  // owned
    std::int32_t ThirdPairOwned;
    void* ThirdPair[2];
    void* SecondSingle;  // owned
    std::int32_t Translucent;
    std::int32_t Graph;
    std::int32_t Blank;
    std::int32_t UsesMergedGraph;
    std::int32_t MergedGraph;
    std::int32_t MergedTranslucent;
};

struct ModelBaseTriangleList {
    ModelBaseMesh* Mesh;
    std::int16_t VertexType;  // 0 rigid, 1 four weights, 2 eight weights, 3 skinned on the CPU
    std::uint16_t SourceVertexSize;
    std::uint16_t FixedVertexSize;
    std::int32_t VertexCount;
    std::int32_t MaxWeightsPerVertex;
    std::int32_t MatrixCount;
    std::int32_t MatrixTable[kModelMaxListMatrices];
    std::int32_t* VertexIndices;
    std::int32_t VertexIndicesOwned;
    void* FixedVertices;
    void* OutlineVertices;
    void* SourceVertices;  // used from the first 16-byte boundary at or after the pointer
    std::int32_t SourceVerticesOwned;
    std::uint16_t IndexCount;
    std::uint16_t* Indices;
    std::uint16_t OutlineIndexCount;
    std::uint16_t* OutlineIndices;
    std::int32_t PackCount;
    ModelVertexBuffer* VertexBuffer;
    std::int32_t BufferStartVertex, BufferStartIndex, BufferOutlineStartIndex;
    // Direct3D 11's own: the processor-skinned vertices of a free-bone list (owned) and whether
    // they were skinned in the current mesh draw. Kept apart from the Direct3D 9 arrays above, so
    // a base kept through a change of device kind finds neither a flag nor the other kind's
    // layout in them.
    void* SkinnedVertices;
    std::int32_t SkinnedThisDraw;
};

struct ModelBaseShapeVertex {
    std::int32_t MeshVertex;
    float Position[3];
    float Normal[3];
};

struct ModelBaseShapeTarget {
    ModelBaseMesh* Mesh;
    std::uint32_t VertexCount;
    ModelBaseShapeVertex* ShapeVertices;
    std::int32_t Owned;
};

struct ModelBaseShape {
    std::int32_t TargetCount;
    ModelBaseShapeTarget* Targets;
};

// One device vertex and index buffer pair of a layout slot, chained per slot.
struct ModelVertexBuffer {
    std::int32_t VertexCount;
    std::int32_t IndexCount;
    void* VertexWriteArea;
    void* IndexWriteArea;
    std::int32_t VertexStride;
    void** DeviceObjects;  // points at Device below
    ModelVertexBuffer* Next;
    ModelVertexBuffer* Previous;
    // Direct3D 11: vertex buffer, index buffer, unused. Direct3D 9: FVF code, vertex buffer, index
    // buffer.
    void* Device[3];
};

struct ModelBaseHandleData {
    HandleHeader Header;
    void* DataBlock;
    std::int32_t ModelCount;
    ModelHandleData* FirstModel;
    ModelHandleData* LastModel;
    std::int32_t PackDrawEnabled;
    std::int32_t PackMatricesPerInstance;
    std::int32_t SortByMaterial;
    std::int32_t UseCount;
    std::int32_t FrameCount;
    ModelBaseFrame* Frames;
    ModelBaseMaterial* Materials;
    std::int32_t TextureCount;
    ModelBaseTexture* Textures;
    std::int32_t TexturesOwned;
    std::int32_t MeshCount;
    ModelBaseMesh* Meshes;
    std::int32_t PackFirstFrameSlot;
    std::int32_t ShapeTargetCount;
    ModelBaseShapeTarget* ShapeTargets;
    std::int32_t RigidBodyCount;
    std::int32_t JointCount;
    std::int32_t TriangleListCount;
    ModelBaseTriangleList* TriangleLists;
    std::int32_t VertexBufferRecordCount;
    std::int32_t VertexBuffersReady;
    std::int32_t VertexBufferCounts[kModelLayoutSlots];
    ModelVertexBuffer* VertexBufferFirst[kModelLayoutSlots];
    ModelVertexBuffer* VertexBufferLast[kModelLayoutSlots];
};

// ---- Model records ----

struct ModelChangeCheck {
    std::uint32_t Unused;
    std::uint32_t* MaskWords;  // null: the single mask alone
    std::int32_t MaskWordCount;
    std::uint32_t SingleMask;
};

struct ModelShapeState {
    ModelBaseShape* BaseShape;
    std::int32_t RateMode;  // 0 own rate and attachments, 1 own rate, other: left out
    float Rate;
};

// The part of an attached animation the shape update reads: its shape rates for one frame.
struct ModelAttachFrameData {
    float* ShapeRates;
};

struct ModelSlotLink {
    std::uint8_t Active;
    float BlendRate;
    ModelAttachFrameData* FrameData;
};

// An attached animation record: its target entries, each naming a change check to raise.
struct ModelAttachTarget {
    ModelChangeCheck* Check;
    std::uint32_t* Word;
};
struct ModelAttachRecord {
    std::int32_t TargetCount;
    ModelAttachTarget* Targets;
};

struct ModelAttachSlot {
    std::uint8_t InUse;
    std::uint8_t ExcludedFromShapes;
    ModelAttachRecord* Attached;  // owned
};

struct ModelMaterial {
    ModelBaseMaterial* BaseMaterial;
    float Diffuse[4], Ambient[4], Specular[4], Emissive[4];
    float Power;
    float ShadeParams[4];
    std::int32_t DiffuseLayerCount;
    std::int32_t DiffuseTexture;
    std::int32_t DiffuseTexture2;
    std::int32_t DiffuseBlend2;
    std::int32_t SpecularLayerCount;
    std::int32_t SpecularTexture;
    std::int32_t ToonDiffuseGradTexture;
    std::int32_t ToonSpecularGradTexture;
    std::int32_t SphereMapTexture;
    float ToonDiffuseGradBlend, ToonSpecularGradBlend, SphereMapBlend;
    float OutlineWidth, OutlineMinWidth;
    float OutlineColor[4];
    std::int32_t AlphaTestEnable, AlphaTestFunc, AlphaTestRef;
    std::int32_t BlendMode;
    std::int32_t BlendParam;
    std::int32_t AddColor[3];
};

struct ModelTexture {
    ModelBaseTexture* BaseTexture;
    void* OwnBlocks[6];
    std::int32_t ReplacementTranslucent;
    std::int32_t ReplacementGraphMade;
    std::int32_t ReplacementGraph;
    std::int32_t ReplacementNotForSphere;
    std::int32_t UserGraphSet;
    std::int32_t UserGraph;
    std::int32_t UserTranslucent;
    std::int32_t AddressU, AddressV;
    float ScaleU, ScaleV;
    std::int32_t FilterMode;
};

// The derived-state part that frames and meshes share, so that one rule derives both.
struct ModelDerivedState {
    std::uint8_t Visible;
    std::uint8_t ColourScaleSet;
    float ColourScale[16];
    float Opacity;
    std::uint8_t DerivedVisible;
    std::uint8_t DerivedScaleInEffect;
    float DerivedColourScale[16];
    float DerivedOpacity;
};

struct ModelFrame {
    ModelHandleData* Model;
    ModelBaseFrame* BaseFrame;
    ModelFrame* Parent;
    ModelFrame* FirstChild;
    ModelFrame* NextSibling;
    Matrix4x3F LocalWorldMatrix;
    std::uint8_t DeviceWorldMatrixValid;
    Matrix4F DeviceWorldMatrix;
    std::int32_t TexTransformSet;
    Matrix4F TexTransform;
    Matrix4x3F** SkinMatrixTable;
    ModelMesh* Meshes;
    ModelShapeState* ShapeStates;
    std::uint8_t ShapesChanged;
    ModelChangeCheck* ChangeCheck;
    std::uint32_t* ChangeWord;
    ModelDerivedState State;
};

struct ModelTriangleList {
    ModelMesh* Mesh;
    std::int32_t Unused;
    void* ShapeSourceVertices;  // Direct3D 9: used from its 16-byte boundary
    void** DeviceObjects;       // the instance device block
    void* Device[2];            // the block DeviceObjects points at
};

struct ModelMesh {
    ModelFrame* Frame;
    ModelBaseMesh* BaseMesh;
    ModelMaterial* Material;
    ModelChangeCheck* ChangeCheck;
    std::uint32_t* ChangeWord;
    ModelDerivedState State;
    std::uint8_t SemiTransparencyDecided;
    std::uint8_t SemiTransparent;
    float* ShapeVertices;  // position and normal (six floats) per base mesh vertex
    ModelTriangleList* ModelTriangleLists;
    std::int32_t BlendModeOverride;
    std::int32_t BlendParamOverride;
};

// One rigid body of the model's physics; the Bullet object is owned unless shared.
struct ModelRigidBodyEntry {
    std::int32_t Shared;
    btRigidBody* Body;
    void* Reference1;
    void* Reference2;
};
struct ModelJointEntry {
    std::int32_t Owner;
    btTypedConstraint* Reference;
};

// The objects a physics world is built from, in the order they are made; the fifth is the
// dynamics world itself. Each is deleted through its virtual destructor.
struct PhysicsWorld {
    btCollisionConfiguration* Configuration;
    btDispatcher* Dispatcher;
    btBroadphaseInterface* Broadphase;
    btConstraintSolver* Solver;
    btDynamicsWorld* World;
    btOverlappingPairCallback* PairCallback;
};

struct ModelHandleData {
    HandleHeader Header;
    void* DataBlock;
    ModelHandleData* PreviousModel;
    ModelHandleData* NextModel;
    HandleValue BaseHandle;
    ModelBaseHandleData* Base;
    std::uint32_t* ChangeWords;
    std::int32_t ChangeWordsSize;
    ModelFrame* Frames;
    Matrix4x3F* SkinMatrices;
    std::int32_t PackDrawCount;
    Matrix4x3F* PackDrawMatrices;
    std::uint8_t ShapesChanged;
    std::uint8_t ShapesFrozen;
    ModelRigidBodyEntry* RigidBodies;
    ModelJointEntry* Joints;
    ModelTriangleList* TriangleLists;
    ModelMesh* Meshes;
    ModelTexture* Textures;
    std::int32_t TexturesOwned;
    std::int32_t AttachedCount;
    std::int32_t SlotCount;
    ModelAttachSlot* Slots;
    ModelSlotLink* SlotLinks;  // FrameCount x SlotCount
    std::uint8_t Visible;
    std::uint8_t ColourScaleSet;
    float ColourScale[16];
    float Opacity;
    std::uint8_t PremultipliedAlpha;
    std::int32_t MainPassOff;
    std::int32_t OutlineOff;
    std::int32_t ZEnable, ZWriteEnable, ZFunc, DepthBias;
    std::uint8_t Wireframe;
    std::int32_t MaxAnisotropy;
    PhysicsWorld World;
};

// ---- Device work ----
//
// The back ends reach the device for the model module through this table, one per device kind
// (1 Direct3D 9, 2 Direct3D 11), which each back end installs when it starts. An entry a back end
// lacks stays null: the operation then acts as without a device for that step.
struct ModelDeviceTable {
    // Capabilities: Direct3D 9 hardware shader model 2.0 or vertex shader 2.0 on the device; the
    // device was made with hardware vertex processing; the front end uses programmable shaders.
    int (*ShaderModel20Usable)();
    int (*HardwareVertexProcessing)();
    int (*ProgrammableShaders)();
    // Buffers (Direct3D 9): vertex and index buffer creation, lock and unlock, release.
    int (*CreateVertexBuffer)(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf,
                              int pool, void** out, int loaderThread);
    int (*CreateIndexBuffer)(std::uint32_t length, std::uint32_t usage, int format, int pool,
                             void** out, int loaderThread);
    // The index flag tells an index buffer from a vertex buffer.
    int (*LockBuffer)(void* buffer, int index, std::uint32_t offset, std::uint32_t size, void** out,
                      std::uint32_t flags, int loaderThread);
    int (*UnlockBuffer)(void* buffer, int index);
    int (*UnlockBufferQueueable)(void* buffer, int index, int loaderThread);
    int (*ReleaseResourceQueueable)(void* resource, int loaderThread);
    // Buffers (Direct3D 11): creation with a byte width and bind flags (1 vertex, 2 index),
    // whole-buffer update, release.
    int (*CreateBuffer)(std::uint32_t byteWidth, std::uint32_t bindFlags, void** out,
                        int loaderThread);
    int (*UpdateSubresource)(void* buffer, std::uint32_t byteWidth, const void* data,
                             int loaderThread);
    int (*ReleaseBufferQueueable)(void* buffer, int loaderThread);
    int (*ReleaseBuffer)(void* buffer);
    // Drawing: device states before and after a model, one mesh, and the end of the module.
    int (*BeginModelDraw)(ModelHandleData* model);
    int (*EndModelDraw)();
    void (*DrawModelMesh)(ModelMesh* mesh, int triangleList);
    int (*EndModelPlatform)();
};

// What each entry does on Direct3D 11 (kind 2). Windows/DxModelD3D11.cpp fills the buffer calls
// and EndModelDraw, installed by the library's start when it runs on that back end;
// its calls:
//   CreateBuffer      G_D3D11_CreateBuffer with a default-usage, no-CPU-access description of the
//                     byte width and bind flags, no initial data, the loader-thread flag passed on;
//   UpdateSubresource G_D3D11_UpdateSubresource of subresource 0 over the box (0, 0, 0) to
//                     (byte width, 1, 1), pitches 0;
//   ReleaseBufferQueueable, ReleaseBuffer   G_D3D11_ReleaseBufferQueueable, G_D3D11_ReleaseBuffer;
//   BeginModelDraw    FlushPendingDraws, ApplyLightsToDevice, the depth, anisotropy and fill states
//                     from the Model on the state cache, ApplyFogEnableNow, Leave2DDrawMode(0) when
//                     the 3D states are not loaded, the front end's world-sent and 3D-loaded flags
//                     cleared, the cache's draw mode 3 with its draw preparation forgotten and its
//                     changed and 2D-set-up flags raised, G_D3D11_ChangeMulAlphaColor;
//   EndModelDraw      G_D3D11_ChangeWorldMatrix with the front end's current world matrix;
//   DrawModelMesh     the mesh drawing.
// The module itself frees its Direct3D 11 work buffer at its end.
//
// Installs the table of a device kind (1 or 2); null removes it.
int SetModelDeviceTable(int kind, const ModelDeviceTable* table);
const ModelDeviceTable* GetModelDeviceTable(int kind);
// The Direct3D 11 back end's table (Windows/DxModelD3D11.cpp): installed and removed around the
// model module's life when the library runs on that back end.
int G_D3D11_InstallModelDeviceTable();
int G_D3D11_RemoveModelDeviceTable();

// ---- The module ----

int InitModelModule();
int EndModelModule();
int FlushPendingModelDraw();
int DrawModelNow(ModelHandleData* model);
int RecreateModelVertexBuffers(int loaderThread);
int DiscardModelVertexBuffers();
int DeleteAllModelHandles();
int DeleteAllModelBaseHandles();
int TerminateModelBaseHandle(HandleHeader* record);
int TerminateModelHandle(HandleHeader* record);

// The record of a live handle of the type (13 or 14), its pending load finished first (when
// finishLoad is set); null for anything else.
HandleHeader* LookUpModelRecord(HandleValue handle, int type, int finishLoad);

// ---- Platform dispatch (by GraphicsBackendKind; 0 without a device back end) ----

int BeginModelDraw(ModelHandleData* model);
void DrawModelMesh(ModelMesh* mesh, int triangleList);
int EndModelDraw();
int UpdateModelShapeVertices(HandleValue model);
int SetupModelBaseVertexBuffers(HandleValue base, int loaderThread);
int SetupModelInstanceVertexBuffers(HandleValue model, int loaderThread);
int ReleaseModelBasePlatformData(ModelBaseHandleData* base);
int ReleaseTriangleListPlatformData(ModelBaseTriangleList* list);
int ReleaseModelBaseVertexBuffers(HandleValue base);
int ReleaseModelInstanceVertexBuffers(HandleValue model);
int EndModelPlatform();

// ---- Support functions ----

Matrix4x3F* NarrowMatrix4x3(Matrix4x3F* out, const Matrix4x3D* in);
void ExpandMatrix4x3F(Matrix4F* out, const Matrix4x3F* in);
void ExpandModelMatrix(Matrix4F* out, const Matrix4x3F* in);
Matrix4x3D* TransposeMatrix4DToMatrix4x3D(Matrix4x3D* out, const Matrix4D* in);
void ClearModelChangeBits(const ModelChangeCheck* check, std::uint32_t* words);
void RaiseModelChangeBits(const ModelChangeCheck* check, std::uint32_t* words);
// Whether a frame or mesh needs refreshing: its single mask shares a bit with its first word.
bool ModelChangeBitsRaised(const ModelChangeCheck* check, const std::uint32_t* words);
// 0, or -1 when the frame tree is deeper than the refresh stack holds.
int RefreshModelFrameState(ModelFrame* frame, ModelMesh* mesh);
int DecideMeshSemiTransparency(HandleValue model, int meshIndex);
int DetachModelSlot(HandleValue model, int slot);
HandleValue CreateGradationGraph();
HandleValue GetDefaultToonTexture(int kind);
void CreateNoTextureGraphs();
// The built-in TGA images (white 8 x 8, black 8 x 8, toon ramp 256 x 8).
const std::uint8_t* ModelBuiltinImage(int which, int* size);

// ---- Vertex layouts ----

int ModelD3D11VertexStride(int tangent, int family);
int ModelD3D9VertexStride(int tangent, int family, int texSets);
std::uint32_t ModelD3D9RigidFvf(int texSets);
// The layout family a triangle list takes on a back end (kind 1 or 2), or -1 without device
// storage.
int ModelListLayoutFamily(const ModelBaseTriangleList* list, int packDraw, int kind);
// Vertex j of a list in the Direct3D 11 layout of the rigid family (its tangent frame when the
// mesh has one), as the buffer set-up writes it.
void ModelWriteD3D11RigidVertex(std::uint8_t* out, const ModelBaseTriangleList* list, int j);

// The model work buffer, the shared scratch memory of the Direct3D 11 vertex writes: 0 when it
// holds at least size bytes; else it is made again with (size + 16384) rounded up to 16; -1 with a
// log line when that fails.
int ModelWorkBufferSetup(std::size_t size);
std::size_t ModelWorkBufferBytes();
void ReleaseModelWorkBuffer();

// ---- Physics ----

int ReleaseModelPhysics(ModelHandleData* model);
int DestroyPhysicsWorld(PhysicsWorld* world);

}  // namespace ZiDaz
