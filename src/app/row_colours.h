#pragma once
#include <QColor>
#include <QString>
#include <optional>
#include <string>

// The colour of a sequence-grid row's key and value by its row code; none for
// code "0", an empty code or anything else (standard look).
std::optional<QColor> RowCodeColour(const std::string& code);

// What a row's colour tells, in words, for assistive technology: "origine",
// "opzione", "archivio", "copia archivio", "cartella data" for codes "1" to
// "5", "non riconosciuta" for "0" or any other code; empty for a row without one.
QString RowCodeMeaning(const std::string& code);
