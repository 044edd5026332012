#pragma once
// What the fuzz targets share: a private drive C: in a temporary directory,
// questions answered without a display, one fresh work directory per input, and
// the checks that stop the run (an abort is a finding for libFuzzer and a
// failed replay for the test suite).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/questions.h"

namespace engine {
class TUnzipFile;
}

namespace fuzz {

// Once per process: drive C: is a new temporary directory (removed at exit),
// the engine checks are skipped.
void Setup();
// Host directory of drive C:.
const std::string& DriveC();

// Called at the start of each input: confirmations are answered OK this many
// times, then Cancel, so a prompt asked again and again cannot hang the run.
void BeginInput(int okAnswers = 2);
// The answer to the next confirmation (true for OK), as BeginInput says.
bool Confirm();
// The components' questions answered so, for their OnQuestion.
engine::QuestionHandler Answers();

// A fresh directory on drive C:, removed with everything in it (even what an
// extraction made read-only) when it goes.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::string& Host() const { return host_; }
    // Windows form of a path below it ("" for the directory itself): C:\w3\in\A.ZIP.
    std::string Win(std::string_view relative = {}) const;
    // Writes a file (parent directories made) below it; returns its host path.
    std::string Write(const std::string& relative, std::string_view bytes) const;
    void MakeDir(const std::string& relative) const;

private:
    std::string host_;
};

[[noreturn]] void Fail(const std::string& what);
#define FUZZ_CHECK(cond, what)                                                  \
    do {                                                                        \
        if (!(cond)) ::fuzz::Fail(std::string(#cond ": ") + std::string(what)); \
    } while (0)

std::string ReadHostFile(const std::string& host);

// Actions 1 and 2: every member's name; false when the archive cannot be listed.
bool ListMembers(engine::TUnzipFile& unzip, std::vector<std::string>& names);

// Nothing below `hostDir` is a symbolic link and every entry is a plain file or
// a directory: an extraction never makes anything else.
void CheckOnlyFilesAndDirectories(const std::string& hostDir);
// `hostDir` holds exactly these entries (names, in any order).
void CheckHoldsOnly(const std::string& hostDir, std::vector<std::string> names);

}  // namespace fuzz
