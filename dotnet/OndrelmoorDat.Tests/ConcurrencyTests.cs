using OndrelmoorDat.Managed;

namespace OndrelmoorDat.Tests;

public sealed class ConcurrencyTests
{
    // Reads are positioned and the chain reader's scratch is per thread, so threads sharing one
    // archive each get every record as a lone reader does.
    [Fact]
    public void ThreadsSharingOneArchiveGetTheSameRecordsAsOneThread()
    {
        using var archive = DatArchive.Open(Fixtures.ArchiveInput("seed_two_levels_1024"));
        var ids = archive.Entries.Keys.Order().ToArray();
        Assert.True(ids.Length > 61, "the archive should need more than one directory node");
        var alone = ids.ToDictionary(id => id, archive.GetFile);
        var mismatches = 0;
        Parallel.For(0, 8, new ParallelOptions { MaxDegreeOfParallelism = 8 }, thread =>
        {
            // Each thread starts elsewhere in the list, so that different records are in flight.
            for (int k = 0; k < ids.Length; k++)
            {
                var id = ids[(k + thread * ids.Length / 8) % ids.Length];
                if (!archive.GetFile(id).AsSpan().SequenceEqual(alone[id])) Interlocked.Increment(ref mismatches);
            }
        });
        Assert.Equal(0, mismatches);
    }
}
