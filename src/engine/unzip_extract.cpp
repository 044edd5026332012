#include "engine/unzip_extract.h"
#include "engine/zip_bytes.h"
#include "engine/zip_common.h"
#include "platform/error_causes.h"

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
#include <thread>

namespace engine {

using platform::ErrorCause;
using platform::UpperAZ;
using platform::ZipErrorCause;

struct DestinationTree::Dir {
    int fd = -1;
    FoldListing* listing = nullptr;    // null until first needed; set once, under the tree's lock
    std::atomic<bool> touched{false};  // entries added since its time was recorded
    // Names are added one thread at a time: the kernel serializes them on the
    // directory anyway, and threads that queue here sleep instead of spinning.
    std::mutex naming;
    ~Dir() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Smaller for the stripes of a large member: every core inflates one at once.
constexpr std::size_t kStripeChunk = 256 << 10;
// Members up to this size are inflated in one call into a buffer of exactly
// their declared size; larger ones stream through zlib.
constexpr std::uint64_t kWholeBufferLimit = 8u << 20;
// Room read beyond the central record's name for the local header's extra
// field, so that a member's header and data come in one read.
constexpr std::size_t kLocalExtraGuess = 256;

bool FitsWhole(const ZipMember& m) { return m.size <= kWholeBufferLimit && m.compSize <= 2 * kWholeBufferLimit; }

std::int64_t MtimeNs(int fd, std::pair<dev_t, ino_t>* key = nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (key) *key = {st.st_dev, st.st_ino};
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void RememberName(FoldListing& l, const std::string& name) {
    l.names.insert(name);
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

// The end of the space member `index` may fill: the next local header or the
// central directory. 0, with the reason, when another member shares its header.
std::uint64_t SpaceEnd(const ArchiveReader& r, std::uint32_t index, std::string& why) {
    const ZipMember& m = r.cd->members[index];
    const auto& sorted = *r.byOffset;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(m.localOffset, std::uint32_t(0)));
    auto after = it;
    while (after != sorted.end() && after->first == m.localOffset) ++after;
    if (after - it > 1) {
        why = "elementi che condividono gli stessi dati (possibile zip bomb)";
        return 0;
    }
    return after == sorted.end() ? r.cd->cdStart : std::min(after->first, r.cd->cdStart);
}

// Why the member's data may not be read: it runs into the next local header or
// the central directory, or two members share one header. Such archives are
// built to inflate far beyond their size.
std::string OwnOverlapRefusal(const ArchiveReader& r, std::uint32_t index, std::uint64_t dataStart) {
    const ZipMember& m = r.cd->members[index];
    std::string why;
    const std::uint64_t limit = SpaceEnd(r, index, why);
    if (!why.empty()) return why;
    if (dataStart > limit || m.compSize > limit - dataStart)
        return "dati sovrapposti ad altri elementi o alla directory centrale (possibile zip bomb)";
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
        case ZIP_SOURCE_OPEN: w->pos = 0; return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t n = std::min<std::uint64_t>(len, w->length - w->pos);
            if (n > 0 && !w->file->ReadAt(w->start + w->pos, data, n)) {
                zip_error_set(&w->error, ZIP_ER_READ, EIO);
                return -1;
            }
            w->pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &w->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = w->length;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&w->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&w->error);
            delete w;
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t p = zip_source_seek_compute_offset(w->pos, w->length, data, len, &w->error);
            if (p < 0) return -1;
            w->pos = static_cast<std::uint64_t>(p);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(w->pos);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default: zip_error_set(&w->error, ZIP_ER_OPNOTSUPP, 0); return -1;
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

bool PwriteAll(int fd, const unsigned char* p, std::size_t n, std::uint64_t at, int& err) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w, n -= static_cast<std::size_t>(w), at += static_cast<std::uint64_t>(w);
    }
    return true;
}

// The output side of one member: a temporary file, its CRC and byte count.
// A sparse output leaves aligned blocks of zeros as holes, as a large disk
// image is best restored (it reads back the same, and costs no writing).
struct Output {
    static constexpr std::size_t kHole = 64 << 10;
    int fd = -1;
    bool sparse = false;
    std::uint64_t written = 0;
    std::uint64_t end = 0;  // of the bytes actually written
    std::uint32_t crc = 0;
    int err = 0;
    bool Put(const unsigned char* p, std::size_t n) {
        crc = libdeflate_crc32(crc, p, n);
        if (fd < 0) {  // no file: only checked
            written += n;
            return true;
        }
        if (!sparse) {
            written += n;
            end = written;
            return WriteAll(fd, p, n, err);
        }
        static const unsigned char zeros[kHole] = {};
        const unsigned char* run = p;
        std::uint64_t runAt = written;
        std::size_t runLen = 0;
        while (n > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kHole - written % kHole));
            if (piece == kHole && std::memcmp(p, zeros, kHole) == 0) {
                if (runLen > 0 && !PwriteAll(fd, run, runLen, runAt, err)) return false;
                runLen = 0;
            } else {
                if (runLen == 0) run = p, runAt = written;
                runLen += piece;
                end = written + piece;
            }
            p += piece, n -= piece, written += piece;
        }
        return runLen == 0 || PwriteAll(fd, run, runLen, runAt, err);
    }
    // A file that ends in a hole gets its whole length.
    bool Finish() {
        if (fd < 0 || end == written || ::ftruncate(fd, static_cast<off_t>(written)) == 0) return true;
        err = errno;
        return false;
    }
};

// Scratch space reused from member to member (most members are small, and
// allocating and clearing a buffer each time shows in the profile).
std::vector<unsigned char>* ScratchBuffers() {
    thread_local std::vector<unsigned char> buffers[2];
    return buffers;
}

unsigned char* Scratch(int which, std::size_t n) {
    std::vector<unsigned char>& b = ScratchBuffers()[which];
    if (b.size() < n) b.resize(n);
    return b.data();
}

// Gives back scratch space grown for an unusually large member, so that what
// threads hold stays within the extraction's memory budget.
void TrimScratch() {
    for (int i = 0; i < 2; ++i) {
        std::vector<unsigned char>& b = ScratchBuffers()[i];
        if (b.capacity() > (256u << 10)) std::vector<unsigned char>().swap(b);
    }
}

libdeflate_decompressor* Decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    return d.get();
}

// A large deflated member inflated on every core. Writers that deflate large
// files in independent chunks (as this program does) end each chunk with an
// empty stored block (00 00 FF FF) and start the next without reference to the
// data before it. The data is cut into stripes at such markers; each stripe is
// inflated on its own twice, first to learn its size (and that it ends exactly
// where the next begins, on a block boundary), then to write it where it
// belongs. A stripe is correct on its own: a reference back into the stripe
// before it fails to inflate from an empty window. Any doubt (no markers, a
// marker inside the data, a stream that needs its history, sizes that do not
// add up) gives the member back to the one-thread path, which judges it.
class StripedInflate {
public:
    static constexpr std::uint64_t kMinCompressed = 16u << 20;

    StripedInflate(const ArchiveFile& f, const ZipMember& m, std::uint64_t dataStart, Output& out, unsigned threads)
        : f_(f), m_(m), begin_(dataStart), end_(dataStart + m.compSize), out_(out), threads_(threads) {}

    // True when the member was done this way (`failure` then says how it
    // went); false when it is for the one-thread path (nothing was written).
    bool Run(const ByteProgress& progress, std::string& failure);

private:
    struct Stripe {
        std::uint64_t start = 0, stop = 0;  // compressed bytes
        std::uint64_t size = 0, at = 0;     // inflated bytes and where they go
        std::uint32_t crc = 0;
        bool ok = false;
        int err = 0;
    };
    // Where a stripe starting near `from` begins: just after the first marker
    // in [from, limit), or 0.
    std::uint64_t MarkerAfter(std::uint64_t from, std::uint64_t limit) const;
    // Inflates one stripe: counting only, or writing at its place.
    bool Inflate(Stripe& s, bool write);
    void Parallel(const std::function<void(std::size_t)>& each);

    const ArchiveFile& f_;
    const ZipMember& m_;
    std::uint64_t begin_, end_;
    Output& out_;
    unsigned threads_;
    std::vector<Stripe> stripes_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> stop_{false};
};

std::uint64_t StripedInflate::MarkerAfter(std::uint64_t from, std::uint64_t limit) const {
    std::vector<unsigned char> buf(kChunk + 3);
    static const unsigned char marker[4] = {0x00, 0x00, 0xFF, 0xFF};
    for (std::uint64_t at = from; at < limit;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + 3, end_ - at));
        if (n < 4 || !f_.ReadAt(at, buf.data(), n)) return 0;
        const void* hit = ::memmem(buf.data(), n, marker, sizeof marker);
        if (hit) {
            const std::uint64_t pos =
                at + static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - buf.data());
            return pos < limit && pos + 4 < end_ ? pos + 4 : 0;
        }
        at += kChunk;
    }
    return 0;
}

bool StripedInflate::Inflate(Stripe& s, bool write) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    std::vector<unsigned char> in(kStripeChunk), buf(kStripeChunk);
    std::uint64_t readPos = s.start, produced = 0;
    Output out;
    out.fd = write ? out_.fd : -1;
    out.sparse = true;
    out.written = s.at;
    const bool last = s.stop == end_;
    bool ok = true, ended = false, full = false;
    while (ok && !ended && !stop_.load(std::memory_order_relaxed)) {
        if (zs.avail_in == 0 && readPos < s.stop) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.stop - readPos, kStripeChunk));
            if (!f_.ReadAt(readPos, in.data(), n)) {
                ok = false;
                break;
            }
            readPos += n;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        const int rc = inflate(&zs, Z_SYNC_FLUSH);
        const std::size_t got = static_cast<std::size_t>(zs.next_out - buf.data());
        full = got == buf.size();
        produced += got;
        // Never more than the member declares, whatever a stripe claims.
        if (produced > m_.size)
            ok = false;
        else if (rc == Z_STREAM_END)
            ended = true;
        else if (rc != Z_OK && !(rc == Z_BUF_ERROR && got == 0))
            ok = false;
        if (ok && write && got > 0) {
            if (!out.Put(buf.data(), got)) {
                s.err = out.err;
                ok = false;
            }
            written_.fetch_add(got, std::memory_order_relaxed);
        }
        // All input given and nothing held back: the stripe is through.
        if (zs.avail_in == 0 && readPos == s.stop && !full) break;
    }
    // A stripe ends where the next begins, after a whole block and outside
    // the last one; the last ends the stream exactly at the member's end.
    if (ok && !stop_.load()) {
        ok = zs.avail_in == 0 && readPos == s.stop && (last ? ended : !ended && zs.data_type == 128);
    } else {
        ok = false;
    }
    inflateEnd(&zs);
    if (ok && write && produced != s.size) ok = false;
    s.size = produced;
    if (write) s.crc = out.crc;
    s.ok = ok;
    return ok;
}

void StripedInflate::Parallel(const std::function<void(std::size_t)>& each) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t j; (j = next.fetch_add(1)) < stripes_.size() && !stop_.load();) each(j);
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads_; ++i) helpers.emplace_back(work);
    work();
    for (auto& t : helpers) t.join();
}

bool StripedInflate::Run(const ByteProgress& progress, std::string& failure) {
    // Stripes of a few MiB of compressed data, several per thread.
    const std::uint64_t want = std::max<std::uint64_t>(4u << 20, m_.compSize / (std::uint64_t{threads_} * 4));
    std::vector<std::uint64_t> starts{begin_};
    for (std::uint64_t nominal = begin_ + want; nominal < end_; nominal += want) starts.push_back(nominal);
    std::vector<std::uint64_t> found(starts.size(), 0);
    found[0] = begin_;
    stripes_.assign(starts.size(), {});
    Parallel([&](std::size_t j) {
        if (j > 0) found[j] = MarkerAfter(starts[j], std::min(end_, starts[j] + want));
    });
    std::vector<std::uint64_t> cuts;
    for (const std::uint64_t c : found)
        if (c != 0 && (cuts.empty() || c > cuts.back())) cuts.push_back(c);
    if (cuts.size() < 2) return false;
    stripes_.assign(cuts.size(), {});
    for (std::size_t j = 0; j < cuts.size(); ++j) {
        stripes_[j].start = cuts[j];
        stripes_[j].stop = j + 1 < cuts.size() ? cuts[j + 1] : end_;
    }
    Parallel([&](std::size_t j) {
        if (!Inflate(stripes_[j], false)) stop_ = true;
    });
    std::uint64_t total = 0;
    for (Stripe& s : stripes_) {
        if (!s.ok) return false;
        s.at = total;
        total += s.size;
    }
    if (total != m_.size) return false;

    // From here on the member is this path's: the file gets its length (the
    // zeros in it stay holes), every stripe is written at its place.
    if (::ftruncate(out_.fd, static_cast<off_t>(m_.size)) != 0) {
        failure = ErrorCause(errno);
        return true;
    }
    // Progress goes out from the member's own thread only (it posts the
    // caller's events), after each stripe that thread wrote.
    const auto own = std::this_thread::get_id();
    bool cancelled = false;
    Parallel([&](std::size_t j) {
        if (!Inflate(stripes_[j], true)) stop_ = true;
        if (std::this_thread::get_id() == own && !progress(written_.load())) cancelled = true, stop_ = true;
    });
    if (cancelled) {
        failure = "estrazione annullata";
        return true;
    }
    std::uint32_t crc = 0;
    for (const Stripe& s : stripes_) {
        if (!s.ok) {
            failure = s.err ? ErrorCause(s.err) : "dati compressi danneggiati";
            return true;
        }
        crc = static_cast<std::uint32_t>(crc32_combine64(crc, s.crc, static_cast<z_off64_t>(s.size)));
    }
    out_.written = total;
    out_.end = total;
    out_.crc = crc;
    if (!progress(total)) failure = "estrazione annullata";
    return true;
}

// Stored or deflated data from the archive's own bytes. Empty on success.
// `data`, when given, holds the whole compressed data of a member that FitsWhole.
std::string CopyOwnData(const ArchiveReader& r, const ZipMember& m, std::uint64_t dataStart, const unsigned char* data,
                        Output& out, const ByteProgress& progress) {
    const ArchiveFile& f = *r.file;
    if (FitsWhole(m)) {
        const unsigned char* in = data;
        if (!in) {
            unsigned char* buf = Scratch(0, static_cast<std::size_t>(m.compSize) + 1);
            if (m.compSize > 0 && !f.ReadAt(dataStart, buf, static_cast<std::size_t>(m.compSize)))
                return "lettura dell'archivio non riuscita";
            in = buf;
        }
        if (m.method == 0) {
            if (!out.Put(in, static_cast<std::size_t>(m.size))) return ErrorCause(out.err);
            return {};
        }
        unsigned char* buf = Scratch(1, static_cast<std::size_t>(m.size) + 1);
        std::size_t got = 0;
        // The output buffer holds exactly the declared size: more data is an error, never written.
        const auto res = libdeflate_deflate_decompress_ex(Decompressor(), in, static_cast<std::size_t>(m.compSize), buf,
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
    if (out.fd >= 0 && out.sparse && m.compSize >= StripedInflate::kMinCompressed && UsableCores() > 1) {
        std::string failure;
        if (StripedInflate(f, m, dataStart, out, UsableCores()).Run(progress, failure)) return failure;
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
        if (failure.empty() && produced > 0 && !out.Put(buf.data(), produced)) failure = ErrorCause(out.err);
        if (failure.empty() && !progress(out.written)) failure = "estrazione annullata";
    }
    inflateEnd(&zs);
    if (failure.empty() && out.written != m.size) failure = "dati più corti della dimensione dichiarata";
    return failure;
}

// Data of the other methods (bzip2) through the engine, capped at the declared size.
std::string CopyEngineData(ArchiveReader& r, std::uint32_t index, Output& out, const ByteProgress& progress) {
    const ZipMember& m = r.cd->members[index];
    if (!*r.engine) {
        std::string why;
        r.engine->reset(OpenEngine(r, why));
        if (!*r.engine) return "archivio non leggibile dal motore zip: " + why;
    }
    zip_t* za = r.engine->get();
    zip_stat_t st;
    if (zip_get_num_entries(za, 0) != static_cast<zip_int64_t>(r.cd->members.size()) ||
        zip_stat_index(za, index, 0, &st) != 0 || st.size != m.size || st.comp_size != m.compSize || st.crc != m.crc)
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
    if (failure.empty() && out.written != m.size) failure = "dati più corti della dimensione dichiarata";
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

int CreateTemp(int dirFd, TempFile& t, bool unnamed) {
    if (unnamed && UnnamedTempFiles()) {
        t.fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (t.fd >= 0) return 0;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        t.name = TempName();
        t.fd = ::openat(dirFd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (t.fd >= 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// 0, or the errno of the failure (EEXIST when the name is taken).
int Commit(int dirFd, TempFile& t, const std::string& name) {
    if (t.name.empty()) {
        // Linking by descriptor needs a privilege; the /proc link does not.
        // Once refused, it is not tried again.
        static std::atomic<bool> byDescriptor{true};
        int rc = -1;
        bool viaProc = true;
        if (byDescriptor.load(std::memory_order_relaxed)) {
            rc = ::linkat(t.fd, "", dirFd, name.c_str(), AT_EMPTY_PATH);
            if (rc == 0 || errno == EEXIST)
                viaProc = false;
            else if (errno == ENOENT || errno == EPERM)
                byDescriptor.store(false, std::memory_order_relaxed);
        }
        if (viaProc) {
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", t.fd);
            rc = ::linkat(AT_FDCWD, proc, dirFd, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        const int err = rc == 0 ? 0 : errno;
        ::close(t.fd);
        t.fd = -1;
        return err;
    }
    // A named file may have been closed already, while it waited.
    if (t.fd >= 0 && ::close(t.fd) != 0) {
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

// Holds a share of the memory budget for as long as it lives.
class BudgetShare {
public:
    BudgetShare(MemoryBudget* b, std::size_t n) : b_(b), n_(n) {
        if (b_) b_->Take(n_);
    }
    ~BudgetShare() {
        if (b_) b_->Give(n_);
    }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

private:
    MemoryBudget* b_;
    std::size_t n_;
};

}  // namespace

void MemoryBudget::Take(std::size_t n) {
    n = std::min(n, whole_);  // a member larger than the budget waits for all of it
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return left_ >= n; });
    left_ -= n;
}

void MemoryBudget::Give(std::size_t n) {
    n = std::min(n, whole_);
    {
        std::lock_guard lk(mu_);
        left_ += n;
    }
    cv_.notify_all();
}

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
    std::lock_guard names(l.mu);
    if (mtime >= 0 && l.mtimeNs == mtime) return;
    l.names.clear();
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

void DestinationTree::Settle(Dir& d) {
    // Our own changes keep the listing current; anyone else's, made after
    // this, make it stale.
    if (d.touched.exchange(false) && d.listing) {
        std::lock_guard names(d.listing->mu);
        d.listing->mtimeNs = MtimeNs(d.fd);
    }
}

DestinationTree::~DestinationTree() {
    std::lock_guard lk(mu_);
    if (root_) Settle(*root_);
    for (auto& [key, dir] : dirs_) Settle(*dir);
}

int DestinationTree::Fd(const Dir& dir) { return dir.fd; }

bool DestinationTree::Open(const std::string& hostDir, std::string& why) {
    const int fd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOENT ? std::string("cartella di destinazione inesistente") : ErrorCause(errno);
        return false;
    }
    std::lock_guard lk(mu_);
    root_ = std::make_shared<Dir>();
    root_->fd = fd;
    return true;
}

std::string DestinationTree::ExistingName(Dir& dir, const std::string& name) {
    EnsureListed(dir);
    std::lock_guard names(dir.listing->mu);
    if (dir.listing->names.count(name)) return name;
    const auto it = dir.listing->byFold.find(UpperAZ(name));
    return it == dir.listing->byFold.end() ? std::string{} : it->second;
}

void DestinationTree::Created(Dir& dir, const std::string& name) {
    // The listing was set by the ParentOf that gave `dir` to this thread.
    if (!dir.listing) return;
    std::lock_guard names(dir.listing->mu);
    RememberName(*dir.listing, name);
    dir.touched = true;
}

void DestinationTree::Trim() {
    // Directory descriptors are a bounded resource; archives list members
    // directory by directory, so dropping the cache now and then costs little.
    if (dirs_.size() <= 256) return;
    for (auto& [key, dir] : dirs_) Settle(*dir);
    dirs_.clear();
}

std::shared_ptr<DestinationTree::Dir> DestinationTree::Enter(const std::shared_ptr<Dir>& parent, std::string& key,
                                                             const std::string& name, std::string& why) {
    key += "/";
    key += name;
    if (auto it = dirs_.find(key); it != dirs_.end()) return it->second;
    std::string actual = ExistingName(*parent, name);
    bool fresh = false;
    if (actual.empty()) {
        if (::mkdirat(parent->fd, name.c_str(), 0777) == 0) {
            std::lock_guard names(parent->listing->mu);
            RememberName(*parent->listing, name);
            parent->touched = true;
            fresh = true;
        } else if (errno != EEXIST) {
            why = "cartella \"" + NameInText(name) + "\" non creata: " + ErrorCause(errno);
            return nullptr;
        }
        actual = name;
    }
    const int fd = ::openat(parent->fd, actual.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::fstatat(parent->fd, actual.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            why = "il percorso passa per un collegamento simbolico (" + NameInText(actual) + ")";
        else if (err == ENOTDIR || err == ELOOP)
            why = "il percorso passa per un file che non è una cartella (" + NameInText(actual) + ")";
        else
            why = "cartella \"" + NameInText(actual) + "\" non accessibile: " + ErrorCause(err);
        return nullptr;
    }
    auto dir = std::make_shared<Dir>();
    dir->fd = fd;
    if (fresh) {
        // Empty as we made it.
        std::pair<dev_t, ino_t> id;
        const std::int64_t mtime = MtimeNs(fd, &id);
        FoldListing& l = listings_[id];
        std::lock_guard names(l.mu);
        l.names.clear();
        l.byFold.clear();
        l.mtimeNs = mtime;
        dir->listing = &l;
    }
    dirs_[key] = dir;
    return dir;
}

std::shared_ptr<DestinationTree::Dir> DestinationTree::Walk(const MemberPath& path, std::size_t depth,
                                                            std::string& why) {
    Trim();
    if (std::shared_ptr<Dir> known = Entered(path, depth)) return known;
    std::string key;
    std::shared_ptr<Dir> d = root_;
    for (std::size_t i = 0; i < depth; ++i) {
        d = Enter(d, key, path.parts[i], why);
        if (!d) return nullptr;
    }
    return d;
}

std::shared_ptr<DestinationTree::Dir> DestinationTree::Entered(const MemberPath& path, std::size_t depth) const {
    // The directories are cached by the path as the archive spells it, so a
    // member of a directory already entered costs no look-up at all.
    if (depth == 0) return root_;
    std::string key;
    for (std::size_t i = 0; i < depth; ++i) key += "/" + path.parts[i];
    const auto it = dirs_.find(key);
    return it == dirs_.end() ? nullptr : it->second;
}

std::shared_ptr<DestinationTree::Dir> DestinationTree::ParentOf(const MemberPath& path, std::string& why,
                                                                bool* nameTaken) {
    const std::size_t depth = path.parts.size() - 1;
    std::shared_ptr<Dir> d;
    {
        // Most members go to a directory entered (and listed) already: the
        // threads look it up side by side.
        std::shared_lock lk(mu_);
        d = Entered(path, depth);
        if (d && nameTaken && !d->listing) d.reset();
    }
    if (!d) {
        std::lock_guard lk(mu_);
        d = Walk(path, depth, why);
        if (d && nameTaken) EnsureListed(*d);
    }
    if (d && nameTaken) {
        std::lock_guard names(d->listing->mu);
        *nameTaken = d->listing->names.count(path.parts.back()) != 0;
    }
    return d;
}

bool DestinationTree::MakeDirectory(const MemberPath& path, std::string& why) {
    std::lock_guard lk(mu_);
    return Walk(path, path.parts.size(), why) != nullptr;
}

void UseUnnamedTempFilesForTests(bool use) { UnnamedTempFiles() = use; }

bool CanCheckMemberData(const ZipMember& m) {
    return !(m.flags & 1) && (m.method == 0 || m.method == 8 || m.method == 12);
}

std::string CheckMemberData(ArchiveReader& r, std::uint32_t index) {
    const ZipMember& m = r.cd->members[index];
    if (!CanCheckMemberData(m)) return "metodo di compressione " + std::to_string(m.method) + " non verificabile";
    if (m.zip64Missing) return "intestazione zip64 incompleta";
    if (m.method == 0 && m.compSize != m.size) return "dimensioni incoerenti";
    const std::uint64_t dataStart = LocalDataStart(*r.file, m.localOffset);
    if (dataStart == 0) return "intestazione locale non valida";
    if (r.byOffset) {
        if (std::string overlap = OwnOverlapRefusal(r, index, dataStart); !overlap.empty()) return overlap;
        if (std::string overlap = PreviousOverlapRefusal(r, index, nullptr); !overlap.empty()) return overlap;
    }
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
    std::string failure = CopyOwnData(r, m, dataStart, nullptr, out, [](std::uint64_t) { return true; });
    if (failure.empty() && out.crc != m.crc) failure = "CRC errato: dati danneggiati";
    return failure;
}

std::string CheckDeflatedPart(const ArchiveFile& file, std::uint64_t start, std::uint64_t compSize, std::uint32_t size,
                              std::uint32_t crc, bool last) {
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
    if (last ? rc != Z_STREAM_END : (rc == Z_STREAM_END || zs.data_type != 128)) return "dati compressi danneggiati";
    if (produced != size) return "dati più corti della dimensione dichiarata";
    if (libdeflate_crc32(0, out, produced) != crc) return "CRC errato: dati danneggiati";
    return {};
}

std::string PreviousOverlapRefusal(const ArchiveReader& r, std::uint32_t index,
                                   const std::function<std::uint64_t(std::uint32_t)>& knownDataStart) {
    const ZipMember& m = r.cd->members[index];
    const auto& sorted = *r.byOffset;
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(m.localOffset, std::uint32_t(0)));
    if (it == sorted.begin()) return {};
    const auto& prev = *(it - 1);
    std::uint64_t prevStart = knownDataStart ? knownDataStart(prev.second) : 0;
    if (prevStart == 0) prevStart = LocalDataStart(*r.file, prev.first);
    const ZipMember& pm = r.cd->members[prev.second];
    if (prevStart != 0 && (prevStart > m.localOffset || pm.compSize > m.localOffset - prevStart))
        return "dati sovrapposti ad altri elementi (possibile zip bomb)";
    return {};
}

PreparedMember PrepareMember(ArchiveReader& r, std::uint32_t index, DestinationTree& tree, const ByteProgress& progress,
                             bool mayHoldDescriptor) {
    PreparedMember p;
    const ZipMember& m = r.cd->members[index];
    const auto refuse = [&p](std::string why) {
        p.failure = std::move(why);
        return std::move(p);
    };
    MemberPathResult where = SafeMemberPath(m.name, m.nameHadNul);
    if (!where.path) return refuse(where.refusal);
    const MemberPath& path = *where.path;
    const unsigned mode = m.externalAttr >> 16;
    if (S_ISLNK(mode)) return refuse("collegamento simbolico: non viene creato");
    if (path.isDirectory || MarkedAsDirectory(m)) {
        std::string why;
        if (!tree.MakeDirectory(path, why)) return refuse(why);
        return p;
    }
    if ((m.flags & 1) || m.method == 99) return refuse("elemento cifrato: non supportato");
    if (m.zip64Missing) return refuse("intestazione zip64 incompleta");
    const bool own = m.method == 0 || m.method == 8;
    if (!own && m.method != 12) return refuse("metodo di compressione " + std::to_string(m.method) + " non supportato");
    if (m.method == 0 && m.compSize != m.size) return refuse("dimensioni incoerenti");

    // One read brings the local header and, for a member inflated in one
    // piece, its data as well.
    const ArchiveFile& f = *r.file;
    const bool whole = own && FitsWhole(m);
    // Small members are left out of the budget: what they hold is bounded by
    // the number of threads, and counting them would cost more than they do.
    const std::size_t held = static_cast<std::size_t>(m.compSize + m.size);
    const BudgetShare share(whole && held > (1u << 20) ? r.budget : nullptr, held);
    if (m.localOffset > f.size || f.size - m.localOffset < kLocalFixedSize)
        return refuse("intestazione locale non valida");
    const std::size_t guess =
        kLocalFixedSize + m.raw.size() + kLocalExtraGuess + (whole ? static_cast<std::size_t>(m.compSize) : 0);
    std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(guess, f.size - m.localOffset));
    unsigned char* buf = Scratch(0, got + 1);
    if (!f.ReadAt(m.localOffset, buf, got) || Get32(buf) != kLocalSig) return refuse("intestazione locale non valida");
    const std::size_t headerSize = kLocalFixedSize + Get16(buf + 26) + Get16(buf + 28);
    p.dataStart = m.localOffset + headerSize;
    if (std::string overlap = OwnOverlapRefusal(r, index, p.dataStart); !overlap.empty()) return refuse(overlap);
    const unsigned char* data = nullptr;
    if (whole) {
        // A local extra field longer than guessed: the rest of the data now.
        const std::size_t need = headerSize + static_cast<std::size_t>(m.compSize);
        if (need > got) {
            buf = Scratch(0, need + 1);
            if (!f.ReadAt(m.localOffset + got, buf + got, need - got))
                return refuse("lettura dell'archivio non riuscita");
            got = need;
        }
        data = buf + headerSize;
    }

    // Only an entry of exactly this name is in the way: a name that differs in
    // case is another file here. (Placing the file refuses a taken name
    // anyway; looking first spares inflating data that cannot be written.)
    std::string why;
    bool taken = false;
    std::shared_ptr<DestinationTree::Dir> dir = tree.ParentOf(path, why, &taken);
    if (!dir) return refuse(why);
    const int dirFd = DestinationTree::Fd(*dir);
    const std::string& name = path.parts.back();
    if (taken) return refuse("esiste già");

    Output out;
    TempFile temp;
    if (const int err = CreateTemp(dirFd, temp, mayHoldDescriptor); err != 0)
        return refuse("file non creato: " + ErrorCause(err));
    out.fd = temp.fd;
    out.sparse = own && !whole;
    std::string failure =
        own ? CopyOwnData(r, m, p.dataStart, data, out, progress) : CopyEngineData(r, index, out, progress);
    if (failure.empty() && !out.Finish()) failure = ErrorCause(out.err);
    if (failure.empty() && out.crc != m.crc) failure = "CRC errato: dati danneggiati";
    if (failure.empty()) {
        const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(MemberMtime(m)), 0}};
        if (::futimens(temp.fd, times) != 0) failure = "data non impostata: " + ErrorCause(errno);
    }
    if (failure.empty() && !temp.name.empty()) {
        // A named file waits for its name without a descriptor.
        const int rc = ::close(temp.fd);
        temp.fd = -1;
        if (rc != 0) failure = "file non creato: " + ErrorCause(errno);
    }
    TrimScratch();
    if (!failure.empty()) {
        Discard(dirFd, temp);
        return refuse(failure);
    }
    p.dir = std::move(dir);
    p.name = name;
    p.fd = temp.fd;
    p.tempName = temp.name;
    return p;
}

std::string PlaceMember(PreparedMember& p, DestinationTree& tree) {
    const int dirFd = DestinationTree::Fd(*p.dir);
    TempFile temp{p.fd, p.tempName};
    p.fd = -1;
    int err;
    {
        std::lock_guard naming(p.dir->naming);
        err = Commit(dirFd, temp, p.name);
    }
    if (err != 0) {
        Discard(dirFd, temp);
        p.dir.reset();
        return err == EEXIST ? "esiste già" : "file non creato: " + ErrorCause(err);
    }
    tree.Created(*p.dir, p.name);
    p.dir.reset();
    return {};
}

void DropMember(PreparedMember& p) {
    if (!p.dir) return;
    TempFile temp{p.fd, p.tempName};
    Discard(DestinationTree::Fd(*p.dir), temp);
    p.fd = -1;
    p.dir.reset();
}

}  // namespace engine
