// HandleTable: the handles the C ABI has handed out and not yet released.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace ondrelmoor_dat::c_api {

#if defined(_LIBCPP_HAS_NO_THREADS)
// A standard library built without threads (the WebAssembly one) has no std::mutex, and a
// program built with it has only one thread to guard against.
struct TableMutex {
    void lock() noexcept {}
    void unlock() noexcept {}
};
#else
using TableMutex = std::mutex;
#endif

/// A handle is the address of its object, but the ABI only follows it after finding it here, so a
/// released or made-up handle is refused instead of being read. Each call holds a shared
/// reference for its duration, so a close from another thread never pulls an archive from under a
/// read in progress. An address handed out again after its release cannot be told from the old
/// handle; the header says so.
template <typename T>
class HandleTable {
public:
    T* add(std::shared_ptr<T> object) {
        T* handle = object.get();
        const std::lock_guard lock(mutex_);
        live_.insert_or_assign(handle, std::move(object));
        return handle;
    }

    /// Null when `handle` is not open.
    [[nodiscard]] std::shared_ptr<T> find(const T* handle) const {
        const std::lock_guard lock(mutex_);
        const auto found = live_.find(handle);
        return found == live_.end() ? nullptr : found->second;
    }

    /// Removes the handle and gives back what it held (null when it was not open).
    std::shared_ptr<T> take(const T* handle) {
        const std::lock_guard lock(mutex_);
        const auto found = live_.find(handle);
        if (found == live_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(found->second);
        live_.erase(found);
        return object;
    }

    /// One table per handle type, never destroyed: a handle closed from another thread during
    /// exit must not meet a table that static destruction already took down.
    static HandleTable& instance() {
        static auto* table = new HandleTable;
        return *table;
    }

private:
    HandleTable() = default;

    mutable TableMutex mutex_;
    std::unordered_map<const T*, std::shared_ptr<T>> live_;
};

}  // namespace ondrelmoor_dat::c_api
