#include "app/row_colours.h"

std::optional<QColor> RowCodeColour(const std::string& code) {
    if (code == "1") return QColor(255, 0, 0);
    if (code == "2") return QColor(255, 255, 0);
    if (code == "3") return QColor(0, 255, 255);
    if (code == "4") return QColor(0, 255, 0);
    if (code == "5") return QColor(255, 0, 255);
    return std::nullopt;
}
