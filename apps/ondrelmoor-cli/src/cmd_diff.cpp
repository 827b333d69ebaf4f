// diff: which records an update added, removed or changed.
#include <algorithm>
#include <expected>
#include <span>
#include <iostream>
#include <unordered_map>
#include <vector>

#include "archive.hpp"
#include "commands.hpp"
#include "output.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::DatError;
using ondrelmoor_dat::DatFileEntry;

namespace {

// What the old archive's pass keeps of a record: enough to tell a change of size without its
// bytes, and to read them again.
struct OldRecord {
    std::uint32_t size = 0;
    std::uint32_t offset = 0;  // where its chain starts, to read it again without a search of the index
    bool compressed = false;
    bool readable = false;
};

struct Difference {
    std::uint32_t id = 0;
    enum class Change { added, removed, changed } change = Change::changed;
    bool stored_differs = false;
    bool decoded_differs = false;
};

std::string_view name_of(Difference::Change change) {
    switch (change) {
        case Difference::Change::added: return "added";
        case Difference::Change::removed: return "removed";
        case Difference::Change::changed: return "changed";
    }
    return "changed";
}

void print(const Difference& difference, bool json) {
    if (json) {
        Json out;
        out["id"] = hex_id(difference.id);
        out["change"] = std::string(name_of(difference.change));
        out["stored_differs"] = difference.stored_differs;
        out["decoded_differs"] = difference.decoded_differs;
        print_json_line(out);
        return;
    }
    switch (difference.change) {
        case Difference::Change::added: std::cout << "+ " << hex_id(difference.id) << '\n'; return;
        case Difference::Change::removed: std::cout << "- " << hex_id(difference.id) << '\n'; return;
        case Difference::Change::changed:
            std::cout << "~ " << hex_id(difference.id) << ' '
                      << (difference.stored_differs && difference.decoded_differs ? "stored and decoded bytes differ"
                          : difference.stored_differs ? "stored bytes differ, decoded bytes the same"
                                                      : "decoded bytes differ, stored bytes the same")
                      << '\n';
            return;
    }
}

std::span<const std::uint8_t> decoded_of(const DatFileEntry& entry, std::span<const std::uint8_t> stored,
                                         std::vector<std::uint8_t>& buffer) {
    if (!entry.is_compressed()) return stored;
    buffer = ondrelmoor_dat::decompress_lrs(stored);
    return buffer;
}

// Compares the two archives record by record: the old one is read once to find the records whose
// chains cannot be read, then the new one, and each new record of the same size as its old one is
// compared byte for byte with the old one, read again through a forward window (the new archive's
// file order is mostly the old one's, so that costs few reads rather than one a record). No hash
// first: most records of an update are unchanged, and those would be read again to confirm a
// hash anyway. Only a changed record is decoded.
class Comparison {
public:
    Comparison(const DatDatabase& old_archive, ondrelmoor_dat::RecordReader old_reader, const DiffOptions& options)
        : old_(old_archive), old_reader_(std::move(old_reader)), options_(options) {}

    bool read_old() {
        old_records_.reserve(old_.file_index().size());
        auto visited = old_.visit_record_pieces(
            [&](const DatFileEntry& entry, const auto& stored) {
                if (!stored) trouble(options_.old_archive, entry.id, stored.error());
                old_records_[entry.id] = {entry.size, entry.offset, entry.is_compressed(), stored.has_value()};
                return true;
            },
            {.stored = true});
        if (!visited) diagnose(options_.old_archive, visited.error().message());
        return visited.has_value();
    }

    bool compare_new(const DatDatabase& new_archive) {
        auto visited = new_archive.visit_record_pieces(
            [&](const DatFileEntry& entry, const auto& stored) {
                compare_one(entry, stored);
                return true;
            },
            {.stored = true});
        if (!visited) diagnose(options_.new_archive, visited.error().message());
        return visited.has_value();
    }

    void add_removed(const DatDatabase& new_archive) {
        for (const auto& [id, entry] : old_.file_index()) {
            if (!new_archive.file_index().contains(id)) differences_.push_back({id, Difference::Change::removed});
        }
    }

    [[nodiscard]] int report() {
        std::sort(differences_.begin(), differences_.end(),
                  [](const Difference& a, const Difference& b) { return a.id < b.id; });
        std::uint64_t added = 0, removed = 0, changed = 0;
        for (const Difference& difference : differences_) {
            print(difference, options_.json);
            added += difference.change == Difference::Change::added;
            removed += difference.change == Difference::Change::removed;
            changed += difference.change == Difference::Change::changed;
        }
        if (options_.json) {
            Json out;
            out["added"] = added;
            out["removed"] = removed;
            out["changed"] = changed;
            out["unchanged"] = unchanged_;
            print_json_line(out);
        } else {
            std::cout << added << " added, " << removed << " removed, " << changed << " changed, " << unchanged_
                      << " unchanged\n";
        }
        if (!finish_standard_output() || troubled_) return exit_usage;
        return differences_.empty() ? exit_ok : exit_failed;
    }

private:
    void trouble(const std::string& archive, std::uint32_t id, const DatError& error) {
        diagnose(archive, "record " + hex_id(id) + ": cannot read its chain: " + error.message());
        troubled_ = true;
    }

    void compare_one(const DatFileEntry& entry, const std::expected<ondrelmoor_dat::RecordPieces, DatError>& stored) {
        if (!stored) return trouble(options_.new_archive, entry.id, stored.error());
        const auto found = old_records_.find(entry.id);
        if (found == old_records_.end()) {
            differences_.push_back({entry.id, Difference::Change::added});
            return;
        }
        const OldRecord& old = found->second;
        if (!old.readable) return;  // already told
        DatFileEntry old_entry;
        old_entry.id = entry.id;
        old_entry.offset = old.offset;
        old_entry.size = old.size;

        bool stored_same = false;
        if (old.size == stored->size()) {
            auto reread = old_reader_.read_pieces(old_entry);
            if (!reread) return trouble(options_.old_archive, entry.id, reread.error());
            stored_same = reread->same_bytes(*stored);
        }
        // Equal stored bytes decode alike; only a changed compression flag could still part them.
        if (stored_same && old.compressed == entry.is_compressed()) {
            ++unchanged_;
            return;
        }
        const std::span<const std::uint8_t> new_decoded = decoded_of(entry, stored->contiguous(new_stored_), new_decoded_);
        auto old_decoded = old_.get_file_into(entry.id, old_decoded_);
        if (!old_decoded) return trouble(options_.old_archive, entry.id, old_decoded.error());
        const bool decoded_same = std::ranges::equal(old_decoded_, new_decoded);
        if (stored_same && decoded_same) {
            ++unchanged_;
            return;
        }
        differences_.push_back({entry.id, Difference::Change::changed, !stored_same, !decoded_same});
    }

    const DatDatabase& old_;
    ondrelmoor_dat::RecordReader old_reader_;
    const DiffOptions& options_;
    std::unordered_map<std::uint32_t, OldRecord> old_records_;
    std::vector<Difference> differences_;
    std::uint64_t unchanged_ = 0;
    bool troubled_ = false;
    std::vector<std::uint8_t> new_stored_, old_decoded_, new_decoded_;
};

}  // namespace

int run_diff(const DiffOptions& options) {
    auto old_archive = open_archive(options.old_archive);
    if (!old_archive) return exit_usage;
    auto new_archive = open_archive(options.new_archive);
    if (!new_archive) return exit_usage;
    auto old_reader = ondrelmoor_dat::RecordReader::open(*old_archive);
    if (!old_reader) {
        diagnose(options.old_archive, old_reader.error().message());
        return exit_usage;
    }
    Comparison comparison(*old_archive, std::move(*old_reader), options);
    if (!comparison.read_old() || !comparison.compare_new(*new_archive)) return exit_usage;
    comparison.add_removed(*new_archive);
    return comparison.report();
}

}  // namespace ondrelmoor_cli
