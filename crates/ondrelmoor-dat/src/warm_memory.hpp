// WarmBytes: scratch memory that outlives the read that used it, so that the next read finds it
// already faulted in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ondrelmoor_dat {

/// A block of at least `size` bytes from the pool, or a new one; its size in `capacity`. Throws
/// std::bad_alloc as `new` does.
std::uint8_t* take_warm_block(std::size_t size, std::size_t& capacity);
/// Keeps a block from take_warm_block for a later take, or frees it when the pool is full.
void give_back_warm_block(std::uint8_t* block, std::size_t capacity) noexcept;
/// `size`, or, once it reaches `past`, no less than the size from which blocks are taken in huge
/// pages: a buffer that outgrows small sizes then faults in once per 2 MiB, not once per 4 KiB.
[[nodiscard]] std::size_t huge_once_past(std::size_t size, std::size_t past);

/// A buffer of at least the size asked for, uninitialised, taken from a small pool shared by
/// every thread and given back when destroyed. A visit needs a window, a record buffer and its
/// sorting arrays, half a megabyte to a few; fresh memory costs a page fault per 4 KiB (about
/// 10 µs each on a virtual machine, where a visit of 20 MB takes 10 ms), and the allocator hands
/// large blocks back to the system when they are freed, or, on a thread of its own, soon after.
/// The pool keeps at most `kept_blocks` blocks and `kept_bytes` bytes, enough for the index of a
/// million entries (whose blocks come from it too) and a visit's scratch. A block of at least a
/// quarter of a huge page is taken in whole huge pages where the system backs them, so that a
/// fresh process faults it in once per 2 MiB; the visit's blocks (a 512 KiB window, sorting
/// arrays of 8 bytes a record) then hold up to four times what they use.
class WarmBytes {
public:
    static constexpr std::size_t kept_blocks = 24;
    static constexpr std::size_t kept_bytes = std::size_t{32} << 20;

    WarmBytes() = default;
    /// Throws std::bad_alloc as `new` does.
    explicit WarmBytes(std::size_t size);
    WarmBytes(WarmBytes&& other) noexcept;
    WarmBytes& operator=(WarmBytes&& other) noexcept;
    WarmBytes(const WarmBytes&) = delete;
    WarmBytes& operator=(const WarmBytes&) = delete;
    ~WarmBytes();

    [[nodiscard]] std::uint8_t* data() const { return block_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] std::span<std::uint8_t> first(std::size_t size) const { return {block_, size}; }

    /// At least `size` bytes, keeping nothing of what it held: a larger buffer replaces this one
    /// when it is too small.
    void ensure(std::size_t size);

private:
    void give_back();

    std::uint8_t* block_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace ondrelmoor_dat
