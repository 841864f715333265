// A list used like a vector that keeps its first N elements in itself and goes to the heap only
// beyond them. The event records hold many short lists (a command's few numeric arguments and
// strings, a move command's arguments, a page's contact bytes); as vectors each one cost a map
// load an allocation and a later free, which made up most of the time spent parsing a map's event
// records. Elements lie in one contiguous block (inline or on the heap), so data() and pointer
// iterators work as with a vector.
//
// A list's block may also be borrowed from a RecordArena (ReserveIn): the list then never frees it,
// and a change that needs more room moves the elements to a heap block of the list's own. A copy
// always owns its block; a move takes the block as it is, borrowed or not, so a list moved out of
// records read into an arena is good only as long as the arena. With no inline room (N = 0) the
// list is a plain vector that may borrow its block.
//
// A list whose elements were read whole into an arena (each keeping everything it holds in itself
// or in the arena) may be marked so (MarkHeldInArena): dropping it then leaves the elements
// without visiting them, as the arena frees their storage at once. A map's records are dropped
// that way without walking their millions of commands again. Anything that may change an element
// (every non-const access) takes the mark off, so elements changed since are destroyed as usual.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/base/RecordArena.h"

template <typename T, std::size_t N>
class InlineList {
  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    static constexpr std::size_t kInlineCount = N;

    InlineList() noexcept {}
    explicit InlineList(std::size_t count) { resize(count); }
    InlineList(std::size_t count, const T& value) { assign(count, value); }
    InlineList(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    InlineList(const std::vector<T>& values) { assign(values.begin(), values.end()); }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    InlineList(It first, It last) {
        assign(first, last);
    }
    InlineList(const InlineList& other) { assign(other.begin(), other.end()); }
    InlineList(InlineList&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        Take(other);
    }
    ~InlineList() {
        clear();
        FreeHeap();
    }

    // A copy owns its block, assigned or constructed: copied into a block borrowed from an arena,
    // the elements would be lost with that arena while the list lives on (a map's records
    // assigned over another map's).
    InlineList& operator=(const InlineList& other) {
        if (this == &other) return *this;
        if (Borrowed()) {
            clear();
            FreeHeap();
        }
        assign(other.begin(), other.end());
        return *this;
    }
    InlineList& operator=(InlineList&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            clear();
            FreeHeap();
            Take(other);
        }
        return *this;
    }
    InlineList& operator=(std::initializer_list<T> values) {
        assign(values.begin(), values.end());
        return *this;
    }
    InlineList& operator=(const std::vector<T>& values) {
        assign(values.begin(), values.end());
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return Capacity(); }
    // Non-const access may change an element: the list no longer vouches for its elements.
    T* data() {
        capacity_ &= ~kHeldInArena;
        return Elements();
    }
    const T* data() const { return OnHeap() ? heap_ : Inline(); }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    const T* cbegin() const { return begin(); }
    const T* cend() const { return end(); }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }

    void clear() {
        if (!HeldInArena()) std::destroy_n(Elements(), size_);
        capacity_ &= ~kHeldInArena;
        size_ = 0;
    }
    void reserve(std::size_t count) {
        if (count > Capacity()) MoveTo(count);
    }
    // Room for `count` elements taken from `arena` when the list has less: the elements move
    // there and the block is borrowed (never freed by the list).
    void ReserveIn(RecordArena& arena, std::size_t count) {
        if (count <= Capacity()) return;
        T* fresh = arena.AllocateArray<T>(count);
        std::uninitialized_move_n(data(), size_, fresh);
        std::destroy_n(data(), size_);
        FreeHeap();
        heap_ = fresh;
        capacity_ = static_cast<std::uint32_t>(count) | kBorrowed;
    }
    // Room for `count` elements, and the elements held, in the list itself or in `arena`: unlike
    // ReserveIn, a block of the list's own is left for one of the arena even when it has room.
    void PlaceIn(RecordArena& arena, std::size_t count) {
        if (OnHeap() && !Borrowed()) {
            const std::size_t room = std::max<std::size_t>(count, size_);
            T* fresh = arena.AllocateArray<T>(room);
            std::uninitialized_move_n(data(), size_, fresh);
            std::destroy_n(data(), size_);
            FreeHeap();
            heap_ = fresh;
            capacity_ = static_cast<std::uint32_t>(room) | kBorrowed;
            return;
        }
        ReserveIn(arena, count);
    }
    // Whether the list's block is borrowed from an arena.
    bool Borrowed() const { return (capacity_ & kBorrowed) != 0; }
    // Vouches that every element keeps everything it holds in itself or in an arena that outlives
    // the list, so that clearing or dropping the list need not destroy them. The next non-const
    // access takes the mark off.
    void MarkHeldInArena() { capacity_ |= kHeldInArena; }
    bool HeldInArena() const { return (capacity_ & kHeldInArena) != 0; }
    // New elements are value-initialised (0 for numbers), as a vector's are.
    void resize(std::size_t count) {
        if (count < size_) {
            std::destroy(data() + count, end());
        } else if (count > size_) {
            reserve(count);
            std::uninitialized_value_construct(end(), data() + count);
        }
        size_ = static_cast<std::uint32_t>(count);
    }
    void resize(std::size_t count, const T& value) {
        if (count < size_) {
            std::destroy(data() + count, end());
            size_ = static_cast<std::uint32_t>(count);
        } else {
            while (size_ < count) push_back(value);
        }
    }
    void assign(std::size_t count, const T& value) {
        const T copy = value;  // `value` may lie in this list
        clear();
        reserve(count);
        std::uninitialized_fill_n(data(), count, copy);
        size_ = static_cast<std::uint32_t>(count);
    }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    void assign(It first, It last) {
        if (Overlaps(first, last)) {
            // A range of this list itself: copy it aside first.
            const std::vector<T> copy(first, last);
            assign(copy.begin(), copy.end());
            return;
        }
        clear();
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<It>::iterator_category>) {
            const auto count = static_cast<std::size_t>(std::distance(first, last));
            reserve(count);
            std::uninitialized_copy(first, last, data());
            size_ = static_cast<std::uint32_t>(count);
        } else {
            for (; first != last; ++first) push_back(*first);
        }
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == Capacity()) {
            // Build the element first: the arguments may refer into the storage that moves.
            T made(std::forward<Args>(args)...);
            MoveTo(std::max<std::size_t>(2 * static_cast<std::size_t>(size_), 1));
            ::new (static_cast<void*>(end())) T(std::move(made));
        } else {
            ::new (static_cast<void*>(end())) T(std::forward<Args>(args)...);
        }
        return data()[size_++];
    }
    void pop_back() {
        --size_;
        std::destroy_at(end());
    }
    T* erase(const T* first, const T* last) {
        T* at = data() + (first - data());
        const std::size_t removed = static_cast<std::size_t>(last - first);
        if (removed == 0) return at;
        std::move(at + removed, end(), at);
        std::destroy(end() - removed, end());
        size_ -= static_cast<std::uint32_t>(removed);
        return at;
    }
    T* erase(const T* at) { return erase(at, at + 1); }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    T* insert(const T* at, It first, It last) {
        const std::size_t offset = static_cast<std::size_t>(at - data());
        std::vector<T> tail(std::make_move_iterator(data() + offset),
                            std::make_move_iterator(end()));
        resize(offset);
        for (; first != last; ++first) push_back(*first);
        for (T& t : tail) push_back(std::move(t));
        return data() + offset;
    }
    T* insert(const T* at, std::initializer_list<T> values) {
        return insert(at, values.begin(), values.end());
    }
    T* insert(const T* at, const T& value) {
        const T copy = value;  // `value` may lie in this list
        return insert(at, &copy, &copy + 1);
    }

    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(const InlineList& a, const InlineList& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const InlineList& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    static constexpr std::uint32_t kBorrowed = 0x80000000u;
    static constexpr std::uint32_t kHeldInArena = 0x40000000u;
    static constexpr std::size_t kMaxCapacity = 0x3FFFFFFFu;
    std::uint32_t Capacity() const { return capacity_ & ~(kBorrowed | kHeldInArena); }
    T* Elements() { return OnHeap() ? heap_ : Inline(); }
    bool OnHeap() const { return Capacity() > N; }
    T* Inline() { return std::launder(reinterpret_cast<T*>(inline_)); }
    const T* Inline() const { return std::launder(reinterpret_cast<const T*>(inline_)); }

    template <typename It>
    bool Overlaps(It first, It last) const {
        if constexpr (std::is_pointer_v<It>) {
            const auto* lo = reinterpret_cast<const unsigned char*>(data());
            const auto* hi = reinterpret_cast<const unsigned char*>(data() + Capacity());
            const auto* f = reinterpret_cast<const unsigned char*>(std::to_address(first));
            const auto* l = reinterpret_cast<const unsigned char*>(std::to_address(last));
            return first != last && std::less<>()(f, hi) && std::less<>()(lo, l);
        } else {
            (void)first;
            (void)last;
            return false;
        }
    }

    // Moves the elements into a heap block of room for `count` (at least the size; always more
    // than the inline room).
    void MoveTo(std::size_t count) {
        count = std::max(count, N + 1);
        if (count > kMaxCapacity) throw std::length_error("InlineList");
        std::allocator<T> allocator;
        T* fresh = allocator.allocate(count);
        std::uninitialized_move_n(data(), size_, fresh);
        std::destroy_n(data(), size_);
        FreeHeap();
        heap_ = fresh;
        capacity_ = static_cast<std::uint32_t>(count);
    }
    void FreeHeap() {
        if (OnHeap() && !Borrowed()) std::allocator<T>().deallocate(heap_, Capacity());
        capacity_ = N;
    }
    // Takes over the elements of `other`, which is left empty; this list holds nothing.
    void Take(InlineList& other) {
        if (other.OnHeap()) {
            heap_ = other.heap_;
            capacity_ = other.capacity_;
            other.capacity_ = N;
        } else {
            std::uninitialized_move_n(other.Inline(), other.size_, Inline());
            std::destroy_n(other.Inline(), other.size_);
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    std::uint32_t size_ = 0;
    // N while the elements lie inline; more once they lie in heap_; with kBorrowed set when that
    // block is an arena's, and kHeldInArena while the list vouches for its elements.
    std::uint32_t capacity_ = N;
    union {
        T* heap_;
        alignas(T) unsigned char inline_[N == 0 ? 1 : N * sizeof(T)];
    };
};
