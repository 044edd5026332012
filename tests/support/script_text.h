#pragma once
// A script's text as the built-in editor writes it: every line ended by CR LF.
#include <string>
#include <vector>

inline std::string CrLf(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}
