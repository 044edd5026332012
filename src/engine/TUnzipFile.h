#pragma once
// The unzip component: counts an archive's members (action 1), yields the next
// member's information (action 2) and extracts a file spec (action 8).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/questions.h"
#include "engine/zip_common.h"
#include "system/test_seam.h"

namespace engine {

class ExtractionPool;
class SplitArchiveReader;

// The member information record filled by action 2.
struct TUnzipItemInfo {
    // As the archive names it: UTF-8, or the stored bytes of a name from a
    // host without code pages (see DecodeMemberName); extraction writes it.
    std::string szFileName;
    std::uint64_t oSize = 0;  // uncompressed size in bytes
    std::string szDateTime;   // "DD/MM/YY HH:MM"
};

// A member an extraction could not restore, and why.
struct TUnzipFailure {
    std::string Name;  // as the archive holds it
    std::string Cause;
};

class TUnzipFile {
public:
    static constexpr int kActionCount = 1;
    static constexpr int kActionNextMember = 2;
    static constexpr int kActionExtract = 8;

    // Result codes of Execute besides 0.
    static constexpr int kArchiveError = 1;   // missing, unreadable, damaged or not a zip archive
    static constexpr int kNoMoreMembers = 2;  // action 2 after the last member
    static constexpr int kIncomplete = 3;     // some requested members were not extracted
    static constexpr int kDestinationError = 4;
    static constexpr int kBadAction = 5;
    static constexpr int kBusy = 6;  // called again from inside a progress event
    static constexpr int kEngineMissing = 7;

    TUnzipFile();
    ~TUnzipFile();
    TUnzipFile(const TUnzipFile&) = delete;
    TUnzipFile& operator=(const TUnzipFile&) = delete;

    // Design settings; each text keeps its own copy. Paths are Windows-form.
    std::string lpszZipFile;
    std::string lpszDestination;
    // Member names separated by single spaces, "\" inside a name as separator;
    // a name holding a space or a double quote comes between double quotes
    // (see QuoteFileSpecName).
    std::string lpszFileSpec;
    // Action 1 makes the member at this index the next one for action 2.
    int IndexofItem = 0;
    // Minor: the member being extracted and its percentage; major: the archive
    // and the whole extraction's percentage by bytes.
    ZipCallback OnMajorCallback;
    ZipCallback OnMinorCallback;
    // Asked for the disks of a set that spans several.
    QuestionHandler OnQuestion;

    // After a successful action 1: the number of members.
    int ReturnCount = 0;
    // After a successful action 2: the member just read.
    TUnzipItemInfo ItemInfo;

    // 0 for success; otherwise a code, with ErrorText() naming each failure
    // (for action 8: one line per member not extracted, "name: reason", the
    // name read as Latin-1 where it is not UTF-8, so the text is UTF-8).
    int Execute(int action);
    const std::string& ErrorText() const { return errorText_; }
    // After an extraction: the members it named in ErrorText, one by one
    // (empty when the failure concerned no member, such as the destination).
    const std::vector<TUnzipFailure>& MemberFailures() const { return memberFailures_; }

    // After a successful action 1: empty for a sound archive; for one whose
    // central directory cannot be read, why (Italian). The members are then
    // those found by their local headers, listed and extracted as any
    // others' (each one's CRC checked as it is extracted).
    const std::string& Damage() const { return damage_; }
    // With a damage: the members whose headers were found but which cannot
    // be restored, and why (not listed).
    const std::vector<TUnzipFailure>& UnrecoverableMembers() const { return unrecoverable_; }

    // Result of the engine check made at construction.
    EngineStatus Status() const { return status_; }

    // How many times the central directory was read (the opened archive is kept
    // while its path, size and modification time stay the same).
    int DirectoryReadsForTests() const { return directoryReads_; }

private:
    struct Opened;
    struct Destination;
    int Count();
    int NextMember();
    int Extract();
    // The archive of lpszZipFile, kept from the previous call while unchanged.
    // A set over several media is read through a local single-file copy
    // (split_archive.h): its central directory alone for listing, every
    // segment for extraction.
    Opened* Archive(int& rc, bool forExtraction = false);

    EngineStatus status_;
    std::string errorText_;
    std::vector<TUnzipFailure> memberFailures_;
    std::string damage_;
    std::vector<TUnzipFailure> unrecoverable_;
    std::unique_ptr<Opened> opened_;
    std::unique_ptr<SplitArchiveReader> split_;
    std::unique_ptr<Destination> destination_;
    // The extraction's threads, kept from batch to batch; the first to go.
    std::unique_ptr<ExtractionPool> pool_;
    std::size_t next_ = 0;
    bool busy_ = false;
    int directoryReads_ = 0;
};

// The extraction's test seams (system/test_seam.h).
namespace seams {
// The least time between two progress events, in milliseconds, in place of
// 5: asked each time an event may be due.
inline constinit platform::TestSeam<int()> EventInterval;
}  // namespace seams

}  // namespace engine
