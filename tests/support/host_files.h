#pragma once
// Whole files read by host path, for tests that compare bytes on disk.
#include <fstream>
#include <sstream>
#include <string>

// The file's bytes; empty when it cannot be read.
inline std::string Slurp(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
