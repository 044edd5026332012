// A restore extracts in batches of a hundred names on one component, which
// keeps its threads, the opened archive and its indexes from batch to batch.
// None of that may show: each batch gives the results, events and files that
// a component made afresh for it gives, also when the archive changes between
// batches or the component goes away between them with its threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/TUnzipFile.h"
#include "support/extraction_names.h"
#include "support/host_files.h"
#include "support/other_readers.h"
#include "support/temp_drives.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using engine::TUnzipFile;

namespace {

// What one extraction gave: its code, the members it named, and its events in order.
struct Outcome {
    int rc = 0;
    std::vector<std::string> failures;
    std::vector<std::string> events;
    bool operator==(const Outcome&) const = default;
};

Outcome Extract(TUnzipFile& unzip, const std::string& spec, const std::string& destination) {
    Outcome o;
    unzip.lpszZipFile = "C:\\A.ZIP";
    unzip.lpszDestination = destination;
    unzip.lpszFileSpec = spec;
    unzip.OnMinorCallback = [&o](const std::string& item, int percent, bool&) {
        o.events.push_back("minor " + item + " " + std::to_string(percent));
    };
    unzip.OnMajorCallback = [&o](const std::string& item, int percent, bool&) {
        o.events.push_back("major " + item + " " + std::to_string(percent));
    };
    o.rc = unzip.Execute(TUnzipFile::kActionExtract);
    for (const auto& f : unzip.MemberFailures()) o.failures.push_back(f.Name + ": " + f.Cause);
    if (o.failures.empty() && o.rc != 0) o.failures.push_back(unzip.ErrorText());
    return o;
}

std::string Data(int i, int version) {
    return "member " + std::to_string(i) + " version " + std::to_string(version) + std::string(40 + i % 90, 'x');
}

}  // namespace

TEST(UnzipBatches, KeptStateGivesWhatAFreshComponentGivesForEveryBatch) {
    const auto everyEvent = engine::seams::EventInterval.Replace([] { return 0; });
    constexpr int kMembers = 450, kBatch = 100;
    struct Case {
        const char* what;
        int damaged;       // a member whose data no longer matches its CRC (-1: none)
        int changeAfter;   // the archive is written anew after this batch (-1: never)
        int replaceAfter;  // the kept component is destroyed and made anew after this batch (-1: never)
    };
    const Case cases[] = {
        {"a damaged member and a missing name in middle batches", 257, -1, -1},
        {"the archive written anew between batches", -1, 1, -1},
        {"the component destroyed between batches, its threads with it", 140, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives drives;
        auto write = [&](int version) {
            std::vector<BuiltMember> members;
            for (int i = 0; i < kMembers; ++i)
                members.emplace_back("d" + std::to_string(i / 150) + "/f" + std::to_string(i), Data(i, version));
            std::string zip = BuildZip(members);
            if (c.damaged >= 0) {
                const std::size_t at = zip.find(members[c.damaged].data);
                ASSERT_NE(at, std::string::npos);
                zip[at + 10] ^= 1;
            }
            const std::string host = drives.WriteFile("C:\\A.ZIP", zip);
            if (c.damaged < 0) {
                EXPECT_EQ(OtherReadersRefusal(host), "");
            }
        };
        write(1);
        drives.MakeDir("C:\\KEPT");
        drives.MakeDir("C:\\FRESH");

        std::vector<std::string> specs;
        for (int first = 0; first < kMembers; first += kBatch) {
            std::vector<std::string> names;
            for (int i = first; i < std::min(kMembers, first + kBatch); ++i)
                names.push_back("d" + std::to_string(i / 150) + "/f" + std::to_string(i));
            if (first == kBatch) names.push_back("d9/absent");
            specs.push_back(FileSpecOf(names));
        }
        auto kept = std::make_unique<TUnzipFile>();
        for (std::size_t b = 0; b < specs.size(); ++b) {
            SCOPED_TRACE("batch " + std::to_string(b));
            const Outcome got = Extract(*kept, specs[b], "C:\\KEPT");
            TUnzipFile fresh;
            const Outcome want = Extract(fresh, specs[b], "C:\\FRESH");
            EXPECT_EQ(got, want);
            EXPECT_EQ(got.rc, got.failures.empty() ? 0 : TUnzipFile::kIncomplete);
            // Another size, so that the change shows whatever the clock's step.
            if (static_cast<int>(b) == c.changeAfter) write(2);
            if (static_cast<int>(b) == c.replaceAfter) kept = std::make_unique<TUnzipFile>();
        }
        // Every member restored from the archive as it was when its batch ran.
        for (const char* dest : {"C:\\KEPT", "C:\\FRESH"}) {
            for (int i = 0; i < kMembers; ++i) {
                const fs::path file =
                    fs::path(drives.Host(dest)) / ("d" + std::to_string(i / 150)) / ("f" + std::to_string(i));
                if (i == c.damaged) {
                    EXPECT_FALSE(fs::exists(file)) << file;
                    continue;
                }
                const int v = c.changeAfter >= 0 && i / kBatch > c.changeAfter ? 2 : 1;
                ASSERT_EQ(Slurp(file), Data(i, v)) << file;
            }
        }
        // The kept component read the directory once, and again only for the new archive.
        if (c.replaceAfter < 0) {
            EXPECT_EQ(kept->DirectoryReadsForTests(), c.changeAfter < 0 ? 1 : 2);
        }
    }
}
