using System.Globalization;
using OndrelmoorDat.Tests;
using static OndrelmoorDat.Tests.AnswerText;

namespace OndrelmoorDat.Package.Tests;

/// <summary>What the C++ library answered about the C ABI's fixture archive (basic.txt, written
/// by make_abi_fixtures beside basic.dat): every record, missing ids, sound tables.</summary>
internal sealed class RecordedAnswers
{
    public sealed record Record(DatEntry Entry, byte[]? Data, byte[]? Stored, string Status, string Message);

    public static RecordedAnswers Basic { get; } = new(Path.Combine(Fixtures.AbiFolder, "basic.txt"));

    public static string ArchivePath(string name = "basic.dat") => Path.Combine(Fixtures.AbiFolder, name);

    public SortedDictionary<uint, Record> Records { get; } = [];
    public Dictionary<uint, (string Status, string Message)> Missing { get; } = [];
    public Dictionary<uint, (string Status, string Message)> Tables { get; } = [];
    public Dictionary<uint, List<SoundEvent>> Events { get; } = [];
    public Dictionary<uint, Dictionary<uint, uint>> Resolved { get; } = [];

    private RecordedAnswers(string file)
    {
        foreach (var line in File.ReadLines(file))
        {
            var f = line.Split(' ');
            switch (f[0])
            {
                case "record":
                    var n = f[2..7].Select(w => uint.Parse(w, CultureInfo.InvariantCulture)).ToArray();
                    var entry = new DatEntry { Id = Id(f[1]), BitFlags = n[0], Offset = n[1], Size = n[2], Timestamp = n[3], Version = n[4] };
                    Records[entry.Id] = f[7] == "ok"
                        ? new Record(entry, Bytes(f[8]), Bytes(f[9]), "ODAT_OK", "")
                        : new Record(entry, null, null, f[8], Message(f, 9));
                    break;
                case "missing":
                    Missing[Id(f[1])] = (f[2], Message(f, 3));
                    break;
                case "sound_table":
                    Tables[Id(f[1])] = f[2] == "ok" ? ("ODAT_OK", "") : (f[3], Message(f, 4));
                    Events[Id(f[1])] = [];
                    Resolved[Id(f[1])] = [];
                    break;
                case "sound_event":
                    var entries = f[4..].Select(e => e.Split(':'))
                        .Select(p => new SoundEntry { Wave = Id(p[0]), Priority = HexFloat(p[1]), Probability = HexFloat(p[2]), Volume = HexFloat(p[3]) });
                    Events[Id(f[1])].Add(new SoundEvent(Id(f[2]), int.Parse(f[3], CultureInfo.InvariantCulture), entries.ToArray()));
                    break;
                case "sound":
                    Resolved[Id(f[1])][Id(f[2])] = Id(f[3]);
                    break;
            }
        }
    }

    /// <summary>The exception type the package gives for a recorded status.</summary>
    public static Type ExceptionFor(string status) => status switch
    {
        "ODAT_NOT_FOUND" => typeof(RecordNotFoundException),
        "ODAT_IO" => typeof(ArchiveIOException),
        "ODAT_CORRUPT" => typeof(CorruptArchiveException),
        _ => throw new ArgumentException("no recorded error has status " + status),
    };
}
