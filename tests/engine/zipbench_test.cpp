// The command-line driver of the zip components, run as a script runs it: no
// display, and each question the components ask answered from the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/host_files.h"
#include "support/hostile_zip.h"
#include "support/random_bytes.h"
#include "support/shell.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;  // exit status, -1 when ended by a signal
    std::string err;
};

Outcome Zipbench(const std::string& dir, const std::string& args) {
    const std::string cmd = "cd '" + dir + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                            VERMANTO_ZIPBENCH + "' " + args + " </dev/null >out.txt 2>err.txt";
    Outcome r;
    r.status = Shell(cmd).rc;
    r.err = Slurp(dir + "/err.txt");
    return r;
}

}  // namespace

TEST(Zipbench, QuestionsAreAnsweredFromTheCommandLineAndPrinted) {
    TempDrives drives("C");
    const std::string dir = drives.Base();
    // The last file of a set of 65,535 disks: listed from itself, the others asked for.
    std::ofstream(dir + "/SET.ZIP", std::ios::binary) << HostileArchive({"", false, 0xFFFE, 0xFFFE, 1});
    std::ofstream(dir + "/BAD.ZIP", std::ios::binary) << HostileArchive({"", true, 0xFFFFFFFFu, 0xFFFFFFFFu, 1});
    fs::create_directories(dir + "/src");
    std::ofstream(dir + "/src/noise.bin", std::ios::binary) << Noise(200000, 5);
    fs::create_directories(dir + "/dest");

    const std::string askSegment = "Inserire il disco con il segmento 1 (SET.Z01) nell'unità C:\\ e premere OK\n";
    auto askDisk = [](const std::string& archive, int disk) {
        return "Inserire il disco " + std::to_string(disk) + " dell'archivio " + archive +
               " nell'unità C:\\ e premere OK\n";
    };
    struct Case {
        const char* args;
        int status;
        std::vector<std::string> err;  // lines stderr holds, in order
    };
    const Case cases[] = {
        {"list SET.ZIP", 0, {}},
        {"extract SET.ZIP dest", 1, {askSegment, "lettura annullata"}},
        {"extract SET.ZIP dest --answer cancel", 1, {askSegment, "lettura annullata"}},
        {"list BAD.ZIP --answer cancel", 1, {"record di fine directory incoerente"}},
        // Every "medium" of a multi-disk add is the archive's directory: answered OK unless told.
        {"zip multi.zip src --multi --volume-size 70000", 0, {askDisk("multi.zip", 2), askDisk("multi.zip", 3)}},
        {"zip multi2.zip src --multi --volume-size 70000 --answer cancel", 1, {askDisk("multi2.zip", 2)}},
        {"list SET.ZIP --answer maybe", 2, {"usage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = Zipbench(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::size_t at = 0;
        for (const std::string& line : c.err) {
            at = r.err.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << " in:\n" << r.err;
            at += line.size();
        }
    }
    EXPECT_TRUE(fs::exists(dir + "/multi.zip"));
    EXPECT_TRUE(fs::exists(dir + "/multi.z02"));
    EXPECT_FALSE(fs::exists(dir + "/multi2.zip"));
}

// A damaged archive is listed by its local headers and said to be damaged,
// with the members that cannot be restored; the listing does not pass for a
// sound one (code 1).
TEST(Zipbench, ADamagedArchiveIsListedByItsLocalHeadersAndSaidToBeDamaged) {
    TempDrives drives("C");
    const std::string dir = drives.Base();
    fs::create_directories(dir + "/src");
    std::ofstream(dir + "/src/a.txt") << std::string(2000, 'a');
    std::ofstream(dir + "/src/b.bin", std::ios::binary) << Noise(50000, 7);
    ASSERT_EQ(Zipbench(dir, "zip whole.zip src").status, 0);
    const std::string whole = Slurp(dir + "/whole.zip");
    std::ofstream(dir + "/half.zip", std::ios::binary) << whole.substr(0, whole.size() / 2);
    const Outcome r = Zipbench(dir, "list half.zip");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Slurp(dir + "/out.txt").substr(0, 11), "a.txt\t2000\t");
    EXPECT_EQ(Slurp(dir + "/out.txt").find("b.bin"), std::string::npos);
    EXPECT_EQ(r.err,
              "half.zip: archivio danneggiato o troncato (manca il record finale della directory centrale): file "
              "ritrovati: 1\nb.bin: dati oltre la fine dell'archivio\n");
}
