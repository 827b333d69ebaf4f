using OndrelmoorDat.Differential;

// Compares the managed reader with the native library over a corpus that the native side wrote
// with its answers (make_differential_corpus): every input, every record, byte for byte and
// error kind and message for error kind and message. Usage: OndrelmoorDat.Differential.dll CORPUS
if (args.Length != 1)
{
    Console.Error.WriteLine("usage: dotnet OndrelmoorDat.Differential.dll CORPUS_FOLDER");
    return 2;
}
var corpus = args[0];
var cases = NativeAnswers.Read(Path.Combine(corpus, "answers.txt"));
int disagreements = 0;
long records = 0;
var byKind = new SortedDictionary<string, int>(StringComparer.Ordinal);
foreach (var answer in cases)
{
    var managed = ManagedAnswers.For(answer.Kind, Path.Combine(corpus, "inputs", answer.Kind, answer.Name));
    byKind[answer.Kind] = byKind.GetValueOrDefault(answer.Kind) + 1;
    records += answer.Lines.Count(l => l.StartsWith("record ", StringComparison.Ordinal));
    var native = string.Concat(answer.Lines.Select(l => l + "\n"));
    if (managed == native) continue;
    disagreements++;
    Console.Error.WriteLine($"DISAGREE {answer.Kind}/{answer.Name}:");
    foreach (var line in FirstDifference(native, managed)) Console.Error.WriteLine("  " + line);
}
Console.WriteLine($"differential: {cases.Count} inputs compared ({string.Join(", ", byKind.Select(p => $"{p.Value} {p.Key}"))}; " +
                  $"{records} records fetched), {disagreements} disagreements");
return disagreements == 0 ? 0 : 1;

static IEnumerable<string> FirstDifference(string native, string managed)
{
    var a = native.Split('\n');
    var b = managed.Split('\n');
    for (int k = 0; k < Math.Max(a.Length, b.Length); k++)
    {
        var x = k < a.Length ? a[k] : "(nothing)";
        var y = k < b.Length ? b[k] : "(nothing)";
        if (x == y) continue;
        static string Cut(string s) => s.Length > 200 ? s[..200] + "..." : s;
        yield return "native:  " + Cut(x);
        yield return "managed: " + Cut(y);
        yield break;
    }
}
