// FieldReader: the bounds-checked little-endian reader that names the field a failure is in.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "little_endian.hpp"
#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat {

/// Reads little-endian fields one after another from a byte span. The first failure is kept and
/// every later read returns 0 without moving, so a parser reads a whole record in straight-line
/// code and checks once. A named read attaches "While parsing field ..." and the caller's source
/// location to its failure; an unnamed read fails with the bare I/O error.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    /// For input that was cut short by an error of its own source (a failed file read): a field
    /// that runs past the end fails with that error instead of the end-of-input one.
    FieldReader(std::span<const std::uint8_t> bytes, std::optional<IoError> cut_short_by)
        : bytes_(bytes), cut_short_by_(std::move(cut_short_by)) {}

    [[nodiscard]] std::uint32_t u32(std::string_view field, std::string_view record,
                                    std::source_location where = std::source_location::current()) {
        const auto* at = take(4, [&] { return named_failure(end_of_input_u32(), field, record, where); });
        return at ? load_u32_le(at) : 0;
    }
    [[nodiscard]] std::uint32_t u32() {
        const auto* at = take(4, [&] { return BinReadError(end_of_input_u32()); });
        return at ? load_u32_le(at) : 0;
    }
    [[nodiscard]] std::int32_t i32() { return std::bit_cast<std::int32_t>(u32()); }
    [[nodiscard]] float f32() { return std::bit_cast<float>(u32()); }

    template <std::size_t N>
    [[nodiscard]] std::array<std::uint8_t, N> bytes(std::string_view field, std::string_view record,
                                                    std::source_location where = std::source_location::current()) {
        std::array<std::uint8_t, N> out{};
        const auto* at = take(N, [&] {
            IoError eof = cut_short_by_ ? *cut_short_by_
                                        : IoError::with_message(IoErrorKind::UnexpectedEof, "not enough bytes in reader");
            return named_failure(std::move(eof), field, record, where);
        });
        if (at) {
            for (std::size_t k = 0; k < N; ++k) out[k] = at[k];
        }
        return out;
    }

    [[nodiscard]] std::size_t remaining() const { return bytes_.size() - position_; }
    [[nodiscard]] bool failed() const { return error_.has_value(); }
    [[nodiscard]] std::optional<BinReadError> take_error() { return std::exchange(error_, std::nullopt); }

private:
    template <typename MakeError>
    const std::uint8_t* take(std::size_t count, MakeError&& make_error) {
        if (error_) return nullptr;
        if (count > remaining()) {
            error_.emplace(make_error());
            return nullptr;
        }
        const std::uint8_t* at = bytes_.data() + position_;
        position_ += count;
        return at;
    }

    // Out of line: inlined into a reader made without `cut_short_by`, GCC 12 at -O3 warns that the
    // optional's payload may be copied uninitialized (-Wmaybe-uninitialized, a false positive).
    // It only runs when a read fails.
    [[nodiscard, gnu::noinline, gnu::cold]] IoError end_of_input_u32() const {
        return cut_short_by_ ? *cut_short_by_ : IoError::fill_whole_buffer();
    }

    static BinReadError named_failure(IoError io, std::string_view field, std::string_view record,
                                      std::source_location where) {
        std::string message = "While parsing field '";
        message.append(field).append("' in ").append(record);
        return BinReadError(std::move(io), ContextFrame{std::move(message), where});
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::optional<IoError> cut_short_by_;
    std::optional<BinReadError> error_;
};

}  // namespace ondrelmoor_dat
