#include "script/TFormEdit.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QTextCursor>
#include <QVBoxLayout>

#include "script/THelp1Form.h"

using platform::Place;
using platform::TSpeedButton;

namespace {
// Outer size 640 x 390; the client area once the frame is taken off.
constexpr int kOuterWidth = 640;
constexpr int kOuterHeight = 390;
constexpr int kClientWidth = 632;
constexpr int kClientHeight = 363;
constexpr int kPanelHeight = 40;
}  // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::ClickFocus);
}

void TMemo::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::InsertLineSeparator) && !isReadOnly()) {
        textCursor().insertBlock();
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

TFormEdit::TFormEdit(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FormEdit"));
    setWindowTitle(QStringLiteral("FormEdit"));
    setFont(platform::DesignFont(11));
    setSizeGripEnabled(false);
    resize(kClientWidth, kClientHeight);

    Memo1 = new TMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Testo dello script"));
    // Out of the Tab order, so the editor opens with the focus in it: typing
    // goes into the script at once, from the keyboard alone.
    Memo1->setFocus();
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setFixedHeight(kPanelHeight);

    // The memo takes whatever the panel leaves when the window is resized.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Panel1, 0);

    Label1 = new QLabel(QStringLiteral("Salva modifiche ?"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(51, 14);
    Label1->adjustSize();
    ButtonSi = new TSpeedButton(QStringLiteral("&Si"), Panel1);
    ButtonSi->setObjectName(QStringLiteral("ButtonSi"));
    Place(ButtonSi, 209, 8, 81, 25);
    ButtonNo = new TSpeedButton(QStringLiteral("&No"), Panel1);
    ButtonNo->setObjectName(QStringLiteral("ButtonNo"));
    Place(ButtonNo, 305, 8, 81, 25);
    ButtonHelp1 = new TSpeedButton(QStringLiteral("&Help"), Panel1);
    ButtonHelp1->setObjectName(QStringLiteral("ButtonHelp1"));
    Place(ButtonHelp1, 496, 8, 121, 25);

    connect(ButtonSi, &QPushButton::clicked, this, [this] { ButtonSiClick(); });
    connect(ButtonNo, &QPushButton::clicked, this, [this] { ButtonNoClick(); });
    connect(ButtonHelp1, &QPushButton::clicked, this, [this] { ButtonHelp1Click(); });

    platform::CentreOnScreen(*this, QSize(kOuterWidth, kOuterHeight));
    FormCreate();
}

void TFormEdit::FormCreate() { Risposta = 2; }

void TFormEdit::ButtonSiClick() {
    Risposta = 1;
    done(QDialog::Accepted);
}

void TFormEdit::ButtonNoClick() {
    Risposta = 7;
    done(QDialog::Rejected);
}

void TFormEdit::ButtonHelp1Click() {
    THelp1Form help(this);
    help.exec();
}

void TFormEdit::keyPressEvent(QKeyEvent* event) {
    // A dialog closes on Escape; here that would throw away everything typed
    // without the question being answered, so Escape does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
