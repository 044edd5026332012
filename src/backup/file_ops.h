#pragma once
// The file and folder routines of the backup run and the restore that are
// not methods of the main window.
#include <QDate>
#include <string>

// Copies a file; false (with the reason in *Errore) when it did not. An
// existing destination is replaced only once the whole copy is written.
bool CopyFileReplacing(const std::string& Origine, const std::string& Destinazione,
                       std::string* Errore = nullptr);

// Creates every missing level of the path, then makes it current; throws
// platform::EInOutError when it cannot be made current.
void CreateFullPath(const std::string& Percorso);

// The date folder's base name for a day: YYYYMMDD.
std::string DateFolderBaseName(const QDate& day);

// Makes `Directory` current (a failure is passed over), creates in the current
// directory the first free date folder of today (YYYYMMDD, then YYYYMMDD_1,
// _2, ... each formed from the base name) and returns `Directory` + "\" + the
// folder's name, with `Directory` as given (a trailing backslash gives two).
// When the directory could not be entered or the folder not created, *Errore
// (if given) receives the reason; otherwise it is cleared.
std::string CreaCartellaData(const std::string& Directory, std::string* Errore = nullptr);

// Copies everything from `in` (read from its current offset) to `out`; with
// `kernelCopy` it lets the kernel move the data (copy_file_range) and falls
// back to reading and writing when the file systems refuse. Returns 0 or the
// system's error code.
int CopyFileContents(int in, int out, bool kernelCopy);
