#include "platform/error_causes.h"
#include "engine/zip_bytes.h"
#include "engine/zip_central.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "engine/zip_names.h"

namespace engine {

using platform::ErrorCause;

namespace {


std::int64_t MtimeNs(const struct stat& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool HasSignatureAt(const ArchiveFile& f, std::uint64_t offset, std::uint32_t sig) {
    unsigned char b[4];
    return offset <= f.size && f.size - offset >= 4 && f.ReadAt(offset, b, 4) && Get32(b) == sig;
}

struct EndRecord {
    std::uint64_t pos =
        0;  // of the record that ends the central directory (zip64 one when present)
    std::uint64_t entries = 0;
    std::uint64_t cdSize = 0;
    std::uint64_t cdOffset = 0;
    std::uint32_t disk = 0, cdDisk = 0;
    bool zip64 = false;
    std::uint64_t zip64Prefix = 0;  // prefix the zip64 locator implies
    std::uint64_t prefix = 0;       // where the directory was found: bytes in front of the archive
    std::uint64_t commentAt = 0;    // the archive comment, after the (non-zip64) end record
    std::uint16_t commentLen = 0;
};

// The end record whose signature is at `p` (`pos` in the file), with the values
// of a zip64 record that a locator right in front of it names.
EndRecord ReadEnd(const ArchiveFile& f, const unsigned char* p, std::uint64_t pos) {
    EndRecord e;
    e.pos = pos;
    e.commentAt = pos + kEndFixedSize;
    e.commentLen = static_cast<std::uint16_t>(std::min<std::uint64_t>(Get16(p + 20), f.size - e.commentAt));
    e.disk = Get16(p + 4);
    e.cdDisk = Get16(p + 6);
    e.entries = Get16(p + 10);
    e.cdSize = Get32(p + 12);
    e.cdOffset = Get32(p + 16);
    if (pos < kZip64LocatorSize) return e;
    unsigned char loc[kZip64LocatorSize];
    if (!f.ReadAt(pos - kZip64LocatorSize, loc, sizeof loc) || Get32(loc) != kZip64LocatorSig) return e;
    const std::uint64_t stated = Get64(loc + 8);
    std::uint64_t at = stated;
    bool found = stated < f.size && HasSignatureAt(f, stated, kZip64EndSig);
    if (!found && pos >= kZip64LocatorSize + kZip64EndFixedSize) {
        // Prepended bytes: the record sits right before the locator.
        at = pos - kZip64LocatorSize - kZip64EndFixedSize;
        found = at >= stated && HasSignatureAt(f, at, kZip64EndSig);
    }
    unsigned char r[kZip64EndFixedSize];
    if (found && f.ReadAt(at, r, sizeof r)) {
        e.zip64 = true;
        e.zip64Prefix = at - stated;
        e.pos = at;
        e.disk = Get32(r + 16);
        e.cdDisk = Get32(r + 20);
        e.entries = Get64(r + 32);
        e.cdSize = Get64(r + 40);
        e.cdOffset = Get64(r + 48);
    }
    return e;
}

// Whether the directory the record names lies, `pre` bytes on from where it
// says, between the file's start and the record, beginning with a central header.
bool DirectoryAt(const ArchiveFile& f, const EndRecord& e, std::uint64_t pre) {
    const std::uint64_t start = e.cdOffset + pre;
    return start >= pre && start <= e.pos && e.cdSize <= e.pos - start &&
           (e.entries == 0 || HasSignatureAt(f, start, kCentralSig));
}

// Finds the record's directory: where it says, or shifted by bytes prepended
// to the archive (as the zip64 locator implies them, or as the directory's
// size and the record's position do). Sets `e.prefix`; false when it is nowhere.
bool LocateDirectory(const ArchiveFile& f, EndRecord& e) {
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

// The archive's end record. A signature may also stand inside a comment (which
// can hold a whole second archive) or in data, so the record is chosen as the
// careful readers choose it: the one whose comment ends exactly at the end of
// the file, with its directory where it says; failing that, one that needs
// prepended bytes to find its directory; only when no record ends the file
// (junk after the archive, a comment cut short), the last one whose directory
// is found. Two candidates of the same rank make the archive ambiguous: no
// reader could tell which members it holds.
bool FindEnd(const ArchiveFile& f, EndRecord& e, std::string& why) {
    if (f.size < kEndFixedSize) {
        why = "non è un archivio zip";
        return false;
    }
    const std::uint64_t tailSize =
        std::min<std::uint64_t>(f.size, 65535 + kEndFixedSize + kZip64LocatorSize + 1024);
    std::vector<unsigned char> tail(tailSize);
    const std::uint64_t tailStart = f.size - tailSize;
    if (!f.ReadAt(tailStart, tail.data(), tail.size())) {
        why = "lettura non riuscita";
        return false;
    }
    std::vector<EndRecord> stated, shifted;
    std::optional<EndRecord> lastFound;
    bool anySignature = false;
    for (std::size_t i = tail.size() - kEndFixedSize + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        if (Get32(p) != kEndSig) continue;
        anySignature = true;
        const std::uint64_t pos = tailStart + i;
        EndRecord c = ReadEnd(f, p, pos);
        // A directory on other volumes is not looked for here (the caller is told).
        const bool otherVolumes = c.disk != 0 || c.cdDisk != 0;
        if (!otherVolumes && !LocateDirectory(f, c)) continue;
        const bool endsFile = pos + kEndFixedSize + Get16(p + 20) == f.size;
        if (endsFile) (c.prefix == 0 ? stated : shifted).push_back(c);
        if (!lastFound) lastFound = c;
    }
    for (const auto* rank : {&stated, &shifted}) {
        if (rank->size() > 1) {
            why = "archivio danneggiato (più di una directory centrale possibile)";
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
    why = anySignature ? "archivio danneggiato (directory centrale non trovata)"
                       : "non è un archivio zip (manca il record finale della directory centrale)";
    return false;
}

struct Extras {
    std::string_view unicodePath;
    std::int64_t utMtime = -1;
    const unsigned char* zip64 = nullptr;
    std::size_t zip64Len = 0;
    const unsigned char* check = nullptr;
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
        else if (id == 0x5455 && n >= 5 && (d[0] & 1))
            x.utMtime = Get32(d + 1);
        else if (id == 0x0001)
            x.zip64 = d, x.zip64Len = n;
        else if (id == kCheckFieldId && n == kCheckFieldSize)
            x.check = d;
        i += 4 + std::size_t(n);
    }
    return x;
}

}  // namespace

ArchiveFile::~ArchiveFile() {
    if (fd >= 0) ::close(fd);
}

bool ArchiveFile::ReadAt(std::uint64_t offset, void* buf, std::size_t n) const {
    auto* out = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got, n -= static_cast<std::size_t>(got), offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool OpenArchiveFile(const std::string& hostPath, ArchiveFile& out, std::string& why) {
    // Not blocking: a FIFO named like an archive must be refused, not waited on.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = ErrorCause(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "non è un file";
        ::close(fd);
        return false;
    }
    out.fd = fd;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.mtimeNs = MtimeNs(st);
    return true;
}

bool SameArchiveFile(const std::string& hostPath, const ArchiveFile& file) {
    struct stat st {};
    return file.fd >= 0 && ::stat(hostPath.c_str(), &st) == 0 && st.st_dev == file.dev &&
           st.st_ino == file.ino && static_cast<std::uint64_t>(st.st_size) == file.size &&
           MtimeNs(st) == file.mtimeNs;
}

bool ReadCentralDirectory(const ArchiveFile& f, CentralDirectory& out, std::string& why, bool keepRecords) {
    out = CentralDirectory{};
    EndRecord e;
    if (!FindEnd(f, e, why)) return false;
    if (e.disk != 0 || e.cdDisk != 0) {
        why = "archivio su più volumi: va letto come un unico file";
        return false;
    }
    const std::uint64_t prefix = e.prefix;
    if (e.entries > e.cdSize / kCentralFixedSize) {
        why = "archivio danneggiato (numero di elementi incoerente)";
        return false;
    }
    out.prefix = prefix;
    out.cdStart = e.cdOffset + prefix;
    std::vector<unsigned char> cd(e.cdSize);
    if (!cd.empty() && !f.ReadAt(out.cdStart, cd.data(), cd.size())) {
        why = "lettura non riuscita";
        return false;
    }
    out.comment.resize(e.commentLen);
    if (e.commentLen > 0 && !f.ReadAt(e.commentAt, out.comment.data(), e.commentLen)) {
        why = "lettura non riuscita";
        return false;
    }
    out.members.reserve(e.entries);
    std::size_t i = 0;
    for (std::uint64_t k = 0; k < e.entries; ++k) {
        const unsigned char* p = cd.data() + i;
        if (cd.size() - i < kCentralFixedSize || Get32(p) != kCentralSig) {
            why = "archivio danneggiato (directory centrale incompleta)";
            return false;
        }
        const std::size_t nameLen = Get16(p + 28), extraLen = Get16(p + 30), commentLen = Get16(p + 32);
        if (cd.size() - i - kCentralFixedSize < nameLen + extraLen + commentLen) {
            why = "archivio danneggiato (directory centrale incompleta)";
            return false;
        }
        ZipMember m;
        m.hostSystem = p[5];
        m.flags = Get16(p + 8);
        m.method = Get16(p + 10);
        m.dosDateTime = std::uint32_t(Get16(p + 14)) << 16 | Get16(p + 12);
        m.crc = Get32(p + 16);
        m.compSize = Get32(p + 20);
        m.size = Get32(p + 24);
        m.externalAttr = Get32(p + 38);
        m.localOffset = Get32(p + 42);
        const std::string_view raw(reinterpret_cast<const char*>(p + kCentralFixedSize), nameLen);
        const Extras x = ParseExtras(p + kCentralFixedSize + nameLen, extraLen);
        // zip64 values come in this order, each only where its 32-bit field is saturated.
        std::size_t z = 0;
        auto take64 = [&](std::uint64_t& field) {
            if (field != 0xFFFFFFFFu) return;
            if (x.zip64 && z + 8 <= x.zip64Len) {
                field = Get64(x.zip64 + z);
                z += 8;
            } else {
                m.zip64Missing = true;
            }
        };
        take64(m.size);
        take64(m.compSize);
        take64(m.localOffset);
        // An offset past the file names no header; kept impossible rather than
        // wrapped round onto one.
        m.localOffset = m.localOffset <= f.size - prefix ? m.localOffset + prefix : UINT64_MAX;
        m.utMtime = x.utMtime;
        m.record = i;
        if (x.check) {
            m.haveExtentCheck = true;
            m.extentCrc = Get32(x.check);
            m.extentLength = Get64(x.check + 4);
        }
        m.raw.assign(raw);
        m.name = DecodeMemberName(raw, m.hostSystem, x.unicodePath, &m.nameFromField);
        m.nameHadNul = m.nameFromField ? x.unicodePath.substr(5).find('\0') != std::string_view::npos
                                       : raw.find('\0') != std::string_view::npos;
        out.members.push_back(std::move(m));
        i += kCentralFixedSize + nameLen + extraLen + commentLen;
    }
    if (keepRecords) out.records = std::move(cd);
    return true;
}

bool MarkedAsDirectory(const ZipMember& m) {
    if (m.size != 0) return false;
    if (S_ISDIR(m.externalAttr >> 16)) return true;
    return IsWindowsHost(m.hostSystem) && (m.externalAttr & 0x10) != 0;
}

std::int64_t MemberMtime(const ZipMember& m) {
    if (m.utMtime >= 0) return m.utMtime;
    std::tm tm{};
    const std::uint32_t d = m.dosDateTime >> 16, t = m.dosDateTime & 0xFFFF;
    tm.tm_year = int((d >> 9) & 0x7F) + 80;
    tm.tm_mon = int((d >> 5) & 0x0F) - 1;
    tm.tm_mday = int(d & 0x1F);
    tm.tm_hour = int((t >> 11) & 0x1F);
    tm.tm_min = int((t >> 5) & 0x3F);
    tm.tm_sec = int(t & 0x1F) * 2;
    tm.tm_isdst = -1;
    const std::time_t s = std::mktime(&tm);
    return s == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(s);
}

std::string MemberDateTimeText(const ZipMember& m) {
    int day, month, year, hour, minute;
    if (m.utMtime >= 0) {
        const std::time_t s = static_cast<std::time_t>(m.utMtime);
        std::tm tm{};
        localtime_r(&s, &tm);
        day = tm.tm_mday, month = tm.tm_mon + 1, year = tm.tm_year + 1900;
        hour = tm.tm_hour, minute = tm.tm_min;
    } else {
        const std::uint32_t d = m.dosDateTime >> 16, t = m.dosDateTime & 0xFFFF;
        day = int(d & 0x1F), month = int((d >> 5) & 0x0F), year = int((d >> 9) & 0x7F) + 1980;
        hour = int((t >> 11) & 0x1F), minute = int((t >> 5) & 0x3F);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d", day % 100, month % 100, year % 100,
                  hour % 100, minute % 100);
    return buf;
}

}  // namespace engine
