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

BackgroundSync::BackgroundSync(std::string host, unsigned mode, SyncFn sync)
    : thread_([this, host = std::move(host), mode, sync = std::move(sync)] {
          ::chmod(host.c_str(), mode);
          const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
              error_ = errno;
              return;
          }
          if (sync)
              error_ = sync(fd);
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
    // local copy that AddOverMedia then writes to the media. The earlier
    // archive may be the only good copy: the new one must be on the disk
    // before it takes its name, or a power cut could leave neither. A first
    // archive replaces nothing and is not waited for.
    if (sync)
        if (const int e = sync->Wait(); e != 0)
            return Fail(kWriteFailed, "Impossibile scrivere l'archivio " + lpszZipFile + ": " + ErrorCause(e));
    if (::rename(builtHost.c_str(), archiveHost.c_str()) != 0)
        return Fail(kWriteFailed, "Impossibile scrivere l'archivio " + lpszZipFile + ": " + ErrorCause(errno));
    placed_ = true;
    return 0;
}

}  // namespace engine
