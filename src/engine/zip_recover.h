#pragma once
// The members of an archive whose central directory cannot be read (a file
// cut short on a failing stick, a directory overwritten), found by walking
// their local headers from the start of the file. They come in the shape the
// directory reader gives (zip_central.h), so that a restore lists and
// extracts them as it does any archive's: each member's CRC is checked as it
// is extracted, so a damaged one is named and never restored.
//
// The file is outside input: every size it states is held against the
// file's own, and the walk reads at most a few times the file's bytes
// before it gives up on the rest.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/zip_central.h"

namespace engine {

// A header found whose member cannot be restored, and why (Italian).
struct LostMember {
    std::string name;  // as DecodeMemberName gives it
    std::string cause;
};

struct RecoveredMembers {
    CentralDirectory cd;  // members only: no records, cdStart where the walk ended
    // The first thousand, then (without a name) how many more, and whether
    // the walk stopped before the end.
    std::vector<LostMember> lost;
};

// Walks the local headers of `f` from its first one on: a member whose sizes
// its header states is taken when its data lies inside the file; one written
// as a stream (sizes after the data) when a signed data descriptor after its
// data states them, or, deflated, when the descriptor after the end of its
// deflate stream repeats what the stream inflates to. The walk ends at the central directory, at the end of the
// file, or at a member cut short; bytes that hold no header are passed over to
// the next one. False when no local header is found at all.
[[nodiscard]] bool RecoverMembers(const ArchiveFile& f, RecoveredMembers& out);

}  // namespace engine
