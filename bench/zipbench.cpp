// Command-line driver of the zip components, for measuring them from outside:
//
//   zipbench zip ARCHIVE DIR [--recurse] [--workers N] [--multi [--volume-size N]]
//                                          add DIR\*.* to ARCHIVE (action 4); --multi
//                                          sets MV_USEMULTI, segments of at most N
//                                          bytes go beside ARCHIVE, each "next disk"
//                                          prompt is printed and answered OK
//   zipbench list ARCHIVE                  one line per member: name TAB size TAB date-and-time
//   zipbench extract ARCHIVE DEST [NAME...]  extract the named members (all when none are named)
//
// Paths are host paths, handed to the components in Windows form through the
// default drive map (C: is "/"). Exit code 0 when the action returned 0;
// otherwise the component's error text goes to stderr and the code is 1
// (2 for a usage error).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/TUnzipFile.h"
#include "platform/TZipFile.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/split_archive.h"
#include "platform/zip_names.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: zipbench zip ARCHIVE DIR [--recurse] [--workers N] [--multi [--volume-size N]]\n"
                 "       zipbench list ARCHIVE\n"
                 "       zipbench extract ARCHIVE DEST [NAME...]\n");
    return 2;
}

// A host path in Windows form on drive C: (mapped onto "/").
std::string WinForm(const std::string& host) {
    std::string abs = host;
    if (abs.empty() || abs[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        abs = std::string(cwd) + "/" + abs;
    }
    std::string win = "C:";
    for (char c : abs) win += c == '/' ? '\\' : c;
    return win;
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int Zip(const std::vector<std::string>& args) {
    if (args.size() < 2) return Usage();
    platform::TZipFile zip;
    std::uint64_t volumeSize = 0;
    zip.lpszZipFile = WinForm(args[0]);
    zip.lpszItemList = platform::WithTrailingBackslash(WinForm(args[1])) + "*.*";
    zip.Options.NoDirectoryEntriesFlag = true;
    zip.wZipSubOptions = platform::ZSO_RELATIVEPATH;
    zip.CompFactor = 5;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--recurse")
            zip.Options.RecurseFlag = true;
        else if (args[i] == "--workers" && i + 1 < args.size())
            zip.Tuning.Workers = static_cast<unsigned>(std::stoul(args[++i]));
        else if (args[i] == "--multi")
            zip.wMultiVolControl |= platform::MV_USEMULTI;
        else if (args[i] == "--volume-size" && i + 1 < args.size())
            volumeSize = std::stoull(args[++i]);
        else
            return Usage();
    }
    if (zip.wMultiVolControl & platform::MV_USEMULTI) {
        // Every "medium" is the archive's own directory.
        platform::SplitMedia media = platform::DefaultSplitMedia();
        if (volumeSize) media.capacity = [volumeSize](const std::string&) { return std::optional(volumeSize); };
        media.requireNewMedium = false;
        platform::InstallSplitMedia(media);
        platform::SetBoxHook([](const platform::BoxCall& call) {
            std::fprintf(stderr, "%s\n", call.text.toLocal8Bit().constData());
            return true;
        });
    }
    const int rc = zip.Execute(platform::TZipFile::kActionAdd);
    return rc == 0 ? 0 : Fail(zip.ErrorText());
}

int List(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    platform::TUnzipFile unzip;
    unzip.lpszZipFile = WinForm(args[0]);
    if (unzip.Execute(platform::TUnzipFile::kActionCount) != 0) return Fail(unzip.ErrorText());
    static char outBuf[1 << 16];
    std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
    for (int i = 0; i < unzip.ReturnCount; ++i) {
        if (unzip.Execute(platform::TUnzipFile::kActionNextMember) != 0)
            return Fail(unzip.ErrorText());
        const auto& info = unzip.ItemInfo;
        std::printf("%s\t%llu\t%s\n", info.szFileName.c_str(),
                    static_cast<unsigned long long>(info.oSize), info.szDateTime.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int Extract(const std::vector<std::string>& args) {
    if (args.size() < 2) return Usage();
    platform::TUnzipFile unzip;
    unzip.lpszZipFile = WinForm(args[0]);
    std::vector<std::string> names(args.begin() + 2, args.end());
    if (names.empty()) {
        if (unzip.Execute(platform::TUnzipFile::kActionCount) != 0) return Fail(unzip.ErrorText());
        for (int i = 0; i < unzip.ReturnCount; ++i) {
            if (unzip.Execute(platform::TUnzipFile::kActionNextMember) != 0)
                return Fail(unzip.ErrorText());
            names.push_back(unzip.ItemInfo.szFileName);
        }
    }
    // As the restore writes it: "\" inside names, one space between names.
    std::string spec;
    for (const std::string& name : names) {
        std::string win = name;
        for (char& c : win)
            if (c == '/') c = '\\';
        if (!spec.empty()) spec += ' ';
        spec += platform::QuoteFileSpecName(win);
    }
    unzip.lpszDestination = WinForm(args[1]);
    unzip.lpszFileSpec = spec;
    const int rc = unzip.Execute(platform::TUnzipFile::kActionExtract);
    return rc == 0 ? 0 : Fail(unzip.ErrorText());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    platform::InstallDriveMap({{'C', "/"}});
    const std::string cmd = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "zip") return Zip(args);
    if (cmd == "list") return List(args);
    if (cmd == "extract") return Extract(args);
    return Usage();
}
