/*
 * Turns shader code stored in the program as text into bytes, and makes Direct3D 11 shaders and
 * input layouts from it. A text passes through Base64 and then LZ decoding into one buffer, and
 * slots point at the single shader codes inside it. Buffers, slots, objects and light tables share
 * D3D11BuiltinShaders, so the base packs must be decoded before base shaders or layouts are made,
 * and a buffer must outlive its slots. The 3D and model packs are decoded at first demand, under a
 * lock. Releasing objects leaves the decoded packs in place, so the objects can be made again from
 * them.
 */
#include "Main/Windows/DxD3D11Shaders.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilterPass.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Shaders3D.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"

namespace ZiDaz {

D3D11BuiltinShadersData D3D11BuiltinShaders{};

namespace {

constexpr const char* kSourceFile = "Windows\\DxGraphicsD3D11";

D3D11BuiltinShadersData& S() {
    return D3D11BuiltinShaders;
}

// ============================================================================================
// Light-combination tables
// ============================================================================================

// Numbers the non-increasing combinations of `digits` digits below `base` in the order of nested
// loops, each digit running from 0 up to the one before it (the first from 0 to base - 1); the
// table is indexed by the digits read in base `base`, the first most significant.
void NumberCombinations(std::uint16_t* table, int digits, int base) {
    // The table needs base to the power of digits entries, and d below holds at most six digits.
    int total = 1;
    for (int i = 0; i < digits; ++i) total *= base;
    // Index tuples that are not non-increasing are never visited below and keep 0, the same number
    // as the all-zero combination. Callers therefore have to sort their digits in descending order
    // first.
    std::memset(table, 0, sizeof(std::uint16_t) * static_cast<std::size_t>(total));
    int d[6] = {};
    std::uint16_t next = 0;
    // Walks the combinations in that order: the last digit fastest, each bounded by the one
    // before it.
    for (;;) {
        // Reads the digits as one number in the given base. With 3 digits in base 4, the tuple
        // 2,1,0 has index 2*16 + 1*4 + 0 = 36 and receives number 5, after 000, 100, 110, 111 and
        // 200.
        int index = 0;
        for (int i = 0; i < digits; ++i) index = index * base + d[i];
        table[index] = next++;
        int i = digits - 1;
        // Looks from the last digit backwards for one that may still grow, then zeroes all digits
        // after it. From 1,1,1 in base 4 the last two digits are at their limit, the first may
        // rise to 3, and the next tuple is 2,0,0.
        while (i >= 0) {
            const int limit = i == 0 ? base - 1 : d[i - 1];
            if (d[i] < limit) {
                ++d[i];
                for (int j = i + 1; j < digits; ++j) d[j] = 0;
                break;
            }
            --i;
        }
        // No digit can grow once all of them stand at base - 1, which is the last combination.
        if (i < 0) return;
    }
}

void BuildLightTables() {
    // Six digits in base 4 give 4096 entries holding 84 combinations, three in base 4 give 64
    // entries with 20, and three in base 3 give 27 entries with 10. The lookups below compute the
    // same indices, so digits and base must agree with them.
    NumberCombinations(S().sixLightCombination, 6, 4);
    NumberCombinations(S().threeLightCombination, 3, 4);
    NumberCombinations(S().kindCombination, 3, 3);
}

// ============================================================================================
// Packs
// ============================================================================================

// A stored text made into its LZ bytes, once per run: the text is part of the program and never
// changes, so later decodes start from these bytes.
struct ConvertedText {
    // done with ok still false records a decode that failed, which is not tried again.
    bool done = false;
    bool ok = false;
    std::vector<unsigned char> bytes;
};

ConvertedText gConverted[5];

// Returns the cached bytes, which stay unchanged after the first call, so the pointer remains
// usable. The text is read on the first call for an index alone, so each index must always be
// paired with the same text.
const std::vector<unsigned char>* Converted(int which, const char* text) {
    ConvertedText& c = gConverted[which];
    if (!c.done) {
        c.done = true;
        const std::size_t length = std::strlen(text);
        // The first call, without a buffer, yields the size; the second must produce exactly that
        // many bytes or the result is thrown away.
        const std::int64_t size = DecodeBase64WithSize(text, length, nullptr, 0);
        if (size > 0) {
            c.bytes.resize(static_cast<std::size_t>(size));
            c.ok = DecodeBase64WithSize(text, length, c.bytes.data(), c.bytes.size()) == size;
        }
        if (!c.ok) c.bytes.clear();
    }
    return c.ok ? &c.bytes : nullptr;
}

// Decompresses a stored text into a new tracked buffer; null when it cannot.
unsigned char* DecompressPack(int which, const char* text, bool zeroed, std::size_t* size) {
    const std::vector<unsigned char>* lz = Converted(which, text);
    if (lz == nullptr) return nullptr;
    // Asks for the decompressed size first, so that the buffer can be allocated in one piece.
    const std::int64_t plain = DecodeArchiveLz(lz->data(), lz->size(), nullptr, 0);
    if (plain <= 0) return nullptr;
    const std::size_t n = static_cast<std::size_t>(plain);
    // The buffer passes to the caller, who gives it back with FreeTrackedMemory.
    auto* out =
        static_cast<unsigned char*>(zeroed ? AllocateTrackedMemoryZeroed(n, kSourceFile, __LINE__)
                                           : AllocateTrackedMemory(n, kSourceFile, __LINE__));
    if (out == nullptr) return nullptr;
    // A length other than the announced one means the buffer is not completely filled as expected,
    // so it is freed and *size stays unset.
    if (DecodeArchiveLz(lz->data(), lz->size(), out, n) != plain) {
        FreeTrackedMemory(out);
        return nullptr;
    }
    *size = n;
    return out;
}

// Fills `count` slots from a decoded slot pack. A pack whose sizes run past its end is refused
// whole (every slot absent), so that no slot ever points outside the buffer.
bool FillSlots(const unsigned char* buffer, std::size_t size, D3D11ShaderCodeSlot* slots,
               int count) {
    // All slots are cleared first, so a pack too short for its header also leaves them absent.
    for (int i = 0; i < count; ++i) slots[i] = {nullptr, 0};
    // The pack starts with one 16-bit size per slot, and the codes follow in slot order without
    // gaps. With two slots and the sizes 16 and 0, the header takes 4 bytes, slot 0 covers bytes 4
    // to 19 and slot 1 is absent.
    const std::size_t header = 2 * static_cast<std::size_t>(count);
    if (size < header) return false;
    std::size_t at = header;
    for (int i = 0; i < count; ++i) {
        // The size is put together from two bytes, low byte first, which works at any alignment
        // and on any byte order: 0x34 0x12 gives 0x1234.
        const std::uint32_t n = buffer[2 * i] | static_cast<std::uint32_t>(buffer[2 * i + 1]) << 8;
        if (n == 0) continue;
        // at never exceeds size, so the subtraction cannot wrap. With size 100 and at 90, a code
        // of 11 bytes is refused and one of 10 fits.
        if (n > size - at) {
            for (int j = 0; j < count; ++j) slots[j] = {nullptr, 0};
            return false;
        }
        slots[i] = {buffer + at, n};
        at += n;
    }
    return true;
}

// These values index gConverted, so its length has to grow together with this list.
enum PackIndex { kBasePack, kFilterPack, kNamedFilterPack, kNormal3DPack, kModelPack };

// Also the clean-up of a decode that stopped halfway, so it has to cope with any part of the base
// packs being there. The converted texts stay cached, and a later decode starts from them.
void FreeBasePacks() {
    D3D11BuiltinShadersData& s = S();
    // The archive reads straight from this buffer, so it is unregistered and closed before the
    // buffer is freed. A null buffer means there is no open archive to close.
    if (s.namedFilterBuffer != nullptr) {
        // The graph filters find their named programs through this archive while it is open.
        SetFilterProgramArchive(2, nullptr);
        CloseArchiveReader(&s.namedFilterArchive);
    }
    FreeTrackedMemory(s.baseBuffer);
    FreeTrackedMemory(s.filterBuffer);
    FreeTrackedMemory(s.namedFilterBuffer);
    s.baseBuffer = s.filterBuffer = s.namedFilterBuffer = nullptr;
    s.namedFilterSize = 0;
    // The slots point into the buffers just freed and must not survive them.
    for (D3D11ShaderCodeSlot& slot : s.baseSlots) slot = {nullptr, 0};
    for (D3D11ShaderCodeSlot& slot : s.filterSlots) slot = {nullptr, 0};
    s.baseDone = 0;
}

void Lock(int line) {
    if (!S().codeLockReady) {
        InitTracedLock(&S().codeLock);
        S().codeLockReady = 1;
    }
    AcquireTracedLock(&S().codeLock, kSourceFile, line);
}

void Unlock() {
    ReleaseTracedLock(&S().codeLock);
}

// The on-demand decode of the 3D or the model pack.
int DecodeOnDemand(std::int32_t* done, unsigned char** buffer, D3D11ShaderCodeSlot* slots,
                   int count, int which, const char* text) {
    // The quick path without the lock. The acquire load pairs with the release store below: a
    // thread that sees done set also sees the buffer and the slots written before it.
    if (__atomic_load_n(done, __ATOMIC_ACQUIRE)) return 1;
    Lock(__LINE__);
    // Another thread may have finished the decode while this one waited for the lock; decoding
    // again would replace a buffer that slots already in use point into.
    if (*done) {
        Unlock();
        return 1;
    }
    std::size_t size = 0;
    unsigned char* out = DecompressPack(which, text, true, &size);
    // On failure *buffer and done stay as they were, and FillSlots has left no slot pointing into
    // the memory freed here.
    if (out == nullptr || !FillSlots(out, size, slots, count)) {
        FreeTrackedMemory(out);
        Unlock();
        return 0;
    }
    *buffer = out;
    // Must come after the buffer and slots are written, since readers on the quick path rely on
    // the flag alone.
    __atomic_store_n(done, 1, __ATOMIC_RELEASE);
    Unlock();
    return 1;
}

// ============================================================================================
// Objects
// ============================================================================================

template <typename T>
void ReleaseVertex(T*& object) {
    // The pointer is taken by reference, so the owner's entry becomes null and releasing it a
    // second time does nothing.
    if (object != nullptr) G_D3D11_ReleaseVertexShader(object);
    object = nullptr;
}

template <typename T>
void ReleasePixel(T*& object) {
    if (object != nullptr) G_D3D11_ReleasePixelShader(object);
    object = nullptr;
}

void ReleaseLayout(ID3D11InputLayout*& layout) {
    if (layout == nullptr) return;
    // A released layout may come back at the same address; the cache must not take it for the
    // one it still holds.
    D3D11StateCacheData& c = D3D11StateCache;
    if (c.inputLayout == layout) {
        G_D3D11_IASetInputLayout(nullptr);
        c.inputLayout = nullptr;
        c.stateChanged = 1;
    }
    G_D3D11_ReleaseInputLayout(layout);
    layout = nullptr;
}

// An absent slot counts as a failure. The result is null whenever false is returned, so tables
// hold either a live object or null. The old value of *shader is overwritten without a release, so
// the entry must not hold a live object.
bool MakeVertex(const D3D11ShaderCodeSlot& slot, ID3D11VertexShader** shader) {
    *shader = nullptr;
    if (slot.code == nullptr || slot.size == 0) return false;
    const HRESULT hr = G_D3D11_CreateVertexShaderDirect(slot.code, slot.size, nullptr, shader);
    if (FAILED(hr) || *shader == nullptr) {
        if (*shader != nullptr) G_D3D11_ReleaseVertexShader(*shader);
        *shader = nullptr;
        return false;
    }
    return true;
}

// Keeps the same rules as MakeVertex, for pixel shaders.
bool MakePixel(const D3D11ShaderCodeSlot& slot, ID3D11PixelShader** shader) {
    *shader = nullptr;
    if (slot.code == nullptr || slot.size == 0) return false;
    const HRESULT hr = G_D3D11_CreatePixelShaderDirect(slot.code, slot.size, nullptr, shader);
    if (FAILED(hr) || *shader == nullptr) {
        if (*shader != nullptr) G_D3D11_ReleasePixelShader(*shader);
        *shader = nullptr;
        return false;
    }
    return true;
}

// One group of the base pack; false after logging the group's message with the failing entry.
template <typename T>
bool MakeGroup(int firstSlot, T** table, int count, const char16_t* message) {
    // Stops at the first failure and leaves the objects made so far in the table, where
    // G_D3D11_ReleaseShaderObjects finds them.
    for (int k = 0; k < count; ++k) {
        bool ok;
        // The choice is made at compile time because table has a different pointer type in each
        // case; with a plain if, the branch for the other type would not compile.
        if constexpr (std::is_same_v<T, ID3D11VertexShader>)
            ok = MakeVertex(S().baseSlots[firstSlot + k], &table[k]);
        else
            ok = MakePixel(S().baseSlots[firstSlot + k], &table[k]);
        if (!ok) {
            WriteLogFormatUtf16(message, k);
            return false;
        }
    }
    return true;
}

// ---- Input layouts ----

struct ElementList {
    // Add does not check this bound. The longest lists built here have 9 elements.
    D3D11_INPUT_ELEMENT_DESC elements[16];
    UINT count = 0;
    // All elements come from input slot 0 and advance per vertex; offset is the byte position
    // within the vertex.
    void Add(const char* semantic, UINT index, DXGI_FORMAT format, UINT offset) {
        elements[count++] = {semantic, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
    }
};

// The bytes lie in memory as blue, green, red, alpha, which is a little-endian 0xAARRGGBB value.
constexpr DXGI_FORMAT kColor = DXGI_FORMAT_B8G8R8A8_UNORM;

// The offsets are packed without padding and must match the vertices in memory. Type 1, for
// example, has 16 bytes of position, 4 of colour at 16 and 8 of texture coordinates at 20, 28
// bytes in all. Types 0 to 2 have a position of four floats, the others one of three.
ElementList BaseElements(int type) {
    ElementList e;
    switch (type) {
        case 0:
            e.Add("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0);
            e.Add("COLOR", 0, kColor, 16);
            break;
        case 1:
            e.Add("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0);
            e.Add("COLOR", 0, kColor, 16);
            e.Add("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 20);
            break;
        case 2:
            e.Add("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0);
            e.Add("COLOR", 0, kColor, 16);
            e.Add("COLOR", 1, kColor, 20);
            e.Add("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 24);
            e.Add("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 32);
            break;
        case 3:
            e.Add("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0);
            e.Add("COLOR", 0, kColor, 12);
            break;
        case 4:
            e.Add("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0);
            e.Add("COLOR", 0, kColor, 12);
            e.Add("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 16);
            break;
        case 5:
            e.Add("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0);
            e.Add("NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
            e.Add("COLOR", 0, kColor, 24);
            e.Add("COLOR", 1, kColor, 28);
            e.Add("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 32);
            e.Add("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 40);
            break;
        default:
            // Any type above 5 lands here. The second position has four floats, so it fills bytes
            // 12 to 27 and the normal starts at 28; the whole vertex takes 88 bytes.
            e.Add("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0);
            e.Add("POSITION", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 12);
            e.Add("NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 28);
            e.Add("TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 40);
            e.Add("BINORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 52);
            e.Add("COLOR", 0, kColor, 64);
            e.Add("COLOR", 1, kColor, 68);
            e.Add("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 72);
            e.Add("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 80);
            break;
    }
    return e;
}

// Direct3D checks the elements against the input signature inside the vertex shader's code, so
// signature must be the code of a shader the layout is used with, and its pack must still be
// decoded.
bool MakeLayout(const ElementList& e, const D3D11ShaderCodeSlot& signature,
                ID3D11InputLayout** layout) {
    *layout = nullptr;
    if (signature.code == nullptr) return false;
    const HRESULT hr =
        G_D3D11_CreateInputLayout(e.elements, e.count, signature.code, signature.size, layout);
    if (FAILED(hr) || *layout == nullptr) {
        if (*layout != nullptr) G_D3D11_ReleaseInputLayout(*layout);
        *layout = nullptr;
        return false;
    }
    return true;
}

}  // namespace

// ---- Light-combination tables ----

int D3D11SixLightCombination(const int types[6]) {
    // The types must be in descending order. For 2,1,0,0,0,0 the index is 2*1024 + 1*256 = 2304
    // and the number is 8. A type outside 0 to 3 returns 0, which is also the number of six zeros.
    int index = 0;
    for (int i = 0; i < 6; ++i) {
        if (types[i] < 0 || types[i] > 3) return 0;
        index = index * 4 + types[i];
    }
    return S().sixLightCombination[index];
}

// The same lookup with three digits, again in descending order: 2,1,0 reads entry 36 and gives 5.
// Before the base packs are first decoded the table has not been built.
int D3D11ThreeLightCombination(int t0, int t1, int t2) {
    for (int t : {t0, t1, t2})
        if (t < 0 || t > 3) return 0;
    return S().threeLightCombination[(t0 * 4 + t1) * 4 + t2];
}

// Here the base is 3, so 2,1,0 reads entry 2*9 + 1*3 = 21.
int D3D11KindCombination(int k0, int k1, int k2) {
    for (int k : {k0, k1, k2})
        if (k < 0 || k > 2) return 0;
    return S().kindCombination[(k0 * 3 + k1) * 3 + k2];
}

// Sums the sizes of the groups before this one. A group past the end gives the total number of
// slots.
int D3D11ModelGroupStart(int group) {
    int start = 0;
    for (int g = 0; g < group && g < kD3D11ModelGroups; ++g) start += kD3D11ModelGroupSize[g];
    return start;
}

// start is the end of the current group after each addition, so the first end above slot marks its
// group. Slots outside the table also return false, so false alone does not prove a pixel shader.
bool D3D11ModelSlotIsVertex(int slot) {
    int start = 0;
    for (int g = 0; g < kD3D11ModelGroups; ++g) {
        start += kD3D11ModelGroupSize[g];
        if (slot < start) return slot >= 0 && kD3D11ModelGroupVertex[g];
    }
    return false;
}

// ---- Packs ----

int G_D3D11_DecodeBaseShaderPacks() {
    D3D11BuiltinShadersData& s = S();
    // Decoding again would overwrite the buffer pointers and lose the old buffers.
    if (s.baseDone) return 1;
    BuildLightTables();
    std::size_t size = 0;
    bool ok = true;
    s.baseBuffer = DecompressPack(kBasePack, kD3D11BaseShaderPackText, false, &size);
    ok = s.baseBuffer != nullptr && FillSlots(s.baseBuffer, size, s.baseSlots, kD3D11BaseSlots);
    if (ok) {
        s.filterBuffer = DecompressPack(kFilterPack, kD3D11FilterShaderPackText, false, &size);
        ok = s.filterBuffer != nullptr &&
             FillSlots(s.filterBuffer, size, s.filterSlots, kD3D11FilterSlots);
    }
    if (ok) {
        s.namedFilterBuffer =
            DecompressPack(kNamedFilterPack, kD3D11NamedFilterShaderPackText, false, &size);
        ok = s.namedFilterBuffer != nullptr;
        if (ok) {
            s.namedFilterSize = size;
            InitArchiveReader(&s.namedFilterArchive);
            // The archive is opened over the buffer itself, so the buffer has to stay allocated as
            // long as the archive is open.
            ok = OpenArchiveInMemory(&s.namedFilterArchive, s.namedFilterBuffer, size, 0, 0,
                                     nullptr, u"") == 0;
            // The buffer is freed and nulled here so that FreeBasePacks, which takes a non-null
            // buffer for an open archive, does not close one that failed to open.
            if (!ok) {
                FreeTrackedMemory(s.namedFilterBuffer);
                s.namedFilterBuffer = nullptr;
            }
        }
    }
    // The three packs succeed or fail together, so baseDone vouches for all of them.
    if (!ok) {
        FreeBasePacks();
        return 0;
    }
    SetFilterProgramArchive(2, &s.namedFilterArchive);
    s.baseDone = 1;
    return 1;
}

// Vertex shader code for input layouts goes away too, so the packs must be decoded again before
// base layouts are created. Shaders and layouts already made are not touched.
int G_D3D11_ReleaseBaseShaderPacks() {
    if (S().baseDone) FreeBasePacks();
    return 1;
}

int G_D3D11_DecodeNormal3DShaderPack() {
    D3D11BuiltinShadersData& s = S();
    return DecodeOnDemand(&s.normal3DDone, &s.normal3DBuffer, s.normal3DSlots, kD3D11Normal3DSlots,
                          kNormal3DPack, kD3D11Normal3DShaderPackText);
}

int G_D3D11_DecodeModelShaderPack() {
    D3D11BuiltinShadersData& s = S();
    return DecodeOnDemand(&s.modelDone, &s.modelBuffer, s.modelSlots, kD3D11ModelSlots, kModelPack,
                          kD3D11ModelShaderPackText);
}

// Takes no lock, so no other thread may be decoding these packs or reading their slots meanwhile.
// Clearing the done flags lets the next demand decode them again.
void G_D3D11_ReleaseOnDemandShaderPacks() {
    D3D11BuiltinShadersData& s = S();
    FreeTrackedMemory(s.normal3DBuffer);
    FreeTrackedMemory(s.modelBuffer);
    s.normal3DBuffer = s.modelBuffer = nullptr;
    for (D3D11ShaderCodeSlot& slot : s.normal3DSlots) slot = {nullptr, 0};
    for (D3D11ShaderCodeSlot& slot : s.modelSlots) slot = {nullptr, 0};
    s.normal3DDone = s.modelDone = 0;
}

// Returns a pointer into the archive's memory, not a copy; it is valid until the base packs are
// released. On failure *size is left alone.
const void* G_D3D11_FindNamedFilterShader(const char* name, std::size_t* size) {
    D3D11BuiltinShadersData& s = S();
    if (!s.baseDone || s.namedFilterBuffer == nullptr || name == nullptr) return nullptr;
    ArchiveFileEntry entry;
    if (FindArchiveFileEntry(&s.namedFilterArchive, name, &entry, nullptr) != 0) return nullptr;
    // Just files stored uncompressed can be handed out as a bare pointer, so directories and
    // entries with an LZ or Huffman size are turned down.
    if ((entry.attributes & kArchiveDirectoryAttribute) != 0 || entry.lzSize != kArchiveNone ||
        entry.huffmanSize != kArchiveNone)
        return nullptr;
    const ArchiveReader& r = s.namedFilterArchive;
    const std::uint64_t start = r.header.dataOffset + entry.dataOffset;
    // Compares with the remaining space instead of adding, so a huge size cannot wrap around. With
    // an archive of 1000 bytes and start 900, a size of 200 exceeds the remaining 100 and is
    // refused.
    if (start > r.archiveSize || entry.dataSize > r.archiveSize - start) return nullptr;
    if (size != nullptr) *size = static_cast<std::size_t>(entry.dataSize);
    return static_cast<const unsigned char*>(GetArchiveMemoryImage(&s.namedFilterArchive)) + start;
}

// ---- Objects ----

int G_D3D11_CreateBaseShaders() {
    D3D11BuiltinShadersData& s = S();
    // Objects of an earlier call are released first, since MakeVertex and MakePixel overwrite
    // table entries without releasing them.
    G_D3D11_ReleaseShaderObjects();
    WriteLogTextUtf16(u"シェーダーコード関係の初期化.... ");
    GraphicsSystemState.ShadersUsable = 1;
    if (G_D3D11_DecodeBaseShaderPacks() == 0) {
        WriteLogFormatUtf16(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        GraphicsSystemState.ShadersUsable = 0;
        return -1;
    }
    const char16_t* kMask =
        u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n";
    const char16_t* kMaskReverse =
        u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n";
    // The chain ends at the first group that fails, so one failure message is logged. Single
    // objects are passed as tables of one and appear as number 0 in it.
    const bool ok =
        MakeGroup(kD3D11SlotBaseVertex, s.baseVertex, kD3D11BaseVertexShaders,
                  u"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d "
                  u"の作成に失敗しました\n") &&
        MakeGroup(kD3D11SlotUntextured2D, s.untextured2D, kD3D11Untextured2DShaders,
                  u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) "
                  u"No.%d の作成に失敗しました\n") &&
        MakeGroup(kD3D11SlotTextured2D, s.textured2D, kD3D11Textured2DShaders,
                  u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) "
                  u"No.%d の作成に失敗しました\n") &&
        MakeGroup(kD3D11SlotMask, &s.maskPixel, 1, kMask) &&
        MakeGroup(kD3D11SlotMaskReverse, &s.maskReversePixel, 1, kMaskReverse) &&
        MakeGroup(kD3D11SlotMaskGraph, s.maskGraphPixel, 4, kMask) &&
        MakeGroup(kD3D11SlotMaskGraphReverse, s.maskGraphReversePixel, 4, kMaskReverse) &&
        MakeGroup(kD3D11SlotSimpleVertex, &s.simpleVertex, 1,
                  u"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n") &&
        MakeGroup(kD3D11SlotSimple8Vertex, &s.simple8Vertex, 1,
                  u"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d "
                  u"の作成に失敗しました\n") &&
        MakeGroup(kD3D11SlotSimplePixel, &s.simplePixel, 1,
                  u"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n") &&
        MakeGroup(kD3D11SlotTexturedMultiply2D, s.texturedMultiply2D,
                  kD3D11TexturedMultiply2DShaders,
                  u"乗算ブレンド用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n");
    if (!ok) {
        GraphicsSystemState.ShadersUsable = 0;
        return -1;
    }
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

int G_D3D11_ReleaseShaderObjects() {
    // Without a device nothing is released and the table entries stay as they are.
    if (!G_D3D11_DeviceExists()) return -1;
    D3D11BuiltinShadersData& s = S();
    D3D11StateCacheData& c = D3D11StateCache;
    // The shaders are unbound before they are released, and the cache forgets the pixel shader, so
    // a new object at the same address is not mistaken for the bound one.
    G_D3D11_ClearVertexShader(0);
    // With refreshAll set the pixel shader is unbound even if the cache holds none.
    if (c.pixelShader != nullptr || c.refreshAll) {
        G_D3D11_PSSetShader(nullptr, nullptr, 0);
        c.pixelShader = nullptr;
        c.pixelShaderBuiltin = 0;
        c.stateChanged = 1;
    }
    for (auto*& v : s.baseVertex) ReleaseVertex(v);
    for (auto*& p : s.untextured2D) ReleasePixel(p);
    for (auto*& p : s.textured2D) ReleasePixel(p);
    for (auto*& p : s.texturedMultiply2D) ReleasePixel(p);
    ReleasePixel(s.maskPixel);
    ReleasePixel(s.maskReversePixel);
    for (auto*& p : s.maskGraphPixel) ReleasePixel(p);
    for (auto*& p : s.maskGraphReversePixel) ReleasePixel(p);
    ReleaseVertex(s.simpleVertex);
    ReleaseVertex(s.simple8Vertex);
    ReleasePixel(s.simplePixel);
    // The 3D and model shaders go as well, so creating the base shaders anew drops these too.
    D3D11Normal3DShaders& n = s.normal3D;
    for (auto*& v : n.perPixelVertex) ReleaseVertex(v);
    for (auto*& p : n.perPixelPixel) ReleasePixel(p);
    for (auto*& v : n.shadowMapVertex) ReleaseVertex(v);
    for (auto*& v : n.unlitVertex) ReleaseVertex(v);
    for (auto*& v : n.perVertexVertex) ReleaseVertex(v);
    for (auto*& p : n.shadowMapPixel) ReleasePixel(p);
    for (auto*& p : n.unlitPixel) ReleasePixel(p);
    for (auto*& p : n.perVertexPixel) ReleasePixel(p);
    for (auto*& v : s.modelVertex) ReleaseVertex(v);
    for (auto*& p : s.modelPixel) ReleasePixel(p);
    G_D3D11_ReleaseNormal3DWhiteTexture();
    return 0;
}

int G_D3D11_CreateBaseInputLayouts() {
    D3D11BuiltinShadersData& s = S();
    G_D3D11_ReleaseBaseInputLayouts();
    WriteLogTextUtf16(u"各種 ID3D11InputLayout の作成.... ");
    for (int type = 0; type < kD3D11BaseVertexShaders; ++type) {
        // Each layout is checked against the base vertex shader of the same type, so element lists
        // and shader slots must keep the same order. On failure the layouts already made remain
        // until the next release.
        if (!MakeLayout(BaseElements(type), s.baseSlots[kD3D11SlotBaseVertex + type],
                        &s.baseLayouts[type])) {
            WriteLogTextUtf16(u"標準描画用の ID3D11InputLayout の作成に失敗\n");
            return -1;
        }
    }
    ElementList simple;
    simple.Add("POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0);
    simple.Add("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 8);
    simple.Add("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 16);
    if (!MakeLayout(simple, s.baseSlots[kD3D11SlotSimpleVertex], &s.simpleLayout)) {
        WriteLogTextUtf16(u"単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    ElementList eight;
    eight.Add("POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0);
    // The position takes the first 8 bytes and each pair of coordinates 8 more: index 0 starts at
    // 8, index 7 at 64, and the vertex ends at 72.
    for (UINT i = 0; i < 8; ++i) eight.Add("TEXCOORD", i, DXGI_FORMAT_R32G32_FLOAT, 8 + 8 * i);
    if (!MakeLayout(eight, s.baseSlots[kD3D11SlotSimple8Vertex], &s.simple8Layout)) {
        WriteLogTextUtf16(u"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

int G_D3D11_ReleaseBaseInputLayouts() {
    if (!G_D3D11_DeviceExists()) return -1;
    D3D11BuiltinShadersData& s = S();
    for (ID3D11InputLayout*& layout : s.baseLayouts) ReleaseLayout(layout);
    ReleaseLayout(s.simpleLayout);
    ReleaseLayout(s.simple8Layout);
    return 0;
}

// Goes through ReleaseLayout for each entry, so a model layout that is still bound is taken off
// the device first.
int G_D3D11_ReleaseModelInputLayouts() {
    if (!G_D3D11_DeviceExists()) return -1;
    for (auto& row : S().modelLayouts)
        for (ID3D11InputLayout*& layout : row) ReleaseLayout(layout);
    return 0;
}

// Stops with -1 at the first slot that is absent or fails, and leaves the shaders already made in
// table for the caller to release.
int G_D3D11_CreateVertexShaderArray(const D3D11ShaderCodeSlot* slots, ID3D11VertexShader** table,
                                    int count) {
    for (int i = 0; i < count; ++i)
        if (!MakeVertex(slots[i], &table[i])) return -1;
    return 0;
}

int G_D3D11_CreatePixelShaderArray(const D3D11ShaderCodeSlot* slots, ID3D11PixelShader** table,
                                   int count) {
    for (int i = 0; i < count; ++i)
        if (!MakePixel(slots[i], &table[i])) return -1;
    return 0;
}

// Enabled with comparison 5 gives 0, while enabled with any other comparison gives 1.
int G_D3D11_NeedsAlphaCompareVariant(int enabled, int comparison) {
    return enabled != 0 && comparison != 5 ? 1 : 0;
}

// The pointer is lent without an added reference. It is null for a type out of range and for a
// layout that has not been made.
ID3D11InputLayout* G_D3D11_BaseInputLayout(int vertexType) {
    if (vertexType < 0 || vertexType >= kD3D11BaseVertexShaders) return nullptr;
    return S().baseLayouts[vertexType];
}

ID3D11VertexShader* G_D3D11_BaseVertexShader(int vertexType) {
    if (vertexType < 0 || vertexType >= kD3D11BaseVertexShaders) return nullptr;
    return S().baseVertex[vertexType];
}

}  // namespace ZiDaz
