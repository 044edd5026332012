#pragma once
// FileExists for many paths at once: the same answers, with each directory
// resolved and listed once instead of once per path, so that checking
// 100,000 archive members against a destination takes milliseconds. Valid
// for one walk: it does not see entries made after a directory was listed.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

class FileExistsCache {
public:
    // As FileExists, but for names as an archive holds them: "?" and "*" are
    // characters of the name, never wildcards. True for an existing file (not
    // a directory); a-z match without regard to case (exact match first, else
    // the first in byte order).
    bool FileExists(std::string_view winPath);

private:
    struct Listing {
        std::string host;                                      // empty when the directory does not exist
        std::unordered_map<std::string, unsigned char> types;  // entry -> d_type
        std::unordered_map<std::string, std::string> folded;   // upper-cased -> first entry in byte order
    };
    const Listing& ListingOf(const std::string& dirText);
    std::unordered_map<std::string, Listing> dirs_;
};

}  // namespace platform
