// The records the add writes, read back by the engine's own reader and by
// Python, where the values need zip64 and where they do not; and the copy of
// byte ranges, whichever way the kernel lets it be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/zip_bytes.h"
#include "engine/zip_central.h"
#include "engine/zip_headers.h"
#include "engine/zip_output.h"
#include "engine/zip_write.h"
#include "support/host_files.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using namespace engine;
using namespace engine::zipadd;

namespace {

// A central record as another tool may have written it: sizes and offset in
// the fixed fields or saturated, with their zip64 values, then other fields.
std::string ForeignRecord(std::uint64_t size, std::uint64_t comp, std::uint64_t offset, bool wideSizes, bool wideOffset,
                          const std::string& otherExtra, const std::string& comment) {
    std::string z;
    if (wideSizes) Put64(z, size), Put64(z, comp);
    if (wideOffset) Put64(z, offset);
    std::string extra;
    if (!z.empty()) {
        Put16(extra, 0x0001);
        Put16(extra, static_cast<std::uint16_t>(z.size()));
        extra += z;
    }
    extra += otherExtra;
    const std::string name = "vecchio.txt";
    std::string r;
    Put32(r, kCentralSig);
    Put16(r, 0 << 8 | 20);  // made on MS-DOS
    Put16(r, 20);
    Put16(r, 0);
    Put16(r, 8);
    Put16(r, 0);
    Put16(r, 0x21);
    Put32(r, 0x12345678);
    Put32(r, wideSizes ? 0xFFFFFFFFu : static_cast<std::uint32_t>(comp));
    Put32(r, wideSizes ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    Put16(r, static_cast<std::uint16_t>(name.size()));
    Put16(r, static_cast<std::uint16_t>(extra.size()));
    Put16(r, static_cast<std::uint16_t>(comment.size()));
    Put16(r, 0);
    Put16(r, 1);  // internal attributes: text
    Put32(r, 0x20);
    Put32(r, wideOffset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
    return r + name + extra + comment;
}

}  // namespace

// A kept member's record moved to a new offset, and a fresh one, in a
// directory past 4 GiB of (sparse) data: each value where the reader expects
// it, the other fields of a kept record as they were.
TEST(ZipWrite, RecordsTakeZip64WhereTheValuesNeedIt) {
    std::string ut;
    Put16(ut, 0x5455), Put16(ut, 5), ut += '\x01', Put32(ut, 1700000000);
    const std::uint64_t far = (std::uint64_t{5} << 30) + 7;
    struct Case {
        const char* what;
        bool wideSizes, wideOffset;  // the record as it stood
        std::uint64_t newOffset;
    } cases[] = {
        {"narrow stays narrow", false, false, 1234},
        {"narrow offset moved past 4 GiB", false, false, far},
        {"wide offset moved below 4 GiB", false, true, 1234},
        {"wide sizes stay wide", true, false, far},
        {"narrow offset moved to 4 GiB less two", false, false, 0xFFFFFFFEu},
        {"narrow offset moved to 4 GiB less one", false, false, 0xFFFFFFFFu},
        {"narrow offset moved to 4 GiB", false, false, std::uint64_t{1} << 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipMember m;
        m.size = 300, m.compSize = 200, m.crc = 0x12345678;
        const std::string old = ForeignRecord(300, 200, 99, c.wideSizes, c.wideOffset, ut, "nota");
        std::string cd;
        KeptExtent extent;
        extent.start = 99, extent.end = 99 + 250, extent.rawCrc = 0xABCD1234;
        ASSERT_TRUE(KeptCentralRecord(old, m.size, m.compSize, c.newOffset, extent, 20, cd));
        FreshRecord fresh{"nuovo.txt", std::uint64_t{6} << 30, 1000, 0xCAFEBABE, 1700000001, 0640};
        cd += FreshCentralRecord(fresh, far + 100);

        TempDrives dir("C");
        const std::string path = dir.Base() + "/x.zip";
        const std::uint64_t cdStart = far + 2000;
        { std::ofstream f(path, std::ios::binary); }
        fs::resize_file(path, cdStart);
        {
            std::ofstream f(path, std::ios::binary | std::ios::app);
            f << cd << EndRecords(2, cdStart, cd.size(), "commento");
        }
        ArchiveFile file;
        CentralDirectory read;
        std::string why;
        ASSERT_TRUE(OpenArchiveFile(path, file, why) && ReadCentralDirectory(file, read, why, true)) << why;
        ASSERT_EQ(read.members.size(), 2u);
        EXPECT_EQ(read.comment, "commento");
        const ZipMember& k = read.members[0];
        EXPECT_EQ(k.localOffset, c.newOffset);
        EXPECT_EQ(k.size, 300u);
        EXPECT_EQ(k.compSize, 200u);
        EXPECT_FALSE(k.zip64Missing);
        EXPECT_EQ(k.utMtime.value_or(-1), 1700000000);
        EXPECT_EQ(k.hostSystem, 0);
        EXPECT_EQ(k.externalAttr, 0x20u);
        EXPECT_TRUE(k.haveExtentCheck);
        EXPECT_EQ(k.extentCrc, 0xABCD1234u);
        EXPECT_EQ(k.extentLength, 250u);
        EXPECT_EQ(k.versionNeeded, 20) << "the kept header says 2.0, wherever it now lies";
        const unsigned char* r = read.records.data() + k.record;
        EXPECT_EQ(Get32(r + 24) == 0xFFFFFFFFu, c.wideSizes);
        EXPECT_EQ(Get16(r + 36), 1);  // internal attributes
        const std::size_t nameLen = Get16(r + 28), extraLen = Get16(r + 30), commentLen = Get16(r + 32);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r) + 46 + nameLen + extraLen, commentLen), "nota");
        const ZipMember& f = read.members[1];
        EXPECT_EQ(f.size, std::uint64_t{6} << 30);
        EXPECT_EQ(f.compSize, 1000u);
        EXPECT_EQ(f.localOffset, far + 100);
        EXPECT_EQ(f.utMtime.value_or(-1), 1700000001);
        EXPECT_EQ(f.externalAttr >> 16, 0100640u);
    }
}

// Byte ranges copied into the output, from a file beside it and from one the
// kernel cannot copy from directly (another file system), land as they stood.
TEST(ZipWrite, CopiedRangesLandWhereWritten) {
    std::string data(40 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
    TempDrives dir("C");
    const std::string beside = dir.Base() + "/sorgente";
    { std::ofstream(beside, std::ios::binary) << data; }
    const int memfd = ::memfd_create("sorgente", MFD_CLOEXEC);
    ASSERT_GE(memfd, 0);
    ASSERT_EQ(::write(memfd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    struct Case {
        const char* what;
        int fd;
    } cases[] = {{"a file beside it", ::open(beside.c_str(), O_RDONLY | O_CLOEXEC)}, {"a memory file", memfd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.fd, 0);
        ArchiveOutput out(dir.Base(), "X.ZIP");
        ASSERT_TRUE(out.Begin());
        ASSERT_TRUE(out.Write("head", 4));
        ASSERT_TRUE(out.Copy(c.fd, 1000, (2 << 20) + 5));
        ASSERT_TRUE(out.Write("tail", 4));
        ASSERT_TRUE(out.Copy(c.fd, 0, 10));
        ASSERT_TRUE(out.Copy(c.fd, 0, data.size()));  // shared out among the copying threads
        EXPECT_EQ(out.Position(), 4 + (2u << 20) + 5 + 4 + 10 + data.size());
        ASSERT_TRUE(out.Commit());
        EXPECT_TRUE(Slurp(out.TempPath()) ==
                    "head" + data.substr(1000, (2 << 20) + 5) + "tail" + data.substr(0, 10) + data);
        out.Discard();

        ArchiveOutput cut(dir.Base(), "X.ZIP");  // the source ends early: a failure, not a short archive
        ASSERT_TRUE(cut.Begin());
        EXPECT_FALSE(cut.Copy(c.fd, data.size() - 5, 10) && cut.Commit());
        EXPECT_NE(cut.Errno(), 0);
        cut.Discard();
        ::close(c.fd);
    }
}

// A header rewritten once the data after it is written (a member streamed in
// chunks) holds its final bytes in the file, whether the bytes it replaces
// were still buffered, already on their way behind a long copy, or written,
// and whatever the buffer's size. Behind a copy, the placeholder used to be
// written by the copying thread after the final header had gone straight in.
TEST(ZipWrite, RewrittenHeaderLandsOverItsPlaceholder) {
    const std::string kept(16 << 20, 'k');
    TempDrives dir("C");
    const std::string source = dir.Base() + "/kept";
    { std::ofstream(source, std::ios::binary) << kept; }
    const std::string data(5 << 20, 'd');
    struct Case {
        const char* what;
        bool copyFirst;
        std::size_t buffer;
    } cases[] = {
        {"behind a long copy, header handed over", true, ArchiveOutput::kDefaultBufferBytes},
        {"behind a long copy, tiny buffer", true, 7},
        {"behind a long copy, header still buffered", true, 64u << 20},
        {"no copy, header written", false, ArchiveOutput::kDefaultBufferBytes},
        {"no copy, header still buffered", false, 64u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 2; ++round) {
            const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ArchiveOutput out(dir.Base(), "X.ZIP", c.buffer);
            ASSERT_TRUE(out.Begin());
            if (c.copyFirst) {
                ASSERT_TRUE(out.Copy(fd, 0, kept.size()));
            }
            const std::uint64_t at = out.Position();
            ASSERT_TRUE(out.Write("PLACEHOLDER", 11));
            ASSERT_TRUE(out.Write(data.data(), data.size()));
            ASSERT_TRUE(out.Overwrite(at, "FINALHEADER", 11));
            ASSERT_TRUE(out.Write("end", 3));
            ASSERT_TRUE(out.Commit());
            const std::string got = Slurp(out.TempPath());
            ASSERT_EQ(got.size(), at + 11 + data.size() + 3);
            EXPECT_EQ(got.substr(at, 11), "FINALHEADER");
            EXPECT_TRUE(got.compare(at + 11, data.size(), data) == 0);
            if (c.copyFirst) {
                EXPECT_TRUE(got.compare(0, kept.size(), kept) == 0);
            }
            out.Discard();
            ::close(fd);
        }
    }
}

// A fresh member's two records say alike which version is needed to extract
// it, its local header too, wherever it lies: past 4 GiB the directory needs
// the zip64 form for the offset, and readers warn where the two differ.
TEST(ZipWrite, BothRecordsSayTheSameVersionNeeded) {
    const std::uint64_t far = (std::uint64_t{5} << 30) + 7;
    struct Row {
        const char* what;
        std::uint64_t size, offset;
        std::uint16_t needed;
        std::uint64_t comp = 1000;
    } rows[] = {
        {"small, near", 1000, 1234, 20},
        {"small, past 4 GiB", 1000, far, 45},
        {"at the offset bound", 1000, 0xFFFFFFFEu, 20},
        {"just past the offset bound", 1000, 0xFFFFFFFFu, 45},
        {"offset at 4 GiB", 1000, std::uint64_t{1} << 32, 45},
        {"size one below 4 GiB", 0xFFFFFFFEu, 1234, 20},
        {"size at 4 GiB less one", 0xFFFFFFFFu, 1234, 45},
        {"size at 4 GiB", 0x100000000u, 1234, 45},
        {"large, near", std::uint64_t{6} << 30, 1234, 45},
        {"compressed one below 4 GiB", 1000, 1234, 20, 0xFFFFFFFEu},
        {"compressed at 4 GiB less one", 1000, 1234, 45, 0xFFFFFFFFu},
        {"compressed at 4 GiB", 1000, 1234, 45, std::uint64_t{1} << 32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FreshRecord fresh{"nuovo.txt", r.size, r.comp, 0xCAFEBABE, 1700000001, 0640};
        const std::string local = FreshLocalHeader(fresh, r.offset);
        const std::string central = FreshCentralRecord(fresh, r.offset);
        const auto* l = reinterpret_cast<const unsigned char*>(local.data());
        const auto* c = reinterpret_cast<const unsigned char*>(central.data());
        EXPECT_EQ(Get16(l + 4), r.needed);
        EXPECT_EQ(Get16(c + 6), r.needed);
        // A size that does not fit 32 bits goes to the zip64 field, both sizes in the local header.
        const bool wide = r.size >= 0xFFFFFFFFu || r.comp >= 0xFFFFFFFFu;
        EXPECT_EQ(Get32(l + 22) == 0xFFFFFFFFu, wide);
        EXPECT_EQ(Get32(l + 18) == 0xFFFFFFFFu, wide);
        EXPECT_EQ(Get32(c + 24) == 0xFFFFFFFFu, r.size >= 0xFFFFFFFFu);
        EXPECT_EQ(Get32(c + 20), r.comp >= 0xFFFFFFFFu ? 0xFFFFFFFFu : r.comp)
            << "a compressed size that fits is not saturated in the directory";
        LocalHeader h;
        ASSERT_TRUE(DecodeLocalHeader(l, local.size(), h));
        EXPECT_EQ(h.size, r.size);
        EXPECT_EQ(h.compSize, r.comp);
        EXPECT_FALSE(h.zip64Missing);
        // The directory's record holds each value, in its fixed field or its zip64 field.
        CentralRecord cr;
        ASSERT_TRUE(DecodeCentralRecord(central, cr));
        EXPECT_EQ(cr.size, r.size);
        EXPECT_EQ(cr.compSize, r.comp);
        EXPECT_EQ(cr.localOffset, r.offset);
        EXPECT_FALSE(cr.zip64Missing);
    }
}

// The end records saturate only the fields that do not fit: at 65,535
// entries the count does (it would be taken for "see the zip64 record"),
// below it the count is written as it is even when the offset needs zip64.
TEST(ZipWrite, EndRecordsSaturateOnlyWhatDoesNotFit) {
    struct Row {
        const char* what;
        std::uint64_t entries, cdStart, cdSize;
        bool zip64;
        std::uint16_t count;
        std::uint32_t start;
        std::uint32_t size = 200;
    } rows[] = {
        {"small", 3, 1000, 200, false, 3, 1000},
        {"65,534 entries", 65534, 1000, 200, false, 65534, 1000},
        {"65,535 entries", 65535, 1000, 200, true, 0xFFFF, 1000},
        {"65,536 entries", 65536, 1000, 200, true, 0xFFFF, 1000},
        {"directory just below 4 GiB", 3, 0xFFFFFFFEu, 200, false, 3, 0xFFFFFFFEu},
        {"directory at 4 GiB", 3, 0xFFFFFFFFu, 200, true, 3, 0xFFFFFFFFu},
        {"directory past 4 GiB", 3, std::uint64_t{5} << 30, 200, true, 3, 0xFFFFFFFFu},
        {"directory at 4 GiB and one", 3, std::uint64_t{1} << 32, 200, true, 3, 0xFFFFFFFFu},
        {"directory of 4 GiB less two", 3, 1000, 0xFFFFFFFEu, false, 3, 1000, 0xFFFFFFFEu},
        {"directory of 4 GiB less one", 3, 1000, 0xFFFFFFFFu, true, 3, 1000, 0xFFFFFFFFu},
        {"directory of 4 GiB", 3, 1000, std::uint64_t{1} << 32, true, 3, 1000, 0xFFFFFFFFu},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string end = EndRecords(r.entries, r.cdStart, r.cdSize, "");
        const auto* p = reinterpret_cast<const unsigned char*>(end.data());
        ASSERT_EQ(Get32(p) == kZip64EndSig, r.zip64);
        if (r.zip64) {
            EXPECT_EQ(Get16(p + 12), kMadeByUnix);
            EXPECT_EQ(Get64(p + 32), r.entries);
            EXPECT_EQ(Get64(p + 48), r.cdStart);
            EXPECT_EQ(Get64(p + 40), r.cdSize);
            // The locator names the zip64 record, right after the directory.
            ASSERT_EQ(Get32(p + kZip64EndFixedSize), kZip64LocatorSig);
            EXPECT_EQ(Get64(p + kZip64EndFixedSize + 8), r.cdStart + r.cdSize);
        }
        const unsigned char* e = p + end.size() - kEndFixedSize;
        ASSERT_EQ(Get32(e), kEndSig);
        EXPECT_EQ(Get16(e + 8), r.count);
        EXPECT_EQ(Get16(e + 10), r.count);
        EXPECT_EQ(Get32(e + 12), r.size);
        EXPECT_EQ(Get32(e + 16), r.start);
    }
}
