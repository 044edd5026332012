// Archives cut short or with a spoiled directory, as a failing stick or a copy
// that did not finish leaves them: they are said to be damaged, their members
// are found by their local headers, the sound ones are restored and the
// others named; an update refuses such an archive and leaves it as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <set>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "engine/zip_bytes.h"
#include "engine/zip_central.h"
#include "engine/zip_names.h"
#include "support/engine_backup.h"
#include "support/extraction_names.h"
#include "support/host_files.h"
#include "support/random_bytes.h"
#include "support/temp_drives.h"
#include "support/zip_damage.h"

namespace fs = std::filesystem;
using engine::TUnzipFile;
using engine::TZipFile;

namespace {

const std::string kCut = "archivio danneggiato o troncato (manca il record finale della directory centrale)";

// Text that deflates, but not to nothing.
std::string Prose(std::size_t n, unsigned seed) {
    static const char* words[] = {"fattura ", "cliente ", "magazzino ", "2024 ", "totale ", "riga\n", "Rossi "};
    std::string s;
    unsigned x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 7];
    }
    s.resize(n);
    return s;
}

// Where a member of the whole archive lies.
struct Placed {
    std::string name, bytes;
    std::uint64_t header = 0, data = 0, end = 0;  // local header, data start, past the data
};

// Twenty files of assorted sizes (empty, small, large; text and noise, one in
// a folder) backed up by the program into C:\OUT\A.ZIP, and where each member lies.
struct TwentyMembers {
    TempDrives drives{"C"};
    std::string archive = drives.Host("C:\\OUT\\A.ZIP");
    std::string whole;  // the archive's bytes
    std::vector<Placed> members;
    std::uint64_t cdStart = 0;

    TwentyMembers() {
        static const std::size_t sizes[] = {3000,  0,     120000, 45,   70000, 9000,  250000, 1,    33000, 0,
                                            15000, 90000, 512,    4096, 60000, 20000, 180000, 7777, 100,   41000};
        std::map<std::string, std::string> files;
        for (int i = 0; i < 20; ++i) {
            const std::string name = (i == 7 ? "sub/f" : "f") + std::to_string(10 + i) + ".dat";
            files[name] = i % 3 == 2 ? Noise(sizes[i], i) : Prose(sizes[i], i);
            drives.WriteFile("C:\\DATI\\" + name, files[name]);
        }
        drives.MakeDir("C:\\OUT");
        std::string why;
        EXPECT_EQ(Backup("C:\\DATI\\*.*", "C:\\OUT\\A.ZIP", why), 0) << why;
        whole = Slurp(archive);
        engine::ArchiveFile f;
        engine::CentralDirectory cd;
        EXPECT_TRUE(engine::OpenArchiveFile(archive, f, why) && engine::ReadCentralDirectory(f, cd, why)) << why;
        for (const engine::ZipMember& m : cd.members) {
            EXPECT_EQ(m.flags & 8, 0) << "the test expects sizes in the local headers";
            const std::uint64_t data = engine::LocalDataStart(f, m.localOffset);
            members.push_back({m.name, files.at(m.name), m.localOffset, data, data + m.compSize});
        }
        cdStart = cd.cdStart;
        EXPECT_EQ(members.size(), 20u);
    }

    // The archive's first `n` bytes at C:\CUT\A.ZIP.
    void Cut(std::uint64_t n) const { drives.WriteFile("C:\\CUT\\A.ZIP", whole.substr(0, n)); }
};

// The names an action 1 and 2 listing gives.
std::vector<std::string> Listed(TUnzipFile& unzip) {
    std::vector<std::string> names;
    for (int i = 0; i < unzip.ReturnCount; ++i) {
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionNextMember), 0) << unzip.ErrorText();
        names.push_back(unzip.ItemInfo.szFileName);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> Failures(const std::vector<engine::TUnzipFailure>& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : list) out.emplace_back(f.Name, f.Cause);
    return out;
}

}  // namespace

// Wherever the file ends, the archive is said to be damaged; every member
// whose data lies whole before the cut is listed and restored as it was, and
// the one the cut went through is named.
TEST(DamagedArchive, CutAnywhereListsAndRestoresTheMembersWholeBeforeTheCut) {
    TwentyMembers a;
    ASSERT_FALSE(HasFailure());
    const std::uint64_t size = a.whole.size();
    const struct {
        const char* what;
        std::uint64_t cut;
    } cases[] = {
        {"half of it", size / 2},
        {"right after a member's data", a.members[6].end},
        {"inside a local header", a.members[11].header + 12},
        {"inside a member's data", a.members[16].data + 100},
        {"right before the directory", a.cdStart},
        {"inside the central directory", a.cdStart + (size - a.cdStart) / 2},
        {"inside the end record", size - 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        a.Cut(c.cut);
        std::vector<std::string> whole;
        std::vector<std::pair<std::string, std::string>> lost;
        for (const Placed& m : a.members) {
            if (m.end <= c.cut)
                whole.push_back(m.name);
            else if (m.data <= c.cut && m.end > c.cut)
                lost.emplace_back(m.name, "dati oltre la fine dell'archivio");
        }
        TUnzipFile unzip;
        unzip.lpszZipFile = "C:\\CUT\\A.ZIP";
        ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
        EXPECT_EQ(unzip.Damage(), kCut);
        EXPECT_EQ(Listed(unzip), whole);
        EXPECT_EQ(Failures(unzip.UnrecoverableMembers()), lost);

        fs::remove_all(a.drives.Host("C:\\DEST"));
        a.drives.MakeDir("C:\\DEST");
        unzip.lpszDestination = "C:\\DEST";
        unzip.lpszFileSpec = FileSpecOf(whole);
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
        for (const Placed& m : a.members) {
            SCOPED_TRACE(m.name);
            const std::string host = a.drives.Host("C:\\DEST") + "/" + m.name;
            if (m.end <= c.cut)
                EXPECT_EQ(Slurp(host), m.bytes);
            else
                EXPECT_FALSE(fs::exists(host));
        }
        EXPECT_EQ(Slurp(a.drives.Host("C:\\CUT\\A.ZIP")), a.whole.substr(0, c.cut));
    }
}

// Of the ticked members of a cut archive, one whose data is spoiled fails its
// CRC and is named, one whose file exists is not overwritten, and the others
// are restored.
TEST(DamagedArchive, TickedMembersThatFailTheirCrcAreNamedAndTheOthersRestored) {
    TwentyMembers a;
    ASSERT_FALSE(HasFailure());
    const Placed& spoiled = a.members[2];  // text, deflated
    const Placed& existing = a.members[4];
    ASSERT_TRUE(DamageZipMember(a.archive, spoiled.name));
    a.whole = Slurp(a.archive);
    a.Cut(a.cdStart + 10);
    a.drives.WriteFile("C:\\DEST\\" + existing.name, "the operator's own");

    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\CUT\\A.ZIP";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
    EXPECT_EQ(unzip.Damage(), kCut);
    const std::vector<std::string> names = Listed(unzip);
    ASSERT_EQ(names.size(), 20u);
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = FileSpecOf(names);
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
    const auto failures = Failures(unzip.MemberFailures());
    ASSERT_EQ(failures.size(), 2u) << unzip.ErrorText();
    EXPECT_EQ(failures[0].first, spoiled.name);
    const std::set<std::string> spoiledCauses = {
        "dati compressi danneggiati", "i dati superano la dimensione dichiarata",
        "dati più corti della dimensione dichiarata", "CRC errato: dati danneggiati"};
    EXPECT_TRUE(spoiledCauses.count(failures[0].second)) << failures[0].second;
    EXPECT_EQ(failures[1], std::make_pair(existing.name, std::string("esiste già")));
    for (const Placed& m : a.members) {
        SCOPED_TRACE(m.name);
        const std::string host = a.drives.Host("C:\\DEST") + "/" + m.name;
        if (&m == &spoiled)
            EXPECT_FALSE(fs::exists(host));
        else if (&m == &existing)
            EXPECT_EQ(Slurp(host), "the operator's own");
        else
            EXPECT_EQ(Slurp(host), m.bytes);
    }
}

namespace {

// A local header and data of a stored member with no directory after it, as
// the start of an archive cut short: its CRC and sizes in the header, or
// (written as a stream) in a data descriptor after the data.
enum class Sizes { InHeader, Signed32, Signed64, Unsigned32 };

// `data` as raw deflate data.
std::string Deflated(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string LocalMember(const std::string& name, const std::string& data, Sizes how, bool deflate = false) {
    using namespace engine;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const std::string stored = deflate ? Deflated(data) : data;
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto compSize = static_cast<std::uint32_t>(stored.size());
    const bool later = how != Sizes::InHeader;
    std::string out;
    Put32(out, kLocalSig);
    Put16(out, how == Sizes::Signed64 ? 45 : 20);
    Put16(out, later ? 8 : 0);
    Put16(out, deflate ? 8 : 0);
    Put16(out, 0);
    Put16(out, 0x5021);  // 2020-01-01
    Put32(out, later ? 0 : crc);
    Put32(out, later ? 0 : compSize);
    Put32(out, later ? 0 : size);
    // A stream of 64-bit sizes says so by a zip64 field, its sizes left at 0.
    const std::string zip64 = how == Sizes::Signed64 ? std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0') : "";
    Put16(out, static_cast<std::uint16_t>(name.size()));
    Put16(out, static_cast<std::uint16_t>(zip64.size()));
    out += name + zip64 + stored;
    if (!later) return out;
    if (how != Sizes::Unsigned32) Put32(out, 0x08074b50);
    Put32(out, crc);
    if (how == Sizes::Signed64) {
        Put64(out, compSize);
        Put64(out, size);
    } else {
        Put32(out, compSize);
        Put32(out, size);
    }
    return out;
}

}  // namespace

// A member written as a stream is found when a signed descriptor after its
// data states its sizes, or, deflated, when the descriptor after the end of
// its stream repeats what it inflates to; a stored one whose descriptor has no
// signature cannot be told from its data and is named, and the walk goes on
// to the next header. Bytes
// that are no header, a descriptor's signature inside data, and a header that
// promises more data than the file holds are passed over.
TEST(DamagedArchive, MembersWrittenAsStreamsAreFoundWhereTheirSizesCanBeTold) {
    const std::string fakeDescriptor = std::string("PK\x07\x08", 4) + std::string(12, '\x05');
    const struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> listed;
        std::vector<std::pair<std::string, std::string>> lost;
    } cases[] = {
        {"signed descriptors, 32 and 64 bits",
         LocalMember("a.txt", "alpha", Sizes::Signed32) + LocalMember("b.txt", "beta beta", Sizes::Signed64) +
             LocalMember("c.txt", "gamma", Sizes::InHeader),
         {"a.txt", "b.txt", "c.txt"},
         {}},
        {"a descriptor's signature inside the data",
         LocalMember("d.txt", "x" + fakeDescriptor + "y", Sizes::Signed32) + LocalMember("e.txt", "e", Sizes::InHeader),
         {"d.txt", "e.txt"},
         {}},
        {"an unsigned descriptor after stored data",
         LocalMember("u.txt", "unsigned", Sizes::Unsigned32) + LocalMember("after.txt", "after", Sizes::InHeader),
         {"after.txt"},
         {{"u.txt", "dimensioni non determinabili: descrittore dei dati non trovato"}}},
        {"an unsigned descriptor after deflated data, where the stream ends",
         LocalMember("v.txt", std::string(3000, 'v') + "fine", Sizes::Unsigned32, true) +
             LocalMember("w.txt", "w", Sizes::Signed32, true),
         {"v.txt", "w.txt"},
         {}},
        {"a deflate stream cut short",
         [] {
             const std::string m = LocalMember("z.txt", Prose(20000, 3), Sizes::Unsigned32, true);
             return LocalMember("a.txt", "a", Sizes::Signed32, true) + m.substr(0, m.size() - 40);
         }(),
         {"a.txt"},
         {{"z.txt", "dati oltre la fine dell'archivio"}}},
        {"a deflate stream whose descriptor does not repeat what it inflates to",
         [] {
             std::string m = LocalMember("x.txt", std::string(3000, 'x'), Sizes::Unsigned32, true);
             m[m.size() - 12] ^= 1;  // the descriptor's CRC
             return m + LocalMember("y.txt", "y", Sizes::InHeader);
         }(),
         {"y.txt"},
         {{"x.txt", "dimensioni non determinabili: descrittore dei dati non trovato"}}},
        {"bytes between members",
         LocalMember("p.txt", "p", Sizes::InHeader) + "garbage, no header" + LocalMember("q.txt", "q", Sizes::Signed32),
         {"p.txt", "q.txt"},
         {}},
        {"the last member cut short",
         LocalMember("s.txt", "s", Sizes::InHeader) +
             LocalMember("t.txt", std::string(500, 't'), Sizes::InHeader).substr(0, 100),
         {"s.txt"},
         {{"t.txt", "dati oltre la fine dell'archivio"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives drives("C");
        drives.WriteFile("C:\\A.ZIP", c.bytes);
        drives.MakeDir("C:\\DEST");
        TUnzipFile unzip;
        unzip.lpszZipFile = "C:\\A.ZIP";
        ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
        EXPECT_FALSE(unzip.Damage().empty());
        const std::vector<std::string> names = Listed(unzip);
        EXPECT_EQ(names, c.listed);
        EXPECT_EQ(Failures(unzip.UnrecoverableMembers()), c.lost);
        unzip.lpszDestination = "C:\\DEST";
        unzip.lpszFileSpec = FileSpecOf(names);
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
        for (const std::string& n : names) EXPECT_TRUE(fs::is_regular_file(drives.Host("C:\\DEST\\" + n))) << n;
    }
}

// Outside input: names that lead out of the destination are refused as in
// any archive; a file of headers that each promise a descriptor never found
// is read a bounded number of times, then the walk stops and says so; the
// members named as lost are bounded too.
TEST(DamagedArchive, HostileHeadersWriteNothingOutsideAndTheWalkIsBounded) {
    TempDrives drives("C");
    drives.MakeDir("C:\\DEST\\IN");
    drives.WriteFile("C:\\A.ZIP", LocalMember("../up.txt", "up", Sizes::InHeader) +
                                      LocalMember("/abs.txt", "abs", Sizes::InHeader) +
                                      LocalMember("ok.txt", "ok", Sizes::InHeader));
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
    const std::vector<std::string> names = Listed(unzip);
    ASSERT_EQ(names.size(), 3u);
    unzip.lpszDestination = "C:\\DEST\\IN";
    unzip.lpszFileSpec = FileSpecOf(names);
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
    EXPECT_EQ(unzip.MemberFailures().size(), 2u) << unzip.ErrorText();
    EXPECT_EQ(drives.ReadFile("C:\\DEST\\IN\\ok.txt"), "ok");
    EXPECT_FALSE(fs::exists(drives.Host("C:\\DEST") + "/up.txt"));
    EXPECT_FALSE(fs::exists(drives.Root('C') + "/abs.txt"));

    // 1.5 MiB of stream headers with no descriptor: each would search the rest of the file.
    std::string streams;
    const std::string one = LocalMember("s", "", Sizes::Unsigned32).substr(0, engine::kLocalFixedSize + 1);
    while (streams.size() < (3u << 19)) streams += one;
    drives.WriteFile("C:\\S.ZIP", streams);
    TUnzipFile hostile;
    hostile.lpszZipFile = "C:\\S.ZIP";
    ASSERT_EQ(hostile.Execute(TUnzipFile::kActionCount), 0) << hostile.ErrorText();
    EXPECT_EQ(hostile.ReturnCount, 0);
    ASSERT_FALSE(hostile.UnrecoverableMembers().empty());
    EXPECT_EQ(hostile.UnrecoverableMembers().back().Cause,
              "ricerca interrotta: il resto dell'archivio non è stato letto");

    // A header every 31 bytes whose sizes are saturated without their zip64
    // values: the first thousand are named, then how many more.
    std::string saturated = LocalMember("z", "", Sizes::InHeader);
    for (int i = 18; i < 26; ++i) saturated[i] = '\xff';
    std::string many;
    for (int i = 0; i < 3000; ++i) many += saturated;
    drives.WriteFile("C:\\Z.ZIP", many);
    TUnzipFile bounded;
    bounded.lpszZipFile = "C:\\Z.ZIP";
    ASSERT_EQ(bounded.Execute(TUnzipFile::kActionCount), 0) << bounded.ErrorText();
    EXPECT_EQ(bounded.ReturnCount, 0);
    ASSERT_EQ(bounded.UnrecoverableMembers().size(), 1001u);
    EXPECT_EQ(Failures(bounded.UnrecoverableMembers()).front(),
              std::make_pair(std::string("z"), std::string("intestazione zip64 incompleta")));
    EXPECT_EQ(Failures(bounded.UnrecoverableMembers()).back(),
              std::make_pair(std::string(), std::string("altri 2000 file non recuperabili")));
}

// An update over a damaged archive refuses it, says it is damaged, and leaves
// it byte for byte as it was, with nothing left beside it.
TEST(DamagedArchive, AnUpdateRefusesItAndKeepsItAsItWas) {
    TwentyMembers a;
    ASSERT_FALSE(HasFailure());
    const std::uint64_t size = a.whole.size();
    const std::uint64_t cuts[] = {size / 2, a.cdStart + 20, size - 7};
    for (const std::uint64_t cut : cuts) {
        SCOPED_TRACE(cut);
        a.Cut(cut);
        a.drives.WriteFile("C:\\DATI\\new.txt", Prose(5000, 99 + static_cast<unsigned>(cut)));
        std::string why;
        EXPECT_EQ(Backup("C:\\DATI\\*.*", "C:\\CUT\\A.ZIP", why), TZipFile::kArchiveUnreadable);
        EXPECT_EQ(why, "Impossibile aggiornare l'archivio C:\\CUT\\A.ZIP: " + kCut);
        EXPECT_EQ(Slurp(a.drives.Host("C:\\CUT\\A.ZIP")), a.whole.substr(0, cut));
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(a.drives.Host("C:\\CUT")))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"A.ZIP"});
    }
}
