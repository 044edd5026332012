#include "engine/unzip_run.h"
#include "engine/zip_library.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/zip_names.h"
#include "system/bytes_text.h"

namespace engine {

using platform::UpperAZ;

namespace {

// Member data held in memory at once, over all threads (a member inflated in
// one piece holds its compressed and its inflated bytes).
constexpr std::size_t kMemoryBudget = 96u << 20;

// Positions planned and followed at once: what a position costs while it is
// (a slot, its conflicts, its run) is held for this many only, whatever the
// length of the list. Each stretch starts once the one before is done, which
// costs little at this length: the runs grow short towards its end.
constexpr std::size_t kStretch = 16384;

const char* const kCancelled = "estrazione annullata";

// Descriptors that waiting files may hold, and as many again for the
// directories of the runs taken: a quarter of the process's limit each leaves
// room for the directories entered (see DestinationTree) and the rest of the
// program at the usual 1024.
std::size_t WaitingDescriptors() {
    rlimit rl{};
    const std::size_t limit = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                                  ? static_cast<std::size_t>(rl.rlim_cur)
                                  : 1024;
    return std::clamp<std::size_t>(limit / 4, 64, 8192);
}

// A sleeping place for the threads of a run. The state they wait on is in
// atomics; a thread that changes it wakes the sleepers when there are any.
// Waits are short, so that a wake-up missed in a race costs a moment only.
class Sleep {
public:
    void Wait() {
        std::unique_lock lk(mu_);
        ++sleepers_;
        cv_.wait_for(lk, std::chrono::milliseconds(1));
        --sleepers_;
    }
    void Wake() {
        if (sleepers_.load() == 0) return;
        std::lock_guard lk(mu_);
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::atomic<int> sleepers_{0};
};

// The positions of one stretch of the list (see ExtractMembers), worked on
// by `threads` threads of a pool, each calling Work.
class Run {
public:
    Run(const ArchiveReader& reader, const std::uint32_t* chosen, std::size_t count, DestinationTree& tree,
        MemoryBudget& budget, unsigned threads)
        : reader_(reader),
          chosen_(chosen),
          count_(count),
          tree_(tree),
          slots_(count),
          budget_(budget),
          threads_(std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, count))))),
          namers_(threads_ > 4 ? 2 : 1) {
        // A waiting file that is unnamed holds a descriptor, the others wait
        // under a temporary name (which costs a rename); each run taken holds
        // its directory open while its files wait. Far enough ahead that the
        // threads go on while a large member holds up the calling thread.
        openWindow_ = WaitingDescriptors();
        runsAhead_ = std::min<std::size_t>(openWindow_, 1024);
        Plan();
    }

    unsigned Threads() const { return threads_; }
    void Work();
    // Results by position; `cancelled` tells whether the operator stopped it.
    std::vector<std::string> Go(const MemberProgress& progress, bool& cancelled);

private:
    enum State : int { kQueued, kWorking, kWaiting, kDone };
    enum Verdict : int { kNoVerdict, kPlace, kDrop };
    struct Slot {
        // Written by the worker before it publishes `state`; read by others after.
        PreparedMember prepared;
        std::uint64_t dataStart = 0;
        std::string failure;
        std::atomic<int> state{kQueued};
        // From the calling thread, once it passed the member's events (a drop
        // comes with `failure` set).
        std::atomic<int> verdict{kNoVerdict};
        std::mutex progressMu;
        std::vector<std::uint64_t> progress;  // posted by the worker, not yet seen
    };
    static constexpr std::size_t kNone = SIZE_MAX;
    // Long enough that threads are mostly in different directories, short
    // enough that a directory of many files, or of large ones, is written by
    // several (where members are large, their names cost little).
    static constexpr std::size_t kRunMax = 256;
    static constexpr std::uint64_t kRunBytes = 2u << 20;

    void Plan();
    bool Ready(std::size_t k) const;
    bool TakeRun(std::size_t& at, std::size_t& end);
    // The position of member `index`, or kNone (the list is in archive order).
    std::size_t PositionOf(std::uint32_t index) const;
    bool PlaceOrDrop(std::vector<std::size_t>& mine);
    void Finished(Slot& s, std::string failure);
    bool CancelledAt(std::size_t k) const { return cancelled_.load() && k >= cancelFrom_.load(); }
    void Judge(std::size_t k);

    const ArchiveReader& reader_;
    const std::uint32_t* chosen_;
    std::size_t count_;
    DestinationTree& tree_;
    // For each position, the earlier ones it must wait for (see FindConflicts).
    std::vector<std::vector<std::size_t>> waitFor_;
    // Runs of consecutive positions in one directory, as workers take them:
    // the kernel adds names to a directory one at a time, so threads that
    // write into one directory each mostly wait for the others.
    std::vector<std::size_t> runStart_;  // and, last, the number of positions
    std::vector<std::size_t> runOf_;     // position -> its run
    std::vector<Slot> slots_;
    std::size_t openWindow_ = 0, runsAhead_ = 0;
    std::atomic<std::size_t> nextRun_{0};    // the next run a worker takes
    std::atomic<std::size_t> openFiles_{0};  // waiting files that hold a descriptor
    std::atomic<std::size_t> finished_{0};
    std::atomic<std::size_t> cancelFrom_{SIZE_MAX};
    std::atomic<bool> cancelled_{false};
    std::atomic<std::size_t> mainAt_{0};  // the slot the calling thread waits for
    std::atomic<std::size_t> passed_{0};  // slots the calling thread has passed
    Sleep workersSleep_, mainSleep_;
    MemoryBudget& budget_;
    unsigned threads_;
    // Threads naming files in one directory at once: one in the kernel and
    // one ready to follow it where threads are many; where they are few, one,
    // and the others write the next files meanwhile (on 2 cores a batch of a
    // restore took a tenth longer with two).
    int namers_;
    ZipMember judged_;  // the calling thread's room for the member it judges
};

// A member whose path is that of an earlier member of the list, or of a
// directory above it, or has an earlier member's path as a directory above
// its own, starts only when that member is done: then the earlier one is the
// one restored and the later one refused, as in a reading from first to last.
// Paths are compared without regard to case (directories are entered so).
//
// Runs of consecutive positions in one directory are what workers take; they
// grow shorter towards the end of the list, so that every thread has work
// until the last members (a restore's batch of a hundred names is mostly one
// directory, which would otherwise be one run on one thread).
void Run::Plan() {
    waitFor_.assign(count_, {});
    std::unordered_map<std::string, std::size_t> named, above;  // path -> last position named so / with it above
    std::vector<std::string> prefixes;
    runStart_.clear();
    runOf_.assign(count_, 0);
    std::string runDir;
    std::uint64_t runBytes = 0;
    ZipMember room;
    for (std::size_t k = 0; k < count_; ++k) {
        const ZipMember& m = reader_.Member(chosen_[k], room);
        // The directory as the archive spells it: a run is only a guess.
        const std::string_view name = m.name;
        const std::size_t slash = name.find_last_of("/\\");
        const std::string_view dir = slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
        const std::size_t runMax = std::clamp<std::size_t>((count_ - k) / (2 * std::size_t{threads_}), 1, kRunMax);
        if (runStart_.empty() || dir != runDir || k - runStart_.back() >= runMax || runBytes >= kRunBytes) {
            runStart_.push_back(k);
            runDir = dir;
            runBytes = 0;
        }
        runBytes += m.size;
        runOf_[k] = runStart_.size() - 1;

        const MemberPathResult where = SafeMemberPath(m.name, m.nameHadNul);
        if (!where.path) continue;
        prefixes.clear();
        std::string key;
        for (const std::string& part : where.path->parts) {
            if (!key.empty()) key += '/';
            key += UpperAZ(part);
            prefixes.push_back(key);
        }
        std::vector<std::size_t>& deps = waitFor_[k];
        for (std::size_t i = 0; i < prefixes.size(); ++i)
            if (auto it = named.find(prefixes[i]); it != named.end()) deps.push_back(it->second);
        if (auto it = above.find(prefixes.back()); it != above.end()) deps.push_back(it->second);
        named[prefixes.back()] = k;
        for (std::size_t i = 0; i + 1 < prefixes.size(); ++i) above[prefixes[i]] = k;
    }
    runStart_.push_back(count_);
}

std::size_t Run::PositionOf(std::uint32_t index) const {
    const std::uint32_t* at = std::lower_bound(chosen_, chosen_ + count_, index);
    return at != chosen_ + count_ && *at == index ? static_cast<std::size_t>(at - chosen_) : kNone;
}

bool Run::Ready(std::size_t k) const {
    for (const std::size_t d : waitFor_[k])
        if (slots_[d].state.load() != kDone) return false;
    return true;
}

void Run::Finished(Slot& s, std::string failure) {
    s.failure = std::move(failure);
    s.state.store(kDone);
    if (finished_.fetch_add(1) + 1 == slots_.size()) mainSleep_.Wake();
}

// The next run, unless it lies too far ahead of the calling thread (after a
// cancel none is: what is left only has to be marked).
bool Run::TakeRun(std::size_t& at, std::size_t& end) {
    const std::size_t runs = runStart_.size() - 1;
    std::size_t r = nextRun_.load();
    for (;;) {
        if (r >= runs) return false;
        const std::size_t head = runOf_[std::min(passed_.load(), slots_.size() - 1)];
        if (r > head + runsAhead_ && !cancelled_.load()) return false;
        if (nextRun_.compare_exchange_weak(r, r + 1)) break;
    }
    at = runStart_[r];
    end = runStart_[r + 1];
    return true;
}

void Run::Work() {
    ZipHandle engine;  // this thread's own, for the methods only the engine knows
    ArchiveReader r = reader_;
    r.engine = &engine;
    r.budget = &budget_;
    std::vector<std::size_t> mine;  // this thread's files waiting for their names
    const std::size_t runs = runStart_.size() - 1;
    std::size_t at = 0, end = 0;  // what is left of the run this thread took
    for (;;) {
        if (PlaceOrDrop(mine)) continue;
        if (at < end || TakeRun(at, end)) {
            const std::size_t k = at++;
            Slot& s = slots_[k];
            if (CancelledAt(k)) {
                Finished(s, kCancelled);
                continue;
            }
            s.state.store(kWorking);
            // Earlier members it conflicts with are taken already, some perhaps
            // by this thread: its own files are placed meanwhile.
            while (!Ready(k) && !CancelledAt(k))
                if (!PlaceOrDrop(mine)) workersSleep_.Wait();
            if (CancelledAt(k)) {
                Finished(s, kCancelled);
                continue;
            }
            const bool mayHold = openFiles_.load() < openWindow_;
            PreparedMember p = PrepareMember(
                r, chosen_[k], tree_,
                [this, &s, k](std::uint64_t done) {
                    {
                        std::lock_guard g(s.progressMu);
                        s.progress.push_back(done);
                    }
                    if (mainAt_.load() == k) mainSleep_.Wake();
                    return !cancelled_.load(std::memory_order_relaxed);
                },
                mayHold);
            s.dataStart = p.dataStart;
            if (p.Waiting()) {
                if (p.fd >= 0) openFiles_.fetch_add(1);
                s.prepared = std::move(p);
                mine.push_back(k);
                s.state.store(kWaiting);
            } else {
                Finished(s, CancelledAt(k) && !p.failure.empty() ? kCancelled : p.failure);
            }
            if (mainAt_.load() == k) mainSleep_.Wake();
            continue;
        }
        if (mine.empty() && nextRun_.load() >= runs) break;
        // About to sleep: the calling thread is to pass what is ready.
        mainSleep_.Wake();
        workersSleep_.Wait();
    }
}

bool Run::PlaceOrDrop(std::vector<std::size_t>& mine) {
    bool did = false;
    for (auto it = mine.begin(); it != mine.end();) {
        Slot& s = slots_[*it];
        const int verdict = s.verdict.load();
        if (verdict == kNoVerdict && !CancelledAt(*it)) {
            ++it;
            continue;
        }
        if (s.prepared.fd >= 0) openFiles_.fetch_sub(1);
        if (verdict == kPlace) {
            PlaceMemberInTurn(s.prepared, tree_, namers_,
                              [this, &s](std::string failure) { Finished(s, std::move(failure)); });
        } else {
            DropMember(s.prepared);
            Finished(s, verdict == kDrop ? s.failure : kCancelled);
        }
        it = mine.erase(it);
        did = true;
    }
    if (did) workersSleep_.Wake();  // room for descriptors
    return did;
}

void Run::Judge(std::size_t k) {
    Slot& s = slots_[k];
    // Refused also when the member before it (by offset) runs into its header;
    // that member's header is read again only when no worker has read it.
    const ZipMember& m = reader_.Member(chosen_[k], judged_);
    std::string overlap = PreviousOverlapRefusal(reader_, m, [this](std::uint32_t index) -> std::uint64_t {
        const std::size_t at = PositionOf(index);
        return at == kNone || slots_[at].state.load() < kWaiting ? 0 : slots_[at].dataStart;
    });
    if (overlap.empty()) {
        s.verdict.store(kPlace);
    } else {
        s.failure = std::move(overlap);
        s.verdict.store(kDrop);
    }
}

std::vector<std::string> Run::Go(const MemberProgress& progress, bool& cancelledOut) {
    const std::size_t n = slots_.size();
    // The calling thread passes every member that is ready in one go, and
    // otherwise sleeps until a worker wakes it: waking it for each member
    // would cost more than most members do.
    bool started = false;  // whether slot k's first event was delivered
    std::size_t k = 0;
    while (k < n) {
        std::size_t end = k;
        while (end < n && slots_[end].state.load() >= kWaiting) ++end;
        bool go = true;
        std::size_t passed = k;  // slots whose events all went without a cancel
        if (end == k) {
            mainAt_.store(k);
            std::vector<std::uint64_t> seen;
            {
                std::lock_guard g(slots_[k].progressMu);
                seen.swap(slots_[k].progress);
            }
            if (started && seen.empty()) {
                if (slots_[k].state.load() < kWaiting) mainSleep_.Wait();
                continue;
            }
            if (!started) go = progress(k, 0);
            started = true;
            for (std::size_t i = 0; go && i < seen.size(); ++i) go = progress(k, seen[i]);
        } else {
            // Ready slots: no worker posts to them any more.
            for (; passed < end; ++passed) {
                if (!started) go = progress(passed, 0);
                started = false;
                std::vector<std::uint64_t>& seen = slots_[passed].progress;
                for (std::size_t i = 0; go && i < seen.size(); ++i) go = progress(passed, seen[i]);
                if (!go) break;
                if (slots_[passed].state.load() == kWaiting) Judge(passed);
            }
            passed_.store(passed);  // runs further on may be taken now
            workersSleep_.Wake();
        }
        if (!go) {
            cancelFrom_.store(passed);
            cancelled_.store(true);
            workersSleep_.Wake();
            break;
        }
        k = passed;
    }
    mainAt_.store(kNone);
    while (finished_.load() < n) mainSleep_.Wait();
    std::vector<std::string> results(n);
    // A member after the cancel that failed on its own, before the workers saw
    // the cancel, was never to be read at all.
    const std::size_t cancelFrom = cancelled_.load() ? cancelFrom_.load() : n;
    for (std::size_t j = 0; j < n; ++j)
        results[j] = j >= cancelFrom && !slots_[j].failure.empty() ? kCancelled : std::move(slots_[j].failure);
    // No worker goes on sleeping with nothing left to do.
    workersSleep_.Wake();
    cancelledOut = cancelled_.load();
    return results;
}

}  // namespace

ExtractionPool::~ExtractionPool() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void ExtractionPool::Loop(unsigned id, std::uint64_t seen) {
    std::unique_lock lk(mu_);
    for (;;) {
        wake_.wait(lk, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        if (id >= wanted_) continue;
        const std::function<void()>* work = work_;
        lk.unlock();
        (*work)();
        lk.lock();
        if (--running_ == 0) done_.notify_all();
    }
}

void ExtractionPool::Start(const std::function<void()>& work, unsigned n) {
    {
        std::lock_guard lk(mu_);
        while (threads_.size() < n) {
            const auto id = static_cast<unsigned>(threads_.size());
            threads_.emplace_back([this, id, g = generation_] { Loop(id, g); });
        }
        work_ = &work;
        wanted_ = n;
        running_ = n;
        ++generation_;
    }
    wake_.notify_all();
}

void ExtractionPool::Join() {
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return running_ == 0; });
}

std::vector<std::pair<std::size_t, std::string>> ExtractMembers(const ArchiveReader& reader,
                                                                const std::vector<std::uint32_t>& chosen,
                                                                DestinationTree& tree, ExtractionPool& pool,
                                                                unsigned threads, const MemberProgress& progress) {
    std::vector<std::pair<std::size_t, std::string>> failures;
    MemoryBudget budget(kMemoryBudget);
    bool cancelled = false;
    for (std::size_t first = 0; first < chosen.size(); first += kStretch) {
        const std::size_t count = std::min(kStretch, chosen.size() - first);
        if (cancelled) {
            for (std::size_t k = first; k < first + count; ++k) failures.emplace_back(k, kCancelled);
            continue;
        }
        Run run(reader, chosen.data() + first, count, tree, budget, threads);
        const std::function<void()> work = [&run] { run.Work(); };
        pool.Start(work, run.Threads());
        std::vector<std::string> results =
            run.Go([&](std::size_t k, std::uint64_t done) { return progress(first + k, done); }, cancelled);
        pool.Join();
        for (std::size_t k = 0; k < count; ++k)
            if (!results[k].empty()) failures.emplace_back(first + k, std::move(results[k]));
    }
    return failures;
}

}  // namespace engine
