// The DirectShow interfaces, structures and identifiers the library's filters and graphs use, in
// their documented method order and with their documented values. DirectShow itself is absent on
// this platform: nothing here is implemented by the layer (the Windows build talks to the
// system's).
#pragma once

#include "platform/Com.h"
#include "platform/Gdi32.h"

using REFERENCE_TIME = LONGLONG;
using OAFilterState = LONG;
using OAEVENT = LONG_PTR;
using BSTR = WCHAR*;

// The direction is seen from the pin's own filter: data enters a filter through an input pin and
// leaves it through an output pin.
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// The interfaces and structures refer to each other in a circle (a filter hands out pins, and
// PIN_INFO points back to the filter), so these names must exist before the first structure that
// uses them.
struct IPin;
struct IBaseFilter;
struct IEnumPins;
struct IEnumMediaTypes;
struct IReferenceClock;
struct IFilterGraph;
struct IMemAllocator;
struct IMediaSample;

// Plain assignment copies only the pbFormat and pUnk pointers, leaving two structures that would
// release the same block. A real copy has to duplicate the format block and add a reference to
// pUnk.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    // Says how pbFormat may be read: FORMAT_VideoInfo means a VIDEOINFOHEADER, FORMAT_WaveFormatEx
    // a WAVEFORMATEX. Compare cbFormat with the size of that structure before casting.
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    // By COM convention this block comes from the task allocator, so whoever owns the media type
    // frees it with CoTaskMemFree. It is null when cbFormat is 0.
    BYTE* pbFormat;
};

struct PIN_INFO {
    // A counted reference when filled by QueryPinInfo: the caller has to release it, even if it
    // only wanted the name or direction.
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[128];
};

struct FILTER_INFO {
    WCHAR achName[128];
    // Null while the filter belongs to no graph; otherwise QueryFilterInfo adds a reference that
    // the caller releases.
    IFilterGraph* pGraph;
};

// cbBuffer counts the usable bytes and leaves out the cbPrefix bytes that precede them, so the
// memory behind one buffer is at least cbBuffer + cbPrefix.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// A filter passes through State_Paused on the way between stopped and running.
// IMediaControl::GetState reports the same numbers through an OAFilterState.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* classId) = 0;
};

struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // The start argument is the clock time at which stream time 0 falls. With start = 50000000, a
    // sample stamped 10000000 is due at clock time 60000000, one second after the start.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD timeout, FILTER_STATE* state) = 0;
    // A null clock is valid and means running without synchronisation, so samples are handled as
    // fast as they arrive.
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    // Takes an identifier that IPin::QueryId returned, so a filter must keep its pin identifiers
    // unique and stable for saved graphs to reconnect.
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // A null graph tells the filter that it is leaving. The filter keeps this pointer without
    // AddRef, because the graph already holds a reference to the filter and a second counted one
    // would form a cycle that is not released.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* vendorInfo) = 0;
};

struct IEnumPins : IUnknown {
    // Returns S_FALSE when fewer than count pins were left, so SUCCEEDED alone does not show that
    // a pin was delivered. Each returned pin carries a reference for the caller.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** copy) = 0;
};

struct IPin : IUnknown {
    // Called on the output pin, which settles on a media type and then calls ReceiveConnection on
    // receivePin. A null type leaves the choice to the two pins.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // Breaks only this pin's side of the connection; the peer needs its own Disconnect, or it
    // still believes it is connected.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // Fills the caller's structure with a copy, whose format block the caller then frees.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT QueryId(LPWSTR* id) = 0;
    // Answers S_OK for yes and S_FALSE for no. Both are success codes, so the result has to be
    // compared with S_OK.
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    // Travels downstream in order with the samples; no more data follows until a flush or a new
    // run.
    virtual HRESULT EndOfStream() = 0;
    // Starts a flush: the pin rejects samples and blocked calls are let go until EndFlush. The two
    // calls must be paired, or the stream stays shut.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    // The capacity of the buffer, returned directly and not as an HRESULT. GetActualDataLength
    // gives the valid part: a 65536-byte buffer holding a last read of 1000 bytes reports 65536
    // here and 1000 there.
    virtual LONG GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // The times are passed by pointer so that null can clear them; GetTime then answers
    // VFW_E_SAMPLE_TIME_NOT_SET.
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Like IsPreroll and IsDiscontinuity, this is a yes/no answer coded as S_OK or S_FALSE.
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL syncPoint) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // Returns S_FALSE and a null type while the format is unchanged since the last sample. A
    // non-null type is a fresh allocation that the caller frees along with its format block.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

struct IEnumMediaTypes : IUnknown {
    // Unlike the other enumerators, this one hands out allocated structures and not interface
    // references: free each format block first, then the structure itself.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;
};

struct IMemAllocator : IUnknown {
    // The allocator may grant something other than what was asked for, so the caller has to check
    // actual before relying on the count or size.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Makes waiting GetBuffer calls fail, so that a streaming thread can end. Buffers still held
    // by others stay valid until their samples are released.
    virtual HRESULT Decommit() = 0;
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                              DWORD flags) = 0;
    // Reached from the sample's own Release when its count drops to zero; users of a sample call
    // Release and not this.
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : IUnknown {
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // The output pin has the last word on the allocator and reports it here. With readOnly set,
    // the receiver must not alter the data in place.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // S_FALSE asks the sender to stop sending although it is a success code. A receiver that keeps
    // the sample after returning must add its own reference.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

struct IAsyncReader : IUnknown {
    virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                     IMemAllocator** actual) = 0;
    // The sample's times carry the byte range, scaled by kReferenceTimeUnits. Reading 2048 bytes
    // at offset 4096 needs start 4096 * 10000000 = 40960000000 and end 6144 * 10000000 =
    // 61440000000. The result comes back through WaitForNext with the same user value.
    virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
    virtual HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) = 0;
    virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
    // Takes a plain byte position and length, with no alignment or sample needed, unlike the other
    // read methods here.
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** copy) = 0;
};

struct IFilterGraph : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Joins exactly these two pins or fails, while IGraphBuilder::Connect may insert further
    // filters between them.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    // Acts on one pin only, so a connection is fully undone by calling it for both ends.
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    virtual HRESULT Render(IPin* out) = 0;
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
    virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;
};

struct IReferenceClock : IUnknown {
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
    virtual HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HANDLE event,
                               DWORD_PTR* cookie) = 0;
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HANDLE semaphore,
                                   DWORD_PTR* cookie) = 0;
    // Ends either kind of advise request. A periodic one keeps releasing its semaphore until this
    // is called with its cookie.
    virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

// Automation's dispatch interface, which the graph's control interfaces derive from; the library
// never calls its methods.
struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, DWORD locale, void** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPWSTR* names, UINT count, DWORD locale,
                                  LONG* ids) = 0;
    virtual HRESULT Invoke(LONG id, REFIID iid, DWORD locale, WORD flags, void* params,
                           void* result, void* exception, UINT* argumentError) = 0;
};

// IUnknown's three slots and the four of IDispatch come first, so Run sits at slot 7 counted from
// 0. Dropping an unused IDispatch method would shift every call below it.
struct IMediaControl : IDispatch {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG timeout, OAFilterState* state) = 0;
    // BSTR is a bare WCHAR pointer here, but Automation expects a length stored in front of the
    // text, so a string literal is no valid argument; SysAllocString makes a proper one.
    virtual HRESULT RenderFile(BSTR file) = 0;
    virtual HRESULT AddSourceFilter(BSTR file, IDispatch** filter) = 0;
    virtual HRESULT get_FilterCollection(IDispatch** filters) = 0;
    virtual HRESULT get_RegFilterCollection(IDispatch** filters) = 0;
    virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
    // The graph keeps ownership of this event handle; the caller waits on it but must not close
    // it.
    virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
    // Each event fetched must be passed on to FreeEventParams, since the two parameters may carry
    // references or strings.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) = 0;
    virtual HRESULT WaitForCompletion(LONG timeout, LONG* code) = 0;
    virtual HRESULT CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IBasicAudio : IDispatch {
    // Hundredths of a decibel from -10000 (silence) to 0 (full volume): -600 is -6 dB, about half
    // the amplitude.
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;
    virtual HRESULT put_Balance(LONG balance) = 0;
    virtual HRESULT get_Balance(LONG* balance) = 0;
};

struct IMediaSeeking : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT IsFormatSupported(const GUID* format) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
    virtual HRESULT GetTimeFormat(GUID* format) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
    virtual HRESULT SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    // A null format identifier on either side stands for the time format currently in use.
    virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                      const GUID* sourceFormat) = 0;
    // Both pointers are read only as far as their flags ask for positioning; a side flagged
    // AM_SEEKING_NoPositioning is left as it was.
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                 DWORD stopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};

// The format block of FORMAT_VideoInfo; a palette's colour table follows the bitmap header.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // The duration of one frame in 100 ns units: 25 frames per second gives 10000000 / 25 =
    // 400000.
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

// Results.
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
// A success code, as its top bit is clear: a loop that tests only FAILED would run past the end of
// the list.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
// The top bit marks a failure and makes the signed HRESULT negative, hence the explicit cast from
// the unsigned literal.
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020A);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224);
inline constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022E);
inline constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020E);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020D);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT = static_cast<HRESULT>(0x80040226);
// A read that starts past the end of the file (HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)).
inline constexpr HRESULT kHresultHandleEof = static_cast<HRESULT>(0x80070026);

// Event codes.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_ERRORABORT = 0x03;

// Seeking flags and capabilities.
inline constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
// Mask the flags with this before comparing positioning modes, because other option bits may be
// set beside them.
inline constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;

// The time unit of REFERENCE_TIME, 100 ns: the async reader's sample times count bytes in it.
inline constexpr LONGLONG kReferenceTimeUnits = 10000000;

// Interface identifiers.
// {0000010C-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersist = {
    0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The DirectShow core interfaces: {56A868xx-0AD4-11CE-B03A-0020AF0BA770}.
constexpr IID DirectShowCoreIid(DWORD first) {
    // Only the first field varies within this family, so each identifier below is told apart by
    // its first DWORD alone.
    return {first, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
inline constexpr IID IID_IPin = DirectShowCoreIid(0x56A86891);
inline constexpr IID IID_IEnumPins = DirectShowCoreIid(0x56A86892);
inline constexpr IID IID_IEnumFilters = DirectShowCoreIid(0x56A86893);
inline constexpr IID IID_IBaseFilter = DirectShowCoreIid(0x56A86895);
inline constexpr IID IID_IReferenceClock = DirectShowCoreIid(0x56A86897);
inline constexpr IID IID_IMediaFilter = DirectShowCoreIid(0x56A86899);
inline constexpr IID IID_IMediaSample = DirectShowCoreIid(0x56A8689A);
inline constexpr IID IID_IMemAllocator = DirectShowCoreIid(0x56A8689C);
inline constexpr IID IID_IMemInputPin = DirectShowCoreIid(0x56A8689D);
inline constexpr IID IID_IFilterGraph = DirectShowCoreIid(0x56A8689F);
inline constexpr IID IID_IMediaEventSink = DirectShowCoreIid(0x56A868A2);
inline constexpr IID IID_IGraphBuilder = DirectShowCoreIid(0x56A868A9);
inline constexpr IID IID_IAsyncReader = DirectShowCoreIid(0x56A868AA);
inline constexpr IID IID_IMediaControl = DirectShowCoreIid(0x56A868B1);
inline constexpr IID IID_IBasicAudio = DirectShowCoreIid(0x56A868B3);
inline constexpr IID IID_IMediaEvent = DirectShowCoreIid(0x56A868B6);
// {89C31040-846B-11CE-97D3-00AA0055595A}
inline constexpr IID IID_IEnumMediaTypes = {
    0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// {36B73880-C2C8-11CF-8B46-00805F6CEF60}
inline constexpr IID IID_IMediaSeeking = {
    0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};

// Classes.
// {E436EBB3-524F-11CE-9F53-0020AF0BA770}
inline constexpr CLSID CLSID_FilterGraph = {
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
inline constexpr CLSID CLSID_NullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
// {1E651CC0-B199-11D0-8212-00C04FC32C45}
inline constexpr CLSID CLSID_MemoryAllocator = {
    0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};

// Media types, subtypes and format types. The types of the stream and of uncompressed RGB video
// share {E436EBxx-524F-11CE-9F53-0020AF0BA770}; the others are a four-character code or a format
// tag in {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID DirectShowStreamGuid(DWORD first) {
    return {first, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
constexpr GUID DirectShowFourCcGuid(DWORD code) {
    // A four-character code is stored with its first character in the lowest byte: 'YV12' is 59 56
    // 31 32 in memory, hence 0x32315659. A wave format tag goes in the same field, so PCM's tag 1
    // gives 00000001-0000-0010-...
    return {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
inline constexpr GUID MEDIATYPE_Stream = DirectShowStreamGuid(0xE436EB83);
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = DirectShowStreamGuid(0xE436EB87);
inline constexpr GUID MEDIASUBTYPE_RGB8 = DirectShowStreamGuid(0xE436EB7A);
inline constexpr GUID MEDIASUBTYPE_RGB565 = DirectShowStreamGuid(0xE436EB7B);
inline constexpr GUID MEDIASUBTYPE_RGB555 = DirectShowStreamGuid(0xE436EB7C);
inline constexpr GUID MEDIASUBTYPE_RGB24 = DirectShowStreamGuid(0xE436EB7D);
inline constexpr GUID MEDIASUBTYPE_RGB32 = DirectShowStreamGuid(0xE436EB7E);
inline constexpr GUID MEDIATYPE_Audio = DirectShowFourCcGuid(0x73647561);  // 'auds'
inline constexpr GUID MEDIATYPE_Video = DirectShowFourCcGuid(0x73646976);  // 'vids'
inline constexpr GUID MEDIASUBTYPE_PCM = DirectShowFourCcGuid(0x0001);
inline constexpr GUID MEDIASUBTYPE_YV12 = DirectShowFourCcGuid(0x32315659);  // 'YV12'
inline constexpr GUID MEDIASUBTYPE_NV12 = DirectShowFourCcGuid(0x3231564E);  // 'NV12'
inline constexpr GUID MEDIASUBTYPE_YUY2 = DirectShowFourCcGuid(0x32595559);  // 'YUY2'
inline constexpr GUID MEDIASUBTYPE_UYVY = DirectShowFourCcGuid(0x59565955);  // 'UYVY'
inline constexpr GUID MEDIASUBTYPE_YVYU = DirectShowFourCcGuid(0x55595659);  // 'YVYU'
inline constexpr GUID MEDIASUBTYPE_NV11 = DirectShowFourCcGuid(0x3131564E);  // 'NV11'
// {05589F80-C356-11CE-BF01-00AA0055595A}, {05589F81-...}
inline constexpr GUID FORMAT_VideoInfo = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_WaveFormatEx = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Time formats of IMediaSeeking: {7B785570-8C82-11CF-BC0C-00AA00AC74F6} frames,
// {7B785574-...} media time (100 ns).
inline constexpr GUID TIME_FORMAT_FRAME = {
    0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
