// WarmBytes: scratch memory that outlives the read that used it, so that the next read finds it
// already faulted in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ondrelmoor_dat {

/// A buffer of at least the size asked for, uninitialised, taken from a small pool shared by
/// every thread and given back when destroyed. A visit needs a window, a record buffer and its
/// sorting arrays, half a megabyte to a few; fresh memory costs a page fault per 4 KiB (about
/// 10 µs each on a virtual machine, where a visit of 20 MB takes 10 ms), and the allocator hands
/// large blocks back to the system when they are freed, or, on a thread of its own, soon after.
/// The pool keeps at most `kept_blocks` blocks and `kept_bytes` bytes.
class WarmBytes {
public:
    static constexpr std::size_t kept_blocks = 16;
    static constexpr std::size_t kept_bytes = std::size_t{16} << 20;

    WarmBytes() = default;
    /// Throws std::bad_alloc as `new` does.
    explicit WarmBytes(std::size_t size);
    WarmBytes(WarmBytes&& other) noexcept;
    WarmBytes& operator=(WarmBytes&& other) noexcept;
    WarmBytes(const WarmBytes&) = delete;
    WarmBytes& operator=(const WarmBytes&) = delete;
    ~WarmBytes();

    [[nodiscard]] std::uint8_t* data() const { return block_.get(); }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] std::span<std::uint8_t> first(std::size_t size) const { return {block_.get(), size}; }

    /// At least `size` bytes, keeping nothing of what it held: a larger buffer replaces this one
    /// when it is too small.
    void ensure(std::size_t size);

private:
    void give_back();

    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t capacity_ = 0;
};

}  // namespace ondrelmoor_dat
