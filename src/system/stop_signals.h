#pragma once
// The signals that ask the process to stop (SIGTERM from `systemctl stop` or
// a shutdown, SIGINT from the terminal, SIGHUP when the session goes): caught
// instead of killing the process at once, so that the work at hand can stop
// at its next safe point and remove its temporary files. The handler only
// stores the signal and writes one byte into a pipe: both async-signal-safe.
#include <string>

namespace platform {

// From now on the three signals are caught (idempotent). False with errno set
// when the pipe or a handler could not be installed.
bool CatchStopSignals();

// The signal that asked the process to stop, 0 while none did. Safe to call
// from any thread, as often as a progress event comes.
int StopSignal();

// The pipe's reading end: readable once a stop signal has arrived, for an
// event loop to watch (-1 before CatchStopSignals). Reading it is left to the
// watcher; the signal stays recorded in StopSignal.
int StopSignalFd();

// "SIGTERM", "SIGINT", "SIGHUP", or "segnale N".
std::string StopSignalName(int signal);

// Tests: forget the signal received, and empty the pipe.
void ResetStopSignalForTests();

}  // namespace platform
