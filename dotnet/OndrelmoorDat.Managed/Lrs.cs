using System.Buffers.Binary;

namespace OndrelmoorDat.Managed;

/// <summary>The decoder of compressed records: a 4-byte declared size, then groups of a flag
/// byte (most significant bit first) and up to eight tokens, each a literal byte (bit 0) or a
/// two-byte back-reference into the output so far (bit 1): distance <c>b0 | (b1 &amp; 0xF0) &lt;&lt; 4</c>,
/// 0 ending the stream, and length <c>(b1 &amp; 0x0F) + 2</c>. Never fails: damaged input gives a
/// shorter output.</summary>
public static class Lrs
{
    private const int MaxReferenceLength = 17;

    public static byte[] Decompress(ReadOnlySpan<byte> input)
    {
        if (input.Length < 4) return input.ToArray();
        uint declared = BinaryPrimitives.ReadUInt32LittleEndian(input);
        var stream = input.Slice(4);
        // No stream yields more than 17 bytes for every two of its own: a larger declared size
        // only trusts a damaged header.
        long limit = Math.Min(declared, (stream.Length / 2 + 1L) * MaxReferenceLength);
        if (limit == 0) return [];

        var output = new byte[limit];
        int produced = 0;
        int i = 0;
        int mask = 0;
        int flags = 0;
        while (i < stream.Length && produced < limit)
        {
            if (mask == 0)
            {
                flags = stream[i++];
                mask = 0x80;
            }
            if ((flags & mask) != 0)
            {
                if (i + 1 >= stream.Length) break;
                int distance = stream[i] | (stream[i + 1] & 0xF0) << 4;
                int length = (stream[i + 1] & 0x0F) + 2;
                // The end marker; or a reference before any output, which has nothing to copy.
                if (distance == 0 || produced == 0) break;
                i += 2;
                // Byte by byte: the copy may overlap what it appends, and reads position 0 while
                // the output is still shorter than the distance.
                for (int k = 0; k < length && produced < limit; k++, produced++)
                {
                    output[produced] = output[produced - Math.Min(produced, distance)];
                }
            }
            else
            {
                if (i >= stream.Length) break;
                output[produced++] = stream[i++];
            }
            mask >>= 1;
        }
        return produced == output.Length ? output : output.AsSpan(0, produced).ToArray();
    }
}
