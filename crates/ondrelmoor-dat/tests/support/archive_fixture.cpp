// Archives written to temporary files, and the context rendering check.
#include "support/archive_fixture.hpp"

#include <fstream>

namespace ondrelmoor_dat::testing {

namespace {

// Checks that a read error names the source line that reads a given field, then returns its text
// in a form tests can compare. context_rendering takes file and line from the error's only frame,
// and source_line fetches that line from the source tree. A file that cannot be opened yields
// empty text, so the quoted names are not found and a description of the mismatch comes back.
std::string source_line(const std::string& relative_file, unsigned line) {
    std::ifstream in(std::string(ONDRELMOOR_SOURCE_ROOT) + "/" + relative_file);
    std::string text;
    for (unsigned k = 0; k < line && std::getline(in, text); ++k) {
    }
    return text;
}

}  // namespace

std::string context_rendering(const DatError& error, std::string_view field, std::string_view record) {
    const auto* bin_read = error.get_if<DatError::BinRead>();
    if (!bin_read) return "not BinRead: " + error.debug();
    if (bin_read->error.frames().size() != 1) return "expected one frame: " + error.debug();
    const ContextFrame& frame = bin_read->error.frames().front();
    const std::string file = frame.location.file_name();
    const std::string line = std::to_string(frame.location.line());
    // Not `"\"" + std::string(...)`: GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
    const std::string quoted_field = std::string("\"").append(field).append("\"");
    const std::string quoted_record = std::string("\"").append(record).append("\"");
    const std::string text = source_line(file, frame.location.line());
    if (text.find(quoted_field) == std::string::npos || text.find(quoted_record) == std::string::npos) {
        return "frame points at " + file + ":" + line + ", which does not read " + std::string(field) + ": " + text;
    }
    std::string rendering = error.debug();
    const std::string at = ":" + line + ")";
    if (rendering.size() >= at.size() && rendering.ends_with(at)) {
        rendering.replace(rendering.size() - at.size(), at.size(), ":<line>)");
    }
    return rendering;
}

}  // namespace ondrelmoor_dat::testing
