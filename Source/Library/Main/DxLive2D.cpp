// The Live2D module: its handle type, its start and end with the library, and the built-in
// Live2D shader pack of the active back end.
#include "Main/DxLive2D.h"

#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"

namespace ZiDaz {

// The built-in packs (made at build time with the back ends' shader packs).
extern char kD3D9Live2DShaderPackText[];
extern char kD3D11Live2DShaderPackText[];

Live2DSystemStateData Live2DSystemState;

namespace {

Live2DSystemStateData& S() {
    return Live2DSystemState;
}

// The shader texts of the back ends: the built-in packs of the Live2D renderer's programs (made
// at build time from Main/Windows/Shaders/*/live2d), or what a test set in their place.
char* ShaderTexts[3] = {nullptr, kD3D9Live2DShaderPackText, kD3D11Live2DShaderPackText};

// The texts decoded in place so far, with the byte form's size kept beside each for later starts.
// Only a text that can still be started is kept: the built-in ones and those set in their place.
struct DecodedText {
    const char* text = nullptr;
    std::int64_t size = 0;
};
DecodedText DecodedTexts[4];

int DecodedEntry(const char* text) {
    for (int i = 0; i < 4; ++i) {
        if (text != nullptr && DecodedTexts[i].text == text) return i;
    }
    return -1;
}

}  // namespace

char* Live2DShaderText(int kind) {
    return kind == 1 || kind == 2 ? ShaderTexts[kind] : nullptr;
}

void SetLive2DShaderText(int kind, char* text) {
    char* const builtIn[3] = {nullptr, kD3D9Live2DShaderPackText, kD3D11Live2DShaderPackText};
    if (kind != 1 && kind != 2) return;
    ShaderTexts[kind] = text != nullptr ? text : builtIn[kind];
    // A text handed in is still to be decoded, even where a text decoded before (and since freed)
    // stood at the same address; texts no longer set are forgotten, so that the table never
    // fills and a built-in text is never decoded a second time.
    for (DecodedText& d : DecodedTexts) {
        const bool current = d.text == ShaderTexts[1] || d.text == ShaderTexts[2];
        const bool builtInText = d.text == builtIn[1] || d.text == builtIn[2];
        if (d.text == text || (!current && !builtInText)) d = DecodedText{};
    }
    for (int k = 1; k <= 2; ++k) {
        S().ShaderTextDecoded[k - 1] = DecodedEntry(ShaderTexts[k]) >= 0 ? 1 : 0;
    }
}

const void* FindLive2DShader(const char* name, std::size_t* size) {
    Live2DSystemStateData& s = S();
    if (s.ShaderPack == nullptr || name == nullptr || size == nullptr) return nullptr;
    ArchiveReader* reader = &s.ShaderPackReader;
    ArchiveFileEntry entry;
    if (FindArchiveFileEntry(reader, name, &entry, nullptr) != 0) return nullptr;
    // The pack stores its programs as they are, so they are read in place.
    if ((entry.attributes & kArchiveDirectoryAttribute) != 0 || entry.lzSize != kArchiveNone ||
        entry.huffmanSize != kArchiveNone)
        return nullptr;
    const std::uint64_t start = reader->header.dataOffset + entry.dataOffset;
    if (start > reader->archiveSize || entry.dataSize > reader->archiveSize - start) return nullptr;
    *size = static_cast<std::size_t>(entry.dataSize);
    return static_cast<const unsigned char*>(GetArchiveMemoryImage(reader)) + start;
}

int InitLive2DModule() {
    Live2DSystemStateData& s = S();
    if (s.Initialised) return 0;
    RegisterHandleType(DX_HANDLETYPE_LIVE2D_CUBISM4_MODEL,
                       static_cast<int>(sizeof(Live2DModelHandleData)), kMaxLive2DModelHandles,
                       InitLive2DModelHandle, TerminateLive2DModelHandle, nullptr, u"Live2DModel");
    StartLive2DFramework();
    s.IdManager = CreateLive2DIdManager();
    if (StartLive2DPlatform() != 0) {
        EndLive2DModule();
        return -1;
    }
    s.Initialised = 1;
    return 0;
}

int EndLive2DModule() {
    Live2DSystemStateData& s = S();
    if (HandleTypeTable[DX_HANDLETYPE_LIVE2D_CUBISM4_MODEL].registered) {
        DeleteAllHandlesOfType(DX_HANDLETYPE_LIVE2D_CUBISM4_MODEL, nullptr);
        UnregisterHandleType(DX_HANDLETYPE_LIVE2D_CUBISM4_MODEL);
    }
    EndLive2DPlatform();
    ReleaseJsonStatics();
    DeleteLive2DIdManager(s.IdManager);
    s.IdManager = nullptr;
    EndLive2DFramework();
    CloseArchiveReader(&s.ShaderPackReader);
    FreeTrackedMemory(s.ShaderPack);
    s.ShaderPack = nullptr;
    s.Initialised = 0;
    return 0;
}

int DeleteAllLive2DModelHandles() {
    return DeleteAllHandlesOfType(DX_HANDLETYPE_LIVE2D_CUBISM4_MODEL, nullptr);
}

void InitLive2DModelHandle(HandleHeader* record) {
    auto* r = reinterpret_cast<Live2DModelHandleData*>(record);
    r->Value1 = 0;
    r->Value2 = 0;
    r->Scale1 = 1.0f;
    r->Scale2 = 1.0f;
    r->Value3 = 0;
    r->Value4 = -1;
}

int TerminateLive2DModelHandle(HandleHeader* record) {
    auto* r = reinterpret_cast<Live2DModelHandleData*>(record);
    if (r->FrameworkModel != nullptr) {
        r->FrameworkModel->~D_Live2DObject();
        FreeTrackedMemory(r->FrameworkModel);
        r->FrameworkModel = nullptr;
    }
    return 0;
}

int StartLive2DPlatform() {
    if (LoadLive2DCore() != 0) return -1;
    int kind = GraphicsBackendKind;
    if (kind != 1 && kind != 2) return -1;
    return SetupLive2DShaderPack(&S().ShaderTextDecoded[kind - 1], Live2DShaderText(kind)) == 0
               ? 0
               : -1;
}

int EndLive2DPlatform() {
    return UnloadLive2DCore();
}

int SetupLive2DShaderPack(std::int32_t* decodedFlag, char* text) {
    Live2DSystemStateData& s = S();
    if (text == nullptr) return -1;
    // A text is decoded in place once; the byte form's size is kept beside it for later starts.
    int entry = DecodedEntry(text);
    std::int64_t packed;
    if (decodedFlag == nullptr || *decodedFlag == 0 || entry < 0) {
        // A text with no room in the table to record it is not decoded: decoded without a record,
        // the next start would decode its bytes a second time.
        for (int i = 0; i < 4 && entry < 0; ++i) {
            if (DecodedTexts[i].text == nullptr) entry = i;
        }
        if (entry < 0) return -1;
        std::size_t textLength = std::strlen(text);
        packed = DecodeBase64WithSize(text, textLength, nullptr, 0);
        if (packed <= 0 || DecodeBase64WithSize(text, textLength, text, textLength) != packed) {
            return -1;
        }
        if (decodedFlag != nullptr) *decodedFlag = 1;
        DecodedTexts[entry] = DecodedText{text, packed};
    } else {
        packed = DecodedTexts[entry].size;
    }
    auto packedSize = static_cast<std::size_t>(packed);
    std::int64_t size = DecodeArchiveLz(text, packedSize, nullptr, 0);
    if (size <= 0) return -1;
    CloseArchiveReader(&s.ShaderPackReader);
    FreeTrackedMemory(s.ShaderPack);
    s.ShaderPack = DX_ALLOC(static_cast<std::size_t>(size));
    if (s.ShaderPack == nullptr) return -1;
    if (DecodeArchiveLz(text, packedSize, s.ShaderPack, static_cast<std::size_t>(size)) != size) {
        FreeTrackedMemory(s.ShaderPack);
        s.ShaderPack = nullptr;
        return -1;
    }
    InitArchiveReader(&s.ShaderPackReader);
    if (OpenArchiveInMemory(&s.ShaderPackReader, s.ShaderPack, static_cast<std::size_t>(size), 0, 0,
                            nullptr, nullptr) != 0) {
        CloseArchiveReader(&s.ShaderPackReader);
        FreeTrackedMemory(s.ShaderPack);
        s.ShaderPack = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace ZiDaz
