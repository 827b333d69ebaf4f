// The tool's commands and their parsed options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The commands, each given its parsed command line; each returns the exit status.
namespace ondrelmoor_cli {

struct InfoOptions {
    std::string archive;
    bool json = false;
};
[[nodiscard]] int run_info(const InfoOptions& options);

struct ListOptions {
    std::string archive;
    bool long_form = false;
    std::string type;  // as typed; empty: every type
    std::string sort = "id";
    bool json = false;
};
[[nodiscard]] int run_list(const ListOptions& options);

struct CatOptions {
    std::string archive;
    std::string id;
    bool stored = false;
};
[[nodiscard]] int run_cat(const CatOptions& options);

struct ExtractOptions {
    std::string archive;
    std::vector<std::string> ids;
    std::string ids_from;
    std::string type;
    std::string directory = ".";
    bool force = false;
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
    std::string table;
    std::vector<std::string> events;
    std::string ids_from;
    bool json = false;
};
[[nodiscard]] int run_sound(const SoundOptions& options);

}  // namespace ondrelmoor_cli
