#include "Main/Windows/DxD3D9Shaders.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "Main/DxArchive_.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilterPass.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9StateCache.h"

namespace ZiDaz {

namespace {

constexpr const char* kSourceFile = "DxD3D9Shaders";

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}

// ============================================================================================
// Selection tables
// ============================================================================================

// One table: the non-increasing combinations of `Digits` digits below `Base`, numbered in
// lexicographic order, and a lookup from every digit combination (read in base `Base`, the first
// digit most significant) to the number of its digits sorted from high to low.
template <int Digits, int Base, int Count, int Lookup>
struct CombinationTable {
    signed char lookup[Lookup];
    unsigned char digits[Count][Digits];

    CombinationTable() {
        int number = 0;
        int d[Digits] = {};
        // Every digit combination in lexicographic order; the non-increasing ones get numbers.
        for (int code = 0; code < Lookup; ++code) {
            int rest = code;
            for (int i = Digits - 1; i >= 0; --i) {
                d[i] = rest % Base;
                rest /= Base;
            }
            bool nonIncreasing = true;
            for (int i = 1; i < Digits; ++i) nonIncreasing = nonIncreasing && d[i] <= d[i - 1];
            if (!nonIncreasing) continue;
            for (int i = 0; i < Digits; ++i) digits[number][i] = static_cast<unsigned char>(d[i]);
            lookup[code] = static_cast<signed char>(number++);
        }
        for (int code = 0; code < Lookup; ++code) {
            int rest = code;
            for (int i = Digits - 1; i >= 0; --i) {
                d[i] = rest % Base;
                rest /= Base;
            }
            // Sorted from high to low: the same lights in the order the front end fills them.
            for (int i = 1; i < Digits; ++i)
                for (int j = i; j > 0 && d[j] > d[j - 1]; --j) {
                    int t = d[j];
                    d[j] = d[j - 1];
                    d[j - 1] = t;
                }
            int sorted = 0;
            for (int i = 0; i < Digits; ++i) sorted = sorted * Base + d[i];
            lookup[code] = lookup[sorted];
        }
    }

    int Find(const int* d) const {
        int code = 0;
        for (int i = 0; i < Digits; ++i) {
            if (d[i] < 0 || d[i] >= Base) return -1;
            code = code * Base + d[i];
        }
        return lookup[code];
    }
};

using Table84 = CombinationTable<6, 4, 84, 4096>;
using Table20 = CombinationTable<3, 4, 20, 64>;
using Table10 = CombinationTable<3, 3, 10, 27>;

const Table84& T84() {
    static const Table84 table;
    return table;
}
const Table20& T20() {
    static const Table20 table;
    return table;
}
const Table10& T10() {
    static const Table10 table;
    return table;
}

D3D9ShaderUseIndices gUse{};

// ============================================================================================
// The pack
// ============================================================================================

struct PackState {
    int open;
    unsigned char* archiveBytes;
    std::size_t archiveSize;
    ArchiveReader archive;
    unsigned char* codeTableBytes;
    std::size_t codeTableSize;
    const unsigned char* codes[kD3D9ShaderCodeTableEntries];
    int codeSizes[kD3D9ShaderCodeTableEntries];
    unsigned char* filterBytes;
    std::size_t filterSize;
    ArchiveReader filterArchive;
};

PackState gPack{};

// A text of the pack made into bytes: Base64 with its size, then the LZ stream inside. A new
// tracked buffer, or null.
unsigned char* DecodePackText(const char* text, std::size_t* size) {
    const std::size_t length = std::strlen(text);
    const std::int64_t coded = DecodeBase64WithSize(text, length, nullptr, 0);
    if (coded <= 0) return nullptr;
    auto* lz = static_cast<unsigned char*>(
        AllocateTrackedMemory(static_cast<std::size_t>(coded), kSourceFile, __LINE__));
    if (lz == nullptr) return nullptr;
    unsigned char* out = nullptr;
    if (DecodeBase64WithSize(text, length, lz, static_cast<std::size_t>(coded)) == coded) {
        const std::int64_t plain = DecodeArchiveLz(lz, static_cast<std::size_t>(coded), nullptr, 0);
        if (plain > 0) {
            out = static_cast<unsigned char*>(
                AllocateTrackedMemory(static_cast<std::size_t>(plain), kSourceFile, __LINE__));
            if (out != nullptr && DecodeArchiveLz(lz, static_cast<std::size_t>(coded), out,
                                                  static_cast<std::size_t>(plain)) != plain) {
                FreeTrackedMemory(out);
                out = nullptr;
            }
            if (out != nullptr) *size = static_cast<std::size_t>(plain);
        }
    }
    FreeTrackedMemory(lz);
    return out;
}

// The code table: the sizes first, then the codes back to back; a table whose codes run past
// its end is refused whole.
bool ReadCodeTable(PackState& p) {
    const std::size_t header = 2 * static_cast<std::size_t>(kD3D9ShaderCodeTableEntries);
    if (p.codeTableSize < header) return false;
    std::size_t offset = header;
    for (int i = 0; i < kD3D9ShaderCodeTableEntries; ++i) {
        const int size = p.codeTableBytes[2 * i] | p.codeTableBytes[2 * i + 1] << 8;
        p.codeSizes[i] = size;
        p.codes[i] = nullptr;
        if (size == 0) continue;
        if (offset + static_cast<std::size_t>(size) > p.codeTableSize) return false;
        p.codes[i] = p.codeTableBytes + offset;
        offset += static_cast<std::size_t>(size);
    }
    return true;
}

void FreePack(PackState& p) {
    if (p.archiveBytes != nullptr) CloseArchiveReader(&p.archive);
    if (p.filterBytes != nullptr) {
        SetFilterProgramArchive(1, nullptr);
        CloseArchiveReader(&p.filterArchive);
    }
    FreeTrackedMemory(p.archiveBytes);
    FreeTrackedMemory(p.codeTableBytes);
    FreeTrackedMemory(p.filterBytes);
    p = PackState{};
}

bool OpenPackArchive(ArchiveReader* reader, unsigned char* bytes, std::size_t size) {
    InitArchiveReader(reader);
    return OpenArchiveInMemory(reader, bytes, size, 0, 0, nullptr, u"") == 0;
}

// A file of an opened pack archive, read in place: the pack stores its files as they are.
const void* FindInArchive(ArchiveReader* reader, const char* name, std::size_t* size) {
    ArchiveFileEntry entry;
    if (FindArchiveFileEntry(reader, name, &entry, nullptr) != 0) return nullptr;
    if ((entry.attributes & kArchiveDirectoryAttribute) != 0 || entry.lzSize != kArchiveNone ||
        entry.huffmanSize != kArchiveNone)
        return nullptr;
    const std::uint64_t start = reader->header.dataOffset + entry.dataOffset;
    if (start > reader->archiveSize || entry.dataSize > reader->archiveSize - start) return nullptr;
    *size = static_cast<std::size_t>(entry.dataSize);
    return static_cast<const unsigned char*>(GetArchiveMemoryImage(reader)) + start;
}

// ============================================================================================
// The built-in objects
// ============================================================================================

struct BuiltinShaders {
    IDirect3DVertexShader9* base2DVertex;
    IDirect3DPixelShader9* untextured[kD3D9UntexturedPixelShaders];
    IDirect3DPixelShader9* blend[kD3D9BlendPixelShaders];
    IDirect3DPixelShader9* multiply[4];  // modulate x 2 + alpha channel
    IDirect3DPixelShader9* maskBlend;
    IDirect3DPixelShader9* maskChannel[4];
    IDirect3DPixelShader9* maskChannelReverse[4];
    IDirect3DVertexDeclaration9* fixedDeclarations[kD3D9FixedVertexDeclarations];
};

BuiltinShaders gBuiltin{};

constexpr char kMaskChannels[4] = {'a', 'r', 'g', 'b'};

// A code of whole 32-bit tokens starting with a version token of the kind: 0xFFFE vertex,
// 0xFFFF pixel.
bool LooksLikeShaderCode(const void* code, std::size_t size, std::uint16_t kind) {
    if (code == nullptr || size < 8 || size % 4 != 0) return false;
    std::uint32_t version;
    std::memcpy(&version, code, 4);
    return (version >> 16) == kind;
}

// Creates a pixel shader from a file of the pack; false only when the file is there and its
// creation failed (a missing file leaves the slot empty).
bool CreatePackPixelShader(const char* name, IDirect3DPixelShader9** shader) {
    std::size_t size = 0;
    const void* code = G_D3D9_FindPackShader(name, &size);
    if (code == nullptr) return true;
    if (!LooksLikeShaderCode(code, size, 0xFFFF)) return false;
    // The device reads the code as words; the archive's files lie at any byte.
    DWORD words[4096];
    if (size > sizeof(words)) return false;
    std::memcpy(words, code, size);
    return G_D3D9_CreatePixelShader(words, shader) == D3D_OK && *shader != nullptr;
}

bool CreatePackVertexShader(const char* name, IDirect3DVertexShader9** shader) {
    std::size_t size = 0;
    const void* code = G_D3D9_FindPackShader(name, &size);
    if (code == nullptr) return true;
    if (!LooksLikeShaderCode(code, size, 0xFFFE)) return false;
    DWORD words[4096];
    if (size > sizeof(words)) return false;
    std::memcpy(words, code, size);
    return G_D3D9_CreateVertexShader(words, shader) == D3D_OK && *shader != nullptr;
}

void ReleaseBuiltinObjects() {
    G_D3D9_ReleaseModelShaders();
    ReleaseAndClear(gBuiltin.base2DVertex);
    for (auto*& s : gBuiltin.untextured) ReleaseAndClear(s);
    for (auto*& s : gBuiltin.blend) ReleaseAndClear(s);
    for (auto*& s : gBuiltin.multiply) ReleaseAndClear(s);
    ReleaseAndClear(gBuiltin.maskBlend);
    for (auto*& s : gBuiltin.maskChannel) ReleaseAndClear(s);
    for (auto*& s : gBuiltin.maskChannelReverse) ReleaseAndClear(s);
}

// Makes every 2D and mask shader of the pack, logging each family's failure; true when all
// that the pack holds were made.
bool CreateBuiltinObjects() {
    bool ok = true;
    if (!CreatePackVertexShader("Base2DVertexShader.vso", &gBuiltin.base2DVertex)) {
        WriteLogTextUtf16(u"２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました\n");
        ok = false;
    }
    char name[64];
    bool family = true;
    for (int type = 0; type < 7; ++type)
        for (int ach = 0; ach < 2; ++ach) {
            std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach%d.pso", type, ach);
            family = CreatePackPixelShader(name, &gBuiltin.untextured[type * 2 + ach]) && family;
        }
    for (int slot = 0; slot < kD3D9BlendPixelShaders; ++slot) {
        std::snprintf(name, sizeof name, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso",
                      slot / 56, slot / 8 % 7, slot / 4 % 2, slot / 2 % 2, slot % 2);
        family = CreatePackPixelShader(name, &gBuiltin.blend[slot]) && family;
    }
    for (int slot = 0; slot < 4; ++slot) {
        std::snprintf(name, sizeof name, "ps_blend_mul_modulate%d_ach%d.pso", slot / 2, slot % 2);
        family = CreatePackPixelShader(name, &gBuiltin.multiply[slot]) && family;
    }
    if (!family) {
        WriteLogTextUtf16(u"基本シェーダーオブジェクトの作成に失敗しました\n");
        ok = false;
    }
    family = CreatePackPixelShader("ps_mask_blend.pso", &gBuiltin.maskBlend);
    for (int c = 0; c < 4; ++c) {
        std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%c.pso", kMaskChannels[c]);
        family = CreatePackPixelShader(name, &gBuiltin.maskChannel[c]) && family;
        std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%c_reverse.pso",
                      kMaskChannels[c]);
        family = CreatePackPixelShader(name, &gBuiltin.maskChannelReverse[c]) && family;
    }
    if (!family) {
        WriteLogTextUtf16(u"マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
        ok = false;
    }
    return ok;
}

// ============================================================================================
// Vertex declarations
// ============================================================================================

struct ElementList {
    D3DVERTEXELEMENT9* elements;
    int capacity;
    int count = 0;
    bool overflow = false;

    void Add(int offset, D3DDECLTYPE type, D3DDECLUSAGE usage, int index) {
        if (count + 1 >= capacity) {
            overflow = true;
            return;
        }
        elements[count++] = {0,
                             static_cast<WORD>(offset),
                             static_cast<BYTE>(type),
                             D3DDECLMETHOD_DEFAULT,
                             static_cast<BYTE>(usage),
                             static_cast<BYTE>(index)};
    }
    int End() {
        if (overflow || count >= capacity) return -1;
        elements[count++] = D3DDECL_END;
        return count;
    }
};

constexpr DWORD kBatchVertexFormats[10] = {0x144, 0x44,  0x144, 0x2C4, 0x2C4,
                                           0x42,  0x142, 0x2D2, 0x2D2, 0x844};

}  // namespace

// ============================================================================================
// Selection tables and use indices
// ============================================================================================

int G_D3D9_LightCombination84(const int types[6]) {
    return T84().Find(types);
}

int G_D3D9_LightCombination20(int t0, int t1, int t2) {
    const int d[3] = {t0, t1, t2};
    return T20().Find(d);
}

int G_D3D9_LightCombination10(int d0, int d1, int d2) {
    const int d[3] = {d0, d1, d2};
    return T10().Find(d);
}

bool G_D3D9_LightCombinationDigits84(int index, int types[6]) {
    if (index < 0 || index >= 84) return false;
    for (int i = 0; i < 6; ++i) types[i] = T84().digits[index][i];
    return true;
}

bool G_D3D9_LightCombinationDigits20(int index, int types[3]) {
    if (index < 0 || index >= 20) return false;
    for (int i = 0; i < 3; ++i) types[i] = T20().digits[index][i];
    return true;
}

bool G_D3D9_LightCombinationTypes10(int index, int types[3]) {
    if (index < 0 || index >= 10) return false;
    for (int i = 0; i < 3; ++i) {
        const int d = T10().digits[index][i];
        types[i] = d == 2 ? D3DLIGHT_DIRECTIONAL : d;
    }
    return true;
}

const D3D9ShaderUseIndices& G_D3D9_GetShaderUseIndices() {
    return gUse;
}

int G_D3D9_RefreshShaderSelection() {
    if (G().ShadersUsable != 1) return 0;
    const D3D9StateCacheData& c = D3D9StateCache;
    int t[6];
    for (int i = 0; i < 6; ++i) {
        const int type = static_cast<int>(c.lights[i].Type);
        t[i] = c.lighting && c.lightEnabled[i] && type >= 1 && type <= 3 ? type : 0;
    }
    int s = 0;
    for (HandleValue map : ShaderDrawState.ShadowMapUse)
        if (map > 0 && LookUpShadowMapRecord(map, 1) != nullptr) s = 1;
    const int d = ShaderDrawState.ShadowMapDrawing != 0 ? 1 : 0;
    const int h = s + 4 * d;
    const int f = c.fogEnable ? c.fogMode : 0;
    auto pixelDigit = [](int type) { return type == D3DLIGHT_DIRECTIONAL ? 2 : type != 0 ? 1 : 0; };
    gUse.vertexShader3D = 2 * (G_D3D9_LightCombination20(t[0], t[1], t[2]) + 20 * (f + 24 * h));
    gUse.pixelShader3D =
        2 * (G_D3D9_LightCombination10(pixelDigit(t[0]), pixelDigit(t[1]), pixelDigit(t[2])) +
             9600 * h);
    gUse.fog = f + 24 * s;
    gUse.model = 2 * G_D3D9_LightCombination84(t) + 80640 * s;
    // Whether lights 3-5 are enabled, whatever the lighting switch: the toon materials' set-up
    // turns device lighting off after the drawer has taken its lit numbers, and their fourth to
    // sixth lights must not be lost then.
    gUse.extraLights = 0;
    for (int i = 3; i < 6; ++i) {
        const int type = static_cast<int>(c.lights[i].Type);
        if (c.lightEnabled[i] && type >= 1 && type <= 3) gUse.extraLights = 1;
    }
    // The six-light pixel programs loop over the light blocks (pixel c32 + 7 x slot) of each
    // kind: pixel int registers 0, 1 and 2 hold (count, first register, 7, 0) of the
    // directional, spot and point lights, which the front end puts in the slots in that order.
    // They follow the enabled lights whatever the lighting switch: the toon materials' set-up
    // turns device lighting off after the drawer has taken its lit numbers.
    int loops[3][4] = {};
    for (int kind = 0; kind < 3; ++kind) {
        const int type = 3 - kind;
        loops[kind][1] = 32;
        loops[kind][2] = 7;
        for (int i = 5; i >= 0; --i) {
            if (!c.lightEnabled[i] || static_cast<int>(c.lights[i].Type) != type) continue;
            ++loops[kind][0];
            loops[kind][1] = 32 + 7 * i;
        }
    }
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelInt, 0, 0, loops, 3, 1);
    return 0;
}

// ---- The model shaders ----
// The pack's model programs (Shaders/D3D9/model_vs.asm and model_ps.asm) are named by the
// features they draw; a type number is decoded into the name of its program, and the programs
// are made on first use and kept, by number, until the built-in objects are released.

namespace {

struct ModelShaderCache {
    std::map<std::string, IDirect3DVertexShader9*> vertexByName;
    std::map<std::string, IDirect3DPixelShader9*> pixelByName;
    std::map<int, IDirect3DVertexShader9*> vertex;  // by type number; null: none
    std::map<int, IDirect3DPixelShader9*> pixel;
    // The six-light path's, by its own numbers.
    std::map<int, IDirect3DVertexShader9*> alternativeVertex;
    std::map<int, IDirect3DPixelShader9*> alternativePixel;
};
ModelShaderCache gModel;

}  // namespace

bool G_D3D9_ModelVertexShaderName(int number, char* name, std::size_t size) {
    if (number < 0) return false;
    const int spec = number % 2, light = number / 2 % 20, fog = number / 40 % 4;
    const int tangent = number / 160 % 2, skin = number / 320 % 3;
    // Unlit, a shadow takes nothing away (there is no lights' part), as Direct3D 11's unlit
    // programs ignore the maps: the unshadowed program draws it.
    const int shadow = light != 0 ? number / 960 % 2 : 0;
    const int spare = number / 1920 % 2, family = number / 3840;
    // A tangent frame is there for a normal map, which a lit draw lights per pixel through the
    // six-light programs; unlit, or drawn into a shadow map, there is nothing for it to bend.
    if (spare != 0 || family > 2 || (tangent != 0 && family == 0 && light != 0)) return false;
    if (family == 0) {
        std::snprintf(name, size, "model_vs_lit_z%d_s%d_f%d_l%d_p%d.vso", shadow, skin, fog, light,
                      spec);
    } else if (family == 1) {
        // Drawing into a shadow map: neither lights nor fog nor other maps play a part.
        std::snprintf(name, size, "model_vs_depth_s%d.vso", skin);
    } else {
        if (light != 0 || spec != 0 || number / 960 % 2 != 0) return false;
        std::snprintf(name, size, "model_vs_outline_s%d_f%d.vso", skin, fog);
    }
    return true;
}

bool G_D3D9_ModelPixelShaderName(int number, char* name, std::size_t size) {
    if (number < 0) return false;
    const int spec = number % 2, normalMap = number / 20 % 2, specularMap = number / 40 % 2;
    const int toonSpecular = number / 80 % 2, toonDiffuse = number / 160 % 2;
    const int sphere = number / 320 % 3, kind = number / 960 % 4, layer = number / 3840 % 5;
    // Unlit (no lights in the combination), a shadow takes nothing away.
    const int shadow = number / 2 % 10 != 0 ? number / 19200 % 2 : 0;
    const int spare = number / 38400 % 2;
    const int depth = number / 76800 % 3, type = number / 230400;
    // The special material types (3 to 8) have no programs: what they draw is not known.
    if (spare != 0 || type != 0 || depth == 2) return false;
    if (depth == 1) {
        std::snprintf(name, size, "model_ps_depth.pso");
        return true;
    }
    if (normalMap != 0 && number / 2 % 10 != 0) return false;
    if (kind == 0) {
        // The specular map multiplies the specular colour: without specular it plays no part.
        std::snprintf(name, size, "model_ps_std_z%d_d%d_p%d%s.pso", shadow, layer, spec,
                      spec != 0 && specularMap != 0 ? "_sm" : "");
    } else if (kind == 2) {
        // Without specular the specular gradation plays no part.
        std::snprintf(name, size, "model_ps_toon_z%d_g%d_s%d_p%d.pso", shadow, toonDiffuse,
                      toonSpecular * spec, spec);
    } else if (kind == 3 && shadow == 0) {
        std::snprintf(name, size, "model_ps_toon2_z0_m%d_p%d.pso", sphere, spec);
    } else if (kind == 3) {
        // In shadow what stays of toon type 2's colour is the lights' ambient, which its program
        // adds up over the lights on: the lights fill the slots from the first.
        int types[3], lights = 0;
        if (!G_D3D9_LightCombinationTypes10(number / 2 % 10, types)) return false;
        for (int type : types) lights += type != 0;
        std::snprintf(name, size, "model_ps_toon2_z1_l%d_m%d_p%d.pso", lights, sphere, spec);
    } else {
        return false;
    }
    return true;
}

bool G_D3D9_ModelShaderPair(int vertexNumber, int pixelNumber, char* vertexName, char* pixelName,
                            std::size_t size) {
    if (!G_D3D9_ModelVertexShaderName(vertexNumber, vertexName, size)) return false;
    if (pixelNumber < 0) {
        pixelName[0] = '\0';
        return true;
    }
    if (!G_D3D9_ModelPixelShaderName(pixelNumber, pixelName, size)) return false;
    // The two halves of a pair are of one shader model: the shadowed programs are 3.0, the others
    // 2.0; a depth program draws with a depth program.
    const bool vertexDepth = vertexNumber / 3840 == 1, pixelDepth = pixelNumber / 76800 % 3 == 1;
    if (vertexDepth != pixelDepth) return false;
    const bool vertex30 = !vertexDepth && vertexNumber / 960 % 2 == 1 && vertexNumber / 2 % 20 != 0;
    const bool pixel30 = !pixelDepth && pixelNumber / 19200 % 2 == 1 && pixelNumber / 2 % 10 != 0;
    return vertex30 == pixel30;
}

bool G_D3D9_ModelAlternativeVertexShaderName(int number, char* name, std::size_t size) {
    if (number < 0) return false;
    const int fog = number % 4, normalMap = number / 4 % 2, skin = number / 8 % 3;
    const int shadow = number / 24 % 2, beyond = number / 48;
    if (beyond != 0) return false;
    std::snprintf(name, size, "model_vs_px_z%d_s%d_n%d_f%d.vso", shadow, skin, normalMap, fog);
    return true;
}

bool G_D3D9_ModelAlternativePixelShaderName(int number, char* name, std::size_t size) {
    if (number < 0) return false;
    const int spec = number % 2, light = number / 2 % 84, normalMap = number / 168 % 2;
    const int specularMap = number / 336 % 2;
    const int toonSpecular = number / 672 % 2, toonDiffuse = number / 1344 % 2;
    const int sphere = number / 2688 % 3, toon2 = number / 8064 % 2, layer = number / 16128 % 5;
    const int shadow = number / 80640 % 2, toon = number / 161280 % 2, beyond = number / 322560;
    // One program serves every combination of lights: it loops over the runs of each kind that
    // the use-index computation keeps in the pixel int registers.
    if (beyond != 0 || light == 0) return false;
    if (toon == 0 && toon2 == 0) {
        std::snprintf(name, size, "model_ps_px_std_z%d_n%d_d%d_p%d%s.pso", shadow, normalMap, layer,
                      spec, spec != 0 && specularMap != 0 ? "_sm" : "");
    } else if (toon == 1 && toon2 == 0) {
        // Without specular the specular gradation plays no part.
        std::snprintf(name, size, "model_ps_px_toon_z%d_n%d_g%d_s%d_p%d.pso", shadow, normalMap,
                      toonDiffuse, toonSpecular * spec, spec);
    } else if (toon == 1) {
        // Toon type 2 is lit by its normal alone, as on Direct3D 11.
        std::snprintf(name, size, "model_ps_px_toon2_z%d_m%d_p%d.pso", shadow, sphere, spec);
    } else {
        return false;
    }
    return true;
}

bool G_D3D9_ModelAlternativeShaderPair(int vertexNumber, int pixelNumber, char* vertexName,
                                       char* pixelName, std::size_t size) {
    if (!G_D3D9_ModelAlternativeVertexShaderName(vertexNumber, vertexName, size) ||
        !G_D3D9_ModelAlternativePixelShaderName(pixelNumber, pixelName, size))
        return false;
    // A shadowed pixel program reads the shadow-map positions the shadowed vertex program hands
    // on; a normal-mapped one the tangent frame.
    if (vertexNumber / 24 % 2 != pixelNumber / 80640 % 2) return false;
    const bool kindToon2 = pixelNumber / 8064 % 2 == 1;
    return kindToon2 || vertexNumber / 4 % 2 == pixelNumber / 168 % 2;
}

void G_D3D9_ReleaseModelShaders() {
    for (auto& [name, s] : gModel.vertexByName) ReleaseAndClear(s);
    for (auto& [name, s] : gModel.pixelByName) ReleaseAndClear(s);
    gModel = ModelShaderCache{};
}

namespace {

// The program of a name, made on first use (null when the pack has none or it cannot be made).
IDirect3DVertexShader9* ModelVertexShader(const char* name) {
    auto found = gModel.vertexByName.find(name);
    if (found != gModel.vertexByName.end()) return found->second;
    IDirect3DVertexShader9* shader = nullptr;
    if (!CreatePackVertexShader(name, &shader)) shader = nullptr;
    gModel.vertexByName[name] = shader;
    return shader;
}

IDirect3DPixelShader9* ModelPixelShader(const char* name) {
    auto found = gModel.pixelByName.find(name);
    if (found != gModel.pixelByName.end()) return found->second;
    IDirect3DPixelShader9* shader = nullptr;
    if (!CreatePackPixelShader(name, &shader)) shader = nullptr;
    gModel.pixelByName[name] = shader;
    return shader;
}

// The pair of a vertex and pixel number, from the cache or made now; false when there is none.
bool ModelShaders(int vertexNumber, int pixelNumber, IDirect3DVertexShader9** vertex,
                  IDirect3DPixelShader9** pixel) {
    const auto v = gModel.vertex.find(vertexNumber);
    const auto p = pixelNumber < 0 ? gModel.pixel.end() : gModel.pixel.find(pixelNumber);
    if (v != gModel.vertex.end() && (pixelNumber < 0 || p != gModel.pixel.end())) {
        *vertex = v->second;
        *pixel = pixelNumber < 0 ? nullptr : p->second;
    } else {
        char vertexName[64], pixelName[64];
        if (!G_D3D9_ModelShaderPair(vertexNumber, pixelNumber, vertexName, pixelName, 64)) {
            *vertex = nullptr;
            *pixel = nullptr;
        } else {
            *vertex = ModelVertexShader(vertexName);
            *pixel = pixelNumber < 0 ? nullptr : ModelPixelShader(pixelName);
        }
        gModel.vertex[vertexNumber] = *vertex;
        if (pixelNumber >= 0) gModel.pixel[pixelNumber] = *pixel;
    }
    return *vertex != nullptr && (pixelNumber < 0 || *pixel != nullptr);
}

// The same for the six-light path's numbers.
bool AlternativeModelShaders(int vertexNumber, int pixelNumber, IDirect3DVertexShader9** vertex,
                             IDirect3DPixelShader9** pixel) {
    const auto v = gModel.alternativeVertex.find(vertexNumber);
    const auto p = gModel.alternativePixel.find(pixelNumber);
    if (v != gModel.alternativeVertex.end() && p != gModel.alternativePixel.end()) {
        *vertex = v->second;
        *pixel = p->second;
    } else {
        char vertexName[64], pixelName[64];
        if (!G_D3D9_ModelAlternativeShaderPair(vertexNumber, pixelNumber, vertexName, pixelName,
                                               64)) {
            *vertex = nullptr;
            *pixel = nullptr;
        } else {
            *vertex = ModelVertexShader(vertexName);
            *pixel = ModelPixelShader(pixelName);
        }
        gModel.alternativeVertex[vertexNumber] = *vertex;
        gModel.alternativePixel[pixelNumber] = *pixel;
    }
    return *vertex != nullptr && *pixel != nullptr;
}

}  // namespace

int G_D3D9_ChooseModelShaders(int vertexType, int alternativeVertexSlot, int pixelType,
                              int alternativePixelType) {
    if (G().ShadersUsable != 1 || vertexType < 0) return 0;
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    // The six-light pair: both numbers of the first (lit) family with lights, shader model 3.0
    // on the device, and the alternative numbers given.
    const bool alternative = vertexType / 3840 == 0 && vertexType / 2 % 20 != 0 && pixelType >= 0 &&
                             pixelType / 230400 == 0 && pixelType / 76800 % 3 == 0 &&
                             pixelType / 2 % 10 != 0 && alternativeVertexSlot >= 0 &&
                             alternativePixelType >= 0 && D3D9BackEnd.vertexShader30 &&
                             D3D9BackEnd.pixelShader30;
    bool made = false;
    // Only a lit draw of the lit family lights anything: the depth pass into a shadow map, the
    // toon outline and an unlit draw keep their programs whatever lights are on.
    if (gUse.extraLights && vertexType / 3840 == 0 && vertexType / 2 % 20 != 0) {
        // The three-light programs would leave lights 3-5 out: without the six-light pair the
        // fixed function draws, which lights them all.
        made = alternative && AlternativeModelShaders(alternativeVertexSlot, alternativePixelType,
                                                      &vertex, &pixel);
    } else {
        made = ModelShaders(vertexType, pixelType, &vertex, &pixel) ||
               (alternative && AlternativeModelShaders(alternativeVertexSlot, alternativePixelType,
                                                       &vertex, &pixel));
    }
    if (!made) return 0;
    G_D3D9_ChangeVertexShader(vertex, 0);
    if (pixelType >= 0) G_D3D9_ChangePixelShader(pixel, 2);
    return 1;
}

// ============================================================================================
// The pack
// ============================================================================================

int G_D3D9_InitShaderCode() {
    if (gPack.open) return 1;
    PackState& p = gPack;
    // The selection tables are built on first use; touch them here, as the pack's start.
    T84();
    T20();
    T10();
    bool ok = (p.archiveBytes = DecodePackText(kD3D9ShaderArchiveText, &p.archiveSize)) &&
              OpenPackArchive(&p.archive, p.archiveBytes, p.archiveSize);
    if (!ok && p.archiveBytes != nullptr) {
        FreeTrackedMemory(p.archiveBytes);
        p.archiveBytes = nullptr;
    }
    ok = ok && (p.codeTableBytes = DecodePackText(kD3D9ShaderCodeTableText, &p.codeTableSize)) &&
         ReadCodeTable(p);
    if (ok) {
        p.filterBytes = DecodePackText(kD3D9FilterProgramArchiveText, &p.filterSize);
        ok = p.filterBytes != nullptr;
        if (ok && !OpenPackArchive(&p.filterArchive, p.filterBytes, p.filterSize)) {
            FreeTrackedMemory(p.filterBytes);
            p.filterBytes = nullptr;
            ok = false;
        }
        // The filter passes find their programs by name in this archive (through the front
        // end's program cache).
        if (ok) SetFilterProgramArchive(1, &p.filterArchive);
    }
    if (!ok) {
        FreePack(p);
        return 0;
    }
    p.open = 1;
    return 1;
}

int G_D3D9_FreeShaderCode() {
    FreePack(gPack);
    return 1;
}

int G_D3D9_ShaderCodeOpen() {
    return gPack.open;
}

const void* G_D3D9_FindPackShader(const char* name, std::size_t* size) {
    if (!gPack.open || name == nullptr || size == nullptr) return nullptr;
    return FindInArchive(&gPack.archive, name, size);
}

const void* G_D3D9_ShaderCodeTableEntry(int index, int* size) {
    if (!gPack.open || index < 0 || index >= kD3D9ShaderCodeTableEntries) return nullptr;
    if (size != nullptr) *size = gPack.codeSizes[index];
    return gPack.codes[index];
}

int G_D3D9_LoadFilterProgram(const char* name, int kind) {
    if (!gPack.open || name == nullptr || (kind != 0 && kind != 1)) return -1;
    std::size_t size = 0;
    const void* code = FindInArchive(&gPack.filterArchive, name, &size);
    if (code == nullptr || size > 0x7FFFFFFF) return -1;
    return CreateShaderFromMemory(kind, code, static_cast<int>(size), 0, 0, nullptr);
}

// ============================================================================================
// The built-in objects
// ============================================================================================

int G_D3D9_InitBuiltinShaders() {
    ReleaseBuiltinObjects();
    G().ShadersUsable = 0;
    // The selection follows the new device's states as they are set: a library started again
    // must not draw with the lights and fog of its previous run.
    gUse = D3D9ShaderUseIndices{};
    const D3D9BackEndRecord& b = D3D9BackEnd;
    const bool model20 = b.vertexShader20 && b.pixelShader20;
    if (!model20 && !b.vertexShader30) {
        WriteLogTextUtf16(u"プログラマブルシェーダーを使用しません\n");
    } else {
        bool ok = true;
        if (G_D3D9_InitShaderCode() != 1) {
            WriteLogTextUtf16(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            ok = false;
        }
        ok = ok && CreateBuiltinObjects();
        if (ok) {
            G().ShadersUsable = 1;
            WriteLogTextUtf16(u"プログラマブルシェーダーを使用します\n");
        } else {
            ReleaseBuiltinObjects();
            WriteLogTextUtf16(u"プログラマブルシェーダーを使用しません\n");
        }
    }
    const float vertexC0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const float pixelC0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9VertexFloat, 0, 0, vertexC0, 1, 1);
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 0, 0, pixelC0, 1, 1);
    return 1;
}

int G_D3D9_ReleaseBuiltinShaders() {
    // Without a device nothing is set on one; the objects still hold references to release.
    if (G_D3D9_DeviceExists()) {
        G_D3D9_ClearVertexShader(0);
        G_D3D9_ClearPixelShader(0);
    }
    ReleaseBuiltinObjects();
    return 0;
}

IDirect3DPixelShader9* G_D3D9_UntexturedPixelShader(int variant, int alphaChannel) {
    if (variant < 0 || variant > 6 || alphaChannel < 0 || alphaChannel > 1) return nullptr;
    return gBuiltin.untextured[variant * 2 + alphaChannel];
}

IDirect3DPixelShader9* G_D3D9_BlendPixelShader(int blend, int variant, int ignoreColor,
                                               int ignoreTextureAlpha, int alphaChannel) {
    if (blend < 0 || blend > 3 || variant < 0 || variant > 6 || ignoreColor < 0 ||
        ignoreColor > 1 || ignoreTextureAlpha < 0 || ignoreTextureAlpha > 1 || alphaChannel < 0 ||
        alphaChannel > 1)
        return nullptr;
    return gBuiltin
        .blend[blend * 56 + variant * 8 + ignoreColor * 4 + ignoreTextureAlpha * 2 + alphaChannel];
}

IDirect3DPixelShader9* G_D3D9_MultiplyPixelShader(int modulate, int alphaChannel) {
    if (modulate < 0 || modulate > 1 || alphaChannel < 0 || alphaChannel > 1) return nullptr;
    return gBuiltin.multiply[modulate * 2 + alphaChannel];
}

IDirect3DVertexShader9* G_D3D9_Base2DVertexShader() {
    return gBuiltin.base2DVertex;
}

IDirect3DPixelShader9* G_D3D9_MaskBlendPixelShader() {
    return gBuiltin.maskBlend;
}

IDirect3DPixelShader9* G_D3D9_MaskChannelPixelShader(int channel, int reverse) {
    if (channel < 0 || channel > 3) return nullptr;
    return reverse ? gBuiltin.maskChannelReverse[channel] : gBuiltin.maskChannel[channel];
}

DWORD G_D3D9_BatchVertexFormat(int type) {
    return type >= 0 && type < 10 ? kBatchVertexFormats[type] : 0;
}

void G_D3D9_SelectBatchVertexFormat(int type) {
    if (type < 0 || type > 9) return;
    IDirect3DVertexDeclaration9* declaration =
        type < kD3D9FixedVertexDeclarations ? gBuiltin.fixedDeclarations[type] : nullptr;
    // The blend-textured kind (3) is drawn by the fixed-function stages, whose programmes read the
    // graph with the second coordinate pair from the third stage and the blend graph with the
    // first from stages above it; under a vertex shader every stage reads the coordinates of its
    // own number, so that kind keeps its pre-transformed format.
    if (G().ShadersUsable == 1 && G().DrawSettings.TwoDimModeInEffect &&
        (type <= 2 || type == 4 || type == 9) && gBuiltin.base2DVertex != nullptr &&
        declaration != nullptr) {
        G_D3D9_ChangeVertexShader(gBuiltin.base2DVertex, 1);
        G_D3D9_ChangeVertexDeclarationObject(declaration);
        return;
    }
    // The 2D vertex shader left on would transform the fixed-function vertices as its own.
    if (gBuiltin.base2DVertex != nullptr && D3D9StateCache.vertexShader == gBuiltin.base2DVertex)
        G_D3D9_ClearVertexShader(0);
    G_D3D9_ChangeFVF(kBatchVertexFormats[type]);
}

// ============================================================================================
// Shader handles
// ============================================================================================

static_assert(sizeof(D3D9ShaderData) <= kBackendRecordBytes,
              "the back end's part of a Shader handle lives in the record's room for it");

D3D9ShaderData* G_D3D9_ShaderDataOf(ShaderRecord* shader) {
    return shader != nullptr ? static_cast<D3D9ShaderData*>(shader->Backend) : nullptr;
}

int G_D3D9_ChangeVertexShaderByHandle(HandleValue shader) {
    ShaderRecord* r = LookUpShaderRecord(shader, 0);
    const D3D9ShaderData* data = G_D3D9_ShaderDataOf(r);
    if (data == nullptr || r->Kind != DX_SHADER_VERTEX) return -1;
    return G_D3D9_ChangeVertexShader(data->vertexShader, 0);
}

int G_D3D9_ChangePixelShaderByHandle(HandleValue shader) {
    ShaderRecord* r = LookUpShaderRecord(shader, 0);
    const D3D9ShaderData* data = G_D3D9_ShaderDataOf(r);
    if (data == nullptr || r->Kind != DX_SHADER_PIXEL) return -1;
    return G_D3D9_ChangePixelShader(data->pixelShader, 0);
}

int G_D3D9_CreateShaderObject(HandleValue shader, int kind, const void* code, int size,
                              int handOver, void* loadContext) {
    const int loaderThread = loadContext != nullptr ? 1 : 0;
    int result = -1;
    ShaderRecord* r = LookUpShaderRecord(shader, loaderThread);
    D3D9ShaderData* data = G_D3D9_ShaderDataOf(r);
    // The device reads whole words, and a shader is at least its version and end tokens.
    if (data != nullptr && code != nullptr && size >= 8) {
        const std::size_t words = (static_cast<std::size_t>(size) + 3) / 4;
        void* copy = AllocateTrackedMemoryZeroed(words * 4, kSourceFile, __LINE__);
        if (copy == nullptr) {
            WriteLogTextUtf16(u"メモリの確保に失敗しました");
        } else {
            std::memcpy(copy, code, static_cast<std::size_t>(size));
            HRESULT made = E_FAIL;
            IDirect3DVertexShader9* vertex = nullptr;
            IDirect3DPixelShader9* pixel = nullptr;
            if (kind == DX_SHADER_PIXEL) {
                made = G_D3D9_CreatePixelShaderQueueable(static_cast<const DWORD*>(copy), &pixel,
                                                         loaderThread);
                if (made != D3D_OK || pixel == nullptr)
                    WriteLogTextUtf16(u"ピクセルシェーダーの作成に失敗しました\n");
            } else if (kind == DX_SHADER_VERTEX) {
                made = G_D3D9_CreateVertexShaderQueueable(static_cast<const DWORD*>(copy), &vertex,
                                                          loaderThread);
                if (made != D3D_OK || vertex == nullptr)
                    WriteLogTextUtf16(u"頂点シェーダーの作成に失敗しました\n");
            } else {
                WriteLogTextUtf16(u"対応していないタイプのシェーダーを作成しようとしました\n");
            }
            if (made == D3D_OK && (vertex != nullptr || pixel != nullptr)) {
                G_D3D9_ReleaseShaderObject(r);
                data->vertexShader = vertex;
                data->pixelShader = pixel;
                data->code = copy;
                data->codeSize = size;
                // A constant table opens the code as its first comment: the version token, the
                // comment token (0xFFFE and its length in words), "CTAB" and the table's header,
                // whose fifth word counts the 20-byte constant records that follow it. A comment
                // that is no table, or a table that claims more than the comment holds, gives none.
                const auto* bytes = static_cast<const unsigned char*>(copy);
                if (bytes[4] == 0xFE && bytes[5] == 0xFF && size >= 40 &&
                    std::memcmp(bytes + 8, "CTAB", 4) == 0) {
                    const std::size_t commentBytes =
                        8 + 4 * static_cast<std::size_t>(bytes[6] | bytes[7] << 8);
                    std::uint32_t count;
                    std::memcpy(&count, bytes + 24, 4);
                    if (count <= 0xFFFF && commentBytes <= static_cast<std::size_t>(size) &&
                        40 + 20 * static_cast<std::size_t>(count) <= commentBytes) {
                        data->constantCount = static_cast<int>(count);
                        data->constantTable = bytes + 40;
                    }
                }
                r->Kind = kind;
                copy = nullptr;
                result = 0;
            } else {
                if (vertex != nullptr) G_D3D9_ReleaseResourceQueueable(vertex, loaderThread);
                if (pixel != nullptr) G_D3D9_ReleaseResourceQueueable(pixel, loaderThread);
            }
            FreeTrackedMemory(copy);
        }
    }
    if (handOver) FreeTrackedMemory(const_cast<void*>(code));
    return result;
}

int G_D3D9_ReleaseShaderObject(ShaderRecord* shader) {
    D3D9ShaderData* data = G_D3D9_ShaderDataOf(shader);
    if (data == nullptr) return 0;
    G_D3D9_ReleaseShaderHandleObject(shader);
    FreeTrackedMemory(data->code);
    *data = D3D9ShaderData{};
    return 0;
}

int G_D3D9_ReleaseShaderHandleObject(ShaderRecord* shader) {
    D3D9ShaderData* data = G_D3D9_ShaderDataOf(shader);
    if (data == nullptr) return 0;
    // A shader still set on the device is taken off it first, so the cache never names a
    // released object.
    if (data->vertexShader != nullptr && D3D9StateCache.vertexShader == data->vertexShader)
        G_D3D9_ClearVertexShader(0);
    if (data->pixelShader != nullptr && D3D9StateCache.pixelShader == data->pixelShader)
        G_D3D9_ClearPixelShader(0);
    ReleaseAndClear(data->vertexShader);
    ReleaseAndClear(data->pixelShader);
    return 0;
}

int G_D3D9_RecreateShaderHandleObject(ShaderRecord* shader) {
    if (shader == nullptr || shader->Code == nullptr || shader->CodeSize <= 0) return 0;
    return G_D3D9_CreateShaderObject(shader->Header.handle, shader->Kind, shader->Code,
                                     shader->CodeSize, 0, nullptr);
}

// ============================================================================================
// Vertex declarations
// ============================================================================================

int G_D3D9_ModelDeclarationElements(int tangent, int skinning, int extra,
                                    D3DVERTEXELEMENT9* elements, int capacity) {
    if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2 || extra < 0 || extra > 8 ||
        elements == nullptr)
        return -1;
    ElementList l{elements, capacity};
    int at = 0;
    l.Add(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    at += 12;
    for (int i = 0; i < skinning; ++i) {
        l.Add(at, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, i);
        at += 4;
    }
    for (int i = 0; i < skinning; ++i) {
        l.Add(at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, i);
        at += 16;
    }
    if (tangent) {
        l.Add(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0);
        l.Add(at + 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0);
        at += 24;
    }
    l.Add(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    l.Add(at + 12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    l.Add(at + 16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    at += 20;
    for (int k = 0; k < extra; ++k)
        l.Add(at + 16 * k, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, k);
    return l.End();
}

int G_D3D9_FixedDeclarationElements(int number, D3DVERTEXELEMENT9* elements, int capacity) {
    if (number < 0 || number >= kD3D9FixedVertexDeclarations || elements == nullptr) return -1;
    // 10 and 11 repeat 7 and 8; 2 and 4 repeat 0 and 3.
    if (number == 2) number = 0;
    if (number == 4) number = 3;
    if (number == 10) number = 7;
    if (number == 11) number = 8;
    ElementList l{elements, capacity};
    switch (number) {
        case 0:
        case 1:
            l.Add(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
            l.Add(16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
            if (number == 0) l.Add(20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
            break;
        case 3:
            l.Add(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
            l.Add(16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
            l.Add(20, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
            l.Add(24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
            l.Add(32, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1);
            break;
        case 5:
        case 6:
            l.Add(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
            l.Add(12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
            if (number == 6) l.Add(16, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
            break;
        case 7:
            l.Add(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
            l.Add(12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
            l.Add(24, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
            l.Add(28, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
            l.Add(32, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
            l.Add(40, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1);
            break;
        case 8:
            l.Add(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
            l.Add(12, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 1);
            l.Add(28, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
            l.Add(40, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0);
            l.Add(52, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0);
            l.Add(64, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
            l.Add(68, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
            l.Add(72, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0);
            l.Add(80, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1);
            break;
        case 9:
            l.Add(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
            l.Add(16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
            for (int k = 0; k < 8; ++k)
                l.Add(20 + 8 * k, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, k);
            break;
    }
    return l.End();
}

int G_D3D9_CreateVertexDeclarations() {
    G_D3D9_ReleaseVertexDeclarations();
    if (!G_D3D9_DeviceExists()) return 0;
    D3DVERTEXELEMENT9 elements[32];
    for (int t = 0; t < 2; ++t)
        for (int s = 0; s < 3; ++s)
            for (int e = 0; e < 9; ++e) {
                IDirect3DVertexDeclaration9*& d = D3D9StateCache.vertexDeclarations[t][s][e];
                if (G_D3D9_ModelDeclarationElements(t, s, e, elements, 32) < 0 ||
                    G_D3D9_CreateVertexDeclaration(elements, &d) != D3D_OK)
                    d = nullptr;
            }
    for (int n = 0; n < kD3D9FixedVertexDeclarations; ++n) {
        IDirect3DVertexDeclaration9*& d = gBuiltin.fixedDeclarations[n];
        if (G_D3D9_FixedDeclarationElements(n, elements, 32) < 0 ||
            G_D3D9_CreateVertexDeclaration(elements, &d) != D3D_OK)
            d = nullptr;
    }
    return 0;
}

int G_D3D9_ReleaseVertexDeclarations() {
    // Without a device nothing is set on one; the objects still hold references to release.
    if (G_D3D9_DeviceExists()) {
        G_D3D9_ClearVertexShader(0);
        G_D3D9_ClearPixelShader(0);
    }
    for (auto& a : D3D9StateCache.vertexDeclarations)
        for (auto& b : a)
            for (IDirect3DVertexDeclaration9*& d : b) ReleaseAndClear(d);
    for (IDirect3DVertexDeclaration9*& d : gBuiltin.fixedDeclarations) ReleaseAndClear(d);
    return 0;
}

IDirect3DVertexDeclaration9* G_D3D9_FixedVertexDeclaration(int number) {
    return number >= 0 && number < kD3D9FixedVertexDeclarations ? gBuiltin.fixedDeclarations[number]
                                                                : nullptr;
}

}  // namespace ZiDaz
