/*
 * Turns one Windows-style item such as "C:\DATI\*.TXT" into a list of files to archive, plus a
 * list of entries that could not be read, each with an Italian cause. ScanItemList splits the
 * item, finds the host directory and starts a Walker on it. There Dir reads and sorts one
 * directory's names, and Entry records a file, reports a problem or queues a subdirectory for Dir
 * to enter afterwards. Results gather in the Walker's ScanResult; paths are joined with "/" during
 * the walk, and names in reports go back to Windows form.
 */
#include "platform/zip_scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/wildcard.h"

namespace platform::zipadd {

std::string CauseText(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return "disco pieno";
        case EACCES:
        case EPERM:
            return "accesso negato";
        case EROFS:
            return "disco protetto da scrittura";
        case ENOENT:
            return "file non trovato";
        case ENOTDIR:
            return "percorso non valido";
        case EIO:
            return "errore di lettura o scrittura sul disco";
        case ENAMETOOLONG:
            return "nome troppo lungo";
        case ELOOP:
            return "troppi collegamenti simbolici";
        case EFBIG:
            return "file troppo grande";
        case ENOMEM:
            return "memoria insufficiente";
        case EMFILE:
        case ENFILE:
            return "troppi file aperti";
        case ENODEV:
        case ENXIO:
            return "unità non disponibile";
        default:
            return "errore di sistema: " + SystemErrorText(err);
    }
}

namespace {

// Holds references to the caller's pattern and exclusions, so it must not outlive them.
struct Walker {
    const std::string& pattern;
    bool literal;  // no wildcards: at most one name per directory, chosen as paths.h does
    bool recurse;
    const ScanExclusions& excl;
    std::string winBase;  // Windows-form item directory, ends with "\"
    ScanResult out;

    bool Excluded(const std::string& dirHost, const std::string& name, const struct stat& st) const {
        // Device and inode are compared together because inode numbers repeat across devices.
        // Entry passes the target's data for a symbolic link, so a link or a second hard link to
        // the archive is excluded too.
        if (excl.haveArchive && st.st_dev == excl.archiveDev && st.st_ino == excl.archiveIno) return true;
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

    // Takes one directory entry that names a file candidate (or a subdirectory).
    void Entry(const std::string& dirHost, const std::string& relDir, const std::string& name,
               bool nameMatches, std::vector<std::string>& subdirs) {
        const std::string host = dirHost == "/" ? "/" + name : dirHost + "/" + name;
        const std::string rel = relDir.empty() ? name : relDir + "/" + name;
        struct stat st {};
        // lstat sees a link as a link, so one that points to a directory never reaches the
        // recursion and cannot make the walk loop.
        if (::lstat(host.c_str(), &st) != 0) {
            if (nameMatches) Report(rel, CauseText(errno));
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            // The pattern selects files, not directories: a subdirectory is queued whether or not
            // its own name matches.
            if (recurse) subdirs.push_back(name);
            return;
        }
        if (!nameMatches) return;
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::stat(host.c_str(), &target) != 0) {
                Report(rel, errno == ENOENT ? "collegamento non valido" : CauseText(errno));
                return;
            }
            if (!S_ISREG(target.st_mode)) return;  // links to directories are not followed
            // From here on the size, time, mode and identity are those of the file the link points
            // to.
            st = target;
        } else if (!S_ISREG(st.st_mode)) {
            return;  // sockets, FIFOs, devices
        }
        if (Excluded(dirHost, name, st)) return;
        // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
        out.files.push_back({host, rel, static_cast<std::uint64_t>(st.st_size), st.st_mtime,
                             static_cast<unsigned>(st.st_mode & 07777)});
    }

    // The names are copied and the directory closed before any recursion, so a deep tree does not
    // hold one open descriptor per level.
    void Dir(const std::string& dirHost, const std::string& relDir) {
        std::vector<std::string> names;
        {
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirHost.c_str()), ::closedir);
            if (!dir) {
                if (!relDir.empty()) Report(relDir, "cartella non leggibile: " + CauseText(errno));
                return;
            }
            while (dirent* e = ::readdir(dir.get())) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                names.emplace_back(e->d_name);
            }
        }
        // Sorting makes the result independent of readdir's order, and both the binary search and
        // the first-match rule below rely on it.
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
            // With recursion even a name that does not match goes to Entry, since it may be a
            // directory to descend into.
            if (!matches && !recurse) continue;
            Entry(dirHost, relDir, name, matches, subdirs);
        }
        for (const std::string& sub : subdirs)
            Dir(dirHost == "/" ? "/" + sub : dirHost + "/" + sub, relDir.empty() ? sub : relDir + "/" + sub);
    }
};

}  // namespace

ScanResult ScanItemList(const std::string& itemList, bool recurse, const ScanExclusions& excl) {
    const std::string dirText = WinDirectoryPart(itemList);
    std::string pattern = WinFileNamePart(itemList);
    if (pattern.empty()) pattern = "*.*";  // "C:\DATI\" names the directory's files
    Walker w{pattern, !HasWildcards(pattern), recurse, excl, dirText, {}};
    // "C:\DATI" gains its backslash, but "C:" stays as it is: "C:A.TXT" is relative to the drive's
    // current directory, while "C:\A.TXT" would name the root.
    if (!w.winBase.empty() && w.winBase.back() != '\\' && w.winBase.back() != ':') w.winBase += '\\';
    const auto dirHost = HostPath(dirText.empty() ? std::string_view(".") : std::string_view(dirText));
    // A start directory that cannot be resolved or is not a directory gives an empty result, with
    // nothing in leftOut.
    if (!dirHost) return {};
    struct stat st {};
    if (::stat(dirHost->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // "/srv/dati/" becomes "/srv/dati", the form the joins and the exclusion test expect; "/"
    // alone is kept.
    std::string base = *dirHost;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    w.Dir(base, "");
    return std::move(w.out);
}

}  // namespace platform::zipadd
