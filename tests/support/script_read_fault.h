#pragma once
// A script read that fails part-way: the first read gives the script's bytes
// up to the end of `upTo`'s first occurrence (a line cut in the middle), every
// later read fails with EIO. For script::seams::Read.
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

inline std::function<long(int, void*, size_t)> ScriptReadFailingAfter(std::string script, const std::string& upTo) {
    const size_t n = script.find(upTo) + upTo.size();
    auto reads = std::make_shared<int>(0);
    return [script = std::move(script), n, reads](int, void* buf, size_t) -> long {
        if ((*reads)++ > 0) {
            errno = EIO;
            return -1;
        }
        std::memcpy(buf, script.data(), n);
        return static_cast<long>(n);
    };
}
