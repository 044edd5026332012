#include "app/application.h"

#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <optional>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "system/stop_signals.h"

int RunApplication() {
    QApplication::setApplicationName(QString::fromLatin1(platform::kApplicationTitle));
    // The session ending sends SIGTERM: the program then quits as if closed,
    // and an operation at work is cancelled by its progress handlers first,
    // so that its temporary files go with it instead of staying on disk.
    std::optional<QSocketNotifier> stop;
    if (platform::CatchStopSignals()) {
        stop.emplace(platform::StopSignalFd(), QSocketNotifier::Read);
        QObject::connect(&*stop, &QSocketNotifier::activated, [&stop] {
            char drained[64];
            while (::read(platform::StopSignalFd(), drained, sizeof drained) > 0) {
            }
            stop->setEnabled(false);
            QCoreApplication::quit();
        });
    }
    TBaseMainForm BaseMainForm;
    if (!BaseMainForm.ComponentsLoaded()) return 1;
    platform::CentreOnScreen(BaseMainForm, QSize(640, 480));
    BaseMainForm.show();
    return QApplication::exec();
}
