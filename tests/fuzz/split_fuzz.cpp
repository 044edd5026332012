// Restoring from a set over several media: the input is cut into segments
// where it holds the marker "--SEG--" (into two halves when it holds none),
// written side by side as A.Z01, A.Z02, ... and last A.ZIP. The split layer
// reads the set for listing, then the restore lists and extracts it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/TUnzipFile.h"
#include "engine/split_archive.h"
#include "fuzz_support.h"
#include "support/extraction_names.h"

namespace {

constexpr std::string_view kMarker = "--SEG--";
constexpr std::size_t kMostSegments = 5;

std::vector<std::string> Segments(std::string_view bytes) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < kMostSegments) {
        const std::size_t at = bytes.find(kMarker);
        if (at == std::string_view::npos) break;
        parts.emplace_back(bytes.substr(0, at));
        bytes.remove_prefix(at + kMarker.size());
    }
    if (parts.empty()) parts.emplace_back(bytes.substr(0, bytes.size() / 2)), bytes.remove_prefix(bytes.size() / 2);
    parts.emplace_back(bytes);
    return parts;
}

std::string SegmentName(std::size_t number, std::size_t count) {
    if (number == count) return "A.ZIP";
    return std::string("A.Z0") + static_cast<char>('0' + number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Setup();
    fuzz::BeginInput();
    const std::vector<std::string> parts = Segments({reinterpret_cast<const char*>(data), size});
    fuzz::WorkDir work;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        names.push_back(SegmentName(i + 1, parts.size()));
        work.Write("in/" + names.back(), parts[i]);
    }
    work.MakeDir("out");
    const std::string archiveWin = work.Win("in/A.ZIP");
    {
        engine::SplitArchiveReader reader;
        std::string host, error;
        const auto rc =
            reader.Prepare(archiveWin, engine::SplitArchiveReader::Purpose::List, host, error, fuzz::Answers());
        // Empty when A.ZIP does not say it ends a set: the restore then reads it as a plain archive.
        if (rc) {
            FUZZ_CHECK(*rc == 0 || !error.empty(), "the set was refused without saying why");
            FUZZ_CHECK(*rc != 0 || !host.empty(), "no local archive for the set");
        }
    }
    {
        fuzz::BeginInput();
        engine::TUnzipFile unzip;
        unzip.OnQuestion = fuzz::Answers();
        unzip.OnMajorCallback = [](const std::string&, int, bool&) {};
        unzip.OnMinorCallback = [](const std::string&, int, bool&) {};
        unzip.lpszZipFile = archiveWin;
        std::vector<std::string> members;
        if (fuzz::ListMembers(unzip, members) && !members.empty()) {
            unzip.lpszDestination = work.Win("out");
            unzip.lpszFileSpec = FileSpecOf(members);
            const int rc = unzip.Execute(engine::TUnzipFile::kActionExtract);
            FUZZ_CHECK(rc == 0 || !unzip.ErrorText().empty(),
                       "extraction failed without saying why: " + std::to_string(rc));
        }
    }
    fuzz::CheckOnlyFilesAndDirectories(work.Host() + "/out");
    fuzz::CheckHoldsOnly(work.Host(), {"in", "out"});
    fuzz::CheckHoldsOnly(work.Host() + "/in", names);
    for (std::size_t i = 0; i < parts.size(); ++i)
        FUZZ_CHECK(fuzz::ReadHostFile(work.Host() + "/in/" + names[i]) == parts[i], "the restore changed " + names[i]);
    return 0;
}
