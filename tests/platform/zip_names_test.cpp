/*
 * Fixes how file names travel between an archive, a space-separated list and the disk. Quoting and
 * splitting must be exact inverses, member paths are either broken into clean parts or refused
 * with a reason, and raw name bytes are decoded to readable UTF-8.
 */
#include "platform/zip_names.h"

#include <gtest/gtest.h>

using platform::QuoteFileSpecName;
using platform::SafeMemberPath;
using platform::SplitFileSpec;

TEST(FileSpec, QuotedNamesSurviveTheRoundTrip) {
    // Among these are names that plain joining would lose: the empty one, those with spaces at an
    // end or doubled inside, and those that hold quotes themselves.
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
        // The separator goes between names only. The empty name comes after others, so spec is no
        // longer empty when it is reached.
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
    // Quotes may cover just part of a name: in "x y"z the closing quote does not end it, the z is
    // appended, and only the next space does, giving "x yz" and then "w".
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
    // Both slashes separate, and "." and empty parts are dropped, so "./x//y" gives x and y, while
    // "./" is refused because nothing remains. A drive prefix is refused at the start, yet "C:x"
    // passes as a later part. Any ".." is refused, even in "a/../b", which would stay inside.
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
        // This has to be an ASSERT: the lines below dereference path when the row expects one.
        ASSERT_EQ(r.path.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.path->parts, c.parts) << c.name;
            EXPECT_EQ(r.path->isDirectory, c.dir) << c.name;
        } else {
            EXPECT_FALSE(r.refusal.empty()) << c.name;
        }
    }
    // The bytes EF BF BD are U+FFFD, the same mark DecodeMemberName puts in place of a NUL.
    EXPECT_FALSE(SafeMemberPath("te\xEF\xBF\xBDt", true).path);
}

TEST(MemberNames, DecodedAsTheListShowsThem) {
    using platform::DecodeMemberName;
    // CP437 bytes of "perché/caffè.txt", unflagged.
    EXPECT_EQ(DecodeMemberName("perch\x82/caff\x8a.txt", false, ""), "perché/caffè.txt");
    // Valid UTF-8 stays UTF-8 with or without the flag.
    EXPECT_EQ(DecodeMemberName("citt\xC3\xA0", false, ""), "città");
    // Flagged but malformed: CP437 rather than bytes no one can show.
    EXPECT_EQ(DecodeMemberName("\xE9t\xE9", true, ""), "ΘtΘ");
    // A NUL never shortens a name.
    EXPECT_EQ(DecodeMemberName(std::string("te\0t", 4), false, ""), "te\xEF\xBF\xBDt");
    // C0 AF would decode to 2F, a slash that slips past a search for the byte itself.
    EXPECT_FALSE(platform::IsWellFormedUtf8("\xC0\xAF"));         // overlong "/"
    EXPECT_FALSE(platform::IsWellFormedUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_TRUE(platform::IsWellFormedUtf8("\xF0\x9F\x98\x8A"));  // emoji
}
