/*
 * Compares text without regard to the case of ASCII letters and checks UTF-8 byte by byte,
 * independently of the locale. IsWellFormedUtf8 steps through the text with Utf8SequenceAt, which
 * decodes one character and returns its length, or 0 when the bytes there are not valid.
 */
#include "system/bytes_text.h"

#include <cstdint>
#include <cstring>

namespace platform {

std::string UpperAZ(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpperAZ(c);
    return out;
}

bool StartsWithUpperAZ(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (UpperAZ(text[i]) != UpperAZ(prefix[i])) return false;
    return true;
}

// With equal sizes the prefix test covers the whole text.
bool EqualsUpperAZ(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithUpperAZ(a, b); }

// `at` must lie inside `b`, and `cp` is meaningful only when the result is not 0. C3 A9 starts
// with cp 3, then (3 << 6) | 0x29 gives U+00E9, length 2.
std::size_t Utf8SequenceAt(std::string_view b, std::size_t at, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, min = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (at + len > b.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    // Refuses overlong forms (E0 80 AF decodes to 0x2F, below 0x800), surrogates, and values past
    // the Unicode range such as F4 90 80 80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool IsWellFormedUtf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        // Eight ASCII bytes at a time: most names are ASCII throughout.
        if (i + 8 <= bytes.size()) {
            std::uint64_t eight;
            std::memcpy(&eight, bytes.data() + i, 8);
            // A set high bit in any of the eight bytes means a non-ASCII byte, whatever the byte
            // order.
            if ((eight & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t len = Utf8SequenceAt(bytes, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace platform
