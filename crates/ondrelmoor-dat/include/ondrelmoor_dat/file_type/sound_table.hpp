// SoundTable: the sound table record and the resolution of a sound event to a wave.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat {

/// One wave that may play a sound event. The weights are kept as read; resolution ignores them.
struct SoundEntry {
    std::uint32_t wave_did = 0;  // 0: no wave
    float priority = 0;
    float probability = 0;
    float volume = 0;
};

/// The entries listed for one sound event, in file order, and the value stored after them.
struct SoundData {
    std::vector<SoundEntry> entries;
    std::int32_t unknown = 0;
};

/// The three values of a hash record, kept so that a parsed table is complete.
struct SoundHashData {
    std::uint32_t value0 = 0;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
};

/// A sound table record (file ids with top byte 0x20): which waves may play each sound event.
struct SoundTable {
    std::uint32_t id = 0;
    std::int32_t hash_key = 0;
    std::unordered_map<std::uint32_t, SoundHashData> hashes;
    std::unordered_map<std::uint32_t, SoundData> sounds;

    /// Parses a record as `get_file` hands it out. A field that runs past the end fails the whole
    /// parse with the end-of-file error, rendered `failed to fill whole buffer`; trailing bytes
    /// are ignored; a repeated hash key or sound event replaces the earlier record. Counts that
    /// the remaining bytes cannot hold never drive a reservation.
    [[nodiscard]] static std::expected<SoundTable, BinReadError> unpack(std::span<const std::uint8_t> bytes);

    /// The wave id of the first entry listed for `sound_enum`; nothing when the event is absent,
    /// has no entries, or its first entry's `wave_did` is 0 (later entries are never tried).
    [[nodiscard]] std::optional<std::uint32_t> resolve_sound(std::uint32_t sound_enum) const;

    /// The events of `sounds` in ascending order, for listings that must read the same on every
    /// run (the maps themselves have no order).
    [[nodiscard]] std::vector<std::uint32_t> sorted_events() const;
    /// The keys of `hashes` in ascending order.
    [[nodiscard]] std::vector<std::uint32_t> sorted_hash_keys() const;
};

}  // namespace ondrelmoor_dat
