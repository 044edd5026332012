#include "engine/zip_plan.h"

#include <functional>
#include <string_view>
#include <unordered_set>

#include "engine/zip_ut.h"

namespace engine::zipadd {

namespace {

// The walk's files by member name: an open table of their indices (four
// bytes a slot, half of them free), the names staying where the walk put them.
class FilesByName {
public:
    explicit FilesByName(const std::vector<ScanEntry>& files) : files_(files) {
        std::size_t n = 16;
        while (n < 2 * files.size()) n *= 2;
        slots_.assign(n, kFree);
        for (std::uint32_t i = 0; i < files.size(); ++i) {
            std::size_t at = Hash(files[i].Member());
            while (slots_[at] != kFree) {
                // The first file of a name stands, as a lookup would find it.
                if (files_[slots_[at]].Member() == files[i].Member()) break;
                at = (at + 1) & (slots_.size() - 1);
            }
            if (slots_[at] == kFree) slots_[at] = i;
        }
    }
    // The file of that name, or SIZE_MAX.
    std::size_t Find(std::string_view name) const {
        for (std::size_t at = Hash(name); slots_[at] != kFree; at = (at + 1) & (slots_.size() - 1))
            if (files_[slots_[at]].Member() == name) return slots_[at];
        return SIZE_MAX;
    }

private:
    static constexpr std::uint32_t kFree = UINT32_MAX;
    std::size_t Hash(std::string_view s) const { return std::hash<std::string_view>{}(s) & (slots_.size() - 1); }
    const std::vector<ScanEntry>& files_;
    std::vector<std::uint32_t> slots_;
};

}  // namespace

const std::string& KeptName(const ZipMember& m) { return m.nameFromField ? m.name : m.raw; }

Plan PlanMembers(std::size_t oldCount, const std::function<EarlierEntry(std::uint32_t)>& earlier,
                 const std::vector<ScanEntry>& files) {
    Plan plan;
    std::vector<bool> taken(files.size(), false);
    // The earlier archive mostly lists its members in the order the walk
    // finds the files: each name is first looked for right after the last
    // one found, and only then by name.
    std::optional<FilesByName> byName;
    auto find = [&](std::string_view name, std::size_t next) {
        if (next < files.size() && files[next].Member() == name) return next;
        if (!byName) byName.emplace(files);
        return byName->Find(name);
    };
    std::unordered_set<std::string> unmatched;  // names of members no file has
    std::size_t next = 0, keptAlone = 0;
    std::vector<Planned>& members = plan.members;
    members.reserve(oldCount + files.size() / 64);
    for (std::size_t i = 0; i < oldCount; ++i) {
        const EarlierEntry m = earlier(static_cast<std::uint32_t>(i));
        const auto idx = static_cast<std::uint32_t>(i);
        const std::size_t f = find(m.name, next);
        // A name twice: the first member of that name stands.
        if (f == SIZE_MAX ? !unmatched.emplace(m.name).second : bool(taken[f])) {
            plan.repeated.push_back(idx);
            continue;
        }
        if (f == SIZE_MAX) {
            members.push_back({.kind = Planned::Keep, .oldIndex = idx});
            ++keptAlone;
            continue;
        }
        taken[f] = true;
        next = f + 1;
        const ScanEntry& file = files[f];
        const auto fi = static_cast<std::uint32_t>(f);
        if (m.size == file.size && m.mtime && SameUtTime(*m.mtime, file.mtime)) {
            members.push_back({.kind = Planned::Keep, .oldIndex = idx, .file = fi});
        } else {
            members.push_back({.kind = Planned::Fresh, .replacesOld = true, .oldIndex = idx, .file = fi});
            plan.changed = true;
        }
    }
    // The files new to the archive: as many as the walk found and the earlier members did not take.
    members.reserve(members.size() + (files.size() - (members.size() - keptAlone)));
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!taken[i]) {
            members.push_back({.kind = Planned::Fresh, .file = static_cast<std::uint32_t>(i)});
            plan.changed = true;
        }
    return plan;
}

std::string RefusedKept(const std::function<bool(std::uint32_t)>& encrypted, const Plan& plan) {
    for (const Planned& p : plan.members)
        if (p.kind == Planned::Keep && encrypted(p.oldIndex)) return "contiene file cifrati, non gestiti";
    return {};
}

}  // namespace engine::zipadd
