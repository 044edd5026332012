// Extraction on several threads: events reach the calling thread in member
// order, each member gets its own result, nothing is replaced however the
// threads interleave in one directory, a cancel keeps everything after it off
// the disk, and runs of zeros of a large member come back as they were.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "engine/TUnzipFile.h"
#include "engine/unzip_extract.h"
#include "engine/unzip_run.h"
#include "engine/zip_central.h"
#include "engine/zip_names.h"
#include "support/extraction_names.h"
#include "support/host_files.h"
#include "support/shell.h"
#include "support/temp_drives.h"
#include "support/zip_builder.h"
#include "system/temp_file.h"

namespace fs = std::filesystem;
using engine::TUnzipFile;

namespace {

std::string Text(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = "abcdefgh \n"[(x >> 16) % 10];
    }
    return s;
}

// No temporary name of ours is left anywhere below `dir`.
void ExpectNoTemporaries(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind(".vmz-", 0), std::string::npos) << e.path();
}

// An archive opened as the component opens it, for ExtractMembers itself.
struct OpenedArchive {
    engine::ArchiveFile file;
    engine::CentralDirectory cd;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byOffset;
    explicit OpenedArchive(const std::string& host) {
        std::string why;
        EXPECT_TRUE(engine::OpenArchiveFile(host, file, why) && engine::ReadCentralDirectory(file, cd, why)) << why;
        for (std::uint32_t i = 0; i < cd.members.size(); ++i) byOffset.emplace_back(cd.members[i].localOffset, i);
        std::sort(byOffset.begin(), byOffset.end());
    }
    engine::ArchiveReader Reader() const { return {&file, &cd, &byOffset}; }
};

// Every member of the archive at `host` extracted into `dest` on 8 threads,
// each member's event answered by `go` (false cancels): their results.
std::vector<std::string> ExtractEvery(const std::string& host, const fs::path& dest,
                                      const std::function<bool(std::size_t)>& go) {
    const OpenedArchive a(host);
    std::vector<std::uint32_t> chosen(a.cd.members.size());
    for (std::uint32_t i = 0; i < chosen.size(); ++i) chosen[i] = i;
    engine::FoldListings listings;
    engine::DestinationTree tree(listings);
    std::string why;
    if (!tree.Open(dest, why)) {
        ADD_FAILURE() << why;
        return {};
    }
    engine::ExtractionPool pool;
    std::vector<std::string> results(chosen.size());
    for (auto& [k, cause] :
         engine::ExtractMembers(a.Reader(), chosen, tree, pool, 8, [&](std::size_t k, std::uint64_t) { return go(k); }))
        results[k] = std::move(cause);
    return results;
}

}  // namespace

TEST(UnzipParallel, EventsArriveOnTheCallingThreadInMemberOrder) {
    const auto everyEvent = engine::seams::EventInterval.Replace([] { return 0; });
    TempDrives drives;
    // Small members inflated in one piece, and two large ones streamed with
    // progress of their own, in several directories.
    std::map<std::string, std::string> tree;
    for (int i = 0; i < 300; ++i)
        tree["d" + std::to_string(i % 7) + "/f" + std::to_string(1000 + i)] = Text(100 + i * 37, i);
    tree["d3/big1.bin"] = Text(9u << 20, 1);
    tree["d5/big2.bin"] = Text(12u << 20, 2);
    const fs::path src = drives.Base() + "/src";
    for (const auto& [name, bytes] : tree) Spit(src / name, bytes);
    ASSERT_EQ(Shell("cd '" + src.string() + "' && zip -q -r '" + drives.Root('C') + "/A.ZIP' .").rc, 0);
    drives.MakeDir("C:\\DEST");

    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
    std::vector<std::string> order;  // archive order
    for (int i = 0; i < unzip.ReturnCount; ++i) {
        ASSERT_EQ(unzip.Execute(TUnzipFile::kActionNextMember), 0);
        order.push_back(unzip.ItemInfo.szFileName);
    }
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;

    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = FileSpecOf(order);
    const auto caller = std::this_thread::get_id();
    std::size_t at = 0, minors = 0;
    int lastPercent = -1, lastMajor = -1;
    std::map<std::string, int> progressEvents;
    bool offThread = false, outOfOrder = false;
    unzip.OnMinorCallback = [&](const std::string& item, int percent, bool&) {
        offThread = offThread || std::this_thread::get_id() != caller;
        ++minors;
        const std::size_t r = rank.at(item);
        if (r < at || (r == at && percent < lastPercent)) outOfOrder = true;
        if (r != at) lastPercent = -1;
        at = r;
        lastPercent = percent;
        if (percent > 0 && percent < 100) ++progressEvents[item];
    };
    unzip.OnMajorCallback = [&](const std::string&, int percent, bool&) {
        offThread = offThread || std::this_thread::get_id() != caller;
        if (percent < lastMajor) outOfOrder = true;
        lastMajor = percent;
    };
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    EXPECT_FALSE(offThread);
    EXPECT_FALSE(outOfOrder);
    EXPECT_GE(minors, order.size());  // every member's start, at this pace
    EXPECT_EQ(at, order.size() - 1);
    EXPECT_EQ(lastMajor, 100);
    // A streamed member's progress reaches the operator while it is written.
    EXPECT_GE(progressEvents["d3/big1.bin"], 4);
    EXPECT_GE(progressEvents["d5/big2.bin"], 4);
    const fs::path dest = drives.Host("C:\\DEST");
    for (const auto& [name, bytes] : tree) ASSERT_EQ(Slurp(dest / name), bytes) << name;
}

TEST(UnzipParallel, AFailingMemberAmongManyFailsAloneAndLeavesNothingBehind) {
    // 400 stored members in one directory; one of them has a byte changed
    // after its CRC was taken. Named and unnamed temporary files alike.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
        const auto temps = platform::seams::UnnamedTempFiles.Replace([unnamed] { return unnamed; });
        TempDrives drives;
        std::vector<BuiltMember> members;
        for (int i = 0; i < 400; ++i) members.emplace_back("dir/m" + std::to_string(i), "<" + Text(500, i) + ">");
        std::string zip = BuildZip(members);
        const std::size_t bad = zip.find(members[257].data);
        ASSERT_NE(bad, std::string::npos);
        zip[bad + 100] ^= 1;
        const std::string host = drives.WriteFile("C:\\A.ZIP", zip);
        drives.MakeDir("C:\\DEST");
        const fs::path dest = drives.Host("C:\\DEST");

        const std::vector<std::string> results = ExtractEvery(host, dest, [](std::size_t) { return true; });
        ASSERT_EQ(results.size(), 400u);
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(i);
            if (i == 257) {
                EXPECT_EQ(results[i], "CRC errato: dati danneggiati");
                EXPECT_FALSE(fs::exists(dest / "dir" / "m257"));
            } else {
                EXPECT_EQ(results[i], "");
                EXPECT_EQ(Slurp(dest / "dir" / ("m" + std::to_string(i))), members[i].data);
            }
        }
        ExpectNoTemporaries(dest);
    }
}

TEST(UnzipParallel, NothingIsReplacedWhateverTheThreadsDoInOneDirectory) {
    TempDrives drives;
    std::vector<BuiltMember> members;
    std::vector<std::string> names;
    auto add = [&](const std::string& name, const std::string& data) {
        members.emplace_back(name, data);
        names.push_back(name);
    };
    for (int i = 0; i < 150; ++i) add("d/f" + std::to_string(i), Text(300, i));
    add("d/Readme.txt", "mixed case\n");
    add("d/README.TXT", "upper case\n");
    // The first of them is large and streamed, so the later ones are ready first.
    const std::string first = Text(9u << 20, 99);
    add("d/dup.txt", first);
    add("D/dup.txt", "second, through the same directory\n");
    add("d/mine.txt", "from the archive\n");
    for (int i = 150; i < 300; ++i) add("d/f" + std::to_string(i), Text(300, i));
    add("d/dup.txt", "third\n");
    drives.WriteFile("C:\\A.ZIP", BuildZip(members));
    drives.MakeDir("C:\\DEST");
    const fs::path dest = drives.Host("C:\\DEST");
    Spit(dest / "d" / "mine.txt", "mine\n");

    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = FileSpecOf(names);
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
    std::vector<std::string> lines;
    for (const auto& f : unzip.MemberFailures()) lines.push_back(f.Name + ": " + f.Cause);
    // One line per member not restored, in archive order; the first of the
    // three that land on one file is the one restored.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"D/dup.txt: esiste già", "d/mine.txt: esiste già", "d/dup.txt: esiste già"}));
    EXPECT_EQ(Slurp(dest / "d" / "mine.txt"), "mine\n");
    EXPECT_TRUE(Slurp(dest / "d" / "dup.txt") == first);
    // Names that differ only in case are two files here.
    EXPECT_EQ(Slurp(dest / "d" / "Readme.txt"), "mixed case\n");
    EXPECT_EQ(Slurp(dest / "d" / "README.TXT"), "upper case\n");
    EXPECT_FALSE(fs::exists(dest / "D"));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(Slurp(dest / "d" / ("f" + std::to_string(i))), Text(300, i)) << i;
    ExpectNoTemporaries(dest);
}

TEST(UnzipParallel, ACancelKeepsEveryMemberFromItsEventOnOffTheDisk) {
    const auto everyEvent = engine::seams::EventInterval.Replace([] { return 0; });
    TempDrives drives;
    std::vector<BuiltMember> members;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("m" + std::to_string(i));
        members.emplace_back(names.back(), Text(200, i));
    }
    drives.WriteFile("C:\\A.ZIP", BuildZip(members));
    drives.MakeDir("C:\\DEST");
    const fs::path dest = drives.Host("C:\\DEST");

    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = FileSpecOf(names);
    unzip.OnMinorCallback = [&](const std::string& item, int, bool& cancel) {
        // The workers are far ahead by now: the cancel must still hold.
        if (item == "m100") std::this_thread::sleep_for(std::chrono::milliseconds(50)), cancel = true;
    };
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
    const auto& failures = unzip.MemberFailures();
    ASSERT_EQ(failures.size(), 200u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].Name, names[100 + i]);
        EXPECT_EQ(failures[i].Cause, "estrazione annullata");
    }
    for (int i = 0; i < 300; ++i) EXPECT_EQ(fs::exists(dest / names[i]), i < 100) << names[i];
    ExpectNoTemporaries(dest);
}

TEST(UnzipParallel, ALongListIsFollowedAsOneWhateverItIsCutInto) {
    // More members than one stretch of the list holds: a member that runs
    // into a file an earlier stretch made is refused as it would be in one,
    // and a cancel in the first stretch stops the later ones too.
    constexpr int kMembers = 17000, kFile = 16380, kThrough = 16390;
    auto nameOf = [](int i) {
        if (i == kFile) return std::string("c/x");
        if (i == kThrough) return std::string("C/x/y");
        return "d" + std::to_string(i / 500) + "/m" + std::to_string(i);
    };
    std::vector<BuiltMember> members;
    for (int i = 0; i < kMembers; ++i) members.emplace_back(nameOf(i), std::to_string(i));
    for (const int cancelAt : {-1, 9000}) {
        SCOPED_TRACE(cancelAt < 0 ? "to the end" : "cancelled");
        TempDrives drives;
        const std::string host = drives.WriteFile("C:\\A.ZIP", BuildZip(members));
        drives.MakeDir("C:\\DEST");
        const fs::path dest = drives.Host("C:\\DEST");
        const std::vector<std::string> results =
            ExtractEvery(host, dest, [&](std::size_t k) { return static_cast<int>(k) != cancelAt; });
        ASSERT_EQ(results.size(), std::size_t{kMembers});
        for (int i = 0; i < kMembers; ++i) {
            std::string want;
            if (cancelAt >= 0 && i >= cancelAt)
                want = "estrazione annullata";
            else if (i == kThrough)
                want = "il percorso passa per un file che non è una cartella (x)";
            ASSERT_EQ(results[i], want) << nameOf(i);
            ASSERT_EQ(fs::exists(dest / nameOf(i)), want.empty()) << nameOf(i);
        }
        ExpectNoTemporaries(dest);
    }
}

TEST(UnzipParallel, FilesThatOutnumberTheDescriptorsWaitUnderTemporaryNames) {
    // Few descriptors: most files wait for the calling thread closed, under a
    // temporary name, the first ones unnamed. A damaged member, or a cancel,
    // among them: each file is placed or thrown away whichever way it waited.
    struct Limit {
        rlimit before{};
        Limit() {
            ::getrlimit(RLIMIT_NOFILE, &before);
            rlimit low = before;
            low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 320);
            ::setrlimit(RLIMIT_NOFILE, &low);
        }
        ~Limit() { ::setrlimit(RLIMIT_NOFILE, &before); }
    } const limit;
    std::vector<BuiltMember> members;
    for (int i = 0; i < 600; ++i)
        members.emplace_back("d" + std::to_string(i / 100) + "/m" + std::to_string(i), Text(300, i));
    std::string zip = BuildZip(members);
    const std::size_t bad = zip.find(members[450].data);
    ASSERT_NE(bad, std::string::npos);
    zip[bad + 10] ^= 1;
    struct Case {
        const char* what;
        std::size_t cancelAt;  // SIZE_MAX: none
    };
    for (const Case c : {Case{"damaged member", SIZE_MAX}, Case{"cancel", 300}}) {
        SCOPED_TRACE(c.what);
        TempDrives drives;
        const std::string host = drives.WriteFile("C:\\A.ZIP", zip);
        drives.MakeDir("C:\\DEST");
        const fs::path dest = drives.Host("C:\\DEST");
        const std::vector<std::string> results =
            ExtractEvery(host, dest, [&](std::size_t k) { return k < c.cancelAt; });
        ASSERT_EQ(results.size(), members.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(i);
            const fs::path out = dest / ("d" + std::to_string(i / 100)) / ("m" + std::to_string(i));
            if (i >= c.cancelAt) {
                EXPECT_EQ(results[i], "estrazione annullata");
                EXPECT_FALSE(fs::exists(out));
            } else if (i == 450) {
                EXPECT_EQ(results[i], "CRC errato: dati danneggiati");
                EXPECT_FALSE(fs::exists(out));
            } else {
                EXPECT_EQ(results[i], "");
                EXPECT_EQ(Slurp(out), members[i].data);
            }
        }
        ExpectNoTemporaries(dest);
    }
}

TEST(UnzipParallel, ZerosOfALargeMemberComeBackAsHoles) {
    // Streamed (larger than what is inflated in one piece): zeros at the start,
    // in the middle across a block edge, and at the end, so the file ends in a hole.
    std::string data(1u << 20, '\0');
    data += Text(300000, 5);
    data += std::string(5u << 20, '\0');
    data += Text(70000, 6);
    data += std::string((3u << 20) + 123, '\0');
    TempDrives drives;
    drives.WriteFile("C:\\A.ZIP", BuildZip({BuiltMember("disk.img", data)}));
    drives.MakeDir("C:\\DEST");
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = "disk.img";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    const std::string out = drives.Host("C:\\DEST") + "/disk.img";
    EXPECT_TRUE(Slurp(out) == data);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), data.size());
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 2u << 20);
}

namespace {

// Deflated data as writers cut it: chunks of `chunk` bytes, each ended by an
// empty stored block; with `independent`, each chunk is deflated without the
// ones before it (as this program writes large files), otherwise with them.
std::string DeflateInChunks(const std::string& data, std::size_t chunk, bool independent) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        if (independent && at > 0) deflateReset(&zs);
        const std::size_t n = std::min(chunk, data.size() - at);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        zs.avail_in = static_cast<uInt>(n);
        const int flush = at + n == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            deflate(&zs, flush);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

// A one-member archive of deflated `comp` standing for `size` bytes of CRC `crc`.
std::string DeflatedZip(const std::string& name, const std::string& comp, std::uint32_t size, std::uint32_t crc) {
    auto le = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    };
    std::string z;
    le(z, 0x04034b50, 4), le(z, 20, 2), le(z, 0, 2), le(z, 8, 2), le(z, 0, 4), le(z, crc, 4);
    le(z, static_cast<std::uint32_t>(comp.size()), 4), le(z, size, 4),
        le(z, static_cast<std::uint32_t>(name.size()), 2);
    le(z, 0, 2);
    z += name + comp;
    const std::size_t cd = z.size();
    le(z, 0x02014b50, 4), le(z, 0x031e, 2), le(z, 20, 2), le(z, 0, 2), le(z, 8, 2), le(z, 0, 4), le(z, crc, 4);
    le(z, static_cast<std::uint32_t>(comp.size()), 4), le(z, size, 4),
        le(z, static_cast<std::uint32_t>(name.size()), 2);
    le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0100644u << 16, 4), le(z, 0, 4);
    z += name;
    const std::size_t cdSize = z.size() - cd;
    le(z, 0x06054b50, 4), le(z, 0, 4), le(z, 1, 2), le(z, 1, 2), le(z, static_cast<std::uint32_t>(cdSize), 4);
    le(z, static_cast<std::uint32_t>(cd), 4), le(z, 0, 2);
    return z;
}

}  // namespace

TEST(UnzipParallel, LargeDeflatedMembersComeBackWhateverTheirStreamIsLike) {
    // Bytes that deflate hardly at all (so that the member is large), each
    // chunk opening with the last 16 KiB of the one before (so that a stream
    // that keeps its history refers back across the chunk's start).
    const std::size_t chunk = 1u << 20;
    std::string data;
    unsigned x = 7;
    while (data.size() < 20 * chunk) {
        if (data.size() >= chunk && data.size() % chunk == 0) data += data.substr(data.size() - 16384);
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 23);
    }
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::string independent = DeflateInChunks(data, chunk, true);
    std::string damaged = independent;
    damaged[damaged.size() / 2] ^= 0x55;
    struct Case {
        const char* what;
        std::string comp;
        std::uint32_t declared;
        const char* failure;  // empty: restored
    };
    const Case cases[] = {
        {"independent chunks", independent, size, ""},
        {"chunks that refer back", DeflateInChunks(data, chunk, false), size, ""},
        {"one stream", DeflateInChunks(data, data.size(), true), size, ""},
        {"damaged in the middle", damaged, size, "*"},
        {"declared one byte short", independent, size - 1, "i dati superano la dimensione dichiarata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.comp.size(), 16u << 20);
        TempDrives drives;
        drives.WriteFile("C:\\A.ZIP", DeflatedZip("big.bin", c.comp, c.declared, crc));
        drives.MakeDir("C:\\DEST");
        TUnzipFile unzip;
        unzip.lpszZipFile = "C:\\A.ZIP";
        unzip.lpszDestination = "C:\\DEST";
        unzip.lpszFileSpec = "big.bin";
        const int rc = unzip.Execute(TUnzipFile::kActionExtract);
        const std::string out = drives.Host("C:\\DEST") + "/big.bin";
        if (std::string(c.failure).empty()) {
            ASSERT_EQ(rc, 0) << unzip.ErrorText();
            EXPECT_TRUE(Slurp(out) == data);
        } else {
            EXPECT_EQ(rc, engine::TUnzipFile::kIncomplete);
            if (std::string(c.failure) != "*") {
                EXPECT_EQ(unzip.ErrorText(), std::string("big.bin: ") + c.failure);
            }
            EXPECT_FALSE(fs::exists(out));
            ExpectNoTemporaries(drives.Host("C:\\DEST"));
        }
    }
}
