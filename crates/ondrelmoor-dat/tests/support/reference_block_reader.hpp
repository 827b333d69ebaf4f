// A plain block-by-block chain reader, the reference for the fast one.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat::testing {

/// Gathering a chain written out block by block over an archive image in memory, one link word
/// and one payload at a time: the yardstick for DatDatabase::read_file_data, whose outcome (bytes
/// or error, rendered) must be the same for every offset, size and image.
std::expected<std::vector<std::uint8_t>, DatError> reference_read_file_data(std::span<const std::uint8_t> image,
                                                                           std::uint32_t block_size,
                                                                           std::uint32_t offset, std::uint32_t size);

}  // namespace ondrelmoor_dat::testing
