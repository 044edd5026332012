#include "engine/zip_plan.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/zip_ut.h"

namespace engine::zipadd {

const std::string& KeptName(const ZipMember& m) {
    return m.nameFromField ? m.name : m.raw;
}

Plan PlanMembers(const CentralDirectory* earlier, const std::vector<ScanEntry>& files) {
    Plan plan;
    const std::size_t oldCount = earlier ? earlier->members.size() : 0;
    plan.members.reserve(oldCount + files.size());
    std::vector<bool> taken(files.size(), false);
    std::unordered_map<std::string_view, std::size_t> byName;
    byName.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) byName.emplace(files[i].member, i);
    std::unordered_set<std::string_view> kept;
    kept.reserve(oldCount);
    for (std::size_t i = 0; i < oldCount; ++i) {
        const ZipMember& m = earlier->members[i];
        const auto idx = static_cast<std::uint32_t>(i);
        const std::string& name = KeptName(m);
        if (!kept.insert(name).second) {
            plan.repeated.push_back(idx);
            continue;
        }
        const auto hit = byName.find(name);
        if (hit == byName.end()) {
            plan.members.push_back({Planned::Keep, idx});
            continue;
        }
        const ScanEntry& f = files[hit->second];
        taken[hit->second] = true;
        if (m.size == f.size && m.utMtime >= 0 && SameUtTime(m.utMtime, f.mtime)) {
            plan.members.push_back({Planned::Keep, idx, hit->second});
        } else {
            plan.members.push_back({Planned::Fresh, idx, hit->second, true});
            plan.changed = true;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!taken[i]) {
            plan.members.push_back({Planned::Fresh, 0, i, false});
            plan.changed = true;
        }
    return plan;
}

std::string RefusedKept(const CentralDirectory& earlier, const Plan& plan) {
    for (const Planned& p : plan.members)
        if (p.kind == Planned::Keep && (earlier.members[p.oldIndex].flags & 1))
            return "contiene file cifrati, non gestiti";
    return {};
}

}  // namespace engine::zipadd
