#pragma once
#include <string_view>

namespace platform {

// True when the text holds '*' or '?'.
bool HasWildcards(std::string_view text);

// Matches a file name against a pattern of '*' and '?' as Windows does:
// letters a-z without regard to case, and a trailing ".*" also matches a name
// without any dot, so "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace platform
