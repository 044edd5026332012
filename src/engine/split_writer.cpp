// Cuts a finished single-file archive into segments, one per medium.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "engine/media_texts.h"
#include "engine/split_archive.h"
#include "engine/split_io.h"
#include "engine/split_records.h"
#include "engine/split_set_files.h"
#include "system/error_causes.h"
#include "system/paths.h"
#include "system/temp_file.h"

namespace engine {

using platform::ErrorCause;
using platform::GetCurrentDir;
using platform::HostPath;
using platform::RemoveIfLeftover;
using platform::WinDirectoryPart;
using platform::WinFileNamePart;
using platform::WithTrailingBackslash;

namespace {

using namespace split;

// Offsets inside a segment stay below 4 GiB, so every record keeps the slots it has.
constexpr std::uint64_t kMaxSegment = 0xFFFFFFFEull;
constexpr std::size_t kChunk = 1 << 20;

struct Header {
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    std::size_t entry = 0;
};

struct Input {
    Fd fd;
    std::uint64_t size = 0;
    mode_t mode = 0644;  // what each file of the set gets
    EndInfo end;
    std::string cd;
    std::vector<CdEntry> entries;
    std::vector<Header> headers;  // by offset
};

bool LoadInput(const std::string& host, Input& in, std::string& why) {
    in.fd = OpenRead(host);
    struct stat st {};
    if (!in.fd.ok() || ::fstat(in.fd.get(), &st) != 0) {
        why = ErrorCause(errno);
        return false;
    }
    in.size = static_cast<std::uint64_t>(st.st_size);
    in.mode = st.st_mode & 07777;
    std::string tail;
    auto end = FindEndOf(in.fd.get(), in.size, tail, why);
    if (!end || !EndIsPossible(*end, why)) return false;
    in.end = *end;
    if (in.end.thisDisk != 0 || in.end.cdDisk != 0 || in.end.cdOffset + in.end.cdSize != in.end.start) {
        why = "non è un archivio in un solo file";
        return false;
    }
    if (!ReadAt(in.fd.get(), in.end.cdOffset, static_cast<std::size_t>(in.end.cdSize), in.cd)) {
        why = ErrorCause(errno);
        return false;
    }
    auto entries = ParseCentralDirectory(in.cd, in.end.entriesTotal, why);
    if (!entries) return false;
    in.entries = std::move(*entries);
    for (std::size_t i = 0; i < in.entries.size(); ++i) {
        std::string head;
        const std::uint64_t off = in.entries[i].offset;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(30, in.size - std::min(in.size, off)));
        if (!ReadAt(in.fd.get(), off, want, head) || LocalHeaderLength(head) == 0) {
            why = "intestazione locale mancante per " + in.entries[i].name;
            return false;
        }
        in.headers.push_back({off, LocalHeaderLength(head), i});
    }
    std::sort(in.headers.begin(), in.headers.end(),
              [](const Header& a, const Header& b) { return a.offset < b.offset; });
    for (std::size_t i = 0; i < in.headers.size(); ++i) {
        const std::uint64_t limit = i + 1 < in.headers.size() ? in.headers[i + 1].offset : in.end.cdOffset;
        if (in.headers[i].offset + in.headers[i].len > limit) {
            why = "elementi sovrapposti nell'archivio";
            return false;
        }
    }
    return true;
}

struct Location {
    std::uint32_t disk = 0;
    std::uint64_t offset = 0;
};

// Where the cut has got to; copied for each segment's plan, kept when it is written.
struct Cursor {
    std::uint64_t pos = 0;       // next byte of the local region
    std::size_t nextHeader = 0;  // index into Input::headers
    std::size_t nextRecord = 0;  // index into Input::entries (central directory order)
    std::uint64_t cdDone = 0;    // bytes of the central directory placed
    std::optional<Location> cdStart;
    std::vector<Location> where;  // per entry
};

struct Piece {
    std::string bytes;         // written as is when `len` is 0
    std::uint64_t offset = 0;  // else a range of the input
    std::uint64_t len = 0;
};

struct Plan {
    std::vector<Piece> pieces;
    std::uint64_t bytes = 0;
    std::uint64_t payload = 0;  // bytes of the archive itself (the split signature left out)
};

void AddBytes(Plan& p, std::string b) {
    p.bytes += b.size();
    p.payload += b.size();
    p.pieces.push_back({std::move(b), 0, 0});
}
void AddRange(Plan& p, std::uint64_t off, std::uint64_t len) {
    if (len == 0) return;
    p.bytes += len;
    p.payload += len;
    p.pieces.push_back({{}, off, len});
}

std::uint64_t EndLen(const Input& in) { return EndLength(in.end); }

// Fills one segment of `seg` (0-based) with up to `cap` bytes; with `last` the
// rest of the archive goes in, end records included. No local header and no
// central directory record is cut.
Plan PlanSegment(const Input& in, Cursor& c, std::uint32_t seg, std::uint64_t cap, bool last) {
    Plan p;
    if (seg == 0) {
        std::string sig;
        Put32(sig, kSplitSig);
        AddBytes(p, sig);
        p.payload = 0;
    }
    const std::uint64_t cdOff = in.end.cdOffset;
    while (c.pos < cdOff) {
        if (c.nextHeader < in.headers.size() && in.headers[c.nextHeader].offset == c.pos) {
            const Header& h = in.headers[c.nextHeader];
            if (!last && p.bytes + h.len > cap) return p;
            c.where[h.entry] = {seg, p.bytes};
            AddRange(p, h.offset, h.len);
            c.pos += h.len;
            ++c.nextHeader;
            continue;
        }
        const std::uint64_t limit = c.nextHeader < in.headers.size() ? in.headers[c.nextHeader].offset : cdOff;
        std::uint64_t take = limit - c.pos;
        if (!last) take = std::min(take, cap - p.bytes);
        if (take == 0) return p;
        AddRange(p, c.pos, take);
        c.pos += take;
    }
    std::uint64_t recordsHere = 0;
    while (c.nextRecord < in.entries.size()) {
        const CdEntry& e = in.entries[c.nextRecord];
        if (!last && p.bytes + e.len > cap) return p;
        if (!c.cdStart) c.cdStart = Location{seg, p.bytes};
        std::string rec = in.cd.substr(e.pos, e.len);
        CdEntry local = e;
        local.pos = 0;
        PatchLocation(rec, local, c.where[c.nextRecord].disk, c.where[c.nextRecord].offset);
        c.cdDone += e.len;
        AddBytes(p, std::move(rec));
        ++c.nextRecord;
        ++recordsHere;
    }
    if (!last) return p;
    if (!c.cdStart) c.cdStart = Location{seg, p.bytes};
    EndInfo out = in.end;
    out.zip64 = EndLength(in.end) != 22 + in.end.comment.size();
    out.thisDisk = seg;
    out.cdDisk = c.cdStart->disk;
    out.cdOffset = c.cdStart->offset;
    out.entriesOnDisk = recordsHere;
    out.totalDisks = seg + 1;
    AddBytes(p, BuildEnd(out, p.bytes));
    return p;
}

// What is left to write after the cursor, as it would go into one last segment.
std::uint64_t Remaining(const Input& in, const Cursor& c, std::uint32_t seg) {
    return (in.end.cdOffset - c.pos) + (in.end.cdSize - c.cdDone) + EndLen(in) + (seg == 0 ? 4 : 0);
}

class Writer {
public:
    Writer(const std::string& localZip, const std::string& targetWin, const QuestionHandler& ask,
           const ZipCallback& progress, bool askFirst, bool replaceWithoutAsking)
        : ask_(ask),
          askFirst_(askFirst),
          replaceAllowed_(replaceWithoutAsking),
          localZip_(localZip),
          targetWin_(targetWin),
          dirWin_(WinDirectoryPart(targetWin)),
          name_(WinFileNamePart(targetWin)),
          progress_(progress),
          media_(ActiveSplitMedia()) {
        if (dirWin_.empty()) dirWin_ = WithTrailingBackslash(GetCurrentDir());
        // Every "medium" is one directory: the files of the new set can wait
        // under their temporary names until the set is complete.
        deferPlacing_ = !media_.requireNewMedium;
    }

    SplitWriteOutcome Run();

private:
    // What a medium offers the segment to be written on it.
    struct Room {
        std::vector<SetFile> earlier;  // the earlier backup's files on it
        std::uint64_t beside = 0;      // free beside them
        std::uint64_t cap = 0;         // what the segment may take
    };
    // A file of the new set, complete under its temporary name.
    struct Pending {
        std::string tmp, final;
        std::string fileWin;
    };

    SplitWriteOutcome Fail(int code, std::string text) {
        Abandon();
        SplitWriteOutcome o;
        o.code = code;
        o.error = std::move(text);
        o.segments = written_;
        return o;
    }
    // Names how far the set got: the media written so far hold no usable archive.
    static std::string CancelText(std::uint32_t seg) {
        return "salvataggio su più dischi annullato, disco " + std::to_string(seg + 1) + " non inserito";
    }

    // The medium in the drive now, its directory created when missing.
    std::optional<std::string> MediumDir() const;
    bool HoldsOurSegment(const std::string& hostDir) const;
    bool Ours(const std::string& host) const;
    // Asks for the next medium until one that can be written is in the drive;
    // empty when the operator cancelled, or when the one directory that
    // stands for every medium cannot be entered.
    // `disk` counts from 1; `why` says why it is asked for (empty: the next disk).
    std::optional<std::string> AskNextMedium(int disk, bool& cancelled, std::string why = {});
    // Writes one file of the set under a temporary name on the medium at
    // `hostDir`; its path, or empty with `failure` set.
    std::string WriteTemp(const std::string& hostDir, const std::string& fileWin, const Plan& plan,
                          SplitWriteOutcome& failure);
    bool Place(const Pending& p, SplitWriteOutcome& failure);
    // The last file is written: every file of the new set goes in place, and
    // what is left of earlier sets on this medium goes.
    SplitWriteOutcome Finish(const std::string& hostDir, const std::string& lastTmp);
    // A set that cannot be completed is no backup: this run's files go from
    // the medium in the drive (the others are out of reach).
    void Abandon();

    // The medium the set begins on, asked for when the caller wants it asked.
    std::optional<std::string> FirstMedium(SplitWriteOutcome& failure);
    // The room on the medium at `dir` for segment `seg` (the cut at `cursor`);
    // asks before the earlier backup there is let go, where it must be.
    std::optional<Room> RoomOn(const std::string& dir, std::uint32_t seg, const Cursor& cursor,
                               SplitWriteOutcome& failure);
    // Asks whether the earlier backup may go before the new one is complete.
    bool AllowReplacing();
    // The archive fits the first medium as it is: one file, as a plain archive.
    SplitWriteOutcome WriteWhole(const std::string& dir, const Room& room);
    // Writes segment `seg` onto the medium at `dir`, moving on `cursor`, and
    // asks for the next medium (`dir` and `seg` then name it). A value when
    // the run ends, done or failed.
    std::optional<SplitWriteOutcome> WriteSegment(std::string& dir, std::uint32_t& seg, Cursor& cursor,
                                                  const Room& room);
    // Not even the next header fits the medium at `dir`: room made by letting
    // the earlier backup go, or another medium asked for. A value when the run ends.
    std::optional<SplitWriteOutcome> NoRoomFor(std::string& dir, std::uint32_t seg, const Room& room);
    // The medium for segment `seg` (from 0), asked for, into `dir`; a value when there is none.
    std::optional<SplitWriteOutcome> NextMedium(std::string& dir, std::uint32_t seg);
    std::string NotReadyText() const { return "unità " + DriveRootText(targetWin_) + " non pronta"; }

    const QuestionHandler& ask_;
    bool askFirst_;
    // The operator let the earlier backup on these media go before the new one is complete.
    bool replaceAllowed_;
    bool Ask(QuestionKind kind, const std::string& text) const { return ask_ && ask_({kind, text}); }
    bool deferPlacing_ = false;
    std::string localZip_, targetWin_, dirWin_, name_;
    const ZipCallback& progress_;
    SplitMedia media_;
    Input in_;
    std::vector<FileId> ours_;
    std::vector<Pending> pending_;
    int written_ = 0;
    std::uint64_t done_ = 0, total_ = 1;
};

std::optional<std::string> Writer::MediumDir() const {
    auto host = HostPath(dirWin_);
    if (!host) return std::nullopt;
    struct stat st {};
    if (::stat(host->c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return host;
        return std::nullopt;
    }
    // A fresh medium lacks the archive's directory; its root must be there.
    const auto root = HostPath(DriveRootText(targetWin_));
    if (!root || ::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(*host, ec);
    if (ec) return std::nullopt;
    return host;
}

bool Writer::Ours(const std::string& host) const {
    FileId id;
    return IdOf(host, id) && std::find(ours_.begin(), ours_.end(), id) != ours_.end();
}

bool Writer::HoldsOurSegment(const std::string& hostDir) const {
    for (const SetFile& f : SetFilesIn(hostDir, name_))
        if (Ours(f.host)) return true;
    return false;
}

std::optional<std::string> Writer::AskNextMedium(int disk, bool& cancelled, std::string why) {
    cancelled = false;
    for (;;) {
        if (!Ask(QuestionKind::InsertDisk, InsertDiskPrompt(targetWin_, disk, why))) {
            cancelled = true;
            return std::nullopt;
        }
        auto dir = MediumDir();
        // With one directory for every medium nothing changes by asking again.
        if (!media_.requireNewMedium) return dir;
        // The operator is told why the same disk is asked for again.
        if (!dir) {
            why = NoUsableDiskText(targetWin_);  // no medium, or one that cannot be entered
            continue;
        }
        if (HoldsOurSegment(*dir)) {
            why = SameDiskAgainText(targetWin_);
            continue;
        }
        return dir;
    }
}

std::string Writer::WriteTemp(const std::string& hostDir, const std::string& fileWin, const Plan& plan,
                              SplitWriteOutcome& failure) {
    std::string tmp = hostDir + "/" + WinFileNamePart(fileWin) + ".XXXXXX";
    // The mode the archive itself got, not the private mode of a temporary file.
    Fd out(platform::CreateHeldTemp(tmp, in_.mode));
    if (!out.ok()) {
        failure = Fail(SplitResult::kWriteFailed, fileWin + ": " + ErrorCause(errno));
        return {};
    }
    auto abandon = [&](int code, const std::string& cause) {
        out.Close();
        ::unlink(tmp.c_str());
        failure = Fail(code, fileWin + ": " + cause);
        return std::string();
    };
    for (const Piece& piece : plan.pieces) {
        if (piece.len == 0) {
            if (!WriteAll(out.get(), piece.bytes.data(), piece.bytes.size()))
                return abandon(SplitResult::kWriteFailed, ErrorCause(errno));
            continue;
        }
        std::uint64_t off = piece.offset, left = piece.len;
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            std::string chunk;
            if (!ReadAt(in_.fd.get(), off, want, chunk))
                return abandon(SplitResult::kWriteFailed, "lettura dell'archivio locale: " + ErrorCause(errno));
            if (!WriteAll(out.get(), chunk.data(), chunk.size()))
                return abandon(SplitResult::kWriteFailed, ErrorCause(errno));
            off += want;
            left -= want;
            done_ += want;
            if (progress_) {
                bool cancel = false;
                progress_(fileWin, static_cast<int>(done_ * 100 / total_), cancel);
                if (cancel) return abandon(SplitResult::kCancelled, "scrittura annullata");
            }
        }
    }
    // The medium may be taken out right after: the data must be on it.
    if (::fsync(out.get()) != 0) return abandon(SplitResult::kWriteFailed, ErrorCause(errno));
    FileId id;
    if (IdOf(tmp, id)) ours_.push_back(id);
    if (!out.Close()) return abandon(SplitResult::kWriteFailed, ErrorCause(errno));
    ++written_;
    return tmp;
}

bool Writer::Place(const Pending& p, SplitWriteOutcome& failure) {
    if (::rename(p.tmp.c_str(), p.final.c_str()) == 0) return true;
    const int err = errno;
    ::unlink(p.tmp.c_str());
    failure = Fail(SplitResult::kWriteFailed, p.fileWin + ": " + ErrorCause(err));
    return false;
}

void RemoveFiles(const std::vector<SetFile>& files) {
    for (const SetFile& f : files) ::unlink(f.host.c_str());
}

std::string BaseName(const std::string& host) { return host.substr(host.rfind('/') + 1); }

std::string JournalPath(const std::string& hostDir, const std::string& name) {
    return hostDir + "/" + name + ".journal";
}

// Several files cannot take their names in one step: the list of renames goes
// first to a journal beside the set, so that a run killed half-way through them
// leaves what the next one needs to finish them (RollForward).
bool WriteJournal(const std::string& hostDir, const std::string& name, const std::string& text) {
    std::string tmp = hostDir + "/" + name + ".XXXXXX";
    Fd out(platform::CreateHeldTemp(tmp, 0600));
    if (!out.ok()) return false;
    const bool ok = WriteAll(out.get(), text.data(), text.size()) && ::fsync(out.get()) == 0 && out.Close() &&
                    ::rename(tmp.c_str(), JournalPath(hostDir, name).c_str()) == 0;
    if (!ok) {
        const int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    SyncDir(hostDir);
    return true;
}

// Makes the renames a journal lists that are not made yet, then removes what
// else of the set is there: the journal is written only once every file of the
// new set is complete.
void RollForward(const std::string& hostDir, const std::string& name) {
    const std::string journal = JournalPath(hostDir, name);
    Fd fd = OpenRead(journal);
    FileId id;
    std::uint64_t size = 0;
    std::string text;
    if (!fd.ok() || !IdOf(journal, id, &size) || size > (1u << 24) ||
        !ReadAt(fd.get(), 0, static_cast<std::size_t>(size), text))
        return;
    std::vector<std::string> finals;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t eol = text.find('\n', at), tab = text.find('\t', at);
        if (eol == std::string::npos || tab == std::string::npos || tab > eol) return;
        const std::string tmp = text.substr(at, tab - at), final = text.substr(tab + 1, eol - tab - 1);
        bool isArchive = false, isTemporary = false, finalTemporary = false;
        // Only names of this set, in this directory, are ever touched.
        if (!MatchSetFile(tmp, name, isArchive, isTemporary) || !isTemporary ||
            !MatchSetFile(final, name, isArchive, finalTemporary) || finalTemporary)
            return;
        FileId tmpId;
        if (IdOf(hostDir + "/" + tmp, tmpId) &&
            ::rename((hostDir + "/" + tmp).c_str(), (hostDir + "/" + final).c_str()) != 0)
            return;
        finals.push_back(final);
        at = eol + 1;
    }
    for (const SetFile& f : SetFilesIn(hostDir, name))
        if (std::find(finals.begin(), finals.end(), BaseName(f.host)) == finals.end()) {
            if (f.isTemporary)
                RemoveIfLeftover(f.host);
            else
                ::unlink(f.host.c_str());
        }
    SyncDir(hostDir);
    ::unlink(journal.c_str());
    SyncDir(hostDir);
}

SplitWriteOutcome Writer::Finish(const std::string& hostDir, const std::string& lastTmp) {
    SplitWriteOutcome failure;
    // The last file replaces an earlier archive of that name in one step.
    Pending last{lastTmp, hostDir + "/" + name_, targetWin_};
    for (const SetFile& f : SetFilesIn(hostDir, name_))
        if (f.isArchive && !f.isTemporary && !Ours(f.host)) last.final = f.host;
    pending_.push_back(last);
    const bool journal = pending_.size() > 1;
    if (journal) {
        std::string text;
        for (const Pending& p : pending_) text += BaseName(p.tmp) + "\t" + BaseName(p.final) + "\n";
        if (!WriteJournal(hostDir, name_, text))
            return Fail(SplitResult::kWriteFailed, targetWin_ + ": " + ErrorCause(errno));
    }
    int placed = 0;
    if (seams::AfterPlacing) seams::AfterPlacing(placed);
    for (const Pending& p : pending_) {
        if (!Place(p, failure)) return failure;
        if (seams::AfterPlacing) seams::AfterPlacing(++placed);
    }
    pending_.clear();
    // The new set is complete: what remains of earlier ones here is stale.
    RemoveFiles(OldSetFilesIn(hostDir, name_, ours_));
    SyncDir(hostDir);
    if (journal) {
        ::unlink(JournalPath(hostDir, name_).c_str());
        SyncDir(hostDir);
    }
    return SplitWriteOutcome{0, {}, written_};
}

void Writer::Abandon() {
    for (const Pending& p : pending_) ::unlink(p.tmp.c_str());
    pending_.clear();
    if (ours_.empty()) return;
    const auto host = HostPath(dirWin_);
    if (!host) return;
    ::unlink(JournalPath(*host, name_).c_str());
    for (const SetFile& f : SetFilesIn(*host, name_))
        if (Ours(f.host)) ::unlink(f.host.c_str());
    SyncDir(*host);
}

std::optional<std::string> Writer::FirstMedium(SplitWriteOutcome& failure) {
    std::optional<std::string> dir;
    std::string why;
    while (askFirst_ && !dir) {
        if (!Ask(QuestionKind::InsertDisk, InsertDiskPrompt(targetWin_, 1, why))) {
            failure = Fail(SplitResult::kCancelled, "salvataggio su più dischi annullato, nessun disco scritto");
            return std::nullopt;
        }
        dir = MediumDir();
        why = NoUsableDiskText(targetWin_);
        if (!media_.requireNewMedium) break;
    }
    if (!dir) dir = MediumDir();
    if (!dir) failure = Fail(SplitResult::kNoMedium, NotReadyText());
    return dir;
}

bool Writer::AllowReplacing() {
    if (!Ask(QuestionKind::ReplaceEarlierBackup, ReplaceEarlierBackupQuestion(targetWin_))) return false;
    replaceAllowed_ = true;
    return true;
}

std::optional<Writer::Room> Writer::RoomOn(const std::string& dir, std::uint32_t seg, const Cursor& cursor,
                                           SplitWriteOutcome& failure) {
    // Temporary files of a killed run are no backup: they make room at once.
    Room room;
    for (SetFile& f : OldSetFilesIn(dir, name_, ours_)) {
        if (f.isTemporary)
            RemoveIfLeftover(f.host);
        else
            room.earlier.push_back(std::move(f));
    }
    std::uint64_t earlierBytes = 0;
    for (const SetFile& f : room.earlier) earlierBytes += f.size;
    const auto free = media_.capacity(dir);
    if (!free) {
        failure = Fail(SplitResult::kNoMedium, "unità " + DriveRootText(targetWin_) + " non leggibile");
        return std::nullopt;
    }
    room.beside = *free;  // what the new set may take with the earlier one kept

    // On removable media a part of the new set cannot wait for the set to
    // be complete: unless the set ends on this medium beside the earlier
    // backup, the earlier one's files here must go now.
    const bool endsBeside =
        seg == 0 ? in_.size <= room.beside : Remaining(in_, cursor, seg) <= std::min(room.beside, kMaxSegment);
    if (!room.earlier.empty() && !replaceAllowed_ && !endsBeside && !deferPlacing_ && !AllowReplacing()) {
        failure = Fail(SplitResult::kCancelled, EarlierBackupKeptText());
        return std::nullopt;
    }
    room.cap = replaceAllowed_ ? room.beside + earlierBytes : room.beside;
    return room;
}

SplitWriteOutcome Writer::WriteWhole(const std::string& dir, const Room& room) {
    Plan whole;
    AddRange(whole, 0, in_.size);
    if (in_.size > room.beside) RemoveFiles(room.earlier);  // room made: the operator agreed
    SplitWriteOutcome failure;
    const std::string tmp = WriteTemp(dir, targetWin_, whole, failure);
    if (tmp.empty()) return failure;
    return Finish(dir, tmp);
}

std::optional<SplitWriteOutcome> Writer::NoRoomFor(std::string& dir, std::uint32_t seg, const Room& room) {
    if (!room.earlier.empty() && !replaceAllowed_) {
        if (!AllowReplacing()) return Fail(SplitResult::kCancelled, EarlierBackupKeptText());
        return std::nullopt;
    }
    if (!media_.requireNewMedium)
        return Fail(SplitResult::kNoMedium,
                    "spazio insufficiente su " + DriveRootText(targetWin_) + " per una parte dell'archivio");
    bool cancelled = false;
    auto next = AskNextMedium(static_cast<int>(seg) + 1, cancelled, DiskWithoutRoomText(targetWin_));
    if (!next) return Fail(SplitResult::kCancelled, CancelText(seg));
    dir = *next;
    return std::nullopt;
}

std::optional<SplitWriteOutcome> Writer::NextMedium(std::string& dir, std::uint32_t seg) {
    bool cancelled = false;
    auto next = AskNextMedium(static_cast<int>(seg) + 1, cancelled);
    if (!next)
        return cancelled ? Fail(SplitResult::kCancelled, CancelText(seg))
                         : Fail(SplitResult::kNoMedium, NotReadyText());
    dir = *next;
    return std::nullopt;
}

std::optional<SplitWriteOutcome> Writer::WriteSegment(std::string& dir, std::uint32_t& seg, Cursor& cursor,
                                                      const Room& room) {
    const std::uint64_t segCap = std::min(room.cap, kMaxSegment);
    const bool last = Remaining(in_, cursor, seg) <= segCap;
    Cursor next = cursor;
    const Plan plan = PlanSegment(in_, next, seg, segCap, last);
    if (!last && plan.payload == 0) return NoRoomFor(dir, seg, room);
    if (seg >= 0xFFFE) return Fail(SplitResult::kBadArchive, targetWin_ + ": troppi dischi");
    const std::string fileWin = last ? targetWin_ : SegmentWinPath(targetWin_, static_cast<int>(seg) + 1);
    if (plan.bytes > room.beside) RemoveFiles(room.earlier);  // room made: the operator agreed
    SplitWriteOutcome failure;
    const std::string tmp = WriteTemp(dir, fileWin, plan, failure);
    if (tmp.empty()) return failure;
    cursor = std::move(next);
    if (last) return Finish(dir, tmp);
    pending_.push_back({tmp, dir + "/" + WinFileNamePart(fileWin), fileWin});
    if (!deferPlacing_) {
        // This medium leaves the drive now: its file takes its name, and
        // what an earlier set left here goes (the operator agreed).
        const Pending p = pending_.back();
        pending_.pop_back();
        if (!Place(p, failure)) return failure;
        RemoveFiles(OldSetFilesIn(dir, name_, ours_));
        SyncDir(dir);
    }
    return NextMedium(dir, ++seg);
}

SplitWriteOutcome Writer::Run() {
    std::string why;
    if (!LoadInput(localZip_, in_, why)) return Fail(SplitResult::kBadArchive, localZip_ + ": " + why);
    total_ = std::max<std::uint64_t>(in_.size, 1);
    SplitWriteOutcome failure;
    const std::optional<std::string> first = FirstMedium(failure);
    if (!first) return failure;
    std::string dir = *first;
    RollForward(dir, name_);

    Cursor cursor;
    cursor.where.resize(in_.entries.size());
    for (std::uint32_t seg = 0;;) {
        const std::optional<Room> room = RoomOn(dir, seg, cursor, failure);
        if (!room) return failure;
        if (seg == 0 && in_.size <= room->cap) return WriteWhole(dir, *room);
        if (auto end = WriteSegment(dir, seg, cursor, *room)) return std::move(*end);
    }
}

}  // namespace

void CompleteInterruptedSet(const std::string& archiveWin) {
    const auto dir = HostPath(WinDirectoryPart(archiveWin).empty() ? WithTrailingBackslash(GetCurrentDir())
                                                                   : WinDirectoryPart(archiveWin));
    if (dir) RollForward(*dir, WinFileNamePart(archiveWin));
}

SplitWriteOutcome WriteSplitArchive(const std::string& localZipHost, const std::string& targetWin,
                                    const QuestionHandler& ask, const ZipCallback& progress, bool askForFirstMedium,
                                    bool replaceWithoutAsking) {
    Writer w(localZipHost, targetWin, ask, progress, askForFirstMedium, replaceWithoutAsking);
    return w.Run();
}

}  // namespace engine
