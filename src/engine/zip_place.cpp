#include "engine/zip_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "engine/TZipFile.h"
#include "platform/error_causes.h"

namespace engine {

namespace zipadd {

void FreeInBackground(int fd) {
    if (fd < 0) return;
    std::thread([fd] { ::close(fd); }).detach();
}

}  // namespace zipadd

using platform::ErrorCause;

int TZipFile::PlaceArchive(const std::string& builtHost, const std::string& archiveHost, bool hadArchive,
                           unsigned oldMode) {
    // `builtHost` is the complete archive. With MV_USEMULTI `archiveHost` is the
    // local copy that AddOverMedia then writes to the media.
    if (hadArchive) {
        ::chmod(builtHost.c_str(), oldMode);
        // The earlier archive may be the only good copy: the new one must be
        // on the disk before it takes its name, or a power cut could leave
        // neither. A first archive replaces nothing and is not waited for.
        const int fd = ::open(builtHost.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
        const int syncErr = errno;
        if (fd >= 0) ::close(fd);
        if (!synced)
            return Fail(kWriteFailed, "Impossibile scrivere l'archivio " + lpszZipFile + ": " + ErrorCause(syncErr));
    }
    if (::rename(builtHost.c_str(), archiveHost.c_str()) != 0)
        return Fail(kWriteFailed, "Impossibile scrivere l'archivio " + lpszZipFile + ": " + ErrorCause(errno));
    placed_ = true;
    return 0;
}

}  // namespace engine
