// The directory of an archive read in pieces, read whole, or kept as records
// whose members are made one at a time (as a listing makes them) gives the
// same members, even when its records fall across the pieces and are of the
// largest size a record has, and when one member's fields follow another's
// of a different kind.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/TUnzipFile.h"
#include "engine/split_records.h"
#include "engine/zip_bytes.h"
#include "engine/zip_central.h"
#include "support/host_files.h"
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

// Where an archive that BuildZip made (no comment) keeps its directory, and
// where its last record starts.
struct DirectoryPlace {
    std::size_t start = 0, size = 0, lastRecord = 0;
};
DirectoryPlace PlaceOf(const std::string& zip) {
    const auto* end = reinterpret_cast<const unsigned char*>(zip.data()) + zip.size() - engine::kEndFixedSize;
    DirectoryPlace d{engine::Get32(end + 16), engine::Get32(end + 12), 0};
    for (std::size_t at = d.start; at < d.start + d.size;) {
        const auto* r = reinterpret_cast<const unsigned char*>(zip.data()) + at;
        d.lastRecord = at;
        at += engine::kCentralFixedSize + engine::Get16(r + 28) + engine::Get16(r + 30) + engine::Get16(r + 32);
    }
    return d;
}

// Lists the archive at `win` as the restore and `zipbench list` do: 0 with
// the names, or the code with the reason.
// The listing the restore makes; `damage` says what is wrong with an archive
// whose members were found by their local headers instead of its directory.
int List(const std::string& win, std::vector<std::string>& names, std::string& why, std::string* damage = nullptr) {
    engine::TUnzipFile unzip;
    unzip.OnQuestion = [](const engine::Question&) { return false; };
    unzip.lpszZipFile = win;
    names.clear();
    int rc = unzip.Execute(engine::TUnzipFile::kActionCount);
    if (damage) *damage = unzip.Damage();
    for (int i = 0; rc == 0 && i < unzip.ReturnCount; ++i)
        if ((rc = unzip.Execute(engine::TUnzipFile::kActionNextMember)) == 0)
            names.push_back(unzip.ItemInfo.szFileName);
    why = unzip.ErrorText();
    return rc;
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

// The last record of a directory says its name, extra field or comment is
// longer than what is left of the directory: each reader refuses it with a
// reason, and reads none of the bytes past the directory (the end record
// follows them, and past it the end of the file). At the bound, where the
// record ends with the directory, it is read.
TEST(CentralDirectory, ARecordLongerThanTheDirectoryIsRefused) {
    const std::string good = BuildZip({{"primo.txt", "uno"}, {"a.txt", "x"}});
    const DirectoryPlace d = PlaceOf(good);
    struct Row {
        const char* what;
        std::size_t field;  // of the record: 28 name, 30 extra, 32 comment length
        std::uint16_t length;
        bool read;
    } rows[] = {
        {"name just fitting", 28, 5, true},   {"name one over", 28, 6, false},
        {"name far over", 28, 0xFFFF, false}, {"extra field one over", 30, 1, false},
        {"comment one over", 32, 1, false},   {"comment far over", 32, 0xFFFF, false},
    };
    TempDrives drives;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string zip = good;
        engine::Set16(zip, d.lastRecord + r.field, r.length);
        const std::string host = drives.WriteFile("C:\\LUNGO.ZIP", zip);
        engine::ArchiveFile file;
        std::string why;
        ASSERT_TRUE(engine::OpenArchiveFile(host, file, why)) << why;
        for (const bool whole : {false, true}) {
            engine::CentralDirectory cd;
            why.clear();
            const bool read = engine::ReadCentralDirectory(file, cd, why, whole);
            EXPECT_EQ(read, r.read) << why;
            if (read) {
                ASSERT_EQ(cd.members.size(), 2u);
                EXPECT_EQ(cd.members[1].name, "a.txt");
            } else {
                EXPECT_FALSE(why.empty());
            }
        }
        engine::CentralDirectory records;
        std::vector<std::uint64_t> starts;
        why.clear();
        EXPECT_EQ(engine::ReadCentralRecords(file, records, starts, why), r.read) << why;
        EXPECT_EQ(why.empty(), r.read) << why;
        // A set's reader decodes the same records with its own walk.
        why.clear();
        const auto entries =
            engine::split::ParseCentralDirectory(std::string_view(zip).substr(d.start, d.size), 2, why);
        EXPECT_EQ(entries.has_value(), r.read) << why;
        EXPECT_EQ(why.empty(), r.read) << why;

        // The restore's listing: the directory's members, or, the directory
        // being damaged, the archive said to be so (its members then found
        // by their local headers), never a record read past its bounds.
        std::vector<std::string> names;
        std::string damage;
        const int rc = List("C:\\LUNGO.ZIP", names, why, &damage);
        if (r.read) {
            EXPECT_EQ(rc, 0) << why;
            EXPECT_EQ(damage, "");
            EXPECT_EQ(names, (std::vector<std::string>{"primo.txt", "a.txt"}));
        } else if (rc == 0) {
            EXPECT_NE(damage, "") << "a directory read past its bounds";
        } else {
            EXPECT_NE(why.find("C:\\LUNGO.ZIP: "), std::string::npos) << why;
        }
    }
}

// A member's local header offset is counted from the archive's own start,
// past the bytes in front of it; one past the end of the file names no
// header and is kept impossible, never wrapped round onto bytes the file
// holds (here, a header in front of the archive with other contents).
TEST(CentralDirectory, AnOffsetPastTheFileIsKeptImpossible) {
    const std::string decoy = BuildZip({{"a.txt", "ESCA"}});
    const std::string prefix = decoy.substr(0, decoy.find("ESCA") + 4) + std::string(64, '-');
    // The offset in the zip64 field, the fixed one saturated.
    std::string zip64;
    engine::Put16(zip64, 0x0001);
    engine::Put16(zip64, 8);
    engine::Put64(zip64, 0);
    const std::string archive = BuildZip({{"a.txt", "vero", 3, 0100644u << 16, zip64}});
    const DirectoryPlace d = PlaceOf(archive);
    const std::uint64_t p = prefix.size(), size = p + archive.size();
    struct Row {
        const char* what;
        std::uint64_t stated;  // from the archive's start
        std::uint64_t taken;   // in the file
    } rows[] = {
        {"its own header", 0, p},
        {"the file's last byte", size - p - 1, size - 1},
        {"the file's end", size - p, size},
        {"one past the file's end", size - p + 1, UINT64_MAX},
        {"wrapping onto the file's first byte", 0 - p, UINT64_MAX},
        {"the largest, wrapping onto the last byte in front", UINT64_MAX, UINT64_MAX},
    };
    TempDrives drives;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string zip = archive;
        const std::size_t nameLen =
            engine::Get16(reinterpret_cast<const unsigned char*>(zip.data()) + d.lastRecord + 28);
        engine::Set32(zip, d.lastRecord + 42, 0xFFFFFFFFu);
        engine::split::Set64(zip, d.lastRecord + engine::kCentralFixedSize + nameLen + 4, r.stated);
        const std::string host = drives.WriteFile("C:\\PREFISSO.ZIP", prefix + zip);
        engine::ArchiveFile file;
        engine::CentralDirectory cd, records;
        std::vector<std::uint64_t> starts;
        std::string why;
        ASSERT_TRUE(engine::OpenArchiveFile(host, file, why)) << why;
        ASSERT_TRUE(engine::ReadCentralDirectory(file, cd, why)) << why;
        ASSERT_EQ(cd.prefix, p);
        ASSERT_EQ(cd.members.size(), 1u);
        EXPECT_EQ(cd.members[0].localOffset, r.taken);
        ASSERT_TRUE(engine::ReadCentralRecords(file, records, starts, why)) << why;
        engine::ZipMember one;
        engine::MemberOfRecord(file, records, starts[0], one);
        EXPECT_EQ(one.localOffset, r.taken);

        // Extracted, the member is its own data or nothing: never the bytes in front.
        const std::string out = drives.Root('C') + "/a.txt";
        std::filesystem::remove(out);
        engine::TUnzipFile unzip;
        unzip.OnQuestion = [](const engine::Question&) { return false; };
        unzip.lpszZipFile = "C:\\PREFISSO.ZIP";
        unzip.lpszDestination = "C:\\";
        unzip.lpszFileSpec = "a.txt";
        const int rc = unzip.Execute(engine::TUnzipFile::kActionExtract);
        if (r.stated == 0) {
            EXPECT_EQ(rc, 0) << unzip.ErrorText();
            EXPECT_EQ(Slurp(out), "vero");
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_FALSE(std::filesystem::exists(out)) << Slurp(out);
        }
    }
}
