// The library's adaptation of the Live2D framework: the string class with cached conversions, the
// string vector, the JSON values with their shared instances, the id manager and the render-state
// store. All memory is the library's tracked memory.
#include <cstring>
#include <new>
#include <utility>

#include "Main/DxChar.h"
#include "Main/DxLive2D.h"
#include "Main/DxMemory.h"

namespace ZiDaz {

// These five shared instances are null until StartLive2DFramework makes them and null again after
// ReleaseJsonStatics. The JSON accessors below hand the pointers out without giving up ownership,
// so a receiver must not free them or keep them past the release.
D_JsonBoolean* JsonSharedTrue;
D_JsonBoolean* JsonSharedFalse;
D_JsonError* JsonSharedError;
D_JsonNullValue* JsonSharedNull;
D_csmStringVector* JsonSharedEmptyKeys;
Live2DRenderStateStore* Live2DRenderStates;
D_Live2DObject* Live2DFrameworkExtra;

namespace {

// Texts this long or longer go to the heap (bytes for UTF-8 and narrow, units for wide).
constexpr int kInlineBytes = 63;
// The inline limit counts the terminator: 126 units is the longest wide text kept inline, and 62
// bytes the longest UTF-8 or narrow one.
constexpr int kInlineUnits = 127;

// Allocation and construction are separate steps, so a failed allocation gives null and no
// constructor runs. An object made here has to go through DeleteTracked, because a plain delete
// would not match the tracked block.
template <typename T, typename... Args>
T* NewTracked(Args&&... args) {
    void* block = DX_ALLOC(sizeof(T));
    if (block == nullptr) return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}

// Taking the pointer by reference lets the caller's variable be nulled, so a second call does
// nothing. The destructor runs by hand before the block goes, since freeing tracked memory does
// not run it.
template <typename T>
void DeleteTracked(T*& object) {
    if (object == nullptr) return;
    object->~T();
    FreeTrackedMemory(object);
    object = nullptr;
}

}  // namespace

D_Live2DObject::~D_Live2DObject() = default;

// ---- D_csmString ----

D_csmString::D_csmString() = default;

D_csmString::D_csmString(const char* text) {
    Assign(text);
}

D_csmString::~D_csmString() {
    FreeTrackedMemory(heapText_);
    FreeTrackedMemory(narrowHeap_);
    FreeTrackedMemory(wideHeap_);
}

// A copy owns its own blocks: two strings never share a heap text or form.
D_csmString::D_csmString(const D_csmString& other) {
    CopyFrom(other);
}

// Without the self check, Clear would wipe the text before CopyFrom could read it. Clear also has
// to come first because CopyFrom does nothing for an empty source.
D_csmString& D_csmString::operator=(const D_csmString& other) {
    if (this != &other) {
        Clear();
        CopyFrom(other);
    }
    return *this;
}

// The target must already be empty. The hash is taken over only after Store succeeds, as a failed
// Store has already reset it to 0. Cached narrow and wide forms are not copied; the copy builds
// its own when asked.
void D_csmString::CopyFrom(const D_csmString& other) {
    if (other.length_ > 0 && Store(other.Text(), other.length_) == 0) hash_ = other.hash_;
}

// For "ab" the terminator gives 0, then 'b' gives 31 * 0 + 98 = 98, and 'a' gives 31 * 98 + 97 =
// 3135. Unsigned arithmetic keeps the wrap-around defined.
std::int32_t D_csmString::ComputeHash(const char* text, int length) {
    // The terminator first, then the bytes from last to first, as signed bytes, wrapping.
    std::uint32_t h = 0;
    for (int i = length; i >= 0; --i) {
        auto byte = static_cast<std::int32_t>(static_cast<signed char>(i == length ? 0 : text[i]));
        h = 31u * h + static_cast<std::uint32_t>(byte);
    }
    auto result = static_cast<std::int32_t>(h);
    // -1 is never returned as a hash; it is moved to -2.
    return result == -1 ? -2 : result;
}

// Has to run whenever the text changes, or NarrowText and WideText would go on returning forms of
// the old text. The heap pointers must become null too, because both methods prefer a heap block
// to the inline buffer.
void D_csmString::ForgetForms() {
    FreeTrackedMemory(narrowHeap_);
    narrowHeap_ = nullptr;
    narrowValid_ = 0;
    narrowLength_ = 0;
    narrowInline_[0] = 0;
    FreeTrackedMemory(wideHeap_);
    wideHeap_ = nullptr;
    wideValid_ = 0;
    wideLength_ = 0;
    wideInline_[0] = 0;
}

// On success the hash is left to the caller. A length of 0 or less changes nothing and still
// returns 0, which is why Assign and operator= clear first.
int D_csmString::Store(const char* text, int length) {
    if (length <= 0) return 0;
    FreeTrackedMemory(heapText_);
    heapText_ = nullptr;
    // A text of 62 bytes stays inline with its terminator at index 62; one of 63 bytes gets a heap
    // block of 64.
    if (length >= kInlineBytes) {
        heapText_ = static_cast<char*>(DX_ALLOC(static_cast<std::size_t>(length) + 1));
        if (heapText_ == nullptr) {
            // No text to go with a length: the string stays empty instead.
            length_ = 0;
            hash_ = 0;
            inlineText_[0] = 0;
            ForgetForms();
            return -1;
        }
        std::memcpy(heapText_, text, static_cast<std::size_t>(length));
        heapText_[length] = 0;
    } else {
        std::memcpy(inlineText_, text, static_cast<std::size_t>(length));
        inlineText_[length] = 0;
    }
    length_ = length;
    ForgetForms();
    return 0;
}

// The early return may leave a cached form of the empty text in place, which still matches because
// the text is empty.
void D_csmString::Clear() {
    if (length_ == 0 && heapText_ == nullptr && narrowHeap_ == nullptr && wideHeap_ == nullptr) {
        return;
    }
    FreeTrackedMemory(heapText_);
    heapText_ = nullptr;
    ForgetForms();
    length_ = 0;
    hash_ = 0;
    inlineText_[0] = 0;
}

// The old text is gone before the new one is measured, so text must not point into this string.
// Null and "" both end as the empty string with hash 0. If Store fails, the string is also empty
// and -1 is returned.
int D_csmString::Assign(const char* text) {
    Clear();
    int length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
    int result = Store(text, length);
    hash_ = ComputeHash(Text(), length_);
    if (length_ == 0) hash_ = 0;
    return result;
}

// Null compares as an empty text. The lengths are compared first, so the loop never reads past the
// end of either text.
bool D_csmString::Equals(const char* text) const {
    int length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
    if (length != length_) return false;
    const char* mine = Text();
    for (int i = length - 1; i >= 0; --i) {
        if (mine[i] != text[i]) return false;
    }
    return true;
}

// Differing hashes reject a pair cheaply, but equal hashes prove nothing, so the bytes are still
// compared.
bool D_csmString::Equals(const D_csmString& other) const {
    if (length_ != other.length_ || hash_ != other.hash_) return false;
    const char* a = Text();
    const char* b = other.Text();
    for (int i = length_ - 1; i >= 0; --i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The first conversion measures and the second writes. A failure returns null and leaves the form
// invalid, so the next call tries again. The returned pointer belongs to the string and lasts
// until its text changes.
const char* D_csmString::NarrowText() {
    if (!narrowValid_) {
        EnsureDefaultCharCodes();
        int bytes = TranscodeString(Text(), length_, 65001, nullptr, 0, NarrowEncoding);
        if (bytes <= 0) return nullptr;
        char* out = narrowInline_;
        // The measured size includes the terminator: 63 bytes mean 62 of text and fit inline,
        // while 64 need the heap.
        if (bytes - 1 >= kInlineBytes) {
            narrowHeap_ = static_cast<char*>(DX_ALLOC(static_cast<std::size_t>(bytes)));
            if (narrowHeap_ == nullptr) return nullptr;
            out = narrowHeap_;
        }
        TranscodeString(Text(), length_, 65001, out, bytes, NarrowEncoding);
        narrowLength_ = bytes - 1;
        narrowValid_ = 1;
    }
    return narrowHeap_ != nullptr ? narrowHeap_ : narrowInline_;
}

const char16_t* D_csmString::WideText() {
    if (!wideValid_) {
        EnsureDefaultCharCodes();
        int bytes = TranscodeString(Text(), length_, 65001, nullptr, 0, WideEncoding);
        if (bytes <= 0) return nullptr;
        // The size is in bytes and includes the two-byte terminator, so 10 bytes mean 4 units.
        int units = bytes / 2 - 1;
        char16_t* out = wideInline_;
        if (units >= kInlineUnits) {
            // Room for the terminator too.
            wideHeap_ = static_cast<char16_t*>(DX_ALLOC(static_cast<std::size_t>(bytes)));
            if (wideHeap_ == nullptr) return nullptr;
            out = wideHeap_;
        }
        TranscodeString(Text(), length_, 65001, out, bytes, WideEncoding);
        wideLength_ = units;
        wideValid_ = 1;
    }
    return wideHeap_ != nullptr ? wideHeap_ : wideInline_;
}

// ---- D_csmStringVector ----

D_csmStringVector::~D_csmStringVector() {
    Clear();
}

// Capacity goes 8, 16, 32 and so on. If the larger block cannot be had, the vector keeps its
// elements and -1 is returned. Growth moves the elements, so pointers to them do not survive a
// call that grows.
int D_csmStringVector::PushBack(const char* text) {
    if (count_ == capacity_) {
        int capacity = capacity_ == 0 ? 8 : capacity_ * 2;
        auto* grown = static_cast<D_csmString*>(DX_ALLOC(sizeof(D_csmString) * capacity));
        if (grown == nullptr) return -1;
        for (int i = 0; i < count_; ++i) {
            // Elements are copy-constructed rather than moved as raw bytes. The copy holds its own
            // blocks, so destroying the old element does not take the new one's text away.
            new (&grown[i]) D_csmString(elements_[i]);
            elements_[i].~D_csmString();
        }
        FreeTrackedMemory(elements_);
        elements_ = grown;
        capacity_ = capacity;
    }
    new (&elements_[count_]) D_csmString(text);
    ++count_;
    return 0;
}

// The elements sit in a raw block, so their destructors are called by hand before it is freed. The
// reset members let PushBack start again from 8.
void D_csmStringVector::Clear() {
    for (int i = 0; i < count_; ++i) elements_[i].~D_csmString();
    FreeTrackedMemory(elements_);
    elements_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

// ---- JSON values ----

D_JsonValue::~D_JsonValue() = default;

// The vector is shared by everything that uses this default, so it has to stay empty.
D_csmStringVector* D_JsonValue::KeysOf() {
    return JsonSharedEmptyKeys;
}

D_JsonValue* D_JsonValue::ElementAtA(int) {
    return JsonSharedError;
}

D_JsonValue* D_JsonValue::ElementAtB(int) {
    return JsonSharedError;
}

// The message goes into the one shared error and replaces whatever it said before. The null test
// covers calls made while no shared error exists.
D_JsonValue* D_JsonValue::ElementByName(int) {
    if (JsonSharedError == nullptr) return nullptr;
    return JsonSharedError->SetErrorMessage("D_JsonError:type mismatch");
}

D_JsonValue* D_JsonValue::SetErrorMessage(const char*) {
    return JsonSharedError;
}

// The text is rebuilt on each call in a member of this value, so the reference is good only as
// long as the value lives.
D_csmString& D_JsonBoolean::TextOf(int, int) {
    text_.Assign(value_ ? "true" : "false");
    return text_;
}

D_JsonValue* D_JsonError::SetErrorMessage(const char* text) {
    text_.Assign(text);
    return this;
}

// ---- Start and end of the adaptation ----

void StartLive2DFramework() {
    // Testing each pointer makes repeated starts harmless, and an instance whose allocation failed
    // is tried again by the next call.
    if (JsonSharedTrue == nullptr) JsonSharedTrue = NewTracked<D_JsonBoolean>(true);
    if (JsonSharedFalse == nullptr) JsonSharedFalse = NewTracked<D_JsonBoolean>(false);
    if (JsonSharedError == nullptr) JsonSharedError = NewTracked<D_JsonError>("ERROR", true);
    if (JsonSharedNull == nullptr) JsonSharedNull = NewTracked<D_JsonNullValue>();
    if (JsonSharedEmptyKeys == nullptr) JsonSharedEmptyKeys = NewTracked<D_csmStringVector>();
}

// EndLive2DFramework does not call this, so the shared JSON values need this separate release.
void ReleaseJsonStatics() {
    DeleteTracked(JsonSharedTrue);
    DeleteTracked(JsonSharedFalse);
    DeleteTracked(JsonSharedError);
    DeleteTracked(JsonSharedNull);
    DeleteTracked(JsonSharedEmptyKeys);
}

void EndLive2DFramework() {
    if (Live2DRenderStates != nullptr) {
        // The saved states go first, because the pointer to them is stored in the block freed
        // next.
        FreeTrackedMemory(Live2DRenderStates->SavedStates);
        FreeTrackedMemory(Live2DRenderStates);
        Live2DRenderStates = nullptr;
    }
    DeleteTracked(Live2DFrameworkExtra);
}

Live2DIdManager* CreateLive2DIdManager() {
    auto* manager = static_cast<Live2DIdManager*>(DX_ALLOC(sizeof(Live2DIdManager)));
    if (manager == nullptr) return nullptr;
    // Zeroing gives an IdCount of 0 and null id slots. It must come before the lock is set up, or
    // it would wipe the lock.
    std::memset(manager, 0, sizeof(Live2DIdManager));
    InitTracedLock(&manager->Lock);
    return manager;
}

// The lock is deleted first, so no other thread may still be using the manager. The loop is held
// to both IdCount and kLive2DIdSlots, so it cannot run past the slots, and DeleteTracked skips
// empty ones.
void DeleteLive2DIdManager(Live2DIdManager* manager) {
    if (manager == nullptr) return;
    DeleteTracedLock(&manager->Lock);
    for (int i = 0; i < manager->IdCount && i < kLive2DIdSlots; ++i) {
        DeleteTracked(manager->Ids[i]);
    }
    manager->IdCount = 0;
    FreeTrackedMemory(manager);
}

}  // namespace ZiDaz
