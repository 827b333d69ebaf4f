/*
 * Hands out the library's version string, a macro fixed at compile time.
 */
#include "ondrelmoor_dat/version.hpp"

namespace ondrelmoor_dat {

std::string_view version() noexcept { return ONDRELMOOR_DAT_VERSION_STRING; }

}  // namespace ondrelmoor_dat
