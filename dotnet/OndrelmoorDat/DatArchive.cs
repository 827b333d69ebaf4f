using System.Buffers;
using System.Collections;
using System.Runtime.CompilerServices;
using OndrelmoorDat.Interop;

namespace OndrelmoorDat;

/// <summary>An open archive: its directory indexed by id, its records read on demand. One archive
/// may be read from any number of threads at once. Dispose it to close the file (or release the
/// memory it was opened over); any use after that throws <see cref="ObjectDisposedException"/>.</summary>
/// <example>
/// <code>
/// using var archive = DatArchive.Open("client_portal.dat");
/// byte[] record = archive[0x06000001];
/// foreach (var (entry, data) in archive.Records()) { /* file order, in batches */ }
/// </code>
/// </example>
[SkipLocalsInit]
public sealed class DatArchive : IReadOnlyCollection<DatEntry>, IDisposable
{
    private const string Name = nameof(DatArchive);

    // The array a walk has the library fill with each batch of records: large enough that crossing
    // into native code is rare, small enough for the runtime's young generation (below 85 000
    // bytes), whose memory is reused and warm, not the large-object heap, whose fresh arrays are
    // page faults.
    private const int WalkBatchBytes = 64 << 10;

    // The most records one batch describes (their descriptions, 48 bytes each, stay below 85 000).
    private const int WalkBatchRecords = 1024;

    private readonly ArchiveHandle _handle;
    private readonly int _count;

    private DatArchive(ArchiveHandle handle)
    {
        _handle = handle;
        NativeError error = default;
        Errors.Check(NativeMethods.odat_count(_handle, out var count, ref error), error, Name);
        _count = checked((int)count);
    }

    /// <summary>The native library's version, for example <c>0.1.0</c>.</summary>
    public static string NativeVersion => NativeMethods.Version();

    /// <summary>Opens the archive at <paramref name="path"/> and indexes its directory.</summary>
    /// <param name="path">The archive's file.</param>
    /// <returns>The open archive.</returns>
    /// <exception cref="ArchiveIOException">The file cannot be opened or read.</exception>
    /// <exception cref="CorruptArchiveException">The file is not a well-formed archive.</exception>
    public static DatArchive Open(string path)
    {
        ArgumentNullException.ThrowIfNull(path);
        NativeError error = default;
        int status = NativeMethods.odat_open(path, out var handle, ref error);
        return Opened(status, handle, error);
    }

    /// <summary>Opens an archive held in memory. The bytes are pinned, and must stay unchanged,
    /// until the archive is disposed.</summary>
    /// <param name="image">The whole archive file.</param>
    /// <returns>The open archive.</returns>
    /// <exception cref="CorruptArchiveException">The bytes are not a well-formed archive.</exception>
    public static DatArchive FromMemory(ReadOnlyMemory<byte> image)
    {
        NativeError error = default;
        int status = NativeMethods.OpenMemory(image, out var handle, ref error);
        return Opened(status, handle, error);
    }

    private static DatArchive Opened(int status, ArchiveHandle handle, in NativeError error)
    {
        if (status != 0)
        {
            handle.Dispose();
            throw Errors.From(error, 0, Name);
        }
        return new DatArchive(handle);
    }

    /// <summary>The number of directory entries.</summary>
    /// <exception cref="ObjectDisposedException">The archive is disposed.</exception>
    public int Count
    {
        get
        {
            Errors.ThrowIfClosed(_handle, Name);
            return _count;
        }
    }

    // What the walks of this archive ask for per batch; the tests make it a record a batch.
    internal int BatchBytes { get; set; } = WalkBatchBytes;

    /// <summary>Whether <see cref="Dispose"/> was called.</summary>
    public bool IsDisposed => _handle.IsClosed;

    /// <summary>Whether the archive has a record with this id.</summary>
    /// <param name="id">The record's id.</param>
    /// <returns>True when the directory lists it.</returns>
    public bool Contains(uint id) => TryGetEntry(id, out _);

    /// <summary>The directory entry of a record.</summary>
    /// <param name="id">The record's id.</param>
    /// <param name="entry">The entry, when there is one.</param>
    /// <returns>True when the directory lists the id.</returns>
    public bool TryGetEntry(uint id, out DatEntry entry)
    {
        NativeError error = default;
        int status = NativeMethods.odat_find(_handle, id, out entry, ref error);
        if (status == (int)DatStatus.NotFound) return false;
        Errors.Check(status, error, Name, id);
        return true;
    }

    /// <summary>The directory entry of a record.</summary>
    /// <param name="id">The record's id.</param>
    /// <returns>The entry.</returns>
    /// <exception cref="RecordNotFoundException">The archive has no such record.</exception>
    public DatEntry GetEntry(uint id)
    {
        NativeError error = default;
        Errors.Check(NativeMethods.odat_find(_handle, id, out var entry, ref error), error, Name, id);
        return entry;
    }

    /// <summary>A record's bytes, decompressed when it is stored compressed.</summary>
    /// <param name="id">The record's id.</param>
    /// <returns>A new array holding the record.</returns>
    /// <exception cref="RecordNotFoundException">The archive has no such record.</exception>
    /// <exception cref="CorruptArchiveException">The record's chain or compressed stream is damaged.</exception>
    /// <exception cref="ArchiveIOException">The file could not be read.</exception>
    public byte[] this[uint id] => Read(id, 0);

    /// <summary>A record's bytes as stored: a compressed record is left compressed.</summary>
    /// <param name="id">The record's id.</param>
    /// <returns>A new array holding the stored bytes.</returns>
    /// <exception cref="RecordNotFoundException">The archive has no such record.</exception>
    /// <exception cref="CorruptArchiveException">The record's chain is damaged.</exception>
    public byte[] ReadStored(uint id) => Read(id, NativeMethods.ReadStored);

    private byte[] Read(uint id, uint flags)
    {
        NativeError error = default;
        Errors.Check(NativeMethods.ReadAlloc(_handle, id, flags, out var record, ref error), error, Name, id);
        return record;
    }

    /// <summary>Reads a record (decompressed) into a buffer of the caller's.</summary>
    /// <param name="id">The record's id.</param>
    /// <param name="destination">Where the record goes.</param>
    /// <param name="written">The record's length, or 0 when it does not fit.</param>
    /// <returns>False, leaving <paramref name="destination"/> as it was, when the record is longer
    /// than the buffer. A compressed record is decompressed before its length is known, so a
    /// buffer of <see cref="DatEntry.Size"/> may be too small for it.</returns>
    /// <exception cref="RecordNotFoundException">The archive has no such record.</exception>
    /// <exception cref="CorruptArchiveException">The record's chain or compressed stream is damaged.</exception>
    public bool TryRead(uint id, Span<byte> destination, out int written)
    {
        NativeError error = default;
        int status = NativeMethods.Read(_handle, id, 0, destination, out var size, ref error);
        if (status == (int)DatStatus.BufferTooSmall)
        {
            written = 0;
            return false;
        }
        Errors.Check(status, error, Name, id);
        written = (int)size;
        return true;
    }

    /// <summary>Every directory entry, in ascending id order.</summary>
    /// <returns>An enumerator over the entries, copied out of the library a chunk at a time.</returns>
    public IEnumerator<DatEntry> GetEnumerator()
    {
        var chunk = new DatEntry[256];
        for (nuint first = 0; ; )
        {
            NativeError error = default;
            Errors.Check(NativeMethods.Entries(_handle, first, chunk, out var copied, ref error), error, Name);
            if (copied == 0) yield break;
            for (int k = 0; k < (int)copied; k++) yield return chunk[k];
            first += copied;
        }
    }

    IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();

    /// <summary>Every record in the order of the file, read front to back by the library on the
    /// enumerating thread, each batch copied once, straight into the array that hands it over. A
    /// damaged record comes with its
    /// <see cref="DatRecord.Error"/> and the walk goes on past it. This is the fast way to read a
    /// whole archive.</summary>
    /// <param name="stored">True for the records' stored bytes (compressed ones left compressed).</param>
    /// <param name="reuseBuffer">False (the default): every record's <see cref="DatRecord.Data"/>
    /// stays valid for good (each batch of records is copied into an array of its own). True: the
    /// records of a batch share one buffer that the walk overwrites with the next batch, so a
    /// record's bytes are valid only until the enumerator moves on; this saves allocating and
    /// collecting the archive's whole size, for a caller that handles each record at once. The
    /// buffer is rented from <see cref="ArrayPool{T}.Shared"/> and given back when the enumerator
    /// is disposed.</param>
    /// <returns>The records, lazily: the walk starts at the first MoveNext and ends when the
    /// enumerator is disposed.</returns>
    /// <exception cref="ObjectDisposedException">The archive is disposed before or during the walk.</exception>
    public IEnumerable<DatRecord> Records(bool stored = false, bool reuseBuffer = false)
    {
        Errors.ThrowIfClosed(_handle, Name);
        return Walk(stored ? NativeMethods.ReadStored : 0, reuseBuffer);
    }

    private IEnumerable<DatRecord> Walk(uint flags, bool reuseBuffer)
    {
        using var cursor = BeginCursor(flags);
        var batch = new List<DatRecord>();
        var described = new NativeRecord[WalkBatchRecords];
        // A reused buffer comes from the shared pool and goes back to it at the end: one that grew
        // for a large record would otherwise be a fresh large-object array every walk, faulted in
        // page by page and collected only by a full collection.
        byte[]? buffer = reuseBuffer ? ArrayPool<byte>.Shared.Rent(BatchBytes) : null;
        try
        {
            while (NextBatch(cursor, described, batch, ref buffer))
            {
                foreach (var record in batch) yield return record;
            }
        }
        finally
        {
            if (buffer is not null) ArrayPool<byte>.Shared.Return(buffer);
        }
    }

    private CursorHandle BeginCursor(uint flags)
    {
        NativeError error = default;
        int status = NativeMethods.CursorBegin(_handle, flags, out var cursor, ref error);
        if (status != 0)
        {
            cursor.Dispose();
            throw Errors.From(error, 0, Name);
        }
        return cursor;
    }

    // One batch of the walk into `batch`, its bytes copied once, by the library, straight into the
    // array they are handed over in: `buffer` when the caller reuses one (grown as needed), else a
    // fresh array. False at the end of the walk.
    private bool NextBatch(CursorHandle cursor, NativeRecord[] described, List<DatRecord> batch, ref byte[]? buffer)
    {
        batch.Clear();
        // The cursor keeps the native archive alive past a Dispose; this walk ends with it anyway.
        Errors.ThrowIfClosed(_handle, Name);
        byte[] bytes = buffer ?? GC.AllocateUninitializedArray<byte>(BatchBytes);
        int count;
        while (true)
        {
            NativeError error = default;
            Errors.Check(NativeMethods.CursorFill(cursor, bytes, described, out count, out int used, ref error), error, Name);
            if (count > 0) break;
            if (used == 0) return false;
            // The next record alone is larger than the array: it gets one of its size, or the
            // reused buffer grows to hold it.
            if (buffer is null)
            {
                bytes = GC.AllocateUninitializedArray<byte>(used);
            }
            else
            {
                ArrayPool<byte>.Shared.Return(buffer);
                buffer = bytes = ArrayPool<byte>.Shared.Rent(used);
            }
        }
        var records = new ReadOnlySpan<NativeRecord>(described, 0, count);
        foreach (ref readonly var record in records)
        {
            int offset = checked((int)record.Offset), size = checked((int)record.Size);
            if (record.Status == 0)
            {
                batch.Add(new DatRecord(record.Entry, new ReadOnlyMemory<byte>(bytes, offset, size), null));
            }
            else
            {
                var message = System.Text.Encoding.UTF8.GetString(bytes, offset, size);
                batch.Add(new DatRecord(record.Entry, ReadOnlyMemory<byte>.Empty,
                    Errors.From(record.Status, record.OsError, message, record.Entry.Id, Name)));
            }
        }
        return true;
    }

    /// <summary>Closes the archive. Reads already running finish first; later ones throw
    /// <see cref="ObjectDisposedException"/>.</summary>
    public void Dispose() => _handle.Dispose();
}
