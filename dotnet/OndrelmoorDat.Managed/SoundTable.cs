namespace OndrelmoorDat.Managed;

/// <summary>One wave that may play a sound event, with weights that resolution ignores.</summary>
public readonly record struct SoundEntry(uint WaveDid, float Priority, float Probability, float Volume);

/// <summary>The entries listed for one sound event, in file order, and the value after them.</summary>
public sealed record SoundData(IReadOnlyList<SoundEntry> Entries, int Unknown);

/// <summary>The three values of a hash record, kept as read.</summary>
public readonly record struct SoundHashData(uint Value0, uint Value1, uint Value2);

/// <summary>A parsed sound table record: for each sound event, the waves that may play it.</summary>
public sealed class SoundTable
{
    private const int HashRecordSize = 16;
    private const int SmallestSoundRecordSize = 12;
    private const int EntrySize = 16;

    private SoundTable(uint id, int hashKey, Dictionary<uint, SoundHashData> hashes, Dictionary<uint, SoundData> sounds)
    {
        Id = id;
        HashKey = hashKey;
        Hashes = hashes;
        Sounds = sounds;
    }

    public uint Id { get; }
    public int HashKey { get; }
    public IReadOnlyDictionary<uint, SoundHashData> Hashes { get; }
    public IReadOnlyDictionary<uint, SoundData> Sounds { get; }

    /// <summary>Parses a record as <see cref="DatArchive.GetFile"/> hands it out. A later record
    /// with the same key replaces an earlier one; bytes after the last sound record are ignored.</summary>
    /// <exception cref="DatParseException">a field runs past the end of the record.</exception>
    public static SoundTable Unpack(ReadOnlySpan<byte> bytes)
    {
        var r = new FieldCursor(bytes);
        uint id = r.U32();
        int hashKey = r.I32();

        uint hashCount = CountOf(r.I32());
        var hashes = new Dictionary<uint, SoundHashData>(Reservable(hashCount, r.Remaining, HashRecordSize));
        for (uint k = 0; k < hashCount; k++)
        {
            uint key = r.U32();
            hashes[key] = new SoundHashData(r.U32(), r.U32(), r.U32());
        }

        uint soundCount = CountOf(r.I32());
        var sounds = new Dictionary<uint, SoundData>(Reservable(soundCount, r.Remaining, SmallestSoundRecordSize));
        for (uint k = 0; k < soundCount; k++)
        {
            uint soundEvent = r.U32();
            uint entryCount = r.U32();
            var entries = new List<SoundEntry>(Reservable(entryCount, r.Remaining, EntrySize));
            for (uint e = 0; e < entryCount; e++) entries.Add(new SoundEntry(r.U32(), r.F32(), r.F32(), r.F32()));
            sounds[soundEvent] = new SoundData(entries, r.I32());
        }
        return new SoundTable(id, hashKey, hashes, sounds);
    }

    /// <summary>The first listed wave of the event, or null when the event is not in the table,
    /// lists no wave, or lists 0 first.</summary>
    public uint? ResolveSound(uint soundEvent) =>
        Sounds.TryGetValue(soundEvent, out var data) && data.Entries.Count > 0 && data.Entries[0].WaveDid != 0
            ? data.Entries[0].WaveDid
            : null;

    // The record's own counts are signed; zero and below mean none.
    private static uint CountOf(int stored) => stored > 0 ? (uint)stored : 0;

    // A damaged count costs no more room than the remaining bytes could fill.
    private static int Reservable(uint count, int remaining, int recordSize) =>
        (int)Math.Min(count, (uint)(remaining / recordSize));
}
