#include "engine/TUnzipFile.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <vector>

#include "engine/engine_check.h"
#include "engine/local_time.h"
#include "engine/split_archive.h"
#include "engine/unzip_extract.h"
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
    // Built on the first extraction.
    bool indexed = false;
    std::unordered_map<std::string, std::vector<std::uint32_t>> byName, byFolded;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byOffset;

    std::size_t Count() const { return made ? cd.members.size() : starts.size(); }
    const ZipMember& Member(std::size_t k) {
        if (made) return cd.members[k];
        MemberOfRecord(file, cd, starts[k], listed);
        return listed;
    }

    void Index() {
        if (indexed) return;
        indexed = true;
        if (!made) {
            made = true;
            cd.members.resize(starts.size());
            for (std::size_t k = 0; k < starts.size(); ++k) MemberOfRecord(file, cd, starts[k], cd.members[k]);
            std::vector<unsigned char>().swap(cd.records);
        }
        byOffset.reserve(cd.members.size());
        for (std::uint32_t i = 0; i < cd.members.size(); ++i) {
            const std::string slashed = SlashedName(cd.members[i].name);
            byFolded[UpperAZ(slashed)].push_back(i);
            byName[slashed].push_back(i);
            byOffset.emplace_back(cd.members[i].localOffset, i);
        }
        std::sort(byOffset.begin(), byOffset.end());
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
    std::vector<TUnzipFailure>& lines = memberFailures_;
    std::vector<std::uint32_t> chosen;
    for (const std::string& wanted : SplitFileSpec(lpszFileSpec)) {
        const std::string slashed = SlashedName(wanted);
        const std::vector<std::uint32_t>* hits = nullptr;
        if (auto it = a->byName.find(slashed); it != a->byName.end())
            hits = &it->second;
        else if (auto f = a->byFolded.find(UpperAZ(slashed)); f != a->byFolded.end())
            hits = &f->second;
        if (!hits) {
            lines.push_back({NameInText(wanted), "non presente nell'archivio"});
            continue;
        }
        chosen.insert(chosen.end(), hits->begin(), hits->end());
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());

    std::uint64_t total = 0, before = 0;
    for (std::uint32_t i : chosen) total += a->cd.members[i].size;

    Pacer pacer;
    bool cancelled = false;
    auto report = [&](const std::string& item, std::uint64_t memberDone, std::uint64_t memberSize, bool force) {
        if (!force && !pacer.Due()) return;
        bool cancel = false;
        if (minor) minor(item, Percent(memberDone, memberSize), cancel);
        if (major) major(archiveText, Percent(before + memberDone, total), cancel);
        cancelled = cancelled || cancel;
    };
    ArchiveReader reader{&a->file, &a->cd, &a->byOffset};
    std::size_t at = 0;  // the position `before` counts up to
    const std::vector<std::string> failures =
        ExtractMembers(reader, chosen, tree, UsableCores(), [&](std::size_t k, std::uint64_t done) {
            for (; at < k; ++at) before += a->cd.members[chosen[at]].size;
            const ZipMember& m = a->cd.members[chosen[k]];
            report(m.name, done, m.size, false);
            return !cancelled;
        });
    for (std::size_t k = 0; k < chosen.size(); ++k)
        if (!failures[k].empty()) lines.push_back({NameInText(a->cd.members[chosen[k]].name), failures[k]});
    for (; at + 1 < chosen.size(); ++at) before += a->cd.members[chosen[at]].size;
    if (!chosen.empty()) {
        const ZipMember& last = a->cd.members[chosen.back()];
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
