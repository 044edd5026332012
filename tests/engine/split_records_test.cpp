// The record rewrites a split set needs where the zip64 extra field carries
// the offset: fixtures of other tools have none of them below 4 GiB.
#include "engine/split_records.h"

#include <gtest/gtest.h>

using namespace engine;
using namespace engine::split;

namespace {

// A central record for "n.bin" whose sizes and offset all live in the zip64 field.
std::string Zip64Record(std::uint64_t usize, std::uint64_t csize, std::uint64_t offset, bool diskInExtra) {
    std::string extra;
    Put16(extra, 0x0001);
    Put16(extra, static_cast<std::uint16_t>(diskInExtra ? 28 : 24));
    Put64(extra, usize);
    Put64(extra, csize);
    Put64(extra, offset);
    if (diskInExtra) Put32(extra, 3);
    Put16(extra, 0x5455);  // a UT field after it, kept as it is
    Put16(extra, 5);
    extra += std::string("\x01\x10\x20\x30\x40", 5);
    std::string r;
    Put32(r, kCentralSig);
    Put16(r, 45);
    Put16(r, 45);
    Put16(r, 0);
    Put16(r, 8);
    Put16(r, 0);
    Put16(r, 0);
    Put32(r, 0x12345678);
    Put32(r, 0xFFFFFFFF);
    Put32(r, 0xFFFFFFFF);
    Put16(r, 5);
    Put16(r, static_cast<std::uint16_t>(extra.size()));
    Put16(r, 0);
    Put16(r, diskInExtra ? 0xFFFF : 2);
    Put16(r, 0);
    Put32(r, 0);
    Put32(r, 0xFFFFFFFF);
    return r + "n.bin" + extra;
}

// A central record for "n.bin" with every value in its fixed part.
std::string NarrowRecord(std::uint32_t offset, std::uint16_t disk) {
    std::string r;
    Put32(r, kCentralSig);
    Put16(r, 20);
    Put16(r, 20);
    Put16(r, 0);
    Put16(r, 8);
    Put16(r, 0);
    Put16(r, 0);
    Put32(r, 0x12345678);
    Put32(r, 700);
    Put32(r, 900);
    Put16(r, 5);
    Put16(r, 0);
    Put16(r, 0);
    Put16(r, disk);
    Put16(r, 0);
    Put32(r, 0);
    Put32(r, offset);
    return r + "n.bin";
}

}  // namespace

TEST(SplitRecords, Zip64OffsetAndDiskArePatchedAndRebuilt) {
    for (const bool diskInExtra : {false, true}) {
        SCOPED_TRACE(diskInExtra ? "disk in the zip64 field" : "disk in the fixed part");
        std::string cd = Zip64Record(5'000'000'000, 4'900'000'000, 7'000'000'000, diskInExtra);
        std::string why;
        auto entries = ParseCentralDirectory(cd, 1, why);
        ASSERT_TRUE(entries) << why;
        EXPECT_EQ((*entries)[0].offset, 7'000'000'000u);
        EXPECT_EQ((*entries)[0].disk, diskInExtra ? 3u : 2u);
        EXPECT_EQ((*entries)[0].compSize, 4'900'000'000u);

        // A segment's relative offset goes where the record keeps it.
        const std::size_t before = cd.size();
        ASSERT_TRUE(PatchLocation(cd, (*entries)[0], 1, 123456));
        EXPECT_EQ(cd.size(), before);
        auto patched = ParseCentralDirectory(cd, 1, why);
        ASSERT_TRUE(patched) << why;
        EXPECT_EQ((*patched)[0].offset, 123456u);
        EXPECT_EQ((*patched)[0].disk, 1u);
        EXPECT_EQ((*patched)[0].uncompSize, 5'000'000'000u);

        // Joined into one file: small offsets leave the zip64 field, large ones stay in it.
        for (const std::uint64_t offset : {std::uint64_t{4096}, std::uint64_t{9'000'000'000}}) {
            const std::string one = RebuildForSingleFile(cd, (*patched)[0], offset);
            auto back = ParseCentralDirectory(one, 1, why);
            ASSERT_TRUE(back) << why;
            EXPECT_EQ((*back)[0].offset, offset);
            EXPECT_EQ((*back)[0].disk, 0u);
            EXPECT_EQ((*back)[0].compSize, 4'900'000'000u);
            EXPECT_EQ((*back)[0].uncompSize, 5'000'000'000u);
            EXPECT_EQ((*back)[0].name, "n.bin");
            EXPECT_NE(one.find(std::string("\x55\x54\x05\x00\x01\x10\x20\x30\x40", 9)), std::string::npos);
        }
    }
}

TEST(SplitRecords, EndRecordsRoundTrip) {
    EndInfo e;
    e.thisDisk = 4;
    e.cdDisk = 3;
    e.entriesOnDisk = 7;
    e.entriesTotal = 70000;  // past 16 bits: zip64 records
    e.cdSize = 4'000'000;    // room for 70,000 entries
    e.cdOffset = 99;
    e.totalDisks = 5;
    e.comment = "nota";
    const std::string end = BuildEnd(e, 500);
    EXPECT_EQ(end.size(), EndLength(e));
    std::string why;
    const std::string file = std::string(500, 'x') + end;
    auto back = FindEnd(file, file.size(), {}, why);
    ASSERT_TRUE(back) << why;
    EXPECT_TRUE(EndIsPossible(*back, why)) << why;
    EXPECT_TRUE(back->zip64);
    EXPECT_EQ(back->start, 500u);
    EXPECT_EQ(back->thisDisk, 4u);
    EXPECT_EQ(back->cdDisk, 3u);
    EXPECT_EQ(back->entriesTotal, 70000u);
    EXPECT_EQ(back->entriesOnDisk, 7u);
    EXPECT_EQ(back->totalDisks, 5u);
    EXPECT_EQ(back->comment, "nota");
}

TEST(SplitRecords, LocatorOffsetsAreCheckedBeforeTheyAreUsed) {
    // The last of two disks, its directory all on the first: nothing of the
    // directory is looked for in this file.
    EndInfo e;
    e.zip64 = true;
    e.thisDisk = 1;
    e.totalDisks = 2;
    e.entriesOnDisk = e.entriesTotal = 2;
    e.cdSize = 200;
    e.cdOffset = 300;
    const std::string end = BuildEnd(e, 500);
    const std::size_t locatorOffsetAt = kZip64EndFixedSize + 8;
    const std::string tailOfFile = std::string(30, 'x') + end;
    // The tail is the whole file, or the end of a larger one.
    for (const std::uint64_t fileSize : {std::uint64_t{tailOfFile.size()}, std::uint64_t{100'000}}) {
        const std::uint64_t tailStart = fileSize - tailOfFile.size();
        // Offsets before the tail, inside the record, past the file, and those
        // that wrap when added to.
        for (const std::uint64_t offset :
             {std::uint64_t{0}, tailStart + 29, tailStart + 31, fileSize, ~std::uint64_t{0},
              ~std::uint64_t{0} - kZip64EndFixedSize + 1, ~std::uint64_t{0} - kZip64LocatorSize}) {
            SCOPED_TRACE(std::to_string(fileSize) + " bytes, record at " + std::to_string(offset));
            std::string tail = tailOfFile;
            Set64(tail, 30 + locatorOffsetAt, offset);
            std::string why;
            const auto found = FindEnd(tail, fileSize, {}, why);
            // Not where the locator says: right before the locator, where it is.
            ASSERT_TRUE(found) << why;
            EXPECT_TRUE(found->zip64);
            EXPECT_EQ(found->start, tailStart + 30);
            EXPECT_EQ(found->cdSize, 200u);
            EXPECT_EQ(found->totalDisks, 2u);
            // With no zip64 record before the locator either (or none within
            // the bytes given), the classic record stands alone.
            tail.replace(30, 4, "JUNK");
            for (const std::string_view t : {std::string_view(tail), std::string_view(tail).substr(40)}) {
                const auto classic = FindEnd(t, fileSize, {}, why);
                ASSERT_TRUE(classic) << why;
                EXPECT_FALSE(classic->zip64);
                EXPECT_EQ(classic->start, tailStart + 30 + kZip64EndFixedSize + kZip64LocatorSize);
                EXPECT_EQ(classic->thisDisk, 1u);
            }
        }
    }
}

// A record without a zip64 field, at each side of the bounds of its fixed
// fields: patched in place only while the value fits them below their
// largest (which says "see the zip64 field"); joined into one file, an offset
// from 4 GiB less one on goes to a zip64 field.
TEST(SplitRecords, NarrowRecordsAtTheBoundsOfTheirFields) {
    const std::string cd = NarrowRecord(1000, 1);
    std::string why;
    const auto entries = ParseCentralDirectory(cd, 1, why);
    ASSERT_TRUE(entries) << why;
    struct Row {
        const char* what;
        std::uint32_t disk;
        std::uint64_t offset;
        bool patched;
    } rows[] = {
        {"offset of 4 GiB less two", 1, 0xFFFFFFFEu, true},    {"offset of 4 GiB less one", 1, 0xFFFFFFFFu, false},
        {"offset of 4 GiB", 1, std::uint64_t{1} << 32, false}, {"disk number 0xFFFE", 0xFFFE, 1000, true},
        {"disk number 0xFFFF", 0xFFFF, 1000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string patched = cd;
        ASSERT_EQ(PatchLocation(patched, (*entries)[0], r.disk, r.offset), r.patched);
        if (r.patched) {
            const auto back = ParseCentralDirectory(patched, 1, why);
            ASSERT_TRUE(back) << why;
            EXPECT_EQ((*back)[0].offset, r.offset);
            EXPECT_EQ((*back)[0].disk, r.disk);
        }
        const std::string one = RebuildForSingleFile(cd, (*entries)[0], r.offset);
        const auto joined = ParseCentralDirectory(one, 1, why);
        ASSERT_TRUE(joined) << why;
        EXPECT_EQ((*joined)[0].offset, r.offset);
        EXPECT_EQ((*joined)[0].disk, 0u);
        EXPECT_EQ((*joined)[0].offsetSlot != 0, r.offset >= 0xFFFFFFFFu);
        EXPECT_EQ((*joined)[0].compSize, 700u);
        EXPECT_EQ((*joined)[0].uncompSize, 900u);
    }
}
