#pragma once
// A fresh directory of this user's in the system's temporary directory,
// removed with all it holds when the object goes.
#include <string>

class TempDir {
public:
    TempDir();  // throws std::runtime_error when none can be made
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
