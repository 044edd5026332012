#pragma once
// The last phase of an add: the checked archive takes the archive's name.
#include <optional>
#include <string>
#include <thread>

namespace engine::zipadd {

// Brings a complete file to the disk on a thread of its own, so that the
// read-back of its last members goes on meanwhile: the two wait for
// different things (the disk, the cores). The file takes its name only once
// both are done.
class BackgroundSync {
public:
    // Starts syncing the file at `host`, first given the permission bits
    // `mode` when there are any (those of the file it replaces).
    BackgroundSync(std::string host, std::optional<unsigned> mode);
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // Waits for the sync: 0, or the system error that kept the file from the disk.
    int Wait();

private:
    int error_ = 0;
    std::thread thread_;
};

// Closes `fd` on a thread of its own. The file it holds may be the archive
// just replaced: its last descriptor going makes the kernel give its blocks
// back, which takes a while on a large archive and need not keep the
// operator waiting. Nothing is left to fail by then; a negative fd is ignored.
void FreeInBackground(int fd);

}  // namespace engine::zipadd
