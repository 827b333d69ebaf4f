// Locating the retail archive, the .NET host and the reference tool.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parity/environment.hpp"

// Finding the outside resources of the verification cases: the retail archive, the .NET host and
// the reference tool's assembly. Each search builds its ordered candidate list from the
// environment and built-in paths, then takes the first candidate that exists.
namespace resolve_sound_parity {

/// Skip lines of the cases whose resource is missing; the caller writes one to standard error,
/// followed by a line feed. The dash is U+2014.
inline constexpr std::string_view retail_dat_skip_line = "SKIP \u2014 no retail client_portal.dat available";
inline constexpr std::string_view dotnet_skip_line = "SKIP \u2014 no `dotnet` on PATH or $DOTNET_ROOT";
inline constexpr std::string_view terminal_dll_skip_line =
    "SKIP \u2014 Loamwright.Terminal.dll not built. Run "
    "`dotnet build -c Release Loamwright.Terminal/Loamwright.Terminal.csproj`.";

/// `base` + "/" + `name`; no separator is added when `base` is empty (the result is `name`) or
/// already ends with "/".
[[nodiscard]] std::string join_path(std::string_view base, std::string_view name);

/// True when a metadata query that follows symbolic links succeeds. The kind of the entry and
/// its permissions do not matter; a dangling link or an unreadable directory on the way does not
/// exist.
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

/// The first candidate that exists, in list order.
[[nodiscard]] std::optional<std::filesystem::path> first_existing(std::span<const std::filesystem::path> candidates);

/// ZR_BASE_PORTAL_DAT (when set and UTF-8, even empty), then the two built-in retail paths.
[[nodiscard]] std::vector<std::filesystem::path> retail_dat_candidates(const EnvLookup& env);

/// $DOTNET_ROOT/dotnet (when set), $HOME/.dotnet/dotnet (HOME defaulting to /home/lwhost), then
/// <segment>/dotnet for every segment of PATH split at each ":", where an empty segment gives the
/// relative path "dotnet".
[[nodiscard]] std::vector<std::filesystem::path> dotnet_candidates(const EnvLookup& env);

/// LW_TERMINAL_DLL (when set), then the Release and the Debug build output of the tool.
[[nodiscard]] std::vector<std::filesystem::path> terminal_dll_candidates(const EnvLookup& env);

/// A retail client_portal.dat, found anew on every call; a directory at a candidate path counts
/// as found (opening it fails later, with a message that says so).
[[nodiscard]] std::optional<std::filesystem::path> locate_retail_dat(const EnvLookup& env = process_environment());

/// The .NET host program. An entry that is not executable is still returned; starting it fails.
[[nodiscard]] std::optional<std::filesystem::path> locate_dotnet(const EnvLookup& env = process_environment());

/// The reference tool's assembly, Loamwright.Terminal.dll.
[[nodiscard]] std::optional<std::filesystem::path> locate_terminal_dll(const EnvLookup& env = process_environment());

}  // namespace resolve_sound_parity
