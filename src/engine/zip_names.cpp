/*
 * Turns stored member names into text, lists of names into a file spec and back, and a name into
 * path components below a destination. Decoding tries the Unicode path field, then the raw bytes,
 * then CP437, and replaces NULs whichever of them wins. SafeMemberPath cannot see a NUL that was
 * replaced, hence its separate argument for it. Quoting and splitting must change together, since
 * each relies on the other's rules.
 */
#include "engine/zip_names.h"

#include <zlib.h>

namespace engine {

using platform::IsWellFormedUtf8;

namespace {

// Indexed by the byte less 0x80: 0x82 takes entry 2, U+00E9. Each entry is below 0x10000, which
// AppendUtf8 relies on.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Writes at most three bytes, so `cp` must stay below 0x10000. U+00E9 becomes 0xC3 (0xC0 | 3) and
// 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// NUL bytes of a name as U+FFFD, everything else unchanged.
std::string WithoutNul(std::string_view name) {
    if (name.find('\0') == std::string_view::npos) return std::string(name);
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string Cp437ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        // Where char is signed, 0x82 would be negative, pass the test below and be copied as it
        // is.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else
            AppendUtf8(out, kCp437High[c - 0x80]);
    }
    return out;
}

bool IsWindowsHost(std::uint8_t host) { return host == 0 || host == 6 || host == 10 || host == 11 || host == 14; }

std::string DecodeMemberName(std::string_view raw, std::uint8_t host, std::string_view field, bool* fromField) {
    if (fromField) *fromField = false;
    // The Unicode path field: version 1, the CRC of the stored name, then UTF-8.
    if (field.size() > 5 && field[0] == 1) {
        const auto* f = reinterpret_cast<const unsigned char*>(field.data());
        // Least significant byte first; widened before the shift, so that a high top byte does not
        // run into the sign of an int.
        const uLong want = uLong(f[1]) | uLong(f[2]) << 8 | uLong(f[3]) << 16 | uLong(f[4]) << 24;
        // Taken over the stored bytes, not the decoded name: a field left behind when the member
        // was renamed no longer matches and is passed over.
        const uLong got =
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
        const std::string_view name = field.substr(5);
        if (got == want && IsWellFormedUtf8(name)) {
            if (fromField) *fromField = true;
            return WithoutNul(name);
        }
    }
    // The UTF-8 flag is not asked: only well-formed UTF-8 is taken as UTF-8,
    // and the bytes of a name from a host without code pages stay as they are.
    if (IsWellFormedUtf8(raw) || !IsWindowsHost(host)) return WithoutNul(raw);
    // The lone byte 0x82 from host 0 arrives here and becomes U+00E9; from host 3 it was returned
    // unchanged above. CP437 decoding keeps NUL bytes, so they are still found afterwards.
    return WithoutNul(Cp437ToUtf8(raw));
}

std::string NameInText(std::string_view name) {
    if (IsWellFormedUtf8(name)) return std::string(name);
    std::string out;
    out.reserve(name.size() * 2);
    // A Latin-1 byte is its own code point. One malformed byte puts the whole name through here,
    // its valid UTF-8 sequences included, so the result is for reading and not for finding the
    // member again.
    for (char c : name) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string SlashedName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string QuoteFileSpecName(std::string_view name) {
    // An empty name must be quoted, or splitting would lose it. Tabs need no quotes because only a
    // space separates names.
    if (!name.empty() && name.find_first_of(" \"") == std::string_view::npos) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

void ForEachFileSpecName(std::string_view spec, const std::function<void(const std::string& name)>& each) {
    size_t i = 0;
    const size_t n = spec.size();
    std::string name;
    while (i < n) {
        if (spec[i] == ' ') {
            ++i;
            continue;
        }
        name.clear();
        if (spec[i] == '"') {
            ++i;
            while (i < n) {
                if (spec[i] == '"') {
                    // A doubled quote stands for one and keeps the name open; a single one closes
                    // it. Thus "b ""c" gives b "c. Without a closing quote the name runs to the
                    // end of the spec.
                    if (i + 1 < n && spec[i + 1] == '"') {
                        name += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += spec[i++];
            }
            // Text glued to the closing quote belongs to the same name.
            while (i < n && spec[i] != ' ') name += spec[i++];
        } else {
            while (i < n && spec[i] != ' ') name += spec[i++];
        }
        // The string is cleared for the next name, so a callback that keeps it must copy it, as
        // SplitFileSpec does.
        each(name);
    }
}

std::vector<std::string> SplitFileSpec(std::string_view spec) {
    std::vector<std::string> names;
    ForEachFileSpecName(spec, [&names](const std::string& name) { names.push_back(name); });
    return names;
}

MemberPathResult SafeMemberPath(std::string_view name, bool hadNul) {
    MemberPathResult r;
    if (hadNul) {
        r.refusal = "nome con un carattere NUL";
        return r;
    }
    if (name.empty()) {
        r.refusal = "nome vuoto";
        return r;
    }
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            r.refusal = "nome con caratteri di controllo";
            return r;
        }
    if (IsSep(name[0])) {
        r.refusal = "percorso assoluto";
        return r;
    }
    if (name.size() >= 2 && IsLetter(name[0]) && name[1] == ':') {
        r.refusal = "percorso con lettera di unità";
        return r;
    }
    MemberPath p;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSep(name[i])) continue;
        const std::string_view comp = name.substr(start, i - start);
        start = i + 1;
        if (comp.empty() || comp == ".") continue;
        // Refused rather than resolved, even where it would stay inside, as in a/../b.
        if (comp == "..") {
            r.refusal = "percorso con componente \"..\"";
            return r;
        }
        p.parts.emplace_back(comp);
    }
    // Reached by names such as "." or "./", whose components all dropped out.
    if (p.parts.empty()) {
        r.refusal = "il nome indica la cartella di destinazione stessa";
        return r;
    }
    p.isDirectory = IsSep(name.back());
    r.path = std::move(p);
    return r;
}

}  // namespace engine
