using System.Globalization;
using OndrelmoorDat.Managed;
using static OndrelmoorDat.Tests.AnswerText;

namespace OndrelmoorDat.Tests;

/// <summary>The fixture archive of the C ABI and Python tests, held to the answers the C++ library
/// recorded beside it (basic.txt, written by make_abi_fixtures): every record's bytes, every
/// error's status and message, every sound table.</summary>
public sealed class AbiFixtureTests
{
    private static readonly string[][] Facts = File.ReadAllLines(Path.Combine(Fixtures.AbiFolder, "basic.txt"))
        .Select(line => line.Split(' ')).ToArray();

    public static TheoryData<string> ArchiveNames => new() { "basic.dat", "nön-äscii 文件.dat" };

    [Theory]
    [MemberData(nameof(ArchiveNames))]
    public void EveryRecordAndMissingIdAnswersAsTheNativeLibraryDid(string name)
    {
        using var archive = DatArchive.Open(Path.Combine(Fixtures.AbiFolder, name));
        var records = Facts.Where(f => f[0] == "record").ToList();
        Assert.Equal(records.Select(f => Id(f[1])).Order(), archive.Entries.Keys.Order());
        foreach (var f in records)
        {
            uint id = Id(f[1]);
            var entry = archive.Entries[id];
            Assert.Equal(f[2..7].Select(uint.Parse), new[] { entry.BitFlags, entry.Offset, entry.Size, entry.Timestamp, entry.Version });
            if (f[7] == "ok")
            {
                Assert.Equal(Bytes(f[8]), archive.GetFile(id));
                Assert.Equal(Bytes(f[9]), archive.ReadFileData(entry.Offset, entry.Size));
            }
            else
            {
                AssertFails(() => archive.GetFile(id), f[8], Message(f, 9));
            }
        }
        foreach (var f in Facts.Where(f => f[0] == "missing"))
        {
            var error = AssertFails(() => archive.GetFile(Id(f[1])), f[2], Message(f, 3));
            Assert.Equal(Id(f[1]), Assert.IsType<DatNotFoundException>(error).Id);
        }
    }

    [Fact]
    public void SoundTablesParseAndResolveAsTheNativeLibraryDid()
    {
        using var archive = DatArchive.Open(Path.Combine(Fixtures.AbiFolder, "basic.dat"));
        var tables = new Dictionary<uint, SoundTable>();
        foreach (var f in Facts.Where(f => f[0] == "sound_table"))
        {
            var bytes = archive.GetFile(Id(f[1]));
            if (f[2] == "error")
            {
                AssertFails(() => SoundTable.Unpack(bytes), f[3], Message(f, 4));
                continue;
            }
            var table = tables[Id(f[1])] = SoundTable.Unpack(bytes);
            Assert.Equal(int.Parse(f[3], CultureInfo.InvariantCulture), table.HashKey);
            Assert.Equal(int.Parse(f[4], CultureInfo.InvariantCulture), table.Sounds.Count);
        }
        Assert.NotEmpty(tables);
        foreach (var f in Facts.Where(f => f[0] == "sound_event"))
        {
            var data = tables[Id(f[1])].Sounds[Id(f[2])];
            Assert.Equal(int.Parse(f[3], CultureInfo.InvariantCulture), data.Unknown);
            var expected = f[4..].Select(e => e.Split(':'))
                .Select(p => new SoundEntry(Id(p[0]), HexFloat(p[1]), HexFloat(p[2]), HexFloat(p[3])));
            Assert.Equal(expected, data.Entries);
        }
        foreach (var f in Facts.Where(f => f[0] == "sound" && tables.ContainsKey(Id(f[1]))))
        {
            uint wave = Id(f[3]);
            Assert.Equal(wave == 0 ? null : wave, tables[Id(f[1])].ResolveSound(Id(f[2])));
        }
    }

    // The C ABI's status of an error: not found, the system failing (ODAT_IO), or bytes that are
    // not what they should be (ODAT_CORRUPT), a file cut short included.
    private static string StatusOf(DatException e) => e switch
    {
        DatNotFoundException => "ODAT_NOT_FOUND",
        DatIoException { IsEndOfFile: false } or DatOpenException => "ODAT_IO",
        _ => "ODAT_CORRUPT",
    };

    private static DatException AssertFails(Action action, string status, string message)
    {
        var error = Assert.ThrowsAny<DatException>(action);
        Assert.Equal(status, StatusOf(error));
        Assert.Equal(message, error.Message);
        return error;
    }
}
