// The progress line drawn on a terminal during long runs.
#include "progress.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform.hpp"

namespace ondrelmoor_cli {

namespace {

// ONDRELMOOR_PROGRESS_DELAY_MS (undocumented) replaces the half second, so that tests can see
// the line on runs that take milliseconds.
std::chrono::milliseconds delay_before_first_draw() {
    if (const char* text = std::getenv("ONDRELMOOR_PROGRESS_DELAY_MS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 0) return std::chrono::milliseconds(value);
    }
    return std::chrono::milliseconds(500);
}

std::string mebibytes(double bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return buffer;
}

std::string minutes_and_seconds(double seconds) {
    const auto whole = static_cast<unsigned long>(seconds + 0.5);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lu:%02lu", whole / 60, whole % 60);
    return buffer;
}

}  // namespace

Progress::Progress(bool quiet, std::uint64_t total_records, std::uint64_t total_bytes)
    : enabled_(!quiet && stderr_is_terminal()),
      total_records_(total_records),
      total_bytes_(total_bytes),
      delay_(delay_before_first_draw()) {
    if (enabled_) watch_terminal_size();
}

void Progress::update(std::uint64_t records, std::uint64_t bytes) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < delay_) return;
    const bool resized = terminal_resized();
    if (!resized && last_draw_ != Clock::time_point{} && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;

    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    std::string line = std::to_string(records) + "/" + std::to_string(total_records_) + " records  " +
                       mebibytes(static_cast<double>(bytes)) + " of " + mebibytes(static_cast<double>(total_bytes_)) +
                       "  " + mebibytes(rate) + "/s";
    if (rate > 0 && bytes < total_bytes_) {
        line += "  " + minutes_and_seconds(static_cast<double>(total_bytes_ - bytes) / rate) + " left";
    }
    // A line as wide as the terminal would wrap, and every redraw would then start a new line;
    // the last column stays free, as some terminals wrap on reaching it.
    if (const auto columns = stderr_columns(); columns && line.size() >= *columns) line.resize(*columns - 1);
    std::cerr << '\r' << line << "\x1b[K" << std::flush;  // erases what a longer earlier line left
    drawn_ = true;
}

void Progress::clear() {
    if (!drawn_) return;
    std::cerr << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

}  // namespace ondrelmoor_cli
