/*
 * Translates between drive-letter paths and host paths, and does directory and file operations
 * through that translation. HostPath parses the text into a drive and components, takes the
 * drive's root from the shared map and walks down from there; WinPathOf goes the other way by
 * finding the deepest root that holds the path. Relative texts depend on GetCurrentDir, which
 * itself uses the map through WinPathOf, so changing either the map or the process's directory
 * changes what they mean.
 */
#include "system/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "system/bytes_text.h"
#include "system/errors.h"
#include "system/wildcard.h"

namespace platform {

namespace {

// Empty until ActiveDriveMap loads it or InstallDriveMap fills it. A map installed before the
// first use keeps the drives folder from being read.
std::optional<DriveMap>& MapSlot() {
    static std::optional<DriveMap> map;
    return map;
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// stat follows links, so a drive root that is a dangling link counts as no directory.
bool IsDirectory(const std::string& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the link itself, so a dangling link still counts as an existing component.
bool Exists(const std::string& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Entries of a host directory, sorted by bytes ("." and ".." left out).
std::vector<std::string> ListDir(const std::string& host) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(host.c_str()), ::closedir);
    // A directory that cannot be opened gives the same empty list as one without entries.
    if (!dir) return names;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The component's name as it stands in `dir`: exact match first, otherwise the
// first case-insensitive match in byte order.
std::optional<std::string> FindComponent(const std::string& dir, std::string_view name) {
    // The exact test costs one lstat; the whole directory is read only when it fails.
    if (Exists(Join(dir, name))) return std::string(name);
    for (const std::string& entry : ListDir(dir))
        if (EqualsUpperAZ(entry, name)) return entry;
    return std::nullopt;
}

struct Parsed {
    char drive = 0;                  // upper-case letter
    std::vector<std::string> parts;  // from the drive's root, lexically resolved
};

void Push(std::vector<std::string>& parts, std::string_view comp) {
    if (comp.empty() || comp == ".") return;
    if (comp == "..") {
        // At the root ".." has nothing to remove and is ignored, so "C:\..\A" is the same as
        // "C:\A".
        if (!parts.empty()) parts.pop_back();
        return;
    }
    parts.emplace_back(comp);
}

void SplitInto(std::vector<std::string>& parts, std::string_view text) {
    size_t start = 0;
    // Goes one step past the end so that the last component is pushed too. "\A\\B" is cut into "",
    // "A", "" and "B", and Push drops the empty ones.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || IsSep(text[i])) {
            Push(parts, text.substr(start, i - start));
            start = i + 1;
        }
}

// With C:\ARCHIVI current, "X" and "C:X" both give drive C with ARCHIVI, X; "\X" gives drive C
// with X alone; "D:X" gives drive D with X alone.
std::optional<Parsed> Parse(std::string_view win) {
    Parsed p;
    std::string_view rest = win;
    bool explicitDrive = win.size() >= 2 && win[1] == ':' && IsDriveLetter(win[0]);
    if (explicitDrive) {
        p.drive = UpperAZ(win[0]);
        rest = win.substr(2);
    }
    bool absolute = !rest.empty() && IsSep(rest[0]);
    if (!absolute) {
        // Relative to the current directory of that drive: ours when it is the
        // current drive, its root otherwise.
        const std::string cur = GetCurrentDir();
        const char curDrive = cur.size() >= 2 && cur[1] == ':' ? UpperAZ(cur[0]) : 0;
        if (!explicitDrive || p.drive == curDrive) {
            // GetCurrentDir is empty when no drive holds the current directory, and then a text
            // without a drive letter cannot be resolved. "D:X" does not come this way and still
            // can.
            if (curDrive == 0) return std::nullopt;
            p.drive = curDrive;
            SplitInto(p.parts, std::string_view(cur).substr(2));
        }
    } else if (!explicitDrive) {
        const std::string cur = GetCurrentDir();
        if (cur.size() < 2 || cur[1] != ':') return std::nullopt;
        p.drive = UpperAZ(cur[0]);
    }
    SplitInto(p.parts, rest);
    return p;
}

std::optional<std::string> RealPath(const std::string& host) {
    char buf[PATH_MAX];
    if (::realpath(host.c_str(), buf) == nullptr) return std::nullopt;
    return std::string(buf);
}

}  // namespace

std::string DrivesFolder() {
    std::string base;
    // A variable that is set but empty is treated as unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = "/.config";
    return base + "/vermanto/drives";
}

DriveMap LoadDriveMap() {
    DriveMap map;
    map['C'] = "/";
    const std::string folder = DrivesFolder();
    // Names come sorted by bytes and a later one overwrites: with both "D" and "d" in the folder,
    // "d" decides. An entry "C" or "c" replaces the default root in the same way.
    for (const std::string& name : ListDir(folder)) {
        if (name.size() != 1 || !IsDriveLetter(name[0])) continue;
        const std::string entry = Join(folder, name);
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) continue;
        // A regular file named by one letter adds no drive.
        if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) map[UpperAZ(name[0])] = entry;
    }
    return map;
}

const DriveMap& ActiveDriveMap() {
    auto& slot = MapSlot();
    if (!slot) slot = LoadDriveMap();
    return *slot;
}

void InstallDriveMap(DriveMap map) { MapSlot() = std::move(map); }

std::optional<std::string> HostPath(std::string_view winPath) {
    const auto parsed = Parse(winPath);
    if (!parsed) return std::nullopt;
    const DriveMap& map = ActiveDriveMap();
    const auto it = map.find(parsed->drive);
    // The root is tested on each call, so a drive whose medium comes back works again without
    // reloading the map.
    if (it == map.end() || !IsDirectory(it->second)) return std::nullopt;

    std::string host = it->second;
    bool missing = false;
    // Below a missing component nothing can exist, so the rest is appended without further
    // look-ups. With C: on "/" and only /ARCHIVI there, "C:\archivi\new\x" gives "/ARCHIVI/new/x".
    for (const std::string& comp : parsed->parts) {
        if (!missing) {
            if (auto found = FindComponent(host, comp)) {
                host = Join(host, *found);
                continue;
            }
            missing = true;
        }
        host = Join(host, comp);
    }
    return host;
}

std::optional<std::string> WinPathOf(const std::string& hostPath) {
    // Both the path and the roots are compared with their links resolved. A path that does not
    // exist cannot be resolved and is compared as given.
    const auto real = RealPath(hostPath);
    const std::string& path = real ? *real : hostPath;
    char best = 0;
    std::string bestRoot;
    for (const auto& [letter, root] : ActiveDriveMap()) {
        const auto rr = RealPath(root);
        if (!rr) continue;
        // The byte after the root has to be "/": root /mnt/a holds /mnt/a/x but not /mnt/ab. The
        // root "/" is itself that separator and needs its own test.
        const bool under = *rr == "/"
                               ? path[0] == '/'
                               : (path == *rr || (path.size() > rr->size() && path.compare(0, rr->size(), *rr) == 0 &&
                                                  path[rr->size()] == '/'));
        // Only a longer root replaces the one found, and the map runs in letter order, so of two
        // drives on the same directory the earlier letter wins.
        if (under && (best == 0 || rr->size() > bestRoot.size())) {
            best = letter;
            bestRoot = *rr;
        }
    }
    if (best == 0) return std::nullopt;
    std::string out{best, ':', '\\'};
    // With D: on /mnt/a, /mnt/a/x/y leaves "/x/y" and becomes "D:\x\y"; /mnt/a itself leaves
    // nothing and becomes "D:\".
    std::string_view rest = std::string_view(path).substr(bestRoot == "/" ? 1 : bestRoot.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    for (char c : rest) out += (c == '/') ? '\\' : c;
    return out;
}

std::string GetCurrentDir() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return {};
    return WinPathOf(buf).value_or(std::string{});
}

void SetCurrentDir(std::string_view winPath) {
    const std::string text(winPath);
    const auto host = HostPath(winPath);
    if (!host) throw EInOutError(ENODEV, text);
    // HostPath also gives a path for a directory that does not exist, so it is chdir that
    // discovers this and supplies the code.
    if (::chdir(host->c_str()) != 0) throw EInOutError(errno, text);
}

bool DirectoryExists(std::string_view winPath) {
    const auto host = HostPath(winPath);
    return host && IsDirectory(*host);
}

bool FileExists(std::string_view winPath) {
    const std::string name = WinFileNamePart(winPath);
    if (HasWildcards(name)) {
        const std::string dirText = WinDirectoryPart(winPath);
        const auto dir = HostPath(dirText.empty() ? std::string_view(".") : std::string_view(dirText));
        if (!dir) return false;
        for (const std::string& entry : ListDir(*dir))
            if (WildcardMatch(name, entry)) {
                struct stat st {};
                // The first match ends the search whatever it is: when a pattern matches directory
                // A1 and file A2, the answer is false.
                return ::stat(Join(*dir, entry).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
            }
        return false;
    }
    const auto host = HostPath(winPath);
    if (!host) return false;
    struct stat st {};
    return ::stat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int CreateDir(std::string_view winPath) {
    const auto host = HostPath(winPath);
    if (!host) return ENODEV;
    // mkdir makes one level, so a missing parent gives ENOENT. HostPath has already matched
    // existing names without regard to case, so asking for "archivi" where ARCHIVI stands gives
    // EEXIST.
    return ::mkdir(host->c_str(), 0777) == 0 ? 0 : errno;
}

// Together with WinFileNamePart this gives back the whole text: "C:\A\f.txt" splits into "C:\A\"
// and "f.txt", "D:f" into "D:" and "f". Unlike in HostPath, "/" does not separate here.
std::string WinDirectoryPart(std::string_view path) {
    const size_t pos = path.find_last_of("\\:");
    return pos == std::string_view::npos ? std::string{} : std::string(path.substr(0, pos + 1));
}

std::string WinFileNamePart(std::string_view path) {
    const size_t pos = path.find_last_of("\\:");
    return pos == std::string_view::npos ? std::string(path) : std::string(path.substr(pos + 1));
}

std::string WithTrailingBackslash(std::string_view dir) {
    std::string out(dir);
    // An empty text becomes "\", which HostPath reads as the root of the current drive and not as
    // the current directory.
    if (out.empty() || out.back() != '\\') out += '\\';
    return out;
}

}  // namespace platform
