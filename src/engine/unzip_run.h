#pragma once
// An extraction on every core the process may use. Members are read, checked,
// inflated and written on worker threads, each by the thread that took it; the
// calling thread sees their progress in member order (its events may run the
// window system), and a file is given its name only once the calling thread
// has passed its events without a cancel, so that nothing appears after the
// operator asked to stop. Files that wait for their names, and member data
// held in memory, are bounded.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/unzip_extract.h"

namespace engine {

// On the calling thread, in list order: member `position` of the list has
// `done` of its bytes written (0 as it starts). False cancels it and the rest.
using MemberProgress = std::function<bool(std::size_t position, std::uint64_t done)>;

// Extracts the members `chosen` (indices into the reader's directory, whose
// `byOffset` must be set) into `tree` on up to `threads` workers. For each
// position: empty when the member was restored, otherwise why not (Italian).
std::vector<std::string> ExtractMembers(const ArchiveReader& reader, const std::vector<std::uint32_t>& chosen,
                                        DestinationTree& tree, unsigned threads, const MemberProgress& progress);

}  // namespace engine
