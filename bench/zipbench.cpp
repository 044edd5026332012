// Command-line driver of the zip components, for measuring them from outside:
//
//   zipbench zip ARCHIVE DIR [--recurse] [--workers N] [--zlib] [--no-verify] [--multi [--volume-size N]]
//                                          add DIR\*.* to ARCHIVE (action 4); --zlib
//                                          deflates whole files by zlib too; --no-verify
//                                          skips reading the new archive back (to
//                                          measure what that costs); --multi
//                                          sets MV_USEMULTI, segments of at most N
//                                          bytes go beside ARCHIVE
//   zipbench list ARCHIVE                  one line per member: name TAB size TAB date-and-time;
//                                          of a damaged archive, the members found by their
//                                          local headers, then the damage and the members
//                                          that cannot be restored on stderr, and code 1
//   zipbench extract ARCHIVE DEST [NAME...]  extract the named members (all when none are named)
//                  [--batch N]             N names per extraction, as the restore does (100)
//   zipbench test ARCHIVE                  the check an archive passes before it is placed or
//                                          copied: every member's data and local header
//
// Every command takes --answer ok|cancel: how the components' questions (a
// disk to insert, a confirmation) are answered. No box is shown, with or
// without a display: the text of every box the components raise goes to
// stderr, one line each, and confirmations get the answer. The default is
// cancel, except for zip --multi, whose every "medium" is ARCHIVE's directory
// and whose "next disk" questions are answered ok. At most 10000 questions are
// answered ok in one run; later ones get cancel (a component that asks again
// and again ends instead of hanging the driver).
//
// Paths are host paths, handed to the components in Windows form through the
// default drive map (C: is "/"). Exit code 0 when the action returned 0;
// otherwise the component's error text goes to stderr and the code is 1
// (2 for a usage error).
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "engine/archive_verify.h"
#include "engine/split_archive.h"
#include "engine/zip_names.h"
#include "system/paths.h"
#include "win_form.h"

namespace {

int Usage() {
    std::fprintf(
        stderr,
        "usage: zipbench zip ARCHIVE DIR [--recurse] [--workers N] [--zlib] [--no-verify] [--multi [--volume-size N]]\n"
        "       zipbench list ARCHIVE\n"
        "       zipbench extract ARCHIVE DEST [--batch N] [NAME...]\n"
        "       zipbench test ARCHIVE\n"
        "       each also takes --answer ok|cancel (default cancel; ok for zip --multi)\n");
    return 2;
}

// Answers the components' questions without showing them: each text to
// stderr, with `ok` while the allowance of OK answers lasts.
engine::QuestionHandler Answerer(bool ok) {
    constexpr int kMaxOkAnswers = 10000;
    return [ok, left = kMaxOkAnswers](const engine::Question& q) mutable {
        std::fprintf(stderr, "%s\n", q.text.c_str());
        if (!ok || left == 0) return false;
        if (--left == 0)
            std::fprintf(stderr, "zipbench: %d questions answered ok, cancel from now on\n", kMaxOkAnswers);
        return true;
    };
}

engine::QuestionHandler answerQuestions;

int Fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int Zip(const std::vector<std::string>& args, std::optional<bool> answer) {
    if (args.size() < 2) return Usage();
    engine::TZipFile zip;
    zip.OnQuestion = answerQuestions;
    std::uint64_t volumeSize = 0;
    zip.lpszZipFile = WinForm(args[0]);
    zip.lpszItemList = platform::WithTrailingBackslash(WinForm(args[1])) + "*.*";
    zip.Options.NoDirectoryEntriesFlag = true;
    zip.wZipSubOptions = engine::ZSO_RELATIVEPATH;
    zip.CompFactor = 5;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--recurse")
            zip.Options.RecurseFlag = true;
        else if (args[i] == "--zlib")
            zip.Tuning.ZlibOnly = true;
        else if (args[i] == "--no-verify")
            zip.Tuning.VerifyWritten = false;
        else if (args[i] == "--workers" && i + 1 < args.size())
            zip.Tuning.Workers = static_cast<unsigned>(std::stoul(args[++i]));
        else if (args[i] == "--multi")
            zip.wMultiVolControl |= engine::MV_USEMULTI;
        else if (args[i] == "--volume-size" && i + 1 < args.size())
            volumeSize = std::stoull(args[++i]);
        else
            return Usage();
    }
    if (zip.wMultiVolControl & engine::MV_USEMULTI) {
        // Every "medium" is the archive's own directory.
        engine::SplitMedia media = engine::DefaultSplitMedia();
        if (volumeSize) media.capacity = [volumeSize](const std::string&) { return std::optional(volumeSize); };
        media.requireNewMedium = false;
        engine::InstallSplitMedia(media);
        if (!answer) zip.OnQuestion = Answerer(true);
    }
    const int rc = zip.Execute(engine::TZipFile::kActionAdd);
    return rc == 0 ? 0 : Fail(zip.ErrorText());
}

int List(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    engine::TUnzipFile unzip;
    unzip.OnQuestion = answerQuestions;
    unzip.lpszZipFile = WinForm(args[0]);
    if (unzip.Execute(engine::TUnzipFile::kActionCount) != 0) return Fail(unzip.ErrorText());
    // The lines are put together by hand and written in large blocks: a
    // listing's own work per member is less than what printf costs.
    std::string out;
    constexpr std::size_t kBlock = 1 << 16;
    out.reserve(kBlock + 4096);
    auto flush = [&out] {
        const bool ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
        out.clear();
        return ok;
    };
    for (int i = 0; i < unzip.ReturnCount; ++i) {
        if (unzip.Execute(engine::TUnzipFile::kActionNextMember) != 0) {
            flush();
            return Fail(unzip.ErrorText());
        }
        const auto& info = unzip.ItemInfo;
        char size[24];
        const auto sized = std::to_chars(size, size + sizeof size, info.oSize);
        out.append(info.szFileName).append(1, '\t').append(size, sized.ptr).append(1, '\t').append(info.szDateTime);
        out += '\n';
        if (out.size() >= kBlock && !flush()) return 1;
    }
    if (!flush() || std::fflush(stdout) != 0) return 1;
    if (unzip.Damage().empty()) return 0;
    std::fprintf(stderr, "%s: %s: file ritrovati: %d\n", args[0].c_str(), unzip.Damage().c_str(), unzip.ReturnCount);
    for (const engine::TUnzipFailure& lost : unzip.UnrecoverableMembers())
        std::fprintf(stderr, "%s%s%s\n", lost.Name.c_str(), lost.Name.empty() ? "" : ": ", lost.Cause.c_str());
    return 1;
}

int Extract(std::vector<std::string> args) {
    // --batch N: N names per action, as the restore extracts (100); all in one otherwise.
    std::size_t batch = 0;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--batch") {
            batch = std::strtoul(args[i + 1].c_str(), nullptr, 10);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            if (batch == 0) return Usage();
            break;
        }
    if (args.size() < 2) return Usage();
    engine::TUnzipFile unzip;
    unzip.OnQuestion = answerQuestions;
    unzip.lpszZipFile = WinForm(args[0]);
    // Every name as the restore writes it ("\" inside names, quoted where
    // needed), one space between names, in one text: the batches are pieces
    // of it. Strings of their own for a million names would weigh more than
    // the extraction does.
    std::string all;
    std::vector<std::size_t> ends;  // where each name's entry ends in `all`
    auto add = [&](std::string win) {
        for (char& c : win)
            if (c == '/') c = '\\';
        if (!all.empty()) all += ' ';
        all += engine::QuoteFileSpecName(win);
        ends.push_back(all.size());
    };
    if (args.size() == 2) {
        if (unzip.Execute(engine::TUnzipFile::kActionCount) != 0) return Fail(unzip.ErrorText());
        for (int i = 0; i < unzip.ReturnCount; ++i) {
            if (unzip.Execute(engine::TUnzipFile::kActionNextMember) != 0) return Fail(unzip.ErrorText());
            add(unzip.ItemInfo.szFileName);
        }
    }
    for (std::size_t i = 2; i < args.size(); ++i) add(args[i]);
    if (batch == 0) batch = std::max<std::size_t>(ends.size(), 1);
    unzip.lpszDestination = WinForm(args[1]);
    int status = 0;
    for (std::size_t first = 0; first < ends.size(); first += batch) {
        const std::size_t last = std::min(ends.size(), first + batch) - 1;
        const std::size_t start = first == 0 ? 0 : ends[first - 1] + 1;
        if (first == 0 && last + 1 == ends.size())
            unzip.lpszFileSpec = std::move(all);
        else
            unzip.lpszFileSpec.assign(all, start, ends[last] - start);
        if (unzip.Execute(engine::TUnzipFile::kActionExtract) != 0) status = Fail(unzip.ErrorText());
    }
    return status;
}

int Test(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    const std::string why = engine::VerifyArchive(WinForm(args[0]));
    if (!why.empty()) return Fail(why);
    std::printf("%s: ok\n", args[0].c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    platform::InstallDriveMap({{'C', "/"}});
    const std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    std::optional<bool> answer;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--answer") continue;
        if (i + 1 == args.size() || (args[i + 1] != "ok" && args[i + 1] != "cancel")) return Usage();
        answer = args[i + 1] == "ok";
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
    }
    answerQuestions = Answerer(answer.value_or(false));
    if (cmd == "zip") return Zip(args, answer);
    if (cmd == "list") return List(args);
    if (cmd == "extract") return Extract(args);
    if (cmd == "test") return Test(args);
    return Usage();
}
