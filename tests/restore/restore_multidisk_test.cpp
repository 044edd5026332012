// The restore of an archive the backup spread over three media: the last disk
// lists the members, the others are asked for when the members are extracted.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "app/TBaseMainForm.h"
#include "engine/TZipFile.h"
#include "platform/dialogs.h"
#include "restore/TListFileForm.h"
#include "restore/TListaZipForm.h"
#include "restore_support.h"
#include "support/random_bytes.h"
#include "support/temp_drives.h"
#include "support/widgets/box_media_operator.h"
#include "support/widgets/modal_driver.h"

namespace fs = std::filesystem;

// Four blocks of 35000 noise bytes make 140000, more than two volumes of 65536 (131072) can hold,
// so the backup needs the third medium.
TEST(RestoreMultidisk, ListsFromTheLastDiskAndAsksForTheOthersToExtract) {
    TempDrives drives("C");
    const std::vector<std::pair<std::string, std::string>> files = {{"UNO.BIN", Noise(35000, 1)},
                                                                    {"DUE.BIN", Noise(35000, 2)},
                                                                    {"SUB\\TRE.BIN", Noise(35000, 3)},
                                                                    {"QUATTRO.BIN", Noise(35000, 4)}};
    for (const auto& [name, bytes] : files) drives.WriteFile("C:\\DATI\\" + name, bytes);
    const auto media = MediaDirs(drives, 3);
    {
        // This operator lives only for the backup. The scope ends it before the restore gets its
        // own operator with the media in another order.
        BoxMediaOperator op(drives, media);
        InstallVolumes(64 * 1024);
        op.swaps = {1, 2};
        engine::TZipFile zip;
        // The engine's questions are sent to the dialogs, where the operator can answer the
        // requests for the next disk.
        zip.OnQuestion = platform::ConfirmQuestion;
        zip.lpszItemList = "C:\\DATI\\*.*";
        zip.lpszZipFile = "A:\\PIPPO.ZIP";
        zip.Options.RecurseFlag = true;
        zip.wMultiVolControl = engine::MV_USEMULTI;
        ASSERT_EQ(zip.Execute(engine::TZipFile::kActionAdd), 0) << zip.ErrorText();
        // Without this check an archive that fitted on one medium would let the test go on without
        // covering the disk changes.
        ASSERT_TRUE(zip.LastAddSpreadOverMedia());
    }
    // The sources are removed so that the final comparison can only succeed on files the restore
    // has written.
    fs::remove_all(drives.Host("C:\\DATI"));

    auto form = MakeMainForm(drives, "DIRECTORY ORIGINE = C:\\DATI\r\nCOMPRIMI MULTIDISCO IN = A:\\PIPPO.ZIP\r\n");
    // The operator answers the floppy message with the last disk in the drive.
    BoxMediaOperator op(drives, {media[2], media[0], media[1]});
    // The numbers index the reordered list above: 1 is now the first medium and 2 the second, the
    // order in which extraction asks for them.
    op.swaps = {1, 2};
    std::vector<std::string> listed;
    ModalDriver responder;
    // The steps are queued before the click because the click does not return until the dialogs
    // are done. The first step marks the archive in row 1 with "S" and goes on, the second starts
    // the extraction.
    responder
        .Then<TListaZipForm>([&](TListaZipForm& w) {
            listed.push_back(w.StringGrid1->Cell(1, 1));
            w.StringGrid1->SetCurrentCell(1, 1);
            w.StringGrid1->SetCell(0, 1, "S");
            w.ButtonElaboraClick();
        })
        .Then<TListFileForm>([&](TListFileForm& w) {
            for (int r = 1; r < w.StringGrid1->RowCount(); ++r) listed.push_back(w.StringGrid1->Cell(1, r));
            w.ButtonAvviaDecompressioneClick();
        });
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_EQ(responder.Pending(), 0u);

    // The files of the root come first, in alphabetical order, then the one in SUB, with a forward
    // slash as in the archive.
    EXPECT_EQ(listed, (std::vector<std::string>{"PIPPO.ZIP", "DUE.BIN", "QUATTRO.BIN", "UNO.BIN", "SUB/TRE.BIN"}));
    // The last disk is asked for once, to read the list. Segments 1 and 2 follow only for the
    // extraction.
    const std::vector<std::string> want{"Inserire floppy nel'unita a:\\",
                                        "Inserire il disco con il segmento 1 (PIPPO.Z01) nell'unità A:\\ e premere OK",
                                        "Inserire il disco con il segmento 2 (PIPPO.Z02) nell'unità A:\\ e premere OK"};
    EXPECT_EQ(op.prompts, want);
    for (const auto& [name, bytes] : files) EXPECT_EQ(drives.ReadFile("C:\\DATI\\" + name), bytes) << name;
}
