/*
 * Lays out the progress window: two gauges with a label above each and a third label at the
 * bottom, all on one raised panel. It starts hidden, and callers fill its public controls
 * directly, passing label texts through SetLabelText.
 */
#include "backup/TVStatusForm.h"

#include <QCloseEvent>

namespace {
// Client area of a 435 x 235 window once its frame is taken off (the same
// frame as the main window's).
constexpr int kClientWidth = 427;
// Leaves 7 pixels below the panel, which starts at 4 and is 197 high.
constexpr int kClientHeight = 208;

QLabel* NewLabel(QWidget* parent, int left, int top) {
    auto* label = new QLabel(QStringLiteral("..."), parent);
    label->setWordWrap(false);
    label->move(left, top);
    label->setMinimumHeight(12);
    // These labels are in no layout, so each must be sized to its text by hand, here and after
    // every change.
    label->adjustSize();
    return label;
}
}  // namespace

// Qt::Window makes it a separate top-level window although it has a parent, which still deletes
// it.
TVStatusForm::TVStatusForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowTitle(QStringLiteral("Visualizzazione status compressione"));
    setFont(platform::DesignFont(12));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    resize(kClientWidth, kClientHeight);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    platform::Place(Panel1, 5, 4, 417, 197);

    Label3 = NewLabel(Panel1, 8, 8);
    Gauge1 = new platform::TGauge(QColor(0, 0, 255), Panel1);
    platform::Place(Gauge1, 8, 32, 401, 33);
    Gauge1->setAccessibleName(QStringLiteral("Avanzamento del file"));
    Label4 = NewLabel(Panel1, 8, 80);
    Gauge2 = new platform::TGauge(QColor(255, 0, 0), Panel1);
    platform::Place(Gauge2, 8, 112, 401, 33);
    Gauge2->setAccessibleName(QStringLiteral("Avanzamento totale"));
    Label1 = NewLabel(Panel1, 8, 160);

    hide();
}

void TVStatusForm::SetLabelText(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

void TVStatusForm::closeEvent(QCloseEvent* event) {
    // Refusing the close and hiding instead keeps the controls and their last values for code that
    // is still updating them.
    event->ignore();
    hide();
}

void TVStatusForm::showEvent(QShowEvent* event) {
    // Centred on the screen each time it is shown.
    platform::CentreOnScreen(*this);
    QWidget::showEvent(event);
}
