/*
 * Holds the size, colours and grid layout that the archive and content choosers share.
 * SetUpChooserWindow runs first, so that the labels and grid made afterwards start from its font.
 */
#include "restore/chooser_window.h"

#include "platform/widgets.h"

namespace {
// Client area of a 640 x 380 window once its frame is taken off.
constexpr int kClientWidth = 632;
constexpr int kClientHeight = 353;
}  // namespace

void SetUpChooserWindow(QDialog& window, const QString& caption) {
    window.setWindowTitle(caption);
    window.setFont(platform::DesignFont(12));
    // Changes a copy, so the palette's other colours stay as they were.
    QPalette pal = window.palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pal.setColor(QPalette::Text, Qt::black);
    window.setPalette(pal);
    window.resize(kClientWidth, kClientHeight);
}

platform::TStringGrid* MakeChooserGridControl(QDialog& window, const ChooserGridDesign& design) {
    auto* grid = new platform::TStringGrid(&window, static_cast<int>(design.colWidths.size()));
    platform::Place(grid, 8, design.top, 617, design.height);
    grid->SetColWidths(design.colWidths);
    grid->SetDefaultRowHeight(17);
    // Column 0, which holds the mark, gets no header: with four widths and three headers, columns
    // 1 to 3 are named.
    int col = 1;
    for (const char* header : design.headers) grid->SetCell(col++, 0, header);
    grid->setAccessibleName(design.accessibleName);
    grid->SetAccessibleColumnNames({QStringLiteral("Selezione")});
    return grid;
}
