using System.Buffers;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace OndrelmoorDat.Interop;

/// <summary>The C ABI (ondrelmoor_dat.h) and the few pointer-taking wrappers around it. This is
/// the package's only hand-written unsafe code: everything above it sees spans, arrays and
/// handles.</summary>
[SkipLocalsInit]
internal static unsafe partial class NativeMethods
{
    public const string Library = "ondrelmoor_dat_c";

    /// <summary>Overrides where the native library is loaded from, as the Python package does.</summary>
    public const string LibraryVariable = "ONDRELMOOR_DAT_LIBRARY";

    // The Windows DLL has no soname; the ABI major is part of its file name instead, which the
    // runtime's own probing (it only appends ".dll") would not find.
    private const string WindowsFileName = "libondrelmoor_dat_c-0.dll";

    public const uint ReadStored = 1;

    static NativeMethods()
    {
        NativeLibrary.SetDllImportResolver(typeof(NativeMethods).Assembly, Resolve);
    }

    private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
    {
        if (name != Library) return IntPtr.Zero;
        if (Environment.GetEnvironmentVariable(LibraryVariable) is { Length: > 0 } chosen) return NativeLibrary.Load(chosen);
        if (OperatingSystem.IsWindows() && NativeLibrary.TryLoad(WindowsFileName, assembly, searchPath, out var handle)) return handle;
        return IntPtr.Zero;  // the runtime's probing: libondrelmoor_dat_c.so under runtimes/<rid>/native or beside the app
    }

    [LibraryImport(Library)]
    private static partial byte* odat_version();

    public static string Version() => Marshal.PtrToStringUTF8((IntPtr)odat_version()) ?? "";

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf8)]
    public static partial int odat_open(string path, out ArchiveHandle archive, ref NativeError error);

    [LibraryImport(Library)]
    private static partial int odat_open_memory(void* data, nuint size, out ArchiveHandle archive, ref NativeError error);

    /// <summary>Opens an archive over <paramref name="image"/>, pinned until the archive is released.</summary>
    public static int OpenMemory(ReadOnlyMemory<byte> image, out ArchiveHandle archive, ref NativeError error)
    {
        var pin = image.Pin();
        int status = odat_open_memory(pin.Pointer, (nuint)image.Length, out archive, ref error);
        if (status == 0) archive.KeepPinned(pin);
        else pin.Dispose();
        return status;
    }

    [LibraryImport(Library)]
    public static partial void odat_close(IntPtr archive);

    [LibraryImport(Library)]
    public static partial int odat_count(ArchiveHandle archive, out nuint count, ref NativeError error);

    [LibraryImport(Library)]
    private static partial int odat_entries(ArchiveHandle archive, nuint first, DatEntry* entries, nuint capacity, out nuint copied, ref NativeError error);

    // DatEntry is laid out as odat_entry (id, bit_flags, offset, size, timestamp, version).
    public static int Entries(ArchiveHandle archive, nuint first, Span<DatEntry> into, out nuint copied, ref NativeError error)
    {
        fixed (DatEntry* entries = into) return odat_entries(archive, first, entries, (nuint)into.Length, out copied, ref error);
    }

    [LibraryImport(Library)]
    public static partial int odat_find(ArchiveHandle archive, uint id, out DatEntry entry, ref NativeError error);

    [LibraryImport(Library)]
    private static partial int odat_read(ArchiveHandle archive, uint id, uint flags, byte* buffer, nuint capacity, out nuint size, ref NativeError error);

    public static int Read(ArchiveHandle archive, uint id, uint flags, Span<byte> into, out nuint size, ref NativeError error)
    {
        fixed (byte* buffer = into) return odat_read(archive, id, flags, buffer, (nuint)into.Length, out size, ref error);
    }

    [LibraryImport(Library)]
    private static partial int odat_read_alloc(ArchiveHandle archive, uint id, uint flags, out byte* data, out nuint size, ref NativeError error);

    [LibraryImport(Library)]
    private static partial void odat_free(void* data);

    /// <summary>A record in a new array: read into the library's buffer, copied once, released.</summary>
    public static int ReadAlloc(ArchiveHandle archive, uint id, uint flags, out byte[] record, ref NativeError error)
    {
        int status = odat_read_alloc(archive, id, flags, out var data, out var size, ref error);
        if (status != 0)
        {
            record = [];
            return status;
        }
        try
        {
            record = new ReadOnlySpan<byte>(data, checked((int)size)).ToArray();
        }
        finally
        {
            odat_free(data);
        }
        return 0;
    }

    [LibraryImport(Library)]
    private static partial int odat_cursor_begin(ArchiveHandle archive, uint* ids, nuint idCount, uint flags, out CursorHandle cursor, ref NativeError error);

    /// <summary>A cursor over every record of the archive, in the order of the file.</summary>
    public static int CursorBegin(ArchiveHandle archive, uint flags, out CursorHandle cursor, ref NativeError error) =>
        odat_cursor_begin(archive, null, 0, flags, out cursor, ref error);

    [LibraryImport(Library)]
    public static partial void odat_cursor_end(IntPtr cursor);

    [LibraryImport(Library)]
    private static partial int odat_cursor_fill(CursorHandle cursor, byte* buffer, nuint capacity, NativeRecord* records, nuint maxRecords, out nuint count, out nuint used, ref NativeError error);

    /// <summary>The next records of a cursor, copied whole into <paramref name="buffer"/> and
    /// described in <paramref name="records"/>. No record and <paramref name="used"/> above 0:
    /// the next record needs a buffer of that many bytes. Both 0: the end.</summary>
    public static int CursorFill(CursorHandle cursor, byte[] buffer, NativeRecord[] records, out int count, out int used, ref NativeError error)
    {
        fixed (byte* bytes = buffer)
        fixed (NativeRecord* described = records)
        {
            int status = odat_cursor_fill(cursor, bytes, (nuint)buffer.Length, described, (nuint)records.Length, out var taken, out var filled, ref error);
            count = checked((int)taken);
            used = filled > int.MaxValue ? int.MaxValue : (int)filled;
            return status;
        }
    }

    [LibraryImport(Library)]
    private static partial int odat_sound_table_parse(byte* data, nuint size, out SoundTableHandle table, ref NativeError error);

    public static int SoundTableParse(ReadOnlySpan<byte> record, out SoundTableHandle table, ref NativeError error)
    {
        fixed (byte* data = record) return odat_sound_table_parse(data, (nuint)record.Length, out table, ref error);
    }

    [LibraryImport(Library)]
    public static partial void odat_sound_table_free(IntPtr table);

    [LibraryImport(Library)]
    public static partial int odat_sound_table_info(SoundTableHandle table, out uint id, out int hashKey, out nuint eventCount, ref NativeError error);

    [LibraryImport(Library)]
    public static partial int odat_sound_event_at(SoundTableHandle table, nuint index, out NativeSoundEvent soundEvent, ref NativeError error);

    [LibraryImport(Library)]
    public static partial int odat_sound_entry_at(SoundTableHandle table, nuint eventIndex, nuint entryIndex, out SoundEntry entry, ref NativeError error);

    [LibraryImport(Library)]
    public static partial int odat_sound_resolve(SoundTableHandle table, uint soundEvent, out uint wave, ref NativeError error);

    /// <summary>The pinned bytes of an archive opened from memory.</summary>
    public static void Unpin(MemoryHandle pin) => pin.Dispose();
}

/// <summary>odat_error: the status, the system's error number and a one-line UTF-8 message.</summary>
[StructLayout(LayoutKind.Sequential)]
internal struct NativeError
{
    public int Status;
    public int OsError;
    public MessageBuffer Message;

    public readonly string Text()
    {
        ReadOnlySpan<byte> bytes = Message;
        int end = bytes.IndexOf((byte)0);
        return System.Text.Encoding.UTF8.GetString(end < 0 ? bytes : bytes[..end]);
    }
}

[InlineArray(512)]
internal struct MessageBuffer
{
    private byte _first;
}

/// <summary>odat_record: one record of a walk's batch.</summary>
[StructLayout(LayoutKind.Sequential)]
internal readonly struct NativeRecord
{
    public readonly DatEntry Entry;
    public readonly int Status;
    public readonly int OsError;
    public readonly ulong Offset;
    public readonly ulong Size;
}

/// <summary>odat_sound_event.</summary>
[StructLayout(LayoutKind.Sequential)]
internal readonly struct NativeSoundEvent
{
    public readonly uint Event;
    public readonly int Unknown;
    public readonly nuint EntryCount;
}
