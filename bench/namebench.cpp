// How fast the file system gives unnamed files their names, as an extraction
// does (a file written without a name, then linked into its directory), with
// THREADS threads: all in one directory at a time, as a restore's batch of a
// hundred names mostly is, and spread over DIRS directories, as one call over
// a whole archive is. The kernel adds names to one directory one at a time,
// so the first is what a batch costs at least, whatever the engine does.
//
//   namebench ROOT [THREADS] [DIRS] [FILES_PER_DIR]
//
// ROOT must be an empty directory on the file system to measure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Seconds to name DIRS * FILES files of 4 KiB below `root`, the files taken
// in directory order (`spread` false) or each next one in the next directory.
double NameFiles(const std::string& root, int threads, int dirs, int files, bool spread) {
    std::vector<int> dirFds(dirs);
    for (int d = 0; d < dirs; ++d) {
        const std::string path = root + "/d" + std::to_string(d);
        if (::mkdir(path.c_str(), 0755) != 0 || (dirFds[d] = ::open(path.c_str(), O_DIRECTORY | O_RDONLY)) < 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    static const char data[4096] = {1};
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int k; (k = next.fetch_add(1)) < dirs * files;) {
                const int dirFd = dirFds[spread ? k % dirs : k / files];
                const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY, 0644);
                char proc[64];
                std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
                const std::string name = "f" + std::to_string(k);
                if (fd < 0 || ::write(fd, data, sizeof data) != sizeof data ||
                    ::linkat(AT_FDCWD, proc, dirFd, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
                    failed = true;
                if (fd >= 0) ::close(fd);
            }
        });
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const int fd : dirFds) ::close(fd);
    if (failed) {
        std::fprintf(stderr, "namebench: a file could not be written or named below %s\n", root.c_str());
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: namebench ROOT [THREADS] [DIRS] [FILES_PER_DIR]\n");
        return 2;
    }
    const std::string root = argv[1];
    const int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
    const int dirs = argc > 3 ? std::atoi(argv[3]) : 40;
    const int files = argc > 4 ? std::atoi(argv[4]) : 250;
    const int total = dirs * files;
    for (const bool spread : {false, true}) {
        std::string sub = root;
        sub += spread ? "/spread" : "/together";
        ::mkdir(sub.c_str(), 0755);
        const double s = NameFiles(sub, threads, dirs, files, spread);
        std::printf("%-8s %2d threads, %6d files in %d directories: %.3f s, %.1f us a file\n",
                    spread ? "spread" : "together", threads, total, dirs, s, s * 1e6 / total);
    }
    std::printf("together/spread is what a batch in one directory costs beside names spread over directories\n");
    return 0;
}
