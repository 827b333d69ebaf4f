// What the front ends say about an archive: ids as text, the summary `info` shows, and why a
// file that failed to open is not an archive. One home, so that the tool, the C ABI (and through
// it Python and the browser) word these the same way.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "ondrelmoor_dat/byte_source.hpp"
#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/lib.hpp"

namespace ondrelmoor_dat {

/// `0x0A000100`: an id (or any 32-bit word) as the project prints it, eight upper-case digits.
[[nodiscard]] std::string hex_id(std::uint32_t id);
/// `0x0A`: a type (an id's top byte), two upper-case digits.
[[nodiscard]] std::string hex_type(std::uint8_t type);
/// An id's type: its top byte.
[[nodiscard]] constexpr std::uint8_t type_of(std::uint32_t id) { return static_cast<std::uint8_t>(id >> 24); }

/// The counts `ondrelmoor-dat info` shows below the header.
struct ArchiveSummary {
    std::uint64_t records = 0;
    std::uint64_t compressed = 0;
    std::uint64_t stored_bytes = 0;
    /// The first record of the largest stored size, in id order; meaningless when `records` is 0.
    std::uint32_t largest_id = 0;
    std::uint32_t largest_size = 0;
    std::array<std::uint64_t, 256> per_type{};  // records by type
};

[[nodiscard]] ArchiveSummary summarize(const FileIndex& index);

/// What a file's header claims against the file's length, for bytes that failed to open as an
/// archive: the error says what failed but not where, and the claims usually show why (a block
/// size or a directory root that no archive would have), e.g. "its header gives block size 1024
/// and the directory root at offset 0x00000400, in a file of 211418 bytes", or "the file has 12
/// bytes, and an archive's header alone ends at byte 400". Empty when nothing can be read.
[[nodiscard]] std::string header_claims(const ByteSource& source);
[[nodiscard]] std::string header_claims(std::span<const std::uint8_t> image);
[[nodiscard]] std::string header_claims(const std::filesystem::path& path);

/// The one line that tells why an open failed: the error's message when the file could not be
/// opened at all; otherwise "not an archive, or a damaged one: " with the error's message and
/// the header's claims (`claims` as `header_claims` gives them; empty leaves them out).
[[nodiscard]] std::string open_failure_message(const DatError& error, std::string_view claims);

}  // namespace ondrelmoor_dat
