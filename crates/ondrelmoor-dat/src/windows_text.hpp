// Text from Windows (UTF-16) as the UTF-8 the library speaks. Windows builds only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace ondrelmoor_dat::windows {

/// Never fails: an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf8_from_wide(std::wstring_view wide);

}  // namespace ondrelmoor_dat::windows

#endif
