#pragma once
// Removable media for tests: directories that drive A: is mapped onto in turn,
// each of a fixed size, and an operator who answers every question by putting
// the next medium into the drive (or with Cancel).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/questions.h"
#include "support/temp_drives.h"

// Media of `volume` bytes: what a directory's files take is no longer free.
// Undone by ~MediaOperator.
void InstallVolumes(std::uint64_t volume);

// The writer's request for disk n of A:\PIPPO.ZIP, as the operator reads it.
std::string DiskPrompt(int n);
// The reader's request for segment n (the file `file`) of a set on drive A:.
std::string SegmentPrompt(int n, const std::string& file);

// Creates <base>/medium1 ... <base>/mediumN.
std::vector<std::string> MediaDirs(const TempDrives& drives, int n);

class MediaOperator {
public:
    // Puts media[0] into drive `letter`.
    MediaOperator(TempDrives& drives, std::vector<std::string> media, char letter = 'A');
    virtual ~MediaOperator();
    MediaOperator(const MediaOperator&) = delete;
    MediaOperator& operator=(const MediaOperator&) = delete;

    // The engine's questions answered by this operator; valid while it lives.
    engine::QuestionHandler Answer();
    // Records the question and answers it: true for OK, the next medium put in.
    bool Confirm(const std::string& text);

    std::vector<std::string> prompts;  // text of every question (and box), in order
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
