// A hint to the cache to fetch a line that will be read soon; nothing where the compiler has none.
#pragma once

namespace ondrelmoor_dat {

#if defined(__GNUC__)
inline void prefetch(const void* at) {
    __builtin_prefetch(at);
    // The builtin has no effect the optimiser counts, so a function that only prefetches looks
    // pure to GCC, and a call of it, whose result nobody uses, is deleted with its prefetches.
    // An empty volatile statement is an effect it must keep.
    asm volatile("");
}
#else
inline void prefetch(const void*) {}
#endif

}  // namespace ondrelmoor_dat
