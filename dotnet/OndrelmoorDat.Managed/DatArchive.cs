using Microsoft.Win32.SafeHandles;

namespace OndrelmoorDat.Managed;

/// <summary>An open archive: its header, the index of every directory entry, and the file handle
/// it reads records through. After <see cref="Open"/> returns it is only read, with positioned
/// reads, so any number of threads may fetch records from it at once.</summary>
public sealed class DatArchive : IDisposable
{
    private readonly SafeFileHandle _file;
    private readonly BlockChain _chain;
    private readonly FileIndex _index;

    private DatArchive(SafeFileHandle file, DatHeader header, BlockChain chain, FileIndex index)
    {
        _file = file;
        Header = header;
        _chain = chain;
        _index = index;
    }

    public DatHeader Header { get; }

    /// <summary>Every directory entry by id, in ascending id order; of an id listed twice, the
    /// entry met last in the walk.</summary>
    public FileIndex Entries => _index;

    /// <summary>Opens the archive and indexes its whole directory.</summary>
    /// <exception cref="DatException">the file cannot be opened, or its header or directory is damaged.</exception>
    public static DatArchive Open(string path)
    {
        SafeFileHandle file;
        try
        {
            // No share restriction: the native reader takes no lock either.
            file = File.OpenHandle(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete);
        }
        catch (Exception e) when (e is IOException or UnauthorizedAccessException)
        {
            throw new DatOpenException(path, e);
        }
        catch (ArgumentException e) when (path.Length == 0)
        {
            throw new DatOpenException(path, new FileNotFoundException(e.Message));
        }

        try
        {
            long length = RandomAccess.GetLength(file);
            var header = ReadHeader(file, length);
            var chain = new BlockChain(file, length, header.BlockSize);
            var index = DirectoryWalk.Read(chain, header.RootOffset);
            return new DatArchive(file, header, chain, index);
        }
        catch
        {
            file.Dispose();
            throw;
        }
    }

    /// <summary>The record's bytes, decompressed when its entry says it is stored compressed.</summary>
    /// <exception cref="DatNotFoundException">no record has this id.</exception>
    /// <exception cref="DatException">the record's chain cannot be read.</exception>
    public byte[] GetFile(uint id)
    {
        if (!_index.TryGetValue(id, out var entry)) throw new DatNotFoundException(id);
        var stored = ReadFileData(entry.Offset, entry.Size);
        return entry.IsCompressed ? Lrs.Decompress(stored) : stored;
    }

    /// <summary>Exactly <paramref name="size"/> bytes gathered from the chain at <paramref name="offset"/>.</summary>
    public byte[] ReadFileData(uint offset, uint size)
    {
        // Checked before allocating: a size larger than the file can only come from damage.
        if (size > _chain.FileLength) throw DatIoException.EndOfFile();
        var buffer = new byte[size];
        _chain.Gather(offset, buffer);
        return buffer;
    }

    public void Dispose() => _file.Dispose();

    private static DatHeader ReadHeader(SafeFileHandle file, long length)
    {
        Span<byte> raw = stackalloc byte[DatHeader.EncodedSize];
        int got = 0;
        try
        {
            while (got < raw.Length && DatHeader.FileOffset + got < length)
            {
                int n = RandomAccess.Read(file, raw.Slice(got), DatHeader.FileOffset + got);
                if (n == 0) break;
                got += n;
            }
        }
        catch (IOException e)
        {
            // As a field reader would meet it: the first field fails with the system's words.
            throw new DatParseException("magic", "DatHeader", SystemWords.Of(e), e);
        }
        return DatHeader.Parse(raw.Slice(0, got));
    }
}
