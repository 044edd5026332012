/*
 * Builds the main window as a local, so it lives until the event loop ends, and returns 1 without
 * showing it when a component did not load.
 */
#include "app/application.h"

#include <QApplication>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"

int RunApplication() {
    QApplication::setApplicationName(QString::fromLatin1(platform::kApplicationTitle));
    TBaseMainForm BaseMainForm;
    if (!BaseMainForm.ComponentsLoaded()) return 1;
    platform::CentreOnScreen(BaseMainForm, QSize(640, 480));
    BaseMainForm.show();
    return QApplication::exec();
}
