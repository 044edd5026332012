#include "engine/zip_write.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>

#include "engine/local_time.h"
#include "engine/zip_bytes.h"
#include "engine/zip_ut.h"
#include "system/bytes_text.h"

namespace engine::zipadd {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kNeeded = 20, kNeededZip64 = 45;
constexpr std::uint16_t kUtf8Flag = 0x0800;

// Plain ASCII needs no flag. Other names get it only when they are well-formed UTF-8, so that
// bytes in some other encoding are not declared as UTF-8.
bool NeedsUtf8Flag(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) & 0x80) return platform::IsWellFormedUtf8(name);
    return false;
}

// Whether a fresh member's records need the zip64 form ("version needed"
// 4.5): both records say so alike, local header included, or readers warn.
bool FreshZip64(const FreshRecord& r, std::uint64_t localOffset) {
    return r.size >= kMax32 || r.compSize >= kMax32 || localOffset >= kMax32;
}

// The fields both records of a fresh member share, from "version needed" to
// the extra field's length; `extra` is what follows the name.
void Common(std::string& out, const FreshRecord& r, bool zip64, std::uint64_t size, std::uint64_t compSize,
            std::size_t extraLen) {
    const std::uint32_t dos = SecondsToDosTime(r.mtime);
    Put16(out, zip64 ? kNeededZip64 : kNeeded);
    Put16(out, NeedsUtf8Flag(r.name) ? kUtf8Flag : 0);
    Put16(out, FreshMethod(r));
    Put16(out, static_cast<std::uint16_t>(dos & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(dos >> 16));
    Put32(out, r.crc);
    Put32(out, compSize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(compSize));
    Put32(out, size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(size));
    Put16(out, static_cast<std::uint16_t>(r.name.size()));
    Put16(out, static_cast<std::uint16_t>(extraLen));
}

// Its data is 12 bytes, a 4-byte CRC and an 8-byte length, and kCheckFieldSize must say so.
void PutCheck(std::string& out, std::uint32_t crc, std::uint64_t length) {
    Put16(out, kCheckFieldId);
    Put16(out, kCheckFieldSize);
    Put32(out, crc);
    Put64(out, length);
}

// Goes on from an earlier CRC, so data may come in pieces; 0 starts a new one.
std::uint32_t Crc(std::uint32_t crc, const void* p, std::size_t n) {
    return static_cast<std::uint32_t>(libdeflate_crc32(crc, p, n));
}

// The time beside the DOS one: the UT field from 1970 to January 2038, as
// every reader reads it. Outside that range some readers take the UT field's
// bits for a time decades away, and Java refuses any time before 1970 it is
// given (in the NTFS field too) and extracts nothing after it: there the
// others have the DOS time, and this engine's reader the exact time from a
// field of its own in the central record.
void PutTimes(std::string& out, std::int64_t mtime, bool central) {
    std::uint8_t ut[kUtFieldSize];
    if (mtime >= 0 && EncodeUtField(mtime, ut)) {
        Put16(out, kUtFieldId);
        Put16(out, kUtFieldSize);
        out.append(reinterpret_cast<const char*>(ut), kUtFieldSize);
    } else if (central) {
        Put16(out, kTimeFieldId);
        Put16(out, kTimeFieldSize);
        Put64(out, static_cast<std::uint64_t>(mtime));
    }
}

// A zip64 field holding the values given, in the order the format sets.
void PutZip64(std::string& out, std::initializer_list<std::uint64_t> values) {
    if (values.size() == 0) return;
    Put16(out, 0x0001);
    Put16(out, static_cast<std::uint16_t>(8 * values.size()));
    for (const std::uint64_t v : values) Put64(out, v);
}

}  // namespace

std::uint16_t FreshMethod(const FreshRecord& r) { return r.size == 0 && r.compSize == 0 ? 0 : 8; }

std::string FreshLocalHeader(const FreshRecord& r, std::uint64_t localOffset) {
    // A local header that has a zip64 field holds both sizes in it.
    const bool wideSizes = r.size >= kMax32 || r.compSize >= kMax32;
    std::string extra;
    if (wideSizes) PutZip64(extra, {r.size, r.compSize});
    PutTimes(extra, r.mtime, false);
    std::string out;
    out.reserve(kLocalFixedSize + r.name.size() + extra.size());
    Put32(out, kLocalSig);
    Common(out, r, FreshZip64(r, localOffset), wideSizes ? kMax32 : r.size, wideSizes ? kMax32 : r.compSize,
           extra.size());
    out.append(r.name);
    out += extra;
    return out;
}

std::string FreshCentralRecord(const FreshRecord& r, std::uint64_t localOffset) {
    std::string extra;
    {
        std::uint64_t v[3];
        std::size_t n = 0;
        if (r.size >= kMax32) v[n++] = r.size;
        if (r.compSize >= kMax32) v[n++] = r.compSize;
        if (localOffset >= kMax32) v[n++] = localOffset;
        if (n == 1) PutZip64(extra, {v[0]});
        if (n == 2) PutZip64(extra, {v[0], v[1]});
        if (n == 3) PutZip64(extra, {v[0], v[1], v[2]});
    }
    const bool zip64 = FreshZip64(r, localOffset);
    PutTimes(extra, r.mtime, true);
    if (r.extentLength > 0) PutCheck(extra, r.extentCrc, r.extentLength);
    std::string out;
    out.reserve(kCentralFixedSize + r.name.size() + extra.size());
    Put32(out, kCentralSig);
    Put16(out, kMadeByUnix);
    Common(out, r, zip64, r.size, r.compSize, extra.size());
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    // The Unix mode, and the MS-DOS read-only bit where nobody may write (as zip sets it).
    Put32(out, static_cast<std::uint32_t>(0100000 | (r.mode & 07777)) << 16 | ((r.mode & 0222) == 0 ? 0x01 : 0));
    Put32(out, localOffset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(localOffset));
    out.append(r.name);
    out += extra;
    return out;
}

bool KeptCentralRecord(std::string_view record, std::uint64_t size, std::uint64_t compSize, std::uint64_t localOffset,
                       const KeptExtent& extent, std::uint16_t needed, std::string& out) {
    CentralRecord r;
    if (!DecodeCentralRecord(record, r)) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(record.data());
    // The sizes keep the form they had (the local header, copied as it
    // stands, may repeat them in a zip64 field); the offset takes the form it needs.
    const bool sizeWide = Get32(p + 24) == kMax32, compWide = Get32(p + 20) == kMax32;
    const bool diskWide = Get16(p + 34) == 0xFFFF;
    const bool offsetWide = localOffset >= kMax32;
    std::string extra;
    {
        std::string z;
        if (sizeWide) Put64(z, size);
        if (compWide) Put64(z, compSize);
        if (offsetWide) Put64(z, localOffset);
        if (diskWide) Put32(z, 0);
        if (!z.empty()) {
            Put16(extra, 0x0001);
            Put16(extra, static_cast<std::uint16_t>(z.size()));
            extra += z;
        }
    }
    const auto* x = reinterpret_cast<const unsigned char*>(r.extra.data());
    for (std::size_t i = 0; i + 4 <= r.extra.size();) {
        const std::size_t n = Get16(x + i + 2);
        if (i + 4 + n > r.extra.size()) break;  // a malformed field ends the walk, as the reader's does
        const std::uint16_t id = Get16(x + i);
        if (id != 0x0001 && id != kCheckFieldId) extra.append(reinterpret_cast<const char*>(x + i), 4 + n);
        i += 4 + n;
    }
    PutCheck(extra, extent.rawCrc, extent.end - extent.start);
    if (extra.size() > 0xFFFF) return false;
    out.append(record.substr(0, kCentralFixedSize));
    const std::size_t at = out.size() - kCentralFixedSize;
    // The version its local header (copied as it stands) says.
    Set16(out, at + 6, needed);
    Set16(out, at + 30, static_cast<std::uint16_t>(extra.size()));
    Set32(out, at + 42, offsetWide ? kMax32 : static_cast<std::uint32_t>(localOffset));
    out.append(r.name);
    out += extra;
    out.append(r.comment);
    return true;
}

// Must run before anything else is written or the output position is taken, as pending bytes are
// not in the file yet. The run is forgotten even when the copy fails.
bool ArchiveWriter::CopyPending() {
    if (runLength_ == 0) return true;
    const bool ok = out_.Copy(runFd_, runFrom_, runLength_);
    runLength_ = 0;
    return ok;
}

bool ArchiveWriter::CanStream(std::uint64_t size, std::uint64_t chunks) {
    // Deflated data outgrows its file by a few bytes a block and a chunk at
    // most: with this margin, whether the sizes need the zip64 form is known
    // from the file's size alone.
    const std::uint64_t margin = size / 64 + chunks * 1024 + 65536;
    // False only near the limit, where the form is still open. For 1000 chunks, 4,000,000,000
    // bytes have a margin of 63,589,536 and stay below it: true. 4,250,000,000 bytes with their
    // margin pass it: false. From 0xFFFFFFFF up zip64 is certain: true.
    return size >= kMax32 || size + margin < kMax32;
}

bool ArchiveWriter::FreshBegin(const ScanEntry& f, bool streamed, const Compressed* data) {
    if (!CopyPending()) return false;
    if (f.Member().size() > 0xFFFF) return Fail(ENAMETOOLONG);
    // Streamed, the header holds the file's size and stands in for the one
    // written once the data is: of the same form, hence the same length.
    FreshRecord r{f.Member(), f.size, 0, 0, f.mtime, f.mode};
    if (!streamed) r = {f.Member(), data->size, data->compSize, data->crc, f.mtime, f.mode};
    fresh_ = {};
    fresh_.offset = out_.Position();
    const std::string header = FreshLocalHeader(r, fresh_.offset);
    if (!out_.Write(header.data(), header.size())) return false;
    fresh_.headerLength = header.size();
    fresh_.dataStart = out_.Position();
    fresh_.streamed = streamed;
    // The CRC of header and data runs on from the header's, unless the header is yet to change.
    if (!streamed) fresh_.crc = Crc(0, header.data(), header.size());
    return true;
}

bool ArchiveWriter::FreshPart(const Segment& s, SpillFile& spill) {
    const char* bytes = s.bytes.data();
    if (s.spilled) {
        // A spilled segment is read back into one buffer, used again for the next.
        segment_.resize(s.length);
        if (!spill.Read(s.spillOffset, segment_.data(), s.length)) return Fail(EIO);
        bytes = segment_.data();
    }
    if (!out_.Write(bytes, s.length)) return false;
    fresh_.crc = Crc(fresh_.crc, bytes, s.length);
    return true;
}

bool ArchiveWriter::FreshEnd(const ScanEntry& f, const Compressed& data) {
    FreshRecord r{f.Member(), data.size, data.compSize, data.crc, f.mtime, f.mode};
    if (out_.Position() - fresh_.dataStart != data.compSize) return Fail(EIO);
    if (fresh_.streamed) {
        const std::string header = FreshLocalHeader(r, fresh_.offset);
        if (header.size() != fresh_.headerLength) return Fail(EOVERFLOW);
        if (!out_.Overwrite(fresh_.offset, header.data(), header.size())) return false;
        fresh_.crc = static_cast<std::uint32_t>(
            crc32_combine64(Crc(0, header.data(), header.size()), fresh_.crc, static_cast<z_off64_t>(data.compSize)));
    }
    r.extentCrc = fresh_.crc;
    r.extentLength = fresh_.headerLength + data.compSize;
    if (!Record(FreshCentralRecord(r, fresh_.offset))) return false;
    end_ = out_.Position();
    if (readBack_) {
        readBack_->KeepUp([this] { return CopyPending() && out_.Poll(); });
        ExpectedMember e{data.size, data.crc};
        e.chunked = &data;
        readBack_->Member(out_.TempPath(), fresh_.dataStart, data.compSize, FreshMethod(r), e);
    }
    return true;
}

bool ArchiveWriter::Fresh(const ScanEntry& f, const Compressed& data, SpillFile& spill) {
    if (!FreshBegin(f, false, &data)) return false;
    for (const Segment& s : data.segments)
        if (!FreshPart(s, spill)) return false;
    return FreshEnd(f, data);
}

bool ArchiveWriter::Record(const std::string& record) {
    ++count_;
    records_ += record;
    if (records_.size() < kRecordsHeld) return true;
    std::uint64_t at = 0;
    if (!spilled_.Append(records_.data(), static_cast<std::uint32_t>(records_.size()), at))
        return Fail(spilled_.Error());
    records_.clear();
    return true;
}

bool ArchiveWriter::Kept(const ArchiveCheck& earlier, std::uint32_t index, const KeptExtent& extent) {
    const CheckedMember& m = earlier.At(index);
    const int fd = earlier.File().fd.get();
    // Joined to the run before it when it follows it in the earlier archive.
    if (runLength_ > 0 && (runFd_ != fd || runFrom_ + runLength_ != extent.start) && !CopyPending()) return false;
    if (runLength_ == 0) {
        runFd_ = fd;
        runFrom_ = extent.start;
    }
    const std::uint64_t offset = end_;
    runLength_ += extent.end - extent.start;
    end_ += extent.end - extent.start;
    const std::uint16_t needed = KeptNeeded(earlier, index, extent);
    std::string record;
    if (!KeptCentralRecord(earlier.Record(index), m.size, m.compSize, offset, extent, needed, record))
        return Fail(EOVERFLOW);
    if (!Record(record)) return false;
    if (readBack_) {
        readBack_->KeepUp([this] { return CopyPending() && out_.Poll(); });
        ExpectedMember e{m.size, m.crc};
        e.haveRawCrc = true;
        e.rawCrc = extent.rawCrc;
        e.rawStart = offset;
        e.rawLength = extent.end - extent.start;
        readBack_->Member(out_.TempPath(), offset + (extent.dataStart - extent.start), m.compSize,
                          earlier.Method(index), e);
    }
    return true;
}

std::uint16_t ArchiveWriter::KeptNeeded(const ArchiveCheck& earlier, std::uint32_t index, const KeptExtent& extent) {
    if (extent.needed != 0) return extent.needed;
    // Not read when its bytes were proved by their CRC: this engine's records
    // agree with their headers, but for members that an earlier version
    // moved past 4 GiB, whose records alone said 4.5.
    const std::uint16_t stated = earlier.VersionNeeded(index);
    if (stated < kNeededZip64) return stated;
    unsigned char v[2];
    return earlier.File().ReadAt(extent.start + 4, v, 2) ? Get16(v) : stated;
}

bool ArchiveWriter::Finish(std::string_view comment) {
    if (!CopyPending()) return false;
    const std::uint64_t cdStart = out_.Position();
    // The records set aside in the file first, a piece at a time, then those in memory.
    std::string piece;
    for (std::uint64_t at = 0, size = spilled_.Size(); at < size;) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kRecordsHeld, size - at)));
        if (!spilled_.Read(at, piece.data(), piece.size())) return Fail(spilled_.Error());
        if (!out_.Write(piece.data(), piece.size())) return false;
        at += piece.size();
    }
    if (!out_.Write(records_.data(), records_.size())) return false;
    std::string().swap(records_);
    const std::string end = EndRecords(count_, cdStart, out_.Position() - cdStart, comment);
    if (!out_.Write(end.data(), end.size())) return false;
    return out_.Commit();
}

}  // namespace engine::zipadd
