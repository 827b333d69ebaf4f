// The verdict on a record: its chain, then, when compressed, how its decoding ended.
#include "ondrelmoor_dat/record_check.hpp"

#include <optional>

#include "little_endian.hpp"
#include "lrs_decode.hpp"
#include "no_throw.hpp"
#include "ondrelmoor_dat/describe.hpp"
#include "ondrelmoor_dat/utils.hpp"

namespace ondrelmoor_dat {

// Judges a record in two stages: a chain that could not be read settles the verdict at once, as
// does an uncompressed record that was read, and a compressed one is judged by how its decoding
// ended. check_record looks the id up, reads the stored bytes and hands them, or the read error,
// to the judge_record overload that only measures the decoding. The other overload decodes into
// the caller's buffer; both end in judge_decoding, so their verdicts are worded alike.
std::string_view to_string(RecordProblem problem) {
    switch (problem) {
        case RecordProblem::none: return "none";
        case RecordProblem::chain: return "chain";
        case RecordProblem::short_decode: return "short_decode";
        case RecordProblem::stream_left_over: return "stream_left_over";
    }
    return "none";
}

namespace {

// Of the ends judge_decoding passes on, only stream_exhausted reaches the default text.
std::string why_short(DecodeEnd end) {
    switch (end) {
        case DecodeEnd::end_marker: return "an end marker comes first";
        case DecodeEnd::reference_before_output: return "its first token is a back-reference";
        default: return "the stream runs out";
    }
}

RecordVerdict judge_decoding(DecodeEnd end, std::size_t produced, std::uint32_t declared_size) {
    switch (end) {
        case DecodeEnd::declared_size_reached:
        case DecodeEnd::no_declared_size:  // under 4 stored bytes: nothing to hold it to
            return {};
        case DecodeEnd::stream_left_over:
            return {RecordProblem::stream_left_over, "stream left over: the stream goes on past the declared size of " +
                                                         std::to_string(declared_size) + " bytes"};
        case DecodeEnd::end_marker:
        case DecodeEnd::stream_exhausted:
        case DecodeEnd::reference_before_output:
            break;
    }
    // Ten bytes produced of a declared 16, with the stream exhausted, reads "short decode: 10 of
    // its declared 16 bytes (the stream runs out)".
    return {RecordProblem::short_decode, "short decode: " + std::to_string(produced) + " of its declared " +
                                             std::to_string(declared_size) + " bytes (" + why_short(end) + ")"};
}

// An empty optional means the verdict is still open: the chain was read and the record is
// compressed. Callers may dereference `stored` only after that answer, since a failed read always
// gives a verdict here.
std::optional<RecordVerdict> judge_chain(const DatFileEntry& entry,
                                         const std::expected<std::span<const std::uint8_t>, DatError>& stored) {
    if (!stored) {
        return RecordVerdict{RecordProblem::chain, "cannot read its chain: " + stored.error().message() +
                                                       "; the chain starts at offset " + hex_id(entry.offset) +
                                                       " and holds " + std::to_string(entry.size) + " bytes"};
    }
    if (!entry.is_compressed()) return RecordVerdict{};
    return std::nullopt;
}

}  // namespace

RecordVerdict judge_record(const DatFileEntry& entry,
                           const std::expected<std::span<const std::uint8_t>, DatError>& stored,
                           std::vector<std::uint8_t>& decoded) {
    if (auto verdict = judge_chain(entry, stored)) return *std::move(verdict);
    const DecodeOutcome outcome = decompress_lrs_checked(*stored, decoded);
    return judge_decoding(outcome.end, decoded.size(), outcome.declared_size);
}

RecordVerdict judge_record(const DatFileEntry& entry,
                           const std::expected<std::span<const std::uint8_t>, DatError>& stored) {
    if (auto verdict = judge_chain(entry, stored)) return *std::move(verdict);
    // Loading the declared size takes four bytes, so a shorter record must leave before the load;
    // it gets the same verdict as no_declared_size.
    if (stored->size() < 4) return {};
    const lrs::Decoded measured = lrs::measure(*stored);
    return judge_decoding(measured.end, measured.size, load_u32_le(stored->data()));
}

std::expected<RecordVerdict, DatError> check_record(const DatDatabase& archive, std::uint32_t id) {
    return without_exceptions([&]() -> std::expected<RecordVerdict, DatError> {
        const DatFileEntry* entry = archive.file_index().get(id);
        if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
        std::vector<std::uint8_t> stored;
        if (auto read = archive.read_file_data_into(entry->offset, entry->size, stored); !read) {
            // A failed read becomes a chain verdict, so the call itself succeeds; an unknown id is
            // returned as an error instead.
            return judge_record(*entry, std::unexpected(std::move(read.error())));
        }
        return judge_record(*entry, std::span<const std::uint8_t>(stored));
    });
}

}  // namespace ondrelmoor_dat
