#pragma once
// The information box that closes an operation with failures: its text and,
// behind "Mostra dettagli...", the complete list. However long they are, the
// box stays within the screen's available area: the text and the details
// scroll inside it, lines wrap (a long path anywhere) rather than widen it,
// and OK stays in view. Enter presses OK.
#include <QDialog>
#include <QMargins>
#include <QRect>
#include <QSize>

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace platform {

// Where a window that would like to be `wanted` large (without its frame)
// stands in `available` with `frame` around it: no larger than fits, its
// frame centred in the area and never beyond its top-left corner.
QRect PlaceWithin(QSize wanted, const QRect& available, const QMargins& frame);

class TSummaryBox : public QDialog {
    Q_OBJECT
public:
    TSummaryBox(const QString& caption, const QString& text, const QString& details, QWidget* parent = nullptr);

    QPlainTextEdit* Text;
    QPushButton* DetailsButton;
    QPlainTextEdit* Details;
    QPushButton* Ok;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Sizes and places the box for what it shows now, on its screen.
    void Fit();
    void ToggleDetails();
    QVBoxLayout* column_;
    QMargins fittedFrame_;  // the frame the last fit allowed for
};

}  // namespace platform
