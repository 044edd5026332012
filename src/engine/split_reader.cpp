// Joins a split set into one local archive for the engine, asking for the
// media that are not in the drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "engine/split_archive.h"
#include "engine/split_io.h"
#include "engine/split_records.h"
#include "engine/split_set_files.h"
#include "system/error_causes.h"
#include "system/paths.h"
#include "system/temp_file.h"

namespace engine {

using platform::ErrorCause;
using platform::HeldTempDir;
using platform::HostPath;
using platform::TempRoot;
using platform::WinDirectoryPart;
using platform::WinFileNamePart;

using namespace split;

namespace {

struct LastSegment {
    std::uint64_t size = 0;
    std::string tail;  // its last bytes, which hold the end records
    EndInfo end;
};

// The end of the file at `host`: a plain archive's (thisDisk 0) or a set's
// last segment's. Empty when there is none, with `damage` set when the end
// records claim a set that cannot be (refused then, never asked for).
std::optional<LastSegment> ReadLast(const std::string& host, std::string& damage) {
    damage.clear();
    FileId id;
    LastSegment l;
    if (!IdOf(host, id, &l.size)) return std::nullopt;
    Fd fd = OpenRead(host);
    if (!fd.ok()) return std::nullopt;
    std::string why;
    auto end = FindEndOf(fd.get(), l.size, l.tail, why);
    if (!end) return std::nullopt;
    // A plain archive is the engine's to read and judge.
    if ((end->thisDisk != 0 || end->cdDisk != 0) && !EndIsPossible(*end, why)) {
        damage = why;
        return std::nullopt;
    }
    l.end = *end;
    return l;
}

}  // namespace

struct SplitArchiveReader::State {
    HeldTempDir held;  // held while this reader keeps what it built
    std::string tempDir;
    // The set the files below belong to.
    std::string winPath;
    LastSegment last;
    std::uint32_t count = 0;                      // segments in the set
    std::map<std::uint32_t, std::string> copies;  // local copies of segments
    std::string listing, joined;
    int prompts = 0;

    ~State() { Clear(); }
    void Clear() {
        held.Remove();
        tempDir.clear();
        winPath.clear();
        copies.clear();
        listing.clear();
        joined.clear();
        count = 0;
    }

    enum class Seen { NoSet, Damaged, Set };
    // Makes the set `winPath` names the one this state is about: NoSet when
    // it names none (a plain archive, or neither a set nor one being read),
    // Damaged with `error` when its end records claim a set that cannot be.
    Seen Follow(const std::string& winPath, std::string& error);
    // What was built for the set already and serves `purpose`; null when none.
    const std::string* Built(Purpose purpose) const;
    // The private work directory, made when missing. 0, or a code with `error`.
    int MakeWorkDir(std::string& error);
    // The joined file serves listing and extraction from now on.
    void KeepJoined(const std::string& path);
};

SplitArchiveReader::State::Seen SplitArchiveReader::State::Follow(const std::string& path, std::string& error) {
    // Another archive now: what was built for the earlier one goes (it may be large).
    if (!winPath.empty() && winPath != path) Clear();
    const auto host = HostPath(path);
    std::string damage;
    std::optional<LastSegment> found = host ? ReadLast(*host, damage) : std::nullopt;
    if (!damage.empty()) {
        Clear();
        error = damage;
        return Seen::Damaged;
    }
    // Neither a set nor one being read (another of its media in the drive).
    if (!found) return winPath == path && count != 0 ? Seen::Set : Seen::NoSet;
    if (found->end.thisDisk == 0) {
        Clear();
        return Seen::NoSet;
    }
    const bool same = winPath == path && last.size == found->size && last.tail == found->tail;
    if (!same) {
        Clear();
        winPath = path;
        last = *found;
        count = found->end.thisDisk + 1;
    }
    return Seen::Set;
}

const std::string* SplitArchiveReader::State::Built(Purpose purpose) const {
    if (!joined.empty()) return &joined;
    if (purpose == Purpose::List && !listing.empty()) return &listing;
    return nullptr;
}

int SplitArchiveReader::State::MakeWorkDir(std::string& error) {
    if (tempDir.empty()) {
        RemoveMultiDiskLeftovers();
        if (held.Create(TempRoot(), kSplitReadDirPrefix)) tempDir = held.Path();
    }
    if (!tempDir.empty()) return 0;
    error = "cartella temporanea: " + ErrorCause(errno);
    return SplitResult::kWriteFailed;
}

void SplitArchiveReader::State::KeepJoined(const std::string& path) {
    for (auto& [k, copy] : copies) ::unlink(copy.c_str());
    copies.clear();
    if (!listing.empty()) ::unlink(listing.c_str());
    listing.clear();
    joined = path;
}

SplitArchiveReader::SplitArchiveReader() : state_(std::make_unique<State>()) {}
SplitArchiveReader::~SplitArchiveReader() = default;
void SplitArchiveReader::Reset() { state_->Clear(); }
int SplitArchiveReader::Prompts() const { return state_->prompts; }

namespace {

// One run of Prepare: finds, checks and (when a medium change may follow)
// copies the segments it needs.
class Gatherer {
public:
    Gatherer(const std::string& winPath, const LastSegment& last, std::uint32_t count,
             std::map<std::uint32_t, std::string>& copies, const std::string& tempDir, int& prompts,
             const QuestionHandler& ask, const ZipCallback& progress)
        : winPath_(winPath),
          last_(last),
          count_(count),
          copies_(copies),
          tempDir_(tempDir),
          prompts_(prompts),
          ask_(ask),
          progress_(progress) {}

    std::string FileWin(std::uint32_t k) const {
        return k + 1 == count_ ? winPath_ : SegmentWinPath(winPath_, static_cast<int>(k) + 1);
    }

    // Makes every segment of `need` readable at Local(k). 0, or a code with `error`.
    int Gather(const std::set<std::uint32_t>& need, std::string& error);
    const std::string& Local(std::uint32_t k) const { return local_.at(k); }
    bool Has(std::uint32_t k) const { return local_.count(k) != 0; }
    std::uint64_t Size(std::uint32_t k) const { return sizes_.at(k); }

    // Called once the central directory is known, for the stronger check.
    void SetEntries(const std::vector<CdEntry>* entries) { entries_ = entries; }
    // The first segment's split signature length (4, or 0 when it lacks one).
    std::uint64_t SigLen() const { return sigLen_; }
    // Checks a segment already gathered against the central directory.
    bool HoldsItsEntries(std::uint32_t k, const std::string& host, std::uint64_t size) const;

private:
    std::optional<std::string> Present(std::uint32_t k, std::uint64_t& size) const;
    // The segments whose files the directory of the set's last segment lists
    // now: one listing however many disks the set claims.
    std::set<std::uint32_t> Listed() const;
    bool Plausible(std::uint32_t k, const std::string& host, std::uint64_t size) const;
    bool Copy(std::uint32_t k, const std::string& host, std::string& error);
    // The phases of Gather. The segments of `need` whose copies still hold
    // what they held; the others are returned.
    std::set<std::uint32_t> TakeCopies(const std::set<std::uint32_t>& need);
    // True when every segment of `missing` is readable where it stands.
    bool ReadInPlace(const std::set<std::uint32_t>& missing);
    // Copies the segments of `missing` that are in the drive now (out of `missing`).
    int TakeWhatIsThere(std::set<std::uint32_t>& missing, std::string& error);
    // Asks for the medium holding segment `k`; false, with `error`, when refused.
    bool AskFor(std::uint32_t k, std::string& error);

    const std::string& winPath_;
    const LastSegment& last_;
    std::uint32_t count_;
    std::map<std::uint32_t, std::string>& copies_;
    const std::string& tempDir_;
    int& prompts_;
    const QuestionHandler& ask_;
    const ZipCallback& progress_;
    bool cancelled_ = false;
    std::map<std::uint32_t, std::string> local_;
    std::map<std::uint32_t, std::uint64_t> sizes_;
    const std::vector<CdEntry>* entries_ = nullptr;
    mutable std::uint64_t sigLen_ = 4;
};

bool Gatherer::HoldsItsEntries(std::uint32_t k, const std::string& host, std::uint64_t size) const {
    if (!entries_) return true;
    Fd fd = OpenRead(host);
    if (!fd.ok()) return false;
    for (const CdEntry& e : *entries_) {
        if (e.disk != k) continue;
        if (e.offset > size || size - e.offset < 4) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(30 + e.name.size(), size - e.offset));
        std::string head;
        if (!ReadAt(fd.get(), e.offset, want, head) ||
            Get32(reinterpret_cast<const unsigned char*>(head.data())) != kLocalSig)
            return false;
        // A header cut at the segment's end is not compared further.
        if (head.size() == 30 + e.name.size() &&
            (Get16(reinterpret_cast<const unsigned char*>(head.data()) + 26) != e.name.size() ||
             head.compare(30, e.name.size(), e.name) != 0))
            return false;
    }
    return true;
}

bool Gatherer::Plausible(std::uint32_t k, const std::string& host, std::uint64_t size) const {
    Fd fd = OpenRead(host);
    if (!fd.ok()) return false;
    if (k + 1 == count_) {
        // The very file whose end records were read.
        std::string tail;
        return size == last_.size && ReadAt(fd.get(), size - last_.tail.size(), last_.tail.size(), tail) &&
               tail == last_.tail;
    }
    std::string b;
    if (k == 0) {
        if (!ReadAt(fd.get(), 0, 4, b)) return false;
        const std::uint32_t sig = Get32(reinterpret_cast<const unsigned char*>(b.data()));
        if (sig == kLocalSig)
            sigLen_ = 0;  // a writer that left the signature out
        else if (sig != kSplitSig && sig != kSingleSegmentSig)
            return false;
    }
    if (k == last_.end.cdDisk) {
        if (last_.end.cdOffset > size || size - last_.end.cdOffset < 4 || !ReadAt(fd.get(), last_.end.cdOffset, 4, b) ||
            Get32(reinterpret_cast<const unsigned char*>(b.data())) != kCentralSig)
            return false;
    }
    return size > 0 && HoldsItsEntries(k, host, size);
}

std::set<std::uint32_t> Gatherer::Listed() const {
    std::set<std::uint32_t> found;
    const std::string dirWin = WinDirectoryPart(winPath_);
    const std::string name = WinFileNamePart(winPath_);
    const auto dir = HostPath(dirWin.empty() ? "." : dirWin);
    if (!dir) return found;
    const auto dot = name.rfind('.');
    const std::size_t digitsAt = (dot == std::string::npos ? name.size() : dot) + 2;  // past ".Z"
    for (const SetFile& f : SetFilesIn(*dir, name)) {
        if (f.isTemporary) continue;
        if (f.isArchive) {
            found.insert(count_ - 1);
            continue;
        }
        // NAME.Znn is segment nn; a number past the set's is no segment of it.
        const std::string entry = f.host.substr(f.host.rfind('/') + 1);
        std::uint64_t n = 0;
        for (std::size_t i = digitsAt; i < entry.size() && n < count_; ++i) n = n * 10 + (entry[i] - '0');
        if (n >= 1 && n < count_) found.insert(static_cast<std::uint32_t>(n - 1));
    }
    return found;
}

std::optional<std::string> Gatherer::Present(std::uint32_t k, std::uint64_t& size) const {
    const auto host = HostPath(FileWin(k));
    FileId id;
    if (!host || !IdOf(*host, id, &size) || !Plausible(k, *host, size)) return std::nullopt;
    return host;
}

bool Gatherer::Copy(std::uint32_t k, const std::string& host, std::string& error) {
    const std::string dest = tempDir_ + "/segment-" + std::to_string(k);
    Fd in = OpenRead(host);
    // The private work directory keeps others out; the file itself gets the
    // mode of any new file, which an update passes on to the set it writes.
    Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    struct stat st {};
    bool writeErr = false;
    if (!in.ok() || ::fstat(in.get(), &st) != 0) {
        error = FileWin(k) + ": " + ErrorCause(errno);
        return false;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
    auto tick = [&](std::uint64_t done) {
        if (!progress_) return true;
        bool cancel = false;
        progress_(FileWin(k), total ? static_cast<int>(done * 100 / total) : 100, cancel);
        cancelled_ = cancel;
        return !cancel;
    };
    if (!out.ok() || !CopyRange(in.get(), 0, total, out.get(), writeErr, tick) || !out.Close()) {
        if (cancelled_) {
            error = "lettura annullata";
            ::unlink(dest.c_str());
            return false;
        }
        error = writeErr || !out.ok() ? "copia temporanea di " + FileWin(k) + ": " + ErrorCause(errno)
                                      : FileWin(k) + ": " + ErrorCause(errno);
        ::unlink(dest.c_str());
        return false;
    }
    copies_[k] = dest;
    local_[k] = dest;
    sizes_[k] = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::set<std::uint32_t> Gatherer::TakeCopies(const std::set<std::uint32_t>& need) {
    // A segment read in place before is looked for again: a medium may have
    // been changed since.
    std::set<std::uint32_t> missing;
    for (std::uint32_t k : need) {
        local_.erase(k);
        auto it = copies_.find(k);
        FileId id;
        std::uint64_t size = 0;
        if (it != copies_.end() && IdOf(it->second, id, &size) && HoldsItsEntries(k, it->second, size)) {
            local_[k] = it->second;
            sizes_[k] = size;
        } else {
            missing.insert(k);
        }
    }
    return missing;
}

bool Gatherer::ReadInPlace(const std::set<std::uint32_t>& missing) {
    std::map<std::uint32_t, std::string> direct;
    for (std::uint32_t k : missing) {
        std::uint64_t size = 0;
        auto host = Present(k, size);
        if (!host) break;
        direct[k] = *host;
        sizes_[k] = size;
    }
    if (direct.size() != missing.size()) return false;
    for (auto& [k, host] : direct) local_[k] = host;
    return true;
}

int Gatherer::TakeWhatIsThere(std::set<std::uint32_t>& missing, std::string& error) {
    for (std::uint32_t k : Listed()) {
        std::uint64_t size = 0;
        auto host = missing.count(k) ? Present(k, size) : std::nullopt;
        if (!host) continue;
        if (!Copy(k, *host, error)) return cancelled_ ? SplitResult::kCancelled : SplitResult::kWriteFailed;
        missing.erase(k);
    }
    return 0;
}

bool Gatherer::AskFor(std::uint32_t k, std::string& error) {
    const std::string file = WinFileNamePart(FileWin(k));
    ++prompts_;
    const Question insert{QuestionKind::InsertDisk, "Inserire il disco con il segmento " + std::to_string(k + 1) +
                                                        " (" + file + ") nell'unità " + DriveRootText(winPath_) +
                                                        " e premere OK"};
    if (ask_ && ask_(insert)) return true;
    error = "lettura annullata, manca il segmento " + std::to_string(k + 1) + " (" + file + ")";
    return false;
}

int Gatherer::Gather(const std::set<std::uint32_t>& need, std::string& error) {
    std::set<std::uint32_t> missing = TakeCopies(need);
    // All of them side by side (a set copied into one directory): read in place.
    if (ReadInPlace(missing)) return 0;
    // Media will change: whatever is in the drive now is copied before asking.
    if (int rc = TakeWhatIsThere(missing, error)) return rc;
    while (!missing.empty()) {
        if (!AskFor(*missing.begin(), error)) return SplitResult::kCancelled;
        if (int rc = TakeWhatIsThere(missing, error)) return rc;
    }
    return 0;
}

// Reads the central directory `end` names, across segments up to the end
// records on the last one (`lastDisk`).
bool ReadDirectory(const Gatherer& g, const EndInfo& end, std::uint32_t lastDisk, std::string& out, std::string& why) {
    out.clear();
    std::uint32_t disk = end.cdDisk;
    std::uint64_t offset = end.cdOffset, len = end.cdSize;
    while (len > 0) {
        const std::uint64_t size = disk == lastDisk ? std::min(g.Size(disk), end.start) : g.Size(disk);
        if (offset > size) {
            why = "directory centrale fuori dal segmento";
            return false;
        }
        const std::uint64_t take = std::min(len, size - offset);
        Fd fd = OpenRead(g.Local(disk));
        std::string part;
        if (!fd.ok() || !ReadAt(fd.get(), offset, static_cast<std::size_t>(take), part)) {
            why = ErrorCause(errno);
            return false;
        }
        out += part;
        len -= take;
        offset = 0;
        if (len > 0 && disk == lastDisk) {
            why = "directory centrale oltre la fine dell'archivio";
            return false;
        }
        ++disk;
        if (len > 0 && !g.Has(disk)) {
            why = "directory centrale troncata";
            return false;
        }
    }
    return true;
}

// The central directory of a set, as its last segment's end records name it.
struct SetDirectory {
    EndInfo end;
    std::string cd;  // its bytes, joined across segments
    std::vector<CdEntry> entries;
};

// Gathers the segments the directory of `end` lies on (from its first to the
// set's last, `count` - 1), reads and decodes it: no member may stand after it.
// 0, or a code with `error`.
int ReadSetDirectory(Gatherer& g, const EndInfo& end, std::uint32_t count, SetDirectory& d, std::string& error) {
    d.end = end;
    std::set<std::uint32_t> cdSegs;
    for (std::uint32_t k = end.cdDisk; k < count; ++k) cdSegs.insert(k);
    if (int rc = g.Gather(cdSegs, error)) return rc;
    std::string why;
    if (!ReadDirectory(g, end, count - 1, d.cd, why)) {
        error = why;
        return SplitResult::kBadArchive;
    }
    auto entries = ParseCentralDirectory(d.cd, end.entriesTotal, why);
    if (!entries) {
        error = why;
        return SplitResult::kBadArchive;
    }
    d.entries = std::move(*entries);
    for (const CdEntry& e : d.entries)
        if (e.disk > end.cdDisk || (e.disk == end.cdDisk && e.offset >= end.cdOffset)) {
            error = "elemento dopo la directory centrale (" + e.name + ")";
            return SplitResult::kBadArchive;
        }
    g.SetEntries(&d.entries);
    return 0;
}

// The end records of the one file a set becomes, its directory at
// [cdOffset, cdOffset + cdSize).
std::string OneFileEnd(const SetDirectory& d, std::uint64_t cdOffset, std::uint64_t cdSize) {
    return EndRecords(d.entries.size(), cdOffset, cdSize, d.end.comment);
}

// A file at `path` for listing the set: headers where the members would be,
// their data left as holes. 0, or a code with `error`.
int WriteListing(const SetDirectory& d, const std::string& path, std::string& error) {
    Fd out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::uint64_t pos = 0;
    std::string newCd;
    bool ok = out.ok();
    bool fits = true;
    for (const CdEntry& e : d.entries) {
        if (!ok) break;
        const std::string head = LocalHeaderFor(d.cd, e);
        // Sizes read from the directory place the headers: no sum of them may
        // pass what a file offset can hold.
        constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX) / 2;
        if (e.compSize > kMaxOffset || e.compSize + head.size() > kMaxOffset - pos) {
            fits = false;
            break;
        }
        ok = PwriteAll(out.get(), pos, head);
        newCd += RebuildForSingleFile(d.cd, e, pos);
        pos += head.size() + e.compSize;
    }
    if (!fits) {
        ::unlink(path.c_str());
        error = "dimensioni degli elementi incoerenti";
        return SplitResult::kBadArchive;
    }
    ok = ok && PwriteAll(out.get(), pos, newCd) &&
         PwriteAll(out.get(), pos + newCd.size(), OneFileEnd(d, pos, newCd.size()));
    if (!ok || !out.Close()) {
        error = "archivio temporaneo: " + ErrorCause(errno);
        ::unlink(path.c_str());
        return SplitResult::kWriteFailed;
    }
    return 0;
}

// Makes every one of the `count` segments readable, each holding the members
// the directory puts on it. 0, or a code with `error`.
int GatherEverySegment(Gatherer& g, std::uint32_t count, std::string& error) {
    std::set<std::uint32_t> all;
    for (std::uint32_t k = 0; k < count; ++k) all.insert(k);
    if (int rc = g.Gather(all, error)) return rc;
    for (std::uint32_t k = 0; k < count; ++k)
        if (!g.HoldsItsEntries(k, g.Local(k), g.Size(k))) {
            error = g.FileWin(k) + ": il segmento non appartiene a questo archivio";
            return SplitResult::kBadArchive;
        }
    return 0;
}

// One file at `path`: every segment end to end (the split signature
// dropped), then the central directory with offsets from the start of that
// file. 0, or a code with `error`.
int WriteJoined(const Gatherer& g, const SetDirectory& d, std::uint32_t count, const std::string& path,
                std::string& error) {
    const EndInfo& end = d.end;
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));  // as a segment's copy
    std::vector<std::int64_t> startOf(count);
    std::int64_t at = -static_cast<std::int64_t>(g.SigLen());
    bool ok = out.ok();
    bool writeErr = true;
    for (std::uint32_t k = 0; k < count && ok; ++k) {
        startOf[k] = at;
        at += static_cast<std::int64_t>(g.Size(k));
        if (k > end.cdDisk) continue;
        const std::uint64_t from = k == 0 ? g.SigLen() : 0;
        const std::uint64_t to = k == end.cdDisk ? end.cdOffset : g.Size(k);
        Fd in = OpenRead(g.Local(k));
        ok = in.ok() && to >= from && CopyRange(in.get(), from, to - from, out.get(), writeErr);
    }
    std::string newCd;
    if (ok) {
        for (const CdEntry& e : d.entries)
            newCd += RebuildForSingleFile(
                d.cd, e, static_cast<std::uint64_t>(startOf[e.disk] + static_cast<std::int64_t>(e.offset)));
        const std::uint64_t cdAt =
            static_cast<std::uint64_t>(startOf[end.cdDisk] + static_cast<std::int64_t>(end.cdOffset));
        const std::string tailRecords = OneFileEnd(d, cdAt, newCd.size());
        ok = WriteAll(out.get(), newCd.data(), newCd.size()) &&
             WriteAll(out.get(), tailRecords.data(), tailRecords.size());
    }
    if (!ok || !out.Close()) {
        error = writeErr ? "archivio temporaneo: " + ErrorCause(errno) : ErrorCause(errno);
        ::unlink(path.c_str());
        return SplitResult::kWriteFailed;
    }
    return 0;
}

}  // namespace

std::optional<int> SplitArchiveReader::Prepare(const std::string& winPath, Purpose purpose, std::string& hostOut,
                                               std::string& error, const QuestionHandler& ask,
                                               const ZipCallback& progress) {
    State& s = *state_;
    CompleteInterruptedSet(winPath);
    switch (s.Follow(winPath, error)) {
        case State::Seen::NoSet: return std::nullopt;
        case State::Seen::Damaged: return SplitResult::kBadArchive;
        case State::Seen::Set: break;
    }
    if (const std::string* built = s.Built(purpose)) {
        hostOut = *built;
        return 0;
    }
    if (int rc = s.MakeWorkDir(error)) return rc;

    Gatherer g(s.winPath, s.last, s.count, s.copies, s.tempDir, s.prompts, ask, progress);
    // The central directory first: from its first segment to the last.
    SetDirectory d;
    if (int rc = ReadSetDirectory(g, s.last.end, s.count, d, error)) return rc;
    if (purpose == Purpose::List) {
        const std::string path = s.tempDir + "/listing.zip";
        if (int rc = WriteListing(d, path, error)) return rc;
        s.listing = hostOut = path;
        return 0;
    }
    if (int rc = GatherEverySegment(g, s.count, error)) return rc;
    const std::string path = s.tempDir + "/joined.zip";
    if (int rc = WriteJoined(g, d, s.count, path, error)) return rc;
    s.KeepJoined(path);
    hostOut = path;
    return 0;
}

}  // namespace engine
