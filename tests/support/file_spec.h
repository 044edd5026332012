#pragma once
// The file spec of an extraction of the named members, as the restore writes
// it: "\" for "/", names quoted where the component needs it, one space apart.
#include <string>
#include <vector>

#include "engine/zip_names.h"

inline std::string FileSpecOf(const std::vector<std::string>& names) {
    std::string spec;
    for (std::string n : names) {
        for (char& c : n)
            if (c == '/') c = '\\';
        if (!spec.empty()) spec += ' ';
        spec += engine::QuoteFileSpecName(n);
    }
    return spec;
}
