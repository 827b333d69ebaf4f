using System.Buffers.Binary;
using System.Runtime.CompilerServices;

namespace OndrelmoorDat.Managed;

/// <summary>The walk of the directory tree into the file index. Each node is 1716 bytes read
/// through its block chain: 62 branch offsets, an entry count, then up to 61 entries of 24 bytes.
/// A node's entries are indexed before its children are walked, and only the branch slots 0 to
/// the entry count are followed (none when slot 0 is empty), so of an id listed twice the entry
/// met last in this pre-order wins (see FileIndex).</summary>
internal static class DirectoryWalk
{
    internal const int NodeSize = 1716;
    internal const int BranchSlots = 62;
    private const int EntriesStart = BranchSlots * 4 + 4;

    private sealed class NodeOnPath(uint[] children, int childCount)
    {
        public uint[] Children { get; } = children;
        public int ChildCount { get; } = childCount;
        public int Next { get; set; }
    }

    // Compiled optimized at once: an archive is opened once, too few calls for tiered compilation
    // to reach its optimized code, and the walk's loops would run as first-tier code.
    [MethodImpl(MethodImplOptions.AggressiveOptimization)]
    public static FileIndex Read(BlockChain chain, uint rootOffset)
    {
        var walkOrder = new List<DatFileEntry>();
        if (rootOffset == 0) return new FileIndex(walkOrder);

        var visited = new HashSet<uint>();
        var claimed = new DisjointRanges();
        var node = new byte[NodeSize];
        // An explicit path instead of recursion: the tree's depth is whatever the file says.
        var path = new Stack<NodeOnPath>();
        path.Push(Enter(rootOffset));
        while (path.Count > 0)
        {
            var top = path.Peek();
            if (top.Next >= top.ChildCount)
            {
                path.Pop();
                continue;
            }
            uint child = top.Children[top.Next++];
            if (child != 0) path.Push(Enter(child));
        }
        return new FileIndex(walkOrder);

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
            // A count above 61 runs out of node bytes at the 62nd entry, which fails naming its field.
            var cursor = new FieldCursor(node.AsSpan(EntriesStart), "DatFileEntry");
            for (uint k = 0; k < entryCount; k++)
            {
                walkOrder.Add(DatFileEntry.Parse(ref cursor));
            }
            int childCount = children[0] == 0 ? 0 : (int)Math.Min(entryCount + 1L, BranchSlots);
            return new NodeOnPath(children, childCount);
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

    public void Claim(long start, long length)
    {
        long end = start + length;
        if (_ranges.Count > 0 && _ranges.Min.Start < end)
        {
            // Disjoint ranges sorted by start are sorted by end too: the last one starting
            // before `end` is the only one that can reach past `start`.
            var before = _ranges.GetViewBetween((long.MinValue, 0), (end - 1, 0)).Max;
            if (before.End > start)
            {
                throw new DatCorruptionException(
                    $"the directory block at offset {start} uses bytes that another directory block uses");
            }
        }
        _ranges.Add((start, end));
    }
}
