#pragma once
// The plan of an add: what the new archive holds, member by member and in
// order. The earlier archive's members come first, in their order, each kept
// as it stands (no file of its name), reused (its file has the size and time
// it was saved with, so it is kept too) or taken fresh from its file; then the
// files new to the archive, in walk order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/zip_central.h"
#include "engine/zip_scan.h"

namespace engine::zipadd {

// One per member of the new archive, kept to its end: the small fields first, so that it packs.
struct Planned {
    enum Kind : std::uint8_t { Keep, Fresh } kind = Keep;
    bool replacesOld = false;    // Fresh that takes the place of an earlier member
    bool settled = false;        // Keep: checked and found sound before the write
    bool drop = false;           // left out of the new archive
    std::uint32_t oldIndex = 0;  // Keep, or Fresh replacing one: member of the earlier archive
    // Fresh: index into the walk's files. Keep: the unchanged file of that
    // name, to be taken again should the member prove damaged (SIZE_MAX: none).
    std::size_t file = SIZE_MAX;
    std::size_t run = 0, job = 0;  // where its data is deflated or its check made
};

struct Plan {
    std::vector<Planned> members;
    bool changed = false;  // anything fresh, or a member dropped: the archive is to be written
    // Members of the earlier archive whose name an earlier member already
    // has: the first one stands, these are dropped.
    std::vector<std::uint32_t> repeated;
};

// The name a kept member is matched and written under: the name it is listed
// and restored under (its stored bytes, or the Unicode path field's name where
// that field gave the name).
const std::string& KeptName(const ZipMember& m);

// `earlier` is null for a new archive.
Plan PlanMembers(const CentralDirectory* earlier, const std::vector<ScanEntry>& files);

// Why the members the plan keeps cannot be carried over (Italian), or empty:
// an encrypted one could be neither checked nor taken again.
std::string RefusedKept(const CentralDirectory& earlier, const Plan& plan);

}  // namespace engine::zipadd
