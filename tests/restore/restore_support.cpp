#include "restore_support.h"

#include "support/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QDialog>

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
    if (w == last_) {
        if (since_.elapsed() < 10000) return;
        ADD_FAILURE() << "modal window left open: " << w->metaObject()->className();
    } else {
        last_ = w;
        since_.start();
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

void MakeZip(const std::string& hostArchive, const std::string& hostDir, const std::vector<std::string>& names) {
    std::string cmd = "cd " + Quote(hostDir) + " && zip -q -X -D " + Quote(hostArchive);
    for (const auto& n : names) cmd += " " + Quote(n);
    ASSERT_EQ(Shell(cmd).rc, 0) << "zip " << hostArchive;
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
