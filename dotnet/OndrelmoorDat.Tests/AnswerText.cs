using System.Globalization;

namespace OndrelmoorDat.Tests;

/// <summary>The fields of the C++ library's recorded answers (basic.txt): ids and hex floats as
/// printf wrote them, bytes in hex ("-" for none), messages as the rest of the line. Shared by the
/// managed reader's tests and the package's.</summary>
internal static class AnswerText
{
    public static string Message(string[] fields, int from) => string.Join(' ', fields[from..]).Replace("\\n", "\n", StringComparison.Ordinal);
    public static uint Id(string text) => uint.Parse(text.AsSpan(2), NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture);
    public static byte[] Bytes(string hex) => hex == "-" ? [] : Convert.FromHexString(hex);

    // C99 "%a" text of a float, as printf writes it: [-]0xH.HHHp[+-]D.
    public static float HexFloat(string text)
    {
        bool negative = text.StartsWith('-');
        var body = text.TrimStart('-')[2..];
        int p = body.IndexOf('p', StringComparison.Ordinal);
        var digits = body[..p].Split('.');
        double mantissa = Convert.ToInt64(digits[0], 16);
        if (digits.Length > 1)
        {
            for (int k = 0; k < digits[1].Length; k++) mantissa += Convert.ToInt32(digits[1][k].ToString(), 16) * Math.Pow(16, -(k + 1));
        }
        double value = mantissa * Math.Pow(2, int.Parse(body[(p + 1)..], CultureInfo.InvariantCulture));
        return (float)(negative ? -value : value);
    }
}
