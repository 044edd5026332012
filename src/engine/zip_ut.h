#pragma once
// The extended-timestamp extra field (id 0x5455): the modification time in
// seconds since the epoch, beside the DOS time that has no time zone and
// two-second steps. Written in local and central headers alike. Its writers
// mean the 32 bits as signed (1901 to 2038): the one encoder and the one
// decoder below read them so for every reader and writer of the engine.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine {

constexpr std::uint16_t kUtFieldId = 0x5455;
constexpr std::uint16_t kUtFieldSize = 5;  // flags (bit 0: mtime present) + 32-bit time

// False when the time does not fit the field's signed 32 bits (after January
// 2038, before December 1901): the member then has the DOS time only.
bool EncodeUtField(std::int64_t mtime, std::uint8_t out[kUtFieldSize]);

// The modification time the field's data (`len` bytes, past its id and size)
// holds; empty when it holds none. A negative time beside a DOS date of 2038 or
// later (`dosDateTime`, date << 16 | time; 0 when unknown) was written unsigned,
// past 2038, and is read so.
std::optional<std::int64_t> DecodeUtField(const unsigned char* data, std::size_t len, std::uint32_t dosDateTime = 0);

// The NTFS extra field (id 0x000a), as Windows tools write it: modification,
// access and creation times in 100-nanosecond steps since 1601, 64 bits each.
constexpr std::uint16_t kNtfsFieldId = 0x000a;

// The modification time (seconds since the epoch, rounded down) the field's
// data (past its id and size) holds; empty when it holds none.
std::optional<std::int64_t> DecodeNtfsField(const unsigned char* data, std::size_t len);

namespace zipadd {

// Whether a stored UT time stands for the file's time, to the second.
bool SameUtTime(std::int64_t stored, std::int64_t fileMtime);

}  // namespace zipadd

}  // namespace engine
