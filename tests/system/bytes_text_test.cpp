#include "system/bytes_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct Utf8Case {
    const char* what;
    std::string bytes;  // one sequence, or what is taken for one
    char32_t cp;        // its code point; kRefused when it is not well formed
};

constexpr char32_t kRefused = ~char32_t{0};

// The edges of each length, and every way a sequence can fail to be one: a
// name that passes the check is stored flagged as UTF-8, so what is let through
// here is written into archives as text that other tools refuse or misread.
const Utf8Case kSequences[] = {
    {"NUL", std::string(1, '\0'), 0x00},
    {"last of one byte", "\x7F", 0x7F},
    {"first of two bytes", "\xC2\x80", 0x80},
    {"last of two bytes", "\xDF\xBF", 0x7FF},
    {"first of three bytes", "\xE0\xA0\x80", 0x800},
    {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF},
    {"first after the surrogates", "\xEE\x80\x80", 0xE000},
    {"last of three bytes", "\xEF\xBF\xBF", 0xFFFF},
    {"first of four bytes", "\xF0\x90\x80\x80", 0x10000},
    {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF},

    {"overlong NUL", "\xC0\x80", kRefused},
    {"overlong slash", "\xC0\xAF", kRefused},
    {"overlong two bytes, largest", "\xC1\xBF", kRefused},
    {"overlong three bytes, slash", "\xE0\x80\xAF", kRefused},
    {"overlong three bytes, largest", "\xE0\x9F\xBF", kRefused},
    {"overlong four bytes, slash", "\xF0\x80\x80\xAF", kRefused},
    {"overlong four bytes, largest", "\xF0\x8F\xBF\xBF", kRefused},

    {"first high surrogate", "\xED\xA0\x80", kRefused},
    {"last high surrogate", "\xED\xAF\xBF", kRefused},
    {"first low surrogate", "\xED\xB0\x80", kRefused},
    {"last low surrogate", "\xED\xBF\xBF", kRefused},

    {"first past U+10FFFF", "\xF4\x90\x80\x80", kRefused},
    {"largest of four bytes", "\xF7\xBF\xBF\xBF", kRefused},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", kRefused},
    {"six-byte lead", "\xFC\x84\x80\x80\x80\x80", kRefused},
    {"FE", "\xFE", kRefused},
    {"FF", "\xFF", kRefused},

    {"lone continuation byte", "\x80", kRefused},
    {"last continuation byte", "\xBF", kRefused},
    {"two-byte lead at the end", "\xC3", kRefused},
    {"three-byte sequence cut short", "\xE2\x82", kRefused},
    {"four-byte sequence cut short", "\xF0\x9F\x98", kRefused},
    {"lead followed by ASCII",
     "\xC3"
     "A",
     kRefused},
    {"second continuation missing",
     "\xE2\x82"
     "A",
     kRefused},
    {"lead followed by a lead", "\xC3\xC3\xA0", kRefused},
};

}  // namespace

TEST(Utf8Check, TakesEachWellFormedSequenceAndRefusesEveryOtherForm) {
    for (const Utf8Case& c : kSequences) {
        SCOPED_TRACE(c.what);
        const bool wellFormed = c.cp != kRefused;
        // On its own, between ASCII, and at the end of a name; after ASCII
        // runs of every length up to two words, as they are checked a word
        // at a time.
        for (std::size_t ascii = 0; ascii <= 16; ++ascii) {
            const std::string prefix = std::string("Documenti/lavoro").substr(0, ascii);
            const std::string name = prefix + c.bytes;
            char32_t cp = kRefused;
            const std::size_t len = platform::Utf8SequenceAt(name, prefix.size(), cp);
            if (wellFormed) {
                EXPECT_EQ(len, c.bytes.size());
                EXPECT_EQ(cp, c.cp);
            } else {
                EXPECT_EQ(len, 0u);
            }
            EXPECT_EQ(platform::IsWellFormedUtf8(name), wellFormed);
            EXPECT_EQ(platform::IsWellFormedUtf8(name + "z.txt"), wellFormed);
            EXPECT_EQ(platform::IsWellFormedUtf8(name + " - copia finale.txt"), wellFormed);
        }
    }
}

TEST(Utf8Check, ASequenceCutByTheEndOfTheNameIsNotCompletedFromTheBytesAfterIt) {
    // A name inside a directory record is followed by its extra field: the
    // check sees the name only, never the bytes that happen to come next.
    const std::string record = "caff\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x8A";
    for (const std::size_t cut : {5, 7, 8, 11, 12}) {
        SCOPED_TRACE(cut);
        const std::string_view name(record.data(), cut);
        char32_t cp;
        EXPECT_FALSE(platform::IsWellFormedUtf8(name));
        std::size_t at = 4;
        while (at < cut && platform::Utf8SequenceAt(name, at, cp) != 0) at += platform::Utf8SequenceAt(name, at, cp);
        EXPECT_LT(at, cut);
        EXPECT_EQ(platform::Utf8SequenceAt(name, at, cp), 0u);
    }
    EXPECT_TRUE(platform::IsWellFormedUtf8(record));
}

TEST(Utf8Check, NamesAreCheckedToTheirLastByte) {
    EXPECT_TRUE(platform::IsWellFormedUtf8(""));
    EXPECT_TRUE(platform::IsWellFormedUtf8("perch\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x8A.txt"));
    // A sequence whose last byte is missing only at the very end of the name.
    EXPECT_FALSE(platform::IsWellFormedUtf8("perch\xC3\xA9 \xE2\x82"));
    // Latin-1 and code page 437 names, as older tools store them.
    EXPECT_FALSE(platform::IsWellFormedUtf8("caff\xE8.txt"));
    EXPECT_FALSE(platform::IsWellFormedUtf8("citt\x85.doc"));
}

TEST(UpperAZ, FoldsOnlyTheLettersAToZ) {
    EXPECT_EQ(platform::UpperAZ("c:\\dati\\note.txt"), "C:\\DATI\\NOTE.TXT");
    // Bytes of other letters are kept as they are, so a UTF-8 or Latin-1 name
    // keeps its bytes (and the case of its accented letters).
    EXPECT_EQ(platform::UpperAZ("citt\xC3\xA0 caff\xE8 \xC3\x80"), "CITT\xC3\xA0 CAFF\xE8 \xC3\x80");
    EXPECT_EQ(platform::UpperAZ(std::string("a\0b{`@", 6)), std::string("A\0B{`@", 6));
}
