#pragma once
// Where the engine writes a new archive: a temporary file beside the final one,
// named by us (so that leftovers of a killed run can be recognised and removed)
// and written through a large buffer, or copied by the kernel from another
// file. Nothing is renamed here: the caller moves the finished file into place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine::zipadd {

// Temporary files of an archive start with this prefix, in the archive's directory.
std::string TempPrefix(const std::string& archiveBaseName);

// Removes temporary files that an earlier, failed or killed add left beside the archive.
void RemoveStaleTemps(const std::string& dirHost, const std::string& archiveBaseName);

class ArchiveOutput {
public:
    // `bufferBytes`: how much is gathered before it goes to the file.
    ArchiveOutput(std::string dirHost, std::string archiveBaseName, std::size_t bufferBytes = kDefaultBufferBytes);
    static constexpr std::size_t kDefaultBufferBytes = 4u << 20;
    ~ArchiveOutput();
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // Creates the temporary file; false (Errno() set) when it cannot be made.
    [[nodiscard]] bool Begin();
    // The file is to be synced once complete: the kernel is asked to start
    // writing each part out as soon as it is written, so that the sync then
    // waits for little more than the last part.
    void WriteOutEarly() { early_ = true; }
    // Appends bytes; false (Errno() set) on a write error.
    [[nodiscard]] bool Write(const void* p, std::size_t n);
    // Puts `n` bytes in place of those written at `at` (a header whose values
    // were known only once the data after it was written); false (Errno()
    // set) on a write error.
    [[nodiscard]] bool Overwrite(std::uint64_t at, const void* p, std::size_t n);
    // Appends `n` bytes of the file `fd` from `offset`, copied by the kernel
    // (which clones them where the file system can), through user space
    // where it cannot. The copy is made on a thread of its own while the
    // writer goes on, and from then on the written bytes go the same way, in
    // order behind it: a failure shows in a later call, Commit at the latest.
    // `fd` stays open until Commit or Discard.
    [[nodiscard]] bool Copy(int fd, std::uint64_t offset, std::uint64_t n);
    // Writes out what is buffered and closes the file, which stays in place
    // (TempPath) for the caller to check and rename; false on a write error.
    [[nodiscard]] bool Commit();
    // The complete archive's host path, from Begin on.
    const std::string& TempPath() const { return path_; }
    // The system error behind a failure.
    int Errno() const { return errno_; }
    // Removes the temporary file, if any.
    void Discard();
    // Hands what is buffered on to the file and tells OnFlushed how far it
    // is complete, for a caller that waits on what reads the file behind
    // the writer; false (Errno() set) on a write error.
    [[nodiscard]] bool Poll();
    // Where the next byte goes.
    std::uint64_t Position() const { return bufStart_ + buf_.size(); }
    // Called on the writing thread whenever more of the archive has reached
    // the file: every byte below the offset given is there.
    std::function<void(std::uint64_t)> OnFlushed;

private:
    class Copier;
    bool Flush();
    bool Fail(int err);
    // Tells OnFlushed how far the file is complete: in steps, or `all` of it.
    void Report(bool all = false);
    void StopCopies();

    std::string dir_, base_, path_;
    int fd_ = -1;
    int errno_ = 0;
    bool early_ = false;
    std::size_t bufferBytes_;
    std::string buf_;             // bytes not yet in the file
    std::uint64_t bufStart_ = 0;  // where they go
    std::uint64_t reported_ = 0;  // what OnFlushed was last told
    std::unique_ptr<Copier> copier_;
};

}  // namespace engine::zipadd
