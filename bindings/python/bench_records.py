#!/usr/bin/env python3
"""How fast Python reads a whole archive through Archive.records(), against the C++ visit in the
same run, and what a call of archive[id] costs on top of C++'s get_file.

    python3 bindings/python/bench_records.py [--records N] [--runs R]

It writes a temporary archive shaped like the benchmark suite's (records of 64 B to 4 KiB and a
few of 64 to 256 KiB, one in four compressed, one in four on a fragmented chain) with the C++
tool visit_timing, then times the C++ visit and get_file with that tool and the same reads from
Python in rounds that take turns; every figure is the fastest it reached. Finds the build through ONDRELMOOR_DAT_LIBRARY
and VISIT_TIMING, else in build/default.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from math import inf
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "default" / "crates" / "ondrelmoor-dat" / "c_api"
os.environ.setdefault("ONDRELMOOR_DAT_LIBRARY", str(BUILD / "libondrelmoor_dat_c.so"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import ondrelmoor_dat  # noqa: E402

TARGET = 0.5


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

        with ondrelmoor_dat.Archive(path) as archive:
            ids = [entry.id for entry in archive]

            # An archive opened anew (outside the timing) each time: its first walk also makes the
            # Entry objects it hands out and learns the order of the file.
            fresh: list[ondrelmoor_dat.Archive] = []

            def first_walk() -> int:
                return sum(len(data) for _, data in fresh.pop().records())

            def walk() -> int:
                return sum(len(data) for _, data in archive.records())

            def get_each() -> int:
                return sum(len(archive[id]) for id in ids)

            # Rounds that take turns, so that both sides see the same load on a shared machine.
            best = {"cpp_visit": inf, "cpp_get": inf, "first_walk": inf, "walk": inf, "get_each": inf}
            cpu = {"cpp_visit": inf, "first_walk": inf, "walk": inf}
            for _ in range(args.runs):
                cpp = subprocess.run([tool, "time", path, "3"], check=True, capture_output=True, text=True)
                count, total, visit_seconds, visit_cpu, get_seconds = cpp.stdout.split()
                count, total = int(count), int(total)
                best["cpp_visit"] = min(best["cpp_visit"], float(visit_seconds))
                cpu["cpp_visit"] = min(cpu["cpp_visit"], float(visit_cpu))
                best["cpp_get"] = min(best["cpp_get"], float(get_seconds))
                for work in (first_walk, walk, get_each):
                    for _ in range(3):
                        if work is first_walk:
                            fresh.append(ondrelmoor_dat.Archive(path))
                        start, cpu_start = time.perf_counter(), time.process_time()
                        got = work()
                        best[work.__name__] = min(best[work.__name__], time.perf_counter() - start)
                        if work.__name__ in cpu:
                            cpu[work.__name__] = min(cpu[work.__name__], time.process_time() - cpu_start)
                        assert got == total, (work.__name__, got, total)

    cpp_visit, cpp_get, py_first, py_walk, py_get = best.values()
    load = os.getloadavg()
    mb = total / 1e6
    print(f"archive: {count} records, {size / 2**20:.1f} MiB file, {mb:.1f} MB as read; "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    print(f"fastest of {args.runs} rounds, each of 3 C++ runs then 3 of each Python reading")
    print(f"{'':44} {'seconds':>9} {'MB/s':>8} {'vs C++':>7} {'CPU seconds':>12} {'vs C++':>7}")
    rows = [
        ("C++ visit_records", cpp_visit, 1.0, cpu["cpp_visit"]),
        ("Python records(), first walk of an archive", py_first, cpp_visit / py_first, cpu["first_walk"]),
        ("Python records(), later walks", py_walk, cpp_visit / py_walk, cpu["walk"]),
    ]
    for name, seconds, ratio, cpu_seconds in rows:
        print(f"{name:44} {seconds:9.4f} {mb / seconds:8.0f} {ratio:6.2f}x {cpu_seconds:12.4f} "
              f"{cpu['cpp_visit'] / cpu_seconds:6.2f}x")
    # The C++ visit is timed on an archive already open, its index built by the open; a first walk
    # from Python also makes that archive's Entry objects, so the later walks compare like with like.
    name, _, ratio, _ = rows[2]
    print(f"{name}: {'PASS' if ratio >= TARGET else 'MISS'} (target >= {TARGET}x the C++ visit)")
    print(f"{rows[1][0]}: {rows[1][2]:.2f}x, info (it also makes the archive's Entry objects)")
    per_cpp = cpp_get / count * 1e6
    per_py = py_get / count * 1e6
    print(f"archive[id] over every id: {per_py:.2f} us a call; C++ get_file {per_cpp:.2f} us; "
          f"overhead {per_py - per_cpp:.2f} us a call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
