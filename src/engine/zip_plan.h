#pragma once
// The plan of an add: what the new archive holds, member by member and in
// order. The earlier archive's members come first, in their order, each kept
// as it stands (no file of its name), reused (its file has the size and time
// it was saved with, so it is kept too) or taken fresh from its file; then the
// files new to the archive, in walk order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/zip_central.h"
#include "engine/zip_scan.h"

namespace engine::zipadd {

// One per member of the new archive, kept to its end: small, as there is one per file.
struct Planned {
    enum Kind : std::uint8_t { Keep, Fresh };
    Kind kind : 1 = Keep;
    bool replacesOld : 1 = false;  // Fresh that takes the place of an earlier member
    bool settled : 1 = false;      // Keep: checked and found sound before the write
    bool drop : 1 = false;         // left out of the new archive
    std::uint8_t run : 4 = 0;      // where its data is deflated or its check made: job `job` of run `run`
    std::uint32_t oldIndex = 0;    // Keep, or Fresh replacing one: member of the earlier archive
    // Fresh: index into the walk's files. Keep: the unchanged file of that
    // name, to be taken again should the member prove damaged (kNoFile: none).
    std::uint32_t file = kNoFile;
    std::uint32_t job = 0;
    static constexpr std::uint32_t kNoFile = UINT32_MAX;
};
static_assert(sizeof(Planned) == 16);

struct Plan {
    std::vector<Planned> members;
    bool changed = false;  // anything fresh, or a member dropped: the archive is to be written
    // Members of the earlier archive whose name an earlier member already
    // has: the first one stands, these are dropped.
    std::vector<std::uint32_t> repeated;
};

// What the plan goes by of a member of the earlier archive: the name it is
// matched and written under (the name it is listed and restored under), its
// size and its time, if it has one.
struct EarlierEntry {
    std::string_view name;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;
};

// The name a kept member is matched and written under: its stored bytes, or
// the Unicode path field's name where that field gave the name.
const std::string& KeptName(const ZipMember& m);

// The earlier archive's `oldCount` members, asked for in order (each entry
// used only until the next is asked for); 0 for a new archive.
Plan PlanMembers(std::size_t oldCount, const std::function<EarlierEntry(std::uint32_t)>& earlier,
                 const std::vector<ScanEntry>& files);

// Why the members the plan keeps cannot be carried over (Italian), or empty:
// an encrypted one (as `encrypted` says of an earlier member) could be
// neither checked nor taken again.
std::string RefusedKept(const std::function<bool(std::uint32_t)>& encrypted, const Plan& plan);

}  // namespace engine::zipadd
