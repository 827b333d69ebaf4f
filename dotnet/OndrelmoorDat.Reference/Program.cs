using System.Text;
using OndrelmoorDat.Managed;
using OndrelmoorDat.Reference;

// The project's own reference tool for the parity check: `dotnet ondrelmoor-dat-reference.dll --stdin`
// answers resolve requests from the archive named by ZR_BASE_PORTAL_DAT, read by the managed reader.
if (args is not ["--stdin"])
{
    Console.Error.WriteLine("usage: dotnet ondrelmoor-dat-reference.dll --stdin   (the archive: $ZR_BASE_PORTAL_DAT)");
    return 2;
}
var archivePath = Environment.GetEnvironmentVariable("ZR_BASE_PORTAL_DAT");
if (string.IsNullOrEmpty(archivePath))
{
    Console.Error.WriteLine("ondrelmoor-dat-reference: ZR_BASE_PORTAL_DAT names no archive");
    return 2;
}

var utf8 = new UTF8Encoding(encoderShouldEmitUTF8Identifier: false);
using var output = new StreamWriter(Console.OpenStandardOutput(), utf8, 1 << 16) { AutoFlush = false };
using var input = new StreamReader(Console.OpenStandardInput(), utf8);
try
{
    new ResolveSession(() => DatArchive.Open(archivePath), output, Console.Error).Run(input);
}
catch (DatException e)
{
    Console.Error.WriteLine($"ondrelmoor-dat-reference: {e.Message}");
    return 1;
}
return 0;
