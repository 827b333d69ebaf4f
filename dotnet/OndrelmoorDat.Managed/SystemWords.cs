namespace OndrelmoorDat.Managed;

/// <summary>The system's description of a failed file operation, in the C library's words where
/// .NET has its own (its messages name the path, and the native side's do not).</summary>
internal static class SystemWords
{
    public static string Of(Exception error) => error switch
    {
        FileNotFoundException or DirectoryNotFoundException => "No such file or directory",
        UnauthorizedAccessException => "Permission denied",
        PathTooLongException => "File name too long",
        _ => error.Message,
    };
}

/// <summary>Texts between double quotes, escaped as a string literal.</summary>
internal static class TextQuote
{
    public static string Debug(string text)
    {
        var out_ = new System.Text.StringBuilder(text.Length + 2);
        out_.Append('"');
        foreach (var rune in text.EnumerateRunes())
        {
            switch (rune.Value)
            {
                case '"': out_.Append("\\\""); break;
                case '\\': out_.Append("\\\\"); break;
                case '\n': out_.Append("\\n"); break;
                case '\r': out_.Append("\\r"); break;
                case '\t': out_.Append("\\t"); break;
                case < 0x20 or (>= 0x7F and <= 0x9F): out_.Append($"\\u{{{rune.Value:x}}}"); break;
                default: out_.Append(rune.ToString()); break;
            }
        }
        return out_.Append('"').ToString();
    }
}
