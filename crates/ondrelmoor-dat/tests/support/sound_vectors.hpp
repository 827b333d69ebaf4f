// Reading the shared sound table vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrelmoor_dat::testing {

/// One case of testdata/sound_table_vectors.txt, the file the web binding's tests read too.
struct SoundVector {
    struct Resolution {
        std::uint32_t event = 0;
        std::optional<std::uint32_t> wave;
    };

    std::string name;
    std::vector<std::uint8_t> bytes;
    bool fails_at_end_of_input = false;
    std::vector<Resolution> resolutions;
};

/// Reads every case; a malformed line ends the program's test with a failure message in `error`.
std::vector<SoundVector> load_sound_vectors(std::string& error);

}  // namespace ondrelmoor_dat::testing
