#pragma once
// Thin widgets with the properties the windows are designed with.
#include <QFont>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <string>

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

// The hidden directory list box used as a drive probe. Setting its directory
// to an empty text or to the text it already holds changes nothing; any other
// text makes that drive and directory current and throws EInOutError when
// they cannot be entered.
class TDirectoryListBox : public QWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);
    const std::string& Directory() const { return directory_; }
    void SetDirectory(const std::string& dir);

private:
    std::string directory_;
};

}  // namespace platform
