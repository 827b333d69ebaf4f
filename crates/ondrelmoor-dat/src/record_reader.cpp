// RecordReader: the visit's reader, for a caller that picks the records.
#include "ondrelmoor_dat/record_reader.hpp"

#include "internal_errors.hpp"
#include "no_throw.hpp"
#include "stored_bytes.hpp"

namespace ondrelmoor_dat {

// Reads records in whatever order the caller asks for them, through one StoredBytes that open()
// builds from the archive's source, block size and length and that every read_pieces call shares.
// Moving a reader hands over that object.
RecordReader::RecordReader(std::unique_ptr<StoredBytes> bytes) : bytes_(std::move(bytes)) {}
RecordReader::RecordReader(RecordReader&&) noexcept = default;
RecordReader& RecordReader::operator=(RecordReader&&) noexcept = default;
RecordReader::~RecordReader() = default;

std::expected<RecordReader, DatError> RecordReader::open(const DatDatabase& archive) {
    return without_exceptions([&]() -> std::expected<RecordReader, DatError> {
        // Checked before the dereference below, so an archive without a source gives an error.
        if (!archive.source_) return moved_from();
        return RecordReader(
            std::make_unique<StoredBytes>(*archive.source_, archive.header().block_size, archive.file_length()));
    });
}

std::expected<RecordPieces, DatError> RecordReader::read_pieces(const DatFileEntry& entry) {
    return without_exceptions([&]() -> std::expected<RecordPieces, DatError> { return bytes_->read_pieces(entry); });
}

}  // namespace ondrelmoor_dat
