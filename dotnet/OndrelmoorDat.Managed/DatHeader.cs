using System.Buffers.Binary;
using System.Runtime.CompilerServices;

namespace OndrelmoorDat.Managed;

/// <summary>The 80-byte archive header at byte 320. Only <see cref="BlockSize"/> and
/// <see cref="RootOffset"/> drive reading; the rest is kept as read.</summary>
public sealed record DatHeader(
    uint Magic, uint BlockSize, uint FileSize, uint Dataset, uint Subset,
    uint FreeHead, uint FreeTail, uint FreeCount, uint RootOffset,
    uint NewLru, uint OldLru, uint UseLru, uint MasterMapId,
    uint EngineVersion, uint GameVersion, ReadOnlyMemory<byte> VersionString, uint VersionMinor)
{
    public const long FileOffset = 320;
    public const int EncodedSize = 80;

    /// <summary>Parses what could be read of the header; the first field that is not wholly
    /// there fails, naming itself.</summary>
    internal static DatHeader Parse(ReadOnlySpan<byte> got)
    {
        var r = new FieldCursor(got, "DatHeader");
        return new DatHeader(
            r.U32("magic"), r.U32("block_size"), r.U32("file_size"), r.U32("dataset"), r.U32("subset"),
            r.U32("free_head"), r.U32("free_tail"), r.U32("free_count"), r.U32("root_offset"),
            r.U32("new_lru"), r.U32("old_lru"), r.U32("use_lru"), r.U32("master_map_id"),
            r.U32("engine_version"), r.U32("game_version"), r.Bytes("version_string", 16), r.U32("version_minor"));
    }
}

/// <summary>One directory entry: where a record's chain starts, its stored size, and bit 0 of
/// <see cref="BitFlags"/> saying it is stored compressed.</summary>
public readonly record struct DatFileEntry(uint BitFlags, uint Id, uint Offset, uint Size, uint Timestamp, uint Version)
{
    public const int EncodedSize = 24;

    public bool IsCompressed => (BitFlags & 1) != 0;

    // Inlined into the directory walk, which is compiled optimized at once (see there).
    [MethodImpl(MethodImplOptions.AggressiveInlining)]
    internal static DatFileEntry Parse(ref FieldCursor r) =>
        new(r.U32("bit_flags"), r.U32("id"), r.U32("offset"), r.U32("size"), r.U32("timestamp"), r.U32("version"));
}

/// <summary>Little-endian fields read one after another; a field that runs past the bytes fails
/// with its name, and the caller sees nothing partial.</summary>
internal ref struct FieldCursor(ReadOnlySpan<byte> bytes, string? record = null)
{
    private readonly ReadOnlySpan<byte> _bytes = bytes;
    private int _at;

    public readonly int Remaining => _bytes.Length - _at;

    [MethodImpl(MethodImplOptions.AggressiveInlining)]
    public uint U32(string? field = null) => BinaryPrimitives.ReadUInt32LittleEndian(Take(4, field));
    public int I32(string? field = null) => BinaryPrimitives.ReadInt32LittleEndian(Take(4, field));
    public float F32(string? field = null) => BinaryPrimitives.ReadSingleLittleEndian(Take(4, field));
    public byte[] Bytes(string field, int count) => Take(count, field).ToArray();

    [MethodImpl(MethodImplOptions.AggressiveInlining)]
    private ReadOnlySpan<byte> Take(int count, string? field)
    {
        if (Remaining < count) throw new DatParseException(field, field is null ? null : record);
        var taken = _bytes.Slice(_at, count);
        _at += count;
        return taken;
    }
}
