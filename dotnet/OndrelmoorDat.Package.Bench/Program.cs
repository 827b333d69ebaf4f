using System.Diagnostics;
using System.Globalization;
using OndrelmoorDat;

// How fast the package reads a whole archive through Records(), against the C++ visit in the same
// run, and what archive[id] costs a call on top of C++'s get_file: the .NET twin of
// bindings/python/bench_records.py, over the same archive shape and the same C++ yardstick
// (visit_timing: "make PATH RECORDS" writes the archive, "time PATH RUNS" prints RECORDS BYTES
// VISIT_SECONDS VISIT_CPU_SECONDS GET_FILE_SECONDS, each the least of RUNS; "walk PATH RUNS" the
// C ABI's pull walk, RECORDS BYTES WALK_SECONDS; "cursor PATH RUNS" the same for the C ABI's
// cursor, which Records() reads through).
// Rounds take turns between C++ and .NET; each side's figure in a round is the least of 3 runs,
// and the table gives the medians over the rounds.
// Usage: OndrelmoorDat.Package.Bench.dll VISIT_TIMING [RECORDS] [ROUNDS]
const double Target = 0.8;
if (args.Length is < 1 or > 3)
{
    Console.Error.WriteLine("usage: dotnet OndrelmoorDat.Package.Bench.dll VISIT_TIMING [RECORDS] [ROUNDS]");
    return 2;
}
var tool = args[0];
int count = args.Length > 1 ? int.Parse(args[1], CultureInfo.InvariantCulture) : 20000;
int rounds = args.Length > 2 ? int.Parse(args[2], CultureInfo.InvariantCulture) : 7;

var folder = Directory.CreateTempSubdirectory("odat-bench-").FullName;
try
{
    var path = Path.Combine(folder, "bench.dat");
    Run(tool, "make", path, count.ToString(CultureInfo.InvariantCulture));
    using var archive = DatArchive.Open(path);
    var ids = archive.Select(e => e.Id).ToArray();

    long Walk() { long n = 0; foreach (var record in archive.Records()) n += record.DataOrThrow().Length; return n; }
    long WalkReusing() { long n = 0; foreach (var record in archive.Records(reuseBuffer: true)) n += record.DataOrThrow().Length; return n; }
    long GetEach() { long n = 0; foreach (var id in ids) n += archive[id].Length; return n; }
    // The default Records()' own allocating and writing, without the reading: as many bytes
    // written into fresh arrays of a batch's size.
    long FreshArrays(long total)
    {
        var from = new byte[64 << 10];
        long n = 0;
        for (long left = total; left > 0; left -= from.Length)
        {
            var to = GC.AllocateUninitializedArray<byte>(from.Length);
            from.CopyTo(to);
            n += Math.Min(left, from.Length);
        }
        return n;
    }

    Walk();  // warm-up: JIT, page cache
    WalkReusing();
    GetEach();
    var samples = new Dictionary<string, List<double>> { ["cpp_visit"] = [], ["cpp_get"] = [], ["cpp_walk"] = [], ["cpp_cursor"] = [], ["walk"] = [], ["walk_reusing"] = [], ["get_each"] = [], ["fresh_arrays"] = [] };
    long cppBytes = 0;
    for (int round = 0; round < rounds; round++)
    {
        var cpp = Run(tool, "time", path, "3").Split(' ', StringSplitOptions.RemoveEmptyEntries);
        cppBytes = long.Parse(cpp[1], CultureInfo.InvariantCulture);
        samples["cpp_visit"].Add(double.Parse(cpp[2], CultureInfo.InvariantCulture));
        samples["cpp_get"].Add(double.Parse(cpp[4], CultureInfo.InvariantCulture));
        var walk = Run(tool, "walk", path, "3").Split(' ', StringSplitOptions.RemoveEmptyEntries);
        samples["cpp_walk"].Add(double.Parse(walk[2], CultureInfo.InvariantCulture));
        var cursor = Run(tool, "cursor", path, "3").Split(' ', StringSplitOptions.RemoveEmptyEntries);
        samples["cpp_cursor"].Add(double.Parse(cursor[2], CultureInfo.InvariantCulture));
        samples["walk"].Add(Least(Walk, cppBytes));
        samples["walk_reusing"].Add(Least(WalkReusing, cppBytes));
        samples["get_each"].Add(Least(GetEach, cppBytes));
        samples["fresh_arrays"].Add(Least(() => FreshArrays(cppBytes), cppBytes));
    }
    var median = samples.ToDictionary(s => s.Key, s => Median(s.Value));
    double mb = cppBytes / 1e6;
    var load = File.Exists("/proc/loadavg") ? File.ReadAllText("/proc/loadavg").Split(' ')[..3] : ["?", "?", "?"];
    Console.WriteLine($"archive: {ids.Length} records, {new FileInfo(path).Length / 1048576.0:F1} MiB file, {mb:F1} MB as read; load average {string.Join(' ', load)}");
    Console.WriteLine($"{rounds} rounds taking turns, medians of each round's least of 3 runs");
    Console.WriteLine($"{"",-40} {"seconds",9} {"MB/s",8} {"vs C++",7}");
    foreach (var (name, key) in new[] { ("C++ visit_records", "cpp_visit"), ("C ABI walk, C++ taking the batches", "cpp_walk"),
                                         ("C ABI cursor, C++ filling one buffer", "cpp_cursor"),
                                         (".NET Records()", "walk"), (".NET Records(reuseBuffer: true)", "walk_reusing") })
    {
        Console.WriteLine($"{name,-40} {median[key],9:F4} {mb / median[key],8:F0} {median["cpp_visit"] / median[key],6:F2}x");
    }
    double ratio = median["cpp_visit"] / median["walk"];
    Console.WriteLine($".NET Records(): {(ratio >= Target ? "PASS" : "MISS")} (target >= {Target}x the C++ visit)");
    Console.WriteLine($".NET Records(reuseBuffer: true): {median["cpp_visit"] / median["walk_reusing"]:F2}x, info (no allocation per batch)");
    Console.WriteLine($"C ABI cursor: {median["cpp_visit"] / median["cpp_cursor"]:F2}x, floor (what Records() reads through, with nothing done per record)");
    Console.WriteLine($".NET fresh 64 KiB arrays for the same bytes, each filled by a copy: {median["fresh_arrays"]:F4} s, " +
                      $"{median["fresh_arrays"] / median["cpp_visit"]:F2}x the C++ visit's time, info (the default Records()' allocating and writing alone)");
    Console.WriteLine($"floor of the default Records(): {median["cpp_visit"] / (median["cpp_cursor"] + median["fresh_arrays"]):F2}x, " +
                      "info (the cursor's time plus the fresh arrays' time: the least the default can take)");
    Console.WriteLine($"C ABI walk: {median["cpp_visit"] / median["cpp_walk"]:F2}x, info (the pull walk, reading ahead on a thread of its own: the Python package's)");
    double perNet = median["get_each"] / ids.Length * 1e6, perCpp = median["cpp_get"] / ids.Length * 1e6;
    Console.WriteLine($"archive[id] over every id: {perNet:F2} us a call; C++ get_file {perCpp:F2} us; overhead {perNet - perCpp:F2} us a call");
    return 0;
}
finally
{
    Directory.Delete(folder, recursive: true);
}

static string Run(string tool, params string[] arguments)
{
    using var process = Process.Start(new ProcessStartInfo(tool, arguments) { RedirectStandardOutput = true })!;
    var output = process.StandardOutput.ReadToEnd();
    process.WaitForExit();
    if (process.ExitCode != 0) throw new InvalidOperationException($"{tool} {string.Join(' ', arguments)}: exit code {process.ExitCode}");
    return output;
}

// The least of 3 runs, each checked to read what the C++ side read.
static double Least(Func<long> work, long expectedBytes)
{
    double best = double.MaxValue;
    for (int run = 0; run < 3; run++)
    {
        var clock = Stopwatch.StartNew();
        long got = work();
        best = Math.Min(best, clock.Elapsed.TotalSeconds);
        if (got != expectedBytes) throw new InvalidOperationException($"read {got} bytes, the C++ side {expectedBytes}");
    }
    return best;
}

static double Median(List<double> values)
{
    values.Sort();
    return values[values.Count / 2];
}
