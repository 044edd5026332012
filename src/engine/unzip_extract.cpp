#include "platform/error_causes.h"
#include "engine/zip_bytes.h"
#include "engine/unzip_extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>


namespace engine {

using platform::ErrorCause;
using platform::UpperAZ;
using platform::ZipErrorCause;

struct DestinationTree::Dir {
    int fd = -1;
    FoldListing* listing = nullptr;  // null until first needed
    ~Dir() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Members up to this size are inflated in one call into a buffer of exactly
// their declared size; larger ones stream through zlib.
constexpr std::uint64_t kWholeBufferLimit = 8u << 20;

std::int64_t MtimeNs(int fd, std::pair<dev_t, ino_t>* key = nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (key) *key = {st.st_dev, st.st_ino};
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void RememberName(FoldListing& l, const std::string& name) {
    const std::string f = UpperAZ(name);
    auto [it, inserted] = l.byFold.emplace(f, name);
    if (!inserted && name < it->second) it->second = name;
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n, int& err) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w, n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Where member data starts, from its local header; 0 when the header is not one.
std::uint64_t DataStart(const ArchiveFile& f, std::uint64_t localOffset) {
    unsigned char h[kLocalFixedSize];
    if (localOffset > f.size || f.size - localOffset < sizeof h ||
        !f.ReadAt(localOffset, h, sizeof h) || Get32(h) != kLocalSig)
        return 0;
    return localOffset + kLocalFixedSize + Get16(h + 26) + Get16(h + 28);
}

// Why the member's data may not be read: it runs into the next local header or
// the central directory, or another member's data runs into its header, or two
// members share one header. Such archives are built to inflate far beyond their size.
std::string OverlapRefusal(const ArchiveReader& r, std::uint32_t index, std::uint64_t dataStart) {
    const ZipMember& m = r.cd->members[index];
    const auto& sorted = *r.byOffset;
    auto it = std::lower_bound(sorted.begin(), sorted.end(),
                               std::make_pair(m.localOffset, std::uint32_t(0)));
    auto after = it;
    while (after != sorted.end() && after->first == m.localOffset) ++after;
    if (after - it > 1) return "elementi che condividono gli stessi dati (possibile zip bomb)";
    const std::uint64_t limit =
        after == sorted.end() ? r.cd->cdStart : std::min(after->first, r.cd->cdStart);
    if (dataStart > limit || m.compSize > limit - dataStart)
        return "dati sovrapposti ad altri elementi o alla directory centrale (possibile zip bomb)";
    if (it != sorted.begin()) {
        const auto& prev = *(it - 1);
        const std::uint64_t prevStart = DataStart(*r.file, prev.first);
        const ZipMember& pm = r.cd->members[prev.second];
        if (prevStart != 0 &&
            (prevStart > m.localOffset || pm.compSize > m.localOffset - prevStart))
            return "dati sovrapposti ad altri elementi (possibile zip bomb)";
    }
    return {};
}

// libzip reads the archive through the same descriptor, from the first byte
// of the archive proper (bytes prepended to it are hidden).
struct EngineWindow {
    const ArchiveFile* file;
    std::uint64_t start, length, pos = 0;
    zip_error_t error;
};

zip_int64_t EngineCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* w = static_cast<EngineWindow*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            w->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t n = std::min<std::uint64_t>(len, w->length - w->pos);
            if (n > 0 && !w->file->ReadAt(w->start + w->pos, data, n)) {
                zip_error_set(&w->error, ZIP_ER_READ, EIO);
                return -1;
            }
            w->pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &w->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = w->length;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&w->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&w->error);
            delete w;
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t p =
                zip_source_seek_compute_offset(w->pos, w->length, data, len, &w->error);
            if (p < 0) return -1;
            w->pos = static_cast<std::uint64_t>(p);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(w->pos);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&w->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

zip_t* OpenEngine(const ArchiveReader& r, std::string& why) {
    auto* w = new EngineWindow{r.file, r.cd->prefix, r.file->size - r.cd->prefix, 0, {}};
    zip_error_init(&w->error);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(EngineCallback, w, &err);
    if (!src) {
        zip_error_fini(&w->error);
        delete w;
        why = ZipErrorCause(&err);
        zip_error_fini(&err);
        return nullptr;
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        why = ZipErrorCause(&err);
        zip_source_free(src);
    }
    zip_error_fini(&err);
    return za;
}

// The output side of one member: a temporary file, its CRC and byte count.
struct Output {
    int fd = -1;
    std::uint64_t written = 0;
    std::uint32_t crc = 0;
    int err = 0;
    bool Put(const unsigned char* p, std::size_t n) {
        crc = libdeflate_crc32(crc, p, n);
        written += n;
        return fd < 0 || WriteAll(fd, p, n, err);  // no file: only checked
    }
};

// Scratch space reused from member to member (most members are small, and
// allocating and clearing a buffer each time shows in the profile).
unsigned char* Scratch(int which, std::size_t n) {
    thread_local std::vector<unsigned char> buffers[2];
    std::vector<unsigned char>& b = buffers[which];
    if (b.size() < n) b.resize(n);
    return b.data();
}

libdeflate_decompressor* Decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    return d.get();
}

// Stored or deflated data from the archive's own bytes. Empty on success.
std::string CopyOwnData(const ArchiveReader& r, const ZipMember& m, std::uint64_t dataStart,
                        Output& out, const ByteProgress& progress) {
    const ArchiveFile& f = *r.file;
    if (m.size <= kWholeBufferLimit && m.compSize <= 2 * kWholeBufferLimit) {
        unsigned char* in = Scratch(0, static_cast<std::size_t>(m.compSize) + 1);
        if (m.compSize > 0 && !f.ReadAt(dataStart, in, static_cast<std::size_t>(m.compSize)))
            return "lettura dell'archivio non riuscita";
        if (m.method == 0) {
            if (!out.Put(in, static_cast<std::size_t>(m.size))) return ErrorCause(out.err);
            return {};
        }
        unsigned char* buf = Scratch(1, static_cast<std::size_t>(m.size) + 1);
        std::size_t got = 0;
        // The output buffer holds exactly the declared size: more data is an error, never written.
        const auto res = libdeflate_deflate_decompress_ex(
            Decompressor(), in, static_cast<std::size_t>(m.compSize), buf,
            static_cast<std::size_t>(m.size), nullptr, &got);
        if (res == LIBDEFLATE_INSUFFICIENT_SPACE) return "i dati superano la dimensione dichiarata";
        if (res != LIBDEFLATE_SUCCESS) return "dati compressi danneggiati";
        if (got != m.size) return "dati più corti della dimensione dichiarata";
        if (!out.Put(buf, got)) return ErrorCause(out.err);
        return {};
    }
    std::vector<unsigned char> in(kChunk), buf(kChunk);
    std::uint64_t readPos = dataStart, left = m.compSize;
    if (m.method == 0) {
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            if (!f.ReadAt(readPos, in.data(), n)) return "lettura dell'archivio non riuscita";
            readPos += n, left -= n;
            if (!out.Put(in.data(), n)) return ErrorCause(out.err);
            if (!progress(out.written)) return "estrazione annullata";
        }
        return {};
    }
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return "memoria insufficiente";
    std::string failure;
    bool ended = false;
    while (!ended && failure.empty()) {
        if (zs.avail_in == 0) {
            if (left == 0) {
                failure = "dati compressi troncati";
                break;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            if (!f.ReadAt(readPos, in.data(), n)) {
                failure = "lettura dell'archivio non riuscita";
                break;
            }
            readPos += n, left -= n;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        // Room for at most one byte past the declared size: enough to tell a lie.
        const std::uint64_t room = m.size - out.written + 1;
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(room, kChunk));
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = static_cast<std::size_t>(zs.next_out - buf.data());
        if (out.written + produced > m.size) {
            failure = "i dati superano la dimensione dichiarata";
        } else if (rc == Z_STREAM_END) {
            ended = true;
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced == 0 && zs.avail_in == 0)) {
            failure = "dati compressi danneggiati";
        }
        if (failure.empty() && produced > 0 && !out.Put(buf.data(), produced))
            failure = ErrorCause(out.err);
        if (failure.empty() && !progress(out.written)) failure = "estrazione annullata";
    }
    inflateEnd(&zs);
    if (failure.empty() && out.written != m.size)
        failure = "dati più corti della dimensione dichiarata";
    return failure;
}

// Data of the other methods (bzip2) through the engine, capped at the declared size.
std::string CopyEngineData(ArchiveReader& r, std::uint32_t index, Output& out,
                           const ByteProgress& progress) {
    const ZipMember& m = r.cd->members[index];
    if (!*r.engine) {
        std::string why;
        r.engine->reset(OpenEngine(r, why));
        if (!*r.engine) return "archivio non leggibile dal motore zip: " + why;
    }
    zip_t* za = r.engine->get();
    zip_stat_t st;
    if (zip_get_num_entries(za, 0) != static_cast<zip_int64_t>(r.cd->members.size()) ||
        zip_stat_index(za, index, 0, &st) != 0 || st.size != m.size || st.comp_size != m.compSize ||
        st.crc != m.crc)
        return "elemento incoerente con la directory centrale";
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (!zf) return "lettura non riuscita: " + ZipErrorCause(zip_get_error(za));
    std::vector<unsigned char> buf(kChunk);
    std::string failure;
    for (;;) {
        const std::uint64_t room = m.size - out.written + 1;
        const zip_int64_t n = zip_fread(zf, buf.data(), std::min<std::uint64_t>(room, kChunk));
        if (n < 0) {
            failure = "dati danneggiati: " + ZipErrorCause(zip_file_get_error(zf));
            break;
        }
        if (n == 0) break;
        if (out.written + static_cast<std::uint64_t>(n) > m.size) {
            failure = "i dati superano la dimensione dichiarata";
            break;
        }
        if (!out.Put(buf.data(), static_cast<std::size_t>(n))) {
            failure = ErrorCause(out.err);
            break;
        }
        if (!progress(out.written)) {
            failure = "estrazione annullata";
            break;
        }
    }
    zip_fclose(zf);
    if (failure.empty() && out.written != m.size)
        failure = "dati più corti della dimensione dichiarata";
    return failure;
}

// The member's data goes to an unnamed file of the target directory when the
// file system offers them (nothing is left behind if the process dies), else
// to a hidden temporary name; either is linked in under the member's name
// only where no entry of that name exists.
struct TempFile {
    int fd = -1;
    std::string name;  // empty for an unnamed file
};

std::string TempName();

bool& UnnamedTempFiles() {
    static bool use = true;
    return use;
}

int CreateTemp(int dirFd, TempFile& t) {
    if (UnnamedTempFiles()) {
        t.fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (t.fd >= 0) return 0;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        t.name = TempName();
        t.fd = ::openat(dirFd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (t.fd >= 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// 0, or the errno of the failure (EEXIST when the name is taken).
int Commit(int dirFd, TempFile& t, const std::string& name) {
    if (t.name.empty()) {
        int rc = ::linkat(t.fd, "", dirFd, name.c_str(), AT_EMPTY_PATH);
        if (rc != 0 && errno != EEXIST) {
            // Linking by descriptor needs a privilege; the /proc link does not.
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", t.fd);
            rc = ::linkat(AT_FDCWD, proc, dirFd, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        const int err = rc == 0 ? 0 : errno;
        ::close(t.fd);
        t.fd = -1;
        return err;
    }
    if (::close(t.fd) != 0) {
        t.fd = -1;
        return errno;
    }
    t.fd = -1;
    if (::renameat2(dirFd, t.name.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dirFd, t.name.c_str(), dirFd, name.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd, t.name.c_str(), 0);
    return 0;
}

void Discard(int dirFd, TempFile& t) {
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
    if (!t.name.empty()) ::unlinkat(dirFd, t.name.c_str(), 0);
}

std::string TempName() {
    static std::atomic<unsigned> counter{0};
    char buf[64];
    std::snprintf(buf, sizeof buf, ".vmz-%ld-%u.tmp", static_cast<long>(::getpid()), counter++);
    return buf;
}

}  // namespace

DestinationTree::DestinationTree(FoldListings& listings) : listings_(listings) {
    // Bounded memory; listings are only an aid (a dropped one is read again).
    if (listings_.size() > 4096) listings_.clear();
}

void DestinationTree::EnsureListed(Dir& d) {
    if (d.listing) return;
    std::pair<dev_t, ino_t> key;
    const std::int64_t mtime = MtimeNs(d.fd, &key);
    FoldListing& l = listings_[key];
    d.listing = &l;
    if (mtime >= 0 && l.mtimeNs == mtime) return;
    l.byFold.clear();
    l.mtimeNs = mtime;
    const int dupFd = ::openat(d.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dupFd < 0) return;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string n(e->d_name);
        if (n == "." || n == "..") continue;
        RememberName(l, n);
    }
    ::closedir(dir);
}
DestinationTree::~DestinationTree() = default;

int DestinationTree::Fd(const Dir& dir) {
    return dir.fd;
}

bool DestinationTree::Open(const std::string& hostDir, std::string& why) {
    const int fd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOENT ? std::string("cartella di destinazione inesistente")
                              : ErrorCause(errno);
        return false;
    }
    root_ = std::make_unique<Dir>();
    root_->fd = fd;
    return true;
}

std::string DestinationTree::ExistingName(Dir& dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    EnsureListed(dir);
    const auto it = dir.listing->byFold.find(UpperAZ(name));
    return it == dir.listing->byFold.end() ? std::string{} : it->second;
}

void DestinationTree::Created(Dir& dir, const std::string& name) {
    if (!dir.listing) return;
    RememberName(*dir.listing, name);
    // Our own change keeps the listing current; anyone else's makes it stale.
    dir.listing->mtimeNs = MtimeNs(dir.fd);
}

void DestinationTree::Trim() {
    // Directory descriptors are a bounded resource; archives list members
    // directory by directory, so dropping the cache now and then costs little.
    if (dirs_.size() > 256) dirs_.clear();
}

DestinationTree::Dir* DestinationTree::Enter(Dir& parent, std::string& key, const std::string& name,
                                             std::string& why) {
    std::string actual = ExistingName(parent, name);
    bool fresh = false;
    if (actual.empty()) {
        if (::mkdirat(parent.fd, name.c_str(), 0777) == 0) {
            Created(parent, name);
            fresh = true;
        } else if (errno != EEXIST) {
            why = "cartella \"" + NameInText(name) + "\" non creata: " + ErrorCause(errno);
            return nullptr;
        }
        actual = name;
    }
    key += "/";
    key += actual;
    if (auto it = dirs_.find(key); it != dirs_.end()) return it->second.get();
    const int fd =
        ::openat(parent.fd, actual.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::fstatat(parent.fd, actual.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            why = "il percorso passa per un collegamento simbolico (" + NameInText(actual) + ")";
        else if (err == ENOTDIR || err == ELOOP)
            why = "il percorso passa per un file che non è una cartella (" + NameInText(actual) + ")";
        else
            why = "cartella \"" + NameInText(actual) + "\" non accessibile: " + ErrorCause(err);
        return nullptr;
    }
    auto dir = std::make_unique<Dir>();
    dir->fd = fd;
    if (fresh) {
        // Empty as we made it.
        std::pair<dev_t, ino_t> id;
        const std::int64_t mtime = MtimeNs(fd, &id);
        FoldListing& l = listings_[id];
        l.byFold.clear();
        l.mtimeNs = mtime;
        dir->listing = &l;
    }
    Dir* raw = dir.get();
    dirs_[key] = std::move(dir);
    return raw;
}

DestinationTree::Dir* DestinationTree::Walk(const MemberPath& path, std::size_t depth,
                                            std::string& key, std::string& why) {
    Trim();
    Dir* d = root_.get();
    key.clear();
    for (std::size_t i = 0; i < depth; ++i) {
        d = Enter(*d, key, path.parts[i], why);
        if (!d) return nullptr;
    }
    return d;
}

DestinationTree::Dir* DestinationTree::ParentOf(const MemberPath& path, std::string& why) {
    std::string key;
    return Walk(path, path.parts.size() - 1, key, why);
}

bool DestinationTree::MakeDirectory(const MemberPath& path, std::string& why) {
    std::string key;
    return Walk(path, path.parts.size(), key, why) != nullptr;
}

void UseUnnamedTempFilesForTests(bool use) {
    UnnamedTempFiles() = use;
}

bool CanCheckMemberData(const ZipMember& m) {
    return !(m.flags & 1) && (m.method == 0 || m.method == 8 || m.method == 12);
}

std::string CheckMemberData(ArchiveReader& r, std::uint32_t index) {
    const ZipMember& m = r.cd->members[index];
    if (!CanCheckMemberData(m))
        return "metodo di compressione " + std::to_string(m.method) + " non verificabile";
    if (m.zip64Missing) return "intestazione zip64 incompleta";
    if (m.method == 0 && m.compSize != m.size) return "dimensioni incoerenti";
    const std::uint64_t dataStart = DataStart(*r.file, m.localOffset);
    if (dataStart == 0) return "intestazione locale non valida";
    if (r.byOffset)
        if (std::string overlap = OverlapRefusal(r, index, dataStart); !overlap.empty()) return overlap;
    if (m.method != 12) return CheckOwnData(*r.file, m, dataStart);
    Output out;  // no file: the data is inflated and counted only
    std::string failure = CopyEngineData(r, index, out, [](std::uint64_t) { return true; });
    if (failure.empty() && out.crc != m.crc) failure = "CRC errato: dati danneggiati";
    return failure;
}

std::string CheckOwnData(const ArchiveFile& file, const ZipMember& m, std::uint64_t dataStart) {
    ArchiveReader r;
    r.file = &file;
    Output out;
    std::string failure = CopyOwnData(r, m, dataStart, out, [](std::uint64_t) { return true; });
    if (failure.empty() && out.crc != m.crc) failure = "CRC errato: dati danneggiati";
    return failure;
}

std::string CheckDeflatedPart(const ArchiveFile& file, std::uint64_t start, std::uint64_t compSize,
                              std::uint32_t size, std::uint32_t crc, bool last) {
    // zlib rather than libdeflate: a part other than the last has no final block.
    struct Inflater {
        z_stream zs{};
        bool ok = false;
        Inflater() { ok = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
        ~Inflater() {
            if (ok) inflateEnd(&zs);
        }
    };
    thread_local Inflater inf;
    if (!inf.ok || inflateReset(&inf.zs) != Z_OK) return "memoria insufficiente";
    if (compSize > std::numeric_limits<uInt>::max() / 2) return "dimensioni incoerenti";
    unsigned char* in = Scratch(0, static_cast<std::size_t>(compSize) + 1);
    if (compSize > 0 && !file.ReadAt(start, in, static_cast<std::size_t>(compSize)))
        return "lettura dell'archivio non riuscita";
    // Room for one byte past the declared size: enough to tell a lie.
    unsigned char* out = Scratch(1, std::size_t{size} + 1);
    z_stream& zs = inf.zs;
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(compSize);
    zs.next_out = out;
    zs.avail_out = size + 1;
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    const std::size_t produced = static_cast<std::size_t>(zs.next_out - out);
    if (produced > size) return "i dati superano la dimensione dichiarata";
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return "dati compressi danneggiati";
    if (zs.avail_in != 0) return "dati compressi danneggiati";
    // The last part ends the stream; any other stops right after a block, on
    // a byte boundary, outside the last block (zlib's data_type says so).
    if (last ? rc != Z_STREAM_END : (rc == Z_STREAM_END || zs.data_type != 128))
        return "dati compressi danneggiati";
    if (produced != size) return "dati più corti della dimensione dichiarata";
    if (libdeflate_crc32(0, out, produced) != crc) return "CRC errato: dati danneggiati";
    return {};
}

std::string ExtractMember(ArchiveReader& r, std::uint32_t index, DestinationTree& tree,
                          const ByteProgress& progress) {
    const ZipMember& m = r.cd->members[index];
    MemberPathResult where = SafeMemberPath(m.name, m.nameHadNul);
    if (!where.path) return where.refusal;
    const MemberPath& path = *where.path;
    const unsigned mode = m.externalAttr >> 16;
    if (S_ISLNK(mode)) return "collegamento simbolico: non viene creato";
    if (path.isDirectory || MarkedAsDirectory(m)) {
        std::string why;
        return tree.MakeDirectory(path, why) ? std::string{} : why;
    }
    if ((m.flags & 1) || m.method == 99) return "elemento cifrato: non supportato";
    if (m.zip64Missing) return "intestazione zip64 incompleta";
    const bool own = m.method == 0 || m.method == 8;
    if (!own && m.method != 12)
        return "metodo di compressione " + std::to_string(m.method) + " non supportato";
    if (m.method == 0 && m.compSize != m.size) return "dimensioni incoerenti";
    const std::uint64_t dataStart = DataStart(*r.file, m.localOffset);
    if (dataStart == 0) return "intestazione locale non valida";
    if (std::string overlap = OverlapRefusal(r, index, dataStart); !overlap.empty()) return overlap;

    std::string why;
    DestinationTree::Dir* dir = tree.ParentOf(path, why);
    if (!dir) return why;
    const int dirFd = DestinationTree::Fd(*dir);
    const std::string& name = path.parts.back();
    // Only an entry of exactly this name is in the way: a name that differs in
    // case is another file here. (The link into place refuses a taken name
    // anyway; looking first spares inflating data that cannot be written.)
    struct stat taken {};
    if (::fstatat(dirFd, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) return "esiste già";

    Output out;
    TempFile temp;
    if (const int err = CreateTemp(dirFd, temp); err != 0)
        return "file non creato: " + ErrorCause(err);
    out.fd = temp.fd;
    std::string failure =
        own ? CopyOwnData(r, m, dataStart, out, progress) : CopyEngineData(r, index, out, progress);
    if (failure.empty() && out.crc != m.crc) failure = "CRC errato: dati danneggiati";
    if (failure.empty()) {
        const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(MemberMtime(m)), 0}};
        ::futimens(temp.fd, times);
        if (const int err = Commit(dirFd, temp, name); err == 0) {
            tree.Created(*dir, name);
            return {};
        } else {
            failure = err == EEXIST ? "esiste già" : "file non creato: " + ErrorCause(err);
        }
    }
    Discard(dirFd, temp);
    return failure;
}

}  // namespace engine
