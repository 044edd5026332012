#pragma once
// The file and folder routines of the backup run and the restore that are
// not methods of the main window.
#include <QDate>
#include <cstdint>
#include <functional>
#include <string>

// Copies a file; false (with the reason in *Errore) when it did not. An
// existing destination is replaced only once the whole copy is written.
// `progress`, when given, hears the percentage of bytes copied: 0 before the
// first byte, then after each chunk.
bool CopyFileReplacing(const std::string& Origine, const std::string& Destinazione, std::string* Errore = nullptr,
                       const std::function<void(int percent)>& progress = {});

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
