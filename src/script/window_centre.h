#pragma once
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// Places a window of the designed outer size in the middle of its screen.
inline void CentreOnScreen(QWidget* window, int outerWidth, int outerHeight) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window->move(area.left() + (area.width() - outerWidth) / 2, area.top() + (area.height() - outerHeight) / 2);
}
