/*
 * Sets up the Direct3D 11 device and records what the rest of the back end reads: a format per
 * image index, depth formats, capability values and the screen depth buffer. G_D3D11_SetupDevice
 * runs the steps in order and needs the device before any format is chosen, since the choices rest
 * on support checks. The format choice is driven by a table whose later rows may fall back on the
 * results of earlier ones. Target changes and stretch copies go through the function pointers in
 * D3D11Links, which start out on simple functions defined here.
 */
#include "Main/Windows/DxD3D11Device.h"

#include <string_view>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

// Filled by G_D3D11_ChooseFormats, apart from the colour format table, which
// G_D3D11_GetDxgiColorFormat builds on first use.
D3D11DeviceFormatsRecord D3D11DeviceFormats;
// Texture, view and size are set together once both objects exist, and cleared together on
// release, so a non-null view comes with its texture.
D3D11ScreenDepthBufferRecord D3D11ScreenDepthBuffer;
D3D11DeviceStateRecord D3D11DeviceState;
// Must stay defined above kLinksReady: objects in one source file are initialised in the order
// they are defined, and kLinksReady writes these pointers while it is being initialised.
D3D11BackEndLinks D3D11Links;

namespace {

// ---- The stand-in links ----

struct StandInTargets {
    // Kept only so that StandInRenderTarget can answer which texture sits in a slot; binding uses
    // the views.
    ID3D11Texture2D* textures[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
    ID3D11RenderTargetView* views[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
    ID3D11DepthStencilView* depthView;
};
// Holds plain pointers and adds no reference to them. Whoever releases a bound view has to change
// the slot to null first, or the next bind hands a dead pointer to the context.
StandInTargets StandIn;

// Rebinds all colour targets and the depth view together, because OMSetRenderTargets replaces the
// whole set in one call; passing only the changed part would unbind the others.
void BindStandInTargets() {
    UINT count = 0;
    for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
        // The count is the highest used slot plus one, not the number of views. With views in
        // slots 0 and 2 it becomes 3, and slot 1 goes along as null; counting the views would give
        // 2 and lose slot 2.
        if (StandIn.views[i] != nullptr) count = i + 1;
    }
    G_D3D11_OMSetRenderTargets(count, StandIn.views, StandIn.depthView);
}

// Stores the pair and rebinds at once. An index outside the eight slots returns -1 and leaves the
// bindings as they were; a null view empties the slot.
int StandInChangeRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int index) {
    if (index < 0 || index >= static_cast<int>(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT)) return -1;
    StandIn.textures[index] = texture;
    StandIn.views[index] = view;
    BindStandInTargets();
    return 0;
}

// The texture is not needed here, as nothing asks for it back. A null view unbinds the depth
// buffer while the colour targets stay, since the bind sends them again.
int StandInChangeDepthStencil(ID3D11Texture2D*, ID3D11DepthStencilView* view) {
    StandIn.depthView = view;
    BindStandInTargets();
    return 0;
}

// Gives the pointer last stored for the slot, without adding a reference, so the caller must not
// release it on the strength of this call. Null means an empty slot or an index out of range.
ID3D11Texture2D* StandInRenderTarget(int index) {
    if (index < 0 || index >= static_cast<int>(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT))
        return nullptr;
    return StandIn.textures[index];
}

// This and the next function do nothing, because these links keep no state besides the targets,
// which are bound at once. They exist so that callers can go through the pointer without testing
// it.
void StandInSetRefreshAll(int) {}
void StandInRaiseStateChanged() {}

// Copies the part both rectangles share in size, unscaled, from the source's top left corner to
// the destination's: a stretch needs the drawing shaders, which the stretch copy brings.
int StandInStretchRect(ID3D11Texture2D* source, ID3D11ShaderResourceView*, const RECT* sourceRect,
                       ID3D11Texture2D* destination, ID3D11RenderTargetView*,
                       const RECT* destinationRect, int) {
    // The two views and the last argument go unused, as a plain copy works on the textures alone.
    if (source == nullptr || destination == nullptr || D3D11Api.context == nullptr) return -1;
    D3D11_TEXTURE2D_DESC sourceDesc{}, destinationDesc{};
    source->GetDesc(&sourceDesc);
    destination->GetDesc(&destinationDesc);
    // A missing rectangle stands for the whole texture.
    RECT s = sourceRect != nullptr ? *sourceRect
                                   : RECT{0, 0, static_cast<LONG>(sourceDesc.Width),
                                          static_cast<LONG>(sourceDesc.Height)};
    RECT d = destinationRect != nullptr ? *destinationRect
                                        : RECT{0, 0, static_cast<LONG>(destinationDesc.Width),
                                               static_cast<LONG>(destinationDesc.Height)};
    // Negative origins are refused because they are cast to unsigned below and would become huge
    // coordinates.
    if (s.left < 0 || s.top < 0 || d.left < 0 || d.top < 0) return -1;
    // The width is the smallest of four values: both rectangles' widths and what is left of each
    // texture to the right of its origin. From a 640 wide source at left 600 to an 800 wide
    // destination at left 0, both rectangles 100 wide, it is min(100, 100, 40, 800) = 40. The
    // height follows the same way.
    LONG width = s.right - s.left;
    if (d.right - d.left < width) width = d.right - d.left;
    if (static_cast<LONG>(sourceDesc.Width) - s.left < width)
        width = static_cast<LONG>(sourceDesc.Width) - s.left;
    if (static_cast<LONG>(destinationDesc.Width) - d.left < width)
        width = static_cast<LONG>(destinationDesc.Width) - d.left;
    LONG height = s.bottom - s.top;
    if (d.bottom - d.top < height) height = d.bottom - d.top;
    if (static_cast<LONG>(sourceDesc.Height) - s.top < height)
        height = static_cast<LONG>(sourceDesc.Height) - s.top;
    if (static_cast<LONG>(destinationDesc.Height) - d.top < height)
        height = static_cast<LONG>(destinationDesc.Height) - d.top;
    // An empty overlap counts as success with nothing copied. This also catches an origin beyond
    // the texture's edge, where the remaining width or height is negative.
    if (width <= 0 || height <= 0) return 0;
    // The box is in source coordinates with exclusive right and bottom edges. A 2D texture has a
    // depth of one, hence front 0 and back 1.
    D3D11_BOX box{static_cast<UINT>(s.left),         static_cast<UINT>(s.top),          0,
                  static_cast<UINT>(s.left + width), static_cast<UINT>(s.top + height), 1};
    // The call returns no result, so the 0 below says that the copy was issued, not that the
    // device accepted it.
    D3D11Api.context->CopySubresourceRegion(destination, 0, static_cast<UINT>(d.left),
                                            static_cast<UINT>(d.top), 0, source, 0, &box);
    return 0;
}

// ---- Formats ----

enum class Test { kNone, kTexture, kDrawable };
// What a row stores when no candidate passed: a fixed format, the format already chosen for
// another index, or zero for no format at all.
enum class Fallback { kFormat, kIndex, kZero };
// How the result is logged: with the chosen format's name, with a usable or not usable ending, as
// a fixed sentence, or not at all.
enum class Line { kNamed, kBlock, kFixed, kSilent };

// One choice: the candidates are tried from first to last under the row's test, the first that
// passes is stored at the index, and the fallback applies when none does.
struct FormatRow {
    int index;
    Test test;
    DXGI_FORMAT candidates[4];
    // Has to match the number of formats listed. Entries past it are zero and are not looked at; a
    // count of 0 sends the row straight to its fallback.
    int candidateCount;
    Fallback fallback;
    // Read as a format with Fallback::kFormat and as an index with Fallback::kIndex. In the second
    // case the row for that index must stand earlier in the table, as index 7 does by falling back
    // on 6, or a value from before this run is copied.
    int fallbackValue;  // a format, or an index
    Line line;
    const char16_t* taken;    // the format line, with %s
    const char16_t* none;     // the message when nothing passed (Fallback::kZero)
    const char16_t* blockOk;  // the %s of a block format's line when it passed
};

// Serves as the only candidate of the untested rows and as the fixed fallback of the 16 bit colour
// rows.
constexpr DXGI_FORMAT RGBA8 = DXGI_FORMAT_R8G8B8A8_UNORM;

// In the order they are chosen; rows 0 to 5 go between 11 and 12.
const FormatRow kFormatRows[] = {
    {6,
     Test::kTexture,
     {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM},
     2,
     Fallback::kFormat,
     RGBA8,
     Line::kNamed,
     u"16bit カラーフォーマットは %s です",
     nullptr,
     nullptr},
    {7,
     Test::kTexture,
     {DXGI_FORMAT_B8G8R8X8_UNORM},
     1,
     Fallback::kIndex,
     6,
     Line::kNamed,
     u"32bit カラーフォーマットは %s です",
     nullptr,
     nullptr},
    {8,
     Test::kTexture,
     {DXGI_FORMAT_B4G4R4A4_UNORM},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kNamed,
     u"アルファ付き 16bit カラーフォーマットは %s です",
     nullptr,
     nullptr},
    {9,
     Test::kNone,
     {RGBA8},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kNamed,
     u"アルファ付き 32bit カラーフォーマットは %s です",
     nullptr,
     nullptr},
    {10,
     Test::kTexture,
     {DXGI_FORMAT_B5G5R5A1_UNORM},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kNamed,
     u"アルファテスト用 16bit カラーフォーマットは %s です",
     nullptr,
     nullptr},
    {11,
     Test::kNone,
     {RGBA8},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kNamed,
     u"アルファテスト用 32bit カラーフォーマットは %s です",
     nullptr,
     nullptr},
    {0,
     Test::kNone,
     {RGBA8},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kSilent,
     nullptr,
     nullptr,
     nullptr},
    {1,
     Test::kNone,
     {RGBA8},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kSilent,
     nullptr,
     nullptr,
     nullptr},
    {2,
     Test::kNone,
     {RGBA8},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kSilent,
     nullptr,
     nullptr,
     nullptr},
    {3,
     Test::kNone,
     {RGBA8},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kSilent,
     nullptr,
     nullptr,
     nullptr},
    {4,
     Test::kNone,
     {RGBA8},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kSilent,
     nullptr,
     nullptr,
     nullptr},
    {5,
     Test::kNone,
     {RGBA8},
     1,
     Fallback::kFormat,
     RGBA8,
     Line::kSilent,
     nullptr,
     nullptr,
     nullptr},
    {12,
     Test::kTexture,
     {DXGI_FORMAT_BC1_UNORM},
     1,
     Fallback::kIndex,
     10,
     Line::kBlock,
     u"ＤＸＴ１テクスチャフォーマットは%s",
     nullptr,
     u" DXGI_FORMAT_BC1_UNORM です"},
    {13,
     Test::kNone,
     {},
     0,
     Fallback::kIndex,
     9,
     Line::kFixed,
     u"ＤＸＴ２テクスチャフォーマットは使えません",
     nullptr,
     nullptr},
    {14,
     Test::kTexture,
     {DXGI_FORMAT_BC2_UNORM},
     1,
     Fallback::kIndex,
     9,
     Line::kBlock,
     u"ＤＸＴ３テクスチャフォーマットは%s",
     nullptr,
     u" DXGI_FORMAT_BC2_UNORM です"},
    {15,
     Test::kNone,
     {},
     0,
     Fallback::kIndex,
     9,
     Line::kFixed,
     u"ＤＸＴ４テクスチャフォーマットは使えません",
     nullptr,
     nullptr},
    {16,
     Test::kTexture,
     {DXGI_FORMAT_BC3_UNORM},
     1,
     Fallback::kIndex,
     9,
     Line::kBlock,
     u"ＤＸＴ５テクスチャフォーマットは%s",
     nullptr,
     u" DXGI_FORMAT_BC3_UNORM です"},
    {17,
     Test::kTexture,
     {DXGI_FORMAT_BC7_UNORM},
     1,
     Fallback::kIndex,
     9,
     Line::kBlock,
     u"BC7_UNORM テクスチャフォーマットは%s",
     nullptr,
     u" DXGI_FORMAT_BC7_UNORM です"},
    {18,
     Test::kTexture,
     {DXGI_FORMAT_BC7_UNORM_SRGB},
     1,
     Fallback::kIndex,
     9,
     Line::kBlock,
     u"BC7_UNORM_SRGB テクスチャフォーマットは%s",
     nullptr,
     u" DXGI_FORMAT_BC7_UNORM_SRGB です"},
    {24,
     Test::kTexture,
     {DXGI_FORMAT_R16G16B16A16_UNORM},
     1,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {25,
     Test::kTexture,
     {DXGI_FORMAT_R16G16B16A16_FLOAT},
     1,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {26,
     Test::kTexture,
     {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     2,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {27,
     Test::kTexture,
     {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, RGBA8},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {28,
     Test::kTexture,
     {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {29,
     Test::kTexture,
     {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
      DXGI_FORMAT_R32G32B32A32_FLOAT},
     4,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {30,
     Test::kTexture,
     {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
      DXGI_FORMAT_R16G16B16A16_FLOAT},
     4,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {31,
     Test::kTexture,
     {DXGI_FORMAT_R8G8_UNORM, RGBA8},
     2,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {32,
     Test::kTexture,
     {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
     2,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {33,
     Test::kTexture,
     {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {34,
     Test::kTexture,
     {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\\n",
     nullptr},
    {35,
     Test::kDrawable,
     {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, RGBA8},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用 16bit カラーフォーマットは %s です",
     u"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n",
     nullptr},
    {36,
     Test::kDrawable,
     {DXGI_FORMAT_B8G8R8X8_UNORM, RGBA8},
     2,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用 32bit カラーフォーマットは %s です",
     u"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n",
     nullptr},
    {37,
     Test::kDrawable,
     {RGBA8},
     1,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n",
     nullptr},
    {38,
     Test::kDrawable,
     {DXGI_FORMAT_R16G16B16A16_UNORM},
     1,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {39,
     Test::kDrawable,
     {DXGI_FORMAT_R16G16B16A16_FLOAT},
     1,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {40,
     Test::kDrawable,
     {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     2,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {41,
     Test::kDrawable,
     {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, RGBA8},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {42,
     Test::kDrawable,
     {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {43,
     Test::kDrawable,
     {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
      DXGI_FORMAT_R32G32B32A32_FLOAT},
     4,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 16 "
     u"ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {44,
     Test::kDrawable,
     {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
      DXGI_FORMAT_R16G16B16A16_FLOAT},
     4,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 32 "
     u"ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {45,
     Test::kDrawable,
     {DXGI_FORMAT_R8G8_UNORM, RGBA8},
     2,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {46,
     Test::kDrawable,
     {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
     2,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {47,
     Test::kDrawable,
     {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 16 "
     u"ビット型カラーフォーマットがありませんでした\n",
     nullptr},
    {48,
     Test::kDrawable,
     {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
     3,
     Fallback::kZero,
     0,
     Line::kNamed,
     u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 32 "
     u"ビット型カラーフォーマットがありませんでした\n",
     nullptr},
};

// Links a format value to the text shown in the log.
struct FormatName {
    int format;
    const char16_t* name;
};

// Holds every format that can be named in a log line here. A candidate added to kFormatRows needs
// an entry as well, or its line reads DXGI_FORMAT_UNKNOWN.
const FormatName kFormatNames[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, u"DXGI_FORMAT_R32G32B32A32_FLOAT"},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, u"DXGI_FORMAT_R16G16B16A16_FLOAT"},
    {DXGI_FORMAT_R16G16B16A16_UNORM, u"DXGI_FORMAT_R16G16B16A16_UNORM"},
    {DXGI_FORMAT_R32G32_FLOAT, u"DXGI_FORMAT_R32G32_FLOAT"},
    {DXGI_FORMAT_R8G8B8A8_UNORM, u"DXGI_FORMAT_R8G8B8A8_UNORM"},
    {DXGI_FORMAT_R16G16_FLOAT, u"DXGI_FORMAT_R16G16_FLOAT"},
    {DXGI_FORMAT_R16G16_UNORM, u"DXGI_FORMAT_R16G16_UNORM"},
    {DXGI_FORMAT_D32_FLOAT, u"DXGI_FORMAT_D32_FLOAT"},
    {DXGI_FORMAT_R32_FLOAT, u"DXGI_FORMAT_R32_FLOAT"},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, u"DXGI_FORMAT_D24_UNORM_S8_UINT"},
    {DXGI_FORMAT_R8G8_UNORM, u"DXGI_FORMAT_R8G8_UNORM"},
    {DXGI_FORMAT_R16_FLOAT, u"DXGI_FORMAT_R16_FLOAT"},
    {DXGI_FORMAT_D16_UNORM, u"DXGI_FORMAT_D16_UNORM"},
    {DXGI_FORMAT_R16_UNORM, u"DXGI_FORMAT_R16_UNORM"},
    {DXGI_FORMAT_R8_UNORM, u"DXGI_FORMAT_R8_UNORM"},
    {DXGI_FORMAT_BC1_UNORM, u"DXGI_FORMAT_BC1_UNORM"},
    {DXGI_FORMAT_BC2_UNORM, u"DXGI_FORMAT_BC2_UNORM"},
    {DXGI_FORMAT_BC3_UNORM, u"DXGI_FORMAT_BC3_UNORM"},
    {DXGI_FORMAT_B5G6R5_UNORM, u"DXGI_FORMAT_B5G6R5_UNORM"},
    {DXGI_FORMAT_B5G5R5A1_UNORM, u"DXGI_FORMAT_B5G5R5A1_UNORM"},
    {DXGI_FORMAT_B8G8R8A8_UNORM, u"DXGI_FORMAT_B8G8R8A8_UNORM"},
    {DXGI_FORMAT_B8G8R8X8_UNORM, u"DXGI_FORMAT_B8G8R8X8_UNORM"},
    {DXGI_FORMAT_BC7_UNORM, u"DXGI_FORMAT_BC7_UNORM"},
    {DXGI_FORMAT_BC7_UNORM_SRGB, u"DXGI_FORMAT_BC7_UNORM_SRGB"},
    {DXGI_FORMAT_B4G4R4A4_UNORM, u"DXGI_FORMAT_B4G4R4A4_UNORM"},
};

// True only when the query succeeds and all requested bits are present. A failed query counts as
// not supported, which sends the choice on to the next candidate.
bool Supports(DXGI_FORMAT format, UINT bits) {
    UINT support = 0;
    return G_D3D11_CheckFormatSupport(format, &support) == S_OK && (support & bits) == bits;
}

// A drawable format must be usable as a 2D texture and as a render target, so a format that offers
// just one of the two is passed over.
bool Passes(Test test, DXGI_FORMAT format) {
    switch (test) {
        case Test::kNone:
            return true;
        case Test::kTexture:
            return Supports(format, D3D11_FORMAT_SUPPORT_TEXTURE2D);
        case Test::kDrawable:
            return Supports(format,
                            D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET);
    }
    return false;
}

// Picks, stores and logs the format of one row. Storing comes before the next row is handled,
// which is what lets Fallback::kIndex read earlier results.
void ChooseRow(const FormatRow& row) {
    int* formats = D3D11DeviceFormats.formats;
    int chosen = -1;
    // Stops at the first pass, so the order of the candidates is the order of preference. For
    // index 27 R8 is tried first, then R8G8, then RGBA8, each wider than the one before.
    for (int c = 0; c < row.candidateCount && chosen < 0; ++c) {
        if (Passes(row.test, row.candidates[c])) chosen = row.candidates[c];
    }
    // Taken before the fallback overwrites chosen, because the log lines below differ between a
    // passed candidate and a fallback.
    const bool passed = chosen >= 0;
    if (!passed) {
        switch (row.fallback) {
            case Fallback::kFormat:
                chosen = row.fallbackValue;
                break;
            case Fallback::kIndex:
                // If BC1 is not supported, index 12 takes what index 10 got, so a request for that
                // index still yields an uncompressed format.
                chosen = formats[row.fallbackValue];
                break;
            case Fallback::kZero:
                chosen = 0;
                break;
        }
    }
    formats[row.index] = chosen;
    switch (row.line) {
        case Line::kSilent:
            break;
        case Line::kFixed:
            WriteLogFormatUtf16(row.taken);
            break;
        case Line::kBlock:
            // Only says whether the block format itself can be used; the format that replaces it
            // is not named in this line.
            WriteLogFormatUtf16(row.taken, passed ? row.blockOk : u"使えません");
            break;
        case Line::kNamed:
            // A fallback to a real format is logged like a normal choice, with the name of the
            // format in use. Only a row that ended at zero gets the message that nothing was
            // found.
            if (passed || row.fallback != Fallback::kZero) {
                WriteLogFormatUtf16(row.taken, G_D3D11_GetDxgiFormatName(chosen));
            } else {
                // The message as it stands; a line break after it where it has none, so that
                // the next line starts on its own.
                WriteLogTextUtf16(row.none);
                std::u16string_view text(row.none);
                if (text.empty() || text.back() != u'\n') WriteLogTextUtf16(u"\n");
            }
            break;
    }
}

// The three formats belong to one depth buffer: that of the texture, that for reading it in a
// shader, and that for binding it as depth. They have to be set together, since the views must be
// compatible with the texture's format.
void SetDepthFormats(int index, DXGI_FORMAT texture, DXGI_FORMAT view, DXGI_FORMAT depthStencil) {
    D3D11DeviceFormats.depthTextureFormat[index] = texture;
    D3D11DeviceFormats.depthViewFormat[index] = view;
    D3D11DeviceFormats.depthStencilViewFormat[index] = depthStencil;
}

// Copies all three formats, so a depth size that is not supported uses a complete, matching set
// from another index.
void CopyDepthFormats(int to, int from) {
    SetDepthFormats(to, static_cast<DXGI_FORMAT>(D3D11DeviceFormats.depthTextureFormat[from]),
                    static_cast<DXGI_FORMAT>(D3D11DeviceFormats.depthViewFormat[from]),
                    static_cast<DXGI_FORMAT>(D3D11DeviceFormats.depthStencilViewFormat[from]));
}

// Fills index 0 with 16 bit, 1 with 24 bit and 2 with 32 bit depth. Each unsupported size takes
// over the one before it, so the order matters: with neither D24 nor D32 supported, index 1 copies
// 0, index 2 copies 1, and all three hold D16.
void ChooseDepthFormats() {
    // Set without a support check, as this is the end of the fallback chain.
    SetDepthFormats(0, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_D16_UNORM);
    WriteLogFormatUtf16(u"16bit Zバッファフォーマットは %s です",
                        G_D3D11_GetDxgiFormatName(DXGI_FORMAT_D16_UNORM));
    if (Supports(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL)) {
        // The texture is typeless so that the same memory can be viewed both as depth and stencil
        // and as a readable colour format.
        SetDepthFormats(1, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
                        DXGI_FORMAT_D24_UNORM_S8_UINT);
    } else {
        CopyDepthFormats(1, 0);
    }
    // Names the depth stencil view format, since the typeless texture format has no entry in
    // kFormatNames. After a fallback the line shows the smaller format really used.
    WriteLogFormatUtf16(u"24bit Zバッファフォーマットは %s です",
                        G_D3D11_GetDxgiFormatName(D3D11DeviceFormats.depthStencilViewFormat[1]));
    if (Supports(DXGI_FORMAT_D32_FLOAT, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL)) {
        SetDepthFormats(2, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_D32_FLOAT);
    } else {
        CopyDepthFormats(2, 1);
    }
    WriteLogFormatUtf16(u"32bit Zバッファフォーマットは %s です",
                        G_D3D11_GetDxgiFormatName(D3D11DeviceFormats.depthStencilViewFormat[2]));
}

// ---- Colour formats ----

struct ColorFormatDescription {
    // Describes a pixel layout in one of two ways: by colour masks with channels 0, or, where the
    // masks are all 0, by channel count, bits per channel and whether they are floating point.
    DXGI_FORMAT format;
    int bits;
    std::uint32_t red, green, blue, alpha;
    int channels, channelBits, isFloat;
};

// In the mask rows each mask marks the bits of one colour: for B5G6R5, 0xF800 is the upper five
// bits for red, 0x7E0 the middle six for green and 0x1F the lower five for blue. In the channel
// rows channels times channelBits gives bits, as 4 x 16 = 64. A row's position is also its
// position in D3D11DeviceFormats.colorFormats, so both are looked up with one index.
const ColorFormatDescription kColorFormats[kD3D11ColorFormatCount] = {
    {DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 64, 0, 0, 0, 0, 4, 16, 0},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 64, 0, 0, 0, 0, 4, 16, 1},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 128, 0, 0, 0, 0, 4, 32, 1},
    {DXGI_FORMAT_R8_UNORM, 8, 0, 0, 0, 0, 1, 8, 0},
    {DXGI_FORMAT_R16_UNORM, 16, 0, 0, 0, 0, 1, 16, 0},
    {DXGI_FORMAT_R16_FLOAT, 16, 0, 0, 0, 0, 1, 16, 1},
    {DXGI_FORMAT_R32_FLOAT, 32, 0, 0, 0, 0, 1, 32, 1},
    {DXGI_FORMAT_R8G8_UNORM, 16, 0, 0, 0, 0, 2, 8, 0},
    {DXGI_FORMAT_R16G16_UNORM, 32, 0, 0, 0, 0, 2, 16, 0},
    {DXGI_FORMAT_R16G16_FLOAT, 32, 0, 0, 0, 0, 2, 16, 1},
    {DXGI_FORMAT_R32G32_FLOAT, 64, 0, 0, 0, 0, 2, 32, 1},
};

// Writes fixed values and asks the device nothing. G_D3D11_SetupDevice logs some of them later, so
// it has to run before those lines.
void WriteCapabilities() {
    GraphicsSystemStateData& g = GraphicsSystemState;
    g.ReverseSubtractCapable = 1;
    g.SquareTexturesOnly = 0;
    g.PowerOfTwoTexturesOnly = 0;
    g.NonPowerOfTwoConditional = 1;
    g.NoHalfPixelOffset = 1;
    g.VertexColorIsBgra = 1;
    g.MaxVertexIndex = 0xFFFF;
    g.MaxPrimitiveCount = 0x7FFFFFFF;
    // The Direct3D 11 limit for feature level 11 hardware, 16384 texels on each side.
    g.MaxTextureWidth = static_cast<int>(D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION);
    g.MaxTextureHeight = static_cast<int>(D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION);
    g.MaxTextureSize =
        g.MaxTextureWidth < g.MaxTextureHeight ? g.MaxTextureWidth : g.MaxTextureHeight;
    g.RenderTargetCount = static_cast<int>(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT);
    D3D11DeviceState.separateAlphaBlend = 1;
    // Comes last, so that whoever reacts to the change finds the values above already written.
    D3D11Links.raiseStateChanged();
}

// The desktop rectangle of the display used for full screen.
void WriteFullScreenDisplayRect() {
    // In a window, or when no full screen resolution mode is in effect, DisplayRect is left
    // untouched.
    if (IsWindowedMode() != 0 || GetFullScreenResolutionModeInEffect() == 0) return;
    ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
    // The display list is built on first need. It may still be null afterwards, so the pointer and
    // the index are both tested before the rectangle is copied.
    if (s.Displays == nullptr) EnumerateDisplays();
    int display = DisplayInUse();
    if (s.Displays != nullptr && display >= 0 && display < s.DisplayCount)
        s.DisplayRect = s.Displays[display].DesktopRect;
}

}  // namespace

// Puts all six pointers back on the functions above and forgets the stored targets. It does not
// unbind anything from the context; it only drops the record of what was bound.
void ResetD3D11BackEndLinks() {
    StandIn = {};
    D3D11Links.changeRenderTarget = &StandInChangeRenderTarget;
    D3D11Links.changeDepthStencil = &StandInChangeDepthStencil;
    D3D11Links.renderTarget = &StandInRenderTarget;
    D3D11Links.setRefreshAll = &StandInSetRefreshAll;
    D3D11Links.raiseStateChanged = &StandInRaiseStateChanged;
    D3D11Links.stretchRect = &StandInStretchRect;
}

namespace {
// The stand-ins are there from program start.
const int kLinksReady = (ResetD3D11BackEndLinks(), 1);
}  // namespace

// Searches the table from the start and never returns null, so the result can go straight into a
// %s. Zero and unlisted formats give DXGI_FORMAT_UNKNOWN.
const char16_t* G_D3D11_GetDxgiFormatName(int format) {
    for (const FormatName& n : kFormatNames) {
        if (n.format == format) return n.name;
    }
    return u"DXGI_FORMAT_UNKNOWN";
}

// Returns 0 both for an index out of range and for an index where no format was found, so a caller
// has to treat 0 as not available.
int G_D3D11_GetImageFormat(int index) {
    if (index < 0 || index >= kD3D11ImageFormatCount) return 0;
    return D3D11DeviceFormats.formats[index];
}

// Needs a created device, as the support checks ask it. Running it again overwrites every choice
// it made before.
int G_D3D11_ChooseFormats() {
    (void)kLinksReady;
    D3D11DeviceFormatsRecord& f = D3D11DeviceFormats;
    f.screenFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    WriteLogFormatUtf16(u"画面のフォーマットは %s です", G_D3D11_GetDxgiFormatName(f.screenFormat));
    ChooseDepthFormats();
    // No row of the table covers these five indices, so they are cleared here and read as not
    // available.
    for (int i = 19; i <= 23; ++i) f.formats[i] = 0;
    for (const FormatRow& row : kFormatRows) ChooseRow(row);
    // Has to follow the table, because it copies one of its results: the drawable 32 bit format
    // when the screen has 32 colour bits, the drawable 16 bit format for any other depth.
    f.formats[49] = GetScreenColorBits() == 32 ? f.formats[36] : f.formats[35];
    // Set without a support check and without a log line.
    f.formats[50] = DXGI_FORMAT_R8_UNORM;
    return 0;
}

// Builds the device from nothing, each step using what the one before it produced. A failing step
// returns -1 at once and undoes nothing; what was already created stays until the next release.
int G_D3D11_SetupDevice() {
    // Makes a repeated call possible: whatever an earlier or half finished setup left behind goes
    // first.
    G_D3D11_ReleaseDevice();
    if (G_DXGI_CreateFactory(1) < 0) return -1;
    if (G_D3D11_EnumerateAdapters() < 0) return -1;
    if (G_D3D11_CreateDevice() < 0) return -1;
    if (G_D3D11_SetupOutputWindow(GetDrawTargetWindow(), 1) < 0) return -1;
    WriteFullScreenDisplayRect();
    WriteCapabilities();
    const D3D11AdapterTableRecord& table = D3D11AdapterTable;
    // The chosen index is checked against the table before use; when it does not name an adapter,
    // only the log line is left out.
    if (D3D11Api.chosenAdapter >= 0 && D3D11Api.chosenAdapter < table.adapterCount)
        WriteLogFormatUtf16(u"Graphics Device:%s",
                            table.adapters[D3D11Api.chosenAdapter].desc.Description);
    G_D3D11_ChooseFormats();
    WriteLogFormatUtf16(u"使用する機能レベル:%s", D3D11Api.featureLevel == D3D_FEATURE_LEVEL_11_1
                                                      ? u"D3D_FEATURE_LEVEL_11_1"
                                                      : u"D3D_FEATURE_LEVEL_11_0");
    WriteLogFormatUtf16(u"同時にレンダリングできるバッファの数:%d",
                        GraphicsSystemState.RenderTargetCount);
    WriteLogFormatUtf16(u"最大テクスチャサイズ　幅:%d 高さ:%d", GraphicsSystemState.MaxTextureWidth,
                        GraphicsSystemState.MaxTextureHeight);
    // The result is dropped on purpose: the call is made for its side effect of building the
    // colour format table during setup instead of at the first later request.
    G_D3D11_GetDxgiColorFormat(static_cast<DXGI_FORMAT>(D3D11DeviceFormats.screenFormat));
    return 0;
}

// Returns a pointer into a table that lives as long as the program, so the caller neither frees it
// nor has to copy it. A format without a row gives null. The first call builds the table without a
// lock.
const COLORFORMAT* G_D3D11_GetDxgiColorFormat(DXGI_FORMAT format) {
    D3D11DeviceFormatsRecord& f = D3D11DeviceFormats;
    if (f.colorFormatsBuilt == 0) {
        for (int i = 0; i < kD3D11ColorFormatCount; ++i) {
            const ColorFormatDescription& d = kColorFormats[i];
            InitColorFormatFromMasks(&f.colorFormats[i], d.bits, d.red, d.green, d.blue, d.alpha,
                                     d.channels, d.channelBits, d.isFloat);
        }
        // Raised only after the loop, and not lowered again in this function, so the masks are
        // turned into COLORFORMAT records once.
        f.colorFormatsBuilt = 1;
    }
    for (int i = 0; i < kD3D11ColorFormatCount; ++i) {
        if (kColorFormats[i].format == format) return &f.colorFormats[i];
    }
    return nullptr;
}

// Does not unbind the view; a caller that may still have it bound has to do that first, as
// G_D3D11_CreateDepthBuffer does. Clearing the record keeps a second call from releasing the same
// objects again.
int G_D3D11_ReleaseDepthBuffer() {
    D3D11ScreenDepthBufferRecord& z = D3D11ScreenDepthBuffer;
    G_D3D11_ReleaseTexture2D(z.texture);
    G_D3D11_ReleaseDepthStencilView(z.view);
    z = {};
    return 0;
}

// Replaces the screen depth buffer with one of the current screen size. The old one goes before
// the new one is made, so after a failure there is none: the record stays empty and -1 is
// returned.
int G_D3D11_CreateDepthBuffer() {
    if (D3D11Api.device == nullptr) return -1;
    D3D11ScreenDepthBufferRecord& z = D3D11ScreenDepthBuffer;
    // The cache must not keep the view that goes now.
    if (z.view != nullptr) D3D11Links.changeDepthStencil(nullptr, nullptr);
    G_D3D11_ReleaseDepthBuffer();

    WriteLogTextUtf16(u"深度バッファを作成します.... ");
    // The size is read anew on each call, so this has to be called again after the screen size
    // changes.
    int width = 0, height = 0;
    GetScreenSize(&width, &height);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    // Index 0 is the 16 bit depth format, which G_D3D11_ChooseFormats must have set before this
    // point.
    desc.Format = static_cast<DXGI_FORMAT>(D3D11DeviceFormats.depthTextureFormat[0]);
    // A texture needs at least one sample, so a count of 0 is raised to 1. The count and quality
    // are those of the screen, because colour and depth targets bound together must agree in them.
    desc.SampleDesc.Count =
        D3D11DeviceState.screenSampleCount > 0 ? D3D11DeviceState.screenSampleCount : 1;
    desc.SampleDesc.Quality = static_cast<UINT>(D3D11DeviceState.screenSampleQuality);
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(G_D3D11_CreateTexture2DDirect(&desc, nullptr, &texture)) || texture == nullptr) {
        WriteLogTextUtf16(u"深度バッファ用 Texture2D の作成に失敗しました\n");
        return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc{};
    viewDesc.Format = static_cast<DXGI_FORMAT>(D3D11DeviceFormats.depthStencilViewFormat[0]);
    viewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipSlice = 0;
    ID3D11DepthStencilView* view = nullptr;
    if (FAILED(G_D3D11_CreateDepthStencilViewDirect(texture, &viewDesc, &view)) ||
        view == nullptr) {
        // The record does not hold the texture yet, so it has to be released here or it would
        // leak.
        G_D3D11_ReleaseTexture2D(texture);
        WriteLogTextUtf16(u"深度バッファ用 DepthStencilView の作成に失敗しました\n");
        return -1;
    }
    // Ownership passes to the record only now that both objects exist; G_D3D11_ReleaseDepthBuffer
    // releases them from here on.
    z.texture = texture;
    z.view = view;
    z.width = width;
    z.height = height;
    D3D11Links.changeDepthStencil(texture, view);
    // A new texture made without initial data has undefined contents. Depth 1.0 is the far end of
    // the range, so the first thing drawn passes a less-than test; the stencil is not cleared, as
    // the 16 bit format has none.
    G_D3D11_ClearDepthStencilViewDirect(view, D3D11_CLEAR_DEPTH, 1.0f, 0);
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

}  // namespace ZiDaz
