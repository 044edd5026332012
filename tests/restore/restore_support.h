#pragma once
// Helpers of the restore tests: a main window over a script in a temporary
// drive, a responder that answers the chooser windows when they run
// modally, and archives made with Info-ZIP zip.
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TBaseMainForm.h"
#include "support/temp_drives.h"

// Writes the script as C:\VERMANTO.TXT (the current directory) and builds the
// main window, which loads it.
std::unique_ptr<TBaseMainForm> MakeMainForm(TempDrives& drives, const std::string& script);

// Answers the modal windows that appear, in order: each step gets the window
// if it is of the expected class, and must close it. A window of another
// class, one that appears when no step is left, or one a step left open for
// ten seconds, fails the test and is closed, so a test never hangs.
class ModalResponder {
public:
    ModalResponder();
    ~ModalResponder();

    template <class W>
    ModalResponder& Then(std::function<void(W&)> step) {
        steps_.push_back([step](QWidget* w) {
            W* typed = qobject_cast<W*>(w);
            if (!typed) return false;
            step(*typed);
            return true;
        });
        return *this;
    }

    // How many steps have run.
    size_t Done() const { return done_; }
    size_t Pending() const { return steps_.size() - done_; }

private:
    void Poll();
    std::vector<std::function<bool(QWidget*)>> steps_;
    size_t done_ = 0;
    QPointer<QWidget> last_;
    QElapsedTimer since_;
    QTimer timer_;
};

// Makes an archive with Info-ZIP zip of the named files (relative to dir).
void MakeZip(const std::string& hostArchive, const std::string& hostDir, const std::vector<std::string>& names);

// The modification time of a host file, in seconds.
long long MTime(const std::string& hostPath);
void SetMTime(const std::string& hostPath, long long seconds);
