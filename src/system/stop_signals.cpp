#include "system/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform {

namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
int pipeEnds[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    int none = 0;
    received.compare_exchange_strong(none, signal);  // the first signal is the one reported
    const char byte = 1;
    // A full pipe already says a signal came.
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool CatchStopSignals() {
    if (pipeEnds[0] >= 0) return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    pipeEnds[0] = ends[0];
    pipeEnds[1] = ends[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes go on: the work stops where it checks
    // StopSignal, never in the middle of a system call's error path.
    action.sa_flags = SA_RESTART;
    for (const int s : kStopSignals)
        if (::sigaction(s, &action, nullptr) != 0) return false;
    return true;
}

int StopSignal() { return received.load(); }

int StopSignalFd() { return pipeEnds[0]; }

std::string StopSignalName(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "segnale " + std::to_string(signal);
    }
}

void ResetStopSignalForTests() {
    received.store(0);
    char buffer[64];
    if (pipeEnds[0] >= 0)
        while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
}

}  // namespace platform
