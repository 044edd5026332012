/*
 * Turns member paths into open directories below a destination, creating those that are absent,
 * and separately counts out a shared memory allowance between threads. Open must succeed first,
 * since every walk starts at its root; ParentOf and MakeDirectory then descend one path part at a
 * time and cache each directory reached. Name listings outlive a tree: they are found by device
 * and inode and reused while the directory's modification time still matches. The tree's mutex
 * guards the directory cache, and each listing has its own mutex for its names.
 */
#include "engine/unzip_parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "system/error_causes.h"

namespace engine {

using platform::ErrorCause;
using platform::UpperAZ;

namespace extraction {

// Gives -1 when fstat fails and then leaves `key` untouched. Otherwise seconds and nanoseconds
// become one number: 2 s and 5 ns give 2000000005.
std::int64_t MtimeNs(int fd, std::pair<dev_t, ino_t>* key) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (key) *key = {st.st_dev, st.st_ino};
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace extraction

using namespace extraction;

namespace {

// The caller holds the listing's mutex. When several names share a fold, the bytewise smallest is
// kept, so the answer does not depend on the order in which readdir returned them.
void RememberName(FoldListing& l, const std::string& name) {
    l.names.insert(name);
    const std::string f = UpperAZ(name);
    auto [it, inserted] = l.byFold.emplace(f, name);
    if (!inserted && name < it->second) it->second = name;
}

}  // namespace

void MemoryBudget::Take(std::size_t n) {
    // Give clamps in the same way, so both sides count alike: with a budget of 100, a request for
    // 150 takes 100 and later returns 100.
    n = std::min(n, whole_);  // a member larger than the budget waits for all of it
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return left_ >= n; });
    left_ -= n;
}

void MemoryBudget::Give(std::size_t n) {
    n = std::min(n, whole_);
    {
        std::lock_guard lk(mu_);
        left_ += n;
    }
    // Waiters want different amounts, so all are woken; waking a single one could pick a thread
    // whose request still does not fit.
    cv_.notify_all();
}

void FoldListings::Trim() {
    constexpr std::size_t kKeptNames = 1u << 16, kKeptDirectories = 4096;
    std::size_t total = 0;
    std::vector<std::pair<std::uint64_t, std::pair<dev_t, ino_t>>> byAge;
    for (auto& [key, l] : byDir) {
        std::lock_guard names(l->mu);
        total += l->names.size();
        byAge.emplace_back(l->used, key);
    }
    if (total <= kKeptNames && byDir.size() <= kKeptDirectories) return;
    std::sort(byAge.begin(), byAge.end());
    // The one entered last stays, however large: its next batch would list it again.
    for (std::size_t i = 0; i + 1 < byAge.size() && (total > kKeptNames || byDir.size() > kKeptDirectories); ++i) {
        const auto it = byDir.find(byAge[i].second);
        {
            // The guard's scope closes before the erase, which may destroy the listing together
            // with this mutex.
            std::lock_guard names(it->second->mu);
            total -= it->second->names.size();
        }
        byDir.erase(it);
    }
}

DestinationTree::DestinationTree(FoldListings& listings) : listings_(listings) { listings_.Trim(); }

void DestinationTree::EnsureListed(Dir& d) {
    if (d.listing) return;
    std::pair<dev_t, ino_t> key;
    // The time is read before the names, so a change made while the directory is being read leaves
    // an older stamp behind and forces a new listing next time.
    const std::int64_t mtime = MtimeNs(d.fd, &key);
    std::shared_ptr<FoldListing>& kept = listings_.byDir[key];
    if (!kept) kept = std::make_shared<FoldListing>();
    kept->used = ++listings_.clock;
    d.listing = kept;
    FoldListing& l = *kept;
    std::lock_guard names(l.mu);
    if (mtime >= 0 && l.mtimeNs == mtime) return;
    l.names.clear();
    l.byFold.clear();
    l.mtimeNs = mtime;
    // Opening "." gives the stream a read position of its own, which a dup of d.fd would share.
    // The stream then owns this descriptor, and closedir closes it.
    const int dupFd = ::openat(d.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dupFd < 0) return;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string n(e->d_name);
        if (n == "." || n == "..") continue;
        RememberName(l, n);
    }
    ::closedir(dir);
}

void DestinationTree::Settle(Dir& d) {
    // Our own changes keep the listing current; anyone else's, made after
    // this, make it stale.
    if (d.touched.exchange(false) && d.listing) {
        std::lock_guard names(d.listing->mu);
        d.listing->mtimeNs = MtimeNs(d.fd);
    }
}

// Stamps the directories this tree added names to, so that the next tree on the same listings need
// not read them again. The root is null if Open never succeeded.
DestinationTree::~DestinationTree() {
    std::lock_guard lk(mu_);
    if (root_) Settle(*root_);
    for (auto& [key, dir] : dirs_) Settle(*dir);
}

int DestinationTree::Fd(const Dir& dir) { return dir.fd; }

bool DestinationTree::Open(const std::string& hostDir, std::string& why) {
    // The destination itself may be a symbolic link; only the directories below it are opened with
    // O_NOFOLLOW, in Enter.
    const int fd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOENT ? std::string("cartella di destinazione inesistente") : ErrorCause(errno);
        return false;
    }
    std::lock_guard lk(mu_);
    root_ = std::make_shared<Dir>();
    root_->fd = fd;
    return true;
}

// An exact match wins over a folded one, and an empty result means that neither exists.
std::string DestinationTree::ExistingName(Dir& dir, const std::string& name) {
    EnsureListed(dir);
    std::lock_guard names(dir.listing->mu);
    if (dir.listing->names.count(name)) return name;
    const auto it = dir.listing->byFold.find(UpperAZ(name));
    return it == dir.listing->byFold.end() ? std::string{} : it->second;
}

void DestinationTree::Created(Dir& dir, const std::string& name) {
    // The listing was set by the ParentOf that gave `dir` to this thread.
    if (!dir.listing) return;
    std::lock_guard names(dir.listing->mu);
    RememberName(*dir.listing, name);
    dir.touched = true;
}

void DestinationTree::Trim() {
    // Directory descriptors are a bounded resource; archives list members
    // directory by directory, so dropping the cache now and then costs little.
    if (dirs_.size() <= 256) return;
    // Settling comes before the clear, while the descriptors needed to read the new times are
    // still at hand.
    for (auto& [key, dir] : dirs_) Settle(*dir);
    dirs_.clear();
    listings_.Trim();
}

// Extends `key` in place, so successive calls from Walk build "/a", then "/a/b". The key keeps the
// archive's spelling even when the directory on disk is spelled differently; two spellings of one
// directory get separate entries but share a listing through its inode.
std::shared_ptr<DestinationTree::Dir> DestinationTree::Enter(const std::shared_ptr<Dir>& parent, std::string& key,
                                                             const std::string& name, std::string& why) {
    key += "/";
    key += name;
    if (auto it = dirs_.find(key); it != dirs_.end()) return it->second;
    std::string actual = ExistingName(*parent, name);
    bool fresh = false;
    if (actual.empty()) {
        // EEXIST is not a failure here: something by that name is there although the listing did
        // not show it, and the open below decides whether it is a usable directory.
        if (::mkdirat(parent->fd, name.c_str(), 0777) == 0) {
            std::lock_guard names(parent->listing->mu);
            RememberName(*parent->listing, name);
            parent->touched = true;
            fresh = true;
        } else if (errno != EEXIST) {
            why = "cartella \"" + NameInText(name) + "\" non creata: " + ErrorCause(errno);
            return nullptr;
        }
        actual = name;
    }
    const int fd = ::openat(parent->fd, actual.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because fstatat may overwrite errno. The open's error alone does not reliably tell
        // a symbolic link from a plain file, hence the second look.
        const int err = errno;
        struct stat st {};
        if (::fstatat(parent->fd, actual.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            why = "il percorso passa per un collegamento simbolico (" + NameInText(actual) + ")";
        else if (err == ENOTDIR || err == ELOOP)
            why = "il percorso passa per un file che non è una cartella (" + NameInText(actual) + ")";
        else
            why = "cartella \"" + NameInText(actual) + "\" non accessibile: " + ErrorCause(err);
        return nullptr;
    }
    auto dir = std::make_shared<Dir>();
    dir->fd = fd;
    if (fresh) {
        // Empty as we made it.
        std::pair<dev_t, ino_t> id;
        const std::int64_t mtime = MtimeNs(fd, &id);
        std::shared_ptr<FoldListing>& kept = listings_.byDir[id];
        if (!kept) kept = std::make_shared<FoldListing>();
        kept->used = ++listings_.clock;
        std::lock_guard names(kept->mu);
        // An inode number can be reused after a deletion, so a listing kept under this identity
        // may describe a directory that is gone.
        kept->names.clear();
        kept->byFold.clear();
        kept->mtimeNs = mtime;
        dir->listing = kept;
    }
    dirs_[key] = dir;
    return dir;
}

std::shared_ptr<DestinationTree::Dir> DestinationTree::Walk(const MemberPath& path, std::size_t depth,
                                                            std::string& why) {
    // Trimming first keeps the directories entered by this walk in the cache for the members that
    // follow.
    Trim();
    if (std::shared_ptr<Dir> known = Entered(path, depth)) return known;
    std::string key;
    std::shared_ptr<Dir> d = root_;
    for (std::size_t i = 0; i < depth; ++i) {
        d = Enter(d, key, path.parts[i], why);
        if (!d) return nullptr;
    }
    return d;
}

std::shared_ptr<DestinationTree::Dir> DestinationTree::Entered(const MemberPath& path, std::size_t depth) const {
    // The directories are cached by the path as the archive spells it, so a
    // member of a directory already entered costs no look-up at all.
    if (depth == 0) return root_;
    std::string key;
    for (std::size_t i = 0; i < depth; ++i) key += "/" + path.parts[i];
    const auto it = dirs_.find(key);
    return it == dirs_.end() ? nullptr : it->second;
}

std::shared_ptr<DestinationTree::Dir> DestinationTree::ParentOf(const MemberPath& path, std::string& why,
                                                                bool* nameTaken) {
    // The last part is the member itself: "a/b/c.txt" has depth 2. `path.parts` must not be empty,
    // or the subtraction wraps around.
    const std::size_t depth = path.parts.size() - 1;
    std::shared_ptr<Dir> d;
    {
        // Most members go to a directory entered (and listed) already: the
        // threads look it up side by side.
        std::shared_lock lk(mu_);
        d = Entered(path, depth);
        // Attaching a listing changes the shared Dir, so a directory without one goes on to the
        // exclusive lock.
        if (d && nameTaken && !d->listing) d.reset();
    }
    if (!d) {
        std::lock_guard lk(mu_);
        // Walk looks in the cache again, since another thread may have entered the directory
        // between the two locks.
        d = Walk(path, depth, why);
        if (d && nameTaken) EnsureListed(*d);
    }
    if (d && nameTaken) {
        std::lock_guard names(d->listing->mu);
        *nameTaken = d->listing->names.count(path.parts.back()) != 0;
    }
    return d;
}

// Every part is a directory here, the last included, so the walk goes the full depth; one that
// already exists counts as success.
bool DestinationTree::MakeDirectory(const MemberPath& path, std::string& why) {
    std::lock_guard lk(mu_);
    return Walk(path, path.parts.size(), why) != nullptr;
}

}  // namespace engine
