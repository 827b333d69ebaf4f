"""The ctypes side of the C ABI (ondrelmoor_dat.h): structures, signatures, and where the shared
library is found. Nothing here is public; the package's classes wrap it."""

from __future__ import annotations

import ctypes
import os
import struct
from pathlib import Path

LIBRARY_ENV = "ONDRELMOOR_DAT_LIBRARY"
SONAME = "libondrelmoor_dat_c.so.0"

OK = 0
NOT_FOUND = 1
IO = 2
CORRUPT = 3
BAD_ARGUMENT = 4
NO_MEMORY = 5
BUFFER_TOO_SMALL = 6
CLOSED = 7

READ_STORED = 1
ENTRY_COMPRESSED = 1
MESSAGE_SIZE = 512


class Error(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int),
        ("os_error", ctypes.c_int),
        ("message", ctypes.c_char * MESSAGE_SIZE),
    ]


class EntryStruct(ctypes.Structure):
    _fields_ = [
        ("id", ctypes.c_uint32),
        ("bit_flags", ctypes.c_uint32),
        ("offset", ctypes.c_uint32),
        ("size", ctypes.c_uint32),
        ("timestamp", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
    ]


class SoundEventStruct(ctypes.Structure):
    _fields_ = [("event", ctypes.c_uint32), ("unknown", ctypes.c_int32), ("entry_count", ctypes.c_size_t)]


class SoundEntryStruct(ctypes.Structure):
    _fields_ = [
        ("wave", ctypes.c_uint32),
        ("priority", ctypes.c_float),
        ("probability", ctypes.c_float),
        ("volume", ctypes.c_float),
    ]


class RecordStruct(ctypes.Structure):
    _fields_ = [
        ("entry", EntryStruct),
        ("status", ctypes.c_int32),
        ("os_error", ctypes.c_int32),
        ("offset", ctypes.c_uint64),
        ("size", ctypes.c_uint64),
    ]


# The fields of RecordStruct that a walk needs (entry.id, status, os_error, offset, size), for
# unpacking a whole batch in one call.
RECORD_FIELDS = struct.Struct("=I20x2i2Q")
assert RECORD_FIELDS.size == ctypes.sizeof(RecordStruct)

# The entry and the error come as plain addresses: the callback reads only the few fields it needs.
VISIT_FN = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p
)

BATCH_FN = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t
)

_handle = ctypes.c_void_p
_p_handle = ctypes.POINTER(ctypes.c_void_p)
_p_error = ctypes.POINTER(Error)
_p_entry = ctypes.POINTER(EntryStruct)
_size = ctypes.c_size_t
_p_size = ctypes.POINTER(ctypes.c_size_t)
_u32 = ctypes.c_uint32
_p_u32 = ctypes.POINTER(ctypes.c_uint32)

_SIGNATURES: dict[str, tuple[object, list[object]]] = {
    "odat_version": (ctypes.c_char_p, []),
    "odat_status_name": (ctypes.c_char_p, [ctypes.c_int]),
    "odat_open": (ctypes.c_int, [ctypes.c_char_p, _p_handle, _p_error]),
    "odat_open_memory": (ctypes.c_int, [ctypes.c_char_p, _size, _p_handle, _p_error]),
    "odat_close": (None, [_handle]),
    "odat_count": (ctypes.c_int, [_handle, _p_size, _p_error]),
    "odat_entry_at": (ctypes.c_int, [_handle, _size, _p_entry, _p_error]),
    "odat_entries": (ctypes.c_int, [_handle, _size, _p_entry, _size, _p_size, _p_error]),
    "odat_find": (ctypes.c_int, [_handle, _u32, _p_entry, _p_error]),
    "odat_read": (ctypes.c_int, [_handle, _u32, ctypes.c_uint, ctypes.c_void_p, _size, _p_size, _p_error]),
    "odat_read_alloc": (
        ctypes.c_int,
        [_handle, _u32, ctypes.c_uint, ctypes.POINTER(ctypes.c_void_p), _p_size, _p_error],
    ),
    "odat_free": (None, [ctypes.c_void_p]),
    "odat_visit": (ctypes.c_int, [_handle, _p_u32, _size, ctypes.c_uint, VISIT_FN, ctypes.c_void_p, _p_error]),
    "odat_visit_batches": (
        ctypes.c_int,
        [_handle, _p_u32, _size, ctypes.c_uint, _size, BATCH_FN, ctypes.c_void_p, _p_error],
    ),
    "odat_walk_begin": (
        ctypes.c_int,
        [_handle, _p_u32, _size, ctypes.c_uint, _size, _p_handle, _p_error],
    ),
    "odat_walk_next": (
        ctypes.c_int,
        [_handle, _p_handle, _p_size, _p_handle, _p_size, _p_error],
    ),
    "odat_walk_end": (None, [_handle]),
    "odat_sound_table_parse": (ctypes.c_int, [ctypes.c_char_p, _size, _p_handle, _p_error]),
    "odat_sound_table_free": (None, [_handle]),
    "odat_sound_table_info": (
        ctypes.c_int,
        [_handle, _p_u32, ctypes.POINTER(ctypes.c_int32), _p_size, _p_error],
    ),
    "odat_sound_event_at": (ctypes.c_int, [_handle, _size, ctypes.POINTER(SoundEventStruct), _p_error]),
    "odat_sound_entry_at": (ctypes.c_int, [_handle, _size, _size, ctypes.POINTER(SoundEntryStruct), _p_error]),
    "odat_sound_resolve": (ctypes.c_int, [_handle, _u32, _p_u32, _p_error]),
}


def _candidates() -> list[str]:
    """Where the library may be, in the order tried: the environment's choice, beside the
    package, then the system's search path."""
    chosen = os.environ.get(LIBRARY_ENV)
    if chosen:
        return [chosen]
    here = Path(__file__).resolve().parent
    beside = sorted(str(p) for p in here.glob("libondrelmoor_dat_c.so*"))
    return beside + [SONAME]


def load() -> ctypes.CDLL:
    tried = []
    for candidate in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate}: {error}")
            continue
        for name, (restype, argtypes) in _SIGNATURES.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = argtypes
        return library
    raise ImportError(
        "cannot load the ondrelmoor_dat C library; set "
        + LIBRARY_ENV
        + " to the path of libondrelmoor_dat_c.so, or put it beside the package. Tried:\n  "
        + "\n  ".join(tried)
    )


lib = load()
