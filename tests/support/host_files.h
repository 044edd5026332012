#pragma once
// Whole files read and written by host path, for tests that compare bytes on disk.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
inline std::string Slurp(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes `bytes` as the whole file at `host`, making its parent directories.
inline void Spit(const std::filesystem::path& host, const std::string& bytes) {
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in the directory at `host`, sorted.
inline std::vector<std::string> Entries(const std::string& host) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(host)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}
