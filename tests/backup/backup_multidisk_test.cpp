// A backup run with "COMPRIMI MULTIDISCO IN": the archive goes over as many
// media as it needs, and a copy row after it copies only a one-file archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/media_texts.h"
#include "engine/split_archive.h"
#include "support/random_bytes.h"
#include "support/widgets/box_media_operator.h"
#include "support/widgets/main_form.h"

namespace fs = std::filesystem;

TEST(BackupMultidisk, CopyRowCopiesOnlyAnArchiveThatStayedOneFile) {
    struct Case {
        const char* what;
        std::uint64_t volume;
        bool spread;
    };
    for (const Case c : {Case{"fits one medium", 1 << 20, false}, Case{"needs two media", 64 * 1024, true}}) {
        SCOPED_TRACE(c.what);
        FormOnDrives env(
            "DIRECTORY ORIGINE = C:\\DATI\r\n"
            "COMPRIMI MULTIDISCO IN = A:\\PIPPO.ZIP\r\n"
            "COPIA FILE COMPRESSO IN = D:\\COPIE\r\n");
        env.drives.WriteFile("C:\\DATI\\UNO.BIN", Noise(35000, 1));
        env.drives.WriteFile("C:\\DATI\\DUE.BIN", Noise(35000, 2));
        env.drives.WriteFile("C:\\DATI\\TRE.BIN", Noise(35000, 3));
        const auto media = MediaDirs(env.drives, 2);
        BoxMediaOperator op(env.drives, media);
        InstallVolumes(c.volume);
        op.swaps = {0, 1};  // the run's own confirmation; the next disk

        env.form->ButtonEffettuaSalvataggio->click();

        if (c.spread) {
            EXPECT_EQ(op.prompts, (std::vector<std::string>{
                                      "Attivare la procedure di compressione?",
                                      "Inserire il disco 2 dell'archivio PIPPO.ZIP nell'unità A:\\ e premere OK",
                                      "Compressione dati completata con errori:\n"
                                      "riga 3, COPIA FILE COMPRESSO IN = D:\\COPIE: archivio su più "
                                      "dischi: copia non eseguita"}));
            EXPECT_TRUE(fs::exists(media[0] + "/PIPPO.Z01"));
            EXPECT_TRUE(engine::IsSplitSet("A:\\PIPPO.ZIP"));
            EXPECT_FALSE(fs::exists(env.drives.Root('D') + "/COPIE/PIPPO.ZIP"));
        } else {
            EXPECT_EQ(op.prompts, (std::vector<std::string>{"Attivare la procedure di compressione?",
                                                            "Compressione dati Completata"}));
            EXPECT_EQ(env.drives.ReadFile("D:\\COPIE\\PIPPO.ZIP"), env.drives.ReadFile("A:\\PIPPO.ZIP"));
        }
    }
}

// Yesterday's backup fills most of the one medium in the drive and today's
// does not fit beside it: the operator is asked before it is touched, and
// keeping it makes the run a failed one.
TEST(BackupMultidisk, AnEarlierBackupThatMustMakeRoomIsKeptWhenTheOperatorSaysCancel) {
    FormOnDrives env(
        "DIRECTORY ORIGINE = C:\\DATI\r\n"
        "COMPRIMI MULTIDISCO IN = A:\\PIPPO.ZIP\r\n");
    env.drives.WriteFile("C:\\DATI\\UNO.BIN", Noise(35000, 1));
    const auto media = MediaDirs(env.drives, 2);
    {
        BoxMediaOperator op(env.drives, media);
        InstallVolumes(64 * 1024);
        env.form->ButtonEffettuaSalvataggio->click();
        ASSERT_EQ(op.prompts.back(), "Compressione dati Completata");
    }
    const std::string earlier = env.drives.ReadFile("A:\\PIPPO.ZIP");
    env.drives.WriteFile("C:\\DATI\\DUE.BIN", Noise(35000, 2));
    BoxMediaOperator op(env.drives, media);
    InstallVolumes(64 * 1024);
    op.cancelAt = 2;  // the run's own confirmation is the first

    env.form->ButtonEffettuaSalvataggio->click();

    EXPECT_EQ(op.prompts, (std::vector<std::string>{"Attivare la procedure di compressione?",
                                                    engine::ReplaceEarlierBackupQuestion("A:\\PIPPO.ZIP"),
                                                    "Compressione dati completata con errori:\n"
                                                    "riga 2, COMPRIMI MULTIDISCO IN = A:\\PIPPO.ZIP: "
                                                    "Impossibile scrivere l'archivio A:\\PIPPO.ZIP: " +
                                                        engine::EarlierBackupKeptText()}));
    EXPECT_EQ(env.drives.ReadFile("A:\\PIPPO.ZIP"), earlier);
    EXPECT_TRUE(fs::is_empty(media[1]));
}
