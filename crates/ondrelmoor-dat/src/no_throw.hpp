// The library's exception boundary: allocation failures become error values.
#pragma once

#include <expected>
#include <new>
#include <stdexcept>
#include <utility>

#include "internal_errors.hpp"

namespace ondrelmoor_dat {

/// Runs `work` and turns a failed allocation inside it into `Io` of kind `OutOfMemory`: callers
/// were promised errors as values, and an archive's sizes can ask for more than the machine has.
/// A build without exceptions (the WebAssembly one) has nothing to catch: there a failed
/// allocation ends the program inside the allocator, before it could reach this point.
template <typename Work>
[[nodiscard]] auto without_exceptions(Work&& work) noexcept -> decltype(work()) {
#if defined(__cpp_exceptions)
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory());
    } catch (const std::length_error&) {
        return std::unexpected(out_of_memory());
    }
#else
    return std::forward<Work>(work)();
#endif
}

}  // namespace ondrelmoor_dat
