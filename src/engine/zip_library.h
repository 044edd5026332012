#pragma once
// What the engine keeps of the zip library (libzip), which reads the members
// of methods it does not inflate itself: its archive handle, and its errors
// in the operator's words. Only the engine links the library.
#include <zip.h>

#include <memory>
#include <string>

namespace engine {

// An open zip archive of the library, discarded (never written) when it goes:
// an archive meant to be written is closed with zip_close, then released.
struct ZipDiscard {
    void operator()(zip_t* za) const {
        if (za) zip_discard(za);
    }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

// The operator's words for an error the zip library reports: its system part
// through platform::ErrorCause, its own codes in the operator's words.
std::string ZipErrorCause(const zip_error* error);

}  // namespace engine
