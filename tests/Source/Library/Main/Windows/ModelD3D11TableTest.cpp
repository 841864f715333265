// The Direct3D 11 back end's model table over the stand-in device: the same records give the same
// vertex and index bytes through the back end's buffer calls as through the model module's fake
// device (whose bytes the layout tests check), in buffers described as the module asks (default
// usage, no processor access, the bind flag of each kind), and every buffer goes at the end.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeD3D11.h"
#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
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

class ModelD3D11TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LibrarySystem.initialised = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphicsSystemState.DevicePresent = 1;
        GraphicsSystemState.ShadersUsable = 1;
        GraphicsBackendKind = 2;
        device_ = std::make_unique<::ZiDaz::testing::CountingD3D11Device>();
        context_ = std::make_unique<::ZiDaz::testing::CountingD3D11Context>();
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
    std::unique_ptr<::ZiDaz::testing::CountingD3D11Context> context_;
    ::ZiDaz::testing::FakeModelDevice fake_;
};

TEST_F(ModelD3D11TableTest, BuffersHoldTheBytesTheModuleWrites) {
    // Through the module's fake device.
    fake_.Install();
    testing::BuiltBase expected = testing::MakeModelBase(Spec());
    ASSERT_EQ(SetupModelBaseVertexBuffers(expected.handle, 0), 0);
    const auto want = RecordBytes(expected.record, [](void* b) {
        return ::ZiDaz::testing::FakeModelDevice::Of(b)->bytes;
    });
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
                EXPECT_EQ(desc.BindFlags, k == 0 ? D3D11_BIND_VERTEX_BUFFER
                                                 : D3D11_BIND_INDEX_BUFFER);
            }
        }
    const int live = D3D11Api.counters.counts[kD3D11LiveBuffer];
    EXPECT_EQ(live, static_cast<int>(want.size()));
    ASSERT_EQ(ReleaseModelBaseVertexBuffers(built.handle), 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveBuffer], 0);
}

}  // namespace
}  // namespace ZiDaz
