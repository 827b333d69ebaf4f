namespace OndrelmoorDat.Managed;

/// <summary>The kinds of failure the reader reports, named as the native library names them.</summary>
public enum DatErrorKind
{
    /// <summary>A read failed, or a block or record lies past the end of the file.</summary>
    Io,
    /// <summary>The header, a directory entry or a sound table ran out of bytes.</summary>
    BinRead,
    /// <summary>No record with the id asked for.</summary>
    NotFound,
    /// <summary>The archive file could not be opened.</summary>
    PathError,
    /// <summary>The directory shares bytes between nodes or reaches a node twice, or a chain
    /// goes on in blocks too small to carry payload.</summary>
    Corruption,
}

/// <summary>The one base of every failure the reader reports. Messages are one line for people,
/// worded as the native library words them.</summary>
public abstract class DatException : Exception
{
    private protected DatException(string message, Exception? inner = null) : base(message, inner) { }

    public abstract DatErrorKind Kind { get; }
}

/// <summary>The file ends inside a block chain, or the system failed a read.</summary>
public sealed class DatIoException : DatException
{
    private DatIoException(string message, bool endOfFile, Exception? inner) : base(message, inner) =>
        IsEndOfFile = endOfFile;

    public bool IsEndOfFile { get; }
    public override DatErrorKind Kind => DatErrorKind.Io;

    internal static DatIoException EndOfFile() =>
        new("unexpected end of file in a block chain (the file is truncated or damaged)", true, null);

    internal static DatIoException ReadFailed(IOException inner) =>
        new("read error: " + SystemWords.Of(inner), false, inner);
}

/// <summary>A structure ran out of bytes while a field was being read.</summary>
public sealed class DatParseException : DatException
{
    internal DatParseException(string? field, string? record, string cause = "unexpected end of file",
        Exception? inner = null)
        : base(Describe(cause, field, record), inner)
    {
        Field = field;
        Record = record;
    }

    /// <summary>The field being read ("block_size"), when the structure has named fields.</summary>
    public string? Field { get; }
    /// <summary>"DatHeader" or "DatFileEntry", when the structure has named fields.</summary>
    public string? Record { get; }
    public override DatErrorKind Kind => DatErrorKind.BinRead;

    private static string Describe(string cause, string? field, string? record)
    {
        if (field is null || record is null) return cause;
        var of = record switch
        {
            "DatHeader" => "the header",
            "DatFileEntry" => "a directory entry",
            _ => record,
        };
        return $"{cause} while reading field '{field}' of {of}";
    }
}

/// <summary>The archive holds no record with this id.</summary>
public sealed class DatNotFoundException(uint id)
    : DatException($"record 0x{id:X8} is not in the archive")
{
    public uint Id { get; } = id;
    public override DatErrorKind Kind => DatErrorKind.NotFound;
}

/// <summary>The archive file could not be opened.</summary>
public sealed class DatOpenException(string path, Exception inner)
    : DatException($"cannot open {TextQuote.Debug(path)}: {SystemWords.Of(inner)}", inner)
{
    public string Path { get; } = path;
    public override DatErrorKind Kind => DatErrorKind.PathError;
}

/// <summary>The archive's structure contradicts itself in a way no real archive does.</summary>
public sealed class DatCorruptionException(string detail)
    : DatException("the archive is damaged: " + detail)
{
    public string Detail { get; } = detail;
    public override DatErrorKind Kind => DatErrorKind.Corruption;
}
