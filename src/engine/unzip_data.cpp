#include "engine/unzip_parts.h"
#include "engine/zip_library.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engine/zip_common.h"
#include "system/error_causes.h"

namespace engine::extraction {

using platform::ErrorCause;

namespace {

// Scratch space reused from member to member (most members are small, and
// allocating and clearing a buffer each time shows in the profile). Grown to
// the size asked for and no more, its new bytes left as they come (a vector
// grown by doubling held up to twice what the memory budget counted). Space
// for a large member is mapped for it alone and given back to the system
// with it: from the allocator, each thread's arena kept the largest it ever
// held, and an extraction of large members held a third more than its budget.
constexpr std::size_t kKeptScratch = 256u << 10;

struct ScratchBuffer {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    ~ScratchBuffer() { Release(); }
    void Release() {
        if (size > kKeptScratch)
            ::munmap(bytes, size);
        else
            delete[] bytes;
        bytes = nullptr;
        size = 0;
    }
};

ScratchBuffer* ScratchBuffers() {
    thread_local ScratchBuffer buffers[2];
    return buffers;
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

}  // namespace

unsigned char* Scratch(int which, std::size_t n) {
    ScratchBuffer& b = ScratchBuffers()[which];
    if (b.size < n) {
        unsigned char* grown;
        if (n > kKeptScratch) {
            void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED) throw std::bad_alloc();
            grown = static_cast<unsigned char*>(m);
        } else {
            grown = new unsigned char[n];
        }
        // What is in it is kept (a header read is completed in place).
        if (b.size > 0) std::memcpy(grown, b.bytes, b.size);
        b.Release();
        b.bytes = grown;
        b.size = n;
    }
    return b.bytes;
}

// Gives back scratch space grown for an unusually large member, so that what
// threads hold stays within the extraction's memory budget.
void TrimScratch() {
    for (int i = 0; i < 2; ++i) {
        ScratchBuffer& b = ScratchBuffers()[i];
        if (b.size > kKeptScratch) b.Release();
    }
}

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

std::string CopyEngineData(ArchiveReader& r, std::uint32_t index, const ZipMember& m, Output& out,
                           const ByteProgress& progress) {
    if (!*r.engine) {
        std::string why;
        r.engine->reset(OpenEngine(r, why));
        if (!*r.engine) return "archivio non leggibile dal motore zip: " + why;
    }
    zip_t* za = r.engine->get();
    zip_stat_t st;
    if (zip_get_num_entries(za, 0) != static_cast<zip_int64_t>(r.Count()) || zip_stat_index(za, index, 0, &st) != 0 ||
        st.size != m.size || st.comp_size != m.compSize || st.crc != m.crc)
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

}  // namespace engine::extraction
