/*
 * Matches the earlier archive's members to the walk's files by name in one pass, then appends the
 * files no member claimed. The plan holds only indices into both lists, so they must stay
 * unchanged while it is used. RefusedKept runs on a finished plan, with the same directory it was
 * made from.
 */
#include "engine/zip_plan.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/zip_ut.h"

namespace engine::zipadd {

const std::string& KeptName(const ZipMember& m) { return m.nameFromField ? m.name : m.raw; }

Plan PlanMembers(const CentralDirectory* earlier, const std::vector<ScanEntry>& files) {
    Plan plan;
    const std::size_t oldCount = earlier ? earlier->members.size() : 0;
    plan.members.reserve(oldCount + files.size());
    std::vector<bool> taken(files.size(), false);
    // The earlier archive mostly lists its members in the order the walk
    // finds the files: each name is first looked for right after the last
    // one found, and only then by name.
    std::unordered_map<std::string_view, std::size_t> byName;
    // Built on the first miss only; emplace keeps the lower index if two files share a name.
    auto find = [&](const std::string& name, std::size_t next) {
        if (next < files.size() && files[next].Member() == name) return next;
        if (byName.empty()) {
            byName.reserve(files.size());
            for (std::size_t i = 0; i < files.size(); ++i) byName.emplace(files[i].Member(), i);
        }
        const auto hit = byName.find(name);
        return hit == byName.end() ? SIZE_MAX : hit->second;
    };
    // The views point into the earlier members' own strings, which KeptName returns by reference,
    // not copies.
    std::unordered_set<std::string_view> unmatched;  // names of members no file has
    std::size_t next = 0;
    for (std::size_t i = 0; i < oldCount; ++i) {
        const ZipMember& m = earlier->members[i];
        const auto idx = static_cast<std::uint32_t>(i);
        const std::string& name = KeptName(m);
        // With members a, b, a and files a, b, c, the third member misses at c, is found by name
        // at 0, already taken, and goes to `repeated`; c is added last.
        const std::size_t f = find(name, next);
        // A name twice: the first member of that name stands.
        if (f == SIZE_MAX ? !unmatched.insert(name).second : bool(taken[f])) {
            plan.repeated.push_back(idx);
            continue;
        }
        // `next` stays put, so a deleted file doesn't break the run of direct hits.
        if (f == SIZE_MAX) {
            plan.members.push_back({.kind = Planned::Keep, .oldIndex = idx});
            continue;
        }
        taken[f] = true;
        next = f + 1;
        const ScanEntry& file = files[f];
        // A member without a stored UT time is always taken fresh, even at equal size.
        if (m.size == file.size && m.utMtime && SameUtTime(*m.utMtime, file.mtime)) {
            plan.members.push_back({.kind = Planned::Keep, .oldIndex = idx, .file = f});
        } else {
            plan.members.push_back({.kind = Planned::Fresh, .replacesOld = true, .oldIndex = idx, .file = f});
            plan.changed = true;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!taken[i]) {
            plan.members.push_back({.kind = Planned::Fresh, .file = i});
            plan.changed = true;
        }
    return plan;
}

std::string RefusedKept(const CentralDirectory& earlier, const Plan& plan) {
    // Bit 0 of the flags marks encryption. An encrypted member replaced by a fresh file doesn't
    // block the add.
    for (const Planned& p : plan.members)
        if (p.kind == Planned::Keep && (earlier.members[p.oldIndex].flags & 1))
            return "contiene file cifrati, non gestiti";
    return {};
}

}  // namespace engine::zipadd
