// The zip component's add action, checked against Info-ZIP, 7-Zip and Python.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "engine/zip_central.h"
#include "engine/zip_scan.h"
#include "support/host_files.h"
#include "support/shell.h"
#include "support/temp_drives.h"
#include "support/zip_builder.h"
#include "support/zip_damage.h"

namespace fs = std::filesystem;
using engine::TZipFile;

namespace {

// What Python's zipfile sees: name -> "size crc utf8flag ut_mtime|method" (ut_mtime -1 when absent).
std::map<std::string, std::string> PyList(const std::string& archive, bool inflate = true) {
    const std::string script = R"PY(
import sys, zipfile, struct
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    ut = -1
    e = i.extra
    while len(e) >= 4:
        hid, ln = struct.unpack('<HH', e[:4])
        if hid == 0x5455 and ln >= 5 and e[4] & 1:
            ut = struct.unpack('<I', e[5:9])[0]
        e = e[4 + ln:]
    sys.stdout.buffer.write(b'%s\t%d %08x %d %d|%d\n' % (i.orig_filename.encode('utf-8', 'surrogateescape') if i.flag_bits & 0x800 else i.filename.encode('cp437'), i.file_size, i.CRC, (i.flag_bits >> 11) & 1, ut, i.compress_type))
if sys.argv[2] == '1':
    bad = z.testzip()
    if bad: sys.exit('bad member ' + bad)
else:
    with z.open(z.infolist()[-1]) as f: sys.stdout.buffer.write(b'head\t%s\n' % f.read(6))
)PY";
    const Tool t = Shell("python3 -c " + Quote(script) + " " + Quote(archive) + (inflate ? " 1" : " 0"));
    std::map<std::string, std::string> out;
    EXPECT_EQ(t.rc, 0) << t.out;
    std::istringstream in(t.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

std::string Describe(const std::string& bytes, std::int64_t mtime, bool utf8 = false) {
    char buf[96];
    const auto crc =
        static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    std::snprintf(buf, sizeof buf, "%zu %08x %d %lld", bytes.size(), crc, utf8 ? 1 : 0, static_cast<long long>(mtime));
    return buf;
}

// Drops the compression methods of a PyList, keeping them in `methods`.
std::map<std::string, std::string> WithoutMethods(std::map<std::string, std::string> list,
                                                  std::map<std::string, int>* methods = nullptr) {
    for (auto& [name, text] : list) {
        const auto bar = text.find('|');
        if (methods) (*methods)[name] = std::stoi(text.substr(bar + 1));
        text.resize(bar);
    }
    return list;
}

// Text that deflates well but not trivially, so that chunk boundaries and dictionaries matter.
std::string Prose(size_t n, unsigned seed) {
    static const char* words[] = {"archivio ", "salvataggio ", "dati ",          "copia ",    "cartella ",
                                  "file ",     "disco ",       "compressione\n", "recupero ", "sequenza "};
    std::string s;
    unsigned x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 10];
        if ((x >> 8) % 7 == 0) s += std::to_string(x % 100000);
    }
    s.resize(n);
    return s;
}

std::string Random(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

struct Zip {
    TZipFile z;
    Zip(const std::string& items, const std::string& archive, bool recurse = true) {
        z.lpszItemList = items;
        z.lpszZipFile = archive;
        z.Options.RecurseFlag = recurse;
        z.Options.NoDirectoryEntriesFlag = true;
        z.wZipSubOptions = engine::ZSO_RELATIVEPATH;
        z.Tuning.Workers = 4;
    }
    int Go() { return z.Execute(TZipFile::kActionAdd); }
};

std::vector<std::string> DirNames(const std::string& host) {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(host)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// A tree of awkward names and contents: what every other tool reads back.
TEST(ZipAdd, ArchiveReadsBackInOtherTools) {
    TempDrives d("CD");
    const std::map<std::string, std::string> files = {
        {"a.txt", "hello\n"},
        {".nascosto", "dot files are files like any other"},
        {"vuoto.dat", ""},
        {"Documenti/Relazione finale.docx", Prose(50000, 1)},
        {"Documenti/perché/città.txt", Prose(3000, 2)},
        {"bin/random.bin", Random(300000, 3)},
        {"bin/grande.log", Prose(700000, 4)},  // several chunks of 64 KiB
        {"x/y/z/profondo.txt", Prose(100, 5)},
    };
    std::int64_t t = 1700000000;
    for (const auto& [name, bytes] : files) {
        SetMtime(d.WriteFile("C:\\DATI\\" + name, bytes), t);
        t += 3601;  // odd seconds: the DOS time cannot hold them, the UT field must
    }
    Zip zip("C:\\DATI\\*.*", "D:\\BACKUP.ZIP");
    zip.z.Tuning.ChunkBytes = 64 * 1024;
    ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
    const std::string archive = d.Host("D:\\BACKUP.ZIP");

    const Tool unzip = Shell("unzip -t " + Quote(archive));
    EXPECT_EQ(unzip.rc, 0) << unzip.out;
    const Tool sz = Shell("7zz t " + Quote(archive));
    EXPECT_EQ(sz.rc, 0) << sz.out;
    EXPECT_NE(sz.out.find("Everything is Ok"), std::string::npos) << sz.out;

    std::map<std::string, std::string> expected;
    t = 1700000000;
    for (const auto& [name, bytes] : files) {
        const bool nonAscii = std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
        expected[name] = Describe(bytes, t, nonAscii);
        t += 3601;
    }
    std::map<std::string, int> methods;
    EXPECT_EQ(WithoutMethods(PyList(archive), &methods), expected);  // no directory entries, "/" names, UTF-8 flag, UT
    EXPECT_EQ(methods["vuoto.dat"], 0);  // stored: deflated, an empty file would take a few bytes
    EXPECT_EQ(methods["Documenti/Relazione finale.docx"], 8);
    EXPECT_EQ(methods["bin/grande.log"], 8);
    const Tool extracted = Shell("cd " + Quote(d.Base()) + " && mkdir -p out && cd out && unzip -qo " + Quote(archive));
    ASSERT_EQ(extracted.rc, 0) << extracted.out;
    for (const auto& [name, bytes] : files) EXPECT_EQ(Slurp(d.Base() + "/out/" + name), bytes) << name;
}

// Members deflated in chunks, each chunk on its own, join into one stream that
// every reader takes whole: deflated blocks ending anywhere in a byte, stored
// blocks (noise), long runs, a last chunk of one byte or a full one.
TEST(ZipAdd, ChunkedMembersJoinIntoOneStream) {
    TempDrives d("C");
    const std::uint32_t chunk = 64 * 1024;
    const std::map<std::string, std::string> files = {
        {"prose.txt", Prose(40 * chunk + 777, 11)},  // forty joins
        {"noise.bin", Random(3 * chunk, 12)},        // stored blocks, exactly three chunks
        {"zeros.bin", std::string(5 * chunk + 1, '\0')},
        {"mixed.dat", Prose(chunk + chunk / 2, 13) + Random(chunk, 14) + Prose(chunk, 15)},
    };
    for (const auto& [name, bytes] : files) d.WriteFile("C:\\DATI\\" + name, bytes);
    Zip zip("C:\\DATI\\*.*", "C:\\BACKUP.ZIP");
    zip.z.Tuning.ChunkBytes = chunk;
    ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
    const std::string archive = d.Host("C:\\BACKUP.ZIP");
    const Tool unzip = Shell("unzip -t " + Quote(archive));
    EXPECT_EQ(unzip.rc, 0) << unzip.out;
    const Tool sz = Shell("7zz t " + Quote(archive));
    EXPECT_NE(sz.out.find("Everything is Ok"), std::string::npos) << sz.out;

    engine::TUnzipFile ours;
    ours.lpszZipFile = "C:\\BACKUP.ZIP";
    d.MakeDir("C:\\RIPRISTINO");
    ours.lpszDestination = "C:\\RIPRISTINO";
    for (const auto& entry : files) ours.lpszFileSpec += (ours.lpszFileSpec.empty() ? "" : " ") + entry.first;
    ASSERT_EQ(ours.Execute(engine::TUnzipFile::kActionExtract), 0) << ours.ErrorText();
    for (const auto& [name, bytes] : files) EXPECT_EQ(d.ReadFile("C:\\RIPRISTINO\\" + name), bytes) << name;
}

// A file deflated in chunks is written as its chunks come: one found changed
// once its header is written is left out all the same, named, and the archive
// is written again without it, sound.
TEST(ZipAdd, ChunkedFileChangedSinceTheWalkIsLeftOut) {
    const std::uint32_t chunk = 64 * 1024;
    const struct Case {
        const char* what;
        std::function<void(const std::string& host)> change;
    } cases[] = {
        {"shorter", [&](const std::string& h) { fs::resize_file(h, 2 * chunk + 5); }},
        {"longer", [&](const std::string& h) { fs::resize_file(h, 9 * chunk); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives d("C");
        d.MakeDir("C:\\OUT");
        d.WriteFile("C:\\DATI\\a.txt", Prose(3000, 1));
        d.WriteFile("C:\\DATI\\big.bin", Prose(6 * chunk, 2));
        d.WriteFile("C:\\DATI\\c.txt", Prose(3000, 3));
        Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
        zip.z.Tuning.ChunkBytes = chunk;
        const auto scan = engine::seams::AfterScan.Replace([&] { c.change(d.Host("C:\\DATI\\big.bin")); });
        EXPECT_EQ(zip.Go(), TZipFile::kFilesLeftOut);
        EXPECT_EQ(zip.z.ErrorText(),
                  "Archivio C:\\OUT\\X.ZIP: 1 file non aggiunti:\nC:\\DATI\\big.bin (modificato durante la lettura)");
        const std::string archive = d.Host("C:\\OUT\\X.ZIP");
        EXPECT_EQ(WithoutMethods(PyList(archive)).size(), 2u);
        const Tool unzip = Shell("unzip -tqq " + Quote(archive));
        EXPECT_EQ(unzip.rc, 0) << unzip.out;
        EXPECT_EQ(DirNames(d.Host("C:\\OUT")), std::vector<std::string>{"X.ZIP"});
    }
}

// Which files an item list takes.
TEST(ZipAdd, ItemListSelectsFilesAsWindowsDoes) {
    TempDrives d("C");
    for (const char* name : {"A.TXT", "b.txt", "noext", "c.Txt.bak", "ab.txt", "sub/d.txt", "sub/e.dat",
                             "sub/deeper/F.TXT", "other/g.bin"})
        d.WriteFile(std::string("C:\\SRC\\") + name, "x");
    const std::string src = d.Host("C:\\SRC");
    ::symlink((src + "/b.txt").c_str(), (src + "/link.txt").c_str());
    ::symlink((src + "/sub").c_str(), (src + "/sublink").c_str());
    ::symlink((src + "/missing").c_str(), (src + "/dangling.txt").c_str());
    ::mkfifo((src + "/pipe.txt").c_str(), 0644);

    struct Case {
        const char* items;
        bool recurse;
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"C:\\SRC\\*.*", false, {"A.TXT", "ab.txt", "b.txt", "c.Txt.bak", "link.txt", "noext"}},
        {"C:\\SRC\\*.TXT", false, {"A.TXT", "ab.txt", "b.txt", "link.txt"}},
        {"C:\\SRC\\?.TXT", false, {"A.TXT", "b.txt"}},
        {"C:\\SRC\\*.txt", true, {"A.TXT", "ab.txt", "b.txt", "link.txt", "sub/d.txt", "sub/deeper/F.TXT"}},
        {"C:\\SRC\\*.*",
         true,
         {"A.TXT", "ab.txt", "b.txt", "c.Txt.bak", "link.txt", "noext", "other/g.bin", "sub/d.txt", "sub/deeper/F.TXT",
          "sub/e.dat"}},
        {"C:\\SRC\\B.TXT", false, {"b.txt"}},  // one file, found without regard to case
        {"C:\\SRC\\SUB\\E.DAT", false, {"e.dat"}},
        {"C:\\SRC\\NOPE.TXT", false, {}},
        {"C:\\NOWHERE\\*.*", true, {}},
    };
    // Each member, checked to be the tail of the path its file is read from.
    auto walked = [&](const engine::zipadd::ScanResult& r) {
        std::vector<std::string> got;
        for (const auto& f : r.files) {
            const std::string member(f.Member());
            got.push_back(member);
            EXPECT_EQ(std::string(f.member), member);  // ends where its length says
            EXPECT_EQ(std::string(f.dir), std::string(f.dir, f.dirLength));
            EXPECT_EQ(f.Host(), (member == "e.dat" ? src + "/sub/" : src + "/") + member);
        }
        return got;
    };
    for (const Case& c : cases) {
        const auto r = engine::zipadd::ScanItemList(c.items, c.recurse, {});
        std::vector<std::string> got = walked(r);
        // Directories read on several threads: the same files in the same order.
        EXPECT_EQ(walked(engine::zipadd::ScanItemList(c.items, c.recurse, {}, 8)), got) << c.items;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.members) << c.items << (c.recurse ? " recursive" : "");
    }
    // Walk order: a directory's files by name, then its subdirectories, depth first.
    EXPECT_EQ(walked(engine::zipadd::ScanItemList("C:\\SRC\\*.*", true, {}, 8)),
              (std::vector<std::string>{"A.TXT", "ab.txt", "b.txt", "c.Txt.bak", "link.txt", "noext", "other/g.bin",
                                        "sub/d.txt", "sub/e.dat", "sub/deeper/F.TXT"}));
    // The dangling link is named; the FIFO and the link to a directory are passed over silently.
    const auto r = engine::zipadd::ScanItemList("C:\\SRC\\*.*", false, {});
    ASSERT_EQ(r.leftOut.size(), 1u);
    EXPECT_EQ(r.leftOut[0].path, "C:\\SRC\\dangling.txt");
    EXPECT_EQ(r.leftOut[0].cause, "collegamento non valido");
}

// The walk's paths are kept in blocks that never move: every one kept reads back
// whole after many more were added, a path longer than a block included.
TEST(ZipAdd, WalkedPathsStayWhereTheyWereKept) {
    engine::zipadd::NameArena names;
    std::vector<std::pair<const char*, std::string>> kept;
    for (int i = 0; i < 3000; ++i) {
        std::string path =
            "dir/" + std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) + std::to_string(i);
        if (i == 1500) path = std::string(100000, 'L');
        kept.emplace_back(names.Add(path), path);
    }
    kept.emplace_back(names.Add(""), "");
    for (const auto& [at, path] : kept) ASSERT_STREQ(at, path.c_str());
}

// An existing archive is updated: same names replaced, others kept; an unchanged
// tree leaves the file alone; a changed file is taken again even at the same size.
TEST(ZipAdd, UpdateReplacesKeepsAndReuses) {
    TempDrives d("C");
    const auto a = d.WriteFile("C:\\DATI\\a.txt", Prose(20000, 1));
    const auto b = d.WriteFile("C:\\DATI\\b.txt", Prose(20000, 2));
    SetMtime(a, 1700000000);
    SetMtime(b, 1700000000);
    {
        Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
        d.MakeDir("C:\\OUT");
        ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
    }
    const std::string archive = d.Host("C:\\OUT\\X.ZIP");
    struct stat before {};
    ASSERT_EQ(::stat(archive.c_str(), &before), 0);

    {  // Nothing changed: not rewritten.
        Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
        ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
        struct stat after {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    // a.txt changes content but not size, with a newer time; b.txt vanishes from
    // the tree (its member stays); c.txt is new.
    const std::string newA = Prose(20000, 9);
    d.WriteFile("C:\\DATI\\a.txt", newA);
    SetMtime(a, 1700000100);
    fs::remove(b);
    const auto c = d.WriteFile("C:\\DATI\\c.txt", "nuovo");
    SetMtime(c, 1700000200);
    {
        Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
        ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
    }
    const auto got = PyList(archive);
    const std::map<std::string, std::string> expected = {
        {"a.txt", Describe(newA, 1700000100)},
        {"b.txt", Describe(Prose(20000, 2), 1700000000)},
        {"c.txt", Describe("nuovo", 1700000200)},
    };
    EXPECT_EQ(WithoutMethods(got), expected);
    EXPECT_EQ(Shell("unzip -t " + Quote(archive)).rc, 0);
    EXPECT_EQ(DirNames(d.Host("C:\\OUT")), std::vector<std::string>{"X.ZIP"});  // no temporary files left
}

// Whatever the number of workers, the archive is the same, byte for byte; and an
// update that reuses members gives what a full add of the same tree gives.
TEST(ZipAdd, ParallelAndReusedArchivesEqualTheSerialOne) {
    TempDrives d("C");
    for (int i = 0; i < 60; ++i) {
        const std::string name = "C:\\DATI\\d" + std::to_string(i % 5) + "\\f" + std::to_string(i) + ".txt";
        SetMtime(d.WriteFile(name, i % 7 == 0 ? Random(40000 + i, i) : Prose(1000 * i + 1, i)), 1700000000 + i);
    }
    SetMtime(d.WriteFile("C:\\DATI\\big.log", Prose(1500000, 77)), 1700000000);
    d.MakeDir("C:\\OUT");
    auto make = [&](const char* archive, unsigned workers) {
        Zip zip("C:\\DATI\\*.*", archive);
        zip.z.Tuning.Workers = workers;
        zip.z.Tuning.ChunkBytes = 128 * 1024;
        zip.z.Tuning.MemoryBudget = 100000;  // most of it goes through the spill file
        EXPECT_EQ(zip.Go(), 0) << zip.z.ErrorText();
        return Slurp(d.Host(std::string(archive)));
    };
    const std::string one = make("C:\\OUT\\ONE.ZIP", 1);
    const std::string many = make("C:\\OUT\\MANY.ZIP", 8);
    EXPECT_EQ(one.size(), many.size());
    EXPECT_TRUE(one == many);

    // Change one file, update MANY.ZIP (the rest reused), and compare with a fresh add.
    const auto f3 = d.Host("C:\\DATI\\d3\\f3.txt");
    d.WriteFile("C:\\DATI\\d3\\f3.txt", Prose(3001, 1234));
    SetMtime(f3, 1700009999);
    make("C:\\OUT\\MANY.ZIP", 8);
    make("C:\\OUT\\FRESH.ZIP", 8);
    const auto updated = PyList(d.Host("C:\\OUT\\MANY.ZIP"));
    EXPECT_EQ(updated, PyList(d.Host("C:\\OUT\\FRESH.ZIP")));
    EXPECT_EQ(updated.size(), 61u);
    for (const char* archive : {"C:\\OUT\\MANY.ZIP", "C:\\OUT\\FRESH.ZIP"}) {
        const Tool t = Shell("7zz t " + Quote(d.Host(archive)));
        EXPECT_EQ(t.rc, 0) << t.out;
    }
}

// An update reads the earlier directory through a window and sets the new
// one aside as it goes (beyond a MiB, in a file): with records of every
// length, many straddling a window's edge, the update writes the bytes a full
// write of the same tree does.
TEST(ZipAdd, UpdateOfALargeDirectoryWritesWhatAFullWriteDoes) {
    TempDrives d("C");
    const std::string base = d.Host("C:\\DATI");
    constexpr int kFiles = 24000;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "f" + std::to_string(i) + "_";
        name.resize(name.size() + static_cast<std::size_t>((i * 37) % 230), 'n');
        const std::string dir = base + "/d" + std::to_string(i % 7);
        if (i < 7) fs::create_directories(dir);
        paths.push_back(dir + "/" + name);
        std::ofstream(paths.back()) << i;
        SetMtime(paths.back(), 1700000000);
    }
    d.MakeDir("C:\\OUT");
    Zip first("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
    ASSERT_EQ(first.Go(), 0) << first.z.ErrorText();
    for (int i = 0; i < kFiles; i += 97) SetMtime(paths[static_cast<std::size_t>(i)], 1700086400);
    std::ofstream(paths[5000]) << "altro contenuto";
    SetMtime(paths[5000], 1700086400);
    Zip update("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
    ASSERT_EQ(update.Go(), 0) << update.z.ErrorText();
    Zip fresh("C:\\DATI\\*.*", "C:\\OUT\\Y.ZIP");
    ASSERT_EQ(fresh.Go(), 0) << fresh.z.ErrorText();
    const std::string updated = Slurp(d.Host("C:\\OUT\\X.ZIP"));
    EXPECT_EQ(updated.size(), Slurp(d.Host("C:\\OUT\\Y.ZIP")).size());
    EXPECT_TRUE(updated == Slurp(d.Host("C:\\OUT\\Y.ZIP")));
    EXPECT_EQ(Shell("unzip -tqq " + Quote(d.Host("C:\\OUT\\X.ZIP"))).rc, 0);
}

// A failing write leaves the earlier archive as it was and nothing beside it;
// leftovers of an earlier killed run are cleared; the archive never holds itself.
TEST(ZipAdd, FailureAndLeftoversLeaveTheEarlierArchive) {
    TempDrives d("C");
    d.WriteFile("C:\\DATI\\piccolo.txt", "piccolo");
    Zip first("C:\\DATI\\*.*", "C:\\DATI\\ARCH.ZIP");  // inside the tree it archives
    ASSERT_EQ(first.Go(), 0) << first.z.ErrorText();
    const std::string archive = d.Host("C:\\DATI\\ARCH.ZIP");
    const std::string original = Slurp(archive);

    // A killed run's temporary file, and a file that merely looks alike.
    d.WriteFile("C:\\DATI\\ARCH.ZIP.vmz-Ab12Cd", "half an archive");
    d.WriteFile("C:\\DATI\\ARCH.ZIP.vmz-notes.txt", "mine");
    d.WriteFile("C:\\DATI\\grosso.bin", Random(3 << 20, 5));

    // The file size limit makes every write past 1 MiB fail, as a full disk would:
    // first while the deflated data spills to disk, then while the archive is written.
    for (const std::size_t budget : {std::size_t{0}, std::size_t{64} << 20}) {
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 1 << 20;
        ::setrlimit(RLIMIT_FSIZE, &small);
        Zip failing("C:\\DATI\\*.*", "C:\\DATI\\ARCH.ZIP");
        failing.z.Tuning.MemoryBudget = budget;
        const int rc = failing.Go();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(rc, TZipFile::kWriteFailed) << budget;
        EXPECT_EQ(failing.z.ErrorText(),
                  "Impossibile scrivere l'archivio C:\\DATI\\ARCH.ZIP: file troppo grande per il disco");
        EXPECT_TRUE(Slurp(archive) == original);
        EXPECT_EQ(DirNames(d.Host("C:\\DATI")),
                  (std::vector<std::string>{"ARCH.ZIP", "ARCH.ZIP.vmz-notes.txt", "grosso.bin", "piccolo.txt"}));
        d.WriteFile("C:\\DATI\\ARCH.ZIP.vmz-Ab12Cd", "half an archive");
    }

    Zip again("C:\\DATI\\*.*", "C:\\DATI\\ARCH.ZIP");
    ASSERT_EQ(again.Go(), 0) << again.z.ErrorText();
    const auto got = PyList(archive);
    std::vector<std::string> names;
    for (const auto& [n, _] : got) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"ARCH.ZIP.vmz-notes.txt", "grosso.bin", "piccolo.txt"}));
}

// The temporary file of another add that is still at work is not a leftover.
TEST(ZipAdd, AnotherAddAtWorkKeepsItsTemporaryFile) {
    TempDrives d("C");
    d.WriteFile("C:\\DATI\\a.txt", "a");
    d.MakeDir("C:\\OUT");
    const std::string busy = d.WriteFile("C:\\OUT\\ARCH.ZIP.vmz-Zz99Yy", "being written");
    const std::string stale = d.WriteFile("C:\\OUT\\ARCH.ZIP.vmz-Ab12Cd", "left by a killed run");
    const int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Zip add("C:\\DATI\\*.*", "C:\\OUT\\ARCH.ZIP");
    EXPECT_EQ(add.Go(), 0) << add.z.ErrorText();
    ::close(fd);
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_FALSE(fs::exists(stale));
}

// Nothing to add: no archive appears and an earlier one stays; files that
// vanish or cannot be read are named, the others added.
TEST(ZipAdd, NothingToAddAndFilesLeftOut) {
    TempDrives d("C");
    d.MakeDir("C:\\VUOTA");
    d.MakeDir("C:\\OUT");
    {
        Zip zip("C:\\VUOTA\\*.*", "C:\\OUT\\X.ZIP");
        EXPECT_EQ(zip.Go(), TZipFile::kNothingToAdd);
        EXPECT_EQ(zip.z.ErrorText(),
                  "Nessun file da aggiungere all'archivio C:\\OUT\\X.ZIP: nessun file corrisponde a C:\\VUOTA\\*.*");
        EXPECT_TRUE(DirNames(d.Host("C:\\OUT")).empty());
    }
    for (int i = 0; i < 5; ++i) d.WriteFile("C:\\DATI\\f" + std::to_string(i) + ".txt", Prose(5000, i));
    const std::string dati = d.Host("C:\\DATI");
    ::symlink((dati + "/ciclo").c_str(), (dati + "/ciclo").c_str());  // a link to itself
    Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
    {
        // f3.txt vanishes before it is read.
        const auto scan = engine::seams::AfterScan.Replace([&] { fs::remove(dati + "/f3.txt"); });
        EXPECT_EQ(zip.Go(), TZipFile::kFilesLeftOut);
    }
    EXPECT_EQ(zip.z.ErrorText(),
              "Archivio C:\\OUT\\X.ZIP: 2 file non aggiunti:\n"
              "C:\\DATI\\ciclo (troppi collegamenti simbolici)\n"
              "C:\\DATI\\f3.txt (file inesistente)");
    const auto got = PyList(d.Host("C:\\OUT\\X.ZIP"));
    EXPECT_EQ(got.size(), 4u);
    EXPECT_FALSE(got.count("f3.txt"));

    // An existing archive and no file matching: it stays as it was.
    const std::string before = Slurp(d.Host("C:\\OUT\\X.ZIP"));
    Zip none("C:\\DATI\\*.NONE", "C:\\OUT\\X.ZIP");
    EXPECT_EQ(none.Go(), TZipFile::kNothingToAdd);
    EXPECT_TRUE(Slurp(d.Host("C:\\OUT\\X.ZIP")) == before);
}

// Progress on the calling thread, by name and percentage, not too often; a
// cancel request stops the add and leaves no archive.
TEST(ZipAdd, ProgressEventsAndCancel) {
    TempDrives d("C");
    for (int i = 0; i < 300; ++i) d.WriteFile("C:\\DATI\\s" + std::to_string(i) + ".txt", Prose(20000, i));
    d.WriteFile("C:\\DATI\\grande.txt", Prose(4 << 20, 1));
    d.MakeDir("C:\\OUT");
    Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
    const auto caller = std::this_thread::get_id();
    int minor = 0, major = 0, lastMajor = -1;
    bool wrongThread = false, backwards = false, badName = false;
    zip.z.OnMinorCallback = [&](const std::string& item, int pct, bool&) {
        ++minor;
        wrongThread |= std::this_thread::get_id() != caller;
        badName |= !(item.rfind("s", 0) == 0 || item == "grande.txt") || pct < 0 || pct > 100;
    };
    zip.z.OnMajorCallback = [&](const std::string& item, int pct, bool&) {
        ++major;
        wrongThread |= std::this_thread::get_id() != caller;
        backwards |= pct < lastMajor || item != "C:\\OUT\\X.ZIP";
        lastMajor = pct;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a handler that repaints takes its time
    };
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(backwards);
    EXPECT_FALSE(badName);
    EXPECT_EQ(lastMajor, 100);
    EXPECT_EQ(minor, major);
    EXPECT_GE(major, 2);
    EXPECT_LE(major, 3 + ms / 10);  // at most one pair every 10 ms

    Zip cancelled("C:\\DATI\\*.*", "C:\\OUT\\Y.ZIP");
    cancelled.z.OnMajorCallback = [](const std::string&, int, bool& cancel) { cancel = true; };
    EXPECT_EQ(cancelled.Go(), TZipFile::kCancelled);
    EXPECT_EQ(DirNames(d.Host("C:\\OUT")), std::vector<std::string>{"X.ZIP"});
}

// A walk of a large tree takes long enough for the window to stand still: it
// hears of the archive at 0 % meanwhile, and a stop asked for then ends the
// add before any file is read (here every turn of the walk sends its event).
TEST(ZipAdd, AWalkStillAtWorkIsHeardAndCanBeStopped) {
    TempDrives d("C");
    for (int i = 0; i < 40; ++i) d.WriteFile("C:\\DATI\\d" + std::to_string(i % 8) + "\\f" + std::to_string(i), "x");
    d.MakeDir("C:\\OUT");
    const auto everyTurn = engine::seams::WalkEventInterval.Replace([] { return 0; });

    Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
    int beforeFirstFile = 0;
    bool fileEventSeen = false, walkEventWrong = false;
    zip.z.OnMinorCallback = [&](const std::string&, int, bool&) { fileEventSeen = true; };
    zip.z.OnMajorCallback = [&](const std::string& item, int pct, bool&) {
        if (fileEventSeen) return;
        ++beforeFirstFile;
        walkEventWrong |= item != "C:\\OUT\\X.ZIP" || pct != 0;
    };
    ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
    EXPECT_GE(beforeFirstFile, 1);
    EXPECT_FALSE(walkEventWrong);

    Zip stopped("C:\\DATI\\*.*", "C:\\OUT\\Y.ZIP");
    bool fileRead = false;
    stopped.z.OnMinorCallback = [&](const std::string&, int, bool&) { fileRead = true; };
    stopped.z.OnMajorCallback = [](const std::string&, int, bool& cancel) { cancel = true; };
    EXPECT_EQ(stopped.Go(), TZipFile::kCancelled);
    EXPECT_EQ(stopped.z.ErrorText(), "Compressione dell'archivio C:\\OUT\\Y.ZIP interrotta");
    EXPECT_FALSE(fileRead);
    EXPECT_EQ(DirNames(d.Host("C:\\OUT")), std::vector<std::string>{"X.ZIP"});
}

// Over 65,535 members and a member over 4 GiB: the zip64 records.
TEST(ZipAdd, Zip64ForManyMembersAndHugeFiles) {
    TempDrives d("C");
    const std::string many = d.Host("C:\\MOLTI");
    for (int dir = 0; dir < 70; ++dir) {
        const std::string sub = many + "/d" + std::to_string(dir);
        fs::create_directories(sub);
        for (int i = 0; i < 1000; ++i) std::ofstream(sub + "/" + std::to_string(i)) << i;
    }
    const std::string huge = d.Host("C:\\ENORME");
    fs::create_directories(huge);
    const std::uint64_t hugeSize = (std::uint64_t{4} << 30) + 12345;
    {
        std::ofstream f(huge + "/zeri.img", std::ios::binary);
        f << "inizio";
    }
    fs::resize_file(huge + "/zeri.img", hugeSize);  // sparse: no disk used
    d.MakeDir("C:\\OUT");

    Zip m("C:\\MOLTI\\*.*", "C:\\OUT\\MOLTI.ZIP");
    ASSERT_EQ(m.Go(), 0) << m.z.ErrorText();
    const Tool count = Shell("python3 -c \"import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                             Quote(d.Host("C:\\OUT\\MOLTI.ZIP")));
    EXPECT_EQ(count.out, "70000\n");
    EXPECT_EQ(Shell("unzip -tq " + Quote(d.Host("C:\\OUT\\MOLTI.ZIP"))).rc, 0);

    Zip h("C:\\ENORME\\*.*", "C:\\OUT\\ENORME.ZIP");
    h.z.Tuning.Workers = 8;
    ASSERT_EQ(h.Go(), 0) << h.z.ErrorText();
    // Read the headers, and the member's first bytes through its local header; inflating
    // all of it takes the other tools long, and chunked members are proved elsewhere.
    const Tool l = Shell("7zz l " + Quote(d.Host("C:\\OUT\\ENORME.ZIP")));
    EXPECT_EQ(l.rc, 0) << l.out;
    EXPECT_NE(l.out.find(std::to_string(hugeSize)), std::string::npos) << l.out;
    const auto got = PyList(d.Host("C:\\OUT\\ENORME.ZIP"), false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at("head"), "inizio");
    EXPECT_EQ(got.at("zeri.img").substr(0, got.at("zeri.img").find(' ')), std::to_string(hugeSize));
}

// An archive written by another tool is updated without losing what it held:
// stored and deflated members, their times, comments and the archive comment.
TEST(ZipAdd, UpdatesArchivesOfOtherTools) {
    TempDrives d("C");
    d.WriteFile("C:\\ALTRO\\testo.txt", Prose(30000, 3));
    d.WriteFile("C:\\ALTRO\\dati.bin", Random(5000, 4));
    d.WriteFile("C:\\ALTRO\\sub\\nota.txt", "nota");
    const std::string archive = d.Base() + "/C/OUT/FOREIGN.ZIP";
    fs::create_directories(d.Base() + "/C/OUT");
    const Tool made = Shell("cd " + Quote(d.Host("C:\\ALTRO")) + " && zip -q -r -n .bin " + Quote(archive) +
                            " . && printf 'commento\\n' | zip -q -z " + Quote(archive));
    ASSERT_EQ(made.rc, 0) << made.out;
    const auto before = PyList(archive);

    d.WriteFile("C:\\NUOVI\\aggiunto.txt", Prose(2000, 5));
    Zip zip("C:\\NUOVI\\*.*", "C:\\OUT\\FOREIGN.ZIP");
    ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
    EXPECT_EQ(Shell("unzip -t " + Quote(archive)).rc, 0);
    EXPECT_EQ(Shell("7zz t " + Quote(archive)).rc, 0);
    auto after = PyList(archive);
    EXPECT_EQ(after.size(), before.size() + 1);
    after.erase("aggiunto.txt");
    EXPECT_EQ(after, before);  // same sizes, CRCs, methods and UT times
    const Tool dates = Shell("unzip -Z -T " + Quote(archive) + " | grep testo.txt; unzip -z " + Quote(archive));
    EXPECT_NE(dates.out.find("commento"), std::string::npos) << dates.out;
}

// What is already saved is never lost: a file at the archive's path that is not
// an archive is refused and left alone; a changed file that vanishes before it is
// read leaves its earlier member in place.
TEST(ZipAdd, EarlierDataIsNeverLost) {
    TempDrives d("C");
    d.MakeDir("C:\\OUT");
    d.WriteFile("C:\\DATI\\a.txt", Prose(10000, 1));
    d.WriteFile("C:\\OUT\\NONZIP.ZIP", "these are somebody's notes, not an archive");
    Zip refused("C:\\DATI\\*.*", "C:\\OUT\\NONZIP.ZIP");
    EXPECT_EQ(refused.Go(), TZipFile::kArchiveUnreadable);
    EXPECT_EQ(refused.z.ErrorText(),
              "Impossibile aggiornare l'archivio C:\\OUT\\NONZIP.ZIP: non è un archivio zip "
              "(manca il record finale della directory centrale)");
    EXPECT_EQ(d.ReadFile("C:\\OUT\\NONZIP.ZIP"), "these are somebody's notes, not an archive");

    const auto a = d.Host("C:\\DATI\\a.txt");
    SetMtime(a, 1700000000);
    const auto b = d.WriteFile("C:\\DATI\\b.txt", Prose(10000, 2));
    SetMtime(b, 1700000000);
    Zip first("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
    ASSERT_EQ(first.Go(), 0) << first.z.ErrorText();
    SetMtime(a, 1700000500);  // changed: to be read again...
    SetMtime(b, 1700000500);
    Zip second("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
    // ...but it is gone when its turn comes.
    const auto scan = engine::seams::AfterScan.Replace([&] { fs::remove(a); });
    EXPECT_EQ(second.Go(), TZipFile::kFilesLeftOut);
    EXPECT_EQ(second.z.ErrorText(),
              "Archivio C:\\OUT\\X.ZIP: 1 file non aggiunti:\nC:\\DATI\\a.txt (file inesistente)");
    const auto got = WithoutMethods(PyList(d.Host("C:\\OUT\\X.ZIP")));
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"a.txt", Describe(Prose(10000, 1), 1700000000)},
                                                       {"b.txt", Describe(Prose(10000, 2), 1700000500)}}));
}

namespace {
// Makes `member`'s local header name more extra bytes than it has, its data
// then lying past its end, and the CRC the directory records for its bytes
// agree with the spoiled header: damage that only the header shows.
bool SpoilHeaderKeepingItsCheck(const std::string& archive, const std::string& member) {
    const std::string script = R"PY(
import sys, zipfile, struct, zlib
path, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as z:
    info = z.getinfo(name)
data = bytearray(open(path, 'rb').read())
h = info.header_offset
struct.pack_into('<H', data, h + 28, struct.unpack_from('<H', data, h + 28)[0] + 0x1000)
end = data.rfind(b'PK\x05\x06')
at = struct.unpack_from('<I', data, end + 16)[0]
while data[at:at + 4] == b'PK\x01\x02':
    n, x, c = struct.unpack_from('<HHH', data, at + 28)
    if data[at + 46:at + 46 + n] == name.encode():
        i = at + 46 + n
        while i + 4 <= at + 46 + n + x:
            fid, size = struct.unpack_from('<HH', data, i)
            if fid == 0x6d76:
                length = struct.unpack_from('<Q', data, i + 8)[0]
                struct.pack_into('<I', data, i + 4, zlib.crc32(bytes(data[h:h + length])))
                open(path, 'wb').write(data)
                sys.exit(0)
            i += 4 + size
    at += 46 + n + x + c
sys.exit(1)
)PY";
    return Shell("python3 -c " + Quote(script) + " " + Quote(archive) + " " + Quote(member)).rc == 0;
}
}  // namespace

// A member kept from the earlier archive is copied without being deflated
// again, so damage in it would be carried into every later archive: whenever
// the archive is written again it is checked, taken again from its file, or
// left out (and said so) when its file is gone. The next run then finds a
// sound archive. When nothing changed at all the archive is not written, and
// its members are not read either. The damage is found as the copy is read
// back, or, when the new archive is not read back, before it is copied.
TEST(ZipAdd, DamagedKeptMembersAreTakenAgainOrLeftOut) {
    const std::string retaken =
        "Archivio C:\\OUT\\X.ZIP: 1 file ripresi:\n"
        "C:\\DATI\\b.txt (membro danneggiato nell'archivio precedente, ripreso dal file)";
    const std::string damage = "membro danneggiato nell'archivio precedente (CRC errato: dati danneggiati)";
    struct Case {
        const char* what;
        bool changeOther;  // c.txt has a newer time: the archive is rewritten anyway
        bool newerB;       // b.txt has a newer time: to be read again
        bool goneBefore;   // b.txt is gone before the add
        bool goneAtRead;   // b.txt vanishes once the walk has seen it
        int rc;            // 0: nothing changed, the archive is left as it was
        std::string text;
        bool header = false;  // the damage is in b.txt's local header, its recorded CRC agreeing
    } cases[] = {
        {"nothing changed", false, false, false, false, 0, ""},
        {"another file changed", true, false, false, false, TZipFile::kMembersRetaken, retaken},
        {"its file is gone", true, false, true, false, TZipFile::kFilesLeftOut,
         "Archivio C:\\OUT\\X.ZIP: 1 file non aggiunti:\nC:\\DATI\\b.txt (" + damage +
             ", file non presente: non salvato)"},
        {"its file vanishes before it is read again", true, false, false, true, TZipFile::kFilesLeftOut,
         "Archivio C:\\OUT\\X.ZIP: 1 file non aggiunti:\n"
         "C:\\DATI\\b.txt (membro danneggiato nell'archivio precedente, file non leggibile: file inesistente)"},
        {"its changed file vanishes, the damaged member would stay", true, true, false, true, TZipFile::kFilesLeftOut,
         "Archivio C:\\OUT\\X.ZIP: 2 file non aggiunti:\nC:\\DATI\\b.txt (file inesistente)\nC:\\DATI\\b.txt (" +
             damage + ", non salvato)"},
        {"its header spoiled", true, false, false, false, TZipFile::kMembersRetaken, retaken, true},
    };
    for (const bool readBack : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (readBack ? "" : ", not read back"));
            TempDrives d("C");
            d.MakeDir("C:\\OUT");
            std::map<std::string, std::string> content;
            for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
                content[n] = Prose(30000, static_cast<unsigned>(n[0]));
                SetMtime(d.WriteFile(std::string("C:\\DATI\\") + n, content[n]), 1700000000);
            }
            {
                Zip first("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
                ASSERT_EQ(first.Go(), 0) << first.z.ErrorText();
            }
            const std::string archive = d.Host("C:\\OUT\\X.ZIP");
            ASSERT_TRUE(c.header ? SpoilHeaderKeepingItsCheck(archive, "b.txt") : DamageZipMember(archive, "b.txt"));
            ASSERT_NE(Shell("unzip -tqq " + Quote(archive)).rc, 0);
            const std::string damaged = Slurp(archive);

            const std::string b = d.Host("C:\\DATI\\b.txt");
            std::map<std::string, std::string> expected = {{"a.txt", Describe(content["a.txt"], 1700000000)},
                                                           {"b.txt", Describe(content["b.txt"], 1700000000)},
                                                           {"c.txt", Describe(content["c.txt"], 1700000000)}};
            if (c.changeOther) {
                SetMtime(d.Host("C:\\DATI\\c.txt"), 1700000100);
                expected["c.txt"] = Describe(content["c.txt"], 1700000100);
            }
            if (c.newerB) SetMtime(b, 1700000100);
            if (c.goneBefore || c.goneAtRead) expected.erase("b.txt");
            if (c.goneBefore) fs::remove(b);
            Zip update("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
            update.z.Tuning.VerifyWritten = readBack;
            {
                const auto scan = engine::seams::AfterScan.Replace(
                    c.goneAtRead ? std::function<void()>([&] { fs::remove(b); }) : nullptr);
                EXPECT_EQ(update.Go(), c.rc);
            }
            EXPECT_EQ(update.z.ErrorText(), c.text);
            EXPECT_EQ(DirNames(d.Host("C:\\OUT")), std::vector<std::string>{"X.ZIP"});
            if (c.rc == 0) {
                EXPECT_TRUE(Slurp(archive) == damaged);
                continue;
            }
            EXPECT_EQ(WithoutMethods(PyList(archive)), expected);  // every member inflated and its CRC checked

            Zip next("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
            EXPECT_EQ(next.Go(), 0) << next.z.ErrorText();
        }
}

namespace {
// Flips a bit halfway through `member`'s data once the file being written
// holds all of it, found by its local header: the directory comes last.
// True once done.
bool DamageWrittenMember(const std::string& path, const std::string& member) {
    std::string bytes = Slurp(path);
    for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 1)) {
        if (bytes.size() - at < 30) break;
        auto get = [&](std::size_t o, int n) {
            std::uint32_t v = 0;
            for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + o + i]);
            return v;
        };
        const std::size_t nameLen = get(26, 2), extraLen = get(28, 2), compSize = get(18, 4);
        const std::size_t data = at + 30 + nameLen + extraLen;
        if (bytes.compare(at + 30, nameLen, member) != 0 || nameLen != member.size()) continue;
        if (data + compSize > bytes.size()) return false;
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(data + compSize / 2));
        f.put(static_cast<char>(bytes[data + compSize / 2] ^ 0x10));
        return true;
    }
    return false;
}

// Whether the file being written is complete: it ends with the end record.
bool Complete(const std::string& path) {
    const std::string bytes = Slurp(path);
    return bytes.size() >= 22 && bytes.compare(bytes.size() - 22, 4, "PK\x05\x06") == 0;
}

// What the read-back may say of a deflated member with a bit flipped: where
// the inflater trips depends on the bit and on how the data was deflated.
std::vector<std::string> DeflatedDamage(const std::string& member) {
    std::vector<std::string> out;
    for (const char* why : {"dati compressi danneggiati", "i dati superano la dimensione dichiarata",
                            "dati più corti della dimensione dichiarata", "CRC errato: dati danneggiati"})
        out.push_back("(" + member + ": " + why + ")");
    return out;
}
}  // namespace

// The new archive is read back before it replaces anything: one that does not
// read back as written is a failed add, and the earlier archive stays. The
// damage is done as soon as the file holds what is to be spoiled, before it
// is read back.
TEST(ZipAdd, WrittenArchiveIsVerifiedBeforeItIsPlaced) {
    struct Case {
        const char* what;
        bool earlier;
        std::function<bool(const std::string&)> spoil;  // true once done
        std::vector<std::string> causes;                // what the error text names: one of these
    } cases[] = {
        {"a bit flipped, first archive", false, [](const std::string& p) { return DamageWrittenMember(p, "b.txt"); },
         DeflatedDamage("b.txt")},
        {"a kept member's copy, update",
         true,
         [](const std::string& p) { return DamageWrittenMember(p, "b.txt"); },
         {"(b.txt: dati copiati diversi da quelli verificati)"}},
        {"a new member, update", true, [](const std::string& p) { return DamageWrittenMember(p, "new.txt"); },
         DeflatedDamage("new.txt")},
        {"cut short, update",
         true,
         [](const std::string& p) {
             if (!Complete(p)) return false;
             fs::resize_file(p, fs::file_size(p) / 2);
             return true;
         },
         {"(archivio danneggiato o troncato (manca il record finale della directory centrale))"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives d("C");
        d.MakeDir("C:\\OUT");
        d.WriteFile("C:\\DATI\\a.txt", Prose(30000, 1));
        d.WriteFile("C:\\DATI\\b.txt", Prose(30000, 2));
        const std::string archive = d.Host("C:\\OUT\\X.ZIP");
        std::string before;
        if (c.earlier) {
            Zip first("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
            ASSERT_EQ(first.Go(), 0) << first.z.ErrorText();
            before = Slurp(archive);
            d.WriteFile("C:\\DATI\\new.txt", Prose(30000, 3));
        }
        Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
        bool spoiled = false;
        const auto spoil = engine::seams::BeforeVerify.Replace([&](const std::string& temp) {
            if (!spoiled) spoiled = c.spoil(temp);
        });
        EXPECT_EQ(zip.Go(), TZipFile::kWriteFailed);
        EXPECT_TRUE(spoiled);
        const std::string head =
            "Impossibile scrivere l'archivio C:\\OUT\\X.ZIP: l'archivio scritto non supera la verifica ";
        EXPECT_TRUE(std::any_of(c.causes.begin(), c.causes.end(), [&](const std::string& cause) {
            return zip.z.ErrorText() == head + cause;
        })) << zip.z.ErrorText();
        if (c.earlier) {
            EXPECT_TRUE(Slurp(archive) == before);
            EXPECT_EQ(DirNames(d.Host("C:\\OUT")), std::vector<std::string>{"X.ZIP"});
        } else {
            EXPECT_TRUE(DirNames(d.Host("C:\\OUT")).empty());
        }
    }
}

// Every new archive goes to the disk while it is read back, and takes the
// archive's name only once it is there: while the sync is at work the earlier
// archive, if any, still stands under its name, and a sync that fails is a
// failed add that leaves it as it was, or leaves no archive at all.
TEST(ZipAdd, ArchiveTakesTheNameOnlyOnceOnTheDisk) {
    for (const bool firstArchive : {true, false}) {
        for (const int syncError : {0, EIO}) {
            SCOPED_TRACE(std::string(firstArchive ? "first archive" : "update") + ", error " +
                         std::to_string(syncError));
            TempDrives d("C");
            d.MakeDir("C:\\OUT");
            d.WriteFile("C:\\DATI\\a.txt", Prose(30000, 1));
            const std::string archive = d.Host("C:\\OUT\\X.ZIP");
            if (!firstArchive) {
                Zip earlier("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
                ASSERT_EQ(earlier.Go(), 0) << earlier.z.ErrorText();
            }
            const std::string before = Slurp(archive);
            d.WriteFile("C:\\DATI\\new.txt", Prose(30000, 2));
            int synced = 0;
            auto sync = [&](int fd) {
                ++synced;
                struct stat st {};
                EXPECT_EQ(::fstat(fd, &st), 0);
                std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
                EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), st.st_size);
                EXPECT_NE(bytes.find("new.txt"), std::string::npos);           // the new archive, complete
                std::this_thread::sleep_for(std::chrono::milliseconds(50));    // the read-back finishes meanwhile
                EXPECT_EQ(Slurp(archive).find("new.txt"), std::string::npos);  // not in place yet
                return syncError ? syncError : ::fdatasync(fd) == 0 ? 0 : errno;
            };
            Zip add("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
            const int rc = [&] {
                const auto seam = engine::seams::SyncArchive.Replace(sync);
                return add.Go();
            }();
            EXPECT_EQ(synced, 1);
            if (syncError) {
                EXPECT_EQ(rc, TZipFile::kWriteFailed);
                EXPECT_EQ(add.z.ErrorText(),
                          "Impossibile scrivere l'archivio C:\\OUT\\X.ZIP: errore di lettura o scrittura sul disco");
                EXPECT_FALSE(add.z.LastAddReadBack());
                EXPECT_EQ(DirNames(d.Host("C:\\OUT")),
                          firstArchive ? std::vector<std::string>{} : std::vector<std::string>{"X.ZIP"});
                EXPECT_TRUE(Slurp(archive) == before);
            } else {
                EXPECT_EQ(rc, 0) << add.z.ErrorText();
                EXPECT_TRUE(add.z.LastAddReadBack());
                EXPECT_EQ(DirNames(d.Host("C:\\OUT")), std::vector<std::string>{"X.ZIP"});
                EXPECT_EQ(WithoutMethods(PyList(archive)).size(), 2u);
                // Nothing changed since: the archive is left as it is, not read back.
                Zip again("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
                EXPECT_EQ(again.Go(), 0) << again.z.ErrorText();
                EXPECT_FALSE(again.z.LastAddReadBack());
            }
        }
    }
}

namespace {
engine::CentralDirectory DirectoryOf(const std::string& host) {
    engine::ArchiveFile file;
    engine::CentralDirectory cd;
    std::string why;
    EXPECT_TRUE(engine::OpenArchiveFile(host, file, why) && engine::ReadCentralDirectory(file, cd, why)) << why;
    return cd;
}
}  // namespace

// The update keeps the members a restore lists, and only those, read by the
// same reader: whatever else the file holds goes.
TEST(ZipAdd, UpdateKeepsTheMembersTheRestoreLists) {
    const std::vector<BuiltMember> real = {{"real1.txt", Prose(3000, 1)}, {"real2.txt", Prose(3000, 2)}};
    const std::vector<BuiltMember> hidden = {{"hidden.txt", "nascosto\n"}};
    const std::string plain = BuildZip(real);
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"a second archive in the comment", BuildZip(real, BuildZip(hidden)), {"real1.txt", "real2.txt"}},
        // After the archive, placed absolutely, then a stray byte: no end
        // record ends the file, and the last archive is the one listed.
        {"a second archive appended", plain + BuildZip(hidden, {}, plain.size()) + "x", {"hidden.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives d("C");
        d.WriteFile("C:\\OUT\\X.ZIP", c.archive);
        d.WriteFile("C:\\NUOVI\\nuovo.txt", "nuovo\n");
        const std::string host = d.Host("C:\\OUT\\X.ZIP");
        std::vector<std::string> listed;
        for (const auto& m : DirectoryOf(host).members) listed.push_back(m.name);
        ASSERT_EQ(listed, c.kept);
        Zip zip("C:\\NUOVI\\*.*", "C:\\OUT\\X.ZIP");
        ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
        std::vector<std::string> names;
        for (const auto& m : DirectoryOf(host).members) names.push_back(m.name);
        listed.push_back("nuovo.txt");
        EXPECT_EQ(names, listed);
        EXPECT_EQ(Shell("unzip -t " + Quote(host)).rc, 0);
    }
}

// Kept members keep the names a restore writes, whatever host made them; our
// own members say they were made on Unix, with the file's mode.
TEST(ZipAdd, NamesStayAsTheyWereThroughAnUpdate) {
    TempDrives d("C");
    const std::string emoji = "\xF0\x9F\x98\x8A";
    d.WriteFile("C:\\OUT\\X.ZIP", BuildZip({
                                      {"caf\xe9.txt", "latin-1 da Unix\n"},
                                      {"perch\x82.txt", "cp437 da MS-DOS\n", 0, 0x20},
                                      {"dg", "campo Unicode\n", 3, 0100644u << 16, UnicodePathField("dg", emoji)},
                                  }));
    const auto before = DirectoryOf(d.Host("C:\\OUT\\X.ZIP")).members;
    ASSERT_EQ(before.size(), 3u);
    const std::string fresh = d.WriteFile("C:\\NUOVI\\nuov\xe8.txt", "nuovo\n");
    ASSERT_EQ(::chmod(fresh.c_str(), 0640), 0);
    Zip zip("C:\\NUOVI\\*.*", "C:\\OUT\\X.ZIP");
    ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();

    const auto after = DirectoryOf(d.Host("C:\\OUT\\X.ZIP")).members;
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].raw);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].hostSystem, before[i].hostSystem);
        if (!before[i].nameFromField) {
            EXPECT_EQ(after[i].raw, before[i].raw);
        }
    }
    EXPECT_EQ(after[3].raw, "nuov\xe8.txt");
    EXPECT_EQ(after[3].name, "nuov\xe8.txt");
    EXPECT_EQ(after[3].hostSystem, 3);
    EXPECT_EQ(after[3].externalAttr >> 16, static_cast<std::uint32_t>(S_IFREG | 0640));

    // Even a name holding a NUL byte is carried over as it stands.
    const std::string nulName("te\0tt", 5);
    d.WriteFile("C:\\OUT\\NUL.ZIP", BuildZip({{nulName, "nul\n"}}));
    Zip nul("C:\\NUOVI\\*.*", "C:\\OUT\\NUL.ZIP");
    ASSERT_EQ(nul.Go(), 0) << nul.z.ErrorText();
    const auto withNul = DirectoryOf(d.Host("C:\\OUT\\NUL.ZIP")).members;
    ASSERT_EQ(withNul.size(), 2u);
    EXPECT_EQ(withNul[0].raw, nulName);
}

// A large member is read back chunk by chunk, each chunk inflated on its own:
// a bit flipped halfway through five chunks (inside the third) is caught,
// in deflated data (prose) as in stored blocks (random bytes), and the same
// member unspoiled passes.
TEST(ZipAdd, LargeMemberIsVerifiedChunkByChunk) {
    struct Case {
        const char* what;
        std::string content;
        bool spoil;
        std::string cause;  // how the error begins; empty: the archive is placed
    } cases[] = {
        {"prose, clean", Prose(5 * 65536, 7), false, ""},
        {"random, clean", Random(5 * 65536, 8), false, ""},
        // Which fault a flipped bit shows depends on where it lands in the deflated data.
        {"prose, middle chunk damaged", Prose(5 * 65536, 7), true, "(big.bin: "},
        {"random, middle chunk damaged", Random(5 * 65536, 8), true, "(big.bin: CRC errato: dati danneggiati)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives d("C");
        d.MakeDir("C:\\OUT");
        d.WriteFile("C:\\DATI\\a.txt", Prose(3000, 1));
        d.WriteFile("C:\\DATI\\big.bin", c.content);
        Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
        zip.z.Tuning.ChunkBytes = 64 * 1024;
        const auto spoil = engine::seams::BeforeVerify.Replace(
            c.spoil ? [](const std::string& temp) { EXPECT_TRUE(DamageZipMember(temp, "big.bin")); }
                    : std::function<void(const std::string&)>{});
        const std::string archive = d.Host("C:\\OUT\\X.ZIP");
        if (c.cause.empty()) {
            ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
            const Tool unzip = Shell("unzip -tqq " + Quote(archive));
            EXPECT_EQ(unzip.rc, 0) << unzip.out;
            continue;
        }
        EXPECT_EQ(zip.Go(), TZipFile::kWriteFailed);
        EXPECT_EQ(
            zip.z.ErrorText().rfind(
                "Impossibile scrivere l'archivio C:\\OUT\\X.ZIP: l'archivio scritto non supera la verifica " + c.cause,
                0),
            0u)
            << zip.z.ErrorText();
        EXPECT_TRUE(DirNames(d.Host("C:\\OUT")).empty());
    }
}

// An event handler that calls the add again is refused, and the add it is
// inside goes on to its end.
TEST(ZipAdd, RefusesToBeCalledFromItsOwnEvents) {
    TempDrives d("C");
    for (int i = 0; i < 20; ++i) d.WriteFile("C:\\DATI\\f" + std::to_string(i) + ".txt", Prose(20000, i));
    d.MakeDir("C:\\OUT");
    Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
    int inner = -1;
    std::string innerText;
    zip.z.OnMajorCallback = [&](const std::string&, int, bool&) {
        if (inner != -1) return;
        inner = zip.z.Execute(TZipFile::kActionAdd);
        innerText = zip.z.ErrorText();
    };
    ASSERT_EQ(zip.Go(), 0) << zip.z.ErrorText();
    EXPECT_EQ(inner, TZipFile::kBusy);
    EXPECT_EQ(innerText, "Archivio C:\\OUT\\X.ZIP: compressione già in corso");
    EXPECT_EQ(zip.z.ErrorText(), "");
    EXPECT_EQ(PyList(d.Host("C:\\OUT\\X.ZIP")).size(), 20u);
}

// Members that a streaming tool wrote with a data descriptor after their data
// are copied with it, as they stand; one whose descriptor does not repeat its
// CRC and sizes is not carried forward but taken again from its file.
TEST(ZipAdd, KeptMembersCarryTheirDataDescriptors) {
    // Python writes descriptors when its output cannot seek; the UT field
    // lets the update see the files as unchanged.
    const std::string script = R"PY(
import sys, zipfile, struct, os
z = zipfile.ZipFile(sys.stdout.buffer, 'w')
for name, method in (('a.txt', zipfile.ZIP_DEFLATED), ('b.bin', zipfile.ZIP_STORED)):
    path = os.path.join(sys.argv[1], name)
    t = int(os.stat(path).st_mtime)
    i = zipfile.ZipInfo(name, date_time=__import__('time').localtime(t)[:6])
    i.compress_type = method
    i.extra = struct.pack('<HHBI', 0x5455, 5, 1, t)
    z.writestr(i, open(path, 'rb').read())
z.close()
)PY";
    const std::string retaken =
        "Archivio C:\\OUT\\X.ZIP: 1 file ripresi:\n"
        "C:\\DATI\\a.txt (membro danneggiato nell'archivio precedente, ripreso dal file)";
    struct Case {
        const char* what;
        int spoil;  // 0: nothing; 1: a.txt's descriptor names another CRC; 2: a bit of a.txt's data flipped
        int rc;
        std::string text;
    } cases[] = {
        {"sound", 0, 0, ""},
        {"a descriptor spoiled", 1, TZipFile::kMembersRetaken, retaken},
        {"data spoiled", 2, TZipFile::kMembersRetaken, retaken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives d("C");
        d.MakeDir("C:\\OUT");
        SetMtime(d.WriteFile("C:\\DATI\\a.txt", Prose(30000, 1)), 1700000000);
        SetMtime(d.WriteFile("C:\\DATI\\b.bin", Random(5000, 2)), 1700000000);
        const std::string archive = d.Host("C:\\OUT\\X.ZIP");
        const Tool made =
            Shell("python3 -c " + Quote(script) + " " + Quote(d.Host("C:\\DATI")) + " | cat > " + Quote(archive));
        ASSERT_EQ(made.rc, 0) << made.out;
        if (c.spoil) {
            std::string bytes = Slurp(archive);
            const auto at = c.spoil == 1 ? bytes.find("PK\x07\x08") + 4 : 200;
            ASSERT_LT(at, bytes.size());
            bytes[at] ^= 1;
            d.WriteFile("C:\\OUT\\X.ZIP", bytes);
        }
        for (const auto& m : DirectoryOf(archive).members) ASSERT_TRUE(m.flags & 8) << m.name;
        SetMtime(d.WriteFile("C:\\DATI\\c.txt", "nuovo"), 1700000100);

        Zip zip("C:\\DATI\\*.*", "C:\\OUT\\X.ZIP");
        EXPECT_EQ(zip.Go(), c.rc);
        EXPECT_EQ(zip.z.ErrorText(), c.text);
        const auto members = DirectoryOf(archive).members;
        ASSERT_EQ(members.size(), 3u);
        EXPECT_EQ(members[0].flags & 8, c.spoil ? 0 : 8);  // copied as it stood, or taken again
        EXPECT_EQ(members[1].flags & 8, 8);
        EXPECT_EQ(WithoutMethods(PyList(archive)),
                  (std::map<std::string, std::string>{{"a.txt", Describe(Prose(30000, 1), 1700000000)},
                                                      {"b.bin", Describe(Random(5000, 2), 1700000000)},
                                                      {"c.txt", Describe("nuovo", 1700000100)}}));
        const Tool t = Shell("unzip -tqq " + Quote(archive));
        EXPECT_EQ(t.rc, 0) << t.out;
    }
}
