#pragma once
// Script lines, grid cells and paths are byte strings: no code-page conversion
// happens anywhere below the widgets. These helpers are the one place where
// bytes meet Qt's UTF-16 text.
#include <QString>
#include <string>
#include <string_view>

#include "system/bytes_text.h"

namespace platform {

// How a byte string is shown: as UTF-8 when it is valid UTF-8, otherwise as Latin-1.
QString ToDisplay(std::string_view bytes);

// How a message is shown: it joins the program's own texts (UTF-8) with script
// values and names that may be Latin-1, so each run of bytes is decoded on its
// own: every well-formed UTF-8 sequence as UTF-8, every other byte as Latin-1.
QString MessageToDisplay(std::string_view bytes);

// The inverse of ToDisplay for text the operator typed: encoded as UTF-8 when
// `asUtf8`, otherwise as Latin-1 (characters outside Latin-1 become UTF-8 then,
// so nothing typed is lost).
std::string FromDisplay(const QString& text, bool asUtf8);

}  // namespace platform
