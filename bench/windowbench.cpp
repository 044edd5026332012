// The main window's own backup and restore of a tree, timed beside the
// command-line driver doing the same work, with the progress window watched
// while the engine runs.
//
//   windowbench TREE [SCRATCH] [--zipbench PATH] [--close-at FRACTION] [--no-close]
//
// In a workspace of its own (a script, a drive map: S: the tree, W: the
// scratch directory) the window
//   - backs TREE up through "Avvia salvataggio dati" (the confirmation
//     answered OK), beside `zipbench zip` of the same tree;
//   - restores every member of that archive through "Avvia recupero dati":
//     the archive chooser, the content chooser with everything ticked, its
//     check, the batches of 100 with the progress window shown for each,
//     beside `zipbench extract --batch 100` of the same archive. S: is mapped
//     onto an empty directory then, so the tree is only ever read.
// Each side runs warm (the tree is read once first) and the archives of both
// backups must be the same bytes.
//
// While the progress window is visible, a 10 ms timer asks for its repaint
// and notes when the event loop ran; the largest gaps between two runs of the
// loop and between two paints of the window are reported (target 0.2 s).
// At FRACTION (default 0.5) of zipbench's time on the same work, the window's
// close box is pressed (through its platform window, as a window manager
// does) and so is the main window's: the progress window hides and the
// backup goes on (it comes back at the restore's next batch); the main window
// stays open while an operation runs. --no-close leaves both alone.
//
// ZIPBENCH defaults to the zipbench beside this program. SCRATCH (default: a
// temporary directory) must be on a disk with room for two archives and one
// extraction; what is written there is removed at the end. Exit code 0 when
// every check held (timing ratios are reported, not judged), 1 otherwise.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/TBaseMainForm.h"
#include "backup/TVStatusForm.h"
#include "platform/dialogs.h"
#include "restore/TListFileForm.h"
#include "restore/TListaZipForm.h"
#include "system/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long PeakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

// One run of the driver, stdout discarded: wall seconds, its exit code and its peak memory.
struct ChildRun {
    double seconds = 0;
    int status = -1;
    long peakMiB = 0;
};

ChildRun RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ); rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    run.seconds = Since(t0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakMiB = ru.ru_maxrss / 1024;
    return run;
}

// Reads every file of the tree once, so that both sides find it in the page cache.
std::uint64_t warmBytes = 0;
long warmFiles = 0;
int WarmOne(const char* path, const struct stat*, int type, FTW*) {
    if (type != FTW_F) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    static char buf[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) warmBytes += static_cast<std::uint64_t>(n);
    ::close(fd);
    ++warmFiles;
    return 0;
}

long CountFiles(const std::string& dir) {
    long n = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) ++n;
    return n;
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (true) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (fa.gcount() == 0) return true;
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
    }
}

// Watches the progress window while it is visible: when the event loop ran
// (a 10 ms timer, which also asks for a repaint) and when the window painted.
class ProgressWatch : public QObject {
public:
    explicit ProgressWatch(TVStatusForm* form) : form_(form) {
        form_->installEventFilter(this);
        connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
        tick_.start(10);
    }

    double maxLoopGap = 0;   // seconds between two runs of the loop, window visible
    double maxPaintGap = 0;  // seconds between two paints (or the showing and a paint), window visible
    long paints = 0;
    int shows = 0;
    int hides = 0;
    // Where the largest gap between runs of the loop was: its end in seconds
    // from Reset, the showing it fell in (1 = the first), the item texts the
    // window showed at its start and at its end, and whether the hiding ended it.
    double gapEnd = 0;
    int gapShow = 0;
    std::string gapFrom, gapTo;
    bool gapEndedByHide = false;

    void Reset() {
        maxLoopGap = maxPaintGap = 0;
        paints = 0;
        shows = hides = 0;
        lastTick_ = lastPaint_ = {};
        epoch_ = Clock::now();
        gapEnd = 0;
        gapShow = 0;
        gapFrom.clear();
        gapTo.clear();
        gapEndedByHide = false;
    }
    std::string Where() const {
        char buf[512];
        std::snprintf(buf, sizeof buf, "largest gap ends %.2f s into the run, showing %d, %s; items \"%s\" -> \"%s\"",
                      gapEnd, gapShow, gapEndedByHide ? "at the hiding" : "at a run of the loop",
                      gapFrom.substr(0, 80).c_str(), gapTo.substr(0, 80).c_str());
        return buf;
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        const auto now = Clock::now();
        switch (e->type()) {
            case QEvent::Paint:
                ++paints;
                if (lastPaint_ != Clock::time_point{}) Note(maxPaintGap, now - lastPaint_);
                lastPaint_ = now;
                break;
            case QEvent::Show:
                ++shows;
                lastPaint_ = lastTick_ = now;
                break;
            case QEvent::Hide:
                ++hides;
                // The time since the last paint counts up to the hiding.
                if (lastPaint_ != Clock::time_point{}) Note(maxPaintGap, now - lastPaint_);
                if (lastTick_ != Clock::time_point{}) LoopGap(now, true);
                lastPaint_ = lastTick_ = {};
                break;
            default: break;
        }
        return false;
    }

private:
    static void Note(double& max, Clock::duration d) { max = std::max(max, std::chrono::duration<double>(d).count()); }
    std::string Items() const { return (form_->Label3->text() + " | " + form_->Label4->text()).toStdString(); }
    void LoopGap(Clock::time_point now, bool byHide) {
        const double gap = std::chrono::duration<double>(now - lastTick_).count();
        if (gap > maxLoopGap) {
            maxLoopGap = gap;
            gapEnd = std::chrono::duration<double>(now - epoch_).count();
            gapShow = shows;
            gapFrom = lastItems_;
            gapTo = Items();
            gapEndedByHide = byHide;
        }
    }
    void Tick() {
        if (!form_->isVisible()) return;
        const auto now = Clock::now();
        if (lastTick_ != Clock::time_point{}) LoopGap(now, false);
        lastTick_ = now;
        lastItems_ = Items();
        form_->update();
    }

    TVStatusForm* form_;
    QTimer tick_;
    Clock::time_point lastTick_{}, lastPaint_{}, epoch_ = Clock::now();
    std::string lastItems_;
};

// The close boxes pressed once, during a run: the progress window's and the main window's.
struct CloseProbe {
    bool pressed = false;
    bool statusHiddenAfter = false;
    bool mainStillOpen = false;
    double at = 0;  // seconds into the run
    int showsAfter = 0;

    void Arm(TBaseMainForm& main, ProgressWatch& watch, double delay, Clock::time_point start) {
        QTimer::singleShot(static_cast<int>(delay * 1000), &main, [this, &main, &watch, start] {
            TVStatusForm* status = main.VStatusForm;
            if (!status || !status->isVisible() || !status->windowHandle()) return;
            pressed = true;
            at = Since(start);
            status->windowHandle()->close();
            statusHiddenAfter = !status->isVisible();
            if (main.windowHandle()) main.windowHandle()->close();
            mainStillOpen = main.isVisible();
            showsBefore_ = watch.shows;
        });
    }
    void Finish(const ProgressWatch& watch) {
        if (pressed) showsAfter = watch.shows - showsBefore_;
    }

private:
    int showsBefore_ = 0;
};

std::string Ratio(double a, double b) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", b > 0 ? a / b : 0.0);
    return buf;
}

const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

// The offscreen platform says at every showing that it cannot raise a window.
QtMessageHandler qtDefaultHandler = nullptr;
void QuietRaise(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QStringLiteral("does not support raise()"))) return;
    qtDefaultHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qtDefaultHandler = qInstallMessageHandler(QuietRaise);
    QApplication app(argc, argv);

    std::vector<std::string> pos;
    std::string zipbench = (fs::path(QCoreApplication::applicationDirPath().toStdString()) / "zipbench").string();
    double closeAt = 0.5;
    bool closeBoxes = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--zipbench" && i + 1 < argc)
            zipbench = argv[++i];
        else if (a == "--close-at" && i + 1 < argc)
            closeAt = std::atof(argv[++i]);
        else if (a == "--no-close")
            closeBoxes = false;
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "usage: windowbench TREE [SCRATCH] [--zipbench PATH] [--close-at F] [--no-close]\n");
            return 2;
        } else
            pos.push_back(a);
    }
    if (pos.empty() || pos.size() > 2) {
        std::fprintf(stderr, "usage: windowbench TREE [SCRATCH] [--zipbench PATH] [--close-at F] [--no-close]\n");
        return 2;
    }
    const std::string tree = fs::absolute(pos[0]).lexically_normal().string();
    if (!fs::is_directory(tree) || ::access(zipbench.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "windowbench: %s is not a directory or %s cannot be run\n", tree.c_str(),
                     zipbench.c_str());
        return 2;
    }
    QTemporaryDir scratch(pos.size() > 1 ? QString::fromStdString(pos[1]) + "/windowbench.XXXXXX"
                                         : QDir::tempPath() + "/windowbench.XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "windowbench: no scratch directory: %s\n",
                     scratch.errorString().toLocal8Bit().constData());
        return 2;
    }
    const std::string work = scratch.path().toStdString();
    const std::string workspace = work + "/ws", restored = work + "/RIPRISTINO", byDriver = work + "/x-zipbench";
    fs::create_directories(workspace);
    fs::create_directories(restored);
    const std::string archive = work + "/ARCHIVIO.ZIP", driverArchive = work + "/zipbench.zip";

    bool allOk = true;
    std::vector<std::string> boxes;
    const auto boxHook = platform::seams::ShowBox.Replace([&boxes](const platform::BoxCall& b) {
        boxes.push_back(b.text.toStdString());
        return true;
    });

    {
        const auto t0 = Clock::now();
        nftw(tree.c_str(), WarmOne, 64, FTW_PHYS);
        std::printf("tree %s: %ld files, %.1f MiB, read in %.1f s\n", tree.c_str(), warmFiles,
                    static_cast<double>(warmBytes) / (1 << 20), Since(t0));
    }

    // --- the backup ---
    ::sync();
    const ChildRun zipBackup = RunChild({zipbench, "zip", driverArchive, tree, "--recurse"});
    if (zipBackup.status != 0) {
        std::fprintf(stderr, "zipbench zip failed (%d)\n", zipBackup.status);
        return 1;
    }
    ::sync();

    platform::InstallDriveMap({{'C', "/"}, {'S', tree}, {'W', work}});
    {
        std::ofstream script(workspace + "/VERMANTO.TXT", std::ios::binary);
        script << "DIRECTORY ORIGINE = S:\\\r\nOPZIONE = COMPRIMI SOTTODIRECTORY\r\nCOMPRIMI IN = W:\\ARCHIVIO.ZIP\r\n";
    }
    if (::chdir(workspace.c_str()) != 0) return 2;
    TBaseMainForm main;
    if (!main.ComponentsLoaded() || !main.VStatusForm) return 1;
    main.show();
    QApplication::processEvents();
    ProgressWatch watch(main.VStatusForm);
    boxes.clear();
    watch.Reset();

    CloseProbe backupClose;
    auto start = Clock::now();
    if (closeBoxes) backupClose.Arm(main, watch, closeAt * zipBackup.seconds, start);
    main.ButtonEffettuaSalvataggioClick();
    const double windowBackup = Since(start);
    backupClose.Finish(watch);
    const double backupLoopGap = watch.maxLoopGap, backupPaintGap = watch.maxPaintGap;
    const std::string backupGapWhere = watch.Where();
    const long backupPaints = watch.paints;
    const long rssAfterBackup = PeakRssMiB();
    const bool sameArchive = SameBytes(archive, driverArchive);
    std::vector<std::string> backupBoxes = boxes;
    fs::remove(driverArchive);

    // --- the restore ---
    fs::create_directories(byDriver);
    ::sync();
    const ChildRun zipRestore = RunChild({zipbench, "extract", archive, byDriver, "--batch", "100"});
    const long driverFiles = CountFiles(byDriver);
    fs::remove_all(byDriver);
    ::sync();

    // The restore writes into the group's source directory: S: now names an empty one.
    platform::InstallDriveMap({{'C', "/"}, {'S', restored}, {'W', work}});
    boxes.clear();
    watch.Reset();
    Clock::time_point archiveChosen{}, listShown{}, listClosed{};
    CloseProbe restoreClose;
    // The choosers answered as an operator would, from the event loop once each is shown.
    class Operator : public QObject {
    public:
        std::function<void(QWidget*)> onShow;

    protected:
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && !static_cast<QShowEvent*>(e)->spontaneous())
                if (auto* w = qobject_cast<QDialog*>(o); w && w->isWindow())
                    QTimer::singleShot(0, w, [this, w] { onShow(w); });
            return false;
        }
    } op;
    int listRows = 0;
    const auto part = [](Clock::time_point a, Clock::time_point b) {
        return a == Clock::time_point{} || b == Clock::time_point{} ? 0.0
                                                                    : std::chrono::duration<double>(b - a).count();
    };
    start = Clock::now();
    op.onShow = [&](QWidget* w) {
        if (auto* zips = qobject_cast<TListaZipForm*>(w)) {
            zips->StringGrid1->SetCurrentCell(1, 1);
            zips->StringGrid1KeyUp(Qt::Key_F3, {});
            archiveChosen = Clock::now();
            zips->ButtonElaboraClick();
        } else if (auto* files = qobject_cast<TListFileForm*>(w)) {
            listShown = Clock::now();
            listRows = files->StringGrid1->RowCount() - 1;
            files->ButtonAvviaDecompressioneClick();
            listClosed = Clock::now();
            if (files->Risposta == 1 && closeBoxes) restoreClose.Arm(main, watch, closeAt * zipRestore.seconds, start);
        } else if (auto* d = qobject_cast<QDialog*>(w)) {
            std::fprintf(stderr, "unexpected window \"%s\"\n", d->windowTitle().toLocal8Bit().constData());
            d->reject();
        }
    };
    qApp->installEventFilter(&op);
    main.ButtonAvviaRecuperoDatiClick();
    const auto restoreEnd = Clock::now();
    const double windowRestore = part(start, restoreEnd);
    qApp->removeEventFilter(&op);
    restoreClose.Finish(watch);
    const long restoredFiles = CountFiles(restored);

    // --- the figures ---
    std::printf("\n| work | window s | zipbench s | ratio | target | |\n|---|---:|---:|---:|---:|---|\n");
    const bool backupOk = windowBackup <= 1.2 * zipBackup.seconds;
    const bool restoreOk = windowRestore <= 1.2 * zipRestore.seconds;
    std::printf("| backup (zipbench zip) | %.3f | %.3f | %s | 1.2 | %s |\n", windowBackup, zipBackup.seconds,
                Ratio(windowBackup, zipBackup.seconds).c_str(), Verdict(backupOk));
    std::printf("| restore of every member (zipbench extract --batch 100) | %.3f | %.3f | %s | 1.2 | %s |\n",
                windowRestore, zipRestore.seconds, Ratio(windowRestore, zipRestore.seconds).c_str(),
                Verdict(restoreOk));
    std::printf(
        "\nrestore, window's phases: archive chooser %.3f s, listing and content chooser %.3f s,"
        " its check %.3f s, the rest (second check, %d batches) %.3f s\n",
        part(start, archiveChosen), part(archiveChosen, listShown), part(listShown, listClosed), (listRows + 99) / 100,
        part(listClosed, restoreEnd));
    std::printf(
        "peak memory: window process %ld MiB after the backup, %ld MiB after the restore;"
        " zipbench zip %ld MiB, extract --batch 100 %ld MiB\n",
        rssAfterBackup, PeakRssMiB(), zipBackup.peakMiB, zipRestore.peakMiB);

    auto check = [&allOk](bool ok, const std::string& what) {
        std::printf("- %s: %s\n", what.c_str(), ok ? "ok" : "FAILED");
        allOk = allOk && ok;
    };
    std::printf("\nprogress window (visible time only; target 0.2 s):\n");
    char line[256];
    std::snprintf(line, sizeof line,
                  "backup: largest gap between runs of the event loop %.3f s, between paints %.3f s (%ld paints)",
                  backupLoopGap, backupPaintGap, backupPaints);
    check(backupLoopGap <= 0.2 && backupPaintGap <= 0.2, line);
    std::printf("  %s\n", backupGapWhere.c_str());
    std::snprintf(
        line, sizeof line,
        "restore: largest gap between runs of the event loop %.3f s, between paints %.3f s (%ld paints, %d showings)",
        watch.maxLoopGap, watch.maxPaintGap, watch.paints, watch.shows);
    check(watch.maxLoopGap <= 0.2 && watch.maxPaintGap <= 0.2, line);
    std::printf("  %s\n", watch.Where().c_str());
    if (closeBoxes) {
        if (backupClose.pressed) {
            std::snprintf(line, sizeof line,
                          "backup: close boxes pressed at %.2f s: progress window hidden at once (%s), shown again"
                          " %d times before the end (0 expected), main window kept open (%s)",
                          backupClose.at, backupClose.statusHiddenAfter ? "yes" : "no", backupClose.showsAfter,
                          backupClose.mainStillOpen ? "yes" : "no");
            check(backupClose.statusHiddenAfter && backupClose.showsAfter == 0 && backupClose.mainStillOpen, line);
        } else {
            std::printf("- backup: the run ended before its close boxes were pressed\n");
        }
        if (restoreClose.pressed) {
            std::snprintf(line, sizeof line,
                          "restore: close boxes pressed at %.2f s: progress window hidden at once (%s), shown again"
                          " at the next batch (%d showings after), main window kept open (%s)",
                          restoreClose.at, restoreClose.statusHiddenAfter ? "yes" : "no", restoreClose.showsAfter,
                          restoreClose.mainStillOpen ? "yes" : "no");
            check(restoreClose.statusHiddenAfter && restoreClose.mainStillOpen &&
                      (restoreClose.showsAfter > 0 || listRows <= 100),
                  line);
        } else {
            std::printf("- restore: the run ended before its close boxes were pressed\n");
        }
    }
    std::printf("\nchecks:\n");
    check(sameArchive, "the window's archive and zipbench's are the same bytes");
    check(backupBoxes.size() == 2 && backupBoxes.back() == "Compressione dati Completata",
          "the backup asked once and ended with \"Compressione dati Completata\"" +
              (backupBoxes.empty() ? std::string() : " (last box: " + backupBoxes.back().substr(0, 200) + ")"));
    check(boxes.empty(),
          "the restore raised no box" + (boxes.empty() ? std::string() : ": " + boxes[0].substr(0, 200)));
    check(zipRestore.status == 0 && driverFiles == warmFiles,
          "zipbench extracted " + std::to_string(driverFiles) + " of " + std::to_string(warmFiles) + " files");
    check(listRows == warmFiles && restoredFiles == warmFiles,
          "the window listed " + std::to_string(listRows) + " members and restored " + std::to_string(restoredFiles) +
              " files of " + std::to_string(warmFiles));
    std::fflush(stdout);
    // The scratch directory goes with its QTemporaryDir; the main window with the stack.
    return allOk ? 0 : 1;
}
