// The copy rows of a second run of vermanto-esegui, against what the first
// run left: an archive that decayed where it lies never replaces its copy, a
// copy that is already there is not written again, and a medium with room
// for one copy only takes the new one in place of the earlier one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/runner.h"
#include "backup/backup_rows.h"
#include "backup/file_ops.h"
#include "platform/clock.h"
#include "runner_run.h"
#include "support/temp_drives.h"
#include "support/zip_damage.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

struct stat StatOf(const std::string& host) {
    struct stat st {};
    EXPECT_EQ(::stat(host.c_str(), &st), 0) << host;
    return st;
}

void SetTimes(const std::string& host, const struct timespec& t) {
    const struct timespec both[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), both, 0), 0);
}

class RunnerCopies : public ::testing::Test {
protected:
    const platform::TestSeam<QDate()>::Replacement today_ =
        platform::seams::Today.Replace([] { return QDate(2024, 3, 5); });
};

}  // namespace

// What stands at the archive and at its copies after a first run, and what
// the second run, with nothing changed among the files, does with each copy.
TEST_F(RunnerCopies, EachCopyFromWhatTheFirstRunLeft) {
    enum class Before { ArchiveDecayed, CopyOutdated, CopySame, RoomForOneCopy };
    struct Case {
        const char* what;
        Before before;
        int code;
        std::vector<std::string> lines;  // a line ending in "*" is a prefix
    };
    const std::string copy3 = "riga 3, COPIA FILE COMPRESSO IN = C:\\COPIE: ";
    const std::string copy4 = "riga 4, COPIA FILE COMPRESSO IN = C:\\NUOVE: ";
    const std::string damaged = "copia non eseguita: archivio C:\\OUT\\A.ZIP, f1.bin: *";
    const Case cases[] = {
        {"the archive decayed on its disk: no copy replaced, no copy made",
         Before::ArchiveDecayed,
         kRunnerFailures,
         {copy3 + damaged, copy4 + damaged, "Compressione dati completata con errori:"}},
        {"an outdated copy, the archive whole: checked, then copied",
         Before::CopyOutdated,
         kRunnerCompleted,
         {copy3 + "eseguita", copy4 + "eseguita", "Compressione dati Completata"}},
        {"the copy is already there",
         Before::CopySame,
         kRunnerCompleted,
         {copy3 + "eseguita", copy4 + "eseguita", "Compressione dati Completata"}},
        {"a medium with room for one copy only",
         Before::RoomForOneCopy,
         kRunnerCompleted,
         {copy3 + "eseguita; " + kReplacedInPlace, "Compressione dati Completata", copy3 + kReplacedInPlace}},
    };
    for (const Case& c : cases) {
        for (const bool verify : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (verify ? ", --verifica" : ""));
            TempDrives d;
            d.WriteFile("C:\\DATI\\f1.bin", std::string(3000, 'x') + "fine");
            d.WriteFile("C:\\DATI\\f2.txt", "due");
            d.WriteFile("C:\\VERMANTO.TXT",
                        CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\OUT\\A.ZIP",
                              "COPIA FILE COMPRESSO IN = C:\\COPIE", "COPIA FILE COMPRESSO IN = C:\\NUOVE"}));
            ASSERT_EQ(RunIn(d.Root('C'), {"--quiet"}).code, kRunnerCompleted);
            const std::string archive = d.Host("C:\\OUT\\A.ZIP"), copy = d.Host("C:\\COPIE\\A.ZIP");
            // The second copy's destination is new to the second run (the run
            // left it current).
            ASSERT_EQ(::chdir(d.Base().c_str()), 0);
            fs::remove_all(d.Host("C:\\NUOVE"));
            // The archive's time as it was: the engine sees nothing changed.
            const struct stat written = StatOf(archive);
            std::optional<platform::TestSeam<std::uint64_t(const std::string&)>::Replacement> freeSpace;
            switch (c.before) {
                case Before::ArchiveDecayed: ASSERT_TRUE(DamageZipMember(archive, "f1.bin")); break;
                case Before::CopyOutdated: d.WriteFile("C:\\COPIE\\A.ZIP", "an older archive"); break;
                case Before::CopySame: break;
                case Before::RoomForOneCopy:
                    d.WriteFile("C:\\COPIE\\A.ZIP", std::string(written.st_size, 'o'));
                    freeSpace.emplace(
                        backup::seams::FreeSpace.Replace([](const std::string&) { return std::uint64_t{100}; }));
                    break;
            }
            SetTimes(archive, written.st_mtim);
            SetTimes(copy, {1000000000, 0});  // a day long past
            const std::string archiveBefore = d.ReadFile("C:\\OUT\\A.ZIP"), copyBefore = d.ReadFile("C:\\COPIE\\A.ZIP");
            const struct stat copyStat = StatOf(copy);

            std::vector<std::string> args;
            if (verify) args.push_back("--verifica");
            const RunnerRun r = RunIn(d.Root('C'), args);
            freeSpace.reset();

            EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(r.out);
            for (const std::string& l : c.lines) {
                if (l.back() == '*')
                    EXPECT_TRUE(HasPrefix(r.out, l.substr(0, l.size() - 1))) << l << ::testing::PrintToString(r.out);
                else
                    EXPECT_TRUE(Has(r.out, l)) << l << ::testing::PrintToString(r.out);
            }
            // The archive is never touched: nothing changed among the files.
            EXPECT_TRUE(d.ReadFile("C:\\OUT\\A.ZIP") == archiveBefore);
            if (c.before == Before::ArchiveDecayed) {
                EXPECT_TRUE(d.ReadFile("C:\\COPIE\\A.ZIP") == copyBefore);
                EXPECT_EQ(StatOf(copy).st_mtime, copyStat.st_mtime);
                EXPECT_FALSE(fs::exists(d.Host("C:\\NUOVE\\A.ZIP")));
                continue;
            }
            EXPECT_TRUE(d.ReadFile("C:\\COPIE\\A.ZIP") == archiveBefore);
            EXPECT_TRUE(d.ReadFile("C:\\NUOVE\\A.ZIP") == archiveBefore);
            const struct stat after = StatOf(copy);
            // The time of a fresh copy, whether or not anything was written.
            EXPECT_GT(after.st_mtime, copyStat.st_mtime);
            EXPECT_EQ(after.st_ino == copyStat.st_ino,
                      c.before == Before::CopySame || c.before == Before::RoomForOneCopy);
            // No temporary file left beside the copy.
            EXPECT_EQ(std::distance(fs::directory_iterator(d.Host("C:\\COPIE")), fs::directory_iterator()), 1);
        }
    }
}
