using System.Reflection;
using System.Runtime.InteropServices;

namespace OndrelmoorDat.Bench;

/// <summary>The native library through its C ABI: the yardstick the managed reader is timed
/// against. Only the benchmark uses it; the managed reader shares nothing with it.</summary>
internal sealed partial class NativeArchive : IDisposable
{
    private const string Library = "ondrelmoor_dat_c";
    public const uint ReadStored = 1;

    private IntPtr _handle;

    static NativeArchive()
    {
        // The build's library, named by scripts/dotnet.sh, rather than one installed on the system.
        NativeLibrary.SetDllImportResolver(typeof(NativeArchive).Assembly, (name, assembly, path) =>
            name == Library && Environment.GetEnvironmentVariable("ONDRELMOOR_DAT_C_LIBRARY") is { Length: > 0 } file
                ? NativeLibrary.Load(file)
                : IntPtr.Zero);
    }

    private NativeArchive(IntPtr handle) => _handle = handle;

    public static NativeArchive Open(string path)
    {
        var error = new byte[ErrorSize];
        var utf8 = System.Text.Encoding.UTF8.GetBytes(path + "\0");
        int status = odat_open(utf8, out var handle, error);
        if (status != 0) throw new InvalidOperationException($"odat_open: status {status}");
        return new NativeArchive(handle);
    }

    /// <summary>The record in a buffer the library allocates, released at once: a fresh record per
    /// call, as the managed GetFile hands out.</summary>
    public nuint Read(uint id, uint flags)
    {
        int status = odat_read_alloc(_handle, id, flags, out var data, out var size, IntPtr.Zero);
        if (status != 0) throw new InvalidOperationException($"odat_read_alloc 0x{id:X8}: status {status}");
        odat_free(data);
        return size;
    }

    public void Dispose()
    {
        if (_handle != IntPtr.Zero) odat_close(_handle);
        _handle = IntPtr.Zero;
    }

    private const int ErrorSize = 8 + 512 + 64;

    [DllImport(Library)]
    private static extern int odat_open(byte[] path, out IntPtr archive, byte[] error);

    [DllImport(Library)]
    private static extern void odat_close(IntPtr archive);

    [DllImport(Library)]
    private static extern int odat_read_alloc(IntPtr archive, uint id, uint flags, out IntPtr data, out nuint size, IntPtr error);

    [DllImport(Library)]
    private static extern void odat_free(IntPtr data);
}
