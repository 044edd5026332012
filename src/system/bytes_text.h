#pragma once
// Script values, member names and paths are byte strings. These are the
// program's one upper-caser and one UTF-8 check, for the engine and the
// windows alike. Qt-free.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Upper-cases the letters a-z only; accented letters and every other byte stay.
// Names and script keys match under this folding.
std::string UpperAZ(std::string_view text);
inline char UpperAZ(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Equal, and starting with, under that folding.
bool EqualsUpperAZ(std::string_view a, std::string_view b);
bool StartsWithUpperAZ(std::string_view text, std::string_view prefix);

// Length of the well-formed UTF-8 sequence that starts at `at` (1 for ASCII),
// 0 when none does; `cp` receives its code point. Overlong forms, surrogates and
// code points past U+10FFFF are not well formed.
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t at, char32_t& cp);

// True when every byte belongs to a well-formed UTF-8 sequence.
bool IsWellFormedUtf8(std::string_view bytes);

}  // namespace platform
