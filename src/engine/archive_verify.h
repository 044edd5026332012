#pragma once
// Reading an archive back after it was written: every member's data is
// decompressed and its CRC compared with the one the central directory holds.
#include <string>

namespace engine {

// Empty when the archive at the Windows-form path is whole; otherwise the
// reason (Italian), naming the first member that does not read back. A set
// over several media is not read (its other media would have to be asked for).
[[nodiscard]] std::string VerifyArchive(const std::string& winPath);

}  // namespace engine
