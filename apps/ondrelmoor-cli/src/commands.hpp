// The tool's commands and their options, as typed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ids.hpp"

// The commands, each given its command line already converted (main.cpp turns every id, range,
// type and number into a value before a command runs); each returns the exit status.
namespace ondrelmoor_cli {

struct InfoOptions {
    std::string archive;
    bool json = false;
};
[[nodiscard]] int run_info(const InfoOptions& options);

struct ListOptions {
    std::string archive;
    bool long_form = false;
    std::optional<std::uint8_t> type;  // none: every type
    enum class Sort { id, offset, size } sort = Sort::id;
    bool json = false;
};
[[nodiscard]] int run_list(const ListOptions& options);

struct CatOptions {
    std::string archive;
    std::uint32_t id = 0;
    bool stored = false;
};
[[nodiscard]] int run_cat(const CatOptions& options);

struct ExtractOptions {
    std::string archive;
    std::vector<IdRange> ids;  // empty: every record
    std::optional<std::uint8_t> type;
    std::string directory = ".";
    bool force = false;
    bool name_by_kind = false;  // the extension from the record's kind, not .bin
    unsigned jobs = 0;  // 0: the number of cores
    bool quiet = false;
    bool json = false;
};
[[nodiscard]] int run_extract(const ExtractOptions& options);

struct CheckOptions {
    std::string archive;
    unsigned jobs = 0;
    bool quiet = false;
    bool json = false;
};
[[nodiscard]] int run_check(const CheckOptions& options);

struct SoundOptions {
    std::string archive;
    std::uint32_t table = 0;
    std::vector<IdRange> events;
    bool json = false;
};
[[nodiscard]] int run_sound(const SoundOptions& options);

struct DiffOptions {
    std::string old_archive;
    std::string new_archive;
    bool json = false;
};
/// Exit 0 when both archives hold the same records, 1 when they differ, 2 on trouble.
[[nodiscard]] int run_diff(const DiffOptions& options);

struct MountOptions {
    std::vector<std::string> archives;  // later ones shadow earlier ones' ids
    std::string mount_point;
    bool foreground = false;
    bool kinds = false;    // -o kinds: extensions by kind
    bool verbose = false;  // list the ids a later archive shadows, then each record read
};
/// Only where the tool is built with libfuse 3 (ONDRELMOOR_HAVE_FUSE).
[[nodiscard]] int run_mount(const MountOptions& options);

}  // namespace ondrelmoor_cli
