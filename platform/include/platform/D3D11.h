// Direct3D 11 as the graphics back end uses it: the device, its immediate context, resources,
// views, shaders, state objects and queries, with the structures they pass and the documented
// constants. Every interface lists all of its methods in their documented slot order (the
// context's 108 included), so a pointer that d3d11.dll hands out is called through the right
// slot; methods the library never calls keep their real signatures, with opaque pointers where the
// argument type is not used. This platform offers no d3d11.dll: on Linux the declarations serve
// the fakes of the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Com.h"
#include "platform/DXGI.h"

using FLOAT = float;
using UINT8 = std::uint8_t;
using UINT64 = std::uint64_t;

// Goes into the sdkVersion argument of the create function typed at the end of the header. The
// runtime compares it with the version it was built for and refuses to create a device on a
// mismatch, so it is part of the binary contract and not a tunable setting.
inline constexpr UINT D3D11_SDK_VERSION = 7;

// ---- Results ----------------------------------------------------------------------------------

inline constexpr HRESULT D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS =
    static_cast<HRESULT>(0x887C0001u);
// These codes do not fit a signed 32-bit integer, so each is written as an unsigned literal and
// cast. Bit 31 is set, which makes the HRESULT negative, and that is what the usual success and
// failure tests look at.
inline constexpr HRESULT D3D11_ERROR_FILE_NOT_FOUND = static_cast<HRESULT>(0x887C0002u);
inline constexpr HRESULT D3D11_ERROR_TOO_MANY_UNIQUE_VIEW_OBJECTS =
    static_cast<HRESULT>(0x887C0003u);
// Belongs to deferred contexts: there the first Map of a resource within a command list has to
// discard its contents, because the list cannot know what the resource will hold when it is played
// back.
inline constexpr HRESULT D3D11_ERROR_DEFERRED_CONTEXT_MAP_WITHOUT_INITIAL_DISCARD =
    static_cast<HRESULT>(0x887C0004u);

// ---- Limits -----------------------------------------------------------------------------------

inline constexpr UINT D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;
// Largest width or height at feature level 11_0 and above; lower levels allow less, for example
// 8192 at 10_0. A 16384 texel side gives a full chain of 15 mip levels, since 16384 is 2 to the
// 14th and the 1x1 level counts too.
inline constexpr UINT D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION = 16384;
// Applies to each of the three axes of a volume texture and is far below the 2D limit, so a size
// check has to pick its constant by resource type.
inline constexpr UINT D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION = 2048;
// Slots per shader stage, not per pipeline. A startSlot plus numBuffers passed to one of the
// constant buffer setters must not exceed 14, so valid slots run from 0 to 13.
inline constexpr UINT D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
inline constexpr UINT D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 128;
inline constexpr UINT D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT = 16;
inline constexpr UINT D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT = 32;
inline constexpr UINT D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE = 16;
// One bit per sample, all set, so OMSetBlendState masks out no sample. Passing 0 instead would
// discard every sample and draw nothing, which makes this the value to use when no mask is wanted.
inline constexpr UINT D3D11_DEFAULT_SAMPLE_MASK = 0xFFFFFFFF;
inline constexpr UINT8 D3D11_DEFAULT_STENCIL_READ_MASK = 0xFF;
inline constexpr UINT8 D3D11_DEFAULT_STENCIL_WRITE_MASK = 0xFF;
// Stands for an offset in D3D11_INPUT_ELEMENT_DESC::AlignedByteOffset and asks the runtime to
// place the element right after the previous one in the same input slot. It has the same bits as
// the default sample mask but an unrelated meaning.
inline constexpr UINT D3D11_APPEND_ALIGNED_ELEMENT = 0xFFFFFFFF;
// Largest finite float. As MaxLOD in a sampler description it leaves the mip chain unclamped at
// the small end, whereas a MaxLOD of 0 would pin sampling to the most detailed level.
inline constexpr FLOAT D3D11_FLOAT32_MAX = 3.402823466e+38f;

// ---- Enumerations -----------------------------------------------------------------------------

enum D3D_FEATURE_LEVEL {
    // The top hexadecimal digit is the major version and the next one the minor, so 0xA100 is
    // 10.1. Later levels therefore have larger values, and a test such as level >=
    // D3D_FEATURE_LEVEL_10_0 works as expected.
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xA000,
    D3D_FEATURE_LEVEL_10_1 = 0xA100,
    D3D_FEATURE_LEVEL_11_0 = 0xB000,
    // A runtime that predates this level rejects a whole featureLevels array that contains it,
    // with E_INVALIDARG, instead of skipping the entry. Code that asks for it must be ready to
    // retry with a list that starts at 11_0.
    D3D_FEATURE_LEVEL_11_1 = 0xB100,
    D3D_FEATURE_LEVEL_12_0 = 0xC000,
    D3D_FEATURE_LEVEL_12_1 = 0xC100,
};

enum D3D_DRIVER_TYPE {
    // Required when an explicit adapter is passed to the create function; combining a non-null
    // adapter with another driver type fails with E_INVALIDARG. With a null adapter, one of the
    // other types selects the driver.
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    // Needs the module handle of a software rasterizer in the software argument of the create
    // function; for the other driver types that argument must be null.
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
};

enum D3D11_CREATE_DEVICE_FLAG {
    // Removes the runtime's locking, so the caller must keep calls to the device and its context
    // from overlapping on different threads. Deferred contexts cannot be created on such a device.
    D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1,
    // Creation fails when the debug layer is not installed on the machine, so a caller that sets
    // this flag needs a path that retries without it.
    D3D11_CREATE_DEVICE_DEBUG = 0x2,
    D3D11_CREATE_DEVICE_SWITCH_TO_REF = 0x4,
    D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS = 0x8,
    // Needed for sharing surfaces with Direct2D, which works on BGRA formats.
    D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
    D3D11_CREATE_DEVICE_DEBUGGABLE = 0x40,
    D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY = 0x80,
    D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT = 0x100,
    D3D11_CREATE_DEVICE_VIDEO_SUPPORT = 0x800,
};

enum D3D11_USAGE {
    // Value 0, so a zero-initialised description gets this usage. The GPU reads and writes the
    // resource; the CPU reaches it through UpdateSubresource or a copy, not ordinarily through
    // Map.
    D3D11_USAGE_DEFAULT = 0,
    // Contents are fixed at creation, so the create call must be given initial data; Map,
    // UpdateSubresource and copies into the resource are ruled out afterwards.
    D3D11_USAGE_IMMUTABLE = 1,
    // For data the CPU rewrites often. It needs D3D11_CPU_ACCESS_WRITE, cannot be read back, and a
    // texture of this usage must consist of a single subresource: one mip level and one array
    // slice.
    D3D11_USAGE_DYNAMIC = 2,
    // The usage for reading results back: copy the GPU resource into a staging one, then Map it
    // for reading. It cannot be bound to the pipeline, so its BindFlags must be 0.
    D3D11_USAGE_STAGING = 3,
};

enum D3D11_BIND_FLAG {
    // These are bits to be combined with | in the UINT BindFlags of a description. The field is a
    // UINT and not this enumeration, so a combination needs no cast back.
    D3D11_BIND_VERTEX_BUFFER = 0x1,
    D3D11_BIND_INDEX_BUFFER = 0x2,
    // Cannot be combined with another bind flag, and the buffer's ByteWidth has to be a multiple
    // of 16. A 20 byte structure therefore needs a 32 byte buffer.
    D3D11_BIND_CONSTANT_BUFFER = 0x4,
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_STREAM_OUTPUT = 0x10,
    D3D11_BIND_RENDER_TARGET = 0x20,
    D3D11_BIND_DEPTH_STENCIL = 0x40,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
    D3D11_BIND_DECODER = 0x200,
    D3D11_BIND_VIDEO_ENCODER = 0x400,
};

enum D3D11_CPU_ACCESS_FLAG {
    // Must agree with the usage and with later Map calls: a dynamic resource takes write access
    // alone, a staging one takes read, write or both, and mapping with an access that was not
    // requested at creation fails.
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_RESOURCE_MISC_FLAG {
    // Prerequisite for GenerateMips. The texture also needs both the shader resource and the
    // render target bind flag, because the runtime reads one level and renders the next.
    D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1,
    D3D11_RESOURCE_MISC_SHARED = 0x2,
    // Lets six consecutive array slices be viewed as a cube, so ArraySize must be a multiple of 6:
    // two cubes take 12 slices.
    D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4,
    D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS = 0x10,
    // Raw views and structured buffers exclude each other, so this bit and the next one cannot be
    // set on the same buffer.
    D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS = 0x20,
    D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40,
    D3D11_RESOURCE_MISC_RESOURCE_CLAMP = 0x80,
    // An alternative to D3D11_RESOURCE_MISC_SHARED, not an addition to it; the two bits must not
    // be set together. Users of such a resource take turns by acquiring and releasing its mutex.
    D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
    D3D11_RESOURCE_MISC_GDI_COMPATIBLE = 0x200,
};

enum D3D11_MAP {
    // The map types are a sequence, not bits, although 3 happens to equal 1 | 2. Zero is no valid
    // type, so a cleared variable cannot be passed to Map by mistake without an error.
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    // Hands back fresh memory while the GPU may still read the old contents, so it avoids a stall
    // on dynamic resources. The previous data is gone, which means the whole range that will be
    // used has to be written again.
    D3D11_MAP_WRITE_DISCARD = 4,
    // A promise that the caller will not touch bytes the GPU may still be reading. The usual
    // pattern appends to a dynamic vertex or index buffer with this type and switches to
    // WRITE_DISCARD when the buffer is full and writing restarts at offset 0.
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

enum D3D11_MAP_FLAG {
    // Makes Map return DXGI_ERROR_WAS_STILL_DRAWING instead of blocking while the GPU uses the
    // resource. It does not go together with the discard and no-overwrite types, which do not wait
    // in the first place.
    D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000,
};

enum D3D11_CLEAR_FLAG {
    // Bits for the clearFlags of ClearDepthStencilView. Clearing a combined depth and stencil
    // format with one bit leaves the other part as it was.
    D3D11_CLEAR_DEPTH = 0x1,
    D3D11_CLEAR_STENCIL = 0x2,
};

enum D3D11_RESOURCE_DIMENSION {
    // Reported by ID3D11Resource::GetType. The numbers do not match those of the view dimensions:
    // a 2D texture is 3 here and for depth views but 4 for shader resource, render target and
    // unordered access views, so a value must be translated by a switch and not by a cast.
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

enum D3D11_SRV_DIMENSION {
    // The chosen dimension tells the runtime which member of the union in
    // D3D11_SHADER_RESOURCE_VIEW_DESC to read. UNKNOWN is not accepted there, so a zeroed
    // description has to be filled in.
    D3D11_SRV_DIMENSION_UNKNOWN = 0,
    D3D11_SRV_DIMENSION_BUFFER = 1,
    D3D11_SRV_DIMENSION_TEXTURE1D = 2,
    D3D11_SRV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D11_SRV_DIMENSION_TEXTURE2D = 4,
    D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_SRV_DIMENSION_TEXTURE3D = 8,
    D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
    // Cube arrays need feature level 10_1 or above, while single cubes work below it.
    D3D11_SRV_DIMENSION_TEXTURECUBEARRAY = 10,
    // The buffer view form that carries a Flags field, which is what a raw byte address view
    // needs; the plain BUFFER form has no place for it.
    D3D11_SRV_DIMENSION_BUFFEREX = 11,
};

enum D3D11_RTV_DIMENSION {
    D3D11_RTV_DIMENSION_UNKNOWN = 0,
    D3D11_RTV_DIMENSION_BUFFER = 1,
    D3D11_RTV_DIMENSION_TEXTURE1D = 2,
    D3D11_RTV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D11_RTV_DIMENSION_TEXTURE2D = 4,
    D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};

enum D3D11_DSV_DIMENSION {
    // Depth views exist neither for buffers nor for volume textures, so the numbering starts with
    // the 1D texture at 1 and runs one lower than in the shader resource and render target lists.
    D3D11_DSV_DIMENSION_UNKNOWN = 0,
    D3D11_DSV_DIMENSION_TEXTURE1D = 1,
    D3D11_DSV_DIMENSION_TEXTURE1DARRAY = 2,
    D3D11_DSV_DIMENSION_TEXTURE2D = 3,
    D3D11_DSV_DIMENSION_TEXTURE2DARRAY = 4,
    D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
    D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY = 6,
};

enum D3D11_DSV_FLAG {
    // A view with read-only bits lets the same depth texture be bound for depth testing and as a
    // shader resource at once. Without them the runtime treats it as an output and removes the
    // conflicting shader binding. Feature level 11_0 is needed.
    D3D11_DSV_READ_ONLY_DEPTH = 0x1,
    D3D11_DSV_READ_ONLY_STENCIL = 0x2,
};

enum D3D11_UAV_DIMENSION {
    D3D11_UAV_DIMENSION_UNKNOWN = 0,
    D3D11_UAV_DIMENSION_BUFFER = 1,
    D3D11_UAV_DIMENSION_TEXTURE1D = 2,
    D3D11_UAV_DIMENSION_TEXTURE1DARRAY = 3,
    D3D11_UAV_DIMENSION_TEXTURE2D = 4,
    D3D11_UAV_DIMENSION_TEXTURE2DARRAY = 5,
    // The jump from 5 to 8 keeps 3D textures at the number they have among the other views; 6 and
    // 7 are the multisampled dimensions there, which have no unordered access counterpart here.
    D3D11_UAV_DIMENSION_TEXTURE3D = 8,
};

enum D3D11_FORMAT_SUPPORT {
    // CheckFormatSupport returns a mask of these bits, so a capability is tested with & and not
    // with ==. The highest bit used is 0x40000000, which still fits a signed 32-bit integer.
    D3D11_FORMAT_SUPPORT_BUFFER = 0x1,
    D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER = 0x2,
    D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER = 0x4,
    D3D11_FORMAT_SUPPORT_SO_BUFFER = 0x8,
    D3D11_FORMAT_SUPPORT_TEXTURE1D = 0x10,
    D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
    D3D11_FORMAT_SUPPORT_TEXTURE3D = 0x40,
    D3D11_FORMAT_SUPPORT_TEXTURECUBE = 0x80,
    D3D11_FORMAT_SUPPORT_SHADER_LOAD = 0x100,
    // Separate from SHADER_LOAD: a format may be readable texel by texel and yet not be
    // filterable, as can be the case for 32-bit float formats. Code that samples with a linear
    // filter has to test this bit.
    D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200,
    D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON = 0x400,
    D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_MONO_TEXT = 0x800,
    D3D11_FORMAT_SUPPORT_MIP = 0x1000,
    // To be checked before relying on GenerateMips, which returns void and so cannot report that
    // the format is unsuitable.
    D3D11_FORMAT_SUPPORT_MIP_AUTOGEN = 0x2000,
    D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
    D3D11_FORMAT_SUPPORT_BLENDABLE = 0x8000,
    D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000,
    D3D11_FORMAT_SUPPORT_CPU_LOCKABLE = 0x20000,
    D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE = 0x40000,
    D3D11_FORMAT_SUPPORT_DISPLAY = 0x80000,
    D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT = 0x100000,
    D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET = 0x200000,
    D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD = 0x400000,
    D3D11_FORMAT_SUPPORT_SHADER_GATHER = 0x800000,
    D3D11_FORMAT_SUPPORT_BACK_BUFFER_CAST = 0x1000000,
    D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW = 0x2000000,
    D3D11_FORMAT_SUPPORT_SHADER_GATHER_COMPARISON = 0x4000000,
    D3D11_FORMAT_SUPPORT_DECODER_OUTPUT = 0x8000000,
    D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT = 0x10000000,
    D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_INPUT = 0x20000000,
    D3D11_FORMAT_SUPPORT_VIDEO_ENCODER = 0x40000000,
};

// Fixed to 32 bits as the interface passes it: filters beyond those named here (the reduction
// filters) are values a description may hold, and the state cache must be able to refuse them.
enum D3D11_FILTER : int {
    // The values are built from bits: 0x1 makes mip filtering linear, 0x4 magnification, 0x10
    // minification. MIN_LINEAR_MAG_POINT_MIP_LINEAR is thus 0x10 + 0x1 = 0x11, and no bit at all
    // means point sampling throughout.
    D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
    D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1,
    D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x4,
    D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x5,
    D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
    D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
    D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
    D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
    // 0x40 added to the fully linear 0x15 gives 0x55. This is the filter for which MaxAnisotropy
    // in the sampler description counts.
    D3D11_FILTER_ANISOTROPIC = 0x55,
    // 0x80 marks a comparison filter: the sampler compares each texel with a reference using
    // ComparisonFunc and filters the results, as shadow maps need. The lower bits repeat the plain
    // filters, so 0x95 is 0x80 + 0x15.
    D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80,
    D3D11_FILTER_COMPARISON_MIN_MAG_POINT_MIP_LINEAR = 0x81,
    D3D11_FILTER_COMPARISON_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x84,
    D3D11_FILTER_COMPARISON_MIN_POINT_MAG_MIP_LINEAR = 0x85,
    D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_MIP_POINT = 0x90,
    D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x91,
    D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
    D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR = 0x95,
    // Largest value named here, 0x80 + 0x55. It fits in 8 bits, so without the fixed underlying
    // type the enumeration's range would end at 255, and casting a reduction filter, whose values
    // begin at 0x100, would be undefined.
    D3D11_FILTER_COMPARISON_ANISOTROPIC = 0xD5,
};

enum D3D11_TEXTURE_ADDRESS_MODE {
    // Counting starts at 1, so a zeroed sampler description holds no valid address mode and the
    // three axes have to be set explicitly, even for a 2D texture that does not use W.
    D3D11_TEXTURE_ADDRESS_WRAP = 1,
    D3D11_TEXTURE_ADDRESS_MIRROR = 2,
    D3D11_TEXTURE_ADDRESS_CLAMP = 3,
    // The mode that reads BorderColor; a sampler whose axes all use other modes ignores that
    // field.
    D3D11_TEXTURE_ADDRESS_BORDER = 4,
    D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

enum D3D11_COMPARISON_FUNC {
    // Subtracting 1 gives a three bit mask: 1 passes on less, 2 on equal, 4 on greater. LESS_EQUAL
    // is 4, so its mask is 3, or less plus equal; NOT_EQUAL is 6 with mask 5, or less plus
    // greater. Zero is not a valid function.
    D3D11_COMPARISON_NEVER = 1,
    D3D11_COMPARISON_LESS = 2,
    D3D11_COMPARISON_EQUAL = 3,
    D3D11_COMPARISON_LESS_EQUAL = 4,
    D3D11_COMPARISON_GREATER = 5,
    D3D11_COMPARISON_NOT_EQUAL = 6,
    D3D11_COMPARISON_GREATER_EQUAL = 7,
    D3D11_COMPARISON_ALWAYS = 8,
};

enum D3D11_BLEND {
    // As with the other state enumerations that begin above 0, a zeroed blend description is
    // invalid. Factors that use colour channels are refused in the alpha fields SrcBlendAlpha and
    // DestBlendAlpha, where the alpha variants have to be used.
    D3D11_BLEND_ZERO = 1,
    D3D11_BLEND_ONE = 2,
    D3D11_BLEND_SRC_COLOR = 3,
    D3D11_BLEND_INV_SRC_COLOR = 4,
    D3D11_BLEND_SRC_ALPHA = 5,
    D3D11_BLEND_INV_SRC_ALPHA = 6,
    D3D11_BLEND_DEST_ALPHA = 7,
    D3D11_BLEND_INV_DEST_ALPHA = 8,
    D3D11_BLEND_DEST_COLOR = 9,
    D3D11_BLEND_INV_DEST_COLOR = 10,
    D3D11_BLEND_SRC_ALPHA_SAT = 11,
    // Takes the constant from the blendFactor argument of OMSetBlendState, so the factor is
    // context state and can change without a new blend state object. The values 12 and 13 are not
    // in use.
    D3D11_BLEND_BLEND_FACTOR = 14,
    D3D11_BLEND_INV_BLEND_FACTOR = 15,
    // The SRC1 factors read a second colour output of the pixel shader. This dual source blending
    // works with a single render target, at slot 0.
    D3D11_BLEND_SRC1_COLOR = 16,
    D3D11_BLEND_INV_SRC1_COLOR = 17,
    D3D11_BLEND_SRC1_ALPHA = 18,
    D3D11_BLEND_INV_SRC1_ALPHA = 19,
};

enum D3D11_BLEND_OP {
    D3D11_BLEND_OP_ADD = 1,
    // Source minus destination; REV_SUBTRACT swaps the operands. The order matters when
    // translating blend equations from another API.
    D3D11_BLEND_OP_SUBTRACT = 2,
    D3D11_BLEND_OP_REV_SUBTRACT = 3,
    // MIN and MAX compare the raw source and destination values and ignore the blend factors,
    // though the factor fields must still hold valid values.
    D3D11_BLEND_OP_MIN = 4,
    D3D11_BLEND_OP_MAX = 5,
};

enum D3D11_COLOR_WRITE_ENABLE {
    D3D11_COLOR_WRITE_ENABLE_RED = 1,
    D3D11_COLOR_WRITE_ENABLE_GREEN = 2,
    D3D11_COLOR_WRITE_ENABLE_BLUE = 4,
    D3D11_COLOR_WRITE_ENABLE_ALPHA = 8,
    // 1 + 2 + 4 + 8, the four channels together. The mask is kept in the UINT8
    // RenderTargetWriteMask; left at 0 it suppresses colour output to that target even when
    // blending is off.
    D3D11_COLOR_WRITE_ENABLE_ALL = 15,
};

enum D3D11_FILL_MODE {
    // The values start at 2, so neither 0 nor 1 is a fill mode and a zeroed rasterizer description
    // is refused.
    D3D11_FILL_WIREFRAME = 2,
    D3D11_FILL_SOLID = 3,
};

enum D3D11_CULL_MODE {
    D3D11_CULL_NONE = 1,
    // Which side counts as the front is decided by FrontCounterClockwise in the rasterizer
    // description, so changing that flag swaps what FRONT and BACK remove.
    D3D11_CULL_FRONT = 2,
    D3D11_CULL_BACK = 3,
};

enum D3D11_DEPTH_WRITE_MASK {
    // Keeps the depth test working while leaving the depth buffer untouched, which is what blended
    // geometry commonly wants. Setting DepthEnable to FALSE instead switches off test and writes
    // together.
    D3D11_DEPTH_WRITE_MASK_ZERO = 0,
    D3D11_DEPTH_WRITE_MASK_ALL = 1,
};

enum D3D11_STENCIL_OP {
    D3D11_STENCIL_OP_KEEP = 1,
    D3D11_STENCIL_OP_ZERO = 2,
    // Writes the stencilRef passed to OMSetDepthStencilState, so the value comes from the context
    // and not from the state object.
    D3D11_STENCIL_OP_REPLACE = 3,
    // Saturating operations stop at the ends of the 8-bit range: 255 stays 255 here, whereas INCR
    // wraps it to 0. DECR_SAT and DECR differ in the same way at 0.
    D3D11_STENCIL_OP_INCR_SAT = 4,
    D3D11_STENCIL_OP_DECR_SAT = 5,
    D3D11_STENCIL_OP_INVERT = 6,
    D3D11_STENCIL_OP_INCR = 7,
    D3D11_STENCIL_OP_DECR = 8,
};

enum D3D11_PRIMITIVE_TOPOLOGY {
    // The initial value of the context. A draw with it is not valid, so IASetPrimitiveTopology has
    // to be called before the first draw and again after ClearState.
    D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
    D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
    D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
    D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
    D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ = 10,
    D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ = 11,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ = 12,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ = 13,
    // Patch lists are numbered 32 + n for n control points, so a patch of 3 points is 35. The ones
    // in between have no name here but can be made by a cast, as 127 is the end of this
    // enumeration's range.
    D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST = 33,
    D3D11_PRIMITIVE_TOPOLOGY_32_CONTROL_POINT_PATCHLIST = 64,
};

enum D3D11_INPUT_CLASSIFICATION {
    // The stream advances with each vertex, so InstanceDataStepRate must be 0 for such an element;
    // with per-instance data it is the number of instances drawn before the next entry is fetched.
    D3D11_INPUT_PER_VERTEX_DATA = 0,
    D3D11_INPUT_PER_INSTANCE_DATA = 1,
};

enum D3D11_QUERY {
    // Event and timestamp queries mark a single point and are issued with End alone. Occlusion,
    // disjoint and statistics queries measure a span and need Begin and End.
    D3D11_QUERY_EVENT = 0,
    D3D11_QUERY_OCCLUSION = 1,
    D3D11_QUERY_TIMESTAMP = 2,
    // Has to enclose the timestamp queries whose ticks it explains: Begin on this one, End on each
    // timestamp, then End on this one. Without its Frequency the ticks cannot be turned into time.
    D3D11_QUERY_TIMESTAMP_DISJOINT = 3,
    D3D11_QUERY_PIPELINE_STATISTICS = 4,
    // Predicate kinds are created through CreatePredicate, which returns an ID3D11Predicate for
    // SetPredication, rather than through CreateQuery when they are to control drawing.
    D3D11_QUERY_OCCLUSION_PREDICATE = 5,
    D3D11_QUERY_SO_STATISTICS = 6,
    D3D11_QUERY_SO_OVERFLOW_PREDICATE = 7,
};

enum D3D11_ASYNC_GETDATA_FLAG {
    // Keeps GetData from submitting pending commands. A loop that polls with this flag can wait
    // forever if nothing else flushes the context, because the GPU has not yet been given the
    // work.
    D3D11_ASYNC_GETDATA_DONOTFLUSH = 0x1,
};

enum D3D11_DEVICE_CONTEXT_TYPE {
    D3D11_DEVICE_CONTEXT_IMMEDIATE = 0,
    D3D11_DEVICE_CONTEXT_DEFERRED = 1,
};

enum D3D11_FEATURE {
    // Each value selects a different structure for CheckFeatureSupport to fill. The method sees a
    // void pointer and a size, so the value, the structure and the size have to be kept in step by
    // hand.
    D3D11_FEATURE_THREADING = 0,
    D3D11_FEATURE_DOUBLES = 1,
    D3D11_FEATURE_FORMAT_SUPPORT = 2,
    D3D11_FEATURE_FORMAT_SUPPORT2 = 3,
    D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS = 4,
    D3D11_FEATURE_D3D11_OPTIONS = 5,
    D3D11_FEATURE_ARCHITECTURE_INFO = 6,
    D3D11_FEATURE_D3D9_OPTIONS = 7,
    D3D11_FEATURE_SHADER_MIN_PRECISION_SUPPORT = 8,
    D3D11_FEATURE_D3D9_SHADOW_SUPPORT = 9,
};

// Defined although the descriptions of counters are left opaque: CheckCounter takes a pointer to
// it, and an unscoped enumeration without a fixed underlying type cannot be forward declared.
enum D3D11_COUNTER_TYPE {
    D3D11_COUNTER_TYPE_FLOAT32 = 0,
    D3D11_COUNTER_TYPE_UINT16 = 1,
    D3D11_COUNTER_TYPE_UINT32 = 2,
    D3D11_COUNTER_TYPE_UINT64 = 3,
};

// Numbers the mips of slice 0 first, then those of slice 1, and so on. Mip 2 of slice 3 in a
// texture with 10 levels is 2 + 3 * 10 = 32. mipLevels must be the actual count of the resource:
// with 0, as a description may hold to request a full chain, the slice would drop out of the
// result. A volume texture has slice 0 only, and its depth layers are not subresources.
constexpr UINT D3D11CalcSubresource(UINT mipSlice, UINT arraySlice, UINT mipLevels) {
    return mipSlice + arraySlice * mipLevels;
}

// ---- Structures -------------------------------------------------------------------------------

struct D3D11_BUFFER_DESC {
    // Size in bytes and not in elements. Constant buffers need a multiple of 16, structured
    // buffers a multiple of StructureByteStride.
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    // Has meaning for buffers created with the structured misc flag. It is not the vertex stride,
    // which is passed separately to IASetVertexBuffers.
    UINT StructureByteStride;
};
static_assert(sizeof(D3D11_BUFFER_DESC) == 24);

struct D3D11_TEXTURE1D_DESC {
    UINT Width;
    // 0 asks for the full chain down to one texel; GetDesc on the created texture then reports the
    // real count.
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};
static_assert(sizeof(D3D11_TEXTURE1D_DESC) == 32);

struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    // 0 requests the full chain: 1024x512 gives 11 levels, since the larger side decides and 1024
    // is 2 to the 10th. Read the count back through GetDesc before using it in
    // D3D11CalcSubresource.
    UINT MipLevels;
    // Counts 2D slices, so a cube map has 6 and not 1. Initial data for the texture needs
    // ArraySize times the real mip count entries, in the order D3D11CalcSubresource yields.
    UINT ArraySize;
    DXGI_FORMAT Format;
    // Count must be at least 1, so a zeroed description is refused here. A multisampled texture
    // must have a single mip level and cannot be created with initial data.
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};
static_assert(sizeof(D3D11_TEXTURE2D_DESC) == 44);

struct D3D11_TEXTURE3D_DESC {
    UINT Width;
    UINT Height;
    // Halves from mip to mip together with width and height, unlike the ArraySize of a 2D texture,
    // which stays the same on each level. There is no ArraySize, because volume textures cannot
    // form arrays.
    UINT Depth;
    UINT MipLevels;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};
static_assert(sizeof(D3D11_TEXTURE3D_DESC) == 36);

struct D3D11_SUBRESOURCE_DATA {
    // Borrowed memory that has to stay valid for the duration of the create call. For textures the
    // create methods take a pointer to an array of these structures, one per subresource.
    const void* pSysMem;
    // Distance in bytes between rows, or between rows of blocks for block-compressed formats. A
    // 256 texel wide row of 4-byte texels has 1024; the same width in BC1, with 8 bytes per 4x4
    // block, has 64 * 8 = 512. Buffers ignore it.
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};
// 8 bytes of pointer plus two 4-byte fields. The check holds with 64-bit pointers only; with
// 32-bit ones the size would be 12, so this header builds for 64-bit targets alone.
static_assert(sizeof(D3D11_SUBRESOURCE_DATA) == 16);

struct D3D11_MAPPED_SUBRESOURCE {
    // Valid from a successful Map until the matching Unmap.
    void* pData;
    // Chosen by the driver and possibly larger than the packed row, so a texture has to be copied
    // row by row with this step. A single memcpy of width times height would skew the image when
    // padding is present.
    UINT RowPitch;
    UINT DepthPitch;
};
static_assert(sizeof(D3D11_MAPPED_SUBRESOURCE) == 16);

// Each union gives two names to the same 4 bytes, so setting both FirstElement and ElementOffset
// keeps just the later value. FirstElement and NumElements count elements of the view's format,
// not bytes.
struct D3D11_BUFFER_SRV {
    union {
        UINT FirstElement;
        UINT ElementOffset;
    };
    union {
        UINT NumElements;
        UINT ElementWidth;
    };
};
struct D3D11_BUFFEREX_SRV {
    UINT FirstElement;
    UINT NumElements;
    UINT Flags;
};
struct D3D11_TEX1D_SRV {
    // First mip the view exposes; shader level 0 refers to this one. With MostDetailedMip 2,
    // sampling level 1 reads mip 3 of the texture.
    UINT MostDetailedMip;
    // Count starting from MostDetailedMip, where 0xFFFFFFFF means the rest of the chain. Unlike in
    // a texture description, 0 does not mean all levels.
    UINT MipLevels;
};
struct D3D11_TEX1D_ARRAY_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
struct D3D11_TEX2D_ARRAY_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2DMS_SRV {
    // Multisampled textures have one mip level, so there is nothing to select; the member merely
    // keeps the structure from being empty.
    UINT UnusedField_NothingToDefine;
};
struct D3D11_TEX2DMS_ARRAY_SRV {
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX3D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
struct D3D11_TEXCUBE_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
struct D3D11_TEXCUBE_ARRAY_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
    // Given in faces while NumCubes is given in cubes: to start at the third cube of an array, set
    // this to 12.
    UINT First2DArrayFace;
    UINT NumCubes;
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    // May differ from the texture's own format within the same typeless family. For a texture
    // created typeless a concrete format has to be given here, so a null description will not do.
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    union {
        D3D11_BUFFER_SRV Buffer;
        D3D11_TEX1D_SRV Texture1D;
        D3D11_TEX1D_ARRAY_SRV Texture1DArray;
        D3D11_TEX2D_SRV Texture2D;
        D3D11_TEX2D_ARRAY_SRV Texture2DArray;
        D3D11_TEX2DMS_SRV Texture2DMS;
        D3D11_TEX2DMS_ARRAY_SRV Texture2DMSArray;
        D3D11_TEX3D_SRV Texture3D;
        D3D11_TEXCUBE_SRV TextureCube;
        D3D11_TEXCUBE_ARRAY_SRV TextureCubeArray;
        D3D11_BUFFEREX_SRV BufferEx;
    };
};
// 4 + 4 bytes of header plus the largest union members, the array views with four UINTs, 16 bytes.
// The smaller members leave the tail unused, so two equal views can differ in those bytes unless
// the structure was zeroed first.
static_assert(sizeof(D3D11_SHADER_RESOURCE_VIEW_DESC) == 24);

struct D3D11_BUFFER_RTV {
    union {
        UINT FirstElement;
        UINT ElementOffset;
    };
    union {
        UINT NumElements;
        UINT ElementWidth;
    };
};
struct D3D11_TEX1D_RTV {
    UINT MipSlice;
};
struct D3D11_TEX1D_ARRAY_RTV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2D_RTV {
    // A render target view exposes a single mip level, so rendering into a chain takes one view
    // per level.
    UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_RTV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2DMS_RTV {
    UINT UnusedField_NothingToDefine;
};
struct D3D11_TEX2DMS_ARRAY_RTV {
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX3D_RTV {
    UINT MipSlice;
    // First depth layer at the chosen mip, where the depth has already been halved MipSlice times.
    // A WSize of 0xFFFFFFFF covers the layers from here to the end.
    UINT FirstWSlice;
    UINT WSize;
};

struct D3D11_RENDER_TARGET_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_RTV_DIMENSION ViewDimension;
    union {
        D3D11_BUFFER_RTV Buffer;
        D3D11_TEX1D_RTV Texture1D;
        D3D11_TEX1D_ARRAY_RTV Texture1DArray;
        D3D11_TEX2D_RTV Texture2D;
        D3D11_TEX2D_ARRAY_RTV Texture2DArray;
        D3D11_TEX2DMS_RTV Texture2DMS;
        D3D11_TEX2DMS_ARRAY_RTV Texture2DMSArray;
        D3D11_TEX3D_RTV Texture3D;
    };
};
// The largest union member has three UINTs here, so the size is 8 + 12 = 20 and not the 24 of the
// shader resource view.
static_assert(sizeof(D3D11_RENDER_TARGET_VIEW_DESC) == 20);

struct D3D11_TEX1D_DSV {
    UINT MipSlice;
};
struct D3D11_TEX1D_ARRAY_DSV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2D_DSV {
    UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_DSV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2DMS_DSV {
    UINT UnusedField_NothingToDefine;
};
struct D3D11_TEX2DMS_ARRAY_DSV {
    UINT FirstArraySlice;
    UINT ArraySize;
};

struct D3D11_DEPTH_STENCIL_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_DSV_DIMENSION ViewDimension;
    // Takes D3D11_DSV_FLAG bits, 0 for a writable view. This field sits in front of the union, so
    // the union starts at offset 12 and not 8 as in the other two view descriptions.
    UINT Flags;
    union {
        D3D11_TEX1D_DSV Texture1D;
        D3D11_TEX1D_ARRAY_DSV Texture1DArray;
        D3D11_TEX2D_DSV Texture2D;
        D3D11_TEX2D_ARRAY_DSV Texture2DArray;
        D3D11_TEX2DMS_DSV Texture2DMS;
        D3D11_TEX2DMS_ARRAY_DSV Texture2DMSArray;
    };
};
static_assert(sizeof(D3D11_DEPTH_STENCIL_VIEW_DESC) == 24);

struct D3D11_SAMPLER_DESC {
    D3D11_FILTER Filter;
    D3D11_TEXTURE_ADDRESS_MODE AddressU;
    D3D11_TEXTURE_ADDRESS_MODE AddressV;
    D3D11_TEXTURE_ADDRESS_MODE AddressW;
    FLOAT MipLODBias;
    // Used with the anisotropic filters, where 1 to 16 is the valid range.
    UINT MaxAnisotropy;
    // Must hold a valid function even for filters that do not compare, for which NEVER is the
    // customary value.
    D3D11_COMPARISON_FUNC ComparisonFunc;
    FLOAT BorderColor[4];
    // Clamps the computed level after MipLODBias is added, with 0 the most detailed level of the
    // view. MinLOD must not be above MaxLOD.
    FLOAT MinLOD;
    FLOAT MaxLOD;
};
static_assert(sizeof(D3D11_SAMPLER_DESC) == 52);

struct D3D11_RENDER_TARGET_BLEND_DESC {
    BOOL BlendEnable;
    D3D11_BLEND SrcBlend;
    D3D11_BLEND DestBlend;
    D3D11_BLEND_OP BlendOp;
    D3D11_BLEND SrcBlendAlpha;
    D3D11_BLEND DestBlendAlpha;
    D3D11_BLEND_OP BlendOpAlpha;
    // One byte followed by 3 bytes of padding, which is how 7 * 4 + 1 comes to the asserted 32.
    // Padding is not set by member assignment, so hashing or comparing this structure as raw bytes
    // is reliable only if its storage was zeroed beforehand.
    UINT8 RenderTargetWriteMask;
};
static_assert(sizeof(D3D11_RENDER_TARGET_BLEND_DESC) == 32);

struct D3D11_BLEND_DESC {
    BOOL AlphaToCoverageEnable;
    // When FALSE, RenderTarget[0] applies to all eight targets and the entries 1 to 7 are ignored.
    // Two descriptions that differ only there then describe the same blending.
    BOOL IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
// Two 4-byte flags plus eight entries of 32 bytes: 8 + 256 = 264.
static_assert(sizeof(D3D11_BLEND_DESC) == 264);

struct D3D11_RASTERIZER_DESC {
    D3D11_FILL_MODE FillMode;
    D3D11_CULL_MODE CullMode;
    BOOL FrontCounterClockwise;
    // An integer count of the smallest depth steps and not a depth value, so the same number
    // shifts by different amounts in different depth formats. SlopeScaledDepthBias is multiplied
    // by the slope and added, and DepthBiasClamp limits the sum when it is not 0.
    INT DepthBias;
    FLOAT DepthBiasClamp;
    FLOAT SlopeScaledDepthBias;
    // TRUE in the default state the context uses for a null rasterizer state, so a description
    // that starts from zeros turns depth clipping off unless this is set.
    BOOL DepthClipEnable;
    // While FALSE, the rectangles given to RSSetScissorRects have no effect. When TRUE and no
    // rectangle was set, the empty default rectangle cuts everything away.
    BOOL ScissorEnable;
    BOOL MultisampleEnable;
    BOOL AntialiasedLineEnable;
};
static_assert(sizeof(D3D11_RASTERIZER_DESC) == 40);

struct D3D11_DEPTH_STENCILOP_DESC {
    // Runs when the stencil test fails. StencilDepthFailOp runs when stencil passes but depth
    // fails, StencilPassOp when both pass, so exactly one of the three applies to a sample.
    D3D11_STENCIL_OP StencilFailOp;
    D3D11_STENCIL_OP StencilDepthFailOp;
    D3D11_STENCIL_OP StencilPassOp;
    D3D11_COMPARISON_FUNC StencilFunc;
};
static_assert(sizeof(D3D11_DEPTH_STENCILOP_DESC) == 16);

struct D3D11_DEPTH_STENCIL_DESC {
    BOOL DepthEnable;
    D3D11_DEPTH_WRITE_MASK DepthWriteMask;
    D3D11_COMPARISON_FUNC DepthFunc;
    BOOL StencilEnable;
    // Applied to both the stored value and the reference before they are compared, so 0 makes the
    // two sides equal for each comparison.
    UINT8 StencilReadMask;
    UINT8 StencilWriteMask;
    D3D11_DEPTH_STENCILOP_DESC FrontFace;
    D3D11_DEPTH_STENCILOP_DESC BackFace;
};
// Four 4-byte fields and two bytes make 18, and 2 bytes of padding bring FrontFace to 20; two
// faces of 16 bytes end at 52. The offset is checked too, because the total alone would not show
// where the padding lies.
static_assert(offsetof(D3D11_DEPTH_STENCIL_DESC, FrontFace) == 20 &&
              sizeof(D3D11_DEPTH_STENCIL_DESC) == 52);

struct D3D11_VIEWPORT {
    FLOAT TopLeftX;
    FLOAT TopLeftY;
    FLOAT Width;
    FLOAT Height;
    // MinDepth and MaxDepth lie within 0 to 1. A zeroed viewport has MaxDepth 0 and squeezes all
    // geometry to depth 0, so 1 has to be set explicitly for the normal range.
    FLOAT MinDepth;
    FLOAT MaxDepth;
};
static_assert(sizeof(D3D11_VIEWPORT) == 24);

struct D3D11_BOX {
    // The three lower bounds come first and the three upper bounds after them, unlike left, right,
    // top, bottom orderings. The upper bounds are exclusive: left 16 and right 48 cover 32 texels.
    UINT left;
    UINT top;
    UINT front;
    // For buffers left and right are byte offsets, with top and front 0 and bottom and back 1.
    // Leaving bottom or back at 0 makes the box empty, and the copy then does nothing.
    UINT right;
    UINT bottom;
    UINT back;
};
static_assert(sizeof(D3D11_BOX) == 24);

using D3D11_RECT = RECT;

struct D3D11_INPUT_ELEMENT_DESC {
    // Matched without regard to case against the vertex shader's input signature. The index is
    // kept apart: TEXCOORD1 is written as name TEXCOORD with SemanticIndex 1.
    LPCSTR SemanticName;
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    // Refers to the slot given to IASetVertexBuffers and not to the element's position in the
    // array.
    UINT InputSlot;
    UINT AlignedByteOffset;
    D3D11_INPUT_CLASSIFICATION InputSlotClass;
    UINT InstanceDataStepRate;
};
// The pointer takes 8 bytes and the six fields behind it 24. The size matters doubly here, because
// CreateInputLayout walks an array of these and a wrong stride would corrupt each element after
// the first.
static_assert(offsetof(D3D11_INPUT_ELEMENT_DESC, SemanticIndex) == 8 &&
              sizeof(D3D11_INPUT_ELEMENT_DESC) == 32);

struct D3D11_QUERY_DESC {
    D3D11_QUERY Query;
    UINT MiscFlags;
};
static_assert(sizeof(D3D11_QUERY_DESC) == 8);

struct D3D11_QUERY_DATA_TIMESTAMP_DISJOINT {
    // Ticks per second. With 10,000,000, two timestamps 25,000 ticks apart are 0.0025 seconds
    // apart.
    UINT64 Frequency;
    // TRUE means the clock was interrupted or changed its rate during the span, so timestamps
    // taken inside it have to be thrown away. Check this before dividing by Frequency.
    BOOL Disjoint;
};
// 12 bytes of data and 4 of padding for the 8-byte alignment. GetData is to be called with the
// full sizeof, padding included.
static_assert(sizeof(D3D11_QUERY_DATA_TIMESTAMP_DISJOINT) == 16);

// Passed by pointer only by methods the library never calls.
struct D3D11_UNORDERED_ACCESS_VIEW_DESC;
struct D3D11_SO_DECLARATION_ENTRY;
struct D3D11_COUNTER_DESC;
struct D3D11_COUNTER_INFO;
struct D3D11_CLASS_INSTANCE_DESC;

// ---- Interface identifiers --------------------------------------------------------------------

// {db6f6ddb-ac77-4e88-8253-819df9bbf140}
inline constexpr IID IID_ID3D11Device = {
    0xdb6f6ddb, 0xac77, 0x4e88, {0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40}};
// {c0bfa96c-e089-44fb-8eaf-26f8796190da}
inline constexpr IID IID_ID3D11DeviceContext = {
    0xc0bfa96c, 0xe089, 0x44fb, {0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda}};
// {1841e5c8-16b0-489b-bcc8-44cfb0d5deae}
inline constexpr IID IID_ID3D11DeviceChild = {
    0x1841e5c8, 0x16b0, 0x489b, {0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae}};
// {dc8e63f3-d12b-4952-b47b-5e45026a862d}
inline constexpr IID IID_ID3D11Resource = {
    0xdc8e63f3, 0xd12b, 0x4952, {0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d}};
// {48570b85-d1ee-4fcd-a250-eb350722b037}
inline constexpr IID IID_ID3D11Buffer = {
    0x48570b85, 0xd1ee, 0x4fcd, {0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37}};
// {f8fb5c27-c6b3-4f75-a4c8-439af2ef564c}
inline constexpr IID IID_ID3D11Texture1D = {
    0xf8fb5c27, 0xc6b3, 0x4f75, {0xa4, 0xc8, 0x43, 0x9a, 0xf2, 0xef, 0x56, 0x4c}};
// {6f15aaf2-d208-4e89-9ab4-489535d34f9c}
inline constexpr IID IID_ID3D11Texture2D = {
    0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
// {037e866e-f56d-4357-a8af-9dabbe6e250e}
inline constexpr IID IID_ID3D11Texture3D = {
    0x037e866e, 0xf56d, 0x4357, {0xa8, 0xaf, 0x9d, 0xab, 0xbe, 0x6e, 0x25, 0x0e}};
// {839d1216-bb2e-412b-b7f4-a9dbebe08ed1}
inline constexpr IID IID_ID3D11View = {
    0x839d1216, 0xbb2e, 0x412b, {0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1}};
// {b0e06fe0-8192-4e1a-b1ca-36d7414710b2}
inline constexpr IID IID_ID3D11ShaderResourceView = {
    0xb0e06fe0, 0x8192, 0x4e1a, {0xb1, 0xca, 0x36, 0xd7, 0x41, 0x47, 0x10, 0xb2}};
// {dfdba067-0b8d-4865-875b-d7b4516cc164}
inline constexpr IID IID_ID3D11RenderTargetView = {
    0xdfdba067, 0x0b8d, 0x4865, {0x87, 0x5b, 0xd7, 0xb4, 0x51, 0x6c, 0xc1, 0x64}};
// {9fdac92a-1876-48c3-afad-25b94f84a9b6}
inline constexpr IID IID_ID3D11DepthStencilView = {
    0x9fdac92a, 0x1876, 0x48c3, {0xaf, 0xad, 0x25, 0xb9, 0x4f, 0x84, 0xa9, 0xb6}};
// {28acf509-7f5c-48f6-8611-f316010a6380}
inline constexpr IID IID_ID3D11UnorderedAccessView = {
    0x28acf509, 0x7f5c, 0x48f6, {0x86, 0x11, 0xf3, 0x16, 0x01, 0x0a, 0x63, 0x80}};
// {3b301d64-d678-4289-8897-22f8928b72f3}
inline constexpr IID IID_ID3D11VertexShader = {
    0x3b301d64, 0xd678, 0x4289, {0x88, 0x97, 0x22, 0xf8, 0x92, 0x8b, 0x72, 0xf3}};
// {8e5c6061-628a-4c8e-8264-bbe45cb3d5dd}
inline constexpr IID IID_ID3D11HullShader = {
    0x8e5c6061, 0x628a, 0x4c8e, {0x82, 0x64, 0xbb, 0xe4, 0x5c, 0xb3, 0xd5, 0xdd}};
// {f582c508-0f36-490c-9977-31eece268cfa}
inline constexpr IID IID_ID3D11DomainShader = {
    0xf582c508, 0x0f36, 0x490c, {0x99, 0x77, 0x31, 0xee, 0xce, 0x26, 0x8c, 0xfa}};
// {38325b96-effb-4022-ba02-2e795b70275c}
inline constexpr IID IID_ID3D11GeometryShader = {
    0x38325b96, 0xeffb, 0x4022, {0xba, 0x02, 0x2e, 0x79, 0x5b, 0x70, 0x27, 0x5c}};
// {ea82e40d-51dc-4f33-93d4-db7c9125ae8c}
inline constexpr IID IID_ID3D11PixelShader = {
    0xea82e40d, 0x51dc, 0x4f33, {0x93, 0xd4, 0xdb, 0x7c, 0x91, 0x25, 0xae, 0x8c}};
// {4f5b196e-c2bd-495e-bd01-1fded38e4969}
inline constexpr IID IID_ID3D11ComputeShader = {
    0x4f5b196e, 0xc2bd, 0x495e, {0xbd, 0x01, 0x1f, 0xde, 0xd3, 0x8e, 0x49, 0x69}};
// {e4819ddc-4cf0-4025-bd26-5de82a3e07b7}
inline constexpr IID IID_ID3D11InputLayout = {
    0xe4819ddc, 0x4cf0, 0x4025, {0xbd, 0x26, 0x5d, 0xe8, 0x2a, 0x3e, 0x07, 0xb7}};
// {da6fea51-564c-4487-9810-f0d0f9b4e3a5}
inline constexpr IID IID_ID3D11SamplerState = {
    0xda6fea51, 0x564c, 0x4487, {0x98, 0x10, 0xf0, 0xd0, 0xf9, 0xb4, 0xe3, 0xa5}};
// {75b68faa-347d-4159-8f45-a0640f01cd9a}
inline constexpr IID IID_ID3D11BlendState = {
    0x75b68faa, 0x347d, 0x4159, {0x8f, 0x45, 0xa0, 0x64, 0x0f, 0x01, 0xcd, 0x9a}};
// {9bb4ab81-ab1a-4d8f-b506-fc04200b6ee7}
inline constexpr IID IID_ID3D11RasterizerState = {
    0x9bb4ab81, 0xab1a, 0x4d8f, {0xb5, 0x06, 0xfc, 0x04, 0x20, 0x0b, 0x6e, 0xe7}};
// {03823efb-8d8f-4e1c-9aa2-f64bb2cbfdf1}
inline constexpr IID IID_ID3D11DepthStencilState = {
    0x03823efb, 0x8d8f, 0x4e1c, {0x9a, 0xa2, 0xf6, 0x4b, 0xb2, 0xcb, 0xfd, 0xf1}};
// {4b35d0cd-1e15-4258-9c98-1b1333f6dd3b}
inline constexpr IID IID_ID3D11Asynchronous = {
    0x4b35d0cd, 0x1e15, 0x4258, {0x9c, 0x98, 0x1b, 0x13, 0x33, 0xf6, 0xdd, 0x3b}};
// {d6c00747-87b7-425e-b84d-44d108560afd}
inline constexpr IID IID_ID3D11Query = {
    0xd6c00747, 0x87b7, 0x425e, {0xb8, 0x4d, 0x44, 0xd1, 0x08, 0x56, 0x0a, 0xfd}};

// ---- Interfaces -------------------------------------------------------------------------------

struct ID3D11Device;
// From here on the types are named but not defined, which is enough to pass pointers. The compiler
// does not know that they derive from IUnknown, so Release cannot be called through them; using
// one takes a full definition first.
struct ID3D11ClassLinkage;
struct ID3D11ClassInstance;
struct ID3D11CommandList;
struct ID3D11Predicate;
struct ID3D11Counter;
struct ID3D11UnorderedAccessView;
struct ID3D11HullShader;
struct ID3D11DomainShader;
struct ID3D11ComputeShader;

// Base of the objects a device creates. With the three IUnknown methods in slots 0 to 2, these
// four take slots 3 to 6, so the first method of a directly derived interface lands in slot 7.
// Adding or reordering a method here would shift the derived interfaces as well.
struct ID3D11DeviceChild : IUnknown {
    // Returns the device with an added reference that the caller has to release; dropping the
    // pointer without doing so keeps the device alive.
    virtual void GetDevice(ID3D11Device** device) = 0;
    // dataSize goes both ways: the capacity of the buffer on entry, the size of the stored data on
    // return. A null data pointer asks for the size alone.
    virtual HRESULT GetPrivateData(REFGUID guid, UINT* dataSize, void* data) = 0;
    virtual HRESULT SetPrivateData(REFGUID guid, UINT dataSize, const void* data) = 0;
    // Stores the pointer with a reference of its own, which is released when the data is replaced
    // or the object is destroyed. SetPrivateData with the bytes of a pointer would not keep its
    // target alive.
    virtual HRESULT SetPrivateDataInterface(REFGUID guid, const IUnknown* data) = 0;

  protected:
    // Non-virtual on purpose of the layout: a virtual destructor would occupy table slots and push
    // the later methods out of place. Being protected, it also makes delete through an interface
    // pointer a compile error, so lifetime ends through Release. The interfaces below repeat the
    // pattern.
    ~ID3D11DeviceChild() = default;
};

// State objects are immutable once created, so changing a setting means creating or looking up
// another object. Their GetDesc sits in slot 7, directly behind the ID3D11DeviceChild methods.
struct ID3D11DepthStencilState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;

  protected:
    ~ID3D11DepthStencilState() = default;
};

struct ID3D11BlendState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_BLEND_DESC* desc) = 0;

  protected:
    ~ID3D11BlendState() = default;
};

struct ID3D11RasterizerState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;

  protected:
    ~ID3D11RasterizerState() = default;
};

struct ID3D11SamplerState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_SAMPLER_DESC* desc) = 0;

  protected:
    ~ID3D11SamplerState() = default;
};

// Common base that lets Map, the copy methods and the view creators take buffers and textures
// alike. Its own methods fill slots 7 to 9, which puts GetDesc of each derived resource in slot
// 10.
struct ID3D11Resource : ID3D11DeviceChild {
    // Tells which derived interface a resource implements, to be asked before casting down.
    // GetDesc has the same slot in the four resource types but writes structures of different
    // sizes, so a wrong cast would overrun the caller's structure.
    virtual void GetType(D3D11_RESOURCE_DIMENSION* resourceDimension) = 0;
    virtual void SetEvictionPriority(UINT evictionPriority) = 0;
    virtual UINT GetEvictionPriority() = 0;

  protected:
    ~ID3D11Resource() = default;
};

struct ID3D11Buffer : ID3D11Resource {
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;

  protected:
    ~ID3D11Buffer() = default;
};

struct ID3D11Texture1D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE1D_DESC* desc) = 0;

  protected:
    ~ID3D11Texture1D() = default;
};

struct ID3D11Texture2D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;

  protected:
    ~ID3D11Texture2D() = default;
};

struct ID3D11Texture3D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;

  protected:
    ~ID3D11Texture3D() = default;
};

// A view keeps its resource alive, so a texture is not freed while a view of it exists, even when
// the creator has released its own pointer.
struct ID3D11View : ID3D11DeviceChild {
    // Adds a reference to the returned resource. It arrives as the base type and needs GetType or
    // QueryInterface before it can be used as a texture.
    virtual void GetResource(ID3D11Resource** resource) = 0;

  protected:
    ~ID3D11View() = default;
};

struct ID3D11ShaderResourceView : ID3D11View {
    virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;

  protected:
    ~ID3D11ShaderResourceView() = default;
};

struct ID3D11RenderTargetView : ID3D11View {
    virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;

  protected:
    ~ID3D11RenderTargetView() = default;
};

struct ID3D11DepthStencilView : ID3D11View {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;

  protected:
    ~ID3D11DepthStencilView() = default;
};

// Shader interfaces add no methods to ID3D11DeviceChild. Their use is the distinct type: passing a
// pixel shader to VSSetShader does not compile.
struct ID3D11VertexShader : ID3D11DeviceChild {
  protected:
    ~ID3D11VertexShader() = default;
};

struct ID3D11GeometryShader : ID3D11DeviceChild {
  protected:
    ~ID3D11GeometryShader() = default;
};

struct ID3D11PixelShader : ID3D11DeviceChild {
  protected:
    ~ID3D11PixelShader() = default;
};

// Depends on the input signature of the shader it was created with, and may be used with other
// vertex shaders whose signature matches.
struct ID3D11InputLayout : ID3D11DeviceChild {
  protected:
    ~ID3D11InputLayout() = default;
};

// The part of a query that Begin, End and GetData work with; these methods accept this base type.
struct ID3D11Asynchronous : ID3D11DeviceChild {
    // Number of bytes GetData will write for this query, for callers that handle several query
    // kinds in one place.
    virtual UINT GetDataSize() = 0;

  protected:
    ~ID3D11Asynchronous() = default;
};

struct ID3D11Query : ID3D11Asynchronous {
    virtual void GetDesc(D3D11_QUERY_DESC* desc) = 0;

  protected:
    ~ID3D11Query() = default;
};

// The context's own 108 methods begin at slot 7, so the last one, FinishCommandList, has slot 114.
// The order mixes shader stages, and regrouping it for tidiness would send calls to the wrong
// functions. A context is not thread-safe and needs one thread at a time.
struct ID3D11DeviceContext : ID3D11DeviceChild {
    // Replaces slots startSlot to startSlot + numBuffers - 1 and leaves the others bound. A null
    // entry unbinds its slot. The context holds a reference to what is bound, so a buffer released
    // by its owner lives on until it is replaced.
    virtual void VSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer* const* constantBuffers) = 0;
    // A resource that is still bound for output is not accepted as input: the runtime binds null
    // in its place. After rendering to a texture, change the render targets first and bind the
    // texture here second.
    virtual void PSSetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView* const* shaderResourceViews) = 0;
    // A null shader disables the stage. Without class linkage, classInstances is null and
    // numClassInstances 0.
    virtual void PSSetShader(ID3D11PixelShader* pixelShader,
                             ID3D11ClassInstance* const* classInstances,
                             UINT numClassInstances) = 0;
    virtual void PSSetSamplers(UINT startSlot, UINT numSamplers,
                               ID3D11SamplerState* const* samplers) = 0;
    virtual void VSSetShader(ID3D11VertexShader* vertexShader,
                             ID3D11ClassInstance* const* classInstances,
                             UINT numClassInstances) = 0;
    // baseVertexLocation is added to each index after it is read, so index 5 with base 100 fetches
    // vertex 105. It is signed, which allows a mesh whose indices are numbered higher than its
    // place in the vertex buffer.
    virtual void DrawIndexed(UINT indexCount, UINT startIndexLocation, INT baseVertexLocation) = 0;
    virtual void Draw(UINT vertexCount, UINT startVertexLocation) = 0;
    // On success the pointer and pitches in mappedResource are valid until Unmap. Reading a
    // staging resource waits for the GPU to finish writing it, unless D3D11_MAP_FLAG_DO_NOT_WAIT
    // is given. The HRESULT must be checked, since on failure there is no memory to write to.
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType,
                        UINT mapFlags, D3D11_MAPPED_SUBRESOURCE* mappedResource) = 0;
    // Must name the same subresource as the Map, and must come before the GPU uses the resource
    // again.
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    virtual void PSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer* const* constantBuffers) = 0;
    virtual void IASetInputLayout(ID3D11InputLayout* inputLayout) = 0;
    // The three arrays run in parallel with numBuffers entries each. Strides and offsets are in
    // bytes and belong to the binding and not to the buffer, so one buffer can serve several
    // vertex formats.
    virtual void IASetVertexBuffers(UINT startSlot, UINT numBuffers,
                                    ID3D11Buffer* const* vertexBuffers, const UINT* strides,
                                    const UINT* offsets) = 0;
    // The format is a 16-bit or 32-bit unsigned integer format and has to agree with how the
    // indices were written; offset is in bytes, whereas startIndexLocation of the draw calls
    // counts indices.
    virtual void IASetIndexBuffer(ID3D11Buffer* indexBuffer, DXGI_FORMAT format, UINT offset) = 0;
    // startInstanceLocation offsets the fetch of per-instance vertex data but does not change the
    // instance number a shader sees, which starts at 0.
    virtual void DrawIndexedInstanced(UINT indexCountPerInstance, UINT instanceCount,
                                      UINT startIndexLocation, INT baseVertexLocation,
                                      UINT startInstanceLocation) = 0;
    virtual void DrawInstanced(UINT vertexCountPerInstance, UINT instanceCount,
                               UINT startVertexLocation, UINT startInstanceLocation) = 0;
    virtual void GSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer* const* constantBuffers) = 0;
    virtual void GSSetShader(ID3D11GeometryShader* shader,
                             ID3D11ClassInstance* const* classInstances,
                             UINT numClassInstances) = 0;
    virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
    virtual void VSSetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView* const* shaderResourceViews) = 0;
    virtual void VSSetSamplers(UINT startSlot, UINT numSamplers,
                               ID3D11SamplerState* const* samplers) = 0;
    // Opens the span of a query. Calling it on one that is still open discards the earlier span.
    // Event and timestamp queries skip it.
    virtual void Begin(ID3D11Asynchronous* async) = 0;
    virtual void End(ID3D11Asynchronous* async) = 0;
    // Returns S_FALSE while the result is not ready. That is a success code, so a plain SUCCEEDED
    // test would take an unfilled buffer for a result; compare with S_OK instead. A null data
    // pointer with size 0 just asks whether the query is done.
    virtual HRESULT GetData(ID3D11Asynchronous* async, void* data, UINT dataSize,
                            UINT getDataFlags) = 0;
    virtual void SetPredication(ID3D11Predicate* predicate, BOOL predicateValue) = 0;
    virtual void GSSetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView* const* shaderResourceViews) = 0;
    virtual void GSSetSamplers(UINT startSlot, UINT numSamplers,
                               ID3D11SamplerState* const* samplers) = 0;
    // Replaces the whole set: targets from numViews to 7 are unbound, and a null depthStencilView
    // removes the depth buffer. Textures that were still bound as shader inputs are dropped from
    // there when they become outputs.
    virtual void OMSetRenderTargets(UINT numViews, ID3D11RenderTargetView* const* renderTargetViews,
                                    ID3D11DepthStencilView* depthStencilView) = 0;
    virtual void OMSetRenderTargetsAndUnorderedAccessViews(
        UINT numRTVs, ID3D11RenderTargetView* const* renderTargetViews,
        ID3D11DepthStencilView* depthStencilView, UINT uavStartSlot, UINT numUAVs,
        ID3D11UnorderedAccessView* const* unorderedAccessViews, const UINT* uavInitialCounts) = 0;
    // A null state selects default blending, which is off, and a null blendFactor stands for 1, 1,
    // 1, 1. The sampleMask has no such shortcut: 0 draws nothing, so pass
    // D3D11_DEFAULT_SAMPLE_MASK.
    virtual void OMSetBlendState(ID3D11BlendState* blendState, const FLOAT blendFactor[4],
                                 UINT sampleMask) = 0;
    // The low 8 bits of stencilRef serve as the reference of the comparison and as the value
    // REPLACE writes.
    virtual void OMSetDepthStencilState(ID3D11DepthStencilState* depthStencilState,
                                        UINT stencilRef) = 0;
    virtual void SOSetTargets(UINT numBuffers, ID3D11Buffer* const* soTargets,
                              const UINT* offsets) = 0;
    virtual void DrawAuto() = 0;
    // Reads five UINTs, 20 bytes, from the buffer at a byte offset that is a multiple of 4; the
    // non-indexed form below reads four, 16 bytes. The buffer needs the DRAWINDIRECT_ARGS misc
    // flag.
    virtual void DrawIndexedInstancedIndirect(ID3D11Buffer* bufferForArgs,
                                              UINT alignedByteOffsetForArgs) = 0;
    virtual void DrawInstancedIndirect(ID3D11Buffer* bufferForArgs,
                                       UINT alignedByteOffsetForArgs) = 0;
    // Counts thread groups, not threads. For 1000 items with 64 threads per group, (1000 + 63) /
    // 64 = 16 groups are needed. A count of 0 on one axis runs nothing.
    virtual void Dispatch(UINT threadGroupCountX, UINT threadGroupCountY,
                          UINT threadGroupCountZ) = 0;
    virtual void DispatchIndirect(ID3D11Buffer* bufferForArgs, UINT alignedByteOffsetForArgs) = 0;
    virtual void RSSetState(ID3D11RasterizerState* rasterizerState) = 0;
    // Sets the full list at once: viewports beyond numViewports are cleared, so one cannot be
    // changed alone. RSSetScissorRects behaves the same way.
    virtual void RSSetViewports(UINT numViewports, const D3D11_VIEWPORT* viewports) = 0;
    virtual void RSSetScissorRects(UINT numRects, const D3D11_RECT* rects) = 0;
    // Copies without scaling, so the source box gives the size and the destination just an origin.
    // A null srcBox takes the whole subresource. Multisampled and depth-stencil resources can only
    // be copied whole, with a null box and zero offsets.
    virtual void CopySubresourceRegion(ID3D11Resource* dstResource, UINT dstSubresource, UINT dstX,
                                       UINT dstY, UINT dstZ, ID3D11Resource* srcResource,
                                       UINT srcSubresource, const D3D11_BOX* srcBox) = 0;
    // The destination comes first. Both resources must be of the same type and size with
    // compatible formats, and must not be the same one. With a void return a mismatch goes
    // unreported, so the caller has to compare the descriptions beforehand.
    virtual void CopyResource(ID3D11Resource* dstResource, ID3D11Resource* srcResource) = 0;
    // Copies out of srcData during the call, so the memory may be reused afterwards. Suited to
    // default usage; dynamic and immutable resources are excluded. srcData points at the first
    // texel of the box and not of the full image, and a null box covers the whole subresource.
    virtual void UpdateSubresource(ID3D11Resource* dstResource, UINT dstSubresource,
                                   const D3D11_BOX* dstBox, const void* srcData, UINT srcRowPitch,
                                   UINT srcDepthPitch) = 0;
    virtual void CopyStructureCount(ID3D11Buffer* dstBuffer, UINT dstAlignedByteOffset,
                                    ID3D11UnorderedAccessView* srcView) = 0;
    // Clears the whole view; viewport, scissor rectangle and blend state play no part. Colour
    // values are given as floats and converted to the format of the view.
    virtual void ClearRenderTargetView(ID3D11RenderTargetView* renderTargetView,
                                       const FLOAT colorRGBA[4]) = 0;
    virtual void ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* unorderedAccessView,
                                              const UINT values[4]) = 0;
    virtual void ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* unorderedAccessView,
                                               const FLOAT values[4]) = 0;
    virtual void ClearDepthStencilView(ID3D11DepthStencilView* depthStencilView, UINT clearFlags,
                                       FLOAT depth, UINT8 stencil) = 0;
    // Fills the levels below the view's first one from that one, so the view must be created over
    // the levels wanted. Without the generate-mips misc flag on the texture the call has no
    // effect.
    virtual void GenerateMips(ID3D11ShaderResourceView* shaderResourceView) = 0;
    virtual void SetResourceMinLOD(ID3D11Resource* resource, FLOAT minLOD) = 0;
    virtual FLOAT GetResourceMinLOD(ID3D11Resource* resource) = 0;
    // Averages a multisampled subresource into a single-sampled one of equal size. The format is
    // needed because both textures may be typeless; otherwise it has to agree with theirs.
    virtual void ResolveSubresource(ID3D11Resource* dstResource, UINT dstSubresource,
                                    ID3D11Resource* srcResource, UINT srcSubresource,
                                    DXGI_FORMAT format) = 0;
    // With FALSE the context is left in its default state afterwards, so everything must be bound
    // again; with TRUE the previous state is saved and restored, at a cost.
    virtual void ExecuteCommandList(ID3D11CommandList* commandList, BOOL restoreContextState) = 0;
    virtual void HSSetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView* const* shaderResourceViews) = 0;
    virtual void HSSetShader(ID3D11HullShader* hullShader,
                             ID3D11ClassInstance* const* classInstances,
                             UINT numClassInstances) = 0;
    virtual void HSSetSamplers(UINT startSlot, UINT numSamplers,
                               ID3D11SamplerState* const* samplers) = 0;
    virtual void HSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer* const* constantBuffers) = 0;
    virtual void DSSetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView* const* shaderResourceViews) = 0;
    virtual void DSSetShader(ID3D11DomainShader* domainShader,
                             ID3D11ClassInstance* const* classInstances,
                             UINT numClassInstances) = 0;
    virtual void DSSetSamplers(UINT startSlot, UINT numSamplers,
                               ID3D11SamplerState* const* samplers) = 0;
    virtual void DSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer* const* constantBuffers) = 0;
    virtual void CSSetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView* const* shaderResourceViews) = 0;
    // An entry of 0xFFFFFFFF in uavInitialCounts keeps the current hidden counter of that append
    // or consume buffer; another value resets it. Views of other kinds ignore their entry.
    virtual void CSSetUnorderedAccessViews(UINT startSlot, UINT numUAVs,
                                           ID3D11UnorderedAccessView* const* unorderedAccessViews,
                                           const UINT* uavInitialCounts) = 0;
    virtual void CSSetShader(ID3D11ComputeShader* computeShader,
                             ID3D11ClassInstance* const* classInstances,
                             UINT numClassInstances) = 0;
    virtual void CSSetSamplers(UINT startSlot, UINT numSamplers,
                               ID3D11SamplerState* const* samplers) = 0;
    virtual void CSSetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer* const* constantBuffers) = 0;
    // The getters fill arrays supplied by the caller and add a reference to each non-null
    // interface they return. Code that saves and restores state has to release these after the
    // restore, or the objects leak.
    virtual void VSGetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer** constantBuffers) = 0;
    virtual void PSGetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView** shaderResourceViews) = 0;
    // numClassInstances is the capacity on entry and the count on return, as in the other shader
    // getters. The returned shader, and each class instance, carries a reference to release.
    virtual void PSGetShader(ID3D11PixelShader** pixelShader, ID3D11ClassInstance** classInstances,
                             UINT* numClassInstances) = 0;
    virtual void PSGetSamplers(UINT startSlot, UINT numSamplers, ID3D11SamplerState** samplers) = 0;
    virtual void VSGetShader(ID3D11VertexShader** vertexShader,
                             ID3D11ClassInstance** classInstances, UINT* numClassInstances) = 0;
    virtual void PSGetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer** constantBuffers) = 0;
    virtual void IAGetInputLayout(ID3D11InputLayout** inputLayout) = 0;
    virtual void IAGetVertexBuffers(UINT startSlot, UINT numBuffers, ID3D11Buffer** vertexBuffers,
                                    UINT* strides, UINT* offsets) = 0;
    virtual void IAGetIndexBuffer(ID3D11Buffer** indexBuffer, DXGI_FORMAT* format,
                                  UINT* offset) = 0;
    virtual void GSGetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer** constantBuffers) = 0;
    virtual void GSGetShader(ID3D11GeometryShader** geometryShader,
                             ID3D11ClassInstance** classInstances, UINT* numClassInstances) = 0;
    virtual void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) = 0;
    virtual void VSGetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView** shaderResourceViews) = 0;
    virtual void VSGetSamplers(UINT startSlot, UINT numSamplers, ID3D11SamplerState** samplers) = 0;
    virtual void GetPredication(ID3D11Predicate** predicate, BOOL* predicateValue) = 0;
    virtual void GSGetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView** shaderResourceViews) = 0;
    virtual void GSGetSamplers(UINT startSlot, UINT numSamplers, ID3D11SamplerState** samplers) = 0;
    virtual void OMGetRenderTargets(UINT numViews, ID3D11RenderTargetView** renderTargetViews,
                                    ID3D11DepthStencilView** depthStencilView) = 0;
    virtual void OMGetRenderTargetsAndUnorderedAccessViews(
        UINT numRTVs, ID3D11RenderTargetView** renderTargetViews,
        ID3D11DepthStencilView** depthStencilView, UINT uavStartSlot, UINT numUAVs,
        ID3D11UnorderedAccessView** unorderedAccessViews) = 0;
    virtual void OMGetBlendState(ID3D11BlendState** blendState, FLOAT blendFactor[4],
                                 UINT* sampleMask) = 0;
    virtual void OMGetDepthStencilState(ID3D11DepthStencilState** depthStencilState,
                                        UINT* stencilRef) = 0;
    virtual void SOGetTargets(UINT numBuffers, ID3D11Buffer** soTargets) = 0;
    virtual void RSGetState(ID3D11RasterizerState** rasterizerState) = 0;
    // numViewports works both ways: entries available on entry, viewports bound on return. A null
    // viewports array asks for the count alone. RSGetScissorRects follows the same rule.
    virtual void RSGetViewports(UINT* numViewports, D3D11_VIEWPORT* viewports) = 0;
    virtual void RSGetScissorRects(UINT* numRects, D3D11_RECT* rects) = 0;
    virtual void HSGetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView** shaderResourceViews) = 0;
    virtual void HSGetShader(ID3D11HullShader** hullShader, ID3D11ClassInstance** classInstances,
                             UINT* numClassInstances) = 0;
    virtual void HSGetSamplers(UINT startSlot, UINT numSamplers, ID3D11SamplerState** samplers) = 0;
    virtual void HSGetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer** constantBuffers) = 0;
    virtual void DSGetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView** shaderResourceViews) = 0;
    virtual void DSGetShader(ID3D11DomainShader** domainShader,
                             ID3D11ClassInstance** classInstances, UINT* numClassInstances) = 0;
    virtual void DSGetSamplers(UINT startSlot, UINT numSamplers, ID3D11SamplerState** samplers) = 0;
    virtual void DSGetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer** constantBuffers) = 0;
    virtual void CSGetShaderResources(UINT startSlot, UINT numViews,
                                      ID3D11ShaderResourceView** shaderResourceViews) = 0;
    virtual void CSGetUnorderedAccessViews(UINT startSlot, UINT numUAVs,
                                           ID3D11UnorderedAccessView** unorderedAccessViews) = 0;
    virtual void CSGetShader(ID3D11ComputeShader** computeShader,
                             ID3D11ClassInstance** classInstances, UINT* numClassInstances) = 0;
    virtual void CSGetSamplers(UINT startSlot, UINT numSamplers, ID3D11SamplerState** samplers) = 0;
    virtual void CSGetConstantBuffers(UINT startSlot, UINT numBuffers,
                                      ID3D11Buffer** constantBuffers) = 0;
    // Unbinds everything and restores default state, which also drops the references held by the
    // bindings. That is needed before resizing swap chain buffers, because a back buffer still
    // bound here keeps the resize from succeeding.
    virtual void ClearState() = 0;
    // Submits queued commands without waiting for them to finish. It also lets the runtime carry
    // out postponed destruction, so released objects may survive until this point.
    virtual void Flush() = 0;
    virtual D3D11_DEVICE_CONTEXT_TYPE GetType() = 0;
    virtual UINT GetContextFlags() = 0;
    // For deferred contexts; the immediate one returns an error. The resulting list is played back
    // with ExecuteCommandList on the immediate context.
    virtual HRESULT FinishCommandList(BOOL restoreDeferredContextState,
                                      ID3D11CommandList** commandList) = 0;

  protected:
    ~ID3D11DeviceContext() = default;
};

// Derives directly from IUnknown, so its own methods start at slot 3 and CreateBuffer is the
// first. Unlike the context, the device may be called from several threads, provided it was
// created without the single-threaded flag.
struct ID3D11Device : IUnknown {
    // A null initialData leaves the contents undefined, not zeroed. A null buffer pointer turns
    // the call into a check of the description, answered with S_FALSE when it is valid, so a
    // success code alone does not prove that an object exists.
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                 const D3D11_SUBRESOURCE_DATA* initialData,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture1D** texture1D) = 0;
    // initialData points to one entry per subresource. For 4 mip levels and 6 faces that is 24
    // entries, and a shorter array would be read past its end because no count is passed.
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture2D** texture2D) = 0;
    virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                    const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture3D** texture3D) = 0;
    // A null desc views the whole resource in its own format. That fails for typeless textures, as
    // used for depth buffers that are also sampled, so those need an explicit description.
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource,
                                             const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** srView) = 0;
    virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource,
                                              const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** uaView) = 0;
    virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource,
                                           const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** rtView) = 0;
    virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource,
                                           const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** depthStencilView) = 0;
    // Checks the elements against the input signature inside the shader bytecode, which is why the
    // bytecode must still be at hand when the layout is built. A shader input without a matching
    // element makes the call fail.
    virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* inputElementDescs,
                                      UINT numElements,
                                      const void* shaderBytecodeWithInputSignature,
                                      SIZE_T bytecodeLength, ID3D11InputLayout** inputLayout) = 0;
    // The bytecode is compiled shader code and not source text. bytecodeLength is its size in
    // bytes, and classLinkage is null unless the shader uses interfaces.
    virtual HRESULT CreateVertexShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                       ID3D11ClassLinkage* classLinkage,
                                       ID3D11VertexShader** vertexShader) = 0;
    virtual HRESULT CreateGeometryShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                         ID3D11ClassLinkage* classLinkage,
                                         ID3D11GeometryShader** geometryShader) = 0;
    virtual HRESULT CreateGeometryShaderWithStreamOutput(
        const void* shaderBytecode, SIZE_T bytecodeLength,
        const D3D11_SO_DECLARATION_ENTRY* soDeclaration, UINT numEntries, const UINT* bufferStrides,
        UINT numStrides, UINT rasterizedStream, ID3D11ClassLinkage* classLinkage,
        ID3D11GeometryShader** geometryShader) = 0;
    virtual HRESULT CreatePixelShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                      ID3D11ClassLinkage* classLinkage,
                                      ID3D11PixelShader** pixelShader) = 0;
    virtual HRESULT CreateHullShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                     ID3D11ClassLinkage* classLinkage,
                                     ID3D11HullShader** hullShader) = 0;
    virtual HRESULT CreateDomainShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                       ID3D11ClassLinkage* classLinkage,
                                       ID3D11DomainShader** domainShader) = 0;
    virtual HRESULT CreateComputeShader(const void* shaderBytecode, SIZE_T bytecodeLength,
                                        ID3D11ClassLinkage* classLinkage,
                                        ID3D11ComputeShader** computeShader) = 0;
    virtual HRESULT CreateClassLinkage(ID3D11ClassLinkage** linkage) = 0;
    // State creation with a description equal to that of a living object returns the same object
    // with another reference. Each successful call therefore still needs its own Release, and the
    // number of distinct states is limited to 4096 per kind.
    virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* blendStateDesc,
                                     ID3D11BlendState** blendState) = 0;
    virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* depthStencilDesc,
                                            ID3D11DepthStencilState** depthStencilState) = 0;
    virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* rasterizerDesc,
                                          ID3D11RasterizerState** rasterizerState) = 0;
    virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* samplerDesc,
                                       ID3D11SamplerState** samplerState) = 0;
    virtual HRESULT CreateQuery(const D3D11_QUERY_DESC* queryDesc, ID3D11Query** query) = 0;
    virtual HRESULT CreatePredicate(const D3D11_QUERY_DESC* predicateDesc,
                                    ID3D11Predicate** predicate) = 0;
    virtual HRESULT CreateCounter(const D3D11_COUNTER_DESC* counterDesc,
                                  ID3D11Counter** counter) = 0;
    // Fails on a device created with the single-threaded flag. contextFlags has no defined bits
    // and must be 0.
    virtual HRESULT CreateDeferredContext(UINT contextFlags,
                                          ID3D11DeviceContext** deferredContext) = 0;
    // The type of resourceOut is set by returnedInterface, and the void pointer hides a mismatch
    // from the compiler, so the two have to be written together.
    virtual HRESULT OpenSharedResource(HANDLE resource, REFIID returnedInterface,
                                       void** resourceOut) = 0;
    // Fills a mask of D3D11_FORMAT_SUPPORT bits. Initialise the output to 0 first, so that a
    // failing call for a format the device does not know reads as no support.
    virtual HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* formatSupport) = 0;
    // A result of 0 means that this format cannot be used with this sample count, even though the
    // call itself succeeds. Otherwise the valid Quality values run from 0 to the result minus 1.
    virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount,
                                                  UINT* numQualityLevels) = 0;
    virtual void CheckCounterInfo(D3D11_COUNTER_INFO* counterInfo) = 0;
    virtual HRESULT CheckCounter(const D3D11_COUNTER_DESC* desc, D3D11_COUNTER_TYPE* type,
                                 UINT* activeCounters, LPSTR name, UINT* nameLength, LPSTR units,
                                 UINT* unitsLength, LPSTR description, UINT* descriptionLength) = 0;
    // The size has to be exactly that of the structure belonging to the feature, otherwise the
    // call fails with E_INVALIDARG.
    virtual HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* featureSupportData,
                                        UINT featureSupportDataSize) = 0;
    // Repeats the three private data methods of ID3D11DeviceChild, since the device does not
    // inherit them. They stand at slots 34 to 36 here instead of 4 to 6.
    virtual HRESULT GetPrivateData(REFGUID guid, UINT* dataSize, void* data) = 0;
    virtual HRESULT SetPrivateData(REFGUID guid, UINT dataSize, const void* data) = 0;
    virtual HRESULT SetPrivateDataInterface(REFGUID guid, const IUnknown* data) = 0;
    // Returns the level actually obtained, which may be lower than the first one asked for, so
    // limits and optional features have to be decided from this.
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
    virtual UINT GetCreationFlags() = 0;
    // S_OK while the device works. Once another call has reported DXGI_ERROR_DEVICE_REMOVED, this
    // gives the cause; the device does not recover, and it and its resources must be created anew.
    virtual HRESULT GetDeviceRemovedReason() = 0;
    // Hands out the same context on each call with a reference added, so repeated calls without
    // Release leak references. There is no result code.
    virtual void GetImmediateContext(ID3D11DeviceContext** immediateContext) = 0;
    virtual HRESULT SetExceptionMode(UINT raiseFlags) = 0;
    virtual UINT GetExceptionMode() = 0;

  protected:
    ~ID3D11Device() = default;
};

// ---- Entry point of d3d11.dll, looked up by name ----------------------------------------------

using PFN_D3D11_CREATE_DEVICE = HRESULT (*)(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                            HMODULE software, UINT flags,
                                            const D3D_FEATURE_LEVEL* featureLevels,
                                            UINT numFeatureLevels, UINT sdkVersion,
                                            ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                            ID3D11DeviceContext** immediateContext);
