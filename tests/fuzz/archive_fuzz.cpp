// Restoring from any archive: the input is the archive; it is listed
// (actions 1 and 2) and every member extracted (action 8) into an empty
// destination. Whatever the archive holds, the restore writes only plain files
// and directories inside the destination and leaves the archive as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/TUnzipFile.h"
#include "fuzz_support.h"
#include "support/extraction_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Setup();
    fuzz::BeginInput();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzz::WorkDir work;
    const std::string archive = work.Write("in/A.ZIP", bytes);
    work.MakeDir("out");
    {
        engine::TUnzipFile unzip;
        unzip.OnQuestion = fuzz::Answers();
        unzip.OnMajorCallback = [](const std::string&, int, bool&) {};
        unzip.OnMinorCallback = [](const std::string&, int, bool&) {};
        unzip.lpszZipFile = work.Win("in/A.ZIP");
        std::vector<std::string> names;
        if (fuzz::ListMembers(unzip, names) && !names.empty()) {
            unzip.lpszDestination = work.Win("out");
            unzip.lpszFileSpec = FileSpecOf(names);
            const int rc = unzip.Execute(engine::TUnzipFile::kActionExtract);
            FUZZ_CHECK(rc == 0 || !unzip.ErrorText().empty(),
                       "extraction failed without saying why: " + std::to_string(rc));
        }
    }
    fuzz::CheckOnlyFilesAndDirectories(work.Host() + "/out");
    fuzz::CheckHoldsOnly(work.Host(), {"in", "out"});
    fuzz::CheckHoldsOnly(work.Host() + "/in", {"A.ZIP"});
    fuzz::CheckHoldsOnly(fuzz::DriveC(), {work.Host().substr(fuzz::DriveC().size() + 1)});
    FUZZ_CHECK(fuzz::ReadHostFile(archive) == bytes, "the restore changed the archive");
    return 0;
}
