namespace OndrelmoorDat.Package.Tests;

/// <summary>The package against the C++ library's recorded answers about the fixture archive,
/// opened from a path (an ASCII and a non-ASCII name) and from memory.</summary>
public sealed class ArchiveTests
{
    private static readonly RecordedAnswers Answers = RecordedAnswers.Basic;

    public static TheoryData<string> Opens => new() { "basic.dat", "nön-äscii 文件.dat", "memory" };

    private static DatArchive OpenAs(string how) => how == "memory"
        ? DatArchive.FromMemory(File.ReadAllBytes(RecordedAnswers.ArchivePath()))
        : DatArchive.Open(RecordedAnswers.ArchivePath(how));

    [Theory]
    [MemberData(nameof(Opens))]
    public void TheDirectoryIsTheRecordedOneInIdOrder(string how)
    {
        using var archive = OpenAs(how);
        Assert.Equal(Answers.Records.Count, archive.Count);
        Assert.Equal(Answers.Records.Values.Select(r => r.Entry), archive);
        foreach (var (id, record) in Answers.Records)
        {
            Assert.True(archive.Contains(id));
            Assert.Equal(record.Entry, archive.GetEntry(id));
            Assert.Equal((record.Entry.BitFlags & 1) != 0, archive.GetEntry(id).Compressed);
        }
        foreach (var id in Answers.Missing.Keys)
        {
            Assert.False(archive.Contains(id));
            Assert.False(archive.TryGetEntry(id, out _));
        }
    }

    [Theory]
    [MemberData(nameof(Opens))]
    public void ReadsGiveTheRecordedBytesOrTheRecordedError(string how)
    {
        using var archive = OpenAs(how);
        foreach (var (id, record) in Answers.Records)
        {
            if (record.Data is { } data)
            {
                Assert.Equal(data, archive[id]);
                Assert.Equal(record.Stored, archive.ReadStored(id));
                var buffer = new byte[data.Length + 3];
                Assert.True(archive.TryRead(id, buffer, out int written));
                Assert.Equal(data, buffer[..written]);
                if (data.Length > 0)
                {
                    var shorter = new byte[data.Length - 1];
                    Assert.False(archive.TryRead(id, shorter, out written));
                    Assert.Equal(0, written);
                    Assert.All(shorter, b => Assert.Equal(0, b));
                }
            }
            else
            {
                foreach (var read in new Action[] { () => _ = archive[id], () => archive.ReadStored(id), () => archive.TryRead(id, new byte[64], out _) })
                {
                    AssertRecordedError(Assert.ThrowsAny<Exception>(read), record.Status, record.Message);
                }
            }
        }
        foreach (var (id, (status, message)) in Answers.Missing)
        {
            var error = Assert.Throws<RecordNotFoundException>(() => archive[id]);
            AssertRecordedError(error, status, message);
            Assert.Equal(id, error.Id);
            Assert.IsAssignableFrom<KeyNotFoundException>(error);
            Assert.Throws<RecordNotFoundException>(() => archive.GetEntry(id));
        }
    }

    public static TheoryData<bool, bool, int> Walks => new()
    {
        { false, false, 0 }, { true, false, 0 }, { false, true, 0 }, { true, true, 0 },
        { false, false, 1 }, { false, true, 1 },  // a record a batch: the buffer is reused for each
    };

    [Theory]
    [MemberData(nameof(Walks))]
    public void RecordsWalkTheFileInOrderAndHandOverDamagedRecordsAsErrors(bool stored, bool reuseBuffer, int batchBytes)
    {
        using var archive = OpenAs("basic.dat");
        if (batchBytes > 0) archive.BatchBytes = batchBytes;
        var expected = Answers.Records.Values.OrderBy(r => r.Entry.Offset).ThenBy(r => r.Entry.Id).ToList();
        var walked = new List<DatEntry>();
        // Each record is checked when it is handed over: a reused buffer holds it only until then.
        foreach (var record in archive.Records(stored, reuseBuffer))
        {
            var want = expected[walked.Count];
            walked.Add(record.Entry);
            Assert.Equal(want.Entry, record.Entry);
            if (want.Data is not null)
            {
                Assert.True(record.IsOk);
                Assert.Equal(stored ? want.Stored : want.Data, record.Data.ToArray());
            }
            else
            {
                Assert.False(record.IsOk);
                Assert.True(record.Data.IsEmpty);
                AssertRecordedError(record.Error!, want.Status, want.Message);
                Assert.Same(record.Error, Assert.ThrowsAny<Exception>(() => record.DataOrThrow()));
            }
        }
        Assert.Equal(expected.Select(r => r.Entry), walked);
    }

    [Fact]
    public void RecordsKeepTheirBytesAfterTheWalkAndAnAbandonedWalkEndsCleanly()
    {
        using var archive = OpenAs("basic.dat");
        archive.BatchBytes = 1;  // every record in a batch, and an array, of its own
        using (var walk = archive.Records().GetEnumerator())
        {
            Assert.True(walk.MoveNext());
        }
        var kept = new List<(DatEntry, ReadOnlyMemory<byte>)>();
        foreach (var (entry, data) in archive.Records()) kept.Add((entry, data));
        foreach (var (entry, data) in kept.Where(k => Answers.Records[k.Item1.Id].Data is not null))
        {
            Assert.Equal(Answers.Records[entry.Id].Data, data.ToArray());
        }
    }

    [Fact]
    public void SoundTablesParseAndResolveAsRecorded()
    {
        using var archive = OpenAs("basic.dat");
        foreach (var (id, (status, message)) in Answers.Tables)
        {
            if (status != "ODAT_OK")
            {
                AssertRecordedError(Assert.ThrowsAny<Exception>(() => SoundTable.Parse(archive[id])), status, message);
                continue;
            }
            using var table = SoundTable.Parse(archive[id]);
            Assert.Equal(id, table.Id);
            Assert.Equal(Answers.Events[id].Select(e => (e.Event, e.Unknown)), table.Events.Select(e => (e.Event, e.Unknown)));
            Assert.Equal(Answers.Events[id].Select(e => e.Entries), table.Events.Select(e => e.Entries));
            foreach (var (soundEvent, wave) in Answers.Resolved[id])
            {
                Assert.Equal(wave == 0 ? null : wave, table.Resolve(soundEvent));
            }
        }
        Assert.Contains(Answers.Tables.Values, t => t.Status == "ODAT_OK");
    }

    [Fact]
    public void TheNativeLibraryIsThePackagesVersion()
    {
        var version = typeof(DatArchive).Assembly.GetName().Version!;
        Assert.Equal($"{version.Major}.{version.Minor}.{version.Build}", DatArchive.NativeVersion);
    }

    private static readonly Dictionary<DatStatus, string> StatusNames = new()
    {
        [DatStatus.NotFound] = "ODAT_NOT_FOUND",
        [DatStatus.IO] = "ODAT_IO",
        [DatStatus.Corrupt] = "ODAT_CORRUPT",
    };

    internal static void AssertRecordedError(Exception error, string status, string message)
    {
        Assert.IsType(RecordedAnswers.ExceptionFor(status), error);
        Assert.Equal(message, error.Message);
        Assert.Equal(status, StatusNames[((IDatError)error).Status]);
    }
}
