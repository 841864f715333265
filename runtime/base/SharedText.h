// A text that never changes once made, shared by its copies: copying one copies a pointer, and two
// copies of one text compare equal without reading their bytes. The texts a script hands to many
// records at once (one string shown on a hundred thousand pictures, each keeping it as its source,
// its started text and its working text) are kept once. It reads like a constant std::string and
// turns into one where one is asked for; assigning a string makes a new text.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

class SharedText {
  public:
    static constexpr std::size_t npos = std::string::npos;

    SharedText() noexcept = default;
    SharedText(std::string text) { Take(std::move(text)); }
    SharedText(std::string_view text) { Take(std::string(text)); }
    SharedText(const char* text) { Take(std::string(text)); }

    SharedText& operator=(std::string text) {
        Take(std::move(text));
        return *this;
    }
    SharedText& operator=(std::string_view text) { return *this = std::string(text); }
    SharedText& operator=(const char* text) { return *this = std::string(text); }
    SharedText& operator+=(std::string_view more) { return *this = str() + std::string(more); }
    void assign(const char* bytes, std::size_t count) { *this = std::string(bytes, count); }
    void clear() noexcept { block_.reset(); }

    const std::string& str() const { return block_ ? *block_ : Empty(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    std::size_t size() const { return block_ ? block_->size() : 0; }
    std::size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    char operator[](std::size_t i) const { return (*block_)[i]; }
    std::string substr(std::size_t from, std::size_t count = npos) const {
        return str().substr(from, count);
    }
    std::size_t find(std::string_view part, std::size_t from = 0) const {
        return str().find(part, from);
    }
    // Whether both hold the one text made once (then they are equal whatever its bytes).
    bool SameBlock(const SharedText& other) const { return block_ == other.block_; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.block_ == b.block_ || a.str() == b.str();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
        return out << text.str();
    }

  private:
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    // The empty text holds no block, so that every empty text is the same.
    void Take(std::string text) {
        if (text.empty()) {
            block_.reset();
        } else {
            block_ = std::make_shared<const std::string>(std::move(text));
        }
    }

    std::shared_ptr<const std::string> block_;
};
