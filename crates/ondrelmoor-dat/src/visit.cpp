// DatDatabase::visit_records: every record (or a chosen few) in file order, through a window.
#include <algorithm>
#include <memory>
#include <vector>

#include "block_chain.hpp"
#include "no_throw.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "source/window_source.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::size_t window_size = 3 << 20;
constexpr std::uint64_t link_word_size = 4;

// The records to visit, in the order of their first blocks (then by id, for equal offsets), and
// the ids asked for that the directory does not hold.
std::vector<const DatFileEntry*> visiting_order(const FileIndex& index, std::span<const std::uint32_t> ids,
                                                std::vector<std::uint32_t>& missing) {
    std::vector<const DatFileEntry*> order;
    if (ids.empty()) {
        order.reserve(index.size());
        for (const auto& [id, entry] : index) order.push_back(&entry);
    } else {
        for (const std::uint32_t id : ids) {
            if (const DatFileEntry* entry = index.get(id)) {
                order.push_back(entry);
            } else {
                missing.push_back(id);
            }
        }
    }
    // An id asked for twice is still one record, visited once.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::sort(order.begin(), order.end(), [](const DatFileEntry* a, const DatFileEntry* b) {
        return a->offset != b->offset ? a->offset < b->offset : a->id < b->id;
    });
    order.erase(std::unique(order.begin(), order.end()), order.end());
    return order;
}

// A buffer reused from record to record that never zero-fills what is about to be overwritten.
class ReusedBuffer {
public:
    std::span<std::uint8_t> take(std::size_t size) {
        if (size > capacity_) {
            bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            capacity_ = size;
        }
        return {bytes_.get(), size};
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

}  // namespace

std::expected<void, DatError> DatDatabase::visit_records(const RecordVisitor& visitor,
                                                         const VisitOptions& options) const {
    return without_exceptions([&]() -> std::expected<void, DatError> {
        if (!source_) return moved_from();
        std::vector<std::uint32_t> missing;
        const std::vector<const DatFileEntry*> order = visiting_order(file_index_, options.ids, missing);
        for (const std::uint32_t id : missing) {
            DatFileEntry absent;
            absent.id = id;
            if (!visitor(absent, std::unexpected(DatError::NotFound{id}))) return {};
        }

        // Bytes already in memory need no window.
        const std::span<const std::uint8_t> memory = source_->contiguous();
        const WindowSource window(*source_, memory.empty() ? window_size : 0);
        const ByteSource& reader = memory.empty() ? static_cast<const ByteSource&>(window) : *source_;
        const std::uint64_t payload = header_.block_size > link_word_size ? header_.block_size - link_word_size : 0;
        ReusedBuffer stored;
        std::vector<std::uint8_t> decoded;
        for (const DatFileEntry* entry : order) {
            // A record that fits in its first block lies whole right after that block's link
            // word, wherever the link points: it is handed over where it lies, uncopied.
            std::span<const std::uint8_t> bytes;
            if (entry->size != 0 && entry->size <= payload) {
                const std::uint64_t at = std::uint64_t{entry->offset} + link_word_size;
                bytes = !memory.empty() ? (at + entry->size <= memory.size() ? memory.subspan(static_cast<std::size_t>(at), entry->size)
                                                                             : std::span<const std::uint8_t>())
                                        : window.view(at, entry->size);
            }
            std::expected<void, DatError> read;
            if (bytes.empty()) {
                const std::span<std::uint8_t> into =
                    entry->size > file_length_ ? std::span<std::uint8_t>() : stored.take(entry->size);
                read = entry->size > file_length_ ? std::unexpected(DatError(IoError::fill_whole_buffer()))
                                                  : gather_chain(reader, header_.block_size, entry->offset, into);
                bytes = into;
            }
            bool go_on = true;
            if (!read) {
                go_on = visitor(*entry, std::unexpected(std::move(read.error())));
            } else if (entry->is_compressed() && !options.stored) {
                static_cast<void>(decompress_lrs_checked(bytes, decoded));  // the bytes get_file gives
                go_on = visitor(*entry, std::span<const std::uint8_t>(decoded));
            } else {
                go_on = visitor(*entry, std::span<const std::uint8_t>(bytes));
            }
            if (!go_on) break;
        }
        return {};
    });
}

}  // namespace ondrelmoor_dat
