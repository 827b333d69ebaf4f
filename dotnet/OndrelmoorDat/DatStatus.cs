namespace OndrelmoorDat;

/// <summary>The status of a call into the native library (its <c>odat_status</c>).</summary>
public enum DatStatus
{
    /// <summary>The call succeeded.</summary>
    Ok = 0,
    /// <summary>The archive has no record with that id.</summary>
    NotFound = 1,
    /// <summary>The file could not be opened or read.</summary>
    IO = 2,
    /// <summary>The bytes are not a well-formed archive, record chain or sound table (a file cut short included).</summary>
    Corrupt = 3,
    /// <summary>An argument the library refused.</summary>
    BadArgument = 4,
    /// <summary>An allocation failed, or the bytes asked for more memory than there is.</summary>
    NoMemory = 5,
    /// <summary>The caller's buffer cannot hold the record.</summary>
    BufferTooSmall = 6,
    /// <summary>The handle was already released.</summary>
    Closed = 7,
}
