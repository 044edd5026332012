/*
 * Composes the text and details of a closing error box, and shortens long paths for its lines.
 * FailureSummary takes its lines ready made and does not call ShortenedPath, so the `shown` lines
 * have to be shortened before they are passed in.
 */
#include "system/failure_summary.h"

#include <algorithm>

namespace platform {

std::string MoreErrorsText(size_t rest) {
    if (rest == 1) return "... e un altro errore";
    return "... e altri " + std::to_string(rest) + " errori";
}

std::string ShortenedPath(std::string_view path, size_t limit) {
    if (path.size() <= limit) return std::string(path);
    const size_t first = path.find_first_of("\\/");
    const size_t last = path.find_last_of("\\/");
    // Without two distinct separators there is no middle to drop: "C:\name" comes back whole even
    // when it is over the limit.
    if (first == std::string_view::npos || first == last) return std::string(path);
    const char sep = path[last];
    const std::string_view head = path.substr(0, first + 1);  // "C:\"
    const std::string_view tail = path.substr(last);          // "\name"
    // The middle components, between head and tail.
    std::vector<std::string_view> middle;
    for (size_t at = first + 1; at < last;) {
        const size_t next = std::min(path.find_first_of("\\/", at), last);
        middle.push_back(path.substr(at, next - at + 1));  // with its separator
        at = next + 1;
    }
    // Keep components from both ends, the one nearer the name first, while
    // the text stays within the limit.
    const std::string gap = std::string("...");
    size_t front = 0, back = 0, used = head.size() + gap.size() + tail.size();
    bool backFits = true, frontFits = true;
    // The ends take turns, and an end whose next component does not fit stays closed while the
    // other goes on. With limit 20, "C:\aaaa\bbbb\cccc\f.txt" starts at 3 + 3 + 6 = 12; "cccc\"
    // makes 17, then "aaaa\" and "bbbb\" would each make 22, so the result is "C:\...\cccc\f.txt".
    for (bool fromBack = true; (backFits || frontFits) && front + back < middle.size(); fromBack = !fromBack) {
        bool& fits = fromBack ? backFits : frontFits;
        if (!fits) continue;
        const std::string_view next = fromBack ? middle[middle.size() - 1 - back] : middle[front];
        if (used + next.size() > limit) {
            fits = false;
            continue;
        }
        used += next.size();
        (fromBack ? back : front) += 1;
    }
    // Met only by an empty middle, when the first and last separators stand side by side. Keeping
    // every component would count four bytes more than the path itself, which is already over the
    // limit.
    if (front + back >= middle.size()) return std::string(path);
    std::string out(head);
    for (size_t i = 0; i < front; ++i) out += middle[i];
    out += gap;
    if (back > 0) {
        out += sep;
        for (size_t i = middle.size() - back; i < middle.size(); ++i) out += middle[i];
        out.pop_back();  // the tail brings its own separator
    }
    out += tail;
    return out;
}

SummaryBox FailureSummary(std::string_view heading, const std::vector<std::string>& shown,
                          const std::vector<std::string>& whole) {
    SummaryBox box;
    box.text = heading;
    const size_t count = std::min(shown.size(), kMaxSummaryLines);
    for (size_t i = 0; i < count; ++i) box.text += "\n" + shown[i];
    // With 23 failures the box shows 20 lines and then "... e altri 3 errori"; MoreErrorsText is
    // not called with 0.
    if (shown.size() > count) box.text += "\n" + MoreErrorsText(shown.size() - count);
    for (const std::string& line : whole) {
        if (!box.details.empty()) box.details += '\n';
        box.details += line;
    }
    return box;
}

}  // namespace platform
