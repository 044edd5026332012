/*
 * Matches names against patterns of '*' and '?': WildcardMatch tries Glob on the whole pattern
 * first, then once more without a trailing ".*" when the name has no dot.
 */
#include "system/wildcard.h"

#include <cstddef>

#include "system/bytes_text.h"

namespace platform {

namespace {

// Iterative glob with single-star backtracking: linear in practice, no recursion.
bool Glob(std::string_view p, std::string_view s) {
    size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && UpperAZ(p[pi]) == UpperAZ(s[si])))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character and the rest of the pattern starts over:
            // "*ab" on "aab" fails at the second 'a', resumes from there and matches.
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}
}  // namespace

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (Glob(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && name.find('.') == std::string_view::npos)
        return Glob(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

}  // namespace platform
