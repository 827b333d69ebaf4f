// RecordCursor: the records of a whole-archive visit, pulled one at a time by the caller.
#pragma once

#include <expected>
#include <memory>

#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/record_pieces.hpp"

namespace ondrelmoor_dat {

/// The records `visit_record_pieces` hands over, in the same order, with the same bytes and
/// errors, but taken by the caller's loop instead of handed to a visitor: for callers that cannot
/// give their loop away (a lazy enumeration in another language's runtime, filling one buffer
/// after another). No thread of its own; the order is worked out once, at `open`.
///
/// One cursor serves one thread. The archive must outlive the cursor.
class RecordCursor {
public:
    /// Fails only when memory runs out (`Io`, `OutOfMemory`), or on a moved-from archive. The
    /// ids of `options` are used during the call only.
    [[nodiscard]] static std::expected<RecordCursor, DatError> open(const DatDatabase& archive,
                                                                   const VisitOptions& options = {});

    RecordCursor(RecordCursor&&) noexcept;
    RecordCursor& operator=(RecordCursor&&) noexcept;
    ~RecordCursor();

    /// Moves to the next record and reads it; false once every record has been handed over.
    [[nodiscard]] bool next();

    /// The record `next` moved to (for an id the directory lacks, an entry holding only the id,
    /// and `NotFound`), valid until the next call of `next`.
    [[nodiscard]] const DatFileEntry& entry() const;
    [[nodiscard]] const std::expected<RecordPieces, DatError>& record() const;

private:
    struct State;
    explicit RecordCursor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ondrelmoor_dat
