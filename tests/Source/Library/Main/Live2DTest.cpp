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
        Live2DSystemState.ShaderTextDecoded[0] = Live2DSystemState.ShaderTextDecoded[1] = 0;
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

TEST_F(Live2DModuleTest, ABrokenShaderPackTextFailsTheStart) {
    std::int32_t decoded = 0;
    char junk[] = "AAAAAA";
    EXPECT_EQ(SetupLive2DShaderPack(&decoded, junk), -1);
    EXPECT_EQ(SetupLive2DShaderPack(nullptr, nullptr), -1);
    EXPECT_EQ(Live2DSystemState.ShaderPack, nullptr);
}

}  // namespace
}  // namespace ZiDaz
