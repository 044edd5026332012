#pragma once
// Zip records: their signatures and sizes, and their little-endian fields
// read from and written into bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

// Signatures and fixed sizes of the records an archive is made of.
inline constexpr std::uint32_t kLocalSig = 0x04034b50;
inline constexpr std::uint32_t kCentralSig = 0x02014b50;
inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSig = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr std::size_t kLocalFixedSize = 30;
inline constexpr std::size_t kCentralFixedSize = 46;
inline constexpr std::size_t kEndFixedSize = 22;
inline constexpr std::size_t kZip64EndFixedSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
// "Version made by" of every record this engine writes: Unix, version 6.3 of the format.
inline constexpr std::uint16_t kMadeByUnix = 3 << 8 | 63;

inline std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t Get32(const unsigned char* p) {
    // Widened before shifting: as an int, a top byte of 0x80 or more would not fit after << 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t Get64(const unsigned char* p) {
    return std::uint64_t(Get32(p)) | std::uint64_t(Get32(p + 4)) << 32;
}

inline void Put16(std::string& out, std::uint16_t v) {
    // 0x1234 is appended as 34 12.
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Overwrites a field in place.
inline void Set16(std::string& buf, std::size_t at, std::uint16_t v) {
    // The string does not grow here, so at + 1 must already lie inside it.
    buf[at] = static_cast<char>(v & 0xFF);
    buf[at + 1] = static_cast<char>(v >> 8);
}
inline void Set32(std::string& buf, std::size_t at, std::uint32_t v) {
    Set16(buf, at, static_cast<std::uint16_t>(v & 0xFFFF));
    Set16(buf, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace engine
