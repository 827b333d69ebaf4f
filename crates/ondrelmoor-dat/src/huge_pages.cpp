// Huge-page advice where the system takes it: Linux, not its emulations in the browser or WASI.
#include "huge_pages.hpp"

#include <cstdint>
#include <new>

#if defined(__linux__) && !defined(__EMSCRIPTEN__) && !defined(__wasi__)
#include <sys/mman.h>
#define ONDRELMOOR_ADVISE_HUGE_PAGES 1
#endif

namespace ondrelmoor_dat {

bool huge_pages_advisable() {
#if defined(ONDRELMOOR_ADVISE_HUGE_PAGES) && defined(MADV_HUGEPAGE)
    return true;
#else
    return false;
#endif
}

std::byte* allocate_huge(std::size_t size) {
    auto* block = static_cast<std::byte*>(::operator new(size, std::align_val_t{huge_page_size}));
#if defined(ONDRELMOOR_ADVISE_HUGE_PAGES) && defined(MADV_HUGEPAGE)
    // Advice only: refused (huge pages off, an old kernel), the block still serves in small pages.
    (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void release_huge(std::byte* block, std::size_t size) noexcept {
    ::operator delete(block, size, std::align_val_t{huge_page_size});
}

void populate([[maybe_unused]] std::byte* block, [[maybe_unused]] std::size_t size) noexcept {
#if defined(ONDRELMOOR_ADVISE_HUGE_PAGES) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace ondrelmoor_dat
