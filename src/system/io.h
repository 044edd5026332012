#pragma once
// Reads and writes on a descriptor, each retried when a signal interrupts it
// and carried on after a partial transfer, all with one convention: the
// result is 0 when all went well, otherwise the system's error code (errno),
// which the caller words through the cause table. errno itself is left as the
// system call left it and is no part of the result.
//
// A full read that meets the end of the file first returns kEndOfFile, which
// is no errno: the file was shorter than its caller knew, which is not a
// failure of the system, and callers say different things about it (the file
// changed, the archive is truncated, the two files differ), so each chooses
// its own words instead of inheriting EIO's.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What PreadFull returns when the file ends before `n` bytes were read.
inline constexpr int kEndOfFile = -1;

// Writes all `n` bytes of `data` at the descriptor's position. ENOSPC for a
// write that makes no progress (the kernel's way to say the device is full).
[[nodiscard]] int WriteFull(int fd, const void* data, std::size_t n);

// Writes all `n` bytes of `data` at offset `at`, leaving the position alone;
// ENOSPC as WriteFull.
[[nodiscard]] int PwriteFull(int fd, const void* data, std::size_t n, std::uint64_t at);

// Reads exactly `n` bytes at offset `at`: 0, the error, or kEndOfFile. The
// buffer's contents past what was read are unspecified after a failure.
[[nodiscard]] int PreadFull(int fd, void* buf, std::size_t n, std::uint64_t at);

// One read at the position (or at offset `at`), retried when interrupted:
// `got` is what came, 0 at the end of the file.
[[nodiscard]] int ReadSome(int fd, void* buf, std::size_t n, std::size_t& got);
[[nodiscard]] int PreadSome(int fd, void* buf, std::size_t n, std::uint64_t at, std::size_t& got);

// Reads at the position until `n` bytes came or the file ended: `got` is what
// came, also when an error stopped the reading.
[[nodiscard]] int ReadUpTo(int fd, void* buf, std::size_t n, std::size_t& got);

// Appends to `out` everything from the position to the end of the file; what
// came before an error stays appended.
[[nodiscard]] int ReadUntilEnd(int fd, std::string& out);

}  // namespace platform
