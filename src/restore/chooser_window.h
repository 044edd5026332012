#pragma once
// What the two chooser windows share in their design: caption, outer size
// 640 x 380, bold black text 12 pixels high, centred on the screen.
#include <QDialog>
#include <QString>

void SetUpChooserWindow(QDialog& window, const QString& caption);
