// An outside C++ program built against the installed library.
#include <cstdio>
#include <string>
#include <string_view>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

// Opens a path that does not exist: enough to prove that headers, library and link line all work.
// The version line lets the test compare the installed library with the project's version.
int main() {
    const std::string header_version = std::to_string(ONDRELMOOR_DAT_VERSION_MAJOR) + "." +
                                       std::to_string(ONDRELMOOR_DAT_VERSION_MINOR) + "." +
                                       std::to_string(ONDRELMOOR_DAT_VERSION_PATCH);
    const std::string_view library_version = ondrelmoor_dat::version();
    std::printf("ondrelmoor_dat %.*s\n", static_cast<int>(library_version.size()), library_version.data());
    if (library_version != header_version || header_version != ONDRELMOOR_DAT_VERSION_STRING) {
        std::printf("version mismatch: library %.*s, headers %s (%s)\n", static_cast<int>(library_version.size()),
                    library_version.data(), header_version.c_str(), ONDRELMOOR_DAT_VERSION_STRING);
        return 1;
    }

    auto archive = ondrelmoor_dat::DatDatabase::open("/nonexistent/client_portal.dat");
    if (archive) return 1;
    std::puts(archive.error().debug().c_str());
    return archive.error().get_if<ondrelmoor_dat::DatError::PathError>() ? 0 : 1;
}
