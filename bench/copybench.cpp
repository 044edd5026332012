// Copies a 1 GiB file with CopiaFile and with cp on the same disk, one run
// each, and prints the times and their ratio. The files live in a temporary
// directory under $TMPDIR (default /tmp) and are removed at the end.
//   copybench [size-in-MiB]
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "system/paths.h"

namespace {

double Seconds(const std::function<bool()>& f, bool* ok) {
    const auto t0 = std::chrono::steady_clock::now();
    *ok = f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool WriteRandomFile(const std::string& path, size_t mib) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<unsigned> block((1u << 20) / sizeof(unsigned));
    unsigned x = 12345;
    for (size_t i = 0; i < mib; ++i) {
        for (unsigned& v : block) v = x = x * 1103515245u + 12345u;
        if (::write(fd, block.data(), 1u << 20) != (1 << 20)) return ::close(fd), false;
    }
    ::fsync(fd);
    return ::close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + "/copybench-XXXXXX");
    if (!dir.isValid()) return std::fprintf(stderr, "no temporary directory\n"), 1;
    const std::string base = dir.path().toStdString();
    platform::InstallDriveMap({{'C', base}});
    if (::chdir(base.c_str()) != 0) return 1;
    const auto boxes = platform::seams::ShowBox.Replace([](const platform::BoxCall&) { return true; });
    TBaseMainForm form;

    const std::string src = base + "/SOURCE.BIN";
    std::printf("writing %zu MiB source in %s\n", mib, base.c_str());
    if (!WriteRandomFile(src, mib)) return std::fprintf(stderr, "cannot write the source\n"), 1;
    // Warm the cache the same way for both copies.
    std::system(("cat '" + src + "' > /dev/null").c_str());

    // Each timed copy starts with no dirty pages, so none pays for another's
    // writeback; the earlier copies are removed first.
    auto settle = [&] { std::system(("rm -f '" + base + "'/CP*.BIN; sync").c_str()); };
    auto sh = [](const std::string& cmd) { return std::system(cmd.c_str()) == 0; };
    bool ok = false;
    std::string reason;

    settle();
    const double tCp = Seconds([&] { return sh("cp '" + src + "' '" + base + "/CP.BIN'"); }, &ok);
    if (!ok) return std::fprintf(stderr, "cp failed\n"), 1;
    settle();
    const double tCopia = Seconds([&] { return form.CopiaFile("C:\\SOURCE.BIN", "C:\\CPCOPIA.BIN", &reason); }, &ok);
    if (!ok) return std::fprintf(stderr, "CopiaFile failed: %s\n", reason.c_str()), 1;
    if (!sh("cmp -s '" + src + "' '" + base + "/CPCOPIA.BIN'"))
        return std::fprintf(stderr, "copy differs from the source\n"), 1;

    // Replacing an earlier copy: CopiaFile waits for the new data to reach the
    // disk before the rename; cp overwrites in place and waits for nothing, so
    // it is also timed followed by a sync of its copy.
    settle();
    sh("cp '" + src + "' '" + base + "/CPOLD.BIN'");
    sh("sync");
    const double tCpOver = Seconds([&] { return sh("cp '" + src + "' '" + base + "/CPOLD.BIN'"); }, &ok);
    sh("sync");
    const double tCpOverSync = Seconds(
        [&] { return sh("cp '" + src + "' '" + base + "/CPOLD.BIN' && sync -d '" + base + "/CPOLD.BIN'"); }, &ok);
    sh("sync");
    const double tCopiaOver = Seconds([&] { return form.CopiaFile("C:\\SOURCE.BIN", "C:\\CPOLD.BIN", &reason); }, &ok);
    if (!ok) return std::fprintf(stderr, "CopiaFile failed: %s\n", reason.c_str()), 1;

    std::printf("new destination:\n");
    std::printf("  cp                  %8.3f s\n", tCp);
    std::printf("  CopiaFile           %8.3f s   ratio %.2f\n", tCopia, tCopia / tCp);
    std::printf("replacing an earlier copy:\n");
    std::printf("  cp                  %8.3f s\n", tCpOver);
    std::printf("  cp + sync -d        %8.3f s\n", tCpOverSync);
    std::printf("  CopiaFile (synced)  %8.3f s   ratio %.2f to cp, %.2f to cp + sync -d\n", tCopiaOver,
                tCopiaOver / tCpOver, tCopiaOver / tCpOverSync);
    return 0;
}
