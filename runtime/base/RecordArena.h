// One block of memory that a batch of records takes its lists and texts from, freed all at once.
// A map's event records hold hundreds of thousands of small lists and strings; taken one by one
// from the heap, allocating them and later freeing them made up most of the time spent reading a
// map. The arena hands out pieces of large chunks by moving a pointer and frees nothing until it
// is destroyed.
//
// It runs no destructors: what is placed in it must keep its own storage in the arena too (the
// lists and texts of the records mark such storage as borrowed and never free it). Whoever holds
// records whose storage lies here must keep the arena alive as long as the records. An arena held
// by a shared pointer hands out further counts on itself (shared_from_this), so that what lies in
// it keeps no count of its own and what is copied out of it may still share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

class RecordArena : public std::enable_shared_from_this<RecordArena> {
  public:
    // `firstChunk`: the size of the first chunk (the caller's estimate of what it will need).
    explicit RecordArena(std::size_t firstChunk = kSmallestChunk)
        : nextChunk_(std::clamp(firstChunk, kSmallestChunk, kLargestChunk)) {}
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;
    ~RecordArena() {
        while (chunks_) {
            Chunk* next = chunks_->next;
            std::free(chunks_);
            chunks_ = next;
        }
    }

    // `bytes` bytes aligned to `align` (a power of two, at most alignof(max_align_t)).
    void* Allocate(std::size_t bytes, std::size_t align = alignof(std::max_align_t)) {
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(next_) + align - 1) & ~(align - 1);
        if (at + bytes > reinterpret_cast<std::uintptr_t>(end_) || next_ == nullptr) {
            Grow(bytes + align);
            at = (reinterpret_cast<std::uintptr_t>(next_) + align - 1) & ~(align - 1);
        }
        next_ = reinterpret_cast<char*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }
    template <typename T>
    T* AllocateArray(std::size_t count) {
        return static_cast<T*>(Allocate(count * sizeof(T), alignof(T)));
    }

    // The bytes taken from the heap so far.
    std::size_t Reserved() const { return reserved_; }

  private:
    // Chunks stay small enough for the C library to serve them from its heap once the first were
    // freed, so that the memory of an arena freed is taken again by the next one without new page
    // faults.
    static constexpr std::size_t kSmallestChunk = 16 * 1024;
    static constexpr std::size_t kLargestChunk = 1024 * 1024;

    struct alignas(std::max_align_t) Chunk {
        Chunk* next;
    };

    void Grow(std::size_t atLeast) {
        std::size_t size = nextChunk_;
        if (size < atLeast + sizeof(Chunk)) size = atLeast + sizeof(Chunk);
        void* memory = std::malloc(size);
        if (memory == nullptr) throw std::bad_alloc();
        Chunk* chunk = static_cast<Chunk*>(memory);
        chunk->next = chunks_;
        chunks_ = chunk;
        next_ = reinterpret_cast<char*>(chunk + 1);
        end_ = static_cast<char*>(memory) + size;
        reserved_ += size;
        if (nextChunk_ < kLargestChunk) nextChunk_ *= 2;
        if (nextChunk_ > kLargestChunk) nextChunk_ = kLargestChunk;
    }

    Chunk* chunks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t nextChunk_;
    std::size_t reserved_ = 0;
};
