// Deterministic record-like bytes and fingerprints for the benchmarks.
#include "synthetic_data.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace ondrelmoor_dat::bench {

// Produces repeatable benchmark input: the same size and seed give the same corpus. make_corpus
// draws a vocabulary, then appends runs of text and of structures in turn until it has enough
// bytes. The helpers that draw share one Random, so adding, dropping or reordering a single draw
// changes the bytes that follow it.
std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::size_t Random::log_uniform(std::size_t low, std::size_t high) {
    // The top 53 bits, as many as a double holds exactly, give a unit in [0, 1). For low 64 and
    // high 4096 a unit of 0.5 gives 512, the geometric middle. low must be above 0, since its
    // logarithm is taken.
    const double unit = static_cast<double>(next() >> 11) * 0x1.0p-53;
    const double value = std::exp(std::log(static_cast<double>(low)) +
                                  unit * (std::log(static_cast<double>(high)) - std::log(static_cast<double>(low))));
    // Rounding in exp and log can miss the ends: 63.999 would truncate to 63, so it is lifted back
    // to 64.
    return std::min(high, std::max(low, static_cast<std::size_t>(value)));
}

namespace {

std::vector<std::string> make_vocabulary(Random& random) {
    static constexpr std::array<const char*, 24> syllables{"ka", "ro", "min", "thal", "es", "dor", "vi", "an",
                                                           "gul", "re", "sha", "mo", "tir", "el", "quo", "na",
                                                           "bras", "il", "um", "zer", "o", "fen", "li", "grav"};
    std::vector<std::string> words;
    for (int k = 0; k < 300; ++k) {
        std::string word;
        const std::uint64_t count = random.between(1, 4);
        for (std::uint64_t s = 0; s < count; ++s) word += syllables[random.below(syllables.size())];
        words.push_back(std::move(word));
    }
    return words;
}

void append_text(std::vector<std::uint8_t>& out, std::size_t length, const std::vector<std::string>& words,
                 Random& random) {
    const std::size_t end = out.size() + length;
    std::size_t in_line = 0;
    while (out.size() < end) {
        // Products of two uniforms favour the first words, as natural text favours common ones.
        const std::size_t pick = static_cast<std::size_t>(random.below(words.size()) * random.below(words.size()) /
                                                          words.size());
        out.insert(out.end(), words[pick].begin(), words[pick].end());
        out.push_back(++in_line % 12 == 0 ? '\n' : ' ');
    }
    // The last word or separator may run past the end; the cut keeps the run at exactly `length`
    // bytes.
    out.resize(end);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Low byte first whatever the host's byte order, so the corpus is the same on every machine.
    for (unsigned k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void append_structures(std::vector<std::uint8_t>& out, std::size_t length, Random& random) {
    const std::size_t end = out.size() + length;
    auto id = static_cast<std::uint32_t>(0x0D000000u | random.below(1u << 16));
    static constexpr std::array<std::uint32_t, 4> flags{0, 1, 0x10, 0x11};
    while (out.size() < end) {
        append_u32(out, id);
        id += static_cast<std::uint32_t>(random.between(1, 3));
        for (int axis = 0; axis < 3; ++axis) {
            // Positions on a 1/16 grid: their low mantissa bytes are zero, as in real placement data.
            const auto position = static_cast<float>(static_cast<double>(random.below(4096)) / 16.0 - 128.0);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &position, sizeof bits);
            append_u32(out, bits);
        }
        append_u32(out, flags[random.below(flags.size())]);
        append_u32(out, 0);
    }
    // Each structure takes 24 bytes, so a run of 256 is written as 11 of them (264 bytes) and cut
    // inside the last.
    out.resize(end);
}

}  // namespace

std::vector<std::uint8_t> make_corpus(std::size_t size, std::uint64_t seed) {
    Random random(seed);
    const std::vector<std::string> words = make_vocabulary(random);
    std::vector<std::uint8_t> out;
    // The last run starts below `size` and adds at most 2048 bytes plus part of a word or
    // structure, so the slack avoids a reallocation.
    out.reserve(size + 4096);
    bool text = true;
    while (out.size() < size) {
        const auto length = static_cast<std::size_t>(random.between(256, 2048));
        if (text) {
            append_text(out, length, words, random);
        } else {
            append_structures(out, length, random);
        }
        text = !text;
    }
    out.resize(size);
    return out;
}

std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3ULL;
    return hash;
}

}  // namespace ondrelmoor_dat::bench
