// The add action: walk the item list, decide member by member what the new
// archive holds (kept from the earlier archive, reused unchanged, or read and
// deflated anew), deflate on worker threads, then let libzip write the
// container from the prepared data, and move the result into place.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "engine/TZipFile.h"
#include "platform/error_causes.h"
#include "platform/paths.h"
#include "engine/zip_deflate.h"
#include "engine/zip_earlier.h"
#include "engine/zip_output.h"
#include "engine/zip_scan.h"
#include "engine/zip_ut.h"
#include "engine/zip_verify.h"

namespace engine {

using platform::ErrorCause;
using platform::HostPath;
using platform::WinDirectoryPart;
using platform::WinFileNamePart;
using platform::ZipErrorCause;

using namespace zipadd;

namespace {

std::string WinRel(const std::string& member) {
    std::string w = member;
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

// Progress events, on the calling thread, at most one pair every 10 ms.
class Progress {
public:
    Progress(const TZipFile& z, std::string archive) : z_(z), archive_(std::move(archive)) {}

    void SetTotal(std::uint64_t total) { total_ = std::max<std::uint64_t>(total, 1); }

    // False once an event asked to stop.
    bool Report(const std::string& item, int minorPct, std::uint64_t done, bool force = false) {
        if (cancelled_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(10)) return true;
        last_ = now;
        const int major = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total_));
        lastMajor_ = std::max(lastMajor_, major);
        bool cancel = false;
        if (z_.OnMinorCallback) z_.OnMinorCallback(item, std::clamp(minorPct, 0, 100), cancel);
        if (z_.OnMajorCallback) z_.OnMajorCallback(archive_, lastMajor_, cancel);
        if (cancel) cancelled_ = true;
        return !cancelled_;
    }
    bool Cancelled() const { return cancelled_; }

private:
    const TZipFile& z_;
    std::string archive_;
    std::uint64_t total_ = 1;
    int lastMajor_ = 0;
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Reads spilled data back through a large buffer: the engine asks for 8 KiB at
// a time. The buffer never reaches past the segment being read: beyond it the
// workers may still be writing.
class SpillReader {
public:
    explicit SpillReader(SpillFile& f) : f_(f) {}
    bool Read(std::uint64_t off, char* out, std::size_t n, std::uint64_t segmentEnd) {
        if (off < start_ || off + n > start_ + len_) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max<std::size_t>(n, 1u << 20), segmentEnd - off));
            if (buf_.size() < want) buf_.resize(want);
            if (!f_.Read(off, buf_.data(), want)) return false;
            start_ = off;
            len_ = want;
        }
        std::memcpy(out, buf_.data() + (off - start_), n);
        return true;
    }

private:
    SpillFile& f_;
    std::vector<char> buf_;
    std::uint64_t start_ = 0;
    std::size_t len_ = 0;
};

struct WriteContext {
    Progress* progress;
    SpillReader* spill;
    std::uint64_t written = 0;  // bytes handed to the engine so far
    std::uint64_t base = 0;     // bytes deflated so far
    bool cancelled = false;
    bool retry = false;    // a fresh member unreadable, or a kept one damaged: write again without it
    ArchiveOutput* out = nullptr;              // the archive being written
    WrittenArchiveCheck* readBack = nullptr;  // and read back behind the writer
    bool stopped = false;  // cancelled, or the spill file failed, while waiting for data
};

// One member of the new archive, as a libzip source: either data deflated
// beforehand (reported with its method, sizes and CRC, so the engine copies it
// as it is), or a member of the earlier archive, copied raw once its check
// has found it sound.
struct MemberSource {
    WriteContext* ctx = nullptr;
    std::string item;
    // The worker's outcome for this member: the deflated data, or the kept
    // member's check (null when the check was made beforehand).
    const Compressed* data = nullptr;
    Deflater* deflater = nullptr;
    const DeflateTick* tick = nullptr;
    std::size_t job = 0;
    ExpectedMember expected;           // a kept member's size and CRC
    const std::uint32_t* rawCrc = nullptr;  // and its bytes' CRC, once its check is done
    // A kept member: its raw data, read through a source made only while this
    // member is written (the engine looks up such sources linearly on release,
    // so 100,000 of them made up front would cost quadratic time).
    zip_t* za = nullptr;
    zip_t* oldZa = nullptr;
    zip_uint64_t oldIndex = 0;
    zip_source_t* inner = nullptr;
    bool haveStat = false;
    zip_stat_t stat;
    bool opened = false;
    std::uint64_t total = 0;        // bytes this member hands over
    std::uint64_t pos = 0;
    std::size_t seg = 0;
    std::uint64_t segPos = 0;
    zip_error_t error;

    MemberSource() { zip_error_init(&error); }
    ~MemberSource() {
        if (inner) zip_source_free(inner);
        zip_error_fini(&error);
    }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<MemberSource*>(state)->Handle(data, len, cmd);
    }

    bool MakeInner() {
        if (inner) return true;
        inner = zip_source_zip(za, oldZa, oldIndex, ZIP_FL_COMPRESSED, 0, -1);
        if (!inner) {
            zip_error_t* e = zip_get_error(za);
            zip_error_set(&error, zip_error_code_zip(e), zip_error_code_system(e));
        }
        return inner != nullptr;
    }

    zip_int64_t FromInner() {
        zip_error_t* e = zip_source_error(inner);
        zip_error_set(&error, zip_error_code_zip(e), zip_error_code_system(e));
        return -1;
    }

    void Advance(zip_int64_t n) {
        pos += static_cast<std::uint64_t>(n);
        ctx->written += static_cast<std::uint64_t>(n);
        const int pct = total ? static_cast<int>(pos * 100 / total) : 100;
        if (!ctx->progress->Report(item, pct, ctx->base + ctx->written)) ctx->cancelled = true;
    }

    zip_int64_t Read(char* out, zip_uint64_t len) {
        zip_uint64_t given = 0;
        while (given < len && seg < data->segments.size()) {
            const Segment& s = data->segments[seg];
            const std::uint64_t n = std::min<std::uint64_t>(len - given, s.length - segPos);
            if (s.spilled) {
                if (!ctx->spill->Read(s.spillOffset + segPos, out + given, static_cast<std::size_t>(n),
                                      s.spillOffset + s.length)) {
                    zip_error_set(&error, ZIP_ER_READ, EIO);
                    return -1;
                }
            } else {
                std::memcpy(out + given, s.bytes.data() + segPos, static_cast<std::size_t>(n));
            }
            given += n;
            segPos += n;
            if (segPos == s.length) {
                ++seg;
                segPos = 0;
            }
        }
        return static_cast<zip_int64_t>(given);
    }

    // Waits for the worker's outcome; false (the write fails, to be made again
    // without this member or with it taken afresh) when it is not usable.
    bool Ready() {
        if (!deflater->WaitFor(job, *tick)) {
            ctx->stopped = true;
            zip_error_set(&error, ZIP_ER_CANCELLED, 0);
            return false;
        }
        if (!data->ok) {
            ctx->retry = true;
            zip_error_set(&error, ZIP_ER_READ, 0);
            return false;
        }
        return true;
    }

    ExpectedMember Written() const {
        if (!oldZa) {
            ExpectedMember e{data->size, data->crc};
            e.chunked = data;
            return e;
        }
        ExpectedMember e = expected;
        e.haveRawCrc = true;
        e.rawCrc = *rawCrc;
        return e;
    }

    zip_int64_t Handle(void* d, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, d, len, &error);
                if (!st) return -1;
                if (data && !Ready()) return -1;
                if (oldZa) {
                    if (!haveStat) {
                        if (!MakeInner()) return -1;
                        if (zip_source_stat(inner, &stat) < 0) return FromInner();
                        haveStat = true;
                    }
                    *st = stat;
                    return sizeof(zip_stat_t);
                }
                zip_stat_init(st);
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                            ZIP_STAT_MTIME | ZIP_STAT_ENCRYPTION_METHOD;
                st->size = data->size;
                st->comp_size = data->compSize;
                st->comp_method = ZIP_CM_DEFLATE;
                st->crc = data->crc;
                st->mtime = static_cast<time_t>(data->mtime);
                st->encryption_method = ZIP_EM_NONE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_OPEN:
                pos = segPos = 0;
                seg = 0;
                if (oldZa && (!MakeInner() || zip_source_open(inner) < 0)) return inner ? FromInner() : -1;
                opened = true;
                return 0;
            case ZIP_SOURCE_READ: {
                if (ctx->cancelled) {
                    zip_error_set(&error, ZIP_ER_CANCELLED, 0);
                    return -1;
                }
                zip_int64_t n;
                if (oldZa) {
                    n = zip_source_read(inner, d, len);
                    if (n < 0) return FromInner();
                } else {
                    n = Read(static_cast<char*>(d), len);
                    if (n < 0) return -1;
                }
                if (n > 0) Advance(n);
                return n;
            }
            case ZIP_SOURCE_CLOSE:
                if (inner) {
                    zip_source_close(inner);
                    zip_source_free(inner);
                    inner = nullptr;
                }
                if (opened) {
                    // The engine has just written this member's data, raw as handed over.
                    opened = false;
                    if (data && !oldZa) deflater->Release(job);
                    if (!ctx->readBack) return 0;
                    const std::uint64_t compSize = oldZa ? stat.comp_size : data->compSize;
                    const std::uint16_t method = oldZa ? stat.comp_method : ZIP_CM_DEFLATE;
                    ctx->readBack->Member(ctx->out->TempPath(), ctx->out->Position() - compSize, compSize, method, Written());
                }
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error, d, len);
            case ZIP_SOURCE_FREE:
                if (inner) {
                    zip_source_free(inner);
                    inner = nullptr;
                }
                return 0;
            default:
                zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

// What the new archive holds, in order.
struct Planned {
    enum Kind { Keep, Fresh } kind;
    zip_uint64_t oldIndex = 0;     // Keep: member of the earlier archive
    // Fresh: index into the walk's files. Keep: the unchanged file of that
    // name, to be taken again should the member prove damaged (SIZE_MAX: none).
    std::size_t file = SIZE_MAX;
    bool replacesOld = false;      // Fresh that takes the place of an earlier member
    std::size_t run = 0, job = 0;  // where its data is deflated or its check made
    bool settled = false;          // Keep: checked and found sound before the write
    bool drop = false;             // left out of the new archive
};

// Deflating and checking on the workers: the first run does every member, a
// second one takes again the files of kept members found damaged.
struct WorkRun {
    std::vector<Job> jobs;
    std::vector<std::string> items;  // each job's member, as the progress names it
    std::vector<Compressed> results;
    std::unique_ptr<Deflater> deflater;
    DeflateTick tick;
};

Job FileJob(const ScanEntry& f) {
    Job j;
    j.file = &f;
    return j;
}

const char kDamagedKept[] = "membro danneggiato nell'archivio precedente";

bool ExtraFieldIsInternal(zip_uint16_t id) {
    // Fields the engine writes itself (zip64 sizes, UTF-8 name and comment, AES).
    return id == 0x0001 || id == 0x7075 || id == 0x6375 || id == 0x9901;
}

std::string LibzipText(zip_t* za) { return ZipErrorCause(zip_get_error(za)); }

struct ZipCloser {
    zip_t* za = nullptr;
    ~ZipCloser() {
        if (za) zip_discard(za);
    }
};

}  // namespace

int TZipFile::Fail(int code, std::string text) {
    errorText_ = std::move(text);
    return code;
}

int TZipFile::Add() {
    const std::string& zipName = lpszZipFile;
    if (zipName.empty()) return Fail(kBadName, "Nome dell'archivio mancante");
    const std::string cantWrite = "Impossibile scrivere l'archivio " + zipName + ": ";
    const auto archiveHost =
        localArchiveHost_.empty() ? HostPath(zipName) : std::optional<std::string>(localArchiveHost_);
    if (!archiveHost) return Fail(kBadName, cantWrite + ErrorCause(ENODEV));
    const std::size_t slash = archiveHost->find_last_of('/');
    const std::string dirHost = slash == 0 ? "/" : archiveHost->substr(0, slash);
    const std::string baseName = archiveHost->substr(slash + 1);
    if (baseName.empty()) return Fail(kBadName, cantWrite + "nome non valido");

    struct stat dst {};
    if (::stat(dirHost.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
        return Fail(kWriteFailed, cantWrite + "cartella non trovata");
    RemoveStaleTemps(dirHost, baseName);

    // The earlier archive, read but never touched until the new one is complete.
    struct stat ast {};
    const bool hadArchive = ::stat(archiveHost->c_str(), &ast) == 0;
    if (hadArchive && S_ISDIR(ast.st_mode)) return Fail(kWriteFailed, cantWrite + "esiste una cartella con quel nome");
    ArchiveInput oldInput;  // outlives the archive read through it
    ZipCloser old;
    // The earlier archive as the engine's own reader of a directory sees it:
    // kept members are checked through it on the workers (inflated, their CRC
    // compared), so that damage in the earlier archive is never carried forward.
    ArchiveCheck oldCheck;
    if (hadArchive && ast.st_size > 0) {
        zip_error_t ze;
        zip_error_init(&ze);
        if (!oldInput.Open(*archiveHost)) {
            zip_error_set(&ze, ZIP_ER_OPEN, errno);
        } else if (zip_source_t* src = oldInput.Source(&ze)) {
            old.za = zip_open_from_source(src, ZIP_RDONLY, &ze);
            if (!old.za) zip_source_free(src);
        }
        if (!old.za) {
            const std::string cause = ZipErrorCause(&ze);
            zip_error_fini(&ze);
            return Fail(kArchiveUnreadable, "Impossibile aggiornare l'archivio " + zipName + ": " + cause);
        }
        zip_error_fini(&ze);
        // Kept members are what a restore lists, or the update does not go on.
        std::string why;
        if (!oldCheck.Open(*archiveHost, why) || !(why = CheckEarlierArchive(oldCheck.Directory(), old.za)).empty())
            return Fail(kArchiveUnreadable, "Impossibile aggiornare l'archivio " + zipName + ": " + why);
    }

    ScanExclusions excl;
    excl.haveArchive = hadArchive;
    excl.archiveDev = ast.st_dev;
    excl.archiveIno = ast.st_ino;
    excl.archiveDirHost = dirHost;
    excl.tempPrefix = TempPrefix(baseName);
    if (!localArchiveHost_.empty()) {
        excl.setDirHost = HostPath(WinDirectoryPart(zipName)).value_or(std::string());
        while (excl.setDirHost.size() > 1 && excl.setDirHost.back() == '/') excl.setDirHost.pop_back();
        excl.setArchiveName = WinFileNamePart(zipName);
    }
    const unsigned cores = Tuning.Workers ? Tuning.Workers : UsableCores();
    ScanResult scan = ScanItemList(lpszItemList, Options.RecurseFlag, excl, cores);
    if (Tuning.AfterScan) Tuning.AfterScan();
    std::vector<LeftOut> leftOut = std::move(scan.leftOut);
    const std::string winBase = [&] {
        std::string d = WinDirectoryPart(lpszItemList);
        if (!d.empty() && d.back() != '\\' && d.back() != ':') d += '\\';
        return d;
    }();

    // Member by member: kept, reused (kept because its file is unchanged), or fresh.
    std::vector<Planned> plan;
    std::vector<bool> taken(scan.files.size(), false);
    std::unordered_map<std::string_view, std::size_t> byName;
    byName.reserve(scan.files.size());
    for (std::size_t i = 0; i < scan.files.size(); ++i) byName.emplace(scan.files[i].member, i);
    const zip_int64_t oldCount = old.za ? zip_get_num_entries(old.za, 0) : 0;
    plan.reserve(static_cast<std::size_t>(oldCount) + scan.files.size());
    bool changed = false;
    for (zip_int64_t i = 0; i < oldCount; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(old.za, idx, ZIP_FL_ENC_RAW);
        if (!name) return Fail(kArchiveUnreadable, "Impossibile aggiornare l'archivio " + zipName + ": " + LibzipText(old.za));
        const auto hit = byName.find(name);
        if (hit == byName.end() || taken[hit->second]) {
            plan.push_back({Planned::Keep, idx});
            continue;
        }
        const ScanEntry& f = scan.files[hit->second];
        taken[hit->second] = true;
        zip_stat_t st;
        std::int64_t utTime = 0;
        if (zip_stat_index(old.za, idx, ZIP_FL_UNCHANGED, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size == f.size && ReadUtMtime(old.za, idx, utTime) && SameUtTime(utTime, f.mtime)) {
            plan.push_back({Planned::Keep, idx, hit->second});
        } else {
            plan.push_back({Planned::Fresh, idx, hit->second, true});
            changed = true;
        }
    }
    for (std::size_t i = 0; i < scan.files.size(); ++i)
        if (!taken[i]) {
            plan.push_back({Planned::Fresh, 0, i, false});
            changed = true;
        }

    std::vector<LeftOut> retaken;  // kept members found damaged and taken again from their files
    // The list for ErrorText; the same files, one by one, for the caller.
    auto listText = [&](std::string t, const std::vector<LeftOut>& list, std::vector<TZipLeftOut>& files) {
        files.clear();
        for (const LeftOut& l : list) {
            t += "\n" + l.path + " (" + l.cause + ")";
            files.push_back({l.path, l.cause});
        }
        return t;
    };
    auto leftOutText = [&](const std::string& head) { return listText(head, leftOut, leftOut_); };
    auto partialResult = [&]() {
        const std::string retakenText =
            retaken.empty() ? std::string()
                            : listText("Archivio " + zipName + ": " + std::to_string(retaken.size()) + " file ripresi:",
                                       retaken, retaken_);
        if (leftOut.empty())
            return retaken.empty() ? 0 : Fail(kMembersRetaken, retakenText);
        return Fail(kFilesLeftOut, leftOutText("Archivio " + zipName + ": " + std::to_string(leftOut.size()) +
                                               " file non aggiunti:") +
                                       (retaken.empty() ? std::string() : "\n" + retakenText));
    };
    if (plan.empty()) {
        if (!leftOut.empty())
            return Fail(kNothingToAdd, leftOutText("Nessun file aggiunto all'archivio " + zipName + ":"));
        return Fail(kNothingToAdd, "Nessun file da aggiungere all'archivio " + zipName + ": nessun file corrisponde a " +
                                       lpszItemList);
    }
    if (scan.files.empty() && leftOut.empty())
        return Fail(kNothingToAdd, "Nessun file da aggiungere all'archivio " + zipName + ": nessun file corrisponde a " +
                                       lpszItemList);
    // Every member as it was: the archive stays untouched, its kept members
    // unread. They are checked whenever the archive is written again.
    if (!changed) return partialResult();

    std::vector<std::uint32_t> keptRawCrc(static_cast<std::size_t>(oldCount));  // each written by its own check
    auto keptCheck = [&](zip_uint64_t idx, std::uint64_t& compSize) {
        Job j;
        zip_stat_t st;
        std::string known;
        const ZipMember& m = oldCheck.Directory().members[idx];
        if (zip_stat_index(old.za, idx, 0, &st) != 0)
            known = LibzipText(old.za);
        else if (st.size != m.size || st.comp_size != m.compSize || st.crc != m.crc)
            known = "elemento incoerente con la directory centrale";
        compSize = known.empty() ? st.comp_size : 0;
        j.checkBytes = compSize;
        if (!known.empty())
            j.check = [known] { return known; };
        else
            j.check = [&oldCheck, &keptRawCrc, i = static_cast<std::uint32_t>(idx)] {
                return oldCheck.Member(i, keptRawCrc[i]);
            };
        return j;
    };
    auto oldName = [&](zip_uint64_t idx) {
        const char* n = zip_get_name(old.za, idx, ZIP_FL_ENC_RAW);
        return std::string(n ? n : "");
    };

    Progress progress(*this, zipName);
    DeflateSettings ds;
    ds.workers = cores;
    ds.level = std::clamp(CompFactor, 1, 9);
    ds.chunkBytes = Tuning.ChunkBytes;
    ds.memoryBudget = Tuning.MemoryBudget;
    ds.zlibOnly = Tuning.ZlibOnly;
    SpillFile spill(dirHost);
    SpillReader spillReader(spill);
    WriteContext ctx{&progress, &spillReader, 0, 0, false};
    std::vector<std::unique_ptr<WorkRun>> runs;
    auto startRun = [&](WorkRun& r) {
        const std::size_t n = runs.size() - 1;
        r.tick = [&, n](std::size_t f, int pct, std::uint64_t done) {
            ctx.base = done + (n > 0 ? runs[0]->deflater->BytesDone() : 0);
            return progress.Report(r.items[f], pct, ctx.base + ctx.written);
        };
        r.deflater = std::make_unique<Deflater>(r.jobs, ds, spill, r.results);
    };

    // Deflate what is fresh and check what is kept, on every core, in archive order.
    std::uint64_t readBytes = 0, keptBytes = 0;
    {
        auto first = std::make_unique<WorkRun>();
        first->jobs.reserve(plan.size());
        first->items.reserve(plan.size());
        for (Planned& p : plan) {
            p.job = first->jobs.size();
            if (p.kind == Planned::Fresh) {
                first->jobs.push_back(FileJob(scan.files[p.file]));
                first->items.push_back(WinRel(scan.files[p.file].member));
                readBytes += scan.files[p.file].size;
            } else {
                std::uint64_t compSize = 0;
                first->jobs.push_back(keptCheck(p.oldIndex, compSize));
                first->items.push_back(WinRel(oldName(p.oldIndex)));
                keptBytes += compSize;
            }
        }
        runs.push_back(std::move(first));
    }
    // Kept data is read twice (checked, then copied).
    progress.SetTotal(readBytes + 2 * keptBytes + readBytes / 2);
    progress.Report(runs[0]->items.front(), 0, 0, true);
    startRun(*runs[0]);
    auto stopped = [&]() {
        for (const auto& r : runs)
            if (r->deflater->Cancelled()) return Fail(kCancelled, "Compressione dell'archivio " + zipName + " interrotta");
        if (progress.Cancelled() || ctx.cancelled)
            return Fail(kCancelled, "Compressione dell'archivio " + zipName + " interrotta");
        const int e = runs[0]->deflater->SpillError();
        return Fail(kWriteFailed, cantWrite + ErrorCause(e ? e : EIO));
    };

    // Once every outcome is known: files that could not be read drop out (an
    // earlier member of the same name stays as it was, once checked); kept
    // members found damaged are taken again from their files, or drop out when
    // there is none. Returns the add's result when the archive is not to be
    // written (again), nothing when it is.
    bool keptDropped = false;  // a member of the earlier archive is left out of the new one
    auto settle = [&]() -> std::optional<int> {
        if (!runs[0]->deflater->WaitAll(runs[0]->tick)) return stopped();
        // Data already written and given back is deflated again from its file.
        {
            auto again = std::make_unique<WorkRun>();
            for (Planned& p : plan) {
                if (p.drop || p.kind != Planned::Fresh || !runs[p.run]->results[p.job].released) continue;
                p.run = runs.size();
                p.job = again->jobs.size();
                again->jobs.push_back(FileJob(scan.files[p.file]));
                again->items.push_back(WinRel(scan.files[p.file].member));
            }
            if (!again->jobs.empty()) {
                runs.push_back(std::move(again));
                startRun(*runs.back());
                if (!runs.back()->deflater->WaitAll(runs.back()->tick)) return stopped();
            }
        }
        auto damaged = [&](const Planned& p, const std::string& why, const std::string& then) {
            return LeftOut{winBase + WinRel(oldName(p.oldIndex)), std::string(kDamagedKept) + " (" + why + "), " + then};
        };
        std::vector<Planned*> retake;
        auto dropKept = [&](Planned& p, LeftOut why) {
            leftOut.push_back(std::move(why));
            p.drop = true;
            keptDropped = true;
        };
        for (Planned& p : plan) {
            if (p.drop || p.settled) continue;
            const Compressed& r = runs[p.run]->results[p.job];
            if (r.ok) continue;
            if (p.kind == Planned::Fresh) {
                leftOut.push_back({winBase + WinRel(scan.files[p.file].member), r.cause});
                if (!p.replacesOld) {
                    p.drop = true;
                    continue;
                }
                // Its earlier member stays, checked here: this happens seldom.
                p.kind = Planned::Keep;
                p.file = SIZE_MAX;
                std::uint64_t compSize = 0;
                const std::string why = keptCheck(p.oldIndex, compSize).check();
                p.settled = why.empty();
                if (!p.settled) dropKept(p, damaged(p, why, "non salvato"));
            } else if (p.file == SIZE_MAX) {
                dropKept(p, damaged(p, r.cause, "file non presente: non salvato"));
            } else {
                retake.push_back(&p);
            }
        }
        if (!retake.empty()) {
            auto again = std::make_unique<WorkRun>();
            for (Planned* p : retake) {
                p->kind = Planned::Fresh;
                p->replacesOld = true;
                p->run = runs.size();
                p->job = again->jobs.size();
                again->jobs.push_back(FileJob(scan.files[p->file]));
                again->items.push_back(WinRel(scan.files[p->file].member));
            }
            runs.push_back(std::move(again));
            startRun(*runs.back());
            if (!runs.back()->deflater->WaitAll(runs.back()->tick)) return stopped();
            for (Planned* p : retake) {
                const Compressed& r = runs[p->run]->results[p->job];
                const std::string path = winBase + WinRel(scan.files[p->file].member);
                if (r.ok) {
                    retaken.push_back({path, std::string(kDamagedKept) + ", ripreso dal file"});
                } else {
                    dropKept(*p, {path, std::string(kDamagedKept) + ", file non leggibile: " + r.cause});
                }
            }
        }
        plan.erase(std::remove_if(plan.begin(), plan.end(), [](const Planned& p) { return p.drop; }), plan.end());
        for (Planned& p : plan) p.settled = true;
        if (plan.empty()) return Fail(kNothingToAdd, leftOutText("Nessun file aggiunto all'archivio " + zipName + ":"));
        const bool anyFresh = std::any_of(plan.begin(), plan.end(), [](const Planned& p) { return p.kind == Planned::Fresh; });
        // Nothing new and nothing taken away: the earlier archive stays as it is.
        if (!anyFresh && !keptDropped) return partialResult();
        return std::nullopt;
    };

    // The container is written while the workers work, each member waiting for
    // its data or its check. A file found unreadable or a kept member found
    // damaged then makes the container be written a second time: rare, and
    // cheaper than waiting for all outcomes before writing anything.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0)
            if (const auto rc = settle()) return *rc;
        ctx.written = 0;
        ctx.retry = false;

        // The container, written by the engine from the prepared data.
        ArchiveOutput out(dirHost, baseName);
        // Read back behind the writer, while it is still in the page cache;
        // large members chunk by chunk, so that the last of them is not
        // inflated on one thread once the writer is done. Inflating is several
        // times faster than deflating: four threads keep up, and more only
        // contend for the queue when the members are many and small.
        WrittenArchiveCheck readBack(std::min(cores, 4u));
        out.OnFlushed = [&](std::uint64_t offset) {
            if (Tuning.BeforeVerify) Tuning.BeforeVerify(out.TempPath());
            readBack.Flushed(offset);
        };
        ctx.out = &out;
        ctx.readBack = Tuning.VerifyWritten ? &readBack : nullptr;
        zip_error_t zerr;
        zip_error_init(&zerr);
        zip_source_t* outSrc = out.Source(&zerr);
        std::vector<std::unique_ptr<MemberSource>> sources;  // outlives the archive that reads them
        ZipCloser neu;
        if (outSrc) {
            neu.za = zip_open_from_source(outSrc, ZIP_CREATE | ZIP_TRUNCATE, &zerr);
            if (!neu.za) zip_source_free(outSrc);
        }
        if (!neu.za) {
            const std::string msg = ZipErrorCause(&zerr);
            zip_error_fini(&zerr);
            return Fail(kWriteFailed, cantWrite + msg);
        }
        zip_error_fini(&zerr);

        if (old.za) {
            int clen = 0;
            const char* comment = zip_get_archive_comment(old.za, &clen, ZIP_FL_ENC_RAW);
            if (comment && clen > 0) zip_set_archive_comment(neu.za, comment, static_cast<zip_uint16_t>(clen));
        }
        sources.reserve(plan.size());
        auto addFailed = [&](const std::string& what) {
            return Fail(kWriteFailed, cantWrite + what + ": " + LibzipText(neu.za));
        };
        std::vector<LeftOut> duplicates;
        for (const Planned& p : plan) {
            auto ms = std::make_unique<MemberSource>();
            ms->ctx = &ctx;
            std::string name;
            zip_stat_t ost;
            if (p.kind == Planned::Keep) {
                const char* oldName = zip_get_name(old.za, p.oldIndex, ZIP_FL_ENC_RAW);
                if (!oldName || zip_stat_index(old.za, p.oldIndex, 0, &ost) != 0)
                    return Fail(kArchiveUnreadable,
                                "Impossibile aggiornare l'archivio " + zipName + ": " + LibzipText(old.za));
                if ((ost.valid & ZIP_STAT_ENCRYPTION_METHOD) && ost.encryption_method != ZIP_EM_NONE)
                    return Fail(kArchiveUnreadable, "Impossibile aggiornare l'archivio " + zipName +
                                                        ": contiene file cifrati, non gestiti");
                name = oldName;
                ms->za = neu.za;
                ms->oldZa = old.za;
                ms->oldIndex = p.oldIndex;
                ms->total = (ost.valid & ZIP_STAT_COMP_SIZE) ? ost.comp_size : 0;
                ms->expected.size = ost.size;
                ms->expected.crc = ost.crc;
                ms->rawCrc = &keptRawCrc[p.oldIndex];
            } else {
                name = scan.files[p.file].member;
            }
            if (p.kind == Planned::Fresh || !p.settled) {
                WorkRun& r = *runs[p.run];
                ms->data = &r.results[p.job];
                ms->deflater = r.deflater.get();
                ms->tick = &r.tick;
                ms->job = p.job;
            }
            ms->item = WinRel(name);
            zip_source_t* src = zip_source_function(neu.za, &MemberSource::Callback, ms.get());
            if (!src) return addFailed(name);
            const zip_int64_t idx = zip_file_add(neu.za, name.c_str(), src, ZIP_FL_ENC_GUESS);
            if (idx < 0) {
                zip_source_free(src);
                if (p.kind == Planned::Keep && zip_error_code_zip(zip_get_error(neu.za)) == ZIP_ER_EXISTS) {
                    // A foreign archive with a name twice: the first one stands.
                    duplicates.push_back({name, "nome ripetuto nell'archivio"});
                    continue;
                }
                return addFailed(name);
            }
            const auto ni = static_cast<zip_uint64_t>(idx);
            sources.push_back(std::move(ms));
            if (p.kind == Planned::Keep) {
                if (ost.comp_method == ZIP_CM_STORE) zip_set_file_compression(neu.za, ni, ZIP_CM_STORE, 0);
                if (ost.valid & ZIP_STAT_MTIME) zip_file_set_mtime(neu.za, ni, ost.mtime, 0);
                zip_uint8_t opsys = 0;
                zip_uint32_t attr = 0;
                if (zip_file_get_external_attributes(old.za, p.oldIndex, 0, &opsys, &attr) == 0)
                    zip_file_set_external_attributes(neu.za, ni, 0, opsys, attr);
                zip_uint32_t clen = 0;
                const char* comment = zip_file_get_comment(old.za, p.oldIndex, &clen, ZIP_FL_ENC_RAW);
                if (comment && clen > 0) zip_file_set_comment(neu.za, ni, comment, static_cast<zip_uint16_t>(clen), 0);
                // The central directory's extra fields go to both headers: reading every
                // local header of the earlier archive would cost a seek per member.
                const zip_int16_t n = zip_file_extra_fields_count(old.za, p.oldIndex, ZIP_FL_CENTRAL);
                for (zip_int16_t k = 0; k < n; ++k) {
                    zip_uint16_t id = 0, len = 0;
                    const zip_uint8_t* d = zip_file_extra_field_get(old.za, p.oldIndex, static_cast<zip_uint16_t>(k),
                                                                    &id, &len, ZIP_FL_CENTRAL);
                    if (d && !ExtraFieldIsInternal(id))
                        zip_file_extra_field_set(neu.za, ni, id, ZIP_EXTRA_FIELD_NEW, d, len,
                                                 ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
                }
            } else {
                // The walk's time and mode: known before the data is, and if the file
                // changed since, a newer time makes the next backup take it again.
                const ScanEntry& f = scan.files[p.file];
                zip_file_set_mtime(neu.za, ni, static_cast<time_t>(f.mtime), 0);
                zip_file_set_external_attributes(neu.za, ni, 0, ZIP_OPSYS_UNIX,
                                                 (static_cast<zip_uint32_t>(S_IFREG | (f.mode & 07777))) << 16);
                std::uint8_t ut[kUtFieldSize];
                if (EncodeUtField(f.mtime, ut))
                    zip_file_extra_field_set(neu.za, ni, kUtFieldId, ZIP_EXTRA_FIELD_NEW, ut, kUtFieldSize,
                                             ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
            }
        }

        if (zip_close(neu.za) != 0) {
            const int sysErr = out.Errno();
            const std::string msg = LibzipText(neu.za);
            zip_discard(neu.za);
            neu.za = nullptr;
            out.Discard();
            if (ctx.retry && attempt == 0) continue;
            if (ctx.stopped || ctx.cancelled || progress.Cancelled()) return stopped();
            for (const auto& r : runs)
                if (r->deflater->Cancelled()) return stopped();
            if (sysErr) return Fail(kWriteFailed, cantWrite + ErrorCause(sysErr));
            return Fail(kWriteFailed, cantWrite + msg);
        }
        neu.za = nullptr;
        if (!out.Committed()) return Fail(kWriteFailed, cantWrite + "archivio non completato");
        zip_discard(old.za);  // the earlier archive is no longer read from
        old.za = nullptr;
        progress.SetTotal(ctx.base + ctx.written);  // the estimate gives way to what was done
        const std::string lastItem = sources.empty() ? std::string() : sources.back()->item;
        progress.Report(lastItem, 100, ctx.base + ctx.written, true);

        // Only an archive whose every member was read back with the size and CRC
        // it was written with, where the directory says, takes the archive's name.
        bool verifyCancelled = false;
        const std::string bad =
            !ctx.readBack ? std::string()
                          : readBack.Finish(
                                out.TempPath(), [&] { return progress.Report(lastItem, 100, ctx.base + ctx.written); },
                                verifyCancelled);
        if (verifyCancelled) {
            out.Discard();
            return Fail(kCancelled, "Compressione dell'archivio " + zipName + " interrotta");
        }
        if (!bad.empty()) {
            out.Discard();
            return Fail(kWriteFailed, cantWrite + "l'archivio scritto non supera la verifica (" + bad + ")");
        }
        if (const int rc = PlaceArchive(out.TempPath(), *archiveHost, hadArchive, ast.st_mode & 07777); rc != 0) {
            out.Discard();
            return rc;
        }
        leftOut.insert(leftOut.end(), duplicates.begin(), duplicates.end());
        return partialResult();
    }
}

int TZipFile::PlaceArchive(const std::string& builtHost, const std::string& archiveHost, bool hadArchive,
                           unsigned oldMode) {
    // `builtHost` is the complete archive. With MV_USEMULTI `archiveHost` is the
    // local copy that AddOverMedia then writes to the media.
    if (hadArchive) {
        ::chmod(builtHost.c_str(), oldMode);
        // The earlier archive may be the only good copy: the new one must be
        // on the disk before it takes its name, or a power cut could leave
        // neither. A first archive replaces nothing and is not waited for.
        const int fd = ::open(builtHost.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
        const int syncErr = errno;
        if (fd >= 0) ::close(fd);
        if (!synced)
            return Fail(kWriteFailed, "Impossibile scrivere l'archivio " + lpszZipFile + ": " + ErrorCause(syncErr));
    }
    if (::rename(builtHost.c_str(), archiveHost.c_str()) != 0)
        return Fail(kWriteFailed, "Impossibile scrivere l'archivio " + lpszZipFile + ": " + ErrorCause(errno));
    placed_ = true;
    return 0;
}

}  // namespace engine
