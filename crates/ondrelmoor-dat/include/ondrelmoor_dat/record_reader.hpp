// RecordReader: records read one by one, in the order the caller chooses, through a window that
// moves front to back through the file.
#pragma once

#include <expected>
#include <memory>

#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/record_pieces.hpp"

namespace ondrelmoor_dat {

class StoredBytes;

/// Reads the stored bytes of records one at a time, as the whole-archive visit does: through a
/// 512 KiB window read front to back in large reads (or straight from an archive in memory), each
/// record handed over as the pieces it lies in. For a caller that asks for records in roughly
/// increasing offsets but cannot hand its loop to `visit_records`: comparing two archives record
/// by record, say. Any order is correct; a record behind the window costs a read of its own.
///
/// One reader serves one thread; several readers may read one archive at once. The archive must
/// outlive the reader.
class RecordReader {
public:
    /// Fails only when memory runs out (`Io`, `OutOfMemory`), or on a moved-from archive.
    [[nodiscard]] static std::expected<RecordReader, DatError> open(const DatDatabase& archive);

    RecordReader(RecordReader&&) noexcept;
    RecordReader& operator=(RecordReader&&) noexcept;
    ~RecordReader();

    /// The stored bytes of the record at `entry.offset` of `entry.size` bytes, exactly as
    /// `read_file_data` gives them, with its errors; valid until the next read or the reader's end.
    [[nodiscard]] std::expected<RecordPieces, DatError> read_pieces(const DatFileEntry& entry);

private:
    explicit RecordReader(std::unique_ptr<StoredBytes> bytes);
    std::unique_ptr<StoredBytes> bytes_;
};

}  // namespace ondrelmoor_dat
