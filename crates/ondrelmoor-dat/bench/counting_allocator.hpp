// What the counting operator new of the suite has seen.
#pragma once

#include <cstddef>

namespace ondrelmoor_dat::bench {

[[nodiscard]] std::size_t bytes_in_use();
void reset_peak();
/// The most bytes in use at once since the last reset_peak().
[[nodiscard]] std::size_t peak_bytes();

}  // namespace ondrelmoor_dat::bench
