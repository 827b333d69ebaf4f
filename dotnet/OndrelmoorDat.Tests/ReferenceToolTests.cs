using System.Diagnostics;
using System.Text;
using OndrelmoorDat.Managed;
using OndrelmoorDat.Reference;

namespace OndrelmoorDat.Tests;

/// <summary>The reference tool's side of the parity protocol: request lines in, one answer line
/// per resolve request out, in order, LF-ended, nothing else on standard output.</summary>
public sealed class ReferenceToolTests
{
    private static string FixtureArchive => Path.Combine(Fixtures.AbiFolder, "basic.dat");

    private static string Request(uint table, uint soundEvent) =>
        $"{{\"command\":\"quenderil-resolve-sound\",\"soundTableDid\":\"0x{table:X8}\",\"sound\":{soundEvent}}}";

    private const string Quit = "{\"command\":\"quit\"}";

    private static string Converse(string input)
    {
        var output = new StringWriter { NewLine = "\n" };
        new ResolveSession(() => DatArchive.Open(FixtureArchive), output, TextWriter.Null).Run(new StringReader(input));
        return output.ToString();
    }

    [Fact]
    public void AnswersEveryRequestInOrderWithNullWhereNothingResolves()
    {
        var requests = new[] { (0x20000001u, 0x58u), (0x20000001u, 0x10u), (0x20000001u, 0x07u), (0x20000001u, 0x99u), (0x20000002u, 0x07u) };
        var text = Converse(string.Join("\n", requests.Select(r => Request(r.Item1, r.Item2))) + "\n" + Quit + "\n" + Request(0x20000001, 0x58) + "\n");
        var lines = text.Split('\n');
        Assert.Equal("", lines[^1]);  // every line ends with LF, and the one after the quit line is not answered
        Assert.Equal(
            [
                "{\"command\":\"quenderil-resolve-sound\",\"soundTableDid\":\"0x20000001\",\"sound\":88,\"waveDid\":\"0x0A000262\",\"source\":\"OndrelmoorDat.Managed\"}",
                "{\"command\":\"quenderil-resolve-sound\",\"soundTableDid\":\"0x20000001\",\"sound\":16,\"waveDid\":null,\"source\":\"OndrelmoorDat.Managed\"}",
                "{\"command\":\"quenderil-resolve-sound\",\"soundTableDid\":\"0x20000001\",\"sound\":7,\"waveDid\":\"0x0A000003\",\"source\":\"OndrelmoorDat.Managed\"}",
                "{\"command\":\"quenderil-resolve-sound\",\"soundTableDid\":\"0x20000001\",\"sound\":153,\"waveDid\":null,\"source\":\"OndrelmoorDat.Managed\"}",
                // a table that does not parse answers null and says why
                "{\"command\":\"quenderil-resolve-sound\",\"soundTableDid\":\"0x20000002\",\"sound\":7,\"waveDid\":null,\"source\":\"OndrelmoorDat.Managed: unexpected end of file\"}",
            ],
            lines[..^1]);
    }

    [Fact]
    public void EndOfInputWithoutQuitEndsTheConversationAndOtherLinesGetNoAnswer()
    {
        var text = Converse("banner? no\n\n{\"command\":\"hello\"}\r\n" + Request(0x20000001, 0x58) + "\r\n");
        Assert.Equal(1, text.Count(c => c == '\n'));
        Assert.StartsWith("{\"command\":\"quenderil-resolve-sound\",\"soundTableDid\":\"0x20000001\",\"sound\":88,", text, StringComparison.Ordinal);
        Assert.DoesNotContain('\r', text);
    }

    // Runs the built tool as the parity client does: `dotnet <assembly> --stdin`, the whole payload
    // written and closed before the output is read.
    private static async Task<(int Exit, string Stdout, string Stderr)> RunTool(string archive, string payload)
    {
        var tool = Path.Combine(AppContext.BaseDirectory, "ondrelmoor-dat-reference.dll");
        var start = new ProcessStartInfo("dotnet", [tool, "--stdin"])
        {
            RedirectStandardInput = true,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
            StandardInputEncoding = new UTF8Encoding(false),
        };
        start.Environment["ZR_BASE_PORTAL_DAT"] = archive;
        using var process = Process.Start(start)!;
        var stdout = process.StandardOutput.ReadToEndAsync();
        var stderr = process.StandardError.ReadToEndAsync();
        await process.StandardInput.WriteAsync(payload);
        process.StandardInput.Close();
        await process.WaitForExitAsync();
        return (process.ExitCode, await stdout, await stderr);
    }

    [Fact]
    public async Task TheBuiltToolSpeaksTheProtocolThroughTheDotnetHost()
    {
        var payload = new StringBuilder();
        for (uint e = 0; e <= 204; e++) payload.Append(Request(0x20000001, e)).Append('\n');
        payload.Append(Quit).Append('\n');
        var (exit, stdout, stderr) = await RunTool(FixtureArchive, payload.ToString());

        Assert.Equal(0, exit);
        Assert.Equal("", stderr);
        Assert.DoesNotContain('\r', stdout);
        var lines = stdout.Split('\n')[..^1];
        Assert.Equal(205, lines.Length);
        for (int e = 0; e < lines.Length; e++) Assert.Contains($"\"sound\":{e},", lines[e], StringComparison.Ordinal);
        Assert.Contains("\"waveDid\":\"0x0A000262\"", lines[0x58], StringComparison.Ordinal);
    }

    [Fact]
    public async Task AnArchiveThatDoesNotOpenEndsTheToolWithExitCode1()
    {
        var (exit, stdout, stderr) = await RunTool(Path.Combine(Fixtures.AbiFolder, "missing.dat"), Request(0x20000001, 1) + "\n" + Quit + "\n");
        Assert.Equal(1, exit);
        Assert.Equal("", stdout);
        Assert.Contains("cannot open", stderr, StringComparison.Ordinal);
    }
}
