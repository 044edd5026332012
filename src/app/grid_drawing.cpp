/*
 * Fills a cell with its row's code colour and then writes the text again, because the fill covers
 * whatever was there; column 0 and rows without a colour are left alone.
 */
#include <QPainter>

#include "app/TBaseMainForm.h"
#include "app/row_colours.h"

void TBaseMainForm::StringGrid1DrawCell(QPainter& Canvas, int Col, int Row, const QRect& Rect) {
    if (Col <= 0) return;
    const auto colour = RowCodeColour(StringGrid1->Cell(0, Row));
    if (!colour) return;
    Canvas.fillRect(Rect, *colour);
    Canvas.setPen(Qt::black);
    platform::TStringGrid::DrawCellText(Canvas, Rect, StringGrid1->Cell(Col, Row));
}
