using System.Runtime.InteropServices;

namespace OndrelmoorDat;

/// <summary>One directory entry of an archive.</summary>
/// <remarks>Laid out as the native <c>odat_entry</c>, so entries are copied out of the library
/// without conversion: keep the properties in this order.</remarks>
[StructLayout(LayoutKind.Sequential)]
public readonly record struct DatEntry
{
    /// <summary>The record's id; its top byte is the record's type.</summary>
    public uint Id { get; init; }

    /// <summary>The entry's flags; bit 0 set means the record is stored compressed.</summary>
    public uint BitFlags { get; init; }

    /// <summary>The file offset of the first block of the record's chain.</summary>
    public uint Offset { get; init; }

    /// <summary>The record's size as stored: the compressed length when it is compressed.</summary>
    public uint Size { get; init; }

    /// <summary>The entry's timestamp, as stored.</summary>
    public uint Timestamp { get; init; }

    /// <summary>The entry's version, as stored.</summary>
    public uint Version { get; init; }

    /// <summary>Whether the record is stored compressed (and decompressed when read).</summary>
    public bool Compressed => (BitFlags & 1) != 0;
}
