/*
 * Converts UTF-16 to UTF-8 with two calls to WideCharToMultiByte, the first measuring and the
 * second filling.
 */
#include "windows_text.hpp"

#ifdef _WIN32

#include <windows.h>

namespace ondrelmoor_dat::windows {

std::string utf8_from_wide(std::wstring_view wide) {
    // Returned early because the call rejects a length of 0.
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

}  // namespace ondrelmoor_dat::windows

#endif
