#pragma once
// The zip component: adds a Windows-form directory pattern or file to an
// archive (action 4), reporting progress through two events.
#include <cstdint>
#include <string>

#include "platform/zip_common.h"

namespace platform {

struct TZipOptions {
    bool RecurseFlag = false;
    bool NoDirectoryEntriesFlag = false;
};

enum : unsigned { ZSO_RELATIVEPATH = 1u << 0 };
enum : unsigned { MV_USEMULTI = 1u << 0 };

class TZipFile {
public:
    static constexpr int kActionAdd = 4;

    TZipFile();

    // Design settings; each text keeps its own copy.
    std::string lpszItemList;
    std::string lpszZipFile;
    TZipOptions Options;
    unsigned wZipSubOptions = 0;
    unsigned ZipFormats = 0;
    unsigned wMultiVolControl = 0;
    int CompFactor = 5;
    ZipCallback OnMajorCallback;
    ZipCallback OnMinorCallback;

    // 0 for success; otherwise a code, with ErrorText() naming the archive and the cause.
    int Execute(int action);
    const std::string& ErrorText() const { return errorText_; }

    // Result of the engine check made at construction.
    EngineStatus Status() const { return status_; }

    // Seam for tests: replaces the engine check (an empty function restores it).
    static void SetEngineCheckForTests(std::function<EngineStatus()> check);

private:
    EngineStatus status_;
    std::string errorText_;
};

}  // namespace platform
