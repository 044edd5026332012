/*
 * Turns a row code into a colour and a spoken word by exact text comparison, so "01" gets no
 * colour and reads as unrecognised. The two lists of codes must be kept in step.
 */
#include "app/row_colours.h"

std::optional<QColor> RowCodeColour(const std::string& code) {
    if (code == "1") return QColor(255, 0, 0);
    if (code == "2") return QColor(255, 255, 0);
    if (code == "3") return QColor(0, 255, 255);
    if (code == "4") return QColor(0, 255, 0);
    if (code == "5") return QColor(255, 0, 255);
    return std::nullopt;
}

QString RowCodeMeaning(const std::string& code) {
    if (code == "1") return QStringLiteral("origine");
    if (code == "2") return QStringLiteral("opzione");
    if (code == "3") return QStringLiteral("archivio");
    if (code == "4") return QStringLiteral("copia archivio");
    if (code == "5") return QStringLiteral("cartella data");
    // Tested before the fallback, so a row without a code is not announced as unrecognised.
    if (code.empty()) return {};
    return QStringLiteral("non riconosciuta");
}
