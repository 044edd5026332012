/*
 * Answers whether a file exists from directory listings kept in memory. FileExists splits the
 * path, gets the directory's listing from ListingOf and looks the name up as written, then
 * upper-cased. The disk is asked about a listed entry only when its type does not settle the
 * answer. Listings are keyed by the directory text as given, so two spellings of one directory are
 * listed separately.
 */
#include "system/file_exists_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "system/bytes_text.h"
#include "system/paths.h"

namespace platform {

const FileExistsCache::Listing& FileExistsCache::ListingOf(const std::string& dirText) {
    // The entry is made before the disk is read, so a missing or unreadable directory is
    // remembered as an empty listing and not tried again.
    auto [it, inserted] = dirs_.try_emplace(dirText);
    Listing& l = it->second;
    if (!inserted) return l;
    const auto host = HostPath(dirText);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return l;
    l.host = *host;
    std::vector<std::pair<std::string, unsigned char>> entries;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host->c_str()), ::closedir);
    if (!dir) return l;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        entries.emplace_back(std::string(n), e->d_type);
    }
    // try_emplace keeps the first spelling it meets, so the order decides: with "A.txt" and
    // "a.txt" both present, "A.txt" sorts first and answers for "A.TXT".
    std::sort(entries.begin(), entries.end());
    for (auto& [name, type] : entries) {
        l.folded.try_emplace(UpperAZ(name), name);
        l.types.emplace(name, type);
    }
    return l;
}

bool FileExistsCache::FileExists(std::string_view winPath) {
    const size_t sep = winPath.find_last_of("\\/:");
    const std::string_view name = sep == std::string_view::npos ? winPath : winPath.substr(sep + 1);
    // Forms whose meaning the plain test settles better than a listing would;
    // the name is taken literally there too ("?" and "*" are characters).
    if (name.empty() || name == "." || name == ".." || sep == std::string_view::npos || winPath[sep] == ':') {
        const auto host = HostPath(winPath);
        struct stat st {};
        return host && ::stat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
    // The separator stays in the key: "C:\" is the drive's root, while "C:" would be the current
    // directory of that drive.
    const Listing& l = ListingOf(std::string(winPath.substr(0, sep + 1)));
    if (l.host.empty()) return false;
    std::string entry(name);
    auto t = l.types.find(entry);
    if (t == l.types.end()) {
        const auto f = l.folded.find(UpperAZ(name));
        if (f == l.folded.end()) return false;
        entry = f->second;
        // Each name stored in `folded` was also put in `types`, so this look-up succeeds and `t`
        // can be read below.
        t = l.types.find(entry);
    }
    const unsigned char type = t->second;
    if (type == DT_REG) return true;
    if (type == DT_DIR) return false;
    // Links and file systems that do not tell the type: ask the entry itself.
    struct stat st {};
    const std::string path = l.host + (l.host.back() == '/' ? "" : "/") + entry;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace platform
