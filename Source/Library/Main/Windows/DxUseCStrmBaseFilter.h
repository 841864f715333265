// The library's own DirectShow filters and the small base-class layer under them: pins with their
// connection and media-type negotiation, memory transport over the system's memory allocator, the
// filter states, and position requests passed upstream. On top of it: the memory source
// (`D_CMemStream` read by `D_CMemReader`, an asynchronous reader that a splitter pulls from) and
// `D_CSampleGrabber`, an in-place filter that hands every sample of one media type to a callback.
// The graph manager, splitters, decoders and renderers they meet are the system's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/DShow.h"

namespace ZiDaz {

// ---- Media types ------------------------------------------------------------------------------

// Media types handed across a COM boundary keep their format block and the type itself in task
// memory, which the receiver frees.
void* AllocateTaskMemory(std::size_t bytes);
void FreeTaskMemory(void* block);
// Frees the format block and the object reference of a type and clears them.
void FreeMediaTypeContents(AM_MEDIA_TYPE* type);
// A deep copy of `from` into `to` (whose contents are not freed first); E_OUTOFMEMORY leaves `to`
// without a format.
HRESULT CopyMediaTypeContents(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from);
// A new type in task memory, or null.
AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE* from);
void DeleteMediaType(AM_MEDIA_TYPE* type);
bool IsNullGuid(const GUID& guid);
// Whether `type` fits `pattern`, whose null major type, subtype or format type match anything.
bool MediaTypeFits(const AM_MEDIA_TYPE& pattern, const AM_MEDIA_TYPE& type);

// Filters, pins' enumerators and the other objects of this layer now alive: a graph that has been
// released must leave none behind.
int CountLiveDirectShowObjects();

class D_CBaseFilter;

// ---- Pins -------------------------------------------------------------------------------------

// A pin: it shares its filter's reference count and lock, and negotiates its connection.
class D_CBasePin : public IPin {
  public:
    D_CBasePin(D_CBaseFilter* filter, PIN_DIRECTION direction, const char16_t* name);
    virtual ~D_CBasePin();
    D_CBasePin(const D_CBasePin&) = delete;
    D_CBasePin& operator=(const D_CBasePin&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // S_OK when the pin takes the type.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    // The pin's own preferred types, in order: S_OK with `type` filled (task memory format), or
    // VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type);
    // Called once the type is set and the peer agreed; a failure undoes the connection.
    virtual HRESULT CompleteConnect(IPin* peer);
    virtual void BreakConnect();
    // Called when the filter changes state.
    virtual HRESULT Active();
    virtual HRESULT Inactive();

    bool IsConnected() const { return peer_ != nullptr; }
    IPin* Peer() const { return peer_; }
    const AM_MEDIA_TYPE& ConnectedType() const { return type_; }
    const char16_t* Name() const { return name_; }
    PIN_DIRECTION Direction() const { return direction_; }
    D_CBaseFilter* Filter() const { return filter_; }

  protected:
    HRESULT TryConnection(IPin* receivePin, const AM_MEDIA_TYPE* type);
    void ClearConnection();

    D_CBaseFilter* filter_;
    PIN_DIRECTION direction_;
    char16_t name_[128] = {};
    IPin* peer_ = nullptr;
    AM_MEDIA_TYPE type_ = {};
};

// An input pin that receives samples through IMemInputPin.
class D_CBaseInputPin : public D_CBasePin, public IMemInputPin {
  public:
    D_CBaseInputPin(D_CBaseFilter* filter, const char16_t* name);
    ~D_CBaseInputPin() override;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // The base checks the state: S_FALSE while flushing, VFW_E_WRONG_STATE when stopped.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    void BreakConnect() override;
    bool IsFlushing() const { return flushing_.load(); }
    IMemAllocator* Allocator() const { return allocator_; }

  protected:
    IMemAllocator* allocator_ = nullptr;
    std::atomic<bool> flushing_{false};
};

// ---- Filters ----------------------------------------------------------------------------------

// A filter: reference counting, its pins, states, clock, graph membership and events.
class D_CBaseFilter : public IBaseFilter {
  public:
    explicit D_CBaseFilter(const CLSID& classId);
    virtual ~D_CBaseFilter();
    D_CBaseFilter(const D_CBaseFilter&) = delete;
    D_CBaseFilter& operator=(const D_CBaseFilter&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetClassID(CLSID* classId) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;

    virtual int GetPinCount() = 0;
    virtual D_CBasePin* GetPin(int index) = 0;

    // Sends an event to the graph's event sink, when the filter is in a graph.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    FILTER_STATE State() const { return state_.load(); }
    std::recursive_mutex& Lock() { return lock_; }

  protected:
    // Further interfaces of a derived filter; E_NOINTERFACE by default.
    virtual HRESULT QueryFilterInterface(REFIID iid, void** object);
    // The reference count reached zero: delete by default.
    virtual void FinalRelease();

    std::recursive_mutex lock_;
    std::atomic<ULONG> references_{1};
    std::atomic<FILTER_STATE> state_{State_Stopped};
    REFERENCE_TIME start_ = 0;
    IReferenceClock* clock_ = nullptr;
    IFilterGraph* graph_ = nullptr;    // not counted: the graph holds the filter
    IMediaEventSink* sink_ = nullptr;  // the graph's, not counted either
    char16_t name_[128] = {};
    CLSID classId_;
};

// ---- The memory source ------------------------------------------------------------------------

// A block of bytes in memory, read by position; the block stays its owner's.
class D_CMemStream {
  public:
    D_CMemStream(const BYTE* data, LONGLONG length);
    ~D_CMemStream();
    // Copies up to `length` bytes from `position`; the count copied, 0 at or past the end.
    LONG Read(LONGLONG position, LONG length, BYTE* out) const;
    LONGLONG Length() const { return length_; }

  private:
    const BYTE* data_;
    LONGLONG length_;
};

class D_CMemReader;

// The reader's one output pin: it offers the stream's media type and serves IAsyncReader.
class D_CMemReaderPin : public D_CBasePin, public IAsyncReader {
  public:
    D_CMemReaderPin(D_CMemReader* filter, D_CMemStream* stream, const AM_MEDIA_TYPE& type);
    ~D_CMemReaderPin() override;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;

    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                             IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    struct Pending {
        IMediaSample* sample;
        DWORD_PTR user;
    };
    // Fills a sample from the byte range its times name: S_OK, or S_FALSE when the end cut it.
    HRESULT FillSample(IMediaSample* sample);

    D_CMemStream* stream_;
    AM_MEDIA_TYPE offered_ = {};
    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<Pending> queue_;
    bool readerFlushing_ = false;
};

// An asynchronous source filter over a `D_CMemStream`, offering one media type.
class D_CMemReader : public D_CBaseFilter {
  public:
    D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE& type);
    ~D_CMemReader() override;
    int GetPinCount() override { return 1; }
    D_CBasePin* GetPin(int index) override;

  private:
    D_CMemReaderPin pin_;
};

// ---- The sample grabber -----------------------------------------------------------------------

// Called on the streaming thread with every sample that passes; the result is ignored.
using SampleGrabberCallback = int (*)(IMediaSample* sample, void* context);

class D_CSampleGrabber;

class D_CSampleGrabberInputPin : public D_CBaseInputPin {
  public:
    explicit D_CSampleGrabberInputPin(D_CSampleGrabber* filter);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  private:
    D_CSampleGrabber* grabber_;
};

class D_CSampleGrabberOutputPin : public D_CBasePin {
  public:
    explicit D_CSampleGrabberOutputPin(D_CSampleGrabber* filter);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override;
    HRESULT CompleteConnect(IPin* peer) override;
    void BreakConnect() override;
    IMemInputPin* Downstream() const { return downstream_; }

  private:
    D_CSampleGrabber* grabber_;
    IMemInputPin* downstream_ = nullptr;
};

// Passes its samples through unchanged, in place, after handing each to the callback.
class D_CSampleGrabber : public D_CBaseFilter {
  public:
    D_CSampleGrabber();
    ~D_CSampleGrabber() override;
    int GetPinCount() override { return 2; }
    D_CBasePin* GetPin(int index) override;

    // The type the input accepts; null fields of the pattern accept anything.
    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type);
    // The input's connected type (task memory format), or VFW_E_NOT_CONNECTED.
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type);
    void SetCallback(SampleGrabberCallback callback, void* context);

  private:
    friend class D_CSampleGrabberInputPin;
    friend class D_CSampleGrabberOutputPin;
    AM_MEDIA_TYPE accepted_ = {};
    SampleGrabberCallback callback_ = nullptr;
    void* context_ = nullptr;
    D_CSampleGrabberInputPin input_;
    D_CSampleGrabberOutputPin output_;
};

// ---- Renderers --------------------------------------------------------------------------------

class D_CBaseRenderer;

class D_CRendererInputPin : public D_CBaseInputPin {
  public:
    explicit D_CRendererInputPin(D_CBaseRenderer* renderer);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT CompleteConnect(IPin* peer) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    D_CBaseRenderer* renderer_;
};

// A filter at the end of a stream: it shows each sample when the graph's clock reaches its time
// (at once without a clock), shows the first one already while paused, reports the end of the
// stream to the graph when running, and passes position requests to the filter upstream.
class D_CBaseRenderer : public D_CBaseFilter, public IMediaSeeking {
  public:
    explicit D_CBaseRenderer(const CLSID& classId);
    ~D_CBaseRenderer() override;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    int GetPinCount() override { return 1; }
    D_CBasePin* GetPin(int index) override;

    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                         DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;

  protected:
    friend class D_CRendererInputPin;
    HRESULT QueryFilterInterface(REFIID iid, void** object) override;
    HRESULT ReceiveSample(IMediaSample* sample);
    HRESULT ReachEndOfStream();
    void Flush(bool begin);
    // The seeking interface of the filter upstream, with a reference, or null.
    IMediaSeeking* Upstream();
    // Sends the end of the stream once, when it has come and the filter runs.
    void CompleteWhenDue();

    D_CRendererInputPin input_;
    std::mutex waitLock_;
    std::condition_variable wake_;
    bool flushing_ = false;
    bool prerolled_ = false;
    bool endOfStream_ = false;
    bool completeSent_ = false;
};

// The video renderers' base: a renderer of video frames.
class D_CBaseVideoRenderer : public D_CBaseRenderer {
  public:
    explicit D_CBaseVideoRenderer(const CLSID& classId) : D_CBaseRenderer(classId) {}
};

// ---- The movie renderer
// ---------------------------------------------------------------------------

struct BASEIMAGE;

// The class identifier the movie renderer reports.
// {71771540-2017-11CF-AE26-0020AFD79767}
inline constexpr CLSID CLSID_MovieRender = {
    0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

// Format indexes of the movie renderer, by media subtype.
enum MovieRenderFormat : std::int32_t {
    MovieRenderRgb24 = 0,
    MovieRenderRgb32 = 1,
    MovieRenderYv12 = 2,
    MovieRenderNv12 = 3,
    MovieRenderYuy2 = 4,
    MovieRenderUyvy = 5,
    MovieRenderYvyu = 6,
    MovieRenderNv11 = 7,
    MovieRenderRgb565 = 8,
    MovieRenderRgb555 = 9,
    MovieRenderRgb8 = 10,
};

// The format index of a video subtype the renderer takes, or -1.
int MovieRenderFormatOf(const GUID& subtype);

// The library's video renderer: it keeps the newest frame as top-down RGB in its frame buffer
// (YUV frames converted to 32-bit XRGB), and, for YUV frames when the device draws YUV planes, as
// a luma plane and an interleaved chroma plane. The frame is written on the graph's streaming
// thread under the frame lock; whoever reads it takes the same lock.
class D_CMovieRender : public D_CBaseVideoRenderer {
  public:
    D_CMovieRender();
    ~D_CMovieRender() override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;

    std::mutex& FrameLock() { return frameLock_; }

    std::int32_t mediaTypeSet = 0;
    std::int32_t noYuvPlanes = 0;
    std::int32_t rgbMadeOnce = 0;
    std::int32_t convert = 0;
    // The YUV samples span luma 16..235 (the 4:2:0 planar outputs of the video decoders), not
    // the whole byte (Motion JPEG's packed 4:2:2).
    std::int32_t studioRange = 0;
    BASEIMAGE* conversionImage = nullptr;
    std::int32_t formatIndex = 0;
    std::uint8_t palette[256][4] = {};  // blue, green, red, reserved
    void* frameBuffer = nullptr;
    void* yuvBuffer = nullptr;  // the Y plane, then the UV plane
    void* uvPlane = nullptr;
    std::atomic<std::int32_t> newFrame{0};
    std::int32_t bottomUp = 0;
    std::int32_t width = 0, height = 0, pitch = 0;
    std::int32_t yWidth = 0, yHeight = 0, yPitch = 0;
    std::int32_t uvWidth = 0, uvHeight = 0, uvPitch = 0;

  private:
    void Allocate();
    void FreeBuffers();
    // Bytes a frame of the set type takes in a sample.
    std::int64_t FrameBytes() const;

    std::mutex frameLock_;
};

// A new movie renderer with one reference, or null.
D_CMovieRender* NewMovieRenderer();

// Makes a filter of the system's memory allocator, or null.
IMemAllocator* CreateMemoryAllocator();

}  // namespace ZiDaz
