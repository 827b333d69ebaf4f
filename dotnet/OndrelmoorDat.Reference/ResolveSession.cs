using System.Globalization;
using System.Text;
using System.Text.Json;
using OndrelmoorDat.Managed;

namespace OndrelmoorDat.Reference;

/// <summary>One conversation: request lines in, one answer line per resolve request out, in
/// order, until the quit line or the end of the input. Nothing else reaches the output: no
/// banner, no answer to the quit line, no carriage returns.</summary>
public sealed class ResolveSession(Func<DatArchive> openArchive, TextWriter output, TextWriter log)
{
    public const string ResolveCommand = "quenderil-resolve-sound";
    private const string Source = "OndrelmoorDat.Managed";

    private readonly Dictionary<uint, (SoundTable? Table, string? Problem)> _tables = [];
    private DatArchive? _archive;

    /// <summary>Answers every request of <paramref name="input"/>. The archive is opened at the
    /// first request; when it cannot be, the failure propagates and no answer is written.</summary>
    public void Run(TextReader input)
    {
        while (input.ReadLine() is { } line)
        {
            if (line.Trim().Length == 0) continue;
            Request request;
            try
            {
                request = Request.Parse(line);
            }
            catch (FormatException e)
            {
                log.WriteLine($"ignored a line that is no request ({e.Message})");
                continue;
            }
            if (request.Command == "quit") break;
            if (request.Command != ResolveCommand)
            {
                log.WriteLine($"ignored the unknown command \"{request.Command}\"");
                continue;
            }
            output.Write(Answer(request.Table, request.Event));
            output.Write('\n');
        }
        output.Flush();
    }

    private string Answer(uint tableId, uint soundEvent)
    {
        var (table, problem) = TableOf(tableId);
        uint? wave = table?.ResolveSound(soundEvent);
        var line = new StringBuilder(160);
        line.Append(CultureInfo.InvariantCulture,
            $"{{\"command\":\"{ResolveCommand}\",\"soundTableDid\":\"0x{tableId:X8}\",\"sound\":{soundEvent},\"waveDid\":");
        line.Append(wave is { } w ? $"\"0x{w:X8}\"" : "null");
        line.Append(",\"source\":");
        line.Append(JsonSerializer.Serialize(problem is null ? Source : $"{Source}: {problem}"));
        return line.Append('}').ToString();
    }

    private (SoundTable? Table, string? Problem) TableOf(uint id)
    {
        if (_tables.TryGetValue(id, out var known)) return known;
        _archive ??= openArchive();
        (SoundTable?, string?) loaded;
        try
        {
            loaded = (SoundTable.Unpack(_archive.GetFile(id)), null);
        }
        catch (DatException e)
        {
            loaded = (null, e.Message);
        }
        _tables[id] = loaded;
        return loaded;
    }

    private readonly record struct Request(string Command, uint Table, uint Event)
    {
        public static Request Parse(string line)
        {
            try
            {
                using var json = JsonDocument.Parse(line);
                var root = json.RootElement;
                if (root.ValueKind != JsonValueKind.Object || !root.TryGetProperty("command", out var command) ||
                    command.ValueKind != JsonValueKind.String)
                {
                    throw new FormatException("no \"command\" text");
                }
                var name = command.GetString()!;
                if (name != ResolveCommand) return new Request(name, 0, 0);
                var table = root.GetProperty("soundTableDid").GetString() ?? throw new FormatException("soundTableDid is null");
                if (table.StartsWith("0x", StringComparison.OrdinalIgnoreCase)) table = table[2..];
                return new Request(name,
                    uint.Parse(table, NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture),
                    root.GetProperty("sound").GetUInt32());
            }
            catch (Exception e) when (e is JsonException or KeyNotFoundException or InvalidOperationException or OverflowException)
            {
                throw new FormatException(e.Message, e);
            }
        }
    }
}
