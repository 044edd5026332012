#pragma once
// Small archives built byte by byte, for what no tool writes on request: names
// of any bytes from any host, directories marked only by attribute, comments
// that hold a second archive. Members are stored (not compressed).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct BuiltMember {
    BuiltMember(std::string n, std::string d, std::uint8_t h = 3, std::uint32_t attr = 0100644u << 16,
                std::string x = {})
        : name(std::move(n)), data(std::move(d)), host(h), externalAttr(attr), extra(std::move(x)) {}
    std::string name;  // the stored bytes, as they are
    std::string data;
    std::uint8_t host;  // "version made by", upper byte
    std::uint32_t externalAttr;
    std::string extra;  // extra fields, in both headers
    std::uint16_t flags = 0;
};

// An archive of `members` followed by `comment`. Offsets are counted from the
// first byte returned plus `base` (the bytes that will stand in front of it).
std::string BuildZip(const std::vector<BuiltMember>& members, const std::string& comment = {}, std::uint64_t base = 0);

// The Unicode path extra field (0x7075) giving `utf8` as the name stored as `raw`.
std::string UnicodePathField(const std::string& raw, const std::string& utf8);
