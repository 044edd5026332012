#pragma once
// Where the engine writes a new archive: a temporary file beside the final one,
// named by us (so that leftovers of a killed run can be recognised and removed)
// and written through a large buffer. Nothing is renamed here: the caller moves
// the finished file into place.
#include <zip.h>

#include <string>

namespace platform::zipadd {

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

}  // namespace platform::zipadd
