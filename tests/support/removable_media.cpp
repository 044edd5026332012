/*
 * Simulates disks of fixed size by swapping the directory behind a drive letter. InstallVolumes
 * makes the engine measure free space from a directory's files, and each OK from Confirm may remap
 * the drive to the next medium, so the engine finds other files at the same path.
 */
#include "support/removable_media.h"

#include <filesystem>

#include "engine/split_archive.h"

namespace fs = std::filesystem;

void InstallVolumes(std::uint64_t volume) {
    engine::SplitMedia m;
    m.capacity = [volume](const std::string& dir) -> std::optional<std::uint64_t> {
        std::uint64_t used = 0;
        std::error_code ec;
        // Only files directly in the directory count; one that cannot be opened counts as empty.
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file()) used += e.file_size();
        // With a volume of 1000, files of 300 leave 700; the test keeps the unsigned subtraction
        // from wrapping.
        return used >= volume ? 0 : volume - used;
    };
    engine::InstallSplitMedia(m);
}

std::string DiskPrompt(int n) {
    return "Inserire il disco " + std::to_string(n) + " dell'archivio PIPPO.ZIP nell'unità A:\\ e premere OK";
}

std::string SegmentPrompt(int n, const std::string& file) {
    return "Inserire il disco con il segmento " + std::to_string(n) + " (" + file + ") nell'unità A:\\ e premere OK";
}

std::vector<std::string> MediaDirs(const TempDrives& drives, int n) {
    std::vector<std::string> dirs;
    for (int i = 1; i <= n; ++i) {
        dirs.push_back(drives.Base() + "/medium" + std::to_string(i));
        fs::create_directories(dirs.back());
    }
    return dirs;
}

MediaOperator::MediaOperator(TempDrives& drives, std::vector<std::string> media, char letter)
    : drives_(drives), media_(std::move(media)), letter_(letter) {
    drives_.Map(letter_, media_.at(0));
}

MediaOperator::~MediaOperator() { engine::InstallSplitMedia({}); }

engine::QuestionHandler MediaOperator::Answer() {
    return [this](const engine::Question& q) { return Confirm(q.text); };
}

bool MediaOperator::Confirm(const std::string& text) {
    prompts.push_back(text);
    ++confirmations_;
    // Counted from 1 after the increment, so 0 never cancels; a Cancel leaves the queued swaps
    // untouched.
    if (cancelAt && confirmations_ == cancelAt) return false;
    if (confirmations_ > patience) return false;
    // With no swap left the answer is still OK, and the same medium stays in.
    if (!swaps.empty()) {
        const std::size_t next = swaps.front();
        swaps.erase(swaps.begin());
        drives_.Map(letter_, media_.at(next));
    }
    return true;
}
