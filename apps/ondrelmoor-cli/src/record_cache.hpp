// The decoded records a mount served last, so that reading a file in many small pieces (cat,
// less) decodes it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ondrelmoor_cli {

/// Least recently used first out, bounded by bytes; safe to share between threads. A record
/// larger than the whole budget is not kept.
class RecordCache {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

    explicit RecordCache(std::size_t budget_bytes) : budget_(budget_bytes) {}

    /// The bytes kept under `key` (the archive's number and the id), or null.
    [[nodiscard]] Bytes find(std::uint64_t key) {
        const std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return it->second;
            }
        }
        return nullptr;
    }

    void keep(std::uint64_t key, Bytes bytes) {
        if (bytes->size() > budget_) return;
        const std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.first == key) return;  // another thread decoded it meanwhile
        }
        held_ += bytes->size();
        entries_.emplace_front(key, std::move(bytes));
        while (held_ > budget_) {
            held_ -= entries_.back().second->size();
            entries_.pop_back();
        }
    }

private:
    std::mutex mutex_;
    std::list<std::pair<std::uint64_t, Bytes>> entries_;  // most recently used first
    std::size_t budget_;
    std::size_t held_ = 0;
};

}  // namespace ondrelmoor_cli
