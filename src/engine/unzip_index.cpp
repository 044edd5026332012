/*
 * Finds archive members by name through two open-addressed tables of member numbers, one hashed
 * with slashes unified, the other with case folded too. Reserve must come before Add, which enters
 * a member in both. No names are kept, so `nameOf` must return what Add was given.
 */
#include "engine/unzip_index.h"

#include "system/bytes_text.h"

namespace engine {

namespace {

char Slashed(char c) { return c == '\\' ? '/' : c; }
char Folded(char c) { return platform::UpperAZ(Slashed(c)); }

template <char (*Key)(char)>
std::uint64_t Hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const char c : name) h = (h ^ static_cast<unsigned char>(Key(c))) * 1099511628211ull;
    // The tables index by the low bits, so the high ones are mixed in.
    return h ^ (h >> 29);
}

template <char (*Key)(char)>
bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Key(a[i]) != Key(b[i])) return false;
    return true;
}

// Needs a power-of-two size and a free slot, or the probe never ends; index + 1 keeps member 0
// distinct from an empty slot.
void Put(std::vector<std::uint32_t>& table, std::uint64_t hash, std::uint32_t index) {
    const std::size_t mask = table.size() - 1;
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (table[at] != 0) at = (at + 1) & mask;
    table[at] = index + 1;
}

template <char (*Key)(char)>
bool Collect(const std::vector<std::uint32_t>& table, std::string_view wanted,
             const std::function<std::string_view(std::uint32_t)>& nameOf, std::vector<std::uint32_t>& out) {
    if (table.empty()) return false;
    const std::size_t mask = table.size() - 1;
    bool any = false;
    // Goes on past a match up to the first empty slot, so duplicates all come out, in the order
    // added.
    for (std::size_t at = static_cast<std::size_t>(Hash<Key>(wanted)) & mask; table[at] != 0; at = (at + 1) & mask) {
        const std::uint32_t index = table[at] - 1;
        if (Same<Key>(nameOf(index), wanted)) {
            out.push_back(index);
            any = true;
        }
    }
    return any;
}

}  // namespace

void MemberNames::Reserve(std::size_t members) {
    // At most half full: a miss ends after a probe or two.
    std::size_t size = 16;
    while (size < 2 * members) size *= 2;
    exact_.assign(size, 0);
    folded_.assign(size, 0);
}

void MemberNames::Add(std::uint32_t index, std::string_view name) {
    Put(exact_, Hash<Slashed>(name), index);
    Put(folded_, Hash<Folded>(name), index);
}

bool MemberNames::Find(std::string_view wanted, const std::function<std::string_view(std::uint32_t)>& nameOf,
                       std::vector<std::uint32_t>& out) const {
    // The folded table is probed only when the exact one gave nothing.
    return Collect<Slashed>(exact_, wanted, nameOf, out) || Collect<Folded>(folded_, wanted, nameOf, out);
}

}  // namespace engine
