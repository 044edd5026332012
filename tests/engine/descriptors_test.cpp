// No descriptor the engine holds reaches a program started meanwhile: every
// one is close-on-exec. Looked at from inside the engine's own calls back
// (progress, questions), while its archives, temporary files, segments and
// destination folders are open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "support/random_bytes.h"
#include "support/removable_media.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

namespace {

std::set<int> OpenDescriptors() {
    std::set<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename().string()));
    return fds;
}

// Watches the descriptors opened after it was made: those a child would inherit.
class DescriptorWatch {
public:
    DescriptorWatch() : before_(OpenDescriptors()) {}

    void Look(const std::string& when) {
        ++looks;
        for (int fd : OpenDescriptors()) {
            if (before_.count(fd)) continue;
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags < 0 || (flags & FD_CLOEXEC)) continue;
            std::error_code ec;
            const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            // Gone while it was looked at: one that another thread (the
            // sanitizers' runtime among them) held for an instant, whose
            // number was then taken again. What stays open is judged.
            const int still = ::fcntl(fd, F_GETFD);
            if (ec || still < 0 || (still & FD_CLOEXEC)) continue;
            inherited.insert(when + ": " + target.string());
        }
    }

    std::set<std::string> inherited;
    int looks = 0;

private:
    std::set<int> before_;
};

}  // namespace

TEST(Descriptors, NoneIsInheritedByAProgramStartedDuringABackupOrRestore) {
    TempDrives drives("C");
    drives.WriteFile("C:\\DATI\\UNO.BIN", Noise(35000, 1));
    drives.WriteFile("C:\\DATI\\DUE.BIN", Noise(35000, 2));
    drives.WriteFile("C:\\DATI\\SUB\\TRE.BIN", Noise(35000, 3));
    drives.WriteFile("C:\\DATI\\QUATTRO.BIN", Noise(35000, 4));
    const auto media = MediaDirs(drives, 3);
    DescriptorWatch watch;
    auto progress = [&](const char* what) {
        return [&watch, what](const std::string& item, int, bool&) { watch.Look(std::string(what) + " " + item); };
    };
    auto ask = [&](const char* what, MediaOperator& op) {
        return [&watch, &op, what](const engine::Question& q) {
            watch.Look(std::string(what) + " " + q.text);
            return op.Confirm(q.text);
        };
    };
    auto add = [&](const char* what, MediaOperator& op) {
        engine::TZipFile zip;
        zip.OnQuestion = ask(what, op);
        zip.OnMajorCallback = progress(what);
        zip.OnMinorCallback = progress(what);
        zip.lpszItemList = "C:\\DATI\\*.*";
        zip.lpszZipFile = "A:\\PIPPO.ZIP";
        zip.Options.RecurseFlag = true;
        zip.wMultiVolControl |= engine::MV_USEMULTI;
        EXPECT_EQ(zip.Execute(engine::TZipFile::kActionAdd), 0) << zip.ErrorText();
    };
    {
        MediaOperator op(drives, media);
        InstallVolumes(64 * 1024);
        op.swaps = {1, 2};
        add("backup", op);
        ASSERT_EQ(op.prompts.size(), 2u);
    }
    {
        // The set read back from its media, the first two asked for.
        MediaOperator op(drives, {media[2], media[0], media[1]});
        op.swaps = {1, 2};
        engine::TUnzipFile unzip;
        unzip.OnQuestion = ask("restore", op);
        unzip.OnMajorCallback = progress("restore");
        unzip.OnMinorCallback = progress("restore");
        unzip.lpszZipFile = "A:\\PIPPO.ZIP";
        drives.MakeDir("C:\\OUT");
        unzip.lpszDestination = "C:\\OUT";
        unzip.lpszFileSpec = "UNO.BIN DUE.BIN SUB\\TRE.BIN QUATTRO.BIN";
        ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    }
    {
        // An update: the earlier set read, a new one written over it.
        drives.WriteFile("C:\\DATI\\DUE.BIN", Noise(36000, 22));
        MediaOperator op(drives, {media[1], media[2], media[0]});
        InstallVolumes(64 * 1024);
        op.swaps = {1, 2, 0, 2, 2, 0, 1};
        add("update", op);
    }
    EXPECT_GT(watch.looks, 10);
    for (const std::string& open : watch.inherited) ADD_FAILURE() << "inheritable at " << open;
}
