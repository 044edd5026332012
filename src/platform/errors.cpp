/*
 * Words errno codes for the operator, with the path in an exception or without it.
 */
#include "platform/errors.h"

#include <cstring>

namespace platform {

namespace {
std::string Describe(int code, const std::string& path) {
    return "Errore di I/O " + std::to_string(code) + " (" + std::strerror(code) + ") su " + path;
}
}  // namespace

// The base is built first, so Describe reads the path before it is moved away.
EInOutError::EInOutError(int code, std::string path)
    : std::runtime_error(Describe(code, path)), ErrorCode(code), Path(std::move(path)) {}

std::string SystemErrorText(int code) {
    return std::string(std::strerror(code)) + " (errore " + std::to_string(code) + ")";
}

}  // namespace platform
