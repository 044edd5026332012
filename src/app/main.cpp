#include <QApplication>

#include "app/application.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Lets the desktop match the window with the menu entry, and so its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vermanto"));
    return RunApplication();
}
