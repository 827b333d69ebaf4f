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

void* allocate(std::size_t size, std::size_t alignment = 0) {
    // aligned_alloc wants a size that is a multiple of the alignment.
    void* at = alignment == 0 ? std::malloc(size == 0 ? 1 : size)
                              : std::aligned_alloc(alignment, size == 0 ? alignment : (size + alignment - 1) / alignment * alignment);
    if (at == nullptr) throw std::bad_alloc();
    const std::size_t now = in_use += malloc_usable_size(at);
    for (std::size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return at;
}

void release(void* at) {
    if (at == nullptr) return;
    in_use -= malloc_usable_size(at);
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
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate(size, static_cast<std::size_t>(alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate(size, static_cast<std::size_t>(alignment)); }
void operator delete(void* at, std::align_val_t) noexcept { release(at); }
void operator delete[](void* at, std::align_val_t) noexcept { release(at); }
void operator delete(void* at, std::size_t, std::align_val_t) noexcept { release(at); }
void operator delete[](void* at, std::size_t, std::align_val_t) noexcept { release(at); }

namespace ondrelmoor_dat::bench {

std::size_t bytes_in_use() { return in_use.load(); }
void reset_peak() { peak = in_use.load(); }
std::size_t peak_bytes() { return peak.load(); }

}  // namespace ondrelmoor_dat::bench
