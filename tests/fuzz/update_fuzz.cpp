// An update over any earlier archive, then a restore of what it wrote: the
// input is the earlier A.ZIP, a small fixed tree is added onto it (action 4),
// and the result is listed and the tree's files extracted again. Either the
// update succeeds (some earlier members may be left out or taken again) and
// the tree comes back byte for byte, or it fails with a reason and the earlier
// archive is as it was; no temporary file stays.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "fuzz_support.h"
#include "support/extraction_names.h"

namespace {

// relative path -> content
std::vector<std::pair<std::string, std::string>> Tree() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "riga " + std::to_string(i) + " del file di prova\n";
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    return {{"a.txt", text}, {"dir/b.bin", noise}, {"dir/sub/empty.txt", ""}};
}

std::string Normalised(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Setup();
    fuzz::BeginInput();
    static const auto tree = Tree();
    const std::string earlier(reinterpret_cast<const char*>(data), size);
    fuzz::WorkDir work;
    for (const auto& [path, content] : tree) work.Write("src/" + path, content);
    const std::string archive = work.Write("in/A.ZIP", earlier);
    work.MakeDir("out");

    engine::TZipFile zip;

    zip.OnQuestion = fuzz::Answers();
    zip.lpszZipFile = work.Win("in/A.ZIP");
    zip.lpszItemList = work.Win("src") + "\\*.*";
    zip.Options.RecurseFlag = true;
    zip.Options.NoDirectoryEntriesFlag = true;
    zip.wZipSubOptions = engine::ZSO_RELATIVEPATH;
    zip.CompFactor = 5;
    zip.Tuning.Workers = 2;
    // Half the inputs write through tiny chunks and a tiny buffer, so that the
    // small tree takes the paths of large files: a file deflated in chunks
    // and written as they come, behind copies of kept members.
    if (size % 2) {
        zip.Tuning.ChunkBytes = 512;
        zip.Tuning.OutputBufferBytes = 256;
    }
    const int rc = zip.Execute(engine::TZipFile::kActionAdd);
    fuzz::CheckHoldsOnly(work.Host() + "/in", {"A.ZIP"});
    FUZZ_CHECK(rc == 0 || !zip.ErrorText().empty(), "the update failed without saying why: " + std::to_string(rc));
    // Left out may be members of the earlier archive that cannot be kept (a
    // name twice, say) and damaged ones may be taken again from their files,
    // never the files of the tree: they are checked below.
    const bool written = rc == 0 || rc == engine::TZipFile::kFilesLeftOut || rc == engine::TZipFile::kMembersRetaken;
    if (!written) {
        FUZZ_CHECK(fuzz::ReadHostFile(archive) == earlier, "a failed update changed the earlier archive");
        return 0;
    }

    engine::TUnzipFile unzip;

    unzip.OnQuestion = fuzz::Answers();
    unzip.OnMajorCallback = [](const std::string&, int, bool&) {};
    unzip.OnMinorCallback = [](const std::string&, int, bool&) {};
    unzip.lpszZipFile = work.Win("in/A.ZIP");
    std::vector<std::string> members;
    FUZZ_CHECK(fuzz::ListMembers(unzip, members), "the updated archive cannot be listed: " + unzip.ErrorText());
    std::vector<std::string> wanted;
    for (const auto& [path, content] : tree) {
        bool listed = false;
        for (const std::string& m : members) listed = listed || Normalised(m) == path;
        FUZZ_CHECK(listed, path + " is not in the updated archive");
        wanted.push_back(path);
    }
    unzip.lpszDestination = work.Win("out");
    unzip.lpszFileSpec = FileSpecOf(wanted);
    const int extracted = unzip.Execute(engine::TUnzipFile::kActionExtract);
    FUZZ_CHECK(extracted == 0, "the added files do not come back: " + unzip.ErrorText());
    for (const auto& [path, content] : tree)
        FUZZ_CHECK(fuzz::ReadHostFile(work.Host() + "/out/" + path) == content, path + " came back different");
    fuzz::CheckOnlyFilesAndDirectories(work.Host() + "/out");
    return 0;
}
