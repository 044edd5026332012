/*
 * Takes an exclusive flock on a directory without waiting, trying again only after an interrupting
 * signal; contention ends as Busy, other errors as Failed with a text.
 */
#include "system/workspace_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "system/error_causes.h"

namespace platform {

WorkspaceLock::WorkspaceLock(const std::string& hostDirectory) {
    fd_.Reset(::open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.ok()) {
        error_ = hostDirectory + ": " + ErrorCause(errno);
        return;
    }
    for (;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            state_ = State::Held;
            return;
        }
        if (errno != EINTR) break;
    }
    const int code = errno;
    if (code == EWOULDBLOCK)
        state_ = State::Busy;
    else
        error_ = hostDirectory + ": " + ErrorCause(code);
    // Only Held keeps the descriptor, whose open file carries the lock.
    fd_.Reset();
}

}  // namespace platform
