namespace OndrelmoorDat.Package.Tests;

/// <summary>What the package does with inputs that are not a whole archive, with handles that were
/// disposed, and with many threads on one archive.</summary>
public sealed class BadInputTests
{
    private static byte[] Image => File.ReadAllBytes(RecordedAnswers.ArchivePath());

    public static TheoryData<string, Type, string> Opens => new()
    {
        { "missing file", typeof(ArchiveIOException), "No such file or directory" },
        { "a folder", typeof(ArchiveIOException), "" },
        { "empty file", typeof(CorruptArchiveException), "unexpected end of file" },
        { "empty memory", typeof(CorruptArchiveException), "unexpected end of file" },
        { "not an archive", typeof(CorruptArchiveException), "" },
        { "cut inside the header", typeof(CorruptArchiveException), "unexpected end of file" },
        { "cut inside the directory", typeof(CorruptArchiveException), "" },
    };

    [Theory]
    [MemberData(nameof(Opens))]
    public void OpeningWhatIsNotAnArchiveThrowsTheLibrarysError(string input, Type expected, string saying)
    {
        var folder = Directory.CreateTempSubdirectory("odat-bad-").FullName;
        try
        {
            string file = Path.Combine(folder, "input.dat");
            Func<DatArchive> open = input switch
            {
                "missing file" => () => DatArchive.Open(file),
                "a folder" => () => DatArchive.Open(folder),
                "empty memory" => () => DatArchive.FromMemory(ReadOnlyMemory<byte>.Empty),
                _ => Write(file, input switch
                {
                    "empty file" => [],
                    "not an archive" => Enumerable.Range(0, 4096).Select(k => (byte)(k * 7 + 1)).ToArray(),
                    "cut inside the header" => Image[..340],
                    _ => Image[..1100],  // the header and the root node's first block only
                }),
            };
            var error = Assert.Throws(expected, () => open());
            Assert.Contains(saying, error.Message, StringComparison.Ordinal);
            Assert.DoesNotContain('\n', error.Message);
            Assert.NotEmpty(error.Message);
            if (error is ArchiveIOException io && input == "missing file") Assert.NotEqual(0, io.OsError);
        }
        finally
        {
            Directory.Delete(folder, recursive: true);
        }
    }

    private static Func<DatArchive> Write(string file, byte[] bytes)
    {
        File.WriteAllBytes(file, bytes);
        return () => DatArchive.Open(file);
    }

    [Fact]
    public void AChainCutShortIsCorruptionForThatRecordOnly()
    {
        // The fixture's 0x0F000001 points past the end of the file; the rest still read.
        using var archive = DatArchive.Open(RecordedAnswers.ArchivePath());
        var broken = RecordedAnswers.Basic.Records.Values.Single(r => r.Data is null);
        Assert.Throws<CorruptArchiveException>(() => archive[broken.Entry.Id]);
        Assert.Equal(RecordedAnswers.Basic.Records.Count - 1, archive.Records().Count(r => r.IsOk));
    }

    [Fact]
    public void EveryUseOfADisposedArchiveOrTableThrowsObjectDisposed()
    {
        var archive = DatArchive.Open(RecordedAnswers.ArchivePath());
        using var walk = archive.Records().GetEnumerator();
        Assert.True(walk.MoveNext());
        var table = SoundTable.Parse(archive[0x20000001]);
        archive.Dispose();
        archive.Dispose();  // twice is harmless
        Assert.True(archive.IsDisposed);
        var uses = new Action[]
        {
            () => _ = archive.Count,
            () => _ = archive[0x01000001],
            () => archive.ReadStored(0x01000001),
            () => archive.TryRead(0x01000001, new byte[64], out _),
            () => archive.Contains(0x01000001),
            () => archive.GetEntry(0x01000001),
            () => archive.ToList(),
            () => archive.Records(),
            () => { while (walk.MoveNext()) { } },  // a walk begun before the dispose ends with it
        };
        foreach (var use in uses) Assert.Throws<ObjectDisposedException>(use);
        table.Dispose();
        Assert.Throws<ObjectDisposedException>(() => table.Resolve(0x58));
        Assert.Equal(4, table.Events.Count);  // what was parsed stays readable
    }

    [Fact]
    public void AnArchiveFromMemoryKeepsItsBytesAliveWhenTheCallerDropsThem()
    {
        var archive = DatArchive.FromMemory(Image);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        using (archive)
        {
            Assert.Equal(RecordedAnswers.Basic.Records[0x01000004].Data, archive[0x01000004]);
        }
    }

    [Fact]
    public void ManyThreadsReadOneArchiveAtOnce()
    {
        var readable = RecordedAnswers.Basic.Records.Where(r => r.Value.Data is not null).ToDictionary(r => r.Key, r => r.Value.Data!);
        using var archive = DatArchive.Open(RecordedAnswers.ArchivePath());
        using var start = new Barrier(4);
        var failures = new System.Collections.Concurrent.ConcurrentBag<uint>();
        var threads = Enumerable.Range(0, 4).Select(t => new Thread(() =>
        {
            start.SignalAndWait();
            for (int round = 0; round < 200; round++)
            {
                foreach (var (id, data) in readable)
                {
                    if (!archive[id].AsSpan().SequenceEqual(data)) failures.Add(id);
                }
                if (round % 50 == t && archive.Records().Count() != RecordedAnswers.Basic.Records.Count) failures.Add(0);
            }
        })).ToList();
        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());
        Assert.Empty(failures);
    }
}
