using System.Buffers;
using Microsoft.Win32.SafeHandles;

namespace OndrelmoorDat.Interop;

/// <summary>An odat_archive, closed with odat_close once no call is using it any more. An archive
/// opened from memory also holds its bytes pinned until then.</summary>
internal sealed class ArchiveHandle : SafeHandleZeroOrMinusOneIsInvalid
{
    private MemoryHandle _pin;
    private bool _pinned;

    public ArchiveHandle() : base(ownsHandle: true) { }

    public void KeepPinned(MemoryHandle pin)
    {
        _pin = pin;
        _pinned = true;
    }

    protected override bool ReleaseHandle()
    {
        NativeMethods.odat_close(handle);
        if (_pinned) NativeMethods.Unpin(_pin);
        return true;
    }
}

/// <summary>An odat_cursor, ended with odat_cursor_end.</summary>
internal sealed class CursorHandle : SafeHandleZeroOrMinusOneIsInvalid
{
    public CursorHandle() : base(ownsHandle: true) { }

    protected override bool ReleaseHandle()
    {
        NativeMethods.odat_cursor_end(handle);
        return true;
    }
}

/// <summary>An odat_sound_table, released with odat_sound_table_free.</summary>
internal sealed class SoundTableHandle : SafeHandleZeroOrMinusOneIsInvalid
{
    public SoundTableHandle() : base(ownsHandle: true) { }

    protected override bool ReleaseHandle()
    {
        NativeMethods.odat_sound_table_free(handle);
        return true;
    }
}
