/*
 * Finds the files in a directory that belong to one split archive. MatchSetFile judges a name
 * alone; SetFilesIn runs it over the directory entries and adds path and size, and OldSetFilesIn
 * removes from that list the files whose identity the caller names as its own.
 */
#include "engine/split_set_files.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "system/bytes_text.h"

namespace engine::split {

namespace {

using platform::StartsWithUpperAZ;
using platform::UpperAZ;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts a dot and exactly six ASCII letters or digits, such as ".a1B2c3".
bool IsTempSuffix(const std::string& rest) {
    if (rest.size() != 7 || rest[0] != '.') return false;
    return std::all_of(rest.begin() + 1, rest.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c); });
}

}  // namespace

// For "foto.zip", the name "foto.zip" is the archive, "foto.zip.a1B2c3" a temporary and "foto.z01"
// a segment. True with both flags false therefore means a finished segment.
bool MatchSetFile(const std::string& entry, const std::string& archiveName, bool& isArchive, bool& isTemporary) {
    isArchive = isTemporary = false;
    if (StartsWithUpperAZ(entry, archiveName)) {
        const std::string rest = entry.substr(archiveName.size());
        if (rest.empty()) return isArchive = true;
        if (IsTempSuffix(rest)) return isTemporary = true;
        return false;
    }
    const auto dot = archiveName.rfind('.');
    // Only the last extension is cut: "a.b.zip" gives "a.b.".
    const std::string stem = archiveName.substr(0, dot == std::string::npos ? archiveName.size() : dot) + ".";
    if (!StartsWithUpperAZ(entry, stem)) return false;
    std::string rest = entry.substr(stem.size());
    if (rest.empty() || UpperAZ(rest[0]) != 'Z') return false;
    // Counts the letter too, so "z1" stops at 2 and fails, while "z01" and "z100" pass.
    std::size_t digits = 1;
    while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
    if (digits < 3) return false;  // at least two digits: Z01
    rest = rest.substr(digits);
    if (rest.empty()) return true;
    if (IsTempSuffix(rest)) return isTemporary = true;
    return false;
}

std::vector<SetFile> SetFilesIn(const std::string& hostDir, const std::string& archiveName) {
    std::vector<SetFile> files;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(hostDir.c_str()), ::closedir);
    // A directory that can't be opened gives the same empty list as one without matches.
    if (!dir) return files;
    while (dirent* e = ::readdir(dir.get())) {
        SetFile f;
        if (!MatchSetFile(e->d_name, archiveName, f.isArchive, f.isTemporary)) continue;
        f.host = hostDir + "/" + e->d_name;
        FileId id;
        if (!IdOf(f.host, id, &f.size)) continue;  // not a regular file
        files.push_back(std::move(f));
    }
    // readdir promises no order. This one is by bytes, not by number: "foto.z100" comes before
    // "foto.z11".
    std::sort(files.begin(), files.end(), [](const SetFile& a, const SetFile& b) { return a.host < b.host; });
    return files;
}

std::vector<SetFile> OldSetFilesIn(const std::string& hostDir, const std::string& archiveName,
                                   const std::vector<FileId>& ours) {
    std::vector<SetFile> out;
    for (SetFile& f : SetFilesIn(hostDir, archiveName)) {
        FileId id;
        // Compares identity, not name; a file whose identity can't be read stays in the list.
        if (IdOf(f.host, id) && std::find(ours.begin(), ours.end(), id) != ours.end()) continue;
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace engine::split
