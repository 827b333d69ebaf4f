/* The C ABI from plain C99: the fixture archive opened from a path, from memory and through a
 * read callback, listed and read every way, against the C++ library's answers in basic.txt.
 * Usage: c_abi_test FIXTURE_DIR */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ondrelmoor_dat/ondrelmoor_dat.h"

/* CHECK adds to these plain counters without stopping the run, so one pass reports all the
   failures it meets and main turns the total into the exit code. */
static int failures = 0;
static int checks = 0;

/* The condition is evaluated once, so calls with side effects can stand inside it. A failed check
   is printed and counted but control goes on, so code after it must still guard against NULL or a
   short result itself. The do/while makes the macro one statement, usable as the body of a loop or
   an if. */
#define CHECK(cond)                                                            \
    do {                                                                       \
        ++checks;                                                              \
        if (!(cond)) {                                                         \
            ++failures;                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                      \
    } while (0)

/* Bounds both listing arrays below and the `all` array in check_listing; load_listing ignores
   record and sound lines beyond it. */
#define MAX_RECORDS 64

/* What os_error holds for a file that is not there: errno, or the GetLastError code on Windows
 * (ERROR_FILE_NOT_FOUND; <windows.h> does not build under -pedantic). */
#ifdef _WIN32
#define OS_FILE_NOT_FOUND 2
#else
#define OS_FILE_NOT_FOUND ENOENT
#endif

/* The fixture's copy of basic.dat under a name that is not ASCII, in UTF-8. */
#define NON_ASCII_NAME "n\xC3\xB6n-\xC3\xA4scii \xE6\x96\x87\xE4\xBB\xB6.dat"

/* One `record` line of basic.txt. `ok` decides which fields are filled: the two byte buffers when
   it is set, `status` when it is not. Visits count themselves in `visited`, which their callers
   reset first. */
typedef struct expected_record {
    odat_entry entry;
    int ok;
    char status[32];      /* the status name when not ok */
    unsigned char* bytes; /* as get_file gives them */
    size_t size;
    unsigned char* stored;
    size_t stored_size;
    int visited;
} expected_record;

/* Kept in the order of the listing, which check_listing relies on when it compares entry k of the
   archive with records[k]. */
static expected_record records[MAX_RECORDS];
static size_t record_count = 0;

/* Three hex numbers, unsigned long because sscanf reads them with %lx; check_sound_tables narrows
   them to 32 bits for the library. */
typedef struct expected_sound {
    unsigned long table, event, wave;
} expected_sound;

static expected_sound sounds[MAX_RECORDS];
static size_t sound_count = 0;

/* Turns a hex field into bytes the caller owns. A lone "-" stands for no bytes, since an empty
   field could not be told apart by sscanf. "0aff" gives n = 2 and the bytes 0x0A, 0xFF. The one
   spare byte in the allocation keeps malloc from being asked for 0 bytes, which may give NULL. */
static unsigned char* from_hex(const char* hex, size_t* size) {
    size_t n = strcmp(hex, "-") == 0 ? 0 : strlen(hex) / 2;
    unsigned char* out = malloc(n + 1);
    size_t k;
    for (k = 0; k < n; ++k) {
        unsigned value = 0;
        /* %2x needs a whole unsigned to write to, so the value goes through a local before it is
           narrowed to a byte. */
        sscanf(hex + 2 * k, "%2x", &value);
        out[k] = (unsigned char)value;
    }
    *size = n;
    return out;
}

/* Reads a whole file in binary mode, so that the size matches the bytes on disk. `size` leaves out
   the terminator added for load_listing, which treats the result as a string. Gives NULL when the
   file cannot be opened; otherwise the caller frees the buffer. */
static char* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    char* data;
    long length;
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    length = ftell(file);
    fseek(file, 0, SEEK_SET);
    data = malloc((size_t)length + 1);
    *size = fread(data, 1, (size_t)length, file);
    data[*size] = '\0';
    fclose(file);
    return data;
}

/* Fills `records` and `sounds` from basic.txt and succeeds only if at least one record was read.
   Lines of another kind, and lines that do not parse, are passed over. It must run before the
   checks, as they take their expected answers from these arrays. */
static int load_listing(const char* dir) {
    char path[1024];
    size_t size = 0;
    char* text;
    char* line;
    snprintf(path, sizeof path, "%s/basic.txt", dir);
    text = read_file(path, &size);
    if (text == NULL) return 0;
    for (line = strtok(text, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        /* Static to keep 128 KiB off the stack. The %65535s widths below leave one byte in each
           for the terminator. */
        static char hex[65536], stored[65536];
        char result[16];
        expected_record* r = &records[record_count];
        odat_entry* e = &r->entry;
        if (strncmp(line, "record ", 7) == 0 && record_count < MAX_RECORDS) {
            unsigned long id, flags, offset, length, timestamp, version;
            /* The id is hexadecimal and the five numbers after it decimal. All seven fields must
               parse; otherwise record_count stays as it is and the next record line reuses the
               slot. */
            if (sscanf(line, "record %lx %lu %lu %lu %lu %lu %15s", &id, &flags, &offset, &length, &timestamp,
                       &version, result) != 7)
                continue;
            e->id = (uint32_t)id;
            e->bit_flags = (uint32_t)flags;
            e->offset = (uint32_t)offset;
            e->size = (uint32_t)length;
            e->timestamp = (uint32_t)timestamp;
            e->version = (uint32_t)version;
            r->ok = strcmp(result, "ok") == 0;
            if (r->ok) {
                /* The eight skipped words are "record", the id, the five numbers and the result.
                   The two after them are the record as a normal read gives it and as
                   ODAT_READ_STORED gives it. */
                sscanf(line, "%*s %*s %*s %*s %*s %*s %*s %*s %65535s %65535s", hex, stored);
                r->bytes = from_hex(hex, &r->size);
                r->stored = from_hex(stored, &r->stored_size);
            } else {
                /* For a damaged record the ninth word is the name of the status expected from
                   reading it, compared later with odat_status_name. */
                sscanf(line, "%*s %*s %*s %*s %*s %*s %*s %*s %31s", r->status);
            }
            /* Counted only once the slot is complete, so readers of `records` do not meet a
               half-filled one. */
            ++record_count;
        } else if (strncmp(line, "sound ", 6) == 0 && sound_count < MAX_RECORDS) {
            expected_sound* s = &sounds[sound_count];
            if (sscanf(line, "sound %lx %lx %lx", &s->table, &s->event, &s->wave) == 3) ++sound_count;
        }
    }
    /* strtok cut this text up in place, but nothing points into it any more: the fields were
       copied out by sscanf and from_hex. */
    free(text);
    return record_count > 0;
}

/* Finds the listing's record for an id, or NULL if the listing has none; the visit callbacks treat
   NULL as a failure and stop the visit. */
static expected_record* expected_for(uint32_t id) {
    size_t k;
    for (k = 0; k < record_count; ++k) {
        if (records[k].entry.id == id) return &records[k];
    }
    return NULL;
}

/* Compares field by field instead of with memcmp, so that padding bytes, if the struct has them,
   cannot make equal entries differ. */
static int same_entry(const odat_entry* a, const odat_entry* b) {
    return a->id == b->id && a->bit_flags == b->bit_flags && a->offset == b->offset && a->size == b->size &&
           a->timestamp == b->timestamp && a->version == b->version;
}

/* Every way of listing gives the entries of basic.txt, in id order. */
static void check_listing(const odat_archive* archive) {
    size_t count = 0, copied = 0, k;
    odat_entry all[MAX_RECORDS];
    odat_entry one;
    CHECK(odat_count(archive, &count, NULL) == ODAT_OK);
    CHECK(count == record_count);
    CHECK(odat_entries(archive, 0, all, MAX_RECORDS, &copied, NULL) == ODAT_OK);
    CHECK(copied == record_count);
    /* Bounded by `copied` as well, because a failed count check above does not stop the run and
       the rest of `all` would be uninitialised. */
    for (k = 0; k < record_count && k < copied; ++k) {
        CHECK(same_entry(&all[k], &records[k].entry));
        /* The && matters: `one` is compared only after the call has succeeded in filling it. */
        CHECK(odat_entry_at(archive, k, &one, NULL) == ODAT_OK && same_entry(&one, &records[k].entry));
        CHECK(odat_find(archive, records[k].entry.id, &one, NULL) == ODAT_OK && same_entry(&one, &records[k].entry));
    }
    /* A window in the middle: starting at index 2 with room for 3 gives entries 2, 3 and 4, so the
       fixture needs at least five records. */
    CHECK(odat_entries(archive, 2, all, 3, &copied, NULL) == ODAT_OK && copied == 3 &&
          same_entry(&all[0], &records[2].entry));
    /* A start past the end is not an error; it succeeds and copies nothing. */
    CHECK(odat_entries(archive, record_count + 5, all, 3, &copied, NULL) == ODAT_OK && copied == 0);
}

/* Each record read into a caller's buffer (size asked first), into an allocated one, and stored. */
static void check_reads(const odat_archive* archive) {
    size_t k;
    for (k = 0; k < record_count; ++k) {
        const expected_record* r = &records[k];
        odat_error error;
        /* An arbitrary starting value, so that a call which leaves `size` unwritten does not pass
           as the right answer. */
        size_t size = 12345;
        uint8_t* data = NULL;
        unsigned char* buffer;
        /* A NULL buffer with capacity 0 asks for the size alone and succeeds for a whole record.
           For a damaged one the status of this call is the one the checks below expect again. */
        odat_status status = odat_read(archive, r->entry.id, 0, NULL, 0, &size, &error);
        odat_record_check verdict;
        /* Checking a damaged record is itself a success: the damage is told in `verdict`, not in
           the returned status. */
        CHECK(odat_check_record(archive, r->entry.id, &verdict, NULL) == ODAT_OK);
        CHECK(verdict.problem == (r->ok ? ODAT_RECORD_WHOLE : ODAT_RECORD_CHAIN));
        /* strstr returning the message itself means that the message begins with this text, not
           just that it holds it. */
        CHECK(r->ok ? verdict.message[0] == '\0' : strstr(verdict.message, "cannot read its chain: ") == verdict.message);
        /* One known damaged record of the fixture, whose message must also tell where its chain
           starts and how many bytes it holds. */
        if (r->entry.id == 0x0F000001u) {
            CHECK(strstr(verdict.message, "; the chain starts at offset 0x00F00000 and holds 100 bytes") != NULL);
        }
        if (!r->ok) {
            CHECK(status != ODAT_OK && strcmp(odat_status_name(status), r->status) == 0);
            CHECK(error.status == status && error.message[0] != '\0');
            /* On failure the allocating read gives the same status and leaves `data` NULL, so
               there is nothing to free before moving on. */
            CHECK(odat_read_alloc(archive, r->entry.id, 0, &data, &size, NULL) == status && data == NULL);
            continue;
        }
        CHECK(status == ODAT_OK && size == r->size);
        /* One byte more than the record, filled with 0xEE, acts as a marker: if it still reads
           0xEE after the read, the library wrote no further than the record's end. */
        buffer = malloc(r->size + 1);
        memset(buffer, 0xEE, r->size + 1);
        /* The capacity passed is one more than needed, so `size` has to come back as the record's
           length and not as the capacity. */
        CHECK(odat_read(archive, r->entry.id, 0, buffer, r->size + 1, &size, NULL) == ODAT_OK);
        CHECK(size == r->size && memcmp(buffer, r->bytes, r->size) == 0 && buffer[r->size] == 0xEE);
        /* An empty record has no smaller capacity to try, and r->size - 1 would wrap round to the
           largest size_t. */
        if (r->size > 0) {
            memset(buffer, 0xEE, r->size + 1);
            /* Cleared so that the check below proves the refused call reported the size needed. */
            size = 0;
            CHECK(odat_read(archive, r->entry.id, 0, buffer, r->size - 1, &size, &error) == ODAT_BUFFER_TOO_SMALL);
            /* A buffer one byte short gets nothing at all: the first byte is still the 0xEE filled
               in above, not the start of a cut record. */
            CHECK(size == r->size && buffer[0] == 0xEE && error.message[0] != '\0');
        }
        free(buffer);

        CHECK(odat_read_alloc(archive, r->entry.id, 0, &data, &size, NULL) == ODAT_OK);
        /* An empty record still comes as a non-NULL pointer, so NULL means failure alone. The size
           test skips memcmp when there is nothing to compare. */
        CHECK(data != NULL && size == r->size && (size == 0 || memcmp(data, r->bytes, size) == 0));
        odat_free(data);
        /* The same record as it is stored, which has its own bytes and length in the listing. */
        CHECK(odat_read_alloc(archive, r->entry.id, ODAT_READ_STORED, &data, &size, NULL) == ODAT_OK);
        CHECK(data != NULL && size == r->stored_size && (size == 0 || memcmp(data, r->stored, size) == 0));
        odat_free(data);
    }
}

static int visit_counter(void* user, const odat_entry* entry, const uint8_t* data, size_t size,
                         const odat_error* record_error) {
    /* `user` points at the offset of the record before. The return value steers the visit: 0 goes
       on, anything else stops it, as here for an id that the listing lacks. */
    expected_record* r = expected_for(entry->id);
    int* last_offset = user;
    CHECK(r != NULL);
    if (r == NULL) return 1;
    CHECK(same_entry(entry, &r->entry));
    CHECK((int)entry->offset >= *last_offset); /* the order of the file */
    *last_offset = (int)entry->offset;
    /* Counted instead of flagged, so that the caller's test for exactly 1 catches a record given
       twice as well as one left out. */
    ++r->visited;
    if (r->ok) {
        CHECK(record_error == NULL && data != NULL && size == r->size && memcmp(data, r->bytes, size) == 0);
    } else {
        CHECK(record_error != NULL && data == NULL && size == 0);
        /* The NULL test is repeated because the CHECK above does not stop a visit that passed no
           error. */
        CHECK(record_error != NULL && strcmp(odat_status_name(record_error->status), r->status) == 0);
    }
    return 0;
}

/* Kept by the caller across batches, so that the file order is checked over the borders between
   them too. Callers start both fields at 0. */
typedef struct batch_state {
    int last_offset;
    int batches;
} batch_state;

/* The same records and order as odat_visit, a damaged record's bytes being its message. */
static int batch_counter(void* user, const odat_record* batch, size_t count, const uint8_t* data, size_t data_size) {
    batch_state* state = user;
    size_t k;
    /* The count lets callers tell that the records really were split into several batches. */
    ++state->batches;
    CHECK(count > 0);
    for (k = 0; k < count; ++k) {
        const odat_record* record = &batch[k];
        expected_record* r = expected_for(record->entry.id);
        CHECK(r != NULL && record->offset + record->size <= data_size);
        /* Repeats the condition of the CHECK, which only counts a failure: without this return,
           the memcmp below could read past the end of the batch's data. */
        if (r == NULL || record->offset + record->size > data_size) return 1;
        CHECK(same_entry(&record->entry, &r->entry));
        CHECK((int)record->entry.offset >= state->last_offset);
        state->last_offset = (int)record->entry.offset;
        ++r->visited;
        if (r->ok) {
            CHECK(record->status == ODAT_OK && record->size == r->size &&
                  memcmp(data + record->offset, r->bytes, r->size) == 0);
        } else {
            /* The status is held as a plain number in the record, hence the cast. The size must be
               above 0 because the bytes here are the error message. */
            CHECK(strcmp(odat_status_name((odat_status)record->status), r->status) == 0 && record->size > 0);
        }
    }
    return 0;
}

static void check_visit(const odat_archive* archive) {
    size_t k;
    int last_offset = 0;
    batch_state state = {0, 0};
    /* The visit counts are shared by the visits, walks and cursors in this test, so each run that
       checks them clears them first. */
    for (k = 0; k < record_count; ++k) records[k].visited = 0;
    /* No ids and a count of 0 ask for the whole archive, which is why each listed record must then
       have been visited once. */
    CHECK(odat_visit(archive, NULL, 0, 0, visit_counter, &last_offset, NULL) == ODAT_OK);
    for (k = 0; k < record_count; ++k) CHECK(records[k].visited == 1);
    /* Batches of about 1000 bytes: several records in some, one larger record alone in others. */
    for (k = 0; k < record_count; ++k) records[k].visited = 0;
    /* visit_in_batches hands a batch over once it reaches the limit, without splitting a record:
       records of 400, 400 and 300 bytes would go together as 1100. */
    CHECK(odat_visit_batches(archive, NULL, 0, 0, 1000, batch_counter, &state, NULL) == ODAT_OK);
    for (k = 0; k < record_count; ++k) CHECK(records[k].visited == 1);
    /* More than two batches shows that the limit splits the visit; fewer batches than records
       shows that some batch holds more than one. */
    CHECK(state.batches > 2 && (size_t)state.batches < record_count);
}

/* The batches of odat_visit_batches, pulled. The walk keeps its archive past odat_close, stays at
 * its end once there, and a walk left early stops its reader. */
static void check_walk(const char* path) {
    odat_archive* archive = NULL;
    odat_walk* walk = NULL;
    const odat_record* batch = NULL;
    const uint8_t* data = NULL;
    size_t k, count = 0, size = 0;
    batch_state state = {0, 0};
    odat_error error;
    CHECK(odat_open(path, &archive, NULL) == ODAT_OK);
    for (k = 0; k < record_count; ++k) records[k].visited = 0;
    CHECK(odat_walk_begin(archive, NULL, 0, 0, 1000, &walk, &error) == ODAT_OK && walk != NULL);
    /* Closed while the walk may still be reading: its own shared_ptr keeps the archive alive until
       the walk ends. */
    odat_close(archive);
    /* An end and a failure both leave the loop; the check after it tells them apart by
       error.status. */
    while (odat_walk_next(walk, &batch, &count, &data, &size, &error) == ODAT_OK && count > 0) {
        CHECK(batch_counter(&state, batch, count, data, size) == 0);
    }
    CHECK(error.status == ODAT_OK && count == 0 && batch == NULL);
    /* Asking again at the end gives the same empty answer and does not block for a batch that will
       not come. */
    CHECK(odat_walk_next(walk, &batch, &count, &data, &size, &error) == ODAT_OK && count == 0);
    for (k = 0; k < record_count; ++k) CHECK(records[k].visited == 1);
    CHECK(state.batches > 2);
    odat_walk_end(walk);
    /* An ended walk is answered with ODAT_CLOSED, while NULL, checked further down, is a bad
       argument. */
    CHECK(odat_walk_next(walk, &batch, &count, &data, &size, &error) == ODAT_CLOSED);
    odat_walk_end(NULL);

    CHECK(odat_open(path, &archive, NULL) == ODAT_OK);
    /* With a limit of 1 byte, a single record that has any bytes fills a batch. */
    CHECK(odat_walk_begin(archive, NULL, 0, 0, 1, &walk, NULL) == ODAT_OK);
    CHECK(odat_walk_next(walk, &batch, &count, &data, &size, NULL) == ODAT_OK && count == 1);
    /* The reader may have gone ahead by up to batches_ahead batches or be waiting for room. Ending
       the walk sets `cancelled`, wakes the reader and joins it, so this returns only once the
       thread is gone. */
    odat_walk_end(walk);
    walk = NULL;
    /* An unknown flag is refused and the handle stays NULL; `walk` was cleared just before so that
       this can be seen. */
    CHECK(odat_walk_begin(archive, NULL, 0, 0x80, 0, &walk, &error) == ODAT_BAD_ARGUMENT && walk == NULL);
    /* A NULL list of ids is accepted only with a count of 0. */
    CHECK(odat_walk_begin(archive, NULL, 3, 0, 0, &walk, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_walk_next(NULL, &batch, &count, &data, &size, &error) == ODAT_BAD_ARGUMENT);
    odat_close(archive);
    CHECK(odat_walk_begin(archive, NULL, 0, 0, 0, &walk, &error) == ODAT_CLOSED && walk == NULL);
}

/* The same records again, filled into the caller's buffer: a buffer too small for the next record
 * says how much it needs, and the record comes whole in the next, larger one. The cursor keeps its
 * archive past odat_close; an id the archive lacks comes first, as NOT_FOUND. */
static void check_cursor(const char* path) {
    odat_archive* archive = NULL;
    odat_cursor* cursor = NULL;
    /* Seven slots give a fill a second limit besides the buffer: it ends when either the slots or
       the bytes run out. */
    odat_record batch[7];
    size_t k, count = 0, used = 0, capacity = 1000, grown = 0;
    uint8_t* buffer = malloc(capacity);
    batch_state state = {0, 0};
    odat_error error;
    uint32_t ids[2] = {0, 0xDEADBEEFu};
    CHECK(buffer != NULL && odat_open(path, &archive, NULL) == ODAT_OK);
    if (buffer == NULL) return;
    for (k = 0; k < record_count; ++k) records[k].visited = 0;
    CHECK(odat_cursor_begin(archive, NULL, 0, 0, &cursor, &error) == ODAT_OK && cursor != NULL);
    odat_close(archive);
    /* Each fill has one of three outcomes: no records and no bytes is the end, no records but a
       byte count is the size needed for the next record, and anything else is a batch to check. */
    for (;;) {
        CHECK(odat_cursor_fill(cursor, buffer, capacity, batch, 7, &count, &used, &error) == ODAT_OK);
        if (count == 0 && used == 0) break;
        if (count == 0) {
            /* With capacity 1000 and a next record of 1500 bytes, the fill gives count 0 and used
               1500. The buffer grows to exactly 1500 and the next fill starts with that same
               record, which the cursor still holds as pending. */
            uint8_t* larger = realloc(buffer, used);
            CHECK(larger != NULL && used > capacity);
            /* When realloc fails, the old buffer is still valid and is freed at the end of the
               function. */
            if (larger == NULL) break;
            buffer = larger;
            capacity = used;
            ++grown;
            continue;
        }
        CHECK(count <= 7 && used <= capacity);
        CHECK(batch_counter(&state, batch, count, buffer, used) == 0);
    }
    for (k = 0; k < record_count; ++k) CHECK(records[k].visited == 1);
    /* Makes sure that the path for a buffer too small really ran, which needs a record of more
       than 1000 bytes in the fixture. */
    CHECK(grown > 0 && state.batches > 2);
    CHECK(odat_cursor_fill(cursor, buffer, capacity, batch, 7, &count, &used, &error) == ODAT_OK && count == 0 &&
          used == 0);
    odat_cursor_end(cursor);
    CHECK(odat_cursor_fill(cursor, buffer, capacity, batch, 7, &count, &used, &error) == ODAT_CLOSED);
    odat_cursor_end(NULL);

    CHECK(odat_open(path, &archive, NULL) == ODAT_OK);
    /* Set only here because it comes from the loaded listing. The absent id stands second in the
       list, yet the check below expects it first in the batch. */
    ids[0] = records[0].entry.id;
    CHECK(odat_cursor_begin(archive, ids, 2, 0, &cursor, &error) == ODAT_OK);
    CHECK(odat_cursor_fill(cursor, buffer, capacity, batch, 7, &count, &used, &error) == ODAT_OK && count == 2);
    CHECK(batch[0].entry.id == 0xDEADBEEFu && batch[0].status == ODAT_NOT_FOUND && batch[1].entry.id == ids[0]);
    /* With no slots a fill could not make progress, so a record capacity of 0 is refused, as is a
       NULL buffer that claims to have room. */
    CHECK(odat_cursor_fill(cursor, buffer, capacity, batch, 0, &count, &used, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_cursor_fill(cursor, NULL, 1, batch, 7, &count, &used, &error) == ODAT_BAD_ARGUMENT);
    odat_cursor_end(cursor);
    cursor = NULL;
    CHECK(odat_cursor_begin(archive, NULL, 0, 0x80, &cursor, &error) == ODAT_BAD_ARGUMENT && cursor == NULL);
    odat_close(archive);
    CHECK(odat_cursor_begin(archive, NULL, 0, 0, &cursor, &error) == ODAT_CLOSED && cursor == NULL);
    free(buffer);
}

static int stop_at_once(void* user, const odat_entry* entry, const uint8_t* data, size_t size,
                        const odat_error* record_error) {
    (void)entry, (void)data, (void)size, (void)record_error;
    /* Counts its calls through `user`; with the nonzero return, a count of 1 shows that the visit
       ended at the first record. */
    ++*(int*)user;
    return 1;
}

static int stop_batches_at_once(void* user, const odat_record* batch, size_t count, const uint8_t* data,
                                size_t data_size) {
    (void)batch, (void)count, (void)data, (void)data_size;
    /* The batch form of the same test. check_sources passes it the same counter, which therefore
       goes from 1 to 2. */
    ++*(int*)user;
    return 1;
}

static int note_missing(void* user, const odat_entry* entry, const uint8_t* data, size_t size,
                        const odat_error* record_error) {
    (void)data, (void)size;
    /* Counts only the absent id reported as ODAT_NOT_FOUND and lets the visit go on, so that the
       other id asked for is still visited. */
    if (entry->id == 0x01000005u && record_error != NULL && record_error->status == ODAT_NOT_FOUND) ++*(int*)user;
    return 0;
}

/* The state behind the read callbacks: the bytes served, how often the library released the
   reader, and a switch that makes every read fail. */
typedef struct memory_reader {
    const char* bytes;
    size_t size;
    int released;
    int fail;
} memory_reader;

/* Hands out at most 7 bytes a call, as a slow stream would. */
static int read_in_pieces(void* user, uint64_t offset, void* buffer, size_t size, size_t* got) {
    memory_reader* reader = user;
    /* The length is cut to 7 and then to what is left: 20 bytes asked for at offset 8 of a 10-byte
       source give 7, then 2. At or past the end it is 0. Testing the offset first keeps
       reader->size - offset from wrapping. */
    size_t n = size < 7 ? size : 7;
    /* An arbitrary nonzero code; check_sources looks for it in the error message to see that it is
       passed on. */
    if (reader->fail) return 42;
    if (offset >= reader->size) n = 0;
    else if (n > reader->size - offset) n = reader->size - (size_t)offset;
    memcpy(buffer, reader->bytes + offset, n);
    *got = n;
    return 0;
}

/* A count instead of a flag, so that a second release would show. */
static void release_reader(void* user) { ++((memory_reader*)user)->released; }

/* The header as the file holds it at byte 320, and the counts over the listing's records. */
static void check_header_and_summary(const odat_archive* archive, const unsigned char* image, size_t size) {
    odat_header header;
    odat_summary summary;
    uint64_t stored = 0, typed = 0;
    size_t k;
    const unsigned char* b = image + 324;
    CHECK(odat_archive_header(archive, &header, NULL) == ODAT_OK);
    /* Put together byte by byte, lowest first, so the test gives the same value on a host of
       either byte order: 00 04 00 00 reads as 1024. */
    CHECK(header.block_size == ((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24));
    CHECK(header.directory_nodes >= 1 && header.directory_depth >= 1 && header.directory_depth <= header.directory_nodes);
    CHECK(odat_archive_summary(archive, &summary, NULL) == ODAT_OK);
    for (k = 0; k < record_count; ++k) stored += records[k].entry.size;
    /* The counts per type must add up to the number of records, so a record left out or counted
       under two types would show. */
    for (k = 0; k < 256; ++k) typed += summary.per_type[k];
    CHECK(summary.file_length == size && summary.records == record_count && typed == record_count);
    CHECK(summary.stored_bytes == stored);
    CHECK(odat_archive_header(archive, NULL, NULL) == ODAT_BAD_ARGUMENT);
    CHECK(odat_archive_summary(NULL, &summary, NULL) == ODAT_BAD_ARGUMENT);
}

static void check_sources(const char* dir) {
    char path[1024];
    size_t size = 0;
    char* image;
    odat_archive* archive = NULL;
    odat_error error;
    memory_reader reader;
    odat_reader callbacks;
    int stops = 0;
    snprintf(path, sizeof path, "%s/basic.dat", dir);
    image = read_file(path, &size);
    CHECK(image != NULL);
    if (image == NULL) return;

    /* `image` backs this archive and then the callback reader, and is freed only after the last of
       them is closed. */
    CHECK(odat_open_memory(image, size, &archive, &error) == ODAT_OK && error.status == ODAT_OK);
    check_listing(archive);
    check_visit(archive);
    check_header_and_summary(archive, (const unsigned char*)image, size);
    odat_close(archive);

    reader.bytes = image;
    reader.size = size;
    reader.released = 0;
    reader.fail = 0;
    callbacks.user = &reader;
    callbacks.length = size;
    callbacks.read_at = read_in_pieces;
    callbacks.release = release_reader;
    /* The same checks run again over 7-byte pieces, so the library has to keep calling until a
       read is complete. */
    CHECK(odat_open_reader(&callbacks, &archive, &error) == ODAT_OK);
    check_listing(archive);
    check_reads(archive);
    check_visit(archive);
    CHECK(odat_visit(archive, NULL, 0, 0, stop_at_once, &stops, NULL) == ODAT_OK && stops == 1);
    CHECK(odat_visit_batches(archive, NULL, 0, 0, 1, stop_batches_at_once, &stops, NULL) == ODAT_OK && stops == 2);
    /* The reader belongs to the library while the archive is open: no release before odat_close,
       and exactly one because of it. */
    CHECK(reader.released == 0);
    odat_close(archive);
    CHECK(reader.released == 1);

    /* A failing reader: the open fails with ODAT_IO and the reader is still released once. */
    reader.fail = 1;
    /* The struct is used again, so the count from the first open has to go before the failing open
       is checked. */
    reader.released = 0;
    CHECK(odat_open_reader(&callbacks, &archive, &error) == ODAT_IO && archive == NULL);
    CHECK(strstr(error.message, "42") != NULL);
    CHECK(reader.released == 1);
    free(image);
}

/* Bad input gets a status and a message, never a crash. */
static void check_bad_input(const char* dir) {
    char path[1024];
    char long_path[2048];
    odat_archive* archive = NULL;
    odat_archive* closed = NULL;
    odat_entry entry;
    odat_error error;
    size_t size = 0, k;
    uint8_t* data = NULL;
    uint32_t wave = 0;
    int missing = 0;
    const uint32_t ids[] = {0x01000001u, 0x01000005u};
    snprintf(path, sizeof path, "%s/basic.dat", dir);

    CHECK(odat_open(NULL, &archive, &error) == ODAT_BAD_ARGUMENT && strstr(error.message, "path") != NULL);
    CHECK(odat_open(path, NULL, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_count(NULL, &size, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_open_memory(NULL, 10, &archive, &error) == ODAT_BAD_ARGUMENT);
    /* The nine characters without their terminator, which is the length the message must name. */
    CHECK(odat_open_memory("too short", 9, &archive, &error) == ODAT_CORRUPT && archive == NULL);
    /* Bytes that are not an archive are told as such, with what their header claims. */
    CHECK(strstr(error.message, "not an archive, or a damaged one: ") == error.message);
    CHECK(strstr(error.message, "; the file has 9 bytes, and an archive's header alone ends at byte 400") != NULL);
    CHECK(odat_open_reader(NULL, &archive, NULL) == ODAT_BAD_ARGUMENT);

    /* A missing file: the system's reason in words, on one line with no full stop after it. */
    snprintf(long_path, sizeof long_path, "%s/no such archive.dat", dir);
    CHECK(odat_open(long_path, &archive, &error) == ODAT_IO && error.os_error == OS_FILE_NOT_FOUND && archive == NULL);
    size = strlen(error.message);
    CHECK(strstr(error.message, "no such archive.dat") != NULL && size > 0 && error.message[size - 1] != '.');
    CHECK(strchr(error.message, '\n') == NULL && strchr(error.message, '\r') == NULL);
    fprintf(stderr, "c_abi_test: a missing file reads \"%s\"\n", error.message);

    /* Paths are UTF-8 on every system; bytes that are not UTF-8 cannot name a file on Windows. */
    snprintf(long_path, sizeof long_path, "%s/" NON_ASCII_NAME, dir);
    /* The adjacent literals join into one UTF-8 path, and the copy must open with as many records
       as basic.dat. */
    CHECK(odat_open(long_path, &archive, &error) == ODAT_OK);
    CHECK(odat_count(archive, &size, NULL) == ODAT_OK && size == record_count);
    odat_close(archive);
    snprintf(long_path, sizeof long_path, "%s/\xFF.dat", dir);
#ifdef _WIN32
    CHECK(odat_open(long_path, &archive, &error) == ODAT_BAD_ARGUMENT && strstr(error.message, "UTF-8") != NULL);
#else
    CHECK(odat_open(long_path, &archive, &error) == ODAT_IO && error.os_error == ENOENT);
#endif

    /* A message longer than the buffer is cut whole characters at a time: 2-byte "é" repeated. */
    strcpy(long_path, "/");
    /* One slash and 600 characters of 2 bytes make 1201 bytes: within long_path and meant to
       exceed the message buffer. */
    for (k = 0; k < 600; ++k) strcat(long_path, "\xC3\xA9");
    CHECK(odat_open(long_path, &archive, &error) == ODAT_IO);
    size = strlen(error.message);
    /* The message must fill the buffer to within a few bytes, which shows that it was cut and not
       dropped. */
    CHECK(size < ODAT_MESSAGE_SIZE && size > ODAT_MESSAGE_SIZE - 8);
    /* A message may end in the second byte of "é" or in ASCII. Ending in 0xC3 would mean that a
       character was cut in half. */
    CHECK((unsigned char)error.message[size - 1] == 0xA9 || (unsigned char)error.message[size - 1] < 0x80);

    CHECK(odat_open(path, &archive, NULL) == ODAT_OK);
    CHECK(odat_count(archive, NULL, &error) == ODAT_BAD_ARGUMENT);
    /* Valid indexes stop at record_count - 1, so this is the first one refused. */
    CHECK(odat_entry_at(archive, record_count, &entry, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_find(archive, 0x01000005u, &entry, &error) == ODAT_NOT_FOUND && error.message[0] != '\0');
    {
        odat_record_check verdict;
        CHECK(odat_check_record(archive, 0x01000005u, &verdict, &error) == ODAT_NOT_FOUND);
        CHECK(odat_check_record(archive, 0x01000001u, NULL, &error) == ODAT_BAD_ARGUMENT);
    }
    CHECK(odat_read(archive, 0x01000005u, 0, NULL, 0, &size, &error) == ODAT_NOT_FOUND);
    /* NULL is the size query only with capacity 0; with a capacity of 10 it is a bad argument. */
    CHECK(odat_read(archive, 0x01000001u, 0, NULL, 10, &size, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_read(archive, 0x01000001u, 0x80, NULL, 0, &size, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_read_alloc(archive, 0x01000001u, 0, NULL, &size, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_visit(archive, NULL, 0, 0, NULL, NULL, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_visit(archive, NULL, 3, 0, visit_counter, NULL, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_visit_batches(archive, NULL, 0, 0, 0, NULL, NULL, &error) == ODAT_BAD_ARGUMENT);
    /* An absent id does not fail the visit: the call gives ODAT_OK and the callback gets
       ODAT_NOT_FOUND for that id alone. */
    CHECK(odat_visit(archive, ids, 2, 0, note_missing, &missing, &error) == ODAT_OK && missing == 1);

    closed = archive;
    odat_close(archive);
    CHECK(odat_count(closed, &size, &error) == ODAT_CLOSED && strstr(error.message, "not open") != NULL);
    CHECK(odat_read_alloc(closed, 0x01000001u, 0, &data, &size, &error) == ODAT_CLOSED && data == NULL);
    /* The callback's NULL state is not touched, since a closed archive is refused before any batch
       is handed over. */
    CHECK(odat_visit_batches(closed, NULL, 0, 0, 0, batch_counter, NULL, &error) == ODAT_CLOSED);
    odat_close(closed); /* a second close is harmless while the address is not reused */
    odat_close(NULL);

    CHECK(odat_sound_table_parse(NULL, 4, NULL, &error) == ODAT_BAD_ARGUMENT);
    CHECK(odat_sound_resolve(NULL, 1, &wave, &error) == ODAT_BAD_ARGUMENT);
    odat_sound_table_free(NULL);
}

/* Hash records come by index in ascending order of their key; one past the last is refused. */
static void check_hash_records(const odat_sound_table* table) {
    size_t k, count = 0;
    uint32_t key = 0, previous = 0, values[3];
    odat_error error;
    CHECK(odat_sound_hash_count(table, &count, NULL) == ODAT_OK);
    for (k = 0; k < count; ++k) {
        CHECK(odat_sound_hash_at(table, k, &key, values, NULL) == ODAT_OK);
        /* Strictly ascending, so a repeated key fails too. The first key has none before it to
           compare with. */
        CHECK(k == 0 || key > previous);
        previous = key;
    }
    /* The index equal to the count is the first one out of range, and the message must name what
       was indexed. */
    CHECK(odat_sound_hash_at(table, count, &key, values, &error) == ODAT_BAD_ARGUMENT &&
          strstr(error.message, "hash records") != NULL);
    CHECK(odat_sound_hash_at(table, 0, NULL, values, NULL) == ODAT_BAD_ARGUMENT);
}

static void check_sound_tables(const odat_archive* archive) {
    size_t k, count = 0;
    uint32_t loaded = 0;
    odat_sound_table* table = NULL;
    for (k = 0; k < sound_count; ++k) {
        uint8_t* data = NULL;
        size_t size = 0;
        uint32_t wave = 1;
        /* A table is read and parsed only when the id changes, so sound lines for the same table
           are best kept together in the listing; a table that comes back later is simply loaded
           again. */
        if (sounds[k].table != loaded) {
            /* On the first pass the table is still NULL, which the free function accepts. */
            odat_sound_table_free(table);
            table = NULL;
            loaded = (uint32_t)sounds[k].table;
            CHECK(odat_read_alloc(archive, loaded, 0, &data, &size, NULL) == ODAT_OK);
            CHECK(odat_sound_table_parse(data, size, &table, NULL) == ODAT_OK);
            /* Freed straight after parsing while the table stays in use, so the lookups below also
               show that it does not depend on the caller's bytes. */
            odat_free(data);
            /* NULL for the outputs that are not wanted is accepted here. */
            CHECK(odat_sound_table_info(table, NULL, NULL, &count, NULL) == ODAT_OK && count > 0);
            check_hash_records(table);
        }
        CHECK(odat_sound_resolve(table, (uint32_t)sounds[k].event, &wave, NULL) == ODAT_OK);
        CHECK(wave == sounds[k].wave);
    }
    odat_sound_table_free(table);
    /* Expects ODAT_CLOSED for a table already freed. With no sound lines `table` would be NULL and
       the answer ODAT_BAD_ARGUMENT, so the listing needs at least one. */
    CHECK(odat_sound_resolve(table, 0x58, &loaded, NULL) == ODAT_CLOSED);
}

int main(int argc, char** argv) {
    char path[1024];
    odat_archive* archive = NULL;
    odat_error error;
    /* Exit code 2 covers a wrong argument count and a listing with no usable records; failed
       checks give 1. */
    if (argc != 2 || !load_listing(argv[1])) {
        fprintf(stderr, "usage: c_abi_test FIXTURE_DIR (with basic.dat and basic.txt)\n");
        return 2;
    }
    snprintf(path, sizeof path, "%s/basic.dat", argv[1]);
    CHECK(odat_open(path, &archive, &error) == ODAT_OK);
    /* If the open failed, that failure is already counted, and the checks that need the handle are
       left out while the rest still run. */
    if (archive != NULL) {
        check_listing(archive);
        check_reads(archive);
        check_visit(archive);
        check_sound_tables(archive);
        odat_close(archive);
    }
    /* The walk and cursor checks take the path instead of the handle because they close archives
       of their own part-way through. */
    check_walk(path);
    check_cursor(path);
    check_sources(argv[1]);
    check_bad_input(argv[1]);
    CHECK(strcmp(odat_version(), "") != 0);
    printf("c_abi_test: %d checks, %d failed (library %s)\n", checks, failures, odat_version());
    return failures == 0 ? 0 : 1;
}
