using System.Buffers.Binary;
using System.Runtime.CompilerServices;

namespace OndrelmoorDat.Managed;

/// <summary>The walk of the directory tree into the file index. Each node is 1716 bytes read
/// through its block chain: 62 branch offsets, an entry count, then up to 61 entries of 24 bytes.
/// Nodes are read depth-first, a node before its children, and only the branch slots 0 to the
/// entry count are followed (none when slot 0 is empty). Of an id listed twice the entry met last
/// in that order (its rank) wins.</summary>
internal static class DirectoryWalk
{
    internal const int NodeSize = 1716;
    internal const int BranchSlots = 62;
    private const int EntriesStart = BranchSlots * 4 + 4;

    // A node on the walk's path. Its entries are handed to the index interleaved with its
    // children's subtrees (child 0, entry 0, child 1, entry 1, ...): a search tree's ids then
    // arrive in ascending order, and the index needs no sort.
    private sealed class NodeOnPath(uint[] children, int childCount, DatFileEntry[] entries, uint firstRank)
    {
        public uint[] Children { get; } = children;
        public int ChildCount { get; } = childCount;
        public DatFileEntry[] Entries { get; } = entries;
        public uint FirstRank { get; } = firstRank;
        public int Step { get; set; }  // next: child Step / 2 when even, entry Step / 2 when odd
    }

    // Compiled optimized at once: an archive is opened once, too few calls for tiered compilation
    // to reach its optimized code, and the walk's loops would run as first-tier code.
    [MethodImpl(MethodImplOptions.AggressiveOptimization)]
    public static FileIndex Read(BlockChain chain, uint rootOffset)
    {
        var index = new FileIndex.Builder();
        if (rootOffset == 0) return index.Build();

        var visited = new HashSet<uint>();
        var claimed = new DisjointRanges();
        var node = new byte[NodeSize];
        uint ranks = 0;
        // An explicit path instead of recursion: the tree's depth is whatever the file says.
        var path = new Stack<NodeOnPath>();
        path.Push(Enter(rootOffset));
        while (path.Count > 0)
        {
            var top = path.Peek();
            int j = top.Step / 2;
            if (j >= top.ChildCount && j >= top.Entries.Length)
            {
                path.Pop();
                continue;
            }
            bool childNext = top.Step % 2 == 0;
            top.Step++;
            if (childNext)
            {
                uint child = j < top.ChildCount ? top.Children[j] : 0;
                if (child != 0) path.Push(Enter(child));
            }
            else if (j < top.Entries.Length)
            {
                index.Add(top.Entries[j], top.FirstRank + (uint)j);
            }
        }
        return index.Build();

        [MethodImpl(MethodImplOptions.AggressiveOptimization)]
        NodeOnPath Enter(uint offset)
        {
            if (!visited.Add(offset))
            {
                throw new DatCorruptionException($"directory node at offset {offset} is reached a second time");
            }
            chain.Gather(offset, node, claimed);
            var children = new uint[BranchSlots];
            for (int j = 0; j < BranchSlots; j++) children[j] = BinaryPrimitives.ReadUInt32LittleEndian(node.AsSpan(j * 4));
            uint entryCount = BinaryPrimitives.ReadUInt32LittleEndian(node.AsSpan(BranchSlots * 4));
            // A count above 61 runs out of node bytes at the 62nd entry, which fails naming its
            // field, before any room is taken for it.
            var cursor = new FieldCursor(node.AsSpan(EntriesStart), "DatFileEntry");
            var entries = new DatFileEntry[Math.Min(entryCount, (uint)(cursor.Remaining / DatFileEntry.EncodedSize))];
            for (int k = 0; k < entries.Length; k++) entries[k] = DatFileEntry.Parse(ref cursor);
            if (entryCount > entries.Length) DatFileEntry.Parse(ref cursor);
            int childCount = children[0] == 0 ? 0 : (int)Math.Min(entryCount + 1L, BranchSlots);
            var onPath = new NodeOnPath(children, childCount, entries, ranks);
            ranks += (uint)entries.Length;
            return onPath;
        }
    }
}

/// <summary>Byte ranges of the file claimed by directory blocks. No byte may serve two of them:
/// real archives never share storage between nodes, and with every node owning bytes of its own
/// the walk's time and memory cannot outgrow the file, whatever the links say.</summary>
internal sealed class DisjointRanges : IRangeClaims
{
    private readonly SortedSet<(long Start, long End)> _ranges =
        new(Comparer<(long Start, long End)>.Create((a, b) => a.Start.CompareTo(b.Start)));
    private long _longest;

    public void Claim(long start, long length)
    {
        long end = start + length;
        // Only a range starting within the longest length before `end` can reach past `start`;
        // the view is kept that narrow because a view counts its members when made. Disjoint
        // ranges sorted by start are sorted by end too: the last of them reaches furthest.
        long from = Math.Max(long.MinValue + 1, start - _longest + 1);
        if (_ranges.Count > 0 && from < end)
        {
            var near = _ranges.GetViewBetween((from, 0), (end - 1, 0));
            if (near.Count > 0 && near.Max.End > start)
            {
                throw new DatCorruptionException(
                    $"the directory block at offset {start} uses bytes that another directory block uses");
            }
        }
        _ranges.Add((start, end));
        _longest = Math.Max(_longest, length);
    }
}
