// The reading peeks: a buffer that remembers its last read, and the visit's forward window.
#include "byte_peek.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ondrelmoor_dat {

namespace {

std::unexpected<DatError> end_of_file() { return std::unexpected(DatError(IoError::fill_whole_buffer())); }


// Large enough that a run of adjacent blocks costs one read (a system call costs as much as
// copying tens of kilobytes), small enough to stay in the cache between the read and the copies.
constexpr std::size_t thread_buffer_size = BytePeek::min_limit * 4;

#if defined(__MINGW32__)

// mingw-w64 may free a thread's emulated thread-local storage before that thread's thread-local
// destructors run (heap corruption at thread exit), so there the pool alone keeps the buffer warm
// from read to read.
}  // namespace

ReadPeek::ThreadBuffer::ThreadBuffer() {
    own_.ensure(thread_buffer_size);
    bytes_ = own_.first(thread_buffer_size);
}

ReadPeek::ThreadBuffer::~ThreadBuffer() = default;

#else

// Taken from the warm pool when a thread first reads, given back when it ends: a thread started
// for one walk finds the buffer of the one before.
struct KeptBuffer {
    WarmBytes bytes;
    bool lent = false;
};

KeptBuffer& kept_buffer() {
#if defined(__wasi__)
    // One thread, and no support for thread-local objects with destructors.
    static KeptBuffer kept;
#else
    thread_local KeptBuffer kept;
#endif
    return kept;
}

}  // namespace

ReadPeek::ThreadBuffer::ThreadBuffer() {
    KeptBuffer& kept = kept_buffer();
    if (kept.lent) {
        own_.ensure(thread_buffer_size);
        bytes_ = own_.first(thread_buffer_size);
        return;
    }
    kept.bytes.ensure(thread_buffer_size);
    kept.lent = true;
    bytes_ = kept.bytes.first(thread_buffer_size);
}

ReadPeek::ThreadBuffer::~ThreadBuffer() {
    if (own_.data() == nullptr) kept_buffer().lent = false;
}

#endif

std::expected<std::span<const std::uint8_t>, DatError> ReadPeek::peek(std::uint64_t offset, std::size_t wanted,
                                                                     std::size_t ahead) {
    const std::size_t size = std::min(wanted, buffer_.size());
    if (!peek_detail::holds(start_, filled_, offset, size)) {
        // With read-ahead on, a peek near the last read (either side: a tree's nodes may lie before
        // or after their parent) reads a wider stretch each time: half of it before the peek, or
        // all of it when the peek lies before the last read (a chain stepping back block by block).
        std::size_t behind = 0;
        if (most_more_ != 0) {
            const std::uint64_t end = start_ + filled_;
            const bool near = filled_ != 0 && offset + size + most_more_ >= start_ && offset <= end + most_more_;
            near_span_ = near ? std::min(std::max(2 * near_span_, size), most_more_) : 0;
            const std::size_t before = offset < start_ ? near_span_ : near_span_ / 2;
            behind = static_cast<std::size_t>(std::min<std::uint64_t>({offset, before, buffer_.size() - size}));
            ahead = std::max(ahead, near_span_ - behind);
        }
        const std::uint64_t from = offset - behind;
        const std::size_t wanted_here = behind + size;
        const std::uint64_t to_end = source_.length() - std::min(from, source_.length());
        const std::size_t fetch = static_cast<std::size_t>(std::min<std::uint64_t>(
            {std::uint64_t{wanted_here} + ahead, buffer_.size(), std::max<std::uint64_t>(to_end, wanted_here)}));
        const std::array<std::span<std::uint8_t>, 1> whole{buffer_.first(fetch)};
        auto got = source_.read_at(from, whole);
        std::uint64_t got_from = from;
        // A failing read of bytes besides those asked for may concern bytes the chain never uses.
        if (!got && fetch > size) {
            const std::array<std::span<std::uint8_t>, 1> just{buffer_.first(size)};
            got = source_.read_at(offset, just);
            got_from = offset;
        }
        if (!got) {
            filled_ = 0;
            return std::unexpected(DatError(std::move(got.error())));
        }
        start_ = got_from;
        filled_ = *got;
        if (start_ + filled_ < offset + size) return end_of_file();
    }
    return std::span<const std::uint8_t>(buffer_.data() + (offset - start_), size);
}

WindowPeek::WindowPeek(const ByteSource& source, std::size_t window_size)
    : source_(source),
      window_(window_size),
      window_size_(window_size) {}

std::expected<std::span<const std::uint8_t>, DatError> WindowPeek::peek(std::uint64_t offset, std::size_t wanted,
                                                                       std::size_t ahead) {
    const std::size_t size = std::min(wanted, limit());
    if (!covers(offset, size) && offset >= start_) {
        // The new window starts where the last one ended if that is near (nothing read twice, no
        // gap left that a chain stepping back would have to read on its own), at `offset` if the
        // peek starts inside the last one (whose bytes stay, behind the new window), and else an
        // eighth of a window before it.
        const std::uint64_t end = start_ + filled_;
        const std::uint64_t behind = offset >= end ? std::min<std::uint64_t>(offset - end, window_size_ / 8) : 0;
        // The window before the last is overwritten; the last one stays, behind the new one.
        previous_.ensure(window_size_);
        const std::array<std::span<std::uint8_t>, 1> whole{previous_.first(window_size_)};
        auto got = source_.read_at(offset - behind, whole);
        ++generation_;
        std::swap(window_, previous_);
        previous_start_ = start_;
        previous_filled_ = filled_;
        start_ = offset - behind;
        filled_ = got ? *got : 0;  // a failed refill leaves the read on its own to meet the error
    }
    if (covers(offset, size)) {
        return std::span<const std::uint8_t>(window_.data() + (offset - start_), size);
    }
    if (peek_detail::holds(previous_start_, previous_filled_, offset, size)) {
        return std::span<const std::uint8_t>(previous_.data() + (offset - previous_start_), size);
    }
    if (!behind_) {
        behind_buffer_.ensure(min_limit);
        behind_ = std::make_unique<ReadPeek>(source_, behind_buffer_.first(min_limit));
        behind_->read_more_when_near(min_limit);
    }
    ++generation_;
    return behind_->peek(offset, size, ahead);
}

}  // namespace ondrelmoor_dat
