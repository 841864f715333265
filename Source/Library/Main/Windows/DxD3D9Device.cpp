/*
 * Creates the Direct3D 9 device, finds out what it can do and keeps the answers in D3D9BackEnd for
 * the rest of the back end, while the device pointers go to D3D9Api. G_D3D9_SetupDevice drops the
 * old device, tries creation with ever plainer screen settings, then reads the capabilities, fills
 * the format table and measures the quicker way to read the back buffer. The order matters: each
 * format check is made against the display format, which is known only once the back buffer
 * exists. G_D3D9_FinishSetup draws test discs, so it needs the finished device. The readers at the
 * end return what was stored.
 */
#include "Main/Windows/DxD3D9Device.h"

#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemImg.h"
#include "Main/DxMemImgScreen.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

// The multisample fields work both ways: they hold the request before creation and the type and
// quality the adapter could give afterwards.
D3D9BackEndRecord D3D9BackEnd;

namespace {

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}

ScreenModeSettingsData& Screen() {
    return GraphicsSystemState.ScreenModeSettings;
}

bool ThirtyTwoBitScreen() {
    return Screen().ColorBitDepth == 32;
}

// The depth and the default colour type of memory images change together, so that new images keep
// matching the screen.
void SetScreenColorBits(int bits) {
    Screen().ColorBitDepth = bits;
    SetDefaultMemImgColorType(ScreenMemImgColorType(bits));
}

// Adapter 0 stands in unless a display was chosen explicitly and its index is above 0.
UINT ChosenAdapter() {
    const ScreenModeSettingsData& s = Screen();
    return s.DisplayChosen != 0 && s.ChosenDisplay > 0 ? static_cast<UINT>(s.ChosenDisplay) : 0;
}

// The shader model the adapter offers, by the rule the front end reports it with: 300 when both
// shader versions reach 3.0, 200 when either reaches 2.0, else 0.
int AdapterShaderModel() {
    D3DCAPS9 caps{};
    // A failed query counts as no shader support, which makes the set-up switch multisampling off.
    if (FAILED(G_D3D9_GetAdapterCaps(ChosenAdapter(), D3DDEVTYPE_HAL, &caps))) return 0;
    // The low word holds the major and minor version: 0xFFFE0300 becomes 0x300, that is 3.0.
    DWORD vs = caps.VertexShaderVersion & 0xFFFF;
    DWORD ps = caps.PixelShaderVersion & 0xFFFF;
    if (vs >= 0x300 && ps >= 0x300) return 300;
    if (vs >= 0x200 || ps >= 0x200) return 200;
    return 0;
}

// ---- The format table ----

struct FormatCandidates {
    // Index into D3D9BackEnd.formats.
    int row;
    DWORD usage;
    // In order of preference. Unused places are zero, which is D3DFMT_UNKNOWN and ends the list; a
    // list of four runs to the end of the array.
    D3DFORMAT candidates[4];
    const char16_t* line;     // "%s" takes the chosen format's name
    const char16_t* failure;  // written when no candidate is accepted; null: nothing
};

// The rows with a plain candidate list, in the order they are filled.
const FormatCandidates kColor16Row = {
    6,
    0,
    {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
    u"16bit カラーフォーマットは %s です",
    u"使用できる 16bit カラーフォーマットが見つかりませんでした\n"};

// These rows are required: one without a usable candidate makes G_D3D9_ChooseFormats fail. Rows 8
// and 9 hold the same two formats in opposite order, so each falls back to the other's depth.
const FormatCandidates kAlphaRows[] = {
    {8,
     0,
     {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8},
     u"アルファ付き 16bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
    {9,
     0,
     {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
     u"アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
    {10,
     0,
     {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
     u"アルファテスト用 16bit カラーフォーマットは %s です",
     u"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
    {11,
     0,
     {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4},
     u"アルファテスト用 32bit カラーフォーマットは %s です",
     u"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
};

// These rows are optional and may end as D3DFMT_UNKNOWN. Where the exact channel count is not
// offered, formats with more channels follow: row 29 tries R16F, then G16R16F, then the
// four-channel ones. Entry 36 must stay in the list, because reaching it is what triggers the
// choice of row 35.
const FormatCandidates kChannelRows[] = {
    {24,
     0,
     {D3DFMT_A16B16G16R16},
     u"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR整数16ビット型カラーフォーマットがありませんでした\n"},
    {25,
     0,
     {D3DFMT_A16B16G16R16F},
     u"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {26,
     0,
     {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できるABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {27,
     0,
     {D3DFMT_A8R8G8B8},
     u"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
    {28,
     0,
     {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
    {29,
     0,
     {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {30,
     0,
     {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {31,
     0,
     {D3DFMT_A8R8G8B8},
     u"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
    {32,
     0,
     {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
    {33,
     0,
     {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {34,
     0,
     {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    // Row 35 depends on the display format: see ChooseDrawable16.
    {36,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
     u"描画用 32bit カラーフォーマットは %s です",
     u"使用できる描画用 32bit カラーフォーマットがありませんでした\n"},
    {37,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
     u"描画用アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"},
    {38,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_A16B16G16R16},
     u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n"},
    {39,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_A16B16G16R16F},
     u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {40,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {41,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8},
     u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
    {42,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
    {43,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {44,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {45,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_A8L8, D3DFMT_A8R8G8B8},
     u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
    {46,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
    {47,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {48,
     D3DUSAGE_RENDERTARGET,
     {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
};

// The answer depends on the stored display format, so that has to be set before any row is chosen.
bool TextureFormatUsable(DWORD usage, D3DFORMAT format) {
    return SUCCEEDED(G_D3D9_CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3D9BackEnd.displayFormat, usage,
                                              D3DRTYPE_TEXTURE, format));
}

// The name a row's log line shows: two rows whose integer channels sit in A8R8G8B8 name it by
// the channel order they read it in.
const char16_t* RowFormatName(int row, D3DFORMAT format) {
    // Only the logged name differs; the row itself still stores D3DFMT_A8R8G8B8.
    if ((row == 31 || row == 45) && format == D3DFMT_A8R8G8B8) return u"D3DFMT_A8B8G8R8";
    return G_D3D9_GetFormatName(format);
}

// Tries the row's candidates in order; the first accepted one is stored and logged. Without one
// the failure line is written and the row becomes 0. Returns whether one was accepted.
bool ChooseRow(const FormatCandidates& r) {
    for (D3DFORMAT candidate : r.candidates) {
        // The zero-filled tail of a short list is not a format to ask about.
        if (candidate == D3DFMT_UNKNOWN) break;
        if (TextureFormatUsable(r.usage, candidate)) {
            D3D9BackEnd.formats[r.row] = candidate;
            WriteLogFormatUtf16(r.line, RowFormatName(r.row, candidate));
            return true;
        }
    }
    // The table outlives a device, so a row that finds nothing is cleared instead of keeping the
    // choice made for an earlier one.
    D3D9BackEnd.formats[r.row] = D3DFMT_UNKNOWN;
    if (r.failure != nullptr) WriteLogTextUtf16(r.failure);
    return false;
}

// Row 35: the display's own 16-bit format first.
void ChooseDrawable16() {
    // Any display format other than R5G6B5 puts X1R5G5B5 first. On an X8R8G8B8 display the order
    // is therefore X1R5G5B5, R5G6B5 and last X8R8G8B8.
    D3DFORMAT own = D3D9BackEnd.displayFormat == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    D3DFORMAT other = own == D3DFMT_R5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
    for (D3DFORMAT candidate : {own, other, D3DFMT_X8R8G8B8}) {
        if (TextureFormatUsable(D3DUSAGE_RENDERTARGET, candidate)) {
            D3D9BackEnd.formats[35] = candidate;
            WriteLogFormatUtf16(
                u"描画用 16bit カラーフォーマットは %s です",
                candidate == D3DFMT_X1R5G5B5 ? u"D3DFMT_R5G5B5" : G_D3D9_GetFormatName(candidate));
            return;
        }
    }
    D3D9BackEnd.formats[35] = D3DFMT_UNKNOWN;
    WriteLogTextUtf16(u"使用できる描画用 16bit カラーフォーマットがありませんでした\n");
}

// Rows 12 to 16: a block format when the adapter takes it, else the row named.
void ChooseBlockRow(int row, D3DFORMAT format, int fallbackRow, const char16_t* line,
                    const char16_t* acceptedText) {
    // The accepted text comes from the caller because G_D3D9_GetFormatName has no names for the
    // block formats.
    if (TextureFormatUsable(0, format)) {
        D3D9BackEnd.formats[row] = format;
        WriteLogFormatUtf16(line, acceptedText);
    } else {
        // The fallback row is copied as it is now, so it must have been filled before. The log
        // line says the block format cannot be used, yet the row still holds a format textures can
        // be made in.
        D3D9BackEnd.formats[row] = D3D9BackEnd.formats[fallbackRow];
        WriteLogFormatUtf16(line, u"使えません");
    }
}

// Rows 52 and 53: the first candidate that is a depth format of the adapter matching the display
// format. Returns whether one was.
bool ChooseDepthRow(int row, const D3DFORMAT (&candidates)[3], const char16_t* line) {
    D3DFORMAT display = D3D9BackEnd.displayFormat;
    for (D3DFORMAT candidate : candidates) {
        // The display format is passed twice, as the adapter's format and as that of the render
        // target the depth buffer is paired with. A result of 0 means a match; without any,
        // neither the row nor the log is touched.
        if (G_D3D9_CheckDepthFormat(0, D3DDEVTYPE_HAL, display, display, candidate) == 0) {
            D3D9BackEnd.formats[row] = candidate;
            WriteLogFormatUtf16(line, G_D3D9_GetFormatName(candidate));
            return true;
        }
    }
    return false;
}

// ---- Colour descriptions ----

struct FormatDescription {
    D3DFORMAT format;
    // A format is described in one of two ways. Packed colours give the bits per pixel and the
    // masks and leave the channel fields 0; channel formats give count, width and float flag and
    // leave bits and masks 0.
    int bits;
    std::uint32_t red, green, blue, alpha;
    int channels, channelBits, isFloat;
};

// The masks apply to the pixel read as one little-endian number: R5G6B5 has red 0xF800, green
// 0x7E0 and blue 0x1F, which is 5, 6 and 5 bits. Formats absent here make
// G_D3D9_GetFormatColorData return null.
const FormatDescription kFormatDescriptions[] = {
    {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
    {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
    {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
    {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
    {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
    {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
    {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
    {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
    {D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
    {D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
    {D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
    {D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
    {D3DFMT_A8L8, 0, 0, 0, 0, 0, 2, 8, 0},
    {D3DFMT_V8U8, 0, 0, 0, 0, 0, 2, 8, 0},
    {D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
    {D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
    {D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
    {D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
    {D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
    {D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
};
constexpr int kFormatDescriptionCount =
    sizeof(kFormatDescriptions) / sizeof(kFormatDescriptions[0]);
// The count sizes the result array below, so adding or removing a row has to be confirmed here.
static_assert(kFormatDescriptionCount == 26);

// Runs parallel to kFormatDescriptions: entry i is built from row i, at the first request.
COLORFORMAT FormatColorData[kFormatDescriptionCount];
int FormatColorDataReady = 0;

// ---- Device creation ----

struct CreationAttempt {
    D3DPRESENT_PARAMETERS parameters;
    // Handed to the device only for exclusive full screen through the Ex interface.
    D3DDISPLAYMODEEX fullScreenMode;
    bool exclusive;
};

// Steps 1 to 4 of the creation: the present parameters for the screen settings. -1 for a colour
// depth the back buffer cannot have.
int PreparePresentParameters(CreationAttempt* a) {
    // Fields not assigned below must be zero; the refresh rate, for one, has to be 0 for a
    // windowed device.
    std::memset(a, 0, sizeof(*a));
    D3DPRESENT_PARAMETERS& p = a->parameters;
    ScreenModeSettingsData& s = Screen();
    a->exclusive = IsExclusiveFullScreen();
    if (a->exclusive) {
        // The choice comes first because FullScreenMode is read right after it for the size and
        // the refresh rate.
        SelectFullScreenDisplayMode();
        const DisplayMode& mode = s.FullScreenMode;
        switch (s.ColorBitDepth) {
            case 16:
                // R5G6B5 is taken when the adapter lists at least one display mode in it;
                // otherwise the 15-bit layout is the 16-bit back buffer.
                p.BackBufferFormat =
                    D3D9Api.direct3D->GetAdapterModeCount(ChosenAdapter(), D3DFMT_R5G6B5) > 0
                        ? D3DFMT_R5G6B5
                        : D3DFMT_X1R5G5B5;
                break;
            case 32:
                p.BackBufferFormat = D3DFMT_X8R8G8B8;
                break;
            default:
                WriteLogTextUtf16(u"非対応のバックバッファービット深度が指定されました\n");
                // The failure is not final: G_D3D9_SetupDevice answers it by setting the depth to
                // 32 and creating again.
                return -1;
        }
        p.BackBufferWidth = static_cast<UINT>(mode.Width);
        p.BackBufferHeight = static_cast<UINT>(mode.Height);
        p.BackBufferCount = 1;
        p.Windowed = FALSE;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.FullScreen_RefreshRateInHz = static_cast<UINT>(mode.RefreshRate);
        // CreateDeviceEx wants the structure size filled in and a mode that agrees with the
        // present parameters, so the values are copied from there and not chosen again.
        a->fullScreenMode.Size = sizeof(D3DDISPLAYMODEEX);
        a->fullScreenMode.Width = p.BackBufferWidth;
        a->fullScreenMode.Height = p.BackBufferHeight;
        a->fullScreenMode.RefreshRate = p.FullScreen_RefreshRateInHz;
        a->fullScreenMode.Format = p.BackBufferFormat;
        a->fullScreenMode.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
        WriteLogFormatUtf16(u"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します",
                            p.BackBufferWidth, p.BackBufferHeight, mode.RefreshRate);
        // A setting of 1 stops composition from being turned off here, and 2 stops it from being
        // turned on in the other branch; with any other value it follows the screen mode.
        if (D3D9BackEnd.desktopCompositionSetting != 1) {
            SetDesktopCompositionEnabled(0);
            // The table is made ready before its pointer is read. On a system without the function
            // the log does not claim that composition was turned off.
            EnsureSystemApiTable();
            if (SystemApi.DwmEnableComposition != nullptr)
                WriteLogTextUtf16(u"Desktop Window Manager を無効にしました\n");
        }
    } else {
        D3DDISPLAYMODE current{};
        D3D9Api.direct3D->GetAdapterDisplayMode(0, &current);
        // A device that is not exclusive takes over the desktop's pixel format, so the colour
        // depth that was asked for does not count in this branch.
        p.BackBufferFormat = current.Format;
        p.BackBufferCount = 1;
        p.Windowed = TRUE;
        if (IsWindowedMode() == 0) {
            // Full screen at the desktop's own mode: the front end picks the mode to cover.
            SelectFullScreenDisplayMode();
            p.BackBufferWidth = static_cast<UINT>(s.FullScreenMode.Width);
            p.BackBufferHeight = static_cast<UINT>(s.FullScreenMode.Height);
        } else {
            p.BackBufferWidth = static_cast<UINT>(s.Width);
            p.BackBufferHeight = static_cast<UINT>(s.Height);
        }
        // The front end's depth is brought in line with the desktop: a program that asked for 16
        // bits on an X8R8G8B8 desktop continues with 32. An unlisted format leaves the depth
        // unchanged.
        switch (current.Format) {
            case D3DFMT_X8R8G8B8:
                SetScreenColorBits(32);
                break;
            case D3DFMT_R5G6B5:
            case D3DFMT_X1R5G5B5:
            case D3DFMT_A1R5G5B5:
                SetScreenColorBits(16);
                break;
            default:
                break;
        }
        if (D3D9BackEnd.desktopCompositionSetting != 2) SetDesktopCompositionEnabled(1);
    }

    p.MultiSampleType = D3D9BackEnd.multiSampleType;
    p.MultiSampleQuality = D3D9BackEnd.multiSampleQuality;
    if (p.MultiSampleType != D3DMULTISAMPLE_NONE) {
        // The call may change both values to what the adapter supports, so they are stored back
        // for G_D3D9_GetScreenMultisample and for later creations.
        G_D3D9_CheckMultiSampleParam(p.BackBufferFormat, &p.MultiSampleType, &p.MultiSampleQuality,
                                     0);
        D3D9BackEnd.multiSampleType = p.MultiSampleType;
        D3D9BackEnd.multiSampleQuality = p.MultiSampleQuality;
    } else {
        D3D9BackEnd.multiSampleQuality = 0;
    }
    // The windowed swap effect follows the fitted type (COPY cannot take a multisampled buffer),
    // so a request the adapter refused entirely keeps COPY.
    if (!a->exclusive) {
        p.SwapEffect =
            p.MultiSampleType != D3DMULTISAMPLE_NONE ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
    }
    p.hDeviceWindow = GetDrawTargetWindow();
    p.EnableAutoDepthStencil = FALSE;
    // Direct3D 9 does not let a multisampled back buffer be locked, so the flag is given only
    // without multisampling. The lock measurement in G_D3D9_SetupDevice depends on it.
    p.Flags = p.MultiSampleType == D3DMULTISAMPLE_NONE ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    p.PresentationInterval =
        G().FlipWaitVSyncOff != 0 ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    return 0;
}

// Exactly one vertex-processing flag goes in, as creation demands; thread and floating-point
// behaviour are added from the record.
DWORD BehaviourFlags(bool mixed) {
    DWORD flags = mixed ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (D3D9BackEnd.multithreaded != 0) flags |= D3DCREATE_MULTITHREADED;
    if (D3D9BackEnd.preserveFpu != 0) flags |= D3DCREATE_FPU_PRESERVE;
    return flags;
}

// Makes one creation attempt, through the Ex interface when there is one. D3D9Api changes only on
// success. After an Ex creation deviceEx and device point to the same object, which was handed out
// with a single reference.
HRESULT CreateOnce(const CreationAttempt& a, bool mixed) {
    // The call may write into the parameters (the back-buffer size of a window): each try starts
    // from the prepared ones.
    D3DPRESENT_PARAMETERS p = a.parameters;
    D3DDISPLAYMODEEX mode = a.fullScreenMode;
    HWND focus = QueryMainWindow();
    if (D3D9Api.direct3DEx != nullptr) {
        IDirect3DDevice9Ex* device = nullptr;
        // The display mode is passed only for exclusive full screen; a windowed device must get
        // null there.
        HRESULT hr = D3D9Api.direct3DEx->CreateDeviceEx(ChosenAdapter(), D3DDEVTYPE_HAL, focus,
                                                        BehaviourFlags(mixed), &p,
                                                        a.exclusive ? &mode : nullptr, &device);
        if (SUCCEEDED(hr) && device != nullptr) {
            D3D9Api.deviceEx = device;
            D3D9Api.device = device;
        }
        return hr;
    }
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = D3D9Api.direct3D->CreateDevice(ChosenAdapter(), D3DDEVTYPE_HAL, focus,
                                                BehaviourFlags(mixed), &p, &device);
    if (SUCCEEDED(hr) && device != nullptr) D3D9Api.device = device;
    return hr;
}

// The configured background colour is used in a window and in full-screen resolution mode 2. Every
// other full-screen case clears to zero, alpha included.
D3DCOLOR ClearColour() {
    const GraphicsSystemStateData& g = G();
    if (IsWindowedMode() != 0 || GetFullScreenResolutionModeInEffect() == 2)
        return D3DCOLOR_ARGB(
            static_cast<DWORD>(g.BackgroundAlpha), static_cast<DWORD>(g.BackgroundRed),
            static_cast<DWORD>(g.BackgroundGreen), static_cast<DWORD>(g.BackgroundBlue));
    return D3DCOLOR_ARGB(0, 0, 0, 0);
}

// The units count includes the terminator, so at most units - 1 characters are copied and the
// result is always terminated. Going through unsigned char keeps bytes above 0x7F from being
// sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
void CopyAsciiToWide(char16_t* out, int units, const char* text) {
    int i = 0;
    for (; i < units - 1 && text[i] != 0; ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// Step 7 of the set-up: the device's capabilities into the front end and the record.
void ReadCapabilities() {
    D3D9BackEndRecord& b = D3D9BackEnd;
    GraphicsSystemStateData& g = G();
    G_D3D9_GetDeviceCaps(&b.deviceCaps);
    const D3DCAPS9& c = b.deviceCaps;
    b.textureStageCount = static_cast<int>(c.MaxTextureBlendStages);
    // Limited to 8, whatever larger number the device reports.
    g.RenderTargetCount = static_cast<int>(c.NumSimultaneousRTs > 8 ? 8 : c.NumSimultaneousRTs);
    b.textureRenderFlags = 1;
    g.NoHalfPixelOffset = 0;
    b.direct3D9OnlyFlag = 1;
    b.stageTemporaryRegister = (c.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0 ? 1 : 0;
    // The versions come from the created device, so with software vertex processing the vertex
    // version is the emulated one and can differ from the adapter's own.
    DWORD vs = c.VertexShaderVersion & 0xFFFF;
    DWORD ps = c.PixelShaderVersion & 0xFFFF;
    b.vertexShader20 = vs >= 0x200 ? 1 : 0;
    b.pixelShader20 = ps >= 0x200 ? 1 : 0;
    // Both 3.0 flags are set together, because Direct3D 9 requires vertex and pixel shaders of
    // model 3.0 to be used as a pair.
    b.vertexShader30 = b.pixelShader30 = vs >= 0x300 && ps >= 0x300 ? 1 : 0;
    b.blendOperation = (c.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0 ? 1 : 0;
    g.ReverseSubtractCapable = b.blendOperation;
    b.separateAlphaBlend = (c.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0 ? 1 : 0;
    g.PowerOfTwoTexturesOnly = (c.TextureCaps & D3DPTEXTURECAPS_POW2) != 0 ? 1 : 0;
    g.SquareTexturesOnly = (c.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0 ? 1 : 0;
    g.NonPowerOfTwoConditional = (c.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0 ? 1 : 0;
    // A device that reports 0 is taken to manage 256 pixels, so the limits are never 0.
    g.MaxTextureWidth = c.MaxTextureWidth != 0 ? static_cast<int>(c.MaxTextureWidth) : 256;
    g.MaxTextureHeight = c.MaxTextureHeight != 0 ? static_cast<int>(c.MaxTextureHeight) : 256;
    // The smaller side is the limit for callers that need one number for both directions: 8192 by
    // 4096 gives 4096.
    g.MaxTextureSize =
        g.MaxTextureWidth < g.MaxTextureHeight ? g.MaxTextureWidth : g.MaxTextureHeight;
    g.MaxPrimitiveCount = static_cast<int>(c.MaxPrimitiveCount);
    g.MaxVertexIndex = static_cast<int>(c.MaxVertexIndex);
}

void LogVertexTextureFetch() {
    struct Named {
        D3DFORMAT format;
        const char16_t* usable;
        const char16_t* unusable;
    };
    static const Named kFormats[] = {
        {D3DFMT_A8R8G8B8, u"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         u"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
        {D3DFMT_X8R8G8B8, u"X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         u"X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
        {D3DFMT_R5G6B5, u"R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         u"R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
        {D3DFMT_A1R5G5B5, u"A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         u"A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
        {D3DFMT_X1R5G5B5, u"X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
         u"X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
    };
    for (const Named& n : kFormats) {
        // The results only go to the log; nothing is stored.
        WriteLogTextUtf16(TextureFormatUsable(D3DUSAGE_QUERY_VERTEXTEXTURE, n.format) ? n.usable
                                                                                      : n.unusable);
    }
}

void LogCapabilities() {
    const D3D9BackEndRecord& b = D3D9BackEnd;
    const GraphicsSystemStateData& g = G();
    WriteLogFormatUtf16(u"一度に描画できるプリミティブの最大数:%d", g.MaxPrimitiveCount);
    WriteLogFormatUtf16(u"対応している最大頂点インデックス:%d", g.MaxVertexIndex);
    WriteLogFormatUtf16(u"同時にレンダリングできるバッファの数:%d", g.RenderTargetCount);
    WriteLogFormatUtf16(u"最大テクスチャサイズ　幅:%d 高さ:%d", g.MaxTextureWidth,
                        g.MaxTextureHeight);
    WriteLogFormatUtf16(u"テクスチャステージテンポラリレジスタ：%s",
                        b.stageTemporaryRegister != 0 ? u"使用可" : u"使用不可");
    WriteLogFormatUtf16(u"減算合成のハードウェア対応：%s",
                        b.blendOperation != 0 ? u"ネイティブ" : u"エミュレート");
    // With mixed processing the device's vertex shader version is the hardware's. With software
    // processing the device reports the emulation, so the hardware line uses the version saved
    // from the adapter before creation.
    if (b.mixedVertexProcessing != 0) {
        WriteLogFormatUtf16(u"ハードウェア頂点シェーダーバージョンコード：%x",
                            b.deviceCaps.VertexShaderVersion);
        WriteLogFormatUtf16(
            u"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し");
    } else {
        WriteLogFormatUtf16(u"ハードウェア頂点シェーダーバージョンコード：%x",
                            b.adapterVertexShaderVersion);
        WriteLogFormatUtf16(u"エミュレーション頂点シェーダーバージョンコード：%x",
                            b.deviceCaps.VertexShaderVersion);
    }
    WriteLogFormatUtf16(u"ピクセルシェーダーバージョンコード：%x", b.deviceCaps.PixelShaderVersion);
}

std::int64_t ElapsedNanoseconds(std::uint64_t start) {
    return TicksToNanoseconds(ReadTickCounter() - start);
}

// One round of the back-buffer read measurement: the time of reading a square of the back buffer
// by locking it and by copying it through a render target, -1 for a way that failed.
void MeasureBackBufferRead(int side, std::int64_t* lockTime, std::int64_t* copyTime) {
    D3D9BackEndRecord& b = D3D9BackEnd;
    const RECT square = {0, 0, side, side};
    *lockTime = -1;
    *copyTime = -1;
    // A row is as wide as the display format's pixels: a 16-bit screen's rows are half as long as
    // a 32-bit one's, and copying more would run past both surfaces.
    const COLORFORMAT* format = G_D3D9_GetFormatColorData(b.displayFormat);
    // Leaving here keeps both times at -1, which the set-up treats as "cannot be measured". The
    // limit of 4 bytes also keeps a row within the fixed buffer used further down.
    if (format == nullptr || format->BytesPerPixel == 0 || format->BytesPerPixel > 4) return;
    // For 256 pixels this is 1024 bytes on a 32-bit screen and 512 on a 16-bit one.
    const std::size_t rowBytes = static_cast<std::size_t>(side) * format->BytesPerPixel;

    IDirect3DSurface9* memory = nullptr;
    if (SUCCEEDED(G_D3D9_CreateOffscreenPlainSurface(static_cast<UINT>(side),
                                                     static_cast<UINT>(side), b.displayFormat,
                                                     D3DPOOL_SYSTEMMEM, &memory, nullptr))) {
        D3DLOCKED_RECT target{};
        if (SUCCEEDED(memory->LockRect(&target, nullptr, 0))) {
            // The clock starts once the target surface exists and is locked, so this time covers
            // locking the back buffer, copying the rows and unlocking.
            std::uint64_t start = ReadTickCounter();
            D3DLOCKED_RECT source{};
            if (SUCCEEDED(b.backBuffer->LockRect(&source, &square, D3DLOCK_READONLY))) {
                for (int y = 0; y < side; ++y) {
                    // Each side advances by its own pitch, as a surface's rows may be longer than
                    // the pixels they hold.
                    std::memcpy(static_cast<std::uint8_t*>(target.pBits) + y * target.Pitch,
                                static_cast<const std::uint8_t*>(source.pBits) + y * source.Pitch,
                                rowBytes);
                }
                b.backBuffer->UnlockRect();
                *lockTime = ElapsedNanoseconds(start);
            }
            memory->UnlockRect();
        }
        memory->Release();
    }

    // This clock also covers creating and releasing the two temporary surfaces, which belong to
    // the cost of this way.
    std::uint64_t start = ReadTickCounter();
    IDirect3DSurface9* renderTarget = nullptr;
    IDirect3DSurface9* copy = nullptr;
    // The chain stops at the first failure. Both pointers start as null, so the release below
    // handles whatever was created up to that point. GetRenderTargetData needs a system-memory
    // surface of the target's size and format, hence the matching arguments.
    bool ok =
        SUCCEEDED(G_D3D9_CreateRenderTarget(static_cast<UINT>(side), static_cast<UINT>(side),
                                            b.displayFormat, D3DMULTISAMPLE_NONE, 0, FALSE,
                                            &renderTarget, nullptr)) &&
        SUCCEEDED(G_D3D9_CreateOffscreenPlainSurface(static_cast<UINT>(side),
                                                     static_cast<UINT>(side), b.displayFormat,
                                                     D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(G_D3D9_StretchRect(b.backBuffer, &square, renderTarget, nullptr, D3DTEXF_NONE)) &&
        SUCCEEDED(G_D3D9_GetRenderTargetData(renderTarget, copy));
    if (ok) {
        D3DLOCKED_RECT locked{};
        ok = SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
        if (ok) {
            // Holds 256 pixels of 4 bytes, the largest case: the caller starts at a side of 256
            // and only halves it. Each row overwrites the one before, since only the reading is
            // being timed.
            std::uint8_t row[256 * 4];
            for (int y = 0; y < side; ++y) {
                std::memcpy(row, static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                            rowBytes);
            }
            copy->UnlockRect();
        }
    }
    if (copy != nullptr) copy->Release();
    if (renderTarget != nullptr) renderTarget->Release();
    if (ok) *copyTime = ElapsedNanoseconds(start);
}

bool SpanOffsetRight() {
    const GraphicsSystemStateData& g = G();
    // The disc has its centre at 16 and radius 10, so on the middle row pixel 5 lies just outside
    // its left edge and pixel 26 on its right edge. The offset passes when the first reads 0 and
    // the second does not.
    PaintCircle(16, 16, 10, ComposeScreenColor(255, 255, 255), 1, 1);
    int left = GetDrawTargetPixel(5, 16);
    int right = GetDrawTargetPixel(26, 16);
    // Covers the disc with the background colour, after the two pixels have been read.
    PaintRectangle(5, 5, 28, 28,
                   ComposeScreenColor(g.BackgroundRed, g.BackgroundGreen, g.BackgroundBlue), 1);
    return left == 0 && right != 0;
}

}  // namespace

// ---- Formats ----

const char16_t* G_D3D9_GetFormatName(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_R5G6B5:
            return u"D3DFMT_R5G6B5";
        case D3DFMT_X1R5G5B5:
            return u"D3DFMT_X1R5G5B5";
        case D3DFMT_X8R8G8B8:
            return u"D3DFMT_X8R8G8B8";
        case D3DFMT_A4R4G4B4:
            return u"D3DFMT_A4R4G4B4";
        case D3DFMT_A8R8G8B8:
            return u"D3DFMT_A8R8G8B8";
        case D3DFMT_A1R5G5B5:
            return u"D3DFMT_A1R5G5B5";
        case D3DFMT_A16B16G16R16:
            return u"D3DFMT_A16B16G16R16";
        case D3DFMT_A16B16G16R16F:
            return u"D3DFMT_A16B16G16R16F";
        case D3DFMT_A32B32G32R32F:
            return u"D3DFMT_A32B32G32R32F";
        case D3DFMT_G16R16:
            return u"D3DFMT_G16R16";
        case D3DFMT_R16F:
            return u"D3DFMT_R16F";
        case D3DFMT_G16R16F:
            return u"D3DFMT_G16R16F";
        case D3DFMT_R32F:
            return u"D3DFMT_R32F";
        case D3DFMT_G32R32F:
            return u"D3DFMT_G32R32F";
        case D3DFMT_L8:
            return u"D3DFMT_L8";
        case D3DFMT_A8L8:
            return u"D3DFMT_A8L8";
        case D3DFMT_L16:
            return u"D3DFMT_L16";
        case D3DFMT_D16:
            return u"D3DFMT_D16";
        case D3DFMT_D24X8:
            return u"D3DFMT_D24X8";
        case D3DFMT_D32:
            return u"D3DFMT_D32";
        default:
            // Formats without a case, the block formats among them, share this name with a row
            // that found nothing.
            return u"D3DFMT_UNKNOWN";
    }
}

// Returns -1 when row 6 or one of rows 8 to 11 finds no format. The order of the steps counts,
// because later rows copy earlier ones: 7 may copy 6, rows 0 to 5 and 12 to 18 draw on 6 to 11,
// and 49 needs 35 and 36.
int G_D3D9_ChooseFormats() {
    D3D9BackEndRecord& b = D3D9BackEnd;
    D3DFORMAT* f = b.formats;

    // The depth formats. D16 every adapter offers; the deeper rows take what matches the display.
    f[51] = D3DFMT_D16;
    WriteLogFormatUtf16(u"16bit Zバッファフォーマットは %s です", G_D3D9_GetFormatName(D3DFMT_D16));
    // Without a deeper match row 52 takes D16 as well, so that a 24-bit depth request still gets
    // a depth buffer.
    if (!ChooseDepthRow(52, {D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16},
                        u"24bit Zバッファフォーマットは %s です"))
        f[52] = f[51];
    ChooseDepthRow(53, {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16},
                   u"32bit Zバッファフォーマットは %s です");

    if (!ChooseRow(kColor16Row)) return -1;
    if (TextureFormatUsable(0, D3DFMT_X8R8G8B8)) {
        f[7] = D3DFMT_X8R8G8B8;
    } else {
        // Without X8R8G8B8 the 32-bit row holds the 16-bit format, so code reading it must not
        // assume four bytes per pixel.
        f[7] = f[6];
    }
    WriteLogFormatUtf16(u"32bit カラーフォーマットは %s です", G_D3D9_GetFormatName(f[7]));
    for (const FormatCandidates& r : kAlphaRows) {
        if (!ChooseRow(r)) return -1;
    }

    // Reads the depth as device creation left it, which may be the desktop's and not the one asked
    // for.
    const bool deep = ThirtyTwoBitScreen();
    // These pairs follow the screen: at 32 bits rows 0 and 1 are row 7, at 16 bits they are row 6.
    // The alpha and alpha-test pairs below switch in the same way.
    f[0] = f[1] = deep ? f[7] : f[6];
    f[2] = f[3] = deep ? f[9] : f[8];
    f[4] = f[5] = deep ? f[11] : f[10];

    ChooseBlockRow(12, D3DFMT_DXT1, 10, u"ＤＸＴ１テクスチャフォーマットは%s", u"D3DFMT_DXT1 です");
    ChooseBlockRow(13, D3DFMT_DXT2, 9, u"ＤＸＴ２テクスチャフォーマットは%s", u"D3DFMT_DXT2 です");
    ChooseBlockRow(14, D3DFMT_DXT3, 9, u"ＤＸＴ３テクスチャフォーマットは%s", u"D3DFMT_DXT3 です");
    ChooseBlockRow(15, D3DFMT_DXT4, 9, u"ＤＸＴ４テクスチャフォーマットは%s", u"D3DFMT_DXT4 です");
    ChooseBlockRow(16, D3DFMT_DXT5, 9, u"ＤＸＴ５テクスチャフォーマットは%s", u"D3DFMT_DXT5 です");
    f[17] = f[18] = f[9];
    for (int row = 19; row <= 23; ++row) f[row] = D3DFMT_UNKNOWN;

    for (const FormatCandidates& r : kChannelRows) {
        // Row 35 has no table entry, so it is filled in passing, just before 36.
        if (r.row == 36) ChooseDrawable16();
        // The result is ignored on purpose of the table's rule: a missing channel format is logged
        // and does not stop the set-up.
        ChooseRow(r);
    }
    // Comes after the loop, which is where rows 35 and 36 get their values.
    f[49] = deep ? f[36] : f[35];
    f[50] = deep ? f[11] : f[10];
    return 0;
}

// The result points into a static array and stays valid while the program runs; the caller does
// not free it. Null means that the format has no description.
const COLORFORMAT* G_D3D9_GetFormatColorData(D3DFORMAT format) {
    if (FormatColorDataReady == 0) {
        for (int i = 0; i < kFormatDescriptionCount; ++i) {
            const FormatDescription& d = kFormatDescriptions[i];
            InitColorFormatFromMasks(&FormatColorData[i], d.bits, d.red, d.green, d.blue, d.alpha,
                                     d.channels, d.channelBits, d.isFloat);
        }
        FormatColorDataReady = 1;
    }
    for (int i = 0; i < kFormatDescriptionCount; ++i) {
        if (kFormatDescriptions[i].format == format) return &FormatColorData[i];
    }
    return nullptr;
}

// ---- Device creation ----

int G_D3D9_CreateDevice() {
    // Returns 0 with the device in D3D9Api, -1 when these settings did not work and others may be
    // tried, or -2 when the Ex interface could not create a device.
    D3D9BackEndRecord& b = D3D9BackEnd;
    CreationAttempt attempt;
    if (PreparePresentParameters(&attempt) < 0) return -1;

    D3DCAPS9 adapterCaps{};
    // The structure starts at zero, so if the query fails without filling it the versions read as
    // 0 and software vertex processing is chosen.
    G_D3D9_GetAdapterCaps(ChosenAdapter(), D3DDEVTYPE_HAL, &adapterCaps);
    b.mixedVertexProcessing = (adapterCaps.VertexShaderVersion & 0xFFFF) >= 0x200 &&
                                      (adapterCaps.PixelShaderVersion & 0xFFFF) >= 0x200
                                  ? 1
                                  : 0;
    b.adapterVertexShaderVersion = adapterCaps.VertexShaderVersion;

    const bool ex = D3D9Api.direct3DEx != nullptr;
    WriteLogTextUtf16(ex ? u"IDirect3DDevice9Ex オブジェクトを取得します.... "
                         : u"IDirect3DDevice9 オブジェクトを取得します.... ");
    bool firstWorked = SUCCEEDED(CreateOnce(attempt, b.mixedVertexProcessing != 0));
    if (!firstWorked) {
        // Cleared before the second try, so that the record and the capability log match the
        // software device being created.
        b.mixedVertexProcessing = 0;
        if (FAILED(CreateOnce(attempt, false))) {
            if (ex) {
                // Records that Ex creation failed. The result -2 then passes straight through
                // G_D3D9_SetupDevice without the other screen settings being tried.
                D3D9Api.noEx = 1;
                WriteLogTextUtf16(u"Direct3DDevice9Ex の作成に失敗しました\n");
                return -2;
            }
            WriteLogTextUtf16(u"Direct3DDevice9 の作成に失敗しました\n");
            return -1;
        }
    }
    // At most one frame may be queued, which keeps the delay between drawing and display short.
    if (ex) D3D9Api.deviceEx->SetMaximumFrameLatency(1);
    WriteLogTextUtf16(firstWorked ? u"ハードウエア頂点演算を使用します\n"
                                  : u"ソフトウエア頂点演算を使用します\n");

    IDirect3DDevice9* device = D3D9Api.device;
    const D3DCOLOR clear = ClearColour();
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // Presenting three times puts the clear colour on the screen before anything is drawn. The
    // back buffer's content is not guaranteed after a present with the discard effect, hence the
    // further clear after the loop.
    for (int i = 0; i < 3; ++i) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
        device->Present(nullptr, nullptr, GetDrawTargetWindow(), nullptr);
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
    // The call adds a reference, which D3D9Api.swapChain then owns.
    device->GetSwapChain(0, &D3D9Api.swapChain);

    CopyAsciiToWide(MainWindow.graphicsInterfaceName, kWindowTextUnits, "DirectX 9");
    return 0;
}

// Returns 0 when the device is ready, -2 when the Ex creation failed, and -1 for any other
// failure. It may be called again with a device in place, as it releases the old one first.
int G_D3D9_SetupDevice() {
    D3D9BackEndRecord& b = D3D9BackEnd;
    if (D3D9Api.direct3D == nullptr) return -1;
    // The surface belongs to the device and holds on to it, so it has to go first.
    G_D3D9_ReleaseBackBufferSurface();
    G_D3D9_ReleaseDevice();
    // A scene opened on the old device does not carry over to the new one.
    D3D9Api.sceneOpen = 0;

    // Multisampling needs shader model 2.0. The front end reports the model only while a device
    // exists, and there is none here: the adapter's own capabilities answer instead.
    if (AdapterShaderModel() < 200) {
        b.multiSampleType = D3DMULTISAMPLE_NONE;
        b.multiSampleQuality = 0;
    }

    // Up to four attempts are made: the settings as they are, then 32-bit colour, then 800 by 600,
    // then 1024 by 768. Each keeps the change before it, and the values that finally worked stay
    // in the screen settings. A -2 ends the series at once.
    int result = G_D3D9_CreateDevice();
    if (result == -2) return -2;
    if (result != 0) {
        SetScreenColorBits(32);
        result = G_D3D9_CreateDevice();
    }
    if (result == -2) return -2;
    if (result != 0) {
        StoreScreenSize(800, 600);
        result = G_D3D9_CreateDevice();
    }
    if (result == -2) return -2;
    if (result != 0) {
        StoreScreenSize(1024, 768);
        result = G_D3D9_CreateDevice();
    }
    if (result != 0) return result == -2 ? -2 : -1;

    CalibrateVBlankWait();

    // The record owns the reference this hands out until G_D3D9_ReleaseBackBufferSurface gives it
    // back.
    G_D3D9_GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &b.backBuffer);
    WriteLogTextUtf16(u"成功\n");

    if (IsExclusiveFullScreen()) {
        // The monitor's rectangle is read after creation because the mode change may have altered
        // it. If the query fails the old rectangle stays.
        HMONITOR monitor = G_D3D9_GetAdapterMonitor(ChosenAdapter());
        MONITORINFO info{};
        info.cbSize = sizeof(MONITORINFO);
        if (WinGetMonitorInfoW(monitor, &info)) Screen().DisplayRect = info.rcMonitor;
    }

    ReadCapabilities();

    D3DADAPTER_IDENTIFIER9 identifier{};
    G_D3D9_GetAdapterIdentifier(0, 0, &identifier);
    // The terminators are forced because CopyAsciiToWide looks for a zero and does not know the
    // size of its source.
    identifier.Driver[sizeof(identifier.Driver) - 1] = 0;
    identifier.Description[sizeof(identifier.Description) - 1] = 0;
    CopyAsciiToWide(MainWindow.adapterDescription[0], kWindowTextUnits, identifier.Driver);
    CopyAsciiToWide(MainWindow.adapterDescription[1], kWindowTextUnits, identifier.Description);
    WriteLogFormatUtf16(u"Driver:%s  Description:%s", MainWindow.adapterDescription[0],
                        MainWindow.adapterDescription[1]);

    D3DSURFACE_DESC desc{};
    if (b.backBuffer != nullptr) G_D3D_CallGetDesc(b.backBuffer, &desc);
    // Taken from the real surface and not from the request. It must be stored before
    // G_D3D9_ChooseFormats, whose checks all compare against it; without a back buffer it is
    // D3DFMT_UNKNOWN.
    b.displayFormat = desc.Format;
    switch (desc.Format) {
        case D3DFMT_X8R8G8B8:
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
            break;
        default:
            // An unexpected format is only logged; whether the set-up goes on is decided by the
            // format table.
            WriteLogFormatUtf16(u"バックバッファが対応していないフォーマット %d です",
                                static_cast<int>(desc.Format));
            break;
    }
    WriteLogFormatUtf16(u"画面のフォーマットは %s です", G_D3D9_GetFormatName(desc.Format));

    if (G_D3D9_ChooseFormats() != 0) return -1;
    LogVertexTextureFetch();
    LogCapabilities();

    // Set ahead of the early returns below, each of which succeeds and leaves reading by copy in
    // force.
    b.useBackBufferLock = 0;
    if (b.multiSampleType != D3DMULTISAMPLE_NONE) {
        WriteLogTextUtf16(
            u"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return 0;
    }
    // Halved until the square fits the screen: 800 by 600 keeps 256, 320 by 200 gives 128. A
    // screen side of 0 brings it down to 0, which the condition below catches.
    int side = 256;
    while (side > Screen().Width || side > Screen().Height) side /= 2;
    std::int64_t lockTime = -1, copyTime = -1;
    if (side > 0 && b.backBuffer != nullptr) {
        // The first rounds warm the driver's paths up; the last one counts.
        for (int round = 0; round < 3; ++round) MeasureBackBufferRead(side, &lockTime, &copyTime);
    }
    // A comparison needs both times, so one failed way leaves the flag at 0. This is not an error
    // of the set-up.
    if (lockTime < 0 || copyTime < 0) {
        WriteLogTextUtf16(u"バックバッファはロックできません\n");
        return 0;
    }
    WriteLogFormatUtf16(
        u"バックバッファロック転送の時間:%dnsec  "
        u"一時的な描画可能バッファを使用した転送の時間:%dnsec",
        static_cast<int>(lockTime), static_cast<int>(copyTime));
    // Locking has to be strictly quicker; on a tie the copy is kept.
    if (lockTime < copyTime) {
        b.useBackBufferLock = 1;
        WriteLogTextUtf16(u"バックバッファロックを使用します\n");
    } else {
        WriteLogTextUtf16(u"バックバッファロックを使用しません\n");
    }
    return 0;
}

int G_D3D9_FinishSetup() {
    D3D9BackEndRecord& b = D3D9BackEnd;
    // The states go out first because the test discs below are drawn on the new device, which
    // knows nothing of what the cache holds.
    G_D3D9_ResendAllStates();
    // The start offsets are tried as -0.5, then -0.1, then 0. The first two are each judged by a
    // test disc, and the last is taken without one.
    b.spanStartOffset = -0.5f;
    // A span's line ends a tenth of a pixel past the corner of its last pixel's diamond: exactly
    // on the corner the device's rounding decides, and on some rows it left that pixel out. A
    // tenth further the line surely leaves the last pixel and still does not leave the next.
    b.spanEndOffset = -0.4f;
    // The test disc's pixels read back with their top byte set, so the check against 0 does not
    // pass and the start offset ends at 0. That is kept on purpose: a span whose line lies on the
    // boundary between two pixel rows is drawn by the device's tie rule, which one row of one
    // disc cannot judge; at -0.1 Mesa passes the test disc yet draws one pixel more than the
    // software renderer and Direct3D 11 on rows of larger discs, at 0 every disc matches them.
    if (SpanOffsetRight()) return 0;
    b.spanStartOffset = -0.1f;
    if (SpanOffsetRight()) return 0;
    b.spanStartOffset = 0.0f;
    return 0;
}

// ---- Readers ----

D3DFORMAT G_D3D9_GetTableFormat(int row) {
    // A row outside the table gives the same answer as a row without a usable format, so callers
    // have one case to check.
    if (row < 0 || row >= kD3D9FormatTableRows) return D3DFMT_UNKNOWN;
    return D3D9BackEnd.formats[row];
}

D3DFORMAT G_D3D9_GetDisplayFormat() {
    return D3D9BackEnd.displayFormat;
}

// Hands out the record's pointer without adding a reference, so the caller must not release it. It
// is null before the set-up and after G_D3D9_ReleaseBackBufferSurface.
IDirect3DSurface9* G_D3D9_GetBackBufferSurface() {
    return D3D9BackEnd.backBuffer;
}

int G_D3D9_ReleaseBackBufferSurface() {
    // The pointer is cleared along with the release, so a second call does nothing.
    if (D3D9BackEnd.backBuffer != nullptr) {
        D3D9BackEnd.backBuffer->Release();
        D3D9BackEnd.backBuffer = nullptr;
    }
    return 0;
}

int G_D3D9_GetUseBackBufferLock() {
    return D3D9BackEnd.useBackBufferLock;
}

void G_D3D9_GetScreenMultisample(D3DMULTISAMPLE_TYPE* type, DWORD* quality) {
    // Either pointer may be null when the caller wants only the other value.
    if (type != nullptr) *type = D3D9BackEnd.multiSampleType;
    if (quality != nullptr) *quality = D3D9BackEnd.multiSampleQuality;
}

}  // namespace ZiDaz
