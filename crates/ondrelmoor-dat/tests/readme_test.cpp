// The renderings README.md shows are the library's own: each is produced here and looked up in
// the README text, so an edit of either side that makes them differ fails.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/archive_fixture.hpp"

namespace ondrelmoor_dat {
namespace {

std::string escaped_newlines(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

TEST(Readme, ShowsTheLibrarysOwnRenderings) {
    std::ifstream in(std::string(ONDRELMOOR_SOURCE_ROOT) + "/README.md");
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(readme.empty());

    const DatError not_found = DatError::NotFound{0x20000001};
    const std::vector<std::uint8_t> ten_bytes(10, 0);
    testing::OpenedArchive too_short(ten_bytes);
    ASSERT_FALSE(too_short.result);
    for (const std::string& shown : {not_found.message(), not_found.debug(), escaped_newlines(too_short.result.error().debug())}) {
        EXPECT_NE(readme.find(shown), std::string::npos) << "README.md does not show: " << shown;
    }
}

}  // namespace
}  // namespace ondrelmoor_dat
