// Locating the retail archive, the .NET host and the reference tool.
#include "parity/locate.hpp"

#include <sys/stat.h>

namespace resolve_sound_parity {
namespace {

// Order is priority: first_existing stops at the first hit, so the second path counts only when
// the first is missing.
constexpr std::string_view retail_dat_builtin[] = {
    "/home/lwhost/zr_base_dats/client_portal.dat",
    "/home/lwhost/projects/StockBench/dats/base/client_portal.dat",
};

// With both builds present the Release one wins, even if the Debug one is newer.
constexpr std::string_view terminal_dll_builtin[] = {
    "/home/lwhost/Loamwright-ZENO-Edition/Loamwright.Terminal/bin/Release/net8.0/Loamwright.Terminal.dll",
    "/home/lwhost/Loamwright-ZENO-Edition/Loamwright.Terminal/bin/Debug/net8.0/Loamwright.Terminal.dll",
};

// Stands in when HOME is unset or not valid UTF-8. A HOME that is set but empty is kept and gives
// the relative path ".dotnet/dotnet".
constexpr std::string_view default_home = "/home/lwhost";

}  // namespace

std::string join_path(std::string_view base, std::string_view name) {
    std::string joined(base);
    // Only the end of the base is checked: "/" and "dotnet" give "/dotnet", while a name with a
    // leading slash would keep it and double the separator.
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat status {};
    // An empty path fails here too, so a variable set to nothing is passed over in the search.
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<std::filesystem::path> first_existing(std::span<const std::filesystem::path> candidates) {
    for (const std::filesystem::path& candidate : candidates) {
        if (path_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> retail_dat_candidates(const EnvLookup& env) {
    std::vector<std::filesystem::path> candidates;
    // An override naming a missing file does not end the search; the built-in paths still follow
    // it.
    if (std::optional<std::string> value = environment_text(env, "ZR_BASE_PORTAL_DAT")) {
        candidates.emplace_back(std::move(*value));
    }
    for (std::string_view builtin : retail_dat_builtin) candidates.emplace_back(builtin);
    return candidates;
}

std::vector<std::filesystem::path> dotnet_candidates(const EnvLookup& env) {
    std::vector<std::filesystem::path> candidates;
    if (std::optional<std::string> root = environment_text(env, "DOTNET_ROOT")) {
        candidates.emplace_back(join_path(*root, "dotnet"));
    }
    const std::string home = environment_text(env, "HOME").value_or(std::string(default_home));
    candidates.emplace_back(join_path(join_path(home, ".dotnet"), "dotnet"));
    if (std::optional<std::string> search_path = environment_text(env, "PATH")) {
        const std::string_view rest = *search_path;
        for (std::size_t start = 0;;) {
            const std::size_t colon = rest.find(':', start);
            // Without a further colon the length is npos - start, which substr cuts to what
            // remains. "/a::/b" gives "/a/dotnet", "dotnet", "/b/dotnet"; after a trailing colon
            // start equals the size, which substr accepts as an empty segment.
            candidates.emplace_back(join_path(rest.substr(start, colon - start), "dotnet"));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
    }
    return candidates;
}

std::vector<std::filesystem::path> terminal_dll_candidates(const EnvLookup& env) {
    std::vector<std::filesystem::path> candidates;
    if (std::optional<std::string> value = environment_text(env, "LW_TERMINAL_DLL")) {
        candidates.emplace_back(std::move(*value));
    }
    for (std::string_view builtin : terminal_dll_builtin) candidates.emplace_back(builtin);
    return candidates;
}

std::optional<std::filesystem::path> locate_retail_dat(const EnvLookup& env) {
    // The temporary vector outlives the call that views it, and the result holds its own copy of
    // the path.
    return first_existing(retail_dat_candidates(env));
}

std::optional<std::filesystem::path> locate_dotnet(const EnvLookup& env) {
    return first_existing(dotnet_candidates(env));
}

std::optional<std::filesystem::path> locate_terminal_dll(const EnvLookup& env) {
    return first_existing(terminal_dll_candidates(env));
}

}  // namespace resolve_sound_parity
