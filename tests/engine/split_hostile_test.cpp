// Sets whose end records lie: refused at once as damaged, without asking for
// a disk or allocating by a count read from the file; the largest set that can
// be true is still read.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/TUnzipFile.h"
#include "engine/split_archive.h"
#include "support/box_recorder.h"
#include "support/hostile_zip.h"
#include "support/temp_drives.h"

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
        BoxRecorder boxes;
        boxes.defaultAnswer = false;

        engine::SplitArchiveReader reader;
        std::string local, error;
        const auto rc = reader.Prepare("C:\\HOSTILE.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, platform::ConfirmQuestion);
        EXPECT_EQ(rc.value_or(-1), engine::kSplitBadArchive) << error;
        EXPECT_NE(error.find("record di fine directory incoerente"), std::string::npos) << error;

        // The restore's component, listing and extracting.
        engine::TUnzipFile unzip;
        unzip.OnQuestion = platform::ConfirmQuestion;
        unzip.lpszZipFile = "C:\\HOSTILE.ZIP";
        EXPECT_NE(unzip.Execute(engine::TUnzipFile::kActionCount), 0);
        EXPECT_EQ(unzip.ErrorText().rfind("C:\\HOSTILE.ZIP: record di fine directory incoerente", 0), 0u)
            << unzip.ErrorText();
        unzip.lpszDestination = "C:\\";
        unzip.lpszFileSpec = "a.txt";
        EXPECT_NE(unzip.Execute(engine::TUnzipFile::kActionExtract), 0);
        EXPECT_FALSE(fs::exists(drives.Root('C') + "/a.txt"));
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().front().toStdString();
        EXPECT_FALSE(engine::IsSplitSet("C:\\HOSTILE.ZIP"));
    }
}

TEST(SplitReader, LastOfTheMostDisksASetMayHaveIsReadAndItsFirstAskedFor) {
    TempDrives drives("C");
    drives.WriteFile("C:\\EDGE.ZIP", HostileArchive({"", false, 0xFFFE, 0xFFFE, 1}));
    BoxRecorder boxes;
    boxes.defaultAnswer = false;
    engine::TUnzipFile unzip;
    unzip.OnQuestion = platform::ConfirmQuestion;
    unzip.lpszZipFile = "C:\\EDGE.ZIP";
    ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionCount), 0) << unzip.ErrorText();
    EXPECT_EQ(unzip.ReturnCount, 1);
    EXPECT_TRUE(boxes.boxes.empty());

    // Extraction needs the other 65,534 segments: the first is asked for, once.
    unzip.lpszDestination = "C:\\";
    unzip.lpszFileSpec = "a.txt";
    EXPECT_NE(unzip.Execute(engine::TUnzipFile::kActionExtract), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.toStdString(),
              "Inserire il disco con il segmento 1 (EDGE.Z01) nell'unità C:\\ e premere OK");
    EXPECT_NE(unzip.ErrorText().find("lettura annullata"), std::string::npos) << unzip.ErrorText();
}
