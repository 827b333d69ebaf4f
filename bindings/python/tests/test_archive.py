"""The Python package against the C++ library's answers about the fixture archive."""

from __future__ import annotations

import errno
import gc
import os
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import ondrelmoor_dat as od

ERRORS = {
    "ODAT_NOT_FOUND": od.RecordNotFound,
    "ODAT_IO": od.ArchiveIOError,
    "ODAT_CORRUPT": od.CorruptArchive,
}


@pytest.fixture(params=["path", "memory"])
def archive(request, listing):
    if request.param == "path":
        opened = od.Archive(listing.archive)
    else:
        # A copy that nothing else holds: the archive must keep its own image alive.
        opened = od.Archive.from_bytes(bytearray(listing.archive.read_bytes()))
        gc.collect()
    with opened:
        yield opened


def entry_tuple(entry: od.Entry) -> tuple[int, ...]:
    return (entry.id, entry.bit_flags, entry.offset, entry.size, entry.timestamp, entry.version)


def test_listing_matches_cpp(archive, listing):
    assert len(archive) == len(listing.records)
    assert [entry_tuple(e) for e in archive] == [r.entry for r in listing.records.values()]
    for id, expected in listing.records.items():
        assert id in archive
        assert entry_tuple(archive.entry(id)) == expected.entry
        assert archive.entry(id).compressed == bool(expected.entry[1] & 1)
    for id in [*listing.missing, -1, 1 << 32, "0x01000001", None]:
        assert id not in archive


def test_reads_match_cpp_get_file(archive, listing):
    for id, expected in listing.records.items():
        if expected.data is not None:
            assert archive[id] == expected.data
            assert archive.read_stored(id) == expected.stored
        else:
            for read in (archive.__getitem__, archive.read_stored):
                with pytest.raises(ERRORS[expected.status]) as raised:
                    read(id)
                assert str(raised.value) == expected.message
                assert raised.value.status == expected.status


@pytest.mark.parametrize("batch_bytes", [None, 1], ids=["default batches", "a record a batch"])
def test_records_walk_the_file_in_order(archive, listing, batch_bytes, monkeypatch):
    if batch_bytes is not None:
        monkeypatch.setattr(od, "_BATCH_BYTES", batch_bytes)
    walked = list(archive.records())
    expected_order = sorted(listing.records.values(), key=lambda r: (r.entry[2], r.entry[0]))
    assert [entry_tuple(e) for e, _ in walked] == [r.entry for r in expected_order]
    stored = dict(archive.records(stored=True))
    for (entry, data), expected in zip(walked, expected_order):
        if expected.data is not None:
            assert data == expected.data
            assert stored[entry] == expected.stored
        else:
            # A damaged record is handed over as its error, and the walk goes on past it.
            assert type(data) is ERRORS[expected.status] and str(data) == expected.message
            assert type(stored[entry]) is ERRORS[expected.status]


def test_records_stop_early_and_notice_a_close(listing):
    archive = od.Archive(listing.archive)
    walk = archive.records()
    next(walk)
    walk.close()  # an abandoned walk ends its reader and leaves the archive as it was
    assert list(walk) == [], "a closed walk yields nothing, not even the rest of its batch"
    assert sum(1 for _ in archive.records()) == len(listing.records)
    for _ in archive.records():
        break
    archive.close()
    with pytest.raises(od.ArchiveClosed):
        list(archive.records())


@pytest.mark.parametrize(
    "case, action, error_type, also",
    [
        ("missing id", lambda a, l: a[0x01000005], od.RecordNotFound, KeyError),
        ("missing id, entry", lambda a, l: a.entry(0x01000005), od.RecordNotFound, KeyError),
        ("id past 32 bits", lambda a, l: a[1 << 32], od.RecordNotFound, KeyError),
        ("negative id", lambda a, l: a.read_stored(-1), od.RecordNotFound, KeyError),
        ("id not an int", lambda a, l: a["0x01000001"], TypeError, TypeError),
        ("no such file", lambda a, l: od.Archive(l.archive.parent / "absent.dat"), od.ArchiveIOError, OSError),
        ("a folder", lambda a, l: od.Archive(l.archive.parent), od.ArchiveIOError, OSError),
        ("too short", lambda a, l: od.Archive.from_bytes(b"DAT"), od.CorruptArchive, od.DatError),
        ("bytes for a path", lambda a, l: od.Archive(b"DAT"), TypeError, TypeError),
        ("cut sound table", lambda a, l: od.SoundTable.parse(a[0x20000002]), od.CorruptArchive, od.DatError),
        ("not a sound table", lambda a, l: od.SoundTable.parse(b""), od.CorruptArchive, od.DatError),
    ],
)
def test_error_mapping(listing, case, action, error_type, also):
    with od.Archive(listing.archive) as archive:
        with pytest.raises(error_type) as raised:
            action(archive, listing)
    assert isinstance(raised.value, also)
    if isinstance(raised.value, od.DatError):
        assert raised.value.status == {
            od.RecordNotFound: "ODAT_NOT_FOUND",
            od.ArchiveIOError: "ODAT_IO",
            od.CorruptArchive: "ODAT_CORRUPT",
        }[error_type]
        assert "\0" not in str(raised.value) and str(raised.value)


def test_error_messages_are_the_cpp_ones(listing):
    with od.Archive(listing.archive) as archive:
        for id, (status, message) in listing.missing.items():
            with pytest.raises(od.RecordNotFound) as raised:
                archive[id]
            assert (raised.value.status, str(raised.value)) == (status, message)
        status, message = listing.tables[0x20000002]
        with pytest.raises(od.CorruptArchive) as raised:
            od.SoundTable.parse(archive[0x20000002])
        assert (raised.value.status, str(raised.value)) == (status, message)
    with pytest.raises(od.ArchiveIOError) as raised:
        od.Archive(listing.archive.parent / "absent.dat")
    assert raised.value.errno == errno.ENOENT


@pytest.mark.parametrize(
    "case, action, error_type",
    [
        # C would read the path up to the NUL and open another file.
        ("NUL in a path", lambda l: od.Archive(str(l.archive) + "\0/other"), ValueError),
        ("an int for bytes", lambda l: od.Archive.from_bytes(1 << 20), TypeError),  # bytes(n) is n zeros
        ("an int for a table", lambda l: od.SoundTable.parse(64), TypeError),
    ],
)
def test_arguments_that_would_read_something_else_are_refused(listing, case, action, error_type):
    with pytest.raises(error_type):
        action(listing)


def test_errors_of_opening_name_the_file(listing, tmp_path):
    absent = tmp_path / "absent.dat"
    with pytest.raises(od.ArchiveIOError) as raised:
        od.Archive(absent)
    assert raised.value.filename == str(absent)
    with pytest.raises(od.ArchiveIOError) as raised:
        od.Archive(tmp_path)
    assert raised.value.errno == errno.EISDIR and raised.value.filename == str(tmp_path)
    assert str(raised.value) == f'cannot open "{tmp_path}": {os.strerror(errno.EISDIR)}'
    short = tmp_path / "short.dat"
    short.write_bytes(b"DAT")
    with pytest.raises(od.CorruptArchive) as raised:
        od.Archive(short)
    assert str(raised.value).startswith(f"{short}: ") and raised.value.filename == str(short)
    assert od.Archive.from_bytes(memoryview(listing.archive.read_bytes())).entries()  # any buffer still opens


def test_entry_repr_shows_ids_in_hexadecimal(archive):
    first = archive.entries()[0]
    assert repr(first).startswith(f"Entry(id=0x{first.id:08X}, bit_flags=0x{first.bit_flags:08X}, offset=0x")
    assert repr(od.Entry(0x01000000, 0, 0x400, 5, 6, 7)) == (
        "Entry(id=0x01000000, bit_flags=0x00000000, offset=0x00000400, size=5, timestamp=6, version=7)"
    )


def test_closed_archive(listing):
    archive = od.Archive(listing.archive)
    with archive:
        pass
    assert archive.closed
    archive.close()  # twice is harmless
    for use in (len, list, lambda a: a[0x01000001], lambda a: 0x01000001 in a, lambda a: a.entry(1)):
        with pytest.raises(od.ArchiveClosed) as raised:
            use(archive)
        assert isinstance(raised.value, ValueError)
    assert "closed" in repr(archive)


def test_sound_table(archive, listing):
    table = od.SoundTable.parse(archive[0x20000001])
    assert table.id == 0x20000001
    events = [
        (e.event, e.unknown, [(x.wave, x.priority, x.probability, x.volume) for x in e.entries]) for e in table.events
    ]
    assert events == listing.events[0x20000001]
    for event, wave in listing.resolved[0x20000001].items():
        assert table.resolve(event) == (wave or None)
    assert table.resolve(1 << 40) is None
    table.close()
    with pytest.raises(od.ArchiveClosed):
        table.resolve(0x58)


def test_threads_share_one_archive(listing):
    readable = {id: r.data for id, r in listing.records.items() if r.data is not None}
    failures = []

    def read_all() -> None:
        for _ in range(20):
            for id, data in readable.items():
                if archive[id] != data:
                    failures.append(id)

    with od.Archive(listing.archive) as archive:
        threads = [threading.Thread(target=read_all) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert failures == []


def _descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


def _resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_open_close_cycles_leak_nothing(listing):
    image = listing.archive.read_bytes()

    def cycle(k: int) -> None:
        if k % 3 == 0:
            with od.Archive(listing.archive) as archive:
                assert len(archive) == len(listing.records)
        elif k % 3 == 1:
            od.Archive(listing.archive)[0x01000001]  # closed by its finalizer
        else:
            with od.Archive.from_bytes(image) as archive:
                archive[0x01000002]

    for k in range(300):  # let the allocators reach their working size first
        cycle(k)
    gc.collect()
    descriptors, resident = _descriptors(), _resident_bytes()
    for k in range(10_000):
        cycle(k)
    gc.collect()
    assert _descriptors() == descriptors
    # AddressSanitizer holds freed memory back on purpose (its quarantine), so only count there.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert _resident_bytes() - resident < 4 << 20


def test_library_is_found_beside_the_package_or_through_the_environment(tmp_path):
    # ctest names the build's library; an installed package carries its own.
    library = Path(os.environ.get("ONDRELMOOR_DAT_LIBRARY") or od._native.lib._name).resolve()
    package = Path(od.__file__).parent
    copy = tmp_path / "ondrelmoor_dat"
    copy.mkdir()
    for source in package.glob("*.py"):
        (copy / source.name).write_bytes(source.read_bytes())
    (copy / "libondrelmoor_dat_c.so.0").write_bytes(library.read_bytes())
    probe = "import ondrelmoor_dat, sys; sys.stdout.write(ondrelmoor_dat.__version__)"
    env = {k: v for k, v in os.environ.items() if k != "ONDRELMOOR_DAT_LIBRARY"}
    env["PYTHONPATH"] = str(tmp_path)
    beside = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True)
    assert beside.returncode == 0, beside.stderr
    assert beside.stdout == od.__version__

    env["ONDRELMOOR_DAT_LIBRARY"] = str(tmp_path / "nowhere.so")
    wrong = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True)
    assert wrong.returncode != 0
    assert "ONDRELMOOR_DAT_LIBRARY" in wrong.stderr and "nowhere.so" in wrong.stderr
