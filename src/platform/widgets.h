#pragma once
// Thin widgets with the properties the windows are designed with.
#include <QFont>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "system/drive_probe.h"

namespace platform {

// The windows' bold text of the given character height in pixels.
QFont DesignFont(int pixelHeight);

// Places a control at its designed position and size.
void Place(QWidget* w, int left, int top, int width, int height);

// Moves a window to the middle of its screen. `outer` is its designed outer
// size, for a window whose frame is not known yet; otherwise its frame counts.
void CentreOnScreen(QWidget& window, QSize outer = QSize());

// A speed button: never takes the keyboard focus; "&" in the caption gives the
// Alt mnemonic.
class TSpeedButton : public QPushButton {
    Q_OBJECT
public:
    explicit TSpeedButton(const QString& caption, QWidget* parent = nullptr);
    // Alt+`key` presses the button while its window is active, although the
    // caption, drawn as designed, underlines no letter. Screen readers read
    // the keys as the button's description.
    void SetHiddenMnemonic(Qt::Key key);
};

// A horizontal gauge 0..100 with its percentage across the bar, a white
// background and a bar of the designed colour. Values outside are clamped.
class TGauge : public QProgressBar {
    Q_OBJECT
public:
    TGauge(const QColor& barColour, QWidget* parent = nullptr);
    void SetProgress(int percent);
    int Progress() const { return value(); }
};

// The hidden directory list box: the main window's drive probe. Like a
// directory list box, it starts on the directory that is current when it is made.
class TDirectoryListBox : public QWidget, public DriveProbe {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);
};

}  // namespace platform
