// RecordCursor: the visit's order and reader, stepped by the caller.
#include "ondrelmoor_dat/record_cursor.hpp"

#include <vector>

#include "internal_errors.hpp"
#include "no_throw.hpp"
#include "stored_bytes.hpp"
#include "visited_pieces.hpp"
#include "visiting_order.hpp"

namespace ondrelmoor_dat {

// Steps through a visit one record at a time. open() works out the order and the missing ids, and
// each next() then overwrites the entry and record that the accessors return by reference. The
// state sits behind a pointer, so moving a cursor hands it over whole. The index is held by
// reference and must outlive the cursor.
struct RecordCursor::State {
    State(const DatDatabase& archive, const ByteSource& source, bool as_stored)
        : index(archive.file_index()),
          reader(source, archive.header().block_size, archive.file_length()),
          stored(as_stored) {}

    const FileIndex& index;
    StoredBytes reader;
    bool stored;
    PlacedList order;
    std::vector<std::uint32_t> missing;
    std::size_t next_missing = 0;
    std::size_t next_placed = 0;
    VisitedPieces pieces;
    DatFileEntry entry;
    std::expected<RecordPieces, DatError> record;
};

RecordCursor::RecordCursor(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordCursor::RecordCursor(RecordCursor&&) noexcept = default;
RecordCursor& RecordCursor::operator=(RecordCursor&&) noexcept = default;
RecordCursor::~RecordCursor() = default;

std::expected<RecordCursor, DatError> RecordCursor::open(const DatDatabase& archive, const VisitOptions& options) {
    return without_exceptions([&]() -> std::expected<RecordCursor, DatError> {
        if (!archive.source_) return moved_from();
        auto state = std::make_unique<State>(archive, *archive.source_, options.stored);
        state->order = visiting_order(state->index, options.ids, state->missing);
        return RecordCursor(std::move(state));
    });
}

bool RecordCursor::next() {
    State& s = *state_;
    // Missing ids come first: with two missing and three placed, calls one and two give NotFound,
    // three to five give records, and the sixth returns false.
    if (s.next_missing < s.missing.size()) {
        // Starts from a fresh entry so that nothing but the id is set.
        s.entry = DatFileEntry{};
        s.entry.id = s.missing[s.next_missing++];
        s.record = std::unexpected(DatError::NotFound{s.entry.id});
        return true;
    }
    const std::span<const Placed> order = s.order.items();
    if (s.next_placed >= order.size()) return false;
    // The counter advances before the read, so a record that fails is not tried again by the next
    // call.
    const std::size_t k = s.next_placed++;
    prefetch_ahead(s.index, order, k, s.reader);
    s.entry = s.index.begin()[static_cast<std::ptrdiff_t>(order[k].position)].second;
    // A failed read is kept in the record and next() still returns true; false means only that the
    // visit is over.
    s.record = without_exceptions([&] { return s.pieces.read(s.reader, s.entry, s.stored); });
    return true;
}

const DatFileEntry& RecordCursor::entry() const { return state_->entry; }
const std::expected<RecordPieces, DatError>& RecordCursor::record() const { return state_->record; }

}  // namespace ondrelmoor_dat
