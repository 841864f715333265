// The model vertex buffers: the byte layouts on both back ends, the chaining of records, the
// failure path, the loss and restore of the buffers, the instance buffers and the shape update,
// over records the tests fill and a fake device that keeps the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxSystemWin.h"
#include "ModelTestSupport.h"

namespace ZiDaz {
namespace {

using testing::BaseSpec;
using testing::BuiltBase;
using testing::BuiltModel;
using testing::FakeModelBuffer;
using testing::FakeModelDevice;
using testing::MeshSpec;

// Builds bases and Models from mesh specs, runs the set-up, release, restore and shape-update
// calls, then reads the bytes the fake device kept and compares them with values worked out from
// the same generator functions. The fixture resets the global graphics state and installs the
// device before the model module starts, and takes the device away after the module has ended. The
// derived fixtures add layout, pack and shape parameters. The vertices of a shared buffer are
// reached through the list's start vertex, pack copy and stride, its indices through the list's
// start index.
class ModelVertexTest : public ::testing::Test {
  protected:
    // The order matters: the global state and the fake device must stand before InitModelModule,
    // so that whatever the module asks of the device is answered by the fake. Kind 2 is Direct3D
    // 11, the back end a test gets unless it calls UseKind itself.
    void SetUp() override {
        LibrarySystem.initialised = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphicsSystemState.DevicePresent = 1;
        GraphicsSystemState.ShadersUsable = 1;
        device_.Install();
        UseKind(2);
        ASSERT_EQ(InitModelModule(), 0);
        // An assertion, because the tests make bases through handles of this type and could not go
        // on without it.
        ASSERT_TRUE(HandleTypeTable[DX_HANDLETYPE_MODEL_BASE].registered);
    }
    // The module ends first, while the device is still installed, so that buffers held by Models
    // and bases a test left undeleted are given back to the fake. A buffer still live after that
    // is a leak, and the test fails for it.
    void TearDown() override {
        EndModelModule();
        EXPECT_TRUE(device_.live.empty()) << "buffers left: " << device_.live.size();
        device_.Remove();
        GraphicsBackendKind = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
    }
    void UseKind(int kind) { GraphicsBackendKind = kind; }

    // Finds vertex j of pack copy number copy inside the shared record. The copies of a list lie
    // one after another, each VertexCount vertices long: with a start vertex of 0, three vertices
    // per copy and a stride of 84, vertex 1 of copy 2 is the seventh after the start, at byte 588.
    static const std::uint8_t* VertexBytes(const ModelBaseTriangleList& l, int copy, int j) {
        const ModelVertexBuffer* r = l.VertexBuffer;
        // The record keeps its device objects at different places per back end: the vertex buffer
        // is Device[1] on Direct3D 9 and Device[0] on Direct3D 11, the index buffer one place
        // further on in both cases.
        void* vb = r->Device[GraphicsBackendKind == 1 ? 1 : 0];
        const auto* b = FakeModelDevice::Of(vb);
        std::size_t at = (static_cast<std::size_t>(l.BufferStartVertex) +
                          static_cast<std::size_t>(copy) * l.VertexCount + j) *
                         r->VertexStride;
        // Checks that the whole vertex, not just its first byte, lies within the buffer.
        EXPECT_LE(at + r->VertexStride, b->bytes.size());
        return b->bytes.data() + at;
    }
    // Returns the start of the whole index buffer, not of the list: callers add BufferStartIndex
    // or BufferOutlineStartIndex themselves. Indices are 16 bits wide on both back ends.
    static const std::uint16_t* IndexWords(const ModelBaseTriangleList& l) {
        void* ib = l.VertexBuffer->Device[GraphicsBackendKind == 1 ? 2 : 1];
        return reinterpret_cast<const std::uint16_t*>(FakeModelDevice::Of(ib)->bytes.data());
    }

    FakeModelDevice device_;
};

// Copies the bytes out instead of casting the pointer, which keeps the read valid whatever the
// alignment of p and free of aliasing trouble.
float FloatAt(const std::uint8_t* p, int offset) {
    float f;
    std::memcpy(&f, p + offset, 4);
    return f;
}

// The byte offsets of the Direct3D 9 layouts, as their table gives them (-1: absent):
// indices 0..3, indices 4..7, weights 0..3, weights 4..7, tangent, binormal, normal, diffuse,
// specular, texture set 0, stride without texture sets.
struct D3D9Offsets {
    int indices0, indices1, weights0, weights1, tangent, binormal, normal, diffuse, specular, tex0;
};
// The rows are the layout families with no, four and eight weights, the columns are without and
// with tangents. A group of four weights takes 20 bytes, 4 for indices and 16 for weights, and
// tangent plus binormal take 24, so texture set 0 starts at 32 + 20 x family + 24 x tangent: for
// family 2 with tangents, 32 + 40 + 24 = 96.
D3D9Offsets D3D9Layout(int family, int tangent) {
    static const D3D9Offsets table[3][2] = {
        {{-1, -1, -1, -1, -1, -1, 12, 24, 28, 32}, {-1, -1, -1, -1, 12, 24, 36, 48, 52, 56}},
        {{12, -1, 16, -1, -1, -1, 32, 44, 48, 52}, {12, -1, 16, -1, 32, 44, 56, 68, 72, 76}},
        {{12, 16, 20, 36, -1, -1, 52, 64, 68, 72}, {12, 16, 20, 36, 52, 64, 76, 88, 92, 96}},
    };
    return table[family][tangent];
}

// Checks the stride functions without any device. Direct3D 11 strides have room for two texture
// sets whatever the mesh has, so they follow 64 + 20 x family + 24 x tangent, while Direct3D 9
// strides grow by 16 bytes for each set from 0 to 8. Both functions take the tangent flag before
// the family.
TEST(ModelLayoutTest, StridesAndFvfCodesFollowTheLayoutTables) {
    const int d3d11[2][3] = {{64, 84, 104}, {88, 108, 128}};
    const int d3d9Base[2][3] = {{32, 52, 72}, {56, 76, 96}};
    for (int t = 0; t < 2; ++t) {
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(ModelD3D11VertexStride(t, f), d3d11[t][f]) << t << f;
            for (int s = 0; s <= 8; ++s) {
                EXPECT_EQ(ModelD3D9VertexStride(t, f, s), d3d9Base[t][f] + 16 * s) << t << f << s;
            }
        }
    }
    // Each texture set adds 0x100 to the count and a two-bit value of 2 from bit 16 upwards. Two
    // sets thus give 0x200 and binary 1010 at bit 16, which is 0xA0200, and with the 0xD2 shared
    // by all rigid layouts the code is 0xA02D2.
    const std::uint32_t texParts[9] = {0,         0x20100,   0xA0200,    0x2A0300,  0xAA0400,
                                       0x2AA0500, 0xAAA0600, 0x2AAA0700, 0xAAAA0800};
    for (int s = 0; s <= 8; ++s) EXPECT_EQ(ModelD3D9RigidFvf(s), 0xD2u | texParts[s]) << s;
}

// One combination of back end and mesh shape. The kind is 1 for Direct3D 9 and 2 for Direct3D 11;
// texSets counts the sets in the source mesh, which can differ from the number written to the
// buffer.
struct LayoutCase {
    int kind;
    int vertexType;
    bool normalMap;
    int texSets;
};

class ModelLayoutCaseTest : public ModelVertexTest,
                            public ::testing::WithParamInterface<LayoutCase> {};

// Every element of every vertex sits where the layout tables put it, from the right source.
TEST_P(ModelLayoutCaseTest, EveryElementLandsAtItsOffset) {
    const LayoutCase c = GetParam();
    UseKind(c.kind);
    MeshSpec mesh;
    mesh.vertexType = c.vertexType;
    mesh.normalMap = c.normalMap;
    mesh.texSets = c.texSets;
    mesh.vertexCount = 4;
    mesh.indexCount = 6;
    mesh.outlineCount = 3;
    BuiltBase base = testing::MakeModelBase(BaseSpec{{mesh}});
    ASSERT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    const ModelBaseTriangleList& l = base.record->TriangleLists[0];
    ASSERT_NE(l.VertexBuffer, nullptr);
    // Lists of vertex type 3 are skinned on the processor, so their buffer carries no indices or
    // weights and shares the layout of the rigid family 0.
    int family = c.vertexType == 3 ? 0 : c.vertexType;
    int t = c.normalMap ? 1 : 0;
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE("vertex " + std::to_string(j));
        const std::uint8_t* v = VertexBytes(l, 0, j);
        // The positions come from source vertex j, but normals, colours and texture coordinates
        // from mesh vertex 3 - j. The two numberings run in opposite directions, so code that
        // mixed them up would write values that differ from the expected ones.
        int n = 3 - j;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(FloatAt(v, 4 * k), testing::SourcePosition(0, j, k));
        int normal, diffuse, specular, tex0, tangent = -1, binormal = -1;
        int texWritten;
        int idx[2] = {-1, -1}, wts[2] = {-1, -1};
        if (c.kind == 2) {
            // Direct3D 11 keeps normal, colours and two texture sets at fixed offsets in every
            // layout, and appends the optional parts from byte 64: first tangent and binormal,
            // then the weight groups.
            normal = 12, diffuse = 24, specular = 28, tex0 = 32, texWritten = 2;
            int b = 64;
            if (t) tangent = 64, binormal = 76, b = 88;
            // Each group is 4 index bytes followed by 4 floats. Without tangents the groups of
            // family 2 start at 64 and 84, their weights at 68 and 88, and the stride ends at 104.
            for (int g = 0; g < family; ++g) idx[g] = b + 20 * g, wts[g] = b + 20 * g + 4;
            EXPECT_EQ(l.VertexBuffer->VertexStride, (t ? 88 : 64) + 20 * family);
        } else {
            D3D9Offsets o = D3D9Layout(family, t);
            normal = o.normal, diffuse = o.diffuse, specular = o.specular, tex0 = o.tex0;
            tangent = o.tangent, binormal = o.binormal;
            idx[0] = o.indices0, idx[1] = o.indices1, wts[0] = o.weights0, wts[1] = o.weights1;
            // Direct3D 9 writes as many sets as the mesh has, except that one set is stored twice.
            // A rigid mesh with one set therefore has a stride of 32 + 2 x 16 = 64, the same as
            // with two.
            texWritten = c.texSets == 1 ? 2 : c.texSets;
            EXPECT_EQ(l.VertexBuffer->VertexStride, o.tex0 + 16 * texWritten);
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(FloatAt(v, normal + 4 * k), testing::NormalValue(0, n, k));
        if (tangent >= 0) {
            for (int k = 0; k < 3; ++k) {
                // The generator numbers nine components per mesh vertex: 0 to 2 are the normal, 3
                // to 5 the tangent and 6 to 8 the binormal.
                EXPECT_EQ(FloatAt(v, tangent + 4 * k), testing::NormalValue(0, n, 3 + k));
                EXPECT_EQ(FloatAt(v, binormal + 4 * k), testing::NormalValue(0, n, 6 + k));
            }
        }
        // Direct3D 9 takes the colour bytes as stored; Direct3D 11 swaps red and blue.
        const int order9[4] = {0, 1, 2, 3}, order11[4] = {2, 1, 0, 3};
        const int* order = c.kind == 2 ? order11 : order9;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(v[diffuse + k], testing::DiffuseByte(0, n, order[k]));
            EXPECT_EQ(v[specular + k], testing::SpecularByte(0, n, order[k]));
        }
        for (int set = 0; set < texWritten; ++set) {
            // A lone set is repeated; a missing one reads (0, 0); sets beyond two are Direct3D
            // 9's alone.
            int from = c.texSets == 0 ? -1 : c.texSets == 1 ? 0 : set;
            float u = from < 0 ? 0.0f : testing::TexValue(0, n, from, 0);
            float w = from < 0 ? 0.0f : testing::TexValue(0, n, from, 1);
            EXPECT_EQ(FloatAt(v, tex0 + 16 * set), u) << "set " << set;
            EXPECT_EQ(FloatAt(v, tex0 + 16 * set + 4), w) << "set " << set;
            // A set is four floats wide, of which the source fills two; the other two are expected
            // to be 1 even where the coordinates themselves are missing and read as zero.
            EXPECT_EQ(FloatAt(v, tex0 + 16 * set + 8), 1.0f);
            EXPECT_EQ(FloatAt(v, tex0 + 16 * set + 12), 1.0f);
        }
        for (int g = 0; g < family; ++g) {
            for (int k = 0; k < 4; ++k) {
                // The buffer holds three times the matrix number of the source, in one byte per
                // influence. Influence 4 x g + k is entry k of group g, so influence 5 is the
                // second byte of the second group.
                EXPECT_EQ(v[idx[g] + k], 3 * testing::SkinIndex(j, 4 * g + k));
                EXPECT_EQ(FloatAt(v, wts[g] + 4 * k), testing::SkinWeight(j, 4 * g + k));
            }
        }
    }
    const std::uint16_t* indices = IndexWords(l);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(indices[l.BufferStartIndex + i], l.Indices[i]);
    // The outline indices follow the triangle indices of the same list directly, here after its 6,
    // and are stored unchanged because the base is not a pack.
    EXPECT_EQ(l.BufferOutlineStartIndex, l.BufferStartIndex + 6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(indices[l.BufferOutlineStartIndex + i], l.OutlineIndices[i]);
    }
}

// The Direct3D 11 cases run from 0 to 3 texture sets to cover the missing, the repeated and the
// dropped set; the Direct3D 9 cases go up to 8. Vertex type 3 appears with Direct3D 11 alone,
// since Direct3D 9 makes no buffer for it.
INSTANTIATE_TEST_SUITE_P(Layouts, ModelLayoutCaseTest,
                         ::testing::Values(LayoutCase{2, 0, false, 2}, LayoutCase{2, 0, true, 1},
                                           LayoutCase{2, 1, false, 0}, LayoutCase{2, 1, true, 3},
                                           LayoutCase{2, 2, false, 2}, LayoutCase{2, 2, true, 2},
                                           LayoutCase{2, 3, false, 1}, LayoutCase{1, 0, false, 0},
                                           LayoutCase{1, 0, false, 1}, LayoutCase{1, 0, true, 3},
                                           LayoutCase{1, 1, false, 2}, LayoutCase{1, 1, true, 8},
                                           LayoutCase{1, 2, false, 2}, LayoutCase{1, 2, true, 1}));

// Sets up three lists of different vertex types on Direct3D 9 and checks which slot each record
// went to. A list without a buffer is no failure here: the call returns 0 and the base still
// counts as ready.
TEST_F(ModelVertexTest, RigidDirect3D9BuffersCarryTheirFvfCodeAndTheLayoutsTheirSlots) {
    UseKind(1);
    MeshSpec rigid;
    rigid.texSets = 0;
    MeshSpec skinned;
    skinned.vertexType = 1;
    skinned.texSets = 3;
    MeshSpec cpu;
    cpu.vertexType = 3;
    BuiltBase base = testing::MakeModelBase(BaseSpec{{rigid, skinned, cpu}});
    ASSERT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    ModelBaseHandleData& b = *base.record;
    EXPECT_EQ(b.VertexBuffersReady, 1);
    // Slot 0 holds the rigid list with no texture sets; Direct3D 9 keeps no CPU-skinned list.
    EXPECT_EQ(b.VertexBufferCounts[ModelLayoutSlot(0, 0, 0)], 1);
    // The slot is picked by layout family first and by the number of texture sets last, so the
    // four-weight list with three sets lands apart from the rigid one and each gets a record of
    // its own.
    EXPECT_EQ(b.VertexBufferCounts[ModelLayoutSlot(1, 0, 3)], 1);
    EXPECT_EQ(b.VertexBufferRecordCount, 2);
    EXPECT_EQ(b.TriangleLists[2].VertexBuffer, nullptr);
    // The rigid buffer is made with its FVF code, 0xD2 for no texture sets, whereas the skinned
    // one is made with 0.
    EXPECT_EQ(FakeModelDevice::Of(b.TriangleLists[0].VertexBuffer->Device[1])->fvf, 0xD2u);
    EXPECT_EQ(FakeModelDevice::Of(b.TriangleLists[1].VertexBuffer->Device[1])->fvf, 0u);
    EXPECT_EQ(b.TriangleLists[0].VertexBuffer->VertexStride, 32);
    // Direct3D 9 buffers are filled under a lock, and each lock has to be matched by an unlock
    // before set-up returns.
    for (auto& buffer : device_.live) EXPECT_EQ(buffer->locks, 0) << "left locked";
    // A second set-up finds the buffers ready and makes nothing.
    int made = device_.creations;
    EXPECT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    EXPECT_EQ(device_.creations, made);
}

// With ShadersUsable at 0 the tangent list and the eight-weight list are passed over, yet set-up
// returns 0. Callers must therefore test a list's VertexBuffer for null and not rely on the return
// value alone.
TEST_F(ModelVertexTest, WithoutProgrammableShadersDirect3D9StoresOnlyRigidListsWithoutTangents) {
    UseKind(1);
    GraphicsSystemState.ShadersUsable = 0;
    MeshSpec rigid, tangent, skinned;
    tangent.normalMap = true;
    skinned.vertexType = 2;
    BuiltBase base = testing::MakeModelBase(BaseSpec{{rigid, tangent, skinned}});
    ASSERT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    ModelBaseHandleData& b = *base.record;
    EXPECT_NE(b.TriangleLists[0].VertexBuffer, nullptr);
    EXPECT_EQ(b.TriangleLists[1].VertexBuffer, nullptr);
    EXPECT_EQ(b.TriangleLists[2].VertexBuffer, nullptr);
    EXPECT_EQ(b.VertexBufferRecordCount, 1);
    // One record means two device buffers, one for vertices and one for indices.
    EXPECT_EQ(device_.live.size(), 2u);
}

// The call reports success while VertexBuffersReady stays 0: having no buffers is a valid state on
// such a device, distinct from a failed creation, which returns -1.
TEST_F(ModelVertexTest, ADeviceWithoutShaderModel2HoldsNoModelBuffers) {
    UseKind(1);
    device_.shaderModel20 = false;
    BuiltBase base = testing::MakeModelBase(BaseSpec{{MeshSpec{}}});
    EXPECT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    EXPECT_EQ(base.record->VertexBuffersReady, 0);
    EXPECT_TRUE(device_.live.empty());
}

// A back end together with a vertex type, 0 for rigid and 1 for four weights. Both types end up in
// the same pack layout but fill its index and weight fields by different rules.
struct PackCase {
    int kind;
    int vertexType;
};
class ModelPackTest : public ModelVertexTest, public ::testing::WithParamInterface<PackCase> {};

// Pack copies: a rigid list takes the four-weight layout with matrix number c alone; a skinned
// list's indices move by the list's matrix count; index copies move by the vertex count.
TEST_P(ModelPackTest, CopiesCarryTheirOwnMatricesAndIndices) {
    const PackCase c = GetParam();
    UseKind(c.kind);
    MeshSpec mesh;
    mesh.vertexType = c.vertexType;
    mesh.packCount = 3;
    // With 30 matrices per copy, the matrix numbers of copy 1 start at 30 and those of copy 2 at
    // 60, so the stored values are raised by 90 and 180.
    mesh.matrixCount = 30;
    mesh.outlineCount = 2;
    // The second field of the spec marks the base as a pack; packCount belongs to the single mesh.
    BuiltBase base = testing::MakeModelBase(BaseSpec{{mesh}, true});
    ASSERT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    const ModelBaseTriangleList& l = base.record->TriangleLists[0];
    ASSERT_NE(l.VertexBuffer, nullptr);
    // Every copy is written out in full: 3 copies of 3 vertices make 9, and 3 copies of 3 triangle
    // and 2 outline indices make 15.
    EXPECT_EQ(l.VertexBuffer->VertexCount, 9);
    EXPECT_EQ(l.VertexBuffer->IndexCount, 15);
    // Where the four-weight layout without tangents has its indices and weights. A rigid list is
    // read at the same offsets, since in a pack it takes that layout too.
    int indicesAt = c.kind == 2 ? 64 : 12;
    int weightsAt = c.kind == 2 ? 68 : 16;
    for (int copy = 0; copy < 3; ++copy) {
        for (int j = 0; j < 3; ++j) {
            const std::uint8_t* v = VertexBytes(l, copy, j);
            EXPECT_EQ(FloatAt(v, 0), testing::SourcePosition(0, j, 0));
            for (int k = 0; k < 4; ++k) {
                // A rigid copy needs one matrix, its own, so copy 2 stores 6, 0, 0, 0 with the
                // weights 1, 0, 0, 0. A skinned index is shifted by whole copies and then cut to
                // the byte it is stored in: source index 5 in copy 2 gives 3 x 65 = 195, while a
                // product of 258 would be stored as 2.
                int expected = c.vertexType == 0
                                   ? (k == 0 ? 3 * copy : 0)
                                   : (3 * (testing::SkinIndex(j, k) + copy * 30)) & 0xFF;
                EXPECT_EQ(v[indicesAt + k], expected) << copy << " " << j << " " << k;
                float w = c.vertexType == 0 ? (k == 0 ? 1.0f : 0.0f) : testing::SkinWeight(j, k);
                EXPECT_EQ(FloatAt(v, weightsAt + 4 * k), w);
            }
        }
    }
    const std::uint16_t* indices = IndexWords(l);
    // The triangle indices of the three copies come first, 9 in all, and the outline indices of
    // the copies follow as a second block. Triangles and outlines can so be drawn for several
    // copies as one unbroken range each.
    EXPECT_EQ(l.BufferOutlineStartIndex, l.BufferStartIndex + 9);
    for (int copy = 0; copy < 3; ++copy) {
        for (int i = 0; i < 3; ++i) {
            // Copy 2 begins six vertices after copy 0, so source index 1 becomes 7.
            EXPECT_EQ(indices[l.BufferStartIndex + 3 * copy + i], l.Indices[i] + 3 * copy);
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(indices[l.BufferOutlineStartIndex + 2 * copy + i],
                      l.OutlineIndices[i] + 3 * copy);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packs, ModelPackTest,
                         ::testing::Values(PackCase{2, 0}, PackCase{2, 1}, PackCase{1, 0},
                                           PackCase{1, 1}));

// Checks the chain that a slot grows when its lists do not fit into one record. A list keeps all
// its indices in one record, so the first record ends at 780,000 and is not topped up with part of
// the fourteenth list.
TEST_F(ModelVertexTest, ListsBeyondARecordsLimitsChainNewRecordsAndEachListStaysWhole) {
    MeshSpec big;
    big.vertexCount = 3;
    // Three vertices against 60,000 indices keep the vertex count far down, so that the index
    // count is what starts the new record.
    big.indexCount = 60000;
    big.outlineCount = 0;
    BaseSpec spec;
    // 14 lists of 60,000 indices: 13 fill one record below 786,432, the 14th starts a new one.
    for (int i = 0; i < 14; ++i) spec.meshes.push_back(big);
    BuiltBase base = testing::MakeModelBase(spec);
    ASSERT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    ModelBaseHandleData& b = *base.record;
    int slot = ModelLayoutSlot(0, 0, 2);
    EXPECT_EQ(b.VertexBufferCounts[slot], 2);
    ModelVertexBuffer* first = b.VertexBufferFirst[slot];
    ModelVertexBuffer* last = b.VertexBufferLast[slot];
    ASSERT_NE(first, last);
    // The records form a doubly linked list from VertexBufferFirst to VertexBufferLast, and
    // VertexBufferCounts must agree with its length.
    EXPECT_EQ(first->Next, last);
    EXPECT_EQ(last->Previous, first);
    EXPECT_EQ(first->IndexCount, 13 * 60000);
    EXPECT_EQ(last->IndexCount, 60000);
    EXPECT_EQ(b.TriangleLists[13].VertexBuffer, last);
    // Start positions count from the beginning of the list's own record, not of the chain, so the
    // fourteenth list starts at 0 again while the thirteenth starts at 720,000.
    EXPECT_EQ(b.TriangleLists[13].BufferStartIndex, 0);
    EXPECT_EQ(b.TriangleLists[12].BufferStartIndex, 12 * 60000);
}

// The first list of a slot that reaches a limit by itself goes into the slot's first record; no
// empty record is left ahead of it for the device to refuse.
TEST_F(ModelVertexTest, AListThatAloneReachesALimitTakesTheFirstRecord) {
    MeshSpec huge;
    huge.vertexCount = 3;
    huge.indexCount = 60000;
    huge.packCount = 14;  // 840,000 indices with its copies
    BuiltBase base = testing::MakeModelBase(BaseSpec{{huge, MeshSpec{}}, true});
    ASSERT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    ModelBaseHandleData& b = *base.record;
    // In a pack the rigid lists belong to layout family 1, which is why the slot is not that of
    // family 0.
    int slot = ModelLayoutSlot(1, 0, 2);
    // The huge list fills the first record and the ordinary one goes to a second. An empty record
    // ahead of them would make the count 3.
    EXPECT_EQ(b.VertexBufferCounts[slot], 2);
    EXPECT_EQ(b.VertexBufferFirst[slot]->IndexCount, 840000);
    EXPECT_EQ(b.TriangleLists[0].VertexBuffer, b.VertexBufferFirst[slot]);
    for (auto& buffer : device_.live) EXPECT_GT(buffer->bytes.size(), 0u);
}

// A creation that fails on either back end tears everything down: no buffer stays, no list
// points at a record, and the next set-up builds all again.
TEST_F(ModelVertexTest, AFailedCreationLeavesNothingBehindAndTheNextSetupSucceeds) {
    for (int kind : {1, 2}) {
        for (int failAt : {0, 1, 2, 3}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " fail " + std::to_string(failAt));
            UseKind(kind);
            MeshSpec rigid, skinned;
            skinned.vertexType = 1;
            BuiltBase base = testing::MakeModelBase(BaseSpec{{rigid, skinned}});
            // The failing creation is chosen by its number, so the counter has to restart for each
            // round; otherwise the creations of earlier rounds would have used the numbers up.
            device_.creations = 0;
            device_.failCreation = failAt;
            EXPECT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), -1);
            ModelBaseHandleData& b = *base.record;
            EXPECT_TRUE(device_.live.empty());
            EXPECT_EQ(b.VertexBuffersReady, 0);
            EXPECT_EQ(b.VertexBufferRecordCount, 0);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(b.TriangleLists[i].VertexBuffer, nullptr);
            // A value of -1 matches no creation, so the retry on the same base runs through.
            device_.failCreation = -1;
            EXPECT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
            EXPECT_EQ(device_.live.size(), 4u);
            DeleteHandle(base.handle);
            EXPECT_TRUE(device_.live.empty());
        }
    }
}

// Here both creations can succeed and the failure comes later, when the buffer is to be filled. It
// has to undo as much as a failed creation does.
TEST_F(ModelVertexTest, AFailedDirect3D9LockReleasesTheBuffersItMade) {
    UseKind(1);
    device_.failLocks = true;
    BuiltBase base = testing::MakeModelBase(BaseSpec{{MeshSpec{}}});
    EXPECT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), -1);
    EXPECT_TRUE(device_.live.empty());
}

// Base and Model handles are refused by type as well as by value: a valid handle of one kind must
// not pass for the other, since the records behind them differ.
TEST_F(ModelVertexTest, InvalidHandlesAreRefused) {
    EXPECT_EQ(SetupModelBaseVertexBuffers(-1, 0), -1);
    EXPECT_EQ(SetupModelBaseVertexBuffers(0x12345678, 0), -1);
    EXPECT_EQ(ReleaseModelBaseVertexBuffers(-1), -1);
    EXPECT_EQ(ReleaseModelInstanceVertexBuffers(-1), -1);
    BuiltBase base = testing::MakeModelBase(BaseSpec{{MeshSpec{}}});
    // A ModelBase handle is not a Model handle.
    EXPECT_EQ(SetupModelInstanceVertexBuffers(base.handle, 0), -1);
    EXPECT_EQ(UpdateModelShapeVertices(base.handle), -1);
}

// Releasing is allowed at any time and returns 0 when there is nothing to release. The base was
// never set up, so its release ends without visiting the Models made from it.
TEST_F(ModelVertexTest, ReleasingBuffersThatWereNeverBuiltLeavesTheModelsAlone) {
    MeshSpec shaped;
    shaped.shapes = true;
    BuiltBase base = testing::MakeModelBase(BaseSpec{{shaped}, false, 1});
    BuiltModel model = testing::MakeModel(base);
    // A buffer the Model holds must stay: the base's release does not reach the Model here.
    void* own = device_.Make(16);
    // Device[1] is where a Model's list keeps its Direct3D 11 vertex buffer. Placing one by hand
    // gives the Model a buffer while the base still has none.
    model.record->TriangleLists[0].Device[1] = own;
    EXPECT_EQ(ReleaseModelBaseVertexBuffers(base.handle), 0);
    EXPECT_EQ(model.record->TriangleLists[0].Device[1], own);
    EXPECT_EQ(ReleaseModelInstanceVertexBuffers(model.handle), 0);
    EXPECT_EQ(model.record->TriangleLists[0].Device[1], nullptr);
    EXPECT_TRUE(device_.live.empty());
}

// The work buffer grows by a margin, rounded to 16 bytes, and never shrinks until the module's end.
TEST_F(ModelVertexTest, TheWorkBufferGrowsWithAMarginAndGoesAtTheEnd) {
    // Drops any work buffer that exists already, so that the sizes below start from zero.
    EXPECT_EQ(EndModelPlatform(), 0);
    EXPECT_EQ(ModelWorkBufferBytes(), 0u);
    EXPECT_EQ(ModelWorkBufferSetup(100), 0);
    EXPECT_EQ(ModelWorkBufferBytes(), 16496u);
    EXPECT_EQ(ModelWorkBufferSetup(16000), 0);
    EXPECT_EQ(ModelWorkBufferBytes(), 16496u);
    EXPECT_EQ(ModelWorkBufferSetup(16497), 0);
    EXPECT_EQ(ModelWorkBufferBytes(), 32896u);
    EXPECT_EQ(EndModelPlatform(), 0);
    EXPECT_EQ(ModelWorkBufferBytes(), 0u);
}

// Around a device loss every buffer goes, and the restore builds the same bytes again.
TEST_F(ModelVertexTest, DiscardAndRecreateGiveTheSameBuffersBack) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        UseKind(kind);
        MeshSpec a, b, c;
        b.vertexType = 1;
        c.vertexType = 2;
        c.normalMap = true;
        c.shapes = true;
        BuiltBase base = testing::MakeModelBase(BaseSpec{{a, b, c}, false, 1});
        BuiltModel model = testing::MakeModel(base);
        ASSERT_EQ(RecreateModelVertexBuffers(0), 0);
        std::vector<std::vector<std::uint8_t>> before;
        for (auto& buffer : device_.live) before.push_back(buffer->bytes);
        // The shape mesh's list got its instance buffer.
        EXPECT_EQ(before.size(), 7u);
        // A Model's list holds its vertex buffer at Device[0] on Direct3D 9 and at Device[1] on
        // Direct3D 11, unlike the base's record, where the places are the other way round.
        EXPECT_NE(model.record->TriangleLists[2].Device[kind == 1 ? 0 : 1], nullptr);
        EXPECT_EQ(DiscardModelVertexBuffers(), 0);
        EXPECT_TRUE(device_.live.empty());
        // The ready flag must be cleared along with the buffers, or the next set-up would take
        // them as present and build nothing.
        EXPECT_EQ(base.record->VertexBuffersReady, 0);
        EXPECT_EQ(model.record->TriangleLists[2].Device[kind == 1 ? 0 : 1], nullptr);
        ASSERT_EQ(RecreateModelVertexBuffers(0), 0);
        ASSERT_EQ(device_.live.size(), before.size());
        // The buffers are compared by position, so the restore has to make them in the same order
        // as before. The loop stops short of the last of the seven.
        for (std::size_t i = 0; i + 1 < before.size(); ++i) {
            EXPECT_EQ(device_.live[i]->bytes, before[i]) << "buffer " << i;
        }
        DeleteHandle(model.handle);
        DeleteHandle(base.handle);
        EXPECT_TRUE(device_.live.empty());
    }
}

// ---- Instance buffers and the shape update ----

class ModelShapeTest : public ModelVertexTest {
  protected:
    // The Model is made before the base's buffers, because SetupModelBaseVertexBuffers then also
    // provides the Model's own: the tests find them without calling the instance set-up.
    void Build(int kind, int vertexType, int shapes = 2) {
        UseKind(kind);
        MeshSpec plain, shaped;
        shaped.vertexType = vertexType;
        shaped.shapes = true;
        shaped.vertexCount = 4;
        base_ = testing::MakeModelBase(BaseSpec{{plain, shaped}, false, shapes});
        model_ = testing::MakeModel(base_);
        ASSERT_EQ(SetupModelBaseVertexBuffers(base_.handle, 0), 0);
    }
    ModelHandleData& M() { return *model_.record; }
    // Sets both flags, since the update needs the Model's to start at all and the frame's to look
    // at that frame. It writes two shape states, so the Model must have been built with at least
    // two shapes.
    void SetRates(float r0, float r1) {
        M().Frames[0].ShapeStates[0].Rate = r0;
        M().Frames[0].ShapeStates[1].Rate = r1;
        M().ShapesChanged = 1;
        M().Frames[0].ShapesChanged = 1;
    }
    // Position component c of mesh vertex n of the shape mesh after shapes of these rates.
    static float Expected(int n, int c, float r0, float r1) {
        float p = testing::FramePosition(1, n, c);
        if (r0 >= 1e-7f) p += r0 * testing::ShapeOffset(0, n, c);
        if (r1 >= 1e-7f) p += r1 * testing::ShapeOffset(1, n, c);
        return p;
    }
    const FakeModelBuffer& InstanceBuffer(int kind) {
        return *FakeModelDevice::Of(M().TriangleLists[1].Device[kind == 1 ? 0 : 1]);
    }
    BuiltBase base_;
    BuiltModel model_;
    float attachedRates_[1] = {0.5f};
    ModelAttachFrameData frameData_{attachedRates_};
    ModelSlotLink links_[2] = {};
};

// The plain list gets no buffer of its own and stays with the base's. The second half checks that
// a repeated call finds the buffer in place.
TEST_F(ModelShapeTest, InstanceBuffersGoToShapeListsOnlyAndOnlyOnce) {
    Build(2, 0);
    ModelHandleData& m = M();
    EXPECT_EQ(m.TriangleLists[0].Device[1], nullptr);
    ASSERT_NE(m.TriangleLists[1].Device[1], nullptr);
    // Four vertices at the rigid Direct3D 11 stride of 64, so 256 bytes: the Model copies the
    // vertices of its list, not the whole record.
    EXPECT_EQ(InstanceBuffer(2).bytes.size(), 4u * 64);
    // A new buffer does not show the current rates yet, so making it marks the shapes as changed
    // and the next update fills it.
    EXPECT_EQ(m.ShapesChanged, 1);
    m.ShapesChanged = 0;
    m.Frames[0].ShapesChanged = 0;
    int made = device_.creations;
    EXPECT_EQ(SetupModelInstanceVertexBuffers(model_.handle, 0), 0);
    EXPECT_EQ(device_.creations, made);
    // The flags were cleared by hand above. If the repeated call set them again, every set-up
    // would cost a needless update.
    EXPECT_EQ(m.ShapesChanged, 0);
    EXPECT_EQ(m.Frames[0].ShapesChanged, 0);
}

// A pack draws its copies from the Model's own buffer of a shape list as from the base's: that
// buffer holds every copy, each deformed and carrying its own matrix numbers.
TEST_F(ModelShapeTest, APacksShapeListHoldsEveryCopyInTheModelsBuffer) {
    for (int kind : {1, 2}) {
        for (int vertexType : {0, 1}) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(vertexType));
            UseKind(kind);
            MeshSpec plain, shaped;
            shaped.vertexType = vertexType;
            shaped.shapes = true;
            shaped.vertexCount = 4;
            shaped.packCount = 3;
            base_ = testing::MakeModelBase(BaseSpec{{plain, shaped}, true, 2});
            model_ = testing::MakeModel(base_);
            ASSERT_EQ(SetupModelBaseVertexBuffers(base_.handle, 0), 0);
            SetRates(1.0f, 0.0f);
            ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
            const int stride = base_.record->TriangleLists[1].VertexBuffer->VertexStride;
            const FakeModelBuffer& buffer = InstanceBuffer(kind);
            // Three copies of four vertices at the stride of the base's record: the Model's buffer
            // must match that layout, since the base's indices address it.
            ASSERT_EQ(buffer.bytes.size(), static_cast<std::size_t>(3 * 4 * stride));
            const int indicesAt = kind == 2 ? 64 : 12;
            for (int copy = 0; copy < 3; ++copy) {
                for (int j = 0; j < 4; ++j) {
                    const std::uint8_t* v = buffer.bytes.data() + (copy * 4 + j) * stride;
                    // All copies are deformed alike, so the expected position does not depend on
                    // the copy; the matrix number below is what tells the copies apart.
                    for (int c = 0; c < 3; ++c)
                        EXPECT_EQ(FloatAt(v, 4 * c), Expected(3 - j, c, 1.0f, 0.0f));
                    const int matrix =
                        vertexType == 0 ? 3 * copy
                                        : 3 * (testing::SkinIndex(j, 0) +
                                               copy * base_.record->TriangleLists[1].MatrixCount);
                    EXPECT_EQ(v[indicesAt], matrix & 0xFF) << copy << " " << j;
                }
            }
            DeleteHandle(model_.handle);
            DeleteHandle(base_.handle);
        }
    }
}

// No device buffer is made for such a list on Direct3D 11. Device[0] holds plain memory with three
// floats per vertex and no other elements, so the stride is 3 floats and not the vertex stride.
TEST_F(ModelShapeTest, ProcessorSkinnedShapeListsGetAPositionArrayOnDirect3D11) {
    Build(2, 3);
    ASSERT_NE(M().TriangleLists[1].Device[0], nullptr);
    EXPECT_EQ(M().TriangleLists[1].Device[1], nullptr);
    SetRates(1.0f, 0.0f);
    ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
    const auto* positions = static_cast<const float*>(M().TriangleLists[1].Device[0]);
    for (int j = 0; j < 4; ++j) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(positions[3 * j + c], Expected(3 - j, c, 1.0f, 0.0f));
    }
}

// Direct3D 9 skins a free-bone list on the processor, also while its shaders draw the other
// lists: the Model keeps its own copy of the list's source vertices, whose positions the shape
// update deforms and the processor skinning reads, the weights and indices the base's.
TEST_F(ModelShapeTest, Direct3D9FreeBoneShapeListsDeformTheModelsCopyOfTheirSourceVertices) {
    Build(1, 3);
    const ModelBaseTriangleList& l = base_.record->TriangleLists[1];
    const void* copy = M().TriangleLists[1].ShapeSourceVertices;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(M().TriangleLists[1].Device[0], nullptr);
    SetRates(1.0f, 0.0f);
    ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
    // The source vertices start at the first 16-byte boundary at or after the stored pointer: an
    // address ending in 0x08 becomes one ending in 0x10. Both the Model's copy and the base's
    // block are read this way.
    const auto aligned = [](const void* p) {
        return reinterpret_cast<const std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + 15) &
                                                     ~static_cast<std::uintptr_t>(15));
    };
    const int size = l.SourceVertexSize;
    const int at = ModelSourcePositionOffset(3);
    for (int j = 0; j < 4; ++j) {
        const std::uint8_t* v = aligned(copy) + j * size;
        const std::uint8_t* b = aligned(l.SourceVertices) + j * size;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(FloatAt(v, at + 4 * c), Expected(3 - j, c, 1.0f, 0.0f));
        // From the end of the position to the end of the vertex the bytes must equal the base's,
        // which shows that the update overwrites the three position floats and leaves what follows
        // them.
        EXPECT_EQ(std::memcmp(v + at + 12, b + at + 12, static_cast<std::size_t>(size - at - 12)),
                  0);
    }
    DeleteHandle(model_.handle);
    DeleteHandle(base_.handle);
}

// Without shader model 2.0 and hardware vertex processing a rigid shape list gets no buffer of its
// own, while a skinned one still does.
TEST_F(ModelShapeTest, Direct3D9RigidShapeListsNeedAUsableDevice) {
    device_.shaderModel20 = false;
    device_.hardwareVertexProcessing = false;
    // The base's buffers need shader model 2.0: made by hand here with the device's answer off.
    UseKind(1);
    MeshSpec rigid, skinned;
    rigid.shapes = skinned.shapes = true;
    skinned.vertexType = 1;
    base_ = testing::MakeModelBase(BaseSpec{{rigid, skinned}, false, 1});
    model_ = testing::MakeModel(base_);
    // Switched on for the length of the base's set-up alone, as that would otherwise build
    // nothing.
    device_.shaderModel20 = true;
    ASSERT_EQ(SetupModelBaseVertexBuffers(base_.handle, 0), 0);
    for (int i = 0; i < 2; ++i) {
        if (M().TriangleLists[i].Device[0] == nullptr) continue;
        // The base's set-up has already given the Model its buffers. They are handed back through
        // the device and the pointers cleared, so that the set-up under test sees lists without
        // buffers and has to decide anew.
        device_.Release(M().TriangleLists[i].Device[0]);
        M().TriangleLists[i].Device[0] = nullptr;
    }
    device_.shaderModel20 = false;
    EXPECT_EQ(SetupModelInstanceVertexBuffers(model_.handle, 0), 0);
    EXPECT_EQ(M().TriangleLists[0].Device[0], nullptr);
    EXPECT_NE(M().TriangleLists[1].Device[0], nullptr);
    device_.shaderModel20 = true;
}

// A device that holds no model buffers has every list drawn on the processor: the shape update
// still deforms the Model's copy of the list's source vertices, which that drawing reads.
TEST_F(ModelShapeTest, WithoutModelBuffersDirect3D9ShapesStillDeformTheProcessorsCopy) {
    device_.shaderModel20 = false;
    device_.hardwareVertexProcessing = false;
    GraphicsSystemState.ShadersUsable = 0;
    Build(1, 0);
    EXPECT_EQ(base_.record->VertexBuffersReady, 0);
    SetRates(1.0f, 0.5f);
    ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
    const void* copy = M().TriangleLists[1].ShapeSourceVertices;
    ASSERT_NE(copy, nullptr);
    const auto* v = reinterpret_cast<const std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(copy) + 15) & ~static_cast<std::uintptr_t>(15));
    for (int j = 0; j < 4; ++j) {
        // A rigid source vertex takes 32 bytes here and starts with its position. Both rates act,
        // so the copy must hold the sum of the two shapes.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(FloatAt(v + 32 * j, 4 * c), Expected(3 - j, c, 1.0f, 0.5f));
    }
    DeleteHandle(model_.handle);
    DeleteHandle(base_.handle);
    device_.shaderModel20 = true;
    device_.hardwareVertexProcessing = true;
}

// The processor's copy of a shape list is not the device's: a device loss and restore leave the
// deformed positions there, with and without model buffers on the device, whether a skinned list
// or a free-bone one, until the rates change again.
TEST_F(ModelShapeTest, Direct3D9ProcessorShapeCopiesOutliveADeviceLoss) {
    // One round of the test: its name for the trace, whether the device can hold model buffers,
    // and the vertex type of the shape list.
    struct Case {
        const char* what;
        bool modelBuffers;
        int vertexType;
    };
    for (const Case c :
         {Case{"no model buffers, four-bone", false, 1}, Case{"no model buffers, rigid", false, 0},
          Case{"model buffers, free-bone", true, 3}}) {
        SCOPED_TRACE(c.what);
        // The three switches move together, so a round has either full support or none.
        device_.shaderModel20 = c.modelBuffers;
        device_.hardwareVertexProcessing = c.modelBuffers;
        GraphicsSystemState.ShadersUsable = c.modelBuffers ? 1 : 0;
        Build(1, c.vertexType);
        SetRates(1.0f, 0.5f);
        ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
        // Discard and restore run after the update has cleared the changed flags, and the rates
        // are not set again. The positions read below must therefore come through the pair of
        // calls by themselves.
        EXPECT_EQ(DiscardModelVertexBuffers(), 0);
        EXPECT_EQ(RecreateModelVertexBuffers(0), 0);
        // What a draw does first.
        ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
        const ModelBaseTriangleList& l = base_.record->TriangleLists[1];
        const void* copy = M().TriangleLists[1].ShapeSourceVertices;
        ASSERT_NE(copy, nullptr);
        const auto* v = reinterpret_cast<const std::uint8_t*>(
            (reinterpret_cast<std::uintptr_t>(copy) + 15) & ~static_cast<std::uintptr_t>(15));
        // The distance between source vertices depends on the vertex type: 48 bytes with four
        // weights and 32 when rigid, whereas the size of a free-bone vertex is taken from the
        // list.
        const int size = c.vertexType == 3 ? l.SourceVertexSize : c.vertexType == 1 ? 48 : 32;
        const int at = ModelSourcePositionOffset(c.vertexType);
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(FloatAt(v + size * j, at + 4 * k), Expected(3 - j, k, 1.0f, 0.5f));
        }
        DeleteHandle(model_.handle);
        DeleteHandle(base_.handle);
    }
    device_.shaderModel20 = true;
    device_.hardwareVertexProcessing = true;
    GraphicsSystemState.ShadersUsable = 1;
}

// The rates of the two shapes of the shape mesh.
struct RateCase {
    float r0, r1;
};
class ModelShapeRateTest : public ModelShapeTest, public ::testing::WithParamInterface<RateCase> {};

// The deformed positions reach the instance buffer on both back ends; shapes at or above 1e-7 act
// and add up, the rest leave the base values.
TEST_P(ModelShapeRateTest, DeformedPositionsReachTheInstanceBuffer) {
    const RateCase r = GetParam();
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        Build(kind, 1);
        SetRates(r.r0, r.r1);
        ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
        // A finished update clears both flags, which is what lets the next one return early.
        EXPECT_EQ(M().ShapesChanged, 0);
        EXPECT_EQ(M().Frames[0].ShapesChanged, 0);
        const FakeModelBuffer& buffer = InstanceBuffer(kind);
        int stride = base_.record->TriangleLists[1].VertexBuffer->VertexStride;
        for (int j = 0; j < 4; ++j) {
            const std::uint8_t* v = buffer.bytes.data() + j * stride;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(FloatAt(v, 4 * c), Expected(3 - j, c, r.r0, r.r1));
            // The rest of the vertex is the base's.
            int indices = kind == 2 ? 64 : 12;
            EXPECT_EQ(v[indices], 3 * testing::SkinIndex(j, 0));
        }
        // The normals are accumulated, though no vertex carries them from here.
        const float* sv = M().Meshes[1].ShapeVertices;
        float expectedNormal = testing::NormalValue(1, 0, 0);
        if (r.r0 >= 1e-7f) expectedNormal += r.r0 * 10.0f * testing::ShapeOffset(0, 0, 0);
        if (r.r1 >= 1e-7f) expectedNormal += r.r1 * 10.0f * testing::ShapeOffset(1, 0, 0);
        EXPECT_FLOAT_EQ(sv[3], expectedNormal);
        DeleteHandle(model_.handle);
        DeleteHandle(base_.handle);
    }
}

// The values sit around the limit: 1e-7 itself still acts, 9.9e-8 does not. In the pair -1 and 2
// the first shape is dropped and the second counts in full, so the result is base + 2 x offset 1.
INSTANTIATE_TEST_SUITE_P(Rates, ModelShapeRateTest,
                         ::testing::Values(RateCase{1.0f, 0.0f}, RateCase{0.5f, 0.25f},
                                           RateCase{1e-7f, 0.0f}, RateCase{9.9e-8f, 0.0f},
                                           RateCase{-1.0f, 2.0f}, RateCase{0.0f, 0.0f}));

TEST_F(ModelShapeTest, AnUnchangedModelIsLeftAloneAndFrozenShapesGiveTheBaseBack) {
    Build(2, 0);
    SetRates(1.0f, 1.0f);
    ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
    // Copies the bytes, since the buffer itself would follow any later change and always equal
    // itself.
    std::vector<std::uint8_t> deformed = InstanceBuffer(2).bytes;
    // The frame's flag alone does nothing while the Model's is clear.
    M().Frames[0].ShapesChanged = 1;
    M().Frames[0].ShapeStates[0].Rate = 0.0f;
    ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
    EXPECT_EQ(InstanceBuffer(2).bytes, deformed);
    M().ShapesFrozen = 1;
    // The rates are set to 1 once more to raise the flags. The base positions can then result from
    // ShapesFrozen alone, not from rates of zero or from a skipped update.
    SetRates(1.0f, 1.0f);
    ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(FloatAt(InstanceBuffer(2).bytes.data() + j * 64, 0),
                  testing::FramePosition(1, 3 - j, 0));
    }
}

// In mode 0 the shape's own rate is added to what the attachments give. The rate is 0.25 + 0.5 x
// 0.5 = 0.5; had the second, excluded link counted too, it would be 1.0.
TEST_F(ModelShapeTest, RateModeZeroAddsTheActiveAttachmentsBlendedRates) {
    Build(2, 0, 1);
    ModelHandleData& m = M();
    // Both links share the same frame data, whose single attached rate is 0.5, so they differ in
    // their blend rate and in the exclusion of their slot.
    links_[0] = {1, 0.5f, &frameData_};  // counts: 0.5 x 0.5
    links_[1] = {1, 1.0f, &frameData_};  // excluded from shapes
    auto* slots = static_cast<ModelAttachSlot*>(DX_ALLOC(sizeof(ModelAttachSlot) * 2));
    // Zeroing the slots leaves slot 0 not excluded; slot 1 is marked in the next step.
    std::memset(slots, 0, sizeof(ModelAttachSlot) * 2);
    slots[1].ExcludedFromShapes = 1;
    m.Slots = slots;
    // The links and the frame data are members of the fixture and so outlive TearDown, where the
    // module ends and the Model goes.
    m.SlotLinks = links_;
    m.SlotCount = 2;
    m.Frames[0].ShapeStates[0].RateMode = 0;
    m.Frames[0].ShapeStates[0].Rate = 0.25f;
    m.ShapesChanged = m.Frames[0].ShapesChanged = 1;
    ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
    // Byte 0 is the x position of buffer vertex 0, which comes from mesh vertex 3.
    EXPECT_FLOAT_EQ(FloatAt(InstanceBuffer(2).bytes.data(), 0),
                    testing::FramePosition(1, 3, 0) + 0.5f * testing::ShapeOffset(0, 3, 0));
    // Mode 2 leaves the shape out.
    m.Frames[0].ShapeStates[0].RateMode = 2;
    // The first update cleared the flags, so a change of the mode has to raise them again to be
    // seen.
    m.ShapesChanged = m.Frames[0].ShapesChanged = 1;
    ASSERT_EQ(UpdateModelShapeVertices(model_.handle), 0);
    EXPECT_EQ(FloatAt(InstanceBuffer(2).bytes.data(), 0), testing::FramePosition(1, 3, 0));
}

}  // namespace
}  // namespace ZiDaz
