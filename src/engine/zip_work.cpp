/*
 * Drives the deflating of fresh members and the checking of kept ones through Deflater, then
 * settles which members the archive can hold. Start makes one job for each member not already
 * settled and notes in its Planned entry the run and job that answer for it; Result, Wait and the
 * chunk calls go by that pair. Settle waits for the first run, deflates in further runs what must
 * be made again, judges the outcomes and erases dropped members from the plan. Start must come
 * before the calls that use a run, and Close after them, since it empties the runs.
 */
#include "engine/zip_work.h"

#include <algorithm>

namespace engine::zipadd {

std::string WinRel(std::string_view member) {
    std::string w(member);
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

namespace {

Job FileJob(const ScanEntry& f) {
    Job j;
    j.file = &f;
    return j;
}

}  // namespace

// One pass of the workers: the first does every member, a second one takes
// again the files of kept members found damaged.
struct MemberWork::Run {
    std::vector<Job> jobs;  // a kept member's check has its earlier index
    std::vector<Compressed> results;
    std::unique_ptr<Deflater> deflater;
    DeflateTick tick;
};

MemberWork::MemberWork(const DeflateSettings& settings, SpillFile& spill, const ArchiveCheck* earlier,
                       const std::vector<ScanEntry>& files, WorkReport report)
    : settings_(settings), spill_(spill), earlier_(earlier), files_(files), report_(std::move(report)) {
    // Both lambdas look at earlier_ only when called, so a null one does no harm while the plan
    // has no kept member.
    settings_.check = [this](std::uint32_t index) { return earlier_->Member(index, &Slot(index)); };
    settings_.checkBytes = [this](std::uint32_t index) { return earlier_->At(index).compSize; };
}

// The workers are stopped before the runs they read go.
MemberWork::~MemberWork() {
    for (auto& r : runs_) r->deflater.reset();
}

Job MemberWork::KeptCheck(std::uint32_t index) {
    Job j;
    j.check = index;
    return j;
}

// A place in the sorted slotIndex_ is the same place in slots_, so both take an insertion
// together: with {3, 9}, index 5 goes in at place 1 of each. An insertion shifts the slots after
// it and may move them all, so none may happen while a worker holds a slot.
KeptExtent& MemberWork::Slot(std::uint32_t index) {
    const auto at = std::lower_bound(slotIndex_.begin(), slotIndex_.end(), index);
    const auto k = static_cast<std::size_t>(at - slotIndex_.begin());
    if (at == slotIndex_.end() || *at != index) {
        slotIndex_.insert(at, index);
        slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(k), KeptExtent{});
    }
    return slots_[k];
}

const KeptExtent* MemberWork::FindSlot(std::uint32_t index) const {
    const auto at = std::lower_bound(slotIndex_.begin(), slotIndex_.end(), index);
    return at != slotIndex_.end() && *at == index ? &slots_[at - slotIndex_.begin()] : nullptr;
}

// The latest knowledge wins: a slot filled by a check, then an extent proved before the workers
// started, then what the archive records. soundFirst_ is empty when the copies are read back,
// hence the size test.
KeptExtent MemberWork::Extent(const Planned& p) const {
    if (const KeptExtent* e = FindSlot(p.oldIndex)) return *e;
    if (p.oldIndex < soundFirst_.size() && soundFirst_[p.oldIndex]) return checkedFirst_[p.oldIndex];
    return earlier_->RecordedExtent(p.oldIndex);
}

std::string MemberWork::Named(const Job& j) const {
    return WinRel(j.file ? j.file->Member() : earlier_->ListedName(j.check));
}

void MemberWork::StartRun(Run& r) {
    // The run must already be the last of runs_. Later runs add the first one's bytes, so the
    // progress goes on from there instead of starting at zero.
    const std::size_t n = runs_.size() - 1;
    r.tick = [this, &r, n](std::size_t f, int pct, std::uint64_t done) {
        return report_(Named(r.jobs[f]), pct, done + (n > 0 ? runs_[0]->deflater->BytesDone() : 0));
    };
    r.deflater = std::make_unique<Deflater>(r.jobs, settings_, spill_, r.results);
}

void MemberWork::Start(std::vector<Planned>& plan, bool copiesReadBack, std::uint64_t& freshBytes,
                       std::uint64_t& keptBytes) {
    freshBytes = keptBytes = 0;
    if (earlier_) {
        // Members this engine wrote are proved sound by the CRC of their
        // bytes: their copies as they are read back, or else in large reads
        // on every core before the workers start. The writer then need not
        // wait for each. Members of other tools, and any found damaged, are
        // inflated by the workers.
        if (copiesReadBack) {
            // Settled on trust for now: CopiesDamaged may still find the member bad, and Judge
            // then overturns this.
            for (Planned& p : plan)
                if (p.kind == Planned::Keep && earlier_->Recorded(p.oldIndex)) p.settled = true;
        } else {
            std::vector<std::uint32_t> kept;
            for (const Planned& p : plan)
                if (p.kind == Planned::Keep) kept.push_back(p.oldIndex);
            checkedFirst_.resize(earlier_->Count());
            soundFirst_.assign(earlier_->Count(), 0);
            earlier_->CheckKnownExtents(kept, checkedFirst_, soundFirst_, settings_.workers);
            for (Planned& p : plan)
                if (p.kind == Planned::Keep && soundFirst_[p.oldIndex]) p.settled = true;
        }
    }
    auto first = std::make_unique<Run>();
    std::size_t jobs = 0;
    for (const Planned& p : plan) jobs += !p.settled;
    first->jobs.reserve(jobs);
    // The slots of the checks, made before the workers start.
    std::vector<std::uint32_t> checked;
    for (Planned& p : plan) {
        p.run = 0;
        // A settled member gets the number of the next job, which is not its own: fresh, settled,
        // fresh are numbered 0, 1, 1. Its Result must therefore not be read.
        p.job = static_cast<std::uint32_t>(first->jobs.size());
        if (p.settled) {
            keptBytes += earlier_->At(p.oldIndex).compSize;
        } else if (p.kind == Planned::Fresh) {
            first->jobs.push_back(FileJob(files_[p.file]));
            freshBytes += files_[p.file].size;
        } else {
            first->jobs.push_back(KeptCheck(p.oldIndex));
            checked.push_back(p.oldIndex);
            // Counted twice, as it is read once by the check and once by the copy: 1000 compressed
            // bytes add 2000 here, but 1000 for a settled member.
            keptBytes += 2 * earlier_->At(p.oldIndex).compSize;
        }
    }
    // Slot searches by halves, so the indices must be in order and without repeats: {7, 2, 7}
    // becomes {2, 7}. With each check's index present before StartRun, the workers' calls to Slot
    // find their place and never insert.
    std::sort(checked.begin(), checked.end());
    checked.erase(std::unique(checked.begin(), checked.end()), checked.end());
    slotIndex_ = std::move(checked);
    slots_.assign(slotIndex_.size(), KeptExtent{});
    runs_.push_back(std::move(first));
    StartRun(*runs_.back());
}

bool MemberWork::Wait(const Planned& p) {
    Run& r = *runs_[p.run];
    return r.deflater->WaitFor(p.job, r.tick);
}

const Compressed& MemberWork::Result(const Planned& p) const { return runs_[p.run]->results[p.job]; }

std::uint32_t MemberWork::Chunks(const Planned& p) const { return runs_[p.run]->deflater->Chunks(p.job); }

bool MemberWork::WaitChunk(const Planned& p, std::uint32_t chunk) {
    Run& r = *runs_[p.run];
    return r.deflater->WaitForChunk(p.job, chunk, r.tick);
}

const Segment* MemberWork::Chunk(const Planned& p, std::uint32_t chunk) const {
    return runs_[p.run]->deflater->Chunk(p.job, chunk);
}

void MemberWork::ReleaseChunk(const Planned& p, std::uint32_t chunk) {
    runs_[p.run]->deflater->ReleaseChunk(p.job, chunk);
}

void MemberWork::Release(const Planned& p) { runs_[p.run]->deflater->Release(p.job); }

bool MemberWork::Cancelled() const {
    return std::any_of(runs_.begin(), runs_.end(), [](const auto& r) { return r->deflater->Cancelled(); });
}

int MemberWork::SpillError() const { return spill_.Error(); }

bool MemberWork::CopiesDamaged(const std::vector<std::uint32_t>& oldIndices) {
    bool any = false;
    for (const std::uint32_t i : oldIndices) {
        // A local, not a slot, since these members may have none and adding one could move the
        // others. Only dataSound is kept from it, for DataSound to find.
        KeptExtent extent;
        std::string why = earlier_->Member(i, &extent);
        if (why.empty()) continue;
        damagedCopies_[i] = std::move(why);
        if (extent.dataSound) soundData_.insert(i);
        any = true;
    }
    return any;
}

void MemberWork::Close() {
    for (auto& r : runs_) r->deflater.reset();
    // Swapping with an empty vector gives the memory back, which clear() need not do. The
    // deflaters go first because their checks write into the slots.
    std::vector<std::unique_ptr<Run>>().swap(runs_);
    std::vector<KeptExtent>().swap(slots_);
    std::vector<std::uint32_t>().swap(slotIndex_);
    std::vector<KeptExtent>().swap(checkedFirst_);
    std::vector<char>().swap(soundFirst_);
}

void MemberWork::Refuse(Settled& s, std::string why) {
    s.refused = std::move(why) + "; nessun file da cui riprenderlo, l'archivio resta com'era";
}

// Points each member at its job in a new run, so that Result then gives the new outcome and no
// longer the old one. An empty list starts no workers and counts as done.
bool MemberWork::DeflateAgain(const std::vector<Planned*>& members) {
    auto again = std::make_unique<Run>();
    for (Planned* p : members) {
        p->run = static_cast<std::uint8_t>(runs_.size());
        p->job = static_cast<std::uint32_t>(again->jobs.size());
        again->jobs.push_back(FileJob(files_[p->file]));
    }
    if (again->jobs.empty()) return true;
    runs_.push_back(std::move(again));
    StartRun(*runs_.back());
    return runs_.back()->deflater->WaitAll(runs_.back()->tick);
}

std::string MemberWork::OldPath(const Planned& p, const std::string& winBase) const {
    return winBase + WinRel(earlier_->ListedName(p.oldIndex));
}

// The member is only marked here. Settle erases it at the end, because the retake list holds
// pointers into the plan.
void MemberWork::DropKept(Planned& p, Settled& s, const std::string& winBase, const std::string& why,
                          const std::string& then) const {
    s.leftOut.push_back({OldPath(p, winBase), std::string(kDamagedKept) + " (" + why + "), " + then});
    p.drop = true;
    s.keptDropped = true;
}

// False only when the add is refused; a dropped member still gives true, and the judging goes on.
bool MemberWork::Judge(Planned& p, Settled& s, const std::string& winBase, std::vector<Planned*>& retake) {
    std::string cause;
    if (p.settled) {  // sound, unless its copy proved it damaged
        // Only a kept member is looked up: the oldIndex of a fresh one could at best name the
        // member it replaces, not its own data.
        const auto d = p.kind == Planned::Keep ? damagedCopies_.find(p.oldIndex) : damagedCopies_.end();
        if (d == damagedCopies_.end()) return true;
        cause = d->second;
        p.settled = false;
    } else {
        const Compressed& r = Result(p);
        if (r.ok) return true;
        cause = r.cause;
    }
    if (p.kind == Planned::Fresh) {
        s.leftOut.push_back({winBase + WinRel(files_[p.file].Member()), cause});
        if (!p.replacesOld) {
            p.drop = true;
            return true;
        }
        // Its earlier member stays, checked here: this happens seldom.
        p.kind = Planned::Keep;
        p.file = Planned::kNoFile;
        // This may insert a slot, which is allowed as Settle has waited for the runs started so
        // far. DataSound below, and Extent later, read the slot filled here.
        const std::string why = earlier_->Member(p.oldIndex, &Slot(p.oldIndex));
        p.settled = why.empty();
        if (!p.settled && DataSound(p)) {
            Refuse(s, OldPath(p, winBase) + ": " + why);
            return false;
        }
        if (!p.settled) DropKept(p, s, winBase, why, "non salvato");
    } else if (p.file == Planned::kNoFile) {
        if (DataSound(p)) {
            Refuse(s, OldPath(p, winBase) + ": " + cause);
            return false;
        }
        DropKept(p, s, winBase, cause, "file non presente: non salvato");
    } else {
        // Put aside rather than deflated at once, so that a single further run takes all such
        // members together.
        retake.push_back(&p);
    }
    return true;
}

bool MemberWork::Retake(const std::vector<Planned*>& retake, Settled& s, const std::string& winBase) {
    for (Planned* p : retake) {
        p->kind = Planned::Fresh;
        p->replacesOld = true;
    }
    if (!DeflateAgain(retake)) return false;
    for (Planned* p : retake) {
        // DeflateAgain has changed the member's run and job, so this is the outcome of its file,
        // not of the failed check.
        const Compressed& r = Result(*p);
        const std::string path = winBase + WinRel(files_[p->file].Member());
        if (r.ok) {
            s.retaken.push_back({path, std::string(kDamagedKept) + ", ripreso dal file"});
        } else {
            s.leftOut.push_back({path, std::string(kDamagedKept) + ", file non leggibile: " + r.cause.str()});
            // There is no falling back on the earlier member as Judge does for a fresh one, since
            // that member is already known to be damaged.
            p->drop = true;
            s.keptDropped = true;
        }
    }
    return true;
}

MemberWork::Settled MemberWork::Settle(std::vector<Planned>& plan, const std::string& winBase) {
    Settled s;
    // Every outcome first; then the fresh members already written and given
    // back are deflated again.
    if (!runs_[0]->deflater->WaitAll(runs_[0]->tick)) {
        s.stopped = true;
        return s;
    }
    // Must come before the judging, which reads the new outcome: a file that can no longer be read
    // the second time is then treated like one that failed at first.
    std::vector<Planned*> released;
    for (Planned& p : plan)
        if (!p.drop && p.kind == Planned::Fresh && Result(p).released) released.push_back(&p);
    if (!DeflateAgain(released)) {
        s.stopped = true;
        return s;
    }
    std::vector<Planned*> retake;
    // A refusal returns at once with the plan half judged and its dropped members still in it, so
    // the caller must look at refused and stopped before using the plan.
    for (Planned& p : plan)
        if (!p.drop && !Judge(p, s, winBase, retake)) return s;
    if (!retake.empty() && !Retake(retake, s, winBase)) {
        s.stopped = true;
        return s;
    }
    // Only now are the pointers in retake done with, so the entries may move. Run and job travel
    // with each entry, and Result still finds the right data.
    plan.erase(std::remove_if(plan.begin(), plan.end(), [](const Planned& p) { return p.drop; }), plan.end());
    for (Planned& p : plan) p.settled = true;
    return s;
}

}  // namespace engine::zipadd
