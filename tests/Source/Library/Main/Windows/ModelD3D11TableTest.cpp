// The Direct3D 11 back end's model table over the stand-in device: the same records give the same
// vertex and index bytes through the back end's buffer calls as through the model module's fake
// device (whose bytes the layout tests check), in buffers described as the module asks (default
// usage, no processor access, the bind flag of each kind), and every buffer goes at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "FakeD3D11.h"
#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/DxModelDraw.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxModelD3D11.h"
#include "Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/ModelTestSupport.h"

namespace ZiDaz {
namespace {

using testing::BaseSpec;
using testing::MeshSpec;

// The vertex and index bytes of every record of every slot, in slot and chain order.
std::vector<std::vector<std::uint8_t>> RecordBytes(
    const ModelBaseHandleData* base,
    const std::function<std::vector<std::uint8_t>(void*)>& bytesOf) {
    std::vector<std::vector<std::uint8_t>> out;
    for (int slot = 0; slot < kModelLayoutSlots; ++slot)
        for (const ModelVertexBuffer* r = base->VertexBufferFirst[slot]; r; r = r->Next) {
            out.push_back(bytesOf(r->Device[0]));
            out.push_back(bytesOf(r->Device[1]));
        }
    return out;
}

// A context whose updates honour their box, as a device's do, and are counted.
class BoxContext : public ::ZiDaz::testing::CountingD3D11Context {
  public:
    void UpdateSubresource(ID3D11Resource* r, UINT, const D3D11_BOX* box, const void* data, UINT,
                           UINT) override {
        ++calls["UpdateSubresource"];
        auto* b = dynamic_cast<::ZiDaz::testing::FakeD3D11MemoryBuffer*>(r);
        if (b == nullptr) return;
        const UINT first = box ? box->left : 0;
        const UINT end = box ? box->right : static_cast<UINT>(b->bytes.size());
        ASSERT_LE(end, b->bytes.size());
        std::memcpy(b->bytes.data() + first, data, end - first);
    }
};

class ModelD3D11TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LibrarySystem.initialised = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphicsSystemState.DevicePresent = 1;
        GraphicsSystemState.ShadersUsable = 1;
        GraphicsBackendKind = 2;
        device_ = std::make_unique<::ZiDaz::testing::CountingD3D11Device>();
        context_ = std::make_unique<BoxContext>();
        D3D11Api.device = device_.get();
        D3D11Api.context = context_.get();
        ASSERT_EQ(InitModelModule(), 0);
    }
    void TearDown() override {
        EndModelModule();
        G_D3D11_RemoveModelDeviceTable();
        fake_.Remove();
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        GraphicsBackendKind = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
    }

    static BaseSpec Spec() {
        BaseSpec spec;
        MeshSpec rigid, four, eight, free;
        rigid.vertexCount = 4;
        rigid.indexCount = 6;
        four.vertexType = 1;
        four.normalMap = true;
        eight.vertexType = 2;
        eight.texSets = 3;
        free.vertexType = 3;
        spec.meshes = {rigid, four, eight, free};
        return spec;
    }

    std::unique_ptr<::ZiDaz::testing::CountingD3D11Device> device_;
    std::unique_ptr<BoxContext> context_;
    ::ZiDaz::testing::FakeModelDevice fake_;
};

TEST_F(ModelD3D11TableTest, BuffersHoldTheBytesTheModuleWrites) {
    // Through the module's fake device.
    fake_.Install();
    testing::BuiltBase expected = testing::MakeModelBase(Spec());
    ASSERT_EQ(SetupModelBaseVertexBuffers(expected.handle, 0), 0);
    const auto want = RecordBytes(
        expected.record, [](void* b) { return ::ZiDaz::testing::FakeModelDevice::Of(b)->bytes; });
    ASSERT_EQ(ReleaseModelBaseVertexBuffers(expected.handle), 0);
    fake_.Remove();

    // Through the back end's calls.
    ASSERT_EQ(G_D3D11_InstallModelDeviceTable(), 0);
    testing::BuiltBase built = testing::MakeModelBase(Spec());
    ASSERT_EQ(SetupModelBaseVertexBuffers(built.handle, 0), 0);
    const auto got = RecordBytes(built.record, [](void* b) {
        return static_cast<::ZiDaz::testing::FakeD3D11MemoryBuffer*>(static_cast<ID3D11Buffer*>(b))
            ->bytes;
    });
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    for (int slot = 0; slot < kModelLayoutSlots; ++slot)
        for (const ModelVertexBuffer* r = built.record->VertexBufferFirst[slot]; r; r = r->Next) {
            for (int k = 0; k < 2; ++k) {
                D3D11_BUFFER_DESC desc{};
                static_cast<ID3D11Buffer*>(r->Device[k])->GetDesc(&desc);
                EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
                EXPECT_EQ(desc.CPUAccessFlags, 0u);
                EXPECT_EQ(desc.BindFlags,
                          k == 0 ? D3D11_BIND_VERTEX_BUFFER : D3D11_BIND_INDEX_BUFFER);
            }
        }
    const int live = D3D11Api.counters.counts[kD3D11LiveBuffer];
    EXPECT_EQ(live, static_cast<int>(want.size()));
    ASSERT_EQ(ReleaseModelBaseVertexBuffers(built.handle), 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveBuffer], 0);
}

TEST(ModelD3D11Matrices, StridesByVertexTypeAndNormalMap) {
    const int expected[2][4] = {{64, 84, 104, 64}, {88, 108, 128, 88}};
    for (int normalMap = 0; normalMap < 2; ++normalMap)
        for (int type = 0; type < 4; ++type)
            EXPECT_EQ(MV1_D3D11_GetVertexStride(normalMap, type), expected[normalMap][type]);
}

// The frame matrix goes to offset 176 of the matrix buffer, bone table entry i to slot i (48
// bytes) of the skinning buffer; both are marked for upload.
TEST(ModelD3D11Matrices, MatricesLandInTheirConstantBuffers) {
    std::vector<std::uint8_t> matrices(256 + 64), skinning(2592 + 64);
    D3D11ConstantBuffer m{256, nullptr, matrices.data(), 0, nullptr, nullptr};
    D3D11ConstantBuffer k{2592, nullptr, skinning.data(), 0, nullptr, nullptr};
    const D3D11CommonConstantBuffersData kept = D3D11CommonConstantBuffers;
    D3D11CommonConstantBuffers.buffers[kD3D11ConstantsMatrices] = &m;
    D3D11CommonConstantBuffers.buffers[kD3D11ConstantsModel] = &k;
    Matrix4x3F skin[3];
    for (int i = 0; i < 3; ++i)
        for (int e = 0; e < 12; ++e) skin[i].m[e / 4][e % 4] = static_cast<float>(10 * i + e);
    Matrix4x3F* table[3] = {&skin[0], &skin[1], &skin[2]};
    ModelBaseFrame baseFrame{};
    baseFrame.SkinMatrixCount = 3;
    ModelFrame frame{};
    frame.BaseFrame = &baseFrame;
    frame.SkinMatrixTable = table;
    frame.LocalWorldMatrix = skin[1];
    ModelBaseTriangleList list{};
    list.VertexType = 1;
    list.MatrixCount = 2;
    list.MatrixTable[0] = 2;
    list.MatrixTable[1] = 0;
    MV1_D3D11_SetLocalWorldMatrix(&frame.LocalWorldMatrix, 0);
    MV1_D3D11_SetSkinMatrices(&frame, &list, 0);
    EXPECT_EQ(std::memcmp(matrices.data() + 176, &skin[1], 48), 0);
    EXPECT_EQ(std::memcmp(skinning.data(), &skin[2], 48), 0);
    EXPECT_EQ(std::memcmp(skinning.data() + 48, &skin[0], 48), 0);
    EXPECT_EQ(m.dirty, 1);
    EXPECT_EQ(k.dirty, 1);
    // An entry outside the frame's table gives the identity, not the bone a list before left.
    const Matrix4x3F identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    list.MatrixTable[1] = 3;
    MV1_D3D11_SetSkinMatrices(&frame, &list, 0);
    EXPECT_EQ(std::memcmp(skinning.data(), &skin[2], 48), 0);
    EXPECT_EQ(std::memcmp(skinning.data() + 48, &identity, 48), 0);
    // A list without bones still marks the skinning buffer.
    k.dirty = 0;
    list.MatrixCount = 0;
    MV1_D3D11_SetSkinMatrices(&frame, &list, 0);
    EXPECT_EQ(k.dirty, 1);
    D3D11CommonConstantBuffers = kept;
}

// A free-bone list skinned on the processor: its region of the vertex buffer gets the skinned
// positions and normals, everything else as the set-up wrote it; a second call in the same draw
// changes nothing.
TEST_F(ModelD3D11TableTest, FreeBoneListsAreSkinnedIntoTheirBufferRegion) {
    ASSERT_EQ(G_D3D11_InstallModelDeviceTable(), 0);
    BaseSpec spec;
    MeshSpec rigid, free;
    free.vertexType = 3;
    free.vertexCount = 4;
    spec.meshes = {rigid, free};
    testing::BuiltBase base = testing::MakeModelBase(spec);
    ModelBaseTriangleList& list = base.record->TriangleLists[1];
    // Each vertex: half of matrix 0, half of matrix 1.
    auto* aligned = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(list.SourceVertices) + 15) & ~std::uintptr_t{15});
    for (int j = 0; j < list.VertexCount; ++j) {
        std::uint8_t* r = aligned + static_cast<std::size_t>(j) * list.SourceVertexSize;
        const std::int32_t index[2] = {0, 1};
        const float weight = 0.5f, normal[3] = {0, 1, 0};
        std::memcpy(r + 16, normal, 12);
        for (int e = 0; e < 2; ++e) {
            std::memcpy(r + kModelFreeBoneEntries + 8 * e, &index[e], 4);
            std::memcpy(r + kModelFreeBoneEntries + 8 * e + 4, &weight, 4);
        }
    }
    base.record->Frames[0].SkinMatrixCount = 2;
    testing::BuiltModel model = testing::MakeModel(base);
    ASSERT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
    ASSERT_NE(list.VertexBuffer, nullptr);
    Matrix4x3F skin[2] = {Matrix4x3F{{{1, 0, 0, 2}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
                          Matrix4x3F{{{0, -1, 0, 0}, {1, 0, 0, 4}, {0, 0, 1, 0}}}};
    Matrix4x3F* table[2] = {&skin[0], &skin[1]};
    ModelFrame& frame = model.record->Frames[0];
    frame.SkinMatrixTable = table;
    auto* buffer = static_cast<::ZiDaz::testing::FakeD3D11MemoryBuffer*>(
        static_cast<ID3D11Buffer*>(list.VertexBuffer->Device[0]));
    const std::vector<std::uint8_t> before = buffer->bytes;
    const int stride = list.VertexBuffer->VertexStride;
    ASSERT_EQ(stride, 64);
    ASSERT_EQ(MV1_D3D11_SkinVerticesOnCpu(&base.record->Frames[0], &list, &frame,
                                          &model.record->TriangleLists[1]),
              0);
    EXPECT_TRUE(MV1_D3D11_SkinnedThisDraw(&list));
    for (int j = 0; j < list.VertexCount; ++j) {
        const std::size_t at = static_cast<std::size_t>(list.BufferStartVertex + j) * stride;
        float p[3], n[3];
        std::memcpy(p, buffer->bytes.data() + at, 12);
        std::memcpy(n, buffer->bytes.data() + at + 12, 12);
        float s[3];
        std::memcpy(s, aligned + static_cast<std::size_t>(j) * list.SourceVertexSize, 12);
        EXPECT_FLOAT_EQ(p[0], 0.5f * (s[0] + 2) + 0.5f * -s[1]);
        EXPECT_FLOAT_EQ(p[1], 0.5f * s[1] + 0.5f * (s[0] + 4));
        EXPECT_FLOAT_EQ(p[2], s[2]);
        EXPECT_FLOAT_EQ(n[0], -0.5f);
        EXPECT_FLOAT_EQ(n[1], 0.5f);
        EXPECT_EQ(std::memcmp(buffer->bytes.data() + at + 24, before.data() + at + 24,
                              static_cast<std::size_t>(stride) - 24),
                  0)
            << "vertex " << j;
    }
    // The rigid list sharing the buffer is untouched.
    const ModelBaseTriangleList& other = base.record->TriangleLists[0];
    if (other.VertexBuffer == list.VertexBuffer) {
        const std::size_t at = static_cast<std::size_t>(other.BufferStartVertex) * stride;
        EXPECT_EQ(std::memcmp(buffer->bytes.data() + at, before.data() + at,
                              static_cast<std::size_t>(other.VertexCount) * stride),
                  0);
    }
    const int updates = context_->Count("UpdateSubresource");
    skin[0].m[0][3] = 100.0f;
    ASSERT_EQ(MV1_D3D11_SkinVerticesOnCpu(&base.record->Frames[0], &list, &frame,
                                          &model.record->TriangleLists[1]),
              0);
    EXPECT_EQ(context_->Count("UpdateSubresource"), updates);
    MV1_D3D11_SetSkinnedThisDraw(&list, false);
    ASSERT_EQ(ReleaseModelBaseVertexBuffers(base.handle), 0);
}

}  // namespace
}  // namespace ZiDaz
