/*
 * Runs an inline Python script through the shell and reports whether it exited with zero.
 */
#include "support/zip_damage.h"

#include "support/shell.h"

bool DamageZipMember(const std::string& archive, const std::string& member) {
    // n and m come from the local header, since its extra field may differ in length from the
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
    return Shell("python3 -c " + Quote(script) + " " + Quote(archive) + " " + Quote(member)).rc == 0;
}
