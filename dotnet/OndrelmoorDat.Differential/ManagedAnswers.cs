using System.Globalization;
using System.Text;
using OndrelmoorDat.Managed;

namespace OndrelmoorDat.Differential;

/// <summary>The managed reader's answers to one input, written line for line in the form the
/// native side's corpus tool writes its own (see make_differential_corpus.cpp), so that the two
/// compare as text.</summary>
public static class ManagedAnswers
{
    // The same budget as the native side: records in id order while their stored sizes fit.
    private const long FetchBudgetPerInputByte = 16;
    private const long FetchBudgetFloor = 1 << 20;

    public static string For(string kind, string file) => kind switch
    {
        "archive" => Archive(file),
        "decompress" => $"output {Hex(Lrs.Decompress(File.ReadAllBytes(file)))}\n",
        "sound_table" => Table(File.ReadAllBytes(file)),
        _ => throw new ArgumentException($"unknown input kind {kind}", nameof(kind)),
    };

    private static string Archive(string file)
    {
        var text = new StringBuilder();
        DatArchive archive;
        try
        {
            archive = DatArchive.Open(file);
        }
        catch (DatException e)
        {
            return $"open error {Error(e)}\n";
        }
        using (archive)
        {
            var entries = archive.Entries.Values.OrderBy(e => e.Id).ToList();
            text.Append(CultureInfo.InvariantCulture, $"open ok {entries.Count}\n");
            foreach (var e in entries)
            {
                text.Append(CultureInfo.InvariantCulture,
                    $"entry {Id(e.Id)} {e.BitFlags} {e.Offset} {e.Size} {e.Timestamp} {e.Version}\n");
            }
            long budget = Math.Max(FetchBudgetFloor, new FileInfo(file).Length * FetchBudgetPerInputByte);
            foreach (var e in entries)
            {
                if (e.Size > budget) break;
                budget -= e.Size;
                text.Append(CultureInfo.InvariantCulture, $"record {Id(e.Id)} ");
                try
                {
                    // Fetched first: an interpolated append writes its text as it goes.
                    var record = archive.GetFile(e.Id);
                    text.Append(CultureInfo.InvariantCulture, $"ok {Hex(record)}\n");
                }
                catch (DatException error)
                {
                    text.Append(CultureInfo.InvariantCulture, $"error {Error(error)}\n");
                }
            }
            uint absent = entries.Count == 0 ? 0u : unchecked(entries[^1].Id + 1u);
            if (!archive.Entries.ContainsKey(absent))
            {
                try
                {
                    archive.GetFile(absent);
                    text.Append(CultureInfo.InvariantCulture, $"missing {Id(absent)} found\n");
                }
                catch (DatException error)
                {
                    text.Append(CultureInfo.InvariantCulture, $"missing {Id(absent)} error {Error(error)}\n");
                }
            }
        }
        return text.ToString();
    }

    private static string Table(byte[] bytes)
    {
        SoundTable table;
        try
        {
            table = SoundTable.Unpack(bytes);
        }
        catch (DatException e)
        {
            return $"table error {Error(e)}\n";
        }
        var text = new StringBuilder();
        text.Append(CultureInfo.InvariantCulture, $"table ok {Id(table.Id)} {table.HashKey}\n");
        foreach (var (key, h) in table.Hashes.OrderBy(p => p.Key))
        {
            text.Append(CultureInfo.InvariantCulture, $"hash {Id(key)} {Id(h.Value0)} {Id(h.Value1)} {Id(h.Value2)}\n");
        }
        foreach (var (soundEvent, data) in table.Sounds.OrderBy(p => p.Key))
        {
            text.Append(CultureInfo.InvariantCulture,
                $"sound {Id(soundEvent)} {data.Unknown} {Id(table.ResolveSound(soundEvent) ?? 0)}");
            foreach (var e in data.Entries)
            {
                text.Append(CultureInfo.InvariantCulture,
                    $" {Id(e.WaveDid)}:{Id(Bits(e.Priority))}:{Id(Bits(e.Probability))}:{Id(Bits(e.Volume))}");
            }
            text.Append('\n');
        }
        return text.ToString();
    }

    private static string Error(DatException e) => $"{e.Kind} {e.Message}";
    private static string Id(uint id) => $"0x{id:X8}";
    private static uint Bits(float value) => BitConverter.SingleToUInt32Bits(value);
    private static string Hex(byte[] bytes) => bytes.Length == 0 ? "-" : Convert.ToHexStringLower(bytes);
}
