/*
 * Words an I/O failure as its path and cause.
 */
#include "system/errors.h"

#include "system/error_causes.h"

namespace platform {

namespace {
std::string Describe(int code, const std::string& path) { return "Errore di I/O su " + path + ": " + ErrorCause(code); }
}  // namespace

// The base class is initialised first, so Describe reads `path` before the last initialiser moves
// it away.
EInOutError::EInOutError(int code, std::string path)
    : std::runtime_error(Describe(code, path)), ErrorCode(code), Path(std::move(path)) {}

}  // namespace platform
