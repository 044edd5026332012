#include "app/application.h"

#include <QApplication>
#include <QScreen>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"

int RunApplication() {
    QApplication::setApplicationName(QString::fromLatin1(platform::kApplicationTitle));
    TBaseMainForm BaseMainForm;
    if (!BaseMainForm.ComponentsLoaded()) return 1;
    if (const QScreen* screen = QApplication::primaryScreen())
        BaseMainForm.move(screen->availableGeometry().center() - BaseMainForm.rect().center());
    BaseMainForm.show();
    return QApplication::exec();
}
