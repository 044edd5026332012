#pragma once
// Drives real modal windows: each time a modal window is shown (again) or
// comes back on top, the next step runs on it from the event loop, so a step may open a further
// modal window. A window that does not appear in time fails the test and
// closes whatever is open, so a missed window cannot hang the run; so does a
// window with no step left for it, or one a step left open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>

class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget* window)>;

    explicit ModalDriver(std::initializer_list<Step> steps = {}, int timeoutMs = 10000)
        : steps_(steps), timeoutMs_(timeoutMs) {
        qApp->installEventFilter(this);
        connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
        poll_.start(10);
        clock_.start();
    }
    ~ModalDriver() override {
        qApp->removeEventFilter(this);
        EXPECT_TRUE(steps_.empty()) << steps_.size() << " modal window(s) never appeared";
    }

    // A further step, for a window of class W: a window of another class in
    // its place fails the test and is closed.
    template <class W>
    ModalDriver& Then(std::function<void(W&)> step) {
        steps_.push_back([step](QWidget* w) {
            if (W* typed = qobject_cast<W*>(w)) return step(*typed);
            ADD_FAILURE() << "unexpected modal window: " << w->metaObject()->className() << " \""
                          << w->windowTitle().toStdString() << "\"";
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
            else
                w->close();
        });
        return *this;
    }

    // How many steps have run, and how many wait for their window.
    int StepsRun() const { return run_; }
    std::size_t Pending() const { return steps_.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->isWindow()) {
                // A later window may be born at a freed one's address.
                if (!shows_.count(w))
                    connect(w, &QObject::destroyed, this, [this, w] {
                        if (lastActive_ == w) lastActive_ = nullptr;
                        shows_.erase(w);
                        handled_.erase(w);
                    });
                ++shows_[w];
            }
        }
        return false;
    }

private:
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        // A window's turn: it was shown (again), or it is on top again once a
        // window over it has closed.
        const bool turn = w && (shows_[w] > handled_[w] || w != lastActive_);
        lastActive_ = w;
        if (turn && !steps_.empty()) {
            handled_[w] = shows_[w];
            Step step = std::move(steps_.front());
            steps_.pop_front();
            ++run_;
            clock_.restart();
            QPointer<QWidget> target(w);
            // From the event loop rather than inside this tick, so that a step
            // opening another modal window does not stop the polling.
            QTimer::singleShot(0, w, [step, target] {
                if (target) step(target);
            });
            return;
        }
        if (w && clock_.elapsed() > timeoutMs_) {
            ADD_FAILURE() << "no step for the modal window " << w->metaObject()->className();
            steps_.clear();
            w->close();
            clock_.restart();
        }
    }

    std::deque<Step> steps_;
    int timeoutMs_;
    int run_ = 0;
    QTimer poll_;
    QElapsedTimer clock_;
    std::map<QWidget*, int> shows_, handled_;
    QWidget* lastActive_ = nullptr;
};
