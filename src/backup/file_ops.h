#pragma once
// The file and folder routines of the backup run and the restore that are
// not methods of the main window.
#include <QDate>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "system/test_seam.h"

// How CopyFileReplacing goes about a copy, besides its two paths.
struct CopySettings {
    // Hears the percentage of the bytes copied or compared: 0 before the
    // first byte, then after each chunk.
    std::function<void(int percent)> progress;
    // Asked once the destination is known to need writing, before anything
    // of it is touched; a reason (not empty) stops the copy with that reason.
    std::function<std::string()> beforeWriting;
    // When the destination's medium cannot hold the earlier file and the new
    // one side by side, the new one is written over the earlier one, then
    // synced and read back from the medium.
    bool inPlaceWhenNoRoom = false;
};

// What a copy that succeeded did to the destination.
enum class CopyDone {
    Written,    // a new file took the destination's name
    Unchanged,  // it held the same bytes already: only its times were renewed
    InPlace,    // the earlier file was overwritten where it lay (no room for two)
};

// Copies a file; false (with the reason in *Errore) when it did not. An
// existing destination is replaced only once the whole copy is written (or,
// with inPlaceWhenNoRoom, overwritten when two do not fit), and left as it is
// when it holds the same bytes, with the times of a fresh copy. Whatever is
// written is on its medium, its name included, when this returns true.
bool CopyFileReplacing(const std::string& Origine, const std::string& Destinazione, std::string* Errore = nullptr,
                       const CopySettings& settings = {}, CopyDone* done = nullptr);

// How a copy of `newSize` bytes is made over a destination that takes
// `oldBytes` on a medium with `freeBytes` free: beside it under a temporary
// name, then renamed (room for both, or nothing to overwrite); over it
// (`inPlaceAllowed`, room for one only); or not at all (not even room for one).
enum class CopyRoute { Beside, InPlace, NoRoom };
CopyRoute ChooseCopyRoute(std::uint64_t newSize, std::optional<std::uint64_t> oldBytes, std::uint64_t freeBytes,
                          bool inPlaceAllowed);

// The copy's test seams (system/test_seam.h).
namespace backup::seams {
// The bytes free for a file in the host directory, in place of what the file
// system says; asked whenever a copy chooses how to write its destination.
inline constinit platform::TestSeam<std::uint64_t(const std::string& hostDir)> FreeSpace;
}  // namespace backup::seams

// Whether the files open at `a` and `b`, both `size` bytes long, hold the same
// bytes: their last 64 KiB first (an archive's end records, which tell most
// changes at once), then the whole, on several threads. `progress` (on the
// calling thread) hears the bytes compared. 0, or the system's error code of
// a read.
int SameContents(int a, int b, std::uint64_t size, bool& same,
                 const std::function<void(std::uint64_t done)>& progress = {});

// Creates every missing level of the path, then makes it current; throws
// platform::EInOutError when it cannot be made current.
void CreateFullPath(const std::string& Percorso);

// The date folder's base name for a day: YYYYMMDD.
std::string DateFolderBaseName(const QDate& day);

// Makes `Directory` current, creates in it the first free date folder of
// today (YYYYMMDD, then YYYYMMDD_1, _2, ... each formed from the base name)
// and returns `Directory` + "\" + the folder's name, with `Directory` as given
// (a trailing backslash gives two). When the directory cannot be entered
// nothing is created anywhere. When it could not be entered or the folder not
// created, *Errore (if given) receives the reason; otherwise it is cleared.
std::string CreaCartellaData(const std::string& Directory, std::string* Errore = nullptr);

// Copies everything from `in` (read from its current offset) to `out`; with
// `kernelCopy` it lets the kernel move the data (copy_file_range) and falls
// back to reading and writing when the file systems refuse. `progress`, when
// given, hears the bytes copied so far after each chunk of at most
// kCopyChunk bytes, so a slow medium does not leave the windows frozen.
// Returns 0 or the system's error code.
inline constexpr size_t kCopyChunk = size_t{4} << 20;
int CopyFileContents(int in, int out, bool kernelCopy, const std::function<void(std::uint64_t done)>& progress = {});
