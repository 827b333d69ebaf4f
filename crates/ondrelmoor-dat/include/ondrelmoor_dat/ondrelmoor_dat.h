/* The C ABI of the DAT archive reader: plain C99, every name prefixed odat_.
 *
 * Conventions, the same for every call:
 * - Calls return an odat_status. Those that can fail take an optional odat_error* last: when it
 *   is not NULL it is always filled, with ODAT_OK and an empty message on success.
 * - What a call named _open or _parse hands out, the matching _close or _free releases; those
 *   accept NULL, like free(). Nothing else the library allocates crosses this boundary except a
 *   record from odat_read_alloc, released with odat_free.
 * - No C++ exception leaves the library; a failed allocation is ODAT_NO_MEMORY.
 * - One archive may be read from several threads at once, as in C++. A read callback given to
 *   odat_open_reader must then allow that too.
 *
 * Handles. The library keeps a table of the handles it has handed out and not yet released, and
 * every call looks its handle up there before using it, so a handle that was closed (or that was
 * never an archive) gets ODAT_CLOSED instead of a crash, and closing an archive while another
 * thread is still reading it is safe: the archive goes away when the last call using it returns.
 * One case cannot be told apart: once a handle is closed its address may be handed out again by a
 * later open, and the stale handle then reaches the new archive, as a pointer used after free()
 * would. Do not keep handles past their close. */
#ifndef ONDRELMOOR_DAT_H
#define ONDRELMOOR_DAT_H

#include <stddef.h>
#include <stdint.h>

/* The DLL exports these functions while it is built and every user imports them (a direct call
 * through the import table); ELF builds hide everything else in the library. */
#if defined(_WIN32)
#if defined(ODAT_BUILDING_LIBRARY)
#define ODAT_API __declspec(dllexport)
#else
#define ODAT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ODAT_API __attribute__((visibility("default")))
#else
#define ODAT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum odat_status {
    ODAT_OK = 0,
    ODAT_NOT_FOUND = 1,         /* the archive has no record with that id */
    ODAT_IO = 2,                /* the file could not be opened or read (os_error tells why) */
    ODAT_CORRUPT = 3,           /* the bytes are not a well-formed archive, record chain or sound table */
    ODAT_BAD_ARGUMENT = 4,      /* a NULL where a pointer is needed, an index out of range, unknown flags */
    ODAT_NO_MEMORY = 5,         /* an allocation failed, or the bytes asked for more memory than there is */
    ODAT_BUFFER_TOO_SMALL = 6,  /* the caller's buffer cannot hold the record; the size says how much can */
    ODAT_CLOSED = 7             /* the handle is not open: released already, or never handed out */
} odat_status;

/* The message buffer of odat_error; longer messages are cut at a character boundary. */
#define ODAT_MESSAGE_SIZE 512

typedef struct odat_error {
    odat_status status;
    int os_error;                      /* the system's error number behind ODAT_IO (errno; on
                                          Windows the GetLastError code), else 0 */
    char message[ODAT_MESSAGE_SIZE];   /* one line, NUL-terminated, UTF-8; empty on success */
} odat_error;

/* One directory entry. */
typedef struct odat_entry {
    uint32_t id;
    uint32_t bit_flags;  /* ODAT_ENTRY_COMPRESSED: the record is stored compressed */
    uint32_t offset;     /* the first block of its chain */
    uint32_t size;       /* as stored: the compressed length when compressed */
    uint32_t timestamp;
    uint32_t version;
} odat_entry;

#define ODAT_ENTRY_COMPRESSED 1u

/* Read flag: the record's bytes as stored, a compressed record left compressed. */
#define ODAT_READ_STORED 1u

typedef struct odat_archive odat_archive;

/* A source of positioned reads, for archives that are neither a path nor bytes in memory (a
 * browser's File, a network range request, an archive inside another container).
 * read_at fills up to `size` bytes at `offset` and stores how many in *got; it returns 0, or
 * nonzero when the bytes cannot be read (that number appears in the error message). The library
 * never asks past `length`, and calls again after a short read; 0 bytes ends the source there.
 * release, when not NULL, is called once when the library is done with the reader: at
 * odat_close, or before odat_open_reader returns when it fails. */
typedef struct odat_reader {
    void* user;
    uint64_t length;
    int (*read_at)(void* user, uint64_t offset, void* buffer, size_t size, size_t* got);
    void (*release)(void* user);
} odat_reader;

/* "0.1.0": the version of this library. */
ODAT_API const char* odat_version(void);
/* "ODAT_NOT_FOUND" for ODAT_NOT_FOUND; "ODAT_UNKNOWN" for a value outside the enumeration. */
ODAT_API const char* odat_status_name(odat_status status);

/* Opens an archive and indexes its directory. The path is UTF-8 on Windows (any name opens;
 * ODAT_BAD_ARGUMENT when the bytes are not UTF-8), and the bytes the system takes elsewhere.
 * When the bytes do not read as an archive, the message says so and what the header claims
 * against the file's length ("not an archive, or a damaged one: ...; its header gives block size
 * ... and the directory root at offset ..., in a file of ... bytes"), as the three opens do. */
ODAT_API odat_status odat_open(const char* path, odat_archive** out, odat_error* error);
/* The caller keeps the `size` bytes at `data` alive and unchanged until odat_close. */
ODAT_API odat_status odat_open_memory(const void* data, size_t size, odat_archive** out, odat_error* error);
/* Copies *reader; its `user` must stay valid until release is called. */
ODAT_API odat_status odat_open_reader(const odat_reader* reader, odat_archive** out, odat_error* error);
ODAT_API void odat_close(odat_archive* archive);

/* The number of directory entries. Indexes below follow ascending id order. */
ODAT_API odat_status odat_count(const odat_archive* archive, size_t* count, odat_error* error);
ODAT_API odat_status odat_entry_at(const odat_archive* archive, size_t index, odat_entry* out, odat_error* error);
/* Copies up to `capacity` entries from index `first` on into `out` and stores how many in *copied
 * (0 when `first` is at or past the end). */
ODAT_API odat_status odat_entries(const odat_archive* archive, size_t first, odat_entry* out, size_t capacity,
                                  size_t* copied, odat_error* error);
/* ODAT_NOT_FOUND when the archive has no record with this id. */
ODAT_API odat_status odat_find(const odat_archive* archive, uint32_t id, odat_entry* out, odat_error* error);

/* The header at byte 320, as read, and the shape of the directory that the open walked. */
typedef struct odat_header {
    uint32_t magic;
    uint32_t block_size;
    uint32_t file_size;      /* as the header declares it; odat_archive_summary has the real length */
    uint32_t dataset;
    uint32_t subset;
    uint32_t free_head;
    uint32_t free_tail;
    uint32_t free_count;
    uint32_t root_offset;
    uint32_t new_lru;
    uint32_t old_lru;
    uint32_t use_lru;
    uint32_t master_map_id;
    uint32_t engine_version;
    uint32_t game_version;
    uint32_t version_minor;
    uint8_t version_string[16];
    uint64_t directory_nodes;
    uint32_t directory_depth;  /* levels, the root's being 1; 0 without a root */
    uint32_t reserved;         /* 0 */
} odat_header;

ODAT_API odat_status odat_archive_header(const odat_archive* archive, odat_header* out, odat_error* error);

/* What the archive holds, counted over its directory. */
typedef struct odat_summary {
    uint64_t file_length;    /* the archive's length when it was opened */
    uint64_t records;
    uint64_t compressed;
    uint64_t stored_bytes;
    uint32_t largest_id;     /* the first record of the largest stored size in id order; 0 and 0 */
    uint32_t largest_size;   /* when the archive has no record */
    uint64_t per_type[256];  /* records by type (an id's top byte) */
} odat_summary;

ODAT_API odat_status odat_archive_summary(const odat_archive* archive, odat_summary* out, odat_error* error);

/* What `ondrelmoor-dat check` says of a record: whether it is whole and, if not, why, in the
 * tool's words (one line, without the record's id). */
typedef enum odat_problem {
    ODAT_RECORD_WHOLE = 0,
    ODAT_RECORD_CHAIN = 1,           /* its block chain cannot be read */
    ODAT_RECORD_SHORT_DECODE = 2,    /* compressed, and decoding stops before the declared size */
    ODAT_RECORD_STREAM_LEFT_OVER = 3 /* compressed, and the stream goes on past the declared size */
} odat_problem;

typedef struct odat_record_check {
    uint32_t problem;   /* an odat_problem */
    char message[512];  /* empty when whole; UTF-8, NUL-terminated, cut at a character boundary */
} odat_record_check;

/* Reads the record `id` and judges it. ODAT_NOT_FOUND when the archive has no such record; a
 * damaged record is ODAT_OK, with its problem in *out. */
ODAT_API odat_status odat_check_record(const odat_archive* archive, uint32_t id, odat_record_check* out,
                                       odat_error* error);

/* Reads a record (decompressed, unless `flags` holds ODAT_READ_STORED) into the caller's buffer
 * and stores its length in *size. With `buffer` NULL and `capacity` 0 it only stores the length;
 * with a buffer shorter than the record it returns ODAT_BUFFER_TOO_SMALL, stores the length and
 * leaves the buffer as it was. Either way the record is read, since a compressed record's length
 * is only known once it is decompressed: read into a buffer of entry.size or more first, and ask
 * again only when that is too small. */
ODAT_API odat_status odat_read(const odat_archive* archive, uint32_t id, unsigned flags, void* buffer, size_t capacity,
                               size_t* size, odat_error* error);
/* As odat_read, into a buffer the library allocates: release *data with odat_free. *data is never
 * NULL on success, even for a record of 0 bytes. */
ODAT_API odat_status odat_read_alloc(const odat_archive* archive, uint32_t id, unsigned flags, uint8_t** data,
                                     size_t* size, odat_error* error);
ODAT_API void odat_free(void* data);

/* Called for each record visited. `data` and `size` hold its bytes, valid only during the call;
 * for a damaged record `data` is NULL, `size` 0 and `record_error` says what is wrong (it is NULL
 * for a record that was read). Return 0 to go on, anything else to stop the visit. */
typedef int (*odat_visit_fn)(void* user, const odat_entry* entry, const uint8_t* data, size_t size,
                             const odat_error* record_error);

/* Visits every record (or, when `id_count` is not 0, those of `ids`) in the order of the file,
 * reading it front to back through a small window: the fast way to read a whole archive. A
 * damaged record, or an id of `ids` that is not in the archive (ODAT_NOT_FOUND, with an entry
 * holding only the id), is handed to the callback and the visit goes on. Returns ODAT_OK when the
 * callback stopped it too. */
ODAT_API odat_status odat_visit(const odat_archive* archive, const uint32_t* ids, size_t id_count, unsigned flags,
                                odat_visit_fn callback, void* user, odat_error* error);

/* One record of a batch: its bytes are data[offset .. offset + size). For a damaged record the
 * status says what is wrong and those bytes are the message (UTF-8, no NUL). */
typedef struct odat_record {
    odat_entry entry;
    int32_t status;      /* an odat_status */
    int32_t os_error;
    uint64_t offset;
    uint64_t size;
} odat_record;

/* Called with `count` records and the bytes they point into, all valid only during the call.
 * Return 0 to go on, anything else to stop the visit. */
typedef int (*odat_batch_fn)(void* user, const odat_record* records, size_t count, const uint8_t* data,
                             size_t data_size);

/* odat_visit, with the records handed over in batches of about `batch_bytes` (0: 1 MiB), for
 * callers to whom each call is costly (other languages' runtimes): the same records, order and
 * errors, one call per batch instead of one per record. */
ODAT_API odat_status odat_visit_batches(const odat_archive* archive, const uint32_t* ids, size_t id_count,
                                        unsigned flags, size_t batch_bytes, odat_batch_fn callback, void* user,
                                        odat_error* error);

/* The records of odat_visit_batches, pulled instead of called back: a thread of the library's own
 * reads a few batches ahead while the caller works on the last one it took, so a caller whose
 * runtime is slow to enter from another thread (an interpreter with a global lock) need not be
 * entered at all. Released with odat_walk_end; it keeps its archive alive until then, even past
 * odat_close. One thread at a time may call odat_walk_next on a walk. Builds without threads (the
 * WebAssembly one) answer odat_walk_begin with ODAT_BAD_ARGUMENT. */
typedef struct odat_walk odat_walk;

ODAT_API odat_status odat_walk_begin(const odat_archive* archive, const uint32_t* ids, size_t id_count,
                                     unsigned flags, size_t batch_bytes, odat_walk** out, odat_error* error);

/* The next batch, as odat_batch_fn receives it (`data` may be NULL when `data_size` is 0), valid
 * until the next call on this walk. At the end `count` is 0 and the status is that of the visit:
 * ODAT_OK, or what stopped it (a damaged record does not; it comes in its batch). */
ODAT_API odat_status odat_walk_next(odat_walk* walk, const odat_record** records, size_t* count,
                                    const uint8_t** data, size_t* data_size, odat_error* error);

/* Stops the reading ahead and releases the walk; NULL is fine. */
ODAT_API void odat_walk_end(odat_walk* walk);

/* The records of odat_visit_batches, read on the caller's thread straight into memory the caller
 * owns (a runtime's own array): each byte is copied once, and no thread is started. Released with
 * odat_cursor_end; it keeps its archive alive until then, even past odat_close. One thread at a
 * time may use a cursor. */
typedef struct odat_cursor odat_cursor;

ODAT_API odat_status odat_cursor_begin(const odat_archive* archive, const uint32_t* ids, size_t id_count,
                                       unsigned flags, odat_cursor** out, odat_error* error);

/* Copies the next records, whole and in order, into buffer[0 .. capacity) and describes them in
 * records[0 .. max_records) as a batch does (a record's bytes are buffer[offset .. offset + size),
 * a damaged record's are its message): `*count` records in `*used` bytes. When the next record
 * alone needs more than `capacity`, `*count` is 0 and `*used` is what it needs: call again with
 * that much room. At the end both are 0. */
ODAT_API odat_status odat_cursor_fill(odat_cursor* cursor, uint8_t* buffer, size_t capacity, odat_record* records,
                                      size_t max_records, size_t* count, size_t* used, odat_error* error);

/* Releases the cursor; NULL is fine. */
ODAT_API void odat_cursor_end(odat_cursor* cursor);

/* A parsed sound table record (ids with top byte 0x20): which waves may play each sound event. */
typedef struct odat_sound_table odat_sound_table;

typedef struct odat_sound_event {
    uint32_t event;
    int32_t unknown;     /* the value stored after the entries */
    size_t entry_count;
} odat_sound_event;

typedef struct odat_sound_entry {
    uint32_t wave;       /* a wave record's id; 0: no wave */
    float priority;
    float probability;
    float volume;
} odat_sound_entry;

/* Parses a record as odat_read gives it (decompressed). The table keeps no pointer into `data`. */
ODAT_API odat_status odat_sound_table_parse(const void* data, size_t size, odat_sound_table** out, odat_error* error);
ODAT_API void odat_sound_table_free(odat_sound_table* table);
/* Any of the out-pointers may be NULL. */
ODAT_API odat_status odat_sound_table_info(const odat_sound_table* table, uint32_t* id, int32_t* hash_key,
                                           size_t* event_count, odat_error* error);
/* Events in ascending order of their number. */
ODAT_API odat_status odat_sound_event_at(const odat_sound_table* table, size_t index, odat_sound_event* out,
                                         odat_error* error);
ODAT_API odat_status odat_sound_entry_at(const odat_sound_table* table, size_t event_index, size_t entry_index,
                                         odat_sound_entry* out, odat_error* error);
/* The table's hash records, in ascending order of their key: how many, and one by index with its
 * three values. */
ODAT_API odat_status odat_sound_hash_count(const odat_sound_table* table, size_t* count, odat_error* error);
ODAT_API odat_status odat_sound_hash_at(const odat_sound_table* table, size_t index, uint32_t* key,
                                        uint32_t values[3], odat_error* error);
/* The wave that plays `event`: that of its first entry. Stores 0 when nothing plays (the event is
 * absent, has no entries, or its first entry's wave is 0; later entries are never tried). */
ODAT_API odat_status odat_sound_resolve(const odat_sound_table* table, uint32_t event, uint32_t* wave,
                                        odat_error* error);

#ifdef __cplusplus
}
#endif

#endif /* ONDRELMOOR_DAT_H */
