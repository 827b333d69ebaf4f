// What is wrong with a record, in the words `ondrelmoor-dat check` uses: one home for the verdict,
// so that the tool, the C ABI (and through it Python, .NET and the browser) say the same.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/lib.hpp"

namespace ondrelmoor_dat {

enum class RecordProblem {
    none,
    chain,             // its block chain cannot be read
    short_decode,      // compressed, and decoding stops before the declared size
    stream_left_over,  // compressed, and the stream goes on past the declared size
};

/// `none`, `chain`, `short_decode`, `stream_left_over` (what JSON reports carry).
[[nodiscard]] std::string_view to_string(RecordProblem problem);

struct RecordVerdict {
    RecordProblem problem = RecordProblem::none;
    /// One line, without the record's id; empty when the record is whole. E.g. "cannot read its
    /// chain: ...; the chain starts at offset 0x00000540 and holds 300 bytes", "short decode: 10
    /// of its declared 500 bytes (the stream runs out)".
    std::string message;
};

/// The verdict on the record of `entry` from its stored bytes, or from the error reading them.
/// A compressed record is decoded into `decoded` (which then holds what `get_file` gives).
[[nodiscard]] RecordVerdict judge_record(const DatFileEntry& entry,
                                         const std::expected<std::span<const std::uint8_t>, DatError>& stored,
                                         std::vector<std::uint8_t>& decoded);

/// The same verdict when the decoded bytes are not wanted: a compressed record's tokens are
/// followed without writing what they produce (two to three times faster than decoding them).
[[nodiscard]] RecordVerdict judge_record(const DatFileEntry& entry,
                                         const std::expected<std::span<const std::uint8_t>, DatError>& stored);

/// Reads the record `id` and judges it. Fails with `NotFound` when the archive lacks it, and
/// when memory runs out; a damaged record is a verdict, not a failure.
[[nodiscard]] std::expected<RecordVerdict, DatError> check_record(const DatDatabase& archive, std::uint32_t id);

}  // namespace ondrelmoor_dat
