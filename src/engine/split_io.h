#pragma once
// File access for the split layer: whole reads and writes that report the
// cause of a failure, and the operator's words for the common causes.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "system/fd.h"

namespace engine::split {

using platform::Fd;

Fd OpenRead(const std::string& host);

// Reads exactly `len` bytes at `offset`; false with errno (0 for a short file).
bool ReadAt(int fd, std::uint64_t offset, std::size_t len, std::string& out);
// Writes all `len` bytes at the position, or all of `bytes` at `at`; false
// with errno (ENOSPC for a write that makes no progress).
bool WriteAll(int fd, const char* data, std::size_t len);
bool PwriteAll(int fd, std::uint64_t at, const std::string& bytes);
// Copies `len` bytes from `in` at `offset` to the end of `out`; `writeErr`
// tells which side failed. `tick`, when given, hears the bytes done after each
// chunk; false from it stops the copy (errno ECANCELED).
bool CopyRange(int in, std::uint64_t offset, std::uint64_t len, int out, bool& writeErr,
               const std::function<bool(std::uint64_t)>& tick = {});

// Makes a rename or removal in the directory durable.
void SyncDir(const std::string& hostDir);

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};
bool IdOf(const std::string& host, FileId& id, std::uint64_t* size = nullptr);

}  // namespace engine::split
