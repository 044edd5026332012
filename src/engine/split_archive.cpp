/*
 * Holds what the writer and reader of split sets share: the measure of room on a medium, the names
 * of segments and the test for a set. The media description sits in one process-wide slot, which
 * starts with the statvfs default and can be replaced. Set recognition goes by the end records
 * inside the file, not by its extension.
 */
#include "engine/split_archive.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cstdio>

#include "engine/split_io.h"
#include "engine/split_records.h"
#include "system/bytes_text.h"
#include "system/paths.h"
#include "system/temp_file.h"

namespace engine {

using platform::GetCurrentDir;
using platform::HostPath;
using platform::RemoveLeftoverDirs;
using platform::TempRoot;
using platform::UpperAZ;
using platform::WinDirectoryPart;
using platform::WinFileNamePart;

namespace {

constexpr long kFatMagic = 0x4d44;  // MSDOS_SUPER_MAGIC: vfat and msdos
constexpr std::uint64_t kFatFileLimit = 0xFFFFFFFFull;

std::optional<std::uint64_t> StatvfsCapacity(const std::string& hostDir) {
    struct statvfs vs {};
    if (::statvfs(hostDir.c_str(), &vs) != 0) return std::nullopt;
    // Some file systems leave f_frsize at zero; f_bsize then serves as the unit.
    const std::uint64_t block = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
    const std::uint64_t free = static_cast<std::uint64_t>(vs.f_bavail) * block;
    const std::uint64_t margin = 2 * block + 16 * 1024;
    // The values are unsigned, so the margin is taken off only when it fits. With 4096-byte blocks
    // it is 24576 bytes: 100000 free gives 75424, and 20000 free gives 0.
    std::uint64_t cap = free > margin ? free - margin : 0;
    struct statfs fs {};
    // If statfs fails, the capacity stands without the FAT limit.
    if (::statfs(hostDir.c_str(), &fs) == 0 && fs.f_type == kFatMagic && cap > kFatFileLimit) cap = kFatFileLimit;
    return cap;
}

SplitMedia& MediaSlot() {
    static SplitMedia media = DefaultSplitMedia();
    return media;
}

}  // namespace

SplitMedia DefaultSplitMedia() { return SplitMedia{StatvfsCapacity, true}; }

const SplitMedia& ActiveSplitMedia() { return MediaSlot(); }

void InstallSplitMedia(SplitMedia media) {
    // Keeps the slot's function callable, so users need not test it.
    if (!media.capacity) media.capacity = StatvfsCapacity;
    MediaSlot() = std::move(media);
}

void RemoveMultiDiskLeftovers() {
    RemoveLeftoverDirs(TempRoot(), kMultiDiskDirPrefix);
    RemoveLeftoverDirs(TempRoot(), kSplitReadDirPrefix);
}

std::string SegmentWinPath(const std::string& archiveWin, int number) {
    const std::string dir = WinDirectoryPart(archiveWin);
    std::string name = WinFileNamePart(archiveWin);
    const auto dot = name.rfind('.');
    bool lower = false;
    if (dot != std::string::npos) {
        for (std::size_t i = dot + 1; i < name.size(); ++i)
            if (name[i] >= 'a' && name[i] <= 'z') lower = true;
        name.resize(dot);
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%c%02d", lower ? 'z' : 'Z', number);
    return dir + name + suffix;
}

std::string DriveRootText(const std::string& winPath) {
    // A path without a drive letter refers to the current directory's drive.
    if (winPath.size() >= 2 && winPath[1] == ':') return UpperAZ(winPath.substr(0, 2)) + "\\";
    const std::string cur = GetCurrentDir();
    return cur.size() >= 2 ? cur.substr(0, 2) + "\\" : std::string("\\");
}

bool IsSplitSet(const std::string& winPath) {
    const auto host = HostPath(winPath);
    if (!host) return false;
    split::FileId id;
    std::uint64_t size = 0;
    if (!split::IdOf(*host, id, &size)) return false;
    split::Fd fd = split::OpenRead(*host);
    if (!fd.ok()) return false;
    std::string tail, why;
    const auto end = split::FindEndOf(fd.get(), size, tail, why);
    // Disks count from 0 in the end records, so a last disk above 0 means at least two segments.
    return end && end->thisDisk > 0 && split::EndIsPossible(*end, why);
}

}  // namespace engine
