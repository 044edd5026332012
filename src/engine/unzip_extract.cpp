#include "engine/unzip_extract.h"

#include <sys/stat.h>

#include "engine/unzip_parts.h"
#include "engine/zip_bytes.h"
#include "system/error_causes.h"

namespace engine {

using platform::ErrorCause;
using namespace extraction;

namespace {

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

namespace {

// Why a file member is not extracted at all, whatever its data: empty when it may be.
std::string KindRefusal(const ZipMember& m) {
    if ((m.flags & 1) || m.method == 99) return "elemento cifrato: non supportato";
    if (m.zip64Missing) return "intestazione zip64 incompleta";
    if (m.method != 0 && m.method != 8 && m.method != 12)
        return "metodo di compressione " + std::to_string(m.method) + " non supportato";
    if (m.method == 0 && m.compSize != m.size) return "dimensioni incoerenti";
    return {};
}

// One read brings the local header and, for a member inflated in one piece
// (`whole`), its data as well (`data`). Sets where the data starts; empty,
// or why the member cannot be read.
std::string ReadHeaderAndData(const ArchiveReader& r, const ZipMember& m, bool whole, std::uint64_t& dataStart,
                              const unsigned char*& data) {
    const ArchiveFile& f = *r.file;
    if (m.localOffset > f.size || f.size - m.localOffset < kLocalFixedSize) return "intestazione locale non valida";
    const std::size_t guess =
        kLocalFixedSize + m.raw.size() + kLocalExtraGuess + (whole ? static_cast<std::size_t>(m.compSize) : 0);
    std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(guess, f.size - m.localOffset));
    unsigned char* buf = Scratch(0, got + 1);
    if (!f.ReadAt(m.localOffset, buf, got) || Get32(buf) != kLocalSig) return "intestazione locale non valida";
    const std::size_t headerSize = kLocalFixedSize + Get16(buf + 26) + Get16(buf + 28);
    dataStart = m.localOffset + headerSize;
    if (std::string overlap = OwnOverlapRefusal(r, m, dataStart); !overlap.empty()) return overlap;
    data = nullptr;
    if (!whole) return {};
    // A local extra field longer than guessed: the rest of the data now.
    const std::size_t need = headerSize + static_cast<std::size_t>(m.compSize);
    if (need > got) {
        buf = Scratch(0, need + 1);
        if (!f.ReadAt(m.localOffset + got, buf + got, need - got)) return "lettura dell'archivio non riuscita";
    }
    data = buf + headerSize;
    return {};
}

// The member's data, checked, into `temp` (created in the directory `dirFd`)
// with the member's time; a named file is closed to wait for its name. Empty,
// or why not (the file is then discarded).
std::string WriteToTemp(ArchiveReader& r, std::uint32_t index, const ZipMember& m, std::uint64_t dataStart,
                        const unsigned char* data, bool whole, int dirFd, bool unnamed, platform::DirectoryTemp& temp,
                        const ByteProgress& progress) {
    const bool own = m.method == 0 || m.method == 8;
    Output out;
    if (const int err = platform::CreateTempIn(dirFd, temp, unnamed); err != 0)
        return "file non creato: " + ErrorCause(err);
    out.fd = temp.fd;
    out.sparse = own && !whole;
    std::string failure =
        own ? CopyOwnData(r, m, dataStart, data, out, progress) : CopyEngineData(r, index, m, out, progress);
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
    if (!failure.empty()) platform::DiscardTempIn(dirFd, temp);
    return failure;
}

}  // namespace

PreparedMember PrepareMember(ArchiveReader& r, std::uint32_t index, DestinationTree& tree, const ByteProgress& progress,
                             bool mayHoldDescriptor) {
    PreparedMember p;
    // Made of its record in this thread's room (used again member after member).
    thread_local ZipMember room;
    const ZipMember& m = r.Member(index, room);
    const auto refuse = [&p](std::string why) {
        p.failure = std::move(why);
        return std::move(p);
    };
    MemberPathResult where = SafeMemberPath(m.name, m.nameHadNul);
    if (!where.path) return refuse(where.refusal);
    const MemberPath& path = *where.path;
    if (S_ISLNK(m.externalAttr >> 16)) return refuse("collegamento simbolico: non viene creato");
    if (path.isDirectory || MarkedAsDirectory(m)) {
        std::string why;
        if (!tree.MakeDirectory(path, why)) return refuse(why);
        return p;
    }
    if (std::string why = KindRefusal(m); !why.empty()) return refuse(why);

    const bool whole = (m.method == 0 || m.method == 8) && FitsWhole(m);
    // Small members are left out of the budget: what they hold is bounded by
    // the number of threads, and counting them would cost more than they do.
    const std::size_t held = static_cast<std::size_t>(m.compSize + m.size);
    const BudgetShare share(whole && held > (1u << 20) ? r.budget : nullptr, held);
    const unsigned char* data = nullptr;
    if (std::string why = ReadHeaderAndData(r, m, whole, p.dataStart, data); !why.empty()) return refuse(why);

    // Only an entry of exactly this name is in the way: a name that differs in
    // case is another file here. (Placing the file refuses a taken name
    // anyway; looking first spares inflating data that cannot be written.)
    std::string why;
    bool taken = false;
    std::shared_ptr<DestinationTree::Dir> dir = tree.ParentOf(path, why, &taken);
    if (!dir) return refuse(why);
    if (taken) return refuse("esiste già");
    platform::DirectoryTemp temp;
    if (std::string failure = WriteToTemp(r, index, m, p.dataStart, data, whole, DestinationTree::Fd(*dir),
                                          mayHoldDescriptor, temp, progress);
        !failure.empty())
        return refuse(failure);
    p.dir = std::move(dir);
    p.name = path.parts.back();
    p.fd = temp.fd;
    p.tempName = temp.name;
    return p;
}

std::string PlaceMember(PreparedMember& p, DestinationTree& tree) {
    const int dirFd = DestinationTree::Fd(*p.dir);
    platform::DirectoryTemp temp{p.fd, p.tempName};
    p.fd = -1;
    const int err = platform::NameTempIn(dirFd, temp, p.name);
    if (err != 0) {
        platform::DiscardTempIn(dirFd, temp);
        p.dir.reset();
        return err == EEXIST ? "esiste già" : "file non creato: " + ErrorCause(err);
    }
    tree.Created(*p.dir, p.name);
    p.dir.reset();
    return {};
}

void PlaceMemberInTurn(PreparedMember& p, DestinationTree& tree, int namers,
                       std::function<void(std::string failure)> placed) {
    // Held here: the last file placed lets its directory go.
    const std::shared_ptr<DestinationTree::Dir> dir = p.dir;
    dir->naming.Run([&p, &tree, placed = std::move(placed)] { placed(PlaceMember(p, tree)); }, namers);
}

void DropMember(PreparedMember& p) {
    if (!p.dir) return;
    platform::DirectoryTemp temp{p.fd, p.tempName};
    platform::DiscardTempIn(DestinationTree::Fd(*p.dir), temp);
    p.fd = -1;
    p.dir.reset();
}

}  // namespace engine
