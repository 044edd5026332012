#pragma once
#include <stdexcept>
#include <string>

namespace platform {

// An I/O failure that no operation handles itself: it ends the operator's
// action and its text is shown in the error box. Carries the system's error
// code and the Windows-form path it concerns.
class EInOutError : public std::runtime_error {
public:
    EInOutError(int code, std::string path);
    int ErrorCode;
    std::string Path;
};

}  // namespace platform
