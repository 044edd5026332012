#include "engine/TUnzipFile.h"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/engine_check.h"
#include "engine/local_time.h"
#include "engine/split_archive.h"
#include "engine/unzip_extract.h"
#include "engine/unzip_index.h"
#include "engine/unzip_run.h"
#include "engine/zip_central.h"
#include "engine/zip_names.h"
#include "engine/zip_recover.h"
#include "system/paths.h"

namespace engine {

using platform::HostPath;
using platform::UpperAZ;

namespace {
int EventIntervalMs() { return seams::EventInterval ? seams::EventInterval() : 5; }

// Progress events are paced: each one lets the window system run, which costs
// far more than extracting a small member.
class Pacer {
public:
    bool Due() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(EventIntervalMs())) return false;
        last_ = now;
        return true;
    }

private:
    std::chrono::steady_clock::time_point last_{};
};

int Percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 100;
    return static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
}
}  // namespace

struct TUnzipFile::Opened {
    std::string zipFileText;  // lpszZipFile it was opened for
    std::string hostPath;
    ArchiveFile file;
    // The directory's records, where each starts, and the member a listing
    // made of one last. A listing makes its members one at a time: made all
    // at once, they take several times the memory of the records and most
    // of a listing's time. The first extraction makes them all (cd.members)
    // and lets the records go. The members found by their local headers, in
    // an archive whose directory cannot be read, are made as they are found.
    CentralDirectory cd;
    std::vector<std::uint64_t> starts;
    ZipMember listed;
    bool made = false;  // cd.members holds every member
    // Why the directory could not be read, when the members were found by
    // their local headers; the headers found whose members cannot be restored.
    std::string damage;
    std::vector<TUnzipFailure> unrecoverable;
    // Built on the first extraction, and kept with the records for the next
    // batch: the members by name and by where their headers are. An
    // extraction too makes each member from its record as it needs it.
    bool indexed = false;
    MemberNames names;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byOffset;

    std::size_t Count() const { return made ? cd.members.size() : starts.size(); }
    ArchiveReader Reader() const {
        ArchiveReader r;
        r.file = &file;
        r.cd = &cd;
        r.byOffset = &byOffset;
        r.starts = made ? nullptr : &starts;
        return r;
    }
    const ZipMember& Member(std::size_t k) { return Reader().Member(static_cast<std::uint32_t>(k), listed); }

    // A listing starts the index on a thread of its own: with a million
    // members it takes a few tenths of a second, which the first batch of a
    // restore would otherwise spend with its progress window standing still.
    // Until the thread is joined it alone touches the index; the records it
    // reads stay as they are until then.
    void IndexInBackground() {
        if (indexing.joinable() || indexed) return;  // the flag is the thread's until it is joined
        indexing = std::jthread([this](std::stop_token stop) { BuildIndex(stop); });
    }
    void Index() {
        if (indexing.joinable()) indexing.join();
        if (!indexed) BuildIndex();
    }

    // The members by their local headers, when the directory could not be
    // read for `why`; false when the file holds no local header either.
    bool Recover(const std::string& why) {
        RecoveredMembers found;
        if (!RecoverMembers(file, found)) return false;
        cd = std::move(found.cd);
        starts.clear();
        made = true;
        damage = why;
        for (const LostMember& l : found.lost) unrecoverable.push_back({NameInText(l.name), l.cause});
        return true;
    }

private:
    // A listing that is all there is to do (the component goes first) stops
    // the thread halfway, the index left unmade.
    void BuildIndex(const std::stop_token& stop = {}) {
        const ArchiveReader r = Reader();
        const std::size_t n = Count();
        ZipMember room;  // its own: a listing may be using `listed` meanwhile
        names.Reserve(n);
        byOffset.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i % 4096 == 0 && stop.stop_requested()) {
                names = {};
                byOffset = {};
                return;
            }
            const ZipMember& m = r.Member(i, room);
            names.Add(i, m.name);
            byOffset.emplace_back(m.localOffset, i);
        }
        std::sort(byOffset.begin(), byOffset.end());
        indexed = true;
    }

    // Last, so that it is stopped and joined before anything it reads goes.
    std::jthread indexing;
};

// Listings of the destination's directories, kept between batches.
struct TUnzipFile::Destination {
    std::string hostPath;
    FoldListings listings;
};

TUnzipFile::TUnzipFile()
    : status_(EngineStatusFor(EngineUser::Unzip)), split_(std::make_unique<SplitArchiveReader>()) {}

TUnzipFile::~TUnzipFile() = default;

int TUnzipFile::Execute(int action) {
    if (busy_) {
        errorText_ = "estrazione già in corso";
        return kBusy;
    }
    if (status_ != EngineStatus::Ready) {
        errorText_ = "motore zip non disponibile";
        return kEngineMissing;
    }
    busy_ = true;
    errorText_.clear();
    memberFailures_.clear();
    // The zone as it is now for the dates of this action (a listing's next
    // member goes on with the zone its count started with).
    if (action != kActionNextMember) ReloadTimeZone();
    int rc;
    switch (action) {
        case kActionCount: rc = Count(); break;
        case kActionNextMember: rc = NextMember(); break;
        case kActionExtract: rc = Extract(); break;
        default: errorText_ = "azione " + std::to_string(action) + " non disponibile"; rc = kBadAction;
    }
    busy_ = false;
    return rc;
}

TUnzipFile::Opened* TUnzipFile::Archive(int& rc, bool forExtraction) {
    rc = 0;
    std::optional<std::string> host;
    std::string local, splitWhy;
    const auto purpose = forExtraction ? SplitArchiveReader::Purpose::Extract : SplitArchiveReader::Purpose::List;
    const ZipCallback major = OnMajorCallback;  // a copy: the event may change the property
    if (const auto split = split_->Prepare(lpszZipFile, purpose, local, splitWhy, OnQuestion, major)) {
        if (*split != 0) {
            opened_.reset();
            errorText_ = lpszZipFile + ": " + splitWhy;
            rc = kArchiveError;
            return nullptr;
        }
        host = local;
    } else {
        host = HostPath(lpszZipFile);
    }
    if (!host) {
        opened_.reset();
        errorText_ = lpszZipFile + ": percorso non raggiungibile";
        rc = kArchiveError;
        return nullptr;
    }
    if (opened_ && opened_->hostPath == *host && SameArchiveFile(*host, opened_->file)) {
        opened_->zipFileText = lpszZipFile;
        return opened_.get();
    }
    opened_.reset();
    next_ = 0;
    auto o = std::make_unique<Opened>();
    o->zipFileText = lpszZipFile;
    o->hostPath = *host;
    std::string why;
    const bool open = OpenArchiveFile(*host, o->file, why);
    // A damaged directory: the members its local headers show.
    if (!open || (++directoryReads_, !ReadCentralRecords(o->file, o->cd, o->starts, why) &&
                                         (!DirectoryDamaged(why) || !o->Recover(why)))) {
        errorText_ = lpszZipFile + ": " + why;
        rc = kArchiveError;
        return nullptr;
    }
    opened_ = std::move(o);
    return opened_.get();
}

int TUnzipFile::Count() {
    damage_.clear();
    unrecoverable_.clear();
    int rc;
    Opened* a = Archive(rc);
    if (!a) return rc;
    ReturnCount = static_cast<int>(std::min<std::size_t>(a->Count(), INT32_MAX));
    damage_ = a->damage;
    unrecoverable_ = a->unrecoverable;
    next_ = static_cast<std::size_t>(std::max(0, IndexofItem));
    a->IndexInBackground();
    return 0;
}

int TUnzipFile::NextMember() {
    // The members of the directory that action 1 counted: a listing is one
    // snapshot, even if the file is replaced halfway through it.
    Opened* a = opened_ && opened_->zipFileText == lpszZipFile ? opened_.get() : nullptr;
    if (!a) {
        int rc;
        if (!(a = Archive(rc))) return rc;
    }
    if (next_ >= a->Count()) {
        errorText_ = lpszZipFile + ": nessun altro elemento";
        return kNoMoreMembers;
    }
    const ZipMember& m = a->Member(next_++);
    ItemInfo.szFileName = m.name;
    ItemInfo.oSize = m.size;
    ItemInfo.szDateTime = MemberDateTimeText(m);
    return 0;
}

int TUnzipFile::Extract() {
    // Copies: a progress event may change the properties.
    const std::string archiveText = lpszZipFile;
    const ZipCallback major = OnMajorCallback, minor = OnMinorCallback;
    int rc;
    Opened* a = Archive(rc, true);
    if (!a) return rc;
    a->Index();

    const auto destHost = HostPath(lpszDestination);
    if (!destination_ || !destHost || destination_->hostPath != *destHost) {
        destination_ = std::make_unique<Destination>();
        destination_->hostPath = destHost.value_or("");
    }
    DestinationTree tree(destination_->listings);
    std::string why = "percorso non raggiungibile";
    if (!destHost || !tree.Open(*destHost, why)) {
        errorText_ = lpszDestination + ": " + why;
        return kDestinationError;
    }

    // The members the spec names, in archive order: exact names first, else
    // without regard to case; a name the archive holds twice selects both.
    const ArchiveReader reader = a->Reader();
    ZipMember room;  // the calling thread's, for the member it names
    const auto nameOf = [&](std::uint32_t i) -> std::string_view { return reader.Member(i, room).name; };
    std::vector<TUnzipFailure>& lines = memberFailures_;
    std::vector<std::uint32_t> chosen;
    ForEachFileSpecName(lpszFileSpec, [&](const std::string& wanted) {
        if (!a->names.Find(wanted, nameOf, chosen)) lines.push_back({NameInText(wanted), "non presente nell'archivio"});
    });
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());

    std::uint64_t total = 0, before = 0;
    for (std::uint32_t i : chosen) total += reader.Size(i);

    Pacer pacer;
    bool cancelled = false;
    auto report = [&](const std::string& item, std::uint64_t memberDone, std::uint64_t memberSize, bool force) {
        if (!force && !pacer.Due()) return;
        bool cancel = false;
        if (minor) minor(item, Percent(memberDone, memberSize), cancel);
        if (major) major(archiveText, Percent(before + memberDone, total), cancel);
        cancelled = cancelled || cancel;
    };
    if (!pool_) pool_ = std::make_unique<ExtractionPool>();
    std::size_t at = 0;            // the position `before` counts up to
    std::size_t shown = SIZE_MAX;  // the position whose member `current` is
    const ZipMember* current = nullptr;
    const auto memberAt = [&](std::size_t k) -> const ZipMember& {
        if (k != shown) current = &reader.Member(chosen[k], room), shown = k;
        return *current;
    };
    const std::vector<std::pair<std::size_t, std::string>> failures =
        ExtractMembers(reader, chosen, tree, *pool_, UsableCores(), [&](std::size_t k, std::uint64_t done) {
            for (; at < k; ++at) before += reader.Size(chosen[at]);
            const ZipMember& m = memberAt(k);
            report(m.name, done, m.size, false);
            return !cancelled;
        });
    for (const auto& [k, cause] : failures) lines.push_back({NameInText(memberAt(k).name), cause});
    for (; at + 1 < chosen.size(); ++at) before += reader.Size(chosen[at]);
    if (!chosen.empty()) {
        const ZipMember& last = memberAt(chosen.size() - 1);
        report(last.name, last.size, last.size, true);
    }
    if (lines.empty()) return 0;
    for (const TUnzipFailure& line : lines) {
        if (!errorText_.empty()) errorText_ += '\n';
        errorText_ += line.Name + ": " + line.Cause;
    }
    return kIncomplete;
}

}  // namespace engine
