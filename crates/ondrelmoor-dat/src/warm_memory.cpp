// The pool behind WarmBytes: a few slots under a spin lock (held for a scan of sixteen slots,
// never across an allocation), which also serves builds without threads.
#include "warm_memory.hpp"

#include <array>
#include <atomic>
#include <utility>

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

}  // namespace

WarmBytes::WarmBytes(std::size_t size) { ensure(size); }

WarmBytes::WarmBytes(WarmBytes&& other) noexcept
    : block_(std::move(other.block_)), capacity_(std::exchange(other.capacity_, 0)) {}

WarmBytes& WarmBytes::operator=(WarmBytes&& other) noexcept {
    if (this != &other) {
        give_back();
        block_ = std::move(other.block_);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

WarmBytes::~WarmBytes() { give_back(); }

void WarmBytes::ensure(std::size_t size) {
    if (size <= capacity_ && block_) return;
    give_back();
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
            block_.reset(std::exchange(best->block, nullptr));
            capacity_ = std::exchange(best->capacity, 0);
            shared.bytes -= capacity_;
            return;
        }
    }
    const std::size_t rounded = size > SIZE_MAX - granule ? size : (size + granule - 1) / granule * granule;
    block_ = std::make_unique_for_overwrite<std::uint8_t[]>(rounded);
    capacity_ = rounded;
}

void WarmBytes::give_back() {
    if (!block_) return;
    Pool& shared = pool();
    {
        const Locked lock(shared);
        if (shared.bytes + capacity_ <= WarmBytes::kept_bytes) {
            for (Slot& slot : shared.slots) {
                if (slot.block == nullptr) {
                    slot = {block_.release(), capacity_};
                    shared.bytes += capacity_;
                    capacity_ = 0;
                    return;
                }
            }
        }
    }
    block_.reset();  // freed outside the lock
    capacity_ = 0;
}

}  // namespace ondrelmoor_dat
