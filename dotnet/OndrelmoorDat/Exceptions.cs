using System.Runtime.InteropServices;
using OndrelmoorDat.Interop;

namespace OndrelmoorDat;

/// <summary>What every error of this library carries, whichever .NET exception it derives from:
/// <see cref="RecordNotFoundException"/> is a <see cref="KeyNotFoundException"/> and
/// <see cref="ArchiveIOException"/> an <see cref="IOException"/>, so they cannot also derive from
/// <see cref="DatException"/>.</summary>
public interface IDatError
{
    /// <summary>The native library's status for the failure.</summary>
    DatStatus Status { get; }

    /// <summary>The system's error number behind an <see cref="DatStatus.IO"/> failure (errno; on
    /// Windows the GetLastError code), else 0.</summary>
    int OsError { get; }
}

/// <summary>A failure reported by the native library. Its message is the library's one-line
/// message, for example <c>unexpected end of file while reading field 'magic' of the header</c>.</summary>
public class DatException : Exception, IDatError
{
    /// <summary>An error with the library's status and message.</summary>
    /// <param name="status">The native status.</param>
    /// <param name="message">The library's one-line message.</param>
    /// <param name="osError">The system's error number, or 0.</param>
    public DatException(DatStatus status, string message, int osError = 0) : base(message)
    {
        Status = status;
        OsError = osError;
    }

    /// <inheritdoc />
    public DatStatus Status { get; }

    /// <inheritdoc />
    public int OsError { get; }
}

/// <summary>The archive's bytes are not a well-formed archive, record chain or sound table.</summary>
public sealed class CorruptArchiveException : DatException
{
    /// <summary>A corruption error with the library's message.</summary>
    /// <param name="message">The library's one-line message.</param>
    public CorruptArchiveException(string message) : base(DatStatus.Corrupt, message) { }
}

/// <summary>The archive has no record with the id asked for.</summary>
public sealed class RecordNotFoundException : KeyNotFoundException, IDatError
{
    /// <summary>A missing record, with the library's message (<c>record 0x12345678 is not in the archive</c>).</summary>
    /// <param name="id">The id asked for.</param>
    /// <param name="message">The library's one-line message.</param>
    public RecordNotFoundException(uint id, string message) : base(message) => Id = id;

    /// <summary>The id that is not in the archive.</summary>
    public uint Id { get; }

    /// <inheritdoc />
    public DatStatus Status => DatStatus.NotFound;

    /// <inheritdoc />
    public int OsError => 0;
}

/// <summary>The archive's file could not be opened or read.</summary>
public sealed class ArchiveIOException : IOException, IDatError
{
    /// <summary>An I/O error with the library's message (<c>cannot open "x.dat": No such file or directory</c>).</summary>
    /// <param name="message">The library's one-line message.</param>
    /// <param name="osError">The system's error number, or 0.</param>
    public ArchiveIOException(string message, int osError) : base(message) => OsError = osError;

    /// <inheritdoc />
    public DatStatus Status => DatStatus.IO;

    /// <inheritdoc />
    public int OsError { get; }
}

/// <summary>Turns a native status into the exception that reports it.</summary>
internal static class Errors
{
    public static Exception From(int status, int osError, string message, uint id, string objectName) => (DatStatus)status switch
    {
        DatStatus.NotFound => new RecordNotFoundException(id, message),
        DatStatus.IO => new ArchiveIOException(message, osError),
        DatStatus.Corrupt => new CorruptArchiveException(message),
        DatStatus.Closed => new ObjectDisposedException(objectName, message),
        var other => new DatException(other, message, osError),
    };

    public static Exception From(in NativeError error, uint id, string objectName) =>
        From(error.Status, error.OsError, error.Text(), id, objectName);

    /// <summary>Throws for any status but <see cref="DatStatus.Ok"/>.</summary>
    public static void Check(int status, in NativeError error, string objectName, uint id = 0)
    {
        if (status != 0) throw From(error, id, objectName);
    }

    /// <summary>A handle that is released already, or being released.</summary>
    public static void ThrowIfClosed(SafeHandle handle, string objectName)
    {
        if (handle.IsClosed) throw new ObjectDisposedException(objectName);
    }
}
