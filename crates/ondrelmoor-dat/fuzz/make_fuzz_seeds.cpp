// Build-time tool: writes seed corpora for the fuzz harnesses, made by the test archive writer, so
// that fuzzing starts from valid inputs of every shape the reader knows.
// Usage: make_fuzz_seeds <folder>   (one subfolder per harness)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/archive_writer.hpp"
#include "support/lzss_compressor.hpp"
#include "support/reference_answers.hpp"
#include "support/retail_like_archive.hpp"
#include "support/sound_table_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace testing = ondrelmoor_dat::testing;

// Missing parent folders are made first, because opening an ofstream does not create them. An
// existing file is truncated, so a rerun replaces its seeds, and an empty vector leaves an empty
// file.
void write(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Small archives: a few records, some compressed, under directories of one or more levels.
std::vector<std::uint8_t> small_archive(std::uint32_t block_size, std::size_t records, bool fragmented) {
    testing::ArchiveWriter writer(block_size);
    std::vector<ondrelmoor_dat::DatFileEntry> entries;
    const auto tables = testing::retail_like_tables();
    // The sound tables come first under their own ids. Past them, record k is 20 + 13k bytes, all
    // holding the low byte of k: k = 10 gives 150 bytes of 0x0A under id 0x0A00000A.
    for (std::size_t k = 0; k < records; ++k) {
        std::vector<std::uint8_t> data = k < tables.size() ? testing::encode_sound_table(tables[k])
                                                           : std::vector<std::uint8_t>(20 + k * 13, static_cast<std::uint8_t>(k));
        const auto id = k < tables.size() ? tables[k].id : static_cast<std::uint32_t>(0x0A000000 + k);
        if (fragmented) {
            // The chain writer hands back only an offset, so the entry is filled in here. Its size
            // is that of the data alone, and its flags stay at their default.
            ondrelmoor_dat::DatFileEntry entry;
            entry.id = id;
            entry.offset = writer.add_fragmented_chain(data);
            entry.size = static_cast<std::uint32_t>(data.size());
            entries.push_back(entry);
        } else {
            // Odd positions set the last argument, so an archive of three records has it on for
            // the middle one only.
            entries.push_back(writer.add_record(id, data, k % 2 == 1));
        }
    }
    // The directory has to come after the records, since its entries carry the offsets gained by
    // adding them.
    writer.add_directory(entries);
    return writer.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];

    write(root / "archive/tiny_64", small_archive(64, 3, false));
    write(root / "archive/blocks_256", small_archive(256, 8, false));
    write(root / "archive/fragmented_128", small_archive(128, 4, true));
    write(root / "archive/two_levels_1024", small_archive(1024, 130, false));
    write(root / "archive/header_only", testing::ArchiveWriter().bytes());

    const auto tables = testing::retail_like_tables();
    // Each encoded table serves two harnesses: plain for the table parser, packed for the decoder.
    for (std::size_t k = 0; k < tables.size(); ++k) {
        const auto table = testing::encode_sound_table(tables[k]);
        write(root / ("sound_table/retail_like_" + std::to_string(k)), table);
        write(root / ("decompress/table_" + std::to_string(k)), testing::compress_lrs(table));
    }
    write(root / "decompress/text", testing::compress_lrs(text_bytes("abcabcabcabc the quick brown fox, abcabc")));
    // Written by hand, not by the compressor. The first four bytes, read little-endian as
    // fuzz_decompress does, declare 32 bytes of output, with four bytes of stream behind them.
    write(root / "decompress/overlap", {0x20, 0, 0, 0, 0x40, 0x61, 0x01, 0x0F});

    std::string answers;
    for (const char* line : {R"({"command":"quenderil-resolve-sound","soundTableDid":"0x20000001","sound":88,"waveDid":"0x0A000262","source":"sheet"})",
                             R"({"command":"quenderil-resolve-sound","soundTableDid":"0x20000001","sound":70,"waveDid":null})",
                             R"({"command":"quit","status":"bye"})", "banner text"}) {
        // CR LF endings make the splitter meet a carriage return as well as the newline.
        answers += std::string(line) + "\r\n";
    }
    write(root / "terminal_answers/mixed", text_bytes(answers));
    write(root / "terminal_answers/sheet", text_bytes(testing::reference_answer_sheet(tables)));

    // Stamps follow all the seeds, so a new one shows that the run got through the writes above.
    // These names must match the subfolders used there.
    for (const char* target : {"archive", "decompress", "sound_table", "terminal_answers"}) {
        write(root / target / ".stamp", {});
    }
    return 0;
}
