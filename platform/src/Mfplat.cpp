// Mfplat: start-up and shut-down, attribute stores, media types, samples with memory buffers,
// asynchronous results and the wave format of an audio type. The source reader that hands these
// out lives in MfReadWrite.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ComObject.h"
#include "MfInternal.h"
#include "platform/Mf.h"
#include "platform/Mmdevapi.h"
#include "platform/Modules.h"

namespace platform::mf {

namespace {

// Counts accepted MFStartup calls not yet matched by MFShutdown; above zero means started. Two
// start-ups need two shut-downs before IsStarted turns false. It is atomic because it is read and
// changed without a lock.
std::atomic<int> StartCount{0};

// One stored value of an attribute store.
struct Item {
    GUID key{};
    // The type says which of the value fields below is meaningful; the others keep their defaults.
    // The typed getters check it before reading, so a number is never read out of an item that
    // holds a string.
    MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
    UINT64 integer = 0;  // UINT32 and UINT64
    double real = 0;
    GUID guid{};
    std::u16string text;
    std::vector<UINT8> blob;
    // An owned reference, set only for MF_ATTRIBUTE_IUNKNOWN. Item has no destructor that releases
    // it, so moving an item just carries the pointer along, and the store must call Release
    // wherever it drops or overwrites an item.
    IUnknown* object = nullptr;
};

Item MakeItem(const GUID& key, MF_ATTRIBUTE_TYPE type) {
    Item item;
    item.key = key;
    item.type = type;
    return item;
}

// IMFAttributes over a list of items, the base of every object here that carries attributes.
template <typename Interface>
class AttributeStore : public ComObject<Interface> {
  public:
    // Looks the key up under the lock and hands out numbers only. A null value turns the call into
    // a test for presence, which succeeds whatever the item's type is.
    HRESULT GetItem(REFGUID key, PROPVARIANT* value) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (value == nullptr) return S_OK;
        // Zeroed before the type is looked at, so a caller that gets MF_E_INVALIDTYPE is left with
        // an empty property value and not with stale bytes.
        std::memset(value, 0, sizeof(*value));
        if (item->type == MF_ATTRIBUTE_UINT64) {
            value->vt = VT_UI8;
            value->uhVal = item->integer;
        } else if (item->type == MF_ATTRIBUTE_UINT32) {
            value->vt = 19;  // VT_UI4
            value->uhVal = item->integer;
        } else {
            // Only the numbers are handed out as property values here.
            return MF_E_INVALIDTYPE;
        }
        return S_OK;
    }
    // A missing key is reported before a null pointer is, so a caller passing null still learns
    // that the key is absent.
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (type == nullptr) return E_POINTER;
        *type = item->type;
        return S_OK;
    }
    // Answers through result and returns S_OK even when the key is missing or its item is not a
    // number; both count as unequal. The variant type has to match too: a stored UINT32 of 5 is
    // not equal to a VT_UI8 of 5.
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override {
        if (result == nullptr) return E_POINTER;
        PROPVARIANT mine;
        *result = FALSE;
        if (FAILED(GetItem(key, &mine))) return S_OK;
        *result = mine.vt == value.vt && mine.uhVal == value.uhVal ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, BOOL*) override { return E_NOTIMPL; }
    HRESULT GetUINT32(REFGUID key, UINT32* value) override {
        // The number is read into a local first, so a null value pointer is accepted here and the
        // call only checks key and type. GetUINT64 passes the caller's pointer straight on and
        // gets E_POINTER for null.
        UINT64 wide = 0;
        const HRESULT hr = GetNumber(key, MF_ATTRIBUTE_UINT32, &wide);
        if (SUCCEEDED(hr) && value != nullptr) *value = static_cast<UINT32>(wide);
        return hr;
    }
    HRESULT GetUINT64(REFGUID key, UINT64* value) override {
        return GetNumber(key, MF_ATTRIBUTE_UINT64, value);
    }
    HRESULT GetDouble(REFGUID key, double* value) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_DOUBLE) return MF_E_INVALIDTYPE;
        if (value == nullptr) return E_POINTER;
        *value = item->real;
        return S_OK;
    }
    HRESULT GetGUID(REFGUID key, GUID* value) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_GUID) return MF_E_INVALIDTYPE;
        if (value == nullptr) return E_POINTER;
        *value = item->guid;
        return S_OK;
    }
    // The length is in char16_t units without the terminator, so a caller has to allocate one more
    // than this for GetString.
    HRESULT GetStringLength(REFGUID key, UINT32* length) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_STRING) return MF_E_INVALIDTYPE;
        if (length == nullptr) return E_POINTER;
        *length = static_cast<UINT32>(item->text.size());
        return S_OK;
    }
    HRESULT GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_STRING) return MF_E_INVALIDTYPE;
        if (value == nullptr) return E_POINTER;
        // size counts characters including the terminator. "abc" needs a size of 4: with 3 the
        // test is 3 + 1 > 3 and the call fails before anything is written. On success length
        // reports 3.
        if (item->text.size() + 1 > size) return MF_E_BUFFERTOOSMALL;
        std::memcpy(value, item->text.c_str(), (item->text.size() + 1) * sizeof(char16_t));
        if (length != nullptr) *length = static_cast<UINT32>(item->text.size());
        return S_OK;
    }
    HRESULT GetAllocatedString(REFGUID, LPWSTR*, UINT32*) override { return E_NOTIMPL; }
    HRESULT GetBlobSize(REFGUID key, UINT32* size) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_BLOB) return MF_E_INVALIDTYPE;
        if (size == nullptr) return E_POINTER;
        *size = static_cast<UINT32>(item->blob.size());
        return S_OK;
    }
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_BLOB) return MF_E_INVALIDTYPE;
        // An empty blob has nothing to copy, so a null buffer is accepted for it; the memcpy below
        // is skipped in the same case.
        if (buffer == nullptr && !item->blob.empty()) return E_POINTER;
        if (item->blob.size() > size) return MF_E_BUFFERTOOSMALL;
        if (!item->blob.empty()) std::memcpy(buffer, item->blob.data(), item->blob.size());
        if (blobSize != nullptr) *blobSize = static_cast<UINT32>(item->blob.size());
        return S_OK;
    }
    HRESULT GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override { return E_NOTIMPL; }
    HRESULT GetUnknown(REFGUID key, REFIID iid, LPVOID* object) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        // The pointer is checked and cleared before the lookup result is examined, so the caller's
        // variable is null after a missing key or a wrong type.
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != MF_ATTRIBUTE_IUNKNOWN) return MF_E_INVALIDTYPE;
        // The stored object chooses the interface, and the reference the caller receives comes
        // from its QueryInterface. The store keeps its own reference.
        return item->object->QueryInterface(iid, object);
    }
    // The counterpart of GetItem: it accepts the same two variant types, 64-bit and 32-bit
    // unsigned, and passes them to the typed setters so that the stored type matches.
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value) override {
        if (value.vt == VT_UI8) return SetUINT64(key, value.uhVal);
        if (value.vt == 19) return SetUINT32(key, static_cast<UINT32>(value.uhVal));
        return MF_E_INVALIDTYPE;
    }
    HRESULT DeleteItem(REFGUID key) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Store keeps keys unique, so the search can stop at the first match. It must stop there,
        // since erase invalidates the iterator. Deleting a key that is not present still succeeds.
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it->key == key) {
                if (it->object != nullptr) it->object->Release();
                items_.erase(it);
                break;
            }
        }
        return S_OK;
    }
    HRESULT DeleteAllItems() override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        Clear();
        return S_OK;
    }
    HRESULT SetUINT32(REFGUID key, UINT32 value) override {
        Item item = MakeItem(key, MF_ATTRIBUTE_UINT32);
        item.integer = value;
        return Store(std::move(item));
    }
    HRESULT SetUINT64(REFGUID key, UINT64 value) override {
        Item item = MakeItem(key, MF_ATTRIBUTE_UINT64);
        item.integer = value;
        return Store(std::move(item));
    }
    HRESULT SetDouble(REFGUID key, double value) override {
        Item item = MakeItem(key, MF_ATTRIBUTE_DOUBLE);
        item.real = value;
        return Store(std::move(item));
    }
    HRESULT SetGUID(REFGUID key, REFGUID value) override {
        Item item = MakeItem(key, MF_ATTRIBUTE_GUID);
        item.guid = value;
        return Store(std::move(item));
    }
    HRESULT SetString(REFGUID key, LPCWSTR value) override {
        // Null is refused because assigning it to a string would read through the pointer. The
        // text is copied up to its terminator, so the caller's memory is not needed afterwards.
        if (value == nullptr) return E_POINTER;
        Item item = MakeItem(key, MF_ATTRIBUTE_STRING);
        item.text = value;
        return Store(std::move(item));
    }
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
        if (buffer == nullptr && size != 0) return E_POINTER;
        Item item = MakeItem(key, MF_ATTRIBUTE_BLOB);
        // A size of zero stores an empty blob, which is still a present item: GetBlobSize then
        // succeeds with 0 and does not report a missing key.
        if (size != 0) item.blob.assign(buffer, buffer + size);
        return Store(std::move(item));
    }
    HRESULT SetUnknown(REFGUID key, IUnknown* object) override {
        if (object == nullptr) return E_POINTER;
        Item item = MakeItem(key, MF_ATTRIBUTE_IUNKNOWN);
        // The reference is taken before Store runs. If the key already holds this same object,
        // Store releases the old reference first, and the new one keeps the object alive through
        // the swap.
        object->AddRef();
        item.object = object;
        return Store(std::move(item));
    }
    // Holds the store's own mutex until UnlockStore, so that a caller can make several calls as
    // one step. The mutex is recursive, so the same thread can go on calling the getters and
    // setters; it must also be the thread that unlocks, once for each lock.
    HRESULT LockStore() override {
        lock_.lock();
        return S_OK;
    }
    HRESULT UnlockStore() override {
        lock_.unlock();
        return S_OK;
    }
    HRESULT GetCount(UINT32* count) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (count == nullptr) return E_POINTER;
        *count = static_cast<UINT32>(items_.size());
        return S_OK;
    }
    // Index order is the order in which keys were first stored. Replacing a value keeps its place,
    // while deleting an item moves the later ones down by one, so indexes are stable only while no
    // item is deleted.
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (index >= items_.size()) return E_INVALIDARG;
        if (key != nullptr) *key = items_[index].key;
        // GetItem takes the lock again on this thread, which works only because the mutex is
        // recursive. A string, GUID, double, blob or object gives MF_E_INVALIDTYPE here, although
        // key has already been filled in.
        return value == nullptr ? S_OK : GetItem(items_[index].key, value);
    }
    HRESULT CopyAllItems(IMFAttributes* destination) override {
        if (destination == nullptr) return E_POINTER;
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // The destination is emptied first, so the copy replaces its contents and does not merge
        // with them.
        destination->DeleteAllItems();
        for (const Item& item : items_) {
            // Each item goes through the destination's public typed setter, so the destination can
            // be any IMFAttributes implementation. A new attribute type needs a case here, or its
            // items are left out of the copy.
            switch (item.type) {
                case MF_ATTRIBUTE_UINT32:
                    destination->SetUINT32(item.key, static_cast<UINT32>(item.integer));
                    break;
                case MF_ATTRIBUTE_UINT64:
                    destination->SetUINT64(item.key, item.integer);
                    break;
                case MF_ATTRIBUTE_DOUBLE:
                    destination->SetDouble(item.key, item.real);
                    break;
                case MF_ATTRIBUTE_GUID:
                    destination->SetGUID(item.key, item.guid);
                    break;
                case MF_ATTRIBUTE_STRING:
                    destination->SetString(item.key, item.text.c_str());
                    break;
                case MF_ATTRIBUTE_BLOB:
                    destination->SetBlob(item.key, item.blob.data(),
                                         static_cast<UINT32>(item.blob.size()));
                    break;
                case MF_ATTRIBUTE_IUNKNOWN:
                    destination->SetUnknown(item.key, item.object);
                    break;
            }
        }
        return S_OK;
    }

  protected:
    ~AttributeStore() override { Clear(); }
    // Shared by the QueryInterface of the derived classes, where own is the id of the interface
    // the class implements. IMFAttributes is answered here because it is a base of the media type
    // and sample interfaces; other ids go to QueryFor.
    HRESULT QueryWith(REFIID iid, const IID& own, void** object) {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IMFAttributes) {
            *object = static_cast<IMFAttributes*>(this);
            this->AddRef();
            return S_OK;
        }
        return this->QueryFor(iid, own, object);
    }

  private:
    // A linear search that takes no lock, so callers must hold lock_. The pointer aims into items_
    // and is good only until the list changes, which is why the getters keep the lock until they
    // have copied the value out.
    const Item* Find(REFGUID key) const {
        for (const Item& item : items_)
            if (item.key == key) return &item;
        return nullptr;
    }
    // The common path of the two integer getters. The type must match exactly: asking for a UINT64
    // when a UINT32 is stored fails with MF_E_INVALIDTYPE and does not widen the value.
    HRESULT GetNumber(REFGUID key, MF_ATTRIBUTE_TYPE type, UINT64* value) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const Item* item = Find(key);
        if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
        if (item->type != type) return MF_E_INVALIDTYPE;
        if (value == nullptr) return E_POINTER;
        *value = item->integer;
        return S_OK;
    }
    // Every setter ends here. The item's object reference passes to the store, and an existing
    // item with the same key is overwritten in place, even by a value of another type, which keeps
    // keys unique.
    HRESULT Store(Item item) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (Item& old : items_) {
            if (old.key == item.key) {
                // The old reference has to go before the assignment, which overwrites the only
                // pointer to it.
                if (old.object != nullptr) old.object->Release();
                old = std::move(item);
                return S_OK;
            }
        }
        items_.push_back(std::move(item));
        return S_OK;
    }
    // Takes no lock itself; DeleteAllItems holds it around the call, and the destructor calls it
    // directly. The references are released before the list is cleared because Item does not
    // release them.
    void Clear() {
        for (Item& item : items_)
            if (item.object != nullptr) item.object->Release();
        items_.clear();
    }

    // Recursive because public methods call one another while holding it, as GetItemByIndex does
    // with GetItem, and because LockStore leaves it held between calls.
    std::recursive_mutex lock_;
    std::vector<Item> items_;
};

class Attributes final : public AttributeStore<IMFAttributes> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryWith(iid, IID_IMFAttributes, object);
    }
};

class MediaType final : public AttributeStore<IMFMediaType> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryWith(iid, IID_IMFMediaType, object);
    }
    HRESULT GetMajorType(GUID* majorType) override { return GetGUID(MF_MT_MAJOR_TYPE, majorType); }
    // Uncompressed means one of the five subtypes listed below; every other subtype is reported as
    // compressed. A new raw format has to be added to the list to be recognised.
    HRESULT IsCompressedFormat(BOOL* compressed) override {
        if (compressed == nullptr) return E_POINTER;
        GUID subtype{};
        // The result is not checked: without a subtype the GUID stays zeroed, matches none of the
        // listed formats, and the type is reported as compressed.
        GetGUID(MF_MT_SUBTYPE, &subtype);
        *compressed = subtype == MFAudioFormat_PCM || subtype == MFAudioFormat_Float ||
                              subtype == MFVideoFormat_IYUV || subtype == MFVideoFormat_I420 ||
                              subtype == MFVideoFormat_RGB32
                          ? FALSE
                          : TRUE;
        return S_OK;
    }
    HRESULT IsEqual(IMFMediaType*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetRepresentation(GUID, LPVOID*) override { return E_NOTIMPL; }
    HRESULT FreeRepresentation(GUID, LPVOID) override { return E_NOTIMPL; }
};

// A buffer of memory with a current length.
class MemoryBuffer final : public ComObject<IMFMediaBuffer> {
  public:
    // Takes over the bytes, and the current length starts as the whole size. The vector is not
    // resized afterwards, so its size serves as the maximum length and pointers handed out by Lock
    // stay good as long as the buffer object lives.
    explicit MemoryBuffer(std::vector<BYTE> bytes)
        : bytes_(std::move(bytes)), length_(static_cast<DWORD>(bytes_.size())) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor(iid, IID_IMFMediaBuffer, object);
    }
    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = bytes_.data();
        if (maxLength != nullptr) *maxLength = static_cast<DWORD>(bytes_.size());
        if (currentLength != nullptr) *currentLength = length_;
        // Locking only counts: it does not keep other callers out, and nested locks are allowed.
        // The count lets Unlock refuse a call that has no matching Lock.
        ++locks_;
        return S_OK;
    }
    HRESULT Unlock() override {
        if (locks_ == 0) return MF_E_INVALIDREQUEST;
        --locks_;
        return S_OK;
    }
    HRESULT GetCurrentLength(DWORD* length) override {
        if (length == nullptr) return E_POINTER;
        *length = length_;
        return S_OK;
    }
    // Only moves the mark for how much of the memory is in use, and the bytes are left alone. With
    // 100 bytes, 0 to 100 are accepted and 101 is refused, so the length never passes the end of
    // the memory.
    HRESULT SetCurrentLength(DWORD length) override {
        if (length > bytes_.size()) return E_INVALIDARG;
        length_ = length;
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* length) override {
        if (length == nullptr) return E_POINTER;
        *length = static_cast<DWORD>(bytes_.size());
        return S_OK;
    }

  private:
    std::vector<BYTE> bytes_;
    DWORD length_;
    int locks_ = 0;
};

// Holds a list of buffers with one reference to each, next to the attributes it inherits. The lock
// of the attribute store does not cover the flags, times or buffers.
class Sample final : public AttributeStore<IMFSample> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryWith(iid, IID_IMFSample, object);
    }
    HRESULT GetSampleFlags(DWORD* flags) override {
        if (flags == nullptr) return E_POINTER;
        *flags = flags_;
        return S_OK;
    }
    HRESULT SetSampleFlags(DWORD flags) override {
        flags_ = flags;
        return S_OK;
    }
    HRESULT GetSampleTime(LONGLONG* time) override {
        if (time == nullptr) return E_POINTER;
        *time = time_;
        return S_OK;
    }
    HRESULT SetSampleTime(LONGLONG time) override {
        time_ = time;
        return S_OK;
    }
    HRESULT GetSampleDuration(LONGLONG* duration) override {
        if (duration == nullptr) return E_POINTER;
        *duration = duration_;
        return S_OK;
    }
    HRESULT SetSampleDuration(LONGLONG duration) override {
        duration_ = duration;
        return S_OK;
    }
    HRESULT GetBufferCount(DWORD* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<DWORD>(buffers_.size());
        return S_OK;
    }
    HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = nullptr;
        if (index >= buffers_.size()) return E_INVALIDARG;
        *buffer = buffers_[index];
        (*buffer)->AddRef();
        return S_OK;
    }
    // Returns the sample's data as one buffer. A single buffer is returned as it is, without a
    // copy; several are joined, and the joined buffer replaces them in the sample, so a second
    // call finds one buffer and copies nothing.
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        if (buffer == nullptr) return E_POINTER;
        *buffer = nullptr;
        if (buffers_.empty()) return E_FAIL;
        if (buffers_.size() > 1) {
            std::vector<BYTE> whole;
            for (IMFMediaBuffer* part : buffers_) {
                BYTE* bytes = nullptr;
                DWORD length = 0;
                part->Lock(&bytes, nullptr, &length);
                // Only the current length of each part is taken, not its maximum, and parts keep
                // their order. Parts with 100 and 50 bytes in use give a joined buffer of 150.
                whole.insert(whole.end(), bytes, bytes + length);
                part->Unlock();
            }
            RemoveAllBuffers();
            IMFMediaBuffer* joined = new (std::nothrow) MemoryBuffer(std::move(whole));
            if (joined == nullptr) return E_OUTOFMEMORY;
            // The reference from creation becomes the sample's own, so there is no AddRef here;
            // the one below is for the caller.
            buffers_.push_back(joined);
        }
        *buffer = buffers_[0];
        (*buffer)->AddRef();
        return S_OK;
    }
    HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
        if (buffer == nullptr) return E_POINTER;
        buffer->AddRef();
        buffers_.push_back(buffer);
        return S_OK;
    }
    // Buffers after the removed one move down by one index, so a caller that removes several by
    // index should go from the last to the first.
    HRESULT RemoveBufferByIndex(DWORD index) override {
        if (index >= buffers_.size()) return E_INVALIDARG;
        buffers_[index]->Release();
        buffers_.erase(buffers_.begin() + index);
        return S_OK;
    }
    HRESULT RemoveAllBuffers() override {
        for (IMFMediaBuffer* buffer : buffers_) buffer->Release();
        buffers_.clear();
        return S_OK;
    }
    HRESULT GetTotalLength(DWORD* length) override {
        if (length == nullptr) return E_POINTER;
        DWORD total = 0;
        for (IMFMediaBuffer* buffer : buffers_) {
            // Reset for each buffer, so one that fails to report its length adds nothing and does
            // not repeat the previous length.
            DWORD part = 0;
            buffer->GetCurrentLength(&part);
            total += part;
        }
        *length = total;
        return S_OK;
    }
    HRESULT CopyToBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }

  protected:
    ~Sample() override { RemoveAllBuffers(); }

  private:
    DWORD flags_ = 0;
    // Media Foundation gives sample times and durations in units of 100 nanoseconds, so one second
    // is 10,000,000. The sample only stores them and hands them back.
    LONGLONG time_ = 0;
    LONGLONG duration_ = 0;
    std::vector<IMFMediaBuffer*> buffers_;
};

// Carries an object, a callback and a caller's state from the start of an operation to its end. It
// holds a reference to each for its whole life, and each of the three may be null.
class AsyncResult final : public ComObject<IMFAsyncResult> {
  public:
    AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
        : object_(object), callback_(callback), state_(state) {
        if (object_) object_->AddRef();
        if (callback_) callback_->AddRef();
        if (state_) state_->AddRef();
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor(iid, IID_IMFAsyncResult, object);
    }
    HRESULT GetState(IUnknown** state) override {
        if (state == nullptr) return E_POINTER;
        *state = state_;
        // Having no state object is reported as an error, with the caller's pointer set to null,
        // so a caller must check the result before using it. GetObject follows the same rule.
        if (state_ == nullptr) return E_POINTER;
        state_->AddRef();
        return S_OK;
    }
    HRESULT GetStatus() override { return status_; }
    HRESULT SetStatus(HRESULT status) override {
        status_ = status;
        return S_OK;
    }
    HRESULT GetObject(IUnknown** object) override {
        if (object == nullptr) return E_POINTER;
        *object = object_;
        if (object_ == nullptr) return E_POINTER;
        object_->AddRef();
        return S_OK;
    }
    // A borrowed pointer: it is good while this result lives, and the caller must not release it.
    // The callback accessor below works the same way.
    IUnknown* GetStateNoAddRef() override { return state_; }
    IMFAsyncCallback* callback() const { return callback_; }

  protected:
    ~AsyncResult() override {
        if (object_) object_->Release();
        if (callback_) callback_->Release();
        if (state_) state_->Release();
    }

  private:
    IUnknown* object_;
    IMFAsyncCallback* callback_;
    IUnknown* state_;
    // Atomic, so that one thread can set the outcome while another reads it. It counts as success
    // until SetStatus is called.
    std::atomic<HRESULT> status_{S_OK};
};

}  // namespace

bool IsStarted() {
    return StartCount.load() > 0;
}

IMFMediaType* NewMediaType() {
    return new (std::nothrow) MediaType();
}

// Copies length bytes, so the caller can reuse its memory at once. The sample returned carries one
// reference that belongs to the caller, and null means memory ran out.
IMFSample* NewSampleWithBuffer(const BYTE* bytes, DWORD length, LONGLONG time, LONGLONG duration) {
    Sample* sample = new (std::nothrow) Sample();
    if (sample == nullptr) return nullptr;
    MemoryBuffer* buffer = nullptr;
    // Copying the bytes into a vector reports lack of memory by throwing, so it is caught here and
    // turned into a null return, after the half-built sample has been released.
    try {
        buffer = new MemoryBuffer(std::vector<BYTE>(bytes, bytes + length));
    } catch (const std::bad_alloc&) {
        sample->Release();
        return nullptr;
    }
    sample->AddBuffer(buffer);
    // AddBuffer took a reference for the sample. Giving up the one from creation leaves the sample
    // as sole owner, so the buffer goes away with it.
    buffer->Release();
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

HRESULT MFStartup(ULONG version, DWORD) {
    // The version this platform's callers are built for; anything else is refused as Windows
    // refuses a version it does not know.
    if (version != MF_VERSION) return static_cast<HRESULT>(0xC00D36E3);  // MF_E_BAD_STARTUP_VERSION
    // Reached only for the accepted version, so a refused start-up must not be paired with an
    // MFShutdown: that would take away another caller's count.
    ++StartCount;
    return S_OK;
}

HRESULT MFShutdown() {
    int count = StartCount.load();
    // Takes one from the count but never goes below zero, which a plain decrement could not
    // promise. If another thread changes the count first, the exchange fails and reloads it, and
    // the test runs again. A shut-down without a start-up changes nothing and still returns S_OK.
    while (count > 0 && !StartCount.compare_exchange_weak(count, count - 1)) {
    }
    return S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    *type = NewMediaType();
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The second argument, the initial size, is ignored because the list grows as items are stored.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) {
    if (attributes == nullptr) return E_POINTER;
    *attributes = new (std::nothrow) Attributes();
    return *attributes != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result) {
    if (result == nullptr) return E_POINTER;
    *result = new (std::nothrow) AsyncResult(object, callback, state);
    return *result != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Windows queues the callback on a work queue; here it runs at once on the calling thread, which
// for a byte stream is its own worker.
HRESULT MFInvokeCallback(IMFAsyncResult* result) {
    if (result == nullptr) return E_POINTER;
    // The system invokes a callback on its work queues, which run only between MFStartup and
    // MFShutdown: before that the call fails and the callback never runs.
    if (!IsStarted()) return static_cast<HRESULT>(0xC00D3E85);  // MF_E_SHUTDOWN
    // The cast is unchecked, so the result must be one that MFCreateAsyncResult made; another
    // implementation of IMFAsyncResult does not have this accessor.
    IMFAsyncCallback* callback = static_cast<AsyncResult*>(result)->callback();
    if (callback == nullptr) return E_INVALIDARG;
    // The callback has finished by the time this returns, and its own result is passed back. A
    // caller must therefore not hold a lock that the callback also needs from another thread.
    return callback->Invoke(result);
}

HRESULT MFCreateWaveFormatExFromMFMediaType(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size,
                                            UINT32) {
    // Wine's Media Foundation writes the size without looking, so a caller that passes none
    // crashes there; refused here, so that such a caller fails on Linux too.
    if (type == nullptr || format == nullptr || size == nullptr) return E_POINTER;
    *format = nullptr;
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !(major == MFMediaType_Audio))
        return MF_E_INVALIDMEDIATYPE;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_INVALIDMEDIATYPE;
    // All three must be present and stored as UINT32, since GetUINT32 does not convert; otherwise
    // the type is refused before anything is allocated.
    UINT32 channels = 0, rate = 0, bits = 0;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
        FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
        FAILED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)))
        return MF_E_INVALIDMEDIATYPE;
    // The tag follows from the subtype: 1 is WAVE_FORMAT_PCM and 3 is WAVE_FORMAT_IEEE_FLOAT.
    // Other subtypes are refused, as the plain structure filled in below has no room for extra
    // format data.
    WORD tag = 0;
    if (subtype == MFAudioFormat_PCM)
        tag = 1;
    else if (subtype == MFAudioFormat_Float)
        tag = 3;
    else
        return MF_E_INVALIDMEDIATYPE;
    // Allocated with the COM task allocator because the structure passes to the caller, who frees
    // it with CoTaskMemFree.
    auto* wave = static_cast<WAVEFORMATEX*>(ole32::CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (wave == nullptr) return E_OUTOFMEMORY;
    std::memset(wave, 0, sizeof(*wave));
    wave->wFormatTag = tag;
    wave->nChannels = static_cast<WORD>(channels);
    wave->nSamplesPerSec = rate;
    wave->wBitsPerSample = static_cast<WORD>(bits);
    // Bytes for one sample across all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4. At
    // 44100 samples per second the line below then gives 4 * 44100 = 176400 bytes per second, so
    // the block size has to be set first.
    wave->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wave->nAvgBytesPerSec = wave->nBlockAlign * rate;
    wave->cbSize = 0;
    *format = wave;
    *size = sizeof(WAVEFORMATEX);
    return S_OK;
}

namespace {
// Pairs each exported name with its function under the module name. IsStarted, NewMediaType and
// NewSampleWithBuffer are not listed, as they are helpers for the platform's own C++ code.
const ModuleExports kExports("Mfplat.dll", {{"MFStartup", Export(&MFStartup)},
                                            {"MFShutdown", Export(&MFShutdown)},
                                            {"MFCreateMediaType", Export(&MFCreateMediaType)},
                                            {"MFCreateAttributes", Export(&MFCreateAttributes)},
                                            {"MFCreateAsyncResult", Export(&MFCreateAsyncResult)},
                                            {"MFInvokeCallback", Export(&MFInvokeCallback)},
                                            {"MFCreateWaveFormatExFromMFMediaType",
                                             Export(&MFCreateWaveFormatExFromMFMediaType)}});
}  // namespace

}  // namespace platform::mf
