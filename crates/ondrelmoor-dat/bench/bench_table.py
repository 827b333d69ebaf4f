#!/usr/bin/env python3
"""Prints the figures of one ondrelmoor_bench run beside their limits, as a Markdown table.

Usage: bench_table.py RESULTS.json   (the file written by --benchmark_out, JSON format)

Every ratio is computed from figures of the same run. With repetitions, each figure is the
median of its repetitions. GB means 10^9 bytes.
"""
import json
import re
import statistics
import sys

GB = 1e9
SECONDS_PER_UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def base_name(run_name):
    """'BM_X/real_time/threads:2' -> 'BM_X/threads:2': the timing options do not name a figure."""
    return re.sub(r"/(real_time|process_time|manual_time|min_time:[^/]*|repeats:[^/]*|iterations:[^/]*)", "", run_name)


class Results:
    def __init__(self, data):
        self.context = data.get("context", {})
        self.runs = {}
        self.medians = {}
        self.errors = {}
        for bench in data.get("benchmarks", []):
            name = base_name(bench.get("run_name", bench["name"]))
            if bench.get("error_occurred"):
                self.errors[name] = bench.get("error_message", "error")
            elif bench.get("run_type") == "aggregate":
                if bench.get("aggregate_name") == "median":
                    self.medians[name] = bench
            else:
                self.runs.setdefault(name, []).append(bench)
        self.repetitions = max((len(r) for r in self.runs.values()), default=1)

    def _values(self, name, pick):
        if name in self.errors:
            raise LookupError(f"{name}: {self.errors[name]}")
        if name in self.runs:
            return statistics.median(pick(b) for b in self.runs[name])
        if name in self.medians:
            return pick(self.medians[name])
        raise LookupError(f"{name} not run")

    def rate(self, name):
        """Bytes per second (aggregate over threads for a threaded figure)."""
        return self._values(name, lambda b: b["bytes_per_second"])

    def seconds(self, name):
        """Time of one iteration, in seconds."""
        return self._values(name, lambda b: b["real_time"] * SECONDS_PER_UNIT[b.get("time_unit", "ns")])


def gbps(value):
    return f"{value / GB:.2f} GB/s"


def millis(value):
    return f"{value * 1e3:.2f} ms"


# (figure, measured, reference, rule): a measured and a reference value come from the run; the
# rule compares their ratio with a threshold. A reference that is a number is a fixed limit.
def rate_vs_limit(figure, name, limit):
    return (figure, lambda r: (gbps(r.rate(name)), f"{limit / GB:.2f} GB/s (limit)", r.rate(name) / limit),
            ">=", 1.0, f"≥ {limit / GB:g} GB/s")


def rate_vs_rate(figure, name, ref_name, ref_label, threshold):
    def measure(r):
        return gbps(r.rate(name)), f"{gbps(r.rate(ref_name))} ({ref_label})", r.rate(name) / r.rate(ref_name)
    return (figure, measure, ">=" if threshold else None, threshold, f"≥ {threshold:g}×" if threshold else "—")


def time_vs_time(figure, name, ref_name, ref_label, threshold):
    def measure(r):
        return millis(r.seconds(name)), f"{millis(r.seconds(ref_name))} ({ref_label})", r.seconds(name) / r.seconds(ref_name)
    return (figure, measure, "<=", threshold, f"≤ {threshold:g}×")


ROWS = [
    rate_vs_limit("decompress_lrs, 4 KiB record", "BM_DecompressLrs/4096", 1.0 * GB),
    rate_vs_rate("decompress_lrs vs reference decoder, 64 KiB", "BM_DecompressLrs/65536",
                 "BM_DecompressReference/65536", "reference decoder", 4.0),
    rate_vs_rate("decompress_lrs vs LZ4, 64 KiB", "BM_DecompressLrs/65536", "BM_DecompressLz4/65536",
                 "LZ4_decompress_safe", 0.45),
    rate_vs_rate("decompress_lrs vs reference decoder, 256 KiB", "BM_DecompressLrs/262144",
                 "BM_DecompressReference/262144", "reference decoder", 4.0),
    rate_vs_rate("decompress_lrs vs LZ4, 256 KiB", "BM_DecompressLrs/262144", "BM_DecompressLz4/262144",
                 "LZ4_decompress_safe", 0.45),
    rate_vs_rate("decompress_lrs vs reference decoder, 4 KiB", "BM_DecompressLrs/4096",
                 "BM_DecompressReference/4096", "reference decoder", None),
    rate_vs_rate("decompress_lrs vs LZ4, 4 KiB", "BM_DecompressLrs/4096", "BM_DecompressLz4/4096",
                 "LZ4_decompress_safe", None),
    rate_vs_limit("Fetch every record, contiguous chains, id order",
                  "BM_FetchEveryRecord/contiguous_id_order", 0.8 * GB),
    rate_vs_limit("Fetch every record, contiguous chains, file order",
                  "BM_FetchEveryRecord/contiguous_file_order", 0.8 * GB),
    rate_vs_limit("Fetch every record, fragmented chains, id order",
                  "BM_FetchEveryRecord/fragmented_id_order", 0.4 * GB),
    rate_vs_limit("Fetch every record, fragmented chains, file order",
                  "BM_FetchEveryRecord/fragmented_file_order", 0.4 * GB),
    rate_vs_rate("Fetch every record, all chains, id order", "BM_FetchEveryRecord/all_id_order",
                 "BM_ReadArchiveLargePreads", "whole file, 1 MiB preads", None),
    rate_vs_rate("Fetch every record, all chains, file order", "BM_FetchEveryRecord/all_file_order",
                 "BM_ReadArchiveLargePreads", "whole file, 1 MiB preads", None),
    time_vs_time("Open (header, directory walk, index)", "BM_Open", "BM_OpenRawNodeReads",
                 "preads of the directory nodes' blocks", 2.0),
    rate_vs_rate("Fetch every record, 2 threads vs 1 (one open archive)", "BM_FetchEveryRecordThreads/threads:2",
                 "BM_FetchEveryRecordThreads/threads:1", "1 thread", 1.6),
]


def verdict(ratio, comparison, threshold):
    if comparison is None:
        return "info"
    met = ratio >= threshold if comparison == ">=" else ratio <= threshold
    return "PASS" if met else "MISS"


def render(results):
    ctx = results.context
    cores = ctx.get("num_cpus", "?")
    lines = [
        "## ondrelmoor_dat benchmarks",
        "",
        f"{ctx.get('date', 'unknown date')} · cpp, {cores} cores"
        + (f" at {ctx['mhz_per_cpu']} MHz" if "mhz_per_cpu" in ctx else "")
        + (f" · load average at start {', '.join(f'{x:.2f}' for x in ctx['load_avg'])}" if ctx.get("load_avg") else "")
        + f" · archive: {ctx.get('ondrelmoor_archive', 'unknown')}"
        + f" · median of {results.repetitions} run{'s' if results.repetitions != 1 else ''}",
        "",
        "| Figure | Measured | Limit / reference | Ratio | Target | Result |",
        "|---|---:|---:|---:|:---:|:---:|",
    ]
    met = judged = 0
    for figure, measure, comparison, threshold, target in ROWS:
        try:
            measured, reference, ratio = measure(results)
        except LookupError as problem:
            lines.append(f"| {figure} | — | — | — | {target} | {problem} |")
            judged += comparison is not None
            continue
        result = verdict(ratio, comparison, threshold)
        judged += result != "info"
        met += result == "PASS"
        lines.append(f"| {figure} | {measured} | {reference} | {ratio:.2f}× | {target} | {result} |")
    lines += ["", f"{met} of {judged} targets met. GB = 10^9 bytes; throughput counts the bytes a call returns."]
    return "\n".join(lines)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as handle:
        results = Results(json.load(handle))
    print(render(results))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
