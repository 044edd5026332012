/*
 * Gives the restore tests their main window, their answers to modal windows and their archives.
 * ModalResponder polls from a timer because a modal window runs its own event loop inside the call
 * that opened it, so the test's next line cannot run until something closes that window. The
 * remaining helpers run an external program and read or set file times.
 */
#include "restore_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QDialog>
#include <QProcess>

std::unique_ptr<TBaseMainForm> MakeMainForm(TempDrives& drives, const std::string& script) {
    drives.WriteFile("C:\\VERMANTO.TXT", script);
    return std::make_unique<TBaseMainForm>();
}

ModalResponder::ModalResponder() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

ModalResponder::~ModalResponder() { timer_.stop(); }

void ModalResponder::Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    // The same window is still open after its step. It gets ten seconds from its first sighting
    // before it counts as stuck.
    if (w == last_) {
        if (since_.elapsed() < 10000) return;
        ADD_FAILURE() << "modal window left open: " << w->metaObject()->className();
    } else {
        // last_ is a QPointer and becomes null when the window is destroyed, so a later window at
        // the same address still counts as new.
        last_ = w;
        since_.start();
        // A step for another class returns false and is not used up, so Pending() still counts it.
        if (done_ < steps_.size() && steps_[done_](w)) {
            ++done_;
            return;
        }
        ADD_FAILURE() << "unexpected modal window: " << w->metaObject()->className() << " \""
                      << w->windowTitle().toStdString() << "\"";
    }
    if (auto* d = qobject_cast<QDialog*>(w))
        d->reject();
    else
        w->close();
}

bool Run(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir) {
    QProcess p;
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    if (!workingDir.empty()) p.setWorkingDirectory(QString::fromStdString(workingDir));
    p.start(QString::fromStdString(program), list);
    // Waits up to two minutes; a program that fails to start gives false here too.
    if (!p.waitForFinished(120000)) return false;
    // The exit code means nothing after a crash, so the exit status is tested first.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void MakeZip(const std::string& hostArchive, const std::string& hostDir, const std::vector<std::string>& names) {
    // -q silences zip, -X leaves out extra file attributes and -D adds no entries for directories.
    std::vector<std::string> args{"-q", "-X", "-D", hostArchive};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_TRUE(Run("zip", args, hostDir)) << "zip " << hostArchive;
}

long long MTime(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

void SetMTime(const std::string& hostPath, long long seconds) {
    struct utimbuf t {
        static_cast<time_t>(seconds), static_cast<time_t>(seconds)
    };
    ::utime(hostPath.c_str(), &t);
}
