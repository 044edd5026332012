// The deflater on its own: files that change between the walk and the reading,
// or while they are read, are refused rather than stored as a mixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/zip_deflate.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

using namespace engine::zipadd;

namespace {

constexpr std::uint32_t kChunk = 64 * 1024;
const char kChanged[] = "modificato durante la lettura";

std::string Text(std::size_t n, unsigned seed) {
    static const char* words[] = {"archivio ", "copia ", "dati ", "cartella\n", "disco ", "sequenza "};
    std::string s;
    unsigned x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 6];
        if ((x >> 8) % 5 == 0) s += std::to_string(x % 10000);
    }
    s.resize(n);
    return s;
}

void Write(const std::string& host, const std::string& bytes, int flags = O_TRUNC) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    ASSERT_GE(fd, 0) << host;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

ScanEntry Walked(const std::string& host) {
    static NameArena names;
    struct stat st {};
    EXPECT_EQ(::stat(host.c_str(), &st), 0);
    return MakeScanEntry(names, host, host.rfind('/') + 1, static_cast<std::uint64_t>(st.st_size), st.st_mtime,
                         st.st_mode & 07777u);
}

// Deflates the one file `e` names on one worker, in chunks of kChunk, calling
// `beforeRead` with the chunk about to be read.
Compressed DeflateOne(const ScanEntry& e, const std::string& spillDir,
                      const std::function<void(std::uint32_t)>& beforeRead = {}) {
    const std::vector<Job> jobs{Job{&e}};
    DeflateSettings s;
    s.workers = 1;
    s.chunkBytes = kChunk;
    const auto seam = engine::seams::BeforeDeflateRead.Replace(
        beforeRead ? [&](std::size_t, std::uint32_t chunk) { beforeRead(chunk); }
                   : std::function<void(std::size_t, std::uint32_t)>{});
    SpillFile spill(spillDir);
    std::vector<Compressed> results;
    {
        Deflater d(jobs, s, spill, results);
        EXPECT_TRUE(d.WaitAll([](std::size_t, int, std::uint64_t) { return true; }));
    }
    return results.at(0);
}

// The member's data as an extractor sees it: its segments as one raw deflate stream.
std::string Inflate(const Compressed& r) {
    std::string in;
    for (const Segment& s : r.segments) in += s.bytes;
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    std::string out(r.size + 1, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    return out;
}

std::uint32_t Crc(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

// A change made just before chunk `chunk` is read.
std::function<void(const std::string&, std::uint32_t)> At(std::uint32_t chunk,
                                                          std::function<void(const std::string&)> change) {
    return [=](const std::string& host, std::uint32_t now) {
        if (now == chunk) change(host);
    };
}

void Fifo(const std::string& host) {
    ::unlink(host.c_str());
    ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0);
}

// Each guard is the only one that sees its change (times are put back, sizes
// restored), so that disabling any one of them lets a wrong member through.
TEST(Deflater, FilesChangingWhileReadAreRefused) {
    const std::string big = Text(5 * kChunk, 1);  // five chunks
    const std::string small = Text(10000, 2);     // one task
    timespec saved{};
    struct Case {
        const char* what;
        std::string content;
        std::function<void(const std::string& host)> sinceWalk;  // between the walk and the deflater
        std::function<void(const std::string& host, std::uint32_t chunk)> whileRead;
        std::string cause;  // empty: taken
        std::string taken;  // what the member then holds
    } cases[] = {
        {"one task, grown since the walk: taken as it is now",
         small,
         [](const std::string& h) { Write(h, "coda", O_APPEND); },
         {},
         "",
         small + "coda"},
        {"one task, grown past what a task holds",
         small,
         [](const std::string& h) { Write(h, Text(6 * kChunk, 3)); },
         {},
         kChanged,
         ""},
        {"one task, grows while read",
         small,
         {},
         At(0, [](const std::string& h) { Write(h, Text(2 * kChunk, 4), O_APPEND); }),
         kChanged,
         ""},
        {"one task, a FIFO in its place", small, Fifo, {}, "non è un file regolare", ""},
        {"chunks, untouched", big, {}, {}, "", big},
        {"chunks, one byte more since the walk",
         big,
         [](const std::string& h) { Write(h, "x", O_APPEND); },
         {},
         kChanged,
         ""},
        {"chunks, a FIFO in its place", big, Fifo, {}, "non è un file regolare", ""},
        {"chunks, cut short while read, whole again with its time before the end",
         big,
         {},
         [&](const std::string& h, std::uint32_t chunk) {
             if (chunk == 2) {
                 saved = MtimeExact(h);
                 ASSERT_EQ(::truncate(h.c_str(), kChunk), 0);  // chunk 2 reads nothing
             } else if (chunk == 3) {
                 Write(h, big);
                 SetMtime(h, saved);
             }
         },
         kChanged,
         ""},
        {"chunks, grows while read, time put back",
         big,
         {},
         At(2,
            [](const std::string& h) {
                const timespec t = MtimeExact(h);
                Write(h, "coda", O_APPEND);
                SetMtime(h, t);
            }),
         kChanged,
         ""},
        {"chunks, first chunk rewritten once read, a second later",
         big,
         {},
         At(3,
            [](const std::string& h) {
                timespec t = MtimeExact(h);
                Write(h, Text(kChunk, 9), 0);
                t.tv_sec += 1;
                SetMtime(h, t);
            }),
         kChanged,
         ""},
        {"chunks, first chunk rewritten once read, a nanosecond later",
         big,
         {},
         At(3,
            [](const std::string& h) {
                timespec t = MtimeExact(h);
                Write(h, Text(kChunk, 9), 0);
                t.tv_nsec += 1;
                SetMtime(h, t);
            }),
         kChanged,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string host = dir.Path() + "/f";
        Write(host, c.content);
        SetMtime(host, {1700000000, 500000000});
        const ScanEntry e = Walked(host);
        if (c.sinceWalk) c.sinceWalk(host);
        const Compressed r = DeflateOne(e, dir.Path(), [&](std::uint32_t chunk) {
            if (c.whileRead) c.whileRead(host, chunk);
        });
        EXPECT_EQ(r.cause, c.cause);
        EXPECT_EQ(r.ok, c.cause.empty());
        if (!r.ok) continue;
        EXPECT_EQ(r.size, c.taken.size());
        EXPECT_EQ(r.crc, Crc(c.taken));
        EXPECT_EQ(Inflate(r), c.taken);
    }
}

// Every chunk that others follow is inflated back by the worker from the bytes
// it keeps, fix-up included, and carries their CRC, for the read-back to find
// them again by it; the chunks still join into the file. Deflated blocks
// ending anywhere in a byte, a chunk of one block, stored blocks, long runs
// of zeros.
TEST(Deflater, ChunksOthersFollowAreProvedAsKept) {
    const struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"text", Text(5 * kChunk + 777, 4)},
        {"one block a chunk", Text(3 * kChunk, 5)},
        {"noise",
         [] {
             std::string s(3 * kChunk, '\0');
             unsigned x = 6;
             for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
             return s;
         }()},
        {"zeros, a last chunk of one byte", std::string(4 * kChunk + 1, '\0')},
        // Chunks of zeros deflate to the same bytes: one that only nearly is must not be taken for them.
        {"zeros but for a byte inside a chunk and the last byte of another",
         [] {
             std::string s(5 * kChunk, '\0');
             s[2 * kChunk + kChunk / 2] = 1;
             s[4 * kChunk - 1] = 1;
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string host = dir.Path() + "/f";
        Write(host, c.content);
        const Compressed r = DeflateOne(Walked(host), dir.Path());
        ASSERT_TRUE(r.ok) << r.cause;
        ASSERT_EQ(r.chunks.size(), (c.content.size() + kChunk - 1) / kChunk);
        ASSERT_EQ(r.segments.size(), r.chunks.size());
        for (std::size_t j = 0; j + 1 < r.chunks.size(); ++j) {
            SCOPED_TRACE(j);
            EXPECT_TRUE(r.chunks[j].proven);
            EXPECT_EQ(r.chunks[j].rawCrc, Crc(r.segments[j].bytes));
        }
        EXPECT_FALSE(r.chunks.back().proven);  // the read-back inflates it
        EXPECT_EQ(Inflate(r), c.content);
    }
}

// A sparse file: chunks wholly in a hole are taken as the zeros they read as,
// without being read; a chunk with data anywhere in it, even a few bytes
// after a hole begins, is read as it is.
TEST(Deflater, HolesOfASparseFileAreTakenAsZeros) {
    TempDir dir;
    const std::string host = dir.Path() + "/f";
    std::string content(7 * kChunk - 100, '\0');  // the last chunk ends in a hole too
    const std::string head = Text(kChunk, 7), dot = "dati a metà";
    content.replace(0, head.size(), head);
    content.replace(3 * kChunk + kChunk / 2, dot.size(), dot);
    content.replace(4 * kChunk + 1000, head.size() / 2, head.substr(0, head.size() / 2));
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::pair<std::size_t, std::size_t> written[] = {
        {0, head.size()}, {3 * kChunk + kChunk / 2, dot.size()}, {4 * kChunk + 1000, head.size() / 2}};
    for (const auto& [at, n] : written)
        ASSERT_EQ(::pwrite(fd, content.data() + at, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(content.size())), 0);
    ::close(fd);
    const Compressed r = DeflateOne(Walked(host), dir.Path());
    ASSERT_TRUE(r.ok) << r.cause;
    EXPECT_EQ(r.crc, Crc(content));
    EXPECT_EQ(Inflate(r), content);
}
