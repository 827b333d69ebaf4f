#!/usr/bin/env python3
"""How fast Python reads a whole archive through Archive.records(), against the C++ visit in the
same run, and what a call of archive[id] costs on top of C++'s get_file.

    python3 bindings/python/bench_records.py [--records N] [--runs R]

It writes a temporary archive shaped like the benchmark suite's (records of 64 B to 4 KiB and a
few of 64 to 256 KiB, one in four compressed, one in four on a fragmented chain) with the C++
tool visit_timing, times the C++ visit and get_file with that tool, then the same reads from
Python; every figure is the fastest of R runs. Finds the build through ONDRELMOOR_DAT_LIBRARY
and VISIT_TIMING, else in build/default.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "default" / "crates" / "ondrelmoor-dat" / "c_api"
os.environ.setdefault("ONDRELMOOR_DAT_LIBRARY", str(BUILD / "libondrelmoor_dat_c.so"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import ondrelmoor_dat  # noqa: E402

TARGET = 0.5


def fastest(runs: int, work) -> float:
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    tool = os.environ.get("VISIT_TIMING", str(BUILD / "bench" / "visit_timing"))

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bench.dat")
        subprocess.run([tool, "make", path, str(args.records)], check=True)
        size = os.path.getsize(path)
        cpp = subprocess.run([tool, "time", path, str(args.runs)], check=True, capture_output=True, text=True)
        count, total, cpp_visit, cpp_get = cpp.stdout.split()
        count, total, cpp_visit, cpp_get = int(count), int(total), float(cpp_visit), float(cpp_get)

        with ondrelmoor_dat.Archive(path) as archive:
            # A fresh archive each time: the first walk builds the Entry objects it hands out.
            def first_walk() -> None:
                with ondrelmoor_dat.Archive(path) as fresh:
                    got = sum(len(data) for _, data in fresh.records())
                    assert got == total, (got, total)

            def walk() -> None:
                got = sum(len(data) for _, data in archive.records())
                assert got == total, (got, total)

            ids = [entry.id for entry in archive]

            def get_each() -> None:
                got = 0
                for id in ids:
                    got += len(archive[id])
                assert got == total, (got, total)

            py_first = fastest(args.runs, first_walk)
            py_walk = fastest(args.runs, walk)
            py_get = fastest(args.runs, get_each)

    load = os.getloadavg()
    mb = total / 1e6
    print(f"archive: {count} records, {size / 2**20:.1f} MiB file, {mb:.1f} MB as read; "
          f"fastest of {args.runs} runs; load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print(f"{'':44} {'seconds':>9} {'MB/s':>8} {'vs C++':>7}")
    rows = [
        ("C++ visit_records", cpp_visit, 1.0),
        ("Python records(), archive opened fresh", py_first, cpp_visit / py_first),
        ("Python records(), entries already read", py_walk, cpp_visit / py_walk),
    ]
    for name, seconds, ratio in rows:
        print(f"{name:44} {seconds:9.4f} {mb / seconds:8.0f} {ratio:6.2f}x")
    status = "PASS" if min(rows[1][2], rows[2][2]) >= TARGET else "MISS"
    print(f"records() target >= {TARGET}x the C++ visit: {status}")
    per_cpp = cpp_get / count * 1e6
    per_py = py_get / count * 1e6
    print(f"archive[id] over every id: {per_py:.2f} us a call; C++ get_file {per_cpp:.2f} us; "
          f"overhead {per_py - per_cpp:.2f} us a call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
