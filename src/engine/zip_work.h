#pragma once
// The work phase of an add: fresh members deflated, and kept members that
// carry no CRC of their bytes checked (inflated, their CRC compared), on the
// workers, in archive order, while the writer follows; the others are proved
// by the read-back of their copies. Once every outcome is known, a file that
// proved unreadable drops out (its earlier member, if any, stays once
// checked) and a kept member found damaged, by its check or by its copy, is
// taken again from its file, or dropped when there is none: damage in the
// earlier archive is never carried forward.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/zip_deflate.h"
#include "engine/zip_plan.h"
#include "engine/zip_verify.h"

namespace engine::zipadd {

// Progress of the work: the member at hand (as the progress names it), its
// percentage, and the bytes done so far. False cancels.
using WorkReport = std::function<bool(const std::string& item, int percent, std::uint64_t done)>;

class MemberWork {
public:
    // `earlier` (null for a new archive) and `files` outlive the work.
    MemberWork(const DeflateSettings& settings, SpillFile& spill, const ArchiveCheck* earlier,
               const std::vector<ScanEntry>& files, WorkReport report);
    ~MemberWork();

    // Starts on every member of `plan` that needs it: returns the bytes the
    // add will read, fresh (deflated) and kept (copied, and checked before
    // when they carry no CRC of their bytes). With `copiesReadBack` the kept
    // members that carry it are proved by the read-back of their copies (see
    // CopiesDamaged); without, they are checked by it here.
    void Start(std::vector<Planned>& plan, bool copiesReadBack, std::uint64_t& freshBytes, std::uint64_t& keptBytes);
    // Waits for the outcome of `p` (and of every member before it). False when
    // the work was cancelled or the spill file failed.
    bool Wait(const Planned& p);
    // Whether `p` must wait for an outcome before it is written.
    static bool NeedsOutcome(const Planned& p) { return p.kind == Planned::Fresh || !p.settled; }
    const Compressed& Result(const Planned& p) const;
    // A fresh member deflated in chunks, written as they come (Deflater's
    // calls of the same names): how many, waiting for one (false as Wait),
    // its data (null when it could not be made), its memory given back.
    std::uint32_t Chunks(const Planned& p) const;
    bool WaitChunk(const Planned& p, std::uint32_t chunk);
    const Segment* Chunk(const Planned& p, std::uint32_t chunk) const;
    void ReleaseChunk(const Planned& p, std::uint32_t chunk);
    // Gives back the memory of a fresh member once it is written; should the
    // archive be written again, Settle deflates it anew from its file.
    void Release(const Planned& p);
    // A kept member's place in the earlier archive, once its check is done.
    KeptExtent Extent(const Planned& p) const;

    // Kept members (by their earlier index) whose copies did not read back
    // as they were: each is checked again where it stands in the earlier
    // archive. True when any is damaged there; Settle then takes it again
    // from its file or leaves it out. False: the copies went wrong.
    bool CopiesDamaged(const std::vector<std::uint32_t>& oldIndices);

    // What Settle found.
    struct Settled {
        bool stopped = false;      // cancelled, or the spill file failed
        bool keptDropped = false;  // a member of the earlier archive is left out
        std::vector<LeftOut> leftOut, retaken;
        // A kept member whose data is sound but whose header disagrees with
        // its record, with no file to take it again from: what to say. The
        // add then leaves the earlier archive as it is rather than lose it.
        std::string refused;
    };
    // Once every outcome is known: drops what cannot be written, takes damaged
    // kept members again, and leaves every member of `plan` settled and sound.
    // `winBase` is the item list's directory, for the names in the lists.
    Settled Settle(std::vector<Planned>& plan, const std::string& winBase);
    // Settle refuses the add, saying `why`.
    static void Refuse(Settled& s, std::string why);
    // Settle's steps: the members deflated again from their files (false
    // when stopped); one member's outcome judged, dropped or put aside to be
    // taken again (false when the add is refused); the damaged kept ones
    // taken again.
    bool DeflateAgain(const std::vector<Planned*>& members);
    bool Judge(Planned& p, Settled& s, const std::string& winBase, std::vector<Planned*>& retake);
    bool Retake(const std::vector<Planned*>& retake, Settled& s, const std::string& winBase);
    std::string OldPath(const Planned& p, const std::string& winBase) const;
    void DropKept(Planned& p, Settled& s, const std::string& winBase, const std::string& why,
                  const std::string& then) const;

    bool Cancelled() const;
    int SpillError() const;
    // Once the archive is written: stops the workers and gives back what the
    // work kept per member. Nothing may be asked of it after.
    void Close();

private:
    struct Run;
    void StartRun(Run& r);
    Job KeptCheck(std::uint32_t index);

    // Where the kept members checked here lie, by earlier index (each slot
    // written by its own check); the others lie where the directory says.
    // Slots are made before the workers start, or once they are done.
    KeptExtent& Slot(std::uint32_t index);
    const KeptExtent* FindSlot(std::uint32_t index) const;
    std::string Named(const Job& j) const;

    DeflateSettings settings_;
    SpillFile& spill_;
    const ArchiveCheck* earlier_;
    const std::vector<ScanEntry>& files_;
    WorkReport report_;
    std::vector<std::uint32_t> slotIndex_;  // sorted
    std::vector<KeptExtent> slots_;
    // Without the read-back of the copies: every kept member checked before
    // the write, by earlier index (those found sound; the others have slots).
    std::vector<KeptExtent> checkedFirst_;
    std::vector<char> soundFirst_;
    std::unordered_map<std::uint32_t, std::string> damagedCopies_;  // earlier index -> what is wrong
    std::unordered_set<std::uint32_t> soundData_;  // of those, the ones whose data is sound all the same
    // Whether a kept member found wrong has sound data all the same.
    bool DataSound(const Planned& p) const {
        const KeptExtent* e = FindSlot(p.oldIndex);
        return soundData_.count(p.oldIndex) != 0 || (e && e->dataSound);
    }
    std::vector<std::unique_ptr<Run>> runs_;
};

// A member's name as the progress and the lists show it: "\\"-separated.
std::string WinRel(std::string_view member);

// What a damaged kept member is called in the lists.
inline constexpr char kDamagedKept[] = "membro danneggiato nell'archivio precedente";

}  // namespace engine::zipadd
