using System.Collections;
using System.Diagnostics.CodeAnalysis;

namespace OndrelmoorDat.Managed;

/// <summary>The directory entries by id, in ascending id order, found by binary search. Built
/// from the entries in walk order: of an id listed twice, the entry met last is kept. A sorted
/// array costs a third of the memory of a hash table and fills without rehashing; a client's
/// directory is a search tree, so the walk mostly delivers the ids sorted already.</summary>
public sealed class FileIndex : IReadOnlyDictionary<uint, DatFileEntry>
{
    private readonly uint[] _ids;
    private readonly DatFileEntry[] _entries;

    internal FileIndex(List<DatFileEntry> walkOrder)
    {
        int n = walkOrder.Count;
        bool ascending = true;
        for (int k = 1; k < n && ascending; k++) ascending = walkOrder[k - 1].Id < walkOrder[k].Id;
        if (ascending)
        {
            _entries = walkOrder.ToArray();
        }
        else
        {
            // Sorted by id and, within an id, by walk position; the last of each run wins.
            var keys = new ulong[n];
            for (int k = 0; k < n; k++) keys[k] = (ulong)walkOrder[k].Id << 32 | (uint)k;
            Array.Sort(keys);
            var kept = new List<DatFileEntry>(n);
            for (int k = 0; k < n; k++)
            {
                if (k + 1 < n && keys[k + 1] >> 32 == keys[k] >> 32) continue;
                kept.Add(walkOrder[(int)(uint)keys[k]]);
            }
            _entries = kept.ToArray();
        }
        _ids = new uint[_entries.Length];
        for (int k = 0; k < _ids.Length; k++) _ids[k] = _entries[k].Id;
    }

    public int Count => _ids.Length;
    public IEnumerable<uint> Keys => _ids;
    public IEnumerable<DatFileEntry> Values => _entries;

    public DatFileEntry this[uint key] => TryGetValue(key, out var entry) ? entry : throw new KeyNotFoundException($"no entry 0x{key:X8}");

    public bool ContainsKey(uint key) => Array.BinarySearch(_ids, key) >= 0;

    public bool TryGetValue(uint key, [MaybeNullWhen(false)] out DatFileEntry value)
    {
        int at = Array.BinarySearch(_ids, key);
        value = at >= 0 ? _entries[at] : default;
        return at >= 0;
    }

    public IEnumerator<KeyValuePair<uint, DatFileEntry>> GetEnumerator()
    {
        for (int k = 0; k < _entries.Length; k++) yield return new KeyValuePair<uint, DatFileEntry>(_ids[k], _entries[k]);
    }

    IEnumerator IEnumerable.GetEnumerator() => GetEnumerator();
}
