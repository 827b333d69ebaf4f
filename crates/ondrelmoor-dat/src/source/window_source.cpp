// WindowSource: the refill rule and the copies out of the window.
#include "source/window_source.hpp"

#include "source/memory_source.hpp"

namespace ondrelmoor_dat {

WindowSource::WindowSource(const ByteSource& base, std::size_t window_size)
    : base_(base), window_(std::make_unique_for_overwrite<std::uint8_t[]>(window_size)), window_size_(window_size) {}

void WindowSource::slide_to(std::uint64_t offset, std::uint64_t wanted) const {
    const std::uint64_t end = start_ + filled_;
    if (offset < end || offset >= base_.length() || wanted > window_size_ - window_size_ / 8) return;
    // An eighth of the window stays behind the read: chains often step back a little (a record
    // rewritten into freed blocks just before its first one).
    const std::uint64_t behind = std::min<std::uint64_t>(offset - start_, window_size_ / 8);
    const std::array<std::span<std::uint8_t>, 1> whole{std::span(window_.get(), window_size_)};
    auto got = base_.read_at(offset - behind, whole);
    start_ = offset - behind;
    filled_ = got ? *got : 0;  // a failed refill leaves the read itself to meet the error
}

std::expected<std::size_t, IoError> WindowSource::read_at(std::uint64_t offset,
                                                          std::span<const std::span<std::uint8_t>> parts) const {
    std::uint64_t wanted = 0;
    for (const auto part : parts) wanted += part.size();
    slide_to(offset, wanted);
    const bool inside = offset >= start_ && offset - start_ <= filled_;
    const bool window_reaches_end = start_ + filled_ == base_.length();
    if (inside && (offset + wanted <= start_ + filled_ || window_reaches_end)) {
        const std::span<const std::uint8_t> window(window_.get(), filled_);
        return copy_from_memory(window.subspan(static_cast<std::size_t>(offset - start_)), 0, parts);
    }
    return base_.read_at(offset, parts);
}

std::span<const std::uint8_t> WindowSource::view(std::uint64_t offset, std::size_t length) const {
    slide_to(offset, length);
    if (offset < start_ || offset - start_ > filled_ || filled_ - (offset - start_) < length) return {};
    return {window_.get() + (offset - start_), length};
}

}  // namespace ondrelmoor_dat
