#pragma once
// Whole files read and written by host path, for tests that compare bytes on
// disk, and their modification times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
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

// The modification time of the file at `host` (a link's own), in seconds; -1 when it cannot be read.
inline std::int64_t Mtime(const std::string& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Sets the modification and access times of the file at `host` (a link's own) to `seconds`.
inline void SetMtime(const std::string& host, std::int64_t seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << host;
}

// The same to the nanosecond.
inline timespec MtimeExact(const std::string& host) {
    struct stat st {};
    EXPECT_EQ(::lstat(host.c_str(), &st), 0) << host;
    return st.st_mtim;
}

inline void SetMtime(const std::string& host, timespec t) {
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << host;
}
