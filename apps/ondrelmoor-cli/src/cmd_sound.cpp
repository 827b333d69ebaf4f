// sound: a sound table record, whole or as the answers for some events.
#include <cstdio>
#include <iostream>

#include "archive.hpp"
#include "commands.hpp"
#include "ids.hpp"
#include "output.hpp"
#include "record_scan.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::SoundTable;

namespace {

// Shows a sound table record, either whole or as the wave chosen for each requested event, in text
// or JSON. run_sound reads the record, unpacks it into a SoundTable, and then hands it to
// print_table or table_json, or resolves the events one by one. Damage found while reading does
// not stop it as long as the bytes still unpack: the answers are printed first, and the damage is
// reported afterwards with a failing status.
std::string number(float value) {
    char buffer[32];
    // %g keeps six significant digits and drops trailing zeros, so 1.0 prints as 1 and 0.25 as
    // 0.25.
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}

// Events and hash keys are walked through the sorted lists, so the order of the arrays does not
// hang on how the table stores them. Ids become hexadecimal strings, while priority, probability
// and volume stay numbers and skip the rounding of the text form.
Json table_json(const SoundTable& table) {
    Json sounds = Json::array();
    for (const std::uint32_t event : table.sorted_events()) {
        const auto& data = table.sounds.at(event);
        Json entries = Json::array();
        for (const auto& entry : data.entries) {
            entries.push_back(Json{{"wave", hex_id(entry.wave_did)},
                                   {"priority", entry.priority},
                                   {"probability", entry.probability},
                                   {"volume", entry.volume}});
        }
        sounds.push_back(Json{{"event", hex_id(event)}, {"entries", entries}, {"unknown", data.unknown}});
    }
    Json hashes = Json::array();
    for (const std::uint32_t key : table.sorted_hash_keys()) {
        const auto& values = table.hashes.at(key);
        hashes.push_back(Json{{"key", hex_id(key)}, {"values", {values.value0, values.value1, values.value2}}});
    }
    return Json{{"id", hex_id(table.id)}, {"hash_key", table.hash_key}, {"sounds", sounds}, {"hashes", hashes}};
}

// The text counterpart of table_json, in the same order; a field added to one usually belongs in
// the other.
void print_table(const SoundTable& table) {
    std::cout << "sound table " << hex_id(table.id) << ": " << count_of(table.sounds.size(), "event") << ", "
              << count_of(table.hashes.size(), "hash record") << ", hash key " << table.hash_key << '\n';
    for (const std::uint32_t event : table.sorted_events()) {
        const auto& data = table.sounds.at(event);
        // An event without entries is still listed, with the remark on its own line, so it can be
        // told from an event the table lacks.
        std::cout << "event " << hex_id(event) << " (unknown " << data.unknown << ")"
                  << (data.entries.empty() ? ": no entries\n" : "\n");
        for (const auto& entry : data.entries) {
            std::cout << "  wave " << hex_id(entry.wave_did) << "  priority " << number(entry.priority)
                      << "  probability " << number(entry.probability) << "  volume " << number(entry.volume) << '\n';
        }
    }
    for (const std::uint32_t key : table.sorted_hash_keys()) {
        const auto& values = table.hashes.at(key);
        std::cout << "hash " << hex_id(key) << ": " << values.value0 << ' ' << values.value1 << ' ' << values.value2
                  << '\n';
    }
}

}  // namespace

int run_sound(const SoundOptions& options) {
    auto archive = open_archive(options.archive);
    if (!archive) return exit_failed;

    RecordBuffers buffers;
    // An empty result ends the run, but a result may also carry a problem along with its bytes;
    // that case goes on to the unpacking.
    const auto check = read_one_record(*archive, options.archive, options.table, buffers);
    if (!check) return exit_failed;
    std::vector<std::uint8_t> whole;
    auto table = SoundTable::unpack(check->bytes.contiguous(whole));
    if (!table) {
        std::string message = "record " + hex_id(options.table) + " is not a sound table: " + table.error().message();
        // When the record is damaged as well, the message says so, since the damage may be why
        // unpacking failed.
        if (check->problem != Problem::none) message += " (it is damaged: " + check->message + ")";
        diagnose(options.archive, message);
        return exit_failed;
    }

    // No events means the whole table; the loop below then has nothing to do.
    if (options.events.empty()) {
        if (options.json) {
            print_json_line(table_json(*table));
        } else {
            print_table(*table);
        }
    }
    for (const IdRange& range : options.events) {
        // The counter is 64-bit because a range may end at 0xFFFFFFFF: a 32-bit one would wrap to
        // 0 after it and the loop would never end.
        for (std::uint64_t event = range.first; event <= range.last; ++event) {
            const auto e = static_cast<std::uint32_t>(event);
            const auto wave = table->resolve_sound(e);
            if (options.json) {
                // One JSON line per event, with a null wave where the text form says none.
                // Overlapping ranges repeat their shared events.
                print_json_line(Json{{"event", hex_id(e)}, {"wave", wave ? Json(hex_id(*wave)) : Json(nullptr)}});
            } else {
                std::cout << hex_id(e) << " -> " << (wave ? hex_id(*wave) : "none") << '\n';
            }
        }
    }
    // Output is finished before the damage is reported, and a failure here returns without
    // reaching that report.
    if (!finish_standard_output()) return exit_failed;
    if (check->problem != Problem::none) {
        // The answers are those of the bytes get_file gives; the run still fails on the damage.
        diagnose(options.archive, "record " + hex_id(options.table) + ": " + check->message);
        return exit_failed;
    }
    return exit_ok;
}

}  // namespace ondrelmoor_cli
