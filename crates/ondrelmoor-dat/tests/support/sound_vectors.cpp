// Reading the shared sound table vectors.
#include "support/sound_vectors.hpp"

#include <fstream>
#include <sstream>

namespace ondrelmoor_dat::testing {

// Parses a line-based text file into test cases. A "case" line starts a new vector, and the lines
// after it add bytes, an expected failure or expected answers to that latest vector. A line
// refused through the fail helper discards the cases gathered so far and names the file and line
// in the error. The error string is left untouched on success.
std::vector<SoundVector> load_sound_vectors(std::string& error) {
    const std::string path = std::string(ONDRELMOOR_SOURCE_ROOT) + "/testdata/sound_table_vectors.txt";
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return {};
    }
    std::vector<SoundVector> cases;
    std::string line;
    // Blank and comment lines are counted too, so the reported number matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream words(line);
        std::string directive;
        words >> directive;
        const auto fail = [&] {
            error = path + ":" + std::to_string(number) + ": cannot read: " + line;
            return std::vector<SoundVector>{};
        };
        if (directive == "case") {
            cases.emplace_back();
            words >> cases.back().name;
            continue;
        }
        // Every other directive needs a case to attach to; this also keeps back() off an empty
        // vector.
        if (cases.empty()) return fail();
        SoundVector& current = cases.back();
        if (directive == "bytes") {
            // Extracted as unsigned because reading into a std::uint8_t would take a single
            // character, not a hex number.
            unsigned value = 0;
            while (words >> std::hex >> value) current.bytes.push_back(static_cast<std::uint8_t>(value));
        } else if (directive == "unpack") {
            std::string what;
            words >> what;
            if (what != "eof") return fail();
            current.fails_at_end_of_input = true;
        } else if (directive == "resolve") {
            std::string event;
            std::string wave;
            words >> event >> wave;
            SoundVector::Resolution resolution;
            resolution.event = static_cast<std::uint32_t>(std::stoul(event, nullptr, 16));
            // "none" leaves the wave empty, which stays distinct from a wave of 0.
            if (wave != "none") resolution.wave = static_cast<std::uint32_t>(std::stoul(wave, nullptr, 16));
            current.resolutions.push_back(resolution);
        } else {
            return fail();
        }
    }
    return cases;
}

}  // namespace ondrelmoor_dat::testing
