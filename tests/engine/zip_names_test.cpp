#include "engine/zip_names.h"

#include <gtest/gtest.h>
#include <zlib.h>

using engine::QuoteFileSpecName;
using engine::SafeMemberPath;
using engine::SplitFileSpec;

TEST(FileSpec, QuotedNamesSurviveTheRoundTrip) {
    const std::vector<std::string> names = {
        "plain.txt",
        "Documenti\\Relazione finale.docx",
        "say \"hi\".txt",
        "\"",
        "",
        "lib 0.zip",
        "a\\b\\c",
        "trailing ",
        " leading",
        "two  spaces",
        "città\\perché.txt",
    };
    std::string spec;
    for (const auto& n : names) {
        if (!spec.empty()) spec += ' ';
        spec += QuoteFileSpecName(n);
    }
    EXPECT_EQ(SplitFileSpec(spec), names);
}

TEST(FileSpec, SplitsAsTheRestoreWritesIt) {
    struct Case {
        std::string spec;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"A.TXT B\\C.TXT", {"A.TXT", "B\\C.TXT"}},
        {"", {}},
        {"   ", {}},
        // An empty unquoted name leaves a doubled space: it names nothing.
        {"A  B", {"A", "B"}},
        {"\"x y\"z w", {"x yz", "w"}},
        // An unterminated quote takes the rest of the text.
        {"\"open name", {"open name"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitFileSpec(c.spec), c.names) << c.spec;
}

TEST(MemberPaths, HostileNamesAreRefusedAndTheOthersSplit) {
    struct Case {
        std::string name;
        bool ok;
        std::vector<std::string> parts;
        bool dir;
    };
    const Case cases[] = {
        {"a/b/c.txt", true, {"a", "b", "c.txt"}, false},
        {"a\\b\\c", true, {"a", "b", "c"}, false},
        {"d\\e\\", true, {"d", "e"}, true},
        {"./x//y", true, {"x", "y"}, false},
        {"corr*.txt", true, {"corr*.txt"}, false},
        {"a/C:x", true, {"a", "C:x"}, false},
        {"", false, {}, false},
        {".\\", false, {}, false},
        {"./", false, {}, false},
        {"/tmp/PWNED.txt", false, {}, false},
        {"\\x", false, {}, false},
        {"C:\\x", false, {}, false},
        {"C:x", false, {}, false},
        {"../x", false, {}, false},
        {"a/../b", false, {}, false},
        {"..\\..\\x", false, {}, false},
        {"a/..", false, {}, false},
        {"\fcorrupted.txt", false, {}, false},
        {"a\x7f", false, {}, false},
    };
    for (const auto& c : cases) {
        const auto r = SafeMemberPath(c.name, false);
        ASSERT_EQ(r.path.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.path->parts, c.parts) << c.name;
            EXPECT_EQ(r.path->isDirectory, c.dir) << c.name;
        } else {
            EXPECT_FALSE(r.refusal.empty()) << c.name;
        }
    }
    EXPECT_FALSE(SafeMemberPath("te\xEF\xBF\xBDt", true).path);
}

TEST(MemberNames, DecodedByTheHostThatMadeThem) {
    using engine::DecodeMemberName;
    // The Unicode path field for "caf\xe9.txt" naming "caffè.txt" (CRC of the stored bytes).
    std::string field = "\x01";
    const std::string latin1 = "caf\xe9.txt";
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(latin1.data()), static_cast<uInt>(latin1.size()));
    for (int i = 0; i < 4; ++i) field += static_cast<char>(crc >> (8 * i));
    field += "caff\xC3\xA8.txt";
    struct Case {
        std::string raw;
        int host;
        std::string field;
        std::string listed;
        bool fromField;
    };
    const Case cases[] = {
        // Unix (3) and the other hosts without code pages: the bytes as they are.
        {latin1, 3, "", latin1, false},
        {latin1, 19, "", latin1, false},
        {latin1, 1, "", latin1, false},
        // MS-DOS and Windows file systems: the OEM code page.
        {"perch\x82/caff\x8a.txt", 0, "", "perché/caffè.txt", false},
        {"caf\x82", 6, "", "café", false},
        {"caf\x82", 10, "", "café", false},
        {"caf\x82", 11, "", "café", false},
        {"caf\x82", 14, "", "café", false},
        // Well-formed UTF-8 is UTF-8 from any host.
        {"citt\xC3\xA0", 0, "", "città", false},
        {"citt\xC3\xA0", 3, "", "città", false},
        // A valid Unicode path field wins; one whose CRC is not the name's is ignored.
        {latin1, 3, field, "caffè.txt", true},
        {"caf\xe8.txt", 3, field, "caf\xe8.txt", false},
        // A NUL never shortens a name.
        {std::string("te\0t", 4), 3, "", "te\xEF\xBF\xBDt", false},
        {std::string("te\0\x82", 4), 0, "", "te\xEF\xBF\xBD\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        bool fromField = !c.fromField;
        EXPECT_EQ(DecodeMemberName(c.raw, static_cast<std::uint8_t>(c.host), c.field, &fromField), c.listed)
            << c.raw << " host " << c.host;
        EXPECT_EQ(fromField, c.fromField) << c.raw << " host " << c.host;
    }
    EXPECT_FALSE(platform::IsWellFormedUtf8("\xC0\xAF"));         // overlong "/"
    EXPECT_FALSE(platform::IsWellFormedUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_TRUE(platform::IsWellFormedUtf8("\xF0\x9F\x98\x8A"));  // emoji
    // In messages a name that is not UTF-8 reads as the windows show it.
    EXPECT_EQ(engine::NameInText(latin1), "café.txt");
    EXPECT_EQ(engine::NameInText("città"), "città");
}
