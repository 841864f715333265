// Media Foundation as the library's sound converter and movie player use it: start-up, media
// types and attribute stores, samples and their buffers, asynchronous results, the byte-stream
// interface the library implements itself, and the source reader made from a URL or from such a
// byte stream. Interfaces keep their documented method order (the Windows build calls the real
// Media Foundation through them). On this platform Mfplat.dll and Mfreadwrite.dll are served by
// our own objects over FFmpeg: audio comes out as the PCM (or float) format asked for, video as
// IYUV or 32-bit RGB, time stamps and durations in 100-nanosecond units.
#pragma once

#include "platform/Com.h"
#include "platform/Msacm32.h"

using UINT8 = std::uint8_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using QWORD = std::uint64_t;

// The version MFStartup is asked for, and its full start-up flag.
inline constexpr ULONG MF_VERSION = 0x20070;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// Streams a source reader call may name besides a stream index.
inline constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
// The four selector values sit at the top of the DWORD range, far above a real stream index, so
// test for them by equality before using the argument as an index.
inline constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
inline constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
// Names the source as a whole instead of one of its streams; GetPresentationAttribute takes it
// when the key, such as MF_PD_DURATION, belongs to the presentation.
inline constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF;

// ReadSample's stream flags.
inline constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
// These values are single bits and can arrive together, so test them with a mask. A successful
// ReadSample may set this one and hand back a null sample, so success alone doesn't mean there is
// data.
inline constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;
inline constexpr DWORD MF_SOURCE_READERF_NEWSTREAM = 0x4;
inline constexpr DWORD MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10;
inline constexpr DWORD MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20;
inline constexpr DWORD MF_SOURCE_READERF_STREAMTICK = 0x100;

// IMFByteStream capabilities and seek origins.
inline constexpr DWORD MFBYTESTREAM_IS_READABLE = 0x1;
inline constexpr DWORD MFBYTESTREAM_IS_WRITABLE = 0x2;
inline constexpr DWORD MFBYTESTREAM_IS_SEEKABLE = 0x4;
// There is no origin for the end of the stream: a caller that wants one works out the position
// from GetLength. The fixed 32-bit base keeps the argument the size the binary interface expects.
enum MFBYTESTREAM_SEEK_ORIGIN : std::int32_t { msoBegin = 0, msoCurrent = 1 };

// Results.
inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B0);
// The literal doesn't fit a signed 32-bit value, hence the cast. It turns negative, which is what
// makes the usual FAILED test see it as an error.
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D36B1);
inline constexpr HRESULT MF_E_INVALIDREQUEST = static_cast<HRESULT>(0xC00D36B2);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9);
inline constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36BD);
inline constexpr HRESULT MF_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0xC00D36BE);
inline constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = static_cast<HRESULT>(0xC00D36C4);
inline constexpr HRESULT MF_E_UNSUPPORTED_TIME_FORMAT = static_cast<HRESULT>(0xC00D36C5);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6);
inline constexpr HRESULT MF_E_SHUTDOWN = static_cast<HRESULT>(0xC00D3E85);

// A media subtype made from a format tag or a four-character code:
// {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID MediaSubtypeOf(DWORD code) {
    // Only the first field varies, so the code can be read back from a subtype's first field. Code
    // 1 gives {00000001-0000-0010-8000-00AA00389B71}, the same value as KSDATAFORMAT_SUBTYPE_PCM
    // in Mmdevapi.h.
    return {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// Four-character codes keep their first letter in the lowest byte: 0x73647561 is 61 75 64 73 in
// little-endian memory, which reads "auds".
inline constexpr GUID MFMediaType_Audio = MediaSubtypeOf(0x73647561);  // 'auds'
inline constexpr GUID MFMediaType_Video = MediaSubtypeOf(0x73646976);  // 'vids'
inline constexpr GUID MFAudioFormat_PCM = MediaSubtypeOf(0x0001);
inline constexpr GUID MFAudioFormat_Float = MediaSubtypeOf(0x0003);
inline constexpr GUID MFVideoFormat_IYUV = MediaSubtypeOf(0x56555949);  // 'IYUV'
// I420 and IYUV describe the same planar layout, Y then U then V, but the two GUIDs differ, so a
// plain comparison with one of them doesn't match the other.
inline constexpr GUID MFVideoFormat_I420 = MediaSubtypeOf(0x30323449);  // 'I420'
// The code here is a Direct3D format number in decimal, not four letters. A pixel takes four
// bytes, and its top byte carries no dependable alpha.
inline constexpr GUID MFVideoFormat_RGB32 = MediaSubtypeOf(22);         // D3DFMT_X8R8G8B8
// As the time format of SetCurrentPosition, this means that the position is in 100-nanosecond
// units.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Attribute keys.
inline constexpr GUID MF_MT_MAJOR_TYPE = {
    0x48EBA18E, 0xF8C9, 0x4687, {0xBF, 0x11, 0x0A, 0x74, 0xC9, 0xF9, 0x6A, 0x8F}};
inline constexpr GUID MF_MT_SUBTYPE = {
    0xF7E34C9A, 0x42E8, 0x4714, {0xB7, 0x4B, 0xCB, 0x29, 0xD7, 0x2C, 0x35, 0xE5}};
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = {
    0xC9173739, 0x5E56, 0x461C, {0xB7, 0x13, 0x46, 0xFB, 0x99, 0x5C, 0xB9, 0x5F}};
// One UINT64 holds both sizes, width in the high 32 bits and height in the low 32: 640 by 480 is
// 0x00000280000001E0.
inline constexpr GUID MF_MT_FRAME_SIZE = {
    0x1652C33D, 0xD6B2, 0x4012, {0xB8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xA3, 0x7D}};
// Packed like the frame size, numerator high and denominator low, so fractional rates stay exact:
// 30000/1001 is 0x00007530000003E9. Check the denominator for zero before dividing.
inline constexpr GUID MF_MT_FRAME_RATE = {
    0xC459A2E8, 0x3D2C, 0x4E44, {0xB1, 0x32, 0xFE, 0xE5, 0x15, 0x6C, 0x7B, 0xB0}};
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = {
    0xC6376A1E, 0x8D0A, 0x4027, {0xBE, 0x45, 0x6D, 0x9A, 0x0A, 0xD3, 0x9B, 0xB6}};
// Stored as a UINT32 but read as a signed number, because a negative stride marks a bottom-up
// picture. A 640-pixel RGB32 row stored bottom-up is -2560, held as 0xFFFFF600.
inline constexpr GUID MF_MT_DEFAULT_STRIDE = {
    0x644B4E48, 0x1E02, 0x4516, {0xB0, 0xEB, 0xC0, 0x1C, 0xA9, 0xD4, 0x9A, 0xC6}};
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = {
    0x37E48BF5, 0x645E, 0x4C5B, {0x89, 0xDE, 0xAD, 0xA9, 0xE2, 0x9B, 0x69, 0x6A}};
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = {
    0x5FAEEAE7, 0x0290, 0x4C31, {0x9E, 0x8A, 0xC5, 0x34, 0xF6, 0x8D, 0x9D, 0xBA}};
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE = {
    0xF2DEB57F, 0x40FA, 0x4764, {0xAA, 0x33, 0xED, 0x4F, 0x2D, 0x1F, 0xF6, 0x69}};
// For PCM this is channels times bits divided by 8, so 16-bit stereo gives 2 * 16 / 8 = 4 bytes.
// It has to agree with the channel and bit-depth attributes.
inline constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT = {
    0x322DE230, 0x9EEB, 0x43BD, {0xAB, 0x7A, 0xFF, 0x41, 0x22, 0x51, 0x54, 0x1D}};
// For PCM this is the sample rate times the block alignment: 44,100 * 4 = 176,400 bytes per
// second.
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = {
    0x1AAB75C8, 0xCFEF, 0x451C, {0xAB, 0x95, 0xAC, 0x03, 0x4B, 0x8E, 0x17, 0x31}};
// A UINT64 in 100-nanosecond units: 90 seconds is 900,000,000. It is an attribute of the
// presentation, not of a media type.
inline constexpr GUID MF_PD_DURATION = {
    0x6C990D33, 0xBB8E, 0x477A, {0x85, 0x98, 0x0D, 0x5D, 0x96, 0xFC, 0xD8, 0x8A}};

// Interface identifiers.
inline constexpr IID IID_IMFAttributes = {
    0x2CD2D921, 0xC447, 0x44A7, {0xA1, 0x3C, 0x4A, 0xDA, 0xBF, 0xC2, 0x47, 0xE3}};
// Media types and samples extend the attribute store, so by COM's rules an object that answers to
// this identifier or to IID_IMFSample must answer to IID_IMFAttributes as well.
inline constexpr IID IID_IMFMediaType = {
    0x44AE0FA8, 0xEA31, 0x4109, {0x8D, 0x2E, 0x4C, 0xAE, 0x49, 0x97, 0xC5, 0x55}};
inline constexpr IID IID_IMFSample = {
    0xC40A00F2, 0xB93A, 0x4D80, {0xAE, 0x8C, 0x5A, 0x1C, 0x63, 0x4F, 0x58, 0xE4}};
inline constexpr IID IID_IMFMediaBuffer = {
    0x045FA593, 0x8799, 0x42B8, {0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07}};
inline constexpr IID IID_IMFAsyncResult = {
    0xAC6B7889, 0x0740, 0x4D51, {0x86, 0x19, 0x90, 0x59, 0x94, 0xA5, 0x5C, 0xC6}};
inline constexpr IID IID_IMFAsyncCallback = {
    0xA27003CF, 0x2354, 0x4F2A, {0x8D, 0x6A, 0xAB, 0x7C, 0xFF, 0x15, 0x43, 0x7E}};
inline constexpr IID IID_IMFByteStream = {
    0xAD4C1B00, 0x4BF7, 0x422F, {0x91, 0x75, 0x75, 0x66, 0x93, 0xD9, 0x13, 0x0D}};
inline constexpr IID IID_IMFSourceReader = {
    0x70AE66F2, 0xC809, 0x4E4F, {0x89, 0x15, 0xBD, 0xCB, 0x40, 0x6B, 0x79, 0x93}};

// The numbers are the PROPVARIANT type tags for the same kinds of value, so an item's type can be
// compared directly with the tag of the variant that GetItem fills.
enum MF_ATTRIBUTE_TYPE : std::int32_t {
    MF_ATTRIBUTE_UINT32 = 19,
    MF_ATTRIBUTE_UINT64 = 21,
    MF_ATTRIBUTE_DOUBLE = 5,
    MF_ATTRIBUTE_GUID = 72,
    MF_ATTRIBUTE_STRING = 31,
    // The tag for a counted vector combined with the tag for an unsigned byte: 0x1000 | 0x11.
    MF_ATTRIBUTE_BLOB = 0x1011,
    MF_ATTRIBUTE_IUNKNOWN = 13,
};
// The direction matters. If our store holds only A and theirs holds an equal A plus B, OUR_ITEMS,
// INTERSECTION and SMALLER match, while THEIR_ITEMS and ALL_ITEMS do not.
enum MF_ATTRIBUTES_MATCH_TYPE : std::int32_t {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// Callers reach methods by their slot in the virtual table. IUnknown takes slots 0 to 2, so
// GetItem is slot 3 and CopyAllItems slot 32. Adding or moving a method here also shifts every
// method IMFMediaType and IMFSample declare themselves.
struct IMFAttributes : IUnknown {
    virtual HRESULT GetItem(REFGUID key, PROPVARIANT* value) = 0;
    virtual HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
    virtual HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) = 0;
    virtual HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) = 0;
    // The typed getters don't convert: a key that holds another type gives MF_E_INVALIDTYPE, and a
    // key that isn't there gives MF_E_ATTRIBUTENOTFOUND.
    virtual HRESULT GetUINT32(REFGUID key, UINT32* value) = 0;
    virtual HRESULT GetUINT64(REFGUID key, UINT64* value) = 0;
    virtual HRESULT GetDouble(REFGUID key, double* value) = 0;
    virtual HRESULT GetGUID(REFGUID key, GUID* value) = 0;
    virtual HRESULT GetStringLength(REFGUID key, UINT32* length) = 0;
    // The size counts characters including the terminator, while the reported length leaves it
    // out. For "abc" GetStringLength gives 3 and the buffer needs room for 4.
    virtual HRESULT GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) = 0;
    // The caller owns the returned block and frees it with CoTaskMemFree; the same goes for
    // GetAllocatedBlob.
    virtual HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
    virtual HRESULT GetBlobSize(REFGUID key, UINT32* size) = 0;
    virtual HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) = 0;
    virtual HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
    // Hands out a counted reference, which the caller must release.
    virtual HRESULT GetUnknown(REFGUID key, REFIID iid, LPVOID* object) = 0;
    virtual HRESULT SetItem(REFGUID key, REFPROPVARIANT value) = 0;
    virtual HRESULT DeleteItem(REFGUID key) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
    virtual HRESULT SetUINT64(REFGUID key, UINT64 value) = 0;
    virtual HRESULT SetDouble(REFGUID key, double value) = 0;
    virtual HRESULT SetGUID(REFGUID key, REFGUID value) = 0;
    virtual HRESULT SetString(REFGUID key, LPCWSTR value) = 0;
    virtual HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
    virtual HRESULT SetUnknown(REFGUID key, IUnknown* object) = 0;
    // Walking the store by GetCount and GetItemByIndex takes several calls, so hold this lock
    // throughout if another thread may change the items. Each lock needs its own UnlockStore.
    virtual HRESULT LockStore() = 0;
    virtual HRESULT UnlockStore() = 0;
    virtual HRESULT GetCount(UINT32* count) = 0;
    virtual HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
    // Replaces the destination's contents instead of merging into them: items it held before are
    // removed.
    virtual HRESULT CopyAllItems(IMFAttributes* destination) = 0;

  protected:
    // Protected, so nobody can delete an object through the interface and Release stays the way to
    // end its life. It is not virtual because a virtual destructor would add table slots and move
    // the methods after it.
    ~IMFAttributes() = default;
};

struct IMFMediaType : IMFAttributes {
    virtual HRESULT GetMajorType(GUID* majorType) = 0;
    virtual HRESULT IsCompressedFormat(BOOL* compressed) = 0;
    // Types that differ can come back as S_FALSE, which counts as success, so compare the result
    // with S_OK and use the flags to see which parts agree.
    virtual HRESULT IsEqual(IMFMediaType* type, DWORD* flags) = 0;
    virtual HRESULT GetRepresentation(GUID representation, LPVOID* value) = 0;
    virtual HRESULT FreeRepresentation(GUID representation, LPVOID value) = 0;

  protected:
    ~IMFMediaType() = default;
};

struct IMFMediaBuffer : IUnknown {
    // The pointer is good only until the matching Unlock. The current length says how many bytes
    // are valid, the maximum how many fit.
    virtual HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(DWORD* length) = 0;
    // Writing through the locked pointer doesn't change the valid length, so a writer must set it
    // here, no higher than the maximum, or readers miss the new bytes.
    virtual HRESULT SetCurrentLength(DWORD length) = 0;
    virtual HRESULT GetMaxLength(DWORD* length) = 0;

  protected:
    ~IMFMediaBuffer() = default;
};

struct IMFSample : IMFAttributes {
    virtual HRESULT GetSampleFlags(DWORD* flags) = 0;
    virtual HRESULT SetSampleFlags(DWORD flags) = 0;
    virtual HRESULT GetSampleTime(LONGLONG* time) = 0;
    virtual HRESULT SetSampleTime(LONGLONG time) = 0;
    virtual HRESULT GetSampleDuration(LONGLONG* duration) = 0;
    // In 100-nanosecond units like the sample time: 441 frames at 44,100 Hz last 10 ms, which is
    // 100,000.
    virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
    virtual HRESULT GetBufferCount(DWORD* count) = 0;
    virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
    // Gives the whole sample as one buffer, joining several by copying if necessary. The caller
    // releases the returned reference.
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
    virtual HRESULT RemoveBufferByIndex(DWORD index) = 0;
    virtual HRESULT RemoveAllBuffers() = 0;
    virtual HRESULT GetTotalLength(DWORD* length) = 0;
    virtual HRESULT CopyToBuffer(IMFMediaBuffer* buffer) = 0;

  protected:
    ~IMFSample() = default;
};

struct IMFAsyncResult : IUnknown {
    virtual HRESULT GetState(IUnknown** state) = 0;
    // The return value is the outcome of the asynchronous operation itself, so a failure code here
    // doesn't mean that this call failed.
    virtual HRESULT GetStatus() = 0;
    virtual HRESULT SetStatus(HRESULT status) = 0;
    virtual HRESULT GetObject(IUnknown** object) = 0;
    // Returns a borrowed pointer that must not be released, whereas GetState adds a reference that
    // must be.
    virtual IUnknown* GetStateNoAddRef() = 0;

  protected:
    ~IMFAsyncResult() = default;
};

struct IMFAsyncCallback : IUnknown {
    virtual HRESULT GetParameters(DWORD* flags, DWORD* queue) = 0;
    virtual HRESULT Invoke(IMFAsyncResult* result) = 0;

  protected:
    ~IMFAsyncCallback() = default;
};

struct IMFByteStream : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT GetLength(QWORD* length) = 0;
    virtual HRESULT SetLength(QWORD length) = 0;
    virtual HRESULT GetCurrentPosition(QWORD* position) = 0;
    virtual HRESULT SetCurrentPosition(QWORD position) = 0;
    virtual HRESULT IsEndOfStream(BOOL* endOfStream) = 0;
    virtual HRESULT Read(BYTE* buffer, ULONG count, ULONG* read) = 0;
    // The buffer has to stay valid until the operation completes. The callback receives a result
    // object, and passing that same object to EndRead yields the byte count and finishes the
    // operation.
    virtual HRESULT BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                              IUnknown* state) = 0;
    virtual HRESULT EndRead(IMFAsyncResult* result, ULONG* read) = 0;
    virtual HRESULT Write(const BYTE* buffer, ULONG count, ULONG* written) = 0;
    virtual HRESULT BeginWrite(const BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                               IUnknown* state) = 0;
    virtual HRESULT EndWrite(IMFAsyncResult* result, ULONG* written) = 0;
    virtual HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                         QWORD* position) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT Close() = 0;

  protected:
    ~IMFByteStream() = default;
};

struct IMFSourceReader : IUnknown {
    virtual HRESULT GetStreamSelection(DWORD stream, BOOL* selected) = 0;
    virtual HRESULT SetStreamSelection(DWORD stream, BOOL selected) = 0;
    // Raise the index from 0 to list a stream's formats; MF_E_NO_MORE_TYPES ends the list.
    virtual HRESULT GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
    virtual HRESULT GetCurrentMediaType(DWORD stream, IMFMediaType** type) = 0;
    // The type may be partial, for example just major type and subtype. Read GetCurrentMediaType
    // afterwards for the full format, including frame size or sample rate.
    virtual HRESULT SetCurrentMediaType(DWORD stream, DWORD* reserved, IMFMediaType* type) = 0;
    // The seek need not be exact: video may resume at an earlier key frame, so compare the time
    // stamps of the samples that follow with the position wanted.
    virtual HRESULT SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) = 0;
    // Check the result, then the stream flags, then the sample pointer, in that order, since a
    // successful call can return no sample. A sample that is returned must be released.
    virtual HRESULT ReadSample(DWORD stream, DWORD controlFlags, DWORD* actualStream,
                               DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) = 0;
    virtual HRESULT Flush(DWORD stream) = 0;
    virtual HRESULT GetServiceForStream(DWORD stream, REFGUID service, REFIID iid,
                                        LPVOID* object) = 0;
    virtual HRESULT GetPresentationAttribute(DWORD stream, REFGUID key, PROPVARIANT* value) = 0;

  protected:
    ~IMFSourceReader() = default;
};

// The entry points' own types, as the library casts what it looks up.
using MFStartupProc = HRESULT (*)(ULONG version, DWORD flags);
using MFShutdownProc = HRESULT (*)();
using MFCreateMediaTypeProc = HRESULT (*)(IMFMediaType** type);
using MFCreateAttributesProc = HRESULT (*)(IMFAttributes** attributes, UINT32 initialSize);
using MFCreateAsyncResultProc = HRESULT (*)(IUnknown* object, IMFAsyncCallback* callback,
                                            IUnknown* state, IMFAsyncResult** result);
using MFInvokeCallbackProc = HRESULT (*)(IMFAsyncResult* result);
using MFCreateWaveFormatExFromMFMediaTypeProc = HRESULT (*)(IMFMediaType* type,
                                                            WAVEFORMATEX** format, UINT32* size,
                                                            UINT32 flags);
using MFCreateSourceReaderFromURLProc = HRESULT (*)(LPCWSTR url, IMFAttributes* attributes,
                                                    IMFSourceReader** reader);
using MFCreateSourceReaderFromByteStreamProc = HRESULT (*)(IMFByteStream* stream,
                                                           IMFAttributes* attributes,
                                                           IMFSourceReader** reader);

namespace platform::mf {

// Each successful start-up has to be balanced by one MFShutdown.
HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();
HRESULT MFCreateMediaType(IMFMediaType** type);
// The initial size is only a hint for the first allocation; the store grows beyond it.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
// For a byte stream's BeginRead, the result made here carries the callback and state. The stream
// sets its status and passes it to MFInvokeCallback, which leads to the callback's Invoke and from
// there to EndRead.
HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result);
HRESULT MFInvokeCallback(IMFAsyncResult* result);
// The caller frees the returned format with CoTaskMemFree. The size can exceed the 18 bytes of
// WAVEFORMATEX when extra format data follows the header.
HRESULT MFCreateWaveFormatExFromMFMediaType(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size,
                                            UINT32 flags);
HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes,
                                    IMFSourceReader** reader);
HRESULT MFCreateSourceReaderFromByteStream(IMFByteStream* stream, IMFAttributes* attributes,
                                           IMFSourceReader** reader);

// Our own objects, for the source reader: a media type, a sample holding one buffer of the given
// bytes.
IMFMediaType* NewMediaType();
// Time and duration are in 100-nanosecond units and the length is in bytes, so a caller that
// counts audio frames must convert both.
IMFSample* NewSampleWithBuffer(const BYTE* bytes, DWORD length, LONGLONG time, LONGLONG duration);

}  // namespace platform::mf
