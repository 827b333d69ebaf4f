// CallbackSource: an archive read through the caller's odat_reader.
#pragma once

#include <algorithm>
#include <string>

#include "ondrelmoor_dat/byte_source.hpp"
#include "ondrelmoor_dat/ondrelmoor_dat.h"

namespace ondrelmoor_dat::c_api {

/// Owns the reader: its release runs once, when the archive (or a failed open) lets go of it.
class CallbackSource final : public ByteSource {
public:
    explicit CallbackSource(const odat_reader& reader) : reader_(reader) {}
    ~CallbackSource() override {
        if (reader_.release != nullptr) reader_.release(reader_.user);
    }

    [[nodiscard]] std::uint64_t length() const override { return reader_.length; }

    // Callers in other languages often hand back less than asked (a socket, a paged buffer), so a
    // short read is asked again; only a read of nothing ends the source early.
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        std::size_t total = 0;
        for (const auto part : parts) {
            std::size_t filled = 0;
            while (filled < part.size()) {
                const std::uint64_t at = offset + total;
                if (at >= reader_.length) return total;
                const auto asked =
                    static_cast<std::size_t>(std::min<std::uint64_t>(part.size() - filled, reader_.length - at));
                std::size_t got = 0;
                if (const int code = reader_.read_at(reader_.user, at, part.data() + filled, asked, &got); code != 0) {
                    return std::unexpected(IoError::with_message(
                        IoErrorKind::Other, "the read callback failed with code " + std::to_string(code)));
                }
                if (got > asked) {
                    return std::unexpected(IoError::with_message(
                        IoErrorKind::Other, "the read callback reported " + std::to_string(got) + " bytes read of " +
                                                std::to_string(asked) + " asked"));
                }
                if (got == 0) return total;
                filled += got;
                total += got;
            }
        }
        return total;
    }

private:
    odat_reader reader_;
};

}  // namespace ondrelmoor_dat::c_api
