#include "engine/zip_central.h"
#include "engine/zip_bytes.h"
#include "engine/zip_headers.h"
#include "system/error_causes.h"
#include "system/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/local_time.h"
#include "engine/zip_names.h"
#include "engine/zip_ut.h"

namespace engine {

using platform::ErrorCause;

namespace {

constexpr const char* kNoEndRecord = "non è un archivio zip (manca il record finale della directory centrale)";
constexpr const char* kDamagedNoEndRecord =
    "archivio danneggiato o troncato (manca il record finale della directory centrale)";
constexpr std::string_view kDamaged = "archivio danneggiato";
constexpr const char* kAmbiguous = "archivio danneggiato (più di una directory centrale possibile)";

std::int64_t MtimeNs(const struct stat& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The bytes the end records are searched in: the last bytes of a file, read
// once, and whatever else of it the caller lets be read.
class EndBytes {
public:
    EndBytes(std::string_view tail, std::uint64_t fileSize, const ReadAtFn& readOutside)
        : tail_(tail), size_(fileSize), tailStart_(fileSize - tail.size()), outside_(readOutside) {}

    std::uint64_t Size() const { return size_; }
    bool ReadAt(std::uint64_t offset, void* buf, std::size_t n) const {
        if (offset > size_ || n > size_ - offset) return false;
        if (offset >= tailStart_) {
            std::memcpy(buf, tail_.data() + (offset - tailStart_), n);
            return true;
        }
        return outside_ && outside_(offset, buf, n);
    }
    bool HasSignatureAt(std::uint64_t offset, std::uint32_t sig) const {
        unsigned char b[4];
        return ReadAt(offset, b, 4) && Get32(b) == sig;
    }

private:
    std::string_view tail_;
    std::uint64_t size_, tailStart_;
    const ReadAtFn& outside_;
};

// The end record whose signature is at `p` (`pos` in the file), with the values
// of a zip64 record that a locator right in front of it names.
EndRecord ReadEnd(const EndBytes& f, const unsigned char* p, std::uint64_t pos) {
    EndRecord e;
    e.pos = pos;
    e.disk = Get16(p + 4);
    e.cdDisk = Get16(p + 6);
    e.entriesOnDisk = Get16(p + 8);
    e.entries = Get16(p + 10);
    e.cdSize = Get32(p + 12);
    e.cdOffset = Get32(p + 16);
    e.comment.assign(reinterpret_cast<const char*>(p) + kEndFixedSize,
                     std::min<std::uint64_t>(Get16(p + 20), f.Size() - pos - kEndFixedSize));
    if (pos < kZip64LocatorSize) return e;
    const std::uint64_t locAt = pos - kZip64LocatorSize;
    unsigned char loc[kZip64LocatorSize];
    if (!f.ReadAt(locAt, loc, sizeof loc) || Get32(loc) != kZip64LocatorSig) return e;
    // The record ends before the locator: where the locator says, or (bytes in
    // front of the archive) right before it. The stated offset is compared,
    // never added to, so that no value of it can wrap.
    const std::uint64_t stated = Get64(loc + 8);
    if (locAt < kZip64EndFixedSize) return e;
    const std::uint64_t latest = locAt - kZip64EndFixedSize;
    std::uint64_t at = stated;
    bool found = stated <= latest && f.HasSignatureAt(stated, kZip64EndSig);
    if (!found) {
        at = latest;
        found = f.HasSignatureAt(at, kZip64EndSig);
    }
    unsigned char r[kZip64EndFixedSize];
    if (found && f.ReadAt(at, r, sizeof r)) {
        e.zip64 = true;
        e.zip64Prefix = at >= stated ? at - stated : 0;
        e.pos = at;
        e.locatorDisk = Get32(loc + 4);
        e.totalDisks = Get32(loc + 16);
        e.disk = Get32(r + 16);
        e.cdDisk = Get32(r + 20);
        e.entriesOnDisk = Get64(r + 24);
        e.entries = Get64(r + 32);
        e.cdSize = Get64(r + 40);
        e.cdOffset = Get64(r + 48);
    }
    return e;
}

// Whether the directory the record names lies, `pre` bytes on from where it
// says, between the file's start and the record, beginning with a central header.
bool DirectoryAt(const EndBytes& f, const EndRecord& e, std::uint64_t pre) {
    const std::uint64_t start = e.cdOffset + pre;
    return start >= pre && start <= e.pos && e.cdSize <= e.pos - start &&
           (e.entries == 0 || f.HasSignatureAt(start, kCentralSig));
}

// Finds the record's directory: where it says, or shifted by bytes prepended
// to the archive (as the zip64 locator implies them, or as the directory's
// size and the record's position do). Sets `e.prefix`; false when it is nowhere.
bool LocateDirectory(const EndBytes& f, EndRecord& e) {
    if (e.zip64 && e.zip64Prefix != 0 && DirectoryAt(f, e, e.zip64Prefix)) {
        e.prefix = e.zip64Prefix;
        return true;
    }
    if (DirectoryAt(f, e, 0)) {
        e.prefix = 0;
        return true;
    }
    if (e.pos < e.cdSize || e.pos - e.cdSize < e.cdOffset) return false;
    e.prefix = e.pos - e.cdSize - e.cdOffset;
    return DirectoryAt(f, e, e.prefix);
}

}  // namespace

std::uint64_t EndSearchSpan() { return 0xFFFF + kEndFixedSize + kZip64LocatorSize + 1024; }

bool FindEndRecord(std::string_view tail, std::uint64_t fileSize, const ReadAtFn& readOutside, EndRecord& e,
                   std::string& why) {
    if (fileSize < kEndFixedSize || tail.size() > fileSize) {
        why = "non è un archivio zip";
        return false;
    }
    const EndBytes f(tail, fileSize, readOutside);
    const std::uint64_t tailStart = fileSize - tail.size();
    std::vector<EndRecord> stated, shifted;
    std::optional<EndRecord> lastFound;
    bool anySignature = false;
    for (std::size_t i = tail.size() >= kEndFixedSize ? tail.size() - kEndFixedSize + 1 : 0; i-- > 0;) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(tail.data()) + i;
        if (Get32(p) != kEndSig) continue;
        anySignature = true;
        const std::uint64_t pos = tailStart + i;
        EndRecord c = ReadEnd(f, p, pos);
        // A directory on other volumes is not looked for here (the caller is told).
        const bool otherVolumes = c.disk != 0 || c.cdDisk != 0;
        if (!otherVolumes && !LocateDirectory(f, c)) continue;
        const bool endsFile = pos + kEndFixedSize + Get16(p + 20) == fileSize;
        if (endsFile) (c.prefix == 0 ? stated : shifted).push_back(c);
        if (!lastFound) lastFound = c;
    }
    for (const auto* rank : {&stated, &shifted}) {
        if (rank->size() > 1) {
            why = kAmbiguous;
            return false;
        }
        if (rank->size() == 1) {
            e = rank->front();
            return true;
        }
    }
    if (lastFound) {
        e = *lastFound;
        return true;
    }
    why = anySignature ? "archivio danneggiato (directory centrale non trovata)" : kNoEndRecord;
    return false;
}

namespace {

// The archive's end record, as FindEndRecord picks it from the file's last bytes.
bool FindEnd(const ArchiveFile& f, EndRecord& e, std::string& why) {
    if (f.size < kEndFixedSize) {
        why = "non è un archivio zip";
        return false;
    }
    const std::uint64_t tailSize = std::min(f.size, EndSearchSpan());
    std::string tail(tailSize, '\0');
    if (!f.ReadAt(f.size - tailSize, tail.data(), tail.size())) {
        why = "lettura non riuscita";
        return false;
    }
    const ReadAtFn outside = [&f](std::uint64_t offset, void* buf, std::size_t n) { return f.ReadAt(offset, buf, n); };
    if (FindEndRecord(tail, f.size, outside, e, why)) return true;
    // A file that starts as an archive does but has no end record was cut
    // short (a copy that did not finish, a failing medium), or its end spoiled.
    std::vector<unsigned char> buf;
    LocalHeader h;
    if (why == kNoEndRecord && ReadLocalHeader(f, 0, buf, h)) why = kDamagedNoEndRecord;
    return false;
}

struct Extras {
    std::string_view unicodePath;
    const unsigned char* ut = nullptr;
    std::size_t utLen = 0;
    const unsigned char* check = nullptr;
    const unsigned char* ntfs = nullptr;
    std::size_t ntfsLen = 0;
    const unsigned char* time = nullptr;
};

// Extra fields; a malformed one ends the walk (nothing past the block is read).
Extras ParseExtras(const unsigned char* p, std::size_t len) {
    Extras x;
    std::size_t i = 0;
    while (i + 4 <= len) {
        const std::uint16_t id = Get16(p + i);
        const std::uint16_t n = Get16(p + i + 2);
        if (i + 4 + n > len) break;
        const unsigned char* d = p + i + 4;
        if (id == 0x7075)
            x.unicodePath = std::string_view(reinterpret_cast<const char*>(d), n);
        else if (id == kUtFieldId)
            x.ut = d, x.utLen = n;
        else if (id == kCheckFieldId && n == kCheckFieldSize)
            x.check = d;
        else if (id == kNtfsFieldId)
            x.ntfs = d, x.ntfsLen = n;
        else if (id == kTimeFieldId && n == kTimeFieldSize)
            x.time = d;
        i += 4 + std::size_t(n);
    }
    return x;
}

}  // namespace

bool DecodeCentralRecord(std::string_view bytes, CentralRecord& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < kCentralFixedSize || Get32(p) != kCentralSig) return false;
    const std::size_t nameLen = Get16(p + 28), extraLen = Get16(p + 30), commentLen = Get16(p + 32);
    if (bytes.size() - kCentralFixedSize < nameLen + extraLen + commentLen) return false;
    r = CentralRecord{};
    r.len = kCentralFixedSize + nameLen + extraLen + commentLen;
    r.name = bytes.substr(kCentralFixedSize, nameLen);
    r.extra = bytes.substr(kCentralFixedSize + nameLen, extraLen);
    r.comment = bytes.substr(kCentralFixedSize + nameLen + extraLen, commentLen);
    r.compSize = Get32(p + 20);
    r.size = Get32(p + 24);
    r.disk = Get16(p + 34);
    r.localOffset = Get32(p + 42);
    // The first zip64 field; a malformed field ends the walk.
    std::size_t at = 0, len = 0;
    for (std::size_t i = 0; i + 4 <= extraLen;) {
        const std::size_t n = Get16(p + kCentralFixedSize + nameLen + i + 2);
        if (i + 4 + n > extraLen) break;
        if (Get16(p + kCentralFixedSize + nameLen + i) == 0x0001) {
            at = kCentralFixedSize + nameLen + i + 4, len = n;
            break;
        }
        i += 4 + n;
    }
    // Each value is there only where its fixed field is saturated.
    std::size_t z = 0;
    auto take64 = [&](std::uint64_t& field, std::size_t* slot) {
        if (field != 0xFFFFFFFFu) return;
        if (len - z < 8) {
            r.zip64Missing = true;
            return;
        }
        if (slot) *slot = at + z;
        field = Get64(p + at + z);
        z += 8;
    };
    take64(r.size, nullptr);
    take64(r.compSize, nullptr);
    take64(r.localOffset, &r.offsetSlot);
    if (r.disk == 0xFFFF && len - z >= 4 && !r.zip64Missing) {
        r.diskSlot = at + z;
        r.disk = Get32(p + at + z);
    }
    return true;
}

bool ArchiveFile::ReadAt(std::uint64_t offset, void* buf, std::size_t n) const {
    return platform::PreadFull(fd.get(), buf, n, offset) == 0;
}

std::uint64_t LocalDataStart(const ArchiveFile& f, std::uint64_t localOffset) {
    unsigned char h[kLocalFixedSize];
    if (localOffset > f.size || f.size - localOffset < sizeof h || !f.ReadAt(localOffset, h, sizeof h) ||
        Get32(h) != kLocalSig)
        return 0;
    return localOffset + kLocalFixedSize + Get16(h + 26) + Get16(h + 28);
}

bool OpenArchiveFile(const std::string& hostPath, ArchiveFile& out, std::string& why) {
    // Not blocking: a FIFO named like an archive must be refused, not waited on.
    platform::Fd fd(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) {
        why = ErrorCause(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "non è un file";
        return false;
    }
    out.fd = std::move(fd);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.mtimeNs = MtimeNs(st);
    return true;
}

bool SameArchiveFile(const std::string& hostPath, const ArchiveFile& file) {
    struct stat st {};
    return file.fd.ok() && ::stat(hostPath.c_str(), &st) == 0 && st.st_dev == file.dev && st.st_ino == file.ino &&
           static_cast<std::uint64_t>(st.st_size) == file.size && MtimeNs(st) == file.mtimeNs;
}

namespace {

// The largest central record: its fixed part, then a name, an extra field and
// a comment of 64 KiB less one byte each.
constexpr std::uint64_t kLargestCentralRecord = kCentralFixedSize + 3 * std::uint64_t{0xFFFF};
// Bytes of a directory read at a time when its records are not kept; at least
// one record of the largest.
constexpr std::uint64_t kDirectoryWindow = std::uint64_t{1} << 20;
static_assert(kDirectoryWindow >= kLargestCentralRecord);

// The directory found from the end records: its place and comment into
// `out`, its size and count of records into `e`.
bool FindDirectory(const ArchiveFile& f, CentralDirectory& out, EndRecord& e, std::string& why) {
    out = CentralDirectory{};
    if (!FindEnd(f, e, why)) return false;
    if (e.disk != 0 || e.cdDisk != 0) {
        why = "archivio su più volumi: va letto come un unico file";
        return false;
    }
    if (e.entries > e.cdSize / kCentralFixedSize) {
        why = "archivio danneggiato (numero di elementi incoerente)";
        return false;
    }
    out.prefix = e.prefix;
    out.cdStart = e.cdOffset + e.prefix;
    out.cdSize = e.cdSize;
    out.endAt = e.pos;
    out.comment = std::move(e.comment);
    return true;
}

// The directory's bytes, whole or a window at a time, walked record by
// record from its start.
class DirectoryBytes {
public:
    DirectoryBytes(const ArchiveFile& f, std::uint64_t start, std::uint64_t size, bool whole)
        : f_(f), start_(start), size_(size), bytes_(whole ? size : std::min(size, kDirectoryWindow)) {}

    // The record at `at` (at or past the last one asked for), decoded into
    // `r`, its bytes from `p`; false with the reason when it cannot be read
    // or no whole record is there.
    bool Record(std::uint64_t at, const unsigned char*& p, CentralRecord& r, std::string& why) {
        // The window holds as many bytes from `at` on as the largest record
        // has, or up to the directory's end.
        if (at + std::min(size_ - at, kLargestCentralRecord) > windowEnd_) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size(), size_ - at));
            if (n > 0 && !f_.ReadAt(start_ + at, bytes_.data(), n)) {
                why = "lettura non riuscita";
                return false;
            }
            windowStart_ = at, windowEnd_ = at + n;
        }
        p = bytes_.data() + (at - windowStart_);
        if (!DecodeCentralRecord(std::string_view(reinterpret_cast<const char*>(p), windowEnd_ - at), r)) {
            why = "archivio danneggiato (directory centrale incompleta)";
            return false;
        }
        return true;
    }
    // The bytes read whole.
    std::vector<unsigned char> Take() { return std::move(bytes_); }

private:
    const ArchiveFile& f_;
    std::uint64_t start_, size_;
    std::vector<unsigned char> bytes_;
    std::uint64_t windowStart_ = 0, windowEnd_ = 0;
};

// What a member's name and extra fields say, central record or local header
// alike: its name, its time beyond the DOS one, the engine's extent check.
void TakeNameAndExtras(std::string_view raw, std::string_view extra, ZipMember& m) {
    const Extras x = ParseExtras(reinterpret_cast<const unsigned char*>(extra.data()), extra.size());
    m.utMtime = DecodeUtField(x.ut, x.utLen, m.dosDateTime);
    if (!m.utMtime && x.time) m.utMtime = static_cast<std::int64_t>(Get64(x.time));
    if (!m.utMtime) m.utMtime = DecodeNtfsField(x.ntfs, x.ntfsLen);
    m.haveExtentCheck = x.check != nullptr;
    m.extentCrc = x.check ? Get32(x.check) : 0;
    m.extentLength = x.check ? Get64(x.check + 4) : 0;
    m.raw.assign(raw);
    m.name = DecodeMemberName(raw, m.hostSystem, x.unicodePath, &m.nameFromField);
    m.nameHadNul = m.nameFromField ? x.unicodePath.substr(5).find('\0') != std::string_view::npos
                                   : raw.find('\0') != std::string_view::npos;
}

// The member of the record `r` whose bytes start at `p`, `at` bytes into the
// directory of `cd`, into `m` (its strings' room used again).
void MakeMember(const ArchiveFile& f, const CentralDirectory& cd, const unsigned char* p, const CentralRecord& r,
                std::uint64_t at, ZipMember& m) {
    m.hostSystem = p[5];
    m.versionNeeded = Get16(p + 6);
    m.flags = Get16(p + 8);
    m.extraWhole = ExtraFieldsWhole(reinterpret_cast<const unsigned char*>(r.extra.data()), r.extra.size());
    m.method = Get16(p + 10);
    m.dosDateTime = std::uint32_t(Get16(p + 14)) << 16 | Get16(p + 12);
    m.crc = Get32(p + 16);
    m.compSize = r.compSize;
    m.size = r.size;
    m.externalAttr = Get32(p + 38);
    m.zip64Missing = r.zip64Missing;
    // An offset past the file names no header; kept impossible rather than
    // wrapped round onto one.
    m.localOffset = r.localOffset <= f.size - cd.prefix ? r.localOffset + cd.prefix : UINT64_MAX;
    m.record = at;
    TakeNameAndExtras(r.name, r.extra, m);
}

}  // namespace

bool DirectoryDamaged(std::string_view why) { return why.substr(0, kDamaged.size()) == kDamaged && why != kAmbiguous; }

bool ReadCentralDirectory(const ArchiveFile& f, CentralDirectory& out, std::string& why, bool keepRecords) {
    EndRecord e;
    if (!FindDirectory(f, out, e, why)) return false;
    // The bytes whole only when they are kept: the members of a large
    // directory are not made with all its bytes held beside them (a
    // listing's memory is most of its time).
    DirectoryBytes bytes(f, out.cdStart, e.cdSize, keepRecords);
    out.members.reserve(e.entries);
    std::uint64_t at = 0;
    for (std::uint64_t k = 0; k < e.entries; ++k) {
        const unsigned char* p;
        CentralRecord r;
        if (!bytes.Record(at, p, r, why)) return false;
        MakeMember(f, out, p, r, at, out.members.emplace_back());
        at += r.len;
    }
    out.recordsSize = at;
    if (keepRecords) out.records = bytes.Take();
    return true;
}

bool ReadCentralMembers(const ArchiveFile& f, CentralDirectory& out, std::string& why, const EachCentralMember& each,
                        const std::function<void(std::uint64_t)>& count) {
    EndRecord e;
    if (!FindDirectory(f, out, e, why)) return false;
    if (count) count(e.entries);
    DirectoryBytes bytes(f, out.cdStart, e.cdSize, false);
    ZipMember m;
    std::uint64_t at = 0;
    for (std::uint64_t k = 0; k < e.entries; ++k) {
        const unsigned char* p;
        CentralRecord r;
        if (!bytes.Record(at, p, r, why)) return false;
        MakeMember(f, out, p, r, at, m);
        if (!each(k, m, std::string_view(reinterpret_cast<const char*>(p), r.len))) return true;
        at += r.len;
    }
    out.recordsSize = at;
    return true;
}

bool ReadCentralRecords(const ArchiveFile& f, CentralDirectory& out, std::vector<std::uint64_t>& starts,
                        std::string& why) {
    starts.clear();
    EndRecord e;
    if (!FindDirectory(f, out, e, why)) return false;
    DirectoryBytes bytes(f, out.cdStart, e.cdSize, true);
    starts.reserve(e.entries);
    std::uint64_t at = 0;
    for (std::uint64_t k = 0; k < e.entries; ++k) {
        const unsigned char* p;
        CentralRecord r;
        if (!bytes.Record(at, p, r, why)) return false;
        starts.push_back(at);
        at += r.len;
    }
    out.recordsSize = at;
    out.records = bytes.Take();
    return true;
}

void MemberOfRecord(const ArchiveFile& f, const CentralDirectory& cd, std::uint64_t start, ZipMember& m) {
    const std::string_view bytes(reinterpret_cast<const char*>(cd.records.data()), cd.records.size());
    CentralRecord r;
    DecodeCentralRecord(bytes.substr(start), r);
    MakeMember(f, cd, cd.records.data() + start, r, start, m);
}

bool MemberOfRecordBytes(const ArchiveFile& f, const CentralDirectory& cd, std::string_view record, std::uint64_t at,
                         ZipMember& m) {
    CentralRecord r;
    if (!DecodeCentralRecord(record, r)) return false;
    MakeMember(f, cd, reinterpret_cast<const unsigned char*>(record.data()), r, at, m);
    return true;
}

void MemberOfLocalHeader(const LocalHeader& h, std::uint64_t at, ZipMember& m) {
    m.hostSystem = kMadeByUnix >> 8;
    m.versionNeeded = h.needed;
    m.flags = h.flags;
    m.extraWhole = ExtraFieldsWhole(reinterpret_cast<const unsigned char*>(h.extra.data()), h.extra.size());
    m.method = h.method;
    m.dosDateTime = h.dosDateTime;
    m.crc = h.crc;
    m.compSize = h.compSize;
    m.size = h.size;
    m.externalAttr = 0;
    m.zip64Missing = h.zip64Missing;
    m.localOffset = at;
    m.record = 0;
    TakeNameAndExtras(h.name, h.extra, m);
}

bool MarkedAsDirectory(const ZipMember& m) {
    if (m.size != 0) return false;
    if (S_ISDIR(m.externalAttr >> 16)) return true;
    return IsWindowsHost(m.hostSystem) && (m.externalAttr & 0x10) != 0;
}

std::int64_t MemberMtime(const ZipMember& m) { return m.utMtime ? *m.utMtime : DosTimeToSeconds(m.dosDateTime); }

std::string MemberDateTimeText(const ZipMember& m) {
    // The DOS fields as they stand, even past their range.
    const LocalClock c = m.utMtime ? SecondsToLocal(*m.utMtime) : DosFields(m.dosDateTime);
    // By hand: a listing makes one for every member, and snprintf costs more
    // than all the rest of it.
    std::string text = "00/00/00 00:00";
    auto two = [&text](std::size_t at, int v) {
        v %= 100;
        if (v < 0) v += 100;
        text[at] = static_cast<char>('0' + v / 10);
        text[at + 1] = static_cast<char>('0' + v % 10);
    };
    two(0, c.day), two(3, c.month), two(6, c.year), two(9, c.hour), two(12, c.minute);
    return text;
}

}  // namespace engine
