#pragma once
// The zip component: adds a Windows-form directory pattern or file to an
// archive (action 4), reporting progress through two events.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/questions.h"
#include "engine/zip_common.h"
#include "system/test_seam.h"

namespace engine {

namespace zipadd {
class AddRun;
class BackgroundSync;
}  // namespace zipadd

// The add always stores member paths relative to the item's directory and
// never makes entries for directories: the two settings below say so for the
// callers that set them, and nothing reads them.
struct TZipOptions {
    bool RecurseFlag = false;
    bool NoDirectoryEntriesFlag = false;
};

enum : unsigned { ZSO_RELATIVEPATH = 1u << 0 };
enum : unsigned { MV_USEMULTI = 1u << 0 };

// How the add uses the machine; the defaults suit the program, tests and
// benchmarks change them.
struct TZipTuning {
    unsigned Workers = 0;                      // deflating threads; 0 = one per core
    std::uint32_t ChunkBytes = 1u << 20;       // larger files are deflated in chunks of this size
    std::size_t MemoryBudget = 16u << 20;      // compressed data held in memory before spilling to disk
    std::size_t OutputBufferBytes = 4u << 20;  // the new archive is written in blocks of this size
    bool ZlibOnly = false;                     // whole files by zlib too (libdeflate is faster): for comparison
    bool VerifyWritten = true;  // read the new archive back before it is placed: off only to measure its cost
};

// The add's test seams (system/test_seam.h).
namespace seams {
// Runs once the files to add are known, before the first is read.
inline constinit platform::TestSeam<void()> AfterScan;
// Runs on the temporary archive (its host path) each time more of it has
// reached the file, before that part is read back.
inline constinit platform::TestSeam<void(const std::string& tempHost)> BeforeVerify;
// Brings the new archive (its descriptor) to the disk in place of fdatasync,
// on the thread that syncs it: 0, or the system error.
inline constinit platform::TestSeam<int(int fd)> SyncArchive;
// The milliseconds between two events of a walk still at work (50).
inline constinit platform::TestSeam<int()> WalkEventInterval;
}  // namespace seams

// A file an add could not take, and why.
struct TZipLeftOut {
    std::string Path;   // Windows form
    std::string Cause;  // e.g. "accesso negato"
};

class TZipFile {
public:
    static constexpr int kActionAdd = 4;

    // Result codes of Execute besides 0. Whenever one is returned the earlier
    // archive, if any, is as it was, except for kFilesLeftOut (archive written
    // without the files named in ErrorText) and kMembersRetaken.
    static constexpr int kNothingToAdd = 12;  // no file matched the item list: no archive written
    static constexpr int kFilesLeftOut = 18;  // some files could not be read; the others were added
    // The archive is complete, but members of the earlier archive named in
    // ErrorText were damaged and have been taken again from their files.
    static constexpr int kMembersRetaken = 19;
    static constexpr int kArchiveUnreadable = 3;  // the existing archive cannot be read or is damaged
    static constexpr int kWriteFailed = 14;       // the new archive could not be written
    static constexpr int kBadName = 16;           // no archive name, or its drive does not exist
    static constexpr int kCancelled = 80;         // a progress event asked to stop
    static constexpr int kUnknownAction = 2;
    static constexpr int kBusy = 10;  // called again from inside one of its own events

    TZipFile();

    // Design settings; each text keeps its own copy.
    std::string lpszItemList;
    std::string lpszZipFile;
    TZipOptions Options;
    unsigned wZipSubOptions = 0;
    unsigned wMultiVolControl = 0;
    int CompFactor = 5;
    ZipCallback OnMajorCallback;
    ZipCallback OnMinorCallback;
    // Asked when the operator must act (next disk, replace the earlier set).
    QuestionHandler OnQuestion;
    TZipTuning Tuning;

    // 0 for success; otherwise a code, with ErrorText() naming the archive and the cause.
    int Execute(int action);
    const std::string& ErrorText() const { return errorText_; }
    // With kFilesLeftOut, and kNothingToAdd when files were found but none
    // could be read: those files, one by one, as ErrorText lists them.
    const std::vector<TZipLeftOut>& LeftOutFiles() const { return leftOut_; }
    // With kMembersRetaken, or kFilesLeftOut when some were also retaken:
    // members of the earlier archive found damaged and taken again from their
    // files. The archive holds them whole; they are notes, not files left out.
    const std::vector<TZipLeftOut>& RetakenFiles() const { return retaken_; }

    // Result of the engine check made at construction.
    EngineStatus Status() const { return status_; }

    // After an add with MV_USEMULTI: whether the archive now lies on several
    // media (NAME.Z01 ... NAME.ZIP) rather than in the one file NAME.ZIP.
    bool LastAddSpreadOverMedia() const { return lastSpread_; }

    // After an add: whether it wrote a new archive at lpszZipFile and read
    // every member of it back before placing it. False when the archive was
    // left untouched (nothing changed), and after an add over media, whose
    // archive was read back on the local disk, not where it now lies.
    bool LastAddReadBack() const { return readBack_; }

private:
    friend class zipadd::AddRun;  // the add's phases
    int Add();
    // The one place where a complete archive, built at `builtHost`, becomes the
    // archive named by lpszZipFile (at `archiveHost`), once `sync` (null for
    // the local copy of a first archive over media) has brought it to the
    // disk; the directory is synced after the rename.
    int PlaceArchive(const std::string& builtHost, const std::string& archiveHost, zipadd::BackgroundSync* sync);
    int Fail(int code, std::string text);
    // Action 4 with MV_USEMULTI: the archive is built on the local disk, from
    // the earlier one or set, then written to the media (split_archive.h).
    int AddOverMedia();
    std::string localArchiveHost_;  // set while AddOverMedia has Add work on the local copy
    bool placed_ = false;           // Add produced a new archive
    bool readBack_ = false;         // and read it back where it was placed
    bool busy_ = false;             // Execute is at work
    bool lastSpread_ = false;

    EngineStatus status_;
    std::string errorText_;
    std::vector<TZipLeftOut> leftOut_;
    std::vector<TZipLeftOut> retaken_;
};

}  // namespace engine
