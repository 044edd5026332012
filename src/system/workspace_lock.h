#pragma once
// One operation per workspace at a time: the main window's operations and the
// windowless runner hold an exclusive flock on the workspace directory itself
// while they work. The lock lives in the open directory, so nothing is left on
// disk, and it is released when the process ends, however it ends. Nobody
// waits for it: a second operation is refused at once.
#include <string>

#include "system/fd.h"

namespace platform {

class WorkspaceLock {
public:
    enum class State { Held, Busy, Failed };

    // Tries once to lock the directory at a host path.
    explicit WorkspaceLock(const std::string& hostDirectory);
    WorkspaceLock(const WorkspaceLock&) = delete;
    WorkspaceLock& operator=(const WorkspaceLock&) = delete;

    State state() const { return state_; }
    explicit operator bool() const { return state_ == State::Held; }
    // Why the lock could not be taken (Failed): the system's words.
    const std::string& Error() const { return error_; }

private:
    Fd fd_;
    State state_ = State::Failed;
    std::string error_;
};

// The information box's text when another operation holds the workspace.
inline constexpr const char* kWorkspaceBusy =
    "Un'altra operazione (salvataggio, recupero o modifica dello script) è in corso su questa "
    "cartella di lavoro. Riprovare al suo termine.";

}  // namespace platform
