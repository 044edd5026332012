#pragma once
// Where the engine writes a new archive: a temporary file beside the final one,
// named by us (so that leftovers of a killed run can be recognised and removed)
// and written through a large buffer. Nothing is renamed here: the caller moves
// the finished file into place.
#include <zip.h>

#include <cstdint>
#include <functional>
#include <string>

namespace engine::zipadd {

// Temporary files of an archive start with this prefix, in the archive's directory.
std::string TempPrefix(const std::string& archiveBaseName);

// Removes temporary files that an earlier, failed or killed add left beside the archive.
void RemoveStaleTemps(const std::string& dirHost, const std::string& archiveBaseName);

class ArchiveOutput {
public:
    ArchiveOutput(std::string dirHost, std::string archiveBaseName);
    ~ArchiveOutput();
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // A libzip source over this output; the zip_t that opens it owns it.
    zip_source_t* Source(zip_error_t* error);

    // After a successful zip_close: the complete archive's host path.
    const std::string& TempPath() const { return path_; }
    bool Committed() const { return committed_; }
    // The system error behind a failure (0 when libzip failed for another reason).
    int Errno() const { return errno_; }
    // Removes the temporary file, if any.
    void Discard();
    // Where the engine writes next.
    zip_uint64_t Position() const { return pos_; }
    // Called on the writing thread whenever more of the archive has reached
    // the file: every byte below the offset given is there.
    std::function<void(std::uint64_t)> OnFlushed;

private:
    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    bool Begin();
    bool Write(const char* p, std::size_t n);
    bool Flush();
    bool Fail(int err);

    std::string dir_, base_, path_;
    int fd_ = -1;
    bool committed_ = false;
    int errno_ = 0;
    zip_error_t error_;
    std::string buf_;
    std::size_t bufLen_ = 0;
    zip_uint64_t bufStart_ = 0;
    zip_uint64_t pos_ = 0;
};

// An earlier archive opened for reading through one large buffer: the engine
// reads it in small pieces and seeks to every member's header.
class ArchiveInput {
public:
    ArchiveInput() { zip_error_init(&error_); }
    ~ArchiveInput();
    ArchiveInput(const ArchiveInput&) = delete;
    ArchiveInput& operator=(const ArchiveInput&) = delete;

    // Opens the file; false with errno set on failure.
    bool Open(const std::string& host);
    // A libzip source over the file; the zip_t that opens it owns it.
    zip_source_t* Source(zip_error_t* error);

private:
    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    int fd_ = -1;
    zip_uint64_t size_ = 0;
    time_t mtime_ = 0;
    zip_uint64_t pos_ = 0;
    std::string buf_;
    zip_uint64_t bufStart_ = 0;
    std::size_t bufLen_ = 0;
    zip_error_t error_;
};

}  // namespace engine::zipadd
