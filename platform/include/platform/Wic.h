// The Windows Imaging Component as the image reader uses it: the imaging factory, a stream over a
// file image in memory, a decoder, its first frame and a format converter. Interfaces keep their
// documented method order (the Windows build calls the real component through them); methods the
// library never calls are declared with their documented parameters but opaque pointer types.
// On this platform windowscodecs.dll decodes GIF (first frame) and ICO/CUR (largest image),
// always as 32bppBGRA; other containers are refused.
#pragma once

#include "platform/Com.h"

using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;

// {6FDDC324-4E03-4BFE-B185-3D77768DC90F} and its neighbours differ in the last byte only.
inline constexpr GUID GUID_WICPixelFormat8bppIndexed = {
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x04}};
// Channel names run in memory order: blue is the lowest byte of each pixel here, red in the RGB
// variant.
inline constexpr GUID GUID_WICPixelFormat24bppBGR = {
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0C}};
inline constexpr GUID GUID_WICPixelFormat24bppRGB = {
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0D}};
// Four bytes per pixel like BGRA, but the fourth byte carries no alpha and must not be read as
// opacity.
inline constexpr GUID GUID_WICPixelFormat32bppBGR = {
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0E}};
// Straight alpha: the colour bytes are not multiplied by the alpha byte.
inline constexpr GUID GUID_WICPixelFormat32bppBGRA = {
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0F}};
// {F5C7AD2D-6A8D-43DD-A7A8-A29935261AE9}
inline constexpr GUID GUID_WICPixelFormat32bppRGBA = {
    0xF5C7AD2D, 0x6A8D, 0x43DD, {0xA7, 0xA8, 0xA2, 0x99, 0x35, 0x26, 0x1A, 0xE9}};
// {D98C6B95-3EFE-47D6-BB25-EB1748AB0CF1}
inline constexpr GUID GUID_WICPixelFormat32bppRGB = {
    0xD98C6B95, 0x3EFE, 0x47D6, {0xBB, 0x25, 0xEB, 0x17, 0x48, 0xAB, 0x0C, 0xF1}};

// {CACAF262-9370-4615-A13B-9F5539DA4C0A}
inline constexpr CLSID CLSID_WICImagingFactory = {
    0xCACAF262, 0x9370, 0x4615, {0xA1, 0x3B, 0x9F, 0x55, 0x39, 0xDA, 0x4C, 0x0A}};
// {EC5EC8A9-C395-4314-9C77-54D7A935FF70}
inline constexpr IID IID_IWICImagingFactory = {
    0xEC5EC8A9, 0xC395, 0x4314, {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};

// The fixed 32-bit underlying type keeps these enums at four bytes, the size the real component
// expects for the argument whatever compiler builds the caller.
enum WICDecodeOptions : std::int32_t {
    // Metadata is read from the stream only when asked for, so the stream has to stay usable as
    // long as the decoder does.
    WICDecodeMetadataCacheOnDemand = 0,
    WICDecodeMetadataCacheOnLoad = 1,
};
enum WICBitmapDitherType : std::int32_t {
    WICBitmapDitherTypeNone = 0,
    WICBitmapDitherTypeErrorDiffusion = 0x8,
};
enum WICBitmapPaletteType : std::int32_t {
    // The value to pass when the destination format is not indexed and no palette is involved.
    WICBitmapPaletteTypeCustom = 0,
    WICBitmapPaletteTypeMedianCut = 0x1,
};

// Origin and size, not two corners as in RECT: columns 10 to 19 are X = 10, Width = 10.
struct WICRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

// The component's "no decoder for this data" and "bad image data" results.
inline constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = static_cast<HRESULT>(0x88982F50);
inline constexpr HRESULT WINCODEC_ERR_BADIMAGE = static_cast<HRESULT>(0x88982F60);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDOPERATION = static_cast<HRESULT>(0x88982F81);
// Bit 31 marks failure, the next field the facility (3, storage) and the low 16 bits the code (1).
// The cast is needed because the constant exceeds a signed 32-bit value; the result is negative,
// which is what FAILED tests.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// Both views share the same eight bytes. On a little-endian machine a QuadPart of 0x100000002
// reads as LowPart 2 and HighPart 1.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// Used through pointers only, so the incomplete types are enough.
struct IWICPalette;
struct IWICComponentInfo;
struct IWICBitmapDecoderInfo;

// IUnknown's three methods fill table slots 0 to 2, so Read is slot 3 and Write slot 4. Inserting
// or reordering a method here shifts every interface derived from it.
struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;

  protected:
    // Protected and non-virtual on purpose: a virtual destructor would take table slots and move
    // the methods after it, and a public one would allow delete through the interface. Objects end
    // through Release.
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    // The move is signed, so STREAM_SEEK_END with -4 lands four bytes before the end.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                           ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT Stat(void* statstg, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** copy) = 0;

  protected:
    ~IStream() = default;
};

struct IWICStream : IStream {
    virtual HRESULT InitializeFromIStream(IStream* stream) = 0;
    virtual HRESULT InitializeFromFilename(LPCWSTR fileName, DWORD desiredAccess) = 0;
    // The stream works on the caller's buffer rather than a copy, so the buffer must outlive the
    // stream and whatever decodes from it. The DWORD size limits an image to just under 4 GiB.
    virtual HRESULT InitializeFromMemory(BYTE* buffer, DWORD size) = 0;
    virtual HRESULT InitializeFromIStreamRegion(IStream* stream, ULARGE_INTEGER offset,
                                                ULARGE_INTEGER maxSize) = 0;

  protected:
    ~IWICStream() = default;
};

// The common base of frames and converters. A converter takes any source and is one itself, so
// stages chain and the last one is read the same way as a bare frame.
struct IWICBitmapSource : IUnknown {
    virtual HRESULT GetSize(UINT* width, UINT* height) = 0;
    virtual HRESULT GetPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT GetResolution(double* dpiX, double* dpiY) = 0;
    virtual HRESULT CopyPalette(IWICPalette* palette) = 0;
    // A null rect means the whole image. The stride is the byte distance between rows: a 10 x 4
    // image at 32 bits needs a stride of 40 and a buffer of 160 bytes.
    virtual HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) = 0;

  protected:
    ~IWICBitmapSource() = default;
};

struct IWICBitmapFrameDecode : IWICBitmapSource {
    virtual HRESULT GetMetadataQueryReader(void** reader) = 0;
    virtual HRESULT GetColorContexts(UINT count, void** contexts, UINT* actualCount) = 0;
    virtual HRESULT GetThumbnail(IWICBitmapSource** thumbnail) = 0;

  protected:
    ~IWICBitmapFrameDecode() = default;
};

struct IWICFormatConverter : IWICBitmapSource {
    // Must succeed before the converter is read as a source. The palette and alpha threshold
    // matter only for indexed destinations; others take a null palette.
    virtual HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID destination,
                               WICBitmapDitherType dither, IWICPalette* palette,
                               double alphaThresholdPercent,
                               WICBitmapPaletteType paletteTranslate) = 0;
    // The answer comes through canConvert while the HRESULT tells whether the question could be
    // answered, so both need checking.
    virtual HRESULT CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID destination,
                               BOOL* canConvert) = 0;

  protected:
    ~IWICFormatConverter() = default;
};

struct IWICBitmapDecoder : IUnknown {
    virtual HRESULT QueryCapability(IStream* stream, DWORD* capability) = 0;
    virtual HRESULT Initialize(IStream* stream, WICDecodeOptions options) = 0;
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
    virtual HRESULT GetDecoderInfo(IWICBitmapDecoderInfo** info) = 0;
    virtual HRESULT CopyPalette(IWICPalette* palette) = 0;
    virtual HRESULT GetMetadataQueryReader(void** reader) = 0;
    virtual HRESULT GetPreview(IWICBitmapSource** preview) = 0;
    virtual HRESULT GetColorContexts(UINT count, void** contexts, UINT* actualCount) = 0;
    virtual HRESULT GetThumbnail(IWICBitmapSource** thumbnail) = 0;
    virtual HRESULT GetFrameCount(UINT* count) = 0;
    // The index counts from zero: with a frame count of 3, valid indexes are 0 to 2.
    virtual HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;

  protected:
    ~IWICBitmapDecoder() = default;
};

// The root of the decoding path: a stream from CreateStream is initialized, passed to
// CreateDecoderFromStream, and the decoder's frame goes into a converter. Each object returned is
// a reference the caller must release.
struct IWICImagingFactory : IUnknown {
    virtual HRESULT CreateDecoderFromFilename(LPCWSTR fileName, const GUID* vendor,
                                              DWORD desiredAccess, WICDecodeOptions options,
                                              IWICBitmapDecoder** decoder) = 0;
    virtual HRESULT CreateDecoderFromStream(IStream* stream, const GUID* vendor,
                                            WICDecodeOptions options,
                                            IWICBitmapDecoder** decoder) = 0;
    virtual HRESULT CreateDecoderFromFileHandle(ULONG_PTR file, const GUID* vendor,
                                                WICDecodeOptions options,
                                                IWICBitmapDecoder** decoder) = 0;
    virtual HRESULT CreateComponentInfo(REFCLSID component, IWICComponentInfo** info) = 0;
    // Picks a decoder by container format without giving it data, so its Initialize must follow;
    // the CreateDecoderFrom calls return one already bound to its input.
    virtual HRESULT CreateDecoder(REFGUID container, const GUID* vendor,
                                  IWICBitmapDecoder** decoder) = 0;
    virtual HRESULT CreateEncoder(REFGUID container, const GUID* vendor, void** encoder) = 0;
    virtual HRESULT CreatePalette(IWICPalette** palette) = 0;
    virtual HRESULT CreateFormatConverter(IWICFormatConverter** converter) = 0;
    virtual HRESULT CreateBitmapScaler(void** scaler) = 0;
    virtual HRESULT CreateBitmapClipper(void** clipper) = 0;
    virtual HRESULT CreateBitmapFlipRotator(void** flipRotator) = 0;
    // Slot 14 of the table. The new stream has no content until one of its InitializeFrom methods
    // succeeds.
    virtual HRESULT CreateStream(IWICStream** stream) = 0;
    // The methods after CreateStream (colour contexts, bitmaps, metadata writers) are never
    // called and not declared: nothing follows them in the table.

  protected:
    ~IWICImagingFactory() = default;
};
