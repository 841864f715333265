// The Direct3D 11 back end's built-in shaders over stand-ins of the device: the packs decoded once
// into their slots, the objects of every base table made in order (a failing entry stops its
// group with the group's message and its number), a second start releasing the first objects
// without decoding again, the nine input layouts with their element formats, the release, and the
// light-combination tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

using namespace ZiDaz;

namespace {

// Copies the four bytes out instead of casting the pointer, so the offset needs no alignment.
// There is no bounds check here: the caller must make sure that at + 4 lies within the code. The
// word comes out in the host's byte order, which on Windows matches the little-endian container.
std::uint32_t Word(const void* code, std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(code) + at, 4);
    return w;
}

// The program version word of a container (0x00010040 vertex, 0x00000040 pixel), or 0.
std::uint32_t ProgramVersion(const D3D11ShaderCodeSlot& slot) {
    // The order of these tests matters. The null test guards the memcmp, and the 32-byte minimum
    // covers the fixed DXBC header, whose last two words (total size at 24, chunk count at 28) are
    // read without further checks.
    if (slot.code == nullptr || slot.size < 32 || std::memcmp(slot.code, "DXBC", 4) != 0) return 0;
    const std::uint32_t chunks = Word(slot.code, 28);
    for (std::uint32_t i = 0; i < chunks; ++i) {
        // Chunk offsets follow the header as 32-bit words, so chunk 2's offset is at 32 + 4 * 2 =
        // 40. A chunk begins with a four-byte tag and a four-byte length, which puts the version
        // word of an SHDR chunk at at + 8; asking for 16 bytes keeps that read inside the slot.
        const std::uint32_t at = Word(slot.code, 32 + 4 * i);
        if (at + 16 <= slot.size &&
            std::memcmp(static_cast<const char*>(slot.code) + at, "SHDR", 4) == 0)
            return Word(slot.code, at + 8);
    }
    // An empty slot, a foreign format and a container without an SHDR chunk all end in 0, which
    // equals neither version word, so callers can compare without a separate error path.
    return 0;
}

// Puts counting fakes of the device and context into the global D3D11Api for one test and takes
// them out again. GoogleTest builds a new fixture object per test, so the fakes' counts start
// afresh, while the globals outlive the test and have to be reset by hand.
class D3D11ShadersTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The shader starts overwrite this flag with 1 or 0, so the value found here is put back
        // in TearDown and later tests see no trace of it.
        keptUsable_ = GraphicsSystemState.ShadersUsable;
        D3D11Api.device = &device_;
        D3D11Api.context = &context_;
        // The live-object counters and the state cache are global too. Clearing them makes the
        // counts below those of this test alone and keeps bindings remembered from an earlier
        // context out of the cache.
        D3D11Api.counters = {};
        D3D11StateCache = {};
    }
    void TearDown() override {
        // The releases come before the device pointer is cleared, because without a device the
        // object and layout releases return -1. Objects go before the packs they were made from,
        // and all of it happens while device_ and context_ still exist.
        G_D3D11_ReleaseShaderObjects();
        G_D3D11_ReleaseBaseInputLayouts();
        G_D3D11_ReleaseModelInputLayouts();
        G_D3D11_ReleaseBaseShaderPacks();
        G_D3D11_ReleaseOnDemandShaderPacks();
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        D3D11StateCache = {};
        GraphicsSystemState.ShadersUsable = keptUsable_;
        LogCaptureTest::TearDown();
    }
    // The log as written, with its line ends as the messages give them.
    bool Logged(const std::string& text) const {
        // Works on a copy and drops the carriage returns, so an expected text ending in a plain \n
        // matches however the log ends its lines.
        std::string log = LogBytes();
        log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
        return log.find(text) != std::string::npos;
    }

    // D3D11Api holds bare pointers to these two members, so they must outlive each use of the back
    // end in a test; TearDown sets the pointers to null before the fixture is destroyed.
    ZiDaz::testing::CountingD3D11Device device_;
    ZiDaz::testing::CountingD3D11Context context_;
    std::int32_t keptUsable_ = 0;
};

TEST_F(D3D11ShadersTest, TheBasePackDecodesOnceIntoProgramsOfTheRightKind) {
    ASSERT_EQ(G_D3D11_DecodeBaseShaderPacks(), 1);
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    EXPECT_EQ(s.baseDone, 1);
    for (int slot = 0; slot < kD3D11BaseSlots; ++slot) {
        // The vertex programs take the slots below the first untextured pixel program, plus the
        // two simple-transfer slots further on. Moving a slot constant across that border changes
        // the kind expected here.
        const bool vertex = slot < kD3D11SlotUntextured2D || slot == kD3D11SlotSimpleVertex ||
                            slot == kD3D11SlotSimple8Vertex;
        ASSERT_NE(s.baseSlots[slot].code, nullptr) << slot;
        // The word at offset 24 is the container's own total length. Comparing it with the slot's
        // size shows that the pack was cut at the right places, which a null check alone would
        // miss.
        EXPECT_EQ(Word(s.baseSlots[slot].code, 24), s.baseSlots[slot].size) << slot;
        EXPECT_EQ(ProgramVersion(s.baseSlots[slot]), vertex ? 0x00010040u : 0x00000040u) << slot;
    }
    // The codes lie back to back behind the sizes.
    for (int slot = 1; slot < kD3D11BaseSlots; ++slot)
        EXPECT_EQ(static_cast<const unsigned char*>(s.baseSlots[slot - 1].code) +
                      s.baseSlots[slot - 1].size,
                  s.baseSlots[slot].code);
    // An unchanged address after the second call shows that the buffer was kept; the call still
    // reports 1, so callers may ask for the decode without checking baseDone first.
    const void* first = s.baseSlots[0].code;
    ASSERT_EQ(G_D3D11_DecodeBaseShaderPacks(), 1);
    EXPECT_EQ(s.baseSlots[0].code, first);
    // The named filter pack is an open archive; a name it lacks is not found.
    std::size_t size = 1;
    EXPECT_EQ(G_D3D11_FindNamedFilterShader("no such program", &size), nullptr);
    EXPECT_EQ(G_D3D11_ReleaseBaseShaderPacks(), 1);
    EXPECT_EQ(s.baseDone, 0);
    EXPECT_EQ(s.baseSlots[0].code, nullptr);
    // The lookup must also answer null once the pack has been released, not just for an unknown
    // name in an open pack.
    EXPECT_EQ(G_D3D11_FindNamedFilterShader("no such program", &size), nullptr);
}

TEST_F(D3D11ShadersTest, TheStartMakesEveryBaseObjectAndTheNineLayouts) {
    ASSERT_EQ(G_D3D11_CreateBaseShaders(), 0);
    EXPECT_EQ(GraphicsSystemState.ShadersUsable, 1);
    // Nine vertex shaders are the seven base types plus the two simple-transfer ones, with one and
    // with eight texture coordinates.
    EXPECT_EQ(device_.Created("VertexShader"), 9);
    EXPECT_EQ(device_.Created("PixelShader"), 281);
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    for (int t = 0; t < 7; ++t) {
        EXPECT_NE(s.baseVertex[t], nullptr);
        EXPECT_EQ(G_D3D11_BaseVertexShader(t), s.baseVertex[t]);
    }
    // Index 7 is the first past the table of seven, and the accessor answers null for it.
    EXPECT_EQ(G_D3D11_BaseVertexShader(7), nullptr);
    for (ID3D11PixelShader* p : s.textured2D) EXPECT_NE(p, nullptr);
    for (ID3D11PixelShader* p : s.maskGraphReversePixel) EXPECT_NE(p, nullptr);
    EXPECT_NE(s.simplePixel, nullptr);
    EXPECT_TRUE(Logged("シェーダーコード関係の初期化.... 成功\n"));

    ASSERT_EQ(G_D3D11_CreateBaseInputLayouts(), 0);
    EXPECT_TRUE(Logged("各種 ID3D11InputLayout の作成.... 成功\n"));
    ASSERT_EQ(device_.layouts.size(), 9u);
    struct Element {
        const char* semantic;
        UINT index;
        DXGI_FORMAT format;
        UINT offset;
    };
    // This format takes the bytes in the order blue, green, red, alpha, which is how a 32-bit
    // 0xAARRGGBB colour lies in little-endian memory. With an RGBA format red and blue would
    // change places.
    constexpr DXGI_FORMAT kColor = DXGI_FORMAT_B8G8R8A8_UNORM;
    constexpr DXGI_FORMAT k4 = DXGI_FORMAT_R32G32B32A32_FLOAT;
    constexpr DXGI_FORMAT k3 = DXGI_FORMAT_R32G32B32_FLOAT;
    constexpr DXGI_FORMAT k2 = DXGI_FORMAT_R32G32_FLOAT;
    // Listed in order of creation, with each offset being the sum of the sizes before it. In the
    // third layout a float4 (16), two colours (4 each) and a float2 (8) give 0, 16, 20, 24 and 32.
    // An element added in the middle shifts all that follow.
    const std::vector<std::vector<Element>> expected = {
        {{"POSITION", 0, k4, 0}, {"COLOR", 0, kColor, 16}},
        {{"POSITION", 0, k4, 0}, {"COLOR", 0, kColor, 16}, {"TEXCOORD", 0, k2, 20}},
        {{"POSITION", 0, k4, 0},
         {"COLOR", 0, kColor, 16},
         {"COLOR", 1, kColor, 20},
         {"TEXCOORD", 0, k2, 24},
         {"TEXCOORD", 1, k2, 32}},
        {{"POSITION", 0, k3, 0}, {"COLOR", 0, kColor, 12}},
        {{"POSITION", 0, k3, 0}, {"COLOR", 0, kColor, 12}, {"TEXCOORD", 0, k2, 16}},
        {{"POSITION", 0, k3, 0},
         {"NORMAL", 0, k3, 12},
         {"COLOR", 0, kColor, 24},
         {"COLOR", 1, kColor, 28},
         {"TEXCOORD", 0, k2, 32},
         {"TEXCOORD", 1, k2, 40}},
        {{"POSITION", 0, k3, 0},
         {"POSITION", 1, k4, 12},
         {"NORMAL", 0, k3, 28},
         {"TANGENT", 0, k3, 40},
         {"BINORMAL", 0, k3, 52},
         {"COLOR", 0, kColor, 64},
         {"COLOR", 1, kColor, 68},
         {"TEXCOORD", 0, k2, 72},
         {"TEXCOORD", 1, k2, 80}},
        {{"POSITION", 0, k2, 0}, {"TEXCOORD", 0, k2, 8}, {"TEXCOORD", 1, k2, 16}},
        {{"POSITION", 0, k2, 0},
         {"TEXCOORD", 0, k2, 8},
         {"TEXCOORD", 1, k2, 16},
         {"TEXCOORD", 2, k2, 24},
         {"TEXCOORD", 3, k2, 32},
         {"TEXCOORD", 4, k2, 40},
         {"TEXCOORD", 5, k2, 48},
         {"TEXCOORD", 6, k2, 56},
         {"TEXCOORD", 7, k2, 64}},
    };
    // Each layout is checked against its own vertex shader's code.
    const int signatureSlot[9] = {
        0, 1, 2, 3, 4, 5, 6, kD3D11SlotSimpleVertex, kD3D11SlotSimple8Vertex};
    for (std::size_t l = 0; l < expected.size(); ++l) {
        const auto& got = device_.layouts[l];
        // Stops the test on a different element count, since the loop below indexes the expected
        // list by the number of elements actually received.
        ASSERT_EQ(got.elements.size(), expected[l].size()) << "layout " << l;
        EXPECT_EQ(got.code, s.baseSlots[signatureSlot[l]].code) << "layout " << l;
        EXPECT_EQ(got.codeSize, s.baseSlots[signatureSlot[l]].size) << "layout " << l;
        for (std::size_t e = 0; e < got.elements.size(); ++e) {
            const D3D11_INPUT_ELEMENT_DESC& d = got.elements[e];
            EXPECT_EQ(got.semantics[e], expected[l][e].semantic) << l << "/" << e;
            EXPECT_EQ(d.SemanticIndex, expected[l][e].index) << l << "/" << e;
            EXPECT_EQ(d.Format, expected[l][e].format) << l << "/" << e;
            EXPECT_EQ(d.AlignedByteOffset, expected[l][e].offset) << l << "/" << e;
            // All elements come from a single vertex buffer in slot 0. Direct3D 11 requires a step
            // rate of 0 for per-vertex data.
            EXPECT_EQ(d.InputSlot, 0u);
            EXPECT_EQ(d.InputSlotClass, D3D11_INPUT_PER_VERTEX_DATA);
            EXPECT_EQ(d.InstanceDataStepRate, 0u);
        }
    }
    for (int t = 0; t < 7; ++t) EXPECT_EQ(G_D3D11_BaseInputLayout(t), s.baseLayouts[t]);
}

TEST_F(D3D11ShadersTest, AFailingEntryStopsItsGroupWithItsNumberAndFailsTheStart) {
    // The fake counts attempts per kind from 0, and the untextured pixel shaders are made first,
    // so this attempt falls on the fourth textured entry, which the message calls No.3.
    device_.failingAt["PixelShader"] = kD3D11Untextured2DShaders + 3;  // textured entry 3
    EXPECT_EQ(G_D3D11_CreateBaseShaders(), -1);
    EXPECT_EQ(GraphicsSystemState.ShadersUsable, 0);
    EXPECT_TRUE(
        Logged("固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) "
               "No.3 の作成に失敗しました\n"));
    EXPECT_FALSE(Logged("成功"));
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    for (int i = 0; i < 3; ++i) EXPECT_NE(s.textured2D[i], nullptr) << i;
    // The failing entry and those after it stay null, and so do the groups that come later in the
    // start, such as the mask and simple-transfer shaders.
    for (int i = 3; i < kD3D11Textured2DShaders; ++i) EXPECT_EQ(s.textured2D[i], nullptr) << i;
    EXPECT_EQ(s.maskPixel, nullptr);
    EXPECT_EQ(s.simpleVertex, nullptr);
    // What was made stays until the next release, which takes it all.
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LivePixelShader], kD3D11Untextured2DShaders + 3);
    // The release has to cope with half-filled tables: it frees the entries that were made, passes
    // over the null ones and still returns 0.
    ASSERT_EQ(G_D3D11_ReleaseShaderObjects(), 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LivePixelShader], 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveVertexShader], 0);
}

// One forced failure: the kind of object, the attempt at which it fails (counted from 0 for that
// kind over the whole start) and the log text expected for it.
struct GroupFailure {
    const char* kind;
    int attempt;
    const char* message;
};

TEST_F(D3D11ShadersTest, EveryGroupNamesItsOwnFailure) {
    // Vertex and pixel attempts are counted apart. Two mask groups have several entries: one
    // starts at pixel attempt 240, so 242 is its No.2, and its reverse counterpart starts at 244,
    // so 247 is No.3. Adding a shader to an earlier group moves all later attempt numbers of that
    // kind.
    const GroupFailure cases[] = {
        {"VertexShader", 6,
         "標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.6 の作成に失敗しました\n"},
        {"PixelShader", 13,
         "固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.13 "
         "の作成に失敗しました\n"},
        {"PixelShader", 238,
         "マスク処理用のピクセルシェーダーオブジェクト No.0 の作成に失敗しました\n"},
        {"PixelShader", 239,
         "反転効果マスク処理用のピクセルシェーダーオブジェクト No.0 の作成に失敗しました\n"},
        {"PixelShader", 242,
         "マスク処理用のピクセルシェーダーオブジェクト No.2 の作成に失敗しました\n"},
        {"PixelShader", 247,
         "反転効果マスク処理用のピクセルシェーダーオブジェクト No.3 の作成に失敗しました\n"},
        {"VertexShader", 7, "単純転送用の頂点シェーダーオブジェクト No.0 の作成に失敗しました\n"},
        {"VertexShader", 8,
         "テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.0 の作成に失敗しました\n"},
        {"PixelShader", 248,
         "単純転送用のピクセルシェーダーオブジェクト No.0 の作成に失敗しました\n"},
    };
    for (const GroupFailure& c : cases) {
        // The assignment drops the previous case's failure, and clearing the attempts starts the
        // numbering at 0 again; otherwise this start would go on counting from the last one and
        // the chosen attempt would hit another shader.
        device_.failingAt = {{c.kind, c.attempt}};
        device_.attempts.clear();
        // Only the base class is cycled, which renews the log capture and leaves the fake device
        // in place. Without it, a message from an earlier case would still be in the log.
        LogCaptureTest::TearDown();
        LogCaptureTest::SetUp();
        EXPECT_EQ(G_D3D11_CreateBaseShaders(), -1) << c.message;
        EXPECT_TRUE(Logged(c.message)) << c.message << "\nlog: " << LogBytes();
        EXPECT_EQ(GraphicsSystemState.ShadersUsable, 0);
    }
}

TEST_F(D3D11ShadersTest, ASecondStartReleasesTheFirstObjectsAndDoesNotDecodeAgain) {
    ASSERT_EQ(G_D3D11_CreateBaseShaders(), 0);
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    const void* code = s.baseSlots[0].code;
    // These pointers are read after the second start has released the objects, so the fakes must
    // stay in memory after their release. That also makes the inequality below meaningful, as a
    // new object cannot take an address still in use.
    auto* firstVertex = static_cast<ZiDaz::testing::FakeD3D11VertexShader*>(s.baseVertex[0]);
    auto* firstPixel = static_cast<ZiDaz::testing::FakeD3D11PixelShader*>(s.textured2D[100]);
    ASSERT_EQ(G_D3D11_CreateBaseShaders(), 0);
    EXPECT_EQ(firstVertex->releases, 1);
    EXPECT_EQ(firstPixel->releases, 1);
    EXPECT_NE(s.baseVertex[0], firstVertex);
    EXPECT_EQ(s.baseSlots[0].code, code);
    // Created counts add up over both starts (2 * 9 = 18), while the live counters fall with each
    // release and so stay at one set.
    EXPECT_EQ(device_.Created("VertexShader"), 18);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveVertexShader], 9);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LivePixelShader], 281);
}

TEST_F(D3D11ShadersTest, TheReleaseUnbindsTheShadersAndLayoutAndEmptiesEveryTable) {
    ASSERT_EQ(G_D3D11_CreateBaseShaders(), 0);
    ASSERT_EQ(G_D3D11_CreateBaseInputLayouts(), 0);
    D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    // Binds one object of each sort, so that the cache and the context hold pointers the releases
    // have to clear; with nothing bound, the null checks below would prove nothing.
    ASSERT_EQ(G_D3D11_ChangeVertexShader(s.baseVertex[1], 1), 0);
    ASSERT_EQ(G_D3D11_ChangePixelShader(s.textured2D[0], 1), 0);
    ASSERT_EQ(G_D3D11_ChangeInputLayout(s.baseLayouts[1]), 0);
    // Objects made on demand go with the rest.
    ID3D11VertexShader* extra = nullptr;
    ASSERT_EQ(G_D3D11_CreateVertexShaderArray(&s.baseSlots[0], &extra, 1), 0);
    // Storing the pointer in the table hands its ownership over: the test does not release it
    // itself, and the live vertex count of 0 below shows that the table's release did.
    s.normal3D.unlitVertex[2] = extra;

    ASSERT_EQ(G_D3D11_ReleaseBaseInputLayouts(), 0);
    // The bound layout is forgotten with it, so that a new one at the same address is bound.
    EXPECT_EQ(D3D11StateCache.inputLayout, nullptr);
    EXPECT_EQ(context_.inputLayout, nullptr);
    ASSERT_EQ(G_D3D11_ReleaseShaderObjects(), 0);
    EXPECT_EQ(D3D11StateCache.vertexShader, nullptr);
    EXPECT_EQ(D3D11StateCache.pixelShader, nullptr);
    EXPECT_EQ(D3D11StateCache.pixelShaderBuiltin, 0);
    EXPECT_EQ(context_.vertexShader, nullptr);
    EXPECT_EQ(context_.pixelShader, nullptr);
    EXPECT_EQ(s.normal3D.unlitVertex[2], nullptr);
    // TearDown runs the same releases once more, so an entry left non-null here would be released
    // twice.
    for (ID3D11PixelShader* p : s.textured2D) EXPECT_EQ(p, nullptr);
    for (ID3D11InputLayout* l : s.baseLayouts) EXPECT_EQ(l, nullptr);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveVertexShader], 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LivePixelShader], 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveInputLayout], 0);
    // The decoded packs stay for the next device.
    EXPECT_EQ(s.baseDone, 1);
}

// The -1 tells a missing device apart from a release that had nothing to free. No objects are made
// in this test, so the releases in TearDown, also without a device, leave nothing behind.
TEST_F(D3D11ShadersTest, WithoutADeviceTheReleasesSaySo) {
    D3D11Api.device = nullptr;
    D3D11Api.context = nullptr;
    EXPECT_EQ(G_D3D11_ReleaseShaderObjects(), -1);
    EXPECT_EQ(G_D3D11_ReleaseBaseInputLayouts(), -1);
    EXPECT_EQ(G_D3D11_ReleaseModelInputLayouts(), -1);
}

TEST_F(D3D11ShadersTest, AFailingLayoutNamesItsKind) {
    // Attempts 0 and 6 are the first and last of the seven standard layouts, which share one
    // message; 7 and 8 are the two simple-transfer layouts.
    const std::pair<int, const char*> cases[] = {
        {0, "標準描画用の ID3D11InputLayout の作成に失敗\n"},
        {6, "標準描画用の ID3D11InputLayout の作成に失敗\n"},
        {7, "単純転送用の ID3D11InputLayout の作成に失敗\n"},
        {8, "テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n"},
    };
    // Made once before the loop, because the layouts need only the decoded vertex code, which a
    // failing layout does not touch.
    ASSERT_EQ(G_D3D11_CreateBaseShaders(), 0);
    for (const auto& [attempt, message] : cases) {
        device_.failingAt = {{"InputLayout", attempt}};
        device_.attempts.clear();
        // Besides the previous case's message, this discards the success line written by the
        // shader start above, which would otherwise trip the check that no success was logged.
        LogCaptureTest::TearDown();
        LogCaptureTest::SetUp();
        EXPECT_EQ(G_D3D11_CreateBaseInputLayouts(), -1) << message;
        EXPECT_TRUE(Logged(message)) << message;
        EXPECT_FALSE(Logged("成功")) << message;
    }
}

TEST_F(D3D11ShadersTest, AShaderArrayStopsAtItsFirstFailure) {
    ASSERT_EQ(G_D3D11_DecodeBaseShaderPacks(), 1);
    // A good program follows the empty slot, so a null table[3] shows that the loop stopped at the
    // failure and did not merely skip it.
    D3D11ShaderCodeSlot slots[4] = {D3D11BuiltinShaders.baseSlots[0],
                                    D3D11BuiltinShaders.baseSlots[1],
                                    {nullptr, 0},
                                    D3D11BuiltinShaders.baseSlots[2]};
    ID3D11VertexShader* table[4] = {};
    EXPECT_EQ(G_D3D11_CreateVertexShaderArray(slots, table, 4), -1);
    EXPECT_NE(table[0], nullptr);
    EXPECT_NE(table[1], nullptr);
    EXPECT_EQ(table[2], nullptr);
    EXPECT_EQ(table[3], nullptr);
    // This table is local and unknown to the fixture's release, so the objects made before the
    // failure have to be released here.
    for (ID3D11VertexShader*& v : table)
        if (v) G_D3D11_ReleaseVertexShader(v);
    ID3D11PixelShader* pixel = nullptr;
    EXPECT_EQ(G_D3D11_CreatePixelShaderArray(&D3D11BuiltinShaders.baseSlots[kD3D11SlotSimplePixel],
                                             &pixel, 1),
              0);
    if (pixel) G_D3D11_ReleasePixelShader(pixel);
}

TEST_F(D3D11ShadersTest, TheOnDemandPacksDecodeOnceAndEndWithTheBackEnd) {
    const D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    ASSERT_EQ(G_D3D11_DecodeNormal3DShaderPack(), 1);
    ASSERT_EQ(G_D3D11_DecodeModelShaderPack(), 1);
    EXPECT_EQ(s.normal3DDone, 1);
    EXPECT_EQ(s.modelDone, 1);
    ASSERT_NE(s.normal3DBuffer, nullptr);
    const unsigned char* buffer = s.normal3DBuffer;
    ASSERT_EQ(G_D3D11_DecodeNormal3DShaderPack(), 1);
    EXPECT_EQ(s.normal3DBuffer, buffer);
    // Every slot holds a program of its group's kind, or nothing.
    for (int slot = 0; slot < kD3D11ModelSlots; ++slot) {
        const std::uint32_t version = ProgramVersion(s.modelSlots[slot]);
        if (version != 0) {
            EXPECT_EQ(version, D3D11ModelSlotIsVertex(slot) ? 0x00010040u : 0x00000040u) << slot;
        }
    }
    G_D3D11_ReleaseOnDemandShaderPacks();
    EXPECT_EQ(s.normal3DDone, 0);
    EXPECT_EQ(s.modelDone, 0);
    EXPECT_EQ(s.normal3DBuffer, nullptr);
}

TEST(D3D11ShaderTables, LightCombinationsNumberTheNonIncreasingTypesInLoopOrder) {
    ASSERT_EQ(G_D3D11_DecodeBaseShaderPacks(), 1);
    struct Six {
        int t[6];
        int number;
    };
    // Numbers count the non-increasing tuples with the last light changing fastest. Types 0 and 1
    // alone fill 0 to 6, so (2, 0, ...) is 7; types up to 2 fill 28 numbers, so (3, 0, ...) is 28.
    // From there (3, 1, ...) takes 29 to 33, (3, 2, 0, ...) is 34 and (3, 2, 1, 0, 0, 0) is 35.
    const Six six[] = {
        {{0, 0, 0, 0, 0, 0}, 0},
        {{1, 0, 0, 0, 0, 0}, 1},
        {{1, 1, 0, 0, 0, 0}, 2},
        {{2, 0, 0, 0, 0, 0}, 7},
        {{3, 0, 0, 0, 0, 0}, 28},
        {{3, 2, 1, 0, 0, 0}, 35},
        {{3, 3, 3, 3, 3, 3}, 83},
        // Lights out of order (light 0 off, light 1 on) find the variant without lights.
        {{0, 1, 0, 0, 0, 0}, 0},
        {{4, 0, 0, 0, 0, 0}, 0},
    };
    // A rising tuple and a type outside 0 to 3 match no combination and give 0, the same number as
    // all lights off, so the result alone cannot tell these apart.
    for (const Six& c : six) EXPECT_EQ(D3D11SixLightCombination(c.t), c.number) << c.number;
    EXPECT_EQ(D3D11ThreeLightCombination(1, 0, 0), 1);
    // Three slots of types up to 2 fill 0 to 9, so (3, 0, 0) is 10; then come (3, 1, 0), (3, 1,
    // 1), (3, 2, 0) and, at 14, (3, 2, 1).
    EXPECT_EQ(D3D11ThreeLightCombination(3, 2, 1), 14);
    EXPECT_EQ(D3D11ThreeLightCombination(3, 3, 3), 19);
    EXPECT_EQ(D3D11ThreeLightCombination(0, 3, 0), 0);
    EXPECT_EQ(D3D11KindCombination(1, 0, 0), 1);
    // Kinds run only from 0 to 2: (2, 0, 0) is 4 after the four tuples of 0 and 1, which makes (2,
    // 1, 0) 5 and (2, 2, 2) the last of ten.
    EXPECT_EQ(D3D11KindCombination(2, 1, 0), 5);
    EXPECT_EQ(D3D11KindCombination(2, 2, 2), 9);
    // Every number is given to exactly one non-increasing combination.
    std::set<int> numbers;
    int count = 0;
    for (int i = 0; i < 4096; ++i) {
        // Reads i as six base-4 digits with light 0 in the top two bits, so 4096 = 4^6 values
        // cover each tuple once; 3072, for example, is (3, 0, 0, 0, 0, 0).
        const int t[6] = {i >> 10 & 3, i >> 8 & 3, i >> 6 & 3, i >> 4 & 3, i >> 2 & 3, i & 3};
        // With a greater-than comparison, is_sorted accepts equal neighbours, so (1, 1, 0, 0, 0,
        // 0) counts as non-increasing and stays in.
        if (!std::is_sorted(std::begin(t), std::end(t), [](int a, int b) { return a > b; }))
            continue;
        ++count;
        numbers.insert(D3D11SixLightCombination(t));
    }
    EXPECT_EQ(count, 84);
    // The set drops duplicates, so 84 entries from 84 tuples mean that no two share a number. 84
    // is the number of ways to choose six values out of four with repetition, C(9, 3).
    EXPECT_EQ(numbers.size(), 84u);
    EXPECT_EQ(*numbers.rbegin(), 83);
    // This test runs without the fixture, so it has to free the decoded packs itself.
    G_D3D11_ReleaseBaseShaderPacks();
}

TEST(D3D11ShaderTables, ModelGroupsAndTheComparisonBit) {
    // The group count is accepted as an index one past the last group and gives the end of the
    // slots, so a group's size can be had as the difference of two starts.
    EXPECT_EQ(D3D11ModelGroupStart(kD3D11ModelGroups), kD3D11ModelSlots);
    EXPECT_EQ(D3D11ModelGroupStart(kD3D11ModelLayoutGroup), 632);
    // The pairs 1 and 2, 49 and 50, and 1591 and 1592 lie on either side of a change between
    // vertex and other slots; -1 checks that a number below the table answers false.
    const std::pair<int, bool> slots[] = {{0, false},    {1, false},    {2, true},    {49, true},
                                          {50, false},   {631, true},   {1591, true}, {1592, false},
                                          {2475, false}, {2476, false}, {-1, false}};
    for (const auto& [slot, vertex] : slots)
        EXPECT_EQ(D3D11ModelSlotIsVertex(slot), vertex) << slot;
    // The last group of the 3D pack must end exactly at the slot count; a group resized without
    // adjusting the total breaks this sum.
    EXPECT_EQ(kD3D11SlotPerVertexPixel + kD3D11PerVertexPixelShaders, kD3D11Normal3DSlots);
    // Both arguments decide: with the first at 1, value 5 needs no variant but 4 does, and with
    // the first at 0 even 4 needs none.
    EXPECT_EQ(G_D3D11_NeedsAlphaCompareVariant(1, 5), 0);
    EXPECT_EQ(G_D3D11_NeedsAlphaCompareVariant(1, 4), 1);
    EXPECT_EQ(G_D3D11_NeedsAlphaCompareVariant(0, 4), 0);
}

}  // namespace
