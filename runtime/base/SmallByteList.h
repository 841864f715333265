// A list of bytes used like a vector of them that keeps up to 16 bytes in itself. The lists it
// stands for are a handful of bytes long (a character's setting bytes), and every character of a
// map had to allocate one: holding them inline spares a map load an allocation per event, in the
// same space as an empty vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

class SmallByteList {
  public:
    using value_type = std::uint8_t;
    static constexpr std::size_t kInlineBytes = 16;

    SmallByteList() = default;
    SmallByteList(std::size_t count, std::uint8_t value) { assign(count, value); }
    SmallByteList(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    SmallByteList(const SmallByteList& other) { assign(other.begin(), other.end()); }
    SmallByteList(SmallByteList&& other) noexcept { Take(other); }
    ~SmallByteList() { Release(); }

    SmallByteList& operator=(const SmallByteList& other) {
        assign(other.begin(), other.end());
        return *this;
    }
    SmallByteList& operator=(SmallByteList&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    SmallByteList& operator=(const std::vector<std::uint8_t>& bytes) {
        assign(bytes.data(), bytes.data() + bytes.size());
        return *this;
    }
    SmallByteList& operator=(std::initializer_list<std::uint8_t> bytes) {
        assign(bytes.begin(), bytes.end());
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* data() { return OnHeap() ? heap_ : inline_; }
    const std::uint8_t* data() const { return OnHeap() ? heap_ : inline_; }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::uint8_t& operator[](std::size_t i) { return data()[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }

    void clear() { size_ = 0; }
    // Any range, also one inside this list.
    void assign(const std::uint8_t* first, const std::uint8_t* last) {
        const std::size_t count = static_cast<std::size_t>(last - first);
        if (count > capacity_) {
            Grow(count, first, count);
        } else if (count > 0) {
            std::memmove(data(), first, count);
        }
        size_ = static_cast<std::uint32_t>(count);
    }
    void assign(std::size_t count, std::uint8_t value) {
        if (count > capacity_) Grow(count, nullptr, 0);
        if (count > 0) std::memset(data(), value, count);
        size_ = static_cast<std::uint32_t>(count);
    }
    // New bytes are 0.
    void resize(std::size_t count) {
        if (count > capacity_) Grow(count, data(), size_);
        if (count > size_) std::memset(data() + size_, 0, count - size_);
        size_ = static_cast<std::uint32_t>(count);
    }
    void push_back(std::uint8_t value) {
        if (size_ == capacity_) Grow(2 * static_cast<std::size_t>(capacity_), data(), size_);
        data()[size_++] = value;
    }

    bool operator==(const SmallByteList& other) const {
        return size_ == other.size_ &&
               (size_ == 0 || std::memcmp(data(), other.data(), size_) == 0);
    }

  private:
    bool OnHeap() const { return capacity_ > kInlineBytes; }
    // A heap buffer of `capacity` bytes that starts with the `keep` bytes at `from` (which may lie
    // in the old buffer, freed only afterwards).
    void Grow(std::size_t capacity, const std::uint8_t* from, std::size_t keep) {
        auto* fresh = new std::uint8_t[capacity];
        if (keep > 0) std::memcpy(fresh, from, keep);
        Release();
        heap_ = fresh;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    void Release() {
        if (OnHeap()) delete[] heap_;
        capacity_ = kInlineBytes;
    }
    // Takes over the bytes of `other`, which is left empty; this list holds nothing of its own.
    void Take(SmallByteList& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.OnHeap())
            heap_ = other.heap_;
        else
            std::memcpy(inline_, other.inline_, size_);
        other.size_ = 0;
        other.capacity_ = kInlineBytes;
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInlineBytes;
    union {
        std::uint8_t inline_[kInlineBytes] = {};
        std::uint8_t* heap_;
    };
};
