// What other readers make of the archives the add writes and updates: every
// one of them must take each archive as it is, without a warning, because
// the copy on a stick is restored with whatever the machine at hand has. And
// the read-back refuses to place an archive whose local headers another
// reader would hold against it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "engine/archive_verify.h"
#include "engine/zip_bytes.h"
#include "engine/zip_central.h"
#include "engine/zip_names.h"
#include "support/engine_backup.h"
#include "support/host_files.h"
#include "support/other_readers.h"
#include "support/random_bytes.h"
#include "support/shell.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using engine::TZipFile;

namespace {

// A backup on four workers, tuned further by `tune`.
int Add(const std::string& itemsWin, const std::string& archiveWin, std::string* why = nullptr,
        const std::function<void(TZipFile&)>& tune = {}) {
    std::string text;
    const int rc = Backup(itemsWin, archiveWin, text, [&](TZipFile& z) {
        z.Tuning.Workers = 4;
        if (tune) tune(z);
    });
    if (why) *why = text;
    return rc;
}

std::set<std::string> TreeNames(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).string());
    return names;
}

}  // namespace

// A large kept member before a changed file large enough to be written as it
// is deflated (an unchanged mailbox beside a database that changed): the
// changed member's header was once left as its placeholder by a race with
// the copy of the kept one, and every other reader saw an empty file while
// the update said it had verified the archive. Small chunks and a small
// buffer make the race as likely here as it was with a 200 MiB mailbox.
TEST(ZipReaders, UpdatesOfAKeptBigFileBeforeAStreamedOneAreReadByAll) {
    TempDrives d("C");
    d.WriteFile("C:\\DATI\\A_POSTA.PST", Noise(48 << 20, 1));
    const std::string db = d.WriteFile("C:\\DATI\\B_ARCHIVIO.MDB", Noise(1 << 20, 2));
    d.MakeDir("C:\\OUT");
    const std::string archive = d.Host("C:\\OUT\\DATI.ZIP");
    const auto tune = [](TZipFile& z) {
        z.Tuning.ChunkBytes = 64 << 10;
        z.Tuning.OutputBufferBytes = 64 << 10;
    };
    ASSERT_EQ(Add("C:\\DATI\\*.*", "C:\\OUT\\DATI.ZIP", nullptr, tune), 0);
    const auto names = TreeNames(d.Host("C:\\DATI"));
    EXPECT_EQ(OtherReadersRefusal(archive, &names), "");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Spit(db, Noise(1 << 20, 10 + round));
        SetMtime(db, 1700000000 + 100 * round);
        std::string why;
        ASSERT_EQ(Add("C:\\DATI\\*.*", "C:\\OUT\\DATI.ZIP", &why, tune), 0) << why;
        EXPECT_EQ(OtherReadersRefusal(archive, &names), "");
    }
}

// Each row is a file whose records readers once warned on or misread; each
// is added to a fresh archive and by an update onto archives other tools
// made, and every reader must take the result, with the tree's names.
TEST(ZipReaders, RecordsThatReadersOnceWarnedOnAreTakenByAll) {
    struct Row {
        const char* what;
        const char* name;
        std::string bytes;
        std::int64_t mtime;
        mode_t mode;
    } rows[] = {
        {"a file of 1969", "luna.txt", "sbarco\n", -14182940, 0644},
        {"a file past 2038", "futuro.txt", "poi\n", 4102444800, 0644},
        {"an empty file", "vuoto.txt", "", 1700000000, 0644},
        {"a read-only file", "sola lettura.txt", "non toccare\n", 1700000000, 0444},
        {"a name that needs the UTF-8 flag", "caff\xc3\xa8.txt", "nero\n", 1700000000, 0644},
        {"an incompressible file", "casuale.bin", Noise(300000, 7), 1700000000, 0644},
    };
    struct Start {
        const char* what;
        std::string make;  // shell command run in the tree's parent, writing START.ZIP from BASE; empty: none
    } starts[] = {
        {"no earlier archive", ""},
        {"made by zip", "cd BASE && zip -qr ../START.ZIP ."},
        {"made by 7zz", "cd BASE && 7zz a -tzip -bd ../START.ZIP . >/dev/null"},
        {"made by Python with descriptors",
         "python3 -c \"import zipfile,os\nclass W:\n  def __init__(s,f): s.f=f\n  def write(s,b): return "
         "s.f.write(b)\n  def flush(s): s.f.flush()\nz=zipfile.ZipFile(W(open('START.ZIP','wb')),'w',"
         "zipfile.ZIP_DEFLATED)\nfor n in sorted(os.listdir('BASE')): z.write('BASE/'+n, n)\nz.close()\""},
        {"made by jar", "command -v jar >/dev/null && cd BASE && jar cfM ../START.ZIP ."},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.what);
        TempDrives d("C");
        d.WriteFile("C:\\W\\BASE\\prima.txt", "c'era prima\n");
        const std::string work = d.Host("C:\\W");
        const std::string archive = work + "/START.ZIP";
        if (!s.make.empty() && Shell("cd '" + work + "' && " + s.make).rc != 0) {
            ASSERT_EQ(std::string(s.what), "made by jar") << "could not make the earlier archive";
            continue;  // no Java on this machine
        }
        for (const Row& r : rows) {
            const std::string host = d.WriteFile(std::string("C:\\W\\BASE\\") + r.name, r.bytes);
            ::chmod(host.c_str(), r.mode);
            SetMtime(host, r.mtime);
        }
        std::string why;
        ASSERT_EQ(Add("C:\\W\\BASE\\*.*", "C:\\W\\START.ZIP", &why), 0) << why;
        const auto names = TreeNames(work + "/BASE");
        EXPECT_EQ(OtherReadersRefusal(archive, &names), "");

        // No reader takes the 1969 file for a time decades away; ours brings it back exactly.
        fs::create_directories(work + "/x7");
        ASSERT_EQ(Shell("cd '" + work +
                        "/x7' && 7zz x -bd ../START.ZIP >/dev/null && cd .. && mkdir xb && cd xb && "
                        "bsdtar -xf - < ../START.ZIP")
                      .rc,
                  0);
        for (const char* dir : {"x7", "xb"}) {
            struct stat st {};
            ASSERT_EQ(::stat((work + "/" + dir + "/luna.txt").c_str(), &st), 0);
            EXPECT_LE(st.st_mtime, 320000000) << dir << ": restored as " << st.st_mtime;
        }
        engine::TUnzipFile unzip;
        unzip.lpszZipFile = "C:\\W\\START.ZIP";
        d.MakeDir("C:\\OUT");
        unzip.lpszDestination = "C:\\OUT";
        unzip.lpszFileSpec = "luna.txt futuro.txt";
        ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
        struct stat st {};
        ASSERT_EQ(::stat(d.Host("C:\\OUT\\luna.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, -14182940);
        ASSERT_EQ(::stat(d.Host("C:\\OUT\\futuro.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 4102444800);
    }
}

namespace {

// Where the local header of the member named `name` starts in `bytes`; npos when none.
std::size_t HeaderOf(const std::string& bytes, const std::string& name) {
    for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 1))
        if (at + 30 + name.size() <= bytes.size() && bytes.compare(at + 30, name.size(), name) == 0 &&
            engine::Get16(reinterpret_cast<const unsigned char*>(bytes.data()) + at + 26) == name.size())
            return at;
    return std::string::npos;
}

// Spoils one field of the named member's local header in the file at
// `host`; false while its header is not there yet.
bool SpoilHeader(const std::string& host, const std::string& name, std::size_t field) {
    std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    const std::size_t at = HeaderOf(ss.str(), name);
    if (at == std::string::npos) return false;
    f.seekp(static_cast<std::streamoff>(at + field));
    f.put(static_cast<char>(ss.str()[at + field] ^ (field == 6 ? 0x02 : 0x5A)));
    return true;
}

}  // namespace

// A local header that disagrees with its record, in a member just written or
// in one kept from the earlier archive, fails the add as a CRC error would:
// the earlier archive stays byte for byte, and the check names the member.
TEST(ZipReaders, ASpoiledLocalHeaderFailsTheAddAndKeepsTheEarlierArchive) {
    struct Field {
        const char* what;
        std::size_t at;  // into the local header
    } fields[] = {{"flags", 6}, {"CRC", 14}, {"compressed size", 18}, {"size", 22}, {"name", 30}};
    for (const bool kept : {false, true}) {
        for (const Field& f : fields) {
            SCOPED_TRACE(std::string(kept ? "kept member, " : "fresh member, ") + f.what);
            TempDrives d("C");
            d.WriteFile("C:\\DATI\\TENUTO.TXT", "rimane com'era\n");
            const std::string changing = d.WriteFile("C:\\DATI\\NUOVO.TXT", "prima\n");
            SetMtime(changing, 1600000000);
            d.MakeDir("C:\\OUT");
            ASSERT_EQ(Add("C:\\DATI\\*.*", "C:\\OUT\\A.ZIP"), 0);
            const std::string archive = d.Host("C:\\OUT\\A.ZIP");
            const std::string before = Slurp(archive);
            Spit(changing, "dopo, più lungo di prima\n");
            const std::string target = kept ? "TENUTO.TXT" : "NUOVO.TXT";
            std::string why;
            const int rc = [&] {
                const auto spoil =
                    engine::seams::BeforeVerify.Replace([&, done = false](const std::string& temp) mutable {
                        done = done || SpoilHeader(temp, target, f.at);
                    });
                return Add("C:\\DATI\\*.*", "C:\\OUT\\A.ZIP", &why);
            }();
            EXPECT_EQ(rc, TZipFile::kWriteFailed) << why;
            EXPECT_NE(why.find(target), std::string::npos) << why;
            EXPECT_TRUE(Slurp(archive) == before);
            EXPECT_EQ(std::distance(fs::directory_iterator(d.Host("C:\\OUT")), fs::directory_iterator()), 1);

            // The same spoiled header in a placed archive: the check names the member.
            std::string spoiled = before;
            const std::size_t at = HeaderOf(spoiled, target);
            ASSERT_NE(at, std::string::npos);
            spoiled[at + f.at] = static_cast<char>(spoiled[at + f.at] ^ (f.at == 6 ? 0x02 : 0x5A));
            Spit(archive, spoiled);
            const std::string verdict = engine::VerifyArchive("C:\\OUT\\A.ZIP");
            EXPECT_NE(verdict.find(target), std::string::npos) << verdict;
        }
    }
}

// A member of another tool's archive whose local header disagrees with its
// record (here its flags) is not carried into an archive of ours: it is taken
// again from its file. Its data being sound, it is never given up for that
// alone: with no file to take it from, the add leaves the earlier archive as
// it was and says why.
TEST(ZipReaders, AKeptMemberWhoseHeaderDisagreesIsTakenAgainOrTheArchiveStays) {
    for (const bool fileThere : {true, false}) {
        SCOPED_TRACE(fileThere ? "its file is there" : "its file is gone");
        TempDrives d("C");
        const std::string solo = d.WriteFile("C:\\DATI\\solo.txt", "contenuto che resta\n");
        const std::string altro = d.WriteFile("C:\\DATI\\altro.txt", "prima\n");
        SetMtime(solo, 1700000000);
        SetMtime(altro, 1700000000);
        d.MakeDir("C:\\OUT");
        const std::string archive = d.Host("C:\\OUT\\A.ZIP");
        // Python writes it; then the central record of solo.txt says bit 1 (a
        // deflate option) that its local header does not.
        ASSERT_EQ(
            Shell("cd '" + d.Host("C:\\DATI") + "' && python3 -c \"import zipfile\nwith zipfile.ZipFile('" + archive +
                  "', 'w', zipfile.ZIP_DEFLATED) as z:\n    z.write('solo.txt')\n    "
                  "z.write('altro.txt')\n" +
                  "d = bytearray(open('" + archive + "', 'rb').read())\ni = d.find(b'PK\\\\x01\\\\x02')\n" +
                  "d[i + 8] |= 2\nopen('" + archive + "', 'wb').write(d)\"")
                .rc,
            0);
        ASSERT_NE(engine::VerifyArchive("C:\\OUT\\A.ZIP").find("solo.txt"), std::string::npos);
        const std::string before = Slurp(archive);
        if (!fileThere) fs::remove(solo);
        Spit(altro, "dopo, cambiato\n");
        SetMtime(altro, 1700000100);
        std::string why;
        const int rc = Add("C:\\DATI\\*.*", "C:\\OUT\\A.ZIP", &why);
        if (fileThere) {
            // Taken again as damaged, or simply afresh (a time without the UT field does not prove it unchanged).
            EXPECT_TRUE(rc == 0 || rc == TZipFile::kMembersRetaken) << rc << ": " << why;
            const std::set<std::string> names = {"solo.txt", "altro.txt"};
            EXPECT_EQ(OtherReadersRefusal(archive, &names), "");
            EXPECT_EQ(engine::VerifyArchive("C:\\OUT\\A.ZIP"), "");
        } else {
            EXPECT_EQ(rc, TZipFile::kArchiveUnreadable) << why;
            EXPECT_NE(why.find("solo.txt"), std::string::npos) << why;
            EXPECT_NE(why.find("l'archivio resta com'era"), std::string::npos) << why;
            EXPECT_TRUE(Slurp(archive) == before);
        }
    }
}
