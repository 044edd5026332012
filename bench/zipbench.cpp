// Command-line driver of the zip components, for measuring them from outside.
//   zipbench zip ARCHIVE DIR [--recurse] [--workers N]
// Host paths are mapped through the default drive map (C: = /).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/TZipFile.h"
#include "platform/paths.h"

namespace {

// The Windows form of a host path under C: = /.
std::string WinForm(const char* host) {
    char buf[PATH_MAX];
    std::string path = ::realpath(host, buf) ? buf : host;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    std::string out = "C:";
    for (char c : path) out += c == '/' ? '\\' : c;
    return out;
}

int Usage() {
    std::fprintf(stderr, "usage: zipbench zip ARCHIVE DIR [--recurse] [--workers N]\n");
    return 2;
}

int Zip(int argc, char** argv) {
    if (argc < 4) return Usage();
    platform::TZipFile zip;
    zip.lpszZipFile = WinForm(argv[2]);
    std::string dir = WinForm(argv[3]);
    zip.lpszItemList = dir + (dir.back() == '\\' ? "*.*" : "\\*.*");
    zip.wZipSubOptions = platform::ZSO_RELATIVEPATH;
    zip.Options.NoDirectoryEntriesFlag = true;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recurse") == 0)
            zip.Options.RecurseFlag = true;
        else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc)
            zip.Tuning.Workers = static_cast<unsigned>(std::atoi(argv[++i]));
        else
            return Usage();
    }
    const int rc = zip.Execute(platform::TZipFile::kActionAdd);
    if (rc != 0) {
        std::fprintf(stderr, "zipbench: %d: %s\n", rc, zip.ErrorText().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::InstallDriveMap({{'C', "/"}});
    if (argc < 2) return Usage();
    if (std::strcmp(argv[1], "zip") == 0) return Zip(argc, argv);
    return Usage();
}
