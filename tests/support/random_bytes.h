#pragma once
// Incompressible test data: the same bytes for the same seed, so a failure repeats.
#include <cstddef>
#include <random>
#include <string>

inline std::string Noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}
