// ondrelmoor-dat: the command line over the archive library. This file is the command line
// itself; each command lives in its own cmd_*.cpp.
#include <algorithm>
#include <charconv>
#include <exception>
#include <expected>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.hpp"
#include "ids.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "safe_file.hpp"
#include "standard_output.hpp"

#ifndef ONDRELMOOR_VERSION
#error "the build defines ONDRELMOOR_VERSION"
#endif

namespace {

using namespace ondrelmoor_cli;

// Printed below the help through app.footer. The statuses listed here have to agree with
// ExitStatus in output.hpp; diff gives 1 and 2 meanings of its own and says so in its own
// description.
constexpr const char* id_forms =
    "Ids and events are hexadecimal with a 0x prefix (0x0A000100) or decimal; where a command takes ids it\n"
    "also takes inclusive ranges (0x0A000100-0x0A0001FF) and --ids-from FILE (one id or range a line, -\n"
    "for standard input). A type is an id's top byte (0x20 or 32).\n"
    "Exit status: 0 success, 1 a damaged archive or record or a failed operation, 2 a usage error.";

// CLI11 keeps a reference to `archive` and writes it during parse, so the string must still be
// alive then; the callers pass a field of an options struct local to run.
void add_archive(CLI::App& command, std::string& archive) {
    command.add_option("ARCHIVE", archive, "The archive file (.dat)")->required();
}

// What CLI11 parsed, as the user typed it; converted into the commands' options before any
// command runs, so that a command never sees an id or a number as text.
struct AsTyped {
    // An empty string stands for an option that was not given, which the readers below turn into a
    // default. list_sort has its default as text instead, the same word that --sort accepts.
    std::string list_type, list_sort = "id";
    std::string cat_id;
    std::vector<std::string> extract_ids;
    std::string extract_ids_from, extract_type, extract_jobs, check_jobs;
    std::string sound_table;
    std::vector<std::string> sound_events;
    std::string sound_ids_from;
};

// The result 0 means that --jobs was not given. It cannot be confused with a typed 0, which the
// range check refuses.
std::expected<unsigned, std::string> read_jobs(const std::string& text) {
    if (text.empty()) return 0u;  // the number of cores
    unsigned jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end has to be compared too: "4x" gives 4 with `end` on the x and is refused. "-1" fails in
    // from_chars itself, since an unsigned target takes no minus sign, and a number too large for
    // unsigned comes back as an error rather than wrapped.
    if (error != std::errc{} || end != text.data() + text.size() || jobs < 1 || jobs > max_writers) {
        return std::unexpected("--jobs takes a number of threads from 1 to " + std::to_string(max_writers) + ", not " +
                               in_quotes(text));
    }
    return jobs;
}

// Two layers: an unexpected value is text that is no type, while a success holding nullopt means
// that no type was asked for and nothing is filtered by it.
std::expected<std::optional<std::uint8_t>, std::string> read_type_option(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return read_type(text);
}

// The typed values of one command line: each conversion runs only while all before it have
// succeeded, and the first text that does not convert is the usage error.
class Conversion {
public:
    // `read` is a callable rather than a value so that it can be skipped. With `extract --jobs 0
    // --ids-from -`, the jobs text fails first and read_id_list is not called at all. On failure
    // `into` keeps its earlier value.
    template <typename T, typename Read>
    void set(T& into, Read read) {
        // An empty problem_ is the sign that all went well so far, so a reader has to return a
        // non-empty text with its error for the failure to count.
        if (!problem_.empty()) return;
        auto got = read();
        if (got) {
            into = std::move(*got);
        } else {
            problem_ = std::move(got.error());
        }
    }

    // Call this after the last set: it either reports the stored problem and returns the usage
    // status without starting the command, or hands over the filled options and passes the
    // command's status on.
    template <typename Options>
    int run(int (*command)(const Options&), const Options& options) const {
        if (!problem_.empty()) {
            diagnose(problem_);
            return exit_usage;
        }
        return command(options);
    }

private:
    std::string problem_;
};

// Works in three steps: declare the subcommands, parse, then start the one that was parsed. CLI11
// writes through references into the locals declared along the way, so these must stay in this
// scope, outside any inner block, until the dispatch has used them.
int run(int argc, char** argv) {
    CLI::App app("Reads the records of a game client's DAT archive files.", std::string(program_name));
    // Options are POSIX-style on every system: on Windows CLI11 would otherwise take /data/x.dat,
    // a path relative to the drive's root, for an option. Subcommands inherit this.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string(program_name) + " " + ONDRELMOOR_VERSION);
    // Exactly one subcommand: without one, parse throws, and the dispatch at the end can rely on a
    // command having been chosen.
    app.require_subcommand(1);
    app.footer(id_forms);
    AsTyped raw;

    // Paths and flags go straight into the options struct. Ids, types, thread counts and the sort
    // order go through `raw` and are converted after the parse.
    InfoOptions info;
    CLI::App* info_command = app.add_subcommand("info", "Header, counts, directory shape and records per type");
    add_archive(*info_command, info.archive);
    info_command->add_flag("--json", info.json, "One JSON object");

    ListOptions list;
    CLI::App* list_command = app.add_subcommand("list", "One record a line in id order: id, stored size, C if compressed");
    list_command->alias("ls");
    add_archive(*list_command, list.archive);
    list_command->add_flag("-l,--long", list.long_form, "Add offset, timestamp (UTC), version and kind (reads every record)");
    list_command->add_option("-t,--type", raw.list_type, "Only the records of this type");
    // The check refuses other words during the parse, which lets the later mapping to
    // ListOptions::Sort treat whatever is neither offset nor size as id.
    list_command->add_option("--sort", raw.list_sort, "Order: id, offset or size (ascending)")
        ->check(CLI::IsMember({"id", "offset", "size"}));
    list_command->add_flag("--json", list.json, "One JSON object a record");

    CatOptions cat;
    CLI::App* cat_command = app.add_subcommand("cat", "A record's bytes on standard output (never to a terminal)");
    add_archive(*cat_command, cat.archive);
    cat_command->add_option("ID", raw.cat_id, "The record's id")->required();
    cat_command->add_flag("--stored", cat.stored, "The bytes as stored (compressed records undecoded)");

    const std::string jobs_help = "Threads reading the one open archive, 1 to " + std::to_string(max_writers) +
                                  " (default: the number of cores)";
    ExtractOptions extract;
    CLI::App* extract_command =
        app.add_subcommand("extract", "Records to files DIR/TT/0xXXXXXXXX.bin, TT the type (all records by default)");
    add_archive(*extract_command, extract.archive);
    // Not required, unlike cat's ID, and bound to a vector, so it takes none, one or several. The
    // texts stay unconverted until read_id_list gets them together with the --ids-from file name.
    extract_command->add_option("ID", raw.extract_ids, "Ids or ranges to extract");
    extract_command->add_option("--ids-from", raw.extract_ids_from, "Ids or ranges from a file, one a line (- for stdin)");
    extract_command->add_option("-t,--type", raw.extract_type, "Only the records of this type");
    extract_command->add_option("-C,--directory", extract.directory, "Where to write (default: ., created when missing)");
    extract_command->add_flag("-f,--force", extract.force, "Replace existing files");
    extract_command->add_flag("--name-by-kind", extract.name_by_kind,
                              "Name files by what they hold (0x0A000262.wav), .bin where unknown");
    extract_command->add_option("-j,--jobs", raw.extract_jobs, jobs_help);
    extract_command->add_flag("-q,--quiet", extract.quiet, "No progress line");
    extract_command->add_flag("--json", extract.json, "Failed records and the summary as JSON lines on stdout");

    CheckOptions check;
    CLI::App* check_command = app.add_subcommand("check", "Read every record and report each damaged one");
    check_command->alias("test");
    add_archive(*check_command, check.archive);
    check_command->add_option("-j,--jobs", raw.check_jobs, jobs_help);
    check_command->add_flag("-q,--quiet", check.quiet, "No progress line");
    check_command->add_flag("--json", check.json, "Reports and the summary as JSON lines");

    SoundOptions sound;
    CLI::App* sound_command =
        app.add_subcommand("sound", "A sound table; with events, the wave each one resolves to");
    add_archive(*sound_command, sound.archive);
    sound_command->add_option("TABLE_ID", raw.sound_table, "The sound table's id (type 0x20)")->required();
    sound_command->add_option("EVENT", raw.sound_events, "Events or ranges of events to resolve");
    sound_command->add_option("--ids-from", raw.sound_ids_from, "Events or ranges from a file, one a line (- for stdin)");
    sound_command->add_flag("--json", sound.json, "The table as one JSON object, or one object an event");

    DiffOptions diff;
    CLI::App* diff_command = app.add_subcommand(
        "diff", "Records added (+), removed (-) or changed (~) from OLD to NEW, in id order; exit 0 same, 1 differ, 2 trouble");
    diff_command->add_option("OLD", diff.old_archive, "The older archive")->required();
    diff_command->add_option("NEW", diff.new_archive, "The newer archive")->required();
    diff_command->add_flag("--json", diff.json, "One JSON object a difference, then the summary");

#ifdef ONDRELMOOR_HAVE_FUSE
    MountOptions mount;
    std::vector<std::string> mount_arguments, mount_options;
    CLI::App* mount_command = app.add_subcommand(
        "mount", "The archives as a read-only folder tree at MOUNTPOINT (unmount: fusermount3 -u MOUNTPOINT)");
    // Archives and mount point arrive as one list, whose last element is split off after the
    // parse. The minimum of two guarantees a mount point and at least one archive; -1 sets no
    // upper limit.
    mount_command->add_option("ARCHIVE... MOUNTPOINT", mount_arguments,
                              "The archives (a later one's record replaces an earlier one's), then an empty folder")
        ->required()
        ->expected(2, -1);
    mount_command->add_flag("-f,--foreground", mount.foreground, "Stay in the foreground (Ctrl+C unmounts)");
    // The only value that passes the check is kinds, so a non-empty list is enough to switch it on
    // later.
    mount_command->add_option("-o", mount_options, "kinds: name files by what they hold (0x0A000262.wav)")
        ->check(CLI::IsMember({"kinds"}));
    mount_command->add_flag("-v,--verbose", mount.verbose,
                            "List the ids that a later archive shadows, then each record as it is read");
#endif

    // CLI11 would call a mistyped command a missing one.
    if (argc > 1 && argv[1][0] != '-') {
        // The filter is needed because get_subcommands without one returns just the subcommands
        // already parsed, none at this point. check_name knows aliases too, so `ls` and `test`
        // pass. An empty first argument begins with the terminating null, not a dash, and is
        // reported as unknown command ''.
        const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
        const bool known = std::any_of(commands.begin(), commands.end(),
                                       [&](const CLI::App* command) { return command->check_name(argv[1]); });
        if (!known) {
            diagnose("unknown command " + in_quotes(argv[1]) + " (see --help)");
            return exit_usage;
        }
    }
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one, or --help would end as a usage error.
        // app.exit prints the text and returns 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Not passed to app.exit, whose statuses for errors are CLI11's own numbers rather than
        // the 2 that the help promises.
        diagnose(std::string(e.what()) + " (see --help)");
        return exit_usage;
    }

    // info and diff take nothing but paths and flags, so they run without a Conversion.
    if (info_command->parsed()) return run_info(info);
    if (diff_command->parsed()) return run_diff(diff);
#ifdef ONDRELMOOR_HAVE_FUSE
    if (mount_command->parsed()) {
        // The mount point has to be taken off before the rest is moved: `a.dat b.dat /mnt` gives
        // mount point /mnt and archives a.dat, b.dat. Their order is kept because a later
        // archive's record replaces an earlier one's.
        mount.mount_point = mount_arguments.back();
        mount_arguments.pop_back();
        mount.archives = std::move(mount_arguments);
        mount.kinds = !mount_options.empty();
        return run_mount(mount);
    }
#endif
    Conversion typed;
    if (list_command->parsed()) {
        typed.set(list.type, [&] { return read_type_option(raw.list_type); });
        list.sort = raw.list_sort == "offset" ? ListOptions::Sort::offset
                    : raw.list_sort == "size" ? ListOptions::Sort::size
                                              : ListOptions::Sort::id;
        return typed.run(run_list, list);
    }
    if (cat_command->parsed()) {
        typed.set(cat.id, [&] { return read_id(raw.cat_id); });
        return typed.run(run_cat, cat);
    }
    if (extract_command->parsed()) {
        // The order of the calls decides which error is reported when several texts are wrong. The
        // id list comes last because it may have to read a file or standard input, pointless once
        // a cheaper check has failed.
        typed.set(extract.type, [&] { return read_type_option(raw.extract_type); });
        typed.set(extract.jobs, [&] { return read_jobs(raw.extract_jobs); });
        typed.set(extract.ids, [&] { return read_id_list(raw.extract_ids, raw.extract_ids_from); });
        return typed.run(run_extract, extract);
    }
    if (check_command->parsed()) {
        typed.set(check.jobs, [&] { return read_jobs(raw.check_jobs); });
        return typed.run(run_check, check);
    }
    if (sound_command->parsed()) {
        // The table id is checked before the events for the same reason: a wrong id ends the
        // command before --ids-from is read.
        typed.set(sound.table, [&] { return read_id(raw.sound_table); });
        typed.set(sound.events, [&] { return read_id_list(raw.sound_events, raw.sound_ids_from); });
        return typed.run(run_sound, sound);
    }
    return exit_usage;
}

// The stream setup comes before run because sync_with_stdio has to precede any input or output,
// and help text is already written during the parse. Standard exceptions that escape a command end
// here as one diagnostic and status 1; bad_alloc is caught first, being a std::exception itself.
int start(int argc, char** argv) {
    std::ios::sync_with_stdio(false);  // standard output is written through std::cout only
    binary_output_streams();
    use_own_standard_output();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        diagnose("out of memory");
    } catch (const std::exception& e) {
        diagnose(e.what());
    }
    return exit_failed;
}

}  // namespace

#ifdef _WIN32
// The wide entry point (linked with -municode): main's char arguments would come in the ANSI
// code page, which cannot spell most file names.
int wmain(int argc, wchar_t** wide_argv) {
    // Owns the bytes that argv points into, so it must outlive start and not be changed once the
    // pointers are taken. utf8_arguments adds one string per argument even when a conversion
    // fails, which keeps argc right.
    std::vector<std::string> arguments;
    try {
        arguments = utf8_arguments(argc, wide_argv);
    } catch (const std::bad_alloc&) {
        diagnose("out of memory");
        return exit_failed;
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // Keeps the promise of an ordinary main that argv[argc] is null.
    argv.push_back(nullptr);
    return start(argc, argv.data());
}
#else
int main(int argc, char** argv) { return start(argc, argv); }
#endif
