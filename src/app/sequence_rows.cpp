#include "app/TBaseMainForm.h"

// The one copy of the grid's rows: the backup run, its check and the restore
// each walk a copy taken when they start, never the grid itself, since the
// progress handlers let input through while they work.
SequenceRows TBaseMainForm::RigheSequenza() const {
    SequenceRows rows(static_cast<size_t>(StringGrid1->RowCount()));
    for (int r = 1; r < StringGrid1->RowCount(); ++r)
        rows[static_cast<size_t>(r)] = {StringGrid1->Cell(0, r), StringGrid1->Cell(1, r), StringGrid1->Cell(2, r)};
    return rows;
}
