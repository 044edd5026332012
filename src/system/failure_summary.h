#pragma once
// The box that closes an operation which left failures behind: a heading,
// one line per failure (the first kMaxSummaryLines of them, long paths
// shortened in their middle), how many more there were, and the complete
// list, every path whole, in the box's details. Qt-free, UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr size_t kMaxSummaryLines = 20;
// Longest path a line of the box shows before it drops middle components.
inline constexpr size_t kShownPathLength = 100;

// "... e un altro errore" for one, "... e altri N errori" for more.
std::string MoreErrorsText(size_t rest);

// The path in at most `limit` bytes where that can be had: whole components
// are taken out of its middle and "..." stands in their place; the first
// component (the drive) and the file name always stay, whatever their length.
// "\" and "/" both separate; the path keeps the separator it uses.
std::string ShortenedPath(std::string_view path, size_t limit = kShownPathLength);

struct SummaryBox {
    std::string text;
    std::string details;  // the complete list, one line per failure
};

// `shown[i]` and `whole[i]` are the same failure's line, for the box and for
// its details. The details always hold the complete list.
SummaryBox FailureSummary(std::string_view heading, const std::vector<std::string>& shown,
                          const std::vector<std::string>& whole);

}  // namespace platform
