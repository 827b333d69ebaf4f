// The verdict on a record: its chain, then, when compressed, how its decoding ended.
#include "ondrelmoor_dat/record_check.hpp"

#include "no_throw.hpp"
#include "ondrelmoor_dat/describe.hpp"
#include "ondrelmoor_dat/utils.hpp"

namespace ondrelmoor_dat {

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

std::string why_short(DecodeEnd end) {
    switch (end) {
        case DecodeEnd::end_marker: return "an end marker comes first";
        case DecodeEnd::reference_before_output: return "its first token is a back-reference";
        default: return "the stream runs out";
    }
}

RecordVerdict judge_decoding(std::span<const std::uint8_t> stored, std::vector<std::uint8_t>& decoded) {
    const DecodeOutcome outcome = decompress_lrs_checked(stored, decoded);
    switch (outcome.end) {
        case DecodeEnd::declared_size_reached:
        case DecodeEnd::no_declared_size:  // under 4 stored bytes: nothing to hold it to
            return {};
        case DecodeEnd::stream_left_over:
            return {RecordProblem::stream_left_over, "stream left over: the stream goes on past the declared size of " +
                                                         std::to_string(outcome.declared_size) + " bytes"};
        case DecodeEnd::end_marker:
        case DecodeEnd::stream_exhausted:
        case DecodeEnd::reference_before_output:
            break;
    }
    return {RecordProblem::short_decode, "short decode: " + std::to_string(decoded.size()) + " of its declared " +
                                             std::to_string(outcome.declared_size) + " bytes (" + why_short(outcome.end) +
                                             ")"};
}

}  // namespace

RecordVerdict judge_record(const DatFileEntry& entry,
                           const std::expected<std::span<const std::uint8_t>, DatError>& stored,
                           std::vector<std::uint8_t>& decoded) {
    if (!stored) {
        return {RecordProblem::chain, "cannot read its chain: " + stored.error().message() +
                                          "; the chain starts at offset " + hex_id(entry.offset) + " and holds " +
                                          std::to_string(entry.size) + " bytes"};
    }
    if (!entry.is_compressed()) return {};
    return judge_decoding(*stored, decoded);
}

std::expected<RecordVerdict, DatError> check_record(const DatDatabase& archive, std::uint32_t id) {
    return without_exceptions([&]() -> std::expected<RecordVerdict, DatError> {
        const DatFileEntry* entry = archive.file_index().get(id);
        if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
        std::vector<std::uint8_t> stored;
        std::vector<std::uint8_t> decoded;
        if (auto read = archive.read_file_data_into(entry->offset, entry->size, stored); !read) {
            return judge_record(*entry, std::unexpected(std::move(read.error())), decoded);
        }
        return judge_record(*entry, std::span<const std::uint8_t>(stored), decoded);
    });
}

}  // namespace ondrelmoor_dat
