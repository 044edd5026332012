#pragma once
// Removable media for tests: directories that drive A: is mapped onto in turn,
// each of a fixed size, and an operator who answers every confirmation box by
// putting the next medium into the drive (or with Cancel).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_drives.h"

// Media of `volume` bytes: what a directory's files take is no longer free.
// Undone by ~MediaOperator.
void InstallVolumes(std::uint64_t volume);

// Creates <base>/medium1 ... <base>/mediumN.
std::vector<std::string> MediaDirs(const TempDrives& drives, int n);

class MediaOperator {
public:
    // Puts media[0] into drive `letter` and takes over the message boxes.
    MediaOperator(TempDrives& drives, std::vector<std::string> media, char letter = 'A');
    ~MediaOperator();
    MediaOperator(const MediaOperator&) = delete;
    MediaOperator& operator=(const MediaOperator&) = delete;

    std::vector<std::string> prompts;  // text of every box, in order
    std::vector<std::size_t> swaps;    // index of the medium put in at each OK, in order
    std::size_t cancelAt = 0;          // 1-based confirmation answered with Cancel
    // An operator asked this many times gives up (Cancel): a test of a loop
    // that never ends fails instead of hanging.
    std::size_t patience = 50;

private:
    TempDrives& drives_;
    std::vector<std::string> media_;
    char letter_;
    std::size_t confirmations_ = 0;
};
