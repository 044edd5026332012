// Reading an archive back: whole archives pass, and damage anywhere in a
// member's data, its directory or the file as a whole is found and named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "engine/archive_verify.h"
#include "support/host_files.h"
#include "support/random_bytes.h"
#include "support/shell.h"
#include "support/temp_drives.h"

namespace {

// The offset of a member's data: its local header (30 bytes), name and extra field.
size_t DataOffset(const std::string& zip, size_t header) {
    auto u16 = [&](size_t at) { return size_t(uint8_t(zip[at])) | size_t(uint8_t(zip[at + 1])) << 8; };
    return header + 30 + u16(header + 26) + u16(header + 28);
}

}  // namespace

TEST(VerifyArchive, FindsDamage) {
    struct Case {
        const char* what;
        const char* zipFlags;  // how Info-ZIP stores the members
        std::function<void(std::string&)> damage;
        std::string expected;  // empty: whole; otherwise the end of the reason
    };
    const Case cases[] = {
        {"whole, deflated", "-q", [](std::string&) {}, ""},
        {"whole, stored", "-q0", [](std::string&) {}, ""},
        {"a stored member's byte changed", "-q0", [](std::string& z) { z[DataOffset(z, 0) + 100] ^= 0x01; },
         "A.BIN: CRC errato"},
        {"a deflated member's byte changed", "-q", [](std::string& z) { z[DataOffset(z, 0) + 20] ^= 0x40; }, "A.BIN: "},
        {"cut short", "-q", [](std::string& z) { z.resize(z.size() / 2); }, "illeggibile: "},
        {"not an archive", "-q", [](std::string& z) { z = "testo qualunque"; }, "illeggibile: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives d;
        std::string a;  // compressible, so Info-ZIP deflates it unless told to store
        for (int i = 0; i < 25; ++i) a += Noise(200, 1);
        d.WriteFile("C:\\DATI\\A.BIN", a);
        d.WriteFile("C:\\DATI\\B.TXT", std::string(3000, 'b'));
        const std::string zip = d.Host("C:\\") + "/X.ZIP";
        ASSERT_EQ(Shell("cd '" + d.Host("C:\\DATI") + "' && zip " + c.zipFlags + " '" + zip + "' A.BIN B.TXT").rc, 0);
        std::string bytes = Slurp(zip);
        c.damage(bytes);
        Spit(zip, bytes);
        const std::string got = engine::VerifyArchive("C:\\X.ZIP");
        if (c.expected.empty()) {
            EXPECT_EQ(got, "");
        } else {
            EXPECT_EQ(got.rfind("archivio C:\\X.ZIP", 0), 0u) << got;
            EXPECT_NE(got.find(c.expected), std::string::npos) << got;
        }
    }
    TempDrives d;
    EXPECT_NE(engine::VerifyArchive("C:\\MANCA.ZIP"), "");
}
