#pragma once
// The command-line drivers name files by host path; the components take
// Windows-form paths on drive C:, which the default drive map puts at "/".
#include <unistd.h>

#include <climits>
#include <string>

inline std::string WinForm(const std::string& host) {
    std::string abs = host;
    if (abs.empty() || abs[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        abs = std::string(cwd) + "/" + abs;
    }
    std::string win = "C:";
    for (char c : abs) win += c == '/' ? '\\' : c;
    return win;
}
