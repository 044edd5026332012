#pragma once
// The extended-timestamp extra field (id 0x5455): the modification time in
// seconds since the epoch, beside the DOS time that has no time zone and
// two-second steps. Written in local and central headers alike.
#include <cstdint>

namespace engine::zipadd {

constexpr std::uint16_t kUtFieldId = 0x5455;
constexpr std::uint16_t kUtFieldSize = 5;  // flags (bit 0: mtime present) + 32-bit time

// False when the time does not fit the field's 32 bits (the member then has the DOS time only).
bool EncodeUtField(std::int64_t mtime, std::uint8_t out[kUtFieldSize]);

// Whether a stored UT time stands for the file's time, to the second.
bool SameUtTime(std::int64_t stored, std::int64_t fileMtime);

}  // namespace engine::zipadd
