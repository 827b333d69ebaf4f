using OndrelmoorDat.Managed;

namespace OndrelmoorDat.Tests;

public sealed class DecompressTests
{
    // Input and output as hexadecimal bytes.
    public static TheoryData<string, string> Cases => new()
    {
        { "06000000106162630301", "616263616263" },       // three literals, then distance 3 length 3
        { "0500000040610102", "6161616161" },             // a reference overlapping its own output
        { "060000002061620402", "616261616162" },         // distance beyond the output reads position 0
        { "0A00000040610005", "61" },                     // the end marker
        { "030000000061626364", "616263" },               // the declared size cuts the stream
        { "616263", "616263" },                           // too short for a size: returned as it is
        { "00000000006162", "" },                         // declared size 0
        { "04000000", "" },                               // no stream
        { "0500000080", "" },                             // a reference announced, no bytes follow
        { "0500000000", "" },                             // a literal announced, none follows
        { "0500000080010261", "" },                       // a reference before any output copies nothing
        { "FFFFFFFF0061", "61" },                         // a huge declared size over a tiny stream
    };

    [Theory]
    [MemberData(nameof(Cases))]
    public void DecodesAsTheFormatSays(string input, string output) =>
        Assert.Equal(Convert.FromHexString(output), Lrs.Decompress(Convert.FromHexString(input)));
}
