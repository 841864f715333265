// The Direct3D 11 state objects: the blend table, the four object caches and the commit before a
// draw.
#include "Main/Windows/DxD3D11StateObjects.h"

#include <cstring>

#include "Main/DxLog.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11StateCache.h"

namespace ZiDaz {

namespace {

// Shorthand for the one global record. The commits and releases below work on it in place, so the
// setters' descriptions and dirty flags are seen here without being passed along.
D3D11StateCacheData& C() {
    return D3D11StateCache;
}

// Direct3D's own enum values as plain ints. The table rows therefore need only a cast back in
// D3D11BlendDescription, while the custom mode's numbers use another numbering and are translated
// by D3D11CustomBlendFactor and D3D11CustomBlendOperation first.
constexpr int ZERO = D3D11_BLEND_ZERO;
constexpr int ONE = D3D11_BLEND_ONE;
constexpr int SRC_COLOR = D3D11_BLEND_SRC_COLOR;
constexpr int INV_SRC_COLOR = D3D11_BLEND_INV_SRC_COLOR;
constexpr int SRC_ALPHA = D3D11_BLEND_SRC_ALPHA;
constexpr int INV_SRC_ALPHA = D3D11_BLEND_INV_SRC_ALPHA;
constexpr int DEST_ALPHA = D3D11_BLEND_DEST_ALPHA;
constexpr int INV_DEST_ALPHA = D3D11_BLEND_INV_DEST_ALPHA;
constexpr int DEST_COLOR = D3D11_BLEND_DEST_COLOR;
constexpr int INV_DEST_COLOR = D3D11_BLEND_INV_DEST_COLOR;
constexpr int SRC_ALPHA_SAT = D3D11_BLEND_SRC_ALPHA_SAT;
constexpr int ADD = D3D11_BLEND_OP_ADD;
constexpr int SUBTRACT = D3D11_BLEND_OP_SUBTRACT;
constexpr int REV_SUBTRACT = D3D11_BLEND_OP_REV_SUBTRACT;
constexpr int MIN = D3D11_BLEND_OP_MIN;
constexpr int MAX = D3D11_BLEND_OP_MAX;

// The 18 filters without a minimum/maximum reduction, in the order of their cache index.
constexpr int kCacheableFilters[18] = {0,   1,   4,   5,   16,  17,  20,  21,  85,
                                       128, 129, 132, 133, 144, 145, 148, 149, 213};

// Filter value (0..255) to its cache index, -1 for the others; filled on the first commit.
struct FilterIndexTable {
    int built;
    std::int8_t index[256];
} gFilterIndex = {0, {}};

// Starts by marking all 256 entries as -1, then numbers the 18 listed filters by their position,
// so filter 21 gets 7 and filter 213 gets 17. The order of the list is therefore part of the
// sampler cache key, and its length is a factor of kD3D11SamplerObjectCacheSize.
void BuildFilterIndex() {
    if (gFilterIndex.built) return;
    std::memset(gFilterIndex.index, -1, sizeof(gFilterIndex.index));
    for (int i = 0; i < 18; ++i)
        gFilterIndex.index[kCacheableFilters[i]] = static_cast<std::int8_t>(i);
    gFilterIndex.built = 1;
}

// The largest finite float. A MinLOD of minus this and a MaxLOD of plus this leave the mip level
// unclamped, the only range D3D11SamplerCacheIndex accepts for the cache.
constexpr float kMaxFloat = 3.402823466e38f;

// True when a stencil face can neither reject a pixel nor change the stencil buffer. The
// depth-stencil cache key has no room for stencil operations, so both faces must pass this before
// a description may share a cached object.
bool KeepsAllStencil(const D3D11_DEPTH_STENCILOP_DESC& f) {
    return f.StencilFailOp == D3D11_STENCIL_OP_KEEP &&
           f.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
           f.StencilPassOp == D3D11_STENCIL_OP_KEEP && f.StencilFunc == D3D11_COMPARISON_ALWAYS;
}

// Takes the cached object at index or makes it there; makes an owned object when index is -1.
// The message places follow the library's log: "箇所２" for a cacheable description, "箇所１"
// for one of its own.
template <typename Object, typename Desc, typename Create>
int TakeObject(Object** cache, int index, const Desc& desc, Create create, Object** bound,
               std::int32_t* owned, const char16_t* cachedFailure, const char16_t* ownFailure) {
    // A cached object belongs to the cache, not to the binding: owned stays 0 so that the next
    // commit drops the pointer without releasing it. On failure the slot stays null, which makes a
    // later request try the creation again, and bound and owned are left as the caller set them.
    if (index >= 0) {
        if (cache[index] == nullptr) {
            Object* object = nullptr;
            if (create(&desc, &object) < 0 || object == nullptr) {
                WriteLogFormatUtf16(cachedFailure);
                return -1;
            }
            cache[index] = object;
        }
        *bound = cache[index];
        *owned = 0;
        return 0;
    }
    // No cache slot exists for this description, so the binding itself holds the reference. With
    // owned at 1 the next commit of this state, or the release of its kind, must release the
    // object.
    Object* object = nullptr;
    if (create(&desc, &object) < 0 || object == nullptr) {
        WriteLogFormatUtf16(ownFailure);
        return -1;
    }
    *bound = object;
    *owned = 1;
    return 0;
}

}  // namespace

// clang-format off
const D3D11BlendRow D3D11BlendTable[kD3D11BlendModes] = {
    // family, enable, source, destination, operation, alpha source, alpha destination,
    // alpha operation, write mask, alpha test
    {0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 15, 1},                                // 0 none
    {0, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 15, 1},  // 1 alpha
    {0, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 15, 1},                      // 2 add
    {0, 1, INV_DEST_COLOR, ZERO, ADD, INV_DEST_ALPHA, ZERO, ADD, 15, 1},          // 3 subtract
    {0, 1, ZERO, SRC_COLOR, ADD, ZERO, SRC_ALPHA, ADD, 15, 0},                    // 4 multiply
    {0, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 15, 1},                      // 5 subtract step
    {0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 15, 1},                                // 6
    {0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 15, 1},                                // 7
    {0, 1, ZERO, ONE, ADD, ZERO, ONE, ADD, 15, 0},                                // 8 keep destination
    {0, 1, INV_DEST_COLOR, ZERO, ADD, INV_DEST_ALPHA, ZERO, ADD, 15, 0},          // 9 invert destination
    {2, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 15, 1},  // 10 invert source
    {1, 1, ZERO, SRC_COLOR, ADD, ZERO, SRC_ALPHA, ADD, 15, 1},                    // 11 multiply alpha
    {3, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 15, 1},  // 12
    {3, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 15, 1},                      // 13
    {0, 1, ONE, ZERO, ADD, ONE, ZERO, ADD, 15, 0},                                // 14 source copy
    {0, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 0},              // 15 premultiplied
    {0, 1, SRC_ALPHA, ONE, REV_SUBTRACT, SRC_ALPHA, ONE, REV_SUBTRACT, 15, 1},    // 16 reverse subtract
    {4, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 1},              // 17 PMA alpha
    {4, 1, ONE, ONE, ADD, ONE, ONE, ADD, 15, 1},                                  // 18 PMA add
    {4, 1, ONE, ONE, REV_SUBTRACT, ONE, ONE, REV_SUBTRACT, 15, 1},                // 19 PMA subtract
    {5, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 1},              // 20
    {6, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 1},              // 21
    {6, 1, ONE, ONE, ADD, ONE, ONE, ADD, 15, 1},                                  // 22
    {0, 1, ZERO, ZERO, ADD, ZERO, ZERO, ADD, 15, 0},                              // 23 zero
    {0, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 0},              // 24
    {0, 1, ONE, ONE, ADD, ZERO, ONE, ADD, 15, 0},                                 // 25
    {0, 1, DEST_COLOR, INV_SRC_ALPHA, ADD, ZERO, ONE, ADD, 15, 0},                // 26
    {0, 1, ZERO, INV_SRC_COLOR, ADD, ZERO, INV_SRC_ALPHA, ADD, 15, 0},            // 27
    {0, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 0},        // 28
    {0, 1, SRC_ALPHA, ONE, ADD, ONE, ONE, ADD, 15, 0},                            // 29
    {0, 1, DEST_COLOR, INV_SRC_ALPHA, ADD, INV_SRC_ALPHA, INV_SRC_ALPHA, ADD, 15, 0},  // 30
    {0, 1, ONE, INV_SRC_COLOR, ADD, INV_SRC_COLOR, INV_SRC_COLOR, ADD, 15, 0},    // 31
    {0, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 15, 0},  // 32 custom
};
// clang-format on

int D3D11CustomBlendFactor(int factor) {
    // The index is the caller's numbering, not Direct3D's: 4 gives SRC_ALPHA and 10 gives
    // SRC_ALPHA_SAT. Anything outside 0..10 gives 0, which is not the same as ZERO, since
    // D3D11_BLEND_ZERO is 1.
    static const int kFactors[11] = {
        ZERO,          ONE,        SRC_COLOR,      INV_SRC_COLOR, SRC_ALPHA,
        INV_SRC_ALPHA, DEST_COLOR, INV_DEST_COLOR, DEST_ALPHA,    INV_DEST_ALPHA,
        SRC_ALPHA_SAT};
    return factor >= 0 && factor < 11 ? kFactors[factor] : 0;
}

int D3D11CustomBlendOperation(int operation) {
    // Same scheme for the operations: 0 is ADD, 2 is REV_SUBTRACT, 4 is MAX, and a number outside
    // 0..4 gives 0, which names no Direct3D operation.
    static const int kOperations[5] = {ADD, SUBTRACT, REV_SUBTRACT, MIN, MAX};
    return operation >= 0 && operation < 5 ? kOperations[operation] : 0;
}

D3D11_BLEND_DESC D3D11BlendDescription(int mode, int keepDestAlpha, int enable, int source,
                                       int destination, int operation, int alphaSource,
                                       int alphaDestination, int alphaOperation,
                                       const D3D11_BLEND_DESC& explicitDesc) {
    // Mode -1 takes the caller's description untouched; the other arguments, keepDestAlpha
    // included, play no part.
    if (mode == -1) return explicitDesc;
    D3D11_BLEND_DESC d{};
    d.AlphaToCoverageEnable = FALSE;
    d.IndependentBlendEnable = FALSE;
    D3D11_RENDER_TARGET_BLEND_DESC t{};
    // The custom mode builds its target from the arguments and does not read its table row.
    // keepDestAlpha is not applied on this path either, so the alpha factors are exactly those the
    // caller asked for.
    if (mode == kD3D11CustomBlendMode) {
        t.BlendEnable = enable ? TRUE : FALSE;
        t.SrcBlend = static_cast<D3D11_BLEND>(D3D11CustomBlendFactor(source));
        t.DestBlend = static_cast<D3D11_BLEND>(D3D11CustomBlendFactor(destination));
        t.BlendOp = static_cast<D3D11_BLEND_OP>(D3D11CustomBlendOperation(operation));
        t.SrcBlendAlpha = static_cast<D3D11_BLEND>(D3D11CustomBlendFactor(alphaSource));
        t.DestBlendAlpha = static_cast<D3D11_BLEND>(D3D11CustomBlendFactor(alphaDestination));
        t.BlendOpAlpha = static_cast<D3D11_BLEND_OP>(D3D11CustomBlendOperation(alphaOperation));
        t.RenderTargetWriteMask = 15;
    } else {
        // A mode outside the table draws as mode 0 (its object is never cached, see the index).
        const D3D11BlendRow& r = D3D11BlendTable[mode >= 0 && mode < kD3D11BlendModes ? mode : 0];
        t.BlendEnable = r.Enable ? TRUE : FALSE;
        t.SrcBlend = static_cast<D3D11_BLEND>(r.Source);
        t.DestBlend = static_cast<D3D11_BLEND>(r.Destination);
        t.BlendOp = static_cast<D3D11_BLEND_OP>(r.Operation);
        t.SrcBlendAlpha = static_cast<D3D11_BLEND>(r.AlphaSource);
        t.DestBlendAlpha = static_cast<D3D11_BLEND>(r.AlphaDestination);
        t.BlendOpAlpha = static_cast<D3D11_BLEND_OP>(r.AlphaOperation);
        t.RenderTargetWriteMask = static_cast<UINT8>(r.WriteMask);
        // Replaces only the alpha half of the equation with source * 0 + destination * 1, so where
        // the row blends, a target alpha of 0.4 is still 0.4 after the draw. The colour half keeps
        // the row's factors.
        if (keepDestAlpha) {
            t.SrcBlendAlpha = D3D11_BLEND_ZERO;
            t.DestBlendAlpha = D3D11_BLEND_ONE;
            t.BlendOpAlpha = D3D11_BLEND_OP_ADD;
        }
    }
    // With IndependentBlendEnable off Direct3D reads only the first entry; the others are given
    // the same contents so that the description is uniform.
    for (auto& target : d.RenderTarget) target = t;
    return d;
}

// Two slots per mode: mode 17 gives 34, or 35 when the destination alpha is kept, and the highest
// is 63. The explicit mode -1 and the custom mode 32 are refused because their mode number does
// not determine the description, so a shared slot would hand back an object made for other
// factors.
int D3D11BlendCacheIndex(int mode, int keepDestAlpha) {
    if (mode < 0 || mode > 31) return -1;
    return mode * 2 + (keepDestAlpha ? 1 : 0);
}

int D3D11DepthStencilCacheIndex(const D3D11_DEPTH_STENCIL_DESC& d) {
    // Every field the key leaves out must have its one expected value here. If a field were let
    // through unchecked, two different descriptions would meet in one slot and the second would
    // get the first one's object.
    if (d.StencilEnable || d.StencilReadMask != 0xFF || d.StencilWriteMask != 0xFF ||
        !KeepsAllStencil(d.FrontFace) || !KeepsAllStencil(d.BackFace))
        return -1;
    const int enable = static_cast<int>(d.DepthEnable), func = static_cast<int>(d.DepthFunc);
    // DepthEnable is an int-sized BOOL, so a "true" other than 1 is refused instead of running
    // past the array; such a description gets an object of its own.
    if (enable < 0 || enable > 1 || func < 1 || func > 8) return -1;
    const int write = d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 9 : 0;
    // Comparisons run from 1 to 8, so 9 steps separate the write masks and 18 the enable flag.
    // Depth on, writing, with LESS_EQUAL (4) gives 18 + 9 + 4 = 31; the largest key is 35, the
    // last slot of the cache.
    return enable * 18 + write + func;
}

int D3D11RasterizerCacheIndex(const D3D11_RASTERIZER_DESC& d) {
    // Biases, scissoring, antialiased lines and counter-clockwise fronts are not in the key, so a
    // description using one of them is not cached. A non-zero depth bias therefore has an object
    // made for it at the commit.
    if (d.FrontCounterClockwise || d.DepthBias != 0 || d.DepthBiasClamp != 0.0f ||
        d.SlopeScaledDepthBias != 0.0f || d.ScissorEnable || d.AntialiasedLineEnable)
        return -1;
    const int cull = static_cast<int>(d.CullMode), fill = static_cast<int>(d.FillMode);
    const int clip = static_cast<int>(d.DepthClipEnable),
              multisample = static_cast<int>(d.MultisampleEnable);
    if (cull < 1 || cull > 3 || fill < 2 || fill > 3 || clip < 0 || clip > 1 || multisample < 0 ||
        multisample > 1)
        return -1;
    // Cull needs values up to 3 and fill only 2 or 3, so each field fits its own bits. Back
    // culling (3), solid (3), clipping on and multisampling off give 48 + 12 + 2 + 0 = 62; the
    // largest key is 63.
    return cull * 16 + fill * 4 + clip * 2 + multisample;
}

int D3D11SamplerCacheIndex(const D3D11_SAMPLER_DESC& d) {
    BuildFilterIndex();
    // The floats are compared exactly, which works only when the description was filled with these
    // very constants. A LOD bias, a border colour or a limited LOD range sends the sampler to an
    // object of its own.
    if (d.MipLODBias != 0.0f || d.ComparisonFunc != D3D11_COMPARISON_ALWAYS ||
        d.BorderColor[0] != 0.0f || d.BorderColor[1] != 0.0f || d.BorderColor[2] != 0.0f ||
        d.BorderColor[3] != 0.0f || d.MinLOD != -kMaxFloat || d.MaxLOD != kMaxFloat)
        return -1;
    int anisotropy;
    // Only these three anisotropy levels have a place in the key; 4 or 8, for example, make the
    // sampler uncacheable.
    switch (d.MaxAnisotropy) {
        case 1:
            anisotropy = 0;
            break;
        case 2:
            anisotropy = 1;
            break;
        case 16:
            anisotropy = 2;
            break;
        default:
            return -1;
    }
    const unsigned filter = static_cast<unsigned>(d.Filter);
    // The range check has to come first, since the filter is used as an index into 256 entries.
    // Filters from 256 up, the minimum and maximum reductions, stop here.
    if (filter > 255 || gFilterIndex.index[filter] < 0) return -1;
    const unsigned u = static_cast<unsigned>(d.AddressU), v = static_cast<unsigned>(d.AddressV),
                   w = static_cast<unsigned>(d.AddressW);
    if (u > 5 || v > 5 || w > 5) return -1;
    // A mixed-radix number: filter, then the three address modes in base 6, then anisotropy in
    // base 3. Filter 21 (index 7), wrap (1) on all axes and anisotropy 1 give 43, 259, 1555 and
    // finally 4665. The largest result is 11663, so widening any range here means enlarging the
    // cache size as well.
    return static_cast<int>((((gFilterIndex.index[filter] * 6 + u) * 6 + v) * 6 + w) * 3) +
           anisotropy;
}

// ---- Commit ----

int G_D3D11_CommitRasterizerState() {
    D3D11StateCacheData& c = C();
    if (!c.rasterizerDirty && !c.refreshAll) return 0;
    c.rasterizerDirty = 0;
    // Only an object made for this binding alone is released; a cached one stays for later use.
    // Pointer and flag are then cleared before TakeObject, because it leaves them alone on failure
    // and a released pointer would otherwise remain in the record.
    if (c.rasterizer && c.rasterizerOwned) G_D3D11_ReleaseRasterizerState(c.rasterizer);
    c.rasterizer = nullptr;
    c.rasterizerOwned = 0;
    const int index = D3D11RasterizerCacheIndex(c.rasterizerDesc);
    if (TakeObject(c.rasterizerCache, index, c.rasterizerDesc, &G_D3D11_CreateRasterizerState,
                   &c.rasterizer, &c.rasterizerOwned,
                   u"ID3D11RasterizerState の作成に失敗しました　箇所２\n",
                   u"ID3D11RasterizerState の作成に失敗しました　箇所１\n") != 0)
        return -1;
    G_D3D11_RSSetState(c.rasterizer);
    return 0;
}

int G_D3D11_CommitDepthStencilState() {
    D3D11StateCacheData& c = C();
    if (!c.depthStencilDirty && !c.refreshAll) return 0;
    c.depthStencilDirty = 0;
    // Same ownership rule as for the rasterizer: release only what is owned, then clear both
    // fields before asking for the new object.
    if (c.depthStencil && c.depthStencilOwned) G_D3D11_ReleaseDepthStencilState(c.depthStencil);
    c.depthStencil = nullptr;
    c.depthStencilOwned = 0;
    const int index = D3D11DepthStencilCacheIndex(c.depthStencilDesc);
    if (TakeObject(c.depthStencilCache, index, c.depthStencilDesc, &G_D3D11_CreateDepthStencilState,
                   &c.depthStencil, &c.depthStencilOwned,
                   u"ID3D11DepthStencilState の作成に失敗しました　箇所２\n",
                   u"ID3D11DepthStencilState の作成に失敗しました　箇所１\n") != 0)
        return -1;
    // The stencil reference is fixed at 0; cacheable descriptions have stencil off and do not read
    // it.
    G_D3D11_OMSetDepthStencilState(c.depthStencil, 0);
    return 0;
}

int G_D3D11_CommitBlendState() {
    D3D11StateCacheData& c = C();
    if (!c.blendDirty && !c.refreshAll) return 0;
    c.blendDirty = 0;
    if (c.blend && c.blendOwned) G_D3D11_ReleaseBlendState(c.blend);
    c.blend = nullptr;
    c.blendOwned = 0;
    const D3D11BlendSetting& s = c.blendSetting;
    // The description is built on every commit, even when the cache already holds the object,
    // since TakeObject needs it only if the slot turns out empty.
    const D3D11_BLEND_DESC desc = D3D11BlendDescription(
        s.Mode, s.KeepDestAlpha, s.Enable, s.Source, s.Destination, s.Operation, s.AlphaSource,
        s.AlphaDestination, s.AlphaOperation, c.blendDesc);
    const int index = D3D11BlendCacheIndex(s.Mode, s.KeepDestAlpha);
    // The custom mode has a place of its own in the failure message.
    const char16_t* ownFailure = s.Mode == kD3D11CustomBlendMode
                                     ? u"ID3D11BlendState の作成に失敗しました　箇所３\n"
                                     : u"ID3D11BlendState の作成に失敗しました　箇所１\n";
    if (TakeObject(c.blendCache, index, desc, &G_D3D11_CreateBlendState, &c.blend, &c.blendOwned,
                   u"ID3D11BlendState の作成に失敗しました　箇所２\n", ownFailure) != 0)
        return -1;
    // No table row and no custom factor refers to the constant blend factor, so zeros do for them.
    // The full mask lets every sample be written.
    const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    G_D3D11_OMSetBlendState(c.blend, factor, 0xFFFFFFFFu);
    return 0;
}

int G_D3D11_CommitSamplerStates() {
    D3D11StateCacheData& c = C();
    if (!c.anySamplerDirty && !c.refreshAll) return 0;
    BuildFilterIndex();
    c.anySamplerDirty = 0;
    int runStart = -1;
    // Sends the samplers from runStart up to but not including end in one call, then closes the
    // run. With samplers 0, 1 and 3 dirty, the loop sends 0..1 when it meets the unchanged 2, and
    // 3 when it meets the unchanged 4.
    auto sendRun = [&](int end) {
        if (runStart < 0) return;
        G_D3D11_PSSetSamplers(static_cast<UINT>(runStart), static_cast<UINT>(end - runStart),
                              &c.samplers[runStart]);
        runStart = -1;
    };
    for (int i = 0; i < kD3D11Samplers; ++i) {
        if (!c.samplerDirty[i] && !c.refreshAll) {
            sendRun(i);
            continue;
        }
        c.samplerDirty[i] = 0;
        if (c.samplers[i] && c.samplerOwned[i]) G_D3D11_ReleaseSamplerState(c.samplers[i]);
        c.samplers[i] = nullptr;
        c.samplerOwned[i] = 0;
        const int index = D3D11SamplerCacheIndex(c.samplerDescs[i]);
        if (TakeObject(c.samplerCache, index, c.samplerDescs[i], &G_D3D11_CreateSamplerState,
                       &c.samplers[i], &c.samplerOwned[i],
                       u"ID3D11SamplerState の作成に失敗しました　箇所２\n",
                       u"ID3D11SamplerState の作成に失敗しました　箇所１\n") != 0) {
            // The samplers made before this one reach the device, and this one and every later one
            // stay dirty, so that the device and the cache agree and the next commit tries again.
            sendRun(i);
            c.samplerDirty[i] = 1;
            // During a full re-send the later samplers may not carry a dirty flag of their own, so
            // they are marked here; otherwise they would be missed by a commit made after
            // refreshAll is lowered. In an ordinary commit the later dirty ones still have their
            // flags.
            if (c.refreshAll)
                for (int j = i + 1; j < kD3D11Samplers; ++j) c.samplerDirty[j] = 1;
            c.anySamplerDirty = 1;
            return -1;
        }
        if (runStart < 0) runStart = i;
    }
    // Closes a run that reaches the last sampler, which no unchanged sampler would end.
    sendRun(kD3D11Samplers);
    return 0;
}

// The step before a draw: turns changed descriptions into bound objects, then uploads the changed
// constant buffers. Only dirty flags are looked at, so refreshAll by itself starts no commit from
// here; it takes effect when a commit function is called directly.
void G_D3D11_CommitDirtyStates() {
    D3D11StateCacheData& c = C();
    if (c.anySamplerDirty) G_D3D11_CommitSamplerStates();
    if (c.rasterizerDirty) G_D3D11_CommitRasterizerState();
    if (c.depthStencilDirty) G_D3D11_CommitDepthStencilState();
    if (c.blendDirty) G_D3D11_CommitBlendState();
    for (D3D11ConstantBuffer* buffer : D3D11CommonConstantBuffers.buffers)
        if (buffer != nullptr && buffer->dirty) G_D3D11_UploadConstantBuffer(buffer);
}

// Returns 0 whatever the single commits returned; their failures show only in the log and in the
// record.
int G_D3D11_ApplyPendingStates() {
    G_D3D11_CommitDirtyStates();
    return 0;
}

// ---- Release ----

namespace {

// Shared by the three states that have a single binding. The bound object is released here only
// when owned; a cached one is released once, by the loop over the cache, so testing owned prevents
// a double release. Afterwards all pointers are null and the description is kept, so a later
// commit can build the object again.
template <typename Object, typename Release>
void ReleaseKind(std::int32_t* dirty, Object** bound, std::int32_t* owned, Object** cache,
                 int cacheSize, Release release) {
    *dirty = 0;
    if (*bound && *owned) release(*bound);
    *bound = nullptr;
    *owned = 0;
    for (int i = 0; i < cacheSize; ++i) {
        if (cache[i]) release(cache[i]);
        cache[i] = nullptr;
    }
}

}  // namespace

int G_D3D11_ReleaseBlendStates() {
    D3D11StateCacheData& c = C();
    ReleaseKind(&c.blendDirty, &c.blend, &c.blendOwned, c.blendCache, kD3D11BlendObjectCacheSize,
                &G_D3D11_ReleaseBlendState);
    return 0;
}

int G_D3D11_ReleaseDepthStencilStates() {
    D3D11StateCacheData& c = C();
    ReleaseKind(&c.depthStencilDirty, &c.depthStencil, &c.depthStencilOwned, c.depthStencilCache,
                kD3D11DepthStencilObjectCacheSize, &G_D3D11_ReleaseDepthStencilState);
    return 0;
}

int G_D3D11_ReleaseRasterizerStates() {
    D3D11StateCacheData& c = C();
    ReleaseKind(&c.rasterizerDirty, &c.rasterizer, &c.rasterizerOwned, c.rasterizerCache,
                kD3D11RasterizerObjectCacheSize, &G_D3D11_ReleaseRasterizerState);
    return 0;
}

// Does the work of ReleaseKind by hand because sixteen bindings, each with its own dirty and owned
// flags, share one cache. Several bindings may point to the same cached object, which is why they
// are only cleared here and the object is released in the cache loop.
int G_D3D11_ReleaseSamplerStates() {
    D3D11StateCacheData& c = C();
    c.anySamplerDirty = 0;
    for (int i = 0; i < kD3D11Samplers; ++i) {
        c.samplerDirty[i] = 0;
        if (c.samplers[i] && c.samplerOwned[i]) G_D3D11_ReleaseSamplerState(c.samplers[i]);
        c.samplers[i] = nullptr;
        c.samplerOwned[i] = 0;
    }
    for (auto& object : c.samplerCache) {
        if (object) G_D3D11_ReleaseSamplerState(object);
        object = nullptr;
    }
    return 0;
}

}  // namespace ZiDaz
