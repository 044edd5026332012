#pragma once
// A string grid with one fixed heading row (row 0) and one fixed column
// (column 0), cells of byte text, and a cell-drawing hook called after the
// standard look. Rows 1 .. RowCount-1 are data rows; a cell of a row at or
// beyond RowCount reads empty; lowering RowCount discards rows.
#include <QHeaderView>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class TStringGridModel;

class TStringGrid : public QTableView {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr, int colCount = 3);
    ~TStringGrid() override;

    int ColCount() const { return colCount_; }
    int RowCount() const { return rowCount_; }
    void SetRowCount(int rows);

    // Empty for any cell never written or out of range.
    const std::string& Cell(int col, int row) const;
    void SetCell(int col, int row, std::string text);

    void SetColWidths(const std::vector<int>& widths);
    int ColWidth(int col) const;
    void SetDefaultRowHeight(int height);
    int DefaultRowHeight() const { return rowHeight_; }

    // The row and column of the current cell (1 when there is none yet).
    int Row() const;
    int Col() const;
    void SetCurrentCell(int col, int row);

    // Many changes at once: the view is told once, at EndUpdate.
    void BeginUpdate();
    void EndUpdate();

    // Repaints every visible cell now.
    void RedrawAll();

    // Rectangle of a cell in this widget's coordinates (empty when not visible).
    QRect CellRect(int col, int row) const;

    // Called for each data cell (col >= 1, row >= 1) after its standard look.
    std::function<void(QPainter& canvas, int col, int row, const QRect& rect)> OnDrawCell;
    // A double click anywhere in the grid, headings included.
    std::function<void()> OnDblClick;
    // A key release, with the modifiers held.
    std::function<void(int key, Qt::KeyboardModifiers modifiers)> OnKeyUp;

    // What assistive technology reads. Column names, column 0 first, stand
    // for the heading cells (a column without one is named by its heading);
    // column 0 is the row heading, so each row's heading is read as the
    // column's name followed by the row's code. A row's description says
    // what the row is (empty: none).
    void SetAccessibleColumnNames(std::vector<QString> names);
    QString AccessibleColumnName(int col) const;
    std::function<QString(int row)> AccessibleRowDescription;

    // Standard painting of a cell's text: at +2,+2 of its rectangle, clipped.
    static void DrawCellText(QPainter& canvas, const QRect& rect, const std::string& text);

    // Typing a letter does not move the current row: only the keys the
    // windows handle act on a grid.
    void keyboardSearch(const QString&) override {}

protected:
    bool viewportEvent(QEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class TStringGridModel;
    friend class TStringGridHeader;
    void NotifyDblClick();
    // Tells the view about rows appended since it last heard: once per burst
    // of appends, since telling it row by row costs time in the row count.
    void FlushRows();

    int colCount_;
    int rowCount_ = 2;
    int rowHeight_ = 17;
    int viewRows_ = 2;  // the row count the view knows
    bool flushQueued_ = false;
    bool updating_ = false;
    std::vector<std::string> cells_;  // rowCount_ * colCount_, row-major
    std::vector<int> colWidths_;
    std::vector<QString> accessibleColumnNames_;
    TStringGridModel* model_;
};

}  // namespace platform
