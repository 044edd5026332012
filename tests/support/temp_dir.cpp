#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "system/temp_file.h"

TempDir::TempDir() : path_(platform::TempRoot() + "/vermanto-test-XXXXXX") {
    if (!::mkdtemp(path_.data())) throw std::runtime_error("no temporary directory " + path_);
}

TempDir::~TempDir() {
    // Names byte by byte: restored Unix names may be any bytes.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
