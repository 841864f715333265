// The Live2D module: the core's loading and binding with its log lines, the module's start and
// end around it, and the shader pack. The core is a stand-in the platform layer's module registry
// serves, so these tests are the Linux build's.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "Main/DxChar.h"
#include "Main/DxGraphics.h"
#include "Main/DxLive2D.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxLive2DDraw.h"
#include "platform/Modules.h"
#include "tools/archive/ArchiveWriter.h"

namespace ZiDaz {
namespace {

// A stand-in core with the 36 entry points, under a name of its own, so that the default name
// stays absent for every other test; the tests load it through the configured path.
constexpr char kFakeCore[] = "velk-test-live2d-core.dll";
int FakeEntry() {
    return 0;
}
#define VELK_FAKE(name) \
    { name, platform::Export(&FakeEntry) }
const platform::ModuleExports kFakeCoreExports(kFakeCore,
                                               {VELK_FAKE("csmGetVersion"),
                                                VELK_FAKE("csmGetLatestMocVersion"),
                                                VELK_FAKE("csmGetMocVersion"),
                                                VELK_FAKE("csmGetLogFunction"),
                                                VELK_FAKE("csmSetLogFunction"),
                                                VELK_FAKE("csmReviveMocInPlace"),
                                                VELK_FAKE("csmGetSizeofModel"),
                                                VELK_FAKE("csmInitializeModelInPlace"),
                                                VELK_FAKE("csmUpdateModel"),
                                                VELK_FAKE("csmReadCanvasInfo"),
                                                VELK_FAKE("csmGetParameterCount"),
                                                VELK_FAKE("csmGetParameterIds"),
                                                VELK_FAKE("csmGetParameterMinimumValues"),
                                                VELK_FAKE("csmGetParameterMaximumValues"),
                                                VELK_FAKE("csmGetParameterDefaultValues"),
                                                VELK_FAKE("csmGetParameterValues"),
                                                VELK_FAKE("csmGetPartCount"),
                                                VELK_FAKE("csmGetPartIds"),
                                                VELK_FAKE("csmGetPartOpacities"),
                                                VELK_FAKE("csmGetPartParentPartIndices"),
                                                VELK_FAKE("csmGetDrawableCount"),
                                                VELK_FAKE("csmGetDrawableIds"),
                                                VELK_FAKE("csmGetDrawableConstantFlags"),
                                                VELK_FAKE("csmGetDrawableDynamicFlags"),
                                                VELK_FAKE("csmGetDrawableTextureIndices"),
                                                VELK_FAKE("csmGetDrawableDrawOrders"),
                                                VELK_FAKE("csmGetDrawableRenderOrders"),
                                                VELK_FAKE("csmGetDrawableOpacities"),
                                                VELK_FAKE("csmGetDrawableMaskCounts"),
                                                VELK_FAKE("csmGetDrawableMasks"),
                                                VELK_FAKE("csmGetDrawableVertexCounts"),
                                                VELK_FAKE("csmGetDrawableVertexPositions"),
                                                VELK_FAKE("csmGetDrawableVertexUvs"),
                                                VELK_FAKE("csmGetDrawableIndexCounts"),
                                                VELK_FAKE("csmGetDrawableIndices"),
                                                VELK_FAKE("csmResetDrawableDynamicFlags")});
#undef VELK_FAKE

const std::string kLoaded = "Live2DCubismCore.dll の読み込みに成功しました\n";
const std::string kLoadFailed = "Live2DCubismCore.dll の読み込みに失敗しました\n";

void ConfigurePath(const char* name) {
    int i = 0;
    for (; name[i] != 0; ++i) Live2DCoreTable.LibraryPath[i] = static_cast<char16_t>(name[i]);
    Live2DCoreTable.LibraryPath[i] = 0;
}

// A shader pack text as the library carries one: an archive, LZ-coded, in Base64 after a size
// field.
std::string PackText() {
    velk::archive::Node root;
    root.directory = true;
    velk::archive::Node file;
    file.name = "shader.bin";
    file.data = velk::archive::Bytes(300, 0x5A);
    root.children.push_back(file);
    velk::archive::Bytes archive = velk::archive::WriteArchive(root, {});
    velk::archive::Bytes lz = velk::archive::EncodeLz(archive.data(), archive.size());
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto encode = [&](const std::uint8_t* bytes, std::size_t n, std::string& out) {
        for (std::size_t i = 0; i < n; i += 3) {
            std::uint32_t v = bytes[i] << 16;
            if (i + 1 < n) v |= bytes[i + 1] << 8;
            if (i + 2 < n) v |= bytes[i + 2];
            std::size_t chars = n - i >= 3 ? 4 : n - i + 1;
            for (std::size_t k = 0; k < chars; ++k) out += alphabet[(v >> (18 - 6 * k)) & 63];
        }
    };
    std::string text;
    auto size = static_cast<std::uint32_t>(lz.size());
    const std::uint8_t sizeBytes[4] = {
        static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
        static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    encode(sizeBytes, 4, text);
    encode(lz.data(), lz.size(), text);
    return text;
}

class Live2DModuleTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        GraphicsBackendKind = 0;
        Live2DCoreTable.LibraryPath[0] = 0;
    }
    void TearDown() override {
        EndLive2DModule();
        for (int i = 0; i < kLive2DCoreEntryCount; ++i) {
            platform::HideEntry(kFakeCore, kLive2DCoreEntries[i].name, false);
        }
        Live2DCoreTable.LibraryPath[0] = 0;
        SetLive2DShaderText(1, nullptr);
        SetLive2DShaderText(2, nullptr);
        GraphicsBackendKind = 0;
        EXPECT_LE(platform::ModuleLoadCount(kFakeCore), 0);
        LogCaptureTest::TearDown();
    }
    // The log file's text, its line ends as the module wrote them ("\r\n" in the file).
    std::string Log() {
        CloseLogFile();
        std::string bytes = LogBytes(), out;
        for (char c : bytes) {
            if (c != '\r') out += c;
        }
        return out;
    }
    static bool Contains(const std::string& log, const std::string& line) {
        return log.find(line) != std::string::npos;
    }
};

TEST_F(Live2DModuleTest, WithoutTheCoreTheStartFailsSilentlyAndTheEndIsClean) {
    EXPECT_EQ(InitLive2DModule(), -1);
    EXPECT_EQ(Live2DSystemState.Initialised, 0);
    EXPECT_FALSE(HandleTypeTable[DX_HANDLETYPE_LIVE2D_CUBISM4_MODEL].registered);
    EXPECT_EQ(Live2DSystemState.IdManager, nullptr);
    EXPECT_EQ(JsonSharedTrue, nullptr);
    EXPECT_EQ(Live2DCoreTable.Module, nullptr);
    EXPECT_EQ(EndLive2DModule(), 0);
    EXPECT_EQ(EndLive2DModule(), 0);
    std::string log = Log();
    EXPECT_FALSE(Contains(log, "Live2D")) << log;
}

TEST_F(Live2DModuleTest, AConfiguredCoreThatIsMissingIsLogged) {
    ConfigurePath("no-such-live2d-core.dll");
    EXPECT_EQ(InitLive2DModule(), -1);
    std::string log = Log();
    EXPECT_TRUE(Contains(log, kLoadFailed)) << log;
    EXPECT_FALSE(Contains(log, kLoaded));
}

// Each entry point that is missing gives exactly its own line and stops the start; the core is
// let go again.
TEST_F(Live2DModuleTest, AMissingEntryPointIsNamedWithItsArgumentBytesAndTabs) {
    ConfigurePath(kFakeCore);
    for (int i = 0; i < kLive2DCoreEntryCount; ++i) {
        const Live2DCoreEntryInfo& e = kLive2DCoreEntries[i];
        SCOPED_TRACE(e.name);
        platform::HideEntry(kFakeCore, e.name, true);
        EXPECT_EQ(LoadLive2DCore(), -1);
        EXPECT_EQ(UnloadLive2DCore(), 0);
        platform::HideEntry(kFakeCore, e.name, false);
        EXPECT_EQ(platform::ModuleLoadCount(kFakeCore), 0);
    }
    std::string log = Log();
    for (int i = 0; i < kLive2DCoreEntryCount; ++i) {
        const Live2DCoreEntryInfo& e = kLive2DCoreEntries[i];
        std::string line = "Error : Live2D API _" + std::string(e.name) + "@" +
                           std::to_string(e.argumentBytes) + std::string(e.tabs, '\t') +
                           "を取得できませんでした\n";
        EXPECT_TRUE(Contains(log, line)) << line;
    }
    EXPECT_TRUE(Contains(log, "_csmGetVersion@0\t\t\t\t\tを取得できませんでした\n"));
    EXPECT_TRUE(Contains(log, "_csmResetDrawableDynamicFlags@4\tを取得できませんでした\n"));
}

TEST_F(Live2DModuleTest, OnlyTheFirstMissingEntryPointIsLogged) {
    ConfigurePath(kFakeCore);
    platform::HideEntry(kFakeCore, "csmGetVersion", true);
    platform::HideEntry(kFakeCore, "csmGetLatestMocVersion", true);
    EXPECT_EQ(InitLive2DModule(), -1);
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "_csmGetVersion@0"));
    EXPECT_FALSE(Contains(log, "_csmGetLatestMocVersion"));
    EXPECT_EQ(Live2DCoreTable.Module, nullptr);
}

TEST_F(Live2DModuleTest, ACompleteCoreWithoutADeviceBackEndStillDoesNotStart) {
    ConfigurePath(kFakeCore);
    EXPECT_EQ(InitLive2DModule(), -1);
    std::string log = Log();
    EXPECT_TRUE(Contains(log, kLoaded)) << log;
    EXPECT_FALSE(Contains(log, "Error"));
    EXPECT_EQ(Live2DCoreTable.Module, nullptr);
    for (void* entry : Live2DCoreTable.Entries) EXPECT_EQ(entry, nullptr);
}

TEST_F(Live2DModuleTest, ACompleteCoreAndAShaderPackStartTheModuleUntilItsEnd) {
    ConfigurePath(kFakeCore);
    std::string text = PackText();
    std::string kept = text;
    SetLive2DShaderText(2, text.data());
    GraphicsBackendKind = 2;
    ASSERT_EQ(InitLive2DModule(), 0);
    EXPECT_EQ(Live2DSystemState.Initialised, 1);
    EXPECT_EQ(Live2DSystemState.ShaderTextDecoded[1], 1);
    EXPECT_NE(Live2DSystemState.ShaderPack, nullptr);
    EXPECT_NE(Live2DSystemState.IdManager, nullptr);
    EXPECT_EQ(InitLive2DModule(), 0);  // a second start changes nothing
    EXPECT_EQ(platform::ModuleLoadCount(kFakeCore), 1);
    // A handle starts with its own values and ends without a framework object.
    HandleValue handle = AllocateHandle(DX_HANDLETYPE_LIVE2D_CUBISM4_MODEL, 0, -1);
    auto* record = reinterpret_cast<Live2DModelHandleData*>(LookupHandleRecord(handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Scale1, 1.0f);
    EXPECT_EQ(record->Value4, -1);
    EXPECT_EQ(EndLive2DModule(), 0);
    EXPECT_EQ(Live2DSystemState.ShaderPack, nullptr);
    EXPECT_EQ(LookupHandleRecord(handle), nullptr);
    // The text stays decoded; the next start opens it again without decoding it twice.
    EXPECT_NE(text, kept);
    ASSERT_EQ(InitLive2DModule(), 0);
    EXPECT_NE(Live2DSystemState.ShaderPack, nullptr);
}

// Texts set one after another, each freed before the next is made (often at the same address),
// and the built-in text between them: every start decodes each text exactly once, however many
// texts came before.
TEST_F(Live2DModuleTest, EveryTextSetStartsTheModuleAsOftenAsItIsSetAgain) {
    ConfigurePath(kFakeCore);
    GraphicsBackendKind = 2;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        {
            std::string text = PackText();
            SetLive2DShaderText(2, text.data());
            EXPECT_EQ(Live2DSystemState.ShaderTextDecoded[1], 0);
            ASSERT_EQ(InitLive2DModule(), 0);
            EXPECT_EQ(EndLive2DModule(), 0);
            ASSERT_EQ(InitLive2DModule(), 0);
            EXPECT_EQ(EndLive2DModule(), 0);
            SetLive2DShaderText(2, nullptr);
        }
        ASSERT_EQ(InitLive2DModule(), 0);
        std::size_t size = 0;
        EXPECT_NE(FindLive2DShader("live2d_vs.vso", &size), nullptr);
        EXPECT_EQ(EndLive2DModule(), 0);
    }
}

// The built-in packs: with a complete core the module starts on either device kind, and the pack
// it opens holds the renderer's programs in the device's own code (Direct3D 9 shader tokens,
// Direct3D 11 containers).
TEST_F(Live2DModuleTest, TheBuiltInPacksStartTheModuleWithTheRenderersPrograms) {
    ConfigurePath(kFakeCore);
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        GraphicsBackendKind = kind;
        ASSERT_EQ(InitLive2DModule(), 0);
        EXPECT_EQ(Live2DSystemState.ShaderTextDecoded[kind - 1], 1);
        for (const char* name : {"live2d_vs.vso", "live2d_ps_normal.pso", "live2d_ps_masked.pso",
                                 "live2d_ps_mask.pso"}) {
            std::size_t size = 0;
            const auto* code = static_cast<const std::uint8_t*>(FindLive2DShader(name, &size));
            ASSERT_NE(code, nullptr) << name;
            ASSERT_GE(size, 8u);
            if (kind == 1) {
                // The version token: 2.0, 0xFFFE for a vertex shader, 0xFFFF for a pixel shader.
                EXPECT_EQ(code[1], 2) << name;
                EXPECT_EQ(code[3], 0xFF) << name;
                EXPECT_EQ(code[2], name[7] == 'v' ? 0xFE : 0xFF) << name;
            } else {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(code), 4), "DXBC") << name;
            }
        }
        std::size_t size = 0;
        EXPECT_EQ(FindLive2DShader("no-such-program", &size), nullptr);
        EXPECT_EQ(EndLive2DModule(), 0);
        EXPECT_EQ(FindLive2DShader("live2d_vs.vso", &size), nullptr);
    }
}

// The renderer refuses what it cannot draw, without a device to reach: a drawable whose indices
// leave its vertices, lists whose order or masks name no drawable, a core model without a core.
TEST_F(Live2DModuleTest, TheRendererRefusesMalformedDrawables) {
    const float positions[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const std::uint16_t good[6] = {0, 1, 2, 2, 1, 3}, bad[6] = {0, 1, 2, 2, 1, 4};
    Live2DMesh mesh{4, positions, positions, 6, good, -1, 1.0f, kLive2DNormal, 0, nullptr, 0};
    EXPECT_TRUE(Live2DMeshDrawable(mesh));
    mesh.Indices = bad;
    EXPECT_FALSE(Live2DMeshDrawable(mesh));
    mesh.Indices = good;
    mesh.IndexCount = 5;
    EXPECT_FALSE(Live2DMeshDrawable(mesh));
    mesh.IndexCount = 6;

    const std::int32_t order[1] = {1}, mask[1] = {3};
    Live2DDrawList list{1, &mesh, 1, order, {}};
    GraphicsBackendKind = 2;
    EXPECT_EQ(DrawLive2DMeshes(&list), -1);  // the order names drawable 1 of 1
    mesh.MaskCount = 1;
    mesh.Masks = mask;
    EXPECT_EQ(DrawLive2DMeshes(&list), -1);  // the mask names drawable 3
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int model = 0;
    EXPECT_EQ(DrawLive2DCoreModel(&model, nullptr, 0, identity), -1);  // no core loaded
}

// The mask weights and colour the pixel programs get: inside a mask the target's alpha, outside
// it one minus that; the opacity in every channel of the premultiplied colour.
TEST(Live2DPixelConstantsTest, MaskWeightsAndOpacity) {
    Live2DMesh mesh{};
    mesh.Opacity = 0.25f;
    Live2DPixelConstants plain = Live2DPixelConstantsOf(mesh, false);
    EXPECT_EQ(plain.Color[0], 0.25f);
    EXPECT_EQ(plain.Color[3], 0.25f);
    EXPECT_EQ(plain.MaskWeights[0], 1.0f);
    EXPECT_EQ(plain.MaskWeights[1], 0.0f);
    Live2DPixelConstants inside = Live2DPixelConstantsOf(mesh, true);
    EXPECT_EQ(inside.MaskWeights[0], 0.0f);
    EXPECT_EQ(inside.MaskWeights[1], 1.0f);
    mesh.InvertedMask = 1;
    mesh.Opacity = 3.0f;  // kept within 0..1
    Live2DPixelConstants outside = Live2DPixelConstantsOf(mesh, true);
    EXPECT_EQ(outside.MaskWeights[0], 1.0f);
    EXPECT_EQ(outside.MaskWeights[1], -1.0f);
    EXPECT_EQ(outside.Color[2], 1.0f);
}

TEST_F(Live2DModuleTest, ABrokenShaderPackTextFailsTheStart) {
    std::int32_t decoded = 0;
    char junk[] = "AAAAAA";
    EXPECT_EQ(SetupLive2DShaderPack(&decoded, junk), -1);
    EXPECT_EQ(SetupLive2DShaderPack(nullptr, nullptr), -1);
    EXPECT_EQ(Live2DSystemState.ShaderPack, nullptr);
}

}  // namespace
}  // namespace ZiDaz
