// Which member of an update is kept, reused or taken fresh, and in what order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/zip_plan.h"

using namespace engine;
using namespace engine::zipadd;

namespace {

// The default size 10 and time 1000 are the same in File below, so Member("a") and File("a") agree
// and give R; a case spells out only the value that should differ.
ZipMember Member(const std::string& name, std::uint64_t size = 10, std::int64_t ut = 1000) {
    ZipMember m;
    m.name = m.raw = name;
    m.size = size;
    if (ut >= 0) m.utMtime = ut;  // negative: no time field
    return m;
}

ScanEntry File(const std::string& name, std::uint64_t size = 10, std::int64_t mtime = 1000) {
    // Static, so names placed in the arena outlive this call: the entries are read later, by
    // PlanMembers and by Text.
    static NameArena names;
    return MakeScanEntry(names, name, 0, size, mtime, 0644);
}

// The plan as text: K kept as it stands, R reused (kept, its file unchanged),
// F fresh; the earlier member's index or the file's name.
std::string Text(const Plan& plan, const std::vector<ScanEntry>& files) {
    std::string t;
    for (const Planned& p : plan.members) {
        if (!t.empty()) t += ' ';
        if (p.kind == Planned::Keep)
            t += (p.file == Planned::kNoFile ? "K" : "R") + std::to_string(p.oldIndex);
        else
            t += "F" + std::string(files[p.file].Member());
    }
    // Repeated members come after the planned ones, by earlier index: with a, a, x, x the second a
    // and the second x give "dup1 dup3".
    for (const std::uint32_t i : plan.repeated) t += " dup" + std::to_string(i);
    return t;
}

}  // namespace

TEST(ZipPlan, KeepsReusesAndTakesFresh) {
    struct Case {
        const char* what;
        std::vector<ZipMember> earlier;
        std::vector<ScanEntry> files;
        // Earlier members hold their archive order, a retaken one standing in its old place; files
        // with no earlier member follow in walk order, hence "R0 R1 R2 Fb".
        std::string plan;
        // Stays false when a file is merely gone, since its member is still kept.
        bool changed;
    } cases[] = {
        {"nothing changed, in walk order",
         {Member("a"), Member("b"), Member("c")},
         {File("a"), File("b"), File("c")},
         "R0 R1 R2",
         false},
        {"a new file in the middle of the walk",
         {Member("a"), Member("c"), Member("d")},
         {File("a"), File("b"), File("c"), File("d")},
         "R0 R1 R2 Fb",
         true},
        {"members in another order than the walk's",
         {Member("c"), Member("a"), Member("b")},
         {File("a"), File("b"), File("c")},
         "R0 R1 R2",
         false},
        {"a file gone, its member kept", {Member("a"), Member("b")}, {File("b")}, "K0 R1", false},
        {"another size, another time, no time field",
         {Member("a"), Member("b"), Member("c", 10, -1)},
         {File("a", 11), File("b", 10, 1001), File("c")},
         "Fa Fb Fc",
         true},
        {"a name twice: the first stands",
         {Member("a"), Member("a"), Member("x"), Member("x")},
         {File("a", 11)},
         "Fa K2 dup1 dup3",
         true},
        {"a new archive", {}, {File("b"), File("a")}, "Fb Fa", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Plan plan = PlanMembers(
            c.earlier.size(),
            [&](std::uint32_t i) {
                const ZipMember& m = c.earlier[i];
                // The time is passed on still optional, so a missing one stays distinct from any
                // real time and c is taken fresh.
                return EarlierEntry{KeptName(m), m.size, m.utMtime};
            },
            c.files);
        EXPECT_EQ(Text(plan, c.files), c.plan);
        EXPECT_EQ(plan.changed, c.changed);
    }
}
