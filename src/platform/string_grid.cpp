/*
 * Shows a table of byte strings in a Qt table view whose row 0 and column 0 are drawn by the two
 * headers. The grid owns the cells; the model, headers and delegate hold no text and read it
 * through Cell, adding one to the view's row and column. Two row counts drive the updates:
 * rowCount_ is what the cells hold, viewRows_ what the view has been told. Added rows reach the
 * view later through FlushRows, while removed rows are announced at once. Between BeginUpdate and
 * EndUpdate nothing is announced, and one model reset brings the view up to date.
 */
#include "platform/string_grid.h"

#include <QAbstractTableModel>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "platform/text.h"

namespace platform {

namespace {
// Cell returns a reference, so an index out of range needs a string that outlives the call.
const std::string kEmpty;
const QColor kFixedColour(0xD4, 0xD0, 0xC8);
const QColor kGridLineColour(0x80, 0x80, 0x80);
}  // namespace

// Data cells of the view are grid cells shifted by the fixed row and column;
// the fixed row and column are shown by the two header views.
class TStringGridModel : public QAbstractTableModel {
public:
    explicit TStringGridModel(TStringGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

    // Counts viewRows_, not rowCount_: the model must not report rows before beginInsertRows has
    // announced them. One is taken off for the fixed row.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : grid_->viewRows_ - 1; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : grid_->colCount_ - 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole) return ToDisplay(grid_->Cell(index.column() + 1, index.row() + 1));
        if (role == Qt::AccessibleDescriptionRole) return RowDescription(index.row() + 1);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        switch (role) {
            case Qt::DisplayRole:
                return o == Qt::Horizontal ? ToDisplay(grid_->Cell(section + 1, 0))
                                           : ToDisplay(grid_->Cell(0, section + 1));
            case Qt::AccessibleTextRole: {
                if (o == Qt::Horizontal) return grid_->AccessibleColumnName(section + 1);
                // A row is read out as the name of column 0 followed by its own fixed cell:
                // "Codice" and "12" give "Codice 12". When one is empty the other stands without a
                // space.
                const QString name = grid_->AccessibleColumnName(0);
                const QString code = ToDisplay(grid_->Cell(0, section + 1));
                return name.isEmpty() || code.isEmpty() ? name + code : name + u' ' + code;
            }
            case Qt::AccessibleDescriptionRole: return o == Qt::Vertical ? RowDescription(section + 1) : QVariant();
            default: return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    QVariant RowDescription(int row) const {
        if (!grid_->AccessibleRowDescription) return {};
        return grid_->AccessibleRowDescription(row);
    }

    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::endResetModel;

private:
    TStringGrid* grid_;
};

// The fixed row and column: the fixed-cell colour, a grid line, the text at +2,+2.
class TStringGridHeader : public QHeaderView {
public:
    TStringGridHeader(Qt::Orientation o, TStringGrid* grid) : QHeaderView(o, grid), grid_(grid) {
        setSectionsClickable(false);
        setHighlightSections(false);
        // resizeSection does not go below the minimum section size, so the style's own minimum
        // would widen narrow columns.
        setMinimumSectionSize(1);
        setSectionResizeMode(QHeaderView::Fixed);
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int section) const override {
        const std::string& text =
            orientation() == Qt::Horizontal ? grid_->Cell(section + 1, 0) : grid_->Cell(0, section + 1);
        painter->save();
        painter->fillRect(rect, kFixedColour);
        painter->setPen(kGridLineColour);
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->setPen(Qt::black);
        TStringGrid::DrawCellText(*painter, rect, text);
        painter->restore();
    }
    // The headers are separate widgets, so a double click on a fixed cell does not reach the
    // grid's own handler and is passed on from here.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QHeaderView::mouseDoubleClickEvent(event);
        grid_->NotifyDblClick();
    }

private:
    TStringGrid* grid_;
};

namespace {
// Standard look of a data cell, then the grid's drawing hook.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int col = index.column() + 1;
        const int row = index.row() + 1;
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        TStringGrid::DrawCellText(*painter, option.rect, grid_->Cell(col, row));
        painter->restore();
        // The hook runs after the text is drawn, so it can paint over it. It gets grid
        // coordinates, fixed row and column counted, and its own save and restore keep its pen or
        // clip from reaching the next cell.
        if (grid_->OnDrawCell) {
            painter->save();
            grid_->OnDrawCell(*painter, col, row, option.rect);
            painter->restore();
        }
    }

private:
    TStringGrid* grid_;
};
}  // namespace

TStringGrid::TStringGrid(QWidget* parent, int colCount)
    : QTableView(parent),
      colCount_(colCount),
      cells_(static_cast<size_t>(2 * colCount)),
      colWidths_(static_cast<size_t>(colCount), 64),
      model_(new TStringGridModel(this)) {
    // The headers and the model are set before the heights and widths, because SetDefaultRowHeight
    // and SetColWidths work on the headers and their sections.
    setHorizontalHeader(new TStringGridHeader(Qt::Horizontal, this));
    setVerticalHeader(new TStringGridHeader(Qt::Vertical, this));
    setModel(model_);
    setItemDelegate(new CellDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    SetDefaultRowHeight(17);
    SetColWidths(colWidths_);
}

TStringGrid::~TStringGrid() = default;

void TStringGrid::SetRowCount(int rows) {
    // The fixed row cannot be removed, so zero or less becomes one row.
    if (rows < 1) rows = 1;
    if (rows == rowCount_) return;
    if (!updating_ && rows < viewRows_) {
        // Model rows lie one below grid rows: going from 5 to 3 removes model rows 2 to 3. The
        // cells and both counts change between the begin and end calls, as the model protocol
        // requires.
        model_->beginRemoveRows({}, rows - 1, viewRows_ - 2);
        cells_.resize(static_cast<size_t>(rows) * colCount_);
        cells_.shrink_to_fit();
        rowCount_ = viewRows_ = rows;
        model_->endRemoveRows();
        return;
    }
    // Cells are stored row by row, so resizing leaves the remaining rows where they are. Added
    // rows can be read and written at once, before the view knows of them.
    cells_.resize(static_cast<size_t>(rows) * colCount_);
    rowCount_ = rows;
    // One queued call serves however many rows are added before the event loop runs, so filling
    // the grid row by row costs one insertion instead of one per row. Passing this as context
    // drops the call if the grid is destroyed first.
    if (!updating_ && rowCount_ > viewRows_ && !flushQueued_) {
        flushQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { FlushRows(); }, Qt::QueuedConnection);
    }
}

void TStringGrid::FlushRows() {
    flushQueued_ = false;
    // Painting, SetCurrentCell and others may flush before the queued call runs, and the rows may
    // have been taken away again; the call then finds nothing to add. During an update EndUpdate
    // takes over.
    if (updating_ || rowCount_ <= viewRows_) return;
    // From 2 rows shown to 5 held, this inserts model rows 1 to 3, just after the existing model
    // row 0.
    model_->beginInsertRows({}, viewRows_ - 1, rowCount_ - 2);
    viewRows_ = rowCount_;
    model_->endInsertRows();
}

const std::string& TStringGrid::Cell(int col, int row) const {
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_) return kEmpty;
    return cells_[static_cast<size_t>(row) * colCount_ + col];
}

void TStringGrid::SetCell(int col, int row, std::string text) {
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_) return;
    cells_[static_cast<size_t>(row) * colCount_ + col] = std::move(text);
    // The text is stored, but no change is signalled for a row the view has not been told of, nor
    // during a reset; the later insertion or reset makes the view read it.
    if (updating_ || row >= viewRows_) return;
    if (row == 0 && col > 0)
        emit model_->headerDataChanged(Qt::Horizontal, col - 1, col - 1);
    else if (col == 0 && row > 0)
        emit model_->headerDataChanged(Qt::Vertical, row - 1, row - 1);
    else if (row > 0 && col > 0) {
        const QModelIndex idx = model_->index(row - 1, col - 1);
        emit model_->dataChanged(idx, idx);
    }
}

void TStringGrid::SetColWidths(const std::vector<int>& widths) {
    // Surplus widths are ignored and columns without a new one keep theirs. The values are stored
    // because EndUpdate applies them again.
    for (size_t i = 0; i < widths.size() && i < colWidths_.size(); ++i) colWidths_[i] = widths[i];
    // Column 0 is the vertical header, so its width is that of the widget; the other columns are
    // sections numbered from zero.
    verticalHeader()->setFixedWidth(colWidths_[0]);
    for (int c = 1; c < colCount_; ++c) horizontalHeader()->resizeSection(c - 1, colWidths_[c]);
}

void TStringGrid::SetAccessibleColumnNames(std::vector<QString> names) { accessibleColumnNames_ = std::move(names); }

QString TStringGrid::AccessibleColumnName(int col) const {
    // A column with no name set, or an empty one, falls back to its heading in row 0.
    if (col >= 0 && col < static_cast<int>(accessibleColumnNames_.size()) && !accessibleColumnNames_[col].isEmpty())
        return accessibleColumnNames_[col];
    return ToDisplay(Cell(col, 0));
}

int TStringGrid::ColWidth(int col) const { return (col >= 0 && col < colCount_) ? colWidths_[col] : 0; }

void TStringGrid::SetDefaultRowHeight(int height) {
    rowHeight_ = height;
    verticalHeader()->setDefaultSectionSize(height);
    horizontalHeader()->setFixedHeight(height);
}

bool TStringGrid::viewportEvent(QEvent* event) {
    // Rows still waiting are added before the paint, so it already shows them.
    if (event->type() == QEvent::Paint) FlushRows();
    return QTableView::viewportEvent(event);
}

int TStringGrid::Row() const {
    const QModelIndex idx = currentIndex();
    return idx.isValid() ? idx.row() + 1 : 1;
}

int TStringGrid::Col() const {
    const QModelIndex idx = currentIndex();
    return idx.isValid() ? idx.column() + 1 : 1;
}

void TStringGrid::SetCurrentCell(int col, int row) {
    // A row just added has no model index until it is flushed, so without this it could not be
    // made current.
    FlushRows();
    setCurrentIndex(model_->index(row - 1, col - 1));
}

void TStringGrid::BeginUpdate() {
    // Calls are not counted: a second BeginUpdate does nothing, and the first EndUpdate ends the
    // update.
    if (updating_) return;
    model_->beginResetModel();
    updating_ = true;
}

void TStringGrid::EndUpdate() {
    if (!updating_) return;
    updating_ = false;
    // viewRows_ is set before the reset ends because the view asks for the row count in answer to
    // it. The widths follow, so that sections the reset sets up anew get the stored values.
    viewRows_ = rowCount_;
    model_->endResetModel();
    SetColWidths(colWidths_);
}

void TStringGrid::RedrawAll() {
    FlushRows();
    // repaint draws before it returns, where update would wait for the event loop.
    viewport()->repaint();
    horizontalHeader()->viewport()->repaint();
    verticalHeader()->viewport()->repaint();
}

QRect TStringGrid::CellRect(int col, int row) const {
    // The result is in the grid widget's coordinates, headers included, and follows scrolling.
    // Rows just added need a model index to have a position, hence the flush. The corner cell 0,0
    // and cells that do not exist give an empty rectangle.
    const_cast<TStringGrid*>(this)->FlushRows();
    if (col < 1 || row < 1) {
        if (col == 0 && row >= 1) {
            const QHeaderView* h = verticalHeader();
            const int y = h->sectionViewportPosition(row - 1);
            return QRect(h->mapTo(this, QPoint(0, y)), QSize(h->width(), h->sectionSize(row - 1)));
        }
        if (row == 0 && col >= 1) {
            const QHeaderView* h = horizontalHeader();
            const int x = h->sectionViewportPosition(col - 1);
            return QRect(h->mapTo(this, QPoint(x, 0)), QSize(h->sectionSize(col - 1), h->height()));
        }
        return {};
    }
    const QRect r = visualRect(model_->index(row - 1, col - 1));
    if (!r.isValid()) return {};
    return QRect(viewport()->mapTo(this, r.topLeft()), r.size());
}

void TStringGrid::DrawCellText(QPainter& canvas, const QRect& rect, const std::string& text) {
    if (text.empty()) return;
    canvas.save();
    canvas.setClipRect(rect);
    const QFontMetrics fm(canvas.font());
    // drawText takes the baseline, so the ascent is added to put the top of the text 2 pixels
    // down: with top 10 and ascent 12 the baseline is at 24.
    canvas.drawText(QPoint(rect.left() + 2, rect.top() + 2 + fm.ascent()), ToDisplay(text));
    canvas.restore();
}

void TStringGrid::keyReleaseEvent(QKeyEvent* event) {
    QTableView::keyReleaseEvent(event);
    // A held key sends repeated releases marked as auto-repeat; skipping them leaves one OnKeyUp
    // for the real release.
    if (OnKeyUp && !event->isAutoRepeat()) OnKeyUp(event->key(), event->modifiers());
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    NotifyDblClick();
}

void TStringGrid::NotifyDblClick() {
    if (OnDblClick) OnDblClick();
}

}  // namespace platform
