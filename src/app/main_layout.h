#pragma once
#include <QRect>
#include <QSize>

// Client area of the main window at its designed 640 x 480 outer size.
inline constexpr QSize kMainFormClientSize(632, 453);

// Where the main window's controls stand in a client area of the given size.
// Up to the designed size they stand exactly as designed (a smaller window
// cuts them off); a larger one gives the grid, and its value column, all the
// extra room and keeps the buttons along the bottom edge, "Edita Script" and
// "Chiudi" along the right one.
struct MainFormGeometry {
    QRect Label1;
    QRect ButtonEdita1;
    QRect StringGrid1;
    QRect ButtonEffettuaSalvataggio;
    QRect ButtonAvviaRecuperoDati;
    QRect ButtonChiudi;
    int ValueColumnWidth;  // column 2 of the grid
};
MainFormGeometry MainFormLayout(QSize client);
