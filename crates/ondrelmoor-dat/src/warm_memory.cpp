// The pool behind WarmBytes: a few slots under a spin lock (held for a scan of the slots,
// never across an allocation), which also serves builds without threads.
#include "warm_memory.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "huge_pages.hpp"

namespace ondrelmoor_dat {

namespace {

struct Slot {
    std::uint8_t* block = nullptr;
    std::size_t capacity = 0;
};

struct Pool {
    std::atomic_flag busy;
    std::array<Slot, WarmBytes::kept_blocks> slots{};
    std::size_t bytes = 0;
};

Pool& pool() {
    static Pool shared;
    return shared;
}

class Locked {
public:
    explicit Locked(Pool& pool) : pool_(pool) {
        while (pool_.busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() { pool_.busy.clear(std::memory_order_release); }

private:
    Pool& pool_;
};

// Sizes are rounded up so that nearby requests share blocks.
constexpr std::size_t granule = std::size_t{64} << 10;

// From this size on, blocks are whole huge pages; below it, sizes round to the granule, so a block
// of a huge page or more is always one taken in huge pages.
constexpr std::size_t huge_from = huge_page_size / 4;

bool in_huge_pages(std::size_t capacity) { return capacity >= huge_page_size && huge_pages_advisable(); }

std::size_t rounded_up(std::size_t size, std::size_t step) { return size > SIZE_MAX - step ? size : (size + step - 1) / step * step; }

std::size_t capacity_for(std::size_t size) {
    const bool huge = size >= huge_from && huge_pages_advisable();
    return rounded_up(size, huge ? huge_page_size : granule);
}

}  // namespace

std::uint8_t* take_warm_block(std::size_t size, std::size_t& capacity) {
    {
        // The smallest kept block that is large enough.
        Pool& shared = pool();
        const Locked lock(shared);
        Slot* best = nullptr;
        for (Slot& slot : shared.slots) {
            if (slot.block != nullptr && slot.capacity >= size && (best == nullptr || slot.capacity < best->capacity)) {
                best = &slot;
            }
        }
        if (best != nullptr) {
            capacity = std::exchange(best->capacity, 0);
            shared.bytes -= capacity;
            return std::exchange(best->block, nullptr);
        }
    }
    capacity = capacity_for(size);
    if (in_huge_pages(capacity)) return reinterpret_cast<std::uint8_t*>(allocate_huge(capacity));
    return static_cast<std::uint8_t*>(::operator new(capacity));
}

std::size_t huge_once_past(std::size_t size, std::size_t past) { return size >= past ? std::max(size, huge_from) : size; }

void give_back_warm_block(std::uint8_t* block, std::size_t capacity) noexcept {
    if (block == nullptr) return;
    Pool& shared = pool();
    {
        const Locked lock(shared);
        if (shared.bytes + capacity <= WarmBytes::kept_bytes) {
            for (Slot& slot : shared.slots) {
                if (slot.block == nullptr) {
                    slot = {block, capacity};
                    shared.bytes += capacity;
                    return;
                }
            }
        }
    }
    // Freed outside the lock.
    if (in_huge_pages(capacity)) {
        release_huge(reinterpret_cast<std::byte*>(block), capacity);
    } else {
        ::operator delete(block, capacity);
    }
}

WarmBytes::WarmBytes(std::size_t size) { ensure(size); }

WarmBytes::WarmBytes(WarmBytes&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

WarmBytes& WarmBytes::operator=(WarmBytes&& other) noexcept {
    if (this != &other) {
        give_back();
        block_ = std::exchange(other.block_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

WarmBytes::~WarmBytes() { give_back(); }

void WarmBytes::ensure(std::size_t size) {
    if (size <= capacity_ && block_ != nullptr) return;
    give_back();
    std::size_t capacity = 0;
    block_ = take_warm_block(size, capacity);
    capacity_ = capacity;
}

void WarmBytes::give_back() {
    give_back_warm_block(std::exchange(block_, nullptr), std::exchange(capacity_, 0));
}

}  // namespace ondrelmoor_dat
