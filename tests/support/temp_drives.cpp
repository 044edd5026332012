/*
 * Gives a test drive letters of its own by keeping a letter map and installing the whole of it
 * again whenever Map or Unmap changes it. Host resolves through the installed map, so the file
 * helpers follow a remapped letter at once.
 */
#include "support/temp_drives.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDrives::TempDrives(const std::string& letters) {
    char buf[PATH_MAX];
    // If this fails, savedCwd_ stays empty and the destructor leaves the current directory alone.
    if (::getcwd(buf, sizeof buf)) savedCwd_ = buf;
    for (char l : letters) {
        const std::string root = Base() + "/" + std::string(1, l);
        fs::create_directories(root);
        map_[l] = root;
    }
    platform::InstallDriveMap(map_);
    // Without C among the letters the current directory does not change.
    if (map_.count('C')) {
        if (::chdir(map_['C'].c_str()) != 0) throw std::runtime_error("chdir");
    }
}

// This body runs before dir_ is destroyed, so the process has left the temporary directory by the
// time it is removed.
TempDrives::~TempDrives() {
    if (!savedCwd_.empty() && ::chdir(savedCwd_.c_str()) != 0) {
    }
    platform::InstallDriveMap(platform::LoadDriveMap());
}

std::string TempDrives::Base() const { return dir_.Path(); }

// Looks in this object's own map and gives an empty string for an unmapped letter, where Host
// throws.
std::string TempDrives::Root(char letter) const {
    const auto it = map_.find(letter);
    return it == map_.end() ? std::string{} : it->second;
}

std::string TempDrives::Host(const std::string& winPath) const {
    const auto host = platform::HostPath(winPath);
    if (!host) throw std::runtime_error("unmapped path " + winPath);
    return *host;
}

void TempDrives::Map(char letter, const std::string& hostRoot) {
    map_[letter] = hostRoot;
    platform::InstallDriveMap(map_);
}

// Only the letter goes; its directory and files stay and can be mapped again.
void TempDrives::Unmap(char letter) {
    map_.erase(letter);
    platform::InstallDriveMap(map_);
}

std::string TempDrives::WriteFile(const std::string& winPath, const std::string& bytes) const {
    const std::string host = Host(winPath);
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + host);
    return host;
}

std::string TempDrives::ReadFile(const std::string& winPath) const {
    std::ifstream in(Host(winPath), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TempDrives::MakeDir(const std::string& winPath) const { fs::create_directories(Host(winPath)); }
