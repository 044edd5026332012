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
    QPalette pal = window.palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pal.setColor(QPalette::Text, Qt::black);
    window.setPalette(pal);
    window.resize(kClientWidth, kClientHeight);
}
