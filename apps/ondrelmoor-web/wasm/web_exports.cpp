// The WebAssembly module's own entry points, over the C ABI's public header alone.
//
// The module exports the C ABI (ondrelmoor_dat.h) as it is. What JavaScript cannot do through it
// is hand over a C function pointer for the reads, so odat_web_open builds the odat_reader here,
// its reads calling out to the import env.read_at; and it takes entries as columns, which
// JavaScript copies out whole instead of taking each entry apart field by field.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ondrelmoor_dat/ondrelmoor_dat.h"

// JavaScript fills `buffer` with up to `size` bytes of source `source` from `offset` and answers
// how many, or a negative number when the read failed. An offset is a double: a File's size is a
// JavaScript number, and a double holds every offset below 2^53 exactly, without BigInt.
extern "C" __attribute__((import_module("env"), import_name("read_at"))) std::int32_t odat_web_js_read_at(
    std::uint32_t source, double offset, void* buffer, std::uint32_t size);

// dat_module.js reads these structures by offset; a change here must change it too.
static_assert(sizeof(odat_error) == 520 && offsetof(odat_error, message) == 8);
static_assert(sizeof(odat_entry) == 24);
static_assert(sizeof(odat_sound_event) == 12 && offsetof(odat_sound_event, entry_count) == 8);
static_assert(sizeof(odat_sound_entry) == 16);
static_assert(sizeof(odat_header) == 96 && offsetof(odat_header, version_string) == 64 &&
              offsetof(odat_header, directory_nodes) == 80 && offsetof(odat_header, directory_depth) == 88);
static_assert(sizeof(odat_record_check) == 516 && offsetof(odat_record_check, message) == 4);
static_assert(sizeof(odat_summary) == 2088 && offsetof(odat_summary, largest_id) == 32 &&
              offsetof(odat_summary, per_type) == 40);

namespace {

int read_through_javascript(void* user, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
    const auto asked = static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
    const std::int32_t answer = odat_web_js_read_at(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(user)),
                                                    static_cast<double>(offset), buffer, asked);
    if (answer < 0) return answer == std::numeric_limits<std::int32_t>::min() ? 1 : -answer;
    *got = static_cast<std::size_t>(answer);
    return 0;
}

}  // namespace

extern "C" {

/// Opens the archive that JavaScript reads as source `source`, `length` bytes long. dat_module.js
/// refuses a length that is not a whole number of bytes below 2^53 before it calls; anything else
/// that arrives reads as an empty source, which the open then reports as too short.
ODAT_API odat_status odat_web_open(std::uint32_t source, double length, odat_archive** out, odat_error* error) {
    const bool whole = length >= 0 && length <= 9007199254740992.0 && std::floor(length) == length;
    const odat_reader reader{reinterpret_cast<void*>(static_cast<std::uintptr_t>(source)),
                             whole ? static_cast<std::uint64_t>(length) : 0, read_through_javascript, nullptr};
    return odat_open_reader(&reader, out, error);
}

/// The entries from index `first` on (at most `count`), as columns. Stores how many.
ODAT_API odat_status odat_web_entry_columns(const odat_archive* archive, std::size_t first, std::size_t count,
                                            std::uint32_t* ids, std::uint32_t* flags, std::uint32_t* offsets,
                                            std::uint32_t* sizes, std::size_t* copied, odat_error* error) {
    std::array<odat_entry, 256> page{};
    std::size_t got = 0;
    if (ids == nullptr || flags == nullptr || offsets == nullptr || sizes == nullptr || copied == nullptr) {
        return odat_entries(archive, first, nullptr, 1, &got, error);  // the C ABI's own word on a NULL
    }
    std::size_t done = 0;
    while (true) {
        const odat_status status =
            odat_entries(archive, first + done, page.data(), std::min(page.size(), count - done), &got, error);
        if (status != ODAT_OK) return status;
        for (std::size_t k = 0; k < got; ++k, ++done) {
            ids[done] = page[k].id;
            flags[done] = page[k].bit_flags;
            offsets[done] = page[k].offset;
            sizes[done] = page[k].size;
        }
        if (got == 0 || done == count) break;
    }
    *copied = done;
    return ODAT_OK;
}

}  // extern "C"
