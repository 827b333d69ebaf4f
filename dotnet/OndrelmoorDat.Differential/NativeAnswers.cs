namespace OndrelmoorDat.Differential;

/// <summary>One input of the corpus and the native library's answer lines for it.</summary>
public sealed record NativeCase(string Kind, string Name, IReadOnlyList<string> Lines)
{
}

public static class NativeAnswers
{
    /// <summary>The blocks of answers.txt: "case KIND NAME", the answer lines, "end".</summary>
    public static List<NativeCase> Read(string path)
    {
        var cases = new List<NativeCase>();
        string? kind = null;
        string? name = null;
        var lines = new List<string>();
        foreach (var line in File.ReadLines(path))
        {
            if (line.StartsWith("case ", StringComparison.Ordinal))
            {
                var parts = line.Split(' ', 3);
                (kind, name, lines) = (parts[1], parts[2], []);
            }
            else if (line == "end")
            {
                if (kind is null || name is null) throw new InvalidDataException($"{path}: \"end\" outside a case");
                cases.Add(new NativeCase(kind, name, lines));
                (kind, name) = (null, null);
            }
            else
            {
                lines.Add(line);
            }
        }
        if (kind is not null) throw new InvalidDataException($"{path}: the last case has no \"end\"");
        return cases;
    }
}
