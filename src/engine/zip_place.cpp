#include "engine/zip_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "engine/TZipFile.h"
#include "system/error_causes.h"
#include "system/temp_file.h"

namespace engine {

namespace zipadd {

BackgroundSync::BackgroundSync(std::string host, std::optional<unsigned> mode)
    : thread_([this, host = std::move(host), mode] {
          if (mode) ::chmod(host.c_str(), *mode);
          const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
              error_ = errno;
              return;
          }
          if (seams::SyncArchive)
              error_ = seams::SyncArchive(fd);
          else if (::fdatasync(fd) != 0)
              error_ = errno;
          ::close(fd);
      }) {}

BackgroundSync::~BackgroundSync() { Wait(); }

int BackgroundSync::Wait() {
    if (thread_.joinable()) thread_.join();
    return error_;
}

void FreeInBackground(int fd) {
    if (fd < 0) return;
    std::thread([fd] { ::close(fd); }).detach();
}

}  // namespace zipadd

using platform::ErrorCause;

int TZipFile::PlaceArchive(const std::string& builtHost, const std::string& archiveHost, zipadd::BackgroundSync* sync) {
    // `builtHost` is the complete archive. With MV_USEMULTI `archiveHost` is the
    // local copy that AddOverMedia then writes to the media, which are synced
    // as they are written. Otherwise the archive is done only once it is on
    // its disk: it is synced before it takes its name (the earlier archive
    // may be the only good copy, and a power cut must not leave neither), and
    // its directory after, so that the name stays too.
    const std::string cantWrite = "Impossibile scrivere l'archivio " + lpszZipFile + ": ";
    if (sync)
        if (const int e = sync->Wait(); e != 0) return Fail(kWriteFailed, cantWrite + ErrorCause(e));
    if (::rename(builtHost.c_str(), archiveHost.c_str()) != 0) return Fail(kWriteFailed, cantWrite + ErrorCause(errno));
    placed_ = true;
    if (localArchiveHost_.empty()) {
        if (const int e = platform::SyncDirectoryOf(archiveHost); e != 0)
            return Fail(kWriteFailed, cantWrite + ErrorCause(e));
        readBack_ = Tuning.VerifyWritten;
    }
    return 0;
}

}  // namespace engine
