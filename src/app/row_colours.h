#pragma once
#include <QColor>
#include <optional>
#include <string>

// The colour of a sequence-grid row's key and value by its row code; none for
// code "0", an empty code or anything else (standard look).
std::optional<QColor> RowCodeColour(const std::string& code);
