// The WebAssembly module's own entry points: archives read through JavaScript, and the header.
//
// The module exports the C ABI (ondrelmoor_dat.h) as it is. What JavaScript cannot do through it
// is hand over a C function pointer for the reads, so odat_web_open builds the odat_reader here,
// its reads calling out to the import env.read_at; and the C ABI does not give the header or the
// directory's shape, which the viewer shows as `ondrelmoor-dat info` does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "directory_shape.hpp"
#include "error_mapping.hpp"
#include "handle_table.hpp"
#include "handles.hpp"
#include "ondrelmoor_dat/ondrelmoor_dat.h"

// JavaScript fills `buffer` with up to `size` bytes of source `source` from `offset` and answers
// how many, or a negative number when the read failed. An offset is a double: a File's size is a
// JavaScript number, and a double holds every offset below 2^53 exactly, without BigInt.
extern "C" __attribute__((import_module("env"), import_name("read_at"))) std::int32_t odat_web_js_read_at(
    std::uint32_t source, double offset, void* buffer, std::uint32_t size);

// What odat_web_header fills; JavaScript reads it field by field at these offsets.
struct odat_web_header {
    std::uint32_t magic;
    std::uint32_t block_size;
    std::uint32_t file_size;
    std::uint32_t dataset;
    std::uint32_t subset;
    std::uint32_t free_head;
    std::uint32_t free_tail;
    std::uint32_t free_count;
    std::uint32_t root_offset;
    std::uint32_t new_lru;
    std::uint32_t old_lru;
    std::uint32_t use_lru;
    std::uint32_t master_map_id;
    std::uint32_t engine_version;
    std::uint32_t game_version;
    std::uint32_t version_minor;
    std::uint8_t version_string[16];
    std::uint32_t directory_nodes;
    std::uint32_t directory_depth;
};

// What odat_web_summary fills: the counts of `ondrelmoor-dat info`.
struct odat_web_summary {
    std::uint32_t records;
    std::uint32_t compressed;
    double stored_bytes;  // a sum of 32-bit sizes over 32-bit counts: exact in a double
    std::uint32_t largest_id;
    std::uint32_t largest_size;  // with records == 0, no largest record
    std::uint32_t type_counts[256];
};

// dat_module.js reads these structures by offset; a change here must change it too.
static_assert(sizeof(odat_error) == 520 && offsetof(odat_error, message) == 8);
static_assert(sizeof(odat_entry) == 24);
static_assert(sizeof(odat_sound_event) == 12 && offsetof(odat_sound_event, entry_count) == 8);
static_assert(sizeof(odat_sound_entry) == 16);
static_assert(sizeof(odat_web_header) == 88 && offsetof(odat_web_header, directory_nodes) == 80);
static_assert(sizeof(odat_web_summary) == 1048 && offsetof(odat_web_summary, type_counts) == 24);

namespace {

int read_through_javascript(void* user, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
    const auto asked = static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
    const std::int32_t answer = odat_web_js_read_at(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(user)),
                                                    static_cast<double>(offset), buffer, asked);
    if (answer < 0) return answer == std::numeric_limits<std::int32_t>::min() ? 1 : -answer;
    *got = static_cast<std::size_t>(answer);
    return 0;
}

void report(odat_error* error, odat_status status, const std::string& message) {
    if (error == nullptr) return;
    error->status = status;
    error->os_error = 0;
    const std::size_t length = std::min(message.size(), sizeof error->message - 1);
    std::memcpy(error->message, message.data(), length);
    error->message[length] = '\0';
}


// The archive behind a handle, or the status of the error reported.
std::expected<std::shared_ptr<odat_archive>, odat_status> open_archive(const odat_archive* archive, const char* call,
                                                                       odat_error* error) {
    if (archive == nullptr) {
        report(error, ODAT_BAD_ARGUMENT, std::string(call) + ": the archive is NULL");
        return std::unexpected(ODAT_BAD_ARGUMENT);
    }
    auto open = ondrelmoor_dat::c_api::HandleTable<odat_archive>::instance().find(archive);
    if (!open) {
        report(error, ODAT_CLOSED, std::string(call) + ": the archive is not open (released already, or never opened)");
        return std::unexpected(ODAT_CLOSED);
    }
    return open;
}

odat_status null_argument(const char* call, odat_error* error) {
    report(error, ODAT_BAD_ARGUMENT, std::string(call) + ": an out-pointer is NULL");
    return ODAT_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

/// Opens the archive that JavaScript reads as source `source`, `length` bytes long.
ODAT_API odat_status odat_web_open(std::uint32_t source, double length, odat_archive** out, odat_error* error) {
    if (!(length >= 0 && length <= 9007199254740992.0)) {
        report(error, ODAT_BAD_ARGUMENT, "odat_web_open: the length is not a whole number of bytes below 2^53");
        return ODAT_BAD_ARGUMENT;
    }
    const odat_reader reader{reinterpret_cast<void*>(static_cast<std::uintptr_t>(source)),
                             static_cast<std::uint64_t>(length), read_through_javascript, nullptr};
    return odat_open_reader(&reader, out, error);
}

/// The entries from index `first` on (at most `count`), as columns: odat_entries gives whole
/// entries, which JavaScript would have to take apart one field at a time. Stores how many.
ODAT_API odat_status odat_web_entry_columns(const odat_archive* archive, std::size_t first, std::size_t count,
                                            std::uint32_t* ids, std::uint32_t* flags, std::uint32_t* offsets,
                                            std::uint32_t* sizes, std::size_t* copied, odat_error* error) {
    const auto open = open_archive(archive, "odat_web_entry_columns", error);
    if (!open) return open.error();
    if (ids == nullptr || flags == nullptr || offsets == nullptr || sizes == nullptr || copied == nullptr) {
        return null_argument("odat_web_entry_columns", error);
    }
    const auto& index = (*open)->database.file_index();
    const std::size_t from = std::min(first, index.size());
    const std::size_t n = std::min(count, index.size() - from);
    auto entry = index.begin() + static_cast<std::ptrdiff_t>(from);
    for (std::size_t k = 0; k < n; ++k, ++entry) {
        ids[k] = entry->second.id;
        flags[k] = entry->second.bit_flags;
        offsets[k] = entry->second.offset;
        sizes[k] = entry->second.size;
    }
    *copied = n;
    report(error, ODAT_OK, "");
    return ODAT_OK;
}

/// The counts that `ondrelmoor-dat info` shows below the header.
ODAT_API odat_status odat_web_summary(const odat_archive* archive, odat_web_summary* out, odat_error* error) {
    const auto open = open_archive(archive, "odat_web_summary", error);
    if (!open) return open.error();
    if (out == nullptr) return null_argument("odat_web_summary", error);
    *out = {};
    for (const auto& [id, entry] : (*open)->database.file_index()) {
        if (entry.is_compressed()) ++out->compressed;
        out->stored_bytes += entry.size;
        if (out->records == 0 || entry.size > out->largest_size) {
            out->largest_id = id;
            out->largest_size = entry.size;
        }
        ++out->records;
        ++out->type_counts[id >> 24];
    }
    report(error, ODAT_OK, "");
    return ODAT_OK;
}

/// The archive's header and the shape of its directory.
ODAT_API odat_status odat_web_header(const odat_archive* archive, odat_web_header* out, odat_error* error) {
    const auto open = open_archive(archive, "odat_web_header", error);
    if (!open) return open.error();
    if (out == nullptr) return null_argument("odat_web_header", error);
    const ondrelmoor_dat::DatHeader& h = (*open)->database.header();
    *out = {h.magic,        h.block_size,     h.file_size,    h.dataset,       h.subset,       h.free_head,
            h.free_tail,    h.free_count,     h.root_offset,  h.new_lru,       h.old_lru,      h.use_lru,
            h.master_map_id, h.engine_version, h.game_version, h.version_minor, {},             0,
            0};
    std::memcpy(out->version_string, h.version_string.data(), sizeof out->version_string);
    const auto shape = ondrelmoor_apps::directory_shape((*open)->database);
    if (!shape) {
        const odat_status status = ondrelmoor_dat::c_api::status_of(shape.error());
        report(error, status, "cannot walk the directory: " + ondrelmoor_dat::c_api::human_message(shape.error()));
        return status;
    }
    out->directory_nodes = static_cast<std::uint32_t>(shape->nodes);  // fewer than the file's bytes
    out->directory_depth = shape->depth;
    report(error, ODAT_OK, "");
    return ODAT_OK;
}

}  // extern "C"
