#pragma once
// Member names of zip archives: how stored name bytes become the one name that
// the list, the overwrite check and the extraction all use; how a list of names
// travels in a file spec; and which names may be written below a destination.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/bytes_text.h"

namespace engine {

// CP437 bytes as UTF-8 (0x00-0x7F unchanged), the code page of DOS-era archivers.
std::string Cp437ToUtf8(std::string_view bytes);

// Whether a member's host ("version made by", upper byte) is one whose file
// systems are those of MS-DOS and Windows: FAT (0), HPFS (6), NTFS (10 in the
// format's table, 11 as Info-ZIP numbers it) and VFAT (14). Their archivers
// write names in the OEM code page and mark directories by attribute 0x10.
bool IsWindowsHost(std::uint8_t hostSystem);

// The name shown and used for a member: the Unicode path field (0x7075) when it
// is valid for these name bytes; else the bytes themselves when they are
// well-formed UTF-8 or the member was made on a host other than MS-DOS or
// Windows (a Unix name is bytes, and comes back as the same bytes); else their
// CP437 reading. A NUL byte becomes U+FFFD so that the name can never be cut
// short into another one. `unicodePathField` is the field's data (empty when
// absent); `fromField`, when given, tells whether the field gave the name.
std::string DecodeMemberName(std::string_view raw, std::uint8_t hostSystem, std::string_view unicodePathField,
                             bool* fromField = nullptr);

// A name as text in a message: itself when it is UTF-8, else read as Latin-1
// (as the windows show byte strings), so that a message stays UTF-8 throughout.
std::string NameInText(std::string_view name);

// A name with "\" turned into "/" (archivers of Windows write either).
std::string SlashedName(std::string_view name);

// The file spec: names separated by single spaces; a name holding a space or a
// double quote (or an empty name) is written between double quotes, a double
// quote inside it doubled. Splitting honours the quotes; runs of unquoted spaces
// separate like one.
std::string QuoteFileSpecName(std::string_view name);
std::vector<std::string> SplitFileSpec(std::string_view spec);
// The same names one at a time, into `name` (its room used again), without a
// string for each of the spec's names at once.
void ForEachFileSpecName(std::string_view spec, const std::function<void(const std::string& name)>& each);

// Where a member may be written: its components below the destination, or why
// it may not. Both "/" and "\" separate; "." components and doubled separators
// drop out. Refused: empty names, names naming the destination itself, absolute
// names, drive letters, ".." components, control characters, NUL.
struct MemberPath {
    std::vector<std::string> parts;  // at least one
    bool isDirectory = false;        // the name ends with a separator
};
struct MemberPathResult {
    std::optional<MemberPath> path;
    std::string refusal;  // Italian, when `path` is empty
};
MemberPathResult SafeMemberPath(std::string_view name, bool hadNul);

}  // namespace engine
