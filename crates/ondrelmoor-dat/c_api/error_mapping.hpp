// How a DatError crosses the C ABI: a status code and a message for people.
#pragma once

#include <string>

#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/ondrelmoor_dat.h"

namespace ondrelmoor_dat::c_api {

/// The one place that turns an error into the text an odat_error carries.
[[nodiscard]] std::string human_message(const DatError& error);

/// NotFound is the caller's question having no answer; Io is the system failing to read (or to
/// allocate); everything else, a file cut short included, is bytes that are not what they should be.
[[nodiscard]] odat_status status_of(const DatError& error);

/// "ODAT_NOT_FOUND" for ODAT_NOT_FOUND; "ODAT_UNKNOWN" outside the enumeration.
[[nodiscard]] const char* status_name(odat_status status);

/// The system's error number behind an Io or PathError, else 0.
[[nodiscard]] int os_error_of(const DatError& error);

}  // namespace ondrelmoor_dat::c_api
