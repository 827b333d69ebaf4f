// An outside C++ program built against the installed library.
#include <cstdio>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

// Opens a path that does not exist: enough to prove that headers, library and link line all work.
int main() {
    auto archive = ondrelmoor_dat::DatDatabase::open("/nonexistent/client_portal.dat");
    if (archive) return 1;
    std::puts(archive.error().debug().c_str());
    return archive.error().get_if<ondrelmoor_dat::DatError::PathError>() ? 0 : 1;
}
