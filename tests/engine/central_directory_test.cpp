// The directory of an archive read in pieces, as a listing reads it, gives
// the members it gives when read whole, as an update reads it, even when its
// records fall across the pieces and are of the largest size a record has.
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
    // Many small records besides, as a listing mostly meets them.
    for (int i = 0; i < 3000; ++i) members.emplace_back("small/" + std::to_string(i), "");

    TempDrives drives;
    const std::string host = drives.WriteFile("C:\\A.ZIP", BuildZip(members, "commento"));
    engine::ArchiveFile file;
    engine::CentralDirectory pieces, whole;
    std::string why;
    ASSERT_TRUE(engine::OpenArchiveFile(host, file, why)) << why;
    ASSERT_TRUE(engine::ReadCentralDirectory(file, pieces, why)) << why;
    ASSERT_TRUE(engine::ReadCentralDirectory(file, whole, why, true)) << why;
    ASSERT_GT(whole.records.size(), std::size_t{2} << 20);  // three pieces
    EXPECT_TRUE(pieces.records.empty());
    EXPECT_EQ(pieces.comment, "commento");
    ASSERT_EQ(pieces.members.size(), members.size());
    ASSERT_EQ(whole.members.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces.members[i].raw, members[i].name);
        EXPECT_TRUE(Fields(pieces.members[i]) == Fields(whole.members[i]));
    }
    EXPECT_EQ(pieces.members[10].utMtime, 1700000000);
}
