// Sets whose end records lie: refused at once as damaged, without asking for
// a disk or allocating by a count read from the file; the largest set that can
// be true is still read.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/TUnzipFile.h"
#include "engine/split_archive.h"
#include "engine/zip_bytes.h"
#include "support/host_files.h"
#include "support/hostile_zip.h"
#include "support/questions.h"
#include "support/temp_drives.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

TEST(SplitReader, ImpossibleEndRecordsAreRefusedAtOnceWithoutAsking) {
    const HostileEnd cases[] = {
        {"zip64 record on disk 0xFFFFFFFF", true, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
        {"zip64 record on disk 200,000,000, directory on the first", true, 200'000'000, 0, 1},
        {"end record on disk 0xFFFF without a zip64 record", false, 0xFFFF, 0xFFFF, 1},
        {"last of 65,535 disks, directory begun on the first but all in this file", false, 0xFFFE, 0, 1},
        {"directory on a disk after the end record's", false, 2, 5, 1},
        {"more entries than the directory can hold", true, 1, 1, 1'000'000'000'000ull},
        {"locator's disk count disagrees", true, 1, 1, 1, 9},
        // The locator's offset, added to, would wrap: the record before the
        // locator is taken, and its disk number refused.
        {"locator offset near 2^64", true, 0x7FFFFFFFu, 1, 1, 0, 0xFFFFFFFFFFFFFFF0ull},
    };
    for (const HostileEnd& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives drives("C");
        drives.WriteFile("C:\\HOSTILE.ZIP", HostileArchive(c));
        QuestionRecorder questions(false);

        engine::SplitArchiveReader reader;
        std::string local, error;
        const auto rc = reader.Prepare("C:\\HOSTILE.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error,
                                       questions.Handler());
        EXPECT_EQ(rc.value_or(-1), engine::SplitResult::kBadArchive) << error;
        EXPECT_NE(error.find("record di fine directory incoerente"), std::string::npos) << error;

        // The restore's component, listing and extracting.
        engine::TUnzipFile unzip;
        unzip.OnQuestion = questions.Handler();
        unzip.lpszZipFile = "C:\\HOSTILE.ZIP";
        EXPECT_NE(unzip.Execute(engine::TUnzipFile::kActionCount), 0);
        EXPECT_EQ(unzip.ErrorText().rfind("C:\\HOSTILE.ZIP: record di fine directory incoerente", 0), 0u)
            << unzip.ErrorText();
        unzip.lpszDestination = "C:\\";
        unzip.lpszFileSpec = "a.txt";
        EXPECT_NE(unzip.Execute(engine::TUnzipFile::kActionExtract), 0);
        EXPECT_FALSE(fs::exists(drives.Root('C') + "/a.txt"));
        EXPECT_TRUE(questions.asked.empty()) << questions.asked.front();
        EXPECT_FALSE(engine::IsSplitSet("C:\\HOSTILE.ZIP"));
    }
}

TEST(SplitReader, LastOfTheMostDisksASetMayHaveIsReadAndItsFirstAskedFor) {
    TempDrives drives("C");
    drives.WriteFile("C:\\EDGE.ZIP", HostileArchive({"", false, 0xFFFE, 0xFFFE, 1}));
    QuestionRecorder questions(false);
    engine::TUnzipFile unzip;
    unzip.OnQuestion = questions.Handler();
    unzip.lpszZipFile = "C:\\EDGE.ZIP";
    ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionCount), 0) << unzip.ErrorText();
    EXPECT_EQ(unzip.ReturnCount, 1);
    EXPECT_TRUE(questions.asked.empty());

    // Extraction needs the other 65,534 segments: the first is asked for, once.
    unzip.lpszDestination = "C:\\";
    unzip.lpszFileSpec = "a.txt";
    EXPECT_NE(unzip.Execute(engine::TUnzipFile::kActionExtract), 0);
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0], "Inserire il disco con il segmento 1 (EDGE.Z01) nell'unità C:\\ e premere OK");
    EXPECT_NE(unzip.ErrorText().find("lettura annullata"), std::string::npos) << unzip.ErrorText();
}

namespace {

// A classic end record, its comment after it.
std::string EndRecordBytes(std::uint16_t thisDisk, std::uint16_t cdDisk, std::uint16_t entries, std::uint32_t cdSize,
                           std::uint32_t cdOffset, const std::string& comment) {
    std::string e;
    engine::Put32(e, engine::kEndSig);
    engine::Put16(e, thisDisk);
    engine::Put16(e, cdDisk);
    engine::Put16(e, entries);
    engine::Put16(e, entries);
    engine::Put32(e, cdSize);
    engine::Put32(e, cdOffset);
    engine::Put16(e, static_cast<std::uint16_t>(comment.size()));
    return e + comment;
}

}  // namespace

// A second end record inside the comment of the first: the split layer and
// the listing take the same one, so a set is read as a set and an archive
// that could be read two ways is refused by both, without asking for a disk.
TEST(SplitReader, TwoEndRecordsAreReadAsTheListingReadsThem) {
    const std::vector<BuiltMember> real = {{"real1.txt", "uno\n"}, {"real2.txt", "due\n"}};
    const std::string hidden = BuildZip({{"hidden.txt", "nascosto\n"}});
    // The set's first segment: the split signature, then the members, their
    // offsets counted from the segment's start.
    const std::string whole = BuildZip(real, {}, 4);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(whole.data()) + whole.size() - 22;
    const std::uint32_t cdSize = engine::Get32(end + 12), cdAt = engine::Get32(end + 16) - 4;
    std::string first;
    engine::Put32(first, 0x08074b50);
    first += whole.substr(0, cdAt);
    const std::string cd = whole.substr(cdAt, cdSize);

    struct Case {
        const char* what;
        std::string segment1, last;  // segment1 empty: a plain archive
        bool ambiguous;
    };
    const Case cases[] = {
        {"a set's last segment whose comment holds an archive", first, cd + EndRecordBytes(1, 1, 2, cdSize, 0, hidden),
         false},
        // The inner record claims the last of two disks and ends the file too.
        {"an archive whose comment ends with a set's end record", "",
         BuildZip(real, "nota" + EndRecordBytes(1, 0, 1, 100000, 0, "")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives drives("C");
        if (!c.segment1.empty()) drives.WriteFile("C:\\SET.Z01", c.segment1);
        drives.WriteFile("C:\\SET.ZIP", c.last);
        QuestionRecorder questions(false);

        engine::SplitArchiveReader reader;
        std::string local, error;
        const auto rc =
            reader.Prepare("C:\\SET.ZIP", engine::SplitArchiveReader::Purpose::List, local, error, questions.Handler());
        engine::TUnzipFile unzip;
        unzip.OnQuestion = questions.Handler();
        unzip.lpszZipFile = "C:\\SET.ZIP";
        if (c.ambiguous) {
            EXPECT_FALSE(rc) << error;  // not a set: the engine says why
            EXPECT_EQ(unzip.Execute(engine::TUnzipFile::kActionCount), engine::TUnzipFile::kArchiveError);
            EXPECT_EQ(unzip.ErrorText(), "C:\\SET.ZIP: archivio danneggiato (più di una directory centrale possibile)");
        } else {
            EXPECT_EQ(rc.value_or(-1), 0) << error;
            ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionCount), 0) << unzip.ErrorText();
            std::vector<std::string> names;
            while (unzip.Execute(engine::TUnzipFile::kActionNextMember) == 0)
                names.push_back(unzip.ItemInfo.szFileName);
            EXPECT_EQ(names, (std::vector<std::string>{"real1.txt", "real2.txt"}));
            drives.MakeDir("C:\\DEST");
            unzip.lpszDestination = "C:\\DEST";
            unzip.lpszFileSpec = "real2.txt";
            ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
            EXPECT_EQ(Slurp(drives.Host("C:\\DEST\\real2.txt")), "due\n");
        }
        EXPECT_TRUE(questions.asked.empty()) << questions.asked.front();
    }
}
