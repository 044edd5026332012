/*
 * Lets the operator pick one archive from a grid and confirm it. The choice is the mark in column
 * 0: a double click or F3 moves it to the current row, and the confirm button counts the marks
 * before accepting. Risposta carries the answer out, while the mark in the grid says which archive
 * is meant, so both are needed after the window closes.
 */
#include "restore/TListaZipForm.h"

#include <QShowEvent>

#include "platform/dialogs.h"
#include "restore/chooser_window.h"
#include "restore/selection_mark.h"

TListaZipForm::TListaZipForm(QWidget* Owner) : QDialog(Owner) {
    SetUpChooserWindow(*this, QStringLiteral("Lista dei File .Zip trovati"));

    Label1 = new QLabel(QStringLiteral("ELENCO FILE GENERATI DAL SALVATAGGIO DISPONIBILI"), this);
    Label1->move(16, 8);
    Label1->adjustSize();
    Label3 = new QLabel(QStringLiteral("Selezionare il file da cui si desidera recuperare i dati:"), this);
    Label3->move(16, 32);
    Label3->adjustSize();

    StringGrid1 = MakeChooserGrid(this, {.top = 56,
                                         .height = 249,
                                         .colWidths = {15, 104, 309, 81, 85},
                                         .headers = {"Nome file", "Percorso file", "Dimensione", "Data"},
                                         .accessibleName = QStringLiteral("File generati dal salvataggio")});

    // Drawn as designed, without a mnemonic; the grid holds the focus, so a
    // shortcut is the keyboard's way to confirm.
    ButtonElabora = new platform::TSpeedButton(QStringLiteral("Estrai dal file selezionato"), this);
    ButtonElabora->SetHiddenMnemonic(Qt::Key_E);
    platform::Place(ButtonElabora, 8, 312, 230, 25);
    ButtonChiudi = new platform::TSpeedButton(QStringLiteral("Ch&iudi"), this);
    platform::Place(ButtonChiudi, 396, 312, 230, 25);
    connect(ButtonElabora, &QPushButton::clicked, this, [this] { ButtonElaboraClick(); });
    connect(ButtonChiudi, &QPushButton::clicked, this, [this] { ButtonChiudiClick(); });
}

void TListaZipForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // When the window system itself shows the window again, say after minimising, it is not pulled
    // back to the centre from where the operator moved it.
    if (event->spontaneous()) return;
    platform::CentreOnScreen(*this);
    StringGrid1->setFocus();
    FormActivate();
}

// Marks are left as they are, so a window shown again keeps its earlier mark. Closing by the title
// bar leaves this 2 standing.
void TListaZipForm::FormActivate() { Risposta = 2; }

void TListaZipForm::StringGrid1DblClick() { MarkCurrentRow(); }

void TListaZipForm::StringGrid1KeyUp(int Key, Qt::KeyboardModifiers) {
    if (Key == Qt::Key_F3) MarkCurrentRow();
}

// With the mark on row 2 and the cursor on row 5, row 2 is cleared and row 5 set; with the cursor
// on row 2 the mark is cleared and set again, so a repeated press never unmarks.
void TListaZipForm::MarkCurrentRow() {
    const int r = StringGrid1->Row();
    // Only the marks that are set need clearing; the result is the same as
    // clearing every row, without touching thousands of cells.
    for (int i = 1; i < StringGrid1->RowCount(); ++i)
        if (!StringGrid1->Cell(0, i).empty()) StringGrid1->SetCell(0, i, "");
    StringGrid1->SetCell(0, r, kSelectionMark);
    StringGrid1->RedrawAll();
}

void TListaZipForm::StringGrid1DrawCell(QPainter& Canvas, int Col, int Row, const QRect& Rect) {
    DrawMarkedCell(*StringGrid1, Canvas, Col, Row, Rect);
}

void TListaZipForm::ButtonElaboraClick() {
    bool accepted = true;
    bool markSeen = false;
    for (int r = 1; r < StringGrid1->RowCount(); ++r) {
        if (!IsMarked(*StringGrid1, r)) continue;
        if (!markSeen) {
            markSeen = true;
        } else {
            accepted = false;
            platform::ShowMessage("Selezionare solamente un file!");
        }
    }
    // Decided after all rows are seen, so that no mark at all is told apart from too many.
    if (!markSeen) {
        accepted = false;
        platform::ShowMessage("Selezionare un file per proseguire");
    }
    // Still true only with exactly one mark; otherwise the window stays open for the operator to
    // correct it.
    if (accepted) {
        Risposta = 1;
        close();
    }
}

void TListaZipForm::ButtonChiudiClick() {
    Risposta = 2;
    close();
}
