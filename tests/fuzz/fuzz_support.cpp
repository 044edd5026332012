/*
 * Gives each fuzz input a private directory under one per-process temporary directory that serves
 * as drive C:, and aborts the process when a check does not hold. Setup has to run first, because
 * DriveC and WorkDir build on the base path it stores. BeginInput then refills the one count of OK
 * answers, which Confirm and the handlers from Answers draw down together.
 */
#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "engine/engine_check.h"
#include "system/paths.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {

// Setup touches this string before it registers RemoveBase, so at exit the handler runs while the
// string still exists.
std::string& Base() {
    static std::string base;
    return base;
}
std::string& StartDir() {
    static std::string dir;
    return dir;
}
int okLeft = 0;

void RemoveBase() {
    std::error_code ec;
    if (!Base().empty()) fs::remove_all(Base(), ec);
}

// Gives the owner every permission below `dir`, so remove_all can go through.
void MakeRemovable(const fs::path& dir) {
    std::error_code ec;
    ::chmod(dir.c_str(), 0700);
    // The iterator enters a directory only on the increment after its entry was visited, so the
    // chmod below has already made it readable by then.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links and would change the mode of a target that may lie outside the tree.
        if (it->is_symlink(ec)) continue;
        ::chmod(it->path().c_str(), it->is_directory(ec) ? 0700 : 0600);
    }
}

}  // namespace

void Setup() {
    if (!Base().empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vermanto-fuzz-XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) Fail("cannot make the temporary directory " + pattern);
    Base() = pattern;
    std::atexit(RemoveBase);
    platform::InstallDriveMap({{'C', Base()}});
    // Taken before an input can change the working directory; ~WorkDir goes back to it.
    StartDir() = fs::current_path().string();
    // For the whole process: the engine is taken as ready, and every event is due.
    static const auto zipReady = engine::seams::ZipEngineCheck.Replace([] { return engine::EngineStatus::Ready; });
    static const auto unzipReady = engine::seams::UnzipEngineCheck.Replace([] { return engine::EngineStatus::Ready; });
    static const auto everyEvent = engine::seams::EventInterval.Replace([] { return 0; });
}

const std::string& DriveC() { return Base(); }

void BeginInput(int okAnswers) { okLeft = okAnswers; }

bool Confirm() {
    // With a count of 2 the calls give true, true, then false until the next BeginInput.
    if (okLeft <= 0) return false;
    --okLeft;
    return true;
}

engine::QuestionHandler Answers() {
    return [](const engine::Question&) { return Confirm(); };
}

WorkDir::WorkDir() {
    static std::atomic<unsigned> counter{0};
    host_ = Base() + "/w" + std::to_string(counter++);
    std::error_code ec;
    fs::remove_all(host_, ec);
    // create_directory also returns false for a directory that already exists, hence the removal
    // just before.
    if (!fs::create_directory(host_, ec)) Fail("cannot make " + host_);
}

WorkDir::~WorkDir() {
    // The script's drive probe enters directories; the fuzzer reads its
    // corpus by paths that may be relative to where it started.
    if (::chdir(StartDir().c_str()) != 0) Fail("cannot enter " + StartDir());
    std::error_code ec;
    MakeRemovable(host_);
    fs::remove_all(host_, ec);
    // A leftover would also upset later inputs that check drive C: holds their own directory
    // alone.
    if (ec || fs::exists(host_)) Fail("cannot remove " + host_ + ": " + ec.message());
}

std::string WorkDir::Win(std::string_view relative) const {
    // The +1 drops the slash after the base: base /tmp/x and host_ /tmp/x/w3 give C:\w3.
    std::string win = "C:\\" + host_.substr(Base().size() + 1);
    if (!relative.empty()) {
        win += '\\';
        for (char c : relative) win += c == '/' ? '\\' : c;
    }
    return win;
}

std::string WorkDir::Write(const std::string& relative, std::string_view bytes) const {
    const fs::path path = fs::path(host_) / relative;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only then. A
    // parent directory that could not be made shows up there too, as a failed open.
    out.close();
    if (!out) Fail("cannot write " + path.string());
    return path.string();
}

void WorkDir::MakeDir(const std::string& relative) const {
    std::error_code ec;
    fs::create_directories(fs::path(host_) / relative, ec);
    if (ec) Fail("cannot make " + relative + " in " + host_);
}

// abort runs neither destructors nor RemoveBase, so the work directory stays on disk as it was at
// the failure.
void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// A file that cannot be opened reads as an empty string.
std::string ReadHostFile(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The count action comes first and the members are then stepped through; names stays empty when
// counting fails.
bool ListMembers(engine::TUnzipFile& unzip, std::vector<std::string>& names) {
    names.clear();
    unzip.IndexofItem = 0;
    if (unzip.Execute(engine::TUnzipFile::kActionCount) != 0) return false;
    FUZZ_CHECK(unzip.ReturnCount >= 0, std::to_string(unzip.ReturnCount));
    for (int i = 0; i < unzip.ReturnCount; ++i) {
        const int rc = unzip.Execute(engine::TUnzipFile::kActionNextMember);
        FUZZ_CHECK(rc == 0, "member " + std::to_string(i) + " of " + std::to_string(unzip.ReturnCount) +
                                " not listed: " + unzip.ErrorText());
        names.push_back(unzip.ItemInfo.szFileName);
    }
    // With a count of 3, the fourth step must report the end, so count and listing have to agree.
    FUZZ_CHECK(unzip.Execute(engine::TUnzipFile::kActionNextMember) == engine::TUnzipFile::kNoMoreMembers,
               "a member after the last");
    return true;
}

void CheckOnlyFilesAndDirectories(const std::string& hostDir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(hostDir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // symlink_status looks at the link itself, where status would report its target and let a
        // link to a plain file pass.
        const auto st = it->symlink_status(ec);
        FUZZ_CHECK(fs::is_regular_file(st) || fs::is_directory(st), it->path().string() + " was made");
    }
}

}  // namespace fuzz

namespace fuzz {

// Looks one level deep. Both lists are sorted because directory order is unspecified, and a
// directory that cannot be read counts as holding nothing.
void CheckHoldsOnly(const std::string& hostDir, std::vector<std::string> names) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(hostDir, ec)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    if (found != names) {
        std::string list;
        for (const auto& f : found) list += " " + f;
        Fail(hostDir + " holds" + list);
    }
}

}  // namespace fuzz
