// The program of the package's consumer check (scripts/dotnet.sh consumer): copied into a console
// project made with `dotnet new console`, which gets OndrelmoorDat from the local package folder
// and nothing else. Prints what the script compares with the C++ library's recorded answers.
using OndrelmoorDat;

using var archive = DatArchive.Open(args[0]);
int read = 0, damaged = 0;
long bytes = 0;
foreach (var record in archive.Records())
{
    if (record.IsOk) { read++; bytes += record.Data.Length; }
    else damaged++;
}
Console.WriteLine($"records {archive.Count} read {read} damaged {damaged} bytes {bytes}");
using var table = SoundTable.Parse(archive[0x20000001]);
Console.WriteLine($"0x20000001 0x00000058 -> {(table.Resolve(0x58) is uint wave ? $"0x{wave:X8}" : "none")}");
try
{
    _ = archive[0x01000005];
}
catch (KeyNotFoundException e)
{
    Console.WriteLine(e.Message);
}
