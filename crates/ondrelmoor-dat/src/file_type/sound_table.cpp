// SoundTable: parsing a sound table record, and resolving a sound event to its wave.
#include "ondrelmoor_dat/file_type/sound_table.hpp"

#include <algorithm>
#include <new>

#include "field_reader.hpp"
#include "internal_errors.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::size_t hash_record_size = 16;
constexpr std::size_t smallest_sound_record_size = 12;  // event, entry count, unknown
constexpr std::size_t entry_size = 16;

// The record's own counts are signed; zero and below mean "none".
std::uint32_t count_of(std::int32_t stored) { return stored > 0 ? static_cast<std::uint32_t>(stored) : 0; }

// Sizes a reservation by what the remaining bytes could hold, so that a damaged count costs
// nothing before the read that runs past the end fails.
std::size_t reservable(std::uint32_t count, const FieldReader& r, std::size_t record_size) {
    return std::min<std::size_t>(count, r.remaining() / record_size);
}

SoundData read_sound_data(FieldReader& r) {
    SoundData data;
    const std::uint32_t entry_count = r.u32();
    data.entries.reserve(reservable(entry_count, r, entry_size));
    for (std::uint32_t k = 0; k < entry_count && !r.failed(); ++k) {
        SoundEntry entry;
        entry.wave_did = r.u32();
        entry.priority = r.f32();
        entry.probability = r.f32();
        entry.volume = r.f32();
        data.entries.push_back(entry);
    }
    data.unknown = r.i32();
    return data;
}

std::expected<SoundTable, BinReadError> unpack_fields(std::span<const std::uint8_t> bytes) {
    FieldReader r(bytes);
    SoundTable table;
    table.id = r.u32();
    table.hash_key = r.i32();

    const std::uint32_t hash_count = count_of(r.i32());
    table.hashes.reserve(reservable(hash_count, r, hash_record_size));
    for (std::uint32_t k = 0; k < hash_count && !r.failed(); ++k) {
        const std::uint32_t key = r.u32();
        SoundHashData values;
        values.value0 = r.u32();
        values.value1 = r.u32();
        values.value2 = r.u32();
        if (!r.failed()) table.hashes.insert_or_assign(key, values);
    }

    const std::uint32_t sound_count = count_of(r.i32());
    table.sounds.reserve(reservable(sound_count, r, smallest_sound_record_size));
    for (std::uint32_t k = 0; k < sound_count && !r.failed(); ++k) {
        const std::uint32_t event = r.u32();
        SoundData data = read_sound_data(r);
        if (!r.failed()) table.sounds.insert_or_assign(event, std::move(data));
    }

    if (auto error = r.take_error()) return std::unexpected(std::move(*error));
    return table;
}

}  // namespace

std::expected<SoundTable, BinReadError> SoundTable::unpack(std::span<const std::uint8_t> bytes) {
    // The maps grow with the entries the bytes hold; running out of memory is still an error value.
#if defined(__cpp_exceptions)
    try {
        return unpack_fields(bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(BinReadError(out_of_memory()));
    }
#else
    return unpack_fields(bytes);  // see without_exceptions
#endif
}

std::optional<std::uint32_t> SoundTable::resolve_sound(std::uint32_t sound_enum) const {
    const auto found = sounds.find(sound_enum);
    if (found == sounds.end() || found->second.entries.empty()) return std::nullopt;
    const std::uint32_t wave = found->second.entries.front().wave_did;
    if (wave == 0) return std::nullopt;
    return wave;
}

namespace {

template <typename Map>
std::vector<std::uint32_t> sorted_keys(const Map& map) {
    std::vector<std::uint32_t> keys;
    keys.reserve(map.size());
    for (const auto& [key, value] : map) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

std::vector<std::uint32_t> SoundTable::sorted_events() const { return sorted_keys(sounds); }
std::vector<std::uint32_t> SoundTable::sorted_hash_keys() const { return sorted_keys(hashes); }

}  // namespace ondrelmoor_dat
