namespace OndrelmoorDat.Tests;

/// <summary>Where the native side's build put the inputs these tests share with it: the C ABI's
/// fixture archive and recorded answers, and the differential corpus. scripts/dotnet.sh sets the
/// variables; without them the default preset's build folder is used.</summary>
internal static class Fixtures
{
    public static string RepositoryRoot { get; } = FindRoot();

    public static string AbiFolder => Folder("ONDRELMOOR_DAT_FIXTURES", "build/default/crates/ondrelmoor-dat/c_api/tests/fixtures",
        "the C ABI fixtures (cmake --build --preset default --target abi_fixtures)");

    public static string CorpusFolder => Folder("ONDRELMOOR_DAT_DIFFERENTIAL", "build/default/differential",
        "the differential corpus (cmake --build --preset default --target differential_corpus)");

    public static string ArchiveInput(string name) => Path.Combine(CorpusFolder, "inputs", "archive", name);

    private static string Folder(string variable, string fallback, string what)
    {
        var folder = Environment.GetEnvironmentVariable(variable) is { Length: > 0 } set
            ? set
            : Path.Combine(RepositoryRoot, fallback);
        if (!Directory.Exists(folder))
        {
            throw new InvalidOperationException($"{what} not found at {folder}; set {variable} or build them (scripts/dotnet.sh does both)");
        }
        return folder;
    }

    private static string FindRoot()
    {
        for (var dir = new DirectoryInfo(AppContext.BaseDirectory); dir is not null; dir = dir.Parent)
        {
            if (File.Exists(Path.Combine(dir.FullName, "testdata", "sound_table_vectors.txt"))) return dir.FullName;
        }
        throw new InvalidOperationException("the repository root (with testdata/) is not above " + AppContext.BaseDirectory);
    }
}
