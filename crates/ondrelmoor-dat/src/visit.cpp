// DatDatabase::visit_records: every record (or a chosen few) in file order, through a window.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <vector>

#include "block_chain.hpp"
#include "stored_bytes.hpp"
#include "little_endian.hpp"
#include "no_throw.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "visited_pieces.hpp"
#include "visiting_order.hpp"

namespace ondrelmoor_dat {

namespace {


// The records `options` asks for, in file order: `missing(id)` for each id the directory lacks,
// then `record(entry, reader)` for each record; either returning false stops the visit.
template <typename Missing, typename Record>
void visit_in_file_order(const DatDatabase& archive, const ByteSource& source, const VisitOptions& options,
                         Missing&& missing, Record&& record) {
    std::vector<std::uint32_t> absent;
    const FileIndex& index = archive.file_index();
    const PlacedList listed = visiting_order(index, options.ids, absent);
    // A view into the storage of `listed`, which therefore has to outlive the loop below.
    const std::span<const Placed> order = listed.items();
    for (const std::uint32_t id : absent) {
        if (!missing(id)) return;
    }
    // Made once the missing ids are reported, so a visit stopped there sets up no window. One
    // reader serves all records, so each read may overwrite the bytes the previous one returned.
    StoredBytes reader(source, archive.header().block_size, archive.file_length());
    const auto first = index.begin();
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Looks eight entries past k and does nothing near the end: of ten records, k = 0 and k =
        // 1 fetch the last two.
        prefetch_ahead(index, order, k, reader);
        // `position` counts entries of the index, not of `order`.
        const DatFileEntry& entry = first[static_cast<std::ptrdiff_t>(order[k].position)].second;
        if (!record(entry, reader)) return;
    }
}

DatFileEntry absent_entry(std::uint32_t id) {
    DatFileEntry absent;
    absent.id = id;
    return absent;
}

}  // namespace

std::expected<void, DatError> DatDatabase::visit_records(const RecordVisitor& visitor,
                                                         const VisitOptions& options) const {
    return without_exceptions([&]() -> std::expected<void, DatError> {
        if (!source_) return moved_from();
        // Kept outside the callbacks so its capacity carries over from record to record; the next
        // compressed record overwrites what the visitor was given.
        std::vector<std::uint8_t> decoded;
        visit_in_file_order(
            *this, *source_, options,
            [&](std::uint32_t id) { return visitor(absent_entry(id), std::unexpected(DatError::NotFound{id})); },
            [&](const DatFileEntry& entry, StoredBytes& reader) {
                const std::expected<std::span<const std::uint8_t>, DatError> bytes = reader.read(entry);
                if (bytes && entry.is_compressed() && !options.stored) {
                    // How decoding ended is dropped: a stream that stops early still hands over
                    // the bytes produced up to there.
                    static_cast<void>(decompress_lrs_checked(*bytes, decoded));  // the bytes get_file gives
                    return visitor(entry, std::span<const std::uint8_t>(decoded));
                }
                // A failed read goes to the visitor as its error, and the visit goes on if the
                // visitor returns true.
                return visitor(entry, bytes);
            });
        // Success also when the visitor stopped early or was handed errors.
        return {};
    });
}

std::expected<void, DatError> DatDatabase::visit_record_pieces(const RecordPiecesVisitor& visitor,
                                                               const VisitOptions& options) const {
    return without_exceptions([&]() -> std::expected<void, DatError> {
        if (!source_) return moved_from();
        // Owns the buffer that decoded pieces point into, so it has to live through the visitor's
        // calls.
        VisitedPieces visited;
        visit_in_file_order(
            *this, *source_, options,
            [&](std::uint32_t id) { return visitor(absent_entry(id), std::unexpected(DatError::NotFound{id})); },
            [&](const DatFileEntry& entry, StoredBytes& reader) {
                return visitor(entry, visited.read(reader, entry, options.stored));
            });
        return {};
    });
}

}  // namespace ondrelmoor_dat
