/*
 * Shifts or stretches the designed rectangles by the room beyond the designed size.
 */
#include "app/main_layout.h"

MainFormGeometry MainFormLayout(QSize client) {
    // expandedTo keeps the difference from going negative: a 1000 x 600 client gives dx 368 and dy
    // 147, so the grid becomes 985 x 532.
    const QSize extra = client.expandedTo(kMainFormClientSize) - kMainFormClientSize;
    const int dx = extra.width();
    const int dy = extra.height();
    return MainFormGeometry{
        QRect(8, 8, 232, 12),
        QRect(496 + dx, 3, 121, 25),
        QRect(8, 32, 617 + dx, 385 + dy),
        QRect(8, 424 + dy, 225, 25),
        QRect(233, 424 + dy, 225, 25),
        QRect(504 + dx, 424 + dy, 121, 25),
        289 + dx,
    };
}
