"""The fixture archive and the C++ library's answers about it (basic.txt, written at build time
by make_abi_fixtures), found through ONDRELMOOR_DAT_FIXTURES; ctest sets it."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from pathlib import Path

import pytest


@dataclass
class Expected:
    entry: tuple[int, ...]  # id, bit_flags, offset, size, timestamp, version
    data: bytes | None = None  # as get_file gives it; None for a damaged record
    stored: bytes | None = None
    status: str = "ODAT_OK"
    message: str = ""


@dataclass
class Listing:
    archive: Path
    records: dict[int, Expected] = field(default_factory=dict)  # in id order
    missing: dict[int, tuple[str, str]] = field(default_factory=dict)  # id: (status, message)
    tables: dict[int, tuple[str, str]] = field(default_factory=dict)  # id: ("ok", "") or (status, message)
    events: dict[int, list[tuple[int, int, list[tuple[int, float, float, float]]]]] = field(default_factory=dict)
    resolved: dict[int, dict[int, int]] = field(default_factory=dict)


def _bytes(text: str) -> bytes:
    return b"" if text == "-" else bytes.fromhex(text)


def _message(words: list[str]) -> str:
    return " ".join(words).replace("\\n", "\n")


def _load(folder: Path) -> Listing:
    listing = Listing(folder / "basic.dat")
    for line in (folder / "basic.txt").read_text(encoding="utf-8").splitlines():
        kind, *words = line.split(" ")
        if kind == "record":
            entry = (int(words[0], 16), *map(int, words[1:6]))
            if words[6] == "ok":
                listing.records[entry[0]] = Expected(entry, _bytes(words[7]), _bytes(words[8]))
            else:
                listing.records[entry[0]] = Expected(entry, status=words[7], message=_message(words[8:]))
        elif kind == "missing":
            listing.missing[int(words[0], 16)] = (words[1], _message(words[2:]))
        elif kind == "sound_table":
            table = int(words[0], 16)
            listing.tables[table] = ("ok", "") if words[1] == "ok" else (words[2], _message(words[3:]))
            listing.events[table] = []
            listing.resolved[table] = {}
        elif kind == "sound_event":
            table, event, unknown = int(words[0], 16), int(words[1], 16), int(words[2])
            entries = []
            for item in words[3:]:
                wave, *weights = item.split(":")
                entries.append((int(wave, 16), *(float.fromhex(w) for w in weights)))
            listing.events[table].append((event, unknown, entries))
        elif kind == "sound":
            listing.resolved[int(words[0], 16)][int(words[1], 16)] = int(words[2], 16)
    return listing


@pytest.fixture(scope="session")
def listing() -> Listing:
    folder = os.environ.get("ONDRELMOOR_DAT_FIXTURES")
    if not folder:
        pytest.skip("ONDRELMOOR_DAT_FIXTURES is not set (ctest sets it to the build's fixture folder)")
    return _load(Path(folder))
