#pragma once
// The operator's words for a system error code: one table for every layer
// (components, copies, the split layer, the editor), so the same failure reads
// the same everywhere. Qt-free; the texts are UTF-8.
#include <string>

namespace platform {

// "disco pieno", "accesso negato", "file inesistente", ...; a code the table
// does not name reads "errore di sistema <code>", so nothing is lost.
std::string ErrorCause(int code);

}  // namespace platform
