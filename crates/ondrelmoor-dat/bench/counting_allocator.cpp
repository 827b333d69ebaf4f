// Global operator new and delete that keep the bytes in use and their peak, so that the suite can
// report the memory `open` needs beside the memory its index keeps.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "counting_allocator.hpp"

namespace {

std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};

// Blocks aligned beyond a page are the library's huge-page blocks, always freed with their size.
// They are counted at that size: an aligned block from a fresh mapping reports as usable the whole
// rest of the mapping, up to twice what was asked.
constexpr std::size_t page = 4096;

std::size_t aligned_size(std::size_t size, std::size_t alignment) {
    return size == 0 ? alignment : (size + alignment - 1) / alignment * alignment;
}

void count(std::size_t bytes) {
    const std::size_t now = in_use += bytes;
    for (std::size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
}

void* allocate(std::size_t size) {
    void* at = std::malloc(size == 0 ? 1 : size);
    if (at == nullptr) throw std::bad_alloc();
    count(malloc_usable_size(at));
    return at;
}

void* allocate_aligned(std::size_t size, std::size_t alignment) {
    void* at = std::aligned_alloc(alignment, aligned_size(size, alignment));  // wants a multiple of it
    if (at == nullptr) throw std::bad_alloc();
    count(alignment > page ? aligned_size(size, alignment) : malloc_usable_size(at));
    return at;
}

void release(void* at) {
    if (at == nullptr) return;
    in_use -= malloc_usable_size(at);
    std::free(at);
}

void release_aligned(void* at, std::size_t size, std::size_t alignment) {
    if (at == nullptr) return;
    in_use -= alignment > page ? aligned_size(size, alignment) : malloc_usable_size(at);
    std::free(at);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* at) noexcept { release(at); }
void operator delete[](void* at) noexcept { release(at); }
void operator delete(void* at, std::size_t) noexcept { release(at); }
void operator delete[](void* at, std::size_t) noexcept { release(at); }
// The library takes its large blocks aligned to huge pages.
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, static_cast<std::size_t>(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, static_cast<std::size_t>(alignment)); }
void operator delete(void* at, std::align_val_t) noexcept { release(at); }
void operator delete[](void* at, std::align_val_t) noexcept { release(at); }
void operator delete(void* at, std::size_t size, std::align_val_t alignment) noexcept {
    release_aligned(at, size, static_cast<std::size_t>(alignment));
}
void operator delete[](void* at, std::size_t size, std::align_val_t alignment) noexcept {
    release_aligned(at, size, static_cast<std::size_t>(alignment));
}

namespace ondrelmoor_dat::bench {

std::size_t bytes_in_use() { return in_use.load(); }
void reset_peak() { peak = in_use.load(); }
std::size_t peak_bytes() { return peak.load(); }

}  // namespace ondrelmoor_dat::bench
