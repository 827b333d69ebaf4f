// The objects behind the C ABI's opaque handles.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ondrelmoor_dat/file_type/sound_table.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/record_cursor.hpp"
#include "ondrelmoor_dat/ondrelmoor_dat.h"

struct odat_archive {
    explicit odat_archive(ondrelmoor_dat::DatDatabase db) : database(std::move(db)) {}
    ondrelmoor_dat::DatDatabase database;
};

struct odat_sound_table {
    explicit odat_sound_table(ondrelmoor_dat::SoundTable parsed) : table(std::move(parsed)) {
        events.reserve(table.sounds.size());
        for (const auto& [event, data] : table.sounds) events.emplace_back(event, &data);
        std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        hash_keys = table.sorted_hash_keys();
    }
    ondrelmoor_dat::SoundTable table;
    // The table's own map is unordered; the ABI hands events out by index in ascending order.
    std::vector<std::pair<std::uint32_t, const ondrelmoor_dat::SoundData*>> events;
    std::vector<std::uint32_t> hash_keys;  // ascending, as the hash records are handed out
};

struct odat_cursor {
    odat_cursor(std::shared_ptr<odat_archive> open, ondrelmoor_dat::RecordCursor records)
        : archive(std::move(open)), cursor(std::move(records)) {}
    std::shared_ptr<odat_archive> archive;  // the cursor reads through it
    ondrelmoor_dat::RecordCursor cursor;
    // The record the cursor is on has not been handed over yet (it did not fit the last buffer).
    bool pending = false;
};
