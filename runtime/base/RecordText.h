// A text of a data record (a command's string argument, a move command's text): UTF-8 bytes kept
// with a terminating zero, either in a heap block of the text's own or borrowed from the
// RecordArena the record was read into (In), which the text never frees. Records read from a map
// file thus take their texts without one heap block each. It reads like a constant std::string
// (and turns into one where one is asked for); a copy always owns its bytes, a move takes them as
// they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "runtime/base/RecordArena.h"

class RecordText {
  public:
    using value_type = char;
    using size_type = std::size_t;
    using const_iterator = const char*;
    static constexpr std::size_t npos = std::string::npos;

    RecordText() noexcept = default;
    RecordText(std::string_view text) { Own(text); }
    RecordText(const char* text) { Own(std::string_view(text)); }
    RecordText(const std::string& text) { Own(std::string_view(text)); }
    RecordText(const RecordText& other) { Own(other.view()); }
    RecordText(RecordText&& other) noexcept
        : data_(other.data_), size_(other.size_), owned_(other.owned_) {
        other.Forget();
    }
    ~RecordText() { Free(); }

    RecordText& operator=(const RecordText& other) {
        if (this != &other) Replace(other.view());
        return *this;
    }
    RecordText& operator=(RecordText&& other) noexcept {
        if (this != &other) {
            Free();
            data_ = other.data_, size_ = other.size_, owned_ = other.owned_;
            other.Forget();
        }
        return *this;
    }
    RecordText& operator=(std::string_view text) {
        Replace(text);
        return *this;
    }
    RecordText& operator=(const char* text) { return *this = std::string_view(text); }
    RecordText& operator=(const std::string& text) { return *this = std::string_view(text); }
    void clear() { *this = RecordText(); }

    // A text whose bytes (and zero) are placed in `arena` and borrowed from it.
    static RecordText In(RecordArena& arena, std::string_view text) {
        RecordText made;
        if (!text.empty()) {
            char* bytes = static_cast<char*>(arena.Allocate(text.size() + 1, 1));
            std::memcpy(bytes, text.data(), text.size());
            bytes[text.size()] = '\0';
            made.data_ = bytes;
            made.size_ = static_cast<std::uint32_t>(text.size());
        }
        return made;
    }

    const char* data() const { return data_; }
    const char* c_str() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t length() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + size_; }
    char operator[](std::size_t i) const { return data_[i]; }
    std::string_view view() const { return {data_, size_}; }
    std::string str() const { return std::string(data_, size_); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return str(); }
    // Whether the bytes are borrowed from an arena.
    bool Borrowed() const { return size_ != 0 && !owned_; }

    friend bool operator==(const RecordText& a, const RecordText& b) {
        return a.view() == b.view();
    }
    friend bool operator==(const RecordText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const RecordText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const RecordText& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const RecordText& text) {
        return out << text.view();
    }

  private:
    void Own(std::string_view text) {
        if (text.empty()) return;
        char* bytes = new char[text.size() + 1];
        std::memcpy(bytes, text.data(), text.size());
        bytes[text.size()] = '\0';
        data_ = bytes;
        size_ = static_cast<std::uint32_t>(text.size());
        owned_ = true;
    }
    void Replace(std::string_view text) {
        // `text` may lie in this text's own bytes.
        RecordText fresh(text);
        *this = std::move(fresh);
    }
    void Free() {
        if (owned_) delete[] data_;
    }
    void Forget() {
        data_ = "";
        size_ = 0;
        owned_ = false;
    }

    const char* data_ = "";
    std::uint32_t size_ = 0;
    bool owned_ = false;
};
