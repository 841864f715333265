// Writing the memory copy of vertex and index buffer handles into their Direct3D 9 buffers, over
// stand-in buffers whose memory the test reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

namespace ZiDaz {
namespace {

// Vertex and index buffer fakes that keep their bytes in ordinary memory are put behind a buffer
// record, so the tests can read what the two write functions sent. A write passes through Lock,
// which notes the range and hands out a pointer into that memory, and then through Unlock. A test
// first sets the fake in the record's backend space, then writes, and checks the bytes, the unlock
// count or the logged failure.
template <class Base>
struct MemoryBuffer : Base {
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD) override {
        // A refused lock leaves the data pointer, the noted range and the count as they were.
        if (refuse) return D3DERR_INVALIDCALL;
        lockedOffset = offset;
        lockedSize = size;
        *data = memory.data() + offset;
        ++locks;
        return D3D_OK;
    }
    HRESULT Unlock() override {
        ++unlocks;
        return D3D_OK;
    }
    // A test's writes must stay inside these 64 bytes; the furthest here ends at 12 + 8 = 20.
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(64, 0);
    UINT lockedOffset = 0, lockedSize = 0;
    int locks = 0, unlocks = 0;
    bool refuse = false;
};

class D3D9BufferDataTest : public LogCaptureTest {
  protected:
    BufferRecord record_{};
};

TEST_F(D3D9BufferDataTest, ElementsAreWrittenAtTheirOffset) {
    MemoryBuffer<testing::FakeVertexBuffer9> vertices;
    MemoryBuffer<testing::FakeIndexBuffer9> indices;
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    record_.ElementSize = 4;
    record_.Backend = record_.BackendSpace;
    static_cast<D3D9VertexBufferData*>(record_.Backend)->Buffer = &vertices;
    // Start and count are in elements of 4 bytes: 3 * 4 gives offset 12, and 2 * 4 gives 8 bytes.
    ASSERT_EQ(G_D3D9_WriteVertexBufferData(&record_, 3, data, 2), 0);
    EXPECT_EQ(vertices.lockedOffset, 12u);
    EXPECT_EQ(vertices.lockedSize, 8u);
    EXPECT_EQ(std::memcmp(vertices.memory.data() + 12, data, 8), 0);
    EXPECT_EQ(vertices.unlocks, 1);

    record_.ElementSize = 2;
    // The same backend space now serves as the index buffer's data, so the release below acts on
    // the index buffer.
    static_cast<D3D9IndexBufferData*>(record_.Backend)->Buffer = &indices;
    ASSERT_EQ(G_D3D9_WriteIndexBufferData(&record_, 1, data, 4), 0);
    EXPECT_EQ(indices.lockedOffset, 2u);
    EXPECT_EQ(std::memcmp(indices.memory.data() + 2, data, 8), 0);

    G_D3D9_ReleaseBufferData(&record_);
    EXPECT_EQ(indices.references, 0u);
    EXPECT_EQ(static_cast<D3D9IndexBufferData*>(record_.Backend)->Buffer, nullptr);
}

TEST_F(D3D9BufferDataTest, WithoutADeviceBufferNothingIsWrittenAndAFailedLockIsLogged) {
    const std::uint8_t data[4] = {};
    record_.ElementSize = 4;
    record_.Backend = record_.BackendSpace;
    // The record starts zeroed, so its buffer pointer is null and the write returns 0, not the -1
    // of a failed lock.
    EXPECT_EQ(G_D3D9_WriteVertexBufferData(&record_, 0, data, 1), 0);

    MemoryBuffer<testing::FakeVertexBuffer9> vertices;
    vertices.refuse = true;
    static_cast<D3D9VertexBufferData*>(record_.Backend)->Buffer = &vertices;
    EXPECT_EQ(G_D3D9_WriteVertexBufferData(&record_, 0, data, 1), -1);
    MemoryBuffer<testing::FakeIndexBuffer9> indices;
    indices.refuse = true;
    static_cast<D3D9IndexBufferData*>(record_.Backend)->Buffer = &indices;
    EXPECT_EQ(G_D3D9_WriteIndexBufferData(&record_, 0, data, 1), -1);
    const std::string log = Normalised();
    EXPECT_NE(log.find("頂点バッファのロックに失敗しました"), std::string::npos) << log;
    EXPECT_NE(log.find("インデックスバッファのロックに失敗しました"), std::string::npos) << log;
}

}  // namespace
}  // namespace ZiDaz
