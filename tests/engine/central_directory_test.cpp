// The directory of an archive read in pieces, read whole, or kept as records
// whose members are made one at a time (as a listing makes them) gives the
// same members, even when its records fall across the pieces and are of the
// largest size a record has, and when one member's fields follow another's
// of a different kind.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/zip_central.h"
#include "support/temp_drives.h"
#include "support/zip_builder.h"

namespace {

// An extra field of `n` bytes in all (header included) that no reader knows.
std::string Filler(std::size_t n, char fill) {
    std::string f;
    f += '\xfe', f += '\xca';
    const std::size_t data = n - 4;
    f += static_cast<char>(data & 0xFF), f += static_cast<char>(data >> 8);
    return f + std::string(data, fill);
}

auto Fields(const engine::ZipMember& m) {
    return std::tie(m.name, m.raw, m.size, m.compSize, m.localOffset, m.crc, m.dosDateTime, m.externalAttr, m.utMtime,
                    m.method, m.flags, m.hostSystem, m.nameHadNul, m.nameFromField, m.zip64Missing, m.record);
}

}  // namespace

TEST(CentralDirectory, ReadInPiecesOrWholeTheMembersAreTheSame) {
    // Records of every size from small to the largest an extra field allows,
    // so that the directory (some MiB) has records across each boundary of
    // the pieces it is read in; names long and short, one with a UT field.
    std::vector<BuiltMember> members;
    for (int i = 0; i < 60; ++i) {
        std::string name = "dir" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".txt";
        if (i % 7 == 3) name = std::string(300 + i * 50, 'n') + std::to_string(i);
        std::string extra = Filler(i % 9 == 0 ? 0xFFFF : 4 + (i * 7919) % 60000, static_cast<char>('a' + i % 26));
        if (i == 10) extra = std::string("\x55\x54\x05\x00\x01\x00\xf1\x53\x65", 9) + Filler(30000, 'u');
        members.emplace_back(name, "data " + std::to_string(i), 3, 0100644u << 16, extra);
    }
    // Fields a member after them lacks: an extent check, a Unicode name, a
    // NUL in the name, a DOS host's attributes.
    members.emplace_back("check.txt", "c", 3, 0100644u << 16,
                         std::string("\x76\x6d\x0c\x00\x11\x22\x33\x44\x05\0\0\0\0\0\0\0", 16));
    members.emplace_back("plain.txt", "p");
    members.emplace_back("perch\x82.txt", "u", 0, 0x20, UnicodePathField("perch\x82.txt", "perch\xC3\xA9.txt"));
    members.emplace_back(std::string("nul\0.txt", 8), "n");
    members.emplace_back("caff\x8a.txt", "d", 0, 0x20);
    members.emplace_back("plain2.txt", "p");
    // Many small records besides, as a listing mostly meets them.
    for (int i = 0; i < 3000; ++i) members.emplace_back("small/" + std::to_string(i), "");

    TempDrives drives;
    const std::string host = drives.WriteFile("C:\\A.ZIP", BuildZip(members, "commento"));
    engine::ArchiveFile file;
    engine::CentralDirectory pieces, whole, records;
    std::vector<std::uint64_t> starts;
    std::string why;
    ASSERT_TRUE(engine::OpenArchiveFile(host, file, why)) << why;
    ASSERT_TRUE(engine::ReadCentralDirectory(file, pieces, why)) << why;
    ASSERT_TRUE(engine::ReadCentralDirectory(file, whole, why, true)) << why;
    ASSERT_TRUE(engine::ReadCentralRecords(file, records, starts, why)) << why;
    EXPECT_EQ(records.records, whole.records);
    EXPECT_EQ(records.comment, "commento");
    ASSERT_GT(whole.records.size(), std::size_t{2} << 20);  // three pieces
    EXPECT_TRUE(pieces.records.empty());
    EXPECT_EQ(pieces.comment, "commento");
    ASSERT_EQ(pieces.members.size(), members.size());
    ASSERT_EQ(whole.members.size(), members.size());
    ASSERT_EQ(starts.size(), members.size());
    engine::ZipMember one;  // made again for each record, as a listing does
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces.members[i].raw, members[i].name);
        EXPECT_TRUE(Fields(pieces.members[i]) == Fields(whole.members[i]));
        engine::MemberOfRecord(file, records, starts[i], one);
        EXPECT_TRUE(Fields(one) == Fields(whole.members[i]));
        EXPECT_EQ(one.haveExtentCheck, whole.members[i].haveExtentCheck);
        EXPECT_EQ(one.extentCrc, whole.members[i].extentCrc);
        EXPECT_EQ(one.extentLength, whole.members[i].extentLength);
    }
    EXPECT_EQ(pieces.members[10].utMtime, 1700000000);
    const std::size_t check = 60;
    EXPECT_TRUE(whole.members[check].haveExtentCheck);
    EXPECT_EQ(whole.members[check].extentCrc, 0x44332211u);
    EXPECT_EQ(whole.members[check + 2].name, "perch\xC3\xA9.txt");
    EXPECT_TRUE(whole.members[check + 2].nameFromField);
    EXPECT_TRUE(whole.members[check + 3].nameHadNul);
    EXPECT_EQ(whole.members[check + 4].name, "caff\xC3\xA8.txt");
}
