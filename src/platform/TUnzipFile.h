#pragma once
// The unzip component: counts an archive's members (action 1), yields the next
// member's information (action 2) and extracts a file spec (action 8).
#include <cstdint>
#include <string>

#include "platform/zip_common.h"

namespace platform {

// The member information record filled by action 2.
struct TUnzipItemInfo {
    std::string szFileName;  // as stored ("/" separators)
    std::uint64_t oSize = 0;  // uncompressed size in bytes
    std::string szDateTime;  // "DD/MM/YY HH:MM"
};

class TUnzipFile {
public:
    static constexpr int kActionCount = 1;
    static constexpr int kActionNextMember = 2;
    static constexpr int kActionExtract = 8;

    TUnzipFile();
    ~TUnzipFile();
    TUnzipFile(const TUnzipFile&) = delete;
    TUnzipFile& operator=(const TUnzipFile&) = delete;

    // Design settings; each text keeps its own copy.
    std::string lpszZipFile;
    std::string lpszDestination;
    std::string lpszFileSpec;
    int IndexofItem = 0;
    unsigned Options = 0;
    unsigned wUnzipSubOptions = 0;
    ZipCallback OnMajorCallback;
    ZipCallback OnMinorCallback;

    // After a successful action 1: the number of members.
    int ReturnCount = 0;
    // After a successful action 2: the member just read.
    TUnzipItemInfo ItemInfo;

    // 0 for success; otherwise a code, with ErrorText() naming each failure.
    int Execute(int action);
    const std::string& ErrorText() const { return errorText_; }

    EngineStatus Status() const { return status_; }
    static void SetEngineCheckForTests(std::function<EngineStatus()> check);

private:
    EngineStatus status_;
    std::string errorText_;
};

}  // namespace platform
