// BytePeek: how the chain walker gets bytes. A view where the bytes already lie in memory (an
// image, a mapping, the visit's window); a read into a buffer of the peek's own where they do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <span>

#include "ondrelmoor_dat/byte_source.hpp"
#include "ondrelmoor_dat/error.hpp"
#include "warm_memory.hpp"

namespace ondrelmoor_dat {

namespace peek_detail {

// Whether [offset, offset + size) lies inside the `filled` bytes read from `start`.
[[nodiscard]] inline bool holds(std::uint64_t start, std::size_t filled, std::uint64_t offset, std::size_t size) {
    return offset >= start && offset - start <= filled && filled - (offset - start) >= size;
}

}  // namespace peek_detail

/// One peek serves one walk at a time, on one thread.
class BytePeek {
public:
    BytePeek() = default;
    BytePeek(const BytePeek&) = delete;
    BytePeek& operator=(const BytePeek&) = delete;
    virtual ~BytePeek() = default;

    /// The bytes at `offset`, which the caller has checked lie inside the source: at most
    /// `min(wanted, limit())` of them and at least `min(wanted, min_limit)` (a caller wanting more
    /// peeks again from where the view ends); valid until the next peek. `ahead` says how many bytes after them the caller
    /// expects to want next, so that a peek that has to read may fetch them in the same read.
    /// Fails with the source's error, or with an end of file where the source holds fewer bytes
    /// than its length promised.
    [[nodiscard]] virtual std::expected<std::span<const std::uint8_t>, DatError> peek(std::uint64_t offset,
                                                                                    std::size_t wanted,
                                                                                    std::size_t ahead) = 0;

    /// The longest view this peek gives; never below `min_limit`.
    [[nodiscard]] virtual std::size_t limit() const = 0;

    static constexpr std::size_t min_limit = 64 << 10;
    /// Whether a peek may have to read, and so cares what comes `ahead`.
    static constexpr bool reads = true;
};

/// Views straight into bytes that lie in memory: never a copy.
class MemoryPeek final : public BytePeek {
public:
    explicit MemoryPeek(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::expected<std::span<const std::uint8_t>, DatError> peek(std::uint64_t offset, std::size_t wanted,
                                                                            std::size_t) override {
        return bytes_.subspan(static_cast<std::size_t>(offset), wanted);
    }
    [[nodiscard]] std::size_t limit() const override { return std::numeric_limits<std::size_t>::max(); }
    static constexpr bool reads = false;

    /// Every byte of the source.
    [[nodiscard]] std::span<const std::uint8_t> held() const { return bytes_; }

    /// Where the byte at `offset` lies, or null past the end.
    [[nodiscard]] const std::uint8_t* resident(std::uint64_t offset) const {
        return offset < bytes_.size() ? bytes_.data() + offset : nullptr;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

/// Positioned reads into a buffer of its own, which keeps what the last read fetched: a peek that
/// the buffer already holds (the next block of a chain read ahead) costs no read.
class ReadPeek final : public BytePeek {
public:
    /// `buffer` is at least `min_limit` bytes and outlives the peek.
    ReadPeek(const ByteSource& source, std::span<std::uint8_t> buffer) : source_(source), buffer_(buffer) {}

    [[nodiscard]] std::expected<std::span<const std::uint8_t>, DatError> peek(std::uint64_t offset, std::size_t wanted,
                                                                            std::size_t ahead) override;
    [[nodiscard]] std::size_t limit() const override { return buffer_.size(); }

    /// From now on, a peek that misses near the last read (within `most` bytes of it, either
    /// side) reads a wider stretch around itself each time, up to `most` bytes more than asked,
    /// half before it; a peek far from it reads no more than asked. Many small peeks that stay
    /// close (a directory whose nodes lie together, before or after their parents) then cost few
    /// reads, and scattered ones no more bytes than before.
    void read_more_when_near(std::size_t most) { most_more_ = most; }

    /// Reads from `offset` straight into `parts`, bypassing the buffer (bytes too many for it):
    /// how many bytes were stored, fewer where the source ends.
    [[nodiscard]] std::expected<std::size_t, DatError> read_into(std::uint64_t offset,
                                                                 std::span<const std::span<std::uint8_t>> parts) {
        auto got = source_.read_at(offset, parts);
        if (!got) return std::unexpected(DatError(std::move(got.error())));
        return *got;
    }

    /// The calling thread's buffer for a read peek, kept from call to call so that reading a
    /// record costs no allocation; a read that starts while the thread's buffer is in use (a
    /// read callback that reads another archive) gets a buffer of its own.
    class ThreadBuffer {
    public:
        ThreadBuffer();
        ThreadBuffer(const ThreadBuffer&) = delete;
        ThreadBuffer& operator=(const ThreadBuffer&) = delete;
        ~ThreadBuffer();
        [[nodiscard]] std::span<std::uint8_t> bytes() const { return bytes_; }

    private:
        WarmBytes own_;
        std::span<std::uint8_t> bytes_;
    };

private:
    const ByteSource& source_;
    std::span<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
    std::size_t most_more_ = 0;
    std::size_t near_span_ = 0;  // how much more than asked the last near miss read
};

/// The visit's window: the file read front to back in large reads, each view where it lies in
/// the window. The window only moves forward, and starts where the last one ended when the view
/// that moves it lies near there, so a file read through it is read once. The window before keeps
/// its bytes until the next move: chains often step back a little (a record rewritten into freed
/// blocks just before its first one), and find them there. A view behind both is read through a
/// small buffer of its own, as a lone record would be; views behind that follow each other closely
/// (a chain stepping back block by block past both windows) read a wider stretch each time.
class WindowPeek final : public BytePeek {
public:
    WindowPeek(const ByteSource& source, std::size_t window_size);

    [[nodiscard]] std::expected<std::span<const std::uint8_t>, DatError> peek(std::uint64_t offset, std::size_t wanted,
                                                                            std::size_t ahead) override;
    [[nodiscard]] std::size_t limit() const override { return window_size_ - window_size_ / 8; }

    /// Whether the window holds the `size` bytes at `offset` now.
    [[nodiscard]] bool covers(std::uint64_t offset, std::size_t size) const {
        return peek_detail::holds(start_, filled_, offset, size);
    }

    /// The bytes the window holds now, and where in the source they start.
    [[nodiscard]] std::span<const std::uint8_t> held() const { return window_.first(filled_); }
    [[nodiscard]] std::uint64_t held_from() const { return start_; }

    /// Counts the peeks that may have overwritten bytes an earlier view showed (the window moved,
    /// or a read behind it): views taken while it stays the same are all still valid.
    [[nodiscard]] std::uint64_t generation() const { return generation_; }

private:
    const ByteSource& source_;
    std::uint64_t generation_ = 0;
    WarmBytes window_;
    std::size_t window_size_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
    // The window the last move left behind: a chain stepping back further than the window keeps
    // (up to a window's length, in the benchmark's fragmented archive) finds its bytes still there.
    WarmBytes previous_;
    std::uint64_t previous_start_ = 0;
    std::size_t previous_filled_ = 0;
    WarmBytes behind_buffer_;
    std::unique_ptr<ReadPeek> behind_;
};

}  // namespace ondrelmoor_dat
