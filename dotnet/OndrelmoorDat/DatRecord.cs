namespace OndrelmoorDat;

/// <summary>One record of a whole-archive walk (<see cref="DatArchive.Records"/>): its entry and
/// either its bytes or the error met reading it.</summary>
public readonly record struct DatRecord
{
    internal DatRecord(DatEntry entry, ReadOnlyMemory<byte> data, Exception? error)
    {
        Entry = entry;
        Data = data;
        Error = error;
    }

    /// <summary>The record's directory entry.</summary>
    public DatEntry Entry { get; }

    /// <summary>The record's bytes (decompressed, unless the walk asked for the stored bytes);
    /// empty for a damaged record. Unless the walk reuses its buffer, they stay valid after the walk
    /// moves on, as a slice of their batch's array (which they keep alive: copy a record out to
    /// keep it alone).</summary>
    public ReadOnlyMemory<byte> Data { get; }

    /// <summary>Why the record could not be read (a <see cref="CorruptArchiveException"/>, an
    /// <see cref="ArchiveIOException"/>, ...), or null when it was.</summary>
    public Exception? Error { get; }

    /// <summary>Whether the record was read.</summary>
    public bool IsOk => Error is null;

    /// <summary>The record's bytes, or its error thrown.</summary>
    public ReadOnlyMemory<byte> DataOrThrow() => Error is null ? Data : throw Error;

    /// <summary>Splits the record into its entry and bytes: <c>foreach (var (entry, data) in archive.Records())</c>.</summary>
    /// <param name="entry">The record's directory entry.</param>
    /// <param name="data">The record's bytes (empty when <see cref="Error"/> is set).</param>
    public void Deconstruct(out DatEntry entry, out ReadOnlyMemory<byte> data)
    {
        entry = Entry;
        data = Data;
    }
}
