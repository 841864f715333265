/*
 * Implements a small set of DirectShow filters: common pin and filter bases, a source serving a
 * block of memory, a pass-through that shows samples to a callback, and a renderer that keeps the
 * latest video frame. Pins connect while their filter is stopped; Pause and Run then start the
 * flow. A downstream filter pulls bytes from the memory source, while decoded samples are pushed
 * through Receive and held in ReceiveSample until due, then copied by DoRenderSample. A pin shares
 * its filter's reference count. The filter's recursive lock guards connections and state changes;
 * the reader's queue, the renderer's wait and the frame buffers have locks of their own.
 */
#include "Main/Windows/DxUseCStrmBaseFilter.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"
#include "Main/DxUseCLibOgg.h"
#include "Main/Windows/DxWinAPI.h"

namespace ZiDaz {

namespace {

// Counts filters, memory streams and enumerators. Pins are not counted, as they live inside their
// filter, and neither are media type blocks.
std::atomic<int> LiveObjects{0};

// The target must hold 128 units, the size of the achName fields in PIN_INFO and FILTER_INFO. At
// most 127 units are copied, so a longer name is cut and the terminator still fits; a null source
// gives an empty name.
void CopyName(char16_t* to, const char16_t* from) {
    std::size_t n = 0;
    if (from != nullptr)
        for (; n + 1 < 128 && from[n] != 0; ++n) to[n] = from[n];
    to[n] = 0;
}

// The loop stops at the first difference or at the end of a, so the last comparison is true just
// when both strings ended together. Neither pointer may be null.
bool SameName(const char16_t* a, const char16_t* b) {
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// What both enumerators share: the interface they answer to, a reference count, and a
// reference on the object they walk (a filter or a pin), kept until the last release.
template <class Interface, const IID& kIid, class Owner>
class HoldingEnumerator : public Interface {
  public:
    // Goes through AddRef on success, so the caller owes one Release for the pointer it receives.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == kIid) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // The owner is let go before the enumerator deletes itself, and that may destroy the filter if
    // this was its last reference. The count is returned from a local because the members are gone
    // by then.
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            owner_->Release();
            --LiveObjects;
            delete this;
        }
        return left;
    }

  protected:
    // The count starts at 1, so whoever creates the enumerator already owns it and must not call
    // AddRef for that first reference.
    HoldingEnumerator(Owner* owner, ULONG position) : owner_(owner), position_(position) {
        owner_->AddRef();
        ++LiveObjects;
    }
    // Virtual because Release deletes through this base class, and protected so that outside code
    // has to end an enumerator through Release.
    virtual ~HoldingEnumerator() = default;
    Owner* owner_;
    ULONG position_;

  private:
    std::atomic<ULONG> references_{1};
};

// Enumerates a filter's pins; it keeps the filter alive.
class PinEnumerator final : public HoldingEnumerator<IEnumPins, IID_IEnumPins, D_CBaseFilter> {
  public:
    PinEnumerator(D_CBaseFilter* filter, ULONG position) : HoldingEnumerator(filter, position) {}
    // Hands out pins with a reference each, which the caller releases. Asking for 3 pins of a
    // filter that has 2 left stores 2, reports 2 in fetched and returns S_FALSE.
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (pins == nullptr) return E_POINTER;
        ULONG n = 0;
        while (n < count && static_cast<int>(position_) < owner_->GetPinCount()) {
            IPin* pin = owner_->GetPin(static_cast<int>(position_++));
            pin->AddRef();
            pins[n++] = pin;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    // The position moves even when the result is S_FALSE. With 2 pins and position 1, Skip(1) ends
    // at 2 and succeeds, while Skip(2) ends at 3 and returns S_FALSE; Next then finds nothing
    // until Reset.
    HRESULT Skip(ULONG count) override {
        position_ += count;
        return static_cast<int>(position_) <= owner_->GetPinCount() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy starts at the current position and takes its own reference on the filter, so the
    // two enumerators can be released in either order.
    HRESULT Clone(IEnumPins** copy) override {
        if (copy == nullptr) return E_POINTER;
        *copy = new (std::nothrow) PinEnumerator(owner_, position_);
        return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ~PinEnumerator() override = default;
};

// Enumerates a pin's preferred media types; it keeps the pin's filter alive.
class MediaTypeEnumerator final
    : public HoldingEnumerator<IEnumMediaTypes, IID_IEnumMediaTypes, D_CBasePin> {
  public:
    MediaTypeEnumerator(D_CBasePin* pin, ULONG position) : HoldingEnumerator(pin, position) {}
    // Each type handed out is a task memory block with its own format block, which the caller
    // frees as DeleteMediaType does. The list ends where GetMediaType stops returning S_OK.
    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (types == nullptr) return E_POINTER;
        ULONG n = 0;
        while (n < count) {
            AM_MEDIA_TYPE type = {};
            // Compared with S_OK rather than tested with FAILED, because the end of the list,
            // VFW_S_NO_MORE_ITEMS, is a success code.
            if (owner_->GetMediaType(static_cast<int>(position_), &type) != S_OK) break;
            ++position_;
            auto* out = static_cast<AM_MEDIA_TYPE*>(AllocateTaskMemory(sizeof(AM_MEDIA_TYPE)));
            if (out == nullptr) {
                FreeMediaTypeContents(&type);
                break;
            }
            *out = type;  // the format block moves into the copy
            types[n++] = out;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    // The number of types is not known in advance, so skipping past the end still succeeds here
    // and shows up as an empty result of the next Next call.
    HRESULT Skip(ULONG count) override {
        position_ += count;
        return S_OK;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMediaTypes** copy) override {
        if (copy == nullptr) return E_POINTER;
        *copy = new (std::nothrow) MediaTypeEnumerator(owner_, position_);
        return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ~MediaTypeEnumerator() override = default;
};

}  // namespace

// ============================================================================================
// Media types
// ============================================================================================

void* AllocateTaskMemory(std::size_t bytes) {
    // Format blocks and strings made here are freed by other filters, and DirectShow expects them
    // to use CoTaskMemFree; hence the COM task allocator where it is present. The C heap is the
    // fallback when the system table has no such function.
    EnsureSystemApiTable();
    if (SystemApi.CoTaskMemAlloc != nullptr)
        return reinterpret_cast<void* (*)(SIZE_T)>(SystemApi.CoTaskMemAlloc)(bytes);
    return std::malloc(bytes);
}

void FreeTaskMemory(void* block) {
    if (block == nullptr) return;
    EnsureSystemApiTable();
    // CoTaskMemAlloc is tested as well, since that pointer decided in AllocateTaskMemory which
    // heap the block came from. Changing one of the two tests means changing the other.
    if (SystemApi.CoTaskMemAlloc != nullptr && SystemApi.CoTaskMemFree != nullptr)
        SystemApi.CoTaskMemFree(block);
    else
        std::free(block);
}

// Releases what the type owns but not the structure itself, which may be a member or a local. The
// pointers are cleared, so a second call does nothing; the GUIDs keep their values.
void FreeMediaTypeContents(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return;
    FreeTaskMemory(type->pbFormat);
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    if (type->pUnk != nullptr) type->pUnk->Release();
    type->pUnk = nullptr;
}

// Makes a deep copy. The target is overwritten without freeing what it held, so it must be empty
// or already cleared when this is called.
HRESULT CopyMediaTypeContents(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from) {
    *to = *from;
    // The assignment above also copied the pointer to the source's format block. It is cleared
    // first so that the two structures do not both own one block.
    to->pbFormat = nullptr;
    to->cbFormat = 0;
    if (from->cbFormat != 0 && from->pbFormat != nullptr) {
        to->pbFormat = static_cast<BYTE*>(AllocateTaskMemory(from->cbFormat));
        if (to->pbFormat == nullptr) return E_OUTOFMEMORY;
        std::memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
        // The size is set after the bytes are in place, so a target whose allocation failed
        // reports no format block.
        to->cbFormat = from->cbFormat;
    }
    if (to->pUnk != nullptr) to->pUnk->AddRef();
    return S_OK;
}

// Both the structure and its format block come from task memory, so the result is to be given to
// DeleteMediaType. Null means that memory ran out.
AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE* from) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(AllocateTaskMemory(sizeof(AM_MEDIA_TYPE)));
    if (type == nullptr) return nullptr;
    if (FAILED(CopyMediaTypeContents(type, from))) {
        FreeMediaTypeContents(type);
        FreeTaskMemory(type);
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return;
    FreeMediaTypeContents(type);
    FreeTaskMemory(type);
}

// An all-zero GUID stands for a field left open in a media type.
bool IsNullGuid(const GUID& guid) {
    static constexpr GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    return guid == kNull;
}

// An open field of the pattern matches whatever the type has there, but not the other way round:
// an open field of the type fails against a pattern that names a value. The format blocks are not
// compared. A pattern with all three fields open fits every type.
bool MediaTypeFits(const AM_MEDIA_TYPE& pattern, const AM_MEDIA_TYPE& type) {
    return (IsNullGuid(pattern.majortype) || pattern.majortype == type.majortype) &&
           (IsNullGuid(pattern.subtype) || pattern.subtype == type.subtype) &&
           (IsNullGuid(pattern.formattype) || pattern.formattype == type.formattype);
}

int CountLiveDirectShowObjects() {
    return LiveObjects.load();
}

// Creates the system's standard memory allocator, which needs COM to be initialised on the calling
// thread. The caller owns the returned reference; null covers both a missing COM function and a
// failed creation.
IMemAllocator* CreateMemoryAllocator() {
    EnsureSystemApiTable();
    if (SystemApi.CoCreateInstance == nullptr) return nullptr;
    void* object = nullptr;
    if (FAILED(SystemApi.CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IMemAllocator, &object)))
        return nullptr;
    return static_cast<IMemAllocator*>(object);
}

// ============================================================================================
// Pins
// ============================================================================================

D_CBasePin::D_CBasePin(D_CBaseFilter* filter, PIN_DIRECTION direction, const char16_t* name)
    : filter_(filter), direction_(direction) {
    CopyName(name_, name);
}

// Drops the peer and the type, but not what a derived class took in CompleteConnect: BreakConnect
// would no longer reach the derived version from here, so derived classes release such things
// themselves.
D_CBasePin::~D_CBasePin() {
    if (peer_ != nullptr) peer_->Release();
    FreeMediaTypeContents(&type_);
}

HRESULT D_CBasePin::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) {
        *object = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// A pin is a member of its filter and has no count of its own, so holding a pin keeps the whole
// filter alive. Two filters of this kind whose pins are connected therefore hold each other until
// the pins are disconnected.
ULONG D_CBasePin::AddRef() {
    return filter_->AddRef();
}

ULONG D_CBasePin::Release() {
    return filter_->Release();
}

// Returns the pin to its unconnected state. Callers that got as far as CompleteConnect run
// BreakConnect first, while the peer and the type are still there for it to use.
void D_CBasePin::ClearConnection() {
    if (peer_ != nullptr) peer_->Release();
    peer_ = nullptr;
    FreeMediaTypeContents(&type_);
    type_ = {};
}

// Makes one attempt with one type: this pin's own check, then the receiver's consent, then
// CompleteConnect. Each failure leaves the pin unconnected again, which lets Connect go on to the
// next candidate.
HRESULT D_CBasePin::TryConnection(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    peer_ = receivePin;
    peer_->AddRef();
    if (FAILED(CopyMediaTypeContents(&type_, type))) {
        ClearConnection();
        return E_OUTOFMEMORY;
    }
    // The peer and the type are stored before this call, so a receiver that queries this pin while
    // it decides already sees the connection.
    HRESULT hr = receivePin->ReceiveConnection(this, &type_);
    if (FAILED(hr)) {
        ClearConnection();
        return hr;
    }
    hr = CompleteConnect(receivePin);
    if (FAILED(hr)) {
        // The receiver has accepted by now and holds this pin as its peer, so it has to be told to
        // let go before this side clears itself. After a refusal by the receiver that step is not
        // needed.
        receivePin->Disconnect();
        BreakConnect();
        ClearConnection();
        return hr;
    }
    return S_OK;
}

// Tries types until both pins agree on one. The filter must be stopped and the pin free. The lock
// is recursive, so hooks run by an attempt may take it again on this thread.
HRESULT D_CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (receivePin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(filter_->Lock());
    if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    // A fully specified type is the only one tried.
    if (type != nullptr && !IsNullGuid(type->majortype) && !IsNullGuid(type->subtype) &&
        !IsNullGuid(type->formattype))
        return TryConnection(receivePin, type);
    // Else this pin's own types first, then the receiver's, each that fits the pattern.
    for (int i = 0;; ++i) {
        AM_MEDIA_TYPE mine = {};
        if (GetMediaType(i, &mine) != S_OK) break;
        // A pattern that names just the major type, for instance, lets each of this pin's types of
        // that major type be tried in the order GetMediaType gives them.
        const bool fits = type == nullptr || MediaTypeFits(*type, mine);
        const HRESULT hr = fits ? TryConnection(receivePin, &mine) : E_FAIL;
        // The local type can be freed even after success, because TryConnection stored a deep copy
        // in type_.
        FreeMediaTypeContents(&mine);
        if (SUCCEEDED(hr)) return S_OK;
    }
    IEnumMediaTypes* theirs = nullptr;
    // Reached when none of this pin's own types worked, which includes pins that offer none
    // through GetMediaType.
    if (SUCCEEDED(receivePin->EnumMediaTypes(&theirs)) && theirs != nullptr) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        while (theirs->Next(1, &candidate, &fetched) == S_OK && candidate != nullptr) {
            const bool fits = type == nullptr || MediaTypeFits(*type, *candidate);
            const HRESULT hr = fits ? TryConnection(receivePin, candidate) : E_FAIL;
            DeleteMediaType(candidate);
            candidate = nullptr;
            if (SUCCEEDED(hr)) {
                theirs->Release();
                return S_OK;
            }
        }
        theirs->Release();
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The receiving half of TryConnection, called by the connecting pin. It takes its own reference on
// the connector and its own copy of the type, so the caller's type need not outlive the call.
HRESULT D_CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(filter_->Lock());
    if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    peer_ = connector;
    peer_->AddRef();
    if (FAILED(CopyMediaTypeContents(&type_, type))) {
        ClearConnection();
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        // CompleteConnect may have stopped half way, so BreakConnect undoes whatever it took. The
        // connector is not called back; it learns of the failure from the result and clears its
        // own side.
        BreakConnect();
        ClearConnection();
        return hr;
    }
    return S_OK;
}

// Undoes this side alone; the peer has to be disconnected by a call of its own. BreakConnect comes
// first because it may still need the connection's data. A pin without a peer answers S_FALSE.
HRESULT D_CBasePin::Disconnect() {
    std::lock_guard<std::recursive_mutex> hold(filter_->Lock());
    if (peer_ == nullptr) return S_FALSE;
    BreakConnect();
    ClearConnection();
    return S_OK;
}

// The pin is returned with a reference that the caller must release; without a connection the
// output is set to null.
HRESULT D_CBasePin::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(filter_->Lock());
    *pin = peer_;
    if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}

// The caller receives a deep copy and must free its contents. An unconnected pin gives an empty
// type, which may be freed as well.
HRESULT D_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(filter_->Lock());
    if (peer_ == nullptr) {
        *type = {};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaTypeContents(type, &type_);
}

// The filter pointer in the result carries a reference, so a caller that reads just the name or
// the direction must still release pFilter.
HRESULT D_CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = direction_;
    CopyName(info->achName, name_);
    return S_OK;
}

HRESULT D_CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

// The name serves as the identifier that FindPin looks for, so the pins of one filter need
// different names. The caller frees the string as task memory.
HRESULT D_CBasePin::QueryId(LPWSTR* id) {
    if (id == nullptr) return E_POINTER;
    std::size_t n = 0;
    while (name_[n] != 0) ++n;
    *id = static_cast<LPWSTR>(AllocateTaskMemory((n + 1) * sizeof(char16_t)));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, name_, (n + 1) * sizeof(char16_t));
    return S_OK;
}

HRESULT D_CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

HRESULT D_CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    *types = new (std::nothrow) MediaTypeEnumerator(this, 0);
    return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT D_CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

// The end of the stream and the flushes travel downstream and so arrive at input pins. On an
// output pin they are answered with E_UNEXPECTED.
HRESULT D_CBasePin::EndOfStream() {
    return direction_ == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

HRESULT D_CBasePin::BeginFlush() {
    return direction_ == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

HRESULT D_CBasePin::EndFlush() {
    return direction_ == PINDIR_INPUT ? S_OK : E_UNEXPECTED;
}

HRESULT D_CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

// By default a pin offers no types of its own, and Connect then relies on those of the other pin.
HRESULT D_CBasePin::GetMediaType(int, AM_MEDIA_TYPE*) {
    return VFW_S_NO_MORE_ITEMS;
}

// The hook for a derived pin to accept or refuse once peer_ and type_ are stored; a failure result
// undoes the connection.
HRESULT D_CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

// The counterpart of CompleteConnect. It is also called after a CompleteConnect that failed, so an
// override has to cope with things that were never acquired.
void D_CBasePin::BreakConnect() {}

// Called for connected pins when the filter leaves the stopped state, with the filter's lock held;
// Inactive is called on the way back. A failure here keeps the filter from pausing.
HRESULT D_CBasePin::Active() {
    return S_OK;
}

HRESULT D_CBasePin::Inactive() {
    return S_OK;
}

// ---- Input pins ---------------------------------------------------------------------------------

D_CBaseInputPin::D_CBaseInputPin(D_CBaseFilter* filter, const char16_t* name)
    : D_CBasePin(filter, PINDIR_INPUT, name) {}

D_CBaseInputPin::~D_CBaseInputPin() {
    if (allocator_ != nullptr) allocator_->Release();
}

HRESULT D_CBaseInputPin::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IMemInputPin) {
        *object = static_cast<IMemInputPin*>(this);
        AddRef();
        return S_OK;
    }
    return D_CBasePin::QueryInterface(iid, object);
}

// Joins the reference counting of the pin interface and the memory input interface, so that a
// pointer to either one counts on the same filter.
ULONG D_CBaseInputPin::AddRef() {
    return filter_->AddRef();
}

ULONG D_CBaseInputPin::Release() {
    return filter_->Release();
}

// The allocator is created on first request and kept, so later requests get the same one. The
// caller receives a reference of its own.
HRESULT D_CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(filter_->Lock());
    if (allocator_ == nullptr) allocator_ = CreateMemoryAllocator();
    *allocator = allocator_;
    if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
    allocator_->AddRef();
    return S_OK;
}

HRESULT D_CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (allocator == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(filter_->Lock());
    // The new allocator is referenced before the old one is released. If both are the same object,
    // the other order could destroy it in between.
    allocator->AddRef();
    if (allocator_ != nullptr) allocator_->Release();
    allocator_ = allocator;
    return S_OK;
}

HRESULT D_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

// Does no more than decide whether a sample may come in; derived pins do the work. Flushing is
// tested first because S_FALSE tells the sender to stop quietly, while a stopped filter is an
// error.
HRESULT D_CBaseInputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    if (flushing_.load()) return S_FALSE;
    if (filter_->State() == State_Stopped) return VFW_E_WRONG_STATE;
    return S_OK;
}

// Stops at the first sample not answered with S_OK and leaves it out of the count. If the third of
// 5 samples gets S_FALSE, processed is 2 and the result is S_FALSE. A count of 0 gives S_OK.
HRESULT D_CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (samples == nullptr || processed == nullptr) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

// S_OK means that Receive may block, which the renderers do while they wait for a sample's time.
HRESULT D_CBaseInputPin::ReceiveCanBlock() {
    return S_OK;
}

HRESULT D_CBaseInputPin::BeginFlush() {
    // The flag is atomic and set without the filter's lock, so a flush does not have to wait for
    // another thread that holds it.
    flushing_.store(true);
    return S_OK;
}

HRESULT D_CBaseInputPin::EndFlush() {
    flushing_.store(false);
    return S_OK;
}

// The allocator belongs to one connection; the next one agrees on its own.
void D_CBaseInputPin::BreakConnect() {
    if (allocator_ != nullptr) allocator_->Release();
    allocator_ = nullptr;
}

// ============================================================================================
// Filters
// ============================================================================================

D_CBaseFilter::D_CBaseFilter(const CLSID& classId) : classId_(classId) {
    ++LiveObjects;
}

D_CBaseFilter::~D_CBaseFilter() {
    if (clock_ != nullptr) clock_->Release();
    --LiveObjects;
}

// Interfaces beyond the basic filter ones are left to QueryFilterInterface, the hook through which
// derived filters add theirs. An override must call AddRef itself for what it returns.
HRESULT D_CBaseFilter::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter ||
        iid == IID_IBaseFilter) {
        *object = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return QueryFilterInterface(iid, object);
}

HRESULT D_CBaseFilter::QueryFilterInterface(REFIID, void** object) {
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG D_CBaseFilter::AddRef() {
    return ++references_;
}

ULONG D_CBaseFilter::Release() {
    // The count is kept in a local because FinalRelease may delete the object before the return.
    const ULONG left = --references_;
    if (left == 0) FinalRelease();
    return left;
}

void D_CBaseFilter::FinalRelease() {
    delete this;
}

HRESULT D_CBaseFilter::GetClassID(CLSID* classId) {
    if (classId == nullptr) return E_POINTER;
    *classId = classId_;
    return S_OK;
}

// Pins are told while the state still reads as active, and the state changes last. Stopping a
// stopped filter calls no pins.
HRESULT D_CBaseFilter::Stop() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_.load() != State_Stopped)
        for (int i = 0; i < GetPinCount(); ++i)
            if (GetPin(i)->IsConnected()) GetPin(i)->Inactive();
    state_.store(State_Stopped);
    return S_OK;
}

// Connected pins are activated just when coming from the stopped state; from running, the state
// alone changes. If a pin refuses, its error is returned and the state stays stopped.
HRESULT D_CBaseFilter::Pause() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_.load() == State_Stopped)
        for (int i = 0; i < GetPinCount(); ++i)
            if (GetPin(i)->IsConnected()) {
                const HRESULT hr = GetPin(i)->Active();
                if (FAILED(hr)) return hr;
            }
    state_.store(State_Paused);
    return S_OK;
}

// A stopped filter passes through Pause first, so its pins are active before it runs. Pause takes
// the lock a second time, which the recursive mutex allows.
HRESULT D_CBaseFilter::Run(REFERENCE_TIME start) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_.load() == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Stored before the state changes, so a streaming thread that sees the running state finds the
    // matching start time.
    start_ = start;
    state_.store(State_Running);
    return S_OK;
}

// State changes finish within the call that makes them, so there is nothing to wait for and the
// timeout is ignored.
HRESULT D_CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = state_.load();
    return S_OK;
}

// The new clock is referenced before the old one goes, in case they are the same. Null is accepted
// and means no clock; renderers then show samples as they arrive.
HRESULT D_CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (clock != nullptr) clock->AddRef();
    if (clock_ != nullptr) clock_->Release();
    clock_ = clock;
    return S_OK;
}

HRESULT D_CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *clock = clock_;
    if (clock_ != nullptr) clock_->AddRef();
    return S_OK;
}

HRESULT D_CBaseFilter::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) return E_POINTER;
    *pins = new (std::nothrow) PinEnumerator(this, 0);
    return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT D_CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    for (int i = 0; i < GetPinCount(); ++i) {
        if (SameName(GetPin(i)->Name(), id)) {
            *pin = GetPin(i);
            (*pin)->AddRef();
            return S_OK;
        }
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

// The graph pointer is returned with a reference for the caller to release, although the filter
// holds none itself.
HRESULT D_CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) return E_POINTER;
    CopyName(info->achName, name_);
    info->pGraph = graph_;
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
}

// The graph owns its filters, so a counted reference back to it would keep both alive for good. A
// null graph means that the filter is leaving, and it clears both stored pointers.
HRESULT D_CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    graph_ = graph;
    sink_ = nullptr;
    if (graph != nullptr) {
        // The sink is the graph's own: hold it without a reference, as the graph itself.
        void* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, &sink)) && sink != nullptr) {
            sink_ = static_cast<IMediaEventSink*>(sink);
            sink_->Release();
        }
    }
    CopyName(name_, name);
    return S_OK;
}

HRESULT D_CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

// The sink is read once into a local, so the pointer tested is the pointer used. A filter outside
// a graph answers E_NOTIMPL.
HRESULT D_CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = sink_;
    return sink != nullptr ? sink->Notify(code, param1, param2) : E_NOTIMPL;
}

// ============================================================================================
// The memory source
// ============================================================================================

D_CMemStream::D_CMemStream(const BYTE* data, LONGLONG length) : data_(data), length_(length) {
    ++LiveObjects;
}

D_CMemStream::~D_CMemStream() {
    --LiveObjects;
}

// Returns the number of bytes copied, cut at the end of the data: with 100 bytes, a read of 20 at
// position 90 gives 10, and one at position 100 gives 0. The stream keeps no cursor, so reads do
// not depend on each other.
LONG D_CMemStream::Read(LONGLONG position, LONG length, BYTE* out) const {
    if (position < 0 || length <= 0 || position >= length_) return 0;
    const LONGLONG left = length_ - position;
    const LONG n = left < length ? static_cast<LONG>(left) : length;
    std::memcpy(out, data_ + position, static_cast<std::size_t>(n));
    return n;
}

D_CMemReaderPin::D_CMemReaderPin(D_CMemReader* filter, D_CMemStream* stream,
                                 const AM_MEDIA_TYPE& type)
    : D_CBasePin(filter, PINDIR_OUTPUT, u"Output"), stream_(stream) {
    // The GUIDs and plain fields are kept, but the format block and the object pointer are dropped
    // because they belong to the caller.
    offered_ = type;
    offered_.pbFormat = nullptr;
    offered_.cbFormat = 0;
    offered_.pUnk = nullptr;
}

D_CMemReaderPin::~D_CMemReaderPin() = default;

// Adds IAsyncReader, the interface through which a downstream parser pulls data from this pin
// instead of being sent samples.
HRESULT D_CMemReaderPin::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IAsyncReader) {
        *object = static_cast<IAsyncReader*>(this);
        AddRef();
        return S_OK;
    }
    return D_CBasePin::QueryInterface(iid, object);
}

ULONG D_CMemReaderPin::AddRef() {
    return filter_->AddRef();
}

ULONG D_CMemReaderPin::Release() {
    return filter_->Release();
}

// The major type must match, while a subtype left open is accepted. The format type and the format
// block are not looked at.
HRESULT D_CMemReaderPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    return type->majortype == offered_.majortype &&
                   (IsNullGuid(type->subtype) || type->subtype == offered_.subtype)
               ? S_OK
               : S_FALSE;
}

// A plain assignment is enough because offered_ owns no format block; if it ever did, this would
// need a deep copy, as callers free what they receive.
HRESULT D_CMemReaderPin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    *type = offered_;
    return S_OK;
}

// Prefers the allocator that the caller proposes and creates one when there is none or it refuses
// the properties. Either way the caller ends up owning one reference to the result.
HRESULT D_CMemReaderPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                          IMemAllocator** actual) {
    if (props == nullptr || actual == nullptr) return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES request = *props;
    // A request of 0 leaves the alignment open; 1 states the same as a valid value, namely that
    // any address will do.
    if (request.cbAlign == 0) request.cbAlign = 1;
    ALLOCATOR_PROPERTIES granted = {};
    if (preferred != nullptr && SUCCEEDED(preferred->SetProperties(&request, &granted))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    IMemAllocator* own = CreateMemoryAllocator();
    if (own == nullptr) return VFW_E_NO_ALLOCATOR;
    const HRESULT hr = own->SetProperties(&request, &granted);
    if (FAILED(hr)) {
        own->Release();
        return hr;
    }
    *actual = own;
    return S_OK;
}

// Asynchronous readers carry byte positions in the sample's times, multiplied by
// kReferenceTimeUnits. Times of 4096 and 8192 units mean 4096 bytes from position 4096; if the
// stream has 5000 bytes, 904 are read and the result is S_FALSE.
HRESULT D_CMemReaderPin::FillSample(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return E_FAIL;
    const LONGLONG position = start / kReferenceTimeUnits;
    const LONGLONG wanted = (stop - start) / kReferenceTimeUnits;
    if (position < 0 || wanted < 0) return E_INVALIDARG;
    // Never more than the sample holds; S_FALSE tells the caller it got less than it asked for.
    const LONG room = sample->GetSize();
    const LONG length = wanted < room ? static_cast<LONG>(wanted) : room;
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr) return E_POINTER;
    const LONG read = stream_->Read(position, length, buffer);
    sample->SetActualDataLength(read);
    return read == wanted ? S_OK : S_FALSE;
}

// Queues the sample without reading anything; the copy happens in WaitForNext on the thread that
// collects it. A start exactly at the end of the stream is accepted and later yields 0 bytes.
HRESULT D_CMemReaderPin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (sample == nullptr) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (start < 0 || start / kReferenceTimeUnits > stream_->Length()) return kHresultHandleEof;
    std::lock_guard<std::mutex> hold(queueLock_);
    if (readerFlushing_) return VFW_E_WRONG_STATE;
    // The reference keeps the sample alive while it is queued. WaitForNext or EndFlush gives it
    // back.
    sample->AddRef();
    queue_.push_back({sample, user});
    queueChanged_.notify_all();
    return S_OK;
}

// Returns requests in the order they were made. During a flush it hands them back unfilled with
// VFW_E_WRONG_STATE, one for each call, so that the caller can recover its samples.
HRESULT D_CMemReaderPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
    if (sample == nullptr || user == nullptr) return E_POINTER;
    *sample = nullptr;
    *user = 0;
    std::unique_lock<std::mutex> hold(queueLock_);
    auto ready = [this] { return !queue_.empty() || readerFlushing_; };
    // The value for an infinite wait is handled apart, since taken as milliseconds it would end
    // after about 49.7 days.
    if (timeout == 0xFFFFFFFFu) {
        queueChanged_.wait(hold, ready);
    } else if (timeout == 0) {
        // A poll: the queue is looked at, with no wait on the clock (a call to the system each).
        if (!ready()) return VFW_E_TIMEOUT;
    } else if (!queueChanged_.wait_for(hold, std::chrono::milliseconds(timeout), ready)) {
        return VFW_E_TIMEOUT;
    }
    if (queue_.empty()) return VFW_E_WRONG_STATE;  // flushing, nothing left to hand back
    const Pending next = queue_.front();
    queue_.pop_front();
    // The queue's own reference goes; the caller still holds the one it requested with.
    next.sample->Release();
    *sample = next.sample;
    *user = next.user;
    if (readerFlushing_) return VFW_E_WRONG_STATE;
    // Filling the sample needs no queue data, so the lock is dropped first and other threads can
    // queue requests during the copy.
    hold.unlock();
    return FillSample(next.sample);
}

HRESULT D_CMemReaderPin::SyncReadAligned(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    return FillSample(sample);
}

// Reads directly, past the queue and independent of a flush. A read cut short by the end of the
// data returns S_FALSE, and a length of 0 succeeds.
HRESULT D_CMemReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (buffer == nullptr) return E_POINTER;
    if (position < 0 || length < 0) return E_INVALIDARG;
    return stream_->Read(position, length, buffer) == length ? S_OK : S_FALSE;
}

// The whole stream is in memory, so the available length equals the total. Either pointer may be
// null.
HRESULT D_CMemReaderPin::Length(LONGLONG* total, LONGLONG* available) {
    if (total != nullptr) *total = stream_->Length();
    if (available != nullptr) *available = stream_->Length();
    return S_OK;
}

HRESULT D_CMemReaderPin::BeginFlush() {
    std::lock_guard<std::mutex> hold(queueLock_);
    readerFlushing_ = true;
    // Wakes threads blocked in WaitForNext, whose condition includes the flush flag; without this
    // an infinite wait on an empty queue would go on.
    queueChanged_.notify_all();
    return S_OK;
}

HRESULT D_CMemReaderPin::EndFlush() {
    std::lock_guard<std::mutex> hold(queueLock_);
    readerFlushing_ = false;
    // Requests nobody collected while flushing are dropped with their references.
    for (const Pending& p : queue_) p.sample->Release();
    queue_.clear();
    return S_OK;
}

D_CMemReader::D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE& type)
    : D_CBaseFilter(CLSID{}), pin_(this, stream, type) {}

D_CMemReader::~D_CMemReader() = default;

D_CBasePin* D_CMemReader::GetPin(int index) {
    return index == 0 ? &pin_ : nullptr;
}

// ============================================================================================
// The sample grabber
// ============================================================================================

D_CSampleGrabberInputPin::D_CSampleGrabberInputPin(D_CSampleGrabber* filter)
    : D_CBaseInputPin(filter, u"Input"), grabber_(filter) {}

// Tests against the type given to SetAcceptedMediaType, whose open fields let anything through.
HRESULT D_CSampleGrabberInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    return MediaTypeFits(grabber_->accepted_, *type) ? S_OK : S_FALSE;
}

HRESULT D_CSampleGrabberInputPin::GetAllocator(IMemAllocator** allocator) {
    // In place: the samples go on downstream, so downstream's allocator serves when it has one.
    IMemInputPin* downstream = grabber_->output_.Downstream();
    if (downstream != nullptr && SUCCEEDED(downstream->GetAllocator(allocator))) return S_OK;
    return D_CBaseInputPin::GetAllocator(allocator);
}

// The choice is passed on so that both sides know the allocator. The result is that of this pin
// alone. If downstream connects later, the output pin's CompleteConnect passes the allocator on
// instead.
HRESULT D_CSampleGrabberInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    const HRESULT hr = D_CBaseInputPin::NotifyAllocator(allocator, readOnly);
    IMemInputPin* downstream = grabber_->output_.Downstream();
    if (SUCCEEDED(hr) && downstream != nullptr) downstream->NotifyAllocator(allocator, readOnly);
    return hr;
}

// The callback runs on the streaming thread and before the sample goes on, so time spent in it
// delays everything downstream. The same sample is then forwarded without a copy.
HRESULT D_CSampleGrabberInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = D_CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    if (grabber_->callback_ != nullptr) grabber_->callback_(sample, grabber_->context_);
    IMemInputPin* downstream = grabber_->output_.Downstream();
    return downstream != nullptr ? downstream->Receive(sample) : S_OK;
}

HRESULT D_CSampleGrabberInputPin::EndOfStream() {
    IPin* next = grabber_->output_.Peer();
    return next != nullptr ? next->EndOfStream() : S_OK;
}

// This pin closes first, so that new samples are turned away, and then the flush goes downstream,
// where it wakes a renderer that is still holding a sample.
HRESULT D_CSampleGrabberInputPin::BeginFlush() {
    D_CBaseInputPin::BeginFlush();
    IPin* next = grabber_->output_.Peer();
    return next != nullptr ? next->BeginFlush() : S_OK;
}

// The reverse order of BeginFlush: downstream opens first, so a sample admitted here does not
// reach a filter that is still flushing.
HRESULT D_CSampleGrabberInputPin::EndFlush() {
    IPin* next = grabber_->output_.Peer();
    const HRESULT hr = next != nullptr ? next->EndFlush() : S_OK;
    D_CBaseInputPin::EndFlush();
    return hr;
}

HRESULT D_CSampleGrabberInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                             double rate) {
    IPin* next = grabber_->output_.Peer();
    return next != nullptr ? next->NewSegment(start, stop, rate) : S_OK;
}

D_CSampleGrabberOutputPin::D_CSampleGrabberOutputPin(D_CSampleGrabber* filter)
    : D_CBasePin(filter, PINDIR_OUTPUT, u"Output"), grabber_(filter) {}

// Samples leave as they came in, so the output type must equal the input type down to the bytes of
// the format block. Until the input is connected there is nothing to compare with, and no type is
// accepted.
HRESULT D_CSampleGrabberOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    const D_CSampleGrabberInputPin& in = grabber_->input_;
    if (!in.IsConnected()) return S_FALSE;
    const AM_MEDIA_TYPE& have = in.ConnectedType();
    return type->majortype == have.majortype && type->subtype == have.subtype &&
                   type->formattype == have.formattype && type->cbFormat == have.cbFormat &&
                   (have.cbFormat == 0 ||
                    std::memcmp(type->pbFormat, have.pbFormat, have.cbFormat) == 0)
               ? S_OK
               : S_FALSE;
}

// Offers a single type, a copy of the input's, which makes the input the side to connect first.
HRESULT D_CSampleGrabberOutputPin::GetMediaType(int index, AM_MEDIA_TYPE* type) {
    const D_CSampleGrabberInputPin& in = grabber_->input_;
    if (index != 0 || !in.IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return SUCCEEDED(CopyMediaTypeContents(type, &in.ConnectedType())) ? S_OK : VFW_S_NO_MORE_ITEMS;
}

// Samples are pushed through IMemInputPin, so a peer without that interface is refused. The
// reference obtained here is held until BreakConnect.
HRESULT D_CSampleGrabberOutputPin::CompleteConnect(IPin* peer) {
    void* memInput = nullptr;
    if (FAILED(peer->QueryInterface(IID_IMemInputPin, &memInput)) || memInput == nullptr)
        return E_NOINTERFACE;
    downstream_ = static_cast<IMemInputPin*>(memInput);
    // Downstream sees the samples of the allocator upstream chose.
    IMemAllocator* allocator = grabber_->input_.Allocator();
    if (allocator != nullptr) downstream_->NotifyAllocator(allocator, FALSE);
    return S_OK;
}

void D_CSampleGrabberOutputPin::BreakConnect() {
    if (downstream_ != nullptr) downstream_->Release();
    downstream_ = nullptr;
}

D_CSampleGrabber::D_CSampleGrabber() : D_CBaseFilter(CLSID{}), input_(this), output_(this) {}

D_CSampleGrabber::~D_CSampleGrabber() {
    // The base pin's destructor releases the peer but knows nothing of downstream_, so that
    // reference is given back here. If the pin was already disconnected, the call does nothing.
    output_.BreakConnect();
    FreeMediaTypeContents(&accepted_);
}

D_CBasePin* D_CSampleGrabber::GetPin(int index) {
    if (index == 0) return &input_;
    if (index == 1) return &output_;
    return nullptr;
}

// Takes effect for connections made afterwards; an existing one is not checked again. Null clears
// the pattern, so every type is accepted.
HRESULT D_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    FreeMediaTypeContents(&accepted_);
    accepted_ = {};
    return type != nullptr ? CopyMediaTypeContents(&accepted_, type) : S_OK;
}

HRESULT D_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    return input_.ConnectionMediaType(type);
}

// Set the callback while no samples flow: the input pin's Receive reads both fields without taking
// this lock.
void D_CSampleGrabber::SetCallback(SampleGrabberCallback callback, void* context) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    callback_ = callback;
    context_ = context;
}

// ============================================================================================
// Renderers
// ============================================================================================

D_CRendererInputPin::D_CRendererInputPin(D_CBaseRenderer* renderer)
    : D_CBaseInputPin(renderer, u"In"), renderer_(renderer) {}

HRESULT D_CRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    return renderer_->CheckMediaType(type);
}

// Gives the renderer the type just agreed on. If SetMediaType fails, ReceiveConnection undoes the
// connection.
HRESULT D_CRendererInputPin::CompleteConnect(IPin*) {
    return renderer_->SetMediaType(&type_);
}

HRESULT D_CRendererInputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    // The base pin's checks are left out because ReceiveSample tests flushing and state itself,
    // under the lock it waits on.
    return renderer_->ReceiveSample(sample);
}

HRESULT D_CRendererInputPin::EndOfStream() {
    return renderer_->ReachEndOfStream();
}

// The pin's flag and the renderer's flag are separate. The renderer's is the one that releases a
// thread blocked in ReceiveSample.
HRESULT D_CRendererInputPin::BeginFlush() {
    D_CBaseInputPin::BeginFlush();
    renderer_->Flush(true);
    return S_OK;
}

HRESULT D_CRendererInputPin::EndFlush() {
    renderer_->Flush(false);
    return D_CBaseInputPin::EndFlush();
}

D_CBaseRenderer::D_CBaseRenderer(const CLSID& classId) : D_CBaseFilter(classId), input_(this) {}

D_CBaseRenderer::~D_CBaseRenderer() = default;

// IMediaSeeking brings in a second IUnknown, so these three calls are sent to the filter's
// versions to keep one identity and one count.
HRESULT D_CBaseRenderer::QueryInterface(REFIID iid, void** object) {
    return D_CBaseFilter::QueryInterface(iid, object);
}

ULONG D_CBaseRenderer::AddRef() {
    return D_CBaseFilter::AddRef();
}

ULONG D_CBaseRenderer::Release() {
    return D_CBaseFilter::Release();
}

HRESULT D_CBaseRenderer::QueryFilterInterface(REFIID iid, void** object) {
    if (iid == IID_IMediaSeeking) {
        *object = static_cast<IMediaSeeking*>(this);
        AddRef();
        return S_OK;
    }
    return D_CBaseFilter::QueryFilterInterface(iid, object);
}

D_CBasePin* D_CBaseRenderer::GetPin(int index) {
    return index == 0 ? &input_ : nullptr;
}

HRESULT D_CBaseRenderer::SetMediaType(const AM_MEDIA_TYPE*) {
    return S_OK;
}

// Reports the end of the stream at most once until Stop or the end of a flush resets it. The graph
// waits for the report of each renderer, so an unconnected one has to send it too. An end reached
// while paused is kept until Run calls this again.
void D_CBaseRenderer::CompleteWhenDue() {
    // Called with the wait lock held. A renderer with nothing connected has nothing to wait for.
    const bool ended = endOfStream_ || !input_.IsConnected();
    if (ended && !completeSent_ && state_.load() == State_Running) {
        completeSent_ = true;
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    }
}

// The base changes the state first, then the lock is taken before the wake-up. A thread that had
// just tested the old state is then already waiting and receives the signal, so ReceiveSample
// returns instead of sleeping on.
HRESULT D_CBaseRenderer::Stop() {
    const HRESULT hr = D_CBaseFilter::Stop();
    std::lock_guard<std::mutex> hold(waitLock_);
    prerolled_ = false;
    endOfStream_ = false;
    completeSent_ = false;
    wake_.notify_all();
    return hr;
}

HRESULT D_CBaseRenderer::Pause() {
    const HRESULT hr = D_CBaseFilter::Pause();
    std::lock_guard<std::mutex> hold(waitLock_);
    wake_.notify_all();
    return hr;
}

// After the base has switched to running, an end of stream that arrived during the pause can be
// reported. If the start failed, the state is not running and nothing is sent.
HRESULT D_CBaseRenderer::Run(REFERENCE_TIME start) {
    const HRESULT hr = D_CBaseFilter::Run(start);
    std::lock_guard<std::mutex> hold(waitLock_);
    CompleteWhenDue();
    wake_.notify_all();
    return hr;
}

// Holds the streaming thread until the sample is due, then draws it. Each pass reads flush flag
// and state afresh, so one call can live through a pause and a later run, while a flush or a stop
// ends it without the timed drawing.
HRESULT D_CBaseRenderer::ReceiveSample(IMediaSample* sample) {
    for (;;) {
        std::unique_lock<std::mutex> hold(waitLock_);
        const FILTER_STATE state = state_.load();
        if (flushing_) return S_FALSE;
        if (state == State_Stopped) return VFW_E_WRONG_STATE;
        auto changed = [this, state] { return flushing_ || state_.load() != state; };
        if (state == State_Paused) {
            // The first sample shows at once, so that a paused graph has its picture.
            if (!prerolled_) {
                // Marked before drawing, so the next pass waits for a change instead of drawing
                // again. Once the renderer runs, this same sample goes through the timing below
                // and is drawn a second time. The lock is released because drawing should not hold
                // up Stop or Flush.
                prerolled_ = true;
                hold.unlock();
                DoRenderSample(sample);
                continue;
            }
            wake_.wait(hold, changed);
            continue;
        }
        REFERENCE_TIME begin = 0, end = 0;
        IReferenceClock* clock = clock_;
        // Without a clock or a time stamp there is nothing to wait for, and the sample is drawn at
        // once.
        if (clock == nullptr || FAILED(sample->GetTime(&begin, &end))) break;
        REFERENCE_TIME now = 0;
        if (FAILED(clock->GetTime(&now))) break;
        // Sample times count from the start of the run, and start_ is that start on the graph's
        // clock. A late sample is still drawn, not dropped.
        const REFERENCE_TIME due = start_ + begin;
        if (now >= due) break;
        // Wake at the sample's time, and now and then to read the clock again: it is the
        // graph's, and may run otherwise than this thread's wait.
        REFERENCE_TIME wait = (due - now) / 10000 + 1;
        // Times are in units of 100 ns, so 10,000 make a millisecond, and the added 1 avoids a
        // wait of zero. With 100,000 units left the wait is 11 ms; with 1,000,000 it would be 101
        // ms and is cut to 20.
        if (wait > 20) wait = 20;
        wake_.wait_for(hold, std::chrono::milliseconds(wait), changed);
    }
    // The lock ended with the loop's scope, so drawing runs without it and Stop or Flush can
    // proceed meanwhile.
    DoRenderSample(sample);
    return S_OK;
}

// During a flush the end belongs to data being discarded, so it is not recorded.
HRESULT D_CBaseRenderer::ReachEndOfStream() {
    std::lock_guard<std::mutex> hold(waitLock_);
    if (flushing_) return S_FALSE;
    endOfStream_ = true;
    CompleteWhenDue();
    return S_OK;
}

// Starting a flush sets the flag and wakes a waiting ReceiveSample, which gives up its sample.
// Ending it also resets the marks for the first picture and the end of the stream.
void D_CBaseRenderer::Flush(bool begin) {
    std::lock_guard<std::mutex> hold(waitLock_);
    flushing_ = begin;
    if (!begin) {
        // After a seek the stream starts anew: its first sample shows again while paused.
        prerolled_ = false;
        endOfStream_ = false;
        completeSent_ = false;
    }
    wake_.notify_all();
}

// Asks the connected output pin for its seeking interface and returns it with a reference for the
// caller to release, or null if the pin is unconnected or cannot seek.
IMediaSeeking* D_CBaseRenderer::Upstream() {
    IPin* peer = nullptr;
    if (input_.ConnectedTo(&peer) != S_OK || peer == nullptr) return nullptr;
    void* seeking = nullptr;
    if (FAILED(peer->QueryInterface(IID_IMediaSeeking, &seeking))) seeking = nullptr;
    peer->Release();
    return static_cast<IMediaSeeking*>(seeking);
}

// Every position request goes to the filter upstream; without one, there is nothing to seek.
#define D_PASS_SEEKING(call)                   \
    IMediaSeeking* upstream = Upstream();      \
    if (upstream == nullptr) return E_NOTIMPL; \
    const HRESULT hr = upstream->call;         \
    upstream->Release();                       \
    return hr

// This and the following position calls hold the upstream interface just for the length of the
// call and return its result unchanged.
HRESULT D_CBaseRenderer::GetCapabilities(DWORD* capabilities) {
    D_PASS_SEEKING(GetCapabilities(capabilities));
}
HRESULT D_CBaseRenderer::CheckCapabilities(DWORD* capabilities) {
    D_PASS_SEEKING(CheckCapabilities(capabilities));
}
HRESULT D_CBaseRenderer::IsFormatSupported(const GUID* format) {
    D_PASS_SEEKING(IsFormatSupported(format));
}
HRESULT D_CBaseRenderer::QueryPreferredFormat(GUID* format) {
    D_PASS_SEEKING(QueryPreferredFormat(format));
}
HRESULT D_CBaseRenderer::GetTimeFormat(GUID* format) {
    D_PASS_SEEKING(GetTimeFormat(format));
}
HRESULT D_CBaseRenderer::IsUsingTimeFormat(const GUID* format) {
    D_PASS_SEEKING(IsUsingTimeFormat(format));
}
HRESULT D_CBaseRenderer::SetTimeFormat(const GUID* format) {
    D_PASS_SEEKING(SetTimeFormat(format));
}
HRESULT D_CBaseRenderer::GetDuration(LONGLONG* duration) {
    D_PASS_SEEKING(GetDuration(duration));
}
HRESULT D_CBaseRenderer::GetStopPosition(LONGLONG* stop) {
    D_PASS_SEEKING(GetStopPosition(stop));
}
HRESULT D_CBaseRenderer::GetCurrentPosition(LONGLONG* current) {
    D_PASS_SEEKING(GetCurrentPosition(current));
}
HRESULT D_CBaseRenderer::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                           LONGLONG source, const GUID* sourceFormat) {
    D_PASS_SEEKING(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
// A seek usually comes back from upstream as a flush on the input pin. No lock of this renderer is
// held here, so that flush can take the wait lock.
HRESULT D_CBaseRenderer::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                      DWORD stopFlags) {
    D_PASS_SEEKING(SetPositions(current, currentFlags, stop, stopFlags));
}
HRESULT D_CBaseRenderer::GetPositions(LONGLONG* current, LONGLONG* stop) {
    D_PASS_SEEKING(GetPositions(current, stop));
}
HRESULT D_CBaseRenderer::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    D_PASS_SEEKING(GetAvailable(earliest, latest));
}
HRESULT D_CBaseRenderer::SetRate(double rate) {
    D_PASS_SEEKING(SetRate(rate));
}
HRESULT D_CBaseRenderer::GetRate(double* rate) {
    D_PASS_SEEKING(GetRate(rate));
}
HRESULT D_CBaseRenderer::GetPreroll(LONGLONG* preroll) {
    D_PASS_SEEKING(GetPreroll(preroll));
}

#undef D_PASS_SEEKING

// ============================================================================================
// The movie renderer
// ============================================================================================

namespace {

// The largest frame edge taken from a stream's format: the frame buffers are sized from it.
constexpr int kLargestFrameEdge = 16384;

// Rows of Windows bitmaps are padded to a multiple of 4 bytes: 15 becomes 16, and 16 stays 16.
int AlignTo4(int value) {
    return (value + 3) & ~3;
}

}  // namespace

// Turns a DirectShow subtype into the index that selects the row layout and the converter. The
// result -1 is what makes CheckMediaType refuse a type, so a new format needs a row here and its
// cases in SetMediaType, FrameBytes and DoRenderSample.
int MovieRenderFormatOf(const GUID& subtype) {
    const struct {
        GUID subtype;
        int index;
    } table[] = {
        {MEDIASUBTYPE_RGB8, MovieRenderRgb8},     {MEDIASUBTYPE_RGB555, MovieRenderRgb555},
        {MEDIASUBTYPE_RGB565, MovieRenderRgb565}, {MEDIASUBTYPE_NV11, MovieRenderNv11},
        {MEDIASUBTYPE_YVYU, MovieRenderYvyu},     {MEDIASUBTYPE_UYVY, MovieRenderUyvy},
        {MEDIASUBTYPE_YUY2, MovieRenderYuy2},     {MEDIASUBTYPE_NV12, MovieRenderNv12},
        {MEDIASUBTYPE_YV12, MovieRenderYv12},     {MEDIASUBTYPE_RGB32, MovieRenderRgb32},
        {MEDIASUBTYPE_RGB24, MovieRenderRgb24},
    };
    for (const auto& row : table)
        if (row.subtype == subtype) return row.index;
    return -1;
}

D_CMovieRender* NewMovieRenderer() {
    return new (std::nothrow) D_CMovieRender();
}

D_CMovieRender::D_CMovieRender() : D_CBaseVideoRenderer(CLSID_MovieRender) {}

D_CMovieRender::~D_CMovieRender() {
    FreeBuffers();
}

// uvPlane points into yuvBuffer and is therefore cleared but not freed. Clearing the pointers is
// what lets Allocate build new buffers for the next type.
void D_CMovieRender::FreeBuffers() {
    DX_FREE(frameBuffer);
    DX_FREE(yuvBuffer);
    frameBuffer = nullptr;
    yuvBuffer = nullptr;
    uvPlane = nullptr;
    if (conversionImage != nullptr) {
        DX_FREE(conversionImage->Pixels);
        DX_FREE(conversionImage);
        conversionImage = nullptr;
    }
}

// Just the plain VIDEOINFOHEADER format is accepted, because SetMediaType reads the block as that
// structure.
HRESULT D_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    if (!(type->formattype == FORMAT_VideoInfo)) return E_INVALIDARG;
    if (!(type->majortype == MEDIATYPE_Video)) return E_FAIL;
    return MovieRenderFormatOf(type->subtype) >= 0 ? S_OK : E_FAIL;
}

namespace {

// The YUV conversions write whole blocks of pixels (two, or four across for NV11, and two rows
// for the 4:2:0 layouts): the columns and rows of a frame of odd size past the last whole block
// take the colour of the one before them, rather than stay as they were.
void FillPastWholeBlocks(BASEIMAGE* image, int columnsWritten, int rowsWritten) {
    const int w = image->Width, h = image->Height;
    auto* pixels = static_cast<std::uint8_t*>(image->Pixels);
    // Columns are filled before rows, so the row copied below is already complete. In a 5 x 5
    // frame with 2 x 2 blocks, column 4 repeats column 3, then row 4 repeats row 3. With no whole
    // block there is no pixel to repeat and the step is skipped.
    if (columnsWritten > 0)
        for (int y = 0; y < rowsWritten; ++y) {
            std::uint8_t* row = pixels + static_cast<std::size_t>(y) * image->Pitch;
            for (int x = columnsWritten; x < w; ++x)
                std::memcpy(row + 4 * x, row + 4 * (columnsWritten - 1), 4);
        }
    if (rowsWritten > 0)
        for (int y = rowsWritten; y < h; ++y)
            std::memcpy(pixels + static_cast<std::size_t>(y) * image->Pitch,
                        pixels + static_cast<std::size_t>(rowsWritten - 1) * image->Pitch,
                        static_cast<std::size_t>(4) * w);
}

// A studio-range 4:2:0 frame (YV12: V plane before U; NV12: U and V interleaved) in colour by the
// studio-range conversion the other movie decoders' planes take.
void UnpackStudio420(const BYTE* frame, bool yv12, int width, int height, BASEIMAGE* image) {
    const int cw = width / 2, ch = height / 2;
    const BYTE* chroma = frame + static_cast<std::size_t>(width) * height;
    if (!yv12) {
        // NV12 already has the interleaved chroma the converter expects, with rows as long as the
        // luma rows.
        ConvertYuvPlanesToXrgb(frame, width, height, width, chroma, cw, ch, width, image);
        return;
    }
    // YV12 needs its two chroma planes merged into a scratch plane. The 2 extra bytes keep the
    // request above zero when the frame is too small to have chroma.
    auto* uv = static_cast<std::uint8_t*>(DX_ALLOC(static_cast<std::size_t>(2) * cw * ch + 2));
    if (uv == nullptr) {
        // Without scratch memory the frame is still shown, through the converter that
        // DoRenderSample uses when studioRange is 0.
        UnpackYv12Frame(frame, width, height, image);
        return;
    }
    const BYTE* v = chroma;
    const BYTE* u = v + static_cast<std::size_t>(cw) * ch;
    // For a 4 x 2 frame the luma takes bytes 0 to 7, V bytes 8 and 9, and U bytes 10 and 11; the
    // result is U0 V0 U1 V1.
    for (std::size_t i = 0; i < static_cast<std::size_t>(cw) * ch; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
    ConvertYuvPlanesToXrgb(frame, width, height, width, uv, cw, ch, 2 * cw, image);
    DX_FREE(uv);
}

}  // namespace

// Derives the frame layout from the connected type and makes buffers to match. Failing here
// refuses the connection, so sizes and format block are checked before fields change.
HRESULT D_CMovieRender::SetMediaType(const AM_MEDIA_TYPE* type) {
    if (CheckMediaType(type) != S_OK) return E_FAIL;
    if (type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_FAIL;
    VIDEOINFOHEADER info;
    // Copied out of the block, so that the header can be read whatever the block's alignment.
    std::memcpy(&info, type->pbFormat, sizeof(info));
    const LONG w = info.bmiHeader.biWidth;
    const LONG h = info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight : info.bmiHeader.biHeight;
    // A size the stream claims is checked before buffers are made from it.
    if (w <= 0 || h <= 0 || w > kLargestFrameEdge || h > kLargestFrameEdge) return E_FAIL;
    // Held to the end, so DoRenderSample on the streaming thread cannot copy into buffers that are
    // being replaced.
    std::lock_guard<std::mutex> hold(frameLock_);
    // The index is the connected type's: the upstream filter may ask about other types later.
    formatIndex = MovieRenderFormatOf(type->subtype);
    width = w;
    height = h;
    // A positive height in a bitmap header means that the bottom row comes first. The YUV branch
    // below resets this, as those frames are stored from the top down.
    bottomUp = info.bmiHeader.biHeight > 0 ? 1 : 0;
    convert = 0;
    // A DirectShow type without colour information: the 4:2:0 planar frames come from the
    // H.264 and MPEG decoders, whose pictures are studio range; the packed 4:2:2 ones from the
    // Motion JPEG decoder, whose pictures fill the byte.
    studioRange = formatIndex == MovieRenderYv12 || formatIndex == MovieRenderNv12 ? 1 : 0;
    FreeBuffers();
    switch (formatIndex) {
        case MovieRenderRgb24:
            // A width of 5 gives 15 bytes of pixels and a pitch of 16. The sample's rows use the
            // same padding, so DoRenderSample copies whole rows by pitch.
            pitch = AlignTo4(3 * w);
            break;
        case MovieRenderRgb32:
            pitch = 4 * w;
            break;
        case MovieRenderRgb565:
        case MovieRenderRgb555:
            pitch = AlignTo4(2 * w);
            break;
        case MovieRenderRgb8: {
            pitch = AlignTo4(w);
            std::memset(palette, 0, sizeof(palette));
            // The palette follows the header and may be shorter than 256 colours: 64 bytes after
            // the header make 16 entries, and the rest stay zero. The limit of 256 keeps a longer
            // block from overrunning the array.
            const std::size_t room = (type->cbFormat - sizeof(VIDEOINFOHEADER)) / 4;
            const std::size_t entries = room < 256 ? room : 256;
            std::memcpy(palette, type->pbFormat + sizeof(VIDEOINFOHEADER), entries * 4);
            break;
        }
        default:
            bottomUp = 0;
            convert = 1;
            pitch = 4 * w;
            // With a shader model below this version no separate planes are made, and each frame
            // is converted to RGB instead.
            noYuvPlanes = Backend_GetShaderModelVersion() < 200 ? 1 : 0;
            yWidth = yPitch = w;
            yHeight = h;
            if (formatIndex == MovieRenderYv12 || formatIndex == MovieRenderNv12) {
                uvWidth = w / 2;
                uvHeight = h / 2;
            } else if (formatIndex == MovieRenderNv11) {
                uvWidth = w / 4;
                uvHeight = h;
            } else {
                uvWidth = w / 2;
                uvHeight = h;
            }
            // U and V share one plane, so a row takes two bytes for each chroma column. At 640 x
            // 480 the plane is 320 x 240 with pitch 640 for YV12 and NV12, 160 x 480 with pitch
            // 320 for NV11, and 320 x 480 with pitch 640 for the packed formats.
            uvPitch = 2 * uvWidth;
            break;
    }
    mediaTypeSet = 1;
    // Must follow the layout fields, since the buffer sizes come from them. The new-frame mark is
    // then cleared because the buffers hold no picture of this stream yet.
    Allocate();
    newFrame.store(0);
    return S_OK;
}

// Creates just the buffers that are missing, so it can run for each sample and try again after a
// failed allocation. It reports nothing; users test the pointers. Both callers hold the frame
// lock.
void D_CMovieRender::Allocate() {
    if (!mediaTypeSet) return;
    if (convert && conversionImage == nullptr) {
        auto* image = static_cast<BASEIMAGE*>(DX_ALLOC(sizeof(BASEIMAGE)));
        if (image != nullptr) {
            std::memset(image, 0, sizeof(*image));
            InitColorFormatXrgb8(&image->Format);
            image->Width = width;
            image->Height = height;
            // Equal to the pitch that SetMediaType sets for converted formats, which the row copy
            // in DoRenderSample depends on.
            image->Pitch = 4 * width;
            image->Pixels = DX_ALLOC_ZEROED(static_cast<std::size_t>(4) * width * height);
            if (image->Pixels == nullptr) {
                DX_FREE(image);
                image = nullptr;
            }
        }
        conversionImage = image;
    }
    if (frameBuffer == nullptr) {
        frameBuffer = DX_ALLOC(static_cast<std::size_t>(pitch) * height);
        if (frameBuffer != nullptr)
            std::memset(frameBuffer, 0, static_cast<std::size_t>(pitch) * height);
    }
    if (convert && !noYuvPlanes && yuvBuffer == nullptr) {
        // Both planes lie in one block with the chroma after the luma. At 640 x 480 in NV12 that
        // is 307,200 bytes of luma followed by 640 * 240 = 153,600 of chroma.
        const std::size_t yBytes = static_cast<std::size_t>(yPitch) * yHeight;
        yuvBuffer = DX_ALLOC(yBytes + static_cast<std::size_t>(uvPitch) * uvHeight);
        uvPlane = yuvBuffer != nullptr ? static_cast<std::uint8_t*>(yuvBuffer) + yBytes : nullptr;
        // The devices draw the planes from the first frame's update on, which may come before
        // the first sample: until then they hold black (luma 16, no colour).
        if (yuvBuffer != nullptr) {
            std::memset(yuvBuffer, 16, yBytes);
            std::memset(uvPlane, 128, static_cast<std::size_t>(uvPitch) * uvHeight);
        }
    }
}

// The least number of bytes a sample must hold. At 640 x 480 the 12-bit layouts take 460,800 and
// the packed ones 614,400, while RGB counts its padded rows. The 64-bit product leaves room for
// large frames.
std::int64_t D_CMovieRender::FrameBytes() const {
    const std::int64_t pixels = std::int64_t{width} * height;
    switch (formatIndex) {
        case MovieRenderYv12:
        case MovieRenderNv12:
        case MovieRenderNv11:
            return pixels * 3 / 2;
        case MovieRenderYuy2:
        case MovieRenderUyvy:
        case MovieRenderYvyu:
            return pixels * 2;
        default:
            return std::int64_t{pitch} * height;
    }
}

// Copies one sample into the frame buffers, called by ReceiveSample on the streaming thread.
// Samples that cannot be used return S_OK and leave the previous picture.
HRESULT D_CMovieRender::DoRenderSample(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(frameLock_);
    Allocate();
    BYTE* source = nullptr;
    if (FAILED(sample->GetPointer(&source)) || source == nullptr || frameBuffer == nullptr)
        return S_OK;
    // A sample shorter than a frame of the type is not read past its end: the frame stays.
    if (sample->GetActualDataLength() < FrameBytes()) return S_OK;
    // When YUV planes exist, the RGB frame is made for the first sample alone and later samples
    // update just the planes, which saves the conversion. Without planes this branch runs for each
    // sample.
    if (!(yuvBuffer != nullptr && rgbMadeOnce)) {
        const BYTE* rows = source;
        if (convert) {
            if (conversionImage == nullptr) return S_OK;
            switch (formatIndex) {
                case MovieRenderYv12:
                case MovieRenderNv12:
                    if (studioRange)
                        UnpackStudio420(source, formatIndex == MovieRenderYv12, width, height,
                                        conversionImage);
                    else if (formatIndex == MovieRenderYv12)
                        UnpackYv12Frame(source, width, height, conversionImage);
                    else
                        UnpackNv12Frame(source, width, height, conversionImage);
                    break;
                case MovieRenderYuy2:
                    UnpackYuy2Frame(source, width, height, conversionImage);
                    break;
                case MovieRenderUyvy:
                    UnpackUyvyFrame(source, width, height, conversionImage);
                    break;
                case MovieRenderYvyu:
                    UnpackYvyuFrame(source, width, height, conversionImage);
                    break;
                default:
                    UnpackNv11Frame(source, width, height, conversionImage);
                    break;
            }
            const bool fourAcross = formatIndex == MovieRenderNv11;
            const bool halfRows = formatIndex == MovieRenderYv12 || formatIndex == MovieRenderNv12;
            // Tells how much the converter has written. A 7 x 5 frame has 6 columns and 4 rows
            // done in NV12, 4 columns and all 5 rows in NV11, and 6 columns and 5 rows in the
            // packed formats.
            FillPastWholeBlocks(conversionImage, fourAcross ? width / 4 * 4 : width / 2 * 2,
                                halfRows ? height / 2 * 2 : height);
            rows = static_cast<const BYTE*>(conversionImage->Pixels);
        }
        auto* out = static_cast<BYTE*>(frameBuffer);
        // The frame buffer is kept from the top down. For a bottom-up frame of height 4, row 0 is
        // taken from row 3 of the source.
        for (int row = 0; row < height; ++row) {
            const int from = bottomUp ? height - 1 - row : row;
            std::memcpy(out + static_cast<std::size_t>(row) * pitch,
                        rows + static_cast<std::size_t>(from) * pitch,
                        static_cast<std::size_t>(pitch));
        }
        rgbMadeOnce = 1;
        // Set after the rows are in place, so that the mark stands for a finished picture.
        newFrame.store(1);
    }
    // The planes are filled from the sample itself, not from the RGB image, so the colour values
    // stay unconverted.
    if (yuvBuffer != nullptr) {
        switch (formatIndex) {
            case MovieRenderYv12:
                SplitYv12FrameYuv(source, width, height, yuvBuffer, uvPlane);
                break;
            case MovieRenderNv12:
                SplitNv12FrameYuv(source, width, height, yuvBuffer, uvPlane);
                break;
            case MovieRenderYuy2:
                SplitYuy2FrameYuv(source, width, height, yuvBuffer, uvPlane);
                break;
            case MovieRenderUyvy:
                SplitUyvyFrameYuv(source, width, height, yuvBuffer, uvPlane);
                break;
            case MovieRenderYvyu:
                SplitYvyuFrameYuv(source, width, height, yuvBuffer, uvPlane);
                break;
            default:
                SplitNv11FrameYuv(source, width, height, yuvBuffer, uvPlane);
                break;
        }
        // Needed here too, because samples after the first skip the RGB part and its mark.
        newFrame.store(1);
    }
    return S_OK;
}

}  // namespace ZiDaz
