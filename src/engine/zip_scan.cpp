#include "engine/zip_scan.h"
#include "system/error_causes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/split_set_files.h"
#include "system/paths.h"
#include "system/wildcard.h"

namespace engine::zipadd {

using platform::ErrorCause;
using platform::HasWildcards;
using platform::HostPath;
using platform::WildcardMatch;
using platform::WinDirectoryPart;
using platform::WinFileNamePart;

const char* NameArena::Add(std::string_view s) {
    constexpr std::size_t kBlock = 64 * 1024;
    const std::size_t n = s.size() + 1;
    char* at;
    if (n > kBlock / 4) {  // a path this long has a block of its own
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(n));
        at = blocks_.back().get();
    } else {
        if (left_ < n) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            free_ = blocks_.back().get();
            left_ = kBlock;
        }
        at = free_;
        free_ += n;
        left_ -= n;
    }
    *std::copy(s.begin(), s.end(), at) = '\0';
    return at;
}

const char* NameArena::AddOnce(std::string_view s) {
    if (last_.data() == nullptr || last_ != s) last_ = std::string_view(Add(s), s.size());
    return last_.data();
}

std::string ScanEntry::Host() const {
    std::string h;
    HostInto(h);
    return h;
}

void ScanEntry::HostInto(std::string& out) const {
    out.assign(dir, dirLength);
    out.append(member, memberLength);
}

ScanEntry MakeScanEntry(NameArena& names, std::string_view host, std::size_t memberAt, std::uint64_t size,
                        std::int64_t mtime, unsigned mode) {
    // The directory part is a walk's item directory, far shorter than a path may be.
    memberAt = std::min({memberAt, host.size(), std::size_t{0xFFFF}});
    ScanEntry e;
    e.dir = names.AddOnce(host.substr(0, memberAt));
    e.dirLength = static_cast<std::uint16_t>(memberAt);
    e.member = names.Add(host.substr(memberAt));
    e.memberLength = static_cast<std::uint32_t>(host.size() - memberAt);
    e.size = size;
    e.mtime = mtime;
    e.mode = static_cast<std::uint16_t>(mode & 07777);
    return e;
}

namespace {

// One directory of the walk: its files and those left out (each with why),
// in name order, then its subdirectories, each read on whichever thread is
// free. Only names are kept here: the paths are made once, in walk order.
struct DirNode {
    std::string host, rel;  // host path; path relative to the item's directory ("" for it)
    std::string error;      // why it could not be read
    struct File {
        std::string name;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        unsigned mode = 0;
    };
    std::vector<File> files;
    std::vector<std::pair<std::string, std::string>> leftOut;  // name, cause
    std::vector<DirNode*> subdirs;                             // in name order
};

struct Walker {
    const std::string& pattern;
    bool literal;  // no wildcards: at most one name per directory, chosen as paths.h does
    bool recurse;
    const ScanExclusions& excl;
    std::string winBase;  // Windows-form item directory, ends with "\"
    ScanResult out;

    std::deque<DirNode> nodes;  // stable addresses while nodes are added
    std::vector<DirNode*> queue;
    std::size_t busy = 0;
    std::mutex mu;
    std::condition_variable cv;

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

    static std::string Join(const std::string& dir, const std::string& name) {
        return dir == "/" ? "/" + name : dir + "/" + name;
    }

    // A matching entry that is not a directory: a file to take, passed over, or left out.
    void Resolve(int dirFd, DirNode& d, std::string& name) const {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            d.leftOut.emplace_back(std::move(name), ErrorCause(errno));
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::fstatat(dirFd, name.c_str(), &target, 0) != 0) {
                d.leftOut.emplace_back(std::move(name),
                                       errno == ENOENT ? "collegamento non valido" : ErrorCause(errno));
                return;
            }
            if (!S_ISREG(target.st_mode)) return;  // links to directories are not followed
            st = target;
        } else if (!S_ISREG(st.st_mode)) {
            return;  // sockets, FIFOs, devices
        }
        if (Excluded(d.host, name, st)) return;
        d.files.push_back({std::move(name), static_cast<std::uint64_t>(st.st_size), st.st_mtime,
                           static_cast<unsigned>(st.st_mode & 07777)});
    }

    // Reads one directory: its matching files' metadata, and its subdirectories queued.
    void Read(DirNode& d) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(d.host.c_str()), ::closedir);
        if (!dir) {
            if (!d.rel.empty()) d.error = "cartella non leggibile: " + ErrorCause(errno);
            return;
        }
        std::vector<std::pair<std::string, unsigned char>> names;
        while (dirent* e = ::readdir(dir.get())) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name, e->d_type);
        }
        std::sort(names.begin(), names.end());
        const int fd = ::dirfd(dir.get());
        // A literal name takes at most one entry: an exact match wins, otherwise
        // the first match in byte order, as paths are resolved everywhere else.
        std::string chosen;
        if (literal) {
            const auto exact = std::lower_bound(names.begin(), names.end(), pattern,
                                                [](const auto& n, const std::string& p) { return n.first < p; });
            if (exact != names.end() && exact->first == pattern)
                chosen = pattern;
            else
                for (const auto& n : names)
                    if (WildcardMatch(pattern, n.first)) {
                        chosen = n.first;
                        break;
                    }
        }
        std::vector<std::string> subdirs;
        for (auto& [name, type] : names) {
            const bool matches = literal ? (!chosen.empty() && name == chosen) : WildcardMatch(pattern, name);
            if (!matches && !recurse) continue;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
            }
            if (type == DT_DIR) {
                if (recurse) subdirs.push_back(name);
                continue;
            }
            if (matches) Resolve(fd, d, name);
        }
        if (subdirs.empty()) return;
        std::lock_guard lk(mu);
        for (const std::string& sub : subdirs) {
            nodes.push_back({Join(d.host, sub), d.rel.empty() ? sub : d.rel + "/" + sub, {}, {}, {}, {}});
            d.subdirs.push_back(&nodes.back());
            queue.push_back(&nodes.back());
        }
        cv.notify_all();
    }

    // Reads every directory on up to `threads` threads (one stat per file is
    // what a walk of 100,000 files costs), from the item's directory down.
    void Walk(const std::string& base, unsigned threads, const std::function<void()>& tick,
              std::chrono::milliseconds tickEvery) {
        nodes.push_back({base, "", {}, {}, {}, {}});
        queue.push_back(&nodes.front());
        const auto ready = [&] { return !queue.empty() || busy == 0; };
        auto work = [&](bool calling) {
            std::unique_lock lk(mu);
            auto lastTick = std::chrono::steady_clock::now();
            for (;;) {
                if (calling && tick) {
                    // Between directories, and while the others read theirs.
                    if (std::chrono::steady_clock::now() - lastTick >= tickEvery) {
                        lk.unlock();
                        tick();
                        lk.lock();
                        lastTick = std::chrono::steady_clock::now();
                    }
                    if (!cv.wait_for(lk, tickEvery, ready)) continue;
                } else {
                    cv.wait(lk, ready);
                }
                if (queue.empty()) return;
                DirNode* d = queue.back();
                queue.pop_back();
                ++busy;
                lk.unlock();
                Read(*d);
                lk.lock();
                if (--busy == 0 && queue.empty()) cv.notify_all();
            }
        };
        std::vector<std::thread> pool;
        for (unsigned i = 1; i < std::max(1u, threads); ++i) pool.emplace_back(work, false);
        work(true);
        for (auto& t : pool) t.join();
    }

    // Gathers the outcomes in walk order: sorted names, depth first; unreadable
    // directories are listed before files left out. Each file's host path is
    // the item directory's, a separator and its member name.
    void Gather(DirNode& d, std::size_t memberAt, std::vector<LeftOut>& filesLeftOut) {
        auto rel = [&](const std::string& name) { return d.rel.empty() ? name : d.rel + "/" + name; };
        if (!d.error.empty()) out.leftOut.push_back({winBase + WinRel(d.rel), d.error});
        for (const DirNode::File& f : d.files)
            out.files.push_back(MakeScanEntry(out.names, Join(d.host, f.name), memberAt, f.size, f.mtime, f.mode));
        for (const auto& [name, cause] : d.leftOut) filesLeftOut.push_back({winBase + WinRel(rel(name)), cause});
        d.files = {};
        d.leftOut = {};
        for (DirNode* sub : d.subdirs) Gather(*sub, memberAt, filesLeftOut);
    }
};

}  // namespace

ScanResult ScanItemList(const std::string& itemList, bool recurse, const ScanExclusions& excl, unsigned threads,
                        const std::function<void()>& tick, std::chrono::milliseconds tickEvery) {
    const std::string dirText = WinDirectoryPart(itemList);
    std::string pattern = WinFileNamePart(itemList);
    if (pattern.empty()) pattern = "*.*";  // "C:\DATI\" names the directory's files
    Walker w{pattern, !HasWildcards(pattern), recurse, excl, dirText, {}, {}, {}, 0, {}, {}};
    if (!w.winBase.empty() && w.winBase.back() != '\\' && w.winBase.back() != ':') w.winBase += '\\';
    const auto dirHost = HostPath(dirText.empty() ? std::string_view(".") : std::string_view(dirText));
    if (!dirHost) return {};
    struct stat st {};
    if (::stat(dirHost->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    std::string base = *dirHost;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    w.Walk(base, threads, tick, tickEvery);
    std::size_t count = 0;
    for (const DirNode& d : w.nodes) count += d.files.size();
    w.out.files.reserve(count);
    std::vector<LeftOut> filesLeftOut;
    w.Gather(w.nodes.front(), base == "/" ? 1 : base.size() + 1, filesLeftOut);
    w.out.leftOut.insert(w.out.leftOut.end(), filesLeftOut.begin(), filesLeftOut.end());
    return std::move(w.out);
}

}  // namespace engine::zipadd
