/*
 * Lets the operator tick which members of an archive to extract, and goes on only once the ticks
 * pass two checks. The ticks live in the grid itself: column 0 holds the mark and column 1 the
 * member's name, and the handlers read or change them there. The outcome is left in Risposta,
 * which is set to 2 when the window shows and becomes 1 only when the confirm button's checks
 * succeed, to be read after the window closes. The rows must be in the grid before it is shown,
 * because that is when they are ticked.
 */
#include "restore/TListFileForm.h"

#include <QShowEvent>

#include "platform/dialogs.h"
#include "restore/chooser_window.h"
#include "restore/selection_mark.h"
#include "system/file_exists_cache.h"
#include "system/paths.h"

// With directory "C:\X\" and name "A.TXT" the file looked for is "C:\X\A.TXT"; no separator is
// added, so the directory must bring its own.
bool TickedMemberExists(const platform::TStringGrid& grid, const std::string& directory) {
    // One walk, so each directory of the members is looked at once.
    platform::FileExistsCache exists;
    std::string path;
    // Row 0 is the header.
    for (int r = 1; r < grid.RowCount(); ++r) {
        if (!IsMarked(grid, r)) continue;
        path.assign(directory).append(grid.Cell(1, r));
        if (exists.FileExists(path)) return true;
    }
    return false;
}

TListFileForm::TListFileForm(QWidget* Owner, const std::string& Cartella)
    : QDialog(Owner), CartellaDestinazione(Cartella) {
    // Comes before the labels are made: their adjustSize measures with the font set here, and a
    // later change would leave them wrongly sized.
    SetUpChooserWindow(*this, QStringLiteral("Lista dei File contenuti nell'archivio compresso."));

    Label1 = new QLabel(QStringLiteral("Nell' archivio compresso non presenti questi file;"), this);
    Label1->move(16, 8);
    Label1->adjustSize();
    Label2 = new QLabel(QStringLiteral("Selezionare i file da decomprimere."), this);
    Label2->move(16, 24);
    Label2->adjustSize();

    StringGrid1 = MakeChooserGrid(this, {.top = 48,
                                         .height = 257,
                                         .colWidths = {15, 392, 94, 91},
                                         .headers = {"nome file:", "dim file:", "data file:"},
                                         .accessibleName = QStringLiteral("File contenuti nell'archivio")});

    ButtonAvviaDecompressione = new platform::TSpeedButton(QStringLiteral("&Avvia decompressione"), this);
    platform::Place(ButtonAvviaDecompressione, 8, 312, 177, 25);
    ButtonSelezionaTutto = new platform::TSpeedButton(QStringLiteral("&Seleziona tutto"), this);
    platform::Place(ButtonSelezionaTutto, 217, 312, 158, 25);
    ButtonDeselezionaTutto = new platform::TSpeedButton(QStringLiteral("&Deseleziona tutto"), this);
    platform::Place(ButtonDeselezionaTutto, 375, 312, 153, 25);
    ButtonChiudi = new platform::TSpeedButton(QStringLiteral("Ch&iudi"), this);
    platform::Place(ButtonChiudi, 528, 312, 97, 25);
    connect(ButtonAvviaDecompressione, &QPushButton::clicked, this, [this] { ButtonAvviaDecompressioneClick(); });
    connect(ButtonSelezionaTutto, &QPushButton::clicked, this, [this] { ButtonSelezionaTuttoClick(); });
    connect(ButtonDeselezionaTutto, &QPushButton::clicked, this, [this] { ButtonDeselezionaTuttoClick(); });
    connect(ButtonChiudi, &QPushButton::clicked, this, [this] { ButtonChiudiClick(); });
}

void TListFileForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; handling them would tick everything again and undo the operator's choice.
    if (event->spontaneous()) return;
    platform::CentreOnScreen(*this);
    StringGrid1->setFocus();
    FormActivate();
}

void TListFileForm::FormActivate() {
    Risposta = 2;
    SetAllMarks(*StringGrid1, true);
    StringGrid1->RedrawAll();
}

void TListFileForm::StringGrid1DblClick() { ToggleCurrentRow(); }

void TListFileForm::StringGrid1KeyUp(int Key, Qt::KeyboardModifiers) {
    if (Key == Qt::Key_F3) ToggleCurrentRow();
}

void TListFileForm::ToggleCurrentRow() {
    const int r = StringGrid1->Row();
    // A row without a name lists no member, so it cannot be ticked.
    if (StringGrid1->Cell(1, r).empty()) return;
    StringGrid1->SetCell(0, r, IsMarked(*StringGrid1, r) ? "" : kSelectionMark);
    StringGrid1->RedrawAll();
}

void TListFileForm::StringGrid1DrawCell(QPainter& Canvas, int Col, int Row, const QRect& Rect) {
    DrawMarkedCell(*StringGrid1, Canvas, Col, Row, Rect);
}

void TListFileForm::ButtonSelezionaTuttoClick() {
    SetAllMarks(*StringGrid1, true);
    StringGrid1->RedrawAll();
}

void TListFileForm::ButtonDeselezionaTuttoClick() {
    SetAllMarks(*StringGrid1, false);
    StringGrid1->RedrawAll();
}

void TListFileForm::ButtonAvviaDecompressioneClick() {
    bool accepted = true;
    bool anyMarked = false;
    // Stops at the first mark, since one is enough to go on.
    for (int r = 1; r < StringGrid1->RowCount() && !anyMarked; ++r) anyMarked = IsMarked(*StringGrid1, r);
    if (!anyMarked) {
        accepted = false;
        platform::ShowMessage("Selezionare almeno file per proseguire");
    }
    // Checked only when something is ticked, so a press shows at most one message. One existing
    // file refuses the whole extraction, and the window stays open for another choice.
    if (accepted && TickedMemberExists(*StringGrid1, CartellaDestinazione)) {
        accepted = false;
        platform::ShowMessage(
            "Attenzione: non è possibile effettuare il recupero dati con sovrascrittura di file presenti!");
    }
    if (accepted) {
        Risposta = 1;
        close();
    }
}

void TListFileForm::ButtonChiudiClick() {
    Risposta = 2;
    close();
}
