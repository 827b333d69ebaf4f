// The layout of a mount, independent of the file system interface that serves it.
#include "mount_tree.hpp"

#include <algorithm>
#include <map>

#include "output.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::DatFileEntry;

namespace {

// A compressed record's size is declared in its first four stored bytes; a record whose chain
// cannot even give those, or that is too short to hold them, is sized by decoding what there is.
std::uint64_t size_of(const DatDatabase& archive, const DatFileEntry& entry) {
    if (!entry.is_compressed()) return entry.size;
    if (entry.size >= 4) {
        if (auto head = archive.read_file_data(entry.offset, 4)) {
            // Little-endian: bytes 10 27 00 00 give 0x2710, 10000 bytes. Each byte is widened
            // before its shift, as a byte promoted to int could overflow at << 24.
            return std::uint64_t{(*head)[0]} | std::uint64_t{(*head)[1]} << 8 | std::uint64_t{(*head)[2]} << 16 |
                   std::uint64_t{(*head)[3]} << 24;
        }
        return 0;  // its reads fail, and say why
    }
    auto whole = archive.get_file(entry.id);
    return whole ? whole->size() : 0;
}

// Wants 0x and exactly `digits` digits: "0x0A" with 2 gives 10, "0xA" and "0x0a" give nothing.
// More than 8 digits would not fit the result.
std::optional<std::uint32_t> hex_number(std::string_view text, std::size_t digits) {
    if (text.size() != 2 + digits || text[0] != '0' || text[1] != 'x') return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(2)) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;  // names are upper case only, as they are listed
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace

MountTree MountTree::build(std::span<const DatDatabase> archives, bool kinds) {
    MountTree tree;
    std::map<std::uint32_t, MountedRecord> by_id;
    for (std::size_t k = 0; k < archives.size(); ++k) {
        std::map<std::uint32_t, std::string_view> extensions;
        if (kinds) {
            // A visit that fails (out of memory) leaves the rest named .bin: kinds are a guess.
            (void)archives[k].visit_records([&](const DatFileEntry& entry, const auto& bytes) {
                // A record that could not be read has no bytes, gets no entry here and keeps
                // "bin"; returning true goes on to the next.
                if (bytes) extensions[entry.id] = ondrelmoor_dat::guess_kind(entry.id, *bytes).extension;
                return true;
            });
        }
        for (const auto& [id, entry] : archives[k].file_index()) {
            MountedRecord record{id, k, entry, size_of(archives[k], entry), "bin"};
            if (auto found = extensions.find(id); found != extensions.end()) record.extension = found->second;
            // try_emplace leaves an existing record alone, so `at` still names the archive being
            // hidden; it must be noted before the overwrite. An id in archives 0, 1 and 2 yields
            // the pairs 0, 1 and 1, 2.
            auto [at, inserted] = by_id.try_emplace(id, record);
            if (!inserted) {
                tree.shadowed_.push_back({id, at->second.archive, k});
                at->second = record;
            }
        }
    }
    tree.records_.reserve(by_id.size());
    // The map hands the records over in id order, which types, of_type and file depend on.
    for (auto& [id, record] : by_id) tree.records_.push_back(std::move(record));
    std::ranges::sort(tree.shadowed_, {}, &Shadowed::id);
    return tree;
}

std::vector<std::uint8_t> MountTree::types() const {
    std::vector<std::uint8_t> types;
    for (const MountedRecord& record : records_) {
        // Ids are sorted and the type is their top byte, so equal types are neighbours and
        // comparing with the last one suffices.
        if (types.empty() || types.back() != type_of(record.id)) types.push_back(type_of(record.id));
    }
    return types;
}

std::span<const MountedRecord> MountTree::of_type(std::uint8_t type) const {
    // Type 0x0A starts at 0x0A000000. The end is found by scanning, since a search for the next
    // type's first id would overflow 32 bits at 0xFF. The span points into records_.
    const auto first = std::ranges::lower_bound(records_, std::uint32_t{type} << 24, {}, &MountedRecord::id);
    const auto last = std::find_if(first, records_.end(), [&](const MountedRecord& r) { return type_of(r.id) != type; });
    return {first, last};
}

std::optional<std::uint8_t> MountTree::folder(std::string_view path) const {
    if (path.empty() || path[0] != '/') return std::nullopt;
    const auto type = hex_number(path.substr(1), 2);
    // A type without records has no folder, however well its name is formed.
    if (!type || of_type(static_cast<std::uint8_t>(*type)).empty()) return std::nullopt;
    return static_cast<std::uint8_t>(*type);
}

// For /0x0A/0x0A000262.wav the folder gives 0x0A and the name 0x0A000262 and wav. Type and
// extension must both match the record, so it answers to one path alone. The pointer lives as long
// as the tree's records.
const MountedRecord* MountTree::file(std::string_view path) const {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return nullptr;
    const auto type = folder(path.substr(0, slash));
    const std::string_view name = path.substr(slash + 1);
    const std::size_t dot = name.find('.');
    if (!type || dot == std::string_view::npos) return nullptr;
    const auto id = hex_number(name.substr(0, dot), 8);
    if (!id || type_of(*id) != *type) return nullptr;
    const auto found = std::ranges::lower_bound(records_, *id, {}, &MountedRecord::id);
    if (found == records_.end() || found->id != *id || name.substr(dot + 1) != found->extension) return nullptr;
    return &*found;
}

// Must stay in step with file, which parses these names back.
std::string MountTree::file_name(const MountedRecord& record) {
    return hex_id(record.id) + "." + std::string(record.extension);
}

}  // namespace ondrelmoor_cli
