// The map's index from event name to event id, rebuilt at every map load (a later event of the
// same name replaces an earlier one). A map with thousands of events made a tree of as many nodes,
// each with its own copy of the name, on every load and freed it on the next; this index keeps
// the names in one text pool and the entries in one open-addressed table, so that a rebuild costs
// a few allocations, and a look-up one hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class EventNameIndex {
  public:
    // One name's entry; `second` is the event id (named as a map's entry is).
    struct Entry {
        std::uint32_t at = 0;      // the name's first byte in the pool
        std::uint32_t length = 0;  // the name's length in bytes
        std::int32_t second = 0;
        std::uint32_t hash = 0;
        bool used = false;
    };

    void clear();
    // Sets up the table for about `count` names, so that adding them does not grow it.
    void reserve(std::size_t count);
    // The id of `name`, added as 0 when the index does not have it.
    std::int32_t& operator[](std::string_view name);
    // The entry of `name`, or end().
    const Entry* find(std::string_view name) const;
    const Entry* end() const { return nullptr; }
    // The id of `name`; throws std::out_of_range when the index does not have it.
    std::int32_t at(std::string_view name) const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    static std::uint32_t Hash(std::string_view name);
    std::string_view NameOf(const Entry& e) const { return {pool_.data() + e.at, e.length}; }
    // The slot that holds `name` or the free slot where it goes; the table has a free slot.
    std::size_t SlotOf(std::string_view name, std::uint32_t hash) const;
    void Grow(std::size_t slots);

    std::string pool_;
    // A power of two long (or empty), at most half used.
    std::vector<Entry> slots_;
    std::size_t size_ = 0;
};
