/*
 * Builds a modal help page from a constant table: one loop turns each table entry into a label at
 * a fixed position and stores it in the member the entry points to. Wording, colours and places
 * are therefore changed in the table, while the constructor holds what the labels have in common
 * and adds the OK button. No layout manager is involved, so resizing the window moves nothing.
 */
#include "script/THelp1Form.h"

#include <QApplication>
#include <QStyle>

#include "platform/widgets.h"

namespace {

// Outer size 745 x 581; the client area once the frame is taken off.
constexpr int kOuterWidth = 745;
constexpr int kOuterHeight = 581;
// Smaller than the outer size by 8 pixels across and 27 down. The label positions are measured
// inside this area, while centring uses the outer size.
constexpr int kClientWidth = 737;
constexpr int kClientHeight = 554;

// These colours stay above kLabels because its entries copy them, and objects at namespace scope
// in one source file are initialised in the order they are defined.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kAqua(0, 255, 255);
const QColor kLime(0, 255, 0);
const QColor kFuchsia(255, 0, 255);
const QColor kBlack(0, 0, 0);

using LabelDesign = THelp1Form::LabelDesign;

// The page in reading order. The keywords carry the colours their rows have
// in the sequence grid; every text keeps its trailing and doubled blanks.
const LabelDesign kLabels[] = {
    {&THelp1Form::Label1, "Label1", 16, 16, kBlue, 13, 0,
     u"IL PROGRAMMA VERMANTO ESEGUE LE ISTRUZIONI CHE TROVA NEL FILE VERMANTO.TXT"},
    {&THelp1Form::Label2, "Label2", 16, 32, kBlue, 13, 0,
     u"IL FILE VERMANTO.TXT DEVE TROVARSI NELLA STESSA DIRECTORY DI VERMATO.EXE"},
    {&THelp1Form::Label3, "Label3", 16, 48, kBlue, 13, 0, u"LE ISTRUZIONI RICONOSCIUTE SONO LE SEGUENTI:"},
    {&THelp1Form::Label4, "Label4", 16, 69, kRed, 13, 0, u"Directory origine = .........."},
    {&THelp1Form::Label12, "Label12", 264, 69, kBlack, 13, 0, u"Assegnare directory origine, es: C:\\ARCHIVI"},
    {&THelp1Form::Label18, "Label18", 264, 85, kBlack, 13, 0, u"Usare quando si vuole comprimere tutta una direct."},
    {&THelp1Form::Label5, "Label5", 16, 100, kRed, 13, 0, u"File origine = ..............."},
    {&THelp1Form::Label13, "Label13", 264, 100, kBlack, 13, 0, u"Assegnare nome file origine"},
    {&THelp1Form::Label19, "Label19", 264, 117, kBlack, 13, 0, u"Usare quando si vuole comprimere un solo file"},
    {&THelp1Form::Label6, "Label6", 16, 133, kYellow, 13, 0, u"Opzione = ...................."},
    {&THelp1Form::Label14, "Label14", 264, 133, kBlack, 13, 0, u"Opzioni ammesse:  Comprimi solo direcotry"},
    {&THelp1Form::Label20, "Label20", 368, 149, kBlack, 13, 0, u"Comprimi sottodirectory"},
    {&THelp1Form::Label21, "Label21", 264, 165, kBlack, 13, 0, u"Usare quando è stata assegnata una directory orig."},
    {&THelp1Form::Label7, "Label7", 16, 179, kAqua, 13, 0, u"Comprimi in =................. "},
    {&THelp1Form::Label15, "Label15", 264, 179, kBlack, 13, 0, u"Assegnare nome file destinazione con percorso,"},
    {&THelp1Form::Label22, "Label22", 264, 195, kBlack, 13, 0, u"Es.: c:\\backup\\pippo.zip"},
    {&THelp1Form::Label8, "Label8", 16, 211, kAqua, 13, 0, u"Comprimi multidisco in = ....."},
    {&THelp1Form::Label16, "Label16", 264, 211, kBlack, 13, 0, u"Assegnare nome file destinazione con nome unità "},
    {&THelp1Form::Label23, "Label23", 264, 229, kBlack, 13, 0, u"disco rimovibile. Es: a:\\pippo.zip"},
    {&THelp1Form::Label9, "Label9", 16, 245, kLime, 13, 0, u"Copia file compresso in = ...."},
    {&THelp1Form::Label17, "Label17", 264, 245, kBlack, 13, 0, u"Assegnare directory destinazione per copia file "},
    {&THelp1Form::Label10, "Label10", 264, 261, kBlack, 13, 0, u"compresso. Es: a:\\"},
    {&THelp1Form::Label27, "Label27", 16, 277, kFuchsia, 13, 0, u"Crea cartella data in = ......"},
    {&THelp1Form::Label28, "Label28", 264, 277, kBlack, 13, 0, u"Assegnare directory destinazione dove creare una"},
    {&THelp1Form::Label32, "Label32", 264, 293, kBlack, 13, 0, u"cartella con nome automatico di tipo DATA"},
    {&THelp1Form::Label29, "Label29", 16, 309, kFuchsia, 13, 0, u"Copia file in cartella data = "},
    {&THelp1Form::Label30, "Label30", 264, 309, kBlack, 13, 0,
     u"Assegnare percorso nome e file da copiare nell'ultima"},
    {&THelp1Form::Label31, "Label31", 264, 325, kBlack, 13, 0, u"cartella DATA creata"},
    {&THelp1Form::Label33, "Label33", 16, 344, kBlack, 8, 681,
     u"( Un uso tipico sotto XP può essere quello della preparazione alla masterizzazione"},
    {&THelp1Form::Label35, "Label35", 17, 360, kBlack, 8, 672, u"copiando i file nella cartella:"},
    {&THelp1Form::Label34, "Label34", 16, 381, kBlack, 12, 0,
     u"C:\\Documents and Settings\\Administrator\\Impostazioni locali\\Dati applicazioni\\Microsoft\\"},
    {&THelp1Form::Label36, "Label36", 17, 397, kBlack, 12, 0,
     u"\\Masterizzazione CD\\  , nel caso di login come Administrator, e poi usare le funzioni"},
    {&THelp1Form::Label37, "Label37", 17, 413, kBlack, 12, 0, u"di WindowsXP per scrivere direttamente il CD."},
    {&THelp1Form::Label11, "Label11", 16, 445, kBlue, 13, 0,
     u"Le istruzioni possono essere scritte indifferentemente in maiuscolo o "},
    {&THelp1Form::Label24, "Label24", 16, 461, kBlue, 13, 0, u"minuscolo."},
    {&THelp1Form::Label25, "Label25", 16, 477, kBlue, 13, 0,
     u"La specifica delle directory può avvenire mettendo o non mettendo uno "},
    {&THelp1Form::Label26, "Label26", 16, 493, kBlue, 13, 0, u"slash (\\) alla fine."},
};

}  // namespace

// The span refers to the static table itself, so it stays valid after any form is destroyed and
// can be used without creating one.
std::span<const THelp1Form::LabelDesign> THelp1Form::Design() { return kLabels; }

THelp1Form::THelp1Form(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("Help1Form"));
    setWindowTitle(QStringLiteral("Help1Form"));
    setFont(platform::DesignFont(13));
    // Child widgets inherit this black text colour unless they set their own, as each label does
    // below.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    resize(kClientWidth, kClientHeight);

    // The order inside the loop matters: text and font must be set before the label is measured,
    // and a fixed width applied after that. The first keyword entry, for example, puts Label4 at
    // 16, 69 in red, and the next puts its explanation, Label12, on the same line at 264, 69 in
    // black.
    for (const LabelDesign& d : kLabels) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(d.name));
        // Plain text: rich-text detection could fold the doubled blanks.
        label->setTextFormat(Qt::PlainText);
        // Reads up to the terminating zero. The table text is UTF-16, so accented letters such as
        // "è" arrive intact.
        label->setText(QString::fromUtf16(d.text));
        label->setFont(platform::DesignFont(d.pixelHeight));
        // Starts from the label's current palette so that only the text colour changes and the
        // other roles are kept.
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, d.colour);
        label->setPalette(lp);
        label->move(d.left, d.top);
        label->adjustSize();
        // Replaces only the width and keeps the height just measured: Label33 becomes 681 pixels
        // wide but stays as tall as its small font needs. These labels do not wrap, so wider text
        // would be cut off.
        if (d.fixedWidth > 0) label->resize(d.fixedWidth, label->height());
        // The header gives the label pointers no initial value, so this assignment is what makes
        // them usable. A label member added there needs a table entry as well. The dialog is the
        // parent and deletes the labels.
        this->*d.member = label;
    }

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton));
    platform::Place(BitBtn1, 512, 512, 89, 33);
    // Being the default button, it answers Enter, and having the focus it answers Space too, so
    // the page can be closed from the keyboard at once.
    BitBtn1->setDefault(true);
    BitBtn1->setFocus();
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    platform::CentreOnScreen(*this, QSize(kOuterWidth, kOuterHeight));
}

// Ends the modal exec(). The script editor ignores the result, so closing the page with OK or with
// Escape makes no difference to it.
void THelp1Form::BitBtn1Click() { accept(); }
