#include "platform/error_causes.h"
#include "engine/zip_scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "platform/paths.h"
#include "engine/split_set_files.h"
#include "platform/wildcard.h"

namespace engine::zipadd {

using platform::ErrorCause;
using platform::HasWildcards;
using platform::HostPath;
using platform::WildcardMatch;
using platform::WinDirectoryPart;
using platform::WinFileNamePart;

namespace {

struct Walker {
    const std::string& pattern;
    bool literal;  // no wildcards: at most one name per directory, chosen as paths.h does
    bool recurse;
    const ScanExclusions& excl;
    std::string winBase;  // Windows-form item directory, ends with "\"
    ScanResult out;

    bool Excluded(const std::string& dirHost, const std::string& name, const struct stat& st) const {
        if (excl.haveArchive && st.st_dev == excl.archiveDev && st.st_ino == excl.archiveIno) return true;
        bool isArchive = false, isTemporary = false;
        if (!excl.setArchiveName.empty() && dirHost == excl.setDirHost &&
            split::MatchSetFile(name, excl.setArchiveName, isArchive, isTemporary))
            return true;
        // The archive's temporary files: the prefix and six characters, nothing else.
        return !excl.tempPrefix.empty() && dirHost == excl.archiveDirHost &&
               name.size() == excl.tempPrefix.size() + 6 &&
               name.compare(0, excl.tempPrefix.size(), excl.tempPrefix) == 0;
    }

    static std::string WinRel(const std::string& rel) {
        std::string w = rel;
        std::replace(w.begin(), w.end(), '/', '\\');
        return w;
    }

    void Report(const std::string& rel, const std::string& cause) {
        out.leftOut.push_back({winBase + WinRel(rel), cause});
    }

    // A matching entry that is not a directory: looked at in the second pass.
    struct Candidate {
        std::string dirHost, name, rel;
    };
    std::vector<Candidate> candidates;

    struct Outcome {
        bool file = false;
        ScanEntry entry;
        std::string cause;  // when left out
    };

    Outcome Resolve(const Candidate& c) const {
        Outcome o;
        const std::string host = c.dirHost == "/" ? "/" + c.name : c.dirHost + "/" + c.name;
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0) {
            o.cause = ErrorCause(errno);
            return o;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::stat(host.c_str(), &target) != 0) {
                o.cause = errno == ENOENT ? "collegamento non valido" : ErrorCause(errno);
                return o;
            }
            if (!S_ISREG(target.st_mode)) return o;  // links to directories are not followed
            st = target;
        } else if (!S_ISREG(st.st_mode)) {
            return o;  // sockets, FIFOs, devices
        }
        if (Excluded(c.dirHost, c.name, st)) return o;
        o.file = true;
        o.entry = {host, c.rel, static_cast<std::uint64_t>(st.st_size), st.st_mtime,
                   static_cast<unsigned>(st.st_mode & 07777)};
        return o;
    }

    // Takes one directory entry: a subdirectory to walk, or a file candidate.
    void Entry(const std::string& dirHost, const std::string& relDir, const std::string& name, unsigned char type,
               bool nameMatches, std::vector<std::string>& subdirs) {
        if (type == DT_UNKNOWN) {
            struct stat st {};
            const std::string host = dirHost == "/" ? "/" + name : dirHost + "/" + name;
            if (::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
        }
        if (type == DT_DIR) {
            if (recurse) subdirs.push_back(name);
            return;
        }
        if (!nameMatches) return;
        candidates.push_back({dirHost, name, relDir.empty() ? name : relDir + "/" + name});
    }

    // The candidates' metadata, read on several threads (one stat per file is
    // what a walk of 100,000 files costs), then gathered in walk order.
    void ResolveAll(unsigned threads) {
        std::vector<Outcome> outcomes(candidates.size());
        const std::size_t n = candidates.size();
        threads = static_cast<unsigned>(std::clamp<std::size_t>(n / 2048, 1, std::max(1u, threads)));
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (;;) {
                const std::size_t from = next.fetch_add(256);
                if (from >= n) break;
                for (std::size_t i = from; i < std::min(n, from + 256); ++i) outcomes[i] = Resolve(candidates[i]);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
        work();
        for (auto& t : pool) t.join();
        out.files.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (outcomes[i].file)
                out.files.push_back(std::move(outcomes[i].entry));
            else if (!outcomes[i].cause.empty())
                Report(candidates[i].rel, outcomes[i].cause);
        }
    }

    void Dir(const std::string& dirHost, const std::string& relDir) {
        std::vector<std::string> names;
        std::map<std::string, unsigned char> types;
        {
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirHost.c_str()), ::closedir);
            if (!dir) {
                if (!relDir.empty()) Report(relDir, "cartella non leggibile: " + ErrorCause(errno));
                return;
            }
            while (dirent* e = ::readdir(dir.get())) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                names.emplace_back(e->d_name);
                types[names.back()] = e->d_type;
            }
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> subdirs;
        // A literal name takes at most one entry: an exact match wins, otherwise
        // the first match in byte order, as paths are resolved everywhere else.
        std::string chosen;
        if (literal) {
            if (std::binary_search(names.begin(), names.end(), pattern))
                chosen = pattern;
            else
                for (const std::string& name : names)
                    if (WildcardMatch(pattern, name)) {
                        chosen = name;
                        break;
                    }
        }
        for (const std::string& name : names) {
            const bool matches = literal ? (!chosen.empty() && name == chosen) : WildcardMatch(pattern, name);
            if (!matches && !recurse) continue;
            Entry(dirHost, relDir, name, types[name], matches, subdirs);
        }
        for (const std::string& sub : subdirs)
            Dir(dirHost == "/" ? "/" + sub : dirHost + "/" + sub, relDir.empty() ? sub : relDir + "/" + sub);
    }
};

}  // namespace

ScanResult ScanItemList(const std::string& itemList, bool recurse, const ScanExclusions& excl, unsigned threads) {
    const std::string dirText = WinDirectoryPart(itemList);
    std::string pattern = WinFileNamePart(itemList);
    if (pattern.empty()) pattern = "*.*";  // "C:\DATI\" names the directory's files
    Walker w{pattern, !HasWildcards(pattern), recurse, excl, dirText, {}, {}};
    if (!w.winBase.empty() && w.winBase.back() != '\\' && w.winBase.back() != ':') w.winBase += '\\';
    const auto dirHost = HostPath(dirText.empty() ? std::string_view(".") : std::string_view(dirText));
    if (!dirHost) return {};
    struct stat st {};
    if (::stat(dirHost->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    std::string base = *dirHost;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    w.Dir(base, "");
    w.ResolveAll(threads);
    return std::move(w.out);
}

}  // namespace engine::zipadd
