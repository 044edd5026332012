#pragma once
// The archive chooser: the archives one backup group left on disk, one per
// row; the operator marks exactly one and confirms it.
#include <QDialog>
#include <QLabel>
#include <cstdint>

#include "platform/string_grid.h"
#include "platform/widgets.h"

class TListaZipForm : public QDialog {
    Q_OBJECT
public:
    explicit TListaZipForm(QWidget* Owner);

    QLabel* Label1;
    QLabel* Label3;
    platform::TStringGrid* StringGrid1;
    platform::TSpeedButton* ButtonElabora;
    platform::TSpeedButton* ButtonChiudi;

    // 1: go on with the marked archive; 2: closed without a choice.
    std::int16_t Risposta = 2;

    void FormActivate();
    void StringGrid1DblClick();
    void StringGrid1KeyUp(int Key, Qt::KeyboardModifiers Shift);
    void StringGrid1DrawCell(QPainter& Canvas, int Col, int Row, const QRect& Rect);
    void ButtonElaboraClick();
    void ButtonChiudiClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void MarkCurrentRow();
};
