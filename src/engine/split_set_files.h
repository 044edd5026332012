#pragma once
// The files of a split set on one medium: NAME.ZIP, NAME.Znn, and the
// temporary files NAME.Znn.XXXXXX / NAME.ZIP.XXXXXX a killed run leaves.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/split_io.h"

namespace engine::split {

struct SetFile {
    std::string host;
    std::uint64_t size = 0;
    bool isArchive = false;  // NAME.ZIP itself
    bool isTemporary = false;
};

// Classifies one directory entry against the archive's file name (letters
// a-z compared without regard to case). False when it belongs to no set.
bool MatchSetFile(const std::string& entry, const std::string& archiveName, bool& isArchive, bool& isTemporary);

// Every file of the set in the directory.
std::vector<SetFile> SetFilesIn(const std::string& hostDir, const std::string& archiveName);
// Those not written by this run (`ours`).
std::vector<SetFile> OldSetFilesIn(const std::string& hostDir, const std::string& archiveName,
                                   const std::vector<FileId>& ours);

}  // namespace engine::split
