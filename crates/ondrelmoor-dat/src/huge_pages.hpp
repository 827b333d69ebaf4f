// Large blocks that the system may back with huge pages.
#pragma once

#include <cstddef>

namespace ondrelmoor_dat {

// On a virtual machine a fault on fresh memory costs 10-15 µs a 4 KiB page, so a fresh process
// that opens a 100k-entry archive and visits it spends a third of its time in faults. Where the
// system has transparent huge pages for memory that asks for them (Linux's "madvise" mode), a
// block aligned to and sized in huge pages faults once per 2 MiB instead.
inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// True where blocks from allocate_huge are advised for huge pages; elsewhere they are plain
// aligned blocks, and callers that would only round sizes up for them should not.
bool huge_pages_advisable();

// `size` bytes (a positive multiple of huge_page_size), aligned to huge_page_size, uninitialised.
// Throws std::bad_alloc as `new` does.
std::byte* allocate_huge(std::size_t size);
void release_huge(std::byte* block, std::size_t size) noexcept;

// Faults in the whole pages of a fresh block in one call where Linux can (about half the cost of
// faulting them one by one); elsewhere, or refused, they fault in as they are first written.
void populate(std::byte* block, std::size_t size) noexcept;

}  // namespace ondrelmoor_dat
