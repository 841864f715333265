/*
 * Maps names to ids by linear probing over a power-of-two table whose entries refer by offset to
 * one text pool. Adding and finding share SlotOf, which ends because growth keeps half the slots
 * free. Entries go only all at once, so a probe may stop at the first unused slot.
 */
#include "runtime/world/EventNameIndex.h"

#include <algorithm>
#include <stdexcept>

void EventNameIndex::clear() {
    // The pool and the table keep their room for the next map's names.
    pool_.clear();
    std::fill(slots_.begin(), slots_.end(), Entry{});
    size_ = 0;
}

void EventNameIndex::reserve(std::size_t count) {
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) Grow(slots);
}

std::uint32_t EventNameIndex::Hash(std::string_view name) {
    // FNV-1a.
    std::uint32_t h = 2166136261u;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

std::size_t EventNameIndex::SlotOf(std::string_view name, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Entry& e = slots_[i];
        if (!e.used || (e.hash == hash && NameOf(e) == name)) return i;
    }
}

void EventNameIndex::Grow(std::size_t slots) {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(slots, Entry{});
    // The names are already distinct, so the stored hash and the next free slot suffice; no text
    // is compared.
    for (const Entry& e : old) {
        if (!e.used) continue;
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = e.hash & mask;
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = e;
    }
}

std::int32_t& EventNameIndex::operator[](std::string_view name) {
    // Growing comes before the slot is chosen because it moves the entries, which also invalidates
    // references returned earlier. The ninth name takes 16 slots to 32, as 18 > 16.
    if (2 * (size_ + 1) > slots_.size()) Grow(slots_.empty() ? 16 : 2 * slots_.size());
    const std::uint32_t hash = Hash(name);
    Entry& e = slots_[SlotOf(name, hash)];
    if (!e.used) {
        e.used = true;
        e.hash = hash;
        e.at = static_cast<std::uint32_t>(pool_.size());
        e.length = static_cast<std::uint32_t>(name.size());
        e.second = 0;
        pool_.append(name);
        ++size_;
    }
    return e.second;
}

const EventNameIndex::Entry* EventNameIndex::find(std::string_view name) const {
    // Without slots the mask would wrap to all ones and SlotOf would read outside the table.
    if (slots_.empty()) return end();
    const Entry& e = slots_[SlotOf(name, Hash(name))];
    return e.used ? &e : end();
}

std::int32_t EventNameIndex::at(std::string_view name) const {
    const Entry* e = find(name);
    if (e == end()) throw std::out_of_range("no map event of that name");
    return e->second;
}
