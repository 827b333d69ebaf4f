using System.Collections;
using System.Diagnostics.CodeAnalysis;
using System.Runtime.CompilerServices;

namespace OndrelmoorDat.Managed;

/// <summary>The directory entries by id, in ascending id order, found by binary search. Of an id
/// listed twice, the entry the walk met last is kept. A sorted array costs a third of the memory
/// of a hash table and fills without rehashing; a client's directory is a search tree, whose ids
/// the walk delivers sorted already.</summary>
public sealed class FileIndex : IReadOnlyDictionary<uint, DatFileEntry>
{
    private readonly uint[] _ids;
    private readonly DatFileEntry[] _entries;

    private FileIndex(DatFileEntry[] entries)
    {
        _entries = entries;
        _ids = new uint[entries.Length];
        for (int k = 0; k < _ids.Length; k++) _ids[k] = entries[k].Id;
    }

    /// <summary>Takes the entries in any order, each with its rank: the position at which the
    /// walk met it. Entries handed in ascending id order need no sort.</summary>
    internal sealed class Builder
    {
        private readonly List<DatFileEntry> _entries = [];
        private readonly List<uint> _ranks = [];
        private bool _ascending = true;

        public void Add(DatFileEntry entry, uint rank)
        {
            if (_entries.Count > 0 && _entries[^1].Id >= entry.Id) _ascending = false;
            _entries.Add(entry);
            _ranks.Add(rank);
        }

        [MethodImpl(MethodImplOptions.AggressiveOptimization)]  // built once per archive, see DirectoryWalk
        public FileIndex Build()
        {
            if (_ascending) return new FileIndex(_entries.ToArray());
            // Sorted by id and, within an id, by rank; the last of each run wins.
            int n = _entries.Count;
            var keys = new ulong[n];
            var byRank = new int[n];
            for (int k = 0; k < n; k++)
            {
                keys[k] = (ulong)_entries[k].Id << 32 | _ranks[k];
                byRank[_ranks[k]] = k;
            }
            Array.Sort(keys);
            var kept = new List<DatFileEntry>(n);
            for (int k = 0; k < n; k++)
            {
                if (k + 1 < n && keys[k + 1] >> 32 == keys[k] >> 32) continue;
                kept.Add(_entries[byRank[(int)(uint)keys[k]]]);
            }
            return new FileIndex(kept.ToArray());
        }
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
