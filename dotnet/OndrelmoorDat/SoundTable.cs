using System.Runtime.InteropServices;
using OndrelmoorDat.Interop;

namespace OndrelmoorDat;

/// <summary>One entry of a sound event: a wave that may play, with its weights.</summary>
/// <remarks>Laid out as the native <c>odat_sound_entry</c>.</remarks>
[StructLayout(LayoutKind.Sequential)]
public readonly record struct SoundEntry
{
    /// <summary>The wave record's id; 0 means no wave.</summary>
    public uint Wave { get; init; }

    /// <summary>The entry's priority.</summary>
    public float Priority { get; init; }

    /// <summary>The entry's probability.</summary>
    public float Probability { get; init; }

    /// <summary>The entry's volume.</summary>
    public float Volume { get; init; }
}

/// <summary>A sound event of a table and the entries that may play for it.</summary>
/// <param name="Event">The event's number.</param>
/// <param name="Unknown">The value stored after the entries.</param>
/// <param name="Entries">The entries, in the order stored.</param>
public sealed record SoundEvent(uint Event, int Unknown, IReadOnlyList<SoundEntry> Entries);

/// <summary>A parsed sound table record (ids with top byte 0x20): which waves may play for each
/// sound event. Dispose it to release the native table.</summary>
/// <example>
/// <code>
/// using var table = SoundTable.Parse(archive[0x20000001]);
/// uint? wave = table.Resolve(0x58);
/// </code>
/// </example>
public sealed class SoundTable : IDisposable
{
    private const string Name = nameof(SoundTable);

    private readonly SoundTableHandle _handle;

    private SoundTable(SoundTableHandle handle)
    {
        _handle = handle;
        NativeError error = default;
        Errors.Check(NativeMethods.odat_sound_table_info(_handle, out var id, out var hashKey, out var count, ref error), error, Name);
        Id = id;
        HashKey = hashKey;
        var events = new SoundEvent[checked((int)count)];
        for (int k = 0; k < events.Length; k++)
        {
            Errors.Check(NativeMethods.odat_sound_event_at(_handle, (nuint)k, out var native, ref error), error, Name);
            var entries = new SoundEntry[checked((int)native.EntryCount)];
            for (int e = 0; e < entries.Length; e++)
            {
                Errors.Check(NativeMethods.odat_sound_entry_at(_handle, (nuint)k, (nuint)e, out entries[e], ref error), error, Name);
            }
            events[k] = new SoundEvent(native.Event, native.Unknown, entries);
        }
        Events = events;
    }

    /// <summary>Parses a sound table record as <see cref="DatArchive"/>'s indexer returns it
    /// (decompressed). The table keeps no reference to <paramref name="record"/>.</summary>
    /// <param name="record">The record's bytes.</param>
    /// <returns>The parsed table.</returns>
    /// <exception cref="CorruptArchiveException">The bytes are not a well-formed sound table.</exception>
    public static SoundTable Parse(ReadOnlySpan<byte> record)
    {
        NativeError error = default;
        int status = NativeMethods.SoundTableParse(record, out var handle, ref error);
        if (status != 0)
        {
            handle.Dispose();
            throw Errors.From(error, 0, Name);
        }
        try
        {
            return new SoundTable(handle);
        }
        catch
        {
            handle.Dispose();
            throw;
        }
    }

    /// <summary>The table's own id, as stored in it.</summary>
    public uint Id { get; }

    /// <summary>The table's hash key.</summary>
    public int HashKey { get; }

    /// <summary>The events, in ascending order of their number.</summary>
    public IReadOnlyList<SoundEvent> Events { get; }

    /// <summary>The wave that plays for <paramref name="soundEvent"/>: that of its first entry.</summary>
    /// <param name="soundEvent">The event's number.</param>
    /// <returns>The wave's id, or null when nothing plays (the event is absent, has no entries, or
    /// its first entry's wave is 0; later entries are never tried).</returns>
    /// <exception cref="ObjectDisposedException">The table is disposed.</exception>
    public uint? Resolve(uint soundEvent)
    {
        NativeError error = default;
        Errors.Check(NativeMethods.odat_sound_resolve(_handle, soundEvent, out var wave, ref error), error, Name);
        return wave == 0 ? null : wave;
    }

    /// <summary>Releases the native table; <see cref="Resolve"/> throws <see cref="ObjectDisposedException"/> after it.</summary>
    public void Dispose() => _handle.Dispose();
}
