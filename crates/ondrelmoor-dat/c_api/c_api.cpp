// The C ABI over DatDatabase and SoundTable. Every entry point catches at the boundary, looks its
// handle up before using it, and answers with a status and a message, never a crash or a throw.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callback_source.hpp"
#include "error_mapping.hpp"
#include "handle_table.hpp"
#include "handles.hpp"
#include "record_batches.hpp"
#include "ondrelmoor_dat/describe.hpp"
#include "ondrelmoor_dat/file_type/sound_table.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/ondrelmoor_dat.h"
#include "ondrelmoor_dat/record_check.hpp"
#include "ondrelmoor_dat/record_cursor.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace ondrelmoor_dat::c_api {
namespace {

// Puts the C++ archive reader and sound table behind C functions that take opaque handles. An
// open, parse or begin call builds a shared object and adds it to the handle table of its type;
// later calls look the handle up and share ownership until they return. Failures come back as a
// status, with details in an optional odat_error. Records can be copied out one by one, passed to
// a callback singly or in batches, pulled from a walk that a reader thread keeps ahead of, or
// written by a cursor into the caller's own buffer.
constexpr std::size_t default_batch_bytes = std::size_t{1} << 20;

// Any bit outside this mask makes a call fail in flags_problem, so a new read flag has to be added
// here as well as handled in fetch and visit_options.
constexpr unsigned known_read_flags = ODAT_READ_STORED;

using Archives = HandleTable<odat_archive>;
using SoundTables = HandleTable<odat_sound_table>;
using Cursors = HandleTable<odat_cursor>;
#if !defined(_LIBCPP_HAS_NO_THREADS)
using Walks = HandleTable<odat_walk>;
#endif

// Cut at a character boundary: a byte that continues a UTF-8 sequence is never the first one left out.
template <std::size_t Capacity>
void put_text(char (&to)[Capacity], std::string_view message) noexcept {
    // One byte is kept for the terminator. With a capacity of 8 and a message of six ASCII letters
    // and one two-byte character, length starts at 7, where the character's second byte would be
    // the first one left out; it steps back to 6 and the whole character is dropped.
    std::size_t length = std::min(message.size(), Capacity - 1);
    if (length < message.size()) {
        while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) --length;
    }
    if (length != 0) std::memcpy(to, message.data(), length);  // an empty view may hold NULL
    to[length] = '\0';
}

void put_message(odat_error& error, std::string_view message) noexcept { put_text(error.message, message); }

// Returns the status it was given, so that a caller can report and return in one statement. A NULL
// error loses only the details. The text goes into the fixed array inside the struct, so running
// out of memory can be reported without allocating.
odat_status fail(odat_error* error, odat_status status, std::string_view message, int os_error = 0) noexcept {
    if (error != nullptr) {
        error->status = status;
        error->os_error = os_error;
        put_message(*error, message);
    }
    return status;
}

// Success overwrites the struct too, so one reused over several calls does not keep the message of
// an earlier failure.
odat_status succeed(odat_error* error) noexcept { return fail(error, ODAT_OK, {}); }

void fill(odat_error& out, const DatError& error) {
    out.status = status_of(error);
    out.os_error = os_error_of(error);
    put_message(out, human_message(error));
}

// The message is built only when the caller passed a struct to receive it; the status is the same
// either way.
odat_status fail_with(odat_error* error, const DatError& cause) {
    if (error != nullptr) fill(*error, cause);
    return status_of(cause);
}

// Gives texts such as "odat_count: count is NULL". Joining the strings may allocate, even when
// error is NULL, so where exceptions are enabled call this inside guarded.
odat_status bad_argument(odat_error* error, std::string_view call, std::string_view what) {
    return fail(error, ODAT_BAD_ARGUMENT, std::string(call) + ": " + std::string(what));
}

// Without exceptions (the WebAssembly build) there is nothing to catch: a failed allocation ends
// the module inside the allocator instead.
template <typename Work>
odat_status guarded([[maybe_unused]] odat_error* error, Work&& work) noexcept {
#if defined(__cpp_exceptions)
    // The order of the handlers matters: bad_alloc and length_error both derive from
    // std::exception and would be reported as ODAT_IO if that handler came first.
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        return fail(error, ODAT_NO_MEMORY, "out of memory");
    } catch (const std::length_error&) {
        // Thrown when a container is asked for more than it could ever hold, as an absurd size
        // passed in by a caller may do; to that caller it is the same as having no memory.
        return fail(error, ODAT_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        // The text belongs to the exception, so it has to be copied into the caller's struct
        // before this handler ends.
        return fail(error, ODAT_IO, e.what());
    } catch (...) {
        return fail(error, ODAT_IO, "unexpected failure");
    }
#else
    return std::forward<Work>(work)();
#endif
}

// The object behind an open handle, or the status of the error already reported.
template <typename T>
std::expected<std::shared_ptr<T>, odat_status> open_handle(const T* handle, std::string_view call,
                                                           std::string_view what, odat_error* error) {
    // A NULL handle is a bad argument, while one that is not in the table gives ODAT_CLOSED, so
    // callers can tell a missing handle from one used after its release. Either way the error
    // struct is already filled, and the entry point only has to return the status it gets.
    if (handle == nullptr) return std::unexpected(bad_argument(error, call, std::string(what) + " is NULL"));
    auto object = HandleTable<T>::instance().find(handle);
    if (!object) {
        return std::unexpected(fail(error, ODAT_CLOSED,
                                    std::string(call) + ": the " + std::string(what) +
                                        " is not open (released already, or never opened)"));
    }
    // The caller keeps this shared pointer for the length of its call. That is what lets another
    // thread release the handle meanwhile without the object going away under the call.
    return object;
}

// Takes a handle out of its table: the object goes when the last call still using it on another
// thread returns. NULL and handles not open are ignored, as free() would.
template <typename T>
void release(const T* handle) noexcept {
    if (handle == nullptr) return;
#if defined(__cpp_exceptions)
    try {
        (void)HandleTable<T>::instance().take(handle);
    } catch (...) {
        // Only a failing mutex can get here; the handle then stays open, which is safe.
    }
#else
    (void)HandleTable<T>::instance().take(handle);
#endif
}

// Hands out an opened archive, or tells why the open failed: for bytes that do not read as an
// archive, with what their header claims (`claims` is asked only then).
template <typename Claims>
odat_status publish(std::expected<DatDatabase, DatError> opened, odat_archive** out, odat_error* error,
                    Claims&& claims) {
    if (!opened) {
        const DatError& cause = opened.error();
        // fill sets the status, the system error and a general message first; the message alone is
        // then replaced by one that includes the header's claims. A PathError keeps its own text,
        // because the trouble there is the path and not the bytes behind it. Without an error
        // struct the claims are not gathered at all.
        if (error != nullptr) {
            fill(*error, cause);
            if (cause.get_if<DatError::PathError>() == nullptr) put_message(*error, open_failure_message(cause, claims()));
        }
        return status_of(cause);
    }
    *out = Archives::instance().add(std::make_shared<odat_archive>(std::move(*opened)));
    return succeed(error);
}

// A source that the open owns through a shared pointer, so that the caller can still ask it for
// the header's claims after a failed open has let go of it.
class SharedSource final : public ByteSource {
public:
    explicit SharedSource(std::shared_ptr<const ByteSource> base) : base_(std::move(base)) {}
    // length, read_at and contiguous all pass straight through, so the database sees the base
    // source's own answers, including whatever view contiguous() offers.
    [[nodiscard]] std::uint64_t length() const override { return base_->length(); }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        return base_->read_at(offset, parts);
    }
    [[nodiscard]] std::span<const std::uint8_t> contiguous() const override { return base_->contiguous(); }

private:
    std::shared_ptr<const ByteSource> base_;
};

std::expected<std::vector<std::uint8_t>, DatError> fetch(const DatDatabase& database, std::uint32_t id,
                                                         unsigned flags) {
    // Without ODAT_READ_STORED, get_file does both the lookup and the read. With it, the entry's
    // offset and size go directly to read_file_data, so the lookup happens here and an id that is
    // not in the index has to be turned into NotFound by hand.
    if ((flags & ODAT_READ_STORED) == 0) return database.get_file(id);
    const DatFileEntry* entry = database.file_index().get(id);
    if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
    return database.read_file_data(entry->offset, entry->size);
}

// A C caller's path is UTF-8 on Windows, as every string of this interface is; std::filesystem
// would read a char string in the ANSI code page there, and a non-ASCII name would not open.
// Elsewhere it is the bytes the system takes. Empty when the bytes are not UTF-8.
std::optional<std::filesystem::path> path_from_c(const char* path) {
#ifdef _WIN32
    const std::string_view utf8(path);
    // MultiByteToWideChar treats a length of 0 as an error, so without this line an empty path
    // would be reported as not being UTF-8.
    if (utf8.empty()) return std::filesystem::path();
    // The Windows call takes its length as an int; a longer string would be narrowed to a wrong or
    // negative size.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    const int size = static_cast<int>(utf8.size());
    // The first call has no output buffer and only counts the wide characters needed.
    // MB_ERR_INVALID_CHARS makes it return 0 for malformed UTF-8 instead of putting in replacement
    // characters, which could name a different file. As the size is given explicitly, no
    // terminator is counted and `wide` ends with the last character of the path.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return std::filesystem::path(std::move(wide));
#else
    return std::filesystem::path(path);
#endif
}

// What is wrong with the flags of a read or a visit; empty when nothing is.
std::string flags_problem(unsigned flags) {
    // Only the bits that are not known are reported, in decimal, so a valid flag passed along with
    // a wrong one does not appear in the message.
    if ((flags & ~known_read_flags) == 0) return {};
    return "unknown flags " + std::to_string(flags & ~known_read_flags);
}

// The visit a call's ids and flags ask for, or the status of the bad argument already reported.
std::expected<VisitOptions, odat_status> visit_options(std::string_view call, const uint32_t* ids, size_t id_count,
                                                       unsigned flags, odat_error* error) {
    // NULL ids are fine as long as id_count is 0; options.ids then keeps its default.
    if (ids == nullptr && id_count != 0) return std::unexpected(bad_argument(error, call, "ids is NULL"));
    if (auto problem = flags_problem(flags); !problem.empty()) return std::unexpected(bad_argument(error, call, problem));
    VisitOptions options;
    options.stored = (flags & ODAT_READ_STORED) != 0;
    // This is a view of the caller's array, not a copy. It is good only while that array lives,
    // which is why odat_walk_begin copies the ids before its thread uses them.
    if (id_count != 0) options.ids = std::span<const std::uint32_t>(ids, id_count);
    return options;
}

}  // namespace
}  // namespace ondrelmoor_dat::c_api

using namespace ondrelmoor_dat;
using namespace ondrelmoor_dat::c_api;

extern "C" {

const char* odat_version(void) { return ONDRELMOOR_DAT_VERSION; }

const char* odat_status_name(odat_status status) { return status_name(status); }

odat_status odat_open(const char* path, odat_archive** out, odat_error* error) {
    return guarded(error, [&] {
        // out is checked and cleared before the other arguments, so a failure after this point
        // leaves NULL in it and not a stale handle.
        if (out == nullptr) return bad_argument(error, "odat_open", "out is NULL");
        *out = nullptr;
        if (path == nullptr) return bad_argument(error, "odat_open", "path is NULL");
        const std::optional<std::filesystem::path> native = path_from_c(path);
        if (!native) return bad_argument(error, "odat_open", "path is not UTF-8");
        // The library opens a directory and fails at its first read, which would read as a damaged
        // archive; callers of this interface are told what the path is instead.
#if !defined(__wasi__)  // no file system to ask there: the browser's module opens no paths
        if (std::error_code ignored; std::filesystem::is_directory(*native, ignored)) {
            // The error_code overload of is_directory does not throw. For a path it cannot examine
            // it answers false, and the open below then reports what is wrong.
            return fail_with(error, DatError::PathError{*native, IoError::from_errno(EISDIR)});
        }
#endif
        // The lambda goes back to the file for its header, and publish calls it only for a failed
        // open that is not a PathError, so a successful open does not pay for it.
        return publish(DatDatabase::open(*native), out, error, [&] { return header_claims(*native); });
    });
}

odat_status odat_open_memory(const void* data, size_t size, odat_archive** out, odat_error* error) {
    return guarded(error, [&] {
        if (out == nullptr) return bad_argument(error, "odat_open_memory", "out is NULL");
        *out = nullptr;
        if (data == nullptr && size != 0) return bad_argument(error, "odat_open_memory", "data is NULL");
        // NULL data with a size of 0 becomes an empty span and goes through the normal open, which
        // decides what an empty archive means; NULL with any other size has been refused above.
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : size);
        return publish(DatDatabase::open_memory(bytes), out, error, [&] { return header_claims(bytes); });
    });
}

odat_status odat_open_reader(const odat_reader* reader, odat_archive** out, odat_error* error) {
    // Without a reader there is no release function to call, so this case is answered before any
    // ownership begins.
    if (reader == nullptr) {
        return guarded(error, [&] { return bad_argument(error, "odat_open_reader", "reader is NULL"); });
    }
    // From here on the reader's release is owed exactly once, whatever happens: the source owns it.
    std::shared_ptr<CallbackSource> source;
#if defined(__cpp_exceptions)
    try {
        source = std::make_shared<CallbackSource>(*reader);
    } catch (...) {
        // No source was built that could call release later, so it is called here. Leaving it out
        // would leak whatever the caller attached to `user`.
        if (reader->release != nullptr) reader->release(reader->user);
        return fail(error, ODAT_NO_MEMORY, "out of memory");
    }
#else
    source = std::make_shared<CallbackSource>(*reader);
#endif
    return guarded(error, [&] {
        // The arguments are checked only now that `source` owns the reader. A NULL out or a
        // missing read_at therefore still leads to release being called, when `source` goes at the
        // return.
        if (out == nullptr) return bad_argument(error, "odat_open_reader", "out is NULL");
        *out = nullptr;
        if (reader->read_at == nullptr) return bad_argument(error, "odat_open_reader", "reader->read_at is NULL");
        // The wrapper holds a second reference. If the open fails and drops the wrapper, `source`
        // is still there for header_claims to read; if it succeeds, the wrapper keeps the source
        // alive after this function has returned.
        auto opened = DatDatabase::open_source(std::make_unique<SharedSource>(source));
        return publish(std::move(opened), out, error, [&] { return header_claims(*source); });
    });
}

void odat_close(odat_archive* archive) { release(archive); }

// The count also gives the range of odat_entry_at, whose valid indexes run from 0 to count - 1.
odat_status odat_count(const odat_archive* archive, size_t* count, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_count", "archive", error);
        if (!open) return open.error();
        if (count == nullptr) return bad_argument(error, "odat_count", "count is NULL");
        *count = (*open)->database.file_index().size();
        return succeed(error);
    });
}

odat_status odat_entry_at(const odat_archive* archive, size_t index, odat_entry* out, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_entry_at", "archive", error);
        if (!open) return open.error();
        if (out == nullptr) return bad_argument(error, "odat_entry_at", "out is NULL");
        const FileIndex& index_ = (*open)->database.file_index();
        // For an archive without entries every index is refused here, so the iterator below is
        // never moved past the end.
        if (index >= index_.size()) {
            return bad_argument(error, "odat_entry_at",
                                "index " + std::to_string(index) + " is past the last of " +
                                    std::to_string(index_.size()) + " entries");
        }
        *out = to_c((index_.begin() + static_cast<std::ptrdiff_t>(index))->second);
        return succeed(error);
    });
}

// Made for paging: add `copied` to `first` and call again until it is 0. With 10 entries, first 8
// and capacity 5, two are copied; the next call, with first 10, copies none and still succeeds.
odat_status odat_entries(const odat_archive* archive, size_t first, odat_entry* out, size_t capacity, size_t* copied,
                         odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_entries", "archive", error);
        if (!open) return open.error();
        if (copied == nullptr) return bad_argument(error, "odat_entries", "copied is NULL");
        *copied = 0;
        if (out == nullptr && capacity != 0) return bad_argument(error, "odat_entries", "out is NULL");
        const FileIndex& index = (*open)->database.file_index();
        // Limiting `first` to the size keeps the subtraction on the next line from wrapping around
        // to a huge count.
        const std::size_t from = std::min(first, index.size());
        const std::size_t count = std::min(capacity, index.size() - from);
        auto entry = index.begin() + static_cast<std::ptrdiff_t>(from);
        for (std::size_t k = 0; k < count; ++k, ++entry) out[k] = to_c(entry->second);
        *copied = count;
        return succeed(error);
    });
}

odat_status odat_find(const odat_archive* archive, uint32_t id, odat_entry* out, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_find", "archive", error);
        if (!open) return open.error();
        if (out == nullptr) return bad_argument(error, "odat_find", "out is NULL");
        const DatFileEntry* entry = (*open)->database.file_index().get(id);
        // An id that is not in the index is a failure with its own cause, and *out is left
        // untouched.
        if (entry == nullptr) return fail_with(error, DatError::NotFound{id});
        *out = to_c(*entry);
        return succeed(error);
    });
}

// odat_check_record casts the C++ enum value straight into the C struct. These checks stop the
// build if the two numberings drift apart, which would otherwise hand callers the wrong problem.
static_assert(static_cast<int>(RecordProblem::chain) == ODAT_RECORD_CHAIN &&
              static_cast<int>(RecordProblem::short_decode) == ODAT_RECORD_SHORT_DECODE &&
              static_cast<int>(RecordProblem::stream_left_over) == ODAT_RECORD_STREAM_LEFT_OVER);

odat_status odat_check_record(const odat_archive* archive, uint32_t id, odat_record_check* out, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_check_record", "archive", error);
        if (!open) return open.error();
        if (out == nullptr) return bad_argument(error, "odat_check_record", "out is NULL");
        auto verdict = check_record((*open)->database, id);
        // Only a check that could not reach a verdict fails the call. A damaged record is a
        // successful check: the status is ODAT_OK and the finding is in out->problem and
        // out->message, so callers have to look at both.
        if (!verdict) return fail_with(error, verdict.error());
        *out = {};
        out->problem = static_cast<std::uint32_t>(verdict->problem);
        put_text(out->message, verdict->message);
        return succeed(error);
    });
}

odat_status odat_archive_header(const odat_archive* archive, odat_header* out, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_archive_header", "archive", error);
        if (!open) return open.error();
        if (out == nullptr) return bad_argument(error, "odat_archive_header", "out is NULL");
        const DatDatabase& database = (*open)->database;
        const DatHeader& h = database.header();
        *out = {};
        out->magic = h.magic;
        out->block_size = h.block_size;
        out->file_size = h.file_size;
        out->dataset = h.dataset;
        out->subset = h.subset;
        out->free_head = h.free_head;
        out->free_tail = h.free_tail;
        out->free_count = h.free_count;
        out->root_offset = h.root_offset;
        out->new_lru = h.new_lru;
        out->old_lru = h.old_lru;
        out->use_lru = h.use_lru;
        out->master_map_id = h.master_map_id;
        out->engine_version = h.engine_version;
        out->game_version = h.game_version;
        out->version_minor = h.version_minor;
        // Copies exactly as many bytes as the C field holds, so the source array must be at least
        // that long. No terminator is added: the field is bytes, not necessarily a C string.
        std::memcpy(out->version_string, h.version_string.data(), sizeof out->version_string);
        // These two are not header fields; they come from the shape the database recorded for its
        // directory.
        out->directory_nodes = database.directory_shape().nodes;
        out->directory_depth = database.directory_shape().depth;
        return succeed(error);
    });
}

odat_status odat_archive_summary(const odat_archive* archive, odat_summary* out, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_archive_summary", "archive", error);
        if (!open) return open.error();
        if (out == nullptr) return bad_argument(error, "odat_archive_summary", "out is NULL");
        // The result is not kept: each call summarizes the index again, so a caller that needs it
        // often should hold on to the struct.
        const ArchiveSummary summary = summarize((*open)->database.file_index());
        *out = {};
        out->file_length = (*open)->database.file_length();
        out->records = summary.records;
        out->compressed = summary.compressed;
        out->stored_bytes = summary.stored_bytes;
        out->largest_id = summary.largest_id;
        out->largest_size = summary.largest_size;
        // Copies as many counters as the C++ summary has, so the C array must be no shorter; the
        // two sizes have to change together.
        std::copy(summary.per_type.begin(), summary.per_type.end(), out->per_type);
        return succeed(error);
    });
}

odat_status odat_read(const odat_archive* archive, uint32_t id, unsigned flags, void* buffer, size_t capacity,
                      size_t* size, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_read", "archive", error);
        if (!open) return open.error();
        if (size == nullptr) return bad_argument(error, "odat_read", "size is NULL");
        if (auto problem = flags_problem(flags); !problem.empty()) return bad_argument(error, "odat_read", problem);
        if (buffer == nullptr && capacity != 0) return bad_argument(error, "odat_read", "buffer is NULL");
        auto record = fetch((*open)->database, id, flags);
        // From here *size is set even when the copy cannot be made. For a record of 300 bytes and
        // a capacity of 100 the caller gets ODAT_BUFFER_TOO_SMALL, a size of 300 and an untouched
        // buffer, and can call again with enough room.
        if (!record) return fail_with(error, record.error());
        *size = record->size();
        // A NULL buffer asks for the size alone. The record has still been fetched in full, so
        // asking first and reading afterwards does the work twice; odat_read_alloc needs one call.
        if (buffer == nullptr) return succeed(error);
        if (capacity < record->size()) {
            return fail(error, ODAT_BUFFER_TOO_SMALL,
                        "odat_read: record " + hex_id(id) + " has " + std::to_string(record->size()) +
                            " bytes, the buffer holds " + std::to_string(capacity));
        }
        // An empty record may have a NULL data pointer, which memcpy must not be given even for 0
        // bytes.
        if (!record->empty()) std::memcpy(buffer, record->data(), record->size());
        return succeed(error);
    });
}

odat_status odat_read_alloc(const odat_archive* archive, uint32_t id, unsigned flags, uint8_t** data, size_t* size,
                            odat_error* error) {
    return guarded(error, [&] {
        // data is cleared before the handle is looked up, so after any later failure it is NULL
        // and passing it to odat_free does no harm.
        if (data == nullptr) return bad_argument(error, "odat_read_alloc", "data is NULL");
        *data = nullptr;
        const auto open = open_handle(archive, "odat_read_alloc", "archive", error);
        if (!open) return open.error();
        if (size == nullptr) return bad_argument(error, "odat_read_alloc", "size is NULL");
        if (auto problem = flags_problem(flags); !problem.empty()) {
            return bad_argument(error, "odat_read_alloc", problem);
        }
        auto record = fetch((*open)->database, id, flags);
        if (!record) return fail_with(error, record.error());
        // malloc, so that odat_free is free() and a caller's own allocator never has to match ours.
        auto* copy = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(record->size(), 1)));
        // At least one byte is requested, so an empty record also gets a pointer of its own.
        // malloc(0) may return NULL, which would be taken here for a lack of memory.
        if (copy == nullptr) return fail(error, ODAT_NO_MEMORY, "out of memory");
        if (!record->empty()) std::memcpy(copy, record->data(), record->size());
        *data = copy;
        *size = record->size();
        return succeed(error);
    });
}

void odat_free(void* data) { std::free(data); }

odat_status odat_visit(const odat_archive* archive, const uint32_t* ids, size_t id_count, unsigned flags,
                       odat_visit_fn callback, void* user, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_visit", "archive", error);
        if (!open) return open.error();
        if (callback == nullptr) return bad_argument(error, "odat_visit", "callback is NULL");
        const auto options = visit_options("odat_visit", ids, id_count, flags, error);
        if (!options) return options.error();

        static constexpr std::uint8_t no_bytes[1] = {0};  // so that data is NULL only for a damaged record
        // One struct serves all damaged records of the visit. The pointer given to the callback is
        // good only during that call, since the next damaged record overwrites it.
        odat_error record_error{};
        const auto visited = (*open)->database.visit_records(
            [&](const DatFileEntry& entry, const std::expected<std::span<const std::uint8_t>, DatError>& record) {
                const odat_entry c_entry = to_c(entry);
                if (record) {
                    const std::uint8_t* bytes = record->empty() ? no_bytes : record->data();
                    // A callback returns 0 to go on and anything else to stop. c_entry is a local,
                    // so a callback that wants to keep the entry has to copy it.
                    return callback(user, &c_entry, bytes, record->size(), nullptr) == 0;
                }
                // A damaged record does not fail the visit: the callback gets its entry with NULL
                // data and the error, and decides whether to go on.
                fill(record_error, record.error());
                return callback(user, &c_entry, nullptr, 0, &record_error) == 0;
            },
            *options);
        if (!visited) return fail_with(error, visited.error());
        return succeed(error);
    });
}

odat_status odat_visit_batches(const odat_archive* archive, const uint32_t* ids, size_t id_count, unsigned flags,
                               size_t batch_bytes, odat_batch_fn callback, void* user, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(archive, "odat_visit_batches", "archive", error);
        if (!open) return open.error();
        if (callback == nullptr) return bad_argument(error, "odat_visit_batches", "callback is NULL");
        const auto options = visit_options("odat_visit_batches", ids, id_count, flags, error);
        if (!options) return options.error();
        // 0 stands for the default of 1 MiB.
        const std::size_t limit = batch_bytes == 0 ? default_batch_bytes : batch_bytes;

        RecordBatch batch;
        // Reserving the whole limit at once saves the buffer from growing step by step while the
        // first batch fills.
        batch.data.reserve(limit);
        const auto visited = visit_in_batches((*open)->database, *options, limit, batch, [&](RecordBatch& full) {
            const bool go_on =
                callback(user, full.records.data(), full.records.size(), full.data.data(), full.data.size()) == 0;
            // The same batch is filled again for the next round, so the pointers given to the
            // callback are dead once it has returned, and records to be kept must be copied inside
            // it.
            full.clear();
            return go_on;
        });
        if (!visited) return fail_with(error, visited.error());
        return succeed(error);
    });
}

#if !defined(_LIBCPP_HAS_NO_THREADS)

namespace {

// The reader thread of a walk: the batch visit, each full batch queued for odat_walk_next.
void read_ahead(odat_walk& walk) noexcept {
    odat_error failure{};
    // guarded is needed here as much as at the C boundary: an exception that left the thread's
    // function would end the process. The failure is stored in the walk instead, for
    // odat_walk_next to report.
    const odat_status status = guarded(&failure, [&] {
        VisitOptions options;
        options.stored = walk.stored;
        if (!walk.ids.empty()) options.ids = std::span<const std::uint32_t>(walk.ids);
        RecordBatch batch = KeptBatches::take();
        batch.data.reserve(walk.batch_bytes);
        const auto visited =
            visit_in_batches(walk.archive->database, options, walk.batch_bytes, batch, [&](RecordBatch& full) {
                std::unique_lock lock(walk.mutex);
                // Holds the reader back while batches_ahead batches are waiting, so a slow caller
                // does not make the queue grow with the archive. Cancelling is part of the
                // condition because a reader asleep on a full queue could otherwise never be
                // joined.
                walk.changed.wait(lock, [&] { return walk.cancelled || walk.ready.size() < odat_walk::batches_ahead; });
                if (walk.cancelled) return false;
                walk.ready.push_back(std::move(full));
                // The batch has just been moved into the queue, and visit_in_batches goes on
                // filling `full`, so it needs an empty replacement. One the caller has finished
                // with is preferred, as its buffers can be used again; KeptBatches supplies one
                // otherwise.
                if (walk.spare.empty()) {
                    full = KeptBatches::take();
                } else {
                    full = std::move(walk.spare.back());
                    walk.spare.pop_back();
                }
                // Both sides wait on this one condition variable, the caller for a batch and the
                // reader for room.
                walk.changed.notify_all();
                return true;
            });
        if (!visited) return fail_with(&failure, visited.error());
        return succeed(&failure);
    });
    {
        // The status and the error are set under the same lock as `finished`, so a caller that
        // sees the flag also sees how the walk ended.
        const std::lock_guard lock(walk.mutex);
        walk.finished = true;
        walk.end_status = status;
        walk.end_error = failure;
    }
    walk.changed.notify_all();
}

}  // namespace

odat_status odat_walk_begin(const odat_archive* archive, const uint32_t* ids, size_t id_count, unsigned flags,
                            size_t batch_bytes, odat_walk** out, odat_error* error) {
    return guarded(error, [&] {
        if (out == nullptr) return bad_argument(error, "odat_walk_begin", "out is NULL");
        *out = nullptr;
        auto open = open_handle(archive, "odat_walk_begin", "archive", error);
        if (!open) return open.error();
        const auto options = visit_options("odat_walk_begin", ids, id_count, flags, error);
        if (!options) return options.error();
        auto walk = std::make_shared<odat_walk>();
        walk->archive = std::move(*open);
        // The thread goes on reading after this call returns, when the caller may already have
        // freed its array, so the walk keeps its own copy of the ids.
        walk->ids.assign(options->ids.begin(), options->ids.end());
        walk->stored = options->stored;
        walk->batch_bytes = batch_bytes == 0 ? default_batch_bytes : batch_bytes;
        // Started last, because the reader uses the fields above without taking the lock. It gets
        // a plain reference and not a shared pointer: an owning one would keep the walk alive from
        // its own thread, and releasing the handle could never stop it.
        walk->reader = std::thread(read_ahead, std::ref(*walk));
        *out = Walks::instance().add(std::move(walk));
        return succeed(error);
    });
}

odat_status odat_walk_next(odat_walk* walk, const odat_record** records, size_t* count, const uint8_t** data,
                           size_t* data_size, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(walk, "odat_walk_next", "walk", error);
        if (!open) return open.error();
        if (records == nullptr || count == nullptr || data == nullptr || data_size == nullptr) {
            return bad_argument(error, "odat_walk_next", "records, count, data or data_size is NULL");
        }
        odat_walk& w = **open;
        std::unique_lock lock(w.mutex);
        // The batch given out by the previous call is emptied and passed back to the reader here.
        // The pointers from one call are therefore valid only until the next one on the same walk,
        // and two threads pulling from one walk would invalidate each other's batch.
        if (!w.current.records.empty()) {
            w.current.clear();
            w.spare.push_back(std::exchange(w.current, RecordBatch{}));
        }
        w.changed.wait(lock, [&] { return !w.ready.empty() || w.finished; });
        // Queued batches are handed out before the end is looked at, so the records read before a
        // failure still reach the caller, and the failure comes after them.
        if (!w.ready.empty()) {
            w.current = std::move(w.ready.front());
            w.ready.pop_front();
            // Taking a batch makes room in the queue, which the reader may be waiting for.
            w.changed.notify_all();
            *records = w.current.records.data();
            *count = w.current.records.size();
            *data = w.current.data.data();
            *data_size = w.current.data.size();
            return succeed(error);
        }
        *records = nullptr;
        *count = 0;
        *data = nullptr;
        *data_size = 0;
        // A count of 0 marks the end: with ODAT_OK the walk is complete, with any other status it
        // broke off. Nothing is reset, so further calls give the same answer.
        if (error != nullptr) *error = w.end_error;
        return w.end_status;
    });
}

// The reader is stopped and joined when the last user of the walk lets it go.
void odat_walk_end(odat_walk* walk) { release(walk); }

#else

// A build without threads still defines the three walk functions, so that programs naming them
// link; beginning a walk fails with a message that points to the batch visit.
odat_status odat_walk_begin(const odat_archive*, const uint32_t*, size_t, unsigned, size_t, odat_walk** out,
                            odat_error* error) {
    if (out != nullptr) *out = nullptr;
    return bad_argument(error, "odat_walk_begin",
                        "this build has no threads to read ahead on; odat_visit_batches reads the same records");
}

odat_status odat_walk_next(odat_walk*, const odat_record**, size_t*, const uint8_t**, size_t*, odat_error* error) {
    return bad_argument(error, "odat_walk_next", "this build has no walks");
}

// No walk can be begun in this build, so there is nothing to release.
void odat_walk_end(odat_walk*) {}

#endif

odat_status odat_cursor_begin(const odat_archive* archive, const uint32_t* ids, size_t id_count, unsigned flags,
                              odat_cursor** out, odat_error* error) {
    return guarded(error, [&] {
        if (out == nullptr) return bad_argument(error, "odat_cursor_begin", "out is NULL");
        *out = nullptr;
        auto open = open_handle(archive, "odat_cursor_begin", "archive", error);
        if (!open) return open.error();
        const auto options = visit_options("odat_cursor_begin", ids, id_count, flags, error);
        if (!options) return options.error();
        // Opened while `open` still holds the archive. Its shared pointer then moves into the
        // cursor object, so the database stays alive even if the archive's handle is closed before
        // the cursor ends.
        auto records = RecordCursor::open((*open)->database, *options);
        if (!records) return fail_with(error, records.error());
        *out = Cursors::instance().add(std::make_shared<odat_cursor>(std::move(*open), std::move(*records)));
        return succeed(error);
    });
}

// Writes records back to back into the caller's buffer until it, the record array or the archive
// runs out. With a capacity of 1000 and records of 600 and 500 bytes, the first call returns one
// record and used 600, and the second call starts with the other. A record of 5000 bytes gives
// count 0 and used 5000: enlarge the buffer and call again. Count and used both 0 mean the end.
odat_status odat_cursor_fill(odat_cursor* cursor, uint8_t* buffer, size_t capacity, odat_record* records,
                             size_t max_records, size_t* count, size_t* used, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(cursor, "odat_cursor_fill", "cursor", error);
        if (!open) return open.error();
        if (records == nullptr || count == nullptr || used == nullptr) {
            return bad_argument(error, "odat_cursor_fill", "records, count or used is NULL");
        }
        // NULL with a capacity of 0 is allowed, and is a way to ask how large the next record is.
        if (buffer == nullptr && capacity != 0) return bad_argument(error, "odat_cursor_fill", "buffer is NULL");
        // With no room for a record the call would return count 0 and used 0, which callers take
        // for the end.
        if (max_records == 0) return bad_argument(error, "odat_cursor_fill", "max_records is 0");
        *count = 0;
        *used = 0;
        odat_cursor& c = **open;
        std::size_t filled = 0;
        std::size_t taken = 0;
        std::string message;
        while (taken < max_records) {
            // `pending` marks a record the cursor has moved to but not yet delivered. Calling
            // next() regardless would skip the one that did not fit last time.
            if (!c.pending) {
                if (!c.cursor.next()) break;
                c.pending = true;
            }
            const auto& record = c.cursor.record();
            // A damaged record takes its place in the sequence with its message as its bytes, so
            // the text needs room in the buffer like any record. It is `size` bytes long, without
            // a terminator; the status in the odat_record tells the two cases apart.
            if (!record) message = human_message(record.error());
            const std::uint64_t size = record ? record->size() : message.size();
            // `filled` never exceeds `capacity`, so the subtraction cannot wrap, as adding two
            // large sizes could.
            if (size > capacity - filled) {
                // Said once the buffer holds nothing else: a larger one would take it.
                if (taken == 0) *used = static_cast<std::size_t>(std::min<std::uint64_t>(size, SIZE_MAX));
                return succeed(error);
            }
            odat_record& out = records[taken];
            // The offset is where this record starts in the buffer, so the description stays
            // correct if the caller later moves the bytes.
            out = {to_c(c.cursor.entry()), ODAT_OK, 0, filled, size};
            if (record) {
                record->copy_to({buffer + filled, static_cast<std::size_t>(size)});
            } else {
                out.status = status_of(record.error());
                out.os_error = os_error_of(record.error());
                if (!message.empty()) std::memcpy(buffer + filled, message.data(), message.size());
            }
            filled += static_cast<std::size_t>(size);
            // Cleared only once the record is written in full. If something above throws, the
            // record is still pending and the next call delivers it, while *count and *used cover
            // just the records completed before it.
            c.pending = false;
            *count = ++taken;
            *used = filled;
        }
        return succeed(error);
    });
}

void odat_cursor_end(odat_cursor* cursor) { release(cursor); }

odat_status odat_sound_table_parse(const void* data, size_t size, odat_sound_table** out, odat_error* error) {
    return guarded(error, [&] {
        if (out == nullptr) return bad_argument(error, "odat_sound_table_parse", "out is NULL");
        *out = nullptr;
        if (data == nullptr && size != 0) return bad_argument(error, "odat_sound_table_parse", "data is NULL");
        auto parsed = SoundTable::unpack({static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : size});
        // The parser's own error becomes a DatError, so that it gets its status and message from
        // the same mapping as archive errors.
        if (!parsed) return fail_with(error, DatError(std::move(parsed.error())));
        *out = SoundTables::instance().add(std::make_shared<odat_sound_table>(std::move(*parsed)));
        return succeed(error);
    });
}

void odat_sound_table_free(odat_sound_table* table) { release(table); }

odat_status odat_sound_table_info(const odat_sound_table* table, uint32_t* id, int32_t* hash_key, size_t* event_count,
                                  odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(table, "odat_sound_table_info", "sound table", error);
        if (!open) return open.error();
        // Each of the three results is optional here: a NULL pointer means the caller does not
        // want that value and is no error.
        if (id != nullptr) *id = (*open)->table.id;
        if (hash_key != nullptr) *hash_key = (*open)->table.hash_key;
        if (event_count != nullptr) *event_count = (*open)->events.size();
        return succeed(error);
    });
}

odat_status odat_sound_hash_count(const odat_sound_table* table, size_t* count, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(table, "odat_sound_hash_count", "sound table", error);
        if (!open) return open.error();
        if (count == nullptr) return bad_argument(error, "odat_sound_hash_count", "count is NULL");
        *count = (*open)->hash_keys.size();
        return succeed(error);
    });
}

odat_status odat_sound_hash_at(const odat_sound_table* table, size_t index, uint32_t* key, uint32_t values[3],
                               odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(table, "odat_sound_hash_at", "sound table", error);
        if (!open) return open.error();
        if (key == nullptr || values == nullptr) return bad_argument(error, "odat_sound_hash_at", "key or values is NULL");
        const auto& keys = (*open)->hash_keys;
        if (index >= keys.size()) {
            return bad_argument(error, "odat_sound_hash_at",
                                "index " + std::to_string(index) + " is past the last of " +
                                    std::to_string(keys.size()) + " hash records");
        }
        // The hash records are looked up by key, so hash_keys provides the numbering: the index
        // selects a key and the key finds the record.
        const auto& data = (*open)->table.hashes.at(keys[index]);
        *key = keys[index];
        // In C the parameter values[3] is only a pointer, so nothing checks that the caller's
        // array has room for three numbers.
        values[0] = data.value0;
        values[1] = data.value1;
        values[2] = data.value2;
        return succeed(error);
    });
}

odat_status odat_sound_event_at(const odat_sound_table* table, size_t index, odat_sound_event* out, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(table, "odat_sound_event_at", "sound table", error);
        if (!open) return open.error();
        if (out == nullptr) return bad_argument(error, "odat_sound_event_at", "out is NULL");
        if (index >= (*open)->events.size()) {
            return bad_argument(error, "odat_sound_event_at",
                                "index " + std::to_string(index) + " is past the last of " +
                                    std::to_string((*open)->events.size()) + " events");
        }
        // Each element pairs an event number with a pointer to its data. The entry count given
        // here is the range of entry_index in odat_sound_entry_at, for the same event index.
        const auto& [event, data] = (*open)->events[index];
        *out = {event, data->unknown, data->entries.size()};
        return succeed(error);
    });
}

odat_status odat_sound_entry_at(const odat_sound_table* table, size_t event_index, size_t entry_index,
                                odat_sound_entry* out, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(table, "odat_sound_entry_at", "sound table", error);
        if (!open) return open.error();
        if (out == nullptr) return bad_argument(error, "odat_sound_entry_at", "out is NULL");
        // The event index has to be checked first, since the entry list that the second check
        // measures belongs to that event.
        if (event_index >= (*open)->events.size()) {
            return bad_argument(error, "odat_sound_entry_at",
                                "event index " + std::to_string(event_index) + " is past the last of " +
                                    std::to_string((*open)->events.size()) + " events");
        }
        const std::vector<SoundEntry>& entries = (*open)->events[event_index].second->entries;
        if (entry_index >= entries.size()) {
            return bad_argument(error, "odat_sound_entry_at",
                                "entry index " + std::to_string(entry_index) + " is past the last of " +
                                    std::to_string(entries.size()) + " entries");
        }
        const SoundEntry& entry = entries[entry_index];
        *out = {entry.wave_did, entry.priority, entry.probability, entry.volume};
        return succeed(error);
    });
}

odat_status odat_sound_resolve(const odat_sound_table* table, uint32_t event, uint32_t* wave, odat_error* error) {
    return guarded(error, [&] {
        const auto open = open_handle(table, "odat_sound_resolve", "sound table", error);
        if (!open) return open.error();
        // An event that resolves to no sound is not a failure: the call returns ODAT_OK with 0 in
        // *wave, so callers must test the value as well as the status.
        if (wave == nullptr) return bad_argument(error, "odat_sound_resolve", "wave is NULL");
        *wave = (*open)->table.resolve_sound(event).value_or(0);
        return succeed(error);
    });
}

}  // extern "C"
