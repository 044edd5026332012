/*
 * Corrupts an archive in place by running a short Python script through the shell, with its exit
 * status as the result.
 */
#include "support/zip_damage.h"

#include <sys/wait.h>

#include <cstdlib>

namespace {

std::string Quote(const std::string& s) {
    std::string q = "'";
    // A quote cannot be escaped inside single quotes, so it closes, adds \' and reopens: it's
    // becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

bool DamageZipMember(const std::string& archive, const std::string& member) {
    // Name and extra lengths come from the local header, whose extra field may differ from the
    // directory's.
    const std::string script = R"PY(
import sys, zipfile, struct
i = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])
with open(sys.argv[1], 'r+b') as f:
    f.seek(i.header_offset)
    n, m = struct.unpack('<HH', f.read(30)[26:30])
    at = i.header_offset + 30 + n + m + i.compress_size // 2
    f.seek(at)
    b = f.read(1)[0]
    f.seek(at)
    f.write(bytes([b ^ 0x10]))
)PY";
    const int st = std::system(("python3 -c " + Quote(script) + " " + Quote(archive) + " " + Quote(member)).c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
