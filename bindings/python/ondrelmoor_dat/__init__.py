"""Read a game client's DAT archives: records by id, the whole archive in file order, sound tables.

A thin layer over the library's C ABI (ondrelmoor_dat.h) through ctypes::

    from ondrelmoor_dat import Archive

    with Archive("client_portal.dat") as archive:
        print(len(archive), "records")
        table = archive[0x20000001]          # bytes, decompressed when stored compressed

The shared library is looked for where ONDRELMOOR_DAT_LIBRARY points, else beside this package,
else on the system's library path.
"""

from __future__ import annotations

import array
import collections
import ctypes
import functools
import itertools
import os
import struct
import weakref
from collections.abc import Generator, Iterator, Sequence
from dataclasses import dataclass, fields
from typing import TYPE_CHECKING, Union

from . import _native
from ._native import lib

__all__ = [
    "Archive",
    "ArchiveClosed",
    "ArchiveIOError",
    "CorruptArchive",
    "DatError",
    "Entry",
    "InvalidArgument",
    "OutOfMemory",
    "RecordNotFound",
    "RecordWalk",
    "SoundEntry",
    "SoundEvent",
    "SoundTable",
]

__version__: str = lib.odat_version().decode()

_MAX_ID = 0xFFFFFFFF


class DatError(Exception):
    """Every error of this package. `status` names the C ABI's status ("ODAT_CORRUPT")."""

    def __init__(self, message: str, status: str = "ODAT_IO") -> None:
        super().__init__(message)
        self.message = message
        self.status = status

    def __str__(self) -> str:
        return self.message


class RecordNotFound(DatError, KeyError):
    """The archive holds no record with that id; also a KeyError, as for any mapping."""


class ArchiveIOError(DatError, OSError):
    """The file could not be opened or read; `errno` is the system's error number when there is one."""


class CorruptArchive(DatError):
    """The bytes are not a well-formed archive, record chain or sound table."""


class InvalidArgument(DatError, ValueError):
    """An argument the library refused."""


class ArchiveClosed(DatError, ValueError):
    """The archive (or sound table) was closed; like I/O on a closed file, also a ValueError."""


class OutOfMemory(DatError, MemoryError):
    """An allocation failed, or the bytes asked for more memory than there is."""


_ERRORS: dict[int, type[DatError]] = {
    _native.NOT_FOUND: RecordNotFound,
    _native.IO: ArchiveIOError,
    _native.CORRUPT: CorruptArchive,
    _native.BAD_ARGUMENT: InvalidArgument,
    _native.NO_MEMORY: OutOfMemory,
    _native.CLOSED: ArchiveClosed,
}


def _error(status: int, message: bytes, os_error: int = 0) -> DatError:
    name = lib.odat_status_name(status).decode()
    error = _ERRORS.get(status, DatError)(message.decode("utf-8", "replace"), name)
    if os_error and isinstance(error, OSError):
        error.errno = os_error
        error.strerror = os.strerror(os_error)
    return error


def _raise(status: int, error: _native.Error) -> None:
    raise _error(status, error.message, error.os_error)


def _image_bytes(data: Union[bytes, bytearray, memoryview]) -> bytes:
    """The bytes of an object that has them; bytes(n) of an int would be n zeros, taken for data."""
    if isinstance(data, bytes):
        return data
    try:
        return bytes(memoryview(data))
    except TypeError:
        raise TypeError(f"expected bytes or another buffer, not {type(data).__name__}") from None


def _check_id(id: int) -> int:
    if not isinstance(id, int):
        raise TypeError(f"a record id is an int, not {type(id).__name__}")
    if not 0 <= id <= _MAX_ID:
        raise RecordNotFound(f"record {id} is not in the archive (ids are 32-bit)", "ODAT_NOT_FOUND")
    return id


@dataclass(frozen=True, slots=True, repr=False)
class Entry:
    """One directory entry. `size` is as stored: the compressed length when compressed."""

    id: int
    bit_flags: int
    offset: int
    size: int
    timestamp: int
    version: int

    @property
    def compressed(self) -> bool:
        return bool(self.bit_flags & _native.ENTRY_COMPRESSED)

    @property
    def type(self) -> int:
        """The id's top byte."""
        return self.id >> 24

    def __repr__(self) -> str:
        # Ids, flags and offsets in hexadecimal, as the tool and the library's messages write them.
        return (
            f"Entry(id=0x{self.id:08X}, bit_flags=0x{self.bit_flags:08X}, offset=0x{self.offset:08X}, "
            f"size={self.size}, timestamp={self.timestamp}, version={self.version})"
        )


_ENTRY_SLOTS = [Entry.__dict__[f.name].__set__ for f in fields(Entry)]
assert [f.name for f in fields(Entry)] == [name for name, _ in _native.EntryStruct._fields_]


def _entries_from(words: memoryview, count: int, stride: int = len(_ENTRY_SLOTS)) -> tuple[Entry, ...]:
    """Entries from an array of structs of 32-bit words that start with an odat_entry (`stride`
    words each), made a field at a time in C loops (map): five times faster than calling Entry()
    for each, which matters for archives of 100k records. The slots are filled as the generated
    __init__ would, through the same descriptors."""
    entries = list(map(object.__new__, itertools.repeat(Entry, count)))
    for k, fill in enumerate(_ENTRY_SLOTS):
        collections.deque(map(fill, entries, words[k::stride]), maxlen=0)
    return tuple(entries)


def _entry(s: _native.EntryStruct) -> Entry:
    return Entry(s.id, s.bit_flags, s.offset, s.size, s.timestamp, s.version)


# A record's bytes, or for a damaged record the error that reading it met.
RecordData = Union[bytes, DatError]

# records(): bytes of a batch from the library, small enough for the copy Python makes of it to be
# taken from memory already in use rather than mapped afresh by the system each time.
_BATCH_BYTES = 256 << 10


_RECORD_SIZE = ctypes.sizeof(_native.RecordStruct)
assert _native.RecordStruct.entry.offset == 0 and _RECORD_SIZE % 4 == 0  # entries read in place
_ID_AT = _native.RecordStruct.entry.offset + _native.EntryStruct.id.offset
_STATUS_AT = _native.RecordStruct.status.offset
_OFFSET_AT = _native.RecordStruct.offset.offset
_SIZE_AT = _native.RecordStruct.size.offset


def _column(table: memoryview, kind: str, at: int) -> memoryview:
    """One field of every odat_record in a batch's table, as numbers of `kind` ("I", "i", "Q")."""
    width = struct.calcsize(kind)
    return table.cast(kind)[at // width :: _RECORD_SIZE // width]


class RecordWalk(itertools.chain):  # type: ignore[type-arg]
    """What Archive.records() returns: an iterator of (entry, bytes or DatError) pairs.

    Records come in lists, one per batch; chaining the lists hands them out without resuming a
    Python frame per record, which would otherwise be most of what a record costs."""

    _batches: Generator[list[tuple[Entry, RecordData]], None, None]

    if TYPE_CHECKING:  # chain's own __next__ runs; a Python one would cost a frame a record

        def __iter__(self) -> RecordWalk: ...

        def __next__(self) -> tuple[Entry, RecordData]: ...

    def close(self) -> None:
        """Ends the walk early, and the reading ahead with it: the library's walk is released now,
        and the walk yields nothing more, as a closed generator."""
        self._batches.close()
        # The chain still holds the rest of the batch it was handing out; drop it.
        collections.deque(self, maxlen=0)


class Archive:
    """An open archive. Use it as a context manager, or call close(); a forgotten archive is
    closed when it is collected.

    `len(archive)` counts its records, `id in archive` asks for one, iterating gives its entries
    in id order, `archive[id]` reads a record. One archive may be read from several threads."""

    def __init__(self, path: Union[str, "os.PathLike[str]"]) -> None:
        if isinstance(path, (bytes, bytearray, memoryview)):
            raise TypeError("Archive() takes a path; open an archive image in memory with Archive.from_bytes(data)")
        self._name = os.fspath(path)
        encoded = os.fsencode(path)
        if b"\0" in encoded:  # C would read the path only up to it, and open another file
            raise ValueError("embedded null byte")
        handle = ctypes.c_void_p()
        error = _native.Error()
        status = lib.odat_open(encoded, ctypes.byref(handle), ctypes.byref(error))
        if status != _native.OK:
            failure = _error(status, error.message, error.os_error)
            # As OSError does, the exception keeps the path; a file that is not an archive is named
            # in the message as well, which would otherwise not say which file it was.
            failure.filename = self._name  # type: ignore[attr-defined]
            if isinstance(failure, CorruptArchive):
                failure.message = f"{self._name}: {failure.message}"
                failure.args = (failure.message,)
            raise failure
        self._adopt(handle.value, None)

    @classmethod
    def from_bytes(cls, data: Union[bytes, bytearray, memoryview]) -> Archive:
        """Opens an archive image held in memory (kept, as immutable bytes, while the archive is open)."""
        image = _image_bytes(data)
        handle = ctypes.c_void_p()
        error = _native.Error()
        status = lib.odat_open_memory(image, len(image), ctypes.byref(handle), ctypes.byref(error))
        if status != _native.OK:
            _raise(status, error)
        archive = cls.__new__(cls)
        archive._name = f"<{len(image)} bytes in memory>"
        archive._adopt(handle.value, image)
        return archive

    def _adopt(self, handle: int | None, image: bytes | None) -> None:
        self._handle: int | None = handle
        self._entries: tuple[Entry, ...] | None = None
        self._visit_order: tuple[tuple[Entry, ...], array.array[int]] | None = None
        # The finalizer holds the image too, so memory the library reads outlives the handle.
        self._finalizer = weakref.finalize(self, lib.odat_close, handle, image)

    def close(self) -> None:
        """Releases the archive; closing twice is harmless."""
        self._handle = None
        self._finalizer()

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> Archive:
        self._open_handle()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else f"{len(self)} records"
        return f"<Archive {self._name!r}, {state}>"

    def _open_handle(self) -> int:
        handle = self._handle
        if handle is None:
            raise ArchiveClosed("the archive is closed", "ODAT_CLOSED")
        return handle

    def __len__(self) -> int:
        count = ctypes.c_size_t()
        error = _native.Error()
        status = lib.odat_count(self._open_handle(), ctypes.byref(count), ctypes.byref(error))
        if status != _native.OK:
            _raise(status, error)
        return count.value

    def __contains__(self, id: object) -> bool:
        if not isinstance(id, int) or not 0 <= id <= _MAX_ID:
            return False
        found = _native.EntryStruct()
        error = _native.Error()
        status = lib.odat_find(self._open_handle(), id, ctypes.byref(found), ctypes.byref(error))
        if status == _native.NOT_FOUND:
            return False
        if status != _native.OK:
            _raise(status, error)
        return True

    def entries(self) -> tuple[Entry, ...]:
        """Every entry, in id order; read once and kept."""
        if self._entries is None:
            handle = self._open_handle()
            count = len(self)
            buffer = (_native.EntryStruct * count)()
            copied = ctypes.c_size_t()
            error = _native.Error()
            status = lib.odat_entries(handle, 0, buffer, count, ctypes.byref(copied), ctypes.byref(error))
            if status != _native.OK:
                _raise(status, error)
            raw = ctypes.string_at(buffer, copied.value * ctypes.sizeof(_native.EntryStruct))
            self._entries = _entries_from(memoryview(raw).cast("I"), copied.value)
        return self._entries

    def __iter__(self) -> Iterator[Entry]:
        return iter(self.entries())

    def entry(self, id: int) -> Entry:
        """The directory entry of a record; RecordNotFound when there is none."""
        found = _native.EntryStruct()
        error = _native.Error()
        status = lib.odat_find(self._open_handle(), _check_id(id), ctypes.byref(found), ctypes.byref(error))
        if status != _native.OK:
            _raise(status, error)
        return _entry(found)

    def _read(self, id: int, flags: int) -> bytes:
        data = ctypes.c_void_p()
        size = ctypes.c_size_t()
        error = _native.Error()
        status = lib.odat_read_alloc(
            self._open_handle(), _check_id(id), flags, ctypes.byref(data), ctypes.byref(size), ctypes.byref(error)
        )
        if status != _native.OK:
            _raise(status, error)
        try:
            return ctypes.string_at(data.value, size.value)
        finally:
            lib.odat_free(data)

    def __getitem__(self, id: int) -> bytes:
        """The record's bytes, decompressed when it is stored compressed."""
        return self._read(id, 0)

    def read_stored(self, id: int) -> bytes:
        """The record's bytes as stored: a compressed record stays compressed."""
        return self._read(id, _native.READ_STORED)

    def records(self, *, stored: bool = False) -> RecordWalk:
        """Every record in the order of the file, read front to back: the fast way through a
        whole archive. Yields (entry, bytes); for a damaged record the second item is the
        DatError that reading it met (not raised), so one damaged record does not end the walk.

        The library reads ahead on a helper thread, a few batches at most, while the records
        already read are handed out here. Leaving the walk early (close(), or dropping it) ends
        that thread."""
        batches = self._record_batches(stored)
        walk = RecordWalk.from_iterable(batches)
        walk._batches = batches
        return walk

    def _record_batches(self, stored: bool) -> Generator[list[tuple[Entry, RecordData]], None, None]:
        flags = _native.READ_STORED if stored else 0
        # A first walk makes each batch's entries from its table; the order of the visit, learnt
        # on a first whole walk, gives later walks the same entries a batch at a time as one slice
        # (after checking the batch's ids).
        known = self._visit_order
        records_in_archive = len(self)
        learnt_entries: list[Entry] = []
        learnt_ids = array.array("I")
        position = 0
        unpack = _native.RECORD_FIELDS.iter_unpack
        ok = _native.OK
        records, count, data, size = ctypes.c_void_p(), ctypes.c_size_t(), ctypes.c_void_p(), ctypes.c_size_t()
        # The library reads ahead on a thread of its own; each odat_walk_next (which runs without
        # the GIL) takes a batch it has read, so Python's work on one batch overlaps the reading of
        # the next ones and no Python thread has to be entered from C.
        walk = ctypes.c_void_p()
        error = _native.Error()
        status = lib.odat_walk_begin(
            self._open_handle(), None, 0, flags, _BATCH_BYTES, ctypes.byref(walk), ctypes.byref(error)
        )
        if status != _native.OK:
            _raise(status, error)
        next_batch = functools.partial(
            lib.odat_walk_next,
            walk,
            ctypes.byref(records),
            ctypes.byref(count),
            ctypes.byref(data),
            ctypes.byref(size),
            ctypes.byref(error),
        )
        try:
            while True:
                self._open_handle()  # a walk stops when its archive is closed
                status = next_batch()
                if status != ok:
                    raise _error(status, error.message, error.os_error)
                if count.value == 0:
                    if known is None and len(learnt_entries) == records_in_archive:
                        self._visit_order = (tuple(learnt_entries), learnt_ids)
                    return
                # Copied out, as the next call reuses the library's buffers: two copies a batch,
                # then columns of the table read as arrays and one comprehension over them, the
                # fewest Python steps a record costs here.
                table = memoryview(ctypes.string_at(records.value, count.value * _RECORD_SIZE))
                blob = ctypes.string_at(data.value, size.value) if size.value else b""
                ids = _column(table, "I", _ID_AT)
                batch_count = len(ids)
                if known is not None and ids == known[1][position : position + batch_count]:
                    entries: Sequence[Entry] = known[0][position : position + batch_count]
                else:
                    entries = _entries_from(table.cast("I"), batch_count, _RECORD_SIZE // 4)
                if known is None:
                    learnt_entries.extend(entries)
                    learnt_ids.frombytes(ids.tobytes())
                position += batch_count
                if any(_column(table, "i", _STATUS_AT)):
                    yield [
                        (entry, blob[at : at + length])
                        if code == ok
                        else (entry, _error(code, blob[at : at + length], os_error))
                        for entry, (_, code, os_error, at, length) in zip(entries, unpack(table))
                    ]
                else:
                    starts, sizes = _column(table, "Q", _OFFSET_AT), _column(table, "Q", _SIZE_AT)
                    yield [(entry, blob[at : at + length]) for entry, at, length in zip(entries, starts, sizes)]
        finally:
            lib.odat_walk_end(walk)


@dataclass(frozen=True, slots=True)
class SoundEntry:
    """One wave that may play an event, with its weights as stored."""

    wave: int
    priority: float
    probability: float
    volume: float


@dataclass(frozen=True, slots=True)
class SoundEvent:
    event: int
    entries: tuple[SoundEntry, ...]
    unknown: int


class SoundTable:
    """A parsed sound table record (ids with top byte 0x20): which waves may play each event.
    Its handle is released by close(), at the end of a `with`, or when it is collected."""

    id: int
    hash_key: int
    _handle: int | None
    _count: int
    _events: tuple[SoundEvent, ...] | None
    _finalizer: weakref.finalize

    def __init__(self) -> None:
        raise TypeError("use SoundTable.parse(record_bytes)")

    @classmethod
    def parse(cls, data: Union[bytes, bytearray, memoryview]) -> SoundTable:
        """Parses a record as Archive[id] gives it. CorruptArchive when it does not parse."""
        image = _image_bytes(data)
        handle = ctypes.c_void_p()
        error = _native.Error()
        status = lib.odat_sound_table_parse(image, len(image), ctypes.byref(handle), ctypes.byref(error))
        if status != _native.OK:
            _raise(status, error)
        table = cls.__new__(cls)
        table._handle = handle.value
        table._finalizer = weakref.finalize(table, lib.odat_sound_table_free, handle.value)
        table._events = None
        table_id = ctypes.c_uint32()
        hash_key = ctypes.c_int32()
        count = ctypes.c_size_t()
        status = lib.odat_sound_table_info(
            table._handle, ctypes.byref(table_id), ctypes.byref(hash_key), ctypes.byref(count), ctypes.byref(error)
        )
        if status != _native.OK:
            _raise(status, error)
        table.id, table.hash_key, table._count = table_id.value, hash_key.value, count.value
        return table

    def close(self) -> None:
        self._handle = None
        self._finalizer()

    def __enter__(self) -> SoundTable:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def _open_handle(self) -> int:
        if self._handle is None:
            raise ArchiveClosed("the sound table is closed", "ODAT_CLOSED")
        return self._handle

    def resolve(self, event: int) -> int | None:
        """The wave that plays `event`: that of its first entry; None when the event is absent,
        has no entries, or its first entry's wave is 0 (later entries are never tried)."""
        if not isinstance(event, int):
            raise TypeError(f"a sound event is an int, not {type(event).__name__}")
        if not 0 <= event <= _MAX_ID:
            return None
        wave = ctypes.c_uint32()
        error = _native.Error()
        status = lib.odat_sound_resolve(self._open_handle(), event, ctypes.byref(wave), ctypes.byref(error))
        if status != _native.OK:
            _raise(status, error)
        return wave.value or None

    @property
    def events(self) -> tuple[SoundEvent, ...]:
        """The events in ascending order, each with its entries in file order."""
        if self._events is None:
            handle = self._open_handle()
            error = _native.Error()
            found = _native.SoundEventStruct()
            item = _native.SoundEntryStruct()
            events = []
            for index in range(self._count):
                status = lib.odat_sound_event_at(handle, index, ctypes.byref(found), ctypes.byref(error))
                if status != _native.OK:
                    _raise(status, error)
                entries = []
                for k in range(found.entry_count):
                    status = lib.odat_sound_entry_at(handle, index, k, ctypes.byref(item), ctypes.byref(error))
                    if status != _native.OK:
                        _raise(status, error)
                    entries.append(SoundEntry(item.wave, item.priority, item.probability, item.volume))
                events.append(SoundEvent(found.event, tuple(entries), found.unknown))
            self._events = tuple(events)
        return self._events

    def __repr__(self) -> str:
        return f"<SoundTable 0x{self.id:08X}, {self._count} events>"
