#pragma once
// A temporary workplace for one test: a fresh directory, drive letters mapped
// onto directories inside it, and the current directory restored afterwards.
#include <map>
#include <string>

#include "support/temp_dir.h"
#include "system/paths.h"

class TempDrives {
public:
    // Maps each letter onto <tmp>/<letter> (created), C: included unless listed otherwise.
    explicit TempDrives(const std::string& letters = "C");
    ~TempDrives();
    TempDrives(const TempDrives&) = delete;
    TempDrives& operator=(const TempDrives&) = delete;

    // The temporary directory itself.
    std::string Base() const;
    // Host directory of a drive's root.
    std::string Root(char letter) const;
    // Host path of a Windows-form path (mapped through the installed map).
    std::string Host(const std::string& winPath) const;

    // Maps a letter onto a host path (which may be missing: a dangling drive).
    void Map(char letter, const std::string& hostRoot);
    void Unmap(char letter);

    // Writes a file (parents created) at a Windows-form path; returns its host path.
    std::string WriteFile(const std::string& winPath, const std::string& bytes) const;
    std::string ReadFile(const std::string& winPath) const;
    void MakeDir(const std::string& winPath) const;

private:
    TempDir dir_;
    platform::DriveMap map_;
    std::string savedCwd_;
};
