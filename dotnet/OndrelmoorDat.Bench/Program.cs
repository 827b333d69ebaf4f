using System.Diagnostics;
using OndrelmoorDat.Bench;
using OndrelmoorDat.Managed;

// The managed reader against the native library on the benchmark archive (write_bench_archive):
// open, get_file over every record in id order, and the stored bytes alone (no decompression).
// Rounds alternate managed and native; each figure is the median of its rounds, and the ratio is
// managed over native in the same run. Usage: OndrelmoorDat.Bench.dll ARCHIVE [ROUNDS]
if (args.Length is < 1 or > 2)
{
    Console.Error.WriteLine("usage: dotnet OndrelmoorDat.Bench.dll ARCHIVE [ROUNDS]");
    return 2;
}
var path = args[0];
int rounds = args.Length > 1 ? int.Parse(args[1], System.Globalization.CultureInfo.InvariantCulture) : 7;

using var managed = DatArchive.Open(path);
using var native = NativeArchive.Open(path);
var ids = managed.Entries.Keys.Order().ToArray();
var compressed = managed.Entries.Values.Where(e => e.IsCompressed).Select(e => e.Id).Order().ToArray();
long fileBytes = new FileInfo(path).Length;

// Both sides must hand out the same records: a benchmark of different work means nothing.
long managedBytes = 0, nativeBytes = 0;
foreach (var id in ids)
{
    managedBytes += managed.GetFile(id).Length;
    nativeBytes += (long)native.Read(id, 0);
}
if (managedBytes != nativeBytes) throw new InvalidOperationException($"record bytes differ: {managedBytes} != {nativeBytes}");

var cases = new (string Name, Func<long> Managed, Func<long> Native)[]
{
    ("open (header, directory walk, index)",
        () => { using var a = DatArchive.Open(path); return a.Entries.Count; },
        () => { using var a = NativeArchive.Open(path); return 1; }),
    ($"get_file, every record ({ids.Length:N0}, {managedBytes / (1 << 20):N0} MiB)",
        () => { long n = 0; foreach (var id in ids) n += managed.GetFile(id).Length; return n; },
        () => { long n = 0; foreach (var id in ids) n += (long)native.Read(id, 0); return n; }),
    ("stored bytes only, every record (chain reads, no decoding)",
        () => { long n = 0; foreach (var id in ids) { var e = managed.Entries[id]; n += managed.ReadFileData(e.Offset, e.Size).Length; } return n; },
        () => { long n = 0; foreach (var id in ids) n += (long)native.Read(id, NativeArchive.ReadStored); return n; }),
    ($"get_file, the compressed records only ({compressed.Length:N0})",
        () => { long n = 0; foreach (var id in compressed) n += managed.GetFile(id).Length; return n; },
        () => { long n = 0; foreach (var id in compressed) n += (long)native.Read(id, 0); return n; }),
};

Console.WriteLine($"archive: {fileBytes / (1 << 20):N0} MiB, {ids.Length:N0} records; {rounds} rounds, interleaved, medians");
Console.WriteLine($"{"",-62} {"managed",10} {"native",10} {"ratio",7}");
foreach (var (name, runManaged, runNative) in cases)
{
    runManaged();  // warm-up: JIT and page cache
    runNative();
    var m = new List<double>();
    var n = new List<double>();
    for (int r = 0; r < rounds; r++)
    {
        m.Add(Time(runManaged));
        n.Add(Time(runNative));
    }
    double mm = Median(m), nn = Median(n);
    Console.WriteLine($"{name,-62} {mm,8:F1}ms {nn,8:F1}ms {mm / nn,6:F2}×");
}

// What the opens cost besides reading: the collections they set off (the index and the walk's
// lists are large objects, which only a full collection reclaims).
int gen0Before = GC.CollectionCount(0), gen2Before = GC.CollectionCount(2);
var opens = new List<double>();
for (int r = 0; r < rounds; r++) opens.Add(Time(() => { using var again = DatArchive.Open(path); return again.Entries.Count; }));
Console.WriteLine($"managed open alone, {rounds} more: median {Median(opens):F1}ms, {GC.CollectionCount(0) - gen0Before} gen0 and " +
                  $"{GC.CollectionCount(2) - gen2Before} gen2 collections; tiered compilation " +
                  $"{(Environment.GetEnvironmentVariable("DOTNET_TieredCompilation") == "0" ? "off" : "on")}");
return 0;

static double Time(Func<long> run)
{
    var clock = Stopwatch.StartNew();
    GC.KeepAlive(run());
    return clock.Elapsed.TotalMilliseconds;
}

static double Median(List<double> values)
{
    values.Sort();
    return values[values.Count / 2];
}
