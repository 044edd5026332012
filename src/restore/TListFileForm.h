#pragma once
// The archive content chooser: the members of one archive, one per row, all
// ticked at first; it refuses to go on while a ticked member already exists
// in the destination, so a restore never overwrites a file.
#include <QDialog>
#include <QLabel>
#include <cstdint>
#include <string>

#include "platform/string_grid.h"
#include "platform/widgets.h"

class TListFileForm : public QDialog {
    Q_OBJECT
public:
    // `Cartella` ends in "\"; member names are appended to it as they are.
    TListFileForm(QWidget* Owner, const std::string& Cartella);

    QLabel* Label1;
    QLabel* Label2;
    platform::TStringGrid* StringGrid1;
    platform::TSpeedButton* ButtonAvviaDecompressione;
    platform::TSpeedButton* ButtonSelezionaTutto;
    platform::TSpeedButton* ButtonDeselezionaTutto;
    platform::TSpeedButton* ButtonChiudi;

    std::string CartellaDestinazione;
    // 1: extract the ticked members; 2: closed without going on.
    std::int16_t Risposta = 2;

    void FormActivate();
    void StringGrid1DblClick();
    void StringGrid1KeyUp(int Key, Qt::KeyboardModifiers Shift);
    void StringGrid1DrawCell(QPainter& Canvas, int Col, int Row, const QRect& Rect);
    void ButtonSelezionaTuttoClick();
    void ButtonDeselezionaTuttoClick();
    void ButtonAvviaDecompressioneClick();
    void ButtonChiudiClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ToggleCurrentRow();
};

// The overwrite check both the window and the restore make: true when a
// ticked member (directory followed by the name as listed) is an existing
// file. Stops at the first one.
bool TickedMemberExists(const platform::TStringGrid& grid, const std::string& directory);
