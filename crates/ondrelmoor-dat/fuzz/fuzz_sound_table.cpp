// Any byte string as a sound table record: a table or the end-of-input error, and bytes after a
// complete record never change the table.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ondrelmoor_dat/file_type/sound_table.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto table = ondrelmoor_dat::SoundTable::unpack(input);
    if (!table) {
        check(table.error().debug() == "failed to fill whole buffer");
        return 0;
    }
    std::vector<std::uint8_t> longer(input.begin(), input.end());
    longer.insert(longer.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x01});
    auto again = ondrelmoor_dat::SoundTable::unpack(longer);
    check(again.has_value() && again->sounds.size() == table->sounds.size() &&
          again->hashes.size() == table->hashes.size());
    for (const auto& [event, sound] : table->sounds) check(again->resolve_sound(event) == table->resolve_sound(event));
    check(table->resolve_sound(0xFFFFFFFF) == again->resolve_sound(0xFFFFFFFF));
    return 0;
}
