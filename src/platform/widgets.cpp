/*
 * Gives the windows their fixed pixel look: a bold font, controls placed by coordinates, and
 * buttons, a gauge and a hidden drive probe built on Qt widgets. The buttons refuse the focus, so
 * the keyboard reaches them through Alt shortcuts, and the gauge takes its percentage through
 * SetProgress.
 */
#include "platform/widgets.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>

namespace platform {

QFont DesignFont(int pixelHeight) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelHeight);
    font.setBold(true);
    return font;
}

void Place(QWidget* w, int left, int top, int width, int height) { w->setGeometry(left, top, width, height); }

void CentreOnScreen(QWidget& window, QSize outer) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // move() places the frame's corner, so the outer size counts: an 800 x 600 frame in a 1000 x
    // 800 area at 0,0 lands at 100,100.
    QRect frame(window.frameGeometry().topLeft(), outer.isValid() ? outer : window.frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

TSpeedButton::TSpeedButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setFocusPolicy(Qt::NoFocus);
    // In a dialog, Enter could otherwise press an auto-default button.
    setAutoDefault(false);
}

void TSpeedButton::SetHiddenMnemonic(Qt::Key key) {
    const QKeySequence keys(Qt::ALT | key);
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    // As a mnemonic does: the press is shown, and nothing happens while disabled.
    connect(shortcut, &QShortcut::activated, this, [this] { animateClick(); });
    setAccessibleDescription(keys.toString(QKeySequence::NativeText));
}

TGauge::TGauge(const QColor& barColour, QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setFormat(QStringLiteral("%p%"));
    setStyleSheet(QStringLiteral("QProgressBar { background: rgb(255,255,255); border: 1px solid black;"
                                 " color: black; text-align: center; }"
                                 " QProgressBar::chunk { background: %1; }")
                      .arg(barColour.name()));
}

// QProgressBar ignores a value outside its range, so without the clamp 101 would leave the old
// percentage standing.
void TGauge::SetProgress(int percent) { setValue(std::clamp(percent, 0, 100)); }

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QWidget(parent) { hide(); }

}  // namespace platform
