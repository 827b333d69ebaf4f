using System.Globalization;
using OndrelmoorDat.Managed;

namespace OndrelmoorDat.Tests;

/// <summary>testdata/sound_table_vectors.txt, the cases the C++ and web tests are held to.</summary>
public sealed class SoundVectorTests
{
    private sealed record VectorCase(string Name, List<byte> Bytes, List<(uint Event, uint? Wave)> Resolves)
    {
        public bool UnpackFails { get; set; }
    }

    private static readonly Dictionary<string, VectorCase> Cases = Load();

    public static TheoryData<string> Names => new(Cases.Keys);

    [Theory]
    [MemberData(nameof(Names))]
    public void ParsesAndResolvesAsTheVectorSays(string name)
    {
        var c = Cases[name];
        if (c.UnpackFails)
        {
            var error = Assert.Throws<DatParseException>(() => SoundTable.Unpack(c.Bytes.ToArray()));
            Assert.Equal("unexpected end of file", error.Message);
            return;
        }
        var table = SoundTable.Unpack(c.Bytes.ToArray());
        foreach (var (soundEvent, wave) in c.Resolves) Assert.Equal(wave, table.ResolveSound(soundEvent));
    }

    private static Dictionary<string, VectorCase> Load()
    {
        var cases = new Dictionary<string, VectorCase>();
        VectorCase? current = null;
        foreach (var raw in File.ReadLines(Path.Combine(Fixtures.RepositoryRoot, "testdata", "sound_table_vectors.txt")))
        {
            if (raw.Length == 0 || raw[0] == '#') continue;
            var f = raw.Split(' ');
            switch (f[0])
            {
                case "case": current = cases[f[1]] = new VectorCase(f[1], [], []); break;
                case "bytes": current!.Bytes.AddRange(f[1..].Select(b => byte.Parse(b, NumberStyles.HexNumber, CultureInfo.InvariantCulture))); break;
                case "unpack": current!.UnpackFails = f[1] == "eof"; break;
                case "resolve":
                    current!.Resolves.Add((Hex(f[1]), f[2] == "none" ? null : Hex(f[2])));
                    break;
                default: throw new InvalidDataException($"unknown directive: {raw}");
            }
        }
        return cases;
    }

    private static uint Hex(string text) => uint.Parse(text.AsSpan(2), NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture);
}
