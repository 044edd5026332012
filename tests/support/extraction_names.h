#pragma once
// The file spec the restore hands to the unzip component's extraction for
// member names as an archive lists them ('/' between directories).
#include <string>
#include <vector>

#include "engine/zip_names.h"

inline std::string FileSpecOf(const std::vector<std::string>& names) {
    std::string spec;
    for (std::string name : names) {
        for (char& c : name)
            if (c == '/') c = '\\';
        if (!spec.empty()) spec += ' ';
        spec += engine::QuoteFileSpecName(name);
    }
    return spec;
}
