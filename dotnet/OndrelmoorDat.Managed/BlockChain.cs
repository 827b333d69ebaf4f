using System.Buffers.Binary;
using System.Runtime.CompilerServices;
using Microsoft.Win32.SafeHandles;

namespace OndrelmoorDat.Managed;

/// <summary>Told of each byte range a chain uses before the bytes count; throws to refuse it.</summary>
internal interface IRangeClaims
{
    void Claim(long start, long length);
}

/// <summary>Gathers a record from its chain of storage blocks. Each block is a 4-byte link to the
/// next block (0 ends the chain, and whatever is still missing then lies contiguously after that
/// link word) followed by <c>block_size - 4</c> payload bytes. Reads are positioned, so any number
/// of threads may gather from one handle at once.</summary>
internal sealed class BlockChain(SafeFileHandle file, long fileLength, uint blockSize)
{
    private const int LinkSize = 4;
    // Chains mostly run through adjacent blocks: one read fetches as many blocks as the record
    // needs, up to this many bytes, and a link that leaves the run starts the next read there.
    private const int WindowBytes = 256 * 1024;

    [ThreadStatic] private static byte[]? t_window;

    public long FileLength { get; } = fileLength;

    /// <summary>Fills <paramref name="out"/> from the chain starting at <paramref name="offset"/>.</summary>
    [MethodImpl(MethodImplOptions.AggressiveOptimization)]  // see DirectoryWalk.Read
    public void Gather(uint offset, Span<byte> @out, IRangeClaims? claims = null)
    {
        long size = @out.Length;
        if (size == 0) return;
        // Distinct blocks never hold more than the file; only a looping chain could.
        if (size > FileLength) throw DatIoException.EndOfFile();

        long block = blockSize;
        long payload = block > LinkSize ? block - LinkSize : 0;
        long current = offset;
        long filled = 0;
        var window = t_window ??= new byte[WindowBytes];
        while (true)
        {
            // The bytes from `current` on that the blocks still needed would span, were they adjacent.
            long left = size - filled;
            long wanted = payload == 0
                ? LinkSize
                : Math.Min(Math.Min((left + payload - 1) / payload, WindowBytes / block + 1) * block, WindowBytes);
            var got = ReadAt(current, window.AsSpan(0, (int)wanted));
            long here = current;
            long at = 0;  // position of `here` in the window
            while (true)
            {
                if (here + LinkSize > FileLength) throw DatIoException.EndOfFile();
                if (at + LinkSize > got)
                {
                    // The file is shorter than it was when opened.
                    if (at == 0) throw DatIoException.EndOfFile();
                    current = here;
                    break;  // the window ends inside this block: read on from it
                }
                uint next = BinaryPrimitives.ReadUInt32LittleEndian(window.AsSpan((int)at, LinkSize));
                left = size - filled;
                if (next == 0)
                {
                    claims?.Claim(here, LinkSize + left);
                    if (here + LinkSize + left > FileLength) throw DatIoException.EndOfFile();
                    long have = Math.Min(left, got - at - LinkSize);
                    window.AsSpan((int)(at + LinkSize), (int)have).CopyTo(@out.Slice((int)filled));
                    if (have < left) ReadExactly(here + LinkSize + have, @out.Slice((int)(filled + have)));
                    return;
                }
                if (payload == 0)
                {
                    throw new DatCorruptionException(
                        $"block_size {blockSize} leaves no payload in the block at offset {here}");
                }
                long chunk = Math.Min(payload, left);
                if (here + LinkSize + chunk > FileLength) throw DatIoException.EndOfFile();
                claims?.Claim(here, LinkSize + chunk);
                long inWindow = Math.Clamp(got - at - LinkSize, 0, chunk);
                window.AsSpan((int)(at + LinkSize), (int)inWindow).CopyTo(@out.Slice((int)filled));
                if (inWindow < chunk) ReadExactly(here + LinkSize + inWindow, @out.Slice((int)(filled + inWindow), (int)(chunk - inWindow)));
                filled += chunk;
                // The link word of the block that completes the record is not followed.
                if (filled == size) return;
                if (next != here + block || inWindow < chunk)
                {
                    current = next;
                    break;
                }
                here = next;
                at += block;
            }
        }
    }

    private int ReadAt(long offset, Span<byte> into)
    {
        int total = 0;
        while (total < into.Length)
        {
            int n;
            try
            {
                n = RandomAccess.Read(file, into.Slice(total), offset + total);
            }
            catch (IOException e)
            {
                throw DatIoException.ReadFailed(e);
            }
            if (n == 0) break;
            total += n;
        }
        return total;
    }

    private void ReadExactly(long offset, Span<byte> into)
    {
        if (ReadAt(offset, into) < into.Length) throw DatIoException.EndOfFile();
    }
}
