#pragma once
// Archives spread over several removable media, in the split layout other zip
// tools read: NAME.Z01, NAME.Z02, ..., and last NAME.ZIP, which holds the end of
// the central directory. The zip engine writes and reads single files only, so
// a finished archive is cut into segments here, one per medium, and a set is
// joined back into one local file before the engine sees it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/questions.h"
#include "engine/zip_common.h"
#include "system/test_seam.h"

namespace engine {

// How removable media are seen. Tests and the command-line driver replace it.
struct SplitMedia {
    // Bytes one segment may take on the medium whose directory is `hostDir`,
    // with the file system's own needs already left out; empty when the medium
    // cannot be examined.
    std::function<std::optional<std::uint64_t>(const std::string& hostDir)> capacity;
    // When set, a medium that still holds a segment written by this run counts
    // as not changed and the operator is asked again. Cleared when every
    // "medium" is one directory (the command-line driver).
    bool requireNewMedium = true;
};

// The sets' test seams (system/test_seam.h).
namespace seams {
// Runs once a set's files are all complete, before the first takes its name
// (0), then after each one does (1, 2, ...).
inline constinit platform::TestSeam<void(int placed)> AfterPlacing;
}  // namespace seams

// Free space from statvfs, less a margin of two blocks and 16 KiB (the
// directory entry may take a new cluster), and under 4 GiB on FAT file systems.
SplitMedia DefaultSplitMedia();
const SplitMedia& ActiveSplitMedia();
// Replaces the media seen (an empty capacity function restores the default).
void InstallSplitMedia(SplitMedia media);

// Result codes of this layer besides 0, spelt as the components spell theirs.
// They stay inside the engine: each component reports them in its own codes,
// where only a cancel is told apart from a failure.
struct SplitResult {
    static constexpr int kCancelled = 40;    // the operator answered Cancel
    static constexpr int kWriteFailed = 41;  // a medium could not be written
    static constexpr int kBadArchive = 42;   // the archive or set is not a consistent zip
    static constexpr int kNoMedium = 43;     // the drive cannot be entered or the medium is too small
};

struct SplitWriteOutcome {
    int code = 0;
    std::string error;  // the cause, naming the segment it concerns (the caller names the archive)
    int segments = 0;   // files written (1: a plain single-file archive)
};

// Writes the complete single-file archive `localZipHost` (a host path) to the
// Windows-form `targetWin` (A:\PIPPO.ZIP). When it fits the medium in the drive
// it is written as one plain file; otherwise as NAME.Z01, NAME.Z02, ... each
// filling its medium, and NAME.ZIP last, asking for the next medium in between.
// Each file is written under a temporary name and renamed when complete, so a
// cancelled or failed set never leaves a NAME.ZIP; this run's files on the
// medium in the drive then go too (a set without its last disk is no backup).
// An earlier archive or set of the same name stays as it was until the new set
// is complete, then what remains of it on a medium written goes (its content
// is in the new archive, which was built from it). When the new set cannot
// wait for that (a medium holding the earlier backup has no room for the new
// part beside it, or is to take a part other than the last), the operator is
// asked once whether the earlier backup may go first; Cancel ends the write
// with SplitResult::kCancelled and the earlier backup untouched. With
// `replaceWithoutAsking` the operator has already agreed. With
// `askForFirstMedium` (the earlier set was read from several media, so any of
// them may be in the drive) the first medium is asked for before anything is
// written. When every "medium" is one directory (SplitMedia::requireNewMedium
// cleared) the new set's files all wait under their temporary names and take
// their names together at the end.
SplitWriteOutcome WriteSplitArchive(const std::string& localZipHost, const std::string& targetWin,
                                    const QuestionHandler& ask, const ZipCallback& progress = {},
                                    bool askForFirstMedium = false, bool replaceWithoutAsking = false);

// When every medium is one directory the files of a complete new set take
// their names together, after a journal of the renames is written beside them:
// a run killed half-way through them left that journal, and this makes the
// renames it lists and removes what else of the set is there (the earlier
// set, broken by then). Nothing happens without a journal. Called by every
// operation on a set before it looks at it.
void CompleteInterruptedSet(const std::string& archiveWin);

// Directories in the temporary directory (temp_file.h) where an add over
// media builds its archive and a reader joins a set: each is held while in use.
inline constexpr const char* kMultiDiskDirPrefix = "vermanto-multi-";
inline constexpr const char* kSplitReadDirPrefix = "vermanto-split-";
// Removes those of both kinds that no live process holds (a killed run's).
void RemoveMultiDiskLeftovers();

// The Windows path of segment `number` (1-based) of the set whose last segment
// is `archiveWin`: A:\PIPPO.ZIP, 2 -> A:\PIPPO.Z02.
std::string SegmentWinPath(const std::string& archiveWin, int number);

// The drive text used in the prompts: "A:\".
std::string DriveRootText(const std::string& winPath);

// True when the file at `winPath` is the last segment of a set of several.
bool IsSplitSet(const std::string& winPath);

// Reads a split set for the engine: a local single-file archive equivalent to
// the set, built from the segments the operator supplies. Keeps what it built
// while the set's last segment is unchanged (or out of the drive because
// another medium of the set is in it), so batches of an extraction ask for
// the media once.
class SplitArchiveReader {
public:
    enum class Purpose {
        List,     // names, sizes and times only: the central directory suffices
        Extract,  // every segment
    };

    SplitArchiveReader();
    ~SplitArchiveReader();
    SplitArchiveReader(const SplitArchiveReader&) = delete;
    SplitArchiveReader& operator=(const SplitArchiveReader&) = delete;

    // Empty when `winPath` is not a set of several segments (the caller opens it
    // as it is). Otherwise 0 with `hostOut` naming the local archive, or a code
    // with `error` (the cause; the caller names the archive). For List the local archive holds the members' headers only
    // (their data reads as zeros): it is for listing, never for extraction.
    // `progress` hears each segment copied off a medium (item: the segment's
    // path; setting its cancel flag stops the reading like Cancel).
    // `ask` is asked for each disk that is not in the drive.
    std::optional<int> Prepare(const std::string& winPath, Purpose purpose, std::string& hostOut, std::string& error,
                               const QuestionHandler& ask, const ZipCallback& progress = {});

    // Drops what was built (the local files are removed).
    void Reset();

    // How many times the operator was asked for a medium since construction.
    int Prompts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace engine
