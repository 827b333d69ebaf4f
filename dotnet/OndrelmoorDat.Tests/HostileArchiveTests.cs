using System.Diagnostics;
using OndrelmoorDat.Managed;

namespace OndrelmoorDat.Tests;

/// <summary>Archives whose links loop, share bytes or claim sizes beyond the file, made by the
/// native side's archive writer (the differential corpus): every one opens or fails within a
/// bound, and nothing but the reader's own exceptions ever leaves it.</summary>
public sealed class HostileArchiveTests
{
    public static TheoryData<string> DamagedInputs => new(
        Directory.GetFiles(Path.Combine(Fixtures.CorpusFolder, "inputs", "archive"))
            .Select(Path.GetFileName)
            .Where(n => n!.StartsWith("hostile_", StringComparison.Ordinal) || n.StartsWith("generated_damaged_", StringComparison.Ordinal) ||
                        n.StartsWith("regression_", StringComparison.Ordinal))
            .Order(StringComparer.Ordinal)!);

    [Theory]
    [MemberData(nameof(DamagedInputs))]
    public void OpeningAndFetchingEveryRecordEndsQuicklyWithAValueOrADatException(string name)
    {
        var clock = Stopwatch.StartNew();
        try
        {
            using var archive = DatArchive.Open(Fixtures.ArchiveInput(name));
            long budget = Math.Max(1 << 20, new FileInfo(Fixtures.ArchiveInput(name)).Length * 16);
            foreach (var entry in archive.Entries.Values.OrderBy(e => e.Id))
            {
                if (entry.Size > budget) break;
                budget -= entry.Size;
                try
                {
                    archive.GetFile(entry.Id);
                }
                catch (DatException)
                {
                    // an error value of the hierarchy is a fine answer to damage
                }
            }
        }
        catch (DatException)
        {
            // as above
        }
        Assert.True(clock.Elapsed < TimeSpan.FromSeconds(10), $"{name} took {clock.Elapsed}");
    }

    public static TheoryData<string, DatErrorKind, string> OpenFailures => new()
    {
        { "hostile_node_cycle", DatErrorKind.Corruption, "is reached a second time" },
        { "hostile_child_inside_parent", DatErrorKind.Corruption, "uses bytes that another directory block uses" },
        { "hostile_self_linked_tail", DatErrorKind.Corruption, "uses bytes that another directory block uses" },
        { "hostile_entry_count_62", DatErrorKind.BinRead, "unexpected end of file while reading field 'bit_flags' of a directory entry" },
        { "hostile_block_size_4", DatErrorKind.Corruption, "leaves no payload in the block at offset" },
        { "hostile_root_past_end", DatErrorKind.Io, "unexpected end of file in a block chain (the file is truncated or damaged)" },
        { "hostile_header_cut_at_0", DatErrorKind.BinRead, "unexpected end of file while reading field 'magic' of the header" },
        { "hostile_header_cut_at_395", DatErrorKind.BinRead, "unexpected end of file while reading field 'version_string' of the header" },
        { "hostile_header_cut_at_399", DatErrorKind.BinRead, "unexpected end of file while reading field 'version_minor' of the header" },
    };

    [Theory]
    [MemberData(nameof(OpenFailures))]
    public void DamageThatOpeningMeetsIsNamed(string name, DatErrorKind kind, string message)
    {
        var error = Assert.ThrowsAny<DatException>(() => DatArchive.Open(Fixtures.ArchiveInput(name)));
        Assert.Equal(kind, error.Kind);
        Assert.Contains(message, error.Message, StringComparison.Ordinal);
    }

    [Fact]
    public void ATreeThousandsOfNodesDeepOpensWithoutRecursion()
    {
        using var archive = DatArchive.Open(Fixtures.ArchiveInput("hostile_deep_tree"));
        Assert.Equal(3000, archive.Entries.Count);
        Assert.Equal([0xB7], archive.GetFile(0x01000000 + 2999u));
    }

    [Fact]
    public void LoopingAndOversizedRecordsFailOrEndAloneWhileTheArchiveStaysUsable()
    {
        using var archive = DatArchive.Open(Fixtures.ArchiveInput("hostile_looping_and_huge_records"));
        // A chain that links to itself still ends: every step consumes a payload.
        Assert.Equal(Enumerable.Repeat((byte)0x5A, 3000), archive.GetFile(0x01000001));
        var huge = Assert.Throws<DatIoException>(() => archive.GetFile(0x01000002));
        Assert.True(huge.IsEndOfFile);
        // A declared size of 4 GiB - 1 over a 2-byte stream yields what the stream holds.
        Assert.Equal("a"u8.ToArray(), archive.GetFile(0x01000003));
        Assert.Throws<DatNotFoundException>(() => archive.GetFile(0x01000004));
    }

    [Fact]
    public void AMissingFileIsAnOpenErrorNamingThePath()
    {
        var path = Path.Combine(Fixtures.CorpusFolder, "no such archive.dat");
        var error = Assert.Throws<DatOpenException>(() => DatArchive.Open(path));
        Assert.Equal($"cannot open \"{path}\": No such file or directory", error.Message);
        Assert.Equal(DatErrorKind.PathError, error.Kind);
    }
}
