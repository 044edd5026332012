#include "platform/summary_box.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace platform {

namespace {

const QString kShowDetails = QStringLiteral("Mostra dettagli...");
const QString kHideDetails = QStringLiteral("Nascondi dettagli...");

// Narrowest the text gets, so that a short message does not stand in a slit.
constexpr int kMinTextWidth = 360;
// Lines of details shown before they scroll.
constexpr int kDetailLines = 10;
// Lines the text and the details keep when the screen is short.
constexpr int kMinLines = 3;

QPlainTextEdit* ReadOnlyText(const QString& text, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setReadOnly(true);
    edit->setPlainText(text);
    // A long path wraps where it must rather than widen the box.
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return edit;
}

// Height of `text` laid out in the edit's font at a width of its viewport.
int TextHeight(const QPlainTextEdit& edit, int viewportWidth) {
    QTextDocument doc;
    doc.setDefaultFont(edit.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(option);
    doc.setDocumentMargin(edit.document()->documentMargin());
    doc.setPlainText(edit.toPlainText());
    doc.setTextWidth(viewportWidth);
    return static_cast<int>(doc.size().height()) + 1;
}

int WidestLine(const QPlainTextEdit& edit) {
    const QFontMetrics fm(edit.font());
    int widest = 0;
    for (const QString& line : edit.toPlainText().split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest + 2 * static_cast<int>(edit.document()->documentMargin()) + 2;
}

}  // namespace

QRect PlaceWithin(QSize wanted, const QRect& available, const QMargins& frame) {
    const QSize size = wanted.boundedTo(available.size().shrunkBy(frame)).expandedTo(QSize(0, 0));
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(available.center());
    outer.moveTopLeft(QPoint(std::max(outer.left(), available.left()), std::max(outer.top(), available.top())));
    return outer.marginsRemoved(frame);
}

TSummaryBox::TSummaryBox(const QString& caption, const QString& text, const QString& details, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(caption);
    setSizeGripEnabled(true);

    Text = ReadOnlyText(text, this);
    // It reads as a message, not as a field to type in.
    Text->setFrameShape(QFrame::NoFrame);
    Text->viewport()->setAutoFillBackground(false);
    Text->setAccessibleName(QStringLiteral("Messaggio"));
    Details = ReadOnlyText(details, this);
    Details->setAccessibleName(QStringLiteral("Dettagli"));
    Details->hide();
    const int line = QFontMetrics(Text->font()).lineSpacing();
    Text->setMinimumHeight(kMinLines * line);
    Details->setMinimumHeight(kMinLines * line);

    DetailsButton = new QPushButton(kShowDetails, this);
    DetailsButton->setAutoDefault(false);
    Ok = new QPushButton(QStringLiteral("OK"), this);
    Ok->setDefault(true);
    connect(DetailsButton, &QPushButton::clicked, this, [this] { ToggleDetails(); });
    connect(Ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(DetailsButton);
    buttons->addStretch(1);
    buttons->addWidget(Ok);
    column_ = new QVBoxLayout(this);
    column_->addWidget(Text, 1);
    column_->addWidget(Details, 1);
    column_->addLayout(buttons);
    Ok->setFocus();
}

void TSummaryBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) Fit();
}

void TSummaryBox::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The window manager has framed the box with another frame than allowed for.
    if (const QWindow* w = windowHandle(); w && !w->frameMargins().isNull() && w->frameMargins() != fittedFrame_) Fit();
}

void TSummaryBox::ToggleDetails() {
    Details->setVisible(!Details->isVisible());
    DetailsButton->setText(Details->isVisible() ? kHideDetails : kShowDetails);
    Fit();
}

void TSummaryBox::Fit() {
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shownOn) return;
    const QRect available = shownOn->availableGeometry();
    // A window manager tells the frame only once it has framed the window:
    // until then a title bar and a border are allowed for.
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        frame =
            QMargins(border, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + border, border, border);
    }
    fittedFrame_ = frame;
    const QSize limit = available.size().shrunkBy(frame);
    setMaximumSize(limit);

    const QMargins margins = column_->contentsMargins();
    const int spacing = column_->spacing();
    const int scrollBar = Text->verticalScrollBar()->sizeHint().width();
    const int chrome = margins.left() + margins.right();
    // As wide as the longest line wants, the details' too while they show.
    int widest = WidestLine(*Text);
    if (Details->isVisible()) widest = std::max(widest, WidestLine(*Details) + 2 * Details->frameWidth());
    const int width = std::clamp(widest + scrollBar, kMinTextWidth, std::max(kMinTextWidth, limit.width() - chrome));
    const int textHeight = TextHeight(*Text, width - scrollBar);
    int detailsHeight = 0;
    if (Details->isVisible())
        detailsHeight = std::min(TextHeight(*Details, width - scrollBar - 2 * Details->frameWidth()),
                                 kDetailLines * QFontMetrics(Details->font()).lineSpacing()) +
                        2 * Details->frameWidth();
    const int buttons = std::max(Ok->sizeHint().height(), DetailsButton->sizeHint().height());
    const int fixed = margins.top() + spacing + buttons + margins.bottom() + (Details->isVisible() ? spacing : 0);
    // Each gets what it needs while the screen has room; on a short screen
    // the details keep up to half of it, and what does not fit scrolls.
    int textShare = textHeight, detailsShare = detailsHeight;
    if (const int room = limit.height() - fixed; textShare + detailsShare > room) {
        detailsShare = std::min(detailsHeight, room / 2);
        textShare = room - detailsShare;
    }
    column_->setStretchFactor(Text, std::max(1, textShare));
    column_->setStretchFactor(Details, std::max(1, detailsShare));
    const int height = fixed + textHeight + detailsHeight;
    const QSize wanted = QSize(width + chrome, height).expandedTo(minimumSizeHint());
    setGeometry(PlaceWithin(wanted, available, frame));
}

}  // namespace platform
