#pragma once
// Reading back what an add relies on: the members it keeps from the earlier
// archive, and the new archive before it replaces the earlier one. Data is
// inflated and its CRC checked by the extractor's own code, nothing written.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/zip_central.h"

namespace platform::zipadd {

// An archive opened for checking its members, from any number of threads.
class ArchiveCheck {
public:
    // Opens the file and reads its directory; false with the reason (Italian).
    bool Open(const std::string& host, std::string& why);
    const CentralDirectory& Directory() const { return cd_; }
    // Member `index`'s data: empty when sound or of a kind that cannot be judged
    // (a method the extractor does not know), otherwise the reason.
    std::string Member(std::uint32_t index) const;

private:
    ArchiveFile file_;
    CentralDirectory cd_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byOffset_;
};

// What the writer put into the archive, member by member, in order.
struct ExpectedMember {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// Reads a freshly written archive back on `threads` threads: its directory must
// list exactly `expected`, and each member's data must inflate to its size and
// CRC. Empty when it does, otherwise the reason (Italian).
std::string VerifyWrittenArchive(const std::string& host, const std::vector<ExpectedMember>& expected,
                                 unsigned threads);

}  // namespace platform::zipadd
