// The progress line drawn on a terminal during long runs.
#pragma once

#include <chrono>
#include <cstdint>

// The progress line of long runs: records done of all, bytes, rate and time left, redrawn in
// place on standard error. Only on a terminal, only once the work has lasted about half a
// second, and never with --quiet.
namespace ondrelmoor_cli {

class Progress {
public:
    /// `total_bytes` is what `update`'s byte counts run up to (the records' stored bytes).
    Progress(bool quiet, std::uint64_t total_records, std::uint64_t total_bytes);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { clear(); }

    /// Redraws the line when it is due (at most ten times a second).
    void update(std::uint64_t records, std::uint64_t bytes);
    /// Takes the line away, before other output to standard error and at the end; the next
    /// `update` draws it again.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    bool enabled_;
    bool drawn_ = false;
    std::uint64_t total_records_;
    std::uint64_t total_bytes_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
    Clock::duration delay_;
};

}  // namespace ondrelmoor_cli
