// Standard output written straight to its descriptor, remembering why a write failed.
#pragma once

namespace ondrelmoor_cli {

/// Makes std::cout write through a buffer of the tool's own to descriptor 1, which keeps the
/// system's error number of a failed write (a full disk, /dev/full) for the message.
void use_own_standard_output();

/// The error number of the first failed write to standard output; 0 when none failed (or it
/// was not known).
[[nodiscard]] int standard_output_error();

}  // namespace ondrelmoor_cli
