// DXGI as the Direct3D 11 back end uses it: factories (plain, 1, 2 and up to 6 for the adapter
// order by GPU preference), adapters, outputs, swap chains, surfaces and the DXGI side of a device,
// with the structures they pass and the documented constants. Every interface lists all of its
// methods in their documented slot order, so a pointer that dxgi.dll hands out is called through
// the right slot; methods the library never calls keep their real signatures, with opaque
// pointers where the argument type is not used. This platform offers no dxgi.dll: on Linux the
// declarations serve the fakes of the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Com.h"
#include "platform/Luid.h"

// ---- Results ----------------------------------------------------------------------------------

constexpr HRESULT MAKE_DXGI_HRESULT(DWORD code) {
    // Sets the failure bit and the DXGI facility, then adds the code in the low 16 bits. The codes
    // below are decimal: 10 becomes 0x887A000A, not 0x887A0010.
    return static_cast<HRESULT>(0x887A0000u | code);
}
constexpr HRESULT MAKE_DXGI_STATUS(DWORD code) {
    // The same facility with the failure bit clear, so these results pass SUCCEEDED: code 1 gives
    // 0x087A0001.
    return static_cast<HRESULT>(0x087A0000u | code);
}

inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = MAKE_DXGI_HRESULT(1);
// Also the normal end of an enumeration: EnumAdapters and EnumOutputs return it for the first
// index past the last entry.
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = MAKE_DXGI_HRESULT(2);
// The caller's array was too small. It can occur even after asking for the count, when the mode
// list grows between the two calls, so the query is repeated.
inline constexpr HRESULT DXGI_ERROR_MORE_DATA = MAKE_DXGI_HRESULT(3);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = MAKE_DXGI_HRESULT(4);
// The device and everything created from it are lost and must be built again;
// ID3D11Device::GetDeviceRemovedReason tells the cause.
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = MAKE_DXGI_HRESULT(5);
inline constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = MAKE_DXGI_HRESULT(6);
inline constexpr HRESULT DXGI_ERROR_DEVICE_RESET = MAKE_DXGI_HRESULT(7);
// The answer to a call made with DXGI_PRESENT_DO_NOT_WAIT that would have had to block. The frame
// was not presented, but the device is still good.
inline constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = MAKE_DXGI_HRESULT(10);
inline constexpr HRESULT DXGI_ERROR_FRAME_STATISTICS_DISJOINT = MAKE_DXGI_HRESULT(11);
inline constexpr HRESULT DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE = MAKE_DXGI_HRESULT(12);
inline constexpr HRESULT DXGI_ERROR_DRIVER_INTERNAL_ERROR = MAKE_DXGI_HRESULT(32);
inline constexpr HRESULT DXGI_ERROR_NONEXCLUSIVE = MAKE_DXGI_HRESULT(33);
inline constexpr HRESULT DXGI_ERROR_NOT_CURRENTLY_AVAILABLE = MAKE_DXGI_HRESULT(34);
inline constexpr HRESULT DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED = MAKE_DXGI_HRESULT(35);
inline constexpr HRESULT DXGI_ERROR_REMOTE_OUTOFMEMORY = MAKE_DXGI_HRESULT(36);
inline constexpr HRESULT DXGI_ERROR_ACCESS_LOST = MAKE_DXGI_HRESULT(38);
inline constexpr HRESULT DXGI_ERROR_WAIT_TIMEOUT = MAKE_DXGI_HRESULT(39);
inline constexpr HRESULT DXGI_ERROR_SESSION_DISCONNECTED = MAKE_DXGI_HRESULT(40);
inline constexpr HRESULT DXGI_ERROR_RESTRICT_TO_OUTPUT_STALE = MAKE_DXGI_HRESULT(41);
inline constexpr HRESULT DXGI_ERROR_CANNOT_PROTECT_CONTENT = MAKE_DXGI_HRESULT(42);
inline constexpr HRESULT DXGI_ERROR_ACCESS_DENIED = MAKE_DXGI_HRESULT(43);
inline constexpr HRESULT DXGI_ERROR_NAME_ALREADY_EXISTS = MAKE_DXGI_HRESULT(44);
inline constexpr HRESULT DXGI_ERROR_SDK_COMPONENT_MISSING = MAKE_DXGI_HRESULT(45);
// Returned by Present when the window content cannot be seen. As a success code it has to be
// compared by value; a renderer can then pause and poll with DXGI_PRESENT_TEST.
inline constexpr HRESULT DXGI_STATUS_OCCLUDED = MAKE_DXGI_STATUS(1);
inline constexpr HRESULT DXGI_STATUS_CLIPPED = MAKE_DXGI_STATUS(2);
inline constexpr HRESULT DXGI_STATUS_NO_REDIRECTION = MAKE_DXGI_STATUS(4);
inline constexpr HRESULT DXGI_STATUS_NO_DESKTOP_ACCESS = MAKE_DXGI_STATUS(5);
inline constexpr HRESULT DXGI_STATUS_GRAPHICS_VIDPN_SOURCE_IN_USE = MAKE_DXGI_STATUS(6);
inline constexpr HRESULT DXGI_STATUS_MODE_CHANGED = MAKE_DXGI_STATUS(7);
inline constexpr HRESULT DXGI_STATUS_MODE_CHANGE_IN_PROGRESS = MAKE_DXGI_STATUS(8);

// ---- Enumerations -----------------------------------------------------------------------------

enum DXGI_FORMAT {
    // In ResizeBuffers this value means that the existing buffer format is kept.
    DXGI_FORMAT_UNKNOWN = 0,
    // Typeless formats fix only the bit layout; a view created on the resource chooses how the
    // bits are interpreted.
    DXGI_FORMAT_R32G32B32A32_TYPELESS = 1,
    DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
    DXGI_FORMAT_R32G32B32A32_UINT = 3,
    DXGI_FORMAT_R32G32B32A32_SINT = 4,
    DXGI_FORMAT_R32G32B32_TYPELESS = 5,
    DXGI_FORMAT_R32G32B32_FLOAT = 6,
    DXGI_FORMAT_R32G32B32_UINT = 7,
    DXGI_FORMAT_R32G32B32_SINT = 8,
    DXGI_FORMAT_R16G16B16A16_TYPELESS = 9,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_R16G16B16A16_UNORM = 11,
    DXGI_FORMAT_R16G16B16A16_UINT = 12,
    DXGI_FORMAT_R16G16B16A16_SNORM = 13,
    DXGI_FORMAT_R16G16B16A16_SINT = 14,
    DXGI_FORMAT_R32G32_TYPELESS = 15,
    DXGI_FORMAT_R32G32_FLOAT = 16,
    DXGI_FORMAT_R32G32_UINT = 17,
    DXGI_FORMAT_R32G32_SINT = 18,
    DXGI_FORMAT_R32G8X24_TYPELESS = 19,
    DXGI_FORMAT_D32_FLOAT_S8X24_UINT = 20,
    DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS = 21,
    DXGI_FORMAT_X32_TYPELESS_G8X24_UINT = 22,
    DXGI_FORMAT_R10G10B10A2_TYPELESS = 23,
    DXGI_FORMAT_R10G10B10A2_UNORM = 24,
    DXGI_FORMAT_R10G10B10A2_UINT = 25,
    DXGI_FORMAT_R11G11B10_FLOAT = 26,
    DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
    // Channels are named from the lowest address up, so the bytes in memory are R, G, B, A.
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    // Same bits as the plain UNORM format, but the hardware converts between sRGB and linear
    // values when it reads or writes through it.
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    DXGI_FORMAT_R8G8B8A8_UINT = 30,
    DXGI_FORMAT_R8G8B8A8_SNORM = 31,
    DXGI_FORMAT_R8G8B8A8_SINT = 32,
    DXGI_FORMAT_R16G16_TYPELESS = 33,
    DXGI_FORMAT_R16G16_FLOAT = 34,
    DXGI_FORMAT_R16G16_UNORM = 35,
    DXGI_FORMAT_R16G16_UINT = 36,
    DXGI_FORMAT_R16G16_SNORM = 37,
    DXGI_FORMAT_R16G16_SINT = 38,
    DXGI_FORMAT_R32_TYPELESS = 39,
    DXGI_FORMAT_D32_FLOAT = 40,
    DXGI_FORMAT_R32_FLOAT = 41,
    DXGI_FORMAT_R32_UINT = 42,
    DXGI_FORMAT_R32_SINT = 43,
    DXGI_FORMAT_R24G8_TYPELESS = 44,
    DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
    // Views of a D24S8 resource: this one reads the depth bits and the X24 format below reads the
    // stencil bits, both over an R24G8_TYPELESS texture.
    DXGI_FORMAT_R24_UNORM_X8_TYPELESS = 46,
    DXGI_FORMAT_X24_TYPELESS_G8_UINT = 47,
    DXGI_FORMAT_R8G8_TYPELESS = 48,
    DXGI_FORMAT_R8G8_UNORM = 49,
    DXGI_FORMAT_R8G8_UINT = 50,
    DXGI_FORMAT_R8G8_SNORM = 51,
    DXGI_FORMAT_R8G8_SINT = 52,
    DXGI_FORMAT_R16_TYPELESS = 53,
    DXGI_FORMAT_R16_FLOAT = 54,
    DXGI_FORMAT_D16_UNORM = 55,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R16_UINT = 57,
    DXGI_FORMAT_R16_SNORM = 58,
    DXGI_FORMAT_R16_SINT = 59,
    DXGI_FORMAT_R8_TYPELESS = 60,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_R8_UINT = 62,
    DXGI_FORMAT_R8_SNORM = 63,
    DXGI_FORMAT_R8_SINT = 64,
    DXGI_FORMAT_A8_UNORM = 65,
    DXGI_FORMAT_R1_UNORM = 66,
    DXGI_FORMAT_R9G9B9E5_SHAREDEXP = 67,
    DXGI_FORMAT_R8G8_B8G8_UNORM = 68,
    DXGI_FORMAT_G8R8_G8B8_UNORM = 69,
    // Block-compressed formats store 4x4 texel blocks, so pitches count blocks and not pixels. BC1
    // takes 8 bytes a block: a 256-texel row is 64 blocks, or 512 bytes.
    DXGI_FORMAT_BC1_TYPELESS = 70,
    DXGI_FORMAT_BC1_UNORM = 71,
    DXGI_FORMAT_BC1_UNORM_SRGB = 72,
    DXGI_FORMAT_BC2_TYPELESS = 73,
    DXGI_FORMAT_BC2_UNORM = 74,
    DXGI_FORMAT_BC2_UNORM_SRGB = 75,
    DXGI_FORMAT_BC3_TYPELESS = 76,
    DXGI_FORMAT_BC3_UNORM = 77,
    DXGI_FORMAT_BC3_UNORM_SRGB = 78,
    DXGI_FORMAT_BC4_TYPELESS = 79,
    DXGI_FORMAT_BC4_UNORM = 80,
    DXGI_FORMAT_BC4_SNORM = 81,
    DXGI_FORMAT_BC5_TYPELESS = 82,
    DXGI_FORMAT_BC5_UNORM = 83,
    DXGI_FORMAT_BC5_SNORM = 84,
    DXGI_FORMAT_B5G6R5_UNORM = 85,
    DXGI_FORMAT_B5G5R5A1_UNORM = 86,
    // Blue comes first in memory, the reverse of R8G8B8A8 for red and blue; mixing up the two
    // swaps those channels.
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM = 89,
    DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
    DXGI_FORMAT_B8G8R8X8_TYPELESS = 92,
    DXGI_FORMAT_B8G8R8X8_UNORM_SRGB = 93,
    DXGI_FORMAT_BC6H_TYPELESS = 94,
    DXGI_FORMAT_BC6H_UF16 = 95,
    DXGI_FORMAT_BC6H_SF16 = 96,
    DXGI_FORMAT_BC7_TYPELESS = 97,
    DXGI_FORMAT_BC7_UNORM = 98,
    DXGI_FORMAT_BC7_UNORM_SRGB = 99,
    DXGI_FORMAT_AYUV = 100,
    DXGI_FORMAT_Y410 = 101,
    DXGI_FORMAT_Y416 = 102,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_P010 = 104,
    DXGI_FORMAT_P016 = 105,
    DXGI_FORMAT_420_OPAQUE = 106,
    DXGI_FORMAT_YUY2 = 107,
    DXGI_FORMAT_Y210 = 108,
    DXGI_FORMAT_Y216 = 109,
    DXGI_FORMAT_NV11 = 110,
    DXGI_FORMAT_AI44 = 111,
    DXGI_FORMAT_IA44 = 112,
    DXGI_FORMAT_P8 = 113,
    DXGI_FORMAT_A8P8 = 114,
    DXGI_FORMAT_B4G4R4A4_UNORM = 115,
    // The numbering jumps from 115 to 130, so this value must stay explicit.
    DXGI_FORMAT_P208 = 130,
    DXGI_FORMAT_V208 = 131,
    DXGI_FORMAT_V408 = 132,
    // Not a real format: it forces the enumeration to a 32-bit range, which the structure sizes
    // asserted below rely on.
    DXGI_FORMAT_FORCE_UINT = 0x7FFFFFFF,
};

enum DXGI_MODE_SCANLINE_ORDER {
    DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
    DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE = 1,
    DXGI_MODE_SCANLINE_ORDER_UPPER_FIELD_FIRST = 2,
    DXGI_MODE_SCANLINE_ORDER_LOWER_FIELD_FIRST = 3,
};

enum DXGI_MODE_SCALING {
    DXGI_MODE_SCALING_UNSPECIFIED = 0,
    DXGI_MODE_SCALING_CENTERED = 1,
    DXGI_MODE_SCALING_STRETCHED = 2,
};

enum DXGI_MODE_ROTATION {
    DXGI_MODE_ROTATION_UNSPECIFIED = 0,
    // Identity is a known orientation without rotation, and differs from unspecified.
    DXGI_MODE_ROTATION_IDENTITY = 1,
    DXGI_MODE_ROTATION_ROTATE90 = 2,
    DXGI_MODE_ROTATION_ROTATE180 = 3,
    DXGI_MODE_ROTATION_ROTATE270 = 4,
};

// The numbering skips 2. The two flip effects need at least two buffers and a sample count of 1,
// so multisampled rendering has to be resolved into the back buffer first.
enum DXGI_SWAP_EFFECT {
    DXGI_SWAP_EFFECT_DISCARD = 0,
    DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
    DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
    DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};

enum DXGI_SCALING {
    DXGI_SCALING_STRETCH = 0,
    DXGI_SCALING_NONE = 1,
    DXGI_SCALING_ASPECT_RATIO_STRETCH = 2,
};

enum DXGI_ALPHA_MODE {
    DXGI_ALPHA_MODE_UNSPECIFIED = 0,
    DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
    DXGI_ALPHA_MODE_STRAIGHT = 2,
    DXGI_ALPHA_MODE_IGNORE = 3,
};

// Only IDXGIFactory6::EnumAdapterByGpuPreference takes this; the older enumeration methods have no
// say in the order.
enum DXGI_GPU_PREFERENCE {
    DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
    DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
    DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2,
};

enum DXGI_RESIDENCY {
    DXGI_RESIDENCY_FULLY_RESIDENT = 1,
    DXGI_RESIDENCY_RESIDENT_IN_SHARED_MEMORY = 2,
    DXGI_RESIDENCY_EVICTED_TO_DISK = 3,
};

enum DXGI_MEMORY_SEGMENT_GROUP {
    DXGI_MEMORY_SEGMENT_GROUP_LOCAL = 0,
    DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL = 1,
};

enum DXGI_FEATURE {
    // Queried with CheckFeatureSupport into a BOOL; support has to be confirmed before a swap
    // chain is created with the tearing flag.
    DXGI_FEATURE_PRESENT_ALLOW_TEARING = 0,
};

using DXGI_USAGE = UINT;
// Usage values are bits and may be combined: shader input with render target output is 0x10 | 0x20
// = 0x30.
inline constexpr DXGI_USAGE DXGI_USAGE_SHADER_INPUT = 0x10;
inline constexpr DXGI_USAGE DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
inline constexpr DXGI_USAGE DXGI_USAGE_BACK_BUFFER = 0x40;
inline constexpr DXGI_USAGE DXGI_USAGE_SHARED = 0x80;
inline constexpr DXGI_USAGE DXGI_USAGE_READ_ONLY = 0x100;
inline constexpr DXGI_USAGE DXGI_USAGE_DISCARD_ON_PRESENT = 0x200;
inline constexpr DXGI_USAGE DXGI_USAGE_UNORDERED_ACCESS = 0x400;

enum DXGI_SWAP_CHAIN_FLAG {
    DXGI_SWAP_CHAIN_FLAG_NONPREROTATED = 1,
    DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2,
    DXGI_SWAP_CHAIN_FLAG_GDI_COMPATIBLE = 4,
    DXGI_SWAP_CHAIN_FLAG_RESTRICTED_CONTENT = 8,
    DXGI_SWAP_CHAIN_FLAG_RESTRICT_SHARED_RESOURCE_DRIVER = 16,
    DXGI_SWAP_CHAIN_FLAG_DISPLAY_ONLY = 32,
    // Gives the swap chain a waitable handle for pacing frames. It cannot be added or removed
    // later, so ResizeBuffers must pass it again.
    DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 64,
    DXGI_SWAP_CHAIN_FLAG_FOREGROUND_LAYER = 128,
    DXGI_SWAP_CHAIN_FLAG_FULLSCREEN_VIDEO = 256,
    DXGI_SWAP_CHAIN_FLAG_YUV_VIDEO = 512,
    DXGI_SWAP_CHAIN_FLAG_HW_PROTECTED = 1024,
    // The creation flag is 2048, while the flag passed to Present is DXGI_PRESENT_ALLOW_TEARING,
    // 0x200 = 512. Passing one for the other selects something else: 512 in this enumeration is
    // YUV_VIDEO.
    DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 2048,
};

// MakeWindowAssociation flags.
inline constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 1;
// Stops DXGI from switching to full screen on Alt+Enter, leaving that key to the application.
inline constexpr UINT DXGI_MWA_NO_ALT_ENTER = 2;
inline constexpr UINT DXGI_MWA_NO_PRINT_SCREEN = 4;

// Present flags.
inline constexpr UINT DXGI_PRESENT_TEST = 0x1;
inline constexpr UINT DXGI_PRESENT_DO_NOT_SEQUENCE = 0x2;
inline constexpr UINT DXGI_PRESENT_RESTART = 0x4;
inline constexpr UINT DXGI_PRESENT_DO_NOT_WAIT = 0x8;
// Valid only with a sync interval of 0, on a swap chain created with
// DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING and not in exclusive full screen.
inline constexpr UINT DXGI_PRESENT_ALLOW_TEARING = 0x200;

// GetDisplayModeList flags.
inline constexpr UINT DXGI_ENUM_MODES_INTERLACED = 1;
inline constexpr UINT DXGI_ENUM_MODES_SCALING = 2;

// DXGI_ADAPTER_DESC1::Flags.
inline constexpr UINT DXGI_ADAPTER_FLAG_NONE = 0;
inline constexpr UINT DXGI_ADAPTER_FLAG_REMOTE = 1;
inline constexpr UINT DXGI_ADAPTER_FLAG_SOFTWARE = 2;

// The upper limit for BufferCount in the swap chain descriptions.
inline constexpr UINT DXGI_MAX_SWAP_CHAIN_BUFFERS = 16;

// ---- Structures -------------------------------------------------------------------------------

struct DXGI_RATIONAL {
    // Rates are kept as fractions because some are not whole numbers: 60000 / 1001 is about 59.94
    // Hz. A plain 60 Hz is 60 / 1.
    UINT Numerator;
    UINT Denominator;
};
static_assert(sizeof(DXGI_RATIONAL) == 8);

struct DXGI_SAMPLE_DESC {
    // Count 1 with Quality 0 means no multisampling; a Count of 0 is not valid.
    UINT Count;
    UINT Quality;
};
static_assert(sizeof(DXGI_SAMPLE_DESC) == 8);

struct DXGI_MODE_DESC {
    UINT Width;
    UINT Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
    DXGI_MODE_SCALING Scaling;
};
// Two UINTs (8), the rational (8) and three enumerations (12) make 28, which holds only while the
// enumerations are 4 bytes wide.
static_assert(sizeof(DXGI_MODE_DESC) == 28);

// DXGI_MODE_DESC with Stereo added at the end, so the size grows from 28 to 32. The two are not
// interchangeable in an array, as the element stride differs.
struct DXGI_MODE_DESC1 {
    UINT Width;
    UINT Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
    DXGI_MODE_SCALING Scaling;
    BOOL Stereo;
};
static_assert(sizeof(DXGI_MODE_DESC1) == 32);

struct DXGI_SWAP_CHAIN_DESC {
    DXGI_MODE_DESC BufferDesc;
    DXGI_SAMPLE_DESC SampleDesc;
    DXGI_USAGE BufferUsage;
    UINT BufferCount;
    HWND OutputWindow;
    BOOL Windowed;
    DXGI_SWAP_EFFECT SwapEffect;
    UINT Flags;
};
// The fields before OutputWindow take 28 + 8 + 4 + 4 = 44 bytes, and the 8-byte handle is aligned
// up to 48. Windowed follows at 56, SwapEffect at 60 and Flags at 64; the end at 68 is padded to
// 72. These offsets hold for 64-bit pointers.
static_assert(offsetof(DXGI_SWAP_CHAIN_DESC, OutputWindow) == 48 &&
              offsetof(DXGI_SWAP_CHAIN_DESC, Flags) == 64 && sizeof(DXGI_SWAP_CHAIN_DESC) == 72);

struct DXGI_SWAP_CHAIN_DESC1 {
    // For a swap chain made for an HWND, a Width or Height of 0 takes that dimension from the
    // window's client area.
    UINT Width;
    UINT Height;
    DXGI_FORMAT Format;
    BOOL Stereo;
    DXGI_SAMPLE_DESC SampleDesc;
    DXGI_USAGE BufferUsage;
    UINT BufferCount;
    DXGI_SCALING Scaling;
    DXGI_SWAP_EFFECT SwapEffect;
    DXGI_ALPHA_MODE AlphaMode;
    UINT Flags;
};
// Twelve 4-byte values with no pointer, so there is no padding. The window is an argument of the
// creating method and not a field here.
static_assert(sizeof(DXGI_SWAP_CHAIN_DESC1) == 48);

// Refresh rate, scaling and windowed mode were split off from the older description; passing null
// in its place creates a windowed swap chain.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC {
    DXGI_RATIONAL RefreshRate;
    DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
    DXGI_MODE_SCALING Scaling;
    BOOL Windowed;
};
static_assert(sizeof(DXGI_SWAP_CHAIN_FULLSCREEN_DESC) == 20);

struct DXGI_ADAPTER_DESC {
    // Fixed at 128 UTF-16 units. The asserted offset 272 = 128 * 2 + 4 * 4 requires a 2-byte
    // WCHAR; a 4-byte wchar_t, as Linux uses, would move every later field.
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    // Identifies the adapter until the system restarts, so it can match adapters between factories
    // or APIs but should not be saved to disk.
    LUID AdapterLuid;
};
static_assert(offsetof(DXGI_ADAPTER_DESC, DedicatedVideoMemory) == 272 &&
              offsetof(DXGI_ADAPTER_DESC, AdapterLuid) == 296 && sizeof(DXGI_ADAPTER_DESC) == 304);

struct DXGI_ADAPTER_DESC1 {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
    UINT Flags;
};
// Repeats the 304 bytes of DXGI_ADAPTER_DESC and adds Flags; 308 is then padded to 312 for the
// 8-byte alignment of the SIZE_T fields.
static_assert(offsetof(DXGI_ADAPTER_DESC1, Flags) == 304 && sizeof(DXGI_ADAPTER_DESC1) == 312);

struct DXGI_OUTPUT_DESC {
    WCHAR DeviceName[32];
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    DXGI_MODE_ROTATION Rotation;
    HMONITOR Monitor;
};
// DeviceName takes 32 * 2 = 64 bytes and the rectangle 16, which puts AttachedToDesktop at 80.
// Rotation ends at 88, where the monitor handle is already aligned.
static_assert(offsetof(DXGI_OUTPUT_DESC, AttachedToDesktop) == 80 &&
              offsetof(DXGI_OUTPUT_DESC, Monitor) == 88 && sizeof(DXGI_OUTPUT_DESC) == 96);

struct DXGI_SURFACE_DESC {
    UINT Width;
    UINT Height;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
};
static_assert(sizeof(DXGI_SURFACE_DESC) == 20);

struct DXGI_MAPPED_RECT {
    // The distance in bytes from one row to the next. It may exceed width times pixel size, so
    // copies have to go row by row.
    INT Pitch;
    BYTE* pBits;
};
static_assert(sizeof(DXGI_MAPPED_RECT) == 16);

struct DXGI_FRAME_STATISTICS {
    UINT PresentCount;
    UINT PresentRefreshCount;
    UINT SyncRefreshCount;
    LARGE_INTEGER SyncQPCTime;
    LARGE_INTEGER SyncGPUTime;
};
// Three UINTs make 12 bytes, padded to 16 so that the 8-byte counters are aligned; those two bring
// the total to 32.
static_assert(sizeof(DXGI_FRAME_STATISTICS) == 32);

struct DXGI_RGBA {
    float r;
    float g;
    float b;
    float a;
};

// Passed by pointer only by methods the library never calls.
struct DXGI_GAMMA_CONTROL_CAPABILITIES;
struct DXGI_GAMMA_CONTROL;
struct DXGI_SHARED_RESOURCE;
struct DXGI_PRESENT_PARAMETERS;
struct DXGI_ADAPTER_DESC2;
struct DXGI_ADAPTER_DESC3;
struct DXGI_QUERY_VIDEO_MEMORY_INFO;

// ---- Interface identifiers --------------------------------------------------------------------

// {aec22fb8-76f3-4639-9be0-28eb43a67a2e}
inline constexpr IID IID_IDXGIObject = {
    0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
// {3d3e0379-f9de-4d58-bb6c-18d62992f1a6}
inline constexpr IID IID_IDXGIDeviceSubObject = {
    0x3d3e0379, 0xf9de, 0x4d58, {0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1, 0xa6}};
// {035f3ab4-482e-4e50-b41f-8a7f8bd8960b}
inline constexpr IID IID_IDXGIResource = {
    0x035f3ab4, 0x482e, 0x4e50, {0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b}};
// {cafcb56c-6ac3-4889-bf47-9e23bbd260ec}
inline constexpr IID IID_IDXGISurface = {
    0xcafcb56c, 0x6ac3, 0x4889, {0xbf, 0x47, 0x9e, 0x23, 0xbb, 0xd2, 0x60, 0xec}};
// {2411e7e1-12ac-4ccf-bd14-9798e8534dc0}
inline constexpr IID IID_IDXGIAdapter = {
    0x2411e7e1, 0x12ac, 0x4ccf, {0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0}};
// {29038f61-3839-4626-91fd-086879011a05}
inline constexpr IID IID_IDXGIAdapter1 = {
    0x29038f61, 0x3839, 0x4626, {0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05}};
// {0aa1ae0a-fa0e-4b84-8644-e05ff8e5acb5}
inline constexpr IID IID_IDXGIAdapter2 = {
    0x0aa1ae0a, 0xfa0e, 0x4b84, {0x86, 0x44, 0xe0, 0x5f, 0xf8, 0xe5, 0xac, 0xb5}};
// {645967a4-1392-4310-a798-8053ce3e93fd}
inline constexpr IID IID_IDXGIAdapter3 = {
    0x645967a4, 0x1392, 0x4310, {0xa7, 0x98, 0x80, 0x53, 0xce, 0x3e, 0x93, 0xfd}};
// {3c8d99d1-4fbf-4181-a82c-af66bf7bd24e}
inline constexpr IID IID_IDXGIAdapter4 = {
    0x3c8d99d1, 0x4fbf, 0x4181, {0xa8, 0x2c, 0xaf, 0x66, 0xbf, 0x7b, 0xd2, 0x4e}};
// {ae02eedb-c735-4690-8d52-5a8dc20213aa}
inline constexpr IID IID_IDXGIOutput = {
    0xae02eedb, 0xc735, 0x4690, {0x8d, 0x52, 0x5a, 0x8d, 0xc2, 0x02, 0x13, 0xaa}};
// {00cddea8-939b-4b83-a340-a685226666cc}
inline constexpr IID IID_IDXGIOutput1 = {
    0x00cddea8, 0x939b, 0x4b83, {0xa3, 0x40, 0xa6, 0x85, 0x22, 0x66, 0x66, 0xcc}};
// {310d36a0-d2e7-4c0a-aa04-6a9d23b8886a}
inline constexpr IID IID_IDXGISwapChain = {
    0x310d36a0, 0xd2e7, 0x4c0a, {0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a}};
// {790a45f7-0d42-4876-983a-0a55cfe6f4aa}
inline constexpr IID IID_IDXGISwapChain1 = {
    0x790a45f7, 0x0d42, 0x4876, {0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa}};
// {7b7166ec-21c7-44ae-b21a-c9ae321ae369}
inline constexpr IID IID_IDXGIFactory = {
    0x7b7166ec, 0x21c7, 0x44ae, {0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69}};
// {770aae78-f26f-4dba-a829-253c83d1b387}
inline constexpr IID IID_IDXGIFactory1 = {
    0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};
// {50c83a1c-e072-4c48-87b0-3630fa36a6d0}
inline constexpr IID IID_IDXGIFactory2 = {
    0x50c83a1c, 0xe072, 0x4c48, {0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0}};
// {25483823-cd46-4c7d-86ca-47aa95b837bd}
inline constexpr IID IID_IDXGIFactory3 = {
    0x25483823, 0xcd46, 0x4c7d, {0x86, 0xca, 0x47, 0xaa, 0x95, 0xb8, 0x37, 0xbd}};
// {1bc6ea02-ef36-464f-bf0c-21ca39e5168a}
inline constexpr IID IID_IDXGIFactory4 = {
    0x1bc6ea02, 0xef36, 0x464f, {0xbf, 0x0c, 0x21, 0xca, 0x39, 0xe5, 0x16, 0x8a}};
// {7632e1f5-ee65-4dca-87fd-84cd75f8838d}
inline constexpr IID IID_IDXGIFactory5 = {
    0x7632e1f5, 0xee65, 0x4dca, {0x87, 0xfd, 0x84, 0xcd, 0x75, 0xf8, 0x83, 0x8d}};
// {c1b6694f-ff09-44a9-b03c-77900a0a1d17}
inline constexpr IID IID_IDXGIFactory6 = {
    0xc1b6694f, 0xff09, 0x44a9, {0xb0, 0x3c, 0x77, 0x90, 0x0a, 0x0a, 0x1d, 0x17}};
// {54ec77fa-1377-44e6-8c32-88fd5f44c84c}
inline constexpr IID IID_IDXGIDevice = {
    0x54ec77fa, 0x1377, 0x44e6, {0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c}};
// {77db970f-6276-48ba-ba28-070143b4392c}
inline constexpr IID IID_IDXGIDevice1 = {
    0x77db970f, 0x6276, 0x48ba, {0xba, 0x28, 0x07, 0x01, 0x43, 0xb4, 0x39, 0x2c}};

// ---- Interfaces -------------------------------------------------------------------------------

struct IDXGIAdapter;
// Methods below take pointers to interfaces defined further down, so the names come first.
// IDXGIOutputDuplication stays incomplete and can only be passed on as a pointer.
struct IDXGIAdapter1;
struct IDXGIOutput;
struct IDXGIOutputDuplication;
struct IDXGISurface;
struct IDXGIResource;
struct IDXGISwapChain;
struct IDXGISwapChain1;

// Its four methods fill slots 3 to 6 after those of IUnknown, so an interface derived directly
// from it starts at slot 7.
struct IDXGIObject : IUnknown {
    virtual HRESULT SetPrivateData(REFGUID name, UINT dataSize, const void* data) = 0;
    // The object holds a reference to the stored interface until the entry is replaced or the
    // object is destroyed.
    virtual HRESULT SetPrivateDataInterface(REFGUID name, const IUnknown* unknown) = 0;
    // dataSize goes in as the buffer's capacity and comes back as the size of the data; a null
    // data pointer asks for the size alone.
    virtual HRESULT GetPrivateData(REFGUID name, UINT* dataSize, void* data) = 0;
    // Climbs one level: an adapter's parent is its factory, an output's is its adapter. The result
    // is a new reference that the caller releases.
    virtual HRESULT GetParent(REFIID riid, void** parent) = 0;

  protected:
    // Protected and non-virtual, as in the interfaces below: Release ends the object's life, and
    // no destructor entries disturb the vtable layout.
    ~IDXGIObject() = default;
};

struct IDXGIDeviceSubObject : IDXGIObject {
    virtual HRESULT GetDevice(REFIID riid, void** device) = 0;

  protected:
    ~IDXGIDeviceSubObject() = default;
};

struct IDXGIResource : IDXGIDeviceSubObject {
    virtual HRESULT GetSharedHandle(HANDLE* sharedHandle) = 0;
    virtual HRESULT GetUsage(DXGI_USAGE* usage) = 0;
    virtual HRESULT SetEvictionPriority(UINT evictionPriority) = 0;
    virtual HRESULT GetEvictionPriority(UINT* evictionPriority) = 0;

  protected:
    ~IDXGIResource() = default;
};

struct IDXGISurface : IDXGIDeviceSubObject {
    virtual HRESULT GetDesc(DXGI_SURFACE_DESC* desc) = 0;
    // Each successful Map needs an Unmap; pBits must not be used after it.
    virtual HRESULT Map(DXGI_MAPPED_RECT* lockedRect, UINT mapFlags) = 0;
    virtual HRESULT Unmap() = 0;

  protected:
    ~IDXGISurface() = default;
};

struct IDXGIAdapter : IDXGIObject {
    // Outputs are counted from 0, and each one returned has to be released. An adapter with no
    // display attached answers DXGI_ERROR_NOT_FOUND at index 0.
    virtual HRESULT EnumOutputs(UINT output, IDXGIOutput** outputOut) = 0;
    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
    virtual HRESULT CheckInterfaceSupport(REFGUID interfaceName, LARGE_INTEGER* umdVersion) = 0;

  protected:
    ~IDXGIAdapter() = default;
};

// New versions extend the old interface and do not change it: GetDesc stays at slot 8 and GetDesc1
// is appended at slot 10. Inserting a method in a base would break each interface derived from it.
struct IDXGIAdapter1 : IDXGIAdapter {
    virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;

  protected:
    ~IDXGIAdapter1() = default;
};

struct IDXGIAdapter2 : IDXGIAdapter1 {
    virtual HRESULT GetDesc2(DXGI_ADAPTER_DESC2* desc) = 0;

  protected:
    ~IDXGIAdapter2() = default;
};

struct IDXGIAdapter3 : IDXGIAdapter2 {
    // The cookie received here is what the matching Unregister method takes, so it must be kept as
    // long as the registration lasts.
    virtual HRESULT RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE event,
                                                                         DWORD* cookie) = 0;
    virtual void UnregisterHardwareContentProtectionTeardownStatus(DWORD cookie) = 0;
    virtual HRESULT QueryVideoMemoryInfo(UINT nodeIndex, DXGI_MEMORY_SEGMENT_GROUP segmentGroup,
                                         DXGI_QUERY_VIDEO_MEMORY_INFO* videoMemoryInfo) = 0;
    virtual HRESULT SetVideoMemoryReservation(UINT nodeIndex,
                                              DXGI_MEMORY_SEGMENT_GROUP segmentGroup,
                                              std::uint64_t reservation) = 0;
    virtual HRESULT RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE event,
                                                                     DWORD* cookie) = 0;
    virtual void UnregisterVideoMemoryBudgetChangeNotification(DWORD cookie) = 0;

  protected:
    ~IDXGIAdapter3() = default;
};

struct IDXGIAdapter4 : IDXGIAdapter3 {
    virtual HRESULT GetDesc3(DXGI_ADAPTER_DESC3* desc) = 0;

  protected:
    ~IDXGIAdapter4() = default;
};

struct IDXGIOutput : IDXGIObject {
    virtual HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) = 0;
    // Normally called twice: with a null desc to learn numModes, then with an array of that size.
    // On the second call numModes tells the capacity, so it must not be changed in between.
    virtual HRESULT GetDisplayModeList(DXGI_FORMAT enumFormat, UINT flags, UINT* numModes,
                                       DXGI_MODE_DESC* desc) = 0;
    // With an unknown format in modeToMatch, concernedDevice must be given, because the match is
    // then limited to formats that the device can scan out.
    virtual HRESULT FindClosestMatchingMode(const DXGI_MODE_DESC* modeToMatch,
                                            DXGI_MODE_DESC* closestMatch,
                                            IUnknown* concernedDevice) = 0;
    // Blocks the calling thread until the next vertical blank.
    virtual HRESULT WaitForVBlank() = 0;
    virtual HRESULT TakeOwnership(IUnknown* device, BOOL exclusive) = 0;
    virtual void ReleaseOwnership() = 0;
    virtual HRESULT GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES* gammaCaps) = 0;
    virtual HRESULT SetGammaControl(const DXGI_GAMMA_CONTROL* array) = 0;
    virtual HRESULT GetGammaControl(DXGI_GAMMA_CONTROL* array) = 0;
    virtual HRESULT SetDisplaySurface(IDXGISurface* scanoutSurface) = 0;
    virtual HRESULT GetDisplaySurfaceData(IDXGISurface* destination) = 0;
    virtual HRESULT GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) = 0;

  protected:
    ~IDXGIOutput() = default;
};

struct IDXGIOutput1 : IDXGIOutput {
    virtual HRESULT GetDisplayModeList1(DXGI_FORMAT enumFormat, UINT flags, UINT* numModes,
                                        DXGI_MODE_DESC1* desc) = 0;
    virtual HRESULT FindClosestMatchingMode1(const DXGI_MODE_DESC1* modeToMatch,
                                             DXGI_MODE_DESC1* closestMatch,
                                             IUnknown* concernedDevice) = 0;
    virtual HRESULT GetDisplaySurfaceData1(IDXGIResource* destination) = 0;
    virtual HRESULT DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) = 0;

  protected:
    ~IDXGIOutput1() = default;
};

struct IDXGISwapChain : IDXGIDeviceSubObject {
    // A sync interval of 0 presents without waiting for vertical blank; 1 to 4 wait for that many.
    // At 60 Hz an interval of 2 therefore gives at most 30 frames a second.
    virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
    // Adds a reference to the buffer, which must be gone again before ResizeBuffers.
    virtual HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) = 0;
    // A swap chain has to be returned to windowed mode before its last release. With fullscreen
    // false, target must be null.
    virtual HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) = 0;
    virtual HRESULT GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) = 0;
    virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
    // Fails with DXGI_ERROR_INVALID_CALL while any reference to the old buffers remains, including
    // views and bindings on the device context. A count of 0 keeps the present number of buffers,
    // and a zero width or height uses the window's client area.
    virtual HRESULT ResizeBuffers(UINT bufferCount, UINT width, UINT height, DXGI_FORMAT newFormat,
                                  UINT swapChainFlags) = 0;
    // Changes the window, or the display mode in full screen, and not the buffers; those still
    // need ResizeBuffers.
    virtual HRESULT ResizeTarget(const DXGI_MODE_DESC* newTargetParameters) = 0;
    virtual HRESULT GetContainingOutput(IDXGIOutput** output) = 0;
    virtual HRESULT GetFrameStatistics(DXGI_FRAME_STATISTICS* stats) = 0;
    virtual HRESULT GetLastPresentCount(UINT* lastPresentCount) = 0;

  protected:
    ~IDXGISwapChain() = default;
};

struct IDXGISwapChain1 : IDXGISwapChain {
    virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
    virtual HRESULT GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* desc) = 0;
    virtual HRESULT GetHwnd(HWND* hwnd) = 0;
    virtual HRESULT GetCoreWindow(REFIID refiid, void** unknown) = 0;
    virtual HRESULT Present1(UINT syncInterval, UINT presentFlags,
                             const DXGI_PRESENT_PARAMETERS* presentParameters) = 0;
    // Returns the answer itself as a BOOL, so it must not be tested with SUCCEEDED or FAILED.
    virtual BOOL IsTemporaryMonoSupported() = 0;
    virtual HRESULT GetRestrictToOutput(IDXGIOutput** restrictToOutput) = 0;
    virtual HRESULT SetBackgroundColor(const DXGI_RGBA* color) = 0;
    virtual HRESULT GetBackgroundColor(DXGI_RGBA* color) = 0;
    virtual HRESULT SetRotation(DXGI_MODE_ROTATION rotation) = 0;
    virtual HRESULT GetRotation(DXGI_MODE_ROTATION* rotation) = 0;

  protected:
    ~IDXGISwapChain1() = default;
};

struct IDXGIFactory : IDXGIObject {
    // Called with 0, 1, 2 and so on until DXGI_ERROR_NOT_FOUND; each adapter returned carries a
    // reference to release.
    virtual HRESULT EnumAdapters(UINT adapter, IDXGIAdapter** adapterOut) = 0;
    // Takes effect only on the factory that created the window's swap chain. When the device was
    // created separately, that factory is reached through the device's adapter and GetParent.
    virtual HRESULT MakeWindowAssociation(HWND windowHandle, UINT flags) = 0;
    virtual HRESULT GetWindowAssociation(HWND* windowHandle) = 0;
    // The description is not const, unlike the one in CreateSwapChainForHwnd, so pass a copy if
    // the original values are needed later.
    virtual HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc,
                                    IDXGISwapChain** swapChain) = 0;
    virtual HRESULT CreateSoftwareAdapter(HMODULE module, IDXGIAdapter** adapter) = 0;

  protected:
    ~IDXGIFactory() = default;
};

struct IDXGIFactory1 : IDXGIFactory {
    virtual HRESULT EnumAdapters1(UINT adapter, IDXGIAdapter1** adapterOut) = 0;
    // Turns FALSE once the set of adapters has changed. The factory does not refresh itself: a new
    // one has to be created to see the new list.
    virtual BOOL IsCurrent() = 0;

  protected:
    ~IDXGIFactory1() = default;
};

struct IDXGIFactory2 : IDXGIFactory1 {
    virtual BOOL IsWindowedStereoEnabled() = 0;
    // For Direct3D 11 the device argument is the Direct3D device. A null fullscreenDesc means
    // windowed, and a null restrictToOutput leaves the content free to appear on any output.
    virtual HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND hwnd,
                                           const DXGI_SWAP_CHAIN_DESC1* desc,
                                           const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                           IDXGIOutput* restrictToOutput,
                                           IDXGISwapChain1** swapChain) = 0;
    virtual HRESULT CreateSwapChainForCoreWindow(IUnknown* device, IUnknown* window,
                                                 const DXGI_SWAP_CHAIN_DESC1* desc,
                                                 IDXGIOutput* restrictToOutput,
                                                 IDXGISwapChain1** swapChain) = 0;
    virtual HRESULT GetSharedResourceAdapterLuid(HANDLE resource, LUID* luid) = 0;
    virtual HRESULT RegisterStereoStatusWindow(HWND windowHandle, UINT msg, DWORD* cookie) = 0;
    virtual HRESULT RegisterStereoStatusEvent(HANDLE event, DWORD* cookie) = 0;
    virtual void UnregisterStereoStatus(DWORD cookie) = 0;
    virtual HRESULT RegisterOcclusionStatusWindow(HWND windowHandle, UINT msg, DWORD* cookie) = 0;
    virtual HRESULT RegisterOcclusionStatusEvent(HANDLE event, DWORD* cookie) = 0;
    virtual void UnregisterOcclusionStatus(DWORD cookie) = 0;
    // Makes a swap chain that belongs to no window, so its size cannot be taken from one: Width
    // and Height must be given.
    virtual HRESULT CreateSwapChainForComposition(IUnknown* device,
                                                  const DXGI_SWAP_CHAIN_DESC1* desc,
                                                  IDXGIOutput* restrictToOutput,
                                                  IDXGISwapChain1** swapChain) = 0;

  protected:
    ~IDXGIFactory2() = default;
};

struct IDXGIFactory3 : IDXGIFactory2 {
    virtual UINT GetCreationFlags() = 0;

  protected:
    ~IDXGIFactory3() = default;
};

struct IDXGIFactory4 : IDXGIFactory3 {
    // Finds the adapter that has a given AdapterLuid without a loop; riid selects the adapter
    // interface version to receive.
    virtual HRESULT EnumAdapterByLuid(LUID adapterLuid, REFIID riid, void** adapter) = 0;
    // Returns the software rasteriser, which works without a graphics card.
    virtual HRESULT EnumWarpAdapter(REFIID riid, void** adapter) = 0;

  protected:
    ~IDXGIFactory4() = default;
};

struct IDXGIFactory5 : IDXGIFactory4 {
    // The size must match the data type of the feature: for DXGI_FEATURE_PRESENT_ALLOW_TEARING
    // that is a BOOL, 4 bytes.
    virtual HRESULT CheckFeatureSupport(DXGI_FEATURE feature, void* featureSupportData,
                                        UINT featureSupportDataSize) = 0;

  protected:
    ~IDXGIFactory5() = default;
};

struct IDXGIFactory6 : IDXGIFactory5 {
    // Index 0 is the best match for the preference: with HIGH_PERFORMANCE the fastest GPU comes
    // first, with MINIMUM_POWER usually the integrated one. Keep the same preference while
    // counting up, since each has its own order.
    virtual HRESULT EnumAdapterByGpuPreference(UINT adapter, DXGI_GPU_PREFERENCE gpuPreference,
                                               REFIID riid, void** adapterOut) = 0;

  protected:
    ~IDXGIFactory6() = default;
};

// Obtained from a Direct3D 11 device by QueryInterface. From here GetAdapter and then GetParent
// lead to the factory that the device belongs to.
struct IDXGIDevice : IDXGIObject {
    virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
    virtual HRESULT CreateSurface(const DXGI_SURFACE_DESC* desc, UINT numSurfaces, DXGI_USAGE usage,
                                  const DXGI_SHARED_RESOURCE* sharedResource,
                                  IDXGISurface** surface) = 0;
    // resources and status are parallel arrays of numResources entries: status[i] describes
    // resources[i].
    virtual HRESULT QueryResourceResidency(IUnknown* const* resources, DXGI_RESIDENCY* status,
                                           UINT numResources) = 0;
    virtual HRESULT SetGPUThreadPriority(INT priority) = 0;
    virtual HRESULT GetGPUThreadPriority(INT* priority) = 0;

  protected:
    ~IDXGIDevice() = default;
};

struct IDXGIDevice1 : IDXGIDevice {
    // Limits how many frames may be queued ahead of the display. A lower number shortens input
    // delay, but makes the CPU wait for the GPU more often.
    virtual HRESULT SetMaximumFrameLatency(UINT maxLatency) = 0;
    virtual HRESULT GetMaximumFrameLatency(UINT* maxLatency) = 0;

  protected:
    ~IDXGIDevice1() = default;
};

// ---- Entry points of dxgi.dll, looked up by name ----------------------------------------------

using PFN_CREATE_DXGI_FACTORY = HRESULT (*)(REFIID riid, void** factory);
using PFN_CREATE_DXGI_FACTORY1 = HRESULT (*)(REFIID riid, void** factory);
using PFN_CREATE_DXGI_FACTORY2 = HRESULT (*)(UINT flags, REFIID riid, void** factory);
